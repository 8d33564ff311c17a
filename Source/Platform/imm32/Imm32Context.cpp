// Korvan platform layer: imm32's input context (see Imm32.h). The messages of
// a composition are sent synchronously while user32 pumps SDL's events, so a
// window procedure reading the context inside them sees the state that
// message announces, as it would with a Windows IME.
#include "imm32/Imm32.h"
#include "user32/User32.h"

#include <cstring>
#include <map>
#include <mutex>

namespace imm32 {

namespace {

const HIMC kDefaultContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x0001D001));

struct ContextState {
  bool Composing = false;
  HWND Window = nullptr;  // where the composition in progress goes
  std::u16string Composition;
  int Cursor = 0;
  std::u16string Result;  // the last result string
};

std::mutex g_lock;  // guards the two below; never held while a message is sent
ContextState g_context;
std::map<HWND, HIMC> g_associations;  // windows whose context is not the default one

HIMC Imm_ContextOf(HWND window) {
  if (!user32::IsWindow(window)) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_associations.find(window);
  return it == g_associations.end() ? kDefaultContext : it->second;
}

// Ends the composition in progress (nothing when none is): empties it and
// tells its window. Returns with the lock released.
void Imm_EndComposition(std::unique_lock<std::mutex>& hold) {
  if (!g_context.Composing) {
    hold.unlock();
    return;
  }
  HWND window = g_context.Window;
  g_context.Composing = false;
  g_context.Composition.clear();
  g_context.Cursor = 0;
  hold.unlock();
  user32::SendMessageW(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  user32::SendMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

}  // namespace

HIMC WINAPI ImmGetContext(HWND window) { return Imm_ContextOf(window); }

BOOL WINAPI ImmReleaseContext(HWND window, HIMC context) {
  return user32::IsWindow(window) && context == kDefaultContext ? TRUE : FALSE;
}

HIMC WINAPI ImmAssociateContext(HWND window, HIMC context) {
  if (!user32::IsWindow(window) || (context != nullptr && context != kDefaultContext)) return nullptr;
  std::unique_lock<std::mutex> hold(g_lock);
  auto it = g_associations.find(window);
  HIMC previous = it == g_associations.end() ? kDefaultContext : it->second;
  if (context == kDefaultContext) {
    if (it != g_associations.end()) g_associations.erase(it);
  } else {
    g_associations[window] = nullptr;
  }
  // A window that loses its context loses the composition going on in it.
  if (context == nullptr && g_context.Composing && g_context.Window == window) {
    Imm_EndComposition(hold);
  }
  return previous;
}

BOOL WINAPI ImmGetOpenStatus(HIMC context) {
  return context == kDefaultContext && user32::User32_TextInputActive() ? TRUE : FALSE;
}

BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open) {
  if (context != kDefaultContext) return FALSE;
  bool was = user32::User32_TextInputActive();
  user32::User32_SetTextInput(open != FALSE);
  bool now = user32::User32_TextInputActive();
  if (now != (open != FALSE)) return FALSE;  // SDL's text input is out of reach (not the SDL thread)
  if (!now) {
    std::unique_lock<std::mutex> hold(g_lock);
    Imm_EndComposition(hold);
  }
  if (was != now) {
    HWND focus = user32::User32_FocusWindow();
    if (focus != nullptr && Imm_ContextOf(focus) == context) {
      user32::SendMessageW(focus, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    }
  }
  return TRUE;
}

// SDL does not tell the conversion mode: there is none to report.
BOOL WINAPI ImmGetConversionStatus(HIMC, LPDWORD conversion, LPDWORD sentence) {
  if (conversion != nullptr) *conversion = 0;
  if (sentence != nullptr) *sentence = 0;
  return FALSE;
}

// Cancelling the composition is the one notification SDL can carry out.
BOOL WINAPI ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  if (context != kDefaultContext || action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return FALSE;
  user32::User32_ClearComposition();
  std::unique_lock<std::mutex> hold(g_lock);
  Imm_EndComposition(hold);
  return TRUE;
}

// The IME's candidates are not handed out by SDL (its own window shows them).
DWORD WINAPI ImmGetCandidateListW(HIMC, DWORD, CANDIDATELIST*, DWORD) { return 0; }

DWORD WINAPI ImmGetCandidateListCountW(HIMC, LPDWORD listCount) {
  if (listCount != nullptr) *listCount = 0;
  return 0;
}

LONG WINAPI ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD length) {
  if (context != kDefaultContext) return IMM_ERROR_GENERAL;
  std::lock_guard<std::mutex> hold(g_lock);
  const std::u16string* text = nullptr;
  switch (index) {
    case GCS_COMPSTR: text = &g_context.Composition; break;
    case GCS_RESULTSTR: text = &g_context.Result; break;
    case GCS_CURSORPOS: return g_context.Cursor;
    case GCS_DELTASTART:
    case GCS_COMPATTR:
    case GCS_COMPCLAUSE:
    case GCS_COMPREADSTR:
    case GCS_COMPREADATTR:
    case GCS_COMPREADCLAUSE:
    case GCS_RESULTCLAUSE:
    case GCS_RESULTREADSTR:
    case GCS_RESULTREADCLAUSE:
      return 0;  // not known through SDL
    default:
      return IMM_ERROR_GENERAL;
  }
  DWORD bytes = static_cast<DWORD>(text->size() * sizeof(WCHAR));
  if (length == 0) return static_cast<LONG>(bytes);
  if (buffer == nullptr) return IMM_ERROR_GENERAL;
  DWORD copied = bytes < length ? bytes : (length & ~1u);  // whole units only
  std::memcpy(buffer, text->data(), copied);
  return static_cast<LONG>(copied);
}

