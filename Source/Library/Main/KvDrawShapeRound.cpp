// Korvan: circles, ellipses and rings of the drawing front end, the software
// rings drawn from span tables, and the circle gauge (the part of a round
// image between two percentages of a turn, drawn as textured triangles).
#include <cmath>

#include "KvBaseFunction.h"
#include "KvDrawShape.h"
#include "KvDrawShapeFrame.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "Windows/KvGraphicsWin.h"

using kvdraw::ShapeFrameBegin;
using kvdraw::ShapeFrameDraw;
using kvdraw::SoftTarget;
using kvdraw::WideRect;

namespace {

// The radii the shape routines trace.
bool RadiusInRange(int64_t r) { return r <= kRingMaxRadius; }

// Draws a ring whose table build(table) fills: the table lives in scratch
// buffer 1, one row per row of the draw area's bottom edge, zeroed first.
template <class Build>
int SoftRing(int thickness, uint32_t color, Build&& build) {
  // A refused thickness gives -1 even when there is no software target; a missing target or an
  // area with no visible rows gives 0.
  if (thickness <= 0) return -1;
  if (!kvdraw::SoftReady()) return 0;
  const RECT area = GraphicsSystem.drawArea;
  if (area.bottom <= 0 || area.bottom <= area.top) return 0;
  // Rows are indexed by absolute y, so an area from 400 to 480 still takes 480 rows. The product
  // is formed in 64 bits.
  const int64_t bytes = int64_t{area.bottom} * static_cast<int64_t>(sizeof(RingSpanRow));
  if (Graphics_ReserveScratchBuffer(1, bytes) != 0) return -1;
  auto* table = static_cast<RingSpanRow*>(GraphicsSystem.scratchBuffer[1]);
  FillBytes(table, 0, static_cast<uint64_t>(bytes));
  if (build(table) != 0) return -1;
  MEMIMG* target = SoftTarget();
  // The table has no rows for negative y, so a top above the target starts at row 0.
  for (int y = area.top < 0 ? 0 : area.top; y < area.bottom; y++) {
    int left[2], right[2];
    int spans = RingSpanRow_Spans(table[y], left, right);
    // A row through the hole has two spans, one on each side. The right end is inclusive, so a
    // span 3 to 7 is passed to the line call as 3 and 8.
    for (int i = 0; i < spans; i++) MemImg_RenderLine(target, left[i], y, right[i] + 1, y, color);
  }
  return 0;
}

}  // namespace

int Graphics_SoftCircleRing(int x, int y, int radius, uint32_t color, int thickness) {
  return SoftRing(thickness, color,
                  [&](RingSpanRow* table) { return Graphics_CircleRingSpans(x, y, radius, thickness, table); });
}

int Graphics_SoftOvalRing(int x, int y, int radiusX, int radiusY, uint32_t color, int thickness) {
  return SoftRing(thickness, color, [&](RingSpanRow* table) {
    return Graphics_OvalRingSpans(x, y, radiusX, radiusY, thickness, table);
  });
}

int DrawCircleShape(int x, int y, int radius, uint32_t color, int fill, int thickness) {
  bool hardware;
  if (!ShapeFrameBegin(&hardware)) return 0;
  // Checked after the frame has begun, so the wait for an inactive window happens even for a
  // refused radius. Refusal returns 0, and a radius of 0 is let through.
  if (radius < 0 || !RadiusInRange(radius)) return 0;
  const int64_t r = radius;
  RECT bracket = WideRect(x - r - 1, y - r - 1, x + r + 1, y + r + 1);
  // Only a thickness of 1 takes the path that honours fill; any other value goes to the ring
  // routines, which are not given it.
  if (thickness == 1) {
    return ShapeFrameDraw(
        hardware, bracket, [&] { return Backend_DrawCircle(x, y, radius, color, fill, 0, 0); },
        [&] {
          MemImg_RenderCircle(SoftTarget(), x, y, radius, color, fill, 0, 0);
          return 0;
        });
  }
  return ShapeFrameDraw(
      hardware, bracket,
      [&] {
        return Backend_DrawCircleThick(static_cast<float>(x), static_cast<float>(y), static_cast<float>(radius),
                                       color, static_cast<float>(thickness));
      },
      [&] { return Graphics_SoftCircleRing(x, y, radius, color, thickness); });
}

