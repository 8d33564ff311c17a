// Korvan: the DDS reader. Block-compressed data (DXT1-DXT5, BC7) stays
// compressed; plain data keeps its channel layout through a ColorFormat from
// the file's masks or a table of Direct3D 9 format numbers. Mip levels and
// complete cube maps are read whole.
#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

// Turns a DDS stream into a BASEIMAGE in one forward pass: the fixed header is checked, the pixel
// format is settled, then the data is copied into a new block without being decoded. The format is
// sought first among the numbered formats, then among the block kinds, and last in the header's
// own masks. Block data takes its size from BaseImage_FaceBytes, so dimensions, mip count and
// format must be in the image before that call, while plain data is sized level by level. The
// image receives the pixel block only once reading has succeeded.
int64_t BaseImage_FaceBytes(const BASEIMAGE* image);

namespace {

constexpr int kHeaderBytes = 124;
constexpr uint32_t kFlagPitch = 0x8, kFlagMipCount = 0x20000;
constexpr uint32_t kPixelFourCc = 0x4, kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8, kCapsMipMap = 0x400000;
constexpr uint32_t kCaps2CubeMap = 0x200, kCaps2AllFaces = 0xFC00;

struct DdsFourCcFormat {
  int number;
  int floatFlag, channels, bits;
  uint32_t masks[4];  // red, green, blue, alpha
};

constexpr DdsFourCcFormat DdsFourCcFormatTable[] = {
    {20, 0, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}},
    {21, 0, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {22, 0, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {23, 0, 0, 16, {0xF800, 0x7E0, 0x1F, 0}},
    {24, 0, 0, 16, {0x7C00, 0x3E0, 0x1F, 0}},
    {25, 0, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}},
    {26, 0, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}},
    {27, 0, 0, 8, {0xE0, 0x1C, 0x3, 0}},
    {29, 0, 0, 16, {0xE0, 0x1C, 0x3, 0xFF00}},
    {30, 0, 0, 16, {0xF00, 0xF0, 0xF, 0}},
    {31, 0, 0, 32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}},
    {32, 0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {33, 0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}},
    {34, 0, 2, 16, {0, 0, 0, 0}},
    {35, 0, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
    {36, 0, 4, 16, {0, 0, 0, 0}},
    {81, 0, 1, 16, {0, 0, 0, 0}},
    {111, 1, 1, 16, {0, 0, 0, 0}},
    {112, 1, 2, 16, {0, 0, 0, 0}},
    {113, 1, 4, 16, {0, 0, 0, 0}},
    {114, 1, 1, 32, {0, 0, 0, 0}},
    {115, 1, 2, 32, {0, 0, 0, 0}},
    {116, 1, 4, 32, {0, 0, 0, 0}},
    {-1, 0, 0, 0, {0, 0, 0, 0}},
};

bool FourCcIs(uint32_t fourCc, const char* text) { return fourCc == ImageLoad_LE32((const uint8_t*)text); }

}  // namespace

// Tries the FourCC as a plain number. Text codes cannot match a row, since four ASCII letters make
// a far larger value: DXT1 reads as 0x31545844. The end row stops the loop before it is compared,
// so 0xFFFFFFFF finds nothing.
static bool Dds_TableFormat(uint32_t fourCc, ColorFormat* f) {
  for (const DdsFourCcFormat* row = DdsFourCcFormatTable; row->number != -1; row++) {
    if ((uint32_t)row->number != fourCc) continue;
    // Rows with a channel count have whole 16-bit or 32-bit channels and no masks. Row 113 has 4
    // channels of 16 bits, so a pixel takes 16 * 4 / 8 = 8 bytes.
    if (row->floatFlag || (row->bits == 16 && row->channels != 0)) {
      FillBytes(f, 0, sizeof(*f));
      f->channelCount = (uint8_t)row->channels;
      f->bitsPerChannel = (uint8_t)row->bits;
      f->floatFlag = (uint8_t)row->floatFlag;
      f->bytesPerPixel = (uint8_t)(row->bits * row->channels / 8);
    } else {
      InitColorFormatFromMasks(f, row->bits, row->masks[0], row->masks[1], row->masks[2], row->masks[3], 0, 0, 0);
    }
    return true;
  }
  return false;
}

