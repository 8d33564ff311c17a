// Korvan platform layer: the exports of gdi32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Gdi32_Module = {"gdi32", g_exports, 0};
