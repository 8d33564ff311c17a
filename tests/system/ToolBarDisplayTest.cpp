// The toolbar on a real X display (Xvfb in scripts/test): the buttons' images
// as xwd reads them against the strip as ImageMagick reads it, a GDI draw
// over the whole client area that leaves the toolbar alone, XTest clicks on a
// push button (latched once) and on a check button (the control's state),
// the cursor over the toolbar while hidden over the drawing, and the pointer
// placed through the toolbar's rows.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWindowToolBar.h"
#include "DisplayTestSupport.h"

namespace {

using systemtest::DisplayTest;

constexpr int kImage = 16;
constexpr int kButtonWidth = kImage + 8, kButtonHeight = kImage + 7, kBarHeight = kButtonHeight + 6;
constexpr int kButtonTop = (kBarHeight - kButtonHeight) / 2;

class ToolBarDisplay : public DisplayTest {
 protected:
  void TearDown() override {
    DisplayTest::TearDown();
    SetHardwareAcceleration(1);
    SetWindowStyleKind(0);
    SetWindowScale(1.0, 1.0);
  }
  static void Click(int x, int y) {
    xin::MoveTo(x, y);
    PumpFor(5);
    xin::Button();
  }

  // A strip of 16 images, each its own colour with a white point at (i, 15 - i),
  // and its pixels as ImageMagick reads the file (0x00RRGGBB, rows from the top).
  std::vector<uint32_t> MakeStrip(const std::string& path) {
    std::string command = "convert";
    for (int i = 0; i < 16; ++i) {
      command += " \\( -size 16x16 xc:'rgb(" + std::to_string(i * 16) + ",100," + std::to_string(255 - i * 16) +
                 ")' -fill white -draw 'point " + std::to_string(i) + "," + std::to_string(15 - i) + "' \\)";
    }
    command += " +append " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    FILE* pipe = popen(("convert " + path + " -depth 8 rgb:-").c_str(), "r");
    std::vector<unsigned char> rgb(256 * 16 * 3);
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {};
    EXPECT_EQ(fread(rgb.data(), 1, rgb.size(), pipe), rgb.size());
    pclose(pipe);
    std::vector<uint32_t> pixels(256 * 16);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    }
    return pixels;
  }

  // The screen point of pixel (x, y) of button `index`'s image.
  static POINT ImagePixel(int index, int x, int y) {
    const RECT& client = WindowSystemState.clientRectScreen;
    return POINT{client.left + index * kButtonWidth + (kButtonWidth - kImage) / 2 + x,
                 client.top + kButtonTop + (kButtonHeight - kImage) / 2 + y};
  }
  static POINT ButtonCentre(int index) {
    const RECT& client = WindowSystemState.clientRectScreen;
    return POINT{client.left + index * kButtonWidth + kButtonWidth / 2, client.top + kButtonTop + kButtonHeight / 2};
  }
};

