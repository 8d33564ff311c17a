#version 330 core
// Screen-space ambient occlusion in three passes, by PASS.
// 0: occlusion of each pixel from the scene's depth buffer (texture 1): the
//    view-space position rebuilt through the inverse projection, a
//    hemisphere of 64 kernel samples around the surface normal, turned by
//    the 4 x 4 noise texture (texture 2, wrapped); the depth texture is
//    taken as the scene's whole viewport. Constants: (radius, bias,
//    strength, unused), (near, far, texture size), the projection and its
//    inverse column by column, the 64 kernel samples. The openness (1 open,
//    0 occluded) goes to every colour channel.
// 1: a 4 x 4 blur of the openness over the pixels whose depth lies within
//    the relative threshold of the first float of the centre's depth.
// 2: the scene colour (texture 1) mixed toward the occlusion colour (first
//    float4) by the occlusion times the weight (float 4).
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
#if PASS == 0
uniform sampler2D PS_t2;
#endif
layout(std140) uniform PS_b3 { vec4 PS_f[74]; };
in vec2 v_tex0;
in vec2 v_tex1;
out vec4 SV_Target0;

#if PASS == 0
// The view-space position at texture coordinate uv with depth d.
vec3 ViewAt(vec2 uv, float d, mat4 inverse) {
  vec4 v = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, d, 1.0) * inverse;
  return v.xyz / v.w;
}
#endif

void main() {
#if PASS == 0
  mat4 projection = mat4(PS_f[2], PS_f[3], PS_f[4], PS_f[5]);
  mat4 inverse = mat4(PS_f[6], PS_f[7], PS_f[8], PS_f[9]);
  float radius = PS_f[0].x > 0.0 ? PS_f[0].x : 1.0;
  float bias = max(PS_f[0].y, 0.0);
  float strength = PS_f[0].z > 0.0 ? PS_f[0].z : 1.0;
  float depth = texture(PS_t1, v_tex1).r;
  vec3 p = ViewAt(v_tex1, depth, inverse);
  vec3 n = normalize(cross(dFdx(p), dFdy(p)));
  if (dot(n, p) > 0.0) n = -n;
  if (depth >= 1.0) {
    SV_Target0 = vec4(1.0);
    return;
  }
  float turn = texture(PS_t2, v_tex0 * PS_f[1].zw / 4.0).r * 3.14159265;
  vec3 r = vec3(cos(turn), sin(turn), 0.0);
  vec3 t = r - n * dot(r, n);
  if (dot(t, t) < 1e-6) t = abs(n.x) < 0.9 ? vec3(1.0, 0.0, 0.0) - n * n.x : vec3(0.0, 1.0, 0.0) - n * n.y;
  t = normalize(t);
  mat3 basis = mat3(t, cross(n, t), n);
  float occluded = 0.0;
  for (int i = 0; i < 64; ++i) {
    vec3 s = p + basis * PS_f[10 + i].xyz * radius;
    vec4 clip = vec4(s, 1.0) * projection;
    if (clip.w <= 0.0) continue;
    vec2 uv = vec2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) continue;
    float sceneDepth = texture(PS_t1, uv).r;
    if (sceneDepth >= 1.0) continue;
    float sceneZ = ViewAt(uv, sceneDepth, inverse).z;
    float range = smoothstep(0.0, 1.0, radius / max(abs(p.z - sceneZ), 1e-6));
    occluded += (sceneZ <= s.z - bias ? 1.0 : 0.0) * range;
  }
  float open = pow(clamp(1.0 - occluded / 64.0, 0.0, 1.0), strength);
  SV_Target0 = vec4(open, open, open, 1.0);
#elif PASS == 1
  vec2 step0 = 1.0 / PS_f[1].xy;
  vec2 step1 = 1.0 / vec2(textureSize(PS_t1, 0));
  float centre = texture(PS_t1, v_tex1).r;
  float sum = 0.0, weight = 0.0;
  for (int y = -2; y < 2; ++y)
    for (int x = -2; x < 2; ++x) {
      vec2 o = vec2(float(x) + 0.5, float(y) + 0.5);
      float d = texture(PS_t1, v_tex1 + o * step1).r;
      float w = abs(d - centre) <= PS_f[0].x * max(centre, 1e-6) ? 1.0 : 0.0;
      sum += texture(PS_t0, v_tex0 + o * step0).r * w;
      weight += w;
    }
  float open = weight > 0.0 ? sum / weight : texture(PS_t0, v_tex0).r;
  SV_Target0 = vec4(open, open, open, 1.0);
#else
  vec4 scene = texture(PS_t1, v_tex1);
  float open = texture(PS_t0, v_tex0).r;
  float k = clamp((1.0 - open) * PS_f[1].x, 0.0, 1.0);
  SV_Target0 = vec4(mix(scene.rgb, PS_f[0].rgb, k), scene.a);
#endif
}
