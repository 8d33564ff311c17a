// Korvan platform layer: ole32's class registry: the COM classes the platform
// provides, each with the function that makes its object. A class not listed
// is not registered, as on a Windows without its server.
#include "ddraw/Ddraw.h"
#include "dinput8/Dinput8.h"
#include "dmusic/Dmusic.h"
#include "dsound/Dsound.h"
#include "mmdevapi/Mmdevapi.h"
#include "ole32/Ole32.h"
#include "xaudio2_8/XAudio2.h"

namespace ole32 {

namespace {

struct ClassEntry {
  const CLSID* Clsid;
  HRESULT (*Create)(REFIID iid, void** object);
};

const ClassEntry kClasses[] = {
    {&CLSID_DirectDraw7, ddraw::Ddraw_CreateDirectDraw7},
    {&CLSID_DirectInput8, dinput8::Dinput8_CreateObject},
    {&CLSID_MMDeviceEnumerator, mmdevapi::Mmdevapi_CreateEnumerator},
    {&CLSID_DirectSound, dsound::Dsound_CreateObject},
    {&CLSID_DirectMusic, dmusic::Dmusic_CreateDirectMusic},
    {&CLSID_DirectMusicLoader, dmusic::Dmusic_CreateLoader},
    {&CLSID_DirectMusicPerformance, dmusic::Dmusic_CreatePerformance},
    // Registered while FAudio is there; otherwise they answer REGDB_E_CLASSNOTREG.
    {&CLSID_XAudio2_7, xaudio2::XAudio2_CreateLegacyEngine},
    {&CLSID_AudioReverb_7, xaudio2::XAudio2_CreateLegacyReverb},
};

// Classes that tests register (Ole32_RegisterTestClass), looked up first.
constexpr int kTestClassLimit = 16;
ClassEntry g_testClasses[kTestClassLimit];
CLSID g_testClsids[kTestClassLimit];
int g_testClassCount = 0;

}  // namespace

int Ole32_RegisterTestClass(REFCLSID clsid, HRESULT (*create)(REFIID iid, void** object)) {
  if (g_testClassCount >= kTestClassLimit) return -1;
  g_testClsids[g_testClassCount] = clsid;
  g_testClasses[g_testClassCount] = ClassEntry{&g_testClsids[g_testClassCount], create};
  ++g_testClassCount;
  return 0;
}

void Ole32_ClearTestClasses() { g_testClassCount = 0; }

HRESULT Ole32_CreateRegistered(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  for (int i = 0; i < g_testClassCount; ++i) {
    if (!IsEqualCLSID(*g_testClasses[i].Clsid, clsid)) continue;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : g_testClasses[i].Create(iid, object);
  }
  for (const ClassEntry& entry : kClasses) {
    if (!IsEqualCLSID(*entry.Clsid, clsid)) continue;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : entry.Create(iid, object);
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace ole32
