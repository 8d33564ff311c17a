// Korvan: the remapping filters on the software path: the gradient map (a
// 256-colour palette from a gradient graph, chosen by luminance) and the
// replacement of one exact colour by another.
#include <cstdint>
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

int ImageFilter_GradientMap(ImageFilterRequest* r, int gradientGraph, int reverse, int pma) {
  if (ImageFilter_UseDevice()) {
    ImageFilter_Backend_GradientMap(r, gradientGraph, reverse, pma);
    return 0;
  }
  int width = 0, height = 0;
  if (GetGraphDimensions(gradientGraph, &width, &height) != 0 || width <= 0 || height <= 0) return -1;
  BASEIMAGE gradient{};
  if (ImageFilter_StageGraphRect(gradientGraph, &gradient, nullptr) != 0) return -1;
  uint8_t palette[256][4];
  const uint8_t* row = Row(gradient, 0);
  for (int k = 0; k < 256; k++) {
    // Spreads 256 entries over the top row: a width of 64 repeats each column four times, 1024
    // takes every fourth. k stays below 256, so x stays below width; the 64-bit product cannot
    // overflow.
    const int x = static_cast<int>((static_cast<int64_t>(k) * width) >> 8);
    std::memcpy(palette[reverse ? 255 - k : k], row + 4 * x, 4);
  }
  // The palette holds its own copy, so the staged gradient is released before the pixel walk,
  // whose result is returned directly.
  DiscardBaseImage(&gradient);
  if (pma)
    for (auto& entry : palette)
      for (int c = 0; c < 3; c++) entry[c] = static_cast<uint8_t>(Premul(entry[c], entry[3]));
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    const int y = pma ? Luma12(Straight(s[2], a), Straight(s[1], a), Straight(s[0], a)) : Luma12(s[2], s[1], s[0]);
    // Luma12 weights sum to 4094, so white gives index 254 and the index stays inside the palette.
    // The entry's alpha replaces the source's.
    std::memcpy(d, palette[y >> 12], 4);
  });
}

int ImageFilter_Replacement(ImageFilterRequest* r, uint32_t target, uint32_t color, int pma) {
  if (ImageFilter_UseDevice()) {
    ImageFilter_Backend_Replacement(r, target, color, pma);
    return 0;
  }
  uint8_t find[4], put[4];
  for (int i = 0; i < 4; i++) {
    // Lowest byte first matches the pixel order blue, green, red, alpha: 0xFF102030 becomes 30,
    // 20, 10, FF in hex.
    find[i] = static_cast<uint8_t>(target >> (8 * i));
    put[i] = static_cast<uint8_t>(color >> (8 * i));
  }
  if (!pma)
    return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) { std::memcpy(d, std::memcmp(s, find, 4) == 0 ? put : s, 4); });
  // Only the replacement is premultiplied; find stays straight because the pixels are divided by
  // alpha before the comparison.
  for (int c = 0; c < 3; c++) put[c] = static_cast<uint8_t>(Premul(put[c], put[3]));
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    const bool match = a == find[3] && Straight(s[0], a) == find[0] && Straight(s[1], a) == find[1] &&
                       Straight(s[2], a) == find[2];
    std::memcpy(d, match ? put : s, 4);
  });
}
