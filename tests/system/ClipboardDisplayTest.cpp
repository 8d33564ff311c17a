// The clipboard with other programs on a real X display (Xvfb in
// scripts/test): xclip and xsel copy text that the game reads through its
// wide and narrow read functions (in Shift-JIS and in UTF-8, with size
// queries and short buffers) and pastes into a key input, and they paste
// what the game wrote. Lines end with CR LF on the game's side, as Windows
// programs expect, and with LF on X's. Expected bytes come from the
// encodings' own tables, not from the converters under test.
#include "KvXInput.h"  // first: Xlib, without its macros that clash with the test framework's names

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "KvChar.h"
#include "KvCommandOutput.h"
#include "KvInputString.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "SystemTestSupport.h"

namespace clipboarddisplaytest {

using systemtest::SystemTest;

// An X program that copies its standard input to the clipboard (holding it
// in the foreground until another program takes the clipboard) and pastes
// the clipboard to its standard output.
struct ClipboardTool {
  const char* Name;
  std::vector<const char*> Copy;
  std::vector<const char*> Paste;
};

const ClipboardTool kTools[] = {
    {"xclip", {"xclip", "-selection", "clipboard", "-in", "-quiet"}, {"xclip", "-selection", "clipboard", "-out"}},
    {"xsel", {"xsel", "--clipboard", "--input", "--nodetach"}, {"xsel", "--clipboard", "--output"}},
};

// Texts of X programs: what the X program holds (UTF-8, lines ending with
// LF) and the same text as a Windows program holds it, wide, in code page
// 932 (Shift-JIS; a character it lacks is "?") and in UTF-8. xclip copies
// each; xsel, which asks for the text the same way, a few (and it takes no
// clipboard for an empty input).
struct ClipText {
  const char* Name;
  std::string X;
  std::u16string Wide;
  std::string ShiftJis;
  std::string Utf8;
  bool Xsel;
};

const ClipText kTexts[] = {
    {"Japanese", "日本語テキスト", u"日本語テキスト",
     "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67", "日本語テキスト", true},
    {"emoji", "a\xf0\x9f\x98\x80" "b", u"a\U0001F600b", "a?b", "a\xf0\x9f\x98\x80" "b", false},
    {"CR LF", "x\r\ny", u"x\r\ny", "x\r\ny", "x\r\ny", false},
    {"LF", "x\ny\n", u"x\r\ny\r\n", "x\r\ny\r\n", "x\r\ny\r\n", true},
    {"empty", "", u"", "", "", false},
};

class ClipboardDisplay : public SystemTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    SystemTest::SetUp();
    for (const ClipboardTool& tool : kTools) {
      if (!kvtest::CommandOutput(std::string("command -v ") + tool.Name).empty()) {
        tools_.push_back(&tool);
      } else {
        std::printf("%s is not installed (scripts/setup installs it): its cases are left out\n", tool.Name);
      }
    }
    if (tools_.empty()) GTEST_SKIP() << "neither xclip nor xsel is installed (scripts/setup installs them)";
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    clipboard_ = XInternAtom(x_, "CLIPBOARD", 0);
    ChangeWindowMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
  }

  void TearDown() override {
    for (pid_t pid : holders_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
    SystemTest::TearDown();
  }

  ::Window Owner() { return XGetSelectionOwner(x_, clipboard_); }

  // Starts the program with the given standard input and output (standard
  // error is dropped).
  static pid_t Start(const std::vector<const char*>& command, int in, int out) {
    std::vector<char*> argv;
    for (const char* word : command) argv.push_back(const_cast<char*>(word));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in >= 0 ? in : null, 0);
      dup2(out >= 0 ? out : null, 1);
      dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(null);
    return pid;
  }

  // The program copies the text; true once it holds the clipboard.
  bool CopyIn(const ClipboardTool& tool, const std::string& text) {
    const ::Window before = Owner();
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) return false;
    const pid_t pid = Start(tool.Copy, pipe[0], -1);
    close(pipe[0]);
    if (pid < 0) {
      close(pipe[1]);
      return false;
    }
    holders_.push_back(pid);
    EXPECT_EQ(write(pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const ::Window owner = Owner();
      if (owner != 0 && owner != before) return true;
      usleep(2000);
    }
    return false;
  }

  // What the program pastes; the game's pump runs meanwhile, as the game
  // answers for the text it holds. Nothing when the program failed.
  std::optional<std::string> PasteOut(const ClipboardTool& tool) {
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = Start(tool.Paste, -1, pipe[1]);
    close(pipe[1]);
    if (pid < 0) {
      close(pipe[0]);
      return std::nullopt;
    }
    std::string out;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(PumpMessages(), 0);
      pollfd ready{pipe[0], POLLIN, 0};
      if (poll(&ready, 1, 5) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(pipe[0], chunk, sizeof chunk);
      if (n > 0) out.append(chunk, static_cast<size_t>(n));
      ended = n == 0;
    }
    close(pipe[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
  }

  // The narrow read in the encoding in force: the size query, a read into
  // a buffer of just that size, and a read into 5 bytes (4 and the
  // terminator) with a guard byte after it.
  static void ExpectNarrowRead(const std::string& expected, const std::string& what) {
    EXPECT_EQ(ClipboardReadText(nullptr, 0), static_cast<int>(expected.size() + 1)) << what;
    std::vector<char> buffer(expected.size() + 1, '#');
    EXPECT_EQ(ClipboardReadText(buffer.data(), static_cast<int>(buffer.size())), 0) << what;
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected + '\0') << what;
    char small[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(ClipboardReadText(small, 5), 0) << what;
    const std::string cut = expected.substr(0, 4);
    EXPECT_EQ(std::string(small, cut.size() + 1), cut + '\0') << what << ": cut to the buffer, terminated";
    EXPECT_EQ(small[5], '#') << what << ": nothing past the buffer";
  }

  static std::u16string KeyInputText(int handle) {
    char16_t buffer[64] = {};
    EXPECT_EQ(GetKeyInputTextW(buffer, handle), 0);
    return buffer;
  }

  Display* x_ = nullptr;
  Atom clipboard_ = 0;
  std::vector<const ClipboardTool*> tools_;
  std::vector<pid_t> holders_;
};

// One game start serves both ways: the text of other programs first, then
// the game's own.
TEST_F(ClipboardDisplay, TextGoesBothWaysAsOnWindows) {
  for (const ClipboardTool* tool : tools_) {
    for (const ClipText& c : kTexts) {
      const std::string what = std::string(tool->Name) + ", " + c.Name;
      if (!c.Xsel && std::string(tool->Name) == "xsel") continue;
      ASSERT_TRUE(CopyIn(*tool, c.X)) << what;
      EXPECT_EQ(ClipboardReadTextW(nullptr, 0), static_cast<int>((c.Wide.size() + 1) * 2)) << what;
      char16_t wide[32];
      std::fill(std::begin(wide), std::end(wide), u'#');
      EXPECT_EQ(ClipboardReadTextW(wide, sizeof wide), 0) << what;
      EXPECT_EQ(std::u16string(wide), c.Wide) << what;
      ExpectNarrowRead(c.ShiftJis, what + ", Shift-JIS");
      SetNarrowEncoding(KV_ENCODING_UTF8);
      ExpectNarrowRead(c.Utf8, what + ", UTF-8");
      SetNarrowEncoding(KV_ENCODING_SHIFTJIS);
    }
  }

  // Pasted into a multi-line key input, an X program's lines are the lines
  // typed with the Enter key between them.
  ASSERT_TRUE(CopyIn(*tools_.front(), "one\ntwo\nsix"));
  const int pasted = CreateKeyInput(60, 1, 0, 0, 0, 1);
  ASSERT_GE(pasted, 0);
  ASSERT_EQ(ActivateKeyInput(pasted), 0);
  ASSERT_EQ(QueueInputCharW(KV_CTRL_PASTE), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PumpMessages(), 0);
  const int typed = CreateKeyInput(60, 1, 0, 0, 0, 1);
  ASSERT_GE(typed, 0);
  ASSERT_EQ(ActivateKeyInput(typed), 0);
  for (char16_t unit : std::u16string(u"one") + KV_CTRL_ENTER + u"two" + KV_CTRL_ENTER + u"six") {
    ASSERT_EQ(QueueInputCharW(unit), 0);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(KeyInputText(typed), u"one\ntwo\nsix");
  EXPECT_EQ(KeyInputText(pasted), KeyInputText(typed));

  // The game's text, as X programs paste it and as the game reads it back.
  struct Case {
    const char* Name;
    TextEncodingId Narrow;   // the narrow encoding the text is written in; 0: written wide
    std::string NarrowText;  // in that encoding
    std::u16string Wide;     // the text as the game reads it back
    std::string X;           // as X programs paste it
    bool Xsel;               // pasted by xsel too, not by xclip alone
  };
  const Case cases[] = {
      {"Japanese, wide", 0, "", u"日本語テキスト", "日本語テキスト", true},
      {"Japanese, Shift-JIS", KV_ENCODING_SHIFTJIS, "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67",
       u"日本語テキスト", "日本語テキスト", false},
      {"emoji, UTF-8", KV_ENCODING_UTF8, "a\xf0\x9f\x98\x80" "b", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b", false},
      {"CR LF", 0, "", u"x\r\ny\r\n", "x\ny\n", true},
      {"a lone LF and a lone CR", 0, "", u"p\nq\rr", "p\nq\rr", false},
      {"empty", 0, "", u"", "", true},
  };
  for (const Case& c : cases) {
    if (c.Narrow != 0) {
      SetNarrowEncoding(c.Narrow);
      ASSERT_EQ(ClipboardWriteText(c.NarrowText.c_str()), 0) << c.Name;
      SetNarrowEncoding(KV_ENCODING_SHIFTJIS);
    } else {
      ASSERT_EQ(ClipboardWriteTextW(c.Wide.c_str()), 0) << c.Name;
    }
    for (const ClipboardTool* tool : tools_) {
      if (!c.Xsel && std::string(tool->Name) == "xsel") continue;
      EXPECT_EQ(PasteOut(*tool), std::optional<std::string>(c.X)) << tool->Name << ", " << c.Name;
    }
    // The game reads back what it wrote, as Windows keeps it.
    EXPECT_EQ(ClipboardReadTextW(nullptr, 0), static_cast<int>((c.Wide.size() + 1) * 2)) << c.Name;
    char16_t wide[32];
    std::fill(std::begin(wide), std::end(wide), u'#');
    EXPECT_EQ(ClipboardReadTextW(wide, sizeof wide), 0) << c.Name;
    EXPECT_EQ(std::u16string(wide), c.Wide) << c.Name;
  }
  char empty[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(ClipboardReadText(nullptr, 0), 1) << "the terminator alone";
  EXPECT_EQ(ClipboardReadText(empty, sizeof empty), 0);
  EXPECT_EQ(empty[0], '\0');

  ASSERT_EQ(ClipboardWriteTextW(u"クリップボード text"), 0);
  char16_t small[5];
  EXPECT_EQ(ClipboardReadTextW(small, sizeof small), 0);
  EXPECT_EQ(std::u16string(small), u"クリップ") << "cut to the buffer, terminated";
  EXPECT_EQ(ClipboardWriteTextW(nullptr), -1);
}

}  // namespace clipboarddisplaytest