int DrawEllipseShape(int x, int y, int radiusX, int radiusY, uint32_t color, int fill, int thickness) {
  bool hardware;
  if (!ShapeFrameBegin(&hardware)) return 0;
  // Unlike the circle, a radius of 0 draws nothing here. DrawRoundedRectangle can pass 0 after
  // halving a side one pixel long.
  if (radiusX <= 0 || radiusY <= 0 || !RadiusInRange(radiusX) || !RadiusInRange(radiusY)) return 0;
  const int64_t rx = radiusX, ry = radiusY;
  RECT bracket = WideRect(x - rx - 1, y - ry - 1, x + rx + 1, y + ry + 1);
  if (thickness == 1) {
    return ShapeFrameDraw(
        hardware, bracket, [&] { return Backend_DrawEllipse(x, y, radiusX, radiusY, color, fill, 0, 0); },
        [&] {
          MemImg_RenderOval(SoftTarget(), x, y, radiusX, radiusY, color, fill, 0, 0);
          return 0;
        });
  }
  return ShapeFrameDraw(
      hardware, bracket,
      [&] {
        return Backend_DrawEllipseThick(static_cast<float>(x), static_cast<float>(y), static_cast<float>(radiusX),
                                        static_cast<float>(radiusY), color, static_cast<float>(thickness));
      },
      [&] { return Graphics_SoftOvalRing(x, y, radiusX, radiusY, color, thickness); });
}

int DrawEllipseInRect(int x1, int y1, int x2, int y2, uint32_t color, int fill) {
  bool hardware;
  if (!ShapeFrameBegin(&hardware)) return 0;
  // The corners are not swapped: a reversed or empty rectangle draws nothing.
  if (x1 >= x2 || y1 >= y2) return 0;
  const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
  const int64_t rx = w / 2, ry = h / 2;
  if (!RadiusInRange(rx) || !RadiusInRange(ry)) return 0;
  // For x1 = 10, x2 = 20 the radius is 5 and the centre 15, and widthEven pulls the right side in
  // to 19. With x2 = 21 the centre and radius stay the same, widthEven is 0 and the right side is
  // 20.
  const int cx = static_cast<int>(x1 + rx), cy = static_cast<int>(y1 + ry);
  const int radiusX = static_cast<int>(rx), radiusY = static_cast<int>(ry);
  // The right and bottom halves come one pixel nearer the centre on even
  // sizes, so that the shape covers exactly [x1, x2 - 1] x [y1, y2 - 1].
  const int widthEven = w == 2 * rx ? 1 : 0, heightEven = h % 2 == 0 ? 1 : 0;
  RECT bracket = WideRect(int64_t{x1} - 1, int64_t{y1} - 1, int64_t{x2} + 1, int64_t{y2} + 1);
  // The halved sizes are compared, so 10 x 11 also counts as a circle of radius 5, with the even
  // flag set for the width alone.
  if (rx == ry) {
    return ShapeFrameDraw(
        hardware, bracket, [&] { return Backend_DrawCircle(cx, cy, radiusX, color, fill, widthEven, heightEven); },
        [&] {
          MemImg_RenderCircle(SoftTarget(), cx, cy, radiusX, color, fill, widthEven, heightEven);
          return 0;
        });
  }
  return ShapeFrameDraw(
      hardware, bracket,
      [&] { return Backend_DrawEllipse(cx, cy, radiusX, radiusY, color, fill, widthEven, heightEven); },
      [&] {
        MemImg_RenderOval(SoftTarget(), cx, cy, radiusX, radiusY, color, fill, widthEven, heightEven);
        return 0;
      });
}

// ---------------------------------------------------------------------------
// The circle gauge

