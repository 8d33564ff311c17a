// Korvan: MEMIMG records and their reference-counted pixel stores, the
// software renderer's draw settings and its product and blend tables.
// Leans on the tracked allocator.
#include "KvMemImg.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvMemory.h"

// Pixels live in a store that several MEMIMG records can share: MemImg_Create makes a record with
// its store, MemImg_MakeView points a further record into it, and MemImg_Release frees the store
// with its last record. The run table and the premultiplied plane are derived from the pixels, and
// flags in the store tell whether they are current. Draw settings and tables sit in this one
// global, so a setting holds until the next call replaces it. MemImg_BuildTables fills the product
// and blend tables and has to run before they are read.
MemImgSystemState MemImgSystem;

// ---------------------------------------------------------------------------
// Images and stores

// Bytes per pixel of a layout after the flags have been adjusted.
static int BytesPerPixelOf(int colorType, int usePalette, int useAlpha) {
  // Tested first because a palette image stores one index byte whatever its colour type. RGB565
  // with alpha grows to 4 bytes, the alpha sitting above the 16 colour bits; a colour type not
  // listed gives 0, which MemImg_Create refuses.
  if (usePalette) return 1;
  switch (colorType) {
    case MEMIMG_COLOR_RGB565: return useAlpha ? 4 : 2;
    case MEMIMG_COLOR_XRGB8: return 4;
    case MEMIMG_COLOR_SINGLE8: return 1;
    case MEMIMG_COLOR_SINGLE16: return 2;
    default: return 0;
  }
}

// log2 of pitch when pitch is the smallest power of two at or above rowSize.
static int PitchShiftOf(int64_t rowSize, int64_t pitch) {
  // The shift lets a row offset be formed as y << k. A row of 60 bytes stored with a pitch of 64
  // gives 6; a row of 100 stored with 112 gives -1, as 112 is no power of two.
  int k = 0;
  while ((int64_t{1} << k) < rowSize) k++;
  return pitch == (int64_t{1} << k) ? k : -1;
}

// Frees everything a store owns and the store itself.
static void FreeStore(MemImgPixelStore* store) {
  // Pixels supplied by the caller are left alone, as they belong to the caller.
  if (store->pixelBuffer && !store->userBuffer) KV_FREE(store->pixelBuffer);
  if (store->premultipliedBuffer) KV_FREE(store->premultipliedBuffer);
  if (store->runTable) KV_FREE(store->runTable);
  // basePalette points into the second half of this block, so it is only cleared below and never
  // freed by itself.
  if (store->palette) KV_FREE(store->palette);
  store->pixelBuffer = nullptr;
  store->premultipliedBuffer = nullptr;
  store->runTable = nullptr;
  store->palette = nullptr;
  store->basePalette = nullptr;
  KV_FREE(store);
}

// Allocates at least one byte, so that an empty image still has a buffer.
static uint8_t* AllocPlane(int64_t size) {
  return static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(size > 0 ? size : 1)));
}

