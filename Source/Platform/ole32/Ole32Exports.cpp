// Korvan platform layer: the exports of ole32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Ole32_Module = {"ole32", g_exports, 0};
