// Korvan: pixel transcoding. TranscodePixelRect converts a rectangle between any two
// ColorFormats through one order of decisions: wide channel formats, 4-bit and
// palette destinations, same-layout copies, the direct conversions of common pairs
// (bit-exact formulas that callers rely on), then the general per-channel conversion.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"

namespace {

// Everything a conversion needs, derived once per call.
struct Job {
  uint8_t* dst;  // top-left destination pixel of the rectangle
  int dstPitch;
  const ColorFormat* df;
  const uint8_t* src;  // top-left source pixel of the rectangle
  int srcPitch;
  const ColorFormat* sf;
  const uint8_t* alpha;  // top-left alpha-image pixel, or null
  int alphaPitch;
  const ColorFormat* af;
  // Both are above zero once a Job reaches a conversion, because TranscodePixelRect returns -1 for
  // an empty or inverted rectangle first. The mirrored column arithmetic relies on that.
  int width, height;
  // Most of these are 0 or 1, but dither keeps the caller's mode number. atc is set only when the
  // destination has alpha and neither the source nor an alpha image supplies it. skip is forced to
  // 0 when mirror is set, so the two never act together.
  int mirror, atc, dither, alphaOnly, alphaFromRed, skip, matchPalette;
  uint32_t transColor;
  // alphaFromSource is also true when the alpha comes from the alpha image. For an ARGB8
  // destination, a source without alpha plus an image sets both flags; a source with its own alpha
  // leaves alphaFromImage false, and the image's values are then not used.
  bool dstHasAlpha, alphaFromSource, alphaFromImage;
};

// A 4 by 4 grid holding the thresholds 0 to 15 once each, read as row (y & 3) and column (x & 3).
// Positions count from the rectangle's corner, not the image's, so converting an image in tiles
// whose sides are not multiples of 4 shifts the pattern.
const uint8_t DitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Destination pixel for source column x of a row, honouring mirror.
inline uint8_t* DstPixel(const Job& j, uint8_t* row, int x, int bpp) {
  // With width 10 and mirror set, source column 0 goes to destination column 9 and column 9 to
  // column 0. The source is still read from left to right.
  return row + (int64_t)(j.mirror ? j.width - 1 - x : x) * bpp;
}

// Calls f(source pixel pointer, destination pixel pointer, x, y) for every pixel.
template <typename F>
void ForEachPixel(const Job& j, int sbpp, int dbpp, F f) {
  // The row offset is computed in 64 bits, so large images do not overflow int, and a negative
  // pitch walks upwards from the first row.
  for (int y = 0; y < j.height; y++) {
    const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
    uint8_t* drow = j.dst + (int64_t)y * j.dstPitch;
    for (int x = 0; x < j.width; x++, s += sbpp) f(s, DstPixel(j, drow, x, dbpp), x, y);
  }
}

template <int Bytes>
inline uint32_t LoadN(const uint8_t* p) {
  // Bytes must be 1 to 4. With another value no branch is compiled in and the function would end
  // without returning a value.
  if constexpr (Bytes == 1) return p[0];
  if constexpr (Bytes == 2) return BaseImage_Load16(p);
  if constexpr (Bytes == 3) return BaseImage_Load24(p);
  if constexpr (Bytes == 4) return BaseImage_Load32(p);
}
template <int Bytes>
inline void StoreN(uint8_t* p, uint32_t v) {
  // Values wider than the pixel are cut to its low bits here, so a formula may leave spare high
  // bits in v only if they lie above the stored size.
  if constexpr (Bytes == 1) p[0] = (uint8_t)v;
  if constexpr (Bytes == 2) BaseImage_Store16(p, v);
  if constexpr (Bytes == 3) BaseImage_Store24(p, v);
  if constexpr (Bytes == 4) BaseImage_Store32(p, v);
}

// Whole-pixel conversion: each destination pixel is f(source pixel value). Tight
// rows without mirror, so the compiler can vectorise the common pairs.
template <int SB, int DB, typename F>
void MapPixels(const Job& j, F f) {
  for (int y = 0; y < j.height; y++) {
    const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
    uint8_t* d = j.dst + (int64_t)y * j.dstPitch;
    // The mirrored branch starts at the last destination column and steps left. The common-pair
    // formulas never come here with mirror set, but DirectKeyAlphaSameLayout and the table-driven
    // general conversion do, and depend on it.
    if (j.mirror) {
      d += (int64_t)(j.width - 1) * DB;
      for (int x = 0; x < j.width; x++, s += SB, d -= DB) StoreN<DB>(d, f(LoadN<SB>(s)));
    } else {
      for (int x = 0; x < j.width; x++, s += SB, d += DB) StoreN<DB>(d, f(LoadN<SB>(s)));
    }
  }
}

// A palette source through a 256-entry table of destination values.
template <int DB>
void MapPalette(const Job& j, const uint32_t (&table)[256]) {
  // The index is one source byte, so it cannot run past the 256 entries; the caller must have
  // filled all of them.
  MapPixels<1, DB>(j, [&](uint32_t i) { return table[i]; });
}

// ---------------------------------------------------------------------------
// Layout tests
// ---------------------------------------------------------------------------

inline bool Masks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b) {
  // The form without an alpha mask makes no demand on alpha in the call, while the longer form
  // passes one, with 0 for layouts such as XRGB8. Choosing between Is32RGB and IsXRGB8 therefore
  // decides which formats a conversion accepts.
  return BaseImage_HasMasks(f, depth, r, g, b);
}
inline bool Masks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return BaseImage_HasMasks(f, depth, r, g, b, a);
}
inline bool IsChannel8(const ColorFormat* f, int count) {
  return f->channelCount == count && f->bitsPerChannel == 8 && f->floatFlag == 0;
}
// Depth alone does not make a palette: an 8-bit format with a channel count of 1 is a plain
// channel format and must not be looked up in a palette.
inline bool IsPalette(const ColorFormat* f) { return f->channelCount == 0 && f->colorDepth == 8; }
inline bool Is32RGB(const ColorFormat* f) { return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF); }
inline bool Is32BGR(const ColorFormat* f) { return Masks(f, 32, 0xFF, 0xFF00, 0xFF0000); }
inline bool IsARGB8(const ColorFormat* f) { return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); }
inline bool IsXRGB8(const ColorFormat* f) { return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0); }
inline bool IsABGR8(const ColorFormat* f) { return Masks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000); }
inline bool IsXBGR8(const ColorFormat* f) { return Masks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0); }
inline bool IsRGB8(const ColorFormat* f) { return Masks(f, 24, 0xFF0000, 0xFF00, 0xFF); }
inline bool IsRGB8NoAlpha(const ColorFormat* f) { return Masks(f, 24, 0xFF0000, 0xFF00, 0xFF, 0); }
inline bool IsBGR8(const ColorFormat* f) { return Masks(f, 24, 0xFF, 0xFF00, 0xFF0000); }
inline bool IsR5G6B5(const ColorFormat* f) { return Masks(f, 16, 0xF800, 0x7E0, 0x1F, 0); }
inline bool Is555(const ColorFormat* f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F); }
inline bool IsX1R5G5B5(const ColorFormat* f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F, 0); }
inline bool IsA1R5G5B5(const ColorFormat* f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F, 0x8000); }
inline bool IsR5G5B5X1(const ColorFormat* f) { return Masks(f, 16, 0xF800, 0x7C0, 0x3E, 0); }
inline bool IsARGB4(const ColorFormat* f) { return Masks(f, 16, 0xF00, 0xF0, 0xF, 0xF000); }

inline bool IsR5G5B5A1(const ColorFormat* f) { return Masks(f, 16, 0xF800, 0x7C0, 0x3E, 0x1); }

// The first argument lands in the lowest bits. Arguments are not masked, so each one except the
// last must already be within 0 to 255 or it spills into its neighbour.
inline uint32_t Bytes4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a | b << 8 | c << 16 | d << 24; }
inline uint32_t Bytes3(uint32_t a, uint32_t b, uint32_t c) { return a | b << 8 | c << 16; }

