// Korvan platform layer: the one export table of the three XInput DLL names.
#pragma once

#include "loader/PlatformModule.h"

constexpr size_t kXinputExportCount = 2;
extern const PlatformExport Xinput_Exports[kXinputExportCount];
