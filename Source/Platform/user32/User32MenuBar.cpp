// Korvan platform layer: the menu bar a window shows and the popups of its
// menus. The bar takes the SDL window's top rows (the frame model counts them
// above the client area); its labels are drawn through gdi32 in the GUI
// face. A click on a bar item sends WM_ENTERMENULOOP and opens the item's
// submenu as an SDL popup window under it; hovering opens submenus; a click
// on an enabled item closes the popups, sends WM_EXITMENULOOP and posts
// WM_COMMAND(id) to the owner; Escape or a click elsewhere closes without a
// command. The popups live in the message pump: no loop of their own. SDL
// gives a shown popup the keyboard focus; the owner still counts as active
// (its menu holds the keys) and gets the focus back when the menu closes. All
// of it runs on the SDL thread.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "user32/User32State.h"
#include "user32/User32XGuard.h"

#include <SDL.h>

#include <mutex>

namespace user32 {

namespace {

constexpr int kBar = 20;          // the bar's height (SM_CYMENU)
constexpr int kBarPad = 6;        // left and right of a bar label
constexpr int kBorder = 1;        // a popup's frame
constexpr int kMarkArea = 20;     // left of a popup label: check and radio marks
constexpr int kArrowArea = 20;    // right of a popup label: the submenu arrow
constexpr int kItemHeight = 20;   // a popup item
constexpr int kSeparator = 8;     // a popup separator
constexpr int kShortcutGap = 24;  // between a label and its shortcut text
constexpr uint32_t kFace = 0xF0F0F0;
constexpr uint32_t kHot = 0xCCE8FF;
constexpr uint32_t kFrame = 0x979797;
constexpr uint32_t kLine = 0xD7D7D7;
constexpr COLORREF kTextColor = RGB(0, 0, 0);
constexpr COLORREF kGreyColor = RGB(0x6D, 0x6D, 0x6D);
constexpr const char* kPopupKey = "korvan.popup";

bool Bar_Greyed(const MenuItem& item) { return (item.State & (MF_GRAYED | MF_DISABLED)) != 0; }
bool Bar_Separator(const MenuItem& item) { return (item.Type & MFT_SEPARATOR) != 0; }

// A label as shown: '&' marks the mnemonic and is dropped ("&&" shows one);
// a tab starts the shortcut text.
void Bar_Label(const std::u16string& text, std::u16string* shown, std::u16string* shortcut) {
  shown->clear();
  shortcut->clear();
  std::u16string* into = shown;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\t' && into == shown) {
      into = shortcut;
      continue;
    }
    if (c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') into->push_back(u'&'), ++i;
      continue;
    }
    into->push_back(c);
  }
}

// A 32-bit top-down DIB section in a memory DC, with the GUI font selected.
struct Canvas {
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ OldBitmap = nullptr;
  HGDIOBJ OldFont = nullptr;
  uint32_t* Pixels = nullptr;
  int Width = 0, Height = 0;
  int TextHeight = 0;

  bool Open(int width, int height) {
    Dc = gdi32::CreateCompatibleDC(nullptr);
    if (Dc == nullptr) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Bitmap = gdi32::CreateDIBSection(Dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (Bitmap == nullptr || bits == nullptr) return false;
    Pixels = static_cast<uint32_t*>(bits);
    Width = width;
    Height = height;
    OldBitmap = gdi32::SelectObject(Dc, Bitmap);
    OldFont = gdi32::SelectObject(Dc, gdi32::GetStockObject(DEFAULT_GUI_FONT));
    gdi32::SetBkMode(Dc, TRANSPARENT);
    TEXTMETRICW metrics{};
    if (gdi32::GetTextMetricsW(Dc, &metrics)) TextHeight = metrics.tmHeight;
    return true;
  }
  ~Canvas() {
    if (Dc != nullptr) {
      if (OldFont != nullptr) gdi32::SelectObject(Dc, OldFont);
      if (OldBitmap != nullptr) gdi32::SelectObject(Dc, OldBitmap);
      gdi32::DeleteDC(Dc);
    }
    if (Bitmap != nullptr) gdi32::DeleteObject(Bitmap);
  }
  void Fill(int left, int top, int right, int bottom, uint32_t color) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > Width) right = Width;
    if (bottom > Height) bottom = Height;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) Pixels[static_cast<size_t>(y) * Width + x] = color;
    }
  }
  void Text(int x, int y, const std::u16string& text, COLORREF color) {
    if (text.empty()) return;
    gdi32::SetTextColor(Dc, color);
    gdi32::TextOutW(Dc, x, y, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()));
  }
};

