// Korvan: the back-end dispatchers that do more than forward: the copy of the
// back screen into a window, the refresh rate, the float pixel read, the
// vertex flush, the present timer after a target change, the settings that
// reach both back ends before start-up, the getters of the platform objects
// and the level query. Leans on the DirectX call layer and the GDI.
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

int Backend_FlushVertices(int worker) {
  if (Backend.kind == KV_BACKEND_D3D9) return Graphics_D3D9_FlushVertexBatch(worker);
  if (Backend.kind == KV_BACKEND_D3D11) return Graphics_D3D11_FlushVertexBatch(-1, worker);
  if (Backend_Recorder != nullptr) return Backend_Recorder->FlushVertices(worker);
  return 0;
}

static bool EmptyRect(const RECT* r) { return r->left == r->right || r->top == r->bottom; }

int Backend_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) {
  EnsureWinApiTable();
  if (EmptyRect(source) || EmptyRect(dest)) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (g.hardwareRendering) {
    if (Backend.kind == KV_BACKEND_D3D9) {
      RECT s = *source, d = *dest;
      return D3D9_BlitBackScreenToWindow(window, &s, &d);
    }
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_BlitBackScreenToWindow(window, source, dest);
    return 0;
  }
  const MEMIMG& screen = g.softwareScreen;
  if (!MemImg_IsValid(&screen)) return 0;
  if (!g.noVSync) DDraw7_WaitVBlankPaced();
  const ColorFormat* format = screen.store->format;
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = 40;
  // The rows are as far apart as the screen's pitch, which may exceed the
  // width rounded to four bytes: the bitmap is as wide as the pitch.
  info.header.biWidth = screen.store->pitch / screen.store->bytesPerPixel;
  info.header.biHeight = -g.screenHeight;
  info.header.biPlanes = 1;
  info.header.biBitCount = (WORD)(format->bytesPerPixel * 8);
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = format->redMask;
  info.masks[1] = format->greenMask;
  info.masks[2] = format->blueMask;
  HDC dc = WinApi.GetDC(window);
  if (dc == nullptr) return 0;
  WinApi.StretchDIBits(dc, dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top, source->left,
                       g.screenHeight - source->bottom, source->right - source->left, source->bottom - source->top,
                       screen.pixels, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  WinApi.ReleaseDC(window, dc);
  return 0;
}

int Backend_GetRefreshRate() {
  EnsureWinApiTable();
  HWND window = WindowSystemState.mainWindow;
  HDC dc = WinApi.GetDC != nullptr ? WinApi.GetDC(window) : nullptr;
  if (dc == nullptr) return -1;
  int rate = WinApi.GetDeviceCaps(dc, VREFRESH);
  WinApi.ReleaseDC(window, dc);
  return rate < 20 ? -1 : rate;
}

FloatColor* Backend_GetPixelF(FloatColor* out, int x, int y) {
  FloatColor colour;
  if (Backend.kind == KV_BACKEND_D3D9) {
    D3D9_GetPixelF(&colour, x, y);
    std::memcpy(out, &colour, sizeof colour);
  } else if (Backend.kind == KV_BACKEND_D3D11) {
    D3D11_GetPixelF(&colour, x, y);
    std::memcpy(out, &colour, sizeof colour);
  } else {
    *out = FloatColor{-1.0f, -1.0f, -1.0f, -1.0f};
  }
  return out;
}

void Backend_AfterSelectRenderTarget(int target) {
  EnsureWinApiTable();
  if (Backend.kind == KV_BACKEND_D3D9) D3D9_StartPresentTimer(target == KV_TARGET_FRONT_SCREEN);
  else if (Backend.kind == KV_BACKEND_D3D11) D3D11_StartPresentTimer(target == KV_TARGET_FRONT_SCREEN);
  else Graphics_SoftwareAfterSelectTarget(target);
}

// The timer's present waits for a vertical blank like any other: ticking
// every 32 ms beside a program that presents each frame itself, it would take
// a refresh of its own every other frame (60 frames a second become 40).
// It only has to show drawing on the front screen that nobody presents, so a
// present starts its 32 ms again.
void Backend_AfterPresent() {
  const GraphicsSystemState& g = GraphicsSystem;
  const WindowSystemStateRecord& w = WindowSystemState;
  if (g.targetHandle[0] != KV_TARGET_FRONT_SCREEN || g.targetSurface[0] != 0 || g.targetMip[0] != 0 ||
      w.layeredWindow || w.transparentColorWindow || w.mainWindow == nullptr) {
    return;
  }
  Backend_AfterSelectRenderTarget(KV_TARGET_FRONT_SCREEN);
}

int Backend_SetDepthBufferMode(int width, int height, int bits) {
  if (Backend.kind == KV_BACKEND_D3D9) return D3D9_SetDepthBufferMode(width, height, bits);
  if (Backend.kind == KV_BACKEND_D3D11) return Graphics_D3D11_SetDepthBufferBits(width, height, bits);
  // Before start-up both back ends keep the setting for whichever starts.
  Graphics_D3D11_SetDepthBufferBits(width, height, bits);
  D3D9_SetDepthBufferMode(width, height, bits);
  return 0;
}

int Backend_SetBeforeResetCallback(BeforeResetCallback callback, void* data) {
  D3D11_SetBeforeResetCallback(callback, data);
  D3D9_SetBeforeResetCallback(callback, data);
  return 0;
}

int Backend_SetAfterResetCallback(AfterResetCallback callback, void* data) {
  D3D11_SetAfterResetCallback(callback, data);
  D3D9_SetAfterResetCallback(callback, data);
  return 0;
}

int Backend_SetD3D9HardwareVertexProcessing(int flag) {
  if (GraphicsSystem.initialised) return -1;
  return D3D9_SetSoftwareVertexOnly(flag == 0);
}

void Backend_SetD3D9ShaderSwitch(int flag) { D3D9_SetShaderSwitch(flag == 0); }

int Backend_SetBackgroundColor() { return 0; }

void* Backend_GetD3D11RenderTargetView() {
  return Backend.kind == KV_BACKEND_D3D11 ? Graphics_D3D11_GetRenderTargetView() : nullptr;
}

void* Backend_GetD3D11BackBufferTexture() {
  return Backend.kind == KV_BACKEND_D3D11 ? Graphics_D3D11_GetBackBufferTexture() : nullptr;
}

void* Backend_GetD3D11DepthTexture() {
  return Backend.kind == KV_BACKEND_D3D11 ? Graphics_D3D11_GetDepthTexture() : nullptr;
}

void* Backend_GetD3D11Device() { return Backend.kind == KV_BACKEND_D3D11 ? D3D11Dev_Instance() : nullptr; }

void* Backend_GetD3D11Context() { return Backend.kind == KV_BACKEND_D3D11 ? D3D11Ctx_Instance() : nullptr; }

// Tests the device, not the back-end kind.
int Backend_GetD3D11FeatureLevel() { return D3D11Dev_Exists() ? Graphics_D3D11_FeatureLevel() : -1; }

void* Backend_GetD3D9BackBuffer() { return Backend.kind == KV_BACKEND_D3D9 ? Graphics_D3D9_GetBackBuffer() : nullptr; }

void* Backend_GetD3D9Device() { return Backend.kind == KV_BACKEND_D3D9 ? D3D9Dev_Instance() : nullptr; }

// Judged by the objects that exist, not by the back-end kind.
int QueryD3DApiLevel() {
  if (D3D9Obj_Exists()) return D3D9Obj_IsEx() ? KV_D3D_9EX : KV_D3D_9;
  if (D3D11Dev_Exists()) return KV_D3D_11;
  return KV_D3D_NONE;
}
