// An X server whose display mode really changes, for a display test: Xorg
// with the dummy video driver, started privately (its configuration and log
// in a temporary directory of its own, a free display number it picks itself
// and says on a pipe), offering the desktop's mode and smaller ones. A game
// whose full screen changes the display mode does so there through RandR, as
// on a real screen, where Xvfb keeps one mode.
//
// The server must outlive the game's connection to it: SDL keeps its
// connection open until the process ends, and an X server gone before ends
// the process as a closed window ends a game. So the server is started to
// end with the process that started it (the test's; test_system_display
// runs one process a test), and the object's end only ends it where SDL's
// video has not started. Set DISPLAY to Display() before the library starts.
//
// Xorg needs to be allowed to run the server: as root it is; others get a
// reason to skip with.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

class XorgServer {
 public:
  struct Mode {
    int width, height;
    const char* timings;  // the modeline's clock and timings (VESA's, 60 Hz)
  };

  XorgServer() = default;
  XorgServer(const XorgServer&) = delete;
  XorgServer& operator=(const XorgServer&) = delete;
  ~XorgServer() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) Stop();
    // Else it ends with the process (see above).
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The desktop's mode (the first) and two smaller ones, all of 4:3.
  static std::vector<Mode> DefaultModes() {
    return {{1024, 768, "65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync"},
            {800, 600, "40.00 800 840 968 1056 600 601 605 628 +hsync +vsync"},
            {640, 480, "25.18 640 656 752 800 480 490 492 525 -hsync -vsync"}};
  }

  // Starts the server and waits, at most `seconds`, until it takes
  // connections. Empty when it is up; otherwise why not.
  std::string Start(const std::vector<Mode>& modes = DefaultModes(), int seconds = 20) {
    Stop();
    if (geteuid() != 0) return "Xorg runs its dummy driver here only as root";
    if (std::system("sh -c 'command -v Xorg' >/dev/null 2>&1") != 0) return "no Xorg (scripts/setup installs it)";
    if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
      return "no dummy video driver (xserver-xorg-video-dummy; scripts/setup installs it)";
    }
    char pattern[] = "/tmp/kvxorg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary directory";
    dir_ = pattern;
    const std::string config = dir_ + "/xorg.conf", log = dir_ + "/Xorg.log";
    std::string text =
        "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoAddGPU\" \"false\"\n"
        "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
        "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 16384\nEndSection\n"
        "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-100.0\n  VertRefresh 5.0-200.0\n";
    std::string names;
    for (const Mode& m : modes) {
      const std::string name = "\"" + std::to_string(m.width) + "x" + std::to_string(m.height) + "\"";
      text += "  Modeline " + name + " " + m.timings + "\n";
      names += " " + name;
    }
    text += "EndSection\nSection \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
            "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Modes" +
            names + "\n    Virtual " + std::to_string(modes[0].width) + " " + std::to_string(modes[0].height) +
            "\n  EndSubSection\nEndSection\n";
    FILE* file = std::fopen(config.c_str(), "w");
    if (file == nullptr) return "cannot write Xorg's configuration";
    const bool written = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written) return "cannot write Xorg's configuration";

    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) return "no pipe";
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return "no fork";
    if (pid_ == 0) {
      // Only calls that are safe in the child of a threaded process.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(numberPipe[1], 3);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      execlp("Xorg", "Xorg", "-config", config.c_str(), "-configdir", (dir_ + "/none").c_str(), "-logfile",
             log.c_str(), "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-novtswitch", "-keeptty",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(numberPipe[1]);
    // The server writes its number once it takes connections; end of file
    // means it did not start.
    std::string number;
    fd_set ready;
    const uint64_t deadline = SDL_GetTicks64() + static_cast<uint64_t>(seconds) * 1000;
    char c = 0;
    while (SDL_GetTicks64() < deadline) {
      FD_ZERO(&ready);
      FD_SET(numberPipe[0], &ready);
      timeval wait{0, 100000};
      if (select(numberPipe[0] + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
      if (read(numberPipe[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(numberPipe[0]);
    if (number.empty() || c != '\n') {
      Stop();
      return "Xorg did not start (its log: " + log + ")";
    }
    display_ = ":" + number;
    return "";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) SDL_Delay(25);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    display_.clear();
  }

  // ":N", or empty while the server is not up.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string display_;
};

}  // namespace kvtest
