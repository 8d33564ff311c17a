// Korvan: the Direct3D 11 back end's frame operations: graphs bound at the
// render-target slots, clearing the draw targets and the depth buffer, the
// screen copy's preparation and presenting a frame (the back screen scaled
// from the sub back buffer into the current output target's swap chain, or
// a layered window updated from it).
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvShadowMap.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowToolBar.h"

namespace {

bool Exclusive() { return IsWindowedMode() == 0 && GraphicsSystem.actualFullScreenMode != 0; }

void ClearView(ID3D11RenderTargetView* view) {
  if (view == nullptr) return;
  const GraphicsSystemState& g = GraphicsSystem;
  const FLOAT colour[4] = {g.backgroundRed / 255.0f, g.backgroundGreen / 255.0f, g.backgroundBlue / 255.0f,
                           g.backgroundAlpha / 255.0f};
  D3D11Ctx_ClearRenderTargetView(view, colour);
}

// A rectangle copied at its own size between textures of one format is the
// same as the filtered blit (every sample falls on a texel's centre): it is
// copied without drawing. False when the copy does not apply.
bool CopyUnscaled(ID3D11Texture2D* source, const RECT& from, ID3D11Texture2D* dest, const RECT& to) {
  if (from.right - from.left != to.right - to.left || from.bottom - from.top != to.bottom - to.top) return false;
  if (from.left < 0 || from.top < 0 || to.left < 0 || to.top < 0 || to.right <= to.left || to.bottom <= to.top) return false;
  D3D11_TEXTURE2D_DESC a{}, b{};
  D3D11Tex2D_GetDesc(source, &a);
  D3D11Tex2D_GetDesc(dest, &b);
  if (a.Format != b.Format || a.SampleDesc.Count != 1 || b.SampleDesc.Count != 1) return false;
  if ((UINT)from.right > a.Width || (UINT)from.bottom > a.Height || (UINT)to.right > b.Width || (UINT)to.bottom > b.Height) {
    return false;
  }
  Graphics_D3D11_FlushQueuedDraws();
  const D3D11_BOX box{(UINT)from.left, (UINT)from.top, 0, (UINT)from.right, (UINT)from.bottom, 1};
  D3D11Ctx_CopySubresourceRegion(dest, 0, (UINT)to.left, (UINT)to.top, 0, source, 0, &box);
  return true;
}

// The view the screens are drawn into.
ID3D11RenderTargetView* ScreenView() {
  const D3D11BackendState& b = D3D11Backend;
  return b.sub.texture != nullptr ? b.sub.targetView : b.targets[0].backBufferTarget;
}

// The pixel layouts of a caller's screen image (formats 0-4).
void CallerScreenFormat(int pixelFormat, ColorFormat* format) {
  static const uint32_t kMasks[5][3] = {{0xF800, 0x07E0, 0x001F},
                                        {0xF800, 0x07C0, 0x003E},
                                        {0x7C00, 0x03E0, 0x001F},
                                        {0x000000FF, 0x0000FF00, 0x00FF0000},
                                        {0x00FF0000, 0x0000FF00, 0x000000FF}};
  int i = pixelFormat < 0 || pixelFormat > 4 ? 4 : pixelFormat;
  InitColorFormatFromMasks(format, i <= 2 ? 16 : 32, kMasks[i][0], kMasks[i][1], kMasks[i][2], 0, 0, 0, 0);
}

}  // namespace