TEST_F(ToolBarDisplay, ButtonsAsDrawnClickedAndTheCursorOverThem) {
  std::string path = dir_ + "/strip.png";
  std::vector<uint32_t> strip = MakeStrip(path);
  ASSERT_EQ(strip.size(), 256u * 16u);
  SetHardwareAcceleration(0);  // the GDI draw below checks the software renderer's window
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  SetInactiveRunAllowed(1);
  ASSERT_EQ(CreateToolBar(path.c_str(), 16, -1), 0);
  ASSERT_EQ(MeasureToolBar(), kBarHeight);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(AppendToolBarButton(0, 0, i, i + 1), 0);
  ASSERT_EQ(AppendToolBarButton(1, 0, 14, 15), 0);  // a check button
  ASSERT_EQ(AppendToolBarButton(0, 2, 15, 16), 0);  // disabled: greyed
  PumpFor(30);

  // A GDI draw over the whole client area does not reach the toolbar.
  HDC dc = WinApi.GetDC(GetAppWindow());
  ASSERT_NE(dc, nullptr);
  RECT client{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  ASSERT_TRUE(WinApi.BitBlt(dc, 0, 0, client.right, client.bottom, nullptr, 0, 0, WHITENESS));
  WinApi.ReleaseDC(GetAppWindow(), dc);

  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take());
  int wrong = 0;
  for (int i = 0; i < 15; ++i) {
    for (int y = 0; y < kImage; ++y) {
      for (int x = 0; x < kImage; ++x) {
        POINT p = ImagePixel(i, x, y);
        wrong += dump.Rgb(p.x, p.y) != strip[static_cast<size_t>(y) * 256 + i * kImage + x];
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "every enabled button shows its image in its place";
  int coloured = 0;
  for (int y = 0; y < kImage; ++y) {
    for (int x = 0; x < kImage; ++x) {
      POINT p = ImagePixel(15, x, y);
      uint32_t v = dump.Rgb(p.x, p.y);
      coloured += ((v >> 16) & 0xFF) != (v & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF);
    }
  }
  EXPECT_EQ(coloured, 0) << "the disabled button is greyed";
  const RECT& screen = WindowSystemState.clientRectScreen;
  EXPECT_EQ(dump.Rgb(screen.left + 5, screen.top + kBarHeight + 5), 0xFFFFFFu) << "the draw below the toolbar shows";

  // A push button's click is latched once.
  POINT third = ButtonCentre(2);
  Click(third.x, third.y);
  ASSERT_TRUE(PumpUntil([] { return WindowSystemState.toolBarButtons[ToolBar_FindButton(3)].clicked == 1; }));
  EXPECT_EQ(ReadToolBarButtonState(3), 1);
  EXPECT_EQ(ReadToolBarButtonState(3), 0);

  // A check button reports the control's state: checked, then not.
  POINT check = ButtonCentre(14);
  Click(check.x, check.y);
  EXPECT_TRUE(PumpUntil([] { return ReadToolBarButtonState(15) == 1; }));
  ASSERT_TRUE(dump.Take());
  POINT corner{screen.left + 14 * kButtonWidth, screen.top + kButtonTop};
  EXPECT_NE(dump.Rgb(corner.x, corner.y), dump.Rgb(corner.x - 2, corner.y)) << "a checked button is drawn sunken";
  Click(check.x, check.y);
  EXPECT_TRUE(PumpUntil([] { return ReadToolBarButtonState(15) == 0; }));
  // A click on the disabled button sends nothing.
  POINT disabled = ButtonCentre(15);
  Click(disabled.x, disabled.y);
  PumpFor(30);
  EXPECT_EQ(ReadToolBarButtonState(16), 0);

  // Hidden over the drawing, shown over the toolbar.
  ASSERT_EQ(SetMouseDisplay(0), 0);
  xin::MoveTo(screen.left + 300, screen.top + 300);
  PumpFor(30);
  EXPECT_FALSE(xin::CursorVisible()) << "hidden over the drawing";
  xin::MoveTo(screen.left + 600, screen.top + kBarHeight / 2);
  PumpFor(30);
  EXPECT_TRUE(xin::CursorVisible()) << "shown over the toolbar";
  xin::MoveTo(screen.left + 300, screen.top + 300);
  PumpFor(30);
  EXPECT_FALSE(xin::CursorVisible());
  SetMouseDisplay(1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(ToolBarDisplay, ThePointerPlacedBelowAToolbarOfElevenPixelImages) {
  // 640 x 480 at scale 2 under a 24-pixel toolbar: (50, 50) is the desktop
  // point (client left + 100, client top + 24 + 100), both ways.
  std::string path = dir_ + "/eleven.png";
  ASSERT_EQ(std::system(("convert -size 22x11 xc:gray " + path).c_str()), 0);
  ASSERT_EQ(SetWindowScale(2.0, 2.0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  ASSERT_EQ(CreateToolBar(path.c_str(), 2, -1), 0);
  ASSERT_EQ(MeasureToolBar(), 24);
  PumpFor(20);
  const RECT& client = WindowSystemState.clientRectScreen;
  ASSERT_EQ(Window_SetCursorPosition(50, 50), 0);
  PumpFor(5);
  int x = 0, y = 0;
  xin::Pointer(&x, &y);
  EXPECT_EQ(x, client.left + 100);
  EXPECT_EQ(y, client.top + 24 + 100);
  int sx = -1, sy = -1;
  ASSERT_EQ(Window_GetCursorPosition(&sx, &sy), 0);
  EXPECT_EQ(sx, 50);
  EXPECT_EQ(sy, 50);
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
