#version 330 core
// The library's 2D pixel shaders, in place of the texture stages of a blend
// mode's stage set TYPE: 0 plain, 1 the colour pulled toward the texture
// factor by the alpha, 2 inverted colour, 3 colour times 4, 4 colour times
// the vertex alpha, 5 inverted colour times the vertex alpha, 6 colour times
// 4 and times the vertex alpha. TEXTURED 0 draws the vertex colour alone.
// TEXTURED 1 multiplies the image (sampler 0) into it, by BLEND: 0 the image
// alone; 1 cross-fade: the blend image (sampler 1) toward the image by the
// texture factor's alpha; 2 wipe: the alpha also times the blend image's
// alpha plus the texture factor's alpha; 3 alpha mask: the image's alpha
// times the blend image's. IGCOLOR 1 takes the image's colour as white;
// IGTALPHA 1 leaves the image's alpha out. ACH 1 writes the colour times its
// alpha (for targets that keep premultiplied colour).
// Registers: PS c5 the texture factor (blue, green, red, alpha), PS c22 the
// add colour (0, red, green, blue), added last.
uniform vec4 PS_c5;   // ctab: g_textureFactor
uniform vec4 PS_c22;  // ctab: g_addColour

in vec4 COLOR0;
#if TEXTURED
uniform sampler2D PS_t0;
in vec4 TEXCOORD0;
#if BLEND > 0
uniform sampler2D PS_t1;
in vec4 TEXCOORD1;
#endif
#endif
out vec4 SV_Target0;

void main() {
  vec4 d = COLOR0;
  vec4 factor = vec4(PS_c5.zyx, PS_c5.w);
#if TEXTURED
  vec4 t = texture(PS_t0, TEXCOORD0.xy);
#if BLEND > 0
  vec4 b = texture(PS_t1, TEXCOORD1.xy);
#endif
#if BLEND == 1
  vec4 x = mix(b, t, factor.a);
#elif BLEND == 3
  vec4 x = vec4(t.rgb, t.a * b.a);
#else
  vec4 x = t;
#endif
#if IGCOLOR
  vec3 source = vec3(1.0);
#elif TYPE == 2 || TYPE == 5
  vec3 source = vec3(1.0) - x.rgb;
#else
  vec3 source = x.rgb;
#endif
  vec3 c = source * d.rgb;
#if IGTALPHA
  float alpha = d.a;
#else
  float alpha = x.a * d.a;
#endif
#if BLEND == 2
  alpha *= clamp(b.a + factor.a, 0.0, 1.0);
#endif
#else
#if TYPE == 2 || TYPE == 5
  vec3 c = vec3(1.0) - d.rgb;
#else
  vec3 c = d.rgb;
#endif
  float alpha = d.a;
#endif
#if TYPE == 3 || TYPE == 6
  c = min(c * 4.0, vec3(1.0));
#endif
#if TYPE == 1
  c = mix(factor.rgb, c, alpha);
#endif
#if TYPE >= 4
  c *= d.a;
#endif
  c = min(c + PS_c22.yzw, vec3(1.0));
#if ACH
  c *= alpha;
#endif
  SV_Target0 = vec4(c, alpha);
}
