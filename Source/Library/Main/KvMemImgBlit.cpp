// Korvan: the unscaled image blit of the software renderer, with its general
// path (every pixel of the clipped rectangle) and its run path (whole images
// drawn by their transparent-run table). Leans on the blend arithmetic of
// KvMemImgBlend.h.
#include <cstring>
#include <type_traits>

#include "KvMemImg.h"
#include "KvMemImgBlitCommon.h"

namespace {

// Which row kernel of KvMemImgBlend.h serves a combination, if any.
enum RowKernel { KERNEL_NONE, KERNEL_MIX_PARAM, KERNEL_ALPHA_OVER, KERNEL_ADD_FULL };

template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
constexpr RowKernel RowKernelOf() {
  if (!std::is_same_v<Layout, MemImgXrgb8> || Graph || Scaled) return KERNEL_NONE;
  if (Kind == MEMIMG_SOURCE_PLAIN && (Formula == MEMIMG_FORMULA_ALPHA || Formula == MEMIMG_FORMULA_INVERSE))
    return KERNEL_MIX_PARAM;
  if (Kind == MEMIMG_SOURCE_PLAIN && (Formula == MEMIMG_FORMULA_ADD || Formula == MEMIMG_FORMULA_SUB))
    return KERNEL_ADD_FULL;  // at parameter 255 only
  if (Kind == MEMIMG_SOURCE_ALPHA && Formula == MEMIMG_FORMULA_COPY) return KERNEL_ALPHA_OVER;
  return KERNEL_NONE;
}

// Draws n pixels of a row with a kernel; false when the kernel does not serve
// these settings. Keyed: skip pixels equal to the transparent colour (plain
// sources) or apply the alpha shortcuts (alpha sources, which have no other
// kernel form).
template <RowKernel K, int Formula, bool Keyed>
bool RunKernel(const MemImgBlendContext& c, uint8_t* d, const uint8_t* s, int n, uint32_t key) {
  if constexpr (K == KERNEL_MIX_PARAM) {
    MemImgBlend_RowMixParamXrgb8<Formula == MEMIMG_FORMULA_INVERSE, Keyed>(d, s, n, c, key);
    return true;
  } else if constexpr (K == KERNEL_ADD_FULL) {
    if (c.param != 255) return false;
    MemImgBlend_RowAddFullXrgb8<Formula == MEMIMG_FORMULA_SUB, Keyed>(d, s, n, c, key);
    return true;
  } else if constexpr (K == KERNEL_ALPHA_OVER) {
    if (!Keyed) return false;
    MemImgBlend_RowAlphaOverXrgb8(d, s, n, c);
    return true;
  }
  return false;
}

// Where one unscaled draw reads and writes.
struct BlitSpan {
  const uint8_t* src;
  int64_t srcPitch;
  uint8_t* dst;
  int64_t dstPitch;
  const uint8_t* graph;  // blend-graph byte of the first source pixel, or null
  int64_t graphPitch;
  int width;
  int height;
  const uint8_t* runTable;
};

template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
void GeneralRows(const MemImgDrawSetup& s, const BlitSpan& b) {
  using Rule = MemImgBlendRule<Layout, Formula, Graph, Scaled>;
  using Reader = MemImgSourceReader<Layout, Kind>;
  using Pixel = typename Layout::Pixel;
  constexpr int sb = Reader::bytes, db = sizeof(Pixel);
  // Copies, so that the pixel stores cannot alias them.
  const MemImgBlendContext c = s.blend;
  const uint32_t tc = s.transparentColor;
  const int width = b.width;

  constexpr RowKernel kernel = RowKernelOf<Layout, Formula, Graph, Scaled, Kind>();
  if constexpr (kernel != KERNEL_NONE) {
    if (RunKernel<kernel, Formula, Transparent>(c, b.dst, b.src, width, tc)) {
      for (int y = 1; y < b.height; y++)
        RunKernel<kernel, Formula, Transparent>(c, b.dst + y * b.dstPitch, b.src + y * b.srcPitch, width, tc);
      return;
    }
  }

  for (int y = 0; y < b.height; y++) {
    const uint8_t* sp = b.src + y * b.srcPitch;
    uint8_t* dp = b.dst + y * b.dstPitch;
    const uint8_t* gp = Graph ? b.graph + y * b.graphPitch : nullptr;
    for (int x = 0; x < width; x++) {
      uint32_t raw = Reader::Raw(sp + x * sb);
      uint8_t* p = dp + x * db;
      uint32_t m = 0;
      if constexpr (Graph) m = c.graphTable[gp[x]];
      if constexpr (Kind == MEMIMG_SOURCE_ALPHA) {
        uint32_t a = Reader::Alpha(raw);
        if constexpr (Transparent) {
          if (a == 0) continue;
          if (a == 255) {
            MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Opaque(c, MemImg_Load<Pixel>(p), raw, m)));
            continue;
          }
        }
        MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Alpha(c, MemImg_Load<Pixel>(p), raw, a, m)));
      } else {
        if constexpr (Transparent) {
          if (raw == tc) continue;
        }
        uint32_t color = Reader::Color(s, raw);
        MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Opaque(c, MemImg_Load<Pixel>(p), color, m)));
      }
    }
  }
}

