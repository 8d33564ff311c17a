// Korvan platform layer: the game controllers behind DirectInput, XInput and
// winmm's joystick functions, over SDL2's joysticks and game controllers.
// This is the only place that reaches SDL's joystick side. Devices are named
// by SDL's instance id, which stays the same while the device is attached.
// SDL's joystick state is refreshed on the SDL thread (the process's main
// thread) only; readings from other threads see the last refreshed state.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace joystick {

// One attached device.
struct JoyDevice {
  int Id = -1;           // SDL instance id
  std::u16string Name;   // as the device reports it
  WORD Vendor = 0;       // USB vendor and product ids (0 when unknown)
  WORD Product = 0;
  bool Controller = false;  // a game controller with a known layout: served by XInput too
  bool Rumble = false;      // can vibrate
  int Axes = 0;             // of its generic layout (JoyLayout)
  int Buttons = 0;
  int Povs = 0;
  DWORD AxisMask = 0;       // bit k: JoyLayout axis k exists
};

// A device's controls in the generic layout that DirectInput and winmm show:
// axes X, Y, Z, Rx, Ry, Rz, slider 0, slider 1 (-32768..32767, Y positive
// down), buttons (1 held), points of view (hundredths of a degree clockwise
// from up, 0xFFFFFFFF centred). A game controller of the Xbox family shows
// the layout its Windows driver gives: sticks on X/Y and Rx/Ry, the triggers
// together on Z (left positive). Any other game controller shows the usual
// layout of a HID gamepad: the left stick on X/Y, the right stick on Z/Rz,
// the left and right triggers on Rx and Ry (-32768 let go, 32767 pulled).
// Both have ten buttons (A, B, X, Y, shoulders, back, start, thumbs) and the
// pad as point of view 0. Any other joystick shows its own axes in order on
// X, Y, Z, Rz, Rx, Ry, slider 0, slider 1 (a second stick's two axes on Z
// and Rz), then its buttons and hats.
enum JoyAxis { kAxisX, kAxisY, kAxisZ, kAxisRx, kAxisRy, kAxisRz, kSlider0, kSlider1, kAxisCount };
constexpr int kMaxButtons = 128;
constexpr int kMaxPovs = 4;
struct JoyLayout {
  LONG Axis[kAxisCount] = {};
  BYTE Button[kMaxButtons] = {};
  DWORD Pov[kMaxPovs] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

// A game controller as XInput reports it (Y positive up, triggers 0..255,
// XINPUT_GAMEPAD_* button bits).
struct PadState {
  WORD Buttons = 0;
  BYTE LeftTrigger = 0;
  BYTE RightTrigger = 0;
  SHORT LeftX = 0;
  SHORT LeftY = 0;
  SHORT RightX = 0;
  SHORT RightY = 0;
};

// Brings SDL's joystick and game-controller side up (SDL thread only; later
// calls do nothing). False when it cannot run: no device is then seen.
bool Joy_Start();
// The attached devices in order of attachment (refreshed first on the SDL thread).
std::vector<JoyDevice> Joy_Devices();
bool Joy_Find(int id, JoyDevice* device);
// The device's controls now; false when it is no longer attached.
bool Joy_ReadLayout(int id, JoyLayout* layout);
// A game controller's state; false when it is not attached or not a controller.
bool Joy_ReadPad(int id, PadState* pad);
// The game controller in XInput slot 0-3 (slots are given to controllers in
// order of attachment and kept while they stay), or -1.
int Joy_SlotDevice(int slot);
// Sets the device's two motors (0..65535, low-frequency and high-frequency)
// for `durationMs` (INFINITE: until set again); false when it cannot vibrate.
bool Joy_SetRumble(int id, WORD low, WORD high, DWORD durationMs);

// ---- events, from user32's pump on the SDL thread
// A device appeared (SDL device index) or went away (instance id); true when
// the set of devices changed since it was last announced, so that windows
// are told (WM_DEVICECHANGE).
bool Joy_OnDeviceAdded(int deviceIndex);
bool Joy_OnDeviceRemoved(int id);
// A device's controls moved; the input listener hears of it.
void Joy_OnInput(int id);
// One listener (DirectInput) hears of every input and of devices going away.
void Joy_SetListener(void (*listener)(int id));

}  // namespace joystick
