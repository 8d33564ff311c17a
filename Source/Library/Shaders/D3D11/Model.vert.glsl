#version 330 core
// The vertex shaders of model drawing. PASS: 0 lighting per vertex (lights
// 0-2 of types L_0..L_2: 0 none, 1 point, 2 spot, 3 directional), 1 lighting
// per pixel (view-space position, normal, tangent and binormal handed on),
// 2 lighting off, 3 drawing depth into a shadow map, 4 toon outline, 5 toon
// outline while drawing into a shadow map. K is the skinning kind (0 rigid,
// 1 four bones, 2 eight bones), T 1 reads the tangent and binormal, F the
// fog mode (0 off, 1 exp, 2 exp squared, 3 linear) on the view-space depth,
// S 1 hands the positions seen by the three shadow maps on.
//
// Skinned vertices blend the bones of buffer 3 (three registers a bone, the
// blend index naming its first register): p' = sum of w_i x bone_i (p, 1),
// tangent and binormal by the blend's 3x3 part, the normal (and the
// outline's push) by its inverse transpose, so that a stretch leans it the
// right way; rigid ones take the world rows of buffer 1. Then view and
// projection.
//
// Lighting is the classic fixed-function model (see Shader3D.vert.glsl);
// this shader hands the pixel shader its parts light by light so that toon
// materials and shadows can use them: per light i the diffuse light
// Ld x max(N.L, 0) x w, the specular light Ls x max(N.H, 0)^power x w and the
// Lambert term max(N.L, 0) x w, w being attenuation times spot factor; the
// ambient sum (global ambient x material ambient + emissive + the lights'
// ambient products x w) and the sum of the lights' diffuse colours. With
// T 1 it also hands on the directions to the lights and the half vectors in
// tangent space with their weights, for the normal map.
layout(std140) uniform VS_b0 {
  vec4 c[54];  // six lights of seven registers, material, fog blocks
} common3D;
layout(std140) uniform VS_b1 {
  vec4 screen[4];
  vec4 projection[4];
  vec4 view[3];
  vec4 world[3];
  vec4 outline;   // the outline width in all four
  vec4 switches;  // x vertex diffuse, y vertex specular, z specular on
} vsTransform;
layout(std140) uniform VS_b2 {
  vec4 shadow[12];  // columns of the three shadow maps' view-projections
  vec4 coord[2];    // the texture-coordinate transform's first two columns
} vsTexture;
#if K
layout(std140) uniform VS_b3 {
  vec4 rows[162];  // 54 bones of three rows
} bones;
#endif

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
in uvec4 BLENDINDICES0;
in vec4 BLENDWEIGHT0;
#endif
#if K == 2
in uvec4 BLENDINDICES1;
in vec4 BLENDWEIGHT1;
#endif

out vec2 v_uv;
out vec2 v_uv1;
out vec4 v_diffuse;        // the diffuse source (vertex or material)
out vec3 v_specularSource; // the specular source, 0 with specular off
out vec3 v_ambient;
out vec3 v_lightSum;       // sum of the lit lights' diffuse colours
out vec3 v_lightD[3];
out vec3 v_lightS[3];
out vec3 v_lambert;        // per light
out vec3 v_toLightT[3];    // T 1: tangent space
out vec3 v_halfT[3];
out vec3 v_weight;         // attenuation x spot factor per light
out float v_fog;           // 1 no fog, 0 all fog
out vec3 v_viewPos;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_binormal;
out vec4 v_shadowPos[3];

#define LIGHT(i, r) common3D.c[(i) * 7 + (r)]

