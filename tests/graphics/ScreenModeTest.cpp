// The screen mode: the stored values and their checks, the full-screen
// display-mode choice and destination rectangle over a monitor of known
// modes, the conversions between display and screen, the user screen
// formats, and the mode change of a running library with its fallback to
// 640 x 480 (a display that refuses every other size).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "GraphicsTestSupport.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// A clean graphics record with one monitor of the given modes (1920 x 1080,
// 32-bit, 60 Hz desktop) in place of the display's list.
class ScreenModeTest : public ::testing::Test {
 protected:
  // The window mode lives in WindowSystemState, outside the graphics record reset here, so it is
  // saved apart and TearDown puts it back. The monitor is described but not yet installed:
  // GraphicsSystem.monitors stays unset until a test calls UseModes.
  void SetUp() override {
    GraphicsSystem = GraphicsSystemState{};
    savedWindowMode_ = WindowSystemState.windowMode;
    monitor_ = MonitorDesc{};
    monitor_.primary = 1;
    // The right edge can equal the width, and below the bottom edge the height, only because left
    // and top stay 0, the desktop origin. A test that moves the monitor has to set its edges
    // itself.
    monitor_.right = monitor_.width = monitor_.desktopWidth = 1920;
    monitor_.bottom = monitor_.height = monitor_.desktopHeight = 1080;
    monitor_.colorBits = 32;
    monitor_.refreshRate = 60;
  }
  void TearDown() override {
    GraphicsSystem.monitors = nullptr;  // the list is the test's, not the heap's
    GraphicsSystem = GraphicsSystemState{};
    WindowSystemState.windowMode = savedWindowMode_;
    // SetScreenMode also changes MemImgSystem.screenColorType, which resetting GraphicsSystem does
    // not reach. Without this call a 32-bit mode set by one test would carry over into the next.
    MemImg_SetScreenPixelType(0);
  }
  // The monitor points into modes_ and GraphicsSystem points at monitor_, so both must outlive
  // every use of the list. A second call replaces the vector's buffer and therefore has to set the
  // pointer and count again, as it does. An empty list gives a count of 0.
  void UseModes(std::vector<DisplayMode> modes) {
    modes_ = std::move(modes);
    monitor_.modes = modes_.data();
    monitor_.modeCount = static_cast<int32_t>(modes_.size());
    GraphicsSystem.monitors = &monitor_;
    GraphicsSystem.monitorCount = 1;
    GraphicsSystem.primaryMonitor = 0;
  }
  // Writes the values straight into the record instead of through SetScreenMode, so none of that
  // function's checks or side effects take part and only the code under test decides the result.
  static void Screen(int width, int height, int depth, int refresh) {
    Graphics_SetScreenSizeValues(width, height);
    GraphicsSystem.colorBitDepth = depth;
    GraphicsSystem.refreshRate = refresh;
  }

  MonitorDesc monitor_{};
  std::vector<DisplayMode> modes_;
  int savedWindowMode_ = 0;
};

bool SameMode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.colorBits == b.colorBits && a.refreshRate == b.refreshRate;
}

