#version 330 core
// Each triangle twice: as it comes, then moved by the offset of a user
// constant buffer at geometry slot 4 and painted in that buffer's colour.
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
layout(std140) uniform GS_b4 {
  vec4 offset;
  vec4 colour;
} user;
in vec4 vs_colour[];
out vec4 COLOR0;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    COLOR0 = vs_colour[i];
    EmitVertex();
  }
  EndPrimitive();
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position + vec4(user.offset.xy, 0.0, 0.0);
    COLOR0 = user.colour;
    EmitVertex();
  }
  EndPrimitive();
}
