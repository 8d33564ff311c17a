// The input area on a real X display (Xvfb in scripts/test): the library's
// own window, keys, buttons, wheel and a pad pushed as SDL reports them, and
// the pointer moved through the library's screen coordinates and read back
// from the X server; the pointer set and read in scaled windows and moved by
// other clients (a warp, XTest motion); the cursor's image through XFixes.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <cmath>
#include <iterator>

#include "InputLibraryFixture.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"

namespace {

using inputtest::InputLibraryTest;

class InputDisplay : public InputLibraryTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    InputLibraryTest::SetUp();
  }
};

TEST_F(InputDisplay, KeysButtonsWheelAndPadOnTheLibrarysWindow) {
  SDL_Joystick* pad = AttachPad();
  Start();
  ASSERT_TRUE(SettleActive());

  PushKey(SDL_SCANCODE_X, true);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(45), 1);
  EXPECT_EQ(GetJoypadState(4096), 32) << "X is joypad 1's button 1";
  EXPECT_EQ(AnyInputDown(1), 45);
  PushKey(SDL_SCANCODE_X, false);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(45), 0);

  ASSERT_EQ(GetJoypadCount(), 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_B, 1);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(1), 1 << 5);
  EXPECT_EQ(AnyInputDown(2), -1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_B, 0);
  NextMillisecond();
  EXPECT_EQ(AnyInputDown(7), 0);

  // The pointer over the drawing with the left button held.
  ASSERT_EQ(SetMousePosition(100, 50), 0);
  int x = 0, y = 0;
  for (int i = 0; i < 100 && !(x == 100 && y == 50); ++i) {
    NextMillisecond();
    ASSERT_EQ(GetMousePosition(&x, &y), 0);
  }
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  PushButton(SDL_BUTTON_LEFT, true, 100, 50);
  NextMillisecond();
  EXPECT_EQ(AnyInputDown(4), -1);
  int button = 0;
  ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 1), 0);
  EXPECT_EQ(button, 1);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  PushButton(SDL_BUTTON_LEFT, false, 100, 50);
  PushWheel(-2);
  NextMillisecond();
  EXPECT_EQ(AnyInputDown(4), 0);
  EXPECT_EQ(GetMouseWheel(1), -2);

  ASSERT_EQ(SetMousePosition(-10, 10000), 0) << "clamped to the drawing's edges";
  for (int i = 0; i < 100 && !(x == 0 && y == 480); ++i) {
    NextMillisecond();
    ASSERT_EQ(GetMousePosition(&x, &y), 0);
  }
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 480);
}

// The library's window over a 320 x 240 screen, scaled, on one back end;
// the X server read through a connection of the test's own.
class InputDisplayScaled : public InputDisplay {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  void SetUp() override {
    InputDisplay::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(xin::Open());
  }
  void TearDown() override {
    InputDisplay::TearDown();
    SetWindowScale(1.0, 1.0);
    SetScreenMode(640, 480, 32, 0);
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    xin::Close();
  }

  // Starts the library; false with a failure recorded when it did not start
  // on the back end asked for.
  bool StartScaled(double scaleX, double scaleY, int apiLevel, int backend) {
    if (ChooseD3DApiLevel(apiLevel) != 0 || SetWindowScale(scaleX, scaleY) != 0 ||
        SetScreenMode(kWidth, kHeight, 32, 0) != 0) {
      ADD_FAILURE() << "settings refused";
      return false;
    }
    Start();
    if (HasFatalFailure() || !SettleActive()) {
      ADD_FAILURE() << "the window did not start or become active";
      return false;
    }
    EXPECT_EQ(Backend.kind, backend);
    xin::WindowOrigin(xin::XWindowOf(sdl_), &originX_, &originY_);
    return true;
  }

  // Pumps until the library reads the pointer at (x, y), for at most 100
  // passes; gives what it read last.
  static void ReadUntil(int x, int y, int* readX, int* readY) {
    *readX = *readY = -12345;
    for (int i = 0; i < 100 && !(*readX == x && *readY == y); ++i) {
      NextMillisecond();
      ASSERT_EQ(GetMousePosition(readX, readY), 0);
    }
  }

  int originX_ = 0, originY_ = 0;  // the client area's top-left on the X screen
};

