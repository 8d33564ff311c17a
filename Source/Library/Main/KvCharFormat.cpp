// Korvan: Text_VFormat, the library's one printf-style formatter, with its
// character, string, integer and floating-point field writers. Leans on the
// character layer and conversions of KvChar, the digit generators of
// KvCharFloat and the tracked allocator.
//
// Every character the formatter produces itself is encoded one at a time in
// the output encoding, so the output is always cut at a whole character and
// always terminated; only the units of a %s text are cut by units.

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvMemory.h"

namespace {

const char kCharSourceFile[] = "Source/Library/Main/KvChar";
const int kUnboundedUnits = 0x7FFFFFFF;
// Converted texts up to this size avoid an allocation. By the estimate in PutSpecField, 63 units
// of text still fit for a one-byte output encoding, (63 + 1) * 1 * 8 = 512, and 31 for a two-byte
// one.
const int kStackConvertBytes = 512;
const int kMaxReadDecimalDigits = 1024;

// Precisions above this produce only zeros after the generated digits: the
// fraction of a double runs out of bits after 1074 decimal places (52 after
// normalisation) and no rounding can happen there. Longer fields are written
// as the digits of this precision plus the remaining zeros, so any precision
// finishes in bounded time and memory.
const int kFloatPrecisionLimit = 1100;

// ---- The capacity rule -------------------------------------------------------

// The write position in the output buffer. A character counts only when it
// fits and at least `terminator` bytes remain after it; output ends as soon as
// no more than `terminator` bytes remain.
struct OutCursor {
  uint8_t* dest;
  uint64_t remaining;
  int encoding;
  uint64_t terminator;
  uint64_t written;
  bool ended;
};

// Writers rely on one rule from here on: while ended is false, dest is not null and remaining is
// greater than terminator. A buffer with room for the terminator alone, such as 2 bytes in a
// 16-bit encoding, starts out ended. Text_VFormat, not the cursor, writes the terminator.
OutCursor MakeCursor(uint8_t* dest, uint64_t remaining, int encoding) {
  OutCursor cursor;
  cursor.dest = dest;
  cursor.remaining = remaining;
  cursor.encoding = encoding;
  cursor.terminator = static_cast<uint64_t>(Text_WriteCharSized(0, encoding, nullptr, remaining));
  cursor.written = 0;
  cursor.ended = cursor.terminator == 0 || remaining <= cursor.terminator || dest == nullptr;
  return cursor;
}

// The caller must have checked that bytes is at most remaining - terminator; more could wrap the
// unsigned remaining to a huge number. With 10 bytes left and a terminator of 2, advancing by 8
// ends the output.
void Advance(OutCursor* cursor, uint64_t bytes) {
  cursor->dest += bytes;
  cursor->remaining -= bytes;
  cursor->written += bytes;
  if (cursor->remaining <= cursor->terminator) cursor->ended = true;
}

void PutCode(OutCursor* cursor, uint32_t code) {
  if (cursor->ended) return;
  // Offering only the bytes before the terminator's room writes nothing that
  // would not count.
  int bytes = Text_WriteCharSized(code, cursor->encoding, cursor->dest, cursor->remaining - cursor->terminator);
  // Ending the output here keeps a shorter later character from slipping in after one that did not
  // fit.
  if (bytes <= 0) {
    cursor->ended = true;
    return;
  }
  Advance(cursor, static_cast<uint64_t>(bytes));
}

void PutRepeated(OutCursor* cursor, int64_t count, uint32_t code) {
  for (int64_t k = 0; k < count && !cursor->ended; ++k) PutCode(cursor, code);
}

// The text is ASCII whatever the output encoding, so each character goes through PutCode to get
// its proper unit size; a memcpy would be wrong for 16-bit output.
void PutAscii(OutCursor* cursor, const char* text, int64_t length) {
  for (int64_t k = 0; k < length && !cursor->ended; ++k) PutCode(cursor, static_cast<uint8_t>(text[k]));
}

// ---- Field writers -----------------------------------------------------------

void PutCharField(OutCursor* cursor, uint32_t code, int zero, int left, int width) {
  int64_t fill = width >= 2 ? width - 1 : 0;
  if (left) {
    PutCode(cursor, code);
    PutRepeated(cursor, fill, 32);
  } else {
    PutRepeated(cursor, fill, zero ? 48 : 32);
    PutCode(cursor, code);
  }
}

// Copies whole units of a text in the output encoding, as many as fit before
// the terminator; a multi-unit character may be cut.
void PutUnits(OutCursor* cursor, const uint8_t* text, int64_t units, int unitBytes) {
  if (cursor->ended || units <= 0) return;
  uint64_t fit = (cursor->remaining - cursor->terminator) / static_cast<uint64_t>(unitBytes);
  uint64_t copy = static_cast<uint64_t>(units) < fit ? static_cast<uint64_t>(units) : fit;
  std::memcpy(cursor->dest, text, copy * static_cast<uint64_t>(unitBytes));
  Advance(cursor, copy * static_cast<uint64_t>(unitBytes));
  // Needed beside the test in Advance: with 11 bytes left, a terminator of 2 and 2-byte units, 4
  // units are copied and 3 bytes remain, which is still above terminator. Fill or text that
  // follows must not be added after a cut.
  if (copy < static_cast<uint64_t>(units)) cursor->ended = true;
}

void PutStringField(OutCursor* cursor, const void* text, int zero, int left, int width, int precision) {
  int unitBytes = Text_UnitBytes(cursor->encoding);
  if (unitBytes <= 0) return;
  // The text is measured to its end before the precision is applied, so it must be terminated even
  // for %.3s. Width and precision count units: abcdef with width 5 and precision 3 gives 3 units
  // and a fill of 2.
  int64_t units = Text_Length(cursor->encoding, text);
  if (precision >= 0 && units > precision) units = precision;
  int64_t fill = width >= 0 && width > units ? width - units : 0;
  if (left) zero = 0;
  if (left) {
    PutUnits(cursor, static_cast<const uint8_t*>(text), units, unitBytes);
    PutRepeated(cursor, fill, 32);
  } else {
    PutRepeated(cursor, fill, zero ? 48 : 32);
    PutUnits(cursor, static_cast<const uint8_t*>(text), units, unitBytes);
  }
}

void PutIntegerField(OutCursor* cursor, uint64_t magnitude, int negative, int isSigned, int radix, int alternate,
                     int zero, int left, int plus, int space, int width, int precision, int upper) {
  static const char kDigits[] = "0123456789abcdef0123456789ABCDEF";
  // Zero fill gives way to left alignment, where it would change the number, and to a precision,
  // which states the zeros itself: %08.3d of 42 gives five spaces and 042.
  if (left || precision >= 0) zero = 0;
  uint32_t sign = 0;
  if (isSigned && radix == 10) {
    alternate = 0;
    if (negative) {
      sign = 45;
    } else if (plus) {
      sign = 43;
    } else if (space) {
      sign = 32;
    }
  }

  char digits[72];  // radix 8 of 2^64 needs 22
  int digitCount = 0;
  if (magnitude == 0) {
    // A zero value gets no digits from the loop below. Without a precision its 0 comes from
    // precisionZeros, as wanted is 1; with precision 0 nothing is wanted there, so the digit is
    // stored here.
    if (precision == 0) digits[digitCount++] = '0';
  } else {
    while (magnitude != 0) {
      digits[digitCount++] = kDigits[magnitude % static_cast<uint32_t>(radix) + (upper ? 16 : 0)];
      magnitude /= static_cast<uint32_t>(radix);
    }
  }
  int64_t wanted = precision < 0 ? 1 : precision;
  int64_t precisionZeros = wanted > digitCount ? wanted - digitCount : 0;

  const char* prefix = "";
  if (alternate && radix == 8) prefix = "0";
  if (alternate && radix == 16) prefix = upper ? "0X" : "0x";
  int64_t prefixLength = static_cast<int64_t>(std::strlen(prefix));

  // Calculated in 64 bits because width and precision can each be near the int limits. For -42
  // with width 8 and precision 5 it is 8 - 3 - 1 - 0 - 2 = 2, giving two spaces and -00042.
  int64_t fill = static_cast<int64_t>(width) - precisionZeros - (sign != 0 ? 1 : 0) - prefixLength - digitCount;
  if (fill < 0) fill = 0;

  // Spaces stand before the sign, zeros after the sign and prefix: -42 in width 6 is three spaces
  // and -42, or -00042 with zero fill.
  if (!left && !zero) PutRepeated(cursor, fill, 32);
  if (sign != 0) PutCode(cursor, sign);
  PutAscii(cursor, prefix, prefixLength);
  if (zero) PutRepeated(cursor, fill, 48);
  PutRepeated(cursor, precisionZeros, 48);
  for (int k = digitCount - 1; k >= 0 && !cursor->ended; --k) PutCode(cursor, static_cast<uint8_t>(digits[k]));
  if (left) PutRepeated(cursor, fill, 32);
}

// Index in a digit text before which the zeros beyond kFloatPrecisionLimit
// belong: before the exponent, or at the end.
int ZeroInsertionPoint(const char* text, int length, int conversion) {
  // Searched for p and not e, because e is also a hexadecimal digit.
  if (conversion == 'a' || conversion == 'A') {
    for (int k = length - 1; k >= 0; --k) {
      if (text[k] == 'p' || text[k] == 'P') return k;
    }
    return length;
  }
  for (int k = 0; k < length; ++k) {
    // Relies on the exponent taking exactly 5 characters, as PutDecimalExponent writes it:
    // 1.5e+003 has length 8, and 8 - 5 = 3 is the index of the e.
    if (text[k] == 'e' || text[k] == 'E') return length - 5;  // e+ddd
  }
  return length;
}

void PutFloatField(OutCursor* cursor, double value, int conversion, int alternate, int zero, int left, int plus,
                   int space, int width, int precision) {
  int floatClass = TextFormat_ClassifyFloat(value);
  bool special = floatClass != TextFloatClass_Finite;
  bool negative = special ? floatClass == TextFloatClass_NegativeInfinity : value < 0.0;
  double magnitude = special ? 0.0 : std::fabs(value);  // -0.0 shows no sign
  if (left) zero = 0;
  bool showPlus = plus && !negative;
  bool showSpace = space && !showPlus && !negative;
  int upper = conversion == 'E' || conversion == 'G' || conversion == 'A';

  int generated = precision > kFloatPrecisionLimit ? kFloatPrecisionLimit : precision;
  int64_t extraZeros = precision > kFloatPrecisionLimit ? static_cast<int64_t>(precision) - kFloatPrecisionLimit : 0;

  // Has the size TextFormat_DigitBufferBytes gives for the limit, so no generator below may be
  // passed a precision above it. At worst %f needs 309 + 1 + 1100 = 1410 characters.
  char text[kFloatPrecisionLimit + 340];
  int length = 0;
  if (special) {
    switch (conversion) {
      case 'e':
      case 'E':
        // The special text is filled with zeros to the precision asked for: infinity with the
        // default precision becomes 1.#INF00, followed by e+000.
        length = TextFormat_SpecialDigits(floatClass, alternate, 1, generated, text);
        std::memcpy(text + length, upper ? "E+000" : "e+000", 5);
        length += 5;
        break;
      case 'g':
      case 'G': {
        // The precision of %g counts the leading digit as well, so one less remains after the
        // point. The default 6 gives 5, enough for the whole 1.#QNAN.
        int p = precision < 0 ? 5 : (precision > 0 ? precision - 1 : 0);
        if (p > kFloatPrecisionLimit) p = kFloatPrecisionLimit;  // no zero fill: longer shows nothing more
        length = TextFormat_SpecialDigits(floatClass, alternate, 0, p, text);
        extraZeros = 0;
        break;
      }
      case 'a':
      case 'A':
        text[0] = '0';
        text[1] = '0';
        length = 2 + TextFormat_SpecialDigits(floatClass, alternate, 1, generated, text + 2);
        std::memcpy(text + length, upper ? "P+0" : "p+0", 3);
        length += 3;
        break;
      default:
        length = TextFormat_SpecialDigits(floatClass, alternate, 1, generated, text);
        break;
    }
  } else {
    switch (conversion) {
      case 'e':
      case 'E':
        length = TextFormat_ExponentDigits(magnitude, alternate, generated, upper, text);
        break;
      case 'g':
      case 'G':
        length = TextFormat_GeneralDigits(magnitude, alternate, generated, upper, text);
        if (!alternate) extraZeros = 0;  // trailing zeros are removed anyway
        break;
      case 'a':
      case 'A':
        length = TextFormat_HexFloatDigits(magnitude, alternate, generated, upper, text);
        break;
      default:
        length = TextFormat_FixedDigits(magnitude, alternate, generated, text);
        break;
    }
  }
  int insertAt = extraZeros > 0 ? ZeroInsertionPoint(text, length, conversion) : length;

  uint32_t sign = negative ? 45 : (showPlus ? 43 : (showSpace ? 32 : 0));
  int64_t fill = static_cast<int64_t>(width) - (sign != 0 ? 1 : 0) - length - extraZeros;
  if (fill < 0) fill = 0;

  if (!left && !zero) PutRepeated(cursor, fill, 32);
  if (sign != 0) PutCode(cursor, sign);
  if (zero) PutRepeated(cursor, fill, 48);
  // The inserted zeros go between digits and exponent: %.1102e writes 1100 decimals, 2 zeros and
  // then the exponent. Without extra zeros insertAt is the length and the last part is empty.
  PutAscii(cursor, text, insertAt);
  PutRepeated(cursor, extraZeros, 48);
  PutAscii(cursor, text + insertAt, length - insertAt);
  if (left) PutRepeated(cursor, fill, 32);
}

// ---- Format language ---------------------------------------------------------

enum LengthModifier { kModNone, kModH, kModL, kModLL, kModW, kModI, kModI32, kModI64 };

// -1 stands for a width or precision that was not given; the field writers treat any negative
// value alike. Text_VFormat makes a new one for each specification, so no flag carries over.
struct FormatSpec {
  int left = 0;
  int plus = 0;
  int space = 0;
  int alternate = 0;
  int zero = 0;
  int width = -1;
  int precision = -1;
  LengthModifier modifier = kModNone;
  uint32_t conversion = 0;
};

// The range test is needed because strchr converts to char: code 0x163 would be taken for c, which
// is 0x63. Code 0 is excluded because strchr also finds the terminator of the list.
bool IsConversionLetter(uint32_t code) {
  if (code > 127) return false;
  return std::strchr("cCdiouxXeEfgGaAnpsS", static_cast<int>(code)) != nullptr && code != 0;
}

bool IsDigitCode(uint32_t code) { return code >= 48 && code <= 57; }

// Reads one specification after the %. Returns the index of the code after
// the specification, with spec->conversion set to the letter, or to 0 when the
// specification ends without a field (Z). A code that is not allowed where it
// stands drops the specification: the result is the index of that code and
// *dropped is set.
int ParseSpec(const uint32_t* codes, int index, va_list* args, FormatSpec* spec, bool* dropped) {
  bool widthDigit = false;
  bool point = false;
  bool modifier = false;
  *dropped = false;
  // The 0 after the last code is no conversion letter and falls into the last branch, so the loop
  // cannot run past the format. A format ending in %5 is dropped this way, and Text_VFormat then
  // stops at the 0.
  for (;;) {
    uint32_t c = codes[index];
    // Decides what a 0 means: in %05d it is a flag, since no width digit has come; in %10d it
    // belongs to the number read from the 1 on.
    bool flagPlace = !widthDigit && !point && !modifier;
    if (flagPlace && (c == '-' || c == '+' || c == ' ' || c == '#' || c == '0')) {
      if (c == '-') spec->left = 1;
      if (c == '+') spec->plus = 1;
      if (c == ' ') spec->space = 1;
      if (c == '#') spec->alternate = 1;
      if (c == '0') spec->zero = 1;
      ++index;
    } else if (!modifier && IsDigitCode(c) && (c != '0' || widthDigit || point)) {
      int count = 0;
      int value = TextFormat_ReadDecimal(codes + index, &count);
      if (point) {
        spec->precision = value;
      } else {
        spec->width = value;
        widthDigit = true;
      }
      index += count;
    } else if (!modifier && c == '*') {
      // Taken from the list before the field's own argument. It stays consumed even when the
      // specification is dropped later.
      int value = va_arg(*args, int);
      if (point) {
        spec->precision = value;
      } else {
        spec->width = value;
      }
      ++index;
    } else if (!point && c == '.') {
      point = true;
      // A point without digits therefore means precision 0, not the default: %.f of 2.7 gives 3.
      spec->precision = 0;
      ++index;
    } else if (c == 'h') {
      spec->modifier = kModH;
      modifier = true;
      ++index;
    } else if (c == 'l') {
      if (codes[index + 1] == 'l') {
        spec->modifier = kModLL;
        index += 2;
      } else {
        spec->modifier = kModL;
        ++index;
      }
      modifier = true;
    } else if (c == 'w') {
      spec->modifier = kModW;
      modifier = true;
      ++index;
    } else if (c == 'I') {
      if (codes[index + 1] == '6' && codes[index + 2] == '4') {
        spec->modifier = kModI64;
        index += 3;
      } else if (codes[index + 1] == '3' && codes[index + 2] == '2') {
        spec->modifier = kModI32;
        index += 3;
      } else {
        spec->modifier = kModI;
        ++index;
      }
      modifier = true;
    } else if (c == 'Z') {
      spec->conversion = 0;
      return index + 1;
    } else if (IsConversionLetter(c)) {
      spec->conversion = c;
      return index + 1;
    } else {
      *dropped = true;
      return index;
    }
  }
}

// Produces the field of one specification.
void PutSpecField(OutCursor* cursor, const FormatSpec& spec, va_list* args, int wideFormat, int charEncoding,
                  int wcharEncoding) {
  uint32_t conversion = spec.conversion;
  switch (conversion) {
    case 'd':
    case 'i': {
      // Reads a full 64-bit slot and then cuts it to the size chosen below, so that the upper half
      // of the slot of an int argument has no effect. With h, 70000 becomes 4464.
      uint64_t slot = va_arg(*args, uint64_t);
      int64_t value;
      if (spec.modifier == kModLL || spec.modifier == kModI64) {
        value = static_cast<int64_t>(slot);
      } else if (spec.modifier == kModH) {
        value = static_cast<int16_t>(slot);
      } else {
        value = static_cast<int32_t>(slot);
      }
      // Negated as unsigned, since the lowest int64_t has no positive counterpart; it gives
      // 9223372036854775808 here.
      uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      PutIntegerField(cursor, magnitude, value < 0, 1, 10, spec.alternate, spec.zero, spec.left, spec.plus,
                      spec.space, spec.width, spec.precision, 0);
      break;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      uint64_t value = va_arg(*args, uint64_t);
      if (spec.modifier == kModH) {
        value &= 0xFFFF;
      } else if (spec.modifier != kModLL && spec.modifier != kModI64 && spec.modifier != kModI) {
        value &= 0xFFFFFFFF;
      }
      int radix = conversion == 'o' ? 8 : (conversion == 'u' ? 10 : 16);
      PutIntegerField(cursor, value, 0, 0, radix, spec.alternate, spec.zero, spec.left, spec.plus, spec.space,
                      spec.width, spec.precision, conversion == 'X');
      break;
    }
    case 'p': {
      uint64_t value = va_arg(*args, uint64_t);
      // The fixed precision 16 replaces the one given and also switches zero fill off: 0x1234
      // shows as 0000000000001234.
      PutIntegerField(cursor, value, 0, 0, 16, spec.alternate, spec.zero, spec.left, spec.plus, spec.space,
                      spec.width, 16, 1);
      break;
    }
    case 'c':
    case 'C': {
      // True for %c in a wide format and for %C in a narrow one.
      bool wchar = (conversion == 'c') == (wideFormat != 0);
      int encoding = wchar ? wcharEncoding : charEncoding;
      int unitBytes = Text_UnitBytes(encoding);
      uint32_t code = 0;
      if (unitBytes > 0) {
        uint64_t slot = va_arg(*args, uint64_t);
        // Cuts the slot to one unit first, because a char passed through int may be sign-extended:
        // 0xE9 can arrive as 0xFFFFFFE9.
        code = unitBytes == 1 ? static_cast<uint8_t>(slot)
                              : (unitBytes == 2 ? static_cast<uint16_t>(slot) : static_cast<uint32_t>(slot));
        if (encoding != cursor->encoding) code = Text_ConvertChar(code, encoding, cursor->encoding);
      }
      PutCharField(cursor, code, spec.zero, spec.left, spec.width);
      break;
    }
    case 's':
    case 'S': {
      bool wchar = (conversion == 's') == (wideFormat != 0);
      int encoding = wchar ? wcharEncoding : charEncoding;
      const void* text = va_arg(*args, const void*);
      // The argument has been taken already, so the fields after it stay in step. Nothing is
      // written, not even the width's fill.
      if (text == nullptr) break;
      if (encoding == cursor->encoding) {
        PutStringField(cursor, text, spec.zero, spec.left, spec.width, spec.precision);
        break;
      }
      int outUnit = Text_UnitBytes(cursor->encoding);
      if (outUnit <= 0) break;
      // Allows 8 output units for each unit of input and for the terminator, which PutStringField
      // needs to measure the result: 9 units into a 2-byte encoding reserve 10 * 2 * 8 = 160
      // bytes.
      uint64_t bytes = (static_cast<uint64_t>(Text_Length(encoding, text)) + 1) * static_cast<uint64_t>(outUnit) * 8;
      uint8_t stackBuffer[kStackConvertBytes];
      void* allocated = nullptr;
      uint8_t* converted = stackBuffer;
      if (bytes > kStackConvertBytes) {
        allocated = TrackedAlloc(bytes, kCharSourceFile, __LINE__);
        if (allocated == nullptr) break;  // the field writes nothing
        converted = static_cast<uint8_t*>(allocated);
      }
      Text_Convert(text, -1, encoding, converted, bytes, cursor->encoding);
      PutStringField(cursor, converted, spec.zero, spec.left, spec.width, spec.precision);
      if (allocated != nullptr) TrackedFree(allocated);
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      double value = va_arg(*args, double);
      PutFloatField(cursor, value, static_cast<int>(conversion), spec.alternate, spec.zero, spec.left, spec.plus,
                    spec.space, spec.width, spec.precision);
      break;
    }
    default:  // n: nothing, no argument
      break;
  }
}

}  // namespace

