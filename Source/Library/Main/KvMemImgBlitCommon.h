// Korvan: what the unscaled and the scaled blit share: the per-call draw
// set-up (refusals, formula, table rows, clip area), the reading of source
// pixels by layout, and the dispatch from run-time settings to the specialised
// pixel loops. Internal to the blit files.
#pragma once

#include <cstdint>
#include <cstring>

#include "KvMemImg.h"
#include "KvMemImgBlend.h"

// How source pixels carry their colour.
enum MemImgSourceKind : int {
  MEMIMG_SOURCE_PLAIN = 0,
  MEMIMG_SOURCE_ALPHA = 1,
  MEMIMG_SOURCE_PALETTE = 2,
};

template <class T>
inline T MemImg_Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void MemImg_Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Everything a pixel loop needs that does not change per pixel.
struct MemImgDrawSetup {
  MemImgBlendContext blend;
  int formula;
  bool graph;
  bool scaled;
  int kind;                    // MemImgSourceKind
  int sourceBytes;             // bytes per source pixel
  uint32_t transparentColor;   // raw value compared with the source pixel
  const void* palette;
};

// Reads source pixels of one layout and kind: the raw value compared with the
// transparent colour, the colour handed to the rules, and the alpha.
template <class Layout, int Kind>
struct MemImgSourceReader {
  static constexpr int bytes =
      Kind == MEMIMG_SOURCE_PALETTE ? 1 : (Kind == MEMIMG_SOURCE_ALPHA ? 4 : static_cast<int>(sizeof(typename Layout::Pixel)));
  static uint32_t Raw(const uint8_t* p) {
    if constexpr (bytes == 1) return *p;
    else if constexpr (bytes == 2) return MemImg_Load<uint16_t>(p);
    else return MemImg_Load<uint32_t>(p);
  }
  static uint32_t Color(const MemImgDrawSetup& s, uint32_t raw) {
    if constexpr (Kind == MEMIMG_SOURCE_PALETTE) {
      if constexpr (Layout::colorType == MEMIMG_COLOR_XRGB8) return static_cast<const uint32_t*>(s.palette)[raw];
      else return static_cast<const uint16_t*>(s.palette)[raw];
    }
    return raw;
  }
  static uint32_t Alpha(uint32_t raw) {
    if constexpr (Layout::colorType == MEMIMG_COLOR_XRGB8) return raw >> 24;
    else return (raw >> 16) & 0xFF;
  }
};

// The clip rectangle held inside the destination; false when nothing of it
// is left.
inline bool MemImg_ClipArea(const MEMIMG* dest, RECT* area) {
  const RECT& c = MemImgSystem.clipRect;
  area->left = c.left > 0 ? c.left : 0;
  area->top = c.top > 0 ? c.top : 0;
  area->right = c.right < dest->width ? c.right : dest->width;
  area->bottom = c.bottom < dest->height ? c.bottom : dest->height;
  return area->left < area->right && area->top < area->bottom;
}

// Result of the draw set-up.
enum MemImgSetupResult { MEMIMG_SETUP_NOTHING = 0, MEMIMG_SETUP_DRAW = 1 };

// Common refusals and the settings of one draw. Fills setup and the usable
// area (the clip rectangle within the destination). allowAlphaDest32: a 32-bit
// destination with alpha is drawn into like a plain one (scaled blit).
inline int MemImg_PrepareDraw(const MEMIMG* dest, const MEMIMG* source, const MEMIMG* blendGraph,
                              bool allowAlphaDest32, MemImgDrawSetup* setup, RECT* area) {
  if (!dest->store || !source->store) return MEMIMG_SETUP_NOTHING;
  const MemImgPixelStore* ds = dest->store;
  const MemImgPixelStore* ss = source->store;
  if (ss->colorType != MEMIMG_COLOR_RGB565 && ss->colorType != MEMIMG_COLOR_XRGB8) return MEMIMG_SETUP_NOTHING;
  if (ds->colorType != ss->colorType || ds->usePalette) return MEMIMG_SETUP_NOTHING;
  if (ds->useAlpha && !(allowAlphaDest32 && ds->colorType == MEMIMG_COLOR_XRGB8)) return MEMIMG_SETUP_NOTHING;
  if (blendGraph) {
    // The graph is read at the source's own coordinates, one byte per pixel.
    if (!blendGraph->store || blendGraph->store->bytesPerPixel != 1) return MEMIMG_SETUP_NOTHING;
    if (blendGraph->width < source->width || blendGraph->height < source->height) return MEMIMG_SETUP_NOTHING;
  }

  const MemImgSystemState& sys = MemImgSystem;
  int param = sys.blendParam < 0 ? 0 : (sys.blendParam > 255 ? 255 : sys.blendParam);
  setup->formula = MemImgBlend_FormulaOf(sys.blendMode, param);
  if (setup->formula == MEMIMG_FORMULA_NONE) return MEMIMG_SETUP_NOTHING;

  if (!MemImg_ClipArea(dest, area)) return MEMIMG_SETUP_NOTHING;

  MemImgBlend_InitContext(&setup->blend, static_cast<uint32_t>(param));
  setup->graph = blendGraph != nullptr;
  setup->scaled = MemImgBlend_BrightScales(sys.drawBright);
  setup->kind = ss->usePalette ? MEMIMG_SOURCE_PALETTE : (ss->useAlpha ? MEMIMG_SOURCE_ALPHA : MEMIMG_SOURCE_PLAIN);
  setup->sourceBytes = ss->bytesPerPixel;
  setup->transparentColor = static_cast<uint32_t>(ss->transparentColor);
  setup->palette = ss->palette;
  return MEMIMG_SETUP_DRAW;
}

