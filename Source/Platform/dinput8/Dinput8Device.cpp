// Korvan platform layer: DirectInput devices. Each device lists its objects
// (keys, mouse axes and buttons, a joystick's axes, buttons and points of
// view); SetDataFormat maps them onto the application's structure by GUID,
// type and instance, as DirectInput matches them. Keyboard and mouse data
// arrive through user32's input sink while the device is acquired; a
// joystick is read from the joystick module at every Poll, GetDeviceState and
// GetDeviceData, and its changes become buffered data then.
#include "dinput8/Dinput8.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace dinput8 {

namespace {

constexpr DWORD kSupportedLevels = DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND | DISCL_NOWINKEY;
constexpr DWORD kDidftTypeMask = 0xFFu;
constexpr DWORD kDidftIdMask = 0x00FFFFFFu;  // type bits and instance
constexpr int kMouseButtons = 5;

// Under Dinput_Lock().
std::vector<Device*> g_devices;
// Buttons held now, shared by all mouse devices. It is kept up to date even while no device is
// acquired, so a device acquired later still reads a button that was already down.
bool g_mouseButtons[kMouseButtons] = {};
// One counter for all devices, so buffered entries taken from different devices can be put in
// order. It advances only when an entry is stored; data lost to a full buffer uses no number.
DWORD g_sequence = 0;

// Indexed by the joystick module's axis number. The last two axes share the slider GUID, so only
// the instance number in the object's Id tells them apart.
const GUID* const kAxisGuids[joystick::kAxisCount] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,  &GUID_RxAxis,
                                                      &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};

// A raw axis (-32768..32767) through the object's dead zone, saturation and range.
LONG Dinput_ScaleAxis(LONG raw, const DeviceObject& o) {
  // The two halves of the raw range differ by one, so each has its own divisor: -32768 gives
  // exactly -1 and 32767 gives exactly 1.
  double p = raw < 0 ? raw / 32768.0 : raw / 32767.0;
  double magnitude = std::fabs(p);
  // Dead zone and saturation are stored in ten-thousandths of the travel from the centre to an
  // end.
  double dead = o.DeadZone / 10000.0;
  double saturation = o.Saturation / 10000.0;
  double v;
  // With a dead zone of 2000, a saturation of 8000 and a range of -1000..1000, raw -16384 gives p
  // = -0.5, v = (0.5 - 0.2) / 0.6 = 0.5, then -0.5 with its sign back, and a result of -500.
  if (magnitude <= dead) {
    v = 0.0;
  } else if (magnitude >= saturation || saturation <= dead) {
    // A saturation at or below the dead zone leaves no slope between them: all that lies beyond
    // the dead zone counts as full travel, and the division below never meets a zero or negative
    // divisor.
    v = 1.0;
  } else {
    v = (magnitude - dead) / (saturation - dead);
  }
  if (p < 0) v = -v;
  // Maps -1..1 onto Min..Max, so a resting axis reads the middle of its range. Max becomes a
  // double before the subtraction because the width of a range such as LONG_MIN..LONG_MAX does not
  // fit a LONG.
  double out = o.Min + (v + 1.0) * (static_cast<double>(o.Max) - o.Min) / 2.0;
  // Rounds to the nearest whole number, with halves going up, for negative results too, where a
  // bare cast would cut towards zero. A resting axis with the range 0..65535 gives 32767.5 and so
  // 32768.
  return static_cast<LONG>(std::floor(out + 0.5));
}

// The lock is held over the whole walk, so no device can leave g_devices and be deleted midway.
// The mutex is not recursive: methods whose names end in Locked expect it held and must not take
// it again.
void Dinput_OnKey(int code, bool down) {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  for (Device* d : g_devices) {
    if (d->Kind() == DeviceKind::Keyboard) d->OnKeyLocked(code, down);
  }
}

void Dinput_OnMouseMove(int dx, int dy, int wheel) {
  // The order matches the Source numbers 0, 1 and 2 that BuildObjects gives the mouse axes.
  const int delta[3] = {dx, dy, wheel};
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  for (Device* d : g_devices) {
    if (d->Kind() == DeviceKind::Mouse) d->OnMouseMoveLocked(delta);
  }
}

void Dinput_OnMouseButton(int button, bool down) {
  if (button < 0 || button >= kMouseButtons) return;
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  // Recorded before the devices are told, and whether or not they are acquired, since
  // OnMouseButtonLocked ignores the change on a device that is not.
  g_mouseButtons[button] = down;
  for (Device* d : g_devices) {
    if (d->Kind() == DeviceKind::Mouse) d->OnMouseButtonLocked(button, down);
  }
}

// Only wakes the application through its event. Nothing is buffered here: the change is found when
// the next read compares a fresh layout with the values last reported.
void Dinput_OnJoystick(int id) {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  for (Device* d : g_devices) {
    if (d->Kind() == DeviceKind::Joystick && d->JoystickId() == id) d->SignalLocked();
  }
}

const user32::User32InputSink kSink = {Dinput_OnKey, Dinput_OnMouseMove, Dinput_OnMouseButton};

// The property a header names must come with its own structure's size.
bool Dinput_HeaderFits(LPCDIPROPHEADER header, DWORD size) {
  // The null test comes first because the other two read the header. Callers must pass this check
  // before they use the header as the larger structure it begins.
  return header != nullptr && header->dwHeaderSize == sizeof(DIPROPHEADER) && header->dwSize == size;
}

}  // namespace

