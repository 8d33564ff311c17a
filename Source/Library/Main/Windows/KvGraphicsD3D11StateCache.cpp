// Korvan: the Direct3D 11 back end's state cache: the one record of what is
// set on the immediate context and the setters that change it. Described
// state (samplers, rasterizer, depth-stencil, blend) is only recorded here;
// KvGraphicsD3D11StateObjects.cpp turns it into objects at the commit.
// Leans on the DirectX call layer and the graphics core's flush.
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"

// Remembers what the immediate context is set to, so that a repeated request costs no call. The
// setters' usual path is to refuse without a device, return if the record already holds the value,
// submit queued draws that need the old state, and record the new one. Described state is just
// marked as changed, while targets, viewport, views, shaders and buffers go to the context at
// once. forceRefresh turns the comparison off, so the same setters can replay the record onto a
// new device. Forget clears the slots that name an object about to go.
D3D11StateCache D3D11State;
D3D11BackendState D3D11Backend;

// Submits both queues, plain vertices first and batched model draws second. Setters call it before
// they change the record, because what is queued was meant for the old state.
void Graphics_D3D11_FlushQueuedDraws() {
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
}

static bool NoDevice() { return D3D11Dev_Exists() == 0; }
// While this holds, an equal value no longer ends a setter early, so starting values and replays
// get through.
static bool Forcing() { return D3D11State.forceRefresh != 0; }
// Tells the next draw that its preparation is out of date; the shapes' Open tests the same flag.
static void Dirty() { D3D11State.drawSetupDirty = 1; }

// ---------------------------------------------------------------------------
// Blend, rasterizer and depth-stencil descriptions

int Graphics_D3D11_StateCache_SelectBlend(int mode, int enable, int source, int dest, int op, int alphaSource,
                                          int alphaDest, int alphaOp, int keepDestAlpha) {
  if (NoDevice()) return -1;
  // Any int can arrive as a blend mode; the table and cache know -1..37 only.
  if (mode < -1 || mode >= KV_D3D11_BLEND_MODES) return -1;
  // The nine values form one key, so a change in any of them selects a new blend state. Plain
  // 32-bit integers leave no padding, which makes the byte comparison exact.
  const int32_t key[9] = {mode, enable, source, dest, op, alphaSource, alphaDest, alphaOp, keepDestAlpha};
  D3D11StateCache& c = D3D11State;
  if (std::memcmp(key, c.blendKey, sizeof key) == 0 && !Forcing()) return 0;
  // The flush comes before the key is replaced: vertices already queued still have to be drawn
  // with the old blend.
  Graphics_D3D11_FlushQueuedDraws();
  std::memcpy(c.blendKey, key, sizeof key);
  c.blendChanged = 1;
  Dirty();
  return 0;
}

