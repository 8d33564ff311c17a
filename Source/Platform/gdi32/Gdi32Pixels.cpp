// Korvan platform layer: gdi32's pixel work (DIB layouts, row conversion,
// stretching, fills). Channels narrower than 8 bits widen by repeating their
// bits (31 of 5 bits reads 255) and narrow by dropping the low bits.
#include "gdi32/Gdi32Pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace gdi32 {

namespace {

// Converts pixels between packed bitmap layouts, with 0x00RRGGBB as the common form between a read
// and a write. A DIB header is first parsed into a layout, which is then wrapped with its memory
// as a top-down image view. The stretch clips, maps destination pixels back to source pixels and
// moves one row at a time through the row reader and writer, or copies bytes when both layouts
// agree. Fills use the same row writer, and both operations report what they touched in a dirty
// rectangle. The 16-bit lookup table is the one state kept between calls, separately for each
// thread.
constexpr uint32_t kRgbMasks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
// The layout a 16-bit DIB gets when its header carries no masks: five bits per channel, with bit
// 15 in none of them.
constexpr uint32_t kRgb555Masks[3] = {0x7C00u, 0x03E0u, 0x001Fu};

struct Channel {
  // Position of the mask's lowest set bit; a masked value is shifted right by this before
  // widening.
  int Shift;
  // Length of the unbroken run of ones from Shift upwards; 0 for an empty mask, which makes
  // widening and narrowing return 0.
  int Width;
};

// Splits a mask into position and width: 0x03E0 has five trailing zeros and then five ones, giving
// {5, 5}. A gap in the mask ends the count.
Channel Pixels_Channel(uint32_t mask) {
  // Must come before the bit scan, because __builtin_ctz is undefined for 0.
  if (mask == 0) return Channel{0, 0};
  int shift = __builtin_ctz(mask);
  uint32_t run = mask >> shift;
  int width = 0;
  while (width < 32 && (run & 1u)) {
    run >>= 1;
    ++width;
  }
  return Channel{shift, width};
}

// Expects value to fit in width bits, so callers mask and shift first. Five-bit 16 is repeated to
// the ten bits 1000010000 (528), and dropping the lowest two gives 132. Repeating rather than
// shifting lets full intensity reach 255 while 0 stays 0.
uint32_t Pixels_Widen(uint32_t value, int width) {
  if (width <= 0) return 0;
  // Wide channels keep their top eight bits: 1023 of 10 bits becomes 255.
  if (width >= 8) return (value >> (width - 8)) & 0xFFu;
  uint32_t repeated = 0;
  int bits = 0;
  while (bits < 8) {
    repeated = (repeated << width) | value;
    bits += width;
  }
  return (repeated >> (bits - 8)) & 0xFFu;
}

// The reverse of Pixels_Widen for an 8-bit value: 132 to five bits is 132 >> 3 = 16, so a five-bit
// channel survives the round trip.
uint32_t Pixels_Narrow(uint32_t value, int width) {
  if (width <= 0) return 0;
  if (width <= 8) return value >> (8 - width);
  // Channels wider than a byte are filled by repeating the byte: 255 for 10 bits builds 0xFFFF,
  // and dropping six bits leaves 1023.
  uint64_t repeated = 0;
  int bits = 0;
  while (bits < width) {
    repeated = (repeated << 8) | value;
    bits += 8;
  }
  return static_cast<uint32_t>(repeated >> (bits - width));
}

bool Pixels_IsRgb32(const GdiFormat& f) {
  return f.Bits == 32 && f.Masks[0] == kRgbMasks[0] && f.Masks[1] == kRgbMasks[1] && f.Masks[2] == kRgbMasks[2];
}

// Returns the raw pixel, a colour-table index or a masked value, without interpreting it. It does
// no bounds check, so x must lie inside the row.
uint32_t Pixels_Value(const uint8_t* row, int x, int bits) {
  switch (bits) {
    case 32: {
      uint32_t v;
      // memcpy because row memory is not assumed to be aligned for a 32-bit load.
      std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
      return v;
    }
    case 24: {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    case 16: {
      const uint8_t* p = row + static_cast<size_t>(x) * 2;
      return p[0] | (static_cast<uint32_t>(p[1]) << 8);
    }
    case 8: return row[x];
    // The left pixel of a pair sits in the high nibble, so even x shifts by 4.
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    // The leftmost pixel is the high bit: x = 10 reads byte 1, shifted right by 5.
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  }
}

// Every 16-bit value of a mask format as 0x00RRGGBB: a 16-bit screen is
// converted by lookup, as widening each channel per pixel is too slow for a
// frame every few milliseconds. One table per thread, rebuilt when the masks
// change.
const uint32_t* Pixels_Table16(const GdiFormat& f) {
  struct Table {
    uint32_t Masks[3] = {};
    std::vector<uint32_t> Values;
  };
  thread_local Table cache;
  // The masks alone decide the contents, so they are the whole cache key. An empty Values means
  // nothing has been built yet, whatever Masks holds.
  if (!cache.Values.empty() && std::memcmp(cache.Masks, f.Masks, sizeof cache.Masks) == 0) return cache.Values.data();
  cache.Values.resize(65536);
  std::memcpy(cache.Masks, f.Masks, sizeof cache.Masks);
  Channel r = Pixels_Channel(f.Masks[0]), g = Pixels_Channel(f.Masks[1]), b = Pixels_Channel(f.Masks[2]);
  // With the 5-5-5 masks, 0x7C00 has red 31 and no green or blue, so its entry is 0x00FF0000.
  for (uint32_t v = 0; v < 65536; ++v) {
    cache.Values[v] = (Pixels_Widen((v & f.Masks[0]) >> r.Shift, r.Width) << 16) |
                      (Pixels_Widen((v & f.Masks[1]) >> g.Shift, g.Width) << 8) |
                      Pixels_Widen((v & f.Masks[2]) >> b.Shift, b.Width);
  }
  return cache.Values.data();
}

// Reads `count` pixels of row y from column x as 0x00RRGGBB.
void Pixels_ReadRow(const GdiImage& image, int y, int x, int count, uint32_t* out) {
  const uint8_t* row = image.Top + image.Pitch * y;
  const GdiFormat& f = image.Format;
  if (Pixels_IsRgb32(f)) {
    // The fourth byte is cleared so that results compare and combine as plain colours.
    for (int i = 0; i < count; ++i) out[i] = Pixels_Value(row, x + i, 32) & 0x00FFFFFFu;
    return;
  }
  if (f.Bits <= 8) {
    for (int i = 0; i < count; ++i) {
      uint32_t index = Pixels_Value(row, x + i, f.Bits);
      // A short colour table can leave indices without an entry; those pixels read black instead
      // of reading past the table.
      if (static_cast<int>(index) >= f.ColorCount) {
        out[i] = 0;
        continue;
      }
      const RGBQUAD& c = f.Colors[index];
      out[i] = (static_cast<uint32_t>(c.rgbRed) << 16) | (static_cast<uint32_t>(c.rgbGreen) << 8) | c.rgbBlue;
    }
    return;
  }
  if (f.Bits == 16) {
    const uint32_t* table = Pixels_Table16(f);
    const uint8_t* p = row + static_cast<size_t>(x) * 2;
    for (int i = 0; i < count; ++i) out[i] = table[p[2 * i] | (static_cast<uint32_t>(p[2 * i + 1]) << 8)];
    return;
  }
  // What remains is 24-bit and 32-bit with masks in another order or width.
  Channel r = Pixels_Channel(f.Masks[0]), g = Pixels_Channel(f.Masks[1]), b = Pixels_Channel(f.Masks[2]);
  for (int i = 0; i < count; ++i) {
    uint32_t v = Pixels_Value(row, x + i, f.Bits);
    out[i] = (Pixels_Widen((v & f.Masks[0]) >> r.Shift, r.Width) << 16) |
             (Pixels_Widen((v & f.Masks[1]) >> g.Shift, g.Width) << 8) | Pixels_Widen((v & f.Masks[2]) >> b.Shift, b.Width);
  }
}

// The colour-table entry nearest to a 0x00RRGGBB colour (an exact match when
// there is one), as GDI maps colours into a palette bitmap.
uint32_t Pixels_NearestIndex(const GdiFormat& f, uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFFu), g = static_cast<int>((rgb >> 8) & 0xFFu),
            b = static_cast<int>(rgb & 0xFFu);
  uint32_t best = 0;
  int bestDistance = INT32_MAX;
  // Distance 0 cannot be beaten, so the search stops at the first exact match.
  for (int i = 0; i < f.ColorCount && bestDistance != 0; ++i) {
    const RGBQUAD& c = f.Colors[i];
    const int dr = c.rgbRed - r, dg = c.rgbGreen - g, db = c.rgbBlue - b;
    // Squared distance over the three channels; at most 3 * 255 * 255 = 195075, well within an
    // int.
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison gives ties to the lower index.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

// The writing counterpart of Pixels_Value for palette layouts. Below 8 bits a byte is shared by
// several pixels, so it is read, changed in its own bits and stored back, keeping the neighbours.
void Pixels_StoreIndex(uint8_t* row, int x, int bits, uint32_t index) {
  switch (bits) {
    case 8: row[x] = static_cast<uint8_t>(index); return;
    case 4: {
      const int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0xFu << shift)) | ((index & 0xFu) << shift));
      return;
    }
    default: {
      const int shift = 7 - (x & 7);
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1u << shift)) | ((index & 1u) << shift));
      return;
    }
  }
}

