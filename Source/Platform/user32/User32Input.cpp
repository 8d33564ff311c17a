// Korvan platform layer: keyboard and mouse input as window messages, the key
// table behind GetKeyboardState, the cursor and the IME switch.
// Keys arrive by their USB HID usage id (keyboard page 0x07), that is by
// their place on the keyboard; the tables below give each its Windows
// virtual key, its PC set-1 scan code (the lParam of key messages) and its
// DirectInput key code. As on Windows these follow the keyboard layout in
// use: with a Japanese layout the 106/109-key codes, with any other the
// 101/102-key codes by key position. A physical key gives the same code
// through GetKeyboardState (virtual key to code) and through a DirectInput
// keyboard. The layout is the one the display reports (User32Sdl.cpp).
// The key table is kept here rather than read back from SDL, because events
// pushed into SDL's queue (as tests do) never reach SDL's own keyboard state.
#include "imm32/Imm32.h"
#include "user32/User32State.h"

#include <atomic>

namespace user32 {

namespace {

struct KeyEntry {
  BYTE Usage;
  BYTE VirtualKey;
  BYTE Scan;
  bool Extended;
  BYTE Code;  // DirectInput key code
};

constexpr KeyEntry kKeys[] = {
    {0x04, 'A', 0x1E, false, 0x1E}, {0x05, 'B', 0x30, false, 0x30}, {0x06, 'C', 0x2E, false, 0x2E},
    {0x07, 'D', 0x20, false, 0x20}, {0x08, 'E', 0x12, false, 0x12}, {0x09, 'F', 0x21, false, 0x21},
    {0x0A, 'G', 0x22, false, 0x22}, {0x0B, 'H', 0x23, false, 0x23}, {0x0C, 'I', 0x17, false, 0x17},
    {0x0D, 'J', 0x24, false, 0x24}, {0x0E, 'K', 0x25, false, 0x25}, {0x0F, 'L', 0x26, false, 0x26},
    {0x10, 'M', 0x32, false, 0x32}, {0x11, 'N', 0x31, false, 0x31}, {0x12, 'O', 0x18, false, 0x18},
    {0x13, 'P', 0x19, false, 0x19}, {0x14, 'Q', 0x10, false, 0x10}, {0x15, 'R', 0x13, false, 0x13},
    {0x16, 'S', 0x1F, false, 0x1F}, {0x17, 'T', 0x14, false, 0x14}, {0x18, 'U', 0x16, false, 0x16},
    {0x19, 'V', 0x2F, false, 0x2F}, {0x1A, 'W', 0x11, false, 0x11}, {0x1B, 'X', 0x2D, false, 0x2D},
    {0x1C, 'Y', 0x15, false, 0x15}, {0x1D, 'Z', 0x2C, false, 0x2C},
    {0x1E, '1', 0x02, false, 0x02}, {0x1F, '2', 0x03, false, 0x03}, {0x20, '3', 0x04, false, 0x04},
    {0x21, '4', 0x05, false, 0x05}, {0x22, '5', 0x06, false, 0x06}, {0x23, '6', 0x07, false, 0x07},
    {0x24, '7', 0x08, false, 0x08}, {0x25, '8', 0x09, false, 0x09}, {0x26, '9', 0x0A, false, 0x0A},
    {0x27, '0', 0x0B, false, 0x0B},
    {0x28, VK_RETURN, 0x1C, false, 0x1C}, {0x29, VK_ESCAPE, 0x01, false, 0x01}, {0x2A, VK_BACK, 0x0E, false, 0x0E},
    {0x2B, VK_TAB, 0x0F, false, 0x0F}, {0x2C, VK_SPACE, 0x39, false, 0x39},
    {0x2D, VK_OEM_MINUS, 0x0C, false, 0x0C},   // - =
    {0x2E, VK_OEM_7, 0x0D, false, 0x90},       // ^ ~ (circumflex)
    {0x2F, VK_OEM_3, 0x1A, false, 0x91},       // @ ` (at)
    {0x30, VK_OEM_4, 0x1B, false, 0x1A},       // [ {
    {0x31, VK_OEM_6, 0x2B, false, 0x1B},       // ] } (where US boards have the backslash)
    {0x32, VK_OEM_6, 0x2B, false, 0x1B},       // ] }
    {0x33, VK_OEM_PLUS, 0x27, false, 0x27},    // ; +
    {0x34, VK_OEM_1, 0x28, false, 0x92},       // : * (colon)
    {0x35, VK_OEM_ENLW, 0x29, false, 0x94},    // 半角/全角 (kanji)
    {0x36, VK_OEM_COMMA, 0x33, false, 0x33}, {0x37, VK_OEM_PERIOD, 0x34, false, 0x34},
    {0x38, VK_OEM_2, 0x35, false, 0x35}, {0x39, VK_CAPITAL, 0x3A, false, 0x3A},
    {0x3A, VK_F1, 0x3B, false, 0x3B}, {0x3B, VK_F2, 0x3C, false, 0x3C}, {0x3C, VK_F3, 0x3D, false, 0x3D},
    {0x3D, VK_F4, 0x3E, false, 0x3E}, {0x3E, VK_F5, 0x3F, false, 0x3F}, {0x3F, VK_F6, 0x40, false, 0x40},
    {0x40, VK_F7, 0x41, false, 0x41}, {0x41, VK_F8, 0x42, false, 0x42}, {0x42, VK_F9, 0x43, false, 0x43},
    {0x43, VK_F10, 0x44, false, 0x44}, {0x44, VK_F11, 0x57, false, 0x57}, {0x45, VK_F12, 0x58, false, 0x58},
    {0x46, VK_SNAPSHOT, 0x37, true, 0xB7}, {0x47, VK_SCROLL, 0x46, false, 0x46}, {0x48, VK_PAUSE, 0x45, false, 0xC5},
    {0x49, VK_INSERT, 0x52, true, 0xD2}, {0x4A, VK_HOME, 0x47, true, 0xC7}, {0x4B, VK_PRIOR, 0x49, true, 0xC9},
    {0x4C, VK_DELETE, 0x53, true, 0xD3}, {0x4D, VK_END, 0x4F, true, 0xCF}, {0x4E, VK_NEXT, 0x51, true, 0xD1},
    {0x4F, VK_RIGHT, 0x4D, true, 0xCD}, {0x50, VK_LEFT, 0x4B, true, 0xCB}, {0x51, VK_DOWN, 0x50, true, 0xD0},
    {0x52, VK_UP, 0x48, true, 0xC8},
    {0x53, VK_NUMLOCK, 0x45, true, 0x45}, {0x54, VK_DIVIDE, 0x35, true, 0xB5}, {0x55, VK_MULTIPLY, 0x37, false, 0x37},
    {0x56, VK_SUBTRACT, 0x4A, false, 0x4A}, {0x57, VK_ADD, 0x4E, false, 0x4E},
    {0x58, VK_RETURN, 0x1C, true, 0x9C},  // numeric-pad Enter
    {0x59, VK_NUMPAD1, 0x4F, false, 0x4F}, {0x5A, VK_NUMPAD2, 0x50, false, 0x50}, {0x5B, VK_NUMPAD3, 0x51, false, 0x51},
    {0x5C, VK_NUMPAD4, 0x4B, false, 0x4B}, {0x5D, VK_NUMPAD5, 0x4C, false, 0x4C}, {0x5E, VK_NUMPAD6, 0x4D, false, 0x4D},
    {0x5F, VK_NUMPAD7, 0x47, false, 0x47}, {0x60, VK_NUMPAD8, 0x48, false, 0x48}, {0x61, VK_NUMPAD9, 0x49, false, 0x49},
    {0x62, VK_NUMPAD0, 0x52, false, 0x52}, {0x63, VK_DECIMAL, 0x53, false, 0x53},
    {0x64, VK_OEM_102, 0x56, false, 0x2B},  // the key beside left Shift: \ _ as ろ
    {0x65, VK_APPS, 0x5D, true, 0xDD},
    {0x87, VK_OEM_102, 0x73, false, 0x2B},   // international 1: ろ (backslash)
    {0x88, VK_OEM_COPY, 0x70, false, 0x70},  // international 2: カタカナ/ひらがな (kana)
    {0x89, VK_OEM_5, 0x7D, false, 0x7D},     // international 3: ￥ (yen)
    {0x8A, VK_CONVERT, 0x79, false, 0x79},   // international 4: 変換
    {0x8B, VK_NONCONVERT, 0x7B, false, 0x7B},  // international 5: 無変換
    {0xE0, VK_LCONTROL, 0x1D, false, 0x1D}, {0xE1, VK_LSHIFT, 0x2A, false, 0x2A}, {0xE2, VK_LMENU, 0x38, false, 0x38},
    {0xE3, VK_LWIN, 0x5B, true, 0xDB}, {0xE4, VK_RCONTROL, 0x1D, true, 0x9D}, {0xE5, VK_RSHIFT, 0x36, false, 0x36},
    {0xE6, VK_RMENU, 0x38, true, 0xB8}, {0xE7, VK_RWIN, 0x5C, true, 0xDC},
};

// The keys whose codes differ on the 101/102-key layout; every other key is
// the same on both.
constexpr KeyEntry kKeys101[] = {
    {0x2E, VK_OEM_PLUS, 0x0D, false, 0x0D},  // = +
    {0x2F, VK_OEM_4, 0x1A, false, 0x1A},     // [ {
    {0x30, VK_OEM_6, 0x1B, false, 0x1B},     // ] }
    {0x31, VK_OEM_5, 0x2B, false, 0x2B},     // \ |
    {0x32, VK_OEM_5, 0x2B, false, 0x2B},     // # ~ of 102-key boards: the same place and scan code
    {0x33, VK_OEM_1, 0x27, false, 0x27},     // ; :
    {0x34, VK_OEM_7, 0x28, false, 0x28},     // ' "
    {0x35, VK_OEM_3, 0x29, false, 0x29},     // ` ~
    {0x64, VK_OEM_102, 0x56, false, 0x56},   // the 102nd key, beside left Shift
    {0x87, 0xC1, 0x73, false, 0x73},         // international 1 (VK_ABNT_C1)
    {0x89, VK_OEM_8, 0x7D, false, 0x7D},     // international 3
};

std::atomic<int> g_layoutShown{0};     // the display's layout: 1 Japanese, 0 any other
std::atomic<int> g_layoutForced{-1};   // set by tests: 1 Japanese, 0 101/102-key, -1 the display's

bool Input_Japanese() {
  int forced = g_layoutForced.load();
  return forced >= 0 ? forced == 1 : g_layoutShown.load() == 1;
}

const KeyEntry* Input_Find(int usage, bool japanese) {
  if (!japanese) {
    for (const KeyEntry& k : kKeys101) {
      if (k.Usage == usage) return &k;
    }
  }
  for (const KeyEntry& k : kKeys) {
    if (k.Usage == usage) return &k;
  }
  return nullptr;
}

// The side-less key a message carries for a left or right modifier.
BYTE Input_Generic(BYTE virtualKey) {
  switch (virtualKey) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return virtualKey;
  }
}

bool Input_Held(const User32State& s, int virtualKey) { return (s.Keys[virtualKey] & 0x80) != 0; }

void Input_SetKey(BYTE* keys, int virtualKey, bool down) {
  if (down) {
    keys[virtualKey] |= 0x80;
  } else {
    keys[virtualKey] &= 0x7F;
  }
}

// A key or button of a key table goes down or up: a left or right modifier
// moves its side-less key with it, and a lock key toggles as it goes down.
// True when it was down before.
bool Input_ApplyKey(BYTE* keys, BYTE virtualKey, bool down) {
  bool wasDown = (keys[virtualKey] & 0x80) != 0;
  Input_SetKey(keys, virtualKey, down);
  BYTE generic = Input_Generic(virtualKey);
  if (generic != virtualKey) {
    BYTE left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    Input_SetKey(keys, generic, ((keys[left] | keys[left + 1]) & 0x80) != 0);
  }
  if (down && !wasDown && (virtualKey == VK_CAPITAL || virtualKey == VK_NUMLOCK || virtualKey == VK_SCROLL)) {
    keys[virtualKey] ^= 0x01;
  }
  return wasDown;
}

// Marks the message just posted to a queue with the key it moves, for the
// key table of the thread that takes it.
void Input_MarkKeyChange(MSG* posted, BYTE virtualKey, bool down) {
  posted->lPrivate |= kMessageKeyChange | static_cast<DWORD>(virtualKey) << 8 | (down ? kMessageKeyDown : 0);
}

// Keys that type a character: letters, digits, the space bar, punctuation
// and the numeric pad's digits (with NumLock) and operators.
bool Input_KeyTypes(BYTE virtualKey, bool numLock) {
  if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) return true;
  if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) return numLock;
  switch (virtualKey) {
    case VK_SPACE:
    case VK_OEM_1: case VK_OEM_PLUS: case VK_OEM_COMMA: case VK_OEM_MINUS: case VK_OEM_PERIOD:
    case VK_OEM_2: case VK_OEM_3: case 0xC1: case VK_OEM_4: case VK_OEM_5: case VK_OEM_6: case VK_OEM_7:
    case VK_OEM_8: case VK_OEM_102:
    case VK_MULTIPLY: case VK_ADD: case VK_SUBTRACT: case VK_DIVIDE:
      return true;
    case VK_DECIMAL:
      return numLock;
    default:
      return false;
  }
}

