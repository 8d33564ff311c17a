// Korvan: the glyph store. Turns one rasterised character (1-bit, supersampled,
// 4-bit or byte coverage) into a level image, writes it into its cache cell
// in the cache's pixel format (1-bit or 8-bit software cells; palette, 16-bit
// or 32-bit texture cells, premultiplied or white with alpha), grows the edge
// plane of edge fonts and registers the entry in the code map or wide list.
#include <cstring>

#include "KvFont.h"

namespace {

// Level image kinds: 0 bits, 5 set or not, 6 levels 0-16, 7 levels 0-64,
// 8 levels 0-255. Every kind is held here as one byte per pixel.
int FullLevel(int kind) { return kind == 6 ? 16 : kind == 7 ? 64 : kind == 8 ? 255 : 1; }

// Floors toward minus infinity, where C++ division truncates toward zero. FloorDiv(-3, 4) first
// gets q = 0 with remainder -3, the signs differ, so the result is -1. Glyph offsets can be
// negative, so plain division would shift such glyphs by one pixel. b must not be 0.
int FloorDiv(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Source samples per output pixel along each axis. Formats without supersampling give 1, which
// turns the scaling arithmetic in Font_StoreGlyph into plain copies.
int SourceFactor(int format) { return format == 1 ? 4 : format == 2 ? 8 : format == 3 ? 16 : 1; }

// The neighbourhood mask of an edge size (1 inside), (2E + 1) squared.
const uint8_t kMask2[25] = {0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0};
const uint8_t kMask3[49] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1,
                            1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0};
const uint8_t kMask4[81] = {0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0};

// The list of neighbourhood offsets of a font's edge, the pixel itself included.
struct Neighbourhood {
  // Number of offsets in use. Only the first count entries of dx and dy are meaningful, as the
  // arrays are not cleared between builds.
  int count;
  int dx[1024], dy[1024];
};

// Fills n with the offsets that one inked pixel spreads to. Sizes up to 4 have fixed shapes, while
// larger ones read the font's own edge kernel. Offsets run from -edge to +edge, so the caller must
// leave that much room around the character.
void BuildNeighbourhood(const FontHandleData* font, int edge, int texture, Neighbourhood* n) {
  n->count = 0;
  auto add = [n](int x, int y) {
    // Offsets past the array's capacity are dropped. A completely filled kernel of edge 15 has 31
    // * 31 = 961 offsets and fits.
    if (n->count < 1024) {
      n->dx[n->count] = x;
      n->dy[n->count] = y;
      n->count++;
    }
  };
  if (edge <= 0) {
    add(0, 0);
  } else if (edge == 1) {
    // Texture cells take all nine pixels of the 3 x 3 block. Software cells take the plus shape of
    // five, without the diagonals.
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++)
        if (texture || x == 0 || y == 0) add(x, y);
  } else if (edge <= 4) {
    // The masks are stored row by row with their centre at (edge, edge), so subtracting edge turns
    // a mask position into a signed offset. For edge 2, mask column 0 becomes dx = -2.
    const uint8_t* mask = edge == 2 ? kMask2 : edge == 3 ? kMask3 : kMask4;
    const int side = edge * 2 + 1;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++)
        if (mask[y * side + x]) add(x - edge, y - edge);
  } else {
    // The kernel image is read one byte per pixel, with any nonzero byte counting as inside. The
    // loops stop at the image's own size, so a kernel smaller than 2 * edge + 1 is read no further
    // than its pixels.
    const BASEIMAGE* kernel = &font->edgeKernel;
    const int side = edge * 2 + 1;
    for (int y = 0; y < side && y < kernel->height; y++)
      for (int x = 0; x < side && x < kernel->width; x++)
        if (static_cast<const uint8_t*>(kernel->pixels)[y * kernel->pitch + x] != 0) add(x - edge, y - edge);
  }
}

