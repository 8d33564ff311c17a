// Korvan: triangles and four-cornered shapes from integer corners, filled or
// as one-pixel outlines, the software triangle, and rounded rectangles put
// together from rectangles and four clipped quarter ellipses.
#include <algorithm>

#include "KvDrawShape.h"
#include "KvDrawShapeFrame.h"
#include "KvGraphics.h"
#include "KvMemImg.h"
#include "Windows/KvGraphicsWin.h"

using kvdraw::RunShapeFrame;
using kvdraw::SoftTarget;

// The bracket is the bounding box of the corners in whatever order they come: (5, 9), (1, 2), (8,
// 4) give 1, 2 to 8, 9. Both lambdas get the corners unchanged, and the frame runs at most one of
// them.
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  const RECT bracket{std::min({x1, x2, x3}), std::min({y1, y2, y3}), std::max({x1, x2, x3}),
                     std::max({y1, y2, y3})};
  return RunShapeFrame(
      bracket, [&] { return Backend_DrawTriangle(x1, y1, x2, y2, x3, y3, color, fill); },
      [&] { return Graphics_SoftTriangle(x1, y1, x2, y2, x3, y3, color, fill); });
}

int DrawQuadShape(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill) {
  const RECT bracket{std::min({x1, x2, x3, x4}), std::min({y1, y2, y3, y4}), std::max({x1, x2, x3, x4}),
                     std::max({y1, y2, y3, y4})};
  return RunShapeFrame(
      bracket, [&] { return Backend_DrawQuad(x1, y1, x2, y2, x3, y3, x4, y4, color, fill); },
      [&] { return Graphics_SoftQuad(x1, y1, x2, y2, x3, y3, x4, y4, color, fill); });
}

// Only a fill of exactly 1 rasterises the interior; any other value draws the outline. The target
// is tested here as well, so a call that does not come through the shape frame also returns 0
// without one.
int Graphics_SoftTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  if (!kvdraw::SoftReady()) return 0;
  if (fill == 1) {
    const MemImgVertex corners[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
    MemImg_RasterTriangle(SoftTarget(), nullptr, corners, 0, kvdraw::SoftBlend(), color);
    return 0;
  }
  // Each line record carries its own colour and blend parameter, because the list call takes only
  // the target and the records. The third record runs back to the first corner and closes the
  // outline.
  const int32_t c = static_cast<int32_t>(color), a = GraphicsSystem.blendParam;
  const LineRecord lines[3] = {{x1, y1, x2, y2, c, a}, {x2, y2, x3, y3, c, a}, {x3, y3, x1, y1, c, a}};
  MemImg_RenderLineList(SoftTarget(), lines, 3);
  return 0;
}

namespace {

// The saved draw area in all its forms.
struct SavedArea {
  RECT requested, area;
  float areaF[4];
  int32_t empty;
};

SavedArea SaveArea() {
  const GraphicsSystemState& g = GraphicsSystem;
  return SavedArea{g.requestedDrawArea, g.drawArea, {g.drawAreaF[0], g.drawAreaF[1], g.drawAreaF[2], g.drawAreaF[3]},
                   g.emptyDrawArea};
}

// The box with each edge clamped into the saved area's range.
RECT ClampInto(const RECT& area, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // The clamp needs left <= right and top <= bottom in the area. A box wholly outside collapses
  // onto the nearest edge: 120 to 140 in an area of 0 to 100 becomes 100 to 100.
  auto cx = [&](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, area.left, area.right)); };
  auto cy = [&](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, area.top, area.bottom)); };
  return RECT{cx(left), cy(top), cx(right), cy(bottom)};
}

// Sets the draw area fields and the software clip directly (the empty-area
// flag stays as it is).
void SetAreaDirect(const RECT& area) {
  GraphicsSystemState& g = GraphicsSystem;
  g.drawArea = area;
  g.drawAreaF[0] = static_cast<float>(area.left);
  g.drawAreaF[1] = static_cast<float>(area.top);
  g.drawAreaF[2] = static_cast<float>(area.right);
  g.drawAreaF[3] = static_cast<float>(area.bottom);
  MemImg_SetClipRect(&g.drawArea);
}

}  // namespace

