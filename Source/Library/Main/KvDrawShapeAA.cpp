// Korvan: anti-aliased shapes drawn as textured quads and triangles over the
// coverage textures: the frame they share, the line, the rectangles, and the
// triangles and four-cornered shapes built from offset lines along their
// edges. Leans on the textured batches, the draw settings and the plain
// shapes (the small-shape fallbacks).
#include <cmath>
#include <utility>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvDrawImageFrame.h"
#include "KvDrawShape.h"
#include "KvDrawShapeAAFrame.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvMemImg.h"

namespace kvdraw {

namespace {

// One channel of a software screen pixel value, widened to 0-255.
int DecodeChannel(uint32_t color, uint32_t mask, int shift, int width) {
  // A channel with no bits reads as 0, which also keeps the division below from dividing by zero.
  if (width <= 0) return 0;
  // The largest raw value maps to exactly 255 and the rest truncate: in a 5-bit channel 31 gives
  // 255 and 16 gives 16 * 255 / 31 = 131.
  return static_cast<int>(((color & mask) >> shift) * 255u / ((1u << width) - 1u));
}

}  // namespace

void AAFrameBegin(AAFrame* frame, uint32_t color) {
  GraphicsSystemState& g = GraphicsSystem;
  const bool hardware = Graphics_IsHardwareMode();
  frame->savedBright = g.drawBright;
  // -1 means the filter was not changed; AAFrameEnd restores it only from 0 up.
  frame->savedDrawMode = -1;
  frame->substituted = 0;
  // The caller's blend mode: inside a bracket, the one the bracket replaced.
  int callerMode = g.blendMode;
  // Inside an open bracket the filter and blend mode are left alone and only the draw bright
  // changes. The caller's own mode is still needed for the inversion test further down.
  if (g.aaOpen) {
    if (g.aaBlendChanged) callerMode = g.aaSavedBlendMode;
  } else {
    if (g.drawMode != KV_FILTER_BILINEAR) {
      frame->savedDrawMode = g.drawMode;
      g.drawMode = KV_FILTER_BILINEAR;
      g.drawSettingsChanged = 1;
      if (hardware) Backend_SetTextureFilter(KV_FILTER_BILINEAR);
    }
    const int mode = g.blendMode, param = g.blendParam;
    int drawMode = mode, drawParam = param;
    // Modes 20 and 10 are drawn as 17 and KV_BLEND_ALPHA, with the colour inverted below to make
    // up for it. KV_BLEND_MUL becomes 11 and its parameter is forced to 255.
    if (mode == 20) drawMode = 17;
    else if (mode == 10) drawMode = KV_BLEND_ALPHA;
    else if (mode == KV_BLEND_MUL) drawMode = 11, drawParam = 255;
    if (drawMode != mode || drawParam != param) {
      frame->substituted = 1;
      frame->savedBlendMode = mode;
      frame->savedBlendParam = param;
      SetBlending(drawMode, drawParam);
    }
  }
  int r, gr, b;
  if (hardware) {
    r = (color >> 16) & 0xFF, gr = (color >> 8) & 0xFF, b = color & 0xFF;
  } else {
    // On the software path the colour is a pixel value in the screen's own format, so each channel
    // has to be unpacked and widened to 8 bits before it can serve as a draw bright.
    const int type = g.colorBitDepth == 16 ? MEMIMG_COLOR_RGB565 : MEMIMG_COLOR_XRGB8;
    const ColorFormat* f = MemImg_LookupColorFormat(type, 0, 0);
    r = DecodeChannel(color, f->redMask, f->redShift, f->redWidth);
    gr = DecodeChannel(color, f->greenMask, f->greenShift, f->greenWidth);
    b = DecodeChannel(color, f->blueMask, f->blueShift, f->blueWidth);
  }
  const uint32_t bright = g.drawBright & 0x00FFFFFFu;
  // The draw bright is about to be replaced by the shape's colour, so the caller's tint is
  // multiplied in first. A channel of 200 under a tint of 128 becomes 200 * 128 / 255 = 100.
  if (bright != 0x00FFFFFFu) {
    r = r * static_cast<int>((bright >> 16) & 0xFF) / 255;
    gr = gr * static_cast<int>((bright >> 8) & 0xFF) / 255;
    b = b * static_cast<int>(bright & 0xFF) / 255;
  }
  // Inverts after the tint, not before: the 100 above becomes 155, while inverting first would
  // give 55 * 128 / 255 = 27. callerMode was read before SetBlending replaced the mode, so the
  // test still sees 20 or 10.
  if (callerMode == 20 || callerMode == 10) r = 255 - r, gr = 255 - gr, b = 255 - b;
  const uint32_t drawn = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(gr) << 8 | static_cast<uint32_t>(b);
  if (drawn != g.drawBright) {
    g.drawBright = drawn;
    Graphics_ApplyDrawBright();
  }
}

// Undoes AAFrameBegin. Filter and blend mode are put back only outside a bracket, so aaOpen must
// have the same value here as it had in AAFrameBegin.
void AAFrameEnd(const AAFrame* frame) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.aaOpen) {
    // Skips the device call when the filter was never changed or already has its saved value.
    if (frame->savedDrawMode >= 0 && frame->savedDrawMode != g.drawMode) {
      g.drawMode = frame->savedDrawMode;
      g.drawSettingsChanged = 1;
      if (Graphics_IsHardwareMode()) Backend_SetTextureFilter(frame->savedDrawMode);
    }
    if (frame->substituted) SetBlending(frame->savedBlendMode, frame->savedBlendParam);
  }
  if ((frame->savedBright & 0x00FFFFFFu) != (g.drawBright & 0x00FFFFFFu)) {
    g.drawBright = frame->savedBright;
    Graphics_ApplyDrawBright();
  }
}

