// Korvan: the wide-or-ANSI wrappers. Library code calls Windows functions that
// take or return text through these, always with wide (UTF-16) text. Each
// wrapper calls the wide function while WinApi.WideApiUsable is 1; otherwise
// it converts its texts into the library's default char encoding, calls the
// ANSI form and converts what comes back. Every wrapper has the parameters
// and the result of the wide function it stands for. A function missing from
// the table gives the wrapper's failure value (0, -1 for the registry).
#pragma once

#include "KvWinAPI.h"

// ---------------------------------------------------------------- kernel32
HMODULE WinAPI_GetModuleHandleW(LPCWSTR name);
BOOL WinAPI_VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);
BOOL WinAPI_GetVersionExW(OSVERSIONINFOW* info);
int WinAPI_lstrlenW(LPCWSTR text);
int WinAPI_lstrcmpW(LPCWSTR first, LPCWSTR second);
LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source);
// The length counts the terminating zero, so at most length - 1 characters are copied: with length
// 4, "Korvan" becomes "Kor".
LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int length);
// A result larger than length is the size the buffer would need, terminator included; a path that
// fitted gives its length without the terminator.
DWORD WinAPI_GetTempPathW(DWORD length, LPWSTR buffer);
// The buffer needs MAX_PATH characters. With unique 0 Windows picks a number and creates the empty
// file, which the caller then has to delete; another value just builds the name.
UINT WinAPI_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
// Windows reports a failed open as INVALID_HANDLE_VALUE, not as null, so a null test alone misses
// it.
HANDLE WinAPI_CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WinAPI_DeleteFileW(LPCWSTR name);
// A search without a match also gives INVALID_HANDLE_VALUE. A good handle goes on to the next-file
// wrapper below and ends with FindClose, not CloseHandle.
HANDLE WinAPI_FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL WinAPI_FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR path);
DWORD WinAPI_GetCurrentDirectoryW(DWORD length, LPWSTR buffer);
HRSRC WinAPI_FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
void WinAPI_OutputDebugStringW(LPCWSTR text);

// ---------------------------------------------------------------- user32
HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName);
// The value has 32 bits here. Pointers, such as a window procedure, have to go through the Ptr
// form below, or a 64-bit process loses their upper half.
LONG WinAPI_SetWindowLongW(HWND window, int index, LONG value);
LONG_PTR WinAPI_SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG WinAPI_GetWindowLongW(HWND window, int index);
LONG_PTR WinAPI_GetWindowLongPtrW(HWND window, int index);
BOOL WinAPI_SetWindowTextW(HWND window, LPCWSTR text);
BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags);
BOOL WinAPI_PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// The result has three cases: positive for a message, 0 for WM_QUIT and -1 for an error, so a loop
// that tests for non-zero keeps running on errors.
BOOL WinAPI_GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
LRESULT WinAPI_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WinAPI_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WinAPI_TranslateAcceleratorW(HWND window, HACCEL table, MSG* message);
LRESULT WinAPI_DispatchMessageW(const MSG* message);
UINT WinAPI_RegisterWindowMessageW(LPCWSTR name);
ATOM WinAPI_RegisterClassW(const WNDCLASSW* windowClass);
// Windows checks cbSize, which the caller sets to the size of the wide structure before the call.
ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance);
DWORD WinAPI_SetClassLongW(HWND window, int index, LONG value);
ULONG_PTR WinAPI_SetClassLongPtrW(HWND window, int index, LONG_PTR value);
int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
LONG WinAPI_ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags);
HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR name);
HMENU WinAPI_LoadMenuW(HINSTANCE instance, LPCWSTR name);
BOOL WinAPI_SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// The caller sets cbSize and fMask first. For text, cch gives the room in dwTypeData on entry and
// the length on return.
BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL WinAPI_InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL WinAPI_SystemParametersInfoW(UINT action, UINT parameter, LPVOID value, UINT winIni);
BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* devMode);
BOOL WinAPI_IsDialogMessageW(HWND dialog, MSG* message);
HACCEL WinAPI_CreateAcceleratorTableW(ACCEL* entries, int count);
int WinAPI_CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
// cbSize selects the form: with the size of MONITORINFOEXW set, the same pointer also receives the
// device name.
BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// Works in place on exactly length characters, so the text needs no terminating zero.
DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length);

// ---------------------------------------------------------------- gdi32
int WinAPI_EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD flags);
// A positive height asks for the cell height, a negative one for the character height without
// internal leading.
HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
BOOL WinAPI_GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results,
                                    DWORD flags);
// With a null buffer and bufferSize 0 the result is the number of bytes needed; GDI_ERROR marks a
// failure.
DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix);
BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);
HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode);

// ---------------------------------------------------------------- advapi32
LSTATUS WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
// nameLength counts characters. Callers raise index from 0 until the result is no longer
// ERROR_SUCCESS.
LSTATUS WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LSTATUS WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// dataLength counts bytes, also for text: room on entry, size on return. Stored text may lack its
// terminating zero, so readers add one themselves.
LSTATUS WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength);

// ---------------------------------------------------------------- shell32
UINT WinAPI_DragQueryFileW(HDROP drop, UINT file, LPWSTR name, UINT length);
