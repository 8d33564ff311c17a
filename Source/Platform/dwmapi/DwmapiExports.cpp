// Korvan platform layer: the exports of dwmapi.dll.
#include "dwmapi/Dwmapi.h"
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_dwmapiExports[] = {
    KV_EXPORT(dwmapi, DwmEnableComposition),
    KV_EXPORT(dwmapi, DwmGetWindowAttribute),
};
}  // namespace

extern const PlatformModule Dwmapi_Module = {"dwmapi", g_dwmapiExports,
                                             sizeof(g_dwmapiExports) / sizeof(g_dwmapiExports[0])};
