// Korvan: the Direct3D 11 back end's common buffers (a growable dynamic
// vertex buffer and 16-bit and 32-bit index buffers that take geometry drawn
// at once, outside the vertex batch), the draws through them, and the
// screen's depth buffer. Leans on the state cache and the call layer.
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvLog.h"

// Room added to every new common buffer so that slowly growing requests do
// not re-create it each time.
constexpr int64_t KV_D3D11_COMMON_HEADROOM = 16384;

// A dynamic CPU-written buffer of (bytes + headroom) rounded up to 16; null
// on failure (the width is reported through *width either way).
static ID3D11Buffer* CreateCommon(int64_t bytes, UINT bind, int64_t* width) {
  *width = (bytes + KV_D3D11_COMMON_HEADROOM + 15) & ~static_cast<int64_t>(15);
  // ByteWidth is 32-bit and both callers keep the width in an int, so a larger width is refused
  // before the cast. As an example of the rounding, 100 bytes plus the headroom is 16484, which
  // becomes 16496.
  if (*width > 0x7FFFFFFF) return nullptr;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(*width);
  // Dynamic usage with CPU write access is what lets the fill below map the buffer with discard.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* buffer = nullptr;
  if (D3D11Dev_CreateBuffer(&desc, nullptr, &buffer) != S_OK) return nullptr;
  return buffer;
}

int Graphics_D3D11_SharedVertexBuffer_Release() {
  D3D11BackendState& b = D3D11Backend;
  if (b.commonVertexBuffer == nullptr) return 0;
  // The state cache must not keep the pointer of a released buffer: a later buffer at the same
  // address could pass for one still bound.
  if (D3D11State.vertexBuffer == b.commonVertexBuffer) Graphics_D3D11_StateCache_BindVertexBuffer(nullptr, 0);
  D3D11Buf_Release(reinterpret_cast<IUnknown*>(b.commonVertexBuffer));
  b.commonVertexBuffer = nullptr;
  b.commonVertexBytes = 0;
  return 0;
}

// Keeps the present buffer while it is large enough and otherwise replaces it, without carrying
// the contents over, so the reserve has to come before the fill. The old buffer goes first; if the
// creation then fails there is none, and the next call tries again.
int Graphics_D3D11_SharedVertexBuffer_Reserve(int64_t bytes) {
  D3D11BackendState& b = D3D11Backend;
  if (b.commonVertexBuffer != nullptr && b.commonVertexBytes >= bytes) return 0;
  Graphics_D3D11_SharedVertexBuffer_Release();
  int64_t width = 0;
  b.commonVertexBuffer = CreateCommon(bytes, D3D11_BIND_VERTEX_BUFFER, &width);
  if (b.commonVertexBuffer == nullptr) {
    LogPrintfUtf16(u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(width));
    return -1;
  }
  // The rounded width is recorded, not the request, so the headroom counts as room: a request of
  // 48000 bytes makes a buffer of 64384, and later requests up to that size reuse it.
  b.commonVertexBytes = static_cast<int>(width);
  return 0;
}

// The 16-bit buffer serves R16_UINT, the 32-bit one every other format.
static int IndexSlot(DXGI_FORMAT format) { return format == DXGI_FORMAT_R16_UINT ? 0 : 1; }

int Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT format) {
  D3D11BackendState& b = D3D11Backend;
  int slot = IndexSlot(format);
  if (b.commonIndexBuffers[slot] == nullptr) return 0;
  // Forget the binding without a device call: the buffer is going away.
  if (D3D11State.indexBuffer == b.commonIndexBuffers[slot]) {
    // The draw compares this pointer with the buffer it is about to use; cleared, it makes the
    // next indexed draw bind its buffer again.
    D3D11State.indexBuffer = nullptr;
    D3D11State.indexFormat = DXGI_FORMAT_R16_UINT;
  }
  D3D11Buf_Release(reinterpret_cast<IUnknown*>(b.commonIndexBuffers[slot]));
  b.commonIndexBuffers[slot] = nullptr;
  b.commonIndexBytes[slot] = 0;
  return 0;
}

// Works like the vertex reserve, but each slot grows by itself: a large 32-bit request leaves the
// 16-bit buffer as it is.
int Graphics_D3D11_SharedIndexBuffer_Reserve(int64_t bytes, DXGI_FORMAT format) {
  D3D11BackendState& b = D3D11Backend;
  int slot = IndexSlot(format);
  if (b.commonIndexBuffers[slot] != nullptr && b.commonIndexBytes[slot] >= bytes) return 0;
  Graphics_D3D11_SharedIndexBuffer_Release(format);
  int64_t width = 0;
  b.commonIndexBuffers[slot] = CreateCommon(bytes, D3D11_BIND_INDEX_BUFFER, &width);
  if (b.commonIndexBuffers[slot] == nullptr) {
    LogPrintfUtf16(u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )", static_cast<int>(width));
    return -1;
  }
  b.commonIndexBytes[slot] = static_cast<int>(width);
  return 0;
}

