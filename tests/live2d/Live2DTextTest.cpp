// The Live2D framework's texts and containers: storage, hashes, formatting,
// the number reader, growth rules and allocation failures.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KvChar.h"
#include "Live2DTestSupport.h"

using live2dtest::FrameworkTest;

namespace {

// Sum of c[i] * 31^i modulo 2^32, the characters taken as `Unit` values.
template <typename Unit, typename Signed>
int ExpectedHash(const std::basic_string<Unit>& text) {
  // The 64-bit sums may wrap, which does no harm: 2^32 divides 2^64, so the low 32 bits are still
  // the sum modulo 2^32.
  uint64_t sum = 0, power = 1;
  for (Unit c : text) {
    // The cast through `Signed` decides how a high byte counts: C3 as int8_t is -61, and as an
    // unsigned value it would be 195.
    sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<Signed>(c))) * power;
    power *= 31;
  }
  int32_t h = static_cast<int32_t>(static_cast<uint32_t>(sum));
  // A sum that reads as -1 is moved to -2, so -1 is never a result.
  return h == -1 ? -2 : h;
}

class TextTest : public FrameworkTest {};

TEST_F(TextTest, HashesOfBothClasses) {
  struct Case {
    std::string utf8;
    std::u16string wide;
    int utf8Hash, wideHash;
  };
  // The first rows carry numbers worked out by hand: "abc" is 97 + 98*31 + 99*961 = 98274. For
  // U+00E9 the two classes differ, since the UTF-8 bytes give -61 + -87*31 = -2758 and the single
  // UTF-16 unit gives 233.
  const Case cases[] = {
      {"abc", u"abc", 98274, 98274},
      {"\xC3\xA9", u"\u00E9", -2758, 233},
      {"", u"", 0, 0},
      {std::string(100, 'z'), std::u16string(100, u'z'), (ExpectedHash<char, int8_t>)(std::string(100, 'z')),
       (ExpectedHash<char16_t, uint16_t>)(std::u16string(100, u'z'))},
      {"\xE6\x97\xA5", u"\u65E5", (ExpectedHash<char, int8_t>)("\xE6\x97\xA5"),
       (ExpectedHash<char16_t, uint16_t>)(u"\u65E5")},
  };
  for (const Case& c : cases) {
    D_csmString narrow(c.utf8.c_str());
    D_csmStringW wide(c.wide.c_str());
    EXPECT_EQ(c.utf8Hash, narrow.HashValue()) << c.utf8;
    EXPECT_EQ(c.utf8Hash, TextHash(c.utf8.c_str(), static_cast<int>(c.utf8.size())));
    EXPECT_EQ(c.wideHash, wide.HashValue()) << c.utf8;
    // Ties the helper to the literal numbers, so that rows which take their expectation from it
    // rest on a checked formula.
    EXPECT_EQ(c.utf8Hash, (ExpectedHash<char, int8_t>)(c.utf8));
  }
}

TEST_F(TextTest, InlineUpTo62BytesHeapFrom63) {
  struct Case {
    int length;
    int blocks;  // tracked blocks the text takes
  };
  // 62 and 63 are the two sides of the limit; 200 shows that a longer text still takes a single
  // block.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{62, 0}, Case{63, 1}, Case{200, 1}}) {
    std::string text(c.length, 'q');
    int before = GetLiveBlockCount();
    {
      D_csmString s(text.c_str());
      EXPECT_EQ(before + c.blocks, GetLiveBlockCount()) << c.length;
      EXPECT_EQ(c.length, s.ByteLength());
      EXPECT_STREQ(text.c_str(), s.Utf8Text());
      EXPECT_EQ((ExpectedHash<char, int8_t>)(text), s.HashValue());
      D_csmStringW w(std::u16string(c.length, u'q').c_str());
      // The wide text has the same limit counted in units, not bytes: 62 units stay inline. With
      // both objects alive the expected growth is twice that of one.
      EXPECT_EQ(before + 2 * c.blocks, GetLiveBlockCount()) << c.length;
    }
    EXPECT_EQ(before, GetLiveBlockCount());
  }
  // One byte appended to a 62-byte text moves it into a block, content and hash right.
  D_csmString s(std::string(62, 'a').c_str());
  // The append crosses the limit, so the inline characters have to be carried over into the new
  // block together with the added one.
  s += "b";
  std::string expected = std::string(62, 'a') + "b";
  EXPECT_STREQ(expected.c_str(), s.Utf8Text());
  EXPECT_EQ((ExpectedHash<char, int8_t>)(expected), s.HashValue());
  EXPECT_TRUE(s == expected.c_str());
}

