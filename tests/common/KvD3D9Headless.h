// The graphics system running the Direct3D 9 back end on the stand-in's
// device over a headless GL core (a platform window that is never shown):
// the device's caps and formats recorded, the constant table, shader sets,
// declarations and depth buffer made, the base state applied and the back
// screen selected. Stop (or the destructor) deletes the handles while the
// back end is active and ends the system. No GoogleTest here: failures come
// back as the failed step's name.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvSoftwareHeadless.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "d3d9.h"
#include "d3d9/D3D9Device.h"
#include "user32/User32.h"

namespace kvtest {

// Brings up a Direct3D 9 device on top of an already started software session, then points the
// engine's global state at it so that ordinary drawing calls reach that device. Start builds in
// dependency order and returns at the first failure, leaving what it made for Stop to take apart.
// In between, Clear and Read flush queued draws before touching the device directly, so both need
// a Start that returned null. The globals are shared by the whole process, so two live instances
// would overwrite each other's state.
class D3D9HeadlessGraphics {
 public:
  D3D9HeadlessGraphics() = default;
  ~D3D9HeadlessGraphics() { Stop(); }
  // Copying is barred because both copies would release the same device, object and window.
  D3D9HeadlessGraphics(const D3D9HeadlessGraphics&) = delete;
  D3D9HeadlessGraphics& operator=(const D3D9HeadlessGraphics&) = delete;

