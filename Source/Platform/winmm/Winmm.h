// Korvan platform layer: winmm.dll (multimedia clock).
#pragma once

#include <windows.h>

namespace winmm {
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD WINAPI timeGetTime();
}  // namespace winmm
