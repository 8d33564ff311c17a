// Korvan: the Direct3D 11 back end's vertex batch and draw-settings records,
// the table of vertex layouts the batch writes, the batch's submission and
// the draw-settings setters. Leans on the state cache and the call layer.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvSystem.h"

// Gathers the vertices of successive standard draws in one mapped vertex buffer and submits them
// with a single draw call. A drawer reserves room and writes through the returned pointer; a
// change of space or topology, or a full buffer, first flushes what is queued, and a flush unmaps
// the buffer, draws and maps it again. The setters further down skip a value that is already in
// place unless a refresh is forced; otherwise they store it and raise the dirty flags. Queued
// draws have to go out before a setting changes, because they carry no settings of their own.
VertexBatch D3D11Batch;
D3D11DrawSettings D3D11Draw;

// Capacity: the whole vertices of the stride that fit in the batch buffer.
#define KV_LAYOUT(stride) {stride, KV_D3D11_BATCH_BYTES / (stride)}
// The flush uses the same row number for standardLayouts and baseVertexShaders, so the order here
// must stay in step with both. The capacity division drops the remainder: 100 bytes at stride 28
// would give 3 vertices.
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

// Turns a space (0 or 1) and a kind (0 to 2) into a row of D3D11VertexLayouts, or -1 when either
// is out of range. Space 1 with kind 1 gives index 1 * 3 + 1 = 4, which holds layout 4.
int Graphics_D3D11_VertexBatch_LayoutOf(int space, int kind) {
  // 3D vertices never carry a blend texture; that entry falls back to layout 0.
  static const int layouts[6] = {0, 1, 2, 3, 4, 0};
  if (space < 0 || space > 1 || kind < 0 || kind > 2) return -1;
  return layouts[space * 3 + kind];
}

// ---------------------------------------------------------------------------
// Submission

static int FlushOnMainThread(MainThreadRequest* request) {
  // The sender widened the value with its sign, so -1 (keep the space) arrives as -1 again. Worker
  // is 0 here, which makes the flush run directly instead of posting another request.
  return Graphics_D3D11_FlushVertexBatch(static_cast<int>(static_cast<int64_t>(request->Params[0])), 0);
}

// A failed map leaves both pointers null, so drawers append nothing.
void Graphics_D3D11_VertexBatch_Map() {
  VertexBatch& v = D3D11Batch;
  // An existing mapping is kept, so a repeated call does not discard vertices already written.
  // WRITE_DISCARD hands out new memory with undefined contents while the GPU may still be reading
  // the previous batch.
  if (v.vertexBuffer != nullptr && v.mappedData == nullptr) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (D3D11Ctx_Map_AnyThread(v.vertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) == S_OK)
      v.mappedData = static_cast<uint8_t*>(mapped.pData);
  }
  // With vertices queued in a live mapping the position must stay behind the last of them; it
  // returns to the start only for an empty batch.
  if (v.vertexCount == 0 || v.mappedData == nullptr) v.writePos = v.mappedData;
}

