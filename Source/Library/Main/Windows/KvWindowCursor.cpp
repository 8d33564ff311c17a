// Korvan: pointer positions between the desktop and the library's screen
// coordinates: the drawing sits in the client area below the toolbar,
// stretched by the window scale and centred in a maximised fitted window (or
// one whose size the window manager keeps); in
// full screen the graphics core's mode places it. Whether the cursor shows
// over the drawing, and its confinement to the client area.
#include "KvInput.h"
#include "KvSystem.h"
#include "KvWindowMenu.h"
#include "KvMemory.h"
#include "KvGraphicsInternal.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowToolBar.h"

namespace {

WindowSystemStateRecord& W = WindowSystemState;

// The pixel from the drawing's edge for a screen position, clamped to
// 0..trunc(size x scale): the first one that the conversion back to screen
// coordinates, trunc(pixel / scale), takes to the position. That is
// ceil(position x scale), made exact against the very division used there,
// so that a position set is the position read at any scale.
int Cursor_FirstPixelOf(int position, int size, double scale) {
  if (position <= 0 || !(scale > 0)) return 0;
  const int last = static_cast<int>(size * scale);
  if (position >= size) return last;
  const double scaled = position * scale;
  int pixel = static_cast<int>(scaled);
  if (pixel < scaled) ++pixel;
  if (pixel > 0 && static_cast<int>((pixel - 1) / scale) >= position) --pixel;
  if (static_cast<int>(pixel / scale) < position) ++pixel;
  return pixel < last ? pixel : last;
}

}  // namespace

// Desktop (x, y) to screen coordinates; null outputs are skipped. 0.
int DesktopToScreenPoint(int x, int y, int* outX, int* outY) {
  if (!W.windowMode) {
    int sx = x, sy = y;
    if (Graphics_DisplayToScreen(x, y, &sx, &sy) < 0) {
      sx = x;
      sy = y;
    }
    if (outX != nullptr) *outX = sx;
    if (outY != nullptr) *outY = sy;
    return 0;
  }
  x -= (W.layeredWindow || W.transparentColorWindow) ? W.windowRect.left : W.clientRectScreen.left;
  y -= W.clientRectScreen.top + MeasureToolBar();
  double scaleX = 1.0, scaleY = 1.0;
  GetWindowScale(&scaleX, &scaleY);
  if (const RECT* fitted = Window_FittedClientRect()) {
    int width = 640, height = 480;
    GetScreenSize(&width, &height);
    const RECT& r = *fitted;
    x -= (r.right - static_cast<int>(width * scaleX) - r.left) / 2;
    y -= (r.bottom - static_cast<int>(height * scaleY) - r.top) / 2;
  }
  if (outX != nullptr) *outX = static_cast<int>(x / scaleX);
  if (outY != nullptr) *outY = static_cast<int>(y / scaleY);
  return 0;
}

int Window_GetCursorPosition(int* x, int* y) {
  EnsureWinApiTable();
  POINT point{};
  if (WinApi.GetCursorPos != nullptr) WinApi.GetCursorPos(&point);
  return DesktopToScreenPoint(point.x, point.y, x, y);
}

int ScreenToDesktopPoint(int x, int y, int* outX, int* outY) {
  int px = x, py = y;
  if (W.windowMode) {
    int width = 640, height = 480;
    GetScreenSize(&width, &height);
    double scaleX = 1.0, scaleY = 1.0;
    GetWindowScale(&scaleX, &scaleY);
    int drawWidth = static_cast<int>(width * scaleX), drawHeight = static_cast<int>(height * scaleY);
    px = Cursor_FirstPixelOf(x, width, scaleX);
    py = Cursor_FirstPixelOf(y, height, scaleY);
    px += W.clientRectScreen.left;
    py += W.clientRectScreen.top + MeasureToolBar();
    if (const RECT* fitted = Window_FittedClientRect()) {
      const RECT& r = *fitted;
      px += (r.right - r.left - drawWidth) / 2;
      py += (r.bottom - r.top - drawHeight) / 2;
    }
  } else if (Graphics_ScreenToDisplay(x, y, &px, &py) < 0) {
    px = x;
    py = y;
  }
  if (outX != nullptr) *outX = px;
  if (outY != nullptr) *outY = py;
  return 0;
}

int Window_SetCursorPosition(int x, int y) {
  EnsureWinApiTable();
  int px = x, py = y;
  ScreenToDesktopPoint(x, y, &px, &py);
  if (WinApi.SetCursorPos != nullptr) WinApi.SetCursorPos(px, py);
  return 0;
}

// ---------------------------------------------------------------- the cursor's display and confinement

int GetDrawAreaScreenRect(RECT* rect) {
  if (rect != nullptr) {
    *rect = W.clientRectScreen;
    rect->top += MeasureToolBar();
  }
  return 0;
}

int GetClientDrawRect(RECT* rect) { return GetDrawAreaScreenRect(rect); }

int Cursor_IsOverDrawArea() {
  EnsureWinApiTable();
  POINT p{};
  if (WinApi.GetCursorPos == nullptr || !WinApi.GetCursorPos(&p)) return 0;
  const RECT& r = W.clientRectScreen;
  return p.x >= r.left && p.x < r.right && p.y >= r.top + MeasureToolBar() && p.y < r.bottom ? 1 : 0;
}

