// Korvan platform layer: DXGI swap chains of the Direct3D 11 stand-in, on the
// SDL window user32 keeps for the HWND. One buffer (buffer 0), a texture of
// the device; Present resolves it when multisampled and blits it once,
// mirrored (row 0 of the buffer is the window's top row), stretched to the
// client area below any menu bar, then swaps with the sync interval (slept
// through here on a software GL, which would not wait). While a
// swap chain lives, gdi32 leaves the window's pixels alone.
#include "d3d11/D3D11SwapChain.h"

#include <SDL.h>

#include <atomic>
#include <new>

#include "d3d11/D3D11.h"
#include "ddraw/Ddraw.h"
#include "user32/User32.h"

namespace d3d11 {

namespace {

using namespace glcore;

bool SwapChain_Format(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM;
}

class SwapChain final : public IDXGISwapChain1 {
 public:
  SwapChain(IUnknown* factory, Device* device, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc)
      : factory_(factory), device_(device), window_(window), desc_(desc) {
    if (factory_ != nullptr) factory_->AddRef();
    device_->AddRef();
    user32::User32_SetGlPresented(window_, true);
  }

  HRESULT MakeBuffer() {
    D3D11_TEXTURE2D_DESC d{desc_.Width, desc_.Height, 1, 1, desc_.Format, desc_.SampleDesc, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    HRESULT made = device_->CreateTexture2D(&d, nullptr, &buffer_);
    if (FAILED(made)) return made;
    if (desc_.SampleDesc.Count > 1) {
      d.SampleDesc = {1, 0};
      made = device_->CreateTexture2D(&d, nullptr, &resolved_);
    }
    return made;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDXGIObject) || IsEqualIID(iid, IID_IDXGIDeviceSubObject) ||
        IsEqualIID(iid, IID_IDXGISwapChain) || IsEqualIID(iid, IID_IDXGISwapChain1)) {
      AddRef();
      *object = static_cast<IDXGISwapChain1*>(this);
      return S_OK;
    }
    *object = nullptr;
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
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    if (parent == nullptr) return E_INVALIDARG;
    *parent = nullptr;
    return factory_ != nullptr ? factory_->QueryInterface(iid, parent) : E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID iid, void** device) override {
    if (device == nullptr) return E_INVALIDARG;
    return device_->QueryInterface(iid, device);
  }

