// Korvan platform layer: winmm.dll (multimedia clock, joysticks).
#pragma once

#include <windows.h>

namespace winmm {
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD WINAPI timeGetTime();
// Timer resolution: 1 ms to 1,000,000 ms, and Linux's timers already run at
// 1 ms, so a period request in that range is granted as it stands.
MMRESULT WINAPI timeGetDevCaps(TIMECAPS* caps, UINT size);
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);
// Joysticks (WinmmJoystick.cpp): ids 0-15 are the attached game controllers in
// order of attachment; a missing one answers JOYERR_UNPLUGGED.
MMRESULT WINAPI joyGetDevCapsW(UINT_PTR joystickId, JOYCAPSW* caps, UINT size);
MMRESULT WINAPI joyGetPosEx(UINT joystickId, JOYINFOEX* info);
}  // namespace winmm
