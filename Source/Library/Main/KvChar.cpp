// Korvan: text encodings and character codes. Reads, writes, seeks and
// counts characters of every TextEncodingId, turns texts into code arrays and
// back, builds the code-page tables and keeps the default encodings.
// Leans on the WinApiTable (MultiByteToWideChar, GetOEMCP).
#include "KvChar.h"

#include <cstring>

#include "KvCharInternal.h"
#include "Windows/KvWinAPI.h"

// 0 means not chosen yet; the getters below test for it to start InitDefaultEncodings.
TextDefaultsRecord TextDefaults = {0, 0, 0};
// Constant initialisation puts the tables in place before any dynamic initialiser runs, so a page
// built by another static object's constructor is not wiped afterwards.
constinit CodePageTablesRecord CodePageTables{};

// ---------------------------------------------------------------- character layer

int Text_UnitBytes(TextEncodingId encoding) {
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS:
    case KV_ENCODING_GBK:
    case KV_ENCODING_UHC:
    case KV_ENCODING_BIG5:
    case KV_ENCODING_WINDOWS1252:
    case KV_ENCODING_ISO8859_15:
    case KV_ENCODING_ASCII:
    case KV_ENCODING_UTF8:
      return 1;
    case KV_ENCODING_UTF16LE:
    case KV_ENCODING_UTF16BE:
      return 2;
    case KV_ENCODING_UTF32LE:
    case KV_ENCODING_UTF32BE:
      return 4;
    default:
      return -1;
  }
}

// Decodes one character and returns its bytes, 0 at the terminator or with no input, and -1 when
// no whole character starts here. available counts code units, not bytes, and UINT64_MAX means the
// text is ended by its terminator alone. The code is set to 0 first, so it is 0 on every failure.
int Char_Read(const uint8_t* text, TextEncodingId encoding, uint64_t available, uint32_t* code) {
  *code = 0;
  if (available == 0) return 0;
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS:
    case KV_ENCODING_GBK:
    case KV_ENCODING_UHC:
    case KV_ENCODING_BIG5: {
      uint32_t lead = text[0];
      if (lead == 0) return 0;
      if (!Char_IsDoubleByteLead(encoding, lead)) {
        *code = lead;
        return 1;
      }
      // A 0 after the lead is the terminator; taking it as a trail byte would let a walk run past
      // the end. A valid pair is joined high byte first: 0x82, 0xA0 gives 0x82A0.
      if (available < 2 || text[1] == 0) return -1;  // lone lead byte
      *code = lead << 8 | text[1];
      return 2;
    }
    case KV_ENCODING_WINDOWS1252:
    case KV_ENCODING_ISO8859_15:
    case KV_ENCODING_ASCII:
      if (text[0] == 0) return 0;
      *code = text[0];
      return 1;
    case KV_ENCODING_UTF16LE:
    case KV_ENCODING_UTF16BE: {
      bool bigEndian = encoding == KV_ENCODING_UTF16BE;
      uint32_t first = Char_Load16(text, bigEndian);
      if (first == 0) return 0;
      // Units 0xD800 to 0xDBFF open a surrogate pair; everything else stands alone.
      if ((first & 0xFC00) != 0xD800) {
        *code = first;  // a lone low surrogate is a character of its own
        return 2;
      }
      if (available < 2) return -1;
      // Each half carries ten bits: 0xD83D, 0xDE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
      uint32_t second = Char_Load16(text + 2, bigEndian);
      if ((second & 0xFC00) != 0xDC00) return -1;  // lone high surrogate
      *code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
      return 4;
    }
    case KV_ENCODING_UTF32LE:
    case KV_ENCODING_UTF32BE: {
      // Any nonzero value is accepted, with no check against 0x10FFFF.
      uint32_t unit = Char_Load32(text, encoding == KV_ENCODING_UTF32BE);
      if (unit == 0) return 0;
      *code = unit;
      return 4;
    }
    case KV_ENCODING_UTF8: {
      uint32_t lead = text[0];
      if (lead == 0) return 0;
      if (lead < 0x80) {
        *code = lead;
        return 1;
      }
      // The lead byte gives the length and the top bits of the code. Lengths of 5 and 6 are
      // accepted too, which extends the range to 31 bits.
      int size;
      uint32_t value;
      if (lead < 0xC0) return -1;  // continuation byte
      if (lead < 0xE0) size = 2, value = lead & 0x1F;
      else if (lead < 0xF0) size = 3, value = lead & 0x0F;
      else if (lead < 0xF8) size = 4, value = lead & 0x07;
      else if (lead < 0xFC) size = 5, value = lead & 0x03;
      else if (lead < 0xFE) size = 6, value = lead & 0x01;
      else return -1;  // 0xFE, 0xFF
      if (available < static_cast<uint64_t>(size)) return -1;
      // Every following byte must be a continuation byte; the first that is
      // not (the terminator included) makes the lead byte a lone one.
      for (int i = 1; i < size; ++i) {
        uint32_t next = text[i];
        if ((next & 0xC0) != 0x80) return -1;
        // Each following byte adds six bits: 0xE3, 0x81, 0x82 goes 0x3, 0xC1, 0x3042.
        value = value << 6 | (next & 0x3F);
      }
      *code = value;
      return size;
    }
    default:
      return -1;
  }
}

