// Korvan: Text_VScan, the library's scanf-style reader over text of any
// TextEncodingId. Leans on the character layer and conversions of KvChar and
// on the code arrays and decimal digits shared with KvCharNumber.
//
// A simplified scanf: literal mismatches never stop the scan, no end-of-input
// value exists (the result is the count of fields stored so far), and text
// fields are delivered in the caller's char or wchar_t encoding.

#include <cstdarg>
#include <cstdint>

#include "KvChar.h"
#include "KvCharFormat.h"

namespace {

const int kMaxNumberDigits = 255;
const int kSetEntries = 1023;  // plus the zero end marker: a table of 1024

bool IsScanSpace(uint32_t code) { return code == 9 || code == 10 || code == 13 || code == 32; }

enum ScanModifier { kScanNone, kScanShort, kScanLong, kScanInt64 };

struct ScanState {
  const uint32_t* input;
  int pos;
  bool ended;  // the input's terminator has been reached
  int stored;
  va_list* args;
  int encoding;  // of the text and the format
};

// Codes consumed by a field, counted against an optional width.
struct FieldWidth {
  int width;  // -1: none
  int used;
  bool Exhausted() const { return width >= 0 && used >= width; }
};

void SkipInputSpace(ScanState* state) {
  while (IsScanSpace(state->input[state->pos])) ++state->pos;
}

bool AtEnd(ScanState* state) {
  if (state->input[state->pos] != 0) return false;
  state->ended = true;
  return true;
}

// Takes one code that belongs to the field; false when the field cannot go
// on (the width is used up or the input ends right after it).
bool TakeCounted(ScanState* state, FieldWidth* width) {
  ++state->pos;
  ++width->used;
  return !width->Exhausted() && !AtEnd(state);
}

int DigitValue(uint32_t code, int radix) {
  int value = -1;
  if (code >= '0' && code <= '9') value = static_cast<int>(code - '0');
  if (radix == 16 && code >= 'a' && code <= 'f') value = static_cast<int>(code - 'a' + 10);
  if (radix == 16 && code >= 'A' && code <= 'F') value = static_cast<int>(code - 'A' + 10);
  return value >= 0 && value < radix ? value : -1;
}

// Integer conversions: false when the scan stops.
bool ScanInteger(ScanState* state, uint32_t letter, int widthValue, ScanModifier modifier, bool suppress) {
  SkipInputSpace(state);
  if (AtEnd(state)) return false;
  FieldWidth width = {widthValue, 0};
  bool negative = false;
  if (state->input[state->pos] == '-') {
    negative = true;
    if (!TakeCounted(state, &width)) return false;
  }
  int radix = 10;
  if (letter == 'x' || letter == 'X') radix = 16;
  if (letter == 'o' || letter == 'O') radix = 8;
  if (letter == 'i' || letter == 'I') {
    if (state->input[state->pos] == '0') {
      if (!TakeCounted(state, &width)) return false;
      if (state->input[state->pos] == 'x') {
        if (!TakeCounted(state, &width)) return false;
        radix = 16;
      } else {
        radix = 8;
      }
    }
  }

  uint64_t value = 0;  // wraps around
  int digits = 0;
  while (!width.Exhausted() && digits < kMaxNumberDigits) {
    int d = DigitValue(state->input[state->pos], radix);
    if (d < 0) break;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    ++digits;
    ++state->pos;
    ++width.used;
  }
  if (digits == 0) return false;
  if (negative) value = 0 - value;
  if (suppress) return true;

  void* address = va_arg(*state->args, void*);
  if (address == nullptr) return true;
  if (modifier == kScanInt64) {
    *static_cast<int64_t*>(address) = static_cast<int64_t>(value);
  } else if (modifier == kScanShort) {
    *static_cast<int16_t*>(address) = static_cast<int16_t>(value);
  } else {
    *static_cast<int32_t*>(address) = static_cast<int32_t>(value);
  }
  return true;
}

bool ScanFloat(ScanState* state, int widthValue, ScanModifier modifier, bool suppress) {
  SkipInputSpace(state);
  if (AtEnd(state)) return false;
  FieldWidth width = {widthValue, 0};
  TextDecimalDigits digits;
  if (state->input[state->pos] == '-') {
    digits.Negative = true;
    if (!TakeCounted(state, &width)) return false;
  }
  bool fraction = false;
  bool exponent = false;
  bool afterExponentLetter = false;
  while (!width.Exhausted()) {
    uint32_t c = state->input[state->pos];
    bool take = false;
    if (c == '.' && !fraction) {
      fraction = true;
      take = true;
    } else if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      take = true;
    } else if ((c == '+' || c == '-') && afterExponentLetter) {
      if (c == '-') digits.ExponentNegative = true;
      take = true;
    } else if (c >= '0' && c <= '9') {
      take = TextDecimalDigits_Add(&digits, exponent ? 2 : (fraction ? 1 : 0), c);
    }
    if (!take) break;
    afterExponentLetter = c == 'e' || c == 'E';
    ++state->pos;
    ++width.used;
  }
  if (digits.IntegerCount == 0 && digits.FractionCount == 0) return false;
  double value = TextDecimalDigits_Value(&digits);
  if (suppress) return true;

