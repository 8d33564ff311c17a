// A game on a real sound server loses its devices and gets them back: a
// private PulseAudio daemon with null sinks, the game (child/DeviceGame.cpp)
// playing a looping 1,000 Hz tone on SDL's PulseAudio driver, and the sinks'
// monitors recorded with parec, where the test measures the tone itself.
// For the default output (WASAPI), DirectSound and waveOut: the default device
// switches and the tone follows; the server drops the game's stream and the
// tone is back within a second; every sink is pulled (the game runs on,
// silent), a new one is loaded and the tone is heard there within two
// seconds. XAudio2 keeps the 2.8 runtime's way: it stays silent, and the
// game runs on. Skipped where PulseAudio's programs are not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef KV_SOUND_DEVICE_GAME
#error "KV_SOUND_DEVICE_GAME names the game program of the sound-device tests"
#endif

extern char** environ;

namespace sounddevicetest {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kRate = 48000;       // the monitors are recorded mono at this rate
constexpr int kWindow = kRate / 10;  // 100 ms: a whole number of periods of the tone
constexpr double kToneHz = 1000.0;

std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A wait status as an exit code, -2000 - signal for a signal.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -2000 - WTERMSIG(status) : -1;
}

// A program started with an environment of its own: its standard output is
// collected by a thread; its standard input stays open until CloseInput.
class Child {
 public:
  Child() = default;
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // binary: the output is kept as bytes (Bytes); else as text (Text).
  // errors: a file its standard error goes to (else nowhere).
  bool Start(const std::vector<std::string>& argv, const Env& env, const std::string& cwd, bool binary = false,
             const std::string& errors = "") {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      bool keep = true;
      for (const auto& given : env) keep = keep && name != given.first;
      if (keep) environment.push_back(text);
    }
    for (const auto& given : env) environment.push_back(given.first + "=" + given.second);
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // a recorder's second and more, should the reader fall behind
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int error = errors.empty() ? open("/dev/null", O_WRONLY) : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (error >= 0) dup2(error, 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid_ < 0) {
      close(in[1]);
      close(out[0]);
      return false;
    }
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0], binary] {
      char chunk[8192];
      for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(lock_);
        (binary ? bytes_ : text_).append(chunk, static_cast<size_t>(n));
      }
      close(fd);
    });
    return true;
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Waits for the end; the exit code, -2000 - signal for a signal, -1000
  // when it did not end in time (it is then killed).
  int Wait(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = ExitCode(status);
        break;
      }
      if (Clock::now() > end) {
        Kill();
        status_ = -1000;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  // True while it runs; a program that ended is reaped (Status).
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = ExitCode(status);
    return false;
  }
  int Status() const { return status_; }
  void Kill() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }
  void Terminate(int graceMs) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    Wait(graceMs);
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }
  // The recorded 16-bit samples so far.
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int16_t> samples(bytes_.size() / 2);
    std::memcpy(samples.data(), bytes_.data(), samples.size() * 2);
    return samples;
  }
  size_t SampleCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_.size() / 2;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::string text_, bytes_;
};

// Polls until the condition holds; false when it did not within the time.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The tone's amplitude (Goertzel at 1,000 Hz) in a 100 ms window of the
// recording, and whether it carries most of the window's energy.
struct Level {
  double Tone = 0, Rms = 0;
  bool Heard() const { return Tone > 0.2 && Tone * Tone / 2 > 0.8 * Rms * Rms; }
};
Level LevelAt(const std::vector<int16_t>& s, size_t from) {
  const double w = 2 * M_PI * kToneHz / kRate;
  double re = 0, im = 0, energy = 0;
  for (int n = 0; n < kWindow; ++n) {
    const double x = s[from + static_cast<size_t>(n)] / 32768.0;
    re += x * std::cos(w * n);
    im -= x * std::sin(w * n);
    energy += x * x;
  }
  Level level;
  level.Tone = 2 * std::sqrt(re * re + im * im) / kWindow;
  level.Rms = std::sqrt(energy / kWindow);
  return level;
}
// The first sample (in 10 ms steps from `from`) where a window holds the
// tone (heard) or holds none of it (!heard); -1 when none does.
long FindWindow(const std::vector<int16_t>& s, size_t from, bool heard) {
  for (size_t at = from; at + kWindow <= s.size(); at += kRate / 100) {
    const Level level = LevelAt(s, at);
    if (heard ? level.Heard() : level.Tone < 0.02) return static_cast<long>(at);
  }
  return -1;
}

