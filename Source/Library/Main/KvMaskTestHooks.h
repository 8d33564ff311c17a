// Korvan: what the draw brackets were handed, for tests of the draw calls:
// the number of before and after steps and the last rectangle each received
// (as the draw call passed it, before the brackets clip it).
#pragma once

#include <windows.h>

#include <cstdint>

struct MaskBracketTrace {
  int32_t prepareCount, compositeCount;
  RECT lastPrepared, lastComposited;
};
extern MaskBracketTrace MaskTrace;
