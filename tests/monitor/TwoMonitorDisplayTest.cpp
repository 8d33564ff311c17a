// Full screen on either of two monitors, on each back end: Xorg with the
// dummy video driver shows two outputs side by side (1024 x 768 at (0, 0),
// the primary, and 1280 x 1024 at (1024, 0)), as a player's desk has them;
// Xvfb cannot, SDL sees one display there. The program starts the server
// itself once, on a display number of its own, and every test of the
// process shows there. A 640 x 512 screen with a coloured marker in each
// corner goes full screen on one monitor in each full-screen resolution
// mode. The X server's own account of the outputs (xrandr), the picture read
// back with xwd and the pointer moved and read with xdotool (all independent
// of the library) say where the picture is: the mouse over each marker reads
// that marker's position, and a position set lands on the marker, on that
// monitor.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvCommandOutput.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "../system/WindowManagerSupport.h"
#include "user32/User32.h"

namespace twomonitor {

using kvtest::BackEnd;

struct Output {
  int x, y, width, height;
};

// The two outputs the server shows.
constexpr Output kFirst{0, 0, 1024, 768}, kSecond{1024, 0, 1280, 1024};

// The server's configuration: one dummy device whose first two RandR outputs
// xrandr turns on below. Each output offers one mode, its desktop's (the
// horizontal sync ranges let through only 1024 x 768 at 85 Hz and 1280 x 1024
// at 85 Hz of the driver's modes): full screen in any resolution mode then
// keeps the monitor's size, as SDL cannot bring an output of this driver
// back from another mode (the output loses its CRTC).
constexpr const char* kConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "first"
  Option "Monitor-DUMMY1" "second"
EndSection
Section "Monitor"
  Identifier "first"
  HorizSync 68.5-69.0
  VertRefresh 5.0-200.0
  Option "PreferredMode" "1024x768"
EndSection
Section "Monitor"
  Identifier "second"
  HorizSync 90.0-92.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "first"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 1024
  EndSubSection
EndSection
)";

