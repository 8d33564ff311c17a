// The keyboard side of the input area: keys pushed into SDL as a real
// keyboard reports them reach IsKeyDown, GetAllKeyStates, the hold counters,
// the any-input test and the keyboard part of the joypad queries; the key
// code table; start-up, stop and the auto-start of the first query.
#include "InputLibraryFixture.h"
#include "user32/User32TestHooks.h"

namespace {

using inputtest::InputLibraryTest;

// Apart from the auto-start and start/stop checks, the tests follow one rhythm: push a key, call
// NextMillisecond, then query, and release it the same way. A query made without that step may
// still answer from the state before the push.
class KeyboardTest : public InputLibraryTest {};

// Start(false) leaves input off, so the first IsKeyDown has to start it and hands back the start's
// 0 instead of a key state.
TEST_F(KeyboardTest, FirstQueryStartsInputAndTheNextOneReportsTheKey) {
  Start(false);
  EXPECT_EQ(InputState.on, 0);
  PushKey(SDL_SCANCODE_Z, true);
  // Z is already pushed at this point, so the 0 does not mean that the key is up; the same query
  // gives 1 after the next step.
  EXPECT_EQ(IsKeyDown(44), 0) << "the start's result";
  EXPECT_EQ(InputState.on, 1);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(44), 1);
  EXPECT_EQ(IsKeyDown(45), 0);
  PushKey(SDL_SCANCODE_Z, false);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(44), 0);
}

// Each key is held alone, so the whole table can be compared: one entry of 1 at the expected code
// and 0 in the other 255.
TEST_F(KeyboardTest, KeysReadAsTheirDirectInputCodes) {
  Start();
  struct Case {
    SDL_Scancode Scancode;
    int Code;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, 1},   {SDL_SCANCODE_1, 2},       {SDL_SCANCODE_0, 11},   {SDL_SCANCODE_Q, 16},
      {SDL_SCANCODE_RETURN, 28},  {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_SPACE, 57},
      {SDL_SCANCODE_F10, 68},     {SDL_SCANCODE_KP_8, 72},   {SDL_SCANCODE_F12, 88}, {SDL_SCANCODE_RCTRL, 157},
      {SDL_SCANCODE_UP, 200},     {SDL_SCANCODE_LEFT, 203},  {SDL_SCANCODE_RIGHT, 205}, {SDL_SCANCODE_DOWN, 208},
      {SDL_SCANCODE_DELETE, 211}, {SDL_SCANCODE_HOME, 199},  {SDL_SCANCODE_KP_MINUS, 74},
      {SDL_SCANCODE_KP_ENTER, 156},
  };
  for (const Case& c : cases) {
    PushKey(c.Scancode, true);
    NextMillisecond();
    uint8_t states[256];
    // 0xCC is neither 0 nor 1, so an entry that GetAllKeyStates left unwritten would fail the
    // comparison below.
    std::memset(states, 0xCC, sizeof states);
    ASSERT_EQ(GetAllKeyStates(states), 0);
    for (int i = 0; i < 256; ++i) {
      // One code a key, the two Enter keys apart though the Win32 key state
      // has one virtual key for both.
      EXPECT_EQ(states[i], i == c.Code ? 1 : 0) << "scancode " << c.Scancode << " key " << i;
    }
    EXPECT_EQ(IsKeyDown(c.Code), 1);
    // The key must be up before the next case, or that case would find two codes set.
    PushKey(c.Scancode, false);
    NextMillisecond();
    EXPECT_EQ(IsKeyDown(c.Code), 0) << c.Code;
  }
}

// A is held throughout, so a code that was wrapped into the table would show: 30 + 256 is 286,
// whose low byte is 30, the code of A.
TEST_F(KeyboardTest, OutOfRangeCodesAndNullBuffersAreRefused) {
  Start();
  PushKey(SDL_SCANCODE_A, true);
  NextMillisecond();
  for (int code : {-1, 256, 30 + 256, 1 << 20, INT32_MIN}) EXPECT_EQ(IsKeyDown(code), 0) << code;
  // The control for the loop above: A does read as down, so the zeros come from the range check
  // and not from a lost key press.
  EXPECT_EQ(IsKeyDown(30), 1);
  EXPECT_EQ(GetAllKeyStates(nullptr), -1);
  EXPECT_EQ(UpdateKeyHoldCounts(nullptr), -1);
}