// Unlike Char_Read, reports the terminator with its own size, so 0 is never returned.
int Char_Size(const uint8_t* text, TextEncodingId encoding) {
  int unit = Text_UnitBytes(encoding);
  if (unit < 0) return -1;
  uint32_t code;
  int size = Char_Read(text, encoding, UINT64_MAX, &code);
  return size == 0 ? unit : size;
}

int Text_CharSize(const void* text, TextEncodingId encoding) {
  return Char_Size(static_cast<const uint8_t*>(text), encoding);
}

int Text_CharBytes(TextEncodingId encoding, const void* text) { return Text_CharSize(text, encoding); }

// The code alone cannot tell the end from an error, since both read as 0; *byteCount does, being
// the unit size at the terminator and 0 for an invalid character or unsupported encoding. In these
// cases *unitCounter stays unchanged.
uint32_t Text_ReadCharCounted(const void* text, TextEncodingId encoding, int* byteCount, uint64_t* unitCounter) {
  int unit = Text_UnitBytes(encoding);
  uint32_t code = 0;
  int size = unit < 0 ? -1 : Char_Read(static_cast<const uint8_t*>(text), encoding, UINT64_MAX, &code);
  if (size <= 0) {
    if (byteCount != nullptr) *byteCount = size == 0 ? unit : 0;
    return 0;
  }
  if (byteCount != nullptr) *byteCount = size;
  // A surrogate pair counts as 4 / 2 = 2 units.
  if (unitCounter != nullptr) *unitCounter += static_cast<uint64_t>(size / unit);
  return code;
}

uint32_t Text_ReadChar(const void* text, TextEncodingId encoding, int* byteCount) {
  return Text_ReadCharCounted(text, encoding, byteCount, nullptr);
}

