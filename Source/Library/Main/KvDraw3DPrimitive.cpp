// Korvan: the 3D vertex-array calls: unlit and lit vertices as lists or
// indexed, geometry kept in vertex and index buffers, and the user-shader
// forms of all of them. Only a graphics device draws them. The lists run the
// primitive frame with the 3D state in place of the 2D state, entered right
// after the graph; their colours are scaled into the shared scratch copy.
#include <cstdint>

#include "KvASyncLoad.h"
#include "KvDraw3D.h"
#include "KvDrawImageFrame.h"
#include "KvDrawPrimitiveFrame.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvMovie.h"
#include "Windows/KvGraphicsWin.h"

namespace {

using kvdraw::ColorScale;
using kvdraw::CountFits;

void Enter3D(bool hardware) {
  // The state is entered only for a device draw and only while its flag is clear, so a run of 3D
  // draws does not set it again.
  if (hardware && Graphics_IsHardwareMode() && GraphicsSystem.state3DSet == 0) Graphics_Enter3DState(0);
}

// The list frame: op(vertices, graph) gets the (possibly colour-scaled)
// vertices. The vertex and index arrays' byte sizes are checked before
// anything else.
template <class Vertex, class Op>
int ListFrame(const Vertex* vertices, int vertexCount, int64_t indexCount, int64_t indexSize, int graph, Op&& op) {
  // Calls without indices pass 0 for the index count and size. Nothing has been waited for or
  // changed at this point, so a refused size leaves no trace.
  if (!CountFits(vertexCount, sizeof(Vertex)) || !CountFits(indexCount, indexSize)) return -1;
  kvdraw::WaitIfInactive();
  GraphHandleData* data;
  bool hardware;
  if (!kvdraw::PrimitiveGraph(graph, &data, &hardware)) return -1;
  // The 3D state has to be in place before the bracket below runs op, and a failed graph lookup
  // returns before touching it.
  Enter3D(hardware);
  const Vertex* drawn = kvdraw::ScaledVertexCopy(vertices, vertexCount, [](Vertex& v, const ColorScale& scale) {
    // The vertex type is recognised by its size. The discarded branch is not compiled, which
    // matters because the two types name their colour fields differently; a new vertex type with
    // the size of LitVertex must also have diffuse and specular.
    if constexpr (sizeof(Vertex) == sizeof(LitVertex)) {
      v.diffuse = scale(v.diffuse);
      v.specular = scale(v.specular);
    } else {
      v.color = scale(v.color);
    }
  });
  // A null copy stops the call before the bracket opens, so op does not get a null array.
  if (drawn == nullptr) return -1;
  return kvdraw::PrimitiveBracketedDraw(hardware, GraphicsSystem.drawArea, [&] { return op(drawn, data); });
}

// A handle of a kind after its pending load; null when invalid, failed or deleted.
HandleHeader* FindLoaded(int handle, int kind) { return Graphics_LookupLoaded(handle, kind, 0); }

// The buffer draws' frame: the graph, then the buffers (vertex buffer, then
// index buffer when indexBuffer is not -1), then the graph's movie, the 3D
// state and op(vertex record, index record, graph) on the device.
template <class Op>
int BufferFrame(int vertexBuffer, int indexBuffer, int graph, Op&& op) {
  kvdraw::WaitIfInactive();
  GraphHandleData* data;
  bool hardware;
  if (!kvdraw::PrimitiveGraph(graph, &data, &hardware, false)) return -1;
  // The buffer lookups come before the movie and state steps below, so a bad handle returns -1
  // with neither of them done.
  VertexBufferHandleData* vertices = VertexBuffer_Find(vertexBuffer);
  if (vertices == nullptr) return -1;
  IndexBufferHandleData* indices = nullptr;
  // -1 stands for no index buffer and reaches op as a null record; another handle that cannot be
  // found is an error.
  if (indexBuffer != -1) {
    indices = IndexBuffer_Find(indexBuffer);
    if (indices == nullptr) return -1;
  }
  // The record can be null for a draw without a graph, so it is tested before shared is read; a
  // movie of -1 means the graph has none.
  if (data != nullptr && data->shared->movie != -1) MovieHandle_UpdateFrame(data->shared->movie, 0);
  Enter3D(hardware);
  // The buffers go to the device call as they are: the colour scaling of ListFrame does not apply
  // to vertices drawn from here.
  return kvdraw::PrimitiveBracketedDraw(hardware, GraphicsSystem.drawArea, [&] { return op(vertices, indices, data); });
}

template <class Op>
int ShaderDraw(Op&& op) {
  // A nonzero answer refuses the draw before op runs. Shader draws pass through neither ListFrame
  // nor BufferFrame, so no graph lookup, 3D state change or bracket happens here.
  if (Shader_CheckLibraryVertexStage() != 0) return -1;
  Graphics_UpdateShaderTextureMovies();
  return op();
}

// vertexSize is the size of whatever element is counted: a vertex for plain lists, an index of 2
// or 4 bytes for indexed ones. With three corners to a triangle, 10 polygons ask for 30 elements;
// callers treat a negative result as a refusal.
int Triangles(int polygons, int64_t vertexSize) { return kvdraw::TriangleVertexCount(polygons, vertexSize); }

}  // namespace

