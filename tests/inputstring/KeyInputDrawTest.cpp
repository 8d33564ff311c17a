// Drawing of text input on the software screen with a font whose characters
// are 10 pixels wide (4 x 4 ink at their top left, size 16: lines of 19):
// the key input scrolled to its cursor, its selection and blinking cursor on
// a stopped clock, the composition with its target clause, cursor and clause
// underlines, and the candidate window with its page, against a scripted
// input context.
#include <vector>

#include "../font/FontTestSupport.h"
#include "InputStringTestSupport.h"
#include "KvDrawShape.h"
#include "KvInputStringTestHooks.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "ScriptedIme.h"
#include "kernel32/Kernel32Clock.h"

namespace {

using namespace inputstringtest;

// A line is the font size plus three spaces of a tenth of it, in integer division: 16 + 1 * 3 =
// 19. Expected rows are computed from this, so it must agree with the line height the drawing
// uses.
constexpr int kCharWidth = 10, kSize = 16, kLine = kSize + (kSize / 10) * 3;
constexpr int64_t kMs = 1000000;

// One text draw as the observer reports it, kept so that a test can compare position and colours
// without reading glyph pixels.
struct DrawnLine {
  int x, y;
  std::u16string text;
  uint32_t colour, edge;
};
// Observe is a plain function without a context argument, so it finds the running fixture's list
// through this pointer. SetUp points it at lines_, and TearDown clears it before the fixture goes
// away.
std::vector<DrawnLine>* g_lines;

// Copies exactly `units` UTF-16 units, so the text needs no terminator and the record does not
// depend on the caller's buffer after the call.
void Observe(int x, int y, const char16_t* text, int units, uint32_t colour, uint32_t edge) {
  if (g_lines != nullptr) g_lines->push_back({x, y, std::u16string(text, static_cast<size_t>(units)), colour, edge});
}

uint32_t Rgb(int r, int g, int b) { return MakeScreenColor(r, g, b); }

// Fixture with the test font, a scripted input context and a drawing area of 200 x 200. Tests
// check a draw in two ways: by pixels of the software screen, through At and Col, and by the
// recorded text draws, through Find.
class KeyInputDraw : public FontTest {
 public:
  void SetUp() override {
    FontTest::SetUp();
    temp_.emplace("kvkeyinputdraw");
    LogSetFolder(temp_->Path().c_str());
    EnsureWinApiTable();
    // The table is copied before the scripted input context is installed, so TearDown can put the
    // earlier entries back.
    saved_ = WinApi;
    InstallScriptedIme(&ime_);
    WindowSystemState.mainWindow = kWindow;  // the window whose input context the IME notices go to
    SetInactiveRunAllowed(1);  // a window that never becomes active: drawing must not wait for it
    ASSERT_EQ(TextInput_Initialize(), 0);
    FontHandleData* record = MakeFont(KV_FONTTYPE_NORMAL, kSize, kSize, 0, 64);
    ASSERT_NE(record, nullptr);
    BitImage block(4, 4);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) block.Set(x, y);
    int slot = 0;
    // Glyphs exist for these characters alone, so a test that draws other text has to add its
    // characters here.
    for (char16_t c : std::u16string(u"abcdeW 0123456789:/")) {
      // The space has no pixels and a size of 0 x 0 but the same advance, so column n starts at x
      // = 10 * n for every character stored here.
      const bool ink = c != u' ';
      ASSERT_EQ(Font_StoreGlyph(record, &record->cache.slots[slot++], c, 0, ink ? 0 : 1, 0,
                                ink ? block.bytes.data() : nullptr, ink ? 4 : 0, ink ? 4 : 0, block.pitch, 0, 0,
                                kCharWidth, 0),
                0);
    }
    font_ = record->header.Handle;
    ASSERT_EQ(QueryFontSize(font_), kSize);
    SetKeyInputFont(font_);
    // Counted once the font and its glyphs exist, so the comparison in TearDown shows what the
    // test itself left behind. It has to stay ahead of anything a test allocates.
    blocks_ = GetLiveBlockCount();
    Area(0, 0, 200, 200);
    g_lines = &lines_;
    TextInput_SetDrawObserver(Observe);
  }
  void TearDown() override {
    // The observer is detached before its list pointer is cleared. Further down, the key inputs
    // are deleted and text input is terminated before the block count, so that what they hold is
    // released by then.
    TextInput_SetDrawObserver(nullptr);
    g_lines = nullptr;
    kernel32::Kernel32_SetFakeClockNs(-1);
    TextInput_DeleteAllKeyInputs();
    TextInputState.compositionActive = 0;
    SetImeEnabled(0);
    WindowSystemState.mainWindow = nullptr;
    SetInactiveRunAllowed(0);
    TextInput_Terminate();
    EXPECT_EQ(GetLiveBlockCount(), blocks_) << "every block of a draw is freed";
    WinApi = saved_;
    SetClipRect(0, 0, GraphicsSystem.softwareScreen.width, GraphicsSystem.softwareScreen.height);
    FontTest::TearDown();
    temp_.reset();
  }

