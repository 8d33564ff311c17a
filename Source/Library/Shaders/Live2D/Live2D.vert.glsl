#version 330 core
// The Live2D vertex programs. SETUP_MASK: the mask pass (the position in the
// mask buffer's clip space is passed on for the rectangle test); MASKED: a
// clipped mesh (the position under the clip matrix finds its mask texel).
// The twelve registers: 0-3 projection, 4-7 clip matrix, 8 colour (the mask
// rectangle in the mask pass), 9 multiply colour, 10 screen colour, 11
// channel selector; each matrix register is one row of the transform.
#if KV_D3D9
uniform vec4 VS_c0[8];
#define PROJECTION(r) VS_c0[r]
#define CLIP(r) VS_c0[4 + (r)]
#else
layout(std140) uniform VS_b0 {
  vec4 projection[4];
  vec4 clipMatrix[4];
  vec4 baseColor;
  vec4 multiplyColor;
  vec4 screenColor;
  vec4 channelFlag;
} cb;
#define PROJECTION(r) cb.projection[r]
#define CLIP(r) cb.clipMatrix[r]
#endif
// Model texture coordinates grow upward from the texture's bottom edge.
#define FLIP_V 1

in vec3 POSITION0;
in vec2 TEXCOORD0;
out vec2 v_uv;
#if SETUP_MASK || MASKED
out vec4 v_clip;
#endif

void main() {
  vec4 p = vec4(POSITION0.xy, 0.0, 1.0);
  vec4 position = vec4(dot(PROJECTION(0), p), dot(PROJECTION(1), p), dot(PROJECTION(2), p), dot(PROJECTION(3), p));
  gl_Position = position;
#if FLIP_V
  v_uv = vec2(TEXCOORD0.x, 1.0 - TEXCOORD0.y);
#else
  v_uv = TEXCOORD0;
#endif
#if SETUP_MASK
  v_clip = position;
#elif MASKED
  v_clip = vec4(dot(CLIP(0), p), dot(CLIP(1), p), dot(CLIP(2), p), dot(CLIP(3), p));
#endif
}
