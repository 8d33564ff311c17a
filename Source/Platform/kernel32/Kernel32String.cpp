// Korvan platform layer: kernel32's lstr* string functions and MulDiv.
// A null text counts as empty for lengths and comparisons; copies with a null
// argument do nothing and give null, where Windows would catch the fault.
#include "kernel32/Kernel32.h"

#include <type_traits>

namespace kernel32 {
namespace {

template <typename Char>
int String_Length(const Char* text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The order of the user's locale, reduced to what holds without locale
// tables: letters compare without case first, and where two texts differ
// only in case, lower case comes first ("a" < "A" < "b").
template <typename Char>
int String_Compare(const Char* first, const Char* second) {
  static const Char kEmpty[1] = {0};
  if (first == nullptr) first = kEmpty;
  if (second == nullptr) second = kEmpty;
  int caseOrder = 0;
  for (size_t i = 0;; ++i) {
    char16_t a = static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(first[i]));
    char16_t b = static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(second[i]));
    char16_t upperA = Kernel32_UpperCase(a), upperB = Kernel32_UpperCase(b);
    if (upperA != upperB) return upperA < upperB ? -1 : 1;
    if (a == 0) return caseOrder;
    if (caseOrder == 0 && a != b) caseOrder = a == upperA ? 1 : -1;  // the upper-case one sorts after
  }
}

template <typename Char>
Char* String_CopyCount(Char* destination, const Char* source, int length) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (length <= 0) return destination;
  int i = 0;
  for (; i < length - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

}  // namespace

int WINAPI lstrlenA(LPCSTR text) { return String_Length(text); }
int WINAPI lstrlenW(LPCWSTR text) { return String_Length(text); }
int WINAPI lstrcmpA(LPCSTR first, LPCSTR second) { return String_Compare(first, second); }
int WINAPI lstrcmpW(LPCWSTR first, LPCWSTR second) { return String_Compare(first, second); }

LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source) {
  return String_CopyCount(destination, source, String_Length(source) + 1);
}

LPWSTR WINAPI lstrcpyW(LPWSTR destination, LPCWSTR source) {
  return String_CopyCount(destination, source, String_Length(source) + 1);
}

// Copies at most length - 1 units and always terminates (length > 0).
LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int length) {
  return String_CopyCount(destination, source, length);
}

LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source, int length) {
  return String_CopyCount(destination, source, length);
}

// number * numerator / denominator with a 64-bit product, rounded to the
// nearest integer with halves away from zero; -1 when the denominator is 0 or
// the result does not fit 32 bits.
int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t magnitude = product < 0 ? -product : product;
  int64_t divisor = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  int64_t quotient = (magnitude + divisor / 2) / divisor;
  if ((product < 0) != (denominator < 0)) quotient = -quotient;
  if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
  return static_cast<int>(quotient);
}

}  // namespace kernel32
