#version 330 core
// The pixel programs of model drawing on Direct3D 9, partners of
// Model.vert.glsl. PASS: 0 lit per vertex (R_0..R_2: which of lights 0-2 the
// vertex program lit, 0 none), 1 drawing depth into a shadow map (red),
// 2 unlit (texture x the vertex program's colour: lighting off, the toon
// outline and the special material kinds). TV: 0 ordinary material, 1-4 toon
// kind 1 with diffuse gradation multiplying ((TV - 1) / 2) and specular
// gradation adding ((TV - 1) % 2), 5-10 toon kind 2 with sphere mode
// (TV - 5) % 3 (1 multiplies, 2 adds) and diffuse gradation multiplying
// ((TV - 5) / 3). T 1 takes the normal from the normal map (stage 1).
// SM 1 scales specular by the specular map (stage 2). B: the second texture
// (stage 7) laid over the first: 1 by its alpha, 2 added, 3 multiplied,
// 4 multiplied twice. SP 1: specular on. S 1: the shadow maps in use
// (stages 8-10) darken the lights.
// Ordinary materials without a normal map take the vertex program's colours
// as the fixed-function stages do: texture x lit diffuse + specular. Toon
// materials compose what the fixed-function stage cascade of their kind
// gives (see the toon branches below). Then fog (PS c8), the texture
// factor's alpha (c5), the add colour and multiply-by-alpha (c22).
// Shadows: shadow map j holds the depth seen from its light; the pixel's
// depth d from that light is compared with the stored depth s with the map's
// depth adjustment b and gradation g:
//   lit_j = clamp(1 - (d - s - b) / g, 0, 1)   (a hard step when g <= 0),
// and each of lights 0-2 has its diffuse and specular parts (for toon
// materials: its parts of the gradation coordinates and of the specular)
// multiplied by the product over the maps of 1 - flag x (1 - lit_j), with
// the map's flag for that light. Ambient and emissive parts stay.
// Registers: c2-c4 material diffuse, specular, (power, ...), c5 texture
// factor, c8 fog colour, c9 + 3i diffuse, specular and ambient product of
// lights 0-3, c18-c21 the shadow maps' parameters (per map five values from
// component 5j: depth adjustment, gradation, flags of lights 0-2), c22.
#ifndef TV
#define TV 0
#endif
#ifndef T
#define T 0
#endif
#ifndef SM
#define SM 0
#endif
#ifndef B
#define B 0
#endif
#ifndef SP
#define SP 0
#endif
#ifndef S
#define S 0
#endif
#if TV == 0
#define TOON 0
#elif TV < 5
#define TOON 1
#define D ((TV - 1) / 2)
#define P ((TV - 1) % 2)
#else
#define TOON 2
#define M ((TV - 5) % 3)
#define D ((TV - 5) / 3)
#endif
// Shadows only where lights are lit.
#if S && PASS == 0 && (R_0 || R_1 || R_2)
#define SHADOWED 1
#else
#define SHADOWED 0
#endif
uniform vec4 PS_c0[24];  // ctab: g_common3D

uniform sampler2D PS_t0;
#if PASS == 0 && T
uniform sampler2D PS_t1;
#endif
#if PASS == 0 && SM
uniform sampler2D PS_t2;
#endif
#if PASS == 0 && TOON
uniform sampler2D PS_t3;
#endif
#if PASS == 0 && TOON == 1
uniform sampler2D PS_t4;
#endif
// (Conditions of declarations name the slot's own digits: the pack
// generator reads numbers, not expressions, from #define lines.)
#if PASS == 0 && (TV == 6 || TV == 7 || TV == 9 || TV == 10)
uniform sampler2D PS_t5;
#endif
#if B && PASS != 1
uniform sampler2D PS_t7;
#endif
#if SHADOWED
uniform sampler2D PS_t8;
uniform sampler2D PS_t9;
uniform sampler2D PS_t10;
#endif

