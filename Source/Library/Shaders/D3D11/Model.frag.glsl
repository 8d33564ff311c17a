#version 330 core
// The pixel shaders of model drawing, partners of Model.vert.glsl. PASS:
// 0 lighting per vertex (the vertex shader's parts of lights 0-2), 1 lighting
// per pixel (lights 0..N, their types read from the light registers), 2
// lighting off (also the toon outline), 3 drawing depth into a shadow map,
// 4 the fixed shader mode (texture x diffuse and the view normal, no
// blending), 5 the special material kinds (unlit). TOON: 0 ordinary
// material, 1 and 2 the two toon kinds. T 1 takes the normal from the normal
// map (slot 1) in tangent space. S 1 darkens the lights by the shadow maps
// as the 3D pack does. A 1 uses the alpha-test function of buffer 4 (else
// "greater"). R_0..R_2 name the kinds of lights 0-2 of the per-vertex form.
//
// Ordinary materials: the second texture (slot 7) is laid over the first by
// B: 1 by its alpha, 2 added, 3 multiplied, 4 multiplied twice; colour =
// texture x clamp(ambient + diffuse light x diffuse source) + specular, the
// specular light x specular source scaled by the specular map (slot 2).
// Toon kind 1: the diffuse source scaled so that its lit colour's brightest
// channel is 1 (the brightness volume, slot 6), times the texture; the
// diffuse gradation (slot 3) at u = v = the brightest channel of lit diffuse
// plus ambient, multiplied (D 1) or laid over by its alpha (D 0); the
// specular gradation (slot 4) at the brightest channel of the specular sum,
// added (P 1) or laid over by its alpha (P 0).
// Toon kind 2, as Direct3D 9's toon lighting colours its vertices: texture
// x clamp(diffuse source x the lights' diffuse colours x material diffuse
// + ambient) x the gradation at the Lambert sum; the sphere map (slot 5) at
// (0.5 + 0.5 n.x, 0.5 - 0.5 n.y) of the view normal multiplied (M 1) or
// added (M 2); the specular light x specular source x material specular
// added.
// Then fog, the colour factor, the add colour, multiply-by-alpha and the
// alpha test of buffer 4.
#ifndef PASS
#define PASS 0
#endif
#ifndef S
#define S 0
#endif
#ifndef T
#define T 0
#endif
#ifndef TOON
#define TOON 0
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
#ifndef B
#define B 0
#endif
#ifndef A
#define A 0
#endif
#ifndef N
#define N 0
#endif
layout(std140) uniform PS_b0 {
  vec4 c[54];
} common3D;
layout(std140) uniform PS_b1 {
  vec4 factor;
  vec4 misc;   // x: multiply the colour by alpha; y: alpha-test reference / 255
  ivec4 test;  // x: alpha-test function
  vec4 ignore;
  vec4 addColour;
} ps;
#if S
layout(std140) uniform PS_b2 {
  vec4 p[6];  // per map: depth adjustment, gradation, three light factors
} shadowParams;
#endif


uniform sampler2D PS_t0;
#if T && ((PASS == 0 || PASS == 1) || PASS == 4)
uniform sampler2D PS_t1;
#endif
#if (PASS == 0 || PASS == 1) && TOON == 0
uniform sampler2D PS_t2;
#endif
#if TOON && PASS != 3
uniform sampler2D PS_t3;
#endif
#if (PASS == 0 || PASS == 1) && TOON == 1
uniform sampler2D PS_t4;
uniform sampler3D PS_t6;
#endif
#if (PASS == 0 || PASS == 1) && TOON == 2 && M
uniform sampler2D PS_t5;
#endif
#if B && PASS != 3
uniform sampler2D PS_t7;
#endif
#if S
uniform sampler2D PS_t8;
uniform sampler2D PS_t9;
uniform sampler2D PS_t10;
#endif

in vec2 v_uv;
in vec2 v_uv1;
in vec4 v_diffuse;
in vec3 v_specularSource;
in vec3 v_ambient;
in vec3 v_lightSum;
in vec3 v_lightD[3];
in vec3 v_lightS[3];
in vec3 v_lambert;
in vec3 v_toLightT[3];
in vec3 v_halfT[3];
in vec3 v_weight;
in float v_fog;
in vec3 v_viewPos;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_binormal;
in vec4 v_shadowPos[3];
out vec4 SV_Target0;
#if PASS == 1 || PASS == 4
out vec4 SV_Target1;
#endif
#if PASS == 1
out vec4 SV_Target2;
#endif

