// Japanese typed as a player types it: a real input method (IBus, and
// fcitx5, each with its Anthy engine in hiragana, on a private D-Bus session
// that the suite starts), romaji pressed on the X server with xdotool into
// the library's window, an active key input drawn every frame as a game
// does. While the player types and converts, the composition shows through
// the composition info and the key input's drawing, its cursor where the
// input method puts it (where typing goes on while typed: its end) and the
// mode reads hiragana; the commit lands in the key input once; Escape drops
// the composition only; the input method's own candidate window (read from
// the X server with xwininfo) opens just below the composition's cursor.
// The same cases run under each input method; skipped where one or its
// Anthy is absent.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvFcitx5Session.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvIbusSession.h"
#include "KvImeSession.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvSettleActive.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace imedisplaytest {

// Where the key input is drawn (with the key input empty the composition
// starts there), and the screen's size.
constexpr int kX = 60, kY = 120;
constexpr int kWidth = 640, kHeight = 480;

// An input method the cases run under.
struct InputMethod {
  const char* Name;
  std::unique_ptr<kvtest::ImeSession> (*Start)(const std::string& dir);
  friend void PrintTo(const InputMethod& m, std::ostream* out) { *out << m.Name; }
};

template <class Session>
std::unique_ptr<kvtest::ImeSession> StartSession(const std::string& dir) {
  return std::make_unique<Session>(dir);
}

// The suite's input method, started with its first test and ended with the
// suite; why the suite skips or fails when it does not run.
std::optional<kvtest::ScopedTempDir> g_dir;
std::unique_ptr<kvtest::ImeSession> g_session;
const char* g_started = nullptr;
std::string g_skip, g_failure;

class ImeDisplay : public ::testing::TestWithParam<InputMethod> {
 protected:
  static void TearDownTestSuite() {
    g_session.reset();
    g_dir.reset();
    g_started = nullptr;
    g_skip.clear();
    g_failure.clear();
  }

