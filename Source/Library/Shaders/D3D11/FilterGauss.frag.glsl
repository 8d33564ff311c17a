#version 330 core
// The Gaussian blur's pixel shaders, one direction a pass: the centre texel
// times weight 0 and, for j = 1 .. N-1, weight j times the two bilinear
// samples at plus and minus offset j (each the mean of a pair of texels).
// Constants: the 16 weights, then the 16 offsets as float pairs.
uniform sampler2D PS_t0;
#ifdef D3D9
// Direct3D 9: the same constants as pixel float4 registers from c0.
uniform vec4 PS_c0[74];
#define PS_f PS_c0
#else
layout(std140) uniform PS_b3 { vec4 PS_f[74]; };
#endif
#ifdef D3D9
in vec4 TEXCOORD0;
#define v_tex0 TEXCOORD0.xy
#else
in vec2 v_tex0;
#endif
out vec4 SV_Target0;

float Weight(int j) { return PS_f[j / 4][j % 4]; }
vec2 Offset(int j) { return (j % 2) == 0 ? PS_f[4 + j / 2].xy : PS_f[4 + j / 2].zw; }

void main() {
  vec4 sum = texture(PS_t0, v_tex0) * Weight(0);
  for (int j = 1; j < N; ++j) {
    vec2 o = Offset(j);
    sum += (texture(PS_t0, v_tex0 + o) + texture(PS_t0, v_tex0 - o)) * Weight(j);
  }
  SV_Target0 = sum;
}