int MemImg_Create(MEMIMG* img, int width, int height, int pitch, int transparentColor, int colorType,
                  int usePalette, int useAlpha, int extraPlanes, void* userPixels) {
  // The magic number is read before anything is written, so the record must have been zeroed or
  // released beforehand. A live one is refused, which keeps its store from being lost.
  if (img->magic == KV_MEMIMG_MAGIC) return -1;
  if (width < 0 || height < 0 || pitch < -1) return -1;

  // Flags that cannot combine are dropped before the pixel size is worked out: single-channel
  // images have neither palette nor alpha, and a palette excludes alpha.
  if (colorType == MEMIMG_COLOR_SINGLE8 || colorType == MEMIMG_COLOR_SINGLE16) {
    usePalette = 0;
    useAlpha = 0;
  } else if (usePalette) {
    useAlpha = 0;
  }
  usePalette = usePalette ? 1 : 0;
  useAlpha = useAlpha ? 1 : 0;
  int bpp = BytesPerPixelOf(colorType, usePalette, useAlpha);
  if (bpp == 0) return -1;

  int64_t rowSize = pitch == -1 ? int64_t{bpp} * width : pitch;
  if (pitch != -1 && pitch < int64_t{bpp} * width) return -1;  // rows would overlap
  // A pitch of -1 asks for rows rounded up to 16 bytes: 5 pixels of 4 bytes take 20 and are stored
  // 32 apart. A given pitch is kept as it is.
  int64_t storePitch = pitch == -1 ? ((rowSize + 15) & ~int64_t{15}) : pitch;
  if (storePitch > INT32_MAX) return -1;

  // A new store for every create: a record that is not valid owns nothing.
  MemImgPixelStore* store = static_cast<MemImgPixelStore*>(KV_CALLOC(sizeof(MemImgPixelStore)));
  if (!store) return -1;
  store->refCount = 1;
  store->width = width;
  store->height = height;
  store->useTransparentColor = 1;
  store->transparentColor = transparentColor;
  store->colorType = colorType;
  store->usePalette = usePalette;
  store->useAlpha = useAlpha;
  store->pitch = static_cast<int32_t>(storePitch);
  store->pitchShift = PitchShiftOf(rowSize, storePitch);
  store->bytesPerPixel = bpp;
  store->format = MemImg_LookupColorFormat(colorType, useAlpha, usePalette);

  bool ok = true;
  if (usePalette) {
    // One block holds both palettes, 1024 bytes each, the working one first and the base one after
    // it.
    uint8_t* block = static_cast<uint8_t*>(KV_CALLOC(2048));
    store->palette = block;
    store->basePalette = block ? block + 1024 : nullptr;
    ok = block != nullptr;
  }
  if (ok) {
    // The caller's buffer is used in place, so it must hold pitch times height bytes and outlive
    // each record that shares the store.
    if (userPixels) {
      store->pixelBuffer = static_cast<uint8_t*>(userPixels);
      store->userBuffer = 1;
    } else {
      store->pixelBuffer = AllocPlane(storePitch * height);
      ok = store->pixelBuffer != nullptr;
    }
  }
  if (ok && useAlpha && extraPlanes) {
    store->premultipliedBuffer = AllocPlane(storePitch * height);
    ok = store->premultipliedBuffer != nullptr;
  }
  if (ok && colorType != MEMIMG_COLOR_SINGLE8 && extraPlanes) {
    // MemImg_BuildRunTable writes at most one byte per pixel and one end mark per row, so width +
    // 5 bytes a row are enough even when no two neighbouring pixels are of the same kind.
    store->runTable = AllocPlane((int64_t{width} + 5) * height);
    ok = store->runTable != nullptr;
  }
  // FreeStore can take a half-built store because the record was allocated zeroed. The magic
  // number is not yet set, so the image stays invalid.
  if (!ok) {
    FreeStore(store);
    img->store = nullptr;
    return -1;
  }

  img->magic = KV_MEMIMG_MAGIC;
  img->width = width;
  img->height = height;
  img->pixels = store->pixelBuffer;
  img->premultiplied = store->premultipliedBuffer;
  img->store = store;
  return 0;
}

int MemImg_SetScreenPixelType(int colorType) {
  MemImgSystem.screenColorType = colorType;
  return 0;
}

