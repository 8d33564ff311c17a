// Korvan platform layer: ole32's apartments, task memory and class ids.
// A thread's first CoInitializeEx gives S_OK, later ones S_FALSE (each to be
// balanced by CoUninitialize); asking for the other apartment model while one
// is in force gives RPC_E_CHANGED_MODE, as on Windows.
#include <mmdeviceapi.h>

#include <cstring>

#include "ole32/Ole32.h"

#include <cstdlib>

namespace ole32 {

namespace {
thread_local int t_initCount = 0;
thread_local bool t_apartment = false;  // single-threaded apartment

int Com_HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[at]; false when one is missing.
bool Com_Hex(LPCOLESTR text, int at, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = Com_HexDigit(text[at + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}
}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD coInit) {
  bool apartment = (coInit & COINIT_APARTMENTTHREADED) != 0;
  if (t_initCount > 0 && apartment != t_apartment) return RPC_E_CHANGED_MODE;
  t_apartment = apartment;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize() {
  if (t_initCount > 0) t_initCount--;
}

// In-process servers only (every class here is one), never aggregated.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  constexpr DWORD kInProcess = 0x1 | 0x2;  // CLSCTX_INPROC_SERVER, CLSCTX_INPROC_HANDLER
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & kInProcess) == 0) return REGDB_E_CLASSNOTREG;
  return Ole32_CreateRegistered(clsid, outer, iid, object);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }
void WINAPI CoTaskMemFree(LPVOID memory) { std::free(memory); }

// No COM server is ever loaded, so there is none to unload.
void WINAPI CoFreeUnusedLibraries() {}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" only: names from the registry are not offered.
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) return CO_E_CLASSSTRING;
  int length = 0;
  while (length < 39 && text[length] != 0) ++length;
  if (length != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
      text[24] != u'-') {
    return CO_E_CLASSSTRING;
  }
  GUID g{};
  uint32_t v = 0;
  if (!Com_Hex(text, 1, 8, &v)) return CO_E_CLASSSTRING;
  g.Data1 = v;
  if (!Com_Hex(text, 10, 4, &v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<uint16_t>(v);
  if (!Com_Hex(text, 15, 4, &v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<uint16_t>(v);
  const int bytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!Com_Hex(text, bytes[i], 2, &v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *clsid = g;
  return S_OK;
}

HRESULT WINAPI PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  std::memset(value, 0, sizeof *value);
  return S_OK;
}

}  // namespace ole32
