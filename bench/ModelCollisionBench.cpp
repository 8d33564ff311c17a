// MV1_CheckCollisionLine on a 100,352-triangle height-field terrain (a
// 224 x 224 grid of squares) with 10,000 short vertical and slanted
// segments, against a brute-force pass over every triangle with the same
// segment test (the fast form, nearest hit kept), same segments, same run.
// Target: the grid query is at least 20 times faster per segment.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "BenchRatioReporter.h"
#include "CollisionFixtures.h"
#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"

namespace {

// Asks for the nearest terrain hit of one segment per iteration, once through the model's
// collision query and once by testing each triangle in turn. Setup builds the terrain, the model
// and the segments a single time, so both sides see the same geometry. The triangle count follows
// from the grid: 224 * 224 * 2 = 100,352.
constexpr int kSquares = 224, kSegments = 10000;

struct Scene {
  // Kept for its corner list, which the brute-force pass walks instead of the model.
  mv1test::Terrain terrain;
  int model = -1;
  std::vector<Vector3F> starts, ends;
};

Scene& Setup() {
  static Scene scene = [] {
    Scene s;
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    s.terrain = mv1test::MakeTerrain(kSquares, 1.0f);
    std::vector<uint8_t> image = mv1w::BuildImage(s.terrain.desc);
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FilePath = u"";
    source.ModelName = u"";
    int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
    s.model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    MV1MakeModel(s.model, base, 0);
    // Collision data is prepared here, outside the timed loops, so that a query's time does not
    // include building it.
    MV1_RefreshCollisionInfo(s.model, -1, -1);
    std::mt19937 rng(5);
    // Starts lie between 1 and 223 on both axes. An end may lean 1.5 further, so it can reach -0.5
    // or 224.5.
    std::uniform_real_distribution<float> across(1, float(kSquares) - 1), slant(-1.5f, 1.5f);
    for (int i = 0; i < kSegments; i++) {
      const float x = across(rng), z = across(rng);
      s.starts.push_back(Vector3F{x, 4, z});
      s.ends.push_back(Vector3F{x + slant(rng), -4, z + slant(rng)});
    }
    return s;
  }();
  return scene;
}

void BM_MV1_CheckCollisionLine(benchmark::State& state) {
  Scene& s = Setup();
  int i = 0, hits = 0;
  for (auto _ : state) {
    CollResultPolygon r = MV1_CheckCollisionLine(s.model, -1, s.starts[i], s.ends[i], -1);
    hits += r.hitFlag;
    // Segments are reused in a cycle. A run with fewer than 10,000 iterations sees only the first
    // ones, in the same order in both benchmarks.
    i = (i + 1) % kSegments;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MV1_CheckCollisionLine)->UseRealTime();

void BM_BruteForce(benchmark::State& state) {
  Scene& s = Setup();
  const std::vector<Vector3F>& c = s.terrain.corners;
  int i = 0, hits = 0;
  for (auto _ : state) {
    const Vector3F a = s.starts[i], b = s.ends[i];
    float best = -1;
    // Corners are stored unindexed, three in a row per triangle.
    for (size_t t = 0; t < c.size(); t += 3) {
      SegmentHitResult hit;
      float w[3];
      Segment_TriangleIntersect(&hit, a, b, c[t], c[t + 1], c[t + 2], &w[0], &w[1], &w[2], 1);
      if (hit.HitFlag != 1) continue;
      const Vector3F d{hit.Position.x - a.x, hit.Position.y - a.y, hit.Position.z - a.z};
      // Squared distance is enough to find the nearest hit, since it keeps the order: 3 against 5
      // units becomes 9 against 25. It cannot be negative, which leaves -1 free to mean no hit so
      // far.
      const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
      if (best < 0 || distance < best) best = distance;
    }
    hits += best >= 0;
    i = (i + 1) % kSegments;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForce)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double grid = reporter.Time("BM_MV1_CheckCollisionLine"), brute = reporter.Time("BM_BruteForce");
  // The slower side is the numerator here, so a larger figure means a better query.
  if (grid > 0 && brute > 0) {
    std::printf("brute force / MV1_CheckCollisionLine time per segment (100,352 triangles): %.1f\n", brute / grid);
  }
  benchmark::Shutdown();
  return 0;
}
