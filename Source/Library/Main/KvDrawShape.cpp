// Korvan: rectangles, lines and points of the drawing front end, one at a
// time or in batches, the thick line, and the software renderer's forms of
// rectangle outlines and quadrangles.
#include "KvDrawShape.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KvDrawShapeFrame.h"
#include "KvGraphics.h"
#include "KvMemImg.h"
#include "Windows/KvGraphicsWin.h"

using kvdraw::RunShapeFrame;
using kvdraw::SoftTarget;
using kvdraw::WideRect;

namespace {

// The whole draw target: the bracket of the batches (clamped, the draw area).
RECT WholeTarget() { return RECT{0, 0, GraphicsSystem.targetWidth, GraphicsSystem.targetHeight}; }

// The blend parameter the software line lists carry in their alpha field.
int32_t SoftLineAlpha() { return GraphicsSystem.blendParam; }

}  // namespace

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill, int thickness) {
  if (fill) return DrawFilledRectangle(x1, y1, x2, y2, color);
  return DrawRectangleOutline(x1, y1, x2, y2, color, thickness);
}

int DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
  return RunShapeFrame(
      RECT{x1, y1, x2, y2}, [&] { return Backend_DrawRectFilled(x1, y1, x2, y2, color); },
      [&] { return Graphics_SoftFillRect(x1, y1, x2, y2, color); });
}

int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  return RunShapeFrame(
      RECT{x1, y1, x2, y2}, [&] { return Backend_DrawRectOutline(x1, y1, x2, y2, color, thickness); },
      [&] { return Graphics_SoftRectOutline(x1, y1, x2, y2, color); });
}

int DrawRectangleBatch(const RectangleRecord* records, int count) {
  return RunShapeFrame(
      WholeTarget(), [&] { return Backend_DrawRectBatch(records, count); },
      [&] {
        MemImg_RenderRectFillList(SoftTarget(), records, count);
        return 0;
      });
}

int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (thickness > 1) return Graphics_DrawThickLine(x1, y1, x2, y2, color, thickness);
  int64_t t = thickness;
  RECT bracket = WideRect(int64_t{std::min(x1, x2)} - t, int64_t{std::min(y1, y2)} - t,
                          int64_t{std::max(x1, x2)} + t + 1, int64_t{std::max(y1, y2)} + t + 1);
  return RunShapeFrame(
      bracket, [&] { return Backend_DrawLine(x1, y1, x2, y2, color); },
      [&] {
        MemImg_RenderLine(SoftTarget(), x1, y1, x2, y2, color);
        return 0;
      });
}

int DrawLineBatch(const LineRecord* records, int count) {
  return RunShapeFrame(
      WholeTarget(), [&] { return Backend_DrawLineBatch(records, count); },
      [&] {
        MemImg_RenderLineList(SoftTarget(), records, count);
        return 0;
      });
}

int DrawPoint(int x, int y, uint32_t color) {
  return RunShapeFrame(
      WideRect(x, y, int64_t{x} + 1, int64_t{y} + 1), [&] { return Backend_DrawPixel(x, y, color); },
      [&] {
        MemImg_RenderPixel(SoftTarget(), x, y, color);
        return 0;
      });
}

int DrawPointBatch(const PointRecord* records, int count) {
  return RunShapeFrame(
      WholeTarget(), [&] { return Backend_DrawPixelBatch(records, count); },
      [&] {
        MemImg_RenderPixelList(SoftTarget(), records, count);
        return 0;
      });
}

int Graphics_DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  const int t = thickness, half = thickness / 2;
  if (t % 2 != 0) {
    // Axis-aligned bands of odd thickness are rectangles centred on the line.
    if (x1 == x2) return DrawFilledRectangle(x1 - half, y1, x1 - half + t, y2, color);
    if (y1 == y2) return DrawFilledRectangle(x1, y1 - half, x2, y1 - half + t, color);
  }
  if (x1 == x2 && y1 == y2) return 0;  // no direction: nothing to draw
  const bool hardware = Graphics_IsHardwareMode();
  kvdraw::WaitIfInactive();
  if (hardware && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  // The offset perpendicular to the line, t / 2 long.
  const float dx = static_cast<float>(int64_t{y2} - y1), dy = static_cast<float>(int64_t{x1} - x2);
  const float length = std::sqrt(dx * dx + dy * dy);
  const float k = (1.0f / length) * (static_cast<float>(t) * 0.5f);
  const float ox = dx * k, oy = dy * k;
  const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  const float fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
  const float cx[4] = {fx1 + ox, fx2 + ox, fx2 - ox, fx1 - ox};
  const float cy[4] = {fy1 + oy, fy2 + oy, fy2 - oy, fy1 - oy};
  if (hardware) {
    Backend_DrawQuadF(cx[0], cy[0], cx[1], cy[1], cx[2], cy[2], cx[3], cy[3], color, 1);
  } else if (kvdraw::SoftReady()) {
    using kvdraw::Trunc;
    Graphics_SoftQuad(Trunc(cx[0]), Trunc(cy[0]), Trunc(cx[1]), Trunc(cy[1]), Trunc(cx[2]), Trunc(cy[2]),
                      Trunc(cx[3]), Trunc(cy[3]), color, 1);
  }
  return 0;
}

int Graphics_SoftFillRect(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!kvdraw::SoftReady()) return 0;
  RECT rect{x1, y1, x2, y2};
  MemImg_RenderRectFill(SoftTarget(), &rect, color);
  return 0;
}

int Graphics_SoftRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!kvdraw::SoftReady()) return 0;
  // Each axis in order on its own, as the filled rectangle and the devices
  // take it: the frame of the pixels [min x, max x - 1] x [min y, max y - 1]
  // whatever corners are named first.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int32_t c = static_cast<int32_t>(color), a = SoftLineAlpha();
  const LineRecord lines[4] = {
      {x1, y1, x2 - 1, y1, c, a},
      {x2 - 1, y1, x2 - 1, y2 - 1, c, a},
      {x2 - 1, y2 - 1, x1, y2 - 1, c, a},
      {x1, y2 - 1, x1, y1, c, a},
  };
  MemImg_RenderLineList(SoftTarget(), lines, 4);
  return 0;
}

int Graphics_SoftQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill) {
  if (!kvdraw::SoftReady()) return 0;
  if (fill == 1) {
    // Two triangles sharing the diagonal P2-P4, drawn once along it.
    const MemImgVertex first[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x4, y4, 0, 0}};
    const MemImgVertex second[3] = {{x3, y3, 0, 0}, {x4, y4, 0, 0}, {x2, y2, 0, 0}};
    MemImg_RasterTrianglePair(SoftTarget(), nullptr, first, second, 0, kvdraw::SoftBlend(), color);
    return 0;
  }
  const int32_t c = static_cast<int32_t>(color), a = SoftLineAlpha();
  const LineRecord lines[4] = {
      {x1, y1, x2, y2, c, a},
      {x2, y2, x3, y3, c, a},
      {x3, y3, x4, y4, c, a},
      {x4, y4, x1, y1, c, a},
  };
  MemImg_RenderLineList(SoftTarget(), lines, 4);
  return 0;
}
