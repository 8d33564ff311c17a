// Loading a PMD model of 50,000 vertices, 100,000 triangles and 200 bones
// (physics mode 1, no motion, texture names kept without their images) from
// its file, against a plain loop that reads
// the same file and copies its vertex and face sections into arrays, in the
// same run (target: at most 30x). The reading alone into a ReadModel is
// measured beside them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvModel.h"
#include "KvModelLoaderPmx.h"
#include "KvModelTestHooks.h"
#include "PmdTestWriter.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    pmdtest::Model m;
    m.bones.resize(200);
    for (int b = 0; b < 200; ++b) {
      m.bones[b].name = "bone" + std::to_string(b);
      m.bones[b].parent = b == 0 ? 0xFFFF : static_cast<uint16_t>((b - 1) / 2);
      m.bones[b].position = {float(b % 10), float(b / 10), 0};
    }
    const int columns = 250, rows = 200;
    m.vertices.resize(columns * rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        pmdtest::Vertex& v = m.vertices[y * columns + x];
        v.position = {x * 0.1f, y * 0.1f, 0};
        v.uv = {x / float(columns), y / float(rows)};
        // Bones cover the grid in 20 x 10 regions, as a skeleton's bones cover a body.
        const int region = (y * 20 / rows) * 10 + x * 10 / columns;
        v.bone0 = static_cast<uint16_t>(region);
        v.bone1 = static_cast<uint16_t>(region % 10 == 9 ? region : region + 1);
        v.weight = 75;
      }
    for (int t = 0; t < 100000; ++t) {
      const int x = t / 2 % (columns - 1), y = t / 2 / (columns - 1) % (rows - 1);
      // 16-bit indices: cells past index 65000 wrap onto the first rows.
      const uint32_t ia = (y * columns + x) % 65000u;
      const uint16_t p = static_cast<uint16_t>(ia), q = static_cast<uint16_t>(ia + 1),
                     r = static_cast<uint16_t>(ia + columns + 1), s = static_cast<uint16_t>(ia + columns);
      if (t % 2 == 0) m.faceIndices.insert(m.faceIndices.end(), {p, q, r});
      else m.faceIndices.insert(m.faceIndices.end(), {p, r, s});
    }
    m.materials.resize(4);
    for (int i = 0; i < 4; ++i) m.materials[i].faceIndexCount = 75000;
    const std::string path = "/tmp/kv_pmdbench_" + std::to_string(::getpid()) + ".pmd";
    std::ofstream out(path, std::ios::binary);
    out << pmdtest::Write(m);
    return path;
  }();
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ModelLoader_ReadPmd(benchmark::State& state) {
  ModelTest_StartWithoutDevice();
  const std::string& path = FilePath();
  for (auto _ : state) {
    std::string image = ReadWhole(path);
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.Settings.MaxBonesPerList = 54;
    // Every PMD material names a toon texture; without a device no graph can
    // be made of it, so the load keeps the names only.
    source.Settings.TexturePathsOnly = 1;
    source.FileImage = image.data();
    source.FileSize = static_cast<int32_t>(image.size());
    source.FilePath = u"";
    source.ModelName = u"";
    const int handle = ModelLoader_ReadPmd(&source, 0);
    if (handle < 0) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    MV1_DiscardModelBase(handle);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelLoader_ReadPmd)->Unit(benchmark::kMillisecond);

void BM_ModelLoader_ReadPmdModel(benchmark::State& state) {
  const std::string& path = FilePath();
  auto model = std::make_unique<ReadModel>();
  for (auto _ : state) {
    std::string image = ReadWhole(path);
    ReadModel_Init(model.get());
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.FileImage = image.data();
    source.FileSize = static_cast<int32_t>(image.size());
    source.FilePath = u"";
    source.ModelName = u"";
    if (ModelLoader_ReadPmdModel(&source, model.get()) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    ReadModel_Release(model.get());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelLoader_ReadPmdModel)->Unit(benchmark::kMillisecond);

// The peer: the file read whole, its vertex and face sections copied into arrays.
void BM_Peer_CopyVertexAndFaceSections(benchmark::State& state) {
  const std::string& path = FilePath();
  struct Vertex {
    float position[3], normal[3], uv[2];
    uint16_t bones[2];
    uint8_t weight, edge;
  };
  std::vector<Vertex> vertices;
  std::vector<uint16_t> faces;
  for (auto _ : state) {
    std::string image = ReadWhole(path);
    const char* p = image.data() + 283;
    uint32_t count;
    std::memcpy(&count, p, 4);
    p += 4;
    vertices.resize(count);
    for (uint32_t i = 0; i < count; ++i, p += 38) std::memcpy(&vertices[i], p, 38);
    uint32_t indices;
    std::memcpy(&indices, p, 4);
    p += 4;
    faces.resize(indices);
    std::memcpy(faces.data(), p, indices * 2ull);
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(faces.data());
  }
}
BENCHMARK(BM_Peer_CopyVertexAndFaceSections)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double load = reporter.Time("BM_ModelLoader_ReadPmd"), read = reporter.Time("BM_ModelLoader_ReadPmdModel"),
               peer = reporter.Time("BM_Peer_CopyVertexAndFaceSections");
  if (load > 0 && peer > 0) std::printf("PMD load / section copy: %.2fx (target <= 30x)\n", load / peer);
  if (read > 0 && peer > 0) std::printf("PMD read without conversion / section copy: %.2fx\n", read / peer);
  std::remove(FilePath().c_str());
  benchmark::Shutdown();
  return 0;
}
