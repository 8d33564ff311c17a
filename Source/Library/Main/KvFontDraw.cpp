// Korvan: the text layout core (lay a text out with a font and draw or measure
// it), the software glyph writer (cache cells straight into a MEMIMG) and the
// public text drawing calls with their textured and software paths.
#include <cmath>
#include <cstring>

#include "KvChar.h"
#include "KvFont.h"
#include "KvFontDraw.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvMemory.h"
#include "KvWindow.h"

namespace {

// Font_DrawOrMeasureText puts the decoded text here when it has up to 1024 units and allocates a
// block beyond that. The arrays are shared by all calls, so a second layout started while one is
// running would overwrite codes still being read.
constexpr int kStaticCodes = 1024;
uint32_t CoreCodes[kStaticCodes], CoreSelectors[kStaticCodes];

// Text is drawn half the extra height of its font higher than its point:
// along y for horizontal text, along x for vertical text.
void ShiftStart(int extraHeight, double rateY, int vertical, int intPosition, int* x, int* y, float* xF, float* yF) {
  if (extraHeight == 0) return;
  if (intPosition) {
    // The extra height is halved as a whole number before the rate applies: 5 at rate 1.5 gives 2
    // * 1.5 = 3. The integer pair leads here, and the float pair is then rebuilt from it so both
    // name the same point.
    const int shift = static_cast<int>((extraHeight >> 1) * rateY);
    *(vertical ? x : y) -= shift;
    *xF = static_cast<float>(*x);
    *yF = static_cast<float>(*y);
  } else {
    *(vertical ? xF : yF) -= static_cast<float>((extraHeight >> 1) * rateY);
  }
}

// Decides how the layout core reads its colours: in the screen's own pixel layout when this is
// true, as 0xRRGGBB when false.
bool SoftwareMode() { return !GraphicsSystem.hardwareRendering || GraphicsSystem.no3D; }

const ColorFormat* ScreenFormat() {
  // Any depth other than 16 gets the 32-bit layout.
  return MemImg_LookupColorFormat(GetScreenBitDepth() == 16 ? MEMIMG_COLOR_RGB565 : MEMIMG_COLOR_XRGB8, 0, 0);
}

// Widens each channel to 0-255 whatever its bit width: 31 of 5 bits becomes 255, and 16 becomes 16
// * 255 / 31 = 131. A channel the format lacks (width 0) reads as 0, which also avoids a division
// by zero.
void Split(const ColorFormat* f, uint32_t v, int* r, int* g, int* b) {
  auto part = [](uint32_t value, uint32_t mask, int shift, int width) {
    if (width == 0) return 0;
    return static_cast<int>(((value & mask) >> shift) * 255 / ((1u << width) - 1));
  };
  *r = part(v, f->redMask, f->redShift, f->redWidth);
  *g = part(v, f->greenMask, f->greenShift, f->greenWidth);
  *b = part(v, f->blueMask, f->blueShift, f->blueWidth);
}

// Inverse of Split for channels in 0-255, rounding down: 131 in 5 bits is 131 * 31 / 255 = 15.
// Larger inputs would spill into the neighbouring channel.
uint32_t Pack(const ColorFormat* f, int r, int g, int b) {
  auto part = [](int c, int shift, int width) {
    if (width == 0) return 0u;
    return (static_cast<uint32_t>(c) * ((1u << width) - 1) / 255) << shift;
  };
  return part(r, f->redShift, f->redWidth) | part(g, f->greenShift, f->greenWidth) |
         part(b, f->blueShift, f->blueWidth);
}

// Cache position of a glyph (cell plus the texture margin).
void CachePosition(const FontHandleData* font, const GlyphCacheEntry* entry, int* x, int* y) {
  // Cells are square with the font's largest width as side, so one step serves both axes. Column 3
  // with side 20 starts at 60, or at 61 in a texture cache because of its one-pixel margin.
  const int S = font->metrics.maxWidth;
  const int margin = font->cache.textureMode ? 1 : 0;
  *x = entry->column * S + margin;
  *y = entry->row * S + margin;
}

int Kerning(const FontHandleData* font, const GlyphCacheEntry* entry, uint32_t code, uint32_t next) {
  if (font->metrics.kerningCount == 0 || font->kerning == nullptr) return 0;
  // A glyph that has an entry is answered from the entry's own pair list alone; the font-wide
  // table is not consulted when that list has no match.
  if (entry != nullptr) {
    for (uint32_t k = 0; k < entry->kerningCount; k++)
      if (entry->kerning[k].second == next) return entry->kerning[k].amount;
    return 0;
  }
  // Without an entry the font-wide table is scanned. Pairs with the same first code must lie next
  // to each other, because the search ends where the first run of them ends.
  const KerningPair* pairs = font->kerning;
  const uint32_t count = font->metrics.kerningCount;
  uint32_t i = 0;
  while (i < count && pairs[i].first != code) i++;
  for (; i < count && pairs[i].first == code; i++)
    if (pairs[i].second == next) return pairs[i].amount;
  return 0;
}

// One glyph's cells written through the value table: the cache's cells
// (1-bit or 8-bit), read across (or, for vertical text, turned), into the
// destination's rows.
struct GlyphRows {
  const uint8_t* cells;
  // Width and height are those of the destination box. For vertical text the width therefore
  // counts cache rows and the height counts cache columns.
  int cachePitch, cacheX, cacheY, width, height;
  bool vertical;
  // Points at the top left pixel of the box, not at the start of the image.
  uint8_t* out;
  int pitch;
  // Both tables are indexed by the raw cell value, so they need 256 entries for an 8-bit cache; a
  // 1-bit cache reads only entries 0 and 1.
  const uint32_t* lut;
  const bool* inked;
  // When set, pixels without ink are left as they are; otherwise they are written as 0.
  bool keepBackground;
};

template <bool OneBit>
inline int GlyphCell(const GlyphRows& r, int cx, int cy) {
  // The product is widened to 64 bits first so that a large cache cannot overflow int.
  const uint8_t* row = r.cells + static_cast<int64_t>(cy) * r.cachePitch;
  // Bits run from the highest down: cell 10 is in byte 1 at bit 7 - 2 = 5.
  if constexpr (OneBit) return (row[cx >> 3] >> (7 - (cx & 7))) & 1;
  return row[cx];
}

// Does no clipping of its own: the caller must have cut the box to the image and moved the cache
// position to match.
template <bool OneBit, typename Pixel>
void WriteGlyphRows(const GlyphRows& r) {
  for (int y = 0; y < r.height; y++) {
    Pixel* out = reinterpret_cast<Pixel*>(r.out + static_cast<int64_t>(y) * r.pitch);
    for (int x = 0; x < r.width; x++) {
      // Vertical text is turned a quarter clockwise: the cache's top row becomes the rightmost
      // destination column. In a box 16 wide, x = 15 reads cache row cacheY and x = 0 reads cacheY
      // + 15, while y walks along the cache columns.
      const int v = !r.vertical ? GlyphCell<OneBit>(r, r.cacheX + x, r.cacheY + y)
                                : GlyphCell<OneBit>(r, r.cacheX + y, r.cacheY + (r.width - 1 - x));
      if (r.inked[v]) {
        out[x] = static_cast<Pixel>(r.lut[v]);
      } else if (!r.keepBackground) {
        out[x] = 0;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings switched while text draws

void Font_SetDrawBright(uint32_t rgb) {
  rgb &= 0x00FFFFFFu;
  // Only the RGB part is compared, so the graphics state is touched just when the visible value
  // changes. This matters because the call can be repeated while a text is drawn.
  if ((GraphicsSystem.drawBright & 0x00FFFFFFu) == rgb) return;
  GraphicsSystem.drawBright = rgb;
  Graphics_ApplyDrawBright();
}

void Font_SetIgnoreImageColour(int flag) {
  if (GraphicsSystem.ignoreImageColor != flag) SetIgnoreImageColor(flag);
}

// ---------------------------------------------------------------------------
// Glyph pixels into memory images

void Font_WriteGlyphToMemImg(MEMIMG* dest, const RECT* box, int cacheX, int cacheY, int vertical,
                             FontHandleData* font, uint32_t color, uint32_t edgeColor, int keepBackground,
                             int drawParts) {
  // Pixels in the screen's layout; a 32-bit store with alpha (the image that
  // device text is rendered into) always takes 32-bit pixels.
  const bool argb = dest != nullptr && dest->store != nullptr && dest->store->colorType == MEMIMG_COLOR_XRGB8 &&
                    dest->store->useAlpha;
  // Text rendered for the device keeps 32-bit pixels even on a 16-bit screen, since its alpha must
  // survive.
  const int depth = argb ? 32 : GetScreenBitDepth();
  const int type = font->type;
  const bool aa = (type & KV_FONTTYPE_ANTIALIASING) != 0;
  const bool edged = (type & KV_FONTTYPE_EDGE) != 0;
  int bytes;
  if (depth == 8) {
    // Antialiased text has no 8-bit form, so nothing is written.
    if (aa) return;
    bytes = 1;
  } else if (depth == 16) {
    // Antialiased pixels on a 16-bit screen take 4 bytes: the 5-6-5 colour in the low half and the
    // alpha above it.
    bytes = aa ? 4 : 2;
  } else if (depth == 32) {
    bytes = 4;
  } else {
    return;
  }
  // The image must hold exactly the pixel size worked out above; the row writer steps by that size
  // and would otherwise land on the wrong pixels.
  if (dest == nullptr || dest->store == nullptr || dest->store->bytesPerPixel != bytes) return;
  const GlyphCache* cache = &font->cache;
  if (cache->softImage == nullptr || cache->softBits == 0) return;
  // The plain type goes with a 1-bit cache and every other type with a wider one. The template
  // chosen at the end relies on this pairing to read the cells correctly.
  if ((cache->softBits == 1) != (type == KV_FONTTYPE_NORMAL)) return;
  const int pitch = dest->store->pitch;
  // The box is already cut to the image by the caller, which makes an empty box the only one left
  // to reject.
  const int width = box->right - box->left, height = box->bottom - box->top;
  if (width <= 0 || height <= 0) return;
  // Channel layouts: 16-bit 5-6-5 (alpha in bits 16-23) or 32-bit 8-8-8 (alpha 24-31).
  const bool wide = depth == 32;
  const int alphaShift = wide ? 24 : 16;
  const uint32_t colourMask = wide ? 0x00FFFFFFu : 0xFFFFu;
  const uint32_t body = color & colourMask, edge = edgeColor & colourMask;
  auto mix = [&](int b, int e) -> uint32_t {
    // Body and edge levels are 0-15. The edge fills only what the body leaves open: b = 8, e = 15
    // gives 16 * 8 + 15 * 7 = 233.
    const uint32_t alpha = static_cast<uint32_t>(16 * b + e * (15 - b)) & 0xFF;
    // The body's share of that alpha, with 256 meaning all of it. For b = 8, e = 15 it is 32768 /
    // 233 = 140, so a channel going from edge 0 to body 255 ends at 139. With e = 0 the share is
    // 256 and the pure body colour results.
    const int weight = alpha == 0 ? 0 : 4096 * b / static_cast<int>(alpha);
    auto channel = [&](int shift, uint32_t mask) {
      const int bc = static_cast<int>((body >> shift) & mask), ec = static_cast<int>((edge >> shift) & mask);
      return static_cast<uint32_t>(ec + (((bc - ec) * weight) >> 8)) << shift;
    };
    uint32_t value = wide ? (channel(16, 0xFF) | channel(8, 0xFF) | channel(0, 0xFF))
                          : (channel(11, 0x1F) | channel(5, 0x3F) | channel(0, 0x1F));
    return value | (alpha << alphaShift);
  };
  // The pixel value of cache value v; *ink 0 for a pixel without ink. Drawing
  // only the body or only the edge of an edged font reads the other part as
  // blank.
  auto value = [&](int v, bool* ink) -> uint32_t {
    *ink = true;
    // An antialiased cell holds the body level in its low four bits and the edge level in its high
    // four; a cell without antialiasing holds 1 for body and another non-zero value for edge.
    // Masking one part here lets the code below treat the cell as if that part had never been
    // there.
    if (edged && drawParts == 1) v = aa ? (v & 0x0F) : (v == 1 ? 1 : 0);
    if (edged && drawParts == 2) v = aa ? (v & 0xF0) : (v > 1 ? v : 0);
    if (!edged && !aa) {  // type 0 bits
      *ink = v != 0;
      return color;
    }
    if (!aa) {  // type 1: 1 body, other non-zero edge
      *ink = v != 0;
      // The colour is cut to the pixel size here, as the edge colour is below, so table entries
      // hold only bits that fit the pixel.
      if (v == 1) return bytes == 1 ? (color & 0xFF) : color;
      return bytes == 1 ? (edgeColor & 0xFF) : bytes == 2 ? (edgeColor & 0xFFFF) : edgeColor;
    }
    if (!edged) {
      // Level 0-15 becomes alpha in steps of 16: level 8 gives 128 and level 15 gives 240. The
      // colour itself stays unmixed.
      const int l = v & 0x0F;
      *ink = l != 0;
      return body | (static_cast<uint32_t>(l * 16) << alphaShift);
    }
    const int b = v & 0x0F, e = v >> 4;
    // A full body hides the edge completely, so the pixel is opaque and needs no mixing.
    if (b == 15) return body | (0xFFu << alphaShift);
    if (b > 0) return mix(b, e);
    *ink = e > 0;
    // Edge without body: the edge level alone sets the alpha, 240 at most.
    return edge | (static_cast<uint32_t>(e * 16) << alphaShift);
  };
  // The value table of the last settings: a line of text draws every glyph
  // with the same ones. Text is drawn on the main thread only.
  struct ValueTable {
    bool valid;
    int type, drawParts, bytes;
    uint32_t color, edgeColor;
    uint32_t lut[256];
    bool inked[256];
  };
  // Static storage starts zeroed, so valid is false and the first call fills the table.
  static ValueTable table;
  if (!table.valid || table.type != type || table.drawParts != drawParts || table.bytes != bytes ||
      table.color != color || table.edgeColor != edgeColor) {
    // All 256 values are worked out at once, so the pixel loop needs only a lookup and no
    // decisions about font type.
    for (int v = 0; v < 256; v++) table.lut[v] = value(v, &table.inked[v]);
    table.type = type;
    table.drawParts = drawParts;
    table.bytes = bytes;
    table.color = color;
    table.edgeColor = edgeColor;
    table.valid = true;
  }
  const uint32_t* lut = table.lut;
  const bool* inked = table.inked;
  // The start address is moved to the box's corner here. Pitch counts bytes, hence the
  // multiplication of left by the pixel size.
  GlyphRows rows{cache->softImage, cache->softPitch, cacheX, cacheY, width, height, vertical != 0,
                 dest->pixels + static_cast<int64_t>(box->top) * pitch + static_cast<int64_t>(box->left) * bytes,
                 pitch, lut, inked, keepBackground != 0};
  const bool oneBit = type == KV_FONTTYPE_NORMAL;
  // Pixel size and cell width are settled once per glyph by picking a template, which keeps both
  // tests out of the inner loop.
  if (bytes == 4) oneBit ? WriteGlyphRows<true, uint32_t>(rows) : WriteGlyphRows<false, uint32_t>(rows);
  else if (bytes == 2) oneBit ? WriteGlyphRows<true, uint16_t>(rows) : WriteGlyphRows<false, uint16_t>(rows);
  else oneBit ? WriteGlyphRows<true, uint8_t>(rows) : WriteGlyphRows<false, uint8_t>(rows);
}

// ---------------------------------------------------------------------------
// The layout core

int Font_DrawOrMeasureText(int draw, int x, int y, float xF, float yF, int intPosition, int scale, double rateX,
                           double rateY, int rotate, float centreX, float centreY, double angle, const WCHAR* text,
                           uint32_t color, MEMIMG* dest, const RECT* clip, int keepBackground, FontHandleData* font,
                           uint32_t edgeColor, int length, int vertical, int* sizeOut, int* lineCountOut,
                           TextCharInfo* infos, uint64_t infoCapacity, int* infoCountOut, int inkBox, int drawParts) {
  GraphicsSystemState& g = GraphicsSystem;
  g.textInProgress = 1;
  // Every way out of this function goes through finish. A plain return would leave the
  // text-in-progress flag set.
  auto finish = [&](int result) {
    g.textInProgress = 0;
    return result;
  };
  // A font cached in textures needs a device even when only measuring.
  if (font->cache.textureMode && !Backend_HasDevice()) return finish(-1);
  // Cleared before the remaining early exits, so a refused or empty text reports a size of 0 by 0
  // and 0 lines.
  if (sizeOut != nullptr) sizeOut[0] = sizeOut[1] = 0;
  if (lineCountOut != nullptr) *lineCountOut = 0;
  // Writing into memory works on whole pixels without transforms: positions become integer, and
  // scaling or rotation is refused rather than ignored.
  if (dest != nullptr || !font->cache.textureMode) {
    intPosition = 1;
    if (scale || rotate) return finish(-1);
    rateX = rateY = 1.0;
  } else if (!scale) {
    // Without the scale flag the caller's rates have no effect.
    rateX = rateY = 1.0;
  }
  float sine = 0.0f, cosine = 1.0f;
  if (rotate) {
    // Rotated vertical text is turned a further quarter circle (pi / 2).
    const double a = angle + (vertical == 1 ? 1.5707963267948966 : 0.0);
    sine = static_cast<float>(std::sin(a));
    cosine = static_cast<float>(std::cos(a));
  } else {
    centreX = centreY = 0.0f;
  }
  const int A = font->metrics.extraHeight;
  int sx = x, sy = y;
  float sxF = xF, syF = yF;
  ShiftStart(A, rateY, vertical, intPosition, &sx, &sy, &sxF, &syF);
  // Scale along the line, which runs down the screen for vertical text. Distances between lines
  // use the other rate.
  const double s = vertical ? rateY : rateX;

  // Colours, with the draw bright applied.
  const bool software = SoftwareMode();
  // Needed in hardware mode as well, because the edge colour loses its alpha bits through this
  // format's mask below.
  const ColorFormat* screen = ScreenFormat();
  int cr, cg, cb, er, eg, eb;
  // Both branches end with channels in 0-255, so the bright calculation and the packed brights
  // below are the same for either mode.
  if (software) {
    Split(screen, color, &cr, &cg, &cb);
    Split(screen, edgeColor, &er, &eg, &eb);
  } else {
    cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    er = (edgeColor >> 16) & 0xFF, eg = (edgeColor >> 8) & 0xFF, eb = edgeColor & 0xFF;
  }
  const uint32_t bright = g.drawBright & 0x00FFFFFFu;
  // With full white the caller's colours are kept bit for bit; unpacking and repacking rounds down
  // and could darken them by a step.
  if (bright != 0x00FFFFFFu) {
    const int br = (bright >> 16) & 0xFF, bg = (bright >> 8) & 0xFF, bb = bright & 0xFF;
    // Each channel is scaled and rounded down: 200 under a bright of 128 becomes 100.
    cr = cr * br / 255, cg = cg * bg / 255, cb = cb * bb / 255;
    er = er * br / 255, eg = eg * bg / 255, eb = eb * bb / 255;
    if (software) {
      color = Pack(screen, cr, cg, cb);
      edgeColor = Pack(screen, er, eg, eb);
    } else {
      color = 0xFF000000u + (cr << 16) + (cg << 8) + cb;
      edgeColor = 0xFF000000u + (er << 16) + (eg << 8) + eb;
    }
  }
  // Used by the textured path, which tints its glyphs, and always in 8-bit channels. The memory
  // writer gets color and edgeWrite in the destination's layout instead.
  const uint32_t bodyBright = 0xFF000000u | (cr << 16) | (cg << 8) | cb;
  const uint32_t edgeBright = 0xFF000000u | (er << 16) | (eg << 8) | eb;
  const uint32_t edgeWrite = edgeColor & ~screen->alphaMask;

  if (text == nullptr || text[0] == 0) return finish(0);
  // A negative length means the text runs to its terminator. A given length is taken as it is,
  // without looking for a terminator inside it.
  if (length < 0) {
    length = 0;
    while (text[length] != 0) length++;
  }
  uint32_t *codes = CoreCodes, *selectors = CoreSelectors, *block = nullptr;
  if (length > kStaticCodes) {
    // One block holds both arrays, codes in the first half and selectors in the second, so a
    // single free releases them.
    block = static_cast<uint32_t*>(KV_ALLOC(sizeof(uint32_t) * 2 * static_cast<uint64_t>(length)));
    if (block == nullptr) return finish(-1);
    codes = block;
    selectors = block + length;
  }
  int n = 0;
  // Glyphs are cached and the text decoded before any layout. From here on the loop goes by n, the
  // number of decoded codes, and not by length.
  if (Font_CacheTextGlyphs(font, text, length, codes, selectors, &n) < 0) {
    if (block != nullptr) KV_FREE(block);
    return finish(-1);
  }
  const int H = font->metrics.height;
  // Line step across the text: the set spacing, or the height without the extra part. Height 24
  // with extra 4 gives 20.
  const double D = (font->lineSpacingSet ? font->lineSpacing : H - A) * (vertical ? rateX : rateY);

  // P is the pen along the current line, L the distance of that line from the first, and R the
  // furthest the pen has reached on any line.
  double P = 0.0, L = 0.0, R = 0.0;
  int lineFeeds = 0;
  uint64_t j = 0;
  FontHandleData* lastFont = font;
  // Drawing glyphs may change the draw bright and the ignore-colour setting, so both are kept here
  // and put back after the loop.
  const int savedBright = static_cast<int>(g.drawBright & 0x00FFFFFFu);
  const int savedIgnore = g.ignoreImageColor;
  const bool drawing = draw == 1;
  // A font without an edge needs only one tint, so it is set once for the whole text.
  if (drawing && !(font->type & KV_FONTTYPE_EDGE)) Font_SetDrawBright(bodyBright);
  // Moves textured glyphs back by half a pixel when pixel centres do not lie at half positions.
  const float pixelOffset = (font->cache.textureMode && !g.halfPixelCentres) ? -0.5f : 0.0f;

  for (int i = 0; i < n; i++) {
    const uint32_t code = codes[i];
    // An ignored line feed leaves no trace in the layout: no record, no count and no movement of
    // the pen.
    if (code == 10 && FontSystem.ignoreLineFeeds) continue;
    GlyphCacheEntry* entry = nullptr;
    FontHandleData* glyphFont = font;
    int ox = 0, oy = 0;
    // A line feed needs no glyph when measuring, so the lookup is skipped and entry stays null.
    if (code != 10 || drawing) entry = Font_FindGlyph(font, code, selectors[i], &glyphFont, &ox, &oy, 1);
    // A missing glyph falls back to the main font, whose spacing is then its whole advance.
    if (entry == nullptr) glyphFont = font;
    lastFont = glyphFont;
    // Base point of the glyph.
    int bx = sx, by = sy;
    float bxF = sxF, byF = syF;
    if (glyphFont != font) {
      const double ax = ox * rateX, ay = oy * rateY;
      const double alongX = vertical ? ay : ax, alongY = vertical ? ax : ay;
      // A glyph from another font starts again from the caller's x and y, not from sx and sy:
      // those already carry the main font's shift, and this font's own shift is applied just
      // below. For vertical text the two offsets trade axes.
      bx = x + static_cast<int>(alongX);
      by = y + static_cast<int>(alongY);
      bxF = static_cast<float>(xF + alongX);
      byF = static_cast<float>(yF + alongY);
      ShiftStart(glyphFont->metrics.extraHeight, rateY, vertical, intPosition, &bx, &by, &bxF, &byF);
    }
    const int spacing = glyphFont->spacing;
    // Spaces, line feeds and glyphs with no size skip drawing only; they still get a record and
    // move the pen further down.
    if (drawing && entry != nullptr && code != 10 && code != 32 && code != FontSystem.ideographicSpace &&
        (entry->width != 0 || entry->height != 0)) {
      const bool edgedGlyph = (glyphFont->type & KV_FONTTYPE_EDGE) != 0;
      // An image glyph counts as body, so it is left out when only edges are drawn. Edge-only
      // drawing also leaves out glyphs of fonts that have no edge.
      const bool partsDrawn = entry->imageFlag ? drawParts <= 1 : (drawParts <= 1 || (drawParts == 2 && edgedGlyph));
      if (!partsDrawn) {
        // Nothing of this glyph is asked for.
      } else if (glyphFont->cache.textureMode || entry->imageFlag) {
        // Image glyphs come this way even when their font has a software cache. The job carries
        // the unrotated base point and pen together with the transform values.
        FontGlyphDraw job;
        job.font = glyphFont;
        job.entry = entry;
        job.bx = bx, job.by = by, job.bxF = bxF, job.byF = byF;
        job.pen = P, job.line = L;
        job.rateX = rateX, job.rateY = rateY;
        job.scale = scale, job.rotate = rotate;
        job.sine = sine, job.cosine = cosine, job.centreX = centreX, job.centreY = centreY;
        job.vertical = vertical, job.intPosition = intPosition, job.pixelOffset = pixelOffset;
        job.drawParts = drawParts;
        job.bodyBright = bodyBright, job.edgeBright = edgeBright;
        job.callerIgnoreColour = savedIgnore;
        Font_DrawGlyphTextured(&job);
      } else if (dest != nullptr && clip != nullptr) {
        int cacheX, cacheY;
        CachePosition(glyphFont, entry, &cacheX, &cacheY);
        RECT box;
        const int Hg = glyphFont->metrics.height;
        if (!vertical) {
          box.left = bx + static_cast<int>(P) + entry->drawX;
          box.top = by + static_cast<int>(L) + entry->drawY;
          box.right = box.left + entry->width;
          box.bottom = box.top + entry->height;
        } else {
          // Offsets across a vertical line count leftwards from the right side, so later lines
          // move left. With bx 100, height 24, a glyph 16 high at drawY 4 on the first line, the
          // box runs from 104 to 120.
          box.left = bx + Hg - entry->height - static_cast<int>(L) - entry->drawY;
          box.right = bx + Hg - static_cast<int>(L) - entry->drawY;
          box.top = by + static_cast<int>(P) + entry->drawX;
          box.bottom = box.top + entry->width;
        }
        RECT cut = box;
        ClampRectToArea(&cut, clip);
        // Glyphs wholly outside the clip area end here, but they still count for the layout.
        if (cut.right > cut.left && cut.bottom > cut.top) {
          if (!vertical) {
            // Cells cut off at the left or top are skipped in the cache too, which keeps the rest
            // of the glyph in place.
            cacheX += cut.left - box.left;
            cacheY += cut.top - box.top;
          } else {
            // In a turned glyph the top edge corresponds to cache columns and the right edge to
            // cache rows. If the box ends at 120 and the cut at 117, the first 3 cache rows are
            // skipped.
            cacheX += cut.top - box.top;
            cacheY += box.right - cut.right;
          }
          Font_WriteGlyphToMemImg(dest, &cut, cacheX, cacheY, vertical, glyphFont, color, edgeWrite,
                                  keepBackground, drawParts);
        }
      }
    }
    // Placement record.
    if (infos != nullptr && j < infoCapacity) {
      TextCharInfo* info = &infos[j];
      // Cleared first, so bytes behind a short character are zero.
      std::memset(info->text, 0, sizeof info->text);
      const int narrow = GetNarrowEncoding();
      uint32_t narrowCode = Text_ConvertChar(code, KV_ENCODING_UTF16LE, narrow);
      int used = Text_WriteCharSized(narrowCode, narrow, info->text, sizeof info->text);
      if (used < 0) used = 0;
      info->byteCount = static_cast<uint16_t>(used & 0xFF);
      // A variation selector is appended to the same record instead of getting its own, provided
      // the character left room for it.
      if (selectors[i] != 0 && used < static_cast<int>(sizeof info->text)) {
        uint32_t selectorCode = Text_ConvertChar(selectors[i], KV_ENCODING_UTF16LE, narrow);
        int more = Text_WriteCharSized(selectorCode, narrow, info->text + used, sizeof info->text - used);
        if (more > 0) info->byteCount = static_cast<uint16_t>(info->byteCount + more);
      }
      // Worked out as along the line (X) and across it (Y) whatever the direction; vertical text
      // swaps them back when the record is stored. That way the size rules below are written only
      // once.
      double boxX = bx + P, boxY = by + L, boxW, boxH;
      if (vertical) {
        boxX = by + P;
        boxY = bx + L;
      }
      if (code == 10) {
        // A line feed keeps a record with no width, so records stay in step with the characters
        // laid out.
        boxW = 0.0;
        boxH = D;
      } else if (inkBox == 1 && entry != nullptr) {
        // With inkBox 1 the record encloses the glyph's cells; otherwise it covers the advance
        // with spacing and the full line step.
        boxX += entry->drawX * s;
        boxY += entry->drawY * s;
        boxW = entry->width * s;
        boxH = entry->height * s;
      } else {
        boxW = (entry != nullptr ? entry->advance + spacing : spacing) * s;
        boxH = D;
      }
      if (!vertical) {
        info->x = static_cast<float>(boxX);
        info->y = static_cast<float>(boxY);
        info->width = static_cast<float>(boxW);
        info->height = static_cast<float>(boxH);
      } else {
        info->x = static_cast<float>(boxY);
        info->y = static_cast<float>(boxX);
        info->width = static_cast<float>(boxH);
        info->height = static_cast<float>(boxW);
      }
    }
    // Counted even when no record was stored, so the caller learns how many the text needs,
    // whatever capacity it gave.
    j++;
    // Advance.
    if (code == 10) {
      lineFeeds++;
      L += D;
      P = 0.0;
    } else {
      P += (entry != nullptr ? entry->advance + spacing : spacing) * s;
      // The last character has no successor and codes[i + 1] would lie past the decoded text.
      // Image glyphs pass no entry, so their pairs come from the font-wide table.
      if (i < n - 1) P += Kerning(glyphFont, entry != nullptr && !entry->imageFlag ? entry : nullptr, code,
                                  codes[i + 1]) * s;
    }
    // Taken after the advance, so the spacing behind the last character is part of the width. R
    // starts at 0 and cannot become negative.
    if (P > R) R = P;
  }
  if (drawing) {
    Font_SetIgnoreImageColour(savedIgnore);
    Font_SetDrawBright(static_cast<uint32_t>(savedBright));
  }
  // Line feeds have added only full steps so far; the last line adds its own height without the
  // extra part. Two lines with step 30, height 24 and extra 4 measure 30 + 20 = 50.
  L += (lastFont->metrics.height - lastFont->metrics.extraHeight) * (vertical ? rateX : rateY);
  if (sizeOut != nullptr) {
    sizeOut[0] = static_cast<int>(vertical ? L : R);
    sizeOut[1] = static_cast<int>(vertical ? R : L);
  }
  // A closing line feed counts as starting another line.
  if (lineCountOut != nullptr) *lineCountOut = lineFeeds + 1;
  if (infoCountOut != nullptr) *infoCountOut = static_cast<int>(j);
  if (block != nullptr) KV_FREE(block);
  // The result is the extent of the longest line, which for vertical text is its height.
  return finish(static_cast<int>(R));
}

// ---------------------------------------------------------------------------
// Drawing paths

int Font_DrawTextTextured(int x, int y, float xF, float yF, int intPosition, const WCHAR* text, int length,
                          uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical) {
  if (!font->cache.textureMode) return 0;
  Font_CreateCacheGraph(font, 0);
  const RECT area = GraphicsSystem.drawArea;
  // No image is passed, which leaves the textured path for the glyphs. Scale and rotation are off,
  // so both rates are 1.
  Font_DrawOrMeasureText(1, x, y, xF, yF, intPosition, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, &area,
                         1, font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  return 0;
}

int Font_DrawTextSoftware(int x, int y, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                          uint32_t edgeColor, int vertical) {
  // In hardware mode a software-cached font cannot be written straight to the screen and takes the
  // device route.
  if (Graphics_IsHardwareMode()) return Font_DrawTextOnDevice(x, y, text, length, color, font, edgeColor, vertical);
  GraphicsSystemState& g = GraphicsSystem;
  int size[2];
  // A measuring pass with draw 0; its size decides how much of the work image is prepared below.
  Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, nullptr, 1,
                         font, edgeColor, length, vertical, size, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  int w = size[0], h = size[1];
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  MEMIMG* target = g.softwareDrawTarget != nullptr ? g.softwareDrawTarget : &g.softwareScreen;
  // Without antialiasing a pixel is either ink or background, so when no blending is asked for
  // (alpha blending at 255 is opaque) the glyphs can go directly into the target.
  if (!aa && (g.blendMode == KV_BLEND_NONE || (g.blendMode == KV_BLEND_ALPHA && g.blendParam == 255))) {
    const RECT area = g.drawArea;
    Font_DrawOrMeasureText(1, x, y, static_cast<float>(x), static_cast<float>(y), 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f,
                           0.0, text, color, target, &area, 1, font, edgeColor, length, vertical, nullptr, nullptr,
                           nullptr, 0, nullptr, 0, FontSystem.textDrawParts);
    return 0;
  }
  // Antialiased text has a work image of its own, because its pixels carry alpha.
  MEMIMG* work = &g.textWorkImage[aa ? 1 : 0];
  if (!MemImg_IsValid(work)) return 0;
  const RECT savedArea = g.drawArea;
  const uint32_t savedBright = g.drawBright & 0x00FFFFFFu;
  // Slanted glyphs can lean past the measured advance, so half a cell is added to keep the last
  // one whole.
  if (font->metrics.italic) w += font->metrics.maxWidth / 2;
  const int screenW = work->width, screenH = work->height;
  // Text larger than the work image is cut to it.
  w = w < 0 ? 0 : (w > screenW ? screenW : w);
  h = h < 0 ? 0 : (h > screenH ? screenH : h);
  const RECT workRect{0, 0, w, h};
  SetClipRect(0, 0, w, h);
  MemImg_SetClipRect(&workRect);
  // The area is filled with the transparent value first. The drawing below keeps the background,
  // so pixels without ink hold that value and drop out of the blit.
  MemImg_FillRaw(work, &workRect, Font_PickWorkTransparent(work, aa, color, edgeColor));
  Font_DrawOrMeasureText(1, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, work, &workRect, 1,
                         font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  // The text in the work image already has the draw bright in its colours. It is set to white for
  // the blit, which would otherwise darken the text twice.
  g.drawBright = 0x00FFFFFFu;
  MemImg_SetColorScale(0x00FFFFFFu);
  RECT blit{x, y, x + w, y + h};
  // Guards against x + w or y + h passing the largest coordinate, leaving an empty box that the
  // test below skips.
  if (blit.right < x) blit.right = x;
  if (blit.bottom < y) blit.bottom = y;
  ClampRectToArea(&blit, &savedArea);
  // The blit is limited to the part of the text that lies inside the caller's draw area.
  SetClipRect(blit.left, blit.top, blit.right, blit.bottom);
  if (w > 0 && h > 0 && blit.right > blit.left && blit.bottom > blit.top)
    MemImg_BlitImage(target, work, x, y, 1, g.softwareBlendGraph);
  // Draw area and bright go back to the caller's values, since both were borrowed for the work
  // image.
  SetClipRect(savedArea.left, savedArea.top, savedArea.right, savedArea.bottom);
  g.drawBright = savedBright;
  MemImg_SetColorScale(savedBright);
  return 0;
}

// ---------------------------------------------------------------------------
// Public drawing calls

uint32_t Font_PickWorkTransparent(MEMIMG* work, bool antialiased, uint32_t color, uint32_t edgeColor) {
  uint32_t transparent = 0;
  // Antialiased images use 0, which has no alpha. Otherwise the value must differ from both text
  // colours, or the text itself would vanish in the blit. Starting at 5 with colours 5 and 6 it
  // settles on 7; only two values are barred, so the search is short.
  if (!antialiased) {
    transparent = static_cast<uint32_t>(work->store->transparentColor);
    const uint32_t mask = work->store->bytesPerPixel == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    while ((transparent & mask) == (color & mask) || (transparent & mask) == (edgeColor & mask))
      transparent = (transparent + 1) & mask;
  }
  MemImg_SetTransparentColor(work, static_cast<int>(transparent));
  return transparent;
}

// Opens the file-local lookup to other text code, with the same rule that a null entry searches
// the font-wide table.
int Font_Kerning(const FontHandleData* font, const GlyphCacheEntry* entry, uint32_t code, uint32_t next) {
  return Kerning(font, entry, code, next);
}

// Wraps one text draw in whatever the current blend mode and mask require. The frame supplies the
// drawing through Draw and the affected area through Bracket, so other kinds of text can share the
// sequence.
int Font_RunTextFrame(int handle, FontTextFrame* frame) {
  GraphicsSystemState& g = GraphicsSystem;
  if (frame->text == nullptr || frame->text[0] == 0 || frame->length == 0 || g.emptyDrawArea) return 0;
  Graphics_ShellWaitWhileInactive();
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) {
    LogWriteUtf16(u"フォントハンドル値が異常です\n");
    return -1;
  }
  Graphics_Enter2DState();
  const bool textured = font->cache.textureMode != 0;
  // Subtraction is imitated only for textured fonts on a device that lacks it; software fonts
  // blend it themselves or go without.
  const bool subtract = g.blendMode == KV_BLEND_SUB && !g.nativeSubtract && textured;
  if (!subtract && !Mask_IsInUse()) return frame->Draw(font, textured);
  RECT rect;
  // False means the text cannot reach the draw area, so neither mask nor emulation is started.
  if (!frame->Bracket(font, &rect)) return 0;
  if (Mask_IsInUse()) {
    // The mask calls take a pointer they may write through; a copy keeps rect the same for every
    // later step.
    RECT copy = rect;
    Mask_PrepareBeforeDraw(&copy);
  }
  int result;
  if (subtract) {
    // The emulation lies inside the mask steps, so the mask is applied to the finished
    // subtraction.
    Graphics_SubtractEmulationBegin(&rect);
    result = frame->Draw(font, true);
    Graphics_SubtractEmulationEnd(&rect);
  } else {
    result = frame->Draw(font, textured);
  }
  if (Mask_IsInUse()) {
    RECT copy = rect;
    Mask_CompositeAfterDraw(&copy);
  }
  return result;
}

namespace {

// Position and path choice for unscaled text. The text pointer is only borrowed, so the caller's
// string must last until the run is over.
struct PlainFrame final : FontTextFrame {
  int x, y;
  float xF, yF;
  int intPosition;
  int Draw(FontHandleData* font, bool textured) override {
    return textured ? Font_DrawTextTextured(x, y, xF, yF, intPosition, text, length, color, font, edgeColor, vertical)
                    : Font_DrawTextSoftware(x, y, text, length, color, font, edgeColor, vertical);
  }
  bool Bracket(FontHandleData* font, RECT* rect) override {
    const RECT& area = GraphicsSystem.drawArea;
    const int H = font->metrics.height, e = font->metrics.extraHeight / 2;
    *rect = vertical ? RECT{x + e, y, x + 2 * e + H + 3, area.bottom} : RECT{x, y - e, area.right, y + H + 3};
    if (rect->left >= area.right) return false;
    // Keeps the area inside the draw area; a side lying outside moves to the nearest edge.
    auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); };
    rect->left = clamp(rect->left, area.left, area.right);
    rect->right = clamp(rect->right, area.left, area.right);
    rect->top = clamp(rect->top, area.top, area.bottom);
    rect->bottom = clamp(rect->bottom, area.top, area.bottom);
    return true;
  }
};

int WideCore(int x, int y, float xF, float yF, int intPosition, const WCHAR* text, int length, uint32_t color,
             int handle, uint32_t edgeColor, int vertical) {
  PlainFrame frame;
  frame.x = x, frame.y = y, frame.xF = xF, frame.yF = yF, frame.intPosition = intPosition;
  frame.text = text, frame.length = length, frame.color = color, frame.edgeColor = edgeColor;
  frame.vertical = vertical;
  return Font_RunTextFrame(handle, &frame);
}

int NarrowCore(int x, int y, float xF, float yF, int intPosition, const char* text, int64_t length, uint32_t color,
               int handle, uint32_t edgeColor, int vertical) {
  // The handle goes in by address and the lambda reads the same variable, so a handle changed by
  // the conversion call is the one drawn with.
  return Font_NarrowCall(text, length, &handle, [&](const WCHAR* wide, int units) {
    return WideCore(x, y, xF, yF, intPosition, wide, units, color, handle, edgeColor, vertical);
  });
}

// Cuts towards zero, so -0.5 becomes 0 and not -1.
int Trunc(float v) { return static_cast<int>(v); }

}  // namespace

int DrawTextWithFontW(int x, int y, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor,
                      int vertical) {
  // The 1 marks the integer position as the valid one; the floats are the same point.
  return WideCore(x, y, static_cast<float>(x), static_cast<float>(y), 1, text, length, color, font, edgeColor,
                  vertical);
}
int DrawTextWithFontFW(float x, float y, const WCHAR* text, int length, uint32_t color, int font,
                       uint32_t edgeColor, int vertical) {
  // The float position leads here. The truncated pair serves software-cached fonts, which are
  // placed on whole pixels.
  return WideCore(Trunc(x), Trunc(y), x, y, 0, text, length, color, font, edgeColor, vertical);
}
int DrawTextWithFontN(int x, int y, const char* text, int64_t length, uint32_t color, int font, uint32_t edgeColor,
                      int vertical) {
  return NarrowCore(x, y, static_cast<float>(x), static_cast<float>(y), 1, text, length, color, font, edgeColor,
                    vertical);
}
int DrawTextWithFontFN(float x, float y, const char* text, int64_t length, uint32_t color, int font,
                       uint32_t edgeColor, int vertical) {
  return NarrowCore(Trunc(x), Trunc(y), x, y, 0, text, length, color, font, edgeColor, vertical);
}
int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int vertical) {
  // There is no length to pass, so -1 stands for it.
  return DrawTextWithFontN(x, y, text, -1, color, font, edgeColor, vertical);
}
int DrawTextWithFontF(float x, float y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                      int vertical) {
  return DrawTextWithFontFN(x, y, text, -1, color, font, edgeColor, vertical);
}
int DrawTextDefault(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
  // The Default calls pass -2 in the place of a font handle and leave its meaning to the font
  // lookup.
  return DrawTextWithFont(x, y, text, color, -2, edgeColor, 0);
}
int DrawTextDefaultF(float x, float y, const char* text, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontF(x, y, text, color, -2, edgeColor, 0);
}
int DrawTextDefaultN(int x, int y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontN(x, y, text, length, color, -2, edgeColor, 0);
}
int DrawTextDefaultFN(float x, float y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontFN(x, y, text, length, color, -2, edgeColor, 0);
}
int DrawTextDefaultW(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor) {
  // Wide text skips the narrow conversion and goes straight to the frame.
  return DrawTextWithFontW(x, y, text, length, color, -2, edgeColor, 0);
}
int DrawTextDefaultFW(float x, float y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontFW(x, y, text, length, color, -2, edgeColor, 0);
}
int DrawVerticalTextDefault(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
  // The vertical calls differ from the horizontal ones only in this last argument.
  return DrawTextWithFont(x, y, text, color, -2, edgeColor, 1);
}
int DrawVerticalTextDefaultF(float x, float y, const char* text, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontF(x, y, text, color, -2, edgeColor, 1);
}
int DrawVerticalTextDefaultN(int x, int y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontN(x, y, text, length, color, -2, edgeColor, 1);
}
int DrawVerticalTextDefaultFN(float x, float y, const char* text, int64_t length, uint32_t color,
                              uint32_t edgeColor) {
  return DrawTextWithFontFN(x, y, text, length, color, -2, edgeColor, 1);
}
int DrawVerticalTextDefaultW(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor) {
  return DrawTextWithFontW(x, y, text, length, color, -2, edgeColor, 1);
}
int DrawVerticalTextDefaultFW(float x, float y, const WCHAR* text, int length, uint32_t color,
                              uint32_t edgeColor) {
  return DrawTextWithFontFW(x, y, text, length, color, -2, edgeColor, 1);
}
int DrawVerticalTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor) {
  return DrawTextWithFont(x, y, text, color, font, edgeColor, 1);
}
int DrawVerticalTextWithFontF(float x, float y, const char* text, uint32_t color, int font, uint32_t edgeColor) {
  return DrawTextWithFontF(x, y, text, color, font, edgeColor, 1);
}
int DrawVerticalTextWithFontN(int x, int y, const char* text, int64_t length, uint32_t color, int font,
                              uint32_t edgeColor) {
  return DrawTextWithFontN(x, y, text, length, color, font, edgeColor, 1);
}
int DrawVerticalTextWithFontFN(float x, float y, const char* text, int64_t length, uint32_t color, int font,
                               uint32_t edgeColor) {
  return DrawTextWithFontFN(x, y, text, length, color, font, edgeColor, 1);
}
int DrawVerticalTextWithFontW(int x, int y, const WCHAR* text, int length, uint32_t color, int font,
                              uint32_t edgeColor) {
  return DrawTextWithFontW(x, y, text, length, color, font, edgeColor, 1);
}
int DrawVerticalTextWithFontFW(float x, float y, const WCHAR* text, int length, uint32_t color, int font,
                               uint32_t edgeColor) {
  // Fractions of a pixel take effect only with a texture-cached font; a software one is drawn at
  // the truncated point.
  return DrawTextWithFontFW(x, y, text, length, color, font, edgeColor, 1);
}
