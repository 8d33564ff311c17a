// The mask area's composite. Software: the after-step over a full 1280x720
// 32-bit rectangle (mask bytes all 0, so every pixel is copied, and in 16-
// pixel stripes of 0 and 255), in bytes per second against memcpy of the
// same bytes timed back to back in the same iteration (target: at least 0.25
// of memcpy). GL path: 32x32 sprites blitted onto a 1280x720 target by the
// Direct3D 11 stand-in, without a mask and bracketed by the mask layer's
// before and after steps, in sprites per second.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_MaskCompositeBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Mask.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvMask.h"
#include "KvMemImg.h"
#include "d3d11.h"

namespace d3d11 {
// Times masked drawing in two scenes that share the globals GraphicsSystem and MaskSystem. The
// software scene runs the composite over a whole frame and sets its time against a memcpy of equal
// size. The device scene blits batches of 200 sprites, either straight to the back buffer or
// between the mask layer's before and after steps. Each scene is a static built on first use and
// never taken down. The device scene overwrites the state that the software scene set up, so the
// software benchmarks are registered, and by default run, first.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

constexpr int kW = 1280, kH = 720;

// The software mask screen over a software screen of 1280x720, masking on.
struct SoftwareScene {
  SoftwareScene() {
    MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
    GraphicsSystemState& g = GraphicsSystem;
    MemImg_CreateScreen(&g.softwareScreen, kW, kH, -1);
    g.screenWidth = kW;
    g.screenHeight = kH;
    g.targetWidth = kW;
    g.targetHeight = kH;
    g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
    g.drawArea = RECT{0, 0, kW, kH};
    MaskSystem.initialized = 1;
    Mask_AllocScreen(1, kW, kH);
    // The state flags that go with the mask screen are set by hand around the calls, because this
    // scene fills the globals directly.
    MaskSystem.created = 1;
    Mask_EnableScreen(1);
    MemImg_FillRaw(&MaskSystem.workImage, nullptr, 0x00112233);
  }
};

SoftwareScene& Software() {
  static SoftwareScene scene;
  return scene;
}

void CompositeVsMemcpy(benchmark::State& state, bool stripes) {
  // Called for its side effect: the first call builds the scene and later calls do nothing.
  Software();
  MaskSystemState& m = MaskSystem;
  // The mask is rewritten on each call because both variants share one scene. With stripes, x 0 to
  // 15 gives 0, x 16 to 31 gives 255 and x 32 gives 0 again; without them the whole condition is
  // false and each byte is 0. Rows are m.pitch bytes apart, which need not equal kW.
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) m.bytes[static_cast<size_t>(y) * m.pitch + x] = stripes && (x / 16) % 2 ? 255 : 0;
  const size_t bytes = size_t{kW} * kH * 4;
  // Both buffers are written here, so the first timed memcpy does not pay for mapping fresh pages.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  double memcpySeconds = 0, compositeSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    // Nothing reads b, so without these two barriers the compiler could drop the copy or move it
    // past the clock reading.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    // No before-step runs in this loop, so the nesting level is set by hand each time; every
    // composite then starts from the same level, whatever the last one left.
    m.nesting = 1;
    // Built anew in each iteration because the composite takes a pointer through which it could
    // change the rectangle.
    RECT whole{0, 0, kW, kH};
    Mask_CompositeAfterDraw(&whole);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
    compositeSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  // The ratio comes from the two stopwatch sums, since the framework's own time spans both halves.
  // A memcpy of 1 ms against a composite of 4 ms gives 0.25, and a faster composite raises the
  // figure.
  state.counters["fraction_of_memcpy"] = compositeSeconds > 0 ? memcpySeconds / compositeSeconds : 0;
}

void BM_SoftwareComposite_AllThrough(benchmark::State& state) { CompositeVsMemcpy(state, false); }
void BM_SoftwareComposite_Stripes(benchmark::State& state) { CompositeVsMemcpy(state, true); }
BENCHMARK(BM_SoftwareComposite_AllThrough);
BENCHMARK(BM_SoftwareComposite_Stripes);

// The headless device as the back end's, with a 1280x720 back buffer and a
// 32x32 sprite texture.
struct DeviceScene {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* backTarget = nullptr;
  ID3D11ShaderResourceView* backView = nullptr;
  ID3D11Texture2D* sprite = nullptr;
  ID3D11ShaderResourceView* spriteView = nullptr;
  bool ok = false;

