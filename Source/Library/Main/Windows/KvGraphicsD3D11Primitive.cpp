// Korvan: the Direct3D 11 back end's primitive drawing: whole vertex arrays
// (2D, unlit and lit 3D, for the library's or the user's shaders, with or
// without 16- or 32-bit indices) drawn at once through the common buffers,
// and the user's vertex- and index-buffer handles drawn from their own
// buffers. The front end hands over Direct3D 9 primitive numbers; a triangle
// fan (6), which Direct3D 11 cannot draw, is drawn from the list forms as
// the equivalent triangle list.
#include <cstring>

#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvMemory.h"

namespace {

// Kinds 1 to 5 (points, line list, line strip, triangle list, triangle strip) have the same
// numbers in Direct3D 9 and Direct3D 11, so they are passed on unchanged. The fan, 6, has no such
// match and is rewritten as kind 4.
constexpr int kTriangleList = 4;
constexpr int kTriangleFan = 6;

// Colour offsets of the layouts whose colours the library shaders read.
struct ColourPlaces {
  int count;
  int offsets[2];
};
// The offsets are bytes from the start of a vertex. Layouts not named here, such as 6 and 7 of the
// user-shader lists, report no colours, so DrawArrays hands their vertices on as the caller gave
// them.
ColourPlaces ColoursOf(int layout) {
  if (layout == 1) return {1, {16, 0}};
  if (layout == 4) return {1, {12, 0}};
  if (layout == 5) return {2, {24, 28}};
  return {0, {0, 0}};
}

// Draws count vertices (and indices when given) of a layout, a fan turned
// into a triangle list first. On levels that read colours red first, the
// library-shader layouts draw from a copy whose colours are put in that
// order; the caller's array is never written.
int DrawArrays(int layout, int primitive, const void* vertices, int count, const void* indices, int indexCount,
               DXGI_FORMAT indexFormat, int libraryShader) {
  const int stride = D3D11VertexLayouts[layout].stride;
  void* copy = nullptr;
  const ColourPlaces colours = ColoursOf(layout);
  // The copy is made just when the layout has colours, the level wants red first and there is
  // something to draw. Otherwise the caller's array is used directly.
  if (colours.count > 0 && !Graphics_D3D11_VertexColorsBGRA() && count > 0) {
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(stride);
    copy = KV_ALLOC(bytes);
    if (copy == nullptr) return -1;
    std::memcpy(copy, vertices, bytes);
    auto* v = static_cast<uint8_t*>(copy);
    // Swapping a colour's first and third bytes exchanges blue and red, while green and alpha stay
    // in place. For layout 5 that means bytes 24 with 26 and 28 with 30 in each vertex.
    for (int i = 0; i < count; ++i, v += stride)
      for (int c = 0; c < colours.count; ++c) std::swap(v[colours.offsets[c]], v[colours.offsets[c] + 2]);
    // From here on both draw paths read the copy, so it has to live until the draw call has
    // returned and is freed at the end of the function.
    vertices = copy;
  }
  int result;
  if (primitive == kTriangleFan) {
    // A fan's length is counted in indices when there are any, otherwise in vertices.
    const int points = indices != nullptr ? indexCount : count;
    // A fan of n points holds n - 2 triangles: 5 points give 3 triangles and so 9 list indices.
    // With fewer than 3 points nothing is drawn and the result is 0, not an error.
    const int triangles = points - 2;
    if (triangles <= 0) {
      result = 0;
    } else {
      // The list uses 32-bit indices whatever the caller's format is, so one path serves 16-bit,
      // 32-bit and unindexed fans, even those with more than 65536 vertices.
      auto* list = static_cast<uint32_t*>(KV_ALLOC(static_cast<uint64_t>(triangles) * 3 * sizeof(uint32_t)));
      if (list == nullptr) {
        result = -1;
      } else {
        // Turns a position in the fan into a vertex number: the position itself without indices,
        // else the caller's index at that position, read in the width the format names.
        auto at = [&](int i) -> uint32_t {
          if (indices == nullptr) return static_cast<uint32_t>(i);
          return indexFormat == DXGI_FORMAT_R16_UINT ? static_cast<const uint16_t*>(indices)[i]
                                                     : static_cast<const uint32_t*>(indices)[i];
        };
        // Each triangle joins the fan's first point to two neighbouring ones: 0 1 2, then 0 2 3,
        // then 0 3 4. Keeping this order keeps the winding of the fan, on which culling depends.
        for (int t = 0; t < triangles; ++t) {
          list[t * 3] = at(0);
          list[t * 3 + 1] = at(t + 1);
          list[t * 3 + 2] = at(t + 2);
        }
        result = Graphics_D3D11_SharedBuffer_DrawIndexed(layout, kTriangleList, vertices, count, list, triangles * 3,
                                                         DXGI_FORMAT_R32_UINT, libraryShader);
        KV_FREE(list);
      }
    }
  } else if (indices != nullptr) {
    result = Graphics_D3D11_SharedBuffer_DrawIndexed(layout, primitive, vertices, count, indices, indexCount,
                                                     indexFormat, libraryShader);
  } else {
    result = Graphics_D3D11_SharedBuffer_Draw(layout, primitive, vertices, count, libraryShader);
  }
  // The failing paths above set the result instead of returning, so that the colour copy is
  // released here in those cases too.
  if (copy != nullptr) KV_FREE(copy);
  return result;
}

// What the list forms accept: the point, line and triangle kinds and the fan,
// with counts of 0 or more and arrays where counts ask for them.
bool ListUsable(int primitive, const void* vertices, int count, const void* indices, int indexCount, bool indexed) {
  // A count of 0 passes even with a null array, so an empty draw is accepted. The index arguments
  // are looked at just for the indexed forms; the others pass null and 0.
  if (primitive < 1 || primitive > kTriangleFan || count < 0) return false;
  if (count > 0 && vertices == nullptr) return false;
  if (indexed && (indexCount < 0 || (indexCount > 0 && indices == nullptr))) return false;
  return true;
}

// The piece of a graph's tile (tile 0 when the index names none).
const GraphDrawPiece& PieceOf(const GraphHandleData* graph, int tile) {
  // The count is capped at the size of the inline array, so a graph with more pieces than that
  // cannot lead to a read past it. With 3 pieces, tiles 1 and 2 are taken as given, while 3 or -1
  // gives tile 0.
  const int count = graph->drawPieceCount < KV_GRAPH_INLINE_DRAW_PIECES ? graph->drawPieceCount
                                                                        : KV_GRAPH_INLINE_DRAW_PIECES;
  return graph->drawPieces[tile > 0 && tile < count ? tile : 0];
}

// The part of the flags word that depends on the image. It is added to the caller's flags, so two
// images of different format lead to different words and PrepareWhenNeeded notices the switch.
uint32_t GraphFlags(const GraphHandleData* graph) {
  uint32_t flags = DRAWPREP_TEXTURED;
  if (graph->shared->format.alpha) flags |= DRAWPREP_IMAGE_ALPHA;
  if (graph->shared->format.alphaTest) flags |= DRAWPREP_IMAGE_ALPHA_TEST;
  return flags;
}

// Compares with the texture already set and skips the call when it is the same, so runs of draws
// from one texture cost no state change. Tiles that share a texture count as the same here.
void BindGraph(const GraphHandleData* graph, int tile) {
  D3D11TextureData* t = D3D11TextureOf(*PieceOf(graph, tile).piece);
  if (t->texture != D3D11Draw.texture) Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
}
void UnbindGraph() {
  if (D3D11Draw.texture != nullptr) Graphics_D3D11_DrawSet_Texture(nullptr, nullptr);
}
// Preparation is skipped when no setting changed, nothing is marked dirty and the flags equal
// those of the last draw. The callers bind their texture before this call, so a change marked by
// the binding is still picked up for the same draw.
void PrepareWhenNeeded(uint32_t flags) {
  if (GraphicsSystem.drawSettingsChanged || D3D11State.drawSetupDirty || flags != D3D11Draw.lastFlags)
    Graphics_D3D11_PrepareDraw(flags);
}

// The 2D forms' flags word without the image's part.
uint32_t Flags2D(int transparent, int use3D, bool culling) {
  // For example, a transparent draw with culling and without 3D gives the transparency,
  // address-mode and culling bits; use3D adds fog and the 3D depth test settings.
  uint32_t flags = (transparent ? DRAWPREP_TRANS : 0u) | DRAWPREP_ADDRESS_MODES;
  if (culling) flags |= DRAWPREP_CULLING;
  if (use3D) flags |= DRAWPREP_FOG | DRAWPREP_DEPTH_3D;
  return flags;
}

// Binds the graph's tile (or no image) and prepares for the flags word.
void BindAndPrepare2D(const GraphHandleData* graph, int tile, uint32_t flags) {
  // The image flags are added just when there is an image. Without one the texture is taken off,
  // so the draw does not pick up the image of an earlier one.
  if (graph != nullptr) {
    flags |= GraphFlags(graph);
    BindGraph(graph, tile);
  } else {
    UnbindGraph();
  }
  PrepareWhenNeeded(flags);
}

// Queued draws go out first, because they belong to the texture and settings in force before this
// call. Flushing after the binding would draw them with the new ones.
int Prepare2D(const GraphHandleData* graph, int transparent, int use3D, int tile) {
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  BindAndPrepare2D(graph, tile, Flags2D(transparent, use3D, true));
  return 0;
}

// Enters the 3D state once and does nothing while it is already set, so a run of user-shader draws
// does not repeat the work.
int EnsureUserState3D() {
  if (!GraphicsSystem.state3DSet) Graphics_Enter3DState(0);
  return 0;
}

}  // namespace

