// Korvan: the rotated and the four-corner blits of the software renderer. The
// rotated blit maps each pixel of the turned rectangle's box back into the
// source with stepped 14.18 coordinates; mirrored draws and free corners go to
// the triangle rasteriser as a pair. Pixel rules are the blits' (KvMemImgBlend.h).
#include <cmath>
#include <cstdint>

#include "KvBaseFunction.h"
#include "KvMemImg.h"
#include "KvMemImgBlitCommon.h"

namespace {

constexpr int64_t kOne = int64_t{1} << 18;
// Coordinates and steps beyond this are far outside any image; holding them
// here keeps every sum of the pixel loops inside 64 bits.
constexpr int64_t kLimit = int64_t{1} << 61;

// A single-precision value to an integer, rounding toward zero, held inside
// +-kLimit.
int64_t Trunc(float f) {
  if (f != f) return 0;
  if (f >= static_cast<float>(kLimit)) return kLimit;
  if (f <= -static_cast<float>(kLimit)) return -kLimit;
  return static_cast<int64_t>(f);
}

// A box of 64-bit edges (right and bottom exclusive), clamped into an area by
// the rule of ClampRectToArea.
struct Box {
  int64_t left, top, right, bottom;
};

int64_t Clamp(int64_t v, int64_t low, int64_t high) { return v > high ? high : (v < low ? low : v); }

void ClampBox(Box* b, const RECT& area) {
  if (b->right < b->left) b->right = b->left;
  if (b->bottom < b->top) b->bottom = b->top;
  b->bottom = Clamp(b->bottom, area.top, area.bottom);
  b->top = Clamp(b->top, area.top, area.bottom);
  b->right = Clamp(b->right, area.left, area.right);
  b->left = Clamp(b->left, area.left, area.right);
}

// Where a rotated draw reads and writes, and how its coordinates step.
struct RotatedSpan {
  MemImgSampler smp;
  uint8_t* dst;       // the box's top-left pixel
  int64_t dstPitch;
  int64_t columns, rows;
  int64_t uTop, vTop;  // the box's top-left pixel in the source, 14.18
  int64_t duDx, dvDx, duDy, dvDy;
};

template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
void RotatedRows(const MemImgDrawSetup& s, const RotatedSpan& b) {
  for (int64_t r = 0; r < b.rows; r++) {
    int64_t u = b.uTop + r * b.duDy, v = b.vTop + r * b.dvDy;
    MemImg_DrawSampledSpan<Layout, Formula, Graph, Scaled, Kind, Transparent>(s, b.smp, b.dst + r * b.dstPitch,
                                                                               b.columns, u, v, b.duDx, b.dvDx);
  }
}

struct RotatedLoop {
  const MemImgDrawSetup& s;
  const RotatedSpan& b;
  bool transparent;

  template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
  void operator()() {
    if (transparent) RotatedRows<Layout, Formula, Graph, Scaled, Kind, true>(s, b);
    else RotatedRows<Layout, Formula, Graph, Scaled, Kind, false>(s, b);
  }
};

int32_t ToInt32(int64_t v) { return static_cast<int32_t>(Clamp(v, INT32_MIN, INT32_MAX)); }

// A 14.18 position to a pixel by floor.
int32_t FloorPixel(int64_t v) { return ToInt32(v >> 18); }

}  // namespace

void MemImg_BlitQuad(MEMIMG* dest, const MEMIMG* source, const POINT* corners, int transparencyFlag,
                     const MEMIMG* blendGraph) {
  if (!dest || !dest->store || !source || !corners) return;
  RECT area;
  if (!MemImg_ClipArea(dest, &area)) return;
  // The corners' box, widened by 2 before and 4 after, must meet the clip.
  Box box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (int i = 1; i < 4; i++) {
    if (corners[i].x < box.left) box.left = corners[i].x;
    if (corners[i].x > box.right) box.right = corners[i].x;
    if (corners[i].y < box.top) box.top = corners[i].y;
    if (corners[i].y > box.bottom) box.bottom = corners[i].y;
  }
  box.left -= 2;
  box.top -= 2;
  box.right += 4;
  box.bottom += 4;
  ClampBox(&box, area);
  if (box.left == box.right || box.top == box.bottom) return;

  const int w = source->width, h = source->height;
  MemImgVertex v0{corners[0].x, corners[0].y, 0, 0}, v1{corners[1].x, corners[1].y, w, 0};
  MemImgVertex v2{corners[2].x, corners[2].y, 0, h}, v3{corners[3].x, corners[3].y, w, h};
  MemImgVertex first[3] = {v0, v1, v2}, second[3] = {v1, v2, v3};
  MemImg_RasterTrianglePair(dest, source, first, second, transparencyFlag, blendGraph, 0);
}