// Copies rows of equal pixel size unchanged (mode 0 at full bright, no blend
// graph): the whole word of every pixel, alpha byte included.
void CopyRows(const BlitSpan& b, int bytesPerPixel) {
  size_t rowBytes = static_cast<size_t>(b.width) * bytesPerPixel;
  for (int y = 0; y < b.height; y++) std::memmove(b.dst + y * b.dstPitch, b.src + y * b.srcPitch, rowBytes);
}

// 16-bit alpha sources copied at full bright: the colour word of each pixel.
void CopyRowsLow16(const BlitSpan& b) {
  for (int y = 0; y < b.height; y++) {
    const uint8_t* sp = b.src + y * b.srcPitch;
    uint8_t* dp = b.dst + y * b.dstPitch;
    for (int x = 0; x < b.width; x++) MemImg_Store<uint16_t>(dp + 2 * x, static_cast<uint16_t>(MemImg_Load<uint32_t>(sp + 4 * x)));
  }
}

// The run path: the table says which runs are skipped, drawn opaque or drawn
// with the alpha form; no pixel is tested.
template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
void RunRows(const MemImgDrawSetup& s, const BlitSpan& b) {
  using Rule = MemImgBlendRule<Layout, Formula, Graph, Scaled>;
  using Reader = MemImgSourceReader<Layout, Kind>;
  using Pixel = typename Layout::Pixel;
  constexpr int sb = Reader::bytes, db = sizeof(Pixel);
  // Opaque runs that are plain copies of whole words.
  constexpr bool copyRuns = Formula == MEMIMG_FORMULA_COPY && !Graph && !Scaled && sb == db;
  const MemImgBlendContext c = s.blend;
  const uint8_t* run = b.runTable;
  constexpr RowKernel kernel = RowKernelOf<Layout, Formula, Graph, Scaled, Kind>();

  for (int y = 0; y < b.height; y++) {
    const uint8_t* sp = b.src + y * b.srcPitch;
    uint8_t* dp = b.dst + y * b.dstPitch;
    const uint8_t* gp = Graph ? b.graph + y * b.graphPitch : nullptr;
    int x = 0;
    for (;;) {
      uint32_t code = *run++;
      if (code >= 0xC0) break;
      int n = static_cast<int>(code & 0x3F) + 1;
      if (n > b.width - x) n = b.width - x;  // never past the row, whatever the table says
      uint32_t kind = code >> 6;
      if (kind == 0) {
        // transparent: nothing to draw
      } else if (Kind == MEMIMG_SOURCE_ALPHA && kind == 2) {
        if (RunKernel<kernel, Formula, true>(c, dp + x * db, sp + x * sb, n, 0)) {
          x += n;
          continue;
        }
        for (int i = x; i < x + n; i++) {
          uint32_t raw = Reader::Raw(sp + i * sb);
          uint32_t m = 0;
          if constexpr (Graph) m = c.graphTable[gp[i]];
          uint8_t* p = dp + i * db;
          MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Alpha(c, MemImg_Load<Pixel>(p), raw, Reader::Alpha(raw), m)));
        }
      } else if constexpr (copyRuns) {
        std::memmove(dp + x * db, sp + x * sb, static_cast<size_t>(n) * db);
      } else if (kernel != KERNEL_ALPHA_OVER && RunKernel<kernel, Formula, false>(c, dp + x * db, sp + x * sb, n, 0)) {
        // opaque run drawn by the kernel
      } else {
        for (int i = x; i < x + n; i++) {
          uint32_t color = Reader::Color(s, Reader::Raw(sp + i * sb));
          uint32_t m = 0;
          if constexpr (Graph) m = c.graphTable[gp[i]];
          uint8_t* p = dp + i * db;
          MemImg_Store<Pixel>(p, static_cast<Pixel>(Rule::Opaque(c, MemImg_Load<Pixel>(p), color, m)));
        }
      }
      x += n;
    }
  }
}