// Runs the compare-flush-record rule on one rasterizer or depth-stencil field.
template <typename T>
static int SetDescribed(T* field, T value, int32_t* changed) {
  if (NoDevice()) return -1;
  // An equal value returns before the flush, so setting the same state again does not break up a
  // batch.
  if (*field == value && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  *field = value;
  *changed = 1;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetCulling(int mode) {
  // Any mode other than 1 or 2 turns culling off. The starting rasterizer state counts clockwise
  // triangles as front, so mode 1 drops counter-clockwise ones and mode 2 clockwise ones.
  D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
  return SetDescribed(&D3D11State.rasterDesc.CullMode, cull, &D3D11State.rasterChanged);
}

int Graphics_D3D11_StateCache_SetFillMode(int mode) {
  // The number is stored as a D3D11_FILL_MODE without translation, so callers pass Direct3D's own
  // values; SetDepthFunc treats its comparison the same way.
  return SetDescribed(&D3D11State.rasterDesc.FillMode, static_cast<D3D11_FILL_MODE>(mode), &D3D11State.rasterChanged);
}

int Graphics_D3D11_StateCache_SetDepthBias(int bias) {
  return SetDescribed(&D3D11State.rasterDesc.DepthBias, static_cast<INT>(bias), &D3D11State.rasterChanged);
}

int Graphics_D3D11_StateCache_EnableDepthTest(int flag) {
  return SetDescribed(&D3D11State.depthDesc.DepthEnable, static_cast<BOOL>(flag), &D3D11State.depthChanged);
}

int Graphics_D3D11_StateCache_EnableDepthWrite(int flag) {
  // Any non-zero flag becomes the full write mask, so flags 1 and 2 count as the same state.
  D3D11_DEPTH_WRITE_MASK mask = flag != 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  return SetDescribed(&D3D11State.depthDesc.DepthWriteMask, mask, &D3D11State.depthChanged);
}

int Graphics_D3D11_StateCache_SetDepthFunc(int func) {
  return SetDescribed(&D3D11State.depthDesc.DepthFunc, static_cast<D3D11_COMPARISON_FUNC>(func),
                      &D3D11State.depthChanged);
}

// ---------------------------------------------------------------------------
// Samplers

// One shape for every per-field sampler setter: holds(i) tells whether
// sampler i already has the value, store(i) writes it. A negative sampler
// means all sixteen.
template <typename Holds, typename Store>
static int SetSamplerField(int sampler, Holds holds, Store store) {
  // Neither the device nor the upper sampler limit is checked here, so a new setter has to check
  // both before the call. The samplerDirty flags tell which samplers changed, samplerChanged that
  // at least one did.
  D3D11StateCache& c = D3D11State;
  if (sampler >= 0) {
    if (holds(sampler) && !Forcing()) return 0;
    Graphics_D3D11_FlushQueuedDraws();
    store(sampler);
    c.samplerDirty[sampler] = 1;
    c.samplerChanged = 1;
    Dirty();
    return 0;
  }
  // Looks for the first sampler without the value, before anything is flushed. If all sixteen hold
  // it, the count reaches sixteen and the call ends; if sampler 3 differs, it stops at 3 and the
  // pending draws are submitted once for the whole change.
  int holding = 0;
  while (holding < KV_D3D11_SAMPLER_COUNT && holds(holding)) ++holding;
  if (holding == KV_D3D11_SAMPLER_COUNT && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    // Samplers that already hold the value stay unmarked, so they are not reported as changed.
    if (!Forcing() && holds(i)) continue;
    store(i);
    c.samplerDirty[i] = 1;
    c.samplerChanged = 1;
  }
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetDrawMode(int mode) {
  static const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                          D3D11_FILTER_ANISOTROPIC};
  // The mode indexes the three filters above, so it has to be 0 to 2.
  if (NoDevice() || mode < 0 || mode > 2) return -1;
  if (mode == D3D11State.drawMode && !Forcing()) return 0;
  if (!Forcing()) Graphics_D3D11_FlushQueuedDraws();
  // Every sampler takes the mode's filter, except those of the shadow maps
  // in use: their look-up stays linear.
  D3D11StateCache& c = D3D11State;
  // The comparison and the store both use this choice, so a shadow-map sampler already on linear
  // counts as up to date and is not marked again.
  auto wanted = [&](int i) {
    return Graphics_D3D11_ShadowMapSampler(i) ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : filters[mode];
  };
  SetSamplerField(
      -1, [&](int i) { return c.samplerDescs[i].Filter == wanted(i); },
      [&](int i) { c.samplerDescs[i].Filter = wanted(i); });
  // Recorded after the samplers are done, so the next call with the same mode returns at once.
  c.drawMode = mode;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int sampler) {
  if (NoDevice()) return -1;
  // A sampler past the last one is ignored with a result of 0, here and in SetMaxAnisotropy; the
  // address setters return -1 for it.
  if (sampler >= KV_D3D11_SAMPLER_COUNT) return 0;
  D3D11StateCache& c = D3D11State;
  // Only the draw-mode filters on all samplers leave a draw mode to remember
  // (SetDrawMode records it after this); anything else on one sampler makes
  // the next SetDrawMode apply again.
  if (sampler >= 0 || filter == D3D11_FILTER_MIN_MAG_MIP_POINT || filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR ||
      filter == D3D11_FILTER_ANISOTROPIC)
    c.drawMode = -1;
  D3D11_FILTER value = static_cast<D3D11_FILTER>(filter);
  return SetSamplerField(
      sampler, [&](int i) { return c.samplerDescs[i].Filter == value; },
      [&](int i) { c.samplerDescs[i].Filter = value; });
}

int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int sampler) {
  if (NoDevice()) return -1;
  if (sampler >= KV_D3D11_SAMPLER_COUNT) return 0;
  D3D11StateCache& c = D3D11State;
  // Kept within 1 to 16, the range Direct3D 11 accepts: 0 becomes 1 and 20 becomes 16. The
  // comparisons below use the clamped value, so asking for 20 after 16 changes nothing.
  UINT clamped = value <= 0 ? 1u : value > 16 ? 16u : static_cast<UINT>(value);
  if (sampler < 0) {
    if (static_cast<int>(clamped) == c.commonAnisotropy && !Forcing()) return 0;
    c.commonAnisotropy = static_cast<int>(clamped);
  } else {
    // One sampler may now differ from the others, so no common value is left. The next call for
    // all samplers then compares them one by one, and RestoreDeviceState skips its replay of the
    // common value.
    c.commonAnisotropy = -1;
  }
  return SetSamplerField(
      sampler, [&](int i) { return c.samplerDescs[i].MaxAnisotropy == clamped; },
      [&](int i) { c.samplerDescs[i].MaxAnisotropy = clamped; });
}

// The U, V and W setters: sampler 0-15 or exactly -1 for all.
static int SetAddressField(D3D11_TEXTURE_ADDRESS_MODE D3D11_SAMPLER_DESC::*field, int mode, int sampler) {
  // The member pointer chooses AddressU, AddressV or AddressW, so the three setters share one set
  // of checks. The mode is stored as Direct3D's own value.
  if (NoDevice()) return -1;
  if (sampler < -1 || sampler >= KV_D3D11_SAMPLER_COUNT) return -1;
  D3D11StateCache& c = D3D11State;
  D3D11_TEXTURE_ADDRESS_MODE value = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(mode);
  return SetSamplerField(
      sampler, [&](int i) { return c.samplerDescs[i].*field == value; },
      [&](int i) { c.samplerDescs[i].*field = value; });
}

int Graphics_D3D11_StateCache_SetAddressModeU(int mode, int sampler) {
  return SetAddressField(&D3D11_SAMPLER_DESC::AddressU, mode, sampler);
}
int Graphics_D3D11_StateCache_SetAddressModeV(int mode, int sampler) {
  return SetAddressField(&D3D11_SAMPLER_DESC::AddressV, mode, sampler);
}
int Graphics_D3D11_StateCache_SetAddressModeW(int mode, int sampler) {
  return SetAddressField(&D3D11_SAMPLER_DESC::AddressW, mode, sampler);
}

int Graphics_D3D11_StateCache_SetAddressModeUVW(int mode, int sampler) {
  // Sets the three axes with a single flush, where three separate calls could need three. Any
  // negative sampler means all here, while the single-axis setters accept just -1.
  if (NoDevice()) return -1;
  if (sampler >= KV_D3D11_SAMPLER_COUNT) return -1;
  D3D11StateCache& c = D3D11State;
  D3D11_TEXTURE_ADDRESS_MODE value = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(mode);
  return SetSamplerField(
      sampler,
      [&](int i) {
        const D3D11_SAMPLER_DESC& d = c.samplerDescs[i];
        // A sampler counts as up to date when all three axes match; one that differs has all three
        // written.
        return d.AddressU == value && d.AddressV == value && d.AddressW == value;
      },
      [&](int i) { c.samplerDescs[i].AddressU = c.samplerDescs[i].AddressV = c.samplerDescs[i].AddressW = value; });
}

int Graphics_D3D11_StateCache_SetAddressModes(int modeU, int modeV, int modeW, int sampler) {
  // The three calls check the device and the sampler in the same way, so a bad sampler fails at U,
  // before any axis is stored.
  if (Graphics_D3D11_StateCache_SetAddressModeU(modeU, sampler) != 0) return -1;
  if (Graphics_D3D11_StateCache_SetAddressModeV(modeV, sampler) != 0) return -1;
  if (Graphics_D3D11_StateCache_SetAddressModeW(modeW, sampler) != 0) return -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Viewport and output

int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport) {
  if (NoDevice() || viewport == nullptr) return -1;
  D3D11_VIEWPORT& v = D3D11State.viewport;
  // The depth range alone is not worth a change.
  if (v.TopLeftX == viewport->TopLeftX && v.TopLeftY == viewport->TopLeftY && v.Width == viewport->Width &&
      v.Height == viewport->Height && !Forcing())
    return 0;
  // Queued vertices were placed for the old viewport, so they are submitted before it changes.
  if (!Forcing()) Graphics_D3D11_FlushQueuedDraws();
  D3D11Backend.inScene = 0;
  D3D11_VIEWPORT copy = *viewport;
  D3D11Ctx_RSSetViewports(1, &copy);
  v = copy;
  return 0;
}

int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom) {
  // Turns edges into an origin and a size, with the full depth range of 0 to 1.
  D3D11_VIEWPORT v{left, top, right - left, bottom - top, 0.0f, 1.0f};
  return Graphics_D3D11_StateCache_SetViewport(&v);
}

