#version 330 core
// What the library's vertex stages give a pixel shader, on both back ends:
// the diffuse colour times shader texture 0 at the first coordinates plus
// the specular colour times shader texture 1 at the second coordinates.
uniform sampler2D PS_t0;
uniform sampler2D PS_t1;
in vec4 COLOR0;
in vec4 COLOR1;
in vec2 TEXCOORD0;
in vec2 TEXCOORD1;
out vec4 SV_Target0;
void main() {
  vec3 c = COLOR0.rgb * texture(PS_t0, TEXCOORD0).rgb + COLOR1.rgb * texture(PS_t1, TEXCOORD1).rgb;
  SV_Target0 = vec4(min(c, vec3(1.0)), 1.0);
}