// Common start of the 3D draws that use the library's shaders. The base flags carry what differs
// between them: 0 for unlit vertices and kLit for lit ones. On -1 the caller must not draw.
int Graphics_D3D11_Primitive_Prepare3D(uint32_t base, const GraphHandleData* graph, int transparent, int tile) {
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  if (graph == nullptr) {
    // Without an image the white graph is drawn, so vertex colours come out unchanged.
    graph = Graph_Lookup(Graphics_GetWhiteTexture(), 0);
    // The white graph can be absent, for instance when its handle no longer resolves, and its
    // first piece is read below, so both its data and its pieces are checked.
    if (graph == nullptr || graph->shared == nullptr || graph->drawPieceCount <= 0) return -1;
    // The caller's tile number belonged to an image that was not given, so it is dropped.
    tile = 0;
  }
  const uint32_t flags = base | (transparent ? DRAWPREP_TRANS : 0u) | DRAWPREP_CULLING | DRAWPREP_ADDRESS_MODES |
                         DRAWPREP_DEPTH_3D | DRAWPREP_FOG | GraphFlags(graph);
  BindGraph(graph, tile);
  PrepareWhenNeeded(flags);
  return 0;
}

// ---------------------------------------------------------------------------
// 2D lists

int D3D11_DrawVertexList2D(const ScreenVertex* vertices, int count, int primitive, GraphHandleData* graph,
                           int transparent, int use3D, int, int, int tile) {
  // The arguments are checked before Prepare2D, so a refused call neither flushes the queue nor
  // changes a binding.
  if (!D3D11Dev_Exists() || !ListUsable(primitive, vertices, count, nullptr, 0, false)) return -1;
  if (Prepare2D(graph, transparent, use3D, tile) != 0) return -1;
  // The 16-bit format is a filler here, as no indices are passed and DrawArrays then does not use
  // it.
  DrawArrays(1, primitive, vertices, count, nullptr, 0, DXGI_FORMAT_R16_UINT, 1);
  return 0;
}