// The block kind of a FourCC (reading the DX10 extension when there is one);
// 0 when it names none, -1 when the extension cannot be read.
static int Dds_BlockKind(StreamInterface* stream, uint32_t fourCc) {
  if (FourCcIs(fourCc, "DX10")) {
    uint8_t ext[20];
    // The extension stands between the header and the pixels, so reading all 20 bytes leaves the
    // stream at the first block.
    if (!ImageStream_ReadExact(stream, ext, sizeof(ext))) return -1;
    const uint32_t dxgi = ImageLoad_LE32(ext);
    return dxgi == 98 ? KV_IMAGE_KIND_BC7 : dxgi == 99 ? KV_IMAGE_KIND_BC7_SRGB : 0;
  }
  const char* names[] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
  // Kinds follow the order of the names: DXT1 is 1 and DXT5 is 5, the range
  // DecompressBaseImageBlocks accepts.
  for (int i = 0; i < 5; i++)
    if (FourCcIs(fourCc, names[i])) return i + 1;
  return 0;
}

static void Dds_SetBlockFormat(ColorFormat* f, int kind) {
  InitColorFormatARGB8(f);
  f->formatKind = (uint8_t)kind;
  // Bits per pixel: a block covers 16 pixels, so 8 bytes give 4 and 16 bytes give 8.
  f->colorDepth = kind == KV_IMAGE_KIND_DXT1 ? 4 : 8;
  f->maxPaletteIndex = 0;
}

// Levels a chain of mips can have down to 1 x 1: log2 of the larger side, plus 1.
static int Dds_MaxLevels(int width, int height) {
  // A 256 x 64 image gives 9; 5 x 3 gives 3, for sides of 5, 2 and 1.
  int side = width > height ? width : height, levels = 1;
  while (side > 1) {
    side >>= 1;
    levels++;
  }
  return levels;
}

