// Korvan platform layer: the exports of usp10.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Usp10_Module = {"usp10", g_exports, 0};