// Without a leading digit the result and the count are 0. Large numbers wrap modulo 2 to the 32nd:
// 4294967301 gives 5, and 4294967295 gives -1, which a width or precision takes as not given.
int TextFormat_ReadDecimal(const uint32_t* codes, int* digitCount) {
  uint32_t value = 0;  // wraps around
  int count = 0;
  while (count < kMaxReadDecimalDigits && IsDigitCode(codes[count])) {
    value = value * 10 + (codes[count] - 48);
    ++count;
  }
  if (digitCount != nullptr) *digitCount = count;
  return static_cast<int>(value);
}

// Like the other TextFormat_Put functions here, returns bytes, not units, and keeps the
// terminator's room free without writing it. A caller can continue at dest plus the result with
// remaining reduced by it, and has to terminate the text itself.
int64_t TextFormat_PutChar(uint8_t* dest, uint64_t remaining, int encoding, uint32_t code, int zero, int left,
                           int width) {
  OutCursor cursor = MakeCursor(dest, remaining, encoding);
  PutCharField(&cursor, code, zero, left, width);
  return static_cast<int64_t>(cursor.written);
}

int64_t TextFormat_PutString(uint8_t* dest, uint64_t remaining, int encoding, const void* text, int zero, int left,
                             int width, int precision) {
  OutCursor cursor = MakeCursor(dest, remaining, encoding);
  if (text != nullptr) PutStringField(&cursor, text, zero, left, width, precision);
  return static_cast<int64_t>(cursor.written);
}

