// A real input method for the tests that type Japanese as a player does: a
// private D-Bus session and an input-method daemon of this process's own, in
// a directory of the test's, with the Anthy engine in hiragana. The
// environment that SDL and the input method's tools read (the session bus,
// the configuration folders, SDL's input-method module) is set for the
// process while the object lives; both daemons and whatever they started
// (panels, engines) end with it. Start it before SDL's video starts: SDL
// connects to the input method only then. IbusSession (KvIbusSession.h) and
// Fcitx5Session (KvFcitx5Session.h) are the two input methods.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KvCommandOutput.h"

namespace kvtest {

// A window of an input method's panel as the X server shows it.
struct PanelWindow {
  bool Viewable = false;
  int X = 0, Y = 0, Width = 0, Height = 0;
};

class ImeSession {
 public:
  virtual ~ImeSession() {
    // The input method first: its panel and engines are clients of the session bus too.
    EndGroup(daemon_);
    EndGroup(dbus_);
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ImeSession(const ImeSession&) = delete;
  ImeSession& operator=(const ImeSession&) = delete;

  // Empty while the session runs; otherwise why it does not.
  const std::string& Failure() const { return failure_; }
  // False when the input method, Anthy or what they run on is not installed.
  bool Installed() const { return installed_; }
  // The daemon's own log (with the engines' messages), for a failure's report.
  std::string Log() const { return CommandOutput("tail -n 40 '" + dir_ + "/" + logName_ + "' 2>/dev/null"); }

  // The engine the input method uses now for the window with the focus
  // ("anthy" once selected).
  virtual std::string Engine() const = 0;
  // Selects Anthy, asking again until the input method reports it (its
  // engine starts slowly on a loaded machine). False when it did not happen
  // in `seconds`.
  bool SelectAnthy(double seconds) const {
    const double end = Now() + seconds;
    do {
      if (Engine() == "anthy") return true;
      AskForAnthy();
      if (Engine() == "anthy") return true;
      Nap(0.2);
    } while (Now() < end);
    return false;
  }

  // The input method's candidate window: a shown top-level window of its
  // panel larger than the panel's small helpers; none when it is not shown.
  std::optional<PanelWindow> CandidateWindow() const {
    std::istringstream tree(CommandOutput("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    while (std::getline(tree, line)) {
      if (line.find(panelClass_) == std::string::npos) continue;
      size_t id = line.find("0x");
      if (id == std::string::npos) continue;
      const std::string info =
          CommandOutput("xwininfo -id " + line.substr(id, line.find(' ', id) - id) + " 2>/dev/null");
      PanelWindow w;
      w.Viewable = info.find("Map State: IsViewable") != std::string::npos;
      w.X = FieldOf(info, "Absolute upper-left X:");
      w.Y = FieldOf(info, "Absolute upper-left Y:");
      w.Width = FieldOf(info, "Width:");
      w.Height = FieldOf(info, "Height:");
      if (w.Viewable && w.Width > 20 && w.Height > 20) return w;
    }
    return std::nullopt;
  }

  // Starts the input method's panel again when it has ended (IBus's GTK
  // panel, a process of its own, can die on a loaded machine); true when it
  // had, so that the caller tries again with the new one.
  virtual bool RestartEndedPanel() { return false; }

  // The panel's windows in xwininfo's tree, for a failure's report.
  std::string PanelWindows() const {
    const std::string windows = CommandOutput("xwininfo -root -tree 2>/dev/null | grep -F '" + panelClass_ + "'");
    return windows.empty() ? "none: the panel is not running\n" : windows;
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

 protected:
  // `dir`: an empty directory of the test's own; `logName`: the daemon's log
  // in it; `panelClass`: what xwininfo's tree shows of the panel's windows
  // (their X class).
  ImeSession(const std::string& dir, const std::string& logName, const std::string& panelClass)
      : dir_(dir), logName_(logName), panelClass_(panelClass) {}

  // Asks the input method to use Anthy for the window with the focus.
  virtual void AskForAnthy() const = 0;

  // Empty when every one of `files` is there; otherwise the message that
  // `what` is not installed.
  static std::string Missing(const std::string& what, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      if (access(file.c_str(), F_OK) != 0) return what + " is not installed (no " + file + ")";
    }
    return "";
  }

  // Makes the folders of `dirs` (each below the test's directory).
  void MakeDirs(const std::vector<std::string>& dirs) const {
    for (const std::string& d : dirs) mkdir((dir_ + "/" + d).c_str(), 0700);
  }

  // Starts the private D-Bus session and points the process at it; empty on
  // success, else why not.
  std::string StartBus() {
    int addressPipe[2];
    if (pipe2(addressPipe, O_CLOEXEC) != 0) return "no pipe";
    dbus_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                  addressPipe[1], dir_ + "/dbus.log");
    close(addressPipe[1]);
    std::string address = ReadLine(addressPipe[0], 20);
    close(addressPipe[0]);
    if (dbus_ <= 0 || address.empty()) return "the private D-Bus session did not start";
    SetEnv("DBUS_SESSION_BUS_ADDRESS", address);
    return "";
  }

  // Starts the input method's daemon (its output into the log); false when
  // it could not be started.
  bool StartDaemon(const std::vector<std::string>& argv) {
    daemon_ = Spawn(argv, -1, dir_ + "/" + logName_);
    return daemon_ > 0;
  }
  // The daemon ended already.
  bool DaemonEnded() const { return waitpid(daemon_, nullptr, WNOHANG) != 0; }
  // Whether a process of the daemon's group runs `program` (a full path).
  bool GroupRuns(const std::string& program) const {
    return daemon_ > 0 && !CommandOutput("pgrep -g " + std::to_string(daemon_) + " -f '^" + program + "'").empty();
  }
  // Starts `argv` in the daemon's process group (it ends with the daemon),
  // its output into the daemon's log.
  bool StartInDaemonGroup(const std::vector<std::string>& argv) const {
    return daemon_ > 0 && Spawn(argv, -1, dir_ + "/" + logName_, daemon_) > 0;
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

  static std::string FirstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::string dir_;
  std::string failure_;
  bool installed_ = false;

 private:
  static int FieldOf(const std::string& info, const std::string& name) {
    size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  }

  // Starts a program in a process group of its own (so that it ends with
  // everything it started), or in `group` when given, at home in the test's
  // directory, its output into `log`; `fd3` becomes its descriptor 3 when
  // not -1.
  pid_t Spawn(const std::vector<std::string>& argv, int fd3, const std::string& log, pid_t group = 0) const {
    pid_t pid = fork();
    if (pid != 0) {
      if (pid > 0) setpgid(pid, group);
      return pid;
    }
    setpgid(0, group);
    // A home of the test's own. Anthy does not take it: it finds its
    // learning files through the user's entry in the password database.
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

  std::string logName_, panelClass_;
  pid_t dbus_ = -1, daemon_ = -1;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

}  // namespace kvtest