// A position set is the position read, at whole and fractional scales: the
// pointer lands on the first window pixel that maps back to it,
// ceil(p x scale), and a pointer anywhere maps to trunc(pixel / scale).
// The pointer is also moved from outside: by a warp of another client, which
// brings no device motion, and by XTest motion.
TEST_F(InputDisplayScaled, PointerSetAndReadAtEveryScale) {
  struct Scale {
    double x, y;
  };
  const Scale scales[] = {{1.5, 1.5}, {2.0, 2.0}, {2.0, 3.0}};
  struct Point {
    int x, y;
  };
  const Point set[] = {{0, 0}, {1, 1}, {1, 2}, {37, 101}, {160, 120}, {318, 238}, {319, 239}};
  const Point moved[] = {{0, 0}, {200, 90}, {3, 5}, {301, 77}, {479, 359}};
  for (const Scale& scale : scales) {
    SCOPED_TRACE(testing::Message() << "scale " << scale.x << " x " << scale.y);
    if (!StartScaled(scale.x, scale.y, 3, KV_BACKEND_D3D11)) return;
    int clientWidth = 0, clientHeight = 0;
    SDL_GetWindowSize(sdl_, &clientWidth, &clientHeight);
    EXPECT_EQ(clientWidth, static_cast<int>(kWidth * scale.x));
    EXPECT_EQ(clientHeight, static_cast<int>(kHeight * scale.y));
    int x = 0, y = 0;
    for (const Point& p : set) {
      ASSERT_EQ(SetMousePosition(p.x, p.y), 0);
      ReadUntil(p.x, p.y, &x, &y);
      EXPECT_EQ(x, p.x) << "set " << p.x << ", " << p.y;
      EXPECT_EQ(y, p.y) << "set " << p.x << ", " << p.y;
      int rootX = 0, rootY = 0;
      xin::Pointer(&rootX, &rootY);
      EXPECT_EQ(rootX - originX_, static_cast<int>(std::ceil(p.x * scale.x))) << "set " << p.x << ", " << p.y;
      EXPECT_EQ(rootY - originY_, static_cast<int>(std::ceil(p.y * scale.y))) << "set " << p.x << ", " << p.y;
    }
    // A device move first, then another client's warp, in turns.
    for (size_t i = 0; i < std::size(moved); ++i) {
      const Point& p = moved[i];
      const bool warp = i % 2 == 1;
      if (warp) {
        xin::WarpTo(originX_ + p.x, originY_ + p.y);
      } else {
        xin::MoveTo(originX_ + p.x, originY_ + p.y);
        xin::Sync();
      }
      const int wantX = static_cast<int>(p.x / scale.x), wantY = static_cast<int>(p.y / scale.y);
      ReadUntil(wantX, wantY, &x, &y);
      EXPECT_EQ(x, wantX) << (warp ? "warped" : "moved") << " to window pixel " << p.x << ", " << p.y;
      EXPECT_EQ(y, wantY) << (warp ? "warped" : "moved") << " to window pixel " << p.x << ", " << p.y;
    }
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

// SetMouseDisplay(1) after SetMouseDisplay(0) shows the cursor over the
// drawing at once, with no pointer motion to bring it back, on every back
// end.
TEST_F(InputDisplayScaled, CursorShownAgainWithoutMotion) {
  struct Case {
    const char* name;
    int apiLevel, backend;
  };
  const Case cases[] = {{"software", 0, KV_BACKEND_SOFTWARE},
                        {"Direct3D 9", 1, KV_BACKEND_D3D9},
                        {"Direct3D 11", 3, KV_BACKEND_D3D11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!StartScaled(2.0, 2.0, c.apiLevel, c.backend)) return;
    xin::MoveTo(originX_ + 100, originY_ + 80);
    xin::Sync();
    for (int i = 0; i < 10; ++i) NextMillisecond();
    EXPECT_TRUE(xin::CursorVisible()) << "shown at start-up in window mode";
    ASSERT_EQ(SetMouseDisplay(0), 0);
    bool visible = true;
    for (int i = 0; i < 100 && visible; ++i) {
      NextMillisecond();
      visible = xin::CursorVisible();
    }
    EXPECT_FALSE(visible) << "hidden over the drawing";
    ASSERT_EQ(SetMouseDisplay(1), 0);
    for (int i = 0; i < 100 && !visible; ++i) {
      NextMillisecond();
      visible = xin::CursorVisible();
    }
    EXPECT_TRUE(visible) << "shown again with the pointer still";
    int rootX = 0, rootY = 0;
    xin::Pointer(&rootX, &rootY);
    EXPECT_EQ(rootX, originX_ + 100) << "the pointer did not move";
    EXPECT_EQ(rootY, originY_ + 80);
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

}  // namespace
