// Korvan platform layer: window timers. A timer belongs to its window's thread
// (or to the calling thread for a timer without a window); a due timer shows
// up as one WM_TIMER when the queue has nothing else, as on Windows, and a
// timer procedure travels in lParam for DispatchMessageW to call.
#include "user32/User32State.h"

namespace user32 {

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  DWORD thread = User32_ThreadId();
  if (window != nullptr) {
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return 0;
    if (w->Thread != thread) {
      User32_SetError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  uint64_t due = User32_NowMs() + elapse;
  if (window == nullptr) {
    // A timer without a window replaces the caller's timer of that id, or gets a new id.
    for (Timer& t : s.Timers) {
      if (t.Window == nullptr && id != 0 && t.Id == id && t.Thread == thread) {
        t = Timer{nullptr, id, elapse, callback, due, thread};
        return id;
      }
    }
    for (;;) {
      UINT_PTR candidate = s.NextTimerId++;
      if (s.NextTimerId > 0x7FFF) s.NextTimerId = 1;
      bool taken = false;
      for (const Timer& t : s.Timers) taken = taken || (t.Window == nullptr && t.Id == candidate);
      if (!taken) {
        s.Timers.push_back(Timer{nullptr, candidate, elapse, callback, due, thread});
        return candidate;
      }
    }
  }
  for (Timer& t : s.Timers) {
    if (t.Window == window && t.Id == id) {
      t = Timer{window, id, elapse, callback, due, thread};
      return id == 0 ? 1 : id;
    }
  }
  s.Timers.push_back(Timer{window, id, elapse, callback, due, thread});
  User32_QueueLocked(thread)->Wake.notify_all();
  return id == 0 ? 1 : id;  // Windows returns a non-zero value even for id 0
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (size_t i = 0; i < s.Timers.size(); ++i) {
    const Timer& t = s.Timers[i];
    if (t.Window == window && t.Id == id && (window != nullptr || t.Thread == User32_ThreadId())) {
      s.Timers.erase(s.Timers.begin() + static_cast<std::ptrdiff_t>(i));
      return TRUE;
    }
  }
  User32_SetError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

void User32_KillWindowTimersLocked(HWND window) {
  User32State& s = User32_State();
  for (size_t i = s.Timers.size(); i-- > 0;) {
    if (s.Timers[i].Window == window) s.Timers.erase(s.Timers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool User32_TakeTimerLocked(DWORD thread, HWND filter, bool remove, MSG* message) {
  User32State& s = User32_State();
  uint64_t now = User32_NowMs();
  Timer* best = nullptr;
  for (Timer& t : s.Timers) {
    if (t.Thread != thread || t.Due > now) continue;
    if (filter == reinterpret_cast<HWND>(-1) && t.Window != nullptr) continue;
    if (filter != nullptr && filter != reinterpret_cast<HWND>(-1) && t.Window != filter) continue;
    if (best == nullptr || t.Due < best->Due) best = &t;
  }
  if (best == nullptr) return false;
  *message = MSG{};
  message->hwnd = best->Window;
  message->message = WM_TIMER;
  message->wParam = best->Id;
  message->lParam = reinterpret_cast<LPARAM>(best->Proc);
  message->time = static_cast<DWORD>(now);
  if (remove) best->Due = now + best->Elapse;  // one WM_TIMER however late the queue is read
  return true;
}

uint64_t User32_TimerWaitLocked(DWORD thread, uint64_t cap) {
  User32State& s = User32_State();
  uint64_t now = User32_NowMs();
  uint64_t wait = cap;
  for (const Timer& t : s.Timers) {
    if (t.Thread != thread) continue;
    uint64_t until = t.Due > now ? t.Due - now : 0;
    if (until < wait) wait = until;
  }
  return wait;
}

}  // namespace user32