TEST_F(ScreenModeTest, ValuesStoredBeforeStartUp) {
  EXPECT_EQ(SetScreenMode(800, 600, 24, 0), -1);
  EXPECT_EQ(SetScreenMode(0, 600, 32, 0), -1);
  EXPECT_EQ(SetScreenMode(800, -1, 32, 0), -1);
  // The record still holds the 0 from SetUp, yet GetScreenSize below reports 640 x 480 and the
  // depth reads as 16: the defaults are supplied by the queries, not stored by the refused calls.
  EXPECT_EQ(GraphicsSystem.screenWidth, 0) << "refused values change nothing";
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(GetScreenBitDepth(), 16);

  EXPECT_EQ(SetScreenMode(800, 600, 0, 75), 0);
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  int depth = 0;
  GetScreenModeValues(&width, &height, &depth);
  EXPECT_EQ(depth, 16) << "depth 0 means 16";
  EXPECT_EQ(GraphicsSystem.refreshRate, 75);
  // The pixel type of memory images follows the screen depth at once, before start-up: RGB565 for
  // 16 bits here, XRGB8 after the 32-bit request below.
  EXPECT_EQ(MemImgSystem.screenColorType, MEMIMG_COLOR_RGB565);
  EXPECT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
  EXPECT_EQ(MemImgSystem.screenColorType, MEMIMG_COLOR_XRGB8);

  // 320 x 240 emulation forces its size on every request, even a bad one.
  EXPECT_EQ(SetLowResolutionEmulation(1), 0);
  EXPECT_EQ(GraphicsSystem.screenWidth, 320);
  EXPECT_EQ(GraphicsSystem.fullScreenFilter, 1);
  // A height of 0 is refused with -1 in normal use, as the checks at the top of this test show for
  // other bad sizes. With emulation on, the size is replaced first, so the call succeeds.
  EXPECT_EQ(SetScreenMode(1280, 0, 32, 0), 0);
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

TEST_F(ScreenModeTest, FullScreenDisplayModeChoice) {
  // Each mode is width, height, colour bits and refresh rate. For a 640 x 480 screen 1280 x 960 is
  // the multiple k = 2 and 1920 x 1440 is k = 3, while 1920 x 1080 is none, being 3 times as wide
  // but only 2.25 times as high.
  const DisplayMode m1280{1280, 960, 32, 60}, m1920x1440{1920, 1440, 32, 60}, m1920{1920, 1080, 32, 60},
      m1920x16{1920, 1080, 16, 60}, m800{800, 600, 32, 60}, m640{640, 480, 32, 60}, m640x16{640, 480, 16, 60},
      big16{2560, 1600, 16, 60}, desktop{1920, 1080, 32, 60}, none{-1, -1, -1, -1};
  // A request of 2 looks for an exact multiple, 3 for the largest mode, 1 for the desktop if it
  // holds the screen, and 0 for the desktop in any case. The actual mode may differ: a multiple
  // with k = 2 is reported as 3 because the picture must then be stretched, and only k = 1 stays
  // 2. With no multiple at all, 700 x 500 ends as 1.
  struct Case {
    const char* what;
    std::vector<DisplayMode> modes;
    int width, height, depth, refresh, requested;
    DisplayMode chosen;
    int actual;
  } cases[] = {
      {"multiple: smallest k of the depth", {m1920x1440, m1280, m1920, m800}, 640, 480, 32, 0, 2, m1280, 3},
      {"multiple: k = 1 keeps mode 2", {m1920x1440, m1280, m640}, 640, 480, 32, 0, 2, m640, 2},
      {"multiple: another refresh falls to the depth group", {m1920x1440, m1280}, 640, 480, 32, 75, 2, m1280, 3},
      {"multiple: another depth when none of the depth", {m640x16, m1920}, 640, 480, 32, 0, 2, m640x16, 3},
      {"multiple: none at all goes to the desktop", {m1920, m800}, 700, 500, 32, 0, 2, desktop, 1},
      {"largest of the depth", {m800, m1920x1440, m1920x16}, 640, 480, 32, 0, 3, m1920x1440, 3},
      {"a larger mode of another depth wins", {m800, m1920x1440, big16}, 640, 480, 32, 0, 3, big16, 3},
      {"no modes", {}, 640, 480, 32, 0, 3, none, 3},
      {"desktop when the monitor holds the screen", {m800}, 1920, 1080, 32, 0, 1, desktop, 1},
      {"largest when the monitor is too small", {m800, m1920x1440}, 2560, 1600, 32, 0, 1, m1920x1440, 3},
      {"desktop", {m800}, 640, 480, 16, 0, 0, desktop, 0},
  };
  for (const Case& c : cases) {
    UseModes(c.modes);
    Screen(c.width, c.height, c.depth, c.refresh);
    GraphicsSystem.requestedFullScreenMode = c.requested;
    // Cleared so that the choice of the case before cannot pass for this one, since several cases
    // expect the same mode.
    GraphicsSystem.fullScreenDisplayMode = DisplayMode{};
    // Choosing returns 0 even for an empty mode list; the caller learns of that only from the mode
    // of four -1 values.
    ASSERT_EQ(Graphics_ChooseFullScreenMode(), 0);
    EXPECT_TRUE(SameMode(GraphicsSystem.fullScreenDisplayMode, c.chosen))
        << c.what << ": " << GraphicsSystem.fullScreenDisplayMode.width << "x"
        << GraphicsSystem.fullScreenDisplayMode.height << "x" << GraphicsSystem.fullScreenDisplayMode.colorBits;
    EXPECT_EQ(GetActualFullScreenMode(), c.actual) << c.what;
    // The request survives a choice that had to settle for something else, so a later choice
    // starts again from what the application asked for.
    EXPECT_EQ(GraphicsSystem.requestedFullScreenMode, c.requested) << c.what;
  }
}

// The picture keeps its proportions and is centred. For 640 x 480 on 1920 x 1080 the height limits
// the scale to 1080 / 480 = 2.25, so the width is 1440 and the left edge (1920 - 1440) / 2 = 240.
// Mode 3 fits to the chosen display mode instead: on 1280 x 1024 the scale is 2, leaving 32 rows
// above and below.
TEST_F(ScreenModeTest, FullScreenFitRectangles) {
  UseModes({});
  struct Case {
    int mode;
    int width, height;
    DisplayMode display;  // the chosen mode, read by mode 3
    RECT rect;
  } cases[] = {
      {0, 640, 480, {}, {240, 0, 1680, 1080}},
      {1, 800, 600, {}, {240, 0, 1680, 1080}},
      {0, 1920, 600, {}, {0, 240, 1920, 840}},
      {0, 0, 0, {}, {240, 0, 1680, 1080}},  // no size: 640 x 480
      {3, 640, 480, {1280, 1024, 32, 60}, {0, 32, 1280, 992}},
      {3, 800, 600, {1920, 1440, 32, 60}, {0, 0, 1920, 1440}},
      {2, 640, 480, {}, {7, 7, 7, 7}},  // an exact multiple: no rectangle
  };
  for (const Case& c : cases) {
    Screen(c.width, c.height, 32, 0);
    // The zeros are written directly after Screen, so the record holds them whatever the size
    // setter makes of a zero.
    if (c.width == 0) GraphicsSystem.screenWidth = GraphicsSystem.screenHeight = 0;
    GraphicsSystem.actualFullScreenMode = c.mode;
    GraphicsSystem.fullScreenDisplayMode = c.display;
    // The sevens are a marker: mode 2 must leave the rectangle untouched, and the other modes must
    // write all four edges.
    GraphicsSystem.fullScreenRect = RECT{7, 7, 7, 7};
    ASSERT_EQ(Graphics_ComputeFullScreenRect(), 0);
    const RECT& r = GraphicsSystem.fullScreenRect;
    EXPECT_EQ(r.left, c.rect.left) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(r.top, c.rect.top) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(r.right, c.rect.right) << "mode " << c.mode << " " << c.width << "x" << c.height;
    EXPECT_EQ(r.bottom, c.rect.bottom) << "mode " << c.mode << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(GraphicsSystem.screenWidth, 640) << "a missing size is stored as 640 x 480";
}

TEST_F(ScreenModeTest, DisplayAndScreenCoordinates) {
  UseModes({});
  Screen(640, 480, 32, 0);
  GraphicsSystem.actualFullScreenMode = 0;  // (240, 0)-(1680, 1080)
  int x = -1, y = -1;
  // The test never fills fullScreenRect, so the conversion has to get the rectangle itself. Here
  // (960 - 240) x 640 / 1440 = 320 and 540 x 480 / 1080 = 240.
  Graphics_DisplayToScreen(960, 540, &x, &y);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 240);
  Graphics_ScreenToDisplay(320, 240, &x, &y);
  EXPECT_EQ(x, 960);
  EXPECT_EQ(y, 540);
  Graphics_DisplayToScreen(240, 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  // In mode 2 the picture is unscaled and begins at the output offset, so converting is plain
  // subtraction: 160 - 100 = 60 and 90 - 50 = 40.
  GraphicsSystem.actualFullScreenMode = 2;
  GraphicsSystem.outputOffsetX = 100;
  GraphicsSystem.outputOffsetY = 50;
  Graphics_DisplayToScreen(160, 90, &x, &y);
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 40);
  Graphics_ScreenToDisplay(60, 40, &x, &y);
  EXPECT_EQ(x, 160) << "the monitor's origin is put back";
  EXPECT_EQ(y, 90);

  // Modes just outside 0 to 3 leave the outputs as the caller set them, so a caller must not read
  // them without having given them values.
  for (int mode : {-1, 4}) {
    GraphicsSystem.actualFullScreenMode = mode;
    x = y = 12345;
    Graphics_DisplayToScreen(10, 10, &x, &y);
    Graphics_ScreenToDisplay(10, 10, &x, &y);
    EXPECT_EQ(x, 12345) << mode;
    EXPECT_EQ(y, 12345) << mode;
  }
}

// A screen position sent to the display comes back as the same position at
// any stretch, fractional ones included: it goes to the display pixel nearest
// the picture's edge whose truncated conversion back gives it,
// left + ceil(x x picture width / screen width) (floor for a point left of
// the picture), and the same down the rows, on whichever monitor full screen
// shows: the monitor's desktop origin (the output offset) is added.
TEST_F(ScreenModeTest, ScreenPositionsSentToTheDisplayReadBack) {
  UseModes({});
  struct Case {
    int width, height;  // the screen; the picture is 1440 x 1080 at (240, 0) of the monitor
  };
  // These widths stretch by 2.25, 4.5 and 3.6, so most positions fall between display pixels and
  // the rounding matters.
  const Case cases[] = {{640, 480}, {320, 240}, {400, 300}};
  const POINT origins[] = {{0, 0}, {1920, 0}, {-1280, 200}};
  for (const POINT& origin : origins) {
    GraphicsSystem.outputOffsetX = origin.x;
    GraphicsSystem.outputOffsetY = origin.y;
    for (const Case& c : cases) {
      Screen(c.width, c.height, 32, 0);
      GraphicsSystem.actualFullScreenMode = 0;
      // The values reach past the left edge, where rounding must change direction, and up to the
      // last column.
      for (int x : {-3, -1, 0, 1, 2, 7, c.width / 2 + 1, c.width - 1}) {
        // Integer division truncates towards zero, so x = -1 gives y = 0: a point left of the
        // picture but level with its first row.
        const int y = x * c.height / c.width;
        // With a 400-wide screen x = 7 lies at 25.2 and goes to 26, and 26 / 3.6 = 7.2 truncates
        // back to 7, whereas 25 would give 6. Left of the picture x = -1 lies at -3.6 and goes to
        // -4, which truncates back to -1, whereas -3 would give 0.
        const double wantX =
            origin.x + 240 + (x < 0 ? std::floor(x * 1440.0 / c.width) : std::ceil(x * 1440.0 / c.width));
        const double wantY = origin.y + (y < 0 ? std::floor(y * 1080.0 / c.height) : std::ceil(y * 1080.0 / c.height));
        int displayX = 0, displayY = 0, backX = 0, backY = 0;
        ASSERT_EQ(Graphics_ScreenToDisplay(x, y, &displayX, &displayY), 0);
        EXPECT_EQ(displayX, static_cast<int>(wantX)) << c.width << " x " << c.height << " at " << x << ", " << y
                                                      << " on a monitor at " << origin.x << ", " << origin.y;
        EXPECT_EQ(displayY, static_cast<int>(wantY)) << c.width << " x " << c.height << " at " << x << ", " << y
                                                      << " on a monitor at " << origin.x << ", " << origin.y;
        ASSERT_EQ(Graphics_DisplayToScreen(displayX, displayY, &backX, &backY), 0);
        EXPECT_EQ(backX, x) << c.width << " x " << c.height << " on a monitor at " << origin.x << ", " << origin.y;
        EXPECT_EQ(backY, y) << c.width << " x " << c.height << " on a monitor at " << origin.x << ", " << origin.y;
      }
    }
    // An exact multiple: the picture at the monitor's origin, unscaled.
    Screen(640, 480, 32, 0);
    GraphicsSystem.actualFullScreenMode = 2;
    for (int x : {0, 5, 639}) {
      // The results start at -1 because 0 is an expected answer in the first round; an output that
      // was never written would otherwise go unnoticed.
      int displayX = 0, displayY = 0, backX = -1, backY = -1;
      ASSERT_EQ(Graphics_ScreenToDisplay(x, x / 2, &displayX, &displayY), 0);
      EXPECT_EQ(displayX, origin.x + x);
      EXPECT_EQ(displayY, origin.y + x / 2);
      ASSERT_EQ(Graphics_DisplayToScreen(displayX, displayY, &backX, &backY), 0);
      EXPECT_EQ(backX, x);
      EXPECT_EQ(backY, x / 2);
    }
  }
}

// The output offset is the desktop origin of the monitor full screen shows
// on: the selected display, else the primary; none in window mode.
TEST_F(ScreenModeTest, OutputOffsetIsTheOriginOfTheMonitorInUse) {
  UseModes({});
  MonitorDesc monitors[2] = {monitor_, monitor_};
  monitors[0].primary = 0;
  // Only the edges of this copy move, giving a monitor left of and lower than the primary, with a
  // negative origin. The primary is deliberately at index 1, so falling back to it cannot be
  // confused with taking index 0.
  monitors[0].left = -1280, monitors[0].top = 200, monitors[0].right = 0, monitors[0].bottom = 1224;
  GraphicsSystem.monitors = monitors;
  GraphicsSystem.monitorCount = 2;
  GraphicsSystem.primaryMonitor = 1;
  monitors[1].left = 0, monitors[1].top = 0;
  // The third case leaves displayIndex at 0 but unset, so using it by mistake would give -1280,
  // 200. The last case selects that same monitor and must still give 0, 0 because of window mode.
  struct Case {
    int windowMode, displayIndexSet, displayIndex;
    POINT offset;
  };
  const Case cases[] = {
      {0, 1, 0, {-1280, 200}},
      {0, 1, 1, {0, 0}},
      {0, 0, 0, {0, 0}},  // the primary
      {1, 1, 0, {0, 0}},  // window mode
  };
  for (const Case& c : cases) {
    WindowSystemState.windowMode = c.windowMode;
    GraphicsSystem.displayIndexSet = c.displayIndexSet;
    GraphicsSystem.displayIndex = c.displayIndex;
    // Start from 77 so that an expected offset of 0 has to be written, not merely left over.
    GraphicsSystem.outputOffsetX = GraphicsSystem.outputOffsetY = 77;
    ASSERT_EQ(Graphics_RecordOutputOffset(), 0);
    EXPECT_EQ(GraphicsSystem.outputOffsetX, c.offset.x) << c.windowMode << " " << c.displayIndexSet << " " << c.displayIndex;
    EXPECT_EQ(GraphicsSystem.outputOffsetY, c.offset.y) << c.windowMode << " " << c.displayIndexSet << " " << c.displayIndex;
  }
  // The array is local to this test, so the record must let go of it before it goes out of scope.
  GraphicsSystem.monitors = nullptr;
}

TEST_F(ScreenModeTest, QueriesInWindowMode) {
  WindowSystemState.windowMode = 1;
  // Mode 3 is one that changes the display, so the answers below differ through the window mode
  // alone: not changed in a window, changed in full screen.
  GraphicsSystem.actualFullScreenMode = 3;
  DisplayMode mode{1, 2, 3, 4};
  EXPECT_EQ(GetFullScreenDisplayMode(&mode), 0);
  EXPECT_TRUE(SameMode(mode, DisplayMode{-1, -1, -1, -1}));
  EXPECT_EQ(IsDisplayModeChanged(), 0);
  WindowSystemState.windowMode = 0;
  EXPECT_EQ(IsDisplayModeChanged(), 1);
  int requested = -1, actual = -1;
  // Selecting a mode sets the actual mode along with the requested one; the 3 stored above is
  // replaced before any display mode has been chosen.
  SelectFullScreenResolutionMode(2);
  GetFullScreenResolutionModes(&requested, &actual);
  EXPECT_EQ(requested, 2);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(GetFullScreenResolutionModes(nullptr, nullptr), 0);

  EXPECT_EQ(HasRestoreCallback(), 0);
  SetGraphRestoreHandler(nullptr);
  EXPECT_EQ(HasRestoreCallback(), 1) << "null installs the built-in restore";
}

TEST_F(ScreenModeTest, UserScreenFormats) {
  struct Case {
    int format, bits;
    uint32_t red, green, blue;
  } cases[] = {{0, 16, 0xF800, 0x07E0, 0x001F},
               {1, 16, 0xF800, 0x07C0, 0x003E},
               {2, 16, 0x7C00, 0x03E0, 0x001F},
               {3, 32, 0x000000FF, 0x0000FF00, 0x00FF0000},
               {4, 32, 0x00FF0000, 0x0000FF00, 0x000000FF}};
  // Formats 0 to 2 are 16-bit: 1 leaves the lowest bit unused and 2 the highest. Formats 3 and 4
  // are 32-bit and differ in having red and blue exchanged.
  for (const Case& c : cases) {
    const ColorFormat* f = Graphics_GetUserScreenColorFormat(c.format);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->colorDepth, c.bits) << c.format;
    EXPECT_EQ(f->redMask, c.red) << c.format;
    EXPECT_EQ(f->greenMask, c.green) << c.format;
    EXPECT_EQ(f->blueMask, c.blue) << c.format;
    EXPECT_EQ(f->alphaMask, 0u) << c.format;
  }
  // Numbers outside 0 to 4 give a null pointer, so a caller must check the result before reading
  // the format.
  EXPECT_EQ(Graphics_GetUserScreenColorFormat(5), nullptr);
  EXPECT_EQ(Graphics_GetUserScreenColorFormat(-1), nullptr);

  uint16_t pixels[4] = {};
  EXPECT_EQ(AttachUserScreenImage(pixels, 2), 0);
  EXPECT_EQ(GraphicsSystem.userScreenDirect, 0) << "format 2 is converted at present";
  EXPECT_EQ(AttachUserScreenImage(pixels, 4), 0);
  EXPECT_EQ(GraphicsSystem.userScreenDirect, 1);
}

