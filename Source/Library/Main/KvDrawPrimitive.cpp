// Korvan: the 2D vertex-array calls. Screen-space vertices (as a list or
// indexed), simple 2D vertices turned into screen-space ones, and the
// user-shader forms go to the graphics device; the software renderer draws
// none of them. Vertex colours are scaled by the draw bright and the blend
// parameter into a reused scratch copy, never in the caller's array.
#include <climits>
#include <cstring>

#include "KvDrawShape.h"
#include "KvDrawShapeFrame.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvMemImg.h"
#include "KvMemory.h"
#include "KvSystemPending.h"
#include "Windows/KvGraphicsWin.h"

namespace {

// Counts whose byte size stays within the int range.
bool CountFits(int64_t count, int64_t bytesPerItem) { return count >= 0 && count * bytesPerItem <= INT_MAX; }

// polygons x 3, or -1 when refused.
int TriangleVertexCount(int polygons) {
  if (!CountFits(polygons, 3 * static_cast<int64_t>(sizeof(ScreenVertex)))) return -1;
  return polygons * 3;
}

// Whether vertex colours are scaled: a tinted draw bright, or a blend mode
// other than 0 with a parameter other than 255.
bool ColorsScale() {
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
void* VertexScratch(int64_t bytes) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.vertexScratchSize >= bytes && g.vertexScratch != nullptr) return g.vertexScratch;
  KV_FREE(g.vertexScratch);
  g.vertexScratch = KV_ALLOC(static_cast<uint64_t>(bytes > 0 ? bytes : 1));
  g.vertexScratchSize = g.vertexScratch != nullptr ? bytes : 0;
  return g.vertexScratch;
}

// The graph of a vertex call: null for KV_PRIMITIVE_NO_GRAPH, with the path
// in *hardware; false for an invalid graph or a failed load.
bool PrimitiveGraph(int graph, GraphHandleData** data, bool* hardware) {
  if (graph == KV_PRIMITIVE_NO_GRAPH) {
    *data = nullptr;
    *hardware = Graphics_IsHardwareMode();
    return true;
  }
  *data = kvdraw::CheckGraph(graph);
  if (*data == nullptr) return false;
  *hardware = Graph_IsHardware(*data);
  if ((*data)->shared->movie != -1) MovieHandle_UpdateFrame((*data)->shared->movie, 0);
  return true;
}

