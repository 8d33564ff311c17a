// Korvan: the platform present. Without a Direct3D device the software screen
// is shown by copying its pixels into the window (or the full-screen display)
// with GDI after DirectDraw's vertical-blank wait; a 32 ms timer keeps
// presenting while drawing goes straight to the front screen; the graph
// display area limits what is shown. Leans on the software renderer, the
// screen mode, the window area and the WinApiTable's GDI functions.
#include "KvBaseImage.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSoftImage.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowToolBar.h"

static constexpr UINT_PTR kPresentTimerId = 0x7FFF;
static constexpr UINT kPresentTimerMs = 32;

// A BITMAPINFO with its three bit-field masks.
struct BitFieldInfo {
  BITMAPINFOHEADER header;
  DWORD masks[3];
};

static bool IsLayeredWindow() {
  return WindowSystemState.layeredWindow != 0 || WindowSystemState.transparentColorWindow != 0;
}

// The header for a user screen image: its pixel format's bits and masks; a
// format outside 0-4 leaves the bit count 0 (GDI then draws nothing).
static void FillUserScreenHeader(BitFieldInfo* info, int format) {
  const ColorFormat* f = Graphics_GetUserScreenColorFormat(format);
  info->header.biWidth = GraphicsSystem.screenWidth;
  if (f == nullptr) return;
  info->header.biBitCount = f->colorDepth;
  info->masks[0] = f->redMask;
  info->masks[1] = f->greenMask;
  info->masks[2] = f->blueMask;
}

// The header for a software screen: its colour format; the width covers the
// whole pitch (a multiple of 8 pixels at 16 bits, of 4 at 32), as GDI reads
// rows of a DIB 4-byte aligned.
static void FillMemImgHeader(BitFieldInfo* info, const MEMIMG* source) {
  const ColorFormat* f = source->store->format;
  int width = GraphicsSystem.screenWidth;
  int step = f->colorDepth == 16 ? 8 : 4;
  info->header.biWidth = (width + step - 1) / step * step;
  info->header.biBitCount = f->colorDepth;
  info->masks[0] = f->redMask;
  info->masks[1] = f->greenMask;
  info->masks[2] = f->blueMask;
}

// Draws the graph display area of the software screen over the whole work
// screen with plain settings (no blending, no brightness, no clipping); the
// renderer's settings are put back afterwards. -1 for an empty area.
static int DrawDisplayArea() {
  GraphicsSystemState& g = GraphicsSystem;
  RECT area = g.graphDisplayArea;
  auto clamp = [](LONG v, LONG high) { return v < 0 ? 0 : v > high ? high : v; };
  area.left = clamp(area.left, g.screenWidth);
  area.right = clamp(area.right, g.screenWidth);
  area.top = clamp(area.top, g.screenHeight);
  area.bottom = clamp(area.bottom, g.screenHeight);
  if (area.left >= area.right || area.top >= area.bottom) return -1;
  MEMIMG view{};
  MemImg_MakeView(&view, &g.softwareScreen, area.left, area.top, area.right - area.left, area.bottom - area.top);
  if (!MemImg_IsValid(&view)) return -1;
  RECT savedClip = MemImgSystem.clipRect;
  int savedMode = MemImgSystem.blendMode, savedParam = MemImgSystem.blendParam;
  uint32_t savedBright = MemImgSystem.drawBright;
  RECT whole{0, 0, g.workScreen.width, g.workScreen.height};
  MemImg_SetClipRect(&whole);
  MemImg_SetBlendState(0, 0);
  MemImg_SetColorScale(0x00FFFFFFu);
  MemImg_BlitScaled(&g.workScreen, &view, &whole, 0, nullptr);
  MemImg_SetClipRect(&savedClip);
  MemImg_SetBlendState(savedMode, savedParam);
  MemImg_SetColorScale(savedBright);
  MemImg_Release(&view);
  return 0;
}

