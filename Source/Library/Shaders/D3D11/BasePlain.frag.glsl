#version 330 core
// The plain image: what the normal set-up's textured pixel shader of the
// image alone (stage set 0, the image's colour used, the default alpha test)
// gives while its constants ask for nothing more: no colour added, the
// colour not multiplied by alpha and an alpha test every pixel passes, for
// an image whose texels read within 0-1 (the product with the vertex colour
// then needs no clamping to 1). The same products, with no constants and no
// branches, which a software GL runs on its fastest paths. N 1 leaves the
// image's alpha out.
uniform sampler2D PS_t0;
in vec4 COLOR0;
in vec2 TEXCOORD0;
out vec4 SV_Target0;

void main() {
  vec4 x = texture(PS_t0, TEXCOORD0);
  vec3 c = x.rgb * COLOR0.rgb;
#if N
  SV_Target0 = vec4(c, COLOR0.a);
#else
  SV_Target0 = vec4(c, x.a * COLOR0.a);
#endif
}
