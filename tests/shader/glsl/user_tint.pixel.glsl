#version 330 core
// Two shader textures mixed by the factors of a user constant buffer at
// pixel slot 4: texture 0 times tint plus texture 1 times mix, sampled at
// the 2D vertex's first coordinates.
layout(std140) uniform PS_b4 {
  vec4 tint;
  vec4 mixv;
} user;
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
in vec2 TEXCOORD0;
out vec4 SV_Target0;
void main() { SV_Target0 = texture(PS_t0, TEXCOORD0) * user.tint + texture(PS_t1, TEXCOORD0) * user.mixv; }
