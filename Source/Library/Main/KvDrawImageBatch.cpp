// Korvan: batches of textured quads and triangles of one graph, each with
// its own texture coordinates: one frame run and one back-end call for the
// whole batch. Only a device draws them; the software renderer has no
// textured-quad draw, so a graph without device texture draws nothing.
#include "KvDrawImageFrame.h"

using namespace kvdraw;

namespace {

// The bounding box of the vertices, truncated toward zero and widened by one
// pixel on every side.
RECT VertexBox(const QuadVertex* vertices, int64_t count) {
  if (vertices == nullptr || count <= 0) return RECT{0, 0, 0, 0};
  float left = vertices[0].x, right = vertices[0].x, top = vertices[0].y, bottom = vertices[0].y;
  for (int64_t i = 1; i < count; i++) {
    left = std::min(left, vertices[i].x);
    right = std::max(right, vertices[i].x);
    top = std::min(top, vertices[i].y);
    bottom = std::max(bottom, vertices[i].y);
  }
  return RECT{Sub(Trunc(left), 1), Sub(Trunc(top), 1), Add(Trunc(right), 1), Add(Trunc(bottom), 1)};
}

template <class Batch, class Draw>
int BatchFrame(const Batch* batch, int verticesPerItem, Draw&& backendDraw) {
  if (batch == nullptr || batch->count < 0) return -1;
  if (batch->count > 0 && batch->vertices == nullptr) return -1;
  return RunImageFrame<kStartupTest | kPlainFrame, false>(
      batch->graph,
      [&](const FrameDraw& d) { return d.hardware ? backendDraw(d) : 0; },
      [&](const FrameDraw&) { return VertexBox(batch->vertices, int64_t{batch->count} * verticesPerItem); });
}

}  // namespace

int DrawTexturedQuads(const TexturedQuadBatch* batch) {
  return BatchFrame(batch, 4,
                    [&](const FrameDraw& d) { return Backend_DrawImageQuadUV(batch, d.graph, d.blend); });
}

int DrawTexturedTriangles(const TexturedTriangleBatch* batch) {
  return BatchFrame(batch, 3,
                    [&](const FrameDraw& d) { return Backend_DrawImageTriangleUV(batch, d.graph, d.blend); });
}
