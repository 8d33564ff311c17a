// Korvan: the BMP reader. Palette, RLE, 16/24/32-bit and the common bit-field
// layouts load in the BASEIMAGE format that matches the file; other bit-field
// layouts are converted to 24-bit colour by our own code. Rows come out top-down.
#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;

struct BmpHeader {
  int64_t streamSize;
  uint32_t pixelOffset;
  uint32_t headerSize;
  int32_t width;
  int32_t height;  // negative: rows stored top-down
  int rows;        // |height|
  int bitCount;
  uint32_t compression;
  uint32_t colorsUsed;
  uint32_t masks[3];  // red, green, blue of bit-field files
  int64_t stride;     // bytes of one stored row, a multiple of 4
};

// Which of the decoders the file needs.
enum class BmpLayout { Rle8, Rle4, Packed, Plain8, Rgb24, Argb32, X1R5G5B5, Xrgb32High, Xrgb32, R5G6B5, Convert };

}  // namespace

static bool Bmp_ReadHeader(StreamInterface* stream, BmpHeader* h) {
  uint8_t file[kFileHeaderBytes], info[kInfoHeaderBytes + 4];
  h->streamSize = ImageStream_End(stream);
  if (h->streamSize < 0 || !ImageStream_ReadExact(stream, file, sizeof(file))) return false;
  if (file[0] != 'B' || file[1] != 'M') return false;
  if (!ImageStream_ReadExact(stream, info, sizeof(info))) return false;
  h->pixelOffset = ImageLoad_LE32(file + 10);
  h->headerSize = ImageLoad_LE32(info);
  h->width = (int32_t)ImageLoad_LE32(info + 4);
  h->height = (int32_t)ImageLoad_LE32(info + 8);
  h->bitCount = (int)ImageLoad_LE16(info + 14);
  h->compression = ImageLoad_LE32(info + 16);
  h->colorsUsed = ImageLoad_LE32(info + 32);
  h->masks[0] = ImageLoad_LE32(info + 40);
  // Older 12-byte headers have another layout; V4 and V5 headers (108, 124)
  // extend the 40-byte one, and the palette follows whatever size is given.
  if (h->headerSize < (uint32_t)kInfoHeaderBytes || h->headerSize > (uint64_t)h->streamSize) return false;
  if (h->width <= 0 || h->height == 0 || h->height == INT32_MIN) return false;
  h->rows = h->height < 0 ? -h->height : h->height;
  if (h->bitCount <= 0 || h->bitCount > 32) return false;
  const int64_t stride = (((int64_t)h->bitCount * h->width + 7) / 8 + 3) / 4 * 4;
  if (!ImageLoad_SizeFits(stride, h->rows, 1, nullptr)) return false;
  h->stride = stride;
  return true;
}

