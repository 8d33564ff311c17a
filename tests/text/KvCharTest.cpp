// Character layer: sizes, reads, writes, walks, code arrays, the code-page
// tables and the default encodings.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KvChar.h"
#include "Windows/KvWinAPI.h"

namespace kvchartest {

namespace {

// Exactly the given bytes on the heap, so that a read past them is caught by
// the address sanitizer.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// One row of the size table. Text ends exactly where the row's bytes end, so a size function that
// looks beyond the terminator reads off the heap block.
struct SizeCase {
  TextEncodingId Encoding;
  std::vector<uint8_t> Text;  // with whatever follows the first unit
  // Expected byte size of the first character, or -1 where no whole character can be read: an
  // invalid unit, a cut sequence or an encoding id that is not handled.
  int Size;
};

// Text_CharSize and Text_CharBytes take the same two arguments in opposite order and have to agree
// on every row, so each expectation is checked through both.
TEST(TextChar, CharacterSizes) {
  // The 932 rows probe both ends of its two lead byte ranges, 0x81-0x9F and 0xE0-0xFC, and the
  // one-byte values beside them. A lead byte makes a pair only when a usable trail byte follows:
  // 0x81 0x40 is 2, but 0x81 before the terminator is -1.
  const SizeCase cases[] = {
      {932, Bytes({0x80, 0}), 1},         {932, Bytes({0xA0, 0}), 1},
      {932, Bytes({0xDF, 0}), 1},         {932, Bytes({0xFD, 0}), 1},
      {932, Bytes({0x81, 0x40, 0}), 2},   {932, Bytes({0x9F, 0x40, 0}), 2},
      {932, Bytes({0xE0, 0x40, 0}), 2},   {932, Bytes({0xFC, 0x40, 0}), 2},
      {936, Bytes({0x81, 0x40, 0}), 2},   {949, Bytes({0xFE, 0x41, 0}), 2},
      {936, Bytes({0x80, 0x40, 0}), 1},   {949, Bytes({0xFF, 0x41, 0}), 1},  // one-byte characters on Windows
      {950, Bytes({0x80, 0}), 1},
      {950, Bytes({0x7F, 0}), 1},         {1252, Bytes({0xFF, 0}), 1},
      {32764, Bytes({0xA4, 0}), 1},       {32765, Bytes({0x41, 0}), 1},
      {1200, Bytes({0x00, 0xDC, 0, 0}), 2},  // a lone low surrogate is a character
      {1200, Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0}), 4},
      {1201, Bytes({0xD8, 0x3D, 0xDE, 0x00, 0, 0}), 4},
      {32766, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), 4},
      {65001, Bytes({0xC0, 0x80, 0}), 2}, {65001, Bytes({0xE3, 0x81, 0x82, 0}), 3},
      {65001, Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 0}), 6},
      {65001, Bytes({0x80, 0}), -1},      {65001, Bytes({0xFE, 0}), -1},
      {65001, Bytes({0xFF, 0}), -1},      {0, Bytes({0x41, 0}), -1},
      {1250, Bytes({0x41, 0}), -1},
      {932, Bytes({0}), 1},               {1200, Bytes({0, 0}), 2},  // the terminator is one unit
      {32767, Bytes({0, 0, 0, 0}), 4},
      // Cut short: never read as a whole character.
      {932, Bytes({0x81, 0}), -1},        {936, Bytes({0xB0, 0}), -1},
      {1200, Bytes({0x00, 0xD8, 0, 0}), -1},
      {1200, Bytes({0x00, 0xD8, 0x41, 0x00, 0, 0}), -1},  // high surrogate without its low one
      {65001, Bytes({0xE3, 0x81, 0}), -1},
      {65001, Bytes({0xE3, 0x41, 0x42, 0}), -1},  // lone lead byte: the letters stay letters
  };
  for (const SizeCase& c : cases) {
    // The cast to int makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "encoding " << c.Encoding << " first byte " << int(c.Text[0]));
    EXPECT_EQ(Text_CharSize(c.Text.data(), c.Encoding), c.Size);
    EXPECT_EQ(Text_CharBytes(c.Encoding, c.Text.data()), c.Size);
  }
}

// One row of the read table, holding the three results of a single read: the code, the bytes
// consumed and the growth of the unit counter.
struct ReadCase {
  TextEncodingId Encoding;
  std::vector<uint8_t> Text;
  uint32_t Code;
  // 0 marks a failed read. A terminator gives its own unit size instead, so this value separates
  // the two cases even though both return code 0.
  int Bytes;
  uint64_t Units;  // added to the counter
};

