// Swap chains of the Direct3D 11 stand-in on a real window (Xvfb in
// scripts/test): what Present shows is read back from the X server with xwd,
// an independent X client, and through gdi32's BitBlt from the window's DC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "../graphics/GraphicsTestSupport.h"
#include "KvScreenDump.h"
#include "KvTempDir.h"
#include "d3d11.h"
#include "ddraw/Ddraw.h"
#include "dxgi.h"
#include "gdi32/Gdi32.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}
namespace dxgi {
HRESULT WINAPI CreateDXGIFactory1(REFIID iid, void** factory);
}

namespace {

using kvtest::ScreenDump;

const int kWidth = 64, kHeight = 48;
const char16_t* kClass = u"KvSwapChainDisplayTest";

// 0x00RRGGBB of buffer pixel (x, y) of a 64 x 48 buffer: every pixel distinct.
uint32_t Pattern(int x, int y) {
  return (static_cast<uint32_t>(4 * x + 2) << 16) | (static_cast<uint32_t>(5 * y + 3) << 8) | 0x80u;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class SwapChainDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The first window of a process fixes where windows are listed for the
    // user's other processes: a directory of this test's own, so that the
    // library tests after it in this process never take another process's
    // library window for a second copy of theirs.
    temp_.emplace("kvswapchain");
    UsePrivateWindowDirectory();
#if defined(KV_SANITIZED)
    // The GLX driver a window's GL context loads keeps a few blocks of its own
    // and is unloaded before the leak check runs, so its blocks can be
    // neither attributed nor suppressed by library: the window tests leave
    // them out of the check.
    __lsan_disable();
    lsanDisabled_ = true;
#endif
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
    registered_ = true;
    window_ = user32::CreateWindowExW(0, kClass, u"d3d11", WS_POPUP, kLeft, kTop, kWidth, kHeight, nullptr, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    user32::ShowWindow(window_, SW_SHOWNOACTIVATE);
    Pump();
    ASSERT_TRUE(user32::User32_ClientRectOnScreen(window_, &client_));
    ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       &device_, nullptr, &context_),
              S_OK);
    ASSERT_EQ(dxgi::CreateDXGIFactory1(IID_IDXGIFactory2, reinterpret_cast<void**>(&factory_)), S_OK);
  }
  void TearDown() override {
    if (context_ != nullptr) context_->ClearState();
    SafeRelease(chain_);
    SafeRelease(factory_);
    SafeRelease(context_);
    SafeRelease(device_);
    if (window_ != nullptr) user32::DestroyWindow(window_);
    if (registered_) user32::UnregisterClassW(kClass, nullptr);
#if defined(KV_SANITIZED)
    if (lsanDisabled_) __lsan_enable();
#endif
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
  bool lsanDisabled_ = false;
  static void Pump() {
    MSG m;
    while (user32::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) user32::DispatchMessageW(&m);
  }
  void MakeChain(UINT width, UINT height, UINT samples = 1) {
    DXGI_SWAP_CHAIN_DESC1 desc{width, height, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, {samples, 0},
                               DXGI_USAGE_RENDER_TARGET_OUTPUT, 1, DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_DISCARD,
                               DXGI_ALPHA_MODE_UNSPECIFIED, 0};
    ASSERT_EQ(factory_->CreateSwapChainForHwnd(device_, window_, &desc, nullptr, nullptr, &chain_), S_OK);
  }
  // Buffer 0 (single-sampled) filled with `colour(x, y)` (0x00RRGGBB).
  template <typename Colour>
  void Fill(UINT width, UINT height, Colour colour) {
    ID3D11Texture2D* buffer = nullptr;
    ASSERT_EQ(chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
    std::vector<uint8_t> rgba(width * height * 4);
    for (UINT y = 0; y < height; ++y) {
      for (UINT x = 0; x < width; ++x) {
        uint32_t c = colour(static_cast<int>(x), static_cast<int>(y));
        uint8_t* p = &rgba[(y * width + x) * 4];
        p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c), p[3] = 255;
      }
    }
    context_->UpdateSubresource(buffer, 0, nullptr, rgba.data(), width * 4, 0);
    buffer->Release();
  }
  void Capture() { ASSERT_TRUE(screen_.Take()) << "xwd -root"; }

  static constexpr int kLeft = 1400, kTop = 420;
  bool registered_ = false;
  HWND window_ = nullptr;
  RECT client_{};
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGIFactory2* factory_ = nullptr;
  IDXGISwapChain1* chain_ = nullptr;
  ScreenDump screen_;
};

