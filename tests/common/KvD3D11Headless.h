// The headless Direct3D 11 device of the stand-in (EGL surfaceless, software
// GL) made the back end's device: the call layer's device and immediate
// context and the obtained feature level, all put back when it ends. Shared
// by the tests that drive the Direct3D 11 back end without a window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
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
    EXPECT_EQ(device->CreateTexture2D(&desc, texels != nullptr ? &data : nullptr, &texture), S_OK);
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

}  // namespace kvtest
