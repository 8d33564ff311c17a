// IME compositions through IMM (from SDL's text-editing and text-input
// events) and touch contacts as WM_TOUCH (from SDL's finger events). Runs on
// SDL's dummy video driver.
#include "InputTestSupport.h"
#include "imm32/Imm32.h"

#include <string>

namespace {

using namespace inputtest;

// Queues one step of a composition as SDL's input method reports it: UTF-8 text and a cursor
// counted in characters, so 2 stands behind both characters of "かん". Nothing reaches the window
// until the queue is pumped with Drain().
void PushEditing(SDL_Window* sdl, const char* text, int cursor) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = SDL_GetWindowID(sdl);
  // The event holds its text in a fixed array; SDL_strlcpy cuts longer text to fit and keeps the
  // terminator.
  SDL_strlcpy(e.edit.text, text, sizeof e.edit.text);
  e.edit.start = cursor;
  SDL_PushEvent(&e);
}

// Queues finished text. The same event commits a composition when one is running and is ordinary
// typing when none is, which the first test checks both ways.
void PushText(SDL_Window* sdl, const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(sdl);
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  SDL_PushEvent(&e);
}

// Queues one finger event. SDL gives finger positions as fractions of the window, so x and y run
// from 0 to 1 and the tests must know the client size to predict pixels.
void PushFinger(SDL_Window* sdl, Uint32 type, SDL_FingerID finger, float x, float y) {
  SDL_Event e{};
  e.type = type;
  // All fingers share one touch device, so the finger id alone tells the contacts apart.
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.windowID = SDL_GetWindowID(sdl);
  SDL_PushEvent(&e);
}

// Asks twice, as IMM expects: a call without a buffer returns the size in bytes, then a second
// call fills it. "漢字" gives 4 bytes, hence a string of 2 UTF-16 units; no terminator is counted.
std::u16string ReadString(HIMC context, DWORD index) {
  LONG bytes = imm32::ImmGetCompositionStringW(context, index, nullptr, 0);
  // IMM's error codes are negative. They must be caught before the cast to size_t, which would
  // turn them into a huge length. An absent part and an error both read as an empty string here.
  if (bytes <= 0) return u"";
  std::u16string text(static_cast<size_t>(bytes) / 2, u'\0');
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, index, text.data(), static_cast<DWORD>(bytes)), bytes);
  return text;
}

// What the window procedure saw of the IME, read inside each message as a
// program does.
struct ImeEvent {
  UINT Message;
  // The message's LPARAM: for WM_IME_COMPOSITION, the GCS_ bits that say which parts changed.
  LPARAM Flags;
  std::u16string Composition;
  // Stays 0 when the message carries no GCS_CURSORPOS, so check Flags before reading anything into
  // a 0.
  LONG Cursor;
  std::u16string Result;
};

// Fixture for the IMM tests. Record() fills events_ from inside the window procedure; tests that
// need another view install their own OnMessage() handler or read Messages() instead.
class InputImeTest : public InputWindowTest {
 protected:
  // Each test starts with SDL's text input on and the input method not yet
  // seen composing (the IME closed), whatever the test before left.
  void SetUp() override {
    InputWindowTest::SetUp();
    HIMC context = imm32::ImmGetContext(window_);
    // Closing must come before text input is switched on, because closing the IME also ends SDL's
    // text input, as OpenStatusIsAComposingInputMethod checks.
    imm32::ImmSetOpenStatus(context, FALSE);
    user32::User32_SetTextInput(true);
    // Messages caused by the setup itself are pumped out and dropped, so that the counts in the
    // tests start from zero.
    Drain();
    Messages().clear();
  }

  // Installs the handler that turns each of the three composition messages into an ImeEvent. It
  // replaces the handler set before, so a test that wants both has to chain them, as the pumping
  // test does.
  void Record() {
    OnMessage() = [this](const Seen& s) {
      if (s.Message != WM_IME_STARTCOMPOSITION && s.Message != WM_IME_COMPOSITION && s.Message != WM_IME_ENDCOMPOSITION) {
        return;
      }
      HIMC context = imm32::ImmGetContext(s.Window);
      ImeEvent e{s.Message, s.LParam, u"", 0, u""};
      if (s.Message == WM_IME_COMPOSITION) {
        // Only the parts the message announces are read. A result message without GCS_COMPSTR
        // therefore leaves Composition empty instead of picking up text from an earlier step.
        if (s.LParam & GCS_COMPSTR) e.Composition = ReadString(context, GCS_COMPSTR);
        // The cursor is the return value of the call itself; no buffer is involved.
        if (s.LParam & GCS_CURSORPOS) e.Cursor = imm32::ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        if (s.LParam & GCS_RESULTSTR) e.Result = ReadString(context, GCS_RESULTSTR);
      }
      imm32::ImmReleaseContext(s.Window, context);
      events_.push_back(e);
    };
  }
  std::vector<ImeEvent> events_;
};

