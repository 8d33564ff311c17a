// Loading a model with its textures on the Direct3D 11 back end (the GL
// stand-in in a window): MV1_LoadModel of a small model naming eight
// 1024 x 1024 PNG textures, against LoadGraphFile of the same eight files, in
// the same run, the two alternating and the ratio taken pair by pair (median,
// lowest and highest printed). Target: the model load at most 1.2 times the
// eight graph loads. The PNGs are made by ImageMagick at start. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ModelLoadBench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchPairedRuns.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvModel.h"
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
    ok = true;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

PairedRuns figures;  // the model load (ours) against the eight graph loads (peer), in seconds

// One model load (and its deletion), then the eight graph loads (and their
// deletions), timed each, pair after pair, so both see the same machine; the
// ratio is taken pair by pair.
void BM_MV1_LoadModelAgainstLoadGraphFile(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) return state.SkipWithError("needs a display and a Direct3D 11 start-up");
  auto loadModel = [&] {
    const int model = MV1_LoadModel(s.model.c_str());
    if (model < 0) return false;
    MV1_DeleteModel(model);
    return true;
  };
  auto loadGraphs = [&] {
    int graphs[kTextures];
    for (int i = 0; i < kTextures; i++) graphs[i] = LoadGraphFile(s.textures[i].c_str(), 0);
    bool all = true;
    for (int graph : graphs) {
      if (graph < 0) {
        all = false;
        continue;
      }
      DeleteHandle(graph, 0, 0);
    }
    return all;
  };
  if (!loadModel() || !loadGraphs()) return state.SkipWithError("the model or a graph did not load");  // warm-up
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!loadModel()) return state.SkipWithError("the model did not load");
    const double model = Seconds(start);
    start = std::chrono::steady_clock::now();
    if (!loadGraphs()) return state.SkipWithError("a graph did not load");
    figures.Add(model, Seconds(start));
  }
  state.counters["model_ms"] = figures.Ours() * 1000;
  state.counters["graphs_ms"] = figures.Peer() * 1000;
  state.counters["ratio"] = figures.Ratio();
}
BENCHMARK(BM_MV1_LoadModelAgainstLoadGraphFile)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!figures.Empty()) {
    std::printf("median of %zu pairs: model %.1f ms, eight graphs %.1f ms; model load / eight graph loads = %.3f "
                "(%.3f-%.3f), target at most 1.2\n",
                figures.ratios.size(), figures.Ours() * 1000, figures.Peer() * 1000, figures.Ratio(), figures.Low(),
                figures.High());
  }
  if (TheScene().ok) LibraryShutdown();
  benchmark::Shutdown();
  return 0;
}