// Picks the texture variant from the blend mode in effect, so it is called between AAFrameBegin
// and AAFrameEnd: the substitution there can change the mode, for example 10 to KV_BLEND_ALPHA.
int AACoverageFlag() { return GraphicsSystem.blendMode >= 17 && GraphicsSystem.blendMode <= 22 ? 1 : 0; }

}  // namespace kvdraw

using kvdraw::AAFrame;
using kvdraw::AAFrameBegin;
using kvdraw::AAFrameEnd;
using kvdraw::AACoverageFlag;
using kvdraw::Point2F;
using kvdraw::VertexSink;

namespace {

// p moved k along d; with a unit vector d, k is a distance in pixels.
Point2F At(Point2F p, Point2F d, float k) { return Point2F{p.x + d.x * k, p.y + d.y * k}; }

}  // namespace

// Builds a strip of three rows along the line (start cap, body, end cap), one column wide for the
// thin form and three for the thick one, and draws it in one batch.
int DrawLineSegmentAntialiased(float x1, float y1, float x2, float y2, uint32_t color, float thickness) {
  if (kvdraw::AAPixelCentres()) x1 += 0.5f, y1 += 0.5f, x2 += 0.5f, y2 += 0.5f;
  const float ex = x2 - x1, ey = y2 - y1;
  const float l2 = ex * ex + ey * ey;
  // Lines shorter than one pixel draw nothing. This also keeps the division by l away from zero,
  // and no setting has been changed yet that would need restoring.
  if (l2 < 1.0f) return 0;
  const float l = SquareRootF(l2);
  // s is d turned by a quarter: for a line running right, d = (1, 0) and s = (0, 1), which points
  // down the screen.
  const Point2F d{ex / l, ey / l}, s{-d.y, d.x};
  AAFrame frame;
  AAFrameBegin(&frame, color);
  const float h = thickness * 0.5f;
  const Point2F p1{x1, y1}, p2{x2, y2};
  // Row borders along the line. From x = 10 to 20 they lie at 7.5, 10.5, 18.5 and 21.5: both caps
  // stay 3 pixels long and only the body stretches. The strip is centred on 14.5 and not 15, half
  // a pixel back towards the start.
  const Point2F a[4] = {At(p1, d, -2.5f), At(p1, d, 0.5f), At(p2, d, -1.5f), At(p2, d, 1.5f)};
  const float V[4] = {0.0f, 0.375f, 0.625f, 1.0f};
  // Room for the thick form's 3 x 3 quads; the thin form uses three.
  QuadVertex vertices[9 * 4];
  VertexSink sink{vertices};
  int graph;
  if (thickness <= 1.0f) {
    graph = Graphics_GetAALineTexture(AACoverageFlag());
    const float w = h + 2.0f;
    for (int k = 0; k < 3; k++)
      sink.Quad(At(a[k], s, w), 0.0f, V[k], At(a[k], s, -w), 0.625f, V[k], At(a[k + 1], s, w), 0.0f, V[k + 1],
                At(a[k + 1], s, -w), 0.625f, V[k + 1]);
  } else {
    graph = Graphics_GetAAFillTexture(AACoverageFlag());
    // Column borders across the line. Thickness 4 gives 4, 1, -1 and -4: the soft borders keep a
    // width of 3 pixels and the middle column takes up the thickness.
    const float S[4] = {h + 2.0f, h - 1.0f, -(h - 1.0f), -(h + 2.0f)};
    const float U[4] = {0.0f, 0.375f, 0.625f, 1.0f};
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 3; j++)
        sink.Quad(At(a[k], s, S[j]), U[j], V[k], At(a[k], s, S[j + 1]), U[j + 1], V[k], At(a[k + 1], s, S[j]), U[j],
                  V[k + 1], At(a[k + 1], s, S[j + 1]), U[j + 1], V[k + 1]);
  }
  kvdraw::AADrawQuads(sink, graph);
  AAFrameEnd(&frame);
  return 0;
}

