// Korvan: the input area. InputState (keyboard, joypads, mouse logs, touch),
// the public queries and settings of keys, joypads, mouse and touch, and the
// per-frame steps the message pump runs. The device work is the Windows
// back end's (Windows/KvInputWin.cpp: DirectInput, XInput, winmm, the Win32
// keyboard state; Windows/KvInputJoypad.cpp: joypad detection and vibration).
#pragma once

#include <windows.h>

#include <cstdint>

struct IDirectInput8W;
struct IDirectInputDevice8W;
struct IDirectInputEffect;
struct XINPUT_STATE;
struct XINPUT_VIBRATION;
struct DIDATAFORMAT;

// The keyboard flag of an input type: adds the keys mapped onto the pad's bits.
constexpr int KV_INPUT_KEYBOARD = 4096;
constexpr int KV_MAX_JOYPADS = 16;
constexpr int KV_MOUSE_LOG_SIZE = 64;
constexpr int KV_TOUCH_LOG_SIZE = 120;
constexpr int KV_TOUCH_POINTS = 16;

// ---------------------------------------------------------------- records

// A joypad's state in the DirectInput form (the DIJOYSTATE layout): axes
// -1000..1000 (X right, Y down positive), points of view in hundredths of a
// degree (0xFFFFFFFF centred), buttons with bit 7 set when held.
struct JoypadDirectInputState {
  int32_t X, Y, Z, Rx, Ry, Rz;
  int32_t Slider[2];
  uint32_t Pov[4];
  uint8_t Buttons[32];
};
static_assert(sizeof(JoypadDirectInputState) == 80);

// A joypad's state in the XInput form: 16 button bytes (1 held) in the order
// of the XInput button bits, triggers 0-255, sticks as XInput reports them.
struct JoypadXInputState {
  uint8_t Buttons[16];
  uint8_t LeftTrigger, RightTrigger;
  int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY;
};
static_assert(sizeof(JoypadXInputState) == 26);

struct JoypadMotor {
  int32_t playing;
  int32_t power;     // 0-10000
  int32_t playTime;  // milliseconds, negative: until stopped
  int32_t elapsed;
  int32_t lastClock;    // ClockMs of the last timing step
  int32_t lastRefresh;  // ClockMs of the last device refresh, -1: refresh due
  int32_t started;      // started on the device
  int32_t lastSentPower;
  IDirectInputEffect* effect;  // motor 0 constant force, motor 1 sine; null for XInput and winmm pads
};

struct JoypadState {
  uint32_t updateTime;  // timeGetTime of the last read
  JoypadMotor motor[2];
  int32_t ownDeadZone;
  int32_t deadZone;  // fraction of 65536
  double deadZoneRatio;
  int32_t buttonCount;
  JoypadDirectInputState di;
  JoypadXInputState xi;
  int32_t xinputIndex;  // 0-3, -1 for other pads
  int32_t xinputSent;
  uint16_t sentLeft, sentRight;
  IDirectInputDevice8W* device;
  HANDLE event;
  uint32_t winmmCaps;
  char16_t instanceName[260];
  char16_t productName[260];
  GUID instanceGuid;
  GUID productGuid;
};

// One entry of the click log (word 0 always 0, extra unfilled) and of the
// event log (kind 0 pressed, 1 released; extra the synthetic mark).
struct MouseLogEntry {
  int32_t kind;
  int32_t button;
  int32_t x, y;
  int32_t extra;
};

struct TouchPoint {
  int32_t device;  // 0
  int32_t id;
  int32_t x, y;
  uint8_t extra[16];
};
static_assert(sizeof(TouchPoint) == 32);

struct TouchFrame {
  int64_t time;  // microseconds
  uint32_t unused;
  int32_t pointCount;
  TouchPoint points[KV_TOUCH_POINTS];
};
static_assert(sizeof(TouchFrame) == 528);

template <typename Entry>
struct TouchRing {
  int32_t count;
  Entry entries[KV_TOUCH_LOG_SIZE];
  int32_t read;
};

