// Korvan: the formatter's own floating-point digit generators (%f %e %g %a and
// the 1.#INF / 1.#QNAN texts). Plain double arithmetic only; leans on nothing
// but the standard math library.
//
// The digits come from scaling the value by 10 (or 2) until one digit stands
// before the point, then peeling digits off with fmod and rounding once by
// adding one unit of the last place when the rest exceeds a half. The last
// digits therefore differ from a correctly rounded printf; that is intended.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "KvCharFormat.h"

namespace {

// Row n (1-7) of the special texts: "1.#QNAN" / "1.#INF" cut to n characters,
// the last character raised by one when the next one of the full text lies
// above the digit 5 in code order.
const char* const kNanTexts[8] = {"", "1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
const char* const kInfTexts[8] = {"", "1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF", "1.#INF"};

const int kMaxIntegerDigits = 320;  // the largest double has 309

int DefaultPrecision(int precision) { return precision < 0 ? 6 : precision; }

// Three exponent digits with their sign: e+005, E-308.
int PutDecimalExponent(char* out, int upper, int exponent) {
  int magnitude = exponent < 0 ? -exponent : exponent;
  out[0] = upper ? 'E' : 'e';
  out[1] = exponent < 0 ? '-' : '+';
  out[2] = static_cast<char>('0' + magnitude / 100 % 10);
  out[3] = static_cast<char>('0' + magnitude / 10 % 10);
  out[4] = static_cast<char>('0' + magnitude % 10);
  return 5;
}

// ---- %f ----

// One pass of the fixed generator: integer digits, optional point and n
// fraction digits of a at out. *rest receives what is left after the last
// digit and *unit one unit of the last place.
int FixedPass(double a, int alternate, int n, char* out, double* rest, double* unit) {
  double r = std::fmod(a, 1.0);
  double i = a - r;
  int length = 0;
  if (a < 1.0) {
    out[length++] = '0';
  } else {
    char reversed[kMaxIntegerDigits];
    int count = 0;
    do {
      int d = static_cast<int>(std::fmod(i, 10.0));
      reversed[count++] = static_cast<char>('0' + d);
      i = (i - d) / 10.0;
    } while (i >= 1.0 && count < kMaxIntegerDigits);
    while (count > 0) out[length++] = reversed[--count];
  }
  if (n > 0 || alternate) out[length++] = '.';
  double u = 1.0;
  for (int k = 0; k < n; ++k) {
    r = r * 10.0;
    u = u / 10.0;
    int d = static_cast<int>(std::fmod(r, 10.0));
    out[length++] = static_cast<char>('0' + d);
    r = r - d;
  }
  *rest = r;
  *unit = u;
  return length;
}

// ---- %e ----

// Value a as m x 10^e with 1 <= m < 10 (m = 0 for 0), and the unit u = 10^e.
void NormaliseDecimal(double a, double* m, int* e, double* u) {
  *m = a;
  *e = 0;
  *u = 1.0;
  if (a == 0.0) return;
  if (a < 1.0) {
    do {
      *m = *m * 10.0;
      *e = *e - 1;
      *u = *u / 10.0;
    } while (*m < 1.0);
  } else if (a >= 10.0) {
    do {
      *m = *m / 10.0;
      *e = *e + 1;
      *u = *u * 10.0;
    } while (*m >= 10.0);
  }
}

// One pass of the exponent generator: the leading digit and n digits at
// digits[0..n), the exponent, the rest and the unit of the last place.
void ExponentPass(double a, int n, int* lead, char* digits, int* exponent, double* rest, double* unit) {
  double m;
  double u;
  NormaliseDecimal(a, &m, exponent, &u);
  double r = std::fmod(m, 1.0);
  for (int k = 0; k < n; ++k) {
    r = r * 10.0;
    u = u / 10.0;
    int d = static_cast<int>(std::fmod(r, 10.0));
    digits[k] = static_cast<char>('0' + d);
    r = r - d;
  }
  *lead = static_cast<int>(m);
  *rest = r;
  *unit = u;
}

// Adds one unit of the last place to a digit text (lower-case hex digits),
// carrying into the leading digit; a carry out of the leading digit
// renormalises (every digit was the highest one and is now 0). Used only when
// value + unit overflows to infinity, where the sum cannot be normalised.
void CarryDigits(int radix, int* lead, char* digits, int n, int* exponent) {
  const char highest = radix == 16 ? 'f' : '9';
  for (int k = n - 1; k >= 0; --k) {
    if (digits[k] != highest) {
      digits[k] = digits[k] == '9' ? 'a' : static_cast<char>(digits[k] + 1);
      return;
    }
    digits[k] = '0';
  }
  *lead = *lead + 1;
  if (*lead >= (radix == 16 ? 2 : 10)) {
    *lead = 1;
    *exponent = *exponent + 1;
  }
}

// The exponent generator with its single rounding step.
void ExponentDigitsRounded(double a, int n, int* lead, char* digits, int* exponent) {
  double rest;
  double unit;
  ExponentPass(a, n, lead, digits, exponent, &rest, &unit);
  if (std::fmod(rest * 10.0, 10.0) > 5.0) {
    double rounded = a + unit;
    if (std::isinf(rounded)) {
      CarryDigits(10, lead, digits, n, exponent);
    } else {
      ExponentPass(rounded, n, lead, digits, exponent, &rest, &unit);
    }
  }
}

// ---- %a ----

void NormaliseBinary(double a, double* m, int* e, double* u) {
  *m = a;
  *e = 0;
  *u = 1.0;
  if (a == 0.0) return;
  if (a < 1.0) {
    do {
      *m = *m + *m;
      *u = *u * 0.5;
      *e = *e - 1;
    } while (*m < 1.0);
  } else if (a >= 2.0) {
    do {
      *m = *m * 0.5;
      *u = *u + *u;
      *e = *e + 1;
    } while (*m >= 2.0);
  }
}

// One pass of the hex generator; digits in lower case.
void HexPass(double a, int n, int* lead, char* digits, int* exponent, double* rest, double* unit) {
  static const char kHexDigits[] = "0123456789abcdef";
  double m;
  double u;
  NormaliseBinary(a, &m, exponent, &u);
  double r = std::fmod(m, 1.0);
  for (int k = 0; k < n; ++k) {
    r = r * 16.0;
    u = u * 0.0625;
    int d = static_cast<int>(std::fmod(r, 16.0));
    digits[k] = kHexDigits[d];
    r = r - d;
  }
  *lead = static_cast<int>(m);
  *rest = r;
  *unit = u;
}

}  // namespace

int TextFormat_ClassifyFloat(double value) {
  if (std::isnan(value)) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & (uint64_t{1} << 51)) != 0 ? TextFloatClass_QuietNaN : TextFloatClass_SignallingNaN;
  }
  if (std::isinf(value)) return value < 0 ? TextFloatClass_NegativeInfinity : TextFloatClass_PositiveInfinity;
  return TextFloatClass_Finite;
}

