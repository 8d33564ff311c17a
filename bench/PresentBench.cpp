// Clear + present of a 1280 x 720 screen on the software path (the software
// renderer's screen shown through GDI in the main window), without the
// vertical-blank wait: the frames per second presentation alone allows.
// Target: at least 500 fps, so that presenting never limits a 60 fps game.
// Run under a display (xvfb-run -a -s "-screen 0 1920x1080x24"
// bench/bench_PresentBench) for a real window; without DISPLAY it falls back
// to SDL's dummy video driver. One run at 32-bit colour, one at 16-bit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "KvGraphics.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

void PrepareRun() {
  static bool done = false;
  if (done) return;
  done = true;
  if (getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvpresentbenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetVSyncWait(0);
}

void BM_ClearAndPresent1280x720(benchmark::State& state) {
  PrepareRun();
  int depth = static_cast<int>(state.range(0));
  SetScreenMode(1280, 720, depth, 0);
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  int colour = 0;
  for (auto _ : state) {
    colour = (colour + 1) & 255;
    SetClearColor(colour, 255 - colour, 128, 0);
    ClearScreen();
    if (PresentScreen() != 0) {
      state.SkipWithError("present failed");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  LibraryShutdown();
}
BENCHMARK(BM_ClearAndPresent1280x720)->Arg(32)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
