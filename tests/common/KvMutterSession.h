// GNOME's desktop on Wayland for display tests: mutter as a Wayland
// compositor nested in the test's own X server (the "outer" server DISPLAY
// names, tests/xvfb-test's Xvfb), with one 1024 x 768 output (a window of
// the outer server), and XWayland, which mutter starts itself and manages as
// its X11 window manager. A game reaches it as an X11 client of XWayland:
// the test sets DISPLAY to XWaylandDisplay() and XAUTHORITY to XAuthority()
// before the library starts SDL (once a process). Commands that follow DISPLAY (xprop, xwininfo) reach
// XWayland once it is set.
//
// mutter runs on a message bus of its own with its settings in memory (the
// defaults, no desktop's), its runtime directory and home in a temporary
// directory of its own; it starts a command once XWayland is up, which tells
// XWayland's display on a file there.
//
// XWayland must outlive the game's connection to it (SDL's stays open until
// the process ends, and an X server gone before ends the process as a closed
// window ends a game): Finish() (and the object's end) leaves a session that
// SDL may be connected to running until the process exits, and ends it then.
// One session a process, started before the library first starts.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kvtest {

class MutterWaylandSession {
 public:
  MutterWaylandSession() = default;
  MutterWaylandSession(const MutterWaylandSession&) = delete;
  MutterWaylandSession& operator=(const MutterWaylandSession&) = delete;
  ~MutterWaylandSession() { Finish(); }

  // Starts mutter and waits, at most `seconds`, until XWayland runs with
  // mutter's window manager on it. Empty when it is up; otherwise why not
  // (and nothing of it is left running).
  std::string Start(int seconds = 25) {
    Stop();
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return "SDL's video already runs in this process";
    if (std::system("sh -c 'command -v mutter && command -v dbus-run-session && command -v Xwayland' "
                    ">/dev/null 2>&1") != 0) {
      return "no mutter, dbus-run-session or Xwayland (scripts/setup installs them)";
    }
    // Kept sessions end after SDL's own end-of-process handler, which is
    // registered when video starts, after this.
    static const bool registered = std::atexit(EndKept) == 0;
    (void)registered;
    char pattern[] = "/tmp/kvmutter-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary directory";
    dir_ = pattern;
    std::error_code error;
    std::filesystem::create_directories(dir_ + "/run", error);
    std::filesystem::create_directories(dir_ + "/home", error);
    chmod((dir_ + "/run").c_str(), 0700);
    const std::string told = dir_ + "/display";
    const std::vector<std::string> settings = {
        "HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/home/config",
        "XDG_CACHE_HOME=" + dir_ + "/home/cache", "XDG_DATA_HOME=" + dir_ + "/home/data", "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1", "MUTTER_DEBUG_DUMMY_MODE_SPECS=1024x768"};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool dropped = name == "DBUS_SESSION_BUS_ADDRESS=" || name == "WAYLAND_DISPLAY=";
      for (const std::string& setting : settings) dropped = dropped || setting.rfind(name, 0) == 0;
      if (!dropped) environment.push_back(entry);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<std::string> argv = {"dbus-run-session", "--", "mutter", "--wayland", "--nested",
                                     "--wayland-display=kvtest-wayland", "--", "sh", "-c",
                                     "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > '" + told +
                                         ".new' && mv '" + told + ".new' '" + told + "' && exec sleep 100000"};
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = dir_ + "/mutter.log";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return "no fork";
    if (pid_ == 0) {
      // Only calls that are safe in the child of a threaded process.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    const uint64_t deadline = SDL_GetTicks64() + static_cast<uint64_t>(seconds) * 1000;
    while (SDL_GetTicks64() < deadline && xwayland_.empty()) {
      std::ifstream in(told);
      std::string display, authority;
      if (std::getline(in, display) && std::getline(in, authority) && !display.empty() && display[0] == ':') {
        xwayland_ = display;
        authority_ = authority;
      }
      if (xwayland_.empty()) SDL_Delay(50);
    }
    // XWayland takes windows once mutter's window manager names itself there.
    bool managed = false;
    while (!xwayland_.empty() && !managed && SDL_GetTicks64() < deadline) {
      managed = std::system(("sh -c 'DISPLAY=" + xwayland_ + " XAUTHORITY=" + authority_ +
                             " timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q \"window id\"'")
                                .c_str()) == 0;
      if (!managed) SDL_Delay(100);
    }
    if (!managed) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Stop();
      return "mutter did not bring XWayland up; its log:\n" + text;
    }
    return "";
  }

  // Ends mutter and XWayland now where SDL's video has not started in this
  // process, else at the process's exit.
  void Finish() {
    if (pid_ <= 0) {
      Stop();
      return;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      Kept().emplace_back(pid_, dir_);
      pid_ = -1;
      xwayland_.clear();
      dir_.clear();
      return;
    }
    Stop();
  }

  // XWayland's display (":N"), the one the game must use, and the file of
  // the key its clients show it (XAUTHORITY).
  const std::string& XWaylandDisplay() const { return xwayland_; }
  const std::string& XAuthority() const { return authority_; }

 private:
  void Stop() {
    if (pid_ > 0) End(pid_);
    pid_ = -1;
    xwayland_.clear();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  static void End(pid_t pid) {
    kill(-pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) usleep(25000);
    }
    kill(-pid, SIGKILL);  // the rest of its group too
    if (!ended) waitpid(pid, nullptr, 0);
  }
  // Sessions left running until the process exits, and their directories.
  static std::vector<std::pair<pid_t, std::string>>& Kept() {
    static auto* kept = new std::vector<std::pair<pid_t, std::string>>();
    return *kept;
  }
  static void EndKept() {
    for (const auto& [pid, dir] : Kept()) {
      End(pid);
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string xwayland_;
  std::string authority_;
};

}  // namespace kvtest
