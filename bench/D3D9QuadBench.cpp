// 10,000 small textured quads into a 256 x 256 target, one draw each,
// switching among 8 blend and stage combinations: on the Direct3D 9
// stand-in through DrawPrimitiveUP with render and stage states (its
// fixed-function emulation), against the Direct3D 11 stand-in drawing the
// same with 8 blend states and 8 pixel shaders and the vertices written
// into a dynamic buffer per draw, in one run on the same GL core. Each
// iteration ends with glFinish. Target: Direct3D 9 at least 0.7 times the
// Direct3D 11 speed.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D9QuadBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/d3d11/D3D11TestBlob.h"
#include "BenchRatioReporter.h"
#include "d3d11.h"
#include "d3d9/D3D9Device.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace d3d11 {
// Both cases draw the same numbered sequence: Corners places quad i and kCombinations[i % 8] picks
// its blend and stage operation. The Direct3D 9 case sets these as device states on every draw,
// while the Direct3D 11 case turns them into shaders and blend objects beforehand, through
// PixelText and Blend11, and only binds them while drawing. Each case draws every combination once
// before its timed loop. main runs the cases through RatioReporter and then divides the two times
// by name.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

// A multiple of 8, so each iteration draws every combination equally often, 1250 times.
constexpr int kDraws = 10000;
// Corners takes positions modulo kSize - 8 = 248, so a quad ends at 255 at most and is never
// clipped. Quad 10 starts at x = 370 % 248 = 122 and y = 530 % 248 = 34.
constexpr int kSize = 256;

// Quad i: an 8 x 8 square somewhere on the target.
void Corners(int i, float* x0, float* y0) {
  *x0 = static_cast<float>((i * 37) % (kSize - 8));
  *y0 = static_cast<float>((i * 53) % (kSize - 8));
}

// The 8 combinations: a blend (source, destination) and a stage operation.
struct Combination {
  // Direct3D 9 values, which that side passes on unchanged. The Direct3D 11 side translates them,
  // so a new factor needs a case in Blend11 and a new operation a branch in PixelText.
  DWORD src, dest, colourOp;
};
// Neighbouring entries differ, the last and the first included, so every draw changes at least one
// state.
const Combination kCombinations[8] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE},         {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE},     {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DTOP_SELECTARG1},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE2X}, {D3DBLEND_ONE, D3DBLEND_ONE, D3DTOP_ADD},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DTOP_SELECTARG1}, {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE4X},
};

// The member order is fixed by the vertex format set with SetFVF: position with rhw (16 bytes),
// diffuse colour (4), one texture coordinate pair (8), 28 bytes in all. With rhw present, x and y
// are already target pixels and no transform is applied.
struct TLVertex {
  float x, y, z, rhw;
  DWORD colour;
  float u, v;
};

void BM_Quads_D3D9(benchmark::State& state) {
  // Both variables are set before the window and device exist, and a value already in the
  // environment wins. The dummy video driver lets SDL work without a display.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = user32::DefWindowProcW;
  info.lpszClassName = u"KvD3D9QuadBench";
  user32::RegisterClassExW(&info);
  HWND window = user32::CreateWindowExW(0, info.lpszClassName, u"", WS_POPUP, 0, 0, kSize, kSize, nullptr, nullptr,
                                        nullptr, nullptr);
  IDirect3D9* object = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = kSize;
  p.BackBufferHeight = kSize;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.hDeviceWindow = window;
  p.Windowed = TRUE;
  IDirect3DTexture9* texture = nullptr;
  // The order matters: device is used for CreateTexture only once CreateDevice has succeeded.
  if (object == nullptr ||
      object->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device) != D3D_OK ||
      device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK) {
    return state.SkipWithError("no Direct3D 9 device");
  }
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Alpha is fixed at 0x80 so that the source-alpha factors really mix; red grows with x and
      // blue with y. Texel (3, 2) is 0x80600040, and the largest value, 7 * 32 = 224, still fits
      // its byte.
      uint32_t c = 0x80000000u | static_cast<uint32_t>(x * 32) << 16 | static_cast<uint32_t>(y * 32);
      // Rows are stepped by the locked pitch, which may be larger than the 32 bytes of pixels.
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
    }
  }
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Without this the blend factors set per draw would have no effect. States that stay the same
  // for all quads are set once here, outside the timed loop.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  auto draw = [&](int i) {
    // Draw 13, for example, takes entry 5: ONE, ONE and ADD.
    const Combination& c = kCombinations[i % 8];
    device->SetRenderState(D3DRS_SRCBLEND, c.src);
    device->SetRenderState(D3DRS_DESTBLEND, c.dest);
    device->SetTextureStageState(0, D3DTSS_COLOROP, c.colourOp);
    float x0, y0;
    Corners(i, &x0, &y0);
    TLVertex v[4] = {{x0, y0, 0.5f, 1, 0xFFC0A080, 0, 0}, {x0 + 8, y0, 0.5f, 1, 0xFFC0A080, 1, 0},
                     {x0, y0 + 8, 0.5f, 1, 0xFFC0A080, 0, 1}, {x0 + 8, y0 + 8, 0.5f, 1, 0xFFC0A080, 1, 1}};
    // The count is in primitives: 2 strip triangles use the 4 vertices. The vertices are read
    // during the call, so the local array may go away afterwards.
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
  };
  for (int i = 0; i < 8; ++i) draw(i);  // every program made before timing
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) draw(i);
    glcore::gl.glFinish();
  }
  // The device holds its own reference to a bound texture, so it is unbound before the release.
  device->SetTexture(0, nullptr);
  texture->Release();
  device->Release();
  object->Release();
  user32::DestroyWindow(window);
}
BENCHMARK(BM_Quads_D3D9)->Unit(benchmark::kMillisecond);

