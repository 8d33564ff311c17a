// Korvan platform layer: desktop duplication of the one output. A frame is
// the X root window as gdi32 reads it (what every mapped window shows),
// handed over as a B8G8R8A8 texture of the desktop's size made on the
// caller's device. A new frame comes at most once per refresh (60 Hz);
// sooner, AcquireNextFrame waits up to its time-out and then reports
// DXGI_ERROR_WAIT_TIMEOUT. One frame is held at a time.
#include <d3d11.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "dxgi/Dxgi.h"
#include "gdi32/Gdi32Screen.h"

namespace dxgi {

namespace {

using Clock = std::chrono::steady_clock;
// One refresh at 60 Hz: 1,000,000 / 60 = 16,666.7 microseconds, rounded up.
constexpr auto kRefresh = std::chrono::microseconds(16667);

bool SameIid(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// The frame: a DXGI resource that answers ID3D11Texture2D with its texture.
class FrameResource final : public IDXGIResource {
 public:
  // Takes over the caller's texture reference without adding one, but adds its own to the device.
  // The destructor gives back both.
  FrameResource(ID3D11Device* device, ID3D11Texture2D* texture) : device_(device), texture_(texture) {
    device_->AddRef();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The texture is handed out as an object of its own: the reference is counted on it and not on
    // the frame, so it can outlive the frame.
    if (SameIid(iid, IID_ID3D11Texture2D) || SameIid(iid, IID_ID3D11Resource)) {
      texture_->AddRef();
      *object = texture_;
      return S_OK;
    }
    if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IDXGIResource) || SameIid(iid, IID_IDXGIObject) ||
        SameIid(iid, IID_IDXGIDeviceSubObject)) {
      AddRef();
      *object = static_cast<IDXGIResource*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete. The atomic
    // decrement lets just one thread see 0.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override { return device_->QueryInterface(iid, parent); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID iid, void** device) override { return device_->QueryInterface(iid, device); }
  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override {
    if (handle != nullptr) *handle = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetUsage(UINT* usage) override {
    if (usage != nullptr) *usage = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* priority) override {
    if (priority != nullptr) *priority = 0;
    return S_OK;
  }

 private:
  // Private, so that a frame can end only through Release.
  ~FrameResource() {
    texture_->Release();
    device_->Release();
  }
  ID3D11Device* device_;
  ID3D11Texture2D* texture_;
  std::atomic<ULONG> refs_{1};
};

// Frames go in pairs of AcquireNextFrame and ReleaseFrame, with held_ marking the time between
// them. Only the reference count is atomic: held_, acquired_ and last_ have no lock, so a caller
// using several threads has to serialise these calls.
class Duplication final : public IDXGIOutputDuplication {
 public:
  // Takes over the device reference that QueryInterface gave Dxgi_DuplicateOutput, hence no AddRef
  // here, unlike in FrameResource.
  Duplication(ID3D11Device* device, int width, int height) : device_(device), width_(width), height_(height) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IDXGIObject) || SameIid(iid, IID_IDXGIOutputDuplication)) {
      AddRef();
      *object = static_cast<IDXGIOutputDuplication*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    if (parent != nullptr) *parent = nullptr;
    return E_NOINTERFACE;
  }
  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
    if (desc == nullptr) return;
    *desc = DXGI_OUTDUPL_DESC{};
    // The size is the one read when the duplication was made; later frames do not update it.
    desc->ModeDesc.Width = static_cast<UINT>(width_);
    desc->ModeDesc.Height = static_cast<UINT>(height_);
    desc->ModeDesc.RefreshRate = {60, 1};
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    // Goes with MapDesktopSurface, which always refuses: the pixels are reached through the
    // frame's texture.
    desc->DesktopImageInSystemMemory = FALSE;
  }
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override {
    if (resource == nullptr || info == nullptr) return E_INVALIDARG;
    *resource = nullptr;
    // A second acquire without ReleaseFrame fails at once, without waiting out the time-out.
    if (held_) return DXGI_ERROR_INVALID_CALL;
    // The first frame has no predecessor to keep a distance from and is delivered without a wait.
    if (acquired_) {
      const auto due = last_ + kRefresh;
      const auto now = Clock::now();
      if (now < due) {
        // With the last frame 5 ms old, the next is due in about 11.7 ms. A time-out of 10 ms ends
        // before that, so the call sleeps 10 ms and reports the time-out; 12 ms reaches it, so the
        // call sleeps only until the frame is due and goes on. A time-out of 0 is a poll and
        // returns at once.
        if (timeoutMs != INFINITE && now + std::chrono::milliseconds(timeoutMs) < due) {
          if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
          return DXGI_ERROR_WAIT_TIMEOUT;
        }
        std::this_thread::sleep_until(due);
      }
    }
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    // The screen is read after the wait, so the frame shows the desktop as it is on delivery. A
    // failure here or below leaves held_ and last_ as they were. DXGI_ERROR_ACCESS_LOST is the
    // code on which users of desktop duplication drop the object and make a new one.
    if (!gdi32::GdiScreen_Read(&pixels, &w, &h)) return DXGI_ERROR_ACCESS_LOST;
    // 0x00RRGGBB lies in memory as blue, green, red: B8G8R8A8 with alpha set.
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    // The texture takes its size from this read, not from width_ and height_.
    D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(w), static_cast<UINT>(h), 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0},
                              D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The rows are packed, four bytes a pixel: a width of 1920 gives a pitch of 7680.
    D3D11_SUBRESOURCE_DATA data{pixels.data(), static_cast<UINT>(w) * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    if (device_->CreateTexture2D(&desc, &data, &texture) != S_OK) return DXGI_ERROR_ACCESS_LOST;
    auto* frame = new (std::nothrow) FrameResource(device_, texture);
    if (frame == nullptr) {
      // No frame exists yet to own the texture, so its reference has to be given back here.
      texture->Release();
      return E_OUTOFMEMORY;
    }
    // The state changes only now that nothing can fail any more. The next refresh is counted from
    // this moment, after the read and the texture creation, and not from the time the frame was
    // due, so lateness is not caught up.
    last_ = Clock::now();
    acquired_ = true;
    held_ = true;
    *info = DXGI_OUTDUPL_FRAME_INFO{};
    info->LastPresentTime.QuadPart =
        std::chrono::duration_cast<std::chrono::microseconds>(last_.time_since_epoch()).count();
    info->AccumulatedFrames = 1;
    *resource = frame;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT* required) override {
    // The list is always empty, and the result only tells whether a frame is held. The move
    // rectangles and the pointer shape below work the same way.
    if (required != nullptr) *required = 0;
    return held_ ? S_OK : DXGI_ERROR_INVALID_CALL;
  }
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) override {
    if (required != nullptr) *required = 0;
    return held_ ? S_OK : DXGI_ERROR_INVALID_CALL;
  }
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT* required,
                                                 DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
    if (required != nullptr) *required = 0;
    return held_ ? S_OK : DXGI_ERROR_INVALID_CALL;
  }
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override { return DXGI_ERROR_UNSUPPORTED; }
  // MapDesktopSurface never succeeds, so there is never a mapping to undo.
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return DXGI_ERROR_INVALID_CALL; }
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    // Only opens the way for the next acquire. The frame and its texture are not touched; they
    // live until the caller's own references are gone.
    held_ = false;
    return S_OK;
  }

 private:
  ~Duplication() { device_->Release(); }
  ID3D11Device* device_;
  int width_, height_;
  bool held_ = false;
  bool acquired_ = false;
  // Means something only once acquired_ is true; AcquireNextFrame does not look at it before.
  Clock::time_point last_{};
  // Starts at 1, the reference that the creator hands to its caller.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT Dxgi_DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
  if (duplication == nullptr) return E_INVALIDARG;
  *duplication = nullptr;
  if (device == nullptr) return E_INVALIDARG;
  // Only the size of this first read is used; the pixels are dropped. The read comes before the
  // device is examined, so without a display even an unsuitable device gets
  // DXGI_ERROR_UNSUPPORTED.
  std::vector<uint32_t> probe;
  int w = 0, h = 0;
  // Without an X display there is no desktop to duplicate.
  if (!gdi32::GdiScreen_Read(&probe, &w, &h)) return DXGI_ERROR_UNSUPPORTED;
  ID3D11Device* d3d = nullptr;
  // On success this adds the device reference that the duplication then owns; if the duplication
  // cannot be allocated, it is released below.
  if (device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3d)) != S_OK || d3d == nullptr)
    return E_INVALIDARG;
  auto* made = new (std::nothrow) Duplication(d3d, w, h);
  if (made == nullptr) {
    d3d->Release();
    return E_OUTOFMEMORY;
  }
  *duplication = made;
  return S_OK;
}

}  // namespace dxgi
