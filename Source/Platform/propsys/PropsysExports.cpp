// Korvan platform layer: the exports of propsys.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Propsys_Module = {"propsys", g_exports, 0};
