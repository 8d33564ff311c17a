// Text_VScan: the simplified scanf of the library, in byte, 16-bit and 32-bit
// encodings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FormatTestText.h"
#include "KvCharFormat.h"

namespace {

const int kScanEncodings[] = {932, 1200, 1201, 65001, 32766, 32767};

template <typename... Args>
int ScanIn(int encoding, const std::string& text, const std::string& format, Args... addresses) {
  std::vector<uint8_t> textUnits = EncodeAscii(encoding, text);
  std::vector<uint8_t> formatUnits = EncodeAscii(encoding, format);
  return Text_Scan(encoding, 0, 932, 1200, textUnits.data(), formatUnits.data(), addresses...);
}

TEST(Scan, IntegerFields) {
  struct IntCase {
    const char* text;
    const char* format;
    int expectedCount;
    int first;
    int second;
  };
  const int kUnset = 0x5A5A5A5A;
  const IntCase cases[] = {
      {"VID_045E&PID_028E", "VID_%4X", 1, 0x045E, kUnset},
      {"PID_028E", "PID_%4X", 1, 0x028E, kUnset},
      {"12   34", "%d %d", 2, 12, 34},
      {"12", "%d %d", 1, 12, kUnset},
      {"", "%d %d", 0, kUnset, kUnset},
      {"   ", "%d", 0, kUnset, kUnset},
      {"+5", "%d", 0, kUnset, kUnset},
      {"-5", "%d", 1, -5, kUnset},
      {"-", "%d", 0, kUnset, kUnset},
      {"12345", "%3d%d", 2, 123, 45},
      {"-12", "%1d", 0, kUnset, kUnset},  // the minus sign uses up the width
      {"0x1A", "%i", 1, 26, kUnset},
      {"017", "%i", 1, 15, kUnset},
      {"-0x10", "%i", 1, -16, kUnset},
      {"42", "%i", 1, 42, kUnset},
      {"0", "%i", 0, kUnset, kUnset},
      {"0X1A", "%i", 0, kUnset, kUnset},
      {"ff", "%x", 1, 0xFF, kUnset},
      {"777", "%o", 1, 0777, kUnset},
      {"1 2", "%*d %d", 1, 2, kUnset},
      {"b5", "a%d", 1, 5, kUnset},  // a mismatch consumes the b and goes on
      {"5%6", "%d%%%d", 2, 5, 6},
      {"x5", "%n%d", 2, 5, kUnset},  // %n counts, takes no address; its n then meets the x
      {"n5", "%n%d", 2, 5, kUnset},
      {"p5", "%p%d", 2, 5, kUnset},
      {"p5", "%*p%d", 1, 5, kUnset},  // a suppressed %p does not count
      {"4294967297", "%d", 1, 1, kUnset},  // wraps in 64 bits, stored in 32
      {"7", "%0d", 0, kUnset, kUnset},       // a width of 0 stops the scan
      {"7", "%5", 0, kUnset, kUnset},
      {"\t\r\n 9", "%d", 1, 9, kUnset},
      {"\v9", "%d", 0, kUnset, kUnset},  // 11 and 12 are not white space here
  };
  for (int encoding : kScanEncodings) {
    for (const IntCase& c : cases) {
      int first = kUnset;
      int second = kUnset;
      int count = ScanIn(encoding, c.text, c.format, &first, &second);
      EXPECT_EQ(count, c.expectedCount) << encoding << " \"" << c.text << "\" with \"" << c.format << "\"";
      EXPECT_EQ(first, c.first) << encoding << " \"" << c.text << "\" with \"" << c.format << "\"";
      EXPECT_EQ(second, c.second) << encoding << " \"" << c.text << "\" with \"" << c.format << "\"";
    }
  }
}

TEST(Scan, IntegerWidthsByModifier) {
  for (int encoding : kScanEncodings) {
    int16_t shortValue = 0;
    EXPECT_EQ(ScanIn(encoding, "70000", "%hd", &shortValue), 1);
    EXPECT_EQ(shortValue, static_cast<int16_t>(70000 & 0xFFFF));
    int64_t longValue = 0;
    EXPECT_EQ(ScanIn(encoding, "9876543210", "%I64d", &longValue), 1);
    EXPECT_EQ(longValue, 9876543210LL);
    EXPECT_EQ(ScanIn(encoding, "-9876543210", "%I64u", &longValue), 1);
    EXPECT_EQ(longValue, -9876543210LL);
    int32_t plain = 0;
    EXPECT_EQ(ScanIn(encoding, "123", "%ld", &plain), 1);
    EXPECT_EQ(plain, 123);
    // %x leaves the rest of the input for what follows.
    char rest[8] = {};
    EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "0x1A", "%x%s", &plain, rest), 2);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(std::string(rest), "x1A");
  }
}