int DrawRoundedRectangle(int x1, int y1, int x2, int y2, int radiusX, int radiusY, uint32_t color, int fill) {
  // The corner boxes below are worked out from untransformed coordinates, so with a 2D transform
  // on the shape goes out as polygons instead, with 16 points a corner.
  if (GraphicsSystem.transform2DOn) {
    return DrawRoundedRectangleAntialiased(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                           static_cast<float>(y2), static_cast<float>(radiusX),
                                           static_cast<float>(radiusY), 16, color, fill, 1.0f);
  }
  const SavedArea saved = SaveArea();
  // Worked in 64 bits, since a width such as 2000000000 - (-2000000000) does not fit an int.
  int64_t rx = std::max(radiusX, 1), ry = std::max(radiusY, 1);
  int64_t left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
  // Radii are cut to half the side: a width of 10 turns 8 into 5. A width of 1 gives 0; the
  // ellipse calls then draw nothing, and the middle rectangle of a filled shape spans the full
  // width.
  if (2 * rx > right - left) rx = (right - left) / 2;
  if (2 * ry > bottom - top) ry = (bottom - top) / 2;
  const int64_t L = left + rx, R = right - rx, T = top + ry, B = bottom - ry;
  const int il = static_cast<int>(left), it = static_cast<int>(top), ir = static_cast<int>(right),
            ib = static_cast<int>(bottom);
  const int iL = static_cast<int>(L), iR = static_cast<int>(R), iT = static_cast<int>(T), iB = static_cast<int>(B);
  if (fill) {
    // A full-height middle column, then the two side strips between the corner rows. They share
    // edges but no area, so a blended colour is not laid down twice.
    DrawFilledRectangle(iL, it, iR, ib, color);
    DrawFilledRectangle(il, iT, iL, iB, color);
    DrawFilledRectangle(iR, iT, ir, iB, color);
  } else {
    // The three boxes are kept inside the caller's draw area: the outline
    // must not reach past it.
    const RECT boxes[3] = {ClampInto(saved.area, L, top, R, bottom), ClampInto(saved.area, left, T, L, B),
                           ClampInto(saved.area, R, T, right, B)};
    // The same full outline is drawn three times, and each box lets through only its straight
    // runs: top and bottom, then left, then right. The square corners stay hidden.
    for (const RECT& box : boxes) {
      SetClipRect(box.left, box.top, box.right, box.bottom);
      DrawRectangleOutline(il, it, ir, ib, color, 1);
    }
    SetClipRect(saved.area.left, saved.area.top, saved.area.right, saved.area.bottom);
  }
  struct Corner {
    RECT box;
    int64_t cx, cy;
  };
  // The right and bottom centres sit one pixel in because those edges are exclusive: for 0 to 100
  // with radius 10, the left centre 10 reaches 0 and the right centre 89 reaches 99.
  const Corner corners[4] = {
      {ClampInto(saved.area, left, top, L, T), L, T},
      {ClampInto(saved.area, R, top, right, T), R - 1, T},
      {ClampInto(saved.area, left, B, L, bottom), L, B - 1},
      {ClampInto(saved.area, R, B, right, bottom), R - 1, B - 1},
  };
  for (const Corner& c : corners) {
    // A whole ellipse is drawn for each corner, and the box leaves one quarter of it visible.
    SetAreaDirect(c.box);
    DrawEllipseShape(static_cast<int>(c.cx), static_cast<int>(c.cy), static_cast<int>(rx), static_cast<int>(ry),
                     color, fill, 1);
  }
  GraphicsSystemState& g = GraphicsSystem;
  // Written back from the copy rather than through SetClipRect, so the requested area and the
  // empty flag return exactly as the caller had them.
  g.requestedDrawArea = saved.requested;
  g.drawArea = saved.area;
  std::copy(saved.areaF, saved.areaF + 4, g.drawAreaF);
  g.emptyDrawArea = saved.empty;
  MemImg_SetClipRect(&g.drawArea);
  return 0;
}
