#version 330 core
// The normal draw set-up's pixel shaders. K is the blend mode's stage set
// (0 plain, 1 pulled toward white by the alpha, 2 inverted, 3 times 4,
// 4 premultiplied by the vertex alpha, 5 inverted and premultiplied, 6 times
// 4 and premultiplied); A 1 runs the alpha test with any function, A 0 only
// the default "greater" (a test that is off has the reference -1).
// Untextured without G. Textured with G: 0 the image alone, 1 cross-fade with
// the blend texture by the colour factor's alpha, 2 wipe (the blend texture's
// alpha against the border: colour factor z scale, w offset), 3 alpha mask
// (the blend texture's alpha times the image's); I 1 takes the image's colour
// as white (only its alpha counts); N 1 leaves the image's alpha out (single
// image and wipe).
// Fog (FOG0 1 none, 0 all, from the vertex shader) blends the colour toward
// the fog colour before the stage set's last steps, as in the lit 3D shaders.
layout(std140) uniform PS_b0 {
  vec4 c[54];  // c[49] the fog colour
} common3D;
layout(std140) uniform PS_b1 {
  vec4 factor;     // colour factor
  vec4 misc;       // x: multiply the colour by alpha; y: alpha-test reference / 255
  ivec4 test;      // x: alpha-test function; y, z: shader switches
  vec4 ignore;     // xyz: ignore-image-colour; w: lit opaque
  vec4 addColour;  // rgb added to the colour
} ps;

in vec4 COLOR0;
in float FOG0;  // the fog factor
#ifdef G
uniform sampler2D PS_t0;
in vec2 TEXCOORD0;
#if G > 0
uniform sampler2D PS_t1;
in vec2 TEXCOORD1;
#endif
#endif
out vec4 SV_Target0;

// The alpha test on 8-bit values: function 1 never, 2 less, 3 equal,
// 4 less or equal, 5 greater, 6 not equal, 7 greater or equal, 8 always.
bool AlphaPasses(float alpha) {
  float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
  float r = floor(ps.misc.y * 255.0 + 0.5);
#if A
  int f = ps.test.x;
#else
  int f = 5;
#endif
  if (f == 1) return false;
  if (f == 2) return a < r;
  if (f == 3) return a == r;
  if (f == 4) return a <= r;
  if (f == 5) return a > r;
  if (f == 6) return a != r;
  if (f == 7) return a >= r;
  return true;
}

void main() {
  vec4 d = COLOR0;
#ifdef G
  vec4 t = texture(PS_t0, TEXCOORD0);
#if G > 0
  vec4 b = texture(PS_t1, TEXCOORD1);
#endif
#if G == 1
  vec4 x = mix(t, b, ps.factor.a);
#elif G == 3
  vec4 x = vec4(t.rgb, t.a * b.a);
#else
  vec4 x = t;
#endif
#if I
  vec3 source = vec3(1.0);
#elif K == 2 || K == 5
  vec3 source = vec3(1.0) - x.rgb;
#else
  vec3 source = x.rgb;
#endif
  vec3 c = source * d.rgb;
#if G == 0
#if N
  float alpha = d.a;
#else
  float alpha = x.a * d.a;
#endif
#elif G == 2
  float wipe = clamp(clamp(b.a + ps.factor.w, 0.0, 1.0) * ps.factor.z, 0.0, 1.0);
#if N
  float alpha = wipe * d.a;
#else
  float alpha = wipe * x.a * d.a;
#endif
#else
  float alpha = x.a * d.a;
#endif
#else
#if K == 2 || K == 5
  vec3 c = vec3(1.0) - d.rgb;
#else
  vec3 c = d.rgb;
#endif
  float alpha = d.a;
#endif
  if (FOG0 < 1.0) c = mix(common3D.c[49].rgb, c, FOG0);
#if K == 3 || K == 6
  c = min(c * 4.0, vec3(1.0));
#endif
#if K >= 4
  c *= d.a;
#endif
#if K == 1
  c = mix(vec3(1.0), c, alpha);
#endif
  c = min(c + ps.addColour.rgb, vec3(1.0));
  if (ps.misc.x != 0.0) c *= alpha;
  if (!AlphaPasses(alpha)) discard;
  SV_Target0 = vec4(c, alpha);
}
