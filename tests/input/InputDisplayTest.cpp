// The input area on a real X display (Xvfb in scripts/test): the library's
// own window, keys, buttons, wheel and a pad pushed as SDL reports them, and
// the pointer moved through the library's screen coordinates and read back
// from the X server.
#include "InputLibraryFixture.h"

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

}  // namespace