  static void Area(int left, int top, int right, int bottom) {
    // The clip is opened to the whole screen before the fill, so that clearing does not depend on
    // the area an earlier step left set.
    SetClipRect(0, 0, GraphicsSystem.softwareScreen.width, GraphicsSystem.softwareScreen.height);
    MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
    SetClipRect(left, top, right, bottom);
  }
  // The top byte is masked off here and in Col, so pixels and table colours compare by their 24
  // colour bits alone.
  static uint32_t At(int x, int y) { return MemImg_ReadPixel(&GraphicsSystem.softwareScreen, x, y) & 0xFFFFFF; }
  static uint32_t Col(int index) { return static_cast<uint32_t>(TextInputState.colours[index]) & 0xFFFFFF; }
  // Moves the stopped clock by milliseconds converted to nanoseconds: 500 adds 500000000. The sum
  // needs 64 bits, as the blink test starts at 100000 ms, which is 100000000000 ns.
  void Advance(int ms) {
    now_ += ms * kMs;
    kernel32::Kernel32_SetFakeClockNs(now_);
  }
  static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return TextInput_HandleImeMessage(kWindow, message, wParam, lParam);
  }
  // An open IME composing `text` with its cursor at `cursor` (characters).
  void Compose(const std::u16string& text, int cursor, std::vector<int32_t> clauses = {},
               std::vector<uint8_t> attributes = {}) {
    // The open state is reported and asserted before the composition starts, because
    // DrawImeComposition gives -1 without an open IME and a later failure would be harder to
    // trace.
    SetImeEnabled(1);
    Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    ASSERT_EQ(TextInputState.imeOpen, 1);
    Send(WM_IME_STARTCOMPOSITION);
    // The context is filled before the message goes out, since the message carries flags and no
    // text. Clauses are boundaries including the end, so {0, 1, 2} means two clauses of one
    // character; attributes hold one byte per character.
    ime_.composition = text;
    ime_.cursor = cursor;
    ime_.clauses = std::move(clauses);
    ime_.attributes = std::move(attributes);
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
  }
  // Candidates "c0", "c1", ... with the selection.
  void Candidates(int count, int selection) {
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i) {
      const std::string digits = std::to_string(i);
      texts.push_back(u"c" + std::u16string(digits.begin(), digits.end()));
    }
    ime_.candidates = MakeCandidates(texts, static_cast<DWORD>(selection));
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
    ASSERT_EQ(TextInput_CandidateCount(), count);
  }
  // The text is set before both positions because they are limited to its length. The setter
  // returns the draw start it really took, so a clamped one fails here and not in the caller's
  // expectations.
  int Key(const std::u16string& text, int cursor, int drawStart = 0, int maximum = 40) {
    const int handle = CreateKeyInput(maximum, 1, 0, 0, 0, 0);
    EXPECT_NE(handle, -1);
    EXPECT_EQ(SetKeyInputTextW(text.c_str(), handle), 0);
    EXPECT_EQ(SetKeyInputCursor(cursor, handle), 0);
    EXPECT_EQ(SetKeyInputDrawStart(drawStart, handle), drawStart);
    return handle;
  }
  // Gives the first record with exactly this text, so a test that draws repeatedly clears lines_
  // in between. The pointer leads into the vector and must not be used after the next draw or
  // clear.
  const DrawnLine* Find(const std::u16string& text) const {
    for (const DrawnLine& line : lines_)
      if (line.text == text) return &line;
    return nullptr;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  WinApiTable saved_;
  ScriptedIme ime_;
  std::vector<DrawnLine> lines_;
  int font_ = -1;
  int blocks_ = 0;
  int64_t now_ = 0;
};

