#version 330 core
// The remapping filters: KIND 1 the gradient map (REV: reversed), KIND 2 the
// replacement. Gradient: the pixel's luminance in 12-bit fixed point picks
// a palette entry k; entry k is the pixel (k x width) / 256 of the gradient
// graph's row 0 (texture 1), fetched at that texel; constants: the
// luminance weights, then (width, the graph's x and y in its texture).
// Replacement: the colour to find and the colour to put, as bytes / 255.
// PMA 1: colours are premultiplied by alpha.
#ifndef PMA
#define PMA 0
#endif
#ifndef REV
#define REV 0
#endif
uniform sampler2D PS_t0;
#if KIND == 1
uniform sampler2D PS_t1;
#endif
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
vec4 Colour(ivec3 rgb, int a) {
#if PMA
  rgb = ivec3(Premul(rgb.r, a), Premul(rgb.g, a), Premul(rgb.b, a));
#endif
  return vec4(vec3(rgb) / 255.0, float(a) / 255.0);
}

void main() {
  ivec4 q = Bytes(texture(PS_t0, v_tex0));
  ivec3 s = Straight(q);
#if KIND == 1
  int k = (1224 * s.r + 2404 * s.g + 466 * s.b) >> 12;
#if REV
  k = 255 - k;
#endif
  int width = int(PS_f[1].x + 0.5);
  ivec2 at = ivec2(int(PS_f[1].y + 0.5) + ((k * width) >> 8), int(PS_f[1].z + 0.5));
  ivec4 entry = Bytes(texelFetch(PS_t1, at, 0));
  SV_Target0 = Colour(entry.rgb, entry.a);
#else
  ivec4 find = Bytes(PS_f[0]);
  ivec4 put = Bytes(PS_f[1]);
  if (s == find.rgb && q.a == find.a) {
    SV_Target0 = Colour(put.rgb, put.a);
  } else {
    SV_Target0 = vec4(q) / 255.0;
  }
#endif
}