// ---------------------------------------------------------------------------
// Rectangles

namespace {

// Cell (j, i) of a grid: columns X[j], X[j + 1], rows Y[i], Y[i + 1], texture
// coordinates T for both u and v.
void GridCell(VertexSink* sink, const float* X, const float* Y, const float* T, int j, int i) {
  // The corners go in zigzag order (top right, top left, bottom right, bottom left), not around
  // the cell.
  sink->Quad(Point2F{X[j + 1], Y[i]}, T[j + 1], T[i], Point2F{X[j], Y[i]}, T[j], T[i], Point2F{X[j + 1], Y[i + 1]},
             T[j + 1], T[i + 1], Point2F{X[j], Y[i + 1]}, T[j], T[i + 1]);
}

// Orders each axis on its own.
void OrderAxes(float* x1, float* y1, float* x2, float* y2) {
  if (*x1 > *x2) std::swap(*x1, *x2);
  if (*y1 > *y2) std::swap(*y1, *y2);
}

// Draws a 3 x 3 grid whose border cells keep their size while the middle ones stretch, so the soft
// edge is equally wide at any rectangle size.
int AARectangleFill(float x1, float y1, float x2, float y2, uint32_t color) {
  if (x1 == x2 || y1 == y2) return 0;
  OrderAxes(&x1, &y1, &x2, &y2);
  // The corners name pixel edges here, whereas the line's ends name pixels. That is why this
  // shifts by half a pixel in exactly the case where the line does not.
  if (!kvdraw::AAPixelCentres()) x1 -= 0.5f, y1 -= 0.5f, x2 -= 0.5f, y2 -= 0.5f;
  AAFrame frame;
  AAFrameBegin(&frame, color);
  // Edges at 10 and 20 give columns at 8, 11, 19 and 22: the border cells reach 2 pixels outside
  // the edge and 1 inside, and carry the texture range 0 to 0.375.
  const float X[4] = {x1 - 2.0f, x1 + 1.0f, x2 - 1.0f, x2 + 2.0f};
  const float Y[4] = {y1 - 2.0f, y1 + 1.0f, y2 - 1.0f, y2 + 2.0f};
  const float T[4] = {0.0f, 0.375f, 0.625f, 1.0f};
  QuadVertex vertices[9 * 4];
  VertexSink sink{vertices};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) GridCell(&sink, X, Y, T, j, i);
  kvdraw::AADrawQuads(sink, Graphics_GetAAFillTexture(AACoverageFlag()));
  AAFrameEnd(&frame);
  return 0;
}

