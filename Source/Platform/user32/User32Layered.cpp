// Korvan platform layer: window regions and layered windows. A window region
// (SetWindowRgn) and the content of a layered window (UpdateLayeredWindow,
// or the colour key of SetLayeredWindowAttributes) shape the X window through
// the X Shape extension: only the pixels inside both show and take the mouse.
// Per-pixel alpha needs a compositor and an ARGB visual; without them (Xvfb,
// plain X servers) a pixel with alpha of half or more shows opaque and the
// others are cut out. A constant alpha reaches the compositor as the window's
// opacity.
#include "gdi32/Gdi32.h"
#include "user32/User32State.h"

#include <algorithm>
#include <cstdlib>

namespace user32 {

namespace {

// Appends the runs of one row (true pixels) as rectangles of that row,
// merged into the band above when its runs are the same.
void Layered_AddRow(std::vector<RECT>* rects, size_t* bandStart, int y, const std::vector<std::pair<int, int>>& runs) {
  size_t previous = *bandStart;
  size_t count = rects->size() - previous;
  bool same = count == runs.size() && count > 0 && (*rects)[previous].bottom == y;
  for (size_t i = 0; same && i < count; ++i) {
    same = (*rects)[previous + i].left == runs[i].first && (*rects)[previous + i].right == runs[i].second;
  }
  if (same) {
    for (size_t i = 0; i < count; ++i) (*rects)[previous + i].bottom = y + 1;
    return;
  }
  *bandStart = rects->size();
  for (const auto& run : runs) rects->push_back(RECT{run.first, y, run.second, y + 1});
}

// The effective shape in client coordinates; false when the window has none.
bool Layered_ShapeLocked(const Window* w, std::vector<RECT>* shape) {
  if (!w->HasRegion && !w->HasLayeredShape) return false;
  std::vector<RECT> region;
  if (w->HasRegion) {
    RECT client = User32_ClientRectLocked(w);
    LONG dx = client.left - w->Rect.left, dy = client.top - w->Rect.top;
    for (const RECT& r : w->Region) region.push_back(RECT{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy});
  }
  if (w->HasRegion && w->HasLayeredShape) {
    *shape = gdi32::Gdi32_CombineRects(region, w->LayeredShape, RGN_AND);
  } else {
    *shape = w->HasRegion ? region : w->LayeredShape;
  }
  return true;
}

// Reads a window's layered state under the lock; false for a bad handle or
// a window that is not layered (ERROR_INVALID_PARAMETER).
bool Layered_Check(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return false;
  if ((w->ExStyle & WS_EX_LAYERED) == 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

void Layered_SetOpacity(HWND window, BYTE alpha) {
  void* sdl = User32_SdlWindowOf(window);
  if (sdl != nullptr && Sdl_OnSdlThread()) Sdl_SetOpacity(sdl, alpha / 255.0f);
}

}  // namespace

void User32_ApplyShape(HWND window) {
  std::vector<RECT> shape;
  bool has;
  void* sdl;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Sdl == nullptr) return;
    sdl = w->Sdl;
    has = Layered_ShapeLocked(w, &shape);
    if (!has && !w->Shaped) return;  // nothing to take away: the X server is not asked at all
    w->Shaped = has;
  }
  if (Sdl_OnSdlThread()) Sdl_SetShape(sdl, has ? &shape : nullptr);
}

// The region's rectangles become the window's (the region object is the
// system's from now on and is deleted); null removes the region.
int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL) {
  std::vector<RECT> rects;
  if (region != nullptr && !gdi32::Gdi32_RegionRects(region, &rects)) return 0;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return 0;
    w->HasRegion = region != nullptr;
    w->Region = std::move(rects);
  }
  if (region != nullptr) gdi32::DeleteObject(region);
  User32_ApplyShape(window);
  return 1;
}

// Copies the window region into `region`: its complexity, or ERROR (0) when
// the window has none.
int WINAPI GetWindowRgn(HWND window, HRGN region) {
  std::vector<RECT> rects;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || !w->HasRegion) return 0;
    rects = w->Region;
  }
  size_t count = rects.size();
  if (!gdi32::Gdi32_SetRegionRects(region, std::move(rects))) return 0;
  return count == 0 ? NULLREGION : count == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL WINAPI SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  if (!Layered_Check(window)) return FALSE;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    w->LayeredFlags = flags;
    w->LayeredKey = key & 0x00FFFFFFu;
    w->LayeredAlpha = alpha;
    if ((flags & LWA_COLORKEY) == 0) {
      w->HasLayeredShape = false;
      w->LayeredShape.clear();
    }
  }
  Layered_SetOpacity(window, (flags & LWA_ALPHA) ? alpha : 255);
  User32_ApplyShape(window);
  User32_Invalidate(window);  // the content is drawn again, and keyed as it is
  return TRUE;
}

