// Korvan platform layer: the exports of advapi32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Advapi32_Module = {"advapi32", g_exports, 0};
