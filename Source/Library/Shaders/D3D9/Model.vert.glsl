#version 330 core
// The vertex programs of model drawing on Direct3D 9. PASS: 0 lighting per
// vertex (lights 0-2 of types L_0..L_2: 0 none, 1 point, 2 spot,
// 3 directional), 1 drawing depth into a shadow map, 2 toon outline (pushed
// out along the normal by VS c42, coloured by the material diffuse), 3
// without a light (lighting on, c43 z 1: ambient and emissive alone;
// lighting off: the diffuse source). K: skinning kind (0 one world matrix,
// 1 four weights, 2 eight weights); T 1 reads the tangent frame; F: fog mode
// (0 none, 1 exp, 2 exp squared, 3 linear) on the view-space depth; SP 1:
// specular on. S 1: the positions seen by the three shadow maps handed on
// (VS c44 + 4j, the transposed view-projections).
// Skinned vertices blend the rows from VS c94 named by their blend indices
// (three registers a matrix, the index its first); a rigid vertex takes the
// rows at c94. Normals (and the outline's push) go through the inverse
// transpose of the rows' 3x3 part. Lighting is the fixed-function model: per
// light the weight (attenuation within the range, spot factor), diffuse
// Ld x max(N.L, 0) x w, specular Ls x max(N.H, 0)^power x w and ambient
// product x w; the colour is clamp(ambient + emissive + diffuse x source) as
// the fixed-function path gives per vertex, and the parts go on for toon
// materials, normal maps and shadows. Toon kind 2 gets the colours and
// coordinates of the fixed-function path's CPU toon lighting (attenuation
// 1 / (a0 + a1 d + a2 d^2) without a range, the spot cone a linear ramp
// between the half-angle cosines):
// diffuse byte = source byte x sum of light diffuse x material diffuse +
// (sum of light ambient products + global ambient) x 255, clamped below 255
// and cut to a whole byte; specular byte = source byte x the sum of
// max(N.H, 0)^power x weight x light specular x material specular, cut to a
// byte; the gradation coordinate the sum of max(N.L, 0) x weight; the sphere
// coordinate (0.5 + 0.5 n.x, 0.5 - 0.5 n.y) of the view normal.
// Registers: c1 ambient and emissive, c2-c5 projection, c6-c9 view, c10 fog,
// c11-c13 material diffuse, specular, power, c14 + 7i lights 0-2, c42 outline
// width, c43 colour sources (x diffuse, y specular from the vertex) and
// z 1 with lighting on, c88-c89 texture transform, c94 on the rows.
#ifndef SP
#define SP 0
#endif
#ifndef S
#define S 0
#endif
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

out vec4 v_colour;    // lit diffuse (alpha: the diffuse source's), or the unlit colour
out vec3 v_specular;  // lit specular x source
out vec4 v_diffuse;   // the diffuse source
out vec3 v_specularSource;
out vec3 v_specularColour;  // the specular source whether specular is on or not (toon materials)
out vec3 v_ambient;
out vec4 v_toonDiffuse;   // toon kind 1: the diffuse source brightened by the lit colour
out vec3 v_toonSpecular;  // toon kind 1: the specular source brightened by the specular sum
out vec2 v_toonCoord;     // toon kind 1: the diffuse and specular gradation coordinates
out vec3 v_lightSum;
out vec4 v_toon2Diffuse;   // toon kind 2: the vertex colours of the CPU toon lighting
out vec3 v_toon2Specular;
out vec3 v_toon2Lambert;   // toon kind 2: max(N.L, 0) x weight of lights 0-2
out vec3 v_toon2Light[3];  // toon kind 2: specular source x each light's specular part
out vec2 v_sphereCoord;
out vec4 v_shadowPos[3];
out vec3 v_lightD[3];
out vec3 v_lightS[3];
out vec3 v_lambert;
out vec3 v_toLightT[3];
out vec3 v_halfT[3];
out vec3 v_weight;
out vec3 v_normal;
out vec2 v_uv;
out vec2 v_uv1;
out float v_fog;
out float v_depth;

#define C(r) VS_c0[r]
#define LIGHT(i, r) VS_c0[14 + (i) * 7 + (r)]

float Brightest(vec3 v) { return max(v.r, max(v.g, v.b)); }

// Each channel divided by the largest; (1, 1, 1) for black or grey.
vec3 ToMaxBrightness(vec3 v) {
  float high = Brightest(v), low = min(v.r, min(v.g, v.b));
  if (v.r + v.g + v.b < 0.00001 || high - low < 0.00001) return vec3(1.0);
  return v / high;
}

