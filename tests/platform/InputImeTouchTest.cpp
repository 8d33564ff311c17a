// IME compositions through IMM (from SDL's text-editing and text-input
// events) and touch contacts as WM_TOUCH (from SDL's finger events). Runs on
// SDL's dummy video driver.
#include "InputTestSupport.h"
#include "imm32/Imm32.h"

#include <string>

namespace {

using namespace inputtest;

void PushEditing(SDL_Window* sdl, const char* text, int cursor) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = SDL_GetWindowID(sdl);
  SDL_strlcpy(e.edit.text, text, sizeof e.edit.text);
  e.edit.start = cursor;
  SDL_PushEvent(&e);
}

void PushText(SDL_Window* sdl, const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(sdl);
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  SDL_PushEvent(&e);
}

void PushFinger(SDL_Window* sdl, Uint32 type, SDL_FingerID finger, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.windowID = SDL_GetWindowID(sdl);
  SDL_PushEvent(&e);
}

std::u16string ReadString(HIMC context, DWORD index) {
  LONG bytes = imm32::ImmGetCompositionStringW(context, index, nullptr, 0);
  if (bytes <= 0) return u"";
  std::u16string text(static_cast<size_t>(bytes) / 2, u'\0');
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, index, text.data(), static_cast<DWORD>(bytes)), bytes);
  return text;
}

// What the window procedure saw of the IME, read inside each message as a
// program does.
struct ImeEvent {
  UINT Message;
  LPARAM Flags;
  std::u16string Composition;
  LONG Cursor;
  std::u16string Result;
};

class InputImeTest : public InputWindowTest {
 protected:
  void Record() {
    OnMessage() = [this](const Seen& s) {
      if (s.Message != WM_IME_STARTCOMPOSITION && s.Message != WM_IME_COMPOSITION && s.Message != WM_IME_ENDCOMPOSITION) {
        return;
      }
      HIMC context = imm32::ImmGetContext(s.Window);
      ImeEvent e{s.Message, s.LParam, u"", 0, u""};
      if (s.Message == WM_IME_COMPOSITION) {
        if (s.LParam & GCS_COMPSTR) e.Composition = ReadString(context, GCS_COMPSTR);
        if (s.LParam & GCS_CURSORPOS) e.Cursor = imm32::ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        if (s.LParam & GCS_RESULTSTR) e.Result = ReadString(context, GCS_RESULTSTR);
      }
      imm32::ImmReleaseContext(s.Window, context);
      events_.push_back(e);
    };
  }
  std::vector<ImeEvent> events_;
};

