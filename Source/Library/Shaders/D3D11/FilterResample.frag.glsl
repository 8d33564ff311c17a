#version 330 core
// Resampling with point samples: LANCZOS 0 Catmull-Rom over 4 x 4 texels (the
// coordinates carry the two left columns, the constant column step of two
// texels reaches the right ones), LANCZOS 1 three-lobe Lanczos over 6 x 6
// (the coordinates carry one column, steps of one texel the others). The
// weights follow the pixel's fractional position in the source and are
// normalised to 1. Constants: (texture width, height, column step, 0).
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
#ifdef D3D9
in vec4 TEXCOORD1;
#define v_tex1 TEXCOORD1.xy
#else
in vec2 v_tex1;
#endif
#ifdef D3D9
in vec4 TEXCOORD2;
#define v_tex2 TEXCOORD2.xy
#else
in vec2 v_tex2;
#endif
#ifdef D3D9
in vec4 TEXCOORD3;
#define v_tex3 TEXCOORD3.xy
#else
in vec2 v_tex3;
#endif
#ifdef D3D9
in vec4 TEXCOORD4;
#define v_tex4 TEXCOORD4.xy
#else
in vec2 v_tex4;
#endif
#ifdef D3D9
in vec4 TEXCOORD5;
#define v_tex5 TEXCOORD5.xy
#else
in vec2 v_tex5;
#endif
#ifdef D3D9
in vec4 TEXCOORD6;
#define v_tex6 TEXCOORD6.xy
#else
in vec2 v_tex6;
#endif
#ifdef D3D9
in vec4 TEXCOORD7;
#define v_tex7 TEXCOORD7.xy
#else
in vec2 v_tex7;
#endif
out vec4 SV_Target0;

#if LANCZOS
float Kernel(float x) {
  x = abs(x);
  if (x < 1e-5) return 1.0;
  if (x >= 3.0) return 0.0;
  float p = 3.14159265 * x;
  return 3.0 * sin(p) * sin(p / 3.0) / (p * p);
}
#else
float Kernel(float x) {
  x = abs(x);
  if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
  if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
  return 0.0;
}
#endif

void main() {
#if LANCZOS
  const int n = 6;
  const float first = -2.0, column = 0.0;  // taps -2 .. 3; the coordinates sit in column 0
  vec2 rows[6] = vec2[6](v_tex0, v_tex1, v_tex2, v_tex3, v_tex4, v_tex5);
  vec2 t = fract(v_tex2 * PS_f[0].xy);   // pair 2 is the base moved half a texel up and left
#else
  const int n = 4;
  const float first = -1.0, column = -1.0;  // taps -1 .. 2; the coordinates sit in column -1
  vec2 rows[4] = vec2[4](v_tex0, v_tex1, v_tex2, v_tex3);
  vec2 t = fract(v_tex5 * PS_f[0].xy);   // pair 5 is the base moved half a texel up and left
#endif
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int i = 0; i < n; ++i) {
    float tap = first + float(i);
    float wx = Kernel(t.x - tap);
    vec2 step = vec2((tap - column) / PS_f[0].x, 0.0);
    for (int j = 0; j < n; ++j) {
      float w = wx * Kernel(t.y - (first + float(j)));
      sum += texture(PS_t0, rows[j] + step) * w;
      total += w;
    }
  }
  SV_Target0 = clamp(sum / total, 0.0, 1.0);
}
