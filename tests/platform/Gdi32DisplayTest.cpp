// gdi32 and the display facts on a real X display (Xvfb in scripts/test):
// DIBs and bitmaps drawn onto a shown window reach its SDL window surface and
// the X server's screen (read back with xwd, an independent X client), with
// exact pixels; the displays, monitors and modes come from the X server.
// Each test draws in a screen area of its own, since ctest runs tests side
// by side on one server.
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DisplayWindowFixture.h"
#include "Gdi32TestDib.h"
#include "KvScreenDump.h"

namespace gdi32displaytest {

namespace {

using namespace user32;
using kvtest::ScreenDump;
using gditest::MakeDib;

class Gdi32Display : public DisplayWindowTest {
 protected:
  Gdi32Display() : DisplayWindowTest(u"KvGdiDisplayTest") {}
  // A shown borderless window whose client area is (x, y, 64 x 48) on the
  // screen. It is not activated: the tests beside it keep their focus.
  void Show(int x, int y) {
    window_ = CreateWindowExW(0, u"KvGdiDisplayTest", u"gdi", WS_POPUP, x, y, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    sdl_ = static_cast<SDL_Window*>(User32_SdlWindowOf(window_));
    ASSERT_NE(sdl_, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    ASSERT_TRUE(User32_ClientRectOnScreen(window_, &client_));
    ASSERT_EQ(client_.left, x);
    ASSERT_EQ(client_.top, y);
    dc_ = GetDC(window_);
    ASSERT_NE(dc_, nullptr);
    // A known background: white everywhere.
    ASSERT_TRUE(gdi32::BitBlt(dc_, 0, 0, 64, 48, nullptr, 0, 0, WHITENESS));
  }
  void Hide() { ReleaseDC(window_, dc_); }
  uint32_t SurfaceRgb(int x, int y) const {
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_);
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    Uint32 value = 0;
    std::memcpy(&value, row + static_cast<size_t>(x) * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  }
  // Reads the X server's screen once the drawing is done.
  void Capture() { ASSERT_TRUE(screen_.Take()) << "xwd -root"; }
  // Checks a rectangle of the client area against `expected(x, y)` in the
  // window surface and on the captured screen.
  template <typename Expected>
  void ExpectPixels(const char* what, int left, int top, int width, int height, Expected expected) {
    const ScreenDump& screen = screen_;
    for (int y = top; y < top + height; ++y) {
      for (int x = left; x < left + width; ++x) {
        uint32_t want = expected(x - left, y - top);
        ASSERT_EQ(SurfaceRgb(x, y), want) << what << ": window surface at " << x << "," << y;
        ASSERT_EQ(screen.Rgb(client_.left + x, client_.top + y), want) << what << ": X server at " << x << "," << y;
      }
    }
  }

  SDL_Window* sdl_ = nullptr;
  HDC dc_ = nullptr;
  RECT client_{};
  ScreenDump screen_;
};

// A 4 x 3 image of distinct colours, (x, y) reading 0xRRGGBB = (0x40 x, 0x50 y, 0xF0 - 0x30 x).
uint32_t Pattern(int x, int y) {
  return (static_cast<uint32_t>(0x40 * x + 0x10) << 16) | (static_cast<uint32_t>(0x50 * y + 0x08) << 8) |
         static_cast<uint32_t>(0xF0 - 0x30 * x);
}
std::vector<uint32_t> PatternImage() {
  std::vector<uint32_t> image;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) image.push_back(Pattern(x, y));
  }
  return image;
}

TEST_F(Gdi32Display, StretchDibitsPutsEachFormatOnTheScreen) {
  Show(1000, 100);
  gditest::DibInfo bottomUp = MakeDib(4, 3, 32), topDown = MakeDib(4, -3, 32);
  std::vector<uint8_t> bottomUpBits = gditest::Pixels<uint32_t>(4, 3, PatternImage());
  std::vector<uint8_t> topDownBits = gditest::Pixels<uint32_t>(4, -3, PatternImage());
  ASSERT_EQ(gdi32::StretchDIBits(dc_, 0, 0, 4, 3, 0, 0, 4, 3, bottomUpBits.data(), bottomUp.Info(), DIB_RGB_COLORS, SRCCOPY), 3);
  ASSERT_EQ(gdi32::StretchDIBits(dc_, 8, 0, 4, 3, 0, 0, 4, 3, topDownBits.data(), topDown.Info(), DIB_RGB_COLORS, SRCCOPY), 3);

  // 565 with every channel's extremes and a middle value that widens by bit repetition.
  const std::vector<uint16_t> rgb565 = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0x0000, 0x4208, 0xFFE0};
  const uint32_t expected565[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x848284, 0x000000, 0x424142, 0xFFFF00};
  gditest::DibInfo bitfields = MakeDib(4, -2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  std::vector<uint8_t> bits565 = gditest::Pixels<uint16_t>(4, -2, rgb565);
  ASSERT_EQ(gdi32::StretchDIBits(dc_, 16, 0, 4, 2, 0, 0, 4, 2, bits565.data(), bitfields.Info(), DIB_RGB_COLORS, SRCCOPY), 2);

  Capture();
  ExpectPixels("bottom-up 32-bit", 0, 0, 4, 3, Pattern);
  ExpectPixels("top-down 32-bit", 8, 0, 4, 3, Pattern);
  ExpectPixels("565 bit fields", 16, 0, 4, 2, [&](int x, int y) { return expected565[y * 4 + x]; });
  ExpectPixels("untouched", 4, 0, 4, 3, [](int, int) { return 0xFFFFFFu; });
  Hide();
}

TEST_F(Gdi32Display, StretchingBandsAndBitmapsReachTheScreen) {
  Show(1100, 100);
  gditest::DibInfo info = MakeDib(4, 3, 32);
  std::vector<uint8_t> bits = gditest::Pixels<uint32_t>(4, 3, PatternImage());

  // Twice the size, every source pixel a 2 x 2 block.
  ASSERT_EQ(gdi32::StretchDIBits(dc_, 2, 2, 8, 6, 0, 0, 4, 3, bits.data(), info.Info(), DIB_RGB_COLORS, SRCCOPY), 3);
  // SetDIBitsToDevice of the whole image, then of its top row alone (memory row 2 of the bottom-up DIB).
  ASSERT_EQ(gdi32::SetDIBitsToDevice(dc_, 20, 2, 4, 3, 0, 0, 0, 3, bits.data(), info.Info(), DIB_RGB_COLORS), 3);
  ASSERT_EQ(gdi32::SetDIBitsToDevice(dc_, 30, 2, 4, 3, 0, 0, 2, 1, bits.data() + 2 * 16, info.Info(), DIB_RGB_COLORS), 1);

  // BitBlt from a memory DC holding a DIB section.
  HDC memory = gdi32::CreateCompatibleDC(dc_);
  void* sectionBits = nullptr;
  gditest::DibInfo sectionInfo = MakeDib(4, -3, 32);
  HBITMAP section = gdi32::CreateDIBSection(memory, sectionInfo.Info(), DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  std::vector<uint8_t> sectionPixels = gditest::Pixels<uint32_t>(4, -3, PatternImage());
  std::memcpy(sectionBits, sectionPixels.data(), sectionPixels.size());
  HGDIOBJ old = gdi32::SelectObject(memory, section);
  ASSERT_TRUE(gdi32::BitBlt(dc_, 40, 2, 3, 2, memory, 1, 1, SRCCOPY));

  Capture();
  ExpectPixels("2x stretch", 2, 2, 8, 6, [](int x, int y) { return Pattern(x / 2, y / 2); });
  ExpectPixels("SetDIBitsToDevice", 20, 2, 4, 3, Pattern);
  ExpectPixels("one band", 30, 2, 4, 3, [](int x, int y) { return y == 0 ? Pattern(x, 0) : 0xFFFFFFu; });
  ExpectPixels("BitBlt", 40, 2, 3, 2, [](int x, int y) { return Pattern(x + 1, y + 1); });

  // And back: the window's pixels BitBlt into the section.
  ASSERT_TRUE(gdi32::BitBlt(memory, 0, 0, 1, 1, dc_, 20, 2, SRCCOPY));
  EXPECT_EQ(static_cast<uint32_t*>(sectionBits)[0] & 0xFFFFFFu, Pattern(0, 0));

  gdi32::SelectObject(memory, old);
  EXPECT_TRUE(gdi32::DeleteObject(section));
  EXPECT_TRUE(gdi32::DeleteDC(memory));
  Hide();
}

// The window a GDI present drew on still takes an OpenGL context, as the
// Direct3D stand-ins will attach one.
TEST_F(Gdi32Display, AnOpenGlContextAttachesAfterGdiOutput) {
  Show(1200, 100);
  ASSERT_NE(SDL_GetWindowFlags(sdl_) & SDL_WINDOW_OPENGL, 0u);
  SDL_GLContext context = SDL_GL_CreateContext(sdl_);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  EXPECT_EQ(SDL_GL_MakeCurrent(sdl_, context), 0) << SDL_GetError();
  SDL_GL_MakeCurrent(sdl_, nullptr);
  SDL_GL_DeleteContext(context);
  Hide();
}

TEST_F(Gdi32Display, DisplayFactsComeFromTheXServer) {
  ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  DEVMODEW current{};
  current.dmSize = sizeof current;
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
  EXPECT_EQ(current.dmPelsWidth, screen.Width());
  EXPECT_EQ(current.dmBitsPerPel, 32u) << "a 24-bit visual reads as 32 bits";
  EXPECT_GT(current.dmDisplayFrequency, 1u);
  EXPECT_EQ(current.dmFields & (DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY),
            DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY);
  bool listed = false;
  DEVMODEW mode{};
  DWORD count = 0;
  for (; EnumDisplaySettingsW(nullptr, count, &mode); ++count) {
    listed = listed || (mode.dmPelsWidth == current.dmPelsWidth && mode.dmPelsHeight == current.dmPelsHeight &&
                        mode.dmBitsPerPel == current.dmBitsPerPel && mode.dmDisplayFrequency == current.dmDisplayFrequency);
  }
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(listed) << "the current mode is among the display's modes";

  struct Found {
    std::vector<HMONITOR> Monitors;
    std::vector<RECT> Rects;
  } found;
  ASSERT_TRUE(EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR m, HDC, RECT* r, LPARAM data) -> BOOL {
    auto* f = reinterpret_cast<Found*>(data);
    f->Monitors.push_back(m);
    f->Rects.push_back(*r);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&found)));
  ASSERT_EQ(found.Monitors.size(), static_cast<size_t>(GetSystemMetrics(SM_CMONITORS)));
  EXPECT_EQ(found.Rects[0].right - found.Rects[0].left, static_cast<LONG>(current.dmPelsWidth));
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(found.Monitors[0], &info));
  EXPECT_EQ(info.dwFlags & MONITORINFOF_PRIMARY, MONITORINFOF_PRIMARY);
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, static_cast<LONG>(current.dmPelsHeight));
  MONITORINFO small{};
  small.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfoW(found.Monitors[0], &small));
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(0x5), &info));

  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 0, &device, 0));
  EXPECT_EQ(std::u16string(device.DeviceName), std::u16string(info.szDevice));
  EXPECT_NE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE, 0u);
  EXPECT_FALSE(EnumDisplayDevicesW(nullptr, static_cast<DWORD>(found.Monitors.size()), &device, 0));
  DISPLAY_DEVICEW monitor{};
  monitor.cb = sizeof monitor;
  ASSERT_TRUE(EnumDisplayDevicesW(info.szDevice, 0, &monitor, 0));
  EXPECT_EQ(std::u16string(monitor.DeviceName), std::u16string(info.szDevice) + u"\\Monitor0");

  HDC dc = gdi32::CreateDCW(info.szDevice, nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(gdi32::GetDeviceCaps(dc, HORZRES), static_cast<int>(current.dmPelsWidth));
  EXPECT_EQ(gdi32::GetDeviceCaps(dc, PLANES) * gdi32::GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(gdi32::GetDeviceCaps(dc, VREFRESH), static_cast<int>(current.dmDisplayFrequency));
  EXPECT_TRUE(gdi32::DeleteDC(dc));
}

TEST_F(Gdi32Display, ExclusiveModesAreThoseTheDisplayOffers) {
  DEVMODEW current{};
  current.dmSize = sizeof current;
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
  DEVMODEW wanted{};
  wanted.dmSize = sizeof wanted;
  wanted.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
  wanted.dmPelsWidth = current.dmPelsWidth;
  wanted.dmPelsHeight = current.dmPelsHeight;
  wanted.dmBitsPerPel = 32;
  EXPECT_EQ(ChangeDisplaySettingsW(&wanted, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(ChangeDisplaySettingsW(&wanted, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);

  wanted.dmPelsWidth = 1234;  // no display offers it: the caller's own fallback runs
  wanted.dmPelsHeight = 567;
  EXPECT_EQ(ChangeDisplaySettingsW(&wanted, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
  wanted.dmPelsWidth = current.dmPelsWidth;
  wanted.dmPelsHeight = current.dmPelsHeight;
  wanted.dmBitsPerPel = 8;
  EXPECT_EQ(ChangeDisplaySettingsW(&wanted, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
  wanted.dmBitsPerPel = 32;
  wanted.dmFields |= DM_DISPLAYFREQUENCY;
  wanted.dmDisplayFrequency = current.dmDisplayFrequency + 7;
  EXPECT_EQ(ChangeDisplaySettingsW(&wanted, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
  EXPECT_EQ(ChangeDisplaySettingsW(nullptr, 0), DISP_CHANGE_SUCCESSFUL);

  DEVMODEW after{};
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &after));
  EXPECT_EQ(after.dmPelsWidth, current.dmPelsWidth);
  EXPECT_EQ(after.dmPelsHeight, current.dmPelsHeight);
}

}  // namespace

}  // namespace gdi32displaytest