// The back end's fields (Windows layer).
struct InputPlatformFields {
  HMODULE xinputModule;
  DWORD(WINAPI* xinputGetState)(DWORD userIndex, XINPUT_STATE* state);
  DWORD(WINAPI* xinputSetState)(DWORD userIndex, XINPUT_VIBRATION* vibration);
  int32_t xinputOff;
  int32_t directInputOff;
  int32_t directInputForKeyboardAndMouse;
  int32_t keepXboxPadsUnderDirectInput;
  int32_t directInputMouseWhileInactive;
  IDirectInput8W* directInput;  // with withoutDirectInput 0 and this null: not started
  int32_t withoutDirectInput;   // the marker: started without DirectInput
  int32_t xinputPadCount;
  IDirectInputDevice8W* mouseDevice;
  IDirectInputDevice8W* keyboardDevice;
  HANDLE keyboardEvent;
  int32_t keyboardExclusive;
  int32_t keyboardThroughWin32;
  // The Win32 key state has one virtual key for both Enter keys: the main
  // Enter (0) and the numeric-pad Enter (1) held, as their key messages told.
  uint8_t enterHeld[2];
};

struct InputStateRecord {
  int32_t on;
  int32_t joypadBackground;
  uint32_t keyboardReadTime;
  uint8_t keys[256];
  int32_t keyMappingSet;
  int32_t keyMapping[KV_MAX_JOYPADS][32][4];
  // mouse
  int32_t win32MouseValid;
  uint8_t win32Mouse[5];  // left, right, middle, X1, X2 (1 held)
  int32_t directInputWheel;
  int32_t clickCount;
  MouseLogEntry clickLog[KV_MOUSE_LOG_SIZE];
  int32_t eventCount;
  MouseLogEntry eventLog[KV_MOUSE_LOG_SIZE];
  int32_t eventLogged[3];
  MouseLogEntry eventLast[3];
  // joypads
  int32_t joypadCount;
  JoypadState joypads[KV_MAX_JOYPADS];
  int32_t defaultDeadZoneSet;
  int32_t defaultDeadZone;
  double defaultDeadZoneRatio;
  int32_t f10Held;
  int32_t f12Held;
  // touch
  TouchRing<TouchFrame> touchFrames;
  TouchRing<TouchPoint> touchDowns;
  TouchRing<TouchPoint> touchUps;
  TouchFrame touchCurrent;
  InputPlatformFields pf;
};
extern InputStateRecord InputState;

// ---------------------------------------------------------------- start and stop
int StartInputDevices();
int StopInputDevices();
int RestartInputDevices();
int RedetectJoypads();
int Input_ReleaseJoypads();
// 0 while the main window is closing, else StartInputDevices.
int Input_AutoStart();

// ---------------------------------------------------------------- keyboard
int IsKeyDown(int keyCode);  // 0 for codes outside 0-255
int GetAllKeyStates(uint8_t* buffer);
int UpdateKeyHoldCounts(int32_t* counts);
int AnyInputDown(int flags);
int Input_SetF10Held();
int Input_ClearF10Held();
int Input_SetF12Held();
int Input_ClearF12Held();
// Reads the keyboard unless a read is already running; 1 when refreshed.
int Input_UpdateKeyboard(int pump);

// ---------------------------------------------------------------- joypads
int GetJoypadCount();
int GetJoypadState(int inputType);
int GetJoypadAnalog(int* x, int* y, int inputType);
int GetJoypadAnalogRight(int* x, int* y, int inputType);
int ReadJoypadDirectInputState(int inputType, JoypadDirectInputState* out);
int ReadJoypadXInputState(int inputType, JoypadXInputState* out);
int IsXInputJoypad(int inputType);
int GetJoypadPovAngles(int inputType, int index);
int GetJoypadButtonCount(int inputType);
int GetJoypadKind(int inputType);
int GetJoypadDeviceName(int inputType, char* instanceName, char* productName);
int GetJoypadDeviceNameW(int inputType, char16_t* instanceName, char16_t* productName);
int GetJoypadGuids(int index, GUID* instanceGuid, GUID* productGuid);
double QueryJoypadDeadZone(int inputType);
double GetJoypadDefaultDeadZone();
int SetJoypadDeadZoneRatio(int inputType, double zone);
int SetJoypadDefaultDeadZone(double zone);
int SetJoypadKeyMapping(int inputType, uint32_t bits, int key0, int key1, int key2, int key3);
int SetJoypadExclusiveMode(int on);
int StartJoypadVibration(int inputType, int power, int time, int motor);
int StopJoypadVibration(int inputType, int motor);
int Input_RefreshVibration(int force);
int Input_StepVibration();
// The default dead zone, 0.35, when none is set yet.
void Input_EnsureDefaultDeadZone();
// Writes the default key mapping (every entry's first two codes -1, then joypad 1's keys).
void Input_WriteDefaultKeyMapping();

