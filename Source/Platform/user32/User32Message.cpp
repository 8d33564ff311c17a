// Korvan platform layer: per-thread message queues. Retrieval order follows
// Windows: messages sent from other threads, posted and input messages in
// arrival order, WM_QUIT, WM_PAINT, then WM_TIMER. PeekMessageW and GetMessageW
// on the SDL thread first turn pending SDL events into messages. SendMessageW
// calls the procedure directly on the owner thread and waits for the owner
// otherwise. SIGINT and SIGTERM become WM_CLOSE to the main window.
#include "gdi32/Gdi32.h"
#include "imm32/Imm32.h"
#include "kernel32/Kernel32.h"
#include "user32/User32State.h"

#include <signal.h>

#include <chrono>
#include <cstring>

namespace user32 {

namespace {

constexpr uint64_t kWaitSliceMs = 10;  // a blocked GetMessageW looks at SDL and signals this often

volatile sig_atomic_t g_closeRequested = 0;

void Message_SignalHandler(int signal) {
  if (g_closeRequested) {
    // The first request was never served (the program is not pumping):
    // a second one ends the process the default way.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return;
  }
  g_closeRequested = 1;
}

bool Message_Matches(const Window* target, HWND messageWindow, HWND filter, UINT filterMin, UINT filterMax, UINT message) {
  if (!(filterMin == 0 && filterMax == 0) && (message < filterMin || message > filterMax)) return false;
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return messageWindow == nullptr;
  if (messageWindow == filter) return true;
  // A child's messages belong to its ancestors' filter too.
  while (target != nullptr && target->Parent != nullptr) {
    if (target->Parent == filter) return true;
    target = User32_WindowLocked(target->Parent);
  }
  return false;
}

// Runs the messages other threads sent to this one.
void Message_ServeSent() {
  User32State& s = User32_State();
  std::unique_lock<std::mutex> hold(s.Lock);
  ThreadQueue* q = User32_QueueLocked(User32_ThreadId());
  while (!q->Sent.empty()) {
    SentMessage* m = q->Sent.front();
    q->Sent.pop_front();
    Window* w = User32_WindowLocked(m->Window);
    WNDPROC proc = w == nullptr ? nullptr : w->Proc;
    hold.unlock();
    LRESULT result = proc == nullptr ? 0 : proc(m->Window, m->Message, m->WParam, m->LParam);
    hold.lock();
    m->Result = result;
    m->Done = true;
    User32_QueueLocked(m->Sender)->Wake.notify_all();
  }
}

void Message_Fill(MSG* out, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  *out = MSG{};
  out->hwnd = window;
  out->message = message;
  out->wParam = wParam;
  out->lParam = lParam;
  out->time = kernel32::GetTickCount();
}

// Takes the next message that passes the filter, or returns false.
bool Message_Take(MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  Message_ServeSent();
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  DWORD thread = User32_ThreadId();
  ThreadQueue* q = User32_QueueLocked(thread);
  for (auto it = q->Posted.begin(); it != q->Posted.end(); ++it) {
    Window* target = it->hwnd == nullptr ? nullptr : User32_WindowLocked(it->hwnd);
    if (!Message_Matches(target, it->hwnd, filter, filterMin, filterMax, it->message)) continue;
    *out = *it;
    if (remove) {
      User32_TakeKeyChangeLocked(q, *it);
      q->Posted.erase(it);
    }
    return true;
  }
  if (q->QuitPosted && ((filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax))) {
    Message_Fill(out, nullptr, WM_QUIT, static_cast<WPARAM>(q->QuitCode), 0);
    if (remove) q->QuitPosted = false;
    return true;
  }
  for (auto& entry : s.Windows) {
    Window* w = entry.second;
    if (w->Thread != thread || !w->UpdateQueued || (w->Style & WS_VISIBLE) == 0 || w->Destroying) continue;
    if (!Message_Matches(w, w->Handle, filter, filterMin, filterMax, WM_PAINT)) continue;
    Message_Fill(out, w->Handle, WM_PAINT, 0, 0);  // stays until the window is validated
    return true;
  }
  return User32_TakeTimerLocked(thread, filter, remove, out);
}

// Whether SDL's events can bring a message that a filter on this window
// passes: only a window on an SDL window's tree can get one. Other filtered
// looks (a hidden helper window's own messages) leave SDL's events queued
// for the next pump that can use them, and cost no round through SDL.
bool Message_FilterSeesSdl(HWND filter) {
  if (filter == nullptr || filter == reinterpret_cast<HWND>(-1)) return true;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  HWND at = filter;
  for (int depth = 0; depth < 256; ++depth) {
    auto it = s.Windows.find(reinterpret_cast<uint64_t>(at));  // not User32_WindowLocked: sets no error
    if (it == s.Windows.end()) break;
    if (it->second->Sdl != nullptr) return true;
    if (it->second->Parent == nullptr) return false;
    at = it->second->Parent;
  }
  return true;  // a bad handle or a broken chain: take the ordinary way
}

void Message_Pump(HWND filter) {
  User32_CheckSignals();
  if (Sdl_OnSdlThread() && Message_FilterSeesSdl(filter)) {
    User32_ApplyDueFrames();
    const uint64_t readFrom = User32_NowMs();
    Sdl_PumpEvents();
    User32_FollowOverdue(readFrom);
  }
}

}  // namespace

// ---------------------------------------------------------------- queues

ThreadQueue* User32_QueueLocked(DWORD thread) {
  User32State& s = User32_State();
  auto it = s.Queues.find(thread);
  if (it != s.Queues.end()) return it->second;
  auto* q = new ThreadQueue();
  q->Thread = thread;
  s.Queues[thread] = q;
  return q;
}

void User32_PostLocked(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* q = User32_QueueLocked(thread);
  MSG m;
  Message_Fill(&m, window, message, wParam, lParam);
  q->Posted.push_back(m);
  q->Wake.notify_all();
}

void User32_RemovePostedMessages(HWND window, UINT message, WPARAM wParam) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (auto& entry : s.Queues) {
    auto& posted = entry.second->Posted;
    for (auto it = posted.begin(); it != posted.end();) {
      bool match = it->hwnd == window && it->message == message && it->wParam == wParam;
      it = match ? posted.erase(it) : it + 1;
    }
  }
}

