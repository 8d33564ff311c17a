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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DisplayTestSupport.h"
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

// Runs frames until `done` holds, for at most `frames` of them.
bool FramesUntil(const std::function<bool()>& done, int frames = 10000) {
  for (int i = 0; i < frames; ++i) {
    Frame();
    if (done()) return true;
  }
  return false;
}

// Runs a command (xdotool, xprop), bounded in time; its exit status.
int RunCommand(const std::string& command) {
  int status = std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A window's place on the X server as xwininfo, another X client, reads it.
struct XPlace {
  bool known = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const XPlace& o) const {
    return known && o.known && x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

std::ostream& operator<<(std::ostream& out, const XPlace& p) {
  if (!p.known) return out << "(no such window)";
  return out << "(" << p.x << ", " << p.y << ") " << p.width << " x " << p.height
             << (p.viewable ? "" : " not viewable");
}

XPlace XPlaceOf(unsigned long window) {
  XPlace place;
  FILE* pipe = popen(("xwininfo -id " + std::to_string(window) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return place;
  char line[512];
  int found = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* text = line;
    while (*text == ' ') ++text;
    found += std::sscanf(text, "Absolute upper-left X: %d", &place.x) == 1;
    found += std::sscanf(text, "Absolute upper-left Y: %d", &place.y) == 1;
    found += std::sscanf(text, "Width: %d", &place.width) == 1;
    found += std::sscanf(text, "Height: %d", &place.height) == 1;
    if (std::strstr(text, "Map State: IsViewable") == text) place.viewable = true;
  }
  place.known = pclose(pipe) == 0 && found == 4;
  return place;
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
    StopWindowManager();
    SetWindowScale(1.0, 1.0);
    StartingSettings();
  }

  // Starts openbox on the display and waits until it manages it; false when
  // openbox is not installed (or does not come up).
  bool StartWindowManager() {
    if (RunCommand("sh -c 'command -v openbox'") != 0) return false;
    // Its caches and settings go to the test's own directory; it says nothing.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) {
        environment.push_back(*e);
      }
    }
    environment.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
    environment.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    char name[] = "openbox", option[] = "--sm-disable";
    char* argv[] = {name, option, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "openbox", &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return false;
    wm_ = pid;
    // Managing the display, it names its check window on the root window.
    for (int i = 0; i < 300; ++i) {
      if (RunCommand("sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q \"window id\"'") == 0) return true;
      int status = 0;
      if (waitpid(wm_, &status, WNOHANG) == wm_) {
        wm_ = -1;
        return false;
      }
      SDL_Delay(50);
    }
    return false;
  }
  void StopWindowManager() {
    if (wm_ <= 0) return;
    kill(wm_, SIGTERM);
    waitpid(wm_, nullptr, 0);
    wm_ = -1;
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
      EXPECT_TRUE(FramesUntil([] { return WindowSystemState.maximized == 1; })) << "maximised";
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
    }, 2000);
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
    }, 2000);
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

  pid_t wm_ = -1;
};

bool Minimised() { return WindowSystemState.minimized == 1; }
bool RestoredAndActive() { return WindowSystemState.minimized == 0 && IsAppActive() == 1; }

TEST_F(MinimizeDisplay, ThroughAWindowManagerComesBackWhereItWas) {
  if (!StartWindowManager()) GTEST_SKIP() << "no openbox to minimise through (scripts/setup installs it)";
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
