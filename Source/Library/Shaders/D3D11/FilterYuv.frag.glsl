#version 330 core
// YUV to RGB with a chroma texture: luma in the source's blue, U and V in
// the chroma texture's blue and green, BT.601. The samples are full range
// unless the second constant says how they differ from it (studio range for
// the planes of movie frames): luma Y (1 + x) - y, chroma (C - 128/255)
// (1 + z). RRA 1: the alpha is the red of the picture in the right half of
// both textures. PACKED 1: no chroma texture; each source pixel holds its own
// Y, U and V in blue, green and red.
#ifndef RRA
#define RRA 0
#endif
#ifndef PACKED
#define PACKED 0
#endif
uniform sampler2D PS_t0;
#if !PACKED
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

float Luma(float y) { return y * (1.0 + PS_f[1].x) - PS_f[1].y; }
// The chroma zero is the level 128 of 255.
float Chroma(float c) { return (c - 128.0 / 255.0) * (1.0 + PS_f[1].z); }
float Red(float y, float v) { return Luma(y) + 1.402 * Chroma(v); }

void main() {
#if PACKED
  vec4 yuv = texture(PS_t0, v_tex0);
  float y = Luma(yuv.b), u = Chroma(yuv.g), v = Chroma(yuv.r);
#else
  vec2 at = v_tex0 * PS_f[0].xy;
  float y = Luma(texture(PS_t0, v_tex0).b);
  vec4 uv = texture(PS_t1, at);
  float u = Chroma(uv.b), v = Chroma(uv.g);
#endif
  vec3 rgb = vec3(y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u);
  float alpha = 1.0;
#if RRA && PACKED
  vec4 right = texture(PS_t0, v_tex0 + vec2(PS_f[0].z, 0.0));
  alpha = Red(right.b, right.r);
#elif RRA
  alpha = Red(texture(PS_t0, v_tex0 + vec2(PS_f[0].z, 0.0)).b, texture(PS_t1, at + vec2(PS_f[0].w, 0.0)).g);
#endif
  SV_Target0 = clamp(vec4(rgb, alpha), 0.0, 1.0);
}
