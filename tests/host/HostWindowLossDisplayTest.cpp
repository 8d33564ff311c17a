// The game's window taken away from outside: destroyed by another client
// (xdotool windowclose) or lost with the X server itself. Either way korvan
// ends as when its window is closed: exit code 0 and a log that ends with the
// same shut-down lines as after a close, in the frame loop and in the
// fallback screen's wait alike. Each run has an X server of its own, which
// the test may end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostRunSupport.h"

using kvtest::GameFolder;
using kvtest::KorvanRun;

namespace {

// An Xvfb of the test's own; it picks a free display number and writes it
// to a pipe once it listens.
class OwnXServer {
 public:
  OwnXServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeFds[0]);
      int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      std::string fd = std::to_string(pipeFds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() { Stop(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return display_; }
  // Ends the server and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The log's lines without their time stamps ("1234:"), CR LF split.
std::vector<std::string> LogLines(const GameFolder& game) {
  std::string text = kvtest::ReadFile(game / "Log.txt");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    lines.push_back(colon == std::string::npos ? line : line.substr(colon + 1));
  }
  return lines;
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t count) {
  return std::vector<std::string>(lines.end() - static_cast<long>(std::min(count, lines.size())), lines.end());
}

class HostWindowLoss : public kvtest::HostDisplayTest {
 protected:
  // Starts a game on the server and waits until it runs: one that prints
  // "ready" on its first frame, or one without "src" whose fallback screen
  // waits for a key (it prints the game's folder first).
  static void StartGame(const OwnXServer& server, const GameFolder& game, bool frameLoop, KorvanRun& run) {
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    if (frameLoop) {
      game.Write("src/main.lua",
                 "function THINK_HOOK() if not shown then shown = true print('ready') io.stdout:flush() end end\n");
    }
    ASSERT_TRUE(run.Start(game, server.Display()));
    ASSERT_TRUE(run.WaitForStdout(frameLoop ? "ready" : game.Path())) << run.Stderr;
  }
};

TEST_F(HostWindowLoss, WindowDestroyedOrServerGoneEndsAsAClose) {
  // The shut-down lines of a run closed as usual (SIGTERM is turned into
  // closing the window): the log's last lines, from the end of input on.
  constexpr size_t kClosingLines = 8;
  for (bool frameLoop : {true, false}) {
    SCOPED_TRACE(frameLoop ? "frame loop" : "fallback wait");
    std::vector<std::string> closedAsUsual;
    {
      OwnXServer server;
      GameFolder game;
      KorvanRun run;
      ASSERT_NO_FATAL_FAILURE(StartGame(server, game, frameLoop, run));
      ASSERT_EQ(run.Terminate(), 0) << run.Stderr;
      closedAsUsual = Tail(LogLines(game), kClosingLines);
      ASSERT_EQ(closedAsUsual.size(), kClosingLines);
    }
    for (bool serverGone : {false, true}) {
      SCOPED_TRACE(serverGone ? "X server ended" : "window destroyed by xdotool");
      OwnXServer server;
      GameFolder game;
      KorvanRun run;
      ASSERT_NO_FATAL_FAILURE(StartGame(server, game, frameLoop, run));
      if (serverGone) {
        server.Stop();
      } else {
        ASSERT_EQ(kvtest::RunCommand("DISPLAY=" + server.Display() +
                                     " timeout 30 xdotool search --sync --name '^Korvan$' windowclose"),
                  0);
      }
      // The bound only keeps a hang from stalling the suite: the wait ends
      // when the program does.
      EXPECT_EQ(run.WaitExit(), 0) << run.Stderr;
      EXPECT_EQ(Tail(LogLines(game), kClosingLines), closedAsUsual);
    }
  }
}

}  // namespace
