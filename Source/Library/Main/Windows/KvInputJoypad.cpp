// Korvan: joypad detection and vibration. Registers the XInput pads first,
// then the game controllers DirectInput enumerates (leaving out the twins of
// XInput pads), opens each DirectInput pad with its format, ranges, dead
// zones, two force-feedback effects and a notification event, answers the
// pads' types, names and GUIDs, and turns the motors' state into XInput
// speeds or effect parameters.
#include <dinput.h>
#include <xinput.h>

#include <cstring>

#include "KvChar.h"
#include "KvInput.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// S, P and W alias global records. P is the pf field inside the record that S names, so clearing S
// clears P too.
InputStateRecord& S = InputState;
InputPlatformFields& P = InputState.pf;
WindowSystemStateRecord& W = WindowSystemState;

// Log texts in the order of the axis loops below: entry i names the axis at byte offset i * 4 of
// the joystick data, so entry 4 goes with offset 16.
const char16_t* const kAxisNames[6] = {u"X軸", u"Y軸", u"Z軸", u"Rx軸", u"Ry軸", u"Rz軸"};
// Stored as both the instance and the product name of an XInput pad, because XInputGetState, the
// call that finds these pads, returns no name.
const char16_t kXInputName[] = u"Controller (XBOX 360 For Windows)";

// The published GUIDs of the WMI locator class and interface.
const GUID kClsidWbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const GUID kIidWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

void Joypad_LogError(HRESULT hr) { LogPrintfUtf16(u"失敗 Error Code :0x%08x", static_cast<unsigned>(hr)); }

void Joypad_LogResult(HRESULT hr) {
  if (SUCCEEDED(hr)) {
    LogWriteUtf16(u"成功\n");
  } else {
    Joypad_LogError(hr);
  }
}

// The format must take eleven values in this order: Data1, Data2, Data3 and the eight bytes of
// Data4.
void Joypad_LogGuid(const char16_t* format, const GUID& g) {
  LogPrintfUtf16(format, static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                 g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Copies at most 259 UTF-16 units and then the terminator, so out must have room for 260. Longer
// names are cut without notice.
void Joypad_CopyName(char16_t* out, const char16_t* name) {
  int n = 0;
  for (; n < 259 && name[n] != 0; ++n) out[n] = name[n];
  out[n] = 0;
}

// A plain case-sensitive search that tries part at each position of text. Callers upper-case the
// text first. An empty text gives false, even for an empty part.
bool Joypad_Contains(const char16_t* text, const char16_t* part) {
  for (; *text != 0; ++text) {
    int i = 0;
    while (part[i] != 0 && text[i] == part[i]) ++i;
    if (part[i] == 0) return true;
  }
  return false;
}

// The header wants the object before the way it is addressed, the reverse of this function's
// parameter order.
DIPROPDWORD Joypad_DwordProperty(DWORD how, DWORD object, DWORD value) {
  return DIPROPDWORD{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), object, how}, value};
}

// The effect parameters of a motor with the given magnitude: motor 1 the sine
// effect, motor 0 the constant force.
struct MotorEffect {
  // The effect points at the arrays and structures of this same object, so a MotorEffect has to
  // live until the DirectInput call that reads it returns.
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};
  // Used by the sine effect alone. Times are in microseconds: it rises from level 0 over 0.5 s,
  // and would fade to 0 over 1 s.
  DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
  // The sine has a period of 1,500,000 microseconds, or 1.5 s. The constructor replaces the
  // magnitude.
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  DICONSTANTFORCE constant{10000};
  DIEFFECT effect{};

  // Fills one DIEFFECT for either motor. The magnitude goes into both parameter structures, and
  // the motor number decides which of them the effect points at. DirectInput's scale ends at
  // 10000.
  MotorEffect(int motor, LONG magnitude) {
    periodic.dwMagnitude = static_cast<DWORD>(magnitude);
    constant.lMagnitude = magnitude;
    effect.dwSize = sizeof effect;
    effect.dwFlags = motor == 1 ? DIEFF_OBJECTOFFSETS | DIEFF_POLAR : DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
    // The effect has no end of its own, so a motor runs until Stop is called or its magnitude
    // becomes 0.
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = directions;
    effect.lpEnvelope = motor == 1 ? &envelope : nullptr;
    effect.cbTypeSpecificParams = motor == 1 ? sizeof periodic : sizeof constant;
    effect.lpvTypeSpecificParams = motor == 1 ? static_cast<void*>(&periodic) : static_cast<void*>(&constant);
  }
  // A copy's effect would still point into the object it was copied from, so copying is forbidden.
  MotorEffect(const MotorEffect&) = delete;
};

