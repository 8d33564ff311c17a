// Korvan: test hooks of the software renderer. Only tests include this header.
#pragma once

#include <cstdint>

// Calls that reached the triangle rasteriser (one per triangle or pair) since
// the process began.
uint64_t MemImg_GetRasterCallCount();
