// Korvan: painting and pixel access on base images: fills, lines, circles, pixel
// reads and writes in 0-255 or float channels, palette indices and entries.
// Block-compressed images are decoded to ARGB8 in place before their pixels are touched.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvMemory.h"

// Paints shapes into a base image and moves single pixels between its memory layout and caller
// values. The paint calls and the general pixel reads and writes first pass the image through
// BaseImage_EnsurePlain, because that step can change the color format that addressing and packing
// rely on. Paint colors are then packed once and stored through spans or clipped single pixels.
// Pixel access branches on the format: float channels, 8-bit channels, palette bytes, or packed
// values with masks. The palette index calls and the packed RGB read do not decode; they turn down
// compressed images instead. Addresses are computed without a bounds check, so callers clip or
// test coordinates beforehand.
static inline uint8_t* PixelAt(const BASEIMAGE* image, int x, int y) {
  return (uint8_t*)image->pixels + (int64_t)y * image->pitch + (int64_t)x * image->colorFormat.bytesPerPixel;
}

// The unsigned casts turn negative coordinates into huge values, so one comparison per axis covers
// both ends. It relies on width and height not being negative.
static inline bool Inside(const BASEIMAGE* image, int x, int y) {
  return (unsigned)x < (unsigned)image->width && (unsigned)y < (unsigned)image->height;
}

// 8-bit channel formats (1-4 channels, no masks) are read and written channel by channel.
static inline bool IsByteChannelFormat(const ColorFormat* f) {
  // A channel count of 0 marks a format described by masks or a palette, which must not be treated
  // as separate bytes.
  return f->channelCount != 0 && f->bitsPerChannel == 8 && f->floatFlag == 0;
}

static uint32_t PaintValue(const BASEIMAGE* image, int r, int g, int b, int a) {
  return PackColorForFormat(&image->colorFormat, (unsigned)r, (unsigned)g, (unsigned)b, (unsigned)a);
}

// Fills count pixels from p with the packed value.
static void FillSpan(uint8_t* p, int bpp, int count, uint32_t v) {
  // There is no default case, so pixels larger than 4 bytes are left as they are.
  switch (bpp) {
    case 1: FillBytes(p, (int)(v & 0xFF), (uint64_t)count); break;
    case 2:
      for (int i = 0; i < count; i++) BaseImage_Store16(p + 2 * i, v);
      break;
    case 3:
      for (int i = 0; i < count; i++) BaseImage_Store24(p + 3 * i, v);
      break;
    case 4:
      for (int i = 0; i < count; i++) BaseImage_Store32(p + 4 * i, v);
      break;
  }
}

// Expects a rectangle already clipped to the image. Rows are addressed one by one so that padding
// between the row's end and the pitch is not overwritten.
static void FillRect(BASEIMAGE* image, int x, int y, int w, int h, uint32_t v) {
  const int bpp = image->colorFormat.bytesPerPixel;
  for (int row = 0; row < h; row++) FillSpan(PixelAt(image, x, y + row), bpp, w, v);
}

// Paints write 1-byte pixels with the red value itself (an index or single channel).
static uint32_t FillValue(const BASEIMAGE* image, int r, int g, int b, int a) {
  return image->colorFormat.bytesPerPixel == 1 ? (uint32_t)r : PaintValue(image, r, g, b, a);
}

int PaintBaseImage(BASEIMAGE* image, int r, int g, int b, int a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!image->pixels || image->width <= 0 || image->height <= 0) return 0;
  FillRect(image, 0, 0, image->width, image->height, FillValue(image, r, g, b, a));
  return 0;
}

