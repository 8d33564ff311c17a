// Digit generators of the formatter: %f %e %g %a and the special texts, as
// ASCII before any encoding is applied.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KvCharFormat.h"

namespace {

// Pins the text that the digit generators give for chosen values, precisions and flags, called
// directly without a format string. This helper sizes a buffer for the precision, picks the
// generator by conversion letter and builds the string from the returned length, so no terminator
// is relied on. Tables cover ordinary values and the infinity and NaN texts, single checks cover
// classification and the ends of the double range, and a last test hashes the texts of
// pseudo-random values.
std::string Digits(char conversion, double value, int alternate, int precision) {
  std::vector<char> buffer(static_cast<size_t>(TextFormat_DigitBufferBytes(precision)));
  int length = 0;
  int upper = conversion == 'E' || conversion == 'G' || conversion == 'A';
  switch (conversion) {
    case 'f': length = TextFormat_FixedDigits(value, alternate, precision, buffer.data()); break;
    case 'e': case 'E': length = TextFormat_ExponentDigits(value, alternate, precision, upper, buffer.data()); break;
    case 'g': case 'G': length = TextFormat_GeneralDigits(value, alternate, precision, upper, buffer.data()); break;
    case 'a': case 'A': length = TextFormat_HexFloatDigits(value, alternate, precision, upper, buffer.data()); break;
  }
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// A precision of -1 asks for the default, which the expected texts show to be six; alternate is
// the # flag.
struct DigitCase {
  char conversion;
  double value;
  int alternate;
  int precision;
  const char* expected;
};

TEST(FloatDigits, GeneratorsMatchTheLibrarysOwnDigits) {
  // The g rows pin the switch of notation at six digits: 100000 has exponent 5 and stays fixed,
  // 1000000 has exponent 6 and becomes 1e+006. At the small end 0.0001 stays fixed and 0.00001
  // does not. Precision 0 counts as one digit, so 123 gives 1e+002. In the last row 255/128 is
  // 1.9921875, which is 1.FE in hexadecimal.
  const DigitCase cases[] = {
      {'f', 0.0, 0, -1, "0.000000"},
      {'f', 1.5, 0, -1, "1.500000"},
      {'f', 0.1, 0, -1, "0.100000"},
      {'f', 9.9999996, 0, -1, "10.000000"},
      {'f', 12345.678, 0, -1, "12345.678001"},  // repeated multiplication, not exact decimal
      {'f', 0.5, 0, 0, "0"},                      // an exact half is not rounded up
      {'f', 1.5, 0, 0, "1"},
      {'f', 2.5, 0, 0, "2"},
      {'f', 0.51, 0, 0, "1"},
      {'f', 0.25, 0, 1, "0.2"},
      {'f', 3.0, 1, 0, "3."},
      {'f', 1e20, 0, 0, "100000000000000000000"},
      {'e', 12345.678, 0, -1, "1.234568e+004"},
      {'e', 0.0, 0, -1, "0.000000e+000"},
      {'e', 1e-10, 0, -1, "1.000000e-010"},
      {'E', 1e300, 0, -1, "1.000000E+300"},
      {'e', 9.9999996, 0, 2, "1.00e+001"},  // rounding grows the exponent
      {'e', 5.0, 0, 0, "5e+000"},
      {'e', 5.0, 1, 0, "5.e+000"},
      {'g', 1.2345678, 0, -1, "1.23457"},
      {'g', 0.1234567, 0, -1, "0.123457"},
      {'g', 12345.678, 0, -1, "12345.7"},
      {'g', 3.0, 0, -1, "3"},
      {'g', 3.0, 1, -1, "3.00000"},
      {'g', 1e-10, 0, -1, "1e-010"},
      {'g', 123.0, 0, 0, "1e+002"},
      {'g', 100000.0, 0, -1, "100000"},
      {'g', 1000000.0, 0, -1, "1e+006"},
      {'g', 0.0001, 0, -1, "0.0001"},
      {'g', 0.00001, 0, -1, "1e-005"},
      {'g', 1.5, 0, -1, "1.5"},
      {'g', 0.0, 0, -1, "0"},
      {'G', 1.5e-7, 0, -1, "1.5E-007"},
      {'g', 1e6, 1, -1, "1.00000e+006"},
      {'a', 0.0, 0, -1, "0x0.000000p+0"},
      {'a', 0.5, 0, -1, "0x1.000000p-1"},
      {'a', 3.0, 0, -1, "0x1.800000p+1"},
      {'A', 3.0, 0, -1, "0X1.800000P+1"},
      {'a', 1.0, 0, 0, "0x1p+0"},
      {'a', 1.0, 1, 0, "0x1.p+0"},
      {'A', 255.0 / 128.0, 0, 2, "0X1.FEP+0"},
  };
  for (const DigitCase& c : cases) {
    EXPECT_EQ(Digits(c.conversion, c.value, c.alternate, c.precision), c.expected)
        << "%" << c.conversion << " of " << c.value << " alt " << c.alternate << " prec " << c.precision;
  }
}

TEST(FloatDigits, SpecialTextsAreCutAndFilled) {
  struct SpecialCase {
    int floatClass;
    int alternate;
    int zeroFill;
    int precision;
    const char* expected;
  };
  // Cutting rounds the letters as if they were digits. At precision 2, #INF is cut to #I, and as
  // the next character N compares above '5' the last one is raised, giving #J. Precision 3 turns
  // #IN into #IO, and precision 1 turns # into $. At precision 0 the next character is #, which
  // lies below '5', so the 1 stays. With zeroFill the text is padded to the precision: #INF00 for
  // the default six.
  const SpecialCase cases[] = {
      {TextFloatClass_PositiveInfinity, 0, 1, -1, "1.#INF00"},
      {TextFloatClass_PositiveInfinity, 0, 1, 2, "1.#J"},
      {TextFloatClass_PositiveInfinity, 0, 1, 0, "1"},
      {TextFloatClass_PositiveInfinity, 1, 1, 0, "1."},
      {TextFloatClass_PositiveInfinity, 0, 0, 5, "1.#INF"},
      {TextFloatClass_PositiveInfinity, 0, 1, 3, "1.#IO"},
      {TextFloatClass_NegativeInfinity, 0, 1, 1, "1.$"},
      {TextFloatClass_QuietNaN, 0, 1, -1, "1.#QNAN0"},
      {TextFloatClass_QuietNaN, 0, 1, 3, "1.#QO"},
      {TextFloatClass_SignallingNaN, 0, 0, 5, "1.#QNAN"},
      {TextFloatClass_QuietNaN, 0, 0, 4, "1.#QNB"},
      {TextFloatClass_QuietNaN, 0, 0, 2, "1.#R"},
  };
  for (const SpecialCase& c : cases) {
    std::vector<char> buffer(64);
    int length = TextFormat_SpecialDigits(c.floatClass, c.alternate, c.zeroFill, c.precision, buffer.data());
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), c.expected)
        << "class " << c.floatClass << " precision " << c.precision;
  }
}

