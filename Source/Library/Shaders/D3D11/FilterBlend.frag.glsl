#version 330 core
// The basic blend kinds' pixel shaders, one per KIND (0 and 2-16 as the
// blend kinds, 34 the mask): the source in texture 0, the blend graph in
// texture 1, the blend ratio in the first float of the filter block. The
// work is done on the bytes in integers, as the software kernel does it, so
// that both give the same levels. PMA 1: colours are premultiplied by alpha,
// made straight before the rule and premultiplied again after it.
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

ivec4 Bytes(vec4 c) { return ivec4(clamp(c, 0.0, 1.0) * 255.0 + 0.5); }
int Unpremul(int c, int a) { return a == 0 ? 0 : min(255, c * 255 / a); }
int Premul(int c, int a) { return c * a / 255; }
ivec3 Straight(ivec4 q) {
#if PMA
  return ivec3(Unpremul(q.r, q.a), Unpremul(q.g, q.a), Unpremul(q.b, q.a));
#else
  return q.rgb;
#endif
}
// The colour stored for straight channels under the alpha a.
vec4 Colour(ivec3 rgb, int a) {
#if PMA
  rgb = ivec3(Premul(rgb.r, a), Premul(rgb.g, a), Premul(rgb.b, a));
#endif
  return vec4(vec3(rgb) / 255.0, float(a) / 255.0);
}

#if KIND <= 13
int F(int s, int b) {
#if KIND == 0
  return b;
#elif KIND == 2
  return s * b / 256;
#elif KIND == 3
  return max(s - b, 0);
#elif KIND == 4
  return min(s + b, 255);
#elif KIND == 5
  return 255 - (255 - b) * (255 - s) / 256;
#elif KIND == 6
  if (s < 128) return 2 * b * s / 256;
  return min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
#elif KIND == 7
  if (b == 255) return 255;
  return min(255, s * 256 / (255 - b));
#elif KIND == 8
  return max(0, 255 - (255 - s) * 256 / (b + 1));
#elif KIND == 9
  return min(s, b);
#elif KIND == 10
  return max(s, b);
#elif KIND == 11
  float e = b >= 128 ? 0.5 / (float(b) / 255.0) : 2.0 * (1.0 - float(b) / 255.0);
  return clamp(int(255.0 * pow(float(s) / 255.0, e)), 0, 255);
#elif KIND == 12
  if (b < 128) return 2 * b * s / 256;
  return min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
#else
  return min(255, 2 * ((128 - b) * s + 128 * b) / 256);
#endif
}
#endif

void main() {
  ivec4 sq = Bytes(texture(PS_t0, v_tex0));
  ivec4 bq = Bytes(texture(PS_t1, v_tex1));
  int t = int(PS_f[0].x * 256.0);
  ivec3 s = Straight(sq), b = Straight(bq);
  int sa = sq.a, ba = bq.a;
  ivec3 o;
#if KIND <= 13
  int weight = t * ba;
  for (int i = 0; i < 3; ++i) o[i] = (s[i] * 65536 + (F(s[i], b[i]) - s[i]) * weight) >> 16;
  SV_Target0 = Colour(o, sa);
#elif KIND == 14
  int u = t * ba / 256;
  int w = sa * (256 - u) + u * 256;
  if (w == 0) {
    SV_Target0 = vec4(0.0);
    return;
  }
  for (int i = 0; i < 3; ++i) o[i] = (s[i] * sa * (256 - u) + b[i] * u * 256) / w;
  SV_Target0 = Colour(o, w / 256);
#elif KIND == 15
  int u = t * ba / 256;
  int a = ((256 - u) * sa + u * 256) / 256;
  if (a == 0) {
    SV_Target0 = vec4(0.0);
    return;
  }
  for (int i = 0; i < 3; ++i) o[i] = min(255, (s[i] * sa + b[i] * u) / a);
  SV_Target0 = Colour(o, a);
#elif KIND == 16
  int a = (sa * 65536 + (ba * sa / 256 - sa) * t * 255) >> 16;
#if PMA
  SV_Target0 = Colour(s, a);
#else
  SV_Target0 = vec4(vec3(sq.rgb) / 255.0, float(a) / 255.0);
#endif
#else
  for (int i = 0; i < 3; ++i) {
    int m = (s[i] * 256 + (b[i] - s[i]) * ba) / 256;
    o[i] = (s[i] * 256 + (m - s[i]) * t) >> 8;
  }
  SV_Target0 = Colour(o, sa);
#endif
}
