// Korvan: the character readers and writers shared by the files of the text
// area (KvChar, KvCharConvert, KvCharString). Not for other areas.
#pragma once

#include <cstdint>

#include "KvChar.h"

// Units in the encoding's byte order; texts may be unaligned.
inline uint32_t Char_Load16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
}
inline uint32_t Char_Load32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
inline void Char_Store16(uint8_t* p, uint32_t unit, bool bigEndian) {
  p[bigEndian ? 0 : 1] = uint8_t(unit >> 8);
  p[bigEndian ? 1 : 0] = uint8_t(unit);
}
inline void Char_Store32(uint8_t* p, uint32_t unit, bool bigEndian) {
  for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(unit >> (8 * i));
}

inline bool Char_IsShiftJisLead(uint32_t byte) { return uint8_t((byte ^ 0x20) + 0x5F) < 0x3C; }

// Lead bytes of the double-byte pages: 0x81-0x9F and 0xE0-0xFC in 932,
// 0x81-0xFE in 936, 949 and 950, whose 0x80 and 0xFF are characters of one
// byte (936's euro sign, the private-use characters of the others).
inline bool Char_IsDoubleByteLead(TextEncodingId encoding, uint32_t byte) {
  return encoding == KV_ENCODING_SHIFTJIS ? Char_IsShiftJisLead(byte) : byte - 0x81 < 0x7E;
}

// The unit at unit index i, in the encoding's byte order.
inline uint32_t Char_Unit(const uint8_t* text, int unitBytes, bool bigEndian, int64_t index) {
  if (unitBytes == 1) return text[index];
  if (unitBytes == 2) return Char_Load16(text + index * 2, bigEndian);
  return Char_Load32(text + index * 4, bigEndian);
}

inline bool Char_IsBigEndian(TextEncodingId encoding) {
  return encoding == KV_ENCODING_UTF16BE || encoding == KV_ENCODING_UTF32BE;
}

// Reads the character at text, looking at no more than `available` units.
// Returns its size in bytes with its code, 0 at the end of the text (a 0
// unit or no units left; *code 0), or -1 for an invalid character: a unit
// that starts none, a multi-unit character cut short by the terminator or by
// `available`, a UTF-8 lead byte without its continuation bytes, a high
// surrogate without a low surrogate, an unsupported encoding.
int Char_Read(const uint8_t* text, TextEncodingId encoding, uint64_t available, uint32_t* code);

// The bytes of the character at text as Char_Read sees it with no length
// limit: the unit size at the terminator, -1 for an invalid character.
int Char_Size(const uint8_t* text, TextEncodingId encoding);

// The code page tables of a table page (forward and reverse), null for
// other encodings; built on the first call.
CodePageTable* CodePage_Table(TextEncodingId encoding);
