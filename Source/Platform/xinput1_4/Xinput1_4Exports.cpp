// Korvan platform layer: the exports of xinput1_4.dll.
#include "loader/PlatformModule.h"
#include "xinput1_4/Xinput.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(xinput, XInputGetState),
    KV_EXPORT(xinput, XInputSetState),
};
}  // namespace

extern const PlatformModule Xinput1_4_Module = {"xinput1_4", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
