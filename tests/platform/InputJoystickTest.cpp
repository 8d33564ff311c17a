// Game controllers: SDL virtual joysticks stand in for pads. A plain flight
// stick (four axes, six buttons, one hat) and a game controller with motors
// are read through DirectInput (enumeration, data format, ranges, dead
// zones, points of view, buffered data, effects as rumble), XInput and
// winmm; attaching and detaching them sends WM_DEVICECHANGE.
#include "InputTestSupport.h"
#include "winmm/Winmm.h"
#include "xinput1_4/Xinput.h"

#include <xinput.h>

#include <cstring>
#include <string>

namespace {

using namespace inputtest;

// What the pad's motors were last told. Calls counts the requests, which separates "never asked"
// from "asked for zero".
struct Rumble {
  int Calls = 0;
  Uint16 Low = 0;
  Uint16 High = 0;
};

// Stands in for the driver's rumble function. SDL passes back the userdata given in the
// description, here the fixture's rumble_, and takes 0 as success.
int SDLCALL RecordRumble(void* data, Uint16 low, Uint16 high) {
  auto* r = static_cast<Rumble*>(data);
  r->Calls++;
  r->Low = low;
  r->High = high;
  return 0;
}

// Copies each entry, so the list stays usable after the enumeration returns. The context must be a
// vector of DIDEVICEINSTANCEW.
BOOL CALLBACK CollectDevices(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
  static_cast<std::vector<DIDEVICEINSTANCEW>*>(context)->push_back(*instance);
  return DIENUM_CONTINUE;
}

// Counts its calls and stops at once, so a count above 1 would mean that DIENUM_STOP was ignored.
BOOL CALLBACK StopAtFirst(LPCDIDEVICEINSTANCEW, LPVOID context) {
  ++*static_cast<int*>(context);
  return DIENUM_STOP;
}

// Fixture that owns the DirectInput object, the SDL joysticks and their virtual devices. Virtual
// devices belong to SDL and not to the fixture, so each test has to detach its own or the next one
// would enumerate them.
class InputJoystickTest : public InputWindowTest {
 protected:
  void SetUp() override {
    InputWindowTest::SetUp();
    di_ = CreateDirectInput();
    ASSERT_NE(di_, nullptr);
  }
  // Works from the outside in: DirectInput first, then the open joysticks, then the virtual
  // devices behind them. The null checks let a test close a joystick itself as long as it clears
  // the pointer.
  void TearDown() override {
    if (di_ != nullptr) di_->Release();
    if (stick_ != nullptr) SDL_JoystickClose(stick_);
    if (pad_ != nullptr) SDL_JoystickClose(pad_);
    // Looks the index up again for each device, because indexes shift when one is detached while
    // instance ids stay the same.
    for (int id : attached_) SDL_JoystickDetachVirtual(DeviceIndexOf(id));
    InputWindowTest::TearDown();
  }

