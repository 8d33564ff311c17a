#version 330 core
// The interpolated diffuse colour, under the name the library's vertex
// stages give it too.
in vec4 COLOR0;
out vec4 SV_Target0;
void main() { SV_Target0 = COLOR0; }