TEST_F(TextTest, ConcatenationAppendAndAssignment) {
  D_csmString empty1, empty2;
  D_csmString both = empty1 + empty2;
  EXPECT_TRUE(both.IsEmpty());
  EXPECT_EQ(0, both.HashValue());
  // Emptying a text that is already empty must be harmless.
  both.MakeEmpty();
  EXPECT_TRUE(both.IsEmpty());

  D_csmString ten("0123456789");
  std::string sixty(60, 's');
  // 10 + 60 = 70 bytes, so this append too goes from inline storage to a block.
  ten += sixty.c_str();
  EXPECT_EQ("0123456789" + sixty, std::string(ten.Utf8Text()));

  D_csmString copy;
  {
    D_csmString source(std::string(100, 'h').c_str());
    // The source is destroyed at the end of this scope, before the copy is read; a copy that
    // shared its block would then point at freed memory.
    copy = source;
  }
  EXPECT_EQ(std::string(100, 'h'), copy.Utf8Text());

  D_csmString left("ab");
  D_csmString joined = left + std::string(70, 'c').c_str();
  EXPECT_EQ("ab" + std::string(70, 'c'), joined.Utf8Text());
  EXPECT_STREQ("ab", left.Utf8Text());
  D_csmString padded("x");
  // The calls chain on the same object. AddBytes takes a length and stops after "yz", leaving out
  // the "!".
  padded.PadWith(3, '-').AddBytes("yz!", 2);
  EXPECT_STREQ("x---yz", padded.Utf8Text());

  // Equal texts compare equal whatever their history; equal length and hash
  // with other bytes do not ("aA" and "BB" hash alike).
  EXPECT_TRUE(D_csmString("abc") == (D_csmString("a") + "bc"));
  D_csmString aA("aA"), bb("BB");
  // Both give 2112: 97 + 65*31 and 66 + 66*31. Without this equality the next check would not
  // reach the comparison of the bytes.
  EXPECT_EQ(aA.HashValue(), bb.HashValue());
  EXPECT_FALSE(aA == bb);
}

TEST_F(TextTest, ConvertedFormsAreKeptUntilAChange) {
  D_csmString s("Idle");
  const char* first = s.NarrowText();
  // The same address twice means the converted form is stored in the object and not made again for
  // each call.
  EXPECT_EQ(first, s.NarrowText());
  EXPECT_STREQ("Idle", first);
  const char16_t* wide = s.WideText();
  EXPECT_EQ(wide, s.WideText());
  EXPECT_EQ(std::u16string(u"Idle"), wide);
  // The append must drop both stored forms, or the next two reads would still say "Idle". The
  // earlier pointers are not used from here on.
  s += "_2";
  EXPECT_STREQ("Idle_2", s.NarrowText());
  EXPECT_EQ(std::u16string(u"Idle_2"), s.WideText());
}

TEST_F(TextTest, WideTextFromUtf8) {
  const char* utf8 = "\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xAB/\xE6\x97\xA5.json";  // モデル/日.json
  D_csmStringW w(utf8);
  EXPECT_TRUE(w == u"\u30E2\u30C7\u30EB/\u65E5.json");
  // Three katakana, a slash, one kanji and ".json" make 10 units, from 18 bytes of UTF-8.
  EXPECT_EQ(10, w.UnitLength());
  D_csmStringW folder(u"C:/m/");
  D_csmStringW path = folder + w;
  EXPECT_EQ(std::u16string(u"C:/m/\u30E2\u30C7\u30EB/\u65E5.json"), path.Utf16Text());
  EXPECT_TRUE(D_csmStringW(u"a") < u"b");
  EXPECT_TRUE(D_csmStringW(u"b") > D_csmStringW(u"a"));
  D_csmString back(w.Utf16Text());
  EXPECT_STREQ(utf8, back.Utf8Text());
}

TEST_F(TextTest, FormatText) {
  EXPECT_STREQ("Idle_3", FormatText("%s_%d", "Idle", 3).Utf8Text());
  std::string big(5000, 'w');
  D_csmString formatted = FormatText("%s!", big.c_str());
  // A result of this length must arrive whole, not cut at the size of some fixed buffer.
  EXPECT_EQ(5001, formatted.ByteLength());
  EXPECT_EQ(big + "!", formatted.Utf8Text());
}