// A rectangle that starts past the right or bottom edge, or has no size, gives -1 before the image
// is decoded. One that lies wholly left of or above the image is clipped to nothing and gives 0.
int PaintBaseImageRect(BASEIMAGE* image, int x, int y, int w, int h, int r, int g, int b, int a) {
  if (x >= image->width || w <= 0 || y >= image->height || h <= 0) return -1;
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  // The width must shrink before x is reset: x = -3 with w = 10 becomes w = 7 at x = 0.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  // The sum is taken in 64 bits because x + w may exceed an int when a caller passes a huge width
  // to mean "to the edge".
  if ((int64_t)x + w > image->width) w = image->width - x;
  if ((int64_t)y + h > image->height) h = image->height - y;
  if (w <= 0 || h <= 0 || !image->pixels) return 0;
  FillRect(image, x, y, w, h, FillValue(image, r, g, b, a));
  return 0;
}

static inline void PutPixel(BASEIMAGE* image, int x, int y, uint32_t v) {
  if (Inside(image, x, y)) BaseImage_StorePixel(PixelAt(image, x, y), image->colorFormat.bytesPerPixel, v);
}

// Steps along the longer axis and moves the other one whenever the accumulated error reaches the
// longer length. The end point is not painted, so a line of zero length paints nothing. Points
// outside the image are skipped one by one, not clipped in advance.
int PaintLineOnBaseImage(BASEIMAGE* image, int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (x1 == x2 && y1 == y2) return 0;
  if (!image->pixels) return 0;
  // Packed after the decode above, since the color format may have changed there.
  const uint32_t v = PaintValue(image, r, g, b, a);
  const int dx = x2 > x1 ? x2 - x1 : x1 - x2, dy = y2 > y1 ? y2 - y1 : y1 - y2;
  const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  int x = x1, y = y1;
  if (dx >= dy) {
    // For (0,0) to (4,2), dx is 4 and dy is 2: e goes 2, 4 (y steps, e back to 0), 2, 4. The
    // painted pixels are (0,0), (1,0), (2,1) and (3,1). After dx steps y has moved exactly dy
    // times, so the loop meets both end coordinates together.
    int e = 0;
    while (x != x2 || y != y2) {
      PutPixel(image, x, y, v);
      e += dy;
      if (e >= dx) y += sy, e -= dx;
      x += sx;
    }
  } else {
    int sum = 0;
    while (x != x2 || y != y2) {
      PutPixel(image, x, y, v);
      sum += dx;
      y += sy;
      if (sum >= dy) x += sx, sum -= dy;
    }
  }
  return 0;
}

// One span of a filled circle; each row is filled by the first span that reaches it.
static void CircleSpan(BASEIMAGE* image, uint8_t* rowDone, int row, int left, int right, uint32_t v) {
  // The range test has to come first, as it guards the index into rowDone.
  if (row < 0 || row >= image->height || rowDone[row]) return;
  // Marked before the horizontal clipping, so a row whose span falls outside the image also counts
  // as done.
  rowDone[row] = 1;
  if (left < 0) left = 0;
  if (right >= image->width) right = image->width - 1;
  if (left > right) return;
  FillSpan(PixelAt(image, left, row), image->colorFormat.bytesPerPixel, right - left + 1, v);
}