in vec4 v_colour;
in vec3 v_specular;
in vec4 v_diffuse;
in vec3 v_specularSource;
in vec3 v_specularColour;
in vec3 v_ambient;
in vec4 v_toonDiffuse;
in vec3 v_toonSpecular;
in vec2 v_toonCoord;
in vec3 v_lightSum;
in vec4 v_toon2Diffuse;
in vec3 v_toon2Specular;
in vec3 v_toon2Lambert;
in vec3 v_toon2Light[3];
in vec2 v_sphereCoord;
in vec4 v_shadowPos[3];
in vec3 v_lightD[3];
in vec3 v_lightS[3];
in vec3 v_lambert;
in vec3 v_toLightT[3];
in vec3 v_halfT[3];
in vec3 v_weight;
in vec3 v_normal;
in vec2 v_uv;
in vec2 v_uv1;
in float v_fog;
in float v_depth;
out vec4 SV_Target0;

#define C(r) PS_c0[r]

float Brightest(vec3 v) { return max(v.r, max(v.g, v.b)); }

#if SHADOWED
float ShadowValue(int k) { return PS_c0[18 + k / 4][k % 4]; }

float MapLit(int j, sampler2D map) {
  vec4 q = v_shadowPos[j];
  vec3 ndc = q.w != 0.0 ? q.xyz / q.w : q.xyz;
  // The map knows only its area: beside it or nearer than its near side no
  // caster of the map can lie between the pixel and the light, and beyond its
  // far side only what the map holds over the pixel can (the far side's
  // depth stands in for the pixel's).
  if (abs(ndc.x) > 1.0 || abs(ndc.y) > 1.0 || ndc.z < 0.0) return 1.0;
  // Pixel centres lie on whole coordinates here: the map's texel (i, j) holds
  // the depth seen at pixel position (i, j), half a texel before the texel's
  // centre, so the look-up moves on by that half texel.
  vec2 halfTexel = 0.5 / max(vec2(textureSize(map, 0)), vec2(1.0));
  float stored = texture(map, vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5) + halfTexel).r;
  float over = min(ndc.z, 1.0) - stored - ShadowValue(j * 5);
  float g = ShadowValue(j * 5 + 1);
  if (g <= 0.0) return over > 0.0 ? 0.0 : 1.0;
  return clamp(1.0 - over / g, 0.0, 1.0);
}

// The part of light i's light that reaches the pixel.
float Shade(int i, vec3 lit) {
  float shade = 1.0;
  for (int j = 0; j < 3; ++j) shade *= 1.0 - ShadowValue(j * 5 + 2 + i) * (1.0 - lit[j]);
  return shade;
}
#endif

void main() {
  vec4 tex = texture(PS_t0, v_uv);
#if B && PASS != 1
  vec4 sub = texture(PS_t7, v_uv1);
#if B == 1
  tex.rgb = mix(tex.rgb, sub.rgb, sub.a);
#elif B == 2
  tex.rgb = min(tex.rgb + sub.rgb, vec3(1.0));
#elif B == 3
  tex *= sub;
#else
  tex = vec4(min(tex.rgb * sub.rgb * 2.0, vec3(1.0)), tex.a * sub.a);
#endif
#endif
  float alpha = tex.a * v_colour.a;
#if PASS == 1
  SV_Target0 = vec4(gl_FragCoord.z, gl_FragCoord.z, gl_FragCoord.z, alpha);
#else
  vec3 c;
#if PASS == 0
  vec3 dl = vec3(0.0), sl = vec3(0.0);
  float lam = 0.0;
  const int kinds[3] = int[3](R_0, R_1, R_2);
#if T
  vec3 nt = normalize(texture(PS_t1, v_uv).rgb * 2.0 - 1.0);
#endif
  vec3 shade = vec3(1.0);
#if SHADOWED
  vec3 lit = vec3(MapLit(0, PS_t8), MapLit(1, PS_t9), MapLit(2, PS_t10));
  for (int i = 0; i < 3; ++i) shade[i] = Shade(i, lit);
#endif
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == 0) continue;
#if T
    float w = v_weight[i] * shade[i];
    float nl = max(dot(nt, normalize(v_toLightT[i])), 0.0);
    float nh = max(dot(nt, normalize(v_halfT[i])), 0.0);
    dl += C(9 + 3 * i).rgb * (nl * w);
    sl += C(10 + 3 * i).rgb * ((nh > 0.0 ? pow(nh, C(4).x) : 0.0) * w);
    lam += nl * w;
