#version 330 core
// The pixel shaders of lit 3D user primitives, partners of Shader3D.vert.glsl
// (same PATH, S and SP). PATH 0 unlit and 1 lit per vertex take the vertex
// shader's colours; PATH 2 lights per pixel with six lights of types
// L_0..L_5; PATH 3 writes the depth into a shadow map (red). R_0..R_2 say
// which of the first three lights the per-vertex shader lit (0 none). K is
// the blend mode's stage set as in the 2D pixel shaders.
//
// Shadows (S 1): shadow map j (samplers 8-10) holds the depth seen from its
// light; the pixel's depth d from that light is compared with the stored
// depth s with the map's depth adjustment b and gradation g:
//   lit_j = clamp(1 - (d - s - b) / g, 0, 1)   (a hard step when g <= 0),
// and each of lights 0-2 has its diffuse and specular parts multiplied by
// the product over the maps of 1 - flag x (1 - lit_j), with the map's flag
// for that light (lights after the third always use the maps). Ambient and
// emissive parts are never darkened.
// Registers (the library's layer): c1 ambient and emissive, c2-c4 material
// diffuse, specular and (power, ...), c5 the texture factor, c8 the fog
// colour, c18-c21 the shadow maps' parameters (per map five values from
// component 5j: depth adjustment, gradation, flags of lights 0-2), c22 the
// add colour (0, r, g, b), c23 (ignore image colour x3, opaque), c32 + 7i
// lights 0-5 as the vertex shader's rows.
uniform vec4 PS_c0[74];  // ctab: g_common3D

uniform sampler2D PS_t0;
uniform sampler2D PS_t8;
uniform sampler2D PS_t9;
uniform sampler2D PS_t10;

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

#define C(r) PS_c0[r]
#define LIGHT(i, r) PS_c0[32 + (i) * 7 + (r)]

float ShadowValue(int k) { return PS_c0[18 + k / 4][k % 4]; }

#if S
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

#if PATH == 2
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
  specular = LIGHT(i, 3).rgb * ((nh > 0.0 ? pow(nh, C(4).x) : 0.0) * weight);
  ambient = LIGHT(i, 4).rgb * weight;
}
#endif

void main() {
#if PATH == 3
  float depth = gl_FragCoord.z;
  SV_Target0 = vec4(depth, depth, depth, 1.0);
#else
#if S
  vec3 lit = vec3(MapLit(0, PS_t8), MapLit(1, PS_t9), MapLit(2, PS_t10));
#endif
  vec4 d = v_colour;
  vec3 spec = v_specular;
#if PATH == 2
  vec3 n = normalize(v_normal);
  vec3 ambient = C(1).rgb, diffuse = vec3(0.0);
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
#if !SP
  spec = vec3(0.0);
#endif
  vec4 t = texture(PS_t0, v_uv);
  t = vec4(mix(t.rgb, vec3(1.0), C(23).xyz), C(23).w != 0.0 ? 1.0 : t.a);
#if K == 2 || K == 5
  vec3 source = vec3(1.0) - t.rgb;
#else
  vec3 source = t.rgb;
#endif
  vec3 c = min(source * d.rgb + spec, vec3(1.0));
  float alpha = t.a * d.a;
  c = mix(C(8).rgb, c, v_fog);
#if K == 3 || K == 6
  c = min(c * 4.0, vec3(1.0));
#endif
#if K >= 4
  c *= d.a;
#endif
#if K == 1
  c = mix(vec3(C(5).zyx), c, alpha);
#endif
  c = min(c + C(22).yzw, vec3(1.0));
  SV_Target0 = vec4(c, alpha);
#endif
}
