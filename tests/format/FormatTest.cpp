// Text_VFormat: format language, integer/char/string/float fields, argument
// widths and the capacity rule, in every unit size.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FormatTestText.h"
#include "KvCharFormat.h"

namespace {

// Runs the formatter from format string to finished buffer and checks the text, the returned
// length, the terminator and the bytes beyond it. FormatIn encodes an ASCII format for the chosen
// output encoding, calls Text_Format on a buffer filled with 0xCC and decodes the result;
// ExpectFormat repeats that for the encodings listed here. Tests that need other argument
// encodings, non-ASCII text or exact bytes call the entry points directly. In those calls the
// first number is the output encoding, the second the wide-format flag, and the next two the
// encodings of char and wide text arguments.
const int kOutputEncodings[] = {932, 1200, 1201, 65001, 32766, 32767};

// Keeps the decoded text beside the raw buffer, so a test can compare characters and still look at
// single bytes past the terminator.
struct Formatted {
  int result;
  std::u32string text;
  std::vector<uint8_t> bytes;  // the whole buffer
};

template <typename... Args>
Formatted FormatIn(int encoding, int capacityUnits, const char* format, Args... args) {
  // The formatter reads its format in the output encoding, so the ASCII format has to be converted
  // first.
  std::vector<uint8_t> formatUnits = EncodeAscii(encoding, format);
  Formatted out;
  // A zero or negative capacity is still handed to the formatter unchanged; only the buffer size
  // and the decoding treat it as zero.
  size_t units = capacityUnits > 0 ? static_cast<size_t>(capacityUnits) : 0;
  // Eight spare units of the widest size, four bytes, lie behind the stated capacity. The 0xCC
  // fill shows which bytes were left alone.
  out.bytes.assign((units + 8) * 4, 0xCC);
  out.result = Text_Format(encoding, 0, 932, 1200, out.bytes.data(), capacityUnits, formatUnits.data(), args...);
  out.text = DecodeUnits(encoding, out.bytes.data(), units);
  return out;
}

// The same format in every output encoding gives the same text, its length as
// result and a terminator right behind it.
template <typename... Args>
void ExpectFormat(const std::string& expected, const char* format, Args... args) {
  for (int encoding : kOutputEncodings) {
    Formatted out = FormatIn(encoding, 4000, format, args...);
    EXPECT_EQ(Narrow(out.text), expected) << "format \"" << format << "\" in " << encoding;
    // The result counts units; it equals the character count here because the expected texts are
    // ASCII.
    EXPECT_EQ(out.result, static_cast<int>(expected.size())) << "format \"" << format << "\" in " << encoding;
    // The terminator is one unit wide, so one to four bytes must be zero depending on the
    // encoding.
    size_t unit = static_cast<size_t>(UnitBytesOf(encoding));
    for (size_t k = 0; k < unit; ++k) EXPECT_EQ(out.bytes[expected.size() * unit + k], 0) << "terminator";
  }
}

TEST(Format, IntegerFields) {
  ExpectFormat("   42", "%5d", 42);
  ExpectFormat("42   ", "%-5d", 42);
  ExpectFormat("00042", "%05d", 42);
  ExpectFormat("42|   42", "%d|%5d", 42, 42);
  ExpectFormat("+5", "%+d", 5);
  ExpectFormat(" 5", "% d", 5);
  // When both flags are given, plus wins over space.
  ExpectFormat("+5", "%+ d", 5);
  ExpectFormat("-5", "%+d", -5);
  ExpectFormat("-5", "% d", -5);
  ExpectFormat("007", "%.3d", 7);
  ExpectFormat("  007", "%05.3d", 7);  // the precision clears the zero flag
  ExpectFormat("0", "%.0d", 0);
  ExpectFormat("0", "%.0x", 0);  // unlike C, a zero at precision 0 still shows
  ExpectFormat("010", "%#o", 8);
  ExpectFormat("0xff", "%#x", 255);
  ExpectFormat("0XFF", "%#X", 255);
  // In C a zero gets no prefix with #; here it does.
  ExpectFormat("0x0", "%#x", 0);
  ExpectFormat("5", "%#u", 5);
  ExpectFormat("5", "%#d", 5);
  // Zero fill goes between the sign and the digits, and the sign counts towards the width.
  ExpectFormat("-0042", "%05d", -42);
  // The 0x prefix counts as well: two characters of prefix and four digits make up the width of 6.
  ExpectFormat("0x002a", "%#06x", 42);
  ExpectFormat("4294967295", "%u", -1);
  ExpectFormat("-2147483648", "%d", INT_MIN);
  ExpectFormat("37777777777", "%o", -1);
}

TEST(Format, LengthModifiersPickArgumentWidths) {
  // Only the low 16 bits count: 65535 is -1 as a signed short, and 65536 leaves 0.
  ExpectFormat("-1", "%hd", 65535);
  ExpectFormat("0", "%hu", 65536);
  ExpectFormat("-1", "%lld", static_cast<long long>(-1));
  ExpectFormat("-1", "%I64d", static_cast<long long>(-1));
  ExpectFormat("-9223372036854775808", "%lld", LLONG_MIN);
  ExpectFormat("-9223372036854775808", "%I64d", LLONG_MIN);
  ExpectFormat("18446744073709551615", "%I64u", static_cast<unsigned long long>(-1));
  // I: 32 bits for d and i, 64 bits for the unsigned conversions.
  ExpectFormat("-1", "%Id", 0x1FFFFFFFFLL);
  // The value 0x1FFFFFFFF has 33 one bits. Read as 64 bits it is 8589934591; cut to 32 bits it is
  // ffffffff, or -1 when signed. One argument thus tells the two widths apart.
  ExpectFormat("8589934591", "%Iu", 0x1FFFFFFFFLL);
  ExpectFormat("1ffffffff", "%Ix", 0x1FFFFFFFFLL);
  ExpectFormat("-1", "%I32d", 0x1FFFFFFFFLL);
  ExpectFormat("ffffffff", "%I32x", 0x1FFFFFFFFLL);
  // The l modifier means 32 bits here, even where the platform's own long has 64.
  ExpectFormat("-1", "%ld", 0xFFFFFFFFLL);
  ExpectFormat("ffffffff", "%wx", 0x1FFFFFFFFLL);
  ExpectFormat("7", "%hhd", 7);  // a later modifier replaces an earlier one
  ExpectFormat("ffffffffffffffff", "%llx", -1LL);
}

TEST(Format, PointerIsSixteenUpperCaseDigits) {
  ExpectFormat("0000000000001234", "%p", reinterpret_cast<void*>(0x1234));
  ExpectFormat("0X0000000000001234", "%#p", reinterpret_cast<void*>(0x1234));
  // The sixteen digits are fixed, so a width of 18 adds two spaces.
  ExpectFormat("  0000000000001234", "%18p", reinterpret_cast<void*>(0x1234));
  ExpectFormat("FFFFFFFFFFFFFFFF", "%p", reinterpret_cast<void*>(~uintptr_t{0}));
}

TEST(Format, StringAndCharFields) {
  // A null string argument gives an empty field, not a text such as "(null)".
  ExpectFormat("", "%s", static_cast<const char*>(nullptr));
  ExpectFormat("[]", "[%s]", static_cast<const char*>(nullptr));
  ExpectFormat("ab", "%.2s", "abcdef");
  ExpectFormat("   ab", "%5s", "ab");
  ExpectFormat("ab   ", "%-5s", "ab");
  // The zero flag fills string and character fields too, unless a minus sign clears it as in the
  // next case.
  ExpectFormat("000ab", "%05s", "ab");
  ExpectFormat("ab   ", "%-05s", "ab");
  // A width is a minimum and does not shorten the text; only a precision cuts it.
  ExpectFormat("abc", "%1s", "abc");
  ExpectFormat("x", "%c", 'x');
  ExpectFormat("  x", "%3c", 'x');
  ExpectFormat("x  ", "%-3c", 'x');
  ExpectFormat("00x", "%03c", 'x');
  ExpectFormat("wide", "%S", u"wide");
  ExpectFormat("W", "%C", u'W');
  // A char argument takes only its low byte.
  ExpectFormat("A", "%c", 0x141);
}

// When a specification breaks off, what was accepted so far is dropped and the rest is copied as
// plain text. With "%5-d" the 5 is taken as a width, the minus sign comes too late to be a flag,
// and "-d" is written. A lone percent sign at the end gives nothing.
TEST(Format, MalformedSpecificationsAreWrittenAsText) {
  ExpectFormat("y", "%y");
  ExpectFormat("ab", "ab%");
  ExpectFormat("-d", "%5-d", 3);
  ExpectFormat("d", "%Zd", 3);
  ExpectFormat("100%", "100%%");
  ExpectFormat("Lf", "%Lf", 1.0);
  ExpectFormat("3", "%n%d", 3);  // %n takes no argument
  // In C a negative * width means left alignment; here the field simply has no width.
  ExpectFormat("3", "%*d", -5, 3);  // a negative width is no width
  ExpectFormat("3", "%.*d", -1, 3);
  ExpectFormat("   3", "%*d", 4, 3);
  ExpectFormat("03", "%.*d", 2, 3);
  ExpectFormat("3   ", "%*-d", 4, 3);  // flags may follow a *
  ExpectFormat("5d", "%l.5d", 3);  // digits are not allowed after a modifier
  ExpectFormat("  1.50", "%6.2f", 1.5);
}

TEST(Format, FloatFieldsInTheLibrarysOwnDigits) {
  const double inf = HUGE_VAL;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExpectFormat("0.000000", "%f", 0.0);
  ExpectFormat("1.500000", "%f", 1.5);
  ExpectFormat("0.100000", "%f", 0.1);
  ExpectFormat("10.000000", "%f", 9.9999996);
  // Negative zero shows no minus sign.
  ExpectFormat("0.000000", "%f", -0.0);
  ExpectFormat("12345.678001", "%f", 12345.678);
  ExpectFormat("0", "%.0f", 0.5);
  ExpectFormat("1", "%.0f", 1.5);
  ExpectFormat("2", "%.0f", 2.5);
  ExpectFormat("1", "%.0f", 0.51);
  ExpectFormat("0.2", "%.1f", 0.25);
  ExpectFormat("3.", "%#.0f", 3.0);
  ExpectFormat("1.234568e+004", "%e", 12345.678);
  ExpectFormat("0.000000e+000", "%e", 0.0);
  ExpectFormat("1.000000e-010", "%e", 1e-10);
  ExpectFormat("1.000000E+300", "%E", 1e300);
  ExpectFormat("1.23457", "%g", 1.2345678);
  ExpectFormat("0.123457", "%g", 0.1234567);
  ExpectFormat("12345.7", "%g", 12345.678);
  ExpectFormat("3", "%g", 3.0);
  ExpectFormat("3.00000", "%#g", 3.0);
  ExpectFormat("1e-010", "%g", 1e-10);
  ExpectFormat("1e+002", "%.0g", 123.0);
  ExpectFormat("0x0.000000p+0", "%a", 0.0);
  ExpectFormat("0x1.800000p+1", "%a", 3.0);
  ExpectFormat("0X1.800000P+1", "%A", 3.0);
  ExpectFormat("0x1p+0", "%.0a", 1.0);
  ExpectFormat("-0x1.000000p-1", "%a", -0.5);
  ExpectFormat("1.#INF00", "%f", inf);
  ExpectFormat("1.#J", "%.2f", inf);
  ExpectFormat("1", "%.0f", inf);
  ExpectFormat("1.", "%#.0f", inf);
  // Infinity is padded to the precision and still gets an exponent of zero, while %g below adds
  // neither padding nor exponent.
  ExpectFormat("1.#INF00e+000", "%e", inf);
  ExpectFormat("1.#INF00E+000", "%E", inf);
  ExpectFormat("1.#INF", "%g", inf);
  // A finite value has 0x in front here; infinity has 00 in its place.
  ExpectFormat("001.#INF00p+0", "%a", inf);
  ExpectFormat("-1.#INF00", "%f", -inf);
  ExpectFormat("+1.#INF00", "%+f", inf);
  // The text 1.#INF00 has eight characters, so a width of 10 adds two zeros. With a minus sign, as
  // in the next case, only one is left to add.
  ExpectFormat("001.#INF00", "%010f", inf);
  ExpectFormat("-01.#INF00", "%010f", -inf);
  ExpectFormat("1.#QNAN0", "%f", nan);
  ExpectFormat("1.#QO", "%.3f", nan);
  ExpectFormat("1.#QNAN", "%g", nan);
  ExpectFormat("1.#QNAN0", "%f", -nan);  // a NaN never shows a sign
  ExpectFormat("1.#QNAN0", "%f", -std::numeric_limits<double>::signaling_NaN());
  // One sign, two zeros and the five characters of 3.142 make up the width of 8.
  ExpectFormat("-003.142", "%08.3f", -3.14159);
  ExpectFormat("3.142   ", "%-8.3f", 3.14159);
  ExpectFormat(" 1.000000", "% f", 1.0);
  ExpectFormat("+1.000000", "%+ f", 1.0);
  ExpectFormat("1.5     ", "%-08g", 1.5);  // left clears zero
}

// The generator run at the full precision is the reference for the long
// fields, which the formatter writes as 1100 generated digits plus zeros.
TEST(Format, LongPrecisionsMatchTheFullGenerator) {
  struct LongCase {
    char conversion;
    const char* format;
    double value;
  };
  // The # flag stops %g from stripping trailing zeros, so those rows show the long zero tail; the
  // row without it checks that the tail is removed.
  const LongCase cases[] = {
      {'f', "%.*f", 0.1},   {'f', "%.*f", 12345.678}, {'f', "%.*f", DBL_TRUE_MIN}, {'e', "%.*e", 0.1},
      {'E', "%.*E", 1e-300}, {'a', "%.*a", 0.1},      {'A', "%.*A", 3.0},          {'g', "%#.*g", 0.1},
      {'g', "%#.*g", 1e-20}, {'g', "%.*g", 0.1},       {'g', "%#.*g", 123456.0},
  };
  // The values lie on both sides of the 1100-digit limit, with 1100 and 1101 directly next to it.
  for (int precision : {1023, 1024, 1100, 1101, 1500, 2000}) {
    for (const LongCase& c : cases) {
      std::vector<char> reference(static_cast<size_t>(TextFormat_DigitBufferBytes(precision)));
      int upper = c.conversion == 'E' || c.conversion == 'A';
      // Taken from the format string so that the reference call and the formatter use the same
      // flag.
      int alternate = std::strchr(c.format, '#') != nullptr;
      int length = 0;
      switch (c.conversion) {
        case 'f': length = TextFormat_FixedDigits(c.value, alternate, precision, reference.data()); break;
        case 'e': case 'E': length = TextFormat_ExponentDigits(c.value, alternate, precision, upper, reference.data()); break;
        case 'g': length = TextFormat_GeneralDigits(c.value, alternate, precision, upper, reference.data()); break;
        default: length = TextFormat_HexFloatDigits(c.value, alternate, precision, upper, reference.data()); break;
      }
      std::string expected(reference.data(), static_cast<size_t>(length));
      Formatted out = FormatIn(1200, 4000, c.format, precision, c.value);
      EXPECT_EQ(Narrow(out.text), expected) << c.format << " " << c.value << " precision " << precision;
    }
  }
  Formatted infinity = FormatIn(932, 4000, "%.2000e", HUGE_VAL);
  // #INF fills four of the 2000 places after the point, which leaves 1996 zeros.
  EXPECT_EQ(Narrow(infinity.text), "1.#INF" + std::string(1996, '0') + "e+000");
}

// Huge widths and precisions end at the buffer's end at once, always
// terminated, without allocating their length.
TEST(Format, HugeWidthsAndPrecisionsAreCutQuickly) {
  const char* formats[] = {"%.2147483647f", "%2147483647d", "%.2147483647d", "%.2147483647e", "%2147483647.3f",
                           "%-2147483647s|", "%.2147483647a", "%#.2147483647g", "%2147483647c"};
  for (int encoding : kOutputEncodings) {
    for (const char* format : formats) {
      Formatted out;
      // The argument must have the type its conversion reads, since a mismatch in a variable
      // argument list is undefined. The letter in the format therefore picks an int, a string or a
      // double.
      if (std::strstr(format, "d") != nullptr || std::strstr(format, "c") != nullptr) {
        out = FormatIn(encoding, 64, format, 7);
      } else if (std::strstr(format, "s") != nullptr) {
        out = FormatIn(encoding, 64, format, "x");
      } else {
        out = FormatIn(encoding, 64, format, 0.5);
      }
      // Of the 64 units one is kept for the terminator, and the field fills the other 63.
      EXPECT_EQ(out.result, 63) << format << " in " << encoding;
      EXPECT_EQ(out.text.size(), 63u) << format << " in " << encoding;
    }
  }
  Formatted zeros = FormatIn(932, 16, "%.2147483647f", 0.5);
  // Fifteen characters and the terminator use up the 16 units.
  EXPECT_EQ(Narrow(zeros.text), "0.5000000000000");
}

TEST(Format, CapacityCutsAtWholeCharacters) {
  // 1200 with 4 units: three characters and the terminator.
  Formatted four = FormatIn(1200, 4, "abcdef");
  EXPECT_EQ(four.result, 3);
  EXPECT_EQ(Narrow(four.text), "abc");
  // Units are two bytes wide here, so bytes 6 and 7 are the fourth unit, the terminator, and byte
  // 8 is the first one past the capacity.
  EXPECT_EQ(four.bytes[6], 0);
  EXPECT_EQ(four.bytes[7], 0);
  EXPECT_EQ(four.bytes[8], 0xCC);
  Formatted one = FormatIn(1200, 1, "abcdef");
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.bytes[0], 0);
  EXPECT_EQ(one.bytes[1], 0);
  EXPECT_EQ(one.bytes[2], 0xCC);
  // With no capacity there is no room for a terminator either, so the buffer stays untouched. A
  // negative capacity behaves the same.
  Formatted none = FormatIn(1200, 0, "abcdef");
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.bytes[0], 0xCC);
  Formatted negative = FormatIn(932, -5, "abc");
  EXPECT_EQ(negative.result, 0);
  EXPECT_EQ(negative.bytes[0], 0xCC);

  // 65001 with 3 units: a %s text is cut by units, a %c character whole.
  const char hiragana[] = "\xE3\x81\x82xyz";
  std::vector<uint8_t> out(16, 0xCC);
  const char* fmtS = "%s";
  // Three units leave two for text, so the three-byte character is split after its second byte.
  EXPECT_EQ(Text_Format(65001, 0, 65001, 1200, out.data(), 3, fmtS, hiragana), 2);
  EXPECT_EQ(out[0], 0xE3);
  EXPECT_EQ(out[1], 0x81);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xCC);
  out.assign(16, 0xCC);
  // A %c character needs its three bytes together; with only two free it is left out and the text
  // is empty.
  EXPECT_EQ(Text_Format(65001, 0, 1200, 1200, out.data(), 3, "%c", 0x3042), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0xCC);
  out.assign(16, 0xCC);
  // The padding is written before the character, so the two spaces stay although the character no
  // longer fits.
  EXPECT_EQ(Text_Format(65001, 0, 1200, 1200, out.data(), 3, "%3c", 0x3042), 2);
  EXPECT_EQ(out[0], ' ');
  EXPECT_EQ(out[1], ' ');
  EXPECT_EQ(out[2], 0);
  out.assign(16, 0xCC);
  // One more unit makes room for the three bytes and the terminator.
  EXPECT_EQ(Text_Format(65001, 0, 1200, 1200, out.data(), 4, "%c", 0x3042), 3);
  EXPECT_EQ(out[3], 0);

  // Every writer stops at the end: the result is what fits.
  struct CutCase {
    int capacity;
    const char* expected;
  };
  // The full text has 16 characters, so a capacity of 20 shows it whole. The smaller ones stop one
  // short of the capacity, inside a number, a string or right after the %c field.
  const CutCase cuts[] = {{2, "-"}, {4, "-00"}, {6, "-0042"}, {9, "-0042|ab"}, {12, "-0042|abc|x"}, {20, "-0042|abc|x|2.50"}};
  for (int encoding : kOutputEncodings) {
    for (const CutCase& c : cuts) {
      Formatted cut = FormatIn(encoding, c.capacity, "%05d|%s|%c|%.2f", -42, "abc", 'x', 2.5);
      EXPECT_EQ(Narrow(cut.text), c.expected) << encoding << " capacity " << c.capacity;
      EXPECT_EQ(cut.result, static_cast<int>(std::strlen(c.expected)));
    }
  }
}