void MemImg_BlitRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle, float scaleX,
                        float scaleY, int transparencyFlag, int turnX, int turnY, const MEMIMG* blendGraph) {
  if (!dest || !dest->store || !source || !source->store) return;
  const MemImgPixelStore* ds = dest->store;
  const MemImgPixelStore* ss = source->store;
  if (ss->colorType != ds->colorType || ds->usePalette || ds->useAlpha) return;
  if (!ss->useTransparentColor) transparencyFlag = 0;
  if (!std::isfinite(angle) || !std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX == 0.0f ||
      scaleY == 0.0f)
    return;
  const int w = source->width, h = source->height;
  if (w <= 0 || h <= 0) return;

  // Inverse and forward sine and cosine in 14.18.
  float sine, cosine;
  SineCosineF(-angle, &sine, &cosine);
  const int64_t Si = Trunc(sine * 262144.0f), Ci = Trunc(cosine * 262144.0f);
  SineCosineF(angle, &sine, &cosine);
  const float S = static_cast<float>(Trunc(sine * 262144.0f)), C = static_cast<float>(Trunc(cosine * 262144.0f));
  const float hw = static_cast<float>(w) * scaleX * 0.5f, hh = static_cast<float>(h) * scaleY * 0.5f;
  const int64_t X = int64_t{centerX} * kOne, Y = int64_t{centerY} * kOne;

  // The corners in 14.18, named after the source corner that lands there.
  struct Corner {
    int64_t x, y;
  };
  const Corner topLeft{X - Trunc(C * hw - S * hh), Y - Trunc(C * hh + S * hw)};
  const Corner bottomLeft{X - Trunc(S * hh + C * hw), Y + Trunc(C * hh - S * hw)};
  const Corner bottomRight{X + Trunc(C * hw - S * hh), Y + Trunc(C * hh + S * hw)};
  const Corner topRight{X + Trunc(C * hw + S * hh), Y + Trunc(S * hw - C * hh)};

  if (turnX || turnY) {
    const Corner* order[4];
    if (turnX && turnY) order[0] = &bottomRight, order[1] = &bottomLeft, order[2] = &topRight, order[3] = &topLeft;
    else if (turnX) order[0] = &topRight, order[1] = &topLeft, order[2] = &bottomRight, order[3] = &bottomLeft;
    else order[0] = &bottomLeft, order[1] = &bottomRight, order[2] = &topLeft, order[3] = &topRight;
    POINT corners[4];
    for (int i = 0; i < 4; i++) corners[i] = POINT{FloorPixel(order[i]->x), FloorPixel(order[i]->y)};
    MemImg_BlitQuad(dest, source, corners, transparencyFlag, blendGraph);
    return;
  }

  MemImgDrawSetup s;
  RECT area;
  if (MemImg_PrepareDraw(dest, source, blendGraph, false, &s, &area) != MEMIMG_SETUP_DRAW) return;

  // The box of the corners, widened by 2 before and 4 after, in the clip.
  const Corner* all[4] = {&topLeft, &bottomLeft, &bottomRight, &topRight};
  int64_t minX = topLeft.x, maxX = topLeft.x, minY = topLeft.y, maxY = topLeft.y;
  for (const Corner* c : all) {
    minX = c->x < minX ? c->x : minX;
    maxX = c->x > maxX ? c->x : maxX;
    minY = c->y < minY ? c->y : minY;
    maxY = c->y > maxY ? c->y : maxY;
  }
  Box box{minX / kOne - 2, minY / kOne - 2, maxX / kOne + 4, maxY / kOne + 4};
  ClampBox(&box, area);
  if (box.left == box.right || box.top == box.bottom) return;

  RotatedSpan b;
  b.duDx = Trunc(C / scaleX);
  b.dvDx = Trunc(static_cast<float>(Si) / scaleY);
  const int64_t dx0 = box.left - centerX, dy0 = box.top - centerY, dy1 = box.bottom - centerY;
  const int64_t halfU = int64_t{w >> 1} * kOne, halfV = int64_t{h >> 1} * kOne;
  b.uTop = Trunc(static_cast<float>(dx0 * Ci - dy0 * Si) / scaleX) + halfU;
  b.vTop = Trunc(static_cast<float>(dy0 * Ci + dx0 * Si) / scaleY) + halfV;
  const int64_t uEnd = Trunc(static_cast<float>(dx0 * Ci - dy1 * Si) / scaleX) + halfU;
  const int64_t vEnd = Trunc(static_cast<float>(dy1 * Ci + dx0 * Si) / scaleY) + halfV;
  b.rows = box.bottom - box.top;
  b.columns = box.right - box.left;
  b.duDy = (uEnd - b.uTop) / b.rows;
  b.dvDy = (vEnd - b.vTop) / b.rows;
  b.dstPitch = ds->pitch;
  b.dst = dest->pixels + box.top * b.dstPitch + box.left * ds->bytesPerPixel;
  b.smp.src = source->pixels;
  b.smp.srcPitch = ss->pitch;
  b.smp.graph = blendGraph ? blendGraph->pixels : nullptr;
  b.smp.graphPitch = blendGraph ? blendGraph->store->pitch : 0;
  b.smp.width = int64_t{w} * kOne;
  b.smp.height = int64_t{h} * kOne;

  RotatedLoop loop{s, b, transparencyFlag != 0};
  MemImg_Dispatch(ss->colorType, s, loop);
  MemImg_InvalidateDerived(dest->store);
}