TEST_F(ScreenModeTest, ColorMaskAnalysis) {
  // The values are the depth and then the red, green, blue and alpha masks. Together they cover
  // 0x0FFFFFF0, so the filler is the complement, 0xF000000F, in two separate runs. A single shift
  // and width can describe just one of them, the four bits from bit 0.
  ColorMaskSource source{32, 0x00FF0000, 0x0000FF00, 0x000000F0, 0x0F000000};
  ColorFormat f;
  ASSERT_EQ(Graphics_AnalyzeColorMasks(&source, &f), 0);
  EXPECT_EQ(f.bytesPerPixel, 4);
  EXPECT_EQ(f.fillerMask, 0xF000000Fu);
  EXPECT_EQ(f.blueShift, 4);
  EXPECT_EQ(f.blueWidth, 4);
  EXPECT_EQ(f.alphaShift, 24);
  EXPECT_EQ(f.alphaWidth, 4);
  EXPECT_EQ(f.fillerShift, 0);
  EXPECT_EQ(f.fillerWidth, 4) << "the run from the lowest set bit";
  // A colour without any bits makes the whole analysis fail, though the other masks are still
  // usable.
  source.greenMask = 0;
  EXPECT_EQ(Graphics_AnalyzeColorMasks(&source, &f), -1);
}

