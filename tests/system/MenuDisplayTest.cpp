// The menu bar, its popups, key accelerators and the mouse cursor on a real X
// display (Xvfb in scripts/test), driven by X input through XTest: the bar's
// labels as xwd reads them against a TextOutW rendering, a click opening a
// popup, choosing an item, a greyed item, Escape, Ctrl+O; the cursor's image
// over the drawing, the bar and the frame (XFixes); the cursor held inside the
// client area (XQueryPointer).
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWindowMenu.h"
#include "KvWindowState.h"
#include "DisplayTestSupport.h"
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "user32/User32.h"

namespace {

using systemtest::DisplayTest;

// The bar's look: 20 rows, the window face colour, labels 6 pixels in from
// their item's left edge; a popup row is 20 high inside a 1-pixel frame,
// its label 20 pixels in.
constexpr int kBar = 20;
constexpr int kBarPad = 6;
constexpr int kFrame = 1;
constexpr int kMarkArea = 20;
constexpr uint32_t kFace = 0xF0F0F0;

class MenuDisplay : public DisplayTest {
 protected:
  void MoveTo(int x, int y) { xin::MoveTo(x, y); }
  void Click(int x, int y) {
    MoveTo(x, y);
    PumpFor(5);
    xin::Button();
  }
  void Key(const char* name, const char* modifier = nullptr) { xin::Key(name, modifier); }

  // The screen rectangle of the window's bar (just above the client area).
  static RECT Bar() {
    RECT client = WindowSystemState.clientRectScreen;
    return RECT{client.left, client.top - kBar, client.right, client.top};
  }
  static RECT BarItem(int index) {
    RECT r{};
    EXPECT_TRUE(user32::User32_MenuBarItemRect(GetAppWindow(), index, &r));
    return r;
  }

  // A TextOutW rendering in the GUI face: labels drawn on the face colour at
  // their places in a width x height image, as 0x00RRGGBB.
  struct Label {
    const char16_t* text;
    int x, y;
    COLORREF color;
  };
  static std::vector<uint32_t> Render(int width, int height, const std::vector<Label>& labels, int* textHeight) {
    HDC dc = gdi32::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = gdi32::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) pixels[i] = kFace;
    HGDIOBJ oldBitmap = gdi32::SelectObject(dc, bitmap);
    HGDIOBJ oldFont = gdi32::SelectObject(dc, gdi32::GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    gdi32::GetTextMetricsW(dc, &metrics);
    *textHeight = metrics.tmHeight;
    gdi32::SetBkMode(dc, TRANSPARENT);
    for (const Label& l : labels) {
      gdi32::SetTextColor(dc, l.color);
      int length = 0;
      while (l.text[length] != 0) ++length;
      gdi32::TextOutW(dc, l.x, l.y, reinterpret_cast<LPCWSTR>(l.text), length);
    }
    std::vector<uint32_t> out(pixels, pixels + width * height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    gdi32::SelectObject(dc, oldFont);
    gdi32::SelectObject(dc, oldBitmap);
    gdi32::DeleteDC(dc);
    gdi32::DeleteObject(bitmap);
    return out;
  }
  static int TextHeight() {
    int h = 0;
    Render(1, 1, {}, &h);
    return h;
  }

  // Pixels of the screen rectangle that differ from the expected image.
  static int Differences(const kvtest::ScreenDump& dump, int left, int top, int width, int height,
                         const std::vector<uint32_t>& expected) {
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) wrong += dump.Rgb(left + x, top + y) != expected[y * width + x];
    }
    return wrong;
  }

  bool CursorVisible() { return xin::CursorVisible(); }

  void BuildMenu() {
    ASSERT_EQ(AppendMenuItemByName(nullptr, "File"), 0);
    ASSERT_EQ(AppendMenuItemByName("File", "Open"), 0);
    ASSERT_EQ(AppendMenuItemByName("File", "Save"), 0);
    ASSERT_EQ(SetMenuItemEnabledByName("Save", 0), 0);
    ASSERT_EQ(AppendMenuItemByName(nullptr, "Edit"), 0);
    ASSERT_EQ(AppendMenuItemByName("Edit", "Cut"), 0);
  }
};

