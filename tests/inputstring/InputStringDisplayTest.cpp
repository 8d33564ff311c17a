// Text input through the real window on an X display (Xvfb in scripts/test):
// SDL key, text and text-editing events go through user32 and the window
// procedure into the character buffer, and the pump's per-frame step edits
// the active key input (typing, the repeat filter, Shift selection, the
// clipboard keys, an IME composition followed by its result string). Chords
// pressed and let go before the pump runs come from the X server through
// XTest.
#include "KvXInput.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KvChar.h"
#include "KvInput.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvSettleActive.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32.h"

namespace {

class InputStringDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvinputdisplay");
    LogSetFolder(temp_->Path().c_str());
    std::string run = temp_->Path() + "/run";
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);  // a window directory of this process's own
    ChangeWindowMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    sdl_ = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
    ASSERT_NE(sdl_, nullptr);
    ASSERT_TRUE(SettleActive());
  }

  void TearDown() override {
    if (IsLibraryRunning()) {
      EXPECT_EQ(LibraryShutdown(), 0);
    }
    SetCharRepeatFilter(1);
    temp_.reset();
  }

  // Pumps until the X server's focus events settled with the window active.
  bool SettleActive() { return kvtest::SettleAppWindowActive(); }

  void Key(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(sdl_);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
  }

  // A press and release, then the pump; spaced past the 40 ms filter of
  // repeated editing keys.
  void Press(SDL_Scancode scancode) {
    SDL_Delay(45);
    Key(scancode, true);
    Key(scancode, false);
    Pump();
  }

  void CtrlPress(SDL_Scancode scancode) {
    Key(SDL_SCANCODE_LCTRL, true);
    Press(scancode);
    Key(SDL_SCANCODE_LCTRL, false);
    Pump();
  }

  void Text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(sdl_);
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    SDL_PushEvent(&e);
  }

  void Editing(const char* utf8, int cursor) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = SDL_GetWindowID(sdl_);
    SDL_strlcpy(e.edit.text, utf8, sizeof e.edit.text);
    e.edit.start = cursor;
    SDL_PushEvent(&e);
  }

  static void Pump() {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PumpMessages(), 0);
  }

  static std::u16string TextOf(int handle) {
    char16_t buffer[256] = {};
    EXPECT_EQ(GetKeyInputTextW(buffer, handle), 0);
    return buffer;
  }

  static int Active(int maximum, int newline = 0) {
    int handle = CreateKeyInput(maximum, 1, 0, 0, 0, newline);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(ActivateKeyInput(handle), 0);
    return handle;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  SDL_Window* sdl_ = nullptr;
};

TEST_F(InputStringDisplay, TypedTextFillsTheKeyInputUpToItsMaximum) {
  SetCharRepeatFilter(0);  // identical characters back to back
  int handle = Active(4);
  for (const char* c : {"a", "b", "b", "c", "e"}) Text(c);
  Pump();
  EXPECT_EQ(TextOf(handle), u"abbe") << "the full text loses its last character";
  Press(SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(TextOf(handle), u"abb");
  Press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(GetKeyInputStatus(handle), 1);
  EXPECT_EQ(GetActiveKeyInput(), -1);
}

TEST_F(InputStringDisplay, TheRepeatFilterDropsAQuickSecondCopyOnly) {
  int handle = Active(10);
  Text("l");
  Text("l");  // the same character at once: taken for a repeat
  Pump();
  EXPECT_EQ(TextOf(handle), u"l");
  SDL_Delay(45);
  Text("l");
  Pump();
  EXPECT_EQ(TextOf(handle), u"ll") << "spaced past the filter";
}

TEST_F(InputStringDisplay, ShiftWithArrowsSelectsAndTypingReplacesTheSelection) {
  int handle = Active(10);
  ASSERT_EQ(SetKeyInputTextW(u"abc", handle), 0);
  Key(SDL_SCANCODE_LSHIFT, true);
  Press(SDL_SCANCODE_LEFT);
  Press(SDL_SCANCODE_LEFT);
  Key(SDL_SCANCODE_LSHIFT, false);
  Pump();
  int start = -1, end = -1;
  EXPECT_EQ(GetKeyInputSelection(&start, &end, handle), 0);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 1);
  Text("x");
  Pump();
  EXPECT_EQ(TextOf(handle), u"ax");

  Press(SDL_SCANCODE_LEFT);  // without Shift: no selection
  EXPECT_EQ(GetKeyInputSelection(&start, &end, handle), 0);
  EXPECT_EQ(start + end, 0);
  EXPECT_EQ(GetKeyInputCursor(handle), 1);
  CtrlPress(SDL_SCANCODE_END);
  EXPECT_EQ(GetKeyInputCursor(handle), 2);
}

