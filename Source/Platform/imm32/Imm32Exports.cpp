// Korvan platform layer: the exports of imm32.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Imm32_Module = {"imm32", g_exports, 0};