// A PulseAudio daemon of the test's own, in a runtime folder of its own,
// with two null sinks; its command tools talk to it alone.
class PulseServer {
 public:
  ~PulseServer() {
    daemon_.Terminate(5000);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // "" when it runs, else why not.
  std::string Start() {
    for (const char* tool : {"pulseaudio", "pactl", "pacmd", "parec"}) {
      if (FindProgram(tool).empty()) return std::string(tool) + " is not installed (pulseaudio, pulseaudio-utils)";
    }
    char pattern[] = "/tmp/kvpulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary folder";
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/pulse");
    std::filesystem::create_directories(dir_ + "/game");
    chmod((dir_ + "/pulse").c_str(), 0700);
    env_ = {{"HOME", dir_},
            {"XDG_RUNTIME_DIR", dir_},
            {"PULSE_RUNTIME_PATH", dir_ + "/pulse"},
            {"PULSE_SERVER", "unix:" + dir_ + "/native"},
            {"PULSE_STATE_PATH", dir_ + "/pulse"}};
    if (!daemon_.Start({FindProgram("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native", "-L",
                        "module-cli-protocol-unix", "-L", "module-null-sink sink_name=kvA", "-L",
                        "module-null-sink sink_name=kvB"},
                       env_, dir_)) {
      return "pulseaudio could not be started";
    }
    if (!WaitUntil([&] { return Run({"pactl", "info"}).find("Default Sink: kv") != std::string::npos; }, 20000)) {
      return "the private pulseaudio daemon did not come up";
    }
    Run({"pactl", "set-default-sink", "kvA"});
    return "";
  }
  const Env& Environment() const { return env_; }
  const std::string& Dir() const { return dir_; }

  // Runs a tool against the daemon; its standard output.
  std::string Run(const std::vector<std::string>& argv) {
    Child tool;
    std::vector<std::string> args = argv;
    args[0] = FindProgram(args[0]);
    if (!tool.Start(args, env_, dir_)) return "";
    tool.CloseInput();
    tool.Wait(20000);
    return tool.Text();
  }
  // The module that made a sink.
  std::string ModuleOf(const std::string& sink) {
    std::stringstream lines(Run({"pactl", "list", "short", "modules"}));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("module-null-sink") != std::string::npos && line.find("sink_name=" + sink) != std::string::npos) {
        return line.substr(0, line.find('\t'));
      }
    }
    return "";
  }
  // The indexes of the playing streams (the game's).
  std::vector<std::string> SinkInputs() {
    std::vector<std::string> ids;
    std::stringstream lines(Run({"pactl", "list", "short", "sink-inputs"}));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) ids.push_back(line.substr(0, line.find('\t')));
    }
    return ids;
  }
  // The sink a stream plays on (its index), "" when there is no stream.
  std::string SinkOfStreams() {
    std::stringstream lines(Run({"pactl", "list", "short", "sink-inputs"}));
    std::string line, id, sink;
    if (!std::getline(lines, line)) return "";
    std::stringstream fields(line);
    fields >> id >> sink;
    return sink;
  }
  std::string SinkIndex(const std::string& name) {
    std::stringstream lines(Run({"pactl", "list", "short", "sinks"}));
    std::string line, id, sinkName;
    while (std::getline(lines, line)) {
      std::stringstream fields(line);
      fields >> id >> sinkName;
      if (sinkName == name) return id;
    }
    return "";
  }
  // Records a sink's monitor (mono 16-bit at 48 kHz).
  bool Record(Child& recorder, const std::string& sink) {
    return recorder.Start({FindProgram("parec"), "-d", sink + ".monitor", "--raw", "--format=s16le", "--channels=1",
                           "--rate=" + std::to_string(kRate), "--latency-msec=20"},
                          env_, dir_, true);
  }

 private:
  std::string dir_;
  Env env_;
  Child daemon_;
};