// Bytes and units differ by encoding. U+1F600 takes 4 bytes in all three Unicode forms, yet counts
// as 2 units in 1200, 1 in 32766 and 4 in 65001, because a unit is 2, 4 or 1 bytes wide there.
TEST(TextChar, ReadsCodesAndCountsUnits) {
  // Three kinds of row return code 0 and are told apart by the other results: a terminator
  // consumes its unit but adds nothing to the counter, the overlong 0xC0 0x80 consumes 2 bytes and
  // adds 2, and an unreadable character leaves both at 0.
  const ReadCase cases[] = {
      {932, Bytes({0x82, 0xA0, 0}), 0x82A0, 2, 2},
      {932, Bytes({0x41, 0}), 0x41, 1, 1},
      {949, Bytes({0xB0, 0xA1, 0}), 0xB0A1, 2, 2},
      {1252, Bytes({0x80, 0}), 0x80, 1, 1},
      {1200, Bytes({0x42, 0x30, 0, 0}), 0x3042, 2, 1},
      {1201, Bytes({0x30, 0x42, 0, 0}), 0x3042, 2, 1},
      {1200, Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0}), 0x1F600, 4, 2},
      {32766, Bytes({0x00, 0xF6, 0x01, 0x00, 0, 0, 0, 0}), 0x1F600, 4, 1},
      {32767, Bytes({0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0}), 0x80000001, 4, 1},  // taken as stored
      {65001, Bytes({0xF0, 0x9F, 0x98, 0x80, 0}), 0x1F600, 4, 4},
      {65001, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0}), 0x7FFFFFFF, 6, 6},
      {65001, Bytes({0xC0, 0x80, 0}), 0, 2, 2},  // overlong 0
      {65001, Bytes({0}), 0, 1, 0},
      {1200, Bytes({0, 0}), 0, 2, 0},
      {32766, Bytes({0, 0, 0, 0}), 0, 4, 0},
      {65001, Bytes({0x80, 0}), 0, 0, 0},         // invalid
      {932, Bytes({0x81, 0}), 0, 0, 0},           // lead byte before the terminator
      {1200, Bytes({0x00, 0xD8, 0, 0}), 0, 0, 0},
      {7, Bytes({0x41, 0}), 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.Encoding << " first byte " << int(c.Text[0]));
    // A value no read can produce, so a call that fails to store the size is noticed, also in the
    // rows that expect 0.
    int bytes = -99;
    // Starting from 10 rather than 0 shows that the read adds to the counter and does not
    // overwrite it.
    uint64_t counter = 10;
    EXPECT_EQ(Text_ReadCharCounted(c.Text.data(), c.Encoding, &bytes, &counter), c.Code);
    EXPECT_EQ(bytes, c.Bytes);
    EXPECT_EQ(counter, 10 + c.Units);
    // The plain read must give the same code, and it accepts a null size pointer.
    EXPECT_EQ(Text_ReadChar(c.Text.data(), c.Encoding, nullptr), c.Code);
  }
}

// One row of the write table. The length of Expected doubles as the expected return value, so an
// empty vector means a return of 0.
struct WriteCase {
  uint32_t Code;
  TextEncodingId Encoding;
  std::vector<uint8_t> Expected;  // empty: cannot be written
};

