// Korvan platform layer: winmm's multimedia clock over CLOCK_MONOTONIC.
#include "winmm/Winmm.h"

#include <time.h>

namespace winmm {

DWORD WINAPI timeGetTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace winmm
