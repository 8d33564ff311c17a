// Korvan platform layer: system metrics and parameters, window shapes and the
// clipboard.
// Layered windows and window regions have no SDL equivalent: they fail as on a
// Windows that cannot do them, and callers take their own path for that.
#include "kernel32/Kernel32.h"
#include "user32/User32State.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace user32 {

namespace {

struct ClipboardState {
  DWORD OpenThread = 0;  // 0 while closed
  HANDLE Written = nullptr;  // the block last given to SetClipboardData (ours now)
  HANDLE Read = nullptr;     // the block last returned by GetClipboardData
  // The text this process put on the clipboard last, as it was given: it
  // reads back unchanged while the clipboard still holds it.
  bool Holding = false;
  std::u16string Text;
  // While a thread has the clipboard open its content stands still, as no
  // other program may change it then: what it was found to hold at the
  // first look (Seen), kept until it is closed or written.
  bool Seen = false;
  bool SeenAny = false;
  std::u16string SeenText;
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

// Windows programs end the lines of clipboard text with CR LF, X programs
// with LF. A CR LF goes to X as LF; a lone CR or LF goes as it is.
std::u16string Clipboard_ToX(const std::u16string& text) {
  std::u16string x;
  x.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    x.push_back(text[i]);
  }
  return x;
}

// An X program's text: each LF that no CR comes before becomes CR LF.
std::u16string Clipboard_FromX(const std::u16string& x) {
  std::u16string text;
  text.reserve(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == u'\n' && (i == 0 || x[i - 1] != u'\r')) text.push_back(u'\r');
    text.push_back(x[i]);
  }
  return text;
}

// The clipboard's text as a Windows program sees it; false when it holds none.
bool Clipboard_Look(std::u16string* text) {
  User32State& s = User32_State();
  const SdlClipboardHolder holder = Sdl_ClipboardHolder();
  if (holder == SdlClipboardHolder::Us) {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!g_clipboard.Holding) return false;  // emptied, nothing set since
    *text = g_clipboard.Text;
    return true;
  }
  if (holder == SdlClipboardHolder::Nobody) return false;
  std::u16string x;
  if (!Sdl_GetClipboard(&x)) return false;
  std::lock_guard<std::mutex> hold(s.Lock);
  if (holder == SdlClipboardHolder::Unknown) {
    // Without an X server to ask, a text that is still what this process
    // set is taken for its own; SDL reads an empty text as none.
    if (g_clipboard.Holding && x == Clipboard_ToX(g_clipboard.Text)) {
      *text = g_clipboard.Text;
      return true;
    }
    if (x.empty()) return false;
  }
  g_clipboard.Holding = false;  // another program's text has replaced ours
  *text = Clipboard_FromX(x);
  return true;
}

// As Clipboard_Look, once for as long as the calling thread has it open.
bool Clipboard_Current(std::u16string* text) {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (Clipboard_OpenByCaller() && g_clipboard.Seen) {
      *text = g_clipboard.SeenText;
      return g_clipboard.SeenAny;
    }
  }
  const bool any = Clipboard_Look(text);
  std::lock_guard<std::mutex> hold(s.Lock);
  if (Clipboard_OpenByCaller()) {
    g_clipboard.Seen = true;
    g_clipboard.SeenAny = any;
    g_clipboard.SeenText = any ? *text : std::u16string();
  }
  return any;
}

// Puts the text on the clipboard for every program; false when it could not.
bool Clipboard_Put(const std::u16string& text, bool holding) {
  if (!Sdl_SetClipboard(Clipboard_ToX(text))) return false;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  g_clipboard.Holding = holding;
  g_clipboard.Text = text;
  g_clipboard.Seen = false;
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
// Text only: CF_UNICODETEXT, and CF_TEXT made from it in the ANSI code page
// (and taken into it from there), as Windows makes the one from the other.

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
  g_clipboard.Seen = false;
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
  // The clipboard becomes ours, holding nothing.
  return Clipboard_Put(std::u16string(), false) ? TRUE : FALSE;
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
    const auto* chars = static_cast<const char*>(block);
    SIZE_T length = 0;
    while (length < bytes && chars[length] != 0) ++length;
    if (length > 0 && length <= INT_MAX) {
      const int units = kernel32::MultiByteToWideChar(CP_ACP, 0, chars, static_cast<int>(length), nullptr, 0);
      text.resize(static_cast<size_t>(units));
      if (units > 0) kernel32::MultiByteToWideChar(CP_ACP, 0, chars, static_cast<int>(length), text.data(), units);
    }
  }
  kernel32::GlobalUnlock(data);
  if (!Clipboard_Put(text, true)) {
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
  if ((format != CF_UNICODETEXT && format != CF_TEXT) || !Clipboard_Current(&text)) {
    User32_SetError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::string narrow;  // CF_TEXT: the text in the ANSI code page, "?" for what it lacks
  if (format == CF_TEXT && !text.empty() && text.size() <= INT_MAX) {
    const int length = static_cast<int>(text.size());
    const int bytes = kernel32::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(bytes));
    if (bytes > 0) kernel32::WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
  }
  const size_t size = format == CF_UNICODETEXT ? (text.size() + 1) * 2 : narrow.size() + 1;
  HGLOBAL block = kernel32::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return nullptr;
  void* bytes = kernel32::GlobalLock(block);
  if (bytes == nullptr) {
    kernel32::GlobalFree(block);
    return nullptr;
  }
  if (format == CF_UNICODETEXT) {
    std::memcpy(bytes, text.data(), text.size() * 2);
  } else {
    std::memcpy(bytes, narrow.data(), narrow.size());
  }
  kernel32::GlobalUnlock(block);
  std::lock_guard<std::mutex> hold(s.Lock);
  Clipboard_Drop(&g_clipboard.Read);  // the clipboard keeps ownership, until the next read
  g_clipboard.Read = block;
  return block;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  std::u16string text;
  return (format == CF_UNICODETEXT || format == CF_TEXT) && Clipboard_Current(&text) ? TRUE : FALSE;
}

}  // namespace user32
