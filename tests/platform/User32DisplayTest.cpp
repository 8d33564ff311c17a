// user32 and gdi32 on a real X display (Xvfb in scripts/test): the display
// facts start-up depends on, real SDL windows placed where the frame model
// says, activation without a window manager, and the clipboard.
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DisplayWindowFixture.h"
#include "kernel32/Kernel32.h"

namespace {

using namespace user32;

class User32Display : public DisplayWindowTest {
 protected:
  User32Display() : DisplayWindowTest(u"KvDisplayTest") {}
};

TEST_F(User32Display, ScreenReports32BitsAt96Dpi) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  // Xvfb's visual is 24-bit; the desktop still reads as 32-bit, or start-up would refuse it.
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, BITSPIXEL) * gdi32::GetDeviceCaps(screen, PLANES), 32);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, VERTRES), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GE(gdi32::GetDeviceCaps(screen, VREFRESH), 20);
  ReleaseDC(nullptr, screen);
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
}

TEST_F(User32Display, AShownWindowIsARealWindowWhereTheFrameModelPutsIt) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 320, 240};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_WINDOWEDGE);
  window_ = CreateWindowExW(WS_EX_WINDOWEDGE, u"KvDisplayTest", u"表示テスト", style, 200, 100, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(User32_SdlWindowOf(window_), nullptr);
  ShowWindow(window_, SW_SHOW);
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(window_));
  ASSERT_NE(sdl, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u) << "ready for an OpenGL context";
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "表示テスト");
  EXPECT_EQ(GetForegroundWindow(), window_) << "with no window manager, showing activates";

  // Whatever the X server reports back is absorbed: the window stays active and in place.
  MSG m;
  for (int i = 0; i < 50; ++i) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    kernel32::Sleep(2);
  }
  EXPECT_EQ(GetForegroundWindow(), window_);
  RECT client{};
  ASSERT_TRUE(User32_ClientRectOnScreen(window_, &client));
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 240);

  MoveWindow(window_, 50, 60, r.right - r.left + 100, r.bottom - r.top, TRUE);
  SDL_GetWindowSize(sdl, &width, &height);
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 240);
}

TEST_F(User32Display, ClipboardRoundTripsUnicodeText) {
  const char16_t text[] = u"クリップボード text";
  HGLOBAL block = kernel32::GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  ASSERT_NE(block, nullptr);
  std::memcpy(kernel32::GlobalLock(block), text, sizeof text);
  kernel32::GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  ASSERT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT)) << "not plain ASCII";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr) << "the clipboard is closed";
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE read = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(kernel32::GlobalSize(read), sizeof text);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(kernel32::GlobalLock(read))), std::u16string(text));
  kernel32::GlobalUnlock(read);
  EXPECT_TRUE(CloseClipboard());
}

}  // namespace
