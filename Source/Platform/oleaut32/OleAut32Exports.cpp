// Korvan platform layer: the exports of oleaut32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_oleaut32Exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule OleAut32_Module = {"oleaut32", g_oleaut32Exports, 0};