// Five SDL events become six messages: the first edit gives a start and a composition, the next
// two one composition each, the text a result and an end, and the trailing empty edit none.
TEST_F(InputImeTest, ACompositionThenItsResultString) {
  Record();
  PushEditing(sdl_, "か", 1);
  PushEditing(sdl_, "かん", 2);
  PushEditing(sdl_, "漢字", 1);
  PushText(sdl_, "漢字");
  PushEditing(sdl_, "", 0);  // some IMEs clear the composition after the result: nothing more happens
  Drain();
  // A fatal check, since the lines below index up to events_[5].
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(events_[0].Message, WM_IME_STARTCOMPOSITION);
  const std::u16string compositions[3] = {u"か", u"かん", u"漢字"};
  const LONG cursors[3] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events_[1 + i].Message, WM_IME_COMPOSITION) << i;
    // The flags are compared whole, so a result bit slipping into an intermediate step would fail
    // here.
    EXPECT_EQ(events_[1 + i].Flags, static_cast<LPARAM>(GCS_COMPSTR | GCS_CURSORPOS)) << i;
    EXPECT_EQ(events_[1 + i].Composition, compositions[i]) << i;
    EXPECT_EQ(events_[1 + i].Cursor, cursors[i]) << i;
  }
  EXPECT_EQ(events_[4].Message, WM_IME_COMPOSITION);
  // The result comes alone, without an emptied composition string in the same message.
  EXPECT_EQ(events_[4].Flags, static_cast<LPARAM>(GCS_RESULTSTR));
  EXPECT_EQ(events_[4].Result, u"漢字");
  EXPECT_EQ(events_[5].Message, WM_IME_ENDCOMPOSITION);

  // The procedure passed WM_IME_COMPOSITION on, so the result arrives as characters too.
  std::vector<Seen> chars = Of(WM_CHAR, WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].WParam, static_cast<WPARAM>(u'漢'));
  EXPECT_EQ(chars[1].WParam, static_cast<WPARAM>(u'字'));
  // One WM_IME_CHAR for each UTF-16 unit of the result, matching the two WM_CHAR above.
  EXPECT_EQ(Of(WM_IME_CHAR, WM_IME_CHAR).size(), 2u);

  // Text without a composition is plain typing.
  Messages().clear();
  events_.clear();
  PushText(sdl_, "a");
  Drain();
  EXPECT_TRUE(events_.empty());
  ASSERT_EQ(Of(WM_CHAR, WM_CHAR).size(), 1u);
}

