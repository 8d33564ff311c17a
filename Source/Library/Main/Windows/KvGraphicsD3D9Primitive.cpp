// Korvan: the Direct3D 9 back end's user primitives: the caller's 2D, unlit
// 3D and lit 3D vertex lists (with or without 16- or 32-bit indices), from
// arrays or from "VertexBuffer" and "IndexBuffer" handles, library-shaded or
// with the caller's shaders. Each call submits what is pending and draws the
// caller's vertices with one device call, never through the vertex batch.
// Buffer draws are range-checked: vertices, indices and the vertices the
// indices reach must lie inside their buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvShadowMap.h"

namespace {

// The unlit 3D word and the 2D word differ only in bits 0x880: 0x5078 | 0x880 = 0x58F8.
// Graphics_D3D9_DrawVertexArray2D clears the same two bits when its draw is not placed in 3D, so a
// change to one place must be matched in the other. The transparency and image bits are not part
// of these words; they are added for each draw.
constexpr uint32_t kPrimFlags2D = 0x5078, kPrimFlags2DIn3D = 0x58F8, kPrimFlags3D = 0x58F8, kPrimFlagsLit = 0xDEF8;
constexpr uint32_t kPrimShader2D = 0x18, kPrimShader3D = 0xA98;

bool PrimHasDevice() { return DirectX.Device9 != nullptr; }

// Runs once after each device draw call, so the counter counts calls and not primitives; a draw of
// zero primitives still adds one.
void PrimCount() { ++GraphicsSystem.drawCallCounter; }

// Steps 2-4 of the library-shaded forms: submit, open a scene, drop the
// blend image.
void PrimBegin() {
  // Pending batched draws go out first, so that they appear beneath this draw and are drawn with
  // the state they were queued under, before anything below changes it.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneBegun();
  D3D9DrawSettings& d = D3D9Draw;
  // A forced refresh marks the texture state and the draw setup dirty even when no blend image is
  // bound. Without one, the block runs only if there is a blend image to drop, and an ordinary
  // draw keeps its cached setup.
  if (D3D9State.forceRefresh || d.blendTexture != nullptr) {
    if (!D3D9State.forceRefresh) Graphics_D3D9_FlushQueuedDraws();
    d.textureChanged = 1;
    if (d.blendTexture != nullptr) d.blendStale = 1;
    D3D9State.drawSetupDirty = 1;
    d.blendTexture = nullptr;
  }
}

// Drops the bound texture (the untextured 2D and unlit 3D forms).
void PrimDropTexture() {
  // Returns at once when nothing is bound, so a run of untextured draws does not dirty the setup
  // again and again. Otherwise the flush has to come before mainTexture is cleared, because
  // vertices already queued belong to the old texture.
  D3D9DrawSettings& d = D3D9Draw;
  if (d.mainTexture == nullptr) return;
  if (!D3D9State.forceRefresh) Graphics_D3D9_FlushQueuedDraws();
  d.textureChanged = 1;
  d.blendStale = 1;
  d.mainTexture = nullptr;
  D3D9State.drawSetupDirty = 1;
}

// Turns the image's format into preparation flags: plain image, with alpha, with a colour key, or
// both. Both graph and its shared record must exist here, as they are read without a test.
uint32_t PrimImageFlags(const GraphHandleData* graph) {
  uint32_t flags = D3D9PREP_IMAGE;
  if (graph->shared->format.alpha) flags |= D3D9PREP_IMAGE_ALPHA;
  if (graph->shared->format.alphaTest) flags |= D3D9PREP_IMAGE_COLOUR_KEY;
  return flags;
}

// A piece number out of range falls back to piece 0: for an image of 3 pieces, piece 5 and piece
// -1 both give the first piece's texture. Null means that there is no image, no shared record, no
// piece or an empty piece slot.
IDirect3DBaseTexture9* PrimTextureOf(const GraphHandleData* graph, int piece) {
  if (graph == nullptr || graph->shared == nullptr || graph->drawPieceCount < 1) return nullptr;
  const int i = piece >= 0 && piece < graph->drawPieceCount ? piece : 0;
  const GraphDrawPiece& p = graph->drawPieces[i];
  return p.piece != nullptr ? D3D9TextureOf(*p.piece)->texture : nullptr;
}

// Step 5 and 6: texture and flags word, then the preparation. Lit forms take
// the white image without one; false when that cannot be had.
bool PrimTextureAndPrepare(const GraphHandleData* graph, int transparent, uint32_t base, bool lit, int piece = 0) {
  // Only lit forms without an image can get false from this, so the 2D and unlit 3D callers ignore
  // the result. The texture is settled before the preparation at the end, which therefore works on
  // the new binding and on flags that describe the same image.
  uint32_t flags = (transparent ? D3D9PREP_TRANS : 0u) | base;
  if (graph == nullptr && lit) {
    // The white image stands in for a missing one and is then treated like a caller's image,
    // including its format flags. Its texture is tested here as well as its handle, since a record
    // without a usable piece would leave the lit draw with no texture.
    const int white = Graphics_GetWhiteTexture();
    graph = white > 0 ? Graph_Lookup(white, 0) : nullptr;
    if (graph == nullptr || PrimTextureOf(graph, 0) == nullptr) return false;
  }
  if (graph != nullptr) {
    flags |= PrimImageFlags(graph);
    IDirect3DBaseTexture9* texture = PrimTextureOf(graph, piece);
    // The binding is compared first, so repeated draws with the same image do not go through a
    // texture change. A graph without a usable piece gives null here, which unbinds whatever
    // texture was set before.
    if (texture != D3D9Draw.mainTexture) Graphics_D3D9_SetTexture(texture);
  } else {
    PrimDropTexture();
  }
  Graphics_D3D9_PrepareIfNeeded(flags);
  return true;
}

// Step 7 for lit vertices: the plain-3D shaders with the lit declaration
// while shadow maps or shader lighting are in use, else the fixed format.
void PrimLitFormat() {
  // Shader support is required for the first branch; on top of it, one of the three conditions is
  // enough. The declaration and the shader setup belong together, as the shaders read their inputs
  // through that declaration. Both branches describe the same LitVertex data, so callers use one
  // stride for either.
  const GraphicsSystemState& g = GraphicsSystem;
  if (g.shaderSupport && (g.shadowMapSlotCount > 0 || g.shadowMapDrawing || D3D9DrawMore.shaderLighting)) {
    Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.base[7]);
    Graphics_D3D9_Shader_Normal3DDraw_Setup();
  } else {
    Graphics_D3D9_SelectVertexFormat(7);
  }
}

