#version 330 core
// The standard vertex formats' vertex shaders (F = the format):
// 0 2D, 1 2D textured, 2 2D with a blend texture, 3 3D, 4 3D textured,
// 5 lit 3D, 6 the user-shader 3D vertex, 7 the user-shader 2D vertex.
// 2D positions are screen pixels taken through the screen matrix; 3D
// positions through world, view and the projection register block (which
// holds projection, viewport and screen matrices in one). The image
// coordinates go through the texture-coordinate matrix; the blend texture's
// coordinates are passed on as they are.
// Fog, for the vertices of 3D draws as the lit 3D shaders have it: the fog
// block's mode word (0 while a draw takes no fog; 1 exp, 2 exp squared,
// 3 linear) on the view depth, which 3D positions have after the view matrix
// and screen positions of 3D draws as 1 / rhw.
layout(std140) uniform VS_b0 {
  vec4 c[54];  // lights, material; c[46].x the fog mode word, c[47] the fog terms
} common3D;
layout(std140) uniform VS_b1 {
  vec4 screen[4];      // columns of the screen matrix
  vec4 projection[4];  // columns of projection x viewport x screen
  vec4 view[3];        // first three columns of the view matrix
  vec4 world[3];       // first three columns of the world matrix
  vec4 outline;
  vec4 switches;
} vsTransform;
layout(std140) uniform VS_b2 {
  vec4 shadow[12];
  vec4 coord[2];  // first two columns of the texture-coordinate matrix
} vsTexture;

#if F == 0 || F == 1 || F == 2 || F == 7
in vec4 in_POSITION0;
#else
in vec3 in_POSITION0;
#endif
#if F == 6
in vec4 in_POSITION1;
#endif
#if F == 5 || F == 6
in vec3 in_NORMAL0;
#endif
#if F == 6
in vec3 in_TANGENT0;
in vec3 in_BINORMAL0;
#endif
in vec4 in_COLOR0;
#if F == 2 || F == 5 || F == 6 || F == 7
in vec4 in_COLOR1;
#endif
#if F == 1 || F == 2 || F == 4 || F == 5 || F == 6 || F == 7
in vec2 in_TEXCOORD0;
#endif
#if F == 2 || F == 5 || F == 6 || F == 7
in vec2 in_TEXCOORD1;
#endif

// Under the names a pixel shader reads them (the user shaders' too).
out vec4 COLOR0;     // diffuse
out vec4 COLOR1;     // second colour
out vec2 TEXCOORD0;  // image (user shaders: the first coordinates)
out vec2 TEXCOORD1;  // blend texture (user shaders: the second coordinates)
out float FOG0;     // the fog factor: 1 no fog, 0 all fog

vec2 ImageCoord(vec2 uv) {
  vec4 p = vec4(uv, 0.0, 1.0);
  return vec2(dot(p, vsTexture.coord[0]), dot(p, vsTexture.coord[1]));
}

float FogFactor(float depth) {
  int mode = floatBitsToInt(common3D.c[46].x);
  vec4 terms = common3D.c[47];  // end / (end - start), -1 / (end - start), density
  float e = depth * terms.z;
  float f = 1.0;
  if (mode == 1) f = exp(-e);
  if (mode == 2) f = exp(-e * e);
  if (mode == 3) f = depth * terms.y + terms.x;
  return clamp(f, 0.0, 1.0);
}

void main() {
#if F == 0 || F == 1 || F == 2
  FOG0 = FogFactor(in_POSITION0.w != 0.0 ? 1.0 / in_POSITION0.w : 0.0);
#else
  FOG0 = 1.0;
#endif
#if F == 0 || F == 1 || F == 2 || F == 7
  vec4 p = vec4(in_POSITION0.xyz, 1.0);
  gl_Position = vec4(dot(p, vsTransform.screen[0]), dot(p, vsTransform.screen[1]), dot(p, vsTransform.screen[2]),
                     dot(p, vsTransform.screen[3]));
#else
  vec4 p = vec4(in_POSITION0, 1.0);
  vec4 w = vec4(dot(p, vsTransform.world[0]), dot(p, vsTransform.world[1]), dot(p, vsTransform.world[2]), 1.0);
  vec4 v = vec4(dot(w, vsTransform.view[0]), dot(w, vsTransform.view[1]), dot(w, vsTransform.view[2]), 1.0);
  gl_Position = vec4(dot(v, vsTransform.projection[0]), dot(v, vsTransform.projection[1]),
                     dot(v, vsTransform.projection[2]), dot(v, vsTransform.projection[3]));
#if F == 3 || F == 4
  FOG0 = FogFactor(v.z);
#endif
#endif
  COLOR0 = in_COLOR0;
#if F == 2 || F == 5 || F == 6 || F == 7
  COLOR1 = in_COLOR1;
#else
  COLOR1 = vec4(1.0);
#endif
#if F == 6 || F == 7
  TEXCOORD0 = in_TEXCOORD0;
  TEXCOORD1 = in_TEXCOORD1;
#elif F == 2
  // Blend coordinates first, then the image's.
  TEXCOORD1 = in_TEXCOORD0;
  TEXCOORD0 = ImageCoord(in_TEXCOORD1);
#elif F == 1 || F == 4 || F == 5
  TEXCOORD0 = ImageCoord(in_TEXCOORD0);
  TEXCOORD1 = vec2(0.0);
#else
  TEXCOORD0 = vec2(0.0);
  TEXCOORD1 = vec2(0.0);
#endif
}
