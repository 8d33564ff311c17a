// A Wayland desktop for display tests: weston, the Wayland reference
// compositor, with XWayland, nested in the test's own X server (the "outer"
// server DISPLAY names, tests/xvfb-test's Xvfb) through weston's X11 back end.
// Its output is a window of the outer server; the seat's pointer is the outer
// server's, so a pointer moved there over that window (XTest) is what weston
// and XWayland see, as a player's mouse is. (Headless weston has no pointer,
// and XWayland ends when a client warps the pointer there.)
//
// A game reaches the desktop as an X11 client of XWayland: the test sets
// DISPLAY to XWaylandDisplay() before the library starts SDL (once a process).
// The session keeps a connection of its own to the outer server for the
// pointer, so xin:: may stay connected to the outer server (DisplayTest opens
// it before DISPLAY changes); xin::'s queries of a window then do not reach
// XWayland's windows: read those with PlaceOf(). Commands that follow DISPLAY
// (xwininfo, xprop) reach XWayland once it is set; xwd -root there shows
// nothing (XWayland's root has no picture of its own): Screenshot() reads
// the output.
//
// The desktop is weston's own desktop shell, with no settings of the user's:
// a panel along the top of the output, a plain background (both of known
// colours, so a screenshot tells them from a window), no animations, no
// screen lock. weston, XWayland and the shell's clients run in a process
// group of their own, ended with the session (and when the test process
// dies); its files are in a temporary directory removed then.
//
// What weston does with X11 windows (weston 10, XWayland 22.1), as measured:
// - Its window manager (xwm) puts each top-level window in a frame window of
//   its own that it draws the title bar and border in, with an invisible
//   32-pixel shadow margin around them; the frame is a child of XWayland's
//   root. It sets no _NET_FRAME_EXTENTS and no _NET_WORKAREA.
// - The output is weston's global space, and XWayland's root window covers
//   it: a window's X root coordinates (xwininfo's "Absolute upper-left") are
//   its place on the output, where the screenshot shows it, in every state.
// - A new window goes where its size hints place it (USPosition or
//   PPosition): the frame's visible corner at the hint, the client 6 pixels
//   right of it and 27 below (border and title bar); without them to a
//   random place in the work area below the panel. It is given the keyboard
//   when it maps; a click gives it to the window clicked.
// - A move a client asks (XMoveWindow, or the place of XMoveResizeWindow)
//   of a mapped window is ignored, without a ConfigureNotify; a size is
//   taken.
// - When weston moves a window itself (maximised, full screen, restored) the
//   client is told only by a real ConfigureNotify relative to its frame
//   (38, 59), never by a synthetic one in root coordinates: a place cached
//   from events goes stale; XTranslateCoordinates tells the truth.
// - Maximised: the client below the panel and the title bar, within the
//   border. Full screen (_NET_WM_STATE_FULLSCREEN): the whole output, above
//   the panel, without the frame. Back from full screen the window comes
//   back 32 pixels up and left of where it was (the shadow margin lost);
//   back from maximised, where it was.
// - The pointer reaches weston once it has entered weston's window on the
//   outer server: Start() moves it out and back in.
// - The output shows the pointer's image (drawn by weston into the output
//   picture) where the pointer was last, even after it left weston's window:
//   ParkPointer() before a screenshot keeps it off what is checked.
//
// XWayland must outlive the game's connection to it: the library's SDL
// connection stays open until the process ends, and an X server that goes
// away before ends the process as a closed window ends a game, with status 0
// (a failed test would pass). Finish() (and the object's end) therefore
// leaves a session whose XWayland SDL may be connected to running until the
// process exits, and ends it then, after the library's own end-of-process
// work. One session a process, started before the library first starts
// (test_system_display runs one process a test).
#pragma once

#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KvScreenDump.h"
#include "KvXPlace.h"

namespace kvtest {

class WestonSession {
 public:
  // The desktop's colours (0x00RRGGBB), as a screenshot shows them.
  static constexpr uint32_t kBackground = 0x305070u;
  static constexpr uint32_t kPanel = 0x503050u;

  WestonSession() = default;
  ~WestonSession() { Finish(); }

  // Starts weston with an output of width x height on the outer server and
  // waits, at most `seconds`, until XWayland runs with weston's window
  // manager on it and the desktop shows. Empty when it is up; otherwise why
  // not, for the test's skip message (and nothing of it is left running).
  std::string Start(int width = 1024, int height = 768, int seconds = 20) {
    Stop();
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      ADD_FAILURE() << "SDL's video already runs in this process: the game cannot reach XWayland, and the "
                       "session would end before SDL's connection (one session a process, before the library)";
      return "SDL's video already runs in this process";
    }
    // Kept sessions end after SDL's own end-of-process handler, which is
    // registered when video starts, after this.
    static const bool registered = std::atexit(StopKept) == 0;
    (void)registered;
    width_ = width;
    height_ = height;
    std::string why = Launch(seconds);
    if (!why.empty()) {
      const std::string log = Log();
      Stop();
      return why + (log.empty() ? "" : "; weston's log:\n" + log);
    }
    return "";
  }