// Clamps a negative or zero result to 0. Without this, a result of -1 would become 4294967295 when
// cast to UINT, and the device would be asked to read far past the caller's array.
UINT PrimPrimitives(int primitive, int count) {
  const int n = Graphics_D3D9_PrimitiveCount(primitive, count);
  return n > 0 ? static_cast<UINT>(n) : 0u;
}

// The primitive number is cast straight to D3DPRIMITIVETYPE, so callers must use Direct3D's own
// numbering. The device reads the vertices during the call, so they may be temporary, like the
// vector in PrimDrawFogged2D. The stride must match the vertex format selected beforehand.
void PrimDrawList(int primitive, const void* vertices, int count, UINT stride) {
  D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive), PrimPrimitives(primitive, count), vertices, stride);
  PrimCount();
}

// The primitive count comes from indexCount, not from vertexCount. The arrays are not
// range-checked: the call declares that the indices use vertices 0 to vertexCount - 1, and the
// caller has to keep to that. The flag index32 must match the real width of the untyped index
// array.
void PrimDrawIndexed(int primitive, const void* vertices, int vertexCount, const void* indices, int indexCount,
                     bool index32, UINT stride) {
  D3D9Dev_DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive), 0, static_cast<UINT>(vertexCount),
                                 PrimPrimitives(primitive, indexCount), indices,
                                 index32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, vertices, stride);
  PrimCount();
}

