// Korvan: text conversion between any two TextEncodingIds. Same-encoding
// copies, 36 direct converters for the common pairs (Shift-JIS, UTF-16,
// UTF-32, UTF-8, ASCII) and a character-by-character path through the
// code-page tables for every other pair. Nothing here allocates or logs.
#include <cstring>

#include "KvChar.h"
#include "KvCharInternal.h"

// ---------------------------------------------------------------- single characters

static bool Convert_IsUnicode(TextEncodingId encoding) {
  return encoding == KV_ENCODING_UTF16LE || encoding == KV_ENCODING_UTF16BE || encoding == KV_ENCODING_UTF32LE ||
         encoding == KV_ENCODING_UTF32BE || encoding == KV_ENCODING_UTF8;
}

// The tables of a table page that is already built (or being read after
// CodePage_Ensure); null for other encodings.
static const CodePageTable* Convert_BuiltTable(TextEncodingId encoding) {
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS: return &CodePageTables.Page932;
    case KV_ENCODING_GBK: return &CodePageTables.Page936;
    case KV_ENCODING_UHC: return &CodePageTables.Page949;
    case KV_ENCODING_BIG5: return &CodePageTables.Page950;
    case KV_ENCODING_WINDOWS1252: return &CodePageTables.Page1252;
    case KV_ENCODING_ISO8859_15: return &CodePageTables.Page8859_15;
    default: return nullptr;
  }
}

uint32_t Text_MapCharCode(uint32_t code, TextEncodingId sourceEncoding, TextEncodingId destEncoding) {
  if (sourceEncoding == destEncoding) return code;
  const CodePageTable* destPage = Convert_BuiltTable(destEncoding);
  if (const CodePageTable* sourcePage = Convert_BuiltTable(sourceEncoding)) {
    if (destEncoding == KV_ENCODING_ASCII) return code <= 0xFF ? code : 0;
    uint32_t unit = code <= 0xFFFF ? sourcePage->Forward[code] : 0;
    if (destPage != nullptr) return destPage->Reverse[unit];
    return Convert_IsUnicode(destEncoding) ? unit : 0;
  }
  if (Convert_IsUnicode(sourceEncoding)) {
    if (destPage != nullptr) return code <= 0xFFFF ? destPage->Reverse[code] : 0;
    if (Convert_IsUnicode(destEncoding)) return code;
    if (destEncoding == KV_ENCODING_ASCII) return code <= 0xFF ? code : 0;
    return 0;
  }
  if (sourceEncoding == KV_ENCODING_ASCII) return code;
  return 0;
}

uint32_t Text_ConvertChar(uint32_t code, TextEncodingId sourceEncoding, TextEncodingId destEncoding) {
  CodePage_Ensure(sourceEncoding);
  CodePage_Ensure(destEncoding);
  return Text_MapCharCode(code, sourceEncoding, destEncoding);
}

int64_t Text_ConvertCodePoints(const uint32_t* codes, TextEncodingId sourceEncoding, uint32_t* destination,
                               uint64_t destSize, TextEncodingId destEncoding) {
  CodePage_Ensure(sourceEncoding);
  CodePage_Ensure(destEncoding);
  if (destination != nullptr && destSize < 4) return 0;
  uint64_t count = 0;
  while (destination == nullptr || destSize - count * 4 >= 8) {
    uint32_t code = *codes++;
    if (code == 0) break;
    uint32_t mapped = Text_MapCharCode(code, sourceEncoding, destEncoding);
    if (mapped == 0) continue;  // no mapping: dropped
    if (destination != nullptr) destination[count] = mapped;
    ++count;
  }
  if (destination != nullptr) destination[count] = 0;
  return static_cast<int64_t>(count * 4 + 4);
}

// ---------------------------------------------------------------- direct converters
// A source reads one character: Read returns the units it took (0 at the end
// of the text: terminator, length reached, a character cut short or invalid)
// and its code, 0 for a character without a mapping (dropped). A destination
// encodes a code into at most Max bytes (0: dropped) and has a terminator of
// Terminator bytes.

