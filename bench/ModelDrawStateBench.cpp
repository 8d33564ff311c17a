// After a model-level diffuse-scale change, the refresh of the effective draw
// states of a 1,000-frame, 3,000-mesh model (MV1_SetDiffuseColorScale, then
// MV1_RefreshDrawMaterials from the first frame), against a plain recursive
// walk in the same run that computes the same states with the same combine
// into arrays of its own.
// Target: the refresh takes at most 1.5 times the plain walk.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// Changes the model's diffuse alpha and times how long the new state takes to reach the frames and
// meshes. The library does it through MV1_RefreshDrawMaterials; PlainWalk does it by recursion,
// reading the same per-frame and per-mesh states but writing to separate vectors. Setup creates
// the model once for both and derives the child lists the walk needs. Items are counted in frames
// on both sides.
constexpr int kFrames = 1000, kMeshesPerFrame = 3;

// children and tops turn the parent indices of the description around, so that the plain walk can
// go downwards.
struct Scene {
  mv1w::Model desc;
  int model = -1;
  std::vector<std::vector<int>> children;
  std::vector<int> tops;
};

mv1w::Model Describe() {
  mv1w::Model m;
  m.materials.resize(1);
  m.materials[0].name = "m";
  for (int i = 0; i < kFrames; i++) {
    mv1w::Frame f;
    f.name = "f" + std::to_string(i);
    // Frame 999 hangs under 332. The 1,000 frames fit in seven levels (1, 3, 9, 27, 81, 243 and
    // the rest), so the recursion stays shallow.
    f.parent = i == 0 ? -1 : (i - 1) / 3;  // a tree three wide
    f.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    f.normals = {{0, 0, 1}};
    m.frames.push_back(f);
    // Meshes are appended frame by frame, so frame f owns meshes 3f to 3f + 2. PlainWalk depends
    // on this order.
    for (int k = 0; k < kMeshesPerFrame; k++) {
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
  }
  return m;
}

Scene& Setup() {
  static Scene scene = [] {
    Scene s;
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    s.desc = Describe();
    std::vector<uint8_t> image = mv1w::BuildImage(s.desc);
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FilePath = u"";
    source.ModelName = u"";
    int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
    s.model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (base < 0 || MV1MakeModel(s.model, base, 0) != 0) std::fprintf(stderr, "model set-up failed\n");
    s.children.resize(kFrames);
    for (int i = 0; i < kFrames; i++) {
      // Only frame 0 has no parent, so tops ends up with that single entry.
      const int parent = s.desc.frames[i].parent;
      (parent < 0 ? s.tops : s.children[parent]).push_back(i);
    }
    return s;
  }();
  return scene;
}

void BM_MV1_RefreshDrawMaterials(benchmark::State& state) {
  Scene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  float alpha = 0.5f;
  for (auto _ : state) {
    // Alternating the value makes every iteration a real change; setting the same alpha again
    // might leave nothing to refresh. Both numbers are exact in binary, so the equality test is
    // reliable.
    alpha = alpha == 0.5f ? 0.75f : 0.5f;
    MV1_SetDiffuseColorScale(s.model, ColorF{1, 1, 1, alpha});
    // Frame 0 is the root of the whole tree, so starting there covers every frame.
    MV1_RefreshDrawMaterials(&model->Frames[0], nullptr);
    benchmark::DoNotOptimize(model->Meshes[kFrames * kMeshesPerFrame - 1].EffectiveDrawMaterial.Diffuse.a);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MV1_RefreshDrawMaterials)->UseRealTime();

// The same states by plain recursion over index lists.
struct PlainWalk {
  const Scene& scene;
  const ModelHandleData* model;
  // References to the caller's vectors, which must already have their full size, because Visit
  // writes by index and never grows them.
  std::vector<DrawMaterialState>& frames;
  std::vector<DrawMaterialState>& meshes;
  // Works from the top down: a frame's state is finished first, then serves as the upper state for
  // its meshes and child frames. Passing frames[frame] by reference is sound only while the vector
  // is not resized.
  void Visit(int frame, const DrawMaterialState& above) {
    DrawMaterialState_Combine(&frames[frame], &above, &model->Frames[frame].DrawMaterial);
    for (int k = 0; k < kMeshesPerFrame; k++) {
      // Frame 10 maps to meshes 30, 31 and 32.
      const int mesh = frame * kMeshesPerFrame + k;
      DrawMaterialState_Combine(&meshes[mesh], &frames[frame], &model->Meshes[mesh].DrawMaterial);
    }
    for (int child : scene.children[frame]) Visit(child, frames[frame]);
  }
};

void BM_PlainRecursiveWalk(benchmark::State& state) {
  Scene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  std::vector<DrawMaterialState> frames(kFrames), meshes(kFrames * kMeshesPerFrame);
  // A copy, so the changing alpha stays out of the model; the other fields keep the values the
  // model had at this point.
  DrawMaterialState top = model->DrawMaterial;
  PlainWalk walk{s, model, frames, meshes};
  float alpha = 0.5f;
  for (auto _ : state) {
    alpha = alpha == 0.5f ? 0.75f : 0.5f;
    top.Diffuse.a = alpha;
    for (int t : s.tops) walk.Visit(t, top);
    benchmark::DoNotOptimize(meshes.back().Diffuse.a);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainRecursiveWalk)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the benchmark functions above; renaming one means changing it here too.
  const double refresh = reporter.Time("BM_MV1_RefreshDrawMaterials"), plain = reporter.Time("BM_PlainRecursiveWalk");
  if (refresh > 0 && plain > 0) {
    std::printf("draw-state refresh / plain walk time ratio (1,000 frames, 3,000 meshes): %.2f\n", refresh / plain);
  }
  benchmark::Shutdown();
  return 0;
}
