// Korvan platform layer: the exports of ws2_32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Ws2_32_Module = {"ws2_32", g_exports, 0};
