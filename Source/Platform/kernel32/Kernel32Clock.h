// Korvan platform layer: the monotonic clock behind kernel32's performance
// counter and tick count and winmm's timeGetTime, in nanoseconds. Tests may
// stop it at a value of their own (a negative value lets it run again).
#pragma once

#include <cstdint>

namespace kernel32 {

uint64_t Kernel32_ClockNs();
void Kernel32_SetFakeClockNs(int64_t nanoseconds);

}  // namespace kernel32