// The thin form is one ring of eight cells. The thick form is an outer ring, an inner ring and
// four solid bars between them.
int AARectangleOutline(float x1, float y1, float x2, float y2, uint32_t color, float thickness) {
  if (x1 == x2 || y1 == y2) return 0;
  OrderAxes(&x1, &y1, &x2, &y2);
  // The rectangle is half-open, so the outline runs through the last pixel inside it: with x2 = 20
  // that is pixel 19.
  x2 -= 1.0f, y2 -= 1.0f;
  if (!kvdraw::AAPixelCentres()) x1 -= 0.5f, y1 -= 0.5f, x2 -= 0.5f, y2 -= 0.5f;
  AAFrame frame;
  AAFrameBegin(&frame, color);
  const float h = thickness * 0.5f;
  const float OX[4] = {x1 - h - 1.5f, x1 - h + 2.5f, x2 + h - 1.5f, x2 + h + 2.5f};
  const float OY[4] = {y1 - h - 1.5f, y1 - h + 2.5f, y2 + h - 1.5f, y2 + h + 2.5f};
  const float OT[4] = {0.0f, 0.25f, 0.75f, 1.0f};
  // The thick form fills this exactly: 8 outer cells, 8 inner cells and 4 bars.
  QuadVertex vertices[20 * 4];
  VertexSink sink{vertices};
  int graph;
  if (thickness <= 1.0f) {
    graph = Graphics_GetAAOutlineTexture(AACoverageFlag());
    // The centre cell is left out so that the inside of the outline stays untouched.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        if (i != 1 || j != 1) GridCell(&sink, OX, OY, OT, j, i);
  } else {
    graph = Graphics_GetAAFrameTexture(AACoverageFlag());
    // The inner ring's borders. With x1 = 10, x2 = 30 and thickness 4, OX is 6.5, 10.5, 30.5, 34.5
    // and IX is 11.5, 14.5, 26.5, 29.5, which leaves a bar 1 pixel wide on each side, from 10.5 to
    // 11.5 and from 29.5 to 30.5.
    const float IX[4] = {x1 + h - 0.5f, x1 + h + 2.5f, x2 - h - 1.5f, x2 - h + 1.5f};
    const float IY[4] = {y1 + h - 0.5f, y1 + h + 2.5f, y2 - h - 1.5f, y2 - h + 1.5f};
    const float IT[4] = {0.3125f, 0.5f, 0.5f, 0.6875f};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        if (i == 1 && j == 1) continue;
        GridCell(&sink, OX, OY, OT, j, i);
        GridCell(&sink, IX, IY, IT, j, i);
      }
    const float t = 0.3125f;
    // All four corners sample the same texture point, so a bar has even coverage.
    auto solid = [&](Point2F a, Point2F b, Point2F c, Point2F d) { sink.Quad(a, t, t, b, t, t, c, t, t, d, t, t); };
    // The top and bottom bars take the full width and the side bars only the height between them.
    // The bars meet without overlapping, since a translucent blend would show doubled areas.
    solid({OX[1], OY[1]}, {OX[2], OY[1]}, {OX[1], IY[0]}, {OX[2], IY[0]});  // top
    solid({OX[1], IY[3]}, {OX[2], IY[3]}, {OX[1], OY[2]}, {OX[2], OY[2]});  // bottom
    solid({IX[3], IY[0]}, {OX[2], IY[0]}, {IX[3], IY[3]}, {OX[2], IY[3]});  // right
    solid({OX[1], IY[0]}, {IX[0], IY[0]}, {OX[1], IY[3]}, {IX[0], IY[3]});  // left
  }
  kvdraw::AADrawQuads(sink, graph);
  AAFrameEnd(&frame);
  return 0;
}

}  // namespace

int DrawRectangleAntialiased(float x1, float y1, float x2, float y2, uint32_t color, int fill, float thickness) {
  if (fill) return AARectangleFill(x1, y1, x2, y2, color);
  return AARectangleOutline(x1, y1, x2, y2, color, thickness);
}

// ---------------------------------------------------------------------------
// Triangles and four-cornered shapes

