// Korvan platform layer: the exports of ntdll.dll.
#include "loader/PlatformModule.h"
#include "ntdll/Ntdll.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(ntdll, RtlGetVersion),
};
}  // namespace

extern const PlatformModule Ntdll_Module = {"ntdll", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
