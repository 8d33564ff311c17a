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

// Puts width x height 0x00RRGGBB pixels (rows `pitch` pixels apart) on the X
// window of an SDL window (an SDL_Window*) where the screen point
// (screenX, screenY) is. False when the window's visual is not 32-bit RGB or
// there is no X display.
bool GdiScreen_PutOnWindow(void* sdlWindow, int screenX, int screenY, int width, int height, const uint32_t* pixels,
                           int pitch);

}  // namespace gdi32
