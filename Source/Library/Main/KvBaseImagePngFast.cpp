// Korvan: the fast PNG decoder. Reads a non-interlaced PNG straight from a
// memory stream's block: one pass finds the header chunks, one zlib stream
// inflates all image data into one working buffer, and the row filters are
// undone directly into the image's pixels. Everything else goes to libpng.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoadInternal.h"
#include "KvMemory.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint8_t kScale1[2] = {0, 255};
constexpr uint8_t kScale2[4] = {0, 85, 170, 255};
constexpr uint8_t kScale4[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};

uint32_t ChunkType(const char* t) { return ImageLoad_BE32((const uint8_t*)t); }

struct PngChunks {
  const uint8_t* ihdr = nullptr;
  const uint8_t* plte = nullptr;
  uint32_t plteLength = 0;
  const uint8_t* trns = nullptr;
  uint32_t trnsLength = 0;
  uint64_t idatBytes = 0;
  bool idat = false;
};

// Walks the chunks after the signature up to IEND, calling visit (type, data,
// length) for each; false when a chunk runs past the block, there is no IEND
// or visit refuses.
template <typename Visit>
bool WalkChunks(const uint8_t* block, uint64_t size, Visit visit) {
  uint64_t at = 8;
  for (;;) {
    if (size - at < 12) return false;
    const uint32_t length = ImageLoad_BE32(block + at), type = ImageLoad_BE32(block + at + 4);
    if (length > size - at - 12) return false;
    if (type == ChunkType("IEND")) return true;
    if (!visit(type, block + at + 8, length)) return false;
    at += (uint64_t)length + 12;
  }
}

// Output layouts of the depth 8 and 16 decoders.
enum Layout { kGray, kGrayKey, kGrayAlpha, kRgb, kRgbKey, kRgba, kLayoutCount };

// Filters as the row decoders see them: the first row has no prior row, so
// Up is None, Paeth is Sub and Average takes half the left byte only.
enum Filter { kNone, kSub, kUp, kAverage, kPaeth, kAverageFirst, kFilterCount };

constexpr int InChannels(int layout) {
  return layout == kGray || layout == kGrayKey ? 1 : layout == kGrayAlpha ? 2 : layout == kRgba ? 4 : 3;
}
constexpr int OutBytes(int layout) { return layout == kGray ? 1 : layout == kRgb ? 3 : 4; }
// Where each file channel goes in the output pixel (B, G, R, A order).
constexpr int OutOffset(int layout, int channel) {
  if (layout == kGray || layout == kGrayKey) return 0;  // blue carries the history
  if (layout == kGrayAlpha) return channel == 0 ? 0 : 3;
  return channel == 3 ? 3 : 2 - channel;
}

inline uint8_t Paeth(int a, int b, int c) {
  // |p - a|, |p - b|, |p - c| for p = a + b - c; ties prefer left, then above.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return (uint8_t)a;
  return (uint8_t)(pb <= pc ? b : c);
}

template <int F>
inline uint8_t Predict(int a, int b, int c) {
  if constexpr (F == kNone) return 0;
  if constexpr (F == kSub) return (uint8_t)a;
  if constexpr (F == kUp) return (uint8_t)b;
  if constexpr (F == kAverage) return (uint8_t)((a + b) >> 1);
  if constexpr (F == kAverageFirst) return (uint8_t)(a >> 1);
  if constexpr (F == kPaeth) return Paeth(a, b, c);
  return 0;
}

// The bytes of an output pixel that no file channel writes directly.
template <int L>
inline void FinishPixel(uint8_t* o, const uint8_t* key) {
  if constexpr (L == kGrayKey) {
    o[1] = o[2] = o[0];
    o[3] = o[0] == key[0] ? 0 : 255;
  } else if constexpr (L == kGrayAlpha) {
    o[1] = o[2] = o[0];
  } else if constexpr (L == kRgbKey) {
    o[3] = (o[2] == key[0] && o[1] == key[1] && o[0] == key[2]) ? 0 : 255;
  }
}

// One row of depth 8 (SB 1) or 16 (SB 2, high bytes only) undone into the
// output. The left byte is the same channel of the previous output pixel, the
// prior byte that of the output pixel one pitch above. The first pixel, which
// has no left neighbour, is done apart so the loop has no per-pixel tests.
// Bytewise sum of two words of four bytes, each byte wrapping at 256.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
// R, G, B, A bytes of a little-endian word as B, G, R, A.
inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16; }

