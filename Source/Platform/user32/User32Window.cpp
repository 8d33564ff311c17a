// Korvan platform layer: windows. Creation with the synchronous WM_NCCREATE,
// WM_CREATE, WM_SIZE and WM_MOVE, destruction, showing, activation, geometry
// and window longs.
//
// Frame model: a window's rectangle is its client rectangle plus the frame of
// its current style, exactly what AdjustWindowRectEx reports for that style, so
// window rect minus client rect always equals AdjustWindowRectEx. The SDL
// window of a shown top-level window covers the client area and, above it,
// the menu bar when the window has a menu (user32 draws the bar in the SDL
// window's top rows); its decorations (if a window manager draws any) are not
// part of the model.
#include "user32/User32State.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace user32 {

namespace {

constexpr int kCaption = 23;     // SM_CYCAPTION at 96 DPI
constexpr int kFixedFrame = 3;   // SM_CXFIXEDFRAME
constexpr int kSizingFrame = 8;  // SM_CXSIZEFRAME plus SM_CXPADDEDBORDER
constexpr int kMenuBar = 20;     // SM_CYMENU
constexpr LONG kMinimizedX = -32000;
constexpr LONG kMinimizedY = -32000;
// How long after the window's own frame change or full screen was asked of
// the window manager a focus loss is held (X tells at once where the focus
// went when the player goes to another window; a loaded machine's window
// manager takes its time to frame the window anew and map it again).
constexpr uint64_t kFocusHoldMs = 10000;
// How long a held loss waits for X's focus to come back while it stands on
// no client, and how often X is asked meanwhile.
constexpr uint64_t kFocusParkedMs = 10000;
constexpr uint64_t kFocusLookMs = 50;

bool Window_IsTopLevel(const Window* w) { return w->Parent == nullptr && !w->MessageOnly && w->Class != nullptr; }

bool Window_CanActivate(const Window* w) {
  return Window_IsTopLevel(w) && (w->Style & WS_VISIBLE) != 0 && (w->Style & WS_DISABLED) == 0 &&
         (w->ExStyle & WS_EX_NOACTIVATE) == 0 && !w->Destroying;
}

// The rectangle a window shows: a minimised top-level window sits at
// (-32000, -32000) with an empty client area, as on Windows.
RECT Window_PlacedRect(const Window* w) {
  if (w->Minimized && w->Parent == nullptr) return w->IconRect;
  return w->Rect;
}

// The rectangle that placing a window (SetWindowPos, MoveWindow) changes. As
// on Windows, placing a minimised top-level window moves it where it lies
// minimised: the place it comes back to on restoring stays.
RECT& Window_PlacementTargetLocked(Window* w) {
  if (!w->Minimized) return w->Rect;
  return w->Parent == nullptr ? w->IconRect : w->RestoreRect;
}

bool Window_HasMenu(const Window* w) { return (w->Style & WS_CHILD) == 0 && w->Id != 0; }

// Screen position of a window's client origin.
POINT Window_ClientOriginOnScreenLocked(const Window* w) {
  RECT client = User32_ClientRectLocked(w);
  POINT p{client.left, client.top};
  const Window* parent = w->Parent != nullptr ? User32_WindowLocked(w->Parent) : nullptr;
  while (parent != nullptr) {
    RECT pc = User32_ClientRectLocked(parent);
    p.x += pc.left;
    p.y += pc.top;
    parent = parent->Parent != nullptr ? User32_WindowLocked(parent->Parent) : nullptr;
  }
  return p;
}

HWND Window_NewHandleLocked() {
  User32State& s = User32_State();
  HWND handle = reinterpret_cast<HWND>(s.NextHandle);
  s.NextHandle += 4;  // handles are never reused, so a stale one never validates again
  return handle;
}

void Window_EnsureDesktopLocked() {
  User32State& s = User32_State();
  if (s.Desktop != nullptr) return;
  auto* w = new Window();
  w->Handle = Window_NewHandleLocked();
  w->Proc = DefWindowProcW;
  w->Style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  s.Windows[reinterpret_cast<uint64_t>(w->Handle)] = w;
  s.Desktop = w->Handle;
}

// Sends to a window of this thread, posts to a window of another (a notice
// that must not block on a thread that is not pumping).
void Window_Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  User32State& s = User32_State();
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return;
    thread = w->Thread;
    if (thread != User32_ThreadId()) {
      User32_PostLocked(thread, window, message, wParam, lParam);
      return;
    }
  }
  SendMessageW(window, message, wParam, lParam);
}

struct ClientState {
  bool Valid = false;
  RECT Client{};  // on screen (top-level) or in the parent's client coordinates
  RECT Surface{};  // what the SDL window covers
  void* Sdl = nullptr;
  bool Minimized = false;
  bool Maximized = false;
};

ClientState Window_ClientStateLocked(const Window* w) {
  ClientState c;
  c.Valid = true;
  c.Client = User32_ClientRectLocked(w);
  c.Surface = User32_SurfaceRectLocked(w);
  c.Sdl = w->Sdl;
  c.Minimized = w->Minimized;
  c.Maximized = w->Maximized;
  return c;
}

bool Window_SameRect(const RECT& a, const RECT& b);
bool Window_SameSize(const RECT& a, const RECT& b);

// Whether a window's style has the frame a window manager draws: a caption
// or a sizing border (the SDL window is made without one otherwise).
bool Window_Framed(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME) != 0; }

// A top-level window shown without a frame that covers a whole display is
// that display's full screen, as the Windows shell takes it (the task bar
// goes behind it): the display's bounds, or false.
bool Window_FullScreenDisplay(DWORD style, bool minimized, bool maximized, const RECT& rect, RECT* bounds) {
  if (minimized || maximized || Window_Framed(style) || (style & (WS_CHILD | WS_VISIBLE)) != WS_VISIBLE) return false;
  const int count = User32_DisplayCount();
  for (int i = 0; i < count; ++i) {
    if (User32_DisplayInfo(i, bounds, nullptr, nullptr) && Window_SameRect(*bounds, rect)) return true;
  }
  return false;
}

// A placement asked of X (a size and place, or a state) that X has not shown
// yet: until it does, what X shows is an older place. The request's serial,
// where it has one, is recorded once it is sent.
void Window_MarkPlacementPendingLocked(Window* w, const RECT& surface) {
  w->PlacementPending = true;
  w->PendingSurface = surface;
  w->PlacementSince = User32_NowMs();
  w->PendingSerial = 0;
  w->RefusalDue = false;
}

// Full screen under a window manager is asked of it, which places the
// window above its panels and takes its frame away; taken back, the window
// is placed where it is to be. Without a window manager the window is
// placed as any other. True when the window manager places the window.
bool Window_FollowFullScreen(HWND window, const ClientState& after) {
  User32State& s = User32_State();
  DWORD style = 0;
  RECT rect{}, asked{};
  bool wasFullScreen = false, topLevel = false;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return false;
    style = w->Style;
    rect = w->Rect;
    wasFullScreen = w->FullScreen;
    asked = w->FullScreenBounds;
    topLevel = Window_IsTopLevel(w);
  }
  RECT bounds{};
  const bool fullScreen = topLevel && Window_FullScreenDisplay(style, after.Minimized, after.Maximized, rect, &bounds);
  if (fullScreen && wasFullScreen && Window_SameRect(bounds, asked)) return true;  // the window manager holds it
  if (!fullScreen && !wasFullScreen) return false;
  const bool ask = fullScreen && Sdl_WindowManaged(after.Sdl);
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return false;
    w->FullScreen = ask;
    w->FullScreenBounds = ask ? bounds : RECT{};
    if (ask || wasFullScreen) w->FocusHoldUntil = User32_NowMs() + kFocusHoldMs;
    // Back from full screen the frame is the style's again.
    if (wasFullScreen && !ask) w->DecorationDue = true;
    // What X shows until the window manager has done it is an older place
    // (asked as a state, not as a size).
    if (ask) {
      Window_MarkPlacementPendingLocked(w, after.Surface);
      w->FullScreenAsks = 1;
    }
  }
  if (ask) return Sdl_SetFullScreen(after.Sdl, true, bounds);
  if (wasFullScreen) Sdl_SetFullScreen(after.Sdl, false, RECT{});
  return false;
}

