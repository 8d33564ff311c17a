#version 330 core
// A value from the program, Direct3D 11 form (the README's example): the
// diffuse colour times the first vec4 of the constant buffer bound to pixel
// slot 4.
layout(std140) uniform PS_b4 {
  vec4 tint;
};
in vec4 COLOR0;
out vec4 SV_Target0;
void main() { SV_Target0 = COLOR0 * tint; }