int64_t TextFormat_PutInteger(uint8_t* dest, uint64_t remaining, int encoding, uint64_t magnitude, int negative,
                              int isSigned, int radix, int alternate, int zero, int left, int plus, int space,
                              int width, int precision, int upper) {
  // Radix 1 would never end the digit loop, 0 would divide by zero, and above 16 the digit table
  // has no digits of its own.
  if (radix < 2 || radix > 16) return 0;
  OutCursor cursor = MakeCursor(dest, remaining, encoding);
  PutIntegerField(&cursor, magnitude, negative, isSigned, radix, alternate, zero, left, plus, space, width, precision,
                  upper);
  return static_cast<int64_t>(cursor.written);
}

int64_t TextFormat_PutFloat(double value, int conversion, int alternate, int zero, int left, int plus, int space,
                            int width, int precision, uint8_t* dest, uint64_t remaining, int encoding) {
  OutCursor cursor = MakeCursor(dest, remaining, encoding);
  PutFloatField(&cursor, value, conversion, alternate, zero, left, plus, space, width, precision);
  return static_cast<int64_t>(cursor.written);
}

int64_t TextFormat_PutRepeated(uint8_t* dest, uint64_t remaining, int encoding, int64_t count, uint32_t code) {
  OutCursor cursor = MakeCursor(dest, remaining, encoding);
  PutRepeated(&cursor, count, code);
  return static_cast<int64_t>(cursor.written);
}