// A positive counter is the number of reads held, a negative one the reads since release, and 0 a
// key not yet pressed. A change of direction starts over at 1 or -1 whatever the old count was, so
// S goes from 5 to -1 and G from -3 to 1.
TEST_F(KeyboardTest, HoldCountersCountReadsHeldAndReadsSinceRelease) {
  Start();
  int32_t counts[256] = {};
  counts[30] = 0;            // A, held
  counts[31] = 5;            // S, up: becomes -1
  counts[32] = 0;            // D, up: stays 0
  counts[33] = -7;           // F, up: falls
  counts[34] = -3;           // G, held: starts at 1
  counts[35] = 2147483647;   // H, held: stays at the top
  counts[36] = -2147483647;  // J, up: stays at the bottom
  PushKey(SDL_SCANCODE_A, true);
  PushKey(SDL_SCANCODE_G, true);
  PushKey(SDL_SCANCODE_H, true);
  NextMillisecond();
  ASSERT_EQ(UpdateKeyHoldCounts(counts), 0);
  EXPECT_EQ(counts[30], 1);
  EXPECT_EQ(counts[31], -1);
  EXPECT_EQ(counts[32], 0);
  EXPECT_EQ(counts[33], -8);
  EXPECT_EQ(counts[34], 1);
  // One more step would overflow a signed 32-bit value, so the count stops at 2147483647, and at
  // its negative for a key that is up.
  EXPECT_EQ(counts[35], 2147483647);
  EXPECT_EQ(counts[36], -2147483647);
  // No time passes before this second call, yet A goes from 1 to 2: the counters count calls, not
  // milliseconds.
  ASSERT_EQ(UpdateKeyHoldCounts(counts), 0);
  EXPECT_EQ(counts[30], 2);
  PushKey(SDL_SCANCODE_A, false);
  NextMillisecond();
  ASSERT_EQ(UpdateKeyHoldCounts(counts), 0);
  EXPECT_EQ(counts[30], -1);
}

// The argument is a set of bits, of which 1 asks for the keyboard. The result is a key code, 0 for
// nothing held, or -1 while there is no main window, which is why the first check comes before
// Start.
TEST_F(KeyboardTest, AnyInputSkipsLatchingKeysAndReportsF10) {
  EXPECT_EQ(AnyInputDown(1), -1) << "no main window";
  Start();
  EXPECT_EQ(AnyInputDown(7), 0);
  PushKey(SDL_SCANCODE_CAPSLOCK, true);
  NextMillisecond();
  EXPECT_EQ(AnyInputDown(1), 0) << "Caps Lock does not count";
  // F10 has a held flag of its own, set here without any SDL key event, and is reported by its key
  // code, 68.
  Input_SetF10Held();
  EXPECT_EQ(AnyInputDown(1), 68);
  Input_ClearF10Held();
  // X (45) goes down before Z (44), so the answer 44 shows that the code decides and not the order
  // of pressing.
  PushKey(SDL_SCANCODE_X, true);
  PushKey(SDL_SCANCODE_Z, true);
  NextMillisecond();
  EXPECT_EQ(AnyInputDown(1), 44) << "the lowest code held";
  EXPECT_EQ(AnyInputDown(2), 0) << "keys are not asked for";
  // F10 as the window hears of it.
  PushKey(SDL_SCANCODE_X, false);
  // Both letters have to be up again, so that the 68 below can come only from the window message.
  PushKey(SDL_SCANCODE_Z, false);
  NextMillisecond();
  // A wParam of 1 marks F10 as held and 0, sent below, lets it go.
  WinApi.SendMessageW(GetAppWindow(), 0x46F, 1, 0);
  EXPECT_EQ(AnyInputDown(1), 68);
  WinApi.SendMessageW(GetAppWindow(), 0x46F, 0, 0);
  EXPECT_EQ(AnyInputDown(1), 0);
}