// The position passes through untouched, so the vertices must arrive in clip space. The input
// names have to match those listed in the blob made in BM_Quads_D3D11.
const char* kVertex =
    "#version 330 core\nin vec4 POSITION0;\nin vec4 COLOR0;\nin vec2 TEXCOORD0;\nout vec4 v_colour;\nout vec2 v_uv;\n"
    "void main() { gl_Position = POSITION0; v_colour = COLOR0; v_uv = TEXCOORD0; }\n";

// The pixel shader of combination k's stage operation.
std::string PixelText(DWORD op) {
  // The 2X and 4X forms scale colour only, and ADD still multiplies alpha, while SELECTARG1 takes
  // the texel whole. Anything not named here becomes a plain modulate.
  std::string e = op == D3DTOP_SELECTARG1 ? "t" : op == D3DTOP_MODULATE2X ? "vec4((t * v_colour).rgb * 2.0, t.a * v_colour.a)"
                  : op == D3DTOP_MODULATE4X ? "vec4((t * v_colour).rgb * 4.0, t.a * v_colour.a)"
                  : op == D3DTOP_ADD ? "vec4(t.rgb + v_colour.rgb, t.a * v_colour.a)" : "t * v_colour";
  // The clamp follows the fixed-function stage, whose result saturates: with MODULATE4X, 0.5 *
  // 0.75 * 4 = 1.5 becomes 1.0.
  return "#version 330 core\nin vec4 v_colour;\nin vec2 v_uv;\nuniform sampler2D tex;\nout vec4 SV_Target0;\n"
         "void main() { vec4 t = texture(tex, v_uv); SV_Target0 = clamp(" + e + ", 0.0, 1.0); }\n";
}

D3D11_BLEND Blend11(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return D3D11_BLEND_ZERO;
    case D3DBLEND_SRCCOLOR: return D3D11_BLEND_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return D3D11_BLEND_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return D3D11_BLEND_INV_SRC_ALPHA;
    case D3DBLEND_INVDESTCOLOR: return D3D11_BLEND_INV_DEST_COLOR;
    // Serves D3DBLEND_ONE, but also turns any factor without a case into ONE with no error.
    default: return D3D11_BLEND_ONE;
  }
}

// The offsets 0, 16 and 20 are repeated in the input layout, and the size of 28 bytes is the
// stride; change them together.
struct Vertex11 {
  float x, y, z, w;
  uint8_t rgba[4];
  float u, v;
};