// Draws the queued vertices, empties the batch and maps the buffer for the next one. A negative
// nextSpace leaves the space as it is; a nonzero worker hands the whole job to the main thread and
// returns its result. The result is -1 without a device or when the buffer could not be mapped
// again.
int Graphics_D3D11_FlushVertexBatch(int nextSpace, int worker) {
  if (worker != 0) {
    MainThreadRequest request{};
    request.Function = FlushOnMainThread;
    request.Params[0] = static_cast<uint64_t>(static_cast<int64_t>(nextSpace));
    return CallOnMainThread(&request);
  }
  if (!D3D11Dev_Exists()) return -1;
  VertexBatch& v = D3D11Batch;
  // When one of these conditions fails the queued vertices are dropped, not kept: the count is
  // cleared below in either case.
  if (v.vertexCount != 0 && !IsQuitRequested() && !v.discard && v.mappedData != nullptr) {
    int layout = Graphics_D3D11_VertexBatch_LayoutOf(v.vertexSpace, v.vertexKind);
    // This call is handed the mapped vertices, so it has to come before the unmap that ends the
    // pointer's validity.
    if (layout == 1) Graphics_D3D11_Shader_UsePlainWhenSame(v.mappedData, v.vertexCount);
    // Direct3D 11 does not allow a draw from a buffer that is still mapped. Clearing mappedData
    // also makes the later Map call request a new mapping.
    D3D11Ctx_Unmap_AnyThread(v.vertexBuffer, 0, 0);
    v.mappedData = nullptr;
    Graphics_D3D11_StateCache_SetPrimitiveTopology(v.topology);
    Graphics_D3D11_StateCache_BindInputLayout(D3D11Backend.standardLayouts[layout]);
    Graphics_D3D11_StateCache_BindVertexShader(D3D11Backend.baseVertexShaders[layout], 1);
    // A geometry shader left bound would also process the primitives of this batch.
    if (D3D11State.geometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
    Graphics_D3D11_StateCache_BindVertexBuffer(v.vertexBuffer, D3D11VertexLayouts[layout].stride);
    Graphics_D3D11_StateCache_CommitPending();
    D3D11Ctx_Draw(static_cast<UINT>(v.vertexCount), 0);
    ++GraphicsSystem.drawCallCounter;
  }
  v.vertexCount = 0;
  // The space may change only after the draw, since the layout above was derived from the old one.
  if (nextSpace >= 0) v.vertexSpace = nextSpace;
  Graphics_D3D11_VertexBatch_Map();
  if (v.vertexBuffer != nullptr && v.mappedData == nullptr) {
    // Drawers append nothing while the buffer is not mapped.
    if (!D3D11Backend.batchMapFailureLogged) LogWriteUtf16(u"標準描画用の頂点バッファのマップに失敗しました\n");
    // Remembered so that a lasting failure is logged once and not at each flush.
    D3D11Backend.batchMapFailureLogged = 1;
    return -1;
  }
  return 0;
}

// Returns room for count vertices, or null when the buffer is not mapped, no layout fits or count
// alone reaches the capacity. The count is advanced at once, so the caller must fill all count *
// stride bytes before the next flush. The kind is read from the batch and not compared, so it must
// not change while vertices are queued.
uint8_t* Graphics_D3D11_VertexBatch_Reserve(int space, int topology, int count) {
  VertexBatch& v = D3D11Batch;
  MV1_FlushBatchedDraw();
  int layout = Graphics_D3D11_VertexBatch_LayoutOf(v.vertexSpace, v.vertexKind);
  int capacity = layout >= 0 ? D3D11VertexLayouts[layout].capacity : 0;
  // Reaching the capacity already counts as full: with a capacity of 1000, 994 queued vertices
  // plus 6 cause a flush, while 993 plus 6 still fit.
  if (v.vertexSpace != space || v.topology != topology || v.vertexCount + count >= capacity) {
    Graphics_D3D11_FlushVertexBatch(space, 0);
    // Set after the flush, which still needs the old topology for the queued vertices. The layout
    // and capacity are then worked out again because the space may have changed.
    v.topology = topology;
    layout = Graphics_D3D11_VertexBatch_LayoutOf(v.vertexSpace, v.vertexKind);
    capacity = layout >= 0 ? D3D11VertexLayouts[layout].capacity : 0;
  }
  if (v.writePos == nullptr || layout < 0 || v.vertexCount + count >= capacity) return nullptr;
  uint8_t* at = v.writePos;
  // The position moves in bytes: 6 vertices of layout 1 take 6 * 28 = 168.
  v.writePos += static_cast<size_t>(count) * static_cast<size_t>(D3D11VertexLayouts[layout].stride);
  v.vertexCount += count;
  return at;
}

// ---------------------------------------------------------------------------
// Draw-settings setters

static bool Forcing() { return D3D11State.forceRefresh != 0; }
static void SubmitQueued() { Graphics_D3D11_FlushQueuedDraws(); }
static void SelectionDirty() {
  D3D11Draw.shaderSelectionDirty = 1;
  D3D11State.drawSetupDirty = 1;
}

// Only the texture decides whether anything changed; a different view passed with the same texture
// is not stored unless a refresh is forced.
int Graphics_D3D11_DrawSet_Texture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view) {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  if (d.texture == texture && !Forcing()) return 0;
  if (!Forcing()) SubmitQueued();
  // The shader choice depends on whether there is a texture, not on which one, so going from one
  // texture to another leaves this flag alone.
  if ((d.texture == nullptr) != (texture == nullptr)) d.shaderSelectionDirty = 1;
  d.texture = texture;
  d.textureView = view;
  d.textureChanged = 1;
  D3D11State.drawSetupDirty = 1;
  return 0;
}

int Graphics_D3D11_DrawSet_BlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                        int height) {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  if (!Forcing() && d.blendTexture == texture) return 0;
  if (!Forcing()) SubmitQueued();
  d.textureChanged = 1;
  D3D11State.drawSetupDirty = 1;
  if ((d.blendTexture == nullptr) != (texture == nullptr)) d.shaderSelectionDirty = 1;
  d.blendTexture = texture;
  d.blendTextureView = view;
  // Without a texture the old sizes stay in place. With one, both sizes must be nonzero for the
  // inverses to be finite: 256 by 128 gives 0.00390625 and 0.0078125.
  if (texture != nullptr) {
    d.blendTextureWidth = static_cast<float>(width);
    d.blendTextureHeight = static_cast<float>(height);
    d.blendTextureInvWidth = 1.0f / static_cast<float>(width);
    d.blendTextureInvHeight = 1.0f / static_cast<float>(height);
  }
  return 0;
}