  // Turns a lasting instance id into the current device index, which is what
  // SDL_JoystickDetachVirtual takes. Returns -1 when no such joystick is attached.
  static int DeviceIndexOf(int instanceId) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == instanceId) return i;
    }
    return -1;
  }

  // Attaches and opens a virtual device. It records the instance id for TearDown, since the index
  // returned here holds only until the device list changes. The caller keeps the handle in stick_
  // or pad_, where it gets closed.
  SDL_Joystick* Attach(const SDL_VirtualJoystickDesc& desc) {
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    EXPECT_NE(joy, nullptr);
    attached_.push_back(SDL_JoystickInstanceID(joy));
    return joy;
  }

  // A joystick without a Rumble callback, so DirectInput reports no force feedback for it and
  // refuses to create effects.
  void AttachStick() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 4;
    d.nbuttons = 6;
    d.nhats = 1;
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    d.name = "Virtual Stick";
    stick_ = Attach(d);
  }

  // The default ids are those of the DualShock 4 in the table of layouts below. The pad has no
  // hat: its direction pad is four buttons, which DirectInput must turn into a point of view.
  void AttachPad(Uint16 vendor = 0x054C, Uint16 product = 0x05C4) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = "Virtual Pad";
    // SDL keeps this pointer for as long as the pad is attached. rumble_ is a member, so it is
    // still there when TearDown detaches the pad.
    d.userdata = &rumble_;
    d.Rumble = RecordRumble;
    pad_ = Attach(d);
  }

  // Type takes either a device class or a single device type; the enumeration test uses both
  // kinds.
  std::vector<DIDEVICEINSTANCEW> Enumerate(DWORD type, DWORD flags) {
    std::vector<DIDEVICEINSTANCEW> found;
    EXPECT_EQ(di_->EnumDevices(type, CollectDevices, &found, flags), DI_OK);
    return found;
  }

  // Creates and acquires the DirectInput device of the pad or stick found
  // by enumeration at `position`, with the joystick format and range -1000..1000.
  IDirectInputDevice8W* OpenDevice(size_t position, DWORD level) {
    // The position counts attached game controllers only, without keyboard and mouse. With a stick
    // attached before a pad, the stick is 0 and the pad 1.
    std::vector<DIDEVICEINSTANCEW> pads = Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY);
    EXPECT_GT(pads.size(), position);
    // EXPECT_GT does not stop the function, so this return prevents reading past the end. Callers
    // check for null.
    if (pads.size() <= position) return nullptr;
    IDirectInputDevice8W* device = nullptr;
    EXPECT_EQ(di_->CreateDevice(pads[position].guidInstance, &device, nullptr), DI_OK);
    // The data format has to be set before the device is acquired. The level and range follow here
    // for the same reason: an acquired device refuses many changes.
    EXPECT_EQ(device->SetDataFormat(&JoystickFormat().Format), DI_OK);
    EXPECT_EQ(device->SetCooperativeLevel(window_, level), DI_OK);
    DIPROPRANGE range = RangeProperty(DIPH_DEVICE, 0, -1000, 1000);
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    EXPECT_EQ(device->Acquire(), DI_OK);
    // The caller owns the returned reference and has to release it.
    return device;
  }

  IDirectInput8W* di_ = nullptr;
  // Null means there is nothing to close. A test that closes a joystick itself must reset its
  // pointer, or TearDown closes it again.
  SDL_Joystick* stick_ = nullptr;
  SDL_Joystick* pad_ = nullptr;
  // Instance ids still to be detached. A test that detaches a device must take its id out again.
  std::vector<int> attached_;
  Rumble rumble_;
};

TEST_F(InputJoystickTest, EnumerationReportsWhatSdlSees) {
  EXPECT_EQ(Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY).size(), 0u);
  AttachStick();
  AttachPad();
  std::vector<DIDEVICEINSTANCEW> all = Enumerate(DI8DEVCLASS_ALL, 0);
  // The order is fixed: keyboard, mouse, then the controllers in the order they were attached. The
  // indexes below rely on it.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(GET_DIDEVICE_TYPE(all[0].dwDevType), DI8DEVTYPE_KEYBOARD);
  EXPECT_EQ(GET_DIDEVICE_TYPE(all[1].dwDevType), DI8DEVTYPE_MOUSE);
  EXPECT_EQ(std::u16string(all[2].tszProductName), u"Virtual Stick");
  EXPECT_EQ(std::u16string(all[2].tszInstanceName), u"Virtual Stick");
  EXPECT_EQ(GET_DIDEVICE_TYPE(all[2].dwDevType), DI8DEVTYPE_JOYSTICK);
  EXPECT_EQ(all[2].guidProduct.Data1, 0x56781234u) << "product id high, vendor id low";
  // The rest of the product GUID: two zero bytes and the letters PIDVID, the mark of a GUID built
  // from USB ids.
  const BYTE pidvid[8] = {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
  EXPECT_EQ(std::memcmp(all[2].guidProduct.Data4, pidvid, 8), 0);
  EXPECT_EQ(std::u16string(all[3].tszInstanceName), u"Controller (XBOX 360 For Windows)")
      << "a pad that XInput serves carries the name that tells it apart";
  EXPECT_EQ(std::u16string(all[3].tszProductName), u"Virtual Pad");
  EXPECT_EQ(GET_DIDEVICE_TYPE(all[3].dwDevType), DI8DEVTYPE_GAMEPAD);
  // Product 0x05C4 in the high half and vendor 0x054C in the low half.
  EXPECT_EQ(all[3].guidProduct.Data1, 0x05C4054Cu);

  EXPECT_EQ(Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY).size(), 2u);
  EXPECT_EQ(Enumerate(DI8DEVCLASS_KEYBOARD, 0).size(), 1u);
  EXPECT_EQ(Enumerate(DI8DEVCLASS_POINTER, 0).size(), 1u);
  // A single device type instead of a class: the pad matches, the flight stick does not.
  EXPECT_EQ(Enumerate(DI8DEVTYPE_GAMEPAD, 0).size(), 1u);
  std::vector<DIDEVICEINSTANCEW> feedback = Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_FORCEFEEDBACK);
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(std::u16string(feedback[0].tszProductName), u"Virtual Pad");
  int calls = 0;
  // Four devices are present, so one call shows that the callback's answer ends the enumeration.
  EXPECT_EQ(di_->EnumDevices(DI8DEVCLASS_ALL, StopAtFirst, &calls, 0), DI_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(di_->EnumDevices(DI8DEVCLASS_ALL, nullptr, nullptr, 0), DIERR_INVALIDPARAM);
  EXPECT_EQ(di_->EnumDevices(7, CollectDevices, &all, 0), DIERR_INVALIDPARAM);
  EXPECT_EQ(di_->GetDeviceStatus(all[2].guidInstance), DI_OK);
}

