// Start-up's full-screen mode check, the layered window with a colour key and
// the pause image on a real X display (Xvfb in scripts/test): the check's log
// lines against the modes the display lists, the window's X shape and its
// pixels read back with XShapeGetRectangles and xwd, the pause image shown
// while the window is inactive.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>

#include <string>

#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "DisplayTestSupport.h"
#include "user32/User32.h"
#include "gdi32/Gdi32.h"

namespace {

using systemtest::DisplayTest;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ShellDisplay : public DisplayTest {
 protected:
  void TearDown() override {
    DisplayTest::TearDown();
    ChangeWindowMode(1);
    SelectFullScreenResolutionMode(0);
    SetScreenMode(640, 480, 16, 0);
    SetHardwareAcceleration(1);
    SetLayeredWindowMode(0);
    SetWindowStyleKind(0);
  }
  // Whether the primary display lists a mode of that size and depth.
  static bool DisplayLists(int width, int height, int bits) {
    EnsureWinApiTable();
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; WinApi.EnumDisplaySettingsW(nullptr, i, &mode); ++i) {
      if (static_cast<int>(mode.dmPelsWidth) == width && static_cast<int>(mode.dmPelsHeight) == height &&
          static_cast<int>(mode.dmBitsPerPel) == bits) {
        return true;
      }
    }
    return false;
  }
};

// A full-screen start-up asking for 640 x 480 x 16 (the check runs before the
// window exists; window-less, so no display mode is changed). With hardware
// drawing the request becomes 32 bits and is checked again; without, a 32-bit
// mode of that size is taken as a match and the request stays.
TEST_F(ShellDisplay, TheFullScreenModeCheckAndItsRetry) {
  struct Case {
    int hardware;
    int depthAfter;
  };
  for (const Case& c : {Case{1, 32}, Case{0, 16}}) {
    ChangeWindowMode(0);
    SelectFullScreenResolutionMode(1);
    SetScreenMode(640, 480, 16, 0);
    SetHardwareAcceleration(c.hardware);
    SetWindowlessMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    std::string log = Log();
    EXPECT_EQ(LibraryShutdown(), 0);
    SetWindowlessMode(0);
    SetNoGraphicsMode(0);
    EXPECT_EQ(Count(log, "設定されている画面設定 640x480 16bit color"), 1) << "hardware " << c.hardware;
    bool has16 = DisplayLists(640, 480, 16), has32 = DisplayLists(640, 480, 32);
    int missing = has16 ? 0 : 1 + !has32;  // the retry finds a 32-bit mode or logs again
    EXPECT_EQ(Count(log, "対応している画面モードなし"), missing) << "hardware " << c.hardware;
    EXPECT_EQ(GetScreenBitDepth(), has16 ? 16 : c.depthAfter) << "hardware " << c.hardware;
  }
}

// A layered window keyed on magenta: the red box drawn on a magenta screen is
// all that shows, and the X window's shape is exactly the box.
TEST_F(ShellDisplay, ALayeredWindowShowsItsOpaquePixelsAndIsShapedByTheKey) {
  SetHardwareAcceleration(0);
  GraphicsSystem.colorBitDepth = 32;
  SetWindowStyleKind(2);  // no caption: the window is its client area
  SetLayeredWindowMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  SetColorKey(255, 0, 255);
  SetClearColor(255, 0, 255, 0);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  ClearRenderTarget(nullptr);
  const RECT box{100, 60, 260, 140};
  ASSERT_EQ(DrawRectangle(box.left, box.top, box.right, box.bottom, 0xFF0000, 1, 1), 0);
  ASSERT_EQ(PresentScreen(), 0);
  PumpFor(20);

  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  unsigned long xwindow = xin::XWindowOf(sdl);
  ASSERT_NE(xwindow, 0u);
  auto rects = xin::ShapeRectangles(xwindow);
  ASSERT_EQ(rects.size(), 1u) << "the box's equal rows make one band";
  EXPECT_EQ(rects[0][0], box.left);
  EXPECT_EQ(rects[0][1], box.top);
  EXPECT_EQ(rects[0][2], box.right - box.left);
  EXPECT_EQ(rects[0][3], box.bottom - box.top);

  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take());
  int wrong = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) wrong += dump.Rgb(origin.x + x, origin.y + y) != 0xFF0000u;
  }
  EXPECT_EQ(wrong, 0) << "the opaque pixels show";
  EXPECT_EQ(LibraryShutdown(), 0);
}

