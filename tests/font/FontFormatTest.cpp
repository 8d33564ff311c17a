// Formatted text and numbers: each call draws exactly what the plain text
// call draws for the text it should have made.
#include <functional>
#include <string>
#include <vector>

#include "../platform/FontTestSupport.h"
#include "FontTestSupport.h"

namespace {

// Renders each case twice on the software screen, once through a formatting call and once through
// a plain text call given the finished string, and compares the two pixel copies. Drawn makes each
// copy from a cleared screen, so neither rendering affects the other. SetUp makes one edge-type
// font and installs it as the user default, so calls with and without a handle can be checked
// against the same reference.
class FormatTest : public FontTest {
 public:
  static void SetUpTestSuite() {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUpTestSuite();
  }
  void SetUp() override {
    // The font folder is shared with other suites, and the built-in font tests switch it to no
    // faces, so the faces are put back before one is requested.
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUp();
    font = CreateFontToHandleW(u"DejaVu Sans", 16, -1, KV_FONTTYPE_EDGE, -1, 1, 0, -1);
    ASSERT_GE(font, 0);
    SetUserDefaultFont(font);
  }
  void TearDown() override {
    SetUserDefaultFont(-1);
    FontTest::TearDown();
  }
  // Clears the screen, runs draw, stores its return value through result and copies the pixels row
  // by row with the top byte masked off. As each call clears first and returns its own copy, two
  // calls can stand in one comparison, whichever is evaluated first.
  static std::vector<uint32_t> Drawn(const std::function<int()>& draw, int* result) {
    MEMIMG* screen = &GraphicsSystem.softwareScreen;
    MemImg_FillRaw(screen, nullptr, 0);
    *result = draw();
    std::vector<uint32_t> out;
    for (int y = 0; y < screen->height; y++)
      for (int x = 0; x < screen->width; x++) out.push_back(MemImg_ReadPixel(screen, x, y) & 0xFFFFFF);
    return out;
  }
  int font = -1;
};

constexpr uint32_t kColour = 0xFFFFFF, kEdge = 0xFF0000;

TEST_F(FormatTest, EachCallDrawsTheTextItMakes) {
  // A local copy lets the lambdas capture the handle by value, without capturing the fixture.
  const int f = font;
  // The text, edge and vertical fields describe the reference call: 255 in radix 16 must match
  // plain "ff", and a label HP with 7 must match "HP=7".
  struct Case {
    const char* name;
    std::function<int()> call;
    std::u16string text;
    uint32_t edge;
    int vertical;
  } cases[] = {
      {"%d 42", [] { return DrawFormattedTextDefault(10, 10, kColour, "%d", 42); }, u"42", 0, 0},
      {"edged", [f] { return DrawFormattedTextEdgedWithFont(10, 10, kColour, kEdge, f, "%s", "ab"); }, u"ab", kEdge, 0},
      {"no edge", [f] { return DrawFormattedTextWithFont(10, 10, kColour, f, "x%c", 'y'); }, u"xy", 0, 0},
      {"wide", [f] { return DrawFormattedTextWithFontW(10, 10, kColour, f, u"%d-%d", 1, 2); }, u"1-2", 0, 0},
      {"vertical default wide: colour as edge",
       [] { return DrawVerticalFormattedTextDefaultW(100, 10, kColour, u"%d", 7); }, u"7", kColour, 1},
      {"vertical with font wide", [f] { return DrawVerticalFormattedTextWithFontW(100, 10, kColour, f, u"%d", 7); },
       u"7", 0, 1},
      {"255 radix 16", [f] { return DrawIntWithFont(10, 10, 255, 16, kColour, f, 0); }, u"ff", 0, 0},
      {"-5", [] { return DrawIntDefault(10, 10, -5, 10, kColour, 0); }, u"-5", 0, 0},
      {"3.14159 digits 2", [f] { return DrawFloatWithFont(10, 10, 3.14159, 2, kColour, f, 0); }, u"3.14", 0, 0},
      {"HP=7", [f] { return DrawLabeledIntWithFontW(10, 10, u"HP", 7, 10, kColour, f, 0); }, u"HP=7", 0, 0},
      {"narrow label", [] { return DrawLabeledFloatDefault(10, 10, "v", 0.5, 1, kColour, 0); }, u"v=0.5", 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither success (0) nor failure (-1).
    int got = -9, want = -9;
    const std::vector<uint32_t> made = Drawn(c.call, &got);
    const std::vector<uint32_t> plain = Drawn(
        [&] { return DrawTextWithFontW(c.vertical ? 100 : 10, 10, c.text.c_str(), -1, kColour, font, c.edge, c.vertical); },
        &want);
    // Both results are checked because two failed calls could leave equal blank screens.
    EXPECT_EQ(got, 0) << c.name;
    EXPECT_EQ(want, 0) << c.name;
    EXPECT_TRUE(made == plain) << c.name;
  }
}

TEST_F(FormatTest, ScaledRotatedAndQuadFormatsReachTheirKinds) {
  int got, want;
  EXPECT_TRUE(Drawn([&] { return DrawScaledFormattedTextWithFont(5, 5, 2.0, 1.5, kColour, font, "%d", 12); }, &got) ==
              Drawn([&] { return DrawScaledTextWithFontW(5, 5, 2.0, 1.5, u"12", -1, kColour, font, 0, 0); }, &want));
  EXPECT_TRUE(
      Drawn([&] { return DrawRotatedFormattedTextDefaultW(80, 80, 1.0, 1.0, 4, 4, 0.5, kColour, 0, 0, u"%s", u"r"); },
            &got) ==
      Drawn([&] { return DrawRotatedTextWithFontW(80, 80, 1.0, 1.0, 4, 4, 0.5, kColour, font, 0, 0, u"r", -1); },
            &want));
  EXPECT_TRUE(Drawn([&] { return DrawQuadFormattedTextWithFontF(0, 0, 40, 0, 40, 20, 0, 20, kColour, font, 0, 0, "q"); },
                    &got) ==
              Drawn([&] { return DrawQuadTextWithFontW(0, 0, 40, 0, 40, 20, 0, 20, kColour, font, 0, 0, u"q", -1); },
                    &want));
}

TEST_F(FormatTest, LimitsAndRadixes) {
  // A label of 1,792 units draws; one more gives -1.
  std::u16string label(1792, u'l');
  EXPECT_EQ(DrawLabeledIntWithFontW(0, 0, label.c_str(), 1, 10, kColour, font, 0), 0);
  label += u'l';
  EXPECT_EQ(DrawLabeledIntWithFontW(0, 0, label.c_str(), 1, 10, kColour, font, 0), -1);
  // Values just outside 2 to 36; ten digits and 26 letters give at most 36 symbols.
  for (int radix : {0, 1, 37}) {
    EXPECT_EQ(DrawIntWithFont(0, 0, 5, radix, kColour, font, 0), -1) << radix;
    EXPECT_EQ(DrawLabeledIntWithFontW(0, 0, u"a", 5, radix, kColour, font, 0), -1) << radix;
  }
  EXPECT_EQ(DrawFloatWithFont(0, 0, 1.0, -1, kColour, font, 0), -1);
  EXPECT_EQ(DrawFormattedTextWithFont(0, 0, kColour, 12345, "%d", 1), -1);  // no such font
  // A formatted text is cut at 2,048 units with the terminator: with line
  // feeds passed over, 2,046 of them and "iW" keep only the i.
  SetTextIgnoreLineFeeds(1);
  // The feeds take 2,046 units, i is the 2,047th and the terminator the 2,048th, which leaves no
  // place for W.
  const std::string feeds(2046, '\n');
  const std::u16string wideFeeds(2046, u'\n');
  int got, want;
  EXPECT_TRUE(Drawn([&] { return DrawFormattedTextWithFont(10, 10, kColour, font, "%siW", feeds.c_str()); }, &got) ==
              Drawn([&] { return DrawTextWithFontW(10, 10, u"i", -1, kColour, font); }, &want));
  EXPECT_TRUE(Drawn([&] { return DrawFormattedTextWithFontW(10, 10, kColour, font, u"%siW", wideFeeds.c_str()); },
                    &got) == Drawn([&] { return DrawTextWithFontW(10, 10, u"i", -1, kColour, font); }, &want));
  // Shows that W does change the pixels, so the matches above mean it was really cut.
  EXPECT_FALSE(Drawn([&] { return DrawTextWithFontW(10, 10, u"iW", -1, kColour, font); }, &want) ==
               Drawn([&] { return DrawTextWithFontW(10, 10, u"i", -1, kColour, font); }, &got));
  // The setting is library-wide and would otherwise carry over into later tests.
  SetTextIgnoreLineFeeds(0);
}

}  // namespace
