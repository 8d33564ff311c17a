// Korvan platform layer: touch input as WM_TOUCH. SDL's finger events become
// one WM_TOUCH per change, listing every contact of the window: the changed
// one with DOWN, MOVE or UP, the others with MOVE, positions in hundredths of
// a screen pixel. Only windows registered with RegisterTouchWindow get them
// (the others see SDL's mouse emulation of the touch). The handle in lParam
// stays readable until CloseTouchInputHandle or DefWindowProcW closes it.
#include "kernel32/Kernel32.h"
#include "user32/User32State.h"

#include <cmath>
#include <map>

namespace user32 {

namespace {

constexpr size_t kMaxOpenInputs = 256;  // handles never closed are dropped oldest first

struct Contact {
  int64_t Finger;
  LONG X;
  LONG Y;
};

// All under user32's lock.
std::map<HWND, ULONG> g_touchWindows;
std::map<HWND, std::vector<Contact>> g_contacts;
std::map<uint64_t, std::vector<TOUCHINPUT>> g_inputs;  // by handle value
uint64_t g_nextInput = 0x00540001;

TOUCHINPUT Touch_Input(const Contact& c, DWORD flags, DWORD time) {
  TOUCHINPUT t{};
  t.x = c.X;
  t.y = c.Y;
  t.dwID = static_cast<DWORD>(c.Finger);
  t.dwFlags = flags;
  t.dwTime = time;
  return t;
}

}  // namespace

void User32_OnFinger(HWND window, int64_t finger, float x, float y, int kind) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (window == nullptr) window = s.Active;
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || g_touchWindows.find(window) == g_touchWindows.end()) return;
  RECT client = User32_ClientRectLocked(w);
  Contact now{finger, static_cast<LONG>(std::lround((client.left + x * (client.right - client.left)) * 100.0)),
              static_cast<LONG>(std::lround((client.top + y * (client.bottom - client.top)) * 100.0))};
  std::vector<Contact>& contacts = g_contacts[window];
  auto it = contacts.begin();
  while (it != contacts.end() && it->Finger != finger) ++it;
  if (it == contacts.end()) {
    if (kind != 0) return;  // a move or lift of a contact never seen going down
    contacts.push_back(now);
    it = contacts.end() - 1;
  } else {
    *it = now;
  }
  DWORD time = kernel32::GetTickCount();
  std::vector<TOUCHINPUT> inputs;
  for (auto c = contacts.begin(); c != contacts.end(); ++c) {
    DWORD flags = c == contacts.begin() ? TOUCHEVENTF_PRIMARY : 0;
    if (c != it) {
      flags |= TOUCHEVENTF_MOVE | TOUCHEVENTF_INRANGE;
    } else {
      flags |= kind == 0 ? TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE : kind == 1 ? TOUCHEVENTF_MOVE | TOUCHEVENTF_INRANGE
                                                                               : TOUCHEVENTF_UP;
    }
    inputs.push_back(Touch_Input(*c, flags, time));
  }
  if (kind == 2) contacts.erase(it);
  uint64_t handle = g_nextInput++;
  g_inputs[handle] = inputs;
  if (g_inputs.size() > kMaxOpenInputs) g_inputs.erase(g_inputs.begin());
  User32_PostLocked(w->Thread, window, WM_TOUCH, MAKEWPARAM(inputs.size(), 0), static_cast<LPARAM>(handle));
}

BOOL WINAPI RegisterTouchWindow(HWND window, ULONG flags) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (User32_WindowLocked(window) == nullptr) return FALSE;
  if ((flags & ~(TWF_FINETOUCH | TWF_WANTPALM)) != 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_touchWindows[window] = flags;
  return TRUE;
}

BOOL WINAPI UnregisterTouchWindow(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (User32_WindowLocked(window) == nullptr) return FALSE;
  g_touchWindows.erase(window);
  g_contacts.erase(window);
  return TRUE;
}

BOOL WINAPI IsTouchWindow(HWND window, PULONG flags) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto it = g_touchWindows.find(window);
  if (User32_WindowLocked(window) == nullptr || it == g_touchWindows.end()) return FALSE;
  if (flags != nullptr) *flags = it->second;
  return TRUE;
}

BOOL WINAPI GetTouchInputInfo(HTOUCHINPUT input, UINT count, TOUCHINPUT* inputs, int size) {
  if (inputs == nullptr || count == 0 || size != static_cast<int>(sizeof(TOUCHINPUT))) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto it = g_inputs.find(reinterpret_cast<uint64_t>(input));
  if (it == g_inputs.end()) {
    User32_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size_t n = count < it->second.size() ? count : it->second.size();
  for (size_t i = 0; i < n; ++i) inputs[i] = it->second[i];
  return TRUE;
}

BOOL WINAPI CloseTouchInputHandle(HTOUCHINPUT input) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (g_inputs.erase(reinterpret_cast<uint64_t>(input)) == 0) {
    User32_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace user32