TEST_F(InputImeTest, CancelDetachAndAbsentParts) {
  HIMC context = imm32::ImmGetContext(window_);
  ASSERT_NE(context, nullptr);
  Record();
  PushEditing(sdl_, "あいう", 3);
  Drain();
  // The composition can also be read outside any message, for as long as it is running.
  EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"あいう");
  // Absent through SDL: clauses, attributes, candidates; the composition cannot be set.
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPCLAUSE, nullptr, 0), 0);
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0), 0);
  // The absent parts above answer 0, while this index answers with an error, so a caller can tell
  // the two apart.
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, 0x4000, nullptr, 0), IMM_ERROR_GENERAL);
  EXPECT_EQ(imm32::ImmGetCandidateListW(context, 0, nullptr, 0), 0u);
  // Starts from 7 so that a value written by the call can be told from one left alone.
  DWORD conversion = 7, sentence = 7;
  EXPECT_TRUE(imm32::ImmGetConversionStatus(context, &conversion, &sentence)) << "open while it composes";
  EXPECT_EQ(conversion, static_cast<DWORD>(IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE)) << "the mode a composition implies";
  char16_t text[] = u"x";
  EXPECT_FALSE(imm32::ImmSetCompositionStringW(context, SCS_SETSTR, text, 2, nullptr, 0));
  char16_t small[2] = {};
  // The size is in bytes: 3 bytes hold one whole UTF-16 unit, so 2 bytes are written and returned
  // and the odd byte is left over.
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPSTR, small, 3), 2) << "whole units that fit";
  EXPECT_EQ(small[0], u'あ');

  // Forgets the messages of the running composition, so that the two counted next come from the
  // cancel alone.
  events_.clear();
  // There is no Drain() before the check: cancelling has to send its messages before the call
  // returns.
  ASSERT_TRUE(imm32::ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].Composition, u"");
  EXPECT_EQ(events_[1].Message, WM_IME_ENDCOMPOSITION);
  EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"");
  // By now the cancel has left nothing to complete, and the call reports that by returning FALSE.
  EXPECT_FALSE(imm32::ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));

  // A window without a context gets no composition; its text is plain typing.
  EXPECT_EQ(imm32::ImmAssociateContext(window_, nullptr), context);
  EXPECT_EQ(imm32::ImmGetContext(window_), nullptr);
  events_.clear();
  Messages().clear();
  PushEditing(sdl_, "え", 1);
  PushText(sdl_, "え");
  Drain();
  EXPECT_TRUE(events_.empty());
  // Two events went in, but only the text counts: the edit is dropped and "え" arrives as a single
  // character.
  EXPECT_EQ(Of(WM_CHAR, WM_CHAR).size(), 1u);
  EXPECT_EQ(imm32::ImmAssociateContext(window_, context), nullptr);
  EXPECT_EQ(imm32::ImmGetContext(window_), context);
  EXPECT_EQ(imm32::ImmGetContext(reinterpret_cast<HWND>(0x777)), nullptr);
  // A handle that belongs to no context gets the error code, not 0, which would look like an empty
  // composition.
  EXPECT_EQ(imm32::ImmGetCompositionStringW(reinterpret_cast<HIMC>(0x888), GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
}

// Open is an input method that composes: SDL's text input alone is not. The
// first composition opens it, and the window hears so before the composition
// starts; the program opens and closes it with SDL's text input.
TEST_F(InputImeTest, OpenStatusIsAComposingInputMethod) {
  HIMC context = imm32::ImmGetContext(window_);
  ASSERT_TRUE(SDL_IsTextInputActive());
  EXPECT_FALSE(imm32::ImmGetOpenStatus(context)) << "not seen composing yet";
  DWORD conversion = 7, sentence = 7;
  EXPECT_FALSE(imm32::ImmGetConversionStatus(context, &conversion, &sentence)) << "a closed IME's mode is not known";
  // The failing call still writes: the 7 put in beforehand has become 0.
  EXPECT_EQ(conversion, 0u);

  // What the window procedure reads inside the open-status notice.
  std::vector<BOOL> openAtNotice;
  // Queries the status while the notice is being handled. A status updated only after the notice
  // was sent would be recorded as FALSE here and fail the checks further down.
  OnMessage() = [&openAtNotice](const Seen& s) {
    if (s.Message == WM_IME_NOTIFY && s.WParam == IMN_SETOPENSTATUS) {
      HIMC c = imm32::ImmGetContext(s.Window);
      openAtNotice.push_back(imm32::ImmGetOpenStatus(c));
      imm32::ImmReleaseContext(s.Window, c);
    }
  };
  PushEditing(sdl_, "か", 1);
  PushEditing(sdl_, "かな", 2);
  Drain();
  std::vector<Seen> ime;
  // Keeps only notices and composition starts, in order of arrival, so that the two can be
  // compared by position.
  for (const Seen& m : Messages()) {
    if (m.Message == WM_IME_NOTIFY || m.Message == WM_IME_STARTCOMPOSITION) ime.push_back(m);
  }
  ASSERT_GE(ime.size(), 2u);
  EXPECT_EQ(ime[0].Message, static_cast<UINT>(WM_IME_NOTIFY));
  EXPECT_EQ(ime[0].WParam, static_cast<WPARAM>(IMN_SETOPENSTATUS));
  EXPECT_EQ(ime[1].Message, static_cast<UINT>(WM_IME_STARTCOMPOSITION)) << "the notice comes first";
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 1u) << "once, not with every composition";
  ASSERT_EQ(openAtNotice.size(), 1u);
  EXPECT_TRUE(openAtNotice[0]) << "the notice announces the open status";
  EXPECT_TRUE(imm32::ImmGetOpenStatus(context));
  EXPECT_TRUE(imm32::ImmGetConversionStatus(context, &conversion, &sentence));
  EXPECT_EQ(conversion, static_cast<DWORD>(IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE));

  // Closing ends the composition and SDL's text input.
  Messages().clear();
  // No Drain() here either: the end of the composition and the notice are expected by the time the
  // call returns.
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, FALSE));
  EXPECT_FALSE(SDL_IsTextInputActive());
  EXPECT_FALSE(imm32::ImmGetOpenStatus(context));
  EXPECT_EQ(Of(WM_IME_ENDCOMPOSITION, WM_IME_ENDCOMPOSITION).size(), 1u);
  std::vector<Seen> notices = Of(WM_IME_NOTIFY, WM_IME_NOTIFY);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].WParam, static_cast<WPARAM>(IMN_SETOPENSTATUS));
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, TRUE));
  EXPECT_TRUE(SDL_IsTextInputActive());
  EXPECT_TRUE(imm32::ImmGetOpenStatus(context));
  // Counted since the clear above: one notice for closing, one for opening again.
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 2u);
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, TRUE));
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 2u) << "no change, no notice";
  // The program has already opened the IME, so this composition must not announce it a second
  // time.
  PushEditing(sdl_, "さ", 1);
  Drain();
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 2u) << "the window knows already";
  EXPECT_FALSE(imm32::ImmSetOpenStatus(nullptr, TRUE));
  // The three notices in order: opened by the first composition, closed by the program, opened by
  // the program.
  ASSERT_EQ(openAtNotice.size(), 3u);
  EXPECT_FALSE(openAtNotice[1]);
  EXPECT_TRUE(openAtNotice[2]);
}

