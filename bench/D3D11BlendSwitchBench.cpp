// Blend-mode switches through the Direct3D 11 back end's state cache on the
// GL stand-in's headless device: 10,000 draws of one small triangle into a
// 64 x 64 target, each draw preceded by the selection and build of its blend
// state. "Switching" cycles through every cached blend mode (0-37 without
// 32, whose custom description is made anew at each change by design);
// "Steady" selects mode 1 every time. All cache slots are filled in a
// warm-up, so no state object is created while timed. Each iteration ends
// with glFinish. Target: switching costs at most 1.5 times the steady run.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D11BlendSwitchBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "BenchRatioReporter.h"
#include "D3D11TestBlob.h"
#include "KvGraphicsD3D11.h"
#include "d3d11.h"
#include "glcore/Glcore.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

constexpr int kDraws = 10000;

const char* kVertex =
    "#version 330 core\nin vec4 POSITION0;\nin vec4 COLOR0;\nout vec4 v_colour;\n"
    "void main() { gl_Position = POSITION0; v_colour = COLOR0; }\n";
const char* kPixel = "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = v_colour; }\n";

struct Vertex {
  float x, y, z, w;
  uint8_t rgba[4];
};
const Vertex kTriangle[3] = {{-0.5f, 0.5f, 0.5f, 1, {255, 0, 0, 128}},
                             {0.5f, 0.5f, 0.5f, 1, {0, 255, 0, 128}},
                             {-0.5f, -0.5f, 0.5f, 1, {0, 0, 255, 128}}};

// The headless device as the back end's device, a target and a triangle.
struct Rig {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vb = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  DirectXObjects saved = DirectX;

  Rig() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 nullptr, &context) != S_OK) {
      return;
    }
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11State = D3D11StateCache{};
    std::vector<uint8_t> vsBlob = kvtest::Blob(0, kVertex, {{2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}});
    std::vector<uint8_t> psBlob = kvtest::Blob(1, kPixel, {{3, 0, "SV_Target0", "SV_Target"}});
    device->CreateVertexShader(vsBlob.data(), vsBlob.size(), nullptr, &vs);
    device->CreatePixelShader(psBlob.data(), psBlob.size(), nullptr, &ps);
    D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    device->CreateInputLayout(elements, 2, vsBlob.data(), vsBlob.size(), &layout);
    D3D11_BUFFER_DESC bd{sizeof kTriangle, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{kTriangle, 0, 0};
    device->CreateBuffer(&bd, &init, &vb);
    D3D11_TEXTURE2D_DESC td{64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&td, nullptr, &target);
    if (target != nullptr) device->CreateRenderTargetView(target, nullptr, &rtv);
    if (!Ready()) return;
    UINT stride = sizeof(Vertex), offset = 0;
    context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShader(ps, nullptr, 0);
    context->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT viewport{0, 0, 64, 64, 0, 1};
    context->RSSetViewports(1, &viewport);
  }
  ~Rig() {
    if (context != nullptr) context->ClearState();
    Graphics_D3D11_StateCache_ReleaseBlendStates();
    for (IUnknown* o : std::initializer_list<IUnknown*>{rtv, target, vb, layout, vs, ps, context, device}) {
      if (o != nullptr) o->Release();
    }
    D3D11State = D3D11StateCache{};
    DirectX = saved;
  }
  bool Ready() const { return vs != nullptr && ps != nullptr && layout != nullptr && vb != nullptr && rtv != nullptr; }
};

// The modes whose states the cache keeps.
std::vector<int> CachedModes() {
  std::vector<int> modes;
  for (int mode = 0; mode < KV_D3D11_BLEND_MODES; ++mode) {
    if (mode != 32) modes.push_back(mode);
  }
  return modes;
}

void Select(int mode) {
  Graphics_D3D11_StateCache_SelectBlend(mode, 0, 0, 0, 0, 0, 0, 0, 0);
  Graphics_D3D11_StateCache_BuildBlendState();
}

void Run(benchmark::State& state, bool switching) {
  Rig rig;
  if (!rig.Ready()) return state.SkipWithError("no headless device");
  const std::vector<int> modes = CachedModes();
  Select(1);  // a fresh cache already holds mode 0 as its key
  for (int mode : modes) Select(mode);  // warm-up: every slot filled
  for (int mode : modes) {
    if (D3D11State.blendCache[mode * 2] == nullptr) return state.SkipWithError("a blend state was not built");
  }
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      Select(switching ? modes[static_cast<size_t>(i) % modes.size()] : 1);
      rig.context->Draw(3, 0);
    }
    glcore::gl.glFinish();
  }
}

void BM_BlendSteady(benchmark::State& state) { Run(state, false); }
void BM_BlendSwitching(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_BlendSteady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendSwitching)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double steady = reporter.Time("BM_BlendSteady"), switching = reporter.Time("BM_BlendSwitching");
  if (steady > 0 && switching > 0) std::printf("switching / steady = %.2f (target <= 1.5)\n", switching / steady);
  benchmark::Shutdown();
  return 0;
}