// Picks the loop of one combination.
struct BlitLoop {
  const MemImgDrawSetup& s;
  const BlitSpan& b;
  bool transparent;
  bool runPath;

  template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
  void operator()() {
    constexpr bool plainCopy = Formula == MEMIMG_FORMULA_COPY && !Graph && !Scaled;
    if (runPath) {
      RunRows<Layout, Formula, Graph, Scaled, Kind>(s, b);
    } else if (transparent) {
      GeneralRows<Layout, Formula, Graph, Scaled, Kind, true>(s, b);
    } else if constexpr (plainCopy && Kind == MEMIMG_SOURCE_PLAIN) {
      CopyRows(b, sizeof(typename Layout::Pixel));
    } else if constexpr (plainCopy && Kind == MEMIMG_SOURCE_ALPHA) {
      // Without the transparency flag, mode 0 at full bright copies the colour
      // and ignores the alpha.
      if constexpr (Layout::colorType == MEMIMG_COLOR_XRGB8) CopyRows(b, 4);
      else CopyRowsLow16(b);
    } else {
      GeneralRows<Layout, Formula, Graph, Scaled, Kind, false>(s, b);
    }
  }
};

}  // namespace

void MemImg_BlitImage(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparencyFlag,
                      const MEMIMG* blendGraph) {
  MemImgDrawSetup s;
  RECT area;
  if (MemImg_PrepareDraw(dest, source, blendGraph, false, &s, &area) != MEMIMG_SETUP_DRAW) return;
  const MemImgPixelStore* ss = source->store;
  if (!ss->useTransparentColor) transparencyFlag = 0;

  int64_t left = x > area.left ? x : area.left;
  int64_t top = y > area.top ? y : area.top;
  int64_t right = int64_t{x} + source->width;
  int64_t bottom = int64_t{y} + source->height;
  if (right > area.right) right = area.right;
  if (bottom > area.bottom) bottom = area.bottom;
  if (right <= left || bottom <= top) return;

  BlitSpan b;
  b.width = static_cast<int>(right - left);
  b.height = static_cast<int>(bottom - top);
  int64_t sx = left - x, sy = top - y;
  b.srcPitch = ss->pitch;
  b.src = source->pixels + sx * s.sourceBytes + sy * b.srcPitch;
  b.dstPitch = dest->store->pitch;
  b.dst = dest->pixels + left * dest->store->bytesPerPixel + top * b.dstPitch;
  b.graph = nullptr;
  b.graphPitch = 0;
  if (blendGraph) {
    b.graphPitch = blendGraph->store->pitch;
    b.graph = blendGraph->pixels + sx + sy * b.graphPitch;
  }
  b.runTable = ss->runTable;

  bool runPath = transparencyFlag == 1 && ss->runTableValid == 1 && ss->runTable && b.width == source->width &&
                 b.height == source->height && source->width == ss->width && source->height == ss->height;
  BlitLoop loop{s, b, transparencyFlag != 0, runPath};
  MemImg_Dispatch(ss->colorType, s, loop);
  MemImg_InvalidateDerived(dest->store);
}
