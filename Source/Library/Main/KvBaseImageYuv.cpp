// Korvan: YUV video frames to 32-bit RGB pixels or to a luminance plane and an
// interleaved chrominance plane. Full-range BT.601 in 15-bit fixed point.
#include "KvBaseImage.h"

#include <cstdint>

// One chrominance pair's products, computed once per block of pixels.
struct YuvChroma {
  // Each value is scaled by 32768, like the luminance in Yuv_Put, so the two add directly. Sums
  // stay below about 16 million in size, well inside int32_t.
  int32_t blue, green, red;
};

// u and v are stored with 128 as zero, so a pair of 128, 128 gives three zero products and a grey
// pixel. With v = 148, cr is 20: red gains 918800 and green loses 467920.
static inline YuvChroma Yuv_Chroma(int u, int v) {
  const int32_t cb = u - 128, cr = v - 128;
  return {58064 * cb, -11272 * cb - 23396 * cr, 45940 * cr};  // 1.772, 0.344, 0.714, 1.402 x 32768
}

// Drops the 15 fraction bits. The range tests come first because the cast to a byte would wrap:
// 0x7F8000 is 255 x 32768, the largest sum that still shifts down to 255.
static inline uint8_t Yuv_Clamp(int32_t value) {
  if (value < 0) return 0;
  if (value > 0x7F8000) return 255;
  return (uint8_t)(value >> 15);
}

// Writes blue, green, red, 255.
static inline void Yuv_Put(uint8_t* dst, int y, const YuvChroma& c) {
  // Continuing with v = 148 and y = 100: ys is 3276800, red is 4195600 >> 15 = 128 and green is
  // 2808880 >> 15 = 85.
  const int32_t ys = y * 32768;
  dst[0] = Yuv_Clamp(ys + c.blue);
  dst[1] = Yuv_Clamp(ys + c.green);
  dst[2] = Yuv_Clamp(ys + c.red);
  dst[3] = 255;
}

// pitch is the image's row distance in bytes and need not be width * 4. The cast comes before the
// multiplication so that large images do not overflow int.
static inline uint8_t* Yuv_Row(BASEIMAGE* image, int y) { return (uint8_t*)image->pixels + (intptr_t)y * image->pitch; }

// Packed 4:2:2: offsets of Y0, U, Y1 and V inside each 4-byte pair.
struct YuvPackedOrder {
  int y0, u, y1, v;
};

// Two neighbouring pixels share one chrominance pair, so 4 source bytes become 8 image bytes.
// Source rows are width * 2 bytes with no padding, and the image must have 4 bytes per pixel. An
// odd width leaves the last column unwritten; a height of 0 or less writes nothing.
static int Yuv_PackedToXRGB(const uint8_t* src, int width, int height, BASEIMAGE* image, YuvPackedOrder o) {
  for (int y = 0; y < height; y++) {
    const uint8_t* s = src + (intptr_t)y * width * 2;
    uint8_t* d = Yuv_Row(image, y);
    for (int j = 0; j < width / 2; j++, s += 4, d += 8) {
      const YuvChroma c = Yuv_Chroma(s[o.u], s[o.v]);
      Yuv_Put(d, s[o.y0], c);
      Yuv_Put(d + 4, s[o.y1], c);
    }
  }
  return 0;
}

// Chrominance keeps its full height here: uvPlane gets one row of width bytes for every luminance
// row, so it needs width * height bytes. Yuv_420ToPlanes fills half as many rows.
static int Yuv_PackedToPlanes(const uint8_t* src, int width, int height, uint8_t* yPlane, uint8_t* uvPlane,
                              YuvPackedOrder o) {
  for (int y = 0; y < height; y++) {
    const uint8_t* s = src + (intptr_t)y * width * 2;
    uint8_t* py = yPlane + (intptr_t)y * width;
    uint8_t* puv = uvPlane + (intptr_t)y * width;
    for (int j = 0; j < width / 2; j++, s += 4) {
      py[2 * j] = s[o.y0];
      py[2 * j + 1] = s[o.y1];
      puv[2 * j] = s[o.u];
      puv[2 * j + 1] = s[o.v];
    }
  }
  return 0;
}

