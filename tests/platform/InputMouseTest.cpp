// Mouse input: WM_MOUSEWHEEL in units of WHEEL_DELTA, the side buttons, and
// the DirectInput mouse: relative and absolute axes, the wheel, buttons and
// buffered data. Runs on SDL's dummy video driver.
#include "InputTestSupport.h"

namespace {

using namespace inputtest;

class InputMouseTest : public InputWindowTest {
 protected:
  void SetUp() override {
    InputWindowTest::SetUp();
    di_ = CreateDirectInput();
    ASSERT_NE(di_, nullptr);
    ASSERT_EQ(di_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
    ASSERT_EQ(mouse_->SetDataFormat(&MouseFormat().Format), DI_OK);
    ASSERT_EQ(mouse_->SetCooperativeLevel(window_, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  }
  void TearDown() override {
    if (mouse_ != nullptr) mouse_->Release();
    if (di_ != nullptr) di_->Release();
    InputWindowTest::TearDown();
  }
  IDirectInput8W* di_ = nullptr;
  IDirectInputDevice8W* mouse_ = nullptr;
};

TEST_F(InputMouseTest, WheelMessagesCountInWheelDeltas) {
  PushWheel(1);
  PushWheel(-2);
  PushWheel(1, true);  // a flipped wheel reports the other way round
  Drain();
  std::vector<Seen> wheels = Of(WM_MOUSEWHEEL, WM_MOUSEWHEEL);
  ASSERT_EQ(wheels.size(), 3u);
  EXPECT_EQ(static_cast<SHORT>(HIWORD(wheels[0].WParam)), 120);
  EXPECT_EQ(static_cast<SHORT>(HIWORD(wheels[1].WParam)), -240);
  EXPECT_EQ(static_cast<SHORT>(HIWORD(wheels[2].WParam)), -120);
}

TEST_F(InputMouseTest, SideButtonsBecomeXButtonMessagesAndKeyState) {
  PushButton(SDL_BUTTON_X2, true);
  Drain();
  BYTE keys[256];
  ASSERT_TRUE(user32::GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_XBUTTON2] & 0x80, 0x80);
  std::vector<Seen> downs = Of(WM_XBUTTONDOWN, WM_XBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(HIWORD(downs[0].WParam), XBUTTON2);
  EXPECT_NE(LOWORD(downs[0].WParam) & MK_XBUTTON2, 0);
  PushButton(SDL_BUTTON_X2, false);
  Drain();
  ASSERT_TRUE(user32::GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_XBUTTON2] & 0x80, 0);
}

TEST_F(InputMouseTest, DirectInputMouseReportsMotionSinceTheLastReading) {
  ASSERT_EQ(mouse_->Acquire(), DI_OK);
  PushMotion(20, 30, 5, -3);
  PushMotion(27, 30, 7, 0);
  PushWheel(-1);
  PushButton(SDL_BUTTON_RIGHT, true);
  Drain();
  DIMOUSESTATE2 state{};
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 12);
  EXPECT_EQ(state.lY, -3);
  EXPECT_EQ(state.lZ, -120) << "the wheel counts in WHEEL_DELTA units";
  const BYTE buttons[8] = {0, 0x80, 0, 0, 0, 0, 0, 0};  // right is button 1
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state.rgbButtons[i], buttons[i]) << i;
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 0) << "relative axes start again from zero";
  EXPECT_EQ(state.rgbButtons[1], 0x80) << "a held button stays held";
  PushButton(SDL_BUTTON_RIGHT, false);
  Drain();
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.rgbButtons[1], 0);

  DIPROPDWORD granularity = DwordProperty(DIPH_BYOFFSET, DIMOFS_Z, 0);
  ASSERT_EQ(mouse_->GetProperty(DIPROP_GRANULARITY, &granularity.diph), DI_OK);
  EXPECT_EQ(granularity.dwData, 120u);
  DIPROPDWORD mode = DwordProperty(DIPH_DEVICE, 0, DIPROPAXISMODE_ABS);
  EXPECT_EQ(mouse_->SetProperty(DIPROP_AXISMODE, &mode.diph), DIERR_ACQUIRED);
}

TEST_F(InputMouseTest, BufferedMouseDataAndAbsoluteAxes) {
  DIPROPDWORD size = DwordProperty(DIPH_DEVICE, 0, 16);
  ASSERT_EQ(mouse_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  DIPROPDWORD mode = DwordProperty(DIPH_DEVICE, 0, DIPROPAXISMODE_ABS);
  ASSERT_EQ(mouse_->SetProperty(DIPROP_AXISMODE, &mode.diph), DI_OK);
  ASSERT_EQ(mouse_->Acquire(), DI_OK);
  PushMotion(10, 10, 4, 0);
  PushMotion(12, 11, 2, 1);
  PushButton(SDL_BUTTON_LEFT, true);
  PushWheel(1);
  Drain();
  DIDEVICEOBJECTDATA data[8];
  DWORD count = 8;
  ASSERT_EQ(mouse_->GetDeviceData(sizeof data[0], data, &count, 0), DI_OK);
  struct Entry {
    DWORD Offset;
    DWORD Value;
  };
  const Entry expected[] = {{DIMOFS_X, 4}, {DIMOFS_X, 6}, {DIMOFS_Y, 1}, {DIMOFS_BUTTON0, 0x80}, {DIMOFS_Z, 120}};
  ASSERT_EQ(count, 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(data[i].dwOfs, expected[i].Offset) << i;
    EXPECT_EQ(data[i].dwData, expected[i].Value) << i << " (absolute axes report positions)";
  }
  DIMOUSESTATE2 state{};
  ASSERT_EQ(mouse_->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 6);
  EXPECT_EQ(state.lY, 1);
  EXPECT_EQ(state.lZ, 120);
  ASSERT_EQ(mouse_->Unacquire(), DI_OK);
  PushMotion(15, 15, 3, 3);  // not acquired: no data
  PushButton(SDL_BUTTON_LEFT, false);
  Drain();
  ASSERT_EQ(mouse_->Acquire(), DI_OK);
  count = 8;
  ASSERT_EQ(mouse_->GetDeviceData(sizeof data[0], data, &count, 0), DI_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