// Xorg with the configuration above and the two outputs set up, started once
// a process. It ends with the process (the parent-death signal): the
// library's X connection stays open to the end, and a server ended before
// would end the process early in Xlib's handler of the lost connection.
class TwoMonitorServer {
 public:
  static TwoMonitorServer& Get() {
    static TwoMonitorServer* server = new TwoMonitorServer();  // lives as long as the process
    return *server;
  }
  bool Ready() const { return !display_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& Display() const { return display_; }

  // Runs an X client against the server; its standard output, or empty.
  std::string Run(const std::string& command) const {
    return kvtest::CommandOutput("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

  // Ends a server that could not be set up.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
    display_.clear();
  }

 private:
  TwoMonitorServer() {
    Start();
    if (display_.empty()) {
      Stop();
    } else {
      // The server has read its configuration and keeps its log open.
      std::filesystem::remove_all(dir_);
      dir_.clear();
    }
  }

  void Start() {
    std::string pattern = "/tmp/kv-xorg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why_ = "no temporary directory";
      return;
    }
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/conf.d");
    std::ofstream(dir_ + "/xorg.conf") << kConfig;
    const std::string config = dir_ + "/xorg.conf", configDir = dir_ + "/conf.d", log = dir_ + "/Xorg.log";
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) {
      why_ = "no pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The server goes with the test program, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(numberPipe[1], 3);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      const char* args[] = {"Xorg", "-config", config.c_str(), "-configdir", configDir.c_str(), "-logfile",
                            log.c_str(), "-displayfd", "3", "-noreset", "-nolisten", "tcp", nullptr};
      // The server itself rather than the wrapper script, so that the death
      // signal above stays set.
      execv("/usr/lib/xorg/Xorg", const_cast<char* const*>(args));
      execvp("Xorg", const_cast<char* const*>(args));
      _exit(127);
    }
    close(numberPipe[1]);
    if (pid_ < 0) {
      close(numberPipe[0]);
      why_ = "fork failed";
      return;
    }
    // The server writes its display number once it listens; end of file
    // means it did not start.
    std::string number;
    for (int waited = 0; waited < 60; ++waited) {
      pollfd p{numberPipe[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char c;
      ssize_t n = read(numberPipe[0], &c, 1);
      if (n != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(numberPipe[0]);
    if (number.empty()) {
      why_ = "Xorg with the dummy video driver did not start (xserver-xorg-core and xserver-xorg-video-dummy, run "
             "as root); its log: " +
             ReadFile(log).substr(0, 2000);
      return;
    }
    display_ = ":" + number;
    // The outputs: the first at 1024 x 768 as the primary, the second at
    // 1280 x 1024 (VESA's 85 Hz timing) on its right.
    const char* setup[] = {
        "xrandr --output DUMMY0 --mode 1024x768 --pos 0x0 --primary",
        "xrandr --newmode kv1280x1024 157.5 1280 1344 1504 1728 1024 1025 1028 1072 +hsync +vsync",
        "xrandr --addmode DUMMY1 kv1280x1024",
        "xrandr --output DUMMY1 --mode kv1280x1024 --pos 1024x0",
    };
    for (const char* command : setup) {
      if (std::system(("DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = std::string("xrandr could not set up the outputs: ") + command;
        display_.clear();
        return;
      }
    }
    std::vector<Output> monitors = Monitors();
    if (monitors.size() != 2 || !Same(monitors[0], kFirst) || !Same(monitors[1], kSecond)) {
      why_ = "xrandr does not show the two monitors: " + Run("xrandr --listmonitors");
      display_.clear();
    }
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool Same(const Output& a, const Output& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }

 public:
  // The monitors as xrandr lists them, in its order (" 0: +*DUMMY0
  // 1024/271x768/203+0+0  DUMMY0").
  std::vector<Output> Monitors() const {
    std::vector<Output> monitors;
    std::istringstream lines(Run("xrandr --listmonitors"));
    std::string line;
    while (std::getline(lines, line)) {
      size_t colon = line.find(": ");
      if (colon == std::string::npos || line.compare(0, 8, "Monitors") == 0) continue;
      size_t space = line.find(' ', colon + 2);
      if (space == std::string::npos) continue;
      Output o{};
      int mmWidth = 0, mmHeight = 0;
      if (std::sscanf(line.c_str() + space, " %d/%dx%d/%d+%d+%d", &o.width, &mmWidth, &o.height, &mmHeight, &o.x,
                      &o.y) == 6) {
        monitors.push_back(o);
      }
    }
    return monitors;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_, display_, why_;
};

constexpr int kWidth = 640, kHeight = 512, kMarker = 8;

struct Marker {
  const char* name;
  int x, y;  // the marker's top-left screen pixel
  int red, green, blue;
};

const Marker kMarkers[] = {
    {"top left", 0, 0, 0xE0, 0x10, 0x10},
    {"top right", kWidth - kMarker, 0, 0x10, 0xD0, 0x20},
    {"bottom left", 0, kHeight - kMarker, 0xF0, 0xE0, 0x20},
    {"bottom right", kWidth - kMarker, kHeight - kMarker, 0xE0, 0x20, 0xE0},
};

struct Case {
  BackEnd backEnd;
  int monitor;  // the display chosen with SelectDisplay
  int mode;     // the full-screen resolution mode requested
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const char* backEnd = c.backEnd == BackEnd::kDirect3D11 ? "Direct3D11"
                        : c.backEnd == BackEnd::kDirect3D9 ? "Direct3D9"
                                                            : "Software";
  return std::string(backEnd) + "_Monitor" + std::to_string(c.monitor + 1) + "_Mode" + std::to_string(c.mode);
}

// The picture fitted into a monitor of width x height keeping its shape,
// centred (left, top, right, bottom in the monitor).
RECT FittedPicture(int width, int height) {
  long fittedWidth = static_cast<long>(height) * kWidth / kHeight, fittedHeight = height;
  if (fittedWidth >= width) {
    fittedHeight = static_cast<long>(width) * kHeight / kWidth;
    fittedWidth = width;
  }
  const LONG left = static_cast<LONG>((width - fittedWidth) / 2), top = static_cast<LONG>((height - fittedHeight) / 2);
  return RECT{left, top, static_cast<LONG>(left + fittedWidth), static_cast<LONG>(top + fittedHeight)};
}

class TwoMonitors : public kvtest::D3D11LibraryTest, public ::testing::WithParamInterface<Case> {
 protected:
  TwoMonitors() : D3D11LibraryTest("kvtwomonitors") {}
  void SetUp() override {
    TwoMonitorServer& server = TwoMonitorServer::Get();
    if (!server.Ready()) GTEST_SKIP() << server.Why();
    setenv("DISPLAY", server.Display().c_str(), 1);
    D3D11LibraryTest::SetUp();
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChangeWindowMode(1);
    SelectFullScreenResolutionMode(0);
    GraphicsSystem.displayIndexSet = 0;
    GraphicsSystem.displayIndex = 0;
    D3D11LibraryTest::TearDown();
  }

  std::string ReadLog() const {
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void DrawPicture() {
    SetClearColor(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
      PumpMessages();
      ASSERT_EQ(ClearScreen(), 0);
      ASSERT_EQ(DrawFilledRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0x20, 0x40, 0xC0)), 0);
      for (const Marker& m : kMarkers) {
        ASSERT_EQ(DrawFilledRectangle(m.x, m.y, m.x + kMarker, m.y + kMarker, MakeScreenColor(m.red, m.green, m.blue)),
                  0);
      }
      ASSERT_EQ(PresentScreen(), 0);
    }
  }

  // Full screen on the monitor the case chooses, in its resolution mode: the
  // picture where the X server shows that monitor, fitted and centred; the
  // mouse over each marker reads the marker, and each marker's position set
  // puts the pointer on the marker. The library runs on.
  void ExpectFullScreenOnTheChosenMonitor();

  // Pumps until the pointer, moved by xdotool, is at (x, y) as the platform
  // reads it.
  static bool PointerReaches(int x, int y) {
    for (int i = 0; i < 5000; ++i) {
      PumpMessages();
      POINT p{-1, -1};
      if (WinApi.GetCursorPos(&p) && p.x == x && p.y == y) return true;
      usleep(1000);
    }
    return false;
  }
};

// The picture is where the X server shows the chosen monitor now (a mode
// change may have given it another size), fitted and centred; the mouse over
// each marker reads the marker, and each marker's position set puts the
// pointer on the marker's first display pixel.
TEST_P(TwoMonitors, FullScreenReadsAndSetsTheMouseWhereThePictureIs) {
  ExpectFullScreenOnTheChosenMonitor();
  ASSERT_EQ(LibraryShutdown(), 0);
}

// Under a window manager (metacity, which takes the monitor a full-screen
// window is to cover from _NET_WM_FULLSCREEN_MONITORS), full screen at the
// desktop's resolution is asked of it, on the monitor chosen: the picture,
// the mouse and a position set are where they are without one, and the
// window manager shows the window full screen (_NET_WM_STATE_FULLSCREEN).
class TwoMonitorsUnderAWindowManager : public TwoMonitors {};

TEST_P(TwoMonitorsUnderAWindowManager, FullScreenIsAskedOfItOnTheChosenMonitor) {
  systemtest::WindowManager wm;
  if (!wm.Start(temp_->Path(), systemtest::WindowManagerKind::kMetacity)) {
    GTEST_SKIP() << "no metacity to manage the windows (scripts/setup installs it)";
  }
  ExpectFullScreenOnTheChosenMonitor();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  ASSERT_TRUE(sdl != nullptr && SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11);
  const std::string state =
      TwoMonitorServer::Get().Run("xprop -id " + std::to_string(info.info.x11.window) + " _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << "the window manager's state: " << state;
  ASSERT_EQ(LibraryShutdown(), 0);
}

void TwoMonitors::ExpectFullScreenOnTheChosenMonitor() {
  const Case c = GetParam();
  TwoMonitorServer& server = TwoMonitorServer::Get();
  ASSERT_EQ(ChooseD3DApiLevel(c.backEnd == BackEnd::kDirect3D11 ? 3 : c.backEnd == BackEnd::kDirect3D9 ? 1 : 0), 0);
  SetScreenMode(kWidth, kHeight, 32, 0);
  Graphics_FreeMonitorList();
  ASSERT_EQ(GetMonitorCount(), 2);
  int left = -1, top = -1, width = -1, height = -1, primary = -1;
  ASSERT_EQ(GetMonitorDetails(1, &left, &top, &width, &height, &primary, nullptr), 0);
  EXPECT_EQ(left, kSecond.x);
  EXPECT_EQ(width, kSecond.width);
  EXPECT_EQ(height, kSecond.height);
  EXPECT_EQ(primary, 0);
  ASSERT_EQ(SelectDisplay(c.monitor), 0);
  ChangeWindowMode(0);
  SelectFullScreenResolutionMode(c.mode);
  ASSERT_EQ(LibraryStartup(), 0) << ReadLog();
  ASSERT_EQ(Backend.kind, c.backEnd == BackEnd::kDirect3D11  ? KV_BACKEND_D3D11
                          : c.backEnd == BackEnd::kDirect3D9 ? KV_BACKEND_D3D9
                                                             : KV_BACKEND_SOFTWARE);
  for (int i = 0; i < 10; ++i) PumpMessages();
  DrawPicture();
  if (HasFatalFailure()) return;

  // Where the monitor is now, by the X server.
  std::vector<Output> monitors = server.Monitors();
  ASSERT_EQ(monitors.size(), 2u) << server.Run("xrandr --listmonitors");
  const Output& monitor = monitors[static_cast<size_t>(c.monitor)];
  const RECT picture = FittedPicture(monitor.width, monitor.height);
  const int pictureWidth = picture.right - picture.left, pictureHeight = picture.bottom - picture.top;
  SCOPED_TRACE("the monitor at " + std::to_string(monitor.x) + ", " + std::to_string(monitor.y) + ", " +
               std::to_string(monitor.width) + " x " + std::to_string(monitor.height));

  kvtest::ScreenDump screen;
  {
    // xwd is an X client like the rest: it reads this server.
    ASSERT_TRUE(screen.Take());
  }
  for (const Marker& m : kMarkers) {
    SCOPED_TRACE(m.name);
    const uint32_t colour = static_cast<uint32_t>(m.red << 16 | m.green << 8 | m.blue);
    // The display pixel under the middle of the marker, and what the
    // conversion to screen coordinates gives for it:
    // (x - monitor origin - picture left) x screen width / picture width.
    const int middleX = m.x + kMarker / 2, middleY = m.y + kMarker / 2;
    const int desktopX = monitor.x + picture.left + middleX * pictureWidth / kWidth;
    const int desktopY = monitor.y + picture.top + middleY * pictureHeight / kHeight;
    const int wantX = (desktopX - monitor.x - picture.left) * kWidth / pictureWidth;
    const int wantY = (desktopY - monitor.y - picture.top) * kHeight / pictureHeight;
    ASSERT_TRUE(wantX >= m.x && wantX < m.x + kMarker && wantY >= m.y && wantY < m.y + kMarker);
    EXPECT_EQ(screen.Rgb(desktopX, desktopY), colour) << "the picture at desktop " << desktopX << ", " << desktopY;

    ASSERT_TRUE(server.Run("xdotool mousemove " + std::to_string(desktopX) + " " + std::to_string(desktopY) +
                           " && echo moved")
                    .find("moved") != std::string::npos);
    ASSERT_TRUE(PointerReaches(desktopX, desktopY)) << "desktop " << desktopX << ", " << desktopY;
    int x = -1, y = -1;
    ASSERT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, wantX) << "the mouse at desktop " << desktopX << ", " << desktopY;
    EXPECT_EQ(y, wantY) << "the mouse at desktop " << desktopX << ", " << desktopY;

    // A position set: the display pixel nearest the picture's edge that
    // reads back as the position, ceil(position x picture size / screen
    // size) into the picture.
    ASSERT_EQ(SetMousePosition(m.x + 1, m.y + 1), 0);
    const int setX = monitor.x + picture.left + ((m.x + 1) * pictureWidth + kWidth - 1) / kWidth;
    const int setY = monitor.y + picture.top + ((m.y + 1) * pictureHeight + kHeight - 1) / kHeight;
    int gotX = -1, gotY = -1;
    const std::string location = server.Run("xdotool getmouselocation");
    ASSERT_EQ(std::sscanf(location.c_str(), "x:%d y:%d", &gotX, &gotY), 2) << location;
    EXPECT_EQ(gotX, setX) << "the pointer after SetMousePosition(" << m.x + 1 << ", " << m.y + 1 << ")";
    EXPECT_EQ(gotY, setY) << "the pointer after SetMousePosition(" << m.x + 1 << ", " << m.y + 1 << ")";
    EXPECT_EQ(screen.Rgb(gotX, gotY), colour) << "the pointer is over the marker";
    ASSERT_TRUE(PointerReaches(gotX, gotY));
    ASSERT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, m.x + 1) << "a position set reads back";
    EXPECT_EQ(y, m.y + 1) << "a position set reads back";
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (BackEnd b : {BackEnd::kDirect3D11, BackEnd::kDirect3D9, BackEnd::kSoftware}) {
    for (int monitor : {1, 0}) {
      // The software renderer changes the display mode of the primary
      // monitor only (ChangeDisplaySettings without a device): on the second
      // it has desktop full screen alone.
      const int lastMode = b == BackEnd::kSoftware && monitor == 1 ? 0 : 3;
      for (int mode = 0; mode <= lastMode; ++mode) cases.push_back(Case{b, monitor, mode});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, TwoMonitors, ::testing::ValuesIn(Cases()), CaseName);

// At the desktop's resolution (mode 0): the other modes change the monitor's
// display mode, which no window manager is asked.
std::vector<Case> DesktopResolutionCases() {
  std::vector<Case> cases;
  for (const Case& c : Cases()) {
    if (c.mode == 0) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, TwoMonitorsUnderAWindowManager, ::testing::ValuesIn(DesktopResolutionCases()),
                         CaseName);

}  // namespace twomonitor
