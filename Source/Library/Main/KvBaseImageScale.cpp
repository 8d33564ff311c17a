// Korvan: resampling: nearest and bilinear scaling between base images in 16.16
// fixed point, and the 2x2 box-filter halving that builds mip levels.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"

// Resamples pixels in two separate ways. ScaleCopyBaseImageRect steps through the source for each
// target pixel and goes through ReadBaseImagePixel and WriteBaseImagePixel, so each image is
// accessed by its own format. HalvePixelRect works on raw memory with one format for both sides;
// it tries the byte-wise HalveByteChannels first and falls back to a loop over channel masks.
// Rectangles here exclude their right and bottom edges, and RectInside turns down empty ones.
static bool RectInside(const BASEIMAGE* image, int x1, int y1, int x2, int y2) {
  return x1 >= 0 && y1 >= 0 && x1 < x2 && y1 < y2 && x2 <= image->width && y2 <= image->height;
}

int ScaleCopyBaseImageRect(int sx1, int sy1, int sx2, int sy2, BASEIMAGE* src, int dx1, int dy1, int dx2, int dy2,
                           BASEIMAGE* dst, int filter) {
  // Non-empty rectangles also keep dw and dh above 0 for the divisions below.
  if (!RectInside(src, sx1, sy1, sx2, sy2) || !RectInside(dst, dx1, dy1, dx2, dy2)) return -1;
  const int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
  if (sw == dw && sh == dh) return CopyBaseImageRect(sx1, sy1, sw, sh, dx1, dy1, src, dst);
  // 64-bit positions: the same steps as 16.16 fixed point without its size limit.
  const int64_t stepX = (int64_t)sw * 65536 / dw, stepY = (int64_t)sh * 65536 / dh;
  int64_t posY = (int64_t)sy1 << 16;
  for (int i = 0; i < dh; i++, posY += stepY) {
    int64_t posX = (int64_t)sx1 << 16;
    for (int j = 0; j < dw; j++, posX += stepX) {
      // The steps are rounded down, so a position stays short of sx2 and sy2. Scaling 3 columns to
      // 2 gives a step of 98304, which reads source columns 0 and 1.
      const int px = (int)(posX >> 16), py = (int)(posY >> 16);
      int c[4] = {0, 0, 0, 255};
      // Filter 1 is bilinear; any other value takes the nearest pixel at or before the position.
      if (filter != 1) {
        ReadBaseImagePixel(src, px, py, &c[0], &c[1], &c[2], &c[3]);
      } else {
        // Neighbours beyond the image's edge repeat the edge pixel.
        const int px1 = px + 1 < src->width ? px + 1 : px, py1 = py + 1 < src->height ? py + 1 : py;
        const uint32_t fx = (uint32_t)(posX & 0xFFFF), fy = (uint32_t)(posY & 0xFFFF);
        // The products fit in 32 bits, and the weights add up to less than 65536, so a blend
        // cannot exceed its largest input. With fx = fy = 0 the first weight is 65534 and the rest
        // are 0.
        const uint32_t weight[4] = {((0xFFFF - fx) * (0xFFFF - fy)) >> 16, (fx * (0xFFFF - fy)) >> 16,
                                    ((0xFFFF - fx) * fy) >> 16, (fx * fy) >> 16};
        // The neighbours are limited by the image and not by the source rectangle, so the last row
        // or column can blend in pixels just outside it.
        const int xs[4] = {px, px1, px, px1}, ys[4] = {py, py, py1, py1};
        uint64_t sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; k++) {
          int n[4] = {0, 0, 0, 255};
          ReadBaseImagePixel(src, xs[k], ys[k], &n[0], &n[1], &n[2], &n[3]);
          // Clamping comes before the unsigned cast, where a negative channel would turn into a
          // huge value.
          for (int ch = 0; ch < 4; ch++) sum[ch] += (uint64_t)weight[k] * (uint32_t)(n[ch] < 0 ? 0 : n[ch] > 0xFFFF ? 0xFFFF : n[ch]);
        }
        for (int ch = 0; ch < 4; ch++) c[ch] = (int)(sum[ch] >> 16);
      }
      WriteBaseImagePixel(dst, dx1 + j, dy1 + i, c[0], c[1], c[2], c[3]);
    }
  }
  return 0;
}

