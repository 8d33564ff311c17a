// Korvan platform layer: the exports of mfreadwrite.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Mfreadwrite_Module = {"mfreadwrite", g_exports, 0};
