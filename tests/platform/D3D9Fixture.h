// The Direct3D 9 stand-in's test fixture: a window, the plain and Ex
// objects and a 64 x 48 device on a headless GL core, with surface helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3d9.h"
#include "d3d9/D3D9Device.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace d3d9test {

// Runs during static initialisation, so the variable is in place before a test body can create a
// GL context. The final 1 overwrites a value already in the environment, and SetUp asserts the
// result.
inline const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;
inline const char16_t* kClass = u"KvD3D9Test";

// Takes the pointer by reference and clears it, so a repeated call does nothing. The null check
// matters in TearDown, where deviceEx_ is null unless a test made an Ex device.
template <typename T>
void SafeRelease(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

class D3D9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    // Baseline taken before any device exists; TearDown compares against this count, not against
    // zero.
    live_ = glcore::GlCore_LiveObjects();
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
    window_ = user32::CreateWindowExW(0, kClass, u"d3d9", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    object_ = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(object_, nullptr);
    ASSERT_EQ(d3d9::Direct3DCreate9Ex(D3D_SDK_VERSION, &objectEx_), D3D_OK);
    MakeDevice(false);
  }
  void TearDown() override {
    // Devices go before the objects that created them, and the window they present to goes last.
    // GoogleTest also calls TearDown after a failed assertion in SetUp, so members may still be
    // null here.
    SafeRelease(device_);
    SafeRelease(deviceEx_);
    SafeRelease(object_);
    SafeRelease(objectEx_);
    user32::DestroyWindow(window_);
    user32::UnregisterClassW(kClass, nullptr);
    EXPECT_EQ(glcore::GlCore_LiveObjects(), live_) << "every GL object is freed with its last reference";
  }

  // Returned by value, so a test can change fields before passing them on. The copy swap effect
  // allows only one back buffer.
  D3DPRESENT_PARAMETERS Parameters(UINT width = 64, UINT height = 48) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return p;
  }
  void MakeDevice(bool ex) {
    D3DPRESENT_PARAMETERS p = Parameters();
    if (ex) {
      // The null argument is the fullscreen display mode, which must be absent for a windowed
      // device.
      ASSERT_EQ(objectEx_->CreateDeviceEx(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr,
                                          &deviceEx_),
                D3D_OK);
    } else {
      ASSERT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device_),
                D3D_OK);
    }
  }

  // The caller owns the returned reference and must release it before TearDown counts live
  // objects. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  IDirect3DSurface9* Surface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, format, pool, &s, nullptr), D3D_OK);
    return s;
  }
  // Pass TRUE for lockable if the target goes to Write; Read needs no lock on the target itself.
  IDirect3DSurface9* Target(UINT w, UINT h, D3DFORMAT format = D3DFMT_A8R8G8B8,
                            D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE, BOOL lockable = FALSE) {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(device_->CreateRenderTarget(w, h, format, samples, 0, lockable, &s, nullptr), D3D_OK);
    return s;
  }
  // Writes 32-bit pixels into a lockable surface.
  static void Write(IDirect3DSurface9* s, UINT w, UINT h, uint32_t (*colour)(UINT x, UINT y)) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(s->LockRect(&locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      for (UINT x = 0; x < w; ++x) {
        uint32_t c = colour(x, y);
        // Pitch is in bytes and may exceed w * 4: with a pitch of 256, pixel (3, 2) lies at 2 *
        // 256 + 3 * 4 = 524.
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
      }
    }
    ASSERT_EQ(s->UnlockRect(), D3D_OK);
  }
  // The 32-bit pixels of a render target, read through a system-memory copy.
  std::vector<uint32_t> Read(IDirect3DSurface9* target) {
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    // GetRenderTargetData needs a system-memory destination of the same size and format.
    IDirect3DSurface9* copy = Surface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM);
    std::vector<uint32_t> pixels(desc.Width * desc.Height);
    EXPECT_EQ(device_->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Copying row by row drops the pitch padding, so pixel (x, y) is at y * Width + x; in a
      // 64-wide target, (3, 2) is element 131. The format must have four bytes per pixel.
      std::memcpy(&pixels[y * desc.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
    }
    copy->UnlockRect();
    copy->Release();
    return pixels;
  }

  int live_ = 0;
  HWND window_ = nullptr;
  IDirect3D9* object_ = nullptr;
  IDirect3D9Ex* objectEx_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DDevice9Ex* deviceEx_ = nullptr;
};


}  // namespace d3d9test