// Per-pixel alpha on an X server without a compositor (Xvfb): a pixel with
// alpha of half or more shows in its own colour, opaque, and the others are
// cut out of the window's shape.
TEST_F(ShellDisplay, PerPixelAlphaWithoutACompositorShowsTheHalfOpaquePixels) {
  SetHardwareAcceleration(0);
  GraphicsSystem.colorBitDepth = 32;
  SetWindowStyleKind(2);
  SetLayeredWindowMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  ASSERT_EQ(PresentScreen(), 0);  // the window's first showing
  PumpFor(20);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  BASEIMAGE image{};
  ASSERT_EQ(NewBaseImageARGB8(width, height, &image), 0);
  struct Stripe {
    int left, right;
    uint32_t argb;
  };
  const Stripe stripes[] = {{0, 100, 0xFFFF0000u}, {100, 200, 0xC800FF00u}, {200, 300, 0x640000FFu}};
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + image.pitch * y);
    for (int x = 0; x < width; ++x) row[x] = 0x00FFFFFFu;  // alpha 0
    for (const Stripe& s : stripes) {
      for (int x = s.left; x < s.right; ++x) row[x] = s.argb;
    }
  }
  ASSERT_EQ(UpdateLayeredWindowImage(&image, nullptr, nullptr, 1, 0), 0);
  PumpFor(20);

  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  unsigned long xwindow = xin::XWindowOf(sdl);
  ASSERT_NE(xwindow, 0u);
  auto rects = xin::ShapeRectangles(xwindow);
  ASSERT_EQ(rects.size(), 1u) << "alpha 255 and 200 show, 100 and 0 do not";
  EXPECT_EQ(rects[0][0], 0);
  EXPECT_EQ(rects[0][1], 0);
  EXPECT_EQ(rects[0][2], 200);
  EXPECT_EQ(rects[0][3], height);

  // The window's pixels: opaque in their own colour (the premultiplied green
  // of alpha 200 shown as 255 * 200 / 256 * 255 / 200), black where cut out.
  HDC dc = WinApi.GetDC(GetAppWindow());
  std::vector<uint32_t> row;
  ASSERT_TRUE(gdi32::Gdi32_ReadPixels(dc, 0, 10, 300, 1, &row));
  WinApi.ReleaseDC(GetAppWindow(), dc);
  EXPECT_EQ(row[50] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(row[150] & 0xFFFFFFu, ((255u * 200 / 256) * 255 / 200) << 8);
  EXPECT_EQ(row[250] & 0xFFFFFFu, 0u);
  DiscardBaseImage(&image);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// The pause image is drawn over the window when it goes inactive; a failed
// load keeps it; shut-down discards it.
TEST_F(ShellDisplay, ThePauseImageShowsWhileInactive) {
  std::string path = dir_ + "/pause.png";
  ASSERT_EQ(std::system(("convert -size 640x480 xc:'rgb(10,200,30)' " + path).c_str()), 0);
  SetHardwareAcceleration(0);
  GraphicsSystem.colorBitDepth = 32;
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  ASSERT_EQ(LoadPauseImage(path.c_str()), 0);
  EXPECT_EQ(LoadPauseImage((dir_ + "/missing.png").c_str()), -1);
  EXPECT_EQ(WindowSystemState.pauseImageLoaded, 1) << "a failed load keeps the image";
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  ClearRenderTarget(nullptr);
  ASSERT_EQ(PresentScreen(), 0);
  PumpFor(10);

  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take());
  EXPECT_EQ(dump.Rgb(origin.x + 320, origin.y + 240), 0u) << "active: the program's frame";
  // Drawn at once (an inactive window's pump would wait for activation).
  ASSERT_EQ(ProcessActivation(WA_INACTIVE, 0, 0, 0), 0);
  ASSERT_TRUE(dump.Take());
  int wrong = 0;
  for (int y = 0; y < 480; y += 7) {
    for (int x = 0; x < 640; x += 7) wrong += dump.Rgb(origin.x + x, origin.y + y) != 0x0AC81Eu;
  }
  EXPECT_EQ(wrong, 0) << "inactive: the pause image";
  ProcessActivation(WA_ACTIVE, 0, 0, 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(WindowSystemState.pauseImageLoaded, 0) << "discarded with the window";
}

}  // namespace
