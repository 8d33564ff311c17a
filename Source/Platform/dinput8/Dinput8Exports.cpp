// Korvan platform layer: the exports of dinput8.dll.
#include "dinput8/Dinput8.h"
#include "loader/PlatformModule.h"

namespace {
const PlatformExport g_dinput8Exports[] = {
    KV_EXPORT(dinput8, DirectInput8Create),
};
}  // namespace

extern const PlatformModule Dinput8_Module = {"dinput8", g_dinput8Exports,
                                              sizeof(g_dinput8Exports) / sizeof(g_dinput8Exports[0])};
