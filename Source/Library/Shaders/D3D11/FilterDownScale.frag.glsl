#version 330 core
// The down-scale's pixel shaders: the mean of COUNT bilinear samples at the
// offsets of the constants (float pairs), each the mean of a 2 x 2 block.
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

void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < COUNT; ++i) {
    vec2 o = (i % 2) == 0 ? PS_f[i / 2].xy : PS_f[i / 2].zw;
    sum += texture(PS_t0, v_tex0 + o);
  }
  SV_Target0 = sum / float(COUNT);
}
