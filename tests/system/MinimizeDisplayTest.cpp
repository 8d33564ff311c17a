// Minimising and restoring the main window on a real X display (Xvfb in
// scripts/test), as a player does: through a window manager (openbox, driven
// by xdotool: windowminimize, then windowactivate) and, without one, through
// ShowWindow, the library's own SetWindowMinimized and another client that
// hides the window the way a window manager would. A plain, a scaled and a
// maximised window and one switched to full screen come back at the place and
// size the X server had for them (read by xwininfo), the library's record of
// the client area agrees with it, the game's picture shows there (the screen
// read back with xwd) and no key reads down. The game runs meanwhile: frames
// are drawn and presented while the window is minimised too.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "DisplayTestSupport.h"
#include "WindowManagerSupport.h"
#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvInput.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWindowState.h"
#include "user32/User32.h"

namespace {

using systemtest::DisplayTest;
using systemtest::RunCommand;
using systemtest::XPlace;
using systemtest::XPlaceOf;

constexpr int kScreenWidth = 640, kScreenHeight = 480;
// The picture: four quadrants of their own colours (0x00RRGGBB).
constexpr uint32_t kQuadrant[4] = {0xD02020u, 0x20B040u, 0x2040D0u, 0xE0C020u};

// The game's frame: the pump, the picture, the present.
void Frame() {
  PumpMessages();
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = kQuadrant[i];
    const int x = (i % 2) * kScreenWidth / 2, y = (i / 2) * kScreenHeight / 2;
    DrawFilledRectangle(x, y, x + kScreenWidth / 2, y + kScreenHeight / 2,
                        MakeScreenColor(static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF),
                                        static_cast<int>(c & 0xFF)));
  }
  Graphics_PresentFrame();
  SDL_Delay(1);
}

// Runs frames until `done` holds, for at most `milliseconds` (a loaded
// machine draws few frames a second).
bool FramesUntil(const std::function<bool()>& done, uint64_t milliseconds = 20000) {
  const uint64_t deadline = SDL_GetTicks64() + milliseconds;
  while (SDL_GetTicks64() < deadline) {
    Frame();
    if (done()) return true;
  }
  return false;
}

// Where the picture lies in the client area: client pixel (x, y) shows screen
// pixel ((x - left) / scale, (y - top) / scale).
struct Placement {
  double scale;
  int left, top;
};