  // Ends weston, XWayland and the shell's clients, and removes the files.
  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      bool ended = WaitForExit(5000);
      if (!ended) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      // weston removes XWayland's lock and socket when it ends in order; one
      // killed leaves them, in its own name.
      if (xwaylandNumber_ >= 0) {
        const std::string lock = "/tmp/.X" + std::to_string(xwaylandNumber_) + "-lock";
        std::ifstream in(lock);
        long owner = 0;
        if (in >> owner && owner == pid_) {
          std::remove(("/tmp/.X11-unix/X" + std::to_string(xwaylandNumber_)).c_str());
          std::remove(lock.c_str());
        }
      }
      pid_ = -1;
    }
    if (outer_ != nullptr) XCloseDisplay(outer_);
    outer_ = nullptr;
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
    dir_.clear();
    xwayland_.clear();
    xwaylandNumber_ = -1;
    window_ = 0;
  }

  // Ends the session now where SDL's video has not started in this process,
  // else keeps it until the process exits (what the object's end does).
  void Finish() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      KeepUntilExit();
    } else {
      Stop();
    }
  }

  // Leaves weston and XWayland running until the process exits, and ends
  // them then, after the library's own end-of-process work (SDL's
  // connection to XWayland closes first). This object is empty afterwards.
  void KeepUntilExit() {
    if (pid_ <= 0 && dir_.empty()) return;
    Kept().push_back(new WestonSession(*this));
    *this = WestonSession();  // empty: its end does nothing
  }

  bool Running() const { return pid_ > 0 && !xwayland_.empty(); }
  // XWayland's display (":N"), the one the game must use.
  const std::string& XWaylandDisplay() const { return xwayland_; }
  // The X server weston's output is a window of.
  const std::string& OuterDisplay() const { return outerName_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // weston's output window on the outer server.
  unsigned long OutputWindow() const { return window_; }
  // Seconds from weston's start until XWayland ran with weston's window
  // manager, and until the desktop showed.
  double SecondsToXWayland() const { return secondsToXWayland_; }
  double SecondsToDesktop() const { return secondsToDesktop_; }

  // Where output pixel (x, y) is on the outer server's screen.
  void ToOuter(int x, int y, int* outerX, int* outerY) const {
    *outerX = originX_ + x;
    *outerY = originY_ + y;
  }

  // Moves the seat's pointer to output pixel (x, y), as a mouse does: XTest
  // motion on the outer server over weston's window. Returns once the outer
  // server has sent the motion on to weston.
  void MovePointer(int x, int y) {
    if (outer_ == nullptr) return;
    int ox = 0, oy = 0;
    ToOuter(x, y, &ox, &oy);
    MoveOuterPointer(ox, oy);
  }
  // The pointer to the middle of the output's right edge: its image (drawn
  // right and down of its tip, cut at the edge) then covers a few pixels
  // there, away from the corners and the middle a test looks at, even over
  // a window that covers the output.
  void ParkPointer() { MovePointer(width_ - 1, height_ / 2); }
  // A click of the left button at output pixel (x, y): weston gives the
  // keyboard to the window clicked. (Keys pressed through XTest on the outer
  // server, xin::Key while xin:: is connected there, reach the window that
  // has the keyboard.)
  void ClickAt(int x, int y) {
    if (outer_ == nullptr) return;
    MovePointer(x, y);
    XTestFakeButtonEvent(outer_, 1, 1, 0);
    XTestFakeButtonEvent(outer_, 1, 0, 0);
    XSync(outer_, 0);
  }
  // The height of the shell's panel along the top of the output, as the
  // screenshot at start showed it: the work area (where weston places and
  // maximises windows) begins below it.
  int PanelHeight() const { return panelHeight_; }

  // The output's picture as weston last drew it: xwd of weston's window on
  // the outer server, so that dump.Rgb(x, y) is output pixel (x, y) as
  // 0x00RRGGBB. (weston-screenshooter needs weston's debugging protocols
  // and writes a PNG; this needs neither.)
  bool Screenshot(ScreenDump* dump) const {
    if (window_ == 0) return false;
    return dump->Take("-display " + outerName_ + " -id " + std::to_string(window_)) &&
           dump->Width() == static_cast<uint32_t>(width_) && dump->Height() == static_cast<uint32_t>(height_);
  }

  // An X window's place as XWayland tells it (xwininfo on XWayland's
  // display); its X root coordinates are its place on the output.
  XPlace PlaceOf(unsigned long window) const { return XPlaceOf(window, xwayland_); }

  // weston's log (XWayland's own messages are in it too), for a failure's
  // message.
  std::string Log() const {
    if (dir_.empty()) return "";
    return ReadText(dir_ + "/weston.log") + ReadText(dir_ + "/weston.out");
  }

 private:
  // The sessions kept until the process exits (left to the end on purpose).
  static std::vector<WestonSession*>& Kept() {
    static std::vector<WestonSession*>* kept = new std::vector<WestonSession*>;
    return *kept;
  }
  static void StopKept() {
    for (WestonSession* session : Kept()) {
      session->Stop();
      delete session;
    }
    Kept().clear();
  }
  // The hand-over of KeepUntilExit() only.
  WestonSession(const WestonSession&) = default;
  WestonSession& operator=(const WestonSession&) = default;

  static double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  static void Nap() { usleep(20 * 1000); }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The first whole line of weston's log that holds `text`, from `text` on;
  // empty while there is none.
  std::string LogLine(const char* text) const {
    const std::string log = ReadText(dir_ + "/weston.log");
    const size_t at = log.find(text);
    const size_t end = at == std::string::npos ? at : log.find('\n', at);
    return end == std::string::npos ? "" : log.substr(at, end - at);
  }
  // The program's path on PATH, or empty.
  static std::string OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  // True once weston has ended (and is reaped) within `milliseconds`.
  bool WaitForExit(int milliseconds) {
    for (int waited = 0;; waited += 20) {
      const pid_t got = waitpid(pid_, nullptr, WNOHANG);
      if (got == pid_ || (got < 0 && errno == ECHILD)) return true;
      if (waited >= milliseconds) return false;
      Nap();
    }
  }
  bool WestonEnded() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    kill(-pid_, SIGTERM);  // what it started
    pid_ = -1;
    return true;
  }

  void MoveOuterPointer(int x, int y) {
    XTestFakeMotionEvent(outer_, -1, x, y, 0);
    XSync(outer_, 0);
  }

  std::string WriteConfig(const std::string& xwaylandPath) const {
    char line[64];
    std::ofstream out(dir_ + "/weston.ini");
    out << "[core]\nidle-time=0\n\n[shell]\n";
    // A plain background and an opaque panel of known colours.
    out << "background-image=\n";
    std::snprintf(line, sizeof line, "background-color=0xff%06x\npanel-color=0xff%06x\n", kBackground, kPanel);
    out << line << "panel-position=top\n";
    // Windows and the desktop show at once, and the screen never locks.
    out << "startup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\nlocking=false\n\n";
    out << "[xwayland]\npath=" << xwaylandPath << "\n";
    return out.good() ? "" : "could not write weston's settings in " + dir_;
  }

  std::string Launch(int seconds) {
    const char* outer = std::getenv("DISPLAY");
    if (outer == nullptr || *outer == 0) return "no X server (DISPLAY) to run weston's output window on";
    outerName_ = outer;
    const std::string weston = OnPath("weston");
    if (weston.empty()) return "weston is not installed (scripts/setup installs it)";
    const std::string xwaylandPath = OnPath("Xwayland");
    if (xwaylandPath.empty()) return "Xwayland is not installed (scripts/setup installs it)";
    char pattern[] = "/tmp/kv-weston-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary directory for weston";
    dir_ = pattern;
    // The compositor's sockets go in a runtime directory of its own, so that
    // nothing else (the game's SDL among them) finds it as a Wayland display.
    if (mkdir((dir_ + "/run").c_str(), 0700) != 0 || mkdir((dir_ + "/config").c_str(), 0700) != 0) {
      return "could not make weston's directories in " + dir_;
    }
    std::string why = WriteConfig(xwaylandPath);
    if (!why.empty()) return why;

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      static const char* const kReplaced[] = {"DISPLAY=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "WAYLAND_DISPLAY=",
                                              "WAYLAND_SOCKET=", "WESTON_CONFIG_FILE="};
      bool replaced = false;
      for (const char* name : kReplaced) replaced = replaced || std::strncmp(*e, name, std::strlen(name)) == 0;
      if (!replaced) environment.push_back(*e);
    }
    environment.push_back("DISPLAY=" + outerName_);
    environment.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
    environment.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
    std::vector<std::string> arguments = {"weston",
                                          "--backend=x11-backend.so",
                                          "--use-pixman",
                                          "--xwayland",
                                          "--config=" + dir_ + "/weston.ini",
                                          "--socket=kv-weston",
                                          "--width=" + std::to_string(width_),
                                          "--height=" + std::to_string(height_),
                                          "--idle-time=0",
                                          "--log=" + dir_ + "/weston.log"};
    std::vector<char*> envp, argv;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir_ + "/weston.out";

    const double started = Now();
    const double deadline = started + seconds;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return "could not start weston (fork failed)";
    if (pid == 0) {
      // A process group of its own, which weston's children (XWayland, the
      // shell's clients) join; ended when the test process dies.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null >= 0) dup2(null, 0);
      execve(weston.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    setpgid(pid, pid);  // either side may be first
    pid_ = pid;

    // weston says where its output window is and which display XWayland is
    // to listen on.
    unsigned long window = 0;
    int outputWidth = 0, outputHeight = 0;
    while (xwaylandNumber_ < 0 || window == 0) {
      if (WestonEnded()) return "weston ended while starting";
      if (Now() > deadline) return "weston did not come up in " + std::to_string(seconds) + " s";
      Nap();
      const std::string output = LogLine("x11 output "), listening = LogLine("xserver listening on display :");
      std::sscanf(output.c_str(), "x11 output %dx%d, window id %lu", &outputWidth, &outputHeight, &window);
      std::sscanf(listening.c_str(), "xserver listening on display :%d", &xwaylandNumber_);
    }
    if (outputWidth != width_ || outputHeight != height_) {
      return "weston's output is " + std::to_string(outputWidth) + " x " + std::to_string(outputHeight) +
             ", not the size asked";
    }
    // XWayland starts when its first client connects: this connection, held
    // until weston's window manager runs on it.
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(xwaylandNumber_);
    const int first = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const bool connected =
        first >= 0 && connect(first, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    bool managing = false;
    while (connected && !managing) {
      if (WestonEnded()) break;
      if (Now() > deadline) break;
      Nap();
      managing = !LogLine("created wm").empty();
    }
    if (first >= 0) close(first);
    if (!connected) return "weston's XWayland socket " + socketPath + " did not answer";
    if (pid_ < 0) return "weston ended while XWayland started";
    if (!managing) return "XWayland did not come up in " + std::to_string(seconds) + " s";
    xwayland_ = ":" + std::to_string(xwaylandNumber_);
    secondsToXWayland_ = Now() - started;

    // weston's window on the outer server: where the output lies there.
    outer_ = XOpenDisplay(outerName_.c_str());
    if (outer_ == nullptr) return "could not open the outer X server " + outerName_;
    window_ = window;
    ::Window child = 0;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(outer_, window_, &attributes) == 0 ||
        XTranslateCoordinates(outer_, window_, DefaultRootWindow(outer_), 0, 0, &originX_, &originY_, &child) == 0) {
      return "weston's output window is not on " + outerName_;
    }
    const int screenWidth = DisplayWidth(outer_, DefaultScreen(outer_));
    const int screenHeight = DisplayHeight(outer_, DefaultScreen(outer_));
    if (originX_ < 0 || originY_ < 0 || originX_ + width_ > screenWidth || originY_ + height_ > screenHeight) {
      return "weston's output window does not lie within the outer screen";
    }
    // The pointer enters weston's window from outside it: weston takes
    // motion from then on.
    if (originX_ + width_ < screenWidth) {
      MoveOuterPointer(originX_ + width_, originY_ + height_ / 2);
    } else {
      MoveOuterPointer(originX_ + width_ / 2, originY_ + height_);
    }
    ParkPointer();
    // The desktop shows once the shell's client has drawn the panel and the
    // background (until then the output is black).
    ScreenDump dump;
    for (;;) {
      if (WestonEnded()) return "weston ended while its desktop started";
      if (Screenshot(&dump) && dump.Rgb(width_ / 2, 2) == kPanel && dump.Rgb(width_ / 2, height_ / 2) == kBackground) {
        break;
      }
      if (Now() > deadline) return "weston's desktop did not show in " + std::to_string(seconds) + " s";
      Nap();
    }
    secondsToDesktop_ = Now() - started;
    for (panelHeight_ = 0; panelHeight_ < height_ && dump.Rgb(width_ / 2, panelHeight_) == kPanel; ++panelHeight_) {
    }
    return "";
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string outerName_;
  std::string xwayland_;
  int xwaylandNumber_ = -1;
  Display* outer_ = nullptr;
  unsigned long window_ = 0;
  int originX_ = 0, originY_ = 0;
  int width_ = 1024, height_ = 768;
  int panelHeight_ = 0;
  double secondsToXWayland_ = 0, secondsToDesktop_ = 0;
};

}  // namespace kvtest