// The keys an input method takes while it composes: those that type into
// the composition and those that edit, convert, commit or cancel it. Function
// keys, mode keys and modifiers stay the window's.
bool Input_ImeTakes(BYTE virtualKey) {
  if (Input_KeyTypes(virtualKey, true)) return true;
  switch (virtualKey) {
    case VK_RETURN: case VK_ESCAPE: case VK_BACK: case VK_TAB: case VK_DELETE:
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_CONVERT: case VK_NONCONVERT:
      return true;
    default:
      return false;
  }
}

LPARAM g_lastKeyLParam = 1;  // under the lock: WM_CHAR from text input carries the key's scan code
int g_cursorCount = 0;       // ShowCursor's display counter
HCURSOR g_cursor = reinterpret_cast<HCURSOR>(0x00010000 | 32512);  // SetCursor's shape (the arrow); null hides it
bool g_imeEnabled = true;
bool g_usageHeld[256] = {};  // under the lock: physical keys held, by usage id
const KeyEntry* g_heldAs[256] = {};  // under the lock: the codes each held key went down with
std::atomic<const User32InputSink*> g_sink{nullptr};

// The window that keyboard input goes to: the focus window, else the one the
// event came from.
HWND Input_TargetLocked(HWND window) {
  User32State& s = User32_State();
  if (s.Focus != nullptr && User32_WindowLocked(s.Focus) != nullptr) return s.Focus;
  return window;
}

