// The host's start-up: time from starting the process to the first call of
// the game's per-frame hook, and the process's peak resident memory, for a
// minimal game, with LÖVE 11.4 (`love`, Debian package) in the same run on
// the equivalent main.lua, timed to its first love.draw. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_HostStartupBench
// Sound goes to SDL's disk driver for korvan and OpenAL's null driver for
// LÖVE. Counters: peak_rss_mb (the largest of the runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchChildProcess.h"

#ifndef KV_KORVAN
#error "KV_KORVAN names the korvan program"
#endif

namespace {

struct RunResult {
  bool ok = false;
  double secondsToFirstFrame = 0;
  double peakRssMb = 0;
};

std::string MakeFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// Starts the program in the folder, waits until it writes "first" on its
// standard output, then ends it with SIGTERM (SIGKILL after 10 s) and reads
// its peak resident set from wait4.
RunResult TimeToFirstFrame(const std::vector<std::string>& argv, const std::string& folder,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult result;
  int out = -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = BenchSpawn(argv, folder, env, &out);
  if (pid < 0) return result;
  std::string text;
  while (text.find("first") == std::string::npos) {
    pollfd fd{out, POLLIN, 0};
    if (poll(&fd, 1, 20000) <= 0) break;
    char chunk[256];
    ssize_t n = read(out, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, n);
  }
  auto end = std::chrono::steady_clock::now();
  result.ok = text.find("first") != std::string::npos;
  result.secondsToFirstFrame = std::chrono::duration<double>(end - start).count();
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  for (int i = 0; i < 1000; ++i) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (i == 999) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
    }
    usleep(10000);
  }
  close(out);
  result.peakRssMb = usage.ru_maxrss / 1024.0;
  return result;
}

void RunStartups(benchmark::State& state, const std::vector<std::string>& argv, const std::string& folder,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  double peak = 0;
  for (auto _ : state) {
    RunResult r = TimeToFirstFrame(argv, folder, env);
    if (!r.ok) {
      state.SkipWithError("no first frame (is there a display, and is the program installed?)");
      break;
    }
    state.SetIterationTime(r.secondsToFirstFrame);
    peak = std::max(peak, r.peakRssMb);
  }
  state.counters["peak_rss_mb"] = peak;
  std::filesystem::remove_all(folder);
}

void BM_KorvanToFirstThinkHook(benchmark::State& state) {
  std::string game = MakeFolder("kvbench-korvan");
  std::filesystem::create_directories(game + "/src");
  std::filesystem::create_directories(game + "/run");
  std::filesystem::permissions(game + "/run", std::filesystem::perms::owner_all);
  std::ofstream(game + "/src/main.lua") << "function THINK_HOOK()\n"
                                           "  if not done then done = true io.write('first\\n') io.flush() end\n"
                                           "end\n";
  RunStartups(state, {KV_KORVAN}, game,
              {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}, {"XDG_RUNTIME_DIR", game + "/run"}});
}
BENCHMARK(BM_KorvanToFirstThinkHook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoveToFirstDraw(benchmark::State& state) {
  std::string game = MakeFolder("kvbench-love");
  // The window korvan opens: 1280 x 720.
  std::ofstream(game + "/conf.lua") << "function love.conf(t) t.window.width = 1280 t.window.height = 720 end\n";
  std::ofstream(game + "/main.lua") << "function love.draw()\n"
                                       "  if not done then done = true io.write('first\\n') io.flush() end\n"
                                       "end\n";
  RunStartups(state, {"love", game}, game, {{"ALSOFT_DRIVERS", "null"}});
}
BENCHMARK(BM_LoveToFirstDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
