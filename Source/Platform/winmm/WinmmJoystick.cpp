// Korvan platform layer: winmm's joystick functions over the joystick
// module. Joystick ids are positions in its list of attached devices (in
// order of attachment), at most 16. Axes X, Y, Z read the layout's X, Y, Z;
// R reads Rz, U reads Rx and V reads Ry; all run 0..65535 with the centre at
// 32767 or 32768. The point of view is continuous (hundredths of a degree).
#include "joystick/Joystick.h"
#include "winmm/Winmm.h"

#include <cstring>

namespace winmm {

namespace {

constexpr UINT kMaxJoysticks = 16;
constexpr char16_t kRegKey[] = u"DINPUT.DLL";

bool Joy_ById(UINT id, joystick::JoyDevice* device) {
  if (id >= kMaxJoysticks) return false;
  std::vector<joystick::JoyDevice> devices = joystick::Joy_Devices();
  if (id >= devices.size()) return false;
  *device = devices[id];
  return true;
}

DWORD Joy_Position(LONG axis) { return static_cast<DWORD>(axis + 32768); }

// Which layout axis each of X, Y, Z, R, U, V reads.
constexpr int kAxisOf[6] = {joystick::kAxisX, joystick::kAxisY, joystick::kAxisZ,
                            joystick::kAxisRz, joystick::kAxisRx, joystick::kAxisRy};

}  // namespace

MMRESULT WINAPI joyGetDevCapsW(UINT_PTR joystickId, JOYCAPSW* caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  if (size != sizeof(JOYCAPSW)) return JOYERR_PARMS;
  if (joystickId >= kMaxJoysticks) return MMSYSERR_NODRIVER;
  joystick::JoyDevice device;
  if (!Joy_ById(static_cast<UINT>(joystickId), &device)) return JOYERR_UNPLUGGED;
  *caps = JOYCAPSW{};
  caps->wMid = device.Vendor;
  caps->wPid = device.Product;
  size_t n = device.Name.size() < MAXPNAMELEN - 1 ? device.Name.size() : MAXPNAMELEN - 1;
  std::memcpy(caps->szPname, device.Name.data(), n * sizeof(WCHAR));
  std::memcpy(caps->szRegKey, kRegKey, sizeof kRegKey);
  UINT* ranges[6][2] = {{&caps->wXmin, &caps->wXmax}, {&caps->wYmin, &caps->wYmax}, {&caps->wZmin, &caps->wZmax},
                        {&caps->wRmin, &caps->wRmax}, {&caps->wUmin, &caps->wUmax}, {&caps->wVmin, &caps->wVmax}};
  const UINT kHas[6] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
  for (int i = 0; i < 6; ++i) {
    if ((device.AxisMask & (1u << kAxisOf[i])) == 0) continue;
    *ranges[i][1] = 65535;
    caps->wCaps |= kHas[i];
    caps->wNumAxes++;
  }
  if (device.Povs > 0) caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POVCTS;
  caps->wNumButtons = device.Buttons < 32 ? device.Buttons : 32;
  caps->wMaxButtons = 32;
  caps->wMaxAxes = 6;
  caps->wPeriodMin = 10;
  caps->wPeriodMax = 1000;
  return JOYERR_NOERROR;
}

MMRESULT WINAPI joyGetPosEx(UINT joystickId, JOYINFOEX* info) {
  if (info == nullptr) return MMSYSERR_INVALPARAM;
  if (info->dwSize != sizeof(JOYINFOEX)) return JOYERR_PARMS;
  if (joystickId >= kMaxJoysticks) return MMSYSERR_NODRIVER;
  joystick::JoyDevice device;
  joystick::JoyLayout layout;
  if (!Joy_ById(joystickId, &device) || !joystick::Joy_ReadLayout(device.Id, &layout)) return JOYERR_UNPLUGGED;
  DWORD* positions[6] = {&info->dwXpos, &info->dwYpos, &info->dwZpos, &info->dwRpos, &info->dwUpos, &info->dwVpos};
  for (int i = 0; i < 6; ++i) {
    bool present = (device.AxisMask & (1u << kAxisOf[i])) != 0;
    *positions[i] = present ? Joy_Position(layout.Axis[kAxisOf[i]]) : 0;
  }
  info->dwButtons = 0;
  info->dwButtonNumber = 0;
  for (int i = 0; i < device.Buttons && i < 32; ++i) {
    if (layout.Button[i] == 0) continue;
    info->dwButtons |= 1u << i;
    info->dwButtonNumber++;
  }
  info->dwPOV = device.Povs > 0 && layout.Pov[0] != 0xFFFFFFFFu ? layout.Pov[0] : JOY_POVCENTERED;
  return JOYERR_NOERROR;
}

}  // namespace winmm
