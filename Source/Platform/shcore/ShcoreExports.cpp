// Korvan platform layer: the exports of shcore.dll.
#include "loader/PlatformModule.h"
#include "shcore/Shcore.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(shcore, SetProcessDpiAwareness),
    KV_EXPORT(shcore, GetProcessDpiAwareness),
};
}  // namespace

extern const PlatformModule Shcore_Module = {"shcore", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