// Asks X (and its window manager) to place the SDL window as `after` says;
// what X shows until then is an older place.
void Window_AskPlacement(HWND window, const ClientState& after) {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w != nullptr) {
      w->PlacementDue = false;
      Window_MarkPlacementPendingLocked(w, after.Surface);
    }
  }
  const unsigned long serial = Sdl_SetGeometry(after.Sdl, after.Surface);
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w != nullptr && w->PlacementPending) w->PendingSerial = serial;
  }
}

// After a change of placement, style or state: moves the SDL window along and
// sends WM_MOVE and WM_SIZE for what changed (WM_SIZE also when `forceSize`).
// `before` is the client state before the change; `shown`, when given, what
// the SDL window covers now (the SDL window is placed only when that differs).
void Window_Commit(HWND window, const ClientState& before, bool forceSize, const RECT* shown = nullptr) {
  User32State& s = User32_State();
  ClientState after;
  bool wasFullScreen = false;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return;
    after = Window_ClientStateLocked(w);
    wasFullScreen = w->FullScreen;
  }
  bool moved = after.Client.left != before.Client.left || after.Client.top != before.Client.top;
  bool sized = (after.Client.right - after.Client.left) != (before.Client.right - before.Client.left) ||
               (after.Client.bottom - after.Client.top) != (before.Client.bottom - before.Client.top);
  bool surfaceChanged = std::memcmp(&after.Surface, shown != nullptr ? shown : &before.Surface, sizeof(RECT)) != 0;
  bool place = shown != nullptr ? surfaceChanged : moved || sized || surfaceChanged;
  bool managerPlaces = false;
  if (after.Sdl != nullptr && !after.Minimized) {
    managerPlaces = Window_FollowFullScreen(window, after);
    // Back from full screen the window manager puts the window where it
    // was before: it is placed where it is to be, on the next pump, once
    // the style's change has placed it (a window manager that takes its own
    // time to leave full screen, as mutter on Wayland, may take a place
    // asked on the way for the one it keeps).
    if (wasFullScreen && !managerPlaces) {
      place = false;
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w != nullptr) {
        w->PlacementDue = true;
        // What X shows meanwhile is an older place.
        Window_MarkPlacementPendingLocked(w, after.Surface);
      }
    }
  }
  if (after.Sdl != nullptr && !after.Minimized && place && !managerPlaces) Window_AskPlacement(window, after);

  if (moved) {
    SendMessageW(window, WM_MOVE, 0, MAKELPARAM(after.Client.left, after.Client.top));
  }
  if (sized || forceSize) {
    WPARAM kind = after.Minimized ? SIZE_MINIMIZED : after.Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessageW(window, WM_SIZE, kind,
                 MAKELPARAM(after.Client.right - after.Client.left, after.Client.bottom - after.Client.top));
  }
  if (sized && !after.Minimized) User32_Invalidate(window);
}

ClientState Window_Snapshot(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  return w == nullptr ? ClientState{} : Window_ClientStateLocked(w);
}

// The window to activate when `leaving` stops being active: the most recent
// other activatable top-level window, or none.
HWND Window_NextActiveLocked(HWND leaving) {
  User32State& s = User32_State();
  Window* best = nullptr;
  for (auto& entry : s.Windows) {
    Window* w = entry.second;
    if (w->Handle == leaving || !Window_CanActivate(w) || w->Minimized) continue;
    if (best == nullptr || w->Order > best->Order) best = w;
  }
  return best == nullptr ? nullptr : best->Handle;
}

// The work area of the display that holds the middle of `rect` (else the
// first display's); the desktop's size at (0, 0) when no display is known.
RECT Window_WorkAreaAt(const RECT& rect) {
  const LONG x = rect.left + (rect.right - rect.left) / 2, y = rect.top + (rect.bottom - rect.top) / 2;
  RECT bounds{}, work{}, first{};
  bool haveFirst = false;
  const int count = User32_DisplayCount();
  for (int i = 0; i < count; ++i) {
    if (!User32_DisplayInfo(i, &bounds, &work, nullptr)) continue;
    if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom) return work;
    if (!haveFirst) first = work;
    haveFirst = true;
  }
  if (haveFirst) return first;
  int width = 0, height = 0, refresh = 0;
  User32_ScreenSize(&width, &height, &refresh);
  return RECT{0, 0, width, height};
}

bool Window_SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool Window_SameSize(const RECT& a, const RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// The WMSZ_ edge of a resize from `before` to `after` (client rectangles):
// the sides that moved; the right and the bottom side when it cannot be told.
WPARAM Window_SizingEdge(const RECT& before, const RECT& after) {
  const bool widthChanged = after.right - after.left != before.right - before.left;
  const bool heightChanged = after.bottom - after.top != before.bottom - before.top;
  const bool left = widthChanged && after.left != before.left && after.right == before.right;
  const bool top = heightChanged && after.top != before.top && after.bottom == before.bottom;
  if (widthChanged && heightChanged) {
    return left ? (top ? WMSZ_TOPLEFT : WMSZ_BOTTOMLEFT) : (top ? WMSZ_TOPRIGHT : WMSZ_BOTTOMRIGHT);
  }
  if (widthChanged) return left ? WMSZ_LEFT : WMSZ_RIGHT;
  if (heightChanged) return top ? WMSZ_TOP : WMSZ_BOTTOM;
  return WMSZ_BOTTOMRIGHT;
}

// Whether the window manager maximises the window: one without a sizing
// border has a fixed size to it (SDL's size hints), so it refuses, and the
// window is maximised by placing it over the work area instead.
bool Window_ManagerMaximizes(const Window* w) { return (w->Style & WS_THICKFRAME) != 0; }

// How long a placement or a state asked of the X server may take before
// what X reports is taken as its answer.
constexpr uint64_t kAnswerMs = 1000;
// How many times full screen is asked of a window manager that shows no
// answer, a placement's wait apart, before what X shows is taken as its
// answer: mutter under load may take longer than one wait, or let the
// request go.
constexpr int kFullScreenAsks = 8;
// How long a new size must stand before it is taken as a resize from outside.
constexpr uint64_t kSizingMs = 150;
// How soon a window X shows on its way is looked at again.
constexpr uint64_t kMovingRetryMs = 50;
// How long after a window manager's answer of another size X must still
// show another size for the request to count as refused.
constexpr uint64_t kRefusalMs = 100;

// Gives a shown top-level window of the SDL thread its SDL window.
void Window_RealizeSdl(HWND window) {
  User32State& s = User32_State();
  std::u16string title;
  RECT client{};
  DWORD style = 0;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Sdl != nullptr || !Window_IsTopLevel(w) || w->Thread != User32_ThreadId()) return;
    title = w->Title;
    client = User32_SurfaceRectLocked(w);
    style = w->Style;
  }
  if (!Sdl_OnSdlThread() || !Sdl_EnsureVideo()) return;
  void* sdl = Sdl_CreateWindow(window, title, client, style);
  if (sdl == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) {
      Sdl_DestroyWindow(sdl);
      return;
    }
    w->Sdl = sdl;
    // Made with the frame of the style it had then.
    w->Decorated = Window_Framed(style);
    w->DecorationDue = Window_Framed(w->Style) != w->Decorated;
  }
  User32_OnSdlWindowRealized(window, sdl);
  MenuBar_Draw(window);
  Controls_Present(window);
}

