// Korvan platform layer: gdi32's reading of the screen (the desktop window's
// DC and the screen DC as a BitBlt source). Kept free of the Windows headers:
// its one implementation file includes Xlib, whose names clash with them.
#pragma once

#include <cstdint>
#include <vector>

namespace gdi32 {

// The whole screen of the X display as 0x00RRGGBB pixels, rows from the top.
// False when there is no X display (SDL's dummy driver, no DISPLAY) or it
// cannot be read.
bool GdiScreen_Read(std::vector<uint32_t>* pixels, int* width, int* height);

}  // namespace gdi32