// The index of entry i of an index buffer's system copy.
uint32_t PrimIndexAt(const IndexBufferHandleData* ib, int i) {
  // Type 1 holds 32-bit indices and any other type is read as 16-bit, the same rule that
  // PrimDrawIndexedBuffer uses for the device format. The caller must have checked that the system
  // copy exists and that i lies inside it.
  if (ib->type == 1) return static_cast<const uint32_t*>(ib->system)[i];
  return static_cast<const uint16_t*>(ib->system)[i];
}

// Range checks of a buffer draw: false when it would read past a buffer.
bool PrimBufferRangeOk(const VertexBufferHandleData* vb, int start, int count) {
  // The sum is made in 64 bits, because a start near the largest int plus a count would overflow
  // and could slip past the comparison. With 100 vertices, start 90 and count 10 pass, while count
  // 11 reaches 101 and is refused. An empty range at the very end, start 100 and count 0, also
  // passes.
  return vb != nullptr && start >= 0 && count >= 0 && static_cast<int64_t>(start) + count <= vb->count;
}

bool PrimIndexedRangeOk(const VertexBufferHandleData* vb, const IndexBufferHandleData* ib, int baseVertex,
                        int startIndex, int indexCount) {
  // The system copy of the indices is required even if the draw itself will use the device buffer,
  // because the loop below reads the indices from it.
  if (vb == nullptr || ib == nullptr || ib->system == nullptr || startIndex < 0 || indexCount < 0 || baseVertex < 0 ||
      static_cast<int64_t>(startIndex) + indexCount > ib->count)
    return false;
  // Each index is tested on every draw, so the cost grows with indexCount. With baseVertex 10 and
  // 100 vertices, index 89 reaches vertex 99 and passes, while index 90 reaches 100 and refuses
  // the whole draw. Indices are unsigned and added in 64 bits, so a huge 32-bit index stays large
  // instead of turning negative.
  for (int i = 0; i < indexCount; ++i) {
    if (static_cast<int64_t>(baseVertex) + PrimIndexAt(ib, startIndex + i) >= vb->count) return false;
  }
  return true;
}

// Null means that the buffer has no device object; the draw functions then read the system copy
// instead. The pointer is borrowed from the handle's record, so it must not be released here.
IDirect3DVertexBuffer9* PrimDeviceBuffer(const VertexBufferHandleData* vb) {
  return vb->backend != nullptr ? static_cast<IDirect3DVertexBuffer9*>(vb->backend->object) : nullptr;
}
IDirect3DIndexBuffer9* PrimDeviceBuffer(const IndexBufferHandleData* ib) {
  return ib->backend != nullptr ? static_cast<IDirect3DIndexBuffer9*>(ib->backend->object) : nullptr;
}

// Expects a range already passed by PrimBufferRangeOk. The device buffer takes start as a vertex
// number, while the system copy needs it as a byte offset: start 10 with 32-byte elements skips
// 320 bytes. Either way, vertex start is the first one drawn.
void PrimDrawBuffer(const VertexBufferHandleData* vb, int primitive, int start, int count) {
  IDirect3DVertexBuffer9* buffer = PrimDeviceBuffer(vb);
  if (buffer != nullptr) {
    Graphics_D3D9_StateCache_BindVertexBuffer(buffer, vb->elementSize);
    D3D9Dev_DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(primitive), static_cast<UINT>(start),
                          PrimPrimitives(primitive, count));
    PrimCount();
    return;
  }
  PrimDrawList(primitive, static_cast<const uint8_t*>(vb->system) + static_cast<size_t>(start) * vb->elementSize, count,
               static_cast<UINT>(vb->elementSize));
}