// ---------------------------------------------------------------------------
// The running library: full screen on a display whose mode change accepts
// only 640 x 480 and one other screen size (it fails for every other size).

int AlsoAcceptedWidth = 0;
// Stands in for the system call, so the real display never changes. It judges by the size in
// GraphicsSystem and not by the mode passed in, which works only because the library stores the
// new size before asking for the display change. The second size is compared by width alone, and a
// width of 0 leaves just 640 x 480 accepted.
LONG WINAPI OnlyVga(DEVMODEA*, DWORD) {
  const GraphicsSystemState& g = GraphicsSystem;
  bool vga = g.screenWidth == 640 && g.screenHeight == 480;
  return vga || g.screenWidth == AlsoAcceptedWidth ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_BADMODE;
}

// Runs whole start-ups and shut-downs with the display change replaced, in a temporary directory
// of its own where the library also writes the Log.txt that the tests read.
class RunningScreenMode : public ::testing::Test {
 protected:
  // The order matters: the window directory is created under the current directory, so the
  // temporary one must come first, and the function table must be loaded before its pointer is
  // saved and replaced.
  void SetUp() override {
    temp_.emplace("kvscreenmode");
    UsePrivateWindowDirectory();
    GraphicsSystem = GraphicsSystemState{};
    EnsureWinApiTable();
    savedChange_ = WinApi.ChangeDisplaySettingsA;
    WinApi.ChangeDisplaySettingsA = OnlyVga;
    SetHardwareAcceleration(0);  // the software path's mode changes are what is checked
  }
  // Shut-down comes first, while the graphics record still describes what is running; resetting it
  // earlier would lose that. Window mode is set back explicitly because it is not part of the
  // record, and the directory goes last.
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    WinApi.ChangeDisplaySettingsA = savedChange_;
    GraphicsSystem = GraphicsSystemState{};
    ChangeWindowMode(1);
    temp_.reset();
  }
  // Reads the log afresh on each call, so it can be used while the library is running. A missing
  // file gives an empty string.
  std::string Log() const {
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Compares bytes, so it finds a message only if the log has the same encoding as the literals in
  // this source.
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  decltype(WinApi.ChangeDisplaySettingsA) savedChange_;
};

