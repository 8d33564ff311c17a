#version 330 core
// A value from the program, Direct3D 9 form (the README's example): the
// diffuse colour times pixel shader register c0.
uniform vec4 PS_c0;
in vec4 COLOR0;
out vec4 SV_Target0;
void main() { SV_Target0 = COLOR0 * PS_c0; }
