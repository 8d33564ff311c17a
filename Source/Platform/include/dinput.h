// Korvan platform layer: DirectInput 8 (wide interfaces): the object, devices
// and force-feedback effects, their structures, GUIDs, result codes and flags,
// with the Windows layouts, values and vtable orders.
#pragma once

#include <windows.h>
#include <unknwn.h>

// The high byte is the major and the low byte the minor version, so 0x0800 is 8.0. It is the value
// meant for the version argument of the Initialize methods below.
#define DIRECTINPUT_VERSION 0x0800

// ---------------------------------------------------------------- GUIDs
#define KV_DI_GUID(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7) \
  inline constexpr GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
// Each expansion makes an inline constexpr object, so every source file that includes the header
// shares one definition and no GUID library has to be linked.
KV_DI_GUID(CLSID_DirectInput8, 0x25E609E4, 0xB259, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(CLSID_DirectInputDevice8, 0x25E609E5, 0xB259, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// The A and W identifiers differ in just the last digit of the first field (30 and 31). The
// interfaces below are declared in the wide form alone, so a query through these declarations has
// to use the W identifier.
KV_DI_GUID(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
KV_DI_GUID(IID_IDirectInput8W, 0xBF798031, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
KV_DI_GUID(IID_IDirectInputDevice8A, 0x54D41080, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79);
KV_DI_GUID(IID_IDirectInputDevice8W, 0x54D41081, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79);
KV_DI_GUID(IID_IDirectInputEffect, 0xE7E1F7C0, 0x88D2, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);

// Devices
KV_DI_GUID(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// These predefined device GUIDs can go straight to CreateDevice. Game controllers are normally
// opened with the guidInstance that EnumDevices reports.
KV_DI_GUID(GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_Joystick, 0x6F1D2B70, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

// Object types
KV_DI_GUID(GUID_XAxis, 0xA36D02E0, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// The axis and button GUIDs go into DIOBJECTDATAFORMAT::pguid to say what kind of object an entry
// may match.
KV_DI_GUID(GUID_YAxis, 0xA36D02E1, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_ZAxis, 0xA36D02E2, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// Rx and Ry end in F4 and F5 while Rz ends in E3, next to X, Y and Z. The values are not in axis
// order, so compare whole GUIDs rather than computing one from another.
KV_DI_GUID(GUID_RxAxis, 0xA36D02F4, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_RyAxis, 0xA36D02F5, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_RzAxis, 0xA36D02E3, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_Slider, 0xA36D02E4, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_Button, 0xA36D02F0, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_Key, 0x55728220, 0xD33C, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_POV, 0xA36D02F2, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
KV_DI_GUID(GUID_Unknown, 0xA36D02F3, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

// Effect types
KV_DI_GUID(GUID_ConstantForce, 0x13541C20, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
// The GUID given to CreateEffect decides what lpvTypeSpecificParams must point to: DICONSTANTFORCE
// for a constant force and DIRAMPFORCE for a ramp.
KV_DI_GUID(GUID_RampForce, 0x13541C21, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
// From here to SawtoothDown the types are periodic and share DIPERIODIC; they differ just in the
// shape of the wave.
KV_DI_GUID(GUID_Square, 0x13541C22, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
KV_DI_GUID(GUID_Sine, 0x13541C23, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
KV_DI_GUID(GUID_Triangle, 0x13541C24, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
KV_DI_GUID(GUID_SawtoothUp, 0x13541C25, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
KV_DI_GUID(GUID_SawtoothDown, 0x13541C26, 0x8E33, 0x11D0, 0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35);
#undef KV_DI_GUID

// ---------------------------------------------------------------- results
#define DI_OK S_OK
// Four names stand for S_FALSE, so the value alone doesn't tell them apart; the method that
// returned it does. SUCCEEDED accepts it, so a caller who cares must compare with DI_OK or S_FALSE
// explicitly.
#define DI_NOTATTACHED S_FALSE
#define DI_BUFFEROVERFLOW S_FALSE
#define DI_PROPNOEFFECT S_FALSE
#define DI_NOEFFECT S_FALSE
// These codes have the top bit clear and count as success, though they differ from DI_OK. A test
// for equality with DI_OK would treat a working polled device as a failure.
#define DI_POLLEDDEVICE ((HRESULT)0x00000002)
#define DI_DOWNLOADSKIPPED ((HRESULT)0x00000003)
#define DI_EFFECTRESTARTED ((HRESULT)0x00000004)
#define DI_TRUNCATED ((HRESULT)0x00000008)
// The cast turns the unsigned literal into a signed HRESULT, which makes it negative so that
// FAILED sees it. Codes of the form 0x8007xxxx wrap a Win32 error in the low word: 0x047E is 1150.
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047E)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481)
#define DIERR_BADDRIVERVER ((HRESULT)0x80070077)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154)
// This and the next name have the same value, so a switch can't have a case for both.
#define DIERR_NOTFOUND ((HRESULT)0x80070002)
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015)
#define DIERR_ALREADYINITIALIZED ((HRESULT)0x800704DF)
#define DIERR_NOAGGREGATION ((HRESULT)0x80040110)
// DIERR_READONLY and DIERR_HANDLEEXISTS have this same value, which is also E_ACCESSDENIED. Which
// meaning applies follows from the call: Acquire, SetProperty or SetEventNotification.
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005)
// Access was held and has been taken away, while DIERR_NOTACQUIRED means that it is not held now.
// The usual answer to both is to call Acquire again and retry later if that fails too.
#define DIERR_INPUTLOST ((HRESULT)0x8007001E)
#define DIERR_ACQUIRED ((HRESULT)0x800700AA)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000C)
#define DIERR_READONLY ((HRESULT)0x80070005)
#define DIERR_HANDLEEXISTS ((HRESULT)0x80070005)
// From here on the codes are in the interface-specific range 0x800402xx. Other COM interfaces may
// use the same numbers for something else, so interpret them just for results of DirectInput
// calls.
#define DIERR_DEVICEFULL ((HRESULT)0x80040201)
#define DIERR_MOREDATA ((HRESULT)0x80040202)
#define DIERR_NOTDOWNLOADED ((HRESULT)0x80040203)
#define DIERR_HASEFFECTS ((HRESULT)0x80040204)
#define DIERR_NOTEXCLUSIVEACQUIRED ((HRESULT)0x80040205)
#define DIERR_INCOMPLETEEFFECT ((HRESULT)0x80040206)
// GetDeviceData needs a buffer, which exists once DIPROP_BUFFERSIZE has been set to a value above
// zero.
#define DIERR_NOTBUFFERED ((HRESULT)0x80040207)
#define DIERR_EFFECTPLAYING ((HRESULT)0x80040208)
#define DIERR_UNPLUGGED ((HRESULT)0x80040209)

// ---------------------------------------------------------------- flags
// Cooperative levels
#define DISCL_EXCLUSIVE 0x00000001u
// SetCooperativeLevel takes one of the exclusive pair combined with one of the foreground pair.
// Nonexclusive foreground access, for example, is 0x2 | 0x4 = 0x6.
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u
#define DISCL_NOWINKEY 0x00000010u

// Device classes and types (EnumDevices, dwDevType: type | subtype << 8 | DIDEVTYPE_HID)
#define DI8DEVCLASS_ALL 0u
// EnumDevices takes a class or a device type in the same argument. Classes run from 0 to 4 and
// types start at 0x11, so the two ranges don't collide.
#define DI8DEVCLASS_DEVICE 1u
#define DI8DEVCLASS_POINTER 2u
#define DI8DEVCLASS_KEYBOARD 3u
#define DI8DEVCLASS_GAMECTRL 4u
#define DI8DEVTYPE_DEVICE 0x11u
#define DI8DEVTYPE_MOUSE 0x12u
#define DI8DEVTYPE_KEYBOARD 0x13u
#define DI8DEVTYPE_JOYSTICK 0x14u
#define DI8DEVTYPE_GAMEPAD 0x15u
#define DI8DEVTYPE_DRIVING 0x16u
#define DI8DEVTYPE_FLIGHT 0x17u
#define DI8DEVTYPE_1STPERSON 0x18u
// Subtypes are numbered anew for each type: 2 is a traditional mouse, a standard joystick or a
// standard gamepad. Check the type before the subtype.
#define DI8DEVTYPEMOUSE_TRADITIONAL 2u
#define DI8DEVTYPEKEYBOARD_PCENH 4u
#define DI8DEVTYPEJOYSTICK_STANDARD 2u
#define DI8DEVTYPEGAMEPAD_STANDARD 2u
#define DIDEVTYPE_HID 0x00010000u
// The BYTE casts cut off what lies above. For 0x00010215 the type is 0x15, a gamepad; the shift
// gives 0x102 and the cast leaves subtype 0x02, so the DIDEVTYPE_HID bit reaches neither result.
#define GET_DIDEVICE_TYPE(t) ((BYTE)(t))
#define GET_DIDEVICE_SUBTYPE(t) ((BYTE)((t) >> 8))

// The value is zero, so it can't be tested with &. The other two flags narrow the enumeration and
// may be combined: 0x101 asks for attached devices with force feedback.
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u
#define DIEDFL_FORCEFEEDBACK 0x00000100u
// Return values for the enumeration callbacks, matching FALSE and TRUE of their BOOL result.
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

// Object types in data formats (DIOBJECTDATAFORMAT.dwType) and object ids
#define DIDFT_ALL 0x00000000u
// A dwType or object id has three fields: the kind of object in the low byte, the instance number
// in bits 8 to 23 and attributes above. DIDFT_AXIS and DIDFT_BUTTON are unions of two kinds (1 | 2
// and 4 | 8), so test them with & rather than ==.
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_TGLBUTTON 0x00000008u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_POV 0x00000010u
#define DIDFT_COLLECTION 0x00000040u
#define DIDFT_NODATA 0x00000080u
// With all 16 instance bits set, a data format entry accepts any instance. The same bits serve as
// the mask that isolates the instance field.
#define DIDFT_ANYINSTANCE 0x00FFFF00u
#define DIDFT_INSTANCEMASK DIDFT_ANYINSTANCE
// The WORD cast keeps a large number from spilling into the attribute bits. Instance 5 gives
// 0x500; with DIDFT_PSHBUTTON it is 0x504, from which DIDFT_GETTYPE returns 4 and
// DIDFT_GETINSTANCE returns 5.
#define DIDFT_MAKEINSTANCE(n) ((DWORD)((WORD)(n)) << 8)
#define DIDFT_GETTYPE(n) ((BYTE)(n))
#define DIDFT_GETINSTANCE(n) ((WORD)((n) >> 8))
// These attributes lie above the instance field, and the WORD cast in DIDFT_GETINSTANCE drops
// them.
#define DIDFT_FFACTUATOR 0x01000000u
#define DIDFT_FFEFFECTTRIGGER 0x02000000u
// Lets SetDataFormat succeed when the device has no object for the entry. Formats with room for
// many axes and buttons depend on it, since few devices have them all.
#define DIDFT_OPTIONAL 0x80000000u
#define DIDOI_ASPECTPOSITION 0x00000100u
// The order is the reverse of the DIDFT pair: here absolute is 1 and relative is 2, there relative
// is 1 and absolute is 2. These two belong in DIDATAFORMAT::dwFlags, and mixing up the sets swaps
// the axis mode.
#define DIDF_ABSAXIS 0x00000001u
#define DIDF_RELAXIS 0x00000002u

// Device capabilities (DIDEVCAPS.dwFlags)
#define DIDC_ATTACHED 0x00000001u
// Such a device does not deliver new data by itself, so Poll has to come before each read.
#define DIDC_POLLEDDEVICE 0x00000002u
#define DIDC_EMULATED 0x00000004u
#define DIDC_POLLEDDATAFORMAT 0x00000008u
#define DIDC_FORCEFEEDBACK 0x00000100u
#define DIDC_FFATTACK 0x00000200u
#define DIDC_FFFADE 0x00000400u

// Properties: small integers passed in place of a GUID's address
#define DIPH_DEVICE 0u
// dwHow says how dwObj is to be read. With DIPH_BYOFFSET it is an offset in the current data
// format, such as DIJOFS_Y = 4; with DIPH_BYID it is a type and instance value; with DIPH_DEVICE
// it must be 0.
#define DIPH_BYOFFSET 1u
#define DIPH_BYID 2u
#define DIPH_BYUSAGE 3u
// Going through ULONG_PTR widens the integer to pointer width before the cast. The result is an
// address such as 4 with no GUID behind it: compare the pointer and don't dereference it.
#define MAKEDIPROP(n) ((const GUID*)(ULONG_PTR)(n))
// Carried in a DIPROPDWORD and counted in events, not bytes. It has to be set while the device is
// not acquired.
#define DIPROP_BUFFERSIZE MAKEDIPROP(1)
#define DIPROP_AXISMODE MAKEDIPROP(2)
#define DIPROP_GRANULARITY MAKEDIPROP(3)
// Takes a DIPROPRANGE, unlike the DWORD properties around it. Axis values read afterwards are
// scaled to lMin..lMax.
#define DIPROP_RANGE MAKEDIPROP(4)
// Dead zone and saturation are in hundredths of a percent of the way from the centre to the end:
// 1000 is 10 percent, 10000 all of it.
#define DIPROP_DEADZONE MAKEDIPROP(5)
#define DIPROP_SATURATION MAKEDIPROP(6)
#define DIPROP_FFGAIN MAKEDIPROP(7)
#define DIPROP_FFLOAD MAKEDIPROP(8)
#define DIPROP_AUTOCENTER MAKEDIPROP(9)
#define DIPROPAXISMODE_ABS 0u
#define DIPROPAXISMODE_REL 1u
#define DIPROPAUTOCENTER_OFF 0u
#define DIPROPAUTOCENTER_ON 1u

// Reads events and leaves them in the buffer, so the next GetDeviceData returns them again.
#define DIGDD_PEEK 0x00000001u

// Effects
#define DI_FFNOMINALMAX 10000
// Angles are in hundredths of a degree and times in microseconds: 90 * DI_DEGREES is 9000 and
// DI_SECONDS / 2 is half a second. The constants are plain int, so 2148 * DI_SECONDS already
// overflows.
#define DI_DEGREES 100
#define DI_SECONDS 1000000
// Chooses whether rgdwAxes and dwTriggerButton hold object ids or data format offsets; one of the
// two flags is needed to interpret them.
#define DIEFF_OBJECTIDS 0x00000001u
#define DIEFF_OBJECTOFFSETS 0x00000002u
// The coordinate flags give the meaning of the numbers in rglDirection.
#define DIEFF_CARTESIAN 0x00000010u
#define DIEFF_POLAR 0x00000020u
#define DIEFF_SPHERICAL 0x00000040u
// Each DIEP bit names one part of DIEFFECT, so GetParameters and SetParameters can work on some
// fields and leave the others alone.
#define DIEP_DURATION 0x00000001u
#define DIEP_SAMPLEPERIOD 0x00000002u
#define DIEP_GAIN 0x00000004u
#define DIEP_TRIGGERBUTTON 0x00000008u
#define DIEP_TRIGGERREPEATINTERVAL 0x00000010u
#define DIEP_AXES 0x00000020u
#define DIEP_DIRECTION 0x00000040u
#define DIEP_ENVELOPE 0x00000080u
#define DIEP_TYPESPECIFICPARAMS 0x00000100u
#define DIEP_STARTDELAY 0x00000200u
// The nine bits from 0x001 to 0x100 add up to 0x1FF. DIEP_ALLPARAMS adds DIEP_STARTDELAY (0x200)
// to reach 0x3FF, so it needs the longer DIEFFECT that has dwStartDelay.
#define DIEP_ALLPARAMS_DX5 0x000001FFu
#define DIEP_ALLPARAMS 0x000003FFu
// The top three bits are instructions to SetParameters rather than fields, and DIEP_ALLPARAMS
// leaves them out.
#define DIEP_START 0x20000000u
#define DIEP_NORESTART 0x40000000u
#define DIEP_NODOWNLOAD 0x80000000u
// Zero can't mean "no trigger", because it is a valid offset; all bits set is used instead.
#define DIEB_NOTRIGGER 0xFFFFFFFFu
#define DIES_SOLO 0x00000001u
// The same bit as DIEP_NODOWNLOAD, but for the flags of Start.
#define DIES_NODOWNLOAD 0x80000000u
#define DIEGES_PLAYING 0x00000001u
#define DIEGES_EMULATED 0x00000002u

// Mouse and joystick data offsets of the standard formats
#define DIMOFS_X 0u
#define DIMOFS_Y 4u
#define DIMOFS_Z 8u
#define DIMOFS_BUTTON0 12u
#define DIJOFS_X 0u
#define DIJOFS_Y 4u
#define DIJOFS_Z 8u
#define DIJOFS_RX 12u
#define DIJOFS_RY 16u
#define DIJOFS_RZ 20u
// The index is not checked: DIJOFS_SLIDER(1) is 28, but DIJOFS_SLIDER(2) would be 32, which is the
// first POV. Valid indices are 0 to 1 here and 0 to 3 for DIJOFS_POV.
#define DIJOFS_SLIDER(n) (24u + (n) * 4u)
#define DIJOFS_POV(n) (32u + (n) * 4u)
// Buttons take one byte each. Button 31 is at 79, the last byte of DIJOYSTATE; button 127 is at
// 175, just before lVX in DIJOYSTATE2.
#define DIJOFS_BUTTON(n) (48u + (n))

// ---------------------------------------------------------------- structures
struct DIDEVICEOBJECTDATA {
  // Identifies the object by its offset in the data format set on the device, to be compared with
  // the DIMOFS or DIJOFS values.
  DWORD dwOfs;
  // For a button, the 0x80 bit of the low byte tells whether it went down or up; for an axis, this
  // is the position or movement.
  DWORD dwData;
  DWORD dwTimeStamp;
  // Orders events, also across devices. The counter wraps, so compare two values by the sign of
  // their difference rather than with <.
  DWORD dwSequence;
  UINT_PTR uAppData;
};
typedef DIDEVICEOBJECTDATA* LPDIDEVICEOBJECTDATA;
// Four DWORDs take 16 bytes and an 8-byte uAppData makes 24. With 4-byte pointers the sum would be
// 20, so this check and the ones like it tie the header to 64-bit builds.
static_assert(sizeof(DIDEVICEOBJECTDATA) == 24);

// The DirectX 3 form, without uAppData.
struct DIDEVICEOBJECTDATA_DX3 {
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
};
// GetDeviceData learns from its objectSize argument which form the array has. That size is also
// the step between elements, so it must match the type of the array.
static_assert(sizeof(DIDEVICEOBJECTDATA_DX3) == 16);

struct DIOBJECTDATAFORMAT {
  // Null accepts an object of any kind, leaving dwType to decide the match.
  const GUID* pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
};
typedef DIOBJECTDATAFORMAT* LPDIOBJECTDATAFORMAT;
// The pointer and three DWORDs fill 20 bytes; 4 bytes of padding keep the pointer aligned in the
// next array element.
static_assert(sizeof(DIOBJECTDATAFORMAT) == 24 && offsetof(DIOBJECTDATAFORMAT, dwType) == 12);

struct DIDATAFORMAT {
  // dwSize is the size of this structure and dwObjSize that of one rgodf entry: 32 and 24 here.
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  // Size in bytes of the state block that the format describes, a multiple of 4. GetDeviceState
  // must be given the same size, for example 80 for DIJOYSTATE.
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
};
typedef DIDATAFORMAT* LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;
static_assert(sizeof(DIDATAFORMAT) == 32 && offsetof(DIDATAFORMAT, rgodf) == 24);

struct DIPROPHEADER {
  // The size of the whole property structure, while dwHeaderSize covers just this header. For a
  // DIPROPDWORD they are 20 and 16.
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
typedef DIPROPHEADER* LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;
static_assert(sizeof(DIPROPHEADER) == 16);

struct DIPROPDWORD {
  // The header comes first so that its address can stand for the whole structure: GetProperty and
  // SetProperty take a header pointer and reach the data behind it.
  DIPROPHEADER diph;
  DWORD dwData;
};
static_assert(sizeof(DIPROPDWORD) == 20);

struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};
static_assert(sizeof(DIPROPRANGE) == 24);

struct DIDEVCAPS {
  // Set before GetCapabilities, which uses it to tell how much it may fill.
  DWORD dwSize;
  DWORD dwFlags;
  // Packed as type, subtype and HID bit; take it apart with the GET_DIDEVICE macros.
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
};
typedef DIDEVCAPS* LPDIDEVCAPS;
static_assert(sizeof(DIDEVCAPS) == 44);

struct DIDEVICEINSTANCEW {
  DWORD dwSize;
  // guidInstance names one particular device, guidProduct its model. Two identical gamepads share
  // the product GUID, so use the instance GUID to open or remember one of them.
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  WCHAR tszInstanceName[MAX_PATH];
  WCHAR tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};
typedef DIDEVICEINSTANCEW* LPDIDEVICEINSTANCEW;
typedef const DIDEVICEINSTANCEW* LPCDIDEVICEINSTANCEW;
// The 40 bytes before the names are 4 + 16 + 16 + 4. Each name takes 260 * 2 = 520 bytes, which
// puts guidFFDriver at 1080; the GUID and two WORDs end the structure at 1100.
static_assert(sizeof(DIDEVICEINSTANCEW) == 1100 && offsetof(DIDEVICEINSTANCEW, tszInstanceName) == 40 &&
              offsetof(DIDEVICEINSTANCEW, guidFFDriver) == 1080);

struct DIENVELOPE {
  DWORD dwSize;
  // The effect starts at this level and moves to its normal magnitude over dwAttackTime. At the
  // end it moves to dwFadeLevel over dwFadeTime.
  DWORD dwAttackLevel;
  DWORD dwAttackTime;  // microseconds
  DWORD dwFadeLevel;
  DWORD dwFadeTime;    // microseconds
};
typedef DIENVELOPE* LPDIENVELOPE;
static_assert(sizeof(DIENVELOPE) == 20);

struct DICONSTANTFORCE {
  // Runs from -10000 to 10000; a negative value pushes against the direction given in DIEFFECT.
  LONG lMagnitude;
};
struct DIRAMPFORCE {
  LONG lStart;
  LONG lEnd;
};
struct DIPERIODIC {
  DWORD dwMagnitude;
  // Shifts the centre of the wave: magnitude 3000 with offset 1000 swings between -2000 and 4000.
  LONG lOffset;
  // Where in the cycle the wave starts, in hundredths of a degree: 9000 is a quarter of the way
  // through.
  DWORD dwPhase;
  DWORD dwPeriod;  // microseconds
};
// These are the sizes that cbTypeSpecificParams has to give for the matching effect type.
static_assert(sizeof(DICONSTANTFORCE) == 4 && sizeof(DIRAMPFORCE) == 8 && sizeof(DIPERIODIC) == 16);

struct DIEFFECT {
  // Tells which form the caller has: 80 with dwStartDelay, or DIEFFECT_DX5_SIZE without it.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDuration;  // microseconds, INFINITE for ever
  DWORD dwSamplePeriod;
  DWORD dwGain;
  DWORD dwTriggerButton;
  DWORD dwTriggerRepeatInterval;
  // The element count of both rgdwAxes and rglDirection.
  DWORD cAxes;
  LPDWORD rgdwAxes;
  LPLONG rglDirection;
  // May be null, which means that the effect has no envelope.
  LPDIENVELOPE lpEnvelope;
  DWORD cbTypeSpecificParams;
  LPVOID lpvTypeSpecificParams;
  DWORD dwStartDelay;
};
typedef DIEFFECT* LPDIEFFECT;
typedef const DIEFFECT* LPCDIEFFECT;
// Eight DWORDs fill 32 bytes and three pointers reach 56. The DWORD there is padded so that the
// next pointer lies at 64, and the last DWORD at 72 is padded to a total of 80.
static_assert(sizeof(DIEFFECT) == 80 && offsetof(DIEFFECT, rgdwAxes) == 32 && offsetof(DIEFFECT, cbTypeSpecificParams) == 56 &&
              offsetof(DIEFFECT, lpvTypeSpecificParams) == 64 && offsetof(DIEFFECT, dwStartDelay) == 72);
// With this dwSize the caller's memory may end at byte 72, so dwStartDelay must be neither read
// nor written.
#define DIEFFECT_DX5_SIZE 72u  // the DirectX 5 form ends before dwStartDelay

struct DIJOYSTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  // Hundredths of a degree clockwise from north: 9000 is right. Centred is reported as all bits
  // set, and some drivers set just the low word, so test that for 0xFFFF.
  DWORD rgdwPOV[4];
  // The 0x80 bit means pressed; test that bit instead of comparing with 1.
  BYTE rgbButtons[32];
};
typedef DIJOYSTATE* LPDIJOYSTATE;
static_assert(sizeof(DIJOYSTATE) == 80 && offsetof(DIJOYSTATE, rglSlider) == 24 && offsetof(DIJOYSTATE, rgdwPOV) == 32 &&
              offsetof(DIJOYSTATE, rgbButtons) == 48);

struct DIJOYSTATE2 {
  // The fields up to button 31 lie where DIJOYSTATE has them, so the DIJOFS offsets work for both
  // structures.
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];
  BYTE rgbButtons[128];
  // Velocity, acceleration and force each repeat the pattern of six axes and two sliders, 8 * 4 =
  // 32 bytes a group. That gives the offsets 176, 208 and 240 and the end at 272.
  LONG lVX;
  LONG lVY;
  LONG lVZ;
  LONG lVRx;
  LONG lVRy;
  LONG lVRz;
  LONG rglVSlider[2];
  LONG lAX;
  LONG lAY;
  LONG lAZ;
  LONG lARx;
  LONG lARy;
  LONG lARz;
  LONG rglASlider[2];
  LONG lFX;
  LONG lFY;
  LONG lFZ;
  LONG lFRx;
  LONG lFRy;
  LONG lFRz;
  LONG rglFSlider[2];
};
typedef DIJOYSTATE2* LPDIJOYSTATE2;
static_assert(sizeof(DIJOYSTATE2) == 272 && offsetof(DIJOYSTATE2, rgbButtons) == 48 && offsetof(DIJOYSTATE2, lVX) == 176 &&
              offsetof(DIJOYSTATE2, lAX) == 208 && offsetof(DIJOYSTATE2, lFX) == 240);

struct DIMOUSESTATE {
  LONG lX;
  LONG lY;
  // The wheel, normally reported in steps of 120 a notch, like WHEEL_DELTA.
  LONG lZ;
  BYTE rgbButtons[4];
};
struct DIMOUSESTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[8];
};
typedef DIMOUSESTATE2* LPDIMOUSESTATE2;
static_assert(sizeof(DIMOUSESTATE) == 16 && sizeof(DIMOUSESTATE2) == 20 && offsetof(DIMOUSESTATE2, rgbButtons) == 12);

// Declared for the interfaces' signatures; no method that takes them is offered.
struct DIDEVICEOBJECTINSTANCEW;
struct DIEFFECTINFOW;
struct DIEFFESCAPE;
struct DIFILEEFFECT;
struct DIACTIONFORMATW;
struct DIDEVICEIMAGEINFOHEADERW;
struct DICONFIGUREDEVICESPARAMSW;

// ---------------------------------------------------------------- interfaces
struct IDirectInputEffect;
// The callback types below mention both interfaces before their definitions, so the names must be
// known here.
struct IDirectInputDevice8W;

// CALLBACK fixes the calling convention, which a handler has to repeat. The context pointer given
// to the enumeration comes back unchanged as the second argument.
typedef BOOL (CALLBACK* LPDIENUMDEVICESCALLBACKW)(LPCDIDEVICEINSTANCEW instance, LPVOID context);
typedef BOOL (CALLBACK* LPDIENUMDEVICEOBJECTSCALLBACKW)(const DIDEVICEOBJECTINSTANCEW* object, LPVOID context);
typedef BOOL (CALLBACK* LPDIENUMEFFECTSCALLBACKW)(const DIEFFECTINFOW* effect, LPVOID context);
typedef BOOL (CALLBACK* LPDIENUMCREATEDEFFECTOBJECTSCALLBACK)(IDirectInputEffect* effect, LPVOID context);
typedef BOOL (CALLBACK* LPDIENUMEFFECTSINFILECALLBACK)(const DIFILEEFFECT* effect, LPVOID context);
typedef BOOL (CALLBACK* LPDIENUMDEVICESBYSEMANTICSCBW)(LPCDIDEVICEINSTANCEW instance, IDirectInputDevice8W* device,
                                                       DWORD flags, DWORD remaining, LPVOID context);
typedef BOOL (CALLBACK* LPDICONFIGUREDEVICESCALLBACK)(IUnknown* target, LPVOID context);

// Properties are named by small integers (DIPROP_*) in place of a GUID's
// address, so the parameter is a pointer: the same bits the Windows reference
// carries, without binding a reference to an address that holds no GUID.
typedef const GUID* DIPROPGUID;

// QueryInterface, AddRef and Release take slots 0 to 2, so Initialize is slot 3. Declaration order
// is the binary contract: a method moved, inserted or removed would send calls to the wrong
// function.
struct IDirectInputEffect : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version, const GUID& effect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEffectGuid(GUID* effect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameters(LPDIEFFECT effect, DWORD flags) = 0;
  // Just the parts named by the DIEP bits are taken from the structure. A playing effect may be
  // restarted by the change unless DIEP_NORESTART is given.
  virtual HRESULT STDMETHODCALLTYPE SetParameters(LPCDIEFFECT effect, DWORD flags) = 0;
  // INFINITE as the count repeats the effect until Stop is called. Any envelope is applied again
  // on each iteration.
  virtual HRESULT STDMETHODCALLTYPE Start(DWORD iterations, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEffectStatus(LPDWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Download() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unload() = 0;
  virtual HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE* escape) = 0;
};
typedef IDirectInputEffect* LPDIRECTINPUTEFFECT;

// The usual order is SetDataFormat, SetCooperativeLevel, SetProperty, then Acquire, and after that
// the reads. The data format and the cooperative level can't be changed while the device is
// acquired.
struct IDirectInputDevice8W : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(DIPROPGUID property, LPDIPROPHEADER header) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(DIPROPGUID property, LPCDIPROPHEADER header) = 0;
  // Returns S_FALSE if the device was already acquired, which still counts as success.
  virtual HRESULT STDMETHODCALLTYPE Acquire() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unacquire() = 0;
  // The size must equal dwDataSize of the format set earlier, and the block is filled according to
  // that format.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) = 0;
  // inOut holds the array's capacity on entry and the number of events on return.
  // DI_BUFFEROVERFLOW is a success code: the events returned are usable, but others were lost.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE event) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectInfo(DIDEVICEOBJECTINSTANCEW* object, DWORD id, DWORD how) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunControlPanel(HWND owner, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version, const GUID& device) = 0;
  // effect may be null to create the object first and supply its parameters later through
  // SetParameters. The caller releases the object returned in out.
  virtual HRESULT STDMETHODCALLTYPE CreateEffect(const GUID& type, LPCDIEFFECT effect, LPDIRECTINPUTEFFECT* out,
                                                 IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, LPVOID context, DWORD type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEffectInfo(DIEFFECTINFOW* info, const GUID& effect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD state) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD command) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK callback, LPVOID context,
                                                             DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE* escape) = 0;
  // Fetches the data of a polled device, so it belongs before GetDeviceState or GetDeviceData. On
  // a device that needs no polling it does no harm and returns DI_NOEFFECT.
  virtual HRESULT STDMETHODCALLTYPE Poll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD objectSize, const DIDEVICEOBJECTDATA* data, LPDWORD inOut,
                                                   DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR fileName, LPDIENUMEFFECTSINFILECALLBACK callback,
                                                      LPVOID context, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR fileName, DWORD count, DIFILEEFFECT* effects, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildActionMap(DIACTIONFORMATW* format, LPCWSTR user, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActionMap(DIACTIONFORMATW* format, LPCWSTR user, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetImageInfo(DIDEVICEIMAGEINFOHEADERW* header) = 0;
};
typedef IDirectInputDevice8W* LPDIRECTINPUTDEVICE8W;

struct IDirectInput8W : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(const GUID& device, LPDIRECTINPUTDEVICE8W* out, IUnknown* outer) = 0;
  // type takes a DI8DEVCLASS or DI8DEVTYPE value and flags the DIEDFL bits. The callback runs
  // before this call returns.
  virtual HRESULT STDMETHODCALLTYPE EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID context,
                                                DWORD flags) = 0;
  // Returns DI_OK or DI_NOTATTACHED. Both pass SUCCEEDED, so compare with DI_OK to learn whether
  // the device is there.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceStatus(const GUID& device) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunControlPanel(HWND owner, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE instance, DWORD version) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindDevice(const GUID& hidClass, LPCWSTR name, GUID* instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR user, DIACTIONFORMATW* format,
                                                           LPDIENUMDEVICESBYSEMANTICSCBW callback, LPVOID context,
                                                           DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK callback,
                                                     DICONFIGUREDEVICESPARAMSW* params, DWORD flags, LPVOID data) = 0;
};
typedef IDirectInput8W* LPDIRECTINPUT8W;