void PrimDrawIndexedBuffer(const VertexBufferHandleData* vb, const IndexBufferHandleData* ib, int primitive,
                           int baseVertex, int minIndex, int vertexCount, int startIndex, int indexCount) {
  IDirect3DVertexBuffer9* vertices = PrimDeviceBuffer(vb);
  IDirect3DIndexBuffer9* indices = PrimDeviceBuffer(ib);
  // Both device buffers are needed for this path. If either is missing, vertices and indices both
  // come from system memory, because the user-pointer call takes both as plain pointers.
  if (vertices != nullptr && indices != nullptr) {
    Graphics_D3D9_StateCache_BindVertexBuffer(vertices, vb->elementSize);
    Graphics_D3D9_StateCache_BindIndexBuffer(indices);
    D3D9Dev_DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(primitive), baseVertex, static_cast<UINT>(minIndex),
                                 static_cast<UINT>(vertexCount), static_cast<UINT>(startIndex),
                                 PrimPrimitives(primitive, indexCount));
    PrimCount();
    return;
  }
  // The user-pointer call has no parameter for a base vertex or a first index, so both are moved
  // into the pointers. With baseVertex 100 and startIndex 30, 2-byte indices start 60 bytes in,
  // and an index of 5 still reaches vertex 105. minIndex is relative to baseVertex in both paths,
  // so it is passed on unchanged.
  const uint8_t* vertexBase = static_cast<const uint8_t*>(vb->system) + static_cast<size_t>(baseVertex) * vb->elementSize;
  const uint8_t* indexBase = static_cast<const uint8_t*>(ib->system) + static_cast<size_t>(startIndex) * ib->elementSize;
  D3D9Dev_DrawIndexedPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive), static_cast<UINT>(minIndex),
                                 static_cast<UINT>(vertexCount), PrimPrimitives(primitive, indexCount), indexBase,
                                 ib->type == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, vertexBase,
                                 static_cast<UINT>(vb->elementSize));
  PrimCount();
}

// The library-shaded buffer forms' vertex format: lit for type 0, the
// tangent-frame user declaration for type 1.
void PrimBufferFormat(const VertexBufferHandleData* vb) {
  if (vb->type == 0) PrimLitFormat();
  else Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.user[1]);
}

// The user-shader forms' common start; false when they cannot draw.
bool PrimShaderBegin(bool is2D, uint32_t flags, int layout) {
  // Both tests come before the flush, so a refused call leaves the pending draws and the device
  // state as they were. The layout goes to the shader preparation: the 2D forms pass -1 and the 3D
  // array forms pass 1. The 3D state is entered only when it is not already set.
  if (!PrimHasDevice() || !GraphicsSystem.shaderSupport) return false;
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneBegun();
  Graphics_D3D9_PrepareShaderDraw(flags, layout, is2D ? 1 : 0, 0);
  if (!is2D && !GraphicsSystem.state3DSet) Graphics_Enter3DState(0);
  return true;
}

// The cast is unchecked, so Record must be the type that belongs to kind. Callers test the result
// for null before using it.
template <class Record>
Record* PrimLoaded(int handle, int kind) {
  return reinterpret_cast<Record*>(Graphics_LookupLoaded(handle, kind, 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Library-shaded forms

int D3D9_DrawVertexList2D(const ScreenVertex* vertices, int count, int primitive, GraphHandleData* graph,
                          int transparent, int use3D, int, int, int piece) {
  // The flag use3D changes only the preparation word; the vertices keep the same screen-space
  // format and stride. The two unnamed parameters have no effect. The piece chooses which texture
  // of a divided image is bound.
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  PrimTextureAndPrepare(graph, transparent, use3D ? kPrimFlags2DIn3D : kPrimFlags2D, false, piece);
  Graphics_D3D9_SelectVertexFormat(0);
  PrimDrawList(primitive, vertices, count, sizeof(ScreenVertex));
  return 0;
}

// Serves both index widths, which differ only in the format handed to the device. The pointer is
// untyped, so the two public forms below must pass the flag that matches their index type. Images
// are drawn with their first piece, the default of PrimTextureAndPrepare.
static int PrimIndexed2D(const ScreenVertex* vertices, int vertexCount, const void* indices, int indexCount,
                         int primitive, GraphHandleData* graph, int transparent, bool index32) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  PrimTextureAndPrepare(graph, transparent, kPrimFlags2D, false);
  Graphics_D3D9_SelectVertexFormat(0);
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, index32, sizeof(ScreenVertex));
  return 0;
}

int D3D9_DrawIndexedList2D(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                           int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexed2D(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, false);
}

int D3D9_DrawIndexed32List2D(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                             int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexed2D(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, true);
}

// The vertices arrive untyped but are read as ColorVertex3D, both by vertex format 6 and by the
// stride; any other layout would be misread without an error.
int D3D9_DrawPolygons3D(const void* vertices, int count, int primitive, GraphHandleData* graph, int transparent) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  PrimTextureAndPrepare(graph, transparent, kPrimFlags3D, false);
  Graphics_D3D9_SelectVertexFormat(6);
  PrimDrawList(primitive, vertices, count, sizeof(ColorVertex3D));
  return 0;
}

