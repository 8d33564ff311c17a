#version 330 core
// Each triangle as it comes, each vertex painted in shader texture 0's
// texel at its coordinates from the vertex stage.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform sampler2D GS_t0;
in vec2 vs_uv[];
out vec4 v_texel;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    v_texel = textureLod(GS_t0, vs_uv[i], 0.0);
    EmitVertex();
  }
  EndPrimitive();
}