void Dinput_Listen() {
  static std::once_flag once;
  // The sink and the listener are registered once for the process, however many callers arrive,
  // while Joy_Start below is tried at every call.
  std::call_once(once, [] {
    user32::User32_SetInputSink(&kSink);
    joystick::Joy_SetListener(Dinput_OnJoystick);
  });
  joystick::Joy_Start();  // only the SDL thread can start it; a later call from there will
}

// ---------------------------------------------------------------- life

Device::Device(DeviceKind kind, const joystick::JoyDevice* joystick) : kind_(kind) {
  // The description is copied, so the caller's JoyDevice need not outlive this constructor.
  if (joystick != nullptr) joystick_ = *joystick;
  // The object list is complete before the device joins g_devices; from then on an input callback
  // on another thread may walk it.
  BuildObjects();
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  g_devices.push_back(this);
}

// Fills objects_ in the order SetDataFormat searches it. Each object's Id joins its type bits and
// its instance number; Source is the index used to look up its value in the key array, the mouse
// state or the joystick layout.
void Device::BuildObjects() {
  switch (kind_) {
    case DeviceKind::Keyboard: {
      BYTE codes[256];
      int count = user32::User32_DirectInputKeyCodes(codes);
      for (int i = 0; i < count; ++i) {
        // The key code serves as both instance and Source. Code 0x1E, for example, gets the Id
        // 0x1E04: the instance from bit 8 up, and the push button type 4 in the low byte.
        objects_.push_back(DeviceObject{&GUID_Key, ObjectKind::Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(codes[i]), codes[i]});
      }
      break;
    }
    case DeviceKind::Mouse: {
      const GUID* axes[3] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis};
      for (int i = 0; i < 3; ++i) {
        objects_.push_back(DeviceObject{axes[i], ObjectKind::Axis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(i), i});
      }
      for (int i = 0; i < kMouseButtons; ++i) {
        objects_.push_back(DeviceObject{&GUID_Button, ObjectKind::Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), i});
      }
      break;
    }
    case DeviceKind::Joystick: {
      for (int k = 0; k < joystick::kAxisCount; ++k) {
        // A missing axis is skipped but the others keep their numbers, so instances can have gaps:
        // with only axes 0 and 2 present, the instances are 0 and 2.
        if ((joystick_.AxisMask & (1u << k)) == 0) continue;
        DWORD id = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(k);
        // Marks the axes that FindEffectAxisLocked will accept and that a data format entry asking
        // for an actuator can match.
        if (joystick_.Rumble && (k == joystick::kAxisX || k == joystick::kAxisY)) id |= DIDFT_FFACTUATOR;
        objects_.push_back(DeviceObject{kAxisGuids[k], ObjectKind::Axis, id, k});
      }
      for (int i = 0; i < joystick_.Buttons; ++i) {
        objects_.push_back(DeviceObject{&GUID_Button, ObjectKind::Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), i});
      }
      for (int i = 0; i < joystick_.Povs; ++i) {
        objects_.push_back(DeviceObject{&GUID_POV, ObjectKind::Pov, DIDFT_POV | DIDFT_MAKEINSTANCE(i), i});
      }
      break;
    }
  }
}

HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID iid, void** object) {
  return Dinput_Query<IDirectInputDevice8W>(this, IID_IDirectInputDevice8W, iid, object);
}

ULONG STDMETHODCALLTYPE Device::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE Device::Release() {
  ULONG left = --refs_;
  if (left != 0) return left;
  {
    // The device leaves g_devices under the lock, so once this block ends no callback can reach
    // it. The block also gives the lock back before the object is deleted.
    std::lock_guard<std::mutex> hold(Dinput_Lock());
    // Stops the effects and sends a zero rumble level, so the motors do not run on after the
    // device has gone.
    if (acquired_) LoseLocked();
    for (auto it = g_devices.begin(); it != g_devices.end(); ++it) {
      if (*it == this) {
        g_devices.erase(it);
        break;
      }
    }
  }
  delete this;
  return 0;
}

// ---------------------------------------------------------------- description

