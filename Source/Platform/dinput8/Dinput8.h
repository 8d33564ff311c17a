// Korvan platform layer: dinput8.dll. The DirectInput object enumerates and
// creates the system keyboard and mouse (user32's key table and SDL's mouse)
// and one game controller per SDL joystick; devices map their objects into
// the application's data format, read immediate state and keep buffered data
// while acquired, honour foreground and exclusive cooperative levels, and
// play force-feedback effects as the device's rumble.
#pragma once

#include <dinput.h>

#include "joystick/Joystick.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace dinput8 {

HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, IUnknown* outer);
// A DirectInput object that still needs Initialize (CoCreateInstance of CLSID_DirectInput8).
HRESULT Dinput8_CreateObject(REFIID iid, void** object);

// ---- shared by the module's files

inline constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
bool Dinput_SameGuid(const GUID& a, const GUID& b);
// QueryInterface of an object with one interface besides IUnknown.
template <typename Interface, typename Object>
HRESULT Dinput_Query(Object* self, const IID& own, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!Dinput_SameGuid(iid, kIidUnknown) && !Dinput_SameGuid(iid, own)) return E_NOINTERFACE;
  self->AddRef();
  *object = static_cast<Interface*>(self);
  return S_OK;
}
// One lock for all devices and effects: user32's and the joystick module's
// listeners reach every device from the SDL thread.
std::mutex& Dinput_Lock();
// Milliseconds of a steady clock.
uint64_t Dinput_NowMs();
// Starts listening to user32 and the joystick module (once).
void Dinput_Listen();

// The instance GUID of the game controller with SDL instance id `id`, and back.
GUID Dinput_JoystickGuid(int id);
bool Dinput_JoystickOfGuid(const GUID& guid, int* id);
// The description of a device (keyboard, mouse or a joystick's).
void Dinput_DescribeKeyboard(DIDEVICEINSTANCEW* out);
void Dinput_DescribeMouse(DIDEVICEINSTANCEW* out);
void Dinput_DescribeJoystick(const joystick::JoyDevice& device, DIDEVICEINSTANCEW* out);

enum class DeviceKind { Keyboard, Mouse, Joystick };
enum class ObjectKind { Axis, Button, Pov };

// One control of a device.
struct DeviceObject {
  const GUID* Type;
  ObjectKind Kind;
  DWORD Id;    // DIDFT_ type bits, instance, FF actuator flag
  int Source;  // key code; mouse axis or button; joystick layout axis, button or point of view
  LONG Min = 0;  // axis range, dead zone and saturation (0..10000)
  LONG Max = 65535;
  DWORD DeadZone = 0;
  DWORD Saturation = 10000;
  int Offset = -1;    // in the application's data format, -1 when not in it
  LONG Reported = 0;  // the value the application saw last (joysticks)
};

class Effect;