TEST_F(InputImeTest, ACompositionThenItsResultString) {
  Record();
  PushEditing(sdl_, "か", 1);
  PushEditing(sdl_, "かん", 2);
  PushEditing(sdl_, "漢字", 1);
  PushText(sdl_, "漢字");
  PushEditing(sdl_, "", 0);  // some IMEs clear the composition after the result: nothing more happens
  Drain();
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(events_[0].Message, WM_IME_STARTCOMPOSITION);
  const std::u16string compositions[3] = {u"か", u"かん", u"漢字"};
  const LONG cursors[3] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events_[1 + i].Message, WM_IME_COMPOSITION) << i;
    EXPECT_EQ(events_[1 + i].Flags, static_cast<LPARAM>(GCS_COMPSTR | GCS_CURSORPOS)) << i;
    EXPECT_EQ(events_[1 + i].Composition, compositions[i]) << i;
    EXPECT_EQ(events_[1 + i].Cursor, cursors[i]) << i;
  }
  EXPECT_EQ(events_[4].Message, WM_IME_COMPOSITION);
  EXPECT_EQ(events_[4].Flags, static_cast<LPARAM>(GCS_RESULTSTR));
  EXPECT_EQ(events_[4].Result, u"漢字");
  EXPECT_EQ(events_[5].Message, WM_IME_ENDCOMPOSITION);

  // The procedure passed WM_IME_COMPOSITION on, so the result arrives as characters too.
  std::vector<Seen> chars = Of(WM_CHAR, WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].WParam, static_cast<WPARAM>(u'漢'));
  EXPECT_EQ(chars[1].WParam, static_cast<WPARAM>(u'字'));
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
  EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"あいう");
  // Absent through SDL: clauses, attributes, candidates, the conversion mode; the composition cannot be set.
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPCLAUSE, nullptr, 0), 0);
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0), 0);
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, 0x4000, nullptr, 0), IMM_ERROR_GENERAL);
  EXPECT_EQ(imm32::ImmGetCandidateListW(context, 0, nullptr, 0), 0u);
  DWORD conversion = 7, sentence = 7;
  EXPECT_FALSE(imm32::ImmGetConversionStatus(context, &conversion, &sentence));
  EXPECT_EQ(conversion, 0u);
  char16_t text[] = u"x";
  EXPECT_FALSE(imm32::ImmSetCompositionStringW(context, SCS_SETSTR, text, 2, nullptr, 0));
  char16_t small[2] = {};
  EXPECT_EQ(imm32::ImmGetCompositionStringW(context, GCS_COMPSTR, small, 3), 2) << "whole units that fit";
  EXPECT_EQ(small[0], u'あ');

  events_.clear();
  ASSERT_TRUE(imm32::ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].Composition, u"");
  EXPECT_EQ(events_[1].Message, WM_IME_ENDCOMPOSITION);
  EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"");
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
  EXPECT_EQ(Of(WM_CHAR, WM_CHAR).size(), 1u);
  EXPECT_EQ(imm32::ImmAssociateContext(window_, context), nullptr);
  EXPECT_EQ(imm32::ImmGetContext(window_), context);
  EXPECT_EQ(imm32::ImmGetContext(reinterpret_cast<HWND>(0x777)), nullptr);
  EXPECT_EQ(imm32::ImmGetCompositionStringW(reinterpret_cast<HIMC>(0x888), GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
}

TEST_F(InputImeTest, OpenStatusIsSdlTextInput) {
  HIMC context = imm32::ImmGetContext(window_);
  ASSERT_TRUE(imm32::ImmGetOpenStatus(context)) << "text input starts with the first window";
  Messages().clear();
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, FALSE));
  EXPECT_FALSE(SDL_IsTextInputActive());
  EXPECT_FALSE(imm32::ImmGetOpenStatus(context));
  std::vector<Seen> notices = Of(WM_IME_NOTIFY, WM_IME_NOTIFY);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].WParam, static_cast<WPARAM>(IMN_SETOPENSTATUS));
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, TRUE));
  EXPECT_TRUE(SDL_IsTextInputActive());
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 2u);
  ASSERT_TRUE(imm32::ImmSetOpenStatus(context, TRUE));
  EXPECT_EQ(Of(WM_IME_NOTIFY, WM_IME_NOTIFY).size(), 2u) << "no change, no notice";
  EXPECT_FALSE(imm32::ImmSetOpenStatus(nullptr, TRUE));
}

class InputTouchTest : public InputWindowTest {};

TEST_F(InputTouchTest, FingersBecomeTouchMessagesForRegisteredWindows) {
  PushFinger(sdl_, SDL_FINGERDOWN, 5, 0.5f, 0.5f);
  Drain();
  EXPECT_TRUE(Of(WM_TOUCH, WM_TOUCH).empty()) << "a window that did not register gets none";
  ASSERT_TRUE(user32::RegisterTouchWindow(window_, 0));
  ULONG flags = 9;
  ASSERT_TRUE(user32::IsTouchWindow(window_, &flags));
  EXPECT_EQ(flags, 0u);

  std::vector<std::vector<TOUCHINPUT>> frames;
  OnMessage() = [&frames](const Seen& s) {
    if (s.Message != WM_TOUCH) return;
    std::vector<TOUCHINPUT> inputs(LOWORD(s.WParam));
    EXPECT_TRUE(user32::GetTouchInputInfo(reinterpret_cast<HTOUCHINPUT>(s.LParam), static_cast<UINT>(inputs.size()),
                                          inputs.data(), sizeof(TOUCHINPUT)));
    EXPECT_TRUE(user32::CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(s.LParam)));
    frames.push_back(inputs);
  };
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
  EXPECT_EQ(frames[0][0].x, (client.left + 80) * 100) << "hundredths of a screen pixel";
  EXPECT_EQ(frames[0][0].y, (client.top + 100) * 100);
  EXPECT_EQ(frames[0][0].dwFlags, TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE | TOUCHEVENTF_PRIMARY);
  ASSERT_EQ(frames[1].size(), 2u);
  EXPECT_EQ(frames[1][1].dwID, 2u);
  EXPECT_EQ(frames[1][1].dwFlags, TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE);
  EXPECT_EQ(frames[1][0].dwFlags & TOUCHEVENTF_MOVE, TOUCHEVENTF_MOVE) << "every contact in every message";
  ASSERT_EQ(frames[2].size(), 2u);
  EXPECT_EQ(frames[2][0].x, (client.left + 160) * 100);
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
  EXPECT_FALSE(user32::IsTouchWindow(window_, nullptr));
}

}  // namespace
