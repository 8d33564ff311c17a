// DrawBoxShapeSet3D of 10,000 lit solid boxes (the 24-vertex form, four
// draws) against the recording back end set to keep no copies, so that the
// time is the front end's: writing each box's positions and colours into the
// kept vertex arrays (normals and indices stay cached). The peer, in the same
// run, is a memcpy of the same number of bytes (the vertices and indices
// handed to the device). Rates are bytes per second. Target: the box batch
// takes at most 3 times the memcpy's time. Runs on SDL's dummy video driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "KvBackendRecorder.h"
#include "KvDraw3D.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kBoxes = 10000;
constexpr int64_t kBytes = int64_t{kBoxes} * (24 * sizeof(LitVertex) + 36 * sizeof(uint16_t));

std::vector<BoxShapeData> Boxes() {
  std::vector<BoxShapeData> boxes(kBoxes);
  for (int i = 0; i < kBoxes; i++) {
    const float x = static_cast<float>(i % 100) * 3, z = static_cast<float>(i / 100) * 3;
    boxes[i] = {{x, 0, z}, {x + 2, 2, z + 2}, 0xFF000000u | static_cast<uint32_t>(i * 97), 0};
  }
  return boxes;
}

void BoxShapeSet(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvboxbenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetScreenMode(640, 480, 32, 0);
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  const std::vector<BoxShapeData> boxes = Boxes();
  {
    kvtest::RecorderScope scope;
    DrawBoxShapeSet3D(boxes.data(), kBoxes, 1);  // the caches are built once
    for (auto _ : state) {
      DrawBoxShapeSet3D(boxes.data(), kBoxes, 1);
      benchmark::ClobberMemory();
      state.PauseTiming();
      scope.recorder.Clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  LibraryShutdown();
}

void MemcpyPeer(benchmark::State& state) {
  std::vector<uint8_t> from(kBytes, 1), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BoxShapeSet)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyPeer)->Unit(benchmark::kMillisecond);

}  // namespace