// Encodes one code into out (8 bytes of room); returns its bytes, 0 when the
// encoding cannot hold it. Code 0 is the terminator.
static int Char_Encode(uint32_t code, TextEncodingId encoding, uint8_t* out) {
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS:
    case KV_ENCODING_GBK:
    case KV_ENCODING_UHC:
    case KV_ENCODING_BIG5:
      // No mapping takes place here: the code must already belong to the encoding. Codes from 256
      // up are split into lead and trail byte, the reverse of Char_Read.
      if (code < 256) {
        out[0] = uint8_t(code);
        return 1;
      }
      out[0] = uint8_t(code >> 8);
      out[1] = uint8_t(code);
      return 2;
    case KV_ENCODING_WINDOWS1252:
    case KV_ENCODING_ISO8859_15:
    case KV_ENCODING_ASCII:
      // Just the low byte is stored, so the caller must pass a code of this page.
      out[0] = uint8_t(code);
      return 1;
    case KV_ENCODING_UTF16LE:
    case KV_ENCODING_UTF16BE: {
      bool bigEndian = encoding == KV_ENCODING_UTF16BE;
      // Surrogate pairs reach no further than 0x10FFFF.
      if (code > 0x10FFFF) return 0;
      if (code <= 0xFFFF) {
        Char_Store16(out, code, bigEndian);
        return 2;
      }
      // 0x1F600 gives 0xF600 >> 10 = 0x3D, so 0xD83D, then 0xDE00. The low half can use code
      // itself because taking off 0x10000 does not change its low ten bits.
      Char_Store16(out, ((code - 0x10000) >> 10) + 0xD800, bigEndian);
      Char_Store16(out + 2, (code & 0x3FF) + 0xDC00, bigEndian);
      return 4;
    }
    case KV_ENCODING_UTF32LE:
    case KV_ENCODING_UTF32BE:
      Char_Store32(out, code, encoding == KV_ENCODING_UTF32BE);
      return 4;
    case KV_ENCODING_UTF8: {
      int size;
      if (code < 0x80) {
        out[0] = uint8_t(code);
        return 1;
      }
      if (code < 0x800) size = 2;
      else if (code < 0x10000) size = 3;
      else if (code <= 0x1FFFFF) size = 4;
      else if (code <= 0x3FFFFFF) size = 5;
      else if (code <= 0x7FFFFFFF) size = 6;
      else return 0;
      // Fills from the last byte backwards, so what is left of code at the end is the part for the
      // lead byte: 0x3042 stores 0x82, then 0x81, and leaves 3 for 0xE3.
      for (int i = size - 1; i > 0; --i) {
        out[i] = uint8_t(0x80 | (code & 0x3F));
        code >>= 6;
      }
      // Indexed by size; entries 0 and 1 are not reached because one-byte codes returned above.
      static const uint8_t kLeadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
      out[0] = uint8_t(kLeadMarks[size] | code);
      return size;
    }
    default:
      return 0;
  }
}

// The character is encoded into a local buffer first, so one that does not fit leaves the
// destination untouched instead of half written.
int Text_WriteCharSized(uint32_t code, TextEncodingId encoding, void* destination, uint64_t destSize) {
  uint8_t bytes[8];
  int size = Char_Encode(code, encoding, bytes);
  if (size == 0 || destSize < static_cast<uint64_t>(size)) return 0;
  if (destination != nullptr) std::memcpy(destination, bytes, static_cast<size_t>(size));
  return size;
}

// No size check protects the destination: the caller must have room for the longest character of
// the encoding.
int Text_WriteChar(uint32_t code, TextEncodingId encoding, void* destination) {
  return Text_WriteCharSized(code, encoding, destination, UINT64_MAX);
}

// Walks whole characters from text until `index` characters were passed (a
// negative index: to the end). The walk stops at the terminator, at an
// invalid character and at a character that decodes to 0. Returns the
// position reached with the characters passed through *passed.
static const uint8_t* Char_Walk(const uint8_t* text, TextEncodingId encoding, int index, int* passed) {
  int count = 0;
  while (index < 0 || count < index) {
    uint32_t code;
    int size = Char_Read(text, encoding, UINT64_MAX, &code);
    // Both tests are needed: the UTF-8 bytes 0xC0, 0x80 have size 2 but decode to 0.
    if (size <= 0 || code == 0) break;
    text += size;
    ++count;
  }
  *passed = count;
  return text;
}

// The walk ends early when the text is shorter than index, and passed then differs from it. An
// index equal to the count succeeds and gives the place where the walk stopped.
void* Text_SeekChar(const void* text, TextEncodingId encoding, int index) {
  if (index < 0 || Text_UnitBytes(encoding) < 0) return nullptr;
  int passed;
  const uint8_t* at = Char_Walk(static_cast<const uint8_t*>(text), encoding, index, &passed);
  return passed == index ? const_cast<uint8_t*>(at) : nullptr;
}

