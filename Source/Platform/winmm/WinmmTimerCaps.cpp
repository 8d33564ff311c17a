// Korvan platform layer: winmm's timer resolution queries.
#include "winmm/Winmm.h"

namespace winmm {

namespace {
// Answers timer resolution requests by a range check alone: periods 1 and 1000000 pass, 0 and
// 1000001 get TIMERR_NOCANDO. No state is kept, so nothing tracks whether begin and end calls
// match.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
}  // namespace

MMRESULT WINAPI timeGetDevCaps(TIMECAPS* caps, UINT size) {
  if (caps == nullptr || size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT period) {
  return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
  return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

}  // namespace winmm
