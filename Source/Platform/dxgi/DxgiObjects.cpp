// Korvan platform layer: the DXGI factory, its one adapter and the adapter's
// one output. The adapter is the machine's GL renderer (its name is
// GL_RENDERER; a fixed LUID); it answers IDXGIAdapter and IDXGIAdapter1 only.
// The output is the primary display as user32 names and places it; its
// vertical blank is paced as DirectDraw's. Swap chains are the Direct3D 11
// stand-in's (D3D11SwapChain.h).
#include "dxgi/Dxgi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3d11/D3D11SwapChain.h"
#include "ddraw/Ddraw.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace dxgi {

namespace {

// Every adapter object reports this same value, so a LUID taken from one finds the adapter again
// through EnumAdapterByLuid, even after the first object is gone.
constexpr LUID kAdapterLuid = {0x4B56, 0};  // "KV"
// DirectDraw's constant, so that both layers work from one figure. It is fixed at compile time and
// not measured on the machine.
constexpr SIZE_T kVideoMemory = ddraw::kDdrawVideoMemory;

// The reference count and the private-data answers shared by the output, the adapter and the
// factory. Interface is the newest COM interface the class implements; the older ones are its
// bases.
template <typename Interface>
class Object : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    // Deletes through the base class, which reaches the private destructors of the derived classes
    // because the destructor is virtual.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }

 protected:
  // Has to stay virtual: without it Release would skip ~Output and ~Adapter, and their references
  // to the parent would never be given back.
  virtual ~Object() = default;
  // One pointer serves every interface a class answers to, because the DXGI interfaces derive from
  // one another in a single line. The caller checks the iid and the out pointer first.
  HRESULT Give(void** object) {
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  // A new object starts with its creator's reference. EnumOutputs passes that one on; the factory
  // functions take a second through QueryInterface and then release the first.
  std::atomic<ULONG> refs_{1};
};

// ---- the output

BOOL CALLBACK Output_FirstMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  MONITORINFOEXW info{};
  // GetMonitorInfoW tells by the size which structure it got; the larger one asks for the device
  // name too.
  info.cbSize = sizeof(info);
  if (user32::GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
    *reinterpret_cast<HMONITOR*>(data) = monitor;
    // Ends the enumeration at the primary display. If none is found, the caller's handle stays
    // null, and GetDesc tests that rather than the result of the enumeration.
    return FALSE;
  }
  return TRUE;
}

