// Where the screen's picture lands on the X server (read back with xwd, an
// independent X client), on each of the three back ends chosen before
// start-up: full screen on a 1920 x 1080 display, entered before start-up
// and while running, fits the screen centred with black bars beside it; a
// resizable window shrunk below its scaled size shows the scaled screen from
// its top-left corner, cropped, where the mouse positions map; a maximised
// or resized window shows the picture where the mouse maps it, checked with
// the pointer moved there through XTest.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "D3D11LibraryFixture.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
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

// Where the scaled screen sits in the client area: client pixel (x, y) shows
// screen pixel (trunc((x - left) / scale), trunc((y - top) / scale)).
struct Placement {
  double scale;
  int left, top;
};

// The main window's client area on the X server shows the screen placed so.
// Only the pixels within the placed screen are judged, and not those near a
// pixel that maps to another colour (the stretch may filter); with
// `blackAround` also those outside it (less a margin of two pixels along its
// edge), which must be black: nothing the screen showed there before stays.
void ExpectClientShowsTheScreen(const Placement& at, int width, int height, const RECT& red, const RECT& green,
                                int atLeast, bool blackAround = false) {
  HWND window = GetAppWindow();
  RECT client{};
  ASSERT_TRUE(WinApi.GetClientRect(window, &client));
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(window, &origin));
  kvtest::ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  auto colourAt = [&](int x, int y) {
    return ScreenColour(static_cast<int>((x - at.left) / at.scale), static_cast<int>((y - at.top) / at.scale), red,
                        green);
  };
  const int right = at.left + static_cast<int>(width * at.scale), bottom = at.top + static_cast<int>(height * at.scale);
  // A filtering stretch blends half a screen pixel on each side of an edge.
  const int near = 1 + static_cast<int>(at.scale / 2);
  int wrong = 0, judged = 0;
  std::string first;
  for (int y = 1; y < client.bottom - 1; y += 3) {
    for (int x = 1; x < client.right - 1; x += 5) {
      uint32_t want = kBlack;
      if (x < at.left - 2 || y < at.top - 2 || x >= right + 2 || y >= bottom + 2) {
        if (!blackAround) continue;
      } else {
        if (x - near < at.left || y - near < at.top || x + near >= right || y + near >= bottom) continue;
        want = colourAt(x, y);
        if (colourAt(x - near, y - near) != want || colourAt(x + near, y - near) != want ||
            colourAt(x - near, y + near) != want || colourAt(x + near, y + near) != want)
          continue;
      }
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

// The same from the client's top-left corner.
void ExpectClientShowsTheScreen(double scale, const RECT& red, const RECT& green, int atLeast) {
  ExpectClientShowsTheScreen(Placement{scale, 0, 0}, 1 << 20, 1 << 20, red, green, atLeast);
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

struct WindowCase {
  const char* name;
  double scale;     // set before start-up; 0: left at its default
  bool clientSize;  // a client size of twice the screen set before start-up (after the scale)
  int stretch;      // SetWindowResizable(1, stretch) before start-up; -1: not called
  bool maximise;    // maximised; else resized to a client of resizedWidth x resizedHeight
  int resizedWidth, resizedHeight;
  bool fitted;  // the screen fitted to the maximised client area and centred there
};

// A 320 x 240 screen in a maximised window, and in a resizable window
// resized smaller than its scaled screen. The mouse positions map client
// pixels to screen pixels from the client's top-left corner at the window's
// scale, except in a maximised window that stretches on resize without a
// client size set by the program: there the screen is fitted to the client
// area less a pixel, f = min((W - 1) / 320, (H - 1) / 240), and centred. A
// client size set before start-up on a stretching window becomes its scale
// when the window is made, unless it equals the scale already set (then the
// client size stays set). The picture must sit where the mouse maps: the
// pointer put through XTest on the middle of each coloured rectangle as the
// picture shows it reads that rectangle's screen position, and the picture
// is read back with xwd.
TEST_P(ScreenPlacement, APlacedWindowShowsTheScreenWhereTheMouseMapsIt) {
  const WindowCase cases[] = {
      {"maximised at the default scale", 0, false, -1, true, 0, 0, true},
      {"maximised at scale 2 set by the program", 2.0, false, -1, true, 0, 0, true},
      {"maximised at scale 1.5 set by the program", 1.5, false, -1, true, 0, 0, true},
      {"maximised, resizable and stretched, at scale 1.5", 1.5, false, 1, true, 0, 0, true},
      {"maximised with a client size set, made a scale", 0, true, -1, true, 0, 0, true},
      {"maximised with a client size set at its scale 2", 2.0, true, -1, true, 0, 0, false},
      {"maximised, resizable, not stretched, at the default scale", 0, false, 0, true, 0, 0, false},
      {"maximised, resizable, not stretched, at scale 2", 2.0, false, 0, true, 0, 0, false},
      {"maximised, resizable, not stretched, at scale 1.5", 1.5, false, 0, true, 0, 0, false},
      {"resizable, not stretched, at scale 1.5, resized smaller", 1.5, false, 0, false, 400, 300, false},
  };
  ASSERT_TRUE(xin::Open());
  struct CloseX {
    ~CloseX() { xin::Close(); }
  } closeX;
  const int width = 320, height = 240;
  const RECT red{20, 20, 100, 80}, green{220, 150, 300, 220};
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The window settings a program starts with (they outlive a run).
    WindowSystemStateRecord& w = WindowSystemState;
    w.scale[0] = w.scale[1] = 1.0;
    w.scaleSetByUser = w.sizeChangeEnabled = w.sizeNotFitted = w.clientSizeSet = 0;
    Choose();
    SetScreenMode(width, height, 32, 0);
    if (c.scale > 0) SetWindowScale(c.scale, c.scale);
    if (c.clientSize) SetWindowClientSize(2 * width, 2 * height);
    if (c.stretch >= 0) SetWindowResizable(1, c.stretch);
    ASSERT_EQ(LibraryStartup(), 0);
    ExpectBackEnd();
    HWND window = GetAppWindow();
    if (c.maximise) {
      WinApi.ShowWindow(window, SW_MAXIMIZE);
    } else {
      RECT outer{}, inner{};
      ASSERT_TRUE(WinApi.GetWindowRect(window, &outer));
      ASSERT_TRUE(WinApi.GetClientRect(window, &inner));
      ASSERT_TRUE(WinApi.SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + c.resizedWidth - inner.right,
                                      outer.bottom - outer.top + c.resizedHeight - inner.bottom,
                                      SWP_NOMOVE | SWP_NOZORDER));
    }
    for (int i = 0; i < 10; ++i) PumpMessages();
    RECT client{};
    ASSERT_TRUE(WinApi.GetClientRect(window, &client));
    if (!c.maximise) {
      ASSERT_EQ(client.right, c.resizedWidth);
      ASSERT_EQ(client.bottom, c.resizedHeight);
    }
    Placement at{c.scale > 0 ? c.scale : 1.0, 0, 0};
    if (c.fitted) {
      const double fx = (client.right - 1) / static_cast<double>(width);
      const double fy = (client.bottom - 1) / static_cast<double>(height);
      at.scale = fx < fy ? fx : fy;
      at.left = (client.right - static_cast<int>(width * at.scale)) / 2;
      at.top = (client.bottom - static_cast<int>(height * at.scale)) / 2;
    }
    DrawPicture(width, height, red, green);
    if (HasFatalFailure()) return;
    ExpectClientShowsTheScreen(at, width, height, red, green, 2000);

    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(window, &origin));
    for (const RECT& r : {red, green}) {
      const int cx = at.left + static_cast<int>(((r.left + r.right) / 2 + 0.5) * at.scale);
      const int cy = at.top + static_cast<int>(((r.top + r.bottom) / 2 + 0.5) * at.scale);
      const int wantX = static_cast<int>((cx - at.left) / at.scale), wantY = static_cast<int>((cy - at.top) / at.scale);
      ASSERT_EQ(ScreenColour(wantX, wantY, red, green), ScreenColour(r.left, r.top, red, green));
      xin::MoveTo(origin.x + cx, origin.y + cy);
      xin::Sync();
      POINT pointer{-1, -1};
      for (int i = 0; i < 2000 && !(pointer.x == origin.x + cx && pointer.y == origin.y + cy); ++i) {
        SDL_Delay(1);
        PumpMessages();
        WinApi.GetCursorPos(&pointer);
      }
      ASSERT_EQ(pointer.x, origin.x + cx);
      ASSERT_EQ(pointer.y, origin.y + cy);
      int x = -1, y = -1;
      ASSERT_EQ(GetMousePosition(&x, &y), 0);
      EXPECT_EQ(x, wantX) << "client (" << cx << ", " << cy << ")";
      EXPECT_EQ(y, wantY) << "client (" << cx << ", " << cy << ")";
    }
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

struct SurroundCase {
  int width, height;
  int stretch;      // SetWindowResizable(1, stretch) before start-up; -1: not called
  bool fullScreen;  // switched to full screen while running; else maximised
};

// Where the window shows more than the screen's picture (a maximised window
// not stretched, a maximised fitted one, full screen with bars beside a
// narrower picture), the rest of its client area is black, on every back
// end: not what the desktop showed there before (the root window is made
// magenta first, and the window shows the picture before it grows).
class ScreenSurround : public ScreenPlacement {
 protected:
  void ExpectBlackOutsideThePicture(const SurroundCase& c) {
    struct PlainRoot {
      ~PlainRoot() { std::system("xsetroot -def >/dev/null 2>&1"); }
    } plainRoot;
    ASSERT_EQ(std::system("xsetroot -solid '#FF00FF' >/dev/null 2>&1"), 0);
    // The window settings a program starts with (they outlive a run).
    WindowSystemStateRecord& w = WindowSystemState;
    w.scale[0] = w.scale[1] = 1.0;
    w.scaleSetByUser = w.sizeChangeEnabled = w.sizeNotFitted = w.clientSizeSet = 0;
    Choose();
    SetScreenMode(c.width, c.height, 32, 0);
    if (c.stretch >= 0) SetWindowResizable(1, c.stretch);
    ASSERT_EQ(LibraryStartup(), 0);
    ExpectBackEnd();
    for (int i = 0; i < 5; ++i) PumpMessages();
    const RECT red{20, 20, 100, 80}, green{c.width - 100, c.height - 80, c.width - 20, c.height - 20};
    DrawPicture(c.width, c.height, red, green);
    if (HasFatalFailure()) return;
    if (c.fullScreen) {
      ASSERT_EQ(ChangeWindowMode(0), 0);
    } else {
      WinApi.ShowWindow(GetAppWindow(), SW_MAXIMIZE);
    }
    for (int i = 0; i < 10; ++i) PumpMessages();
    DrawPicture(c.width, c.height, red, green);
    if (HasFatalFailure()) return;
    RECT client{};
    ASSERT_TRUE(WinApi.GetClientRect(GetAppWindow(), &client));
    Placement at{1.0, 0, 0};
    if (c.fullScreen) {
      // Fitted to the display keeping the shape, centred.
      int fittedWidth = client.bottom * c.width / c.height, fittedHeight = client.bottom;
      if (fittedWidth >= client.right) {
        fittedHeight = client.right * c.height / c.width;
        fittedWidth = client.right;
      }
      at = Placement{static_cast<double>(fittedHeight) / c.height, (client.right - fittedWidth) / 2,
                     (client.bottom - fittedHeight) / 2};
    } else if (c.stretch != 0) {
      // Fitted to the client area less a pixel, centred.
      const double fx = (client.right - 1) / static_cast<double>(c.width);
      const double fy = (client.bottom - 1) / static_cast<double>(c.height);
      at.scale = fx < fy ? fx : fy;
      at.left = (client.right - static_cast<int>(c.width * at.scale)) / 2;
      at.top = (client.bottom - static_cast<int>(c.height * at.scale)) / 2;
    }
    ExpectClientShowsTheScreen(at, c.width, c.height, red, green, 4000, true);
  }
};

TEST_P(ScreenSurround, AMaximisedWindowNotStretchedIsBlackBesideThePicture) {
  ExpectBlackOutsideThePicture(SurroundCase{320, 240, 0, false});
}

TEST_P(ScreenSurround, AMaximisedFittedWindowIsBlackBesideThePicture) {
  ExpectBlackOutsideThePicture(SurroundCase{320, 240, -1, false});
}

TEST_P(ScreenSurround, FullScreenBarsBesideANarrowerPictureAreBlack) {
  ExpectBlackOutsideThePicture(SurroundCase{640, 512, -1, true});
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, ScreenSurround,
                         ::testing::Values(BackEnd::kDirect3D11, BackEnd::kDirect3D9, BackEnd::kSoftware),
                         kvtest::BackEndName);

INSTANTIATE_TEST_SUITE_P(EachBackEnd, ScreenPlacement,
                         ::testing::Values(BackEnd::kDirect3D11, BackEnd::kDirect3D9, BackEnd::kSoftware),
                         kvtest::BackEndName);

}  // namespace screenplacement