TEST_F(InputStringDisplay, CopyCutAndPasteGoThroughTheClipboard) {
  int handle = Active(10);
  ASSERT_EQ(ClipboardWriteTextW(u"p\r\nq"), 0);
  CtrlPress(SDL_SCANCODE_V);
  EXPECT_EQ(TextOf(handle), u"pq") << "line breaks are left out without newlines";

  ASSERT_EQ(SetKeyInputSelection(0, 1, handle), 0);
  CtrlPress(SDL_SCANCODE_C);
  char16_t clip[16] = {};
  ASSERT_EQ(ClipboardReadTextW(clip, sizeof clip), 0);
  EXPECT_EQ(std::u16string(clip), u"p");
  EXPECT_EQ(TextOf(handle), u"pq") << "copying leaves the text";

  ASSERT_EQ(SetKeyInputSelection(1, 2, handle), 0);
  CtrlPress(SDL_SCANCODE_X);
  ASSERT_EQ(ClipboardReadTextW(clip, sizeof clip), 0);
  EXPECT_EQ(std::u16string(clip), u"q");
  EXPECT_EQ(TextOf(handle), u"p");
}

// A busy frame, or a quick hand: a whole chord goes down and up, and the
// next key too, before the pump takes the first of its messages. The
// modifier still counts for the key it was held around. Each case ends with
// a plain "2", whose arrival says that all went through.
TEST_F(InputStringDisplay, ChordsLetGoBeforeThePumpStillCount) {
  struct Case {
    const char* Name;
    const char16_t* Text;  // before the keys
    int SelectionStart, SelectionEnd;  // -1: none
    std::vector<std::pair<const char*, const char*>> Keys;  // key symbol, modifier held around it (or none)
    const char16_t* Expected;
    const char16_t* Clipboard;  // afterwards
  };
  const Case cases[] = {
      {"Ctrl+V", u"", -1, -1, {{"1", nullptr}, {"v", "Control_L"}, {"2", nullptr}}, u"1ab2", u"ab"},
      {"right Ctrl+V", u"", -1, -1, {{"1", nullptr}, {"v", "Control_R"}, {"2", nullptr}}, u"1ab2", u"ab"},
      {"Ctrl+C", u"pq", 0, 1, {{"c", "Control_L"}, {"2", nullptr}}, u"2q", u"p"},
      {"Ctrl+X", u"pq", 1, 2, {{"x", "Control_L"}, {"2", nullptr}}, u"p2", u"q"},
      {"Shift+A", u"", -1, -1, {{"a", "Shift_L"}, {"2", nullptr}}, u"A2", u"ab"},
      {"Shift+Delete", u"pq", 0, 1, {{"Delete", "Shift_L"}, {"2", nullptr}}, u"2q", u"p"},
      {"Shift+Left", u"pq", -1, -1, {{"Left", "Shift_L"}, {"2", nullptr}}, u"p2", u"ab"},
      {"Ctrl+Home", u"p\nq", -1, -1, {{"Home", "Control_L"}, {"2", nullptr}}, u"2p\nq", u"ab"},
  };
  ASSERT_TRUE(xin::Open());
  struct Closing {
    ~Closing() { xin::Close(); }
  } closing;
  SetCharRepeatFilter(0);  // a character may follow the same one of the case before at once
  for (const Case& c : cases) {
    int handle = Active(20);
    ASSERT_EQ(SetKeyInputTextW(c.Text, handle), 0);
    if (c.SelectionStart >= 0) ASSERT_EQ(SetKeyInputSelection(c.SelectionStart, c.SelectionEnd, handle), 0);
    ASSERT_EQ(ClipboardWriteTextW(u"ab"), 0);
    for (const auto& key : c.Keys) xin::Key(key.first, key.second);
    xin::Sync();
    std::u16string text;
    for (int round = 0; round < 5000 && text.find(u'2') == std::u16string::npos; ++round) {
      ASSERT_EQ(PumpMessages(), 0);
      text = TextOf(handle);
      if (text.find(u'2') == std::u16string::npos) SDL_Delay(1);
    }
    EXPECT_EQ(text, c.Expected) << c.Name;
    char16_t clip[16] = {};
    EXPECT_EQ(ClipboardReadTextW(clip, sizeof clip), 0) << c.Name;
    EXPECT_EQ(std::u16string(clip), c.Clipboard) << c.Name;
    EXPECT_EQ(DestroyKeyInput(handle), 0);
  }
}

