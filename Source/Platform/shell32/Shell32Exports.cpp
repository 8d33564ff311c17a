// Korvan platform layer: the exports of shell32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Shell32_Module = {"shell32", g_exports, 0};