// The common case of HalvePixelRect: 32-bit pixels whose channels are whole
// bytes, halved in both directions byte by byte (the same sums and shifts as
// the general loop; bytes of no channel become 0). False for other layouts.
static bool HalveByteChannels(const ColorFormat* f, uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                              int dx, int dy, int sx, int sy, int w, int h) {
  const uint32_t masks[4] = {f->redMask, f->greenMask, f->blueMask, f->alphaMask};
  uint8_t keep[4] = {0, 0, 0, 0};
  for (uint32_t mask : masks) {
    if (mask == 0) continue;
    int byte = -1;
    for (int b = 0; b < 4; b++)
      if (mask == (0xFFu << (8 * b))) byte = b;
    // A channel that is not one whole byte ends the attempt before any pixel is written, so the
    // general loop can start afresh.
    if (byte < 0) return false;
    keep[byte] = 0xFF;
  }
  const int outW = w / 2, outH = h / 2;
#if defined(__SSE2__)
  uint32_t keepWord;
  // Copied as bytes, so the mask has the same order in memory as the pixels it is applied to.
  std::memcpy(&keepWord, keep, 4);
  const __m128i keepMask = _mm_set1_epi32((int)keepWord), zero = _mm_setzero_si128();
#endif
  for (int l = 0; l < outH; l++) {
    const uint8_t* row0 = src + (int64_t)(sy + 2 * l) * srcPitch + (int64_t)sx * 4;
    const uint8_t* row1 = row0 + srcPitch;
    uint8_t* out = dst + (int64_t)(dy + l) * dstPitch + (int64_t)dx * 4;
    int k = 0;
#if defined(__SSE2__)
    // Four source pixels of each row give two output pixels: the bytes
    // widened to 16 bits, the rows and then the pixel pairs added.
    for (; k + 2 <= outW; k += 2, row0 += 16, row1 += 16, out += 8) {
      const __m128i a = _mm_loadu_si128((const __m128i*)row0), b = _mm_loadu_si128((const __m128i*)row1);
      const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      // low holds pixels 0 and 1, high holds 2 and 3. Regrouping them as 0, 2 and 1, 3 lets one
      // addition form both pairs.
      const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
      // Four bytes add up to at most 1020, which fits 16 bits and is at most 255 after the shift,
      // so the pack does not saturate.
      const __m128i bytes = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(sums, 2), zero), keepMask);
      _mm_storel_epi64((__m128i*)out, bytes);
    }
#endif
    // Finishes an odd last output pixel, or does the whole row without SSE2.
    for (; k < outW; k++, row0 += 8, row1 += 8, out += 4) {
      for (int b = 0; b < 4; b++) {
        const uint32_t sum = uint32_t(row0[b]) + row0[b + 4] + row1[b] + row1[b + 4];
        // The fraction is dropped: 10, 11, 12 and 14 add up to 47 and give 11.
        out[b] = uint8_t((sum >> 2) & keep[b]);
      }
    }
  }
  return true;
}

int HalvePixelRect(const ColorFormat* f, void* dstPixels, int dstPitch, const void* srcPixels, int srcPitch, int dx,
                   int dy, int sx, int sy, int w, int h) {
  // Each side must be even or exactly 1.
  if ((w != 1 && (w & 1)) || (h != 1 && (h & 1)) || w <= 0 || h <= 0) return -1;
  const int depth = f->colorDepth;
  const int bpp = depth / 8;
  const uint8_t* src = (const uint8_t*)srcPixels;
  uint8_t* dst = (uint8_t*)dstPixels;
  auto at = [](auto* base, int pitch, int bytes, int x, int y) { return base + (int64_t)y * pitch + (int64_t)x * bytes; };
  if (w == 1 && h == 1) {
    if (depth == 16 || depth == 32)
      BaseImage_StorePixel(at(dst, dstPitch, bpp, dx, dy), bpp, BaseImage_LoadPixel(at(src, srcPitch, bpp, sx, sy), bpp));
    return 0;
  }
  if (depth != 16 && depth != 32) return -1;
  // A false result has written nothing, so going on below is fine.
  if (depth == 32 && w != 1 && h != 1 && HalveByteChannels(f, dst, dstPitch, src, srcPitch, dx, dy, sx, sy, w, h)) return 0;
  const uint32_t masks[4] = {f->redMask, f->greenMask, f->blueMask, f->alphaMask};
  const int shifts[4] = {f->redShift, f->greenShift, f->blueShift, f->alphaShift};
  // A side of 1 is kept and not halved. A 4 x 1 strip gives 2 x 1, each pixel the average of two,
  // hence a count of 2 and a shift of 1.
  const int stepX = w == 1 ? 0 : 1, stepY = h == 1 ? 0 : 1;
  const int outW = w == 1 ? 1 : w / 2, outH = h == 1 ? 1 : h / 2;
  const int count = (stepX + 1) * (stepY + 1), countShift = count == 4 ? 2 : 1;
  for (int l = 0; l < outH; l++) {
    for (int k = 0; k < outW; k++) {
      const int x0 = sx + k * (stepX + 1), y0 = sy + l * (stepY + 1);
      uint32_t px[4];
      int n = 0;
      for (int yy = 0; yy <= stepY; yy++)
        for (int xx = 0; xx <= stepX; xx++) px[n++] = BaseImage_LoadPixel(at(src, srcPitch, bpp, x0 + xx, y0 + yy), bpp);
      uint32_t out = 0;
      for (int c = 0; c < 4; c++) {
        if (masks[c] == 0) continue;
        uint32_t sum = 0;
        // Each channel is summed on its own, so a carry cannot spill into its neighbour: four
        // 5-bit values of 31 make 124, and the shift brings back 31.
        for (int i = 0; i < count; i++) sum += (px[i] & masks[c]) >> shifts[c];
        out |= ((sum >> countShift) << shifts[c]) & masks[c];
      }
      BaseImage_StorePixel(at(dst, dstPitch, bpp, dx + k, dy + l), bpp, out);
    }
  }
  return 0;
}
