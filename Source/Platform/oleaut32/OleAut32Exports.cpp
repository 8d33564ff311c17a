// Korvan platform layer: the exports of oleaut32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule OleAut32_Module = {"oleaut32", g_exports, 0};
