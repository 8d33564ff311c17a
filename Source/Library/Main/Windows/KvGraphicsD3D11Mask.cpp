// Korvan: the Direct3D 11 mask layer. The mask screen texture (screen format,
// mask size) is the render target while masking is effective; the mask image
// texture (R8) holds the mask bytes. The before-step copies the real target's
// rectangle into the mask screen; the after-step blits it back through the
// mask shader (plain copy, the shader discarding blocked pixels) or through a
// mask graph's channel shader (alpha blend).
#include "KvGraphicsD3D11Mask.h"

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvShadowMap.h"

// Keeps drawing out of blocked pixels by sending it through an offscreen copy of the target.
// SelectRenderTarget picks whether drawing lands in the mask screen or the real target. While
// masking is effective, PrepareBeforeDraw copies the real rectangle into the mask screen and
// CompositeAfterDraw puts the result back, so they pair up in that order with the same rectangle.
// They share D3D11Mask, where the first leaves the real target's objects for the second.
// ChooseFormats must run before surfaces are created, and a size change goes through
// SaveOldSurfaces, CreateSurfaces, then CarryOverSurfaces.
D3D11MaskSurfaces D3D11Mask;
D3D11MaskFormats D3D11MaskFormat;

// A graph's first piece as the mask layer uses it: its texture and view, and
// the render-target view of face and mip when the graph is a draw target.
static int Graphics_D3D11_Mask_GraphTextureOfGraph(int handle, int face, int mip, D3D11MaskGraphTexture* out) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || out == nullptr) return -1;
  ID3D11Texture2D* texture = Graphics_D3D11_Graph_GetTexture(graph);
  if (texture == nullptr) return -1;
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(texture, &desc);
  out->texture = texture;
  out->view = Graphics_D3D11_ShaderTextureView(handle);
  // A null target view does not make this call fail. RealTarget checks for it because it draws
  // into the graph, while the composite step samples the graph and checks the shader view instead.
  out->target = Graphics_D3D11_Graph_TargetView(graph, face, mip);
  out->width = static_cast<int32_t>(desc.Width);
  out->height = static_cast<int32_t>(desc.Height);
  return 0;
}
// RealTarget and the composite step both go through this pointer, so replacing it changes where
// each gets a graph's objects.
int (*Graphics_D3D11_Mask_GraphTexture)(int, int, int, D3D11MaskGraphTexture*) =
    Graphics_D3D11_Mask_GraphTextureOfGraph;

// A format left at 0 makes CreateSurfaces fail before it creates anything.
void Graphics_D3D11_Mask_ChooseFormats() {
  // The screen is drawn in R8G8B8A8; the mask image is one 8-bit channel.
  D3D11MaskFormat.colorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  const uint32_t single = Graphics_D3D11_FormatOfTexture(27);
  // Other formats are refused because UploadBox sends the mask bytes unchanged, one byte to a
  // texel.
  D3D11MaskFormat.alphaFormat = single == DXGI_FORMAT_R8_UNORM ? DXGI_FORMAT_R8_UNORM : 0;
}

// The release function is passed in because each Direct3D type has its own wrapper. Taking the
// pointer by reference lets it be cleared here, so dropping the same field twice releases it once.
template <typename T, typename Release>
static void Drop(T*& object, Release release) {
  if (object != nullptr) release(object);
  object = nullptr;
}

// The whole mask, or a box of it, into the image texture.
static void UploadBox(int left, int top, int right, int bottom) {
  const MaskSystemState& m = MaskSystem;
  if (D3D11Mask.imageTexture == nullptr || m.bytes == nullptr) return;
  // Clipping keeps the read inside the mask bytes. In a mask 640 wide, a request from 600 to 700
  // uploads 600 to 640, and one that starts at 640 uploads nothing.
  if (right > m.width) right = m.width;
  if (bottom > m.height) bottom = m.height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (left >= right || top >= bottom) return;
  D3D11_BOX box{static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(right),
                static_cast<UINT>(bottom), 1};
  // The source pointer has to name the first byte of the box, since rows are read from there with
  // the pitch as the step. With pitch 640, left 8 and top 2 it is byte 2 * 640 + 8 = 1288.
  D3D11Ctx_UpdateSubresource(D3D11Mask.imageTexture, 0, &box, m.bytes + static_cast<size_t>(top) * m.pitch + left,
                             static_cast<UINT>(m.pitch), 0);
}