TEST_F(InputJoystickTest, DirectInputReadsAxesButtonsAndPointOfView) {
  AttachStick();
  IDirectInputDevice8W* device = OpenDevice(0, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  ASSERT_NE(device, nullptr);
  // Dead zones are in ten-thousandths of the way from the centre, so 3500 is 35%. The 11000 set on
  // Y is about 34% of 32767 and must read as 0.
  DIPROPDWORD dead = DwordProperty(DIPH_BYOFFSET, DIJOFS_Y, 3500);
  ASSERT_EQ(device->SetProperty(DIPROP_DEADZONE, &dead.diph), DI_OK);
  DIPROPDWORD buffer = DwordProperty(DIPH_DEVICE, 0, 32);
  // OpenDevice() has already acquired the device, and the buffer size cannot change in that state.
  // The same property is accepted further down, after Unacquire().
  EXPECT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph), DIERR_ACQUIRED);

  SDL_JoystickSetVirtualAxis(stick_, 0, 32767);
  SDL_JoystickSetVirtualAxis(stick_, 1, 11000);  // inside Y's dead zone
  SDL_JoystickSetVirtualAxis(stick_, 2, -32768);
  // 16384 of 32767 is half way, which gives 500 in the range -1000..1000.
  SDL_JoystickSetVirtualAxis(stick_, 3, 16384);
  SDL_JoystickSetVirtualButton(stick_, 0, 1);
  SDL_JoystickSetVirtualButton(stick_, 5, 1);
  SDL_JoystickSetVirtualHat(stick_, 0, SDL_HAT_RIGHTDOWN);
  // DI_NOEFFECT is a success code: the device needs no polling, and GetDeviceState brings the new
  // values by itself.
  ASSERT_EQ(device->Poll(), DI_NOEFFECT);
  DIJOYSTATE state;
  ASSERT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 1000);
  EXPECT_EQ(state.lY, 0);
  EXPECT_EQ(state.lZ, -1000);
  EXPECT_EQ(state.lRz, 500) << "the fourth axis: the second stick's other half";
  EXPECT_EQ(state.lRx, 0) << "an axis the stick lacks";
  EXPECT_EQ(state.lRy, 0);
  // Points of view are in hundredths of a degree clockwise from up; right and down together is 135
  // degrees, so 13500.
  EXPECT_EQ(state.rgdwPOV[0], 13500u);
  EXPECT_EQ(state.rgdwPOV[1], 0xFFFFFFFFu) << "points of view the stick lacks read as centred";
  EXPECT_EQ(state.rgbButtons[0], 0x80);
  EXPECT_EQ(state.rgbButtons[5], 0x80);
  EXPECT_EQ(state.rgbButtons[1], 0);
  EXPECT_EQ(state.rgbButtons[6], 0);

  // The limits passed in are placeholders that GetProperty overwrites.
  DIPROPRANGE range = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, 0, 0);
  ASSERT_EQ(device->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, -1000);
  EXPECT_EQ(range.lMax, 1000);
  range = RangeProperty(DIPH_BYOFFSET, DIJOFS_RX, 0, 0);
  EXPECT_EQ(device->GetProperty(DIPROP_RANGE, &range.diph), DIERR_OBJECTNOTFOUND);
  // A range with equal ends has no width to scale an axis into, so it is refused.
  range = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, 5, 5);
  EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DIERR_INVALIDPARAM);
  // One more than 10000, the whole travel of the axis.
  dead = DwordProperty(DIPH_BYOFFSET, DIJOFS_X, 10001);
  EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &dead.diph), DIERR_INVALIDPARAM);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 4u);
  EXPECT_EQ(caps.dwButtons, 6u);
  EXPECT_EQ(caps.dwPOVs, 1u);
  EXPECT_EQ(caps.dwFlags & DIDC_ATTACHED, DIDC_ATTACHED);
  EXPECT_EQ(caps.dwFlags & DIDC_FORCEFEEDBACK, 0u);
  IDirectInputEffect* effect = nullptr;
  EXPECT_EQ(device->CreateEffect(GUID_Sine, nullptr, &effect, nullptr), DIERR_DEVICENOTREG) << "no motors";

  // Buffered data: the changes between two readings, in object order.
  ASSERT_EQ(device->Unacquire(), DI_OK);
  ASSERT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph), DI_OK);
  ASSERT_EQ(device->Acquire(), DI_OK);
  // Three changes since Acquire(). Button 0 and the other axes keep their values, so they add no
  // entries.
  SDL_JoystickSetVirtualAxis(stick_, 0, 0);
  SDL_JoystickSetVirtualButton(stick_, 5, 0);
  SDL_JoystickSetVirtualHat(stick_, 0, SDL_HAT_CENTERED);
  DIDEVICEOBJECTDATA data[8];
  // Goes in as the number of entries that fit and comes back as the number written.
  DWORD count = 8;
  ASSERT_EQ(device->GetDeviceData(sizeof data[0], data, &count, 0), DI_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(data[0].dwOfs, DIJOFS_X);
  EXPECT_EQ(data[0].dwData, 0u);
  // Object order is not offset order: the button comes before the point of view, although the
  // point of view lies earlier in DIJOYSTATE.
  EXPECT_EQ(data[1].dwOfs, DIJOFS_BUTTON(5));
  EXPECT_EQ(data[1].dwData, 0u);
  EXPECT_EQ(data[2].dwOfs, DIJOFS_POV(0));
  EXPECT_EQ(data[2].dwData, 0xFFFFFFFFu);
  device->Release();
}

