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

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <algorithm>
#include <thread>
#include <string>
#include <vector>

#include "HostRunSupport.h"

using kvtest::GameFolder;
using kvtest::KorvanRun;

namespace {

// An Xvfb of the test's own, which the test may end while korvan has yet to
// connect to it. Its display number is never used again while the test
// runs: a server another test started on a freed number would take in a
// korvan that connects late, which would then run on that test's screen
// (taking its focus) instead of finding its own server gone. Servers that
// pick their number themselves (-displayfd alone) take the lowest free one;
// these take the next of a run of numbers far above those, which each test
// process walks once (where the run starts follows the process id, so that
// two test processes at once rarely share one).
class OwnXServer {
 public:
  OwnXServer() {
    static int next = 1000 + static_cast<int>(getpid() % 400) * 128;
    for (int tries = 0; tries < 32 && display_.empty(); ++tries) Launch(next++);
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
  // Xvfb on display `number`; it writes the number to a pipe once it
  // listens, and ends at once when the number is taken.
  void Launch(int number) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[1], 3);
      int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      std::string display = ":" + std::to_string(number);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string said;
    char c;
    while (pid > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') said += c;
    close(pipeFds[0]);
    if (pid <= 0) return;
    if (said.empty()) {
      waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
    display_ = ":" + said;
  }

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
  // A call that finds the server gone is cut short inside SDL, Xlib or Mesa,
  // and what they had allocated for it is never given back: the leak check
  // of a sanitizer build looks away in these runs (korvan's children
  // inherit the setting).
  void SetUp() override {
    kvtest::HostDisplayTest::SetUp();
    const char* asan = std::getenv("ASAN_OPTIONS");
    hadAsanOptions_ = asan != nullptr;
    savedAsanOptions_ = hadAsanOptions_ ? asan : "";
    setenv("ASAN_OPTIONS", (savedAsanOptions_ + (savedAsanOptions_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  }
  void TearDown() override {
    if (hadAsanOptions_) {
      setenv("ASAN_OPTIONS", savedAsanOptions_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  bool hadAsanOptions_ = false;
  std::string savedAsanOptions_;

  // Starts a game on the server and waits until it runs: one that prints
  // "ready" on its first frame, or one without "src" whose fallback screen
  // waits for a key once its text is on the window.
  static void StartGame(const OwnXServer& server, const GameFolder& game, bool frameLoop, KorvanRun& run) {
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    if (frameLoop) WriteReadyScript(game);
    ASSERT_TRUE(run.Start(game, server.Display()));
    if (frameLoop) {
      ASSERT_TRUE(run.WaitForStdout("ready")) << run.Stderr;
    } else {
      ASSERT_TRUE(run.WaitForStdout(game.Path())) << run.Stderr;
      ASSERT_TRUE(WaitForFallbackText(server)) << run.Describe(game);
    }
  }
  static void WriteReadyScript(const GameFolder& game) {
    game.Write("src/main.lua",
               "function THINK_HOOK() if not shown then shown = true print('ready') io.stdout:flush() end end\n");
  }
  // The fallback screen draws its two lines in white from (50, 350): waits
  // until the window's client area shows white there (read with xwd,
  // measured by ImageMagick).
  static bool WaitForFallbackText(const OwnXServer& server) {
    const std::string command = "DISPLAY=" + server.Display() +
                                " sh -c 'id=$(timeout 30 xdotool search --sync --name \"^Korvan$\" | head -n 1) && "
                                "xwd -silent -id $id | convert xwd:- -crop 600x100+50+340 -format \"%[fx:maxima]\" "
                                "info:' 2>/dev/null";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::string brightest = kvtest::CommandOutput(command);
      if (!brightest.empty() && std::atof(brightest.c_str()) > 0.9) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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

// The X server ended at moments spread over whole runs: from before korvan
// has a window, through each stage of start-up (the moments follow the log:
// after 0, 1/20, 2/20 ... of a reference run's start-up lines, so a slower
// machine or build moves them along), into the frame loop and the fallback
// screen's wait. Every run ends by itself and never by a signal: during
// start-up through the start-up failure (-1, exit code 255, its log line),
// afterwards as after a close (exit code 0, the usual closing lines).
// One game kind a test (each is 25 runs of korvan on servers of their own):
// a game with scripts (true) and one without.
class HostWindowLossMoments : public HostWindowLoss, public testing::WithParamInterface<bool> {};

TEST_P(HostWindowLossMoments, ServerEndedAtAnyMomentEndsWithoutASignal) {
  constexpr size_t kClosingLines = 8;
  constexpr int kStartupMoments = 20;
  const std::string failedLine = "ＫＶライブラリの初期化処理失敗";
  {
    const bool frameLoop = GetParam();
    // A reference run: how many log lines start-up writes before the game
    // runs, and the closing lines of a usual close.
    size_t startupLines = 0;
    std::vector<std::string> closedAsUsual;
    {
      OwnXServer server;
      GameFolder game;
      KorvanRun run;
      ASSERT_NO_FATAL_FAILURE(StartGame(server, game, frameLoop, run));
      startupLines = LogLines(game).size();
      ASSERT_EQ(run.Terminate(), 0) << run.Stderr;
      closedAsUsual = Tail(LogLines(game), kClosingLines);
      ASSERT_EQ(closedAsUsual.size(), kClosingLines);
    }
    ASSERT_GT(startupLines, static_cast<size_t>(kStartupMoments));
    // Moments: a log line count to reach first (0: at once), then a pause
    // once the game runs (-1: not waiting for it).
    struct Moment {
      size_t logLines;
      int afterRunningMs;
    };
    std::vector<Moment> moments;
    for (int i = 0; i < kStartupMoments; ++i) moments.push_back({startupLines * i / kStartupMoments, -1});
    for (int pause : {0, 50, 200, 500}) moments.push_back({0, pause});
    for (const Moment& moment : moments) {
      SCOPED_TRACE("after " + std::to_string(moment.logLines) + " log lines" +
                   (moment.afterRunningMs >= 0 ? ", " + std::to_string(moment.afterRunningMs) + " ms into the game"
                                               : std::string()));
      OwnXServer server;
      ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
      GameFolder game;
      if (frameLoop) WriteReadyScript(game);
      KorvanRun run;
      ASSERT_TRUE(run.Start(game, server.Display()));
      if (moment.afterRunningMs >= 0) {
        ASSERT_TRUE(frameLoop ? run.WaitForStdout("ready") : run.WaitForStdout(game.Path())) << run.Describe(game);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.afterRunningMs));
      } else if (moment.logLines > 0) {
        // Checked every few milliseconds (start-up writes its lines fast);
        // ends early when korvan does, which may fail before that line.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(KorvanRun::kWaitMs);
        while (LogLines(game).size() < moment.logLines && !run.Exited() && std::chrono::steady_clock::now() < end) {
          run.WaitFor([] { return false; }, 2);
        }
      }
      server.Stop();
      const int code = run.WaitExit();
      ASSERT_GT(code, -1000) << "ended by signal " << -2000 - code << " or did not end; " << run.Describe(game);
      std::vector<std::string> lines = LogLines(game);
      if (code == 255) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), failedLine), lines.end()) << run.Describe(game);
      } else {
        ASSERT_EQ(code, 0) << run.Describe(game);
        EXPECT_EQ(Tail(lines, kClosingLines), closedAsUsual) << run.Describe(game);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GameKinds, HostWindowLossMoments, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithScripts" : "WithoutScripts");
                         });

}  // namespace