template <int L, int SB, int F>
void DecodeRow(const uint8_t* __restrict src, uint8_t* __restrict out, const uint8_t* __restrict prior, int width,
               const uint8_t* key) {
  // 8-bit RGBA with None, Sub or Up, the most common rows: a word per pixel.
  if constexpr (L == kRgba && SB == 1 && (F == kNone || F == kSub || F == kUp)) {
    uint32_t left = 0;
    for (int x = 0; x < width; x++) {
      uint32_t v = SwapRedBlue(BaseImage_Load32(src + x * 4));
      if constexpr (F == kSub) v = left = AddBytes(v, left);
      if constexpr (F == kUp) v = AddBytes(v, BaseImage_Load32(prior + x * 4));
      BaseImage_Store32(out + x * 4, v);
    }
    (void)key;
    return;
  }
  constexpr int In = InChannels(L), Out = OutBytes(L);
  constexpr bool usesPrior = F == kUp || F == kAverage || F == kPaeth;
  for (int c = 0; c < In; c++) {
    const int off = OutOffset(L, c);
    int b = 0;
    if constexpr (usesPrior) b = prior[off];
    out[off] = (uint8_t)(src[c * SB] + Predict<F>(0, b, 0));
  }
  FinishPixel<L>(out, key);
  for (int x = 1; x < width; x++) {
    const uint8_t* s = src + x * In * SB;
    uint8_t* o = out + x * Out;
    for (int c = 0; c < In; c++) {
      const int off = OutOffset(L, c);
      int b = 0, cc = 0;
      if constexpr (usesPrior) {
        b = prior[x * Out + off];
        cc = prior[(x - 1) * Out + off];
      }
      o[off] = (uint8_t)(s[c * SB] + Predict<F>(o[off - Out], b, cc));
    }
    FinishPixel<L>(o, key);
  }
}

using RowDecoder = void (*)(const uint8_t*, uint8_t*, const uint8_t*, int, const uint8_t*);

template <int L, int SB, int... F>
constexpr std::array<RowDecoder, kFilterCount> FilterSet(std::integer_sequence<int, F...>) {
  return {DecodeRow<L, SB, F>...};
}
template <int L, int SB>
constexpr std::array<RowDecoder, kFilterCount> Filters() {
  return FilterSet<L, SB>(std::make_integer_sequence<int, kFilterCount>{});
}

// [layout][sample bytes - 1][filter]
constexpr std::array<std::array<std::array<RowDecoder, kFilterCount>, 2>, kLayoutCount> kRowDecoders = {{
    {Filters<kGray, 1>(), Filters<kGray, 2>()},
    {Filters<kGrayKey, 1>(), Filters<kGrayKey, 2>()},
    {Filters<kGrayAlpha, 1>(), Filters<kGrayAlpha, 2>()},
    {Filters<kRgb, 1>(), Filters<kRgb, 2>()},
    {Filters<kRgbKey, 1>(), Filters<kRgbKey, 2>()},
    {Filters<kRgba, 1>(), Filters<kRgba, 2>()},
}};

// Undoes one filtered row of a 1, 2 or 4-bit image in place (left neighbour one
// byte away); prior is the unfiltered row above or null.
void UnfilterInPlace(uint8_t* row, const uint8_t* prior, int64_t bytes, int filter) {
  for (int64_t i = 0; i < bytes; i++) {
    const int a = i > 0 ? row[i - 1] : 0, b = prior ? prior[i] : 0, c = (prior && i > 0) ? prior[i - 1] : 0;
    switch (filter) {
      case kSub: row[i] = (uint8_t)(row[i] + a); break;
      case kUp: row[i] = (uint8_t)(row[i] + b); break;
      case kAverage: row[i] = (uint8_t)(row[i] + ((a + b) >> 1)); break;
      case kPaeth: row[i] = (uint8_t)(row[i] + Paeth(a, b, c)); break;
      default: break;
    }
  }
}

struct PngFormat {
  int colorType, depth, bitsPerPixel;
  int layout;             // depth 8 and 16
  bool packedPalette;     // palette indexes of any depth, one byte each
  bool key;               // tRNS key in use (gray and RGB)
  uint8_t keyBytes[3];
};

}  // namespace

