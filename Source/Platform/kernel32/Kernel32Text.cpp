// Korvan platform layer: kernel32 code pages. MultiByteToWideChar and
// WideCharToMultiByte for the pages the library uses (932, 936, 949, 950,
// 1252 and UTF-8), converting as Windows does, GetOEMCP and GetACP.
//
// Each code page is a set of tables built on its first use from ICU's
// converter for the Windows page; the few points where ICU's table and
// Windows differ are set by hand below. The decoding rules (lead bytes, trail
// ranges, what an invalid sequence becomes) are ours, so no ICU state is
// involved once a page is built.
#include "kernel32/Kernel32.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kernel32 {
namespace {

// One Windows code page, built once.
struct CodePage {
  UINT Id;
  const char* IcuName;
  char16_t UnicodeDefault;          // what an invalid byte sequence reads as
  bool Double;                      // a double-byte page
  bool Available;                   // false when ICU lacks the converter
  uint8_t Lead[256];                // 1 for a lead byte
  char16_t Single[256];             // single bytes; 0 = no mapping (byte 0 is U+0000)
  std::vector<char16_t> Pair;       // (lead - 0x80) * 256 + trail; 0 = no mapping
  std::vector<uint16_t> Reverse;    // UTF-16 unit -> byte or lead << 8 | trail; 0 = none
  std::vector<uint16_t> BestFit;    // Reverse plus the page's best-fit choices
  std::once_flag Once;
};

CodePage g_page932{932, "ibm-943_P15A-2003", u'\u30FB', true, false, {}, {}, {}, {}, {}, {}};
CodePage g_page936{936, "windows-936-2000", u'?', true, false, {}, {}, {}, {}, {}, {}};
CodePage g_page949{949, "windows-949-2000", u'?', true, false, {}, {}, {}, {}, {}, {}};
CodePage g_page950{950, "windows-950-2000", u'?', true, false, {}, {}, {}, {}, {}, {}};
CodePage g_page1252{1252, "ibm-5348_P100-1997", u'?', false, false, {}, {}, {}, {}, {}, {}};

bool Text_IsLead(UINT page, unsigned byte) {
  if (page == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  if (page == 936 || page == 949 || page == 950) return byte >= 0x81 && byte <= 0xFE;
  return false;
}

bool Text_IsTrail(UINT page, unsigned byte) {
  switch (page) {
    case 932: return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
    case 936: return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE);
    case 949: return (byte >= 0x41 && byte <= 0x5A) || (byte >= 0x61 && byte <= 0x7A) || (byte >= 0x81 && byte <= 0xFE);
    case 950: return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
    default: return false;
  }
}

// Decodes bytes with ICU, stopping at the first invalid or unmapped one.
// Returns the one UTF-16 unit, or 0 when the bytes are not exactly one BMP
// character.
char16_t Text_IcuDecode(UConverter* converter, const char* bytes, int count) {
  UErrorCode error = U_ZERO_ERROR;
  UChar out[4];
  ucnv_reset(converter);
  int32_t units = ucnv_toUChars(converter, out, 4, bytes, count, &error);
  if (U_FAILURE(error) || units != 1) return 0;
  return static_cast<char16_t>(out[0]);
}

// Encodes one UTF-16 unit with ICU; returns the code (byte or lead << 8 |
// trail) or 0 when the page has no code for it.
uint16_t Text_IcuEncode(UConverter* converter, char16_t unit) {
  UErrorCode error = U_ZERO_ERROR;
  UChar in[1] = {static_cast<UChar>(unit)};
  char out[8];
  ucnv_reset(converter);
  int32_t bytes = ucnv_fromUChars(converter, out, sizeof(out), in, 1, &error);
  if (U_FAILURE(error)) return 0;
  if (bytes == 1) return static_cast<uint8_t>(out[0]);
  if (bytes == 2) return static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
  return 0;
}

void Text_BuildPage(CodePage& page) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(page.IcuName, &error);
  if (U_FAILURE(error) || converter == nullptr) return;  // page stays unavailable
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);

  for (unsigned byte = 0; byte < 256; ++byte) {
    page.Lead[byte] = Text_IsLead(page.Id, byte) ? 1 : 0;
    if (page.Lead[byte]) continue;
    char one = static_cast<char>(byte);
    page.Single[byte] = Text_IcuDecode(converter, &one, 1);
  }
  if (page.Id == 932) {
    // Every byte 0x00-0x7F is its own character, as in Windows' page; ICU's
    // IBM table puts other control codes at 0x1A, 0x1C and 0x7F.
    for (unsigned byte = 0; byte < 0x80; ++byte) page.Single[byte] = static_cast<char16_t>(byte);
    // Windows gives these single bytes characters of their own; ICU's
    // (and every other vendor's) table leaves them undefined.
    page.Single[0x80] = u'\u0080';
    page.Single[0xA0] = u'\uF8F0';
    page.Single[0xFD] = u'\uF8F1';
    page.Single[0xFE] = u'\uF8F2';
    page.Single[0xFF] = u'\uF8F3';
  }
  if (page.Double) {
    page.Pair.assign(128 * 256, 0);
    for (unsigned lead = 0x80; lead < 256; ++lead) {
      if (!page.Lead[lead]) continue;
      for (unsigned trail = 0; trail < 256; ++trail) {
        if (!Text_IsTrail(page.Id, trail)) continue;
        char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        page.Pair[(lead - 0x80) * 256 + trail] = Text_IcuDecode(converter, two, 2);
      }
    }
  }

  page.Reverse.assign(65536, 0);
  for (unsigned unit = 1; unit < 65536; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    page.Reverse[unit] = Text_IcuEncode(converter, static_cast<char16_t>(unit));
  }
  if (page.Id == 932) {
    for (unsigned unit = 1; unit < 0x80; ++unit) page.Reverse[unit] = static_cast<uint16_t>(unit);
  }
  // Every character the page decodes also encodes (the hand-set ones above).
  for (unsigned byte = 1; byte < 256; ++byte) {
    char16_t unit = page.Single[byte];
    if (unit != 0 && page.Reverse[unit] == 0) page.Reverse[unit] = static_cast<uint16_t>(byte);
  }
  for (size_t i = 0; i < page.Pair.size(); ++i) {
    char16_t unit = page.Pair[i];
    if (unit != 0 && page.Reverse[unit] == 0) page.Reverse[unit] = static_cast<uint16_t>(i + 0x8000);
  }

  page.BestFit = page.Reverse;
  ucnv_setFallback(converter, 1);
  for (unsigned unit = 1; unit < 65536; ++unit) {
    if ((unit >= 0xD800 && unit <= 0xDFFF) || page.BestFit[unit] != 0) continue;
    page.BestFit[unit] = Text_IcuEncode(converter, static_cast<char16_t>(unit));
  }
  ucnv_close(converter);
  page.Available = true;
}