// Holds a reference to its adapter, which in turn holds its factory, so an output alone keeps the
// whole chain alive. References go only upwards: a parent keeps no list of its children, and no
// cycle can arise.
class Output final : public Object<IDXGIOutput1> {
 public:
  explicit Output(IDXGIAdapter* adapter) : adapter_(adapter) { adapter_->AddRef(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDXGIObject) || IsEqualIID(iid, IID_IDXGIOutput) ||
        IsEqualIID(iid, IID_IDXGIOutput1)) {
      return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    if (parent == nullptr) return E_INVALIDARG;
    return adapter_->QueryInterface(iid, parent);
  }

  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    HMONITOR monitor = nullptr;
    // The primary display is looked up afresh on each call, so a changed arrangement shows in the
    // next description.
    user32::EnumDisplayMonitors(nullptr, nullptr, Output_FirstMonitor, reinterpret_cast<LPARAM>(&monitor));
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (monitor == nullptr || !user32::GetMonitorInfoW(monitor, &info)) return DXGI_ERROR_NOT_FOUND;
    // DeviceName holds 32 characters. Copying at most 31 leaves the last one at the zero set by
    // the clearing above, so the name is always terminated.
    for (size_t i = 0; i < 31 && info.szDevice[i] != 0; ++i) desc->DeviceName[i] = info.szDevice[i];
    desc->DesktopCoordinates = info.rcMonitor;
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    desc->Monitor = monitor;
    return S_OK;
  }

  // The display's modes (from SDL through user32), smallest first, for the
  // two 32-bit colour formats.
  HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT format, UINT, UINT* count, DXGI_MODE_DESC* modes) override {
    if (count == nullptr) return E_INVALIDARG;
    std::vector<DXGI_MODE_DESC> list;
    // Any other format leaves the list empty and is answered with success and a count of 0, not
    // with an error.
    if (format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM) {
      DEVMODEW mode{};
      mode.dmSize = sizeof(mode);
      // The index runs up from 0 until user32 has no further mode. Modes of another depth are
      // skipped without ending the loop.
      for (DWORD i = 0; user32::EnumDisplaySettingsW(nullptr, i, &mode); ++i) {
        if (mode.dmBitsPerPel != 32) continue;
        DXGI_MODE_DESC d{mode.dmPelsWidth, mode.dmPelsHeight, {mode.dmDisplayFrequency, 1}, format,
                         DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE, DXGI_MODE_SCALING_UNSPECIFIED};
        // user32 may list a size and rate more than once, since its modes can differ in fields not
        // compared here. Two entries of 1920x1080 at 60 Hz become one; 1920x1080 at 75 Hz stays
        // separate.
        bool seen = std::any_of(list.begin(), list.end(), [&](const DXGI_MODE_DESC& m) {
          return m.Width == d.Width && m.Height == d.Height && m.RefreshRate.Numerator == d.RefreshRate.Numerator;
        });
        if (!seen) list.push_back(d);
      }
      // Width counts first, then height, then rate: 1280x720 at 60 Hz, 1280x720 at 75 Hz,
      // 1920x1080 at 60 Hz. These are the same three values that the duplicate test compares, so
      // no two entries tie.
      std::sort(list.begin(), list.end(), [](const DXGI_MODE_DESC& a, const DXGI_MODE_DESC& b) {
        if (a.Width != b.Width) return a.Width < b.Width;
        if (a.Height != b.Height) return a.Height < b.Height;
        return a.RefreshRate.Numerator < b.RefreshRate.Numerator;
      });
    }
    UINT n = static_cast<UINT>(list.size());
    // A null array asks for the count alone, so that the caller can allocate and call again.
    if (modes == nullptr) {
      *count = n;
      return S_OK;
    }
    // On entry *count is the room in the array, on return the number written. With ten modes and
    // room for four, the four smallest are copied, *count stays 4 and the result is
    // DXGI_ERROR_MORE_DATA; with room for twenty, *count becomes 10.
    UINT copied = std::min(*count, n);
    std::copy(list.begin(), list.begin() + copied, modes);
    *count = copied;
    return copied < n ? DXGI_ERROR_MORE_DATA : S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC*, DXGI_MODE_DESC*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitForVBlank() override {
    ddraw::Ddraw_WaitForBlankBegin();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown*, BOOL) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseOwnership() override {}
  HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetDisplayModeList1(DXGI_FORMAT, UINT, UINT* count, void*) override {
    // The zero count leaves a caller that ignores the result with nothing to go through.
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode1(const void*, void*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData1(IUnknown*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override {
    return Dxgi_DuplicateOutput(device, duplication);
  }

 private:
  ~Output() override { adapter_->Release(); }
  IDXGIAdapter* adapter_;
};

// ---- the adapter

class Adapter final : public Object<IDXGIAdapter1> {
 public:
  // The factory may be null; GetParent and the destructor allow for it.
  explicit Adapter(IDXGIFactory* factory) : factory_(factory) {
    if (factory_ != nullptr) factory_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDXGIObject) || IsEqualIID(iid, IID_IDXGIAdapter) ||
        IsEqualIID(iid, IID_IDXGIAdapter1)) {
      return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    if (parent == nullptr) return E_INVALIDARG;
    // An adapter made without a factory does not keep the one created here, so each call gives a
    // new parent object.
    if (factory_ == nullptr) return Dxgi_CreateFactory(iid, parent);
    return factory_->QueryInterface(iid, parent);
  }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override {
    if (output == nullptr) return E_INVALIDARG;
    *output = nullptr;
    if (index != 0) return DXGI_ERROR_NOT_FOUND;
    *output = new (std::nothrow) Output(this);
    return *output != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    // Needs no initialiser, as GetDesc1 clears the whole structure before filling it. The older
    // structure lacks only Flags, so a field added to GetDesc1 must also be copied here.
    DXGI_ADAPTER_DESC1 full;
    HRESULT hr = GetDesc1(&full);
    if (FAILED(hr)) return hr;
    *desc = DXGI_ADAPTER_DESC{};
    std::memcpy(desc->Description, full.Description, sizeof(desc->Description));
    desc->VendorId = full.VendorId;
    desc->DeviceId = full.DeviceId;
    desc->SubSysId = full.SubSysId;
    desc->Revision = full.Revision;
    desc->DedicatedVideoMemory = full.DedicatedVideoMemory;
    desc->DedicatedSystemMemory = full.DedicatedSystemMemory;
    desc->SharedSystemMemory = full.SharedSystemMemory;
    desc->AdapterLuid = full.AdapterLuid;
    return hr;
  }
  // Direct3D 10 devices are not made here.
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC1{};
    std::string name = glcore::GlCore_RendererName();
    if (name.empty()) name = "OpenGL";
    // The cast keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9, where a signed char would
    // give 0xFFE9. The limit of 127 leaves the terminating zero in the 128 characters.
    for (size_t i = 0; i < name.size() && i < 127; ++i) desc->Description[i] = static_cast<unsigned char>(name[i]);
    desc->DedicatedVideoMemory = kVideoMemory;
    desc->SharedSystemMemory = kVideoMemory;
    desc->AdapterLuid = kAdapterLuid;
    // llvmpipe and softpipe are Mesa's software renderers. The names are searched for anywhere in
    // the string, because the renderer name may carry more text after them. The flag lets programs
    // that want a hardware adapter pass this one over.
    bool software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos;
    desc->Flags = software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }

 private:
  ~Adapter() override {
    // May be the last reference, in which case the factory ends together with the adapter.
    if (factory_ != nullptr) factory_->Release();
  }
  IDXGIFactory* factory_;
};

// ---- the factory

class Factory final : public Object<IDXGIFactory6> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The list must match the base classes of IDXGIFactory6: Give casts to that one interface,
    // whichever of these was asked for.
    const IID* known[] = {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1, &IID_IDXGIFactory2,
                          &IID_IDXGIFactory3, &IID_IDXGIFactory4, &IID_IDXGIFactory5, &IID_IDXGIFactory6};
    for (const IID* k : known) {
      if (IsEqualIID(iid, *k)) return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    // The factory is the top of the chain and has no parent to offer.
    if (parent != nullptr) *parent = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    // The iid has to name the interface that the pointer is declared with, since the cast hides
    // the type from the compiler. A null pointer is refused by the method called.
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, IID_IDXGIAdapter, reinterpret_cast<void**>(adapter));
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
    // The mask allows the three lowest bits: flags of 7 pass, 8 is refused. The flags are only
    // checked; the window alone is kept.
    if ((flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | 0x4u)) != 0) return DXGI_ERROR_INVALID_CALL;
    // A null window is valid and clears the association.
    if (window != nullptr && !user32::IsWindow(window)) return DXGI_ERROR_INVALID_CALL;
    window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
    if (window == nullptr) return DXGI_ERROR_INVALID_CALL;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) override {
    if (swapChain == nullptr) return DXGI_ERROR_INVALID_CALL;
    *swapChain = nullptr;
    if (desc == nullptr) return DXGI_ERROR_INVALID_CALL;
    // Puts the older description into the newer form. The refresh rate, scan-line order and
    // scaling of BufferDesc have no place there and are dropped; the window and the windowed flag
    // travel as separate arguments.
    DXGI_SWAP_CHAIN_DESC1 d{desc->BufferDesc.Width, desc->BufferDesc.Height, desc->BufferDesc.Format, FALSE,
                            desc->SampleDesc, desc->BufferUsage, desc->BufferCount, DXGI_SCALING_STRETCH,
                            desc->SwapEffect, DXGI_ALPHA_MODE_UNSPECIFIED, desc->Flags};
    // Starts as null, so the caller gets a null pointer if the creation fails without setting it.
    IDXGISwapChain1* made = nullptr;
    HRESULT result = d3d11::D3D11_CreateSwapChain(this, device, desc->OutputWindow, &d, desc->Windowed, &made);
    *swapChain = made;
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter** adapter) override {
    if (adapter != nullptr) *adapter = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, IID_IDXGIAdapter1, reinterpret_cast<void**>(adapter));
  }
  // The GL core needs nothing re-enumerated: the factory stays current.
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen, IDXGIOutput*,
                                                   IDXGISwapChain1** swapChain) override {
    // Without a full-screen description the swap chain starts windowed. The output to restrict the
    // content to is not used.
    return d3d11::D3D11_CreateSwapChain(this, device, window, desc, fullscreen != nullptr ? fullscreen->Windowed : TRUE,
                                        swapChain);
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*, IDXGISwapChain1** swapChain) override {
    if (swapChain != nullptr) *swapChain = nullptr;
    return DXGI_ERROR_INVALID_CALL;
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*, IDXGISwapChain1** swapChain) override {
    if (swapChain != nullptr) *swapChain = nullptr;
    return DXGI_ERROR_INVALID_CALL;
  }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return 0; }
  HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID iid, void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Both halves must match. The search itself always asks for index 0, the one adapter there is.
    if (luid.LowPart != kAdapterLuid.LowPart || luid.HighPart != kAdapterLuid.HighPart) return DXGI_ERROR_NOT_FOUND;
    return EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_UNSPECIFIED, iid, adapter);
  }
  HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID iid, void** adapter) override {
    // Gives the ordinary adapter. Whether its description carries the software flag depends on the
    // GL renderer's name, not on this call.
    return EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_UNSPECIFIED, iid, adapter);
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(UINT, void*, UINT) override { return DXGI_ERROR_UNSUPPORTED; }
  // One adapter, whatever the preference.
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid,
                                                       void** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    // Checked before the index, so an invalid preference gives E_INVALIDARG even with an index
    // past the end.
    if (preference < DXGI_GPU_PREFERENCE_UNSPECIFIED || preference > DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE) return E_INVALIDARG;
    // Programs usually count the index up until this code comes back, so it has to be the answer
    // from index 1 on.
    if (index != 0) return DXGI_ERROR_NOT_FOUND;
    IDXGIAdapter1* made = Dxgi_NewAdapter(this);
    if (made == nullptr) return E_OUTOFMEMORY;
    // The new adapter has one reference. On success QueryInterface raises it to two and the
    // Release below leaves the caller's one; for an unknown iid the Release drops it to zero and
    // the adapter is deleted, with *adapter null.
    HRESULT hr = made->QueryInterface(iid, adapter);
    made->Release();
    return hr;
  }

 private:
  // Only remembered, not owned: the window may be destroyed while its handle is still returned
  // here.
  HWND window_ = nullptr;
};

}  // namespace

HRESULT Dxgi_CreateFactory(REFIID iid, void** factory) {
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  Factory* made = new (std::nothrow) Factory();
  if (made == nullptr) return E_OUTOFMEMORY;
  // The same exchange of references as for the adapter: the caller's reference comes from
  // QueryInterface, and an iid the factory does not know leaves nothing behind after the Release.
  HRESULT hr = made->QueryInterface(iid, factory);
  made->Release();
  return hr;
}

// The caller owns the one reference of the result, which is null when memory runs out. The adapter
// adds its own reference to the factory, so the caller keeps the one it had.
IDXGIAdapter1* Dxgi_NewAdapter(IDXGIFactory* factory) { return new (std::nothrow) Adapter(factory); }

// Decides by the C++ class and not by the interfaces an object answers to, so another
// implementation of IDXGIAdapter gives false, as does null. No reference is taken.
bool Dxgi_IsAdapter(IUnknown* object) { return dynamic_cast<Adapter*>(object) != nullptr; }

}  // namespace dxgi
