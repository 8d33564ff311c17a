#version 330 core
// The library's 2D vertex shader, used while a 2D transform is in force:
// screen positions through the projection registers (VS c2-c5: the
// transposed 2D transform times the inverse draw-area viewport, one column a
// register), the colours and both coordinate sets passed on under the names
// the 2D pixel shaders read.
uniform vec4 VS_c2[4];  // ctab: g_projection

in vec4 POSITION0;
in vec4 in_COLOR0;
in vec4 in_COLOR1;
in vec4 in_TEXCOORD0;
in vec4 in_TEXCOORD1;
out vec4 COLOR0;
out vec4 COLOR1;
out vec4 TEXCOORD0;
out vec4 TEXCOORD1;

void main() {
  vec4 p = vec4(POSITION0.xyz, 1.0);
  gl_Position = vec4(dot(VS_c2[0], p), dot(VS_c2[1], p), dot(VS_c2[2], p), dot(VS_c2[3], p));
  COLOR0 = in_COLOR0;
  COLOR1 = in_COLOR1;
  TEXCOORD0 = in_TEXCOORD0;
  TEXCOORD1 = in_TEXCOORD1;
}
