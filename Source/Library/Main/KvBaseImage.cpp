// Korvan: BASEIMAGE and ColorFormat: the fixed layouts, the constructors that
// allocate pixels (tracked allocator), release, size queries and the manager.
#include "KvBaseImage.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvMemory.h"
#include "KvVectorMath.h"

// The platform image reader's start and end; the manager brackets its lifetime.
int StartWicImageReader();
int EndWicImageReader();

// Set once the reader has started and cleared once it has ended, so it pairs one successful start
// with one successful end.
static int ManagerInitialised = 0;

// ---------------------------------------------------------------------------
// Alpha tables: built at compile time, so they are ready before any conversion.
// ---------------------------------------------------------------------------

static constexpr AlphaTable BuildProductTable() {
  // Integer division truncates, so 128 * 128 / 255 gives 64. An alpha of 255 leaves the value as
  // it is, and 0 gives 0.
  AlphaTable t{};
  for (int x = 0; x < 256; x++)
    for (int y = 0; y < 256; y++) t[x][y] = (uint8_t)(x * y / 255);
  return t;
}

static constexpr AlphaTable BuildDivideTable() {
  AlphaTable t{};
  for (int c = 0; c < 256; c++)
    for (int a = 0; a < 256; a++) {
      // The test for a = 0 comes first because a division by zero would also stop the compile-time
      // evaluation. With c = 50 and a = 100 the result is 127; c = 100 and a = 50 gives 510, which
      // the next line clamps to 255.
      int v = a == 0 ? 0 : 255 * c / a;
      t[c][a] = (uint8_t)(v > 255 ? 255 : v);
    }
  return t;
}

// The extern declarations in the header give these constants external linkage; without them a
// constexpr at namespace scope would be private to this source.
constexpr AlphaTable AlphaProductTable = BuildProductTable();
constexpr AlphaTable AlphaDivideTable = BuildDivideTable();
static_assert(sizeof(AlphaTable) == 65536);

// ---------------------------------------------------------------------------
// Format initialisers
// ---------------------------------------------------------------------------

static int LowestSetBit(uint32_t mask) {
  // A mask of 0 yields 32, so the callers deal with an empty mask before asking. Testing n < 32
  // first keeps the shift count in range.
  int n = 0;
  while (n < 32 && !(mask & (1u << n))) n++;
  return n;
}

// Consecutive set bits of the mask from its lowest set bit.
static int RunLength(uint32_t mask, int from) {
  // Counting stops at the first gap: 0xF0F0 from bit 4 gives 4, not 8.
  int n = 0;
  while (from + n < 32 && (mask & (1u << (from + n)))) n++;
  return n;
}

// Splits one channel mask into shift and width: 0x7E0 becomes shift 5, width 6. An empty mask is
// stored as 0 and 0, since the bit search would report a shift of 32.
static void SetChannel(uint32_t mask, uint8_t* width, uint8_t* shift, uint32_t* out) {
  *out = mask;
  if (mask == 0) {
    *width = 0;
    *shift = 0;
    return;
  }
  *shift = (uint8_t)LowestSetBit(mask);
  *width = (uint8_t)RunLength(mask, *shift);
}

// Does for the bits outside the channels what SetChannel does for a channel: 0x8000 becomes shift
// 15, width 1.
static void SetFiller(ColorFormat* f, uint32_t filler) {
  f->fillerMask = filler;
  if (filler == 0) {
    f->fillerShift = 0;
    f->fillerWidth = 0;
    return;
  }
  f->fillerShift = (uint8_t)LowestSetBit(filler);
  f->fillerWidth = (uint8_t)RunLength(filler, f->fillerShift);
}

// Writes every field of a mask or palette layout except the palette.
static int SetMaskFormat(ColorFormat* f, int bytesPerPixel, int depth, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a, uint32_t filler) {
  // Zero channel fields mark the layout as one described by masks or a palette, not by channel
  // count and size.
  f->formatKind = 0;
  f->channelCount = 0;
  f->bitsPerChannel = 0;
  f->floatFlag = 0;
  f->bytesPerPixel = (uint8_t)bytesPerPixel;
  f->colorDepth = (uint8_t)depth;
  SetChannel(r, &f->redWidth, &f->redShift, &f->redMask);
  SetChannel(g, &f->greenWidth, &f->greenShift, &f->greenMask);
  SetChannel(b, &f->blueWidth, &f->blueShift, &f->blueMask);
  SetChannel(a, &f->alphaWidth, &f->alphaShift, &f->alphaMask);
  SetFiller(f, filler);
  // Of the plain layouts, just those with one byte per pixel index the palette. The entries
  // themselves stay as they were, so callers that need a palette fill it after this call.
  f->maxPaletteIndex = bytesPerPixel == 1 ? 255 : 0;
  return 0;
}

