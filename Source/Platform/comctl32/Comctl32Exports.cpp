// Korvan platform layer: the exports of comctl32.dll.
#include "comctl32/Comctl32.h"
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_comctl32Exports[] = {
    KV_EXPORT(comctl32, InitCommonControls),
};
}  // namespace

extern const PlatformModule Comctl32_Module = {"comctl32", g_comctl32Exports,
                                               sizeof(g_comctl32Exports) / sizeof(g_comctl32Exports[0])};