// Tells whether the state should be sent again although nothing changed. A lastRefresh of -1 means
// at once. Otherwise more than 1000 ms must have passed: with lastRefresh 5000, a now of 6000 is
// too early and 6001 is due.
bool Joypad_SecondPassed(const JoypadMotor& m, int now) { return m.lastRefresh == -1 || now - m.lastRefresh > 1000; }

// Gives a useful answer during the DirectInput enumeration because Joypad_Setup has registered the
// XInput pads before it starts.
bool Joypad_AnyXInputPad() {
  for (int i = 0; i < S.joypadCount; ++i) {
    if (S.joypads[i].xinputIndex >= 0) return true;
  }
  return false;
}

// Stops a DirectInput pad's motors and releases its device, effects and event.
void Joypad_ReleaseDevice(JoypadState& pad) {
  // The caller must have checked that pad.device is not null.
  IDirectInputDevice8W* device = pad.device;
  device->Unacquire();
  // The device must let go of the event before its handle is closed below, and DirectInput refuses
  // this change while the device is acquired, hence the Unacquire first.
  device->SetEventNotification(nullptr);
  for (JoypadMotor& m : pad.motor) {
    // A motor has no effect when the pad was opened for background use or when CreateEffect
    // failed.
    if (m.effect == nullptr) continue;
    m.effect->Stop();
    m.effect->Unload();
    m.effect->Release();
    m.effect = nullptr;
  }
  device->Release();
  pad.device = nullptr;
  if (pad.event != nullptr && WinApi.CloseHandle != nullptr) WinApi.CloseHandle(pad.event);
  pad.event = nullptr;
}

// Sends both motors in one XInput call, so motor 0's lastRefresh serves as the clock for the pair.
// When active is false both speeds stay 0, which turns the motors off.
void Joypad_RefreshXInput(JoypadState& pad, bool active, int force, int now) {
  bool change = false;
  WORD speed[2] = {0, 0};
  bool due = Joypad_SecondPassed(pad.motor[0], now);
  for (int k = 0; k < 2; ++k) {
    JoypadMotor& m = pad.motor[k];
    int p = active && m.playing ? m.power : 0;
    // Maps power 0..10000 to speed 0..65535, so 5000 gives 32767. The 64-bit product keeps the
    // multiplication from overflowing.
    if (active) speed[k] = static_cast<WORD>(static_cast<int64_t>(p) * 65535 / 10000);
    // Being due counts as a change, so a running vibration is sent again about once a second.
    if (p != m.lastSentPower || due) {
      m.lastSentPower = p;
      change = true;
    }
    m.started = active ? m.playing : 0;
  }
  // With no change, only a forced call on an active pad goes on to send.
  if (P.xinputSetState == nullptr || !(change || (active && force))) return;
  bool zero = speed[0] == 0 && speed[1] == 0;
  // Once zero speeds have been sent, they are not repeated. xinputSent separates this from a fresh
  // record, whose sent speeds are 0 although nothing was sent. This return leaves lastRefresh
  // alone, so the pad stays due and later idle calls end here again.
  if (zero && pad.xinputSent && pad.sentLeft == 0 && pad.sentRight == 0) return;
  XINPUT_VIBRATION vibration{speed[0], speed[1]};
  P.xinputSetState(static_cast<DWORD>(pad.xinputIndex), &vibration);
  pad.sentLeft = speed[0];
  pad.sentRight = speed[1];
  pad.xinputSent = 1;
  pad.motor[0].lastRefresh = now;
}