static BmpLayout Bmp_ChooseLayout(const BmpHeader& h) {
  const uint32_t r = h.masks[0], g = h.masks[1], b = h.masks[2];
  switch (h.compression) {
    case 0:
      switch (h.bitCount) {
        case 1:
        case 4: return BmpLayout::Packed;
        case 8: return BmpLayout::Plain8;
        case 16: return BmpLayout::X1R5G5B5;
        case 24: return BmpLayout::Rgb24;
        case 32: return BmpLayout::Argb32;
      }
      break;
    case 1:
      if (h.bitCount == 8) return BmpLayout::Rle8;
      break;
    case 2:
      if (h.bitCount == 4) return BmpLayout::Rle4;
      break;
    case 3:
      // The masks pick the layout, but only at the bit count they describe:
      // 32-bit masks over 16-bit pixels would read past every row.
      if (h.bitCount == 32 && r == 0xFF000000 && g == 0xFF0000 && b == 0xFF00) return BmpLayout::Xrgb32High;
      if (h.bitCount == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return BmpLayout::Xrgb32;
      if (h.bitCount == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F) return BmpLayout::R5G6B5;
      if (h.bitCount == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F) return BmpLayout::X1R5G5B5;
      break;
  }
  return BmpLayout::Convert;
}

// The palette: the colours the file lists (all 2^bits when it lists none),
// bounded by the space between the header and the pixel data.
static bool Bmp_ReadPalette(StreamInterface* stream, const BmpHeader& h, ColorFormat* f, int maxIndex) {
  InitColorFormatPalette8(f);
  f->maxPaletteIndex = maxIndex;
  FillBytes(f->palette, 0, sizeof(f->palette));
  const int64_t start = kFileHeaderBytes + (int64_t)h.headerSize;
  int64_t entries = (int64_t)1 << h.bitCount;
  if (h.colorsUsed != 0 && h.colorsUsed < (uint64_t)entries) entries = h.colorsUsed;
  if (h.pixelOffset >= start && (h.pixelOffset - start) / 4 < entries) entries = (h.pixelOffset - start) / 4;
  if (ImageStream_Seek(stream, start, 0) != 0 || !ImageStream_ReadExact(stream, f->palette, entries * 4))
    return false;
  for (int i = 0; i < entries; i++) f->palette[i].alpha = 0;
  return true;
}

// Rows in top-down order: a top-down file's block is used as it is, a
// bottom-up one is copied in reverse. Takes ownership of data.
static uint8_t* Bmp_TopDown(uint8_t* data, const BmpHeader& h) {
  if (h.height < 0) return data;
  uint8_t* out = (uint8_t*)KV_ALLOC(h.stride * h.rows);
  if (out)
    for (int y = 0; y < h.rows; y++) CopyBytes(out + y * h.stride, data + (int64_t)(h.rows - 1 - y) * h.stride, h.stride);
  KV_FREE(data);
  return out;
}

// RLE8 and RLE4 into one byte per pixel. Runs, literals and deltas that leave
// the image, or code data that ends before the end-of-bitmap code, fail.
static bool Bmp_DecodeRle(const uint8_t* src, int64_t srcSize, uint8_t* out, int64_t pitch, const BmpHeader& h,
                          bool four) {
  int64_t row = 0, column = 0, at = 0;
  const int64_t width = pitch;  // writes stay inside the row's pitch
  auto put = [&](uint8_t v) {
    if (row >= h.rows || column >= width) return false;
    const int64_t y = h.height > 0 ? h.rows - 1 - row : row;
    out[y * pitch + column++] = v;
    return true;
  };
  while (at + 2 <= srcSize) {
    const int n = src[at], v = src[at + 1];
    at += 2;
    if (n > 0) {
      for (int i = 0; i < n; i++)
        if (!put(four ? (uint8_t)((i & 1) ? v & 0x0F : v >> 4) : (uint8_t)v)) return false;
      continue;
    }
    switch (v) {
      case 0:  // end of line
        row++;
        column = 0;
        break;
      case 1: return true;  // end of bitmap
      case 2: {             // delta
        if (at + 2 > srcSize) return false;
        column += src[at];
        row += src[at + 1];
        at += 2;
        if (column > width || row > h.rows) return false;
        break;
      }
      default: {  // literal run of v pixels
        const int64_t bytes = four ? (v + 1) / 2 : v;
        if (at + bytes > srcSize) return false;
        for (int i = 0; i < v; i++) {
          const uint8_t b = src[at + (four ? i / 2 : i)];
          if (!put(four ? (uint8_t)((i & 1) ? b & 0x0F : b >> 4) : b)) return false;
        }
        at += bytes;
        at += at & 1;  // literal runs end on an even offset
      }
    }
  }
  return false;
}

// The bytes of an RLE code stream up to and including its end-of-bitmap code,
// walked as the decoder walks it but without writing a pixel; -1 when the
// data ends before that code.
static int64_t Bmp_RleCodeBytes(const uint8_t* src, int64_t srcSize, bool four) {
  int64_t at = 0;
  while (at + 2 <= srcSize) {
    const int n = src[at], v = src[at + 1];
    at += 2;
    if (n > 0 || v == 0) continue;  // a run, or the end of a line
    if (v == 1) return at;          // end of bitmap
    if (v == 2) {                   // delta
      at += 2;
      continue;
    }
    at += four ? (v + 1) / 2 : v;  // literal run, ending on an even offset
    at += at & 1;
  }
  return -1;
}

// Pixels an RLE code stream may stand for: as many per code byte as deflate
// can expand a byte into. Run codes fill at most 255 pixels per 2 bytes and a
// line that ends early costs 2 bytes, so every real bitmap is far inside;
// only the delta and end-of-bitmap codes, which leave pixels blank, reach
// further, and a bitmap that leaves that much blank is refused: its header
// announces a size its data does not hold.
constexpr int64_t kRlePixelsPerCodeByte = 1032;

// 1 and 4-bit rows unpacked to one byte per pixel, most significant bits first.
static void Bmp_Unpack(const uint8_t* src, uint8_t* out, int64_t pitch, const BmpHeader& h) {
  const int bits = h.bitCount, perByte = 8 / bits, mask = (1 << bits) - 1;
  for (int y = 0; y < h.rows; y++) {
    const uint8_t* in = src + (int64_t)(h.height > 0 ? h.rows - 1 - y : y) * h.stride;
    uint8_t* o = out + y * pitch;
    for (int x = 0; x < h.width; x++) {
      const int shift = 8 - bits * (x % perByte + 1);
      o[x] = (uint8_t)((in[x / perByte] >> shift) & mask);
    }
  }
}

// One channel of a bit-field pixel scaled to 8 bits (0 for an empty mask).
static uint8_t Bmp_Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) shift++;
  const uint32_t max = mask >> shift;
  return (uint8_t)((uint64_t)((pixel & mask) >> shift) * 255 / max);
}

