// The log file's exact bytes: byte-order mark, time stamps, indentation, line
// ends, continued lines, file names, switches and error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "KvChar.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "LogTestSupport.h"

namespace {

using logtest::kBom;
using logtest::LogTest;

// The fixture's SetUp has stopped the log, so this write is also what starts the file. The dot in
// the pattern matches neither \r nor \n, so the second group is the bare text and the match fails
// if the line ends in anything but one CR LF.
TEST_F(LogTest, FirstLineHasTheMarkATimeStampAndCrLf) {
  ASSERT_EQ(LogWriteWide(u"ＫＶライブラリの初期化処理開始\n"), 0);
  std::string bytes = LogBytes();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(bytes, match, std::regex("\xEF\xBB\xBF([0-9]+):(.*)\r\n")));
  EXPECT_LT(std::stoi(match[1].str()), 1000);
  EXPECT_EQ(match[2].str(), "ＫＶライブラリの初期化処理開始");
}

// The leftover file must be replaced, not added to: after LogStart it holds the mark alone. The
// write after LogStop starts the file once more, so the "a" line is gone from the final bytes too.
TEST_F(LogTest, StartRecreatesTheFile) {
  {
    std::FILE* old = std::fopen(Path("Log.txt").c_str(), "wb");
    std::fputs("old content", old);
    std::fclose(old);
  }
  // The switch outlives both starts, since the last line is expected without a stamp.
  LogSetTimeStamps(0);
  ASSERT_EQ(LogStart(), 0);
  EXPECT_EQ(LogBytes(), kBom);
  LogWriteWide(u"a\n");
  LogStop();
  LogWriteWide(u"b\n");  // a write after the stop starts a new file
  EXPECT_EQ(LogBytes(), std::string(kBom) + "b\r\n");
}

// Time stamps off: the built lines are exact.
struct LineCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  // Each element is passed to its own LogWriteWide call, so a case can leave a line open in one
  // write and go on with it in the next.
  std::vector<std::u16string> texts;
  int depth;
  // The file's bytes after the mark, which the test puts in front.
  std::string expected;
};

class LogLineTest : public LogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLineTest, WritesExactly) {
  LogSetTimeStamps(0);
  ASSERT_EQ(LogStart(), 0);
  // The indents must come after LogStart, because a start sets the depth back to zero.
  for (int i = 0; i < GetParam().depth; ++i) LogIndent();
  for (const auto& text : GetParam().texts) ASSERT_EQ(LogWriteWide(text.c_str()), 0);
  EXPECT_EQ(LogBytes(), std::string(kBom) + GetParam().expected);
}

