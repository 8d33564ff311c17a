// The headless Direct3D 11 device of the stand-in (EGL surfaceless, software
// GL) made the back end's device: the call layer's device and immediate
// context and the obtained feature level, all put back when it ends; and the
// graphics system running the Direct3D 11 back end on it. Shared by the tests
// and benchmarks that drive the back end without a window (no GoogleTest
// here: failures come back as results).
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvSoftwareHeadless.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "d3d11.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace kvtest {

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Software GL, set before any GL context exists.
inline bool UseSoftwareGl() { return setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0; }

class D3D11HeadlessDevice {
 public:
  // level: the feature level to ask for, 0 for the device's own choice.
  explicit D3D11HeadlessDevice(D3D_FEATURE_LEVEL level = static_cast<D3D_FEATURE_LEVEL>(0)) {
    UseSoftwareGl();
    savedDirectX_ = DirectX;
    savedSettings_ = D3D11Settings;
    D3D_FEATURE_LEVEL obtained{};
    const UINT count = level != 0 ? 1 : 0;
    ok_ = d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, count != 0 ? &level : nullptr,
                                   count, D3D11_SDK_VERSION, &device, &obtained, &context) == S_OK;
    if (!ok_) return;
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11Settings.featureLevel = obtained;
    D3D11State = D3D11StateCache{};
  }
  ~D3D11HeadlessDevice() {
    if (context != nullptr) context->ClearState();  // bindings hold their objects
    SafeRelease(context);
    SafeRelease(device);
    DirectX = savedDirectX_;
    D3D11Settings = savedSettings_;
    D3D11State = D3D11StateCache{};
  }
  D3D11HeadlessDevice(const D3D11HeadlessDevice&) = delete;
  D3D11HeadlessDevice& operator=(const D3D11HeadlessDevice&) = delete;

  bool Ok() const { return ok_; }

  // A 2D texture of 32-bit pixels (RGBA8 unless told), with texels when given.
  ID3D11Texture2D* Texture(int w, int h, UINT bind, const void* texels = nullptr,
                           DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{texels, static_cast<UINT>(w * 4), 0};
    ID3D11Texture2D* texture = nullptr;
    if (device->CreateTexture2D(&desc, texels != nullptr ? &data : nullptr, &texture) != S_OK) return nullptr;
    return texture;
  }

  // The bytes of a resource read back through a staging copy: a buffer's
  // whole width, or a texture's rows of width x 4 bytes.
  std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    std::vector<uint8_t> out;
    if (device->CreateBuffer(&desc, nullptr, &staging) != S_OK) return out;
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
      const auto* p = static_cast<const uint8_t*>(mapped.pData);
      out.assign(p, p + desc.ByteWidth);
      context->Unmap(staging, 0);
    }
    staging->Release();
    return out;
  }
  std::vector<uint8_t> ReadTexture(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    std::vector<uint8_t> out;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return out;
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
      for (UINT y = 0; y < desc.Height; ++y) {
        const auto* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        out.insert(out.end(), row, row + desc.Width * 4);
      }
      context->Unmap(staging, 0);
    }
    staging->Release();
    return out;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;

 private:
  bool ok_ = false;
  DirectXObjects savedDirectX_;
  D3D11DeviceSettings savedSettings_;
};

// The graphics system started on the software renderer (the load system
// with two load threads, a w x h screen of 32-bit colour), then running the
// Direct3D 11 back end on a headless device whose main output's back buffer
// is a w x h RGBA8 texture: the library shader set, constant buffers, input
// layouts, the blit's objects, the batch buffer and the depth buffer, the
// base state applied and the back screen selected. Stop (or the destructor)
// deletes the handles while the back end is active, releases its objects
// and ends the system.
class D3D11HeadlessGraphics {
 public:
  D3D11HeadlessGraphics() = default;
  ~D3D11HeadlessGraphics() { Stop(); }
  D3D11HeadlessGraphics(const D3D11HeadlessGraphics&) = delete;
  D3D11HeadlessGraphics& operator=(const D3D11HeadlessGraphics&) = delete;

