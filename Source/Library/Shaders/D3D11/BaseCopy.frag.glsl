#version 330 core
// The texture copy's pixel shader: the source texel as it is.
uniform sampler2D PS_t0;
in vec2 v_tex0;
out vec4 SV_Target0;
void main() { SV_Target0 = texture(PS_t0, v_tex0); }