void Window_DestroyTree(HWND window, std::vector<HWND>* order) {
  order->push_back(window);
  std::vector<HWND> children;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    for (auto& entry : s.Windows) {
      if (entry.second->Parent == window && !entry.second->Destroying) {
        entry.second->Destroying = true;
        children.push_back(entry.second->Handle);
      }
    }
  }
  for (HWND child : children) {
    SendMessageW(child, WM_DESTROY, 0, 0);
    Window_DestroyTree(child, order);
  }
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

Window* User32_WindowLocked(HWND window) {
  User32State& s = User32_State();
  auto it = s.Windows.find(reinterpret_cast<uint64_t>(window));
  if (it == s.Windows.end()) {
    User32_SetError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second;
}

RECT User32_FrameOf(DWORD style, DWORD exStyle, bool menu) {
  int border = 0;
  if (style & WS_THICKFRAME) {
    border = kSizingFrame;
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    border = kFixedFrame;
  } else if (style & WS_BORDER) {
    border = 1;
  }
  if (exStyle & WS_EX_CLIENTEDGE) border += 2;
  if (exStyle & WS_EX_STATICEDGE) border += 1;
  int top = border;
  if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
  if (menu) top += kMenuBar;
  return RECT{border, top, border, border};
}

int User32_BarHeightLocked(const Window* w) {
  return Window_IsTopLevel(w) && Window_HasMenu(w) && !(w->Minimized) ? kMenuBar : 0;
}

RECT User32_SurfaceRectLocked(const Window* w) {
  RECT client = User32_ClientRectLocked(w);
  client.top -= User32_BarHeightLocked(w);
  return client;
}

uint64_t User32_NewHandleLocked() { return reinterpret_cast<uint64_t>(Window_NewHandleLocked()); }

RECT User32_ClientRectLocked(const Window* w) {
  RECT placed = Window_PlacedRect(w);
  if (w->Minimized && w->Parent == nullptr) return RECT{placed.left, placed.top, placed.left, placed.top};
  RECT frame = User32_FrameOf(w->Style, w->ExStyle, Window_HasMenu(w));
  RECT client{placed.left + frame.left, placed.top + frame.top, placed.right - frame.right, placed.bottom - frame.bottom};
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  return client;
}

HWND User32_MainWindowLocked() {
  User32State& s = User32_State();
  Window* best = nullptr;
  for (auto& entry : s.Windows) {
    Window* w = entry.second;
    if (!Window_IsTopLevel(w) || w->Destroying) continue;
    bool visible = (w->Style & WS_VISIBLE) != 0;
    bool bestVisible = best != nullptr && (best->Style & WS_VISIBLE) != 0;
    if (best == nullptr || (visible && !bestVisible) || (visible == bestVisible && w->Order < best->Order)) best = w;
  }
  return best == nullptr ? nullptr : best->Handle;
}

void User32_Invalidate(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || w->MessageOnly || w->Class == nullptr) return;
  if (!w->UpdateQueued) {
    w->UpdateQueued = true;
    w->Erase = true;
    ThreadQueue* q = User32_QueueLocked(w->Thread);
    q->Wake.notify_all();
  }
}

void User32_Activate(HWND window, bool minimized) {
  User32State& s = User32_State();
  HWND previous;
  bool appWasActive;
  std::vector<HWND> appWindows;
  void* sdl = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (window != nullptr) {
      Window* w = User32_WindowLocked(window);
      if (w == nullptr || !Window_CanActivate(w)) return;
      sdl = w->Sdl;
    }
    previous = s.Active;
    appWasActive = s.AppActive;
    if (previous == window && appWasActive == (window != nullptr)) return;
    s.Active = window;
    s.Focus = window;
    s.AppActive = window != nullptr;
    if (appWasActive != s.AppActive) {
      for (auto& entry : s.Windows) {
        if (Window_IsTopLevel(entry.second) && !entry.second->Destroying) appWindows.push_back(entry.second->Handle);
      }
    }
  }
  if (previous != nullptr && previous != window && IsWindow(previous)) {
    Window_Notify(previous, WM_NCACTIVATE, FALSE, 0);
    Window_Notify(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
  }
  if (!appWasActive && window != nullptr) {
    for (HWND w : appWindows) Window_Notify(w, WM_ACTIVATEAPP, TRUE, 0);
  }
  if (appWasActive && window == nullptr) {
    for (HWND w : appWindows) Window_Notify(w, WM_ACTIVATEAPP, FALSE, 0);
  }
  if (window != nullptr) {
    Window_Notify(window, WM_NCACTIVATE, TRUE, 0);
    Window_Notify(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized ? 1 : 0), reinterpret_cast<LPARAM>(previous));
    if (sdl != nullptr && Sdl_OnSdlThread()) Sdl_Raise(sdl);
  }
}

