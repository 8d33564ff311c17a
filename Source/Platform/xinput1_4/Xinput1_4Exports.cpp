// Korvan platform layer: the exports of xinput1_4.dll; xinput1_3.dll and
// xinput9_1_0.dll, the names older programs load, export the same table.
#include "xinput1_4/Xinput.h"
#include "xinput1_4/XinputExports.h"

extern const PlatformExport Xinput_Exports[kXinputExportCount] = {
    KV_EXPORT(xinput, XInputGetState),
    KV_EXPORT(xinput, XInputSetState),
};

extern const PlatformModule Xinput1_4_Module = {"xinput1_4", Xinput_Exports, kXinputExportCount};