// Masks apply to the pixel read as a little-endian number, so the names run from the highest bits
// down: ARGB8 lies in memory as blue, green, red, alpha. An X in a name means those bits go into
// the filler mask instead of the alpha mask.
int InitColorFormatARGB8(ColorFormat* f) { return SetMaskFormat(f, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0); }
int InitColorFormatXRGB8(ColorFormat* f) { return SetMaskFormat(f, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000); }
int InitColorFormatABGR8(ColorFormat* f) { return SetMaskFormat(f, 4, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0); }
int InitColorFormatBGRA8(ColorFormat* f) { return SetMaskFormat(f, 4, 32, 0xFF00, 0xFF0000, 0xFF000000, 0xFF, 0); }
int InitColorFormatRGBA8(ColorFormat* f) { return SetMaskFormat(f, 4, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, 0); }
int InitColorFormatRGB8(ColorFormat* f) { return SetMaskFormat(f, 3, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0); }
int InitColorFormatBGR8(ColorFormat* f) { return SetMaskFormat(f, 3, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0); }
int InitColorFormatR5G6B5(ColorFormat* f) { return SetMaskFormat(f, 2, 16, 0xF800, 0x7E0, 0x1F, 0, 0); }
int InitColorFormatX1R5G5B5(ColorFormat* f) { return SetMaskFormat(f, 2, 16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000); }
int InitColorFormatA1R5G5B5(ColorFormat* f) { return SetMaskFormat(f, 2, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0); }
int InitColorFormatR5G5B5A1(ColorFormat* f) { return SetMaskFormat(f, 2, 16, 0xF800, 0x7C0, 0x3E, 0x1, 0); }
int InitColorFormatARGB4(ColorFormat* f) { return SetMaskFormat(f, 2, 16, 0xF00, 0xF0, 0xF, 0xF000, 0); }

static int SetChannelFormat(ColorFormat* f, int bits) {
  // Clearing the record leaves masks, shifts, colour depth and palette at 0; a channel format is
  // described by the four fields set below. Four channels of 16 bits take 8 bytes per pixel, of 32
  // bits 16.
  FillBytes(f, 0, sizeof(*f));
  f->channelCount = 4;
  f->bitsPerChannel = (uint8_t)bits;
  f->floatFlag = 1;
  f->bytesPerPixel = (uint8_t)(4 * bits / 8);
  return 0;
}

int InitColorFormatARGBF16(ColorFormat* f) { return SetChannelFormat(f, 16); }
int InitColorFormatARGBF32(ColorFormat* f) { return SetChannelFormat(f, 32); }

// Default palette: 3 bits of red, 3 of green, 2 of blue per index.
int InitColorFormatPAL8(ColorFormat* f, int alpha) {
  // The masks describe a palette entry read as a 32-bit number, not the one-byte pixel. The top
  // byte counts as alpha or as filler depending on the argument.
  SetMaskFormat(f, 1, 8, 0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000 : 0, alpha ? 0 : 0xFF000000);
  for (int i = 0; i < 256; i++) {
    f->palette[i].red = (uint8_t)((i & 7) * 255 / 7);
    f->palette[i].green = (uint8_t)(((i >> 3) & 7) * 255 / 7);
    f->palette[i].blue = (uint8_t)(((i >> 5) & 3) * 85);
    f->palette[i].alpha = alpha ? 255 : 0;
  }
  return 0;
}

