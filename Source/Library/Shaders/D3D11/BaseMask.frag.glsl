#version 330 core
// The mask composite's pixel shaders over the texture copy: texture 0 is the
// drawn colour, texture 1 the mask at the same pixel.
// Without C (mask bytes, one channel): R 0 keeps the drawn pixel where the
// mask is 0 and discards it elsewhere, R 1 the opposite.
// With C (a mask graph's channel C: 0 alpha, 1 red, 2 green, 3 blue): the
// drawn colour with alpha 1 - channel (R 0) or the channel (R 1).
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
in vec2 v_tex0;
in vec2 v_tex1;
out vec4 SV_Target0;
void main() {
  vec4 drawn = texture(PS_t0, v_tex0);
  vec4 mask = texture(PS_t1, v_tex1);
#ifndef C
  // A mask byte of 0 counts as zero, any other byte as non-zero.
  bool zero = mask.r * 255.0 < 0.5;
#if R
  if (zero) discard;
#else
  if (!zero) discard;
#endif
  SV_Target0 = drawn;
#else
#if C == 0
  float channel = mask.a;
#elif C == 1
  float channel = mask.r;
#elif C == 2
  float channel = mask.g;
#else
  float channel = mask.b;
#endif
#if R
  SV_Target0 = vec4(drawn.rgb, channel);
#else
  SV_Target0 = vec4(drawn.rgb, 1.0 - channel);
#endif
#endif
}