class Device final : public IDirectInputDevice8W {
 public:
  Device(DeviceKind kind, const joystick::JoyDevice* joystick);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override;
  HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override;
  HRESULT STDMETHODCALLTYPE GetProperty(DIPROPGUID property, LPDIPROPHEADER header) override;
  HRESULT STDMETHODCALLTYPE SetProperty(DIPROPGUID property, LPCDIPROPHEADER header) override;
  HRESULT STDMETHODCALLTYPE Acquire() override;
  HRESULT STDMETHODCALLTYPE Unacquire() override;
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override;
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override;
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) override;
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetObjectInfo(DIDEVICEOBJECTINSTANCEW*, DWORD, DWORD) override;
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW instance) override;
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override;
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, const GUID&) override;
  HRESULT STDMETHODCALLTYPE CreateEffect(const GUID& type, LPCDIEFFECT effect, LPDIRECTINPUTEFFECT* out,
                                         IUnknown* outer) override;
  HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override;
  HRESULT STDMETHODCALLTYPE GetEffectInfo(DIEFFECTINFOW*, const GUID&) override;
  HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override;
  HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override;
  HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE*) override;
  HRESULT STDMETHODCALLTYPE Poll() override;
  HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, const DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override;
  HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR, DWORD, DIFILEEFFECT*, DWORD) override;
  HRESULT STDMETHODCALLTYPE BuildActionMap(DIACTIONFORMATW*, LPCWSTR, DWORD) override;
  HRESULT STDMETHODCALLTYPE SetActionMap(DIACTIONFORMATW*, LPCWSTR, DWORD) override;
  HRESULT STDMETHODCALLTYPE GetImageInfo(DIDEVICEIMAGEINFOHEADERW*) override;

  // ---- for the listeners and effects, with the lock held
  DeviceKind Kind() const { return kind_; }
  int JoystickId() const { return joystick_.Id; }
  void OnKeyLocked(int code, bool down);
  void OnMouseMoveLocked(const int delta[3]);
  void OnMouseButtonLocked(int button, bool down);
  void SignalLocked();
  bool ExclusiveAcquiredLocked() const;
  bool CanVibrate() const { return kind_ == DeviceKind::Joystick && joystick_.Rumble; }
  void AddEffectLocked(Effect* effect) { effects_.push_back(effect); }
  void RemoveEffectLocked(Effect* effect);
  void StopEffectsLocked(const Effect* except);
  // Sends the motor speeds of the effects playing now to the device: when
  // forced (an effect was started, changed or stopped), or when they changed
  // because an effect ran out.
  void UpdateRumbleLocked(bool force);
  // The object that an effect's axis names (by offset or by id), or null.
  const DeviceObject* FindEffectAxisLocked(DWORD value, bool byOffset) const;

 private:
  ~Device() = default;
  void BuildObjects();
  DeviceObject* FindObjectLocked(DWORD how, DWORD value);
  HRESULT PropertyTargetLocked(uintptr_t which, LPCDIPROPHEADER header, DeviceObject** object);
  // Reads what the device shows before the lock is taken (user32 and SDL are
  // reached without holding it).
  struct Snapshot {
    bool Foreground = true;
    bool Attached = true;
    BYTE Keys[256] = {};
    joystick::JoyLayout Layout;
  };
  void TakeSnapshot(Snapshot* snapshot);
  // Applies a snapshot: a lost foreground or device unacquires (false).
  bool ApplySnapshotLocked(const Snapshot& snapshot);
  LONG ObjectValueLocked(const DeviceObject& object, const Snapshot& snapshot) const;
  void AppendLocked(const DeviceObject& object, LONG value);
  void LoseLocked();

  std::atomic<ULONG> refs_{1};
  DeviceKind kind_;
  joystick::JoyDevice joystick_;
  std::vector<DeviceObject> objects_;
  bool formatSet_ = false;
  DWORD dataSize_ = 0;
  std::vector<DWORD> centredPovs_;  // offsets of data-format points of view the device lacks
  bool acquired_ = false;
  HWND window_ = nullptr;
  DWORD level_ = DISCL_BACKGROUND | DISCL_NONEXCLUSIVE;
  HANDLE event_ = nullptr;
  DWORD bufferSize_ = 0;
  std::deque<DIDEVICEOBJECTDATA> buffer_;
  bool overflow_ = false;
  bool relative_ = true;  // the mouse's axis mode
  LONG mouseDelta_[3] = {};
  LONG mouseTotal_[3] = {};
  DWORD gain_ = 10000;
  DWORD autoCenter_ = DIPROPAUTOCENTER_ON;
  std::vector<Effect*> effects_;
  WORD sentLow_ = 0;  // the motor speeds last sent
  WORD sentHigh_ = 0;
};

class Effect final : public IDirectInputEffect {
 public:
  Effect(Device* device, const GUID& type);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, const GUID&) override;
  HRESULT STDMETHODCALLTYPE GetEffectGuid(GUID* type) override;
  HRESULT STDMETHODCALLTYPE GetParameters(LPDIEFFECT, DWORD) override;
  HRESULT STDMETHODCALLTYPE SetParameters(LPCDIEFFECT effect, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Start(DWORD iterations, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetEffectStatus(LPDWORD flags) override;
  HRESULT STDMETHODCALLTYPE Download() override;
  HRESULT STDMETHODCALLTYPE Unload() override;
  HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE*) override;

  // ---- for the device, with the lock held
  HRESULT SetParametersLocked(LPCDIEFFECT effect, DWORD flags);
  bool PlayingLocked(uint64_t now) const;
  // The effect's strength now (0..10000) and the motor it drives (0 low, 1 high).
  DWORD LevelLocked() const;
  int Motor() const { return motor_; }
  // Milliseconds until it stops by itself, INFINITE when it plays until stopped.
  DWORD RemainingLocked(uint64_t now) const;
  void StopLocked() { playing_ = false; }

 private:
  ~Effect() = default;
  HRESULT StartLocked(DWORD iterations, DWORD flags);

  std::atomic<ULONG> refs_{1};
  Device* device_;  // holds a reference
  GUID type_;
  int motor_;
  DWORD duration_ = INFINITE;  // microseconds
  DWORD gain_ = 10000;
  DWORD startDelay_ = 0;  // microseconds
  bool axesSet_ = false;
  bool paramsSet_ = false;
  LONG magnitude_ = 0;
  bool playing_ = false;
  uint64_t startAt_ = 0;    // Dinput_NowMs when it is heard (after the start delay)
  uint64_t playUntil_ = 0;  // 0: until stopped
};

}  // namespace dinput8
