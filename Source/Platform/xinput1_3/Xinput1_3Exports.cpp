// Korvan platform layer: xinput1_3.dll, the same functions as xinput1_4.dll.
#include "xinput1_4/XinputExports.h"

extern const PlatformModule Xinput1_3_Module = {"xinput1_3", Xinput_Exports, kXinputExportCount};
