// Joypads: SDL virtual joysticks stand in for pads. A game controller is
// registered once, as an XInput pad (its DirectInput twin is left out); a
// plain stick comes through DirectInput, or through winmm when DirectInput is
// switched off. State bits, analog values with dead zones, points of view,
// names and types, vibration, and re-detection after a device change.
#include "InputLibraryFixture.h"

#include <cmath>

#include "KvChar.h"

namespace {

using inputtest::InputLibraryTest;

class JoypadTest : public InputLibraryTest {};

TEST_F(JoypadTest, ControllerIsOneXInputPadAndTheStickADirectInputPad) {
  SDL_Joystick* pad = AttachPad();
  SDL_Joystick* stick = AttachStick();
  Start();
  ASSERT_EQ(GetJoypadCount(), 2);
  EXPECT_EQ(IsXInputJoypad(1), 1);
  EXPECT_EQ(IsXInputJoypad(2), 0);
  EXPECT_EQ(IsXInputJoypad(3), -1);
  EXPECT_EQ(GetJoypadKind(1), 2);
  EXPECT_EQ(GetJoypadKind(2), 4) << "0x054C/0x05C4";
  EXPECT_EQ(GetJoypadKind(0), -1);
  EXPECT_EQ(GetJoypadButtonCount(1), 16);
  EXPECT_EQ(GetJoypadButtonCount(2), 8);
  EXPECT_EQ(GetJoypadButtonCount(3), -1);

  char16_t instance[260] = u"x", product[260] = u"x";
  ASSERT_EQ(GetJoypadDeviceNameW(1, instance, product), 0);
  EXPECT_EQ(std::u16string(instance), u"Controller (XBOX 360 For Windows)");
  ASSERT_EQ(GetJoypadDeviceNameW(2, instance, nullptr), 0);
  EXPECT_EQ(std::u16string(instance), u"Virtual Stick");
  EXPECT_EQ(GetJoypadDeviceNameW(3, instance, product), -1);
  char narrow[260] = "x";
  ASSERT_EQ(GetJoypadDeviceName(2, nullptr, narrow), 0);
  EXPECT_STREQ(narrow, "Virtual Stick");
  EXPECT_EQ(GetJoypadDeviceName(9, narrow, nullptr), -1);
  EXPECT_STREQ(narrow, "") << "no pad: empty names";
  GUID instanceGuid{}, productGuid{};
  ASSERT_EQ(GetJoypadGuids(1, &instanceGuid, &productGuid), 0) << "0-based: the stick";
  EXPECT_EQ(productGuid.Data1, 0x05C4054Cu);
  EXPECT_EQ(GetJoypadGuids(0, &instanceGuid, &productGuid), -1) << "an XInput pad has no device";
  EXPECT_EQ(GetJoypadGuids(2, nullptr, nullptr), -1);

  // The controller through XInput: sticks with the default dead zone
  // (d = 11468), buttons, the pad as point of view, triggers on Z.
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 16000);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -16000);  // pushed up: XInput's +16000
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 11000);  // inside the dead zone
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 1);
  NextMillisecond();
  int x = 0, y = 0;
  ASSERT_EQ(GetJoypadAnalog(&x, &y, 1), 0);
  EXPECT_EQ(x, 212);
  EXPECT_EQ(y, -212);
  ASSERT_EQ(GetJoypadAnalogRight(&x, &y, 1), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -1000);
  EXPECT_EQ(GetJoypadState(1), 4 | 8 | (1 << 4) | (1 << 11)) << "right, up, A (button 0), start (button 7)";
  JoypadXInputState xi{};
  ASSERT_EQ(ReadJoypadXInputState(1, &xi), 0);
  EXPECT_EQ(xi.ThumbLX, 16000);
  EXPECT_EQ(xi.ThumbLY, 16000);
  EXPECT_EQ(xi.Buttons[12], 1) << "A";
  EXPECT_EQ(xi.Buttons[4], 1) << "start";
  EXPECT_EQ(ReadJoypadXInputState(2, &xi), -1) << "the stick is no XInput pad";
  EXPECT_EQ(xi.ThumbLX, 0);

  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 0);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(1), 12) << "point of view 4500 with the stick centred";
  EXPECT_EQ(GetJoypadPovAngles(1, 0), 4500);
  EXPECT_EQ(GetJoypadPovAngles(1, 1), -1);
  EXPECT_EQ(GetJoypadPovAngles(1, 4), -1);
  JoypadDirectInputState di{};
  ASSERT_EQ(ReadJoypadDirectInputState(1, &di), 0);
  EXPECT_EQ(di.Z, 1000) << "the left trigger";

  // The stick through DirectInput (range -1000..1000, dead zone applied by the device).
  SDL_JoystickSetVirtualAxis(stick, 0, -32768);
  SDL_JoystickSetVirtualAxis(stick, 1, 5000);  // inside the dead zone
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_DOWN);
  SDL_JoystickSetVirtualButton(stick, 5, 1);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(2), 2 | 1 | (1 << 9)) << "left, down, button 5";
  ASSERT_EQ(GetJoypadAnalog(&x, &y, 2), 0);
  EXPECT_EQ(x, -1000);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(GetJoypadPovAngles(2, 0), 18000);
  EXPECT_EQ(GetJoypadState(3), 0);

  ASSERT_EQ(ReadJoypadDirectInputState(3, &di), -1);
  EXPECT_EQ(di.X, 0);
  EXPECT_EQ(di.Pov[3], 0xFFFFFFFFu);
  EXPECT_EQ(ReadJoypadDirectInputState(1, nullptr), -1);
}

