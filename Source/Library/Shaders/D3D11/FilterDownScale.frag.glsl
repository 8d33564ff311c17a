#version 330 core
// The down-scale's pixel shaders: the mean of COUNT bilinear samples at the
// offsets of the constants (float pairs), each the mean of a 2 x 2 block.
uniform sampler2D PS_t0;
layout(std140) uniform PS_b3 { vec4 PS_f[74]; };
in vec2 v_tex0;
out vec4 SV_Target0;

void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < COUNT; ++i) {
    vec2 o = (i % 2) == 0 ? PS_f[i / 2].xy : PS_f[i / 2].zw;
    sum += texture(PS_t0, v_tex0 + o);
  }
  SV_Target0 = sum / float(COUNT);
}
