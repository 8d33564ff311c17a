// Korvan: the Direct3D 11 forms of the graphics core's draw-setting
// operations (draw colour, draw area, draw target and depth buffer, fog,
// texture addressing and transforms, options stored for later) and of its
// device-access operations (screen objects, lighting, target-has-alpha,
// resynchronisation, the projection registers).
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvMask.h"
#include "KvShadowMap.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Setting, stopping and renewing all use this one number on the main window, so starting the timer
// again replaces the running one instead of adding a second.
constexpr UINT_PTR kFrontScreenTimer = 0x7FFF;
constexpr UINT kFrontScreenMs = 32;

// True while Graphics_D3D11_ResyncDeviceState sends the state again. Setters that normally skip an
// unchanged value then go through with it.
bool Forcing() { return D3D11State.forceRefresh != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Draw colour and projection

void Graphics_D3D11_RefreshDrawColor() {
  const GraphicsSystemState& g = GraphicsSystem;
  // The blend parameter counts as alpha when a blend mode is set or when it is explicitly used as
  // alpha; otherwise the colour is opaque. Masking keeps the low byte, so the value cannot spill
  // into the colour bits.
  uint32_t alpha = (g.blendMode != 0 || g.blendParamAsAlpha) ? (uint32_t)(g.blendParam & 0xFF) : 255u;
  uint32_t red = (g.drawBright >> 16) & 0xFF, green = (g.drawBright >> 8) & 0xFF, blue = g.drawBright & 0xFF;
  // The packing must match the byte order the vertex colours use on this level. Red 255, green
  // 128, blue 0 and alpha 255 give 0xFFFF8000 with blue first and 0xFF0080FF with red first.
  D3D11Batch.drawColor = Graphics_D3D11_VertexColorsBGRA()
                             ? (blue | green << 8 | red << 16 | alpha << 24)
                             : (red | green << 8 | blue << 16 | alpha << 24);
}

void Graphics_D3D11_WriteProjectionMatrix() {
  const GraphicsSystemState& g = GraphicsSystem;
  Matrix4F p, m;
  // In the 2D state one ready transform is used; in the 3D state the projection is combined with
  // the 3D viewport matrix.
  if (g.state2DSet) {
    p = g.transform2DF;
  } else {
    Mat_MakeProduct(&p, &g.projectionF, &g.viewport3DF);
  }
  // The device applies its own viewport after the vertex shader, so the inverse of the area's
  // viewport is multiplied in last to cancel it.
  Mat_MakeProduct(&m, &p, &g.areaViewportInverseF);
  if (!D3D11Dev_Exists()) return;
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TRANSFORM);
  if (floats == nullptr) return;
  for (int r = 0; r < 4; ++r) {
    // The matrix is written transposed, starting at float 16, which is the second 4x4 block of the
    // buffer. Element m[3][0], for example, lands in float 19 and m[0][3] in float 28.
    for (int c = 0; c < 4; ++c) floats[16 + 4 * c + r] = m.m[r][c];
  }
  // Marks the buffer's contents as changed. Writing the floats alone would leave the device
  // drawing with the earlier matrix.
  D3D11Backend.libraryBuffers[KV_D3D11_CB_TRANSFORM]->changed = 1;
}

int Graphics_D3D11_SetDrawArea(int left, int top, int right, int bottom) {
  // An area without width or height is refused before anything is sent, so the viewport in force
  // stays.
  if (!D3D11Dev_Exists() || right == left || bottom == top) return -1;
  // The viewport takes a size, not a far corner: left 100 and right 740 give x 100 and width 640.
  // Depth covers the full range from 0 to 1.
  D3D11_VIEWPORT viewport{(float)left, (float)top, (float)(right - left), (float)(bottom - top), 0.0f, 1.0f};
  Graphics_D3D11_StateCache_SetViewport(&viewport);
  // The projection contains the inverse of the area's viewport and so has to be written again with
  // each new area. That inverse is read from the core's state, which the caller must have updated
  // before.
  Graphics_D3D11_WriteProjectionMatrix();
  GraphicsSystem.projectionSent = 1;
  Graphics_D3D11_StateCache_LoadScreenMatrix(&GraphicsSystem.areaViewportInverseF);
  return 0;
}