// 8-bit channels into the 16-bit layouts.
inline uint32_t To565(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3; }
// Low bits are dropped, not rounded. For r=255, g=128, b=64 this gives 0x7C00 | 0x200 | 8 =
// 0x7E08, and To565 gives 0xFC08. b is shifted without a mask, so it must not exceed 255.
inline uint32_t To555(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; }

// ---------------------------------------------------------------------------
// Table D: common pairs
// ---------------------------------------------------------------------------

bool DirectCommonPairs(const Job& j) {
  // The first block whose test accepts the source decides the outcome. It either writes the whole
  // rectangle and returns true, or returns false with nothing written, so the caller can still run
  // GeneralConversion on the same job.
  const ColorFormat* s = j.sf;
  const ColorFormat* d = j.df;

  if (IsChannel8(s, 1)) {
    // A straight row copy is enough because DirectConversion has already turned away mirrored
    // jobs.
    if (IsChannel8(d, 1)) {
      for (int y = 0; y < j.height; y++)
        CopyBytes(j.dst + (int64_t)y * j.dstPitch, j.src + (int64_t)y * j.srcPitch, (uint64_t)j.width);
    } else if (IsChannel8(d, 2)) {
      // The value is repeated in both channels: 0x40 becomes 0x4040.
      MapPixels<1, 2>(j, [](uint32_t v) { return v * 0x101u; });
    } else if (Is32RGB(d) || Is32BGR(d)) {
      // All four bytes take the value, the top one included, so 0x40 becomes 0x40404040 and not an
      // opaque grey. Red and blue are equal, which is why one formula serves both channel orders.
      MapPixels<1, 4>(j, [](uint32_t v) { return v * 0x1010101u; });
    } else {
      return false;
    }
    return true;
  }

  // Into 32 bits the two-channel pixel is repeated in both halves, so 0x80FF becomes 0x80FF80FF.
  if (IsChannel8(s, 2)) {
    if (IsChannel8(d, 2))
      MapPixels<2, 2>(j, [](uint32_t v) { return v; });
    else if (Is32RGB(d) || Is32BGR(d))
      MapPixels<2, 4>(j, [](uint32_t v) { return v | v << 16; });
    else
      return false;
    return true;
  }

  if (IsPalette(s)) {
    uint32_t table[256];
    // The branch that fills the table also sets the pixel size. The destination does not change
    // during the loop, so the same branch runs for all 256 entries, and an unsupported destination
    // returns at the first entry before anything is written.
    int dbpp;
    for (int i = 0; i < 256; i++) {
      uint32_t e = BaseImage_PaletteValue(s->palette[i]);
      uint32_t r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF;
      // The top byte of a palette value counts as alpha only when the source format declares an
      // alpha width; otherwise the entry is taken as opaque.
      uint32_t a = s->alphaWidth != 0 ? e >> 24 : 0xFF;
      if (IsR5G6B5(d)) {
        table[i] = To565(r, g, b), dbpp = 2;
      } else if (IsX1R5G5B5(d)) {
        table[i] = To555(r, g, b), dbpp = 2;
      } else if (IsXRGB8(d)) {
        table[i] = e | 0xFF000000u, dbpp = 4;
      } else if (IsABGR8(d)) {
        table[i] = Bytes4(r, g, b, a), dbpp = 4;
      } else if (IsARGB8(d)) {
        table[i] = (e & 0xFFFFFF) | a << 24, dbpp = 4;
      } else {
        return false;
      }
    }
    if (dbpp == 2)
      MapPalette<2>(j, table);
    else
      MapPalette<4>(j, table);
    return true;
  }

  // This block stands above the alphaFromSource test because it carries source alpha through. Into
  // ABGR8 only red and blue change places: 0x80112233 becomes 0x80332211. Into XRGB8 the pixel is
  // copied whole, so the old alpha stays in the unused byte.
  if (IsARGB8(s)) {
    if (IsABGR8(d))
      MapPixels<4, 4>(j, [](uint32_t p) { return (p & 0xFF00FF00u) | (p >> 16 & 0xFF) | (p & 0xFF) << 16; });
    else if (IsXRGB8(d))
      MapPixels<4, 4>(j, [](uint32_t p) { return p; });
    else
      return false;
    return true;
  }

  if (IsRGB8(s)) {
    if (IsR5G6B5(d))
      MapPixels<3, 2>(j, [](uint32_t p) { return To565(p >> 16, p >> 8 & 0xFF, p & 0xFF); });
    else if (IsX1R5G5B5(d))
      MapPixels<3, 2>(j, [](uint32_t p) { return To555(p >> 16, p >> 8 & 0xFF, p & 0xFF); });
    else if (Is32RGB(d))
      MapPixels<3, 4>(j, [](uint32_t p) { return p | 0xFF000000u; });
    else if (Is32BGR(d))
      MapPixels<3, 4>(j, [](uint32_t p) { return Bytes4(p >> 16, p >> 8 & 0xFF, p & 0xFF, 0xFF); });
    else
      return false;
    return true;
  }

  if (IsBGR8(s)) {  // byte 0 is red
    // p >> 16 is passed as blue, which To565 and To555 do not mask, so this relies on a 24-bit
    // load leaving the top byte clear. The 555 formula below also sets bit 15, whereas the one for
    // RGB8 sources leaves it 0.
    if (IsR5G6B5(d))
      MapPixels<3, 2>(j, [](uint32_t p) { return To565(p & 0xFF, p >> 8 & 0xFF, p >> 16); });
    else if (Is555(d))
      MapPixels<3, 2>(j, [](uint32_t p) { return To555(p & 0xFF, p >> 8 & 0xFF, p >> 16) | 0x8000; });
    else if (Is32RGB(d))
      MapPixels<3, 4>(j, [](uint32_t p) { return Bytes4(p >> 16, p >> 8 & 0xFF, p & 0xFF, 0xFF); });
    else if (Is32BGR(d))
      MapPixels<3, 4>(j, [](uint32_t p) { return p | 0xFF000000u; });
    else
      return false;
    return true;
  }

  if (IsA1R5G5B5(s)) {
    if (!IsABGR8(d)) return false;
    MapPixels<2, 4>(j, [](uint32_t p) {
      // Five-bit channels are only shifted up, so 31 becomes 248. The general conversion widens 31
      // to 255, so dropping this pair in favour of it would change the output. The single alpha
      // bit becomes 0 or 0xFF.
      return Bytes4((p >> 10 & 0x1F) << 3, (p >> 5 & 0x1F) << 3, (p & 0x1F) << 3, (p & 0x8000) ? 0xFF : 0);
    });
    return true;
  }

  if (j.alphaFromSource) return false;  // the remaining rows need a source without alpha

  if (IsXRGB8(s)) {
    // XRGB8 into ARGB8 has no formula here. The false return sends it to ConvertPlainByTables,
    // which adds full alpha because the source has none.
    if (IsR5G6B5(d))
      MapPixels<4, 2>(j, [](uint32_t p) { return (p >> 8 & 0xF800) | (p >> 5 & 0x7E0) | (p >> 3 & 0x1F); });
    else if (IsX1R5G5B5(d))
      MapPixels<4, 2>(j, [](uint32_t p) { return (p >> 9 & 0x7C00) | (p >> 6 & 0x3E0) | (p >> 3 & 0x1F); });
    else if (IsABGR8(d))
      MapPixels<4, 4>(j, [](uint32_t p) { return Bytes4(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, 0xFF); });
    else
      return false;
    return true;
  }

  if (IsXBGR8(s)) {
    // Red is in the low byte here, so the formula swaps red and blue. It also writes 0xFF into the
    // top byte for both destinations, whatever the source held there.
    if (IsXRGB8(d) || IsARGB8(d))
      MapPixels<4, 4>(j, [](uint32_t p) { return Bytes4(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, 0xFF); });
    else if (IsR5G6B5(d))
      MapPixels<4, 2>(j, [](uint32_t p) { return (p >> 19 & 0x1F) | (p >> 5 & 0x7E0) | (p & 0xF8) << 8; });
    else if (IsX1R5G5B5(d))
      MapPixels<4, 2>(j, [](uint32_t p) { return (p >> 19 & 0x1F) | (p >> 6 & 0x3E0) | (p & 0xF8) << 7; });
    else
      return false;
    return true;
  }

  if (IsR5G6B5(s)) {
    // Widening shifts zeros in at the bottom: white, 0xFFFF, becomes 0xF8FCF8. The XRGB8 formula
    // leaves the top byte 0, while the ABGR8 one sets it to 0xFF.
    if (IsRGB8NoAlpha(d))
      MapPixels<2, 3>(j, [](uint32_t p) { return Bytes3((p & 0x1F) << 3, (p >> 5 & 0x3F) << 2, (p >> 11) << 3); });
    else if (IsXRGB8(d))
      MapPixels<2, 4>(j, [](uint32_t p) { return (p >> 11) << 19 | (p >> 5 & 0x3F) << 10 | (p & 0x1F) << 3; });
    else if (IsABGR8(d))
      MapPixels<2, 4>(j, [](uint32_t p) {
        return 0xFF000000u | (p & 0x1F) << 19 | (p >> 5 & 0x3F) << 10 | (p >> 11) << 3;
      });
    else if (IsX1R5G5B5(d))
      MapPixels<2, 2>(j, [](uint32_t p) { return ((p >> 1) & 0x7FE0) | (p & 0x1F); });
    else if (IsA1R5G5B5(d))
      MapPixels<2, 2>(j, [](uint32_t p) { return ((p >> 1) & 0x7FE0) | (p & 0x1F) | 0x8000; });
    else
      return false;
    return true;
  }

  if (IsX1R5G5B5(s)) {
    // Keeping six low bits, not five, copies green's lowest bit into the extra green bit of 565.
    // Green 31 becomes 63, 1 becomes 3 and 2 becomes 4. The mask on the shifted part drops the old
    // bit 15.
    if (IsR5G6B5(d))
      MapPixels<2, 2>(j, [](uint32_t p) { return ((p << 1) & 0xFFC0) | (p & 0x3F); });
    else if (IsA1R5G5B5(d))
      MapPixels<2, 2>(j, [](uint32_t p) { return p | 0x8000; });
    else if (IsARGB4(d))
      MapPixels<2, 2>(j, [](uint32_t p) {
        // Each channel loses its lowest bit, so 31 becomes 15 and 16 becomes 8, and the alpha
        // nibble is set to full.
        return 0xF000 | ((p >> 10 & 0x1F) >> 1) << 8 | ((p >> 5 & 0x1F) >> 1) << 4 | (p & 0x1F) >> 1;
      });
    else if (IsARGB8(d))
      MapPixels<2, 4>(j, [](uint32_t p) {
        return 0xFF000000u | (p >> 10 & 0x1F) << 19 | (p >> 5 & 0x1F) << 11 | (p & 0x1F) << 3;
      });
    else if (IsABGR8(d))
      MapPixels<2, 4>(j, [](uint32_t p) {
        return 0xFF000000u | (p & 0x1F) << 19 | (p >> 5 & 0x1F) << 11 | (p >> 10 & 0x1F) << 3;
      });
    else
      return false;
    return true;
  }

  if (IsR5G5B5X1(s)) {
    // Unlike the X1R5G5B5 formula, this one leaves the sixth green bit 0, so green 31 becomes 62
    // and not 63.
    if (IsR5G6B5(d))
      MapPixels<2, 2>(j, [](uint32_t p) { return (p & 0xFFC0) | ((p >> 1) & 0x1F); });
    else if (Masks(d, 16, 0x7C00, 0x3E0, 0x1F, 0) || Masks(d, 16, 0x7C00, 0x3E0, 0x1F, 0x8000))
      MapPixels<2, 2>(j, [](uint32_t p) { return (p >> 1) | 0x8000; });
    else if (IsARGB4(d))
      MapPixels<2, 2>(j, [](uint32_t p) {
        return 0xF000 | ((p >> 11) >> 1) << 8 | ((p >> 6 & 0x1F) >> 1) << 4 | (p >> 1 & 0x1F) >> 1;
      });
    else if (IsABGR8(d))
      MapPixels<2, 4>(j, [](uint32_t p) {
        return 0xFF000000u | (p >> 1 & 0x1F) << 19 | (p >> 6 & 0x1F) << 11 | (p >> 11) << 3;
      });
    else if (IsARGB8(d))
      MapPixels<2, 4>(j, [](uint32_t p) {
        return 0xFF000000u | (p >> 11) << 19 | (p >> 6 & 0x1F) << 11 | (p >> 1 & 0x1F) << 3;
      });
    else
      return false;
    return true;
  }
  // No block knows this source layout, so the pair goes to the general conversion.
  return false;
}

