// Korvan: the Direct3D 9 back end's vertex batch: system-memory arrays per
// batch format, the room test that draws a run in place when the next
// vertices do not belong to it, the submission reached through
// Backend_FlushVertices, the vertex format selection and the scene bracket.
#include "KvGraphicsD3D9Batch.h"

#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"

// Gathers the vertices of successive draws in system memory and sends them to the device as one
// draw call. Callers reserve room and write through the returned pointer; the pending run goes out
// when the next vertices cannot join it or a flush is asked for. The 3D flag, kind and primitive
// type in the shared batch describe the pending run, so they may change only once it is drawn or
// dropped.
D3D9VertexBatch D3D9Batch;

namespace {

struct D3D9BatchFormat {
  int stride, capacity, formatIndex;
};
// [3D flag][kind]
constexpr D3D9BatchFormat kD3D9BatchFormats[2][3] = {
    {{20, 3225, 1}, {28, 2340, 2}, {40, 1638, 3}},
    {{16, 4096, 5}, {24, 2730, 6}, {0, 0, -1}},
};
// Each size is capacity times stride, as 3225 * 20 = 64500 and 1638 * 40 = 65520, so a change to
// the table above must be carried over here.
constexpr size_t kD3D9Batch2DBytes[3] = {64500, 65520, 65520};
constexpr size_t kD3D9Batch3DBytes = 65536;

// A batch format's code must describe as many bytes as its stride: 0x2C4 at index 3 is x, y, z,
// rhw (16), two colours (8) and two coordinate pairs (16), 40 in all.
constexpr uint32_t kD3D9FormatFVF[10] = {0x144, 0x044, 0x144, 0x2C4, 0x2C4, 0x042, 0x142, 0x2D2, 0x2D2, 0x844};

const D3D9BatchFormat* BatchFormatOf(int is3D, int kind) {
  if (is3D < 0 || is3D > 1 || kind < 0 || kind > 2) return nullptr;
  const D3D9BatchFormat* f = &kD3D9BatchFormats[is3D][kind];
  return f->capacity > 0 ? f : nullptr;
}

uint8_t* ArrayStart(int is3D, int kind) {
  if (is3D < 0 || is3D > 1 || kind < 0 || kind > 2) return nullptr;
  return D3D9Batch.arrays[is3D][kind];
}

// Draws the pending run (format, one DrawPrimitiveUP, the draw-call count);
// a run that makes no whole primitive (or has no known type) draws nothing.
void DrawQueuedRun() {
  D3D9VertexBatch& b = D3D9Batch;
  const D3D9BatchFormat* f = BatchFormatOf(b.is3D, b.kind);
  uint8_t* start = ArrayStart(b.is3D, b.kind);
  if (f == nullptr || start == nullptr || Graphics_D3D9_PrimitiveCount(b.primitive, b.count) <= 0) return;
  Graphics_D3D9_SelectVertexFormat(f->formatIndex);
  D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive),
                          static_cast<UINT>(Graphics_D3D9_PrimitiveCount(b.primitive, b.count)), start,
                          static_cast<UINT>(f->stride));
  ++GraphicsSystem.drawCallCounter;
}

// Passes 0 so that the flush runs here directly; a nonzero value would post another request.
int FlushOnMainThreadD3D9(MainThreadRequest*) { return Graphics_D3D9_FlushVertexBatch(0); }

}  // namespace

int Graphics_D3D9_VertexBatch_Capacity(int is3D, int kind) {
  const D3D9BatchFormat* f = BatchFormatOf(is3D, kind);
  return f != nullptr ? f->capacity : 0;
}

int Graphics_D3D9_VertexBatch_Stride(int is3D, int kind) {
  const D3D9BatchFormat* f = BatchFormatOf(is3D, kind);
  return f != nullptr ? f->stride : 0;
}

int Graphics_D3D9_VertexBatch_FormatIndex(int is3D, int kind) {
  const D3D9BatchFormat* f = BatchFormatOf(is3D, kind);
  return f != nullptr ? f->formatIndex : -1;
}

// Leftover vertices are dropped: 7 vertices make 2 triangles as a list but 5 as a strip, and 2
// vertices make none.
int Graphics_D3D9_PrimitiveCount(int primitive, int n) {
  switch (primitive) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n > 0 ? n - 1 : 0;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n > 1 ? n - 2 : 0;
    default: return 0;
  }
}

int Graphics_D3D9_VertexBatch_Init() {
  D3D9VertexBatch& b = D3D9Batch;
  if (b.arrays[0][0] == nullptr) {
    for (int kind = 0; kind < 3; ++kind) b.arrays[0][kind] = new (std::nothrow) uint8_t[kD3D9Batch2DBytes[kind]]();
    uint8_t* shared3D = new (std::nothrow) uint8_t[kD3D9Batch3DBytes]();
    // Both 3D kinds can share one block because only one run is pending at a time; 65536 bytes
    // hold 4096 * 16 or 2730 * 24.
    b.arrays[1][0] = b.arrays[1][1] = shared3D;
    b.arrays[1][2] = nullptr;
    for (int kind = 0; kind < 3; ++kind) {
      if (b.arrays[0][kind] == nullptr || shared3D == nullptr) {
        Graphics_D3D9_VertexBatch_Release();
        return -1;
      }
    }
  }
  // Every 2D slot starts with z 0 and rhw 1; the blend format's second
  // colour is white. The draws overwrite z only.
  for (int kind = 0; kind < 3; ++kind) {
    const D3D9BatchFormat& f = kD3D9BatchFormats[0][kind];
    for (int i = 0; i < f.capacity; ++i) {
      uint8_t* at = b.arrays[0][kind] + static_cast<size_t>(i) * f.stride;
      const float zw[2] = {0.0f, 1.0f};
      // Offset 8 skips x and y, so this sets z and rhw together; offset 20 below is the second
      // colour, after the first at 16.
      std::memcpy(at + 8, zw, sizeof zw);
      if (kind == KV_D3D9_BATCH_BLEND) {
        const uint32_t white = 0xFFFFFFFFu;
        std::memcpy(at + 20, &white, 4);
      }
    }
  }
  b.is3D = 0;
  b.kind = KV_D3D9_BATCH_TEXTURED;
  b.primitive = D3DPT_POINTLIST;
  Graphics_D3D9_VertexBatch_Empty();
  return 0;
}

