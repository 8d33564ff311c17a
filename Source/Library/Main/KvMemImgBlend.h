// Korvan: the software renderer's per-pixel blend arithmetic, in one place.
// Channel and packed-pixel operations for XRGB8 and R5G6B5 (exact weighted
// mixes, multiplies, saturating add and subtract), and the per-mode pixel rules
// of the image blits, parameterised by pixel layout, blend mode, blend-graph
// use and draw-bright scaling. Every drawing routine of the software renderer
// builds its pixel work from these pieces.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "KvMemImg.h"

// ---------------------------------------------------------------------------
// Per-draw context: the table rows of the current settings, fetched once.

struct MemImgBlendContext {
  uint32_t param;               // blend parameter p, 0-255
  const uint32_t* productParam; // productTable[p]
  const int32_t* blendParam;    // &blendTable[p][256]: index by a signed difference
  const uint32_t* brightR;      // productTable rows of the draw-bright bytes
  const uint32_t* brightG;
  const uint32_t* brightB;
  const uint8_t* graphTable;    // blendGraphTable
};

// Fills the context from the global settings, with param taken as given.
inline void MemImgBlend_InitContext(MemImgBlendContext* c, uint32_t param) {
  const MemImgSystemState& s = MemImgSystem;
  c->param = param;
  c->productParam = s.productTable[param];
  c->blendParam = &s.blendTable[param][256];
  c->brightR = s.productTable[(s.drawBright >> 16) & 0xFF];
  c->brightG = s.productTable[(s.drawBright >> 8) & 0xFF];
  c->brightB = s.productTable[s.drawBright & 0xFF];
  c->graphTable = s.blendGraphTable;
}

// 1 when the draw bright scales colours (its low 24 bits are not all ones).
inline bool MemImgBlend_BrightScales(uint32_t drawBright) { return (drawBright & 0xFFFFFF) != 0xFFFFFF; }

// ---------------------------------------------------------------------------
// Channel arithmetic

// d + floor((x - d) * w / 2^K): moves d toward x by the fraction w / 2^K
// (w < 2^K), rounding down in both directions.
template <int K>
inline int32_t MemImgBlend_MixChannel(int32_t d, int32_t x, uint32_t w) {
  if constexpr (K <= 16) {
    return d + (((x - d) * static_cast<int32_t>(w)) >> K);
  } else {
    return d + static_cast<int32_t>((static_cast<int64_t>(x - d) * w) >> K);
  }
}

// floor(a * b / 2^K) for non-negative factors.
template <int K>
inline uint32_t MemImgBlend_ScaleChannel(uint32_t a, uint64_t b) {
  return static_cast<uint32_t>((a * b) >> K);
}

// ---------------------------------------------------------------------------
// XRGB8 words: blue bits 0-7, green 8-15, red 16-23; the fourth byte is no
// colour and every operation here keeps the destination's.