// Attenuation and spot cone as the CPU toon lighting takes them.
float ToonWeight(int i, int type, vec3 delta, vec3 toLight) {
  if (type == 3) return 1.0;
  float d = length(delta);
  float a = LIGHT(i, 5).z + LIGHT(i, 5).w * d + LIGHT(i, 6).x * d * d;
  float w = a > 0.0 ? 1.0 / a : 1.0;
  if (type == 2) {
    float c = dot(normalize(LIGHT(i, 1).xyz), -toLight);
    w *= c <= LIGHT(i, 6).y ? 0.0 : clamp((c - LIGHT(i, 6).y) * LIGHT(i, 6).z, 0.0, 1.0);
  }
  return w;
}

vec3 Rows3(vec4 r0, vec4 r1, vec4 r2, vec4 p) { return vec3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// n through the inverse transpose of the rows' 3x3 part, up to a positive
// factor: the rows' cofactors, turned round where the part mirrors.
vec3 NormalRows(vec4 r0, vec4 r1, vec4 r2, vec3 n) {
  vec3 bc = cross(r1.xyz, r2.xyz);
  vec3 m = vec3(dot(bc, n), dot(cross(r2.xyz, r0.xyz), n), dot(cross(r0.xyz, r1.xyz), n));
  return dot(r0.xyz, bc) < 0.0 ? -m : m;
}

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

void main() {
  vec4 p = vec4(POSITION0, 1.0);
#if T
  vec3 tangent = TANGENT0, binormal = BINORMAL0;
#else
  vec3 tangent = vec3(1.0, 0.0, 0.0), binormal = vec3(0.0, 1.0, 0.0);
#endif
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
  vec3 nw = NormalRows(r0, r1, r2, NORMAL0);
#if PASS == 2
  float len = length(nw);
  w.xyz += (len > 0.0 ? nw / len : vec3(0.0)) * C(42).x;
#endif
  vec4 v = vec4(dot(w, C(6)), dot(w, C(7)), dot(w, C(8)), 1.0);
  gl_Position = vec4(dot(v, C(2)), dot(v, C(3)), dot(v, C(4)), dot(v, C(5)));
  vec3 nv = vec3(dot(nw, C(6).xyz), dot(nw, C(7).xyz), dot(nw, C(8).xyz));
  nv = length(nv) > 0.0 ? normalize(nv) : nv;
  vec3 tw = Rows3(r0, r1, r2, vec4(tangent, 0.0)), bw = Rows3(r0, r1, r2, vec4(binormal, 0.0));
  vec3 tv = vec3(dot(tw, C(6).xyz), dot(tw, C(7).xyz), dot(tw, C(8).xyz));
  vec3 bv = vec3(dot(bw, C(6).xyz), dot(bw, C(7).xyz), dot(bw, C(8).xyz));
  tv = length(tv) > 0.0 ? normalize(tv) : tv;
  bv = length(bv) > 0.0 ? normalize(bv) : bv;
  vec4 uv = vec4(TEXCOORD0.xy, 0.0, 1.0);
  v_uv = vec2(dot(uv, VS_c88[0]), dot(uv, VS_c88[1]));
  v_uv1 = TEXCOORD1.xy;
  v_normal = nv;
  v_depth = v.z;
  vec4 vd = C(43).x != 0.0 ? COLOR0 : C(11);
  vec3 vs = C(43).y != 0.0 ? COLOR1.rgb : C(12).rgb;
  v_diffuse = vd;
  v_specularSource = SP != 0 ? vs : vec3(0.0);
  v_specularColour = vs;
  v_ambient = C(1).rgb;
  v_lightSum = vec3(0.0);
  v_lambert = vec3(0.0);
  v_weight = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    v_lightD[i] = vec3(0.0);
    v_lightS[i] = vec3(0.0);
    v_toLightT[i] = vec3(0.0, 0.0, 1.0);
    v_halfT[i] = vec3(0.0, 0.0, 1.0);
  }
  v_specular = vec3(0.0);
  v_toonDiffuse = vd;
  v_toonSpecular = vs;
  v_toonCoord = vec2(0.0);
  v_toon2Diffuse = vd;
  v_toon2Specular = vec3(0.0);
  v_toon2Lambert = vec3(0.0);
  v_sphereCoord = vec2(0.5 + 0.5 * nv.x, 0.5 - 0.5 * nv.y);
  for (int i = 0; i < 3; ++i) {
    v_toon2Light[i] = vec3(0.0);
    v_shadowPos[i] = vec4(0.0);
  }
#if S
  for (int i = 0; i < 3; ++i)
    v_shadowPos[i] = vec4(dot(w, C(44 + 4 * i)), dot(w, C(45 + 4 * i)), dot(w, C(46 + 4 * i)), dot(w, C(47 + 4 * i)));
#endif
#if PASS == 0
  const int types[3] = int[3](L_0, L_1, L_2);
  vec3 ambient = C(1).rgb, diffuse = vec3(0.0), specular = vec3(0.0);
  vec3 toonDiffuse = vec3(0.0), toonAmbient = vec3(0.0), toonSpecular[3];
  for (int i = 0; i < 3; ++i) {
    toonSpecular[i] = vec3(0.0);
    int type = types[i];
    if (type == 0) continue;
    vec3 toLight, delta = vec3(0.0);
    float weight = 1.0;
    if (type == 3) {
      toLight = -normalize(LIGHT(i, 1).xyz);
    } else {
      delta = LIGHT(i, 0).xyz - v.xyz;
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
    vec3 h = normalize(toLight + normalize(-v.xyz));
    float nl = max(dot(nv, toLight), 0.0);
    float nh = max(dot(nv, h), 0.0);
    v_lambert[i] = nl * weight;
    v_lightD[i] = LIGHT(i, 2).rgb * (nl * weight);
    v_lightS[i] = LIGHT(i, 3).rgb * ((nh > 0.0 ? pow(nh, C(13).x) : 0.0) * weight);
    v_lightSum += LIGHT(i, 2).rgb;
    v_weight[i] = weight;
    v_toLightT[i] = vec3(dot(toLight, tv), dot(toLight, bv), dot(toLight, nv));
    v_halfT[i] = vec3(dot(h, tv), dot(h, bv), dot(h, nv));
    diffuse += v_lightD[i] * vd.rgb;
    specular += v_lightS[i] * v_specularSource;
    ambient += LIGHT(i, 4).rgb * weight;
    float toonWeight = ToonWeight(i, type, delta, toLight);
    float power = C(13).x;
    float toonSpec = (nh > 0.0 ? pow(nh, power) : (power == 0.0 ? 1.0 : 0.0)) * toonWeight;
    v_toon2Lambert[i] = nl * toonWeight;
    toonDiffuse += LIGHT(i, 2).rgb * C(11).rgb;
    toonAmbient += LIGHT(i, 4).rgb;
    toonSpecular[i] = LIGHT(i, 3).rgb * C(12).rgb * toonSpec;
  }
  // Toon kind 2 in whole bytes, as the fixed-function path writes them.
  vec4 sourceD = C(43).x != 0.0 ? floor(COLOR0 * 255.0 + 0.5) : floor(C(11) * 255.0);
  vec3 sourceS = C(43).y != 0.0 ? floor(COLOR1.rgb * 255.0 + 0.5) : floor(C(12).rgb * 255.0);
  vec3 bytes = clamp(sourceD.rgb * toonDiffuse + (toonAmbient + C(1).rgb) * 255.0, 0.0, 254.9999);
  v_toon2Diffuse = vec4(floor(bytes) / 255.0, sourceD.a / 255.0);
  vec3 toonSpecularSum = toonSpecular[0] + toonSpecular[1] + toonSpecular[2];
  v_toon2Specular = floor(min(sourceS * clamp(toonSpecularSum, 0.0, 254.9999), vec3(255.0))) / 255.0;
  for (int i = 0; i < 3; ++i) v_toon2Light[i] = sourceS / 255.0 * toonSpecular[i];
  v_ambient = ambient;
  // Toon kind 1 per vertex, as the fixed-function path computes its colours
  // and gradation coordinates: the lit diffuse with the material's diffuse,
  // the specular sum with the material's specular.
  vec3 lit = (v_lightD[0] + v_lightD[1] + v_lightD[2]) * C(11).rgb;
  vec3 specSum = (v_lightS[0] + v_lightS[1] + v_lightS[2]) * C(12).rgb;
  v_toonDiffuse = vec4(min(vd.rgb * ToMaxBrightness(lit), vec3(1.0)), vd.a);
  v_toonSpecular = min(vs * ToMaxBrightness(specSum), vec3(1.0));
  v_toonCoord = vec2(Brightest(lit + ambient), Brightest(specSum));
  v_colour = vec4(clamp(ambient + diffuse, 0.0, 1.0), vd.a);
  v_specular = clamp(specular, 0.0, 1.0);
#elif PASS == 2
  v_colour = C(11);
  v_diffuse = C(11);
#elif PASS == 3
  // No light: lit, ambient and emissive alone; unlit, the diffuse source
  // (the current material with its colour scale, or the vertex's colour).
  v_colour = C(43).z != 0.0 ? vec4(clamp(C(1).rgb, 0.0, 1.0), vd.a) : vd;
  v_ambient = v_colour.rgb;
#else
  v_colour = COLOR0;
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
