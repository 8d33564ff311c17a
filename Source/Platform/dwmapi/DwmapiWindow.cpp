// Korvan platform layer: dwmapi over user32's windows.
#include "dwmapi/Dwmapi.h"
#include "user32/User32.h"

namespace dwmapi {

HRESULT WINAPI DwmEnableComposition(UINT action) {
  return action == DWM_EC_DISABLECOMPOSITION || action == DWM_EC_ENABLECOMPOSITION ? S_OK : E_INVALIDARG;
}

// The checks run in a fixed order: pointer, window, attribute, size. The size must match the
// attribute's type exactly, so a 4-byte buffer for the frame bounds gets E_INVALIDARG before
// anything is written.
HRESULT WINAPI DwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size) {
  if (value == nullptr) return E_POINTER;
  if (!user32::IsWindow(window)) return E_HANDLE;
  switch (attribute) {
    case DWMWA_EXTENDED_FRAME_BOUNDS:
      if (size != sizeof(RECT)) return E_INVALIDARG;
      // The window can go away after the IsWindow check.
      return user32::GetWindowRect(window, static_cast<RECT*>(value)) ? S_OK : E_HANDLE;
    case DWMWA_CLOAKED:
      if (size != sizeof(DWORD)) return E_INVALIDARG;
      *static_cast<DWORD*>(value) = 0;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

}  // namespace dwmapi
