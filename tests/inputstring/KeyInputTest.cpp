// Key-input handles: their slots and check values, the insertion rules
// (maximum length in narrow bytes, refuse when full, character classes,
// number only), editing codes applied by the per-frame step, the position
// functions in narrow units, and the ended and cancelled states.
#include <cstring>

#include "InputStringTestSupport.h"
#include "KvHandle.h"

namespace {

using inputstringtest::TextInputTest;

using KeyInput = TextInputTest;

TEST_F(KeyInput, HandlesValidateBySlotAndCheck) {
  // A maximum below 1 is refused and takes no slot, as the next key input still gets slot 0.
  EXPECT_EQ(CreateKeyInput(0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(CreateKeyInput(-5, 0, 0, 0, 0, 0), -1);
  int first = CreateKeyInput(10, 0, 0, 0, 0, 0);
  ASSERT_GE(first, 0);
  // A handle holds its kind in bits 26 to 30, the check value in bits 18 to 25 and the slot in
  // bits 0 to 17.
  EXPECT_EQ((first >> 26) & 0x1F, KV_HANDLEKIND_KEYINPUT);
  EXPECT_EQ(first & 0x3FFFF, 0);
  EXPECT_EQ(GetKeyInputStatus(first), 0);
  EXPECT_EQ(GetActiveKeyInput(), -1) << "a new key input is not active";
  EXPECT_EQ(DestroyKeyInput(first), 0);
  EXPECT_EQ(GetKeyInputStatus(first), -1) << "a deleted handle no longer validates";
  EXPECT_EQ(DestroyKeyInput(first), -1);
  // The freed slot is used again. The changed check value is what keeps the old handle from
  // reaching the new key input.
  int second = CreateKeyInput(10, 0, 0, 0, 0, 0);
  EXPECT_EQ(second & 0x3FFFF, 0) << "the same slot";
  EXPECT_NE(second, first) << "another check value";
  EXPECT_EQ(GetKeyInputStatus(first), -1);
  // Flips the lowest bit of the kind while slot and check value stay right, so the kind must be
  // compared too.
  EXPECT_EQ(GetKeyInputStatus(second ^ (1 << 26)), -1) << "another kind";
  EXPECT_EQ(GetKeyInputStatus(-1), -1);
  EXPECT_EQ(GetKeyInputFloat(first), -1.0f);
}

TEST_F(KeyInput, The257thKeyInputIsRefused) {
  // Fills all 256 slots without freeing one. The next call must then fail and not take over a slot
  // in use.
  for (int i = 0; i < 256; ++i) ASSERT_GE(CreateKeyInput(4, 0, 0, 0, 0, 0), 0) << i;
  EXPECT_EQ(CreateKeyInput(4, 0, 0, 0, 0, 0), -1);
}

TEST_F(KeyInput, CheckValuesCycleWithout255) {
  int seen[256] = {};
  // Each handle is deleted at once, so the loop stays far from the slot limit. 600 rounds run
  // through the values 0 to 254 more than twice, enough to meet 255 if it were ever given out.
  for (int i = 0; i < 600; ++i) {
    int handle = CreateKeyInput(2, 0, 0, 0, 0, 0);
    ASSERT_GE(handle, 0);
    ++seen[(handle >> 18) & 0xFF];
    ASSERT_EQ(DestroyKeyInput(handle), 0);
  }
  EXPECT_EQ(seen[255], 0);
  EXPECT_GT(seen[254], 0);
}

// One row of the typing table: a key input made with these limits, its starting text and cursor,
// the units typed into it, and the text expected afterwards.
struct TypingCase {
  const char* name;
  int maximum;
  int flags[5];  // cancel, single-byte only, number only, double-byte only, newline
  int refuseWhenFull;
  const char16_t* before;  // set first (null: empty)
  int cursor;              // in narrow units, -1: leave at the end
  const char16_t* typed;
  const char16_t* after;
};

// With a maximum of 4, "abcd" is full, so "e" first removes the "d" and gives "abce"; refusing
// keeps "abcd", but does not stop an insertion before the end. A double-byte character counts 2:
// "a" and one of them fill 3, and a second one replaces the first. The control units are 8 for
// Backspace, 16 for Delete, 25 for End, 26 for Home, 28 for right and 29 for left.
const TypingCase kTyping[] = {
    {"FullTextLosesItsLastCharacter", 4, {}, 0, nullptr, -1, u"abcde", u"abce"},
    {"RefuseWhenFullKeepsTheText", 4, {}, 1, nullptr, -1, u"abcde", u"abcd"},
    {"InsertInTheMiddlePushesOffTheEnd", 4, {}, 0, u"abcd", 1, u"x", u"axbc"},
    {"RefuseWhenFullStillInsertsInTheMiddle", 4, {}, 1, u"abcd", 1, u"x", u"axbc"},
    {"DoubleByteAfterSingleFitsInThree", 3, {}, 0, nullptr, -1, u"aあ", u"aあ"},
    {"SecondDoubleByteReplacesTheFirst", 3, {}, 0, nullptr, -1, u"aあい", u"aい"},
    {"DoubleByteNeverFitsInOne", 1, {}, 0, nullptr, -1, u"あ", u""},
    {"SingleByteOnly", 10, {0, 1, 0, 0, 0}, 0, nullptr, -1, u"aあb", u"ab"},
    {"DoubleByteOnly", 10, {0, 0, 0, 1, 0}, 0, nullptr, -1, u"aあb", u"あ"},
    {"NumberOnlyLeadingMinus", 10, {0, 0, 1, 0, 0}, 0, nullptr, -1, u"-1.5", u"-1.5"},
    {"NumberOnlyMinusLaterDropped", 10, {0, 0, 1, 0, 0}, 0, nullptr, -1, u"12-", u"12"},
    {"NumberOnlySecondPointDropped", 10, {0, 0, 1, 0, 0}, 0, nullptr, -1, u"1.2.3", u"1.23"},
    {"NumberOnlyLettersDropped", 10, {0, 0, 1, 0, 0}, 0, nullptr, -1, u"4e2", u"42"},
    {"TabIsIgnored", 10, {}, 0, nullptr, -1, u"a\tb", u"ab"},
    {"EnterInsertsALineFeedWithNewlines", 10, {0, 0, 0, 0, 1}, 0, nullptr, -1, u"a\rb", u"a\nb"},
    {"BackspaceRemovesAPairWhole", 10, {}, 0, u"a\xD83D\xDE00", -1, u"\b", u"a"},
    {"BackspaceAtTheStartDoesNothing", 10, {}, 0, u"ab", 0, u"\b", u"ab"},
    {"DeleteRemovesThePairAtTheCursor", 10, {}, 0, u"\xD83D\xDE00z", 0, u"\x10", u"z"},
    {"DeleteAtTheEndDoesNothing", 10, {}, 0, u"ab", -1, u"\x10", u"ab"},
    {"RightStepsOverAPair", 10, {}, 0, u"\xD83D\xDE00z", 0, u"\x1C" u"x", u"\xD83D\xDE00xz"},
    {"LeftStepsOverAPair", 10, {}, 0, u"a\xD83D\xDE00", -1, u"\x1D" u"x", u"ax\xD83D\xDE00"},
    {"HomeGoesToTheLineStart", 10, {0, 0, 0, 0, 1}, 0, u"ab\ncd", -1, u"\x1A" u"x", u"ab\nxcd"},
    {"EndGoesToTheLineEnd", 10, {0, 0, 0, 0, 1}, 0, u"ab\ncd", 0, u"\x19" u"x", u"abx\ncd"},
    {"PageKeysAreInsertedAsCharacters", 10, {}, 0, nullptr, -1, u"a\x17\x15", u"a\x17\x15"},
};

class Typing : public TextInputTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, LeavesTheExpectedText) {
  const TypingCase& c = GetParam();
  // This setting belongs to the library and not to the key input, so it is put back to 0 at the
  // end, or later tests would run with it.
  SetKeyInputRefuseWhenFull(c.refuseWhenFull);
  int handle = Active(c.maximum, c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4]);
  if (c.before != nullptr) {
    ASSERT_EQ(SetKeyInputTextW(c.before, handle), 0);
  }
  // Setting a text leaves the cursor at its end, so the cases with -1 type or delete there.
  if (c.cursor >= 0) {
    ASSERT_EQ(SetKeyInputCursor(c.cursor, handle), 0);
  }
  Type(c.typed);
  EXPECT_EQ(Text(handle), std::u16string(c.after));
  EXPECT_EQ(GetKeyInputStatus(handle), 0);
  SetKeyInputRefuseWhenFull(0);
}

INSTANTIATE_TEST_SUITE_P(KeyInput, Typing, ::testing::ValuesIn(kTyping),
                         [](const ::testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

// Characters that the narrow encoding cannot hold measure as no bytes; the
// text still never grows past its room of `maximum` units.
TEST_F(KeyInput, UnmappableCharactersNeverOverrunTheText) {
  // Each pair measures 0 narrow bytes, so the byte limit alone would let all four in. The room of
  // 3 units holds one pair; a second would need 4, so each new pair replaces the one before and
  // the last remains.
  int handle = Active(3);
  Type(u"\xD83D\xDE00\xD83D\xDE01\xD83D\xDE02\xD83D\xDE03");
  std::u16string text = Text(handle);
  EXPECT_LE(text.size(), 3u);
  EXPECT_EQ(text, std::u16string(u"\xD83D\xDE03"));
}

// One cursor movement in the fixed text "ab\ncd", where the line feed is at 2, the second line
// starts at 3 and the end is 5.
struct MoveCase {
  const char* name;
  int cursor;  // units = narrow units here: the text is single-byte
  char16_t code;
  int expected;
};

// Up and down keep the column: 5 is column 2 of the second line, so up gives 2, and down from 1
// gives 3 + 1 = 4. End stops before the line feed, at 2. The codes are 25 End, 26 Home, 28 right,
// 29 left, 30 up and 31 down.
const MoveCase kMoves[] = {
    {"HomeFromTheSecondLine", 5, 26, 3},      {"HomeAtALineStartStays", 3, 26, 3},
    {"HomeAtZero", 0, 26, 0},                 {"UpFromTheSecondLine", 5, 30, 2},
    {"UpFromALineStart", 3, 30, 0},           {"UpOnTheFirstLineStays", 1, 30, 1},
    {"DownFromTheFirstLine", 1, 31, 4},       {"DownOnTheLastLineStays", 4, 31, 4},
    {"DownFromTheLineFeed", 2, 31, 5},        {"EndFromTheFirstLine", 0, 25, 2},
    {"LeftOverTheLineFeed", 3, 29, 2},        {"RightAtTheEndStays", 5, 28, 5},
};

class Moving : public TextInputTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Moving, PutsTheCursorWhereExpected) {
  const MoveCase& c = GetParam();
  // The last argument allows line feeds, which the two-line text needs.
  int handle = Active(20, 1, 0, 0, 0, 1);
  ASSERT_EQ(SetKeyInputTextW(u"ab\ncd", handle), 0);
  ASSERT_EQ(SetKeyInputCursor(c.cursor, handle), 0);
  Type(std::u16string(1, c.code));
  EXPECT_EQ(GetKeyInputCursor(handle), c.expected);
  EXPECT_EQ(Text(handle), std::u16string(u"ab\ncd"));
}

INSTANTIATE_TEST_SUITE_P(KeyInput, Moving, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// Units queued with the Shift and Ctrl of their message are edited with
// those, whatever the keys are when the step runs (none is held here);
// units queued without them use the keys held at the step.
TEST_F(KeyInput, ShiftAndCtrlOfTheQueuedMessageCount) {
  struct Case {
    const char* Name;
    char16_t Code;
    // The Shift and Ctrl bits count when KV_HELD_KNOWN is set with them. Without it they are
    // ignored, which is why the "Shift, not known" case selects nothing.
    uint8_t Held;
    int Cursor;          // after the code, in "ab\ncd" from 5
    int Start, End;      // selection after it, -1 for none
  };
  // A selection starts where the cursor was and ends where it went, so Shift+Left from 5 gives 5
  // and 4, with the end below the start. Home stops at the line start, 3, and with Ctrl at the
  // start of the text, 0.
  const Case cases[] = {
      {"Shift+Left", KV_CTRL_LEFT, KV_HELD_KNOWN | KV_HELD_SHIFT, 4, 5, 4},
      {"Left", KV_CTRL_LEFT, KV_HELD_KNOWN, 4, -1, -1},
      {"Left, not known", KV_CTRL_LEFT, 0, 4, -1, -1},
      {"Shift, not known", KV_CTRL_LEFT, KV_HELD_SHIFT, 4, -1, -1},
      {"Ctrl+Home", KV_CTRL_HOME, KV_HELD_KNOWN | KV_HELD_CTRL, 0, -1, -1},
      {"Ctrl+Shift+Home", KV_CTRL_HOME, KV_HELD_KNOWN | KV_HELD_CTRL | KV_HELD_SHIFT, 0, 5, 0},
      {"Home", KV_CTRL_HOME, KV_HELD_KNOWN, 3, -1, -1},
      {"Home, not known", KV_CTRL_HOME, 0, 3, -1, -1},
  };
  for (const Case& c : cases) {
    int handle = Active(20, 1, 0, 0, 0, 1);
    ASSERT_EQ(SetKeyInputTextW(u"ab\ncd", handle), 0);
    ASSERT_EQ(TextInput_QueueHeld(c.Code, c.Held), 0);
    EXPECT_EQ(TextInput_ProcessFrame(), 0);
    EXPECT_EQ(GetKeyInputCursor(handle), c.Cursor) << c.Name;
    // The low 18 bits of the handle are the slot. The fields are read directly because
    // GetKeyInputSelection reports a missing selection as 0 and 0, which would hide the -1.
    EXPECT_EQ(TextInputState.keyInputs[handle & 0x3FFFF].selectionStart, c.Start) << c.Name;
    EXPECT_EQ(TextInputState.keyInputs[handle & 0x3FFFF].selectionEnd, c.End) << c.Name;
    EXPECT_EQ(DestroyKeyInput(handle), 0);
  }
}

TEST_F(KeyInput, UpDownKeepTheColumnAndStopAtShortLines) {
  int handle = Active(40, 1, 0, 0, 0, 1);
  // The lines start at 0, 7, 10 and 11, and the third one is empty.
  ASSERT_EQ(SetKeyInputTextW(u"abcdef\nxy\n\nlong line", handle), 0);
  ASSERT_EQ(SetKeyInputCursor(5, handle), 0);
  // Column 5 does not exist in "xy", so the cursor stops at its end, 7 + 2 = 9. The column is
  // taken anew from the cursor on each move: after the empty line it is 0, and the long last line
  // is entered at 11, not at 16.
  Type(u"\x1F");
  EXPECT_EQ(GetKeyInputCursor(handle), 9) << "the short line ends first";
  Type(u"\x1F");
  EXPECT_EQ(GetKeyInputCursor(handle), 10) << "the empty line";
  Type(u"\x1F\x1F");
  EXPECT_EQ(GetKeyInputCursor(handle), 11) << "column 0 of the last line, which has nothing below";
}

TEST_F(KeyInput, UpOnTheFirstLineClearsTheSelectionWithoutShift) {
  int handle = Active(20, 1, 0, 0, 0, 1);
  ASSERT_EQ(SetKeyInputTextW(u"abc\nd", handle), 0);
  ASSERT_EQ(SetKeyInputCursor(2, handle), 0);
  ASSERT_EQ(SetKeyInputSelection(0, 2, handle), 0);
  // There is no line above, so the cursor stays at 2, but the move still drops the selection as
  // Shift is not held.
  Type(u"\x1E");
  // Values the call cannot give, so that the zeros below prove both were written.
  int start = -9, end = -9;
  EXPECT_EQ(GetKeyInputSelection(&start, &end, handle), 0);
  EXPECT_EQ(start, 0) << "no selection reads as 0 and 0";
  EXPECT_EQ(end, 0);
  EXPECT_EQ(GetKeyInputCursor(handle), 2);
}

TEST_F(KeyInput, TypingReplacesTheSelectionAndDeleteRemovesIt) {
  int handle = Active(20);
  ASSERT_EQ(SetKeyInputTextW(u"abcdef", handle), 0);
  // The start may lie after the end, and it is read back in that order. Editing still takes the
  // range from 1 to 4, "bcd", so "X" leaves "aXef" with the cursor after it, at 2.
  ASSERT_EQ(SetKeyInputSelection(4, 1, handle), 0);
  int start = 0, end = 0;
  GetKeyInputSelection(&start, &end, handle);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 1);
  Type(u"X");
  EXPECT_EQ(Text(handle), std::u16string(u"aXef"));
  EXPECT_EQ(GetKeyInputCursor(handle), 2);
  ASSERT_EQ(SetKeyInputSelection(0, 2, handle), 0);
  Type(u"\x10");
  EXPECT_EQ(Text(handle), std::u16string(u"ef"));
  // -1 for both ends removes the selection.
  ASSERT_EQ(SetKeyInputSelection(-1, -1, handle), 0);
  GetKeyInputSelection(&start, &end, handle);
  EXPECT_EQ(start + end, 0);
}

TEST_F(KeyInput, PositionsSpeakNarrowUnits) {
  int handle = Active(20);
  ASSERT_EQ(SetKeyInputTextW(u"aあb", handle), 0);  // narrow: 1 + 2 + 1 bytes
  EXPECT_EQ(GetKeyInputCursor(handle), 4);
  EXPECT_EQ(SetKeyInputCursor(3, handle), 0);
  EXPECT_EQ(GetKeyInputCursor(handle), 3);
  // The characters start at narrow positions 0, 1 and 3. Position 2 would split the second one, so
  // the cursor moves on to 3.
  EXPECT_EQ(SetKeyInputCursor(2, handle), 0);
  EXPECT_EQ(GetKeyInputCursor(handle), 3) << "inside a double-byte character: after it";
  EXPECT_EQ(SetKeyInputCursor(99, handle), 0);
  EXPECT_EQ(GetKeyInputCursor(handle), 4) << "clamped";
  // This setter returns the position it took, limited to the text: -3 becomes 0 and 50 becomes 4.
  EXPECT_EQ(SetKeyInputDrawStart(-3, handle), 0);
  EXPECT_EQ(SetKeyInputDrawStart(50, handle), 4);
  EXPECT_EQ(GetKeyInputDrawStart(handle), 4);
  char narrow[16] = {};
  EXPECT_EQ(GetKeyInputText(narrow, handle), 0);
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_STREQ(narrow, "a\x82\xA0" "b");
}

TEST_F(KeyInput, SettersCutToTheMaximumAndReadNumbers) {
  int handle = CreateKeyInput(5, 0, 0, 0, 0, 0);
  ASSERT_EQ(SetKeyInputText("123456789", handle), 0);
  EXPECT_EQ(Text(handle), std::u16string(u"12345"));
  EXPECT_EQ(GetKeyInputInt(handle), 12345);
  // The text has 6 units. A cut at 5 would leave the first half of the pair, so the pair goes as a
  // whole.
  ASSERT_EQ(SetKeyInputTextW(u"abcd\xD83D\xDE00", handle), 0);
  EXPECT_EQ(Text(handle), std::u16string(u"abcd")) << "never half a pair";
  // Four bytes are taken, "-7.5". Reading it as an integer drops the fraction and gives -7.
  ASSERT_EQ(SetKeyInputTextN("-7.5xyz", 4, handle), 0);
  EXPECT_EQ(GetKeyInputInt(handle), -7);
  EXPECT_FLOAT_EQ(GetKeyInputFloat(handle), -7.5f);
  int big = CreateKeyInput(40, 0, 0, 0, 0, 0);
  // Written as a difference because 2147483648 does not fit an int. The number has eleven
  // characters, so the key input must be longer than the first one.
  ASSERT_EQ(SetKeyInputInt(-2147483647 - 1, big), 0);
  EXPECT_EQ(Text(big), std::u16string(u"-2147483648"));
  ASSERT_EQ(SetKeyInputFloat(2.25f, big), 0);
  EXPECT_EQ(Text(big), std::u16string(u"2.250000"));
  EXPECT_FLOAT_EQ(GetKeyInputFloat(big), 2.25f);
  EXPECT_EQ(SetKeyInputTextW(u"x", -1), -1);
}

TEST_F(KeyInput, EnterAndEscapeEndTheInput) {
  int entered = Active(10, 1);
  Type(u"ok\rmore");
  EXPECT_EQ(GetKeyInputStatus(entered), 1);
  EXPECT_EQ(GetActiveKeyInput(), -1);
  EXPECT_EQ(Text(entered), std::u16string(u"ok")) << "typing after Enter is left in the buffer";
  // Enter ends the input in the middle of the queue: the frame step stops editing there, and the
  // units after it can still be read.
  EXPECT_EQ(ReadInputCharW(0), u'm');

  int cancelled = Active(10, 1);
  EXPECT_EQ(GetActiveKeyInput(), cancelled);
  Type(u"z\x1B");
  EXPECT_EQ(GetKeyInputStatus(cancelled), 2);
  EXPECT_EQ(GetActiveKeyInput(), -1);
  // Resuming is not the same as activating: it succeeds but leaves the status at 2, and activation
  // is what brings it back to 0.
  EXPECT_EQ(ResumeKeyInput(cancelled), 0);
  EXPECT_EQ(GetKeyInputStatus(cancelled), 2) << "resuming keeps the cancel";
  EXPECT_EQ(ActivateKeyInput(cancelled), 0);
  EXPECT_EQ(GetKeyInputStatus(cancelled), 0) << "activation clears both";

  // Made without the cancel flag, so Escape neither ends the input nor enters the text, and the
  // "r" after it is still typed.
  int kept = Active(10, 0);
  Type(u"q\x1B" u"r");
  EXPECT_EQ(GetKeyInputStatus(kept), 0) << "Escape without cancel is ignored";
  EXPECT_EQ(Text(kept), std::u16string(u"qr"));
}

TEST_F(KeyInput, OnlyTheActiveKeyInputIsEditedAndABadActiveHandleFails) {
  int first = CreateKeyInput(10, 0, 0, 0, 0, 0);
  int second = Active(10);
  Type(u"to second");
  EXPECT_EQ(Text(first), std::u16string(u""));
  EXPECT_EQ(Text(second), std::u16string(u"to second"));
  // -1 is accepted and means that no key input is active.
  EXPECT_EQ(ActivateKeyInput(-1), 0);
  Type(u"kept");
  EXPECT_EQ(ReadInputCharW(0), u'k') << "with none active the characters stay queued";
  // Flips the lowest bit of the check value, so the slot is right but the handle is stale.
  EXPECT_EQ(ActivateKeyInput(second ^ (1 << 18)), -1) << "a wrong check value";
  EXPECT_EQ(ActivateKeyInput(second), 0);
  EXPECT_EQ(ReadInputCharW(0), 0) << "activation flushes the buffer";
  EXPECT_EQ(DestroyKeyInput(second), 0);
  EXPECT_EQ(GetActiveKeyInput(), -1) << "deleting the active one leaves none active";
  // Written into the state directly, because ActivateKeyInput refuses such a handle. The frame
  // step has to check the active handle itself and return -1. It is set back to none afterwards.
  TextInputState.activeKeyInput = first ^ (3 << 18);
  EXPECT_EQ(TextInput_ProcessFrame(), -1);
  TextInputState.activeKeyInput = -1;
}

TEST_F(KeyInput, KeyInputsSwitchTheImeSwitch) {
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 0);
  // The third argument is the single-byte-only flag. Creating a key input without it turns the
  // switch on, and activating this one turns it off again while the other still exists.
  int single = CreateKeyInput(10, 0, 1, 0, 0, 0);
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 0) << "single-byte only keeps the IME off";
  int any = CreateKeyInput(10, 0, 0, 0, 0, 0);
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 1);
  EXPECT_EQ(TextInputState.imeInUse, 1);
  EXPECT_EQ(ActivateKeyInput(single), 0);
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 0);
  EXPECT_EQ(DestroyKeyInput(any), 0);
  EXPECT_EQ(DestroyKeyInput(single), 0);
  // With both key inputs gone, the switch and the in-use mark must be back at the 0 the test began
  // with for the switch.
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 0);
  EXPECT_EQ(TextInputState.imeInUse, 0);
}

}  // namespace