void BM_Quads_D3D11(benchmark::State& state) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                               nullptr, &context) != S_OK) {
    return state.SkipWithError("no Direct3D 11 device");
  }
  std::vector<uint8_t> vsBlob = kvtest::Blob(
      0, kVertex, {{2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}, {2, 0, "TEXCOORD0", "TEXCOORD"}});
  ID3D11VertexShader* vs = nullptr;
  device->CreateVertexShader(vsBlob.data(), vsBlob.size(), nullptr, &vs);
  ID3D11PixelShader* ps[8] = {};
  ID3D11BlendState* blends[8] = {};
  // All pipeline objects are made here, one shader and one blend state per combination, even where
  // two combinations share an operation.
  for (int k = 0; k < 8; ++k) {
    std::vector<uint8_t> psBlob = kvtest::Blob(1, PixelText(kCombinations[k].colourOp),
                                               {{1, 0, "tex", ""}, {3, 0, "SV_Target0", "SV_Target"}});
    device->CreatePixelShader(psBlob.data(), psBlob.size(), nullptr, &ps[k]);
    D3D11_BLEND_DESC bd{};
    bd.RenderTarget[0].BlendEnable = TRUE;
    bd.RenderTarget[0].SrcBlend = Blend11(kCombinations[k].src);
    bd.RenderTarget[0].DestBlend = Blend11(kCombinations[k].dest);
    bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
    // Alpha has fixed factors, which store the source alpha as it is. The colour factors cannot be
    // reused, because Direct3D 11 does not allow colour factors such as SRC_COLOR in the alpha
    // slots.
    bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
    bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
    bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
    bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    device->CreateBlendState(&bd, &blends[k]);
  }
  D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ID3D11InputLayout* layout = nullptr;
  // The layout is checked against the inputs of the vertex shader, hence the blob is passed again.
  device->CreateInputLayout(elements, 3, vsBlob.data(), vsBlob.size(), &layout);
  D3D11_BUFFER_DESC bufferDesc{sizeof(Vertex11) * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                               D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer* vb = nullptr;
  device->CreateBuffer(&bufferDesc, nullptr, &vb);
  D3D11_TEXTURE2D_DESC td{kSize, kSize, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                          D3D11_BIND_RENDER_TARGET, 0, 0};
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  device->CreateTexture2D(&td, nullptr, &target);
  if (target != nullptr) device->CreateRenderTargetView(target, nullptr, &rtv);
  std::vector<uint32_t> texels(64, 0x80C08040u);
  D3D11_TEXTURE2D_DESC sd{8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                          D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The row pitch is 8 texels * 4 bytes = 32.
  D3D11_SUBRESOURCE_DATA init{texels.data(), 32, 0};
  ID3D11Texture2D* source = nullptr;
  ID3D11ShaderResourceView* srv = nullptr;
  device->CreateTexture2D(&sd, &init, &source);
  if (source != nullptr) device->CreateShaderResourceView(source, nullptr, &srv);
  // Creation failures are gathered into one flag instead of returning early, so a partly built set
  // still reaches the releases at the end.
  bool ready = vs != nullptr && layout != nullptr && vb != nullptr && rtv != nullptr && srv != nullptr;
  for (int k = 0; k < 8; ++k) ready = ready && ps[k] != nullptr && blends[k] != nullptr;
  if (ready) {
    UINT stride = sizeof(Vertex11), offset = 0;
    context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShaderResources(0, 1, &srv);
    context->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context->RSSetViewports(1, &viewport);
    auto draw = [&](int i) {
      int k = i % 8;
      context->OMSetBlendState(blends[k], nullptr, 0xFFFFFFFFu);
      context->PSSetShader(ps[k], nullptr, 0);
      float x0, y0;
      Corners(i, &x0, &y0);
      // Maps pixels to clip space: 0 gives -1, 256 gives 1, and 122 gives 122 / 128 - 1 =
      // -0.046875. ny is flipped, as clip space has y pointing up.
      auto nx = [](float x) { return x / (kSize / 2.0f) - 1.0f; };
      auto ny = [](float y) { return 1.0f - y / (kSize / 2.0f); };
      Vertex11 v[4] = {{nx(x0), ny(y0), 0.5f, 1, {128, 160, 192, 255}, 0, 0},
                       {nx(x0 + 8), ny(y0), 0.5f, 1, {128, 160, 192, 255}, 1, 0},
                       {nx(x0), ny(y0 + 8), 0.5f, 1, {128, 160, 192, 255}, 0, 1},
                       {nx(x0 + 8), ny(y0 + 8), 0.5f, 1, {128, 160, 192, 255}, 1, 1}};
      D3D11_MAPPED_SUBRESOURCE mapped{};
      // Discarding gives the buffer new contents without disturbing draws that are still queued
      // with the old ones. It needs the dynamic usage and CPU write access chosen above.
      if (context->Map(vb, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) == S_OK) {
        std::memcpy(mapped.pData, v, sizeof v);
        // The buffer must be unmapped before Draw may read from it.
        context->Unmap(vb, 0);
      }
      context->Draw(4, 0);
    };
    for (int i = 0; i < 8; ++i) draw(i);
    for (auto _ : state) {
      for (int i = 0; i < kDraws; ++i) draw(i);
      glcore::gl.glFinish();
    }
  } else {
    state.SkipWithError("the Direct3D 11 objects were not made");
  }
  // Drops the references the context holds through its bindings, so that the releases below can
  // free the objects.
  context->ClearState();
  for (IUnknown* o : std::initializer_list<IUnknown*>{srv, source, rtv, target, vb, layout, vs}) {
    if (o != nullptr) o->Release();
  }
  for (int k = 0; k < 8; ++k) {
    if (ps[k] != nullptr) ps[k]->Release();
    if (blends[k] != nullptr) blends[k]->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_Quads_D3D11)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must equal those of the benchmark functions.
  double d3d9 = reporter.Time("BM_Quads_D3D9"), d3d11 = reporter.Time("BM_Quads_D3D11");
  // Speed is the inverse of time, so the Direct3D 11 time is on top: 8 ms against 10 ms gives
  // 0.80. The target is only printed; missing it does not change the exit code.
  if (d3d9 > 0 && d3d11 > 0) std::printf("Direct3D 9 speed / Direct3D 11 speed = %.2f (target >= 0.7)\n", d3d11 / d3d9);
  benchmark::Shutdown();
  return 0;
}