// The picture, read back from the X server, shows each quadrant around the
// middle of where it is placed in the client area.
void ExpectThePicture(const XPlace& client, const Placement& at) {
  kvtest::ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  int wrong = 0;
  std::string first;
  for (int i = 0; i < 4; ++i) {
    const int quarterX = (i % 2) * 2 + 1, quarterY = (i / 2) * 2 + 1;  // quadrant middles in quarters of the screen
    for (int dx : {-20, 0, 20}) {
      for (int dy : {-20, 0, 20}) {
        const int x = at.left + static_cast<int>(quarterX * kScreenWidth / 4 * at.scale) + dx;
        const int y = at.top + static_cast<int>(quarterY * kScreenHeight / 4 * at.scale) + dy;
        const uint32_t got = screen.Rgb(client.x + x, client.y + y);
        if (got != kQuadrant[i] && wrong++ == 0) {
          char text[128];
          std::snprintf(text, sizeof text, "client (%d, %d) is %06X, quadrant %d is %06X", x, y, got, i, kQuadrant[i]);
          first = text;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "the picture in the client area at (" << client.x << ", " << client.y << "); first: "
                      << first;
}

// The kinds of window minimised and restored.
enum class Kind { kPlain, kScaled, kMaximised, kFullScreen };

// Where the picture lies in a client area of the kind.
Placement PlacementIn(const XPlace& client, Kind kind) {
  Placement at{1.0, 0, 0};
  if (kind == Kind::kScaled) at.scale = 1.5;
  if (kind == Kind::kMaximised || kind == Kind::kFullScreen) {
    // Fitted to the client area and centred there.
    const double fx = (client.width - (kind == Kind::kMaximised ? 1 : 0)) / static_cast<double>(kScreenWidth);
    const double fy = (client.height - (kind == Kind::kMaximised ? 1 : 0)) / static_cast<double>(kScreenHeight);
    at.scale = fx < fy ? fx : fy;
    at.left = (client.width - static_cast<int>(kScreenWidth * at.scale)) / 2;
    at.top = (client.height - static_cast<int>(kScreenHeight * at.scale)) / 2;
  }
  return at;
}

void ExpectNoKeyDown() {
  uint8_t keys[256] = {};
  ASSERT_EQ(GetAllKeyStates(keys), 0);
  int down = 0;
  for (uint8_t k : keys) down += k != 0;
  EXPECT_EQ(down, 0) << "keys read down";
}

struct WindowCase {
  const char* name;
  Kind kind;
};

constexpr WindowCase kWindows[] = {
    {"a plain window", Kind::kPlain},
    {"a window at scale 1.5", Kind::kScaled},
    {"a maximised window", Kind::kMaximised},
    {"a window switched to full screen", Kind::kFullScreen},
};

// The settings a program starts with (they outlive a run in this process).
void StartingSettings() {
  WindowSystemStateRecord& w = WindowSystemState;
  w.scale[0] = w.scale[1] = 1.0;
  w.scaleSetByUser = w.sizeChangeEnabled = w.sizeNotFitted = w.clientSizeSet = 0;
  SetWindowStyleKind(0);
  ChangeWindowMode(1);
  SetInactiveRunAllowed(0);
}

class MinimizeDisplay : public DisplayTest {
 protected:
  void TearDown() override {
    DisplayTest::TearDown();
    wm_.Stop();
    SetWindowScale(1.0, 1.0);
    StartingSettings();
  }

  static unsigned long XWindow() {
    return xin::XWindowOf(static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow())));
  }
  // The library's record of the client area agrees with the X server.
  static bool RecordAgrees(const XPlace& p) {
    const RECT& c = WindowSystemState.clientRectScreen;
    return p.known && c.left == p.x && c.top == p.y && c.right - c.left == p.width && c.bottom - c.top == p.height;
  }

  // Starts the library with a window of the kind, brought to its place and
  // settled there, showing the picture; the client's place on the X server.
  XPlace Start(Kind kind) {
    if (kind == Kind::kScaled) SetWindowScale(1.5, 1.5);
    if (kind == Kind::kMaximised) SetWindowStyleKind(7);  // with a maximise box
    EXPECT_EQ(LibraryStartup(), 0);
    if (!IsLibraryRunning()) return {};
    EXPECT_TRUE(kvtest::SettleAppWindowActive());
    SetInactiveRunAllowed(1);  // the game goes on while minimised
    if (kind == Kind::kMaximised) {
      WinApi.ShowWindow(GetAppWindow(), SW_MAXIMIZE);
      // It stays maximised while the game runs on (a window manager may
      // answer, or refuse a window of fixed size, some time later).
      const uint64_t until = SDL_GetTicks64() + 2000;
      while (SDL_GetTicks64() < until) Frame();
      EXPECT_EQ(WindowSystemState.maximized, 1) << "maximised";
    }
    if (kind == Kind::kFullScreen) EXPECT_EQ(ChangeWindowMode(0), 0);
    // Settled: the X server and the library agree, frame after frame.
    XPlace place;
    int agreeing = 0;
    FramesUntil([&] {
      XPlace now = XPlaceOf(XWindow());
      agreeing = now == place && RecordAgrees(now) && now.viewable ? agreeing + 1 : 0;
      place = now;
      return agreeing >= 5;
    }, 60000);
    ExpectThePicture(place, PlacementIn(place, kind));
    EXPECT_GE(agreeing, 5) << "X has " << place << ", the library "
                           << WindowSystemState.clientRectScreen.left << ", " << WindowSystemState.clientRectScreen.top;
    return place;
  }

  // After the restore: the place and size, the library's record, the
  // picture, the keys.
  static void ExpectBack(const XPlace& before, Kind kind) {
    XPlace after;
    int agreeing = 0;
    FramesUntil([&] {
      XPlace now = XPlaceOf(XWindow());
      agreeing = now == before && now.viewable && RecordAgrees(now) ? agreeing + 1 : 0;
      after = now;
      return agreeing >= 5;
    }, 60000);
    EXPECT_EQ(after, before) << "back where it was";
    EXPECT_TRUE(after.viewable);
    EXPECT_TRUE(RecordAgrees(after)) << "the library records client (" << WindowSystemState.clientRectScreen.left
                                     << ", " << WindowSystemState.clientRectScreen.top << ")";
    EXPECT_EQ(WindowSystemState.minimized, 0);
    EXPECT_TRUE(IsAppActive());
    for (int i = 0; i < 10; ++i) Frame();
    ExpectThePicture(after, PlacementIn(after, kind));
    ExpectNoKeyDown();
  }

  systemtest::WindowManager wm_;
};

bool Minimised() { return WindowSystemState.minimized == 1; }
bool RestoredAndActive() { return WindowSystemState.minimized == 0 && IsAppActive() == 1; }

TEST_F(MinimizeDisplay, ThroughAWindowManagerComesBackWhereItWas) {
  if (!wm_.Start(dir_)) GTEST_SKIP() << "no openbox to minimise through (scripts/setup installs it)";
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.name);
    StartingSettings();
    const XPlace before = Start(c.kind);
    ASSERT_FALSE(HasFatalFailure());
    const std::string id = std::to_string(XWindow());
    ASSERT_EQ(RunCommand("xdotool windowminimize --sync " + id), 0);
    ASSERT_TRUE(FramesUntil(Minimised)) << "the library sees the window minimised";
    EXPECT_FALSE(XPlaceOf(XWindow()).viewable);
    for (int i = 0; i < 20; ++i) Frame();
    ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + id), 0);
    ASSERT_TRUE(FramesUntil(RestoredAndActive)) << "the library sees the window restored and active";
    ExpectBack(before, c.kind);
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

