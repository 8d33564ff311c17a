// Korvan platform layer: xinput9_1_0.dll, the same functions as xinput1_4.dll.
#include "xinput1_4/XinputExports.h"

extern const PlatformModule Xinput9_1_0_Module = {"xinput9_1_0", Xinput_Exports, kXinputExportCount};
