// Korvan platform layer: the exports of ntdll.dll.
#include "loader/PlatformModule.h"
#include "ntdll/Ntdll.h"

namespace {
const PlatformExport g_ntdllExports[] = {
    KV_EXPORT(ntdll, RtlGetVersion),
};
}  // namespace

extern const PlatformModule Ntdll_Module = {"ntdll", g_ntdllExports,
                                            sizeof(g_ntdllExports) / sizeof(g_ntdllExports[0])};