// ---------------------------------------------------------------------------
// Draw target and depth buffer

// A render-target graph's first piece: its drawn texture (the multisample
// one when it has one) and render-target view of the current surface and
// level, and its own depth buffer.
static bool GraphTarget(GraphHandleData* graph, ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
  const GraphicsSystemState& g = GraphicsSystem;
  ID3D11RenderTargetView* target = Graphics_D3D11_Graph_TargetView(graph, g.targetSurface[0], g.targetMip[0]);
  // A graph without a target view gives false and leaves both outputs untouched, so the caller can
  // go on to its next choice.
  if (target == nullptr) return false;
  const D3D11TextureData* t = D3D11TextureOf(*graph->drawPieces[0].piece);
  *texture = t->multisampleTexture != nullptr ? t->multisampleTexture : t->texture;
  *view = target;
  return true;
}
static bool GraphDepth(GraphHandleData* graph, ID3D11Texture2D** texture, ID3D11DepthStencilView** view) {
  ID3D11DepthStencilView* depth = Graphics_D3D11_Graph_GetDepthStencilView(graph);
  if (depth == nullptr) return false;
  *texture = D3D11TextureOf(*graph->drawPieces[0].piece)->depthTexture;
  *view = depth;
  return true;
}

int Graphics_D3D11_SetupDepthBufferWith(ID3D11DepthStencilView* depthView) {
  // Chooses the depth buffer in this order: the view passed in, the first target graph's own, then
  // the screen's if its size fits. The core's target handle and size must already describe the new
  // target.
  const D3D11BackendState& b = D3D11Backend;
  ID3D11Texture2D* texture = b.depthTexture;
  ID3D11DepthStencilView* view = b.depthView;
  if (depthView != nullptr) {
    ID3D11Resource* resource = nullptr;
    D3D11AnyView_GetResource(depthView, &resource);
    texture = static_cast<ID3D11Texture2D*>(resource);
    // Getting the resource added a reference, which is given back at once. The view itself keeps
    // its texture alive, so the pointer stays usable as long as the view does.
    if (resource != nullptr) D3D11Unk_Release(resource);
    view = depthView;
  } else {
    const GraphicsSystemState& g = GraphicsSystem;
    GraphHandleData* target = Graph_Lookup(g.targetHandle[0], 0);
    if (target != nullptr) {
      ID3D11Texture2D* own = nullptr;
      ID3D11DepthStencilView* ownView = nullptr;
      if (GraphDepth(target, &own, &ownView)) {
        texture = own, view = ownView;
      } else if (b.depthWidth != target->width || b.depthHeight != target->height) {
        texture = nullptr, view = nullptr;
      }
    } else if (g.targetHandle[0] == KV_TARGET_USER_VIEW &&
               (b.depthWidth != g.targetWidth || b.depthHeight != g.targetHeight)) {
      // An application's view of another size than the screen: the device
      // takes no depth buffer of another size, so none.
      texture = nullptr, view = nullptr;
    }
  }
  // Null for both is a valid choice and leaves the target without a depth buffer.
  return Graphics_D3D11_StateCache_BindDepthStencil(texture, view);
}

