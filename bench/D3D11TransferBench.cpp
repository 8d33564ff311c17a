// Texture transfers of the Direct3D 11 stand-in against the same transfers
// made with raw GL calls on the same GL core, in one run: an
// UpdateSubresource of 1024 x 1024 RGBA8 and a 1280 x 720 read-back through
// a staging texture (copy, map, unmap). Each iteration ends with glFinish on
// both sides. Target: ours at least 0.8 times the raw speed.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D11TransferBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "d3d11.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Each case makes its own Device first, because that brings up the GL core that the raw cases call
// through gl as well, and the textures are released before the Device goes out of scope. Textures
// and pixel buffers are made ahead of the timed loop, so only the transfer and the final wait are
// measured. Nothing here divides one speed by the other; each case reports its bytes per second,
// and the matching Ours and RawGl figures are to be compared.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

using glcore::gl;

struct Device {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  Device() {
    // The last argument 0 keeps a value that the caller has already set. This has to come before
    // the device is made, since Mesa reads the variable when GL starts.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                             nullptr, &context);
  }
  ~Device() {
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
  // One mip level, one array slice and one sample, always RGBA8, so a row holds w * 4 bytes of
  // pixels. The caller owns the returned reference and must release it before the Device is
  // destroyed.
  ID3D11Texture2D* Texture(UINT w, UINT h, D3D11_USAGE usage, UINT bind, UINT cpu) {
    D3D11_TEXTURE2D_DESC desc{w, h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, usage, bind, cpu, 0};
    ID3D11Texture2D* texture = nullptr;
    device->CreateTexture2D(&desc, nullptr, &texture);
    return texture;
  }
};

GLuint RawTexture(int w, int h) {
  GLuint texture = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter uses mipmaps, so a texture with level 0 alone is incomplete until
  // its highest level is set to 0.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  return texture;
}

void BM_UpdateSubresource1024_Ours(benchmark::State& state) {
  Device d;
  ID3D11Texture2D* texture = d.Texture(1024, 1024, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  if (texture == nullptr) return state.SkipWithError("no device");
  std::vector<uint8_t> pixels(1024 * 1024 * 4, 0x5A);
  for (auto _ : state) {
    // The null box means the whole texture. The row pitch is 1024 * 4 = 4096 bytes, and the depth
    // pitch has no meaning for a 2D texture.
    d.context->UpdateSubresource(texture, 0, nullptr, pixels.data(), 4096, 0);
    // GL may queue the upload and return at once; waiting here puts the work itself inside the
    // measured time.
    gl.glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096 * 1024);
  texture->Release();
}
BENCHMARK(BM_UpdateSubresource1024_Ours)->Unit(benchmark::kMicrosecond);

void BM_UpdateSubresource1024_RawGl(benchmark::State& state) {
  Device d;  // keeps the core alive
  if (d.device == nullptr) return state.SkipWithError("no device");
  GLuint texture = RawTexture(1024, 1024);
  std::vector<uint8_t> pixels(1024 * 1024 * 4, 0x5A);
  for (auto _ : state) {
    gl.glActiveTexture(GL_TEXTURE0 + 47);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096 * 1024);
  glcore::GlCore_DeleteTexture(texture);
}
BENCHMARK(BM_UpdateSubresource1024_RawGl)->Unit(benchmark::kMicrosecond);

void BM_StagingReadBack1280x720_Ours(benchmark::State& state) {
  Device d;
  ID3D11Texture2D* texture = d.Texture(1280, 720, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  // A staging texture may have no bind flags. Its size and format must equal those of the source,
  // or CopyResource cannot copy between them.
  ID3D11Texture2D* staging = d.Texture(1280, 720, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  if (texture == nullptr || staging == nullptr) return state.SkipWithError("no device");
  unsigned sum = 0;
  for (auto _ : state) {
    d.context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    d.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    // Rows may be padded, so the last row is found through RowPitch: with an unpadded pitch of
    // 5120 it starts at byte 719 * 5120 = 3,681,280. Adding to sum makes the loop really read the
    // mapped memory.
    sum += static_cast<const uint8_t*>(mapped.pData)[719 * mapped.RowPitch];
    // The texture must be unmapped before the next iteration copies into it again.
    d.context->Unmap(staging, 0);
    gl.glFinish();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1280 * 720 * 4);
  staging->Release();
  texture->Release();
}
BENCHMARK(BM_StagingReadBack1280x720_Ours)->Unit(benchmark::kMicrosecond);

void BM_StagingReadBack1280x720_RawGl(benchmark::State& state) {
  Device d;
  if (d.device == nullptr) return state.SkipWithError("no device");
  GLuint texture = RawTexture(1280, 720);
  std::vector<uint8_t> pixels(1280 * 720 * 4);
  unsigned sum = 0;
  for (auto _ : state) {
    gl.glActiveTexture(GL_TEXTURE0 + 47);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The same texel as in the staging case, at a fixed offset because the rows are tightly packed
    // here.
    sum += pixels[719 * 1280 * 4];
    gl.glFinish();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1280 * 720 * 4);
  glcore::GlCore_DeleteTexture(texture);
}
BENCHMARK(BM_StagingReadBack1280x720_RawGl)->Unit(benchmark::kMicrosecond);

}  // namespace
