#version 330 core
// The Live2D pixel programs. SETUP_MASK: the mask pass writes the channel
// selector times the texel's alpha inside the context's rectangle (the mask
// buffer keeps, per channel, the product of one minus what was written).
// Otherwise texel x colour, rgb x multiply colour, then the screen colour
// (rgb + screen - rgb x screen); PREMULT: texture and colour premultiplied,
// else straight, put out premultiplied for the blend's source factor one.
// MASKED: times the coverage read from the mask buffer at the clip-matrix
// position in the selected channel (INVERTED: times one minus it).
#if KV_D3D9
uniform vec4 PS_c8[4];
#define BASE_COLOR PS_c8[0]
#define MULTIPLY_COLOR PS_c8[1]
#define SCREEN_COLOR PS_c8[2]
#define CHANNEL_FLAG PS_c8[3]
#else
layout(std140) uniform PS_b0 {
  vec4 projection[4];
  vec4 clipMatrix[4];
  vec4 baseColor;
  vec4 multiplyColor;
  vec4 screenColor;
  vec4 channelFlag;
} cb;
#define BASE_COLOR cb.baseColor
#define MULTIPLY_COLOR cb.multiplyColor
#define SCREEN_COLOR cb.screenColor
#define CHANNEL_FLAG cb.channelFlag
#endif

uniform sampler2D PS_t0;
#if MASKED
uniform sampler2D PS_t1;
#endif
in vec2 v_uv;
#if SETUP_MASK || MASKED
in vec4 v_clip;
#endif
out vec4 SV_Target0;

void main() {
  vec4 texel = texture(PS_t0, v_uv);
#if SETUP_MASK
  vec4 rect = BASE_COLOR;
  vec2 at = v_clip.xy / v_clip.w;
  float inside = step(rect.x, at.x) * step(rect.y, at.y) * step(at.x, rect.z) * step(at.y, rect.w);
  SV_Target0 = CHANNEL_FLAG * texel.a * inside;
#else
  vec4 c = texel * BASE_COLOR;
  c.rgb = c.rgb * MULTIPLY_COLOR.rgb;
#if PREMULT
  c.rgb = c.rgb + SCREEN_COLOR.rgb * c.a - c.rgb * SCREEN_COLOR.rgb;
#else
  c.rgb = c.rgb + SCREEN_COLOR.rgb - c.rgb * SCREEN_COLOR.rgb;
  c.rgb = c.rgb * c.a;
#endif
#if MASKED
  float mask = dot(texture(PS_t1, v_clip.xy / v_clip.w), CHANNEL_FLAG);
#if INVERTED
  c = c * mask;
#else
  c = c * (1.0 - mask);
#endif
#endif
  SV_Target0 = c;
#endif
}
