// Korvan platform layer: user32's module record, text helpers, window classes
// and registered message names. Class names compare case-insensitively and
// share one atom space (from 0xC000) with registered messages, as on Windows.
#include "user32/User32State.h"
#include "kernel32/Kernel32.h"

#include <time.h>

#include <cstring>

namespace user32 {

// Keeps the process's window classes and hands out identifiers for classes and registered messages
// from one shared range. Both class registration exports end in the same checked path, and
// lookups, registration, removal and edits of a class all work on one state record under its lock.
// Functions whose names end in Locked expect the caller to hold that lock already, since a
// std::mutex must not be locked twice by the same thread. MessageNames and NextAtom must grow
// together, because a message's identifier is computed from its position in the list.
User32State& User32_State() {
  static User32State* state = new User32State();  // lives as long as the process: windows may outlive main()
  return *state;
}

// Monotonic, so changes to the wall clock don't move it; only differences between two readings
// mean anything. Fractions are cut: 5 s and 250999999 ns give 5250.
uint64_t User32_NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

DWORD User32_ThreadId() { return kernel32::GetCurrentThreadId(); }
void User32_SetError(DWORD error) { kernel32::Kernel32_SetLastError(error); }

// Through kernel32's conversions: a lone surrogate becomes U+FFFD, and bytes
// that are not UTF-8 come back as the surrogates kernel32 keeps for them.
std::string User32_Utf8(const std::u16string& text) {
  std::string out;
  kernel32::Kernel32_WideToUtf8(text, &out);
  return out;
}

std::u16string User32_Utf16(const char* text) {
  return text == nullptr ? std::u16string() : kernel32::Kernel32_Utf8ToWide(text);
}

std::u16string User32_Copy(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Folds ASCII letters only, so accented letters that differ in case stay different names.
static char16_t User32_Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool User32_SameName(const std::u16string& a, LPCWSTR b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    // Testing b's terminator first keeps the loop from reading past the end of a shorter b.
    if (b[i] == 0 || User32_Upper(a[i]) != User32_Upper(b[i])) return false;
  }
  // Rejects a longer b: "Edit" against "EditBox" passes the loop but stops here on 'B'.
  return b[i] == 0;
}

// The returned pointer is good only while the lock is held, since UnregisterClassW deletes the
// record.
WindowClass* User32_FindClassLocked(LPCWSTR name) {
  User32State& s = User32_State();
  if (name == nullptr) return nullptr;
  // An atom travels as a small integer in the pointer itself, so it must be compared as a number
  // and never dereferenced.
  bool byAtom = IS_INTRESOURCE(name);
  for (WindowClass* c : s.Classes) {
    if (byAtom ? c->Atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)) : User32_SameName(c->Name, name)) return c;
  }
  return nullptr;
}