  // level 0: the device's own. The failed step's name, or null.
  const char* Start(int w, int h, D3D_FEATURE_LEVEL level = static_cast<D3D_FEATURE_LEVEL>(0)) {
    width_ = w;
    height_ = h;
    if (const char* failed = software_.Start(w, h)) return failed;
    GraphicsSystemState& g = GraphicsSystem;
    device_ = new D3D11HeadlessDevice(level);
    if (!device_->Ok()) return "device";
    D3D11Backend = D3D11BackendState{};
    D3D11Draw = D3D11DrawSettings{};
    D3D11Batch = VertexBatch{};
    Graphics_D3D11_Device_Choose();
    if (Graphics_D3D11_VertexBatchBuffer_Create() != 0) return "batch buffer";
    if (Graphics_D3D11_Shader_CreateLibrarySet() != 0) return "library shaders";
    if (Graphics_D3D11_ConstBuffer_InitializeLibrary() != 0) return "library constant buffers";
    if (Graphics_D3D11_InputLayout_Standard_Create() != 0) return "input layouts";
    if (Graphics_D3D11_BlitTexture_Initialize() != 0) return "blit";
    back = device_->Texture(w, h, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    if (back == nullptr || device_->device->CreateRenderTargetView(back, nullptr, &backTarget) != S_OK ||
        device_->device->CreateShaderResourceView(back, nullptr, &backView) != S_OK)
      return "back buffer";
    D3D11OutputTarget& main = D3D11Backend.targets[0];
    main.inUse = 1;
    main.mainTarget = 1;
    main.backBuffer = back;
    back->GetDesc(&main.backBufferDesc);
    main.backBufferView = backView;
    main.backBufferTarget = backTarget;
    D3D11Backend.currentTarget = 0;
    Backend.kind = KV_BACKEND_D3D11;
    g.hardwareRendering = 1;
    g.no3D = 0;
    active_ = true;
    if (Graphics_D3D11_DepthBuffer_Build() != 0) return "depth buffer";
    D3D11_InitDevice();
    if (SelectRenderTarget(KV_TARGET_BACK_SCREEN) != 0 || SetClipRect(0, 0, w, h) != 0) return "draw target";
    UseDepthTest(0);
    UseDepthTest3D(0);
    if (g.shaderSupport != 1) return "shader capability";
    return nullptr;
  }

  void Stop() {
    software_.FinishLoads();
    if (active_) {
      // The device's objects go while the back end that made them is active.
      DeleteAllShaders();
      DeleteAllVertexBuffers();
      DeleteAllIndexBuffers();
      DeleteAllShaderConstantBuffers();
      DeleteAllHandles(KV_HANDLE_KIND_GRAPH, nullptr);
      PurgeQueuedHandles(1);
      Graphics_D3D11_BlitTexture_Terminate();
      Graphics_D3D11_InputLayout_Standard_Release();
      Graphics_D3D11_Shader_ReleaseAll();
      Graphics_D3D11_SharedVertexBuffer_Release();
      Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
      Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
      Graphics_D3D11_VertexBatchBuffer_Release();
      Graphics_D3D11_ConstBuffer_TerminateLibrary();
      Graphics_D3D11_DepthBuffer_Release();
      Graphics_D3D11_StateCache_ReleaseSamplerStates();
      Graphics_D3D11_StateCache_ReleaseRasterizerStates();
      Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
      Graphics_D3D11_StateCache_ReleaseBlendStates();
      Backend.kind = KV_BACKEND_SOFTWARE;
      GraphicsSystem.hardwareRendering = 0;
      active_ = false;
    }
    SafeRelease(backView);
    SafeRelease(backTarget);
    SafeRelease(back);
    if (device_ != nullptr) {
      D3D11Backend = D3D11BackendState{};
      D3D11Draw = D3D11DrawSettings{};
      D3D11Batch = VertexBatch{};
      delete device_;
      device_ = nullptr;
    }
    software_.Stop();
  }

  D3D11HeadlessDevice& Device() { return *device_; }

  // Clears the back buffer (what is batched is drawn first).
  void Clear(int r, int g, int b, int a) {
    Graphics_D3D11_FlushQueuedDraws();
    const float colour[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    device_->context->ClearRenderTargetView(backTarget, colour);
  }
  // The back buffer's RGBA bytes, row after row.
  std::vector<uint8_t> Read() {
    Graphics_D3D11_FlushQueuedDraws();
    return device_->ReadTexture(back);
  }

  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* backTarget = nullptr;
  ID3D11ShaderResourceView* backView = nullptr;

 private:
  int width_ = 0, height_ = 0;
  SoftwareHeadlessGraphics software_;
  bool active_ = false;
  D3D11HeadlessDevice* device_ = nullptr;
};

}  // namespace kvtest
