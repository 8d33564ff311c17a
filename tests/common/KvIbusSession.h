// A real input method for the tests that type Japanese as a player does:
// a private D-Bus session and an IBus daemon of this process's own, in a
// directory of the test's, with the Anthy engine selected in hiragana. The
// environment that SDL and the IBus tools read (the session bus, the
// configuration folder that holds IBus's address file and the settings file)
// is set for the process while the object lives; both daemons and whatever
// they started (IBus's panel and engines) end with it. Start it before SDL's
// video starts: SDL connects to IBus only then.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KvCommandOutput.h"

namespace kvtest {

class IbusSession {
 public:
  // `dir`: an empty directory of the test's own. Failure() tells whether it runs.
  explicit IbusSession(const std::string& dir) : dir_(dir) { failure_ = Start(); }
  ~IbusSession() {
    // IBus first: its panel and engines are clients of the session bus too.
    EndGroup(ibus_);
    EndGroup(dbus_);
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  IbusSession(const IbusSession&) = delete;
  IbusSession& operator=(const IbusSession&) = delete;

  // Empty while the session runs; otherwise why it does not.
  const std::string& Failure() const { return failure_; }
  // False when IBus, Anthy or what Anthy's engine runs on is not installed.
  bool Installed() const { return installed_; }
  // IBus's own log (with the engines' messages), for a failure's report.
  std::string Log() const { return CommandOutput("tail -n 40 '" + dir_ + "/ibus.log' 2>/dev/null"); }

  // The engine IBus uses now ("anthy" once selected).
  static std::string Engine() {
    std::string name = CommandOutput("ibus engine 2>/dev/null");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return name;
  }
  // Selects Anthy, asking again until IBus reports it (its engine starts
  // slowly on a loaded machine). False when it did not happen in `seconds`.
  static bool SelectAnthy(double seconds) {
    const double end = Now() + seconds;
    do {
      if (Engine() == "anthy") return true;
      CommandOutput("ibus engine anthy 2>&1");
      if (Engine() == "anthy") return true;
      Nap(0.2);
    } while (Now() < end);
    return false;
  }

  static double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  static void Nap(double seconds) {
    timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    nanosleep(&t, nullptr);
  }

 private:
  std::string Start() {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/ibus-daemon", "/usr/bin/ibus",
                             "/usr/libexec/ibus-engine-anthy", "/usr/share/ibus/component/anthy.xml"}) {
      if (access(tool, F_OK) != 0) return std::string("IBus with Anthy is not installed (no ") + tool + ")";
    }
    // Anthy's engine is a Python program: Debian's Python with its gi
    // bindings runs it, whatever Python comes first in PATH.
    const char* path = std::getenv("PATH");
    SetEnv("PATH", std::string("/usr/bin:/bin") + (path != nullptr ? std::string(":") + path : ""));
    if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('IBus', '1.0'); "
                    "from gi.repository import IBus\" >/dev/null 2>&1") != 0) {
      return "Anthy's engine cannot run: Debian's /usr/bin/python3 lacks gi with IBus (python3-gi, gir1.2-ibus-1.0)";
    }
    installed_ = true;
    // The settings file: Anthy in hiragana (it starts in Latin otherwise),
    // and IBus leaves the X server's keyboard layout alone.
    const std::string config = dir_ + "/config";
    for (const std::string& d : {config, config + "/glib-2.0", config + "/glib-2.0/settings", dir_ + "/cache"}) {
      mkdir(d.c_str(), 0700);
    }
    std::ofstream(config + "/glib-2.0/settings/keyfile")
        << "[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n\n"
           "[desktop/ibus/general]\nuse-system-keyboard-layout=true\npreload-engines=['anthy']\n";
    SetEnv("XDG_CONFIG_HOME", config);
    SetEnv("XDG_CACHE_HOME", dir_ + "/cache");
    SetEnv("GSETTINGS_BACKEND", "keyfile");
    SetEnv("SDL_IM_MODULE", "ibus");
    SetEnv("XMODIFIERS", "@im=ibus");
    // SDL takes IBUS_ADDRESS for the name of the address file: it finds the
    // file itself, under the configuration folder.
    SetEnv("IBUS_ADDRESS", std::nullopt);

    int addressPipe[2];
    if (pipe2(addressPipe, O_CLOEXEC) != 0) return "no pipe";
    dbus_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                  addressPipe[1], dir_ + "/dbus.log");
    close(addressPipe[1]);
    std::string address = ReadLine(addressPipe[0], 20);
    close(addressPipe[0]);
    if (dbus_ <= 0 || address.empty()) return "the private D-Bus session did not start";
    SetEnv("DBUS_SESSION_BUS_ADDRESS", address);

    ibus_ = Spawn({"/usr/bin/ibus-daemon", "--emoji-extension=disable", "--config=disable", "--verbose"}, -1,
                  dir_ + "/ibus.log");
    if (ibus_ <= 0) return "ibus-daemon did not start";
    // IBus is up once it wrote its address file and answers.
    const double end = Now() + 20;
    while (CommandOutput("ls '" + config + "/ibus/bus' 2>/dev/null").empty() ||
           CommandOutput("ibus address 2>/dev/null").find("unix:") == std::string::npos) {
      if (Now() > end || waitpid(ibus_, nullptr, WNOHANG) != 0) return "ibus-daemon did not come up:\n" + Log();
      Nap(0.1);
    }
    if (!SelectAnthy(20)) return "IBus did not take the Anthy engine:\n" + Log();
    return "";
  }

  void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (savedEnv_.find(name) == savedEnv_.end()) {
      const char* old = std::getenv(name.c_str());
      savedEnv_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  // Starts a program in a process group of its own (so that it ends with
  // everything it started), at home in the test's directory, its output
  // into `log`; `fd3` becomes its
  // descriptor 3 when not -1.
  pid_t Spawn(const std::vector<std::string>& argv, int fd3, const std::string& log) const {
    pid_t pid = fork();
    if (pid != 0) {
      if (pid > 0) setpgid(pid, pid);
      return pid;
    }
    setpgid(0, 0);
    // A home of the test's own: Anthy learns from every commit into it.
    setenv("HOME", dir_.c_str(), 1);
    if (fd3 >= 0) dup2(fd3, 3);  // dup2 clears close-on-exec
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }

  // One line from `fd`, waiting at most `seconds`; empty on none.
  static std::string ReadLine(int fd, double seconds) {
    std::string line;
    const double end = Now() + seconds;
    while (Now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "";
  }

  // Ends a process group started by Spawn: asked first, then made to.
  static void EndGroup(pid_t& leader) {
    if (leader <= 0) return;
    kill(-leader, SIGTERM);
    const double end = Now() + 5;
    while (waitpid(leader, nullptr, WNOHANG) == 0 && Now() < end) Nap(0.05);
    // What the group started (panel, engines) may outlive its leader.
    kill(-leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    leader = -1;
  }

  std::string dir_;
  std::string failure_;
  bool installed_ = false;
  pid_t dbus_ = -1, ibus_ = -1;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace kvtest