  void* address = va_arg(*state->args, void*);
  if (address == nullptr) return true;
  if (modifier == kScanLong) {
    *static_cast<double*>(address) = value;
  } else {
    *static_cast<float*>(address) = static_cast<float>(value);
  }
  return true;
}

// Characters (c) and strings (s) in the field's encoding. A character that
// would not fit in the width's units is left in the input, so a field never
// writes beyond the units its width promises.
bool ScanText(ScanState* state, bool string, int fieldEncoding, int widthValue, bool suppress) {
  int unitBytes = Text_UnitBytes(fieldEncoding);
  if (unitBytes <= 0) return false;
  if (string) {
    SkipInputSpace(state);
    if (AtEnd(state)) return false;
  }
  int64_t width = widthValue >= 0 ? widthValue : (string ? -1 : 1);
  uint8_t* out = suppress ? nullptr : static_cast<uint8_t*>(va_arg(*state->args, void*));
  int64_t units = 0;
  while (width < 0 || units < width) {
    uint32_t code = state->input[state->pos];
    if (code == 0) {
      state->ended = true;
      break;
    }
    if (string && IsScanSpace(code)) break;
    if (fieldEncoding != state->encoding) code = Text_ConvertChar(code, state->encoding, fieldEncoding);
    int bytes = Text_WriteChar(code, fieldEncoding, nullptr);
    if (width >= 0 && units + bytes / unitBytes > width) break;
    if (out != nullptr) {
      Text_WriteChar(code, fieldEncoding, out);
      out += bytes;
    }
    units += bytes / unitBytes;
    ++state->pos;
  }
  if (string && out != nullptr) Text_WriteChar(0, fieldEncoding, out);
  return true;
}

bool InSet(const uint32_t* set, uint32_t code) {
  for (int k = 0; set[k] != 0; ++k) {
    if (set[k] == code) return true;
  }
  return false;
}

// Reads the set after the [ into set (at most kSetEntries codes, zero ended).
// Returns the format index after the ], or -1 when the format ends first.
int ParseSet(const uint32_t* format, int index, uint32_t* set, bool* negated) {
  int count = 0;
  auto add = [&](uint32_t code) {
    if (count < kSetEntries) set[count++] = code;  // a full table ignores the rest
  };
  *negated = false;
  if (format[index] == '^') {
    *negated = true;
    ++index;
  }
  while (format[index] != ']') {
    uint32_t c = format[index];
    if (c == 0) return -1;
    uint32_t next = format[index + 1];
    uint32_t after = next == '-' ? format[index + 2] : 0;
    if (next == '-' && after != ']' && after != 0) {
      uint32_t low = c & 0xFF;
      uint32_t high = after & 0xFF;
      if (low > high) {
        uint32_t swap = low;
        low = high;
        high = swap;
      }
      for (uint32_t code = low; code <= high && count < kSetEntries; ++code) add(code);
      index += 3;
    } else {
      add(c);
      ++index;
    }
  }
  set[count] = 0;
  return index + 1;
}

bool ScanSet(ScanState* state, const uint32_t* set, bool negated, int widthValue, bool suppress) {
  SkipInputSpace(state);
  if (AtEnd(state)) return false;
  uint8_t* out = suppress ? nullptr : static_cast<uint8_t*>(va_arg(*state->args, void*));
  int read = 0;
  while (widthValue < 0 || read < widthValue) {
    uint32_t code = state->input[state->pos];
    if (code == 0 || InSet(set, code) == negated) break;
    if (out != nullptr) out += Text_WriteChar(code, state->encoding, out);
    ++read;
    ++state->pos;
  }
  if (out != nullptr) Text_WriteChar(0, state->encoding, out);
  return true;
}

// Compares a literal run of the format with the input: a differing input code
// is consumed and ends the run; the scan goes on either way. Returns the
// format index after the run.
int MatchLiteral(ScanState* state, const uint32_t* format, int index, int runEnd) {
  for (; index < runEnd; ++index) {
    uint32_t c = state->input[state->pos];
    if (c == 0) {
      state->ended = true;
      return runEnd;
    }
    ++state->pos;
    if (c != format[index]) return runEnd;
  }
  return runEnd;
}

}  // namespace

