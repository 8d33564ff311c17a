// Key codes follow the keyboard layout of the X server (Xvfb in scripts/test):
// under a US and under a Japanese layout (set with setxkbmap) the key that
// gives a character is pressed through XTest, as the X server's own keymap
// places it, and read back as a key code through the Win32 key state and
// through the DirectInput keyboard. The codes expected are DirectInput's
// published DIK_ values for that key on a keyboard of the layout.
#include "KvXInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "InputLibraryFixture.h"

namespace {

using inputtest::InputLibraryTest;

// Sets the server's layout; the test's own connection opens anew, to read
// the new keymap.
bool SetLayout(const char* layout) {
  std::string command = std::string("setxkbmap ") + layout;
  bool set = std::system(command.c_str()) == 0;
  xin::Close();
  return xin::Open() && set;
}

class KeyLayoutDisplay : public InputLibraryTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    ASSERT_TRUE(xin::Open());
    InputLibraryTest::SetUp();
  }
  void TearDown() override {
    InputLibraryTest::TearDown();
    SetLayout("us");  // the server's own
    xin::Close();
  }

  // Pumps until the library's keyboard layout is the one named by its
  // language (the change reaches the program as an event).
  static bool LayoutArrives(unsigned language) {
    for (int i = 0; i < 5000; ++i) {
      if ((reinterpret_cast<uintptr_t>(WinApi.GetKeyboardLayout(0)) & 0xFFFF) == language) return true;
      PumpMessages();
      SDL_Delay(1);
    }
    return false;
  }

  // The one key code held, -1 for none, -2 for more than one.
  static int HeldCode() {
    uint8_t states[256];
    if (GetAllKeyStates(states) != 0) return -3;
    int held = -1;
    for (int i = 0; i < 256; ++i) {
      if (states[i] == 0) continue;
      if (held != -1) return -2;
      held = i;
    }
    return held;
  }
};

struct KeyCase {
  const char* Symbol;  // what the key gives on the layout (with Shift or not)
  int Code;            // the DIK_ value of that key on that layout's keyboard
};

const KeyCase kUsKeys[] = {
    {"bracketleft", 0x1A},  // DIK_LBRACKET
    {"bracketright", 0x1B}, // DIK_RBRACKET
    {"backslash", 0x2B},    // DIK_BACKSLASH
    {"apostrophe", 0x28},   // DIK_APOSTROPHE
    {"grave", 0x29},        // DIK_GRAVE
    {"equal", 0x0D},        // DIK_EQUALS
    {"semicolon", 0x27},    // DIK_SEMICOLON
    {"minus", 0x0C},        // DIK_MINUS
    {"colon", 0x27},        // Shift and the semicolon key
    {"a", 0x1E},            // DIK_A
    {"F5", 0x3F},           // DIK_F5
    {"Delete", 0xD3},       // DIK_DELETE
    {"Return", 0x1C},       // DIK_RETURN
    {"KP_Enter", 0x9C},     // DIK_NUMPADENTER
};

const KeyCase kJapaneseKeys[] = {
    {"at", 0x91},                // DIK_AT
    {"grave", 0x91},             // Shift and the @ key
    {"bracketleft", 0x1A},       // DIK_LBRACKET
    {"bracketright", 0x1B},      // DIK_RBRACKET
    {"asciicircum", 0x90},       // DIK_CIRCUMFLEX
    {"equal", 0x0C},             // Shift and the - key (DIK_MINUS)
    {"colon", 0x92},             // DIK_COLON
    {"asterisk", 0x92},          // Shift and the : key
    {"semicolon", 0x27},         // DIK_SEMICOLON
    {"apostrophe", 0x08},        // Shift and 7 (DIK_7)
    {"Zenkaku_Hankaku", 0x94},   // DIK_KANJI
    {"a", 0x1E},                 // DIK_A
    {"F5", 0x3F},                // DIK_F5
    {"Delete", 0xD3},            // DIK_DELETE
    {"Return", 0x1C},            // DIK_RETURN
    {"KP_Enter", 0x9C},          // DIK_NUMPADENTER
};

TEST_F(KeyLayoutDisplay, KeysReadAsTheLayoutsDirectInputCodes) {
  struct Layout {
    const char* Name;
    unsigned Language;  // of the layout handle: Japanese 0x0411, English 0x0409
    const KeyCase* Keys;
    size_t Count;
  };
  const Layout layouts[] = {
      {"us", 0x0409, kUsKeys, sizeof kUsKeys / sizeof kUsKeys[0]},
      {"jp", 0x0411, kJapaneseKeys, sizeof kJapaneseKeys / sizeof kJapaneseKeys[0]},
  };
  for (const Layout& layout : layouts) {
    ASSERT_TRUE(SetLayout(layout.Name)) << "setxkbmap " << layout.Name << " (x11-xkb-utils)";
    for (bool directInput : {false, true}) {
      SCOPED_TRACE(std::string(layout.Name) + (directInput ? ", DirectInput keyboard" : ", Win32 key state"));
      SetUseDirectInput(directInput ? 1 : 0);
      Start();
      if (directInput) ASSERT_NE(InputState.pf.keyboardDevice, nullptr);
      ASSERT_TRUE(SettleActive());
      ASSERT_TRUE(LayoutArrives(layout.Language));
      for (size_t i = 0; i < layout.Count; ++i) {
        const KeyCase& c = layout.Keys[i];
        ASSERT_TRUE(xin::KeyOfSymbol(c.Symbol, true)) << c.Symbol << ": no key gives it";
        int held = -1;
        for (int round = 0; round < 2000 && (held = HeldCode()) == -1; ++round) NextMillisecond();
        EXPECT_EQ(held, c.Code) << c.Symbol;
        EXPECT_EQ(IsKeyDown(c.Code), 1) << c.Symbol;
        xin::KeyOfSymbol(c.Symbol, false);
        for (int round = 0; round < 2000 && HeldCode() != -1; ++round) NextMillisecond();
        EXPECT_EQ(IsKeyDown(c.Code), 0) << c.Symbol;
      }
      LibraryShutdown();
    }
  }
}

}  // namespace
