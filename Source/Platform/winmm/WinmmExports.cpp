// Korvan platform layer: the exports of winmm.dll.
#include "loader/PlatformModule.h"
#include "winmm/Winmm.h"

namespace {
// Tabulates the winmm functions offered to the loader's module type; Mci_SetSoundFont stays out,
// being a test hook.
const PlatformExport g_winmmExports[] = {
    KV_EXPORT(winmm, timeGetTime),
    KV_EXPORT(winmm, timeGetDevCaps),
    KV_EXPORT(winmm, timeBeginPeriod),
    KV_EXPORT(winmm, timeEndPeriod),
    KV_EXPORT(winmm, joyGetPosEx),
    KV_EXPORT(winmm, joyGetDevCapsW),
    KV_EXPORT(winmm, mciSendCommandW),
    KV_EXPORT(winmm, waveOutOpen),
    KV_EXPORT(winmm, waveOutClose),
    KV_EXPORT(winmm, waveOutPrepareHeader),
    KV_EXPORT(winmm, waveOutUnprepareHeader),
    KV_EXPORT(winmm, waveOutWrite),
    KV_EXPORT(winmm, waveOutReset),
};
}  // namespace

// A namespace-scope const has internal linkage by default, so extern is what lets other source
// files refer to this object.
extern const PlatformModule Winmm_Module = {"winmm", g_winmmExports,
                                            sizeof(g_winmmExports) / sizeof(g_winmmExports[0])};