// Bit-field layouts the reader has no format for become 24-bit colour, as the
// platform's bitmap conversion would make them; no other layout converts.
static bool Bmp_CanConvert(const BmpHeader& h) {
  return (h.compression == 3 || h.compression == 6) && (h.bitCount == 16 || h.bitCount == 32);
}

static uint8_t* Bmp_ConvertTo24(const uint8_t* src, const BmpHeader& h, int64_t pitch) {
  uint8_t* out = (uint8_t*)KV_ALLOC(pitch * h.rows);
  if (!out) {
    LogWriteUtf16(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  const int bytes = h.bitCount / 8;
  for (int y = 0; y < h.rows; y++) {
    const uint8_t* in = src + (int64_t)(h.height > 0 ? h.rows - 1 - y : y) * h.stride;
    uint8_t* o = out + y * pitch;
    for (int x = 0; x < h.width; x++) {
      const uint32_t p = bytes == 2 ? BaseImage_Load16(in + x * 2) : BaseImage_Load32(in + x * 4);
      o[x * 3 + 0] = Bmp_Channel(p, h.masks[2]);
      o[x * 3 + 1] = Bmp_Channel(p, h.masks[1]);
      o[x * 3 + 2] = Bmp_Channel(p, h.masks[0]);
    }
    FillBytes(o + h.width * 3, 0, pitch - h.width * 3);
  }
  return out;
}

static void Bmp_SetFormat(ColorFormat* f, BmpLayout layout) {
  switch (layout) {
    case BmpLayout::Rgb24:
    case BmpLayout::Convert: InitColorFormatRGB8(f); break;
    case BmpLayout::Argb32: InitColorFormatARGB8(f); break;
    case BmpLayout::X1R5G5B5: InitColorFormatX1R5G5B5(f); break;
    case BmpLayout::Xrgb32: InitColorFormatXRGB8(f); break;
    case BmpLayout::R5G6B5: InitColorFormatR5G6B5(f); break;
    case BmpLayout::Xrgb32High: InitColorFormatFromMasks(f, 32, 0xFF000000, 0xFF0000, 0xFF00, 0, 0, 0, 0); break;
    default: break;  // palette layouts are set with their palette
  }
}

int ReadBmpImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  BmpHeader h;
  FillBytes(&h, 0, sizeof(h));
  if (!Bmp_ReadHeader(stream, &h)) return -1;
  if (h.compression == 3 || h.compression == 6) {
    uint8_t more[8];
    if (!ImageStream_ReadExact(stream, more, sizeof(more))) return -1;
    h.masks[1] = ImageLoad_LE32(more);
    h.masks[2] = ImageLoad_LE32(more + 4);
  }
  const BmpLayout layout = Bmp_ChooseLayout(h);
  if (layout == BmpLayout::Convert && !Bmp_CanConvert(h)) return -1;
  ColorFormat* f = &image->colorFormat;
  const bool onePerByte = layout == BmpLayout::Rle4 || layout == BmpLayout::Packed;
  int64_t pitch = h.stride;
  if (onePerByte) pitch = ((int64_t)h.width + 3) & ~(int64_t)3;
  if (layout == BmpLayout::Convert) pitch = ((int64_t)h.width * 3 + 3) & ~(int64_t)3;
  if (!ImageLoad_SizeFits(pitch, h.rows, 1, nullptr)) return -1;

  if (h.bitCount <= 8 && (layout == BmpLayout::Rle8 || layout == BmpLayout::Rle4 || layout == BmpLayout::Packed ||
                          layout == BmpLayout::Plain8)) {
    const int maxIndex = (layout == BmpLayout::Packed) ? 15 : 255;
    if (!Bmp_ReadPalette(stream, h, f, maxIndex)) return -1;
  } else {
    Bmp_SetFormat(f, layout);
  }
  image->width = h.width;
  image->height = h.rows;
  image->pitch = (layout == BmpLayout::Convert && sizeOnly) ? 0 : (int)pitch;
  if (sizeOnly) return 0;  // a 32-bit image stays ARGB8 here: there are no pixels to test

  if (h.pixelOffset > (uint64_t)h.streamSize || ImageStream_Seek(stream, h.pixelOffset, 0) != 0) return -1;
  const int64_t dataSize = h.streamSize - h.pixelOffset;
  uint8_t* data = (uint8_t*)KV_ALLOC(dataSize);
  if (!data) return -1;
  if (!ImageStream_ReadExact(stream, data, dataSize)) {
    KV_FREE(data);
    return -1;
  }
  const bool rle = layout == BmpLayout::Rle8 || layout == BmpLayout::Rle4;
  if (!rle && dataSize < h.stride * h.rows) {  // short pixel data
    KV_FREE(data);
    return -1;
  }

  if (rle) {  // the pixel block only for as many pixels as the code stream can stand for
    const int64_t codeBytes = Bmp_RleCodeBytes(data, dataSize, layout == BmpLayout::Rle4);
    if (codeBytes < 0 || (int64_t)h.width * h.rows > kRlePixelsPerCodeByte * codeBytes) {
      KV_FREE(data);
      FillBytes(image, 0, sizeof(*image));
      return -1;
    }
  }

  uint8_t* pixels = nullptr;
  if (rle) {
    pixels = (uint8_t*)KV_CALLOC(pitch * h.rows);
    if (pixels && !Bmp_DecodeRle(data, dataSize, pixels, pitch, h, layout == BmpLayout::Rle4)) {
      KV_FREE(pixels);
      pixels = nullptr;
    }
    KV_FREE(data);
  } else if (layout == BmpLayout::Packed) {
    pixels = (uint8_t*)KV_ALLOC(pitch * h.rows);
    if (pixels) Bmp_Unpack(data, pixels, pitch, h);
    KV_FREE(data);
  } else if (layout == BmpLayout::Convert) {
    pixels = Bmp_ConvertTo24(data, h, pitch);
    KV_FREE(data);
  } else {
    pixels = Bmp_TopDown(data, h);
  }
  if (!pixels) {
    FillBytes(image, 0, sizeof(*image));
    return -1;
  }

  if (layout == BmpLayout::Argb32 && ImageLoad_TreatZeroAlphaBmpAsXRGB()) {
    bool anyAlpha = false;
    for (int y = 0; y < h.rows && !anyAlpha; y++)
      for (int x = 0; x < h.width && !anyAlpha; x++) anyAlpha = pixels[y * pitch + x * 4 + 3] != 0;
    if (!anyAlpha) InitColorFormatXRGB8(f);
  }
  image->pixels = pixels;
  return 0;
}
