// Korvan platform layer: winmm's multimedia clock, kernel32's monotonic clock in milliseconds.
#include "winmm/Winmm.h"

#include "kernel32/Kernel32Clock.h"

#include <time.h>

namespace winmm {

DWORD WINAPI timeGetTime() { return static_cast<DWORD>(kernel32::Kernel32_ClockNs() / 1000000u); }

}  // namespace winmm
