#version 330 core
// Positions taken as clip coordinates; the first coordinates passed on to
// the geometry stage.
in vec3 POSITION0;
in vec2 TEXCOORD0;
out vec2 vs_uv;
void main() {
  gl_Position = vec4(POSITION0.xy, 0.5, 1.0);
  vs_uv = TEXCOORD0;
}