// Writes `count` pixels (0x00RRGGBB) into row y from column x; palette
// images receive the nearest entry of their colour table.
void Pixels_WriteRow(const GdiImage& image, int y, int x, int count, const uint32_t* in) {
  uint8_t* row = image.Top + image.Pitch * y;
  const GdiFormat& f = image.Format;
  if (f.Bits <= 8) {
    // Seeded with black and its real index, so the pair is already valid if the first pixel is
    // black. A run of one colour then costs a single table search.
    uint32_t lastColor = 0, lastIndex = Pixels_NearestIndex(f, 0);
    for (int i = 0; i < count; ++i) {
      const uint32_t c = in[i] & 0x00FFFFFFu;
      if (c != lastColor) {
        lastColor = c;
        lastIndex = Pixels_NearestIndex(f, c);
      }
      Pixels_StoreIndex(row, x + i, f.Bits, lastIndex);
    }
    return;
  }
  if (Pixels_IsRgb32(f)) {
    for (int i = 0; i < count; ++i) {
      uint32_t v = (in[i] & 0x00FFFFFFu) | f.Opaque;
      std::memcpy(row + static_cast<size_t>(x + i) * 4, &v, 4);
    }
    return;
  }
  Channel r = Pixels_Channel(f.Masks[0]), g = Pixels_Channel(f.Masks[1]), b = Pixels_Channel(f.Masks[2]);
  for (int i = 0; i < count; ++i) {
    uint32_t c = in[i];
    // Each channel is narrowed, moved into place and cut to its mask, so no channel spills into
    // another or into the Opaque bits. White in 5-5-5 gives 0x7FFF when Opaque is 0.
    uint32_t v = f.Opaque | ((Pixels_Narrow((c >> 16) & 0xFFu, r.Width) << r.Shift) & f.Masks[0]) |
                 ((Pixels_Narrow((c >> 8) & 0xFFu, g.Width) << g.Shift) & f.Masks[1]) |
                 ((Pixels_Narrow(c & 0xFFu, b.Width) << b.Shift) & f.Masks[2]);
    uint8_t* p = row + static_cast<size_t>(x + i) * static_cast<size_t>(f.Bits / 8);
    // Stored byte by byte from the lowest, matching how Pixels_Value assembles a pixel; 16-bit
    // pixels stop after two bytes.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    if (f.Bits >= 24) p[2] = static_cast<uint8_t>(v >> 16);
    if (f.Bits == 32) p[3] = static_cast<uint8_t>(v >> 24);
  }
}