int Graphics_D3D11_SetDrawTarget(int, int, int, GraphHandleData* graph, GraphHandleData*,
                                 ShadowMapHandleData* shadowMap, ShadowMapHandleData*,
                                 ID3D11RenderTargetView* userView, ID3D11DepthStencilView* userDepth) {
  if (!D3D11Dev_Exists()) return -1;
  // Draws still queued were meant for the old target, so they have to go out before it is
  // replaced.
  Graphics_D3D11_FlushQueuedDraws();
  D3D11DrawSettings& d = D3D11Draw;
  if (d.texture != nullptr || Forcing()) Graphics_D3D11_DrawSet_Texture(nullptr, nullptr);
  ID3D11ShaderResourceView* none[KV_D3D11_VIEW_SLOTS] = {};
  // Direct3D 11 does not allow a texture to be read and drawn to at once. Emptying the view slots
  // first means a graph drawn from a moment ago can become the target.
  Graphics_D3D11_StateCache_BindTextureViews(0, KV_D3D11_VIEW_SLOTS, none);
  // A shadow map is drawn with its own depth buffer.
  if (shadowMap != nullptr && Graphics_D3D11_ShadowMap_BindAsTarget(shadowMap) == 0) return 0;
  // The target is the graph's view, else the user's view, else the screen. A graph that yields no
  // target view falls through to the later choices.
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  if (graph != nullptr && GraphTarget(graph, &texture, &view)) {
  } else if (userView != nullptr) {
    ID3D11Resource* resource = nullptr;
    D3D11AnyView_GetResource(userView, &resource);
    texture = static_cast<ID3D11Texture2D*>(resource);
    // The reference from the query is returned here too; the user's view holds the texture for as
    // long as the view exists.
    if (resource != nullptr) D3D11Unk_Release(resource);
    view = userView;
  } else {
    const D3D11BackendState& b = D3D11Backend;
    // When the separate sub texture exists it stands for the screen, and its multisample texture
    // is preferred. Without it, drawing goes straight to the back buffer.
    if (b.sub.texture != nullptr) {
      texture = b.sub.multisampleTexture != nullptr ? b.sub.multisampleTexture : b.sub.texture;
      view = b.sub.targetView;
    } else {
      texture = b.targets[0].backBuffer;
      view = b.targets[0].backBufferTarget;
    }
  }
  Graphics_D3D11_StateCache_BindRenderTarget(texture, view, 0);
  // Follows the colour target, because the depth buffer has to suit it. A null userDepth leaves
  // the choice to the search in that function.
  Graphics_D3D11_SetupDepthBufferWith(userDepth);
  return 0;
}

// The size of the texture behind a view; false when it has none.
static bool ViewTextureSize(ID3D11View* view, UINT* width, UINT* height) {
  ID3D11Resource* resource = nullptr;
  D3D11AnyView_GetResource(view, &resource);
  if (resource == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(static_cast<ID3D11Texture2D*>(resource), &desc);
  // The description is a copy, so the resource can be released before the size is read from it.
  // The view must belong to a 2D texture, as the cast above relies on it.
  D3D11Unk_Release(resource);
  *width = desc.Width;
  *height = desc.Height;
  return true;
}

int Graphics_D3D11_SetRenderTargetView(ID3D11RenderTargetView* view, ID3D11DepthStencilView* depth) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.initialised || view == nullptr) return -1;
  Graphics_ShellWaitWhileInactive();
  UINT width = 0, height = 0, depthWidth = 0, depthHeight = 0;
  // Sizes are read before any state changes, so a view that cannot be measured leaves the present
  // target as it was.
  if (!ViewTextureSize(view, &width, &height)) return -1;
  // Direct3D 11 needs a colour target and its depth buffer to be the same size, so a depth view of
  // another size is refused.
  if (depth != nullptr && (!ViewTextureSize(depth, &depthWidth, &depthHeight) || depthWidth != width ||
                           depthHeight != height)) {
    return -1;
  }
  // When the front screen is being left, what was drawn to it is presented now, while it is still
  // the current target.
  if (g.targetHandle[0] == KV_TARGET_FRONT_SCREEN) {
    if (g.hardwareRendering) Backend_CopyScreenPrepare();
    Graphics_PresentFrame();
  }
  if (g.shadowMapDrawing) EndShadowMapDraw();
  // Looked up after the present, whose message pump may delete them.
  GraphHandleData* previousGraph = Graph_Lookup(g.targetHandle[0], 0);
  // One handle field can name either kind of target, so it is looked up as both, and the kind that
  // does not match comes out null.
  ShadowMapHandleData* previousShadowMap = ShadowMap_Lookup(g.targetHandle[0], 0);
  int maskFlag = 0;
  // The flag set here is handed to Mask_EndTargetSwitch at the end. Nothing may return between the
  // two calls, or the switch would stay open.
  Mask_BeginTargetSwitch(&maskFlag, static_cast<int>(width), static_cast<int>(height), 0);
  // Kept before the fields are overwritten, since the call below passes the old surface and level.
  const int previousSurface = g.targetSurface[0], previousMip = g.targetMip[0];
  // The new handle and size are stored before the device is set up, because the depth-buffer
  // choice reads them. With the old values it would compare the screen's depth buffer with the
  // wrong target.
  g.targetHandle[0] = KV_TARGET_USER_VIEW;
  g.targetSurface[0] = 0;
  g.targetMip[0] = 0;
  g.targetWidth = static_cast<int>(width);
  g.targetHeight = static_cast<int>(height);
  Backend_RefreshTargetAlphaState();
  if (Graphics_IsHardwareMode()) {
    Graphics_D3D11_SetDrawTarget(KV_TARGET_USER_VIEW, previousSurface, previousMip, nullptr, previousGraph, nullptr,
                                 previousShadowMap, view, depth);
  }
  Graphics_ResetTargetView(KV_TARGET_USER_VIEW);
  Mask_EndTargetSwitch(maskFlag);
  return 0;
}