// Each code is written three ways: with a null buffer to ask for the size, into a roomy buffer,
// and into a buffer whose size is given. All have to agree on the length.
TEST(TextChar, WritesCharacters) {
  // The limits depend on the encoding. 1200 refuses 0x110000 because surrogate pairs end at
  // 0x10FFFF, while 65001 goes on to 0x7FFFFFFF in six bytes. A pair is worked out from the code
  // less 0x10000: 0x1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits
  // 0x200 give 0xDE00. In 1252 just the low byte of 0x1234 is kept.
  const WriteCase cases[] = {
      {0x110000, 1200, {}},
      {0x110000, 65001, Bytes({0xF4, 0x90, 0x80, 0x80})},
      {0x80000000, 65001, {}},
      {0x7FFFFFFF, 65001, Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x3FFFFFF, 65001, Bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0xD800, 65001, Bytes({0xED, 0xA0, 0x80})},  // the surrogate range is written as is
      {0x1234, 1252, Bytes({0x34})},
      {0xA5, 932, Bytes({0xA5})},
      {0x82A0, 932, Bytes({0x82, 0xA0})},
      {0x1F600, 1200, Bytes({0x3D, 0xD8, 0x00, 0xDE})},
      {0x1F600, 1201, Bytes({0xD8, 0x3D, 0xDE, 0x00})},
      {0x12345678, 32767, Bytes({0x12, 0x34, 0x56, 0x78})},
      {0x12345678, 32766, Bytes({0x78, 0x56, 0x34, 0x12})},
      {0, 1200, Bytes({0, 0})},
      {0, 32766, Bytes({0, 0, 0, 0})},
      {0x41, 12345, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code << " encoding " << c.Encoding);
    // The longest character is 6 bytes, so at least two filler bytes remain and out[size] can show
    // that nothing was written behind the character.
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int size = static_cast<int>(c.Expected.size());
    EXPECT_EQ(Text_WriteChar(c.Code, c.Encoding, nullptr), size);
    EXPECT_EQ(Text_WriteChar(c.Code, c.Encoding, out), size);
    // For a code that cannot be written the size is 0, and this compares two empty vectors.
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.Expected);
    EXPECT_EQ(out[size], 0xEE);
    // One byte short refuses the whole character and writes nothing.
    if (size > 0) {
      uint8_t small[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(Text_WriteCharSized(c.Code, c.Encoding, small, static_cast<uint64_t>(size - 1)), 0);
      // The size limit also counts when no buffer is given, unlike in Text_WriteChar, where a null
      // buffer just reports the length.
      EXPECT_EQ(Text_WriteCharSized(c.Code, c.Encoding, nullptr, static_cast<uint64_t>(size - 1)), 0);
      EXPECT_EQ(small[0], 0xEE);
      // Exactly enough room is accepted, since no terminator is added.
      EXPECT_EQ(Text_WriteCharSized(c.Code, c.Encoding, small, static_cast<uint64_t>(size)), size);
    }
  }
  EXPECT_EQ(Text_WriteCharSized('a', 65001, nullptr, 0), 0);
}

// The characters of the first text start at offsets 0, 1 and 3 and the terminator stands at 4, so
// character index 3 leads to byte offset 4.
TEST(TextChar, SeekIndexAndCount) {
  // "a", hiragana A, "b" in Shift-JIS.
  std::vector<uint8_t> sjis = Bytes({'a', 0x82, 0xA0, 'b', 0});
  EXPECT_EQ(Text_CharCount(sjis.data(), 932), 3);
  EXPECT_EQ(Text_SeekChar(sjis.data(), 932, 1), sjis.data() + 1);
  EXPECT_EQ(Text_SeekChar(sjis.data(), 932, 3), sjis.data() + 4);  // the terminator
  // The terminator is the last position that can be reached; stepping over it gives null.
  EXPECT_EQ(Text_SeekChar(sjis.data(), 932, 4), nullptr);
  EXPECT_EQ(Text_SeekChar(sjis.data(), 932, -1), nullptr);
  EXPECT_EQ(Text_CharCodeAt(sjis.data(), 932, 1), 0x82A0u);
  // Text_CharCodeAt gives 0 both on the terminator and beyond the end, so its result alone cannot
  // tell the two apart.
  EXPECT_EQ(Text_CharCodeAt(sjis.data(), 932, 3), 0u);
  EXPECT_EQ(Text_CharCodeAt(sjis.data(), 932, 9), 0u);
  // With an encoding that is not handled even index 0 gives null, although no step would be
  // needed.
  EXPECT_EQ(Text_SeekChar(sjis.data(), 0, 0), nullptr);
  EXPECT_EQ(Text_CharCount(sjis.data(), 0), 0);

  // Walks stop at an overlong 0, an invalid unit and a cut character.
  std::vector<uint8_t> overlong = Bytes({'a', 0xC0, 0x80, 'b', 0});
  EXPECT_EQ(Text_CharCount(overlong.data(), 65001), 1);
  std::vector<uint8_t> invalid = Bytes({'a', 'b', 0x80, 'c', 0});
  EXPECT_EQ(Text_CharCount(invalid.data(), 65001), 2);
  // Index 2 is the invalid byte itself. It can be reached because only the two letters before it
  // are stepped over; index 3 would have to step over it and gives null.
  EXPECT_EQ(Text_SeekChar(invalid.data(), 65001, 2), invalid.data() + 2);
  EXPECT_EQ(Text_SeekChar(invalid.data(), 65001, 3), nullptr);
  std::vector<uint8_t> cut = Bytes({'a', 0x82, 0});
  EXPECT_EQ(Text_CharCount(cut.data(), 932), 1);
  // A high surrogate followed by an ordinary letter: the walk ends after the first 'a', and the
  // 'b' behind the broken pair is not counted.
  std::vector<uint8_t> surrogate = Bytes({'a', 0, 0x00, 0xD8, 'b', 0, 0, 0});
  EXPECT_EQ(Text_CharCount(surrogate.data(), 1200), 1);
}