// Each colour byte of d moved toward x's by w / 2^K (w < 2^K, K 8 to 24).
template <int K>
inline uint32_t MemImgBlend_MixXrgb8(uint32_t d, uint32_t x, uint32_t w) {
  if constexpr (K == 8) {
    // Red and blue share one word, 16 bits apart; no lane exceeds 255 * 256.
    uint32_t iw = 256 - w;
    uint32_t rb = (((d & 0xFF00FF) * iw + (x & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    uint32_t g = (((d & 0xFF00) * iw + (x & 0xFF00) * w) >> 8) & 0xFF00;
    return (d & 0xFF000000) | rb | g;
  } else {
    // Blue and red 32 bits apart in one 64-bit word; a lane stays below 255 * 2^24.
    uint64_t iw = (uint64_t{1} << K) - w;
    uint64_t dd = (d & 0xFF) | (static_cast<uint64_t>(d & 0xFF0000) << 16);
    uint64_t xx = (x & 0xFF) | (static_cast<uint64_t>(x & 0xFF0000) << 16);
    uint64_t rb = (dd * iw + xx * w) >> K;
    uint64_t g = (((d >> 8) & 0xFF) * iw + ((x >> 8) & 0xFF) * w) >> K;
    return (d & 0xFF000000) | (static_cast<uint32_t>(rb) & 0xFF) | (static_cast<uint32_t>(rb >> 16) & 0xFF0000) |
           static_cast<uint32_t>(g << 8);
  }
}

// Each colour byte: floor(x_c * w * d_c / 2^K).
template <int K>
inline uint32_t MemImgBlend_MulXrgb8(uint32_t d, uint32_t x, uint32_t w) {
  uint32_t b = static_cast<uint32_t>((uint64_t{x & 0xFF} * w * (d & 0xFF)) >> K);
  uint32_t g = static_cast<uint32_t>((uint64_t{(x >> 8) & 0xFF} * w * ((d >> 8) & 0xFF)) >> K);
  uint32_t r = static_cast<uint32_t>((uint64_t{(x >> 16) & 0xFF} * w * ((d >> 16) & 0xFF)) >> K);
  return (d & 0xFF000000) | (r << 16) | (g << 8) | b;
}

// Each colour byte of x: floor(x_c * w / 2^K).
template <int K>
inline uint32_t MemImgBlend_ScaleXrgb8(uint32_t x, uint64_t w) {
  return (MemImgBlend_ScaleChannel<K>((x >> 16) & 0xFF, w) << 16) |
         (MemImgBlend_ScaleChannel<K>((x >> 8) & 0xFF, w) << 8) | MemImgBlend_ScaleChannel<K>(x & 0xFF, w);
}

// Each colour byte of x through a product-table row.
inline uint32_t MemImgBlend_LookupXrgb8(const uint32_t* rowR, const uint32_t* rowG, const uint32_t* rowB,
                                        uint32_t x) {
  return (rowR[(x >> 16) & 0xFF] << 16) | (rowG[(x >> 8) & 0xFF] << 8) | rowB[x & 0xFF];
}

// Saturating add of each colour byte: min(d_c + v_c, 255), exact per channel.
inline uint32_t MemImgBlend_AddXrgb8(uint32_t d, uint32_t v) {
  uint32_t a = d & 0xFFFFFF, b = v & 0xFFFFFF;
  uint32_t low = (a & 0x7F7F7F) + (b & 0x7F7F7F);          // no carry leaves a byte
  uint32_t carry = ((a & b) | ((a | b) & low)) & 0x808080; // carry out of each byte
  uint32_t sum = low ^ ((a ^ b) & 0x808080);
  return (d & 0xFF000000) | ((sum | ((carry >> 7) * 0xFF)) & 0xFFFFFF);
}

// Saturating subtract of each colour byte: max(d_c - v_c, 0), exact per channel.
inline uint32_t MemImgBlend_SubXrgb8(uint32_t d, uint32_t v) {
  uint32_t a = d & 0xFFFFFF, b = v & 0xFFFFFF;
  uint32_t low = (a | 0x808080) - (b & 0x7F7F7F);                 // no borrow leaves a byte
  uint32_t diff = low ^ (~(a ^ b) & 0x808080);
  uint32_t borrow = ((~a & b) | (~(a ^ b) & ~low)) & 0x808080;    // borrow out of each byte
  return (d & 0xFF000000) | (diff & ~((borrow >> 7) * 0xFF) & 0xFFFFFF);
}

// ---------------------------------------------------------------------------
// R5G6B5 words: red bits 11-15, green 5-10, blue 0-4.

inline uint32_t MemImgBlend_Pack565(uint32_t r, uint32_t g, uint32_t b) { return (r << 11) | (g << 5) | b; }

// Each field of d moved toward x's by w / 2^K.
template <int K>
inline uint32_t MemImgBlend_Mix565(uint32_t d, uint32_t x, uint32_t w) {
  int32_t r = MemImgBlend_MixChannel<K>(d >> 11, x >> 11, w);
  int32_t g = MemImgBlend_MixChannel<K>((d >> 5) & 63, (x >> 5) & 63, w);
  int32_t b = MemImgBlend_MixChannel<K>(d & 31, x & 31, w);
  return MemImgBlend_Pack565(r, g, b);
}

// Each field of d moved toward x's through a signed blend-table row (the
// fraction truncated toward zero).
inline uint32_t MemImgBlend_MixTable565(uint32_t d, uint32_t x, const int32_t* row) {
  int32_t dr = d >> 11, dg = (d >> 5) & 63, db = d & 31;
  int32_t r = dr + row[static_cast<int32_t>(x >> 11) - dr];
  int32_t g = dg + row[static_cast<int32_t>((x >> 5) & 63) - dg];
  int32_t b = db + row[static_cast<int32_t>(x & 31) - db];
  return MemImgBlend_Pack565(r, g, b);
}

// Each field: floor(x_f * w * d_f / 2^(width_f + K)).
template <int K>
inline uint32_t MemImgBlend_Mul565(uint32_t d, uint32_t x, uint32_t w) {
  uint32_t r = static_cast<uint32_t>((uint64_t{x >> 11} * w * (d >> 11)) >> (5 + K));
  uint32_t g = static_cast<uint32_t>((uint64_t{(x >> 5) & 63} * w * ((d >> 5) & 63)) >> (6 + K));
  uint32_t b = static_cast<uint32_t>((uint64_t{x & 31} * w * (d & 31)) >> (5 + K));
  return MemImgBlend_Pack565(r, g, b);
}

// Each field of x: floor(x_f * w / 2^K).
template <int K>
inline uint32_t MemImgBlend_Scale565(uint32_t x, uint64_t w) {
  return MemImgBlend_Pack565(MemImgBlend_ScaleChannel<K>(x >> 11, w), MemImgBlend_ScaleChannel<K>((x >> 5) & 63, w),
                             MemImgBlend_ScaleChannel<K>(x & 31, w));
}

// Each field of x through a product-table row (indexed by the field value).
inline uint32_t MemImgBlend_Lookup565(const uint32_t* rowR, const uint32_t* rowG, const uint32_t* rowB, uint32_t x) {
  return MemImgBlend_Pack565(rowR[x >> 11], rowG[(x >> 5) & 63], rowB[x & 31]);
}

// The fields spread over a word with room for a carry above each:
// blue bits 0-4 (carry 5), red 11-15 (carry 16), green 21-26 (carry 27).
inline uint32_t MemImgBlend_Spread565(uint32_t p) { return (p & 0xF81F) | ((p & 0x07E0) << 16); }
inline uint32_t MemImgBlend_Gather565(uint32_t s) { return (s & 0xF81F) | ((s >> 16) & 0x07E0); }
// All bits of each field whose carry bit (5, 16 or 27) is set in c.
inline uint32_t MemImgBlend_CarryMask565(uint32_t c) {
  uint32_t rb = c & 0x10020, g = c & 0x8000000;
  return (rb - (rb >> 5)) | (g - (g >> 6));
}

// Saturating add of each field: min(d_f + v_f, largest), exact per field.
inline uint32_t MemImgBlend_Add565(uint32_t d, uint32_t v) {
  uint32_t sum = MemImgBlend_Spread565(d) + MemImgBlend_Spread565(v);
  return MemImgBlend_Gather565(sum | MemImgBlend_CarryMask565(sum & 0x8010020));
}

// Saturating subtract of each field: max(d_f - v_f, 0), exact per field.
inline uint32_t MemImgBlend_Sub565(uint32_t d, uint32_t v) {
  uint32_t diff = (MemImgBlend_Spread565(d) | 0x8010020) - MemImgBlend_Spread565(v);
  return MemImgBlend_Gather565(diff & MemImgBlend_CarryMask565(diff & 0x8010020));
}

// ---------------------------------------------------------------------------
// Pixel rules of the image blits. The formula families that a blend mode and
// parameter lead to:

enum MemImgFormula : int {
  MEMIMG_FORMULA_COPY = 0,      // mode 0, and mode 1 at parameter 255
  MEMIMG_FORMULA_ALPHA = 1,     // mode 1
  MEMIMG_FORMULA_ADD = 2,
  MEMIMG_FORMULA_SUB = 3,
  MEMIMG_FORMULA_MUL = 4,
  MEMIMG_FORMULA_INVERSE = 5,   // mode 10
  MEMIMG_FORMULA_MUL_PARAM = 6, // mode 11
  MEMIMG_FORMULA_COUNT = 7,
  MEMIMG_FORMULA_NONE = -1,     // nothing is drawn
};

// The family for a mode and parameter (clamped to 0-255); NONE draws nothing.
// Modes 10 and 11 at parameter 0 leave every pixel as it is, so they draw
// nothing as well.
inline int MemImgBlend_FormulaOf(int mode, int param) {
  switch (mode) {
    case MEMIMG_BLEND_NONE: return MEMIMG_FORMULA_COPY;
    case MEMIMG_BLEND_ALPHA: return param == 0 ? MEMIMG_FORMULA_NONE : param == 255 ? MEMIMG_FORMULA_COPY : MEMIMG_FORMULA_ALPHA;
    case MEMIMG_BLEND_ADD: return param == 0 ? MEMIMG_FORMULA_NONE : MEMIMG_FORMULA_ADD;
    case MEMIMG_BLEND_SUB: return param == 0 ? MEMIMG_FORMULA_NONE : MEMIMG_FORMULA_SUB;
    case MEMIMG_BLEND_MUL: return MEMIMG_FORMULA_MUL;
    case MEMIMG_BLEND_INVERSE_ALPHA: return param == 0 ? MEMIMG_FORMULA_NONE : MEMIMG_FORMULA_INVERSE;
    case MEMIMG_BLEND_MUL_PARAM: return param == 0 ? MEMIMG_FORMULA_NONE : MEMIMG_FORMULA_MUL_PARAM;
    default: return MEMIMG_FORMULA_NONE;
  }
}

// Layout tags of the rules.
struct MemImgXrgb8 {
  using Pixel = uint32_t;
  static constexpr int colorType = MEMIMG_COLOR_XRGB8;
};
struct MemImgRgb565 {
  using Pixel = uint16_t;
  static constexpr int colorType = MEMIMG_COLOR_RGB565;
};

// One pixel of a blit. s is the source colour as read: an XRGB8 word (alpha in
// the fourth byte for alpha sources, a whole palette entry for palette
// sources), or for R5G6B5 the colour in bits 0-15 (alpha in bits 16-23).
// Opaque() is the form of opaque pixels and Alpha() the form of pixels with
// alpha a. m is the blend-graph weight (blendGraphTable of the graph byte),
// used only with Graph. Scaled: the draw bright scales the source colour.
template <class Layout, int Formula, bool Graph, bool Scaled>
struct MemImgBlendRule;

template <int Formula, bool Graph, bool Scaled>
struct MemImgBlendRule<MemImgXrgb8, Formula, Graph, Scaled> {
  // The source colour bytes after inversion (mode 10) and draw bright.
  static uint32_t Prepare(const MemImgBlendContext& c, uint32_t s) {
    uint32_t x = s & 0xFFFFFF;
    if constexpr (Formula == MEMIMG_FORMULA_INVERSE) x ^= 0xFFFFFF;
    if constexpr (Scaled) x = MemImgBlend_LookupXrgb8(c.brightR, c.brightG, c.brightB, x);
    return x;
  }
  // The colour a mixing family moves toward: x, or for mode 11 the product.
  static uint32_t Target(uint32_t d, uint32_t x) {
    if constexpr (Formula == MEMIMG_FORMULA_MUL_PARAM) return MemImgBlend_MulXrgb8<8>(d, x, 1) & 0xFFFFFF;
    return x;
  }

  static uint32_t Opaque(const MemImgBlendContext& c, uint32_t d, uint32_t s, uint32_t m) {
    if constexpr (Formula == MEMIMG_FORMULA_COPY && !Graph && !Scaled) {
      return s;  // the whole word, fourth byte included
    } else {
      uint32_t x = Prepare(c, s);
      if constexpr (Formula == MEMIMG_FORMULA_COPY) {
        if constexpr (Graph) return MemImgBlend_MixXrgb8<8>(d, x, m);
        return (d & 0xFF000000) | x;
      } else if constexpr (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE ||
                           Formula == MEMIMG_FORMULA_MUL_PARAM) {
        uint32_t t = Target(d, x);
        if constexpr (Graph) return MemImgBlend_MixXrgb8<16>(d, t, c.param * m);
        return MemImgBlend_MixXrgb8<8>(d, t, c.param);
      } else if constexpr (Formula == MEMIMG_FORMULA_MUL) {
        if constexpr (Graph) return MemImgBlend_MulXrgb8<16>(d, x, m);
        return MemImgBlend_MulXrgb8<8>(d, x, 1);
      } else {
        uint32_t v;
        if constexpr (Graph) {
          v = MemImgBlend_ScaleXrgb8<16>(x, uint64_t{m} * c.param);
        } else if (c.param == 255) {
          v = x;  // the identity row
        } else {
          const uint32_t* row = c.productParam;
          v = MemImgBlend_LookupXrgb8(row, row, row, x);
        }
        return Formula == MEMIMG_FORMULA_ADD ? MemImgBlend_AddXrgb8(d, v) : MemImgBlend_SubXrgb8(d, v);
      }
    }
  }

  static uint32_t Alpha(const MemImgBlendContext& c, uint32_t d, uint32_t s, uint32_t a, uint32_t m) {
    uint32_t x = Prepare(c, s);
    if constexpr (Formula == MEMIMG_FORMULA_COPY) {
      if constexpr (Graph) return MemImgBlend_MixXrgb8<16>(d, x, m * a);
      return MemImgBlend_MixXrgb8<8>(d, x, a);
    } else if constexpr (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE ||
                         Formula == MEMIMG_FORMULA_MUL_PARAM) {
      uint32_t t = Target(d, x);
      if constexpr (Graph) return MemImgBlend_MixXrgb8<24>(d, t, c.param * m * a);
      return MemImgBlend_MixXrgb8<16>(d, t, c.param * a);
    } else if constexpr (Formula == MEMIMG_FORMULA_MUL) {
      if constexpr (Graph) return MemImgBlend_MulXrgb8<24>(d, x, m * a);
      return MemImgBlend_MulXrgb8<16>(d, x, a);
    } else {
      uint32_t v;
      if constexpr (Graph) {
        v = MemImgBlend_ScaleXrgb8<24>(x, uint64_t{m} * a * c.param);
      } else {
        v = MemImgBlend_ScaleXrgb8<16>(x, uint64_t{a} * c.param);
      }
      return Formula == MEMIMG_FORMULA_ADD ? MemImgBlend_AddXrgb8(d, v) : MemImgBlend_SubXrgb8(d, v);
    }
  }
};

template <int Formula, bool Graph, bool Scaled>
struct MemImgBlendRule<MemImgRgb565, Formula, Graph, Scaled> {
  static uint32_t Prepare(const MemImgBlendContext& c, uint32_t s) {
    uint32_t x = s & 0xFFFF;
    if constexpr (Formula == MEMIMG_FORMULA_INVERSE) x ^= 0xFFFF;
    if constexpr (Scaled) x = MemImgBlend_Lookup565(c.brightR, c.brightG, c.brightB, x);
    return x;
  }
  static uint32_t Target(uint32_t d, uint32_t x) {
    if constexpr (Formula == MEMIMG_FORMULA_MUL_PARAM) return MemImgBlend_Mul565<0>(d, x, 1);
    return x;
  }

  static uint32_t Opaque(const MemImgBlendContext& c, uint32_t d, uint32_t s, uint32_t m) {
    if constexpr (Formula == MEMIMG_FORMULA_COPY && !Graph && !Scaled) {
      return s & 0xFFFF;
    } else {
      uint32_t x = Prepare(c, s);
      if constexpr (Formula == MEMIMG_FORMULA_COPY) {
        if constexpr (Graph) return MemImgBlend_Mix565<8>(d, x, m);
        return x;
      } else if constexpr (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE ||
                           Formula == MEMIMG_FORMULA_MUL_PARAM) {
        uint32_t t = Target(d, x);
        if constexpr (Graph) return MemImgBlend_Mix565<16>(d, t, c.param * m);
        return MemImgBlend_MixTable565(d, t, c.blendParam);
      } else if constexpr (Formula == MEMIMG_FORMULA_MUL) {
        if constexpr (Graph) return MemImgBlend_Mul565<8>(d, x, m);
        return MemImgBlend_Mul565<0>(d, x, 1);
      } else {
        uint32_t y = Graph ? MemImgBlend_Scale565<8>(x, m) : x;
        const uint32_t* row = c.productParam;
        uint32_t v = MemImgBlend_Lookup565(row, row, row, y);
        return Formula == MEMIMG_FORMULA_ADD ? MemImgBlend_Add565(d, v) : MemImgBlend_Sub565(d, v);
      }
    }
  }

  static uint32_t Alpha(const MemImgBlendContext& c, uint32_t d, uint32_t s, uint32_t a, uint32_t m) {
    if constexpr (Formula == MEMIMG_FORMULA_ADD || Formula == MEMIMG_FORMULA_SUB) {
      uint32_t y;
      if constexpr (Graph) {
        y = MemImgBlend_Scale565<16>(Prepare(c, s), uint64_t{m} * a);
      } else {
        // Without a blend graph the alpha comes before the draw bright.
        y = MemImgBlend_Scale565<8>(s & 0xFFFF, a);
        if constexpr (Scaled) y = MemImgBlend_Lookup565(c.brightR, c.brightG, c.brightB, y);
      }
      const uint32_t* row = c.productParam;
      uint32_t v = MemImgBlend_Lookup565(row, row, row, y);
      return Formula == MEMIMG_FORMULA_ADD ? MemImgBlend_Add565(d, v) : MemImgBlend_Sub565(d, v);
    } else {
      uint32_t x = Prepare(c, s);
      if constexpr (Formula == MEMIMG_FORMULA_COPY) {
        if constexpr (Graph) return MemImgBlend_Mix565<16>(d, x, m * a);
        return MemImgBlend_Mix565<8>(d, x, a);
      } else if constexpr (Formula == MEMIMG_FORMULA_MUL) {
        if constexpr (Graph) return MemImgBlend_Mul565<16>(d, x, m * a);
        return MemImgBlend_Mul565<8>(d, x, a);
      } else {
        uint32_t t = Target(d, x);
        if constexpr (Graph) return MemImgBlend_Mix565<24>(d, t, c.param * m * a);
        uint32_t result = MemImgBlend_Mix565<16>(d, t, c.param * a);
        if constexpr (Formula == MEMIMG_FORMULA_MUL_PARAM && !Scaled) {
          // Green keeps five more bits of the product: y' = s_G * d_G / 2 is
          // the product in 1/32 green steps.
          int32_t dg = (d >> 5) & 63, sg = (s >> 5) & 63;
          int64_t yp = (sg * dg) >> 1;
          int64_t g = ((int64_t{dg} << 21) + (yp - 32 * dg) * int64_t{a} * c.param) >> 21;
          result = (result & ~0x07E0u) | (static_cast<uint32_t>(g) << 5);
        }
        return result;
      }
    }
  }
};

// ---------------------------------------------------------------------------
// Row kernels for the commonest XRGB8 draws (no blend graph, full draw
// bright), four pixels per step in 128-bit vectors. They give exactly the
// results of the pixel rules above; the tail of a row goes through those.

typedef uint8_t MemImgU8x16 __attribute__((vector_size(16)));
typedef uint16_t MemImgU16x8 __attribute__((vector_size(16)));
typedef uint32_t MemImgU32x4 __attribute__((vector_size(16)));

inline MemImgU8x16 MemImgBlend_LoadVector(const uint8_t* p) {
  MemImgU8x16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void MemImgBlend_StoreVector(uint8_t* p, MemImgU8x16 v) { std::memcpy(p, &v, sizeof v); }

// Each byte: d + floor((x - d) * w / 256), weights 0-255 per byte. Even and
// odd bytes are worked in the low and high halves of 16-bit lanes, where
// d * (256 - w) + x * w stays below 65,536.
inline MemImgU8x16 MemImgBlend_MixBytes(MemImgU8x16 d, MemImgU8x16 x, MemImgU8x16 w) {
  MemImgU16x8 d16 = (MemImgU16x8)d, x16 = (MemImgU16x8)x, w16 = (MemImgU16x8)w;
  MemImgU16x8 de = d16 & 0xFF, xe = x16 & 0xFF, we = w16 & 0xFF;
  MemImgU16x8 dd = d16 >> 8, xo = x16 >> 8, wo = w16 >> 8;
  MemImgU16x8 even = (de * (256 - we) + xe * we) >> 8;
  MemImgU16x8 odd = (dd * (256 - wo) + xo * wo) & 0xFF00;
  return (MemImgU8x16)(even | odd);
}

// Runs n pixels through vec (four at a time: destination and source vectors
// to the new destination vector) and the rest through one (destination and
// source pixel to the new destination pixel).
template <class Vec, class One>
inline void MemImgBlend_RowXrgb8(uint8_t* d, const uint8_t* s, int n, Vec vec, One one) {
  int i = 0;
  for (; i + 4 <= n; i += 4)
    MemImgBlend_StoreVector(d + 4 * i, vec(MemImgBlend_LoadVector(d + 4 * i), MemImgBlend_LoadVector(s + 4 * i)));
  for (; i < n; i++) {
    uint32_t sp, dp;
    std::memcpy(&sp, s + 4 * i, 4);
    std::memcpy(&dp, d + 4 * i, 4);
    dp = one(dp, sp);
    std::memcpy(d + 4 * i, &dp, 4);
  }
}

// r where the source pixel differs from key, else the destination pixel.
inline MemImgU8x16 MemImgBlend_SkipKey(MemImgU8x16 d, MemImgU8x16 s, MemImgU8x16 r, uint32_t key) {
  const MemImgU32x4 keys = {key, key, key, key};
  MemImgU32x4 skip = (MemImgU32x4)((MemImgU32x4)s == keys);
  return (MemImgU8x16)(((MemImgU32x4)d & skip) | ((MemImgU32x4)r & ~skip));
}

// Modes 1 and 10 (Invert) on plain sources: d moved toward x by p / 256;
// Keyed: pixels equal to key are skipped.
template <bool Invert, bool Keyed>
inline void MemImgBlend_RowMixParamXrgb8(uint8_t* d, const uint8_t* s, int n, const MemImgBlendContext& c,
                                         uint32_t key) {
  using Rule = MemImgBlendRule<MemImgXrgb8, Invert ? MEMIMG_FORMULA_INVERSE : MEMIMG_FORMULA_ALPHA, false, false>;
  const uint8_t p = static_cast<uint8_t>(c.param);
  const MemImgU8x16 w = {p, p, p, 0, p, p, p, 0, p, p, p, 0, p, p, p, 0};
  const MemImgU32x4 flip = Invert ? MemImgU32x4{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF} : MemImgU32x4{};
  MemImgBlend_RowXrgb8(
      d, s, n,
      [&](MemImgU8x16 dv, MemImgU8x16 sv) {
        MemImgU8x16 r = MemImgBlend_MixBytes(dv, (MemImgU8x16)((MemImgU32x4)sv ^ flip), w);
        return Keyed ? MemImgBlend_SkipKey(dv, sv, r, key) : r;
      },
      [&](uint32_t dp, uint32_t sp) { return Keyed && sp == key ? dp : Rule::Opaque(c, dp, sp, 0); });
}

// Mode 0 on alpha sources with the transparency flag: alpha 0 skipped, 255
// copied whole, other alphas mixed by the alpha.
inline void MemImgBlend_RowAlphaOverXrgb8(uint8_t* d, const uint8_t* s, int n, const MemImgBlendContext& c) {
  using Rule = MemImgBlendRule<MemImgXrgb8, MEMIMG_FORMULA_COPY, false, false>;
  const MemImgU32x4 opaque = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t low, high;
    std::memcpy(&low, s + 4 * i, 8);
    std::memcpy(&high, s + 4 * i + 8, 8);
    if (((low | high) & 0xFF000000FF000000ull) == 0) continue;  // four clear pixels: nothing to draw
    const MemImgU8x16 sv = MemImgBlend_LoadVector(s + 4 * i);
    const MemImgU32x4 alphas = (MemImgU32x4)sv & opaque;
    const MemImgU8x16 dv = MemImgBlend_LoadVector(d + 4 * i);
    MemImgU32x4 a = (MemImgU32x4)sv >> 24;
    MemImgU8x16 w = (MemImgU8x16)(a | (a << 8) | (a << 16));  // the alpha in each colour byte
    MemImgU8x16 r = MemImgBlend_MixBytes(dv, sv, w);            // alpha 0 leaves d as it is
    MemImgU32x4 full = (MemImgU32x4)(alphas == opaque);
    MemImgBlend_StoreVector(d + 4 * i, (MemImgU8x16)(((MemImgU32x4)sv & full) | ((MemImgU32x4)r & ~full)));
  }
  for (; i < n; i++) {
    uint32_t sp, dp;
    std::memcpy(&sp, s + 4 * i, 4);
    const uint32_t a = sp >> 24;
    if (a == 0) continue;
    std::memcpy(&dp, d + 4 * i, 4);
    dp = a == 255 ? Rule::Opaque(c, dp, sp, 0) : Rule::Alpha(c, dp, sp, a, 0);
    std::memcpy(d + 4 * i, &dp, 4);
  }
}

// Modes 2 and 3 (Sub) at parameter 255 on plain sources: saturating add or
// subtract of the colour bytes; Keyed: pixels equal to key are skipped.
template <bool Sub, bool Keyed>
inline void MemImgBlend_RowAddFullXrgb8(uint8_t* d, const uint8_t* s, int n, const MemImgBlendContext& c,
                                        uint32_t key) {
  using Rule = MemImgBlendRule<MemImgXrgb8, Sub ? MEMIMG_FORMULA_SUB : MEMIMG_FORMULA_ADD, false, false>;
  const MemImgU32x4 colour = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  MemImgBlend_RowXrgb8(
      d, s, n,
      [&](MemImgU8x16 dv, MemImgU8x16 sv) {
        MemImgU8x16 v = (MemImgU8x16)((MemImgU32x4)sv & colour);  // the fourth byte adds nothing
        MemImgU8x16 r;
        if constexpr (Sub) {
          r = (dv - v) & (MemImgU8x16)(dv >= v);
        } else {
          MemImgU8x16 sum = dv + v;
          r = sum | (MemImgU8x16)(sum < dv);
        }
        return Keyed ? MemImgBlend_SkipKey(dv, sv, r, key) : r;
      },
      [&](uint32_t dp, uint32_t sp) { return Keyed && sp == key ? dp : Rule::Opaque(c, dp, sp, 0); });
}

// ---------------------------------------------------------------------------
// Solid colours: the pixel rule of the shapes (boxes, lines, pixels, circles,
// ovals) and of one-colour triangles. The colour is scaled by the draw bright
// once per call (MemImgBlend_SolidBright), then every pixel goes through the
// opaque form of the blit rules with that colour: the same exact mixes,
// multiplies and saturating adds and subtracts as the blits.

// How a solid-colour draw addresses its pixels.
enum MemImgSolidStore : int {
  MEMIMG_SOLID_XRGB8 = 0,        // 32-bit words, A8R8G8B8 stores drawn like X8R8G8B8
  MEMIMG_SOLID_RGB565 = 1,       // 16-bit words
  MEMIMG_SOLID_RGB565_WIDE = 2,  // 32-bit words: R5G6B5 in bits 0-15, bits 16-31 (alpha) kept
  MEMIMG_SOLID_NONE = -1,
};

// The solid store of a destination: palette stores and other colour types are
// refused; an R5G6B5 store with alpha only when wide565 is set.
inline int MemImgBlend_SolidStoreOf(const MemImgPixelStore* store, bool wide565) {
  if (store == nullptr || store->usePalette) return MEMIMG_SOLID_NONE;
  if (store->colorType == MEMIMG_COLOR_XRGB8) return MEMIMG_SOLID_XRGB8;
  if (store->colorType != MEMIMG_COLOR_RGB565) return MEMIMG_SOLID_NONE;
  if (!store->useAlpha) return MEMIMG_SOLID_RGB565;
  return wide565 ? MEMIMG_SOLID_RGB565_WIDE : MEMIMG_SOLID_NONE;
}

// The draw bright applied to a solid colour: each channel times its bright
// byte, shifted right by 8 (so a full channel under a full bright byte loses
// one step). A white bright leaves the colour as it is; XRGB8 keeps the
// colour's fourth byte.
inline uint32_t MemImgBlend_SolidBright(int colorType, uint32_t color, uint32_t drawBright) {
  if (!MemImgBlend_BrightScales(drawBright)) return color;
  uint32_t bR = (drawBright >> 16) & 0xFF, bG = (drawBright >> 8) & 0xFF, bB = drawBright & 0xFF;
  if (colorType == MEMIMG_COLOR_XRGB8) {
    uint32_t r = (((color >> 16) & 0xFF) * bR) >> 8;
    uint32_t g = (((color >> 8) & 0xFF) * bG) >> 8;
    uint32_t b = ((color & 0xFF) * bB) >> 8;
    return (color & 0xFF000000) | (r << 16) | (g << 8) | b;
  }
  return MemImgBlend_Pack565((((color >> 11) & 31) * bR) >> 8, (((color >> 5) & 63) * bG) >> 8,
                             ((color & 31) * bB) >> 8);
}

// Storage tags of the solid rules.
struct MemImgSolidXrgb8 {
  using Layout = MemImgXrgb8;
  using Word = uint32_t;
  static constexpr uint32_t keep = 0;
};
struct MemImgSolidRgb565 {
  using Layout = MemImgRgb565;
  using Word = uint16_t;
  static constexpr uint32_t keep = 0;
};
struct MemImgSolidRgb565Wide {
  using Layout = MemImgRgb565;
  using Word = uint32_t;
  static constexpr uint32_t keep = 0xFFFF0000u;
};

// Everything a solid draw settles once per call.
struct MemImgSolidSetup {
  MemImgBlendContext blend;
  int formula;     // MemImgFormula; NONE draws nothing
  int storeKind;   // MemImgSolidStore
  uint32_t color;  // in the destination's layout, after the draw bright
};

// Reads the blend mode and parameter of the draw settings into setup for a
// colour that is already bright-scaled (or that needs no scaling). false when
// the store is refused or the mode and parameter draw nothing.
inline bool MemImgBlend_InitSolid(MemImgSolidSetup* setup, int storeKind, uint32_t color) {
  if (storeKind == MEMIMG_SOLID_NONE) return false;
  const MemImgSystemState& sys = MemImgSystem;
  int param = sys.blendParam < 0 ? 0 : (sys.blendParam > 255 ? 255 : sys.blendParam);
  setup->formula = MemImgBlend_FormulaOf(sys.blendMode, param);
  if (setup->formula == MEMIMG_FORMULA_NONE) return false;
  MemImgBlend_InitContext(&setup->blend, static_cast<uint32_t>(param));
  setup->storeKind = storeKind;
  setup->color = storeKind == MEMIMG_SOLID_XRGB8 ? color : (color & 0xFFFF);
  return true;
}

// The same with the draw bright of the settings applied to the colour first.
inline bool MemImgBlend_InitSolidBright(MemImgSolidSetup* setup, int storeKind, uint32_t color) {
  int colorType = storeKind == MEMIMG_SOLID_XRGB8 ? MEMIMG_COLOR_XRGB8 : MEMIMG_COLOR_RGB565;
  return MemImgBlend_InitSolid(setup, storeKind, MemImgBlend_SolidBright(colorType, color, MemImgSystem.drawBright));
}

// Stores v into n words from p on, sixteen bytes at a time.
template <class Word>
inline void MemImgBlend_FillWords(uint8_t* p, int64_t n, Word v) {
  int64_t i = 0;
  if constexpr (sizeof(Word) == 2) {
    if ((reinterpret_cast<uintptr_t>(p) & 2) != 0 && n > 0) {  // to a four-byte boundary
      std::memcpy(p, &v, 2);
      i = 1;
    }
  }
  uint32_t w = sizeof(Word) == 2 ? (uint32_t{v} | (uint32_t{v} << 16)) : uint32_t{v};
  const MemImgU32x4 vv = {w, w, w, w};
  constexpr int64_t perVector = 16 / sizeof(Word);
  for (; i + 4 * perVector <= n; i += 4 * perVector) {
    uint8_t* q = p + i * sizeof(Word);
    std::memcpy(q, &vv, 16);
    std::memcpy(q + 16, &vv, 16);
    std::memcpy(q + 32, &vv, 16);
    std::memcpy(q + 48, &vv, 16);
  }
  for (; i + perVector <= n; i += perVector) std::memcpy(p + i * sizeof(Word), &vv, 16);
  for (; i < n; i++) std::memcpy(p + i * sizeof(Word), &v, sizeof v);
}

// One solid pixel rule: Apply() gives the new destination word, Span() draws
// n pixels from p on.
template <class Store, int Formula>
struct MemImgSolidRule {
  using Word = typename Store::Word;
  using Rule = MemImgBlendRule<typename Store::Layout, Formula, false, false>;

  static Word Apply(const MemImgBlendContext& c, Word d, uint32_t color) {
    if constexpr (std::is_same_v<Store, MemImgSolidXrgb8> &&
                  (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE)) {
      // The mix of the blit rule with one multiply: blue, red and green in
      // 16-bit lanes of one word (no lane exceeds 255 * 256).
      uint32_t x = Formula == MEMIMG_FORMULA_INVERSE ? ~color : color;
      const uint64_t w = c.param;
      const uint64_t xs = (x & 0xFF00FF) | (uint64_t{x & 0xFF00} << 24);
      const uint64_t ds = (d & 0xFF00FF) | (uint64_t{d & 0xFF00} << 24);
      const uint64_t r = (ds * (256 - w) + xs * w) >> 8;
      return static_cast<Word>((d & 0xFF000000) | (r & 0xFF00FF) | ((r >> 24) & 0xFF00));
    } else if constexpr (Store::keep != 0) {
      return static_cast<Word>((d & Store::keep) | Rule::Opaque(c, d & 0xFFFF, color, 0));
    } else {
      return static_cast<Word>(Rule::Opaque(c, d, color, 0));
    }
  }
  static void Put(const MemImgBlendContext& c, uint8_t* p, uint32_t color) {
    Word d;
    std::memcpy(&d, p, sizeof d);
    d = Apply(c, d, color);
    std::memcpy(p, &d, sizeof d);
  }

  static void Span(const MemImgBlendContext& c, uint8_t* p, int64_t n, uint32_t color) {
    int64_t i = 0;
    if constexpr (Formula == MEMIMG_FORMULA_COPY && Store::keep == 0) {
      MemImgBlend_FillWords<Word>(p, n, static_cast<Word>(color));
      return;
    } else if constexpr (std::is_same_v<Store, MemImgSolidXrgb8> &&
                         (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE)) {
      // Four pixels per step; the colour's fourth byte is weighted 0, so the
      // destination's stays.
      uint32_t x = Formula == MEMIMG_FORMULA_INVERSE ? (color ^ 0xFFFFFF) : color;
      const uint8_t w = static_cast<uint8_t>(c.param);
      const MemImgU8x16 wv = {w, w, w, 0, w, w, w, 0, w, w, w, 0, w, w, w, 0};
      const MemImgU8x16 xv = (MemImgU8x16)(MemImgU32x4{x, x, x, x});
      for (; i + 4 <= n; i += 4) {
        uint8_t* q = p + i * 4;
        MemImgBlend_StoreVector(q, MemImgBlend_MixBytes(MemImgBlend_LoadVector(q), xv, wv));
      }
    } else if constexpr (std::is_same_v<Store, MemImgSolidXrgb8> &&
                         (Formula == MEMIMG_FORMULA_ADD || Formula == MEMIMG_FORMULA_SUB)) {
      // Four pixels per step with the colour scaled by p once.
      const uint32_t* row = c.productParam;
      uint32_t v = c.param == 255 ? (color & 0xFFFFFF) : MemImgBlend_LookupXrgb8(row, row, row, color);
      const MemImgU8x16 vv = (MemImgU8x16)(MemImgU32x4{v, v, v, v});
      for (; i + 4 <= n; i += 4) {
        uint8_t* q = p + i * 4;
        MemImgU8x16 dv = MemImgBlend_LoadVector(q), r;
        if constexpr (Formula == MEMIMG_FORMULA_SUB) {
          r = (dv - vv) & (MemImgU8x16)(dv >= vv);
        } else {
          MemImgU8x16 sum = dv + vv;
          r = sum | (MemImgU8x16)(sum < dv);
        }
        MemImgBlend_StoreVector(q, r);
      }
    }
    for (; i < n; i++) Put(c, p + i * sizeof(Word), color);
  }
};

// Calls f.template operator()<Store, Formula>() for the settings of one solid
// draw, so that each combination gets its own pixel loop.
template <class Store, class F>
inline void MemImgBlend_DispatchSolidFormula(int formula, F& f) {
  switch (formula) {
    case MEMIMG_FORMULA_COPY: f.template operator()<Store, MEMIMG_FORMULA_COPY>(); break;
    case MEMIMG_FORMULA_ALPHA: f.template operator()<Store, MEMIMG_FORMULA_ALPHA>(); break;
    case MEMIMG_FORMULA_ADD: f.template operator()<Store, MEMIMG_FORMULA_ADD>(); break;
    case MEMIMG_FORMULA_SUB: f.template operator()<Store, MEMIMG_FORMULA_SUB>(); break;
    case MEMIMG_FORMULA_MUL: f.template operator()<Store, MEMIMG_FORMULA_MUL>(); break;
    case MEMIMG_FORMULA_INVERSE: f.template operator()<Store, MEMIMG_FORMULA_INVERSE>(); break;
    case MEMIMG_FORMULA_MUL_PARAM: f.template operator()<Store, MEMIMG_FORMULA_MUL_PARAM>(); break;
    default: break;
  }
}

template <class F>
inline void MemImgBlend_DispatchSolid(const MemImgSolidSetup& s, F& f) {
  switch (s.storeKind) {
    case MEMIMG_SOLID_XRGB8: MemImgBlend_DispatchSolidFormula<MemImgSolidXrgb8>(s.formula, f); break;
    case MEMIMG_SOLID_RGB565: MemImgBlend_DispatchSolidFormula<MemImgSolidRgb565>(s.formula, f); break;
    case MEMIMG_SOLID_RGB565_WIDE: MemImgBlend_DispatchSolidFormula<MemImgSolidRgb565Wide>(s.formula, f); break;
    default: break;
  }
}