// No depth view is passed, so the screen's depth buffer is used if it has the view's size, and
// none otherwise.
int D3D11_SelectUserRenderTarget(void* view) {
  return Graphics_D3D11_SetRenderTargetView(static_cast<ID3D11RenderTargetView*>(view), nullptr);
}

int Graphics_D3D11_SetDepthBufferBits(int, int, int bits) {
  // The depth is a setting for device creation. Once the device exists, or when bits is 0 or less,
  // the call changes nothing and still reports 0.
  if (D3D11Dev_Exists() || bits <= 0) return 0;
  if (bits != 16 && bits != 24 && bits != 32) return -1;
  D3D11Backend.depthBits = bits;
  D3D11Backend.depthBitsSet = 1;
  return 0;
}

void CALLBACK Graphics_D3D11_FrontScreenTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  EnsureWinApiTable();
  HWND main = WindowSystemState.mainWindow;
  // The timer is stopped before the copy and started again after it, so the 32 ms count from the
  // end of the work and a slow copy does not pile up ticks.
  if (WinApi.KillTimer != nullptr) WinApi.KillTimer(main, kFrontScreenTimer);
  const GraphicsSystemState& g = GraphicsSystem;
  const WindowSystemStateRecord& w = WindowSystemState;
  // When the front screen is no longer the target, or the window is layered or has a transparent
  // colour, the function leaves without renewing the timer. It then rests until
  // D3D11_StartPresentTimer is called.
  if (g.targetHandle[0] != KV_TARGET_FRONT_SCREEN || g.targetSurface[0] != 0 || w.layeredWindow ||
      w.transparentColorWindow) {
    return;
  }
  // An inactive application skips the copy but keeps the timer, so copying resumes by itself once
  // it is active again.
  if (IsAppActive()) CopyBackToFront();
  if (WinApi.SetTimer != nullptr) WinApi.SetTimer(main, kFrontScreenTimer, kFrontScreenMs, Graphics_D3D11_FrontScreenTimerProc);
}

void D3D11_StartPresentTimer(int flag) {
  EnsureWinApiTable();
  if (!flag || WinApi.SetTimer == nullptr || WindowSystemState.mainWindow == nullptr) return;
  WinApi.SetTimer(WindowSystemState.mainWindow, kFrontScreenTimer, kFrontScreenMs, Graphics_D3D11_FrontScreenTimerProc);
}

// ---------------------------------------------------------------------------
// Fog

static int StoreFogSwitch(int32_t* field, int value) {
  // An unchanged value costs nothing, as it neither flushes nor marks anything dirty. Without a
  // device the value is not stored, and the result is 0 all the same.
  if (!D3D11Dev_Exists() || (*field == value && !Forcing())) return 0;
  // Queued draws were made under the old fog setting and go out before it changes. During a forced
  // refresh this is skipped.
  if (!Forcing()) Graphics_D3D11_FlushQueuedDraws();
  *field = value;
  // Makes the next draw prepare itself again, even if its flags equal those of the draw before.
  D3D11State.drawSetupDirty = 1;
  return 0;
}