// The screen objects are moved aside rather than released, so that CarryOverSurfaces can still
// copy their pixels. The image texture needs no such care: its content can be uploaded again from
// the mask bytes.
int Graphics_D3D11_Mask_SaveOldSurfaces() {
  D3D11MaskSurfaces& s = D3D11Mask;
  s.oldScreenTexture = s.screenTexture;
  s.oldScreenView = s.screenView;
  s.oldScreenTarget = s.screenTarget;
  s.screenTexture = nullptr;
  s.screenView = nullptr;
  s.screenTarget = nullptr;
  Drop(s.imageView, D3D11SRV_Release);
  Drop(s.imageTexture, D3D11Tex2D_Release);
  return 0;
}

// Default usage is what lets UpdateSubresource write the mask image and the GPU draw into the mask
// screen. The fields not set here stay zero, meaning no CPU access and no special flags.
static D3D11_TEXTURE2D_DESC TextureDesc(int width, int height, uint32_t format, UINT bind) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = static_cast<DXGI_FORMAT>(format);
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  return desc;
}

// Returning -1 from here lets a caller log and leave in one statement.
static int Fail(const char16_t* message) {
  LogWriteUtf16(message);
  return -1;
}

// The image and the screen are each built only when their texture is missing, so a call with both
// present changes nothing. After SaveOldSurfaces both are missing and are built at the new size.
int Graphics_D3D11_Mask_CreateSurfaces(int width, int height) {
  D3D11MaskSurfaces& s = D3D11Mask;
  const D3D11MaskFormats& f = D3D11MaskFormat;
  if (f.colorFormat == 0) return Fail(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
  if (f.alphaFormat == 0) {
    return Fail(u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
  }
  if (s.imageTexture == nullptr) {
    D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, f.alphaFormat, D3D11_BIND_SHADER_RESOURCE);
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &s.imageTexture) != S_OK) {
      s.imageTexture = nullptr;
      return Fail(u"マスクイメージ用テクスチャの作成に失敗しました");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = static_cast<DXGI_FORMAT>(f.alphaFormat);
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MostDetailedMip = 0;
    view.Texture2D.MipLevels = 1;
    if (D3D11Dev_CreateShaderResourceView(s.imageTexture, &view, &s.imageView) != S_OK) {
      s.imageView = nullptr;
      return Fail(u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
    }
    // A texture created without initial data has undefined content, so the current mask is sent at
    // once.
    UploadBox(0, 0, MaskSystem.width, MaskSystem.height);
  }
  if (s.screenTexture != nullptr) return 0;
  D3D11_TEXTURE2D_DESC desc =
      TextureDesc(width, height, f.colorFormat, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  if (D3D11Dev_CreateTexture2D(&desc, nullptr, &s.screenTexture) != S_OK) {
    s.screenTexture = nullptr;
    return Fail(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = static_cast<DXGI_FORMAT>(f.colorFormat);
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D.MipLevels = 1;
  if (D3D11Dev_CreateShaderResourceView(s.screenTexture, &view, &s.screenView) != S_OK) {
    s.screenView = nullptr;
    return Fail(u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
  }
  D3D11_RENDER_TARGET_VIEW_DESC target{};
  target.Format = static_cast<DXGI_FORMAT>(f.colorFormat);
  target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  if (D3D11Dev_CreateRenderTargetView(s.screenTexture, &target, &s.screenTarget) != S_OK) {
    s.screenTarget = nullptr;
    return Fail(u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
  }
  return 0;
}

// The old size bounds both the upload and the copy, and source and destination share one
// rectangle, so the picture keeps its place at the top left without scaling.
int Graphics_D3D11_Mask_CarryOverSurfaces(int oldWidth, int oldHeight) {
  D3D11MaskSurfaces& s = D3D11Mask;
  UploadBox(0, 0, oldWidth, oldHeight);
  if (s.oldScreenTexture != nullptr && s.screenTexture != nullptr) {
    const RECT old{0, 0, oldWidth, oldHeight};
    Graphics_D3D11_BlitTexture(s.oldScreenTexture, s.oldScreenView, &old, s.screenTexture, s.screenTarget, &old, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // Slots that still show the old screen texture are moved to the new one before the old is
    // released below; otherwise the state cache would keep naming a released texture.
    for (int slot = 0; slot < KV_D3D11_TARGET_SLOTS; slot++) {
      if (D3D11State.targets[slot] == s.oldScreenTexture) {
        Graphics_D3D11_StateCache_BindRenderTarget(s.screenTexture, s.screenTarget, slot);
      }
    }
  }
  Drop(s.oldScreenTarget, D3D11RTV_Release);
  Drop(s.oldScreenView, D3D11SRV_Release);
  Drop(s.oldScreenTexture, D3D11Tex2D_Release);
  return 0;
}

// The real draw target: the shadow map being drawn into, a graph's texture
// (face and mip of slot 0), else the sub back buffer when one is in use,
// else the back buffer. False when it cannot be had.
static bool RealTarget(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view, ID3D11RenderTargetView** target) {
  const GraphicsSystemState& g = GraphicsSystem;
  const int handle = g.targetHandle[0];
  // The shadow map is tested first because slot 0 then holds a shadow map handle, which must not
  // reach the graph lookup.
  if (g.shadowMapDrawing)
    return Graphics_D3D11_ShadowMap_TargetObjects(ShadowMap_Lookup(handle, 1), texture, view, target) == 0;
  if (handle != KV_TARGET_BACK_SCREEN && handle != KV_TARGET_FRONT_SCREEN) {
    D3D11MaskGraphTexture graph{};
    if (Graphics_D3D11_Mask_GraphTexture(handle, g.targetSurface[0], g.targetMip[0], &graph) != 0) return false;
    *texture = graph.texture;
    *view = graph.view;
    *target = graph.target;
    // The shader view may be null here; a texture and a target view are the least a caller needs.
    return graph.texture != nullptr && graph.target != nullptr;
  }
  const D3D11BackendState& b = D3D11Backend;
  if (b.sub.texture != nullptr) {
    *texture = b.sub.texture;
    *view = b.sub.shaderView;
    *target = b.sub.targetView;
  } else {
    const D3D11OutputTarget& main = b.targets[b.currentTarget];
    *texture = main.backBuffer;
    *view = main.backBufferView;
    *target = main.backBufferTarget;
  }
  return *texture != nullptr && *target != nullptr;
}

// Drawing covers just some pixels of the rectangle, and the composite step copies all the
// unblocked ones back. Without the real pixels underneath, the untouched ones would overwrite the
// target with old mask screen content.
int Graphics_D3D11_Mask_PrepareBeforeDraw(const RECT* rect) {
  D3D11MaskSurfaces& s = D3D11Mask;
  if (MaskSystem.effective == 0 || s.screenTexture == nullptr) return 0;
  // The target is looked up again on each call and kept for the composite step. Clearing
  // drawTexture on failure makes that step return early instead of drawing into objects from an
  // earlier call.
  if (!RealTarget(&s.drawTexture, &s.drawView, &s.drawTarget)) {
    s.drawTexture = nullptr;
    return 0;
  }
  if (rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  Graphics_D3D11_BlitTexture(s.drawTexture, s.drawView, rect, s.screenTexture, s.screenTarget, rect, 0, 0, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  return 0;
}

// The graph is used as the mask when it exists and can be sampled; otherwise the mask image takes
// its place within the same call.
int Graphics_D3D11_Mask_CompositeAfterDraw(const RECT* rect) {
  D3D11MaskSurfaces& s = D3D11Mask;
  MaskSystemState& m = MaskSystem;
  if (m.effective == 0 || s.screenTexture == nullptr || s.drawTexture == nullptr) return 0;
  D3D11MaskGraphTexture graph{};
  bool useGraph = false;
  if (m.screenGraph != 0) {
    if (Graph_Lookup(m.screenGraph, 0) == nullptr) {
      // A handle whose graph is gone is forgotten, so later calls skip the lookup.
      m.screenGraph = 0;
    } else {
      useGraph = Graphics_D3D11_Mask_GraphTexture(m.screenGraph, 0, 0, &graph) == 0 && graph.view != nullptr;
    }
  }
  ID3D11PixelShader* shader;
  ID3D11Texture2D* second;
  ID3D11ShaderResourceView* secondView;
  if (useGraph) {
    // Masking with 3 keeps the index within the four channel shaders, so 5 selects shader 1.
    const int channel = m.graphChannel & 3;
    shader = m.reverse != 0 ? D3D11Shaders.reverseMaskGraph[channel] : D3D11Shaders.maskGraph[channel];
    second = graph.texture;
    secondView = graph.view;
  } else {
    shader = m.reverse != 0 ? D3D11Shaders.reverseMask : D3D11Shaders.mask;
    second = s.imageTexture;
    secondView = s.imageView;
  }
  // Without the shader there is no way to keep the blocked pixels out.
  if (shader == nullptr || secondView == nullptr) return 0;
  // The second texture is read with the same rectangle as the screen, so mask and target pixels
  // line up one to one. The blend argument is 1 just for a graph, whose channel gives partial
  // coverage.
  Graphics_D3D11_BlitTexture(s.screenTexture, s.screenView, rect, s.drawTexture, s.drawTarget, rect, 0,
                             useGraph ? 1 : 0, nullptr, shader, second, secondView, rect, nullptr, nullptr, nullptr, 0);
  return 0;
}

int Graphics_D3D11_Mask_FillScreen() {
  UploadBox(0, 0, MaskSystem.width, MaskSystem.height);
  return 0;
}

// Views go before their textures. The draw fields are merely cleared, because they point at
// objects owned by the real target.
int Graphics_D3D11_Mask_ReleaseSurfaces() {
  D3D11MaskSurfaces& s = D3D11Mask;
  for (int slot = 0; slot < KV_D3D11_TARGET_SLOTS; slot++) {
    // A released texture must not stay bound through the state cache.
    if (s.screenTexture != nullptr && D3D11State.targets[slot] == s.screenTexture) {
      D3D11State.targets[slot] = nullptr;
      D3D11State.targetViews[slot] = nullptr;
    }
  }
  Drop(s.screenTarget, D3D11RTV_Release);
  Drop(s.screenView, D3D11SRV_Release);
  Drop(s.screenTexture, D3D11Tex2D_Release);
  Drop(s.imageView, D3D11SRV_Release);
  Drop(s.imageTexture, D3D11Tex2D_Release);
  s.drawTexture = nullptr;
  s.drawView = nullptr;
  s.drawTarget = nullptr;
  return 0;
}

// Call this when masking or the draw target changes. If no real target can be had, the current
// binding stays as it is.
int Graphics_D3D11_Mask_SelectRenderTarget() {
  D3D11MaskSurfaces& s = D3D11Mask;
  const GraphicsSystemState& g = GraphicsSystem;
  // Vertices and model batches still queued were meant for the old target, so they are sent before
  // it is replaced.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  if (MaskSystem.effective == 1 && s.screenTexture != nullptr) {
    texture = s.screenTexture;
    target = s.screenTarget;
  } else if (g.shadowMapDrawing) {
    // The shadow map's own colour texture and depth buffer again.
    Graphics_D3D11_ShadowMap_BindAsTarget(ShadowMap_Lookup(g.targetHandle[0], 1));
    D3D11State.forceRefresh = 1;
    Graphics_D3D11_StateCache_SetViewportRect(static_cast<float>(g.drawArea.left), static_cast<float>(g.drawArea.top),
                                              static_cast<float>(g.drawArea.right),
                                              static_cast<float>(g.drawArea.bottom));
    D3D11State.forceRefresh = 0;
    return 0;
  } else if (!RealTarget(&texture, &view, &target)) {
    return 0;
  }
  Graphics_D3D11_StateCache_BindRenderTarget(texture, target, 0);
  // Direct3D 11 needs the depth buffer to match the colour target in size and sample count, so it
  // is set up after the new target is bound.
  Backend_SetupDepthBuffer();
  // The draw area may equal the cached one although the target changed; the flag makes the cache
  // send the viewport anyway, and is lowered again at once.
  D3D11State.forceRefresh = 1;
  Graphics_D3D11_StateCache_SetViewportRect(static_cast<float>(g.drawArea.left), static_cast<float>(g.drawArea.top),
                                            static_cast<float>(g.drawArea.right),
                                            static_cast<float>(g.drawArea.bottom));
  D3D11State.forceRefresh = 0;
  return 0;
}

// For a partial change of the mask: the box may reach past the mask edges, since UploadBox clips
// it.
int Graphics_D3D11_Mask_UpdateRect(const RECT* rect) {
  UploadBox(rect->left, rect->top, rect->right, rect->bottom);
  return 0;
}