// ---------------------------------------------------------------- creation and destruction

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  User32State& s = User32_State();
  bool messageOnly = parent == HWND_MESSAGE;
  if (messageOnly) parent = nullptr;
  if ((style & WS_CHILD) && parent == nullptr && !messageOnly) {
    User32_SetError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  // A top-level window needs a display: without one (no X server, or one
  // that went away) there is no desktop to put it on.
  if (!messageOnly && parent == nullptr && Sdl_OnSdlThread() && !Sdl_TopLevelWindowsAllowed()) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int screenWidth = 0, screenHeight = 0, refresh = 0;
  if (!messageOnly && (width == CW_USEDEFAULT || x == CW_USEDEFAULT)) User32_ScreenSize(&screenWidth, &screenHeight, &refresh);

  HWND handle;
  CREATESTRUCTW create{};
  std::u16string title = User32_Copy(windowName);
  int surfaceWidth = 0, surfaceHeight = 0;  // of a top-level window too large to show
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    WindowClass* c = User32_FindClassLocked(className);
    if (c == nullptr) {
      User32_SetError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent != nullptr && User32_WindowLocked(parent) == nullptr) return nullptr;
    auto* w = new Window();
    w->Handle = Window_NewHandleLocked();
    w->Class = c;
    w->Proc = c->Proc;
    // Top-level windows that are neither pop-ups nor children always have a caption.
    if ((style & (WS_POPUP | WS_CHILD)) == 0) style |= WS_CAPTION | WS_CLIPSIBLINGS;
    w->Style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->ExStyle = exStyle;
    w->Parent = parent;
    w->MessageOnly = messageOnly;
    w->Instance = instance;
    w->Id = reinterpret_cast<LONG_PTR>(menu);
    w->Extra.assign(static_cast<size_t>(c->WindowExtra), 0);
    w->Title = title;
    w->Thread = User32_ThreadId();
    w->Order = s.NextOrder++;
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = screenWidth * 3 / 4;
      height = screenHeight * 3 / 4;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    w->Rect = RECT{x, y, x + width, y + height};
    w->RestoreRect = w->Rect;
    // A top-level window that no display could show is not made: a window
    // nobody sees is no window (said below, outside the lock).
    if (!messageOnly && parent == nullptr && Sdl_OnSdlThread()) {
      const RECT surface = User32_SurfaceRectLocked(w);
      if (!Sdl_WindowSizeAllowed(surface.right - surface.left, surface.bottom - surface.top)) {
        surfaceWidth = surface.right - surface.left;
        surfaceHeight = surface.bottom - surface.top;
        delete w;
        w = nullptr;
      }
    }
    handle = w != nullptr ? w->Handle : nullptr;
    if (w != nullptr) {
      c->Windows++;
      s.Windows[reinterpret_cast<uint64_t>(w->Handle)] = w;
      User32_QueueLocked(w->Thread);
      create = CREATESTRUCTW{parameter, instance, menu, parent, height, width, y, x, static_cast<LONG>(w->Style),
                             windowName, className, exStyle};
      if (!messageOnly && parent == nullptr) Find_Publish(w);
    }
  }
  if (handle == nullptr) {
    Sdl_SayWindowTooLarge(surfaceWidth, surfaceHeight);
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0 ||
      SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ClientState state;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(handle);
    if (w == nullptr) return nullptr;  // destroyed from inside WM_CREATE
    w->Created = true;
    state = Window_ClientStateLocked(w);
  }
  SendMessageW(handle, WM_SIZE, SIZE_RESTORED,
               MAKELPARAM(state.Client.right - state.Client.left, state.Client.bottom - state.Client.top));
  SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(state.Client.left, state.Client.top));
  if (style & WS_VISIBLE) {
    ShowWindow(handle, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
  }
  if (!messageOnly && parent == nullptr) User32_InstallSignalHandlers();
  return IsWindow(handle) ? handle : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window) {
  User32State& s = User32_State();
  bool wasActive;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    if (w->Class == nullptr) {  // the desktop
      User32_SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->Thread != User32_ThreadId()) {
      User32_SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->Destroying) return TRUE;
    w->Destroying = true;
    wasActive = s.Active == window;
  }
  MenuBar_Close(window);
  if (wasActive) {
    HWND next;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      next = Window_NextActiveLocked(window);
    }
    // Deactivation reaches the window being destroyed before WM_DESTROY.
    User32_Activate(next, false);
  }
  SendMessageW(window, WM_DESTROY, 0, 0);
  std::vector<HWND> order;
  std::vector<HMENU> menus;
  Window_DestroyTree(window, &order);
  for (auto it = order.rbegin(); it != order.rend(); ++it) SendMessageW(*it, WM_NCDESTROY, 0, 0);
  for (HWND handle : order) {
    Window* w;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      auto found = s.Windows.find(reinterpret_cast<uint64_t>(handle));
      if (found == s.Windows.end()) continue;
      w = found->second;
      s.Windows.erase(found);
      // A top-level window's menu goes with it.
      if (Window_IsTopLevel(w) && w->Id != 0) menus.push_back(reinterpret_cast<HMENU>(w->Id));
      User32_KillWindowTimersLocked(handle);
      User32_PurgeWindowMessagesLocked(handle);
      if (w->Class != nullptr) w->Class->Windows--;
      if (s.Active == handle) s.Active = nullptr;
      if (s.Focus == handle) s.Focus = nullptr;
    }
    Find_Withdraw(w);
    if (w->Sdl != nullptr) Sdl_DestroyWindow(w->Sdl);
    delete w;
  }
  for (HMENU menu : menus) DestroyMenu(menu);
  return TRUE;
}

BOOL WINAPI SetMenu(HWND window, HMENU menu) {
  User32State& s = User32_State();
  ClientState before;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    if (!Window_IsTopLevel(w) || (w->Style & WS_CHILD) != 0) {
      User32_SetError(ERROR_CHILD_WINDOW_MENU);
      return FALSE;
    }
    if (menu != nullptr && User32_MenuLocked(menu) == nullptr) return FALSE;
  }
  MenuBar_Close(window);
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    before = Window_ClientStateLocked(w);
    w->Id = reinterpret_cast<LONG_PTR>(menu);
  }
  Window_Commit(window, before, false);
  MenuBar_Draw(window);
  Controls_Present(window);
  return TRUE;
}

int User32_BarHeight(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  return w == nullptr ? 0 : User32_BarHeightLocked(w);
}

