// Korvan platform layer: the exports of xinput1_3.dll (the functions live in xinput1_4/).
#include "loader/PlatformModule.h"
#include "xinput1_4/Xinput.h"

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(xinput, XInputGetState),
    KV_EXPORT(xinput, XInputSetState),
};
}  // namespace

extern const PlatformModule Xinput1_3_Module = {"xinput1_3", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