VertexBufferHandleData* VertexBuffer_Find(int handle) {
  // The cast relies on the record beginning with its HandleHeader, and the kind passed along keeps
  // handles of other kinds from being read as vertex buffers. The caller has to test for null.
  return reinterpret_cast<VertexBufferHandleData*>(FindLoaded(handle, KV_HANDLE_KIND_VERTEXBUFFER));
}

IndexBufferHandleData* IndexBuffer_Find(int handle) {
  return reinterpret_cast<IndexBufferHandleData*>(FindLoaded(handle, KV_HANDLE_KIND_INDEXBUFFER));
}

int BindShaderTexture(int slot, int handle) {
  // Valid slots run from 0 to KV_TEXTURE_STAGES - 1; a refused slot or handle leaves the table
  // unchanged.
  if (slot < 0 || slot >= KV_TEXTURE_STAGES) return -1;
  // A graph is tried first, then a shadow map, and -1 skips both lookups because it asks for the
  // slot to be emptied.
  if (handle != -1 && Graph_Lookup(handle, 0) == nullptr && FindLoaded(handle, KV_HANDLE_KIND_SHADOWMAP) == nullptr)
    return -1;
  // An empty slot is stored as 0, while callers write -1 for it.
  GraphicsSystem.shaderTextures[slot] = handle == -1 ? 0 : handle;
  return 0;
}

// ---------------------------------------------------------------------------
// Lists

int DrawSimpleVertices3D(const ColorVertex3D* vertices, int vertexCount, int primitive, int graph, int transparent) {
  // op must draw from v, which may be the colour-scaled copy, and not from the vertices argument;
  // the count is the same for both.
  return ListFrame(vertices, vertexCount, 0, 0, graph, [&](const ColorVertex3D* v, GraphHandleData* data) {
    return Backend_DrawPolygons3D(v, vertexCount, primitive, data, transparent);
  });
}