// Copies bytes into a common buffer mapped with discard; false when the map failed.
bool Graphics_D3D11_SharedBuffer_Fill(ID3D11Buffer* buffer, const void* data, int64_t bytes) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard hands out fresh memory, so draws already issued keep the old contents. What was in the
  // buffer is lost to the caller, which is why data is copied from offset 0 and both draws start
  // at element 0.
  if (D3D11Ctx_Map_AnyThread(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) != S_OK || mapped.pData == nullptr)
    return false;
  // A count of zero still maps and unmaps but copies nothing, so data may then be null.
  if (bytes > 0) std::memcpy(mapped.pData, data, static_cast<size_t>(bytes));
  D3D11Ctx_Unmap_AnyThread(buffer, 0, 0);
  return true;
}

// Steps shared by both draws after the copies: topology, input layout and the
// vertex shader of the format. False when the lit 3D set-up failed.
static bool PrepareCommonDraw(int format, int topology, int libraryShader, bool clearGeometry) {
  D3D11StateCache& c = D3D11State;
  // With a forced refresh the cached values are not trusted, and the state is sent even where it
  // looks unchanged.
  bool forcing = c.forceRefresh != 0;
  if (D3D11Dev_Exists() && (c.topology != topology || forcing)) {
    c.topology = topology;
    D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  }
  ID3D11InputLayout* layout = D3D11Backend.standardLayouts[format];
  if (D3D11Dev_Exists() && (c.inputLayout != layout || forcing)) {
    // A format without a layout leaves the device's layout alone, yet the cache records null, so
    // the next real layout differs and is sent.
    if (layout != nullptr) D3D11Ctx_IASetInputLayout(layout);
    c.inputLayout = layout;
    // The layout no longer fits the earlier draw preparation; the dirty mark makes code that tests
    // it, such as the opening of the circle shapes, prepare again.
    c.drawSetupDirty = 1;
  }
  // Zero means the caller has bound its own vertex shader, which stays as it is, and so does the
  // geometry shader.
  if (!libraryShader) return true;
  if (format == 5) return Graphics_D3D11_Shader_Normal3DDraw_Setup() != 0;
  ID3D11VertexShader* shader = D3D11Backend.baseVertexShaders[format];
  if (c.vertexShader != shader || forcing) {
    D3D11Ctx_VSSetShader(shader, nullptr, 0);
    c.vertexShader = shader;
    c.vertexShaderNormal = 1;
  }
  // The indexed draw asks for this and the plain draw does not, so a geometry shader stays bound
  // through a plain draw.
  if (clearGeometry && c.geometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
  return true;
}

// Uploads the vertices and draws them in one call: reserve, fill, prepare, bind, commit, draw. The
// data is copied before the return, so the caller may reuse its array at once, as the circle code
// does with its scratch buffer. Failures before the draw return -1 and draw nothing.
int Graphics_D3D11_SharedBuffer_Draw(int format, int topology, const void* vertices, int vertexCount,
                                     int libraryShader) {
  if (format < 0 || format >= KV_D3D11_VERTEX_LAYOUTS || vertexCount < 0) return -1;
  int stride = D3D11VertexLayouts[format].stride;
  int64_t bytes = static_cast<int64_t>(vertexCount) * stride;
  if (Graphics_D3D11_SharedVertexBuffer_Reserve(bytes) != 0) return -1;
  if (!Graphics_D3D11_SharedBuffer_Fill(D3D11Backend.commonVertexBuffer, vertices, bytes)) return -1;
  if (!PrepareCommonDraw(format, topology, libraryShader, false)) return -1;
  // Bound after the reserve, which may have replaced the buffer.
  Graphics_D3D11_StateCache_BindVertexBuffer(D3D11Backend.commonVertexBuffer, stride);
  // Pending state has to reach the device before the draw that depends on it.
  Graphics_D3D11_StateCache_CommitPending();
  D3D11Ctx_Draw(static_cast<UINT>(vertexCount), 0);
  ++GraphicsSystem.drawCallCounter;
  return 0;
}

// Follows the order of the plain draw with an index buffer added. Both reserves come before either
// fill, so a failed reserve leaves no data half uploaded.
int Graphics_D3D11_SharedBuffer_DrawIndexed(int format, int topology, const void* vertices, int vertexCount,
                                            const void* indices, int indexCount, DXGI_FORMAT indexFormat,
                                            int libraryShader) {
  if (format < 0 || format >= KV_D3D11_VERTEX_LAYOUTS || vertexCount < 0 || indexCount < 0) return -1;
  int stride = D3D11VertexLayouts[format].stride;
  // In 64 bits: large counts must not wrap into a small buffer.
  int64_t vertexBytes = static_cast<int64_t>(vertexCount) * stride;
  // Formats other than R16_UINT count as 4 bytes an index, matching the slot choice: 3000 indices
  // take 6000 or 12000 bytes.
  int64_t indexBytes = static_cast<int64_t>(indexCount) * (indexFormat == DXGI_FORMAT_R16_UINT ? 2 : 4);
  if (Graphics_D3D11_SharedVertexBuffer_Reserve(vertexBytes) != 0) return -1;
  if (Graphics_D3D11_SharedIndexBuffer_Reserve(indexBytes, indexFormat) != 0) return -1;
  // Fetched after the reserve, since that may have put another buffer in the slot.
  ID3D11Buffer* indexBuffer = D3D11Backend.commonIndexBuffers[IndexSlot(indexFormat)];
  if (!Graphics_D3D11_SharedBuffer_Fill(D3D11Backend.commonVertexBuffer, vertices, vertexBytes)) return -1;
  if (!Graphics_D3D11_SharedBuffer_Fill(indexBuffer, indices, indexBytes)) return -1;
  if (!PrepareCommonDraw(format, topology, libraryShader, true)) return -1;
  Graphics_D3D11_StateCache_BindVertexBuffer(D3D11Backend.commonVertexBuffer, stride);
  D3D11StateCache& c = D3D11State;
  if (D3D11Dev_Exists() && (c.indexBuffer != indexBuffer || c.forceRefresh)) {
    if (indexBuffer != nullptr) D3D11Ctx_IASetIndexBuffer(indexBuffer, indexFormat, 0);
    c.indexBuffer = indexBuffer;
    c.indexFormat = indexFormat;
  }
  Graphics_D3D11_StateCache_CommitPending();
  D3D11Ctx_DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
  ++GraphicsSystem.drawCallCounter;
  return 0;
}

// ---------------------------------------------------------------------------
// Depth buffer

void Graphics_D3D11_DepthBuffer_Release() {
  D3D11BackendState& b = D3D11Backend;
  // The view refers to the texture, so it is released first.
  if (b.depthView != nullptr) D3D11DSV_Release(reinterpret_cast<IUnknown*>(b.depthView));
  if (b.depthTexture != nullptr) D3D11Tex2D_Release(reinterpret_cast<IUnknown*>(b.depthTexture));
  b.depthView = nullptr;
  b.depthTexture = nullptr;
}

// Replaces the depth buffer with one that fits the screen size and sample count, then binds and
// clears it. The old one is released first, so after a failure there is no usable depth view.
int Graphics_D3D11_DepthBuffer_Build() {
  if (!D3D11Dev_Exists()) return -1;
  D3D11BackendState& b = D3D11Backend;
  Graphics_D3D11_DepthBuffer_Release();
  LogWriteUtf16(u"深度バッファを作成します.... ");
  const GraphicsSystemState& g = GraphicsSystem;
  // A screen size not yet set, zero or less, falls back to 640 by 480.
  b.depthWidth = g.screenWidth > 0 ? g.screenWidth : 640;
  b.depthHeight = g.screenHeight > 0 ? g.screenHeight : 480;
  int index = 0;
  if (b.depthBitsSet) {
    // Picks the entry of both format tables: 24 bits gives 1, 32 gives 2, and other values the
    // 16-bit entry 0. The texture and its view must use the same index, or their formats would not
    // match.
    index = b.depthBits == 24 ? 1 : b.depthBits == 32 ? 2 : 0;
  } else {
    b.depthBits = 16;
  }
  // Direct3D needs the depth buffer's samples to match those of the colour target it is used with;
  // counts of 1 or less mean no multisampling, with quality 0.
  int samples = g.multiSampleCount > 1 ? g.multiSampleCount : 1;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(b.depthWidth);
  desc.Height = static_cast<UINT>(b.depthHeight);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = static_cast<DXGI_FORMAT>(b.depthTextureFormats[index]);
  desc.SampleDesc.Count = static_cast<UINT>(samples);
  desc.SampleDesc.Quality = static_cast<UINT>(samples > 1 ? g.multiSampleQuality : 0);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  if (D3D11Dev_CreateTexture2D(&desc, nullptr, &b.depthTexture) != S_OK || b.depthTexture == nullptr) {
    b.depthTexture = nullptr;
    LogWriteUtf16(u"深度バッファ用 Texture2D の作成に失敗しました\n");
    return -1;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC view{};
  view.Format = static_cast<DXGI_FORMAT>(b.depthStencilFormats[index]);
  // A multisampled texture needs the matching view dimension, or the view creation fails.
  view.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  if (D3D11Dev_CreateDepthStencilView(b.depthTexture, &view, &b.depthView) != S_OK || b.depthView == nullptr) {
    // The texture stays in the back-end state here and is freed by the next build or release.
    b.depthView = nullptr;
    LogWriteUtf16(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
    return -1;
  }
  Graphics_D3D11_StateCache_BindDepthStencil(b.depthTexture, b.depthView);
  // The new texture has no initial data; 1.0 is the far end of the depth range. The stencil part
  // is not cleared.
  D3D11Ctx_ClearDepthStencilView(b.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
  LogWriteUtf16(u"成功\n");
  return 0;
}