TEST_F(JoypadTest, DeadZonesClampAndReachTheConversion) {
  SDL_Joystick* pad = AttachPad();
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(QueryJoypadDeadZone(1), 0.35);
  EXPECT_EQ(QueryJoypadDeadZone(2), -1.0);
  ASSERT_EQ(SetJoypadDeadZoneRatio(1, 2.0), 0);
  EXPECT_EQ(QueryJoypadDeadZone(1), 1.0);
  EXPECT_EQ(InputState.joypads[0].deadZone, 65536);
  EXPECT_EQ(SetJoypadDeadZoneRatio(5, 0.5), 0) << "no such pad";
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32000);
  NextMillisecond();
  int x = 7, y = 7;
  ASSERT_EQ(GetJoypadAnalog(&x, &y, 1), 0);
  EXPECT_EQ(x, 0) << "everything short of the end lies in a full dead zone";
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  NextMillisecond();
  ASSERT_EQ(GetJoypadAnalog(&x, nullptr, 1), 0);
  EXPECT_EQ(x, 1000);

  ASSERT_EQ(SetJoypadDeadZoneRatio(1, std::nan("")), 0);
  EXPECT_EQ(QueryJoypadDeadZone(1), 0.0);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 16384);
  NextMillisecond();
  ASSERT_EQ(GetJoypadAnalog(&x, nullptr, 1), 0);
  EXPECT_EQ(x, 500);

  // A pad with its own dead zone keeps it when the default changes.
  ASSERT_EQ(SetJoypadDefaultDeadZone(-3.0), 0);
  EXPECT_EQ(GetJoypadDefaultDeadZone(), 0.0);
  EXPECT_EQ(InputState.joypads[0].ownDeadZone, 1);
  ASSERT_EQ(SetJoypadDefaultDeadZone(0.25), 0);
  EXPECT_EQ(QueryJoypadDeadZone(1), 0.0);
}