void Input_ApplyCursor() {
  if (Sdl_OnSdlThread()) Sdl_ShowCursor(g_cursorCount >= 0 && g_cursor != nullptr);
}

// Updates the key table and posts the key message; true when the physical
// key changed between up and down (a repeat changes nothing).
// A key lets go of the codes it went down with, should the layout have
// changed meanwhile. *entry becomes the entry used. A key down that the
// input method composing for the target window (`composing`) takes reaches
// the window as VK_PROCESSKEY, as with a Windows IME, and *taken tells so;
// the key table still holds the key itself.
bool Input_KeyMessage(HWND window, const KeyEntry** entry, bool down, bool repeat, bool altHeld, HWND composing,
                      bool* taken) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  const KeyEntry* key = *entry;
  if (g_usageHeld[key->Usage] && g_heldAs[key->Usage] != nullptr) key = g_heldAs[key->Usage];
  *entry = key;
  bool changed = g_usageHeld[key->Usage] != down;
  g_usageHeld[key->Usage] = down;
  g_heldAs[key->Usage] = down ? key : nullptr;
  BYTE generic = Input_Generic(key->VirtualKey);
  bool wasDown = Input_ApplyKey(s.Keys, key->VirtualKey, down);
  bool alt = altHeld || Input_Held(s, VK_MENU);
  bool control = Input_Held(s, VK_CONTROL);
  bool system = (alt && !control) || generic == VK_F10 || generic == VK_MENU;
  LPARAM lParam = 1 | (static_cast<LPARAM>(key->Scan) << 16);
  if (key->Extended) lParam |= 1 << 24;
  if (system && alt) lParam |= 1 << 29;
  if (!down || repeat || wasDown) lParam |= 1 << 30;
  if (!down) lParam |= static_cast<LPARAM>(1u << 31);
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  HWND target = Input_TargetLocked(window);
  Window* w = User32_WindowLocked(target);
  if (w == nullptr) return changed;
  if (down) g_lastKeyLParam = lParam & 0x01FF0001;  // repeat count, scan code, extended flag
  // Chords with Ctrl or Alt are the window's, as are the keys the input
  // method has no use for.
  *taken = down && composing != nullptr && target == composing && !alt && !control && Input_ImeTakes(key->VirtualKey);
  User32_PostLocked(w->Thread, target, message, *taken ? VK_PROCESSKEY : generic, lParam);
  // The modifiers as they are at this key, for TranslateAcceleratorW: the
  // key table has moved on by the time the message is taken.
  DWORD modifiers = kMessageModifiers;
  if (control) modifiers |= FCONTROL;
  if (alt) modifiers |= FALT;
  if (Input_Held(s, VK_SHIFT)) modifiers |= FSHIFT;
  MSG* posted = &User32_QueueLocked(w->Thread)->Posted.back();
  posted->lPrivate = modifiers;
  Input_MarkKeyChange(posted, key->VirtualKey, down);
  return changed;
}

}  // namespace

