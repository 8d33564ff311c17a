// Korvan platform layer: user32's text case functions, over ICU's simple
// case mapping.
#include <unicode/uchar.h>

#include "user32/User32.h"

namespace user32 {

DWORD WINAPI CharLowerBuffW(LPWSTR text, DWORD length) {
  if (text == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i) {
    const UChar32 lower = u_tolower(static_cast<UChar32>(text[i]));
    if (lower <= 0xFFFF) text[i] = static_cast<WCHAR>(lower);
  }
  return length;
}

}  // namespace user32