// The prefix belongs to the write that opens a line, not to each line in its text: with one
// indent, "a" then "b\nc\n" gives a tab before "ab" but none before "c". Line feeds become CR LF
// only up to the first CR LF already in the text, so in "a\nb\r\nc\nd" the feed after "c" stays
// bare.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(
        LineCase{"Continuation", {u"abc", u"def\n"}, 0, "abcdef\r\n"},
        LineCase{"TwoTabs", {u"x\n"}, 2, "\t\tx\r\n"},
        LineCase{"TabsOnlyAtLineStart", {u"a", u"b\nc\n"}, 1, "\tab\r\nc\r\n"},
        LineCase{"StopsAtAnExistingCrLf", {u"a\nb\r\nc\nd"}, 0, "a\r\nb\r\nc\nd"},
        LineCase{"LeadingLf", {u"\nx"}, 0, "\r\nx"},
        LineCase{"LeadingCrLfEndsTheConversion", {u"\r\nx\n"}, 0, "\r\nx\n"},
        LineCase{"EmptyTextKeepsTheLineOpen", {u"a", u"", u"b\n"}, 0, "ab\r\n"},
        LineCase{"Utf16Surrogates", {u"\U0001F600\n"}, 0, "\xF0\x9F\x98\x80\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first indent is lost when the first write starts the log. The second comes while "abc" is
// still open, so "def" gets neither stamp nor tab. "ghi" opens the next line and shows one tab;
// two would mean the early indent had survived.
TEST_F(LogTest, TimeStampOnlyAtTheStartOfALine) {
  LogIndent();  // before the start: the start resets the depth
  LogWriteWide(u"abc");
  LogIndent();
  LogWriteWide(u"def\n");
  LogWriteWide(u"ghi\n");
  std::regex expected("\xEF\xBB\xBF[0-9]+:abcdef\r\n[0-9]+:\tghi\r\n");
  EXPECT_TRUE(std::regex_match(LogBytes(), expected)) << LogBytes();
}

// If the second outdent took the depth to -1, the indent after it would only bring it back to 0
// and the tab would be missing.
TEST_F(LogTest, OutdentStopsAtZero) {
  LogSetTimeStamps(0);
  LogStart();
  LogIndent();
  LogOutdent();
  LogOutdent();
  LogIndent();
  LogWriteWide(u"x\n");
  EXPECT_EQ(LogBytes(), std::string(kBom) + "\tx\r\n");
}

// The first text is 3000 units but 9000 bytes in UTF-8. The second has no break of its own, so the
// separate "\n" has to close the line it left open.
TEST_F(LogTest, LongLinesAndLongTexts) {
  LogSetTimeStamps(0);
  std::u16string text(3000, u'あ');
  text += u"\n";
  std::string narrow(1500, 'n');
  ASSERT_EQ(LogWriteWide(text.c_str()), 0);
  ASSERT_EQ(LogWriteAppText(narrow.c_str()), 0);
  ASSERT_EQ(LogWriteAppText("\n"), 0);
  std::string expected(kBom);
  for (int i = 0; i < 3000; ++i) expected += "あ";
  expected += "\r\n" + narrow + "\r\n";
  EXPECT_EQ(LogBytes(), expected);
}

TEST_F(LogTest, WritersByEncoding) {
  LogSetTimeStamps(0);
  LogWriteShiftJis("\x82\xA0\n");  // あ in Shift-JIS
  LogWriteUtf16(u"い\n");
  LogWriteAppText("\x82\xA4\n");  // う in the default char encoding (932)
  LogWriteAppTextN("\x82\xA6\nrest", 3);  // え and the line feed only
  EXPECT_EQ(LogAppError("x\n"), -1);
  // The code decides only the return value: 5 gives -1 and 0 gives 0, while both texts are
  // written.
  EXPECT_EQ(LogErrorShiftJis(5, "\x82\xA8\n"), -1);  // お
  EXPECT_EQ(LogErrorShiftJis(0, "y\n"), 0);
  EXPECT_EQ(LogBytes(), std::string(kBom) + "あ\r\nい\r\nう\r\nえ\r\nx\r\nお\r\ny\r\n");
}

TEST_F(LogTest, LibraryMessagesOff) {
  LogSetTimeStamps(0);
  LogSetLibraryMessages(0);
  // A dropped message still returns 0, so a caller can't tell from the result that nothing was
  // written.
  EXPECT_EQ(LogWriteWide(u"library\n"), 0);
  EXPECT_EQ(LogWrite(KV_LOG_LIBRARY, 0, u"library\n"), 0);
  EXPECT_EQ(LogWriteAppText("app\n"), 0);
  EXPECT_EQ(LogWrite(7, 0, u"kind 7\n"), 0);  // every kind but 1 is the application's
  EXPECT_EQ(LogBytes(), std::string(kBom) + "app\r\nkind 7\r\n");
}

// Switching the output off stops the file from being created, but the error's code and text are
// still kept for later reading. The text comes back in the default char encoding with its line
// feed intact.
TEST_F(LogTest, ErrorCodeWithOutputOff) {
  LogSetOutput(0);
  EXPECT_EQ(LogErrorWide(0x01010003, u"ウインドウの作成に失敗しました\n"), -1);
  EXPECT_EQ(LogWriteWide(u"nothing\n"), 0);
  EXPECT_FALSE(logtest::Exists(Path("Log.txt")));
  EXPECT_EQ(GetLastErrorCode(), 0x01010003);
  char text[256];
  CopyLastErrorText(text, sizeof text);
  EXPECT_STREQ(text, "\x83\x45\x83\x43\x83\x93\x83\x68\x83\x45\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94\x73\x82"
                     "\xB5\x82\xDC\x82\xB5\x82\xBD\n");
}

TEST_F(LogTest, ErrorCodeRecordedEvenWhenLibraryMessagesAreOff) {
  LogSetLibraryMessages(0);
  EXPECT_EQ(LogErrorUtf16(42, u"filtered"), -1);
  EXPECT_EQ(GetLastErrorCode(), 42);
  EXPECT_EQ(LogErrorUtf16(0, u"fine"), 0);
  EXPECT_FALSE(logtest::Exists(Path("Log.txt")));
}

// Each 'e' is one byte when narrowed, so the length shows the cut directly. The buffer is filled
// with 'x' beforehand so that a missing terminator can't pass for a correct end. A null text
// clears the one recorded before.
TEST_F(LogTest, LastErrorTextIsCutAt4095Units) {
  std::u16string text(5000, u'e');
  RecordLastError(9, text.c_str());
  std::vector<char> narrow(10000, 'x');
  CopyLastErrorText(narrow.data(), static_cast<int>(narrow.size()));
  EXPECT_EQ(std::strlen(narrow.data()), 4095u);
  RecordLastError(10, nullptr);
  CopyLastErrorText(narrow.data(), static_cast<int>(narrow.size()));
  EXPECT_STREQ(narrow.data(), "");
}

// 251 + 4 = 255 units is the longest name taken; one more is refused. The N form reads just the
// first 9 characters, "named.txt". No file is opened until the write, so the last accepted name is
// the one used.
TEST_F(LogTest, SetFileName) {
  LogSetTimeStamps(0);
  std::u16string name255(251, u'n');
  name255 += u".txt";
  EXPECT_EQ(LogSetFileNameWide(name255.c_str()), 0);
  EXPECT_EQ(LogSetFileNameWide((name255 + u"x").c_str()), -1);
  EXPECT_EQ(LogSetFileName("other.txt"), 0);
  EXPECT_EQ(LogSetFileNameN("named.txtIGNORED", 9), 0);
  LogWriteWide(u"x\n");
  EXPECT_EQ(logtest::ReadBytes(Path("named.txt")), std::string(kBom) + "x\r\n");
  EXPECT_FALSE(logtest::Exists(Path("Log.txt")));
}

TEST_F(LogTest, FolderRedirectsAlsoAnOpenLog) {
  LogSetTimeStamps(0);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("later").c_str(), 0755), 0);
  ASSERT_EQ(LogSetFolder("sub/"), 0);
  LogWriteWide(u"one\n");
  EXPECT_EQ(logtest::ReadBytes(Path("sub/Log.txt")), std::string(kBom) + "one\r\n");
  ASSERT_EQ(LogSetFolderWide(u"later"), 0);
  LogWriteWide(u"two\n");
  EXPECT_EQ(logtest::ReadBytes(Path("later/Log.txt")), "two\r\n");  // created by the write: no mark
}