TEST_F(KeyInputDraw, TheDrawStartFollowsTheCursor) {
  struct Case {
    const char* name;
    int areaBottom;  // area from (0, 0) to (100, areaBottom)
    int length, cursor, drawStart;
    int want;
  };
  const int perLine = 100 / kCharWidth;
  // With ten columns a single line needs a start of at least cursor - 10: cursor 15 gives 5 and
  // cursor 12 gives 2, which puts the cursor right after the last shown character. Two lines hold
  // twenty, so cursor 25 gives 5. A start between that limit and the cursor stays, such as 4 for
  // cursor 12, unless the whole text fits, which brings it back to 0.
  const Case cases[] = {
      {"one line: typing past the edge keeps the cursor on it", kLine, 15, 15, 0, 15 - perLine},
      {"one line: the cursor before the draw start scrolls back", kLine, 15, 3, 5, 3},
      {"one line: a cursor inside the text", kLine, 15, 12, 0, 12 - perLine},
      {"one line: a cursor already visible keeps the start", kLine, 15, 12, 4, 4},
      {"a text that fits starts at its first character", 100, 5, 5, 3, 0},
      {"two lines: the cursor may sit on the second", 2 * kLine, 25, 25, 0, 25 - 2 * perLine},
  };
  // A new key input for each case, because the draw itself changes the draw start that is read
  // afterwards.
  for (const Case& c : cases) {
    const int handle = Key(std::u16string(static_cast<size_t>(c.length), u'a'), c.cursor, c.drawStart);
    ASSERT_EQ(SetKeyInputClipArea(0, 0, 100, c.areaBottom, handle), 0);
    EXPECT_EQ(DrawKeyInput(0, 0, handle, 0), 0) << c.name;
    EXPECT_EQ(GetKeyInputDrawStart(handle), c.want) << c.name;
    DestroyKeyInput(handle);
  }
}

