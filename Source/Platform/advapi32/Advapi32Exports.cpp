// Korvan platform layer: the exports of advapi32.dll.
#include "advapi32/Advapi32.h"
#include "loader/PlatformModule.h"

namespace {
// Lists the registry functions in one table and publishes it, with its element count, as the
// module named advapi32.
const PlatformExport g_advapi32Exports[] = {
    KV_EXPORT(advapi32, RegOpenKeyA),      KV_EXPORT(advapi32, RegOpenKeyW),
    KV_EXPORT(advapi32, RegOpenKeyExA),    KV_EXPORT(advapi32, RegOpenKeyExW),
    KV_EXPORT(advapi32, RegEnumKeyA),      KV_EXPORT(advapi32, RegEnumKeyW),
    KV_EXPORT(advapi32, RegQueryValueExA), KV_EXPORT(advapi32, RegQueryValueExW),
    KV_EXPORT(advapi32, RegCloseKey),
};
}  // namespace

// A const at namespace scope is internal by default; extern gives this one external linkage.
extern const PlatformModule Advapi32_Module = {"advapi32", g_advapi32Exports,
                                               sizeof(g_advapi32Exports) / sizeof(g_advapi32Exports[0])};