// The IME's composition cannot be set through SDL.
BOOL WINAPI ImmSetCompositionStringW(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return FALSE; }

// ---------------------------------------------------------------- from user32

void Imm32_OnComposition(HWND window, const std::u16string& text, int cursor) {
  if (Imm_ContextOf(window) == nullptr) return;  // no IME for a window without a context
  std::unique_lock<std::mutex> hold(g_lock);
  if (text.empty()) {
    Imm_EndComposition(hold);
    return;
  }
  bool starting = !g_context.Composing;
  HWND previous = g_context.Window;
  if (!starting && previous != window) {  // the composition moved to another window
    Imm_EndComposition(hold);
    hold.lock();
    starting = true;
  }
  g_context.Composing = true;
  g_context.Window = window;
  g_context.Composition = text;
  g_context.Cursor = cursor < 0 ? 0 : cursor > static_cast<int>(text.size()) ? static_cast<int>(text.size()) : cursor;
  WPARAM last = text.back();
  hold.unlock();
  if (starting) user32::SendMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
  user32::SendMessageW(window, WM_IME_COMPOSITION, last, GCS_COMPSTR | GCS_CURSORPOS);
}

bool Imm32_OnResult(HWND window, const std::u16string& text) {
  if (text.empty() || Imm_ContextOf(window) == nullptr) return false;
  std::unique_lock<std::mutex> hold(g_lock);
  if (!g_context.Composing || g_context.Window != window) return false;
  g_context.Composing = false;
  g_context.Composition.clear();
  g_context.Cursor = 0;
  g_context.Result = text;
  hold.unlock();
  user32::SendMessageW(window, WM_IME_COMPOSITION, text.front(), GCS_RESULTSTR);
  user32::SendMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
  return true;
}

void Imm32_DefaultComposition(HWND window, LPARAM flags) {
  if ((flags & GCS_RESULTSTR) == 0) return;
  std::u16string result;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    result = g_context.Result;
  }
  for (char16_t unit : result) user32::PostMessageW(window, WM_IME_CHAR, unit, 1);
}

}  // namespace imm32
