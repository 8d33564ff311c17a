// The IME side of text input against a scripted input context: the
// composition and result strings with cursor, clauses and attributes, the
// candidate list (also when it cannot be held), the composition info block,
// the mode text, the composition limits and the reconversion request. The
// IMM entries of the Win32 table are replaced for each test by functions
// that play an IME, since SDL hands out no clauses, candidates or modes.
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "InputStringTestSupport.h"
#include "ScriptedIme.h"
#include "KvMemoryTestHooks.h"
#include "KvWindow.h"

namespace {

using namespace inputstringtest;

// Gives the Shift-JIS bytes the narrow results are compared with; the base fixture asserts that
// narrow encoding before any case runs. The text must fit the 256 bytes, and the conversion's
// return value is not looked at.
std::string Narrow(const std::u16string& text) {
  char buffer[256] = {};
  Text_Convert(text.c_str(), -1, KV_ENCODING_UTF16LE, buffer, sizeof buffer, KV_ENCODING_SHIFTJIS);
  return buffer;
}

// Swaps the IMM entries of WinApi for the scripted ones. The base SetUp runs first because it
// fills the table that saved_ then copies. The base TearDown runs while the scripted entries are
// still in place, and g_ime is cleared only once the real table is back.
class Ime : public TextInputTest {
 protected:
  void SetUp() override {
    TextInputTest::SetUp();
    saved_ = WinApi;
    InstallScriptedIme(&ime_);
  }

  void TearDown() override {
    WindowSystemState.mainWindow = nullptr;
    SetImeEnabled(0);
    TextInputTest::TearDown();
    WinApi = saved_;
    g_ime = nullptr;
  }

  // Calls the handler directly, with no message queue between, so a test can check the state as
  // soon as this returns.
  static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return TextInput_HandleImeMessage(kWindow, message, wParam, lParam);
  }

  // The IME in use and open, as after its open-status notice.
  void OpenIme() {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    SetImeEnabled(1);
    Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS);
    ASSERT_EQ(TextInputState.imeOpen, 1);
  }

  // Reads the whole log afresh at each call. A log file that does not exist gives an empty string,
  // so a search for a message in it fails the expectation.
  std::string Log() {
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  WinApiTable saved_;
  ScriptedIme ime_;
};

TEST_F(Ime, ACompositionThenItsResultString) {
  int handle = Active(20);
  EXPECT_EQ(Send(WM_IME_STARTCOMPOSITION), 0);
  EXPECT_EQ(TextInput_IsComposing(), 1);
  ime_.composition = u"かんじ";
  ime_.cursor = 2;
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  EXPECT_EQ(std::u16string(TextInputState.composition), u"かんじ");
  EXPECT_EQ(TextInputState.compositionCursor, 2);

  // The result comes with the rest of the composition still open.
  ime_.result = u"漢\xD83D\xDE00字";
  // One message carries both parts: the result has to go to the character buffer while the new
  // composition replaces the old one.
  ime_.composition = u"です";
  Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_COMPSTR);
  EXPECT_EQ(std::u16string(TextInputState.composition), u"です");
  const std::u16string expected = u"漢\xD83D\xDE00字";
  // Each round peeks at the front unit, takes it and queues it again at the back. After as many
  // rounds as there are units (four, the surrogate pair counting as two) the buffer is in its
  // first order again, so the frame step below types the text correctly.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ReadInputCharW(0), expected[i]) << "queued unit by unit, in order: " << i;
    char16_t taken = ReadInputCharW(1);
    EXPECT_EQ(taken, expected[i]);
    QueueInputCharW(taken);  // back at the end, for the key input below
  }
  EXPECT_EQ(TextInput_ProcessFrame(), 0);
  EXPECT_EQ(Text(handle), std::u16string(u"漢\xD83D\xDE00字"));

  Send(WM_IME_ENDCOMPOSITION);
  EXPECT_EQ(TextInput_IsComposing(), 0);
  EXPECT_EQ(TextInputState.composition[0], 0);
  // Asking also clears the flag, hence 1 and then 0.
  EXPECT_EQ(CheckImeMessageArrived(), 1);
  EXPECT_EQ(CheckImeMessageArrived(), 0);
}