  HRESULT STDMETHODCALLTYPE Present(UINT sync, UINT flags) override {
    if (sync > 4 || (flags & ~DXGI_PRESENT_TEST) != 0) return DXGI_ERROR_INVALID_CALL;
    auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window_));
    if (sdl == nullptr || (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) {
      return DXGI_STATUS_OCCLUDED;
    }
    if ((flags & DXGI_PRESENT_TEST) != 0) return S_OK;
    if (resolved_ != nullptr) {
      device_->ImmediateContext()->ResolveSubresource(resolved_, 0, buffer_, 0, desc_.Format);
    }
    source_ = D3D11_TextureOf(resolved_ != nullptr ? resolved_ : buffer_);
    // A software GL swaps at once, with no vertical blank to wait for: the
    // sync interval is kept here instead, asleep until the blank the frame
    // goes out on. The frame is read out first, so that one finished before
    // a blank is shown on it; one that comes late goes out at once.
    UINT swapInterval = sync;
    paced_ = GlCore_SoftwareRenderer();
    blanks_ = paced_ ? sync : 0;
    if (paced_) swapInterval = 0;
    if (!ShowImage(sdl)) {
      WaitBlanks(this);
      if (!GlCore_PresentTo(sdl, static_cast<int>(swapInterval), &SwapChain::Blit, this)) return DXGI_ERROR_DEVICE_REMOVED;
    }
    ++presents_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID iid, void** surface) override {
    if (surface == nullptr) return E_INVALIDARG;
    *surface = nullptr;
    if (index != 0) return DXGI_ERROR_INVALID_CALL;
    return buffer_->QueryInterface(iid, surface);
  }

  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput*) override {
    auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window_));
    if (sdl == nullptr) return DXGI_ERROR_INVALID_CALL;
    if (!fullscreen) {
      if (fullscreen_) user32::User32_BeforeExclusiveFullScreen(window_);
      if (fullscreen_ && SDL_SetWindowFullscreen(sdl, 0) != 0) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
      // The desktop's mode is back: the window stands where it is to.
      if (fullscreen_) user32::User32_AfterExclusiveFullScreen(window_);
      fullscreen_ = false;
      return S_OK;
    }
    // Full screen only in a mode of the display of the buffer's size.
    int display = SDL_GetWindowDisplayIndex(sdl);
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
      if (static_cast<UINT>(mode.w) != desc_.Width || static_cast<UINT>(mode.h) != desc_.Height) continue;
      user32::User32_BeforeExclusiveFullScreen(window_);
      if (SDL_SetWindowDisplayMode(sdl, &mode) == 0 && SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0) {
        fullscreen_ = true;
        return S_OK;
      }
    }
    return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override {
    if (fullscreen != nullptr) *fullscreen = fullscreen_ ? TRUE : FALSE;
    if (target != nullptr) {
      *target = nullptr;
      if (fullscreen_) GetContainingOutput(target);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_SWAP_CHAIN_DESC{};
    desc->BufferDesc.Width = desc_.Width;
    desc->BufferDesc.Height = desc_.Height;
    desc->BufferDesc.Format = desc_.Format;
    desc->SampleDesc = desc_.SampleDesc;
    desc->BufferUsage = desc_.BufferUsage;
    desc->BufferCount = desc_.BufferCount;
    desc->OutputWindow = window_;
    desc->Windowed = fullscreen_ ? FALSE : TRUE;
    desc->SwapEffect = desc_.SwapEffect;
    desc->Flags = desc_.Flags;
    return S_OK;
  }

  // Refused while anything but the swap chain holds buffer 0 (views included).
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    if (format != DXGI_FORMAT_UNKNOWN && !SwapChain_Format(format)) return DXGI_ERROR_INVALID_CALL;
    buffer_->AddRef();
    if (buffer_->Release() != 1) return DXGI_ERROR_INVALID_CALL;
    DXGI_SWAP_CHAIN_DESC1 next = desc_;
    if (count != 0) next.BufferCount = count;
    if (format != DXGI_FORMAT_UNKNOWN) next.Format = format;
    next.Flags = flags;
    RECT client{};
    user32::GetClientRect(window_, &client);
    next.Width = width != 0 ? width : static_cast<UINT>(client.right > 0 ? client.right : 1);
    next.Height = height != 0 ? height : static_cast<UINT>(client.bottom > 0 ? client.bottom : 1);
    DXGI_SWAP_CHAIN_DESC1 before = desc_;
    ID3D11Texture2D* oldBuffer = buffer_;
    ID3D11Texture2D* oldResolved = resolved_;
    buffer_ = resolved_ = nullptr;
    desc_ = next;
    HRESULT made = MakeBuffer();
    if (FAILED(made)) {
      if (buffer_ != nullptr) buffer_->Release();
      if (resolved_ != nullptr) resolved_->Release();
      buffer_ = oldBuffer, resolved_ = oldResolved, desc_ = before;
      return made;
    }
    oldBuffer->Release();
    if (oldResolved != nullptr) oldResolved->Release();
    return S_OK;
  }

  // Sizes the window's client area to the mode.
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* mode) override {
    if (mode == nullptr) return DXGI_ERROR_INVALID_CALL;
    RECT outer{}, client{};
    if (!user32::GetWindowRect(window_, &outer) || !user32::GetClientRect(window_, &client)) return DXGI_ERROR_INVALID_CALL;
    int width = mode->Width != 0 ? static_cast<int>(mode->Width) : client.right;
    int height = mode->Height != 0 ? static_cast<int>(mode->Height) : client.bottom;
    int extraW = (outer.right - outer.left) - client.right, extraH = (outer.bottom - outer.top) - client.bottom;
    if (!user32::SetWindowPos(window_, nullptr, 0, 0, width + extraW, height + extraH, SWP_NOMOVE | SWP_NOZORDER)) {
      return DXGI_ERROR_INVALID_CALL;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override {
    if (output == nullptr) return E_INVALIDARG;
    *output = nullptr;
    return device_->Adapter()->EnumOutputs(0, output);
  }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return DXGI_ERROR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = presents_;
    return S_OK;
  }

 private:
  ~SwapChain() {
    if (fullscreen_) SetFullscreenState(FALSE, nullptr);
    user32::User32_SetGlPresented(window_, false);
    if (resolved_ != nullptr) resolved_->Release();
    if (buffer_ != nullptr) buffer_->Release();
    device_->Release();
    if (factory_ != nullptr) factory_->Release();
  }

  // On a software GL a buffer of the client area's size, with no menu bar
  // or controls over it, goes to the window as an image: its rows are read
  // out once, top row first, as the window keeps them.
  bool ShowImage(SDL_Window* sdl) {
    const TextureData& t = *source_;
    if (!GlCore_SoftwareRenderer() || t.Target != GL_TEXTURE_2D || t.Info->Internal != GL_RGBA8) return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(sdl, &width, &height);
    if (static_cast<UINT>(width) != t.Width || static_cast<UINT>(height) != t.Height) return false;
    if (user32::User32_BarHeight(window_) > 0) return false;
    std::vector<user32::User32ControlImage> controls;
    if (user32::User32_ControlImages(window_, &controls) && !controls.empty()) return false;
    return GlCore_PresentImage(sdl, width, height, &SwapChain::ReadRows, &SwapChain::WaitBlanks, this);
  }

  static void WaitBlanks(void* data) {
    auto* self = static_cast<SwapChain*>(data);
    if (self->paced_) ddraw::Ddraw_WaitForBlanksAfter(&self->lastOut_, self->blanks_);
  }

  static void ReadRows(void* data, void* rows) {
    const TextureData& t = *static_cast<SwapChain*>(data)->source_;
    GlCore_ReadTextureBgra(t.Name, t.Width, t.Height, rows);
  }

  // Framebuffer 0 is the window's drawable: the buffer goes below the menu
  // bar, mirrored into GL's bottom-up rows, and the bar's image above it.
  static void Blit(void* data, int width, int height) {
    auto* self = static_cast<SwapChain*>(data);
    TextureData& t = *self->source_;
    int bar = user32::User32_BarHeight(self->window_);
    if (bar > height) bar = height;
    GlCore_OpenWriteMasks();
    GlCore_BindFramebuffers(0, self->device_->ReadFramebuffer());
    D3D11_Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t, 0, 0);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum back = GL_BACK_LEFT;
    gl.glDrawBuffers(1, &back);
    int clientH = height - bar;
    bool same = static_cast<int>(t.Width) == width && static_cast<int>(t.Height) == clientH;
    gl.glBlitFramebuffer(0, 0, static_cast<GLint>(t.Width), static_cast<GLint>(t.Height), 0, clientH, width, 0,
                         GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
    std::vector<uint32_t> pixels;
    int barW = 0, barH = 0;
    if (bar > 0 && user32::User32_MenuBarImage(self->window_, &pixels, &barW, &barH) && barW > 0 && barH > 0) {
      GLuint image = GlCore_NewTexture();
      gl.glActiveTexture(GL_TEXTURE0 + 47);
      gl.glBindTexture(GL_TEXTURE_2D, image);
      gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, barW, barH, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
      gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
      int rows = barH < bar ? barH : bar;
      gl.glBlitFramebuffer(0, 0, barW, rows, 0, height, barW, height - rows, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      GlCore_DeleteTexture(image);
    }
    // The window's controls (a toolbar) show over the frame, as on a window
    // gdi32 draws.
    std::vector<user32::User32ControlImage> controls;
    if (user32::User32_ControlImages(self->window_, &controls)) {
      for (const user32::User32ControlImage& c : controls) {
        int w = c.Place.right - c.Place.left, h = c.Place.bottom - c.Place.top;
        if (w <= 0 || h <= 0 || c.Pixels.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) continue;
        GLuint image = GlCore_NewTexture();
        gl.glActiveTexture(GL_TEXTURE0 + 47);
        gl.glBindTexture(GL_TEXTURE_2D, image);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, c.Pixels.data());
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
        // Rows go top-down in the image and bottom-up in the drawable.
        gl.glBlitFramebuffer(0, 0, w, h, c.Place.left, height - c.Place.top, c.Place.right, height - c.Place.bottom,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        GlCore_DeleteTexture(image);
      }
    }
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    GlCore_RestoreWriteMasks();
  }

  std::atomic<ULONG> refs_{1};
  IUnknown* factory_;
  Device* device_;
  HWND window_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  ID3D11Texture2D* buffer_ = nullptr;
  ID3D11Texture2D* resolved_ = nullptr;
  TextureData* source_ = nullptr;
  bool fullscreen_ = false;
  UINT presents_ = 0;
  bool paced_ = false;   // this present keeps the sync interval itself (software GL)
  UINT blanks_ = 0;      // the vertical blanks it waits for
  uint64_t lastOut_ = 0;  // when the last paced frame went out, on the pacing clock
};

}  // namespace