// Unlike XInput, each motor here has its own effect object and its own refresh clock, and is
// handled independently.
void Joypad_RefreshDirectInput(JoypadState& pad, bool active, int now) {
  for (int k = 0; k < 2; ++k) {
    JoypadMotor& m = pad.motor[k];
    if (m.effect == nullptr) continue;
    bool due = Joypad_SecondPassed(m, now);
    if (active) {
      int p = m.playing ? m.power : 0;
      // Nothing to do when the power is the one last sent, the started flag agrees with it and the
      // second is not over. Example: power 6000 starts playing from rest, so the first call sets
      // 6000 and starts the effect. The next calls stop here until more than 1000 ms have passed,
      // and then the effect is restarted.
      if (p == m.lastSentPower && (m.started != 0) == (p > 0) && !due) continue;
      bool changed = p != m.lastSentPower || due;
      MotorEffect e(k, p);
      if (p > 0 && m.started) {
        // DIEP_START restarts the running effect with the new magnitude in the same call, so no
        // separate Start is needed.
        m.effect->SetParameters(&e.effect, DIEP_TYPESPECIFICPARAMS | DIEP_START);
      } else if (p > 0) {
        if (changed) m.effect->SetParameters(&e.effect, DIEP_TYPESPECIFICPARAMS);
        // The parameters are set before the start, so the motor does not begin with the magnitude
        // of an earlier vibration.
        m.effect->Start(INFINITE, 0);
      } else {
        // On the way to rest the effect is stopped before its magnitude is set to 0.
        if (m.started || due) m.effect->Stop();
        if (changed) m.effect->SetParameters(&e.effect, DIEP_TYPESPECIFICPARAMS);
      }
      m.started = m.playing;
      m.lastSentPower = p;
      m.lastRefresh = now;
    } else {
      // An inactive pad whose motor is already at rest is left alone, apart from a repeated stop
      // when the second is over.
      if (!m.started && m.lastSentPower == 0 && !due) continue;
      MotorEffect e(k, 0);
      if (m.started || due) m.effect->Stop();
      if (m.lastSentPower != 0 || due) m.effect->SetParameters(&e.effect, DIEP_TYPESPECIFICPARAMS);
      m.started = 0;
      m.lastSentPower = 0;
      m.lastRefresh = now;
    }
  }
}

// Logs the abort and releases what was made: the enumeration goes on.
BOOL Joypad_Abort(IDirectInputDevice8W* device, HANDLE event) {
  LogPrintfUtf16(u"検出した DirectInput 対応入力装置の初期化を中断します");
  if (device != nullptr) {
    // The record being filled lies at index joypadCount, since the count is raised only after a
    // device has opened completely.
    JoypadState& pad = S.joypads[S.joypadCount];
    for (JoypadMotor& m : pad.motor) {
      // Effects are released before the device that made them. They were never started here, so no
      // Stop is needed.
      if (m.effect != nullptr) m.effect->Release();
      m.effect = nullptr;
    }
    // Detaches the event, if one was set, before its handle is closed below.
    device->SetEventNotification(nullptr);
    device->Release();
  }
  if (event != nullptr && WinApi.CloseHandle != nullptr) WinApi.CloseHandle(event);
  std::memset(&S.joypads[S.joypadCount], 0, sizeof(JoypadState));  // records beyond the count stay zero
  return DIENUM_CONTINUE;
}

}  // namespace

// ---------------------------------------------------------------- detection

