// Korvan: the Direct3D 11 back end's shadow maps: each one's colour texture
// (one depth channel, 16-bit float or 32-bit float), its views, its own depth
// buffer, and the shader constants of the three maps in use (their
// view-projections in buffer 2, depth adjustment, gradation and per-light
// factors in buffer 5). Leans on the call layer, the state cache and the
// graphics core's shadow-map records.
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvDraw3D.h"
#include "KvLog.h"
#include "KvShadowMap.h"

namespace {

enum ShadowObject { kColour, kShaderView, kTargetView, kDepth, kDepthView };

template <typename T>
T* Object(const ShadowMapHandleData* s, ShadowObject which) {
  return static_cast<T*>(s->backend[which]);
}

// The shadow map of use slot i when its handle is positive and valid.
ShadowMapHandleData* InUse(int slot) {
  const int handle = GraphicsSystem.shadowMapSlots[slot];
  return handle > 0 ? ShadowMap_Lookup(handle, 0) : nullptr;
}

}  // namespace

int Graphics_D3D11_ShadowMap_CreateObjects(ShadowMapHandleData* s, int worker) {
  if (s == nullptr) return -1;
  const int number = s->bitDepth == 16 ? (s->floatFormat ? 43 : 42) : 44;
  const int depthIndex = s->bitDepth == 16 ? 0 : 2;
  s->textureFormat[0] = number;
  s->textureFormat[1] = depthIndex;
  const uint32_t format = Graphics_D3D11_FormatOfTexture(number);
  if (format == 0) {
    LogWriteUtf16(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const D3D11BackendState& b = D3D11Backend;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(s->width);
  desc.Height = static_cast<UINT>(s->height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  if (s->backend[kDepth] == nullptr) {
    desc.Format = static_cast<DXGI_FORMAT>(b.depthTextureFormats[depthIndex]);
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* depth = nullptr;
    if (D3D11Dev_CreateTexture2D_AnyThread(&desc, nullptr, &depth, worker) != S_OK) {
      LogWriteUtf16(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
      return -1;
    }
    s->backend[kDepth] = depth;
    D3D11_DEPTH_STENCIL_VIEW_DESC dv{};
    dv.Format = static_cast<DXGI_FORMAT>(b.depthStencilFormats[depthIndex]);
    dv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    ID3D11DepthStencilView* depthView = nullptr;
    if (D3D11Dev_CreateDepthStencilView_AnyThread(depth, &dv, &depthView, worker) != S_OK) {
      LogWriteUtf16(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
      return -1;
    }
    s->backend[kDepthView] = depthView;
  }
  if (s->backend[kColour] != nullptr) return 0;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* colour = nullptr;
  if (D3D11Dev_CreateTexture2D_AnyThread(&desc, nullptr, &colour, worker) != S_OK) {
    LogWriteUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
    return -1;
  }
  s->backend[kColour] = colour;
  D3D11_RENDER_TARGET_VIEW_DESC rv{};
  rv.Format = static_cast<DXGI_FORMAT>(format);
  rv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  ID3D11RenderTargetView* targetView = nullptr;
  if (D3D11Dev_CreateRenderTargetView_AnyThread(colour, &rv, &targetView, worker) != S_OK) {
    LogPrintfUtf16(u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                   static_cast<int>(format), s->width, s->height);
    return -1;
  }
  s->backend[kTargetView] = targetView;
  D3D11_SHADER_RESOURCE_VIEW_DESC sv{};
  sv.Format = static_cast<DXGI_FORMAT>(format);
  sv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sv.Texture2D.MostDetailedMip = 0;
  sv.Texture2D.MipLevels = 1;
  ID3D11ShaderResourceView* shaderView = nullptr;
  if (D3D11Dev_CreateShaderResourceView_AnyThread(colour, &sv, &shaderView, worker) != S_OK) {
    LogPrintfUtf16(u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                   static_cast<int>(format), s->width, s->height);
    return -1;
  }
  s->backend[kShaderView] = shaderView;
  return 0;
}

int Graphics_D3D11_ShadowMap_ReleaseObjects(ShadowMapHandleData* s) {
  if (s == nullptr) return 0;
  const D3D11LiveKind kinds[5] = {KV_D3D11_TEXTURE2D, KV_D3D11_SRV, KV_D3D11_RTV, KV_D3D11_TEXTURE2D, KV_D3D11_DSV};
  const ShadowObject order[5] = {kColour, kShaderView, kTargetView, kDepth, kDepthView};
  for (int i = 0; i < 5; ++i) {
    void*& object = s->backend[order[i]];
    if (object == nullptr) continue;
    // The view may be bound (a use slot's texture or the previewed image): it
    // is unbound everywhere before it goes.
    if (order[i] == kShaderView && D3D11Dev_Exists())
      Graphics_D3D11_ShaderResourceView_Release(static_cast<ID3D11ShaderResourceView*>(object));
    else {
      // Its colour and depth may still be the bound targets.
      Graphics_D3D11_StateCache_Forget(object);
      D3D11_ReleaseCounted(kinds[i], static_cast<IUnknown*>(object));
    }
    object = nullptr;
  }
  return 0;
}

// A device rebuild: every shadow map loses its objects with the old device
// and gets them again, empty, on the new one; the next draw binds the maps in
// use afresh.
void Graphics_D3D11_ShadowMap_ReleaseAll() {
  HandleManager& manager = HandleManagers[KV_HANDLE_KIND_SHADOWMAP];
  if (!manager.SetUp || manager.Count == 0) return;
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && slot < manager.MaxCount; ++slot)
    if (HandleHeader* header = manager.Slots[slot])
      Graphics_D3D11_ShadowMap_ReleaseObjects(reinterpret_cast<ShadowMapHandleData*>(header));
}

void Graphics_D3D11_ShadowMap_RecreateAll() {
  HandleManager& manager = HandleManagers[KV_HANDLE_KIND_SHADOWMAP];
  if (!manager.SetUp || manager.Count == 0) return;
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && slot < manager.MaxCount; ++slot) {
    auto* s = reinterpret_cast<ShadowMapHandleData*>(manager.Slots[slot]);
    // A map whose queued set-up has not run yet gets its objects from it.
    if (s == nullptr || s->width <= 0 || s->height <= 0) continue;
    Graphics_D3D11_ShadowMap_CreateObjects(s, 0);
  }
  Graphics_D3D11_ShadowMap_SetUse();
  Graphics_D3D11_ShadowMap_UpdateMatrices();
  Graphics_D3D11_ShadowMap_UpdateParams();
}

void Graphics_D3D11_ShadowMap_UpdateParams() {
  if (!D3D11Dev_Exists()) return;
  float* params = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_SHADOW);
  if (params == nullptr) return;
  const GraphicsSystemState& g = GraphicsSystem;
  for (int i = 0; i < 3; ++i) {
    float* p = params + 8 * i;
    p[2] = p[3] = p[4] = 1.0f;
    const ShadowMapHandleData* s = InUse(i);
    if (s == nullptr) {
      p[0] = 1.0f;
      p[1] = 0.0f;
      continue;
    }
    p[0] = s->depthBias;
    p[1] = s->gradation;
    const int lights = g.lightEnabledCount < 3 ? g.lightEnabledCount : 3;
    for (int d = 0; d < lights; ++d) {
      const LightHandleData* light = g.lights[g.lightEnabledList[d]];
      if (light != nullptr && light->shadowMapExcluded[i]) p[2 + d] = 0.0f;
    }
  }
  D3D11Backend.libraryBuffers[KV_D3D11_CB_SHADOW]->changed = 1;
}

void Graphics_D3D11_ShadowMap_UpdateMatrices() {
  if (!D3D11Dev_Exists()) return;
  float* matrices = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TEXTURE);
  if (matrices == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    float* r = matrices + 16 * i;
    const ShadowMapHandleData* s = InUse(i);
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) r[j * 4 + k] = s != nullptr ? s->viewProjection.m[k][j] : (k == 3 ? -1.0f : 0.0f);
    }
  }
  D3D11Backend.libraryBuffers[KV_D3D11_CB_TEXTURE]->changed = 1;
}

