// Korvan: the 2D vertex-array calls. Screen-space vertices (as a list or
// indexed), simple 2D vertices turned into screen-space ones, and the
// user-shader forms go to the graphics device; the software renderer draws
// none of them. Vertex colours are scaled by the draw bright and the blend
// parameter into a reused scratch copy, never in the caller's array.
#include <climits>
#include <cstring>

#include "KvDrawPrimitiveFrame.h"
#include "KvDrawShape.h"
#include "KvDrawShapeFrame.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvMemImg.h"
#include "KvMemory.h"
#include "KvMovie.h"
#include "Windows/KvGraphicsWin.h"

namespace {

using kvdraw::ColorScale;
using kvdraw::ColorsScale;
using kvdraw::CountFits;
using kvdraw::PrimitiveGraph;

// polygons x 3, or -1 when refused.
int TriangleVertexCount(int polygons) { return kvdraw::TriangleVertexCount(polygons, sizeof(ScreenVertex)); }

// Frame steps 4 to 6 around the device operation op(), bracketing rect.
template <class Op>
int PrimitiveDraw(bool hardware, const RECT& rect, Op&& op) {
  // Entered only when the 2D state is not already set, so a run of draws does not repeat the
  // switch. It has to precede the bracketed draw, which relies on that state.
  if (hardware && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  return kvdraw::PrimitiveBracketedDraw(hardware, rect, op);
}

// The primitive frame of the screen-vertex calls: op(vertices, graph) gets
// the (possibly colour-scaled) vertices.
template <class Op>
int ScreenFrame(const ScreenVertex* vertices, int vertexCount, int graph, Op&& op) {
  // Refused before the wait and the graph lookup, so a bad count has no effects. The size is that
  // of ScreenVertex because the scaled copy is made of them.
  if (!CountFits(vertexCount, sizeof(ScreenVertex))) return -1;
  kvdraw::WaitIfInactive();
  GraphHandleData* data;
  bool hardware;
  if (!PrimitiveGraph(graph, &data, &hardware)) return -1;
  // The lambda changes nothing but the colour. The result is not freed here, as it is not an
  // allocation this call owns.
  const ScreenVertex* drawn = kvdraw::ScaledVertexCopy(
      vertices, vertexCount, [](ScreenVertex& v, const ColorScale& scale) { v.color = scale(v.color); });
  if (drawn == nullptr) return -1;
  // The whole draw area is bracketed, since the extent of the vertices is not measured here;
  // DrawSimpleVertices2D does measure it and passes a tighter rectangle.
  return PrimitiveDraw(hardware, GraphicsSystem.drawArea, [&] { return op(drawn, data); });
}

// The user-shader forms: no graph, no colours, no brackets.
template <class Op>
int ShaderFrame(Op&& op) {
  // Checked first, so that a failure leaves the 2D state and the movies untouched.
  if (Shader_CheckLibraryVertexStage() != 0) return -1;
  if (Graphics_IsHardwareMode() && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  // Must run before op, so that the shader samples the current movie frames.
  Graphics_UpdateShaderTextureMovies();
  return op();
}

}  // namespace

// Brings movies bound as shader textures up to date. The shader calls take no graph argument, so
// the handles recorded in shaderTextures are the only way to find them.
void Graphics_UpdateShaderTextureMovies() {
  for (int handle : GraphicsSystem.shaderTextures) {
    // Zero or negative entries name no texture.
    if (handle <= 0) continue;
    GraphHandleData* data = kvdraw::FindGraph(handle);
    // A movie value of -1 marks a graph without one. A handle that no longer resolves is passed
    // over rather than failing the draw.
    if (data != nullptr && data->shared != nullptr && data->shared->movie != -1)
      MovieHandle_UpdateFrame(data->shared->movie, 0);
  }
}

// ScreenFrame does the checks, the colour scaling and the bracketing; the lambda must draw v, the
// array it is handed, and not the captured vertices, or the scaling would be lost.
int DrawScreenVertices(const ScreenVertex* vertices, int vertexCount, int primitive, int graph, int transparent) {
  return ScreenFrame(vertices, vertexCount, graph, [&](const ScreenVertex* v, GraphHandleData* data) {
    return Backend_DrawVertexList2D(v, vertexCount, primitive, data, transparent, 0, 0, 0, 0);
  });
}

int DrawScreenTriangles(const ScreenVertex* vertices, int polygonCount, int graph, int transparent) {
  // Two polygons need 6 vertices. A refused count comes back negative and must stop here, before
  // it is taken for a vertex count.
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawScreenVertices(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawScreenVerticesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                              int primitive, int graph, int transparent) {
  // Only the index count is tested here, as ScreenFrame tests the vertex count. The index array
  // itself goes to the back end as given, so the scaled copy has to keep the vertices in their
  // original order.
  if (indexCount < 0) return -1;
  return ScreenFrame(vertices, vertexCount, graph, [&](const ScreenVertex* v, GraphHandleData* data) {
    return Backend_DrawIndexedList2D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawScreenTrianglesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices,
                               int polygonCount, int graph, int transparent) {
  // Here the result is the number of indices, 30 for 10 polygons. The helper is still given the
  // size of ScreenVertex, so indexed draws share the polygon limit of the plain lists.
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawScreenVerticesIndexed(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph,
                                   transparent);
}

// Same path as the 16-bit form, with indices wide enough for vertices past 65535.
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

// Builds its own ScreenVertex array instead of using ScreenFrame, since position, colour and
// texture coordinates are all converted in one pass, which also gathers the bounds for the
// bracket.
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
  // Remapping needs a hardware graph with at least one piece that has a texture. Only the first
  // piece is used, so a graph split over several textures is mapped onto that one.
  bool map = mapTexture != 0 && data != nullptr && Graph_IsHardware(data) && data->drawPieceCount > 0 &&
             data->drawPieces[0].piece != nullptr;
  if (map) {
    const GraphDrawPiece& piece = data->drawPieces[0];
    const GraphTexturePiece& texture = *piece.piece;
    // With a single piece as large as its texture the mapping would be the identity, so the
    // coordinates are passed on unchanged.
    if (data->drawPieceCount == 1 && piece.width == texture.textureWidth && piece.height == texture.textureHeight) {
      map = false;
    } else {
      const float tw = static_cast<float>(texture.textureWidth), th = static_cast<float>(texture.textureHeight);
      // A 64x32 piece at (128, 0) in a 256x256 texture gives scales 0.25 and 0.125 and offsets 0.5
      // and 0, so (1, 1) maps to (0.75, 0.125).
      uScale = piece.widthF / tw;
      vScale = piece.heightF / th;
      uOffset = piece.srcXF / tw;
      vOffset = piece.srcYF / th;
    }
  }
  // The cast makes the product 64-bit, and the extra byte keeps the request above zero when there
  // are no vertices. This buffer belongs to the call and is freed at its end.
  auto* converted = static_cast<ScreenVertex*>(KV_ALLOC(static_cast<uint64_t>(vertexCount) * sizeof(ScreenVertex) + 1));
  if (converted == nullptr) return -1;
  // Asked once before the loop; without scaling the colours are copied as they are.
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
    // The first vertex seeds all four bounds. Otherwise the initial zeros would count as a point,
    // and vertices from x = 100 to 200 would give a minimum of 0.
    if (i == 0 || out.x < minX) minX = out.x;
    if (i == 0 || out.y < minY) minY = out.y;
    if (i == 0 || out.x > maxX) maxX = out.x;
    if (i == 0 || out.y > maxY) maxY = out.y;
  }
  // One pixel of margin makes up for the fraction lost in truncation: x from 10.4 to 50.6 gives 9
  // to 51.
  const RECT bracket{kvdraw::Trunc(minX - 1), kvdraw::Trunc(minY - 1), kvdraw::Trunc(maxX + 1),
                     kvdraw::Trunc(maxY + 1)};
  int result = PrimitiveDraw(hardware, bracket, [&] {
    return Backend_DrawPolygons2D(converted, vertexCount, primitive, data, transparent, 0, 0, 0, 0, 0, 0);
  });
  // Freed only after PrimitiveDraw has returned, because the lambda reads the array during the
  // draw. A failed draw takes this path too.
  KV_FREE(converted);
  return result;
}

int DrawSimpleTriangles2D(const SimpleVertex2D* vertices, int polygonCount, int graph, int transparent,
                          int mapTexture) {
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawSimpleVertices2D(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent, mapTexture);
}

// Vertices go to the back end as the caller laid them out: no colour scaling and no copy, hence
// only the sign of the count is tested. The void pointer is read as ScreenVertex data.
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
  // Both counts are tested before ShaderFrame, so a refused call neither changes the 2D state nor
  // advances a movie.
  if (vertexCount < 0 || indexCount < 0) return -1;
  return ShaderFrame([&] {
    return Backend_DrawIndexedList2DShader(static_cast<const ScreenVertex*>(vertices), vertexCount, indices,
                                           indexCount, primitive);
  });
}

int DrawTriangles2DIndexedToShader(const void* vertices, int vertexCount, const uint16_t* indices, int polygonCount) {
  // Gives the index count, three per polygon; vertexCount is checked in the call this forwards to.
  int count = TriangleVertexCount(polygonCount);
  if (count < 0) return -1;
  return DrawVertices2DIndexedToShader(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawVertices2DIndexed32ToShader(const void* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                                    int primitive) {
  if (vertexCount < 0 || indexCount < 0) return -1;
  // Differs from the 16-bit form only in the back-end call, so a change to the shared steps
  // belongs in ShaderFrame.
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
