// Korvan: the light-combination index tables both device back ends select
// lighting shaders by: six light types (0 none, 1 point, 2 spot, 3
// directional) whose non-increasing combinations are numbered 0-83, three
// types numbered 0-19, and three kinds (0 none, 1 point or spot, 2
// directional) numbered 0-9; every other entry 0. The type arrays give each
// number's combination back (a kind 2 as type 3).
#pragma once

#include <cstdint>

void Graphics_BuildLightCombinationTables(uint16_t six[4096], uint8_t sixTypes[84][6], uint16_t three[64],
                                          uint8_t threeTypes[20][3], uint16_t kinds[27], uint8_t kindTypes[10][3]);
