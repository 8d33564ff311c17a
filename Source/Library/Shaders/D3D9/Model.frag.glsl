#version 330 core
// The pixel programs of model drawing on Direct3D 9, partners of
// Model.vert.glsl. PASS: 0 lit per vertex (R_0..R_2: which of lights 0-2 the
// vertex program lit, 0 none), 1 drawing depth into a shadow map (red),
// 2 unlit (texture x the vertex program's colour: lighting off, the toon
// outline and the special material kinds). TV: 0 ordinary material, 1-4 toon
// kind 1 with diffuse gradation multiplying ((TV - 1) / 2) and specular
// gradation adding ((TV - 1) % 2), 5-7 toon kind 2 with sphere mode TV - 5
// (1 multiplies, 2 adds). T 1 takes the normal from the normal map (stage 1).
// SM 1 scales specular by the specular map (stage 2). B: the second texture
// (stage 7) laid over the first: 1 by its alpha, 2 added, 3 multiplied,
// 4 multiplied twice. SP 1: specular on.
// Ordinary materials without a normal map take the vertex program's colours
// as the fixed-function stages do: texture x lit diffuse + specular. Toon
// materials compose what the fixed-function stage cascade of their kind
// gives (see the toon branches below). Then fog (PS c8), the texture
// factor's alpha (c5), the add colour and multiply-by-alpha (c22).
// Registers: c2-c4 material diffuse, specular, (power, ...), c5 texture
// factor, c8 fog colour, c9 + 3i diffuse, specular and ambient product of
// lights 0-3, c22.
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
#if TV == 0
#define TOON 0
#elif TV < 5
#define TOON 1
#define D ((TV - 1) / 2)
#define P ((TV - 1) % 2)
#else
#define TOON 2
#define M (TV - 5)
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
#if PASS == 0 && TOON == 2 && M
uniform sampler2D PS_t5;
#endif
#if B && PASS != 1
uniform sampler2D PS_t7;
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
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == 0) continue;
#if T
    float w = v_weight[i];
    float nl = max(dot(nt, normalize(v_toLightT[i])), 0.0);
    float nh = max(dot(nt, normalize(v_halfT[i])), 0.0);
    dl += C(9 + 3 * i).rgb * (nl * w);
    sl += C(10 + 3 * i).rgb * ((nh > 0.0 ? pow(nh, C(4).x) : 0.0) * w);
    lam += nl * w;
#else
    dl += v_lightD[i];
    sl += v_lightS[i];
    lam += v_lambert[i];
#endif
  }
  vec3 specular = clamp(sl * v_specularSource, 0.0, 1.0);
#if !T && TOON == 0
  specular = v_specular;
#endif
#if SM
  specular *= texture(PS_t2, v_uv).rgb;
#endif
  vec4 dsrc = v_diffuse;
#if TOON == 0
#if T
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
  vec4 g = texture(PS_t3, v_toonCoord.xx);
#if D
  vec3 temp = cur * g.rgb;
#else
  vec3 temp = mix(cur, g.rgb, g.a);
#endif
  vec3 s = texture(PS_t4, v_toonCoord.yy).rgb * v_toonSpecular;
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
  // Toon kind 2 as the fixed-function stages draw it: the diffuse source
  // times the lights' diffuse colours plus ambient, the sphere map, the
  // gradation at the Lambert sum laid over by its alpha, specular added.
  vec3 cur = tex.rgb * clamp(dsrc.rgb * v_lightSum * C(2).rgb + v_ambient, 0.0, 1.0);
#if M
  vec3 n = normalize(v_normal);
  vec4 sphere = texture(PS_t5, vec2(0.5 + 0.5 * n.x, 0.5 - 0.5 * n.y));
#if M == 1
  cur *= sphere.rgb;
#else
  cur = min(cur + sphere.rgb, vec3(1.0));
#endif
#endif
  vec4 g = texture(PS_t3, vec2(lam, lam));
  cur = mix(cur, g.rgb, g.a);
  c = min(cur + v_specularColour * clamp(sl * C(3).rgb, 0.0, 1.0), vec3(1.0));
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