TEST_F(KeyInputDraw, TypingOnOneLineScrollsForwardAndTheCursorScrollsBack) {
  const int handle = CreateKeyInput(40, 1, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  ASSERT_EQ(SetKeyInputClipArea(0, 0, 100, kLine, handle), 0);
  const int perLine = 100 / kCharWidth;
  // The start is adjusted during a draw, so one follows each character: it stays 0 up to the tenth
  // and becomes 1 with the eleventh.
  for (int typed = 1; typed <= 15; ++typed) {
    ASSERT_EQ(QueueInputCharW(u'a'), 0);
    ASSERT_EQ(TextInput_ProcessFrame(), 0);
    ASSERT_EQ(DrawKeyInput(0, 0, handle, 0), 0);
    EXPECT_EQ(GetKeyInputDrawStart(handle), typed > perLine ? typed - perLine : 0) << typed << " typed";
  }
  // One frame step applies all eight queued codes and takes the cursor from 15 to 7, still right
  // of the start at 5. The four codes after that take it to 3, left of the start.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(QueueInputCharW(KV_CTRL_LEFT), 0);
  ASSERT_EQ(TextInput_ProcessFrame(), 0);
  ASSERT_EQ(GetKeyInputCursor(handle), 7);
  ASSERT_EQ(DrawKeyInput(0, 0, handle, 0), 0);
  EXPECT_EQ(GetKeyInputDrawStart(handle), 5) << "still visible: the start stays";
  for (int i = 0; i < 4; ++i) ASSERT_EQ(QueueInputCharW(KV_CTRL_LEFT), 0);
  ASSERT_EQ(TextInput_ProcessFrame(), 0);
  ASSERT_EQ(DrawKeyInput(0, 0, handle, 0), 0);
  EXPECT_EQ(GetKeyInputDrawStart(handle), 3) << "before the draw start: back to the cursor";
}

TEST_F(KeyInputDraw, CursorSelectionAndText) {
  const int handle = Key(u"abcde", 1);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  ASSERT_EQ(SetKeyInputSelection(3, 5, handle), 0);
  SetKeyInputColorByIndex(2, static_cast<int>(Rgb(0, 255, 0)));
  SetKeyInputColorByIndex(5, static_cast<int>(Rgb(0, 0, 255)));
  SetKeyInputColorByIndex(3, static_cast<int>(Rgb(255, 0, 0)));
  // Set again after the selection, so that the draw surely has the cursor at 1. The selection must
  // survive this, as the checks below expect it from x = 30 up to 50.
  SetKeyInputCursor(1, handle);
  ASSERT_EQ(DrawKeyInput(0, 0, handle, 0), 0);
  // Ink fills rows 0 to 3 of a cell, so row 8 shows the boxes without text over them. The cursor
  // box starts at x = 10.
  EXPECT_EQ(At(kCharWidth, 8), Col(2)) << "the cursor box before the second character";
  EXPECT_EQ(At(kCharWidth + 1, kSize - 1), Col(2));
  EXPECT_EQ(At(kCharWidth + 1, kSize), 0u) << "as high as the font";
  EXPECT_EQ(At(kCharWidth + 3, 8), 0u) << "two pixels wide";
  EXPECT_EQ(At(0, 0), Col(0)) << "unselected text";
  EXPECT_EQ(At(3 * kCharWidth + 6, 8), Col(5)) << "selection background";
  EXPECT_EQ(At(3 * kCharWidth, 0), Col(3)) << "selected text";
  EXPECT_EQ(At(5 * kCharWidth + 1, 8), 0u) << "the selection ends with it";
}

TEST_F(KeyInputDraw, BadHandleAndEmptyArea) {
  EXPECT_EQ(DrawKeyInput(0, 0, 12345, 0), -1);
  const int handle = Key(u"ab", 2);
  // Left equals right, so the area has no width and the draw fails although the handle is good.
  SetClipRect(10, 10, 10, 50);
  EXPECT_EQ(DrawKeyInput(0, 0, handle, 0), -1);
  Area(0, 0, 200, 200);
  // Now the draw area is good and the key input's own clip area is empty. The clip read back below
  // shows that a failed draw restores it too.
  ASSERT_EQ(SetKeyInputClipArea(5, 5, 5, 5, handle), 0);
  EXPECT_EQ(DrawKeyInput(0, 0, handle, 0), -1);
  RECT area;
  GetClipRect(&area);
  EXPECT_EQ(area.right, 200) << "the draw area is put back";
}

TEST_F(KeyInputDraw, TheCursorBlinksOnTheClockAndShowsAfterAKey) {
  const int handle = Key(u"ab", 1);
  ActivateKeyInput(handle);
  SetKeyInputColorByIndex(2, static_cast<int>(Rgb(0, 255, 0)));
  now_ = 100000 * kMs;  // a stopped clock from here on
  kernel32::Kernel32_SetFakeClockNs(now_);
  // Switched on with the clock already stopped, so the first period begins at a known time.
  ASSERT_EQ(SetKeyInputCursorBlink(1), 0);
  struct Step {
    int advanceMs;
    int visible;
  };
  // The cursor changes when more than 500 ms have passed since its last change: at 500 it still
  // shows, at 501 it goes. 300 ms later it is still hidden, and another 201 make 501 again, so it
  // returns.
  const Step steps[] = {{0, 1}, {500, 1}, {1, 0}, {300, 0}, {201, 1}, {501, 0}};
  int i = 0;
  for (const Step& s : steps) {
    Advance(s.advanceMs);
    // Cleared for each step, or a cursor box of the step before would still be on the screen when
    // the cursor is hidden.
    Area(0, 0, 200, 200);
    DrawKeyInput(0, 0, handle, 0);
    EXPECT_EQ(TextInputState.cursorVisible, s.visible) << "step " << i;
    EXPECT_EQ(At(kCharWidth, 8) == Col(2), s.visible == 1) << "step " << i;
    ++i;
  }
  // This is 100 ms after the last step hid the cursor, too early for a blink, so the key alone
  // must bring it back.
  Advance(100);
  ASSERT_EQ(QueueInputCharW(u'c'), 0);
  ASSERT_EQ(TextInput_ProcessFrame(), 0);
  DrawKeyInput(0, 0, handle, 0);
  EXPECT_EQ(TextInputState.cursorVisible, 1) << "a key shows the cursor at once";
  SetKeyInputCursorBlink(0);
  // Cleared by hand to show that the draw sets it again when blinking is off.
  TextInputState.cursorVisible = 0;
  DrawKeyInput(0, 0, handle, 0);
  EXPECT_EQ(TextInputState.cursorVisible, 1) << "without blinking the cursor always shows";
}

TEST_F(KeyInputDraw, OnlyTheActiveInputShowsCursorAndComposition) {
  const int active = Key(u"ab", 1), other = Key(u"ab", 1);
  ActivateKeyInput(active);
  Compose(u"abc", 1);
  SetKeyInputColorByIndex(2, static_cast<int>(Rgb(0, 255, 0)));
  ASSERT_EQ(DrawKeyInput(0, 0, other, 1), 0);
  EXPECT_NE(At(kCharWidth, 8), Col(2));
  // The observer is not told of a key input's own text, or "ab" would be listed here.
  EXPECT_TRUE(lines_.size() == 0) << "no composition text";
  ASSERT_EQ(DrawKeyInput(0, 0, active, 1), 0);
  EXPECT_EQ(At(kCharWidth, 8), Col(8)) << "the composition's background covers the key input's cursor";
  const DrawnLine* first = Find(u"a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->x, kCharWidth) << "the composition starts at the cursor";
  // The composition starts at x = 10 and its cursor stands at 1, which gives x = 20.
  EXPECT_EQ(At(kCharWidth + kCharWidth, 8), Col(9)) << "the composition cursor after its first character";
}

TEST_F(KeyInputDraw, EdgeColoursFollowTheirSetFlags) {
  // Two clauses of one character: "a" is plain and "b" is the target through its attribute 1. They
  // are drawn as separate texts, so Find can look up both.
  Compose(u"ab", 0, {0, 1, 2}, {0, 1});
  struct Case {
    const char* name;
    int index;  // colour set before the draw, -1 none
    uint32_t plainEdge, targetEdge;  // expected: colour indices
  };
  // An edge whose colour was not set takes the background of its clause, 8 for the plain one and
  // 13 for the target. Setting 7 or 12 affects its own clause's edge and leaves the other.
  const Case cases[] = {{"neither set", -1, 8, 13}, {"7 set", 7, 7, 13}, {"12 set", 12, 8, 12}};
  for (const Case& c : cases) {
    // Drops the flag the case before may have set, so each case starts with neither colour set.
    for (int index : {7, 12}) ResetKeyInputColor(index);
    if (c.index >= 0) SetKeyInputColorByIndex(c.index, static_cast<int>(Rgb(1, 2, 3)));
    lines_.clear();
    ASSERT_EQ(DrawImeComposition(0, 0, 5, 0), 0);
    const DrawnLine *plain = Find(u"a"), *target = Find(u"b");
    ASSERT_TRUE(plain != nullptr && target != nullptr);
    EXPECT_EQ(plain->colour & 0xFFFFFF, Col(6)) << c.name;
    EXPECT_EQ(plain->edge & 0xFFFFFF, Col(c.plainEdge)) << c.name;
    EXPECT_EQ(target->colour & 0xFFFFFF, Col(11)) << c.name;
    EXPECT_EQ(target->edge & 0xFFFFFF, Col(c.targetEdge)) << c.name;
  }
  EXPECT_EQ(At(5, 8), Col(8)) << "plain background";
  EXPECT_EQ(At(kCharWidth + 5, 8), Col(13)) << "target background";
}

TEST_F(KeyInputDraw, ColourIndicesAndResets) {
  EXPECT_EQ(SetKeyInputColorByIndex(23, 1), -1);
  EXPECT_EQ(SetKeyInputColorByIndex(-1, 1), -1);
  EXPECT_EQ(ResetKeyInputColor(23), -1);
  // These three colours have a flag that tells a set colour from the default, held in slots 0, 1
  // and 2 in this order. A reset must restore the colour and clear the flag together.
  const int flagged[3] = {7, 12, 18};
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(SetKeyInputColorByIndex(flagged[slot], 5), 0);
    EXPECT_EQ(TextInputState.colourSet[slot], 1);
    EXPECT_EQ(ResetKeyInputColor(flagged[slot]), 0);
    EXPECT_EQ(TextInputState.colourSet[slot], 0);
    EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[flagged[slot]]), Rgb(0, 0, 0));
  }
  SetKeyInputColorByIndex(21, 5);
  ResetKeyInputColor(21);
  EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[21]), Rgb(255, 255, 20));
}

