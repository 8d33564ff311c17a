// Korvan platform layer: test hooks of user32. Only tests include this header.
#pragma once

#include <windows.h>

#include <vector>

namespace user32 {

// From now on the displays are these rectangles on the desktop (the first is
// the primary display), each with one 32-bit 60 Hz mode of its size, instead
// of what SDL reports; null goes back to SDL's displays.
void User32_SetTestDisplays(const std::vector<RECT>* bounds);

// From now on keys follow this layout whatever the display reports: 1 the
// Japanese 106/109-key layout, 0 the 101/102-key one; -1 goes back to the
// display's.
void User32_ForceKeyboardLayout(int layout);

}  // namespace user32