// Sizes here are in bytes, not elements, and include the closing 0: the three characters make 4
// codes of 4 bytes, hence 16.
TEST(TextChar, CodeArrays) {
  std::vector<uint8_t> text = Bytes({'a', 0xE3, 0x81, 0x82, 0xF0, 0x9F, 0x98, 0x80, 0});
  uint32_t codes[8];
  EXPECT_EQ(Text_ToCodePoints(text.data(), 65001, nullptr), 16);
  EXPECT_EQ(Text_ToCodePoints(text.data(), 65001, codes), 16);
  EXPECT_EQ(codes[0], 'a');
  EXPECT_EQ(codes[1], 0x3042u);
  EXPECT_EQ(codes[2], 0x1F600u);
  EXPECT_EQ(codes[3], 0u);

  // 12 bytes hold two codes and the 0 code.
  uint32_t small[3] = {9, 9, 9};
  // The closing 0 has priority over text. 12 bytes are three codes, so the third character,
  // U+1F600, gives way to the 0.
  EXPECT_EQ(Text_CodePointBufferBytes(text.data(), 65001, small, 12), 12);
  EXPECT_EQ(small[0], 'a');
  EXPECT_EQ(small[1], 0x3042u);
  EXPECT_EQ(small[2], 0u);
  // Without a buffer the given size is ignored and the full need is reported.
  EXPECT_EQ(Text_CodePointBufferBytes(text.data(), 65001, nullptr, 12), 16);
  // 3 bytes cannot hold even the closing 0, so nothing is stored and the result is 0.
  EXPECT_EQ(Text_CodePointBufferBytes(text.data(), 65001, small, 3), 0);
  EXPECT_EQ(Text_CodePointBufferBytes(text.data(), 65001, small, 7), 4);  // room for the 0 code only
  EXPECT_EQ(small[0], 0u);

  // Back into text; a code that does not fit whole ends the text.
  const uint32_t back[] = {'a', 0x3042, 0x1F600, 0};
  std::vector<uint8_t> utf16(12, 0xEE);
  // 2 bytes for 'a', 2 for U+3042, 4 for the surrogate pair and 2 for the terminator make 10; the
  // last two filler bytes stay.
  EXPECT_EQ(Text_FromCodePoints(back, utf16.data(), 12, 1200), 10);
  EXPECT_EQ(utf16, Bytes({'a', 0, 0x42, 0x30, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0xEE, 0xEE}));
  std::fill(utf16.begin(), utf16.end(), 0xEE);
  // The three characters alone would fill the 8 bytes, so the pair is dropped to keep room for the
  // terminator: 2 + 2 + 2 = 6.
  EXPECT_EQ(Text_FromCodePoints(back, utf16.data(), 8, 1200), 6);
  EXPECT_EQ(std::vector<uint8_t>(utf16.begin(), utf16.begin() + 7), Bytes({'a', 0, 0x42, 0x30, 0, 0, 0xEE}));
  EXPECT_EQ(Text_FromCodePoints(back, utf16.data(), 1, 1200), 0);
  // With a null buffer this is the length the text needs: 1 + 3 + 4 + 1 bytes.
  EXPECT_EQ(Text_FromCodePoints(back, nullptr, 100, 65001), 9);
  EXPECT_EQ(Text_FromCodePoints(back, utf16.data(), 12, 5), 0);
  const uint32_t tooLarge[] = {'a', 0x110000, 'b', 0};
  // A code the target encoding cannot express ends the text just as lack of room does. 'a' and the
  // terminator make 4 bytes, and 'b' is not reached.
  EXPECT_EQ(Text_FromCodePoints(tooLarge, utf16.data(), 12, 1201), 4);
  const uint32_t sjis[] = {0x82A0, 'x', 0};
  uint8_t shiftJis[4];
  EXPECT_EQ(Text_FromCodePoints(sjis, shiftJis, 4, 932), 4);
  EXPECT_EQ(std::vector<uint8_t>(shiftJis, shiftJis + 4), Bytes({0x82, 0xA0, 'x', 0}));
}