TEST_F(InputJoystickTest, EffectsPlayAsRumbleOnlyWhileAcquiredExclusively) {
  AttachPad();
  IDirectInputDevice8W* device = OpenDevice(0, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  ASSERT_NE(device, nullptr);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwFlags & DIDC_FORCEFEEDBACK, DIDC_FORCEFEEDBACK);
  // Fewer than the virtual pad has: the direction pad, for one, is reported as a point of view and
  // not as buttons.
  EXPECT_EQ(caps.dwButtons, 10u);

  // The sine effect a program makes for its second motor.
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};
  // Times are in microseconds: half a second of attack from level 0 and one second of fade to 0.
  // The periodic part below it runs at full magnitude with a period of 1.5 seconds.
  DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  DIEFFECT sine{};
  sine.dwSize = sizeof sine;
  sine.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
  sine.dwDuration = INFINITE;
  sine.dwGain = 10000;
  sine.dwTriggerButton = DIEB_NOTRIGGER;
  sine.cAxes = 2;
  sine.rgdwAxes = axes;
  sine.rglDirection = directions;
  sine.lpEnvelope = &envelope;
  sine.cbTypeSpecificParams = sizeof periodic;
  sine.lpvTypeSpecificParams = &periodic;
  IDirectInputEffect* high = nullptr;
  ASSERT_EQ(device->CreateEffect(GUID_Sine, &sine, &high, nullptr), DI_OK);
  DICONSTANTFORCE force{5000};
  // The copy shares the axes and directions arrays with the sine effect; only the flags, the
  // envelope and the type's own parameters differ.
  DIEFFECT constant = sine;
  constant.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
  constant.lpEnvelope = nullptr;
  constant.cbTypeSpecificParams = sizeof force;
  constant.lpvTypeSpecificParams = &force;
  IDirectInputEffect* low = nullptr;
  ASSERT_EQ(device->CreateEffect(GUID_ConstantForce, &constant, &low, nullptr), DI_OK);
  DIEFFECT broken = constant;
  // The size has to match the effect type's structure. With 3 the creation fails and leaves the
  // out pointer null.
  broken.cbTypeSpecificParams = 3;
  IDirectInputEffect* refused = nullptr;
  EXPECT_EQ(device->CreateEffect(GUID_ConstantForce, &broken, &refused, nullptr), DIERR_INVALIDPARAM);
  EXPECT_EQ(refused, nullptr);

  // Effects can be created on a device that is not held exclusively, but starting one is refused
  // before any request reaches the motors.
  EXPECT_EQ(high->Start(INFINITE, 0), DIERR_NOTEXCLUSIVEACQUIRED);
  EXPECT_EQ(rumble_.Calls, 0);
  // The cooperative level can only change while the device is not acquired, hence this order.
  ASSERT_EQ(device->Unacquire(), DI_OK);
  ASSERT_EQ(device->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_EXCLUSIVE), DI_OK);
  ASSERT_EQ(device->Acquire(), DI_OK);
  ASSERT_EQ(high->Start(INFINITE, 0), DI_OK);
  ASSERT_EQ(low->Start(1, 0), DI_OK);
  // 65535 * 5000 / 10000 is 32767.5, cut to 32767. The constant force drives the low motor and the
  // sine the high one.
  EXPECT_EQ(rumble_.Low, 32767) << "constant force 5000 of 10000";
  // Full strength right after the start, even though the envelope's attack begins at level 0.
  EXPECT_EQ(rumble_.High, 65535);
  DWORD status = 0;
  ASSERT_EQ(high->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, DIEGES_PLAYING);

  force.lMagnitude = -10000;  // the motor knows no direction
  // The effect is changed while it plays. constant still points at force, so handing it over again
  // carries the new magnitude, and -10000 counts as 10000.
  ASSERT_EQ(low->SetParameters(&constant, DIEP_TYPESPECIFICPARAMS), DI_OK);
  EXPECT_EQ(rumble_.Low, 65535);
  DIPROPDWORD gain = DwordProperty(DIPH_DEVICE, 0, 5000);
  // The device gain multiplies every effect: 65535 at 5000 of 10000 gives 32767. Unlike the buffer
  // size, it can be set while the device is acquired.
  ASSERT_EQ(device->SetProperty(DIPROP_FFGAIN, &gain.diph), DI_OK);
  EXPECT_EQ(rumble_.Low, 32767);
  ASSERT_EQ(high->Stop(), DI_OK);
  // The motors stop separately; the constant force goes on at the level it had.
  EXPECT_EQ(rumble_.High, 0);
  EXPECT_EQ(rumble_.Low, 32767);
  ASSERT_EQ(device->Unacquire(), DI_OK);
  EXPECT_EQ(rumble_.Low, 0) << "losing the device stops every effect";
  // The effect outlives the loss of the device: it still answers, and only its playing state is
  // gone.
  ASSERT_EQ(low->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, 0u);
  // Release returns the references left. Three zeros show that the effects and the device hold no
  // leftover references to one another.
  EXPECT_EQ(low->Release(), 0u);
  EXPECT_EQ(high->Release(), 0u);
  EXPECT_EQ(device->Release(), 0u);
}

