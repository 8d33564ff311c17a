#version 330 core
// Positions taken as clip coordinates, moved by the offset of a user
// constant buffer at vertex slot 4; the diffuse colour passed on.
layout(std140) uniform VS_b4 {
  vec4 offset;
} user;
in vec3 POSITION0;
in vec4 COLOR0;
out vec4 v_colour;
void main() {
  gl_Position = vec4(POSITION0.xy + user.offset.xy, 0.5, 1.0);
  v_colour = COLOR0;
}