TEST_F(JoypadTest, XInputVibrationSplitsThePowerAndStopsAfterItsTime) {
  AttachPad();
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(InputState.joypads[0].motor[0].power, 0) << "an XInput pad starts at power 0";
  ASSERT_EQ(StartJoypadVibration(1, 750, 300, -1), 0);
  EXPECT_EQ(InputState.joypads[0].motor[0].power, 10000);
  EXPECT_EQ(InputState.joypads[0].motor[1].power, 5000);
  EXPECT_EQ(rumble_.Low, 65535);
  EXPECT_EQ(rumble_.High, 32767) << "power 5000 sends 32767";
  // The two motors' times start one after the other: wait for both.
  for (int i = 0; i < 100 && (InputState.joypads[0].motor[0].playing || InputState.joypads[0].motor[1].playing); ++i) {
    SDL_Delay(10);
    PumpMessages();
  }
  EXPECT_EQ(InputState.joypads[0].motor[0].playing, 0);
  EXPECT_EQ(InputState.joypads[0].motor[1].playing, 0);
  EXPECT_EQ(InputState.joypads[0].motor[0].power, 10000) << "a stop resets the power";
  EXPECT_EQ(rumble_.Low, 0);
  EXPECT_EQ(rumble_.High, 0);

  ASSERT_EQ(StartJoypadVibration(1, 100, -1, 1), 0);
  EXPECT_EQ(rumble_.High, 6553);
  ASSERT_EQ(StartJoypadVibration(1, 0, -1, 1), 0) << "power 0 stops";
  EXPECT_EQ(rumble_.High, 0);
  ASSERT_EQ(StartJoypadVibration(1, 500, -1, 7), 0) << "no such motor";
  ASSERT_EQ(StartJoypadVibration(2, 500, -1, 0), 0) << "no such pad";
  EXPECT_EQ(rumble_.Low, 0);
  ASSERT_EQ(StartJoypadVibration(1, 1000, -1, 0), 0);
  EXPECT_EQ(rumble_.Low, 65535);
  ASSERT_EQ(SetJoypadExclusiveMode(0), 0);
  EXPECT_EQ(rumble_.Low, 0) << "background pads do not vibrate";
  ASSERT_EQ(StopJoypadVibration(1, -1), 0);
  EXPECT_EQ(InputState.joypads[0].motor[0].playing, 0);
}

TEST_F(JoypadTest, DirectInputPadVibratesThroughItsEffects) {
  AttachStick(0x1234, 0x0001, true);
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  const JoypadState& pad = InputState.joypads[0];
  ASSERT_NE(pad.device, nullptr);
  ASSERT_NE(pad.motor[0].effect, nullptr);
  ASSERT_NE(pad.motor[1].effect, nullptr);
  EXPECT_EQ(pad.motor[0].power, 10000);
  EXPECT_EQ(GetJoypadKind(1), 0) << "an unknown product";
  ASSERT_EQ(StartJoypadVibration(1, -1, -1, 0), 0) << "keeps the power of 10000";
  EXPECT_EQ(pad.motor[0].playing, 1);
  EXPECT_GT(rumble_.Low, 0);
  ASSERT_EQ(StopJoypadVibration(1, 0), 0);
  EXPECT_EQ(pad.motor[0].playing, 0);
  EXPECT_EQ(rumble_.Low, 0);
}

TEST_F(JoypadTest, BackgroundPadsGetNoEffects) {
  AttachStick(0x1234, 0x0001, true);
  SetJoypadExclusiveMode(0);
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(InputState.joypads[0].motor[0].effect, nullptr);
  EXPECT_EQ(Joypad_CanVibrate(&InputState.joypads[0], 0), 0);
  ASSERT_EQ(StartJoypadVibration(1, 1000, -1, -1), 0);
  EXPECT_EQ(InputState.joypads[0].motor[0].playing, 0);
  EXPECT_EQ(rumble_.Calls, 0);
}

TEST_F(JoypadTest, XboxPadsStayUnderDirectInputWhenAsked) {
  AttachPad();
  SetXboxPadsUnderDirectInput(1);
  Start();
  EXPECT_EQ(GetJoypadCount(), 2) << "the XInput pad and its DirectInput twin";
  EXPECT_EQ(IsXInputJoypad(1), 1);
  EXPECT_EQ(IsXInputJoypad(2), 0);
}

TEST_F(JoypadTest, WithoutXInputTheControllerComesThroughDirectInput) {
  AttachPad();
  SetUseXInput(0);
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(IsXInputJoypad(1), 0);
  EXPECT_EQ(GetJoypadKind(1), 1) << "0x045E/0x028E";
}

