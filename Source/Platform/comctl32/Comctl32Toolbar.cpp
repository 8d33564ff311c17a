// Korvan platform layer: comctl32's toolbar control ("ToolbarWindow32").
// A child window along the top of its parent's client area, as wide as it
// and button height + 6 high. Buttons are the image size + (8, 7), laid out
// from the left 3 rows down; separators take 8 pixels. Each button's image is
// cut from the bitmap strip (TB_ADDBITMAP, TB_REPLACEBITMAP) at the
// TB_SETBITMAPSIZE size; pressed and checked buttons are drawn sunken,
// indeterminate ones greyed. The control draws itself into a pixel image
// that user32 shows in the parent's surface (as it does the menu bar). A
// click on an enabled button toggles a check button (a check-group button
// is checked and the rest of its group unchecked) and sends
// WM_COMMAND(command id, toolbar) to the parent.
#include "comctl32/Comctl32.h"
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

#include <map>
#include <mutex>
#include <vector>

namespace comctl32 {

namespace {

constexpr int kButtonExtraWidth = 8;
constexpr int kButtonExtraHeight = 7;
constexpr int kBarExtraHeight = 6;
constexpr int kSeparator = 8;
constexpr int kTop = 3;  // the buttons' first row
constexpr uint32_t kFace = 0xF0F0F0;
constexpr uint32_t kSunkenFace = 0xDCDCDC;
constexpr uint32_t kShadow = 0xA0A0A0;
constexpr uint32_t kLight = 0xFFFFFF;

struct Button {
  int Image = 0;
  int Command = 0;
  BYTE State = 0;
  BYTE Style = 0;
};

struct Toolbar {
  HWND Parent = nullptr;
  HBITMAP Bitmap = nullptr;  // the strip; the application's, never freed here
  int ImageWidth = 16, ImageHeight = 15;
  std::vector<Button> Buttons;
  int Tracked = -1;  // the button the left button went down on
};

std::mutex g_lock;
std::map<HWND, Toolbar> g_bars;

int Bar_ButtonWidth(const Toolbar& t) { return t.ImageWidth + kButtonExtraWidth; }
int Bar_ButtonHeight(const Toolbar& t) { return t.ImageHeight + kButtonExtraHeight; }
int Bar_Height(const Toolbar& t) { return Bar_ButtonHeight(t) + kBarExtraHeight; }

// Each button's rectangle in the control.
std::vector<RECT> Bar_Layout(const Toolbar& t) {
  std::vector<RECT> rects;
  int x = 0;
  for (const Button& b : t.Buttons) {
    if (b.State & TBSTATE_HIDDEN) {
      rects.push_back(RECT{x, kTop, x, kTop});
      continue;
    }
    int width = (b.Style & TBSTYLE_SEP) ? kSeparator : Bar_ButtonWidth(t);
    rects.push_back(RECT{x, kTop, x + width, kTop + Bar_ButtonHeight(t)});
    x += width;
  }
  return rects;
}

int Bar_IndexOfCommand(const Toolbar& t, int command) {
  for (size_t i = 0; i < t.Buttons.size(); ++i) {
    if (!(t.Buttons[i].Style & TBSTYLE_SEP) && t.Buttons[i].Command == command) return static_cast<int>(i);
  }
  return -1;
}

int Bar_ButtonAt(const Toolbar& t, int x, int y) {
  std::vector<RECT> rects = Bar_Layout(t);
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    if (!(t.Buttons[i].Style & TBSTYLE_SEP) && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The control's size follows its parent's client width.
void Bar_Place(HWND window) {
  HWND parent;
  int height;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_bars.find(window);
    if (found == g_bars.end()) return;
    parent = found->second.Parent;
    height = Bar_Height(found->second);
  }
  RECT client{};
  if (parent == nullptr || !user32::GetClientRect(parent, &client)) return;
  user32::SetWindowPos(window, nullptr, 0, 0, client.right, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Draws the control and hands the pixels to user32.
void Bar_Draw(HWND window) {
  Toolbar t;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_bars.find(window);
    if (found == g_bars.end()) return;
    t = found->second;
  }
  RECT client{};
  if (!user32::GetClientRect(window, &client)) return;
  int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) {
    user32::User32_SetControlImage(window, {}, 0, 0);
    return;
  }
  HDC canvas = gdi32::CreateCompatibleDC(nullptr);
  if (canvas == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = gdi32::CreateDIBSection(canvas, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (target == nullptr || bits == nullptr) {
    gdi32::DeleteDC(canvas);
    return;
  }
  HGDIOBJ oldTarget = gdi32::SelectObject(canvas, target);
  auto* pixels = static_cast<uint32_t*>(bits);
  auto fill = [&](int left, int top, int right, int bottom, uint32_t color) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > width) right = width;
    if (bottom > height) bottom = height;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) pixels[static_cast<size_t>(y) * width + x] = color;
    }
  };
  fill(0, 0, width, height, kFace);