BOOL WINAPI IsWindow(HWND window) {
  User32State& s = User32_State();
  std::unique_lock<std::mutex> hold(s.Lock);
  auto it = s.Windows.find(reinterpret_cast<uint64_t>(window));
  if (it != s.Windows.end()) return TRUE;
  auto foreign = s.Foreign.find(reinterpret_cast<uint64_t>(window));
  if (foreign == s.Foreign.end()) return FALSE;
  // A window of another process lives while its process does.
  return kill(foreign->second.Pid, 0) == 0 && access(foreign->second.Path.c_str(), F_OK) == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- showing and activation

namespace {

// ShowWindow's work. `shownByX`: the X server shows the state already (its
// window manager or another client changed it, and the window takes it):
// nothing is asked of X, since a report that came late would then be
// answered by a request against the state asked meanwhile.
BOOL Window_Show(HWND window, int command, bool shownByX) {
  User32State& s = User32_State();
  bool wasVisible, activatable, wasMinimized;
  void* sdl;
  ClientState before;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Class == nullptr) return FALSE;
    wasVisible = (w->Style & WS_VISIBLE) != 0;
    wasMinimized = w->Minimized;
    activatable = Window_IsTopLevel(w) && (w->ExStyle & WS_EX_NOACTIVATE) == 0;
    sdl = w->Sdl;
    before = Window_ClientStateLocked(w);
  }
  if (command == SW_HIDE) {
    if (!wasVisible) return FALSE;
    SendMessageW(window, WM_SHOWWINDOW, FALSE, 0);
    HWND next = nullptr;
    bool wasActive;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w == nullptr) return TRUE;
      w->Style &= ~WS_VISIBLE;
      sdl = w->Sdl;
      wasActive = s.Active == window;
      if (wasActive) next = Window_NextActiveLocked(window);
    }
    if (sdl != nullptr) Sdl_ShowWindow(sdl, false);
    if (wasActive) User32_Activate(next, false);
    return TRUE;
  }

  bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE ||
                  command == SW_FORCEMINIMIZE;
  bool maximize = command == SW_SHOWMAXIMIZED;
  bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT ||
                 command == SW_SHOWNOACTIVATE;
  bool activate = activatable && (command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT ||
                                  command == SW_RESTORE || command == SW_SHOWMAXIMIZED || command == SW_SHOWMINIMIZED);
  if (!wasVisible) SendMessageW(window, WM_SHOWWINDOW, TRUE, 0);
  // Under a window manager maximising and restoring are asked of it, as its
  // own buttons do; it places the window, and the window follows (a
  // maximised client is the work area less the frame it puts around it).
  const bool managed = (maximize || restore) && sdl != nullptr && !wasMinimized && Sdl_WindowManaged(sdl);
  RECT extents{};
  if (managed && !Sdl_FrameExtents(sdl, &extents)) extents = RECT{};
  RECT work{};
  if (maximize) work = Window_WorkAreaAt(before.Client);
  bool stateChanged = false, askManager = false;
  RECT iconicSurface{}, surface{};
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return wasVisible;
    w->Style |= WS_VISIBLE;
    if (minimize && !w->Minimized) {
      // SDL takes a minimised window's full screen back from the window
      // manager: it is asked again when the window is restored.
      w->FullScreen = false;
      if (!w->Maximized) w->RestoreRect = w->Rect;
      w->IconicSurface = User32_SurfaceRectLocked(w);
      w->IconRect = RECT{kMinimizedX, kMinimizedY, kMinimizedX + 160, kMinimizedY + 28};
      w->Minimized = true;
      w->Style |= WS_MINIMIZE;
      stateChanged = true;
    } else if (maximize && (!w->Maximized || w->Minimized)) {
      if (!w->Maximized && !w->Minimized) w->RestoreRect = w->Rect;
      RECT frame = User32_FrameOf(w->Style, w->ExStyle, Window_HasMenu(w));
      if (w->Parent == nullptr) {
        // The frame of the style lies outside the work area, as on Windows;
        // the window manager's frame inside it.
        const RECT area{work.left + extents.left, work.top + extents.top, work.right - extents.right,
                        work.bottom - extents.bottom};
        w->Rect = RECT{area.left - frame.left, area.top - frame.top, area.right + frame.right, area.bottom + frame.bottom};
      }
      w->Minimized = false;
      w->Maximized = true;
      w->Style = (w->Style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      stateChanged = true;
      askManager = managed && Window_ManagerMaximizes(w);
    } else if (restore && (w->Minimized || w->Maximized)) {
      askManager = managed && w->Maximized && !w->Minimized && Window_ManagerMaximizes(w);
      if (w->Maximized && !w->Minimized) w->Rect = w->RestoreRect;
      if (w->Minimized && !w->Maximized) w->Rect = w->RestoreRect;
      w->Minimized = false;
      if (!(w->Maximized && wasMinimized)) w->Maximized = false;
      w->Style &= ~(WS_MINIMIZE | (w->Maximized ? 0u : WS_MAXIMIZE));
      stateChanged = true;
    }
    if (askManager && !shownByX) {
      w->StatePending = true;
      w->StateSince = User32_NowMs();
    }
    iconicSurface = w->IconicSurface;
    surface = User32_SurfaceRectLocked(w);
    sdl = w->Sdl;
  }
  if (sdl == nullptr) {
    Window_RealizeSdl(window);
    sdl = User32_SdlWindowOf(window);
  } else if (!wasVisible) {
    Sdl_ShowWindow(sdl, true);
  }
  if (sdl != nullptr && stateChanged && !shownByX) {
    if (minimize) {
      Sdl_Minimize(sdl);
    } else if (wasMinimized) {
      Sdl_Restore(sdl);
    } else if (askManager) {
      maximize ? Sdl_Maximize(sdl) : Sdl_Restore(sdl);
    }
  }
  // Coming back from minimised, the SDL window is placed only when the
  // window is to show elsewhere than it did: a window manager that restores
  // it puts it back where it was by itself (and a request to place a window
  // it is mapping again may send it elsewhere). A window manager asked to
  // maximise or restore places it itself.
  bool unminimized = stateChanged && wasMinimized && !minimize;
  Window_Commit(window, before, stateChanged, unminimized ? &iconicSurface : askManager ? &surface : nullptr);
  if (!wasVisible || (wasMinimized && !minimize)) User32_Invalidate(window);
  if (minimize) {
    bool isActive;
    HWND next = nullptr;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      isActive = s.Active == window;
      if (command != SW_SHOWMINIMIZED) next = Window_NextActiveLocked(window);
    }
    if (command == SW_SHOWMINIMIZED) {
      if (activatable) User32_Activate(window, true);
    } else if (isActive) {
      User32_Activate(next, false);
    }
  } else if (activate) {
    User32_Activate(window, false);
  }
  return wasVisible ? TRUE : FALSE;
}

}  // namespace

BOOL WINAPI ShowWindow(HWND window, int command) { return Window_Show(window, command, false); }

BOOL WINAPI UpdateWindow(HWND window) {
  User32State& s = User32_State();
  bool pending;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    pending = w->UpdateQueued && (w->Style & WS_VISIBLE) != 0;
  }
  if (pending) SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  User32_Activate(window, false);
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  return s.Active == window ? TRUE : FALSE;
}

BOOL WINAPI BringWindowToTop(HWND window) {
  User32State& s = User32_State();
  void* sdl;
  bool top;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    sdl = w->Sdl;
    top = Window_CanActivate(w);
  }
  if (top) User32_Activate(window, false);
  if (sdl != nullptr && Sdl_OnSdlThread()) Sdl_Raise(sdl);
  return TRUE;
}

HWND WINAPI SetActiveWindow(HWND window) {
  User32State& s = User32_State();
  HWND previous;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return nullptr;
    if (w->Thread != User32_ThreadId()) {
      User32_SetError(ERROR_WINDOW_OF_OTHER_THREAD);
      return nullptr;
    }
    previous = s.Active;
  }
  User32_Activate(window, false);
  return previous;
}

HWND WINAPI GetForegroundWindow() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  return s.Active;
}

HWND WINAPI GetDesktopWindow() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window_EnsureDesktopLocked();
  return s.Desktop;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto foreign = s.Foreign.find(reinterpret_cast<uint64_t>(window));
  if (foreign != s.Foreign.end()) {
    if (processId != nullptr) *processId = static_cast<DWORD>(foreign->second.Pid);
    return static_cast<DWORD>(foreign->second.Pid);  // its main thread: on Linux the process id
  }
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return 0;
  if (processId != nullptr) *processId = static_cast<DWORD>(getpid());
  return w->Thread;
}

// ---------------------------------------------------------------- geometry

BOOL WINAPI AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (rect == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT frame = User32_FrameOf(style, exStyle, menu != FALSE);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  User32State& s = User32_State();
  ClientState before;
  bool activate;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return FALSE;
    if (w->Class == nullptr) {
      User32_SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    before = Window_ClientStateLocked(w);
    RECT& target = Window_PlacementTargetLocked(w);
    if (!(flags & SWP_NOMOVE)) {
      LONG width = target.right - target.left, height = target.bottom - target.top;
      target = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
      target.right = target.left + (cx < 0 ? 0 : cx);
      target.bottom = target.top + (cy < 0 ? 0 : cy);
      // The size the window manager refused, while it keeps its own: the
      // window keeps that one (see Window_FollowX).
      if (w->SizeKept && !w->Minimized && !w->Maximized) {
        const RECT surface = User32_SurfaceRectLocked(w);
        if (surface.right - surface.left == w->RefusedWidth && surface.bottom - surface.top == w->RefusedHeight) {
          target.right += w->KeptWidth - w->RefusedWidth;
          target.bottom += w->KeptHeight - w->RefusedHeight;
        }
      }
    }
    if (!(flags & SWP_NOZORDER)) {
      if (insertAfter == HWND_TOPMOST) w->ExStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->ExStyle &= ~WS_EX_TOPMOST;
    }
    activate = !(flags & SWP_NOACTIVATE) && Window_IsTopLevel(w);
  }
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  Window_Commit(window, before, false);
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, activate ? SW_SHOW : SW_SHOWNA);
  if (activate) {
    bool can;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      can = w != nullptr && Window_CanActivate(w);
    }
    if (can) User32_Activate(window, false);
  }
  if (!(flags & SWP_NOREDRAW) && (flags & SWP_FRAMECHANGED)) User32_Invalidate(window);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  if (!SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
  if (repaint) User32_Invalidate(window);
  return TRUE;
}