// Text_CheckEncoding returns how many characters have a mapping and stores in the flag whether all
// did. An empty text counts 0 and still sets the flag to 1.
TEST(TextChar, CheckEncodingCountsMappableCharacters) {
  // Neither 0 nor 1, so the first check also shows that the flag is written.
  int all = -1;
  std::vector<uint8_t> empty = Bytes({0, 0});
  EXPECT_EQ(Text_CheckEncoding(empty.data(), 1200, &all), 0);
  EXPECT_EQ(all, 1);
  std::vector<uint8_t> ab = Bytes({'a', 0, 'b', 0, 0, 0});
  EXPECT_EQ(Text_CheckEncoding(ab.data(), 1200, &all), 2);
  EXPECT_EQ(all, 1);
  std::vector<uint8_t> supplementary = Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0});
  // A surrogate pair reads as one valid character but does not count as mappable, which clears the
  // flag.
  EXPECT_EQ(Text_CheckEncoding(supplementary.data(), 1200, &all), 0);
  EXPECT_EQ(all, 0);
  // Shift-JIS: a known pair, an unmapped pair (row 0x85) and a cut lead byte.
  std::vector<uint8_t> sjis = Bytes({0x82, 0xA0, 0x85, 0x40, 'z', 0x82, 0});
  EXPECT_EQ(Text_CheckEncoding(sjis.data(), 932, &all), 3);  // あ, "@" (the trail byte of the unmapped pair), "z"
  EXPECT_EQ(all, 0);
  // An encoding that is not handled gives 0 with the flag at 1 even for a text with letters, so
  // the flag alone does not reveal it.
  EXPECT_EQ(Text_CheckEncoding(ab.data(), 42, &all), 0);
  EXPECT_EQ(all, 1);
}

// The tables are built from MultiByteToWideChar, so they carry the Windows
// mappings.
struct TableCase {
  TextEncodingId Encoding;
  // In the encoding's own numbering; a two-byte character has its lead byte in the upper half,
  // such as 0x815F.
  uint32_t Code;
  uint16_t Unicode;
};

// Converting to 1200 exposes the forward mapping of a page, with 0 standing for a code that has
// none. The second half reads the 8859-15 arrays directly to see the reverse mapping as well.
TEST(TextChar, CodePageTablesHoldTheWindowsMappings) {
  const TableCase cases[] = {
      {932, 0x5C, 0x005C},   {932, 0x7E, 0x007E},   {932, 0x815F, 0xFF3C}, {932, 0x8160, 0xFF5E},
      {932, 0xB1, 0xFF71},   {932, 0xF040, 0xE000}, {932, 0x80, 0x0080},   {932, 0xA0, 0xF8F0},
      {1252, 0x80, 0x20AC},  {1252, 0x81, 0x0081},  {1252, 0x9D, 0x009D},  {936, 0x80, 0x20AC},
      {936, 0xFF, 0xF8F5},   {949, 0x80, 0x0080},   {950, 0x80, 0x0080},   {950, 0xA140, 0x3000},
      {32764, 0xA4, 0x20AC}, {32764, 0xBE, 0x0178}, {32764, 0x80, 0x20AC},  // 0x80-0x9F keep 1252's characters
  };
  for (const TableCase& c : cases) {
    // std::hex comes after the encoding, so the id prints in decimal and just the code in
    // hexadecimal.
    SCOPED_TRACE(testing::Message() << "encoding " << c.Encoding << " code " << std::hex << c.Code);
    EXPECT_EQ(Text_ConvertChar(c.Code, c.Encoding, 1200), c.Unicode);
  }
  // Codes Windows rejects stay unmapped: a lead byte alone, an empty row.
  EXPECT_EQ(Text_ConvertChar(0x81, 932, 1200), 0u);
  EXPECT_EQ(Text_ConvertChar(0x8540, 932, 1200), 0u);
  EXPECT_EQ(Text_ConvertChar(0x81, 936, 1200), 0u);

  // The arrays below are read directly, not through a conversion, so the page has to be complete
  // first.
  CodePage_Build8859_15();
  const CodePageTable& latin9 = CodePageTables.Page8859_15;
  // 2 is the state of a finished page.
  EXPECT_EQ(latin9.Built.load(), 2);
  EXPECT_EQ(latin9.Forward[0xA4], 0x20AC);
  // Two Unicode characters lead back to 0xA4, the euro sign and the currency sign, while the
  // forward table names only the euro sign. The reverse table is therefore not a plain inversion
  // of the forward one.
  EXPECT_EQ(latin9.Reverse[0x20AC], 0xA4);
  EXPECT_EQ(latin9.Reverse[0x00A4], 0xA4);
  // No build call for this page stands in the test; the check relies on the calls above having
  // built it.
  EXPECT_EQ(CodePageTables.Page1252.Reverse[0x20AC], 0x80);
}