BOOL CALLBACK Joypad_AddDirectInputDevice(LPCDIDEVICEINSTANCEW instance, LPVOID) {
  // Runs inside EnumDevices, once for each attached controller. It fills the record just past the
  // registered ones, and an exit before the count is raised goes through Joypad_Abort. The limit
  // is tested first because a full table has no such record to write to.
  if (S.joypadCount >= KV_MAX_JOYPADS) return DIENUM_STOP;
  JoypadState& pad = S.joypads[S.joypadCount];
  std::memset(&pad, 0, sizeof pad);
  LogPrintfUtf16(u"DirectInput 対応入力装置を検出しました");
  Joypad_LogGuid(u"Device Product GUID  : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
                 instance->guidProduct);
  Joypad_LogGuid(u"Device Instance GUID : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
                 instance->guidInstance);
  // The cleared record holds 0, which is a valid XInput number, so a DirectInput pad must be
  // marked with -1.
  pad.xinputIndex = -1;

  LogWriteUtf16(u"DirectInputDevice8 の作成... ");
  IDirectInputDevice8W* device = nullptr;
  HRESULT hr = P.directInput->CreateDevice(instance->guidInstance, &device, nullptr);
  if (FAILED(hr) || device == nullptr) {
    Joypad_LogError(hr);
    return Joypad_Abort(nullptr, nullptr);
  }
  LogWriteUtf16(u"成功\n");
  // Input_ReadDirectInputPad compares this GUID after pumping messages, to see whether the slot
  // still holds the same device.
  pad.instanceGuid = instance->guidInstance;
  pad.productGuid = instance->guidProduct;
  LogWriteUtf16(u"DirectInputDevice の情報を取得します... ");
  DIDEVICEINSTANCEW info;
  std::memset(&info, 0, sizeof info);
  // DirectInput rejects the structure unless its size is filled in first.
  info.dwSize = sizeof info;
  hr = device->GetDeviceInfo(&info);
  if (FAILED(hr)) {
    LogPrintfUtf16(u"失敗 ErrorCode :%08x", static_cast<unsigned>(hr));
    return Joypad_Abort(device, nullptr);
  }
  LogWriteUtf16(u"成功\n");
  Joypad_CopyName(pad.instanceName, info.tszInstanceName);
  Joypad_CopyName(pad.productName, info.tszProductName);
  LogPrintfUtf16(u"Device Product Name  : %s", pad.productName);
  LogPrintfUtf16(u"Device Instance Name : %s", pad.instanceName);

  if (!P.keepXboxPadsUnderDirectInput) {
    char16_t upper[260];
    // Upper-cases a to z only, which is enough for the two names searched. "Controller (Xbox 360
    // For Windows)" becomes "CONTROLLER (XBOX 360 FOR WINDOWS)" and matches the first. All 260
    // units can be read because the record was cleared before the name was copied in.
    for (int i = 0; i < 260; ++i) {
      char16_t c = pad.instanceName[i];
      upper[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    }
    LogWriteUtf16(u"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ");
    bool match = Joypad_Contains(upper, u"XBOX 360 FOR WINDOWS");
    if (!match) {
      LogWriteUtf16(u"不一致\n");
      LogWriteUtf16(u"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ");
      match = Joypad_Contains(upper, u"XBOX ONE FOR WINDOWS");
    }
    if (!match) {
      LogWriteUtf16(u"不一致\n");
      if (W.osVersion >= 268) {
        LogWriteUtf16(u"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
        match = Joypad_IsXInputDevice(pad.productGuid.Data1) != 0;
        if (!match) LogWriteUtf16(u"不一致\n");
      }
    }
    if (match) {
      LogWriteUtf16(u"一致\n");
      // The pad is dropped only if XInput pads are registered, as it would otherwise appear twice.
      // With XInput off or no XInput pad found, it is kept and used through DirectInput.
      if (Joypad_AnyXInputPad()) return Joypad_Abort(device, nullptr);
    }
  }

  // Built once, on the first pad opened. The 44 objects are 6 axes, 2 sliders, 4 POVs and 32
  // buttons. They are optional, so a pad lacking some of them still accepts the format.
  static const struct JoyFormat {
    DIOBJECTDATAFORMAT objects[44];
    DIDATAFORMAT format;
    JoyFormat() {
      const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
      const DWORD axis = DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE;
      int n = 0;
      // The six axes are consecutive 4-byte values at the start of DIJOYSTATE, so i * 4 is the
      // offset of axis i.
      for (DWORD i = 0; i < 6; ++i) objects[n++] = {axes[i], i * 4, axis, DIDOI_ASPECTPOSITION};
      for (DWORD i = 0; i < 2; ++i) objects[n++] = {&GUID_Slider, DIJOFS_SLIDER(i), axis, DIDOI_ASPECTPOSITION};
      for (DWORD i = 0; i < 4; ++i) {
        objects[n++] = {&GUID_POV, DIJOFS_POV(i), DIDFT_OPTIONAL | DIDFT_POV | DIDFT_ANYINSTANCE, 0};
      }
      for (DWORD i = 0; i < 32; ++i) {
        objects[n++] = {nullptr, DIJOFS_BUTTON(i), DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
      }
      // The format points at this object's own array, so the structure must stay where it was
      // built.
      format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 44, objects};
    }
  } kJoystickFormat;
  LogWriteUtf16(u"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
  hr = device->SetDataFormat(&kJoystickFormat.format);
  if (FAILED(hr)) {
    Joypad_LogError(hr);
    return Joypad_Abort(device, nullptr);
  }
  LogWriteUtf16(u"成功\n");

  bool levelSet = false;
  // Force feedback needs exclusive access, which is asked for only when pads are not to work in
  // the background. A refusal falls through to the shared background level.
  if (!S.joypadBackground) {
    LogWriteUtf16(u"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
    hr = device->SetCooperativeLevel(W.mainWindow, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
    Joypad_LogResult(hr);
    levelSet = SUCCEEDED(hr);
  }
  if (!levelSet) {
    LogWriteUtf16(u"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ");
    Joypad_LogResult(device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
  }

  for (int i = 0; i < 6; ++i) {
    LogPrintfUtf16(u"DirectInputDevice から取得する %s の値の範囲を設定... ", kAxisNames[i]);
    // Offsets address the axes through the data format, so SetDataFormat has to come before. The
    // range -1000..1000 is also what the XInput and winmm readers produce. A failure here, as for
    // an axis the pad lacks, is logged and does not reject the pad.
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), static_cast<DWORD>(i * 4), DIPH_BYOFFSET}, -1000, 1000};
    Joypad_LogResult(device->SetProperty(DIPROP_RANGE, &range.diph));
  }

  Input_EnsureDefaultDeadZone();
  pad.deadZone = S.defaultDeadZone;
  pad.deadZoneRatio = S.defaultDeadZoneRatio;

  LogWriteUtf16(u"DirectInputDevice のボタンの数を取得... ");
  DIDEVCAPS caps;
  std::memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  hr = device->GetCapabilities(&caps);
  if (FAILED(hr)) {
    Joypad_LogError(hr);
    return Joypad_Abort(device, nullptr);
  }
  pad.buttonCount = static_cast<int32_t>(caps.dwButtons);
  LogPrintfUtf16(u"成功　ボタンの数は %d 個です", pad.buttonCount);

  for (int i = 0; i < 6; ++i) {
    LogPrintfUtf16(u"DirectInputDevice の %s のデッドゾーンを設定... ", kAxisNames[i]);
    // The dead zone is a fraction with 65536 as the whole, and DirectInput wants 0..10000: 16384
    // becomes 2500.
    DIPROPDWORD dead = Joypad_DwordProperty(DIPH_BYOFFSET, static_cast<DWORD>(i * 4),
                                            static_cast<DWORD>(pad.deadZone * 10000 >> 16));
    Joypad_LogResult(device->SetProperty(DIPROP_DEADZONE, &dead.diph));
  }

  pad.motor[0].effect = nullptr;
  pad.motor[1].effect = nullptr;
  // The log numbers run against the motor numbers: its No.0 is the sine of motor 1, its No.1 the
  // constant force of motor 0.
  if (!S.joypadBackground) {
    LogWriteUtf16(u"DirectInputDevice の DirectInputEffect No.0 を作成... ");
    MotorEffect sine(1, 10000);
    hr = device->CreateEffect(GUID_Sine, &sine.effect, &pad.motor[1].effect, nullptr);
    Joypad_LogResult(hr);
    // A pad without force feedback stays usable: a null effect makes Joypad_CanVibrate answer 0
    // and the refresh skip that motor.
    if (FAILED(hr)) pad.motor[1].effect = nullptr;
    LogWriteUtf16(u"DirectInputDevice の DirectInputEffect No.1 を作成... ");
    MotorEffect constant(0, 10000);
    hr = device->CreateEffect(GUID_ConstantForce, &constant.effect, &pad.motor[0].effect, nullptr);
    Joypad_LogResult(hr);
    if (FAILED(hr)) pad.motor[0].effect = nullptr;
  }
  for (JoypadMotor& m : pad.motor) {
    m.playing = 0;
    // Full power is the default, so a motor set playing without a power of its own runs at the
    // maximum.
    m.power = 10000;
    m.started = 0;
    m.lastSentPower = 0;
  }

  LogWriteUtf16(u"DirectInputDevice の通知処理用の Event を作成... ");
  // A manual-reset event, initially not signalled. It can be tested repeatedly without losing the
  // signal, until the read routine resets it.
  HANDLE event = WinApi.CreateEventA != nullptr ? WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (event == nullptr) {
    Joypad_LogError(E_FAIL);  // the event call gives no result code of its own
    return Joypad_Abort(device, nullptr);
  }
  LogWriteUtf16(u"成功\n");
  LogWriteUtf16(u"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
  hr = device->SetEventNotification(event);
  // Stricter than FAILED: just the results 0 and 2 pass, so another success code such as 1 also
  // ends the set-up.
  if (hr != 0 && hr != 2) {
    Joypad_LogError(hr);
    return Joypad_Abort(device, event);
  }
  LogWriteUtf16(u"成功\n");

  LogWriteUtf16(u"DirectInputDevice のアクセス権を取得... ");
  // Acquiring comes last because data format, cooperative level and event cannot be changed on an
  // acquired device.
  hr = device->Acquire();
  // Foreground access cannot be acquired while the window is not in front, so the pad is tried
  // again at the background level before being given up.
  if (FAILED(hr)) {
    Joypad_LogError(hr);
    LogWriteUtf16(u"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
    hr = device->SetCooperativeLevel(W.mainWindow, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    if (FAILED(hr)) {
      Joypad_LogError(hr);
      return Joypad_Abort(device, event);
    }
    LogWriteUtf16(u"成功\n");
    LogWriteUtf16(u"DirectInputDevice のアクセス権を取得... ");
    hr = device->Acquire();
    if (FAILED(hr)) {
      Joypad_LogError(hr);
      return Joypad_Abort(device, event);
    }
  }
  LogWriteUtf16(u"成功\n");
  // The record takes over device and event only now. Until here they are locals, which is why
  // Joypad_Abort receives them as arguments.
  pad.device = device;
  pad.event = event;
  std::memset(&pad.di, 0, sizeof pad.di);
  LogPrintfUtf16(u"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", S.joypadCount);
  S.joypadCount += 1;
  LogWriteUtf16(u"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
  return S.joypadCount >= KV_MAX_JOYPADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Rebuilds the whole pad list. XInput pads take the lowest numbers, which both the twin test in
// Joypad_AddDirectInputDevice and the winmm id arithmetic rely on. Returns -1, with the old list
// untouched, if DirectInput is wanted but has no object yet.
int Joypad_Setup() {
  EnsureWinApiTable();
  if (!P.directInputOff && P.directInput == nullptr) return -1;
  Input_ReleaseJoypads();
  LogWriteUtf16(u"ジョイパッドの初期化... \n");
  S.joypadCount = 0;
  P.xinputPadCount = 0;
  LogPrintfUtf16(u"XInput 対応コントローラーのチェックを開始します");
  if (P.xinputModule != nullptr) {
    for (int i = 0; i < 4; ++i) {
      LogPrintfUtf16(u"XInput 対応コントローラー No.%d をチェック", i);
      XINPUT_STATE state{};
      if (P.xinputGetState == nullptr || P.xinputGetState(static_cast<DWORD>(i), &state) != 0) {
        LogPrintfUtf16(u"XInput 対応コントローラー No.%d の接続は確認できませんでした", i);
        // Empty XInput numbers leave no gap in the list: with numbers 0 and 2 connected,
        // joypads[0] has xinputIndex 0 and joypads[1] has xinputIndex 2.
        continue;
      }
      LogPrintfUtf16(u"XInput 対応コントローラー No.%d の接続を確認しました", i);
      JoypadState& pad = S.joypads[S.joypadCount];
      std::memset(&pad, 0, sizeof pad);
      pad.xinputIndex = i;
      Input_EnsureDefaultDeadZone();
      pad.deadZone = S.defaultDeadZone;
      pad.deadZoneRatio = S.defaultDeadZoneRatio;
      pad.buttonCount = 16;
      Joypad_CopyName(pad.instanceName, kXInputName);
      Joypad_CopyName(pad.productName, kXInputName);
      // A POV of 0 means up, so a centred one needs this value before the first read.
      for (uint32_t& pov : pad.di.Pov) pov = 0xFFFFFFFFu;
      LogPrintfUtf16(u"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", i, S.joypadCount);
      S.joypadCount += 1;
    }
  }
  P.xinputPadCount = S.joypadCount;
  LogPrintfUtf16(u"XInput 対応コントローラーのチェック完了");
  // Without DirectInput the list ends with the XInput pads, and InputPF_Start adds the winmm ones
  // afterwards.
  if (P.directInputOff) return 0;
  LogPrintfUtf16(u"DirectInput 対応ジョイパッドの列挙を開始します");
  // EnumDevices calls back before it returns, so the list is complete on the next line.
  P.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, Joypad_AddDirectInputDevice, nullptr, DIEDFL_ATTACHEDONLY);
  LogPrintfUtf16(u"DirectInput 対応ジョイパッドの列挙終了");
  return 0;
}

int Joypad_IsXInputDevice(uint32_t) {
  // The locator of WMI is the first step of the search by PnP ids; where it
  // cannot be created (as here, where no WMI server is registered) the test
  // answers no. Everything made is released again.
  EnsureWinApiTable();
  // CoUninitialize may balance only a successful CoInitializeEx, so the outcome is remembered for
  // the end of the function.
  bool initialized = WinApi.CoInitializeEx != nullptr && SUCCEEDED(WinApi.CoInitializeEx(nullptr, 0));
  IUnknown* locator = nullptr;
  int result = 0;
  if (WinApi.CoCreateInstance != nullptr &&
      SUCCEEDED(WinApi.CoCreateInstance(kClsidWbemLocator, nullptr, 1, kIidWbemLocator,
                                        reinterpret_cast<void**>(&locator))) &&
      locator != nullptr) {
    locator->Release();  // no query interface of WMI is declared on this platform
  }
  if (initialized && WinApi.CoUninitialize != nullptr) WinApi.CoUninitialize();
  return result;
}

// Devices are released first and the records cleared afterwards. XInput and winmm pads have no
// device and are just cleared.
int Joypad_ReleaseAll() {
  EnsureWinApiTable();
  for (int i = 0; i < S.joypadCount; ++i) {
    if (S.joypads[i].device != nullptr) Joypad_ReleaseDevice(S.joypads[i]);
  }
  for (int i = 0; i < S.joypadCount; ++i) std::memset(&S.joypads[i], 0, sizeof S.joypads[i]);
  S.joypadCount = 0;
  return 0;
}

// An XInput pad is taken to have both motors. A DirectInput pad needs the effect of that motor,
// and a winmm pad gives 0.
int Joypad_CanVibrate(const JoypadState* pad, int motor) {
  if (pad == nullptr || motor < 0 || motor > 1) return 0;
  if (pad->xinputIndex >= 0) return 1;
  return pad->device != nullptr && pad->motor[motor].effect != nullptr ? 1 : 0;
}

// Sends a changed pad->deadZone to the six axes of an open device. XInput and winmm pads have no
// device and apply the value during each read instead.
int Joypad_ApplyDeadZone(JoypadState* pad) {
  if (pad == nullptr || pad->device == nullptr) return 0;
  for (DWORD i = 0; i < 6; ++i) {
    DIPROPDWORD dead = Joypad_DwordProperty(DIPH_BYOFFSET, i * 4, static_cast<DWORD>(pad->deadZone * 10000 >> 16));
    pad->device->SetProperty(DIPROP_DEADZONE, &dead.diph);
  }
  return 0;
}

// Brings the motors in line with the playing and power fields. A forced call also works when pads
// are in background mode, but there it passes active as false and so turns the motors off.
int Joypad_RefreshVibration(int force) {
  if (!P.directInputOff && P.directInput == nullptr) return 0;
  if (W.runWhileInactive) force = 1;
  if (S.joypadBackground && !force) return 0;
  int now = ClockMs();
  for (int i = 0; i < S.joypadCount; ++i) {
    JoypadState& pad = S.joypads[i];
    if (pad.xinputIndex >= 0) {
      // XInput can vibrate without the window in front, so force is enough. The DirectInput branch
      // below depends on W.active, because its effects need exclusive foreground access.
      Joypad_RefreshXInput(pad, (W.active || force) && !S.joypadBackground, force, now);
    } else if (pad.device != nullptr) {
      Joypad_RefreshDirectInput(pad, W.active && !S.joypadBackground, now);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- queries

int GetJoypadKind(int inputType) {
  if (!W.inActivation) WaitWhileInactive();
  if (!S.on) return Input_AutoStart();
  // Removing the keyboard flag leaves the pad number, which counts from 1, so pad 1 is joypads[0].
  int number = inputType & ~KV_INPUT_KEYBOARD;
  if (number < 1 || number > S.joypadCount) return -1;
  const JoypadState& pad = S.joypads[number - 1];
  if (pad.xinputIndex >= 0) return 2;
  // A winmm pad has no product GUID to look up.
  if (pad.device == nullptr) return -1;
  static const BYTE kPidVid[8] = {0, 0, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44};
  const GUID& g = pad.productGuid;
  // Only a GUID with this fixed tail carries the vendor and product ids in Data1. Others count as
  // unknown, kind 0.
  if (g.Data2 != 0 || g.Data3 != 0 || std::memcmp(g.Data4, kPidVid, 8) != 0) return 0;
  // The low half is the vendor, the high half the product: Data1 0x028E045E gives 0x045E and
  // 0x028E, which is kind 1.
  uint32_t vendor = g.Data1 & 0xFFFF, product = g.Data1 >> 16;
  static const struct {
    int kind;
    uint32_t vendor, product;
  } kKinds[] = {{1, 0x045E, 0x028E}, {2, 0x045E, 0x02FF}, {3, 0x054C, 0x0268}, {4, 0x054C, 0x05C4},
                {4, 0x054C, 0x09CC}, {5, 0x054C, 0x0CE6}, {6, 0x057E, 0x2006}, {7, 0x057E, 0x2007},
                {8, 0x057E, 0x2009}, {9, 0x0F0D, 0x00C1}};
  for (const auto& k : kKinds) {
    if (k.vendor == vendor && k.product == product) return k.kind;
  }
  return 0;
}

// Either buffer may be null, and one that is given needs room for 260 units. On an error the
// buffers are left as they were.
int GetJoypadDeviceNameW(int inputType, char16_t* instanceName, char16_t* productName) {
  if (!W.inActivation) WaitWhileInactive();
  if (!S.on) return Input_AutoStart();
  int number = inputType & ~KV_INPUT_KEYBOARD;
  if (number < 1 || number > S.joypadCount) return -1;
  const JoypadState& pad = S.joypads[number - 1];
  if (pad.xinputIndex < 0 && pad.device == nullptr) return -1;  // a winmm pad has no names
  if (instanceName != nullptr) Joypad_CopyName(instanceName, pad.instanceName);
  if (productName != nullptr) Joypad_CopyName(productName, pad.productName);
  return 0;
}

// Unlike the wide version, this one writes to the buffers on errors too: they receive an empty
// string along with the error result.
int GetJoypadDeviceName(int inputType, char* instanceName, char* productName) {
  if (!W.inActivation) WaitWhileInactive();
  const char16_t empty[1] = {0};
  const char16_t* instance = empty;
  const char16_t* product = empty;
  int result;
  if (S.on) {
    int number = inputType & ~KV_INPUT_KEYBOARD;
    const JoypadState* pad = number >= 1 && number <= S.joypadCount ? &S.joypads[number - 1] : nullptr;
    if (pad != nullptr && (pad->xinputIndex >= 0 || pad->device != nullptr)) {
      instance = pad->instanceName;
      product = pad->productName;
      result = 0;
    } else {
      result = -1;
    }
  } else {
    result = Input_AutoStart();
  }
  // The caller's buffers hold 260 characters; a longer narrow name is cut
  // at a whole character rather than written past them.
  if (instanceName != nullptr) {
    // Makes the buffer a valid empty string before the conversion writes to it.
    instanceName[0] = 0;
    Text_Convert(instance, -1, GetWideEncoding(), instanceName, 260, GetNarrowEncoding());
  }
  if (productName != nullptr) {
    productName[0] = 0;
    Text_Convert(product, -1, GetWideEncoding(), productName, 260, GetNarrowEncoding());
  }
  return result;
}

// Takes an index from 0, not an input type with a number from 1. The GUIDs are asked of the device
// itself, so XInput and winmm pads give -1.
int GetJoypadGuids(int index, GUID* instanceGuid, GUID* productGuid) {
  if (index < 0 || index >= S.joypadCount) return -1;
  JoypadState& pad = S.joypads[index];
  if (pad.device == nullptr) return -1;
  DIDEVICEINSTANCEW info;
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;
  if (FAILED(pad.device->GetDeviceInfo(&info))) return -1;
  if (instanceGuid != nullptr) *instanceGuid = info.guidInstance;
  if (productGuid != nullptr) *productGuid = info.guidProduct;
  return 0;
}
