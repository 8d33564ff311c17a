#version 330 core
// The pixel programs of model drawing lit per pixel on Direct3D 9 (the
// shared-lighting programs), partners of ModelPixelLit.vert.glsl. Up to six
// lights of types L_0..L_5 (0 none, 1 point, 2 spot, 3 directional) light
// each pixel with the fixed-function model, per light:
//   weight = 1 / (a0 + a1 d + a2 d^2) within the range (0 beyond), 1 for a
//   directional light; times, for a spot light, clamp((rho - cos(phi/2)) /
//   (cos(theta/2) - cos(phi/2)), 0, 1)^falloff;
//   diffuse Ld x max(N.L, 0) x weight, specular Ls x max(N.H, 0)^power x
//   weight (H: the half vector of L and the direction to the eye), ambient
//   product x weight;
// plus global ambient x material ambient + emissive once (c1).
// SP 1: specular on. T 1: the normal from the normal map (stage 1) in the
// interpolated tangent frame. SM 1: specular scaled by the specular map
// (stage 2). B: the second texture (stage 7) laid over the first: 1 by its
// alpha, 2 added, 3 multiplied, 4 multiplied twice. TOON: 0 ordinary
// material; 1 toon kind 1 with diffuse gradation multiplying (D 1) or laid
// over by its alpha, specular gradation added (P 1) or blended by alpha:
// what its per-vertex programs compose, from colours and gradation
// coordinates computed here per pixel; 2 toon kind 2 with sphere mode M
// (1 multiplies, 2 adds) and diffuse gradation multiplying (D 1) or laid
// over by its alpha: the toon lighting of its per-vertex programs (the
// fixed-function path's CPU toon lighting) evaluated at the pixel, over
// lights 0-5:
//   diffuse byte = source byte x sum of light diffuse x material diffuse +
//   (sum of light ambient products + c1) x 255, clamped below 255 and cut;
//   specular byte = source byte x the sum of max(N.H, 0)^power x weight x
//   light specular x material specular, cut;
//   gradation coordinate = the sum of max(N.L, 0) x weight;
//   sphere coordinate (0.5 + 0.5 n.x, 0.5 - 0.5 n.y) of the view normal;
// with the toon weight 1 / (a0 + a1 d + a2 d^2) without a range and the spot
// cone a linear ramp between the half-angle cosines. Shadows darken each
// light's parts of the gradation coordinate and of the specular sum.
// Shadows (S 1): shadow map j (stages 8-10) holds the depth seen from its
// light; the pixel's depth d from that light is compared with the stored
// depth s with the map's depth adjustment b and gradation g:
//   lit_j = clamp(1 - (d - s - b) / g, 0, 1)   (a hard step when g <= 0),
// and the diffuse and specular parts of each of lights 0-2 are multiplied by
// the product over the maps of 1 - flag x (1 - lit_j), with the map's flag
// for that light (lights after the third always use the maps). Ambient and
// emissive parts are never darkened.
// Then fog (c8), the texture factor's alpha (c5), the add colour and
// multiply-by-alpha (c22).
// Registers: c1 ambient and emissive, c2-c4 material diffuse, specular,
// (power, ...), c5 texture factor, c8 fog colour, c18-c21 the shadow maps'
// parameters (per map five values from component 5j: depth adjustment,
// gradation, flags of lights 0-2), c22 (multiply-by-alpha, add colour),
// c32 + 7i lights 0-5 (view-space position, direction, diffuse, specular,
// ambient product, (range^2, falloff, a0, a1), (a2, cos(phi/2),
// 1/(cos(theta/2) - cos(phi/2)), 0)).
#ifndef TOON
#define TOON 0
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
#ifndef D
#define D 0
#endif
#ifndef P
#define P 0
#endif
#ifndef M
#define M 0
#endif
uniform vec4 PS_c0[74];  // ctab: g_common3D

uniform sampler2D PS_t0;
#if T
uniform sampler2D PS_t1;
#endif
#if SM
uniform sampler2D PS_t2;
#endif
#if TOON
uniform sampler2D PS_t3;
#endif
#if TOON == 1
uniform sampler2D PS_t4;
#endif
#if TOON == 2 && M
uniform sampler2D PS_t5;
#endif
#if B
uniform sampler2D PS_t7;
#endif
#if S
uniform sampler2D PS_t8;
uniform sampler2D PS_t9;
uniform sampler2D PS_t10;
#endif

