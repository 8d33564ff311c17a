// Korvan: the input area's Windows back end. Opens DirectInput 8 (keyboard,
// mouse, joypads), loads XInput, falls back to winmm joysticks, reads the
// keyboard (DirectInput or the Win32 key state) and the joypads into
// InputState, re-acquires devices on activation, and converts between the
// library's key codes and Windows virtual keys. Joypad detection and
// vibration are KvInputJoypad.cpp's.
#include <dinput.h>
#include <joystickapi.h>
#include <xinput.h>

#include <cstddef>
#include <cstring>

#include "KvInput.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

InputStateRecord& S = InputState;
// P lies inside the record S names. InputPF_Start depends on this when it clears S and then puts
// back the switches of P.
InputPlatformFields& P = InputState.pf;
WindowSystemStateRecord& W = WindowSystemState;

// Set while InputPF_Start runs. The start pumps messages, and their handlers may ask for a start
// or stop again: a second start then returns 0 and a stop returns -1.
int g_startInProgress;

// ---------------------------------------------------------------- data formats

constexpr DWORD kAnyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE;
constexpr DWORD kAnyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE;

struct KeyboardFormat {
  DIOBJECTDATAFORMAT objects[256];
  DIDATAFORMAT format;
  KeyboardFormat() {
    for (DWORD i = 0; i < 256; ++i) {
      objects[i] = {&GUID_Key, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0};
    }
    format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256, objects};
  }
};

// Describes DIJOYSTATE: 6 axes, 2 sliders, 4 POVs and 32 buttons make the 44 objects.
// InputPF_JoystickFormat hands it out.
struct JoystickFormat {
  DIOBJECTDATAFORMAT objects[44];
  DIDATAFORMAT format;
  JoystickFormat() {
    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    int n = 0;
    for (DWORD i = 0; i < 6; ++i) objects[n++] = {axes[i], i * 4, DIDFT_OPTIONAL | kAnyAxis, DIDOI_ASPECTPOSITION};
    for (DWORD i = 0; i < 2; ++i) {
      objects[n++] = {&GUID_Slider, DIJOFS_SLIDER(i), DIDFT_OPTIONAL | kAnyAxis, DIDOI_ASPECTPOSITION};
    }
    for (DWORD i = 0; i < 4; ++i) {
      objects[n++] = {&GUID_POV, DIJOFS_POV(i), DIDFT_OPTIONAL | DIDFT_POV | DIDFT_ANYINSTANCE, 0};
    }
    for (DWORD i = 0; i < 32; ++i) objects[n++] = {nullptr, DIJOFS_BUTTON(i), DIDFT_OPTIONAL | kAnyButton, 0};
    format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 44, objects};
  }
};

// Three axes and eight buttons in DIMOUSESTATE2. X and Y are required, while wheel and buttons are
// optional. The axes are relative, so each read reports the movement since the last one.
struct MouseFormat {
  DIOBJECTDATAFORMAT objects[11];
  DIDATAFORMAT format;
  MouseFormat() {
    objects[0] = {&GUID_XAxis, DIMOFS_X, kAnyAxis, 0};
    objects[1] = {&GUID_YAxis, DIMOFS_Y, kAnyAxis, 0};
    objects[2] = {&GUID_ZAxis, DIMOFS_Z, DIDFT_OPTIONAL | kAnyAxis, 0};
    for (DWORD i = 0; i < 8; ++i) objects[3 + i] = {nullptr, DIMOFS_BUTTON0 + i, DIDFT_OPTIONAL | kAnyButton, 0};
    format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11, objects};
  }
};

// Built once before use and kept for the whole run. Each format holds a pointer into its own
// object.
const KeyboardFormat g_keyboardFormat;
const MouseFormat g_mouseFormat;
const JoystickFormat g_joystickFormat;

// ---------------------------------------------------------------- key table

struct KeyRow {
  // Row values up to 255 index the Win32 state and S.keys. The end row holds 65535 in both fields,
  // the same value the lookups return for not found.
  uint16_t virtualKey;
  uint16_t keyCode;
};

// Searched in this order; virtual key 13 is both Enter keys. The virtual
// keys of the punctuation keys are those of the Japanese 106/109-key layout.
constexpr KeyRow kKeyTable[] = {
    {65, 30},   {66, 48},   {67, 46},   {68, 32},   {69, 18},   {70, 33},   {71, 34},   {72, 35},   {73, 23},
    {74, 36},   {75, 37},   {76, 38},   {77, 50},   {78, 49},   {79, 24},   {80, 25},   {81, 16},   {82, 19},
    {83, 31},   {84, 20},   {85, 22},   {86, 47},   {87, 17},   {88, 45},   {89, 21},   {90, 44},   {48, 11},
    {49, 2},    {50, 3},    {51, 4},    {52, 5},    {53, 6},    {54, 7},    {55, 8},    {56, 9},    {57, 10},
    {37, 203},  {38, 200},  {39, 205},  {40, 208},  {187, 39},  {186, 146}, {219, 26},  {221, 27},  {192, 145},
    {226, 43},  {188, 51},  {222, 144}, {223, 41},  {189, 12},  {220, 125}, {190, 52},  {191, 53},  {46, 211},
    {27, 1},    {32, 57},   {8, 14},    {9, 15},    {13, 28},   {144, 69},  {96, 82},   {97, 79},   {98, 80},
    {99, 81},   {100, 75},  {101, 76},  {102, 77},  {103, 71},  {104, 72},  {105, 73},  {106, 55},  {107, 78},
    {109, 74},  {110, 83},  {111, 181}, {13, 156},  {160, 42},  {161, 54},  {162, 29},  {163, 157}, {33, 201},
    {34, 209},  {35, 207},  {36, 199},  {45, 210},  {164, 56},  {165, 184}, {145, 70},  {93, 221},  {20, 58},
    {44, 183},  {19, 197},  {91, 219},  {92, 220},  {244, 148}, {28, 121},  {29, 123},  {242, 112}, {112, 59},
    {113, 60},  {114, 61},  {115, 62},  {116, 63},  {117, 64},  {118, 65},  {119, 66},  {120, 67},  {121, 68},
    {122, 87},  {123, 88},  {65535, 65535},
};
static_assert(sizeof(kKeyTable) / sizeof(kKeyTable[0]) == 111, "110 rows and the end row");

