// Korvan platform layer: ANSI texts of kernel32's "A" functions.
// ANSI text is the ANSI code page (932). A text that does not convert exactly
// fails with ERROR_NO_UNICODE_TRANSLATION rather than naming another file.
#include "kernel32/Kernel32.h"

namespace kernel32 {

bool Kernel32_AnsiToWide(LPCSTR text, std::u16string* out) {
  out->clear();
  int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) {
    Kernel32_SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  out->resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out->data(), units);
  out->pop_back();  // the terminator
  return true;
}

bool Kernel32_WideToAnsi(std::u16string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  BOOL lossy = FALSE;
  int length = static_cast<int>(text.size());
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) {
    Kernel32_SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  out->resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, out->data(), bytes, nullptr, nullptr);
  return true;
}

// Kernel32_CopyOut for ANSI buffers (lengths in bytes); 0 when the text has
// no ANSI form.
DWORD Kernel32_CopyOutAnsi(std::u16string_view text, LPSTR buffer, DWORD length) {
  std::string ansi;
  if (!Kernel32_WideToAnsi(text, &ansi)) return 0;
  if (buffer == nullptr || length <= ansi.size()) return static_cast<DWORD>(ansi.size() + 1);
  ansi.copy(buffer, ansi.size());
  buffer[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}

}  // namespace kernel32
