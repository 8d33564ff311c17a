#version 330 core
in vec4 v_colour;
#if K > 0
uniform sampler2D PS_t0;
in vec2 v_uv;
#endif
#if K == 2
layout(std140) uniform PS_b1 { vec4 PS_factor; };
#endif
out vec4 SV_Target0;
void main() {
  vec4 c = v_colour;
#if K > 0
  c *= texture(PS_t0, v_uv);
#endif
#if K == 2
  c *= PS_factor;
#endif
#if A
  if (c.a < 0.5) discard;
#endif
  SV_Target0 = c;
}