TEST(Format, TextArgumentsAreConvertedToTheOutputEncoding) {
  // 1200 output, char arguments in 932: a half-width katakana byte becomes its UTF-16 code.
  std::vector<uint8_t> out(32, 0xCC);
  const char16_t format[] = u"%c|%s|%S";
  const char narrowText[] = "ab";
  const char16_t wideText[] = u"\u3042z";
  // Seven units: one for the katakana, two for "ab", two for the wide text and two bars.
  EXPECT_EQ(Text_Format(1200, 0, 932, 1200, out.data(), 16, format, 0xB1, narrowText, wideText), 7);
  EXPECT_EQ(DecodeUnits(1200, out.data(), 16), U"\uFF71|ab|\u3042z");

  // The wide-format flag swaps the letters: %s takes wchar_t text, %S char text.
  out.assign(32, 0xCC);
  EXPECT_EQ(Text_Format(1200, 1, 932, 1200, out.data(), 16, u"%s|%S|%C", wideText, narrowText, 'q'), 7);
  EXPECT_EQ(DecodeUnits(1200, out.data(), 16), U"\u3042z|ab|q");

  // A text argument in the same encoding is copied as units.
  out.assign(32, 0xCC);
  // The result is 3 for two visible characters, because bytes are counted in this encoding.
  EXPECT_EQ(Text_Format(932, 0, 932, 1200, out.data(), 16, "%s", "\x82\xA0!"), 3);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0xA0);
  EXPECT_EQ(out[2], '!');
  EXPECT_EQ(out[3], 0);
}