// 0 stands for an index out of range as well as for the terminator or an invalid character.
uint32_t Text_CharCodeAt(const void* text, TextEncodingId encoding, int index) {
  const void* at = Text_SeekChar(text, encoding, index);
  return at == nullptr ? 0 : Text_ReadChar(at, encoding, nullptr);
}

// An invalid character ends the count just as the terminator does, so the rest of the text is not
// counted.
int Text_CharCount(const void* text, TextEncodingId encoding) {
  if (Text_UnitBytes(encoding) < 0) return 0;
  int passed;
  Char_Walk(static_cast<const uint8_t*>(text), encoding, -1, &passed);
  return passed;
}

// The code-page tables are built on their first use (CodePage_BuildPage) and
// hold what MultiByteToWideChar gives, which never changes while the process
// lives: a table built by an earlier start-up stays valid, so nothing is
// cleared here (clearing it under a reader on another thread would tear it).
int Text_MarkCodePagesUnbuilt() { return 0; }

// ---------------------------------------------------------------- code arrays

int64_t Text_ToCodePoints(const void* text, TextEncodingId encoding, uint32_t* destination) {
  // The destination must hold four bytes per character plus four for the 0 code; a null one just
  // measures.
  return Text_CodePointBufferBytes(text, encoding, destination, UINT64_MAX);
}

int64_t Text_CodePointBufferBytes(const void* text, TextEncodingId encoding, uint32_t* destination,
                                  uint64_t destSize) {
  // Not even the closing 0 code would fit.
  if (destination != nullptr && destSize < 4) return 0;
  const uint8_t* at = static_cast<const uint8_t*>(text);
  // The loop condition asks for 8 bytes, this code and the closing 0. With destSize 12 the checks
  // see 12, 8 and 4, so two codes are stored and the 0 fills the last place. The subtraction
  // cannot wrap, since four bytes are left at every check.
  uint64_t count = 0;
  // With a destination a code is stored only while it and the 0 code fit.
  while (destination == nullptr || destSize - count * 4 >= 8) {
    int size;
    uint32_t code = Text_ReadChar(at, encoding, &size);
    // Invalid characters and unsupported encodings also read as 0 and end the array here, before
    // their size of 0 could stall the loop.
    if (code == 0) break;
    if (destination != nullptr) destination[count] = code;
    ++count;
    at += size;
  }
  if (destination != nullptr) destination[count] = 0;
  return static_cast<int64_t>(count * 4 + 4);
}

// Codes are taken as already belonging to the encoding. A null destination measures, but still
// within destSize.
int64_t Text_FromCodePoints(const uint32_t* codes, void* destination, uint64_t destSize, TextEncodingId encoding) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Writing the terminator first rejects an unsupported encoding or a buffer too small for it, and
  // gives its size for the checks below.
  int terminator = Text_WriteCharSized(0, encoding, out, destSize);
  if (terminator == 0) return 0;
  uint64_t written = 0;
  // Room for the terminator is kept at each step. With UTF-16 and destSize 6, codes A, B, C see 6,
  // 4 and 2 bytes left and need 4 each, so A and B are stored and the result is 4 + 2 = 6.
  for (; *codes != 0; ++codes) {
    uint8_t bytes[8];
    int size = Char_Encode(*codes, encoding, bytes);
    // A code the encoding cannot hold, or one that leaves no room for the
    // terminator, ends the text; nothing is written in part.
    if (size == 0 || destSize - written < static_cast<uint64_t>(size + terminator)) break;
    if (out != nullptr) std::memcpy(out + written, bytes, static_cast<size_t>(size));
    written += static_cast<uint64_t>(size);
  }
  // The first terminator has been overwritten by the first character, so it is written again at
  // the end.
  if (out != nullptr) Text_WriteCharSized(0, encoding, out + written, static_cast<uint64_t>(terminator));
  return static_cast<int64_t>(written) + terminator;
}

// ---------------------------------------------------------------- code-page tables