void Graphics_D3D9_VertexBatch_Release() {
  D3D9VertexBatch& b = D3D9Batch;
  for (int kind = 0; kind < 3; ++kind) delete[] b.arrays[0][kind];
  // Only the first 3D entry is deleted because the second is the same pointer. Deleting null does
  // nothing, so this also serves a half-finished allocation.
  delete[] b.arrays[1][0];
  for (auto& row : b.arrays)
    for (uint8_t*& a : row) a = nullptr;
  b.count = 0;
  b.writePos = nullptr;
}

void Graphics_D3D9_VertexBatch_Empty() {
  D3D9VertexBatch& b = D3D9Batch;
  b.count = 0;
  b.writePos = ArrayStart(b.is3D, b.kind);
}

void Graphics_D3D9_VertexBatch_SubmitInPlace() {
  if (D3D9Batch.count != 0) DrawQueuedRun();
  Graphics_D3D9_VertexBatch_Empty();
}

uint8_t* Graphics_D3D9_VertexBatch_Reserve(int is3D, int kind, int primitive, int count) {
  D3D9VertexBatch& b = D3D9Batch;
  const D3D9BatchFormat* f = BatchFormatOf(is3D, kind);
  if (f == nullptr || count < 0 || count >= f->capacity || ArrayStart(is3D, kind) == nullptr) return nullptr;
  MV1_FlushBatchedDraw();
  // A run stays below the capacity: with 2340, 2335 pending plus 4 new joins the run, while 2336
  // plus 4 reaches 2340 and draws the pending run first.
  if (b.is3D != is3D || b.kind != kind || b.primitive != primitive || b.count + count >= f->capacity) {
    if (b.count != 0) DrawQueuedRun();
    b.is3D = is3D;
    b.kind = kind;
    b.primitive = primitive;
    Graphics_D3D9_VertexBatch_Empty();
  }
  uint8_t* at = b.writePos;
  b.writePos += static_cast<size_t>(count) * static_cast<size_t>(f->stride);
  // The vertices count as pending before they are written, so the caller must fill all of them
  // before the batch is next submitted.
  b.count += count;
  return at;
}

int Graphics_D3D9_FlushVertexBatch(int worker) {
  if (worker != 0) {
    MainThreadRequest request{};
    request.Function = FlushOnMainThreadD3D9;
    return CallOnMainThread(&request);
  }
  if (DirectX.Device9 == nullptr) return -1;
  D3D9VertexBatch& b = D3D9Batch;
  if (b.count > 0 && !IsQuitRequested()) {
    Graphics_D3D9_EnsureSceneBegun();
    // A skipped draw, like a requested quit, still reaches the emptying below, so its vertices are
    // dropped rather than drawn later.
    if (!D3D9Draw.drawSkip) DrawQueuedRun();
  }
  Graphics_D3D9_VertexBatch_Empty();
  return 0;
}

uint32_t Graphics_D3D9_FVFOfFormat(int index) {
  return index >= 0 && index < 10 ? kD3D9FormatFVF[index] : 0;
}

void Graphics_D3D9_SelectVertexFormat(int index) {
  if (index < 0 || index > 9) return;
  const GraphicsSystemState& g = GraphicsSystem;
  D3D9StateCache& s = D3D9State;
  // The 2D shader path needs shader support and both 2D transform flags. Formats 5 to 8 hold
  // untransformed positions and therefore take the FVF path regardless.
  if (g.shaderSupport == 0 || !g.transform2DOn || !g.state2DSet || (index >= 5 && index <= 8)) {
    Graphics_D3D9_StateCache_UseFVF(kD3D9FormatFVF[index]);
    return;
  }
  IDirect3DVertexShader9* shader = Graphics_D3D9_BaseShader_Vertex2D();
  if ((s.vertexShader != shader || s.forceRefresh) && DirectX.Device9 != nullptr) {
    D3D9Dev_SetVertexShader(shader);
    s.vertexShader = shader;
    s.vertexShaderLibrary = 1;
    s.drawSetupDirty = 1;
  }
  Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.base[index]);
}

void Graphics_D3D9_EnsureSceneBegun() {
  if (DirectX.D3D9Object == nullptr || D3D9State.inScene) return;
  D3D9Dev_BeginScene();
  D3D9State.inScene = 1;
  // A zero word makes the scene's first draw with a nonzero flags word count as changed, so it
  // prepares its state again.
  D3D9Batch.lastFlags = 0;
}

void Graphics_D3D9_EnsureSceneEnded() {
  if (DirectX.D3D9Object == nullptr || !D3D9State.inScene) return;
  D3D9Dev_EndScene();
  D3D9State.inScene = 0;
}
