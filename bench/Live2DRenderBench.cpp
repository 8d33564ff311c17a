// A Live2D model of 200 drawables (100 vertices each, 20 of them clipped by 4
// mask sets) drawn per frame by the renderer (render order, the mask pass into
// the mask buffer, per-drawable uploads, state cache, program selection),
// against the same meshes drawn directly through the graphics core's buffer
// draws with the same programs, the same uploads and the same mask pass, in
// one run on the stand-in's headless device. Each iteration ends with
// glFinish. Target: ours at most 1.25 times the direct time.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_Live2DRenderBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "FakeCoreLinked.h"
#include "KvD3D11Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvShaderPacks.h"
#include "KvUseCLibLive2DCubism4Renderer.h"
#include "glcore/Glcore.h"

namespace {

using glcore::gl;

constexpr int kSize = 64;
constexpr int kDrawables = 200;
constexpr int kGrid = 10;  // 10 x 10 vertices
constexpr int kMasks = 4;
constexpr int kClipped = 20;

// Drawable d: a 10 x 10 vertex grid over a small square; 0-3 are the masks,
// the last 20 are clipped by mask set d mod 4.
std::string Description() {
  std::string list;
  for (int d = 0; d < kDrawables; ++d) {
    const float x0 = -0.9f + 0.09f * static_cast<float>(d % 20), y0 = -0.9f + 0.18f * static_cast<float>(d / 20);
    std::string vertices, uvs, indices;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%g, %g", vertices.empty() ? "" : ", ", x0 + 0.01f * i, y0 + 0.01f * j);
        vertices += text;
        std::snprintf(text, sizeof text, "%s%g, %g", uvs.empty() ? "" : ", ", i / 9.0, j / 9.0);
        uvs += text;
      }
    for (int j = 0; j + 1 < kGrid; ++j)
      for (int i = 0; i + 1 < kGrid; ++i) {
        const int a = j * kGrid + i, b = a + 1, c = a + kGrid, e = c + 1;
        char text[64];
        std::snprintf(text, sizeof text, "%s%d, %d, %d, %d, %d, %d", indices.empty() ? "" : ", ", a, b, e, a, e, c);
        indices += text;
      }
    std::string masks = d >= kDrawables - kClipped ? std::to_string(d % kMasks) : "";
    list += (d == 0 ? "" : ", ") + std::string(R"({"id": "D)") + std::to_string(d) + R"(", "flags": 4, "vertices": [)" +
            vertices + R"(], "uvs": [)" + uvs + R"(], "indices": [)" + indices + "]" +
            (masks.empty() ? "" : R"(, "masks": [)" + masks + "]") + "}";
  }
  return R"({"drawables": [)" + list + "]}";
}

struct Rig {
  kvtest::D3D11HeadlessGraphics graphics;
  live2dtest::LinkedFakeCore* core = nullptr;
  int texture = -1;
  const char* Start() {
    if (const char* failed = graphics.Start(kSize, kSize)) return failed;
    static std::string description = Description();
    core = new live2dtest::LinkedFakeCore(description.c_str());
    if (core->model == nullptr) return "model";
    core->model->EvaluateCore();
    Live2DSystemState.direct3D11 = 1;
    if (Live2D_SetupShaderPack(&Live2DSystemState.packDecoded[1], KvShaderPack_Live2D) != 0) return "pack";
    D_CubismRenderer_Korvan::BeginFrame(kSize, kSize);
    std::vector<uint8_t> rgb(16 * 16 * 3, 200);
    texture = CreateGraphFromRgbData(16, 16, 0, rgb.data(), nullptr, -1);
    return texture < 0 ? "texture" : nullptr;
  }
  ~Rig() {
    D_CubismRenderer_Korvan::ReleaseRendererStatics();
    Live2D_ReleaseShaderPack();
  }
};

void BM_Live2D_Renderer(benchmark::State& state) {
  Rig rig;
  if (const char* failed = rig.Start()) return state.SkipWithError(failed);
  D_CubismRenderer_Korvan* renderer = D_CubismRenderer_Korvan::NewRenderer();
  renderer->Setup(rig.core->model, 0);
  renderer->BindTextureGraph(0, rig.texture);
  for (auto _ : state) {
    D_CubismRenderer_Korvan::BeginFrame(kSize, kSize);
    renderer->PaintModel();
    gl.glFinish();
  }
  D_CubismRenderer_Korvan::DisposeRenderer(renderer);
  state.SetItemsProcessed(state.iterations() * kDrawables);
}
BENCHMARK(BM_Live2D_Renderer)->Unit(benchmark::kMillisecond);

// The same work by hand: per drawable its own buffers, vertices and indices
// sent every frame, one constant block, the programs, one buffer draw; the
// four masks drawn into a 256 x 256 target cleared first.
void BM_Live2D_DirectBufferDraws(benchmark::State& state) {
  Rig rig;
  if (const char* failed = rig.Start()) return state.SkipWithError(failed);
  D_CubismModel* model = rig.core->model;
  D_CubismShader_Korvan* shader = ExistingShaderInstance();
  std::vector<int> vb(kDrawables), ib(kDrawables), cb(kDrawables);
  for (int d = 0; d < kDrawables; ++d) {
    vb[d] = VertexBuffer_New(kGrid * kGrid, 1, 0);
    ib[d] = IndexBuffer_New(model->DrawableIndexCount(d), 0, 0);
    cb[d] = ConstantBuffer_New(192, 0, 0);
  }
  const int maskTarget = CreateRenderTargetGraph(256, 256, 1);
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto draw = [&](int d, int vertexProgram, int pixelProgram, int blend) {
    auto* vertices = static_cast<uint8_t*>(GetVertexBufferMemory(vb[d]));
    const csmVector2* positions = model->DrawablePositions(d);
    const csmVector2* uvs = model->DrawableUvs(d);
    for (int v = 0; v < kGrid * kGrid; ++v) {
      const float p[3] = {positions[v].X, positions[v].Y, 0}, uv[2] = {uvs[v].X, uvs[v].Y};
      std::memcpy(vertices + v * 88, p, sizeof p);
      std::memcpy(vertices + v * 88 + 72, uv, sizeof uv);
    }
    UploadVertexBuffer(vb[d], 0, kGrid * kGrid);
    WriteIndexBuffer(0, model->DrawableIndexList(d), model->DrawableIndexCount(d), ib[d]);
    auto* block = static_cast<float*>(GetConstantBufferMemory(cb[d]));
    std::memcpy(block, identity, sizeof identity);
    std::memcpy(block + 16, identity, sizeof identity);
    for (int i = 32; i < 48; ++i) block[i] = 1;
    UploadConstantBuffer(cb[d]);
    BindConstantBuffer(cb[d], 0, 0);
    BindConstantBuffer(cb[d], 1, 0);
    UseVertexShader(vertexProgram);
    UsePixelShader(pixelProgram);
    BindShaderTexture(0, rig.texture);
    SetBlending(blend, 255);
    DrawIndexedBufferTriangles3DToShader(vb[d], ib[d]);
  };
  for (auto _ : state) {
    SelectRenderTarget(maskTarget);
    ClearRenderTarget(nullptr);
    for (int m = 0; m < kMasks; ++m) draw(m, shader->VertexProgram(0), shader->PixelProgram(0), 27);
    SelectRenderTarget(KV_TARGET_BACK_SCREEN);
    for (int d = 0; d < kDrawables; ++d) {
      const bool clipped = d >= kDrawables - kClipped;
      if (clipped) BindShaderTexture(1, maskTarget);
      draw(d, shader->VertexProgram(clipped ? 2 : 1), shader->PixelProgram(clipped ? 2 : 1), 24);
    }
    gl.glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDrawables);
}
BENCHMARK(BM_Live2D_DirectBufferDraws)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_Live2D_Renderer"), direct = reporter.Time("BM_Live2D_DirectBufferDraws");
  if (ours > 0 && direct > 0) std::printf("frame time, renderer / direct buffer draws = %.2f (target <= 1.25)\n", ours / direct);
  benchmark::Shutdown();
  return 0;
}