TEST_F(KeyInputDraw, TheSeventeenColoursMapOntoTheTable) {
  // Argument n (1-based) carries the value 1000 + n.
  auto run = [](int64_t arg3, int64_t arg11, bool restAll) {
    int64_t a[18];
    for (int n = 1; n <= 17; ++n) a[n] = restAll ? 1000 + n : -1;
    a[3] = arg3;
    a[11] = arg11;
    return SetKeyInputColors(a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                             a[15], a[16], a[17]);
  };
  // No argument has this value, so it marks the colours the call leaves alone: 11, 12 and 18 still
  // hold 7 afterwards.
  for (int i = 0; i < KV_KEYINPUT_COLOURS; ++i) TextInputState.colours[i] = 7;
  ASSERT_EQ(run(1003, 1011, true), 0);
  // Some arguments fill two colours: 1 goes to colours 0 and 14, 6 to 13 and 16, and 8 to 1 and
  // 15.
  const int want[KV_KEYINPUT_COLOURS] = {1001, 1008, 1002, 1014, 1015, 1013, 1016, 1017, 1003, 1004, 1005, 7,
                                         7,    1006, 1001, 1008, 1006, 1009, 7,    1011, 1012, 1007, 1010};
  for (int i = 0; i < KV_KEYINPUT_COLOURS; ++i) EXPECT_EQ(TextInputState.colours[i], want[i]) << "colour " << i;
  EXPECT_EQ(TextInputState.colourSet[0], 1) << "argument 17 sets colour 7 with its flag";

  struct Case {
    const char* name;
    int64_t arg3, arg11;
    int32_t want8, want19;
  };
  // The cases share one table and must run in this order. Argument 3 sets colour 8, and colour 19
  // as well when argument 11 is -1. With both at -1 the 2003 of the first case stays, and 3011
  // then gives colour 19 its own value.
  const Case cases[] = {
      {"frame from argument 3", 2003, -1, 2003, 2003},
      {"both -1 keep", -1, -1, 2003, 2003},
      {"frame of its own", 3003, 3011, 3003, 3011},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.arg3, c.arg11, false), 0);
    EXPECT_EQ(TextInputState.colours[8], c.want8) << c.name;
    EXPECT_EQ(TextInputState.colours[19], c.want19) << c.name;
  }
  // Arguments 12 to 15 at -1 set their fixed colours.
  EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[20]), Rgb(0, 0, 0));
  EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[5]), Rgb(255, 255, 255));
  EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[3]), Rgb(0, 0, 0));
  EXPECT_EQ(static_cast<uint32_t>(TextInputState.colours[4]), Rgb(128, 128, 128));
  EXPECT_EQ(TextInputState.colours[0], 1001) << "-1 keeps the others";
}