// A window procedure that pumps inside the open-status notice (as the
// library's does) takes the IME's next events there: the composition that
// the notice came with is older than theirs and is not replayed after them.
TEST_F(InputImeTest, PumpingInsideTheOpenNoticeKeepsTheLatestComposition) {
  HIMC context = imm32::ImmGetContext(window_);
  Record();
  // Copies the handler that Record() installed. With a reference instead, the new handler would
  // end up calling itself.
  auto record = OnMessage();
  int notices = 0;
  OnMessage() = [this, record, &notices](const Seen& s) {
    record(s);
    // Only the first notice pumps, and the counter goes up before Drain() runs, so a notice
    // arriving inside the nested pump cannot start another one.
    if (s.Message == WM_IME_NOTIFY && s.WParam == IMN_SETOPENSTATUS && notices++ == 0) Drain();
  };
  PushEditing(sdl_, "か", 1);
  PushEditing(sdl_, "かな", 2);
  Drain();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"かな");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].Message, static_cast<UINT>(WM_IME_STARTCOMPOSITION));
  EXPECT_EQ(events_[1].Composition, u"かな");
  EXPECT_EQ(events_[1].Cursor, 2);
}

// Where the program wants the IME's windows: forms that make no sense are refused.
TEST_F(InputImeTest, CompositionAndCandidateWindowForms) {
  HIMC context = imm32::ImmGetContext(window_);
  COMPOSITIONFORM composition{CFS_POINT, POINT{10, 20}, RECT{}};
  // The excluded rectangle is 2 wide and 16 high, like a caret at (10, 20), and the candidate
  // window is asked for at its lower left corner, (10, 36).
  CANDIDATEFORM candidates{0, CFS_EXCLUDE, POINT{10, 36}, RECT{10, 20, 12, 36}};
  EXPECT_TRUE(imm32::ImmSetCompositionWindow(context, &composition));
  EXPECT_TRUE(imm32::ImmSetCandidateWindow(context, &candidates));
  // Indexes run from 0 to 3, so this is the last one accepted.
  candidates.dwIndex = 3;
  EXPECT_TRUE(imm32::ImmSetCandidateWindow(context, &candidates));
  candidates.dwIndex = 4;
  EXPECT_FALSE(imm32::ImmSetCandidateWindow(context, &candidates)) << "four candidate windows at most";
  EXPECT_FALSE(imm32::ImmSetCandidateWindow(context, nullptr));
  EXPECT_FALSE(imm32::ImmSetCompositionWindow(context, nullptr));
  // An invented handle. The forms passed with it are valid, so the refusals can only be due to the
  // context.
  const HIMC other = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x888));
  EXPECT_FALSE(imm32::ImmSetCompositionWindow(other, &composition));
  // Goes back to a valid index, since 4 would be refused whatever the context.
  candidates.dwIndex = 0;
  EXPECT_FALSE(imm32::ImmSetCandidateWindow(other, &candidates));
}

// Touch needs none of the IME setup, so these tests get a suite of their own on the plain window
// fixture.
class InputTouchTest : public InputWindowTest {};