// Decodes the format into 32-bit codes, walks them with one cursor and terminates the text at the
// end. Ordinary codes are copied; a % starts ParseSpec, which takes the * arguments, and then
// PutSpecField takes the field's own argument from the same list.
int Text_VFormat(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                 int capacityUnits, const void* format, va_list args) {
  TextCodeArea area;
  area.Allocated = nullptr;
  area.Codes = nullptr;
  // Fails before dest is touched, so after -1 the buffer holds whatever it held before. A null
  // format skips the step, leaves Codes null and ends as an empty text.
  if (format != nullptr && TextCodeArea_Build(&area, outEncoding, format) != 0) return -1;

  int unitBytes = Text_UnitBytes(outEncoding);
  if (unitBytes <= 0 || capacityUnits <= 0 || dest == nullptr) {
    TextCodeArea_Release(&area);
    return 0;
  }
  uint64_t capacity = static_cast<uint64_t>(capacityUnits) * static_cast<uint64_t>(unitBytes);
  // Writes the terminator already, so the buffer starts as an empty text; 0 means not even that
  // fits.
  uint64_t terminator = static_cast<uint64_t>(Text_WriteCharSized(0, outEncoding, dest, capacity));
  if (terminator == 0) {
    TextCodeArea_Release(&area);
    return 0;
  }

  OutCursor cursor = MakeCursor(static_cast<uint8_t*>(dest), capacity, outEncoding);
  va_list ap;
  // Copied so that &ap is a true va_list pointer: where va_list is an array type, the parameter
  // args is only a pointer and &args would have the wrong type. The caller's list also stays
  // unread.
  va_copy(ap, args);
  const uint32_t* codes = area.Codes;
  int index = 0;
  while (codes != nullptr && codes[index] != 0 && !cursor.ended) {
    uint32_t c = codes[index];
    if (c != '%') {
      PutCode(&cursor, c);
      ++index;
      continue;
    }
    if (codes[index + 1] == '%') {
      PutCode(&cursor, '%');
      index += 2;
      continue;
    }
    FormatSpec spec;
    bool dropped = false;
    index = ParseSpec(codes, index + 1, &ap, &spec, &dropped);
    if (dropped || spec.conversion == 0) continue;  // the dropping code is ordinary text
    PutSpecField(&cursor, spec, &ap, wideFormat, charEncoding, wcharEncoding);
  }
  va_end(ap);

  // Has room in every case, since the cursor never gives out the last terminator bytes.
  Text_WriteCharSized(0, outEncoding, cursor.dest, cursor.remaining);
  TextCodeArea_Release(&area);
  return static_cast<int>(cursor.written / static_cast<uint64_t>(unitBytes));
}

// The capacity passed on says nothing about the real buffer; the caller must provide room for the
// whole text and its terminator.
int Text_VFormatUnbounded(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                          const void* format, va_list args) {
  return Text_VFormat(outEncoding, wideFormat, charEncoding, wcharEncoding, dest, kUnboundedUnits, format, args);
}

// Variable arguments can be handed to another function only as a va_list, so the work is done by
// Text_VFormat and its result is kept until va_end has run.
int Text_Format(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                int capacityUnits, const void* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Text_VFormat(outEncoding, wideFormat, charEncoding, wcharEncoding, dest, capacityUnits, format, args);
  va_end(args);
  return result;
}

int Text_FormatUnbounded(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                         const void* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Text_VFormat(outEncoding, wideFormat, charEncoding, wcharEncoding, dest, kUnboundedUnits, format, args);
  va_end(args);
  return result;
}
