// The on-screen log on the software back end of the running library (Xvfb in
// scripts/test): what the adding calls store (tabs, line feeds, carriage
// returns, wrapping at 254 units and at the screen width, scrolling past the
// visible lines, surrogate pairs, colours), what the present draws over the
// frame and puts back, and a capture of coloured lines over a picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../platform/FontTestSupport.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"
#include "KvScreenDump.h"
#include "KvScreenLog.h"
#include "KvSettleActive.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Reads a stored row up to its terminator, so units left behind it from longer text don't count.
std::u16string Line(int line) { return std::u16string(OnScreenLog.text[line]); }

// This needs a process in which the library hasn't started yet, hence its place before the display
// suite. The calls return 0 all the same, so the result alone doesn't show whether anything was
// stored or shown.
TEST(ScreenLogBeforeStart, CallsDoNothing) {
  ASSERT_FALSE(IsLibraryRunning());
  EXPECT_EQ(ScreenPrint("x%d", 1), 0);
  EXPECT_EQ(ScreenPutsWide(u"y", 1), 0);
  EXPECT_EQ(SetScreenLogVisible(1), 0);
  EXPECT_EQ(ScreenLog_Draw(), 0);
  EXPECT_EQ(OnScreenLog.started, 0);
  EXPECT_EQ(GetScreenLogVisible(), 0);
}

class ScreenLogDisplay : public ::testing::Test {
 protected:
  // The library is started once for the whole suite, so settings changed by one test reach the
  // next unless they are put back. Without a display nothing is started, and SetUp skips each
  // test.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    temp_ = new kvtest::ScopedTempDir("kvscreenlog");
    std::filesystem::create_directory(temp_->Path() + "/run");
    // The XDG runtime directory has to be accessible to its owner alone.
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    fonttest::FontFolder::Get().UseFonts();
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    SetScreenMode(640, 480, 32, 60);
    // The result is kept for SetUp to assert, so a failed start fails each test instead of letting
    // it run on a dead library.
    started_ = LibraryStartup() == 0 && kvtest::SettleAppWindowActive();
  }
  // This also runs when there was no display: the shutdown is then skipped and deleting the null
  // pointer does nothing. The library goes down before the temporary directory it was pointed at
  // is removed.
  static void TearDownTestSuite() {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    delete temp_;
    temp_ = nullptr;
  }
  // Every test begins with an empty, hidden log, the log's own font and white text on black. Clip,
  // blending and brightness are not reset here.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    ASSERT_TRUE(started_);
    ASSERT_EQ(OnScreenLog.started, 1) << "started by the library's start-up";
    ScreenClear();
    SetScreenLogFont(0);
    SetScreenLogColors(static_cast<int>(MakeScreenColor(255, 255, 255)), static_cast<int>(MakeScreenColor(0, 0, 0)));
  }
  static inline kvtest::ScopedTempDir* temp_ = nullptr;
  static inline bool started_ = false;
};

// A tab is stored as four spaces wherever it falls, not as a jump to a tab stop: "a" ends at
// column 1 and "b" lands at column 5. A carriage return is dropped. The 1 passed to ScreenPuts
// adds a break, which moves the line from 1 to 2.
TEST_F(ScreenLogDisplay, TabsLineFeedsAndCarriageReturns) {
  EXPECT_EQ(ScreenPrint("a\tb\n"), 0);
  EXPECT_EQ(Line(0), u"a    b");
  EXPECT_EQ(OnScreenLog.line, 1);
  EXPECT_EQ(OnScreenLog.column, 0);
  EXPECT_EQ(GetScreenLogVisible(), 1);
  EXPECT_EQ(ScreenPuts("x\ry", 1), 0);
  EXPECT_EQ(Line(1), u"xy");
  EXPECT_EQ(OnScreenLog.line, 2);
}