// Type 0 reads params[0], type 1 reads params[0] and params[1], and type 2 reads none.
int Graphics_D3D11_DrawSet_BlendImageType(int type, const int* params) {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  if (!Forcing() && type == d.blendImageType &&
      ((type == 0 && d.blendType0Param == params[0]) ||
       (type == 1 && d.blendBorderParam == params[0] && d.blendBorderSize == params[1]) || type == 2))
    return 0;
  if (!Forcing() && type >= 0 && type <= 2) SubmitQueued();
  if (type == 0) d.blendType0Param = params[0];
  if (type == 1) {
    d.blendBorderParam = params[0];
    d.blendBorderSize = params[1];
  }
  d.blendImageType = type;
  SelectionDirty();
  return 0;
}

int Graphics_D3D11_DrawSet_AlphaTest(int mode, int reference) {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  if (d.alphaTestMode == mode && d.alphaTestRef == reference && !Forcing()) return 0;
  SubmitQueued();
  d.alphaTestMode = mode;
  d.alphaTestRef = reference;
  SelectionDirty();
  return 0;
}

int Graphics_D3D11_DrawSet_BlendMode(int mode, const int* params, int alphaTestUsable, int alphaBlendNeeded) {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  // The whole blendParams array is compared and copied whatever the mode, so params must point to
  // at least that many bytes.
  if (d.blendMode == mode && std::memcmp(d.blendParams, params, sizeof d.blendParams) == 0 &&
      d.alphaTestUsable == alphaTestUsable && d.alphaBlendNeeded == alphaBlendNeeded && !Forcing())
    return 0;
  SubmitQueued();
  d.blendMode = mode;
  std::memcpy(d.blendParams, params, sizeof d.blendParams);
  d.alphaTestUsable = alphaTestUsable;
  d.alphaBlendNeeded = alphaBlendNeeded;
  SelectionDirty();
  return 0;
}

int Graphics_D3D11_DrawSet_KeepDestAlpha(int flag) {
  if (!D3D11Dev_Exists()) return -1;
  if (D3D11Draw.keepDestAlpha == flag && !Forcing()) return 0;
  SubmitQueued();
  D3D11Draw.keepDestAlpha = flag;
  SelectionDirty();
  return 0;
}

// A 0/1 switch kept in D3D11DrawSettings and in the pixel constant buffer.
static int SetPixelSwitch(int32_t* cached, int flag, void (*write)(float* pixel, int flag)) {
  if (!D3D11Dev_Exists()) return -1;
  if (*cached == flag && !Forcing()) return 0;
  SubmitQueued();
  *cached = flag;
  // Without the constant buffer memory only the cached flag is updated.
  float* pixel = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  if (pixel != nullptr) {
    write(pixel, flag);
    D3D11Backend.libraryBuffers[KV_D3D11_CB_PIXEL]->changed = 1;
  }
  D3D11Draw.shaderSelectionDirty = 1;
  return 0;
}

int Graphics_D3D11_DrawSet_IgnoreImageColor(int flag) {
  return SetPixelSwitch(&D3D11Draw.ignoreImageColor, flag, [](float* p, int on) {
    // Elements 12 to 14 are the first three components of the fourth four-float register; the
    // fourth, element 15, belongs to LitOpaqueSwitch and must not be touched here.
    p[12] = p[13] = p[14] = on ? 1.0f : 0.0f;
  });
}
int Graphics_D3D11_DrawSet_LitOpaqueSwitch(int flag) {
  return SetPixelSwitch(&D3D11Draw.litOpaqueSwitch, flag, [](float* p, int on) { p[15] = on ? 1.0f : 0.0f; });
}
int Graphics_D3D11_DrawSet_ShaderSwitch1(int flag) {
  return SetPixelSwitch(&D3D11Draw.shaderSwitch1, flag, [](float* p, int on) {
    // Stored as an integer bit pattern: on is 0x00000001, whereas the float 1.0f would be
    // 0x3F800000.
    int32_t bits = on ? 1 : 0;
    std::memcpy(&p[9], &bits, sizeof bits);
  });
}
int Graphics_D3D11_DrawSet_ShaderSwitch2(int flag) {
  return SetPixelSwitch(&D3D11Draw.shaderSwitch2, flag, [](float* p, int on) {
    int32_t bits = on ? 1 : 0;
    std::memcpy(&p[10], &bits, sizeof bits);
  });
}
