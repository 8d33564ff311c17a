// Where the screen's picture lands on the X server (read back with xwd, an
// independent X client), on each of the three back ends chosen before
// start-up: full screen on a 1920 x 1080 display, entered before start-up
// and while running, fits the screen centred with black bars beside it; a
// resizable window shrunk below its scaled size shows the scaled screen from
// its top-left corner, cropped, where the mouse positions map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "D3D11LibraryFixture.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace screenplacement {

using kvtest::BackEnd;

constexpr uint32_t kBlue = 0x2040C0u, kRed = 0xE01010u, kGreen = 0x10D020u, kBlack = 0u;

// The colour the screen shows at a screen pixel.
uint32_t ScreenColour(int x, int y, const RECT& red, const RECT& green) {
  auto in = [x, y](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  return in(red) ? kRed : in(green) ? kGreen : kBlue;
}

// The main window's client area on the X server: client pixel (x, y) shows
// screen pixel (trunc(x / scale), trunc(y / scale)), from the client's
// top-left corner. Pixels whose neighbours map to another colour are not
// judged (the stretch may filter).
void ExpectClientShowsTheScreen(double scale, const RECT& red, const RECT& green, int atLeast) {
  HWND window = GetAppWindow();
  RECT client{};
  ASSERT_TRUE(WinApi.GetClientRect(window, &client));
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(window, &origin));
  kvtest::ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  auto colourAt = [&](int x, int y) {
    return ScreenColour(static_cast<int>(x / scale), static_cast<int>(y / scale), red, green);
  };
  int wrong = 0, judged = 0;
  std::string first;
  for (int y = 1; y < client.bottom - 1; y += 3) {
    for (int x = 1; x < client.right - 1; x += 5) {
      const uint32_t want = colourAt(x, y);
      if (colourAt(x - 1, y - 1) != want || colourAt(x + 1, y + 1) != want) continue;
      ++judged;
      const uint32_t got = screen.Rgb(origin.x + x, origin.y + y);
      if (got != want && wrong++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "client (%d, %d) is %06X, wanted %06X", x, y, got, want);
        first = text;
      }
    }
  }
  EXPECT_GT(judged, atLeast);
  EXPECT_EQ(wrong, 0) << "first: " << first;
}

class ScreenPlacement : public kvtest::D3D11LibraryTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  ScreenPlacement() : D3D11LibraryTest("kvplacement") {}
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChangeWindowMode(1);
    SetWindowScale(1.0, 1.0);
    SetWindowResizable(0, 0);
    kvtest::D3D11LibraryTest::TearDown();
  }
  void Choose() {
    const BackEnd b = GetParam();
    ASSERT_EQ(ChooseD3DApiLevel(b == BackEnd::kDirect3D11 ? 3 : b == BackEnd::kDirect3D9 ? 1 : 0), 0);
  }
  void ExpectBackEnd() {
    const BackEnd b = GetParam();
    ASSERT_EQ(Backend.kind, b == BackEnd::kDirect3D11  ? KV_BACKEND_D3D11
                            : b == BackEnd::kDirect3D9 ? KV_BACKEND_D3D9
                                                       : KV_BACKEND_SOFTWARE);
  }
  // A blue screen with a red rectangle near its top-left corner and a green
  // one near its bottom-right corner (screen rectangles, right and bottom
  // excluded), presented a few times between pumps.
  static void DrawPicture(int width, int height, const RECT& red, const RECT& green) {
    SetClearColor(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
      PumpMessages();
      ASSERT_EQ(ClearScreen(), 0);
      ASSERT_EQ(DrawFilledRectangle(0, 0, width, height, MakeScreenColor(0x20, 0x40, 0xC0)), 0);
      ASSERT_EQ(DrawFilledRectangle(red.left, red.top, red.right, red.bottom, MakeScreenColor(0xE0, 0x10, 0x10)), 0);
      ASSERT_EQ(DrawFilledRectangle(green.left, green.top, green.right, green.bottom, MakeScreenColor(0x10, 0xD0, 0x20)),
                0);
      ASSERT_EQ(PresentScreen(), 0);
    }
  }
};

struct FullScreenCase {
  const char* name;
  int width, height;
  double scale;       // the window's scale before the switch
  bool whileRunning;  // full screen entered while the library runs (else before start-up)
};