// Chooses the output format; false for combinations the decoder does not take.
static bool Png_ChooseFormat(const PngChunks& c, BASEIMAGE* image, PngFormat* p) {
  const int depth = c.ihdr[8], type = c.ihdr[9];
  ColorFormat* f = &image->colorFormat;
  p->colorType = type;
  p->depth = depth;
  p->packedPalette = false;
  // A tRNS too short for its key is no key at all (libpng ignores it too).
  const bool trns = c.trns != nullptr;
  p->key = (type == 0 && trns && c.trnsLength >= 2) || (type == 2 && trns && c.trnsLength >= 6);
  const int hi = depth == 16 ? 0 : 1;  // which byte of each 16-bit key
  switch (type) {
    case 0:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
      p->bitsPerPixel = depth;
      p->layout = p->key ? kGrayKey : kGray;
      if (p->key) p->keyBytes[0] = c.trns[hi];
      p->key ? InitColorFormatARGB8(f) : InitColorFormatGray8(f);
      return true;
    case 2:
      if (depth != 8 && depth != 16) return false;
      p->bitsPerPixel = 3 * depth;
      p->layout = p->key ? kRgbKey : kRgb;
      for (int i = 0; i < 3 && p->key; i++) p->keyBytes[i] = c.trns[i * 2 + hi];
      p->key ? InitColorFormatARGB8(f) : InitColorFormatRGB8(f);
      return true;
    case 3: {
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
      if (!c.plte || c.plteLength / 3 > 256 || c.plteLength < 3) return false;
      p->bitsPerPixel = depth;
      p->layout = kGray;
      p->packedPalette = true;
      InitColorFormatPAL8(f, trns ? 1 : 0);
      const int entries = (int)(c.plteLength / 3);
      f->maxPaletteIndex = entries - 1;
      for (int i = 0; i < entries; i++) {
        f->palette[i].red = c.plte[i * 3];
        f->palette[i].green = c.plte[i * 3 + 1];
        f->palette[i].blue = c.plte[i * 3 + 2];
      }
      for (int i = 0; i < 256; i++)
        f->palette[i].alpha = !trns ? 0 : i < (int)c.trnsLength ? c.trns[i] : 255;
      return true;
    }
    case 4:
    case 6:
      if (depth != 8 && depth != 16) return false;
      p->bitsPerPixel = (type == 4 ? 2 : 4) * depth;
      p->layout = type == 4 ? kGrayAlpha : kRgba;
      InitColorFormatARGB8(f);
      return true;
  }
  return false;
}

// Decodes one filtered row (filter byte first) into image row y. Rows of 1, 2
// and 4 bits are unfiltered in place against the previous unfiltered row kept
// in prior, then unpacked to one byte per pixel (palette index or scaled gray,
// or ARGB8 with the gray key); deeper rows go straight into the output.
static bool Png_DecodeRow(uint8_t* row, int64_t rowBytes, int y, BASEIMAGE* image, const PngFormat& p,
                          uint8_t* prior) {
  int filter = row[0];
  if (filter > 4) return false;  // no such filter: the data is damaged
  uint8_t* out = (uint8_t*)image->pixels + (int64_t)y * image->pitch;
  if (p.depth >= 8) {
    if (y == 0) filter = filter == kUp ? kNone : filter == kPaeth ? kSub : filter == kAverage ? kAverageFirst : filter;
    const uint8_t* above = y > 0 ? out - image->pitch : nullptr;
    kRowDecoders[p.layout][p.depth == 16 ? 1 : 0][filter](row + 1, out, above, image->width, p.keyBytes);
    return true;
  }
  UnfilterInPlace(row + 1, y > 0 ? prior : nullptr, rowBytes, filter);
  CopyBytes(prior, row + 1, rowBytes);
  const int depth = p.depth, perByte = 8 / depth, mask = (1 << depth) - 1;
  const uint8_t* scale = depth == 1 ? kScale1 : depth == 2 ? kScale2 : kScale4;
  const uint8_t key = p.key ? p.keyBytes[0] : 0;
  for (int x = 0; x < image->width; x++) {
    const int v = (row[1 + x / perByte] >> (8 - depth * (x % perByte + 1))) & mask;
    if (p.packedPalette) {
      out[x] = (uint8_t)v;
    } else if (!p.key) {
      out[x] = scale[v];
    } else {
      out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = scale[v];
      out[x * 4 + 3] = v == key ? 0 : 255;
    }
  }
  return true;
}

