// Korvan platform layer: XInput ("xinput1_4.dll" and the older names): the
// game-pad state and vibration structures and constants, with the Windows
// layouts and values.
#pragma once

#include <windows.h>

#define XUSER_MAX_COUNT 4

#define XINPUT_GAMEPAD_DPAD_UP 0x0001u
#define XINPUT_GAMEPAD_DPAD_DOWN 0x0002u
#define XINPUT_GAMEPAD_DPAD_LEFT 0x0004u
#define XINPUT_GAMEPAD_DPAD_RIGHT 0x0008u
#define XINPUT_GAMEPAD_START 0x0010u
#define XINPUT_GAMEPAD_BACK 0x0020u
#define XINPUT_GAMEPAD_LEFT_THUMB 0x0040u
#define XINPUT_GAMEPAD_RIGHT_THUMB 0x0080u
#define XINPUT_GAMEPAD_LEFT_SHOULDER 0x0100u
#define XINPUT_GAMEPAD_RIGHT_SHOULDER 0x0200u
#define XINPUT_GAMEPAD_A 0x1000u
#define XINPUT_GAMEPAD_B 0x2000u
#define XINPUT_GAMEPAD_X 0x4000u
#define XINPUT_GAMEPAD_Y 0x8000u

#define ERROR_DEVICE_NOT_CONNECTED 1167u

// Sticks -32768..32767 with Y positive up; triggers 0..255.
struct XINPUT_GAMEPAD {
  WORD wButtons;
  BYTE bLeftTrigger;
  BYTE bRightTrigger;
  SHORT sThumbLX;
  SHORT sThumbLY;
  SHORT sThumbRX;
  SHORT sThumbRY;
};
static_assert(sizeof(XINPUT_GAMEPAD) == 12 && offsetof(XINPUT_GAMEPAD, sThumbLX) == 4);

// dwPacketNumber changes whenever the pad's state does.
struct XINPUT_STATE {
  DWORD dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
};
static_assert(sizeof(XINPUT_STATE) == 16 && offsetof(XINPUT_STATE, Gamepad) == 4);

// Motor speeds 0..65535: left the low-frequency motor, right the high-frequency one.
struct XINPUT_VIBRATION {
  WORD wLeftMotorSpeed;
  WORD wRightMotorSpeed;
};
static_assert(sizeof(XINPUT_VIBRATION) == 4);

typedef DWORD (WINAPI* PFN_XInputGetState)(DWORD userIndex, XINPUT_STATE* state);
typedef DWORD (WINAPI* PFN_XInputSetState)(DWORD userIndex, XINPUT_VIBRATION* vibration);
