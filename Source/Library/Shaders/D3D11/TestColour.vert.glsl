#version 330 core
layout(std140) uniform VS_b0 { vec4 VS_offset; };
in vec4 POSITION0;
in vec4 COLOR0;
#if TEX
in vec2 TEXCOORD0;
out vec2 v_uv;
#endif
out vec4 v_colour;
void main() {
  gl_Position = POSITION0 + VS_offset;
  v_colour = COLOR0;
#if TEX
  v_uv = TEXCOORD0;
#endif
}
