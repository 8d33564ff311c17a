// Blend-mode switches through the Direct3D 11 back end's state cache on the
// GL stand-in's headless device: 10,000 draws of one small triangle into a
// 64 x 64 target, each draw preceded by the selection and build of its blend
// state. "Switching" cycles through every cached blend mode (0-37 without
// 32, whose custom description is made anew at each change by design);
// "Steady" selects mode 1 every time: the same draw calls without a state
// change. All cache slots are filled and every mode drawn in a warm-up, so no
// state object or GL program is made while timed. Each pass ends with
// glFinish; steady and switching passes alternate, each pair in the other
// order from the one before (so that neither side always inherits the
// other's leftovers, such as the software rasteriser's scene memory), and the
// ratio is taken pair by pair (median, lowest and highest printed, with the
// machine's load average). Target: switching costs at most 1.5 times the
// steady pass.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D11BlendSwitchBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchPairedRuns.h"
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

  explicit Rig(UINT size) {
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
    D3D11_TEXTURE2D_DESC td{size, size, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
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
    D3D11_VIEWPORT viewport{0, 0, static_cast<float>(size), static_cast<float>(size), 0, 1};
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

// One pass: the draws, each after its selection, then glFinish; its seconds.
double Pass(Rig& rig, const std::vector<int>& modes, bool switching) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kDraws; ++i) {
    Select(switching ? modes[static_cast<size_t>(i) % modes.size()] : 1);
    rig.context->Draw(3, 0);
  }
  glcore::gl.glFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PairedRuns figures;  // switching (ours) against steady (peer), in seconds

// Steady and switching passes alternate, so both see the same machine; the
// ratio is taken pair by pair and its median reported.
void BM_BlendSwitchAgainstSteady(benchmark::State& state) {
  Rig rig(static_cast<UINT>(state.range(0)));
  if (!rig.Ready()) return state.SkipWithError("no headless device");
  const std::vector<int> modes = CachedModes();
  Select(1);  // a fresh cache already holds mode 0 as its key
  // Warm-up: every cache slot filled, and every mode drawn so that the GL's
  // own per-state work (llvmpipe compiles a fragment program for each blend
  // state at its first draw) is done before timing.
  for (int round = 0; round < 2; ++round) {
    for (int mode : modes) {
      Select(mode);
      rig.context->Draw(3, 0);
    }
  }
  glcore::gl.glFinish();
  for (int mode : modes) {
    if (D3D11State.blendCache[mode * 2] == nullptr) return state.SkipWithError("a blend state was not built");
  }
  Pass(rig, modes, false);
  Pass(rig, modes, true);
  bool steadyFirst = true;
  for (auto _ : state) {
    double steady = 0, switching = 0;
    if (steadyFirst) {
      steady = Pass(rig, modes, false);
      switching = Pass(rig, modes, true);
    } else {
      switching = Pass(rig, modes, true);
      steady = Pass(rig, modes, false);
    }
    steadyFirst = !steadyFirst;
    figures.Add(switching, steady);
  }
  state.counters["steady_ms"] = figures.Peer() * 1000;
  state.counters["switching_ms"] = figures.Ours() * 1000;
  state.counters["ratio"] = figures.Ratio();
}
BENCHMARK(BM_BlendSwitchAgainstSteady)->Arg(64)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!figures.Empty()) {
    double load[1] = {-1};
    getloadavg(load, 1);
    std::printf("median of %zu pairs: steady %.2f ms, switching %.2f ms; switching / steady = %.2f (%.2f-%.2f), "
                "target <= 1.5; load average %.2f\n",
                figures.ratios.size(), figures.Peer() * 1000, figures.Ours() * 1000, figures.Ratio(), figures.Low(),
                figures.High(), load[0]);
  }
  benchmark::Shutdown();
  return 0;
}
