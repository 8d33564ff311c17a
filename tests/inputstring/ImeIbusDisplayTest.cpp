// Japanese typed as a player types it: a real input method (IBus with the
// Anthy engine in hiragana, on a private D-Bus session that the suite
// starts), romaji pressed on the X server with xdotool into the library's
// window, an active key input drawn every frame as a game does. While the
// player types and converts, the composition shows through the composition
// info and the key input's drawing and the mode reads hiragana; the commit
// lands in the key input once; Escape drops the composition only; IBus's
// own candidate window (read from the X server with xwininfo) opens just
// below the composition's cursor. Skipped where IBus or Anthy is absent.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvCommandOutput.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvIbusSession.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvSettleActive.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace imeibusdisplaytest {

// Where the key input is drawn (with the key input empty the composition
// starts there), and the screen's size.
constexpr int kX = 60, kY = 120;
constexpr int kWidth = 640, kHeight = 480;

std::optional<kvtest::ScopedTempDir> g_dir;
std::optional<kvtest::IbusSession> g_ibus;
std::string g_skip, g_failure;

// A window of IBus's panel as the X server shows it.
struct PanelWindow {
  bool Viewable = false;
  int X = 0, Y = 0, Width = 0, Height = 0;
};

int FieldOf(const std::string& info, const std::string& name) {
  size_t at = info.find(name);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
}

// IBus's candidate window: a shown top-level window of its GTK panel larger
// than the panel's 10 x 10 helpers; none when it is not shown.
std::optional<PanelWindow> CandidateWindow() {
  std::istringstream tree(kvtest::CommandOutput("xwininfo -root -tree 2>/dev/null"));
  std::string line;
  while (std::getline(tree, line)) {
    if (line.find("(\"ibus-ui-gtk3\"") == std::string::npos) continue;
    size_t id = line.find("0x");
    if (id == std::string::npos) continue;
    const std::string info =
        kvtest::CommandOutput("xwininfo -id " + line.substr(id, line.find(' ', id) - id) + " 2>/dev/null");
    PanelWindow w;
    w.Viewable = info.find("Map State: IsViewable") != std::string::npos;
    w.X = FieldOf(info, "Absolute upper-left X:");
    w.Y = FieldOf(info, "Absolute upper-left Y:");
    w.Width = FieldOf(info, "Width:");
    w.Height = FieldOf(info, "Height:");
    if (w.Viewable && w.Width > 20 && w.Height > 20) return w;
  }
  return std::nullopt;
}

class ImeIbusDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) {
      g_skip = "no X display (CTest runs these under Xvfb)";
    } else if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      g_skip = "SDL's video started before IBus did: run this suite in a process of its own (CTest does)";
    } else if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) {
      g_skip = "xdotool or xwininfo is not installed";
    } else {
      g_dir.emplace("kvimeibus");
      g_ibus.emplace(g_dir->Path());
      if (!g_ibus->Failure().empty()) {
        (g_ibus->Installed() ? g_failure : g_skip) = g_ibus->Failure();
        g_ibus.reset();
      }
    }
  }
  static void TearDownTestSuite() {
    g_ibus.reset();
    g_dir.reset();
  }

  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    ASSERT_TRUE(g_failure.empty()) << g_failure;
    temp_.emplace("kvimeibustest");
    LogSetFolder(temp_->Path().c_str());
    std::string run = temp_->Path() + "/run";
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);
    SetScreenMode(kWidth, kHeight, 32, 60);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_TRUE(kvtest::SettleAppWindowActive());
    ASSERT_TRUE(kvtest::IbusSession::SelectAnthy(20)) << g_ibus->Log();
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
    const double end = kvtest::IbusSession::Now() + seconds;
    while (kvtest::IbusSession::Now() < end) {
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

  // The composition `text` is drawn at the key input: every column of its
  // width shows the composition's background (or its cursor, 2 pixels wide),
  // and the columns past its end (and the cursor) do not.
  void ExpectDrawn(const std::u16string& text) {
    Frame();
    const int width = MeasureTextWithFontW(reinterpret_cast<const WCHAR*>(text.c_str()), static_cast<int>(text.size()),
                                           -1, font_, 0);
    ASSERT_GT(width, 0);
    const MEMIMG* screen = &GraphicsSystem.softwareScreen;
    auto column = [&](int x) {
      for (int y = kY; y < kY + size_; ++y) {
        const uint32_t pixel = MemImg_ReadPixel(screen, x, y) & 0xFFFFFF;
        if (pixel == (kBack & 0xFFFFFF) || pixel == (kCursor & 0xFFFFFF)) return true;
      }
      return false;
    };
    int shown = 0, beyond = 0;
    for (int x = kX; x < kX + width; ++x) shown += column(x);
    for (int x = kX + width + 3; x < kX + width + 40; ++x) beyond += column(x);
    EXPECT_EQ(shown, width) << "the composition's background under " << testing::PrintToString(text);
    EXPECT_EQ(beyond, 0) << "nothing of it past its end";
  }

  uint32_t kBack = 0, kCursor = 0;  // the composition's background and cursor
  std::optional<kvtest::ScopedTempDir> temp_;
  int handle_ = -1, font_ = -1, size_ = 16;
};

