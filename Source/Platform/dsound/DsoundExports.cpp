// Korvan platform layer: the exports of DSound.DLL.
#include "dsound/Dsound.h"
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_dsoundExports[] = {
    KV_EXPORT(dsound, DirectSoundEnumerateW),
};
}  // namespace

extern const PlatformModule Dsound_Module = {"dsound", g_dsoundExports,
                                             sizeof(g_dsoundExports) / sizeof(g_dsoundExports[0])};
