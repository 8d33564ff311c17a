// Wrapped text in the draw area: flowing, character-wrapped and word-wrapped
// text with a font whose characters are 10 pixels wide (4 x 4 ink), the
// selection, the start beyond the right edge, an empty area, the position
// query, and the box drawn with the flowing rule.
#include "../font/FontTestSupport.h"
#include "KvDrawShape.h"
#include "KvInputString.h"

namespace {

// Gives each test a font of six characters and a cleared screen with a 100 x 100 draw area, so ten
// characters fill a line exactly.
class WrappedTextTest : public FontTest {
 public:
  void SetUp() override {
    FontTest::SetUp();
    FontHandleData* record = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
    ASSERT_NE(record, nullptr);
    BitImage block(4, 4);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) block.Set(x, y);
    int slot = 0;
    for (char16_t c : u"abcdW ") {
      // Looping over a string literal also visits its terminator, which must not become a glyph.
      if (c == 0) continue;
      // The space is stored without a bitmap and with zero ink size but keeps the advance of 10,
      // so it takes up room in a line and draws nothing.
      const bool ink = c != u' ';
      ASSERT_EQ(Font_StoreGlyph(record, &record->cache.slots[slot++], c, 0, ink ? 0 : 1, 0, ink ? block.bytes.data() : nullptr,
                                ink ? 4 : 0, ink ? 4 : 0, block.pitch, 0, 0, 10, 0),
                0);
    }
    font = record->header.Handle;
    SetClipRect(0, 0, 100, 100);
    MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  }
  void TearDown() override {
    // The draw area is global state that the tests narrow, so it is widened to the whole screen
    // again.
    SetClipRect(0, 0, GraphicsSystem.softwareScreen.width, GraphicsSystem.softwareScreen.height);
    FontTest::TearDown();
  }
  // Masks off the top byte so that pixels compare directly with the 24-bit colours below.
  static uint32_t At(int x, int y) { return MemImg_ReadPixel(&GraphicsSystem.softwareScreen, x, y) & 0xFFFFFF; }
  int font = -1;
};

// In the selection test kBack fills the background of selected characters, while kSel colours
// their ink.
constexpr uint32_t kWhite = 0xFFFFFF, kBack = 0x0000FF, kSel = 0x00FF00;

// One table row: start position, text and length (-1 runs to the terminator), then the expected
// end position and line count, which starts at 1.
struct Case {
  const char* name;
  int x, y;
  const char16_t* text;
  int length;
  int wantX, wantY, wantLines;
};

