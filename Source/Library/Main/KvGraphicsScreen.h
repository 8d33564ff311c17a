// Korvan: the graphics core's screen facts that the colour values of the image
// area read: whether a device draws, and the screen colour depth. They live in
// GraphicsSystemState; a 16-bit depth selects the R5G6B5 software screen,
// anything else XRGB8.
#pragma once

#include "KvGraphics.h"

// Rendering counts as on a device in hardware mode.
inline bool Graphics_IsRenderingOnDevice() { return Graphics_IsHardwareMode(); }
