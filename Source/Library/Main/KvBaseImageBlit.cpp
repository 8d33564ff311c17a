// Korvan: copies between base images (clipped, converted by TranscodePixelRect),
// the transparent copy, the straight-alpha blend into ARGB8, clearing, alpha
// classification and format comparison. Block-compressed images are decoded first.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"

// Clips a source rectangle placed at a destination point against both images;
// false when nothing is left.
static bool ClipCopy(const BASEIMAGE* src, const BASEIMAGE* dst, int* sx, int* sy, int* w, int* h, int* dx,
                     int* dy) {
  // A negative source start moves the destination by the same amount, so the remaining pixels keep
  // their place: sx -3, w 10, dx 0 becomes sx 0, w 7, dx 3.
  if (*sx < 0) *dx -= *sx, *w += *sx, *sx = 0;
  if (*sy < 0) *dy -= *sy, *h += *sy, *sy = 0;
  // The mirror case: columns left of the destination are skipped in the source too. This can only
  // raise sx, so the bound set above still holds.
  if (*dx < 0) *w += *dx, *sx -= *dx, *dx = 0;
  if (*dy < 0) *h += *dy, *sy -= *dy, *dy = 0;
  // The sums are 64-bit so that a huge width cannot wrap and pass the test. In the example above,
  // a destination 8 wide cuts w from 7 to 5.
  if ((int64_t)*dx + *w > dst->width) *w = dst->width - *dx;
  if ((int64_t)*dy + *h > dst->height) *h = dst->height - *dy;
  if ((int64_t)*sx + *w > src->width) *w = src->width - *sx;
  if ((int64_t)*sy + *h > src->height) *h = src->height - *sy;
  return *w > 0 && *h > 0;
}

static int CopyWithOptions(int sx, int sy, int w, int h, int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst,
                           int skipTransColor, uint32_t transColor) {
  // Decoding comes first, because the clip and the transcode below read the size, pitch and format
  // of the plain image.
  if (BaseImage_EnsurePlain(src) != 0 || BaseImage_EnsurePlain(dst) != 0) return -1;
  // A copy that is clipped away entirely counts as success, not as an error.
  if (!ClipCopy(src, dst, &sx, &sy, &w, &h, &dx, &dy)) return 0;
  if (!src->pixels || !dst->pixels) return -1;
  TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, src->pitch, &src->colorFormat,
                     nullptr, 0, nullptr, PixelPoint{dx, dy}, RECT{sx, sy, sx + w, sy + h}, 0, 0,
                     (int)transColor, 0, 0, 0, skipTransColor, 1);
  return 0;
}

int CopyBaseImageRect(int sx, int sy, int w, int h, int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst) {
  return CopyWithOptions(sx, sy, w, h, dx, dy, src, dst, 0, 0);
}

int CopyBaseImageAt(int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst) {
  return CopyBaseImageRect(0, 0, src->width, src->height, dx, dy, src, dst);
}

int BlitBaseImageAt(int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst) { return CopyBaseImageAt(dx, dy, src, dst); }

static uint32_t Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : (uint32_t)v; }

int CopyBaseImageRectTransparent(int sx, int sy, int w, int h, int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst,
                                 int red, int green, int blue, int alpha) {
  // The key is packed as 8-bit ARGB whatever the source format. Clamping keeps an out-of-range
  // channel out of its neighbours: red 300 becomes 255 instead of spilling into alpha.
  uint32_t key = Clamp255(alpha) << 24 | Clamp255(red) << 16 | Clamp255(green) << 8 | Clamp255(blue);
  return CopyWithOptions(sx, sy, w, h, dx, dy, src, dst, 1, key);
}

// Straight alpha: the source with alpha sa laid over a destination with alpha da.
static inline void BlendPixel(uint8_t* d, const uint8_t* s, uint32_t sa) {
  // Needs sa from 1 to 255: with da and sa both 0, out would be 0 and the division would fail.
  // Half-opaque over opaque, sa 128 and da 255, gives out 255 and f 128, so a channel of 100 under
  // 200 becomes 150. Over da 0, out equals sa and f is 256, which takes the source colour whole.
  int da = d[3];
  int out = da + (((256 - da) * (int)sa) >> 8);
  int f = (int)(sa * 256) / out;
  for (int c = 0; c < 3; c++) d[c] = (uint8_t)(d[c] + (((s[c] - d[c]) * f) >> 8));  // >> floors negatives
  d[3] = (uint8_t)out;
}

