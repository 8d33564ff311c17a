// The mouse cursor on a real X display (Xvfb in scripts/test): moving it,
// reading it back, and confining it to the active window.
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace user32;

class InputDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = DefWindowProcW;
    info.lpszClassName = u"KvInputDisplay";
    ASSERT_NE(RegisterClassExW(&info), 0);
    window_ = CreateWindowExW(0, u"KvInputDisplay", u"Cursor", WS_POPUP | WS_VISIBLE, 100, 80, 200, 150, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(u"KvInputDisplay", nullptr);
  }
  HWND window_ = nullptr;
};

TEST_F(InputDisplay, TheCursorGoesWhereItIsSentAndStaysInsideItsClip) {
  ASSERT_TRUE(SetCursorPos(150, 120));
  POINT p{};
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {  // the X server moves the pointer asynchronously
    ASSERT_TRUE(GetCursorPos(&p));
    arrived = p.x == 150 && p.y == 120;
    if (!arrived) kernel32::Sleep(10);
  }
  EXPECT_TRUE(arrived) << p.x << "," << p.y;

  RECT client{};
  ASSERT_TRUE(User32_ClientRectOnScreen(window_, &client));
  RECT inside{client.left + 10, client.top + 10, client.right - 10, client.bottom - 10};
  EXPECT_TRUE(ClipCursor(&inside));
  RECT outside{client.left - 50, client.top, client.right, client.bottom};
  EXPECT_FALSE(ClipCursor(&outside)) << "only the active window's client area can hold the pointer";
  EXPECT_TRUE(ClipCursor(nullptr));

  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

}  // namespace
