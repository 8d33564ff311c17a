// Text conversion: the Windows mappings through the library's own tables,
// round trips between every pair of encodings, tiny destinations, malformed
// input and the single-character and code-array conversions.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvChar.h"

namespace {

// Crossed with itself by the pair tests, 12 x 12 = 144 ordered pairs, so an encoding added here
// also meets itself (the plain copy). As the cases below show, 1200 and 1201 are UTF-16 low and
// high byte first, 32766 and 32767 the same for UTF-32, 32765 is ASCII, 32764 is 8859-15 and 65001
// is UTF-8.
const TextEncodingId kAllEncodings[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32765, 32766, 32767, 65001};

// The range constructor narrows each int to a byte, so a value outside 0 to 255 would be cut
// without a message.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// A destination of exactly `size` bytes on the heap (a read or write past it
// is caught by the address sanitizer), filled with 0xEE.
struct Buffer {
  // The filling tells bytes left alone from zeros written: "A into 3 bytes" expects 0, 0 and then
  // an untouched 0xEE. A size of 0 still gives a pointer that is not null, so an empty destination
  // stays distinct from none.
  explicit Buffer(size_t size) : Size(size), Data(new uint8_t[size]) { std::fill(Data.get(), Data.get() + size, 0xEE); }
  // `count` must not exceed Size; nothing here checks it.
  std::vector<uint8_t> Head(size_t count) const { return std::vector<uint8_t>(Data.get(), Data.get() + count); }
  size_t Size;
  std::unique_ptr<uint8_t[]> Data;
};

// A length of -1 reads up to the terminator; any other counts code units of `from`, not bytes.
// With `out` null the call only measures the result.
int64_t Convert(const std::vector<uint8_t>& source, int64_t length, TextEncodingId from, Buffer* out, TextEncodingId to) {
  // The source is copied to an exact heap block of its own too.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[source.size()]);
  std::copy(source.begin(), source.end(), copy.get());
  // With no destination the size passed is the largest int, so that the bound does not shorten the
  // measured result.
  return Text_Convert(copy.get(), length, from, out == nullptr ? nullptr : out->Data.get(),
                      out == nullptr ? 0x7FFFFFFF : out->Size, to);
}

// The code of a Unicode character in an encoding when it survives a round
// trip there; 0 when the encoding cannot hold it.
uint32_t CodeIn(TextEncodingId encoding, uint32_t unicode) {
  switch (encoding) {
    // In these encodings the code is the code point itself, however many bytes or units its stored
    // form takes.
    case 1200: case 1201: case 32766: case 32767: case 65001:
      return unicode;
    case 32765:
      // Stricter than the library, which turns U+00E9 into ASCII code 0xE9. Codes from 0x80 up are
      // passed on unchanged, so 0xC4 would arrive in page 932 as another character and break the
      // round trip.
      return unicode < 0x80 ? unicode : 0;
    default: {
      uint32_t code = Text_ConvertChar(unicode, 1200, encoding);
      // The way back rejects a character that is mapped only to a substitute. U+3042 in 932 gives
      // 0x82A0, which gives U+3042 again and is kept; U+1F600 gives 0 at once.
      return code != 0 && Text_ConvertChar(code, encoding, 1200) == unicode ? code : 0;
    }
  }
}

// Builds the text character by character, without Text_Convert, so the tests have an expectation
// to hold that function against. Callers pass only characters the encoding holds: a code of 0 in
// the middle would end the text there.
std::vector<uint8_t> TextOf(TextEncodingId encoding, const std::vector<uint32_t>& unicode) {
  std::vector<uint32_t> codes;
  for (uint32_t u : unicode) codes.push_back(CodeIn(encoding, u));
  codes.push_back(0);
  // Room for the longest case: six bytes are the longest UTF-8 form, and the 8 spare bytes cover a
  // terminator of up to four.
  std::vector<uint8_t> text(unicode.size() * 6 + 8);
  int64_t size = Text_FromCodePoints(codes.data(), text.data(), text.size(), encoding);
  // The size returned counts the terminator, so the text keeps it; callers that want none must cut
  // it off.
  text.resize(static_cast<size_t>(size));
  return text;
}

// ASCII, Latin, the Japanese points where vendors differ, kana, kanji,
// Hangul, Chinese, the user-defined area and a supplementary character.
const uint32_t kMixed[] = {'A',    'z',    '0',    ' ',    '~',    '\\',   0x00E9, 0x20AC, 0x0160, 0x00A9,
                           0x3042, 0x30A2, 0xFF71, 0xFF9F, 0xFF3C, 0xFF5E, 0x2225, 0x2460, 0x6F22, 0x5B57,
                           0xD55C, 0xAE00, 0x4E2D, 0x6587, 0x9AD4, 0xE000, 0x1F600, 0x10FFFF, 'x'};

// Only characters that both sides hold make a lossless round trip. The order of kMixed is kept,
// which the subsequence check on small destinations relies on.
std::vector<uint32_t> CommonCharacters(TextEncodingId a, TextEncodingId b) {
  std::vector<uint32_t> kept;
  for (uint32_t u : kMixed)
    if (CodeIn(a, u) != 0 && CodeIn(b, u) != 0) kept.push_back(u);
  return kept;
}

// Each pair is converted there, measured, converted back and converted by length, and all must
// agree with the texts that TextOf built.
TEST(TextConvert, RoundTripsBetweenEveryPair) {
  for (TextEncodingId from : kAllEncodings) {
    for (TextEncodingId to : kAllEncodings) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      std::vector<uint32_t> kept = CommonCharacters(from, to);
      ASSERT_GE(kept.size(), 6u);  // at least the ASCII letters
      std::vector<uint8_t> source = TextOf(from, kept), expected = TextOf(to, kept);
      Buffer out(expected.size() + 16);
      EXPECT_EQ(Convert(source, -1, from, &out, to), static_cast<int64_t>(expected.size()));
      EXPECT_EQ(out.Head(expected.size()), expected);
      // Measuring must give the size that writing gave, terminator included.
      EXPECT_EQ(Convert(source, -1, from, nullptr, to), static_cast<int64_t>(expected.size()));
      // No spare room here: the result must fit a destination of exactly its own size.
      Buffer back(source.size());
      EXPECT_EQ(Convert(expected, -1, to, &back, from), static_cast<int64_t>(source.size()));
      EXPECT_EQ(back.Head(source.size()), source);
      // The same text by length, without a terminator behind it.
      int unit = Text_UnitBytes(from);
      // A whole unit goes, not one byte: the terminator is 2 bytes in UTF-16 and 4 in UTF-32.
      std::vector<uint8_t> unterminated(source.begin(), source.end() - unit);
      Buffer counted(expected.size());
      // The length is given in units, so bytes are divided by the unit's size. The result still
      // has the terminator's bytes, though the source had none.
      EXPECT_EQ(Convert(unterminated, static_cast<int64_t>(unterminated.size()) / unit, from, &counted, to),
                static_cast<int64_t>(expected.size()));
      EXPECT_EQ(counted.Head(expected.size()), expected);
    }
  }
}

