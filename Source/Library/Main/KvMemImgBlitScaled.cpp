// Korvan: the scaled and the mirrored image blits of the software renderer:
// nearest-pixel stretching with fixed-point phases stepped by additions, and
// mirroring along any axis whose rectangle edges come reversed. Leans on the
// unscaled blit for 1:1 draws and on the blend arithmetic of KvMemImgBlend.h.
#include <cstring>

#include "KvMemImg.h"
#include "KvMemImgBlitCommon.h"

namespace {

// Stepping of one axis: destination pixels per source pixel in fixed point
// with `shift` fraction bits, the phase of the first visible pixel and the
// source index it shows.
struct AxisStep {
  int shift;        // 16, or 32 for sources longer than 65,536 pixels
  int64_t step;     // SX or SY
  int64_t phase;    // start phase
  int64_t index;    // source index of the first visible pixel
  int64_t dir;      // +1, or -1 when mirrored
};

// Where one scaled draw reads and writes.
struct ScaledSpan {
  const uint8_t* src;    // source pixel (0, 0)
  int64_t srcPitch;
  uint8_t* dst;          // first visible destination pixel
  int64_t dstPitch;
  const uint8_t* graph;  // blend-graph pixel (0, 0), or null
  int64_t graphPitch;
  int64_t width;         // visible columns
  int64_t height;        // visible rows
  AxisStep x, y;
};

// Sets up one axis. drawn: destination length of the unclipped draw; cut: how
// many of its pixels the clip removes at the start; length: source length.
// false when the numbers leave the source (cannot happen within the limits).
bool SetUpAxis(AxisStep* a, int64_t drawn, int64_t cut, int64_t length, int64_t dir) {
  a->shift = length <= 65536 ? 16 : 32;
  a->step = static_cast<int64_t>((static_cast<uint64_t>(drawn) << a->shift) / static_cast<uint64_t>(length));
  if (a->step <= 0) return false;
  uint64_t offset = static_cast<uint64_t>(cut) << a->shift;
  int64_t q = static_cast<int64_t>(offset / static_cast<uint64_t>(a->step));
  int64_t r = static_cast<int64_t>(offset - static_cast<uint64_t>(q) * static_cast<uint64_t>(a->step));
  if (q >= length) return false;
  a->phase = a->step - r;
  a->dir = dir;
  a->index = dir > 0 ? q : length - 1 - q;
  return true;
}

template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
void ScaledRows(const MemImgDrawSetup& s, const ScaledSpan& b) {
  using Step = MemImgPixelStep<Layout, Formula, Graph, Scaled, Kind, Transparent>;
  using Reader = MemImgSourceReader<Layout, Kind>;
  constexpr int sb = Reader::bytes, db = sizeof(typename Layout::Pixel);
  const int64_t oneX = int64_t{1} << b.x.shift, oneY = int64_t{1} << b.y.shift;

  int64_t row = b.y.index, rowPhase = b.y.phase;
  for (int64_t i = 0; i < b.height; i++) {
    const uint8_t* srow = b.src + row * b.srcPitch;
    const uint8_t* grow = Graph ? b.graph + row * b.graphPitch : nullptr;
    uint8_t* dp = b.dst + i * b.dstPitch;
    int64_t col = b.x.index, phase = b.x.phase, remaining = b.width;
    while (remaining > 0) {
      // Destination pixels that show this source pixel: the test is made once.
      int64_t n = (phase + oneX - 1) >> b.x.shift;
      if (n > remaining) n = remaining;
      uint32_t raw = Reader::Raw(srow + col * sb);
      uint32_t m = 0;
      if constexpr (Graph) m = s.blend.graphTable[grow[col]];
      Step::Draw(s, dp, n, raw, Step::FormOf(s, raw), m);
      dp += n * db;
      remaining -= n;
      phase -= n * oneX;
      while (phase <= 0) {
        col += b.x.dir;
        phase += b.x.step;
      }
    }
    rowPhase -= oneY;
    while (rowPhase <= 0) {
      row += b.y.dir;
      rowPhase += b.y.step;
    }
  }
}

struct ScaledLoop {
  const MemImgDrawSetup& s;
  const ScaledSpan& b;
  bool transparent;

