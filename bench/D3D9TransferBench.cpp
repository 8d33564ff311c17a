// Writing a 1024 x 1024 ARGB image into a DEFAULT-pool texture: the Direct3D
// 9 back end's one-level write (conversion into a pooled system-memory
// surface, then UpdateSurface) on the Direct3D 9 stand-in, against the same
// image converted and handed to the Direct3D 11 stand-in's UpdateSubresource,
// in one run on the same GL core. Each iteration ends with glFinish.
// Target: ours at least 0.7 times the Direct3D 11 speed.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D9TransferBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "d3d11.h"
#include "d3d9/D3D9Device.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace d3d11 {
// Times the same 4 MiB image upload through two back ends and prints how they compare. Each
// benchmark builds its own device, texture and Image before its timed loop, so that the loop holds
// just conversion, upload and glFinish. The Direct3D 9 one also swaps its device into the global
// DirectX for the run, because the write call takes no device argument. main then fetches both
// results from the reporter by benchmark name and divides them.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

constexpr int kSize = 1024;

struct Image {
  BASEIMAGE image{};
  Image() {
    NewBaseImageARGB8(kSize, kSize, &image);
    // Fields overlap on purpose of the shifts: x * 7 outgrows green into red, and y outgrows blue
    // into green. At x = y = 1023 the parts are 0x1BF900 and 0x3FF, giving 0xFF1BFBFF, so alpha
    // stays 0xFF everywhere.
    for (int y = 0; y < kSize; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch);
      for (int x = 0; x < kSize; ++x) row[x] = 0xFF000000u | static_cast<uint32_t>(x * 7) << 8 | static_cast<uint32_t>(y);
    }
  }
  ~Image() { DiscardBaseImage(&image); }
};

void BM_TransferImage1024_D3D9(benchmark::State& state) {
  // The last argument 0 keeps a value the caller has already exported.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = user32::DefWindowProcW;
  info.lpszClassName = u"KvD3D9TransferBench";
  user32::RegisterClassExW(&info);
  HWND window = user32::CreateWindowExW(0, info.lpszClassName, u"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                        nullptr);
  IDirect3D9* object = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 64;
  p.BackBufferHeight = 64;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.hDeviceWindow = window;
  p.Windowed = TRUE;
  IDirect3DTexture9* texture = nullptr;
  // The order matters: CreateTexture is reached only once CreateDevice has filled in device.
  if (object == nullptr ||
      object->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device) != D3D_OK ||
      device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK) {
    return state.SkipWithError("no Direct3D 9 device");
  }
  // The whole struct is saved because the global outlives this benchmark; it is put back before
  // the device is released, so DirectX never keeps a pointer to it.
  DirectXObjects saved = DirectX;
  DirectX.D3D9Object = object;
  DirectX.Device9 = device;
  Image source;
  GraphSharedImage shared{};
  RECT rect{0, 0, kSize, kSize};
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  for (auto _ : state) {
    if (Graphics_D3D9_WriteTextureRect(&shared, &rect, &rect, 1, texture, kSize, kSize, kSize, kSize, &source.image,
                                       nullptr, format, 0, 0, 0) != 0) {
      // SkipWithError does not leave the loop by itself, hence the break; the clean-up below still
      // runs.
      state.SkipWithError("write failed");
      break;
    }
    // GL may queue work, so without this wait an iteration could end before its upload is done.
    glcore::gl.glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 4);
  // Must run while the device is alive and still installed in DirectX, so before the restore and
  // the releases below.
  Graphics_D3D9_SysMemPools_Empty();
  DirectX = saved;
  texture->Release();
  device->Release();
  object->Release();
  user32::DestroyWindow(window);
}
BENCHMARK(BM_TransferImage1024_D3D9)->Unit(benchmark::kMicrosecond);

void BM_TransferImage1024_D3D11(benchmark::State& state) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // The result code is not looked at; a null device in the check below stands for failure.
  d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                           &context);
  D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture2D* texture = nullptr;
  if (device == nullptr || device->CreateTexture2D(&desc, nullptr, &texture) != S_OK) {
    return state.SkipWithError("no Direct3D 11 device");
  }
  Image source;
  ColorFormat format{};
  InitColorFormatARGB8(&format);
  // Allocated once, so that the loop pays for no allocation; rows are packed at 4096 bytes each.
  std::vector<uint8_t> room(static_cast<size_t>(kSize) * kSize * 4);
  for (auto _ : state) {
    // Conversion belongs inside the timing, since the Direct3D 9 write converts too.
    TranscodePixelRect(room.data(), kSize * 4, &format, source.image.pixels, source.image.pitch,
                       &source.image.colorFormat, nullptr, 0, nullptr, PixelPoint{0, 0}, RECT{0, 0, kSize, kSize}, 0, 0,
                       0, GetDitherMode(), 0, 0, 0, 0);
    // A null box means the whole of subresource 0.
    context->UpdateSubresource(texture, 0, nullptr, room.data(), kSize * 4, 0);
    glcore::gl.glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize * 4);
  texture->Release();
  context->Release();
  device->Release();
}
BENCHMARK(BM_TransferImage1024_D3D11)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the benchmark function names; renaming one means changing it here
  // too.
  double ours = reporter.Time("BM_TransferImage1024_D3D9");
  double peer = reporter.Time("BM_TransferImage1024_D3D11");
  if (ours > 0 && peer > 0) {
    // Times are divided peer by ours, so larger is better: 2000 us against 1500 us prints 0.75x.
    // The target is only printed and does not affect the exit code.
    std::printf("Direct3D 9 write: %.2fx the Direct3D 11 transfer's speed (target >= 0.7)\n", peer / ours);
  }
  benchmark::Shutdown();
  return 0;
}