// Calls f.template operator()<Layout, Formula, Graph, Scaled, Kind>() for the
// settings of one draw, so that each combination gets its own pixel loop.
template <class Layout, int Formula, bool Graph, bool Scaled, class F>
inline void MemImg_DispatchKind(int kind, F& f) {
  switch (kind) {
    case MEMIMG_SOURCE_PLAIN: f.template operator()<Layout, Formula, Graph, Scaled, MEMIMG_SOURCE_PLAIN>(); break;
    case MEMIMG_SOURCE_ALPHA: f.template operator()<Layout, Formula, Graph, Scaled, MEMIMG_SOURCE_ALPHA>(); break;
    default: f.template operator()<Layout, Formula, Graph, Scaled, MEMIMG_SOURCE_PALETTE>(); break;
  }
}

template <class Layout, int Formula, class F>
inline void MemImg_DispatchFlags(const MemImgDrawSetup& s, F& f) {
  if (s.graph) {
    if (s.scaled) MemImg_DispatchKind<Layout, Formula, true, true>(s.kind, f);
    else MemImg_DispatchKind<Layout, Formula, true, false>(s.kind, f);
  } else {
    if (s.scaled) MemImg_DispatchKind<Layout, Formula, false, true>(s.kind, f);
    else MemImg_DispatchKind<Layout, Formula, false, false>(s.kind, f);
  }
}

template <class Layout, class F>
inline void MemImg_DispatchFormula(const MemImgDrawSetup& s, F& f) {
  switch (s.formula) {
    case MEMIMG_FORMULA_COPY: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_COPY>(s, f); break;
    case MEMIMG_FORMULA_ALPHA: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_ALPHA>(s, f); break;
    case MEMIMG_FORMULA_ADD: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_ADD>(s, f); break;
    case MEMIMG_FORMULA_SUB: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_SUB>(s, f); break;
    case MEMIMG_FORMULA_MUL: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_MUL>(s, f); break;
    case MEMIMG_FORMULA_INVERSE: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_INVERSE>(s, f); break;
    case MEMIMG_FORMULA_MUL_PARAM: MemImg_DispatchFlags<Layout, MEMIMG_FORMULA_MUL_PARAM>(s, f); break;
    default: break;
  }
}

template <class F>
inline void MemImg_Dispatch(int colorType, const MemImgDrawSetup& s, F& f) {
  if (colorType == MEMIMG_COLOR_XRGB8) MemImg_DispatchFormula<MemImgXrgb8>(s, f);
  else MemImg_DispatchFormula<MemImgRgb565>(s, f);
}

// Draws one source pixel (already read as raw) onto the destination pixel at
// d by the per-pixel rules: the transparent colour or alpha shortcuts when
// Transparent, else the opaque form (sources without alpha) or the alpha form.
template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
struct MemImgPixelStep {
  using Rule = MemImgBlendRule<Layout, Formula, Graph, Scaled>;
  using Reader = MemImgSourceReader<Layout, Kind>;
  using Pixel = typename Layout::Pixel;

  // 0: skip, 1: opaque form, 2: alpha form.
  static int FormOf(const MemImgDrawSetup& s, uint32_t raw) {
    if constexpr (Kind == MEMIMG_SOURCE_ALPHA) {
      if constexpr (Transparent) {
        uint32_t a = Reader::Alpha(raw);
        return a == 0 ? 0 : (a == 255 ? 1 : 2);
      }
      return 2;
    } else {
      if constexpr (Transparent) return raw == s.transparentColor ? 0 : 1;
      return 1;
    }
  }