TEST(Format, FormatTextIsReadInTheOutputEncoding) {
  std::vector<uint8_t> out(64, 0xCC);
  // The character outside the 16-bit range takes two units, so the result is 5 for four
  // characters.
  EXPECT_EQ(Text_Format(1200, 0, 932, 1200, out.data(), 16, u"\u3042=%d\U0001F600", 5), 5);
  std::u32string expected = U"\u3042=5";
  expected += static_cast<char32_t>(0xD83D);  // DecodeUnits shows units, not characters
  expected += static_cast<char32_t>(0xDE00);
  EXPECT_EQ(DecodeUnits(1200, out.data(), 16), expected);
  out.assign(64, 0xCC);
  EXPECT_EQ(Text_Format(65001, 0, 932, 1200, out.data(), 16, "\xE3\x81\x82=%d", 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), "\xE3\x81\x82=5");
}

TEST(Format, UnboundedEntriesWriteTheWholeText) {
  std::vector<uint8_t> out(64, 0xCC);
  // This entry takes no capacity, so the caller must provide a buffer large enough for the text
  // and its terminator. The eight two-byte units fill bytes 0 to 15, which puts the terminator at
  // 16 and 17.
  EXPECT_EQ(Text_FormatUnbounded(1201, 0, 932, 1200, out.data(), EncodeAscii(1201, "%s=%04X").data(), "key", 0xBEEF),
            8);
  EXPECT_EQ(Narrow(DecodeUnits(1201, out.data(), 32)), "key=BEEF");
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[17], 0);
  EXPECT_EQ(out[18], 0xCC);
}

TEST(Format, UnusableArgumentsWriteNothing) {
  std::vector<uint8_t> out(16, 0xCC);
  EXPECT_EQ(Text_Format(932, 0, 932, 1200, nullptr, 16, "abc"), 0);
  // A null format still leaves an empty, terminated text, whereas an unknown output encoding below
  // leaves the buffer untouched.
  EXPECT_EQ(Text_Format(932, 0, 932, 1200, out.data(), 16, nullptr), 0);
  EXPECT_EQ(out[0], 0);
  out.assign(16, 0xCC);
  EXPECT_EQ(Text_Format(12345, 0, 932, 1200, out.data(), 16, "abc"), 0);
  EXPECT_EQ(out[0], 0xCC);
  // A %c whose argument encoding has no unit size takes no argument.
  EXPECT_EQ(Text_Format(932, 0, 777, 1200, out.data(), 16, "%c%d", 5), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], '5');
}

}  // namespace
