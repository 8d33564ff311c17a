#version 330 core
// A pixel program for the generator's own tests: named register ranges with
// defaults, a sampler, and a range named by its uniform.
uniform vec4 PS_c4[2];  // ctab: g_colour = 1 0.5 0.25 1 0 0 0 0
uniform vec4 PS_c9;     // ctab: g_scale
uniform ivec4 PS_i2;
uniform bool PS_b3[2];
uniform sampler2D PS_t1;
in vec4 TEXCOORD0;
out vec4 SV_Target0;
void main() {
  vec4 c = PS_c4[0] + PS_c4[1] * PS_c9 + vec4(PS_i2) * 0.0;
  if (PS_b3[1]) c *= texture(PS_t1, TEXCOORD0.xy);
  SV_Target0 = c;
}