// Reads the bits of source columns [x0, x0 + f) of one row as a count of set
// bits; bytes beyond the row's own bytes read as blank.
inline int BlockRowBits(const uint8_t* row, int rowBytes, int x0, int f, const uint8_t* bitCount) {
  // x0 is a multiple of f, so a 16-column block starts on a byte boundary and covers exactly two
  // bytes. Each is checked on its own, because the row may end between them.
  if (f == 16) {
    const int b = x0 / 8;
    return (b < rowBytes ? bitCount[row[b]] : 0) + (b + 1 < rowBytes ? bitCount[row[b + 1]] : 0);
  }
  const int b = x0 / 8;
  if (b >= rowBytes) return 0;
  if (f == 8) return bitCount[row[b]];
  // Four columns are half a byte, with the leftmost pixel in the high bits. For x0 = 20 the byte
  // is 2 and 20 & 4 is set, so the low nibble supplies columns 20 to 23.
  return bitCount[(x0 & 4) ? (row[b] & 0x0F) : (row[b] >> 4)];
}

// Converts the source into a byte-per-pixel level image of w x h in out;
// returns its kind (0, 5, 6, 7 or 8).
int MakeLevelImage(int format, const uint8_t* src, int srcWidth, int srcHeight, int pitch, int r, int w, int h,
                   uint8_t* out, int texture, int texture32) {
  const FontLevelTables& t = FontSystem.levels;
  switch (format) {
    case 0: {
      // One-bit rows hold the leftmost pixel in the top bit. Pixel x = 10 is in byte 1 at bit 7 -
      // 2 = 5.
      for (int y = 0; y < h; y++) {
        const uint8_t* row = src + static_cast<int64_t>(y) * pitch;
        for (int x = 0; x < w; x++) out[y * w + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
      return 0;
    }
    case 1: case 2: case 3: {
      const int f = SourceFactor(format);
      // Bytes that really hold pixels, which can be fewer than pitch. A width of 9 gives 2, and
      // blocks reaching past them count as blank.
      const int rowBytes = (srcWidth + 7) / 8;
      for (int y = 0; y < h; y++) {
        // r is the number of blank sample rows above the source, so the first block starts at row
        // -r. This keeps the glyph's vertical position within a pixel instead of snapping its top
        // to a pixel edge.
        const int top = y * f - r;
        for (int x = 0; x < w; x++) {
          int sum = 0;
          for (int sy = top; sy < top + f; sy++) {
            // Block rows above or below the source add no coverage. They occur in the first row
            // when r > 0 and in the last row when the height does not fill its block.
            if (sy < 0 || sy >= srcHeight) continue;
            sum += BlockRowBits(src + static_cast<int64_t>(sy) * pitch, rowBytes, x * f, f, t.a);
          }
          int level;
          // Brings each factor to the range of the returned kind. With a full block the sums are
          // 16, 64 and 256: 32-bit textures get 64, 64 and 255 (256 would not fit a byte), and the
          // other caches get 16 for all three.
          if (texture32) {
            level = f == 4 ? sum * 4 : f == 8 ? sum : (sum > 255 ? 255 : sum);
          } else {
            level = f == 4 ? sum : f == 8 ? sum / 4 : sum / 16;
          }
          out[y * w + x] = static_cast<uint8_t>(level);
        }
      }
      if (texture32) return format == 3 ? 8 : 7;
      return 6;
    }
    case 4: {
      for (int y = 0; y < h; y++) {
        const uint8_t* row = src + static_cast<int64_t>(y) * pitch;
        for (int x = 0; x < w; x++) {
          // Two pixels share a byte, the even one in the high nibble.
          const int nibble = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
          out[y * w + x] = texture ? t.b[256 + nibble] : t.a[256 + nibble];
        }
      }
      return texture ? 7 : 6;
    }
    default: {
      // For the remaining formats the format number is itself the level kind, with one source byte
      // per pixel.
      const int kind = format;
      for (int y = 0; y < h; y++) {
        const uint8_t* row = src + static_cast<int64_t>(y) * pitch;
        for (int x = 0; x < w; x++) {
          int v = row[x];
          if (kind == 5) {
            v = v != 0;
          } else if (!texture && kind == 7) {
            v /= 4;
          } else if (!texture && kind == 8) {
            v = t.b[v];
          } else if (kind == 6 && v > 16) {
            // The clamps hold levels to the kind's maximum. Later code uses a level as a lookup
            // index and computes full minus a value from it, so a larger one would leave the
            // range.
            v = 16;
          } else if (kind == 7 && v > 64) {
            v = 64;
          }
          out[y * w + x] = static_cast<uint8_t>(v);
        }
      }
      // Software cells store no more than 16 levels, so the finer kinds were reduced above and
      // must be reported as kind 6.
      if (!texture && (kind == 7 || kind == 8)) return 6;
      return kind;
    }
  }
}

// A channel value v of `bits` bits placed at a channel: v shifted left by
// (shift + width - bits) (right when that is negative), kept to the channel.
inline uint32_t Channel(uint32_t v, int shift, int width, int bits, uint32_t mask) {
  // Aligns the top bit of v with the top bit of the channel. With v = 255 and 8 bits, a channel at
  // shift 11 of width 5 gives s = 8 and 0xF800, while one at shift 0 of width 5 gives s = -3 and
  // 31.
  const int s = shift + width - bits;
  return (s >= 0 ? (v << s) : (v >> -s)) & mask;
}

// What the pixel conversions need to know of the cache image, worked out once per stored glyph.
struct CacheFormat {
  int palette;       // 0, 16 or 256 entries
  int premultiplied;
  int bytes;         // bytes per pixel of the cache image
  // white has all colour bits set and alpha 0, the blank pixel of a cache that is not
  // premultiplied. full adds the alpha bits and is the opaque pixel.
  uint32_t white, full;
  const ColorFormat* f;
};

// The texture pixel of level L of a kind without edge.
uint32_t TexturePixel(const CacheFormat& c, int kind, int L) {
  // A palette pixel is an index that stands for coverage. Levels of kinds 6 and 7 start at 1 for
  // ink, so one is taken off after scaling: level 16 gives index 15 of 16 or 16 * 16 - 1 = 255 of
  // 256, and level 0 is kept from going below 0.
  const ColorFormat* f = c.f;
  if (c.palette == 16) {
    switch (kind) {
      case 6: return L > 0 ? L - 1 : 0;
      case 7: return L <= 4 ? 0 : L / 4 - 1;
      case 8: return L / 16;
      default: return L ? 15 : 0;
    }
  }
  if (c.palette == 256) {
    switch (kind) {
      case 6: return L > 0 ? 16 * L - 1 : 0;
      case 7: return L > 0 ? 4 * L - 1 : 0;
      case 8: return L;
      default: return L ? 255 : 0;
    }
  }
  const int bits = kind == 6 ? 4 : kind == 7 ? 6 : 8;
  if (kind == 0 || kind == 5) return L ? c.full : (c.premultiplied ? 0 : c.white);
  if (c.premultiplied) {
    if (L == 0) return 0;
    // The top levels 16 and 64 need one bit more than the 4 or 6 used below, so they would spill
    // out of the channel. Kind 8 tops out at 255 and fits its 8 bits.
    if (L >= FullLevel(kind) && kind != 8) return c.full;
    return Channel(L, f->redShift, f->redWidth, bits, f->redMask) |
           Channel(L, f->greenShift, f->greenWidth, bits, f->greenMask) |
           Channel(L, f->blueShift, f->blueWidth, bits, f->blueMask) |
           Channel(L, f->alphaShift, f->alphaWidth, bits, f->alphaMask);
  }
  if (kind == 8) return (static_cast<uint32_t>(L) << (f->alphaShift + f->alphaWidth - 8)) | c.white;
  // Level 0 must leave here, since subtracting 1 from 0 below would wrap to all bits set, a fully
  // opaque pixel.
  if (L == 0) return c.white;
  // Taking 1 off fills every bit under the level. With 8-bit alpha at bit 24 and kind 6, level 8
  // gives 0x80000000 - 1 = 0x7FFFFFFF, so alpha is 0x7F. Level 16 shifts to 0 in 32 bits and wraps
  // to 0xFFFFFFFF, which is the wanted full value.
  return ((static_cast<uint32_t>(L) << (f->alphaShift + f->alphaWidth - bits)) - 1) | c.white;
}

// The final-pass values of an edge texture cell: character pixel of v and edge
// pixel of e.
void EdgeTexturePixels(const CacheFormat& c, int kind, int v, int e, uint32_t* charOut, uint32_t* edgeOut) {
  // The two outputs go to separate planes. Where the character covers a pixel fully, the edge
  // pixel is made clear so that no edge lies beneath it; for partial coverage both values are
  // kept.
  const ColorFormat* f = c.f;
  const uint32_t clear = (c.palette || c.premultiplied) ? 0 : c.white;
  if (kind == 0 || kind == 5) {
    const uint32_t set = c.palette == 16 ? 15 : c.palette == 256 ? 255 : c.full;
    *charOut = v ? set : clear;
    *edgeOut = v ? clear : (e ? set : clear);
    return;
  }
  if (kind == 6) {
    if (v == 16) {
      *charOut = c.palette == 16 ? 15 : c.palette == 256 ? 255 : c.full;
      *edgeOut = clear;
      return;
    }
    *charOut = TexturePixel(c, 6, v);
    *edgeOut = TexturePixel(c, 6, e);
    return;
  }
  if (kind == 7) {
    if (c.palette == 16) {
      *charOut = v == 64 ? 15 : v / 4;
      *edgeOut = v == 64 ? 0 : e / 4;
      return;
    }
    if (c.palette == 256) {
      *charOut = v > 0 ? 4 * v - 1 : 0;
      *edgeOut = e > 0 ? 4 * e - 1 : 0;
      return;
    }
    if (v == 64) {
      *charOut = c.full;
      *edgeOut = clear;
      return;
    }
    // Spreads levels 1 to 64 over 8 bits as 4 * x - 1, so 1 becomes 3 and 64 becomes 255. Zero is
    // handled first because it would give -1.
    auto level = [&](int x) -> uint32_t {
      if (c.premultiplied) {
        if (x == 0) return 0;
        if (x == 64) return c.full;
        const uint32_t q = static_cast<uint32_t>(4 * x - 1);
        return Channel(q, f->redShift, f->redWidth, 8, f->redMask) |
               Channel(q, f->greenShift, f->greenWidth, 8, f->greenMask) |
               Channel(q, f->blueShift, f->blueWidth, 8, f->blueMask) |
               Channel(q, f->alphaShift, f->alphaWidth, 8, f->alphaMask);
      }
      if (x == 0) return c.white;
      return Channel(static_cast<uint32_t>(4 * x - 1), f->alphaShift, f->alphaWidth, 8, f->alphaMask) | c.white;
    };
    *charOut = level(v);
    *edgeOut = level(e);
    return;
  }
  // kind 8
  if (c.palette == 16) {
    *charOut = v / 16;
    *edgeOut = e / 16;
  } else if (c.palette == 256) {
    *charOut = v;
    *edgeOut = e;
  } else {
    *charOut = TexturePixel(c, 8, v);
    *edgeOut = TexturePixel(c, 8, e);
  }
}

inline void PutPixel(uint8_t* p, int bytes, uint32_t v) {
  if (bytes == 1) {
    *p = static_cast<uint8_t>(v);
  } else if (bytes == 2) {
    uint16_t w = static_cast<uint16_t>(v);
    // Copying bytes works at any address and avoids accessing the byte buffer through a wider
    // type.
    std::memcpy(p, &w, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

inline uint32_t GetPixel(const uint8_t* p, int bytes) {
  if (bytes == 1) return *p;
  if (bytes == 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A valid entry is found either through its code map slot or through the wide list, and mapSlot
// tells which. Calling this on an entry that is not valid does nothing.
void Unregister(GlyphCache* cache, GlyphCacheEntry* entry) {
  if (!entry->valid) return;
  if (entry->mapSlot != nullptr) {
    entry->mapSlot->cached = 0;
    entry->mapSlot->entry = nullptr;
    entry->mapSlot = nullptr;
  } else {
    for (int i = 0; i < cache->wideCount; i++) {
      if (cache->wideList[i] != entry) continue;
      // Closes the gap while keeping the order, because Register takes index 0 as the oldest
      // entry.
      std::memmove(&cache->wideList[i], &cache->wideList[i + 1],
                   sizeof(GlyphCacheEntry*) * static_cast<size_t>(cache->wideCount - i - 1));
      cache->wideCount--;
      break;
    }
  }
  entry->valid = 0;
}

void Register(GlyphCache* cache, GlyphCacheEntry* entry) {
  if (entry->code > 0xFFFF || entry->selector != 0) {
    // A full wide list gives up its first entry, which becomes invalid, and the rest move down to
    // make room at the end.
    if (cache->wideCount >= KV_GLYPH_WIDE_MAX) {
      GlyphCacheEntry* oldest = cache->wideList[0];
      oldest->valid = 0;
      std::memmove(&cache->wideList[0], &cache->wideList[1],
                   sizeof(GlyphCacheEntry*) * static_cast<size_t>(cache->wideCount - 1));
      cache->wideCount--;
    }
    cache->wideList[cache->wideCount++] = entry;
    entry->mapSlot = nullptr;
  } else {
    GlyphCodeMapSlot* slot = &cache->codeMap[entry->code];
    // Another entry already held under this code loses its registration. Without this, two valid
    // entries would claim one slot, and unregistering the older would blank the slot of the newer.
    if (slot->cached && slot->entry != nullptr && slot->entry != entry) {
      slot->entry->valid = 0;
      slot->entry->mapSlot = nullptr;
    }
    slot->cached = 1;
    slot->entry = entry;
    entry->mapSlot = slot;
  }
  entry->valid = 1;
  entry->imageFlag = 0;
}

void LinkKerning(const FontHandleData* font, GlyphCacheEntry* entry) {
  entry->kerning = nullptr;
  entry->kerningCount = 0;
  const KerningPair* pairs = font->kerning;
  const uint32_t count = font->metrics.kerningCount;
  if (pairs == nullptr || count == 0) return;
  // Lower-bound search: it ends at the first pair whose first code is not below the entry's code,
  // so the pairs must be sorted by first. For first codes 65, 65, 86 and code 65, low ends at 0
  // and the run below has length 2.
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (pairs[mid].first < entry->code)
      low = mid + 1;
    else
      high = mid;
  }
  if (low >= count || pairs[low].first != entry->code) return;
  uint32_t end = low;
  while (end < count && pairs[end].first == entry->code) end++;
  // Points into the font's pair array without copying, so the array must outlive the entry's use
  // of it.
  entry->kerning = &pairs[low];
  entry->kerningCount = end - low;
}

}  // namespace

int Font_StoreGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector, int space,
                    int sourceFormat, const void* pixels, int width, int height, int pitch, int drawX, int drawY,
                    int advance, int recordDirty) {
  GlyphCache* cache = &font->cache;
  // The old registration must go before the entry is reused. Register overwrites mapSlot, so the
  // old code's slot would otherwise go on pointing at the new glyph. It also means that a return
  // of -1 below leaves the entry unregistered.
  Unregister(cache, entry);
  entry->code = code;
  entry->selector = selector;
  LinkKerning(font, entry);
  const int f = SourceFactor(sourceFormat);
  const int E = (font->type & KV_FONTTYPE_EDGE) ? font->edgeSize : 0;
  const int S = font->metrics.maxWidth;
  const int texture = cache->textureMode ? 1 : 0;
  // Spaces and empty glyphs get an advance but no picture. Their cell is not touched, since a zero
  // size leaves nothing to draw from it.
  if (space || pixels == nullptr || width <= 0 || height <= 0) {
    entry->drawX = entry->drawY = 0;
    entry->width = entry->height = 0;
    // Adding a quarter pixel before flooring rounds up only from three quarters on. With f = 16 an
    // advance of 92 gives 96 / 16 = 6, while 91 gives 5.
    entry->advance = static_cast<int16_t>(FloorDiv(advance + f / 4, f) + 2 * E);
    Register(cache, entry);
    return 0;
  }
  int dx = FloorDiv(drawX + f / 4, f);
  int w = (width + f - 1) / f;
  int adv = FloorDiv(advance + f / 4, f);
  // The vertical offset is floored without the quarter, and the remainder goes into r, which is 0
  // to f - 1. With f = 4 and drawY = -3, dy is -1 and r is 1, and a height of 7 then needs (7 + 1
  // + 3) / 4 = 2 rows.
  int dy = FloorDiv(drawY, f);
  const int r = drawY - dy * f;
  int h = (height + r + f - 1) / f;
  // A glyph larger than its cell is cut to the cell.
  const int room = S - 2 * E - texture;
  // The room leaves the edge on both sides and, in a texture, one blank column and row at the left
  // and top. With S = 32 and E = 2 a texture cell holds 27 pixels: they start at 3 and end before
  // 30, and the edge fills the last 2.
  if (w > room) w = room < 0 ? 0 : room;
  if (h > room) h = room < 0 ? 0 : room;
  entry->drawX = static_cast<int16_t>(dx);
  entry->drawY = static_cast<int16_t>(dy);
  entry->advance = static_cast<int16_t>(adv);
  entry->width = static_cast<uint16_t>(w);
  entry->height = static_cast<uint16_t>(h);

  const int originX = entry->column * S, originY = entry->row * S;
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  uint8_t* levels = cache->workBuffer;
  const bool texture32 = texture && cache->textureBits == 32 && cache->image.colorFormat.bytesPerPixel == 4;
  const int kind = MakeLevelImage(sourceFormat, src, width, height, pitch, r, w, h, levels, texture, texture32);
  const int full = FullLevel(kind);

  if (!texture) {
    // Software cells are stacked in one column: each takes S whole rows of the image, so the
    // entry's column plays no part here. Clearing first matters because the writers below combine
    // with what is in the cell.
    uint8_t* cell = cache->softImage + static_cast<int64_t>(originY) * cache->softPitch;
    std::memset(cell, 0, static_cast<size_t>(cache->softPitch) * S);
    const int type = font->type;
    if (!(type & KV_FONTTYPE_EDGE)) {
      if (type == KV_FONTTYPE_NORMAL) {
        if (kind != 0 && kind != 5) return -1;
        for (int y = 0; y < h; y++) {
          uint8_t* row = cell + static_cast<int64_t>(y) * cache->softPitch;
          for (int x = 0; x < w; x++)
            if (levels[y * w + x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      } else if (type == 0x02 || type == 0x12 || type == 0x22 || type == 0x32) {
        if (kind != 6) return -1;
        for (int y = 0; y < h; y++) {
          uint8_t* row = cell + static_cast<int64_t>(y) * cache->softPitch;
          for (int x = 0; x < w; x++) {
            const int L = levels[y * w + x];
            // Levels 1 to 16 are stored as 0 to 15, so level 1 is stored like a blank pixel.
            row[x] = static_cast<uint8_t>(L > 0 ? L - 1 : 0);
          }
        }
      }
    } else if (cache->softBits == 8) {
      static Neighbourhood n;
      BuildNeighbourhood(font, E, 0, &n);
      const int pitchS = cache->softPitch;
      if (type == KV_FONTTYPE_EDGE) {
        if (kind != 0 && kind != 5) return -1;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            if (!levels[y * w + x]) continue;
            const int px = E + x, py = E + y;
            cell[py * pitchS + px] = 1;
            for (int k = 0; k < n.count; k++) {
              uint8_t* q = &cell[(py + n.dy[k]) * pitchS + px + n.dx[k]];
              // Body pixels are 1 and edge pixels 2. The body wins in either order: an edge never
              // replaces a 1, and a later body pixel overwrites a 2.
              if (*q != 1) *q = 2;
            }
          }
      } else if (type == 0x03 || type == 0x13 || type == 0x23 || type == 0x33) {
        if (kind != 6) return -1;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int L = levels[y * w + x];
            if (L == 0) continue;
            const int px = E + x, py = E + y;
            cell[py * pitchS + px] |= static_cast<uint8_t>(L - 1);
            for (int k = 0; k < n.count; k++) {
              uint8_t* q = &cell[(py + n.dy[k]) * pitchS + px + n.dx[k]];
              // The low nibble holds the character and the high nibble the strongest neighbour,
              // each as level less one. With 0x35 in the cell and L = 10, 3 is below 9, so the
              // byte becomes 0x95 and the character's 5 is kept.
              if ((*q >> 4) < L - 1) *q = static_cast<uint8_t>((*q & 0x0F) | ((L - 1) << 4));
            }
          }
      }
    }
  } else {
    BASEIMAGE* image = &cache->image;
    const ColorFormat* cf = &image->colorFormat;
    CacheFormat c;
    c.f = cf;
    c.palette = (cf->colorDepth == 8 && cf->maxPaletteIndex > 0) ? (cf->maxPaletteIndex == 255 ? 256 : 16) : 0;
    c.premultiplied = cache->premultiplied ? 1 : 0;
    c.bytes = cf->bytesPerPixel;
    c.white = cf->redMask | cf->greenMask | cf->blueMask;
    c.full = c.white | cf->alphaMask;
    const int planeOffset = cache->planeWidth;  // x of the edge plane
    const bool edged = (font->type & KV_FONTTYPE_EDGE) != 0;
    // Edged cells start from zero in both planes because the edge plane is first used as an
    // accumulator. Plain cells that are neither palette nor premultiplied start as white with
    // alpha 0, so blank surroundings keep the glyph's colour.
    if (c.palette || c.premultiplied || edged) {
      ZeroBaseImageRect(image, originX, originY, S, S);
      if (edged) ZeroBaseImageRect(image, originX + planeOffset, originY, S, S);
    } else {
      PaintBaseImageRect(image, originX, originY, S, S, 255, 255, 255, 0);
    }
    uint8_t* base = static_cast<uint8_t*>(image->pixels);
    auto at = [&](int x, int y) { return base + static_cast<int64_t>(y) * image->pitch + static_cast<int64_t>(x) * c.bytes; };
    const int px0 = originX + 1 + E, py0 = originY + 1 + E;
    if (!edged) {
      // Levels come from a small range, so each is converted once and the pixels are then looked
      // up.
      uint32_t lut[256];
      for (int L = 0; L <= full && L < 256; L++) lut[L] = TexturePixel(c, kind, L);
      for (int y = 0; y < h; y++) {
        uint8_t* row = at(px0, py0 + y);
        for (int x = 0; x < w; x++) PutPixel(row + x * c.bytes, c.bytes, lut[levels[y * w + x]]);
      }
    } else {
      static Neighbourhood n;
      BuildNeighbourhood(font, E, 1, &n);
      // The shift that divides by the kind's full level: 4 for 16 and 6 for 64. Kind 8 divides by
      // 256 against a full of 255, so one full pixel over blank gives 254.
      const int k = kind == 6 ? 4 : kind == 7 ? 6 : 8;
      // The edge plane holds the edge values until the final pass.
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int L = levels[y * w + x];
          if (L == 0) continue;
          // Each inked pixel covers part of what its neighbours have left uncovered, so the value
          // approaches full without passing it. For kind 6 with e = 8 and L = 8, it becomes 8 +
          // ((8 * 8) >> 4) = 12.
          for (int j = 0; j < n.count; j++) {
            uint8_t* q = at(px0 + planeOffset + x + n.dx[j], py0 + y + n.dy[j]);
            uint32_t e = GetPixel(q, c.bytes);
            if (kind == 0 || kind == 5)
              e = 1;
            else
              e = e + (((full - e) * static_cast<uint32_t>(L)) >> k);
            PutPixel(q, c.bytes, e);
          }
        }
      const int areaW = w + 2 * E, areaH = h + 2 * E;
      for (int y = 0; y < areaH; y++)
        for (int x = 0; x < areaW; x++) {
          const int cx = x - E, cy = y - E;
          // The edge reaches E pixels beyond the character, where there is no level to read and
          // the coverage counts as 0.
          const int v = (cx >= 0 && cy >= 0 && cx < w && cy < h) ? levels[cy * w + cx] : 0;
          uint8_t* edgePixel = at(originX + 1 + planeOffset + x, originY + 1 + y);
          // The accumulated level must be read before this pixel is overwritten, as the final
          // value replaces it in place.
          const int e = static_cast<int>(GetPixel(edgePixel, c.bytes));
          uint32_t charValue, edgeValue;
          EdgeTexturePixels(c, kind, v, e, &charValue, &edgeValue);
          PutPixel(at(originX + 1 + x, originY + 1 + y), c.bytes, charValue);
          PutPixel(edgePixel, c.bytes, edgeValue);
        }
    }
    if (recordDirty) {
      const RECT cellRect{originX, originY, originX + S, originY + S};
      GlyphCache_AddDirtyRect(font, &cellRect);
    }
  }
  // Once the cell is written, the size and advance take in the edge on both sides. The values
  // stored earlier were those of the bare character.
  entry->width = static_cast<uint16_t>(w + 2 * E);
  entry->height = static_cast<uint16_t>(h + 2 * E);
  entry->advance = static_cast<int16_t>(adv + 2 * E);
  Register(cache, entry);
  return 0;
}
