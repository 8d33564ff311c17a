// Korvan platform layer: the exports of xinput9_1_0.dll (the functions live in xinput1_4/).
#include "loader/PlatformModule.h"
#include "xinput1_4/Xinput.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(xinput, XInputGetState),
    KV_EXPORT(xinput, XInputSetState),
};
}  // namespace

extern const PlatformModule Xinput9_1_0_Module = {"xinput9_1_0", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
