// Korvan platform layer: ole32's class registry: the COM classes the platform
// provides, each with the function that makes its object. A class not listed
// is not registered, as on a Windows without its server.
#include "ddraw/Ddraw.h"
#include "dinput8/Dinput8.h"
#include "ole32/Ole32.h"

namespace ole32 {

namespace {

struct ClassEntry {
  const CLSID* Clsid;
  HRESULT (*Create)(REFIID iid, void** object);
};

const ClassEntry kClasses[] = {
    {&CLSID_DirectDraw7, ddraw::Ddraw_CreateDirectDraw7},
    {&CLSID_DirectInput8, dinput8::Dinput8_CreateObject},
};

}  // namespace

HRESULT Ole32_CreateRegistered(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  for (const ClassEntry& entry : kClasses) {
    if (!IsEqualCLSID(*entry.Clsid, clsid)) continue;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : entry.Create(iid, object);
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace ole32
