#version 330 core
// The mask composite's pixel shaders: sampler 0 is the drawn colour,
// sampler 1 the mask at the same pixel (coordinate sets 0 and 1).
// Without C (mask bytes, red channel): the drawn pixel is kept where the
// mask byte is 0 and discarded elsewhere.
// With C (a mask image's channel C: 0 alpha, 1 red, 2 green, 3 blue): the
// drawn colour with alpha 1 - channel (R 0) or the channel (R 1).
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
in vec4 TEXCOORD0;
in vec4 TEXCOORD1;
out vec4 SV_Target0;

void main() {
  vec4 drawn = texture(PS_t0, TEXCOORD0.xy);
  vec4 mask = texture(PS_t1, TEXCOORD1.xy);
#ifndef C
  if (mask.r * 255.0 >= 0.5) discard;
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