namespace {
// Decides which codes a page tries and which answers it accepts: SingleByte stops at 255, ShiftJis
// filters by lead byte, DoubleByte checks the length of the result.
enum class BuildRule { SingleByte, ShiftJis, DoubleByte };

// Fills one page's tables from MultiByteToWideChar. One thread builds; any
// other caller waits until the entries are complete. The built flag is
// published with release order after the entries.
void CodePage_BuildPage(CodePageTable& table, unsigned codePage, BuildRule rule) {
  // Acquire pairs with the release store of 2 at the end, so a caller that sees 2 also sees every
  // entry.
  if (table.Built.load(std::memory_order_acquire) == 2) return;
  // Must come before any use of WinApi, both for the conversion and for Sleep in the waiting loop.
  EnsureWinApiTable();
  int expected = 0;
  // Just one thread can change 0 to 1 and become the builder.
  if (!table.Built.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    // Waits while the value is 1 rather than until it is 2, because a builder without
    // MultiByteToWideChar puts it back to 0 and the waiters must leave too.
    while (table.Built.load(std::memory_order_acquire) == 1)
      if (WinApi.Sleep != nullptr) WinApi.Sleep(0);
    return;
  }
  if (WinApi.MultiByteToWideChar == nullptr) {
    table.Built.store(0, std::memory_order_release);  // nothing to build from; stays unmapped
    return;
  }
  unsigned last = rule == BuildRule::SingleByte ? 255 : 65535;
  for (unsigned code = 0; code <= last; ++code) {
    // The third byte stays 0, so the string is terminated for the length of -1 passed below.
    char bytes[3] = {0, 0, 0};
    if (code < 256) {
      bytes[0] = static_cast<char>(code);
    } else {
      if (rule == BuildRule::ShiftJis && !Char_IsShiftJisLead(code >> 8)) continue;
      // A 0 trail byte would end the string after the first byte. 0x4100 would then convert as the
      // letter A, pass the length test and replace 0x41 in Reverse.
      if (rule == BuildRule::DoubleByte && (code & 0xFF) == 0) continue;
      bytes[0] = static_cast<char>(code >> 8);
      bytes[1] = static_cast<char>(code & 0xFF);
    }
    WCHAR out[8];
    int result = WinApi.MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, -1, out, 8);
    // The result includes the terminator, so 2 means exactly one UTF-16 unit. This drops byte
    // pairs that are really two characters: 0x4142 converts to A and B and gives 3. ShiftJis needs
    // no such test because its lead bytes were checked above.
    bool accepted = rule == BuildRule::DoubleByte ? result == 2 : result != 0;
    if (!accepted) continue;
    table.Forward[code] = out[0];
    // Codes run upwards, so when several map to the same unit the highest one stays in Reverse,
    // while Forward keeps them all.
    table.Reverse[out[0]] = static_cast<uint16_t>(code);
  }
  // The page is recognised by its address because both single-byte pages are built with code page
  // 1252.
  if (&table == &CodePageTables.Page8859_15) {
    // ISO/IEC 8859-15 is Windows-1252 with eight characters of its own.
    static const uint16_t kOwn[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                        {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};
    for (const auto& own : kOwn) {
      // These entries replace those just read: Forward[0xA4] becomes 0x20AC, and Reverse[0x20AC]
      // changes from 0x80 to 0xA4.
      table.Forward[own[0]] = own[1];
      table.Reverse[own[1]] = own[0];
    }
  }
  // Stored after the replacements as well, since readers use the page without a lock from here on.
  table.Built.store(2, std::memory_order_release);
}
}  // namespace

void CodePage_Build932() { CodePage_BuildPage(CodePageTables.Page932, 932, BuildRule::ShiftJis); }
void CodePage_Build936() { CodePage_BuildPage(CodePageTables.Page936, 936, BuildRule::DoubleByte); }
void CodePage_Build949() { CodePage_BuildPage(CodePageTables.Page949, 949, BuildRule::DoubleByte); }
void CodePage_Build950() { CodePage_BuildPage(CodePageTables.Page950, 950, BuildRule::DoubleByte); }
void CodePage_Build1252() { CodePage_BuildPage(CodePageTables.Page1252, 1252, BuildRule::SingleByte); }
void CodePage_Build8859_15() { CodePage_BuildPage(CodePageTables.Page8859_15, 1252, BuildRule::SingleByte); }

