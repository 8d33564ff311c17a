// Korvan platform layer: the exports of mfplat.dll.
#include "loader/PlatformModule.h"
#include "mfplat/Mfplat.h"

namespace {
// Publishes the mfplat functions by name; KV_EXPORT builds the string and the address from one
// identifier, so they cannot drift apart.
const PlatformExport g_mfplatExports[] = {
    KV_EXPORT(mfplat, MFStartup),
    KV_EXPORT(mfplat, MFShutdown),
    KV_EXPORT(mfplat, MFCreateAttributes),
    KV_EXPORT(mfplat, MFCreateMediaType),
    KV_EXPORT(mfplat, MFCreateSample),
    KV_EXPORT(mfplat, MFCreateMemoryBuffer),
    KV_EXPORT(mfplat, MFCreateAsyncResult),
    KV_EXPORT(mfplat, MFInvokeCallback),
    KV_EXPORT(mfplat, MFCreateWaveFormatExFromMFMediaType),
};
}  // namespace

// A const at namespace scope is local to its file unless declared extern, and Modules.cpp must
// link to it.
extern const PlatformModule Mfplat_Module = {"mfplat", g_mfplatExports,
                                             sizeof(g_mfplatExports) / sizeof(g_mfplatExports[0])};