TEST_F(KeyInputDraw, ACandidatePageWithItsNumbersAndPageLine) {
  Compose(u"ab", 0);
  // Index 7 in pages of five: the page starts at 7 / 5 * 5 = 5, shows c5 to c9 and has the
  // selection in row 7 - 5 + 1 = 3.
  Candidates(12, 7);
  ASSERT_EQ(DrawImeComposition(10, 10, 5, 1), 0);
  // The padding inside the window is 16 / 3 = 5. The window's top lies one and a half sizes below
  // the composition's: 10 + 16 + 8 = 34.
  const int sy = kSize, third = sy / 3;
  const int top = 10 + sy + sy / 2;
  for (int row = 1; row <= 5; ++row) {
    std::u16string text = std::u16string(1, static_cast<char16_t>(u'0' + row)) + u":c" +
                          std::u16string(1, static_cast<char16_t>(u'0' + 4 + row));
    const DrawnLine* line = Find(text);
    ASSERT_NE(line, nullptr) << "row " << row;
    EXPECT_EQ(line->x, 10 + third);
    EXPECT_EQ(line->y, top + third + (row - 1) * sy);
    EXPECT_EQ(line->colour & 0xFFFFFF, Col(row == 3 ? 16 : 14)) << "the selection is the third row";
  }
  EXPECT_EQ(Find(u"6:c10"), nullptr);
  const DrawnLine* page = Find(u"8/12");
  ASSERT_NE(page, nullptr);
  const int widest = 4 * kCharWidth;  // "1:c5" and "8/12"
  // The page line counts the selection from 1 and ends where the widest row ends. Here both are
  // four characters wide, so it starts at x = 15 like the rows.
  EXPECT_EQ(page->x, 10 + third + widest - 4 * kCharWidth);
  EXPECT_EQ(page->y, top + third + 5 * sy);
  // Right is 10 + 10 + 40 = 60 and bottom is 34 + 96 + 10 = 140, for five rows, the page line and
  // the padding. Both lie just outside, so the frame's last pixel is (59, 139).
  const int right = 10 + 2 * third + widest, bottom = top + 6 * sy + 2 * third;
  EXPECT_EQ(At(10, top), Col(19)) << "frame";
  EXPECT_EQ(At(right - 1, bottom - 1), Col(19));
  EXPECT_EQ(At(right - 3, top + 2), Col(20)) << "background";
  EXPECT_EQ(At(right + 1, top + 2), 0u);
  // The comparison includes the order: the page size is sent before the page start.
  const std::vector<std::pair<DWORD, DWORD>> notices = {{NI_SETCANDIDATE_PAGESIZE, 5}, {NI_SETCANDIDATE_PAGESTART, 5}};
  EXPECT_EQ(ime_.pageNotices, notices);
}

