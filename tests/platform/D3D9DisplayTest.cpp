// The Direct3D 9 stand-in on a real window (Xvfb in scripts/test): a device
// made on the window's GL context, pixels copied into a DEFAULT texture and
// stretched onto the back buffer, presented whole or in part; what reached
// the screen is read back with xwd, an independent X client. A window shown
// but not on the display gets no device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvScreenDump.h"
#include "KvThreadLayer.h"
#include "d3d9.h"
#include "d3d9/D3D9Device.h"
#include "ddraw/Ddraw.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"

namespace {

using kvtest::ScreenDump;

const int kWidth = 64, kHeight = 48;
const char16_t* kClass = u"KvD3D9DisplayTest";

// 0x00RRGGBB of pixel (x, y): every pixel of the 64 x 48 area distinct.
uint32_t Pattern(int x, int y) {
  return (static_cast<uint32_t>(4 * x + 2) << 16) | (static_cast<uint32_t>(5 * y + 3) << 8) | 0x40u;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class D3D9Display : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(KV_SANITIZED)
    // The GLX driver keeps blocks of its own that the leak check cannot
    // attribute once it is unloaded (as in the Direct3D 11 window tests).
    __lsan_disable();
    lsanDisabled_ = true;
#endif
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
    registered_ = true;
    window_ = user32::CreateWindowExW(0, kClass, u"d3d9", WS_POPUP, kLeft, kTop, kWidth, kHeight, nullptr, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    user32::ShowWindow(window_, SW_SHOWNOACTIVATE);
    Pump();
    ASSERT_TRUE(user32::User32_ClientRectOnScreen(window_, &client_));
    object_ = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(object_, nullptr);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferFormat = D3DFMT_UNKNOWN;  // the desktop's
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device_),
              D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, static_cast<UINT>(kWidth)) << "the client area's size";
    EXPECT_EQ(p.BackBufferHeight, static_cast<UINT>(kHeight));
  }
  void TearDown() override {
    SafeRelease(device_);
    SafeRelease(object_);
    if (window_ != nullptr) user32::DestroyWindow(window_);
    if (registered_) user32::UnregisterClassW(kClass, nullptr);
#if defined(KV_SANITIZED)
    if (lsanDisabled_) __lsan_enable();
#endif
  }
  static void Pump() {
    MSG m;
    while (user32::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) user32::DispatchMessageW(&m);
  }
  // A DEFAULT render-target texture holding the pattern, filled from system
  // memory by UpdateTexture.
  IDirect3DTexture9* PatternTexture() {
    IDirect3DTexture9* memory = nullptr;
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
    EXPECT_EQ(device_->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                     &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(memory->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t c = 0xFF000000u | Pattern(x, y);
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
      }
    }
    memory->UnlockRect(0);
    EXPECT_EQ(device_->UpdateTexture(memory, texture), D3D_OK);
    memory->Release();
    return texture;
  }
  void Capture() { ASSERT_TRUE(screen_.Take()) << "xwd -root"; }

  static constexpr int kLeft = 1300, kTop = 300;
  bool registered_ = false;
  bool lsanDisabled_ = false;
  HWND window_ = nullptr;
  RECT client_{};
  IDirect3D9* object_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  ScreenDump screen_;
};

TEST_F(D3D9Display, ATextureStretchedOntoTheBackBufferShowsInTheWindow) {
  IDirect3DTexture9* texture = PatternTexture();
  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device_->StretchRect(level, nullptr, back, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  Capture();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(screen_.Rgb(client_.left + x, client_.top + y), Pattern(x, y)) << x << "," << y;
    }
  }

  // A present of one part leaves the rest of the window as it was.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
  RECT from{0, 0, 16, 8}, to{40, 30, 56, 38};
  ASSERT_EQ(device_->Present(&from, &to, nullptr, nullptr), D3D_OK);
  Capture();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      bool inside = x >= 40 && x < 56 && y >= 30 && y < 38;
      ASSERT_EQ(screen_.Rgb(client_.left + x, client_.top + y), inside ? 0x0000FFu : Pattern(x, y)) << x << "," << y;
    }
  }
  back->Release();
  level->Release();
  texture->Release();
}