// The screen fitted into the display keeping its shape, centred: a display
// pixel inside that rectangle shows the screen pixel under its centre. Only
// pixels whose neighbours on the screen share their colour are judged (the
// stretch may filter), and the bars beside the rectangle are black.
TEST_P(ScreenPlacement, FullScreenFitsTheScreenCentredWithBlackBars) {
  const FullScreenCase cases[] = {
      {"320 x 240 in full screen from start-up", 320, 240, 1.0, false},
      {"400 x 300 at scale 1.5, switched to full screen while running", 400, 300, 1.5, true},
      {"640 x 200 in full screen from start-up: bars above and below", 640, 200, 1.0, false},
  };
  for (const FullScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Choose();
    SetScreenMode(c.width, c.height, 32, 0);
    SetWindowScale(c.scale, c.scale);
    ChangeWindowMode(c.whileRunning ? 1 : 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ExpectBackEnd();
    for (int i = 0; i < 5; ++i) PumpMessages();
    if (c.whileRunning) {
      ASSERT_EQ(ChangeWindowMode(0), 0);
      for (int i = 0; i < 10; ++i) PumpMessages();
    }
    ASSERT_EQ(GetActualFullScreenMode(), 0);
    const RECT red{20, 20, 100, 80}, green{c.width - 100, c.height - 80, c.width - 20, c.height - 20};
    DrawPicture(c.width, c.height, red, green);
    if (HasFatalFailure()) return;

    const int displayWidth = 1920, displayHeight = 1080;
    int fittedWidth = displayHeight * c.width / c.height, fittedHeight = displayHeight;
    if (fittedWidth >= displayWidth) {
      fittedHeight = displayWidth * c.height / c.width;
      fittedWidth = displayWidth;
    }
    const int left = (displayWidth - fittedWidth) / 2, top = (displayHeight - fittedHeight) / 2;
    kvtest::ScreenDump screen;
    ASSERT_TRUE(screen.Take());
    ASSERT_GE(screen.Width(), static_cast<uint32_t>(displayWidth));
    int wrong = 0, judged = 0;
    std::string first;
    for (int y = 3; y < displayHeight; y += 29) {
      for (int x = 5; x < displayWidth; x += 31) {
        uint32_t want = kBlack;
        if (x >= left && x < left + fittedWidth && y >= top && y < top + fittedHeight) {
          const int sx = static_cast<int>((x - left + 0.5) * c.width / fittedWidth);
          const int sy = static_cast<int>((y - top + 0.5) * c.height / fittedHeight);
          want = ScreenColour(sx, sy, red, green);
          bool plain = true;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = sx + dx, ny = sy + dy;
              if (nx >= 0 && ny >= 0 && nx < c.width && ny < c.height && ScreenColour(nx, ny, red, green) != want)
                plain = false;
            }
          if (!plain) continue;
        } else if (x >= left - 2 && x < left + fittedWidth + 2 && y >= top - 2 && y < top + fittedHeight + 2) {
          continue;  // beside the rectangle's edge
        }
        ++judged;
        const uint32_t got = screen.Rgb(x, y);
        if (got != want && wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) is %06X, wanted %06X", x, y, got, want);
          first = text;
        }
      }
    }
    EXPECT_GT(judged, 2000);
    EXPECT_EQ(wrong, 0) << "first: " << first;
    if (c.whileRunning) {
      // Back to the window at its scale.
      ASSERT_EQ(ChangeWindowMode(1), 0);
      for (int i = 0; i < 10; ++i) PumpMessages();
      RECT client{};
      ASSERT_TRUE(WinApi.GetClientRect(GetAppWindow(), &client));
      EXPECT_EQ(client.right, static_cast<LONG>(c.width * c.scale));
      EXPECT_EQ(client.bottom, static_cast<LONG>(c.height * c.scale));
      DrawPicture(c.width, c.height, red, green);
      if (HasFatalFailure()) return;
      SCOPED_TRACE("back in a window");
      ExpectClientShowsTheScreen(c.scale, red, green, 5000);
    }
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

// A resizable window at scale 2, not stretched, shrunk to fewer rows than
// the scaled screen has: client pixel (x, y) shows screen pixel
// (x / 2, y / 2), as the mouse maps it; the rows below the client are cut.
TEST_P(ScreenPlacement, AShrunkScaledWindowShowsTheScreenFromItsTopLeftCorner) {
  Choose();
  const int width = 320, height = 240;
  SetScreenMode(width, height, 32, 0);
  SetWindowScale(2.0, 2.0);
  SetWindowResizable(1, 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ExpectBackEnd();
  HWND window = GetAppWindow();
  RECT outer{};
  ASSERT_TRUE(WinApi.GetWindowRect(window, &outer));
  const int lost = 147;  // the client keeps 333 of its 480 rows
  ASSERT_TRUE(WinApi.SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top - lost,
                                  SWP_NOMOVE | SWP_NOZORDER));
  for (int i = 0; i < 10; ++i) PumpMessages();
  RECT client{};
  ASSERT_TRUE(WinApi.GetClientRect(window, &client));
  ASSERT_EQ(client.right, 640);
  ASSERT_EQ(client.bottom, 480 - lost);
  const RECT red{10, 20, 30, 40}, green{200, 150, 220, 165};
  DrawPicture(width, height, red, green);
  if (HasFatalFailure()) return;
  ExpectClientShowsTheScreen(2.0, red, green, 10000);
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, ScreenPlacement,
                         ::testing::Values(BackEnd::kDirect3D11, BackEnd::kDirect3D9, BackEnd::kSoftware),
                         kvtest::BackEndName);

}  // namespace screenplacement
