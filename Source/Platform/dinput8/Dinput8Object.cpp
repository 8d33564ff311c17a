// Korvan platform layer: the DirectInput 8 object: version checks, device
// enumeration (keyboard, mouse, then SDL's joysticks in order of attachment)
// and device creation; the listeners that feed the devices.
#include "dinput8/Dinput8.h"
#include "user32/User32.h"

#include <chrono>
#include <cstring>

namespace dinput8 {

namespace {

// Instance GUIDs of game controllers: the SDL instance id, then a fixed tag.
constexpr WORD kJoyData2 = 0x4B56;  // "KV"
constexpr WORD kJoyData3 = 0x4A53;  // "JS"
// Dinput_JoystickOfGuid compares the whole tag, so changing any part of it makes instance GUIDs
// that programs have saved stop matching.
constexpr BYTE kJoyData4[8] = {'K', 'V', 'P', 'A', 'D', 0x00, 0x00, 0x01};

// Windows names a controller that XInput serves like this in DirectInput;
// programs tell XInput pads apart from other controllers by it.
constexpr char16_t kXInputName[] = u"Controller (XBOX 360 For Windows)";

// The one mutex that Dinput_Lock hands out, shared by the effects and their devices. It is not
// recursive, so code holding it must call the Locked methods.
std::mutex g_lock;

void Dinput_CopyName(WCHAR* out, const std::u16string& name) {
  // Names are cut to MAX_PATH - 1 units to leave room for the terminator; `out` must hold MAX_PATH
  // of them.
  size_t n = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
  std::memcpy(out, name.data(), n * sizeof(WCHAR));
  out[n] = 0;
}

// Objects come in two states. DirectInput8Create makes them initialized; those from
// Dinput8_CreateObject refuse to create, enumerate or query devices until Initialize succeeds.
class DirectInput8 final : public IDirectInput8W {
 public:
  explicit DirectInput8(bool initialized) : initialized_(initialized) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Dinput_Query<IDirectInput8W>(this, IID_IDirectInput8W, iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateDevice(const GUID& guid, LPDIRECTINPUTDEVICE8W* out, IUnknown* outer) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return DIERR_NOAGGREGATION;
    if (!initialized_) return DIERR_NOTINITIALIZED;
    int id = -1;
    joystick::JoyDevice joy;
    if (Dinput_SameGuid(guid, GUID_SysKeyboard)) {
      *out = new Device(DeviceKind::Keyboard, nullptr);
    } else if (Dinput_SameGuid(guid, GUID_SysMouse)) {
      *out = new Device(DeviceKind::Mouse, nullptr);
    } else if (Dinput_JoystickOfGuid(guid, &id) && Dinput_FindAttached(id, &joy)) {
      *out = new Device(DeviceKind::Joystick, &joy);
    } else {
      // Also the answer for a well-formed controller GUID whose controller is no longer attached;
      // GetDeviceStatus tells that case apart with DI_NOTATTACHED.
      return DIERR_DEVICENOTREG;
    }
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                                        DWORD flags) override {
    // Of these flags only DIEDFL_FORCEFEEDBACK changes the result; the others are accepted without
    // effect.
    constexpr DWORD kKnownFlags = DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK | 0x00010000u | 0x00020000u | 0x00040000u;
    if (callback == nullptr || (flags & ~kKnownFlags) != 0) return DIERR_INVALIDPARAM;
    // `type` is either a device class, up to DI8DEVCLASS_GAMECTRL, or a single device type from
    // DI8DEVTYPE_DEVICE on. Values in the gap between the two ranges are refused.
    if (type > DI8DEVCLASS_GAMECTRL && (type < DI8DEVTYPE_DEVICE || type > 0x1Du)) return DIERR_INVALIDPARAM;
    if (!initialized_) return DIERR_NOTINITIALIZED;
    // The list is complete before the first callback, so what the callback does cannot disturb the
    // walk. The entries live in this vector, and the pointer given to the callback is good only
    // during the enumeration.
    std::vector<DIDEVICEINSTANCEW> found;
    DIDEVICEINSTANCEW d;
    Dinput_DescribeKeyboard(&d);
    found.push_back(d);
    Dinput_DescribeMouse(&d);
    found.push_back(d);
    std::vector<joystick::JoyDevice> pads = joystick::Joy_Devices();
    // Runs parallel to `found`: entry i of both describes the same device, so both must grow
    // together.
    std::vector<bool> rumble(found.size(), false);  // the keyboard and the mouse have no motors
    for (const joystick::JoyDevice& pad : pads) {
      Dinput_DescribeJoystick(pad, &d);
      found.push_back(d);
      rumble.push_back(pad.Rumble);
    }
    for (size_t i = 0; i < found.size(); ++i) {
      BYTE kind = GET_DIDEVICE_TYPE(found[i].dwDevType);
      bool wanted;
      switch (type) {
        case DI8DEVCLASS_ALL: wanted = true; break;
        case DI8DEVCLASS_DEVICE: wanted = kind == DI8DEVTYPE_DEVICE; break;
        case DI8DEVCLASS_POINTER: wanted = kind == DI8DEVTYPE_MOUSE; break;
        case DI8DEVCLASS_KEYBOARD: wanted = kind == DI8DEVTYPE_KEYBOARD; break;
        // Mouse and keyboard types are numbered below DI8DEVTYPE_JOYSTICK, so this takes
        // joysticks, gamepads and the game controller types after them.
        case DI8DEVCLASS_GAMECTRL: wanted = kind >= DI8DEVTYPE_JOYSTICK && kind != DI8DEVTYPE_DEVICE; break;
        default: wanted = kind == type; break;
      }
      if ((flags & DIEDFL_FORCEFEEDBACK) != 0 && !rumble[i]) wanted = false;
      // A callback that stops the enumeration early still makes the call succeed.
      if (wanted && callback(&found[i], context) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceStatus(const GUID& guid) override {
    if (!initialized_) return DIERR_NOTINITIALIZED;
    if (Dinput_SameGuid(guid, GUID_SysKeyboard) || Dinput_SameGuid(guid, GUID_SysMouse)) return DI_OK;
    int id = -1;
    joystick::JoyDevice joy;
    if (!Dinput_JoystickOfGuid(guid, &id)) return DIERR_DEVICENOTREG;
    // A GUID of the right form is a known device even when unplugged, hence a success code instead
    // of an error.
    return Dinput_FindAttached(id, &joy) ? DI_OK : DI_NOTATTACHED;
  }

  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }

  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version) override {
    // Exactly DIRECTINPUT_VERSION is accepted; the two errors tell the caller on which side it
    // missed. DirectInput8Create makes the same checks.
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (instance == nullptr) return DIERR_INVALIDPARAM;
    initialized_ = true;
    Dinput_Listen();
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE FindDevice(const GUID&, LPCWSTR, GUID*) override { return DIERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, DIACTIONFORMATW*, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                                   DWORD) override {
    return DIERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, DICONFIGUREDEVICESPARAMSW*, DWORD,
                                             LPVOID) override {
    return DIERR_UNSUPPORTED;
  }

 private:
  // The attached joystick with instance id `id`.
  static bool Dinput_FindAttached(int id, joystick::JoyDevice* joy) {
    // Asks for the present list on each call, so a controller plugged in or removed since the last
    // enumeration is noticed.
    for (const joystick::JoyDevice& d : joystick::Joy_Devices()) {
      if (d.Id == id) {
        *joy = d;
        return true;
      }
    }
    return false;
  }

  std::atomic<ULONG> refs_{1};
  bool initialized_;
};

HRESULT Dinput_Create(bool initialized, REFIID iid, void** out) {
  auto* object = new DirectInput8(initialized);
  HRESULT result = object->QueryInterface(iid, out);
  // Drops the creation reference. After a successful query the caller's reference remains; after a
  // failed one this deletes the object.
  object->Release();
  return result;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

bool Dinput_SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

std::mutex& Dinput_Lock() { return g_lock; }

uint64_t Dinput_NowMs() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so effect end times hold. Its
  // starting point is arbitrary: only differences between two readings mean anything.
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Instance id 3 gives a GUID with Data1 = 3 and the fixed tag; Dinput_JoystickOfGuid reverses it.
GUID Dinput_JoystickGuid(int id) {
  GUID g{static_cast<uint32_t>(id), kJoyData2, kJoyData3, {}};
  std::memcpy(g.Data4, kJoyData4, sizeof g.Data4);
  return g;
}

bool Dinput_JoystickOfGuid(const GUID& guid, int* id) {
  if (guid.Data2 != kJoyData2 || guid.Data3 != kJoyData3 || std::memcmp(guid.Data4, kJoyData4, 8) != 0) return false;
  // A larger value would turn into a negative id. `id` is written only on success.
  if (guid.Data1 > 0x7FFFFFFFu) return false;
  *id = static_cast<int>(guid.Data1);
  return true;
}

// The keyboard and the mouse are their own products.
void Dinput_DescribeSystem(DIDEVICEINSTANCEW* out, const GUID& guid, DWORD type, const char16_t* name, WORD usage) {
  *out = DIDEVICEINSTANCEW{};
  out->dwSize = sizeof *out;
  out->guidInstance = guid;
  out->guidProduct = guid;
  out->dwDevType = type;
  Dinput_CopyName(out->tszInstanceName, name);
  Dinput_CopyName(out->tszProductName, name);
  // Usage page 1 is HID's generic desktop page, where 6 is a keyboard, 2 a mouse, 5 a gamepad and
  // 4 a joystick.
  out->wUsagePage = 1;
  out->wUsage = usage;
}

void Dinput_DescribeKeyboard(DIDEVICEINSTANCEW* out) {
  Dinput_DescribeSystem(out, GUID_SysKeyboard, DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8), u"Keyboard", 6);
}

void Dinput_DescribeMouse(DIDEVICEINSTANCEW* out) {
  Dinput_DescribeSystem(out, GUID_SysMouse, DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_TRADITIONAL << 8), u"Mouse", 2);
}

// The product GUID carries the USB ids as Windows puts them: product id in
// the high word of Data1, vendor id in the low word, then "PIDVID".
void Dinput_DescribeJoystick(const joystick::JoyDevice& device, DIDEVICEINSTANCEW* out) {
  *out = DIDEVICEINSTANCEW{};
  out->dwSize = sizeof *out;
  out->guidInstance = Dinput_JoystickGuid(device.Id);
  // Product 0x1234 of vendor 0x5678 gives Data1 = 0x12345678. Two controllers of one model share
  // this GUID and differ in guidInstance.
  out->guidProduct = GUID{(static_cast<uint32_t>(device.Product) << 16) | device.Vendor, 0, 0,
                          {0x00, 0x00, 'P', 'I', 'D', 'V', 'I', 'D'}};
  BYTE type = device.Controller ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK;
  // The standard subtype has the same value for gamepads and joysticks, so one constant serves
  // both.
  out->dwDevType = type | (DI8DEVTYPEGAMEPAD_STANDARD << 8) | DIDEVTYPE_HID;
  // Only the instance name is replaced; the controller's own name stays readable as the product
  // name.
  Dinput_CopyName(out->tszInstanceName, device.Controller ? std::u16string(kXInputName) : device.Name);
  Dinput_CopyName(out->tszProductName, device.Name);
  out->wUsagePage = 1;
  out->wUsage = device.Controller ? 5 : 4;
}

// ---------------------------------------------------------------- entry points

HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, IUnknown* outer) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return DIERR_NOAGGREGATION;
  if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  if (instance == nullptr) return DIERR_INVALIDPARAM;
  // The listeners are asked for before the object exists, so its devices have their input feed
  // from the start.
  Dinput_Listen();
  return Dinput_Create(true, iid, out);
}

HRESULT Dinput8_CreateObject(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Made uninitialized, as COM creation passes no instance or version; the program must call
  // Initialize, which also starts the listeners.
  return Dinput_Create(false, iid, object);
}

}  // namespace dinput8
