#version 330 core
// Positions taken as clip coordinates, moved by the offset of a user
// constant buffer at vertex slot 4; the diffuse colour passed on as COLOR0
// (the input COLOR0 is declared in_COLOR0, since GLSL gives an input and an
// output of a stage different names).
layout(std140) uniform VS_b4 {
  vec4 offset;
} user;
in vec3 POSITION0;
in vec4 in_COLOR0;
out vec4 COLOR0;
void main() {
  gl_Position = vec4(POSITION0.xy + user.offset.xy, 0.5, 1.0);
  COLOR0 = in_COLOR0;
}