// ---------------------------------------------------------------- mouse and touch
int GetMouseButtons();
int IsDirectInputMouseInUse();
int GetMouseWheel(int clear);
float GetMouseWheelF(int clear);
int GetMouseHWheel(int clear);
float GetMouseHWheelF(int clear);
int GetDirectInputWheel(int clear);
float GetDirectInputWheelF(int clear);
int GetMousePosition(int* x, int* y);
int SetMousePosition(int x, int y);
int GetMouseClickLog(int* button, int* x, int* y, int remove);
int GetMouseEventLog(int* button, int* x, int* y, int* kind, int remove);
int Input_LogMouseClick(int button, int x, int y);
int Input_LogMouseEvent(int button, int x, int y, int kind, int synthetic);
int Input_AddTouchFrame(const TouchFrame* frame);
int GetTouchPointCount();
int GetTouchPoint(int index, int* x, int* y, int* id, int* device, int* extra);
int GetTouchFrameLogCount();
int GetTouchDownLogCount();
int GetTouchUpLogCount();
int ReadTouchFrameLog(TouchFrame* destination, int max, int peek);
int ReadTouchDownLog(TouchPoint* destination, int max, int peek);
int ReadTouchUpLog(TouchPoint* destination, int max, int peek);
TouchFrame* ReadTouchFrameLogOne(TouchFrame* destination, int peek);
TouchPoint* ReadTouchDownLogOne(TouchPoint* destination, int peek);
TouchPoint* ReadTouchUpLogOne(TouchPoint* destination, int peek);
int ClearTouchFrameLog();
int ClearTouchDownLog();
int ClearTouchUpLog();

// ---------------------------------------------------------------- the back end (Windows layer)
int InputPF_Start();
int InputPF_Stop();
int InputPF_ReadKeyboard(int pump);
int InputPF_ReadJoypad(int index);
int InputPF_ReacquireDevices();
// The DirectInput mouse's buttons (bits 0-7) after adding its wheel movement
// to the accumulator; -1 when the device cannot be read or acquired.
int InputPF_ReadMouseDevice();
int SetKeyboardExclusive(int on);
int Input_DrainKeyboardBuffer();
int SetUseXInput(int on);
int SetUseDirectInput(int on);
int SetKeyboardThroughWin32(int on);
int SetDirectInputMouseWhileInactive(int on);
int SetXboxPadsUnderDirectInput(int on);
int KeyCodeToVirtualKey(int keyCode);
int VirtualKeyToKeyCode(int virtualKey);
// Notes which Enter key a key message of the main thread's queue is about
// (the extended-key bit marks the numeric pad's); called by the message pump
// for every message it takes.
void Input_NoteKeyMessage(const MSG& message);
// The standard joystick data format (DIJOYSTATE, 44 objects, absolute axes).
const DIDATAFORMAT* InputPF_JoystickFormat();
// Registers the winmm joysticks after the pads already registered (while
// DirectInput is off). 0.
int InputPF_AddWinmmJoypads();

int Joypad_Setup();
int Joypad_IsXInputDevice(uint32_t productId);
int Joypad_ReleaseAll();
int Joypad_CanVibrate(const JoypadState* pad, int motor);
int Joypad_ApplyDeadZone(JoypadState* pad);
int Joypad_RefreshVibration(int force);
