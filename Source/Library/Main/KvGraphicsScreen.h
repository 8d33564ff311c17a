// Korvan: the graphics core's screen facts that the colour values of the image area
// read. The graphics core owns these fields; until it exists they sit here, zeroed
// at program start: no device, a software screen of colour depth 0 (32-bit XRGB).
#pragma once

struct GraphicsScreenState {
  int hardwareRendering;  // rendering through a device back end
  int softwareOnly;       // software renderer forced
  int screenColorDepth;   // 16 selects the R5G6B5 software screen, anything else XRGB8
};

extern GraphicsScreenState GraphicsScreen;

// Rendering counts as on a device when the hardware flag is set and software-only is clear.
inline bool Graphics_IsRenderingOnDevice() {
  return GraphicsScreen.hardwareRendering != 0 && GraphicsScreen.softwareOnly == 0;
}