// Sends the recorded targets as one set if their sizes agree. A mismatch returns -1 and leaves the
// context's binding as it was, while the record keeps the new pointers. This lets a pair change in
// two steps: going from 640x480 to 256x256, the colour target alone is refused against the old
// depth buffer, and the depth call that follows binds both.
int Graphics_D3D11_StateCache_ApplyRenderTargets() {
  D3D11StateCache& c = D3D11State;
  int first = -1;
  for (int i = 0; i < KV_D3D11_TARGET_SLOTS; ++i) {
    if (c.targets[i] == nullptr) continue;
    // The first filled slot sets the size that later slots and the depth texture have to match.
    if (first < 0) {
      first = i;
    } else if (c.targetDescs[i].Width != c.targetDescs[first].Width ||
               c.targetDescs[i].Height != c.targetDescs[first].Height) {
      return -1;
    }
  }
  // Without a colour target a depth texture is refused; with neither, the empty set is sent and
  // unbinds everything.
  if (first < 0) {
    if (c.depthTexture != nullptr) return -1;
  } else if (c.depthTexture != nullptr && (c.depthTextureDesc.Width != c.targetDescs[first].Width ||
                                           c.depthTextureDesc.Height != c.targetDescs[first].Height)) {
    return -1;
  }
  D3D11Ctx_OMSetRenderTargets(KV_D3D11_TARGET_SLOTS, c.targetViews, c.depthView);
  return 0;
}