  template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
  void operator()() {
    if (transparent) ScaledRows<Layout, Formula, Graph, Scaled, Kind, true>(s, b);
    else ScaledRows<Layout, Formula, Graph, Scaled, Kind, false>(s, b);
  }
};

}  // namespace

// The scaled blit on 64-bit corners, so that a corner computed as position
// plus size cannot overflow.
static void BlitScaled64(MEMIMG* dest, const MEMIMG* source, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                         int transparencyFlag, const MEMIMG* blendGraph) {
  if (!source->store || !dest->store) return;
  if (!source->store->useTransparentColor) transparencyFlag = 0;
  int64_t dirX = x1 <= x2 ? 1 : -1;
  int64_t dirY = y1 <= y2 ? 1 : -1;
  int64_t left = dirX > 0 ? x1 : x2, right = dirX > 0 ? x2 : x1;
  int64_t top = dirY > 0 ? y1 : y2, bottom = dirY > 0 ? y2 : y1;
  int64_t dw = right - left, dh = bottom - top;
  if (dw == 0 || dh == 0) return;
  if (dw == source->width && dh == source->height && dirX > 0 && dirY > 0) {
    MemImg_BlitImage(dest, source, static_cast<int>(left), static_cast<int>(top), transparencyFlag, blendGraph);
    return;
  }
  if (source->width <= 0 || source->height <= 0) return;

  MemImgDrawSetup s;
  RECT area;
  if (MemImg_PrepareDraw(dest, source, blendGraph, true, &s, &area) != MEMIMG_SETUP_DRAW) return;

  int64_t cl = left > area.left ? left : area.left, cr = right < area.right ? right : area.right;
  int64_t ct = top > area.top ? top : area.top, cb = bottom < area.bottom ? bottom : area.bottom;
  if (cr <= cl || cb <= ct) return;

  ScaledSpan b;
  if (!SetUpAxis(&b.x, dw, cl - left, source->width, dirX)) return;
  if (!SetUpAxis(&b.y, dh, ct - top, source->height, dirY)) return;
  b.width = cr - cl;
  b.height = cb - ct;
  b.src = source->pixels;
  b.srcPitch = source->store->pitch;
  b.dstPitch = dest->store->pitch;
  b.dst = dest->pixels + cl * dest->store->bytesPerPixel + ct * b.dstPitch;
  b.graph = blendGraph ? blendGraph->pixels : nullptr;
  b.graphPitch = blendGraph ? blendGraph->store->pitch : 0;

  ScaledLoop loop{s, b, transparencyFlag != 0};
  MemImg_Dispatch(source->store->colorType, s, loop);
  MemImg_InvalidateDerived(dest->store);
}

void MemImg_BlitScaled(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparencyFlag,
                       const MEMIMG* blendGraph) {
  BlitScaled64(dest, source, rect->left, rect->top, rect->right, rect->bottom, transparencyFlag, blendGraph);
}

void MemImg_BlitScaledCoords(MEMIMG* dest, const MEMIMG* source, int x1, int y1, int x2, int y2,
                             int transparencyFlag, const MEMIMG* blendGraph) {
  BlitScaled64(dest, source, x1, y1, x2, y2, transparencyFlag, blendGraph);
}

void MemImg_BlitMirrored(MEMIMG* dest, const MEMIMG* source, int turnHorizontal, int turnVertical, int x,
                         int y, int transparencyFlag, const MEMIMG* blendGraph) {
  int64_t farX = int64_t{x} + source->width, farY = int64_t{y} + source->height;
  BlitScaled64(dest, source, turnHorizontal ? farX : x, turnVertical ? farY : y, turnHorizontal ? x : farX,
               turnVertical ? y : farY, transparencyFlag, blendGraph);
}
