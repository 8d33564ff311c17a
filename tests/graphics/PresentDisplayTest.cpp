// The software present on a real X display (Xvfb in scripts/test): what the
// library clears and presents arrives in the main window's SDL surface and on
// the X server's screen (read back with xwd, an independent X client), also
// stretched twice its size.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "GraphicsTestSupport.h"
#include "KvScreenDump.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32.h"
#include "user32/User32State.h"

namespace {

using kvtest::ScreenDump;

class PresentDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvpresentdisplay");
    UsePrivateWindowDirectory();
    GraphicsSystem = GraphicsSystemState{};
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    SetVSyncWait(0);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    GraphicsSystem = GraphicsSystemState{};
    SetWindowScale(1.0, 1.0);
    temp_.reset();
  }
  void Start() {
    ASSERT_EQ(LibraryStartup(), 0);
    for (int i = 0; i < 10; ++i) PumpMessages();
    sdl_ = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
    ASSERT_NE(sdl_, nullptr);
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    origin_ = origin;
  }
  uint32_t SurfaceRgb(int x, int y) const {
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_);
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    Uint32 value = 0;
    std::memcpy(&value, row + static_cast<size_t>(x) * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
    Uint8 r, g, b;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  }
  // Checks client pixels in the window surface and on the X server.
  template <typename Expected>
  void ExpectClient(const char* what, int width, int height, int step, Expected expected) {
    ScreenDump screen;
    ASSERT_TRUE(screen.Take()) << "xwd -root";
    for (int y = 0; y < height; y += step) {
      for (int x = 0; x < width; x += step) {
        uint32_t want = expected(x, y);
        ASSERT_EQ(SurfaceRgb(x, y), want) << what << ": window surface at " << x << "," << y;
        ASSERT_EQ(screen.Rgb(origin_.x + x, origin_.y + y), want) << what << ": X server at " << x << "," << y;
      }
    }
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  SDL_Window* sdl_ = nullptr;
  POINT origin_{};
};

TEST_F(PresentDisplay, AClearedScreenShowsTheBackgroundColour) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  SetClearColor(0x30, 0x80, 0xC0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  ExpectClient("32-bit clear", 160, 120, 7, [](int, int) { return 0x3080C0u; });

  // A 16-bit screen shows the colour as R5G6B5 holds it, widened again.
  LibraryShutdown();
  SetScreenMode(160, 120, 16, 0);
  Start();
  SetClearColor(0xFF, 0x80, 0x08, 0);
  ClearScreen();
  ASSERT_EQ(PresentScreen(), 0);
  ExpectClient("16-bit clear", 160, 120, 7, [](int, int) { return 0xFF8208u; });
}

// When the front screen's present timer of the main window is next due (0
// when it is not running).
uint64_t FrontScreenTimerDue() {
  user32::User32State& s = user32::User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (const user32::Timer& t : s.Timers) {
    if (t.Window == GetAppWindow() && t.Id == 0x7FFF) return t.Due;
  }
  return 0;
}

// The 32 ms timer re-presents the front screen for drawing nobody presents;
// a program presenting each frame itself starts its count again, so it does
// not present (and wait for a blank) between the program's frames.
TEST_F(PresentDisplay, APresentOfTheFrontScreenPutsTheTimersPresentOff) {
  SetScreenMode(160, 120, 32, 0);
  Start();
  const uint64_t before = FrontScreenTimerDue();
  ASSERT_NE(before, 0u) << "start-up leaves the front screen selected, with its timer";
  while (user32::User32_NowMs() < before - 32 + 5) SDL_Delay(1);
  ASSERT_EQ(PresentScreen(), 0);
  EXPECT_GE(FrontScreenTimerDue(), before + 5) << "due 32 ms after the present, which came 5 ms or more later";
}

TEST_F(PresentDisplay, ATwiceScaledWindowShowsEachPixelAsTwoByTwo) {
  SetScreenMode(64, 48, 32, 0);
  SetWindowScale(2.0, 2.0);
  Start();
  RECT client{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  ASSERT_EQ(client.right, 128);
  ASSERT_EQ(client.bottom, 96);
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  ASSERT_TRUE(MemImg_IsValid(screen)) << "the software renderer keeps the back screen";
  auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 4) << 16 | (y * 5) << 8 | ((x + y) & 1) * 255); };
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64; x++) {
      RECT pixel{x, y, x + 1, y + 1};
      uint32_t c = colour(x, y);
      MemImg_FillRaw(screen, &pixel, PackColorForFormat(screen->store->format, c >> 16, (c >> 8) & 255, c & 255, 255));
    }
  }
  ASSERT_EQ(PresentScreen(), 0);
  ExpectClient("2x", 128, 96, 1, [&](int x, int y) { return colour(x / 2, y / 2); });
}

}  // namespace