// Threads that need a page at the same moment all see it complete: one
// builds, the others wait for it.
TEST(TextChar, TablesBuiltOnceForConcurrentFirstUse) {
  // Eight threads convert the same character to 949. A thread that read an unfinished page would
  // return something other than the expected code.
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<uint32_t> results(8, 0);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = Text_ConvertChar(0xD55C, 1200, 949); });
  // Joining comes before the results are read; without it the reads would race with the writes.
  for (std::thread& thread : threads) thread.join();
  for (uint32_t result : results) EXPECT_EQ(result, 0xC7D1u);  // the Hangul syllable han
}

// Saves and restores two pieces of process-wide state, the chosen default encodings and the
// GetOEMCP entry of the API table. Without that, a replaced code page would leak into later tests.
class TextDefaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = TextDefaults;
    // All zero is the state in which nothing has been chosen yet.
    TextDefaults = {0, 0, 0};
    // The table has to be filled before its entry is saved, since TearDown puts the saved pointer
    // back.
    EnsureWinApiTable();
    savedOemcp_ = WinApi.GetOEMCP;
  }
  void TearDown() override {
    TextDefaults = saved_;
    WinApi.GetOEMCP = savedOemcp_;
  }
  TextDefaultsRecord saved_{};
  decltype(WinApi.GetOEMCP) savedOemcp_ = nullptr;
};

// Each row fakes an OEM code page and expects the narrow encoding and character set derived from
// it. Pages without a set of their own, such as 437 and 65001, fall back to 932 and set 1.
TEST_F(TextDefaultsTest, FollowTheOemCodePage) {
  struct {
    // A plain function pointer like the table entry it replaces; the lambdas in the rows convert
    // to it because they capture nothing.
    UINT (*Oemcp)();
    int CharSet;
    int Narrow;
  } cases[] = {
      {[]() -> UINT { return 932; }, 1, 932},     {[]() -> UINT { return 437; }, 1, 932},
      {[]() -> UINT { return 65001; }, 1, 932},   {[]() -> UINT { return 936; }, 4, 936},
      {[]() -> UINT { return 949; }, 2, 949},     {[]() -> UINT { return 950; }, 3, 950},
      {[]() -> UINT { return 1252; }, 5, 1252},   {[]() -> UINT { return 32764; }, 6, 32764},
  };
  for (const auto& c : cases) {
    // A choice stays in force once made, so without this reset every row after the first would see
    // the first row's result.
    TextDefaults = {0, 0, 0};
    WinApi.GetOEMCP = c.Oemcp;
    // This has to precede GetNarrowEncoding: peeking reports 0 and makes no choice, while the
    // getter settles the default.
    EXPECT_EQ(PeekNarrowEncoding(), 0);
    EXPECT_EQ(GetNarrowEncoding(), c.Narrow);
    EXPECT_EQ(GetCharSetId(), c.CharSet);
    EXPECT_EQ(PeekWideEncoding(), 1200);
  }
}

// Values stored before the defaults are set up have to survive InitDefaultEncodings; only the wide
// encoding, left open here, receives its default of 1200.
TEST_F(TextDefaultsTest, AnEarlierChoiceStaysInForce) {
  StoreCharSetId(5);
  SetNarrowEncoding(1252);
  InitDefaultEncodings();
  EXPECT_EQ(GetNarrowEncoding(), 1252);
  EXPECT_EQ(GetCharSetId(), 5);
  EXPECT_EQ(GetWideEncoding(), 1200);

  EXPECT_EQ(ChangeNarrowEncoding(65001), 0);
  // Changing the narrow encoding moves the character set along with it, from 5 to 7.
  EXPECT_EQ(GetCharSetId(), 7);
  SetNarrowEncoding(1200);  // no character set of its own: the last one stays
  EXPECT_EQ(GetCharSetId(), 7);
  // Clears the 7 left from above, so the set found next must come from the new choice.
  TextDefaults = {0, 0, 0};
  SetNarrowEncoding(32765);
  EXPECT_EQ(GetCharSetId(), 1);
  SetWideEncoding(1201);
  EXPECT_EQ(GetWideEncoding(), 1201);
  EXPECT_EQ(Text_MarkCodePagesUnbuilt(), 0);
}

}  // namespace

}  // namespace kvchartest
