// Korvan platform layer: shcore.dll (DPI awareness).
#pragma once

#include <windows.h>

namespace shcore {
HRESULT WINAPI SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
HRESULT WINAPI GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value);

// How many times SetProcessDpiAwareness was called (for the platform's tests).
int Shcore_DpiRequestCount();
}  // namespace shcore
