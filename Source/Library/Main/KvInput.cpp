// Korvan: the input area's record and its keyboard and joypad queries, key
// mapping, dead zones and vibration timing. Leans on the Windows back end
// (KvInputWin.cpp, KvInputJoypad.cpp) for the devices and on the shell for
// the wait while inactive, the pump and the clock.
#include "KvInput.h"

#include <cstring>

#include "KvLog.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

InputStateRecord InputState;

namespace {

InputStateRecord& S = InputState;
WindowSystemStateRecord& W = WindowSystemState;

// Set while the keyboard is read, so that a read that pumps never starts another.
int g_keyboardReadGuard;

// The default dead zone 0.35 as its exact double and as a fraction of 65536.
constexpr uint64_t kDefaultDeadZoneBits = 0x3FD6666666666666ull;
constexpr int kDefaultDeadZone = 22937;

// The public functions' preamble: waits while the main window is inactive
// (unless an activation change is being processed); when the area is off,
// starts it and gives false with the start's result in *result.
bool Input_Ready(int* result) {
  if (!W.inActivation) WaitWhileInactive();
  if (S.on) return true;
  *result = Input_AutoStart();
  return false;
}

// The joypad number of an input type without its keyboard flag.
int Input_Number(int inputType) { return inputType & ~KV_INPUT_KEYBOARD; }
bool Input_HasKeyboard(int inputType) { return (inputType & KV_INPUT_KEYBOARD) != 0; }

// The record of a detected pad, or null for a number outside 1 .. count.
JoypadState* Input_Pad(int inputType) {
  int number = Input_Number(inputType);
  if (number < 1 || number > S.joypadCount) return nullptr;
  return &S.joypads[number - 1];
}

// Reads a detected pad and gives its record, or null for a number outside
// 1 .. count and for a pad that the read found gone (pulled out, or another
// device in its place after the read's pump found the pads again): the
// caller then reports nothing for it.
JoypadState* Input_ReadPad(int inputType) {
  JoypadState* pad = Input_Pad(inputType);
  if (pad == nullptr || InputPF_ReadJoypad(Input_Number(inputType) - 1) != 0) return nullptr;
  return pad;
}

bool Input_Held(int keyCode) { return (S.keys[keyCode] & 0x80) != 0; }

double Input_Clamp01(double zone) {
  if (!(zone >= 0.0)) return 0.0;  // NaN too
  return zone > 1.0 ? 1.0 : zone;
}

// Stops a motor the pad can drive: the power goes back to 10000.
void Input_StopMotor(JoypadState* pad, int motor) {
  if (!Joypad_CanVibrate(pad, motor)) return;
  JoypadMotor& m = pad->motor[motor];
  if (!m.playing) return;
  m.playing = 0;
  m.power = 10000;
  Joypad_RefreshVibration(0);
}

void Input_StartMotor(JoypadState* pad, int power, int time, int motor) {
  if (!Joypad_CanVibrate(pad, motor)) return;
  JoypadMotor& m = pad->motor[motor];
  int64_t p = power < 0 ? m.power : static_cast<int64_t>(power) * 10;
  if (p > 10000) p = 10000;
  if (p == 0) {
    Input_StopMotor(pad, motor);
    return;
  }
  m.playTime = time;
  m.elapsed = 0;
  m.lastClock = ClockMs();
  m.lastRefresh = -1;  // the next refresh sends the state again
  if (!m.playing || m.power != p) {
    m.playing = 1;
    m.power = static_cast<int32_t>(p);
    Joypad_RefreshVibration(0);
  }
}

}  // namespace

// ---------------------------------------------------------------- start and stop

void Input_EnsureDefaultDeadZone() {
  if (S.defaultDeadZoneSet) return;
  S.defaultDeadZoneSet = 1;
  S.defaultDeadZone = kDefaultDeadZone;
  std::memcpy(&S.defaultDeadZoneRatio, &kDefaultDeadZoneBits, sizeof(double));
}

void Input_WriteDefaultKeyMapping() {
  for (auto& pad : S.keyMapping) {
    for (auto& bit : pad) {
      bit[0] = -1;
      bit[1] = -1;
      bit[2] = 0;
      bit[3] = 0;
    }
  }
  static const int kKeys[14][2] = {{80, 208}, {75, 203}, {77, 205}, {72, 200}, {44, -1}, {45, -1}, {46, -1},
                                   {30, -1},  {31, -1},  {32, -1},  {16, -1},  {17, -1}, {1, -1},  {57, -1}};
  for (int bit = 0; bit < 14; ++bit) {
    S.keyMapping[0][bit][0] = kKeys[bit][0];
    S.keyMapping[0][bit][1] = kKeys[bit][1];
  }
}