namespace {

// GetClientRect and GetWindowRect: the desktop window covers the screen.
BOOL Window_QueryRect(HWND window, RECT* rect, bool client) {
  if (rect == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int width = 0, height = 0, refresh = 0;
  if (window == GetDesktopWindow()) User32_ScreenSize(&width, &height, &refresh);
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return FALSE;
  if (w->Class == nullptr) {
    *rect = RECT{0, 0, width, height};
    return TRUE;
  }
  if (client) {
    RECT area = User32_ClientRectLocked(w);
    *rect = RECT{0, 0, area.right - area.left, area.bottom - area.top};
    return TRUE;
  }
  RECT placed = Window_PlacedRect(w);
  Window* parent = w->Parent != nullptr ? User32_WindowLocked(w->Parent) : nullptr;
  if (parent != nullptr) {
    POINT origin = Window_ClientOriginOnScreenLocked(parent);
    placed = RECT{placed.left + origin.x, placed.top + origin.y, placed.right + origin.x, placed.bottom + origin.y};
  }
  *rect = placed;
  return TRUE;
}

}  // namespace

BOOL WINAPI GetClientRect(HWND window, RECT* rect) { return Window_QueryRect(window, rect, true); }
BOOL WINAPI GetWindowRect(HWND window, RECT* rect) { return Window_QueryRect(window, rect, false); }

BOOL WINAPI ClientToScreen(HWND window, POINT* point) {
  if (point == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return FALSE;
  if (w->Class == nullptr) return TRUE;
  POINT origin = Window_ClientOriginOnScreenLocked(w);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL User32_ClientRectOnScreen(HWND window, RECT* rect) {
  RECT client{};
  if (!GetClientRect(window, &client)) return FALSE;
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  *rect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  return TRUE;
}

// ---------------------------------------------------------------- window longs

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return 0;
  if (index >= 0) {
    LONG_PTR value = 0;
    User32_ExtraValue(w->Extra, index, &value, static_cast<const LONG_PTR*>(nullptr));
    return value;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->Proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->Instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->Parent);
    case GWLP_ID: return w->Id;
    case GWL_STYLE: return static_cast<LONG>(w->Style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ExStyle);
    case GWLP_USERDATA: return w->UserData;
    default:
      User32_SetError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  User32State& s = User32_State();
  ClientState before;
  LONG_PTR old = 0;
  bool geometry = false, sizingChanged = false;
  void* sdl = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return 0;
    if (w->Class == nullptr || w->Thread != User32_ThreadId()) {  // the desktop, or another thread's window
      User32_SetError(ERROR_ACCESS_DENIED);
      return 0;
    }
    before = Window_ClientStateLocked(w);
    if (index >= 0) {
      User32_ExtraValue(w->Extra, index, &old, &value);
      return old;
    }
    switch (index) {
      case GWLP_WNDPROC:
        if (value == 0) {
          User32_SetError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->Proc);
        w->Proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_HINSTANCE: old = reinterpret_cast<LONG_PTR>(w->Instance); w->Instance = reinterpret_cast<HINSTANCE>(value); break;
      case GWLP_ID: old = w->Id; w->Id = value; break;
      case GWLP_USERDATA: old = w->UserData; w->UserData = value; break;
      case GWL_STYLE: {
        old = static_cast<LONG>(w->Style);
        // Visibility and the minimised/maximised state change only through ShowWindow.
        DWORD keep = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
        w->Style = (static_cast<DWORD>(value) & ~keep) | (w->Style & keep);
        geometry = true;
        // The window manager offers resizing as the sizing border does, and
        // draws its frame as the caption or the sizing border asks.
        sizingChanged = ((w->Style ^ static_cast<DWORD>(old)) & WS_THICKFRAME) != 0;
        // The frame is asked of the window manager on the next pump, once
        // the window is placed as the style goes on to place it (not at all
        // when that is full screen).
        if (Window_Framed(w->Style) != Window_Framed(static_cast<DWORD>(old))) w->DecorationDue = true;
        sdl = w->Sdl;
        break;
      }
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->ExStyle);
        w->ExStyle = static_cast<DWORD>(value);
        geometry = true;
        break;
      default:
        User32_SetError(ERROR_INVALID_INDEX);
        return 0;
    }
    // A style change keeps the window rectangle; the client area follows the new frame.
  }
  if (geometry) Window_Commit(window, before, false);
  // After the commit, which takes a full screen back: SDL leaves the size
  // hints of a full-screen window alone.
  if (sizingChanged && sdl != nullptr) Sdl_SetResizable(sdl, (static_cast<DWORD>(value) & WS_THICKFRAME) != 0);
  User32_SetError(ERROR_SUCCESS);
  return old;
}

namespace {
// The 32-bit forms on the extra bytes: reads, and with `value` writes.
LONG Window_ExtraLong(HWND window, int index, const LONG* value) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  LONG old = 0;
  if (w != nullptr) User32_ExtraValue(w->Extra, index, &old, value);
  return old;
}
}  // namespace

LONG WINAPI GetWindowLongW(HWND window, int index) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    User32_SetError(ERROR_INVALID_INDEX);  // pointers: only through the Ptr form on 64-bit Windows
    return 0;
  }
  if (index >= 0) return Window_ExtraLong(window, index, nullptr);
  return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG WINAPI SetWindowLongW(HWND window, int index, LONG value) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    User32_SetError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (index >= 0) return Window_ExtraLong(window, index, &value);
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- SDL events

void User32_OnFocus(HWND window, bool gained) {
  User32State& s = User32_State();
  if (gained) User32_CatchUpButtons(window);
  bool isActive;
  void* minimizedSdl = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w != nullptr && gained && w->Minimized) minimizedSdl = w->Sdl;
  }
  // A window minimised here that gets the focus back has been restored by
  // the window manager (activated from a task list), whether or not SDL
  // heard of its minimise and restore: it follows X.
  if (minimizedSdl != nullptr) {
    RECT shown{};
    if (Sdl_XGeometry(minimizedSdl, &shown) != XPlacement::kHidden) User32_OnRestored(window);
  }
  void* heldSdl = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    isActive = s.Active == window;
    Window* w = User32_WindowLocked(window);
    if (w != nullptr && gained) w->FocusLossHeld = false;
    if (w != nullptr && !gained && isActive && w->FocusHoldUntil != 0) heldSdl = w->Sdl;
  }
  // Lost while the window manager frames the window anew for the window's
  // own request: it gives the focus back when it maps it again. Held unless
  // X already tells that the player went to another window; followed on X
  // from then on (User32_FollowOverdue).
  if (heldSdl != nullptr && Sdl_XFocus(heldSdl) != XFocus::kElsewhere) {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w != nullptr && w->Sdl == heldSdl && s.Active == window) {
      w->FocusLossHeld = true;
      w->FocusLostAt = User32_NowMs();
      w->FocusLookAt = w->FocusLostAt + kFocusLookMs;
      return;
    }
  }
  if (gained && !isActive) User32_Activate(window, false);
  if (!gained && isActive) User32_Activate(nullptr, false);
}

void User32_OnMinimized(HWND window) {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Minimized) return;
  }
  Window_Show(window, SW_MINIMIZE, true);
}

void User32_OnMaximized(HWND window) {
  User32State& s = User32_State();
  bool wasMinimized;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Maximized) return;
    wasMinimized = w->Minimized;
  }
  Window_Show(window, SW_SHOWMAXIMIZED, true);
  if (!wasMinimized) User32_OnPlaced(window);  // the window manager may have placed it already
}