namespace {

constexpr int kMaxCorners = 4;

// The offset-line construction of a polygon of three or four corners.
struct OffsetPolygon {
  // n, p, offset and lines must be set before Build, with the corners clockwise on the screen;
  // otherwise the normals point inwards.
  int n;
  Point2F p[kMaxCorners];
  Point2F normal[kMaxCorners];  // outward unit normal of edge i (corner i to i + 1)
  // Signed distances from the edge along its normal, positive outside. Build reads the first
  // "lines" entries.
  float offset[4];
  int lines;                    // offset lines per edge: 2 or 4
  // at[i][j][k]: offset line j of the edge ending at corner i meets offset
  // line k of the edge starting there.
  Point2F at[kMaxCorners][4][4];

  // False when an edge has no length or two neighbouring edges are parallel.
  bool Build() {
    for (int i = 0; i < n; i++) {
      const Point2F a = p[i], b = p[(i + 1) % n];
      const float ex = b.x - a.x, ey = b.y - a.y;
      const float l = SquareRootF(ex * ex + ey * ey);
      // Written as a negated test so that a NaN length is refused too.
      if (!(l > 0.0f)) return false;
      normal[i] = Point2F{ey / l, -ex / l};
    }
    for (int i = 0; i < n; i++) {
      const Point2F na = normal[(i + n - 1) % n], nb = normal[i];
      // The cross product of two unit normals, which is the sine of the angle between the edges.
      // Near 0 the offset lines hardly meet and the division below would blow up.
      const float det = na.x * nb.y - na.y * nb.x;
      if (!(std::fabs(det) >= 1e-6f)) return false;
      for (int j = 0; j < lines; j++)
        for (int k = 0; k < lines; k++) {
          const float dj = offset[j], dk = offset[k];
          // Solves na . v = dj and nb . v = dk for the shift v from the corner. At a rectangle's
          // top left corner na = (-1, 0), nb = (0, -1) and det = 1, so distances of 2 and 2 give v
          // = (-2, -2).
          const float vx = (dj * nb.y - dk * na.y) / det, vy = (na.x * dk - nb.x * dj) / det;
          at[i][j][k] = Point2F{p[i].x + vx, p[i].y + vy};
          if (!std::isfinite(at[i][j][k].x) || !std::isfinite(at[i][j][k].y)) return false;
        }
    }
    return true;
  }
  // Wraps the corner index, so loops over the edges can ask for corner i + 1 at the last edge.
  const Point2F& P(int i, int j, int k) const { return at[i % n][j][k]; }
};

// Edge lengths squared all at least minimum.
bool EdgesAtLeast(const Point2F* p, int n, float minimum) {
  for (int i = 0; i < n; i++) {
    const float ex = p[(i + 1) % n].x - p[i].x, ey = p[(i + 1) % n].y - p[i].y;
    if (ex * ex + ey * ey < minimum) return false;
  }
  return true;
}

// The polygon fill: corner and edge quads for each corner, then the inside.
void PolygonFill(VertexSink* sink, const OffsetPolygon& g, bool triangles) {
  const float a = 0.375f;
  auto quad = [&](Point2F p1, float u1, float v1, Point2F p2, float u2, float v2, Point2F p3, float u3, float v3,
                  Point2F p4, float u4, float v4) {
    if (triangles) sink->QuadAsTriangles(p1, u1, v1, p2, u2, v2, p3, u3, v3, p4, u4, v4);
    else sink->Quad(p1, u1, v1, p2, u2, v2, p3, u3, v3, p4, u4, v4);
  };
  for (int i = 0; i < g.n; i++) {
    // The corner piece: u follows the edge ending at this corner and v the one starting there,
    // each 0 on the outer line and a on the inner one.
    quad(g.P(i, 1, 0), a, 0, g.P(i, 0, 0), 0, 0, g.P(i, 1, 1), a, a, g.P(i, 0, 1), 0, a);
    // The strip along edge i up to the next corner piece. u stays at a, so coverage changes only
    // across the edge, and it shares its end points with the corner pieces.
    quad(g.P(i + 1, 0, 1), a, 0, g.P(i, 1, 0), a, 0, g.P(i + 1, 1, 1), a, a, g.P(i, 1, 1), a, a);
  }
  // The triangle's inside is one more triangle, so this form goes out as a triangle list; the
  // four-cornered one closes with a quad in zigzag order.
  if (triangles) {
    sink->Put(g.P(2, 1, 1), a, a);
    sink->Put(g.P(1, 1, 1), a, a);
    sink->Put(g.P(0, 1, 1), a, a);
  } else {
    sink->Quad(g.P(2, 1, 1), a, a, g.P(3, 1, 1), a, a, g.P(1, 1, 1), a, a, g.P(0, 1, 1), a, a);
  }
}

// The same corner pieces and edge strips as PolygonFill but with no inside; the line itself comes
// from the texture across the band.
void PolygonThinOutline(VertexSink* sink, const OffsetPolygon& g) {
  const float q = 0.25f;
  for (int i = 0; i < g.n; i++) {
    sink->Quad(g.P(i, 1, 0), q, 0, g.P(i, 0, 0), 0, 0, g.P(i, 1, 1), q, q, g.P(i, 0, 1), 0, q);
    sink->Quad(g.P(i + 1, 0, 1), q, 0, g.P(i, 1, 0), q, 0, g.P(i + 1, 1, 1), q, q, g.P(i, 1, 1), q, q);
  }
}

// Four offset lines make three bands: an outer ramp, a solid middle and an inner ramp. Thickness
// 10 puts them at 6.5, 2.5, -3.5 and -7.5. Each corner is a 3 x 3 grid, and three strips join it
// to the next corner.
void PolygonThickOutline(VertexSink* sink, const OffsetPolygon& g) {
  const float plain[4] = {0.0f, 0.25f, 0.25f, 0.25f}, inner[4] = {0.0f, 0.25f, 0.3125f, 0.5f};
  for (int i = 0; i < g.n; i++) {
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 3; j++) {
        // Only the innermost cell touches the hollow, so it alone takes the inner corner of the
        // frame texture. The others are solid or fade along an outer edge.
        const float* T = (j == 2 && k == 2) ? inner : plain;
        sink->Quad(g.P(i, j + 1, k), T[j + 1], T[k], g.P(i, j, k), T[j], T[k], g.P(i, j + 1, k + 1), T[j + 1],
                   T[k + 1], g.P(i, j, k + 1), T[j], T[k + 1]);
      }
    // Start and end u, v of the strips, from the outside in: the outer ramp, the solid middle and
    // the inner ramp.
    const float uv[3][4] = {{0.25f, 0.0f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}, {0.5f, 0.3125f, 0.5f, 0.5f}};
    for (int m = 0; m < 3; m++) {
      const float* c = uv[m];
      sink->Quad(g.P(i + 1, m, 3), c[0], c[1], g.P(i, 3, m), c[0], c[1], g.P(i + 1, m + 1, 3), c[2], c[3],
                 g.P(i, 3, m + 1), c[2], c[3]);
    }
  }
}

