#version 330 core
// The colour the user vertex or geometry stage read from a texture.
in vec4 v_texel;
out vec4 SV_Target0;
void main() { SV_Target0 = v_texel; }
