// Filled circles of radius 100 and single-pixel lines per second on the
// Direct3D 9 back end against the Direct3D 11 back end, both started by the
// library on the GL stand-in in a 1280 x 720 window (vsync off), measured in
// the same run: each side draws frames of 200 filled circles, or of 20,000
// one-pixel lines, at spread-out places and presents them, for at least two
// seconds each. Target: Direct3D 9 at 0.8 times Direct3D 11 or more (the
// "circle_ratio" and "line_ratio" counters). Each back end runs in a child
// process of its own, so that neither starts in a process the other has
// used. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_D3D9ShapeBench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kShapeBenchWidth = 1280, kShapeBenchHeight = 720, kCircles = 200, kLines = 20000;

struct ShapeRates {
  double circles = -1, lines = -1;
  double emptyFrames = -1;  // frames per second with nothing drawn
};

// Shapes per second of one frame kind, for at least two seconds.
template <typename Frame>
double ShapesPerSecond(int perFrame, Frame&& frame) {
  frame();
  const auto start = std::chrono::steady_clock::now();
  int frames = 0;
  double seconds = 0;
  do {
    frame();
    ++frames;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 2.0);
  return frames * static_cast<double>(perFrame) / seconds;
}

ShapeRates MeasureShapes(bool direct3D9) {
  ShapeRates rates;
  ChooseD3DApiLevel(direct3D9 ? 1 : 3);
  SetScreenMode(kShapeBenchWidth, kShapeBenchHeight, 32, 0);
  if (LibraryStartup() != 0) return rates;
  if (Backend.kind != (direct3D9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11)) {
    LibraryShutdown();
    return rates;
  }
  const uint32_t colour = MakeScreenColor(240, 180, 60);
  rates.circles = ShapesPerSecond(kCircles, [&] {
    ClearScreen();
    for (int i = 0; i < kCircles; ++i)
      DrawCircleShape(100 + (i * 97) % (kShapeBenchWidth - 200), 100 + (i * 61) % (kShapeBenchHeight - 200), 100,
                      colour, 1, 1);
    PresentScreen();
  });
  rates.lines = ShapesPerSecond(kLines, [&] {
    ClearScreen();
    for (int i = 0; i < kLines; ++i) {
      const int x = (i * 37) % (kShapeBenchWidth - 1), y = (i * 23) % kShapeBenchHeight;
      DrawLineSegment(x, y, x + 1, y, colour, 1);
    }
    PresentScreen();
  });
  rates.emptyFrames = ShapesPerSecond(1, [&] {
    ClearScreen();
    PresentScreen();
  });
  LibraryShutdown();
  return rates;
}

// MeasureShapes in a child process; all -1 when it fails.
ShapeRates MeasureShapesApart(bool direct3D9) {
  ShapeRates rates;
  int fds[2];
  if (pipe(fds) != 0) return rates;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const ShapeRates measured = MeasureShapes(direct3D9);
    const ssize_t written = write(fds[1], &measured, sizeof measured);
    _exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
  }
  close(fds[1]);
  if (child > 0) {
    ShapeRates got;
    if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) rates = got;
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  return rates;
}

void BM_ShapesDirect3D9AgainstDirect3D11(benchmark::State& state) {
  if (getenv("DISPLAY") == nullptr) return state.SkipWithError("needs a display");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  char folder[] = "/tmp/kvd3d9shapesXXXXXX";
  if (mkdtemp(folder) != nullptr && chdir(folder) == 0) setenv("XDG_RUNTIME_DIR", folder, 1);
  ChangeWindowMode(1);
  SetVSyncWait(0);
  ShapeRates d3d9, d3d11;
  for (auto _ : state) {
    d3d11 = MeasureShapesApart(false);
    d3d9 = MeasureShapesApart(true);
  }
  ChooseD3DApiLevel(3);
  if (d3d9.circles < 0 || d3d11.circles <= 0) return state.SkipWithError("a back end did not start");
  state.counters["d3d9_circles_per_s"] = d3d9.circles;
  state.counters["d3d11_circles_per_s"] = d3d11.circles;
  state.counters["circle_ratio"] = d3d9.circles / d3d11.circles;
  state.counters["d3d9_lines_per_s"] = d3d9.lines;
  state.counters["d3d11_lines_per_s"] = d3d11.lines;
  state.counters["line_ratio"] = d3d9.lines / d3d11.lines;
  state.counters["d3d9_empty_fps"] = d3d9.emptyFrames;
  state.counters["d3d11_empty_fps"] = d3d11.emptyFrames;
}
BENCHMARK(BM_ShapesDirect3D9AgainstDirect3D11)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