HRESULT STDMETHODCALLTYPE Device::GetCapabilities(LPDIDEVCAPS caps) {
  // The older, shorter structure ends after dwPOVs: six DWORDs of 4 bytes each.
  constexpr DWORD kDx3Size = 24;
  if (caps == nullptr) return E_POINTER;
  if (caps->dwSize != sizeof(DIDEVCAPS) && caps->dwSize != kDx3Size) return DIERR_INVALIDPARAM;
  DIDEVICEINSTANCEW instance{};
  instance.dwSize = sizeof instance;
  GetDeviceInfo(&instance);
  DIDEVCAPS full{};
  full.dwSize = caps->dwSize;
  joystick::JoyDevice attached;
  // A joystick is looked up again by its id, so one unplugged since creation loses DIDC_ATTACHED.
  // The keyboard and the mouse count as present at all times.
  bool present = kind_ != DeviceKind::Joystick || joystick::Joy_Find(joystick_.Id, &attached);
  full.dwFlags = (present ? DIDC_ATTACHED : 0) | (CanVibrate() ? DIDC_FORCEFEEDBACK : 0);
  full.dwDevType = instance.dwDevType;
  for (const DeviceObject& o : objects_) {
    if (o.Kind == ObjectKind::Axis) full.dwAxes++;
    if (o.Kind == ObjectKind::Button) full.dwButtons++;
    if (o.Kind == ObjectKind::Pov) full.dwPOVs++;
  }
  // Copies only as many bytes as the caller declared, so a caller with the 24-byte structure gets
  // nothing written past its end.
  std::memcpy(caps, &full, caps->dwSize);
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetDeviceInfo(LPDIDEVICEINSTANCEW instance) {
  // The older structure stops just before guidFFDriver, so that field's offset is its size.
  constexpr DWORD kDx3Size = offsetof(DIDEVICEINSTANCEW, guidFFDriver);
  if (instance == nullptr) return E_POINTER;
  DWORD size = instance->dwSize;
  if (size != sizeof(DIDEVICEINSTANCEW) && size != kDx3Size) return DIERR_INVALIDPARAM;
  DIDEVICEINSTANCEW full;
  if (kind_ == DeviceKind::Keyboard) {
    Dinput_DescribeKeyboard(&full);
  } else if (kind_ == DeviceKind::Mouse) {
    Dinput_DescribeMouse(&full);
  } else {
    Dinput_DescribeJoystick(joystick_, &full);
  }
  // The describing functions fill the full structure, so the caller's own size is put back before
  // that many bytes are copied out.
  full.dwSize = size;
  std::memcpy(instance, &full, size);
  return DI_OK;
}

// ---------------------------------------------------------------- properties

DeviceObject* Device::FindObjectLocked(DWORD how, DWORD value) {
  for (DeviceObject& o : objects_) {
    if (how == DIPH_BYOFFSET && formatSet_ && o.Offset >= 0 && static_cast<DWORD>(o.Offset) == value) return &o;
    if (how == DIPH_BYID && (o.Id & kDidftIdMask) == (value & kDidftIdMask)) return &o;
  }
  return nullptr;
}

// Checks a property request (which property, whose: the device or one object)
// and finds the object it names.
HRESULT Device::PropertyTargetLocked(uintptr_t which, LPCDIPROPHEADER header, DeviceObject** object) {
  if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  // The predefined properties are small integers passed in place of a GUID's address. A value
  // above 0xFFFF would be a real pointer; it is refused without being read.
  if (which == 0 || which > 0xFFFF) return DIERR_UNSUPPORTED;
  if (header->dwHow > DIPH_BYID) return header->dwHow == DIPH_BYUSAGE ? DIERR_UNSUPPORTED : DIERR_INVALIDPARAM;
  // For the whole device, object stays null, and the callers take null with DI_OK to mean "no
  // single object". Its dwObj must be 0.
  if (header->dwHow == DIPH_DEVICE) return header->dwObj == 0 ? DI_OK : DIERR_INVALIDPARAM;
  *object = FindObjectLocked(header->dwHow, header->dwObj);
  return *object != nullptr ? DI_OK : DIERR_OBJECTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE Device::GetProperty(DIPROPGUID property, LPDIPROPHEADER header) {
  uintptr_t which = reinterpret_cast<uintptr_t>(property);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  DeviceObject* object = nullptr;
  HRESULT named = PropertyTargetLocked(which, header, &object);
  if (named != DI_OK) return named;
  // The cast itself reads nothing. Each case checks the size with Dinput_HeaderFits before it
  // touches dwData.
  auto* word = reinterpret_cast<DIPROPDWORD*>(header);
  switch (which) {
    case 1:  // DIPROP_BUFFERSIZE
    case 2:  // DIPROP_AXISMODE
    case 7:  // DIPROP_FFGAIN
    case 9:  // DIPROP_AUTOCENTER
      // These properties belong to the device as a whole, so a request that names one object is
      // refused.
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object != nullptr) return DIERR_INVALIDPARAM;
      if (which == 1) word->dwData = bufferSize_;
      if (which == 2) {
        if (kind_ == DeviceKind::Keyboard) return DIERR_UNSUPPORTED;
        // A joystick reports absolute axes only; relative_ matters for the mouse alone.
        word->dwData = kind_ == DeviceKind::Mouse && relative_ ? DIPROPAXISMODE_REL : DIPROPAXISMODE_ABS;
      }
      if ((which == 7 || which == 9) && !CanVibrate()) return DIERR_UNSUPPORTED;
      if (which == 7) word->dwData = gain_;
      if (which == 9) word->dwData = autoCenter_;
      return DI_OK;
    case 3:  // DIPROP_GRANULARITY
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object == nullptr) return DIERR_INVALIDPARAM;
      // Mouse axis 2 is the wheel, whose step is WHEEL_DELTA (120). Every other object moves in
      // steps of 1.
      word->dwData = kind_ == DeviceKind::Mouse && object->Kind == ObjectKind::Axis && object->Source == 2 ? WHEEL_DELTA : 1;
      return DI_OK;
    case 4: {  // DIPROP_RANGE
      // Reading a range needs one named object, since each axis may have its own. SetProperty also
      // accepts the whole device and then writes to every axis.
      if (!Dinput_HeaderFits(header, sizeof(DIPROPRANGE)) || object == nullptr) return DIERR_INVALIDPARAM;
      if (object->Kind != ObjectKind::Axis || kind_ != DeviceKind::Joystick) return DIERR_UNSUPPORTED;
      auto* range = reinterpret_cast<DIPROPRANGE*>(header);
      range->lMin = object->Min;
      range->lMax = object->Max;
      return DI_OK;
    }
    case 5:  // DIPROP_DEADZONE
    case 6:  // DIPROP_SATURATION
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object == nullptr) return DIERR_INVALIDPARAM;
      if (object->Kind != ObjectKind::Axis || kind_ != DeviceKind::Joystick) return DIERR_UNSUPPORTED;
      word->dwData = which == 5 ? object->DeadZone : object->Saturation;
      return DI_OK;
    default:
      return DIERR_UNSUPPORTED;
  }
}

