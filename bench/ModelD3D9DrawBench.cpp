// A frame of the skinned test model (the PMX leg rig posed at frame 15)
// drawn by the Direct3D 9 back end against the same frame drawn by the
// Direct3D 11 back end, both on the stand-in's headless devices in the same
// run: with its toon material through the fixed-function path (the model's
// buffers released), and with an ordinary material through the shader path
// (the shared buffers and the model set). A frame is a clear, the model draw
// and a read-back of the 64 x 64 screen (which waits for the drawing).
// Targets: the fixed-function frame at least 0.4 times as fast as the
// Direct3D 11 frame, the shader-path frame at least 0.8 times.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchRatioReporter.h"
#include "KvBaseFunction.h"
#include "KvD3D11Headless.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvModel.h"
#include "KvModelD3D11.h"
#include "KvModelD3D9.h"
#include "ModelDrawReference.h"

namespace {

constexpr int kSide = 64;

enum BenchPath { kToonFixed, kToon, kOrdinaryShader };

// The camera, light and posed rig; the model handle or -1.
int PrepareScene(BenchPath path) {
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
  ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  if (path == kOrdinaryShader)
    for (int i = 0; i < base->MaterialCount; ++i) base->Materials[i].Type = 0;
  if (path == kToonFixed && Backend.kind == KV_BACKEND_D3D9) MV1_D3D9_ReleaseBaseBuffersOf(base);
  return model;
}

template <typename Graphics>
void RunFrames(benchmark::State& state, Graphics& graphics, void (*clear)(Graphics&), BenchPath path) {
  const int model = PrepareScene(path);
  if (model < 0) {
    state.SkipWithError("scene");
    return;
  }
  if (Backend.kind == KV_BACKEND_D3D9) {
    clear(graphics);
    MV1_RenderModel(model);
    graphics.Read();
    if ((D3D9State.vertexShader != nullptr) != (path == kOrdinaryShader)) {
      state.SkipWithError("the frame did not take the intended path");
      MV1_TerminateModelSystem();
      return;
    }
  }
  for (auto _ : state) {
    clear(graphics);
    MV1_RenderModel(model);
    benchmark::DoNotOptimize(graphics.Read());
  }
  MV1_TerminateModelSystem();
}

void RunD3D9(benchmark::State& state, BenchPath path) {
  kvtest::D3D9HeadlessGraphics graphics;
  if (const char* failed = graphics.Start(kSide, kSide)) {
    state.SkipWithError(failed);
    return;
  }
  RunFrames<kvtest::D3D9HeadlessGraphics>(
      state, graphics, [](kvtest::D3D9HeadlessGraphics& g) { g.Clear(0, 0, 64); }, path);
  graphics.Stop();
}

void RunD3D11(benchmark::State& state, BenchPath path) {
  kvtest::D3D11HeadlessGraphics graphics;
  if (const char* failed = graphics.Start(kSide, kSide)) {
    state.SkipWithError(failed);
    return;
  }
  if (Graphics_D3D11_BrightnessVolume_Create() != 0 || Graphics_D3D11_InitModelShaders() != 0) {
    state.SkipWithError("model shaders");
    return;
  }
  RunFrames<kvtest::D3D11HeadlessGraphics>(
      state, graphics, [](kvtest::D3D11HeadlessGraphics& g) { g.Clear(0, 0, 64, 255); }, path);
  Graphics_D3D11_BrightnessVolume_Release();
  Graphics_D3D11_InputLayout_Model_Release();
  graphics.Stop();
}

void BM_D3D9FixedFunctionFrame(benchmark::State& state) { RunD3D9(state, kToonFixed); }
BENCHMARK(BM_D3D9FixedFunctionFrame)->Unit(benchmark::kMicrosecond);
void BM_D3D11Frame(benchmark::State& state) { RunD3D11(state, kToon); }
BENCHMARK(BM_D3D11Frame)->Unit(benchmark::kMicrosecond);
void BM_D3D9ShaderFrame(benchmark::State& state) { RunD3D9(state, kOrdinaryShader); }
BENCHMARK(BM_D3D9ShaderFrame)->Unit(benchmark::kMicrosecond);
void BM_D3D11OrdinaryFrame(benchmark::State& state) { RunD3D11(state, kOrdinaryShader); }
BENCHMARK(BM_D3D11OrdinaryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double d3d9 = reporter.Time("BM_D3D9FixedFunctionFrame"), d3d11 = reporter.Time("BM_D3D11Frame");
  if (d3d9 > 0 && d3d11 > 0)
    std::printf("Direct3D 9 fixed-function frame: %.2fx the Direct3D 11 frame's speed (target >= 0.4)\n",
                d3d11 / d3d9);
  const double shader9 = reporter.Time("BM_D3D9ShaderFrame"), ordinary11 = reporter.Time("BM_D3D11OrdinaryFrame");
  if (shader9 > 0 && ordinary11 > 0)
    std::printf("Direct3D 9 shader-path frame: %.2fx the Direct3D 11 frame's speed (target >= 0.8)\n",
                ordinary11 / shader9);
  benchmark::Shutdown();
  return 0;
}
