// Display tests under a real window manager: openbox, fluxbox, xfwm4,
// metacity, mutter, kwin or the tiling i3 started on the test's display (its settings, caches and home in
// the test's directory), other X clients run as commands (xdotool, xprop),
// and a window's place as xwininfo reads it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <X11/Xatom.h>

#include "KvXInput.h"  // Xlib, its macros that clash with the test framework's names undefined
#include "KvXPlace.h"

namespace systemtest {

// Runs a command (xdotool, xprop), bounded in time; its exit status.
inline int RunCommand(const std::string& command) {
  int status = std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using kvtest::XPlace;
using kvtest::XPlaceOf;

// The frame a window manager put a window in: its ancestor just below the
// root window, as xwininfo reads the tree; 0 when there is none.
inline unsigned long FrameOf(unsigned long window) {
  unsigned long at = window;
  for (int depth = 0; depth < 16; ++depth) {
    FILE* pipe = popen(("xwininfo -tree -id " + std::to_string(at) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return 0;
    unsigned long root = 0, parent = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const char* text = line;
      while (*text == ' ') ++text;
      std::sscanf(text, "Root window id: %lx", &root);
      std::sscanf(text, "Parent window id: %lx", &parent);
    }
    if (pclose(pipe) != 0 || root == 0 || parent == 0) return 0;
    if (parent == root) return at == window ? 0 : at;
    at = parent;
  }
  return 0;
}

// The window managers a test can start: each is a real one, started
// bare on the test's display with settings of its own.
// i3 tiles the windows over the screen (it floats one of fixed size); kwin
// is KDE's (X11), which snaps a window to half the screen.
// mutter is GNOME's, here as an X11 window manager (and compositor).
enum class WindowManagerKind { kOpenbox, kFluxbox, kXfwm4, kMetacity, kI3, kKwin, kMutter };

inline const char* WindowManagerName(WindowManagerKind kind) {
  switch (kind) {
    case WindowManagerKind::kOpenbox: return "openbox";
    case WindowManagerKind::kFluxbox: return "fluxbox";
    case WindowManagerKind::kXfwm4: return "xfwm4";
    case WindowManagerKind::kMetacity: return "metacity";
    case WindowManagerKind::kI3: return "i3";
    case WindowManagerKind::kKwin: return "kwin_x11";
    case WindowManagerKind::kMutter: return "mutter";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, WindowManagerKind kind) { return out << WindowManagerName(kind); }

// A window manager on the display, for as long as the object lives. Its
// settings, caches and home go to the test's directory, so it reads nothing
// of the user's and leaves nothing behind; it says nothing. It runs in a
// process group of its own with whatever it starts (xfwm4's private message
// bus and settings daemon), and Pause, Resume and Stop reach them all.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { Stop(); }

  // Starts the window manager and waits until it manages the display; false
  // when it is not installed (or does not come up). The test then skips,
  // saying so (scripts/setup installs each).
  bool Start(const std::string& dir, WindowManagerKind kind = WindowManagerKind::kOpenbox) {
    Stop();
    kind_ = kind;
    const std::string home = dir + "/" + WindowManagerName(kind);
    std::error_code error;
    std::filesystem::create_directories(home, error);
    std::vector<std::string> argv;
    std::vector<std::string> settings = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                         "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"};
    switch (kind) {
      case WindowManagerKind::kOpenbox:
        argv = {"openbox", "--sm-disable"};
        break;
      case WindowManagerKind::kFluxbox:
        // Its settings file: no toolbar (it would reserve a strip of its
        // own), the rest its defaults; it makes its other files beside it.
        // Its style leaves the root window alone: setting the wallpaper, it
        // runs fbsetbg, which finds ImageMagick's `display`, fails with it
        // and says so in an xmessage window, which takes the focus at a
        // moment of its own.
        std::filesystem::create_directories(home + "/.fluxbox", error);
        if (error || !WriteFile(home + "/.fluxbox/overlay", "background: none\n") ||
            !WriteFile(home + "/.fluxbox/init", ("session.screen0.toolbar.visible: false\nsession.styleOverlay: " +
                                                 home + "/.fluxbox/overlay\n")
                                                    .c_str())) {
          return false;
        }
        argv = {"fluxbox", "-rc", home + "/.fluxbox/init"};
        break;
      case WindowManagerKind::kXfwm4:
        // Its settings come from xfconfd over the session's message bus: a
        // bus of its own, which starts the settings daemon on demand.
        if (!Installed("dbus-run-session")) return false;
        argv = {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"};
        settings.push_back("NO_AT_BRIDGE=1");
        break;
      case WindowManagerKind::kMetacity:
        // Its settings in memory: the defaults, no desktop's.
        argv = {"metacity", "--replace", "--sm-disable", "--compositor=none"};
        settings.push_back("GSETTINGS_BACKEND=memory");
        settings.push_back("NO_AT_BRIDGE=1");
        break;
      case WindowManagerKind::kI3:
        // Its own settings: no bar, its control socket in the test's
        // directory (i3-msg -s); the rest i3's defaults, which float a
        // window whose minimum and maximum sizes are equal.
        ipcSocket_ = home + "/ipc.sock";
        // (The first line says the file's format: i3 takes a file without it
        // for an old one and converts it, adding a bar.)
        if (!WriteFile(home + "/config",
                       ("# i3 config file (v4)\nfont pango:monospace 8\nipc-socket " + ipcSocket_ + "\n").c_str())) {
          return false;
        }
        argv = {"i3", "-c", home + "/config"};
        break;
      case WindowManagerKind::kKwin:
        // On a message bus of its own (its shortcuts are served there), on
        // X, without compositing; breeze (kwin-style-breeze) draws its frames.
        if (!Installed("dbus-run-session")) return false;
        argv = {"dbus-run-session", "--", "kwin_x11", "--replace"};
        settings.push_back("QT_QPA_PLATFORM=xcb");
        settings.push_back("KWIN_COMPOSE=N");
        settings.push_back("NO_AT_BRIDGE=1");
        break;
      case WindowManagerKind::kMutter:
        // On a message bus of its own, its settings in memory (the
        // defaults, no desktop's), as an X11 window manager.
        if (!Installed("dbus-run-session")) return false;
        argv = {"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"};
        settings.push_back("GSETTINGS_BACKEND=memory");
        settings.push_back("NO_AT_BRIDGE=1");
        break;
    }
    if (!Installed(WindowManagerName(kind))) return false;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = name == "DBUS_SESSION_BUS_ADDRESS=";  // not the desktop's bus
      for (const std::string& setting : settings) replaced = replaced || setting.rfind(name, 0) == 0;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    if (!Spawn(argv, environment)) return false;
    for (int i = 0; i < 300; ++i) {
      if (Managing() && FramesANewWindow()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      SDL_Delay(50);
    }
    Stop();
    return false;
  }
  // Whether a window manager manages the display: it names its check window
  // on the root window and on the check window itself (the root's name may
  // be left over from a window manager gone before).
  static bool Managing() {
    return RunCommand(
               "sh -c 'id=$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -n \"s/.*window id # //p\"); "
               "[ -n \"$id\" ] && xprop -id \"$id\" _NET_SUPPORTING_WM_CHECK | grep -q \"window id\"'") == 0;
  }
  WindowManagerKind Kind() const { return kind_; }
  const char* Name() const { return WindowManagerName(kind_); }
  // Asks i3 through its control socket (i3-msg); its exit status.
  int I3Command(const std::string& command) const {
    return RunCommand("i3-msg -s " + ipcSocket_ + " '" + command + "'");
  }

  // Stops and resumes the window manager, as a loaded machine may hold it
  // up: it answers nothing meanwhile, and everything asked of it waits.
  void Pause() {
    if (pid_ > 0) kill(-pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) kill(-pid_, SIGCONT);
  }
  // Asks it to end; one still there a second later (fluxbox often takes
  // seconds) is ended. Returns once the display is no longer managed.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    kill(-pid_, SIGCONT);  // one paused ends too
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) SDL_Delay(25);
    }
    kill(-pid_, SIGKILL);  // the rest of its group too
    if (!ended) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // The X server lets go of its windows once it has seen the connection
    // close: until then the display still looks managed.
    for (int i = 0; i < 100 && Managing(); ++i) SDL_Delay(25);
  }

 private:
  // Whether the window manager puts a window mapped now in a frame. One
  // that has just named its check window may still miss a window mapped
  // meanwhile: the window is mapped again a few times.
  static bool FramesANewWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const ::Window root = DefaultRootWindow(display);
    const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 40, 30, 0, 0, 0);
    bool framed = false;
    for (int attempt = 0; attempt < 4 && !framed; ++attempt) {
      XMapWindow(display, probe);
      XSync(display, 0);
      for (int i = 0; i < 40 && !framed; ++i) {
        ::Window treeRoot = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        framed = XQueryTree(display, probe, &treeRoot, &parent, &children, &count) != 0 && parent != root;
        if (children != nullptr) XFree(children);
        if (!framed) SDL_Delay(25);
      }
      if (!framed) {
        XUnmapWindow(display, probe);
        XSync(display, 0);
        SDL_Delay(100);
      }
    }
    XDestroyWindow(display, probe);
    XSync(display, 0);
    // The window manager lets go of it before the test maps its own: one
    // that hears of the probe's end late hands the focus on from it then,
    // away from a window mapped meanwhile.
    for (int i = 0; i < 200 && framed && StillHeld(display, probe); ++i) SDL_Delay(25);
    XCloseDisplay(display);
    return framed;
  }
  // Whether the window manager still lists the window among its clients or
  // as the active one.
  static bool StillHeld(Display* display, ::Window window) {
    for (const char* name : {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"}) {
      const Atom property = XInternAtom(display, name, 0);
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool read = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, 0, XA_WINDOW, &type,
                                           &format, &count, &after, &data) == 0;
      bool listed = false;
      if (read && data != nullptr && format == 32) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !listed; ++i) listed = windows[i] == window;
      }
      if (data != nullptr) XFree(data);
      if (listed) return true;
    }
    return false;
  }
  static bool Installed(const std::string& program) {
    return RunCommand("sh -c 'command -v " + program + "'") == 0;
  }
  static bool WriteFile(const std::string& path, const char* text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fputs(text, file) >= 0;
    return std::fclose(file) == 0 && written;
  }
  // Starts the program in a process group of its own (the group's id is
  // its process id), its output to nowhere. Should the test end without
  // stopping it (killed for hanging), it is killed too: a window manager
  // may outlive its X server (fluxbox, stuck in its own exit).
  bool Spawn(std::vector<std::string>& argv, std::vector<std::string>& environment) {
    std::string path;
    const char* search = std::getenv("PATH");
    std::string directories = search == nullptr ? "/usr/bin:/bin" : search;
    for (size_t at = 0; path.empty() && at <= directories.size();) {
      const size_t end = std::min(directories.find(':', at), directories.size());
      const std::string candidate = directories.substr(at, end - at) + "/" + argv[0];
      if (access(candidate.c_str(), X_OK) == 0) path = candidate;
      at = end + 1;
    }
    if (path.empty()) return false;
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only calls that are safe in the child of a threaded process.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      execve(path.c_str(), args.data(), envp.data());
      _exit(127);
    }
    setpgid(pid, pid);  // from this side as well: the group stands before either goes on
    pid_ = pid;
    return true;
  }

  WindowManagerKind kind_ = WindowManagerKind::kOpenbox;
  std::string ipcSocket_;  // i3's
  pid_t pid_ = -1;
};

}  // namespace systemtest