namespace {

ATOM Class_Register(const WNDCLASSEXW& info) {
  // The atom test must come before lpszClassName[0], which would otherwise read through a small
  // integer as an address.
  if (info.lpszClassName == nullptr || IS_INTRESOURCE(info.lpszClassName) || info.lpszClassName[0] == 0 ||
      info.cbClsExtra < 0 || info.cbWndExtra < 0 || info.cbClsExtra > 40000 || info.cbWndExtra > 40000) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  // Lookup and insertion share one hold of the lock, so two threads can't both register the same
  // name.
  if (User32_FindClassLocked(info.lpszClassName) != nullptr) {
    User32_SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The last atom given out is 0xFFFE; stopping here keeps the 16-bit value from wrapping to 0,
  // which means failure.
  if (s.NextAtom == 0xFFFF) {
    User32_SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto* c = new WindowClass();
  c->Name = info.lpszClassName;
  c->Atom = s.NextAtom++;
  // The empty name fills this atom's position. If a class takes 0xC000, the next new message lands
  // at index 1 and gets 0xC001 rather than the class's own value.
  s.MessageNames.push_back(std::u16string());  // the atom is taken in the shared space
  c->Style = info.style;
  c->Proc = info.lpfnWndProc;
  c->ClassExtra = info.cbClsExtra;
  c->WindowExtra = info.cbWndExtra;
  c->Instance = info.hInstance;
  c->Icon = info.hIcon;
  c->IconSmall = info.hIconSm;
  c->Cursor = info.hCursor;
  c->Background = info.hbrBackground;
  c->MenuName = info.lpszMenuName;
  c->Extra.assign(static_cast<size_t>(info.cbClsExtra), 0);
  s.Classes.push_back(c);
  return c->Atom;
}

}  // namespace

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW)) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Class_Register(*windowClass);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass) {
  if (windowClass == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled by position, so the order must match WNDCLASSEXW; the final null is the small icon,
  // which WNDCLASSW lacks.
  WNDCLASSEXW info{sizeof(WNDCLASSEXW), windowClass->style, windowClass->lpfnWndProc, windowClass->cbClsExtra,
                   windowClass->cbWndExtra, windowClass->hInstance, windowClass->hIcon, windowClass->hCursor,
                   windowClass->hbrBackground, windowClass->lpszMenuName, windowClass->lpszClassName, nullptr};
  return Class_Register(info);
}

// Accepts a name or an atom. The atom is not given back, so registering the same name again yields
// a new one.
BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  WindowClass* c = User32_FindClassLocked(className);
  if (c == nullptr) {
    User32_SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Windows point at their class record, so it has to outlive them.
  if (c->Windows > 0) {
    User32_SetError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  for (size_t i = 0; i < s.Classes.size(); ++i) {
    if (s.Classes[i] == c) s.Classes.erase(s.Classes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  delete c;
  return TRUE;
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr || w->Class == nullptr) return 0;
  WindowClass* c = w->Class;
  ULONG_PTR old = 0;
  // Zero and up addresses the class's extra bytes; negative values select fields of the record,
  // which all windows of the class share.
  if (index >= 0) {
    LONG_PTR previous = 0;
    User32_ExtraValue(c->Extra, index, &previous, &value);
    return static_cast<ULONG_PTR>(previous);
  }
  switch (index) {
    case GCLP_HBRBACKGROUND: old = reinterpret_cast<ULONG_PTR>(c->Background); c->Background = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_HCURSOR: old = reinterpret_cast<ULONG_PTR>(c->Cursor); c->Cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCLP_HICON: old = reinterpret_cast<ULONG_PTR>(c->Icon); c->Icon = reinterpret_cast<HICON>(value); break;
    case GCLP_HICONSM: old = reinterpret_cast<ULONG_PTR>(c->IconSmall); c->IconSmall = reinterpret_cast<HICON>(value); break;
    case GCLP_WNDPROC: old = reinterpret_cast<ULONG_PTR>(c->Proc); c->Proc = reinterpret_cast<WNDPROC>(value); break;
    case GCL_STYLE: old = c->Style; c->Style = static_cast<UINT>(value); break;
    case GCLP_HMODULE: old = reinterpret_cast<ULONG_PTR>(c->Instance); c->Instance = reinterpret_cast<HINSTANCE>(value); break;
    default:
      User32_SetError(ERROR_INVALID_INDEX);
      return 0;
  }
  return old;
}

DWORD WINAPI SetClassLongW(HWND window, int index, LONG value) {
  switch (index) {  // pointer-sized entries must go through SetClassLongPtrW on 64-bit Windows
    case GCLP_HBRBACKGROUND: case GCLP_HCURSOR: case GCLP_HICON: case GCLP_HICONSM: case GCLP_WNDPROC: case GCLP_HMODULE:
    case GCLP_MENUNAME:
      User32_SetError(ERROR_INVALID_INDEX);
      return 0;
    default:
      break;
  }
  // Handled here with LONG variables, because forwarding would access the extra bytes at LONG_PTR
  // width, eight bytes instead of four on 64-bit.
  if (index >= 0) {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Class == nullptr) return 0;
    LONG old = 0;
    User32_ExtraValue(w->Class->Extra, index, &old, &value);
    return static_cast<DWORD>(old);
  }
  // Only negative indexes arrive here, with the lock not held, as the callee takes it.
  return static_cast<DWORD>(SetClassLongPtrW(window, index, value));
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (size_t i = 0; i < s.MessageNames.size(); ++i) {
    // Empty entries belong to classes and are skipped. A known name returns its old identifier,
    // even when the range is full.
    if (!s.MessageNames[i].empty() && User32_SameName(s.MessageNames[i], name)) return static_cast<UINT>(0xC000 + i);
  }
  if (s.NextAtom == 0xFFFF) {
    User32_SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  s.NextAtom++;
  s.MessageNames.push_back(name);
  return static_cast<UINT>(0xC000 + s.MessageNames.size() - 1);
}

}  // namespace user32
