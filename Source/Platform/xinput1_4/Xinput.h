// Korvan platform layer: XInput over SDL2's game controllers ("xinput1_4.dll",
// and the same functions under "xinput1_3.dll" and "xinput9_1_0.dll"). User
// indexes 0-3 are the joystick module's XInput slots; a motor speed set stays
// until it is set again or the pad goes away.
#pragma once

#include <xinput.h>

namespace xinput {
DWORD WINAPI XInputGetState(DWORD userIndex, XINPUT_STATE* state);
DWORD WINAPI XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration);
}  // namespace xinput