HRESULT STDMETHODCALLTYPE Device::SetProperty(DIPROPGUID property, LPCDIPROPHEADER header) {
  uintptr_t which = reinterpret_cast<uintptr_t>(property);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  DeviceObject* object = nullptr;
  HRESULT named = PropertyTargetLocked(which, header, &object);
  if (named != DI_OK) return named;
  const auto* word = reinterpret_cast<const DIPROPDWORD*>(header);
  switch (which) {
    case 1:  // DIPROP_BUFFERSIZE
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object != nullptr) return DIERR_INVALIDPARAM;
      if (acquired_) return DIERR_ACQUIRED;
      // A smaller size drops entries from the back, so the oldest stay: 10 entries cut to 4 keep
      // the first 4. Size 0 turns buffering off, and GetDeviceData then answers DIERR_NOTBUFFERED.
      bufferSize_ = word->dwData;
      while (buffer_.size() > bufferSize_) buffer_.pop_back();
      return DI_OK;
    case 2:  // DIPROP_AXISMODE
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object != nullptr) return DIERR_INVALIDPARAM;
      if (word->dwData != DIPROPAXISMODE_ABS && word->dwData != DIPROPAXISMODE_REL) return DIERR_INVALIDPARAM;
      if (kind_ == DeviceKind::Keyboard) return DIERR_UNSUPPORTED;
      if (acquired_) return DIERR_ACQUIRED;
      // Asking a joystick for the absolute mode it already has succeeds without changing anything.
      if (kind_ == DeviceKind::Joystick) return word->dwData == DIPROPAXISMODE_ABS ? DI_OK : DIERR_UNSUPPORTED;
      relative_ = word->dwData == DIPROPAXISMODE_REL;
      return DI_OK;
    case 4: {  // DIPROP_RANGE
      if (!Dinput_HeaderFits(header, sizeof(DIPROPRANGE))) return DIERR_INVALIDPARAM;
      const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
      if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
      if (kind_ != DeviceKind::Joystick || (object != nullptr && object->Kind != ObjectKind::Axis)) return DIERR_UNSUPPORTED;
      // Sets the named axis, or all axes when object is null. This is allowed while acquired: the
      // next read scales with the new range, and if the scaled value differs from the last one
      // reported, it enters the buffer as a change even though the stick did not move.
      for (DeviceObject& o : objects_) {
        if (o.Kind != ObjectKind::Axis || (object != nullptr && &o != object)) continue;
        o.Min = range->lMin;
        o.Max = range->lMax;
      }
      return DI_OK;
    }
    case 5:  // DIPROP_DEADZONE
    case 6:  // DIPROP_SATURATION
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
      // 10000 stands for the full travel from the centre to an end; Dinput_ScaleAxis divides by
      // it.
      if (word->dwData > 10000) return DIERR_INVALIDPARAM;
      if (kind_ != DeviceKind::Joystick || (object != nullptr && object->Kind != ObjectKind::Axis)) return DIERR_UNSUPPORTED;
      for (DeviceObject& o : objects_) {
        if (o.Kind != ObjectKind::Axis || (object != nullptr && &o != object)) continue;
        (which == 5 ? o.DeadZone : o.Saturation) = word->dwData;
      }
      return DI_OK;
    case 7:  // DIPROP_FFGAIN
    case 9:  // DIPROP_AUTOCENTER
      if (!Dinput_HeaderFits(header, sizeof(DIPROPDWORD)) || object != nullptr) return DIERR_INVALIDPARAM;
      if (!CanVibrate()) return DIERR_UNSUPPORTED;
      if (which == 7) {
        if (word->dwData > 10000) return DIERR_INVALIDPARAM;
        gain_ = word->dwData;
        // Effects already playing take the new gain at once instead of at the next read.
        UpdateRumbleLocked(true);
      } else {
        if (word->dwData > DIPROPAUTOCENTER_ON) return DIERR_INVALIDPARAM;
        autoCenter_ = word->dwData;  // a rumble motor has no centring spring to switch
      }
      return DI_OK;
    default:
      return DIERR_UNSUPPORTED;
  }
}

// ---------------------------------------------------------------- data format and cooperation

