// Korvan platform layer: the exports of shcore.dll.
#include "loader/PlatformModule.h"
#include "shcore/Shcore.h"

namespace {
// Ties the two DPI awareness functions to the module name shcore.
const PlatformExport g_shcoreExports[] = {
    KV_EXPORT(shcore, SetProcessDpiAwareness),
    KV_EXPORT(shcore, GetProcessDpiAwareness),
};
}  // namespace

// The length comes from the array, so adding an entry needs no edit here.
extern const PlatformModule Shcore_Module = {"shcore", g_shcoreExports,
                                             sizeof(g_shcoreExports) / sizeof(g_shcoreExports[0])};
