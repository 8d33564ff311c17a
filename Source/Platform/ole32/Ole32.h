// Korvan platform layer: ole32.dll. COM apartments per thread, task memory,
// class-id parsing, and the registry of the COM classes the platform provides
// (CoCreateInstance reports any other class as not registered).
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
// Frees what a property value holds (the wide texts the platform hands out) and empties it.
HRESULT WINAPI PropVariantClear(PROPVARIANT* value);

// Makes an object of a registered class (Ole32Classes.cpp): REGDB_E_CLASSNOTREG
// for a class not registered, CLASS_E_NOAGGREGATION with an outer object.
HRESULT Ole32_CreateRegistered(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);

// Test hooks: a class of the test's own (such as a fake driver) made by
// `create`; -1 when 16 are registered already. Clearing forgets them all.
int Ole32_RegisterTestClass(REFCLSID clsid, HRESULT (*create)(REFIID iid, void** object));
void Ole32_ClearTestClasses();
}  // namespace ole32
