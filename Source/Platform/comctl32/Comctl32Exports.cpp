// Korvan platform layer: the exports of comctl32.dll.
#include "loader/PlatformModule.h"

namespace comctl32 {
// Registers the common-control window classes on Windows; the controls the
// library uses (the toolbar) arrive with their own area, so nothing is
// registered yet and nothing can fail.
void WINAPI InitCommonControls() {}
}  // namespace comctl32

namespace {
const PlatformExport g_exports[] = {
    KV_EXPORT(comctl32, InitCommonControls),
};
}  // namespace

extern const PlatformModule Comctl32_Module = {"comctl32", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
