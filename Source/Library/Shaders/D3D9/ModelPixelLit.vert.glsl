#version 330 core
// The vertex programs of model drawing lit per pixel on Direct3D 9 (the
// shared-lighting programs, partners of ModelPixelLit.frag.glsl). They only
// place the vertex and hand on what the pixel program lights with: the
// view-space position and tangent frame, the colour sources, the texture
// coordinates, the fog factor and, with shadow maps, the position seen from
// each map. Toon kind 2 lights its colour sources as whole bytes, as the
// fixed-function path holds them: the vertex's colours rounded, the
// material's cut.
// F: fog mode (0 none, 1 exp, 2 exp squared, 3 linear) on the view-space
// depth; T 1 reads the vertex's tangent frame (a normal map is in use);
// K: skinning kind (0 one matrix at c94, 1 four weights, 2 eight weights:
// the rows from VS c94 named by the blend indices, three registers a
// matrix, the index its first); S 1: shadow maps in use. The normal goes
// through the inverse transpose of the rows' 3x3 part.
// Registers: c2-c5 projection, c6-c9 view, c10 fog vector (end/(end-start),
// -1/(end-start), density, e), c11-c12 material diffuse and specular, c43
// colour sources (x diffuse, y specular from the vertex), c44 + 4j the
// shadow maps' view-projections, c88-c89 texture transform, c94 on the rows.
uniform vec4 VS_c0[56];    // ctab: g_common3D
uniform vec4 VS_c88[2];    // ctab: g_textureTransform
uniform vec4 VS_c94[162];  // ctab: g_rows

in vec3 POSITION0;
in vec3 NORMAL0;
in vec4 COLOR0;
in vec4 COLOR1;
in vec4 TEXCOORD0;
in vec4 TEXCOORD1;
#if T
in vec3 TANGENT0;
in vec3 BINORMAL0;
#endif
#if K
in vec4 BLENDINDICES0;
in vec4 BLENDWEIGHT0;
#endif
#if K == 2
in vec4 BLENDINDICES1;
in vec4 BLENDWEIGHT1;
#endif

out vec3 v_viewPos;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_binormal;
out vec4 v_diffuse;          // the diffuse source
out vec3 v_specularColour;   // the specular source
out vec2 v_uv;
out vec2 v_uv1;
out float v_fog;
out vec4 v_shadowPos[3];
out vec4 v_toonSourceD;  // toon kind 2: the colour sources in whole bytes (over 255)
out vec3 v_toonSourceS;

#define C(r) VS_c0[r]

vec3 Rows3(vec4 r0, vec4 r1, vec4 r2, vec4 p) { return vec3(dot(p, r0), dot(p, r1), dot(p, r2)); }

void Blend(vec4 index, vec4 weight, inout vec4 r0, inout vec4 r1, inout vec4 r2) {
  for (int i = 0; i < 4; ++i) {
    int b = int(index[i] + 0.5);
    float w = weight[i];
    if (w == 0.0 || b < 0 || b > 159) continue;
    r0 += w * VS_c94[b];
    r1 += w * VS_c94[b + 1];
    r2 += w * VS_c94[b + 2];
  }
}

// n through the inverse transpose of the rows' 3x3 part, up to a positive
// factor: the rows' cofactors, turned round where the part mirrors.
vec3 NormalRows(vec4 r0, vec4 r1, vec4 r2, vec3 n) {
  vec3 bc = cross(r1.xyz, r2.xyz);
  vec3 m = vec3(dot(bc, n), dot(cross(r2.xyz, r0.xyz), n), dot(cross(r0.xyz, r1.xyz), n));
  return dot(r0.xyz, bc) < 0.0 ? -m : m;
}

vec3 ToView(vec3 d) { return vec3(dot(d, C(6).xyz), dot(d, C(7).xyz), dot(d, C(8).xyz)); }

void main() {
  vec4 p = vec4(POSITION0, 1.0);
#if K
  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);
  Blend(BLENDINDICES0, BLENDWEIGHT0, r0, r1, r2);
#if K == 2
  Blend(BLENDINDICES1, BLENDWEIGHT1, r0, r1, r2);
#endif
#else
  vec4 r0 = VS_c94[0], r1 = VS_c94[1], r2 = VS_c94[2];
#endif
  vec4 w = vec4(Rows3(r0, r1, r2, p), 1.0);
  vec4 v = vec4(dot(w, C(6)), dot(w, C(7)), dot(w, C(8)), 1.0);
  gl_Position = vec4(dot(v, C(2)), dot(v, C(3)), dot(v, C(4)), dot(v, C(5)));
  v_viewPos = v.xyz;
  v_normal = ToView(NormalRows(r0, r1, r2, NORMAL0));
#if T
  v_tangent = ToView(Rows3(r0, r1, r2, vec4(TANGENT0, 0.0)));
  v_binormal = ToView(Rows3(r0, r1, r2, vec4(BINORMAL0, 0.0)));
#else
  v_tangent = vec3(0.0);
  v_binormal = vec3(0.0);
#endif
  vec4 uv = vec4(TEXCOORD0.xy, 0.0, 1.0);
  v_uv = vec2(dot(uv, VS_c88[0]), dot(uv, VS_c88[1]));
  v_uv1 = TEXCOORD1.xy;
  v_diffuse = C(43).x != 0.0 ? COLOR0 : C(11);
  v_specularColour = C(43).y != 0.0 ? COLOR1.rgb : C(12).rgb;
  v_toonSourceD = (C(43).x != 0.0 ? floor(COLOR0 * 255.0 + 0.5) : floor(C(11) * 255.0)) / 255.0;
  v_toonSourceS = (C(43).y != 0.0 ? floor(COLOR1.rgb * 255.0 + 0.5) : floor(C(12).rgb * 255.0)) / 255.0;
#if S
  for (int j = 0; j < 3; ++j) {
    int at = 44 + j * 4;
    v_shadowPos[j] = vec4(dot(w, C(at)), dot(w, C(at + 1)), dot(w, C(at + 2)), dot(w, C(at + 3)));
  }
#else
  for (int j = 0; j < 3; ++j) v_shadowPos[j] = vec4(0.0);
#endif
#if F == 1
  v_fog = exp(-v.z * C(10).z);
#elif F == 2
  float e = v.z * C(10).z;
  v_fog = exp(-e * e);
#elif F == 3
  v_fog = C(10).x + v.z * C(10).y;
#else
  v_fog = 1.0;
#endif
  v_fog = clamp(v_fog, 0.0, 1.0);
}
