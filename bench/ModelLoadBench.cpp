// Loading a model with its textures on the Direct3D 11 back end (the GL
// stand-in in a window): MV1_LoadModel of a small model naming eight
// 1024 x 1024 PNG textures, against LoadGraphFile of the same eight files, in
// the same run. Target: the model load at most 1.2 times the eight graph
// loads. The PNGs are made by ImageMagick at start. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ModelLoadBench
// The Direct3D 11 model shaders are not built yet, so the load's shader check
// is answered by the test hook.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "ModelMv1Fixtures.h"

namespace {

constexpr int kTextures = 8;

struct Scene {
  std::string folder, model;
  std::vector<std::string> textures;
  bool ok = false;

  Scene() {
    if (getenv("DISPLAY") == nullptr) return;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    char pattern[] = "/tmp/kvmodelloadbenchXXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) return;
    folder = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    mv1w::Model m = mv1test::SkinnedModel();
    const char* colours[kTextures] = {"red-blue", "green-yellow", "white-black", "cyan-magenta",
                                      "orange-navy", "gray-pink", "gold-teal", "brown-lime"};
    for (int i = 0; i < kTextures; i++) {
      const std::string name = "tex" + std::to_string(i) + ".png";
      const std::string command = "convert -size 1024x1024 gradient:" + std::string(colours[i]) +
                                  " -swirl " + std::to_string(60 + 30 * i) + " PNG24:" + folder + "/" + name;
      if (std::system(command.c_str()) != 0) return;
      textures.push_back(folder + "/" + name);
      m.textures.push_back({"tex" + std::to_string(i), name});
    }
    model = folder + "/model.mv1";
    std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(m));
    std::ofstream(model, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ChangeWindowMode(1);
    SetVSyncWait(0);
    SetScreenMode(320, 240, 32, 0);
    if (LibraryStartup() != 0 || Backend.kind != KV_BACKEND_D3D11 || ModelSystem.Initialized == 0) return;
    ModelTest_SetShaderCheckHook([] { return 0; });
    ok = true;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_MV1_LoadModelEightTextures(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("needs a display and a Direct3D 11 start-up");
  for (auto _ : state) {
    const int model = MV1_LoadModel(s.model.c_str());
    if (model < 0) return state.SkipWithError("the model did not load");
    MV1_DeleteModel(model);
  }
}
BENCHMARK(BM_MV1_LoadModelEightTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Peer_LoadGraphFileEight(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("needs a display and a Direct3D 11 start-up");
  for (auto _ : state) {
    int graphs[kTextures];
    for (int i = 0; i < kTextures; i++) graphs[i] = LoadGraphFile(s.textures[i].c_str(), 0);
    for (int graph : graphs) {
      if (graph < 0) return state.SkipWithError("a graph did not load");
      DeleteHandle(graph, 0, 0);
    }
  }
}
BENCHMARK(BM_Peer_LoadGraphFileEight)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_MV1_LoadModelEightTextures");
  const double peer = reporter.Time("BM_Peer_LoadGraphFileEight");
  if (ours > 0 && peer > 0) std::printf("model load / eight graph loads: %.3f (target at most 1.2)\n", ours / peer);
  if (TheScene().ok) {
    ModelTest_SetShaderCheckHook(nullptr);
    LibraryShutdown();
  }
  benchmark::Shutdown();
  return 0;
}
