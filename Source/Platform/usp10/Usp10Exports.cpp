// Korvan platform layer: the exports of usp10.dll.
#include "loader/PlatformModule.h"
#include "usp10/Usp10.h"

namespace {
// Pairs the three Uniscribe functions with the module name usp10, and the array's element count
// follows the table as entries are added.
const PlatformExport g_usp10Exports[] = {
    KV_EXPORT(usp10, ScriptItemize),
    KV_EXPORT(usp10, ScriptShape),
    KV_EXPORT(usp10, ScriptFreeCache),
};
}  // namespace

extern const PlatformModule Usp10_Module = {"usp10", g_usp10Exports,
                                            sizeof(g_usp10Exports) / sizeof(g_usp10Exports[0])};