int MemImg_CreateScreen(MEMIMG* img, int width, int height, int colorType) {
  // Clearing lets MemImg_Create accept the record whatever it held, but also forgets a store it
  // may still refer to; a live image has to be released first.
  std::memset(img, 0, sizeof *img);
  if (colorType == -1) colorType = MemImgSystem.screenColorType;
  return MemImg_Create(img, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

int MemImg_CreateSingleChannel16(MEMIMG* img, int width, int height) {
  std::memset(img, 0, sizeof *img);
  return MemImg_Create(img, width, height, -1, 0, MEMIMG_COLOR_SINGLE16, 0, 0, 0, nullptr);
}

// A rectangle that does not lie inside the source leaves the view untouched, with no return value
// to tell. A view that is accepted is overwritten without being released, and needs its own
// MemImg_Release later.
void MemImg_MakeView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return;
  if (int64_t{x} + width > source->width || int64_t{y} + height > source->height) return;
  MemImgPixelStore* store = source->store;
  // The offset counts from the source's own first pixel, so a view of a view works too. With a
  // pitch of 64 and 4 bytes per pixel, x 3 and y 2 give 2 * 64 + 3 * 4 = 140.
  int64_t offset = int64_t{y} * store->pitch + int64_t{x} * store->bytesPerPixel;
  view->magic = KV_MEMIMG_MAGIC;
  view->width = width;
  view->height = height;
  view->pixels = source->pixels + offset;
  view->premultiplied = store->premultipliedBuffer ? source->premultiplied + offset : nullptr;
  view->store = store;
  store->refCount++;
}

void MemImg_Release(MEMIMG* img) {
  if (img->magic != KV_MEMIMG_MAGIC) return;
  MemImgPixelStore* store = img->store;
  if (store && --store->refCount == 0) FreeStore(store);
  img->store = nullptr;
  // Without the magic number a second release does nothing, and the record can be passed to
  // MemImg_Create again.
  img->magic = 0;
}

int MemImg_IsValid(const MEMIMG* img) {
  return img->magic == KV_MEMIMG_MAGIC && img->store != nullptr ? 1 : 0;
}

// Only the flags are cleared; the buffers stay allocated for the next build.
void MemImg_InvalidateDerived(MemImgPixelStore* store) {
  store->runTableValid = 0;
  store->premultipliedValid = 0;
}

void MemImg_SetTransparentColor(MEMIMG* img, int transparentColor) {
  img->store->transparentColor = transparentColor;
  // The premultiplied plane stays valid, since only the run table is judged by the transparent
  // colour.
  img->store->runTableValid = 0;
}

static int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Writes the value as stored pixel bits, without any colour conversion; for narrow pixels only its
// low 8 or 16 bits count. A null rectangle fills the whole image.
void MemImg_FillRaw(MEMIMG* img, const RECT* rect, uint32_t value) {
  if (!MemImg_IsValid(img)) return;  // nothing to write: a hardware back end keeps no software screen
  int left = 0, top = 0, right = img->width, bottom = img->height;
  if (rect) {
    left = rect->left;
    top = rect->top;
    // An inverted rectangle collapses to no width instead of being swapped. Clamping follows: from
    // -10 to 20 in an image 100 wide becomes 0 to 20.
    right = rect->right > rect->left ? rect->right : rect->left;
    bottom = rect->bottom > rect->top ? rect->bottom : rect->top;
    left = ClampInt(left, 0, img->width);
    right = ClampInt(right, 0, img->width);
    top = ClampInt(top, 0, img->height);
    bottom = ClampInt(bottom, 0, img->height);
  }
  int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  MemImgPixelStore* store = img->store;
  int bpp = store->bytesPerPixel;
  if (bpp != 1 && bpp != 2 && bpp != 4) return;
  // The flags belong to the store, so a fill through a view also makes the derived data stale for
  // the other records that share it.
  MemImg_InvalidateDerived(store);
  uint8_t* row = img->pixels + int64_t{top} * store->pitch + int64_t{left} * bpp;
  for (int y = 0; y < h; y++, row += store->pitch) {
    // memset repeats a single byte, which is right for one-byte pixels and for wider ones only
    // when the stored bits are zero. A 16-bit 0x1234 has to go through the loop below.
    if (bpp == 1 || (value == 0 && bpp == 4) || ((value & 0xFFFF) == 0 && bpp == 2)) {
      std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(w) * bpp);
    } else if (bpp == 2) {
      uint16_t v = static_cast<uint16_t>(value);
      // Copied with memcpy because a pitch given by the caller may be odd, and rows then start at
      // unaligned addresses.
      for (int x = 0; x < w; x++) std::memcpy(row + 2 * x, &v, 2);
    } else {
      for (int x = 0; x < w; x++) std::memcpy(row + 4 * x, &value, 4);
    }
  }
}

uint32_t MemImg_ReadPixel(const MEMIMG* img, int x, int y) {
  // A point outside the image reads as 0, which cannot be told apart from a pixel whose value is
  // 0.
  if (x < 0 || y < 0 || x >= img->width || y >= img->height) return 0;
  const MemImgPixelStore* store = img->store;
  const uint8_t* p = img->pixels + int64_t{y} * store->pitch + int64_t{x} * store->bytesPerPixel;
  switch (store->bytesPerPixel) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: return 0;
  }
}