int Graphics_D3D11_EnableFog(int flag) { return StoreFogSwitch(&D3D11State.fogEnable, flag); }
int Graphics_D3D11_SetFogMode(int mode) { return StoreFogSwitch(&D3D11State.fogMode, mode); }
// The second fog's terms are worked out again on each call, also when the switch kept its value.
int Graphics_D3D11_EnableFog2(int flag) {
  StoreFogSwitch(&D3D11State.fog2Enable, flag);
  Graphics_D3D11_StateCache_UpdateFog2Terms();
  return 0;
}
int Graphics_D3D11_SetFog2Mode(int mode) {
  StoreFogSwitch(&D3D11State.fog2Mode, mode);
  Graphics_D3D11_StateCache_UpdateFog2Terms();
  return 0;
}

// Brings the device side into line with the fog switches the graphics core holds. Just the ones
// that differ are sent, so the call is cheap when both sides agree.
int Graphics_D3D11_SyncFogState() {
  const GraphicsSystemState& g = GraphicsSystem;
  if (D3D11Dev_Exists() && g.fogEnable != D3D11State.fogEnable) {
    Graphics_D3D11_FlushQueuedDraws();
    D3D11State.fogEnable = g.fogEnable;
    D3D11State.drawSetupDirty = 1;
  }
  if (g.heightFogEnable != D3D11State.fog2Enable) Graphics_D3D11_StateCache_EnableFog2(g.heightFogEnable);
  return 0;
}

// ---------------------------------------------------------------------------
// Options and queries

int Graphics_D3D11_SetModelShading(int flag) {
  // Below feature level 10.0 the option is forced to 0. Before the library runs the level is not
  // consulted, and the value is stored as given.
  if (IsLibraryRunning() && D3D11Settings.featureLevel < D3D_FEATURE_LEVEL_10_0) flag = 0;
  D3D11Backend.modelShading = flag;
  return 0;
}

// The number is the shader model times 100, so 500 stands for 5.0. A level that is not listed,
// including one not yet set, gives 0.
int Graphics_D3D11_GetShaderModel() {
  switch (D3D11Settings.featureLevel) {
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1: return 500;
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: return 400;
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3: return 200;
  }
  return 0;
}

// The swap effect is fixed when the swap chain is made, so it can be chosen just before the
// library starts. The second field records that a choice was made, which the value alone could not
// show.
int Graphics_D3D11_SetSwapEffect(int effect) {
  if (IsLibraryRunning()) return -1;
  D3D11Backend.swapEffect = effect;
  D3D11Backend.swapEffectSet = 1;
  return 0;
}

// Blocks for count vertical blanks of the output that the current target is on. A count of 0 or
// less returns at once, and without an output the result is -1.
int Graphics_D3D11_WaitVerticalBlank(int count) {
  const D3D11BackendState& b = D3D11Backend;
  IDXGIOutput* output = b.targets[b.currentTarget].output;
  if (output == nullptr) return -1;
  for (int i = 0; i < count; ++i) DXGIOut_WaitForVBlank(output);
  return 0;
}

// ---------------------------------------------------------------------------
// Device access

void* Graphics_D3D11_GetScreenRenderTargetView() {
  // Returns the view without adding a reference, so the caller must not release it. The choice
  // between the sub texture and the back buffer is the same as in Graphics_D3D11_SetDrawTarget.
  const D3D11BackendState& b = D3D11Backend;
  return b.sub.texture != nullptr ? static_cast<void*>(b.sub.targetView) : b.targets[0].backBufferTarget;
}

void* Graphics_D3D11_GetScreenTexture() {
  // The caller is going to use the texture itself, so waiting draws are sent first and their
  // result is part of it.
  Graphics_D3D11_FlushQueuedDraws();
  const D3D11BackendState& b = D3D11Backend;
  if (b.sub.texture != nullptr) {
    // With multisampling this is the multisample texture, the one that draws actually go to.
    return b.sub.multisampleTexture != nullptr ? static_cast<void*>(b.sub.multisampleTexture) : b.sub.texture;
  }
  return b.targets[0].backBuffer;
}

int Graphics_D3D11_SetLighting(int flag) { return Graphics_D3D11_StateCache_EnableLighting(flag); }

