#version 330 core
// The interpolated diffuse colour.
in vec4 v_colour;
out vec4 SV_Target0;
void main() { SV_Target0 = v_colour; }