// A PNG written by ImageMagick and decoded by the library goes into a
// DEFAULT texture through the back end's pooled system-memory surface,
// StretchRect puts it on the back buffer and the present shows ImageMagick's
// own pixels in the window.
TEST_F(D3D9Display, APngWrittenThroughThePoolShowsAsImageMagickDecodesIt) {
  char folder[] = "/tmp/kvd3d9pngXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/shown.png";
  ASSERT_EQ(std::system(("convert -size 64x48 plasma:fractal -seed 7 PNG24:" + path).c_str()), 0);
  std::vector<uint8_t> expected(kWidth * kHeight * 3);
  FILE* pipe = popen(("convert " + path + " RGB:-").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  const size_t got = fread(expected.data(), 1, expected.size(), pipe);
  pclose(pipe);
  ASSERT_EQ(got, expected.size());
  std::ifstream in(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BASEIMAGE decoded{};
  ASSERT_EQ(ReadImageMem(png.data(), static_cast<int64_t>(png.size()), &decoded, 0), 0);

  const DirectXObjects savedObjects = DirectX;
  const uint32_t savedMain = LoadSystem.MainThreadId;
  LoadSystem.MainThreadId = CurrentThreadId();
  DirectX = DirectXObjects{};
  DirectX.D3D9Object = object_;
  DirectX.Device9 = device_;
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(kWidth, kHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
  GraphSharedImage shared{};
  shared.format.hardware = 1;
  const RECT whole{0, 0, kWidth, kHeight};
  EXPECT_EQ(Graphics_D3D9_WriteTextureRect(&shared, &whole, &whole, 1, texture, kWidth, kHeight, kWidth, kHeight,
                                           &decoded, nullptr, Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_X8R8G8B8),
                                           0, 0, 0),
            0);
  EXPECT_GT(SysMemSurfacePool.UsedCount, 0) << "the write went through the pool";
  Graphics_D3D9_SysMemPools_Empty();
  DirectX = savedObjects;
  LoadSystem.MainThreadId = savedMain;
  DiscardBaseImage(&decoded);

  IDirect3DSurface9* level = nullptr;
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device_->StretchRect(level, nullptr, back, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  Capture();
  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* e = &expected[(y * kWidth + x) * 3];
      const uint32_t want = static_cast<uint32_t>(e[0]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[2];
      differing += screen_.Rgb(client_.left + x, client_.top + y) != want;
    }
  }
  EXPECT_EQ(differing, 0);
  back->Release();
  level->Release();
  texture->Release();
  std::system((std::string("rm -rf ") + folder).c_str());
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

// A software GL has no blank to swap on: a device presenting on the blank
// (interval one, or the default) sleeps until the next one begins; an
// immediate device does not wait.
TEST_F(D3D9Display, PresentsOnTheBlankSleepUntilTheNextOne) {
  if (!glcore::GlCore_SoftwareRenderer()) GTEST_SKIP() << "the display's own swap waits on a hardware GL";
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
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(BlankClock::Sleeps.empty());
  for (DWORD interval : {D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_DEFAULT}) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    p.PresentationInterval = interval;
    ASSERT_EQ(device_->Reset(&p), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  EXPECT_EQ(BlankClock::Sleeps, (std::vector<uint64_t>{period * 11, period * 12}));
}

// A device needs a window it can present to: a shown window that has no
// window on the display (user32 shows only the windows of the main thread)
// gets none; a hidden one, of either thread, gets its device as before.
TEST_F(D3D9Display, NoDeviceForAShownWindowThatIsNotOnTheDisplay) {
  const struct {
    const char* name;
    bool otherThread;
    bool shown;
    HRESULT expected;
  } cases[] = {
      {"hidden, main thread", false, false, D3D_OK},
      {"hidden, other thread", true, false, D3D_OK},
      {"shown, other thread", true, true, D3DERR_NOTAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto makeWindow = [&] {
      HWND w = user32::CreateWindowExW(0, kClass, u"other", WS_POPUP, kLeft, kTop + 100, kWidth, kHeight, nullptr,
                                       nullptr, nullptr, nullptr);
      if (w != nullptr && c.shown) user32::ShowWindow(w, SW_SHOWNOACTIVATE);
      return w;
    };
    // A window of another thread lives on it from creation to destruction.
    std::promise<HWND> made;
    std::promise<void> done;
    std::thread owner;
    HWND window = nullptr;
    if (c.otherThread) {
      owner = std::thread([&] {
        HWND w = makeWindow();
        made.set_value(w);
        done.get_future().wait();
        if (w != nullptr) user32::DestroyWindow(w);
      });
      window = made.get_future().get();
    } else {
      window = makeWindow();
    }
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window;
    p.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    EXPECT_NE(window, nullptr);
    if (window != nullptr) {
      EXPECT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                c.expected);
      EXPECT_EQ(device != nullptr, c.expected == D3D_OK);
    }
    SafeRelease(device);
    if (c.otherThread) {
      done.set_value();
      owner.join();
    } else if (window != nullptr) {
      user32::DestroyWindow(window);
    }
  }
}

}  // namespace
