// Number text conversion: the readers (saturating, wrapping, decimal scale)
// and the radix writers, in byte, 16-bit and 32-bit encodings.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FormatTestText.h"
#include "KvCharFormat.h"

namespace {

// Feeds tables of cases to the integer and float readers and to the radix writers, mostly
// repeating each table for every encoding in this list. EncodeAscii lays the same text out in one,
// two or four byte units, in both byte orders for the wide ones, so one expected value serves all
// encodings. Writer tests fill their buffers with 0xCC first, so that a byte still holding 0xCC
// shows where writing stopped.
const int kEncodings[] = {932, 1252, 1200, 1201, 65001, 32766, 32767};

TEST(NumberText, ToIntSaturatesInEveryEncoding) {
  struct IntCase {
    const char* text;
    int expected;
  };
  // Values out of range clamp to the nearer limit. Leading zeros do not count towards the size, so
  // the long row ending in 2147483648 still lands exactly on INT_MIN. At most one sign is taken
  // and a digit must follow it directly: "+-5" and "- 5" both give 0.
  const IntCase cases[] = {
      {"  -42", -42},
      {"\t\n\v\f\r+17", 17},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999", INT_MIN},
      {"99999999999999999999999999", INT_MAX},
      {"000000000000000000007", 7},
      {"-000000000000000000002147483648", INT_MIN},
      {"12abc", 12},
      {"+-5", 0},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
  };
  for (int encoding : kEncodings) {
    for (const IntCase& c : cases) {
      std::vector<uint8_t> text = EncodeAscii(encoding, c.text);
      EXPECT_EQ(Text_ToInt(encoding, text.data()), c.expected) << encoding << " \"" << c.text << "\"";
    }
  }
  EXPECT_EQ(Text_ToInt(932, nullptr), 0);
  EXPECT_EQ(Text_ToInt64(932, nullptr), 0);
}

TEST(NumberText, ToIntReadsOnlyAsciiDigits) {
  // These are the full-width forms of 1 and 2. They are digits to a reader but not ASCII codes, so
  // reading ends at the first unit with 0.
  std::vector<uint8_t> fullWidth = EncodeUnits(1200, U"\uFF11\uFF12");
  EXPECT_EQ(Text_ToInt(1200, fullWidth.data()), 0);
  // 300 leading zeros: more digits than the fixed digit area, still exact.
  std::vector<uint8_t> zeros = EncodeAscii(1200, std::string(300, '0') + "1234");
  EXPECT_EQ(Text_ToInt(1200, zeros.data()), 1234);
}

TEST(NumberText, ToInt64WrapsAround) {
  struct Int64Case {
    std::string text;
    int64_t expected;
  };
  // Results wrap modulo 2^64 where Text_ToInt clamps: 18446744073709551617 is 2^64 + 1 and gives
  // 1. Length has its own limit: 255 digits are read, while 256 or more give -1, even when all of
  // them are zeros.
  const Int64Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MIN},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MAX},
      {"18446744073709551617", 1},
      {" -12345678901", -12345678901LL},
      {std::string(255, '0') , 0},
      {std::string(256, '0'), -1},
      {std::string(300, '1'), -1},
      {"x1", 0},
  };
  for (int encoding : kEncodings) {
    for (const Int64Case& c : cases) {
      std::vector<uint8_t> text = EncodeAscii(encoding, c.text);
      EXPECT_EQ(Text_ToInt64(encoding, text.data()), c.expected) << encoding << " \"" << c.text << "\"";
    }
  }
}

TEST(NumberText, ToFloatFollowsItsOwnGrammar) {
  double tenToThe25 = 1.0;
  for (int k = 0; k < 25; ++k) tenToThe25 *= 10.0;  // the scale is built by repeated products
  struct FloatCase {
    std::string text;
    double expected;
  };
  // A second point, a sign inside the number or a second e makes the whole result 0, whereas other
  // trailing text just ends it. A point inside the exponent is passed over, so "1e2.5" reads the
  // exponent digits 2 and 5 as 25.
  const FloatCase cases[] = {
      {"1.5", 1.5},
      {"-2.5e3", -2500.0},
      {".5", 0.5},
      {"12abc", 12.0},
      {"1e", 1.0},
      {"1e-", 1.0},
      {"1.2.3", 0.0},
      {"1+2", 0.0},
      {"1e2e3", 0.0},
      {"1e2.5", tenToThe25},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {"0e400", 0.0},  // a zero stays zero at any scale
      {"5e99999999999999999999", HUGE_VAL},
      {"5e-99999999999999999999", 0.0},
      // Exponents past 64 bits saturate instead of wrapping.
      {"1e18446744073709551616", HUGE_VAL},
      {"1e9223372036854775808", HUGE_VAL},
      {"1e-9223372036854775809", 0.0},
      {"1e-18446744073709551615", 0.0},
      {"-2e" + std::string(255, '9'), -HUGE_VAL},
      {"  +0.25", 0.25},
      {"-", 0.0},
      {"   ", 0.0},
      {".", 0.0},
      {"e5", 0.0},
      {std::string(255, '1') + "x", 0.0},  // filler checked below
      {"1" + std::string(255, '0'), 0.0},   // 256 integer digits
  };
  for (int encoding : kEncodings) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const FloatCase& c = cases[i];
      std::vector<uint8_t> text = EncodeAscii(encoding, c.text);
      double got = Text_ToFloat(encoding, text.data());
      // Picks the row of 255 ones by its position, second from the end, since its stored 0.0 is
      // only filler. New rows must go in before the last two, or this check lands on the wrong
      // one.
      if (i == std::size(cases) - 2) {
        EXPECT_GT(got, 1e254) << encoding;  // 255 digits are still read
        continue;
      }
      EXPECT_EQ(got, c.expected) << encoding << " \"" << c.text << "\"";
    }
  }
  EXPECT_EQ(Text_ToFloat(932, nullptr), 0.0);
  std::vector<uint8_t> minusZero = EncodeAscii(1200, "-0");
  // Looks at the sign bit because -0.0 == 0.0 would pass an ordinary comparison.
  EXPECT_TRUE(std::signbit(Text_ToFloat(1200, minusZero.data())));
}