// The sign separates the two infinities but not the NaNs. Negative zero and the smallest subnormal
// both count as finite, so they go on to the ordinary digit generators.
TEST(FloatDigits, ClassifiesNaNsAndInfinities) {
  EXPECT_EQ(TextFormat_ClassifyFloat(std::numeric_limits<double>::quiet_NaN()), TextFloatClass_QuietNaN);
  EXPECT_EQ(TextFormat_ClassifyFloat(-std::numeric_limits<double>::quiet_NaN()), TextFloatClass_QuietNaN);
  EXPECT_EQ(TextFormat_ClassifyFloat(std::numeric_limits<double>::signaling_NaN()), TextFloatClass_SignallingNaN);
  EXPECT_EQ(TextFormat_ClassifyFloat(-HUGE_VAL), TextFloatClass_NegativeInfinity);
  EXPECT_EQ(TextFormat_ClassifyFloat(HUGE_VAL), TextFloatClass_PositiveInfinity);
  EXPECT_EQ(TextFormat_ClassifyFloat(-0.0), TextFloatClass_Finite);
  EXPECT_EQ(TextFormat_ClassifyFloat(DBL_TRUE_MIN), TextFloatClass_Finite);
}

// Rounding the largest double up would overflow to infinity, which cannot be
// normalised again: the carry is made on the digits instead, and the call
// ends with the mathematically rounded text.
TEST(FloatDigits, RoundingAtTheTopOfTheRangeCarriesInTheDigits) {
  EXPECT_EQ(Digits('e', DBL_MAX, 0, 0), "2e+308");
  EXPECT_EQ(Digits('e', DBL_MAX, 0, 3), "1.798e+308");
  EXPECT_EQ(Digits('g', DBL_MAX, 0, 1), "2e+308");
  // DBL_MAX is 0x1.fffffffffffffp+1023. Dropping the whole fraction rounds the mantissa up to 2,
  // written as 1 with the exponent raised to 1024.
  EXPECT_EQ(Digits('a', DBL_MAX, 0, 0), "0x1p+1024");
  EXPECT_EQ(Digits('A', DBL_MAX, 0, 3), "0X1.000P+1024");
  // Thirteen hexadecimal digits hold the 52 fraction bits exactly, so nothing is rounded and the
  // exponent stays.
  EXPECT_EQ(Digits('a', DBL_MAX, 0, 13), "0x1.fffffffffffffp+1023");
}