static int PrimIndexed3D(const void* vertices, int vertexCount, const void* indices, int indexCount, int primitive,
                         GraphHandleData* graph, int transparent, bool index32) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  PrimTextureAndPrepare(graph, transparent, kPrimFlags3D, false);
  Graphics_D3D9_SelectVertexFormat(6);
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, index32, sizeof(ColorVertex3D));
  return 0;
}

int D3D9_DrawIndexedPolygons3D(const void* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                               int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexed3D(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, false);
}

int D3D9_DrawIndexed32Polygons3D(const void* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                                 int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexed3D(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, true);
}

int D3D9_DrawVertexList3D(const LitVertex* vertices, int count, int primitive, GraphHandleData* graph,
                          int transparent) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  // Fails when the caller gave no image and the white one cannot be had. Nothing is drawn then,
  // but PrimBegin has already submitted the pending draws and dropped the blend image.
  if (!PrimTextureAndPrepare(graph, transparent, kPrimFlagsLit, true)) return -1;
  PrimLitFormat();
  PrimDrawList(primitive, vertices, count, sizeof(LitVertex));
  return 0;
}

static int PrimIndexedLit(const LitVertex* vertices, int vertexCount, const void* indices, int indexCount,
                          int primitive, GraphHandleData* graph, int transparent, bool index32) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  if (!PrimTextureAndPrepare(graph, transparent, kPrimFlagsLit, true)) return -1;
  PrimLitFormat();
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, index32, sizeof(LitVertex));
  return 0;
}

int D3D9_DrawIndexedList3D(const LitVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                           int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexedLit(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, false);
}

int D3D9_DrawIndexed32List3D(const LitVertex* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                             int primitive, GraphHandleData* graph, int transparent) {
  return PrimIndexedLit(vertices, vertexCount, indices, indexCount, primitive, graph, transparent, true);
}

int D3D9_DrawVertexBuffer3D(VertexBufferHandleData* vb, int primitive, int start, int count, GraphHandleData* graph,
                            int transparent) {
  // The range is checked before PrimBegin, so a refused draw neither submits pending work nor
  // changes any state. The test also covers a null vb, which the later steps read freely.
  if (!PrimHasDevice() || !PrimBufferRangeOk(vb, start, count)) return -1;
  PrimBegin();
  if (!PrimTextureAndPrepare(graph, transparent, kPrimFlagsLit, true)) return -1;
  PrimBufferFormat(vb);
  PrimDrawBuffer(vb, primitive, start, count);
  return 0;
}

int D3D9_DrawIndexedBuffer3D(VertexBufferHandleData* vb, IndexBufferHandleData* ib, int primitive, int baseVertex,
                             int minIndex, int vertexCount, int startIndex, int indexCount, GraphHandleData* graph,
                             int transparent) {
  // This check walks all the indices in the range, so large index buffers pay for it on every
  // call. It must stay ahead of PrimBegin and of PrimDrawIndexedBuffer, which uses both records
  // and the offsets without testing them.
  if (!PrimHasDevice() || !PrimIndexedRangeOk(vb, ib, baseVertex, startIndex, indexCount)) return -1;
  PrimBegin();
  if (!PrimTextureAndPrepare(graph, transparent, kPrimFlagsLit, true)) return -1;
  PrimBufferFormat(vb);
  PrimDrawIndexedBuffer(vb, ib, primitive, baseVertex, minIndex, vertexCount, startIndex, indexCount);
  return 0;
}

