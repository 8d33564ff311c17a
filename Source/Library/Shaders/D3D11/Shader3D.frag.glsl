#version 330 core
// The pixel shaders of lit-vertex 3D drawing, partners of Shader3D.vert.glsl
// (same PATH and S). PATH 0 unlit and 1 lit per vertex take the vertex
// shader's colours; PATH 2 lights per pixel with six lights of types
// L_0..L_5; PATH 3 writes the depth into a shadow map (red channel). R_0..R_2
// say which of the first three lights the per-vertex shader lit (0 none).
// K is the blend mode's stage set and A the alpha test as in the base pixel
// shaders.
//
// Shadows (S 1): each shadow map i holds the depth seen from its light; the
// pixel's depth d from that light is compared with the stored depth s with
// the map's depth adjustment b and gradation g (buffer 5):
//   lit_i = clamp(1 - (d - s - b) / g, 0, 1)   (a hard step when g <= 0),
// so a pixel up to b behind the stored surface counts as lit, and the shadow
// fades in over the next g of depth. Each light's diffuse and specular parts
// are multiplied by the product over the maps of 1 - factor x (1 - lit_i),
// with the map's factor for that light (0 when the light ignores the map;
// lights after the third always use it). Ambient and emissive parts are
// never darkened.
layout(std140) uniform PS_b0 {
  vec4 c[54];
} common3D;
layout(std140) uniform PS_b1 {
  vec4 factor;
  vec4 misc;       // x: multiply the colour by alpha; y: alpha-test reference / 255
  ivec4 test;      // x: alpha-test function
  vec4 ignore;     // xyz: ignore-image-colour; w: lit opaque
  vec4 addColour;
} ps;
layout(std140) uniform PS_b2 {
  vec4 p[6];  // per map: depth adjustment, gradation, three light factors
} shadowParams;

uniform sampler2D PS_t0;
#if S
uniform sampler2D PS_t8;
uniform sampler2D PS_t9;
uniform sampler2D PS_t10;
#endif

in vec4 v_colour;
in vec3 v_specular;
in vec2 v_uv;
in float v_fog;
in vec3 v_viewPos;
in vec3 v_normal;
in vec4 v_diffuseSource;
in vec3 v_specularSource;
in vec4 v_shadowPos[3];
in vec3 v_ambient;
in vec3 v_lightD[3];
in vec3 v_lightS[3];
out vec4 SV_Target0;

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

#if PATH == 2
#define LIGHT(i, r) common3D.c[(i) * 7 + (r)]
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
  diffuse = LIGHT(i, 3).rgb * (nl * weight);
  specular = LIGHT(i, 4).rgb * ((nh > 0.0 ? pow(nh, common3D.c[45].x) : 0.0) * weight);
  ambient = LIGHT(i, 5).rgb * weight;
}
#endif

void main() {
#if PATH == 3
  float depth = gl_FragCoord.z;
#if A
  if (!AlphaPasses(texture(PS_t0, v_uv).a * v_diffuseSource.a)) discard;
#endif
  SV_Target0 = vec4(depth, depth, depth, 1.0);
#else
#if S
  vec3 lit = vec3(MapLit(0, PS_t8), MapLit(1, PS_t9), MapLit(2, PS_t10));
#endif
  vec4 d = v_colour;
  vec3 spec = v_specular;
#if PATH == 2
  vec3 n = normalize(v_normal);
  vec3 ambient = common3D.c[44].rgb, diffuse = vec3(0.0);
  spec = vec3(0.0);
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
    diffuse += ld * shade;
    spec += ls * shade;
    ambient += la;
  }
  d = vec4(clamp(ambient + diffuse * v_diffuseSource.rgb, 0.0, 1.0), v_diffuseSource.a);
  spec = clamp(spec * v_specularSource, 0.0, 1.0);
#elif PATH == 1 && S
  const int kinds[3] = int[3](R_0, R_1, R_2);
  vec3 diffuse = vec3(0.0);
  spec = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == 0) continue;
    float shade = Shade(i, lit);
    diffuse += v_lightD[i] * shade;
    spec += v_lightS[i] * shade;
  }
  d = vec4(clamp(v_ambient + diffuse, 0.0, 1.0), v_colour.a);
  spec = clamp(spec, 0.0, 1.0);
#endif
  vec4 t = texture(PS_t0, v_uv);
  t = vec4(mix(t.rgb, vec3(1.0), ps.ignore.xyz), ps.ignore.w != 0.0 ? 1.0 : t.a);
#if K == 2 || K == 5
  vec3 source = vec3(1.0) - t.rgb;
#else
  vec3 source = t.rgb;
#endif
  vec3 c = min(source * d.rgb + spec, vec3(1.0));  // the specular sum saturates before fog
  float alpha = t.a * d.a;
  c = mix(common3D.c[49].rgb, c, v_fog);
#if K == 3 || K == 6
  c = min(c * 4.0, vec3(1.0));
#endif
#if K >= 4
  c *= d.a;
#endif
#if K == 1
  c = mix(vec3(1.0), c, alpha);
#endif
  c = min(c + ps.addColour.rgb, vec3(1.0));
  if (ps.misc.x != 0.0) c *= alpha;
  if (!AlphaPasses(alpha)) discard;
  SV_Target0 = vec4(c, alpha);
#endif
}
