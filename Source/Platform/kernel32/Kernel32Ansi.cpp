// Korvan platform layer: ANSI texts of kernel32's "A" functions.
// ANSI text is the ANSI code page. Until these are switched to the code-page
// converter (MultiByteToWideChar/WideCharToMultiByte), only ASCII converts;
// anything else fails with ERROR_NO_UNICODE_TRANSLATION rather than naming
// another file.
#include "kernel32/Kernel32.h"

namespace kernel32 {

bool Kernel32_AnsiToWide(LPCSTR text, std::u16string* out) {
  out->clear();
  for (const char* p = text; *p != 0; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    if (byte >= 0x80) {
      Kernel32_SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    out->push_back(byte);
  }
  return true;
}

bool Kernel32_WideToAnsi(std::u16string_view text, std::string* out) {
  out->clear();
  for (char16_t unit : text) {
    if (unit >= 0x80) {
      Kernel32_SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    out->push_back(static_cast<char>(unit));
  }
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