namespace {

constexpr float kPi = 3.14159265358979323846f;

struct Gauge {
  int graph;
  float cx, cy;         // centre in draw-target pixels
  double size;          // A: the image's width times the scale
  float invSize;        // 1 / A
  // These map image coordinates of 0 to 1 onto the part of the texture that holds the image;
  // scales of 1 and offsets of 0 leave them unchanged.
  float uScale, vScale, uOffset, vOffset;
  bool turnX, turnY;

  // One triangle of the centre and two rim points (relative to the centre).
  void Triangle(float x1, float y1, float x2, float y2) const {
    const float o = GraphicsSystem.halfPixelCentres ? 0.0f : 0.5f;
    const float px[3] = {0.0f, x1, x2}, py[3] = {0.0f, y1, y2};
    SimpleVertex2D v[3];
    for (int i = 0; i < 3; i++) {
      // Turning flips the position only, while u and v come from the unflipped point, so the image
      // is mirrored together with the sector. With a size of 100, the centre has u = 0.5 and x =
      // 50 has u = 1.
      v[i].x = (turnX ? -px[i] : px[i]) + cx + o;
      v[i].y = (turnY ? -py[i] : py[i]) + cy + o;
      v[i].u = (px[i] * invSize + 0.5f) * uScale + uOffset;
      v[i].v = (py[i] * invSize + 0.5f) * vScale + vOffset;
      v[i].color = 0xFFFFFFFFu;
    }
    DrawSimpleVertices2D(v, 3, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1, 0);
  }
};

// Draws the sector as triangles from the centre, one for each quarter turn it touches, with the
// clip narrowed to the image's box. Returns -1 for an unknown graph, and 0 when drawn or when the
// range is empty.
int CircleGauge(float cx, float cy, int boxX, int boxY, int marginAtOne, int marginScaled, double endPercent, int graph,
                double startPercent, double scale, int turnX, int turnY) {
  GraphHandleData* data = Graph_Lookup(graph, 0);
  if (data == nullptr) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  const int savedCull = g.cullMode;
  // Turning one axis reverses the winding of the triangles, so culling is switched off while they
  // are drawn. Every return from here on must call restoreCull.
  if (savedCull != 0) {
    g.cullMode = 0;
    g.drawSettingsChanged = 1;
  }
  auto restoreCull = [&] {
    if (savedCull != 0) {
      g.cullMode = savedCull;
      g.drawSettingsChanged = 1;
    }
  };

  Gauge gauge{graph, cx, cy, 0, 0, 1.0f, 1.0f, 0.0f, 0.0f, turnX != 0, turnY != 0};
  // An image may fill only part of its texture: 100 pixels in a 128-pixel texture give uScale
  // 0.78125. Only the first piece is used.
  if (Graph_IsHardware(data) && data->drawPieceCount > 0 && data->drawPieces[0].piece != nullptr) {
    const GraphDrawPiece& piece = data->drawPieces[0];
    const float tw = static_cast<float>(piece.piece->textureWidth), th = static_cast<float>(piece.piece->textureHeight);
    gauge.uScale = data->widthF / tw;
    gauge.vScale = data->heightF / th;
    gauge.uOffset = piece.srcXF / tw;
    gauge.vOffset = piece.srcYF / th;
  }

  double start = std::clamp(startPercent, -100.0, 200.0), end = std::clamp(endPercent, -100.0, 200.0);
  // More than a full turn becomes exactly one: -50 to 150 is drawn as 0 to 100. A span of just
  // 100, such as 25 to 125, is kept.
  if (end - start > 100.0) {
    start = 0.0;
    end = 100.0;
  } else if (start >= end) {
    restoreCull();
    return 0;
  }

  int w = 0, h = 0;
  GetGraphDimensions(graph, &w, &h);
  gauge.size = w * scale;
  gauge.invSize = static_cast<float>(1.0 / gauge.size);
  // The triangles' outer edges are chords, which come nearest the centre over a full quarter: 0.75
  // * 0.707 = 0.53 of the size. That still clears a round image's radius of 0.5, and the clip box
  // cuts off the excess.
  const float rim = static_cast<float>(gauge.size * 0.75);
  const float as = static_cast<float>(start * 2.0 * 3.14159265358979323846 / 100.0);
  const float ae = static_cast<float>(end * 2.0 * 3.14159265358979323846 / 100.0);
  float sine, cosine;
  // The quarter turn taken off puts 0 percent at the top. As y grows downwards, percentages run
  // clockwise: 25 is on the right, matching quarterX[1].
  SineCosineF(as - kPi / 2, &sine, &cosine);
  const float startX = cosine * rim, startY = sine * rim;
  SineCosineF(ae - kPi / 2, &sine, &cosine);
  const float endX = cosine * rim, endY = sine * rim;
  const float quarterX[4] = {0.0f, rim, 0.0f, -rim}, quarterY[4] = {-rim, 0.0f, rim, 0.0f};

  // The draw area narrowed to the gauge's box.
  RECT saved;
  GetClipRect(&saved);
  const int64_t margin = scale == 1.0 ? marginAtOne : marginScaled;
  // With a width of 100, scale 1 gives 50 plus its margin; scale 1.5 with a margin of 1 gives 75 +
  // 1 = 76.
  const int64_t halfW = (scale == 1.0 ? w / 2 : kvdraw::Trunc(gauge.size) / 2) + margin;
  const int64_t halfH = (scale == 1.0 ? h / 2 : kvdraw::Trunc(h * scale) / 2) + margin;
  int64_t left = boxX - halfW, top = boxY - halfH, right = boxX + halfW, bottom = boxY + halfH;
  // A negative scale can put right before left; raising it to left leaves an empty box.
  right = std::max(right, left);
  bottom = std::max(bottom, top);
  // Keeps the box inside the caller's clip; the inner max keeps the bounds ordered, as std::clamp
  // requires.
  auto into = [](int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, std::max(lo, hi))); };
  SetClipRect(into(left, saved.left, saved.right), into(top, saved.top, saved.bottom),
              into(right, saved.left, saved.right), into(bottom, saved.top, saved.bottom));

  // The quarters run from -360 to 720 degrees, matching the clamp of -100 to 200 percent.
  for (int k = -3; k <= 8; k++) {
    const float q0 = static_cast<float>(k - 1) * (kPi / 2), q1 = static_cast<float>(k) * (kPi / 2);
    // Takes the quarter holding the start and those beginning inside the sector. One touched only
    // at its edge gives a triangle of practically no area.
    if (!((as >= q0 && q1 >= as) || (q0 >= as && ae >= q0))) continue;
    // The remainder of a negative k is negative in C++, hence the added 4: k = 0 gives first = 3.
    const int first = ((k - 1) % 4 + 4) % 4, second = (k % 4 + 4) % 4;
    // From 10 to 60 percent this gives three triangles: 10 to 25, 25 to 50 and 50 to 60.
    const float x1 = q0 >= as ? quarterX[first] : startX, y1 = q0 >= as ? quarterY[first] : startY;
    const float x2 = ae >= q1 ? quarterX[second] : endX, y2 = ae >= q1 ? quarterY[second] : endY;
    gauge.Triangle(x1, y1, x2, y2);
  }

  restoreCull();
  SetClipRect(saved.left, saved.top, saved.right, saved.bottom);
  return 0;
}

}  // namespace

int DrawGraphCircleGauge(int x, int y, double percent, int graph, double startPercent, double scale, int turnX,
                         int turnY) {
  return CircleGauge(static_cast<float>(x), static_cast<float>(y), x, y, 0, 1, percent, graph, startPercent, scale,
                     turnX, turnY);
}

int DrawGraphCircleGaugeF(float x, float y, double percent, int graph, double startPercent, double scale, int turnX,
                          int turnY) {
  // Truncation can move the box centre off the drawn centre, 10.7 becoming 10, so the margin is 2
  // at every scale.
  return CircleGauge(x, y, kvdraw::Trunc(x), kvdraw::Trunc(y), 2, 2, percent, graph, startPercent, scale, turnX, turnY);
}