int TextScan_CountSpaces(const uint32_t* codes) {
  int count = 0;
  while (IsScanSpace(codes[count])) ++count;
  return count;
}

int Text_VScan(int encoding, int wideFormat, int charEncoding, int wcharEncoding, const void* text,
               const void* format, va_list args) {
  if (text == nullptr || format == nullptr) return 0;
  TextCodeArea input;
  if (TextCodeArea_Build(&input, encoding, text) != 0) return 0;
  TextCodeArea formatArea;
  if (TextCodeArea_Build(&formatArea, encoding, format) != 0) {
    TextCodeArea_Release(&input);
    return 0;
  }

  va_list ap;
  va_copy(ap, args);
  ScanState state = {input.Codes, 0, false, 0, &ap, encoding};
  const uint32_t* fmt = formatArea.Codes;
  uint32_t set[kSetEntries + 1];
  int f = 0;
  while (fmt[f] != 0) {
    uint32_t c = fmt[f];
    if (IsScanSpace(c)) {
      f += TextScan_CountSpaces(fmt + f);
      SkipInputSpace(&state);
      if (AtEnd(&state)) break;
      continue;
    }
    if (c == '%' && fmt[f + 1] == '%') {
      MatchLiteral(&state, fmt, f, f + 1);
      f += 2;
      continue;
    }
    if (c != '%') {
      int runEnd = f;
      while (fmt[runEnd] != 0 && fmt[runEnd] != '%' && !IsScanSpace(fmt[runEnd])) ++runEnd;
      f = MatchLiteral(&state, fmt, f, runEnd);
      continue;
    }

    // A conversion specification.
    ++f;
    bool suppress = false;
    if (fmt[f] == '*') {
      suppress = true;
      ++f;
    }
    int width = -1;
    if (fmt[f] >= '0' && fmt[f] <= '9') {
      int digits = 0;
      width = TextFormat_ReadDecimal(fmt + f, &digits);
      f += digits;
      if (width == 0 || fmt[f] == 0) break;
    }
    ScanModifier modifier = kScanNone;
    if (fmt[f] == 'h' || fmt[f] == 'H') {
      modifier = kScanShort;
      ++f;
    } else if (fmt[f] == 'l' || fmt[f] == 'L') {
      modifier = kScanLong;
      ++f;
    } else if (fmt[f] == 'I' && fmt[f + 1] == '6' && fmt[f + 2] == '4') {
      modifier = kScanInt64;
      f += 3;
    }
    uint32_t letter = fmt[f];
    if (letter == 0) break;
    ++f;

    bool going = true;
    switch (letter) {
      case 'd': case 'D': case 'u': case 'U': case 'x': case 'X': case 'o': case 'O': case 'i': case 'I':
        going = ScanInteger(&state, letter, width, modifier, suppress);
        break;
      case 'e': case 'f': case 'g': case 'E': case 'F': case 'G':
        going = ScanFloat(&state, width, modifier, suppress);
        break;
      case 'c': case 'C': case 's': case 'S': {
        bool wchar = (letter == 'c' || letter == 's') == (wideFormat != 0);
        bool string = letter == 's' || letter == 'S';
        going = ScanText(&state, string, wchar ? wcharEncoding : charEncoding, width, suppress);
        break;
      }
      case '[': {
        if (modifier != kScanNone) {
          going = false;
          break;
        }
        bool negated = false;
        f = ParseSet(fmt, f, set, &negated);
        if (f < 0) {
          going = false;
          break;
        }
        going = ScanSet(&state, set, negated, width, suppress);
        break;
      }
      default:
        // n, p and unknown letters read and store nothing but count; the
        // letter is then matched as a literal of the format.
        --f;
        if (!suppress) ++state.stored;
        {
          int runEnd = f + 1;
          while (fmt[runEnd] != 0 && fmt[runEnd] != '%' && !IsScanSpace(fmt[runEnd])) ++runEnd;
          if (!IsScanSpace(fmt[f])) f = MatchLiteral(&state, fmt, f, runEnd);
        }
        continue;
    }
    if (!going) break;
    if (!suppress) ++state.stored;
  }
  va_end(ap);

  TextCodeArea_Release(&formatArea);
  TextCodeArea_Release(&input);
  return state.stored;
}

int Text_Scan(int encoding, int wideFormat, int charEncoding, int wcharEncoding, const void* text,
              const void* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Text_VScan(encoding, wideFormat, charEncoding, wcharEncoding, text, format, args);
  va_end(args);
  return result;
}
