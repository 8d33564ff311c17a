// Korvan platform layer: the exports of ntdll.dll.
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_exports[] = {
    {nullptr, nullptr},  // none yet
};
}  // namespace

extern const PlatformModule Ntdll_Module = {"ntdll", g_exports, 0};