TEST_F(KeyInputDraw, TheSelectedBarNeedsItsColour) {
  Compose(u"ab", 0);
  Candidates(3, 1);
  const int sy = kSize, third = sy / 3, top = sy + sy / 2;
  // This is 24 + 5 + 16 + 8 = 53. The second row covers 45 to 60 and its ink ends at 48, so the
  // pixel shows either the bar or the window's background.
  const int barY = top + third + sy + sy / 2;  // inside the second row, below the text's ink
  struct Case {
    const char* name;
    int step;  // 0 default, 1 set, 2 reset
    bool bar;
  };
  // The order is part of the test: the default has to be seen before the colour is set, and the
  // reset has to follow the set.
  const Case cases[] = {{"default", 0, false}, {"set", 1, true}, {"reset", 2, false}};
  for (const Case& c : cases) {
    if (c.step == 1) SetKeyInputColorByIndex(18, static_cast<int>(Rgb(0, 0, 200)));
    if (c.step == 2) ResetKeyInputColor(18);
    Area(0, 0, 200, 200);
    ASSERT_EQ(DrawImeComposition(0, 0, 5, 1), 0);
    EXPECT_EQ(At(third + 30, barY) == (Rgb(0, 0, 200) & 0xFFFFFF), c.bar) << c.name;
  }
}