  static void StartInputMethod(const InputMethod& method) {
    if (g_started == method.Name) return;
    g_started = method.Name;
    if (std::getenv("DISPLAY") == nullptr) {
      g_skip = "no X display (CTest runs these under Xvfb)";
    } else if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      g_skip = std::string("SDL's video started before ") + method.Name +
               " did: run each input method's suite in a process of its own (CTest does)";
    } else if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) {
      g_skip = "xdotool or xwininfo is not installed";
    } else {
      g_dir.emplace("kvime");
      g_session = method.Start(g_dir->Path());
      if (!g_session->Failure().empty()) {
        (g_session->Installed() ? g_failure : g_skip) = g_session->Failure();
        g_session.reset();
      }
    }
  }

  void SetUp() override {
    StartInputMethod(GetParam());
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    ASSERT_TRUE(g_failure.empty()) << g_failure;
    temp_.emplace("kvimetest");
    LogSetFolder(temp_->Path().c_str());
    std::string run = temp_->Path() + "/run";
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);
    SetScreenMode(kWidth, kHeight, 32, 60);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_TRUE(kvtest::SettleAppWindowActive());
    ASSERT_TRUE(g_session->SelectAnthy(20)) << g_session->Log();
    handle_ = CreateKeyInput(40, 1, 0, 0, 0, 0);
    ASSERT_NE(handle_, -1);
    ASSERT_EQ(ActivateKeyInput(handle_), 0);
    kBack = MakeScreenColor(255, 0, 255);
    kCursor = MakeScreenColor(0, 255, 0);
    ASSERT_EQ(SetKeyInputColorByIndex(8, static_cast<int>(kBack)), 0);
    ASSERT_EQ(SetKeyInputColorByIndex(9, static_cast<int>(kCursor)), 0);
    font_ = EnsureDefaultFont();
    size_ = QueryFontSize(font_);
  }

  void TearDown() override {
    if (IsLibraryRunning()) EXPECT_EQ(LibraryShutdown(), 0);
    temp_.reset();
  }

  // A frame of a game with a key input: the pump, the key input drawn, the
  // frame shown.
  void Frame() {
    ASSERT_EQ(PumpMessages(), 0);
    ClearScreen();
    ASSERT_EQ(DrawKeyInput(kX, kY, handle_, 0), 0);
    PresentScreen();
  }

  // Frames until `done` holds; false after `seconds` without.
  bool FramesUntil(const std::function<bool()>& done, double seconds = 20) {
    const double end = kvtest::ImeSession::Now() + seconds;
    while (kvtest::ImeSession::Now() < end) {
      Frame();
      if (done()) return true;
      SDL_Delay(10);
    }
    return false;
  }

  // Keys pressed on the X server (xdotool's key names).
  static void Press(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key --delay 40 " + keys).c_str()), 0) << keys;
  }

  // The composition as the composition info gives it, back in UTF-16; empty
  // when there is none.
  static std::u16string Composition() {
    const ImeCompositionInfo* info = QueryImeComposition();
    if (info == nullptr || info->text == nullptr) return u"";
    char16_t wide[256] = {};
    Text_Convert(info->text, -1, GetNarrowEncoding(), wide, sizeof wide - 2, KV_ENCODING_UTF16LE);
    return wide;
  }

  // The composition as the window procedure last received it, with its cursor.
  static std::u16string Preedit() {
    return std::u16string(TextInputState.composition) + u"|" + std::u16string(1, static_cast<char16_t>(u'0' + TextInputState.compositionCursor));
  }

  // One conversion key: space, then frames until the composition changed.
  void Convert() {
    const std::u16string before = Preedit();
    Press("space");
    ASSERT_TRUE(FramesUntil([&before] { return Preedit() != before; }))
        << "the conversion key changes the composition; still " << testing::PrintToString(before);
  }

  // Converts until the composition reads `text`. Anthy lists its candidates
  // in the order its learning left them (the user's own, whatever home the
  // test gives it): the conversion key steps through them.
  void ConvertTo(const std::u16string& text) {
    for (int i = 0; i < 8 && Composition() != text; ++i) ASSERT_NO_FATAL_FAILURE(Convert());
    ASSERT_EQ(Composition(), text) << "among Anthy's first candidates";
  }

  std::u16string KeyText() const {
    char16_t buffer[64] = {};
    EXPECT_EQ(GetKeyInputTextW(buffer, handle_), 0);
    return buffer;
  }

  // The composition `text` is drawn at the key input with its cursor before
  // its character `cursor` (after it all when that is its length): every
  // column of its width shows the composition's background (or its cursor),
  // nothing of it shows past its end (and the cursor), and the cursor's
  // colour shows in the cursor's two columns only.
  void ExpectDrawn(const std::u16string& text, size_t cursor) {
    Frame();
    auto measure = [this](const std::u16string& part) {
      return part.empty() ? 0
                          : MeasureTextWithFontW(reinterpret_cast<const WCHAR*>(part.c_str()),
                                                 static_cast<int>(part.size()), -1, font_, 0);
    };
    const int width = measure(text), caretX = kX + measure(text.substr(0, cursor));
    ASSERT_GT(width, 0);
    const MEMIMG* screen = &GraphicsSystem.softwareScreen;
    auto shows = [&](int x, uint32_t colour) {
      for (int y = kY; y < kY + size_; ++y) {
        if ((MemImg_ReadPixel(screen, x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
      }
      return false;
    };
    int shown = 0, beyond = 0;
    std::vector<int> caret;
    for (int x = kX; x < kX + width; ++x) shown += shows(x, kBack) || shows(x, kCursor);
    for (int x = kX + width + 3; x < kX + width + 40; ++x) beyond += shows(x, kBack) || shows(x, kCursor);
    for (int x = kX - 20; x < kX + width + 40; ++x) {
      if (shows(x, kCursor)) caret.push_back(x);
    }
    EXPECT_EQ(shown, width) << "the composition's background under " << testing::PrintToString(text);
    EXPECT_EQ(beyond, 0) << "nothing of it past its end";
    EXPECT_EQ(caret, (std::vector<int>{caretX, caretX + 1}))
        << "the composition's cursor before its character " << cursor << " of " << testing::PrintToString(text)
        << " (at x " << caretX << "; the composition from " << kX << " to " << kX + width << ")";
  }

  uint32_t kBack = 0, kCursor = 0;  // the composition's background and cursor
  std::optional<kvtest::ScopedTempDir> temp_;
  int handle_ = -1, font_ = -1, size_ = 16;
};

TEST_P(ImeDisplay, TheCompositionShowsWhileTypedAndConvertedAndIsCommittedOnce) {
  Press("n i h o n g o");
  ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
      << "the composition is seen while typed; now: " << testing::PrintToString(Composition()) << "\n"
      << g_session->Log();
  char16_t mode[64] = {};
  ASSERT_EQ(GetImeModeTextW(mode), 0) << "the mode of an input method that composes";
  EXPECT_EQ(std::u16string(mode), u"全角ひらがな");
  char narrow[64] = {};
  ASSERT_EQ(GetImeModeText(narrow), 0);
  char16_t back[64] = {};
  Text_Convert(narrow, -1, GetNarrowEncoding(), back, sizeof back - 2, KV_ENCODING_UTF16LE);
  EXPECT_EQ(std::u16string(back), u"全角ひらがな");
  // The composition's cursor is where typing goes on: at its end (fcitx5
  // gives none while typed, IBus gives that).
  const ImeCompositionInfo* info = QueryImeComposition();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->cursor, static_cast<int>(std::strlen(info->text))) << "the cursor at the composition's end";
  EXPECT_EQ(TextInputState.compositionCursor, 4);
  ExpectDrawn(u"にほんご", 4);
  EXPECT_EQ(KeyText(), u"") << "nothing committed yet";

  // Converted, the cursor is where the input method puts it: at the start
  // of the clause it converts.
  ASSERT_NO_FATAL_FAILURE(ConvertTo(u"日本語"));
  ASSERT_NE(QueryImeComposition(), nullptr);
  EXPECT_EQ(QueryImeComposition()->cursor, 0);
  ExpectDrawn(u"日本語", 0);

  Press("Return");
  ASSERT_TRUE(FramesUntil([this] { return KeyText() == u"日本語" && QueryImeComposition() == nullptr; }))
      << "committed: " << testing::PrintToString(KeyText()) << ", composing " << testing::PrintToString(Composition());
  for (int i = 0; i < 20; ++i) Frame();  // whatever else would come has come
  EXPECT_EQ(KeyText(), u"日本語") << "committed once";
  EXPECT_EQ(QueryImeComposition(), nullptr);
  EXPECT_EQ(GetKeyInputStatus(handle_), 0) << "the Return the input method took does not end the key input";
  EXPECT_EQ(GetActiveKeyInput(), handle_);
}

TEST_P(ImeDisplay, EscapeCancelsTheCompositionAndTheKeyInputStays) {
  ASSERT_EQ(SetKeyInputTextW(u"ab", handle_), 0);
  Press("n i h o n g o");
  ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
      << "now: " << testing::PrintToString(Composition()) << "\n" << g_session->Log();
  Press("Escape");
  ASSERT_TRUE(FramesUntil([] { return QueryImeComposition() == nullptr; }))
      << "cancelled; now: " << testing::PrintToString(Composition());
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(KeyText(), u"ab") << "nothing of the composition lands";
  EXPECT_EQ(GetKeyInputStatus(handle_), 0) << "the Escape the input method took does not cancel the key input";
  EXPECT_EQ(GetActiveKeyInput(), handle_);
}

TEST_P(ImeDisplay, TheCandidateWindowOpensJustBelowTheCompositionsCursor) {
  std::optional<kvtest::PanelWindow> shown;
  // The candidate window is the input method's own panel's. Should that
  // panel die meanwhile (IBus's can, on a loaded machine), one started in
  // its place shows the next composition's candidates.
  for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
    Press("n i h o n g o");
    ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
        << "now: " << testing::PrintToString(Composition()) << "\n" << g_session->Log();
    // Anthy lists the candidates at the second conversion key.
    ASSERT_NO_FATAL_FAILURE(Convert());
    ASSERT_NO_FATAL_FAILURE(Convert());
    if (FramesUntil([&shown] { return (shown = g_session->CandidateWindow()).has_value(); })) break;
    if (attempt > 0 || !g_session->RestartEndedPanel()) break;
    Press("Escape Escape");
    ASSERT_TRUE(FramesUntil([] { return QueryImeComposition() == nullptr; })) << "cancelled before the next try";
  }
  ASSERT_TRUE(shown.has_value()) << "the input method's candidate window shows; its panel's windows:\n"
                                 << g_session->PanelWindows() << g_session->Log();
  ASSERT_EQ(TextInputState.compositionCursor, 0) << "the composition's cursor at its start while converting";
  // The composition's cursor on the X screen: the key input's place (the
  // key input is empty) in the window's client area.
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  const int caretX = origin.x + kX, caretBottom = origin.y + kY + size_;
  EXPECT_GE(shown->Y, caretBottom) << "not over the text";
  EXPECT_LE(shown->Y, caretBottom + 40) << "just below it";
  EXPECT_GE(shown->X, caretX - 40);
  EXPECT_LE(shown->X, caretX + 40);
  Press("Escape Escape");
}

const InputMethod kIbus{"IBus", StartSession<kvtest::IbusSession>};
const InputMethod kFcitx5{"fcitx5", StartSession<kvtest::Fcitx5Session>};
std::string NameOf(const ::testing::TestParamInfo<InputMethod>& info) { return info.param.Name; }
INSTANTIATE_TEST_SUITE_P(Ibus, ImeDisplay, ::testing::Values(kIbus), NameOf);
INSTANTIATE_TEST_SUITE_P(Fcitx5, ImeDisplay, ::testing::Values(kFcitx5), NameOf);

}  // namespace imedisplaytest