#else
    dl += v_lightD[i] * shade[i];
    sl += v_lightS[i] * shade[i];
    lam += v_lambert[i] * shade[i];
#endif
  }
  vec3 specular = clamp(sl * v_specularSource, 0.0, 1.0);
#if !T && TOON == 0 && !SHADOWED
  specular = v_specular;
#endif
#if SM
  specular *= texture(PS_t2, v_uv).rgb;
#endif
  vec4 dsrc = v_diffuse;
#if TOON == 0
#if T || SHADOWED
  c = min(tex.rgb * clamp(v_ambient + dl * dsrc.rgb, 0.0, 1.0) + specular, vec3(1.0));
#else
  c = min(tex.rgb * v_colour.rgb + specular, vec3(1.0));
#endif
#elif TOON == 1
  // As the fixed-function stages draw it, from the vertex program's colours
  // and coordinates (computed per vertex and interpolated, as the
  // fixed-function path's are): the brightened diffuse source, the diffuse
  // gradation at the largest channel of lit diffuse plus ambient, the
  // specular gradation at the largest channel of the specular sum times the
  // brightened specular source.
  vec3 cur = tex.rgb * v_toonDiffuse.rgb;
#if SHADOWED
  // The lit parts darkened light by light.
  vec2 coord = vec2(Brightest(dl * C(2).rgb + v_ambient), Brightest(sl * C(3).rgb));
#else
  vec2 coord = v_toonCoord;
#endif
  vec4 g = texture(PS_t3, coord.xx);
#if D
  vec3 temp = cur * g.rgb;
#else
  vec3 temp = mix(cur, g.rgb, g.a);
#endif
  vec3 s = texture(PS_t4, coord.yy).rgb * v_toonSpecular;
#if P
  c = min(temp + s, vec3(1.0));
#elif SP
  c = s * alpha + temp * (1.0 - alpha);
#else
  // Specular off: the specular source is black and its gradation adds
  // nothing.
  c = temp;
#endif
#else
  // Toon kind 2 as the fixed-function stages draw it from the vertex
  // program's colours and coordinates: texture x diffuse colour, the sphere
  // map, the gradation at the Lambert sum (multiplied with D 1, else laid
  // over by its alpha), the specular colour added.
  vec3 cur = tex.rgb * v_toon2Diffuse.rgb;
  alpha = tex.a * v_toon2Diffuse.a;
#if M
  vec3 sphere = texture(PS_t5, v_sphereCoord).rgb;
#if M == 1
  cur *= sphere;
#else
  cur = min(cur + sphere, vec3(1.0));
#endif
#endif
#if SHADOWED
  float intensity = dot(v_toon2Lambert, shade);
  vec3 toonSpecular =
      min(v_toon2Light[0] * shade[0] + v_toon2Light[1] * shade[1] + v_toon2Light[2] * shade[2], vec3(1.0));
#else
  float intensity = v_toon2Lambert.x + v_toon2Lambert.y + v_toon2Lambert.z;
  vec3 toonSpecular = v_toon2Specular;
#endif
  vec4 g = texture(PS_t3, vec2(intensity, intensity));
#if D
  cur *= g.rgb;
#else
  cur = mix(cur, g.rgb, g.a);
#endif
  c = min(cur + toonSpecular, vec3(1.0));
#endif
#else
  c = tex.rgb * v_colour.rgb;
#endif
  c = mix(C(8).rgb, c, v_fog);
  alpha *= C(5).w;
  c = min(c + C(22).yzw, vec3(1.0));
  if (C(22).x != 0.0) c *= alpha;
  SV_Target0 = vec4(c, alpha);
#endif
}