int Graphics_D3D11_BindTargetSlot(int slot, int graph, int surface, int mip) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.initialised || !D3D11Dev_Exists() || slot < 0 || slot >= KV_D3D11_TARGET_SLOTS) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  D3D11DrawSettings& d = D3D11Draw;
  if (d.texture != nullptr) {
    d.textureChanged = 1;
    d.shaderSelectionDirty = 1;
    d.texture = nullptr;
    d.textureView = nullptr;
    D3D11State.drawSetupDirty = 1;
  }
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record != nullptr) {
    ID3D11RenderTargetView* view = Graphics_D3D11_Graph_TargetView(record, surface, mip);
    if (view == nullptr) return -1;
    Graphics_D3D11_StateCache_BindRenderTarget(nullptr, view, slot);
    if (slot == 0) Backend_SetupDepthBuffer();
    return 0;
  }
  g.targetHandle[slot] = 0;
  g.targetSurface[slot] = 0;
  g.targetMip[slot] = 0;
  Graphics_D3D11_StateCache_BindRenderTarget(nullptr, nullptr, slot);
  return 0;
}

int Graphics_D3D11_ClearDepth() {
  if (D3D11State.depthView == nullptr) return 0;
  const GraphicsSystemState& g = GraphicsSystem;
  float depth = g.reverseDepth && !g.shadowMapDrawing ? 0.0f : 1.0f;
  D3D11Ctx_ClearDepthStencilView(D3D11State.depthView, D3D11_CLEAR_DEPTH, depth, 0);
  return 0;
}

int Graphics_D3D11_ClearTargets() {
  if (!D3D11Dev_Exists()) return 0;
  const GraphicsSystemState& g = GraphicsSystem;
  int slots = g.renderTargetSlotCount < KV_D3D11_TARGET_SLOTS ? g.renderTargetSlotCount : KV_D3D11_TARGET_SLOTS;
  for (int slot = 0; slot < slots; ++slot) {
    int handle = g.targetHandle[slot];
    if (handle == 0) continue;
    ID3D11RenderTargetView* view = nullptr;
    bool screen = handle == KV_TARGET_BACK_SCREEN || handle == KV_TARGET_FRONT_SCREEN;
    if (handle == KV_TARGET_USER_VIEW) {
      Graphics_D3D11_FlushQueuedDraws();
      view = D3D11State.targetViews[slot];
    } else if (screen) {
      Graphics_D3D11_FlushQueuedDraws();
      view = ScreenView();
    } else if (ShadowMapHandleData* shadowMap = ShadowMap_Lookup(handle, 0)) {
      // A shadow map being drawn: its own render view.
      Graphics_D3D11_FlushQueuedDraws();
      view = static_cast<ID3D11RenderTargetView*>(shadowMap->backend[2]);
    } else {
      // A graph that fails validation is skipped, slot 0 included.
      GraphHandleData* graph = Graph_Lookup(handle, 0);
      if (graph == nullptr) continue;
      Graphics_D3D11_FlushQueuedDraws();
      view = Graphics_D3D11_Graph_TargetView(graph, g.targetSurface[slot], g.targetMip[slot]);
    }
    ClearView(view);
  }
  return Graphics_D3D11_ClearDepth();
}

int Graphics_D3D11_PrepareScreenCopy() {
  if (Exclusive()) Graphics_D3D11_SubBackBuffer_Setup();
  return 0;
}

RECT Graphics_D3D11_PresentDestination(int index, RECT* source) {
  const GraphicsSystemState& g = GraphicsSystem;
  const WindowSystemStateRecord& w = WindowSystemState;
  double scaleX = 1.0, scaleY = 1.0;
  GetWindowScale(&scaleX, &scaleY);
  if (IsWindowedMode() != 0) {
    if (index != 0) {
      return RECT{0, 0, (LONG)(g.screenWidth * scaleX * Backend.presentScaleX),
                  (LONG)(g.screenHeight * scaleY * Backend.presentScaleY)};
    }
    if (g.lowResolutionEmulation) {
      *source = RECT{0, 0, 320, 240};
      return RECT{0, 0, (LONG)(640 * scaleX), (LONG)(480 * scaleY)};
    }
    LONG width = (LONG)(g.screenWidth * scaleX), height = (LONG)(g.screenHeight * scaleY);
    RECT d{0, 0, width, height};
    // A window that stretches the screen on resize, without a client size
    // set by the program, fits the screen to its client area when maximised
    // or sized by the window manager (the window scale says so) and centres
    // it there, where the mouse positions map it; any other window shows it
    // from the top-left corner.
    const bool stretched = !w.sizeNotFitted && !w.clientSizeSet;
    if (const RECT* fitted = Window_FittedClientRect()) {
      const RECT& c = *fitted;
      d.left = (c.right - c.left - width) / 2;
      d.top = (c.bottom - c.top - height) / 2;
    }
    d.right = d.left + width;
    d.bottom = d.top + height;
    if (MeasureToolBar() > 0) {
      if (stretched) {
        d.bottom = w.clientRectScreen.bottom - w.clientRectScreen.top;
        d.top = d.bottom - height;
      } else {
        d.top = MeasureToolBar();
        d.bottom = d.top + height;
      }
    }
    return d;
  }
  if (g.actualFullScreenMode == 2) return RECT{0, 0, g.screenWidth, g.screenHeight};
  Graphics_ComputeFullScreenRect();
  return g.fullScreenRect;
}