TEST_F(JoypadTest, WinmmJoysticksWhenDirectInputIsOff) {
  SDL_Joystick* stick = AttachStick();
  SetUseDirectInput(0);
  SetUseXInput(0);
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(GetJoypadKind(1), -1) << "a winmm pad has no type";
  EXPECT_EQ(GetJoypadDeviceNameW(1, nullptr, nullptr), -1);
  EXPECT_EQ(GetJoypadButtonCount(1), 8);
  SDL_JoystickSetVirtualAxis(stick, 0, 32767);
  SDL_JoystickSetVirtualAxis(stick, 1, 8000);  // winmm 40767: inside the dead zone
  SDL_JoystickSetVirtualButton(stick, 2, 1);
  SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_LEFT);
  NextMillisecond();
  int x = 0, y = 0;
  ASSERT_EQ(GetJoypadAnalog(&x, &y, 1), 0);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(GetJoypadState(1), 4 | 2 | (1 << 6));

  // A device change finds the pads again, winmm ones included.
  WinApi.SendMessageW(GetAppWindow(), WM_DEVICECHANGE, 7, 0);
  PumpMessages();
  EXPECT_EQ(GetJoypadCount(), 1);
}

TEST_F(JoypadTest, DeviceChangeRedetectsThePads) {
  Start();
  EXPECT_EQ(GetJoypadCount(), 0);
  AttachStick();
  for (int i = 0; i < 50 && GetJoypadCount() == 0; ++i) NextMillisecond();
  EXPECT_EQ(GetJoypadCount(), 1) << "WM_DEVICECHANGE reached the pump";
  EXPECT_EQ(RedetectJoypads(), 0);
  EXPECT_EQ(GetJoypadCount(), 1);
}

TEST_F(JoypadTest, XInputStickValuesWithTheDefaultDeadZone) {
  SDL_Joystick* pad = AttachPad();
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  struct Case {
    int Value, X;
  } cases[] = {{16000, 212}, {11000, 0}, {-32768, -1000}, {32767, 1000}, {-16000, -212}, {11469, 0}, {-11469, 0}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, c.Value);
    NextMillisecond();
    int x = 0;
    ASSERT_EQ(GetJoypadAnalog(&x, nullptr, 1), 0);
    EXPECT_EQ(x, c.X) << c.Value;
  }
}

TEST_F(JoypadTest, LongNamesStayInsideTheCallersBuffer) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xE3\x81\x82";  // あ: two bytes each in the narrow encoding
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
  d.naxes = 2;
  d.nbuttons = 2;
  d.name = name.c_str();
  int index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(index, 0);
  int id = SDL_JoystickGetDeviceInstanceID(index);
  Start();
  ASSERT_EQ(GetJoypadCount(), 1);
  char16_t wide[260];
  ASSERT_EQ(GetJoypadDeviceNameW(1, wide, nullptr), 0);
  EXPECT_EQ(std::u16string(wide), std::u16string(200, u'\u3042'));
  char buffer[300];
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_EQ(GetJoypadDeviceName(1, buffer, nullptr), 0);
  std::vector<char> full(2000);
  ASSERT_GT(Text_Convert(wide, -1, KV_ENCODING_UTF16LE, full.data(), full.size(), GetNarrowEncoding()), 0);
  size_t perChar = std::strlen(full.data()) / 200;
  ASSERT_GE(perChar, 2u);
  size_t length = std::strlen(buffer);
  EXPECT_LE(length, 259u);
  EXPECT_EQ(length % perChar, 0u) << "never part of a character";
  EXPECT_GT(length + perChar, 259u) << "as much as fits";
  EXPECT_EQ(std::memcmp(buffer, full.data(), length), 0);
  EXPECT_EQ(buffer[260], 0x5A) << "nothing written past 260 bytes";
  LibraryShutdown();
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }
}

// A pad pulled out between two frames and read before the next pump: the
// read finds it gone (its pump finds the pads again and releases every
// device), and the query reports nothing for it, even when another pad has
// taken its number. Every pad holds button 0, the stick right and up and the
// hat right, so that any state read from a stale record or another pad
// shows.
enum class PadQuery { Bits, DirectInputState, Pov, Analog, AnalogRight };
struct PulledPadCase {
  int Pads;    // attached before start-up; at most 16 are registered
  int Pulled;  // the pad number pulled out and read
  PadQuery Query;
};

