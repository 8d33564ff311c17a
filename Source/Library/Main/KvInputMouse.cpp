// Korvan: mouse buttons and wheels, the click and event logs that the window
// procedure feeds, and touch input (the current frame and three rings of
// 120). Leans on the input record (KvInput), the window's wheel sums and
// cursor conversion (KvWindow) and the DirectInput mouse of the back end.
#include <cstring>

#include "KvInput.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

namespace {

InputStateRecord& S = InputState;
WindowSystemStateRecord& W = WindowSystemState;

// The tracking slot of a button: 1 right, 2 middle, 0 the others.
int Mouse_Slot(int button) { return button == 2 ? 1 : button == 4 ? 2 : 0; }

// Appends without checking for room, so the caller must ensure eventCount is below
// KV_MOUSE_LOG_SIZE; Input_LogMouseEvent checks before each append. The slot's last event is kept
// apart from the log, so it survives when readers remove the entry.
void Mouse_Append(int kind, int button, int x, int y, int synthetic) {
  MouseLogEntry& e = S.eventLog[S.eventCount++];
  e = MouseLogEntry{kind, button, x, y, synthetic};
  int slot = Mouse_Slot(button);
  S.eventLogged[slot] = 1;
  S.eventLast[slot] = e;
}

// Drops the oldest entry of a log of `count` entries.
void Mouse_DropFirst(MouseLogEntry* log, int32_t* count) {
  if (*count <= 0) return;
  // Source and destination overlap, which memmove allows and memcpy does not. With one entry left
  // the size is 0 and only the count changes.
  std::memmove(log, log + 1, sizeof(MouseLogEntry) * static_cast<size_t>(*count - 1));
  *count -= 1;
}

// The accumulator's notches; with clear it keeps only the remainder.
int Wheel_Notches(int* accumulator, int clear) {
  // Integer division rounds toward zero: 300 gives 2 notches and a clear keeps 60, -150 gives -1
  // and keeps -30. Small movements thus add up across calls until they make a whole notch.
  int notches = *accumulator / 120;
  if (clear) *accumulator %= 120;  // C++ keeps the dividend's sign
  return notches;
}

// The fraction is part of the result (180 gives 1.5), so a clear empties the accumulator; keeping
// a remainder would count it twice.
float Wheel_NotchesF(int* accumulator, int clear) {
  float notches = static_cast<float>(*accumulator / 120.0);
  if (clear) *accumulator = 0;
  return notches;
}

// Entries run from `read` for `count` places, wrapping at the end of the array. In a full ring the
// next free place would be the oldest entry's: with read 5 and count 120, (5 + 120) % 120 is 5.
// The push overwrites that entry and moves `read` on, so the order stays oldest first.
template <typename Entry>
void Ring_Push(TouchRing<Entry>* ring, const Entry& entry) {
  if (ring->count >= KV_TOUCH_LOG_SIZE) {
    ring->entries[ring->read] = entry;  // the oldest is lost
    ring->read = (ring->read + 1) % KV_TOUCH_LOG_SIZE;
    return;
  }
  ring->entries[(ring->read + ring->count) % KV_TOUCH_LOG_SIZE] = entry;
  ring->count += 1;
}

// Copies up to `max` entries, oldest first, and gives the number copied. With read 118, count 5
// and max 3 it takes places 118, 119 and 0, then leaves read 1 and count 2. With peek neither
// changes, so the next call gives the same entries.
template <typename Entry>
int Ring_Read(TouchRing<Entry>* ring, Entry* destination, int max, int peek) {
  if (ring->count <= 0 || max <= 0 || destination == nullptr) return 0;
  int n = ring->count < max ? ring->count : max;
  for (int i = 0; i < n; ++i) destination[i] = ring->entries[(ring->read + i) % KV_TOUCH_LOG_SIZE];
  if (!peek) {
    ring->read = (ring->read + n) % KV_TOUCH_LOG_SIZE;
    ring->count -= n;
  }
  return n;
}

// An empty ring gives a zeroed entry, not null; null comes back only for a null destination. A
// caller that must tell an empty ring from a real entry has to look at the log's count first.
template <typename Entry>
Entry* Ring_ReadOne(TouchRing<Entry>* ring, Entry* destination, int peek) {
  if (destination == nullptr) return nullptr;
  if (Ring_Read(ring, destination, 1, peek) == 0) std::memset(static_cast<void*>(destination), 0, sizeof(Entry));
  return destination;
}

template <typename Entry>
void Ring_Clear(TouchRing<Entry>* ring) {
  ring->count = 0;
  ring->read = 0;
}

bool Touch_HasId(const TouchFrame& frame, int id) {
  for (int i = 0; i < frame.pointCount && i < KV_TOUCH_POINTS; ++i) {
    if (frame.points[i].id == id) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- buttons

int IsDirectInputMouseInUse() {
  if (S.pf.directInputOff || S.pf.mouseDevice == nullptr) return 0;
  return S.pf.directInputForKeyboardAndMouse || W.osVersion < 264 ? 1 : 0;
}

int GetMouseButtons() {
  // When the window is inactive and the device may not be used then, the buttons come from the
  // Win32 state below instead.
  if (IsDirectInputMouseInUse() && (W.active || S.pf.directInputMouseWhileInactive)) {
    int buttons = InputPF_ReadMouseDevice();
    return buttons < 0 ? 0 : buttons;
  }
  // This does nothing when called from within a running keyboard read; the code below then works
  // with the mouse state already recorded.
  Input_UpdateKeyboard(1);
  bool modern = W.osVersion >= 264;
  int bits = 0;
  if (S.win32MouseValid) {
    const uint8_t* m = S.win32Mouse;
    if (m[0]) bits |= 1;
    if (m[1]) bits |= 2;
    if (m[2]) bits |= 4;
    if (modern && m[3]) bits |= 8;
    if (modern && m[4]) bits |= 16;
    return bits;
  }
  EnsureWinApiTable();
  BYTE keys[256] = {};
  // The table is zeroed first and a failed call reports no buttons. In each byte the high bit
  // means held; the low bit is a toggle state and must be masked out.
  if (WinApi.GetKeyboardState == nullptr || !WinApi.GetKeyboardState(keys)) return 0;
  if (keys[VK_LBUTTON] & 0x80) bits |= 1;
  if (keys[VK_RBUTTON] & 0x80) bits |= 2;
  if (keys[VK_MBUTTON] & 0x80) bits |= 4;
  if (keys[VK_XBUTTON1] & 0x80) bits |= 8;
  if (keys[VK_XBUTTON2] & 0x80) bits |= 16;
  return bits;
}

// ---------------------------------------------------------------- wheels

int GetMouseWheel(int clear) {
  if (!IsDirectInputMouseInUse()) return Wheel_Notches(&W.wheelVertical, clear);
  // Called for its side effect: reading the device adds the wheel movement to directInputWheel.
  // Without it the sum below would lack the latest movement.
  GetMouseButtons();
  return Wheel_Notches(&S.directInputWheel, clear);
}

float GetMouseWheelF(int clear) {
  if (!IsDirectInputMouseInUse()) return Wheel_NotchesF(&W.wheelVertical, clear);
  GetMouseButtons();
  return Wheel_NotchesF(&S.directInputWheel, clear);
}

// The horizontal wheel has no DirectInput accumulator, so the window's sum serves whichever mouse
// source is in use.
int GetMouseHWheel(int clear) { return Wheel_Notches(&W.wheelHorizontal, clear); }
float GetMouseHWheelF(int clear) { return Wheel_NotchesF(&W.wheelHorizontal, clear); }

// Takes the DirectInput accumulator whichever source is in use, whereas GetMouseWheel switches to
// the window's sum.
int GetDirectInputWheel(int clear) {
  GetMouseButtons();
  return Wheel_Notches(&S.directInputWheel, clear);
}

float GetDirectInputWheelF(int clear) {
  GetMouseButtons();
  return Wheel_NotchesF(&S.directInputWheel, clear);
}

// ---------------------------------------------------------------- position

int GetMousePosition(int* x, int* y) { return Window_GetCursorPosition(x, y); }
int SetMousePosition(int x, int y) { return Window_SetCursorPosition(x, y); }

// ---------------------------------------------------------------- logs

int GetMouseClickLog(int* button, int* x, int* y, int remove) {
  if (S.clickCount <= 0) return -1;
  const MouseLogEntry& e = S.clickLog[0];
  if (button != nullptr) *button = e.button;
  if (x != nullptr) *x = e.x;
  if (y != nullptr) *y = e.y;
  // `e` refers to the log's first place, so the values must be copied out before this shifts the
  // next entry into it.
  if (remove) Mouse_DropFirst(S.clickLog, &S.clickCount);
  return 0;
}

// Before reading, compares each button's last logged event with its present state and logs the
// change the log lacks, at the current cursor position. A button last logged as pressed but now up
// gets a release; one never logged, or last logged as released, but now down gets a press. An
// empty log gives -1 and leaves the outputs untouched.
int GetMouseEventLog(int* button, int* x, int* y, int* kind, int remove) {
  int held = GetMouseButtons();
  static const int kButtons[3] = {1, 2, 4};
  for (int slot = 0; slot < 3; ++slot) {
    int b = kButtons[slot];
    bool down = (held & b) != 0;
    if (S.eventLogged[slot] && S.eventLast[slot].kind == 0 && !down) {
      int px = 0, py = 0;
      GetMousePosition(&px, &py);
      Input_LogMouseEvent(b, px, py, 1, 0);
    }
    // Still pressed according to the log, so no second press is due. This also holds when the
    // release above found the log full and was not recorded.
    if (S.eventLogged[slot] && S.eventLast[slot].kind != 1) continue;
    if (down) {
      int px = 0, py = 0;
      GetMousePosition(&px, &py);
      Input_LogMouseEvent(b, px, py, 0, 0);
    }
  }
  if (S.eventCount <= 0) return -1;
  const MouseLogEntry& e = S.eventLog[0];
  if (button != nullptr) *button = e.button;
  if (x != nullptr) *x = e.x;
  if (y != nullptr) *y = e.y;
  if (kind != nullptr) *kind = e.kind;
  if (remove) Mouse_DropFirst(S.eventLog, &S.eventCount);
  return 0;
}

int Input_LogMouseClick(int button, int x, int y) {
  // A full log keeps its older clicks and drops the new one; the result is 0 either way.
  if (S.clickCount >= KV_MOUSE_LOG_SIZE) return 0;
  S.clickLog[S.clickCount++] = MouseLogEntry{0, button, x, y, 0};
  return 0;
}

int Input_LogMouseEvent(int button, int x, int y, int kind, int synthetic) {
  if (S.eventCount >= KV_MOUSE_LOG_SIZE) return 0;
  int slot = Mouse_Slot(button);
  if (!synthetic) {
    // A real event that an inserted one already stands for is not logged
    // twice: it only becomes the slot's last event. Only the newest entry
    // of the button counts, and only when it is the inserted one, so a real
    // release is never dropped because of an older inserted release.
    for (int i = S.eventCount - 1; i >= 0; --i) {
      const MouseLogEntry& e = S.eventLog[i];
      if (e.button != button) continue;
      if (e.kind == kind && e.extra == 1) {
        // The log entry keeps the inserted event's coordinates; only the slot's last event takes
        // the real ones.
        S.eventLogged[slot] = 1;
        S.eventLast[slot] = MouseLogEntry{kind, button, x, y, 0};
        return 0;
      }
      break;
    }
  }
  // Keeps presses and releases of a slot alternating. A press after a press is logged as press,
  // release at (-100, -100) with mark 1, then press.
  if (S.eventLogged[slot] && S.eventLast[slot].kind == kind) {
    Mouse_Append(kind == 0 ? 1 : 0, button, -100, -100, 1);
    // The inserted event may have taken the last place: with 63 entries it becomes the 64th and
    // the event itself is dropped, as appending it would write past the array.
    if (S.eventCount >= KV_MOUSE_LOG_SIZE) return 0;
  }
  Mouse_Append(kind, button, x, y, synthetic);
  return 0;
}

// ---------------------------------------------------------------- touch

int Input_AddTouchFrame(const TouchFrame* frame) {
  // Derives downs and ups by comparing ids with the previous frame. With logged frames present,
  // ids 1 and 2 before and 2 and 3 now give a down for 3 and an up for 1.
  if (frame == nullptr) return -1;
  // A copy, so that the point count can be clamped to the array's size without touching the
  // caller's frame.
  TouchFrame incoming = *frame;
  if (incoming.pointCount < 0) incoming.pointCount = 0;
  if (incoming.pointCount > KV_TOUCH_POINTS) incoming.pointCount = KV_TOUCH_POINTS;
  bool fresh = S.touchFrames.count == 0;
  for (int i = 0; i < incoming.pointCount; ++i) {
    const TouchPoint& p = incoming.points[i];
    if (fresh || !Touch_HasId(S.touchCurrent, p.id)) Ring_Push(&S.touchDowns, p);
  }
  if (!fresh) {
    for (int i = 0; i < S.touchCurrent.pointCount && i < KV_TOUCH_POINTS; ++i) {
      const TouchPoint& p = S.touchCurrent.points[i];
      // The lifted point is absent from the new frame, so the up entry carries its last known
      // position.
      if (!Touch_HasId(incoming, p.id)) Ring_Push(&S.touchUps, p);
    }
  }
  Ring_Push(&S.touchFrames, incoming);
  // Must follow both comparisons, which need the previous frame here.
  S.touchCurrent = incoming;
  return 0;
}

// Comes from the current frame, not the ring, so reading or clearing the logs does not change it.
int GetTouchPointCount() { return S.touchCurrent.pointCount; }

int GetTouchPoint(int index, int* x, int* y, int* id, int* device, int* extra) {
  if (index < 0 || index >= S.touchCurrent.pointCount || index >= KV_TOUCH_POINTS) return -1;
  const TouchPoint& p = S.touchCurrent.points[index];
  if (x != nullptr) *x = p.x;
  if (y != nullptr) *y = p.y;
  if (id != nullptr) *id = p.id;
  if (device != nullptr) *device = p.device;
  // Hands out only the first four of the 16 extra bytes; memcpy because a byte array need not be
  // aligned for an int.
  if (extra != nullptr) std::memcpy(extra, p.extra, sizeof(int));
  return 0;
}

int GetTouchFrameLogCount() { return S.touchFrames.count; }
int GetTouchDownLogCount() { return S.touchDowns.count; }
int GetTouchUpLogCount() { return S.touchUps.count; }

int ReadTouchFrameLog(TouchFrame* destination, int max, int peek) {
  return Ring_Read(&S.touchFrames, destination, max, peek);
}
int ReadTouchDownLog(TouchPoint* destination, int max, int peek) {
  return Ring_Read(&S.touchDowns, destination, max, peek);
}
int ReadTouchUpLog(TouchPoint* destination, int max, int peek) { return Ring_Read(&S.touchUps, destination, max, peek); }

TouchFrame* ReadTouchFrameLogOne(TouchFrame* destination, int peek) {
  return Ring_ReadOne(&S.touchFrames, destination, peek);
}
TouchPoint* ReadTouchDownLogOne(TouchPoint* destination, int peek) {
  return Ring_ReadOne(&S.touchDowns, destination, peek);
}
TouchPoint* ReadTouchUpLogOne(TouchPoint* destination, int peek) { return Ring_ReadOne(&S.touchUps, destination, peek); }

// Drops the unread frames only; the current frame and the down and up logs stay.
int ClearTouchFrameLog() {
  Ring_Clear(&S.touchFrames);
  return 0;
}
int ClearTouchDownLog() {
  Ring_Clear(&S.touchDowns);
  return 0;
}
int ClearTouchUpLog() {
  Ring_Clear(&S.touchUps);
  return 0;
}