// ---------------------------------------------------------------------------
// Screen-space vertices of 3D draws under fog

namespace {

// A screen vertex with the fog factor in its specular alpha: fixed-function
// fog takes the factor of screen-space vertices from there.
struct FoggedScreenVertex {
  // The field order is fixed by Direct3D's flexible vertex format: position with rhw, diffuse,
  // specular, then texture coordinates. That puts diffuse at byte 16, specular at 20 and u at 24,
  // 32 bytes in all. Members cannot be reordered or added without changing kFoggedScreenFVF to
  // suit.
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
constexpr uint32_t kFoggedScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// The screen vertices of a 3D draw (images placed in 3D) under fog: drawn
// with each one's fog factor from its view depth 1 / rhw; false (nothing
// drawn) without fog, or while the library's 2D vertex shader takes these
// vertices.
bool PrimDrawFogged2D(const ScreenVertex* vertices, int count, int primitive) {
  const GraphicsSystemState& g = GraphicsSystem;
  const D3D9StateCache& s = D3D9State;
  // The range test leaves exponential, squared exponential and linear fog. An empty or negative
  // count is turned away here too, before it could size the vector; the caller then goes on to its
  // ordinary draw.
  if (!s.fogEnable || s.fogMode < D3DFOG_EXP || s.fogMode > D3DFOG_LINEAR || count <= 0) return false;
  if (g.shaderSupport != 0 && g.transform2DOn && g.state2DSet) return false;
  std::vector<FoggedScreenVertex> fogged(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const ScreenVertex& a = vertices[i];
    // For a screen vertex rhw is 1 / depth, so rhw 0.01 gives depth 100. A zero rhw counts as
    // depth 0 instead of being divided by.
    const uint32_t alpha = Graphics_D3D9_ScreenVertexFogAlpha(a.rhw != 0.0f ? 1.0f / a.rhw : 0.0f);
    // The factor goes into the top byte: 128 becomes 0x80000000. The specular colour below it
    // stays zero, so it adds no light to the image.
    fogged[static_cast<size_t>(i)] = {a.x, a.y, a.z, a.rhw, a.color, alpha << 24, a.u, a.v};
  }
  Graphics_D3D9_StateCache_UseFVF(kFoggedScreenFVF);
  PrimDrawList(primitive, fogged.data(), count, sizeof(FoggedScreenVertex));
  return true;
}

}  // namespace

// Gives the share of the vertex's own colour that remains: 255 is no fog and 0 is fog colour only.
// Linear fog from 100 to 300 at depth 150 gives (300 - 150) / 200 = 0.75, or 191. Exponential fog
// of density 0.01 at depth 100 gives e^-1, about 0.368, or 94.
uint32_t Graphics_D3D9_ScreenVertexFogAlpha(float depth) {
  const D3D9StateCache& s = D3D9State;
  if (!s.fogEnable || s.fogMode < D3DFOG_EXP || s.fogMode > D3DFOG_LINEAR) return 255;
  float f = 1.0f;
  // Equal start and end would divide by zero, so such a range counts as no fog. Depths before the
  // start give more than 1 and depths past the end give less than 0; the clamp below brings both
  // into range before the conversion to an unsigned value.
  if (s.fogMode == D3DFOG_LINEAR) f = s.fogEnd != s.fogStart ? (s.fogEnd - depth) / (s.fogEnd - s.fogStart) : 1.0f;
  if (s.fogMode == D3DFOG_EXP) f = std::exp(-depth * s.fogDensity);
  if (s.fogMode == D3DFOG_EXP2) f = std::exp(-(depth * s.fogDensity) * (depth * s.fogDensity));
  return static_cast<uint32_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

// The meaning of image depends on shadowMap: a graph record when it is zero, a shadow map record
// otherwise. A wrong flag would make the cast read the wrong type.
int Graphics_D3D9_DrawVertexArray2D(const void* vertices, int count, int primitive, void* image, int transparent,
                                    int quadCoordinates, int use3D, int mirrorU, int mirrorV, int piece,
                                    int shadowMap) {
  if (!PrimHasDevice()) return -1;
  PrimBegin();
  uint32_t flags = (transparent ? D3D9PREP_TRANS : 0u) | (quadCoordinates ? 0x1880u : 0x58F8u);
  // For a draw that is not in 3D, 0x58F8 becomes 0x5078, the same word as kPrimFlags2D, and 0x1880
  // becomes 0x1000.
  if (!use3D) flags &= ~0x880u;
  const GraphHandleData* graph = nullptr;
  if (!shadowMap) {
    graph = static_cast<const GraphHandleData*>(image);
    IDirect3DBaseTexture9* texture = nullptr;
    if (graph != nullptr) {
      flags |= PrimImageFlags(graph);
      texture = PrimTextureOf(graph, piece);
    }
    if (texture != D3D9Draw.mainTexture) Graphics_D3D9_SetTexture(texture);
    Graphics_D3D9_PrepareIfNeeded(flags);
  } else {
    // The graphics core hands over the shadow map's record, validated.
    const auto* map = static_cast<const ShadowMapHandleData*>(image);
    if (map != nullptr && map->backend[0] != nullptr) {
      auto* texture = static_cast<IDirect3DBaseTexture9*>(map->backend[0]);
      if (texture != D3D9Draw.mainTexture) Graphics_D3D9_SetTexture(texture);
      // A shadow map carries no image format, so only the plain image flag is added. As graph
      // stays null on this path, the texture coordinates are never rewritten for a shadow map.
      Graphics_D3D9_PrepareIfNeeded(flags | D3D9PREP_IMAGE);
    }
  }
  // With quadCoordinates and an image that has pieces, the loop below writes into the caller's own
  // array. The memory must then be writable, and the caller finds its u and v values replaced
  // afterwards.
  auto* v = const_cast<ScreenVertex*>(static_cast<const ScreenVertex*>(vertices));
  if (quadCoordinates && graph != nullptr && graph->drawPieceCount > 0) {
    const GraphDrawPiece& p = graph->drawPieces[0];
    // Corner 0 gives the left and top edges, corner 1 the right edge and corner 2 the bottom edge.
    // Mirroring swaps two edges, so the positions stay put and only the picture is flipped.
    float uL = p.vertex[0].u, vT = p.vertex[0].v, uR = p.vertex[1].u, vB = p.vertex[2].v;
    if (mirrorU) std::swap(uL, uR);
    if (mirrorV) std::swap(vT, vB);
    // Each quad is two triangles in the order top left, top right, bottom left, then bottom right,
    // bottom left, top right. The caller's positions must follow the same order, or the image
    // would be twisted.
    const float us[6] = {uL, uR, uL, uR, uL, uR}, vs[6] = {vT, vT, vB, vB, vB, vT};
    // Only whole quads are filled in: with 14 vertices, two quads are rewritten and the last two
    // vertices keep their coordinates.
    for (int q = 0; q < count / 6; ++q) {
      for (int i = 0; i < 6; ++i) v[q * 6 + i].u = us[i], v[q * 6 + i].v = vs[i];
    }
  }
  // Comes after the coordinates are filled in, because the fogged draw copies them. True means
  // that it has already drawn, so going on would draw the vertices twice. False leaves the
  // ordinary path, which sees the rewritten coordinates too, since v and vertices are the same
  // memory.
  if (use3D && PrimDrawFogged2D(v, count, primitive)) return 0;
  Graphics_D3D9_SelectVertexFormat(2);
  PrimDrawList(primitive, vertices, count, sizeof(ScreenVertex));
  return 0;
}

// ---------------------------------------------------------------------------
// User-shader forms

int D3D9_DrawVertexList2DShader(const ScreenVertex* vertices, int count, int primitive) {
  if (!PrimShaderBegin(true, kPrimShader2D, -1)) return -1;
  // The records must lie 40 bytes apart, the stride given here and in the two indexed 2D shader
  // forms.
  PrimDrawList(primitive, vertices, count, 40);
  return 0;
}

int D3D9_DrawIndexedList2DShader(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices,
                                 int indexCount, int primitive) {
  if (!PrimShaderBegin(true, kPrimShader2D, -1)) return -1;
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, false, 40);
  return 0;
}

int D3D9_DrawIndexed32List2DShader(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices,
                                   int indexCount, int primitive) {
  if (!PrimShaderBegin(true, kPrimShader2D, -1)) return -1;
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, true, 40);
  return 0;
}

