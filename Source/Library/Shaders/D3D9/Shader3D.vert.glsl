#version 330 core
// The vertex shaders of lit 3D user primitives (the lit vertex: position,
// normal, diffuse, specular, two coordinate sets). PATH: 0 lighting off,
// 1 lighting per vertex (lights 0-2 of types L_0..L_2: 0 none, 1 point,
// 2 spot, 3 directional), 2 lighting per pixel (the view-space position and
// normal handed on), 3 drawing depth into a shadow map. F: the fog mode
// (0 none, 1 exp, 2 exp squared, 3 linear) on the view-space depth. S 1: the
// positions seen by the three shadow maps handed on. SP 1: specular on.
// Lighting is the classic fixed-function model, per light:
//   weight = 1 / (a0 + a1 d + a2 d^2) within the range (0 beyond), 1 for a
//   directional light; times, for a spot light, clamp((rho - cos(phi/2)) /
//   (cos(theta/2) - cos(phi/2)), 0, 1)^falloff;
//   diffuse += Vd x Ld x max(N.L, 0) x weight;
//   specular += Vs x Ls x max(N.H, 0)^power x weight (H: the half vector of
//   L and the direction to the eye);
//   ambient += light ambient x material ambient x weight;
// plus global ambient x material ambient + emissive once. Vd and Vs are the
// vertex colours or the material's (VS c43).
// Registers (the library's layer): c1 ambient and emissive, c2-c5 the
// projection, c6-c9 the view, c10 the fog vector (end/(end-start),
// -1/(end-start), density, e), c11-c13 material diffuse, specular and
// (power, ...), c14 + 7i lights 0-3 (view-space position, direction,
// diffuse, specular, ambient product, (range^2, falloff, a0, a1),
// (a2, cos(phi/2), 1/(cos(theta/2) - cos(phi/2)), 0)), c43 the vertex-colour
// switches, c44 + 4j the three shadow maps' view-projections, c94-c97 the
// world matrix; all transposed matrices, one column a register.
uniform vec4 VS_c0[58];  // ctab: g_common3D
uniform vec4 VS_c94[4];  // ctab: g_world

in vec3 POSITION0;
in vec3 NORMAL0;
in vec4 COLOR0;
in vec4 COLOR1;
in vec2 TEXCOORD0;

out vec4 v_colour;    // lit diffuse with ambient (alpha: the diffuse source's)
out vec3 v_specular;  // lit specular
out vec2 v_uv;
out float v_fog;      // 1 no fog, 0 all fog
out vec3 v_viewPos;
out vec3 v_normal;
out vec4 v_diffuseSource;
out vec3 v_specularSource;
out vec4 v_shadowPos[3];
out vec3 v_ambient;    // per-vertex lighting with shadows: the parts the
out vec3 v_lightD[3];  // pixel shader darkens light by light
out vec3 v_lightS[3];

#define C(r) VS_c0[r]
#define LIGHT(i, r) VS_c0[14 + (i) * 7 + (r)]

// A normal into view space: through the inverse transpose of the
// world-view matrix m (a GLSL matrix whose columns are those of the
// row-vector matrix), normalised, so that it stays perpendicular to the
// surface under a non-uniform scale or a skew. The inverse is the adjugate
// over the determinant; of the determinant only its sign outlives the
// normalisation.
vec3 NormalToView(vec3 n, mat3 m) {
  vec3 a = cross(m[1], m[2]), b = cross(m[2], m[0]), c = cross(m[0], m[1]);
  float det = dot(m[0], a);
  return normalize(vec3(dot(a, n), dot(b, n), dot(c, n)) * (det < 0.0 ? -1.0 : 1.0));
}

vec4 Transform(vec4 p, int first) {
  return vec4(dot(p, C(first)), dot(p, C(first + 1)), dot(p, C(first + 2)), dot(p, C(first + 3)));
}

void LightTerms(int i, int type, vec3 p, vec3 n, out vec3 diffuse, out vec3 specular, out vec3 ambient) {
  vec3 toLight;
  float weight = 1.0;
  if (type == 3) {
    toLight = -normalize(LIGHT(i, 1).xyz);
  } else {
    vec3 delta = LIGHT(i, 0).xyz - p;
    float d2 = dot(delta, delta);
    float d = sqrt(d2);
    toLight = delta / max(d, 1e-20);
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
  specular = LIGHT(i, 3).rgb * ((nh > 0.0 ? pow(nh, C(13).x) : 0.0) * weight);
  ambient = LIGHT(i, 4).rgb * weight;
}

void main() {
  vec4 p = vec4(POSITION0, 1.0);
  vec4 w = vec4(dot(p, VS_c94[0]), dot(p, VS_c94[1]), dot(p, VS_c94[2]), 1.0);
  vec4 v = vec4(dot(w, C(6)), dot(w, C(7)), dot(w, C(8)), 1.0);
  gl_Position = Transform(v, 2);
  vec3 n = NormalToView(NORMAL0, mat3(VS_c94[0].xyz, VS_c94[1].xyz, VS_c94[2].xyz) * mat3(C(6).xyz, C(7).xyz, C(8).xyz));
  v_uv = TEXCOORD0;
  v_viewPos = v.xyz;
  v_normal = n;
  vec4 vd = C(43).x != 0.0 ? COLOR0 : C(11);
  vec3 vs = C(43).y != 0.0 ? COLOR1.rgb : C(12).rgb;
  v_diffuseSource = vd;
#if SP
  v_specularSource = vs;
#else
  v_specularSource = vec3(0.0);
#endif
  v_colour = vd;
  v_specular = vec3(0.0);
  v_ambient = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    v_lightD[i] = vec3(0.0);
    v_lightS[i] = vec3(0.0);
    v_shadowPos[i] = vec4(0.0);
  }
#if S
  for (int i = 0; i < 3; ++i) v_shadowPos[i] = Transform(w, 44 + i * 4);
#endif
#if PATH == 1
  vec3 ambient = C(1).rgb;
  vec3 diffuse = vec3(0.0), specular = vec3(0.0);
  const int types[3] = int[3](L_0, L_1, L_2);
  for (int i = 0; i < 3; ++i) {
    if (types[i] == 0) continue;
    vec3 d, s, a;
    LightTerms(i, types[i], v.xyz, n, d, s, a);
    v_lightD[i] = d * vd.rgb;
    v_lightS[i] = s * v_specularSource;
    diffuse += v_lightD[i];
    specular += v_lightS[i];
    ambient += a;
  }
  v_ambient = ambient;
  v_colour = vec4(clamp(ambient + diffuse, 0.0, 1.0), vd.a);
  v_specular = clamp(specular, 0.0, 1.0);
#elif PATH == 0
  v_colour = COLOR0;
#endif
  float depth = v.z;
#if F == 1
  v_fog = exp(-depth * C(10).z);
#elif F == 2
  float e = depth * C(10).z;
  v_fog = exp(-e * e);
#elif F == 3
  v_fog = C(10).x + depth * C(10).y;
#else
  v_fog = 1.0;
#endif
  v_fog = clamp(v_fog, 0.0, 1.0);
}