// Walks one eighth of the circle with integer arithmetic and mirrors it. The decision value d
// tells whether y stays or drops by one as x advances. An outline paints the eight mirrored
// points; a fill turns them into horizontal spans.
int PaintCircleOnBaseImage(BASEIMAGE* image, int cx, int cy, int radius, int r, int g, int b, int a, int fill) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!image->pixels || image->width <= 0 || image->height <= 0 || radius < 0) return 0;
  const uint32_t v = PaintValue(image, r, g, b, a);
  uint8_t* rowDone = nullptr;
  if (fill) {
    // One mark per image row, needed for fills alone. Rows come up repeatedly, for example cy + x
    // and cy - x are the same row at x = 0.
    rowDone = (uint8_t*)KV_ALLOC((uint64_t)image->height);
    if (!rowDone) return -1;
    FillBytes(rowDone, 0, (uint64_t)image->height);
  }
  // With radius 3, d starts at -3 and (x, y) runs through (0,3), (1,3) and (2,2). A fill then
  // covers rows cy and cy±1 with half-width 3, rows cy±2 with 2 and rows cy±3 with 1.
  int x = 0, y = radius, d = 3 - 2 * radius;
  while (x <= y) {
    if (fill) {
      CircleSpan(image, rowDone, cy + x, cx - y, cx + y, v);
      CircleSpan(image, rowDone, cy - x, cx - y, cx + y, v);
      // The top and bottom spans wait until y is about to drop, when x is the widest for that row.
      // Painting earlier would mark the row done with too narrow a span.
      if (d >= 0) {
        CircleSpan(image, rowDone, cy + y, cx - x, cx + x, v);
        CircleSpan(image, rowDone, cy - y, cx - x, cx + x, v);
      }
    } else {
      PutPixel(image, cx + x, cy + y, v);
      PutPixel(image, cx - x, cy + y, v);
      PutPixel(image, cx + x, cy - y, v);
      PutPixel(image, cx - x, cy - y, v);
      PutPixel(image, cx + y, cy + x, v);
      PutPixel(image, cx - y, cy + x, v);
      PutPixel(image, cx + y, cy - x, v);
      PutPixel(image, cx - y, cy - x, v);
    }
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      y--;
    }
    x++;
  }
  if (rowDone) KV_FREE(rowDone);
  return 0;
}

// ---------------------------------------------------------------------------
// Pixel reads and writes
// ---------------------------------------------------------------------------

// Float channel formats: the present channels as floats; false for other bit counts.
static bool ReadFloatChannels(const BASEIMAGE* image, const uint8_t* p, float out[4]) {
  const ColorFormat* f = &image->colorFormat;
  for (int c = 0; c < f->channelCount && c < 4; c++) {
    if (f->bitsPerChannel == 16)
      out[c] = HalfToFloat(BaseImage_Load16(p + 2 * c));
    else if (f->bitsPerChannel == 32)
      std::memcpy(&out[c], p + 4 * c, 4);
    else
      return false;
  }
  return f->bitsPerChannel == 16 || f->bitsPerChannel == 32;
}

// The bit count is checked before the loop, so an unsupported format is refused with nothing
// written.
static bool WriteFloatChannels(const BASEIMAGE* image, uint8_t* p, const float in[4]) {
  const ColorFormat* f = &image->colorFormat;
  if (f->bitsPerChannel != 16 && f->bitsPerChannel != 32) return false;
  for (int c = 0; c < f->channelCount && c < 4; c++) {
    if (f->bitsPerChannel == 16)
      BaseImage_Store16(p + 2 * c, FloatToHalf(in[c]));
    else
      std::memcpy(p + 4 * c, &in[c], 4);
  }
  return true;
}

// A non-float pixel as 0-255 channels; outputs of absent channels keep their values.
// false for pixel sizes this layout cannot be read in.
static bool ReadBytePixel(const BASEIMAGE* image, const uint8_t* p, int* r, int* g, int* b, int* a) {
  const ColorFormat* f = &image->colorFormat;
  if (IsByteChannelFormat(f)) {
    int* outs[4] = {r, g, b, a};
    for (int c = 0; c < f->channelCount && c < 4; c++)
      if (outs[c]) *outs[c] = p[c];
    return true;
  }
  const int bpp = f->bytesPerPixel;
  if (bpp == 1) {
    // A 1-byte pixel without channels is an index, and the result is the color of its palette
    // entry.
    const PaletteEntry& e = f->palette[p[0]];
    if (r) *r = e.red;
    if (g) *g = e.green;
    if (b) *b = e.blue;
    if (a) *a = e.alpha;
    return true;
  }
  if (bpp < 2 || bpp > 4) return false;
  UnpackColorForFormat(f, BaseImage_LoadPixel(p, bpp), r, g, b, a);
  return true;
}

static bool HasAlphaChannel(const ColorFormat* f) {
  if (f->channelCount != 0) return f->channelCount >= 4;
  return f->alphaWidth != 0 || f->bytesPerPixel == 1;  // palette entries carry alpha
}