// The folder is fixed when the first write starts the log. If the relative path were looked up at
// each write, the second line would land in "elsewhere".
TEST_F(LogTest, FolderStaysWhereTheLogStarted) {
  LogSetTimeStamps(0);
  LogWriteWide(u"here\n");
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(chdir("elsewhere"), 0);
  LogWriteWide(u"still here\n");
  EXPECT_EQ(LogBytes(), std::string(kBom) + "here\r\nstill here\r\n");
  EXPECT_FALSE(logtest::Exists(Path("elsewhere/Log.txt")));
}

// The limit is on folder and name together. The accepted folder has 1536 - 1 - 32 - 1 = 1502
// units: a 40-unit name takes that past 1536, the 9 units of "short.txt" don't, and the same long
// name is accepted once the folder is empty.
TEST_F(LogTest, FolderAndNameThatCannotFitAreRefused) {
  std::u16string folder(1535, u'f');
  EXPECT_EQ(LogSetFolderWide((folder + u"f").c_str()), -1);  // beyond the folder field
  EXPECT_EQ(LogSetFolderWide(folder.c_str()), -1);            // no room left for a name
  std::u16string fits(1536 - 1 - 32 - 1, u'f');
  EXPECT_EQ(LogSetFolderWide(fits.c_str()), 0);
  std::u16string name(40, u'n');
  EXPECT_EQ(LogSetFileNameWide(name.c_str()), -1);  // folder + name would not fit a path
  EXPECT_EQ(LogSetFileNameWide(u"short.txt"), 0);
  EXPECT_EQ(LogSetFolderWide(u""), 0);
  EXPECT_EQ(LogSetFileNameWide(name.c_str()), 0);
}

