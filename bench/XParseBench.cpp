// Parsing the DirectX .x text of a 200,000-vertex mesh into its objects,
// against a plain loop that converts every number of the same text with
// strtod, in the same run (target: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchRatioReporter.h"
#include "StrtodPeer.h"
#include "KvModelLoader0.h"
#include "XTestWriter.h"

namespace {

// The text is built on the first call and kept, so both benchmarks read the same bytes and
// building it stays outside the timed loops if Text() is called before them. The 500 by 400 grid
// gives 200,000 vertices and 499 * 399 = 199,101 quads.
const std::string& Text() {
  static const std::string text = [] {
    const int columns = 500, rows = 400;  // 200,000 vertices
    std::vector<double> vertices;
    std::vector<std::vector<uint32_t>> faces;
    xtest::Obj normals = xtest::Make("MeshNormals");
    xtest::Obj uv = xtest::Make("MeshTextureCoords");
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        vertices.insert(vertices.end(), {x * 0.5, y * 0.25, (x % 7) * 0.125});
        uv.floats.insert(uv.floats.end(), {x / double(columns), y / double(rows)});
      }
    // One normal serves the whole mesh, so every face of the normals object repeats index 0 for
    // its four corners.
    normals.floats = {0, 0, 1};
    for (int y = 0; y + 1 < rows; ++y)
      for (int x = 0; x + 1 < columns; ++x) {
        // Vertices are stored row by row. For x = 1, y = 2 the corner is 1001 and the quad is
        // 1001, 1002, 1502, 1501; the loops stop one row and one column early because the quad
        // reaches into the next ones.
        uint32_t a = y * columns + x;
        faces.push_back({a, a + 1, a + columns + 1, a + columns});
        normals.faces.push_back({0, 0, 0, 0});
      }
    return xtest::Text({xtest::Mesh("Grid", vertices, faces, {normals, uv})});
  }();
  return text;
}

void BM_XFile_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    XFileObjectList list{};
    XFile_NewObject(XFILE_KIND_FRAME, "XTopFrame", nullptr, &list);
    if (XFile_Parse(text.c_str(), static_cast<int64_t>(text.size()), &list) != 0) state.SkipWithError("parse failed");
    // Only the parse is timed; releasing the objects is kept out of the figure.
    state.PauseTiming();
    XFile_ReleaseObjects(&list);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_XFile_Parse)->Unit(benchmark::kMillisecond);

// The peer: every number of the text through strtod.
void BM_Peer_StrtodEveryNumber(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // The first 16 bytes are the .x file header, whose version and float-size digits are not mesh
    // numbers.
    double sum = StrtodEveryNumber(text.c_str() + 16);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Peer_StrtodEveryNumber)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double parse = reporter.Time("BM_XFile_Parse"), peer = reporter.Time("BM_Peer_StrtodEveryNumber");
  // Both times must be positive, which also keeps the division away from zero.
  if (parse > 0 && peer > 0) std::printf(".x text parse / strtod loop: %.2fx (target <= 3x)\n", parse / peer);
  benchmark::Shutdown();
  return 0;
}