int Graphics_D3D11_RefreshTargetAlphaFlag() {
  GraphicsSystemState& g = GraphicsSystem;
  int flag = 0;
  bool othersEmpty = true;
  // The flag can be set just when slot 0 is the sole target in use; one handle in another slot is
  // enough to keep it at 0.
  for (int slot = 1; slot < KV_RENDER_TARGET_SLOTS; ++slot) othersEmpty = othersEmpty && g.targetHandle[slot] == 0;
  if (othersEmpty) {
    GraphHandleData* graph = Graph_Lookup(g.targetHandle[0], 0);
    if (graph != nullptr && graph->shared != nullptr) {
      flag = graph->shared->format.alpha && graph->shared->format.hardware ? 1 : 0;
    }
  }
  // Shader choice and draw settings are marked for renewal just on a real change, so switching
  // between targets of the same kind costs nothing.
  if (flag != D3D11Backend.targetHasAlpha) {
    D3D11Backend.targetHasAlpha = flag;
    D3D11Draw.shaderSelectionDirty = 1;
    g.drawSettingsChanged = 1;
  }
  return 0;
}

int Graphics_D3D11_ResyncDeviceState() {
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_StateCache_Resend();
  // Without this the blend call below would be given the values already in force and could skip
  // them as unchanged. It is cleared right after, so that ordinary setters compare and flush
  // again.
  D3D11State.forceRefresh = 1;
  int params[7];
  // The parameters are copied out first, so the call does not read from the very field that holds
  // the current ones.
  std::memcpy(params, D3D11Draw.blendParams, sizeof params);
  Graphics_D3D11_DrawSet_BlendMode(D3D11Draw.blendMode, params, D3D11Draw.alphaTestUsable,
                                   D3D11Draw.alphaBlendNeeded);
  D3D11State.forceRefresh = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The graphics core's dispatch list

int D3D11_HasDevice() { return Graphics_D3D11_Device_Query(); }
// The rectangle is not used by this or the next function: the whole depth buffer or target is
// cleared.
void D3D11_ClearDepthBuffer(const RECT*) { Graphics_D3D11_ClearDepth(); }
void D3D11_ClearDrawScreen(const RECT*) { Graphics_D3D11_ClearTargets(); }
void D3D11_CopyScreenPrepare() { Graphics_D3D11_PrepareScreenCopy(); }
int D3D11_BindRenderTarget(int slot, int target, int surface, int mip) {
  return Graphics_D3D11_BindTargetSlot(slot, target, surface, mip);
}
// Targets chosen by handle come this way, with null for both user views. The application's own
// views go through Graphics_D3D11_SetRenderTargetView.
int D3D11_SelectRenderTarget(int target, int previousSurface, int previousMip, GraphHandleData* graph,
                             GraphHandleData* previousGraph, ShadowMapHandleData* shadowMap,
                             ShadowMapHandleData* previousShadowMap) {
  return Graphics_D3D11_SetDrawTarget(target, previousSurface, previousMip, graph, previousGraph, shadowMap,
                                      previousShadowMap, nullptr, nullptr);
}
void D3D11_SetupDepthBuffer() { Graphics_D3D11_SetupDepthBufferWith(nullptr); }
int D3D11_SetDrawArea(int left, int top, int right, int bottom) {
  return Graphics_D3D11_SetDrawArea(left, top, right, bottom);
}
int D3D11_SetTextureFilter(int mode) { return Graphics_D3D11_StateCache_SetDrawMode(mode); }
void D3D11_SetFogColor(uint32_t color) { Graphics_D3D11_StateCache_SetFogColor(color); }
void D3D11_SetFogDensity(float density) { Graphics_D3D11_StateCache_SetFogDensity(density); }
void D3D11_EnableFog(int flag) { Graphics_D3D11_EnableFog(flag); }
void D3D11_SetFogMode(int mode) { Graphics_D3D11_SetFogMode(mode); }
void D3D11_SetFogRange(float start, float end) { Graphics_D3D11_StateCache_SetFogStartEnd(start, end); }
void D3D11_SetVerticalFogColor(uint32_t color) { Graphics_D3D11_StateCache_SetFog2Color(color); }
void D3D11_SetVerticalFogDensity(float first, float density) {
  Graphics_D3D11_StateCache_SetFog2Density(first, density);
}
int D3D11_EnableVerticalFog(int flag) { return Graphics_D3D11_EnableFog2(flag); }
int D3D11_SetVerticalFogMode(int mode) { return Graphics_D3D11_SetFog2Mode(mode); }
int D3D11_SetVerticalFogRange(float start, float end) { return Graphics_D3D11_StateCache_SetFog2StartEnd(start, end); }
int D3D11_SyncFogState() { return Graphics_D3D11_SyncFogState(); }
void D3D11_SetTextureAddressModeUV(int modeU, int modeV, int stage) {
  Graphics_D3D11_StateCache_SetAddressModeU(modeU, stage);
  Graphics_D3D11_StateCache_SetAddressModeV(modeV, stage);
}
int D3D11_SetTextureAddressMode(int mode, int stage) { return Graphics_D3D11_StateCache_SetAddressModeUVW(mode, stage); }
int D3D11_SetTextureTransform(int use, const Matrix4F* matrix, int) {
  return Graphics_D3D11_StateCache_SetTextureMatrix(use, matrix);
}
int D3D11_LoadViewMatrix(const Matrix4F* matrix) { return Graphics_D3D11_StateCache_LoadViewMatrix(matrix); }
int D3D11_LoadWorldMatrix(const Matrix4F* matrix) { return Graphics_D3D11_StateCache_LoadWorldMatrix(matrix); }
// These two take no argument and send the matrices held by the core, which must be up to date
// before the call.
void D3D11_SetViewTransform() { Graphics_D3D11_StateCache_LoadViewMatrix(&GraphicsSystem.viewF); }
void D3D11_SetWorldTransform() { Graphics_D3D11_StateCache_LoadWorldMatrix(&GraphicsSystem.worldF); }
void D3D11_RefreshProjection() {
  // Queued draws were placed with the old projection, so they go out before the matrix is
  // replaced.
  Graphics_D3D11_FlushQueuedDraws();
  Graphics_D3D11_WriteProjectionMatrix();
}
// The matrix argument is not read here or in the next function. The projection is built from the
// core's own matrices, so those have to be stored first.
int D3D11_ApplyProjection(const Matrix4F*) {
  D3D11_RefreshProjection();
  return 0;
}
int D3D11_SetProjectionMatrix(const Matrix4F*) {
  D3D11_RefreshProjection();
  return 0;
}
// This and the four functions after it rebuild the packed draw colour from the core's blend and
// brightness fields. They take no values, so the core must have stored the new ones before
// calling.
void D3D11_AlphaTestChanged() { Graphics_D3D11_RefreshDrawColor(); }
int D3D11_BlendModeChanged() {
  Graphics_D3D11_RefreshDrawColor();
  return 0;
}
void D3D11_DrawBrightChanged() { Graphics_D3D11_RefreshDrawColor(); }
void D3D11_BrightnessChanged() { Graphics_D3D11_RefreshDrawColor(); }
void D3D11_CustomBlendChanged() { Graphics_D3D11_RefreshDrawColor(); }
int D3D11_SetAddColor(int red, int green, int blue) {
  if (!D3D11Dev_Exists()) return -1;
  // The added colour applies to whole draws through the pixel constants, so queued draws are sent
  // while the old value is still there.
  Graphics_D3D11_FlushQueuedDraws();
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  if (floats == nullptr) return -1;
  // Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2. Values outside that range are not clamped.
  // Floats 16 to 19 make up one four-part shader constant.
  floats[16] = red / 255.0f;
  floats[17] = green / 255.0f;
  floats[18] = blue / 255.0f;
  floats[19] = 0.0f;
  // As with the projection, the buffer has to be marked or the new colour would not reach the
  // shader.
  D3D11Backend.libraryBuffers[KV_D3D11_CB_PIXEL]->changed = 1;
  return 0;
}
int D3D11_SetIntegerQuadPath(int flag) {
  D3D11Backend.fourCornerSwitch = flag;
  return 0;
}
int D3D11_SetExtraLightShaders(int flag) { return Graphics_D3D11_SetModelShading(flag); }
int D3D11_GetShaderModel() { return Graphics_D3D11_GetShaderModel(); }
int D3D11_WaitVBlank(int count) { return Graphics_D3D11_WaitVerticalBlank(count); }
int D3D11_SetAmbientLight(const float* color) { return Graphics_D3D11_StateCache_SetAmbientLight(color); }
int D3D11_EnableLight(int slot, int enable) { return Graphics_D3D11_StateCache_EnableLight(slot, enable); }
int D3D11_SetLight(int slot, const D3DLIGHT9* light) { return Graphics_D3D11_StateCache_LoadLight(slot, light); }
int D3D11_SetShaderFlagA(int flag) { return Graphics_D3D11_DrawSet_ShaderSwitch1(flag); }
int D3D11_SetShaderFlagB(int flag) { return Graphics_D3D11_DrawSet_ShaderSwitch2(flag); }
int D3D11_SetLighting(int enable) { return Graphics_D3D11_SetLighting(enable); }
// The shadow-map parameters carry which of the first three lights each slot
// shadows.
void D3D11_RefreshShadowLightFlags() { Graphics_D3D11_ShadowMap_UpdateParams(); }
// Nothing to do on Direct3D 11: no upload textures are kept, a draw setting
// needs no notice, movie frames reach graphs through the graph filters and
// the back screen is not copied into other windows.
void D3D11_ReleaseUploadTextures() {}
// These stubs return 0, the success value, so the core can call them in the same way for each back
// end.
int D3D11_NotifyDrawSettingChanged() { return 0; }
int D3D11_UpdateMovieTexture(GraphHandleData*) { return 0; }
int D3D11_BlitBackScreenToWindow(HWND, const RECT*, const RECT*) { return 0; }
void D3D11_RefreshTargetAlphaState() { Graphics_D3D11_RefreshTargetAlphaFlag(); }
int D3D11_SetMaxAnisotropy(int) { return 0; }
int D3D11_SetDepthTarget(GraphHandleData*) { return 0; }

int D3D11_SetOption(int value) { return Graphics_D3D11_SetModelShading(value); }
int D3D11_SetSwapChainOption(int value) { return Graphics_D3D11_SetSwapEffect(value); }
// Stores one callback with its data pointer; a later call replaces both. The data is kept as a
// bare pointer, so the caller has to keep what it points to alive.
int Graphics_D3D11_SetDeviceLostCallback(BeforeResetCallback callback, void* data) {
  D3D11Backend.deviceLostCallback = callback;
  D3D11Backend.deviceLostData = data;
  return 0;
}
int Graphics_D3D11_SetDeviceRestoredCallback(AfterResetCallback callback, void* data) {
  D3D11Backend.deviceRestoredCallback = callback;
  D3D11Backend.deviceRestoredData = data;
  return 0;
}
int D3D11_SetBeforeResetCallback(BeforeResetCallback callback, void* data) {
  return Graphics_D3D11_SetDeviceLostCallback(callback, data);
}
int D3D11_SetAfterResetCallback(AfterResetCallback callback, void* data) {
  return Graphics_D3D11_SetDeviceRestoredCallback(callback, data);
}
// A pending mask bracket is composited first, so the target handed out holds
// everything drawn so far.
void* Graphics_D3D11_GetRenderTargetView() {
  Mask_FinishDeferredAfterStep(&GraphicsSystem.drawArea);
  return Graphics_D3D11_GetScreenRenderTargetView();
}
void* Graphics_D3D11_GetBackBufferTexture() { return Graphics_D3D11_GetScreenTexture(); }
// This is the screen's depth texture, even while a graph with its own depth buffer is the target.
// No reference is added for the caller.
void* Graphics_D3D11_GetDepthTexture() { return D3D11Backend.depthTexture; }
int Graphics_D3D11_FeatureLevel() { return D3D11Settings.featureLevel; }
// Both figures are fetched before either output is written, so on -1 the caller's variables are
// unchanged. Either pointer may be null if that figure is not wanted.
int D3D11_QueryVideoMemory(uint64_t* total, uint64_t* used) {
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (DXGIAdp_QueryVideoMemoryInfoOfDevice(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) != S_OK) return -1;
  DXGI_ADAPTER_DESC desc{};
  if (DXGIAdp_GetDescOfDevice(&desc) != S_OK) return -1;
  // The total is the adapter's dedicated memory, while the used figure is what this process takes
  // up in the local segment. Their difference is therefore not the memory left free by all
  // programs.
  if (total != nullptr) *total = desc.DedicatedVideoMemory;
  if (used != nullptr) *used = info.CurrentUsage;
  return 0;
}