int Graphics_D3D11_StateCache_BindRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int slot) {
  if (NoDevice() || slot < 0 || slot >= KV_D3D11_TARGET_SLOTS) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.targets[slot] == texture && c.targetViews[slot] == view && !Forcing()) return 0;
  // Queued draws belong to the old target and have to reach it before the record changes.
  Graphics_D3D11_FlushQueuedDraws();
  c.targets[slot] = texture;
  c.targetViews[slot] = view;
  // Cleared first, so that a null texture leaves a zero description and not the sizes of the one
  // before.
  c.targetDescs[slot] = D3D11_TEXTURE2D_DESC{};
  if (texture != nullptr) D3D11Tex2D_GetDesc(texture, &c.targetDescs[slot]);
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  if (slot == 0 && texture != nullptr && view != nullptr) {
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
    D3D11RTV_GetDesc(view, &viewDesc);
    // The view may show a smaller mip level than the texture's top one. Array views keep the level
    // in another union member, hence the two tests; other view kinds count as level 0.
    int mip = 0;
    if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) mip = static_cast<int>(viewDesc.Texture2D.MipSlice);
    if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
      mip = static_cast<int>(viewDesc.Texture2DArray.MipSlice);
    int width = 0, height = 0;
    const D3D11_TEXTURE2D_DESC& d = c.targetDescs[0];
    Graph_MipLevelSize(static_cast<int>(d.Width), static_cast<int>(d.Height), mip, &width, &height);
    // Differs when the view shows a smaller level: level 1 of a 256x256 texture is 128x128, and
    // the viewport shrinks to that. At level 0 this call leaves the viewport alone.
    if (width != static_cast<int>(d.Width) || height != static_cast<int>(d.Height))
      Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  }
  return 0;
}