// The page for a code page id, built on first use; null for pages we do not
// provide (UTF-8 is handled apart).
CodePage* Text_FindPage(UINT codePage) {
  CodePage* page = nullptr;
  switch (codePage) {
    case 932: page = &g_page932; break;
    case 936: page = &g_page936; break;
    case 949: page = &g_page949; break;
    case 950: page = &g_page950; break;
    case 1252: page = &g_page1252; break;
    default: return nullptr;
  }
  std::call_once(page->Once, [page] { Text_BuildPage(*page); });
  return page->Available ? page : nullptr;
}

// The system's ANSI and OEM pages are both 932.
UINT Text_ResolvePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP) return 932;
  return codePage;
}

int Text_Fail(DWORD error) {
  Kernel32_SetLastError(error);
  return 0;
}

// Output in UTF-16 units: counts only when no buffer is given, otherwise
// refuses a character that does not fit whole.
struct WideSink {
  LPWSTR Buffer;
  int Capacity;
  int Count;
  bool Put(char16_t unit) {
    if (Buffer != nullptr) {
      if (Count >= Capacity) return false;
      Buffer[Count] = unit;
    }
    ++Count;
    return true;
  }
  bool PutCodePoint(uint32_t code) {
    if (code < 0x10000) return Put(static_cast<char16_t>(code));
    if (Buffer != nullptr && Capacity - Count < 2) return false;
    code -= 0x10000;
    return Put(static_cast<char16_t>(0xD800 + (code >> 10))) && Put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
};

// Byte output, same rules.
struct ByteSink {
  LPSTR Buffer;
  int Capacity;
  int Count;
  bool Put(const uint8_t* bytes, int count) {
    if (Buffer != nullptr) {
      if (Capacity - Count < count) return false;
      std::memcpy(Buffer + Count, bytes, static_cast<size_t>(count));
    }
    Count += count;
    return true;
  }
};

// One UTF-8 sequence at text[0..available): the bytes it takes (the maximal
// valid prefix, at least 1, for an invalid one) and its code point, or
// 0xFFFFFFFF when it is invalid (ill-formed, overlong, surrogate, above
// U+10FFFF or cut short).
int Text_ReadUtf8(const uint8_t* text, int available, uint32_t* code) {
  uint8_t lead = text[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  int need;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *code = 0xFFFFFFFFu;
    return 1;
  }
  int used = 1;
  for (int i = 0; i < need; ++i) {
    if (used >= available) break;
    uint8_t next = text[used];
    uint8_t lo = i == 0 ? low : 0x80, hi = i == 0 ? high : 0xBF;
    if (next < lo || next > hi) break;
    value = value << 6 | (next & 0x3F);
    ++used;
  }
  *code = used == need + 1 ? value : 0xFFFFFFFFu;
  return used;
}

int Text_Utf8ToWide(DWORD flags, const uint8_t* text, int count, WideSink& sink) {
  int at = 0;
  while (at < count) {
    uint32_t code;
    at += Text_ReadUtf8(text + at, count - at, &code);
    if (code == 0xFFFFFFFFu) {
      if (flags & MB_ERR_INVALID_CHARS) return Text_Fail(ERROR_NO_UNICODE_TRANSLATION);
      code = 0xFFFD;
    }
    if (!sink.PutCodePoint(code)) return Text_Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.Count;
}

int Text_PageToWide(const CodePage& page, DWORD flags, const uint8_t* text, int count, WideSink& sink) {
  int at = 0;
  while (at < count) {
    unsigned byte = text[at];
    char16_t unit;
    if (page.Lead[byte]) {
      // A lead byte with a proper trail byte is one character, mapped or
      // not; a lead byte without one is invalid on its own, and the byte
      // after it is read again as the start of the next character.
      if (at + 1 < count && Text_IsTrail(page.Id, text[at + 1])) {
        unit = page.Pair[(byte - 0x80) * 256 + text[at + 1]];
        at += 2;
      } else {
        unit = 0;
        at += 1;
      }
    } else {
      unit = page.Single[byte];
      at += 1;
      if (byte == 0) {
        if (!sink.Put(0)) return Text_Fail(ERROR_INSUFFICIENT_BUFFER);
        continue;
      }
    }
    if (unit == 0) {
      if (flags & MB_ERR_INVALID_CHARS) return Text_Fail(ERROR_NO_UNICODE_TRANSLATION);
      unit = page.UnicodeDefault;
    }
    if (!sink.Put(unit)) return Text_Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.Count;
}

// One code point of UTF-16 text at wide[0..available): its units through
// *units; a lone surrogate gives 0xFFFFFFFF.
uint32_t Text_ReadWide(const char16_t* wide, int available, int* units) {
  char16_t first = wide[0];
  *units = 1;
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (available > 1 && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
      *units = 2;
      return 0x10000 + ((static_cast<uint32_t>(first) - 0xD800) << 10) + (wide[1] - 0xDC00);
    }
    return 0xFFFFFFFFu;
  }
  if (first >= 0xDC00 && first <= 0xDFFF) return 0xFFFFFFFFu;
  return first;
}

int Text_WideToUtf8(DWORD flags, const char16_t* wide, int count, ByteSink& sink) {
  int at = 0;
  while (at < count) {
    int units;
    uint32_t code = Text_ReadWide(wide + at, count - at, &units);
    at += units;
    if (code == 0xFFFFFFFFu) {
      if (flags & WC_ERR_INVALID_CHARS) return Text_Fail(ERROR_NO_UNICODE_TRANSLATION);
      code = 0xFFFD;
    }
    uint8_t bytes[4];
    int size;
    if (code < 0x80) {
      bytes[0] = static_cast<uint8_t>(code);
      size = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | code >> 6);
      bytes[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      size = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | code >> 12);
      bytes[1] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      size = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | code >> 18);
      bytes[1] = static_cast<uint8_t>(0x80 | (code >> 12 & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      size = 4;
    }
    if (!sink.Put(bytes, size)) return Text_Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.Count;
}

int Text_WideToPage(const CodePage& page, DWORD flags, const char16_t* wide, int count, LPCSTR defaultChar,
                    LPBOOL usedDefaultChar, ByteSink& sink) {
  // The replacement: the caller's first character, else '?'.
  uint8_t fallback[2] = {'?', 0};
  int fallbackSize = 1;
  if (defaultChar != nullptr) {
    fallback[0] = static_cast<uint8_t>(defaultChar[0]);
    if (page.Lead[fallback[0]] && defaultChar[1] != 0) {
      fallback[1] = static_cast<uint8_t>(defaultChar[1]);
      fallbackSize = 2;
    }
  }
  const std::vector<uint16_t>& table = (flags & WC_NO_BEST_FIT_CHARS) ? page.Reverse : page.BestFit;
  int at = 0;
  while (at < count) {
    int units;
    uint32_t code = Text_ReadWide(wide + at, count - at, &units);
    at += units;
    uint16_t mapped = code < 0x10000 ? table[code] : 0;
    uint8_t bytes[2];
    const uint8_t* out = bytes;
    int size;
    if (mapped != 0 || code == 0) {
      if (mapped > 0xFF) {
        bytes[0] = static_cast<uint8_t>(mapped >> 8);
        bytes[1] = static_cast<uint8_t>(mapped);
        size = 2;
      } else {
        bytes[0] = static_cast<uint8_t>(mapped);
        size = 1;
      }
    } else {
      out = fallback;
      size = fallbackSize;
      if (usedDefaultChar != nullptr) *usedDefaultChar = TRUE;
    }
    if (!sink.Put(out, size)) return Text_Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  return sink.Count;
}
}  // namespace

UINT WINAPI GetOEMCP() { return 932; }

UINT WINAPI GetACP() { return 932; }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength) {
  if (text == nullptr || length == 0 || length < -1 || wideLength < 0 || (wide == nullptr && wideLength != 0))
    return Text_Fail(ERROR_INVALID_PARAMETER);
  codePage = Text_ResolvePage(codePage);
  const CodePage* page = nullptr;
  if (codePage == CP_UTF8) {
    if (flags & ~MB_ERR_INVALID_CHARS) return Text_Fail(ERROR_INVALID_FLAGS);
  } else {
    page = Text_FindPage(codePage);
    if (page == nullptr) return Text_Fail(ERROR_INVALID_PARAMETER);
    if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return Text_Fail(ERROR_INVALID_FLAGS);
  }
  // -1: the text through its terminator, which is converted too.
  int count = length == -1 ? static_cast<int>(std::strlen(text)) + 1 : length;
  WideSink sink{wideLength == 0 ? nullptr : wide, wideLength, 0};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  return page == nullptr ? Text_Utf8ToWide(flags, bytes, count, sink) : Text_PageToWide(*page, flags, bytes, count, sink);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int length,
                               LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (wide == nullptr || wideLength == 0 || wideLength < -1 || length < 0 || (text == nullptr && length != 0))
    return Text_Fail(ERROR_INVALID_PARAMETER);
  codePage = Text_ResolvePage(codePage);
  const CodePage* page = nullptr;
  if (codePage == CP_UTF8) {
    if (flags & ~WC_ERR_INVALID_CHARS) return Text_Fail(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Text_Fail(ERROR_INVALID_PARAMETER);
  } else {
    page = Text_FindPage(codePage);
    if (page == nullptr) return Text_Fail(ERROR_INVALID_PARAMETER);
    if (flags & ~(WC_NO_BEST_FIT_CHARS | WC_DEFAULTCHAR)) return Text_Fail(ERROR_INVALID_FLAGS);
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  }
  int count = wideLength;
  if (count == -1) {
    count = 0;
    while (wide[count] != 0) ++count;
    ++count;  // the terminator is converted too
  }
  ByteSink sink{length == 0 ? nullptr : text, length, 0};
  return page == nullptr ? Text_WideToUtf8(flags, wide, count, sink)
                         : Text_WideToPage(*page, flags, wide, count, defaultChar, usedDefaultChar, sink);
}

}  // namespace kernel32