TEST(Scan, FloatFields) {
  for (int encoding : kScanEncodings) {
    float single = 0.0f;
    EXPECT_EQ(ScanIn(encoding, "3.25", "%f", &single), 1);
    EXPECT_EQ(single, 3.25f);
    double dbl = 0.0;
    EXPECT_EQ(ScanIn(encoding, "3.25", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, 3.25);
    EXPECT_EQ(ScanIn(encoding, ".5e1", "%f", &single), 1);
    EXPECT_EQ(single, 5.0f);
    EXPECT_EQ(ScanIn(encoding, "-2.5E+2", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, -250.0);
    EXPECT_EQ(ScanIn(encoding, "1e-2", "%Lf", &dbl), 1);
    EXPECT_EQ(dbl, 1.0 / 10.0 / 10.0);  // the scale is built by repeated division
    EXPECT_EQ(ScanIn(encoding, "1.5e+3", "%4lf", &dbl), 1);  // width 4: 1.5e
    EXPECT_EQ(dbl, 1.5);
    EXPECT_EQ(ScanIn(encoding, "1e400", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, HUGE_VAL);
    EXPECT_EQ(ScanIn(encoding, "0e400", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, 0.0);
    // Exponents past 64 bits saturate instead of wrapping.
    EXPECT_EQ(ScanIn(encoding, "1e18446744073709551616", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, HUGE_VAL);
    EXPECT_EQ(ScanIn(encoding, "1e9223372036854775808", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, HUGE_VAL);
    EXPECT_EQ(ScanIn(encoding, "1e-9223372036854775809", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, 0.0);
    EXPECT_EQ(ScanIn(encoding, "1e-18446744073709551615", "%lf", &dbl), 1);
    EXPECT_EQ(dbl, 0.0);
    EXPECT_EQ(ScanIn(encoding, ".", "%f", &single), 0);
    EXPECT_EQ(ScanIn(encoding, "e5", "%f", &single), 0);
    int after = 0;
    EXPECT_EQ(ScanIn(encoding, "1+2", "%lf%d", &dbl, &after), 1);  // + ends the number; %d takes no plus
    EXPECT_EQ(dbl, 1.0);
  }
  float single = 0.0f;
  char rest[8] = {};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "1.2.3", "%f%s", &single, rest), 2);
  EXPECT_EQ(single, 1.2f);
  EXPECT_EQ(std::string(rest), ".3");
}

TEST(Scan, TextFieldsInTheCharEncoding) {
  char word[16] = {};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "first\tsecond", "%s", word), 1);
  EXPECT_EQ(std::string(word), "first");
  char three[8] = {};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "abcdef", "%3s", three), 1);
  EXPECT_EQ(std::string(three), "abc");
  char single[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, " z", "%c", single), 1);
  EXPECT_EQ(single[0], ' ');
  EXPECT_EQ(single[1], 'x');  // %c writes no terminator
  char two[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "ab", "%2c", two), 1);
  EXPECT_EQ(std::string(two, 3), "abx");
  // A field that ends with the input still counts.
  char cut[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "a", "%3c", cut), 1);
  EXPECT_EQ(std::string(cut, 2), "ax");
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "a b", "%*s %s", word), 1);
  EXPECT_EQ(std::string(word), "b");
}

