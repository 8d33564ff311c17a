// Reading the MQO text of a 200,000-face object into a ReadModel, against a
// plain loop that converts every number of the same text with strtod, in the
// same run (target: at most 4x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchRatioReporter.h"
#include "StrtodPeer.h"
#include "KvModelLoader2.h"
#include "MqoTestWriter.h"

namespace {

// Builds the text of a grid object once, so that the reader and the strtod loop work on identical
// characters and its making stays out of both timings. The reader fills one reused ReadModel per
// iteration and empties it with the timer stopped. After the run, main divides the two times the
// reporter collected.
const std::string& Text() {
  static const std::string text = [] {
    mqotest::Object o;
    const int columns = 400, rows = 250;  // 100,000 quads split into 200,000 triangles
    // Both bounds are inclusive because n cells need n + 1 lines of vertices: 401 x 251 = 100,651
    // vertices.
    for (int y = 0; y <= rows; ++y)
      for (int x = 0; x <= columns; ++x) o.vertices.insert(o.vertices.end(), {x * 0.5f, y * 0.25f, (x % 7) * 0.125f});
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        // A row holds columns + 1 = 401 vertices, so a + 401 lies one row further on. For x = 3, y
        // = 2: a = 805, b = 806, c = 1207, d = 1206. The two faces, a b c and a c d, share the
        // diagonal from a to c.
        int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 2, d = a + columns + 1;
        o.faces.push_back("3 V(" + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                          ") M(0) UV(0.25 0.5 0.75 0.5 0.75 1)");
        o.faces.push_back("3 V(" + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) +
                          ") M(0) UV(0.25 0.5 0.75 1 0.25 1)");
      }
    return mqotest::Text({{"dif(0.8)", "m"}}, {o});
  }();
  return text;
}

void BM_ModelLoader_ReadMqoModel(benchmark::State& state) {
  const std::string& text = Text();
  auto model = std::make_unique<ReadModel>();
  for (auto _ : state) {
    // Init and Release must stay paired in each iteration, since the same model object is filled
    // again.
    ReadModel_Init(model.get());
    ModelLoadSource source{};
    source.FileImage = text.data();
    source.FileSize = static_cast<int32_t>(text.size());
    if (ModelLoader_ReadMqoModel(&source, model.get()) != 0) state.SkipWithError("read failed");
    state.PauseTiming();
    ReadModel_Release(model.get());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelLoader_ReadMqoModel)->Unit(benchmark::kMillisecond);

// The peer: every number of the text through strtod.
void BM_Peer_StrtodEveryNumber(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // Using the sum keeps the compiler from dropping the conversions as dead code.
    double sum = StrtodEveryNumber(text.c_str());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Peer_StrtodEveryNumber)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double read = reporter.Time("BM_ModelLoader_ReadMqoModel"), peer = reporter.Time("BM_Peer_StrtodEveryNumber");
  // Needs both times: a filter that leaves one benchmark out gives nothing to divide. For example,
  // 120 ms against 40 ms prints 3.00x, within the target.
  if (read > 0 && peer > 0) std::printf("MQO read / strtod loop: %.2fx (target <= 4x)\n", read / peer);
  benchmark::Shutdown();
  return 0;
}