void User32_OnRestored(HWND window) {
  User32State& s = User32_State();
  bool activate, wasMinimized;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || (!w->Minimized && !w->Maximized)) return;
    activate = s.Active == nullptr;  // with no other window active, the restored one takes over
    wasMinimized = w->Minimized;
  }
  Window_Show(window, activate ? SW_RESTORE : SW_SHOWNOACTIVATE, true);
  if (!wasMinimized) User32_OnPlaced(window);
}

namespace {

// The window follows what X shows of it: the state the window manager gives
// it (when `takeState`), then its place and size.
void Window_FollowX(HWND window, bool takeState) {
  User32State& s = User32_State();
  void* sdl;
  bool managed = false;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Minimized || w->Parent != nullptr || w->Sdl == nullptr) return;
    sdl = w->Sdl;
    managed = w->Maximized && Window_ManagerMaximizes(w);
  }
  RECT shown{};
  const XPlacement placement = Sdl_XGeometry(sdl, &shown);
  const uint64_t now = User32_NowMs();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Sdl != sdl) return;
    if (placement != XPlacement::kMoving) {
      w->MovingDue = w->MovingSeen = false;
      // Not shown (a minimise under way shows itself as such): nothing to
      // follow until it shows again.
      if (placement != XPlacement::kSettled) return;
    } else {
      if (!w->MovingSeen || !Window_SameRect(w->MovingSurface, shown)) {
        w->MovingSince = now;
        w->MovingSurface = shown;
        w->MovingSeen = true;
      }
      if (now - w->MovingSince < kAnswerMs) {
        w->MovingDue = true;
        w->MovingAt = now + kMovingRetryMs;
        return;
      }
      // It stands so: taken as it is, and at once on the next look while
      // it stays so (a size then waits only for its own moment).
      w->MovingDue = false;
    }
  }
  const bool maximizedNow = Sdl_MaximizedNow(sdl);
  // A maximised window the window manager no longer shows maximised was
  // restored by it; one maximised without a window manager stays so.
  if (managed) managed = !maximizedNow && Sdl_WindowManaged(sdl);
  enum class Step { kNone, kMaximize, kRestore } step = Step::kNone;
  ClientState before;
  RECT proposed{};
  WPARAM edge = 0;
  bool askFullScreen = false;
  RECT fullScreenBounds{};
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Minimized || w->Sdl != sdl) return;
    if (w->StatePending) {
      if (maximizedNow == w->Maximized || now - w->StateSince >= kAnswerMs) {
        w->StatePending = false;
      } else {
        return;  // the window manager has not done it yet: X tells the state before
      }
    }
    // Full screen asked, its wait out, and X not at the place asked.
    if (w->PlacementPending && w->FullScreen && w->PendingSerial == 0 && !Window_SameRect(shown, w->PendingSurface) &&
        now - w->PlacementSince >= kAnswerMs && w->FullScreenAsks < kFullScreenAsks) {
      askFullScreen = true;
      fullScreenBounds = w->FullScreenBounds;
    }
  }
  // Where the window manager shows no answer at all (no full-screen state),
  // full screen is asked again, for a while, rather than taking the place
  // from before for the answer; one it shows full screen elsewhere answered.
  if (askFullScreen && !Sdl_FullScreenNow(sdl)) {
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w == nullptr || w->Sdl != sdl || !w->PlacementPending) return;
      ++w->FullScreenAsks;
      w->PlacementSince = now;
    }
    Sdl_SetFullScreen(sdl, true, fullScreenBounds);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Minimized || w->Sdl != sdl) return;
    // The size asked, when X answered it with another one.
    bool refused = false;
    RECT asked{};
    if (w->PlacementPending) {
      if (Window_SameRect(shown, w->PendingSurface) || now - w->PlacementSince >= kAnswerMs ||
          (w->RefusalDue && now >= w->RefusalAt && !Window_SameSize(shown, w->PendingSurface))) {
        w->PlacementPending = false;
        w->RefusalDue = false;
        asked = w->PendingSurface;
        // Refused only when the window manager did answer (a window manager
        // held up has not, and may still do it).
        refused = !Window_SameSize(shown, asked) && w->PendingSerial != 0 &&
                  static_cast<long>(w->ConfiguredSerial - w->PendingSerial) >= 0;
      } else {
        return;  // a place from before the one asked
      }
    }
    // The window manager changed the size it kept: asked sizes are asked again.
    if (w->SizeKept && (shown.right - shown.left != w->KeptWidth || shown.bottom - shown.top != w->KeptHeight)) {
      w->SizeKept = false;
    }
    if (takeState && maximizedNow && !w->Maximized) {
      step = Step::kMaximize;
      w->SizingDue = false;
    } else if (takeState && managed) {
      step = Step::kRestore;
      w->SizingDue = false;
    } else {
      before = Window_ClientStateLocked(w);
      if (Window_SameRect(before.Surface, shown)) {
        w->SizingDue = false;
        return;
      }
      RECT client = shown;
      client.top += User32_BarHeightLocked(w);  // the SDL window holds the menu bar above the client area
      if (client.bottom < client.top) client.bottom = client.top;
      const RECT frame = User32_FrameOf(w->Style, w->ExStyle, Window_HasMenu(w));
      proposed = RECT{client.left - frame.left, client.top - frame.top, client.right + frame.right,
                      client.bottom + frame.bottom};
      const bool sized = client.right - client.left != before.Client.right - before.Client.left ||
                         client.bottom - client.top != before.Client.bottom - before.Client.top;
      if (refused && !w->Maximized && Window_SameSize(before.Surface, asked)) {
        // The window manager keeps another size than the one asked (a tiling
        // one, a snap to half the screen; ICCCM lets it refuse): that size
        // is the window's. Asked for again, the refused size gets this one
        // without a word to X, until X shows another size.
        w->SizingDue = false;
        w->Rect = proposed;
        w->SizeKept = true;
        w->KeptWidth = shown.right - shown.left;
        w->KeptHeight = shown.bottom - shown.top;
        w->RefusedWidth = asked.right - asked.left;
        w->RefusedHeight = asked.bottom - asked.top;
      } else if (sized && !w->Maximized && (w->Style & WS_THICKFRAME) != 0) {
        // A window with a sizing border resized from outside goes through
        // the size loop's WM_SIZING, which may change the rectangle.
        if (!w->SizingDue) {
          w->SizingDue = true;
          w->SizingAt = now + kSizingMs;
        }
        if (now < w->SizingAt) return;  // taken when it still stands (User32_FollowOverdue)
        w->SizingDue = false;
        edge = Window_SizingEdge(before.Client, client);
      } else {
        w->SizingDue = false;
        w->Rect = proposed;
      }
    }
  }
  if (step != Step::kNone) {
    // The window manager changed the state: the window takes it, then the
    // place X has now.
    Window_Show(window, step == Step::kMaximize ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE, true);
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w != nullptr) w->StatePending = false;
    }
    Window_FollowX(window, false);
    return;
  }
  if (edge != 0) {
    SendMessageW(window, WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed));
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return;
    if (proposed.right < proposed.left) proposed.right = proposed.left;
    if (proposed.bottom < proposed.top) proposed.bottom = proposed.top;
    w->Rect = proposed;
  }
  // Placed again only where WM_SIZING changed the rectangle.
  Window_Commit(window, before, false, &shown);
  ClientState after = Window_Snapshot(window);
  if (after.Valid && (after.Client.right - after.Client.left != before.Client.right - before.Client.left ||
                      after.Client.bottom - after.Client.top != before.Client.bottom - before.Client.top)) {
    MenuBar_Draw(window);
    Controls_Present(window);
  }
}

}  // namespace

