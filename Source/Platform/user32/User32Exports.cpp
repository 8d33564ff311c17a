// Korvan platform layer: the exports of user32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule User32_Module = {"user32", g_exports, 0};
