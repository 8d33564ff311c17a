#version 330 core
// Positions taken as clip coordinates; the diffuse colour passed on to the
// geometry stage.
in vec3 POSITION0;
in vec4 COLOR0;
out vec4 vs_colour;
void main() {
  gl_Position = vec4(POSITION0.xy, 0.5, 1.0);
  vs_colour = COLOR0;
}
