// Korvan platform layer: the exports of dwmapi.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Dwmapi_Module = {"dwmapi", g_exports, 0};