// Shows the back screen in a layered window: the screen is locked as it is
// and handed to the window area. -1 when the lock fails.
int Graphics_PresentLayeredWindow() {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.noVSync) DDraw7_WaitVBlankPaced();
  int handle = g.targetHandle[0], surface = g.targetSurface[0], mip = g.targetMip[0];
  g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
  g.targetSurface[0] = 0;
  g.targetMip[0] = 0;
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
  g.targetMip[0] = mip;
  return result;
}

// The first presents after a display-mode change paint the whole display
// black, so nothing of the desktop stays around the picture.
static void ClearDisplayToBlack(HWND window, HDC dc) {
  Backend.blackClearCount--;
  WinApi.SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const DisplayMode& mode = GraphicsSystem.fullScreenDisplayMode;
  HGDIOBJ old = WinApi.SelectObject(dc, WinApi.GetStockObject(BLACK_BRUSH));
  WinApi.Rectangle(dc, 0, 0, mode.width, mode.height);
  WinApi.SelectObject(dc, old);
}

// Paints the window's client area outside the picture (below the toolbar's
// `top` rows) with the window's background, as a Direct3D back buffer shows
// it: nothing of an earlier picture or of the desktop stays beside it.
static void FillAroundPicture(HWND window, HDC dc, RECT picture, int top) {
  RECT client{};
  if (WinApi.GetClientRect == nullptr || !WinApi.GetClientRect(window, &client)) return;
  client.top += top;
  if (picture.left < client.left) picture.left = client.left;
  if (picture.top < client.top) picture.top = client.top;
  if (picture.right > client.right) picture.right = client.right;
  if (picture.bottom > client.bottom) picture.bottom = client.bottom;
  if (picture.left >= picture.right || picture.top >= picture.bottom) {
    Window_FillBackground(dc, &client, 1);
    return;
  }
  const RECT bars[4] = {
      RECT{client.left, client.top, client.right, picture.top},          // above
      RECT{client.left, picture.bottom, client.right, client.bottom},    // below
      RECT{client.left, picture.top, picture.left, picture.bottom},      // left
      RECT{picture.right, picture.top, client.right, picture.bottom},    // right
  };
  Window_FillBackground(dc, bars, 4);
}

