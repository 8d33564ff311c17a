// Korvan: the pieces of the primitive frame shared by the 2D and 3D vertex
// calls: the count checks, the graph of a vertex call with its movie, the
// colour scaling by the draw bright and the blend parameter, and the reused
// vertex scratch buffer that receives the scaled copies. Internal to the
// drawing front end.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "KvDrawImageFrame.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvMemImg.h"
#include "KvMemory.h"
#include "KvMovie.h"

namespace kvdraw {

// Counts whose byte size stays within the int range.
inline bool CountFits(int64_t count, int64_t bytesPerItem) { return count >= 0 && count * bytesPerItem <= INT_MAX; }

// polygons x 3 for vertices of that size, or -1 when refused.
inline int TriangleVertexCount(int polygons, int64_t vertexSize) {
  if (!CountFits(polygons, 3 * vertexSize)) return -1;
  return polygons * 3;
}

// Whether vertex colours are scaled: a tinted draw bright, or a blend mode
// other than 0 with a parameter other than 255.
inline bool ColorsScale() {
  const GraphicsSystemState& g = GraphicsSystem;
  return (g.drawBright & 0xFFFFFF) != 0xFFFFFF || (g.blendMode != 0 && g.blendParam != 255);
}

// One vertex colour (bytes blue, green, red, alpha) through the product
// table rows of the draw bright and the blend parameter.
struct ColorScale {
  const uint32_t *red, *green, *blue, *alpha;
  ColorScale() {
    const GraphicsSystemState& g = GraphicsSystem;
    const MemImgProductTable& p = MemImgSystem.productTable;
    red = p[(g.drawBright >> 16) & 0xFF];
    green = p[(g.drawBright >> 8) & 0xFF];
    blue = p[g.drawBright & 0xFF];
    alpha = g.blendMode != 0 ? p[std::clamp(g.blendParam, 0, 255)] : p[255];
  }
  uint32_t operator()(uint32_t c) const {
    return blue[c & 0xFF] | (green[(c >> 8) & 0xFF] << 8) | (red[(c >> 16) & 0xFF] << 16) | (alpha[c >> 24] << 24);
  }
};

// The vertex scratch buffer grown to at least bytes; its contents are not
// kept. Null when the allocation fails (the buffer is then empty).
inline void* VertexScratch(int64_t bytes) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.vertexScratchSize >= bytes && g.vertexScratch != nullptr) return g.vertexScratch;
  KV_FREE(g.vertexScratch);
  g.vertexScratch = KV_ALLOC(static_cast<uint64_t>(bytes > 0 ? bytes : 1));
  g.vertexScratchSize = g.vertexScratch != nullptr ? bytes : 0;
  return g.vertexScratch;
}

// A copy of count vertices in the scratch buffer with every colour scaled
// (scale(vertex, ColorScale) rewrites the colours of one copied vertex), or
// the caller's vertices when no colour changes. Null when the scratch
// buffer cannot grow.
template <class Vertex, class Scale>
inline const Vertex* ScaledVertexCopy(const Vertex* vertices, int count, Scale&& scale) {
  if (!ColorsScale() || count <= 0) return vertices;
  auto* copy = static_cast<Vertex*>(VertexScratch(int64_t{count} * static_cast<int64_t>(sizeof(Vertex))));
  if (copy == nullptr) return nullptr;
  const ColorScale colors;
  for (int i = 0; i < count; i++) {
    copy[i] = vertices[i];
    scale(copy[i], colors);
  }
  return copy;
}

// The graph of a vertex call: null for KV_PRIMITIVE_NO_GRAPH, with the path
// in *hardware; false for an invalid graph or a failed load. advanceMovie
// false leaves the movie to the caller.
inline bool PrimitiveGraph(int graph, GraphHandleData** data, bool* hardware, bool advanceMovie = true) {
  if (graph == KV_PRIMITIVE_NO_GRAPH) {
    *data = nullptr;
    *hardware = Graphics_IsHardwareMode();
    return true;
  }
  *data = CheckGraph(graph);
  if (*data == nullptr) return false;
  *hardware = Graph_IsHardware(*data);
  if (advanceMovie && (*data)->shared->movie != -1) MovieHandle_UpdateFrame((*data)->shared->movie, 0);
  return true;
}

// Frame steps 5 and 6 of the vertex calls: op() on the device, bracketed
// over rect; nothing on the software path (0).
template <class Op>
inline int PrimitiveBracketedDraw(bool hardware, const RECT& rect, Op&& op) {
  FrameDraw d{nullptr, nullptr, hardware};
  return BracketedDraw(
      d, [&](const FrameDraw&) { return hardware ? op() : 0; }, [&](const FrameDraw&) { return rect; });
}

}  // namespace kvdraw