HRESULT D3D11_CreateSwapChain(IUnknown* factory, IUnknown* deviceObject, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                              BOOL windowed, IDXGISwapChain1** out) {
  if (out == nullptr) return DXGI_ERROR_INVALID_CALL;
  *out = nullptr;
  if (deviceObject == nullptr || desc == nullptr || !SwapChain_Format(desc->Format) || desc->Stereo ||
      desc->SampleDesc.Count == 0 || desc->BufferCount == 0 || desc->BufferCount > 16) {
    return DXGI_ERROR_INVALID_CALL;
  }
  ID3D11Device* face = nullptr;
  if (FAILED(deviceObject->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&face)))) return DXGI_ERROR_INVALID_CALL;
  Device* device = dynamic_cast<Device*>(face);
  face->Release();
  if (device == nullptr || !user32::IsWindow(window) || user32::User32_SdlWindowOf(window) == nullptr ||
      GlCore_Caps().Headless) {
    return DXGI_ERROR_INVALID_CALL;
  }
  UINT levels = 0;
  if (desc->SampleDesc.Count > 1 &&
      (FAILED(device->CheckMultisampleQualityLevels(desc->Format, desc->SampleDesc.Count, &levels)) ||
       desc->SampleDesc.Quality >= levels)) {
    return DXGI_ERROR_INVALID_CALL;
  }
  DXGI_SWAP_CHAIN_DESC1 d = *desc;
  if (d.Width == 0 || d.Height == 0) {
    RECT client{};
    user32::GetClientRect(window, &client);
    if (d.Width == 0) d.Width = client.right > 0 ? static_cast<UINT>(client.right) : 1;
    if (d.Height == 0) d.Height = client.bottom > 0 ? static_cast<UINT>(client.bottom) : 1;
  }
  SwapChain* chain = new (std::nothrow) SwapChain(factory, device, window, d);
  if (chain == nullptr) return E_OUTOFMEMORY;
  HRESULT made = chain->MakeBuffer();
  if (FAILED(made)) {
    chain->Release();
    return made;
  }
  if (!windowed) chain->SetFullscreenState(TRUE, nullptr);
  *out = chain;
  return S_OK;
}

}  // namespace d3d11