  // Draws n destination pixels from one source pixel of the given form.
  static void Draw(const MemImgDrawSetup& s, uint8_t* d, int64_t n, uint32_t raw, int form, uint32_t m) {
    if (form == 0) return;
    uint32_t color = Reader::Color(s, raw);
    if (form == 1) {
      if constexpr (Formula == MEMIMG_FORMULA_COPY && !Graph && !Scaled) {
        Pixel v = static_cast<Pixel>(Rule::Opaque(s.blend, 0, color, 0));
        for (int64_t i = 0; i < n; i++) MemImg_Store<Pixel>(d + i * sizeof(Pixel), v);
      } else {
        for (int64_t i = 0; i < n; i++) {
          uint8_t* p = d + i * sizeof(Pixel);
          MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Opaque(s.blend, MemImg_Load<Pixel>(p), color, m)));
        }
      }
    } else {
      if constexpr (Kind == MEMIMG_SOURCE_ALPHA) {
        uint32_t a = Reader::Alpha(raw);
        for (int64_t i = 0; i < n; i++) {
          uint8_t* p = d + i * sizeof(Pixel);
          MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Alpha(s.blend, MemImg_Load<Pixel>(p), color, a, m)));
        }
      }
    }
  }
};

// ---------------------------------------------------------------------------
// Spans sampled at stepped source coordinates (triangles, rotated blits)

// The columns i of [0, n) at which a + i * step lies in [0, limit): the range
// [*first, *last], empty when *first > *last. Exact for any 64-bit inputs.
inline void MemImg_InsideRange(int64_t a, int64_t step, int64_t limit, int64_t n, int64_t* first, int64_t* last) {
  auto floorDiv = [](__int128 x, __int128 y) {  // y > 0
    __int128 q = x / y;
    return (x % y != 0 && x < 0) ? q - 1 : q;
  };
  __int128 lo = 0, hi = static_cast<__int128>(n) - 1;
  if (step == 0) {
    if (a < 0 || a >= limit) hi = -1;
  } else if (step > 0) {
    __int128 from = -floorDiv(a, step);  // ceil(-a / step)
    __int128 to = floorDiv(static_cast<__int128>(limit) - 1 - a, step);
    if (from > lo) lo = from;
    if (to < hi) hi = to;
  } else {
    __int128 s = -static_cast<__int128>(step);
    __int128 to = floorDiv(a, s);
    __int128 from = -floorDiv(static_cast<__int128>(limit) - 1 - a, s);  // ceil((a - limit + 1) / s)
    if (from > lo) lo = from;
    if (to < hi) hi = to;
  }
  if (hi < lo) {
    *first = 1;
    *last = 0;
    return;
  }
  *first = static_cast<int64_t>(lo);
  *last = static_cast<int64_t>(hi);
}

// Where a sampled span reads: the source and the blend-graph image from their
// pixel (0, 0), and the source's size in 14.18.
struct MemImgSampler {
  const uint8_t* src;
  int64_t srcPitch;
  const uint8_t* graph;
  int64_t graphPitch;
  int64_t width;   // source width << 18
  int64_t height;  // source height << 18
};

// Draws count destination pixels from dst rightward; pixel i shows the source
// pixel at (u + i du, v + i dv) >> 18 when that lies inside the source, and is
// left alone otherwise.
template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
inline void MemImg_DrawSampledSpan(const MemImgDrawSetup& s, const MemImgSampler& smp, uint8_t* dst, int64_t count,
                                   int64_t u, int64_t v, int64_t du, int64_t dv) {
  using Step = MemImgPixelStep<Layout, Formula, Graph, Scaled, Kind, Transparent>;
  using Reader = MemImgSourceReader<Layout, Kind>;
  constexpr int sb = Reader::bytes, db = sizeof(typename Layout::Pixel);
  int64_t uFirst, uLast, vFirst, vLast;
  MemImg_InsideRange(u, du, smp.width, count, &uFirst, &uLast);
  MemImg_InsideRange(v, dv, smp.height, count, &vFirst, &vLast);
  int64_t first = uFirst > vFirst ? uFirst : vFirst, last = uLast < vLast ? uLast : vLast;
  if (first > last) return;
  // Inside [first, last] every coordinate lies in the source: no overflow.
  u = static_cast<int64_t>(u + static_cast<__int128>(first) * du);
  v = static_cast<int64_t>(v + static_cast<__int128>(first) * dv);
  uint8_t* d = dst + first * db;
  const uint8_t* src = smp.src;
  const int64_t pitch = smp.srcPitch;
  for (int64_t i = first; i <= last; i++, d += db, u += du, v += dv) {
    int64_t col = u >> 18, row = v >> 18;
    uint32_t raw = Reader::Raw(src + row * pitch + col * sb);
    uint32_t m = 0;
    if constexpr (Graph) m = s.blend.graphTable[smp.graph[row * smp.graphPitch + col]];
    Step::Draw(s, d, 1, raw, Step::FormOf(s, raw), m);
  }
}