// Kind of one pixel for the run table: 0 transparent, 1 opaque, 2 translucent.
static int RunKindOf(const MemImgPixelStore* store, const uint8_t* p) {
  if (store->usePalette) return *p == static_cast<uint8_t>(store->transparentColor) ? 0 : 1;
  uint32_t v;
  if (store->bytesPerPixel == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t h;
    std::memcpy(&h, p, 2);
    v = h;
  }
  if (store->useAlpha) {
    uint32_t a = store->colorType == MEMIMG_COLOR_RGB565 ? (v >> 16) & 0xFF : v >> 24;
    return a == 0 ? 0 : (a == 255 ? 1 : 2);
  }
  return v == static_cast<uint32_t>(store->transparentColor) ? 0 : 1;
}

// The kinds of a row's pixels; 32-bit pixels without a palette are judged
// by a loop of their own.
static void MemImgRowKinds(const MemImgPixelStore* store, const uint8_t* row, int width, uint8_t* kinds) {
  if (!store->usePalette && store->bytesPerPixel == 4) {
    if (store->useAlpha) {
      const int shift = store->colorType == MEMIMG_COLOR_RGB565 ? 16 : 24;
      // The vector loop advances x and the scalar loop goes on from there: with a width of 35, 32
      // pixels are done in blocks and 3 singly. Alpha at bit 16 takes the scalar loop for the
      // whole row.
      int x = 0;
#if defined(__SSE2__)
      // Sixteen pixels at a time: kind = 2 - 2 (alpha 0) - 1 (alpha 255).
      if (shift == 24) {
        const __m128i two = _mm_set1_epi32(2), full = _mm_set1_epi32(255), none = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
          __m128i k[4];
          for (int i = 0; i < 4; i++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * int64_t{x + 4 * i}));
            const __m128i a = _mm_srli_epi32(v, 24);
            const __m128i clear = _mm_cmpeq_epi32(a, none);
            // A comparison yields -1 where it holds, so adding the alpha 0 mask twice takes away 2
            // and the alpha 255 mask takes away 1.
            k[i] = _mm_add_epi32(two, _mm_add_epi32(_mm_add_epi32(clear, clear), _mm_cmpeq_epi32(a, full)));
          }
          // Two narrowing steps turn sixteen 32-bit kinds into sixteen bytes in pixel order;
          // values from 0 to 2 never reach the saturation limits.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + x),
                           _mm_packus_epi16(_mm_packs_epi32(k[0], k[1]), _mm_packs_epi32(k[2], k[3])));
        }
      }
#endif
      for (; x < width; x++) {
        uint32_t v;
        std::memcpy(&v, row + 4 * int64_t{x}, 4);
        const uint32_t a = (v >> shift) & 0xFF;
        kinds[x] = static_cast<uint8_t>(a == 0 ? 0 : (a == 255 ? 1 : 2));
      }
    } else {
      const uint32_t transparent = static_cast<uint32_t>(store->transparentColor);
      int x = 0;
#if defined(__SSE2__)
      // Sixteen pixels at a time: kind = 1 - 1 (the transparent colour).
      const __m128i one = _mm_set1_epi32(1), key = _mm_set1_epi32(static_cast<int>(transparent));
      for (; x + 16 <= width; x += 16) {
        __m128i k[4];
        for (int i = 0; i < 4; i++) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * int64_t{x + 4 * i}));
          k[i] = _mm_add_epi32(one, _mm_cmpeq_epi32(v, key));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kinds + x),
                         _mm_packus_epi16(_mm_packs_epi32(k[0], k[1]), _mm_packs_epi32(k[2], k[3])));
      }
#endif
      for (; x < width; x++) {
        uint32_t v;
        std::memcpy(&v, row + 4 * int64_t{x}, 4);
        kinds[x] = v == transparent ? 0 : 1;
      }
    }
    return;
  }
  for (int x = 0; x < width; x++)
    kinds[x] = static_cast<uint8_t>(RunKindOf(store, row + int64_t{x} * store->bytesPerPixel));
}

