// Korvan: anti-aliased circles, ellipses and rounded rectangles: polygons of
// a chosen number of segments, each segment a radial strip whose texture
// coordinates run across the coverage texture's edge. Leans on the shared
// anti-aliased frame and the textured batches.
#include <algorithm>
#include <utility>

#include "KvBaseFunction.h"
#include "KvDrawShape.h"
#include "KvDrawShapeAAFrame.h"
#include "KvGraphicsGraph.h"

using kvdraw::AAFrame;
using kvdraw::AAFrameBegin;
using kvdraw::AAFrameEnd;
using kvdraw::AACoverageFlag;
using kvdraw::Point2F;
using kvdraw::VertexSink;

namespace {

constexpr int kMaxSegments = 256;
constexpr int kMaxCornerPoints = 64;
// The largest batch: a thick ring of 256 segments, or a thick rounded
// rectangle outline of 64 points a corner (768 quads either way).
constexpr int kMaxVertices = 768 * 4;

enum class Form { kFill, kThin, kThick };

Form FormOf(int fill, float thickness) {
  if (fill) return Form::kFill;
  return thickness <= 1.0f ? Form::kThin : Form::kThick;
}

// The radii of a form, outer first, with the texture coordinates of each;
// (rx, ry) is the form's r' (the radius the table adds to).
struct Rings {
  int count;
  float rx[4], ry[4];
  float u[4], v[4];
};

Rings MakeRings(Form form, float rx, float ry, float thickness) {
  Rings r{};
  const float h = thickness * 0.5f;
  auto set = [&](float dx, float dy, float u, float v) {
    r.rx[r.count] = rx + dx, r.ry[r.count] = ry + dy, r.u[r.count] = u, r.v[r.count] = v;
    r.count++;
  };
  switch (form) {
    case Form::kFill:
      set(2.0f, 2.0f, 0.375f, 0.0f);
      set(-1.0f, -1.0f, 0.375f, 0.375f);
      break;
    case Form::kThin:
      set(h + 1.5f, h + 1.5f, 0.0f, 0.5f);
      set(-h - 2.5f, -h - 2.5f, 0.5f, 0.5f);
      break;
    case Form::kThick:
      set(h + 1.5f, h + 1.5f, 0.375f, 0.0f);
      set(h - 1.5f, h - 1.5f, 0.375f, 0.375f);
      set(-h + 0.5f, -h + 0.5f, 0.375f, 0.625f);
      set(-h - 2.5f, -h - 2.5f, 0.375f, 1.0f);
      break;
  }
  return r;
}

// The points of every ring at one direction (c, s) around the centre.
struct RingPoints {
  Point2F p[4];
};

RingPoints PointsAt(const Rings& rings, Point2F centre, float c, float s) {
  RingPoints out{};
  for (int k = 0; k < rings.count; k++)
    out.p[k] = Point2F{centre.x + rings.rx[k] * c, centre.y + rings.ry[k] * s};
  return out;
}

// The strip pieces between neighbouring points a and b (b follows a).
void Strip(VertexSink* sink, Form form, const Rings& r, const RingPoints& a, const RingPoints& b, Point2F centre) {
  const float cu = 0.375f, cv = 0.375f;
  switch (form) {
    case Form::kFill:
      sink->Put(b.p[0], r.u[0], r.v[0]);
      sink->Put(a.p[0], r.u[0], r.v[0]);
      sink->Put(b.p[1], r.u[1], r.v[1]);
      sink->Put(a.p[1], r.u[1], r.v[1]);
      sink->Put(b.p[1], r.u[1], r.v[1]);
      sink->Put(a.p[0], r.u[0], r.v[0]);
      sink->Put(b.p[1], r.u[1], r.v[1]);
      sink->Put(a.p[1], r.u[1], r.v[1]);
      sink->Put(centre, cu, cv);
      break;
    case Form::kThin:
    case Form::kThick:
      for (int k = 0; k + 1 < r.count; k++)
        sink->Quad(b.p[k], r.u[k], r.v[k], a.p[k], r.u[k], r.v[k], b.p[k + 1], r.u[k + 1], r.v[k + 1], a.p[k + 1],
                   r.u[k + 1], r.v[k + 1]);
      break;
  }
}

int CoverageGraph(Form form) {
  return form == Form::kThin ? Graphics_GetAALineTexture(AACoverageFlag())
                             : Graphics_GetAAFillTexture(AACoverageFlag());
}

void Draw(Form form, const VertexSink& sink) {
  if (form == Form::kFill) kvdraw::AADrawTriangles(sink, CoverageGraph(form));
  else kvdraw::AADrawQuads(sink, CoverageGraph(form));
}

// The circle and ellipse workers. circle: the start angle is added to every
// point's angle (in double); the ellipse has none.
int AARound(float x, float y, float rx, float ry, int segments, uint32_t color, Form form, float thickness,
            bool circle, double startAngle) {
  const int n = std::min(segments, kMaxSegments);
  if (n <= 0) return 0;
  if (kvdraw::AAPixelCentres()) x += 0.5f, y += 0.5f;
  AAFrame frame;
  AAFrameBegin(&frame, color);
  const float grow = form == Form::kThin ? 1.0f : 0.5f;
  const Rings rings = MakeRings(form, rx + grow, ry + grow, thickness);
  const Point2F centre{x, y};
  auto pointsAt = [&](int i) {
    float a = static_cast<float>(i) * 6.2831855f / static_cast<float>(n);
    if (circle) a = static_cast<float>(static_cast<double>(a) + startAngle);
    float s, c;
    SineCosineTableF(a, &s, &c);
    return PointsAt(rings, centre, c, s);
  };
  QuadVertex vertices[kMaxVertices];
  VertexSink sink{vertices};
  RingPoints previous = pointsAt(0);
  for (int i = 0; i < n; i++) {
    const RingPoints next = pointsAt(i + 1);
    Strip(&sink, form, rings, previous, next, centre);
    previous = next;
  }
  Draw(form, sink);
  AAFrameEnd(&frame);
  return 0;
}

// The rounded-rectangle workers, arguments already normalised.
int AARoundedRectangle(float x1, float y1, float x2, float y2, float rx, float ry, int n, uint32_t color, Form form,
                       float thickness) {
  if (!kvdraw::AAPixelCentres()) x1 -= 0.5f, y1 -= 0.5f, x2 -= 0.5f, y2 -= 0.5f;
  const float grow = form == Form::kFill ? 0.5f : 0.0f;
  const float left = x1 + rx + grow, right = x2 - rx - grow, top = y1 + ry + grow, bottom = y2 - ry - grow;
  AAFrame frame;
  AAFrameBegin(&frame, color);
  const Rings rings = MakeRings(form, rx + 0.5f, ry + 0.5f, thickness);
  // Bottom-right, bottom-left, top-left, top-right.
  const Point2F centres[4] = {{right, bottom}, {left, bottom}, {left, top}, {right, top}};
  auto pointAt = [&](int q, int i) {
    const float t = static_cast<float>(i) * 1.5707964f / static_cast<float>(n - 1);
    float s, c;
    SineCosineTableF(t, &s, &c);
    const float turned[4][2] = {{c, s}, {-s, c}, {-c, -s}, {s, -c}};
    return PointsAt(rings, centres[q], turned[q][0], turned[q][1]);
  };
  QuadVertex vertices[kMaxVertices];
  VertexSink sink{vertices};
  for (int q = 0; q < 4; q++) {
    RingPoints previous = pointAt(q, 0);
    for (int i = 0; i + 1 < n; i++) {
      const RingPoints next = pointAt(q, i + 1);
      Strip(&sink, form, rings, previous, next, centres[q]);
      previous = next;
    }
  }
  // The sides bottom, left, top, right: from the last point of one corner to
  // the first point of the next.
  const float a = 0.375f;
  for (int q = 0; q < 4; q++) {
    const RingPoints prev = pointAt(q, n - 1), next = pointAt((q + 1) % 4, 0);
    if (form == Form::kFill) {
      const Point2F pc = centres[q], nc = centres[(q + 1) % 4];
      sink.QuadAsTriangles(next.p[0], a, 0, prev.p[0], a, 0, next.p[1], a, a, prev.p[1], a, a);
      sink.QuadAsTriangles(next.p[1], a, a, prev.p[1], a, a, nc, a, a, pc, a, a);
    } else {
      Strip(&sink, form, rings, prev, next, Point2F{});
    }
  }
  if (form == Form::kFill)
    sink.QuadAsTriangles(centres[2], a, a, centres[3], a, a, centres[1], a, a, centres[0], a, a);
  Draw(form, sink);
  AAFrameEnd(&frame);
  return 0;
}

}  // namespace

int DrawCircleShapeAntialiased(float x, float y, float radius, int segments, uint32_t color, int fill,
                               float thickness, double startAngle) {
  return AARound(x, y, radius, radius, segments, color, FormOf(fill, thickness), thickness, true, startAngle);
}

int DrawEllipseShapeAntialiased(float x, float y, float radiusX, float radiusY, int segments, uint32_t color,
                                int fill, float thickness) {
  return AARound(x, y, radiusX, radiusY, segments, color, FormOf(fill, thickness), thickness, false, 0.0);
}

int DrawRoundedRectangleAntialiased(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                                    int pointsPerCorner, uint32_t color, int fill, float thickness) {
  if (radiusX <= 0.0f) radiusX = 1.0f;
  if (radiusY <= 0.0f) radiusY = 1.0f;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (radiusX + radiusX > x2 - x1) radiusX = (x2 - x1) * 0.5f;
  if (radiusY + radiusY > y2 - y1) radiusY = (y2 - y1) * 0.5f;
  const int n = std::clamp(pointsPerCorner, 2, kMaxCornerPoints);
  return AARoundedRectangle(x1, y1, x2, y2, radiusX, radiusY, n, color, FormOf(fill, thickness), thickness);
}