namespace {

struct ShiftJisSource {
  static constexpr int Unit = 1;
  const uint16_t* Forward;
  int Read(const uint8_t* p, uint64_t available, uint32_t* code) const {
    uint32_t lead = p[0];
    if (lead == 0) return 0;
    if (!Char_IsShiftJisLead(lead)) {
      *code = Forward[lead];
      return 1;
    }
    if (available < 2 || p[1] == 0) return 0;  // lone lead byte: the text ends
    *code = Forward[lead << 8 | p[1]];
    return 2;
  }
};

template <bool BigEndian>
struct Utf16Source {
  static constexpr int Unit = 2;
  int Read(const uint8_t* p, uint64_t available, uint32_t* code) const {
    uint32_t first = Char_Load16(p, BigEndian);
    if (first == 0) return 0;
    if ((first & 0xFC00) != 0xD800) {
      *code = first;
      return 1;
    }
    if (available < 2) return 0;
    uint32_t second = Char_Load16(p + 2, BigEndian);
    if ((second & 0xFC00) != 0xDC00) return 0;  // lone high surrogate: invalid, the text ends
    *code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
    return 2;
  }
};

template <bool BigEndian>
struct Utf32Source {
  static constexpr int Unit = 4;
  int Read(const uint8_t* p, uint64_t, uint32_t* code) const {
    *code = Char_Load32(p, BigEndian);
    return *code == 0 ? 0 : 1;
  }
};

struct Utf8Source {
  static constexpr int Unit = 1;
  int Read(const uint8_t* p, uint64_t available, uint32_t* code) const {
    uint32_t lead = p[0];
    if (lead < 0x80) {  // the common case, the terminator included
      *code = lead;
      return lead == 0 ? 0 : 1;
    }
    int size = Char_Read(p, KV_ENCODING_UTF8, available, code);
    return size > 0 && *code != 0 ? size : 0;  // invalid (or an overlong 0): the text ends
  }
};

struct AsciiDest {
  static constexpr int Terminator = 1, Max = 1;
  int Encode(uint32_t code, uint8_t* out) const {
    if (code > 0xFF) return 0;
    out[0] = uint8_t(code);
    return 1;
  }
  void Terminate(uint8_t* out) const { out[0] = 0; }
};

struct ShiftJisDest {
  static constexpr int Terminator = 1, Max = 2;
  const uint16_t* Reverse;
  int Encode(uint32_t code, uint8_t* out) const {
    if (code > 0xFFFF) return 0;
    uint32_t sjis = Reverse[code];
    if (sjis == 0) return 0;
    if (sjis < 256) {
      out[0] = uint8_t(sjis);
      return 1;
    }
    out[0] = uint8_t(sjis >> 8);
    out[1] = uint8_t(sjis);
    return 2;
  }
  void Terminate(uint8_t* out) const { out[0] = 0; }
};

template <bool BigEndian>
struct Utf16Dest {
  static constexpr int Terminator = 2, Max = 4;
  int Encode(uint32_t code, uint8_t* out) const {
    if (code <= 0xFFFF) {
      Char_Store16(out, code, BigEndian);
      return 2;
    }
    if (code > 0x10FFFF) return 0;
    Char_Store16(out, ((code - 0x10000) >> 10) + 0xD800, BigEndian);
    Char_Store16(out + 2, (code & 0x3FF) + 0xDC00, BigEndian);
    return 4;
  }
  void Terminate(uint8_t* out) const { out[0] = out[1] = 0; }
};

template <bool BigEndian>
struct Utf32Dest {
  static constexpr int Terminator = 4, Max = 4;
  int Encode(uint32_t code, uint8_t* out) const {
    Char_Store32(out, code, BigEndian);
    return 4;
  }
  void Terminate(uint8_t* out) const { out[0] = out[1] = out[2] = out[3] = 0; }
};

struct Utf8Dest {
  static constexpr int Terminator = 1, Max = 6;
  int Encode(uint32_t code, uint8_t* out) const {
    if (code < 0x80) {
      out[0] = uint8_t(code);
      return 1;
    }
    if (code < 0x800) {
      out[0] = uint8_t(0xC0 | code >> 6);
      out[1] = uint8_t(0x80 | (code & 0x3F));
      return 2;
    }
    if (code < 0x10000) {
      out[0] = uint8_t(0xE0 | code >> 12);
      out[1] = uint8_t(0x80 | (code >> 6 & 0x3F));
      out[2] = uint8_t(0x80 | (code & 0x3F));
      return 3;
    }
    return Text_WriteCharSized(code, KV_ENCODING_UTF8, out, Max);  // 4- to 6-byte forms; 0 above 0x7FFFFFFF
  }
  void Terminate(uint8_t* out) const { out[0] = 0; }
};

// The scheme every direct converter follows: walk the source to its
// terminator or its length; drop characters without a mapping; with a
// destination, write a character only when it and the terminator fit (a
// character that does not fit is skipped and the walk goes on); without
// one, count every character. Returns the bytes plus the terminator.
template <typename Source, typename Dest>
int64_t Convert_Direct(const Source& source, const Dest& dest, const void* text, int64_t length, void* destination,
                       uint64_t destSize) {
  if (destination != nullptr && destSize < static_cast<uint64_t>(Dest::Terminator)) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(text);
  uint64_t available = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t written = 0;
  const uint64_t room = out == nullptr ? UINT64_MAX : destSize - Dest::Terminator;  // bytes for characters
  while (available > 0) {
    uint32_t code;
    int units = source.Read(in, available, &code);
    if (units == 0) break;
    in += units * Source::Unit;
    available -= static_cast<uint64_t>(units);
    if (code == 0) continue;
    if (out != nullptr && room - written >= static_cast<uint64_t>(Dest::Max)) {
      written += static_cast<uint64_t>(dest.Encode(code, out + written));
    } else {
      uint8_t scratch[8];
      int size = dest.Encode(code, scratch);
      if (static_cast<uint64_t>(size) > room - written) continue;  // does not fit whole: skipped
      if (out != nullptr) std::memcpy(out + written, scratch, static_cast<size_t>(size));
      written += static_cast<uint64_t>(size);
    }
  }
  if (out == nullptr) return static_cast<int64_t>(written) + Dest::Terminator;
  dest.Terminate(out + written);
  return static_cast<int64_t>(written) + Dest::Terminator;
}

// Source and destination objects by name, for the 36 named converters.
ShiftJisSource MakeShiftJisSource() {
  CodePage_Build932();
  return ShiftJisSource{CodePageTables.Page932.Forward};
}
ShiftJisDest MakeShiftJisDest() {
  CodePage_Build932();
  return ShiftJisDest{CodePageTables.Page932.Reverse};
}
#define KV_CONVERT_PARTS(name, sourceValue, destValue)             \
  inline auto Make##name##Source() { return sourceValue; }         \
  inline auto Make##name##Dest() { return destValue; }
KV_CONVERT_PARTS(Utf16Le, Utf16Source<false>{}, Utf16Dest<false>{})
KV_CONVERT_PARTS(Utf16Be, Utf16Source<true>{}, Utf16Dest<true>{})
KV_CONVERT_PARTS(Utf32Le, Utf32Source<false>{}, Utf32Dest<false>{})
KV_CONVERT_PARTS(Utf32Be, Utf32Source<true>{}, Utf32Dest<true>{})
KV_CONVERT_PARTS(Utf8, Utf8Source{}, Utf8Dest{})
#undef KV_CONVERT_PARTS
inline AsciiDest MakeAsciiDest() { return AsciiDest{}; }

}  // namespace