// The same for any other layout: the punctuation keys as the 101/102-key
// layout gives their virtual keys, each to the code of its key's place.
constexpr KeyRow kKeyTable101[] = {
    {65, 30},   {66, 48},   {67, 46},   {68, 32},   {69, 18},   {70, 33},   {71, 34},   {72, 35},   {73, 23},
    {74, 36},   {75, 37},   {76, 38},   {77, 50},   {78, 49},   {79, 24},   {80, 25},   {81, 16},   {82, 19},
    {83, 31},   {84, 20},   {85, 22},   {86, 47},   {87, 17},   {88, 45},   {89, 21},   {90, 44},   {48, 11},
    {49, 2},    {50, 3},    {51, 4},    {52, 5},    {53, 6},    {54, 7},    {55, 8},    {56, 9},    {57, 10},
    {37, 203},  {38, 200},  {39, 205},  {40, 208},  {187, 13},  {186, 39},  {219, 26},  {221, 27},  {192, 41},
    {226, 86},  {188, 51},  {222, 40},  {189, 12},  {220, 43},  {190, 52},  {191, 53},  {46, 211},  {27, 1},
    {32, 57},   {8, 14},    {9, 15},    {13, 28},   {144, 69},  {96, 82},   {97, 79},   {98, 80},   {99, 81},
    {100, 75},  {101, 76},  {102, 77},  {103, 71},  {104, 72},  {105, 73},  {106, 55},  {107, 78},  {109, 74},
    {110, 83},  {111, 181}, {13, 156},  {160, 42},  {161, 54},  {162, 29},  {163, 157}, {33, 201},  {34, 209},
    {35, 207},  {36, 199},  {45, 210},  {164, 56},  {165, 184}, {145, 70},  {93, 221},  {20, 58},   {44, 183},
    {19, 197},  {91, 219},  {92, 220},  {193, 115}, {223, 125}, {28, 121},  {29, 123},  {242, 112}, {112, 59},
    {113, 60},  {114, 61},  {115, 62},  {116, 63},  {117, 64},  {118, 65},  {119, 66},  {120, 67},  {121, 68},
    {122, 87},  {123, 88},  {65535, 65535},
};

// Count includes the end row, so a loop that indexes arrays with the row values must skip it.
struct KeyTable {
  const KeyRow* Rows;
  size_t Count;
};

// The table of the keyboard layout in use: the Japanese one when the layout
// is Japanese (or cannot be asked), else the 101/102-key one.
KeyTable Input_KeyTable() {
  // The low ten bits of a layout handle are the primary language: 0x0411 gives 0x11 and selects
  // the Japanese table, 0x0409 gives 0x09 and selects the other. The layout is asked at each call,
  // so a switch of layout takes effect with the next read.
  constexpr unsigned kLangJapanese = 0x11;
  if (WinApi.GetKeyboardLayout != nullptr) {
    const auto layout = reinterpret_cast<uintptr_t>(WinApi.GetKeyboardLayout(0));
    if ((layout & 0x3FF) != kLangJapanese) return {kKeyTable101, sizeof kKeyTable101 / sizeof kKeyTable101[0]};
  }
  return {kKeyTable, sizeof kKeyTable / sizeof kKeyTable[0]};
}

// ---------------------------------------------------------------- helpers

bool Input_SlotEmpty() { return P.directInput == nullptr && !P.withoutDirectInput; }

// GetKeyboardState reports the key state of the calling thread's message queue, so the Win32 read
// makes sense only on the thread that owns the window.
bool Input_OnMainThread() {
  return WinApi.GetCurrentThreadId != nullptr && WinApi.GetCurrentThreadId() == W.mainThreadId;
}

// Tests with a timeout of 0 and so does not block. A missing event counts as not signalled.
bool Input_Signalled(HANDLE event) {
  return event != nullptr && WinApi.WaitForSingleObject != nullptr && WinApi.WaitForSingleObject(event, 0) == 0;
}

DWORD Input_Now() { return WinApi.timeGetTime != nullptr ? WinApi.timeGetTime() : 0; }

// Manual reset, so that testing the event does not clear it. The readers reset it once they have
// fetched the state.
HANDLE Input_CreateEvent() {
  return WinApi.CreateEventA != nullptr ? WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
}

void Input_CloseEvent(HANDLE* event) {
  if (*event != nullptr && WinApi.CloseHandle != nullptr) WinApi.CloseHandle(*event);
  *event = nullptr;
}

