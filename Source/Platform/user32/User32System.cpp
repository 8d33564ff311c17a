// Korvan platform layer: system metrics and parameters, window shapes and the
// clipboard.
// Layered windows and window regions have no SDL equivalent: they fail as on a
// Windows that cannot do them, and callers take their own path for that.
#include "kernel32/Kernel32.h"
#include "user32/User32State.h"

#include <cstring>

namespace user32 {

namespace {

struct ClipboardState {
  DWORD OpenThread = 0;  // 0 while closed
  HANDLE Written = nullptr;  // the block last given to SetClipboardData (ours now)
  HANDLE Read = nullptr;     // the block last returned by GetClipboardData
};
ClipboardState g_clipboard;  // under the module lock

bool Clipboard_OpenByCaller() { return g_clipboard.OpenThread == User32_ThreadId(); }

// False (ERROR_ACCESS_DENIED) unless the calling thread has the clipboard open.
bool Clipboard_CheckOpen() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (Clipboard_OpenByCaller()) return true;
  User32_SetError(ERROR_ACCESS_DENIED);
  return false;
}

void Clipboard_Drop(HANDLE* block) {
  if (*block != nullptr) kernel32::GlobalFree(*block);
  *block = nullptr;
}

bool Clipboard_IsAscii(const std::u16string& text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

void User32_ScreenSize(int* width, int* height, int* refreshRate) {
  User32DisplayMode mode{};
  User32_DisplayInfo(0, nullptr, nullptr, &mode);
  if (width != nullptr) *width = mode.Width;
  if (height != nullptr) *height = mode.Height;
  if (refreshRate != nullptr) *refreshRate = mode.Refresh;
}

int WINAPI GetSystemMetrics(int index) {
  int width = 0, height = 0, refresh = 0;
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: case SM_CXVIRTUALSCREEN:
      User32_ScreenSize(&width, &height, &refresh);
      return width;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN:
      User32_ScreenSize(&width, &height, &refresh);
      return height;
    case SM_CYFULLSCREEN:
      User32_ScreenSize(&width, &height, &refresh);
      return height - 23;
    case SM_CXMAXIMIZED:
      User32_ScreenSize(&width, &height, &refresh);
      return width + 16;
    case SM_CYMAXIMIZED:
      User32_ScreenSize(&width, &height, &refresh);
      return height + 16;
    case SM_XVIRTUALSCREEN: case SM_YVIRTUALSCREEN: return 0;
    // The frame model of AdjustWindowRectEx.
    case SM_CYCAPTION: case SM_CYSMCAPTION: return 23;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME: case SM_CYFIXEDFRAME: return 3;
    case SM_CXSIZEFRAME: case SM_CYSIZEFRAME: return 4;
    case SM_CXPADDEDBORDER: return 4;
    case SM_CYMENU: return 20;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_MOUSEPRESENT: return 1;
    case SM_CMONITORS: return User32_DisplayCount();
    default: return 0;
  }
}

BOOL WINAPI SystemParametersInfoW(UINT action, UINT parameter, LPVOID value, UINT) {
  switch (action) {
    case SPI_SETSCREENSAVEACTIVE:
      Sdl_ScreenSaver(parameter != 0);
      return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
      if (value == nullptr) break;
      *static_cast<BOOL*>(value) = Sdl_ScreenSaverEnabled() ? TRUE : FALSE;
      return TRUE;
    case SPI_GETWORKAREA: {
      if (value == nullptr) break;
      int width = 0, height = 0, refresh = 0;
      User32_ScreenSize(&width, &height, &refresh);
      *static_cast<RECT*>(value) = RECT{0, 0, width, height};
      return TRUE;
    }
    default:
      break;
  }
  User32_SetError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// This platform's own entry (Windows has none: the library finds it absent
// there). The library says at each start whether the process shows windows:
// a window-less one runs where there is no display, silently.
void WINAPI Korvan_SetProcessWindowless(BOOL windowless) { Sdl_SetWindowless(windowless != FALSE); }

// ---------------------------------------------------------------- clipboard over SDL's
// Unicode text only (CF_UNICODETEXT); CF_TEXT is offered while the text is
// plain ASCII, where every narrow code page agrees with it.

BOOL WINAPI OpenClipboard(HWND) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (g_clipboard.OpenThread != 0 && !Clipboard_OpenByCaller()) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_clipboard.OpenThread = User32_ThreadId();
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (!Clipboard_OpenByCaller()) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_clipboard.OpenThread = 0;
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!Clipboard_OpenByCaller()) {
      User32_SetError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    Clipboard_Drop(&g_clipboard.Written);
    Clipboard_Drop(&g_clipboard.Read);
  }
  return Sdl_SetClipboard(std::u16string()) ? TRUE : FALSE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
  User32State& s = User32_State();
  std::u16string text;
  if (!Clipboard_CheckOpen()) return nullptr;
  if ((format != CF_UNICODETEXT && format != CF_TEXT) || data == nullptr) {
    User32_SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SIZE_T bytes = kernel32::GlobalSize(data);
  const void* block = kernel32::GlobalLock(data);
  if (block == nullptr) return nullptr;
  if (format == CF_UNICODETEXT) {
    const auto* units = static_cast<const char16_t*>(block);
    for (SIZE_T i = 0; i < bytes / 2 && units[i] != 0; ++i) text.push_back(units[i]);
  } else {
    const auto* chars = static_cast<const unsigned char*>(block);
    for (SIZE_T i = 0; i < bytes && chars[i] != 0; ++i) {
      if (chars[i] >= 0x80) {  // only ASCII is the same in every narrow code page
        kernel32::GlobalUnlock(data);
        User32_SetError(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
      }
      text.push_back(chars[i]);
    }
  }
  kernel32::GlobalUnlock(data);
  if (!Sdl_SetClipboard(text)) {
    User32_SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(s.Lock);
  if (g_clipboard.Written != data) Clipboard_Drop(&g_clipboard.Written);
  g_clipboard.Written = data;  // the clipboard owns the block now
  return data;
}

HANDLE WINAPI GetClipboardData(UINT format) {
  User32State& s = User32_State();
  if (!Clipboard_CheckOpen()) return nullptr;
  std::u16string text;
  if ((format != CF_UNICODETEXT && format != CF_TEXT) || !Sdl_GetClipboard(&text) ||
      (format == CF_TEXT && !Clipboard_IsAscii(text))) {
    User32_SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  size_t unit = format == CF_UNICODETEXT ? 2 : 1;
  HGLOBAL block = kernel32::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (text.size() + 1) * unit);
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(kernel32::GlobalLock(block));
  for (size_t i = 0; i < text.size(); ++i) {
    if (unit == 2) {
      std::memcpy(bytes + i * 2, &text[i], 2);
    } else {
      bytes[i] = static_cast<unsigned char>(text[i]);
    }
  }
  kernel32::GlobalUnlock(block);
  std::lock_guard<std::mutex> hold(s.Lock);
  Clipboard_Drop(&g_clipboard.Read);  // the clipboard keeps ownership, until the next read
  g_clipboard.Read = block;
  return block;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  if (format == CF_UNICODETEXT) return Sdl_HasClipboard() ? TRUE : FALSE;
  if (format == CF_TEXT) {
    std::u16string text;
    return Sdl_GetClipboard(&text) && Clipboard_IsAscii(text) ? TRUE : FALSE;
  }
  return FALSE;
}

}  // namespace user32
