#version 330 core
// The texture copy's vertex shaders: positions already in clip space; E 0
// carries the source and a second texture's coordinates, E 1 eight pairs.
in vec2 POSITION0;
in vec2 TEXCOORD0;
in vec2 TEXCOORD1;
#if E
in vec2 TEXCOORD2;
in vec2 TEXCOORD3;
in vec2 TEXCOORD4;
in vec2 TEXCOORD5;
in vec2 TEXCOORD6;
in vec2 TEXCOORD7;
#endif
out vec2 v_tex0;
out vec2 v_tex1;
#if E
out vec2 v_tex2;
out vec2 v_tex3;
out vec2 v_tex4;
out vec2 v_tex5;
out vec2 v_tex6;
out vec2 v_tex7;
#endif
void main() {
  gl_Position = vec4(POSITION0, 0.0, 1.0);
  v_tex0 = TEXCOORD0;
  v_tex1 = TEXCOORD1;
#if E
  v_tex2 = TEXCOORD2;
  v_tex3 = TEXCOORD3;
  v_tex4 = TEXCOORD4;
  v_tex5 = TEXCOORD5;
  v_tex6 = TEXCOORD6;
  v_tex7 = TEXCOORD7;
#endif
}