// Leaves the palette unwritten, so the entries keep whatever the record held and the caller has to
// supply them.
int InitColorFormatPalette8(ColorFormat* f) {
  return SetMaskFormat(f, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
}

int InitColorFormatGray8(ColorFormat* f) {
  SetMaskFormat(f, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  // Index and brightness are the same number; the fourth byte stays 0 because this layout treats
  // it as filler.
  for (int i = 0; i < 256; i++) f->palette[i] = PaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
  return 0;
}

int InitColorFormatFromMasks(ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                             int channelCount, int bitsPerChannel, int floatFlag) {
  FillBytes(f, 0, sizeof(*f));
  // A complete channel description takes precedence: the depth and the masks passed in are then
  // ignored and the mask fields stay 0.
  if (channelCount != 0 && bitsPerChannel != 0) {
    f->channelCount = (uint8_t)channelCount;
    f->bitsPerChannel = (uint8_t)bitsPerChannel;
    f->floatFlag = (uint8_t)floatFlag;
    f->bytesPerPixel = (uint8_t)(channelCount * bitsPerChannel / 8);
    return 0;
  }
  if (depth < 0) depth = 0;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case; the clamp above rules out
  // negative counts. Depth 16 with masks 0x7C00, 0x3E0 and 0x1F gives 0xFFFF here and so a filler
  // of 0x8000.
  uint32_t all = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
  SetMaskFormat(f, depth / 8, depth, r, g, b, a, all & ~(r | g | b | a));
  // SetMaskFormat may have put 255 here for a one-byte pixel, but the palette was only zeroed
  // above.
  f->maxPaletteIndex = 0;
  return 0;
}

int RecomputeUnusedBitsMask(ColorFormat* f) {
  f->fillerMask = 0;
  int widths = f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth;
  // When the channel widths add up to the colour depth there is nothing left over. Three 8-bit
  // channels at depth 32 add up to 24, and the code below then finds 0xFF000000.
  if (widths == f->colorDepth) return 0;
  uint32_t all = 0;
  for (int i = 0; i < f->colorDepth && i < 32; i++) all |= 1u << i;
  f->fillerMask = all & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  return 0;
}

// ---------------------------------------------------------------------------
// Constructors and release
// ---------------------------------------------------------------------------

// The format is already in the image; sets size and pitch and allocates the pixels.
static int AllocatePixels(int width, int height, BASEIMAGE* image) {
  // The old pointer is overwritten without being freed, so the record must not own a buffer on
  // entry. Each failure below leaves it null, which DiscardBaseImage accepts.
  image->pixels = nullptr;
  image->mipCount = 0;
  image->imageCount = 0;
  if (width < 0 || height < 0) {
    image->width = image->height = image->pitch = 0;
    return -1;
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, giving a pitch of 16.
  // The 64-bit product keeps a large width from overflowing before the range check.
  int64_t pitch = ((int64_t)width * image->colorFormat.bytesPerPixel + 3) / 4 * 4;
  image->width = width;
  image->height = height;
  if (pitch > INT_MAX) {
    image->pitch = 0;
    return -1;
  }
  image->pitch = (int)pitch;
  uint64_t bytes = (uint64_t)pitch * (uint64_t)height;
  image->pixels = KV_ALLOC(bytes ? bytes : 1);  // an empty image still owns a block
  return image->pixels ? 0 : -1;
}

// The format has to be set first, because AllocatePixels computes the pitch from its bytes per
// pixel.
#define KV_DEFINE_CONSTRUCTOR(name)                              \
  int NewBaseImage##name(int width, int height, BASEIMAGE* image) { \
    InitColorFormat##name(&image->colorFormat);                   \
    return AllocatePixels(width, height, image);                  \
  }
KV_DEFINE_CONSTRUCTOR(ARGB8)
KV_DEFINE_CONSTRUCTOR(XRGB8)
KV_DEFINE_CONSTRUCTOR(ABGR8)
KV_DEFINE_CONSTRUCTOR(BGRA8)
KV_DEFINE_CONSTRUCTOR(RGBA8)
KV_DEFINE_CONSTRUCTOR(RGB8)
KV_DEFINE_CONSTRUCTOR(R5G6B5)
KV_DEFINE_CONSTRUCTOR(X1R5G5B5)
KV_DEFINE_CONSTRUCTOR(A1R5G5B5)
KV_DEFINE_CONSTRUCTOR(R5G5B5A1)
KV_DEFINE_CONSTRUCTOR(ARGB4)
KV_DEFINE_CONSTRUCTOR(ARGBF16)
KV_DEFINE_CONSTRUCTOR(ARGBF32)
#undef KV_DEFINE_CONSTRUCTOR

int NewBaseImagePAL8(int width, int height, BASEIMAGE* image, int alpha) {
  InitColorFormatPAL8(&image->colorFormat, alpha);
  return AllocatePixels(width, height, image);
}

int NewBaseImageWithFormat(int width, int height, const ColorFormat* format, BASEIMAGE* image) {
  // The caller may pass the image's own format, in which case there is nothing to copy.
  if (&image->colorFormat != format) image->colorFormat = *format;
  return AllocatePixels(width, height, image);
}

int DiscardBaseImage(BASEIMAGE* image) {
  // Only for images that own their pixels: a record from DeriveBaseImage points into another
  // image's block. Zeroing the record afterwards makes a second call skip the free.
  if (image->pixels) KV_FREE(image->pixels);
  FillBytes(image, 0, sizeof(*image));
  return 0;
}

int DiscardGraphImage(BASEIMAGE* image) { return DiscardBaseImage(image); }

// ---------------------------------------------------------------------------
// Size queries and derived images
// ---------------------------------------------------------------------------

// Bytes of one face with all its mip levels, as the DDS reader lays them out:
// block levels count whole blocks (partial blocks rounded up), plain levels are a
// quarter of the level above.
int64_t BaseImage_FaceBytes(const BASEIMAGE* image) {
  const ColorFormat& f = image->colorFormat;
  int levels = image->mipCount > 1 ? image->mipCount : 1;
  int64_t total = 0;
  // Example: 16 x 16 pixels of 4 bytes have a pitch of 64, so three levels add 1024 + 256 + 64 =
  // 1344 bytes.
  if (f.formatKind == 0) {
    int64_t level = (int64_t)image->pitch * image->height;
    for (int i = 0; i < levels; i++, level /= 4) total += level;
    return total;
  }
  // A 4 x 4 block takes 8 bytes in DXT1 and 16 in the other block kinds.
  int64_t blockBytes = f.formatKind == 1 ? 8 : 16;
  // The halving starts from the size rounded up to whole blocks. A 10 x 10 DXT1 image counts as 12
  // x 12, so 9 blocks or 72 bytes; the next level is 6 x 6, so 4 blocks or 32 bytes.
  int64_t w = ((int64_t)image->width + 3) / 4 * 4, h = ((int64_t)image->height + 3) / 4 * 4;
  for (int i = 0; i < levels; i++) {
    total += (h + 3) / 4 * ((w + 3) / 4) * blockBytes;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return total;
}

int64_t BaseImagePixelBytes(const BASEIMAGE* image) {
  if (image->colorFormat.formatKind > 7) return -1;
  const int faces = image->imageCount > 1 ? image->imageCount : 1;
  const int64_t face = BaseImage_FaceBytes(image);
  // Dividing the limit instead of multiplying first detects an overflow before it can happen.
  if (face < 0 || face > INT64_MAX / faces) return -1;
  return face * faces;
}

const uint8_t* BaseImagePlainLevel(const BASEIMAGE* image, int face, int level, int* width, int* height,
                                   int* pitch) {
  if (image->colorFormat.formatKind != 0 || image->pixels == nullptr) return nullptr;
  const int levels = image->mipCount > 1 ? image->mipCount : 1;
  const int faces = image->imageCount > 1 ? image->imageCount : 1;
  // The output arguments are left unwritten on a null return.
  if (face < 0 || face >= faces || level < 0 || level >= levels) return nullptr;
  const int64_t bpp = image->colorFormat.bytesPerPixel;
  int64_t faceBytes = 0, offset = 0;
  int w = image->width, h = image->height;
  // The loop goes on past the requested level because the full face size is the step from face to
  // face. For 8 x 8 pixels of 4 bytes with two levels a face is 256 + 64 = 320 bytes, so level 1
  // of face 2 starts at 2 * 320 + 256 = 896.
  for (int i = 0; i < levels; i++) {
    const int64_t rowBytes = i == 0 ? image->pitch : bpp * w;
    if (i == level) {
      offset = faceBytes;
      *width = w;
      *height = h;
      *pitch = (int)rowBytes;
    }
    faceBytes += rowBytes * h;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return (const uint8_t*)image->pixels + faceBytes * face + offset;
}

int ConvertBaseImagePlainLevel(const BASEIMAGE* image, const BASEIMAGE* alpha, int face, int level,
                               const ColorFormat* format, void* out, int outPitch, int keyToAlpha, int transColor,
                               int ditherMode, int redAsAlpha) {
  int width = 0, height = 0, pitch = 0;
  const uint8_t* pixels = BaseImagePlainLevel(image, face, level, &width, &height, &pitch);
  if (pixels == nullptr) return -1;
  const uint8_t* alphaPixels = nullptr;
  int alphaPitch = 0;
  // An alpha image without pixels is treated as if none was given.
  if (alpha != nullptr && alpha->pixels != nullptr) {
    int alphaWidth = 0, alphaHeight = 0;
    alphaPixels = BaseImagePlainLevel(alpha, face, level, &alphaWidth, &alphaHeight, &alphaPitch);
    // One rectangle serves both sources and the transcoder does not clip, so the alpha level must
    // match in size.
    if (alphaPixels == nullptr || alphaWidth != width || alphaHeight != height) return -1;
  }
  const RECT rect{0, 0, width, height};
  // The pointers already address the chosen level, so the rectangle starts at 0, 0. The caller's
  // buffer must hold height rows of outPitch bytes.
  TranscodePixelRect(out, outPitch, format, pixels, pitch, &image->colorFormat, alphaPixels, alphaPitch,
                     alphaPixels != nullptr ? &alpha->colorFormat : nullptr, PixelPoint{0, 0}, rect, 0,
                     keyToAlpha, transColor, ditherMode, 0, redAsAlpha, 0, 0);
  return 0;
}

int DeriveBaseImage(const BASEIMAGE* image, int x1, int y1, int x2, int y2, BASEIMAGE* derived) {
  // The right and bottom edges are exclusive, and an empty rectangle is refused.
  if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > image->width || y2 > image->height) return -1;
  // A single start address and pitch cannot describe the same cut-out in several mip levels or in
  // compressed blocks.
  if (image->colorFormat.formatKind != 0 || image->mipCount > 1) return -1;
  *derived = *image;
  derived->width = x2 - x1;
  derived->height = y2 - y1;
  // The pitch stays that of the source image, so rows step through its buffer: x1 = 2, y1 = 3 at 4
  // bytes per pixel and pitch 64 starts at byte 200. The pixels are shared and must outlive the
  // derived record, while the format with its palette is a separate copy.
  derived->pixels = (uint8_t*)image->pixels + (int64_t)x1 * image->colorFormat.bytesPerPixel +
                    (int64_t)y1 * image->pitch;
  return 0;
}

int FillUnusedBits(RECT rect, void* pixels, int pitch, const ColorFormat* format, int value) {
  uint32_t filler = format->fillerMask;
  if (filler == 0) return 0;
  // Works on the by-value copy, so the caller's rectangle is unchanged. There is no image size to
  // clip against; the caller keeps the rectangle inside the pixels.
  Rect_Normalize(&rect);
  int width = 0, height = 0;
  Rect_GetSize(&rect, &width, &height);
  int bpp = format->bytesPerPixel;
  // Moves the value to the filler's position and cuts off what does not fit: value 1 with filler
  // 0x8000 becomes 0x8000.
  uint32_t bits = ((uint32_t)value << format->fillerShift) & filler;
  for (int y = rect.top; y < rect.top + height; y++) {
    uint8_t* row = (uint8_t*)pixels + (int64_t)y * pitch;
    for (int x = rect.left; x < rect.left + width; x++) {
      uint8_t* p = row + (int64_t)x * bpp;
      // Other pixel sizes are passed over. A palette layout has a filler mask too, but it concerns
      // the palette entries, not the one-byte indices.
      if (bpp == 2) {
        BaseImage_Store16(p, BaseImage_Load16(p) | bits);
      } else if (bpp == 4) {
        // A filler that is exactly the top byte is the fourth byte in memory, so one byte store
        // does without reading the pixel.
        if (filler == 0xFF000000u)
          p[3] = (uint8_t)value;
        else
          BaseImage_Store32(p, BaseImage_Load32(p) | bits);
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------

int InitializeBaseImageManager() {
  // Calls do not nest: a second start without an end in between is refused.
  if (ManagerInitialised) return -1;
  if (StartWicImageReader() != 0) return -1;
  ManagerInitialised = 1;
  return 0;
}

int TerminateBaseImageManager() {
  if (!ManagerInitialised) return -1;
  // If the reader fails to end, the flag stays set and the call can be repeated.
  if (EndWicImageReader() != 0) return -1;
  ManagerInitialised = 0;
  return 0;
}