int Graphics_D3D11_StateCache_BindDepthStencil(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  // Texture and view are compared together, so another view of the same texture still counts as a
  // change.
  if (c.depthTexture == texture && c.depthView == view && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  c.depthTexture = texture;
  c.depthView = view;
  c.depthTextureDesc = D3D11_TEXTURE2D_DESC{};
  if (texture != nullptr) D3D11Tex2D_GetDesc(texture, &c.depthTextureDesc);
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  return 0;
}

// ---------------------------------------------------------------------------
// Texture views, shaders, input assembler, constant-buffer slots

int Graphics_D3D11_StateCache_BindTextureViews(int firstSlot, int count, ID3D11ShaderResourceView* const* views) {
  if (NoDevice()) return -1;
  if (count <= 0) return 0;
  // Subtracting on the right keeps the test free of the overflow that firstSlot + count could
  // have.
  if (firstSlot < 0 || firstSlot > KV_D3D11_VIEW_SLOTS - count) return -1;
  D3D11StateCache& c = D3D11State;
  // Finds the range from the first changed slot to the last, so one call covers it. If views 1 and
  // 3 of five changed, the call sends three from index 1, with the unchanged view 2 among them.
  int firstChanged = -1, lastChanged = -1;
  for (int i = 0; i < count; ++i) {
    if (c.views[firstSlot + i] == views[i] && !Forcing()) continue;
    c.views[firstSlot + i] = views[i];
    if (firstChanged < 0) firstChanged = i;
    lastChanged = i;
  }
  if (firstChanged < 0) return 0;
  UINT start = static_cast<UINT>(firstSlot + firstChanged);
  UINT length = static_cast<UINT>(lastChanged - firstChanged + 1);
  D3D11Ctx_PSSetShaderResources(start, length, views + firstChanged);
  // The vertex and geometry stages get the same range when they share the views, so their slots
  // stay equal to the record.
  if (GraphicsSystem.vertexShaderReadsTextures) D3D11Ctx_VSSetShaderResources(start, length, views + firstChanged);
  if (GraphicsSystem.geometryShaderReadsTextures) D3D11Ctx_GSSetShaderResources(start, length, views + firstChanged);
  return 0;
}

// Turns sharing of the pixel shader's views on or off for the other two stages. Switching on sends
// the whole recorded table, since the stage missed earlier binds; switching off sends nulls, so
// that no old view stays bound there.
int Graphics_D3D11_StateCache_ShareTextureViews(int vertex, int geometry) {
  if (NoDevice()) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  D3D11StateCache& c = D3D11State;
  static ID3D11ShaderResourceView* const kNone[KV_D3D11_VIEW_SLOTS] = {};
  // Reduced to 0 or 1, so that the comparison with the stored flag sees 5 and 1 as the same.
  vertex = vertex != 0;
  geometry = geometry != 0;
  if (vertex != g.vertexShaderReadsTextures || (vertex && Forcing()))
    D3D11Ctx_VSSetShaderResources(0, KV_D3D11_VIEW_SLOTS, vertex ? c.views : kNone);
  if (geometry != g.geometryShaderReadsTextures || (geometry && Forcing()))
    D3D11Ctx_GSSetShaderResources(0, KV_D3D11_VIEW_SLOTS, geometry ? c.views : kNone);
  g.vertexShaderReadsTextures = vertex;
  g.geometryShaderReadsTextures = geometry;
  return 0;
}

int Graphics_D3D11_StateCache_BindVertexShader(ID3D11VertexShader* shader, int normalDraw) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.vertexShader == shader && !Forcing()) return 0;
  D3D11Ctx_VSSetShader(shader, nullptr, 0);
  c.vertexShader = shader;
  c.vertexShaderNormal = normalDraw;
  // A shader from outside normal drawing makes the next normal draw prepare again and put its own
  // back.
  if (!normalDraw) Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_BindPixelShader(ID3D11PixelShader* shader, int normalDraw) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.pixelShader == shader && !Forcing()) return 0;
  D3D11Ctx_PSSetShader(shader, nullptr, 0);
  c.pixelShader = shader;
  c.pixelShaderNormal = normalDraw;
  if (!normalDraw) Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_BindGeometryShader(ID3D11GeometryShader* shader) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.geometryShader == shader && !Forcing()) return 0;
  D3D11Ctx_GSSetShader(shader, nullptr, 0);
  c.geometryShader = shader;
  // A geometry shader has no normal-draw mark, so any change asks for a new preparation.
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_ClearVertexShader(int keepNormal) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  // With keepNormal, a shader bound for normal drawing stays, since the next normal draw can use
  // it. Shaders bound for other purposes are removed either way.
  if (c.vertexShader != nullptr && c.vertexShaderNormal && keepNormal && !Forcing()) return 0;
  if (c.vertexShader == nullptr && !Forcing()) return 0;
  D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
  c.vertexShader = nullptr;
  c.vertexShaderNormal = 0;
  // The input layout goes with the vertex shader whose inputs it was matched to, and the next draw
  // has to choose both again.
  if (c.inputLayout != nullptr || Forcing()) {
    D3D11Ctx_IASetInputLayout(nullptr);
    c.inputLayout = nullptr;
  }
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_ClearPixelShader(int keepNormal) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.pixelShader != nullptr && c.pixelShaderNormal && keepNormal && !Forcing()) return 0;
  if (c.pixelShader == nullptr && !Forcing()) return 0;
  D3D11Ctx_PSSetShader(nullptr, nullptr, 0);
  c.pixelShader = nullptr;
  c.pixelShaderNormal = 0;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_ClearGeometryShader() {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.geometryShader == nullptr && !Forcing()) return 0;
  D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
  c.geometryShader = nullptr;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_BindInputLayout(ID3D11InputLayout* layout) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.inputLayout == layout && !Forcing()) return 0;
  // A null layout is recorded but not sent. The record then differs from any real layout, so the
  // next one is bound; the vertex and index buffers below work the same way.
  if (layout != nullptr) D3D11Ctx_IASetInputLayout(layout);
  c.inputLayout = layout;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_BindVertexBuffer(ID3D11Buffer* buffer, int stride) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  // The stride is part of the comparison, because one buffer can hold vertices of different sizes.
  if (c.vertexBuffer == buffer && c.vertexStride == stride && !Forcing()) return 0;
  if (buffer != nullptr) {
    UINT strides[1] = {static_cast<UINT>(stride)};
    UINT offsets[1] = {0};
    D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
  }
  c.vertexBuffer = buffer;
  c.vertexStride = stride;
  return 0;
}