BOOL User32_LayeredColorKey(HWND window, COLORREF* key) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || (w->ExStyle & WS_EX_LAYERED) == 0 || (w->LayeredFlags & LWA_COLORKEY) == 0) return FALSE;
  *key = w->LayeredKey;
  return TRUE;
}

void User32_SetLayeredShape(HWND window, std::vector<RECT> rects) {
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return;
    w->HasLayeredShape = true;
    w->LayeredShape = std::move(rects);
  }
  User32_ApplyShape(window);
}

// The window's content from a DC's bitmap: the window is moved and sized
// first (position and size are of the whole window), the bitmap covers the
// whole window from `sourcePosition`, the client part is shown.
BOOL WINAPI UpdateLayeredWindow(HWND window, HDC, POINT* position, SIZE* size, HDC source, POINT* sourcePosition,
                                COLORREF key, BLENDFUNCTION* blend, DWORD flags) {
  if (!Layered_Check(window)) return FALSE;
  if ((flags & ULW_ALPHA) && blend == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (position != nullptr || size != nullptr) {
    UINT move = SWP_NOZORDER | SWP_NOACTIVATE | (position == nullptr ? SWP_NOMOVE : 0) | (size == nullptr ? SWP_NOSIZE : 0);
    SetWindowPos(window, nullptr, position != nullptr ? position->x : 0, position != nullptr ? position->y : 0,
                 size != nullptr ? size->cx : 0, size != nullptr ? size->cy : 0, move);
  }
  BYTE constant = (flags & ULW_ALPHA) ? blend->SourceConstantAlpha : 255;
  Layered_SetOpacity(window, constant);
  if (source == nullptr) return TRUE;

  RECT rect{}, client{};
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    rect = w->Rect;
    client = User32_ClientRectLocked(w);
  }
  int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
  int offsetX = client.left - rect.left, offsetY = client.top - rect.top;
  int sx = sourcePosition != nullptr ? sourcePosition->x : 0, sy = sourcePosition != nullptr ? sourcePosition->y : 0;
  if (clientWidth <= 0 || clientHeight <= 0) return TRUE;
  std::vector<uint32_t> argb;
  if (!gdi32::Gdi32_ReadPixels(source, sx + offsetX, sy + offsetY, clientWidth, clientHeight, &argb)) return FALSE;

  // Which pixels show, and their colours as the screen shows them.
  bool perPixel = (flags & ULW_ALPHA) && (blend->AlphaFormat & AC_SRC_ALPHA);
  std::vector<RECT> shape;
  size_t bandStart = 0;
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < clientHeight; ++y) {
    runs.clear();
    int start = -1;
    for (int x = 0; x <= clientWidth; ++x) {
      bool shows = false;
      if (x < clientWidth) {
        uint32_t& p = argb[static_cast<size_t>(y) * clientWidth + x];
        uint32_t alpha = perPixel ? p >> 24 : 255;
        if ((flags & ULW_COLORKEY) && (p & 0xFFFFFFu) == (((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF))) {
          alpha = 0;
        }
        if (flags & ULW_OPAQUE) alpha = 255;
        shows = alpha >= 128;
        if (shows && perPixel && alpha < 255) {
          // Premultiplied colours are shown as the colour itself.
          uint32_t r = ((p >> 16) & 0xFF) * 255 / alpha, g = ((p >> 8) & 0xFF) * 255 / alpha, b = (p & 0xFF) * 255 / alpha;
          p = (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
        }
        if (!shows) p = 0;
      }
      if (shows && start < 0) start = x;
      if (!shows && start >= 0) {
        runs.emplace_back(start, x);
        start = -1;
      }
    }
    if (!runs.empty()) Layered_AddRow(&shape, &bandStart, y, runs);
  }

  HDC dc = GetDC(window);
  if (dc != nullptr) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = clientWidth;
    info.bmiHeader.biHeight = -clientHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    gdi32::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(clientWidth), static_cast<DWORD>(clientHeight), 0, 0, 0,
                             static_cast<UINT>(clientHeight), argb.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(window, dc);
  }
  User32_SetLayeredShape(window, std::move(shape));
  return TRUE;
}

}  // namespace user32

// ---------------------------------------------------------------- dropped files
#include "kernel32/Kernel32.h"
#include "shell32/Shell32.h"

namespace user32 {

void User32_OnDropFiles(HWND window, const std::vector<std::string>& files, int clientX, int clientY) {
  DWORD thread = 0;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || (w->ExStyle & WS_EX_ACCEPTFILES) == 0) return;  // a window that does not take drops
    thread = w->Thread;
  }
  std::vector<std::u16string> paths;
  paths.reserve(files.size());
  for (const std::string& file : files) paths.push_back(kernel32::Kernel32_WindowsPath(file));
  HDROP drop = shell32::Shell32_NewDrop(std::move(paths), POINT{clientX, clientY});
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  User32_PostLocked(thread, window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

}  // namespace user32
