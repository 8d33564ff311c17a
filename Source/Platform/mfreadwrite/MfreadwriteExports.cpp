// Korvan platform layer: the exports of mfreadwrite.dll.
#include "loader/PlatformModule.h"
#include "mfreadwrite/Mfreadwrite.h"

namespace {
// Pairs the module name with this export table, whose length is computed, so a new row needs no
// count changed.
const PlatformExport g_mfreadwriteExports[] = {
    KV_EXPORT(mfreadwrite, MFCreateSourceReaderFromByteStream),
    KV_EXPORT(mfreadwrite, MFCreateSourceReaderFromURL),
};
}  // namespace

// Without extern, a namespace-scope const has internal linkage and other files could not link to
// it.
extern const PlatformModule Mfreadwrite_Module = {"mfreadwrite", g_mfreadwriteExports,
                                                  sizeof(g_mfreadwriteExports) / sizeof(g_mfreadwriteExports[0])};