int Graphics_D3D11_StateCache_BindIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.indexBuffer == buffer && !Forcing()) return 0;
  if (buffer != nullptr) D3D11Ctx_IASetIndexBuffer(buffer, format, 0);
  c.indexBuffer = buffer;
  c.indexFormat = format;
  return 0;
}

int Graphics_D3D11_StateCache_SetPrimitiveTopology(int topology) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  // The topology goes to the context at once and marks nothing dirty; a repeated value costs no
  // call.
  if (c.topology == topology && !Forcing()) return 0;
  c.topology = topology;
  D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  return 0;
}

// The three stages' calls have the same shape, so one function can serve them with the stage's
// record and call passed in.
typedef void (*ConstBufferBindCall)(UINT start, UINT count, ID3D11Buffer* const* buffers);

static int BindConstBuffers(ID3D11Buffer** cached, ConstBufferBindCall call, int firstSlot, int count,
                            ID3D11Buffer* const* buffers) {
  if (NoDevice()) return -1;
  if (firstSlot < 0 || count < 0 || firstSlot + count > KV_D3D11_CB_SLOTS) return -1;
  if (count == 0) return 0;
  // The run is compared and sent as a whole: if one of four buffers differs, all four are bound
  // again. cached has to be the stage's full table, since firstSlot counts from its start.
  if (std::memcmp(cached + firstSlot, buffers, sizeof(ID3D11Buffer*) * static_cast<size_t>(count)) == 0 &&
      !Forcing())
    return 0;
  call(static_cast<UINT>(firstSlot), static_cast<UINT>(count), buffers);
  std::memcpy(cached + firstSlot, buffers, sizeof(ID3D11Buffer*) * static_cast<size_t>(count));
  return 0;
}

int Graphics_D3D11_StateCache_BindVSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers) {
  return BindConstBuffers(D3D11State.vsConstBuffers, D3D11Ctx_VSSetConstantBuffers, firstSlot, count, buffers);
}
int Graphics_D3D11_StateCache_BindGSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers) {
  return BindConstBuffers(D3D11State.gsConstBuffers, D3D11Ctx_GSSetConstantBuffers, firstSlot, count, buffers);
}
int Graphics_D3D11_StateCache_BindPSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers) {
  return BindConstBuffers(D3D11State.psConstBuffers, D3D11Ctx_PSSetConstantBuffers, firstSlot, count, buffers);
}

// ---------------------------------------------------------------------------
// Objects that go away

namespace {

// Whether the object is one of the cache's slots; counts it and clears the
// slot. The first hit submits what is pending, drawn while it still exists.
class ForgetScan {
 public:
  // Holds the address for comparison alone and takes no reference to the object.
  explicit ForgetScan(const void* object) : object_(object) {}
  template <typename T>
  bool Take(T*& slot) {
    if (object_ == nullptr || static_cast<const void*>(slot) != object_) return false;
    // The flush runs once, at the first match and before the slot is cleared, so queued draws can
    // still use the object. With no device there is nothing to submit.
    if (hits_++ == 0 && !NoDevice() && !Forcing()) Graphics_D3D11_FlushQueuedDraws();
    slot = nullptr;
    return true;
  }
  int Hits() const { return hits_; }

 private:
  const void* object_;
  int hits_ = 0;
};

// Set while Forget runs, because the flush inside a scan can release objects and lead back to it.
bool g_forgetting = false;

}  // namespace