TEST_F(InputJoystickTest, XInputServesGameControllers) {
  XINPUT_STATE state{};
  EXPECT_EQ(xinput::XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  AttachStick();  // not a game controller: XInput does not see it
  EXPECT_EQ(xinput::XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  AttachPad(0x045E, 0x028E);
  // The pad is SDL's second joystick but XInput's slot 0, because slots count game controllers
  // only.
  ASSERT_EQ(xinput::XInputGetState(0, &state), ERROR_SUCCESS);
  DWORD first = state.dwPacketNumber;
  EXPECT_EQ(xinput::XInputGetState(1, &state), ERROR_DEVICE_NOT_CONNECTED);
  // There are four slots, 0 to 3. An index past them is a bad argument, while an empty slot is a
  // missing device.
  EXPECT_EQ(xinput::XInputGetState(4, &state), ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(xinput::XInputGetState(0, nullptr), ERROR_BAD_ARGUMENTS);

  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualButton(pad_, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX, 16000);
  SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  ASSERT_EQ(xinput::XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_NE(state.dwPacketNumber, first);
  EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_LEFT | XINPUT_GAMEPAD_START);
  EXPECT_EQ(state.Gamepad.sThumbLX, 16000);
  // SDL's Y grows downwards, so the sign flips. Negating -32768 gives 32768, which does not fit a
  // SHORT, and the value ends at 32767.
  EXPECT_EQ(state.Gamepad.sThumbLY, 32767) << "XInput's Y grows upwards";
  EXPECT_EQ(state.Gamepad.bRightTrigger, 255);
  EXPECT_EQ(state.Gamepad.bLeftTrigger, 0);
  DWORD packet = state.dwPacketNumber;
  ASSERT_EQ(xinput::XInputGetState(0, &state), ERROR_SUCCESS);
  EXPECT_EQ(state.dwPacketNumber, packet) << "no change, same packet";

  // XInput's left motor is the low frequency one and its right motor the high one; both speeds
  // reach SDL unscaled.
  XINPUT_VIBRATION vibration{40000, 1000};
  ASSERT_EQ(xinput::XInputSetState(0, &vibration), ERROR_SUCCESS);
  EXPECT_EQ(rumble_.Low, 40000);
  EXPECT_EQ(rumble_.High, 1000);
  EXPECT_EQ(xinput::XInputSetState(2, &vibration), ERROR_DEVICE_NOT_CONNECTED);

  // The same pad through DirectInput, in the layout its Windows driver gives.
  IDirectInputDevice8W* device = OpenDevice(1, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  ASSERT_NE(device, nullptr);
  DIJOYSTATE di;
  ASSERT_EQ(device->GetDeviceState(sizeof di, &di), DI_OK);
  // The same upward push has the opposite sign here: DirectInput's Y grows downwards, as SDL's
  // does.
  EXPECT_EQ(di.lY, -1000);
  EXPECT_EQ(di.lZ, -1000) << "the right trigger pulls Z down";
  EXPECT_EQ(di.rgbButtons[0], 0x80);  // A
  EXPECT_EQ(di.rgbButtons[7], 0x80);  // start
  // Direction pad left is 270 degrees.
  EXPECT_EQ(di.rgdwPOV[0], 27000u);
  device->Release();
}

// A game controller through DirectInput: the Xbox family in the layout of
// its Windows driver (right stick on Rx/Ry, the triggers together on Z),
// every other one as a HID gamepad (right stick on Z/Rz, the triggers on Rx
// and Ry, let go at the bottom of the range). Axis values are SDL's scaled to
// the range -1000..1000 (-32768 and 32767 are its ends, 0 its middle).
TEST_F(InputJoystickTest, ControllersShowTheirSecondStickWhereTheirDriverPutsIt) {
  // Expected values with the left trigger pulled and the right stick at right and up. With 5 axes
  // Z is the trigger, Rx and Ry are the stick, and Rz does not exist. With 6 axes Z and Rz are the
  // stick, and Rx and Ry are the left trigger, pulled, and the right one, released.
  struct Case {
    Uint16 Vendor, Product;
    DWORD Axes;
    LONG Z, Rx, Ry, Rz;
  } cases[] = {
      {0x045E, 0x028E, 5, 1000, 1000, -1000, 0},   // Xbox 360: Z = left trigger - right trigger
      {0x045E, 0x02FF, 5, 1000, 1000, -1000, 0},   // Xbox One
      {0x054C, 0x05C4, 6, 1000, 1000, -1000, -1000},  // DualShock 4
      {0x057E, 0x2009, 6, 1000, 1000, -1000, -1000},  // Switch Pro
      {0x1234, 0x0001, 6, 1000, 1000, -1000, -1000},  // a controller SDL has a layout for, of no known family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Vendor << ":" << c.Product);
    AttachPad(c.Vendor, c.Product);
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // Position 0 in every round, because the end of the loop detaches the pad before the next one
    // is attached.
    IDirectInputDevice8W* device = OpenDevice(0, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    ASSERT_NE(device, nullptr);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, c.Axes);
    DIJOYSTATE di;
    ASSERT_EQ(device->GetDeviceState(sizeof di, &di), DI_OK);
    EXPECT_EQ(di.lX, -1000);
    EXPECT_EQ(di.lY, 0);
    EXPECT_EQ(di.lZ, c.Z);
    EXPECT_EQ(di.lRx, c.Rx);
    EXPECT_EQ(di.lRy, c.Ry);
    EXPECT_EQ(di.lRz, c.Rz);
    // Swaps the triggers. After the first reading Z, Rx and Ry had the same values in both
    // layouts; this second one moves different axes in each.
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);  // a trigger's raw axis runs its whole range
    SDL_JoystickSetVirtualAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    ASSERT_EQ(device->GetDeviceState(sizeof di, &di), DI_OK);
    if (c.Axes == 5) {
      EXPECT_EQ(di.lZ, -1000) << "the right trigger pulls Z down";
    } else {
      EXPECT_EQ(di.lRx, -1000);
      EXPECT_EQ(di.lRy, 1000);
    }
    // Undoes by hand what TearDown would do, in the same order, and clears pad_ and the id so that
    // TearDown does not do it again.
    device->Release();
    SDL_JoystickClose(pad_);
    pad_ = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(DeviceIndexOf(attached_.back())), 0);
    attached_.pop_back();
  }
}

TEST_F(InputJoystickTest, WinmmReadsJoysticksById) {
  JOYCAPSW caps{};
  EXPECT_EQ(winmm::joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_UNPLUGGED);
  AttachStick();
  ASSERT_EQ(winmm::joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wMid, 0x1234);
  EXPECT_EQ(caps.wPid, 0x5678);
  EXPECT_EQ(std::u16string(caps.szPname), u"Virtual Stick");
  EXPECT_EQ(caps.wNumButtons, 6u);
  EXPECT_EQ(caps.wNumAxes, 4u);
  // Z and R are present. No U or V flag appears, because the stick has neither Rx nor Ry.
  EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASPOV | JOYCAPS_POVCTS) << "the fourth axis is Rz, read as R";
  EXPECT_EQ(caps.wXmax, 65535u);
  EXPECT_EQ(winmm::joyGetDevCapsW(1, &caps, sizeof caps), JOYERR_UNPLUGGED);
  EXPECT_EQ(winmm::joyGetDevCapsW(0, &caps, 100), JOYERR_PARMS);
  EXPECT_EQ(winmm::joyGetDevCapsW(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);

  SDL_JoystickSetVirtualAxis(stick_, 0, 32767);
  SDL_JoystickSetVirtualAxis(stick_, 1, -32768);
  // winmm's axes run from 0 to 65535, which is SDL's value plus 32768: -1 becomes 32767, and the
  // untouched Z at 0 becomes 32768.
  SDL_JoystickSetVirtualAxis(stick_, 3, -1);
  SDL_JoystickSetVirtualButton(stick_, 1, 1);
  SDL_JoystickSetVirtualButton(stick_, 4, 1);
  SDL_JoystickSetVirtualHat(stick_, 0, SDL_HAT_LEFT);
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  ASSERT_EQ(winmm::joyGetPosEx(0, &info), JOYERR_NOERROR);
  EXPECT_EQ(info.dwXpos, 65535u);
  EXPECT_EQ(info.dwYpos, 0u);
  EXPECT_EQ(info.dwZpos, 32768u);
  EXPECT_EQ(info.dwRpos, 32767u);
  EXPECT_EQ(info.dwUpos, 0u) << "no Rx";
  // One bit for each button counted from 0: buttons 1 and 4 give 0x02 and 0x10. dwButtonNumber
  // below holds how many are pressed, not which.
  EXPECT_EQ(info.dwButtons, 0x12u);
  EXPECT_EQ(info.dwButtonNumber, 2u);
  EXPECT_EQ(info.dwPOV, 27000u);
  SDL_JoystickSetVirtualHat(stick_, 0, SDL_HAT_CENTERED);
  ASSERT_EQ(winmm::joyGetPosEx(0, &info), JOYERR_NOERROR);
  EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);
  info.dwSize = 40;
  EXPECT_EQ(winmm::joyGetPosEx(0, &info), JOYERR_PARMS);
  // Restores the size, so that the next call fails because of its id and not its structure.
  info.dwSize = sizeof info;
  // An id that can exist but has no joystick is unplugged; 16 lies beyond the ids winmm serves and
  // gets a different error.
  EXPECT_EQ(winmm::joyGetPosEx(16, &info), MMSYSERR_NODRIVER);
}

TEST_F(InputJoystickTest, AttachAndDetachSendDeviceChange) {
  AttachStick();
  Drain();
  std::vector<Seen> changes = Of(WM_DEVICECHANGE, WM_DEVICECHANGE);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].WParam, static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
  EXPECT_EQ(changes[0].Window, window_);

  // Opened before the stick is detached, to see what happens to a device a program already holds.
  IDirectInputDevice8W* device = OpenDevice(0, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  ASSERT_NE(device, nullptr);
  Messages().clear();
  SDL_JoystickClose(stick_);
  // Cleared, together with attached_ below, so that TearDown does not close or detach the stick a
  // second time.
  stick_ = nullptr;
  ASSERT_EQ(SDL_JoystickDetachVirtual(DeviceIndexOf(attached_[0])), 0);
  attached_.clear();
  Drain();
  EXPECT_EQ(Of(WM_DEVICECHANGE, WM_DEVICECHANGE).size(), 1u);
  DIJOYSTATE state;
  // Reading reports lost input, the usual cue to acquire again; Acquire() then tells that the
  // stick itself is gone. The device object remains valid and still has to be released.
  EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DIERR_INPUTLOST);
  EXPECT_EQ(device->Acquire(), DIERR_UNPLUGGED);
  device->Release();
  EXPECT_EQ(Enumerate(DI8DEVCLASS_GAMECTRL, 0).size(), 0u);
}

