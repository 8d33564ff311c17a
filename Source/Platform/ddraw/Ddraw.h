// Korvan platform layer: DirectDraw 7, for what the library asks of it: the
// vertical blank (waits and status) and the size of video memory. There is no
// ddraw.dll to load: the object comes from CoCreateInstance(CLSID_DirectDraw7).
// Vertical blanks are paced on a clock at the primary display's refresh rate:
// blank k begins at k periods of the clock and lasts 45 of the 1125 lines of a
// frame (the common 1080-line timing).
#pragma once

#include <ddraw.h>

namespace ddraw {

// The clock blanks are paced on: monotonic nanoseconds, and a sleep until a
// time of that clock.
struct DdrawClock {
  uint64_t (*Now)();
  void (*SleepUntil)(uint64_t time);
};

// Replaces the clock (null: the system's monotonic clock again), for tests.
void Ddraw_SetClock(const DdrawClock* clock);

// The class factory of CLSID_DirectDraw7: a new, uninitialised DirectDraw
// object asked for by `iid`.
HRESULT Ddraw_CreateDirectDraw7(REFIID iid, void** object);

// Blocks until the next vertical blank begins, on the pacing clock.
void Ddraw_WaitForBlankBegin();
// Blocks until `count` vertical blanks have begun (0: returns at once), in
// one sleep: the swap chains' pacing where the display does not wait for
// them.
void Ddraw_WaitForBlanks(unsigned count);
// The swap chains' pacing: blocks until the count-th vertical blank after
// `*last` (when the chain's previous frame went out; 0 for none: the
// count-th from now) and sets `*last` to when this frame goes out. A frame
// that comes after that blank has already begun goes out at once: it is
// late, and the next blank would make it a whole refresh later still.
void Ddraw_WaitForBlanksAfter(uint64_t* last, unsigned count);

// The video memory figure GetAvailableVidMem reports as the total.
constexpr DWORD kDdrawVideoMemory = 256u << 20;

}  // namespace ddraw