int D3D9_DrawVertexList3DShader(const void* vertices, int count, int primitive) {
  if (!PrimShaderBegin(false, kPrimShader3D, 1)) return -1;
  // The array must hold ShaderVertex3D records, to suit layout 1 given to PrimShaderBegin. The
  // pointer is untyped, so nothing checks this.
  PrimDrawList(primitive, vertices, count, sizeof(ShaderVertex3D));
  return 0;
}

int D3D9_DrawIndexedList3DShader(const void* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                                 int primitive) {
  if (!PrimShaderBegin(false, kPrimShader3D, 1)) return -1;
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, false, sizeof(ShaderVertex3D));
  return 0;
}

int D3D9_DrawIndexed32List3DShader(const void* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                                   int primitive) {
  if (!PrimShaderBegin(false, kPrimShader3D, 1)) return -1;
  PrimDrawIndexed(primitive, vertices, vertexCount, indices, indexCount, true, sizeof(ShaderVertex3D));
  return 0;
}

int D3D9_DrawVertexBuffer3DShader(int vertexBuffer, int primitive, int start, int count) {
  // Takes a handle rather than a record, unlike the library-shaded buffer form, so the lookup and
  // its null test happen here.
  auto* vb = PrimLoaded<VertexBufferHandleData>(vertexBuffer, KV_HANDLE_KIND_VERTEXBUFFER);
  // Without a device there is nothing to draw with (an open point settled).
  if (vb == nullptr || !PrimHasDevice() || !PrimBufferRangeOk(vb, start, count)) return -1;
  if (!GraphicsSystem.state3DSet) Graphics_Enter3DState(0);
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneBegun();
  // The layout follows the buffer's own type, where the array forms always pass 1. This is why
  // these forms do their own start-up instead of calling PrimShaderBegin with a fixed layout.
  Graphics_D3D9_PrepareShaderDraw(kPrimShader3D, vb->type, 0, 0);
  PrimDrawBuffer(vb, primitive, start, count);
  return 0;
}

int D3D9_DrawIndexedBuffer3DShader(int vertexBuffer, int indexBuffer, int primitive, int baseVertex, int minIndex,
                                   int vertexCount, int startIndex, int indexCount) {
  auto* vb = PrimLoaded<VertexBufferHandleData>(vertexBuffer, KV_HANDLE_KIND_VERTEXBUFFER);
  auto* ib = PrimLoaded<IndexBufferHandleData>(indexBuffer, KV_HANDLE_KIND_INDEXBUFFER);
  // Both handles must resolve before the range check reads the index data. All the tests precede
  // the state change and the flush, so a failed call has no effect on pending draws.
  if (vb == nullptr || ib == nullptr || !PrimHasDevice() ||
      !PrimIndexedRangeOk(vb, ib, baseVertex, startIndex, indexCount))
    return -1;
  if (!GraphicsSystem.state3DSet) Graphics_Enter3DState(0);
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneBegun();
  Graphics_D3D9_PrepareShaderDraw(kPrimShader3D, vb->type, 0, 0);
  PrimDrawIndexedBuffer(vb, ib, primitive, baseVertex, minIndex, vertexCount, startIndex, indexCount);
  return 0;
}
