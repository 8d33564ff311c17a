// The formatting writers: encodings of formats and arguments, the appended
// line break, the buffer limits, kinds and error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "LogTestSupport.h"

namespace {

using logtest::kBom;
using logtest::LogTest;

// The base SetUp must run first: its reset turns time stamps back on, which would undo the switch
// made here.
class LogPrintfTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    LogSetTimeStamps(0);
  }
};

// %s takes text of the format's own width and %S the other: in a UTF-16 format %S reads narrow
// text, in a Shift-JIS format it reads UTF-16. %c and %C follow the same rule. %5.2f pads 3.14 to
// five places, hence the space after the bar.
TEST_F(LogPrintfTest, FormatsAndAppendsALineBreak) {
  EXPECT_EQ(LogPrintfUtf16(u"%s=%d %S", u"値", 42, "\x82\xA0"), 0);  // %S: the default char encoding
  EXPECT_EQ(LogPrintfWide(u"%c%C|%5.2f", u'ワ', 'n', 3.14159), 0);
  EXPECT_EQ(LogPrintfShiftJis("%s %S", "\x8E\x9A", u"字"), 0);  // 字 both ways
  EXPECT_EQ(LogPrintfApp("%03d", 7), 0);
  EXPECT_EQ(LogPrintfKind(KV_LOG_APP, 0, u"kind %d", 0), 0);
  EXPECT_EQ(LogBytes(), std::string(kBom) + "値=42 あ\r\nワn| 3.14\r\n字 字\r\n007\r\nkind 0\r\n");
}

// Only the Ln form appends a break, so the two calls build one line.
TEST_F(LogPrintfTest, AppErrorForms) {
  EXPECT_EQ(LogAppErrorPrintf("no break %d", 1), -1);
  EXPECT_EQ(LogAppErrorPrintfLn(" then %s", "break"), -1);
  EXPECT_EQ(LogBytes(), std::string(kBom) + "no break 1 then break\r\n");
}

// With 1023 units and the terminator the buffer is full and the break has no room. The third text,
// 1026 units, is cut to the same 1023, so both runs of 'y' end up on one open line.
TEST_F(LogPrintfTest, AFullBufferLosesItsLineBreak) {
  std::u16string fits(1022, u'x');  // 1022 units, the break and the terminator: 1024
  std::u16string full(1023, u'y');
  LogPrintfUtf16(u"%s", fits.c_str());
  LogPrintfUtf16(u"%s", full.c_str());
  LogPrintfUtf16(u"%s", (full + u"zzz").c_str());  // cut to the buffer
  EXPECT_EQ(LogBytes(),
            std::string(kBom) + std::string(1022, 'x') + "\r\n" + std::string(1023, 'y') + std::string(1023, 'y'));
}

TEST_F(LogPrintfTest, LibraryMessagesOffDropsOnlyTheLibrarysWriters) {
  LogSetLibraryMessages(0);
  EXPECT_EQ(LogPrintfUtf16(u"library %d", 1), 0);
  EXPECT_EQ(LogPrintfWide(u"library %d", 2), 0);
  EXPECT_EQ(LogPrintfShiftJis("library %d", 3), 0);
  EXPECT_EQ(LogPrintfApp("app %d", 4), 0);
  EXPECT_EQ(LogBytes(), std::string(kBom) + "app 4\r\n");
}

// The recorded text includes the appended break, which is why it ends in " 3\n". A code of 0
// returns 0 but the message is still written.
TEST_F(LogPrintfTest, ErrorCodesRecordTheFormattedText) {
  EXPECT_EQ(LogErrorPrintfWide(0x01020004, u"画面モードの変更に失敗しました %d", 3), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x01020004);
  char text[128];
  CopyLastErrorText(text, sizeof text);
  EXPECT_EQ(std::string(text).substr(std::strlen(text) - 3), " 3\n");
  EXPECT_EQ(LogErrorPrintfUtf16(7, u"%s", u"u"), -1);
  EXPECT_EQ(LogErrorPrintfNarrow(8, "%s", "\x82\xA0"), -1);
  EXPECT_EQ(GetLastErrorCode(), 8);
  EXPECT_EQ(LogErrorPrintfNarrow(0, "fine"), 0);
  EXPECT_EQ(LogBytes(), std::string(kBom) + "画面モードの変更に失敗しました 3\r\nu\r\nあ\r\nfine\r\n");
}

// The figures depend on whatever else is allocated at the time, so only the fixed words are
// checked. The setting is global and is put back afterwards.
TEST_F(LogPrintfTest, AllocatorTotalsLine) {
  int previous = SetAllocTotalsLine(0);
  void* block = KV_ALLOC(1000);
  LogAllocationTotals();
  KV_FREE(block);
  SetAllocTotalsLine(previous);
  std::string bytes = LogBytes();
  EXPECT_NE(bytes.find("\tTotal size:"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("kb)  Alloc num:"), std::string::npos) << bytes;
}

}  // namespace