// The table entry is a plain function pointer and can't carry state, so the time to report is kept
// in a global.
SYSTEMTIME g_fakeTime;
void WINAPI FakeGetLocalTime(LPSYSTEMTIME time) { *time = g_fakeTime; }

TEST_F(LogTest, DatedName) {
  LogSetTimeStamps(0);
  // The third field is the day of the week, so the 6 doesn't appear in the file name; the 9 after
  // it is the day. The numbers are not padded with zeros.
  g_fakeTime = SYSTEMTIME{2024, 3, 6, 9, 14, 5, 7, 123};
  auto previous = WinApi.GetLocalTime;
  WinApi.GetLocalTime = FakeGetLocalTime;
  LogSetDatedName(1);
  LogWriteWide(u"dated\n");
  // The table is shared by the whole process and TearDown doesn't put this entry back, so the test
  // must.
  WinApi.GetLocalTime = previous;
  EXPECT_EQ(logtest::ReadBytes(Path("Log2024_3_9_14_5_7.txt")), std::string(kBom) + "dated\r\n");
  EXPECT_FALSE(logtest::Exists(Path("Log.txt")));
}

TEST_F(LogTest, DatedNameOnlyWithValueOne) {
  LogSetDatedName(2);
  LogWriteWide(u"x\n");
  EXPECT_TRUE(logtest::Exists(Path("Log.txt")));
}

TEST_F(LogTest, SetNameWinsOverDatedName) {
  LogSetDatedName(1);
  LogSetFileName("fixed.txt");
  LogWriteWide(u"x\n");
  EXPECT_TRUE(logtest::Exists(Path("fixed.txt")));
}

TEST_F(LogTest, NullTextWritesNothing) {
  EXPECT_EQ(LogWriteWide(nullptr), 0);
  EXPECT_EQ(LogErrorWide(3, nullptr), -1);
  EXPECT_FALSE(logtest::Exists(Path("Log.txt")));
}

TEST_F(LogTest, UnopenableFileLosesTheTextSilently) {
  ASSERT_EQ(LogSetFolder("missing-folder"), 0);
  EXPECT_EQ(LogWriteWide(u"lost\n"), 0);
  EXPECT_FALSE(logtest::Exists(Path("missing-folder/Log.txt")));
}

// Without the wide functions every file call goes through the ANSI forms,
// with the path converted to the default char encoding (932).
TEST_F(LogTest, AnsiWrappersWriteTheSameFile) {
  // The Japanese folder becomes the current directory, so the log's own path contains characters
  // that have to survive the conversion.
  ASSERT_EQ(mkdir(Path("フォルダ").c_str(), 0755), 0);
  ASSERT_EQ(chdir("フォルダ"), 0);
  WinApi.WideApiUsable = 0;
  LogSetTimeStamps(0);
  LogWriteWide(u"ansi ログ\n");
  LogWriteWide(u"two\n");
  WinApi.WideApiUsable = 1;
  EXPECT_EQ(logtest::ReadBytes(Path("フォルダ/Log.txt")), std::string(kBom) + "ansi ログ\r\ntwo\r\n");
}

}  // namespace
