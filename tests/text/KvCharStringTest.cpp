// The encoding-aware string family: unit, InChars and Sized semantics.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvChar.h"

namespace kvcharstringtest {

namespace {

typedef std::vector<uint8_t> Bytes;

// Takes ints so that letters and hex values can share one list; each is reduced to a byte on
// copying. Use this form for data with zero bytes inside.
Bytes Of(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }
Bytes operator+(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}
// Narrow text with its terminator.
Bytes Narrow(const std::string& text) {
  // A literal passed as std::string ends at its first zero byte, so an embedded NUL would be lost
  // before it got here.
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
// UTF-16LE text with its terminator.
Bytes Wide(const std::u16string& text) {
  Bytes bytes;
  // The low byte goes first whatever the host's byte order. A character above U+FFFF arrives as
  // two units and takes four bytes.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A destination of exactly `size` bytes filled with 0xEE.
struct Buffer {
  // The heap block has no spare bytes, so a sanitizer can report a write even one byte too far.
  // The fill differs from 0, which lets a check tell a written terminator from an untouched byte.
  explicit Buffer(size_t size) : Size(size), Data(new uint8_t[size]) { std::fill(Data.get(), Data.get() + size, 0xEE); }
  Bytes All() const { return Bytes(Data.get(), Data.get() + Size); }
  size_t Size;
  std::unique_ptr<uint8_t[]> Data;
};

TEST(TextString, LengthsInUnitsAndCharacters) {
  EXPECT_EQ(Text_Length(932, Narrow("abc").data()), 3);
  EXPECT_EQ(Text_Length(65001, Narrow("abc").data()), 3);
  EXPECT_EQ(Text_Length(1200, Wide(u"abc").data()), 3);
  Bytes hiragana = Narrow("\xE3\x81\x82");
  // A unit in UTF-8 is one byte, so this single character has length 3 in units and 1 in
  // characters.
  EXPECT_EQ(Text_Length(65001, hiragana.data()), 3);
  EXPECT_EQ(Text_LengthInChars(65001, hiragana.data()), 1);
  Bytes sjis = Narrow("\x82\xA0\x82\xA2");
  EXPECT_EQ(Text_Length(932, sjis.data()), 4);
  EXPECT_EQ(Text_LengthInChars(932, sjis.data()), 2);
  // The high byte comes first in 1201, so the text starts with a zero byte. The scan must test
  // whole two-byte units, or it would report length 0.
  EXPECT_EQ(Text_Length(1201, Of({0, 'a', 0, 'b', 0, 0}).data()), 2);
  // Here a unit is four bytes: the first one holds the letter behind three zero bytes, and only
  // the all-zero second one ends the text.
  EXPECT_EQ(Text_Length(32767, Of({0, 0, 0, 'a', 0, 0, 0, 0}).data()), 1);
}

// Each case runs one copy into a destination of Size bytes and checks all
// of it, so bytes past the copy must stay 0xEE.
struct CopyCase {
  const char* Name;
  // Receives the destination and its size in bytes. Cases for the unbounded forms ignore the size,
  // and it then serves only to allocate room for the bytes that must stay untouched.
  std::function<void(uint8_t*, size_t)> Run;
  size_t Size;
  // Must hold exactly Size bytes, because the whole destination is compared and a shorter list
  // fails even when the copy is right.
  Bytes Expected;
};

TEST(TextString, Copies) {
  // The lambdas capture these sources by reference, so they have to outlive the loop that runs the
  // cases.
  const Bytes abc = Narrow("abc"), abcdef = Narrow("abcdef"), longer = Narrow("abcdefgh");
  // This text shows where units and characters part. With four bytes of room, CopySized keeps
  // three units, a, b and the lone 82, then terminates. The InChars form sees that 82 A0 plus a
  // terminator would need five bytes, so it ends after b and leaves the last byte alone.
  const Bytes sjis = Narrow("ab\x82\xA0z");  // the third byte is a lead byte
  // Sizes are bytes even for two-byte units. Four bytes take one letter and the terminator; five
  // do the same and leave the odd byte untouched; one byte cannot hold even a terminator, so
  // nothing is written.
  const Bytes wide = Wide(u"abcdefgh");
  // Count forms in units do not promise a terminator: CopyCount 2 of "abc" writes just a and b,
  // while CopyCount 5 pads with zeros to five units. The InChars forms terminate. CopyTailSized
  // first limits its count to the room, so 10 becomes 4 and the last four letters, cdef, are
  // copied. A start index equal to the length gives CopyFrom an empty text; one past it writes
  // nothing in the unit form but an empty text in the InChars form.
  const CopyCase cases[] = {
      {"Copy", [&](uint8_t* d, size_t) { EXPECT_EQ(Text_Copy(932, d, abc.data()), 3); }, 5, Narrow("abc") + Of({0xEE})},
      {"CopySized 932 into 4", [&](uint8_t* d, size_t n) { Text_CopySized(932, d, n, longer.data()); }, 4, Narrow("abc")},
      {"CopySized 1200 into 4", [&](uint8_t* d, size_t n) { Text_CopySized(1200, d, n, wide.data()); }, 4,
       Of({'a', 0, 0, 0})},
      {"CopySized 1200 into 5", [&](uint8_t* d, size_t n) { Text_CopySized(1200, d, n, wide.data()); }, 5,
       Of({'a', 0, 0, 0, 0xEE})},
      {"CopySized 1200 into 1", [&](uint8_t* d, size_t n) { Text_CopySized(1200, d, n, wide.data()); }, 1, Of({0xEE})},
      {"CopySized keeps a lone lead byte", [&](uint8_t* d, size_t n) { Text_CopySized(932, d, n, sjis.data()); }, 4,
       Of({'a', 'b', 0x82, 0})},
      {"CopyCountSizedInChars stops before it",
       [&](uint8_t* d, size_t n) { Text_CopyCountSizedInChars(932, d, n, sjis.data(), 10); }, 4, Of({'a', 'b', 0, 0xEE})},
      {"CopyCountSizedInChars 1200 into 10",
       [&](uint8_t* d, size_t n) { Text_CopyCountSizedInChars(1200, d, n, wide.data(), 10); }, 10,
       Of({'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0})},
      {"CopyCountSizedInChars by count",
       [&](uint8_t* d, size_t n) { Text_CopyCountSizedInChars(932, d, n, sjis.data(), 3); }, 8,
       Of({'a', 'b', 0x82, 0xA0, 0, 0xEE, 0xEE, 0xEE})},
      {"CopyCountInChars", [&](uint8_t* d, size_t) { EXPECT_EQ(Text_CopyCountInChars(932, d, sjis.data(), 3), 4); }, 6,
       Of({'a', 'b', 0x82, 0xA0, 0, 0xEE})},
      {"CopyCount 5", [&](uint8_t* d, size_t) { Text_CopyCount(932, d, abc.data(), 5); }, 6,
       Of({'a', 'b', 'c', 0, 0, 0xEE})},
      {"CopyCount 2", [&](uint8_t* d, size_t) { Text_CopyCount(932, d, abc.data(), 2); }, 3, Of({'a', 'b', 0xEE})},
      {"CopyCountSized limits the count", [&](uint8_t* d, size_t n) { Text_CopyCountSized(1200, d, n, wide.data(), 9); },
       5, Of({'a', 0, 'b', 0, 0xEE})},
      {"CopyTail 2", [&](uint8_t* d, size_t) { Text_CopyTail(932, d, abcdef.data(), 2); }, 3, Of({'e', 'f', 0xEE})},
      {"CopyTail 10", [&](uint8_t* d, size_t) { Text_CopyTail(932, d, abcdef.data(), 10); }, 8,
       Narrow("abcdef") + Of({0xEE})},
      {"CopyTailInChars 2", [&](uint8_t* d, size_t) { Text_CopyTailInChars(932, d, abcdef.data(), 2); }, 4,
       Of({'e', 'f', 0, 0xEE})},
      {"CopyTailInChars keeps pairs", [&](uint8_t* d, size_t) { Text_CopyTailInChars(932, d, sjis.data(), 2); }, 5,
       Of({0x82, 0xA0, 'z', 0, 0xEE})},
      {"CopyTailSized", [&](uint8_t* d, size_t n) { Text_CopyTailSized(932, d, n, abcdef.data(), 10); }, 4,
       Of({'c', 'd', 'e', 'f'})},
      {"CopyTailSizedInChars", [&](uint8_t* d, size_t n) { Text_CopyTailSizedInChars(932, d, n, sjis.data(), 2); }, 3,
       Of({0x82, 0xA0, 0})},
      {"CopyFrom 3", [&](uint8_t* d, size_t) { Text_CopyFrom(932, d, abc.data(), 3); }, 2, Of({0, 0xEE})},
      {"CopyFrom 4", [&](uint8_t* d, size_t) { Text_CopyFrom(932, d, abc.data(), 4); }, 2, Of({0xEE, 0xEE})},
      {"CopyFromSized", [&](uint8_t* d, size_t n) { Text_CopyFromSized(932, d, n, abcdef.data(), 2); }, 3,
       Of({'c', 'd', 0})},
      {"CopyCountFrom 3", [&](uint8_t* d, size_t) { Text_CopyCountFrom(932, d, abc.data(), 3, 2); }, 2, Of({0xEE, 0xEE})},
      {"CopyCountFrom 1", [&](uint8_t* d, size_t) { Text_CopyCountFrom(932, d, abc.data(), 1, 1); }, 2, Of({'b', 0xEE})},
      {"CopyCountFromSized", [&](uint8_t* d, size_t n) { Text_CopyCountFromSized(932, d, n, abcdef.data(), 1, 9); }, 3,
       Of({'b', 'c', 'd'})},
      {"CopyFromInChars 4", [&](uint8_t* d, size_t) { Text_CopyFromInChars(932, d, abc.data(), 4); }, 2, Of({0, 0xEE})},
      {"CopyFromInChars 2", [&](uint8_t* d, size_t) { Text_CopyFromInChars(932, d, sjis.data(), 2); }, 4,
       Of({0x82, 0xA0, 'z', 0})},
      {"CopyFromSizedInChars past the end",
       [&](uint8_t* d, size_t n) { Text_CopyFromSizedInChars(932, d, n, abc.data(), 5); }, 2, Of({0, 0xEE})},
      {"CopyCountFromInChars",
       [&](uint8_t* d, size_t) { EXPECT_EQ(Text_CopyCountFromInChars(932, d, sjis.data(), 2, 1), 2); }, 4,
       Of({0x82, 0xA0, 0, 0xEE})},
      {"CopyCountFromSizedInChars",
       [&](uint8_t* d, size_t n) { Text_CopyCountFromSizedInChars(932, d, n, sjis.data(), 1, 5); }, 3,
       Of({'b', 0, 0xEE})},
      {"Append", [&](uint8_t* d, size_t) { Text_Copy(932, d, abc.data()); Text_Append(932, d, abc.data()); }, 8,
       Narrow("abcabc") + Of({0xEE})},
      {"AppendSized", [&](uint8_t* d, size_t n) { Text_Copy(932, d, abc.data()); Text_AppendSized(932, d, n, abc.data()); },
       6, Narrow("abcab")},
      {"AppendSized full", [&](uint8_t* d, size_t n) { Text_Copy(932, d, abc.data()); Text_AppendSized(932, d, n, abc.data()); },
       4, Narrow("abc")},
      {"unsupported encoding", [&](uint8_t* d, size_t n) { Text_Copy(0, d, abc.data()); Text_CopySized(0, d, n, abc.data()); },
       2, Of({0xEE, 0xEE})},
  };
  for (const CopyCase& c : cases) {
    // The cases share one loop, so without the trace a failure would not say which row it came
    // from.
    SCOPED_TRACE(c.Name);
    Buffer out(c.Size);
    c.Run(out.Data.get(), out.Size);
    EXPECT_EQ(out.All(), c.Expected);
  }
}

TEST(TextString, Comparisons) {
  const Bytes ab = Narrow("ab"), abc = Narrow("abc"), upper = Narrow("ABC"), under = Narrow("_"), a = Narrow("a");
  // The shorter text sorts first because its terminator, 0, is compared with c. Results are
  // exactly -1, 0 or 1, not just a sign.
  EXPECT_EQ(Text_Compare(932, ab.data(), abc.data()), -1);
  EXPECT_EQ(Text_Compare(932, abc.data(), ab.data()), 1);
  EXPECT_EQ(Text_Compare(932, abc.data(), abc.data()), 0);
  // Units are unsigned: a full-width letter sorts after z, in either byte order.
  EXPECT_EQ(Text_Compare(1200, Wide(u"\uFF41").data(), Wide(u"z").data()), 1);
  EXPECT_EQ(Text_Compare(1201, Of({0xFF, 0x41, 0, 0}).data(), Of({0x00, 'z', 0, 0}).data()), 1);
  // 0x0100 must sort above 0x00FF. Reading the units low byte first would compare 0x0001 with
  // 0xFF00 and turn the result round.
  EXPECT_EQ(Text_Compare(1201, Of({0x01, 0x00, 0, 0}).data(), Of({0x00, 0xFF, 0, 0}).data()), 1);
  EXPECT_EQ(Text_CompareCount(932, ab.data(), abc.data(), 2), 0);
  // With a count of 3 the terminator of "ab" takes part and loses to c; with 2 the comparison
  // stops before it.
  EXPECT_EQ(Text_CompareCount(932, ab.data(), abc.data(), 3), -1);
  EXPECT_EQ(Text_CompareCount(932, ab.data(), upper.data(), 0), 0);
  // The second text is plain char data whatever the encoding of the first, so each of its bytes is
  // matched against a whole unit.
  EXPECT_EQ(Text_CompareAscii(1200, Wide(u"abc").data(), "abc"), 0);
  EXPECT_EQ(Text_CompareAscii(1201, Of({0, 'a', 0, 0}).data(), "a"), 0);
  EXPECT_EQ(Text_CompareAscii(1200, Wide(u"ab").data(), "abc"), -1);

  EXPECT_EQ(Text_CompareNoCase(932, upper.data(), abc.data()), 0);
  EXPECT_EQ(Text_CompareNoCase(932, a.data(), under.data()), -1);  // a folds to A (65) < _ (95)
  EXPECT_NE(Text_CompareNoCase(932, Narrow("\x82\x60").data(), Narrow("\x82\x81").data()), 0);  // Ａ and ａ
  // The ASCII letter folds, and the two-byte character after it has to match as it is.
  EXPECT_EQ(Text_CompareNoCase(932, Narrow("x\x82\xA0").data(), Narrow("X\x82\xA0").data()), 0);
  EXPECT_EQ(Text_CompareNoCase(932, Narrow("\x82\xA0").data(), Narrow("z").data()), 1);  // longer character

  EXPECT_EQ(Text_CompareCountInChars(932, Narrow("\x82\xA0x").data(), Narrow("\x82\xA0y").data(), 1), 0);
  EXPECT_EQ(Text_CompareCountInChars(932, Narrow("\x82\xA0x").data(), Narrow("\x82\xA0y").data(), 2), -1);
  EXPECT_EQ(Text_CompareCountInChars(932, ab.data(), abc.data(), 5), -1);
  // The count may exceed both texts: the comparison ends at the shared terminator and does not
  // read on to five characters.
  EXPECT_EQ(Text_CompareCountInChars(932, ab.data(), ab.data(), 5), 0);
  EXPECT_EQ(Text_CompareCountFrom(932, abc.data(), Narrow("bc").data(), 1, 5), 0);
  // Index 4 lies past the terminator at 3, so the result is -1 even though the other text is
  // empty.
  EXPECT_EQ(Text_CompareCountFrom(932, abc.data(), Narrow("").data(), 4, 5), -1);
  // The index counts characters, so 1 skips both bytes of the first one and starts at x.
  EXPECT_EQ(Text_CompareCountFromInChars(932, Narrow("\x82\xA0x").data(), Narrow("x").data(), 1, 1), 0);
  EXPECT_EQ(Text_CompareCountFromInChars(932, abc.data(), abc.data(), 4, 1), -1);
}

TEST(TextString, SearchesAndPositions) {
  // Texts being searched are named variables, because the returned pointers are compared with
  // their addresses. A pattern can be a temporary, as it is needed only until the call returns.
  Bytes utf8 = Narrow("\xE3\x81\x82\xE3\x81\x84");  // U+3042 U+3044
  Bytes i = Narrow("\xE3\x81\x84");
  // Each character takes three bytes, so the same match is index 1 in characters and offset 3 as a
  // pointer.
  EXPECT_EQ(Text_FindInChars(65001, utf8.data(), i.data()), 1);
  EXPECT_EQ(Text_Find(65001, utf8.data(), i.data()), utf8.data() + 3);
  EXPECT_EQ(Text_FindCharInChars(65001, utf8.data(), 0x3044), 1);
  EXPECT_EQ(Text_FindChar(65001, utf8.data(), 0x3044), utf8.data() + 3);
  EXPECT_EQ(Text_FindChar(65001, utf8.data(), 0x3046), nullptr);

  Bytes empty = Narrow(""), abcab = Narrow("abcab"), b = Narrow("b");
  // An empty pattern matches at the first unit, but an empty text has no unit to match at and
  // gives null.
  EXPECT_EQ(Text_Find(932, abcab.data(), empty.data()), abcab.data());
  EXPECT_EQ(Text_Find(932, empty.data(), empty.data()), nullptr);
  // Searching backwards, the empty pattern matches at the last letter, offset 4, and not at the
  // terminator, offset 5.
  EXPECT_EQ(Text_FindLast(932, abcab.data(), empty.data()), abcab.data() + 4);
  EXPECT_EQ(Text_FindLastInChars(932, abcab.data(), empty.data()), 4);
  EXPECT_EQ(Text_FindInChars(932, abcab.data(), empty.data()), 0);
  EXPECT_EQ(Text_FindLast(932, abcab.data(), b.data()), abcab.data() + 4);
  EXPECT_EQ(Text_FindLastChar(932, abcab.data(), 'a'), abcab.data() + 3);
  EXPECT_EQ(Text_FindLastCharInChars(932, abcab.data(), 'a'), 3);
  EXPECT_EQ(Text_Find(932, abcab.data(), Narrow("abx").data()), nullptr);

  // A unit search may match on a trail byte; a character search may not.
  Bytes sjis = Narrow("\x83\x41" "A");  // katakana A (trail byte 0x41), then "A"
  // The bytes are 83 41 41. The unit search stops at offset 1, inside the katakana, while the
  // character searches skip the pair and find the letter at offset 2, which is character 1.
  EXPECT_EQ(Text_Find(932, sjis.data(), Narrow("A").data()), sjis.data() + 1);
  EXPECT_EQ(Text_FindInChars(932, sjis.data(), Narrow("A").data()), 1);
  EXPECT_EQ(Text_FindChar(932, sjis.data(), 'A'), sjis.data() + 2);
  EXPECT_EQ(Text_FindChar(932, sjis.data(), 0x8341), sjis.data());
  // An invalid unit is stepped over by the character searches.
  Bytes broken = Narrow("a\x80" "b");
  EXPECT_EQ(Text_FindChar(65001, broken.data(), 'b'), broken.data() + 2);
  EXPECT_EQ(Text_FindCharInChars(65001, broken.data(), 'b'), -1);  // InChars walks end there
  // An overlong NUL (C0 80) reads as code 0 and ends the text for every walk.
  Bytes overlong = Narrow("x\xC0\x80" "A" "x");
  EXPECT_EQ(Text_FindChar(65001, overlong.data(), 'A'), nullptr);
  // The second x at offset 4 lies behind the overlong NUL, so the last one found is the x at
  // offset 0.
  EXPECT_EQ(Text_FindLastChar(65001, overlong.data(), 'x'), overlong.data());
  EXPECT_EQ(Text_FindCharInChars(65001, overlong.data(), 'A'), -1);
  EXPECT_EQ(Text_CharCount(overlong.data(), 65001), 1);

  Bytes abc = Narrow("abc");
  // The terminator is a valid position, so an index equal to the length gives its address and only
  // a larger one gives null.
  EXPECT_EQ(Text_Position(932, abc.data(), 3), abc.data() + 3);
  EXPECT_EQ(Text_Position(932, abc.data(), 4), nullptr);
  // Two characters span three bytes here, so character index 2 is the terminator at offset 3.
  EXPECT_EQ(Text_PositionInChars(932, sjis.data(), 2), sjis.data() + 3);
  EXPECT_EQ(Text_PositionInChars(932, sjis.data(), 3), nullptr);

  // Starts at -1 so that a 0 stored by a call cannot be mistaken for the initial value.
  int units = -1;
  EXPECT_EQ(Text_GetChar(932, sjis.data(), 0, &units), 0x8341u);
  EXPECT_EQ(units, 2);
  // Code 0 alone is ambiguous. The unit count settles it: 1 at the terminator, 0 past the end.
  EXPECT_EQ(Text_GetChar(932, sjis.data(), 3, &units), 0u);
  EXPECT_EQ(units, 1);
  EXPECT_EQ(Text_GetChar(932, sjis.data(), 4, &units), 0u);
  EXPECT_EQ(units, 0);
  // The pair D83D DE00 is joined into one code, and the count of 2 tells a caller how far to step.
  EXPECT_EQ(Text_GetCharInChars(1200, Wide(u"a\U0001F600").data(), 1, &units), 0x1F600u);
  EXPECT_EQ(units, 2);
  EXPECT_EQ(Text_GetCharInChars(1200, Wide(u"a").data(), 2, &units), 0u);
  EXPECT_EQ(units, 0);
}

TEST(TextString, PutCharAndCase) {
  Bytes text = Narrow("abcdef");
  // The three bytes overwrite b, c and d. Nothing is shifted or inserted, so ef stays where it
  // was.
  EXPECT_EQ(Text_PutChar(65001, text.data(), 1, 0x3042), 3);
  EXPECT_EQ(text, Narrow("a\xE3\x81\x82" "ef"));
  // The text is still six units long, so index 7 is past its terminator and the write is refused.
  EXPECT_EQ(Text_PutChar(65001, text.data(), 7, 'x'), -1);
  Bytes wide = Wide(u"ab");
  EXPECT_EQ(Text_PutCharInChars(1200, wide.data(), 5, 'x'), -1);
  // The pair replaces b and the terminator, filling the six bytes exactly. The buffer is no longer
  // terminated, so it must not be passed to a function that looks for an end.
  EXPECT_EQ(Text_PutCharInChars(1200, wide.data(), 1, 0x1F600), 2);  // over the terminator too: the caller's room

  // A trail byte that looks like a letter is never changed.
  Bytes sjis = Narrow("ab\x82\x61z\x83\x41");
  EXPECT_EQ(Text_ToUpper(932, sjis.data()), sjis.data());
  EXPECT_EQ(sjis, Narrow("AB\x82\x61Z\x83\x41"));
  Text_ToLower(932, sjis.data());
  EXPECT_EQ(sjis, Narrow("ab\x82\x61z\x83\x41"));
  // An overlong UTF-8 letter is left alone rather than shrunk in place.
  Bytes overlong = Narrow("\xC1\xA1" "b");
  Text_ToUpper(65001, overlong.data());
  EXPECT_EQ(overlong, Narrow("\xC1\xA1" "B"));
  // In this byte order the letter is the second byte of its unit. B is already upper case and must
  // come through unchanged.
  Bytes be = Of({0, 'a', 0, 'B', 0, 0});
  Text_ToUpper(1201, be.data());
  EXPECT_EQ(be, Of({0, 'A', 0, 'B', 0, 0}));
}

TEST(TextString, UnsupportedEncodingTouchesNothing) {
  // The copy is compared once at the end, so it covers the append, tail copy, case mapping and put
  // calls together.
  Bytes abc = Narrow("abc"), copy = abc;
  EXPECT_EQ(Text_Length(0, abc.data()), 0);
  EXPECT_EQ(Text_LengthInChars(0, abc.data()), 0);
  // These texts differ, so 0 comes from the encoding being refused and not from a real comparison.
  EXPECT_EQ(Text_Compare(0, abc.data(), Narrow("x").data()), 0);
  EXPECT_EQ(Text_CompareNoCase(0, abc.data(), Narrow("x").data()), 0);
  EXPECT_EQ(Text_Find(0, abc.data(), Narrow("b").data()), nullptr);
  EXPECT_EQ(Text_FindInChars(0, abc.data(), Narrow("b").data()), -1);
  EXPECT_EQ(Text_FindChar(0, abc.data(), 'b'), nullptr);
  EXPECT_EQ(Text_FindCharInChars(0, abc.data(), 'b'), -1);
  EXPECT_EQ(Text_ToUpper(0, abc.data()), abc.data());
  Text_Append(0, abc.data(), Narrow("x").data());
  Text_CopyTail(0, abc.data(), Narrow("x").data(), 1);
  EXPECT_EQ(Text_PutChar(0, abc.data(), 0, 'x'), -1);
  EXPECT_EQ(abc, copy);
}

// Random bytes in every encoding through every function, into exact
// destinations: the sanitizer build catches any read or write past them.
TEST(TextString, MalformedTextStaysInBounds) {
  const TextEncodingId encodings[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32765, 32766, 32767, 65001};
  // Random bytes alone would seldom form lead bytes or surrogate halves, so most are drawn from
  // this list. It also holds both cases of a letter, which gives the case functions something to
  // change, and 0, which can end a text early.
  const uint8_t kInteresting[] = {0x00, 0x41, 0x61, 0x80, 0x81, 0x9F, 0xC0, 0xD8, 0xDC, 0xE3, 0xF0, 0xFC, 0xFE, 0xFF};
  // The fixed seed makes a failure repeatable. Adding, removing or reordering draws changes all
  // later inputs.
  std::mt19937 random(77);
  for (int round = 0; round < 150; ++round) {
    for (TextEncodingId encoding : encodings) {
      int unit = Text_UnitBytes(encoding);
      auto make = [&]() {
        // The length is 0 to 9 whole units. Multiplying by the unit size keeps the terminator
        // added below aligned with the units.
        Bytes text((random() % 10) * static_cast<size_t>(unit));
        for (uint8_t& byte : text)
          byte = random() % 4 == 0 ? static_cast<uint8_t>(random()) : kInteresting[random() % sizeof(kInteresting)];
        // One full zero unit ends the text, so a scan by units finds an end even if the random
        // part has none.
        text.resize(text.size() + static_cast<size_t>(unit), 0);
        return text;
      };
      Bytes text = make(), other = make();
      // Taken before the case mapping, which works in place, so that the check at the bottom can
      // compare against it.
      int length = Text_Length(encoding, text.data());
      // Runs from -1 to 4, and the index below from -1 to 6, so negative, zero and too large
      // values all occur.
      int count = static_cast<int>(random() % 6) - 1;
      int index = static_cast<int>(random() % 8) - 1;
      // From 0 to 23 bytes, which includes no room at all and sizes that end partway through a
      // unit.
      size_t size = random() % 24;
      Buffer out(size);
      // The unbounded forms called here write at most the source and its terminator, which
      // text.size() covers. The spare bytes leave the append somewhere to write.
      Buffer whole(text.size() + 64);  // room for the unbounded forms
      Text_CopySized(encoding, out.Data.get(), size, text.data());
      Text_CopyCountSized(encoding, out.Data.get(), size, text.data(), count);
      Text_CopyCountSizedInChars(encoding, out.Data.get(), size, text.data(), count);
      Text_CopyFromSized(encoding, out.Data.get(), size, text.data(), index);
      Text_CopyFromSizedInChars(encoding, out.Data.get(), size, text.data(), index);
      Text_CopyCountFromSized(encoding, out.Data.get(), size, text.data(), index, count);
      Text_CopyCountFromSizedInChars(encoding, out.Data.get(), size, text.data(), index, count);
      Text_CopyTailSized(encoding, out.Data.get(), size, text.data(), count);
      Text_CopyTailSizedInChars(encoding, out.Data.get(), size, text.data(), count);
      Text_CopyCountInChars(encoding, whole.Data.get(), text.data(), count);
      Text_CopyFromInChars(encoding, whole.Data.get(), text.data(), index);
      Text_CopyTailInChars(encoding, whole.Data.get(), text.data(), count);
      // Has to come right before the append, which looks for the end of the text already in the
      // buffer. The unsized copies above may have left other contents there.
      Text_Copy(encoding, whole.Data.get(), text.data());
      Text_AppendSized(encoding, whole.Data.get(), whole.Size, other.data());
      // The results from here on are ignored: for malformed input only the memory accesses matter.
      Text_CompareNoCase(encoding, text.data(), other.data());
      Text_CompareCountInChars(encoding, text.data(), other.data(), count);
      Text_CompareCountFromInChars(encoding, text.data(), other.data(), index, count);
      Text_CompareCountFrom(encoding, text.data(), other.data(), index, count);
      Text_Find(encoding, text.data(), other.data());
      Text_FindLast(encoding, text.data(), other.data());
      Text_FindInChars(encoding, text.data(), other.data());
      Text_FindLastInChars(encoding, text.data(), other.data());
      Text_FindChar(encoding, text.data(), 'a');
      Text_FindLastChar(encoding, text.data(), 'a');
      Text_FindLastCharInChars(encoding, text.data(), 'a');
      int units;
      Text_GetChar(encoding, text.data(), index, &units);
      Text_GetCharInChars(encoding, text.data(), index, &units);
      // Case mapping comes last because it changes text, which the calls above read as it was
      // generated.
      Text_ToUpper(encoding, text.data());
      Text_ToLower(encoding, text.data());
      EXPECT_EQ(Text_Length(encoding, text.data()), length);  // case mapping keeps every unit in place
    }
  }
}

}  // namespace

}  // namespace kvcharstringtest