// Every size from nothing to more than enough: the result fits, is
// terminated, and holds whole characters of the text in their order.
TEST(TextConvert, SmallDestinationsNeverSplitACharacter) {
  for (TextEncodingId from : kAllEncodings) {
    for (TextEncodingId to : kAllEncodings) {
      std::vector<uint32_t> kept = CommonCharacters(from, to);
      std::vector<uint8_t> source = TextOf(from, kept), full = TextOf(to, kept);
      std::vector<uint32_t> codes;
      // The codes as Text_ReadChar should give them back from the output, in the order of the
      // text.
      for (uint32_t u : kept) codes.push_back(CodeIn(to, u));
      int terminator = Text_UnitBytes(to);
      // Goes one byte past the full size, to see that spare room changes nothing.
      for (size_t size = 0; size <= full.size() + 1; ++size) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to << " into " << size);
        Buffer out(size);
        int64_t result = Convert(source, -1, from, &out, to);
        // Not even the terminator fits, so the result is 0. One byte for UTF-16 is such a case.
        if (size < static_cast<size_t>(terminator)) {
          EXPECT_EQ(result, 0);
          continue;
        }
        ASSERT_GE(result, terminator);
        ASSERT_LE(result, static_cast<int64_t>(size));
        // The result counts the terminator, so the characters end this many bytes in.
        int64_t end = result - terminator;
        for (int i = 0; i < terminator; ++i) EXPECT_EQ(out.Data[end + i], 0);
        // Not merely a prefix: a character too long for the room left may be skipped and a shorter
        // one after it kept. For U+1F600 and 'a' into 5 bytes of UTF-16, the pair needs 4 + 2
        // bytes and is left out, while 'a' needs 2 + 2 and goes in.
        size_t next = 0;  // the characters read must be a subsequence of the text
        for (int64_t at = 0; at < end;) {
          int bytes;
          uint32_t code = Text_ReadChar(out.Data.get() + at, to, &bytes);
          ASSERT_NE(code, 0u) << "a character was cut at " << at;
          while (next < codes.size() && codes[next] != code) ++next;
          ASSERT_LT(next, codes.size()) << "code " << code << " is not in the text";
          // Steps past the match, so that one character of the text cannot account for two in the
          // output.
          ++next;
          at += bytes;
          // The last character must end before the terminator, not reach into it.
          ASSERT_LE(at, end);
        }
        // Once the whole text fits, dropping a character is no longer allowed and the bytes must
        // match exactly.
        if (size >= full.size()) {
          EXPECT_EQ(out.Head(full.size()), full);
        }
      }
    }
  }
}

