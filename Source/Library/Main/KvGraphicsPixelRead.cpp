// Korvan: single pixels of the current draw target read through a 1 x 1 lock
// of it, as the hardware back ends answer pixel queries.
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphicsInternal.h"

namespace {

// The pixel at (x, y) of the current draw target as channels 0-1 (float
// formats) or 0-255 (integer formats); false when the lock fails.
bool ReadTargetPixelChannels(int x, int y, float* f, int* c, bool* isFloat) {
  RECT rect{x, y, x + 1, y + 1};
  BASEIMAGE image;
  if (Graphics_LockRenderTarget(&rect, &image, -1, -1, -1, 1, 0) != 0) return false;
  const ColorFormat& cf = image.colorFormat;
  *isFloat = cf.floatFlag != 0;
  for (int i = 0; i < 4; ++i) {
    f[i] = 0.0f;
    c[i] = 0;
  }
  if (*isFloat) {
    const int channels = cf.channelCount;
    if (cf.bitsPerChannel == 16 || cf.bitsPerChannel == 32) {
      for (int i = 0; i < 4; ++i) {
        if (i >= channels) {
          f[i] = 1.0f;
        } else if (cf.bitsPerChannel == 16) {
          uint16_t half;
          std::memcpy(&half, static_cast<const uint8_t*>(image.pixels) + i * 2, 2);
          f[i] = HalfToFloat(half);
        } else {
          std::memcpy(&f[i], static_cast<const uint8_t*>(image.pixels) + i * 4, 4);
        }
      }
    }
  } else if (cf.colorDepth == 16 || cf.colorDepth == 32) {
    uint32_t value = 0;
    if (cf.colorDepth == 16) {
      uint16_t v16;
      std::memcpy(&v16, image.pixels, 2);
      value = v16;
    } else {
      std::memcpy(&value, image.pixels, 4);
    }
    UnpackColorForFormat(&cf, value, &c[0], &c[1], &c[2], &c[3]);
  }
  Graphics_UnlockRenderTarget();
  return true;
}

}  // namespace

int Graphics_ReadTargetPixel(int x, int y) {
  float f[4];
  int c[4];
  bool isFloat = false;
  if (!ReadTargetPixelChannels(x, y, f, c, &isFloat)) return -1;
  if (isFloat) {
    for (int i = 0; i < 3; ++i) c[i] = f[i] <= 0.0f ? 0 : f[i] >= 1.0f ? 255 : static_cast<int>(f[i] * 255.0f);
  }
  return static_cast<int>(0xFF000000u | static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
                          static_cast<uint32_t>(c[2]));
}

FloatColor Graphics_ReadTargetPixelF(int x, int y) {
  float f[4];
  int c[4];
  bool isFloat = false;
  if (!ReadTargetPixelChannels(x, y, f, c, &isFloat)) return FloatColor{-1.0f, -1.0f, -1.0f, -1.0f};
  if (isFloat) return FloatColor{f[0], f[1], f[2], f[3]};
  return FloatColor{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