bool User32_OnKey(HWND window, int usage, bool down, bool repeat, bool altHeld, bool numLock) {
  const KeyEntry* key = Input_Find(usage, Input_Japanese());
  if (key == nullptr) return false;
  HWND composing = down ? imm32::Imm32_ComposingWindow() : nullptr;  // asked without user32's lock
  bool taken = false;
  bool changed = Input_KeyMessage(window, &key, down, repeat, altHeld, composing, &taken);
  const User32InputSink* sink = g_sink.load();
  if (changed && sink != nullptr && sink->Key != nullptr) sink->Key(key->Code, down);
  return taken && Input_KeyTypes(key->VirtualKey, numLock);
}

void User32_OnText(HWND window, const std::u16string& text, bool altHeld, bool controlHeld) {
  User32State& s = User32_State();
  HWND target;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    // With Alt alone the character comes as WM_SYSCHAR from TranslateMessage.
    bool alt = altHeld || Input_Held(s, VK_MENU);
    bool control = controlHeld || Input_Held(s, VK_CONTROL);
    if (alt && !control) return;
    target = Input_TargetLocked(window);
    if (User32_WindowLocked(target) == nullptr) return;
  }
  // Text that ends an IME composition is its result string, not typed characters.
  if (imm32::Imm32_OnResult(target, text)) return;
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(target);
  if (w == nullptr) return;
  for (char16_t unit : text) {
    if (unit < 0x20 || unit == 0x7F) continue;  // control characters come from TranslateMessage
    User32_PostLocked(w->Thread, target, WM_CHAR, unit, g_lastKeyLParam);
  }
}