int StartInputDevices() {
  if (S.on) return 0;
  S.on = 1;
  Input_EnsureDefaultDeadZone();
  if (InputPF_Start() < 0) {
    S.on = 0;
    return -1;
  }
  for (JoypadState& pad : S.joypads) {
    for (uint32_t& pov : pad.di.Pov) pov = 0xFFFFFFFFu;
  }
  return 0;
}

int StopInputDevices() {
  if (!S.on) return 0;
  if (InputPF_Stop() < 0) return -1;
  S.on = 0;
  return 0;
}

int RestartInputDevices() {
  if (S.on && InputPF_Stop() == 0) S.on = 0;
  return StartInputDevices();
}

int RedetectJoypads() {
  if (!S.on) return -1;
  if (Joypad_Setup() < 0) return -1;
  // Without DirectInput the set-up finds the XInput pads only; the winmm
  // joysticks it released are registered again, or they would be lost until
  // the next start.
  if (S.pf.directInputOff) InputPF_AddWinmmJoypads();
  LogWriteUtf16(u"ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int Input_ReleaseJoypads() {
  if (!S.on) return -1;
  return Joypad_ReleaseAll();
}

int Input_AutoStart() {
  if (W.closingPosted) return 0;
  return StartInputDevices();
}

// ---------------------------------------------------------------- keyboard

int Input_UpdateKeyboard(int pump) {
  if (g_keyboardReadGuard) return 0;
  g_keyboardReadGuard = 1;
  int refreshed = InputPF_ReadKeyboard(pump);
  g_keyboardReadGuard = 0;
  return refreshed;
}

int IsKeyDown(int keyCode) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (keyCode < 0 || keyCode > 255) return 0;
  Input_UpdateKeyboard(1);
  return Input_Held(keyCode) ? 1 : 0;
}

int GetAllKeyStates(uint8_t* buffer) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (buffer == nullptr) return -1;
  Input_UpdateKeyboard(1);
  for (int i = 0; i < 256; ++i) buffer[i] = Input_Held(i) ? 1 : 0;
  return 0;
}

int UpdateKeyHoldCounts(int32_t* counts) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (counts == nullptr) return -1;
  Input_UpdateKeyboard(1);
  for (int i = 0; i < 256; ++i) {
    int32_t& c = counts[i];
    if (Input_Held(i)) {
      if (c <= 0) {
        c = 1;
      } else if (c < 2147483647) {
        ++c;
      }
    } else if (c > 0) {
      c = -1;
    } else if (c < 0 && c > -2147483647) {
      --c;
    }
  }
  return 0;
}

int AnyInputDown(int flags) {
  if (W.mainWindow == nullptr) return -1;
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (flags & 1) {
    Input_UpdateKeyboard(1);
    for (int i = 0; i < 256; ++i) {
      if (i == 58 || i == 112 || i == 148) continue;  // Caps Lock, Kana and Kanji latch
      if (Input_Held(i)) return i;
    }
    if (S.f10Held) return 68;
  }
  if (flags & 2) {
    for (int n = 1; n <= S.joypadCount; ++n) {
      if (GetJoypadState(n) != 0) return -1;
    }
  }
  if (flags & 4) {
    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    RECT client{};
    EnsureWinApiTable();
    if (WinApi.GetClientRect(W.mainWindow, &client) && x >= 0 && y >= 0 && x <= client.right - client.left &&
        y <= client.bottom - client.top && W.active && GetMouseButtons() != 0) {
      return -1;
    }
  }
  return 0;
}

int Input_SetF10Held() {
  S.f10Held = 1;
  return 0;
}
int Input_ClearF10Held() {
  S.f10Held = 0;
  return 0;
}
int Input_SetF12Held() {
  S.f12Held = 1;
  return 0;
}
int Input_ClearF12Held() {
  S.f12Held = 0;
  return 0;
}

// ---------------------------------------------------------------- joypads

int GetJoypadCount() {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  return S.joypadCount;
}