TEST(Scan, TextFieldsAreConvertedToTheirEncoding) {
  // Wide-format flag, UTF-16 text and wchar_t fields: %S stores char text.
  char narrow[16] = {};
  char16_t wide[16] = {};
  EXPECT_EQ(Text_Scan(1200, 1, 932, 1200, u"word more", u"%S %s", narrow, wide), 2);
  EXPECT_EQ(std::string(narrow), "word");
  EXPECT_EQ(std::u16string(wide), u"more");
  // Without the flag: %s stores char text, %C wchar_t units.
  char16_t unit[2] = {u'x', u'x'};
  EXPECT_EQ(Text_Scan(1200, 0, 932, 1200, u"ab q", u"%s %C", narrow, unit), 2);
  EXPECT_EQ(std::string(narrow), "ab");
  EXPECT_EQ(unit[0], u'q');
  EXPECT_EQ(unit[1], u'x');
}

// A character needing more units than the width has left stays in the
// input: a field never writes beyond the units its width promises.
TEST(Scan, MultiUnitCharactersNeverOverrunTheWidth) {
  char16_t one[2] = {u'x', u'x'};
  char16_t rest[8] = {};
  const char32_t text[] = {0x1F600, U'z', 0};
  EXPECT_EQ(Text_Scan(32766, 0, 932, 1200, text, U"%C%S", one, rest), 2);
  EXPECT_EQ(one[0], u'x');
  EXPECT_EQ(one[1], u'x');
  EXPECT_EQ(std::u16string(rest), u"\U0001F600z");
  char16_t three[4] = {u'x', u'x', u'x', u'x'};
  const char32_t text2[] = {U'a', 0x1F600, 0};
  EXPECT_EQ(Text_Scan(32766, 0, 932, 1200, text2, U"%2S", three), 1);
  EXPECT_EQ(three[0], u'a');
  EXPECT_EQ(three[1], 0);
  EXPECT_EQ(three[2], u'x');
}

TEST(Scan, CharacterSets) {
  struct SetCase {
    const char* text;
    const char* format;
    int expectedCount;
    const char* expected;
  };
  const SetCase cases[] = {
      {"abcd", "%[a-c]", 1, "abc"},
      {"x,y", "%[^,]", 1, "x"},
      {"anything", "%[]", 1, ""},
      {"   cab", "%[a-c]", 1, "cab"},
      {"c-a-b", "%[c-a-]", 1, "c-a-b"},  // reversed range, then a plain -
      {"-ab]", "%[-a]", 1, "-a"},
      {"abc", "%2[a-z]", 1, "ab"},
      {"xyz", "%[^]", 1, "xyz"},  // an empty negated set matches every code
      {"abc", "%[abc", 0, "?"},
      {"abc", "%l[abc]", 0, "?"},
      {"   ", "%[ ]", 0, "?"},
  };
  for (int encoding : kScanEncodings) {
    for (const SetCase& c : cases) {
      std::vector<uint8_t> out(64, '?');
      int count = ScanIn(encoding, c.text, c.format, out.data());
      EXPECT_EQ(count, c.expectedCount) << encoding << " " << c.format << " on " << c.text;
      std::u32string got = DecodeUnits(encoding, out.data(), 16);
      if (c.expected[0] == '?') {
        EXPECT_EQ(out[0], '?');
      } else {
        EXPECT_EQ(Narrow(got), c.expected) << encoding << " " << c.format << " on " << c.text;
      }
    }
  }
}

// Ranges that would need more than 1023 entries fill the table and stop
// there: the scan stays within its table and still matches what it holds.
TEST(Scan, OversizedSetsAreBounded) {
  char out[64] = {};
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "abc", "%[\x01-\xff\x01-\xff\x01-\xff\x01-\xff\x01-\xff]", out), 1);
  EXPECT_EQ(std::string(out), "abc");
  std::string many = "%[";
  for (int k = 0; k < 2000; ++k) many += "q";
  many += "z]";
  // 2000 entries of q fill the table; the z beyond it is dropped.
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "qqzq", many.c_str(), out), 1);
  EXPECT_EQ(std::string(out), "qq");
}

TEST(Scan, UnusableArgumentsScanNothing) {
  int value = 0;
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, nullptr, "%d", &value), 0);
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "5", nullptr, &value), 0);
  const uint32_t codes[] = {' ', '\t', '\r', '\n', '\v', ' ', 'x', 0};
  EXPECT_EQ(TextScan_CountSpaces(codes), 4);
}

}  // namespace