  const char* Start(int w, int h) {
    // Mesa reads this variable when it loads a driver, so it is set before anything can create a
    // GL context. Stop does not unset it.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    width_ = w;
    height_ = h;
    // The copy is taken before anything here writes to DirectX, so Stop can put the two
    // overwritten pointers back.
    savedDirectX_ = DirectX;
    if (const char* failed = software_.Start(w, h)) return failed;
    GraphicsSystemState& g = GraphicsSystem;
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    if (user32::RegisterClassExW(&info) == 0) return "window class";
    window_ = user32::CreateWindowExW(0, kClass, u"d3d9model", WS_POPUP, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
    if (window_ == nullptr) return "window";
    object_ = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
    if (object_ == nullptr) return "object";
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = static_cast<UINT>(w);
    p.BackBufferHeight = static_cast<UINT>(h);
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    // The copy swap effect allows exactly one back buffer and keeps its contents across a present.
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device_) != D3D_OK)
      return "device";
    DirectX.D3D9Object = object_;
    DirectX.Device9 = device_;
    // These resets come before the back buffer is stored below; done later, they would wipe the
    // pointer and its reference would never be released.
    D3D9Device = D3D9DeviceInfo{};
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    IDirect3DSurface9* back = nullptr;
    if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return "back buffer";
    // GetBackBuffer added one reference, yet two globals hold the pointer. D3D9Device counts as
    // the owner: Stop releases through it and merely nulls the copy in D3D9Present.
    D3D9Device.backBuffer = back;
    D3D9Present.backBuffer = back;
    D3DCAPS9 caps{};
    device_->GetDeviceCaps(&caps);
    Graphics_D3D9_RecordCaps(caps);
    if (Graphics_D3D9_ChooseFormats(D3DFMT_X8R8G8B8) != 0) return "formats";
    if (Graphics_D3D9_CreateDepthBuffer() != 0) return "depth buffer";
    Graphics_D3D9_ShaderSet_Create();
    if (g.shaderSupport) Graphics_D3D9_VertexDecl_CreateAll();
    Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
    Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1);
    Backend.kind = KV_BACKEND_D3D9;
    g.hardwareRendering = 1;
    g.d3d9Flag = 1;
    g.no3D = 0;
    // Set before the last steps that can fail, so a failure in the device state or draw target
    // still gets the full teardown in Stop.
    active_ = true;
    if (Graphics_D3D9_InitDeviceState() != 0) return "device state";
    if (SelectRenderTarget(KV_TARGET_BACK_SCREEN) != 0 || SetClipRect(0, 0, w, h) != 0) return "draw target";
    UseDepthTest(0);
    UseDepthTest3D(0);
    return nullptr;
  }

  void Stop() {
    software_.FinishLoads();
    // Skipped when Start failed early or Stop already ran; the releases after this block test each
    // pointer for null instead, so they also cover a half-finished Start.
    if (active_) {
      DeleteAllShaders();
      DeleteAllVertexBuffers();
      DeleteAllIndexBuffers();
      DeleteAllHandles(KV_HANDLE_KIND_GRAPH, nullptr);
      PurgeQueuedHandles(1);
      Graphics_D3D9_FlushQueuedDraws();
      if (device_ != nullptr) {
        // A Direct3D 9 device keeps a reference to whatever is bound to it, so the bindings are
        // cleared before the objects behind them are released.
        for (DWORD i = 0; i < 16; ++i) device_->SetTexture(i, nullptr);
        device_->SetVertexShader(nullptr);
        device_->SetPixelShader(nullptr);
        device_->SetVertexDeclaration(nullptr);
        device_->SetStreamSource(0, nullptr, 0, 0);
        device_->SetIndices(nullptr);
        device_->SetDepthStencilSurface(nullptr);
      }
      Graphics_D3D9_VertexBatch_Release();
      Graphics_D3D9_ShutDown();
      Graphics_D3D9_VertexDecl_ReleaseAll();
      Backend.kind = KV_BACKEND_SOFTWARE;
      GraphicsSystem.hardwareRendering = 0;
      active_ = false;
    }
    if (D3D9Device.depthBuffer != nullptr) D3D9Device.depthBuffer->Release();
    if (D3D9Device.backBuffer != nullptr) D3D9Device.backBuffer->Release();
    D3D9Device = D3D9DeviceInfo{};
    D3D9Present.backBuffer = nullptr;
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9Batch = D3D9VertexBatch{};
    // The surfaces above go before their device, the device before the object that created it, and
    // the window only after both.
    if (device_ != nullptr) device_->Release();
    device_ = nullptr;
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
    // The system's own objects (the software path's) stay for its end.
    DirectX.Device9 = savedDirectX_.Device9;
    DirectX.D3D9Object = savedDirectX_.D3D9Object;
    if (window_ != nullptr) {
      user32::DestroyWindow(window_);
      user32::UnregisterClassW(kClass, nullptr);
      window_ = nullptr;
    }
    software_.Stop();
  }

  // Borrowed pointer with no reference added: null before Start and after Stop.
  IDirect3DDevice9* Device() { return device_; }

  // Clears colour and depth (what is batched is drawn first).
  void Clear(int r, int g, int b) {
    Graphics_D3D9_FlushQueuedDraws();
    // The depth flag is left out without a depth buffer, since Direct3D 9 rejects a depth clear
    // then. The colour is packed as ARGB, so 255, 128, 0 gives 0xFFFF8000; a component outside 0
    // to 255 would spill into its neighbours.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | (D3D9Device.depthBuffer != nullptr ? D3DCLEAR_ZBUFFER : 0),
                   0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b), 1.0f, 0);
  }
  // The back buffer as RGBA bytes, row after row.
  std::vector<uint8_t> Read() {
    Graphics_D3D9_FlushQueuedDraws();
    std::vector<uint8_t> out;
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format as the back
    // buffer, hence the stored width and height. Any failure in here yields an empty vector.
    if (device_->CreateOffscreenPlainSurface(static_cast<UINT>(width_), static_cast<UINT>(height_), D3DFMT_X8R8G8B8,
                                             D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK)
      return out;
    if (device_->GetRenderTargetData(D3D9Device.backBuffer, copy) == D3D_OK) {
      D3DLOCKED_RECT locked{};
      if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (int y = 0; y < height_; ++y) {
          // Rows are stepped by Pitch, which may be larger than width * 4.
          const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
          for (int x = 0; x < width_; ++x) {
            // X8R8G8B8 lies in memory as B, G, R, X, so the bytes 00 80 FF xx come out as FF 80 00
            // FF; the unused fourth byte is replaced by full alpha.
            out.push_back(row[x * 4 + 2]);
            out.push_back(row[x * 4 + 1]);
            out.push_back(row[x * 4 + 0]);
            out.push_back(255);
          }
        }
        copy->UnlockRect();
      }
    }
    copy->Release();
    return out;
  }

 private:
  static constexpr const char16_t* kClass = u"KvD3D9Headless";
  int width_ = 0, height_ = 0;
  SoftwareHeadlessGraphics software_;
  bool active_ = false;
  HWND window_ = nullptr;
  IDirect3D9* object_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  DirectXObjects savedDirectX_;
};

}  // namespace kvtest
