// Korvan platform layer: the exports of propsys.dll: reading a property value
// as a 64-bit integer.
#include <windows.h>
#include <mmdeviceapi.h>

#include "loader/PlatformModule.h"

namespace propsys {
// Integer values convert; an empty one or any other type is refused.
HRESULT WINAPI PropVariantToInt64(const PROPVARIANT* value, LONGLONG* result) {
  if (value == nullptr || result == nullptr) return E_INVALIDARG;
  *result = 0;
  if (value->vt == VT_I8) {
    *result = value->hVal;
    return S_OK;
  }
  if (value->vt == VT_UI8) {
    if (value->uhVal > (ULONGLONG)INT64_MAX) return (HRESULT)0x80070216;  // arithmetic overflow
    *result = (LONGLONG)value->uhVal;
    return S_OK;
  }
  return (HRESULT)0x80020005;  // DISP_E_TYPEMISMATCH
}
}  // namespace propsys

namespace {
const PlatformExport g_propsysExports[] = {
    KV_EXPORT(propsys, PropVariantToInt64),
};
}  // namespace

extern const PlatformModule Propsys_Module = {"propsys", g_propsysExports,
                                              sizeof(g_propsysExports) / sizeof(g_propsysExports[0])};