// A character typed just before Alt goes down, in the same frame, is typed
// text: Alt was not held at its key.
TEST_F(InputStringDisplay, ACharacterTypedJustBeforeAltIsKept) {
  constexpr int kLeftAlt = 56;  // the left Alt key's code
  ASSERT_TRUE(xin::Open());
  struct Closing {
    ~Closing() {
      xin::KeyOfSymbol("Alt_L", false);
      xin::Close();
    }
  } closing;
  int handle = Active(20);
  xin::Key("1", nullptr);
  ASSERT_TRUE(xin::KeyOfSymbol("Alt_L", true));
  xin::Sync();
  for (int round = 0; round < 5000 && IsKeyDown(kLeftAlt) == 0; ++round) {
    ASSERT_EQ(PumpMessages(), 0);
    if (IsKeyDown(kLeftAlt) == 0) SDL_Delay(1);
  }
  EXPECT_EQ(IsKeyDown(kLeftAlt), 1);
  EXPECT_EQ(TextOf(handle), u"1");
}

TEST_F(InputStringDisplay, ACompositionThenItsResultStringReachTheKeyInput) {
  int handle = Active(20);
  Text("a");
  Pump();
  Editing("か", 1);
  Pump();
  EXPECT_EQ(TextInput_IsComposing(), 1);
  EXPECT_EQ(std::u16string(TextInputState.composition), u"か");
  EXPECT_EQ(TextInputState.compositionCursor, 1);
  Editing("漢字", 1);
  Pump();
  EXPECT_EQ(std::u16string(TextInputState.composition), u"漢字");
  EXPECT_EQ(TextOf(handle), u"a") << "nothing is typed while composing";
  Text("漢字");
  Pump();
  EXPECT_EQ(TextInput_IsComposing(), 0);
  EXPECT_EQ(TextInputState.composition[0], 0);
  EXPECT_EQ(TextOf(handle), u"a漢字") << "the result string, once";
  EXPECT_EQ(ReadInputCharW(0), 0);
}

// Where the composition's cursor is, as SDL's editing events give it (its
// cursor in code points; -1 when the input method gives none, as fcitx does
// while the player types): a cursor given is kept, a missing one is at the
// composition's end, where typing goes on. The window reads it in UTF-16
// units, the key input in characters, the composition info in narrow code
// units; a character beyond the BMP is two units and one character.
TEST_F(InputStringDisplay, TheCompositionsCursorIsWhereTheInputMethodPutsItElseAtItsEnd) {
  struct Case {
    const char* Name;
    bool Extended;  // SDL_TEXTEDITING_EXT, for text longer than SDL_TEXTEDITING holds
    const char* Text;
    const char16_t* Wide;  // the same text
    int Start;  // SDL's cursor
    int Units, Characters;  // the cursor expected
  };
  const Case cases[] = {
      {"no cursor", false, "にほんご", u"にほんご", -1, 4, 4},
      {"a cursor given", false, "にほんご", u"にほんご", 2, 2, 2},
      {"a cursor at the start", false, "日本語", u"日本語", 0, 0, 0},
      {"a cursor given past the end", false, "日本語", u"日本語", 5, 3, 3},
      {"no cursor, beyond the BMP", false, "𠮷野家", u"𠮷野家", -1, 4, 3},
      {"a cursor given, beyond the BMP", false, "𠮷野家", u"𠮷野家", 1, 2, 1},
      {"a cursor given after a character beyond the BMP", false, "a𠮷b", u"a𠮷b", 2, 3, 2},
      {"no cursor, extended", true, "にほんごをにゅうりょくしています", u"にほんごをにゅうりょくしています", -1, 16, 16},
      {"a cursor given, extended", true, "にほんごをにゅうりょくしています", u"にほんごをにゅうりょくしています", 3, 3,
       3},
  };
  const int handle = Active(40);
  for (const Case& c : cases) {
    if (c.Extended) {
      ASSERT_GT(std::strlen(c.Text), sizeof(SDL_TextEditingEvent::text)) << c.Name;
      SDL_Event e{};
      e.type = SDL_TEXTEDITING_EXT;
      e.editExt.windowID = SDL_GetWindowID(sdl_);
      e.editExt.text = SDL_strdup(c.Text);  // the pump frees it, as SDL's own
      e.editExt.start = c.Start;
      SDL_PushEvent(&e);
    } else {
      Editing(c.Text, c.Start);
    }
    Pump();
    ASSERT_EQ(TextInput_IsComposing(), 1) << c.Name;
    const HWND window = GetAppWindow();
    const HIMC context = WinApi.ImmGetContext(window);
    ASSERT_NE(context, nullptr) << c.Name;
    char16_t wide[64] = {};
    const LONG bytes = WinApi.ImmGetCompositionStringW(context, GCS_COMPSTR, wide, sizeof wide);
    EXPECT_EQ(std::u16string(wide, bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0), c.Wide) << c.Name;
    EXPECT_EQ(WinApi.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0), c.Units) << c.Name;
    WinApi.ImmReleaseContext(window, context);
    EXPECT_EQ(TextInputState.compositionCursor, c.Characters) << c.Name;
    // The composition info counts narrow code units: those of the text
    // before the cursor.
    const ImeCompositionInfo* info = QueryImeComposition();
    ASSERT_NE(info, nullptr) << c.Name;
    char before[128] = {};
    ASSERT_GE(Text_Convert(std::u16string(c.Wide, c.Units).c_str(), -1, KV_ENCODING_UTF16LE, before, sizeof before,
                           GetNarrowEncoding()),
              0);
    EXPECT_EQ(info->cursor, static_cast<int>(std::strlen(before))) << c.Name;
    Editing("", 0);  // the input method lets go of the composition
    Pump();
    ASSERT_EQ(TextInput_IsComposing(), 0) << c.Name;
  }
  EXPECT_EQ(TextOf(handle), u"") << "nothing committed";
}

