// Korvan platform layer: dwmapi.dll (desktop composition queries).
#pragma once

#include <windows.h>

namespace dwmapi {
// Composition cannot be switched off since Windows 8: success without effect.
HRESULT WINAPI DwmEnableComposition(UINT action);
// DWMWA_EXTENDED_FRAME_BOUNDS (the window rectangle) and DWMWA_CLOAKED (never).
HRESULT WINAPI DwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size);
}  // namespace dwmapi
