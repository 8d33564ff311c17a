// Korvan platform layer: the exports of comctl32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Comctl32_Module = {"comctl32", g_exports, 0};