// Removes an object from every slot that names it, in the record and on the context, and returns
// how many slots did. Call it while the object still exists, since a match may draw with it first.
int Graphics_D3D11_StateCache_Forget(const void* object) {
  // A flush that releases something of its own does not come back here.
  if (object == nullptr || g_forgetting) return 0;
  g_forgetting = true;
  D3D11StateCache& c = D3D11State;
  const bool device = !NoDevice();
  ForgetScan scan(object);
  ID3D11ShaderResourceView* const noView = nullptr;
  ID3D11Buffer* const noBuffer = nullptr;
  const UINT zero = 0;
  for (int slot = 0; slot < KV_D3D11_VIEW_SLOTS; ++slot) {
    // Take stands first in the test so that the record is cleared even without a device; just the
    // context calls are skipped then.
    if (!scan.Take(c.views[slot]) || !device) continue;
    const UINT at = static_cast<UINT>(slot);
    D3D11Ctx_PSSetShaderResources(at, 1, &noView);
    if (GraphicsSystem.vertexShaderReadsTextures) D3D11Ctx_VSSetShaderResources(at, 1, &noView);
    if (GraphicsSystem.geometryShaderReadsTextures) D3D11Ctx_GSSetShaderResources(at, 1, &noView);
  }
  for (int slot = 0; slot < KV_D3D11_CB_SLOTS; ++slot) {
    const UINT at = static_cast<UINT>(slot);
    // The same buffer may be bound to several stages and slots, so the scan goes on after a match.
    if (scan.Take(c.vsConstBuffers[slot]) && device) D3D11Ctx_VSSetConstantBuffers(at, 1, &noBuffer);
    if (scan.Take(c.gsConstBuffers[slot]) && device) D3D11Ctx_GSSetConstantBuffers(at, 1, &noBuffer);
    if (scan.Take(c.psConstBuffers[slot]) && device) D3D11Ctx_PSSetConstantBuffers(at, 1, &noBuffer);
  }
  if (scan.Take(c.vertexShader)) {
    c.vertexShaderNormal = 0;
    if (device) D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
  }
  if (scan.Take(c.pixelShader)) {
    c.pixelShaderNormal = 0;
    if (device) D3D11Ctx_PSSetShader(nullptr, nullptr, 0);
  }
  if (scan.Take(c.geometryShader) && device) D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
  if (scan.Take(c.inputLayout) && device) D3D11Ctx_IASetInputLayout(nullptr);
  if (scan.Take(c.vertexBuffer)) {
    // The stride goes back to 0 with the buffer, since it described that buffer's vertices.
    c.vertexStride = 0;
    if (device) D3D11Ctx_IASetVertexBuffers(0, 1, &noBuffer, &zero, &zero);
  }
  if (scan.Take(c.indexBuffer)) {
    c.indexFormat = DXGI_FORMAT_R16_UINT;
    if (device) D3D11Ctx_IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
  }
  bool targets = false;
  for (int slot = 0; slot < KV_D3D11_TARGET_SLOTS; ++slot) {
    // A slot goes whole: the texture with its view, or the view with its texture.
    if (scan.Take(c.targets[slot]) | scan.Take(c.targetViews[slot])) {
      // Either pointer matching empties the whole slot, because ApplyRenderTargets sends the view
      // but checks the texture's recorded size, and the two have to belong together.
      c.targets[slot] = nullptr;
      c.targetViews[slot] = nullptr;
      c.targetDescs[slot] = D3D11_TEXTURE2D_DESC{};
      targets = true;
    }
  }
  if (scan.Take(c.depthTexture) | scan.Take(c.depthView)) {
    c.depthTexture = nullptr;
    c.depthView = nullptr;
    c.depthTextureDesc = D3D11_TEXTURE2D_DESC{};
    targets = true;
  }
  if (targets && device) {
    // Off the device first: the targets left may not agree in size, and then
    // nothing is bound again.
    D3D11Ctx_OMSetRenderTargets(0, nullptr, nullptr);
    Graphics_D3D11_StateCache_ApplyRenderTargets();
  }
  // An object that was in use leaves a gap in the state, so the next draw prepares again; without
  // a match nothing is marked.
  if (scan.Hits() > 0) Dirty();
  g_forgetting = false;
  return scan.Hits();
}

// ---------------------------------------------------------------------------
// Texture-coordinate transform

int Graphics_D3D11_StateCache_SetTextureMatrix(int enable, const Matrix4F* matrix) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  // Leaving the transform off costs nothing. While it is on, the matrix is not compared, so each
  // such call flushes and uploads again.
  if (!c.textureMatrixEnable && !enable && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  c.textureMatrixEnable = enable;
  // Switching off, or switching on without a matrix, stores the identity, so no old transform
  // stays in the record.
  if (enable && matrix != nullptr) c.textureMatrix = *matrix;
  else Mat_MakeIdentity(&c.textureMatrix);
  return Graphics_D3D11_StateCache_UploadTextureMatrix();
}

// ---------------------------------------------------------------------------
// Initial values