TEST_F(TextTest, ParseFloatAt) {
  struct Case {
    const char* text;
    float value;
    int end;
  };
  // `end` is the index after the last character used, or -1 when no number starts there. Exponents
  // are not read, so "7e3" is 7 and ends at 1. A lone "." or "-" counts as a zero of one
  // character, the latter a negative zero.
  const Case cases[] = {
      {"12.5", 12.5f, 4}, {"-0.25x", -0.25f, 5}, {"7e3", 7.0f, 1}, {".", 0.0f, 1},
      {"-", -0.0f, 1},    {"abc", 0.0f, -1},     {"", 0.0f, -1},   {"3.", 3.0f, 2},
  };
  for (const Case& c : cases) {
    // 99 is the end of none of the cases, so a call that leaves `end` unwritten fails the check.
    int end = 99;
    float value = ParseFloatAt(c.text, static_cast<int>(std::strlen(c.text)), 0, &end);
    EXPECT_EQ(c.value, value) << c.text;
    // Needed because -0.0 == 0.0 is true; only the sign bit shows that "-" gave a negative zero.
    EXPECT_EQ(std::signbit(c.value), std::signbit(value)) << c.text;
    EXPECT_EQ(c.end, end) << c.text;
  }
  int end = 0;
  EXPECT_EQ(12.0f, ParseFloatAt("12.5", 2, 0, &end));  // never reads at or past the end
  EXPECT_EQ(2, end);
  EXPECT_TRUE(TextStartsWith("ArtMesh1", "ArtMesh"));
  EXPECT_TRUE(TextStartsWith("x", ""));
  EXPECT_FALSE(TextStartsWith("Art", "ArtMesh"));
}

TEST_F(TextTest, VectorGrowth) {
  D_csmVector<int> v;
  EXPECT_EQ(0, v.capacity());
  std::vector<std::pair<int, int>> seen;  // (count, capacity) after each AddLast
  for (int i = 0; i < 21; ++i) {
    v.AddLast(i);
    seen.push_back({v.count(), v.capacity()});
  }
  // Storage starts at 10 and doubles when full: the 11th element brings 20 and the 21st brings 40.
  EXPECT_EQ(10, seen[0].second);
  EXPECT_EQ(10, seen[9].second);
  EXPECT_EQ(20, seen[10].second);
  EXPECT_EQ(40, seen[20].second);

  D_csmVector<int> sized;
  // SetCount on an empty vector takes just the room it needs, 25. The next AddLast then doubles
  // that to 50.
  sized.SetCount(25, 7);
  EXPECT_EQ(25, sized.capacity());
  EXPECT_EQ(25, sized.count());
  EXPECT_EQ(7, sized[24]);
  sized.AddLast(1);
  EXPECT_EQ(50, sized.capacity());

  D_csmVector<int> five;
  for (int i = 0; i < 5; ++i) five.AddLast(i * 10);
  EXPECT_FALSE(five.EraseAt(-1));
  EXPECT_FALSE(five.EraseAt(5));
  // Later elements move down one place, leaving 10, 20, 30, 40.
  EXPECT_TRUE(five.EraseAt(0));
  EXPECT_EQ(4, five.count());
  EXPECT_EQ(10, five[0]);
  EXPECT_EQ(40, five[3]);
  EXPECT_TRUE(five.EraseAt(3));
  EXPECT_EQ(3, five.count());
  // Gives the storage back as well as the elements; the vector can be filled again afterwards.
  five.DiscardAll();
  EXPECT_EQ(0, five.capacity());
  five.AddLast(3);
  EXPECT_EQ(3, five[0]);
}

TEST_F(TextTest, VectorOfLongStringsAcrossGrowth) {
  D_csmVector<D_csmString> v;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    // 61 letters, one digit and "!" make 63 bytes, the shortest text that needs a block. Each
    // element thus owns one, and a growth that copied or freed them wrongly would show.
    expected.push_back(std::string(61, 'a' + i) + std::to_string(i % 10) + "!");
    ASSERT_EQ(63u, expected.back().size());
    v.AddLast(D_csmString(expected.back().c_str()));
  }
  EXPECT_EQ(20, v.capacity());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(expected[i], v[i].Utf8Text());
  int before = GetLiveBlockCount();
  // Shrinking destroys the 15 texts past the fifth but keeps the storage for 20, so the block
  // count falls by the texts alone.
  v.SetCount(5, D_csmString());
  EXPECT_EQ(before - 15, GetLiveBlockCount());  // the dropped texts are freed
  EXPECT_EQ(20, v.capacity());
  // The argument lies in the vector's own storage. With 5 of 20 places taken, this call does not
  // have to grow.
  v.AddLast(v[0]);  // a copy of its own element
  EXPECT_EQ(expected[0], v[5].Utf8Text());
}

