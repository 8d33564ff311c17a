// The character buffer: its 1,024-unit limit and wrap-around, surrogate
// pairs held back until complete, the narrow read-out of double-byte
// characters, the narrow assembly, units put ahead of the waiting ones, the
// editing codes, and the string position helpers.
#include "InputStringTestSupport.h"

namespace {

using inputstringtest::TextInputTest;

using CharBuffer = TextInputTest;

// The buffer counts as empty when its two indices are equal, so one of the slots 0 to 1024 stays
// free and 1,024 units is full. Upper case for the first batch and lower case for the second make
// a mix-up of order or slots show in the reads.
TEST_F(CharBuffer, HoldsExactly1024UnitsAndWrapsAround) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(QueueInputCharW(static_cast<char16_t>(u'A' + i % 26)), 0) << i;
  EXPECT_EQ(QueueInputCharW(u'x'), -1) << "the 1,025th unit";
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ReadInputCharW(1), static_cast<char16_t>(u'A' + i % 26)) << i;
  // The write index passes 1024 and goes on from 0.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(QueueInputCharW(static_cast<char16_t>(u'a' + i % 26)), 0) << i;
  // 24 units of the first batch still wait and 1,000 have joined them, so the buffer is full
  // again, this time with the write index behind the read index.
  EXPECT_EQ(QueueInputCharW(u'x'), -1);
  // The first batch goes on at unit 1000, an 'M' (1000 % 26 = 12). Neither refused 'x' may turn up
  // between the batches or after them.
  for (int i = 1000; i < 1024; ++i) ASSERT_EQ(ReadInputCharW(1), static_cast<char16_t>(u'A' + i % 26)) << i;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ReadInputCharW(1), static_cast<char16_t>(u'a' + i % 26)) << i;
  EXPECT_EQ(ReadInputCharW(1), 0) << "empty";
  EXPECT_EQ(ReadInputCharW(0), 0);
}

TEST_F(CharBuffer, PeekingLeavesTheUnitQueued) {
  Queue(u"q");
  EXPECT_EQ(ReadInputCharW(0), u'q');
  EXPECT_EQ(ReadInputCharW(0), u'q');
  EXPECT_EQ(ReadInputCharW(1), u'q');
  EXPECT_EQ(ReadInputCharW(1), 0);
}

TEST_F(CharBuffer, ASurrogatePairComesOutWholeOrNotAtAll) {
  const char16_t lead = 0xD83D, trail = 0xDE00;  // U+1F600
  // Filled with ones so that the zero expected below can only come from the call itself.
  char16_t out[2] = {1, 1};
  ASSERT_EQ(QueueInputCharW(lead), 0);
  EXPECT_EQ(ReadOneInputCharW(out, 1), 0) << "half a pair is not a character";
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(ReadInputCharW(0), lead) << "and stays queued";
  ASSERT_EQ(QueueInputCharW(trail), 0);

  EXPECT_EQ(ReadOneInputCharW(out, 0), 2) << "peek";
  EXPECT_EQ(out[0], lead);
  EXPECT_EQ(out[1], trail);
  EXPECT_EQ(ReadInputCharW(0), lead) << "a peek of a pair moves nothing";
  EXPECT_EQ(ReadOneInputCharW(out, 1), 2);
  EXPECT_EQ(ReadOneInputCharW(out, 1), 0) << "both units were taken";

  Queue(u"z");
  EXPECT_EQ(ReadOneInputCharW(out, 0), 1);
  EXPECT_EQ(out[0], u'z');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(ReadOneInputCharW(out, 1), 1) << "a peek of one unit moves nothing";
  EXPECT_EQ(ReadOneInputCharW(out, 1), 0);
}