in vec3 v_viewPos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_binormal;
in vec4 v_diffuse;
in vec3 v_specularColour;
in vec2 v_uv;
in vec2 v_uv1;
in float v_fog;
in vec4 v_shadowPos[3];
#if TOON == 2
in vec4 v_toonSourceD;
in vec3 v_toonSourceS;
#endif
out vec4 SV_Target0;

#define C(r) PS_c0[r]
#define LIGHT(i, r) PS_c0[32 + (i) * 7 + (r)]

float Brightest(vec3 v) { return max(v.r, max(v.g, v.b)); }

// Each channel divided by the largest; (1, 1, 1) for black or grey.
vec3 ToMaxBrightness(vec3 v) {
  float high = Brightest(v), low = min(v.r, min(v.g, v.b));
  if (v.r + v.g + v.b < 0.00001 || high - low < 0.00001) return vec3(1.0);
  return v / high;
}

vec3 Unit(vec3 v) { return length(v) > 0.0 ? normalize(v) : v; }

#if S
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
  for (int j = 0; j < 3; ++j) {
    float flag = i < 3 ? ShadowValue(j * 5 + 2 + i) : 1.0;
    shade *= 1.0 - flag * (1.0 - lit[j]);
  }
  return shade;
}
#endif

// The unit direction from view-space point p to light i, and the distance
// (0 for a directional light).
vec3 ToLight(int i, int type, vec3 p, out float d) {
  d = 0.0;
  if (type == 3) return -normalize(LIGHT(i, 1).xyz);
  vec3 delta = LIGHT(i, 0).xyz - p;
  d = length(delta);
  return delta / max(d, 1e-20);
}

// Light i at view-space point p with normal n: the diffuse and specular
// light and the ambient product, each weighted.
void LightTerms(int i, int type, vec3 p, vec3 n, out vec3 diffuse, out vec3 specular, out vec3 ambient) {
  float d;
  vec3 toLight = ToLight(i, type, p, d);
  float weight = 1.0;
  if (type != 3) {
    float d2 = d * d;
    weight = d2 > LIGHT(i, 5).x ? 0.0 : 1.0 / max(LIGHT(i, 5).z + LIGHT(i, 5).w * d + LIGHT(i, 6).x * d2, 1e-20);
    if (type == 2) {
      float rho = dot(normalize(LIGHT(i, 1).xyz), -toLight);
      float t = clamp((rho - LIGHT(i, 6).y) * LIGHT(i, 6).z, 0.0, 1.0);
      weight *= t >= 1.0 ? 1.0 : (t <= 0.0 ? 0.0 : pow(t, LIGHT(i, 5).y));
    }
  }
  float nl = max(dot(n, toLight), 0.0);
  vec3 h = normalize(toLight + normalize(-p));
  float nh = max(dot(n, h), 0.0);
  diffuse = LIGHT(i, 2).rgb * (nl * weight);
  specular = LIGHT(i, 3).rgb * ((nh > 0.0 ? pow(nh, C(4).x) : 0.0) * weight);
  ambient = LIGHT(i, 4).rgb * weight;
}

#if TOON == 2
// Light i's toon kind 2 terms at view-space point p with normal n:
// max(N.L, 0) x weight and max(N.H, 0)^power x weight, with the toon weight.
void ToonTwoTerms(int i, int type, vec3 p, vec3 n, out float lambert, out float highlight) {
  float d;
  vec3 toLight = ToLight(i, type, p, d);
  float weight = 1.0;
  if (type != 3) {
    float a = LIGHT(i, 5).z + LIGHT(i, 5).w * d + LIGHT(i, 6).x * d * d;
    weight = a > 0.0 ? 1.0 / a : 1.0;
    if (type == 2) {
      float c = dot(normalize(LIGHT(i, 1).xyz), -toLight);
      weight *= c <= LIGHT(i, 6).y ? 0.0 : clamp((c - LIGHT(i, 6).y) * LIGHT(i, 6).z, 0.0, 1.0);
    }
  }
  float nh = max(dot(n, normalize(toLight + normalize(-p))), 0.0);
  float power = C(4).x;
  lambert = max(dot(n, toLight), 0.0) * weight;
  highlight = (nh > 0.0 ? pow(nh, power) : (power == 0.0 ? 1.0 : 0.0)) * weight;
}
#endif