// Frame steps 4 to 6 around the device operation op(), bracketing rect.
template <class Op>
int PrimitiveDraw(bool hardware, const RECT& rect, Op&& op) {
  if (hardware && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  kvdraw::FrameDraw d{nullptr, nullptr, hardware};
  return kvdraw::BracketedDraw(
      d, [&](const kvdraw::FrameDraw&) { return hardware ? op() : 0; },
      [&](const kvdraw::FrameDraw&) { return rect; });
}

// The primitive frame of the screen-vertex calls: op(vertices, graph) gets
// the (possibly colour-scaled) vertices.
template <class Op>
int ScreenFrame(const ScreenVertex* vertices, int vertexCount, int graph, Op&& op) {
  if (!CountFits(vertexCount, sizeof(ScreenVertex))) return -1;
  kvdraw::WaitIfInactive();
  GraphHandleData* data;
  bool hardware;
  if (!PrimitiveGraph(graph, &data, &hardware)) return -1;
  const ScreenVertex* drawn = vertices;
  if (ColorsScale() && vertexCount > 0) {
    auto* copy = static_cast<ScreenVertex*>(VertexScratch(int64_t{vertexCount} * sizeof(ScreenVertex)));
    if (copy == nullptr) return -1;
    ColorScale scale;
    for (int i = 0; i < vertexCount; i++) {
      copy[i] = vertices[i];
      copy[i].color = scale(vertices[i].color);
    }
    drawn = copy;
  }
  return PrimitiveDraw(hardware, GraphicsSystem.drawArea, [&] { return op(drawn, data); });
}

// The user-shader forms: no graph, no colours, no brackets.
template <class Op>
int ShaderFrame(Op&& op) {
  if (Graphics_IsHardwareMode() && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  Graphics_UpdateShaderTextureMovies();
  return op();
}

}  // namespace

void Graphics_UpdateShaderTextureMovies() {
  for (int handle : GraphicsSystem.shaderTextures) {
    if (handle <= 0) continue;
    GraphHandleData* data = kvdraw::FindGraph(handle);
    if (data != nullptr && data->shared != nullptr && data->shared->movie != -1)
      MovieHandle_UpdateFrame(data->shared->movie, 0);
  }
}

int DrawScreenVertices(const ScreenVertex* vertices, int vertexCount, int primitive, int graph, int transparent) {
  return ScreenFrame(vertices, vertexCount, graph, [&](const ScreenVertex* v, GraphHandleData* data) {
    return Backend_DrawVertexList2D(v, vertexCount, primitive, data, transparent, 0, 0, 0, 0);
  });
}

int DrawScreenTriangles(const ScreenVertex* vertices, int polygonCount, int graph, int transparent) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawScreenVertices(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawScreenVerticesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                              int primitive, int graph, int transparent) {
  if (indexCount < 0) return -1;
  return ScreenFrame(vertices, vertexCount, graph, [&](const ScreenVertex* v, GraphHandleData* data) {
    return Backend_DrawIndexedList2D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawScreenTrianglesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices,
                               int polygonCount, int graph, int transparent) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawScreenVerticesIndexed(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph,
                                   transparent);
}

int DrawScreenVerticesIndexed32(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices,
                                int indexCount, int primitive, int graph, int transparent) {
  if (indexCount < 0) return -1;
  return ScreenFrame(vertices, vertexCount, graph, [&](const ScreenVertex* v, GraphHandleData* data) {
    return Backend_DrawIndexed32List2D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawScreenTrianglesIndexed32(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices,
                                 int polygonCount, int graph, int transparent) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawScreenVerticesIndexed32(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph,
                                     transparent);
}

int DrawSimpleVertices2D(const SimpleVertex2D* vertices, int vertexCount, int primitive, int graph, int transparent,
                         int mapTexture) {
  if (!CountFits(vertexCount, sizeof(ScreenVertex))) return -1;
  kvdraw::WaitIfInactive();
  GraphHandleData* data;
  bool hardware;
  if (!PrimitiveGraph(graph, &data, &hardware)) return -1;
  // u, v in [0, 1] onto the graph's own part of its texture; not needed
  // without a device texture or for a graph filling its one texture.
  float uScale = 1, vScale = 1, uOffset = 0, vOffset = 0;
  bool map = mapTexture != 0 && data != nullptr && Graph_IsHardware(data) && data->drawPieceCount > 0 &&
             data->drawPieces[0].piece != nullptr;
  if (map) {
    const GraphDrawPiece& piece = data->drawPieces[0];
    const GraphTexturePiece& texture = *piece.piece;
    if (data->drawPieceCount == 1 && piece.width == texture.textureWidth && piece.height == texture.textureHeight) {
      map = false;
    } else {
      const float tw = static_cast<float>(texture.textureWidth), th = static_cast<float>(texture.textureHeight);
      uScale = piece.widthF / tw;
      vScale = piece.heightF / th;
      uOffset = piece.srcXF / tw;
      vOffset = piece.srcYF / th;
    }
  }
  auto* converted = static_cast<ScreenVertex*>(KV_ALLOC(static_cast<uint64_t>(vertexCount) * sizeof(ScreenVertex) + 1));
  if (converted == nullptr) return -1;
  const bool scaled = ColorsScale();
  ColorScale scale;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < vertexCount; i++) {
    const SimpleVertex2D& in = vertices[i];
    ScreenVertex& out = converted[i];
    out.x = in.x;
    out.y = in.y;
    out.z = GraphicsSystem.depth2D;
    out.rhw = 1.0f;
    out.color = scaled ? scale(in.color) : in.color;
    out.u = map ? in.u * uScale + uOffset : in.u;
    out.v = map ? in.v * vScale + vOffset : in.v;
    if (i == 0 || out.x < minX) minX = out.x;
    if (i == 0 || out.y < minY) minY = out.y;
    if (i == 0 || out.x > maxX) maxX = out.x;
    if (i == 0 || out.y > maxY) maxY = out.y;
  }
  const RECT bracket{kvdraw::Trunc(minX - 1), kvdraw::Trunc(minY - 1), kvdraw::Trunc(maxX + 1),
                     kvdraw::Trunc(maxY + 1)};
  int result = PrimitiveDraw(hardware, bracket, [&] {
    return Backend_DrawPolygons2D(converted, vertexCount, primitive, data, transparent, 0, 0, 0, 0, 0, 0);
  });
  KV_FREE(converted);
  return result;
}

int DrawSimpleTriangles2D(const SimpleVertex2D* vertices, int polygonCount, int graph, int transparent,
                          int mapTexture) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawSimpleVertices2D(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent, mapTexture);
}

int DrawVertices2DToShader(const void* vertices, int vertexCount, int primitive) {
  if (vertexCount < 0) return -1;
  return ShaderFrame([&] {
    return Backend_DrawVertexList2DShader(static_cast<const ScreenVertex*>(vertices), vertexCount, primitive);
  });
}

int DrawTriangles2DToShader(const void* vertices, int polygonCount) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawVertices2DToShader(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawVertices2DIndexedToShader(const void* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                                  int primitive) {
  if (vertexCount < 0 || indexCount < 0) return -1;
  return ShaderFrame([&] {
    return Backend_DrawIndexedList2DShader(static_cast<const ScreenVertex*>(vertices), vertexCount, indices,
                                           indexCount, primitive);
  });
}

int DrawTriangles2DIndexedToShader(const void* vertices, int vertexCount, const uint16_t* indices, int polygonCount) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawVertices2DIndexedToShader(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawVertices2DIndexed32ToShader(const void* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                                    int primitive) {
  if (vertexCount < 0 || indexCount < 0) return -1;
  return ShaderFrame([&] {
    return Backend_DrawIndexed32List2DShader(static_cast<const ScreenVertex*>(vertices), vertexCount, indices,
                                             indexCount, primitive);
  });
}

int DrawTriangles2DIndexed32ToShader(const void* vertices, int vertexCount, const uint32_t* indices,
                                     int polygonCount) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawVertices2DIndexed32ToShader(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}