// openbox animates a minimise and a restore: it moves and shrinks the
// window's frame in a few steps, and the window inside passes through places
// where it never stands. Caught in the middle (openbox stopped there, as a
// loaded machine may hold it up), the game runs on meanwhile and the window
// still comes back where it was, its place recorded right.
TEST_F(MinimizeDisplay, ThroughAWindowManagerThatAnimatesComesBackWhereItWas) {
  if (!wm_.Start(dir_)) GTEST_SKIP() << "no openbox to minimise through (scripts/setup installs it)";
  StartingSettings();
  const XPlace before = Start(Kind::kPlain);
  ASSERT_FALSE(HasFatalFailure());
  const std::string id = std::to_string(XWindow());
  const unsigned long frame = systemtest::FrameOf(XWindow());
  ASSERT_NE(frame, 0u) << "openbox puts the window in a frame";
  const XPlace framed = XPlaceOf(frame);
  ASSERT_TRUE(framed.known);
  // Stops openbox while the frame is smaller than it stands and elsewhere
  // (the animation under way); false when the step was over before it was
  // caught.
  const auto midway = [&](const XPlace& p) {
    return (p.width < framed.width || p.height < framed.height) && (p.x != framed.x || p.y != framed.y);
  };
  const auto stopMidway = [&](bool hiding) {
    const uint64_t until = SDL_GetTicks64() + 3000;
    while (SDL_GetTicks64() < until) {
      const XPlace now = XPlaceOf(frame);
      if (now.known && now.viewable && midway(now)) {
        wm_.Pause();
        const XPlace held = XPlaceOf(frame);
        if (held.viewable && midway(held)) return true;
        wm_.Resume();
        return false;
      }
      if (now.known && hiding != now.viewable) return false;  // done already
    }
    return false;
  };
  // Runs the game for a while with openbox held, then lets it go on.
  const auto holdAndRelease = [&] {
    const uint64_t until = SDL_GetTicks64() + 1000;
    while (SDL_GetTicks64() < until) Frame();
    wm_.Resume();
  };
  int caughtHiding = 0, caughtShowing = 0;
  for (int attempt = 0; attempt < 8 && (caughtHiding == 0 || caughtShowing == 0); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_EQ(RunCommand("xdotool windowminimize " + id), 0);
    if (stopMidway(true)) {
      ++caughtHiding;
      holdAndRelease();
    }
    ASSERT_TRUE(FramesUntil(Minimised)) << "the library sees the window minimised";
    for (int i = 0; i < 5; ++i) Frame();
    ASSERT_EQ(RunCommand("xdotool windowactivate " + id), 0);
    if (stopMidway(false)) {
      ++caughtShowing;
      holdAndRelease();
    }
    ASSERT_TRUE(FramesUntil(RestoredAndActive)) << "the library sees the window restored and active";
    ExpectBack(before, Kind::kPlain);
    ASSERT_FALSE(HasFailure());
  }
  if (caughtHiding == 0 || caughtShowing == 0) {
    GTEST_SKIP() << "openbox's animation was never caught midway (minimise " << caughtHiding << ", restore "
                 << caughtShowing << " times); the window came back each time";
  }
}