// ShowCursor until the display counter is below 0 (hide) or 0 and more;
// the counter is left at -1 or 0, so that repeated calls do not pile up.
static void Cursor_SetCount(bool show) {
  if (WinApi.ShowCursor == nullptr) return;
  if (show) {
    int count = WinApi.ShowCursor(TRUE);
    while (count < 0) count = WinApi.ShowCursor(TRUE);
    if (count > 0) WinApi.ShowCursor(FALSE);
  } else {
    int count = WinApi.ShowCursor(FALSE);
    while (count >= 0) count = WinApi.ShowCursor(FALSE);
    if (count < -1) WinApi.ShowCursor(TRUE);
  }
}

int SetMouseDisplay(int flag) {
  EnsureWinApiTable();
  if (flag != -1) W.mouseDisplaySetting = flag;
  int shown = W.mouseDisplaySetting == 1 || (W.cursorIgnoresMenu == 0 && Menu_ShouldShow() == 1) ? 1 : 0;
  if (flag != -1 && shown == W.mouseDisplayed) return 0;
  Cursor_SetCount(!(shown == 0 && (Window_IsExclusiveFullScreen() || Cursor_IsOverDrawArea())));
  if (WinApi.PostMessageW != nullptr) {
    WinApi.PostMessageW(W.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(W.mainWindow), 0);
  }
  W.mouseDisplayed = shown;
  return 0;
}

int GetMouseDisplay() { return W.mouseDisplaySetting; }

int SetCursorIgnoresMenu(int flag) {
  if (flag == W.cursorIgnoresMenu) return 0;
  W.cursorIgnoresMenu = flag;
  SetMouseDisplay(W.mouseDisplaySetting);
  return 0;
}

int AllowCursorOutsideWindow(int flag) {
  int clip = flag == 0 ? 1 : 0;
  if (W.clipCursor == clip) return 0;
  EnsureWinApiTable();
  W.clipCursor = clip;
  if (!LibraryState.running) return 0;
  if (flag != 0 || !W.active || Window_IsExclusiveFullScreen()) {
    if (WinApi.ClipCursor != nullptr) WinApi.ClipCursor(nullptr);
  } else {
    W.cursorClipped = 0;
  }
  return 0;
}

void Window_ApplyCursorRule() {
  if (W.mouseDisplayed == 0 && (!W.windowMode || Cursor_IsOverDrawArea())) {
    if (WinApi.SetCursor != nullptr) WinApi.SetCursor(nullptr);
    Cursor_SetCount(false);
  } else {
    Cursor_SetCount(true);
  }
}

// ---------------------------------------------------------------- mouse and touch messages

// A client position (signed words of lParam) as screen coordinates.
static void Cursor_ClientToScreen(LPARAM lParam, int* x, int* y) {
  int cx = static_cast<int16_t>(lParam & 0xFFFF);
  int cy = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  if (W.windowMode || GetActualFullScreenMode() == 0) {
    cx += W.clientRectScreen.left;
    cy += W.clientRectScreen.top + MeasureToolBar();
  }
  DesktopToScreenPoint(cx, cy, x, y);
}

void Window_HandleMouseButton(UINT message, LPARAM lParam) {
  int button = 0, kind = 0;
  switch (message) {
    case WM_LBUTTONDOWN: button = 1; break;
    case WM_LBUTTONUP: button = 1; kind = 1; break;
    case WM_RBUTTONDOWN: button = 2; break;
    case WM_RBUTTONUP: button = 2; kind = 1; break;
    case WM_MBUTTONDOWN: button = 4; break;
    case WM_MBUTTONUP: button = 4; kind = 1; break;
    default: return;  // WM_MOUSEMOVE: nothing is logged
  }
  int x = 0, y = 0;
  Cursor_ClientToScreen(lParam, &x, &y);
  if (kind == 0) Input_LogMouseClick(button, x, y);
  Input_LogMouseEvent(button, x, y, kind, 0);
}

bool Window_HandleTouch(WPARAM wParam, LPARAM lParam) {
  if (WinApi.GetTouchInputInfo == nullptr) return false;
  UINT count = static_cast<UINT>(wParam & 0xFFFF);
  TOUCHINPUT onStack[KV_TOUCH_POINTS];
  TOUCHINPUT* inputs = onStack;
  if (count > KV_TOUCH_POINTS) {
    inputs = static_cast<TOUCHINPUT*>(KV_ALLOC(static_cast<uint64_t>(count) * sizeof(TOUCHINPUT)));
    if (inputs == nullptr) return false;
  }
  HTOUCHINPUT handle = reinterpret_cast<HTOUCHINPUT>(lParam);
  if (count > 0 && WinApi.GetTouchInputInfo(handle, count, inputs, sizeof(TOUCHINPUT))) {
    TouchFrame frame{};
    frame.time = static_cast<int64_t>(inputs[0].dwTime) * 1000;
    for (UINT i = 0; i < count && frame.pointCount < KV_TOUCH_POINTS; ++i) {
      if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
      TouchPoint& p = frame.points[frame.pointCount++];
      p.id = static_cast<int32_t>(inputs[i].dwID);
      DesktopToScreenPoint(inputs[i].x / 100, inputs[i].y / 100, &p.x, &p.y);
    }
    Input_AddTouchFrame(&frame);
  }
  if (WinApi.CloseTouchInputHandle != nullptr) WinApi.CloseTouchInputHandle(handle);
  if (inputs != onStack) KV_FREE(inputs);
  return true;
}