struct ConvertCase {
  const char* Name;
  TextEncodingId From;
  std::vector<uint8_t> Source;
  int64_t Length;  // -1: terminated
  TextEncodingId To;
  int64_t Size;    // -1: no destination
  // In bytes, terminator included. An unsupported destination gives 0, an unsupported source an
  // empty terminated text, and the same unsupported encoding on both sides -1.
  int64_t Result;
  // May run past Result to show that the bytes behind it still hold 0xEE, but not past Size. Empty
  // where nothing is written.
  std::vector<uint8_t> Output;  // the head of the destination
};

TEST(TextConvert, EdgeCases) {
  // Unmapped characters are dropped and the text goes on, while malformed UTF-8 or a lone high
  // surrogate ends it. So 0x85 0x40 'B' from 932 gives 'B' and a terminator, 4 bytes of UTF-16,
  // but 'a' 0x80 'b' from UTF-8 stops after 'a', also 4 bytes. A length that cuts a character
  // drops the cut part: three bytes of 'a' 'b' 0x82 0xA0 give only "ab", 6 bytes.
  const ConvertCase cases[] = {
      {"A into 4 bytes", 932, Bytes({'A', 0}), -1, 1200, 4, 4, Bytes({'A', 0, 0, 0})},
      {"A into 3 bytes", 932, Bytes({'A', 0}), -1, 1200, 3, 2, Bytes({0, 0, 0xEE})},
      {"A into 1 byte", 932, Bytes({'A', 0}), -1, 1200, 1, 0, Bytes({0xEE})},
      {"measure ab", 1200, Bytes({'a', 0, 'b', 0, 0, 0}), -1, 65001, -1, 3, {}},
      {"pair skipped, a fits", 1200, Bytes({0x3D, 0xD8, 0x00, 0xDE, 'a', 0, 0, 0}), -1, 1201, 5, 4,
       Bytes({0, 'a', 0, 0, 0xEE})},
      {"unmapped Shift-JIS dropped", 932, Bytes({0x85, 0x40, 'B', 0}), -1, 1200, 16, 4, Bytes({'B', 0, 0, 0})},
      {"unmapped Shift-JIS to UTF-8", 932, Bytes({'a', 0x85, 0x40, 'b', 0}), -1, 65001, -1, 3, {}},
      {"continuation byte ends UTF-8", 65001, Bytes({'a', 0x80, 'b', 0}), -1, 1200, 16, 4, Bytes({'a', 0, 0, 0})},
      {"overlong 0 ends UTF-8", 65001, Bytes({'a', 0xC0, 0x80, 'b', 0}), -1, 1200, 16, 4, Bytes({'a', 0, 0, 0})},
      {"e acute to ASCII", 1200, Bytes({0xE9, 0, 0, 0}), -1, 32765, 8, 2, Bytes({0xE9, 0})},
      {"U+0100 dropped in ASCII", 1200, Bytes({0x00, 0x01, 'x', 0, 0, 0}), -1, 32765, 8, 2, Bytes({'x', 0})},
      {"Windows-1252 euro", 1252, Bytes({0x80, 0}), -1, 1200, 8, 4, Bytes({0xAC, 0x20, 0, 0})},
      {"GBK to ASCII keeps small codes", 936, Bytes({'a', 0xB0, 0xA1, 'b', 0}), -1, 32765, 8, 3,
       Bytes({'a', 'b', 0})},
      {"UTF-16 copy into 6 bytes", 1200, Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), -1, 1200, 6, 6,
       Bytes({'a', 0, 'b', 0, 0, 0})},
      {"Shift-JIS copy keeps no half character", 932, Bytes({0x82, 0xA0, 0}), -1, 932, 2, 1, Bytes({0, 0xEE})},
      {"UTF-8 copy keeps no half character", 65001, Bytes({'a', 0xE3, 0x81, 0x82, 0}), -1, 65001, 3, 2,
       Bytes({'a', 0, 0xEE})},
      {"UTF-16 copy keeps no half pair", 1200, Bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}), -1, 1200, 6, 4,
       Bytes({'a', 0, 0, 0, 0xEE, 0xEE})},
      {"Shift-JIS copy by length", 932, Bytes({'a', 'b', 'c'}), 2, 932, 8, 3, Bytes({'a', 'b', 0})},
      {"same unsupported", 7, Bytes({'a', 0}), -1, 7, 8, -1, Bytes({0xEE})},
      {"unsupported destination", 932, Bytes({'a', 0}), -1, 7, 8, 0, Bytes({0xEE})},
      {"unsupported source", 7, Bytes({'a', 0}), -1, 1200, 8, 2, Bytes({0, 0})},
      {"length cuts a Shift-JIS pair", 932, Bytes({'a', 'b', 0x82, 0xA0}), 3, 1200, 16, 6,
       Bytes({'a', 0, 'b', 0, 0, 0})},
      {"length cuts a UTF-8 character", 65001, Bytes({0xE3, 0x81, 0x82}), 2, 1200, 16, 2, Bytes({0, 0})},
      {"length cuts a surrogate pair", 1200, Bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE}), 2, 65001, 16, 2,
       Bytes({'a', 0})},
      {"length cuts GBK by character", 936, Bytes({'a', 0xB0, 0xA1}), 2, 1200, 16, 4, Bytes({'a', 0, 0, 0})},
      {"lone high surrogate ends the text", 1200, Bytes({'a', 0, 0x00, 0xD8, 'b', 0, 0, 0}), -1, 65001, 16, 2,
       Bytes({'a', 0})},
      {"lone high surrogate between byte orders", 1200, Bytes({0x00, 0xD8, 'b', 0, 0, 0}), -1, 1201, 16, 2,
       Bytes({0, 0})},
      {"lone low surrogate is kept", 1200, Bytes({0x00, 0xDC, 0, 0}), -1, 65001, 16, 4,
       Bytes({0xED, 0xB0, 0x80, 0})},
      {"UTF-32 surrogate as one unit", 32766, Bytes({0x00, 0xD8, 0, 0, 0, 0, 0, 0}), -1, 1200, 16, 4,
       Bytes({0x00, 0xD8, 0, 0})},
      {"UTF-32 above U+10FFFF to UTF-16", 32766, Bytes({0, 0, 0x11, 0, 'a', 0, 0, 0, 0, 0, 0, 0}), -1, 1200, 16, 4,
       Bytes({'a', 0, 0, 0})},
      {"UTF-32 above U+10FFFF to UTF-8", 32767, Bytes({0, 0x11, 0, 0, 0, 0, 0, 0}), -1, 65001, 16, 5,
       Bytes({0xF4, 0x90, 0x80, 0x80, 0})},
      {"UTF-32 above 0x7FFFFFFF to UTF-8", 32766, Bytes({0, 0, 0, 0x80, 0, 0, 0, 0}), -1, 65001, -1, 1, {}},
      {"UTF-8 six-byte form to UTF-32", 65001, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0}), -1, 32767, 16, 8,
       Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"by character: first misfit ends", 936, Bytes({0xD6, 0xD0, 0xCE, 0xC4, 0}), -1, 950, 4, 3,
       Bytes({0xA4, 0xA4, 0})},
      // The currency sign keeps its old byte in the 8859-15 reverse table.
      {"by character: 1252 to 8859-15", 1252, Bytes({0x80, 0xA4, 'a', 0}), -1, 32764, 8, 4, Bytes({0xA4, 0xA4, 'a', 0})},
      {"half-width katakana to UTF-8", 932, Bytes({0xB1, 0x5C, 0x7E, 0}), -1, 65001, 8, 6,
       Bytes({0xEF, 0xBD, 0xB1, 0x5C, 0x7E, 0})},
      {"Windows Shift-JIS to UTF-8", 932, Bytes({0x81, 0x60, 0x81, 0x5F, 0}), -1, 65001, 8, 7,
       Bytes({0xEF, 0xBD, 0x9E, 0xEF, 0xBC, 0xBC, 0})},
      {"UTF-16 to Shift-JIS", 1200, Bytes({0x42, 0x30, 0x5E, 0xFF, 0x71, 0xFF, 0, 0}), -1, 932, 8, 6,
       Bytes({0x82, 0xA0, 0x81, 0x60, 0xB1, 0})},
      {"GBK euro is one byte", 936, Bytes({0x80, 'a', 0}), -1, 1200, 8, 6, Bytes({0xAC, 0x20, 'a', 0, 0, 0})},
      {"euro to GBK", 1200, Bytes({0xAC, 0x20, 0, 0}), -1, 936, 4, 2, Bytes({0x80, 0})},
      {"UHC 0xFF", 949, Bytes({0xFF, 0}), -1, 65001, 8, 4, Bytes({0xEF, 0xA3, 0xB7, 0})},
      {"Big5 0x80", 950, Bytes({0x80, 0}), -1, 1200, 8, 4, Bytes({0x80, 0, 0, 0})},
      {"Shift-JIS single bytes only Windows defines", 932, Bytes({0x80, 0xA0, 0xFD, 0}), -1, 1200, 8, 8,
       Bytes({0x80, 0x00, 0xF0, 0xF8, 0xF1, 0xF8, 0, 0})},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Must come before the Buffer: -1 cast to size_t would ask for an enormous block.
    if (c.Size < 0) {
      EXPECT_EQ(Convert(c.Source, c.Length, c.From, nullptr, c.To), c.Result);
      continue;
    }
    Buffer out(static_cast<size_t>(c.Size));
    EXPECT_EQ(Convert(c.Source, c.Length, c.From, &out, c.To), c.Result);
    EXPECT_EQ(out.Head(c.Output.size()), c.Output);
  }
  // Takes neither a length nor a size; with no destination it measures three letters and the
  // terminator.
  EXPECT_EQ(Text_ConvertUnbounded(932, "abc", 65001, nullptr), 4);
}