// Each run becomes one byte, with the kind in the top two bits and the length less one in the low
// six, so a run covers at most 64 pixels. A row of 100 opaque pixels gives 0x7F for 64, 0x63 for
// the other 36, then the end mark 0xC0, whose kind 3 no pixel has.
int MemImg_BuildRunTable(MEMIMG* img) {
  MemImgPixelStore* store = img->store;
  // The table describes whole rows of the store, so a view smaller than the store cannot build it.
  if (!store->runTable || img->width != store->width || img->height != store->height) return -1;
  if (store->colorType != MEMIMG_COLOR_RGB565 && store->colorType != MEMIMG_COLOR_XRGB8) return -1;
  if (img->width <= 0) return -1;
  auto* kinds = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(img->width)));
  if (kinds == nullptr) return -1;
  uint8_t* out = store->runTable;
  const uint8_t* row = img->pixels;
  for (int y = 0; y < img->height; y++, row += store->pitch) {
    MemImgRowKinds(store, row, img->width, kinds);
    int x = 0;
    while (x < img->width) {
      const uint8_t kind = kinds[x];
      int count = 1;
      // Eight equal kinds at a time, then one at a time.
      const uint64_t eight = 0x0101010101010101ull * kind;
      while (count + 8 <= 64 && x + count + 8 <= img->width) {
        uint64_t word;
        std::memcpy(&word, kinds + x + count, 8);
        if (word != eight) break;
        count += 8;
      }
      while (count < 64 && x + count < img->width && kinds[x + count] == kind) count++;
      *out++ = static_cast<uint8_t>((count - 1) | (kind << 6));
      x += count;
    }
    *out++ = 0xC0;
  }
  KV_FREE(kinds);
  // Set only after the last row, so a build that returned early never marks the table as current.
  store->runTableValid = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Draw settings

int MemImg_SetClipRect(const RECT* rect) {
  MemImgSystem.clipRect = *rect;
  return 0;
}

int MemImg_SetBlendState(int blendMode, int blendParam) {
  MemImgSystem.blendMode = blendMode;
  MemImgSystem.blendParam = blendParam;
  return 0;
}

int MemImg_SetColorScale(uint32_t drawBright) {
  MemImgSystem.drawBright = drawBright;
  return 0;
}

void MemImg_SetBlendGraphParam(int borderParam, int borderRange) {
  int d = borderRange + 1;
  if (d < 1) d = 1;  // a range below 0 would divide by zero; callers pass 0-255
  // The offset slides the ramp along the mask values. With a range of 255, d is 256: parameter 0
  // gives offset 0 and a table full of 255, 128 gives 256 and leaves each value as it is, and 255
  // gives 510, so only value 255 stays above 0, at 1. With range 0 and parameter 128 the ramp is
  // almost a step: 127 gives 0, 128 gives 128 and 129 gives 255.
  int offset = borderParam * (65536 / d + 256) / 256;
  for (int v = 0; v < 256; v++) {
    int t = v * 256 / d + 256 - offset;
    MemImgSystem.blendGraphTable[v] = static_cast<uint8_t>(ClampInt(t, 0, 255));
  }
}

// ---------------------------------------------------------------------------
// Tables

int MemImg_BuildTables() {
  // The second index is a signed difference shifted by 256, so -255 to 255 land in columns 1 to
  // 511 and column 0 is cleared separately. For p 128 and a difference of -100, column 156 holds
  // -50, as the division rounds toward zero.
  for (int p = 0; p < 256; p++) {
    MemImgSystem.blendTable[p][0] = 0;
    for (int x = -255; x <= 255; x++) MemImgSystem.blendTable[p][256 + x] = p * x / 255;
  }
  // Dividing by 255 and not 256 keeps full strength exact: 255 times k gives k again, while 128
  // times 128 gives 64.
  for (uint32_t n = 0; n < 256; n++)
    for (uint32_t k = 0; k < 256; k++) MemImgSystem.productTable[n][k] = n * k / 255;
  return 0;
}
