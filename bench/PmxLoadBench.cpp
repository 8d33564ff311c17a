// Loading a PMX model of 50,000 vertices, 100,000 triangles and 200 bones
// (physics mode 1, no motion) from its file, against a plain loop that reads
// the same file and copies its vertex and face sections into arrays, in the
// same run (target: at most 30x). The reading alone into a ReadModel is
// measured beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchRatioReporter.h"
#include "KvModelLoaderPmx.h"
#include "KvModelTestHooks.h"
#include "PmxTestWriter.h"
#include "KvModel.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    pmxtest::Model m;
    m.bones.resize(200);
    for (int b = 0; b < 200; ++b) {
      m.bones[b].name = u"bone" + std::u16string(1, char16_t(u'A' + b % 26)) + std::u16string(1, char16_t(u'a' + b / 26));
      m.bones[b].parent = b == 0 ? -1 : (b - 1) / 2;
      m.bones[b].position = {float(b % 10), float(b / 10), 0};
    }
    const int columns = 250, rows = 200;  // 50,000 vertices, 2 x 249 x 199 triangles + a strip
    m.vertices.resize(columns * rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < columns; ++x) {
        pmxtest::Vertex& v = m.vertices[y * columns + x];
        v.position = {x * 0.1f, y * 0.1f, 0};
        v.uv = {x / float(columns), y / float(rows)};
        v.type = 1;
        // Bones cover the grid in 20 x 10 regions, as a skeleton's bones
        // cover their parts of a body; the second bone is the region's right neighbour.
        const int region = (y * 20 / rows) * 10 + x * 10 / columns;
        v.bones = {region, region % 10 == 9 ? region : region + 1, -1, -1};
        v.weights = {0.75f, 0, 0, 0};
      }
    for (int t = 0; t < 100000; ++t) {
      const int x = t / 2 % (columns - 1), y = t / 2 / (columns - 1) % (rows - 1);
      const uint32_t a = y * columns + x, b = a + 1, c = a + columns + 1, d = a + columns;
      if (t % 2 == 0) m.faceIndices.insert(m.faceIndices.end(), {a, b, c});
      else m.faceIndices.insert(m.faceIndices.end(), {a, c, d});
    }
    m.materials.resize(4);
    for (int i = 0; i < 4; ++i) m.materials[i].faceIndexCount = 75000;
    const std::string path = "/tmp/kv_pmxbench_" + std::to_string(::getpid()) + ".pmx";
    std::ofstream out(path, std::ios::binary);
    out << pmxtest::Write(m);
    return path;
  }();
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ModelLoader_ReadPmx(benchmark::State& state) {
  ModelTest_StartWithoutDevice();
  const std::string& path = FilePath();
  for (auto _ : state) {
    std::string image = ReadWhole(path);
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.Settings.MaxBonesPerList = 54;
    source.FileImage = image.data();
    source.FileSize = static_cast<int32_t>(image.size());
    source.FilePath = u"";
    source.ModelName = u"";
    const int handle = ModelLoader_ReadPmx(&source, 0);
    if (handle < 0) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    MV1_DiscardModelBase(handle);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelLoader_ReadPmx)->Unit(benchmark::kMillisecond);

void BM_ModelLoader_ReadPmxModel(benchmark::State& state) {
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
    if (ModelLoader_ReadPmxModel(&source, model.get()) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    ReadModel_Release(model.get());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelLoader_ReadPmxModel)->Unit(benchmark::kMillisecond);

// The peer: the file read whole, its vertex and face sections copied into
// arrays (this file's texts are UTF-16LE, its index sizes 4).
void BM_Peer_CopyVertexAndFaceSections(benchmark::State& state) {
  const std::string& path = FilePath();
  struct Vertex {
    float position[3], normal[3], uv[2];
    int32_t bones[2];
    float weight, edge;
  };
  std::vector<Vertex> vertices;
  std::vector<uint32_t> faces;
  for (auto _ : state) {
    std::string image = ReadWhole(path);
    const char* p = image.data() + 17;
    auto u32 = [&]() {
      uint32_t v;
      std::memcpy(&v, p, 4);
      p += 4;
      return v;
    };
    for (int t = 0; t < 4; ++t) p += u32();
    const uint32_t count = u32();
    vertices.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      Vertex& v = vertices[i];
      std::memcpy(v.position, p, 32);
      p += 32;
      p += 1;  // weight type (BDEF2 throughout)
      std::memcpy(v.bones, p, 8);
      std::memcpy(&v.weight, p + 8, 4);
      std::memcpy(&v.edge, p + 12, 4);
      p += 16;
    }
    const uint32_t indices = u32();
    faces.resize(indices);
    std::memcpy(faces.data(), p, indices * 4ull);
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
  const double load = reporter.Time("BM_ModelLoader_ReadPmx"), read = reporter.Time("BM_ModelLoader_ReadPmxModel"),
               peer = reporter.Time("BM_Peer_CopyVertexAndFaceSections");
  if (load > 0 && peer > 0) std::printf("PMX load / section copy: %.2fx (target <= 30x)\n", load / peer);
  if (read > 0 && peer > 0) std::printf("PMX read without conversion / section copy: %.2fx\n", read / peer);
  std::remove(FilePath().c_str());
  benchmark::Shutdown();
  return 0;
}
