// Start-up to a shown window, and one message pump with an empty queue.
// Run under a display (xvfb-run -a bench/bench_StartupBench) for a real
// window; without DISPLAY it falls back to SDL's dummy video driver.
// "from_process_start_ms" is the first start-up's end measured from the
// program's static initialisation, i.e. about from process start.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "KvSystem.h"
#include "KvWindow.h"

namespace {

const auto g_processStart = std::chrono::steady_clock::now();
bool g_firstStartMeasured = false;
double g_firstStartMs = 0;

void PrepareRun() {
  static bool done = false;
  if (done) return;
  done = true;
  if (getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvstartupbenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) {
    std::filesystem::create_directory("run");
    std::filesystem::permissions("run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (std::string(pattern) + "/run").c_str(), 1);
  }
  ChangeWindowMode(1);
}

void BM_StartupToShownWindow(benchmark::State& state) {
  PrepareRun();
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    if (LibraryStartup() != 0 || GetAppWindow() == nullptr) {
      state.SkipWithError("start-up failed");
      break;
    }
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (!g_firstStartMeasured) {
      g_firstStartMeasured = true;
      g_firstStartMs = std::chrono::duration<double, std::milli>(end - g_processStart).count();
    }
    LibraryShutdown();
  }
  state.counters["from_process_start_ms"] = g_firstStartMs;
}
BENCHMARK(BM_StartupToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PumpMessagesEmptyQueue(benchmark::State& state) {
  PrepareRun();
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  for (int i = 0; i < 50; ++i) PumpMessages();  // let the window's first messages pass
  for (auto _ : state) benchmark::DoNotOptimize(PumpMessages());
  LibraryShutdown();
}
BENCHMARK(BM_PumpMessagesEmptyQueue)->Unit(benchmark::kMicrosecond);

}  // namespace