TEST_F(ScreenLogDisplay, LinesWrapAt254UnitsAndAtTheScreenWidth) {
  // A font whose 'i' has no width: only the unit count wraps.
  const int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
  FontHandleData* font = Font_CheckHandle(handle);
  ASSERT_NE(font, nullptr);
  font->metrics.maxWidth = font->metrics.height = font->metrics.size = 16;
  font->metrics.codePage = 0xFFFF;
  FontCreateParams params{};
  params.textureCacheOff = 1;
  ASSERT_EQ(Font_SetupGlyphCache(&params, font, 0), 0);
  const uint8_t dot[4] = {0x80, 0, 0, 0};
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'i', 0, 0, 0, dot, 1, 1, 4, 0, 0, 0, 0), 0);
  SetScreenLogFont(handle);
  // 300 units with no width never reach the screen's edge, so the break comes from the count: 254
  // on the first line and 46 on the second.
  ScreenPutsWide(std::u16string(300, u'i').c_str(), 0);
  EXPECT_EQ(Line(0).size(), 254u);
  EXPECT_EQ(Line(1).size(), 46u);
  // The log goes back to its own font before the handle is deleted, so that it isn't left holding
  // a dead one.
  SetScreenLogFont(0);
  DeleteFontHandle(handle);
  // With the own font, the width: the first line stops before the screen's.
  ScreenClear();
  ScreenPutsWide(std::u16string(200, u'W').c_str(), 0);
  const int own = OnScreenLog.ownFont;
  const int first = MeasureTextWithFontW(OnScreenLog.text[0], 0, -1, own, 0);
  const int one = MeasureTextWithFontW(u"W", 1, -1, own, 0);
  // Together these two checks pin the exact place of the wrap: the line is narrower than 640, and
  // one more W would have reached it.
  EXPECT_LT(first, 640);
  EXPECT_GE(first + one, 640);
  // The lengths of all rows must add up to the 200 units printed, so wrapping neither drops nor
  // repeats one.
  size_t total = 0;
  for (int line = 0; line <= OnScreenLog.line; line++) total += Line(line).size();
  EXPECT_EQ(total, 200u);
}

// 480 / 16 = 30 rows. The break after L29 needs a 31st, so L0 scrolls off and the last row, 29, is
// left empty. L30 fills it without scrolling; the break before L31 then pushes L1 out.
TEST_F(ScreenLogDisplay, ThirtyLinesStayAtSixteenPixels) {
  for (int i = 0; i < 30; i++) ScreenPrint("L%d\n", i);
  EXPECT_EQ(OnScreenLog.line, 29);
  EXPECT_EQ(Line(0), u"L1");
  EXPECT_EQ(Line(28), u"L29");
  ScreenPrint("L30");
  EXPECT_EQ(Line(29), u"L30");
  ScreenPrint("\nL31");
  EXPECT_EQ(Line(0), u"L2");
  EXPECT_EQ(Line(29), u"L31");
}

// The pair takes two columns, and x makes three. Its width must be that of the single character;
// measuring each half alone could add up to something else.
TEST_F(ScreenLogDisplay, ASurrogatePairIsTwoUnitsMeasuredOnce) {
  ScreenPutsWide(u"\U00020B9Fx", 0);
  EXPECT_EQ(OnScreenLog.column, 3);
  const int own = OnScreenLog.ownFont;
  EXPECT_EQ(OnScreenLog.lineWidth, MeasureTextWithFontW(u"\U00020B9F", 2, -1, own, 0) +
                                       MeasureTextWithFontW(u"x", 1, -1, own, 0));
}

// Visibility and content are separate: the log can be shown while empty, but clearing always hides
// it and the next print shows it again.
TEST_F(ScreenLogDisplay, ClearHidesUntilTheNextPrint) {
  ScreenPrint("abc");
  EXPECT_EQ(GetScreenLogVisible(), 1);
  ScreenClear();
  EXPECT_EQ(GetScreenLogVisible(), 0);
  EXPECT_EQ(Line(0), u"");
  SetScreenLogVisible(1);
  EXPECT_EQ(GetScreenLogVisible(), 1);
  ScreenClear();
  ScreenPrint("d");
  EXPECT_EQ(GetScreenLogVisible(), 1);
}

