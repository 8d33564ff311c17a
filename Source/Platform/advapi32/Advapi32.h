// Korvan platform layer: advapi32.dll's registry, an in-memory tree that
// starts empty (so no ASIO driver is listed). Tests fill it through the
// hooks below.
#pragma once

#include <windows.h>

#define KV_HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define KV_HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define KV_HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

namespace advapi32 {
LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LSTATUS WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameLength);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength);
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength);
LSTATUS WINAPI RegCloseKey(HKEY key);

// Test hooks: sets a value (null name: the key's default value) of the key at
// `path` ("a\\b\\c") under a root key, creating the keys on the way; a null
// `data` only creates the key. Clearing empties the registry again.
int Advapi32_SetValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const void* data,
                      DWORD size);
int Advapi32_SetText(HKEY root, const char16_t* path, const char16_t* name, const char16_t* text);
void Advapi32_ClearRegistry();
}  // namespace advapi32
