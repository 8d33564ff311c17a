// Korvan platform layer: comctl32.dll: the common controls (the toolbar).
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace comctl32 {

// Registers "ToolbarWindow32" (Comctl32Toolbar.cpp).
void WINAPI InitCommonControls();

}  // namespace comctl32
