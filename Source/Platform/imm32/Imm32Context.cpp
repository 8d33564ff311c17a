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
  // The input method is in a composing mode: opened by ImmSetOpenStatus, or
  // seen composing. Only while SDL's text input is on does it count.
  bool Open = false;
  HWND Told = nullptr;  // the window that heard of the open status last
  uint64_t Events = 0;  // counts the IME's compositions and results as they come
  bool Composing = false;
  HWND Window = nullptr;  // where the composition in progress goes
  std::u16string Composition;
  int Cursor = 0;
  std::u16string Result;  // the last result string
  // Where the program wants the IME's windows (ImmSetCompositionWindow,
  // ImmSetCandidateWindow), in client coordinates of the focus window.
  COMPOSITIONFORM CompositionForm{};
  CANDIDATEFORM CandidateForms[4]{};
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

bool Imm_IsOpen() {
  bool open;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    open = g_context.Open;
  }
  return open && user32::User32_TextInputActive();
}

// The rectangle that the input method's own candidate window keeps below:
// the area a candidate window must not cover, else the point where it or the
// composition goes. False when the program placed neither.
bool Imm_PlacedRect(const ContextState& c, RECT* rect) {
  const CANDIDATEFORM& candidate = c.CandidateForms[0];
  const POINT* point = nullptr;
  if (candidate.dwStyle == CFS_EXCLUDE && candidate.rcArea.right >= candidate.rcArea.left &&
      candidate.rcArea.bottom >= candidate.rcArea.top) {
    *rect = candidate.rcArea;
    return true;
  }
  if (candidate.dwStyle == CFS_EXCLUDE || candidate.dwStyle == CFS_CANDIDATEPOS) {
    point = &candidate.ptCurrentPos;
  } else if (c.CompositionForm.dwStyle & (CFS_POINT | CFS_FORCE_POSITION | CFS_RECT)) {
    point = &c.CompositionForm.ptCurrentPos;
  }
  if (point == nullptr) return false;
  *rect = RECT{point->x, point->y, point->x, point->y};
  return true;
}

// Hands the placement to the input method of the focus window (when the
// default context is its context).
void Imm_ApplyPlacement() {
  HWND focus = user32::User32_FocusWindow();
  if (focus == nullptr || Imm_ContextOf(focus) != kDefaultContext) return;
  RECT rect{};
  bool placed;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    placed = Imm_PlacedRect(g_context, &rect);
  }
  if (placed) user32::User32_SetImeRect(focus, rect);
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

BOOL WINAPI ImmGetOpenStatus(HIMC context) { return context == kDefaultContext && Imm_IsOpen() ? TRUE : FALSE; }

BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open) {
  if (context != kDefaultContext) return FALSE;
  const bool was = Imm_IsOpen(), now = open != FALSE;
  user32::User32_SetTextInput(now);
  if (user32::User32_TextInputActive() != now) return FALSE;  // SDL's text input is out of reach (not the SDL thread)
  HWND focus = was != now ? user32::User32_FocusWindow() : nullptr;
  if (focus != nullptr && Imm_ContextOf(focus) != context) focus = nullptr;
  std::unique_lock<std::mutex> hold(g_lock);
  g_context.Open = now;
  if (was != now) g_context.Told = focus;
  if (now) {
    hold.unlock();
  } else {
    Imm_EndComposition(hold);
  }
  if (focus != nullptr) user32::SendMessageW(focus, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  return TRUE;
}

// SDL does not tell the input method's mode. An open one composes, and a
// composition is native text in full shape (hiragana with a Japanese input
// method): that is the mode reported while open. A closed one's mode is not
// known: FALSE.
BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) {
  const bool known = context == kDefaultContext && Imm_IsOpen();
  if (conversion != nullptr) *conversion = known ? IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE : 0;
  if (sentence != nullptr) *sentence = IME_SMODE_NONE;
  return known ? TRUE : FALSE;
}

BOOL WINAPI ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
  if (context != kDefaultContext || form == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_context.CompositionForm = *form;
  }
  Imm_ApplyPlacement();
  return TRUE;
}

BOOL WINAPI ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form) {
  if (context != kDefaultContext || form == nullptr || form->dwIndex >= 4) return FALSE;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_context.CandidateForms[form->dwIndex] = *form;
  }
  Imm_ApplyPlacement();
  return TRUE;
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
  const uint64_t event = ++g_context.Events;
  if (text.empty()) {
    Imm_EndComposition(hold);
    return;
  }
  if (!g_context.Open || g_context.Told != window) {
    // An input method that composes is open: its window hears so before the
    // composition starts, as from an IME switched on (a window made after
    // the input method opened hears it with its first composition).
    g_context.Open = true;
    g_context.Told = window;
    hold.unlock();
    user32::SendMessageW(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    hold.lock();
    // The window may have pumped the IME's next events meanwhile: this
    // composition is older than what they brought.
    if (g_context.Events != event) return;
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
  ++g_context.Events;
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

HWND Imm32_ComposingWindow() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_context.Composing ? g_context.Window : nullptr;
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