// Builds the page when needed and returns it; the caller does not own it. Null means the encoding
// has no table, as with ASCII and the Unicode encodings. Without MultiByteToWideChar the page is
// returned with all entries 0.
CodePageTable* CodePage_Table(TextEncodingId encoding) {
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS: CodePage_Build932(); return &CodePageTables.Page932;
    case KV_ENCODING_GBK: CodePage_Build936(); return &CodePageTables.Page936;
    case KV_ENCODING_UHC: CodePage_Build949(); return &CodePageTables.Page949;
    case KV_ENCODING_BIG5: CodePage_Build950(); return &CodePageTables.Page950;
    case KV_ENCODING_WINDOWS1252: CodePage_Build1252(); return &CodePageTables.Page1252;
    case KV_ENCODING_ISO8859_15: CodePage_Build8859_15(); return &CodePageTables.Page8859_15;
    default: return nullptr;
  }
}

void CodePage_Ensure(TextEncodingId encoding) { CodePage_Table(encoding); }

static bool Char_IsUnicode(TextEncodingId encoding) {
  return encoding == KV_ENCODING_UTF16LE || encoding == KV_ENCODING_UTF16BE || encoding == KV_ENCODING_UTF32LE ||
         encoding == KV_ENCODING_UTF32BE || encoding == KV_ENCODING_UTF8;
}

// Counts characters that have a mapping: in the encoding's own page, or for Unicode text in at
// least one of the four double-byte pages. The first call for Unicode text may therefore build all
// four.
int Text_CheckEncoding(const void* text, TextEncodingId encoding, int* allMappable) {
  const CodePageTable* page = CodePage_Table(encoding);
  const CodePageTable* doubleBytePages[4] = {nullptr, nullptr, nullptr, nullptr};
  bool unicode = Char_IsUnicode(encoding);
  if (unicode) {
    doubleBytePages[0] = CodePage_Table(KV_ENCODING_SHIFTJIS);
    doubleBytePages[1] = CodePage_Table(KV_ENCODING_GBK);
    doubleBytePages[2] = CodePage_Table(KV_ENCODING_UHC);
    doubleBytePages[3] = CodePage_Table(KV_ENCODING_BIG5);
  }
  int unit = Text_UnitBytes(encoding);
  const uint8_t* at = static_cast<const uint8_t*>(text);
  bool bigEndian = Char_IsBigEndian(encoding);
  // The unit test comes first so that Char_Unit is not called with -1. Empty text and unsupported
  // encodings report that all is mappable, with a count of 0.
  if (unit < 0 || Char_Unit(at, unit, bigEndian, 0) == 0) {
    if (allMappable != nullptr) *allMappable = 1;
    return 0;
  }
  int steps = 0, mappable = 0;
  do {
    uint32_t code;
    int size = Char_Read(at, encoding, UINT64_MAX, &code);
    bool ok = false;
    if (size > 0) {
      if (page != nullptr) {
        // The bound is checked before the index, as Forward has 65536 entries.
        ok = code <= 0xFFFF && page->Forward[code] != 0;
      } else if (encoding == KV_ENCODING_ASCII) {
        ok = code != 0;
      } else if (unicode && code <= 0xFFFF) {
        // Reverse is indexed by a single UTF-16 unit, so codes above 0xFFFF are left out by the
        // test above and count as not mappable.
        for (const CodePageTable* other : doubleBytePages) ok = ok || other->Reverse[code] != 0;
      }
    }
    ++steps;
    if (ok) {
      ++mappable;
      at += size;
    } else {
      // Moves on by one unit, not one character, so a surrogate pair takes two steps. That affects
      // steps but not mappable, and the two just need to differ for *allMappable to become 0.
      at += unit;  // never past the terminator: this unit was not 0
    }
  } while (Char_Unit(at, unit, bigEndian, 0) != 0);
  if (allMappable != nullptr) *allMappable = steps == mappable ? 1 : 0;
  return mappable;
}