class PulledPadTest : public InputLibraryTest, public ::testing::WithParamInterface<PulledPadCase> {};

TEST_P(PulledPadTest, ReadsAsNothingBeforeThePump) {
  const PulledPadCase& c = GetParam();
  std::vector<SDL_Joystick*> sticks;
  for (int i = 0; i < c.Pads; ++i) {
    SDL_Joystick* stick = AttachStick(0x1234, static_cast<Uint16>(0x0100 + i));
    SDL_JoystickSetVirtualAxis(stick, 0, 32767);
    SDL_JoystickSetVirtualAxis(stick, 1, -32768);
    SDL_JoystickSetVirtualAxis(stick, 2, 32767);
    SDL_JoystickSetVirtualAxis(stick, 3, 32767);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHT);
    SDL_JoystickSetVirtualButton(stick, 0, 1);
    sticks.push_back(stick);
  }
  Start();
  ASSERT_EQ(GetJoypadCount(), std::min(c.Pads, 16));
  const int held = 4 | 8 | (1 << 4);  // right, up, button 0
  NextMillisecond();
  ASSERT_EQ(GetJoypadState(c.Pulled), held) << "held before it is pulled";

  Detach(sticks[c.Pulled - 1]);
  SDL_Delay(2);  // a later millisecond: the read is not skipped
  switch (c.Query) {
    case PadQuery::Bits:
      EXPECT_EQ(GetJoypadState(c.Pulled), 0);
      break;
    case PadQuery::DirectInputState: {
      JoypadDirectInputState di;
      std::memset(&di, 0x5A, sizeof di);
      EXPECT_EQ(ReadJoypadDirectInputState(c.Pulled, &di), -1);
      JoypadDirectInputState nothing{};
      for (uint32_t& pov : nothing.Pov) pov = 0xFFFFFFFFu;
      EXPECT_EQ(std::memcmp(&di, &nothing, sizeof di), 0) << "zero axes and buttons, centred points of view";
      break;
    }
    case PadQuery::Pov:
      EXPECT_EQ(GetJoypadPovAngles(c.Pulled, 0), -1);
      break;
    case PadQuery::Analog:
    case PadQuery::AnalogRight: {
      int x = 7, y = 7;
      int result = c.Query == PadQuery::Analog ? GetJoypadAnalog(&x, &y, c.Pulled) : GetJoypadAnalogRight(&x, &y, c.Pulled);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
      break;
    }
  }
  PumpMessages();
  EXPECT_EQ(GetJoypadCount(), std::min(c.Pads - 1, 16)) << "found again";
  if (c.Pads > 16) EXPECT_EQ(GetJoypadState(16), held) << "the seventeenth pad came in";
}

INSTANTIATE_TEST_SUITE_P(Pads, PulledPadTest,
                         ::testing::Values(PulledPadCase{3, 3, PadQuery::Bits}, PulledPadCase{3, 2, PadQuery::Bits},
                                           PulledPadCase{17, 8, PadQuery::Bits}, PulledPadCase{17, 16, PadQuery::Bits},
                                           PulledPadCase{3, 3, PadQuery::DirectInputState},
                                           PulledPadCase{17, 8, PadQuery::DirectInputState},
                                           PulledPadCase{17, 16, PadQuery::Pov}, PulledPadCase{3, 2, PadQuery::Analog},
                                           PulledPadCase{17, 8, PadQuery::AnalogRight}));

// The axes beyond X and Y of a pad's DirectInput form.
void ExpectOtherAxes(int number, int z, int rx, int ry, int rz) {
  JoypadDirectInputState di{};
  ASSERT_EQ(ReadJoypadDirectInputState(number, &di), 0);
  EXPECT_EQ(di.Z, z);
  EXPECT_EQ(di.Rx, rx);
  EXPECT_EQ(di.Ry, ry);
  EXPECT_EQ(di.Rz, rz);
}