// 4096 in the type adds the keyboard and the rest is the joypad number: 4099 is joypad 3 with its
// keys, 1 is joypad 1 without them. In the result the four lowest bits are directions, so button 0
// is 1 << 4 = 16.
TEST_F(KeyboardTest, KeyboardPartOfTheJoypadQueriesFollowsTheMapping) {
  Start();
  EXPECT_EQ(GetJoypadCount(), 0);
  PushKey(SDL_SCANCODE_Z, true);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(4096), 16) << "Z is joypad 1's button 0";
  EXPECT_EQ(GetJoypadState(4097), 16);
  EXPECT_EQ(GetJoypadState(1), 0) << "no pad, no keyboard";
  EXPECT_EQ(GetJoypadState(4099), 0) << "joypad 3 maps no keys by default";
  // A number beyond every table reads the keyboard through joypad 1's mapping
  // and nothing else.
  for (int type : {4096 + 17, 4096 + 4000, -1}) EXPECT_EQ(GetJoypadState(type), 16) << type;

  // Opposite directions are held together. The digital state reports all four, 1 + 2 + 4 + 8, plus
  // 16 for the Z still held, while the analog query has to choose one side of each axis.
  PushKey(SDL_SCANCODE_LEFT, true);
  PushKey(SDL_SCANCODE_KP_6, true);
  PushKey(SDL_SCANCODE_UP, true);
  PushKey(SDL_SCANCODE_KP_2, true);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(4096), 16 | 1 | 2 | 4 | 8);
  // Starting at 5, a value that no check expects, shows that both outputs are really written.
  int x = 5, y = 5;
  ASSERT_EQ(GetJoypadAnalog(&x, &y, 4096), 0);
  EXPECT_EQ(x, 1000) << "right wins over left";
  EXPECT_EQ(y, -1000) << "up wins over down";
  // Type 1 leaves the keyboard out, so x drops from 1000 to 0 with the arrow keys still down. The
  // null y pointer is allowed.
  ASSERT_EQ(GetJoypadAnalog(&x, nullptr, 1), 0);
  EXPECT_EQ(x, 0);

  // One call maps its keys to every bit set in the mask, here the highest and the lowest. The call
  // still returns 0 with -5 and 300 among the keys, which lie outside the codes 0 to 255.
  ASSERT_EQ(SetJoypadKeyMapping(4099, (1u << 31) | 1u, 30, 0, -5, 300), 0);
  EXPECT_EQ(SetJoypadKeyMapping(17, 1, 30, 0, 0, 0), 0);
  EXPECT_EQ(SetJoypadKeyMapping(4096, 1, 30, 0, 0, 0), 0) << "the keyboard alone names no pad";
  // Joypad 1 keeps its default key here; had the call with 4096 alone been applied to it, this
  // would be 30.
  EXPECT_EQ(InputState.keyMapping[0][0][0], 80);
  PushKey(SDL_SCANCODE_A, true);
  NextMillisecond();
  EXPECT_EQ(GetJoypadState(4099), static_cast<int>((1u << 31) | 1u));
}

// Keys follow the layout forced for the test, back to the display's at the end.
struct ForcedLayout {
  // 1 forces the Japanese layout and 0 the 101/102-key one.
  explicit ForcedLayout(int japanese) { user32::User32_ForceKeyboardLayout(japanese); }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so no forced
  // layout reaches the next test.
  ~ForcedLayout() { user32::User32_ForceKeyboardLayout(-1); }
};

