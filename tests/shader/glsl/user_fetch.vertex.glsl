#version 330 core
// Positions taken as clip coordinates; each vertex painted in shader
// texture 0's texel at its first coordinates (level 0: a vertex shader has
// no derivatives to choose a level by).
uniform sampler2D VS_t0;
in vec3 POSITION0;
in vec2 TEXCOORD0;
out vec4 v_texel;
void main() {
  gl_Position = vec4(POSITION0.xy, 0.5, 1.0);
  v_texel = textureLod(VS_t0, TEXCOORD0, 0.0);
}