TEST_F(Ime, CompositionInfoCarriesClausesCandidatesAndConversion) {
  OpenIme();
  EXPECT_EQ(QueryImeComposition(), nullptr) << "no composition";
  ime_.composition = u"かんじ";
  ime_.cursor = 2;
  // Clause borders in UTF-16 units: 0..2 and 2..3, so three borders make two clauses. Each kana
  // takes two bytes in Shift-JIS, so the info block has them at 0 with length 4 and at 4 with
  // length 2, and the cursor 2 becomes 4.
  ime_.clauses = {0, 2, 3};
  ime_.attributes = {1, 1, 2};
  Send(WM_IME_STARTCOMPOSITION);
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
  ime_.candidates = MakeCandidates({u"漢字", u"感じ"}, 1, true);
  Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
  ASSERT_NE(TextInputState.candidateList, nullptr);

  ImeCompositionInfo* info = QueryImeComposition();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info->text), Narrow(u"かんじ"));
  EXPECT_EQ(info->cursor, 4);
  ASSERT_EQ(info->clauseCount, 2);
  EXPECT_EQ(info->clauses[0].position, 0);
  EXPECT_EQ(info->clauses[0].length, 4);
  EXPECT_EQ(info->clauses[1].position, 4);
  EXPECT_EQ(info->clauses[1].length, 2);
  EXPECT_EQ(info->selectedClause, 1);
  ASSERT_EQ(info->candidateCount, 3);
  EXPECT_EQ(std::string(info->candidates[0]), Narrow(u"漢字"));
  EXPECT_EQ(std::string(info->candidates[1]), Narrow(u"感じ"));
  EXPECT_EQ(std::string(info->candidates[2]), "") << "an offset outside the list reads as an empty text";
  EXPECT_EQ(info->selectedCandidate, 1);
  EXPECT_EQ(info->converted, 1);

  // A single unit with attribute 0 among the others is enough for the composition to count as not
  // converted. The message names only the attributes, so the text stays as it was.
  ime_.attributes = {1, 0, 2};
  Send(WM_IME_COMPOSITION, 0, GCS_COMPATTR);
  EXPECT_EQ(QueryImeComposition()->converted, 0);
  Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE);
  EXPECT_EQ(TextInputState.candidateList, nullptr);
  EXPECT_EQ(QueryImeComposition()->candidateCount, 0);
  EXPECT_EQ(QueryImeComposition()->candidates, nullptr);
}

TEST_F(Ime, ACandidateListThatCannotBeHeldIsDroppedNotFatal) {
  OpenIme();
  ime_.candidates = MakeCandidates({u"候補"}, 0);
  // 64 << 20 is the 67108864 bytes that the log line must name.
  ime_.reportedCandidateSize = 64u << 20;
  int previous = Memory_SetSysAllocFailure(1);
  Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE);
  // Put back right after the message, so that the failure hits only the storing of the list.
  Memory_SetSysAllocFailure(previous);
  EXPECT_EQ(TextInputState.candidateList, nullptr);
  EXPECT_EQ(TextInputState.candidateListSize, 0u);
  EXPECT_NE(Log().find("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ 67108864 バイト )"),
            std::string::npos);

  // A list that cannot be read is dropped and logged too.
  ime_.reportedCandidateSize = 0;
  // Allocation works again, so this drop comes from the failed read. The pointer was already null
  // before, which leaves the log line as the proof that this path ran.
  ime_.candidateReadFails = true;
  Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE);
  EXPECT_EQ(TextInputState.candidateList, nullptr);
  EXPECT_NE(Log().find("漢字変換候補の取得に失敗しました  BufSize:"), std::string::npos);
}

TEST_F(Ime, ModeTextFollowsTheConversionBits) {
  char16_t text[32] = {};
  EXPECT_EQ(GetImeModeTextW(text), -1) << "IME not in use";
  OpenIme();
  WindowSystemState.mainWindow = kWindow;
  // Bit 0x08 decides between full and half width. 0x19 gives the same text as 0x09, so the extra
  // 0x10 must not change the mode.
  const struct {
    DWORD bits;
    const char16_t* text;
  } cases[] = {{0x0B, u"全角カタカナ"}, {0x03, u"半角カタカナ"}, {0x09, u"全角ひらがな"},
               {0x19, u"全角ひらがな"}, {0x08, u"全角英数"},     {0x00, u"半角英数"}};
  for (const auto& c : cases) {
    ime_.conversion = c.bits;
    ASSERT_EQ(GetImeModeTextW(text), 0);
    EXPECT_EQ(std::u16string(text), c.text) << c.bits;
  }
  // The conversion bits are still those of the last case, 0x00, so the narrow call must give the
  // half-width alphanumeric text.
  char narrow[32] = {};
  EXPECT_EQ(GetImeModeText(narrow), 0);
  EXPECT_EQ(std::string(narrow), Narrow(u"半角英数"));

  // A mode that cannot be read is no mode: nothing is made up from zeros.
  ime_.conversionUnknown = true;
  // The "x" put in beforehand shows that a failed call writes nothing to the caller's buffer.
  char16_t untouched[32] = u"x";
  EXPECT_EQ(GetImeModeTextW(untouched), -1);
  EXPECT_EQ(std::u16string(untouched), u"x");
  char narrowUntouched[32] = "x";
  EXPECT_EQ(GetImeModeText(narrowUntouched), -1);
  EXPECT_EQ(std::string(narrowUntouched), "x");
}