static constexpr YuvPackedOrder kYuy2Order{0, 1, 2, 3};
// The values follow the field order y0, u, y1, v, not the byte order: bytes U, Y0, V, Y1 put Y0 at
// 1, U at 0, Y1 at 3 and V at 2.
static constexpr YuvPackedOrder kUyvyOrder{1, 0, 3, 2};
static constexpr YuvPackedOrder kYvyuOrder{0, 3, 2, 1};

int Yuv_YUY2ToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  return Yuv_PackedToXRGB((const uint8_t*)src, width, height, image, kYuy2Order);
}
int Yuv_UYVYToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  return Yuv_PackedToXRGB((const uint8_t*)src, width, height, image, kUyvyOrder);
}
int Yuv_YVYUToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  return Yuv_PackedToXRGB((const uint8_t*)src, width, height, image, kYvyuOrder);
}
int Yuv_YUY2ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  return Yuv_PackedToPlanes((const uint8_t*)src, width, height, (uint8_t*)yPlane, (uint8_t*)uvPlane, kYuy2Order);
}
int Yuv_UYVYToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  return Yuv_PackedToPlanes((const uint8_t*)src, width, height, (uint8_t*)yPlane, (uint8_t*)uvPlane, kUyvyOrder);
}
int Yuv_YVYUToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  return Yuv_PackedToPlanes((const uint8_t*)src, width, height, (uint8_t*)yPlane, (uint8_t*)uvPlane, kYvyuOrder);
}

// 4:2:0 with its chrominance as two row sources: U at uRow[uStep * j], V at
// vRow[vStep * j], rows advancing by chromaPitch per pair of luminance rows.
struct YuvChromaPlanes {
  const uint8_t* u;
  const uint8_t* v;
  int step;
  int pitch;
};

// Works on blocks of 2 x 2 pixels that share one chrominance pair. The loop needs a full pair of
// rows, so an odd last row, like an odd last column, is left unwritten.
static int Yuv_420ToXRGB(const uint8_t* src, int width, int height, BASEIMAGE* image, YuvChromaPlanes c) {
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* y0 = src + (intptr_t)y * width;
    const uint8_t* y1 = y0 + width;
    // Chrominance has half the rows: image rows 6 and 7 both read chrominance row 3.
    const intptr_t chromaRow = (intptr_t)(y / 2) * c.pitch;
    uint8_t* d0 = Yuv_Row(image, y);
    uint8_t* d1 = Yuv_Row(image, y + 1);
    for (int j = 0; j < width / 2; j++) {
      const YuvChroma k = Yuv_Chroma(c.u[chromaRow + j * c.step], c.v[chromaRow + j * c.step]);
      Yuv_Put(d0 + 8 * j, y0[2 * j], k);
      Yuv_Put(d0 + 8 * j + 4, y0[2 * j + 1], k);
      Yuv_Put(d1 + 8 * j, y1[2 * j], k);
      Yuv_Put(d1 + 8 * j + 4, y1[2 * j + 1], k);
    }
  }
  return 0;
}

// The output is interleaved U first whatever the source layout, because c hides where U and V came
// from. uvPlane receives height / 2 rows of width bytes.
static int Yuv_420ToPlanes(const uint8_t* src, int width, int height, uint8_t* yPlane, uint8_t* uvPlane,
                           YuvChromaPlanes c) {
  for (int y = 0; y + 1 < height; y += 2) {
    const intptr_t row = (intptr_t)y * width;
    const intptr_t chromaRow = (intptr_t)(y / 2) * c.pitch;
    uint8_t* uv = uvPlane + (intptr_t)(y / 2) * width;
    for (int j = 0; j < width / 2; j++) {
      yPlane[row + 2 * j] = src[row + 2 * j];
      yPlane[row + 2 * j + 1] = src[row + 2 * j + 1];
      yPlane[row + width + 2 * j] = src[row + width + 2 * j];
      yPlane[row + width + 2 * j + 1] = src[row + width + 2 * j + 1];
      uv[2 * j] = c.u[chromaRow + j * c.step];
      uv[2 * j + 1] = c.v[chromaRow + j * c.step];
    }
  }
  return 0;
}

