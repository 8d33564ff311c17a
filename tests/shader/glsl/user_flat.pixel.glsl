#version 330 core
// One colour whatever the vertex stage gives: (51, 102, 153).
out vec4 SV_Target0;
void main() { SV_Target0 = vec4(0.2, 0.4, 0.6, 1.0); }