// Windows' page 932 maps every byte 0x00-0x7F to the same code, control
// bytes 0x1A, 0x1C and 0x7F included, both ways and through every path.
TEST(TextConvert, ShiftJisAsciiBytesAreThemselves) {
  std::vector<uint8_t> sjis, utf16;
  // Starts at 1 because 0 would end both texts.
  for (int byte = 1; byte < 0x80; ++byte) {
    EXPECT_EQ(Text_ConvertChar(byte, 932, 1200), uint32_t(byte)) << byte;
    EXPECT_EQ(Text_ConvertChar(byte, 1200, 932), uint32_t(byte)) << byte;
    // The single-character function gives a code point for UTF-8, not its bytes.
    EXPECT_EQ(Text_ConvertChar(byte, 932, 65001), uint32_t(byte)) << byte;
    EXPECT_EQ(Text_ConvertChar(byte, 1252, 932), uint32_t(byte)) << byte;
    sjis.push_back(uint8_t(byte));
    // Low byte first, as 1200 stores it.
    utf16.insert(utf16.end(), {uint8_t(byte), 0});
  }
  sjis.push_back(0);
  utf16.insert(utf16.end(), {0, 0});
  // 127 characters and the terminator make 256 bytes here and 128 in Shift-JIS; each destination
  // has exactly that.
  Buffer wide(utf16.size());
  EXPECT_EQ(Convert(sjis, -1, 932, &wide, 1200), int64_t(utf16.size()));
  EXPECT_EQ(wide.Head(utf16.size()), utf16);
  Buffer narrow(sjis.size());
  EXPECT_EQ(Convert(utf16, -1, 1200, &narrow, 932), int64_t(sjis.size()));
  EXPECT_EQ(narrow.Head(sjis.size()), sjis);
  Buffer utf8(sjis.size());
  // Below 0x80 the UTF-8 bytes equal the Shift-JIS ones, so the source serves as the expectation.
  EXPECT_EQ(Convert(sjis, -1, 932, &utf8, 65001), int64_t(sjis.size()));
  EXPECT_EQ(utf8.Head(sjis.size()), sjis);
}

