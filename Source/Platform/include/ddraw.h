// Korvan platform layer: the DirectDraw 7 interface, in its published method
// order (IUnknown, then the methods of IDirectDraw, IDirectDraw2, IDirectDraw4
// and IDirectDraw7). Structures only passed by pointer to methods the library
// never calls stay declared, not defined.
#pragma once

#include <windows.h>

#include "unknwn.h"

// {3C305196-50DB-11D3-9CFE-00C04FD930C5}
inline constexpr CLSID CLSID_DirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
inline constexpr IID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

// Forward declarations are enough here because the interface uses these types only through
// pointers. Code that dereferences one or takes its sizeof needs the full definition first.
struct IDirectDrawClipper;
struct IDirectDrawPalette;
struct IDirectDrawSurface7;
struct DDSURFACEDESC2;
struct DDCAPS_DX7;
struct PALETTEENTRY;
struct DDDEVICEIDENTIFIER2;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef IDirectDrawPalette* LPDIRECTDRAWPALETTE;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;
// Fixes the unversioned name to the DirectX 7 layout, so LPDDCAPS in GetCaps points at a
// DDCAPS_DX7 and not at an older, differently sized structure.
typedef DDCAPS_DX7 DDCAPS;
typedef DDCAPS* LPDDCAPS;
typedef PALETTEENTRY* LPPALETTEENTRY;
typedef DDDEVICEIDENTIFIER2* LPDDDEVICEIDENTIFIER2;
// WINAPI is part of the callback type: on 32-bit x86 the callee pops the arguments, so a callback
// with another convention would unbalance the stack.
typedef HRESULT (WINAPI* LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2 desc, LPVOID context);
typedef HRESULT (WINAPI* LPDDENUMSURFACESCALLBACK7)(LPDIRECTDRAWSURFACE7 surface, LPDDSURFACEDESC2 desc, LPVOID context);

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  // Both members occupy the same four bytes at offset 12, so writing one overwrites the other.
  union {
    DWORD dwCaps4;
    DWORD dwVolumeDepth;
  };
};
typedef DDSCAPS2* LPDDSCAPS2;
// Three DWORDs plus the union give 3 * 4 + 4 = 16 bytes. The structure carries no size member, so
// a layout change could not be detected at run time by GetAvailableVidMem; this stops the build
// instead.
static_assert(sizeof(DDSCAPS2) == 16);

// Single bits for dwCaps, combined with OR: local video memory is 0x00004000 | 0x10000000 =
// 0x10004000.
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_TEXTURE 0x00001000u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u
#define DDSCAPS_NONLOCALVIDMEM 0x20000000u

// Bits for the flags argument of SetCooperativeLevel. Exclusive full screen combines two of them,
// 0x01 | 0x10 = 0x11.
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_ALLOWMODEX 0x00000040u
#define DDSCL_SETFOCUSWINDOW 0x00000080u
#define DDSCL_SETDEVICEWINDOW 0x00000100u
#define DDSCL_CREATEDEVICEWINDOW 0x00000200u
#define DDSCL_MULTITHREADED 0x00000400u
#define DDSCL_FPUSETUP 0x00000800u
#define DDSCL_FPUPRESERVE 0x00001000u

#define DDWAITVB_BLOCKBEGIN 0x00000001u
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002u
#define DDWAITVB_BLOCKEND 0x00000004u

// These aliases share their values with the general COM codes, so a comparison cannot tell
// DDERR_UNSUPPORTED from E_NOTIMPL.
#define DD_OK S_OK
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_INVALIDPARAMS E_INVALIDARG
// The literal exceeds the signed 32-bit range and is therefore unsigned; the cast makes it a
// negative HRESULT, which is what FAILED tests for.
#define DDERR_NOTINITIALIZED ((HRESULT)0x800401F0)
// The 0x8876 codes combine the failure bit, facility 0x876 and a number in the low 16 bits:
// 0x88760064 is number 100.
#define DDERR_ALREADYINITIALIZED ((HRESULT)0x88760005)
#define DDERR_INVALIDCAPS ((HRESULT)0x88760064)
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082)
#define DDERR_INVALIDDIRECTDRAWGUID ((HRESULT)0x88760231)

// Callers reach methods by vtable slot, not by name. IUnknown fills slots 0 to 2, so Compact is
// slot 3; inserting, removing or reordering a virtual, or adding a virtual destructor, would send
// later calls to the wrong function.
struct IDirectDraw7 : IUnknown {
  // IDirectDraw
  virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette,
                                                  IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE DuplicateSurface(LPDIRECTDRAWSURFACE7 source, LPDIRECTDRAWSURFACE7* copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 desc, LPVOID context,
                                                     LPDDENUMMODESCALLBACK2 callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumSurfaces(DWORD flags, LPDDSURFACEDESC2 desc, LPVOID context,
                                                 LPDDENUMSURFACESCALLBACK7 callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlipToGDISurface() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayMode(LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFourCCCodes(LPDWORD count, LPDWORD codes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGDISurface(LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMonitorFrequency(LPDWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanLine(LPDWORD line) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVerticalBlankStatus(LPBOOL inBlank) = 0;
  // An object created through CoCreateInstance must be initialized with this before other
  // DirectDraw calls; a null driver selects the active display driver.
  virtual HRESULT STDMETHODCALLTYPE Initialize(GUID* driver) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDisplayMode() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                                   DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
  // IDirectDraw2
  virtual HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) = 0;
  // IDirectDraw4
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceFromDC(HDC dc, LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreAllSurfaces() = 0;
  virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) = 0;
  // IDirectDraw7
  virtual HRESULT STDMETHODCALLTYPE StartModeTest(LPSIZE modes, DWORD count, DWORD flags) = 0;
  // Slot 29, the last one, which makes 30 entries including IUnknown's three.
  virtual HRESULT STDMETHODCALLTYPE EvaluateMode(DWORD flags, DWORD* timeout) = 0;
};
typedef IDirectDraw7* LPDIRECTDRAW7;