// value x 255 truncated towards zero; NaN reads as 0 and huge values are limited.
static int ScaledToInt(float value) {
  // 0.5 gives 127.5 and reads as 127. The limits are needed because converting a float outside the
  // int range is undefined; 2147483520 is the largest float below 2^31.
  float v = value * 255.0f;
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483520.0f) return -2147483647;
  return (int)v;
}

// Any output pointer may be null. Outputs for channels the format lacks are not written, so
// callers should preset them.
int ReadBaseImagePixel(BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  const ColorFormat* f = &image->colorFormat;
  const uint8_t* p = PixelAt(image, x, y);
  if (f->channelCount != 0 && f->floatFlag) {
    float v[4];
    if (!ReadFloatChannels(image, p, v)) return -1;
    int* outs[4] = {r, g, b, a};
    for (int c = 0; c < f->channelCount && c < 4; c++)
      if (outs[c]) *outs[c] = ScaledToInt(v[c]);
    return 0;
  }
  return ReadBytePixel(image, p, r, g, b, a) ? 0 : -1;
}

int ReadBaseImagePixelF(BASEIMAGE* image, int x, int y, float* r, float* g, float* b, float* a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  const ColorFormat* f = &image->colorFormat;
  const uint8_t* p = PixelAt(image, x, y);
  // Absent channels read as 0 and absent alpha as 1, so unlike the integer read this one sets each
  // output that is given.
  float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (f->channelCount != 0 && f->floatFlag) {
    if (!ReadFloatChannels(image, p, v)) return -1;
  } else {
    int c[4] = {0, 0, 0, 255};
    if (!ReadBytePixel(image, p, &c[0], &c[1], &c[2], &c[3])) return -1;
    for (int k = 0; k < 4; k++) v[k] = (float)c[k] / 255.0f;
  }
  if (!HasAlphaChannel(f)) v[3] = 1.0f;  // no alpha means opaque
  if (r) *r = v[0];
  if (g) *g = v[1];
  if (b) *b = v[2];
  if (a) *a = v[3];
  return 0;
}

static int StoreBytePixel(BASEIMAGE* image, uint8_t* p, int r, int g, int b, int a) {
  const ColorFormat* f = &image->colorFormat;
  if (IsByteChannelFormat(f)) {
    const int in[4] = {r, g, b, a};
    // Keeps the low byte without limiting the value: 300 is stored as 44.
    for (int c = 0; c < f->channelCount && c < 4; c++) p[c] = (uint8_t)in[c];
    return 0;
  }
  BaseImage_StorePixel(p, f->bytesPerPixel, PaintValue(image, r, g, b, a));
  return 0;
}

int WriteBaseImagePixel(BASEIMAGE* image, int x, int y, int r, int g, int b, int a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  uint8_t* p = PixelAt(image, x, y);
  if (image->colorFormat.channelCount != 0 && image->colorFormat.floatFlag) {
    const float v[4] = {(float)(r / 255.0), (float)(g / 255.0), (float)(b / 255.0), (float)(a / 255.0)};
    return WriteFloatChannels(image, p, v) ? 0 : -1;
  }
  return StoreBytePixel(image, p, r, g, b, a);
}

static int UnitTo255(float v) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) return 255;
  // Truncates, so 0.999 gives 254 and 255 needs a value of practically 1.
  return (int)(v * 255.0f);
}

// Float formats store the values as given, including those outside 0 to 1. Other formats go
// through UnitTo255, which limits them.
int WriteBaseImagePixelF(BASEIMAGE* image, int x, int y, float r, float g, float b, float a) {
  if (BaseImage_EnsurePlain(image) != 0) return -1;
  if (!Inside(image, x, y) || !image->pixels) return -1;
  uint8_t* p = PixelAt(image, x, y);
  if (image->colorFormat.channelCount != 0 && image->colorFormat.floatFlag) {
    const float v[4] = {r, g, b, a};
    return WriteFloatChannels(image, p, v) ? 0 : -1;
  }
  return StoreBytePixel(image, p, UnitTo255(r), UnitTo255(g), UnitTo255(b), UnitTo255(a));
}

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

