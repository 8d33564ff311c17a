// Helpers of the format tests: ASCII texts laid out in an encoding's units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of the text in the encoding (932 and ASCII-compatible pages, 65001:
// the bytes themselves; 1200/1201: 16-bit units; 32766/32767: 32-bit units),
// each code one unit, followed by a terminator unit when terminate is set.
inline std::vector<uint8_t> EncodeUnits(int encoding, const std::u32string& text, bool terminate = true) {
  int unit = (encoding == 1200 || encoding == 1201) ? 2 : ((encoding == 32766 || encoding == 32767) ? 4 : 1);
  bool bigEndian = encoding == 1201 || encoding == 32767;
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t code) {
    for (int k = 0; k < unit; ++k) {
      int shift = bigEndian ? 8 * (unit - 1 - k) : 8 * k;
      bytes.push_back(static_cast<uint8_t>(code >> shift));
    }
  };
  for (char32_t c : text) put(static_cast<uint32_t>(c));
  if (terminate) put(0);
  return bytes;
}

inline std::vector<uint8_t> EncodeAscii(int encoding, const std::string& text, bool terminate = true) {
  std::u32string wide(text.begin(), text.end());
  return EncodeUnits(encoding, wide, terminate);
}

// Decodes units of an encoding laid out by EncodeUnits, up to the first 0 unit
// or `units` units.
inline std::u32string DecodeUnits(int encoding, const uint8_t* bytes, size_t units) {
  int unit = (encoding == 1200 || encoding == 1201) ? 2 : ((encoding == 32766 || encoding == 32767) ? 4 : 1);
  bool bigEndian = encoding == 1201 || encoding == 32767;
  std::u32string text;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = 0;
    for (int k = 0; k < unit; ++k) {
      int shift = bigEndian ? 8 * (unit - 1 - k) : 8 * k;
      code |= static_cast<uint32_t>(bytes[i * unit + k]) << shift;
    }
    if (code == 0) break;
    text.push_back(static_cast<char32_t>(code));
  }
  return text;
}

inline std::string Narrow(const std::u32string& text) {
  std::string narrow;
  for (char32_t c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
  return narrow;
}

inline int UnitBytesOf(int encoding) {
  return (encoding == 1200 || encoding == 1201) ? 2 : ((encoding == 32766 || encoding == 32767) ? 4 : 1);
}