TEST_F(WrappedTextTest, FlowingTable) {
  // Row 1: 3 + 11 x 10 = 113, which is 13 on the second line. Row 3: 250 lies two widths of 100
  // beyond the edge, so the text starts at x 50 on the third line and ends at 60, with y = 5 + 2 x
  // 20 = 45.
  const Case cases[] = {
      {"crossing by 3 is drawn on both lines", 3, 0, u"aaaaaaaaaaa", -1, 13, 20, 2},
      {"line feed", 0, 0, u"ab\na", -1, 10, 20, 2},
      {"start beyond the right edge", 250, 5, u"a", -1, 60, 45, 3},
      {"length 0: the clamped start", -5, -5, u"abc", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes an output that is never written fail its check.
    int x = -1, y = -1, lines = -1;
    EXPECT_EQ(DrawWrappedTextW(c.x, c.y, 20, c.text, c.length, kWhite, 0, font, 0, 0, 0, -1, 0, 0, &x, &y, &lines), 0);
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
    EXPECT_EQ(lines, c.wantLines) << c.name;
  }
  // The crossing character: its left part at the end of line 1, its right
  // 3 pixels at the start of line 2, the next character after them.
  DrawWrappedTextW(3, 0, 20, u"aaaaaaaaaaa", -1, kWhite, 0, font, 0, 0, 0, -1, 0, 1, nullptr, nullptr, nullptr);
  // The tenth character starts at 3 + 9 x 10 = 93, so its ink covers columns 93 to 96.
  EXPECT_EQ(At(96, 0), kWhite);
  EXPECT_EQ(At(97, 0), 0u);
  EXPECT_EQ(At(0, 20), 0u);   // the crossing glyph's ink is its left 4 columns: at -7 .. -4
  EXPECT_EQ(At(3, 20), kWhite);
  EXPECT_EQ(At(7, 20), 0u);
}

TEST_F(WrappedTextTest, CharacterWrappedTable) {
  // A character wraps only when it would pass the edge at 100. From x0 = 30, seven characters fill
  // the line up to 100 and the eighth goes back to 30, not to the area's left edge, ending at 40.
  // A line feed returns to 30 too.
  const Case cases[] = {
      {"exactly the area's width fits", 0, 0, u"aaaaaaaaaa", -1, 100, 0, 1},
      {"one more starts line 2 at x0", 0, 0, u"aaaaaaaaaaa", -1, 10, 20, 2},
      {"from x0 = 30", 30, 0, u"aaaaaaaa", -1, 40, 20, 2},
      {"line feed", 30, 0, u"a\nb", -1, 40, 20, 2},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1, lines = -1;
    EXPECT_EQ(DrawCharWrappedTextW(c.x, c.y, 0, 1.0, 1.0, 20, c.text, c.length, kWhite, 0, font, 0, 0, 0, -1, 0, 0, &x,
                                   &y, &lines),
              0);
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
    EXPECT_EQ(lines, c.wantLines) << c.name;
  }
  // The query form of the narrow text, with a length of 0.
  int x = -1, y = -1, lines = -1;
  // Nothing is measured, so the result is the start itself, with -5 clamped to 0 on both axes.
  EXPECT_EQ(GetCharWrappedTextPosition(-5, -5, 20, "abc", 0, &x, &y, font, &lines), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(lines, 1);
}

TEST_F(WrappedTextTest, NarrowQueriesStopAtTheConvertedTextsEnd) {
  using Query = int (*)(int, int, int, const char*, int, int*, int*, int, int*);
  // The three queries share one signature, so a single loop checks them all. The length 400 is far
  // beyond the literal, and counting past its terminator would give more than 30.
  for (Query query : {Query{GetWrappedTextPosition}, Query{GetCharWrappedTextPosition},
                      Query{GetWordWrappedTextPosition}}) {
    int x = -1, y = -1, lines = -1;
    EXPECT_EQ(query(0, 0, 20, "abc", 400, &x, &y, font, &lines), 0);
    EXPECT_EQ(x, 30) << "three characters of 10 pixels, whatever the length asked";
    EXPECT_EQ(y, 0);
    EXPECT_EQ(lines, 1);
  }
}

TEST_F(WrappedTextTest, WordWrappedTable) {
  // A width of 20 holds two characters per line.
  SetClipRect(0, 0, 20, 100);
  const Case cases[] = {
      {"ab cd: the space wraps and is dropped", 0, 0, u"ab cd", -1, 20, 20, 2},
      {"a word wider than the line is not split", 0, 0, u"abcd", -1, 40, 0, 1},
      {"a word ending the text", 0, 0, u"a bc", -1, 20, 20, 2},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1, lines = -1;
    EXPECT_EQ(DrawWordWrappedTextW(c.x, c.y, 0, 1.0, 1.0, 20, c.text, c.length, kWhite, 0, font, 0, 0, 0, -1, 0, 0, &x,
                                   &y, &lines),
              0);
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
    EXPECT_EQ(lines, c.wantLines) << c.name;
  }
  DrawWordWrappedTextW(0, 0, 0, 1.0, 1.0, 20, u"ab cd", -1, kWhite, 0, font, 0, 0, 0, -1, 0, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(At(0, 0), kWhite);
  EXPECT_EQ(At(10, 0), kWhite);
  EXPECT_EQ(At(0, 20), kWhite);
  EXPECT_EQ(At(10, 20), kWhite);
}

TEST_F(WrappedTextTest, SelectionAndAnEmptyArea) {
  // (5, 2) selects units 2, 3 and 4: their background is filled.
  DrawCharWrappedTextW(0, 0, 0, 1.0, 1.0, 20, u"aaaaaa", -1, kWhite, 0, font, kBack, kSel, 0, 5, 2, 1, nullptr,
                       nullptr, nullptr);
  for (int i = 0; i < 6; i++) {
    // The bounds were passed as 5 and 2, in descending order, and the end is exclusive: units 2, 3
    // and 4.
    const bool selected = i >= 2 && i < 5;
    EXPECT_EQ(At(10 * i + 8, 10), selected ? kBack : 0u) << i;    // background outside the ink
    EXPECT_EQ(At(10 * i, 0), selected ? kSel : kWhite) << i;       // the ink in its colour
  }
  // Cleared so that the fill from the first drawing cannot show up in the next check.
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  // A start of -1 means no selection, so no background is filled even though kBack is passed.
  DrawCharWrappedTextW(0, 0, 0, 1.0, 1.0, 20, u"aaaaaa", -1, kWhite, 0, font, kBack, kSel, 0, -1, 4, 1, nullptr,
                       nullptr, nullptr);
  for (int i = 0; i < 6; i++) EXPECT_EQ(At(10 * i + 8, 10), 0u) << i;
  // An empty draw area: nothing drawn, outputs 0.
  SetClipRect(10, 10, 10, 50);
  int x = -1, y = -1, lines = -1;
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  // Left and right are both 10, so the area has no width. The call still returns 0, and the
  // position comes back as 0 instead of the start at 20, with one line counted.
  EXPECT_EQ(DrawWrappedTextW(20, 20, 20, u"abc", -1, kWhite, 0, font, 0, 0, 0, -1, 0, 1, &x, &y, &lines), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(lines, 1);
}

TEST_F(WrappedTextTest, BoxFollowsTheFlowingRule) {
  SetClipRect(0, 0, 100, 100);
  // The box is 30 wide: 20 pixels fit between 80 and the edge at 100, and the other 10 land at x 0
  // to 9, one line height lower, at y 25 to 34.
  EXPECT_EQ(DrawWrappedBox(80, 5, 110, 15, 20, kBack, 1), 0);
  EXPECT_EQ(At(85, 10), kBack);
  EXPECT_EQ(At(99, 10), kBack);
  EXPECT_EQ(At(5, 30), kBack);     // its last 10 pixels on the next line
  EXPECT_EQ(At(9, 30), kBack);
  EXPECT_EQ(At(10, 30), 0u);
  // The remainder moves down a line and does not reappear at the left of the same one.
  EXPECT_EQ(At(5, 10), 0u);
}

}  // namespace