TEST(TextConvert, SingleCharactersAndCodeArrays) {
  // A double-byte code has its lead byte on top: the bytes 0x82 0xA0 are 0x82A0.
  EXPECT_EQ(Text_ConvertChar(0x82A0, 932, 1200), 0x3042u);
  EXPECT_EQ(Text_ConvertChar(0x3042, 1200, 932), 0x82A0u);
  // 0 says that the encoding cannot hold the character.
  EXPECT_EQ(Text_ConvertChar(0x1F600, 1200, 932), 0u);
  EXPECT_EQ(Text_ConvertChar(0x1F600, 1200, 65001), 0x1F600u);
  EXPECT_EQ(Text_ConvertChar(0x3042, 1200, 32765), 0u);
  EXPECT_EQ(Text_ConvertChar(0xE9, 1200, 32765), 0xE9u);
  // The same encoding on both sides returns the code as it is, even for an unsupported number;
  // between different ones an unsupported source gives 0.
  EXPECT_EQ(Text_ConvertChar(0x1234, 7, 7), 0x1234u);
  EXPECT_EQ(Text_ConvertChar(0x41, 7, 1200), 0u);
  EXPECT_EQ(Text_ConvertChar(0xB0A1, 936, 32765), 0u);
  EXPECT_EQ(Text_ConvertChar(0xC4, 32765, 932), 0xC4u);  // ASCII passes codes on unchanged
  // Both codes stand for U+4E2D.
  EXPECT_EQ(Text_ConvertChar(0xA4A4, 950, 936), 0xD6D0u);

  // 0x8540 has no mapping in 932 and is dropped, so three codes remain with the terminator: 3 x 4
  // = 12 bytes.
  const uint32_t codes[] = {0x82A0, 0x8540, 'x', 0};
  uint32_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(Text_ConvertCodePoints(codes, 932, out, sizeof(out), 65001), 12);
  EXPECT_EQ(out[0], 0x3042u);
  EXPECT_EQ(out[1], uint32_t('x'));
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(Text_ConvertCodePoints(codes, 932, nullptr, 0, 65001), 12);
  // The size is in bytes: 8 hold one code and the terminator, which replaces the 'x' written
  // before.
  EXPECT_EQ(Text_ConvertCodePoints(codes, 932, out, 8, 65001), 8);
  EXPECT_EQ(out[1], 0u);
  // Three bytes cannot hold the 4-byte terminator.
  EXPECT_EQ(Text_ConvertCodePoints(codes, 932, out, 3, 65001), 0);
}