int GetJoypadState(int inputType) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  int bits = 0;
  int number = Input_Number(inputType);
  if (JoypadState* pad = Input_ReadPad(inputType)) {
    const JoypadDirectInputState& d = pad->di;
    if (d.X < 0) bits |= 2;
    if (d.X > 0) bits |= 4;
    if (d.Y < 0) bits |= 8;
    if (d.Y > 0) bits |= 1;
    switch (d.Pov[0]) {
      case 0: bits |= 8; break;
      case 4500: bits |= 8 | 4; break;
      case 9000: bits |= 4; break;
      case 13500: bits |= 4 | 1; break;
      case 18000: bits |= 1; break;
      case 22500: bits |= 1 | 2; break;
      case 27000: bits |= 2; break;
      case 31500: bits |= 8 | 2; break;
      default: break;
    }
    for (int i = 0; i < 24; ++i) {
      if (d.Buttons[i] & 0x80) bits |= 1 << (i + 4);
    }
  }
  if (Input_HasKeyboard(inputType)) {
    Input_UpdateKeyboard(1);
    // Joypad 1's mapping serves the keyboard alone and any number that names
    // no mapping (outside 1-16): nothing is read beyond the table.
    int mapping = number >= 1 && number <= KV_MAX_JOYPADS ? number - 1 : 0;
    for (int i = 0; i < 32; ++i) {
      for (int k = 0; k < 4; ++k) {
        int code = S.keyMapping[mapping][i][k];
        if (code > 0 && code <= 255 && Input_Held(code)) {
          bits |= static_cast<int>(1u << i);
          break;
        }
      }
    }
  }
  return bits;
}

int GetJoypadAnalog(int* x, int* y, int inputType) {
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  int result = 0;
  if (!Input_Ready(&result)) return result;
  int ax = 0, ay = 0;
  if (JoypadState* pad = Input_ReadPad(inputType)) {
    ax = pad->di.X;
    ay = pad->di.Y;
  }
  if (Input_HasKeyboard(inputType)) {
    Input_UpdateKeyboard(1);
    if (Input_Held(75) || Input_Held(203)) ax = -1000;
    if (Input_Held(77) || Input_Held(205)) ax = 1000;
    if (Input_Held(80) || Input_Held(208)) ay = 1000;
    if (Input_Held(72) || Input_Held(200)) ay = -1000;
  }
  if (x != nullptr) *x = ax;
  if (y != nullptr) *y = ay;
  return 0;
}

int GetJoypadAnalogRight(int* x, int* y, int inputType) {
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (JoypadState* pad = Input_ReadPad(inputType)) {
    bool xinput = pad->xinputIndex >= 0;
    if (x != nullptr) *x = xinput ? pad->di.Rx : pad->di.Z;
    if (y != nullptr) *y = xinput ? pad->di.Ry : pad->di.Rz;
  }
  return 0;
}

int ReadJoypadDirectInputState(int inputType, JoypadDirectInputState* out) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (out == nullptr) return -1;
  if (JoypadState* pad = Input_ReadPad(inputType)) {
    *out = pad->di;
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  for (uint32_t& pov : out->Pov) pov = 0xFFFFFFFFu;
  return -1;
}

int ReadJoypadXInputState(int inputType, JoypadXInputState* out) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  if (out == nullptr) return -1;
  JoypadState* pad = Input_Pad(inputType);
  if (pad != nullptr && pad->xinputIndex >= 0 && Input_ReadPad(inputType) != nullptr) {
    *out = pad->xi;
    return 0;
  }
  std::memset(out, 0, sizeof *out);
  return -1;
}

int IsXInputJoypad(int inputType) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  JoypadState* pad = Input_Pad(inputType);
  if (pad == nullptr) return -1;
  return pad->xinputIndex >= 0 ? 1 : 0;
}

int GetJoypadPovAngles(int inputType, int index) {
  if (!W.inActivation) WaitWhileInactive();
  if (!S.on) Input_AutoStart();
  if (!S.on) return -1;
  if (Input_Pad(inputType) == nullptr || index < 0 || index > 3) return -1;
  JoypadState* pad = Input_ReadPad(inputType);
  if (pad == nullptr) return -1;  // gone: centred
  uint32_t pov = pad->di.Pov[index];
  return (pov & 0xFFFF) == 0xFFFF ? -1 : static_cast<int>(pov);
}

int GetJoypadButtonCount(int inputType) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  JoypadState* pad = Input_Pad(inputType);
  return pad == nullptr ? -1 : pad->buttonCount;
}