TEST_F(ImeIbusDisplay, TheCompositionShowsWhileTypedAndConvertedAndIsCommittedOnce) {
  Press("n i h o n g o");
  ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
      << "the composition is seen while typed; now: " << testing::PrintToString(Composition()) << "\n"
      << g_ibus->Log();
  char16_t mode[64] = {};
  ASSERT_EQ(GetImeModeTextW(mode), 0) << "the mode of an input method that composes";
  EXPECT_EQ(std::u16string(mode), u"全角ひらがな");
  char narrow[64] = {};
  ASSERT_EQ(GetImeModeText(narrow), 0);
  char16_t back[64] = {};
  Text_Convert(narrow, -1, GetNarrowEncoding(), back, sizeof back - 2, KV_ENCODING_UTF16LE);
  EXPECT_EQ(std::u16string(back), u"全角ひらがな");
  ExpectDrawn(u"にほんご");
  EXPECT_EQ(KeyText(), u"") << "nothing committed yet";

  ASSERT_NO_FATAL_FAILURE(ConvertTo(u"日本語"));
  ExpectDrawn(u"日本語");

  Press("Return");
  ASSERT_TRUE(FramesUntil([this] { return KeyText() == u"日本語" && QueryImeComposition() == nullptr; }))
      << "committed: " << testing::PrintToString(KeyText()) << ", composing " << testing::PrintToString(Composition());
  for (int i = 0; i < 20; ++i) Frame();  // whatever else would come has come
  EXPECT_EQ(KeyText(), u"日本語") << "committed once";
  EXPECT_EQ(QueryImeComposition(), nullptr);
  EXPECT_EQ(GetKeyInputStatus(handle_), 0) << "the Return the input method took does not end the key input";
  EXPECT_EQ(GetActiveKeyInput(), handle_);
}

TEST_F(ImeIbusDisplay, EscapeCancelsTheCompositionAndTheKeyInputStays) {
  ASSERT_EQ(SetKeyInputTextW(u"ab", handle_), 0);
  Press("n i h o n g o");
  ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
      << "now: " << testing::PrintToString(Composition()) << "\n" << g_ibus->Log();
  Press("Escape");
  ASSERT_TRUE(FramesUntil([] { return QueryImeComposition() == nullptr; }))
      << "cancelled; now: " << testing::PrintToString(Composition());
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(KeyText(), u"ab") << "nothing of the composition lands";
  EXPECT_EQ(GetKeyInputStatus(handle_), 0) << "the Escape the input method took does not cancel the key input";
  EXPECT_EQ(GetActiveKeyInput(), handle_);
}

TEST_F(ImeIbusDisplay, TheCandidateWindowOpensJustBelowTheCompositionsCursor) {
  Press("n i h o n g o");
  ASSERT_TRUE(FramesUntil([] { return Composition() == u"にほんご"; }))
      << "now: " << testing::PrintToString(Composition()) << "\n" << g_ibus->Log();
  // Anthy lists the candidates at the second conversion key.
  ASSERT_NO_FATAL_FAILURE(Convert());
  ASSERT_NO_FATAL_FAILURE(Convert());
  std::optional<PanelWindow> shown;
  ASSERT_TRUE(FramesUntil([&shown] { return (shown = CandidateWindow()).has_value(); }))
      << "IBus's candidate window shows";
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

}  // namespace imeibusdisplaytest
