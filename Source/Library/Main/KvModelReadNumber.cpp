// Korvan: numbers of model file texts (see the header). The direct path adds
// the digits in the text library's own order, so that both paths give the
// same double.
#include "KvModelReadNumber.h"

#include "KvCharDefault.h"

namespace {

constexpr int kDirectDigits = 17;  // per part; longer numbers take the library path

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double ModelText_ToFloat(const char* token) {
  const char* p = token;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  const char* integer = p;
  while (IsDigit(*p)) ++p;
  int integerCount = static_cast<int>(p - integer);
  const char* fraction = p;
  int fractionCount = 0;
  if (*p == '.') {
    fraction = ++p;
    while (IsDigit(*p)) ++p;
    fractionCount = static_cast<int>(p - fraction);
  }
  if (*p != 0 || integerCount + fractionCount == 0 || integerCount > kDirectDigits || fractionCount > kDirectDigits)
    return Narrow_ToFloat(token);
  double integerValue = 0.0, f = 1.0;
  for (int k = integerCount - 1; k >= 0; --k) {
    integerValue += (integer[k] - '0') * f;
    f *= 10.0;
  }
  double fractionValue = 0.0, g = 0.1;
  for (int k = 0; k < fractionCount; ++k) {
    fractionValue += (fraction[k] - '0') * g;
    g /= 10.0;
  }
  if (negative) {
    integerValue = -integerValue;
    fractionValue = -fractionValue;
  }
  return fractionValue + integerValue;
}

int ModelText_ToInt(const char* token) {
  const char* p = token;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int value = 0, count = 0;
  while (count < 9 && IsDigit(p[count])) value = value * 10 + (p[count] - '0'), ++count;
  if (count == 0 || IsDigit(p[count])) return Narrow_ToInt(token);  // none, or ten digits and more
  return negative ? -value : value;
}