// Widens dirty to the bounding box of both rectangles.
void Pixels_Grow(RECT* dirty, const RECT& add) {
  // An empty dirty is replaced, not merged: taking the minimum with {0, 0, 0, 0} would stretch the
  // box to the origin.
  if (dirty->left >= dirty->right || dirty->top >= dirty->bottom) {
    *dirty = add;
    return;
  }
  dirty->left = std::min(dirty->left, add.left);
  dirty->top = std::min(dirty->top, add.top);
  dirty->right = std::max(dirty->right, add.right);
  dirty->bottom = std::max(dirty->bottom, add.bottom);
}

// A normalised extent: start and length, with `flip` toggled for a negative
// length. A negative extent still covers its start pixel: (3, -4) is 3..0.
void Pixels_Normalise(int* start, int* length, bool* flip) {
  if (*length < 0) {
    *start += *length + 1;
    *length = -*length;
    *flip = !*flip;
  }
}

}  // namespace

// layout is assigned only on success, so a failed parse leaves the caller's value alone. No buffer
// size is passed: info must be followed by the masks or colour table that its header announces.
bool Pixels_ParseDib(const BITMAPINFO* info, UINT usage, GdiDibLayout* layout, bool paletteIndices) {
  if (info == nullptr) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int bits = h.biBitCount;
  // INT32_MIN is refused because it has no positive counterpart for the negation of a top-down
  // height below.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124 || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN || h.biPlanes != 1) {
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  bool fields = h.biCompression == BI_BITFIELDS;
  if (!(h.biCompression == BI_RGB || (fields && (bits == 16 || bits == 32)))) return false;
  // Above 8 bits there is no colour table to interpret, so DIB_PAL_COLORS is accepted there
  // regardless of paletteIndices.
  if (usage != DIB_RGB_COLORS && !(usage == DIB_PAL_COLORS && (bits > 8 || paletteIndices))) return false;
  GdiDibLayout l;
  l.Width = h.biWidth;
  l.Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  l.TopDown = h.biHeight < 0;
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 DWORDs, 12
  // bytes. The 64-bit arithmetic keeps a huge width or height from wrapping before the size test.
  uint64_t stride = (static_cast<uint64_t>(l.Width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
  if (stride * static_cast<uint64_t>(l.Height) > 0x7FFFFFFFu) return false;
  l.Stride = static_cast<size_t>(stride);
  l.Format.Bits = bits;
  const auto* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (fields) {
    // Inside a version 4 or 5 header, else the three DWORDs after it.
    const auto* masks = h.biSize >= 52 ? reinterpret_cast<const uint8_t*>(info) + 40 : after;
    std::memcpy(l.Format.Masks, masks, sizeof l.Format.Masks);
    for (uint32_t mask : l.Format.Masks) {
      // An empty channel is refused, as is a 16-bit mask reaching beyond the pixel.
      if (mask == 0 || (bits == 16 && mask > 0xFFFFu)) return false;
    }
  } else if (bits == 16) {
    std::memcpy(l.Format.Masks, kRgb555Masks, sizeof l.Format.Masks);
  } else if (bits > 16) {
    std::memcpy(l.Format.Masks, kRgbMasks, sizeof l.Format.Masks);
  } else if (usage == DIB_PAL_COLORS) {
    // 16-bit indices into the DC's logical palette, which is always the
    // default one here; indices past it read black.
    static const RGBQUAD kDefaultPalette[20] = {
        {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},   {128, 0, 0, 0},
        {128, 0, 128, 0},   {128, 128, 0, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {240, 202, 166, 0},
        {240, 251, 255, 0}, {164, 160, 160, 0}, {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},
        {0, 255, 255, 0},   {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0}};
    size_t count = size_t{1} << bits;
    // biClrUsed can shorten the table but not lengthen it: at 4 bits, 0 or 300 gives 16 entries
    // and 10 gives 10.
    if (h.biClrUsed != 0 && h.biClrUsed < count) count = h.biClrUsed;
    const auto* indices = reinterpret_cast<const uint8_t*>(after);
    for (size_t i = 0; i < count; ++i) {
      uint16_t index = static_cast<uint16_t>(indices[2 * i] | (indices[2 * i + 1] << 8));
      l.Colors.push_back(index < 20 ? kDefaultPalette[index] : RGBQUAD{0, 0, 0, 0});
    }
  } else {
    size_t count = size_t{1} << bits;
    if (h.biClrUsed != 0 && h.biClrUsed < count) count = h.biClrUsed;
    const auto* table = reinterpret_cast<const RGBQUAD*>(after);
    // The entries are copied, so the layout does not depend on info staying alive.
    l.Colors.assign(table, table + count);
  }
  *layout = std::move(l);
  return true;
}

// bits points at memory row firstRow, not at the start of the whole DIB. The view borrows both the
// pixels and the layout's colour table, so the layout must outlive it and keep Colors unchanged.
GdiImage Pixels_DibView(const GdiDibLayout& layout, const void* bits, int firstRow, int rows, int* topRow) {
  GdiImage image;
  image.Width = layout.Width;
  image.Height = rows;
  image.Format = layout.Format;
  image.Format.Colors = layout.Colors.data();
  image.Format.ColorCount = static_cast<int>(layout.Colors.size());
  auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
  auto stride = static_cast<ptrdiff_t>(layout.Stride);
  if (layout.TopDown) {
    image.Top = base;
    image.Pitch = stride;
    *topRow = firstRow;
  } else {
    // Bottom-up memory ends with the top row, so the view starts at the last row and steps
    // backwards. With Height 10, firstRow 2 and rows 3, the view's first row is row 10 - 2 - 3 = 5
    // of the picture.
    image.Top = base + stride * (rows - 1);
    image.Pitch = -stride;
    *topRow = layout.Height - firstRow - rows;
  }
  return image;
}

bool Pixels_Writable(const GdiFormat& format) {
  return format.Bits == 16 || format.Bits == 24 || format.Bits == 32 || (format.Bits <= 8 && format.ColorCount > 0);
}

void Pixels_Stretch(const GdiImage& source, int sx, int sy, int sw, int sh, const GdiImage& destination, int dx, int dy,
                    int dw, int dh, RECT* dirty) {
  *dirty = RECT{0, 0, 0, 0};
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  bool flipX = false, flipY = false;
  // Source and destination toggle the same flag per axis, so mirroring both cancels out.
  Pixels_Normalise(&dx, &dw, &flipX);
  Pixels_Normalise(&sx, &sw, &flipX);
  Pixels_Normalise(&dy, &dh, &flipY);
  Pixels_Normalise(&sy, &sh, &flipY);

  // Drawing an image onto itself reads from a copy, so overlapping rows stay intact.
  std::vector<uint32_t> copy;
  GdiImage src = source;
  if (source.Top == destination.Top) {
    copy.resize(static_cast<size_t>(source.Width) * static_cast<size_t>(source.Height));
    for (int y = 0; y < source.Height; ++y) {
      Pixels_ReadRow(source, y, 0, source.Width, copy.data() + static_cast<size_t>(y) * static_cast<size_t>(source.Width));
    }
    src.Top = reinterpret_cast<uint8_t*>(copy.data());
    src.Pitch = static_cast<ptrdiff_t>(source.Width) * 4;
    // The copy holds 0x00RRGGBB values, so from here on it is described as plain 32-bit without a
    // colour table, whatever the source was.
    src.Format = GdiFormat{};
    src.Format.Bits = 32;
    std::memcpy(src.Format.Masks, kRgbMasks, sizeof src.Format.Masks);
  }

  // Destination columns inside the destination whose source column lies inside the source.
  int x0 = std::max(dx, 0), x1 = std::min(dx + dw, destination.Width);
  int y0 = std::max(dy, 0), y1 = std::min(dy + dh, destination.Height);
  std::vector<int> columns;
  int first = -1;
  for (int x = x0; x < x1; ++x) {
    int64_t i = x - dx;
    // Mirroring counts from the far end. Going from 2 columns to 4, along * 2 / 4 gives 0, 0, 1,
    // 1, or 1, 1, 0, 0 when flipped; the product is 64-bit so large extents do not overflow.
    int64_t along = flipX ? dw - 1 - i : i;
    int column = sx + static_cast<int>(along * sw / dw);
    if (column < 0 || column >= src.Width) {
      if (first >= 0) break;  // the mapping is monotonic: the valid columns are one run
      continue;
    }
    if (first < 0) first = x;
    columns.push_back(column);
  }
  // No visible column: dirty stays empty.
  if (columns.empty()) return;
  int count = static_cast<int>(columns.size());
  // A mirrored mapping runs downwards, so the smallest column may be the last one.
  int lowest = *std::min_element(columns.begin(), columns.end());
  int highest = *std::max_element(columns.begin(), columns.end());
  // Rows can be copied as bytes only if nothing is scaled, mirrored or converted. A destination
  // with Opaque bits is excluded because a plain copy would not set them.
  bool identity = sw == dw && !flipX && Pixels_IsRgb32(src.Format) && Pixels_IsRgb32(destination.Format) &&
                  destination.Format.Opaque == 0;
  bool sameColumns = sw == dw && !flipX;
  // Holds the source span from lowest to highest when columns must be remapped; a one-to-one
  // mapping reads straight into row.
  std::vector<uint32_t> read(sameColumns ? 0 : static_cast<size_t>(highest - lowest + 1));
  std::vector<uint32_t> row(static_cast<size_t>(count));
  // -1 matches no valid row, so the first visible row is always read.
  int lastSourceRow = -1;
  for (int y = y0; y < y1; ++y) {
    int64_t i = y - dy;
    int64_t along = flipY ? dh - 1 - i : i;
    int sourceRow = sy + static_cast<int>(along * sh / dh);
    if (sourceRow < 0 || sourceRow >= src.Height) continue;
    if (identity) {
      std::memcpy(destination.Top + destination.Pitch * y + static_cast<size_t>(first) * 4,
                  src.Top + src.Pitch * sourceRow + static_cast<size_t>(lowest) * 4, static_cast<size_t>(count) * 4);
    } else {
      // When enlarging, neighbouring destination rows share a source row; the converted row is
      // kept and just written again.
      if (sourceRow != lastSourceRow) {
        if (sameColumns) {
          Pixels_ReadRow(src, sourceRow, lowest, count, row.data());  // one to one: no column mapping
        } else {
          Pixels_ReadRow(src, sourceRow, lowest, highest - lowest + 1, read.data());
          for (int k = 0; k < count; ++k) row[static_cast<size_t>(k)] = read[static_cast<size_t>(columns[static_cast<size_t>(k)] - lowest)];
        }
        lastSourceRow = sourceRow;
      }
      Pixels_WriteRow(destination, y, first, count, row.data());
    }
    // Done per written row, so rows skipped for lying outside the source do not widen dirty.
    Pixels_Grow(dirty, RECT{first, y, first + count, y + 1});
  }
}

// dirty is read as well as written, so it must hold a valid rectangle on entry; fills can be
// accumulated in it, whereas Pixels_Stretch resets it.
void Pixels_Fill(const GdiImage& destination, RECT rect, uint32_t rgb, RECT* dirty) {
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.right = std::min(rect.right, static_cast<LONG>(destination.Width));
  rect.bottom = std::min(rect.bottom, static_cast<LONG>(destination.Height));
  // Nothing left after clipping: dirty is not touched.
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;
  // One row of the colour is built once and written to each line, leaving format conversion to
  // Pixels_WriteRow.
  std::vector<uint32_t> row(static_cast<size_t>(rect.right - rect.left), rgb);
  for (int y = rect.top; y < rect.bottom; ++y) Pixels_WriteRow(destination, y, rect.left, rect.right - rect.left, row.data());
  Pixels_Grow(dirty, rect);
}

// Unlike the stretch and the fill, the two row functions do not clip.
void Pixels_GetRow(const GdiImage& image, int y, int x, int count, uint32_t* out) { Pixels_ReadRow(image, y, x, count, out); }

void Pixels_PutRow(const GdiImage& image, int y, int x, int count, const uint32_t* in) {
  Pixels_WriteRow(image, y, x, count, in);
}

}  // namespace gdi32
