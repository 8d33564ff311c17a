// Korvan platform layer: XInput (see Xinput.h). The packet number of a slot
// grows whenever the state read differs from the one before.
#include "xinput1_4/Xinput.h"

#include "joystick/Joystick.h"

#include <cstring>
#include <mutex>

namespace xinput {

namespace {

struct Slot {
  int Device = -1;  // the device the numbering below belongs to
  DWORD Packet = 0;
  XINPUT_GAMEPAD Last{};
};

std::mutex g_lock;
Slot g_slots[XUSER_MAX_COUNT];

}  // namespace

DWORD WINAPI XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
  if (userIndex >= XUSER_MAX_COUNT || state == nullptr) return ERROR_BAD_ARGUMENTS;
  int device = joystick::Joy_SlotDevice(static_cast<int>(userIndex));
  joystick::PadState pad;
  if (device < 0 || !joystick::Joy_ReadPad(device, &pad)) return ERROR_DEVICE_NOT_CONNECTED;
  XINPUT_GAMEPAD now{pad.Buttons, pad.LeftTrigger, pad.RightTrigger, pad.LeftX, pad.LeftY, pad.RightX, pad.RightY};
  std::lock_guard<std::mutex> hold(g_lock);
  Slot& slot = g_slots[userIndex];
  if (slot.Device != device) {
    slot = Slot{};
    slot.Device = device;
    slot.Packet = 1;
    slot.Last = now;
  } else if (std::memcmp(&slot.Last, &now, sizeof now) != 0) {
    slot.Packet++;
    slot.Last = now;
  }
  state->dwPacketNumber = slot.Packet;
  state->Gamepad = now;
  return ERROR_SUCCESS;
}

// A pad without motors takes the speeds and stays still, as on Windows.
DWORD WINAPI XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration) {
  if (userIndex >= XUSER_MAX_COUNT || vibration == nullptr) return ERROR_BAD_ARGUMENTS;
  int device = joystick::Joy_SlotDevice(static_cast<int>(userIndex));
  if (device < 0) return ERROR_DEVICE_NOT_CONNECTED;
  joystick::Joy_SetRumble(device, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed, INFINITE);
  return ERROR_SUCCESS;
}

}  // namespace xinput