WPARAM User32_MouseKeyFlags() {
  User32State& s = User32_State();
  WPARAM flags = 0;
  if (Input_Held(s, VK_LBUTTON)) flags |= MK_LBUTTON;
  if (Input_Held(s, VK_RBUTTON)) flags |= MK_RBUTTON;
  if (Input_Held(s, VK_MBUTTON)) flags |= MK_MBUTTON;
  if (Input_Held(s, VK_SHIFT)) flags |= MK_SHIFT;
  if (Input_Held(s, VK_CONTROL)) flags |= MK_CONTROL;
  if (Input_Held(s, VK_XBUTTON1)) flags |= MK_XBUTTON1;
  if (Input_Held(s, VK_XBUTTON2)) flags |= MK_XBUTTON2;
  return flags;
}

namespace {

// The buttons by SDL's numbering: 1 left, 2 middle, 3 right, 4 and 5 the
// side buttons.
constexpr int kButtonKey[5] = {VK_LBUTTON, VK_MBUTTON, VK_RBUTTON, VK_XBUTTON1, VK_XBUTTON2};
// Under the lock: buttons let go where SDL could not hear it, found up when
// the window got the focus back; SDL's report of their release is no
// message (the tables have them up already).
unsigned g_releaseUnheard = 0;

}  // namespace

void User32_CatchUpButtons(HWND window) {
  User32State& s = User32_State();
  void* sdl = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr) return;
    sdl = w->Sdl;
  }
  unsigned onX = 0, pending = 0;
  if (sdl == nullptr || !Sdl_OnSdlThread() || !Sdl_ButtonsOnX(sdl, &onX, &pending)) return;
  unsigned released = 0;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    for (int button = 1; button <= 5; ++button) {
      const unsigned bit = 1u << (button - 1);
      if ((pending & bit) != 0) continue;  // its own messages follow (a click that gave the focus)
      const int key = kButtonKey[button - 1];
      // X does not tell the side buttons: they are taken as let go.
      const bool down = button <= 3 && (onX & bit) != 0;
      if (Input_Held(s, key) == down) continue;
      Input_SetKey(s.Keys, key, down);
      // Each thread's table as well, past the changes its waiting messages
      // would still make to the button.
      for (auto& entry : s.Queues) {
        ThreadQueue* q = entry.second;
        Input_SetKey(q->Keys, key, down);
        for (MSG& m : q->Posted) {
          if ((m.lPrivate & kMessageKeyChange) != 0 && ((m.lPrivate >> 8) & 0xFF) == static_cast<DWORD>(key)) {
            m.lPrivate &= ~(kMessageKeyChange | kMessageKeyDown | 0xFF00u);
          }
        }
      }
      if (!down) released |= bit;
    }
    g_releaseUnheard |= released;
  }
  if (released != 0) Sdl_ReleaseButtons(sdl, released);
}

void User32_OnMouseButton(HWND window, int button, bool down, int clientX, int clientY) {
  static const UINT kDown[5] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN, WM_XBUTTONDOWN, WM_XBUTTONDOWN};
  static const UINT kUp[5] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP, WM_XBUTTONUP, WM_XBUTTONUP};
  if (button < 1 || button > 5) return;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  const unsigned bit = 1u << (button - 1);
  if ((g_releaseUnheard & bit) != 0) {
    g_releaseUnheard &= ~bit;
    if (!down) return;  // the release caught up already
  }
  Input_SetKey(s.Keys, kButtonKey[button - 1], down);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return;
  clientY -= User32_BarHeightLocked(w);  // SDL's position counts from the bar's top
  WPARAM wParam = User32_MouseKeyFlags();
  if (button >= 4) wParam = MAKEWPARAM(wParam, button == 4 ? XBUTTON1 : XBUTTON2);
  POINT local{};
  HWND control = User32_ControlAtLocked(w, clientX, clientY, &local);
  if (control != nullptr) {  // a click on a child control is the control's
    window = control;
    clientX = local.x;
    clientY = local.y;
  }
  User32_PostLocked(w->Thread, window, down ? kDown[button - 1] : kUp[button - 1], wParam, MAKELPARAM(clientX, clientY));
  Input_MarkKeyChange(&User32_QueueLocked(w->Thread)->Posted.back(), static_cast<BYTE>(kButtonKey[button - 1]), down);
}

