// Korvan: the light-combination index tables of the device back ends.
#include "KvGraphicsLightTables.h"

#include <cstring>

// Fills three lookup tables that turn a combination of light types into a compact number, and the
// reverse arrays that turn the number back. Each nest of loops lets a digit go no higher than the
// one before, so only non-increasing combinations get a number, in loop order. Callers must sort
// the types downwards first: an unsorted index reads 0, which is also the number of the all-zero
// combination.
void Graphics_BuildLightCombinationTables(uint16_t six[4096], uint8_t sixTypes[84][6], uint16_t three[64],
                                          uint8_t threeTypes[20][3], uint16_t kinds[27], uint8_t kindTypes[10][3]) {
  std::memset(six, 0, 4096 * sizeof(uint16_t));
  std::memset(three, 0, 64 * sizeof(uint16_t));
  std::memset(kinds, 0, 27 * sizeof(uint16_t));
  int n = 0;
  for (int t0 = 0; t0 < 4; ++t0)
    for (int t1 = 0; t1 <= t0; ++t1)
      for (int t2 = 0; t2 <= t1; ++t2)
        for (int t3 = 0; t3 <= t2; ++t3)
          for (int t4 = 0; t4 <= t3; ++t4)
            for (int t5 = 0; t5 <= t4; ++t5) {
              // Base-4 digits, t0 highest: 3,0,0,0,0,0 gives index 3072 and holds 28.
              six[t0 * 1024 + t1 * 256 + t2 * 64 + t3 * 16 + t4 * 4 + t5] = static_cast<uint16_t>(n);
              const int types[6] = {t0, t1, t2, t3, t4, t5};
              for (int i = 0; i < 6; ++i) sixTypes[n][i] = static_cast<uint8_t>(types[i]);
              ++n;
            }
  n = 0;
  for (int t0 = 0; t0 < 4; ++t0)
    for (int t1 = 0; t1 <= t0; ++t1)
      for (int t2 = 0; t2 <= t1; ++t2) {
        three[t0 * 16 + t1 * 4 + t2] = static_cast<uint16_t>(n);
        threeTypes[n][0] = static_cast<uint8_t>(t0);
        threeTypes[n][1] = static_cast<uint8_t>(t1);
        threeTypes[n][2] = static_cast<uint8_t>(t2);
        ++n;
      }
  n = 0;
  for (int r0 = 0; r0 < 3; ++r0)
    for (int r1 = 0; r1 <= r0; ++r1)
      for (int r2 = 0; r2 <= r1; ++r2) {
        kinds[r0 * 9 + r1 * 3 + r2] = static_cast<uint16_t>(n);
        // Hides the parameter of the same name, so the table store must stay above it.
        const int kinds[3] = {r0, r1, r2};
        for (int i = 0; i < 3; ++i) kindTypes[n][i] = static_cast<uint8_t>(kinds[i] == 2 ? 3 : kinds[i]);
        ++n;
      }
}