  HDC strip = nullptr;
  HGDIOBJ oldStrip = nullptr;
  int stripWidth = 0;
  BITMAP stripInfo{};
  if (t.Bitmap != nullptr && gdi32::GetObjectW(t.Bitmap, sizeof stripInfo, &stripInfo) != 0) {
    strip = gdi32::CreateCompatibleDC(nullptr);
    if (strip != nullptr) oldStrip = gdi32::SelectObject(strip, t.Bitmap);
    stripWidth = stripInfo.bmWidth;
  }
  std::vector<RECT> rects = Bar_Layout(t);
  for (size_t i = 0; i < t.Buttons.size(); ++i) {
    const Button& b = t.Buttons[i];
    const RECT& r = rects[i];
    if ((b.Style & TBSTYLE_SEP) || r.left == r.right) continue;
    bool sunken = (b.State & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    if (sunken) {
      fill(r.left, r.top, r.right, r.bottom, kSunkenFace);
      fill(r.left, r.top, r.right, r.top + 1, kShadow);
      fill(r.left, r.top, r.left + 1, r.bottom, kShadow);
      fill(r.left, r.bottom - 1, r.right, r.bottom, kLight);
      fill(r.right - 1, r.top, r.right, r.bottom, kLight);
    }
    int x = r.left + (Bar_ButtonWidth(t) - t.ImageWidth) / 2;
    int y = r.top + (Bar_ButtonHeight(t) - t.ImageHeight) / 2;
    int from = b.Image * t.ImageWidth;
    if (strip != nullptr && b.Image >= 0 && from + t.ImageWidth <= stripWidth) {
      gdi32::BitBlt(canvas, x, y, t.ImageWidth, t.ImageHeight, strip, from, 0, SRCCOPY);
    }
    if (b.State & TBSTATE_INDETERMINATE) {
      // Greyed: each pixel's grey level, lifted two thirds of the way to the face.
      for (int py = y; py < y + t.ImageHeight && py < height; ++py) {
        for (int px = x; px < x + t.ImageWidth && px < width; ++px) {
          uint32_t& p = pixels[static_cast<size_t>(py) * width + px];
          uint32_t grey = (((p >> 16) & 0xFF) * 30 + ((p >> 8) & 0xFF) * 59 + (p & 0xFF) * 11) / 100;
          uint32_t v = (grey + 2 * 0xF0) / 3;
          p = (v << 16) | (v << 8) | v;
        }
      }
    }
  }
  if (strip != nullptr) {
    gdi32::SelectObject(strip, oldStrip);
    gdi32::DeleteDC(strip);
  }
  std::vector<uint32_t> image(pixels, pixels + static_cast<size_t>(width) * height);
  for (uint32_t& p : image) p &= 0xFFFFFF;
  gdi32::SelectObject(canvas, oldTarget);
  gdi32::DeleteDC(canvas);
  gdi32::DeleteObject(target);
  user32::User32_SetControlImage(window, std::move(image), width, height);
}

// A click released over the button it went down on.
void Bar_Click(HWND window, int index) {
  HWND parent = nullptr;
  int command = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_bars.find(window);
    if (found == g_bars.end()) return;
    Toolbar& t = found->second;
    if (index < 0 || static_cast<size_t>(index) >= t.Buttons.size()) return;
    Button& b = t.Buttons[static_cast<size_t>(index)];
    if (!(b.State & TBSTATE_ENABLED)) return;
    if ((b.Style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
      // The group: the check-group buttons next to this one, up to a button of another style.
      size_t first = static_cast<size_t>(index), last = static_cast<size_t>(index);
      while (first > 0 && (t.Buttons[first - 1].Style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) --first;
      while (last + 1 < t.Buttons.size() && (t.Buttons[last + 1].Style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
        ++last;
      }
      for (size_t i = first; i <= last; ++i) t.Buttons[i].State &= static_cast<BYTE>(~TBSTATE_CHECKED);
      b.State |= TBSTATE_CHECKED;
    } else if (b.Style & TBSTYLE_CHECK) {
      b.State ^= TBSTATE_CHECKED;
    }
    parent = t.Parent;
    command = b.Command;
  }
  Bar_Draw(window);
  if (parent != nullptr) {
    user32::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), reinterpret_cast<LPARAM>(window));
  }
}

// The TB_ messages on the control's record: the result, and whether the
// control must be placed again (its height changed) or drawn again.
LRESULT Bar_Message(Toolbar& t, UINT message, WPARAM wParam, LPARAM lParam, bool* place, bool* draw) {
  switch (message) {
    case TB_BUTTONSTRUCTSIZE:  // only the one TBBUTTON layout is known
      return 0;
    case TB_ADDBITMAP: {
      const auto* add = reinterpret_cast<const TBADDBITMAP*>(lParam);
      if (add == nullptr || add->hInst != nullptr || wParam == 0) return -1;
      t.Bitmap = reinterpret_cast<HBITMAP>(add->nID);
      *draw = true;
      return 0;
    }
    case TB_REPLACEBITMAP: {
      const auto* replace = reinterpret_cast<const TBREPLACEBITMAP*>(lParam);
      if (replace == nullptr || replace->hInstOld != nullptr || replace->hInstNew != nullptr ||
          reinterpret_cast<HBITMAP>(replace->nIDOld) != t.Bitmap) {
        return FALSE;
      }
      t.Bitmap = reinterpret_cast<HBITMAP>(replace->nIDNew);
      *draw = true;
      return TRUE;
    }
    case TB_SETBITMAPSIZE: {
      int width = LOWORD(lParam), height = HIWORD(lParam);
      if (width <= 0 || height <= 0) return FALSE;
      t.ImageWidth = width;
      t.ImageHeight = height;
      *place = *draw = true;
      return TRUE;
    }
    case TB_ADDBUTTONSW: {
      const auto* buttons = reinterpret_cast<const TBBUTTON*>(lParam);
      if (buttons == nullptr && wParam != 0) return FALSE;
      for (WPARAM i = 0; i < wParam; ++i) {
        t.Buttons.push_back(Button{buttons[i].iBitmap, buttons[i].idCommand, buttons[i].fsState, buttons[i].fsStyle});
      }
      *draw = true;
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (wParam >= t.Buttons.size()) return FALSE;
      t.Buttons.erase(t.Buttons.begin() + static_cast<ptrdiff_t>(wParam));
      t.Tracked = -1;
      *draw = true;
      return TRUE;
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(t.Buttons.size());
    case TB_SETSTATE: {
      int index = Bar_IndexOfCommand(t, static_cast<int>(wParam));
      if (index < 0) return FALSE;
      t.Buttons[static_cast<size_t>(index)].State = static_cast<BYTE>(LOWORD(lParam));
      *draw = true;
      return TRUE;
    }
    case TB_GETSTATE: {
      int index = Bar_IndexOfCommand(t, static_cast<int>(wParam));
      return index < 0 ? -1 : t.Buttons[static_cast<size_t>(index)].State;
    }
    default:
      return 0;
  }
}

LRESULT CALLBACK ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      {
        std::lock_guard<std::mutex> hold(g_lock);
        Toolbar& t = g_bars[window];
        t = Toolbar{};
        t.Parent = create != nullptr ? create->hwndParent : nullptr;
      }
      Bar_Place(window);
      return 0;
    }
    case WM_NCDESTROY: {
      {
        std::lock_guard<std::mutex> hold(g_lock);
        g_bars.erase(window);
      }
      user32::User32_SetControlImage(window, {}, 0, 0);
      return 0;
    }
    case WM_SIZE: {
      // The parent's WM_SIZE passed on, or the control's own after placing.
      RECT client{}, parentClient{};
      HWND parent = nullptr;
      int height = 0;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        auto found = g_bars.find(window);
        if (found == g_bars.end()) return 0;
        parent = found->second.Parent;
        height = Bar_Height(found->second);
      }
      user32::GetClientRect(window, &client);
      if (parent != nullptr && user32::GetClientRect(parent, &parentClient) &&
          (client.right != parentClient.right || client.bottom != height)) {
        Bar_Place(window);  // sends WM_SIZE again with the new size
        return 0;
      }
      Bar_Draw(window);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (user32::BeginPaint(window, &paint) != nullptr) user32::EndPaint(window, &paint);
      Bar_Draw(window);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      int x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
      int clicked = -1;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        auto found = g_bars.find(window);
        if (found == g_bars.end()) return 0;
        Toolbar& t = found->second;
        int at = Bar_ButtonAt(t, x, y);
        if (message == WM_LBUTTONDOWN) {
          if (at >= 0 && (t.Buttons[static_cast<size_t>(at)].State & TBSTATE_ENABLED)) {
            t.Tracked = at;
            t.Buttons[static_cast<size_t>(at)].State |= TBSTATE_PRESSED;
          }
        } else if (t.Tracked >= 0) {
          t.Buttons[static_cast<size_t>(t.Tracked)].State &= static_cast<BYTE>(~TBSTATE_PRESSED);
          if (at == t.Tracked) clicked = at;
          t.Tracked = -1;
        }
      }
      if (clicked >= 0) {
        Bar_Click(window, clicked);
      } else {
        Bar_Draw(window);
      }
      return 0;
    }
    default:
      break;
  }
  if (message >= WM_USER && message < WM_USER + 0x100) {
    bool place = false, draw = false;
    LRESULT result;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      auto found = g_bars.find(window);
      if (found == g_bars.end()) return 0;
      result = Bar_Message(found->second, message, wParam, lParam, &place, &draw);
    }
    if (place) Bar_Place(window);
    if (draw) Bar_Draw(window);
    return result;
  }
  return user32::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Registers the control classes; a class already registered stays as it is.
void WINAPI InitCommonControls() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.style = CS_GLOBALCLASS;
  info.lpfnWndProc = ToolbarProc;
  info.lpszClassName = TOOLBARCLASSNAMEW;
  user32::RegisterClassExW(&info);
}

}  // namespace comctl32
