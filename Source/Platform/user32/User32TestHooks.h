// Korvan platform layer: test hooks of user32. Only tests include this header.
#pragma once

#include <windows.h>

#include <vector>

namespace user32 {

// From now on the displays are these rectangles on the desktop (the first is
// the primary display), each with one 32-bit 60 Hz mode of its size, instead
// of what SDL reports; null goes back to SDL's displays.
void User32_SetTestDisplays(const std::vector<RECT>* bounds);

}  // namespace user32