TEST_F(TextTest, MapOrderAndKeys) {
  D_csmMap<D_csmString, float> map;
  // Not in alphabetical order, so keeping the order of insertion can be told from sorting. "BB"
  // and "aA" have equal hashes and must still be two keys.
  const char* keys[] = {"zeta", "alpha", "BB", "aA", "mid"};
  for (int i = 0; i < 5; ++i) map[D_csmString(keys[i])] = static_cast<float>(i);
  ASSERT_EQ(5, map.count());
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(keys[i], map.EntryAt(i).key.Utf8Text());
    EXPECT_EQ(static_cast<float>(i), map.EntryAt(i).value);
  }
  // Reading a missing key adds it with value 0, which is why the count goes to 6.
  EXPECT_EQ(0.0f, map[D_csmString("new")]);
  EXPECT_EQ(6, map.count());
  map[D_csmString("new")] = 9.0f;
  EXPECT_EQ(6, map.count());
  EXPECT_EQ(9.0f, map.EntryAt(5).value);
  EXPECT_TRUE(map.Contains(D_csmString("BB")));
  EXPECT_FALSE(map.Contains(D_csmString("Bb")));
  map.DiscardAll();
  EXPECT_EQ(0, map.count());
  map[D_csmString("again")] = 1.0f;
  EXPECT_EQ(1, map.count());

  D_csmRectF rect(10, 20, 30, 40);
  // The margins go on both sides: x is 10 - 0.5 and the width 30 + 2*0.5, y is 20 - 1 and the
  // height 40 + 2*1.
  rect.ExpandBy(0.5f, 1.0f);
  EXPECT_EQ(9.5f, rect.x);
  EXPECT_EQ(19.0f, rect.y);
  EXPECT_EQ(31.0f, rect.width);
  EXPECT_EQ(42.0f, rect.height);
}

// Fails the n-th framework allocation of a run of string stores and container
// growth, for every n until the run needs no more: nothing crashes, nothing
// leaks, and what a failed step touched is as it was.
TEST_F(TextTest, AllocationFailureSweep) {
  const std::string longText(70, 'L');
  // 1000 is only an upper bound; the loop is left at the first n that the run does not reach.
  for (int n = 0; n < 1000; ++n) {
    int before = GetLiveBlockCount();
    bool failed = false;
    int unused = -1;
    {
      Memory_FailAllocation(n);
      D_csmString s("short");
      s += longText.c_str();  // needs a block
      // The append works completely or not at all: the length is 5 after a failure and 75
      // otherwise.
      if (s.ByteLength() == 5) {
        failed = true;
        EXPECT_STREQ("short", s.Utf8Text());
      } else {
        EXPECT_EQ("short" + longText, s.Utf8Text());
      }
      D_csmString assigned;
      assigned = s;
      D_csmString joined = s + longText.c_str();
      // `s` holds at least "short", so an empty sum can only mean that its block was refused.
      if (joined.IsEmpty()) failed = true;
      const char* narrow = s.NarrowText();
      EXPECT_NE(nullptr, narrow);

      D_csmVector<D_csmString> v;
      for (int i = 0; i < 25; ++i) {
        int count = v.count();
        if (!v.AddLast(D_csmString(longText.c_str()))) {
          failed = true;
          EXPECT_EQ(count, v.count());
        }
      }
      // The temporary passed to AddLast may itself have failed to get its block, so an empty
      // element is allowed, but never a partly copied one.
      for (const D_csmString& element : v) EXPECT_TRUE(element.IsEmpty() || element == longText.c_str());
      int count = v.count();
      if (!v.SetCount(count + 30, D_csmString("x"))) {
        failed = true;
        EXPECT_EQ(count, v.count());
      }
      D_csmMap<D_csmString, int> map;
      for (int i = 0; i < 12; ++i) {
        int entries = map.count();
        if (!map.AddKey(D_csmString(std::to_string(i).c_str()))) {
          failed = true;
          EXPECT_EQ(entries, map.count());
        }
      }
      D_csmVector<int> ints;
      ints.AddLast(1);
      D_csmVector<int> copied;
      copied = ints;
      if (copied.count() != 1) failed = true;
      // Disarmed before the scope ends, so that the destructors and the checks after it run with
      // normal allocation.
      unused = Memory_FailAllocation(-1);
    }
    EXPECT_EQ(before, GetLiveBlockCount()) << "fail at " << n;
    if (unused >= 0) {  // the run needed fewer allocations: every one has failed once
      // With no failure injected, every recorded step must have worked; a flag set here would mean
      // a step failed by itself.
      EXPECT_FALSE(failed);
      break;
    }
  }
}

}  // namespace
