#version 330 core
// Reads a colour under a name the library's vertex stages do not write.
in vec4 v_colour;
out vec4 SV_Target0;
void main() { SV_Target0 = v_colour; }