int Graphics_D3D11_PresentFrame() {
  EnsureWinApiTable();
  if (!D3D11Dev_Exists()) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  const WindowSystemStateRecord& w = WindowSystemState;
  if (!w.active && w.pauseImageLoaded && !w.drawingPauseImage) return 0;
  if (IsWindowedMode() != 0 || g.actualFullScreenMode != 2 || g.graphDisplayAreaSet || g.userScreenImage != nullptr) {
    Graphics_D3D11_SubBackBuffer_Setup();
  }
  Graphics_D3D11_FlushQueuedDraws();
  D3D11BackendState& b = D3D11Backend;
  int index = b.currentTarget;
  D3D11OutputTarget& t = b.targets[index];
  if (t.window == nullptr || WinApi.IsWindow == nullptr || !WinApi.IsWindow(t.window)) return 0;

  RECT client{};
  if (index != 0 || w.userWindowMode) {
    if (WinApi.GetClientRect != nullptr) WinApi.GetClientRect(t.swapChainDesc.OutputWindow, &client);
  } else {
    client = RECT{0, 0, w.clientRectScreen.right - w.clientRectScreen.left,
                  w.clientRectScreen.bottom - w.clientRectScreen.top};
  }
  UINT clientW = (UINT)(client.right - client.left), clientH = (UINT)(client.bottom - client.top);
  if (clientW != 0 && clientH != 0 && (clientW != t.backBufferDesc.Width || clientH != t.backBufferDesc.Height)) {
    Graphics_D3D11_SubBackBuffer_Setup();
    Graphics_D3D11_OutputTarget_Resize(index, clientW, clientH);
  }

  SubBackBuffer& s = b.sub;
  if (s.texture != nullptr) {
    RECT source{0, 0, g.screenWidth, g.screenHeight};
    if (g.graphDisplayAreaSet) {
      const RECT& a = g.graphDisplayArea;
      auto clamp = [](LONG v, LONG hi) { return v < 0 ? 0 : v > hi ? hi : v; };
      source.left = clamp(a.left, g.screenWidth);
      source.top = clamp(a.top, g.screenHeight);
      source.right = clamp(a.right > a.left ? a.right : a.left, g.screenWidth);
      source.bottom = clamp(a.bottom > a.top ? a.bottom : a.top, g.screenHeight);
      if (source.right - source.left < 1 || source.bottom - source.top < 1) return -1;
    }
    RECT dest = Graphics_D3D11_PresentDestination(index, &source);
    UINT bufferW = t.backBufferDesc.Width, bufferH = t.backBufferDesc.Height;
    // The part beyond the buffer is cut off the source in proportion. The cut
    // is rounded down, so the source keeps a part of a pixel past the edge:
    // the destination then ends where the kept source ends at the same scale
    // and the copy crops it, rather than squeezing the picture into the
    // buffer by that part of a pixel.
    if (dest.right > (LONG)bufferW && dest.right > 0) {
      const LONG wholeSource = source.right, wholeDest = dest.right;
      source.right -= (LONG)((uint32_t)(dest.right - (LONG)bufferW) * (uint32_t)source.right / (uint32_t)dest.right);
      dest.right = wholeSource > 0 ? (LONG)((uint64_t)source.right * (uint32_t)wholeDest / (uint32_t)wholeSource)
                                   : (LONG)bufferW;
    }
    if (dest.bottom > (LONG)bufferH && dest.bottom > 0) {
      const LONG wholeSource = source.bottom, wholeDest = dest.bottom;
      source.bottom -=
          (LONG)((uint32_t)(dest.bottom - (LONG)bufferH) * (uint32_t)source.bottom / (uint32_t)dest.bottom);
      dest.bottom = wholeSource > 0 ? (LONG)((uint64_t)source.bottom * (uint32_t)wholeDest / (uint32_t)wholeSource)
                                    : (LONG)bufferH;
    }
    if ((int)bufferW != s.width || (int)bufferH != s.height) ClearView(t.backBufferTarget);
    if (g.userScreenImage != nullptr) {
      D3D11_BOX box{0, 0, 0, (UINT)s.width, (UINT)s.height, 1};
      const ColorFormat* format = Graphics_D3D11_LookupColorFormat(s.format);
      if (s.conversionBuffer != nullptr && format != nullptr) {
        ColorFormat callerFormat{};
        CallerScreenFormat(g.userScreenFormat, &callerFormat);
        int pitch = s.width * format->bytesPerPixel;
        int callerPitch = s.width * callerFormat.bytesPerPixel;
        TranscodePixelRect(s.conversionBuffer, pitch, format, g.userScreenImage, callerPitch, &callerFormat, nullptr, 0,
                           nullptr, PixelPoint{0, 0}, RECT{0, 0, s.width, s.height}, 0, 0, 0, 0, 0, 0, 0, 0);
        D3D11Ctx_UpdateSubresource(s.texture, 0, &box, s.conversionBuffer, (UINT)pitch, 0);
      } else {
        UINT bytes = g.userScreenFormat <= 2 ? 2 : 4;
        D3D11Ctx_UpdateSubresource(s.texture, 0, &box, g.userScreenImage, (UINT)s.width * bytes, 0);
      }
    }
    if (s.multisampleTexture != nullptr) {
      D3D11Ctx_ResolveSubresource(s.texture, 0, s.multisampleTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    }
    if (!CopyUnscaled(s.texture, source, t.backBuffer, dest)) {
      Graphics_D3D11_BlitTexture(s.texture, s.shaderView, &source, t.backBuffer, t.backBufferTarget, &dest,
                                 g.fullScreenFilter == 0 ? 1 : 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0);
    }
  }

  if (w.layeredWindow || w.transparentColorWindow) {
    if (!g.noVSync && b.targets[0].output != nullptr) DXGIOut_WaitForVBlank(b.targets[0].output);
    int handle = g.targetHandle[0], surface = g.targetSurface[0];
    g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
    g.targetSurface[0] = 0;
    RECT whole{0, 0, g.screenWidth, g.screenHeight};
    BASEIMAGE locked;
    int result = -1;
    if (Graphics_LockRenderTarget(&whole, &locked, -1, -1, -1, 1, 0) == 0) {
      UpdateLayeredWindowImage(&locked, nullptr, nullptr, 0, 0);
      Graphics_UnlockRenderTarget();
      result = 0;
    }
    g.targetHandle[0] = handle;
    g.targetSurface[0] = surface;
    if (result != 0) return -1;
  } else if (t.swapChain != nullptr) {
    if (DXGISwap_Present(t.swapChain, g.noVSync ? 0 : 1, 0) < 0) return -1;
    if (w.runWhileInactive && !g.noVSync && w.minimized && t.output != nullptr) DXGIOut_WaitForVBlank(t.output);
  }
  Backend_ResyncAfterForeignDraw();
  return 0;
}