TEST_F(MenuDisplay, TheBarItsPopupsAndTheAccelerators) {
  BuildMenu();
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  SetInactiveRunAllowed(1);  // the pump goes on while the menu counts the window inactive
  PumpFor(10);

  // Showing and hiding the bar: the drawing keeps its client size and the
  // window's height changes by what AdjustWindowRectEx gives the bar.
  auto sizes = [](int* clientHeight, int* windowHeight) {
    int width = 0;
    GetWindowClientSize(&width, clientHeight);
    RECT r{};
    WinApi.GetWindowRect(GetAppWindow(), &r);
    *windowHeight = r.bottom - r.top;
  };
  int clientWith = 0, windowWith = 0, clientWithout = 0, windowWithout = 0;
  sizes(&clientWith, &windowWith);
  ASSERT_EQ(ShowMenu(0), 0);
  sizes(&clientWithout, &windowWithout);
  RECT a{0, 0, 100, 100}, b{0, 0, 100, 100};
  DWORD style = static_cast<DWORD>(WinApi.GetWindowLongW(GetAppWindow(), GWL_STYLE));
  WinApi.AdjustWindowRectEx(&a, style, TRUE, 0);
  WinApi.AdjustWindowRectEx(&b, style, FALSE, 0);
  EXPECT_EQ(clientWith, 480);
  EXPECT_EQ(clientWithout, 480);
  EXPECT_EQ(windowWith - windowWithout, (a.bottom - a.top) - (b.bottom - b.top));
  EXPECT_EQ(IsMenuShown(), 0);
  ASSERT_EQ(ShowMenu(1), 0);
  sizes(&clientWith, &windowWith);
  EXPECT_EQ(clientWith, 480);
  PumpFor(20);

  // The labels as the screen shows them.
  RECT bar = Bar();
  int barWidth = bar.right - bar.left;
  int textHeight = TextHeight();
  RECT file = BarItem(0), edit = BarItem(1);
  EXPECT_EQ(file.left, 0);
  EXPECT_EQ(edit.left, file.right);
  std::vector<uint32_t> expected =
      Render(barWidth, kBar,
             {{u"File", file.left + kBarPad, (kBar - textHeight) / 2, RGB(0, 0, 0)},
              {u"Edit", edit.left + kBarPad, (kBar - textHeight) / 2, RGB(0, 0, 0)}},
             &textHeight);
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take());
  EXPECT_EQ(Differences(dump, bar.left, bar.top, barWidth, kBar, expected), 0);

  // A click on "File" opens its popup under it; the window counts as inactive.
  Click(bar.left + (file.left + file.right) / 2, bar.top + kBar / 2);
  ASSERT_TRUE(PumpUntil([] { return user32::User32_OpenPopups().size() == 1; }));
  PumpFor(20);
  RECT popup = user32::User32_OpenPopups()[0].Screen;
  EXPECT_EQ(popup.left, bar.left + file.left);
  EXPECT_EQ(popup.top, bar.top + kBar);
  EXPECT_EQ(IsWindowActive(), 0);
  int popupWidth = popup.right - popup.left, popupHeight = popup.bottom - popup.top;
  EXPECT_EQ(popupHeight, 2 * kFrame + 2 * 20);
  int labelY = (20 - textHeight) / 2;
  std::vector<uint32_t> rows =
      Render(popupWidth, popupHeight,
             {{u"Open", kFrame + kMarkArea, kFrame + labelY, RGB(0, 0, 0)},
              {u"Save", kFrame + kMarkArea, kFrame + 20 + labelY, RGB(0x6D, 0x6D, 0x6D)}},
             &textHeight);
  ASSERT_TRUE(dump.Take());
  // Inside the frame, the rows show their labels where expected.
  int wrong = 0;
  for (int y = kFrame; y < popupHeight - kFrame; ++y) {
    for (int x = kFrame; x < popupWidth - kFrame; ++x) wrong += dump.Rgb(popup.left + x, popup.top + y) != rows[y * popupWidth + x];
  }
  EXPECT_EQ(wrong, 0);

  // "Open" chosen: recorded once; the popup closes and the window is active again.
  Click(popup.left + 30, popup.top + kFrame + 10);
  ASSERT_TRUE(PumpUntil([] { return IsAnyMenuItemSelected() == 1; }));
  EXPECT_EQ(PollMenuItemSelectedByName("Open"), 1);
  EXPECT_EQ(PollMenuItemSelectedByName("Open"), 0);
  EXPECT_TRUE(user32::User32_OpenPopups().empty());
  EXPECT_TRUE(PumpUntil([] { return IsWindowActive() == 1; }));

  // A greyed item sends nothing; Escape closes without a command.
  Click(bar.left + (file.left + file.right) / 2, bar.top + kBar / 2);
  ASSERT_TRUE(PumpUntil([] { return user32::User32_OpenPopups().size() == 1; }));
  PumpFor(20);
  Click(popup.left + 30, popup.top + kFrame + 30);
  PumpFor(50);
  EXPECT_EQ(user32::User32_OpenPopups().size(), 1u) << "a click on a greyed item keeps the menu open";
  Key("Escape");
  ASSERT_TRUE(PumpUntil([] { return user32::User32_OpenPopups().empty(); }));
  PumpFor(20);
  EXPECT_EQ(IsAnyMenuItemSelected(), 0);

  // Ctrl+O through the accelerator table.
  ASSERT_EQ(AddAcceleratorKeyByName("Open", 0x18, 1, 0, 0), 0);
  MoveTo((WindowSystemState.clientRectScreen.left + WindowSystemState.clientRectScreen.right) / 2,
         (WindowSystemState.clientRectScreen.top + WindowSystemState.clientRectScreen.bottom) / 2);
  Key("o", "Control_L");
  ASSERT_TRUE(PumpUntil([] { return IsAnyMenuItemSelected() == 1; }));
  EXPECT_EQ(PollMenuItemSelectedByName("Open"), 1);
  ClearAcceleratorKeys();
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(MenuDisplay, TheCursorOverTheDrawingTheBarAndTheFrame) {
  BuildMenu();
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  RECT client = WindowSystemState.clientRectScreen;
  int cx = (client.left + client.right) / 2, cy = (client.top + client.bottom) / 2;
  auto settle = [&](int x, int y) {
    MoveTo(x, y);
    PumpFor(30);
  };

  ASSERT_EQ(SetMouseDisplay(0), 0);
  settle(cx, cy);
  EXPECT_TRUE(CursorVisible()) << "a shown menu bar keeps the cursor visible";
  ASSERT_EQ(SetCursorIgnoresMenu(1), 0);
  settle(cx + 5, cy + 5);
  EXPECT_FALSE(CursorVisible()) << "hidden over the drawing";
  settle(cx, client.top - kBar / 2);
  EXPECT_TRUE(CursorVisible()) << "shown over the menu bar";
  settle(cx, cy);
  EXPECT_FALSE(CursorVisible());
  settle(client.left - 3, cy);
  EXPECT_TRUE(CursorVisible()) << "shown over the frame";
  ASSERT_EQ(SetMouseDisplay(1), 0);
  settle(cx, cy);
  EXPECT_TRUE(CursorVisible());
  SetCursorIgnoresMenu(0);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(MenuDisplay, TheCursorStaysInsideTheClientArea) {
  ASSERT_EQ(AllowCursorOutsideWindow(0), 0) << "before start-up: only stored";
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  RECT client = WindowSystemState.clientRectScreen;
  MoveTo((client.left + client.right) / 2, (client.top + client.bottom) / 2);
  PumpFor(30);
  EXPECT_EQ(WindowSystemState.cursorClipped, 1);
  MoveTo(2, 2);
  PumpFor(10);
  int rootX = 0, rootY = 0;
  xin::Pointer(&rootX, &rootY);
  EXPECT_GE(rootX, client.left);
  EXPECT_LT(rootX, client.right);
  EXPECT_GE(rootY, client.top);
  EXPECT_LT(rootY, client.bottom);

  ASSERT_EQ(AllowCursorOutsideWindow(1), 0);
  MoveTo(2, 2);
  PumpFor(10);
  xin::Pointer(&rootX, &rootY);
  EXPECT_EQ(rootX, 2) << "released";
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
