// Korvan platform layer: ntdll.dll (the version query).
#pragma once

#include <windows.h>

namespace ntdll {
// STATUS_SUCCESS with Windows 10 build 19045; STATUS_INVALID_PARAMETER for a
// structure of the wrong size.
LONG WINAPI RtlGetVersion(RTL_OSVERSIONINFOW* info);
}  // namespace ntdll