void main() {
  vec4 tex = texture(PS_t0, v_uv);
#if B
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
  vec4 dsrc = v_diffuse;
  float alpha = tex.a * dsrc.a;
  vec3 n = Unit(v_normal);
#if T
  vec3 nt = normalize(texture(PS_t1, v_uv).rgb * 2.0 - 1.0);
  n = Unit(nt.x * Unit(v_tangent) + nt.y * Unit(v_binormal) + nt.z * n);
#endif
#if S
  vec3 lit = vec3(MapLit(0, PS_t8), MapLit(1, PS_t9), MapLit(2, PS_t10));
#endif
  vec3 ambient = C(1).rgb, dl = vec3(0.0), sl = vec3(0.0);
#if TOON == 2
  vec3 toonDiffuse = vec3(0.0), toonAmbient = vec3(0.0), toonSpecular = vec3(0.0);
  float intensity = 0.0;
#endif
  const int types[6] = int[6](L_0, L_1, L_2, L_3, L_4, L_5);
  for (int i = 0; i < 6; ++i) {
    if (types[i] == 0) continue;
    vec3 ld, ls, la;
    LightTerms(i, types[i], v_viewPos, n, ld, ls, la);
#if S
    float shade = Shade(i, lit);
#else
    float shade = 1.0;
#endif
    dl += ld * shade;
    sl += ls * shade;
    ambient += la;
#if TOON == 2
    float lambert, highlight;
    ToonTwoTerms(i, types[i], v_viewPos, n, lambert, highlight);
    intensity += lambert * shade;
    toonDiffuse += LIGHT(i, 2).rgb * C(2).rgb;
    toonAmbient += LIGHT(i, 4).rgb;
    toonSpecular += LIGHT(i, 3).rgb * C(3).rgb * (highlight * shade);
#endif
  }
  vec3 c;
#if TOON == 0
  vec3 specular = SP != 0 ? clamp(sl * v_specularColour, 0.0, 1.0) : vec3(0.0);
#if SM
  specular *= texture(PS_t2, v_uv).rgb;
#endif
  c = min(tex.rgb * clamp(ambient + dl * dsrc.rgb, 0.0, 1.0) + specular, vec3(1.0));
#elif TOON == 1
  // The diffuse source brightened by the lit diffuse, the diffuse gradation
  // at the largest channel of lit diffuse plus ambient, the specular
  // gradation at the largest channel of the specular sum times the
  // specular source brightened by it.
  vec3 litDiffuse = dl * C(2).rgb, specSum = sl * C(3).rgb;
  vec3 cur = tex.rgb * min(dsrc.rgb * ToMaxBrightness(litDiffuse), vec3(1.0));
  float dc = Brightest(litDiffuse + ambient), sc = Brightest(specSum);
  vec4 g = texture(PS_t3, vec2(dc, dc));
#if D
  vec3 temp = cur * g.rgb;
#else
  vec3 temp = mix(cur, g.rgb, g.a);
#endif
  vec3 s = texture(PS_t4, vec2(sc, sc)).rgb * min(v_specularColour * ToMaxBrightness(specSum), vec3(1.0));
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
  // The colours in whole bytes, then texture x diffuse colour, the sphere
  // map, the gradation at the Lambert sum (multiplied with D 1, else laid
  // over by its alpha), the specular colour added.
  vec4 sourceD = floor(v_toonSourceD * 255.0 + 0.5);
  vec3 sourceS = floor(v_toonSourceS * 255.0 + 0.5);
  vec3 bytes = clamp(sourceD.rgb * toonDiffuse + (toonAmbient + C(1).rgb) * 255.0, 0.0, 254.9999);
  vec3 cur = tex.rgb * (floor(bytes) / 255.0);
  alpha = tex.a * (sourceD.a / 255.0);
#if M
  vec3 sphere = texture(PS_t5, vec2(0.5 + 0.5 * n.x, 0.5 - 0.5 * n.y)).rgb;
#if M == 1
  cur *= sphere;
#else
  cur = min(cur + sphere, vec3(1.0));
#endif
#endif
  vec4 g = texture(PS_t3, vec2(intensity, intensity));
#if D
  cur *= g.rgb;
#else
  cur = mix(cur, g.rgb, g.a);
#endif
  vec3 specularBytes = floor(min(sourceS * clamp(toonSpecular, 0.0, 254.9999), vec3(255.0)));
  c = min(cur + specularBytes / 255.0, vec3(1.0));
#endif
  c = mix(C(8).rgb, c, v_fog);
  alpha *= C(5).w;
  c = min(c + C(22).yzw, vec3(1.0));
  if (C(22).x != 0.0) c *= alpha;
  SV_Target0 = vec4(c, alpha);
}