  // Makes a single-level RGBA8 texture, with rows of w * 4 bytes in the source data. Null texels
  // leave the contents undefined. The caller owns the returned reference.
  ID3D11Texture2D* Texture(int w, int h, UINT bind, const void* texels) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{texels, static_cast<UINT>(w * 4), 0};
    ID3D11Texture2D* texture = nullptr;
    device->CreateTexture2D(&desc, texels != nullptr ? &data : nullptr, &texture);
    return texture;
  }

  DeviceScene() {
    // Must come before the device is created, as the GL library reads the variable when it starts.
    // The last argument 0 keeps a value the user has already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    D3D_FEATURE_LEVEL level{};
    if (d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 &level, &context) != S_OK) {
      // An early return leaves ok false, which makes the sprite benchmarks skip themselves.
      return;
    }
    // The three set-up calls below take no device argument, so the globals have to hold it first.
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11Settings.featureLevel = level;
    if (Graphics_D3D11_Shader_CreateLibrarySet() != 0 || Graphics_D3D11_InputLayout_Standard_Create() != 0 ||
        Graphics_D3D11_BlitTexture_Initialize() != 0) {
      return;
    }
    back = Texture(kW, kH, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, nullptr);
    device->CreateRenderTargetView(back, nullptr, &backTarget);
    device->CreateShaderResourceView(back, nullptr, &backView);
    std::vector<uint32_t> texels(32 * 32);
    // The product is shifted before the cast, and the top byte is then forced to opaque. Texel 1
    // becomes 0xFF9E3779, and neighbouring texels differ widely.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    sprite = Texture(32, 32, D3D11_BIND_SHADER_RESOURCE, texels.data());
    device->CreateShaderResourceView(sprite, nullptr, &spriteView);
    D3D11OutputTarget& main = D3D11Backend.targets[0];
    main.backBuffer = back;
    main.backBufferView = backView;
    main.backBufferTarget = backTarget;
    D3D11MaskFormat = D3D11MaskFormats{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8_UNORM};
    Backend.kind = KV_BACKEND_D3D11;
    GraphicsSystemState& g = GraphicsSystem;
    g.hardwareRendering = 1;
    g.screenWidth = kW;
    g.screenHeight = kH;
    g.targetWidth = kW;
    g.targetHeight = kH;
    g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
    g.drawArea = RECT{0, 0, kW, kH};
    // Clears what the software scene left behind. Otherwise m.bytes would not be null and the
    // first masked run would skip making its own mask.
    MaskSystem = MaskSystemState{};
    MaskSystem.initialized = 1;
    ok = true;
  }
};

DeviceScene& Device() {
  static DeviceScene scene;
  return scene;
}

void Sprites(benchmark::State& state, bool masked) {
  DeviceScene& d = Device();
  if (!d.ok) {
    state.SkipWithError("no headless device");
    return;
  }
  MaskSystemState& m = MaskSystem;
  // The framework may call this function several times while it settles on an iteration count; the
  // null test makes the mask on the first masked call only.
  if (masked && m.bytes == nullptr) {
    Mask_AllocScreen(1, kW, kH);
    m.created = 1;
    Mask_EnableScreen(1);
    // A chequerboard of 8x8 cells: (8, 0) gives 255, (8, 8) gives 0. A 32x32 sprite thus covers
    // both values wherever it lands.
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) m.bytes[static_cast<size_t>(y) * m.pitch + x] = (x / 8 + y / 8) % 2 ? 255 : 0;
    Backend_Mask_FillScreen(0);
  }
  // Set on every call, because the global keeps the value from the previous benchmark.
  m.effective = masked ? 1 : 0;
  int64_t count = 0;
  const RECT source{0, 0, 32, 32};
  for (auto _ : state) {
    for (int i = 0; i < 200; i++) {
      // Spreads the sprites in a fixed pattern that is the same for both variants. The remainders
      // keep them wholly on the target: x stays below 1248 and y below 688, so i = 13 lands at
      // (13, 1).
      const int x = (i * 97) % (kW - 32), y = (i * 53) % (kH - 32);
      RECT rect{x, y, x + 32, y + 32};
      if (masked) {
        // The mask steps get copies, so that rect stays as it was for the blit and for the second
        // step.
        RECT before = rect;
        Mask_PrepareBeforeDraw(&before);
        // The masked sprite goes into the mask layer's screen texture instead of the back buffer,
        // and the composite below follows for the same rectangle.
        Graphics_D3D11_BlitTexture(d.sprite, d.spriteView, &source, D3D11Mask.screenTexture, D3D11Mask.screenTarget,
                                   &rect, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   0);
        RECT after = rect;
        Mask_CompositeAfterDraw(&after);
      } else {
        Graphics_D3D11_BlitTexture(d.sprite, d.spriteView, &source, d.back, d.backTarget, &rect, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      }
    }
    d.context->Flush();
    count += 200;
  }
  state.counters["sprites_per_second"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void BM_GlSprites_NoMask(benchmark::State& state) { Sprites(state, false); }
void BM_GlSprites_Masked(benchmark::State& state) { Sprites(state, true); }
// Wall time is used because a software GL driver may draw on worker threads, whose time the main
// thread's CPU clock does not count.
BENCHMARK(BM_GlSprites_NoMask)->UseRealTime();
BENCHMARK(BM_GlSprites_Masked)->UseRealTime();

}  // namespace