// Shared body of the 16- and 32-bit indexed 2D lists, which differ just in the format they pass.
// Unlike the plain list, these take neither a tile nor the 3D switch, so tile 0 and no fog or 3D
// depth are used.
static int IndexedList2D(const ScreenVertex* vertices, int count, const void* indices, int indexCount, int primitive,
                         GraphHandleData* graph, int transparent, DXGI_FORMAT format) {
  if (!D3D11Dev_Exists() || !ListUsable(primitive, vertices, count, indices, indexCount, true)) return -1;
  if (Prepare2D(graph, transparent, 0, 0) != 0) return -1;
  DrawArrays(1, primitive, vertices, count, indices, indexCount, format, 1);
  return 0;
}
int D3D11_DrawIndexedList2D(const ScreenVertex* vertices, int count, const uint16_t* indices, int indexCount,
                            int primitive, GraphHandleData* graph, int transparent) {
  return IndexedList2D(vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R16_UINT);
}
int D3D11_DrawIndexed32List2D(const ScreenVertex* vertices, int count, const uint32_t* indices, int indexCount,
                              int primitive, GraphHandleData* graph, int transparent) {
  return IndexedList2D(vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R32_UINT);
}

// The pointer's type depends on the shadowMap argument: a shadow-map record when it is non-zero, a
// graph or null otherwise. Mode 1 marks the quads of the 3D image drawers; it turns culling off
// and has the texture coordinates filled in here.
int D3D11_DrawPolygons2D(const void* vertices, int count, int primitive, void* graphOrShadowMap, int transparent,
                         int mode, int use3D, int turnX, int turnY, int tile, int shadowMap) {
  if (!D3D11Dev_Exists() || !ListUsable(primitive, vertices, count, nullptr, 0, false)) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  // With a shadow map the graph stays null, so the pointer is not read as the wrong type and the
  // coordinate step below is skipped.
  const auto* graph = shadowMap ? nullptr : static_cast<const GraphHandleData*>(graphOrShadowMap);
  if (shadowMap) {
    // The shadow map's depth image as the texture; without a usable shadow
    // map the vertices are drawn with the device state as it is.
    if (Graphics_D3D11_ShadowMap_BindAsTexture(static_cast<ShadowMapHandleData*>(graphOrShadowMap)) == 0)
      PrepareWhenNeeded(Flags2D(transparent, use3D, mode != 1) | DRAWPREP_TEXTURED);
  } else {
    BindAndPrepare2D(graph, tile, Flags2D(transparent, use3D, mode != 1));
  }
  if (mode == 1 && graph != nullptr) {
    // The 3D image drawers' quads: each full group of six vertices gets the
    // tile's corners, kept in the caller's array.
    const GraphDrawPiece& piece = PieceOf(graph, tile);
    // Corners 0 and 3 of the piece lie opposite each other, so these two give the tile's whole
    // rectangle in texture coordinates.
    float uLeft = piece.vertex[0].u, vTop = piece.vertex[0].v;
    float uRight = piece.vertex[3].u, vBottom = piece.vertex[3].v;
    // Mirroring swaps the edges and leaves the positions alone. A tile from u 0.25 to 0.5 then
    // runs from 0.5 on the left to 0.25 on the right.
    if (turnX) std::swap(uLeft, uRight);
    if (turnY) std::swap(vTop, vBottom);
    // The six vertices form two triangles: top left, top right, bottom left, then bottom right,
    // bottom left, top right. The caller's positions must follow the same order or the image comes
    // out twisted.
    const float uv[6][2] = {{uLeft, vTop},    {uRight, vTop},    {uLeft, vBottom},
                            {uRight, vBottom}, {uLeft, vBottom}, {uRight, vTop}};
    // The const is cast away to write the coordinates, so in mode 1 with a graph the array has to
    // be writable memory.
    auto* v = static_cast<ScreenVertex*>(const_cast<void*>(vertices));
    // With 14 vertices the groups start at 0 and 6, and the last two vertices keep the coordinates
    // they came with.
    for (int group = 0; group + 6 <= count; group += 6)
      for (int i = 0; i < 6; ++i) {
        v[group + i].u = uv[i][0];
        v[group + i].v = uv[i][1];
      }
  }
  DrawArrays(1, primitive, vertices, count, nullptr, 0, DXGI_FORMAT_R16_UINT, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// 3D lists

static int List3D(int layout, uint32_t base, const void* vertices, int count, const void* indices, int indexCount,
                  int primitive, GraphHandleData* graph, int transparent, DXGI_FORMAT format, bool indexed) {
  // Shared body of the six library-shader 3D lists. Layout 4 comes with no extra flags and layout
  // 5 with the lighting ones; the image is taken from tile 0.
  if (!D3D11Dev_Exists() || !ListUsable(primitive, vertices, count, indices, indexCount, indexed)) return -1;
  if (Graphics_D3D11_Primitive_Prepare3D(base, graph, transparent, 0) != 0) return -1;
  DrawArrays(layout, primitive, vertices, count, indexed ? indices : nullptr, indexCount, format, 1);
  return 0;
}

// Added for the lit vertex format in both its forms, the arrays below and the vertex buffers of
// type 0.
constexpr uint32_t kLit = DRAWPREP_LIGHTING | DRAWPREP_SPECULAR;

int D3D11_DrawPolygons3D(const void* vertices, int count, int primitive, GraphHandleData* graph, int transparent) {
  return List3D(4, 0, vertices, count, nullptr, 0, primitive, graph, transparent, DXGI_FORMAT_R16_UINT, false);
}
int D3D11_DrawIndexedPolygons3D(const void* vertices, int count, const uint16_t* indices, int indexCount,
                                int primitive, GraphHandleData* graph, int transparent) {
  return List3D(4, 0, vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R16_UINT, true);
}
int D3D11_DrawIndexed32Polygons3D(const void* vertices, int count, const uint32_t* indices, int indexCount,
                                  int primitive, GraphHandleData* graph, int transparent) {
  return List3D(4, 0, vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R32_UINT, true);
}
int D3D11_DrawVertexList3D(const LitVertex* vertices, int count, int primitive, GraphHandleData* graph,
                           int transparent) {
  return List3D(5, kLit, vertices, count, nullptr, 0, primitive, graph, transparent, DXGI_FORMAT_R16_UINT, false);
}
int D3D11_DrawIndexedList3D(const LitVertex* vertices, int count, const uint16_t* indices, int indexCount,
                            int primitive, GraphHandleData* graph, int transparent) {
  return List3D(5, kLit, vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R16_UINT,
                true);
}
int D3D11_DrawIndexed32List3D(const LitVertex* vertices, int count, const uint32_t* indices, int indexCount,
                              int primitive, GraphHandleData* graph, int transparent) {
  return List3D(5, kLit, vertices, count, indices, indexCount, primitive, graph, transparent, DXGI_FORMAT_R32_UINT,
                true);
}

// ---------------------------------------------------------------------------
// User-shader lists

static int UserList(bool is2D, const void* vertices, int count, const void* indices, int indexCount, int primitive,
                    DXGI_FORMAT format, bool indexed) {
  // Shared body of the six user-shader lists. No graph is taken or bound here, as the textures of
  // such draws are not part of the arguments.
  if (!D3D11Dev_Exists() || !ListUsable(primitive, vertices, count, indices, indexCount, indexed)) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  if (is2D) {
    Graphics_D3D11_PrepareUserShaderDraw(0, 1);
  } else {
    Graphics_D3D11_PrepareUserShaderDraw(DRAWPREP_LIGHTING | DRAWPREP_FOG, 0);
    EnsureUserState3D();
  }
  // Layout 7 is the 2D user vertex and 6 the 3D one. Neither has an entry in ColoursOf, so the
  // user's shader gets the colour bytes in the order the caller wrote them.
  DrawArrays(is2D ? 7 : 6, primitive, vertices, count, indexed ? indices : nullptr, indexCount, format, is2D ? 1 : 0);
  return 0;
}

int D3D11_DrawVertexList2DShader(const ScreenVertex* vertices, int count, int primitive) {
  return UserList(true, vertices, count, nullptr, 0, primitive, DXGI_FORMAT_R16_UINT, false);
}
int D3D11_DrawIndexedList2DShader(const ScreenVertex* vertices, int count, const uint16_t* indices, int indexCount,
                                  int primitive) {
  return UserList(true, vertices, count, indices, indexCount, primitive, DXGI_FORMAT_R16_UINT, true);
}
int D3D11_DrawIndexed32List2DShader(const ScreenVertex* vertices, int count, const uint32_t* indices,
                                    int indexCount, int primitive) {
  return UserList(true, vertices, count, indices, indexCount, primitive, DXGI_FORMAT_R32_UINT, true);
}
// The untyped array must hold vertices of layout 6, the same 88-byte form that the user vertex
// buffers further down use.
int D3D11_DrawVertexList3DShader(const void* vertices, int count, int primitive) {
  return UserList(false, vertices, count, nullptr, 0, primitive, DXGI_FORMAT_R16_UINT, false);
}
int D3D11_DrawIndexedList3DShader(const void* vertices, int count, const uint16_t* indices, int indexCount,
                                  int primitive) {
  return UserList(false, vertices, count, indices, indexCount, primitive, DXGI_FORMAT_R16_UINT, true);
}
int D3D11_DrawIndexed32List3DShader(const void* vertices, int count, const uint32_t* indices, int indexCount,
                                    int primitive) {
  return UserList(false, vertices, count, indices, indexCount, primitive, DXGI_FORMAT_R32_UINT, true);
}

// ---------------------------------------------------------------------------
// Buffer handles

namespace {

// The buffer-handle forms draw the kinds Direct3D 11 has (1-5), within the
// buffers' own ranges.
bool BufferRangeUsable(int primitive, int first, int count, int total) {
  // The sum is taken in 64 bits, since two large int values could overflow and pass as negative.
  // With 100 elements, first 90 and count 10 is accepted, while count 11 is refused. Fans are
  // refused because no list is built for buffers.
  return primitive >= 1 && primitive <= 5 && first >= 0 && count >= 0 && int64_t{first} + count <= total;
}

DXGI_FORMAT IndexFormatOf(const IndexBufferHandleData* indices) {
  return indices->type == 1 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
}

// The pointer is borrowed: no reference is added, so the area stays the owner and callers must not
// release it.
ID3D11Buffer* ObjectOf(const GraphicsBackendArea* area) {
  return area != nullptr ? static_cast<ID3D11Buffer*>(area->object) : nullptr;
}

// Binds the buffers, commits and draws: Draw(count, start) without an index
// buffer, else DrawIndexed(count, start, base vertex).
int SubmitBuffers(int primitive, int layout, int stride, const VertexBufferHandleData* vertices,
                  const IndexBufferHandleData* indices, int start, int count, int baseVertex) {
  ID3D11Buffer* vertexBuffer = ObjectOf(vertices->backend);
  ID3D11Buffer* indexBuffer = indices != nullptr ? ObjectOf(indices->backend) : nullptr;
  // Checked before any state is touched. A handle can be without its device object, and then there
  // is nothing to draw from.
  if (vertexBuffer == nullptr || (indices != nullptr && indexBuffer == nullptr)) return -1;
  Graphics_D3D11_StateCache_SetPrimitiveTopology(primitive);
  Graphics_D3D11_StateCache_BindInputLayout(D3D11Backend.standardLayouts[layout]);
  // Layout 5 is the lit format drawn with the library's shaders, which are chosen here. Layout 6
  // skips this, as the user's own shaders are to stay in place. A result of 0 means failure.
  if (layout == 5 && Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
  Graphics_D3D11_StateCache_BindVertexBuffer(vertexBuffer, stride);
  if (indices != nullptr) Graphics_D3D11_StateCache_BindIndexBuffer(indexBuffer, IndexFormatOf(indices));
  // The states set above are collected by the cache, so they have to be committed after the last
  // of them and before the draw.
  Graphics_D3D11_StateCache_CommitPending();
  // The base vertex is added to each index by the device: index 3 with base 100 reads vertex 103.
  // The start counts indices here, but vertices in the unindexed draw.
  if (indices != nullptr) D3D11Ctx_DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(start), baseVertex);
  else D3D11Ctx_Draw(static_cast<UINT>(count), static_cast<UINT>(start));
  ++GraphicsSystem.drawCallCounter;
  return 0;
}

}  // namespace

int D3D11_DrawVertexBuffer3D(VertexBufferHandleData* vertices, int primitive, int start, int count,
                             GraphHandleData* graph, int transparent) {
  // Type 0 is the lit format, drawn as layout 5 with 48 bytes a vertex. Another type has another
  // vertex size and would be read wrongly, so it is refused.
  if (!D3D11Dev_Exists() || vertices == nullptr || vertices->type != 0) return -1;
  if (!BufferRangeUsable(primitive, start, count, vertices->count)) return -1;
  if (Graphics_D3D11_Primitive_Prepare3D(kLit, graph, transparent, 0) != 0) return -1;
  return SubmitBuffers(primitive, 5, 48, vertices, nullptr, start, count, 0);
}

int D3D11_DrawIndexedBuffer3D(VertexBufferHandleData* vertices, IndexBufferHandleData* indices, int primitive,
                              int baseVertex, int, int, int startIndex, int indexCount, GraphHandleData* graph,
                              int transparent) {
  if (!D3D11Dev_Exists() || vertices == nullptr || indices == nullptr || vertices->type != 0) return -1;
  // For an indexed draw the range is measured in the index buffer, not the vertex buffer. The
  // three unnamed arguments play no part in the draw.
  if (!BufferRangeUsable(primitive, startIndex, indexCount, indices->count)) return -1;
  if (Graphics_D3D11_Primitive_Prepare3D(kLit, graph, transparent, 0) != 0) return -1;
  return SubmitBuffers(primitive, 5, 48, vertices, indices, startIndex, indexCount, baseVertex);
}

static int UserBuffers(int vertexHandle, int indexHandle, bool indexed, int primitive, int start, int count,
                       int baseVertex) {
  if (!D3D11Dev_Exists()) return -1;
  // Looked up once without and, for indexed draws, once again after the index buffer, because the
  // first kind of lookup may wait for loading and records can move meanwhile.
  auto* vertices = reinterpret_cast<VertexBufferHandleData*>(
      Graphics_LookupLoaded(vertexHandle, KV_HANDLE_KIND_VERTEXBUFFER, 0));
  IndexBufferHandleData* indices = nullptr;
  if (indexed) {
    indices = reinterpret_cast<IndexBufferHandleData*>(
        Graphics_LookupLoaded(indexHandle, KV_HANDLE_KIND_INDEXBUFFER, 0));
    if (indices == nullptr) return -1;
    // The index wait may have moved the vertex record.
    vertices = reinterpret_cast<VertexBufferHandleData*>(
        Graphics_LookupLoaded(vertexHandle, KV_HANDLE_KIND_VERTEXBUFFER, 1));
  }
  // One check serves both paths, as it sees whichever lookup came last. Type 1 is the user-shader
  // format, drawn as layout 6 with 88 bytes a vertex.
  if (vertices == nullptr || vertices->type != 1) return -1;
  if (!BufferRangeUsable(primitive, start, count, indexed ? indices->count : vertices->count)) return -1;
  EnsureUserState3D();
  Graphics_D3D11_FlushQueuedDraws();
  Graphics_D3D11_PrepareUserShaderDraw(DRAWPREP_LIGHTING | DRAWPREP_FOG, 0);
  // The index record is null for unindexed draws, which is what makes SubmitBuffers choose the
  // plain Draw.
  return SubmitBuffers(primitive, 6, 88, vertices, indices, start, count, baseVertex);
}

// The -1 stands in for an index handle and is not looked up, since indexed is false.
int D3D11_DrawVertexBuffer3DShader(int vertexBuffer, int primitive, int start, int count) {
  return UserBuffers(vertexBuffer, -1, false, primitive, start, count, 0);
}
int D3D11_DrawIndexedBuffer3DShader(int vertexBuffer, int indexBuffer, int primitive, int baseVertex, int, int,
                                    int startIndex, int indexCount) {
  return UserBuffers(vertexBuffer, indexBuffer, true, primitive, startIndex, indexCount, baseVertex);
}