TEST_F(SwapChainDisplay, PresentPutsRowZeroAtTheTopOfTheClientArea) {
  MakeChain(kWidth, kHeight);
  Fill(kWidth, kHeight, Pattern);
  ASSERT_EQ(chain_->Present(0, 0), S_OK);
  Capture();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(screen_.Rgb(client_.left + x, client_.top + y), Pattern(x, y)) << x << "," << y;
    }
  }
  // gdi32 reads the window's presented pixels from the X server...
  HDC dc = user32::GetDC(window_);
  HDC memory = gdi32::CreateCompatibleDC(dc);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = gdi32::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  HGDIOBJ old = gdi32::SelectObject(memory, section);
  ASSERT_TRUE(gdi32::BitBlt(memory, 0, 0, kWidth, kHeight, dc, 0, 0, SRCCOPY));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(static_cast<uint32_t*>(bits)[y * kWidth + x] & 0xFFFFFFu, Pattern(x, y)) << x << "," << y;
    }
  }
  // ...and what GDI draws on it shows until the next frame: a white block
  // and a DIB of 8 x 4 pixels, each at its place, the rest still the frame.
  EXPECT_TRUE(gdi32::BitBlt(dc, 10, 8, 12, 6, nullptr, 0, 0, WHITENESS));
  std::vector<uint32_t> dib(8 * 4);
  for (int i = 0; i < 32; ++i) dib[static_cast<size_t>(i)] = 0x102030u * static_cast<uint32_t>(i % 7 + 1);
  BITMAPINFO dibInfo{};
  dibInfo.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 8, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(gdi32::StretchDIBits(dc, 40, 30, 8, 4, 0, 0, 8, 4, dib.data(), &dibInfo, DIB_RGB_COLORS, SRCCOPY), 4);
  Capture();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t want = Pattern(x, y);
      if (x >= 10 && x < 22 && y >= 8 && y < 14) want = 0xFFFFFFu;
      if (x >= 40 && x < 48 && y >= 30 && y < 34) want = dib[static_cast<size_t>((y - 30) * 8 + (x - 40))];
      ASSERT_EQ(screen_.Rgb(client_.left + x, client_.top + y), want) << x << "," << y;
    }
  }
  ASSERT_EQ(chain_->Present(0, 0), S_OK);
  Capture();
  EXPECT_EQ(screen_.Rgb(client_.left + 12, client_.top + 9), Pattern(12, 9)) << "the next frame covers it";
  gdi32::SelectObject(memory, old);
  gdi32::DeleteObject(section);
  gdi32::DeleteDC(memory);
  user32::ReleaseDC(window_, dc);
}

// A 16 x 12 buffer of four blocks fills the 64 x 48 client area.
TEST_F(SwapChainDisplay, ASmallerBufferStretchesToTheClientArea) {
  MakeChain(16, 12);
  const uint32_t blocks[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  auto block = [&](int x, int y) { return blocks[(y >= 6 ? 2 : 0) + (x >= 8 ? 1 : 0)]; };
  Fill(16, 12, block);
  ASSERT_EQ(chain_->Present(0, 0), S_OK);
  Capture();
  // Away from the blocks' borders every pixel is its block's colour.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (std::abs(x - 32) < 3 || std::abs(y - 24) < 3) continue;
      ASSERT_EQ(screen_.Rgb(client_.left + x, client_.top + y), block(x / 4, y / 4)) << x << "," << y;
    }
  }
}