static int PresentSoftware() {
  GraphicsSystemState& g = GraphicsSystem;
  WindowSystemStateRecord& w = WindowSystemState;
  bool fullScreen = w.windowMode == 0;
  int width = g.screenWidth, height = g.screenHeight;

  // 1. The destination size.
  int destWidth, destHeight, offset = 0;
  if (fullScreen && g.actualFullScreenMode != 0) {
    destWidth = width;
    destHeight = height;
  } else {
    double scaleX = 1.0, scaleY = 1.0;
    GetWindowScale(&scaleX, &scaleY);
    destWidth = static_cast<int>(g.drawSizeWidth * scaleX);
    destHeight = static_cast<int>(g.drawSizeHeight * scaleY);
    if (MeasureToolBar() > 0) {
      destHeight = w.clientRectScreen.bottom - w.clientRectScreen.top;
      offset = destHeight - g.drawSizeHeight;
    }
  }

  // 2-4. The screens, the vertical blank and the layered window.
  if (!MemImg_IsValid(&g.softwareScreen) || !MemImg_IsValid(&g.workScreen)) return 0;
  if (!g.noVSync) DDraw7_WaitVBlankPaced();
  if (IsLayeredWindow()) return Graphics_PresentLayeredWindow();

  // 5. The graph display area.
  const MEMIMG* source = &g.softwareScreen;
  if (g.graphDisplayAreaSet) {
    if (DrawDisplayArea() != 0) return -1;
    source = &g.workScreen;
  }

  // 6. The bitmap header: top-down rows with bit fields.
  BitFieldInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biHeight = -height;
  info.header.biPlanes = 1;
  info.header.biCompression = BI_BITFIELDS;
  if (g.userScreenImage != nullptr) FillUserScreenHeader(&info, g.userScreenFormat);
  else FillMemImgHeader(&info, source);

  // 7-8. The device context and the pixels.
  EnsureWinApiTable();
  HWND window = Backend.presentWindow != nullptr ? Backend.presentWindow : GetOutputWindow();
  if (window == nullptr || WinApi.GetDC == nullptr) return 0;
  HDC dc = WinApi.GetDC(window);
  if (dc == nullptr) return 0;
  const void* pixels = g.userScreenImage != nullptr ? g.userScreenImage : source->pixels;
  const auto* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);

  // 9. The transfer; `picture` is where the screen lands in the window.
  bool desktopSized = !fullScreen || g.actualFullScreenMode == 0;
  RECT picture{};
  if (desktopSized && g.lowResolutionEmulation) {
    picture = RECT{0, 0, 640, 480};
    WinApi.StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
  } else if (fullScreen) {
    while (Backend.blackClearCount > 0) ClearDisplayToBlack(window, dc);
    int mode = g.actualFullScreenMode;
    if (mode == 0 || mode == 1 || mode == 3) {
      Graphics_ComputeFullScreenRect();
      picture = g.fullScreenRect;
      WinApi.StretchDIBits(dc, picture.left, picture.top, picture.right - picture.left, picture.bottom - picture.top,
                           0, 0, width, height, pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
    } else if (mode == 2) {
      picture = RECT{0, 0, width, height};
      WinApi.SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, pixels, bitmap, DIB_RGB_COLORS);
    }
  } else if (destWidth == width && destHeight - offset == height) {
    picture = RECT{0, offset, width, offset + height};
    WinApi.SetDIBitsToDevice(dc, 0, offset, width, height, 0, 0, 0, height, pixels, bitmap, DIB_RGB_COLORS);
  } else {
    // From the client area's top-left corner, where the mouse positions map
    // (a client smaller than the scaled screen crops it); centred only in a
    // maximised window that fits the screen to it, or one whose size the
    // window manager keeps.
    int x = 0, y = 0;
    if (Window_FittedClientRect() != nullptr) {
      x = (w.clientRectScreen.right - w.clientRectScreen.left - destWidth) / 2;
      y = (w.clientRectScreen.bottom - w.clientRectScreen.top - destHeight) / 2;
    }
    picture = RECT{x, y, x + destWidth, y + destHeight};
    WinApi.StretchDIBits(dc, x, y, destWidth, destHeight, 0, 0, width, height, pixels, bitmap, DIB_RGB_COLORS,
                         SRCCOPY);
  }
  FillAroundPicture(window, dc, picture, fullScreen ? 0 : MeasureToolBar());

  // 10.
  WinApi.ReleaseDC(window, dc);
  return 0;
}

int Graphics_PresentPlatform() {
  if (Graphics_IsHardwareMode()) {
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_Present();
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_Present();
    return 0;
  }
  return PresentSoftware();
}

void CALLBACK Graphics_SoftwarePresentTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  EnsureWinApiTable();
  HWND main = WindowSystemState.mainWindow;
  WinApi.KillTimer(main, kPresentTimerId);
  const GraphicsSystemState& g = GraphicsSystem;
  if (g.targetHandle[0] != KV_TARGET_FRONT_SCREEN || g.targetMip[0] != 0 || IsLayeredWindow()) return;
  if (IsAppActive()) CopyBackToFront();
  WinApi.SetTimer(main, kPresentTimerId, kPresentTimerMs, Graphics_SoftwarePresentTimerProc);
}

void Graphics_StartSoftwarePresentTimer() {
  EnsureWinApiTable();
  if (WindowSystemState.mainWindow == nullptr || WinApi.SetTimer == nullptr) return;
  WinApi.SetTimer(WindowSystemState.mainWindow, kPresentTimerId, kPresentTimerMs, Graphics_SoftwarePresentTimerProc);
}

int SetScreenDisplayArea(int left, int top, int right, int bottom) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (left < right && top < bottom) {
    g.graphDisplayArea = RECT{left, top, right, bottom};
    g.graphDisplayAreaSet = 1;
    return 0;
  }
  g.graphDisplayAreaSet = 0;
  return -1;
}
