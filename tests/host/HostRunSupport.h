// End-to-end runs of the korvan program: a game folder made by the test, the
// program started in it (SDL's disk audio writes the mix to a file there),
// its standard output and error collected, SIGTERM to end it (the platform
// turns it into closing the window) and its exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "KvCommandOutput.h"

#ifndef KV_KORVAN
#error "KV_KORVAN names the korvan program under test"
#endif

namespace kvtest {

// A temporary game folder (not the current directory).
class GameFolder {
 public:
  GameFolder() {
    char pattern[] = "/tmp/kvhost-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~GameFolder() {
    if (!path_.empty() && getenv("KV_KEEP_GAME") == nullptr) std::filesystem::remove_all(path_);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file (folders made as needed).
  void Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / relative);
  }
  // The audio SDL's disk driver wrote (signed 16-bit or float frames as the
  // output was opened; only its length and silence are looked at).
  std::string AudioFile() const { return path_ + "/audio.raw"; }

 private:
  std::string path_;
};

// The runtime folder the korvan runs of this test process share (the
// platform finds windows of other processes through it, so a second run
// meets the first one here and nothing run elsewhere on the machine).
inline const std::string& RuntimeFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kvhost-run-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string();
    std::string path = pattern;
    static std::string removeAtExit = path;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    return path;
  }();
  return folder;
}

// One run of korvan.
class KorvanRun {
 public:
  KorvanRun() = default;
  ~KorvanRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseAll();
  }
  KorvanRun(const KorvanRun&) = delete;
  KorvanRun& operator=(const KorvanRun&) = delete;

  // Starts korvan in the folder (on another X display when one is given).
  // false when it could not be started.
  // Variables named in `unset` are removed from its environment.
  bool Start(const GameFolder& game, const std::string& display = std::string(),
             const std::vector<std::string>& unset = {}) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    std::string audio = game.AudioFile();
    const std::string& runtime = RuntimeFolder();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(game.Path().c_str()) != 0) _exit(127);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      for (const std::string& name : unset) unsetenv(name.c_str());
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
      execl(KV_KORVAN, KV_KORVAN, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    return pid_ > 0;
  }

  // Collects output until the predicate holds or the time is up; true when
  // it held.
  // A generous limit: the waits end on the event itself, and a sanitizer
  // build's start-up on a loaded machine can take many seconds.
  static constexpr int kWaitMs = 60000;
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      if (!ReadSome(std::min(left, 100)) && exited_) return done();
    }
    return true;
  }
  // Output until stdout holds the text.
  bool WaitForStdout(const std::string& text, int timeoutMs = kWaitMs) {
    return WaitFor([&] { return Stdout.find(text) != std::string::npos; }, timeoutMs);
  }
  // Waits for the program to end by itself; its exit code, or -1000 when it
  // did not end in time (it is then killed), -2000 - signal when a signal
  // ended it.
  int WaitExit(int timeoutMs = kWaitMs) {
    WaitFor([&] { return exited_; }, timeoutMs);
    if (!exited_) {
      if (pid_ > 0) {
        // Where it is stuck, for the failure's message (where gdb is there).
        Stacks = CommandOutput("timeout 60 gdb -q -batch -p " + std::to_string(pid_) +
                               " -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)'");
        kill(pid_, SIGKILL);
      }
      Reap(true);
      return -1000;
    }
    return status_;
  }
  // SIGTERM, then WaitExit.
  int Terminate(int timeoutMs = kWaitMs) {
    if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
    return WaitExit(timeoutMs);
  }

  bool Exited() const { return exited_; }
  // For a failure's message: the exit code when it ended, its standard error
  // and the end of the library's log in the game folder.
  std::string Describe(const GameFolder& game) const {
    std::ifstream in(game / "Log.txt", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.size() > 3000) log.erase(0, log.size() - 3000);
    return (exited_ ? "ended with " + std::to_string(status_) : std::string("still running")) + "; stderr: " + Stderr +
           "\nlog: ..." + log + (Stacks.empty() ? std::string() : "\nstacks when it did not end:\n" + Stacks);
  }

  std::string Stdout, Stderr;
  // The threads' stacks of a run that did not end in time.
  std::string Stacks;

 private:
  // Reads what is there within the time; false when nothing could be read.
  bool ReadSome(int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) {
      Reap(true);
      return false;
    }
    if (poll(fds, count, timeoutMs) <= 0) {
      Reap(false);
      return false;
    }
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      std::string& text = fds[i].fd == outFd_ ? Stdout : Stderr;
      if (n > 0) {
        text.append(chunk, n);
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
      }
    }
    return true;
  }
  void Reap(bool block) {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return;
    pid_ = -1;
    exited_ = outFd_ < 0 && errFd_ < 0;  // the pipes are drained first
    if (!exited_) {
      // Read what is left, then report the end.
      while (outFd_ >= 0 || errFd_ >= 0) {
        if (!ReadSome(1000)) break;
      }
      exited_ = true;
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2000 - WTERMSIG(status);
  }
  void CloseAll() {
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
    outFd_ = errFd_ = -1;
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Display tests of the host: skipped without an X display.
class HostDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
  }
  // Starts korvan in the game, waits until its standard output holds the
  // text, then closes it (SIGTERM) and expects exit code 0.
  static void RunUntilStdout(KorvanRun& run, const GameFolder& game, const std::string& text) {
    ASSERT_TRUE(run.Start(game));
    ASSERT_TRUE(run.WaitForStdout(text)) << run.Stdout << run.Describe(game);
    EXPECT_EQ(run.Terminate(), 0);
  }
};