TEST_F(InputTouchTest, FingersBecomeTouchMessagesForRegisteredWindows) {
  // Finger 5 goes down before the window registers and is not lifted afterwards. The first frame
  // below still holds one contact, so earlier contacts are not carried into a registration.
  PushFinger(sdl_, SDL_FINGERDOWN, 5, 0.5f, 0.5f);
  Drain();
  EXPECT_TRUE(Of(WM_TOUCH, WM_TOUCH).empty()) << "a window that did not register gets none";
  ASSERT_TRUE(user32::RegisterTouchWindow(window_, 0));
  // Starts from a value other than 0, so that the 0 checked below must have been written by the
  // call.
  ULONG flags = 9;
  ASSERT_TRUE(user32::IsTouchWindow(window_, &flags));
  EXPECT_EQ(flags, 0u);

  std::vector<std::vector<TOUCHINPUT>> frames;
  OnMessage() = [&frames](const Seen& s) {
    if (s.Message != WM_TOUCH) return;
    // The low word of WPARAM is the number of contacts, and GetTouchInputInfo needs room for that
    // many.
    std::vector<TOUCHINPUT> inputs(LOWORD(s.WParam));
    EXPECT_TRUE(user32::GetTouchInputInfo(reinterpret_cast<HTOUCHINPUT>(s.LParam), static_cast<UINT>(inputs.size()),
                                          inputs.data(), sizeof(TOUCHINPUT)));
    EXPECT_TRUE(user32::CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(s.LParam)));
    // The contacts are kept by value, because the handle they came from has just been closed.
    frames.push_back(inputs);
  };
  // Each of these five events makes a message of its own, with no merging: two fingers down, one
  // move, two fingers up.
  PushFinger(sdl_, SDL_FINGERDOWN, 1, 0.25f, 0.5f);
  PushFinger(sdl_, SDL_FINGERDOWN, 2, 0.5f, 0.0f);
  PushFinger(sdl_, SDL_FINGERMOTION, 1, 0.5f, 0.5f);
  PushFinger(sdl_, SDL_FINGERUP, 1, 0.5f, 0.5f);
  PushFinger(sdl_, SDL_FINGERUP, 2, 0.5f, 0.0f);
  Drain();
  ASSERT_EQ(frames.size(), 5u);
  RECT client{};
  ASSERT_TRUE(user32::User32_ClientRectOnScreen(window_, &client));
  ASSERT_EQ(frames[0].size(), 1u);
  EXPECT_EQ(frames[0][0].dwID, 1u);
  // The numbers imply a client area of 320 by 200: 0.25 of the width is 80 and 0.5 of the height
  // is 100, then offset to the screen and multiplied by 100.
  EXPECT_EQ(frames[0][0].x, (client.left + 80) * 100) << "hundredths of a screen pixel";
  EXPECT_EQ(frames[0][0].y, (client.top + 100) * 100);
  // The first finger down is the primary contact; the second, checked below, lacks that flag.
  EXPECT_EQ(frames[0][0].dwFlags, TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE | TOUCHEVENTF_PRIMARY);
  ASSERT_EQ(frames[1].size(), 2u);
  EXPECT_EQ(frames[1][1].dwID, 2u);
  EXPECT_EQ(frames[1][1].dwFlags, TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE);
  EXPECT_EQ(frames[1][0].dwFlags & TOUCHEVENTF_MOVE, TOUCHEVENTF_MOVE) << "every contact in every message";
  ASSERT_EQ(frames[2].size(), 2u);
  EXPECT_EQ(frames[2][0].x, (client.left + 160) * 100);
  // The lifted finger is still listed in the message that reports its release, beside the one
  // still down.
  ASSERT_EQ(frames[3].size(), 2u);
  EXPECT_EQ(frames[3][0].dwFlags & TOUCHEVENTF_UP, TOUCHEVENTF_UP);
  ASSERT_EQ(frames[4].size(), 1u) << "a lifted contact is gone";
  EXPECT_EQ(frames[4][0].dwID, 2u);
  EXPECT_EQ(frames[4][0].dwFlags & TOUCHEVENTF_UP, TOUCHEVENTF_UP);

  // Handles: closed ones are gone; DefWindowProcW closes the ones the procedure left open.
  OnMessage() = nullptr;
  Messages().clear();
  PushFinger(sdl_, SDL_FINGERDOWN, 3, 0.1f, 0.1f);
  Drain();
  std::vector<Seen> touches = Of(WM_TOUCH, WM_TOUCH);
  ASSERT_EQ(touches.size(), 1u);
  TOUCHINPUT input;
  EXPECT_FALSE(user32::GetTouchInputInfo(reinterpret_cast<HTOUCHINPUT>(touches[0].LParam), 1, &input, sizeof input));
  EXPECT_FALSE(user32::CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(touches[0].LParam)));
  EXPECT_FALSE(user32::GetTouchInputInfo(reinterpret_cast<HTOUCHINPUT>(touches[0].LParam), 1, &input, 40));
  ASSERT_TRUE(user32::UnregisterTouchWindow(window_));
  // The flags pointer may be null when only the answer itself is wanted.
  EXPECT_FALSE(user32::IsTouchWindow(window_, nullptr));
}

}  // namespace