void Graphics_D3D11_StateCache_SetInitialValues(ID3D11Texture2D* backBuffer, ID3D11RenderTargetView* backBufferView) {
  D3D11StateCache& c = D3D11State;
  // The record is written directly below, and the shader-constant setters at the end have to send
  // their values even where the record already agrees.
  c.forceRefresh = 1;
  D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                  D3D11_COMPARISON_ALWAYS};
  c.depthDesc = D3D11_DEPTH_STENCIL_DESC{0, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL, 0, 0xFF, 0xFF,
                                         face, face};
  // The changed flags make the next commit build objects from these descriptions, as nothing is
  // created here.
  c.depthChanged = 1;
  // The third value, 0, makes clockwise triangles the front side, on which SetCulling's modes
  // depend.
  c.rasterDesc = D3D11_RASTERIZER_DESC{D3D11_FILL_SOLID, D3D11_CULL_NONE, 0, 0, 0.0f, 0.0f, 1, 0, 1, 0};
  c.rasterChanged = 1;
  c.customBlend = D3D11_BLEND_DESC{};
  // Blending is off, and the factors one and zero would let the source replace the target; 0x0F
  // writes all four channels.
  for (D3D11_RENDER_TARGET_BLEND_DESC& t : c.customBlend.RenderTarget)
    t = D3D11_RENDER_TARGET_BLEND_DESC{0, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                      D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0x0F};
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    c.samplerDescs[i] = D3D11_SAMPLER_DESC{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           0.0f,
                                           16,
                                           D3D11_COMPARISON_ALWAYS,
                                           {0.0f, 0.0f, 0.0f, 0.0f},
                                           -D3D11_FLOAT32_MAX,
                                           D3D11_FLOAT32_MAX};
    c.samplerDirty[i] = 1;
  }
  c.samplerChanged = 1;
  // Matches the point filter given to the samplers above, so the record is consistent and
  // SetDrawMode(0) finds nothing to do. The common anisotropy of 16 agrees with them in the same
  // way.
  c.drawMode = 0;
  c.commonAnisotropy = 16;
  c.textureMatrixEnable = 0;
  Mat_MakeIdentity(&c.textureMatrix);
  const GraphicsSystemState& g = GraphicsSystem;
  // Before a screen size is known, 640x480 keeps the viewport from being empty.
  int width = g.screenWidth > 0 ? g.screenWidth : 640;
  int height = g.screenHeight > 0 ? g.screenHeight : 480;
  // Stored without a context call; ApplyBaseState resends the recorded state after this function.
  c.viewport = D3D11_VIEWPORT{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  c.targets[0] = backBuffer;
  c.targetViews[0] = backBufferView;
  c.targetDescs[0] = D3D11_TEXTURE2D_DESC{};
  // The size is recorded with the target, since ApplyRenderTargets compares it with the depth
  // buffer's.
  if (backBuffer != nullptr) D3D11Tex2D_GetDesc(backBuffer, &c.targetDescs[0]);
  std::memset(c.blendKey, 0, sizeof c.blendKey);
  c.blendChanged = 1;
  c.topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;

  // Shader constants.
  Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
  Graphics_D3D11_StateCache_EnableLighting(1);
  MaterialValues material{{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
  Graphics_D3D11_StateCache_LoadMaterial(&material, nullptr);
  Graphics_D3D11_StateCache_UseVertexDiffuse(1);
  Graphics_D3D11_StateCache_UseVertexSpecular(1);
  Graphics_D3D11_StateCache_EnableSpecular(1);
  Graphics_D3D11_StateCache_EnableFog(0);
  Graphics_D3D11_StateCache_SetFogColor(0);
  Graphics_D3D11_StateCache_SetFogMode(0);
  Graphics_D3D11_StateCache_SetFogStartEnd(0.0f, 1.0f);
  Graphics_D3D11_StateCache_SetFogDensity(1.0f);
  Graphics_D3D11_StateCache_EnableFog2(0);
  Graphics_D3D11_StateCache_SetFog2Color(0);
  Graphics_D3D11_StateCache_SetFog2Mode(0);
  Graphics_D3D11_StateCache_SetFog2StartEnd(0.0f, 1.0f);
  Graphics_D3D11_StateCache_SetFog2Density(0.0f, 1.0f);
  const float noAmbient[4] = {0, 0, 0, 0};
  Graphics_D3D11_StateCache_SetAmbientLight(noAmbient);
  Graphics_D3D11_StateCache_SetMulAlphaColor(0);
  // From here on, setters skip equal values again.
  c.forceRefresh = 0;
}