void User32_OnMouseMove(HWND window, int clientX, int clientY) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return;
  clientY -= User32_BarHeightLocked(w);  // SDL's position counts from the bar's top
  // Over a child control the move is the control's; the cursor is still the
  // top-level window's to set (a control's default handling asks its parent).
  HWND target = window;
  POINT local{};
  HWND control = User32_ControlAtLocked(w, clientX, clientY, &local);
  if (control != nullptr) {
    target = control;
    clientX = local.x;
    clientY = local.y;
  }
  ThreadQueue* q = User32_QueueLocked(w->Thread);
  // Moves coalesce as on Windows: a newer position replaces a waiting one.
  if (!q->Posted.empty() && q->Posted.back().message == WM_MOUSEMOVE && q->Posted.back().hwnd == target) {
    q->Posted.back().lParam = MAKELPARAM(clientX, clientY);
    q->Posted.back().wParam = User32_MouseKeyFlags();
    return;
  }
  // The window sets the cursor for the client area before it hears the move.
  User32_PostLocked(w->Thread, window, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  User32_PostLocked(w->Thread, target, WM_MOUSEMOVE, User32_MouseKeyFlags(), MAKELPARAM(clientX, clientY));
}

void User32_OnMouseWheel(HWND window, int deltaX, int deltaY, int screenX, int screenY) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return;
  WPARAM flags = User32_MouseKeyFlags();
  if (deltaY != 0) {
    User32_PostLocked(w->Thread, window, WM_MOUSEWHEEL, MAKEWPARAM(flags, deltaY * WHEEL_DELTA), MAKELPARAM(screenX, screenY));
  }
  if (deltaX != 0) {
    User32_PostLocked(w->Thread, window, WM_MOUSEHWHEEL, MAKEWPARAM(flags, deltaX * WHEEL_DELTA), MAKELPARAM(screenX, screenY));
  }
}

void User32_TakeKeyChangeLocked(ThreadQueue* q, const MSG& message) {
  if ((message.lPrivate & kMessageKeyChange) == 0) return;
  Input_ApplyKey(q->Keys, static_cast<BYTE>(message.lPrivate >> 8), (message.lPrivate & kMessageKeyDown) != 0);
}

BYTE User32_KeyModifiersLocked(const MSG* message) {
  if (message->lPrivate & kMessageModifiers) return static_cast<BYTE>(message->lPrivate & (FCONTROL | FALT | FSHIFT));
  User32State& s = User32_State();
  BYTE held = 0;
  if (Input_Held(s, VK_CONTROL)) held |= FCONTROL;
  if (Input_Held(s, VK_MENU)) held |= FALT;
  if (Input_Held(s, VK_SHIFT)) held |= FSHIFT;
  return held;
}

// The key table has moved on by the time a message is translated (a chord
// may be let go before the program takes its messages): the modifiers are
// the ones held when the key went down.
WCHAR User32_TranslateKey(const MSG* message) {
  BYTE held;
  {
    std::lock_guard<std::mutex> hold(User32_State().Lock);
    held = User32_KeyModifiersLocked(message);
  }
  bool control = (held & FCONTROL) != 0;
  bool shift = (held & FSHIFT) != 0;
  bool alt = (held & FALT) != 0;
  WPARAM virtualKey = message->wParam;
  if (message->message == WM_SYSKEYDOWN) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<WCHAR>(shift ? virtualKey : virtualKey + 0x20);
    if (virtualKey >= '0' && virtualKey <= '9' && !shift) return static_cast<WCHAR>(virtualKey);
    switch (virtualKey) {
      case VK_RETURN: return 0x0D;
      case VK_SPACE: return 0x20;
      case VK_BACK: return 0x08;
      case VK_TAB: return 0x09;
      case VK_ESCAPE: return 0x1B;
      default: return 0;
    }
  }
  switch (virtualKey) {
    case VK_RETURN: return control ? 0x0A : 0x0D;
    case VK_BACK: return control ? 0x7F : 0x08;
    case VK_TAB: return control ? 0 : 0x09;
    case VK_ESCAPE: return 0x1B;
    case VK_SPACE: return control ? 0x20 : 0;  // the plain space comes as text
    default: break;
  }
  if (!control || alt) return 0;
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<WCHAR>(virtualKey - 'A' + 1);
  switch (virtualKey) {
    case VK_OEM_4: return 0x1B;
    case VK_OEM_5: return 0x1C;
    case VK_OEM_6: return 0x1D;
    default: return 0;
  }
}

