#version 330 core
// The per-pixel filters' pixel shaders, one per KIND: 0 copy, 1 mono, 2 invert,
// 3 two-colour, 4 premultiply alpha, 5 interpolate alpha, 6 float colour
// scale, 7 bright clip (FILL, GREATER), 8 brightness scale, 9 level (gamma
// table in texture 1), 10 HSB (HLOCK: the hue is set, not shifted). PMA 1:
// the colour is premultiplied by alpha, taken off before the formula and put
// back after it. Constants: the filter block, four floats a register.
#ifndef PMA
#define PMA 0
#endif
#ifndef FILL
#define FILL 0
#endif
#ifndef GREATER
#define GREATER 0
#endif
#ifndef HLOCK
#define HLOCK 0
#endif
uniform sampler2D PS_t0;
#if KIND == 9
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

vec3 Straight(vec4 c) {
#if PMA
  return c.a > 0.0 ? min(c.rgb / c.a, vec3(1.0)) : vec3(0.0);
#else
  return c.rgb;
#endif
}
vec4 Stored(vec3 rgb, float a) {
#if PMA
  return vec4(rgb * a, a);
#else
  return vec4(rgb, a);
#endif
}

// The brightness scale, the level and HSB work on the bytes in integers, as
// the software kernels do, so that both give the same levels.
ivec4 Bytes(vec4 c) { return ivec4(c * 255.0 + 0.5); }
int Unpremul(int c, int a) { return a == 0 ? 0 : min(255, c * 255 / a); }
int Premul(int c, int a) { return c * a / 255; }
ivec3 StraightBytes(ivec4 q) {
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

#if KIND == 10
// The pure colour of a hue in 1536ths of a turn: red, yellow, green, cyan,
// blue, magenta.
ivec3 Pure(int h) {
  int f = h & 255;
  if (h < 256) return ivec3(255, f, 0);
  if (h < 512) return ivec3(255 - f, 255, 0);
  if (h < 768) return ivec3(0, 255, f);
  if (h < 1024) return ivec3(0, 255 - f, 255);
  if (h < 1280) return ivec3(f, 0, 255);
  return ivec3(255, 0, 255 - f);
}
#endif

void main() {
  vec4 c = texture(PS_t0, v_tex0);
  vec3 s = Straight(c);
#if KIND == 0
  SV_Target0 = c;  // the colour as it is (the first of Direct3D 9's two HSB passes)
#elif KIND == 1
  float y = dot(c.rgb, PS_f[0].rgb);
  SV_Target0 = vec4(clamp(vec3(y) + PS_f[1].rgb, 0.0, 1.0), c.a);
#elif KIND == 2
  SV_Target0 = Stored(vec3(1.0) - s, c.a);
#elif KIND == 3
  // The luminance in 12-bit fixed point of the bytes, as the software
  // kernel takes it, against the threshold level x 4096.
  ivec3 x = StraightBytes(Bytes(c));
  int y = 1224 * x.r + 2404 * x.g + 466 * x.b;
  vec4 pick = y < int(round(PS_f[0].w * 255.0)) * 4096 ? PS_f[1] : PS_f[2];
  SV_Target0 = Stored(pick.rgb, pick.a);
#elif KIND == 4
  SV_Target0 = vec4(c.rgb * c.a, c.a);
#elif KIND == 5
  SV_Target0 = c.a > 0.0 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);
#elif KIND == 6
  SV_Target0 = clamp(c * PS_f[0] + PS_f[1], 0.0, 1.0);
#elif KIND == 7
  float y = dot(s, PS_f[1].rgb);
#if GREATER
  bool clipped = y > PS_f[0].x;
#else
  bool clipped = y < PS_f[0].x;
#endif
  if (clipped) {
#if FILL
    SV_Target0 = Stored(PS_f[2].rgb, PS_f[2].a);
    return;
#else
    discard;
#endif
  }
  SV_Target0 = c;
#elif KIND == 8
  ivec4 q = Bytes(c);
  ivec3 x = StraightBytes(q);
  int low = int(PS_f[0].x * 255.0 + 0.5);
  int range = int(round(255.0 / PS_f[0].y));
  int scale = 1044480 / range;
  int mx = max(x.r, max(x.g, x.b)), mn = min(x.r, min(x.g, x.b));
  int l = (mx + mn) >> 1, chroma = mx - mn;
  int sat = 0;
  ivec3 hue = ivec3(255, 0, 0);  // red, green, blue
  if (chroma != 0) {
    sat = (chroma * 256) / (l > 128 ? 512 - mx - mn : mx + mn);
    ivec3 d = ((ivec3(mx) - x) * 256) / chroma;
    int top = x.r == mx ? 0 : x.g == mx ? 1 : 2;
    int o1 = top == 0 ? 1 : 0, o2 = top == 2 ? 1 : 2;  // the two others
    hue = ivec3(0);
    hue[top] = 255;
    if (d[o1] < d[o2]) hue[o1] = d[o2] - d[o1];
    else if (d[o2] < d[o1]) hue[o2] = d[o1] - d[o2];
  }
  int e = clamp(((l - low) * scale) >> 12, 0, 255);
  ivec3 outc;
  for (int i = 0; i < 3; ++i) {
    int m = hue[i] + (((128 - hue[i]) * (256 - sat)) >> 8);
    outc[i] = clamp(e <= 128 ? (2 * e * m) >> 8 : m + (((255 - m) * (e - 128) * 2) >> 8), 0, 255);
  }
  SV_Target0 = Colour(outc, q.a);
#elif KIND == 9
  ivec4 q = Bytes(c);
  ivec3 x = StraightBytes(q);
  int inMin = int(PS_f[0].x * 255.0 + 0.5);
  int inRange = PS_f[0].y > 0.0 ? int(round(255.0 / PS_f[0].y)) : 0;
  int outMin = int(PS_f[0].z * 255.0 + 0.5);
  int outRange = int(PS_f[0].w * 255.0 + 0.5) - outMin;
  ivec3 outc;
  for (int i = 0; i < 3; ++i) {
    int t = inRange == 0 ? (x[i] >= inMin ? 255 : 0) : clamp(((x[i] - inMin) * 256) / inRange, 0, 255);
    int g = int(texelFetch(PS_t1, ivec2(t, 0), 0).r * 255.0 + 0.5);
    outc[i] = (g * outRange + outMin * 256) >> 8;
  }
  SV_Target0 = Colour(outc, q.a);
#elif KIND == 10
  ivec4 q = Bytes(c);
  ivec3 x = StraightBytes(q);
  int hShift = int(PS_f[0].x * 256.0), satShift = int(PS_f[0].y * 256.0), v = int(PS_f[0].z * 256.0);
  for (int i = 0; i < 3; ++i) x[i] = v > 0 ? x[i] + (((255 - x[i]) * v) >> 8) : (x[i] * (v + 256)) >> 8;
  int mx = max(x.r, max(x.g, x.b)), mn = min(x.r, min(x.g, x.b));
  int l = (mx + mn) >> 1;
  int s2 = 0;
  if (mx != mn) {
    int pixelSat = ((mx - mn) * 256) / (l <= 128 ? mx + mn : 512 - mx - mn);
    s2 = min(256, (pixelSat * (satShift + 256)) >> 8);
  }
#if HLOCK
  int h = hShift >= 1536 ? hShift - 1536 : hShift;
#else
  int h = 0;
  if (mx != mn) {
    ivec3 d = ((ivec3(mx) - x) * 256) / (mx - mn);
    if (x.r == mx) h = d.b - d.g;
    else if (x.g == mx) h = d.r - d.b + 512;
    else h = d.g - d.r + 1024;
    if (h < 0) h += 1536;
  }
  h += hShift;
  if (h < 0) h += 1536;
  else if (h >= 1536) h -= 1536;
#endif
  ivec3 p = Pure(h);
  for (int i = 0; i < 3; ++i) {
    p[i] += ((128 - p[i]) * (256 - s2)) >> 8;
    p[i] = l <= 128 ? (p[i] * 2 * l) >> 8 : (p[i] + (((255 - p[i]) * (l - 128) * 2) >> 8)) & 255;
  }
  SV_Target0 = Colour(p, q.a);
#endif
}