void User32_OnPlaced(HWND window) { Window_FollowX(window, true); }

void User32_OnConfigured(HWND window, unsigned long serial, bool synthetic, int width, int height) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return;
  w->ConfiguredSerial = serial;
  const RECT& asked = w->PendingSurface;
  if (synthetic && w->PlacementPending && !w->RefusalDue && w->PendingSerial != 0 &&
      static_cast<long>(serial - w->PendingSerial) >= 0 &&
      (width != asked.right - asked.left || height != asked.bottom - asked.top)) {
    w->RefusalDue = true;
    w->RefusalAt = User32_NowMs() + kRefusalMs;
  }
}

void User32_FollowOverdue(uint64_t readFrom) {
  User32State& s = User32_State();
  std::vector<HWND> overdue;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    const uint64_t now = User32_NowMs();
    for (auto& entry : s.Windows) {
      const Window* w = entry.second;
      if ((w->PlacementPending && (now - w->PlacementSince >= kAnswerMs || (w->RefusalDue && now >= w->RefusalAt))) ||
          (w->StatePending && now - w->StateSince >= kAnswerMs) || (w->SizingDue && now >= w->SizingAt) ||
          (w->MovingDue && now >= w->MovingAt)) {
        overdue.push_back(w->Handle);
      }
    }
  }
  // A focus hold ends once X's events from after its time have been read;
  // a loss held is followed on X.
  std::vector<std::pair<HWND, void*>> held;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    const uint64_t now = User32_NowMs();
    for (auto& entry : s.Windows) {
      Window* w = entry.second;
      if (w->FocusHoldUntil != 0 && readFrom >= w->FocusHoldUntil) w->FocusHoldUntil = 0;
      if (!w->FocusLossHeld || now < w->FocusLookAt) continue;
      w->FocusLookAt = now + kFocusLookMs;
      held.emplace_back(w->Handle, w->Sdl);
    }
  }
  bool lost = false;
  for (const auto& [window, sdl] : held) {
    const XFocus focus = sdl != nullptr ? Sdl_XFocus(sdl) : XFocus::kUnknown;
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || !w->FocusLossHeld || w->Sdl != sdl) continue;
    bool report = false;
    switch (focus) {
      case XFocus::kHere: w->FocusLossHeld = false; break;  // back: no loss
      case XFocus::kElsewhere: report = true; break;
      // The window manager still frames the window anew (or the player
      // left it for no other window): given the time a loaded machine takes.
      case XFocus::kNowhere: report = User32_NowMs() - w->FocusLostAt >= kFocusParkedMs; break;
      // Without X to ask, the loss stands once the hold is over.
      case XFocus::kUnknown: report = w->FocusHoldUntil == 0; break;
    }
    if (!report) continue;
    w->FocusLossHeld = false;
    lost = lost || s.Active == window;
  }
  if (lost) User32_Activate(nullptr, false);
  for (HWND window : overdue) {
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w == nullptr) continue;
      if (w->Minimized || w->Sdl == nullptr) {
        w->PlacementPending = w->StatePending = w->SizingDue = w->MovingDue = w->RefusalDue = false;
        continue;
      }
    }
    User32_OnPlaced(window);
  }
}

void User32_OnClose(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w != nullptr) User32_PostLocked(w->Thread, window, WM_CLOSE, 0, 0);
}

void User32_OnQuit() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  HWND main = User32_MainWindowLocked();
  if (main != nullptr) {
    Window* w = User32_WindowLocked(main);
    User32_PostLocked(w->Thread, main, WM_CLOSE, 0, 0);
  } else {
    // No window to close: the thread's loop ends as after PostQuitMessage(0).
    ThreadQueue* q = User32_QueueLocked(User32_ThreadId());
    q->QuitPosted = true;
    q->QuitCode = 0;
    q->Wake.notify_all();
  }
}

void User32_ApplyDueFrames() {
  User32State& s = User32_State();
  std::vector<std::pair<HWND, void*>> due;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    const DWORD thread = User32_ThreadId();
    for (auto& entry : s.Windows) {
      const Window* w = entry.second;
      if (w->DecorationDue && w->Sdl != nullptr && w->Thread == thread && !w->FullScreen) {
        due.emplace_back(w->Handle, w->Sdl);
      }
    }
  }
  // Placements left for this pump (back from full screen).
  std::vector<HWND> placements;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    const DWORD thread = User32_ThreadId();
    for (auto& entry : s.Windows) {
      Window* w = entry.second;
      if (!w->PlacementDue || w->Thread != thread) continue;
      if (w->Sdl == nullptr || w->Minimized || w->FullScreen) {
        w->PlacementDue = false;  // placed when it shows again, or by the window manager
        continue;
      }
      placements.push_back(w->Handle);
    }
  }
  for (HWND window : placements) {
    const ClientState now = Window_Snapshot(window);
    if (now.Valid && now.Sdl != nullptr) Window_AskPlacement(window, now);
  }
  for (const auto& [window, sdl] : due) {
    // Full screen in a display mode of its own: the frame waits as well.
    if (Sdl_ExclusiveFullScreen(sdl)) continue;
    bool decorated;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w == nullptr || w->Sdl != sdl || !w->DecorationDue || w->FullScreen) continue;
      w->DecorationDue = false;
      decorated = Window_Framed(w->Style);
      if (decorated == w->Decorated) continue;
      w->Decorated = decorated;
      w->FocusHoldUntil = User32_NowMs() + kFocusHoldMs;
    }
    Sdl_SetDecorated(sdl, decorated);
  }
}

void User32_BeforeExclusiveFullScreen(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w != nullptr) w->FocusHoldUntil = User32_NowMs() + kFocusHoldMs;
}

void User32_AfterExclusiveFullScreen(HWND window) {
  User32State& s = User32_State();
  void* sdl;
  bool resizable, placeNow;
  RECT surface{};
  ClientState now;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Sdl == nullptr || !Window_IsTopLevel(w)) return;
    sdl = w->Sdl;
    resizable = (w->Style & WS_THICKFRAME) != 0;
    surface = w->Minimized ? w->IconicSurface : User32_SurfaceRectLocked(w);
    // SDL's full screen took away the one asked of the window manager: a
    // window that is still to cover its display asks again.
    w->FullScreen = false;
    w->FullScreenBounds = RECT{};
    w->DecorationDue = true;
    w->FocusHoldUntil = User32_NowMs() + kFocusHoldMs;
    // One that is minimised, or was left for another window, is placed
    // when it is back (restored, or given full screen again by its owner).
    placeNow = !w->Minimized && s.Active == window;
    now = Window_ClientStateLocked(w);
  }
  // SDL took no resizability of the style while it showed the window full
  // screen; its fixed size is SDL's idea of the window's, which may be stale.
  Sdl_SetResizable(sdl, resizable);
  Sdl_SetSizeHints(sdl, resizable, surface.right - surface.left, surface.bottom - surface.top);
  if (!placeNow) return;
  // X shows what SDL left (its own idea of the window's place): placed as
  // the window's rectangle says, whatever SDL last heard.
  const RECT unknown{};
  Window_Commit(window, now, false, &unknown);
}

void* User32_SdlWindowOf(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  return w == nullptr ? nullptr : w->Sdl;
}

}  // namespace user32
