// Korvan platform layer: the exports of mfplat.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Mfplat_Module = {"mfplat", g_exports, 0};