int BlendBaseImageRect(int sx, int sy, int w, int h, int dx, int dy, BASEIMAGE* src, BASEIMAGE* dst, int opacity) {
  if (BaseImage_EnsurePlain(src) != 0 || BaseImage_EnsurePlain(dst) != 0) return -1;
  if (!BaseImage_IsARGB8(&dst->colorFormat)) return -1;
  if (opacity <= 0) return 0;
  if (opacity > 255) opacity = 255;

  BASEIMAGE temp;
  FillBytes(&temp, 0, sizeof(temp));
  BASEIMAGE* work = src;
  // A 4-byte source is read in place. Others are converted whole, not just the rectangle, so sx
  // and sy stay valid in the copy.
  if (src->colorFormat.bytesPerPixel != 4) {
    int made = src->colorFormat.alphaWidth != 0 ? NewBaseImageARGB8(src->width, src->height, &temp)
                                                : NewBaseImageXRGB8(src->width, src->height, &temp);
    if (made != 0) {
      DiscardBaseImage(&temp);
      return -1;
    }
    if (CopyBaseImageRect(0, 0, src->width, src->height, 0, 0, src, &temp) != 0) {
      DiscardBaseImage(&temp);
      return -1;
    }
    work = &temp;
  }

  if (ClipCopy(work, dst, &sx, &sy, &w, &h, &dx, &dy) && work->pixels && dst->pixels) {
    const ColorFormat* wf = &work->colorFormat;
    const bool argb = BaseImage_IsARGB8(wf);
    const bool xrgb = BaseImage_HasMasks(wf, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    for (int y = 0; (argb || xrgb) && y < h; y++) {  // other 4-byte layouts draw nothing
      const uint8_t* s = (const uint8_t*)work->pixels + (int64_t)(sy + y) * work->pitch + (int64_t)sx * 4;
      uint8_t* d = (uint8_t*)dst->pixels + (int64_t)(dy + y) * dst->pitch + (int64_t)dx * 4;
      for (int x = 0; x < w; x++, s += 4, d += 4) {
        if (argb) {
          // Full opacity bypasses the scaling, since 255 * 255 >> 8 is 254 and opaque pixels would
          // lose a step.
          uint32_t sa = opacity == 255 ? s[3] : (uint32_t)(opacity * s[3]) >> 8;
          // Also keeps a zero alpha away from the division in BlendPixel.
          if (sa == 0) continue;
          if (sa == 255 && opacity == 255)
            CopyBytes(d, s, 4);
          else
            BlendPixel(d, s, sa);
        } else if (opacity == 255) {
          // The source's fourth byte is filler, not alpha, so the result is set opaque.
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        } else {
          BlendPixel(d, s, (uint32_t)opacity);
        }
      }
    }
  }
  if (work == &temp) DiscardBaseImage(&temp);
  return 0;
}

int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int w, int h) {
  // A rectangle starting past the right or bottom edge is an error, while one lying wholly left or
  // above is clipped to nothing further down and returns 0.
  if (x >= image->width || y >= image->height || w <= 0 || h <= 0) return -1;
  if (image->colorFormat.formatKind != 0) return -1;  // zero bytes would not fit the block layout
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if ((int64_t)x + w > image->width) w = image->width - x;
  if ((int64_t)y + h > image->height) h = image->height - y;
  if (w <= 0 || h <= 0 || !image->pixels) return 0;
  const int bpp = image->colorFormat.bytesPerPixel;
  // Cleared row by row, so pixels beside the rectangle and any row padding keep their bytes.
  for (int row = 0; row < h; row++)
    FillBytes((uint8_t*)image->pixels + (int64_t)(y + row) * image->pitch + (int64_t)x * bpp, 0, (uint64_t)w * bpp);
  return 0;
}

// Returns -1 for block formats, 0 without an alpha channel, 1 when no pixel is less than opaque
// (or the pixels cannot be examined), 2 when alpha is only zero or full with at least one zero,
// and 3 when some value lies between.
int ClassifyBaseImageAlpha(const BASEIMAGE* image) {
  const ColorFormat* f = &image->colorFormat;
  if (f->formatKind != 0) return -1;
  if (f->alphaWidth == 0) return 0;
  const int bpp = f->bytesPerPixel;
  if (bpp < 1 || bpp > 4 || !image->pixels) return 1;
  // The largest value the alpha field can hold; a one-bit field gives 1, so such an image never
  // reaches 3. One-byte pixels take their alpha from the palette, where full is 255.
  const uint32_t full = bpp == 1 ? 255 : f->alphaMask >> f->alphaShift;
  int result = 1;
  for (int y = 0; y < image->height; y++) {
    const uint8_t* p = (const uint8_t*)image->pixels + (int64_t)y * image->pitch;
    for (int x = 0; x < image->width; x++, p += bpp) {
      uint32_t a = bpp == 1 ? f->palette[p[0]].alpha : (BaseImage_LoadPixel(p, bpp) & f->alphaMask) >> f->alphaShift;
      // One partial value settles the answer, whereas a zero must keep scanning because a later
      // pixel may still be partial.
      if (a != 0 && a != full) return 3;
      if (a == 0) result = 2;
    }
  }
  return result;
}

int ColorFormatsEqual(const ColorFormat* a, const ColorFormat* b) {
  if (a->formatKind != b->formatKind) return 0;
  // If either format has a channel count, the masks are ignored and count, bits and float flag
  // decide.
  if (a->channelCount != 0 || a->channelCount != b->channelCount)
    return a->channelCount == b->channelCount && a->bitsPerChannel == b->bitsPerChannel &&
           a->floatFlag == b->floatFlag;
  // Palette entries are not compared, so two palette images with different colours can still count
  // as equal.
  return a->colorDepth == b->colorDepth && a->redMask == b->redMask && a->greenMask == b->greenMask &&
         a->blueMask == b->blueMask && a->alphaMask == b->alphaMask;
}