#define KV_TEXT_DEFINE_DIRECT(from, to)                                                                   \
  int64_t Text_Convert##from##To##to(const void* source, int64_t sourceLength, void* destination,          \
                                     uint64_t destSize) {                                                 \
    return Convert_Direct(Make##from##Source(), Make##to##Dest(), source, sourceLength, destination, destSize); \
  }
KV_TEXT_DIRECT_CONVERTERS(KV_TEXT_DEFINE_DIRECT)
#undef KV_TEXT_DEFINE_DIRECT

// ---------------------------------------------------------------- whole texts

namespace {

typedef int64_t (*DirectConverter)(const void*, int64_t, void*, uint64_t);

// Row and column of an encoding in the table of direct converters; -1 when
// the encoding has none.
int Convert_DirectIndex(TextEncodingId encoding) {
  switch (encoding) {
    case KV_ENCODING_ASCII: return 0;
    case KV_ENCODING_SHIFTJIS: return 1;
    case KV_ENCODING_UTF16LE: return 2;
    case KV_ENCODING_UTF16BE: return 3;
    case KV_ENCODING_UTF32LE: return 4;
    case KV_ENCODING_UTF32BE: return 5;
    case KV_ENCODING_UTF8: return 6;
    default: return -1;
  }
}

// [source][destination], in the order of Convert_DirectIndex; the ASCII row
// and the diagonal are empty.
const DirectConverter kDirect[7][7] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Text_ConvertShiftJisToAscii, nullptr, Text_ConvertShiftJisToUtf16Le, Text_ConvertShiftJisToUtf16Be,
     Text_ConvertShiftJisToUtf32Le, Text_ConvertShiftJisToUtf32Be, Text_ConvertShiftJisToUtf8},
    {Text_ConvertUtf16LeToAscii, Text_ConvertUtf16LeToShiftJis, nullptr, Text_ConvertUtf16LeToUtf16Be,
     Text_ConvertUtf16LeToUtf32Le, Text_ConvertUtf16LeToUtf32Be, Text_ConvertUtf16LeToUtf8},
    {Text_ConvertUtf16BeToAscii, Text_ConvertUtf16BeToShiftJis, Text_ConvertUtf16BeToUtf16Le, nullptr,
     Text_ConvertUtf16BeToUtf32Le, Text_ConvertUtf16BeToUtf32Be, Text_ConvertUtf16BeToUtf8},
    {Text_ConvertUtf32LeToAscii, Text_ConvertUtf32LeToShiftJis, Text_ConvertUtf32LeToUtf16Le,
     Text_ConvertUtf32LeToUtf16Be, nullptr, Text_ConvertUtf32LeToUtf32Be, Text_ConvertUtf32LeToUtf8},
    {Text_ConvertUtf32BeToAscii, Text_ConvertUtf32BeToShiftJis, Text_ConvertUtf32BeToUtf16Le,
     Text_ConvertUtf32BeToUtf16Be, Text_ConvertUtf32BeToUtf32Le, nullptr, Text_ConvertUtf32BeToUtf8},
    {Text_ConvertUtf8ToAscii, Text_ConvertUtf8ToShiftJis, Text_ConvertUtf8ToUtf16Le, Text_ConvertUtf8ToUtf16Be,
     Text_ConvertUtf8ToUtf32Le, Text_ConvertUtf8ToUtf32Be, nullptr},
};