// Looks the functions up as a program does that loads its input libraries at run time. It needs no
// window or joystick, so it uses no fixture.
TEST(InputModules, TheLibraryFindsItsInputFunctionsByName) {
  struct Export {
    const char* Dll;
    const char* Function;
  };
  // The xinput entries cover several library names for the same functions, one of them in
  // capitals, as Windows ignores case in module names.
  const Export exports[] = {
      {"dinput8.dll", "DirectInput8Create"},   {"xinput1_4.dll", "XInputGetState"}, {"xinput1_3.dll", "XInputSetState"},
      {"XINPUT9_1_0.DLL", "XInputGetState"},    {"winmm.dll", "joyGetPosEx"},        {"winmm.dll", "joyGetDevCapsW"},
      {"imm32.dll", "ImmGetCompositionStringW"}, {"user32.dll", "GetTouchInputInfo"}, {"user32.dll", "RegisterTouchWindow"},
  };
  for (const Export& e : exports) {
    HMODULE module = LoadLibraryA(e.Dll);
    // Fatal, since there is no module to search without a handle. A missing function is only
    // recorded, so the remaining entries are still tried.
    ASSERT_NE(module, nullptr) << e.Dll;
    EXPECT_NE(GetProcAddress(module, e.Function), nullptr) << e.Dll << " " << e.Function;
    FreeLibrary(module);
  }
}

}  // namespace