// The two directions are not exact inverses: codes 156 and 28 both give virtual key 13, but 13
// gives back only 28. 65535 is the answer for a value with no counterpart.
TEST_F(KeyboardTest, KeyCodeTableBothWays) {
  struct Case {
    int KeyCode, VirtualKey;
  };
  {
    // The enclosing block ends this object, and with it the Japanese layout, before the English
    // one is forced.
    ForcedLayout japanese(1);
    const Case toVirtual[] = {{156, 13}, {28, 13},  {30, 'A'}, {11, '0'}, {203, 37},
                              {148, 244}, {112, 242}, {88, 123}, {0, 65535}};
    for (const Case& c : toVirtual) EXPECT_EQ(KeyCodeToVirtualKey(c.KeyCode), c.VirtualKey) << c.KeyCode;
    // KeyCode still comes first in each pair, so here the expected result stands before the input.
    const Case toCode[] = {{28, 13}, {65535, 1}, {44, 'Z'}, {69, 144}, {157, 163}, {65535, 0}, {65535, 65535 + 1}};
    for (const Case& c : toCode) EXPECT_EQ(VirtualKeyToKeyCode(c.VirtualKey), c.KeyCode) << c.VirtualKey;
  }
  // The 101/102-key layout: its virtual keys to the DIK_ codes of their keys.
  ForcedLayout english(0);
  // Codes 148 and 144 have no key on this layout and give 65535; in the other direction so does
  // 0xF4 (244), the virtual key that 148 had under the Japanese layout.
  const Case toVirtual[] = {{156, 13},  {28, 13},  {30, 'A'}, {13, 0xBB}, {40, 0xDE}, {41, 0xC0},
                            {43, 0xDC}, {86, 0xE2}, {26, 0xDB}, {148, 65535}, {144, 65535}};
  for (const Case& c : toVirtual) EXPECT_EQ(KeyCodeToVirtualKey(c.KeyCode), c.VirtualKey) << c.KeyCode;
  const Case toCode[] = {{28, 13},   {13, 0xBB}, {39, 0xBA}, {40, 0xDE}, {41, 0xC0}, {43, 0xDC},
                         {86, 0xE2}, {26, 0xDB}, {27, 0xDD}, {12, 0xBD}, {44, 'Z'},  {65535, 0xF4}};
  for (const Case& c : toCode) EXPECT_EQ(VirtualKeyToKeyCode(c.VirtualKey), c.KeyCode) << c.VirtualKey;
}

// The same physical keys read through the Win32 key state under each layout.
TEST_F(KeyboardTest, PunctuationKeysReadByTheLayout) {
  // One scancode gives different codes: the left bracket position reads 0x91 under the Japanese
  // layout and 0x1A under the English one, while the Japanese 0x1A sits at the right bracket
  // position.
  Start();
  struct Case {
    int Japanese;
    SDL_Scancode Scancode;
    int Code;
  } cases[] = {
      {1, SDL_SCANCODE_LEFTBRACKET, 0x91}, {1, SDL_SCANCODE_EQUALS, 0x90},     {1, SDL_SCANCODE_APOSTROPHE, 0x92},
      {1, SDL_SCANCODE_GRAVE, 0x94},       {1, SDL_SCANCODE_RIGHTBRACKET, 0x1A},
      {0, SDL_SCANCODE_LEFTBRACKET, 0x1A}, {0, SDL_SCANCODE_EQUALS, 0x0D},     {0, SDL_SCANCODE_APOSTROPHE, 0x28},
      {0, SDL_SCANCODE_GRAVE, 0x29},       {0, SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {0, SDL_SCANCODE_BACKSLASH, 0x2B},
      {0, SDL_SCANCODE_SEMICOLON, 0x27},   {0, SDL_SCANCODE_NONUSBACKSLASH, 0x56},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the press, the reads and the release all happen under the
    // same layout.
    ForcedLayout layout(c.Japanese);
    PushKey(c.Scancode, true);
    NextMillisecond();
    uint8_t states[256];
    ASSERT_EQ(GetAllKeyStates(states), 0);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(states[i], i == c.Code ? 1 : 0) << "layout " << c.Japanese << " scancode " << c.Scancode << " key " << i;
    }
    PushKey(c.Scancode, false);
    NextMillisecond();
    EXPECT_EQ(IsKeyDown(c.Code), 0);
  }
}