// ---------------------------------------------------------------- defaults

int InitDefaultEncodings() {
  if (TextDefaults.CharSetId != 0) return 0;  // chosen earlier: stays in force
  EnsureWinApiTable();
  TextDefaults.WideEncoding = KV_ENCODING_UTF16LE;
  unsigned oem = WinApi.GetOEMCP != nullptr ? WinApi.GetOEMCP() : 932;
  // The listed code pages have the same numbers as their TextEncodingId, which makes the cast
  // valid. Others, such as 437 or 65001, end up as Shift-JIS.
  switch (oem) {
    case 936:
    case 949:
    case 950:
    case 1252:
    case 32764:
      SetNarrowEncoding(static_cast<TextEncodingId>(oem));
      break;
    default:
      SetNarrowEncoding(KV_ENCODING_SHIFTJIS);
      break;
  }
  return 0;
}

// Keeps the three defaults in step: the encoding is stored as given, the character set follows
// from it, and a wide encoding is filled in if none was set.
void SetNarrowEncoding(TextEncodingId encoding) {
  TextDefaults.NarrowEncoding = encoding;
  switch (encoding) {
    case KV_ENCODING_SHIFTJIS: TextDefaults.CharSetId = KV_CHARSET_SHIFTJIS; break;
    case KV_ENCODING_UHC: TextDefaults.CharSetId = KV_CHARSET_KOREAN; break;
    case KV_ENCODING_BIG5: TextDefaults.CharSetId = KV_CHARSET_BIG5; break;
    case KV_ENCODING_GBK: TextDefaults.CharSetId = KV_CHARSET_GB2312; break;
    case KV_ENCODING_WINDOWS1252: TextDefaults.CharSetId = KV_CHARSET_WINDOWS1252; break;
    case KV_ENCODING_ISO8859_15: TextDefaults.CharSetId = KV_CHARSET_ISO8859_15; break;
    case KV_ENCODING_UTF8: TextDefaults.CharSetId = KV_CHARSET_UTF8; break;
    default:
      // An encoding with no character set of its own, such as ASCII, keeps the earlier one;
      // Shift-JIS is used when there was none.
      if (TextDefaults.CharSetId == 0) TextDefaults.CharSetId = KV_CHARSET_SHIFTJIS;
      break;
  }
  if (TextDefaults.WideEncoding == 0) TextDefaults.WideEncoding = KV_ENCODING_UTF16LE;
}

int ChangeNarrowEncoding(TextEncodingId encoding) {
  SetNarrowEncoding(encoding);
  return 0;
}

void SetWideEncoding(TextEncodingId encoding) { TextDefaults.WideEncoding = encoding; }
// Does not touch the encodings. Storing 0 lets the next InitDefaultEncodings choose the defaults
// again.
void StoreCharSetId(int charSetId) { TextDefaults.CharSetId = charSetId; }
// Does not start the initialisation, so the result is 0 until a default has been set.
int GetCharSetId() { return TextDefaults.CharSetId; }

// Sets up the defaults on first use, which may also change the wide encoding and the character
// set.
TextEncodingId GetNarrowEncoding() {
  if (TextDefaults.NarrowEncoding == 0) InitDefaultEncodings();
  return TextDefaults.NarrowEncoding;
}

TextEncodingId GetWideEncoding() {
  if (TextDefaults.WideEncoding == 0) InitDefaultEncodings();
  return TextDefaults.WideEncoding;
}

// The Peek functions have no side effects: 0 shows that nothing has been chosen yet.
TextEncodingId PeekNarrowEncoding() { return TextDefaults.NarrowEncoding; }
TextEncodingId PeekWideEncoding() { return TextDefaults.WideEncoding; }
