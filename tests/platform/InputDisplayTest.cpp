// The mouse cursor on a real X display (Xvfb in scripts/test): moving it and
// reading it back, also after another client moved it. No window is made:
// display tests run beside each other on one X server, and a new window
// would take the focus from theirs.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace user32;

TEST(InputDisplay, TheCursorGoesWhereItIsSent) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
  // A corner of the screen, away from the other tests' windows.
  int x = GetSystemMetrics(SM_CXSCREEN) - 21, y = GetSystemMetrics(SM_CYSCREEN) - 13;
  ASSERT_TRUE(SetCursorPos(x, y));
  POINT p{};
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {  // the X server moves the pointer asynchronously
    ASSERT_TRUE(GetCursorPos(&p));
    arrived = p.x == x && p.y == y;
    if (!arrived) kernel32::Sleep(10);
  }
  EXPECT_TRUE(arrived) << p.x << "," << p.y;
  EXPECT_FALSE(GetCursorPos(nullptr));

  // Another client's warp brings no device motion; the pointer is where the
  // X server says, once the server has done the warp.
  ASSERT_TRUE(xin::Open());
  int otherX = 0, otherY = 0;
  for (const POINT& to : {POINT{x - 40, y - 30}, POINT{x - 7, y - 60}}) {
    xin::WarpTo(to.x, to.y);
    xin::Pointer(&otherX, &otherY);
    EXPECT_EQ(otherX, to.x) << "the X server's own answer";
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, to.x);
    EXPECT_EQ(p.y, to.y);
  }
  xin::Close();

  // Without an active window of ours there is nothing to confine the pointer to.
  RECT somewhere{0, 0, 10, 10};
  EXPECT_FALSE(ClipCursor(&somewhere));
  EXPECT_TRUE(ClipCursor(nullptr));

  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

}  // namespace