// The first of the three names that loads is kept, and InputPF_Stop frees it. Without a module, or
// if a function is not found, the pointers stay null, which the callers test before use.
void Input_LoadXInput() {
  LogWriteUtf16(u"XInput DLL の読み込み中... ");
  static const char16_t* const kNames[] = {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"};
  for (const char16_t* name : kNames) {
    P.xinputModule = LoadLibraryW(name);
    if (P.xinputModule != nullptr) break;
  }
  if (P.xinputModule == nullptr) {
    LogWriteUtf16(u"失敗、XInputは使用しません\n");
    return;
  }
  LogWriteUtf16(u"成功\n");
  P.xinputGetState =
      reinterpret_cast<decltype(P.xinputGetState)>(reinterpret_cast<void*>(GetProcAddress(P.xinputModule, "XInputGetState")));
  P.xinputSetState =
      reinterpret_cast<decltype(P.xinputSetState)>(reinterpret_cast<void*>(GetProcAddress(P.xinputModule, "XInputSetState")));
}

// Mouse: background, non-exclusive. Null and a log line when any step fails.
void Input_OpenMouse() {
  // The mouse is not acquired here. The first InputPF_ReadMouseDevice finds its read refused and
  // acquires it then.
  LogWriteUtf16(u"マウスデバイスの初期化... ");
  IDirectInputDevice8W* device = nullptr;
  // The chain stops at the first failing step. A device that was created but could not be set up
  // is released below.
  bool ok = SUCCEEDED(P.directInput->CreateDevice(GUID_SysMouse, &device, nullptr)) && device != nullptr &&
            SUCCEEDED(device->SetDataFormat(&g_mouseFormat.format)) &&
            SUCCEEDED(device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
  if (!ok) {
    if (device != nullptr) device->Release();
    P.mouseDevice = nullptr;
    LogWriteUtf16(u"マウスデバイスの取得に失敗しました\n");
    return;
  }
  P.mouseDevice = device;
  LogWriteUtf16(u"初期化成功\n");
}

void Input_OpenKeyboard() {
  LogWriteUtf16(u"キーボードデバイスの初期化... ");
  IDirectInputDevice8W* device = nullptr;
  HANDLE event = nullptr;
  bool ok = SUCCEEDED(P.directInput->CreateDevice(GUID_SysKeyboard, &device, nullptr)) && device != nullptr &&
            SUCCEEDED(device->SetDataFormat(&g_keyboardFormat.format));
  if (ok) {
    // Starts as a failure so that the shared level is set both when exclusive use was not asked
    // for and when it was refused.
    HRESULT level = E_FAIL;
    if (P.keyboardExclusive) level = device->SetCooperativeLevel(W.mainWindow, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
    if (FAILED(level)) level = device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    ok = SUCCEEDED(level);
  }
  if (ok) {
    // Buffers 100 key events, which Input_DrainKeyboardBuffer empties. State reads work without
    // the buffer, so a failure is logged and the set-up goes on.
    DIPROPDWORD buffer{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
    if (FAILED(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) {
      LogWriteUtf16(u"キーボードのプロパティ設定に失敗しました\n");
    }
    event = Input_CreateEvent();
    HRESULT notify = event != nullptr ? device->SetEventNotification(event) : E_FAIL;
    // As for the pads, just the results 0 and 2 are accepted.
    if (notify != 0 && notify != 2) {
      LogWriteUtf16(u"キーボードイベントのセットアップが失敗しました\n");
      ok = false;
    }
  }
  // One failed Acquire is forgiven: the device is given up only after a second refusal.
  if (ok && FAILED(device->Acquire())) ok = SUCCEEDED(device->Acquire());
  if (!ok) {
    if (device != nullptr) {
      // The event is taken out of the device before its handle is closed.
      device->SetEventNotification(nullptr);
      device->Release();
    }
    Input_CloseEvent(&event);
    LogWriteUtf16(u"キーボードデバイスの取得に失敗しました\n");
    return;
  }
  // The shared fields are filled only on full success. Otherwise they stay null and
  // InputPF_ReadKeyboard uses the Win32 state.
  P.keyboardDevice = device;
  P.keyboardEvent = event;
  LogWriteUtf16(u"初期化成功\n");
}

// The DirectInput path of start-up; false when DirectInput cannot be had.
bool Input_StartDirectInput() {
  // A false result leaves P.directInput null, and InputPF_Start then goes over to winmm.
  LogWriteUtf16(u"DirectInput関係初期化処理\n");
  LogWriteUtf16(u"DirectInput8 の取得を試みます...");
  IDirectInput8W* object = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(CLSID_DirectInput8, nullptr, 1, IID_IDirectInput8W,
                                     reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    LogWriteUtf16(u"取得に失敗。");
    return false;
  }
  LogWriteUtf16(u"成功\n");
  LogWriteUtf16(u"引き続き初期化処理... ");
  HINSTANCE program = WinApi.GetModuleHandleW != nullptr ? WinApi.GetModuleHandleW(nullptr) : nullptr;
  // An object made through CoCreateInstance cannot be used until Initialize has succeeded.
  if (FAILED(object->Initialize(program, 0x0800))) {
    LogWriteUtf16(u"初期化に失敗。");
    object->Release();
    return false;
  }
  LogWriteUtf16(u"初期化成功\n");
  // Must be stored before Joypad_Setup, which returns -1 while DirectInput is on and this pointer
  // is null.
  P.directInput = object;

  RunMessagePump();
  if (Joypad_Setup() == 0) LogWriteUtf16(u"ジョイパッドの初期化は正常に終了しました\n");
  Input_OpenMouse();
  S.keyboardReadTime = Input_Now();
  if (!P.keyboardThroughWin32) Input_OpenKeyboard();
  S.keyboardReadTime = Input_Now();
  LogWriteUtf16(u"DirectInput 関連の初期化は正常に終了しました\n");
  return true;
}

// One winmm axis position 0..65535 as -1000..1000 with half the dead zone
// (h, m = 32768 - h) cut from each side of the centre.
int32_t Input_WinmmAxis(DWORD p, uint32_t h, uint32_t m) {
  // The two ends and the centre are answered exactly, the rest is scaled from the edge of the dead
  // zone. Example with a dead zone of 22937: h is 11468 and m is 21300, so p 10000 gives -530 and
  // p 60000 gives 740. With the full dead zone of 65536, m is 0, but then neither division is
  // reached.
  if (p == 0) return -1000;
  if (p == 32767) return 0;
  if (p == 65535) return 1000;
  if (p < m) return -static_cast<int32_t>((m - p) * 1000u / m);
  if (p > h + 32768u) return static_cast<int32_t>(((p - h) * 1000u - 32768000u) / m);
  return 0;
}

// An XInput stick value as -1000..1000 (mirrored for Y so that down is positive).
int32_t Input_StickAxis(int v, int d, bool mirrored) {
  // The ends are answered first, which also keeps the divisor from being 0: with d at 32767 no
  // other value lies outside the dead zone. Example with d 11468: v 20000 gives 8532 * 1000 /
  // 21299 = 400, or -400 when mirrored.
  if (v == -32768) return mirrored ? 1000 : -1000;
  if (v == 32767) return mirrored ? -1000 : 1000;
  if (!mirrored) {
    if (v < -d) return (v + d) * 1000 / (32767 - d);
    if (v > d) return (v - d) * 1000 / (32767 - d);
    return 0;
  }
  if (v < -d) return (v + d) * -1000 / (32767 - d);
  if (v > d) return (d - v) * 1000 / (32767 - d);
  return 0;
}

// Sets the POVs from the given index on to the centred value, because 0 would mean up.
void Input_CentrePovs(JoypadDirectInputState* d, int from) {
  for (int i = from; i < 4; ++i) d->Pov[i] = 0xFFFFFFFFu;
}

int Input_ReadXInputPad(JoypadState& pad) {
  DWORD t = Input_Now();
  // Reads within the same millisecond share one result, so repeated queries do not ask the device
  // again.
  if (t == pad.updateTime) return 0;
  pad.updateTime = t;
  XINPUT_STATE state{};
  if (P.xinputGetState == nullptr || P.xinputGetState(static_cast<DWORD>(pad.xinputIndex), &state) != 0) {
    std::memset(&pad.xi, 0, sizeof pad.xi);
    Input_CentrePovs(&pad.di, 0);
    return 0;
  }
  const XINPUT_GAMEPAD& g = state.Gamepad;
  // Keeps the raw XInput state next to the DirectInput form built below: bit k of the mask becomes
  // Buttons[k].
  for (int k = 0; k < 16; ++k) pad.xi.Buttons[k] = (g.wButtons >> k) & 1;
  pad.xi.LeftTrigger = g.bLeftTrigger;
  pad.xi.RightTrigger = g.bRightTrigger;
  pad.xi.ThumbLX = g.sThumbLX;
  pad.xi.ThumbLY = g.sThumbLY;
  pad.xi.ThumbRX = g.sThumbRX;
  pad.xi.ThumbRY = g.sThumbRY;

  // Turns the dead zone, 65536 being the whole, into stick units: 22937 becomes 11468.
  int d = static_cast<int16_t>((pad.deadZone * 32767) >> 16);
  pad.di.X = Input_StickAxis(g.sThumbLX, d, false);
  pad.di.Rx = Input_StickAxis(g.sThumbRX, d, false);
  // XInput counts up as positive and DirectInput counts down as positive, so the vertical axes are
  // mirrored.
  pad.di.Y = Input_StickAxis(g.sThumbLY, d, true);
  pad.di.Ry = Input_StickAxis(g.sThumbRY, d, true);

  // The position in this array is the button number: mask 0x1000 sets Buttons[0] and mask 0x0080
  // sets Buttons[9]. A pressed button is 128, as in DirectInput's own data.
  static const WORD kButtonBits[10] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020, 0x0010, 0x0040, 0x0080};
  for (int i = 0; i < 10; ++i) pad.di.Buttons[i] = (g.wButtons & kButtonBits[i]) ? 128 : 0;

  bool up = g.wButtons & 1, down = g.wButtons & 2, left = g.wButtons & 4, right = g.wButtons & 8;
  // The direction is in hundredths of a degree clockwise from up. The order of the tests settles
  // contradictory input: up with down gives 0, left with right gives 9000, and up with both left
  // and right gives 4500.
  uint32_t pov = 0xFFFFFFFFu;
  if (up && !left && !right) {
    pov = 0;
  } else if (up && right) {
    pov = 4500;
  } else if (right && !up && !down) {
    pov = 9000;
  } else if (down && right) {
    pov = 13500;
  } else if (down && !left && !right) {
    pov = 18000;
  } else if (down && left) {
    pov = 22500;
  } else if (left && !up && !down) {
    pov = 27000;
  } else if (up && left) {
    pov = 31500;
  }
  pad.di.Pov[0] = pov;
  Input_CentrePovs(&pad.di, 1);

  // Both triggers share the Z axis, left positive and right negative, so they offset each other.
  // With a dead zone of 22937, w is 89: left at 200 gives 668, right at 120 gives -186, together
  // 482. If w is 255 no trigger value exceeds it, so the division by 0 is not reached.
  int w = (pad.deadZone * 255) >> 16;
  int z = 0;
  if (g.bLeftTrigger > w) z = (g.bLeftTrigger - w) * 1000 / (255 - w);
  if (g.bRightTrigger > w) z += (w - g.bRightTrigger) * 1000 / (255 - w);
  pad.di.Z = z;
  return 0;
}

// The pump checks of a DirectInput pad read: false when the read must end.
// The pump may find the pads again, which releases every device and fills the
// records anew: the read goes on only while the slot still holds the device
// it began with (the same instance), and then with the slot's device object
// of now, which `device` receives.
bool Input_PadStillThere(int index, const GUID& instance, IDirectInputDevice8W** device) {
  if (RunMessagePump() != 0) return false;
  // The bounds are tested anew because the pump may have stopped the input or shortened the list.
  if (P.directInput == nullptr || index >= S.joypadCount) return false;
  const JoypadState& pad = S.joypads[index];
  if (pad.device == nullptr || std::memcmp(&pad.instanceGuid, &instance, sizeof instance) != 0) return false;
  *device = pad.device;
  return true;
}

int Input_ReadDirectInputPad(JoypadState& pad, int index) {
  DWORD t = Input_Now();
  // A signalled event overrides the time test, so new data is fetched even within the same
  // millisecond.
  if (t == pad.updateTime && !Input_Signalled(pad.event)) return 0;
  pad.updateTime = t;
  // A copy, not a reference, because the record may be filled anew while messages are pumped
  // below.
  const GUID instance = pad.instanceGuid;
  IDirectInputDevice8W* device = pad.device;
  // Some devices deliver data only when polled. For the others the call has no effect.
  device->Poll();
  DIJOYSTATE state{};
  HRESULT hr = device->GetDeviceState(sizeof state, &state);
  if (FAILED(hr)) {
    // A failed read usually means that access was lost. Messages are pumped first, then the device
    // is acquired again, if need be at the background level, and the state is read once more.
    if (!Input_PadStillThere(index, instance, &device)) return -1;
    bool acquired = SUCCEEDED(device->Acquire());
    if (!acquired) {
      device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
      acquired = SUCCEEDED(device->Acquire());
    }
    if (acquired) {
      // Checked a second time because this pump, too, can replace the device. The read has to use
      // the pointer that is valid now.
      if (!Input_PadStillThere(index, instance, &device)) return -1;
      hr = device->GetDeviceState(sizeof state, &state);
    }
  }
  // If the second read failed as well, the previous state stays in place and the function still
  // returns 0. The copy relies on pad.di having the layout of DIJOYSTATE.
  if (SUCCEEDED(hr)) std::memcpy(&pad.di, &state, sizeof pad.di);
  if (Input_Signalled(pad.event) && WinApi.ResetEvent != nullptr) WinApi.ResetEvent(pad.event);
  return 0;
}

int Input_ReadWinmmPad(JoypadState& pad, int index) {
  DWORD t = Input_Now();
  if (t == pad.updateTime) return 0;
  pad.updateTime = t;
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  // winmm pads follow the XInput pads in the list and are numbered from 0 by the system: with two
  // XInput pads, index 3 is winmm id 1.
  UINT id = static_cast<UINT>(index - P.xinputPadCount);
  if (WinApi.joyGetPosEx == nullptr || WinApi.joyGetPosEx(id, &info) != 0) {
    // A pad that does not answer reads as centred, with no button pressed.
    std::memset(&pad.di, 0, sizeof pad.di);
    Input_CentrePovs(&pad.di, 0);
    return 0;
  }
  // Half the dead zone on the scale of half an axis: 22937 gives h 11468, and h and m add up to
  // 32768.
  uint32_t h = (static_cast<uint32_t>(pad.deadZone) << 15) >> 16;
  uint32_t m = 32768u - h;
  uint32_t caps = pad.winmmCaps;
  pad.di.X = Input_WinmmAxis(info.dwXpos, h, m);
  pad.di.Y = Input_WinmmAxis(info.dwYpos, h, m);
  // An axis the pad does not report is set to 0 here, since scaling a raw 0 would give -1000, the
  // far end. The R, U and V axes go to Rz, Rx and Ry.
  pad.di.Z = (caps & 1) ? Input_WinmmAxis(info.dwZpos, h, m) : 0;
  pad.di.Rz = (caps & 2) ? Input_WinmmAxis(info.dwRpos, h, m) : 0;
  pad.di.Rx = (caps & 4) ? Input_WinmmAxis(info.dwUpos, h, m) : 0;
  pad.di.Ry = (caps & 8) ? Input_WinmmAxis(info.dwVpos, h, m) : 0;
  for (int i = 0; i < 24; ++i) pad.di.Buttons[i] = (info.dwButtons >> i) & 1 ? 128 : 0;
  pad.di.Pov[0] = 0xFFFFFFFFu;
  // winmm marks the centre with 65535, which is translated to DirectInput's value. Angles are
  // hundredths of a degree in both and pass unchanged.
  if (caps & 16) pad.di.Pov[0] = info.dwPOV == 65535 ? 0xFFFFFFFFu : info.dwPOV;
  Input_CentrePovs(&pad.di, 1);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- start and stop

const DIDATAFORMAT* InputPF_JoystickFormat() { return &g_joystickFormat.format; }

int InputPF_AddWinmmJoypads() {
  EnsureWinApiTable();
  // Takes ids upwards from 0 until one does not answer or the table is full. The ids therefore
  // have no gaps, which the id arithmetic in Input_ReadWinmmPad depends on.
  for (UINT id = 0; S.joypadCount < KV_MAX_JOYPADS; ++id) {
    JOYCAPSW caps;
    std::memset(&caps, 0, sizeof caps);
    if (WinApi.joyGetDevCapsW == nullptr || WinApi.joyGetDevCapsW(id, &caps, sizeof caps) != 0) break;
    JoypadState& pad = S.joypads[S.joypadCount];
    std::memset(&pad, 0, sizeof pad);
    // 0 would be a valid XInput number, so these pads are marked with -1.
    pad.xinputIndex = -1;
    pad.winmmCaps = caps.wCaps;
    pad.deadZone = S.defaultDeadZone;
    pad.deadZoneRatio = S.defaultDeadZoneRatio;
    pad.buttonCount = static_cast<int32_t>(caps.wNumButtons);
    Input_CentrePovs(&pad.di, 0);
    S.joypadCount += 1;
  }
  return 0;
}

// Opens the input once and does nothing while it is open or opening. The settings are saved, the
// state is cleared, and then XInput, DirectInput or else winmm, and the default key mapping follow
// in that order.
int InputPF_Start() {
  EnsureWinApiTable();
  if (!Input_SlotEmpty() || g_startInProgress) return 0;
  g_startInProgress = 1;

  // Everything but the settings that survive a restart starts at zero.
  int on = S.on, background = S.joypadBackground;
  int deadSet = S.defaultDeadZoneSet, dead = S.defaultDeadZone;
  double deadRatio = S.defaultDeadZoneRatio;
  int mappingSet = S.keyMappingSet;
  int32_t mapping[KV_MAX_JOYPADS][32][4];
  std::memcpy(mapping, S.keyMapping, sizeof mapping);
  // Only the switches copied here survive a restart. A new setting in P that should last must be
  // added to this list.
  InputPlatformFields switches{};
  switches.xinputOff = P.xinputOff;
  switches.directInputOff = P.directInputOff;
  switches.directInputForKeyboardAndMouse = P.directInputForKeyboardAndMouse;
  switches.keepXboxPadsUnderDirectInput = P.keepXboxPadsUnderDirectInput;
  switches.directInputMouseWhileInactive = P.directInputMouseWhileInactive;
  switches.keyboardExclusive = P.keyboardExclusive;
  switches.keyboardThroughWin32 = P.keyboardThroughWin32;
  // This also clears P. The slot is empty at this point, so no open device or object is lost.
  std::memset(&S, 0, sizeof S);
  S.on = on;
  S.joypadBackground = background;
  S.defaultDeadZoneSet = deadSet;
  S.defaultDeadZone = dead;
  S.defaultDeadZoneRatio = deadRatio;
  S.keyMappingSet = mappingSet;
  std::memcpy(S.keyMapping, mapping, sizeof mapping);
  P = switches;

  // XInput comes before the pad set-up, which calls its functions to find the connected pads.
  if (!P.xinputOff) Input_LoadXInput();
  bool directInput = !P.directInputOff && Input_StartDirectInput();
  if (!directInput) {
    if (!P.directInputOff) {
      LogWriteUtf16(u"DirectInput を使用しません。\n");
      // Without this, Joypad_Setup would return -1 and InputPF_ReadJoypad would look for
      // DirectInput devices. The switch survives restarts, so later starts skip DirectInput until
      // SetUseDirectInput turns it on again.
      P.directInputOff = 1;
    }
    RunMessagePump();
    if (Joypad_Setup() == 0) LogWriteUtf16(u"ジョイパッドの初期化は正常に終了しました\n");
    // Must follow Joypad_Setup, which empties the list before registering the XInput pads.
    InputPF_AddWinmmJoypads();
    LogPrintfUtf16(u"パッドの数は %d 個です", S.joypadCount);
    // Marks the slot as taken although there is no DirectInput object, so a second start does
    // nothing and InputPF_Stop has something to end.
    P.withoutDirectInput = 1;
    LogWriteUtf16(u"入力関連の初期化をしました\n");
  }
  // keyMappingSet is carried over a restart, so a mapping set before the start or in an earlier
  // run is not overwritten.
  if (!S.keyMappingSet) {
    S.keyMappingSet = 1;
    Input_WriteDefaultKeyMapping();
  }
  g_startInProgress = 0;
  return 0;
}

// Takes down what the start opened. Pads, keyboard and mouse go before the DirectInput object that
// made them, and the XInput module goes last. Returns 0 if nothing was open.
int InputPF_Stop() {
  EnsureWinApiTable();
  if (Input_SlotEmpty()) return 0;
  // Asked by a message handled while the start pumps messages (an activation
  // that rebuilds the graphics device): the start goes on with the devices it
  // is opening, and they stay as they are.
  if (g_startInProgress) return -1;
  if (P.withoutDirectInput) {
    LogWriteUtf16(u"入力関連の終了処理... 完了\n");
    P.withoutDirectInput = 0;
    Joypad_ReleaseAll();
  } else {
    LogWriteUtf16(u"DirectInput 関連の終了処理... 完了\n");
    Joypad_ReleaseAll();
    if (P.keyboardDevice != nullptr) {
      // Detached before the event handle is closed below.
      P.keyboardDevice->SetEventNotification(nullptr);
      P.keyboardDevice->Unacquire();
      P.keyboardDevice->Release();
      P.keyboardDevice = nullptr;
    }
    Input_CloseEvent(&P.keyboardEvent);
    if (P.mouseDevice != nullptr) {
      P.mouseDevice->Unacquire();
      P.mouseDevice->Release();
      P.mouseDevice = nullptr;
    }
    P.directInput->Release();
    P.directInput = nullptr;
  }
  // The function pointers are cleared with the module, because they would point into unloaded
  // code. Callers test them for null.
  if (P.xinputModule != nullptr) FreeLibrary(P.xinputModule);
  P.xinputModule = nullptr;
  P.xinputGetState = nullptr;
  P.xinputSetState = nullptr;
  return 0;
}

// ---------------------------------------------------------------- reads

int InputPF_ReadKeyboard(int pump) {
  EnsureWinApiTable();
  // The DirectInput way needs an open device, and either the explicit switch or an osVersion below
  // 264. Otherwise the keys come from the Win32 state. The result is 1 for a fresh state and 0
  // when the old one stands.
  bool directInput = !P.directInputOff && !P.keyboardThroughWin32 && P.keyboardDevice != nullptr &&
                     (P.directInputForKeyboardAndMouse || W.osVersion < 264);
  if (directInput) {
    DWORD t = Input_Now();
    if (t == S.keyboardReadTime && !Input_Signalled(P.keyboardEvent)) return 0;
    if (pump && RunMessagePump() != 0) return 0;
    // Messages handled by the pump may have stopped the input, so both pointers are checked again.
    if (P.directInput == nullptr || P.keyboardDevice == nullptr) return 0;
    IDirectInputDevice8W* device = P.keyboardDevice;
    if (FAILED(device->GetDeviceState(256, S.keys))) {
      // One new Acquire is tried, since access is lost when the window loses the focus under an
      // exclusive level.
      if (FAILED(device->Acquire())) return 0;
      if (FAILED(device->GetDeviceState(256, S.keys))) return 0;
    }
    S.keyboardReadTime = t;
    if (Input_Signalled(P.keyboardEvent) && WinApi.ResetEvent != nullptr) WinApi.ResetEvent(P.keyboardEvent);
    // The right Shift key always comes from the Win32 state.
    BYTE win32[256] = {};
    if (WinApi.GetKeyboardState != nullptr && WinApi.GetKeyboardState(win32)) S.keys[54] = win32[161];
    return 1;
  }
  if (!Input_OnMainThread()) return 0;
  DWORD t = Input_Now();
  if (t == S.keyboardReadTime) return 0;
  // Stored before the pump, so that a nested read within the same millisecond returns at once.
  S.keyboardReadTime = t;
  if (pump && RunMessagePump() != 0) return 0;
  BYTE win32[256] = {};
  if (WinApi.GetKeyboardState == nullptr || !WinApi.GetKeyboardState(win32)) return 0;
  // Key codes with no row in the table in use must read as not pressed.
  std::memset(S.keys, 0, sizeof S.keys);
  const KeyTable table = Input_KeyTable();
  for (size_t i = 0; i < table.Count; ++i) {
    const KeyRow& row = table.Rows[i];
    if (row.virtualKey > 255 || row.keyCode > 255) continue;  // the end row
    // The byte is copied whole. Bit 0x80 means pressed, while the lowest bit is the toggle state
    // of keys such as Caps Lock.
    S.keys[row.keyCode] = win32[row.virtualKey];
  }
  // Virtual key 13 stands for both Enter keys: each code reads only its own
  // key, as the key messages told them apart (the main Enter when none did).
  if ((win32[VK_RETURN] & 0x80) == 0) {
    // With Enter up, both marks are dropped, so a mark cannot outlast the key if its release
    // message did not arrive.
    P.enterHeld[0] = P.enterHeld[1] = 0;
  } else if (P.enterHeld[0] == 0 && P.enterHeld[1] == 0) {
    // The table gave both codes the same value, so the keypad code 156 is cleared and 28 stays.
    S.keys[156] = 0;
  } else {
    // Each code without a mark is cleared. With both keys held, both stay pressed.
    if (P.enterHeld[0] == 0) S.keys[28] = 0;
    if (P.enterHeld[1] == 0) S.keys[156] = 0;
  }
  bool modern = W.osVersion >= 264;
  S.win32Mouse[0] = (win32[1] & 0x80) ? 1 : 0;
  S.win32Mouse[1] = (win32[2] & 0x80) ? 1 : 0;
  S.win32Mouse[2] = (win32[4] & 0x80) ? 1 : 0;
  // The two side buttons are reported only from osVersion 264 on, and are 0 below it.
  S.win32Mouse[3] = modern && (win32[5] & 0x80) ? 1 : 0;
  S.win32Mouse[4] = modern && (win32[6] & 0x80) ? 1 : 0;
  S.win32MouseValid = 1;
  return 1;
}

// Selects the reader by the kind of pad: xinputIndex first, then DirectInput unless it is switched
// off, and winmm for the rest. An index outside the list returns 0 without reading.
int InputPF_ReadJoypad(int index) {
  EnsureWinApiTable();
  if (index < 0 || index >= S.joypadCount) return 0;
  JoypadState& pad = S.joypads[index];
  if (pad.xinputIndex >= 0) return Input_ReadXInputPad(pad);
  if (!P.directInputOff) {
    if (pad.device == nullptr) return 0;
    return Input_ReadDirectInputPad(pad, index);
  }
  return Input_ReadWinmmPad(pad, index);
}

// Returns the eight buttons as bits, or -1 if the mouse cannot be read. Buttons 0 and 2 held give
// 5.
int InputPF_ReadMouseDevice() {
  IDirectInputDevice8W* device = P.mouseDevice;
  if (device == nullptr) return -1;
  DIMOUSESTATE2 state{};
  if (FAILED(device->GetDeviceState(sizeof state, &state))) {
    // Also the usual way the mouse gets its first access, since opening it does not acquire it.
    if (FAILED(device->Acquire())) return -1;
    if (FAILED(device->GetDeviceState(sizeof state, &state))) return -1;
  }
  // The wheel value is the movement since the last read, so it is added up. Storing it would lose
  // turns between two queries.
  S.directInputWheel += state.lZ;
  int bits = 0;
  for (int k = 0; k < 8; ++k) {
    if (state.rgbButtons[k] & 0x80) bits |= 1 << k;
  }
  return bits;
}

// ---------------------------------------------------------------- acquisition

int InputPF_ReacquireDevices() {
  if (P.directInput == nullptr) return 0;
  for (int i = 0; i < S.joypadCount; ++i) {
    IDirectInputDevice8W* device = S.joypads[i].device;
    if (device == nullptr) continue;
    // The cooperative level cannot be changed while the device is acquired.
    device->Unacquire();
    HRESULT level = E_FAIL;
    // Exclusive access is asked for only with the window active and pads not set to background
    // use. In the other cases level stays a failure, and the next line sets the shared level.
    if (!S.joypadBackground && W.active) level = device->SetCooperativeLevel(W.mainWindow, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
    if (FAILED(level)) device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    if (FAILED(device->Acquire())) {
      device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
      device->Acquire();
    }
  }
  if (P.keyboardDevice != nullptr) {
    // The keyboard keeps its cooperative level and only renews its access. The mouse needs nothing
    // here because its reader acquires it on demand.
    P.keyboardDevice->Unacquire();
    P.keyboardDevice->Acquire();
  }
  return 0;
}

// With no device open, the wish is just stored for Input_OpenKeyboard. With one open, the level is
// changed at once. The result -1 means access was not regained, and then keyboardExclusive keeps
// its old value.
int SetKeyboardExclusive(int on) {
  if (P.keyboardDevice != nullptr) {
    if ((on != 0) == (P.keyboardExclusive != 0)) return 0;
    IDirectInputDevice8W* device = P.keyboardDevice;
    device->Unacquire();
    HRESULT level = E_FAIL;
    if (on) level = device->SetCooperativeLevel(W.mainWindow, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
    if (FAILED(level)) device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    // The second Acquire runs only if the first failed.
    if (FAILED(device->Acquire()) && FAILED(device->Acquire())) {
      LogPrintfUtf16(u"キーボードデバイスの取得に失敗しました");
      return -1;
    }
  }
  // Records what was asked for, which need not be the level obtained.
  P.keyboardExclusive = on ? 1 : 0;
  return 0;
}

// Discards the buffered key events five at a time until a call brings fewer than five. Twelve
// events take three calls: 5, 5 and 2.
int Input_DrainKeyboardBuffer() {
  if (P.keyboardDevice == nullptr) return 0;
  for (;;) {
    DIDEVICEOBJECTDATA data[5];
    DWORD count = 5;
    if (FAILED(P.keyboardDevice->GetDeviceData(sizeof data[0], data, &count, 0)) || count < 5) break;
  }
  return 0;
}

// ---------------------------------------------------------------- switches

int SetUseXInput(int on) {
  // Stored inverted, so a zeroed record means XInput is used. InputPF_Start reads it, so a change
  // waits for the next start.
  P.xinputOff = on ? 0 : 1;
  return 0;
}

int SetUseDirectInput(int on) {
  // Asking for DirectInput also makes InputPF_ReadKeyboard prefer it whatever the osVersion. The
  // readers test both fields at each call, while devices are opened only by InputPF_Start.
  P.directInputForKeyboardAndMouse = on ? 1 : 0;
  P.directInputOff = on ? 0 : 1;
  return 0;
}

int SetKeyboardThroughWin32(int on) {
  // Turning this on works from the next read. Turning it off later helps only if a keyboard device
  // was opened at the start, as the Win32 state is used otherwise.
  P.keyboardThroughWin32 = on ? 1 : 0;
  return 0;
}

int SetDirectInputMouseWhileInactive(int on) {
  // One of the switches InputPF_Start carries over, so it may be set before the start.
  P.directInputMouseWhileInactive = on ? 1 : 0;
  return 0;
}

int SetXboxPadsUnderDirectInput(int on) {
  // Read while DirectInput pads are enumerated, so it affects the next Joypad_Setup and not the
  // pads already listed.
  P.keepXboxPadsUnderDirectInput = on ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------- key codes

int KeyCodeToVirtualKey(int keyCode) {
  // Searches the table of the layout in use and returns 65535 for a code it does not have. Codes
  // 28 and 156 both give virtual key 13.
  EnsureWinApiTable();
  const KeyTable table = Input_KeyTable();
  for (size_t i = 0; i < table.Count; ++i) {
    if (table.Rows[i].keyCode == keyCode) return table.Rows[i].virtualKey;
  }
  return 65535;
}

int VirtualKeyToKeyCode(int virtualKey) {
  // The first matching row wins, so virtual key 13 gives 28 and not 156. The answer can depend on
  // the layout: 186 gives 146 with the Japanese table and 39 with the other.
  EnsureWinApiTable();
  const KeyTable table = Input_KeyTable();
  for (size_t i = 0; i < table.Count; ++i) {
    if (table.Rows[i].virtualKey == virtualKey) return table.Rows[i].keyCode;
  }
  return 65535;
}

// Keeps the marks that let the Win32 read tell the two Enter keys apart, as the state array has a
// single entry for both.
void Input_NoteKeyMessage(const MSG& message) {
  if (message.wParam != VK_RETURN) return;
  const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
  // Other messages can carry the same number in wParam with a different meaning, so anything but a
  // key going down or up is ignored.
  if (!down && message.message != WM_KEYUP && message.message != WM_SYSKEYUP) return;
  // Bit 24 of lParam marks an extended key. It is set for the keypad Enter, which uses entry 1,
  // and clear for the main Enter, which uses entry 0.
  P.enterHeld[((message.lParam >> 24) & 1) != 0 ? 1 : 0] = down ? 1 : 0;
}