// The key messages and characters the window procedure hears, and whether
// the watched key reads down (GetKeyState) as its down arrives.
struct HeardKey {
  UINT Message;
  WPARAM WParam;
  bool WatchedDown;
};
std::vector<HeardKey> g_heard;
int g_watched = 0;

LRESULT CALLBACK HearKeys(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_CHAR || message == WM_SYSCHAR) {
    g_heard.push_back({message, wParam, (user32::GetKeyState(g_watched) & 0x8000) != 0});
  }
  return 0;
}

// While the input method composes, a key it takes may still reach SDL (the
// input method answered SDL too late): SDL sends the key down, then the key's
// own character as text, and the input method's result or composition comes
// after. The window hears such a key as VK_PROCESSKEY with no character, and
// the key input neither ends, nor is cancelled, nor gets the key's
// character; the input method's result still lands, once. Without a
// composition the same keys act as keys.
TEST_F(InputStringDisplay, KeysTheComposingImeTakesReachTheWindowAsProcessKeys) {
  SetWindowMessageHook(HearKeys);
  struct Unhook {
    ~Unhook() { SetWindowMessageHook(nullptr); }
  } unhook;
  SetCharRepeatFilter(0);
  // SDL's key down, then the text the key types (none: nullptr).
  auto keyDown = [this](SDL_Scancode scancode, SDL_Keycode symbol, const char* keyText) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(sdl_);
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = symbol;
    SDL_PushEvent(&e);
    if (keyText != nullptr) Text(keyText);
  };

  // No composition: the keys are keys, and type what they type.
  struct Plain {
    const char* Name;
    SDL_Scancode Scancode;
    SDL_Keycode Symbol;
    int VirtualKey;
    const char* KeyText;
    int Status;  // of the key input afterwards
    const char16_t* Expected;
  };
  const Plain escape{"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, VK_ESCAPE, nullptr, 2, u"x"};
  const Plain enter{"Return", SDL_SCANCODE_RETURN, SDLK_RETURN, VK_RETURN, nullptr, 1, u"x"};
  const Plain plain[] = {
      escape,
      enter,
      {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, VK_SPACE, " ", 0, u"x "},
      {"letter", SDL_SCANCODE_A, SDLK_a, 'A', "a", 0, u"xa"},
      {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, VK_BACK, nullptr, 0, u""},
  };
  auto typePlain = [&](const Plain& c, const char* when) {
    int handle = Active(20);
    ASSERT_EQ(SetKeyInputTextW(u"x", handle), 0);
    g_heard.clear();
    keyDown(c.Scancode, c.Symbol, c.KeyText);
    Key(c.Scancode, false);
    Pump();
    ASSERT_FALSE(g_heard.empty()) << c.Name << when;
    EXPECT_EQ(g_heard[0].Message, static_cast<UINT>(WM_KEYDOWN)) << c.Name << when;
    EXPECT_EQ(g_heard[0].WParam, static_cast<WPARAM>(c.VirtualKey)) << c.Name << when;
    EXPECT_EQ(GetKeyInputStatus(handle), c.Status) << c.Name << when;
    EXPECT_EQ(TextOf(handle), c.Expected) << c.Name << when;
    EXPECT_EQ(DestroyKeyInput(handle), 0);
    SDL_Delay(45);  // past the filter of repeated editing keys
  };
  for (const Plain& c : plain) typePlain(c, "");

  struct Composing {
    const char* Name;
    SDL_Scancode Scancode;
    SDL_Keycode Symbol;
    int VirtualKey;
    const char* KeyText;
    // What comes from the input method right behind the key: its result
    // (nullptr: none), then its composition (nullptr: none).
    const char* Result;
    const char* Composition;
    const char16_t* Expected;  // the key input's text afterwards
    const char16_t* ExpectedComposition;
  };
  const Composing composing[] = {
      {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, VK_ESCAPE, nullptr, nullptr, "", u"x", u""},
      {"Return", SDL_SCANCODE_RETURN, SDLK_RETURN, VK_RETURN, nullptr, "日本語", nullptr, u"x日本語", u""},
      {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, VK_SPACE, " ", nullptr, "日本語", u"x", u"日本語"},
      {"letter", SDL_SCANCODE_A, SDLK_a, 'A', "a", nullptr, "にほんごあ", u"x", u"にほんごあ"},
      {"letter after a conversion", SDL_SCANCODE_K, SDLK_k, 'K', "k", "日本語", "ｋ", u"x日本語", u"ｋ"},
      {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, VK_BACK, nullptr, nullptr, "にほん", u"x", u"にほん"},
      {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, VK_LEFT, nullptr, nullptr, nullptr, u"x", u"にほんご"},
  };
  for (const Composing& c : composing) {
    int handle = Active(20);
    ASSERT_EQ(SetKeyInputTextW(u"x", handle), 0);
    Editing("にほんご", 4);
    Pump();
    ASSERT_EQ(TextInput_IsComposing(), 1) << c.Name;
    g_heard.clear();
    g_watched = c.VirtualKey;
    keyDown(c.Scancode, c.Symbol, c.KeyText);
    if (c.Result != nullptr) Text(c.Result);
    if (c.Composition != nullptr) Editing(c.Composition, 0);
    Pump();
    EXPECT_EQ(g_heard.size(), 1u) << c.Name << ": the key down alone, no character";
    if (!g_heard.empty()) {
      EXPECT_EQ(g_heard[0].Message, static_cast<UINT>(WM_KEYDOWN)) << c.Name;
      EXPECT_EQ(g_heard[0].WParam, static_cast<WPARAM>(VK_PROCESSKEY)) << c.Name;
      EXPECT_TRUE(g_heard[0].WatchedDown) << c.Name << ": the key itself reads down";
    }
    Key(c.Scancode, false);
    Pump();
    EXPECT_EQ(user32::GetKeyState(c.VirtualKey) & 0x8000, 0) << c.Name;
    EXPECT_EQ(GetKeyInputStatus(handle), 0) << c.Name << ": neither ended nor cancelled";
    EXPECT_EQ(GetActiveKeyInput(), handle) << c.Name;
    EXPECT_EQ(TextOf(handle), c.Expected) << c.Name;
    EXPECT_EQ(std::u16string(TextInputState.composition), c.ExpectedComposition) << c.Name;
    EXPECT_EQ(ReadInputCharW(0), 0) << c.Name;
    Editing("", 0);  // the input method lets go of what it still composes
    Pump();
    EXPECT_EQ(DestroyKeyInput(handle), 0);
  }

  // Once the composition is over the keys are keys again (typed characters
  // now come from the open input method as its results).
  typePlain(escape, " after the composition");
  typePlain(enter, " after the composition");
}

TEST_F(InputStringDisplay, WithoutAKeyInputTheImeIsOffAndTextIsQueued) {
  Editing("か", 1);  // the window has no input context: no composition
  Text("zあ");
  Pump();
  EXPECT_EQ(TextInput_IsComposing(), 0);
  char16_t out[2] = {};
  EXPECT_EQ(ReadOneInputCharW(out, 1), 1);
  EXPECT_EQ(out[0], u'z');
  EXPECT_EQ(ReadOneInputCharW(out, 1), 1);
  EXPECT_EQ(out[0], u'あ');
  EXPECT_EQ(ReadOneInputCharW(out, 1), 0);
}

}  // namespace