// The game's last "frames N".
long FramesOf(const std::string& text) {
  size_t at = text.rfind("frames ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 7);
}

// Waits until the recording holds the tone at or after sample `from`;
// where it starts (-1 when it did not within the time).
long WaitForTone(Child& recorder, size_t from, int timeoutMs) {
  long found = -1;
  WaitUntil([&] { return (found = FindWindow(recorder.Samples(), from, true)) >= 0; }, timeoutMs);
  return found;
}

struct OutputCase {
  const char* Name;     // the game's argument
  bool FollowsDevice;   // the sound comes back after a lost stream or device
};

void PrintTo(const OutputCase& output, std::ostream* os) { *os << output.Name; }

class SoundDeviceLoss : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SoundDeviceLoss, TheGameRunsOnAndItsSoundFollowsTheDevice) {
  const OutputCase& output = GetParam();
  PulseServer server;
  const std::string why = server.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  Env env = server.Environment();
  env.emplace_back("SDL_AUDIODRIVER", "pulseaudio");
  env.emplace_back("SDL_VIDEODRIVER", "dummy");
  const std::string folder = server.Dir() + "/game";
  Child game;
  ASSERT_TRUE(game.Start({KV_SOUND_DEVICE_GAME, output.Name}, env, folder, false, folder + "/stderr.txt"));
  auto describe = [&] {
    std::ifstream in(folder + "/Log.txt", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.size() > 2500) log.erase(0, log.size() - 2500);
    std::ifstream said(folder + "/stderr.txt", std::ios::binary);
    std::string errors((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    if (errors.size() > 4000) errors.erase(0, errors.size() - 4000);
    return "game: " + game.Text() + (game.Running() ? "(running)" : "(ended: " + std::to_string(game.Status()) + ")") +
           "\nlog: ..." + log + "\nstandard error: " + errors;
  };
  // A generous limit for the start-up: a sanitizer build on a loaded machine.
  ASSERT_TRUE(WaitUntil([&] { return game.Text().find("playing") != std::string::npos || !game.Running(); }, 60000));
  ASSERT_TRUE(game.Running()) << describe();
  {
    Child onA;
    ASSERT_TRUE(server.Record(onA, "kvA"));
    ASSERT_GE(WaitForTone(onA, 0, 20000), 0) << "the tone on the first device; " << describe();
  }

  // The default device switches: the server moves the stream, the tone follows.
  if (output.FollowsDevice) {
    Child onB;
    ASSERT_TRUE(server.Record(onB, "kvB"));
    ASSERT_TRUE(WaitUntil([&] { return onB.SampleCount() >= static_cast<size_t>(kWindow); }, 10000));
    EXPECT_LT(FindWindow(onB.Samples(), 0, true), 0) << "the tone is not on the second device yet";
    server.Run({"pactl", "set-default-sink", "kvB"});
    const size_t switched = onB.SampleCount();  // the server has moved the stream once pactl returns
    const long heard = WaitForTone(onB, switched, 20000);
    ASSERT_GE(heard, 0) << "the tone after the switch; " << describe();
    EXPECT_LE(heard - static_cast<long>(switched), 2 * kRate) << "samples after the switch";
    EXPECT_EQ(server.SinkOfStreams(), server.SinkIndex("kvB"));

    // The server drops the game's stream: the output opens again.
    const std::vector<std::string> streams = server.SinkInputs();
    ASSERT_EQ(streams.size(), 1u);
    const size_t killed = onB.SampleCount();
    server.Run({"pacmd", "kill-sink-input", streams[0]});
    ASSERT_TRUE(WaitUntil([&] { return server.SinkInputs() != streams; }, 10000)) << "the stream was not dropped";
    long gap = -1;
    ASSERT_TRUE(WaitUntil([&] { return (gap = FindWindow(onB.Samples(), killed, false)) >= 0; }, 10000))
        << "no silence after the stream was dropped";
    const long back = WaitForTone(onB, static_cast<size_t>(gap), 20000);
    ASSERT_GE(back, 0) << "the tone after the dropped stream; " << describe();
    // The silence begins where the server dropped the stream (pacmd's own
    // start-up before that does not count).
    EXPECT_LE(back - gap, kRate) << "samples of silence after the stream was dropped";
    EXPECT_TRUE(game.Running()) << describe();
  }

  // Every device is pulled, the second right after the first: the game runs
  // on, silent.
  for (const char* sink : {"kvA", "kvB"}) server.Run({"pactl", "unload-module", server.ModuleOf(sink)});
  ASSERT_TRUE(WaitUntil([&] { return server.SinkIndex("kvA").empty() && server.SinkIndex("kvB").empty(); }, 10000));
  const long framesAtPull = FramesOf(game.Text());
  EXPECT_TRUE(WaitUntil([&] { return FramesOf(game.Text()) >= framesAtPull + 32 || !game.Running(); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(game.Running()) << "the game ended without a device; " << describe();
  EXPECT_GT(FramesOf(game.Text()), framesAtPull + 16) << describe();

  // A new device is plugged in: the tone is heard there within two seconds.
  server.Run({"pactl", "load-module", "module-null-sink", "sink_name=kvC"});
  Child onC;
  ASSERT_TRUE(server.Record(onC, "kvC"));
  if (output.FollowsDevice) {
    const long heard = WaitForTone(onC, 0, 20000);
    ASSERT_GE(heard, 0) << "the tone on the new device; " << describe();
    EXPECT_LE(heard, 2 * kRate) << "samples after the new device came";
  } else {
    EXPECT_TRUE(WaitUntil([&] { return onC.SampleCount() >= static_cast<size_t>(2 * kRate); }, 20000));
    EXPECT_LT(FindWindow(onC.Samples(), 0, true), 0) << "XAudio2 stays silent";
  }
  const long framesAtPlug = FramesOf(game.Text());
  EXPECT_TRUE(WaitUntil([&] { return FramesOf(game.Text()) >= framesAtPlug + 16 || !game.Running(); }, 20000));
  ASSERT_TRUE(game.Running()) << describe();

  game.CloseInput();
  EXPECT_EQ(game.Wait(60000), 0) << describe();
  EXPECT_NE(game.Text().find("ended"), std::string::npos) << describe();
  if (std::string(output.Name) == "wasapi") {
    std::ifstream in(folder + "/Log.txt", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t lost = log.find("オーディオ出力デバイスが失われました、デバイスが接続されるまで無音で待機します");
    const size_t again = log.find("オーディオ出力デバイスが接続されたので WASAPI の出力を再開しました", lost);
    EXPECT_NE(lost, std::string::npos) << "the log says the output was lost";
    EXPECT_NE(again, std::string::npos) << "the log says the output opened again";
  }
}

const OutputCase kOutputs[] = {{"wasapi", true}, {"dsound", true}, {"waveout", true}, {"xaudio2", false}};
INSTANTIATE_TEST_SUITE_P(Outputs, SoundDeviceLoss, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace sounddevicetest