// Expects the stream at the first byte of the file. After -1 the image may hold a size and a
// format, but no pixel block from here, so there is nothing to free.
int ReadDdsImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  uint8_t magic[4], hd[kHeaderBytes];
  if (!ImageStream_ReadExact(stream, magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') return -1;
  if (!ImageStream_ReadExact(stream, hd, 4) || ImageLoad_LE32(hd) != kHeaderBytes) return -1;
  if (!ImageStream_ReadExact(stream, hd + 4, kHeaderBytes - 4)) return -1;

  const uint32_t flags = ImageLoad_LE32(hd + 4);
  // Read as signed, so a value with its top bit set turns negative and the range test refuses it.
  const int64_t height = (int32_t)ImageLoad_LE32(hd + 8), width = (int32_t)ImageLoad_LE32(hd + 12);
  const int64_t headerPitch = (int32_t)ImageLoad_LE32(hd + 16);
  const uint32_t headerMips = ImageLoad_LE32(hd + 24);
  const uint32_t pixelFlags = ImageLoad_LE32(hd + 76), fourCc = ImageLoad_LE32(hd + 80);
  const uint32_t rgbBits = ImageLoad_LE32(hd + 84);
  const uint32_t masks[4] = {ImageLoad_LE32(hd + 88), ImageLoad_LE32(hd + 92), ImageLoad_LE32(hd + 96),
                             ImageLoad_LE32(hd + 100)};
  const uint32_t caps = ImageLoad_LE32(hd + 104), caps2 = ImageLoad_LE32(hd + 108);
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 16 || height > 0x7FFFFFFF / 4) return -1;

  ColorFormat* f = &image->colorFormat;
  // A numbered format needs the FourCC flag alone; with other flags beside it only the block names
  // are tried.
  bool formatSet = pixelFlags == kPixelFourCc && Dds_TableFormat(fourCc, f);
  int kind = 0;
  if (!formatSet && (pixelFlags & kPixelFourCc)) {
    FillBytes(f, 0, sizeof(*f));
    kind = Dds_BlockKind(stream, fourCc);
    if (kind < 0) return -1;
  }
  if (!formatSet && kind == 0) {
    if (!(pixelFlags & kPixelRgb)) return -1;
    if (rgbBits != 8 && rgbBits != 16 && rgbBits != 24 && rgbBits != 32) return -1;
    if (rgbBits == 8 && masks[0] == 0xFF)
      InitColorFormatFromMasks(f, 0, 0, 0, 0, 0, 1, 8, 0);
    else if (rgbBits == 16 && masks[0] == 0xFF00 && masks[1] == 0xFF)
      InitColorFormatFromMasks(f, 0, 0, 0, 0, 0, 2, 8, 0);
    else
      InitColorFormatFromMasks(f, (int)rgbBits, masks[0], masks[1], masks[2], masks[3], 0, 0, 0);
  }

  int mips = 0;
  if ((flags & kFlagMipCount) && (caps & kCapsComplex) && (caps & kCapsMipMap)) {
    const int maxLevels = Dds_MaxLevels((int)width, (int)height);
    // Compared unsigned, so a huge count is cut and cannot turn negative: 256 x 256 with a count
    // of 20 gives 9.
    mips = headerMips > (uint32_t)maxLevels ? maxLevels : (int)headerMips;
  }
  // A cube map whose flags lack a face is read as a single image.
  const int faces = ((caps2 & kCaps2CubeMap) && (caps2 & kCaps2AllFaces) == kCaps2AllFaces) ? 6 : 1;
  const int levels = mips >= 2 ? mips : 1;
  image->width = (int)width;
  image->height = (int)height;
  image->mipCount = mips;
  image->imageCount = faces == 6 ? 6 : 0;
  // Taken after the header and any extension, so it counts pixel data only.
  const int64_t remaining = ImageStream_Remaining(stream);
  if (remaining < 0) return -1;

  if (kind != 0) {
    Dds_SetBlockFormat(f, kind);
    image->pitch = 0;
    if (sizeOnly) return 0;
    const int64_t faceBytes = BaseImage_FaceBytes(image);  // the formula every user of the blocks applies
    if (faceBytes * faces > remaining) return -1;
    void* pixels = KV_ALLOC(faceBytes * faces);
    if (!pixels) return -1;
    if (!ImageStream_ReadExact(stream, pixels, faceBytes * faces)) {
      KV_FREE(pixels);
      return -1;
    }
    image->pixels = pixels;
    return 0;
  }

  const int bpp = f->bytesPerPixel;
  int64_t rowBytes = 0;
  if (!ImageLoad_SizeFits(width, height, bpp, &rowBytes)) return -1;
  const int64_t pitch = (flags & kFlagPitch) ? headerPitch : rowBytes;
  if (pitch < rowBytes || !ImageLoad_SizeFits(pitch, height, 1, nullptr)) return -1;  // rows must fit their pitch
  image->pitch = sizeOnly ? 0 : (int)pitch;
  if (sizeOnly) return 0;

  // One formula for allocating and reading: level 0 is pitch x height, each
  // further level bytes per pixel x w x h with w and h halved (never below 1).
  int64_t levelBytes[32], total = 0;
  int64_t w = width, h = height;
  // The size limits above keep a chain to 29 levels, within the 32 entries. At 8 x 2 with 4 bytes
  // per pixel and a pitch of 32, the levels take 64, 16, 8 and 4 bytes.
  for (int i = 0; i < levels; i++) {
    levelBytes[i] = i == 0 ? pitch * height : bpp * w * h;
    total += levelBytes[i];
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  // Only level 0 has to be present in full; the read loop copes with smaller levels that are cut
  // off.
  if (levelBytes[0] * faces > remaining || total * faces > KV_IMAGE_MAX_BYTES) return -1;
  uint8_t* pixels = (uint8_t*)KV_ALLOC(total * faces);
  if (!pixels) return -1;
  int64_t at = 0;
  int read = 0;
  for (; read < levels; read++) {
    const int64_t n = levelBytes[read] * faces;
    if (!ImageStream_ReadExact(stream, pixels + at, n)) break;
    at += n;
  }
  if (read == 0) {
    KV_FREE(pixels);
    return -1;
  }
  // Levels lost to a short stream are dropped: when a chain of 5 ends inside the fourth, the count
  // becomes 3.
  if (mips >= 2) image->mipCount = read;
  image->pixels = pixels;
  return 0;
}
