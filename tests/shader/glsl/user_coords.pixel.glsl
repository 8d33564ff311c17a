#version 330 core
// The first coordinates as red and green, to show where a pixel's
// attributes are taken.
in vec2 TEXCOORD0;
out vec4 SV_Target0;
void main() { SV_Target0 = vec4(TEXCOORD0, 0.0, 1.0); }
