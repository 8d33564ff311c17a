// Where a frame lands in the output window's back buffer on the Direct3D 11
// back end, full screen and windowed, as a table. Full-screen display modes
// cannot be switched on Xvfb, so the destination is asked of the back end
// with the screen and display sizes set in its records; the expected
// rectangles are the screen scaled to fit the display with its aspect kept
// and centred, worked out here in 64-bit integers.
#include <gtest/gtest.h>

#include <cstdint>

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"
#include "KvWindow.h"

namespace {

// The screen fitted into a display of the given size and centred.
RECT PresentDest_Fitted(int64_t screenW, int64_t screenH, int64_t displayW, int64_t displayH) {
  int64_t w = displayW, h = displayW * screenH / screenW;
  if (screenW * displayH < screenH * displayW) {  // the screen is narrower than the display
    h = displayH;
    w = displayH * screenW / screenH;
  }
  int64_t left = (displayW - w) / 2, top = (displayH - h) / 2;
  return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + w), static_cast<LONG>(top + h)};
}

class D3D11PresentDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ = GraphicsSystem;
    windowMode_ = WindowSystemState.windowMode;
  }
  void TearDown() override {
    GraphicsSystemState& g = GraphicsSystem;
    g.actualFullScreenMode = graphics_.actualFullScreenMode;
    g.screenWidth = graphics_.screenWidth;
    g.screenHeight = graphics_.screenHeight;
    g.fullScreenDisplayMode = graphics_.fullScreenDisplayMode;
    g.fullScreenRect = graphics_.fullScreenRect;
    g.lowResolutionEmulation = graphics_.lowResolutionEmulation;
    WindowSystemState.windowMode = windowMode_;
    // The monitor list a test had built on demand (the desktop size) goes
    // with the test, as the back end's end would free it: a later test that
    // starts from fresh graphics state would otherwise lose it unfreed.
    if (graphics_.monitors == nullptr) Graphics_FreeMonitorList();
  }
  static RECT Destination(int windowed, int mode, int screenW, int screenH, int displayW, int displayH) {
    GraphicsSystemState& g = GraphicsSystem;
    WindowSystemState.windowMode = windowed;
    g.actualFullScreenMode = mode;
    g.screenWidth = screenW;
    g.screenHeight = screenH;
    g.fullScreenDisplayMode = DisplayMode{displayW, displayH, 32, 60};
    g.lowResolutionEmulation = 0;
    RECT source{0, 0, screenW, screenH};
    return Graphics_D3D11_PresentDestination(0, &source);
  }
  GraphicsSystemState graphics_{};
  int windowMode_ = 1;
};

void PresentDest_Expect(const RECT& got, const RECT& want, const char* what) {
  EXPECT_EQ(got.left, want.left) << what;
  EXPECT_EQ(got.top, want.top) << what;
  EXPECT_EQ(got.right, want.right) << what;
  EXPECT_EQ(got.bottom, want.bottom) << what;
}

TEST_F(D3D11PresentDestination, FullScreenModesTwoAndThreeAsATable) {
  struct Row {
    int mode, screenW, screenH, displayW, displayH;
    const char* what;
  };
  const Row rows[] = {
      {2, 640, 480, 1920, 1080, "mode 2: the screen as it is at the top left"},
      {2, 800, 600, 640, 480, "mode 2: a screen larger than the display is not shrunk"},
      {3, 640, 480, 1920, 1080, "mode 3: 4:3 on a wide display, bars left and right"},
      {3, 1280, 720, 1024, 768, "mode 3: 16:9 on a 4:3 display, bars above and below"},
      {3, 800, 600, 800, 600, "mode 3: the display's own size"},
      {3, 300, 200, 1366, 768, "mode 3: an odd remainder split towards the top left"},
      {3, 160, 120, 1600, 1200, "mode 3: an exact multiple"},
  };
  for (const Row& r : rows) {
    RECT want = r.mode == 2 ? RECT{0, 0, r.screenW, r.screenH}
                            : PresentDest_Fitted(r.screenW, r.screenH, r.displayW, r.displayH);
    PresentDest_Expect(Destination(0, r.mode, r.screenW, r.screenH, r.displayW, r.displayH), want, r.what);
  }
}

// Mode 1 fits the screen to the desktop of the monitor in use.
TEST_F(D3D11PresentDestination, FullScreenModeOneFitsTheDesktop) {
  int desktopW = 0, desktopH = 0;
  GetDefaultDisplayState(&desktopW, &desktopH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (desktopW <= 0 || desktopH <= 0) GTEST_SKIP() << "no desktop size on this driver";
  PresentDest_Expect(Destination(0, 1, 320, 240, 0, 0), PresentDest_Fitted(320, 240, desktopW, desktopH), "4:3");
  PresentDest_Expect(Destination(0, 1, 1000, 250, 0, 0), PresentDest_Fitted(1000, 250, desktopW, desktopH), "4:1");
}

// Windowed, the screen goes to the top left at its size (window scale 1);
// full-screen mode 2 with a window shown is the windowed rule.
TEST_F(D3D11PresentDestination, WindowedFramesKeepTheirSize) {
  PresentDest_Expect(Destination(1, 0, 320, 200, 1920, 1080), RECT{0, 0, 320, 200}, "windowed");
  PresentDest_Expect(Destination(1, 2, 320, 200, 1920, 1080), RECT{0, 0, 320, 200}, "windowed, mode 2 asked");
}

}  // namespace