static bool IsIndexImage(const BASEIMAGE* image) {
  // Judges by pixel size and not by palette contents, so a 1-byte gray image passes as well.
  return image->colorFormat.formatKind == 0 && image->colorFormat.bytesPerPixel == 1 && image->pixels;
}

int ReadBaseImagePaletteIndex(const BASEIMAGE* image, int x, int y) {
  if (!IsIndexImage(image) || !Inside(image, x, y)) return -1;
  return *PixelAt(image, x, y);
}

int WriteBaseImagePaletteIndex(BASEIMAGE* image, int x, int y, int index) {
  if (!IsIndexImage(image) || !Inside(image, x, y)) return -1;
  *PixelAt(image, x, y) = (uint8_t)index;
  return 0;
}

int GetBaseImagePaletteEntry(const BASEIMAGE* image, int index, int* r, int* g, int* b, int* a) {
  // The unsigned cast rejects negative indices in the same test.
  if ((unsigned)index > 255) return -1;
  const PaletteEntry& e = image->colorFormat.palette[index];
  if (r) *r = e.red;
  if (g) *g = e.green;
  if (b) *b = e.blue;
  if (a) *a = e.alpha;
  return 0;
}

int SetBaseImagePaletteEntry(BASEIMAGE* image, int index, int r, int g, int b, int a) {
  if ((unsigned)index > 255) return -1;
  // The initializer is positional, in blue, green, red, alpha order. Pixels are untouched, yet
  // those using this index change color.
  image->colorFormat.palette[index] = PaletteEntry{(uint8_t)b, (uint8_t)g, (uint8_t)r, (uint8_t)a};
  return 0;
}

// Gives -1 for images that are not 1 byte per pixel and 0 when there are no pixels. The scan stops
// at 255, as no byte can be higher.
int BaseImageMaxPaletteIndex(const BASEIMAGE* image) {
  if (image->colorFormat.formatKind != 0 || image->colorFormat.bytesPerPixel != 1) return -1;
  if (!image->pixels) return 0;
  int highest = 0;
  for (int y = 0; y < image->height; y++) {
    const uint8_t* p = (const uint8_t*)image->pixels + (int64_t)y * image->pitch;
    for (int x = 0; x < image->width; x++) {
      if (p[x] == 255) return 255;
      if (p[x] > highest) highest = p[x];
    }
  }
  return highest;
}

// Returns 0 for unsupported formats and outside positions, which cannot be told apart from a black
// pixel with zero alpha.
uint32_t ReadBaseImagePixelRGB(const BASEIMAGE* image, int x, int y) {
  if (!image->pixels || image->colorFormat.formatKind != 0) return 0;
  const ColorFormat* f = &image->colorFormat;
  const int bpp = f->bytesPerPixel;
  if (bpp < 2 || bpp > 4 || f->channelCount != 0) return 0;
  if (!Inside(image, x, y)) return 0;
  const uint32_t v = BaseImage_LoadPixel(PixelAt(image, x, y), bpp);
  // Moves a channel to the top of its result byte and leaves the lower bits 0. A 5-bit blue of 31
  // is shifted left by 8 - 5 = 3 and gives 248, not 255. The width test keeps that shift from
  // going negative.
  auto top = [v](uint32_t mask, int shift, int width, int byteTop) -> uint32_t {
    if (width <= 0 || width > byteTop) return 0;
    return ((v & mask) >> shift) << (byteTop - width);
  };
  uint32_t result = top(f->blueMask, f->blueShift, f->blueWidth, 8) | top(f->greenMask, f->greenShift, f->greenWidth, 16) |
                    top(f->redMask, f->redShift, f->redWidth, 24);
  if (f->alphaWidth != 0) result |= top(f->alphaMask, f->alphaShift, f->alphaWidth, 32);
  return result;
}