#define LIGHT(i, r) common3D.c[(i) * 7 + (r)]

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

#if S
float MapLit(int i, sampler2D map) {
  vec4 q = v_shadowPos[i];
  vec3 ndc = q.w != 0.0 ? q.xyz / q.w : q.xyz;
  // The map knows only its area: beside it or nearer than its near side no
  // caster of the map can lie between the pixel and the light, and beyond its
  // far side only what the map holds over the pixel can (the far side's
  // depth stands in for the pixel's).
  if (abs(ndc.x) > 1.0 || abs(ndc.y) > 1.0 || ndc.z < 0.0) return 1.0;
  float stored = texture(map, vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5)).r;
  float over = min(ndc.z, 1.0) - stored - shadowParams.p[i * 2].x;
  float g = shadowParams.p[i * 2].y;
  if (g <= 0.0) return over > 0.0 ? 0.0 : 1.0;
  return clamp(1.0 - over / g, 0.0, 1.0);
}

// The part of light d's light that reaches the pixel.
float Shade(int d, vec3 lit) {
  float shade = 1.0;
  for (int i = 0; i < 3; ++i) {
    float f = d == 0 ? shadowParams.p[i * 2].z : d == 1 ? shadowParams.p[i * 2].w : d == 2 ? shadowParams.p[i * 2 + 1].x : 1.0;
    shade *= 1.0 - f * (1.0 - lit[i]);
  }
  return shade;
}
#endif

float Brightest(vec3 v) { return max(v.r, max(v.g, v.b)); }

// The view-space normal, from the normal map with T 1.
vec3 ViewNormal() {
  vec3 n = normalize(v_normal);
#if T && ((PASS == 0 || PASS == 1) || PASS == 4)
  vec3 m = texture(PS_t1, v_uv).rgb * 2.0 - 1.0;
  n = normalize(m.x * v_tangent + m.y * v_binormal + m.z * n);
#endif
  return n;
}