BOOL WINAPI GetKeyboardState(PBYTE keyState) {
  if (keyState == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (int i = 0; i < 256; ++i) keyState[i] = s.Keys[i];
  return TRUE;
}

// ---------------------------------------------------------------- cursor

int WINAPI ShowCursor(BOOL show) {
  int count;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    g_cursorCount += show ? 1 : -1;
    count = g_cursorCount;
  }
  Input_ApplyCursor();
  return count;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    previous = g_cursor;
    g_cursor = cursor;
  }
  Input_ApplyCursor();
  return previous;
}

// The system's own cursors and icons (ids 32512 and up) have fixed handles,
// tagged by kind; a program module has no resources yet, so its names are
// not found.
static ULONG_PTR Input_SystemResource(HINSTANCE instance, LPCWSTR name, ULONG_PTR lastId, ULONG_PTR tag) {
  ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  if (instance != nullptr || !IS_INTRESOURCE(name) || id < 32512 || id > lastId) {
    User32_SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  return tag | id;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  return reinterpret_cast<HCURSOR>(Input_SystemResource(instance, name, 32651, 0x00010000));
}

HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name) {
  return reinterpret_cast<HICON>(Input_SystemResource(instance, name, 32518, 0x00020000));
}

// The pointer's place on the screen is taken against one of our windows:
// where the X server has the pointer relative to that window, from where
// user32 has the window. The place a window manager gives a window reaches
// us as a report that may come late, or never (XWayland's window manager
// moves a window without one): the mouse over the picture reads where it
// is in the picture all the same, and a place set is where it lands in the
// window. The window is the active top-level window, else the main one.
static void* Input_PointerWindow(POINT* origin) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  HWND candidates[2] = {s.Active, User32_MainWindowLocked()};
  for (HWND candidate : candidates) {
    Window* w = candidate == nullptr ? nullptr : User32_WindowLocked(candidate);
    if (w == nullptr || w->Sdl == nullptr || w->Minimized || (w->Style & WS_VISIBLE) == 0) continue;
    const RECT surface = User32_SurfaceRectLocked(w);
    *origin = POINT{surface.left, surface.top};
    return w->Sdl;
  }
  return nullptr;
}

BOOL WINAPI GetCursorPos(POINT* point) {
  if (point == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Sdl_OnSdlThread()) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  POINT origin{};
  int x = 0, y = 0;
  void* sdl = Input_PointerWindow(&origin);
  if (sdl != nullptr && Sdl_PointerInWindow(sdl, &x, &y)) {
    *point = POINT{origin.x + x, origin.y + y};
    return TRUE;
  }
  if (!Sdl_GlobalMouse(&x, &y)) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *point = POINT{x, y};
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  if (!Sdl_OnSdlThread()) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  POINT origin{};
  void* sdl = Input_PointerWindow(&origin);
  const bool warped = sdl != nullptr ? Sdl_WarpMouseInWindow(sdl, x - origin.x, y - origin.y) : Sdl_WarpMouse(x, y);
  if (!warped) {
    User32_SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// The pointer can be confined only to (part of) one of our own windows: the
// active one. Any other rectangle is refused. The whole client area of a
// window without a menu bar is held by a pointer grab of its SDL window (which
// holds on every X server); a part of it by SDL's mouse rectangle.
BOOL WINAPI ClipCursor(const RECT* rect) {
  HWND active;
  void* sdl;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    active = s.Active;
    Window* w = active == nullptr ? nullptr : User32_WindowLocked(active);
    sdl = w == nullptr ? nullptr : w->Sdl;
  }
  if (rect == nullptr) {
    if (sdl != nullptr && Sdl_OnSdlThread()) Sdl_ClipMouse(sdl, nullptr, false);
    return TRUE;
  }
  RECT client{};
  if (sdl == nullptr || !Sdl_OnSdlThread() || !User32_ClientRectOnScreen(active, &client) || rect->left < client.left ||
      rect->top < client.top || rect->right > client.right || rect->bottom > client.bottom) {
    User32_SetError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int bar = User32_BarHeight(active);
  bool whole = bar == 0 && rect->left == client.left && rect->top == client.top && rect->right == client.right &&
               rect->bottom == client.bottom;
  RECT local{rect->left - client.left, rect->top - client.top + bar, rect->right - client.left,
             rect->bottom - client.top + bar};
  return Sdl_ClipMouse(sdl, &local, whole) ? TRUE : FALSE;
}

BOOL WINAPI WINNLSEnableIME(HWND, BOOL enable) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  BOOL previous = g_imeEnabled ? TRUE : FALSE;
  g_imeEnabled = enable != FALSE;
  return previous;
}

// System-wide keyboard hooks have no equivalent: the window manager's keys
// cannot be taken from it. Callers take their path for a missing hook.
HHOOK WINAPI SetWindowsHookExW(int, HOOKPROC, HINSTANCE, DWORD) {
  User32_SetError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK) {
  User32_SetError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// No hook follows in a chain of this process's own: the event goes on.
LRESULT WINAPI CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

// Bit 15 while the key is held (as the key table of this process saw it).
SHORT WINAPI GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  return (s.Keys[virtualKey] & 0x80) != 0 ? static_cast<SHORT>(0x8000) : 0;
}

// Bit 15 while the key is held and bit 0 while it is toggled on, as the
// messages this thread took so far left them: a program that handles a key
// message reads the keys as they were at that message.
SHORT WINAPI GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto queue = s.Queues.find(User32_ThreadId());  // a thread without a queue has taken no key message
  BYTE key = queue == s.Queues.end() ? 0 : queue->second->Keys[virtualKey];
  return static_cast<SHORT>(((key & 0x80) != 0 ? 0x8000 : 0) | (key & 0x01));
}