TEST_F(CharBuffer, APairAcrossTheWrapPointIsReadWhole) {
  // Filling and draining once moves both indices to the last slot and leaves the buffer empty.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(QueueInputCharW(u'.'), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(ReadInputCharW(1), u'.');
  Queue(u"\xD83D\xDE00");  // units at index 1024 and 0
  char16_t out[2];
  EXPECT_EQ(ReadOneInputCharW(out, 1), 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
}

// Units put ahead (a paste's text) are read before the ones already waiting,
// in their own order, as far as the 1,024 units of room go.
TEST_F(CharBuffer, UnitsPutAheadComeBeforeTheWaitingOnes) {
  struct Case {
    const char* Name;
    int Start;                  // where the empty buffer's indices stand (0..1024)
    std::u16string Waiting;     // queued before the units put ahead
    std::u16string Ahead;
    int Put;                    // units of Ahead that fit
  };
  const std::u16string pair = u"\xD83D\xDE00";
  // The room left is 1,024 less the waiting units: 1,020 waiting leave 4, so "abcdef" is cut to
  // "abcd". With 1,021 waiting, "ab" takes 2 of the 3 free places and the pair needs 2 more, so it
  // is left out whole rather than split.
  const Case cases[] = {
      {"empty buffer", 0, u"", u"ab", 2},
      {"before waiting units", 0, u"2", u"ab", 2},
      {"the waiting units across the wrap point", 1024, u"xy", u"abc", 3},
      {"ahead across the wrap point", 1, u"xy", u"abc", 3},
      {"at the wrap point", 0, u"xy", u"abc", 3},
      {"a pair across the wrap point", 1, u"2", u"a" + pair, 3},
      {"cut to the room left", 700, std::u16string(1020, u'.'), u"abcdef", 4},
      {"a pair that does not fit whole", 0, std::u16string(1021, u'.'), u"ab" + pair, 2},
      {"a full buffer", 300, std::u16string(1024, u'.'), u"ab", 0},
      {"nothing", 3, u"2", u"", 0},
  };
  for (const Case& c : cases) {
    // Equal indices mean an empty buffer wherever they stand, so each case can choose how near the
    // wrap point it starts.
    TextInputState.readIndex = TextInputState.writeIndex = c.Start;
    Queue(c.Waiting);
    EXPECT_EQ(TextInput_QueueAhead(c.Ahead.data(), static_cast<int>(c.Ahead.size())), c.Put) << c.Name;
    std::u16string read;
    // Zero is also the answer of an empty buffer, so a case's text must not contain a zero unit:
    // the loop would stop there.
    for (char16_t unit; (unit = ReadInputCharW(1)) != 0;) read += unit;
    EXPECT_EQ(read, c.Ahead.substr(0, static_cast<size_t>(c.Put)) + c.Waiting) << c.Name;
    EXPECT_EQ(FlushInputChars(), 0);
  }
}

TEST_F(CharBuffer, NarrowReadsHandOutDoubleByteCharactersByteByByte) {
  // In Shift_JIS あ is the two bytes 82 A0, so the one wide unit takes two calls of ReadInputChar,
  // while ReadOneInputChar gives both bytes at once.
  Queue(u"aあ");
  char bytes[4] = {};
  EXPECT_EQ(ReadOneInputChar(bytes, 1), 1);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(ReadInputChar(0), '\x82') << "peek";
  EXPECT_EQ(ReadInputChar(1), '\x82');
  EXPECT_EQ(ReadInputChar(1), '\xA0');
  EXPECT_EQ(ReadInputChar(1), 0);

  Queue(u"い");
  EXPECT_EQ(ReadOneInputChar(bytes, 0), 2) << "peek";
  EXPECT_EQ(ReadOneInputChar(bytes, 1), 2);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x82);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xA2);
  EXPECT_EQ(ReadOneInputChar(bytes, 1), 0);

  // Built with a count because a plain literal starting with a zero would be taken as an empty
  // string.
  Queue(std::u16string(1, u'\0') + u"b");
  EXPECT_EQ(ReadInputChar(1), 0) << "a zero unit ends the read";
  EXPECT_EQ(ReadInputChar(1), 'b') << "and was consumed";
}