// U and V alternate in one plane after the luminance, so both pointers step by 2 and V starts one
// byte later.
static YuvChromaPlanes Yuv_NV12Chroma(const uint8_t* src, int width, int height) {
  const uint8_t* uv = src + (intptr_t)width * height;
  return {uv, uv + 1, 2, width};
}

// V's plane comes before U's. At 640 x 480 the luminance takes 307200 bytes, V starts at 307200
// and U at 384000.
static YuvChromaPlanes Yuv_YV12Chroma(const uint8_t* src, int width, int height) {
  const intptr_t area = (intptr_t)width * height;
  return {src + area + area / 4, src + area, 1, width / 2};
}

int Yuv_NV12ToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  const uint8_t* s = (const uint8_t*)src;
  return Yuv_420ToXRGB(s, width, height, image, Yuv_NV12Chroma(s, width, height));
}
int Yuv_YV12ToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  const uint8_t* s = (const uint8_t*)src;
  return Yuv_420ToXRGB(s, width, height, image, Yuv_YV12Chroma(s, width, height));
}
int Yuv_NV12ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  const uint8_t* s = (const uint8_t*)src;
  return Yuv_420ToPlanes(s, width, height, (uint8_t*)yPlane, (uint8_t*)uvPlane, Yuv_NV12Chroma(s, width, height));
}
int Yuv_YV12ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  const uint8_t* s = (const uint8_t*)src;
  return Yuv_420ToPlanes(s, width, height, (uint8_t*)yPlane, (uint8_t*)uvPlane, Yuv_YV12Chroma(s, width, height));
}

// NV11: 4:1:1, one U, V pair per four horizontal pixels, W / 2 chroma bytes per row.
int Yuv_NV11ToXRGB(const void* src, int width, int height, BASEIMAGE* image) {
  const uint8_t* s = (const uint8_t*)src;
  // A negative height counts as 0, which keeps the pointer at the source start; the loop below
  // then does not run.
  const uint8_t* chroma = s + (intptr_t)width * (height > 0 ? height : 0);
  for (int y = 0; y < height; y++) {
    const uint8_t* py = s + (intptr_t)y * width;
    const uint8_t* uv = chroma + (intptr_t)y * (width / 2);
    uint8_t* d = Yuv_Row(image, y);
    // Whole groups of four pixels only: a width of 10 converts 8 columns and leaves 2 unwritten.
    for (int j = 0; j < width / 4; j++) {
      const YuvChroma k = Yuv_Chroma(uv[2 * j], uv[2 * j + 1]);
      // A group is 16 image bytes, four pixels of 4 bytes, all with the same k.
      for (int i = 0; i < 4; i++) Yuv_Put(d + 16 * j + 4 * i, py[4 * j + i], k);
    }
  }
  return 0;
}

// Both planes keep the source layout. Rows in uvPlane are width / 2 bytes apart, not width as in
// the other plane converters.
int Yuv_NV11ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane) {
  const uint8_t* s = (const uint8_t*)src;
  const uint8_t* chroma = s + (intptr_t)width * (height > 0 ? height : 0);
  uint8_t* yp = (uint8_t*)yPlane;
  uint8_t* uvp = (uint8_t*)uvPlane;
  for (int y = 0; y < height; y++) {
    const intptr_t row = (intptr_t)y * width, chromaRow = (intptr_t)y * (width / 2);
    for (int j = 0; j < width / 4; j++) {
      for (int i = 0; i < 4; i++) yp[row + 4 * j + i] = s[row + 4 * j + i];
      uvp[chromaRow + 2 * j] = chroma[chromaRow + 2 * j];
      uvp[chromaRow + 2 * j + 1] = chroma[chromaRow + 2 * j + 1];
    }
  }
  return 0;
}