// ---------------------------------------------------------------------------
// Table C: alpha from the transparent colour
// ---------------------------------------------------------------------------

bool DirectTransColorAlpha(const Job& j) {
  const ColorFormat* s = j.sf;
  const ColorFormat* d = j.df;
  // The key is 0xRRGGBB. Palette and 24-bit sources are compared with the whole 32-bit value, so
  // its top byte matters there; the 32-bit and 16-bit sources below use only the low 24 bits.
  const uint32_t key = j.transColor;
  const uint32_t tr = key >> 16 & 0xFF, tg = key >> 8 & 0xFF, tb = key & 0xFF;

  if (IsPalette(s)) {
    uint32_t table[256];
    for (int i = 0; i < 256; i++) {
      uint32_t e = BaseImage_PaletteValue(s->palette[i]);
      // The match is made on the full palette value before narrowing. With key 0xFF0000, an entry
      // of 0xFE0000 stays opaque in A1R5G5B5 although both colours narrow to 0x7C00.
      bool match = e == key;
      uint32_t r = e >> 16 & 0xFF, g = e >> 8 & 0xFF, b = e & 0xFF;
      if (IsA1R5G5B5(d))
        table[i] = (e >> 9 & 0x7C00) | (e >> 6 & 0x3E0) | (e >> 3 & 0x1F) | (match ? 0 : 0x8000);
      else if (IsARGB8(d))
        table[i] = (e & 0xFFFFFF) | (match ? 0 : 0xFF000000u);
      else if (IsABGR8(d))
        table[i] = Bytes4(r, g, b, match ? 0 : 0xFF);
      else
        return false;
    }
    if (IsA1R5G5B5(d))
      MapPalette<2>(j, table);
    else
      MapPalette<4>(j, table);
    return true;
  }

  if (IsRGB8(s) || IsBGR8(s)) {
    const bool bgr = IsBGR8(s);
    // Both byte orders are brought to the key's order first, so the comparison and the destination
    // formulas below are written once.
    auto rgb = [bgr](uint32_t p) { return bgr ? Bytes3(p >> 16, p >> 8 & 0xFF, p & 0xFF) : p; };  // 0xRRGGBB
    if (IsA1R5G5B5(d))
      MapPixels<3, 2>(j, [&](uint32_t p) {
        uint32_t c = rgb(p);
        return To555(c >> 16, c >> 8 & 0xFF, c & 0xFF) | (c == key ? 0 : 0x8000);
      });
    else if (IsARGB8(d))
      MapPixels<3, 4>(j, [&](uint32_t p) {
        uint32_t c = rgb(p);
        return c | (c == key ? 0 : 0xFF000000u);
      });
    else if (IsABGR8(d))
      MapPixels<3, 4>(j, [&](uint32_t p) {
        uint32_t c = rgb(p);
        return Bytes4(c >> 16, c >> 8 & 0xFF, c & 0xFF, c == key ? 0 : 0xFF);
      });
    else
      return false;
    return true;
  }

  if (IsXRGB8(s) && !j.alphaFromSource) {
    // XRGB8 into ARGB8 never reaches this point with keying on: the colour masks are equal, so
    // DirectKeyAlphaSameLayout has already handled it.
    if (!IsABGR8(d)) return false;
    MapPixels<4, 4>(j, [&](uint32_t p) {
      // The unused top byte of the source pixel is left out, so whatever it holds cannot prevent a
      // match.
      bool match = (p & 0xFFFFFF) == (key & 0xFFFFFF);
      return Bytes4(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, match ? 0 : 0xFF);
    });
    return true;
  }

  // The key is cut to the precision of each 16-bit layout. For 0xFF8040 the fields are 31, 16 and
  // 8, giving key5551 = 0xFC10 and key1555 = 0x7E08.
  const uint32_t key5551 = (tr >> 3) << 11 | (tg >> 3) << 6 | (tb >> 3) << 1;
  const uint32_t key1555 = (tr >> 3) << 10 | (tg >> 3) << 5 | (tb >> 3);

  if (IsR5G6B5(s)) {
    const uint32_t key565 = (tr >> 3) << 11 | (tg >> 2) << 5 | (tb >> 3);
    if (IsR5G5B5A1(d))
      MapPixels<2, 2>(j, [&](uint32_t p) {
        // The pixel is compared after green has lost its sixth bit, so for a key green of 128 the
        // source greens 32 and 33 both match. The 32-bit destinations below compare in 565 form,
        // where only 32 does.
        uint32_t c = (p & 0xFFC0) | ((p & 0x1F) << 1);
        return c == key5551 ? c : c | 1;
      });
    else if (IsA1R5G5B5(d))
      MapPixels<2, 2>(j, [&](uint32_t p) {
        uint32_t c = ((p >> 1) & 0x7FE0) | (p & 0x1F);
        return c == key1555 ? c : c | 0x8000;
      });
    else if (IsARGB8(d))
      MapPixels<2, 4>(j, [&](uint32_t p) {
        return (p >> 11) << 19 | (p >> 5 & 0x3F) << 10 | (p & 0x1F) << 3 | (p == key565 ? 0 : 0xFF000000u);
      });
    else if (IsABGR8(d))
      MapPixels<2, 4>(j, [&](uint32_t p) {
        return (p & 0x1F) << 19 | (p >> 5 & 0x3F) << 10 | (p >> 11) << 3 | (p == key565 ? 0 : 0xFF000000u);
      });
    else
      return false;
    return true;
  }

  if (IsX1R5G5B5(s)) {
    if (IsR5G5B5A1(d))
      MapPixels<2, 2>(j, [&](uint32_t p) {
        // Bit 15 is unused in the source and is removed before the comparison and the shift.
        uint32_t c = (p & 0x7FFF) << 1;
        return c == key5551 ? c : c | 1;
      });
    else if (IsA1R5G5B5(d))
      MapPixels<2, 2>(j, [&](uint32_t p) {
        uint32_t c = p & 0x7FFF;
        return c == key1555 ? c : c | 0x8000;
      });
    else if (IsARGB8(d))
      MapPixels<2, 4>(j, [&](uint32_t p) {
        return (p >> 10 & 0x1F) << 19 | (p >> 5 & 0x1F) << 11 | (p & 0x1F) << 3 | (p == key1555 ? 0 : 0xFF000000u);
      });
    else if (IsABGR8(d))
      MapPixels<2, 4>(j, [&](uint32_t p) {
        return (p & 0x1F) << 19 | (p >> 5 & 0x1F) << 11 | (p >> 10 & 0x1F) << 3 | (p == key1555 ? 0 : 0xFF000000u);
      });
    else
      return false;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// B1: alpha from the transparent colour between equal colour layouts
// ---------------------------------------------------------------------------

template <int B>
void KeyAlpha(const Job& j, uint32_t key, uint32_t keep, uint32_t alphaMask) {
  MapPixels<B, B>(j, [=](uint32_t p) {
    // For 32-bit pixels, keep sets the bits outside the colour channels, so filler does not affect
    // the match. With a packed key of 0xFFFF0000, the pixel 0x00FF0000 becomes 0xFFFF0000,
    // matches, and is stored with its alpha bits cleared. Other pixels get their alpha bits set.
    uint32_t v = p | keep;
    return v == key ? v & ~alphaMask : v | alphaMask;
  });
}

// Requires equal depth and equal colour masks in source and destination, which DirectConversion
// checks. No channel is moved or rescaled, so dithering has nothing to do, and mirroring is
// handled in MapPixels.
void DirectKeyAlphaSameLayout(const Job& j) {
  const ColorFormat* d = j.df;
  uint32_t key = PackColorForFormat(d, j.transColor >> 16 & 0xFF, j.transColor >> 8 & 0xFF, j.transColor & 0xFF, 255);
  uint32_t keep = ~(d->redMask | d->greenMask | d->blueMask);
  switch (d->colorDepth) {
    case 32: KeyAlpha<4>(j, key, keep, d->alphaMask); break;
    case 24: KeyAlpha<3>(j, key, 0, d->alphaMask); break;
    case 16: KeyAlpha<2>(j, key, 0, d->alphaMask); break;
    case 8: KeyAlpha<1>(j, key, 0, d->alphaMask); break;
  }
}

// Order of the direct conversions; false sends the pair to the general conversion.
bool DirectConversion(const Job& j) {
  if (j.skip) {
    // One pair has a fast skipping loop. Other pairs return false, and ConvertPlain does the
    // skipping for them.
    if (j.alphaOnly || j.alphaFromRed || j.atc || j.alpha || j.alphaFromSource) return false;
    if (!IsXRGB8(j.sf) || !IsARGB8(j.df)) return false;
    const uint32_t key = j.transColor & 0xFFFFFF;
    for (int y = 0; y < j.height; y++) {
      const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
      uint8_t* d = j.dst + (int64_t)y * j.dstPitch;
      for (int x = 0; x < j.width; x++, s += 4, d += 4) {
        uint32_t p = BaseImage_Load32(s);
        // A pixel of the key colour is not stored at all, so the destination keeps what it had
        // there; the others are written opaque.
        if ((p & 0xFFFFFF) != key) BaseImage_Store32(d, p | 0xFF000000u);
      }
    }
    return true;
  }
  const ColorFormat* s = j.sf;
  const ColorFormat* d = j.df;
  // This must stay ahead of the next test, which rejects mirrored and dithered jobs that this path
  // can serve. An alpha image cannot be present here, since it would have kept atc at 0.
  if (j.dstHasAlpha && j.atc && !j.alphaOnly && !j.alphaFromRed && s->colorDepth == d->colorDepth &&
      s->redMask == d->redMask && s->greenMask == d->greenMask && s->blueMask == d->blueMask) {
    DirectKeyAlphaSameLayout(j);
    return true;
  }
  // The direct formulas look at nothing but the pixel value, or that value and the key, so a job
  // with one of these options has to take the general route.
  if (j.dither || j.alphaOnly || j.alphaFromRed || j.mirror || j.alpha) return false;
  return j.atc ? DirectTransColorAlpha(j) : DirectCommonPairs(j);
}

// ---------------------------------------------------------------------------
// General conversion
// ---------------------------------------------------------------------------

enum PixelKind { KIND_NONE, KIND_F32, KIND_F16, KIND_U16, KIND_8, KIND_16, KIND_24, KIND_32 };

PixelKind KindOf(const ColorFormat* f) {
  if (f->channelCount != 0) {
    if (f->floatFlag && f->bitsPerChannel == 32) return KIND_F32;
    if (f->floatFlag && f->bitsPerChannel == 16) return KIND_F16;
    if (!f->floatFlag && f->bitsPerChannel == 16) return KIND_U16;
    return KIND_NONE;  // 8-bit channel formats convert only in the direct pairs
  }
  // With no channel count the depth alone decides, and 8 bits means palette indices. Other depths
  // have no kind, and GeneralConversion then writes nothing.
  switch (f->colorDepth) {
    case 8: return KIND_8;
    case 16: return KIND_16;
    case 24: return KIND_24;
    case 32: return KIND_32;
  }
  return KIND_NONE;
}

inline bool IsWideKind(PixelKind k) { return k == KIND_F32 || k == KIND_F16 || k == KIND_U16; }

// One pixel of a wide channel format as four floats or four 16-bit values; channels
// beyond the format's count are full.
void ReadWide(const uint8_t* p, PixelKind kind, int count, float* f, uint32_t* u) {
  // Only one array is filled: f for the two float kinds, u for 16-bit integers. The other stays
  // uninitialised, so callers must test the kind before reading. A two-channel pixel comes back
  // with blue and alpha at full.
  for (int c = 0; c < 4; c++) {
    if (kind == KIND_F32) {
      float v = 1.0f;
      if (c < count) std::memcpy(&v, p + 4 * c, 4);
      f[c] = v;
    } else if (kind == KIND_F16) {
      f[c] = c < count ? HalfToFloat(BaseImage_Load16(p + 2 * c)) : 1.0f;
    } else {
      u[c] = c < count ? BaseImage_Load16(p + 2 * c) : 0xFFFF;
    }
  }
}

// Values are clamped and then truncated: 0.5 gives 32767 here and 127 in FloatTo8. A NaN fails
// both comparisons and gives 0, so it never reaches the integer cast.
inline uint32_t FloatTo16(float v) { return v > 1.0f ? 0xFFFF : v > 0.0f ? (uint32_t)(v * 65535.0f) : 0; }
inline uint32_t FloatTo8(float v) { return v > 1.0f ? 255 : v > 0.0f ? (uint32_t)(v * 255.0f) : 0; }

// Into a wide destination: the intermediate values of the source, written as the
// destination's first channel-count channels.
void ConvertIntoWide(const Job& j, PixelKind sk, PixelKind dk) {
  // Of the job's options only mirror has an effect in this function, through ForEachPixel.
  const ColorFormat* s = j.sf;
  const ColorFormat* d = j.df;
  const int sbpp = s->bytesPerPixel, dbpp = d->bytesPerPixel, count = d->channelCount;
  const uint32_t masks[4] = {s->redMask, s->greenMask, s->blueMask, s->alphaMask};
  const uint8_t shifts[4] = {s->redShift, s->greenShift, s->blueShift, s->alphaShift};
  const bool destFloat = dk != KIND_U16;
  ForEachPixel(j, sbpp, dbpp, [&](const uint8_t* sp, uint8_t* dp, int, int) {
    float f[4];
    uint32_t u[4];
    if (IsWideKind(sk)) {
      ReadWide(sp, sk, s->channelCount, f, u);
      // After this step the array that matches the destination is the valid one: f for float
      // destinations, u for 16-bit integers.
      if (sk == KIND_U16 && destFloat)
        for (int c = 0; c < 4; c++) f[c] = (float)(u[c] / 65535.0);
      else if (sk != KIND_U16 && !destFloat)
        for (int c = 0; c < 4; c++) u[c] = FloatTo16(f[c]);
    } else {
      // A palette index is replaced by its colour first, so the format's masks then apply to the
      // looked-up value just as they do to a packed pixel.
      uint32_t p = sk == KIND_8 ? BaseImage_PaletteValue(s->palette[sp[0]]) : BaseImage_LoadPixel(sp, sbpp);
      for (int c = 0; c < 4; c++) {
        // m is the channel's largest value. It is 0 when the source lacks the channel, which then
        // counts as full; the test also avoids dividing by zero. A 5-bit 16 becomes 16 * 65535 /
        // 31 = 33824, and the product is formed in 64 bits because wide fields would overflow 32.
        uint32_t m = masks[c] >> shifts[c];
        uint32_t v = (p & masks[c]) >> shifts[c];
        if (destFloat)
          f[c] = m == 0 ? 1.0f : (float)v / (float)m;
        else
          u[c] = m == 0 ? 0xFFFF : (uint32_t)((uint64_t)v * 65535 / m);
      }
    }
    // The extra bound keeps a format that declares more than four channels from reading past f and
    // u.
    for (int c = 0; c < count && c < 4; c++) {
      if (dk == KIND_F32)
        std::memcpy(dp + 4 * c, &f[c], 4);
      else if (dk == KIND_F16)
        BaseImage_Store16(dp + 2 * c, FloatToHalf(f[c]));
      else
        BaseImage_Store16(dp + 2 * c, u[c]);
    }
  });
}

// One channel of the general conversion: where it is read, how it is rescaled and
// dithered, and where it is written.
struct ChannelPlan {
  uint32_t srcMask;
  int srcShift;
  uint32_t srcMax;  // source mask >> shift
  int diff;         // source width - destination width; 0 when not rescaling
  uint32_t dstMax;
  int dstShift;
  uint32_t dstMask;
  // The remainder of dither mode 2, always below 1 << diff between calls. Only Setup clears it, so
  // within one conversion it runs on from the end of a row into the next.
  uint32_t carry;
  uint8_t widen[256];  // rescaled values for source fields up to 8 bits
  bool useTable;

  // Must run before Rescale or Dither, since the members have no initial values. Both masks and
  // shifts must describe the same channel.
  void Setup(uint32_t sMask, int sShift, int widthDiff, uint32_t dMask, int dShift) {
    srcMask = sMask;
    srcShift = sShift;
    srcMax = sMask >> sShift;
    diff = widthDiff;
    dstMask = dMask;
    dstShift = dShift;
    dstMax = dMask >> dShift;
    carry = 0;
    // With diff 0 the value passes unchanged and needs no table, and fields above 255 would not
    // fit one, so those are worked out on each call.
    useTable = srcMax != 0 && srcMax < 256 && diff != 0;
    if (useTable)
      for (uint32_t v = 0; v <= srcMax; v++) widen[v] = (uint8_t)RescaleSlow(v);
  }

  uint32_t RescaleSlow(uint32_t v) const {
    if (diff == 0 || srcMax == 0) return v;
    // Narrowing simply drops the low bits. Shifts of 32 or more are undefined in C++, hence the
    // explicit zero here and below.
    if (diff > 0) return diff >= 32 ? 0 : v >> diff;
    int k = -diff;
    if (k >= 32) return 0;
    // The new low bits grow in proportion to the value, so 0 stays 0 and the maximum stays the
    // maximum. From 5 to 8 bits, 16 gives 128 + 16 * 7 / 31 = 131, and 31 gives 248 + 7 = 255.
    return (v << k) + (uint32_t)((uint64_t)v * ((1ull << k) - 1) / srcMax);
  }
  uint32_t Rescale(uint32_t v) const { return useTable && v <= srcMax ? widen[v] : RescaleSlow(v); }

  // Adds one destination step where the dropped bits call for it; limits to the mask.
  uint32_t Dither(uint32_t value, uint32_t field, int mode, int threshold) {
    if (diff > 0 && diff < 32) {
      // cut holds the bits that narrowing dropped. When it is 0 the colour was exact, and mode 1
      // leaves it alone at every threshold.
      uint32_t cut = field & ((1u << diff) - 1);
      if (mode == 1) {
        // The threshold is scaled to the size of the dropped part. With diff 3 and threshold 10
        // the limit is 80 / 16 = 5, so a cut of 6 or 7 moves up one step; with threshold 15 the
        // limit is 7 and nothing does.
        if (cut > ((uint32_t)threshold << diff) / 16) value++;
      } else if (mode == 2) {
        // The loss is saved up until it is worth a whole step. With diff 3 and a steady cut of 5,
        // carry goes 5, then 10, which raises the value and leaves 2, then 7, then 12, which
        // raises it again and leaves 4.
        carry += cut;
        if (carry > (1u << diff) - 1) {
          value++;
          carry &= (1u << diff) - 1;
        }
      }
    }
    // Without this limit a raised full value, such as 31 + 1 in five bits, would lose its top bit
    // under the destination mask and turn bright pixels black.
    return value > dstMax ? dstMax : value;
  }
};

void ConvertPlain(const Job& j, PixelKind sk, PixelKind dk) {
  const ColorFormat* d = j.df;
  // A wide source is seen through the ARGB8 layout.
  ColorFormat argb8;
  const bool srcWide = IsWideKind(sk);
  if (srcWide) InitColorFormatARGB8(&argb8);
  const ColorFormat* s = srcWide ? &argb8 : j.sf;
  const ColorFormat* a = j.af;

  int atc = j.atc, skip = j.skip;
  bool fromImage = j.alphaFromImage;
  // Key alpha, skipping and the alpha image are turned off for wide sources, so below this point
  // the local copies must be used and not the fields of j.
  if (srcWide) atc = skip = 0, fromImage = false;
  const bool atcActive = atc && j.dstHasAlpha;

  // One decision covers all four channels. If the red and green widths agree, and the image's
  // width fits where it is used, each plan gets a diff of 0, so blue and alpha also pass unscaled
  // and dithering is off.
  const bool rescale = s->redWidth != d->redWidth || s->greenWidth != d->greenWidth ||
                       (fromImage && a->redWidth != d->alphaWidth);
  ChannelPlan plan[4];
  auto diffOf = [&](int sw, int dw) { return rescale ? sw - dw : 0; };
  plan[0].Setup(s->redMask, s->redShift, diffOf(s->redWidth, d->redWidth), d->redMask, d->redShift);
  plan[1].Setup(s->greenMask, s->greenShift, diffOf(s->greenWidth, d->greenWidth), d->greenMask, d->greenShift);
  plan[2].Setup(s->blueMask, s->blueShift, diffOf(s->blueWidth, d->blueWidth), d->blueMask, d->blueShift);
  // The fourth plan reads the alpha image's red channel, or else the source's own alpha, but
  // writes the destination's alpha either way.
  if (fromImage)
    plan[3].Setup(a->redMask, a->redShift, diffOf(a->redWidth, d->alphaWidth), d->alphaMask, d->alphaShift);
  else
    plan[3].Setup(s->alphaMask, s->alphaShift, diffOf(s->alphaWidth, d->alphaWidth), d->alphaMask, d->alphaShift);
  const uint32_t dstFullAlpha = d->alphaMask >> d->alphaShift;
  const int dither = rescale ? j.dither : 0;

  // The transparent colour's fields in the source layout.
  uint32_t transFields[3] = {0, 0, 0};
  // The key is packed into the source layout and split with the same masks as the pixels, so both
  // lose the same precision before being compared.
  if (atcActive) {
    uint32_t t = PackColorForFormat(j.sf, j.transColor >> 16 & 0xFF, j.transColor >> 8 & 0xFF, j.transColor & 0xFF, 255);
    // For a palette source the packed value is an index, and it is turned back into that entry's
    // colour. The match is therefore by colour, and several indices with the same colour all
    // become transparent.
    if (sk == KIND_8) t = BaseImage_PaletteValue(s->palette[t & 0xFF]);
    for (int c = 0; c < 3; c++) transFields[c] = (t & plan[c].srcMask) >> plan[c].srcShift;
  }
  // Skip comparison: a palette source compares its index, others their channel bits.
  const uint32_t channelBits = s->redMask | s->greenMask | s->blueMask | s->alphaMask;
  // Skipping reads transColor as a raw pixel in the source's own layout, whereas key alpha reads
  // it as 0xRRGGBB.
  uint32_t skipValue = (uint32_t)j.transColor;
  if (!atcActive) {
    if (sk == KIND_16) skipValue &= 0xFFFF & channelBits;
    else if (sk == KIND_24) skipValue &= 0xFFFFFF & channelBits;
    else if (sk == KIND_32) skipValue &= channelBits;
  }
  if (sk == KIND_8) skipValue = (uint32_t)j.transColor & 0xFF;

  const int sbpp = j.sf->bytesPerPixel, dbpp = d->bytesPerPixel;
  const int abpp = a->bytesPerPixel;
  const PixelKind ak = a->colorDepth == 8 ? KIND_8 : a->colorDepth == 24 ? KIND_24 : a->colorDepth == 32 ? KIND_32 : KIND_16;

  for (int y = 0; y < j.height; y++) {
    const uint8_t* sp = j.src + (int64_t)y * j.srcPitch;
    const uint8_t* ap = j.alpha ? j.alpha + (int64_t)y * j.alphaPitch : nullptr;
    uint8_t* drow = j.dst + (int64_t)y * j.dstPitch;
    for (int x = 0; x < j.width; x++, sp += sbpp, ap = ap ? ap + abpp : nullptr) {
      uint32_t p;
      if (srcWide) {
        float f[4];
        uint32_t u[4];
        ReadWide(sp, sk, j.sf->channelCount, f, u);
        uint32_t c8[4];
        // 16-bit channels keep their high byte and floats are clamped and truncated, so every wide
        // source becomes an 8-bit ARGB pixel before the common steps.
        for (int c = 0; c < 4; c++) c8[c] = sk == KIND_U16 ? u[c] >> 8 : FloatTo8(f[c]);
        p = c8[3] << 24 | c8[0] << 16 | c8[1] << 8 | c8[2];
      } else if (sk == KIND_8) {
        if (skip && sp[0] == skipValue) continue;
        p = BaseImage_PaletteValue(s->palette[sp[0]]);
      } else {
        p = BaseImage_LoadPixel(sp, sbpp);
        // Skipping leaves the loop body before the store, so the destination pixel keeps its
        // content, and the dither carry does not change either.
        if (skip && (p & channelBits) == skipValue) continue;
      }

      uint32_t field[4];
      for (int c = 0; c < 3; c++) field[c] = (p & plan[c].srcMask) >> plan[c].srcShift;
      uint32_t alphaField = (p & s->alphaMask) >> s->alphaShift;
      uint32_t alphaValue;
      bool alphaRescaled = true;
      if (atcActive) {
        bool match = field[0] == transFields[0] && field[1] == transFields[1] && field[2] == transFields[2];
        alphaValue = match ? 0 : dstFullAlpha;
        // dstFullAlpha and 0 are already in destination units, so they must bypass the rescaling.
        alphaRescaled = false;
      } else {
        if (fromImage) {
          uint32_t av = ak == KIND_8 ? BaseImage_PaletteValue(a->palette[ap[0]])
                                     : BaseImage_LoadPixel(ap, ak == KIND_24 ? 3 : ak == KIND_32 ? 4 : 2);
          alphaField = (av & a->redMask) >> a->redShift;
          alphaValue = alphaField;
        } else if (s->alphaWidth == 0) {
          alphaValue = dstFullAlpha;
          alphaRescaled = false;
        } else if (d->alphaMask == 0) {
          alphaValue = 0;
        } else {
          alphaValue = alphaField;
        }
        // Red, still in source units, takes the place of whichever alpha was chosen above. This
        // sits in the branch without key alpha, so a key match is not overridden.
        if (j.alphaFromRed) alphaValue = field[0];
      }
      // Kept for dithering, which needs the bits before rescaling. It is 0 when neither the source
      // nor an image has alpha, so no step is added then.
      field[3] = alphaField;

      uint32_t out[4];
      for (int c = 0; c < 3; c++) out[c] = plan[c].Rescale(field[c]);
      out[3] = alphaRescaled ? plan[3].Rescale(alphaValue) : alphaValue;
      if (dither) {
        int t = DitherMatrix[(y & 3) * 4 + (x & 3)];
        for (int c = 0; c < 4; c++) out[c] = plan[c].Dither(out[c], field[c], dither, t);
      }
      // Colour is cleared after dithering, so the dither carries still advance. Filler bits are
      // added later and still appear in the result.
      if (j.alphaOnly) out[0] = out[1] = out[2] = 0;
      uint32_t v = 0;
      // Masking after the shift keeps an oversized value from reaching neighbouring channels, and
      // drops channels the destination lacks, whose mask is 0.
      for (int c = 0; c < 4; c++) v |= (out[c] << plan[c].dstShift) & plan[c].dstMask;

      uint8_t* dp = DstPixel(j, drow, x, dbpp);
      switch (dk) {
        case KIND_16: BaseImage_Store16(dp, v | d->fillerMask); break;
        case KIND_32: BaseImage_Store32(dp, v | d->fillerMask); break;
        case KIND_24: BaseImage_Store24(dp, v); break;
        case KIND_8: dp[0] = (uint8_t)v; break;
        default: break;
      }
    }
  }
}

// The general conversion without per-pixel options, for plain layouts whose source
// channels have at most 8 bits: each channel's result, already shifted into place,
// comes from a table, so a pixel costs four lookups. Same results as ConvertPlain.
template <int SB, int DB>
void MapByTables(const Job& j, const uint32_t (&table)[4][256], const uint32_t (&masks)[4], const int (&shifts)[4],
                 uint32_t constant) {
  // The lookups have no bounds check; ConvertPlainByTables has made sure that each mask, once
  // shifted, is at most 255. A missing channel reads entry 0.
  MapPixels<SB, DB>(j, [&](uint32_t p) {
    return table[0][(p & masks[0]) >> shifts[0]] | table[1][(p & masks[1]) >> shifts[1]] |
           table[2][(p & masks[2]) >> shifts[2]] | table[3][(p & masks[3]) >> shifts[3]] | constant;
  });
}

template <int SB>
void MapByTablesInto(const Job& j, int dbpp, const uint32_t (&table)[4][256], const uint32_t (&masks)[4],
                     const int (&shifts)[4], uint32_t constant) {
  if (dbpp == 2) MapByTables<SB, 2>(j, table, masks, shifts, constant);
  if (dbpp == 3) MapByTables<SB, 3>(j, table, masks, shifts, constant);
  if (dbpp == 4) MapByTables<SB, 4>(j, table, masks, shifts, constant);
}

bool ConvertPlainByTables(const Job& j, PixelKind sk, PixelKind dk) {
  const ColorFormat* s = j.sf;
  const ColorFormat* d = j.df;
  if (sk != KIND_16 && sk != KIND_24 && sk != KIND_32) return false;
  if (dk != KIND_16 && dk != KIND_24 && dk != KIND_32) return false;
  // These options depend on the position, on a second image or on more than one channel, which a
  // table per channel cannot express. Mirror is allowed because MapPixels handles it.
  if ((j.atc && j.dstHasAlpha) || j.alphaFromImage || j.skip || j.alphaOnly || j.alphaFromRed) return false;
  const bool rescale = s->redWidth != d->redWidth || s->greenWidth != d->greenWidth;
  // Dithering matters only when channels are rescaled. Without rescaling ConvertPlain ignores it
  // as well, so the tables still give the same result.
  if (rescale && j.dither) return false;
  const uint32_t srcMasks[4] = {s->redMask, s->greenMask, s->blueMask, s->alphaMask};
  const int srcShifts[4] = {s->redShift, s->greenShift, s->blueShift, s->alphaShift};
  const int srcWidths[4] = {s->redWidth, s->greenWidth, s->blueWidth, s->alphaWidth};
  const uint32_t dstMasks[4] = {d->redMask, d->greenMask, d->blueMask, d->alphaMask};
  const int dstShifts[4] = {d->redShift, d->greenShift, d->blueShift, d->alphaShift};
  const int dstWidths[4] = {d->redWidth, d->greenWidth, d->blueWidth, d->alphaWidth};
  // A 10-bit channel, with a maximum of 1023, would overrun a 256-entry table, so such sources are
  // left to ConvertPlain.
  for (int c = 0; c < 4; c++)
    if ((srcMasks[c] >> srcShifts[c]) > 255) return false;

  uint32_t table[4][256] = {};
  // Filler is left out for 24-bit pixels, as it is in ConvertPlain's store.
  uint32_t constant = dk == KIND_24 ? 0 : d->fillerMask;
  for (int c = 0; c < 4; c++) {
    ChannelPlan plan;
    plan.Setup(srcMasks[c], srcShifts[c], rescale ? srcWidths[c] - dstWidths[c] : 0, dstMasks[c], dstShifts[c]);
    // For XRGB8 into ARGB8 nothing is rescaled, so red 0x80 is stored as 0x800000 and each pixel
    // needs only its lookups and the constant alpha 0xFF000000.
    for (uint32_t v = 0; v <= plan.srcMax; v++) table[c][v] = (plan.Rescale(v) << dstShifts[c]) & dstMasks[c];
  }
  if (s->alphaWidth == 0) {  // a source without alpha gives full alpha, not rescaled
    constant |= ((d->alphaMask >> d->alphaShift) << d->alphaShift) & d->alphaMask;
    FillBytes(table[3], 0, sizeof(table[3]));
  }
  uint32_t masks[4];
  int shifts[4];
  for (int c = 0; c < 4; c++) masks[c] = srcMasks[c], shifts[c] = srcShifts[c];
  const int dbpp = d->bytesPerPixel;
  if (sk == KIND_16) MapByTablesInto<2>(j, dbpp, table, masks, shifts, constant);
  if (sk == KIND_24) MapByTablesInto<3>(j, dbpp, table, masks, shifts, constant);
  if (sk == KIND_32) MapByTablesInto<4>(j, dbpp, table, masks, shifts, constant);
  return true;
}

void GeneralConversion(const Job& j) {
  PixelKind sk = KindOf(j.sf), dk = KindOf(j.df);
  if (sk == KIND_NONE || dk == KIND_NONE) return;  // no defined conversion: nothing written
  // Wide destinations must be split off first, since the packed conversions store at most four
  // bytes. A wide source with a packed destination is refused by the table version and ends in
  // ConvertPlain.
  if (IsWideKind(dk))
    ConvertIntoWide(j, sk, dk);
  else if (!ConvertPlainByTables(j, sk, dk))
    ConvertPlain(j, sk, dk);
}

// ---------------------------------------------------------------------------
// Copies between identical layouts, palette and 4-bit destinations
// ---------------------------------------------------------------------------

void CopyRows(const Job& j, int bpp) {
  // Only the pixels are copied; padding at the end of destination rows is left as it was.
  const uint64_t bytes = (uint64_t)j.width * (uint64_t)bpp;
  for (int y = 0; y < j.height; y++)
    CopyBytes(j.dst + (int64_t)y * j.dstPitch, j.src + (int64_t)y * j.srcPitch, bytes);
}

// Same layout: whole rows, or pixel by pixel when mirroring or skipping.
void CopySameLayout(const Job& j) {
  const int bpp = j.sf->colorDepth / 8;
  if (j.sf->colorDepth != 8 && j.sf->colorDepth != 16 && j.sf->colorDepth != 24 && j.sf->colorDepth != 32) return;
  if (j.mirror) {
    ForEachPixel(j, bpp, bpp, [&](const uint8_t* s, uint8_t* d, int, int) { std::memcpy(d, s, (size_t)bpp); });
  } else if (j.skip) {
    // The four-byte case is separate because shifting a 32-bit 1 by 32 is undefined. The
    // comparison covers the whole pixel, alpha and filler bits included.
    const uint32_t key = bpp == 4 ? j.transColor : j.transColor & ((1u << (8 * bpp)) - 1);
    ForEachPixel(j, bpp, bpp, [&](const uint8_t* s, uint8_t* d, int, int) {
      if (BaseImage_LoadPixel(s, bpp) != key) std::memcpy(d, s, (size_t)bpp);
    });
  } else {
    CopyRows(j, bpp);
  }
}

int CopyIntoFourBit(const Job& j, int dstX) {
  // Output starts on a whole byte, so an odd destination column, which begins in the middle of
  // one, is refused with -1.
  if (j.sf->colorDepth != 8 || (dstX & 1)) return -1;
  for (int y = 0; y < j.height; y++) {
    const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
    uint8_t* d = j.dst + (int64_t)y * j.dstPitch;
    int x = 0;
    // The left pixel goes into the low half: indices 3 and 5 give 0x53. The low index is not
    // masked, so source indices must stay below 16. An odd width ends with a single pixel in the
    // low half, and that whole byte is stored.
    for (; x + 1 < j.width; x += 2) *d++ = (uint8_t)(s[x + 1] << 4 | s[x]);
    if (x < j.width) *d = s[x];
  }
  return 0;
}

void RemapPalette(const Job& j) {
  // The colour match runs once per palette entry, not per pixel, and the rows then need only a
  // lookup.
  uint8_t map[256];
  for (int i = 0; i < 256; i++) {
    const PaletteEntry& e = j.sf->palette[i];
    map[i] = (uint8_t)PackColorForFormat(j.df, e.red, e.green, e.blue, 0);
  }
  for (int y = 0; y < j.height; y++) {
    const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
    uint8_t* d = j.dst + (int64_t)y * j.dstPitch;
    for (int x = 0; x < j.width; x++) d[x] = map[s[x]];
  }
}

// Palette destination from a 16-, 24- or 32-bit source: nearest colour per pixel.
void MatchIntoPalette(const Job& j) {
  const ColorFormat* s = j.sf;
  const int bpp = s->colorDepth / 8;
  if (s->channelCount != 0 || (bpp != 2 && bpp != 3 && bpp != 4) || s->colorDepth % 8) return;
  ChannelPlan widen[4];
  const uint32_t masks[4] = {s->redMask, s->greenMask, s->blueMask, s->alphaMask};
  const uint8_t shifts[4] = {s->redShift, s->greenShift, s->blueShift, s->alphaShift};
  const uint8_t widths[4] = {s->redWidth, s->greenWidth, s->blueWidth, s->alphaWidth};
  // The matcher is given 8-bit channels. 16-bit pixels are widened to that, so 31 of 31 becomes
  // 255, while 24-bit and 32-bit fields are passed on as they are.
  for (int c = 0; c < 4; c++)
    widen[c].Setup(masks[c], shifts[c], bpp == 2 ? widths[c] - 8 : 0, 0xFF, 0);
  uint32_t lastPixel = 0, lastIndex = 0;
  // Needed because lastPixel starts at 0, which is also a real pixel value; without the flag a
  // leading 0 pixel would take index 0 unmatched. Runs of equal pixels then cost one match.
  bool haveLast = false;
  for (int y = 0; y < j.height; y++) {
    const uint8_t* sp = j.src + (int64_t)y * j.srcPitch;
    uint8_t* d = j.dst + (int64_t)y * j.dstPitch;
    for (int x = 0; x < j.width; x++, sp += bpp) {
      uint32_t p = BaseImage_LoadPixel(sp, bpp);
      if (!haveLast || p != lastPixel) {
        uint32_t c[4];
        for (int k = 0; k < 4; k++) c[k] = widen[k].Rescale((p & masks[k]) >> shifts[k]);
        lastIndex = PackColorForFormat(j.df, c[0], c[1], c[2], c[3]);
        lastPixel = p;
        haveLast = true;
      }
      d[x] = (uint8_t)lastIndex;
    }
  }
}

int CopyPaletteIndices(const Job& j) {
  // This becomes the return value of TranscodePixelRect, so a result above 0 there is an index and
  // not an error.
  int highest = 0;
  for (int y = 0; y < j.height; y++) {
    const uint8_t* s = j.src + (int64_t)y * j.srcPitch;
    CopyBytes(j.dst + (int64_t)y * j.dstPitch, s, (uint64_t)j.width);
    for (int x = 0; x < j.width; x++)
      if (s[x] > highest) highest = s[x];
  }
  return highest;
}

}  // namespace

// Returns -1 for an empty rectangle or a refused 4-bit copy, the highest index for a plain palette
// copy, and 0 otherwise, even when the formats have no conversion and nothing was written. Nothing
// is clipped here, so the rectangle must lie inside the images, and both the source and
// destination formats must be non-null.
int TranscodePixelRect(void* dstPixels, int dstPitch, const ColorFormat* dstFormat, const void* srcPixels,
                       int srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int alphaPitch,
                       const ColorFormat* alphaFormat, PixelPoint dstPoint, RECT srcRect, int mirror,
                       int alphaFromTransColor, int transColor, int ditherMode, int alphaOnly, int alphaFromRed,
                       int skipTransColor, int matchPalette) {
  // A zeroed format stands in when there is no alpha format, because ConvertPlain reads fields of
  // j.af even without an alpha image.
  static const ColorFormat noFormat{};
  const ColorFormat* sf = srcFormat;
  const ColorFormat* df = dstFormat;
  const ColorFormat* af = alphaFormat ? alphaFormat : &noFormat;

  Job j;
  j.width = srcRect.right - srcRect.left;
  j.height = srcRect.bottom - srcRect.top;
  if (j.width <= 0 || j.height <= 0) return -1;
  j.sf = sf;
  j.df = df;
  j.af = af;
  j.srcPitch = srcPitch;
  j.dstPitch = dstPitch;
  j.alphaPitch = alphaPitch;
  j.src = (const uint8_t*)srcPixels + (int64_t)srcRect.top * srcPitch + (int64_t)srcRect.left * sf->bytesPerPixel;
  // The alpha image is addressed with the source rectangle's own coordinates, so it has to line up
  // with the source image.
  j.alpha = alphaPixels ? (const uint8_t*)alphaPixels + (int64_t)srcRect.top * alphaPitch +
                              (int64_t)srcRect.left * af->bytesPerPixel
                        : nullptr;
  const int64_t dstColumnBytes = df->colorDepth == 4 ? dstPoint.x / 2 : (int64_t)dstPoint.x * df->bytesPerPixel;
  j.dst = (uint8_t*)dstPixels + (int64_t)dstPoint.y * dstPitch + dstColumnBytes;
  j.mirror = mirror != 0;
  j.transColor = (uint32_t)transColor;
  j.dither = ditherMode;
  j.alphaOnly = alphaOnly != 0;
  j.alphaFromRed = alphaFromRed != 0;
  j.matchPalette = matchPalette != 0;
  j.dstHasAlpha = df->alphaWidth != 0;
  j.alphaFromSource = j.dstHasAlpha && (j.alpha != nullptr || sf->alphaWidth != 0);
  j.alphaFromImage = j.dstHasAlpha && j.alpha != nullptr && sf->alphaWidth == 0;
  // Both parameters are compared with exactly 1, while other flags accept any nonzero value.
  j.atc = alphaFromTransColor == 1 && !j.alphaFromSource && j.dstHasAlpha && alphaFromRed != 1;
  j.skip = j.mirror ? 0 : skipTransColor != 0;

  // Wide channel formats: identical layouts copy, everything else converts.
  if (IsWideKind(KindOf(sf)) || IsWideKind(KindOf(df))) {
    // skip and dither are not part of this test, so an identical wide pair is copied in full even
    // when they are set.
    if (!j.atc && !j.alphaFromImage && !j.alphaOnly && !j.alphaFromRed && sf->floatFlag == df->floatFlag &&
        sf->bitsPerChannel == df->bitsPerChannel && sf->channelCount == df->channelCount &&
        sf->bytesPerPixel == df->bytesPerPixel) {
      const int bpp = sf->bytesPerPixel;
      if (j.mirror)
        ForEachPixel(j, bpp, bpp, [&](const uint8_t* s, uint8_t* d, int, int) { std::memcpy(d, s, (size_t)bpp); });
      else
        CopyRows(j, bpp);
    } else {
      GeneralConversion(j);
    }
    return 0;
  }

  if (df->channelCount == 0 && df->colorDepth == 4) return CopyIntoFourBit(j, dstPoint.x);

  const bool srcPalette = sf->channelCount == 0 && sf->colorDepth == 8;
  const bool dstPalette = df->channelCount == 0 && df->colorDepth == 8;
  // When the palettes are equal the indices already mean the same colours, so the job falls
  // through to the plain copies below.
  if (j.matchPalette && srcPalette && dstPalette && !j.mirror &&
      CompareBytes(sf->palette, df->palette, (int)sizeof(sf->palette)) != 0) {
    RemapPalette(j);
    return 0;
  }
  if (dstPalette && !srcPalette && !j.alphaFromRed && !j.mirror) {
    MatchIntoPalette(j);
    return 0;
  }
  // Jobs that skip or mirror cannot use the row copy; with matching masks they go on to
  // CopySameLayout, which handles both.
  if (dstPalette && !j.alphaOnly && !j.skip && !j.alphaFromRed && !j.mirror) return CopyPaletteIndices(j);

  // Alpha masks must agree as well, otherwise XRGB8 into ARGB8 would copy filler into alpha.
  if (!j.atc && !j.alphaFromImage && !j.alphaOnly && !j.alphaFromRed && sf->channelCount == 0 &&
      df->channelCount == 0 && sf->colorDepth == df->colorDepth && sf->redMask == df->redMask &&
      sf->greenMask == df->greenMask && sf->blueMask == df->blueMask && sf->alphaMask == df->alphaMask) {
    CopySameLayout(j);
    return 0;
  }

  // A false result means no pixel has been written yet, so the general conversion can start from
  // the top.
  if (DirectConversion(j)) return 0;
  GeneralConversion(j);
  return 0;
}