TEST_F(ScreenLogDisplay, ColourRunsAndThePresentPutsTheSettingsBack) {
  const uint32_t red = MakeScreenColor(255, 0, 0), green = MakeScreenColor(0, 255, 0);
  SetScreenLogColors(static_cast<int>(red), static_cast<int>(MakeScreenColor(0, 0, 0)));
  ScreenPrint("HHHH");
  SetScreenLogColors(static_cast<int>(green), static_cast<int>(MakeScreenColor(0, 0, 0)));
  ScreenPrint("HHHH");
  EXPECT_EQ(static_cast<uint32_t>(OnScreenLog.colors[0][0][0]), red);
  // Colours are stored per unit, so the second run starts at column 4, right after the four units
  // of the first.
  EXPECT_EQ(static_cast<uint32_t>(OnScreenLog.colors[0][4][0]), green);
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  // A black frame makes sure that any pure red or green found later comes from the log.
  MemImg_FillRaw(screen, nullptr, 0);
  // These settings would all spoil the log if the present drew with them: the clip would cut off
  // the start of the first line, and the blending and brightness would dim its colours so that no
  // pure red or green remained.
  SetClipRect(10, 10, 100, 100);
  SetBlending(KV_BLEND_ALPHA, 128);
  SetBrightness(100, 150, 200);
  ASSERT_EQ(PresentScreen(), 0);
  EXPECT_EQ(GraphicsSystem.drawArea.left, 10);
  EXPECT_EQ(GraphicsSystem.drawArea.right, 100);
  EXPECT_EQ(GraphicsSystem.blendMode, KV_BLEND_ALPHA);
  EXPECT_EQ(GraphicsSystem.blendParam, 128);
  // 100, 150 and 200 are 0x64, 0x96 and 0xC8.
  EXPECT_EQ(GraphicsSystem.drawBright & 0xFFFFFF, 0x6496C8u);
  // The first run is red, the second green, drawn at full bright over the
  // whole screen.
  const int split = MeasureTextWithFontW(u"HHHH", 4, -1, OnScreenLog.ownFont, 0);
  int reds = 0, greens = 0, others = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 2 * split; x++) {
      const uint32_t p = MemImg_ReadPixel(screen, x, y) & 0xFFFFFF;
      // A pure colour on the wrong side of the split counts as an error. Smoothed edge pixels
      // match neither colour and are ignored.
      if (p == (red & 0xFFFFFF)) (x < split ? reds : others)++;
      else if (p == (green & 0xFFFFFF)) (x >= split ? greens : others)++;
    }
  EXPECT_GT(reds, 10);
  EXPECT_GT(greens, 10);
  EXPECT_EQ(others, 0);
  // SetUp doesn't restore these three, so they would carry over into the next test.
  SetClipRect(0, 0, 640, 480);
  SetBlending(KV_BLEND_NONE, 255);
  SetBrightness(255, 255, 255);
}

// The reset only marks the log's font for rebuilding; the next print makes it and clears the mark.
// The new handle is checked for validity and not against the old one, as its value may or may not
// differ.
TEST_F(ScreenLogDisplay, FontsResetMakeTheLogsFontAgain) {
  ScreenPrint("a");
  const int before = OnScreenLog.ownFont;
  ASSERT_GT(before, 0);
  ResetAllFonts();
  EXPECT_EQ(OnScreenLog.rebuild, 1);
  ScreenPrint("b");
  EXPECT_GT(OnScreenLog.ownFont, 0);
  EXPECT_EQ(IsFontHandleValid(OnScreenLog.ownFont), 1);
  EXPECT_EQ(OnScreenLog.rebuild, 0);
  // A size of 0 selects 16.
  SetScreenLogFontSize(0);
  EXPECT_EQ(OnScreenLog.fontSize, 16);
  EXPECT_EQ(QueryFontSize(OnScreenLog.ownFont), 16);
}

TEST_F(ScreenLogDisplay, ColouredLinesOverAPictureReachTheWindow) {
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  DrawFilledRectangle(0, 0, 640, 480, MakeScreenColor(20, 40, 80));
  DrawFilledRectangle(100, 0, 300, 200, MakeScreenColor(200, 180, 60));
  const uint32_t colours[3] = {MakeScreenColor(255, 80, 80), MakeScreenColor(80, 255, 80), MakeScreenColor(80, 80, 255)};
  for (int i = 0; i < 3; i++) {
    SetScreenLogColors(static_cast<int>(colours[i]), static_cast<int>(MakeScreenColor(0, 0, 0)));
    ScreenPrint("Line %d of the log over a picture\n", i + 1);
  }
  ASSERT_EQ(PresentScreen(), 0);
  // Handles messages still waiting for the window before the screen is captured.
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  // The dump covers the whole root window, so the client area's origin is needed to line up its
  // pixels with the frame's.
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  int mismatches = 0, coloured[3] = {0, 0, 0};
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      const uint32_t raw = MemImg_ReadPixel(screen, x, y) & 0xFFFFFF;
      // Every differing pixel is counted, but only the first ten are reported one by one.
      if (dump.Rgb(origin.x + x, origin.y + y) != raw && mismatches++ < 10) ADD_FAILURE() << x << "," << y;
      // Line i covers rows 16 * i to 16 * i + 15, and a colour counts only within its own line.
      // Neither rectangle uses any of the three colours, so a match there is log text.
      for (int i = 0; i < 3; i++) coloured[i] += raw == (colours[i] & 0xFFFFFF) && y >= 16 * i && y < 16 * (i + 1);
    }
  EXPECT_EQ(mismatches, 0);
  for (int i = 0; i < 3; i++) EXPECT_GT(coloured[i], 30) << i;
}

}  // namespace