int DrawSimpleTriangles3D(const ColorVertex3D* vertices, int polygonCount, int graph, int transparent) {
  // Turns triangles into vertices; a refused count ends here, before the frame waits or looks up
  // the graph.
  const int count = Triangles(polygonCount, sizeof(ColorVertex3D));
  if (count < 0) return -1;
  return DrawSimpleVertices3D(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawSimpleTriangleList3D(const ColorVertex3D* vertices, int polygonCount, int graph, int transparent) {
  // Forwards unchanged, so both names give the same draw and result.
  return DrawSimpleTriangles3D(vertices, polygonCount, graph, transparent);
}

int DrawSimpleVertices3DIndexed(const ColorVertex3D* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                                int primitive, int graph, int transparent) {
  // The 2 is the byte size of one index, used for the size check only; the indices themselves pass
  // to the device call untouched.
  return ListFrame(vertices, vertexCount, indexCount, 2, graph, [&](const ColorVertex3D* v, GraphHandleData* data) {
    return Backend_DrawIndexedPolygons3D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawSimpleVertices3DIndexed32(const ColorVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                  int indexCount, int primitive, int graph, int transparent) {
  return ListFrame(vertices, vertexCount, indexCount, 4, graph, [&](const ColorVertex3D* v, GraphHandleData* data) {
    return Backend_DrawIndexed32Polygons3D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawLitVertices3D(const LitVertex* vertices, int vertexCount, int primitive, int graph, int transparent) {
  return ListFrame(vertices, vertexCount, 0, 0, graph, [&](const LitVertex* v, GraphHandleData* data) {
    return Backend_DrawVertexList3D(v, vertexCount, primitive, data, transparent);
  });
}

int DrawLitTriangles3D(const LitVertex* vertices, int polygonCount, int graph, int transparent) {
  const int count = Triangles(polygonCount, sizeof(LitVertex));
  if (count < 0) return -1;
  return DrawLitVertices3D(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawLitVertices3DIndexed(const LitVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                             int primitive, int graph, int transparent) {
  // The shape meshes and boxes of KvDraw3DShape.cpp arrive through this call, so a change to its
  // checks or colour scaling shows in them too.
  return ListFrame(vertices, vertexCount, indexCount, 2, graph, [&](const LitVertex* v, GraphHandleData* data) {
    return Backend_DrawIndexedList3D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawLitTriangles3DIndexed(const LitVertex* vertices, int vertexCount, const uint16_t* indices, int polygonCount,
                              int graph, int transparent) {
  // The polygon count gives the number of indices, not vertices, hence the element size 2: the 12
  // triangles of a box need 36 indices whatever vertexCount is.
  const int count = Triangles(polygonCount, 2);
  if (count < 0) return -1;
  return DrawLitVertices3DIndexed(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph,
                                  transparent);
}

int DrawLitVertices3DIndexed32(const LitVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                               int primitive, int graph, int transparent) {
  return ListFrame(vertices, vertexCount, indexCount, 4, graph, [&](const LitVertex* v, GraphHandleData* data) {
    return Backend_DrawIndexed32List3D(v, vertexCount, indices, indexCount, primitive, data, transparent);
  });
}

int DrawLitTriangles3DIndexed32(const LitVertex* vertices, int vertexCount, const uint32_t* indices, int polygonCount,
                                int graph, int transparent) {
  const int count = Triangles(polygonCount, 4);
  if (count < 0) return -1;
  return DrawLitVertices3DIndexed32(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST, graph,
                                    transparent);
}

// ---------------------------------------------------------------------------
// User-shader lists

int DrawVertices3DToShader(const ShaderVertex3D* vertices, int vertexCount, int primitive) {
  // Only negative counts are refused here; zero goes on to the device call. The vertices are
  // passed as they are, without the colour scaling of the library lists.
  if (vertexCount < 0) return -1;
  return ShaderDraw([&] { return Backend_DrawVertexList3DShader(vertices, vertexCount, primitive); });
}

int DrawTriangles3DToShader(const ShaderVertex3D* vertices, int polygonCount) {
  const int count = Triangles(polygonCount, sizeof(ShaderVertex3D));
  if (count < 0) return -1;
  return DrawVertices3DToShader(vertices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawVertices3DIndexedToShader(const ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices,
                                  int indexCount, int primitive) {
  // Both counts are tested for their sign, since this route does not pass the CountFits checks of
  // ListFrame.
  if (vertexCount < 0 || indexCount < 0) return -1;
  return ShaderDraw(
      [&] { return Backend_DrawIndexedList3DShader(vertices, vertexCount, indices, indexCount, primitive); });
}

int DrawTriangles3DIndexedToShader(const ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices,
                                   int polygonCount) {
  const int count = Triangles(polygonCount, 2);
  if (count < 0) return -1;
  return DrawVertices3DIndexedToShader(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawVertices3DIndexed32ToShader(const ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                    int indexCount, int primitive) {
  if (vertexCount < 0 || indexCount < 0) return -1;
  return ShaderDraw(
      [&] { return Backend_DrawIndexed32List3DShader(vertices, vertexCount, indices, indexCount, primitive); });
}

int DrawTriangles3DIndexed32ToShader(const ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices,
                                     int polygonCount) {
  const int count = Triangles(polygonCount, 4);
  if (count < 0) return -1;
  return DrawVertices3DIndexed32ToShader(vertices, vertexCount, indices, count, KV_PRIMITIVE_TRIANGLE_LIST);
}

// ---------------------------------------------------------------------------
// Buffers

int DrawVertexBuffer3DRange(int vertexBuffer, int primitive, int startVertex, int vertexCount, int graph,
                            int transparent) {
  return BufferFrame(
      vertexBuffer, -1, graph, [&](VertexBufferHandleData* vertices, IndexBufferHandleData*, GraphHandleData* data) {
        return Backend_DrawVertexBuffer3D(vertices, primitive, startVertex, vertexCount, data, transparent);
      });
}

int DrawVertexBuffer3D(int vertexBuffer, int primitive, int graph, int transparent) {
  return BufferFrame(vertexBuffer, -1, graph,
                     [&](VertexBufferHandleData* vertices, IndexBufferHandleData*, GraphHandleData* data) {
                       // The count is read inside op, where the record has already been found,
                       // which spares a second lookup. A negative count ends the draw with -1.
                       const int count = VertexBuffer_GetVertexCount(vertices);
                       if (count < 0) return -1;
                       return Backend_DrawVertexBuffer3D(vertices, primitive, 0, count, data, transparent);
                     });
}

int DrawVertexBufferTriangles3D(int vertexBuffer, int graph, int transparent) {
  return DrawVertexBuffer3D(vertexBuffer, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawIndexedBuffers3DRange(int vertexBuffer, int indexBuffer, int primitive, int baseVertex, int lowestVertex,
                              int usedVertexCount, int startIndex, int indexCount, int graph, int transparent) {
  // -1 has to be caught here: BufferFrame would read it as a draw without indices and pass op a
  // null index record.
  if (indexBuffer == -1) return -1;
  return BufferFrame(vertexBuffer, indexBuffer, graph,
                     [&](VertexBufferHandleData* vertices, IndexBufferHandleData* indices, GraphHandleData* data) {
                       return Backend_DrawIndexedBuffer3D(vertices, indices, primitive, baseVertex, lowestVertex,
                                                          usedVertexCount, startIndex, indexCount, data, transparent);
                     });
}

int DrawIndexedBuffers3D(int vertexBuffer, int indexBuffer, int primitive, int graph, int transparent) {
  if (indexBuffer == -1) return -1;
  return BufferFrame(vertexBuffer, indexBuffer, graph,
                     [&](VertexBufferHandleData* vertices, IndexBufferHandleData* indices, GraphHandleData* data) {
                       const int vertexCount = VertexBuffer_GetVertexCount(vertices);
                       const int indexCount = IndexBuffer_GetIndexCount(indices);
                       if (vertexCount < 0 || indexCount < 0) return -1;
                       // The whole of both buffers is drawn: base vertex 0, lowest vertex 0, the
                       // full vertex count as used, and the indices from 0 to the end.
                       return Backend_DrawIndexedBuffer3D(vertices, indices, primitive, 0, 0, vertexCount, 0,
                                                          indexCount, data, transparent);
                     });
}

int DrawIndexedBufferTriangles3D(int vertexBuffer, int indexBuffer, int graph, int transparent) {
  return DrawIndexedBuffers3D(vertexBuffer, indexBuffer, KV_PRIMITIVE_TRIANGLE_LIST, graph, transparent);
}

int DrawVertexBuffer3DRangeToShader(int vertexBuffer, int primitive, int startVertex, int vertexCount) {
  // The shader call takes the handle itself, not a found record, so this function does no lookup
  // of its own.
  return ShaderDraw(
      [&] { return Backend_DrawVertexBuffer3DShader(vertexBuffer, primitive, startVertex, vertexCount); });
}

int DrawVertexBuffer3DToShader(int vertexBuffer, int primitive) {
  // The buffer is looked up only to learn its size; the handle, not the record, goes to the range
  // form. An unknown handle fails before the vertex stage is checked.
  VertexBufferHandleData* vertices = VertexBuffer_Find(vertexBuffer);
  if (vertices == nullptr) return -1;
  const int count = VertexBuffer_GetVertexCount(vertices);
  if (count < 0) return -1;
  return DrawVertexBuffer3DRangeToShader(vertexBuffer, primitive, 0, count);
}

int DrawVertexBufferTriangles3DToShader(int vertexBuffer) {
  return DrawVertexBuffer3DToShader(vertexBuffer, KV_PRIMITIVE_TRIANGLE_LIST);
}

int DrawIndexedBuffers3DRangeToShader(int vertexBuffer, int indexBuffer, int primitive, int baseVertex,
                                      int lowestVertex, int usedVertexCount, int startIndex, int indexCount) {
  return ShaderDraw([&] {
    return Backend_DrawIndexedBuffer3DShader(vertexBuffer, indexBuffer, primitive, baseVertex, lowestVertex,
                                             usedVertexCount, startIndex, indexCount);
  });
}

int DrawIndexedBuffers3DToShader(int vertexBuffer, int indexBuffer, int primitive) {
  // Both records must be found before either count is read, and a negative count refuses the draw.
  VertexBufferHandleData* vertices = VertexBuffer_Find(vertexBuffer);
  if (vertices == nullptr) return -1;
  IndexBufferHandleData* indices = IndexBuffer_Find(indexBuffer);
  if (indices == nullptr) return -1;
  const int vertexCount = VertexBuffer_GetVertexCount(vertices);
  const int indexCount = IndexBuffer_GetIndexCount(indices);
  if (vertexCount < 0 || indexCount < 0) return -1;
  // Zeros select the start of both buffers, as in DrawIndexedBuffers3D.
  return DrawIndexedBuffers3DRangeToShader(vertexBuffer, indexBuffer, primitive, 0, 0, vertexCount, 0, indexCount);
}

int DrawIndexedBufferTriangles3DToShader(int vertexBuffer, int indexBuffer) {
  return DrawIndexedBuffers3DToShader(vertexBuffer, indexBuffer, KV_PRIMITIVE_TRIANGLE_LIST);
}
