#version 330 core
// The RGBA select mix: each output channel copied from one channel of the
// source (texture 0, selectors 0-3: red, green, blue, alpha) or of the blend
// graph (texture 1, selectors 4-7). SR, SG, SB and SA fix the selectors;
// without them the selectors come as the first four floats of the filter
// block (selector + 0.5), and a selector of 8 or more writes 0. The
// premultiplied twins (PMA) select the same way: the mix moves channels and
// never mixes them.
#ifndef PMA
#define PMA 0
#endif
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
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
#ifdef D3D9
in vec4 TEXCOORD1;
#define v_tex1 TEXCOORD1.xy
#else
in vec2 v_tex1;
#endif
out vec4 SV_Target0;

float Pick(vec4 s, vec4 b, int selector) {
  if (selector < 0 || selector >= 8) return 0.0;
  return selector < 4 ? s[selector] : b[selector - 4];
}

void main() {
  vec4 s = texture(PS_t0, v_tex0);
  vec4 b = texture(PS_t1, v_tex1);
#if defined(SR)
  ivec4 k = ivec4(SR, SG, SB, SA);
#else
  ivec4 k = ivec4(floor(PS_f[0]));
#endif
  SV_Target0 = vec4(Pick(s, b, k.x), Pick(s, b, k.y), Pick(s, b, k.z), Pick(s, b, k.w));
}
