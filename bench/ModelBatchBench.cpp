// Appending 10,000 instances of a 30-frame model to its batch
// (MV1_RenderModel on a base that batches, every draw only an append),
// against a memcpy of the same matrix bytes (10,000 x 30 x 48) in the same run.
// Target: the appends take at most 3 times the memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "Mv1TestWriter.h"

namespace {

// Fills a batch to its limit with one render call per instance and compares that with copying as
// many matrices in a single block. Both benchmarks take the model from Setup, which builds it once
// and enables batching on its base. The append benchmark empties the batch after each iteration,
// so each one starts from nothing and stores 300,000 matrices. Both count instances as items,
// which makes their rates comparable.
constexpr int kFrames = 30, kInstances = 10000;

struct BatchScene {
  int model = -1;
};

BatchScene& Setup() {
  static BatchScene scene = [] {
    BatchScene s;
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    mv1w::Model m;
    m.materials.resize(1);
    m.materials[0].name = "m";
    for (int i = 0; i < kFrames; i++) {
      mv1w::Frame f;
      f.name = "f" + std::to_string(i);
      // The frames form a single chain 30 deep, each carrying one triangle mesh.
      f.parent = i == 0 ? -1 : i - 1;
      f.translate = {0, 1, 0};
      f.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      f.normals = {{0, 0, 1}};
      m.frames.push_back(f);
      mv1w::Mesh mesh;
      mesh.frame = i;
      for (uint32_t v = 0; v < 3; v++) {
        mv1w::MeshVertex mv;
        mv.position = v;
        mesh.vertices.push_back(mv);
      }
      mv1w::List list;
      list.meshVertices = {0, 1, 2};
      list.indices = {0, 1, 2};
      mesh.lists.push_back(list);
      m.meshes.push_back(mesh);
    }
    std::vector<uint8_t> image = mv1w::BuildImage(m);
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FilePath = u"";
    source.ModelName = u"";
    const int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
    if (base >= 0) {
      auto* b = reinterpret_cast<ModelBaseHandleData*>(LookupHandle(base));
      // Batching is switched on in the base before a model is made from it; the check further down
      // expects the finished model to have its matrix array. The limit equals the instances
      // appended per iteration, so the batch gets full but is never asked to take more.
      b->BatchDrawEnabled = 1;
      b->BatchDrawMaxCount = kInstances;
      b->BatchDrawMatrixCount = b->FrameCount + b->SkinBoneCount;
    }
    s.model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (base < 0 || MV1MakeModel(s.model, base, 0) != 0) std::fprintf(stderr, "model set-up failed\n");
    ModelHandleData* made = MV1_LookupModel(s.model);
    if (made == nullptr || made->BatchDrawMatrices == nullptr) std::fprintf(stderr, "no batch matrices %d %p\n", base, (void*)made);
    return s;
  }();
  return scene;
}

void BM_MV1_RenderModelBatchAppend(benchmark::State& state) {
  BatchScene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  for (auto _ : state) {
    for (int i = 0; i < kInstances; i++) MV1_RenderModel(s.model);
    // Reads the last frame of the last instance, index 299,999, which assumes 30 matrices per
    // instance.
    benchmark::DoNotOptimize(model->BatchDrawMatrices[kInstances * kFrames - 1].m[1][3]);
    // Dropped rather than drawn: only the appends are measured.
    model->BatchCount = 0;
    // Goes together with zeroing the count: the system must not go on naming this model as the one
    // being batched once its batch is empty. Without the reset, the next iteration would append
    // beyond the 10,000 limit.
    ModelSystem.BatchedDrawModel = nullptr;
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_MV1_RenderModelBatchAppend)->UseRealTime();

void BM_MemcpyMatrixBytes(benchmark::State& state) {
  BatchScene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  // Both arrays are allocated and written before timing starts, so the loop measures the copy and
  // not the first touch of fresh memory.
  std::vector<Matrix34T> from(size_t(kInstances) * kFrames), to(size_t(kInstances) * kFrames);
  // The source repeats the model's real world matrices every 30 entries; entry 31 takes frame 1.
  for (size_t i = 0; i < from.size(); i++) from[i] = model->Frames[i % kFrames].WorldMatrix.F;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), sizeof(Matrix34T) * to.size());
    benchmark::DoNotOptimize(to.back().m[1][3]);
    // Makes the compiler treat the copied memory as observed, so the repeated identical copies are
    // not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_MemcpyMatrixBytes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double append = reporter.Time("BM_MV1_RenderModelBatchAppend"), copy = reporter.Time("BM_MemcpyMatrixBytes");
  // Prints a ratio only if both benchmarks yielded a positive time.
  if (append > 0 && copy > 0) {
    std::printf("batch append / memcpy time ratio (10,000 instances of 30 frames): %.2f\n", append / copy);
  }
  benchmark::Shutdown();
  return 0;
}
