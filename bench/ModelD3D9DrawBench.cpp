// A frame of the skinned toon test model (the PMX leg rig posed at frame 15,
// its mesh and toon outline) drawn by the Direct3D 9 back end through the
// fixed-function path, against the same frame drawn by the Direct3D 11 back
// end, both on the stand-in's headless devices in the same run. A frame is a
// clear, the model draw and a read-back of the 64 x 64 screen (which waits
// for the drawing).
// Target: the Direct3D 9 frame is at least 0.4 times as fast (its time at
// most 2.5 times the Direct3D 11 frame's).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchRatioReporter.h"
#include "KvBaseFunction.h"
#include "KvD3D11Headless.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvModel.h"
#include "KvModelD3D11.h"
#include "ModelDrawReference.h"

namespace {

constexpr int kSide = 64;

// The camera, light and posed rig; the model handle or -1.
int PrepareScene() {
  BuildSineTable();
  if (MV1_InitializeModelSystem() != 0) return -1;
  SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0});
  const Matrix4F projection = modeldrawref::ToF(modeldrawref::Projection());
  SetCameraProjectionMatrix(&projection);
  EnableLighting(1);
  SetDefaultLightToDirectional(Vector3F{0.3f, -0.4f, 1.0f});
  const pmxtest::Model pmx = modeldrawref::LegRig();
  const int model = modeldrawref::LoadLegRig(pmx);
  if (model < 0) return -1;
  using namespace modeldrawref;
  MV1_SetMatrix(model, ToF(AsFloat(Mul(RotationY(-1.5707963267948966), Translation(0, -1, -6)))));
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  MV1_SetAttachedAnimationTime(model, slot, 15.0f);
  return model;
}

template <typename Graphics>
void RunFrames(benchmark::State& state, Graphics& graphics, void (*clear)(Graphics&)) {
  const int model = PrepareScene();
  if (model < 0) {
    state.SkipWithError("scene");
    return;
  }
  for (auto _ : state) {
    clear(graphics);
    MV1_RenderModel(model);
    benchmark::DoNotOptimize(graphics.Read());
  }
  MV1_TerminateModelSystem();
}

void BM_D3D9FixedFunctionFrame(benchmark::State& state) {
  kvtest::D3D9HeadlessGraphics graphics;
  if (const char* failed = graphics.Start(kSide, kSide)) {
    state.SkipWithError(failed);
    return;
  }
  RunFrames<kvtest::D3D9HeadlessGraphics>(state, graphics,
                                          [](kvtest::D3D9HeadlessGraphics& g) { g.Clear(0, 0, 64); });
  graphics.Stop();
}
BENCHMARK(BM_D3D9FixedFunctionFrame)->Unit(benchmark::kMicrosecond);

void BM_D3D11Frame(benchmark::State& state) {
  kvtest::D3D11HeadlessGraphics graphics;
  if (const char* failed = graphics.Start(kSide, kSide)) {
    state.SkipWithError(failed);
    return;
  }
  if (Graphics_D3D11_BrightnessVolume_Create() != 0 || Graphics_D3D11_InitModelShaders() != 0) {
    state.SkipWithError("model shaders");
    return;
  }
  RunFrames<kvtest::D3D11HeadlessGraphics>(state, graphics,
                                           [](kvtest::D3D11HeadlessGraphics& g) { g.Clear(0, 0, 64, 255); });
  Graphics_D3D11_BrightnessVolume_Release();
  Graphics_D3D11_InputLayout_Model_Release();
  graphics.Stop();
}
BENCHMARK(BM_D3D11Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double d3d9 = reporter.Time("BM_D3D9FixedFunctionFrame"), d3d11 = reporter.Time("BM_D3D11Frame");
  if (d3d9 > 0 && d3d11 > 0)
    std::printf("Direct3D 9 fixed-function frame: %.2fx the Direct3D 11 frame's speed (target >= 0.4)\n",
                d3d11 / d3d9);
  benchmark::Shutdown();
  return 0;
}