vec3 Rows3(vec4 r0, vec4 r1, vec4 r2, vec4 p) { return vec3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// n through the inverse transpose of the rows' 3x3 part, up to a positive
// factor: the rows' cofactors, turned round where the part mirrors.
vec3 NormalRows(vec4 r0, vec4 r1, vec4 r2, vec3 n) {
  vec3 bc = cross(r1.xyz, r2.xyz);
  vec3 m = vec3(dot(bc, n), dot(cross(r2.xyz, r0.xyz), n), dot(cross(r0.xyz, r1.xyz), n));
  return dot(r0.xyz, bc) < 0.0 ? -m : m;
}

void main() {
  vec4 p = vec4(POSITION0, 1.0);
  vec3 n = NORMAL0;
#if T
  vec3 tangent = TANGENT0, binormal = BINORMAL0;
#else
  vec3 tangent = vec3(1.0, 0.0, 0.0), binormal = vec3(0.0, 1.0, 0.0);
#endif
#if K
  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);
  for (int i = 0; i < 4; ++i) {
    int b = int(BLENDINDICES0[i]);
    float w = BLENDWEIGHT0[i];
    if (w == 0.0 || b < 0 || b > 159) continue;
    r0 += w * bones.rows[b];
    r1 += w * bones.rows[b + 1];
    r2 += w * bones.rows[b + 2];
  }
#if K == 2
  for (int i = 0; i < 4; ++i) {
    int b = int(BLENDINDICES1[i]);
    float w = BLENDWEIGHT1[i];
    if (w == 0.0 || b < 0 || b > 159) continue;
    r0 += w * bones.rows[b];
    r1 += w * bones.rows[b + 1];
    r2 += w * bones.rows[b + 2];
  }
#endif
#else
  vec4 r0 = vsTransform.world[0], r1 = vsTransform.world[1], r2 = vsTransform.world[2];
#endif
  vec4 w = vec4(Rows3(r0, r1, r2, p), 1.0);
  vec3 nw = NormalRows(r0, r1, r2, n);
  vec3 tw = Rows3(r0, r1, r2, vec4(tangent, 0.0));
  vec3 bw = Rows3(r0, r1, r2, vec4(binormal, 0.0));
#if PASS == 4 || PASS == 5
  float len = length(nw);
  w.xyz += (len > 0.0 ? nw / len : vec3(0.0)) * vsTransform.outline.x;
#endif
  vec4 v = vec4(Rows3(vsTransform.view[0], vsTransform.view[1], vsTransform.view[2], w), 1.0);
  gl_Position = vec4(dot(v, vsTransform.projection[0]), dot(v, vsTransform.projection[1]),
                     dot(v, vsTransform.projection[2]), dot(v, vsTransform.projection[3]));
  vec3 nv = Rows3(vsTransform.view[0], vsTransform.view[1], vsTransform.view[2], vec4(nw, 0.0));
  nv = length(nv) > 0.0 ? normalize(nv) : nv;
  vec3 tv = Rows3(vsTransform.view[0], vsTransform.view[1], vsTransform.view[2], vec4(tw, 0.0));
  vec3 bv = Rows3(vsTransform.view[0], vsTransform.view[1], vsTransform.view[2], vec4(bw, 0.0));
  tv = length(tv) > 0.0 ? normalize(tv) : tv;
  bv = length(bv) > 0.0 ? normalize(bv) : bv;
  vec4 uv = vec4(TEXCOORD0.xy, 0.0, 1.0);
  v_uv = vec2(dot(uv, vsTexture.coord[0]), dot(uv, vsTexture.coord[1]));
  v_uv1 = TEXCOORD1.xy;
  v_viewPos = v.xyz;
  v_normal = nv;
  v_tangent = tv;
  v_binormal = bv;
  vec4 vd = vsTransform.switches.x != 0.0 ? COLOR0 : common3D.c[42];
  vec3 vs = vsTransform.switches.y != 0.0 ? COLOR1.rgb : common3D.c[43].rgb;
#if PASS == 4 || PASS == 5
  vd = common3D.c[42];  // the outline colour
#endif
  v_diffuse = vd;
  v_specularSource = vsTransform.switches.z != 0.0 ? vs : vec3(0.0);
  v_ambient = common3D.c[44].rgb;
  v_lightSum = vec3(0.0);
  v_lambert = vec3(0.0);
  v_weight = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    v_lightD[i] = vec3(0.0);
    v_lightS[i] = vec3(0.0);
    v_toLightT[i] = vec3(0.0, 0.0, 1.0);
    v_halfT[i] = vec3(0.0, 0.0, 1.0);
    v_shadowPos[i] = vec4(0.0);
  }
#if S
  for (int i = 0; i < 3; ++i)
    v_shadowPos[i] = vec4(dot(w, vsTexture.shadow[i * 4]), dot(w, vsTexture.shadow[i * 4 + 1]),
                          dot(w, vsTexture.shadow[i * 4 + 2]), dot(w, vsTexture.shadow[i * 4 + 3]));
#endif
#if PASS == 0
  const int types[3] = int[3](L_0, L_1, L_2);
  vec3 ambient = common3D.c[44].rgb;
  float power = common3D.c[45].x;
  for (int i = 0; i < 3; ++i) {
    int type = types[i];
    if (type == 0) continue;
    vec3 toLight;
    float weight = 1.0;
    if (type == 3) {
      toLight = -normalize(LIGHT(i, 2).xyz);
    } else {
      vec3 delta = LIGHT(i, 1).xyz - v.xyz;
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
    vec3 h = normalize(toLight + normalize(-v.xyz));
    float nl = max(dot(nv, toLight), 0.0);
    float nh = max(dot(nv, h), 0.0);
    v_lambert[i] = nl * weight;
    v_lightD[i] = LIGHT(i, 3).rgb * (nl * weight);
    v_lightS[i] = LIGHT(i, 4).rgb * ((nh > 0.0 ? pow(nh, power) : 0.0) * weight);
    v_lightSum += LIGHT(i, 3).rgb;
    ambient += LIGHT(i, 5).rgb * weight;
    v_weight[i] = weight;
    v_toLightT[i] = vec3(dot(toLight, tv), dot(toLight, bv), dot(toLight, nv));
    v_halfT[i] = vec3(dot(h, tv), dot(h, bv), dot(h, nv));
  }
  v_ambient = ambient;
#endif
  float depth = v.z;
#if F == 1
  v_fog = exp(-depth * common3D.c[47].z);
#elif F == 2
  float e = depth * common3D.c[47].z;
  v_fog = exp(-e * e);
#elif F == 3
  v_fog = depth * common3D.c[47].y + common3D.c[47].x;
#else
  v_fog = 1.0;
#endif
  v_fog = clamp(v_fog, 0.0, 1.0);
}