double QueryJoypadDeadZone(int inputType) {
  if (!W.inActivation) WaitWhileInactive();
  if (!S.on) Input_AutoStart();
  JoypadState* pad = Input_Pad(inputType);
  return pad == nullptr ? -1.0 : pad->deadZoneRatio;
}

double GetJoypadDefaultDeadZone() { return S.defaultDeadZoneRatio; }

int SetJoypadDeadZoneRatio(int inputType, double zone) {
  zone = Input_Clamp01(zone);
  int result = 0;
  if (!Input_Ready(&result)) return result;
  JoypadState* pad = Input_Pad(inputType);
  if (pad == nullptr) return 0;
  pad->deadZoneRatio = zone;
  int fraction = static_cast<int>(zone * 65536.0);
  if (fraction != pad->deadZone) {
    pad->deadZone = fraction;
    pad->ownDeadZone = 1;
    Joypad_ApplyDeadZone(pad);
  }
  return 0;
}

int SetJoypadDefaultDeadZone(double zone) {
  zone = Input_Clamp01(zone);
  if (!W.inActivation) WaitWhileInactive();
  int fraction = static_cast<int>(zone * 65536.0);
  if (S.defaultDeadZoneSet && S.defaultDeadZone == fraction) return 0;
  S.defaultDeadZoneSet = 1;
  S.defaultDeadZone = fraction;
  S.defaultDeadZoneRatio = zone;
  for (int i = 0; i < S.joypadCount; ++i) {
    JoypadState& pad = S.joypads[i];
    if (pad.ownDeadZone) continue;
    pad.deadZone = fraction;
    pad.deadZoneRatio = zone;
    Joypad_ApplyDeadZone(&pad);
  }
  return 0;
}

int SetJoypadKeyMapping(int inputType, uint32_t bits, int key0, int key1, int key2, int key3) {
  int number = Input_Number(inputType);
  if (number < 1 || number > KV_MAX_JOYPADS) return 0;
  for (int i = 0; i < 32; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    int32_t* keys = S.keyMapping[number - 1][i];
    keys[0] = key0;
    keys[1] = key1;
    keys[2] = key2;
    keys[3] = key3;
  }
  return 0;
}

int SetJoypadExclusiveMode(int on) {
  S.joypadBackground = on ? 0 : 1;
  if (S.on) Joypad_RefreshVibration(1);
  return 0;
}

// ---------------------------------------------------------------- vibration

int StartJoypadVibration(int inputType, int power, int time, int motor) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  JoypadState* pad = Input_Pad(inputType);
  if (pad == nullptr) return 0;
  if (motor == -1) {
    int left = power, right = power;  // a negative power keeps each motor's own
    if (power >= 0) {
      int64_t twice = static_cast<int64_t>(power) * 2;
      left = static_cast<int>(twice < 1000 ? twice : 1000);
      int64_t high = twice - 1000;
      right = static_cast<int>(high < 0 ? 0 : high > 1000 ? 1000 : high);
    }
    Input_StartMotor(pad, left, time, 0);
    Input_StartMotor(pad, right, time, 1);
  } else if (motor == 0 || motor == 1) {
    Input_StartMotor(pad, power, time, motor);
  }
  return 0;
}

int StopJoypadVibration(int inputType, int motor) {
  int result = 0;
  if (!Input_Ready(&result)) return result;
  JoypadState* pad = Input_Pad(inputType);
  if (pad == nullptr) return 0;
  if (motor == -1 || motor == 0) Input_StopMotor(pad, 0);
  if (motor == -1 || motor == 1) Input_StopMotor(pad, 1);
  return 0;
}

int Input_RefreshVibration(int force) {
  if (S.on) Joypad_RefreshVibration(force);
  return 0;
}

int Input_StepVibration() {
  if (!S.on) return 0;
  int now = ClockMs();
  for (int i = 0; i < S.joypadCount; ++i) {
    JoypadState& pad = S.joypads[i];
    for (int motor = 0; motor < 2; ++motor) {
      JoypadMotor& m = pad.motor[motor];
      if (!Joypad_CanVibrate(&pad, motor) || !m.playing || m.playTime < 0 || now == m.lastClock) continue;
      if (now < m.lastClock) m.lastClock = now;  // the clock wrapped
      m.elapsed += now - m.lastClock;
      m.lastClock = now;
      if (m.elapsed >= m.playTime) Input_StopMotor(&pad, motor);
    }
  }
  Joypad_RefreshVibration(0);
  return 0;
}