// Room for the longest text of any conversion: 309 integer digits, the point,
// the precision's digits and an exponent, with margin.
int64_t TextFormat_DigitBufferBytes(int precision) {
  return static_cast<int64_t>(DefaultPrecision(precision)) + 340;
}

int TextFormat_FixedDigits(double value, int alternate, int precision, char* buffer) {
  int n = DefaultPrecision(precision);
  double rest;
  double unit;
  int length = FixedPass(value, alternate, n, buffer, &rest, &unit);
  if (std::fmod(rest * 10.0, 10.0) > 5.0) {  // strictly: an exact half stays down
    length = FixedPass(value + unit, alternate, n, buffer, &rest, &unit);
  }
  return length;
}

int TextFormat_ExponentDigits(double value, int alternate, int precision, int upper, char* buffer) {
  int n = DefaultPrecision(precision);
  int lead;
  int exponent;
  ExponentDigitsRounded(value, n, &lead, buffer + 2, &exponent);
  buffer[0] = static_cast<char>('0' + lead);
  int length = 1;
  if (n > 0 || alternate) {
    buffer[1] = '.';
    length = 2 + n;
  }
  return length + PutDecimalExponent(buffer + length, upper, exponent);
}

int TextFormat_GeneralDigits(double value, int alternate, int precision, int upper, char* buffer) {
  int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  int lead;
  int exponent;
  char* digits = buffer + 2;
  ExponentDigitsRounded(value, p - 1, &lead, digits, &exponent);
  int last = -1;  // index of the last digit that is not 0
  for (int k = 0; k < p - 1; ++k) {
    if (digits[k] != '0') last = k;
  }

  if (exponent >= -4 && exponent < p) {
    int decimals = alternate ? p - exponent - 1 : last - exponent + 1;
    if (decimals < 0) decimals = 0;
    return TextFormat_FixedDigits(value, alternate, decimals, buffer);
  }

  buffer[0] = static_cast<char>('0' + lead);
  int length = 1;
  int shown = alternate ? p - 1 : last + 1;
  if (alternate || last >= 0) {
    buffer[1] = '.';
    length = 2 + shown;
  }
  return length + PutDecimalExponent(buffer + length, upper, exponent);
}

int TextFormat_HexFloatDigits(double value, int alternate, int precision, int upper, char* buffer) {
  int n = DefaultPrecision(precision);
  char* digits = buffer + 4;
  int lead;
  int exponent;
  double rest;
  double unit;
  HexPass(value, n, &lead, digits, &exponent, &rest, &unit);
  if (std::fmod(rest * 16.0, 16.0) > 8.0) {
    double rounded = value + unit;
    if (std::isinf(rounded)) {
      CarryDigits(16, &lead, digits, n, &exponent);
    } else {
      HexPass(rounded, n, &lead, digits, &exponent, &rest, &unit);
    }
  }
  if (upper) {
    for (int k = 0; k < n; ++k) {
      if (digits[k] >= 'a') digits[k] = static_cast<char>(digits[k] - 'a' + 'A');
    }
  }
  buffer[0] = '0';
  buffer[1] = upper ? 'X' : 'x';
  buffer[2] = static_cast<char>('0' + lead);
  int length = 3;
  if (n > 0 || alternate) {
    buffer[3] = '.';
    length = 4 + n;
  }
  buffer[length++] = upper ? 'P' : 'p';
  buffer[length++] = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  char reversed[12];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  while (count > 0) buffer[length++] = reversed[--count];
  return length;
}

int TextFormat_SpecialDigits(int floatClass, int alternate, int zeroFill, int precision, char* buffer) {
  int p = DefaultPrecision(precision);
  if (p == 0) {
    buffer[0] = '1';
    if (alternate) {
      buffer[1] = '.';
      return 2;
    }
    return 1;
  }
  bool nan = floatClass == TextFloatClass_SignallingNaN || floatClass == TextFloatClass_QuietNaN;
  int limit = nan ? 5 : 4;
  int n = (p < limit ? p : limit) + 2;
  const char* text = nan ? kNanTexts[n] : kInfTexts[n];
  std::memcpy(buffer, text, static_cast<size_t>(n));
  int length = n;
  if (zeroFill) {
    for (int64_t k = int64_t{p} + 2 - n; k > 0; --k) buffer[length++] = '0';
  }
  return length;
}
