// Korvan: the Windows layouts of the records that the wide-or-ANSI wrappers
// convert member by member (display modes and devices, monitor, text metrics,
// version, window class, menu item). The platform headers only declare most
// of these records, so the wrappers read and write them through these
// mirrors with memcpy; the static_asserts pin the 64-bit Windows layouts.
// Only KvWinAPIWrap.cpp and its tests include this header.
#pragma once

#include <windows.h>

#include <cstddef>

struct WinRec_DevModeA {
  BYTE dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  BYTE dmPrinterOrDisplay[16];  // the printer fields or dmPosition, orientation and fixed output
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  BYTE dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(WinRec_DevModeA) == 156);
static_assert(offsetof(WinRec_DevModeA, dmFormName) == 70 && offsetof(WinRec_DevModeA, dmBitsPerPel) == 104);

struct WinRec_DevModeW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  BYTE dmPrinterOrDisplay[16];
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(WinRec_DevModeW) == 220);
static_assert(offsetof(WinRec_DevModeW, dmFormName) == 102 && offsetof(WinRec_DevModeW, dmBitsPerPel) == 168);

struct WinRec_DisplayDeviceA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
};
static_assert(sizeof(WinRec_DisplayDeviceA) == 424);

struct WinRec_DisplayDeviceW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};
static_assert(sizeof(WinRec_DisplayDeviceW) == 840);

struct WinRec_MonitorInfoExA {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  CHAR szDevice[32];
};
static_assert(sizeof(WinRec_MonitorInfoExA) == 72);

struct WinRec_MonitorInfoExW {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  WCHAR szDevice[32];
};
static_assert(sizeof(WinRec_MonitorInfoExW) == 104);
constexpr DWORD KV_MONITORINFO_SIZE = 40;  // the plain record, without szDevice

// The eleven LONG members come first in both forms.
struct WinRec_TextMetricA {
  LONG Longs[11];  // tmHeight to tmDigitizedAspectY
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
static_assert(sizeof(WinRec_TextMetricA) == 56);

struct WinRec_TextMetricW {
  LONG Longs[11];
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
static_assert(sizeof(WinRec_TextMetricW) == 60);

// The five DWORDs (size, major, minor, build, platform) lead every form.
struct WinRec_OsVersionInfoA {
  DWORD Dwords[5];
  CHAR szCSDVersion[128];
};
static_assert(sizeof(WinRec_OsVersionInfoA) == 148);

struct WinRec_OsVersionInfoW {
  DWORD Dwords[5];
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(WinRec_OsVersionInfoW) == 276);

struct WinRec_OsVersionInfoExA {
  DWORD Dwords[5];
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(WinRec_OsVersionInfoExA) == 156);

struct WinRec_OsVersionInfoExW {
  DWORD Dwords[5];
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(WinRec_OsVersionInfoExW) == 284);

// The A and W window-class records differ only in their text pointers' type.
struct WinRec_WndClassEx {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const void* lpszMenuName;
  const void* lpszClassName;
  HICON hIconSm;
};
static_assert(sizeof(WinRec_WndClassEx) == 80 && offsetof(WinRec_WndClassEx, lpszMenuName) == 56);

struct WinRec_WndClass {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const void* lpszMenuName;
  const void* lpszClassName;
};
static_assert(sizeof(WinRec_WndClass) == 72 && offsetof(WinRec_WndClass, lpszMenuName) == 56);

// The same layout for MENUITEMINFOA and MENUITEMINFOW.
struct WinRec_MenuItemInfo {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  void* dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};
static_assert(sizeof(WinRec_MenuItemInfo) == 80 && offsetof(WinRec_MenuItemInfo, dwTypeData) == 56);
constexpr UINT KV_MIIM_TYPE = 0x10;
constexpr UINT KV_MFT_STRING = 0;

// Where the platform headers define a record, the mirror must match it.
static_assert(sizeof(OSVERSIONINFOA) == sizeof(WinRec_OsVersionInfoA));
static_assert(sizeof(OSVERSIONINFOW) == sizeof(WinRec_OsVersionInfoW));
static_assert(sizeof(OSVERSIONINFOEXA) == sizeof(WinRec_OsVersionInfoExA));
static_assert(sizeof(OSVERSIONINFOEXW) == sizeof(WinRec_OsVersionInfoExW));
static_assert(sizeof(WNDCLASSW) == sizeof(WinRec_WndClass) &&
              offsetof(WNDCLASSW, lpszClassName) == offsetof(WinRec_WndClass, lpszClassName));
static_assert(sizeof(MENUITEMINFOW) == sizeof(WinRec_MenuItemInfo) &&
              offsetof(MENUITEMINFOW, dwTypeData) == offsetof(WinRec_MenuItemInfo, dwTypeData));
static_assert(sizeof(WNDCLASSEXW) == sizeof(WinRec_WndClassEx) &&
              offsetof(WNDCLASSEXW, lpszClassName) == offsetof(WinRec_WndClassEx, lpszClassName));