TEST_F(Ime, CompositionLimitsCutTheComposition) {
  // Limits count narrow bytes, two for each kana. 4 keeps two kana, and 5 does too, since half a
  // character is never kept. With the room limit, "abcde" in a key input of 8 leaves 3 bytes,
  // enough for one kana; a full one leaves nothing.
  const struct {
    int byteLimit, roomLimit;
    const char16_t* keyText;
    const char16_t* kept;
  } cases[] = {{4, 0, u"", u"あい"}, {0, 1, u"abcde", u"あ"}, {5, 0, u"", u"あい"}, {0, 1, u"abcdefgh", u""}};
  for (const auto& c : cases) {
    int handle = Active(8);
    ASSERT_EQ(SetKeyInputTextW(c.keyText, handle), 0);
    SetImeCompositionLimit(c.byteLimit);
    SetImeLimitToKeyInputRoom(c.roomLimit);
    ime_.composition = u"あいう";
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    // Forgets what the composition message may have caused, so that the counts below belong to the
    // frame step alone.
    ime_.setStrings.clear();
    ime_.cancels = 0;
    WindowSystemState.mainWindow = kWindow;
    EXPECT_EQ(TextInput_ProcessFrame(), 0);
    WindowSystemState.mainWindow = nullptr;
    EXPECT_EQ(ime_.cancels, 1) << c.byteLimit << " " << c.roomLimit;
    ASSERT_EQ(ime_.setStrings.size(), 1u);
    EXPECT_EQ(ime_.setStrings[0], c.kept);
    DestroyKeyInput(handle);
  }
  // Both limits outlive the key inputs, so they are switched off here for the case without a limit
  // and for later tests.
  SetImeCompositionLimit(0);
  SetImeLimitToKeyInputRoom(0);
  int handle = Active(8);
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  ime_.setStrings.clear();
  WindowSystemState.mainWindow = kWindow;
  TextInput_ProcessFrame();
  EXPECT_TRUE(ime_.setStrings.empty()) << "no limit, no cut";
  DestroyKeyInput(handle);
}

TEST_F(Ime, ContextAndRequestMessages) {
  EXPECT_EQ(Send(WM_IME_SETCONTEXT, 1, 0xC000000F), 0);
  EXPECT_EQ(ime_.setContextLParam, 0) << "the IME's own windows stay hidden";

  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0) << "no active key input";
  int handle = Active(20);
  SetKeyInputTextW(u"漢字abc", handle);
  SetKeyInputSelection(2, 4, handle);  // narrow 2..4 = the units 1..2
  // A null block asks only for the size: one selected unit and its terminator at two bytes each,
  // plus the 32-byte header, which makes 36.
  LRESULT size = Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
  EXPECT_EQ(size, (1 + 1) * 2 + 32);
  // The 0xEE filling makes a write visible: byte 32 is the first byte of the text, and it must
  // still be 0xEE after the call with a block two bytes too small. That call must keep the
  // selection as well, since the next one still hands out 字.
  std::vector<uint8_t> block(static_cast<size_t>(size) + 8, 0xEE);
  auto* reconvert = reinterpret_cast<RECONVERTSTRING*>(block.data());
  reconvert->dwSize = DWORD(size) - 2;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(reconvert)), 0);
  EXPECT_EQ(block[32], 0xEE) << "a block smaller than the text is left alone";
  reconvert->dwSize = DWORD(size);
  ime_.reconvertAccepted = TRUE;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(reconvert)), 0);
  EXPECT_EQ(reconvert->dwStrLen, 1u);
  EXPECT_EQ(reconvert->dwStrOffset, 32u);
  EXPECT_EQ(reconvert->dwCompStrLen, 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(block.data() + 32)), u"字");
  EXPECT_EQ(Text(handle), std::u16string(u"漢abc")) << "the range handed to the IME is removed";
}

}  // namespace
