// Korvan: number text conversion in every TextEncodingId (the library's atoi,
// atof and itoa). Leans on the character layer of KvChar for reading and
// writing codes, and on the tracked allocator for long texts.
//
// The readers first turn their text into an array of 32-bit character codes,
// so digits, signs and white space are recognised alike in every encoding.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvMemory.h"

namespace {

const char kCharSourceFile[] = "Source/Library/Main/KvChar";
const int kStackWorkBytes = 4096;
const int kMaxDigitsPerPart = kTextDecimalPartDigits;

// A reader's code array, released when the reader returns.
struct CodeWorkArea {
  TextCodeArea area;
  CodeWorkArea() {
    area.Codes = nullptr;
    area.Allocated = nullptr;
  }
  bool Build(int encoding, const void* text) { return TextCodeArea_Build(&area, encoding, text) == 0; }
  const uint32_t* Codes() const { return area.Codes; }
  ~CodeWorkArea() { TextCodeArea_Release(&area); }
};

bool IsNumberSpace(uint32_t code) { return code == 32 || (code >= 9 && code <= 13); }
bool IsDigit(uint32_t code) { return code >= 48 && code <= 57; }

// Skips white space and one sign. Returns the index of the first code after
// them, or -1 when a code other than a sign or digit follows the space.
int SkipSpaceAndSign(const uint32_t* codes, bool* negative) {
  int i = 0;
  while (IsNumberSpace(codes[i])) ++i;
  *negative = false;
  if (codes[i] == 45) {
    *negative = true;
    ++i;
  } else if (codes[i] == 43) {
    ++i;
  } else if (!IsDigit(codes[i])) {
    return -1;
  }
  return i;
}

// The digit run of an integer text, after white space and one sign (what
// follows the digits is ignored). 1 when found; 0 for a null text or one that
// holds no number; -1 when the work area could not be allocated.
struct IntegerText {
  CodeWorkArea work;
  bool negative = false;
  const uint32_t* digits = nullptr;
  int count = 0;
};

int FindIntegerDigits(IntegerText* number, int encoding, const void* text) {
  if (text == nullptr) return 0;
  if (!number->work.Build(encoding, text)) return -1;
  int start = SkipSpaceAndSign(number->work.Codes(), &number->negative);
  if (start < 0) return 0;
  number->digits = number->work.Codes() + start;
  while (IsDigit(number->digits[number->count])) ++number->count;
  return 1;
}

// Digits of a magnitude in a radix, least significant first; returns the count.
int RadixDigits(uint32_t magnitude, int radix, uint32_t* digits) {
  int count = 0;
  do {
    digits[count++] = magnitude % static_cast<uint32_t>(radix);
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  return count;
}

uint32_t DigitCode(uint32_t digit) { return digit < 10 ? 48 + digit : 87 + digit; }

// Multiplies a scale by 10 (or divides it) once per unit of the exponent.
// Once the scale has reached infinity or zero it no longer changes, so the
// loop stops there instead of running through a 64-bit exponent.
double DecimalScale(int64_t exponent) {
  double scale = 1.0;
  uint64_t magnitude = exponent < 0 ? 0 - static_cast<uint64_t>(exponent) : static_cast<uint64_t>(exponent);
  for (uint64_t k = 0; k < magnitude && scale != 0.0 && !std::isinf(scale); ++k) {
    scale = exponent < 0 ? scale / 10.0 : scale * 10.0;
  }
  return scale;
}

}  // namespace

int TextCodeArea_Build(TextCodeArea* area, int encoding, const void* text) {
  area->Allocated = nullptr;
  uint64_t bytes = static_cast<uint64_t>(Text_ToCodePoints(text, encoding, nullptr)) + 64;
  if (bytes <= kStackWorkBytes) {
    area->Codes = area->Stack;
  } else {
    area->Allocated = TrackedAlloc(bytes, kCharSourceFile, __LINE__);
    area->Codes = static_cast<uint32_t*>(area->Allocated);
    if (area->Codes == nullptr) return -1;
  }
  std::memset(area->Codes, 0, bytes);
  Text_ToCodePoints(text, encoding, area->Codes);
  return 0;
}

void TextCodeArea_Release(TextCodeArea* area) {
  if (area->Allocated != nullptr) TrackedFree(area->Allocated);
  area->Allocated = nullptr;
  area->Codes = nullptr;
}

int Text_ToInt(int encoding, const void* text) {
  IntegerText number;
  int found = FindIntegerDigits(&number, encoding, text);
  if (found <= 0) return found;
  const bool negative = number.negative;
  const uint32_t* digits = number.digits;
  const int count = number.count;

  // From the last digit towards the first, saturating once the factor or the
  // total reaches the int range; leading zeros never saturate.
  const int64_t kMax = 2147483647;
  const int64_t kMin = -2147483647 - 1;
  int64_t total = 0;
  int64_t factor = negative ? -1 : 1;
  for (int k = count - 1; k >= 0; --k) {
    if (negative ? factor <= kMin : factor >= kMax) {
      for (int j = k; j >= 0; --j) {
        if (digits[j] != 48) return negative ? static_cast<int>(kMin) : static_cast<int>(kMax);
      }
      return static_cast<int>(total);
    }
    total += static_cast<int64_t>(digits[k] - 48) * factor;
    if (!negative && total >= kMax) return static_cast<int>(kMax);
    if (negative && total <= kMin) return static_cast<int>(kMin);
    factor *= 10;
  }
  return static_cast<int>(total);
}

int64_t Text_ToInt64(int encoding, const void* text) {
  IntegerText number;
  int found = FindIntegerDigits(&number, encoding, text);
  if (found <= 0) return found;
  const bool negative = number.negative;
  const uint32_t* digits = number.digits;
  const int count = number.count;
  if (count > kMaxDigitsPerPart) return -1;

  uint64_t value = 0;  // wraps around
  uint64_t power = 1;
  for (int k = count - 1; k >= 0; --k) {
    value += (digits[k] - 48) * power;
    power *= 10;
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

double Text_ToFloat(int encoding, const void* text) {
  if (text == nullptr) return 0.0;
  CodeWorkArea work;
  if (!work.Build(encoding, text)) return -1.0;
  const uint32_t* codes = work.Codes();

  int i = 0;
  while (IsNumberSpace(codes[i])) ++i;
  if (codes[i] == 0) return 0.0;
  bool negative = false;
  if (codes[i] == 45 || codes[i] == 43) {
    negative = codes[i] == 45;
    ++i;
    if (codes[i] == 0) return 0.0;
  }

  TextDecimalDigits digits;
  digits.Negative = negative;
  bool fraction = false;
  bool exponent = false;
  for (;; ++i) {
    uint32_t c = codes[i];
    if (c == 46) {
      if (fraction) return 0.0;
      fraction = true;
    } else if (c == 69 || c == 101) {
      if (exponent) return 0.0;
      exponent = true;
    } else if (c == 43 || c == 45) {
      if (!exponent || digits.ExponentCount > 0) return 0.0;
      if (c == 45) digits.ExponentNegative = true;
    } else if (IsDigit(c)) {
      // Routing follows the flags: after the exponent letter every digit is
      // an exponent digit, even behind a point.
      if (!TextDecimalDigits_Add(&digits, exponent ? 2 : (fraction ? 1 : 0), c)) return 0.0;
    } else {
      break;
    }
  }
  if (digits.IntegerCount == 0 && digits.FractionCount == 0) return 0.0;
  return TextDecimalDigits_Value(&digits);
}

bool TextDecimalDigits_Add(TextDecimalDigits* digits, int part, uint32_t code) {
  uint8_t* store = part == 2 ? digits->Exponent : (part == 1 ? digits->Fraction : digits->Integer);
  int* count = part == 2 ? &digits->ExponentCount : (part == 1 ? &digits->FractionCount : &digits->IntegerCount);
  if (*count >= kTextDecimalPartDigits) return false;
  store[(*count)++] = static_cast<uint8_t>(code - 48);
  return true;
}

double TextDecimalDigits_Value(const TextDecimalDigits* digits) {
  double integerValue = 0.0;
  double f = 1.0;
  for (int k = digits->IntegerCount - 1; k >= 0; --k) {
    integerValue += digits->Integer[k] * f;
    f *= 10.0;
  }
  double fractionValue = 0.0;
  double g = 0.1;
  for (int k = 0; k < digits->FractionCount; ++k) {
    fractionValue += digits->Fraction[k] * g;
    g /= 10.0;
  }
  if (digits->Negative) {
    integerValue = -integerValue;
    fractionValue = -fractionValue;
  }

  // The exponent saturates rather than wrapping: any scale beyond the
  // double range is infinity or zero whatever the mantissa's 255 digits hold
  // (the mantissa lies between 1e-256 and 1e256), so a magnitude above
  // kExponentLimit scales as that limit does.
  const int64_t kExponentLimit = 1000000;
  int64_t exponentValue = 0;
  for (int k = 0; k < digits->ExponentCount; ++k) {
    exponentValue = exponentValue * 10 + digits->Exponent[k];
    if (exponentValue > kExponentLimit) {
      exponentValue = kExponentLimit;
      break;
    }
  }
  if (digits->ExponentNegative) exponentValue = -exponentValue;

  double mantissa = fractionValue + integerValue;
  // A zero stays zero at any exponent (zero times an infinite scale would
  // otherwise read "0e400" as a NaN).
  if (mantissa == 0.0) return mantissa;
  return mantissa * DecimalScale(exponentValue);
}

void* Text_FromInt(int encoding, int value, void* dest, int radix) {
  if (dest == nullptr) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(dest);
  if (radix < 2 || radix > 36) {
    Text_WriteChar(0, encoding, out);
    return nullptr;
  }
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (value < 0) out += Text_WriteChar(45, encoding, out);
  uint32_t digits[32];
  int count = RadixDigits(magnitude, radix, digits);
  while (count > 0) out += Text_WriteChar(DigitCode(digits[--count]), encoding, out);
  Text_WriteChar(0, encoding, out);
  return dest;
}

void* Text_FromIntSized(int encoding, int value, void* dest, uint64_t destBytes, int radix) {
  if (dest == nullptr) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(dest);
  int terminator = Text_WriteCharSized(0, encoding, out, destBytes);
  if (terminator == 0) return nullptr;
  if (radix < 2 || radix > 36) return nullptr;  // the empty text is written

  uint32_t codes[33];
  int codeCount = 0;
  if (value < 0) codes[codeCount++] = 45;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  uint32_t digits[32];
  int count = RadixDigits(magnitude, radix, digits);
  while (count > 0) codes[codeCount++] = DigitCode(digits[--count]);

  uint64_t remaining = destBytes;
  for (int k = 0; k < codeCount && remaining > static_cast<uint64_t>(terminator); ++k) {
    int written = Text_WriteCharSized(codes[k], encoding, out, remaining);
    if (written == 0 || remaining - static_cast<uint64_t>(written) < static_cast<uint64_t>(terminator)) break;
    out += written;
    remaining -= static_cast<uint64_t>(written);
  }
  Text_WriteCharSized(0, encoding, out, remaining);
  return dest;
}
