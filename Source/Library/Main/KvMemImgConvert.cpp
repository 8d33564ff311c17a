// Korvan: the layouts' colour formats and the copies between MEMIMG images and
// between a MEMIMG and a BASEIMAGE: pixels through the base images' transcoder,
// palettes, the premultiplied plane and the transparent-run table.
// Leans on the base images.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvMemImg.h"

// ---------------------------------------------------------------------------
// Layout formats

namespace {

// Ten shared formats: types 0 and 1 by alpha and palette flag, then 2 and 3.
struct LayoutFormats {
  ColorFormat formats[10];

  LayoutFormats() {
    static const uint32_t masks[2][4] = {{0xF800, 0x07E0, 0x001F, 0xFF0000}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
    for (int type = 0; type < 2; type++) {
      for (int alpha = 0; alpha < 2; alpha++) {
        for (int palette = 0; palette < 2; palette++) {
          int depth = palette ? 8 : (type == 1 || alpha ? 32 : 16);
          const uint32_t* m = masks[type];
          InitColorFormatFromMasks(&formats[type * 4 + alpha * 2 + palette], depth, m[0], m[1], m[2],
                                   alpha ? m[3] : 0, 0, 0, 0);
        }
      }
    }
    SetSingleChannel(&formats[8], 1);
    SetSingleChannel(&formats[9], 2);
  }

  static void SetSingleChannel(ColorFormat* f, int bytes) {
    std::memset(f, 0, sizeof *f);
    uint32_t mask = bytes == 1 ? 0xFF : 0xFFFF;
    uint8_t width = static_cast<uint8_t>(8 * bytes);
    f->bytesPerPixel = static_cast<uint8_t>(bytes);
    f->colorDepth = width;
    f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
    f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = width;
  }
};

}  // namespace

const ColorFormat* MemImg_LookupColorFormat(int colorType, int useAlpha, int usePalette) {
  // Built whole on first use; the initialisation of a local static is
  // thread-safe, so a load worker never sees a half-filled format.
  static const LayoutFormats layouts;
  switch (colorType) {
    case MEMIMG_COLOR_RGB565:
    case MEMIMG_COLOR_XRGB8:
      return &layouts.formats[colorType * 4 + (useAlpha ? 2 : 0) + (usePalette ? 1 : 0)];
    case MEMIMG_COLOR_SINGLE8: return &layouts.formats[8];
    case MEMIMG_COLOR_SINGLE16: return &layouts.formats[9];
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Copies

// True when the w x h rectangle at (x, y) lies inside a width x height image.
static bool Inside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height) {
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width && y + h <= height;
}

int MemImg_CopyRect(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int dx, int dy) {
  RECT r = rect ? *rect : RECT{0, 0, source->width, source->height};
  int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  if (w <= 0 || h <= 0) return -1;
  // Rectangles reaching outside either image are refused rather than copied
  // out of bounds.
  if (!Inside(r.left, r.top, w, h, source->width, source->height) || !Inside(dx, dy, w, h, dest->width, dest->height))
    return -1;
  const MemImgPixelStore* ss = source->store;
  MemImgPixelStore* ds = dest->store;
  int result = TranscodePixelRect(dest->pixels, ds->pitch, ds->format, source->pixels, ss->pitch, ss->format, nullptr, 0,
                                  nullptr, PixelPoint{dx, dy}, r, 0, 0, 0, 0, 0, 0, 0, 0);
  if (result >= 0) MemImg_InvalidateDerived(ds);
  return result;
}

// The store's transparent colour as 0x00RRGGBB, as the transcoder compares it.
static int TransparentColorRGB(const MemImgPixelStore* store) {
  uint32_t v = static_cast<uint32_t>(store->transparentColor);
  if (store->colorType != MEMIMG_COLOR_RGB565 || store->usePalette) return static_cast<int>(v & 0xFFFFFF);
  uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return static_cast<int>((((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2)));
}

// Fills the premultiplied plane from the pixels under img.
static void FillPremultiplied(MEMIMG* img) {
  const MemImgPixelStore* store = img->store;
  const bool rgb565 = store->colorType == MEMIMG_COLOR_RGB565;
  for (int y = 0; y < img->height; y++) {
    const uint8_t* src = img->pixels + int64_t{y} * store->pitch;
    uint8_t* dst = img->premultiplied + int64_t{y} * store->pitch;
    if (rgb565) {
      for (int x = 0; x < img->width; x++) {
        uint32_t p;
        std::memcpy(&p, src + 4 * x, 4);
        const uint32_t a = (p >> 16) & 0xFF;
        const uint32_t q =
            (((((p & 0xF800) * a) & 0xF80000) | (((p & 0x07E0) * a) & 0x07E000) | (((p & 0x001F) * a) & 0x1F00)) >> 8) |
            (a << 16);
        std::memcpy(dst + 4 * x, &q, 4);
      }
      continue;
    }
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: each channel times alpha in 16-bit lanes (at
    // most 255 x 255, so exact), shifted right by 8; alpha kept.
    const __m128i zero = _mm_setzero_si128(), alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= img->width; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
      __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
      const __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
      const __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
      lo = _mm_srli_epi16(_mm_mullo_epi16(lo, alo), 8);
      hi = _mm_srli_epi16(_mm_mullo_epi16(hi, ahi), 8);
      const __m128i q = _mm_or_si128(_mm_andnot_si128(alphaMask, _mm_packus_epi16(lo, hi)), _mm_and_si128(alphaMask, p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), q);
    }
#endif
    for (; x < img->width; x++) {
      uint32_t p;
      std::memcpy(&p, src + 4 * x, 4);
      const uint32_t a = p >> 24;
      const uint32_t q = (((p & 0xFF) * a) >> 8) | ((((p >> 8) & 0xFF) * a >> 8) << 8) |
                         ((((p >> 16) & 0xFF) * a >> 8) << 16) | (a << 24);
      std::memcpy(dst + 4 * x, &q, 4);
    }
  }
}

int MemImg_CopyFromBaseImage(const BASEIMAGE* src, const BASEIMAGE* alpha, MEMIMG* dst, int x, int y, int w, int h,
                             int dx, int dy, int transparencyFlag) {
  MemImgPixelStore* store = dst->store;
  if (!Inside(x, y, w, h, src->width, src->height) || !Inside(dx, dy, w, h, dst->width, dst->height)) return -1;
  if (alpha && !Inside(x, y, w, h, alpha->width, alpha->height)) return -1;
  RECT rect{x, y, x + w, y + h};
  PixelPoint at{dx, dy};
  bool single = store->colorType == MEMIMG_COLOR_SINGLE8 || store->colorType == MEMIMG_COLOR_SINGLE16;
  if (single) {
    // Each pixel receives the source's red channel.
    TranscodePixelRect(dst->pixels, store->pitch, store->format, src->pixels, src->pitch, &src->colorFormat, nullptr, 0,
                       nullptr, at, rect, 0, 0, 0, 0, 1, 1, 0, 0);
  } else {
    int result = TranscodePixelRect(dst->pixels, store->pitch, store->format, src->pixels, src->pitch,
                                    &src->colorFormat, alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                                    alpha ? &alpha->colorFormat : nullptr, at, rect, 0, transparencyFlag,
                                    TransparentColorRGB(store), 0, 0, 0, 0, 0);
    if (result < 0) return -1;
    if (!alpha && store->usePalette) store->paletteCount = result + 1;
  }

  if (store->usePalette) {
    const PaletteEntry* pal = src->colorFormat.palette;
    if (store->colorType == MEMIMG_COLOR_RGB565) {
      uint16_t* out = static_cast<uint16_t*>(store->palette);
      for (int i = 0; i < 256; i++)
        out[i] = static_cast<uint16_t>(((pal[i].red >> 3) << 11) | ((pal[i].green >> 2) << 5) | (pal[i].blue >> 3));
      std::memcpy(store->basePalette, store->palette, 512);
    } else {
      uint32_t* out = static_cast<uint32_t*>(store->palette);
      for (int i = 0; i < 256; i++)
        out[i] = (uint32_t{pal[i].red} << 16) | (uint32_t{pal[i].green} << 8) | pal[i].blue;
      std::memcpy(store->basePalette, store->palette, 1024);
    }
  }
  if (!single && !store->useAlpha) store->useTransparentColor = transparencyFlag != 0 ? 1 : 0;
  MemImg_InvalidateDerived(store);

  if (w != dst->width || h != dst->height || single || !store->runTable) return 0;
  if (store->useAlpha && store->premultipliedBuffer) {
    FillPremultiplied(dst);
    store->premultipliedValid = 1;
  }
  // The table describes the whole store, so a view of a part gets none.
  if (dst->width == store->width && dst->height == store->height) MemImg_BuildRunTable(dst);
  return 0;
}

void MemImg_CopyToBaseImage(BASEIMAGE* dst, const MEMIMG* src, int x, int y, int w, int h, int dx, int dy,
                            int transparentColor, int keepTransparentColor) {
  const MemImgPixelStore* store = src->store;
  if (store->colorType == MEMIMG_COLOR_SINGLE8 || store->colorType == MEMIMG_COLOR_SINGLE16) return;
  if (store->usePalette || store->useAlpha) return;
  if (!Inside(x, y, w, h, src->width, src->height) || !Inside(dx, dy, w, h, dst->width, dst->height)) return;
  RECT rect{x, y, x + w, y + h};
  TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, store->pitch, store->format, nullptr, 0,
                     nullptr, PixelPoint{dx, dy}, rect, 0, 0, transparentColor, 0, 0, 0, keepTransparentColor, 0);
}

// ---------------------------------------------------------------------------
// Loading an image file straight into a MEMIMG

int MemImg_LoadImageFile(const WCHAR* path, MEMIMG* dst, uint32_t transparentColor, int colorType,
                         int keepPalette) {
  BASEIMAGE image;
  std::memset(&image, 0, sizeof image);
  if (ReadImageWithAlphaFileW(path, nullptr, 0, 0, nullptr, 0, 0, &image, nullptr, 0, 0) < 0) return -1;

  if (colorType == -1) colorType = MemImgSystem.screenColorType;
  int useAlpha = image.colorFormat.alphaWidth != 0 ? 1 : 0;
  int usePalette = keepPalette && image.colorFormat.bytesPerPixel == 1 ? 1 : 0;

  // A palette store keeps index 0 as its transparent value; a colour store
  // keeps the colour in its own pixel layout.
  int transparentValue = 0;
  if (!usePalette) {
    const ColorFormat* format = MemImg_LookupColorFormat(colorType, useAlpha, 0);
    if (!format) {
      DiscardGraphImage(&image);
      return -1;
    }
    transparentValue = static_cast<int>(PackColorForFormat(format, (transparentColor >> 16) & 0xFF,
                                                           (transparentColor >> 8) & 0xFF, transparentColor & 0xFF,
                                                           255));
  }

  std::memset(dst, 0, sizeof *dst);
  if (MemImg_Create(dst, image.width, image.height, -1, transparentValue, colorType, usePalette, useAlpha, 1,
                    nullptr) < 0) {
    DiscardGraphImage(&image);
    return -1;
  }
  MemImg_CopyFromBaseImage(&image, nullptr, dst, 0, 0, image.width, image.height, 0, 0, 1);
  DiscardGraphImage(&image);
  return 0;
}