// When a bounded copy stopped at unit `copied` with more text behind it,
// the units that would split a character are taken back: returns the number
// of units that end on a character boundary.
int64_t Convert_WholeCharacters(const uint8_t* source, TextEncodingId encoding, int64_t copied) {
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS:
    case KV_ENCODING_GBK:
    case KV_ENCODING_UHC:
    case KV_ENCODING_BIG5: {
      // A trail byte can look like a lead byte: find the boundaries from the start.
      int64_t at = 0;
      while (at < copied) {
        int64_t size = Char_IsDoubleByteLead(encoding, source[at]) ? 2 : 1;
        if (at + size > copied) break;
        at += size;
      }
      return at;
    }
    case KV_ENCODING_UTF16LE:
    case KV_ENCODING_UTF16BE: {
      bool bigEndian = encoding == KV_ENCODING_UTF16BE;
      if (copied > 0 && (Char_Load16(source + (copied - 1) * 2, bigEndian) & 0xFC00) == 0xD800 &&
          (Char_Load16(source + copied * 2, bigEndian) & 0xFC00) == 0xDC00)
        return copied - 1;
      return copied;
    }
    case KV_ENCODING_UTF8: {
      // Only a continuation byte at the cut can belong to a character that
      // started before it: back over continuation bytes to its lead byte.
      if ((source[copied] & 0xC0) != 0x80) return copied;
      int64_t start = copied - 1;
      while (start >= 0 && copied - start <= 5 && (source[start] & 0xC0) == 0x80) --start;
      if (start < 0) return copied;
      uint32_t first = source[start];
      int size = first < 0xC0 ? 0 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : first < 0xF8 ? 4 : first < 0xFC ? 5 : first < 0xFE ? 6 : 0;
      return size > 0 && start + size > copied ? start : copied;
    }
    default:
      return copied;
  }
}