// The shared worker of the four anti-aliased polygon forms. corners are the
// caller's; the fallback draws the plain shape with them truncated.
int AAPolygon(const Point2F* corners, int n, uint32_t color, bool fill, float thickness) {
  OffsetPolygon g;
  g.n = n;
  for (int i = 0; i < n; i++) g.p[i] = corners[i];
  // Only the copy in g is shifted; corners stays as passed for the fallback.
  if (!kvdraw::AAPixelCentres())
    for (int i = 0; i < n; i++) g.p[i].x -= 0.5f, g.p[i].y -= 0.5f;
  AAFrame frame;
  AAFrameBegin(&frame, color);
  // Clockwise on the screen.
  const int other = n == 3 ? 2 : 3;
  // Positive when the corners run clockwise with y pointing down: (0, 0), (10, 0), (10, 10), (0,
  // 10) gives 100. Swapping the second and last corners reverses the direction and keeps the
  // first, as Build's outward normals require.
  const float turn = (g.p[1].x - g.p[0].x) * (g.p[other].y - g.p[0].y) - (g.p[1].y - g.p[0].y) * (g.p[other].x - g.p[0].x);
  if (turn < 0.0f) std::swap(g.p[1], g.p[other]);
  const float h = thickness * 0.5f;
  const bool thin = thickness <= 1.0f;
  bool drawable;
  if (fill) {
    // Squared lengths: a filled triangle needs edges of at least 2 pixels, a four-cornered shape
    // 5.
    drawable = EdgesAtLeast(g.p, n, n == 3 ? 4.0f : 25.0f);
    g.offset[0] = 2.0f, g.offset[1] = -1.0f;
    g.lines = 2;
  } else {
    // The shortest edge that leaves room for the corner pieces: 4 pixels at thickness 1, 16 at
    // thickness 10.
    const float edge = thin ? h + 3.5f : 2.0f * h + 6.0f;
    drawable = EdgesAtLeast(g.p, n, edge * edge);
    g.offset[0] = h + 1.5f, g.offset[1] = h - 2.5f, g.offset[2] = -(h - 1.5f), g.offset[3] = -(h + 2.5f);
    g.lines = thin ? 2 : 4;
  }
  if (n == 3) {
    // c is twice the area, so triangles under about 61 square pixels take the fallback. Legs of 11
    // and 11 give 121 * 121 / 2 = 7320 and are refused; 12 and 11 give 8712 and pass.
    const float c = (g.p[1].x - g.p[0].x) * (g.p[2].y - g.p[0].y) - (g.p[1].y - g.p[0].y) * (g.p[2].x - g.p[0].x);
    if (c * c * 0.5f < 7500.0f) drawable = false;
  }
  if (drawable) drawable = g.Build();
  if (drawable) {
    // Sized for the largest case, a thick four-cornered outline: 4 corners with 9 cells and 3
    // strips each, 48 quads.
    QuadVertex vertices[48 * 4];
    VertexSink sink{vertices};
    if (fill && n == 3) {
      PolygonFill(&sink, g, true);
      kvdraw::AADrawTriangles(sink, Graphics_GetAAFillTexture(AACoverageFlag()));
    } else if (fill) {
      PolygonFill(&sink, g, false);
      kvdraw::AADrawQuads(sink, Graphics_GetAAFillTexture(AACoverageFlag()));
    } else if (thin) {
      PolygonThinOutline(&sink, g);
      kvdraw::AADrawQuads(sink, Graphics_GetAAOutlineTexture(AACoverageFlag()));
    } else {
      PolygonThickOutline(&sink, g);
      kvdraw::AADrawQuads(sink, Graphics_GetAAFrameTexture(AACoverageFlag()));
    }
  }
  // Reached whether or not anything was drawn, so a refused shape leaves the settings restored as
  // well.
  AAFrameEnd(&frame);
  if (drawable) return 0;
  // Too small, or no corner to build: the plain shape in the caller's
  // coordinates and colour, after the settings are back.
  using kvdraw::Trunc;
  // The plain shapes fill only for exactly 1. They take no thickness, so a thick outline that
  // falls back comes out one pixel wide.
  const int flag = fill ? 1 : 0;
  if (n == 3)
    return DrawTriangleShape(Trunc(corners[0].x), Trunc(corners[0].y), Trunc(corners[1].x), Trunc(corners[1].y),
                             Trunc(corners[2].x), Trunc(corners[2].y), color, flag);
  return DrawQuadShape(Trunc(corners[0].x), Trunc(corners[0].y), Trunc(corners[1].x), Trunc(corners[1].y),
                       Trunc(corners[2].x), Trunc(corners[2].y), Trunc(corners[3].x), Trunc(corners[3].y), color,
                       flag);
}

}  // namespace

// Any nonzero fill fills, and thickness then has no effect on the result.
int DrawTriangleShapeAntialiased(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color,
                                 int fill, float thickness) {
  const Point2F corners[3] = {{x1, y1}, {x2, y2}, {x3, y3}};
  return AAPolygon(corners, 3, color, fill != 0, thickness);
}

int DrawQuadShapeAntialiased(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             uint32_t color, int fill, float thickness) {
  const Point2F corners[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  return AAPolygon(corners, 4, color, fill != 0, thickness);
}