HRESULT STDMETHODCALLTYPE Device::SetDataFormat(LPCDIDATAFORMAT format) {
  if (format == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (acquired_) return DIERR_ACQUIRED;
  if (format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT)) return DIERR_INVALIDPARAM;
  if (format->dwDataSize == 0 || format->dwDataSize % 4 != 0) return DIERR_INVALIDPARAM;
  if (format->dwNumObjs != 0 && format->rgodf == nullptr) return DIERR_INVALIDPARAM;
  if ((format->dwFlags & ~(DIDF_ABSAXIS | DIDF_RELAXIS)) != 0 || format->dwFlags == (DIDF_ABSAXIS | DIDF_RELAXIS)) {
    return DIERR_INVALIDPARAM;
  }
  // The new mapping is built in local variables and stored only after every entry has passed, so a
  // refused format leaves the earlier one in force. -1 marks an object that no entry has claimed.
  std::vector<int> offsets(objects_.size(), -1);
  std::vector<DWORD> centred;
  for (DWORD n = 0; n < format->dwNumObjs; ++n) {
    const DIOBJECTDATAFORMAT& entry = format->rgodf[n];
    DWORD type = entry.dwType;
    DWORD wantedType = type & kDidftTypeMask;
    bool anyInstance = (type & DIDFT_INSTANCEMASK) == DIDFT_ANYINSTANCE;
    size_t found = objects_.size();
    // Takes the first object not yet claimed that meets every condition. Three entries asking for
    // any button instance therefore get buttons 0, 1 and 2 in turn, and the order of the entries
    // matters.
    for (size_t i = 0; i < objects_.size() && found == objects_.size(); ++i) {
      const DeviceObject& o = objects_[i];
      if (offsets[i] >= 0) continue;
      if (entry.pguid != nullptr && !Dinput_SameGuid(*entry.pguid, *o.Type)) continue;
      // One shared type bit is enough: an entry that asks for DIDFT_AXIS (3) matches a relative
      // axis (1) as well as an absolute one (2). Type 0 accepts any kind.
      if (wantedType != 0 && (wantedType & o.Id & kDidftTypeMask) == 0) continue;
      if (!anyInstance && DIDFT_GETINSTANCE(type) != DIDFT_GETINSTANCE(o.Id)) continue;
      // The actuator bit lies above the type mask, so it needs a test of its own.
      if ((type & DIDFT_FFACTUATOR) != 0 && (o.Id & DIDFT_FFACTUATOR) == 0) continue;
      found = i;
    }
    // Axes and points of view take 4 bytes, buttons 1. When no object was found, the width comes
    // from the type the entry asks for.
    bool wide = found < objects_.size() ? objects_[found].Kind != ObjectKind::Button : (wantedType & DIDFT_BUTTON) == 0;
    DWORD size = wide ? 4 : 1;
    // The offset is tested against the data size first, so the unsigned subtraction cannot wrap.
    // With a data size of 80, a 4-byte value at offset 78 passes that test but fails the next, as
    // only 2 bytes are left. Wide values must also start on a multiple of 4.
    bool fits = entry.dwOfs < format->dwDataSize && size <= format->dwDataSize - entry.dwOfs && (!wide || entry.dwOfs % 4 == 0);
    if (found < objects_.size()) {
      if (!fits) return DIERR_INVALIDPARAM;
      offsets[found] = static_cast<int>(entry.dwOfs);
    } else if ((type & DIDFT_OPTIONAL) == 0) {
      // Only an entry marked optional may go without an object; any other one fails the whole
      // format.
      return DIERR_INVALIDPARAM;
    } else if ((type & DIDFT_POV) != 0 && fits) {
      centred.push_back(entry.dwOfs);  // a point of view the device lacks reads as centred
    }
  }
  for (size_t i = 0; i < objects_.size(); ++i) objects_[i].Offset = offsets[i];
  centredPovs_ = centred;
  dataSize_ = format->dwDataSize;
  formatSet_ = true;
  // A mouse format without DIDF_ABSAXIS, even one with no flags at all, makes the axes relative.
  // This replaces a mode set earlier through DIPROP_AXISMODE.
  if (kind_ == DeviceKind::Mouse) relative_ = (format->dwFlags & DIDF_ABSAXIS) == 0;
  // Waiting entries carry offsets of the previous format, which mean nothing in the new one.
  buffer_.clear();
  overflow_ = false;
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetCooperativeLevel(HWND window, DWORD flags) {
  // Exactly one flag of each pair must be given: exclusive or not, foreground or background. The
  // tests below refuse none and both.
  DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
  DWORD where = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
  if ((flags & ~kSupportedLevels) != 0 || exclusive == 0 || exclusive == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) ||
      where == 0 || where == (DISCL_FOREGROUND | DISCL_BACKGROUND)) {
    return DIERR_INVALIDPARAM;
  }
  if ((flags & DISCL_NOWINKEY) != 0 && kind_ != DeviceKind::Keyboard) return DIERR_INVALIDPARAM;
  // Nothing may hold the system keyboard or mouse while in the background.
  if (kind_ != DeviceKind::Joystick && exclusive == DISCL_EXCLUSIVE && where == DISCL_BACKGROUND) return DIERR_UNSUPPORTED;
  if (window != nullptr) {
    // The window must exist and must not be a child window. Only a nonexclusive background level
    // can do without one, as the next branch shows.
    if (!user32::IsWindow(window) || (user32::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0) return E_HANDLE;
  } else if (exclusive == DISCL_EXCLUSIVE || where == DISCL_FOREGROUND) {
    return E_HANDLE;
  }
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (acquired_) return DIERR_ACQUIRED;
  window_ = window;
  level_ = flags;
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetEventNotification(HANDLE event) {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (acquired_) return DIERR_ACQUIRED;
  // Another event cannot simply replace the current one: the caller must first set null. Setting
  // the same handle again is accepted.
  if (event != nullptr && event_ != nullptr && event != event_) return DIERR_HANDLEEXISTS;
  event_ = event;
  return DI_OK;
}

// ---------------------------------------------------------------- acquisition and reading

void Device::TakeSnapshot(Snapshot* snapshot) {
  HWND window;
  DWORD level;
  {
    std::lock_guard<std::mutex> hold(Dinput_Lock());
    window = window_;
    level = level_;
  }
  // Foreground is filled in only for a foreground level, and the methods that use it test that
  // flag first. Mouse state is not in the snapshot at all; it is kept by the input callbacks.
  if ((level & DISCL_FOREGROUND) != 0) snapshot->Foreground = user32::User32_IsForeground(window);
  if (kind_ == DeviceKind::Keyboard) user32::User32_DirectInputKeys(snapshot->Keys);
  if (kind_ == DeviceKind::Joystick) snapshot->Attached = joystick::Joy_ReadLayout(joystick_.Id, &snapshot->Layout);
}

// The current value of one object in the form the application receives: 0x80 or 0 for mouse and
// joystick buttons, a motion or a total for a mouse axis, a scaled value for a joystick axis.
LONG Device::ObjectValueLocked(const DeviceObject& o, const Snapshot& snapshot) const {
  switch (kind_) {
    case DeviceKind::Keyboard:
      return snapshot.Keys[o.Source];
    case DeviceKind::Mouse:
      if (o.Kind == ObjectKind::Button) return g_mouseButtons[o.Source] ? 0x80 : 0;
      return relative_ ? mouseDelta_[o.Source] : mouseTotal_[o.Source];
    case DeviceKind::Joystick:
      if (o.Kind == ObjectKind::Axis) return Dinput_ScaleAxis(snapshot.Layout.Axis[o.Source], o);
      if (o.Kind == ObjectKind::Button) return snapshot.Layout.Button[o.Source] ? 0x80 : 0;
      return static_cast<LONG>(snapshot.Layout.Pov[o.Source]);
  }
  return 0;
}

// Every read passes through here once the device is known to be acquired. A device whose window
// left the foreground, or whose joystick was unplugged, is lost: this call gives DIERR_INPUTLOST
// and later ones DIERR_NOTACQUIRED until Acquire succeeds again.
bool Device::ApplySnapshotLocked(const Snapshot& snapshot) {
  if ((level_ & DISCL_FOREGROUND) != 0 && !snapshot.Foreground) {
    LoseLocked();
    return false;
  }
  // Keyboard and mouse changes were buffered by the callbacks as they happened, so only a joystick
  // is compared here.
  if (kind_ != DeviceKind::Joystick) return true;
  if (!snapshot.Attached) {
    LoseLocked();
    return false;
  }
  for (DeviceObject& o : objects_) {
    LONG value = ObjectValueLocked(o, snapshot);
    // Only a difference from the last reading is buffered. A button pressed and held adds one
    // entry with 0x80, then nothing more until it is released. A press and release between two
    // reads leaves no entry.
    if (value != o.Reported) AppendLocked(o, value);
    // Updated even when the entry could not be stored, as GetDeviceState takes joystick values
    // from here.
    o.Reported = value;
  }
  UpdateRumbleLocked(false);  // effects that ran out fall silent
  return true;
}

void Device::AppendLocked(const DeviceObject& o, LONG value) {
  // An object the format did not map has no offset to report under, so its changes are dropped and
  // do not count as overflow.
  if (bufferSize_ == 0 || o.Offset < 0) return;
  if (buffer_.size() >= bufferSize_) {  // full: the newest data is lost
    overflow_ = true;
    return;
  }
  DIDEVICEOBJECTDATA entry{};
  entry.dwOfs = static_cast<DWORD>(o.Offset);
  entry.dwData = static_cast<DWORD>(value);
  entry.dwTimeStamp = kernel32::GetTickCount();
  entry.dwSequence = ++g_sequence;
  buffer_.push_back(entry);
}

// The effects stop before the rumble is worked out again, so the levels add up to zero, and the
// forced call sends that zero. The buffer is left alone; Acquire clears it.
void Device::LoseLocked() {
  acquired_ = false;
  StopEffectsLocked(nullptr);
  UpdateRumbleLocked(true);
}

HRESULT STDMETHODCALLTYPE Device::Acquire() {
  Snapshot snapshot;
  TakeSnapshot(&snapshot);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (!formatSet_) return DIERR_INVALIDPARAM;
  // A second Acquire changes nothing: the waiting entries and the collected motion stay.
  if (acquired_) return DI_NOEFFECT;
  if (kind_ == DeviceKind::Joystick && !snapshot.Attached) return DIERR_UNPLUGGED;
  if ((level_ & DISCL_FOREGROUND) != 0 && !snapshot.Foreground) return DIERR_OTHERAPPHASPRIO;
  if ((level_ & DISCL_EXCLUSIVE) != 0) {
    // Exclusive use conflicts only with another exclusive, acquired device of the same kind and
    // the same joystick id. Nonexclusive devices can be acquired beside it.
    for (const Device* d : g_devices) {
      if (d != this && d->kind_ == kind_ && d->joystick_.Id == joystick_.Id && d->ExclusiveAcquiredLocked()) {
        return DIERR_OTHERAPPHASPRIO;
      }
    }
  }
  acquired_ = true;
  buffer_.clear();
  overflow_ = false;
  // Motion collected before this acquisition is dropped. mouseTotal_ is not reset, so absolute
  // axes go on from where they were.
  for (LONG& d : mouseDelta_) d = 0;
  // Sets the starting point for later comparisons, so a joystick button already held now does not
  // show up as a new press.
  for (DeviceObject& o : objects_) o.Reported = ObjectValueLocked(o, snapshot);
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::Unacquire() {
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (!acquired_) return DI_NOEFFECT;
  LoseLocked();
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::Poll() {
  Snapshot snapshot;
  TakeSnapshot(&snapshot);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (!acquired_) return DIERR_NOTACQUIRED;
  if (!ApplySnapshotLocked(snapshot)) return DIERR_INPUTLOST;
  return DI_NOEFFECT;  // the state is read afresh at every call: there is nothing to poll
}

HRESULT STDMETHODCALLTYPE Device::GetDeviceState(DWORD size, LPVOID data) {
  if (data == nullptr) return DIERR_INVALIDPARAM;
  Snapshot snapshot;
  TakeSnapshot(&snapshot);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  // The size must equal the dwDataSize of the current format exactly.
  if (!formatSet_ || size != dataSize_) return DIERR_INVALIDPARAM;
  if (!acquired_) return DIERR_NOTACQUIRED;
  if (!ApplySnapshotLocked(snapshot)) return DIERR_INPUTLOST;
  auto* bytes = static_cast<BYTE*>(data);
  // Bytes that no object maps to, such as buttons the device lacks, read as zero.
  std::memset(bytes, 0, size);
  const DWORD centred = 0xFFFFFFFFu;
  for (DWORD offset : centredPovs_) std::memcpy(bytes + offset, &centred, 4);
  for (const DeviceObject& o : objects_) {
    if (o.Offset < 0) continue;
    // ApplySnapshotLocked has just refreshed Reported for a joystick, so the state agrees with the
    // changes it buffered. The other kinds are read from the key snapshot or the live mouse state.
    LONG value = kind_ == DeviceKind::Joystick ? o.Reported : ObjectValueLocked(o, snapshot);
    if (o.Kind == ObjectKind::Button) {
      bytes[o.Offset] = static_cast<BYTE>(value);
    } else {
      std::memcpy(bytes + o.Offset, &value, 4);
    }
  }
  if (kind_ == DeviceKind::Mouse) {
    for (LONG& d : mouseDelta_) d = 0;  // relative axes report the motion since the last reading
  }
  return DI_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) {
  if (inOut == nullptr || (flags & ~DIGDD_PEEK) != 0) return DIERR_INVALIDPARAM;
  // objectSize is both the step between entries in the caller's array and the number of bytes
  // copied of each. The older structure is the beginning of the newer one, so a shorter copy is
  // enough.
  if (objectSize != sizeof(DIDEVICEOBJECTDATA) && objectSize != sizeof(DIDEVICEOBJECTDATA_DX3)) return DIERR_INVALIDPARAM;
  Snapshot snapshot;
  TakeSnapshot(&snapshot);
  std::lock_guard<std::mutex> hold(Dinput_Lock());
  if (bufferSize_ == 0) return DIERR_NOTBUFFERED;
  if (!acquired_) return DIERR_NOTACQUIRED;
  if (!ApplySnapshotLocked(snapshot)) return DIERR_INPUTLOST;
  // With room for 16 and 5 entries waiting, count is 5, and inOut returns 5.
  size_t count = *inOut < buffer_.size() ? *inOut : buffer_.size();
  // Without an array nothing is copied, but the entries are still counted and, unless peeking,
  // removed. A null array with a large count therefore empties the buffer.
  if (data != nullptr) {
    auto* out = reinterpret_cast<BYTE*>(data);
    for (size_t i = 0; i < count; ++i) std::memcpy(out + i * objectSize, &buffer_[i], objectSize);
  }
  bool peek = (flags & DIGDD_PEEK) != 0;
  // Taken before the flag is cleared below, so an overflow is reported by one removing call.
  // Peeking leaves both the flag and the entries for the next call.
  HRESULT result = overflow_ ? DI_BUFFEROVERFLOW : DI_OK;
  if (!peek) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    overflow_ = false;
  }
  *inOut = static_cast<DWORD>(count);
  return result;
}

// ---------------------------------------------------------------- listeners

void Device::SignalLocked() {
  if (acquired_ && event_ != nullptr) kernel32::SetEvent(event_);
}

void Device::OnKeyLocked(int code, bool down) {
  if (!acquired_) return;
  for (const DeviceObject& o : objects_) {
    if (o.Source == code) AppendLocked(o, down ? 0x80 : 0);
  }
  // The event is set even if nothing was stored, so an application that reads only the immediate
  // state wakes up as well.
  SignalLocked();
}

void Device::OnMouseMoveLocked(const int delta[3]) {
  if (!acquired_) return;
  for (int axis = 0; axis < 3; ++axis) {
    if (delta[axis] == 0) continue;
    // Two moves of 3 and 4 leave a delta of 7 for the next GetDeviceState. The buffer gets 3 and 4
    // in relative mode, or the running totals, 3 and 7 from a start at zero, in absolute mode.
    mouseDelta_[axis] += delta[axis];
    mouseTotal_[axis] += delta[axis];
    for (const DeviceObject& o : objects_) {
      if (o.Kind == ObjectKind::Axis && o.Source == axis) AppendLocked(o, relative_ ? delta[axis] : mouseTotal_[axis]);
    }
  }
  SignalLocked();
}

void Device::OnMouseButtonLocked(int button, bool down) {
  if (!acquired_) return;
  for (const DeviceObject& o : objects_) {
    if (o.Kind == ObjectKind::Button && o.Source == button) AppendLocked(o, down ? 0x80 : 0);
  }
  SignalLocked();
}

// ---------------------------------------------------------------- force feedback

bool Device::ExclusiveAcquiredLocked() const { return acquired_ && (level_ & DISCL_EXCLUSIVE) != 0; }

HRESULT STDMETHODCALLTYPE Device::CreateEffect(const GUID& type, LPCDIEFFECT params, LPDIRECTINPUTEFFECT* out,
                                               IUnknown* outer) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return DIERR_NOAGGREGATION;
  const GUID* kTypes[] = {&GUID_ConstantForce, &GUID_RampForce,  &GUID_Square,      &GUID_Sine,
                          &GUID_Triangle,      &GUID_SawtoothUp, &GUID_SawtoothDown};
  bool known = false;
  for (const GUID* t : kTypes) known = known || Dinput_SameGuid(type, *t);
  // A device that cannot vibrate refuses every effect type, and one that can accepts only the
  // types listed above.
  if (!CanVibrate() || !known) return DIERR_DEVICENOTREG;
  auto* effect = new Effect(this, type);
  HRESULT result = DI_OK;
  {
    std::lock_guard<std::mutex> hold(Dinput_Lock());
    AddEffectLocked(effect);
    if (params != nullptr) {
      // The caller's structure size decides which parameters are read: the older DIEFFECT has no
      // dwStartDelay, and the DX5 flag set leaves that field out.
      DWORD all = params->dwSize == sizeof(DIEFFECT) ? DIEP_ALLPARAMS : DIEP_ALLPARAMS_DX5;
      result = effect->SetParametersLocked(params, all);
    }
  }
  // When the parameters are refused, the new effect is released and the caller's pointer stays
  // null.
  if (FAILED(result)) {
    effect->Release();
    return result;
  }
  *out = effect;
  return DI_OK;
}

// Takes the effect out of the list without releasing it; an effect that is not in the list changes
// nothing.
void Device::RemoveEffectLocked(Effect* effect) {
  for (auto it = effects_.begin(); it != effects_.end(); ++it) {
    if (*it == effect) {
      effects_.erase(it);
      break;
    }
  }
}

// Stops every effect but the given one; null stops them all. The motors change only when
// UpdateRumbleLocked runs afterwards.
void Device::StopEffectsLocked(const Effect* except) {
  for (Effect* e : effects_) {
    if (e != except) e->StopLocked();
  }
}

// Mixes the playing effects into one level per motor and sends the pair. Unless forced, it sends
// only when a level differs from the last pair sent; a forced call also passes on a fresh
// duration.
void Device::UpdateRumbleLocked(bool force) {
  if (!CanVibrate()) return;
  uint64_t now = Dinput_NowMs();
  DWORD level[2] = {0, 0};
  DWORD remaining = INFINITE;
  for (const Effect* e : effects_) {
    if (!e->PlayingLocked(now)) continue;
    DWORD sum = level[e->Motor()] + e->LevelLocked();
    // Effects on the same motor add up to at most 10000: levels of 7000 and 6000 give 10000, not
    // 13000.
    level[e->Motor()] = sum > 10000 ? 10000 : sum;
    DWORD left = e->RemainingLocked(now);
    // The rumble is sent for the time left to the effect that ends first, since the mix is
    // different after that. With nothing playing it stays INFINITE.
    if (left < remaining) remaining = left;
  }
  // Applies the gain, then stretches 0..10000 to 0..65535. A level of 10000 at gain 5000 becomes
  // 5000, then 32767 after the division drops the half.
  WORD low = static_cast<WORD>(static_cast<uint64_t>(level[0]) * gain_ / 10000 * 65535 / 10000);
  WORD high = static_cast<WORD>(static_cast<uint64_t>(level[1]) * gain_ / 10000 * 65535 / 10000);
  if (!force && low == sentLow_ && high == sentHigh_) return;
  sentLow_ = low;
  sentHigh_ = high;
  joystick::Joy_SetRumble(joystick_.Id, low, high, remaining);
}

// Finds the axis an effect names, by its offset in the data format or by its id. Only axes marked
// as actuators qualify, so on a device without rumble the result is null.
const DeviceObject* Device::FindEffectAxisLocked(DWORD value, bool byOffset) const {
  for (const DeviceObject& o : objects_) {
    if (o.Kind != ObjectKind::Axis || (o.Id & DIDFT_FFACTUATOR) == 0) continue;
    if (byOffset ? (o.Offset >= 0 && static_cast<DWORD>(o.Offset) == value) : (o.Id & kDidftIdMask) == (value & kDidftIdMask)) {
      return &o;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- not offered

HRESULT STDMETHODCALLTYPE Device::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) { return DIERR_UNSUPPORTED; }
// These methods answer DIERR_UNSUPPORTED whatever they are given; they read no argument and leave
// the caller's output untouched.
HRESULT STDMETHODCALLTYPE Device::GetObjectInfo(DIDEVICEOBJECTINSTANCEW*, DWORD, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::RunControlPanel(HWND, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::Initialize(HINSTANCE, DWORD, const GUID&) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::GetEffectInfo(DIEFFECTINFOW*, const GUID&) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::GetForceFeedbackState(LPDWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::SendForceFeedbackCommand(DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) {
  return DIERR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::Escape(DIEFFESCAPE*) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::SendDeviceData(DWORD, const DIDEVICEOBJECTDATA*, LPDWORD, DWORD) {
  return DIERR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) {
  return DIERR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::WriteEffectToFile(LPCWSTR, DWORD, DIFILEEFFECT*, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::BuildActionMap(DIACTIONFORMATW*, LPCWSTR, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::SetActionMap(DIACTIONFORMATW*, LPCWSTR, DWORD) { return DIERR_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE Device::GetImageInfo(DIDEVICEIMAGEINFOHEADERW*) { return DIERR_UNSUPPORTED; }

}  // namespace dinput8