int Graphics_D3D11_ShadowMap_SetUse() {
  D3D11Draw.shaderSelectionDirty = 1;
  D3D11State.drawSetupDirty = 1;
  // Samplers 8-10 change hands between the maps (linear) and the draw mode:
  // the next preparation applies the draw mode again.
  D3D11State.drawMode = -1;
  return 0;
}

int Graphics_D3D11_ShadowMapsInUse() { return GraphicsSystem.shadowMapSlotCount > 0 ? 1 : 0; }

ID3D11ShaderResourceView* Graphics_D3D11_ShadowMapView(int slot) {
  if (slot < 0 || slot > 2) return nullptr;
  const ShadowMapHandleData* s = InUse(slot);
  return s != nullptr ? Object<ID3D11ShaderResourceView>(s, kShaderView) : nullptr;
}

bool Graphics_D3D11_ShadowMapSampler(int sampler) {
  return sampler >= 8 && sampler <= 10 && Graphics_D3D11_ShadowMapView(sampler - 8) != nullptr;
}

ID3D11ShaderResourceView* Graphics_D3D11_ShadowMapOwnView(ShadowMapHandleData* s) {
  return s != nullptr ? Object<ID3D11ShaderResourceView>(s, kShaderView) : nullptr;
}

int Graphics_D3D11_ShadowMap_BindAsTarget(ShadowMapHandleData* s) {
  if (s == nullptr || s->backend[kTargetView] == nullptr) return -1;
  Graphics_D3D11_StateCache_BindRenderTarget(Object<ID3D11Texture2D>(s, kColour),
                                             Object<ID3D11RenderTargetView>(s, kTargetView), 0);
  return Graphics_D3D11_StateCache_BindDepthStencil(Object<ID3D11Texture2D>(s, kDepth),
                                                    Object<ID3D11DepthStencilView>(s, kDepthView));
}