// ---------------------------------------------------------------- DirectInput's view, IME text, device changes

void User32_SetInputSink(const User32InputSink* sink) { g_sink.store(sink); }

void User32_OnRawMouse(int dx, int dy, int wheel, int button, bool down) {
  const User32InputSink* sink = g_sink.load();
  if (sink == nullptr) return;
  if ((dx != 0 || dy != 0 || wheel != 0) && sink->MouseMove != nullptr) sink->MouseMove(dx, dy, wheel);
  if (button >= 0 && sink->MouseButton != nullptr) sink->MouseButton(button, down);
}

void User32_DirectInputKeys(BYTE keys[256]) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (int i = 0; i < 256; ++i) keys[i] = 0;
  for (int usage = 0; usage < 256; ++usage) {
    if (g_usageHeld[usage] && g_heldAs[usage] != nullptr) keys[g_heldAs[usage]->Code] = 0x80;
  }
}

int User32_DirectInputKeyCodes(BYTE codes[256]) {
  const bool japanese = Input_Japanese();
  bool seen[256] = {};
  for (const KeyEntry& k : kKeys) seen[Input_Find(k.Usage, japanese)->Code] = true;
  int count = 0;
  for (int i = 0; i < 256; ++i) {
    if (seen[i]) codes[count++] = static_cast<BYTE>(i);
  }
  return count;
}

void User32_SetKeyboardLayout(bool japanese) { g_layoutShown.store(japanese ? 1 : 0); }

void User32_ForceKeyboardLayout(int layout) { g_layoutForced.store(layout); }

// The layout's language as both halves of the handle: Japanese (0x0411) or,
// for the 101/102-key codes, English (0x0409).
HKL WINAPI GetKeyboardLayout(DWORD) {
  return reinterpret_cast<HKL>(static_cast<ULONG_PTR>(Input_Japanese() ? 0x04110411u : 0x04090409u));
}

bool User32_KeyOfUsage(int usage, BYTE* virtualKey, BYTE* scan, bool* extended, BYTE* code) {
  const KeyEntry* key = Input_Find(usage, Input_Japanese());
  if (key == nullptr) return false;
  *virtualKey = key->VirtualKey;
  *scan = key->Scan;
  *extended = key->Extended;
  *code = key->Code;
  return true;
}

bool User32_IsForeground(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  while (w != nullptr && w->Parent != nullptr) w = User32_WindowLocked(w->Parent);
  return w != nullptr && s.AppActive && s.Active == w->Handle;
}

HWND User32_FocusWindow() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (s.Focus != nullptr && User32_WindowLocked(s.Focus) != nullptr) return s.Focus;
  return s.Active;
}

void User32_OnTextEditing(HWND window, const std::u16string& text, int cursor) {
  HWND target;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    target = Input_TargetLocked(window);
    if (User32_WindowLocked(target) == nullptr) return;
  }
  imm32::Imm32_OnComposition(target, text, cursor);
}

// Windows tells every top-level window of a change in the device tree.
void User32_BroadcastDeviceChange() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  for (auto& entry : s.Windows) {
    Window* w = entry.second;
    if (w->Parent != nullptr || w->MessageOnly || w->Class == nullptr || w->Destroying) continue;
    User32_PostLocked(w->Thread, w->Handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  }
}

}  // namespace user32