// Runs a command (xdotool and the like) and returns its exit status.
inline int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The top-left corner of korvan's window on the X screen; false when
// xwininfo does not find it.
inline bool KorvanWindowOrigin(int* x, int* y) {
  FILE* pipe = popen("xwininfo -name Korvan 2>/dev/null", "r");
  if (pipe == nullptr) return false;
  char line[256];
  bool haveX = false, haveY = false;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    haveX = haveX || sscanf(line, " Absolute upper-left X: %d", x) == 1;
    haveY = haveY || sscanf(line, " Absolute upper-left Y: %d", y) == 1;
  }
  pclose(pipe);
  return haveX && haveY;
}

// Runs ImageMagick; true when it made the file.
inline bool MakeImage(const std::string& command) {
  return RunCommand("convert " + command + " 2>/dev/null") == 0;
}

// Reads a whole file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 4 KiB blocks of the audio holding a non-zero byte: their count, and
// their share of the blocks from the first to the last of them (1 while the
// sound never broke off). The silence before the first sound and after the
// last (the device running on while the program ends, long on a loaded
// machine) is not counted. `breaks`, when given, receives the number of
// silent stretches between the first and the last block with sound.
inline double AudibleShare(const std::string& data, int* audibleBlocks, int* breaks = nullptr) {
  constexpr size_t kBlock = 4096;
  size_t first = std::string::npos, last = 0;
  int audible = 0, silentRuns = 0;
  bool silentBefore = false;
  for (size_t at = 0; at + kBlock <= data.size(); at += kBlock) {
    bool nonZero = std::string_view(data).substr(at, kBlock).find_first_not_of('\0') != std::string_view::npos;
    if (nonZero) {
      if (first == std::string::npos) first = at;
      if (silentBefore && audible > 0) ++silentRuns;
      last = at;
      ++audible;
    }
    silentBefore = !nonZero;
  }
  *audibleBlocks = audible;
  if (breaks != nullptr) *breaks = silentRuns;
  if (first == std::string::npos) return 0;
  return static_cast<double>(audible) / static_cast<double>((last - first) / kBlock + 1);
}

// An xdotool command line that first focuses korvan's window (waiting for it
// to exist, at most 10 s) and then runs the actions (key, keydown, ...) as
// real key events through XTEST.
inline std::string KorvanWindowCommand(const std::string& actions) {
  return "timeout 10 xdotool search --sync --name '^Korvan$' windowfocus --sync " + actions;
}
// Presses a key in korvan's window and releases it 100 ms later. The release
// goes to the server, not to the window, which the press may have closed: a
// key left down would still be down for the next program on this server.
inline int PressKeyInKorvanWindow(const std::string& key) {
  return RunCommand("(" + KorvanWindowCommand("keydown " + key) + ") 2>/dev/null; rc=$?; sleep 0.1; xdotool keyup " +
                    key + " 2>/dev/null; exit $rc");
}

}  // namespace kvtest