// A pad that SDL knows no layout of: its axes fill X, Y, then Z and Rz (where
// a second stick sits), then Rx and Ry. Ends of an axis read as the ends of
// the range -1000..1000 whatever the dead zone.
TEST_F(JoypadTest, PlainPadsSecondStickIsZAndRz) {
  struct Case {
    int Axes;
    int Z, Rz, Rx, Ry;  // -1000, 0 (missing) or 1000, from SDL axes 2-5 at 32767, -32768, 32767, -32768
  } cases[] = {{2, 0, 0, 0, 0}, {3, 1000, 0, 0, 0}, {4, 1000, -1000, 0, 0}, {6, 1000, -1000, 1000, -1000}};
  const Sint16 values[6] = {-32768, 32767, 32767, -32768, 32767, -32768};
  for (const Case& c : cases) {
    SDL_Joystick* stick = AttachStick(0x1234, 0x0002, false, c.Axes);
    for (int i = 0; i < c.Axes; ++i) SDL_JoystickSetVirtualAxis(stick, i, values[i]);
  }
  Start();
  ASSERT_EQ(GetJoypadCount(), 4);
  NextMillisecond();
  for (int number = 1; number <= 4; ++number) {
    const Case& c = cases[number - 1];
    SCOPED_TRACE(c.Axes);
    int x = 7, y = 7;
    ASSERT_EQ(GetJoypadAnalog(&x, &y, number), 0);
    EXPECT_EQ(x, -1000);
    EXPECT_EQ(y, 1000);
    ASSERT_EQ(GetJoypadAnalogRight(&x, &y, number), 0);
    EXPECT_EQ(x, c.Z);
    EXPECT_EQ(y, c.Rz);
    ExpectOtherAxes(number, c.Z, c.Rx, c.Ry, c.Rz);
  }
}

// Game controllers: through XInput the right stick is Rx/Ry; through
// DirectInput (XInput off) a controller outside the Xbox family shows its
// right stick on Z/Rz and its triggers on Rx/Ry, a let-go trigger at the
// bottom of its range. The right stick is pushed fully right and up, the left
// trigger pulled, the right one let go. XInput's Y grows upwards: its up
// becomes -1000, as DirectInput's Y grows downwards.
TEST_F(JoypadTest, KnownControllersRightStickAndTriggers) {
  struct Case {
    Uint16 Vendor, Product;
    int Kind;
    int RightX, RightY;  // GetJoypadAnalogRight
    int Z, Rx, Ry, Rz;   // the DirectInput form
  };
  auto check = [](int number, const Case& c) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Vendor << ":" << c.Product);
    EXPECT_EQ(GetJoypadKind(number), c.Kind);
    int x = 7, y = 7;
    ASSERT_EQ(GetJoypadAnalogRight(&x, &y, number), 0);
    EXPECT_EQ(x, c.RightX);
    EXPECT_EQ(y, c.RightY);
    ASSERT_EQ(GetJoypadAnalog(&x, &y, number), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ExpectOtherAxes(number, c.Z, c.Rx, c.Ry, c.Rz);
  };
  auto attach = [this](const Case& c) {
    SDL_Joystick* pad = AttachPad(c.Vendor, c.Product);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  };
  // Through DirectInput (XInput off).
  const Case direct[] = {
      {0x054C, 0x05C4, 4, 1000, -1000, 1000, 1000, -1000, -1000},
      {0x057E, 0x2009, 8, 1000, -1000, 1000, 1000, -1000, -1000},
  };
  for (const Case& c : direct) attach(c);
  SetUseXInput(0);
  Start();
  ASSERT_EQ(GetJoypadCount(), 2);
  EXPECT_EQ(IsXInputJoypad(1), 0);
  NextMillisecond();
  check(1, direct[0]);
  check(2, direct[1]);
  LibraryShutdown();

  // Through XInput: Z holds the triggers (left positive), Rz nothing.
  SetUseXInput(1);
  Start();
  ASSERT_EQ(GetJoypadCount(), 2);
  EXPECT_EQ(IsXInputJoypad(1), 1);
  NextMillisecond();
  check(1, Case{0x054C, 0x05C4, 2, 1000, -1000, 1000, 1000, -1000, 0});
}

}  // namespace