int Graphics_D3D11_ShadowMap_TargetObjects(ShadowMapHandleData* s, ID3D11Texture2D** texture,
                                           ID3D11ShaderResourceView** view, ID3D11RenderTargetView** target) {
  if (s == nullptr || s->backend[kColour] == nullptr || s->backend[kTargetView] == nullptr) return -1;
  *texture = Object<ID3D11Texture2D>(s, kColour);
  *view = Object<ID3D11ShaderResourceView>(s, kShaderView);
  *target = Object<ID3D11RenderTargetView>(s, kTargetView);
  return 0;
}

// Binds the shadow map's colour texture as the draw texture (bound only when
// it differs). -1, binding nothing, when it has no texture.
int Graphics_D3D11_ShadowMap_BindAsTexture(ShadowMapHandleData* s) {
  if (s == nullptr || s->backend[kColour] == nullptr || s->backend[kShaderView] == nullptr) return -1;
  auto* texture = Object<ID3D11Texture2D>(s, kColour);
  if (texture != D3D11Draw.texture)
    Graphics_D3D11_DrawSet_Texture(texture, Object<ID3D11ShaderResourceView>(s, kShaderView));
  return 0;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D11_CreateShadowMap(ShadowMapHandleData* s, int worker) { return Graphics_D3D11_ShadowMap_CreateObjects(s, worker); }
void D3D11_ReleaseShadowMap(ShadowMapHandleData* s) { Graphics_D3D11_ShadowMap_ReleaseObjects(s); }
void D3D11_UpdateShadowMapParams() { Graphics_D3D11_ShadowMap_UpdateParams(); }
void D3D11_UpdateShadowMapMatrices() { Graphics_D3D11_ShadowMap_UpdateMatrices(); }
void D3D11_ShadowMapUseChanged() { Graphics_D3D11_ShadowMap_SetUse(); }
// Drawing into a shadow map chooses its own shaders: the next draw runs the
// set-ups again, at the start and at the end.
int D3D11_ShadowMapDrawSetup() {
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  return Graphics_D3D11_ShadowMap_SetUse();
}
void D3D11_ShadowMapDrawEnd() {
  if (!D3D11Dev_Exists()) return;
  Graphics_D3D11_FlushQueuedDraws();
  Graphics_D3D11_ShadowMap_SetUse();
}