// Text widths in the GUI face, from one memory DC kept for measuring.
int Bar_TextWidth(const std::u16string& text) {
  static std::mutex lock;
  static HDC dc = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (dc == nullptr) {
    dc = gdi32::CreateCompatibleDC(nullptr);
    if (dc == nullptr) return 0;
    gdi32::SelectObject(dc, gdi32::GetStockObject(DEFAULT_GUI_FONT));
  }
  if (text.empty()) return 0;
  SIZE size{};
  gdi32::GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &size);
  return size.cx;
}

bool Bar_ItemsOf(HMENU menu, std::vector<MenuItem>* items) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto found = s.Menus.find(reinterpret_cast<uint64_t>(menu));
  if (found == s.Menus.end()) return false;
  *items = found->second->Items;
  return true;
}

// Each bar item's rectangle in the bar (a separator takes no room).
std::vector<RECT> Bar_Layout(const std::vector<MenuItem>& items) {
  std::vector<RECT> rects;
  int x = 0;
  for (const MenuItem& item : items) {
    if (Bar_Separator(item)) {
      rects.push_back(RECT{x, 0, x, kBar});
      continue;
    }
    std::u16string shown, shortcut;
    Bar_Label(item.Text, &shown, &shortcut);
    int width = Bar_TextWidth(shown) + 2 * kBarPad;
    rects.push_back(RECT{x, 0, x + width, kBar});
    x += width;
  }
  return rects;
}

int Bar_ItemAt(const std::vector<RECT>& rects, int x) {
  for (size_t i = 0; i < rects.size(); ++i) {
    if (x >= rects[i].left && x < rects[i].right) return static_cast<int>(i);
  }
  return -1;
}

// The window's SDL window, menu and surface rectangle on screen; false when
// it shows no bar.
bool Bar_WindowFacts(HWND window, SDL_Window** sdl, HMENU* menu, RECT* surface) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto found = s.Windows.find(reinterpret_cast<uint64_t>(window));
  if (found == s.Windows.end()) return false;
  Window* w = found->second;
  if (User32_BarHeightLocked(w) == 0) return false;
  *sdl = static_cast<SDL_Window*>(w->Sdl);
  *menu = reinterpret_cast<HMENU>(w->Id);
  *surface = User32_SurfaceRectLocked(w);
  return true;
}

// Copies 0x00RRGGBB pixels into a window surface's rectangle and shows them.
void Bar_Present(SDL_Window* sdl, const uint32_t* pixels, int width, int height, int top) {
  SDL_Surface* surface = nullptr;
  if (!XGuard_Run([&] { surface = SDL_GetWindowSurface(sdl); })) return;
  if (surface == nullptr || top >= surface->h) return;
  if (width > surface->w) width = surface->w;
  if (top + height > surface->h) height = surface->h - top;
  if (width <= 0 || height <= 0) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  uint8_t* target = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(surface->pitch) * top;
  SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, pixels, width * 4, surface->format->format, target,
                    surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_Rect rect{0, top, width, height};
  XGuard_Run([sdl, &rect] { SDL_UpdateWindowSurfaceRects(sdl, &rect, 1); });
}

// ---------------------------------------------------------------- popups and tracking

struct Popup {
  HMENU Menu = nullptr;
  SDL_Window* Sdl = nullptr;
  RECT Screen{};
  int Hot = -1;
  std::vector<MenuItem> Items;
  std::vector<RECT> Rows;  // each item's rectangle in the popup
};

struct Tracking {
  HWND Owner = nullptr;
  int BarItem = -1;
  std::vector<Popup> Popups;
};
Tracking g_track;

void Popup_Layout(Popup* p, int* width, int* height) {
  int labels = 0, shortcuts = 0;
  for (const MenuItem& item : p->Items) {
    std::u16string shown, shortcut;
    Bar_Label(item.Text, &shown, &shortcut);
    int w = Bar_TextWidth(shown), s = Bar_TextWidth(shortcut);
    if (w > labels) labels = w;
    if (s > shortcuts) shortcuts = s;
  }
  int inner = kMarkArea + labels + (shortcuts > 0 ? kShortcutGap + shortcuts : 0) + kArrowArea;
  *width = inner + 2 * kBorder;
  int y = kBorder;
  p->Rows.clear();
  for (const MenuItem& item : p->Items) {
    int h = Bar_Separator(item) ? kSeparator : kItemHeight;
    p->Rows.push_back(RECT{kBorder, y, kBorder + inner, y + h});
    y += h;
  }
  *height = y + kBorder;
}

