// Display tests under a real window manager: openbox started on the test's
// display (its settings and caches in the test's directory), other X clients
// run as commands (xdotool, xprop), and a window's place as xwininfo reads it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// openbox on the display, for as long as the object lives.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { Stop(); }

  // Starts openbox and waits until it manages the display; false when it is
  // not installed (or does not come up). Its caches and settings go to
  // `dir`; it says nothing.
  bool Start(const std::string& dir) {
    if (RunCommand("sh -c 'command -v openbox'") != 0) return false;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) {
        environment.push_back(*e);
      }
    }
    environment.push_back("XDG_CONFIG_HOME=" + dir + "/config");
    environment.push_back("XDG_CACHE_HOME=" + dir + "/cache");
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
    pid_ = pid;
    // Managing the display, it names its check window on the root window
    // and on the check window itself (the root's name may be left over from
    // a window manager gone before).
    const std::string managing =
        "sh -c 'id=$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -n \"s/.*window id # //p\"); "
        "[ -n \"$id\" ] && xprop -id \"$id\" _NET_SUPPORTING_WM_CHECK | grep -q \"window id\"'";
    for (int i = 0; i < 300; ++i) {
      if (RunCommand(managing) == 0) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      SDL_Delay(50);
    }
    return false;
  }
  // Stops and resumes openbox, as a loaded machine may hold it up: it
  // answers nothing meanwhile, and everything asked of it waits.
  void Pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // one paused ends too
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace systemtest