TEST_F(SwapChainDisplay, PresentIntervalsCountAndMultisampledBuffersResolve) {
  MakeChain(kWidth, kHeight, 4);
  ID3D11Texture2D* buffer = nullptr;
  ASSERT_EQ(chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
  ID3D11RenderTargetView* rtv = nullptr;
  ASSERT_EQ(device_->CreateRenderTargetView(buffer, nullptr, &rtv), S_OK);
  const FLOAT colour[4] = {0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1.0f};
  context_->ClearRenderTargetView(rtv, colour);
  rtv->Release();
  buffer->Release();
  UINT count = 99;
  ASSERT_EQ(chain_->GetLastPresentCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(chain_->Present(1, 0), S_OK);
  EXPECT_EQ(chain_->Present(0, 0), S_OK);
  EXPECT_EQ(chain_->Present(0, DXGI_PRESENT_TEST), S_OK);
  EXPECT_EQ(chain_->Present(5, 0), DXGI_ERROR_INVALID_CALL);
  ASSERT_EQ(chain_->GetLastPresentCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  Capture();
  EXPECT_EQ(screen_.Rgb(client_.left + 10, client_.top + 10), 0x204060u);
}

// A clock of the vertical blanks that stands still until slept on; the
// times slept until are recorded.
struct BlankClock {
  static inline uint64_t Time = 0;
  static inline std::vector<uint64_t> Sleeps;
  static uint64_t Now() { return Time; }
  static void SleepUntil(uint64_t time) {
    Sleeps.push_back(time);
    if (time > Time) Time = time;
  }
};

// A software GL has no blank to swap on: sync interval n sleeps until the
// n-th blank from now begins; interval 0 and test presents do not wait.
TEST_F(SwapChainDisplay, SyncIntervalsSleepUntilThatManyBlanksHaveBegun) {
  if (!glcore::GlCore_SoftwareRenderer()) GTEST_SKIP() << "the display's own swap waits on a hardware GL";
  MakeChain(kWidth, kHeight);
  int refresh = 0;
  user32::User32_ScreenSize(nullptr, nullptr, &refresh);
  const uint64_t period = 1000000000u / static_cast<uint64_t>(refresh > 0 ? refresh : 60);
  static const ddraw::DdrawClock clock = {BlankClock::Now, BlankClock::SleepUntil};
  struct Restore {
    ~Restore() { ddraw::Ddraw_SetClock(nullptr); }
  } restore;
  BlankClock::Time = period * 10 + period / 3;
  BlankClock::Sleeps.clear();
  ddraw::Ddraw_SetClock(&clock);
  EXPECT_EQ(chain_->Present(0, 0), S_OK);
  EXPECT_EQ(chain_->Present(1, DXGI_PRESENT_TEST), S_OK);
  EXPECT_TRUE(BlankClock::Sleeps.empty());
  EXPECT_EQ(chain_->Present(1, 0), S_OK);
  EXPECT_EQ(chain_->Present(1, 0), S_OK);  // on a blank's first instant: the next one
  EXPECT_EQ(chain_->Present(3, 0), S_OK);
  EXPECT_EQ(BlankClock::Sleeps, (std::vector<uint64_t>{period * 11, period * 12, period * 15}));
  UINT count = 0;
  ASSERT_EQ(chain_->GetLastPresentCount(&count), S_OK);
  EXPECT_EQ(count, 4u);
}

TEST_F(SwapChainDisplay, ResizeBuffersWaitsForBufferReferencesToGo) {
  MakeChain(kWidth, kHeight);
  ID3D11Texture2D* buffer = nullptr;
  ASSERT_EQ(chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
  ID3D11RenderTargetView* rtv = nullptr;
  ASSERT_EQ(device_->CreateRenderTargetView(buffer, nullptr, &rtv), S_OK);
  buffer->Release();
  EXPECT_EQ(chain_->ResizeBuffers(0, 32, 24, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL) << "a view holds it";
  rtv->Release();
  EXPECT_EQ(chain_->ResizeBuffers(0, 32, 24, DXGI_FORMAT_B8G8R8A8_UNORM, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC desc{};
  ASSERT_EQ(chain_->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.BufferDesc.Width, 32u);
  EXPECT_EQ(desc.BufferDesc.Height, 24u);
  EXPECT_EQ(desc.BufferDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.OutputWindow, window_);
  ASSERT_EQ(chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
  D3D11_TEXTURE2D_DESC t{};
  buffer->GetDesc(&t);
  EXPECT_EQ(t.Width, 32u);
  buffer->Release();
  // Zero takes the client area's size.
  EXPECT_EQ(chain_->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  ASSERT_EQ(chain_->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.BufferDesc.Width, static_cast<UINT>(kWidth));
  EXPECT_EQ(desc.BufferDesc.Height, static_cast<UINT>(kHeight));
  IDXGIOutput* output = nullptr;
  EXPECT_EQ(chain_->GetContainingOutput(&output), S_OK);
  SafeRelease(output);
  // Full screen needs a display mode of the buffer's size: the screen has none of 64 x 48.
  EXPECT_EQ(chain_->SetFullscreenState(TRUE, nullptr), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
  BOOL fullscreen = TRUE;
  EXPECT_EQ(chain_->GetFullscreenState(&fullscreen, nullptr), S_OK);
  EXPECT_FALSE(fullscreen);
  // ResizeTarget sizes the client area.
  DXGI_MODE_DESC mode{80, 60, {60, 1}, DXGI_FORMAT_UNKNOWN, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED, DXGI_MODE_SCALING_UNSPECIFIED};
  EXPECT_EQ(chain_->ResizeTarget(&mode), S_OK);
  Pump();
  RECT client{};
  ASSERT_TRUE(user32::GetClientRect(window_, &client));
  EXPECT_EQ(client.right, 80);
  EXPECT_EQ(client.bottom, 60);
}

// The DXGI 1.0 creator gives a chain that answers IDXGISwapChain1; a window
// that was never shown has no SDL window to present to.
TEST_F(SwapChainDisplay, CreateSwapChainAndWindowsWithoutPixels) {
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc = {kWidth, kHeight, {60, 1}, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                     DXGI_MODE_SCALING_UNSPECIFIED};
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = window_;
  desc.Windowed = TRUE;
  IDXGISwapChain* chain = nullptr;
  ASSERT_EQ(factory_->CreateSwapChain(device_, &desc, &chain), S_OK);
  IDXGISwapChain1* chain1 = nullptr;
  EXPECT_EQ(chain->QueryInterface(IID_IDXGISwapChain1, reinterpret_cast<void**>(&chain1)), S_OK);
  SafeRelease(chain1);
  SafeRelease(chain);

  HWND hidden = user32::CreateWindowExW(0, kClass, u"hidden", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  desc.OutputWindow = hidden;
  chain = reinterpret_cast<IDXGISwapChain*>(1);
  EXPECT_EQ(factory_->CreateSwapChain(device_, &desc, &chain), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(chain, nullptr);
  user32::DestroyWindow(hidden);
}

}  // namespace