// Inflates the IDATs in file order as one zlib stream and decodes each row as
// soon as it is complete. The working buffer holds a window of whole rows, so
// the inflated bytes are still in cache when their row is decoded. True when
// the stream ended with exactly (row bytes + 1) x height bytes and every row
// decoded.
static bool Png_InflateRows(const uint8_t* block, uint64_t size, uint8_t* work, int64_t windowRows, int64_t rowBytes,
                            BASEIMAGE* image, const PngFormat& p) {
  z_stream z;
  FillBytes(&z, 0, sizeof(z));
  if (inflateInit(&z) != Z_OK) return false;
  const int64_t stride = rowBytes + 1;
  uint8_t* prior = work + windowRows * stride;
  int64_t rowsDone = 0, windowStart = 0;  // rows decoded; first row held by the window
  auto openWindow = [&]() {
    const int64_t rows = std::min<int64_t>(windowRows, image->height - rowsDone);
    windowStart = rowsDone;
    z.next_out = work;
    z.avail_out = (uInt)(rows * stride);
  };
  openWindow();
  int last = Z_OK;
  bool ok = true;
  WalkChunks(block, size, [&](uint32_t type, const uint8_t* data, uint32_t length) {
    if (type != ChunkType("IDAT") || length == 0) return true;  // an empty IDAT adds nothing
    z.next_in = (Bytef*)data;
    z.avail_in = length;
    for (;;) {
      last = inflate(&z, Z_NO_FLUSH);
      if (last != Z_OK && last != Z_STREAM_END) return false;
      const int64_t complete = windowStart + (int64_t)(z.next_out - work) / stride;
      for (; rowsDone < complete && ok; rowsDone++)
        ok = Png_DecodeRow(work + (rowsDone - windowStart) * stride, rowBytes, (int)rowsDone, image, p, prior);
      if (!ok || last == Z_STREAM_END) return false;  // ends the walk
      if (z.avail_out == 0) {
        openWindow();
        continue;  // more output may come from the same input
      }
      if (z.avail_in == 0) return true;  // the next IDAT goes on
    }
  });
  ok = ok && last == Z_STREAM_END && rowsDone == image->height &&
       z.total_out == (uint64_t)(stride * image->height);
  inflateEnd(&z);
  FillBytes(&z, 0, sizeof(z));
  return ok;
}

int ReadPngImageFast(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  if (!ImageStream_IsMemory(stream)) return -1;
  const MemoryStreamData* memory = ImageStream_Memory(stream);
  const uint8_t* block = (const uint8_t*)memory->block;
  const uint64_t size = (uint64_t)memory->size;
  if (size < 8 || std::memcmp(block, kSignature, 8) != 0) return -1;

  PngChunks c;
  const bool walked = WalkChunks(block, size, [&](uint32_t type, const uint8_t* data, uint32_t length) {
    if (type == ChunkType("IHDR")) {
      if (c.ihdr || length < 13) return false;
      c.ihdr = data;
    } else if (type == ChunkType("PLTE")) {
      if (c.plte) return false;
      c.plte = data;
      c.plteLength = length;
    } else if (type == ChunkType("tRNS")) {
      c.trns = data;
      c.trnsLength = length;
    } else if (type == ChunkType("IDAT")) {
      c.idat = true;
      c.idatBytes += length;
    }
    return true;
  });
  if (!walked || !c.ihdr || !c.idat) return -1;
  const uint32_t width = ImageLoad_BE32(c.ihdr), height = ImageLoad_BE32(c.ihdr + 4);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return -1;
  image->width = (int)width;
  image->height = (int)height;
  if (c.ihdr[10] != 0 || c.ihdr[11] != 0 || c.ihdr[12] != 0) return -1;

  PngFormat p;
  FillBytes(&p, 0, sizeof(p));
  if (!Png_ChooseFormat(c, image, &p)) return -1;
  int64_t pitch = 0;
  if (!ImageLoad_SizeFits(width, height, image->colorFormat.bytesPerPixel, &pitch)) return -1;
  image->pitch = (int)pitch;
  if (sizeOnly) return 0;

  // Deflate expands at most about 1032 to 1, so data that claims more rows than
  // its IDATs could hold is refused before anything is allocated.
  const int64_t rowBytes = ((int64_t)p.bitsPerPixel * width + 7) / 8;
  const uint64_t workBytes = (uint64_t)(rowBytes + 1) * height;
  if (workBytes > 0xFFFFFFFFull || workBytes > c.idatBytes * 1032 + 1024) return -1;
  // The window: whole rows up to about 256 KiB (at least one), then the previous
  // unfiltered row of low-depth images.
  const int64_t windowRows = std::max<int64_t>(1, std::min<int64_t>(height, (256 << 10) / (rowBytes + 1)));
  uint8_t* pixels = (uint8_t*)KV_ALLOC(pitch * height);
  uint8_t* work = (uint8_t*)KV_ALLOC(windowRows * (rowBytes + 1) + rowBytes);
  image->pixels = pixels;
  const bool ok = pixels && work && Png_InflateRows(block, size, work, windowRows, rowBytes, image, p);
  KV_FREE(work);
  if (!ok) {
    KV_FREE(pixels);
    image->pixels = nullptr;
    return -1;
  }
  return 0;
}