TEST(FloatDigits, ExtremesOfTheRange) {
  // DBL_MAX is about 1.8e308, hence 309 digits before the point.
  EXPECT_EQ(Digits('f', DBL_MAX, 0, 0).size(), 309u);
  EXPECT_EQ(Digits('e', DBL_TRUE_MIN, 0, 2), "4.94e-324");
  // The smallest subnormal is 2 to the power -1074; it is shown normalised, with a leading 1
  // rather than 0.
  EXPECT_EQ(Digits('a', DBL_TRUE_MIN, 0, 0), "0x1p-1074");
  // The fraction of a double runs out of bits: every digit past them is 0.
  std::string longFraction = Digits('f', 0.1, 0, 2000);
  // Two characters for "0." and 2000 fraction digits; the tail from position 1200 is therefore 802
  // characters long.
  ASSERT_EQ(longFraction.size(), 2002u);
  EXPECT_EQ(longFraction.substr(1200), std::string(802, '0'));
}

}  // namespace

namespace {

// Every digit comes from plain double arithmetic in a fixed order, so the
// texts of many values must not change with the build (optimised or
// sanitised): one checksum over them is pinned.
TEST(FloatDigits, TextsAreTheSameInEveryBuild) {
  // The seed, the step, the loop count, the order of conversions and the skip rule below all feed
  // the pinned hash, so changing one of them changes the expected value even when the generators
  // are untouched.
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  auto mix = [&hash](const std::string& text) {
    for (char c : text) {
      hash ^= static_cast<uint8_t>(c);
      hash *= 0x100000001B3u;
    }
  };
  for (int k = 0; k < 2000; ++k) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    uint64_t bits = state >> 1;  // positive finite doubles of every magnitude
    // An exponent field of 0x7FF would mean infinity or NaN. Clearing bit 62 turns it into 0x3FF,
    // which gives a finite value from 1 up to 2.
    if ((bits >> 52) == 0x7FF) bits &= ~(uint64_t{1} << 62);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // The top six bits give 0 to 63, so negative precisions are covered as well.
    int precision = static_cast<int>(state >> 58) - 4;  // -4 .. 59
    for (char conversion : {'f', 'e', 'g', 'a'}) {
      // Fixed notation writes out the whole integer part, up to 309 digits, so it is hashed only
      // for values up to 1e30; the other three conversions take each value.
      if (conversion == 'f' && value > 1e30) continue;
      mix(Digits(conversion, value, k & 1, precision));
    }
  }
  EXPECT_EQ(hash, 14401947425768190103u);
}

}  // namespace
