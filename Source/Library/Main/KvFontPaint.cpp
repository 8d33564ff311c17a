// Korvan: text painted straight into the pixels of a base image: from a
// font's glyph cache (its software cells, or the coverage its cache texture
// image holds) in a colour and an edge colour (PaintTextToBaseImageWithFont,
// also the mask text), and from a font's cache
// texture image with format conversion, the edge into a second image
// (DrawTextToBaseImage).
#include <cstring>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFont.h"
#include "KvFontDraw.h"
#include "KvMemory.h"

namespace {

// The code and selector arrays of one text: static up to 1,023 characters
// (text is painted on the main thread only), else one allocation.
struct CodeArrays {
  // Both static arrays are shared by every CodeArrays, so only one object may use them at a time:
  // a second short text started while the first is still being painted would overwrite its codes.
  static uint32_t staticCodes[1024], staticSelectors[1024];
  uint32_t* codes = staticCodes;
  uint32_t* selectors = staticSelectors;
  uint32_t* block = nullptr;
  // Must succeed before codes or selectors are filled. A text of 1,023 units stays in the static
  // arrays; one of 2,000 takes a single block of 16,000 bytes, 2,000 codes of four bytes followed
  // by 2,000 selectors. On false nothing is held and the caller must give up.
  bool Take(int length) {
    if (length <= 1023) return true;
    block = static_cast<uint32_t*>(KV_ALLOC(static_cast<uint64_t>(length) * 8));
    if (block == nullptr) return false;
    codes = block;
    selectors = block + length;
    return true;
  }
  // Frees the block on every way out of the painting functions, including their early -1 returns.
  // The static arrays leave block null and are not touched.
  ~CodeArrays() {
    if (block != nullptr) KV_FREE(block);
  }
};
uint32_t CodeArrays::staticCodes[1024];
uint32_t CodeArrays::staticSelectors[1024];

int WideLength(const WCHAR* text) {
  int n = 0;
  while (text[n] != 0) n++;
  return n;
}

// A font by handle (-2: the default font) whose pending load is finished.
FontHandleData* PaintFont(int handle) {
  // The default font is made or looked up first, so the handle check sees a real handle and not
  // the -2 marker.
  if (handle == -2) handle = EnsureDefaultFont();
  return Font_CheckHandle(handle);
}

// A character's glyph (without image glyphs) and its origin for the pen:
// moved up (left for vertical text) by half the extra height of the font that
// holds it, and by a substitution font's offset. Null without a glyph.
GlyphCacheEntry* FindPlaced(FontHandleData* font, uint32_t code, uint32_t selector, int penX, int penY, int vertical,
                            FontHandleData** holder, int* gx, int* gy) {
  int ox = 0, oy = 0;
  GlyphCacheEntry* entry = Font_FindGlyph(font, code, selector, holder, &ox, &oy, 0);
  if (entry == nullptr) return nullptr;
  *gx = penX, *gy = penY;
  // Only a glyph held by another font is shifted by the substitution offset. For vertical text the
  // two offsets change places, because the direction across the line is then x. The extra height
  // comes from the holder as well: with 5 the origin moves by 2, as the division drops the
  // remainder.
  if (*holder != font) {
    *gx += vertical ? oy : ox;
    *gy += vertical ? ox : oy;
  }
  (vertical ? *gx : *gy) -= (*holder)->metrics.extraHeight / 2;
  return entry;
}

struct Rgb {
  int r, g, b;
};

// 16-bit layouts the anti-aliased composition knows: 5-6-5 and 5-5-5.
bool Is565(const ColorFormat& f) {
  return f.redMask == 0xF800 && f.greenMask == 0x07E0 && f.blueMask == 0x001F;
}
bool Is555(const ColorFormat& f) {
  return f.redMask == 0x7C00 && f.greenMask == 0x03E0 && f.blueMask == 0x001F;
}

// Writes one pixel of a glyph into the destination. body and edge are
// coverages 0-255 (edge only for types with an edge).
struct PixelPainter {
  BASEIMAGE* dest;
  // Each colour is kept in two forms: color and edgeColor are finished pixel values in the
  // destination's format, written as they are by Put, while c and e are the same colours split
  // into 8-bit channels for blending in Compose.
  uint32_t color, edgeColor;
  Rgb c, e;
  int bits;       // colour depth of the destination
  int layout;     // 16-bit: 0 other, 1 5-6-5, 2 5-5-5
  // There is no bounds check here, so callers must pass only positions inside the image; the paint
  // loops do so by walking a box cut to the bounds. The row offset is computed in 64 bits so that
  // a large image cannot overflow it. A depth other than 8 or 16 is written as 32 bits.
  void Put(int x, int y, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(dest->pixels) + static_cast<int64_t>(y) * dest->pitch;
    if (bits == 8) p[x] = static_cast<uint8_t>(value);
    else if (bits == 16) reinterpret_cast<uint16_t*>(p)[x] = static_cast<uint16_t>(value);
    else reinterpret_cast<uint32_t*>(p)[x] = value;
  }
  // Reads 16- or 32-bit pixels only. The paint loops keep 8-bit destinations away from blending,
  // since a palette index cannot be mixed.
  uint32_t Get(int x, int y) const {
    const uint8_t* p = static_cast<const uint8_t*>(dest->pixels) + static_cast<int64_t>(y) * dest->pitch;
    return bits == 16 ? reinterpret_cast<const uint16_t*>(p)[x] : reinterpret_cast<const uint32_t*>(p)[x];
  }
  // Composes src (8-bit channels) over the pixel with coverage w (0-255).
  void Compose(int x, int y, Rgb src, int w) {
    const uint32_t d = Get(x, y);
    // Dividing by 256 instead of 255 means a weight of 255 falls just short of the source: from 0
    // towards 255 it gives 254. Covered therefore writes full body coverage directly and does not
    // come here for it.
    auto mix = [w](int dst, int s) { return dst + (((s - dst) * w) >> 8); };
    if (bits == 32) {
      const ColorFormat& f = dest->colorFormat;
      const int dr = static_cast<int>((d & f.redMask) >> f.redShift), dg = static_cast<int>((d & f.greenMask) >> f.greenShift),
                db = static_cast<int>((d & f.blueMask) >> f.blueShift);
      // Bits outside the three colour masks, such as an alpha channel, keep the destination's
      // value; blending changes colour only.
      const uint32_t out = (d & ~(f.redMask | f.greenMask | f.blueMask)) |
                           (static_cast<uint32_t>(mix(dr, src.r)) << f.redShift) |
                           (static_cast<uint32_t>(mix(dg, src.g)) << f.greenShift) |
                           (static_cast<uint32_t>(mix(db, src.b)) << f.blueShift);
      Put(x, y, out);
      return;
    }
    // Green has 6 bits in 5-6-5 and 5 bits in 5-5-5, which also moves red from bit 11 to bit 10.
    // The source's 8-bit channels are cut to the same widths before mixing, so a green of 255
    // becomes 63 or 31.
    const int greenBits = layout == 1 ? 6 : 5, redShift = layout == 1 ? 11 : 10;
    const int gmax = (1 << greenBits) - 1;
    const int dr = static_cast<int>((d >> redShift) & 31), dg = static_cast<int>((d >> 5) & gmax),
              db = static_cast<int>(d & 31);
    // In 5-5-5 the top bit belongs to no colour and is carried over from the old pixel; in 5-6-5
    // it is part of red and comes from the mix.
    const uint32_t out = (d & (layout == 2 ? 0x8000u : 0u)) |
                         (static_cast<uint32_t>(mix(dr, src.r >> 3)) << redShift) |
                         (static_cast<uint32_t>(mix(dg, src.g >> (8 - greenBits))) << 5) |
                         static_cast<uint32_t>(mix(db, src.b >> 3));
    Put(x, y, out);
  }
  // Anti-aliased coverage b of the body and e of the edge, 0-255.
  void Covered(int x, int y, int b, int e, bool edged) {
    // A fully covered pixel hides both the edge and the background, so the finished colour is
    // stored without reading the destination.
    if (b >= 255) {
      Put(x, y, color);
      return;
    }
    // Without an edge here the body is blended alone, and a pixel with neither coverage is left as
    // it was.
    if (!edged || e == 0) {
      if (b > 0) Compose(x, y, c, b);
      return;
    }
    // The parameter e is the edge's coverage and hides the member e, the edge's colour, which is
    // why the colour is written as this->e.
    if (b == 0) {
      Compose(x, y, this->e, e);
      return;
    }
    // The body lies over the edge, and the edge fills only what the body leaves free. With b and e
    // both 128, the edge adds 128 * 128 / 256 = 64, so the total is 192. The body's share is then
    // 128 * 256 / 192 = 170 of 256, and the two colours are mixed in that ratio before one blend
    // at 192. The total cannot be zero, since b is above zero at this point.
    const int a = b + ((e * (256 - b)) >> 8);
    const int s = b * 256 / a;
    const Rgb mixed{this->e.r + (((c.r - this->e.r) * s) >> 8), this->e.g + (((c.g - this->e.g) * s) >> 8),
                    this->e.b + (((c.b - this->e.b) * s) >> 8)};
    Compose(x, y, mixed, a);
  }
};

// One glyph's pixels from a software cache cell starting at (cellX, cellY)
// onto the box `cut` of the destination.
void PaintFromSoftware(PixelPainter* painter, const GlyphCache& cache, int cellX, int cellY, const RECT& cut,
                       bool oneBit, bool aa, bool edged) {
  // The cell position already belongs to the top-left of the cut box and not of the whole glyph,
  // so both sides advance by the distance from cut.top and cut.left. An empty or reversed box runs
  // no iteration.
  for (int py = cut.top; py < cut.bottom; py++) {
    const uint8_t* row = cache.softImage + static_cast<int64_t>(cellY + py - cut.top) * cache.softPitch;
    for (int px = cut.left; px < cut.right; px++) {
      const int cx = cellX + px - cut.left;
      // One-bit cells store eight pixels per byte with the leftmost in the highest bit: column 10
      // is read from byte 1, shifted right by 5. Other cells hold one byte per pixel.
      const int v = oneBit ? (row[cx >> 3] >> (7 - (cx & 7))) & 1 : row[cx];
      if (v == 0) continue;
      // With a single colour and no levels, any non-zero value means covered.
      if (oneBit || (!aa && !edged)) {
        painter->Put(px, py, painter->color);
      } else if (!aa) {
        // In an edged cell without anti-aliasing, 1 marks the body and any other non-zero value
        // the edge.
        painter->Put(px, py, v == 1 ? painter->color : painter->edgeColor);
      } else if (painter->bits != 8) {
        // Levels of 0-15: the body in the low nibble, the edge in the high one.
        const int b = v & 0x0F, e = edged ? v >> 4 : 0;
        // Level 15 is raised to 255 because 15 * 16 = 240 would miss the direct write for full
        // coverage and leave solid strokes slightly transparent. Level 8 becomes 128.
        painter->Covered(px, py, b == 15 ? 255 : b * 16, e == 15 ? 255 : e * 16, edged);
      }
    }
  }
}

// The coverage (0-255) a texture cache image holds at (x, y): a palette
// image's index is the level (of 16 or 256), a direct one's alpha the
// coverage (white or premultiplied alike).
int TextureCoverage(BASEIMAGE* image, int x, int y) {
  const int top = image->colorFormat.colorDepth == 8 ? image->colorFormat.maxPaletteIndex : 0;
  // The level is scaled to 0-255 by the highest index: in a 16-level image index 7 gives 7 * 255 /
  // 15 = 119. Zero or a negative index counts as uncovered, and an index above the top is held at
  // 255.
  if (top > 0) {
    const int index = ReadBaseImagePaletteIndex(image, x, y);
    return index <= 0 ? 0 : (index >= top ? 255 : index * 255 / top);
  }
  int r = 0, g = 0, b = 0, a = 0;
  // A pixel that cannot be read counts as uncovered, so a failed read paints nothing.
  return ReadBaseImagePixel(image, x, y, &r, &g, &b, &a) == 0 ? a : 0;
}

// One glyph's pixels from a texture cache image, the glyph's top-left at
// (x, y) of the character plane (the edge plane lies a plane width to the
// right), onto the box `cut` of the destination.
void PaintFromTexture(PixelPainter* painter, GlyphCache* cache, int x, int y, const RECT& cut, bool aa, bool edged) {
  BASEIMAGE* image = &cache->image;
  const int plane = cache->planeWidth;
  for (int py = cut.top; py < cut.bottom; py++) {
    const int sy = y + py - cut.top;
    for (int px = cut.left; px < cut.right; px++) {
      const int sx = x + px - cut.left;
      const int b = TextureCoverage(image, sx, sy);
      // The edge's coverage for a pixel sits in the same row, one plane width to the right. It is
      // read only for edged fonts, since other fonts have no edge to find there.
      const int e = edged ? TextureCoverage(image, sx + plane, sy) : 0;
      if (b == 0 && e == 0) continue;
      if (!aa) {
        // Without anti-aliasing any coverage counts as full, and the body wins over the edge where
        // both are present.
        painter->Put(px, py, b != 0 ? painter->color : painter->edgeColor);
      } else if (painter->bits != 8) {
        painter->Covered(px, py, b, e, edged);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Painting from the glyph cache

int Font_PaintTextToBaseImage(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor,
                              BASEIMAGE* dest, const RECT* clip, int handle, int vertical, int* sizeOut) {
  // The font is checked before the text, so a bad handle returns -1 even for an empty text.
  FontHandleData* font = PaintFont(handle);
  if (font == nullptr) return -1;
  PixelPainter painter{dest, color, edgeColor, {}, {}, dest->colorFormat.colorDepth, 0};
  int alpha;
  // The channels are unpacked through the destination's own format, so the colour arguments must
  // already be pixel values of that format. Their alpha is read but not used.
  UnpackColorForFormat(&dest->colorFormat, color, &painter.c.r, &painter.c.g, &painter.c.b, &alpha);
  UnpackColorForFormat(&dest->colorFormat, edgeColor, &painter.e.r, &painter.e.g, &painter.e.b, &alpha);
  if (painter.bits == 16) painter.layout = Is565(dest->colorFormat) ? 1 : Is555(dest->colorFormat) ? 2 : 0;
  if (painter.bits == 8) painter.color &= 0xFF, painter.edgeColor &= 0xFF;
  if (painter.bits == 16) painter.color &= 0xFFFF, painter.edgeColor &= 0xFFFF;
  // An empty text returns 0 and leaves sizeOut unwritten. A terminator in the first unit ends the
  // text even when a length is given.
  if (text == nullptr || text[0] == 0 || length == 0) return 0;
  if (length < 0) length = WideLength(text);
  CodeArrays arrays;
  if (!arrays.Take(length)) return -1;
  int n = 0;
  // The glyphs of the whole text are cached before the first pixel is painted, and the same call
  // fills the codes, the selectors and their count. The loop below then only has to find them.
  if (Font_CacheTextGlyphs(font, text, length, arrays.codes, arrays.selectors, &n) < 0) return -1;
  const RECT whole{0, 0, dest->width, dest->height};
  const RECT& area = clip != nullptr ? *clip : whole;
  // The clip rectangle never reaches outside the image.
  RECT bounds = area;
  ClampRectToArea(&bounds, &whole);
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  // Tells whether this depth can show the font's pixels: 8-bit images take only fonts without
  // anti-aliasing, 32-bit ones take all, and 16-bit ones need a known layout for anti-aliased
  // fonts. When it is false the loop still runs, so the size and the return value are still worked
  // out.
  const bool paints = painter.bits == 8 ? !aa : painter.bits == 32 || (painter.bits == 16 && (!aa || painter.layout));
  // m follows the extent in x and l the extent in y, whichever way the text runs. The pen is kept
  // apart from them, because it starts at x and y while the extents start at zero.
  int penX = x, penY = y, m = 0, l = 0, maxM = 0, maxL = 0;
  for (int i = 0; i < n; i++) {
    const uint32_t code = arrays.codes[i];
    if (code == 10 && FontSystem.ignoreLineFeeds) continue;
    if (code == 10) {
      // A line spacing set on the font wins; otherwise it is the height without the extra part,
      // for example 20 - 4 = 16.
      const int D = font->lineSpacingSet ? font->lineSpacing : font->metrics.height - font->metrics.extraHeight;
      if (!vertical) {
        penX = x, penY += D, l += D, m = 0;
      } else {
        // Vertical text starts its next column to the left of the current one, back at the top.
        penY = y, l = 0, m += D, penX -= D;
      }
    } else {
      FontHandleData* holder = nullptr;
      int gx, gy;
      GlyphCacheEntry* entry = FindPlaced(font, code, arrays.selectors[i], penX, penY, vertical, &holder, &gx, &gy);
      // Glyphs painted before a missing one stay in the image.
      if (entry == nullptr) return -1;
      // The cache, the type and the cell size are taken from the holder and not from the requested
      // font, because a substituted glyph lies in the holder's own cache.
      const bool fromTexture = holder->cache.textureMode && holder->cache.image.pixels != nullptr;
      // Spaces skip the painting but still move the pen below. An image without a pixel buffer and
      // a missing software cache are caught here too.
      if (code != 32 && code != FontSystem.ideographicSpace && (entry->width > 0 || entry->height > 0) && paints &&
          (fromTexture || holder->cache.softImage != nullptr)) {
        const RECT box{gx + entry->drawX, gy + entry->drawY, gx + entry->drawX + entry->width,
                       gy + entry->drawY + entry->height};
        RECT cut = box;
        ClampRectToArea(&cut, &bounds);
        const GlyphCache& cache = holder->cache;
        const int S = holder->metrics.maxWidth;
        // Cells are squares of side S, and what the clipping cut off at the left and top is added
        // so that painting starts inside the glyph. With S 24, column 3 and 5 pixels cut off,
        // cellX is 3 * 24 + 5 = 77.
        const int cellX = entry->column * S + (cut.left - box.left), cellY = entry->row * S + (cut.top - box.top);
        const bool oneBit = cache.softBits == 1;
        const bool hAa = (holder->type & KV_FONTTYPE_ANTIALIASING) != 0, hEdged = (holder->type & KV_FONTTYPE_EDGE) != 0;
        if (fromTexture) {
          // Glyphs in the texture lie one pixel inside their cell, hence the 1 added to both
          // positions; software cells have no such margin.
          PaintFromTexture(&painter, &holder->cache, cellX + 1, cellY + 1, cut, hAa, hEdged);
        } else {
          PaintFromSoftware(&painter, cache, cellX, cellY, cut, oneBit, hAa, hEdged);
        }
      }
      const int d = entry->advance + holder->spacing;
      if (!vertical) {
        m += d, penX += d;
        if (entry->drawY + entry->height > l) l = entry->drawY + entry->height;
      } else {
        l += d, penY += d;
        if (entry->drawX + entry->width > m) m = entry->drawX + entry->width;
      }
      // Kerning needs a following character, so the last one gets none. It moves the pen and the
      // extent together so that the two stay in step.
      if (i < n - 1) {
        const int k = Font_Kerning(holder, entry->imageFlag ? nullptr : entry, code, arrays.codes[i + 1]);
        if (!vertical) penX += k, m += k;
        else penY += k, l += k;
      }
    }
    // The largest extents are kept for sizeOut, because a line feed sets the running extent along
    // the line back to zero.
    if (m > maxM) maxM = m;
    if (l > maxL) maxL = l;
  }
  if (sizeOut != nullptr) sizeOut[0] = maxM, sizeOut[1] = maxL;
  // The result is the extent of the last line or column only; the largest extents over all lines
  // go to sizeOut.
  return vertical ? l : m;
}

int PaintTextToBaseImageWithFontN(int x, int y, const char* text, int64_t length, uint32_t color,
                                  uint32_t edgeColor, BASEIMAGE* dest, const RECT* clip, int font, int vertical,
                                  int* sizeOut) {
  // The lambda captures by reference, so it paints with font as Font_NarrowCall leaves it, that
  // call having been given its address. The converted length is passed on, as it can differ from
  // the number of bytes.
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return Font_PaintTextToBaseImage(x, y, wide, units, color, edgeColor, dest, clip, font, vertical, sizeOut);
  });
}

int PaintTextToBaseImageWithFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor,
                                 BASEIMAGE* dest, const RECT* clip, int font, int vertical, int* sizeOut) {
  // The converted length is ignored here, and the wide painter counts up to the terminator itself.
  return Font_NarrowCall(text, -1, &font, [&](const WCHAR* wide, int) {
    return Font_PaintTextToBaseImage(x, y, wide, -1, color, edgeColor, dest, clip, font, vertical, sizeOut);
  });
}

// ---------------------------------------------------------------------------
// Copying from the cache texture image

int DrawTextToBaseImageWithFontW(int x, int y, const WCHAR* text, int length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                 int handle, int vertical) {
  FontHandleData* font = PaintFont(handle);
  if (font == nullptr) return -1;
  // The body and the edge are written at the same coordinates but clipped against dest alone, so
  // an edge image of another size could be written outside its pixels.
  if (edgeImage != nullptr && (edgeImage->width != dest->width || edgeImage->height != dest->height)) return -1;
  // The pixels are copied straight from the cache texture image, so a font with only software
  // cells is refused.
  if (!font->cache.textureMode) return -1;
  if (text == nullptr || text[0] == 0 || length == 0) return 0;
  if (length < 0) length = WideLength(text);
  CodeArrays arrays;
  if (!arrays.Take(length)) return -1;
  int n = 0;
  if (Font_CacheTextGlyphs(font, text, length, arrays.codes, arrays.selectors, &n) < 0) return -1;
  int penX = x, penY = y;
  for (int i = 0; i < n; i++) {
    const uint32_t code = arrays.codes[i];
    if (code == 10 && FontSystem.ignoreLineFeeds) continue;
    if (code == 10) {
      const int D = font->lineSpacingSet ? font->lineSpacing : font->metrics.height - font->metrics.extraHeight;
      if (!vertical) penY += D, penX = x;
      else penX -= D, penY = y;
      continue;
    }
    FontHandleData* holder = nullptr;
    int gx, gy;
    GlyphCacheEntry* entry = FindPlaced(font, code, arrays.selectors[i], penX, penY, vertical, &holder, &gx, &gy);
    if (entry == nullptr) return -1;
    if (code != 32 && code != FontSystem.ideographicSpace && (entry->width > 0 || entry->height > 0) &&
        holder->cache.image.pixels != nullptr) {
      RECT box{gx + entry->drawX, gy + entry->drawY, gx + entry->drawX + entry->width,
               gy + entry->drawY + entry->height};
      RECT cut = box;
      const RECT whole{0, 0, dest->width, dest->height};
      ClampRectToArea(&cut, &whole);
      // A glyph entirely outside the image is not copied, but its advance still counts.
      if (cut.right > cut.left && cut.bottom > cut.top) {
        const GlyphCache& cache = holder->cache;
        // Texture cells keep their glyph one pixel inside the cell. With S 24, column 2 and
        // nothing clipped, the source starts at 2 * 24 + 1 = 49.
        const int S = holder->metrics.maxWidth, margin = cache.textureMode ? 1 : 0;
        const int sx = entry->column * S + margin + (cut.left - box.left);
        const int sy = entry->row * S + margin + (cut.top - box.top);
        const RECT source{sx, sy, sx + (cut.right - cut.left), sy + (cut.bottom - cut.top)};
        // No text colour takes part: the cached pixels go to the destination converted to its
        // format.
        TranscodePixelRect(dest->pixels, dest->pitch, &dest->colorFormat, cache.image.pixels, cache.image.pitch,
                           &cache.image.colorFormat, nullptr, 0, nullptr, PixelPoint{cut.left, cut.top}, source, 0,
                           0, 0, 0, 0, 0, 0, 0);
        if (edgeImage != nullptr && (holder->type & KV_FONTTYPE_EDGE)) {
          // The edge plane is the right half of the cache image, so its source is the body's
          // rectangle moved by half the width: in an image 512 wide, 49 becomes 305.
          const int plane = cache.image.width / 2;
          const RECT edgeSource{source.left + plane, source.top, source.right + plane, source.bottom};
          TranscodePixelRect(edgeImage->pixels, edgeImage->pitch, &edgeImage->colorFormat, cache.image.pixels,
                             cache.image.pitch, &cache.image.colorFormat, nullptr, 0, nullptr,
                             PixelPoint{cut.left, cut.top}, edgeSource, 0, 0, 0, 0, 0, 0, 0, 0);
        }
      }
    }
    const int advance = entry->advance + holder->spacing;
    (vertical ? penY : penX) += advance;
    if (i < n - 1 && holder->metrics.kerningCount > 0)
      (vertical ? penY : penX) += Font_Kerning(holder, entry->imageFlag ? nullptr : entry, code, arrays.codes[i + 1]);
  }
  // Unlike the painting function above, success gives 0 and not the width of the text.
  return 0;
}

int DrawTextToBaseImageDefaultW(int x, int y, const WCHAR* text, int length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                int vertical) {
  // The -2 is turned into the real default font by PaintFont.
  return DrawTextToBaseImageWithFontW(x, y, text, length, dest, edgeImage, -2, vertical);
}

int DrawTextToBaseImageWithFontN(int x, int y, const char* text, int64_t length, BASEIMAGE* dest,
                                 BASEIMAGE* edgeImage, int font, int vertical) {
  // A null text succeeds here without any conversion, so the font handle is not checked in that
  // case.
  if (text == nullptr) return 0;
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawTextToBaseImageWithFontW(x, y, wide, units, dest, edgeImage, font, vertical);
  });
}

int DrawTextToBaseImageWithFont(int x, int y, const char* text, BASEIMAGE* dest, BASEIMAGE* edgeImage, int font,
                                int vertical) {
  if (text == nullptr) return 0;
  return Font_NarrowCall(text, -1, &font, [&](const WCHAR* wide, int) {
    return DrawTextToBaseImageWithFontW(x, y, wide, -1, dest, edgeImage, font, vertical);
  });
}

int DrawTextToBaseImageDefault(int x, int y, const char* text, BASEIMAGE* dest, BASEIMAGE* edgeImage, int vertical) {
  return DrawTextToBaseImageWithFont(x, y, text, dest, edgeImage, -2, vertical);
}

int DrawTextToBaseImageDefaultN(int x, int y, const char* text, int64_t length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                int vertical) {
  if (text == nullptr) return 0;
  return DrawTextToBaseImageWithFontN(x, y, text, length, dest, edgeImage, -2, vertical);
}