void Popup_DrawMark(Canvas* c, int x, int y, bool radio) {
  int cx = x + kMarkArea / 2, cy = y + kItemHeight / 2;
  if (radio) {
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        if (dx * dx + dy * dy <= 10) c->Fill(cx + dx, cy + dy, cx + dx + 1, cy + dy + 1, 0);
      }
    }
    return;
  }
  for (int i = 0; i < 3; ++i) c->Fill(cx - 4 + i, cy + i - 1, cx - 3 + i, cy + i + 1, 0);  // down stroke
  for (int i = 0; i < 6; ++i) c->Fill(cx - 1 + i, cy + 1 - i, cx + i, cy + 3 - i, 0);     // up stroke
}

void Popup_Draw(const Popup& p) {
  int width = p.Screen.right - p.Screen.left, height = p.Screen.bottom - p.Screen.top;
  Canvas c;
  if (!c.Open(width, height)) return;
  c.Fill(0, 0, width, height, kFrame);
  c.Fill(kBorder, kBorder, width - kBorder, height - kBorder, kFace);
  for (size_t i = 0; i < p.Items.size(); ++i) {
    const MenuItem& item = p.Items[i];
    const RECT& r = p.Rows[i];
    if (Bar_Separator(item)) {
      int mid = (r.top + r.bottom) / 2;
      c.Fill(r.left + kMarkArea, mid, r.right - 2, mid + 1, kLine);
      continue;
    }
    if (static_cast<int>(i) == p.Hot) c.Fill(r.left, r.top, r.right, r.bottom, kHot);
    if (item.State & MFS_CHECKED) Popup_DrawMark(&c, r.left, r.top, (item.Type & MFT_RADIOCHECK) != 0);
    std::u16string shown, shortcut;
    Bar_Label(item.Text, &shown, &shortcut);
    COLORREF color = Bar_Greyed(item) ? kGreyColor : kTextColor;
    int textY = r.top + (kItemHeight - c.TextHeight) / 2;
    c.Text(r.left + kMarkArea, textY, shown, color);
    if (!shortcut.empty()) c.Text(r.right - kArrowArea - Bar_TextWidth(shortcut), textY, shortcut, color);
    if (item.Sub != nullptr) {  // a small arrow pointing right
      int ax = r.right - kArrowArea / 2 - 2, ay = r.top + kItemHeight / 2;
      uint32_t arrow = Bar_Greyed(item) ? 0x6D6D6D : 0;
      for (int k = 0; k < 4; ++k) c.Fill(ax + k, ay - 3 + k, ax + k + 1, ay + 4 - k, arrow);
    }
  }
  Bar_Present(p.Sdl, c.Pixels, width, height, 0);
}

// Closes the popups from `keep` on (all with 0).
void Popup_CloseFrom(size_t keep) {
  while (g_track.Popups.size() > keep) {
    if (g_track.Popups.back().Sdl != nullptr) SDL_DestroyWindow(g_track.Popups.back().Sdl);
    g_track.Popups.pop_back();
  }
}

