#version 330 core
// The vertex shaders of lit-vertex 3D drawing (vertex format 5: position,
// normal, diffuse, specular, two coordinate pairs). PATH: 0 lighting off,
// 1 lighting per vertex (up to three lights, types L_0..L_2: 0 none, 1 point,
// 2 spot, 3 directional), 2 lighting per pixel (this shader hands the pixel
// shader view-space position and normal), 3 drawing depth into a shadow map.
// F is the fog mode (0 off, 1 exp, 2 exp squared, 3 linear) on the view-space
// depth; S 1 passes the positions seen by the three shadow maps on.
// The lighting is the classic fixed-function model: per light
//   attenuation = 1 / (a0 + a1 d + a2 d^2) for point and spot lights within
//   their range (0 beyond it), 1 for directional ones;
//   spot = clamp((rho - cos(phi/2)) / (cos(theta/2) - cos(phi/2)), 0, 1)^falloff
//   with rho the cosine between the light's direction and the light-to-vertex
//   direction;
//   diffuse += Vd x Ld x max(N.L, 0) x attenuation x spot;
//   specular += Vs x Ls x max(N.H, 0)^power x attenuation x spot, H the half
//   vector of L and the vertex-to-eye direction;
//   ambient += (material ambient x La) x attenuation x spot;
// with global ambient x material ambient + emissive added once. Vd and Vs are
// the vertex colours or the material's by the switches of buffer 1.
layout(std140) uniform VS_b0 {
  vec4 c[54];  // six lights of seven registers, material, fog blocks
} common3D;
layout(std140) uniform VS_b1 {
  vec4 screen[4];
  vec4 projection[4];
  vec4 view[3];
  vec4 world[3];
  vec4 outline;
  vec4 switches;  // x vertex diffuse, y vertex specular, z specular on
} vsTransform;
layout(std140) uniform VS_b2 {
  vec4 shadow[12];  // columns of the three shadow maps' view-projections
  vec4 coord[2];
} vsTexture;

in vec3 POSITION0;
in vec3 NORMAL0;
in vec4 COLOR0;
in vec4 COLOR1;
in vec2 TEXCOORD0;

out vec4 v_colour;    // lit diffuse with ambient (alpha: the diffuse source's)
out vec3 v_specular;  // lit specular
out vec2 v_uv;
out float v_fog;      // 1 no fog, 0 all fog
out vec3 v_viewPos;   // per-pixel lighting and the shadow-map depth
out vec3 v_normal;
out vec4 v_diffuseSource;
out vec3 v_specularSource;
out vec4 v_shadowPos[3];
out vec3 v_ambient;      // per-vertex lighting with shadows: the parts the
out vec3 v_lightD[3];    // pixel shader darkens light by light
out vec3 v_lightS[3];

#define LIGHT(i, r) common3D.c[(i) * 7 + (r)]

// One light's diffuse and specular factors (times attenuation and spot)
// and its ambient weight, for a view-space point p, normal n.
void LightTerms(int i, int type, vec3 p, vec3 n, out vec3 diffuse, out vec3 specular, out vec3 ambient) {
  vec3 toLight;
  float weight = 1.0;
  if (type == 3) {
    toLight = -normalize(LIGHT(i, 2).xyz);
  } else {
    vec3 delta = LIGHT(i, 1).xyz - p;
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
  vec3 h = normalize(toLight + normalize(-p));
  float nh = max(dot(n, h), 0.0);
  float power = common3D.c[45].x;
  diffuse = LIGHT(i, 3).rgb * (nl * weight);
  specular = LIGHT(i, 4).rgb * ((nh > 0.0 ? pow(nh, power) : 0.0) * weight);
  ambient = LIGHT(i, 5).rgb * weight;
}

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

vec4 Transform(vec4 p, vec4 c0, vec4 c1, vec4 c2, vec4 c3) { return vec4(dot(p, c0), dot(p, c1), dot(p, c2), dot(p, c3)); }

void main() {
  vec4 p = vec4(POSITION0, 1.0);
  vec4 w = vec4(dot(p, vsTransform.world[0]), dot(p, vsTransform.world[1]), dot(p, vsTransform.world[2]), 1.0);
  vec4 v = vec4(dot(w, vsTransform.view[0]), dot(w, vsTransform.view[1]), dot(w, vsTransform.view[2]), 1.0);
  gl_Position = Transform(v, vsTransform.projection[0], vsTransform.projection[1], vsTransform.projection[2],
                          vsTransform.projection[3]);
  mat3 worldView = mat3(vsTransform.world[0].xyz, vsTransform.world[1].xyz, vsTransform.world[2].xyz) *
                   mat3(vsTransform.view[0].xyz, vsTransform.view[1].xyz, vsTransform.view[2].xyz);
  vec3 n = NormalToView(NORMAL0, worldView);
  v_uv = vec2(dot(vec4(TEXCOORD0, 0.0, 1.0), vsTexture.coord[0]), dot(vec4(TEXCOORD0, 0.0, 1.0), vsTexture.coord[1]));
  v_viewPos = v.xyz;
  v_normal = n;
  vec4 vd = vsTransform.switches.x != 0.0 ? COLOR0 : common3D.c[42];
  vec3 vs = vsTransform.switches.y != 0.0 ? COLOR1.rgb : common3D.c[43].rgb;
  v_diffuseSource = vd;
  v_specularSource = vsTransform.switches.z != 0.0 ? vs : vec3(0.0);
  v_colour = vec4(vd.rgb, vd.a);
  v_specular = vec3(0.0);
  v_ambient = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    v_lightD[i] = vec3(0.0);
    v_lightS[i] = vec3(0.0);
    v_shadowPos[i] = vec4(0.0);
  }
#if S
  for (int i = 0; i < 3; ++i)
    v_shadowPos[i] = Transform(w, vsTexture.shadow[i * 4], vsTexture.shadow[i * 4 + 1], vsTexture.shadow[i * 4 + 2],
                               vsTexture.shadow[i * 4 + 3]);
#endif
#if PATH == 1
  vec3 ambient = common3D.c[44].rgb;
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