void User32_PurgeWindowMessagesLocked(HWND window) {
  User32State& s = User32_State();
  for (auto& entry : s.Queues) {
    auto& posted = entry.second->Posted;
    for (auto it = posted.begin(); it != posted.end();) it = it->hwnd == window ? posted.erase(it) : it + 1;
  }
}

void User32_InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action{};
    action.sa_handler = Message_SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

void User32_CheckSignals() {
  if (!g_closeRequested) return;
  g_closeRequested = 0;
  User32_OnQuit();
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (window == nullptr) {
    User32_PostLocked(User32_ThreadId(), nullptr, message, wParam, lParam);
    return TRUE;
  }
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || w->Class == nullptr) return FALSE;
  User32_PostLocked(w->Thread, window, message, wParam, lParam);
  return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  // Only a thread that has a queue (made by any user32 call) can receive.
  if (s.Queues.find(threadId) == s.Queues.end()) {
    User32_SetError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  User32_PostLocked(threadId, nullptr, message, wParam, lParam);
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  ThreadQueue* q = User32_QueueLocked(User32_ThreadId());
  q->QuitPosted = true;
  q->QuitCode = exitCode;
  q->Wake.notify_all();
}

BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (message == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Message_Pump(window);
  return Message_Take(message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  User32State& s = User32_State();
  if (window != nullptr && window != reinterpret_cast<HWND>(-1) && !IsWindow(window)) return -1;
  for (;;) {
    Message_Pump(window);
    if (Message_Take(message, window, filterMin, filterMax, true)) return message->message == WM_QUIT ? FALSE : TRUE;
    std::unique_lock<std::mutex> hold(s.Lock);
    ThreadQueue* q = User32_QueueLocked(User32_ThreadId());
    if (!q->Posted.empty() || !q->Sent.empty() || q->QuitPosted) continue;
    uint64_t wait = User32_TimerWaitLocked(User32_ThreadId(), kWaitSliceMs);
    // At least 1 ms: a due timer that the filter leaves out must not make this spin.
    q->Wake.wait_for(hold, std::chrono::milliseconds(wait == 0 ? 1 : wait));
  }
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  User32State& s = User32_State();
  std::unique_lock<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return 0;
  DWORD self = User32_ThreadId();
  if (w->Thread == self) {
    WNDPROC proc = w->Proc;
    hold.unlock();
    return proc == nullptr ? 0 : proc(window, message, wParam, lParam);
  }
  SentMessage m{window, message, wParam, lParam};
  m.Sender = self;
  ThreadQueue* target = User32_QueueLocked(w->Thread);
  target->Sent.push_back(&m);
  target->Wake.notify_all();
  ThreadQueue* own = User32_QueueLocked(self);
  while (!m.Done) {
    if (User32_WindowLocked(window) == nullptr) {  // destroyed before it was served
      for (auto it = target->Sent.begin(); it != target->Sent.end(); ++it) {
        if (*it == &m) {
          target->Sent.erase(it);
          break;
        }
      }
      return 0;
    }
    if (!own->Sent.empty()) {  // serve what is sent to us meanwhile, so two senders never deadlock
      hold.unlock();
      Message_ServeSent();
      hold.lock();
      continue;
    }
    own->Wake.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
  }
  return m.Result;
}

LRESULT WINAPI DispatchMessageW(const MSG* message) {
  if (message == nullptr) return 0;
  if (message->message == WM_TIMER && message->lParam != 0) {
    auto callback = reinterpret_cast<TIMERPROC>(message->lParam);
    callback(message->hwnd, WM_TIMER, message->wParam, kernel32::GetTickCount());
    return 0;
  }
  if (message->hwnd == nullptr) return 0;
  User32State& s = User32_State();
  std::unique_lock<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(message->hwnd);
  if (w == nullptr) return 0;
  if (w->Thread != User32_ThreadId()) {
    User32_SetError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  WNDPROC proc = w->Proc;
  hold.unlock();
  return proc == nullptr ? 0 : proc(message->hwnd, message->message, message->wParam, message->lParam);
}

// Key downs that make a character post it (WM_CHAR, or WM_SYSCHAR with Alt)
// ahead of the queue, so it is the next message taken. Printable characters
// come from SDL's text input instead, so nothing arrives twice.
BOOL WINAPI TranslateMessage(const MSG* message) {
  if (message == nullptr) return FALSE;
  UINT kind = message->message;
  if (kind != WM_KEYDOWN && kind != WM_SYSKEYDOWN && kind != WM_KEYUP && kind != WM_SYSKEYUP) return FALSE;
  if (kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN) {
    WCHAR character = User32_TranslateKey(message);
    if (character != 0) {
      User32State& s = User32_State();
      std::lock_guard<std::mutex> hold(s.Lock);
      ThreadQueue* q = User32_QueueLocked(User32_ThreadId());
      MSG m;
      Message_Fill(&m, message->hwnd, kind == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, character, message->lParam);
      q->Posted.push_front(m);
    }
  }
  return TRUE;
}

// No dialog windows exist, so no message is a dialog's.
BOOL WINAPI IsDialogMessageW(HWND, MSG*) { return FALSE; }

// Accelerator tables are not offered yet, so no key is translated.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETTEXT: {
      User32State& s = User32_State();
      void* sdl;
      std::u16string title = User32_Copy(reinterpret_cast<LPCWSTR>(lParam));
      {
        std::lock_guard<std::mutex> hold(s.Lock);
        Window* w = User32_WindowLocked(window);
        if (w == nullptr) return FALSE;
        w->Title = title;
        sdl = w->Sdl;
        Find_UpdateTitle(w);
      }
      if (sdl != nullptr && Sdl_OnSdlThread()) Sdl_SetTitle(sdl, title);
      return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      User32State& s = User32_State();
      std::lock_guard<std::mutex> hold(s.Lock);
      Window* w = User32_WindowLocked(window);
      if (w == nullptr) return 0;
      if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(w->Title.size());
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      size_t count = w->Title.size() < wParam - 1 ? w->Title.size() : wParam - 1;
      std::memcpy(buffer, w->Title.data(), count * sizeof(WCHAR));
      buffer[count] = 0;
      return static_cast<LRESULT>(count);
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
      return 0;
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR: {
      // The class cursor over the client area, the arrow elsewhere and for a
      // request without a hit test (the one a program posts to have its
      // cursor set again: a cursor it hid with a null shape comes back at
      // once, not at the pointer's next move).
      WORD hit = LOWORD(lParam);
      HCURSOR cursor = nullptr;
      if (hit == HTCLIENT) {
        User32State& s = User32_State();
        std::lock_guard<std::mutex> hold(s.Lock);
        Window* w = User32_WindowLocked(window);
        if (w != nullptr && w->Class != nullptr) cursor = w->Class->Cursor;
        if (w != nullptr && w->Class != nullptr && cursor == nullptr) return FALSE;  // the program sets its own
      }
      SetCursor(cursor != nullptr ? cursor : LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    }
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_IME_COMPOSITION:  // a result string the procedure left alone arrives as characters
      imm32::Imm32_DefaultComposition(window, lParam);
      return 0;
    case WM_IME_CHAR:
      PostMessageW(window, WM_CHAR, wParam, lParam);
      return 0;
    case WM_TOUCH:
      CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(lParam));
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- painting and device contexts

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  User32State& s = User32_State();
  bool pending, erase;
  RECT client{};
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return nullptr;
    pending = w->UpdateQueued;
    erase = w->Erase;
    w->UpdateQueued = false;
    w->Erase = false;
    RECT c = User32_ClientRectLocked(w);
    client = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  }
  HDC dc = GetDC(window);
  if (dc == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = pending ? client : RECT{0, 0, 0, 0};
  // The background is the procedure's to erase: fErase stays set when WM_ERASEBKGND did not.
  paint->fErase = erase && SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0 ? TRUE : FALSE;
  return dc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

// The rectangle in the brush's colour, its right and bottom edges outside;
// the null brush paints nothing. System colour brushes (COLOR_* + 1) are not
// offered: 0, as for any handle that is not a brush.
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (brush != nullptr && brush == static_cast<HBRUSH>(gdi32::GetStockObject(NULL_BRUSH))) return 1;
  COLORREF color = 0;
  if (!gdi32::Gdi32_BrushColor(brush, &color)) {
    User32_SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return gdi32::Gdi32_FillRect(dc, *rect, color) ? 1 : 0;
}

HDC WINAPI GetDC(HWND window) {
  if (window != nullptr && !IsWindow(window)) return nullptr;
  return gdi32::Gdi32_CreateWindowDC(window);
}

int WINAPI ReleaseDC(HWND, HDC dc) { return gdi32::Gdi32_ReleaseWindowDC(dc) ? 1 : 0; }

}  // namespace user32