void main() {
  vec4 tex = texture(PS_t0, v_uv);
#if B && PASS != 3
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
#if PASS == 3
  if (!AlphaPasses(alpha)) discard;
  float depth = gl_FragCoord.z;
  SV_Target0 = vec4(depth, depth, depth, 1.0);
#elif PASS == 4
  SV_Target0 = tex * dsrc;
  SV_Target1 = vec4(ViewNormal() * 0.5 + 0.5, 1.0);
#else
  vec3 c;
#if (PASS == 0 || PASS == 1)
  vec3 n = ViewNormal();
#if S
  vec3 lit = vec3(MapLit(0, PS_t8), MapLit(1, PS_t9), MapLit(2, PS_t10));
#endif
  vec3 dl = vec3(0.0), sl = vec3(0.0);
  float lam = 0.0;
  float power = common3D.c[45].x;
#if PASS == 1
  vec3 amb = common3D.c[44].rgb, lsum = vec3(0.0);
  for (int i = 0; i <= N; ++i) {
    int type = floatBitsToInt(LIGHT(i, 0).x);
    if (type < 1 || type > 3) continue;
    vec3 toLight;
    float weight = 1.0;
    if (type == 3) {
      toLight = -normalize(LIGHT(i, 2).xyz);
    } else {
      vec3 delta = LIGHT(i, 1).xyz - v_viewPos;
      float d2 = dot(delta, delta);
      float d = sqrt(d2);
      toLight = delta / max(d, 1e-20);
      vec3 a = LIGHT(i, 6).xyz;
      weight = d2 > LIGHT(i, 1).w ? 0.0 : 1.0 / max(a.x + a.y * d + a.z * d2, 1e-20);
      if (type == 2) {
        float rho = dot(normalize(LIGHT(i, 2).xyz), -toLight);
        float t = clamp((rho - LIGHT(i, 3).w) * LIGHT(i, 4).w, 0.0, 1.0);
        weight *= t >= 1.0 ? 1.0 : (t <= 0.0 ? 0.0 : pow(t, LIGHT(i, 2).w));
      }
    }
    float nl = max(dot(n, toLight), 0.0);
    float nh = max(dot(n, normalize(toLight + normalize(-v_viewPos))), 0.0);
#if S
    float shade = Shade(i, lit);
#else
    float shade = 1.0;
#endif
    dl += LIGHT(i, 3).rgb * (nl * weight * shade);
    sl += LIGHT(i, 4).rgb * ((nh > 0.0 ? pow(nh, power) : 0.0) * weight * shade);
    lam += nl * weight * shade;
    amb += LIGHT(i, 5).rgb * weight;
    lsum += LIGHT(i, 3).rgb;
  }
#else
  vec3 amb = v_ambient, lsum = v_lightSum;
#if T
  vec3 nt = normalize(texture(PS_t1, v_uv).rgb * 2.0 - 1.0);
#endif
  for (int i = 0; i < 3; ++i) {
#if T
    float w = v_weight[i];
    if (w <= 0.0) continue;
    float nl = max(dot(nt, normalize(v_toLightT[i])), 0.0);
    float nh = max(dot(nt, normalize(v_halfT[i])), 0.0);
    vec3 ld = LIGHT(i, 3).rgb * (nl * w);
    vec3 ls = LIGHT(i, 4).rgb * ((nh > 0.0 ? pow(nh, power) : 0.0) * w);
    float ll = nl * w;
#else
    vec3 ld = v_lightD[i], ls = v_lightS[i];
    float ll = v_lambert[i];
#endif
#if S
    float shade = Shade(i, lit);
#else
    float shade = 1.0;
#endif
    dl += ld * shade;
    sl += ls * shade;
    lam += ll * shade;
  }
#endif
  vec3 specular = sl * v_specularSource;
#if TOON == 0
  specular = clamp(specular, 0.0, 1.0) * texture(PS_t2, v_uv).rgb;
  c = min(tex.rgb * clamp(amb + dl * dsrc.rgb, 0.0, 1.0) + specular, vec3(1.0));
#elif TOON == 1
  vec3 litD = clamp(dl * dsrc.rgb, 0.0, 1.0);
  float u = clamp(Brightest(litD + amb), 0.0, 1.0);
  vec3 scale = texelFetch(PS_t6, ivec3(clamp(floor(litD * 127.5 + 0.5), 0.0, 127.0)), 0).bgr;
  c = tex.rgb * dsrc.rgb * scale;
  vec4 g = texture(PS_t3, vec2(u, u));
#if D
  c *= g.rgb;
#else
  c = mix(c, g.rgb, g.a);
#endif
  float us = clamp(Brightest(specular), 0.0, 1.0);
  vec4 sg = texture(PS_t4, vec2(us, us));
#if P
  c += sg.rgb;
#else
  c = mix(c, sg.rgb, sg.a);
#endif
  c = min(c, vec3(1.0));
#else
  float u = clamp(lam, 0.0, 1.0);
  vec3 materialDiffuse = common3D.c[42].rgb;
  c = tex.rgb * clamp(dsrc.rgb * lsum * materialDiffuse + amb, 0.0, 1.0) * texture(PS_t3, vec2(u, u)).rgb;
#if M
  vec4 sphere = texture(PS_t5, vec2(0.5 + 0.5 * n.x, 0.5 - 0.5 * n.y));
#if M == 1
  c *= sphere.rgb;
#else
  c += sphere.rgb;
#endif
#endif
  c = min(c + clamp(specular * common3D.c[43].rgb, 0.0, 1.0), vec3(1.0));
#endif
#else
  c = tex.rgb * dsrc.rgb;
#if TOON
  vec4 g = texture(PS_t3, vec2(1.0, 1.0));
#if TOON == 1 && !D
  c = mix(c, g.rgb, g.a);
#else
  c *= g.rgb;
#endif
#endif
#endif
  c = mix(common3D.c[49].rgb, c, v_fog);
  c *= ps.factor.rgb;
  alpha *= ps.factor.a;
  c = min(c + ps.addColour.rgb, vec3(1.0));
  if (ps.misc.x != 0.0) c *= alpha;
  if (!AlphaPasses(alpha)) discard;
  SV_Target0 = vec4(c, alpha);
#if PASS == 1
  SV_Target1 = vec4(n * 0.5 + 0.5, 1.0);
  SV_Target2 = vec4(v_viewPos.z, 0.0, 0.0, 1.0);
#endif
#endif
}
