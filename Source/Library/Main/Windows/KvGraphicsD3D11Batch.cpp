// Korvan: the Direct3D 11 back end's vertex batch and draw-settings records
// and the table of vertex layouts the batch writes. The operations on them
// belong to the draw preparation and the library draw set-up.
#include "KvGraphicsD3D11.h"

VertexBatch D3D11Batch;
D3D11DrawSettings D3D11Draw;

// Capacity: the whole vertices of the stride that fit in the batch buffer.
#define KV_LAYOUT(stride) {stride, KV_D3D11_BATCH_BYTES / (stride)}
const D3D11VertexLayoutInfo D3D11VertexLayouts[KV_D3D11_VERTEX_LAYOUTS] = {
    KV_LAYOUT(20),  // 0 2D untextured: x, y, z, rhw; colour
    KV_LAYOUT(28),  // 1 2D textured: + u, v
    KV_LAYOUT(40),  // 2 2D with a blend texture: + second colour, blend u, v, image u, v
    KV_LAYOUT(16),  // 3 3D untextured: x, y, z; colour
    KV_LAYOUT(24),  // 4 3D textured: + u, v
    KV_LAYOUT(48),  // 5 lit 3D: position, normal, diffuse, specular, u, v, su, sv
    KV_LAYOUT(88),  // 6 user 3D vertex
    KV_LAYOUT(40),  // 7 user 2D vertex
};
#undef KV_LAYOUT

int Graphics_D3D11_VertexBatch_LayoutOf(int space, int kind) {
  // 3D vertices never carry a blend texture; that entry falls back to layout 0.
  static const int layouts[6] = {0, 1, 2, 3, 4, 0};
  if (space < 0 || space > 1 || kind < 0 || kind > 2) return -1;
  return layouts[space * 3 + kind];
}