// Without a window manager: the program's ShowWindow, the library's own
// call, and another client that hides the window and shows it again the way
// a window manager does (unmapped with _NET_WM_STATE_HIDDEN, then mapped
// without it, and given the focus).
enum class Way { kShowWindow, kLibraryCall, kOtherClient };

TEST_F(MinimizeDisplay, WithoutAWindowManagerComesBackWhereItWas) {
  const struct {
    const char* name;
    Way way;
    WindowCase window;
  } cases[] = {
      {"ShowWindow", Way::kShowWindow, kWindows[0]},
      {"ShowWindow", Way::kShowWindow, kWindows[1]},
      {"ShowWindow", Way::kShowWindow, kWindows[2]},
      {"ShowWindow", Way::kShowWindow, kWindows[3]},
      {"SetWindowMinimized", Way::kLibraryCall, kWindows[2]},
      {"another X client", Way::kOtherClient, kWindows[0]},
  };
  for (const auto& t : cases) {
    const WindowCase& c = t.window;
    SCOPED_TRACE(std::string(t.name) + ", " + c.name);
    StartingSettings();
    const XPlace before = Start(c.kind);
    ASSERT_FALSE(HasFatalFailure());
    const std::string id = std::to_string(XWindow());
    HWND window = GetAppWindow();
    switch (t.way) {
      case Way::kShowWindow: WinApi.ShowWindow(window, SW_MINIMIZE); break;
      case Way::kLibraryCall: ASSERT_EQ(SetWindowMinimized(1), 0); break;
      case Way::kOtherClient:
        ASSERT_EQ(RunCommand("xdotool windowunmap --sync " + id), 0);
        ASSERT_EQ(RunCommand("xprop -id " + id + " -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN"), 0);
        break;
    }
    ASSERT_TRUE(FramesUntil(Minimised)) << "the library sees the window minimised";
    for (int i = 0; i < 20; ++i) Frame();
    switch (t.way) {
      case Way::kShowWindow: WinApi.ShowWindow(window, SW_RESTORE); break;
      case Way::kLibraryCall: ASSERT_EQ(SetWindowMinimized(0), 0); break;
      case Way::kOtherClient:
        ASSERT_EQ(RunCommand("xprop -id " + id + " -remove _NET_WM_STATE"), 0);
        ASSERT_EQ(RunCommand("xdotool windowmap --sync " + id + " windowfocus --sync " + id), 0);
        break;
    }
    ASSERT_TRUE(FramesUntil(RestoredAndActive)) << "the library sees the window restored and active";
    ExpectBack(before, c.kind);
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

}  // namespace
