// Korvan: what the software filter kernels share: the pixel walk over the
// staged images and the premultiplied-alpha lookups.
#pragma once

#include <cstdint>

#include "KvBaseImage.h"
#include "KvImageFilter.h"

namespace kvfilter {

inline uint8_t* Row(const BASEIMAGE& image, int y) {
  return static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.pitch;
}

// Calls pixel(source, dest) for every pixel of the staged source and the
// destination image (four bytes each: blue, green, red, alpha).
template <class Pixel>
void ForEachPixel(ImageFilterRequest* r, Pixel pixel) {
  for (int y = 0; y < r->stageHeight; y++) {
    const uint8_t* s = Row(r->sourceImage, y);
    uint8_t* d = Row(r->destImage, y);
    for (int x = 0; x < r->stageWidth; x++, s += 4, d += 4) pixel(s, d);
  }
}

inline int Straight(int c, int a) { return AlphaDivideTable[c][a]; }
inline int Premul(int c, int a) { return AlphaProductTable[c][a]; }
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline float ClampF(float v, float low, float high) { return v < low ? low : v > high ? high : v; }
// The software luminance: weights in 12-bit fixed point summing to 4094.
inline int Luma12(int red, int green, int blue) { return 1224 * red + 2404 * green + 466 * blue; }

// YUV to RGB of staged images: luma in the blue bytes of luma, U and V in
// the blue and green bytes of uv (uvWidth x uvHeight, each sample covering
// 1 << sx by 1 << sy pixels), the rectangle at (x1, y1) of the whole picture
// into out; rra takes alpha from the picture half columns to the right;
// studio reads the samples as studio range (luma 16-235, chroma 16-240).
void YuvConvertRows(const BASEIMAGE& luma, const BASEIMAGE& uv, int uvWidth, int uvHeight, int sx, int sy, int x1,
                    int y1, int width, int height, bool rra, int half, bool studio, BASEIMAGE* out);

// Stages with a new destination image, runs the pixel rule and writes back.
template <class Pixel>
int RunPerPixel(ImageFilterRequest* r, Pixel pixel) {
  if (ImageFilter_StageImages(r, 1, -1, -1, nullptr) != 0) return -1;
  ForEachPixel(r, pixel);
  return ImageFilter_WriteBack(r);
}

}  // namespace kvfilter