TEST_F(RunningScreenMode, AChangeThatOnlyTheFallbackSurvivesGivesMinusTwo) {
  ChangeWindowMode(0);
  SelectFullScreenResolutionMode(3);
  ASSERT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
  // Must be set before start-up: full-screen mode 3 changes the display, and 1024 x 768 would
  // otherwise be refused there already.
  AlsoAcceptedWidth = 1024;
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(GetActualFullScreenMode(), 3);

  // The same values again: nothing to do, nothing logged.
  size_t changes = Count(Log(), "画面モード変更処理を開始します");
  EXPECT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
  EXPECT_EQ(Count(Log(), "画面モード変更処理を開始します"), changes);

  // 800 x 600 is refused and, from now on, so is the size before it; the
  // fallback to 640 x 480 x 16 is taken.
  AlsoAcceptedWidth = 0;
  // Three sizes are tried in turn: 800 x 600 is refused, the former 1024 x 768 now is too, and 640
  // x 480 is accepted. The result -2 tells the caller that the library runs on, but neither in the
  // mode asked for nor in the old one.
  EXPECT_EQ(SetScreenMode(800, 600, 32, 0), -2);
  int width = 0, height = 0, depth = 0;
  GetScreenModeValues(&width, &height, &depth);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // The fallback brings its own depth, so a program that asked for 32 bits must read the depth
  // again after a -2.
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(GraphicsSystem.initialised, 1);
  EXPECT_NE(Log().find("画面モード変更処理は正常に終了しました"), std::string::npos);

  // Here -1 means the request was turned down for its arguments, unlike the -2 above, where the
  // mode did change.
  EXPECT_EQ(SetScreenMode(640, 480, 24, 0), -1) << "bad depth while running";
  EXPECT_EQ(SetLowResolutionEmulation(1), -1) << "only before start-up";
  EXPECT_EQ(Enable3D(0), -1);
}

TEST_F(RunningScreenMode, WindowModeChangesInPlaceOfTheSystem) {
  ChangeWindowMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  // The replaced display change would refuse 800 x 600, so success here shows that a change in
  // window mode does not depend on it.
  EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // The software screen has taken the new size as well, not only the stored values; anything that
  // kept its old dimensions must read them again.
  EXPECT_EQ(GraphicsSystem.softwareScreen.width, 800);
  EXPECT_EQ(GetScreenBitDepth(), 32);
  // The size before the change is kept, here the default 640 that start-up used.
  EXPECT_EQ(GraphicsSystem.previousScreenWidth, 640);
}

}  // namespace
