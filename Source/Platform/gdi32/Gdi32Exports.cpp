// Korvan platform layer: the exports of gdi32.dll.
#include "gdi32/Gdi32.h"
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(gdi32, GetDeviceCaps),
    KV_EXPORT(gdi32, GetStockObject),
    KV_EXPORT(gdi32, CreateSolidBrush),
    KV_EXPORT(gdi32, DeleteObject),
};
}  // namespace

extern const PlatformModule Gdi32_Module = {"gdi32", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