TEST_F(KeyboardTest, StartStopAndRestartKeepTheSettings) {
  EXPECT_EQ(GetJoypadDefaultDeadZone(), 0.0) << "before any start";
  Start();
  EXPECT_EQ(InputState.on, 1);
  EXPECT_EQ(GetJoypadDefaultDeadZone(), 0.35);
  // The dead zone is also held as a whole number on a 16-bit scale: 0.35 * 65535 is 22937.25, kept
  // as 22937.
  EXPECT_EQ(InputState.defaultDeadZone, 22937);
  EXPECT_NE(InputState.pf.directInput, nullptr) << "DirectInput comes from the COM class table";
  EXPECT_NE(InputState.pf.keyboardDevice, nullptr);
  EXPECT_NE(InputState.pf.mouseDevice, nullptr);
  // Kept to compare the pointer itself: a start that opened DirectInput again could replace the
  // object and still return 0.
  IDirectInput8W* first = InputState.pf.directInput;
  EXPECT_EQ(StartInputDevices(), 0);
  EXPECT_EQ(InputPF_Start(), 0);
  EXPECT_EQ(InputState.pf.directInput, first) << "a second start opens nothing";

  // These values differ from the ones after a plain start, such as 0.5 against 0.35, so a restart
  // that reset them would be noticed.
  ASSERT_EQ(SetJoypadDefaultDeadZone(0.5), 0);
  ASSERT_EQ(SetJoypadKeyMapping(2, 1, 30, 0, 0, 0), 0);
  ASSERT_EQ(SetJoypadExclusiveMode(0), 0);
  ASSERT_EQ(RestartInputDevices(), 0);
  EXPECT_EQ(InputState.on, 1);
  EXPECT_EQ(GetJoypadDefaultDeadZone(), 0.5);
  EXPECT_EQ(InputState.keyMapping[1][0][0], 30);
  // The sense is reversed: exclusive mode 0 is stored as background 1.
  EXPECT_EQ(InputState.joypadBackground, 1);
  // DirectInput reports a centred hat as 0xFFFFFFFF; a zeroed state would read as a hat pushed up.
  for (const JoypadState& pad : InputState.joypads) EXPECT_EQ(pad.di.Pov[0], 0xFFFFFFFFu);

  EXPECT_EQ(StopInputDevices(), 0);
  EXPECT_EQ(InputState.on, 0);
  EXPECT_EQ(InputState.pf.directInput, nullptr);
  // Stopping twice is no error, unlike the joypad calls below, which return -1 while input is off.
  EXPECT_EQ(StopInputDevices(), 0);
  EXPECT_EQ(RedetectJoypads(), -1) << "off";
  EXPECT_EQ(Input_ReleaseJoypads(), -1);
}

TEST_F(KeyboardTest, DirectInputKeyboardTakesRightShiftFromTheWin32State) {
  SetUseDirectInput(1);  // the keyboard and mouse through DirectInput
  Start();
  ASSERT_NE(InputState.pf.keyboardDevice, nullptr);
  // W and the right Shift are held together, so both must come through in the same read, and both
  // must clear again.
  PushKey(SDL_SCANCODE_W, true);
  PushKey(SDL_SCANCODE_RSHIFT, true);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(17), 1);
  EXPECT_EQ(IsKeyDown(54), 1);
  PushKey(SDL_SCANCODE_W, false);
  PushKey(SDL_SCANCODE_RSHIFT, false);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(17), 0);
  EXPECT_EQ(IsKeyDown(54), 0);
  EXPECT_EQ(Input_DrainKeyboardBuffer(), 0);
  EXPECT_EQ(SetKeyboardExclusive(1), 0);
  EXPECT_EQ(InputState.pf.keyboardExclusive, 1);
  // Given back so that the keyboard is not left exclusive at the end of the test.
  EXPECT_EQ(SetKeyboardExclusive(0), 0);
}

TEST_F(KeyboardTest, WithoutDirectInputTheKeyboardStillWorks) {
  // Chosen before Start, so that the start itself already runs without creating the DirectInput
  // object.
  SetUseDirectInput(0);
  Start();
  EXPECT_EQ(InputState.pf.directInput, nullptr);
  EXPECT_EQ(InputState.pf.withoutDirectInput, 1);
  PushKey(SDL_SCANCODE_SPACE, true);
  NextMillisecond();
  EXPECT_EQ(IsKeyDown(57), 1);
  EXPECT_EQ(StopInputDevices(), 0);
  // Stopping clears the flag, so it describes the running input and not the setting made above.
  EXPECT_EQ(InputState.pf.withoutDirectInput, 0);
}

}  // namespace