// Same encoding on both sides: a copy of code units that does not look at
// characters, except that a character the size limit would cut in two is
// left out whole.
int64_t Convert_CopyUnits(const void* source, int64_t length, TextEncodingId encoding, void* destination,
                          uint64_t destSize) {
  int unit = Text_UnitBytes(encoding);
  if (unit < 0) return -1;
  if (destination != nullptr && destSize < static_cast<uint64_t>(unit)) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  bool bigEndian = Char_IsBigEndian(encoding);
  uint64_t limit = destination == nullptr ? UINT64_MAX : destSize / static_cast<uint64_t>(unit) - 1;
  uint64_t available = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  uint64_t copied = 0;
  while (copied < limit && copied < available && Char_Unit(in, unit, bigEndian, static_cast<int64_t>(copied)) != 0)
    ++copied;
  if (copied == limit && copied < available && Char_Unit(in, unit, bigEndian, static_cast<int64_t>(copied)) != 0)
    copied = static_cast<uint64_t>(Convert_WholeCharacters(in, encoding, static_cast<int64_t>(copied)));
  if (out != nullptr) {
    std::memcpy(out, in, copied * static_cast<uint64_t>(unit));
    std::memset(out + copied * static_cast<uint64_t>(unit), 0, static_cast<size_t>(unit));
  }
  return static_cast<int64_t>((copied + 1) * static_cast<uint64_t>(unit));
}

// Every other pair: read, map through the tables, write, one character at
// a time. A character without a mapping is dropped; the first one that does
// not fit (with the terminator) ends the text.
int64_t Convert_ByCharacter(const void* source, int64_t length, TextEncodingId sourceEncoding, void* destination,
                            uint64_t destSize, TextEncodingId destEncoding) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  int terminator = Text_WriteCharSized(0, destEncoding, out, destSize);
  if (terminator == 0) return 0;
  int unit = Text_UnitBytes(sourceEncoding);
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint64_t available = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  uint64_t remaining = destSize, written = 0;
  while (unit > 0 && available > 0) {
    uint32_t code;
    int size = Char_Read(in, sourceEncoding, available, &code);
    if (size <= 0 || code == 0) break;  // terminator, invalid or cut short
    in += size;
    available -= static_cast<uint64_t>(size / unit);
    uint32_t mapped = Text_MapCharCode(code, sourceEncoding, destEncoding);
    if (mapped == 0) continue;
    int bytes = Text_WriteCharSized(mapped, destEncoding, nullptr, remaining);
    if (bytes == 0) break;
    if (out != nullptr) {
      if (remaining < static_cast<uint64_t>(bytes + terminator)) break;
      Text_WriteCharSized(mapped, destEncoding, out + written, remaining);
    }
    written += static_cast<uint64_t>(bytes);
    remaining -= static_cast<uint64_t>(bytes);
    if (out != nullptr && remaining <= static_cast<uint64_t>(terminator)) break;
  }
  if (out != nullptr) Text_WriteCharSized(0, destEncoding, out + written, static_cast<uint64_t>(terminator));
  return static_cast<int64_t>(written) + terminator;
}

}  // namespace

int64_t Text_Convert(const void* source, int64_t sourceLength, TextEncodingId sourceEncoding, void* destination,
                     uint64_t destSize, TextEncodingId destEncoding) {
  CodePage_Ensure(sourceEncoding);
  CodePage_Ensure(destEncoding);
  if (sourceEncoding == destEncoding) return Convert_CopyUnits(source, sourceLength, sourceEncoding, destination, destSize);
  int row = Convert_DirectIndex(sourceEncoding), column = Convert_DirectIndex(destEncoding);
  if (row >= 0 && column >= 0 && kDirect[row][column] != nullptr)
    return kDirect[row][column](source, sourceLength, destination, destSize);
  return Convert_ByCharacter(source, sourceLength, sourceEncoding, destination, destSize, destEncoding);
}

int64_t Text_ConvertUnbounded(TextEncodingId sourceEncoding, const void* source, TextEncodingId destEncoding,
                              void* destination) {
  return Text_Convert(source, -1, sourceEncoding, destination, 0x7FFFFFFF, destEncoding);
}
