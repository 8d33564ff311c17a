// MV1_LoadMv1Image of a 100,000-vertex skinned model (one frame of 100,000
// positions with four 8-bit weights each, byte normals, one mesh in two
// four-bone triangle lists) against Archive_LzUnpackSized of the same file
// in the same run: the reader unpacks the file, decodes every record, builds
// the triangle-list vertices, the outline triangles and the tangents.
// Target: the reader takes at most 3 times the unpacking alone. Besides the
// two separate figures, the two also run alternately, the ratio taken pair
// by pair (median, lowest and highest printed), which holds steadier on a
// busy machine. A digest of every array the reader fills is printed too: a
// change made for speed must leave it as it was.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchPairedRuns.h"
#include "BenchRatioReporter.h"
#include "KvASyncLoad.h"
#include "KvArchive_Codec.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "Mv1BenchModel.h"

namespace {

const std::vector<uint8_t>& File() {
  static std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(Mv1BenchSkinnedModel()));
  return file;
}

ModelLoadSource Source() {
  ModelLoadSource source = {};
  source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
  source.FileImage = File().data();
  source.FileSize = int32_t(File().size());
  source.FilePath = u"";
  source.ModelName = u"";
  return source;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Start() {
  static bool started = false;
  if (started) return;
  BuildSineTable();
  InitLoadSystem(CurrentThreadId());
  ModelTest_StartWithoutDevice();
  started = true;
}

// FNV-1a over the bytes.
uint64_t Digest(uint64_t h, const void* data, uint64_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The vertex-level arrays of one load of the bench model, each as far as it
// is filled, and every triangle list's indices and outline indices.
uint64_t LoadDigest() {
  Start();
  ModelLoadSource source = Source();
  const int handle = MV1_LoadMv1Image(&source, 0);
  if (handle < 0) return 0;
  const auto* b = reinterpret_cast<const ModelBaseHandleData*>(LookupHandle(handle));
  uint64_t h = 0xCBF29CE484222325ull;
  h = Digest(h, b->Positions, uint64_t(b->PositionFill));
  h = Digest(h, b->Normals, sizeof(ModelBaseNormal) * uint64_t(b->NormalFill));
  h = Digest(h, b->MeshVertices, uint64_t(b->MeshVertexFill));
  h = Digest(h, b->MeshFaces, sizeof(ModelBaseMeshFace) * uint64_t(b->MeshFaceFill));
  h = Digest(h, b->TriangleListVertexMeshIndex, 4 * uint64_t(b->TriangleListIndexFill));
  h = Digest(h, b->RigidVertices, 32 * uint64_t(b->RigidVertexFill));
  h = Digest(h, b->Skin4Vertices, 48 * uint64_t(b->Skin4VertexFill));
  h = Digest(h, b->Skin8Vertices, 64 * uint64_t(b->Skin8VertexFill));
  h = Digest(h, b->FreeVertices, uint64_t(b->FreeVertexFill));
  for (int i = 0; i < b->TriangleListCount; i++) {
    const ModelBaseTriangleList& l = b->TriangleLists[i];
    h = Digest(h, l.Indices, 2 * uint64_t(l.IndexCount));
    h = Digest(h, l.OutlineIndices, 2 * uint64_t(l.OutlineIndexCount));
  }
  MV1_DiscardModelBase(handle);
  return h;
}

void BM_MV1_LoadMv1Image(benchmark::State& state) {
  Start();
  ModelLoadSource source = Source();
  // One load before the timed ones: the process's first names set up the
  // text converters, which is no part of a load; when that first load alone
  // outlasts the minimum time, it would be the only one measured.
  const int first = MV1_LoadMv1Image(&source, 0);
  if (first >= 0) MV1_DiscardModelBase(first);
  for (auto _ : state) {
    int base = MV1_LoadMv1Image(&source, 0);
    if (base < 0) {
      state.SkipWithError("the model did not read");
      break;
    }
    state.PauseTiming();
    MV1_DiscardModelBase(base);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MV1_LoadMv1Image)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Archive_LzUnpackSized(benchmark::State& state) {
  const std::vector<uint8_t>& file = File();
  const int64_t size = Archive_LzUnpackSized(file.data() + 4, file.size() - 4, nullptr, 0);
  std::vector<uint8_t> out(size_t(size) + 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Archive_LzUnpackSized(file.data() + 4, file.size() - 4, out.data() + 4, uint64_t(size)));
  }
}
BENCHMARK(BM_Archive_LzUnpackSized)->Unit(benchmark::kMillisecond)->UseRealTime();

PairedRuns figures;  // the reader (ours) against the unpacking (peer), in seconds

// One load, then one unpack of the same file, per iteration.
void BM_MV1_LoadMv1Image_Paired(benchmark::State& state) {
  Start();
  const std::vector<uint8_t>& file = File();
  ModelLoadSource source = Source();
  const int64_t size = Archive_LzUnpackSized(file.data() + 4, file.size() - 4, nullptr, 0);
  std::vector<uint8_t> out(size_t(size) + 4);
  const int first = MV1_LoadMv1Image(&source, 0);
  if (first >= 0) MV1_DiscardModelBase(first);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const int base = MV1_LoadMv1Image(&source, 0);
    const double load = Seconds(start);
    if (base < 0) {
      state.SkipWithError("the model did not read");
      break;
    }
    MV1_DiscardModelBase(base);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Archive_LzUnpackSized(file.data() + 4, file.size() - 4, out.data() + 4, uint64_t(size)));
    figures.Add(load, Seconds(start));
  }
  state.counters["ratio"] = figures.Ratio();
}
BENCHMARK(BM_MV1_LoadMv1Image_Paired)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double reader = reporter.Time("BM_MV1_LoadMv1Image"), unpack = reporter.Time("BM_Archive_LzUnpackSized");
  if (reader > 0 && unpack > 0) {
    std::printf("MV1_LoadMv1Image / Archive_LzUnpackSized time ratio (100,000 skinned vertices): %.2f\n",
                reader / unpack);
  }
  if (!figures.Empty()) {
    std::printf("median of %zu pairs: MV1_LoadMv1Image %.2f ms, Archive_LzUnpackSized %.2f ms; ratio %.2f (%.2f-%.2f)\n",
                figures.ratios.size(), figures.Ours() * 1000, figures.Peer() * 1000, figures.Ratio(), figures.Low(),
                figures.High());
  }
  std::printf("digest of the loaded vertex arrays: %016llx\n", static_cast<unsigned long long>(LoadDigest()));
  benchmark::Shutdown();
  return 0;
}