TEST_F(KeyInputDraw, TheWindowGoesAboveWhenThereIsRoomElseUpToTheBottom) {
  Compose(u"ab", 0);
  Candidates(5, 0);
  const int sy = kSize, third = sy / 3, rows = 6, height = rows * sy + 2 * third;
  struct Case {
    const char* name;
    int y;
    int wantTop;
  };
  // The window is 6 * 16 + 10 = 106 high. At y = 20 it runs from 44 to 150 and fits below. At 150
  // it would end at 280, so it goes above, to 150 - 8 - 106 = 36. At 100 it would end at 230 below
  // and start at -14 above, so it is moved to 200 - 106 = 94.
  const Case cases[] = {
      {"below the composition", 20, 20 + sy + sy / 2},
      {"above the composition", 150, 150 - sy / 2 - height},
      {"pushed up to the area's bottom", 100, 200 - height},
  };
  for (const Case& c : cases) {
    lines_.clear();
    Area(0, 0, 200, 200);
    ASSERT_EQ(DrawImeComposition(10, c.y, 5, 1), 0);
    const DrawnLine* first = Find(u"1:c0");
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_EQ(first->y, c.wantTop + third) << c.name;
  }
  lines_.clear();
  Area(0, 0, 200, 200);
  // The window is 10 + 40 = 50 wide and would pass the right edge from x = 180, so it moves to 150
  // and its text to 155.
  ASSERT_EQ(DrawImeComposition(180, 20, 5, 1), 0);
  const DrawnLine* first = Find(u"1:c0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->x, 200 - (2 * third + 4 * kCharWidth) + third) << "kept inside the right edge";
}

TEST_F(KeyInputDraw, ClauseUnderlinesOnEveryLineTheyCover) {
  SetKeyInputColorByIndex(10, static_cast<int>(Rgb(0, 200, 0)));
  // "abc" as one clause starting at 180: "ab" on the first line, "c" on the
  // next; "de" the target clause.
  Compose(u"abcde", 0, {0, 3, 5}, {0, 0, 0, 1, 1});
  // The first two characters fill x = 180 to 199. "c" continues at x = 0 of the second line, and
  // the target clause follows from 10 to 29.
  ASSERT_EQ(DrawImeComposition(180, 0, 5, 0), 0);
  // The line space is 1, so row 17 belongs to a plain underline and row 18 does not. On the second
  // line the target's underline does reach that row, at 19 + 18 = 37.
  const int space = kSize / 10, u = Col(10);
  EXPECT_EQ(At(181, kSize + space), static_cast<uint32_t>(u)) << "first line of the clause";
  EXPECT_EQ(At(199, kSize + space), static_cast<uint32_t>(u));
  EXPECT_NE(At(185, kSize + 2 * space), static_cast<uint32_t>(u)) << "two line spaces for a plain clause";
  EXPECT_EQ(At(5, kLine + kSize + space), static_cast<uint32_t>(u)) << "its part on the second line";
  EXPECT_EQ(At(25, kLine + kSize + 2 * space), static_cast<uint32_t>(u)) << "three for the target clause";
  EXPECT_NE(At(35, kLine + kSize + space), static_cast<uint32_t>(u)) << "nothing after the text";
}

TEST_F(KeyInputDraw, NoCompositionWithoutAnOpenIme) {
  EXPECT_EQ(DrawImeComposition(0, 0, 5, 1), -1);
  EXPECT_EQ(DrawImeModeText(0, 0), 0);
  EXPECT_TRUE(lines_.empty());
  // The IME is open now, so the result changes from -1 to 0 although there is still no text to
  // draw.
  Compose(u"", 0);
  EXPECT_EQ(DrawImeComposition(0, 0, 5, 1), 0) << "an empty composition draws nothing";
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
