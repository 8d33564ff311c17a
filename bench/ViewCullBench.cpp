// IsBoxOutsideViewD over a million random axis-aligned boxes around the view
// of a look-at camera on the library's 640 x 480 software screen, against a
// plain inline loop doing the same six plane tests on the same eight corners
// (planes copied into a local array) in the same run. Rates are boxes per
// second (items_per_second). Target: at least 0.5 times the inline loop.
// Runs on SDL's dummy video driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kBoxes = 1000000;

struct Box {
  Vector3D a, b;
};

const std::vector<Box>& Boxes() {
  static std::vector<Box> boxes = [] {
    std::mt19937 rng(45);
    std::uniform_real_distribution<double> coord(-3000, 3000), size(1, 300);
    std::vector<Box> out(kBoxes);
    for (Box& b : out) {
      b.a = Vector3D{coord(rng), coord(rng), coord(rng)};
      b.b = Vector3D{b.a.x + size(rng), b.a.y + size(rng), b.a.z + size(rng)};
    }
    return out;
  }();
  return boxes;
}

bool Start(benchmark::State& state) {
  if (IsLibraryRunning()) return true;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvcullbenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return false;
  }
  SetCameraLookAtD(Vector3D{-500, 300, -1500}, Vector3D{0, 0, 0}, Vector3D{0, 1, 0});
  return true;
}

void BM_KorvanIsBoxOutsideViewD(benchmark::State& state) {
  if (!Start(state)) return;
  const std::vector<Box>& boxes = Boxes();
  int64_t culled = 0;
  for (auto _ : state) {
    for (const Box& b : boxes) culled += IsBoxOutsideViewD(b.a, b.b);
    benchmark::DoNotOptimize(culled);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["culled"] = static_cast<double>(culled) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KorvanIsBoxOutsideViewD);

void BM_InlinePlaneLoop(benchmark::State& state) {
  if (!Start(state)) return;
  Vector4D planes[6];
  for (int k = 0; k < 6; k++) planes[k] = GraphicsSystem.frustumPlanes[k];
  const std::vector<Box>& boxes = Boxes();
  int64_t culled = 0;
  for (auto _ : state) {
    for (const Box& b : boxes) {
      int all = 0x3F;
      bool inside = false;
      for (int i = 0; i < 8 && !inside; i++) {
        const double x = i & 1 ? b.b.x : b.a.x, y = i & 2 ? b.b.y : b.a.y, z = i & 4 ? b.b.z : b.a.z;
        int outside = 0;
        for (int k = 0; k < 6; k++)
          if (planes[k].x * x + planes[k].y * y + planes[k].z * z + planes[k].w < 0.0) outside |= 1 << k;
        if (outside == 0) inside = true;
        all &= outside;
      }
      culled += !inside && all != 0;
    }
    benchmark::DoNotOptimize(culled);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["culled"] = static_cast<double>(culled) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InlinePlaneLoop);

}  // namespace