TEST_F(CharBuffer, NarrowBytesAreAssembledIntoCharacters) {
  // The call succeeds although no wide unit is queued yet: the lead byte is kept until the next
  // byte completes it.
  EXPECT_EQ(QueueInputChar('\x82'), 0);
  EXPECT_EQ(ReadInputCharW(0), 0) << "a lead byte waits for its second byte";
  EXPECT_EQ(QueueInputChar('\xA0'), 0);
  EXPECT_EQ(QueueInputChar('k'), 0);
  EXPECT_EQ(ReadInputCharW(1), u'あ');
  EXPECT_EQ(ReadInputCharW(1), u'k');
  EXPECT_EQ(ReadInputCharW(1), 0);
}

TEST_F(CharBuffer, FlushEmptiesEverything) {
  Queue(u"abcあ");
  EXPECT_EQ(ReadInputChar(0), 'a');  // a read-out byte is waiting
  QueueInputChar('\x82');            // and half a character is assembled
  EXPECT_EQ(FlushInputChars(), 0);
  EXPECT_EQ(ReadInputCharW(1), 0);
  EXPECT_EQ(ReadInputChar(1), 0);
  // 'x' (0x78) is also a valid second byte in Shift_JIS. Had the 0x82 survived the flush, the two
  // would join into a full-width Y instead of a plain 'x'.
  QueueInputChar('x');
  EXPECT_EQ(ReadInputCharW(1), u'x') << "the assembly started over";
}

TEST_F(CharBuffer, OnlyTheKeyTableCodesAreControlCodes) {
  const int codes[] = {16, 21, 23, 25, 26, 28, 29, 30, 31};
  // The sweep also proves that the other 119 codes below 128 are refused, and that the wide and
  // narrow forms agree.
  for (int code = 0; code < 128; ++code) {
    bool expected = false;
    for (int c : codes) expected = expected || c == code;
    EXPECT_EQ(IsInputControlCodeW(static_cast<char16_t>(code)), expected ? 1 : 0) << code;
    EXPECT_EQ(IsInputControlCode(static_cast<char>(code)), expected ? 1 : 0) << code;
  }
  EXPECT_EQ(IsInputControlCodeW(8), 0) << "backspace is a character code, not a key-table code";
}

TEST_F(CharBuffer, StringPositionsCountPairsAndDoubleBytesAsOneCharacter) {
  // The literal is split before the b because b is a hex digit and would be read as part of the
  // escape; the narrow string below needs the same. The characters begin at units 0, 1, 3 and 4 of
  // 5, so character 2 is at offset 3, and a position past the end gives 5.
  const char16_t* wide = u"a\xD83D\xDE00" u"bあ";  // units: a, pair, b, あ
  EXPECT_EQ(CountStringCharsW(wide), 4);
  EXPECT_EQ(CountCharsInUnitsW(wide, 0), 0);
  EXPECT_EQ(CountCharsInUnitsW(wide, 2), 2) << "a character that begins within the units counts";
  EXPECT_EQ(CountCharsInUnitsW(wide, 3), 2);
  EXPECT_EQ(CountCharsInUnitsW(wide, 99), 4);
  EXPECT_EQ(UnitOffsetOfCharW(wide, 2), 3);
  EXPECT_EQ(UnitOffsetOfCharW(wide, 99), 5);

  const char* narrow = "a\x82\xA0" "b";  // a, あ, b
  EXPECT_EQ(CountStringChars(narrow), 3);
  EXPECT_EQ(CountCharsInUnits(narrow, 2), 2);
  EXPECT_EQ(UnitOffsetOfChar(narrow, 2), 3);
  // Three bytes hold only a and あ, so the b behind them is not counted and the offset stops at 3.
  EXPECT_EQ(CountCharsInUnitsN(narrow, 3, 99), 2) << "the N forms stop at the length";
  EXPECT_EQ(UnitOffsetOfCharN(narrow, 3, 99), 3);
  // The string runs on to 2,000 bytes, so 1500 can only come from the length passed in, not from
  // the terminator.
  std::string longText(2000, 'x');
  EXPECT_EQ(UnitOffsetOfCharN(longText.c_str(), 1500, 9999), 1500) << "longer than the stack copy";
}

}  // namespace
