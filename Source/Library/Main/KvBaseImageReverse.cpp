// Korvan: in-place reversal of base images: half turn, left-right mirror and
// top-bottom flip. Pixels of 1-4 bytes move as units; wider pixels are left alone.
#include <cstring>

#include "KvBaseImage.h"

// Reverses pixel order by swapping pairs inside the image's own buffer, so no second image is
// allocated. The entry points look at the format kind first, then let Reversible decide whether
// there is anything to move, and Row finds each line by the pitch. A non-zero format kind is
// refused with -1, except in MirrorBaseImage, which decodes it.
static inline void SwapPixels(uint8_t* a, uint8_t* b, int bpp) {
  uint8_t t[4];
  std::memcpy(t, a, (size_t)bpp);
  std::memcpy(a, b, (size_t)bpp);
  std::memcpy(b, t, (size_t)bpp);
}

static inline uint8_t* Row(const BASEIMAGE* image, int y) { return (uint8_t*)image->pixels + (int64_t)y * image->pitch; }

// An image that fails this test is left as it is, and the callers still report 0. The limit of 4
// matches the temporary in SwapPixels.
static bool Reversible(const BASEIMAGE* image) {
  const int bpp = image->colorFormat.bytesPerPixel;
  return bpp >= 1 && bpp <= 4 && image->pixels && image->width > 0 && image->height > 0;
}

static void MirrorRow(uint8_t* row, int width, int bpp) {
  // With width 5, pixels 0 and 1 trade with 4 and 3, and pixel 2 stays.
  for (int x = 0; x < width / 2; x++) SwapPixels(row + (int64_t)x * bpp, row + (int64_t)(width - 1 - x) * bpp, bpp);
}

static void MirrorRows(const BASEIMAGE* image) {
  if (!Reversible(image)) return;
  for (int y = 0; y < image->height; y++) MirrorRow(Row(image, y), image->width, image->colorFormat.bytesPerPixel);
}

int RotateBaseImage180(BASEIMAGE* image) {
  if (image->colorFormat.formatKind != 0) return -1;
  if (!Reversible(image)) return 0;
  const int bpp = image->colorFormat.bytesPerPixel, w = image->width, h = image->height;
  for (int y = 0; y < h / 2; y++) {
    uint8_t* top = Row(image, y);
    uint8_t* bottom = Row(image, h - 1 - y);
    for (int x = 0; x < w; x++) SwapPixels(top + (int64_t)x * bpp, bottom + (int64_t)(w - 1 - x) * bpp, bpp);
  }
  // An odd middle row is its own partner, so it is mirrored once within itself.
  if (h & 1) MirrorRow(Row(image, h / 2), w, bpp);
  return 0;
}

int MirrorUncompressedBaseImage(BASEIMAGE* image) {
  if (image->colorFormat.formatKind != 0) return -1;
  MirrorRows(image);
  return 0;
}

int FlipBaseImage(BASEIMAGE* image) {
  if (image->colorFormat.formatKind != 0) return -1;
  if (!Reversible(image)) return 0;
  const int bpp = image->colorFormat.bytesPerPixel, h = image->height;
  // Only pixel bytes are swapped; padding up to the pitch stays put.
  const size_t bytes = (size_t)image->width * bpp;
  for (int y = 0; y < h / 2; y++) {
    uint8_t* a = Row(image, y);
    uint8_t* b = Row(image, h - 1 - y);
    for (size_t i = 0; i < bytes; i++) {
      uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
  return 0;
}

// Block images are decoded first, so their blocks are never mirrored as rows.
int MirrorBaseImage(BASEIMAGE* image) {
  if (image->width == 0 || image->height == 0) return -1;
  if (image->colorFormat.formatKind != 0 && DecompressBaseImageBlocks(image, 1) != 0) return -1;
  MirrorRows(image);
  return 0;
}