// Random bytes in every encoding, terminated or by length, into destinations
// of many sizes: results stay inside the destination and are terminated;
// the sanitizer build catches any read or write out of bounds.
TEST(TextConvert, MalformedInputStaysInBounds) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same bytes on
  // each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  // Bytes at the edges of lead, trail and surrogate ranges, chosen about two times in three, since
  // purely random bytes would seldom form nearly valid sequences.
  const uint8_t kInteresting[] = {0x00, 0x41, 0x5C, 0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDC,
                                  0xD8, 0xDF, 0xE0, 0xE3, 0xED, 0xF0, 0xF4, 0xF8, 0xFC, 0xFD, 0xFE, 0xFF};
  // Sizes just below, at and above the terminators of 1, 2 and 4 bytes, and some larger ones.
  const size_t kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 64};
  for (int round = 0; round < 60; ++round) {
    for (TextEncodingId from : kAllEncodings) {
      int unit = Text_UnitBytes(from);
      size_t units = random() % 12;
      // Whole units only, as a length in units cannot express a part of one.
      std::vector<uint8_t> source(units * static_cast<size_t>(unit));
      for (uint8_t& byte : source)
        byte = random() % 3 == 0 ? static_cast<uint8_t>(random()) : kInteresting[random() % sizeof(kInteresting)];
      std::vector<uint8_t> terminated = source;
      // Adds one zero unit, as wide as the encoding needs. Random zeros may end the text sooner,
      // which is harmless.
      terminated.resize(source.size() + static_cast<size_t>(unit), 0);
      for (TextEncodingId to : kAllEncodings) {
        int terminator = Text_UnitBytes(to);
        for (size_t size : kSizes) {
          SCOPED_TRACE(testing::Message() << from << " -> " << to << " size " << size << " round " << round);
          for (int counted = 0; counted < 2; ++counted) {
            if (counted && units == 0) continue;  // nothing to read
            Buffer out(size);
            int64_t result = counted ? Convert(source, static_cast<int64_t>(units), from, &out, to)
                                     : Convert(terminated, -1, from, &out, to);
            if (size < static_cast<size_t>(terminator)) {
              EXPECT_EQ(result, 0);
              continue;
            }
            ASSERT_GE(result, terminator);
            ASSERT_LE(result, static_cast<int64_t>(size));
            // The terminator must be the last thing counted in the result, wherever the malformed
            // text ended.
            for (int i = 0; i < terminator; ++i) EXPECT_EQ(out.Data[result - terminator + i], 0);
          }
        }
        EXPECT_GE(Convert(terminated, -1, from, nullptr, to), terminator);
      }
      // The character functions on the same text.
      Text_CharCount(terminated.data(), from);
      int all;
      Text_CheckEncoding(terminated.data(), from, &all);
      // Codes are 32 bits wide, so even an empty text measures 4 bytes for its terminator.
      EXPECT_GE(Text_ToCodePoints(terminated.data(), from, nullptr), 4);
      // Up to 11 units may be there or none, so some of these indexes lie past the end of the
      // text.
      for (int index = 0; index < 4; ++index) Text_CharCodeAt(terminated.data(), from, index);
    }
  }
}

}  // namespace
