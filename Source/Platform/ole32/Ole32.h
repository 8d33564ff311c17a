// Korvan platform layer: ole32.dll. COM apartments per thread, task memory,
// class-id parsing. No COM class is registered yet: CoCreateInstance reports
// every class as not registered, and callers take their path for that.
#pragma once

#include <windows.h>

namespace ole32 {
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
void WINAPI CoUninitialize();
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
void WINAPI CoTaskMemFree(LPVOID memory);
void WINAPI CoFreeUnusedLibraries();
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
}  // namespace ole32