struct FromIntCase {
  int value;
  int radix;
  const char* expected;
};

// Negative values are written as a minus sign and the magnitude in every radix, so -255 is "-ff".
// INT_MIN matters because its magnitude does not fit in an int. 1295 is 35 * 36 + 35, hence "zz".
const FromIntCase kFromIntCases[] = {
    {0, 10, "0"},
    {-255, 16, "-ff"},
    {INT_MIN, 10, "-2147483648"},
    {INT_MAX, 10, "2147483647"},
    {INT_MIN, 2, "-10000000000000000000000000000000"},
    {35, 36, "z"},
    {-1, 8, "-1"},
    {1295, 36, "zz"},
};

TEST(NumberText, FromIntWritesEveryRadix) {
  for (int encoding : kEncodings) {
    for (const FromIntCase& c : kFromIntCases) {
      // The longest text is INT_MIN in radix 2: a sign, 32 digits and the terminator, or 34 units.
      // Room for 40 units of 4 bytes leaves a byte to check after it.
      std::vector<uint8_t> buffer(40 * 4, 0xCC);
      EXPECT_EQ(Text_FromInt(encoding, c.value, buffer.data(), c.radix), buffer.data());
      std::vector<uint8_t> expected = EncodeAscii(encoding, c.expected);
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected)
          << encoding << " " << c.value << " radix " << c.radix;
      EXPECT_EQ(buffer[expected.size()], 0xCC) << "nothing written past the terminator";
    }
  }
}

// A radix without digits (0, 1) or beyond the 36 letters is refused: an empty
// text and a null result, never a division by zero or an endless loop.
TEST(NumberText, FromIntRefusesRadixOutsideTwoToThirtySix) {
  for (int radix : {0, 1, -10, 37, INT_MAX}) {
    std::vector<uint8_t> buffer(16, 0xCC);
    EXPECT_EQ(Text_FromInt(1200, 77, buffer.data(), radix), nullptr) << radix;
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 0xCC);
    std::vector<uint8_t> sized(16, 0xCC);
    EXPECT_EQ(Text_FromIntSized(932, 77, sized.data(), sized.size(), radix), nullptr) << radix;
    EXPECT_EQ(sized[0], 0);
    EXPECT_EQ(sized[1], 0xCC);
  }
}

TEST(NumberText, FromIntSizedCutsAtWholeCharacters) {
  struct SizedCase {
    int encoding;
    int value;
    uint64_t bytes;
    const char* expected;  // null: nothing written, null result
  };
  // The size is in bytes and includes the terminator. Four bytes in 932 hold "123" and its end;
  // three bytes in 1200 hold one whole unit, which goes to the terminator; one byte holds none, so
  // the call fails.
  const SizedCase cases[] = {
      {932, 12345, 4, "123"},
      {932, 12345, 6, "12345"},
      {932, 12345, 0, nullptr},
      {932, -5, 2, "-"},
      {932, -5, 1, ""},
      {1200, 12345, 8, "123"},
      {1200, 12345, 1, nullptr},
      {1200, 12345, 3, ""},
      {1200, -5, 5, "-"},
      {32766, 42, 8, "4"},
      {32766, 42, 12, "42"},
      {65001, INT_MIN, 64, "-2147483648"},
  };
  for (const SizedCase& c : cases) {
    std::vector<uint8_t> buffer(80, 0xCC);
    void* result = Text_FromIntSized(c.encoding, c.value, buffer.data(), c.bytes, 10);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << c.encoding << " " << c.value << " in " << c.bytes;
      EXPECT_EQ(buffer[0], 0xCC);
      continue;
    }
    EXPECT_EQ(result, buffer.data());
    std::vector<uint8_t> expected = EncodeAscii(c.encoding, c.expected);
    // Checks the table itself: an expected text with its terminator must fit in the size given.
    ASSERT_LE(expected.size(), c.bytes);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(expected.size())), expected)
        << c.encoding << " " << c.value << " in " << c.bytes;
    EXPECT_EQ(buffer[c.bytes], 0xCC);
  }
}

}  // namespace
