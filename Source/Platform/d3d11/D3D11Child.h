// Korvan platform layer: the COM face every Direct3D 11 device child of the
// stand-in shares: references, the device it keeps alive, and no private
// data (nothing stores it).
#pragma once

#include "d3d11/D3D11.h"

namespace d3d11 {

template <typename Interface, typename Data>
class Child : public Interface, public Data {
 public:
  explicit Child(Device* device) : device_(device) { device_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ID3D11DeviceChild) || Answers(iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      Device* device = device_;
      delete this;
      device->Release();  // last: the GL object is gone before the core may go
    }
    return left;
  }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
    if (device == nullptr) return;
    device_->AddRef();
    *device = device_;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

 protected:
  virtual bool Answers(REFIID iid) const = 0;
  virtual ~Child() = default;
  Device* device_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace d3d11