bool Popup_Open(HMENU menu, int x, int y) {
  Popup p;
  p.Menu = menu;
  if (!Bar_ItemsOf(menu, &p.Items) || p.Items.empty()) return false;
  int width = 0, height = 0;
  Popup_Layout(&p, &width, &height);
  p.Sdl = SDL_CreateWindow("", x, y, width, height,
                           SDL_WINDOW_POPUP_MENU | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
  if (p.Sdl == nullptr) return false;
  SDL_SetWindowData(p.Sdl, kPopupKey, &g_track);
  SDL_ShowWindow(p.Sdl);
  p.Screen = RECT{x, y, x + width, y + height};
  g_track.Popups.push_back(p);
  Popup_Draw(g_track.Popups.back());
  return true;
}

// Ends the tracking: popups closed, the bar redrawn, WM_EXITMENULOOP sent
// and, for a chosen item, WM_COMMAND posted.
void Track_End(bool chosen, UINT id) {
  HWND owner = g_track.Owner;
  if (owner == nullptr) return;
  bool hadFocus = MenuBar_HasFocus();
  Popup_CloseFrom(0);
  g_track.Owner = nullptr;
  g_track.BarItem = -1;
  SDL_Window* ownerSdl = static_cast<SDL_Window*>(User32_SdlWindowOf(owner));
  if (hadFocus && ownerSdl != nullptr) SDL_SetWindowInputFocus(ownerSdl);  // the keys come back to the owner
  MenuBar_Draw(owner);
  SendMessageW(owner, WM_EXITMENULOOP, FALSE, 0);
  if (chosen) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void Track_Begin(HWND window) {
  if (g_track.Owner == window) return;
  if (g_track.Owner != nullptr) Track_End(false, 0);
  g_track.Owner = window;
  SendMessageW(window, WM_ENTERMENULOOP, FALSE, 0);
}

// Opens the popup of bar item `index` (its submenu) under it.
void Track_OpenBarItem(HWND window, int index, const std::vector<MenuItem>& items, const std::vector<RECT>& rects,
                       const RECT& surface) {
  Popup_CloseFrom(0);
  g_track.BarItem = index;
  MenuBar_Draw(window);
  Popup_Open(items[static_cast<size_t>(index)].Sub, surface.left + rects[static_cast<size_t>(index)].left,
             surface.top + kBar);
}

int Popup_IndexOf(unsigned windowId) {
  for (size_t i = 0; i < g_track.Popups.size(); ++i) {
    if (SDL_GetWindowID(g_track.Popups[i].Sdl) == windowId) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void MenuBar_Draw(HWND window) {
  if (!Sdl_OnSdlThread()) return;
  SDL_Window* sdl = nullptr;
  HMENU menu = nullptr;
  RECT surface{};
  if (!Bar_WindowFacts(window, &sdl, &menu, &surface) || sdl == nullptr) return;
  if (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return;
  std::vector<MenuItem> items;
  Bar_ItemsOf(menu, &items);  // a destroyed menu shows an empty bar
  std::vector<RECT> rects = Bar_Layout(items);
  int width = surface.right - surface.left;
  if (width < 1) return;
  Canvas c;
  if (!c.Open(width, kBar)) return;
  c.Fill(0, 0, width, kBar, kFace);
  int hot = g_track.Owner == window ? g_track.BarItem : -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (Bar_Separator(items[i])) continue;
    const RECT& r = rects[i];
    if (static_cast<int>(i) == hot) c.Fill(r.left, 0, r.right, kBar, kHot);
    std::u16string shown, shortcut;
    Bar_Label(items[i].Text, &shown, &shortcut);
    c.Text(r.left + kBarPad, (kBar - c.TextHeight) / 2, shown, Bar_Greyed(items[i]) ? kGreyColor : kTextColor);
  }
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    auto found = s.Windows.find(reinterpret_cast<uint64_t>(window));
    if (found != s.Windows.end()) {
      found->second->BarPixels.assign(c.Pixels, c.Pixels + static_cast<size_t>(width) * kBar);
      found->second->BarWidth = width;
    }
  }
  Bar_Present(sdl, c.Pixels, width, kBar, 0);
}

bool MenuBar_OnMouseButton(HWND window, bool down, int x, int y) {
  SDL_Window* sdl = nullptr;
  HMENU menu = nullptr;
  RECT surface{};
  bool hasBar = Bar_WindowFacts(window, &sdl, &menu, &surface);
  bool inBar = hasBar && y < kBar;
  if (g_track.Owner != nullptr && g_track.Owner != window) {
    if (down) Track_End(false, 0);
    return false;
  }
  if (!inBar) {
    if (g_track.Owner == nullptr) return false;
    if (down) Track_End(false, 0);  // a click elsewhere closes the menu and is spent on it
    return true;
  }
  if (!down) return true;
  std::vector<MenuItem> items;
  Bar_ItemsOf(menu, &items);
  std::vector<RECT> rects = Bar_Layout(items);
  int index = Bar_ItemAt(rects, x);
  if (g_track.Owner != nullptr && (index < 0 || index == g_track.BarItem)) {
    Track_End(false, 0);
    return true;
  }
  if (index < 0 || Bar_Separator(items[static_cast<size_t>(index)]) || Bar_Greyed(items[static_cast<size_t>(index)])) {
    if (g_track.Owner != nullptr) Track_End(false, 0);
    return true;
  }
  const MenuItem& item = items[static_cast<size_t>(index)];
  Track_Begin(window);
  if (item.Sub != nullptr) {
    Track_OpenBarItem(window, index, items, rects, surface);
  } else {
    Track_End(true, item.Id);  // a command on the bar itself
  }
  return true;
}

bool MenuBar_OnMouseMove(HWND window, int x, int y) {
  SDL_Window* sdl = nullptr;
  HMENU menu = nullptr;
  RECT surface{};
  if (!Bar_WindowFacts(window, &sdl, &menu, &surface) || y >= kBar) return false;
  PostMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTMENU, WM_MOUSEMOVE));
  if (g_track.Owner == window) {
    std::vector<MenuItem> items;
    Bar_ItemsOf(menu, &items);
    std::vector<RECT> rects = Bar_Layout(items);
    int index = Bar_ItemAt(rects, x);
    if (index >= 0 && index != g_track.BarItem && items[static_cast<size_t>(index)].Sub != nullptr &&
        !Bar_Greyed(items[static_cast<size_t>(index)])) {
      Track_OpenBarItem(window, index, items, rects, surface);
    }
  }
  return true;
}

bool MenuBar_OnKey(int usage, bool down) {
  if (g_track.Owner == nullptr || usage != 0x29) return false;  // Escape
  if (down) Track_End(false, 0);
  return true;
}

bool MenuBar_OnPopupEvent(unsigned windowId, int kind, int x, int y) {
  int at = Popup_IndexOf(windowId);
  if (at < 0) return false;
  Popup& p = g_track.Popups[static_cast<size_t>(at)];
  if (kind == 3) {
    Popup_Draw(p);
    return true;
  }
  if (kind == 4) {
    // The focus left for something that is neither the owner nor a popup:
    // the menu closes.
    SDL_Window* now = SDL_GetKeyboardFocus();
    if (!MenuBar_HasFocus() && (now == nullptr || now != User32_SdlWindowOf(g_track.Owner))) Track_End(false, 0);
    return true;
  }
  int row = -1;
  for (size_t i = 0; i < p.Rows.size(); ++i) {
    const RECT& r = p.Rows[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && !Bar_Separator(p.Items[i])) row = static_cast<int>(i);
  }
  if (kind == 0 && row != p.Hot) {
    p.Hot = row;
    Popup_CloseFrom(static_cast<size_t>(at) + 1);
    Popup_Draw(g_track.Popups[static_cast<size_t>(at)]);
    if (row >= 0) {
      const Popup& now = g_track.Popups[static_cast<size_t>(at)];
      const MenuItem& item = now.Items[static_cast<size_t>(row)];
      if (item.Sub != nullptr && !Bar_Greyed(item)) {
        Popup_Open(item.Sub, now.Screen.right - kBorder, now.Screen.top + now.Rows[static_cast<size_t>(row)].top - kBorder);
      }
    }
    return true;
  }
  if (kind == 2 && row >= 0) {
    const MenuItem& item = p.Items[static_cast<size_t>(row)];
    if (!Bar_Greyed(item) && item.Sub == nullptr) Track_End(true, item.Id);
  }
  return true;
}

bool MenuBar_HasFocus() {
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus != nullptr && SDL_GetWindowData(focus, kPopupKey) != nullptr;
}

void MenuBar_Close(HWND window) {
  if (g_track.Owner == window && window != nullptr && Sdl_OnSdlThread()) Track_End(false, 0);
}

BOOL User32_MenuBarItemRect(HWND window, int index, RECT* rect) {
  HMENU menu;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || User32_BarHeightLocked(w) == 0) return FALSE;
    menu = reinterpret_cast<HMENU>(w->Id);
  }
  std::vector<MenuItem> items;
  if (!Bar_ItemsOf(menu, &items) || index < 0 || static_cast<size_t>(index) >= items.size()) return FALSE;
  *rect = Bar_Layout(items)[static_cast<size_t>(index)];
  return TRUE;
}

BOOL User32_MenuBarImage(HWND window, std::vector<uint32_t>* pixels, int* width, int* height) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || User32_BarHeightLocked(w) == 0 || w->BarPixels.empty()) return FALSE;
  *pixels = w->BarPixels;
  *width = w->BarWidth;
  *height = kBar;
  return TRUE;
}

std::vector<User32OpenPopup> User32_OpenPopups() {
  std::vector<User32OpenPopup> open;
  for (const Popup& p : g_track.Popups) open.push_back(User32OpenPopup{p.Screen, p.Sdl});
  return open;
}

}  // namespace user32
