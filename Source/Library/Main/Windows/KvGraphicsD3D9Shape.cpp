// Korvan: the Direct3D 9 back end's untextured shapes: lines, rectangles,
// outlines, triangles and pixels appended to the vertex batch; quadrilaterals
// and the line and pixel batches drawn at once from arrays of their own;
// circles and ellipses turned into points or horizontal spans by the integer
// walks the Direct3D 11 back end shares (offsets from the centre, adjust
// flags applied) and drawn from scratch buffer 0, 2,000 vertices at a time;
// thick rings from the ring span tables; and 3D lines, pixels and triangles
// appended to the batch. 2D positions are the integer pixels as floats, with
// no half-pixel shift.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11Shape.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvRingSpan.h"

namespace {

// Draws untextured 2D and 3D shapes by turning integer or float coordinates into coloured
// vertices. Lines, rectangles, triangles and pixels go through ShapeOpen2D or ShapeAppend3D into
// the shared vertex batch and reach the device later. Quadrilaterals, record batches, circles and
// rings instead flush what is queued first, so that the drawing order holds, and then call the
// device from their own arrays or from scratch buffer 0. Round shapes are clipped here to the draw
// area and filled as one or two horizontal lines a row, with per-row data in scratch buffer 1.
constexpr int kShapeGather = 2000;  // circle and ellipse vertices per draw
// Both limits come to 1,000 vertices, since a line has two.
constexpr int kShapeBatchLines = 500, kShapeBatchPoints = 1000;

bool ShapeHasDevice() { return DirectX.Device9 != nullptr; }

// Steps 2-4 of the batched shapes: a scene, no texture, the 2D shape
// preparation (flat shading).
void ShapeOpen2D() {
  // The state is prepared before any vertex is reserved or drawn. The texture is dropped only if
  // one is set, and must be gone by then because these vertices carry no texture coordinates.
  Graphics_D3D9_EnsureSceneBegun();
  if (D3D9Draw.mainTexture != nullptr) Graphics_D3D9_SetTexture(nullptr);
  Graphics_D3D9_PrepareIfNeeded(D3D9PREP_SHAPE_2D);
}

// Depth comes from the current 2D depth setting at the time the vertex is built, so a later change
// does not affect vertices already in the batch.
D3D9Vertex2D ShapeVertex(float x, float y, uint32_t colour) {
  return D3D9Vertex2D{x, y, GraphicsSystem.depth2D, 1.0f, colour};
}

// Appends 2D vertices to the batch; false when there is no room at all.
bool ShapeAppend(int primitive, const D3D9Vertex2D* v, int n) {
  // The 2D callers ignore a false result: the shape is left out and they still return 0.
  uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, primitive, n);
  if (at == nullptr) return false;
  std::memcpy(at, v, static_cast<size_t>(n) * sizeof(D3D9Vertex2D));
  return true;
}

// A quad (x1, y1)-(x2, y2) in the filled rectangle's layout A B C D C B.
void ShapeQuad(D3D9Vertex2D* v, int x1, int y1, int x2, int y2, uint32_t colourAD, uint32_t colourRest) {
  // Two triangles, A B C and D C B, share the diagonal from B to C. Swapped corners are not sorted
  // here.
  const float l = static_cast<float>(x1), t = static_cast<float>(y1), r = static_cast<float>(x2),
              b = static_cast<float>(y2);
  v[0] = ShapeVertex(l, t, colourAD);
  v[1] = ShapeVertex(r, t, colourRest);
  v[2] = ShapeVertex(l, b, colourRest);
  v[3] = ShapeVertex(r, b, colourAD);
  v[4] = ShapeVertex(l, b, colourRest);
  v[5] = ShapeVertex(r, t, colourRest);
}

// Draws vertices of an own array at once (one device call).
void ShapeDrawNow(int primitive, const D3D9Vertex2D* v, int n) {
  // An empty final flush ends here, so callers need not test for leftovers. Vertices too few for
  // one primitive are dropped as well, and the counter rises only for a real device call.
  if (n <= 0) return;
  const int primitives = Graphics_D3D9_PrimitiveCount(primitive, n);
  if (primitives <= 0) return;
  D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive), static_cast<UINT>(primitives), v,
                          sizeof(D3D9Vertex2D));
  ++GraphicsSystem.drawCallCounter;
}

// The opening of the shapes drawn at once: what is pending first, a scene,
// no texture, the preparation and the untextured 2D format.
bool ShapeOpenNow() {
  // What is queued was issued earlier and must reach the device first, or it would cover this
  // shape.
  Graphics_D3D9_FlushQueuedDraws();
  if (!ShapeHasDevice()) return false;
  ShapeOpen2D();
  Graphics_D3D9_SelectVertexFormat(Graphics_D3D9_VertexBatch_FormatIndex(0, KV_D3D9_BATCH_UNTEXTURED));
  return true;
}

// Vertices gathered in scratch buffer 0, drawn 2,000 at a time.
struct ShapeGather {
  D3D9Vertex2D* v;
  int count, primitive;
  uint32_t colour;
  // Flushes on reaching 2,000, so count is below that on entry. As 2,000 is even, a line's two
  // vertices are never split between draws. The user must call Flush once more at the end.
  void Add(float x, float y) {
    v[count++] = ShapeVertex(x, y, colour);
    if (count == kShapeGather) Flush();
  }
  void Flush() {
    ShapeDrawNow(primitive, v, count);
    count = 0;
  }
};

bool ShapeGatherOpen(ShapeGather* g, int primitive, uint32_t colour) {
  // 40,000 bytes hold exactly 2,000 vertices of four floats and a colour, 20 bytes each. Changing
  // kShapeGather means changing this too.
  if (Graphics_ReserveScratchBuffer(0, 40000) != 0) return false;
  ShapeOpen2D();
  Graphics_D3D9_SelectVertexFormat(Graphics_D3D9_VertexBatch_FormatIndex(0, KV_D3D9_BATCH_UNTEXTURED));
  *g = ShapeGather{static_cast<D3D9Vertex2D*>(GraphicsSystem.scratchBuffer[0]), 0, primitive,
                   Graphics_D3D9_Shape_Colour(colour)};
  return true;
}

// The outline points of a circle or ellipse, adjust flags applied.
const std::vector<int>& ShapeOutline(int cx, int cy, int rx, int ry, int xAdjust, int yAdjust) {
  // Starts with room for 1,024 points and keeps its size between calls. When the walk reports
  // more, say 1,500, the buffer grows to 3,000 integers and the walk runs again.
  static std::vector<int> points(2 * 1024);
  for (;;) {
    const int capacity = static_cast<int>(points.size() / 2);
    const int n = Graphics_D3D11_Shape_OutlinePoints(cx, cy, rx, ry, xAdjust, yAdjust, points.data(), capacity);
    if (n <= capacity) {
      static std::vector<int> result;
      // The result holds just the points found, while the work buffer keeps its larger size. The
      // returned reference is good until the next call.
      result.assign(points.begin(), points.begin() + 2 * n);
      return result;
    }
    points.resize(static_cast<size_t>(n) * 2);
  }
}

int ShapeRound(int cx, int cy, int rx, int ry, uint32_t colour, int fill, int xAdjust, int yAdjust) {
  ShapeGather g;
  if (!ShapeGatherOpen(&g, fill ? D3DPT_LINELIST : D3DPT_POINTLIST, colour)) return -1;
  const std::vector<int>& points = ShapeOutline(cx, cy, rx, ry, xAdjust ? 1 : 0, yAdjust ? 1 : 0);
  const RECT& a = GraphicsSystem.drawArea;
  if (!fill) {
    for (size_t i = 0; i < points.size(); i += 2) {
      const int x = points[i], y = points[i + 1];
      // Outline points are clipped one at a time, with right and bottom excluded.
      if (x >= a.left && x < a.right && y >= a.top && y < a.bottom) g.Add(static_cast<float>(x), static_cast<float>(y));
    }
    g.Flush();
    return 0;
  }
  const int rows = static_cast<int>(a.bottom);
  // The row tables are indexed by screen y, so they need as many rows as the draw area's bottom
  // edge. With none there is nothing to fill.
  if (rows <= 0) return 0;
  if (Graphics_ReserveScratchBuffer(1, rows) != 0) {
    LogWriteUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
    return -1;
  }
  auto* done = static_cast<uint8_t*>(GraphicsSystem.scratchBuffer[1]);
  std::memset(done, 0, static_cast<size_t>(rows));
  // Each row's leftmost and rightmost outline point, then one span a row.
  static std::vector<int> extent;
  extent.assign(static_cast<size_t>(rows) * 2, 0);
  // The reversed extremes let the first point of a row set both ends.
  for (int y = 0; y < rows; ++y) extent[static_cast<size_t>(y) * 2] = INT_MAX, extent[static_cast<size_t>(y) * 2 + 1] = INT_MIN;
  for (size_t i = 0; i < points.size(); i += 2) {
    const int x = points[i], y = points[i + 1];
    if (y < a.top || y >= a.bottom) continue;
    int* e = &extent[static_cast<size_t>(y) * 2];
    e[0] = std::min(e[0], x);
    e[1] = std::max(e[1], x);
  }
  const float* offsets = D3D9Device.spanEdgeOffsets;
  for (size_t i = 0; i < points.size(); i += 2) {
    const int y = points[i + 1];
    // Several outline points fall on one row, and the first of them draws the whole span. Without
    // the flag a translucent fill would blend the row repeatedly.
    if (y < a.top || y >= a.bottom || done[y]) continue;
    const int xl = extent[static_cast<size_t>(y) * 2], xr = extent[static_cast<size_t>(y) * 2 + 1];
    if (xr < a.left || xl >= a.right) continue;
    done[y] = 1;
    const int l = std::max(xl, static_cast<int>(a.left)), r = std::min(xr, static_cast<int>(a.right) - 1);
    // The line ends one past the last pixel: a row from 5 to 9 runs from 5 to 10, each end shifted
    // by the device's edge offset.
    g.Add(static_cast<float>(l) + offsets[0], static_cast<float>(y));
    g.Add(static_cast<float>(r + 1) + offsets[1], static_cast<float>(y));
  }
  g.Flush();
  return 0;
}

template <typename Fill>
int ShapeRing(uint32_t colour, Fill fill) {
  // Shared by thick circles and ellipses; fill writes the ring's spans into a zeroed table with
  // one entry for each row above the bottom edge. A negative result from it means that nothing is
  // drawn.
  ShapeGather g;
  if (!ShapeGatherOpen(&g, D3DPT_LINELIST, colour)) return -1;
  const RECT& a = GraphicsSystem.drawArea;
  const int rows = static_cast<int>(a.bottom);
  if (rows <= 0) return 0;
  if (Graphics_ReserveScratchBuffer(1, static_cast<int64_t>(rows) * static_cast<int64_t>(sizeof(RingSpanRow))) != 0)
    return -1;
  auto* table = static_cast<RingSpanRow*>(GraphicsSystem.scratchBuffer[1]);
  std::memset(table, 0, static_cast<size_t>(rows) * sizeof(RingSpanRow));
  if (fill(table) < 0) return -1;
  for (int y = std::max(0, static_cast<int>(a.top)); y < rows; ++y) {
    // A row whose flags are still 0 was not touched by the ring.
    if (table[y].flags == 0) continue;
    int left[2], right[2];
    // A row has up to two spans, the left and right sides of the ring where the hole lies between
    // them.
    const int n = RingSpanRow_Spans(table[y], left, right);
    for (int i = 0; i < n; ++i) {
      // Clips the span and drops it when nothing is left: 3 to 7 with a left edge of 5 becomes a
      // line from 5 to 8.
      const int l = std::max(left[i], static_cast<int>(a.left)), r = std::min(right[i], static_cast<int>(a.right) - 1);
      if (l > r) continue;
      g.Add(static_cast<float>(l), static_cast<float>(y));
      g.Add(static_cast<float>(r + 1), static_cast<float>(y));
    }
  }
  g.Flush();
  return 0;
}

// The 3D shapes' opening and append.
bool ShapeAppend3D(int primitive, const Vector3F* p, const int* order, int n, uint32_t colour, uint32_t flags) {
  // Here n counts the entries of order, not the points, so an outline can use a corner twice
  // without the caller repeating it.
  Graphics_D3D9_EnsureSceneBegun();
  if (D3D9Draw.mainTexture != nullptr) Graphics_D3D9_SetTexture(nullptr);
  Graphics_D3D9_PrepareIfNeeded(flags);
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(1, KV_D3D9_BATCH_UNTEXTURED, primitive, n);
  if (at == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    const Vector3F& q = p[order[i]];
    const D3D9Vertex3D v{q.x, q.y, q.z, c};
    std::memcpy(at + static_cast<size_t>(i) * sizeof v, &v, sizeof v);
  }
  return true;
}

// Draw flag 0: the rectangle of the points seen through the world-to-screen
// matrix, nothing drawn.
void ShapeProjectedRect(const Vector3F* p, int n, RECT* out) {
  if (out == nullptr) return;
  const Matrix4F& m = GraphicsSystem.fullTransformF;
  // The reversed limits make the first point set all four sides. At the end the right and bottom
  // are truncated and raised by 1 to be exclusive: x from 10.2 to 20.7 gives 10 and 21.
  float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
  for (int i = 0; i < n; ++i) {
    const float x = p[i].x * m.m[0][0] + p[i].y * m.m[1][0] + p[i].z * m.m[2][0] + m.m[3][0];
    const float y = p[i].x * m.m[0][1] + p[i].y * m.m[1][1] + p[i].z * m.m[2][1] + m.m[3][1];
    const float w = p[i].x * m.m[0][3] + p[i].y * m.m[1][3] + p[i].z * m.m[2][3] + m.m[3][3];
    // A w of 0 skips the division and takes the undivided value.
    const float sx = w != 0.0f ? x / w : x, sy = w != 0.0f ? y / w : y;
    l = std::min(l, sx), t = std::min(t, sy), r = std::max(r, sx), b = std::max(b, sy);
  }
  *out = RECT{static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r) + 1, static_cast<LONG>(b) + 1};
}

}  // namespace

uint32_t Graphics_D3D9_Shape_Colour(uint32_t colour) {
  int red = 0, green = 0, blue = 0;
  SplitScreenColor(colour, &red, &green, &blue);
  // Scales each channel by the draw colour, dividing by 255: 200 under a draw colour of 128
  // becomes 128 * 200 / 255 = 100. Alpha comes from the draw colour alone.
  const uint32_t d = D3D9DrawMore.drawColour;
  const uint32_t dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
  return (d & 0xFF000000u) | (dr * static_cast<uint32_t>(red) / 255) << 16 |
         (dg * static_cast<uint32_t>(green) / 255) << 8 | (db * static_cast<uint32_t>(blue) / 255);
}

// Record batches carry their own alpha, and the current draw colour is not applied to them. A
// colour already laid out as 8-bit red, green and blue is taken directly, but only for rectangles;
// lines and points are converted channel by channel.
uint32_t Graphics_D3D9_Shape_BatchColour(const ColorFormat* format, uint32_t colour, int alpha, bool rectangles) {
  const uint32_t a = static_cast<uint32_t>(alpha) & 0xFF;
  if (format == nullptr || (rectangles && format->alphaMask == 0xFF000000u && format->redMask == 0xFF0000u &&
                            format->greenMask == 0xFF00u && format->blueMask == 0xFFu))
    return a << 24 | (colour & 0xFFFFFFu);
  auto channel = [colour](uint32_t mask, int shift, int width) -> uint32_t {
    if (width <= 0 || width > 31) return 0;
    const uint32_t v = (colour & mask) >> shift;
    // Widens a channel to 8 bits. For 5 bits, 31 gives (31 * 256 - 1) / 31 = 255 and 16 gives 132.
    // Without the - 1 the full value would reach 256 and be masked to 0. Zero is handled apart
    // because the subtraction would wrap.
    return v == 0 ? 0 : ((v * 256 - 1) / ((1u << width) - 1)) & 0xFF;
  };
  return a << 24 | channel(format->redMask, format->redShift, format->redWidth) << 16 |
         channel(format->greenMask, format->greenShift, format->greenWidth) << 8 |
         channel(format->blueMask, format->blueShift, format->blueWidth);
}

// ---------------------------------------------------------------------------
// Batched 2D shapes

int D3D9_DrawLine(int x1, int y1, int x2, int y2, uint32_t colour) {
  if (!ShapeHasDevice()) return -1;
  if (x1 == x2 && y1 == y2) return 0;
  ShapeOpen2D();
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  float ex = static_cast<float>(x2), ey = static_cast<float>(y2);
  // The far end of a vertical or horizontal line is pulled back towards the start: from y 10 to 50
  // it ends at 49.9, and from 50 to 10 at 10.1. Slanted lines keep their end.
  if (x1 == x2) ey += y1 < y2 ? -0.1f : 0.1f;
  else if (y1 == y2) ex += x1 < x2 ? -0.1f : 0.1f;
  const D3D9Vertex2D v[2] = {ShapeVertex(static_cast<float>(x1), static_cast<float>(y1), c), ShapeVertex(ex, ey, c)};
  ShapeAppend(D3DPT_LINELIST, v, 2);
  return 0;
}

int D3D9_DrawRectFilled(int x1, int y1, int x2, int y2, uint32_t colour) {
  if (!ShapeHasDevice()) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Clamping works only while coordinates are screen pixels, so it is skipped under a 2D
  // transform. A rectangle wholly outside collapses: x from 700 to 800 in a 640-wide area becomes
  // 640 to 640 and is not drawn.
  if (!GraphicsSystem.transform2DOn) {
    const RECT& a = GraphicsSystem.drawArea;
    x1 = std::clamp(x1, static_cast<int>(a.left), static_cast<int>(a.right));
    x2 = std::clamp(x2, static_cast<int>(a.left), static_cast<int>(a.right));
    y1 = std::clamp(y1, static_cast<int>(a.top), static_cast<int>(a.bottom));
    y2 = std::clamp(y2, static_cast<int>(a.top), static_cast<int>(a.bottom));
    if (x1 == x2 || y1 == y2) return 0;
  }
  ShapeOpen2D();
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  D3D9Vertex2D v[6];
  ShapeQuad(v, x1, y1, x2, y2, c, c);
  ShapeAppend(D3DPT_TRIANGLELIST, v, 6);
  return 0;
}

int D3D9_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t colour, int thickness) {
  if (!ShapeHasDevice()) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  ShapeOpen2D();
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  const int t = thickness < 1 ? 1 : thickness;
  // Splits the thickness into o pixels outside the corner and i inside, with o + i = t: 1 gives 0
  // and 1, 2 gives 0 and 2, 3 gives 1 and 2, 4 gives 1 and 3.
  const int o = t / 2 - (t % 2 == 0 ? 1 : 0), i = t / 2 + 1;
  D3D9Vertex2D v[24];
  // The top bar takes the full width, the side bars start below it and the bottom bar fits between
  // them. On a rectangle larger than its bars no corner is covered twice, which would show with a
  // translucent colour.
  ShapeQuad(v, x1 - o, y1 - o, x2 + o, y1 + i, c, c);
  ShapeQuad(v + 6, x1 - o, y1 + i, x1 + i, y2 + o, c, c);
  ShapeQuad(v + 12, x2 - i, y1 + i, x2 + o, y2 + o, c, c);
  ShapeQuad(v + 18, x1 + i, y2 - i, x2 - i, y2 + o, c, c);
  ShapeAppend(D3DPT_TRIANGLELIST, v, 24);
  return 0;
}

int D3D9_DrawRectBatch(const RectangleRecord* rects, int count) {
  if (!ShapeHasDevice()) return -1;
  Graphics_D3D9_FlushQueuedDraws();
  ShapeOpen2D();
  const ColorFormat* format = Backend_GetScreenColorFormat();
  for (int k = 0; k < count; ++k) {
    const RectangleRecord& r = rects[k];
    const uint32_t c = Graphics_D3D9_Shape_BatchColour(format, static_cast<uint32_t>(r.color), r.alpha, true);
    D3D9Vertex2D v[6];
    // Corners are used as given, without the sorting and clamping of D3D9_DrawRectFilled.
    ShapeQuad(v, r.x1, r.y1, r.x2, r.y2, c, c);
    ShapeAppend(D3DPT_TRIANGLELIST, v, 6);
  }
  return 0;
}

int D3D9_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill) {
  if (!ShapeHasDevice()) return -1;
  ShapeOpen2D();
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  const D3D9Vertex2D p[3] = {ShapeVertex(static_cast<float>(x1), static_cast<float>(y1), c),
                             ShapeVertex(static_cast<float>(x2), static_cast<float>(y2), c),
                             ShapeVertex(static_cast<float>(x3), static_cast<float>(y3), c)};
  if (fill) {
    ShapeAppend(D3DPT_TRIANGLELIST, p, 3);
  } else {
    // A line list needs both ends of each edge, so every corner appears twice.
    const D3D9Vertex2D v[6] = {p[0], p[1], p[1], p[2], p[2], p[0]};
    ShapeAppend(D3DPT_LINELIST, v, 6);
  }
  return 0;
}

int D3D9_DrawPixel(int x, int y, uint32_t colour) {
  if (!ShapeHasDevice()) return -1;
  ShapeOpen2D();
  const D3D9Vertex2D v = ShapeVertex(static_cast<float>(x), static_cast<float>(y), Graphics_D3D9_Shape_Colour(colour));
  ShapeAppend(D3DPT_POINTLIST, &v, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Shapes drawn at once

static int ShapeQuadNow(const float* xy, uint32_t colour, int fill) {
  if (!ShapeOpenNow()) return -1;
  const uint32_t c = Graphics_D3D9_Shape_Colour(colour);
  D3D9Vertex2D p[4];
  for (int i = 0; i < 4; ++i) p[i] = ShapeVertex(xy[i * 2], xy[i * 2 + 1], c);
  if (fill) {
    // The corners arrive in order round the edge, but a strip zigzags, so the last two trade
    // places. In the given order the two triangles would overlap and leave a gap.
    const D3D9Vertex2D v[4] = {p[0], p[1], p[3], p[2]};
    ShapeDrawNow(D3DPT_TRIANGLESTRIP, v, 4);
  } else {
    // The first corner is repeated to close the outline.
    const D3D9Vertex2D v[5] = {p[0], p[1], p[2], p[3], p[0]};
    ShapeDrawNow(D3DPT_LINESTRIP, v, 5);
  }
  return 0;
}

int D3D9_DrawQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t colour, int fill) {
  const float xy[8] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                       static_cast<float>(x3), static_cast<float>(y3), static_cast<float>(x4), static_cast<float>(y4)};
  return ShapeQuadNow(xy, colour, fill);
}

int D3D9_DrawQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t colour,
                   int fill) {
  const float xy[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  return ShapeQuadNow(xy, colour, fill);
}

int D3D9_DrawLineBatch(const LineRecord* lines, int count) {
  if (!ShapeOpenNow()) return -1;
  // Tested after the opening, so even an empty batch flushes what was queued.
  if (count <= 0 || lines == nullptr) return 0;
  static D3D9Vertex2D v[kShapeBatchLines * 2];
  const ColorFormat* format = Backend_GetScreenColorFormat();
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const LineRecord& l = lines[k];
    const uint32_t c = Graphics_D3D9_Shape_BatchColour(format, static_cast<uint32_t>(l.color), l.alpha, false);
    v[n++] = ShapeVertex(static_cast<float>(l.x1), static_cast<float>(l.y1), c);
    v[n++] = ShapeVertex(static_cast<float>(l.x2), static_cast<float>(l.y2), c);
    // A full array is drawn and refilled from the start, so count has no upper limit here. 1,200
    // lines take three draws of 500, 500 and 200.
    if (n == kShapeBatchLines * 2) {
      ShapeDrawNow(D3DPT_LINELIST, v, n);
      n = 0;
    }
  }
  ShapeDrawNow(D3DPT_LINELIST, v, n);
  return 0;
}

int D3D9_DrawPixelBatch(const PointRecord* points, int count) {
  if (!ShapeOpenNow()) return -1;
  if (count <= 0 || points == nullptr) return 0;
  static D3D9Vertex2D v[kShapeBatchPoints];
  const ColorFormat* format = Backend_GetScreenColorFormat();
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const PointRecord& p = points[k];
    v[n++] = ShapeVertex(static_cast<float>(p.x), static_cast<float>(p.y),
                         Graphics_D3D9_Shape_BatchColour(format, static_cast<uint32_t>(p.color), p.alpha, false));
    if (n == kShapeBatchPoints) {
      ShapeDrawNow(D3DPT_POINTLIST, v, n);
      n = 0;
    }
  }
  // Draws the remainder; after an exact multiple of 1,000 points n is 0 and nothing is sent.
  ShapeDrawNow(D3DPT_POINTLIST, v, n);
  return 0;
}

int D3D9_DrawCircle(int x, int y, int radius, uint32_t colour, int fill, int xAdjust, int yAdjust) {
  Graphics_D3D9_FlushQueuedDraws();
  if (!ShapeHasDevice()) return -1;
  return ShapeRound(x, y, radius, radius, colour, fill, xAdjust, yAdjust);
}

int D3D9_DrawEllipse(int x, int y, int radiusX, int radiusY, uint32_t colour, int fill, int xAdjust, int yAdjust) {
  Graphics_D3D9_FlushQueuedDraws();
  // A zero radius in either direction is refused, though what was queued has been flushed by then.
  // D3D9_DrawCircle has no such test.
  if (!ShapeHasDevice() || radiusX == 0 || radiusY == 0) return -1;
  return ShapeRound(x, y, radiusX, radiusY, colour, fill, xAdjust, yAdjust);
}

int D3D9_DrawCircleThick(float x, float y, float radius, uint32_t colour, float thickness) {
  // The thickness is cut to a whole number before the test, so 1.9 counts as 1 and is refused,
  // before anything is flushed.
  const int t = static_cast<int>(thickness);
  if (t <= 1) return -1;
  Graphics_D3D9_FlushQueuedDraws();
  if (!ShapeHasDevice()) return -1;
  const int cx = static_cast<int>(x), cy = static_cast<int>(y), r = static_cast<int>(radius);
  return ShapeRing(colour, [&](RingSpanRow* table) { return Graphics_CircleRingSpans(cx, cy, r, t, table); });
}

int D3D9_DrawEllipseThick(float x, float y, float radiusX, float radiusY, uint32_t colour, float thickness) {
  const int t = static_cast<int>(thickness);
  if (t <= 1) return -1;
  Graphics_D3D9_FlushQueuedDraws();
  if (!ShapeHasDevice()) return -1;
  // The centre and radii lose their fractions too, as the span walk works on whole pixels.
  const int cx = static_cast<int>(x), cy = static_cast<int>(y), rx = static_cast<int>(radiusX),
            ry = static_cast<int>(radiusY);
  return ShapeRing(colour, [&](RingSpanRow* table) { return Graphics_OvalRingSpans(cx, cy, rx, ry, t, table); });
}

// ---------------------------------------------------------------------------
// 3D shapes

int D3D9_DrawLineIn3D(Vector3F start, Vector3F end, uint32_t colour, int draw, RECT* outRect) {
  if (!ShapeHasDevice()) return -1;
  const Vector3F p[2] = {start, end};
  // With draw 0 nothing is queued: the caller gets the bounding rectangle instead, and a null
  // outRect is accepted.
  if (!draw) {
    ShapeProjectedRect(p, 2, outRect);
    return 0;
  }
  static const int order[2] = {0, 1};
  ShapeAppend3D(D3DPT_LINELIST, p, order, 2, colour, D3D9PREP_LINE_3D);
  return 0;
}

int D3D9_DrawPointIn3D(Vector3F position, uint32_t colour, int draw, RECT* outRect) {
  if (!ShapeHasDevice()) return -1;
  if (!draw) {
    ShapeProjectedRect(&position, 1, outRect);
    return 0;
  }
  static const int order[1] = {0};
  // A point uses the same preparation as a 3D line.
  ShapeAppend3D(D3DPT_POINTLIST, &position, order, 1, colour, D3D9PREP_LINE_3D);
  return 0;
}

int D3D9_DrawTriangleIn3D(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t colour, int fill, int draw, RECT* outRect) {
  if (!ShapeHasDevice()) return -1;
  const Vector3F p[3] = {p1, p2, p3};
  if (!draw) {
    ShapeProjectedRect(p, 3, outRect);
    return 0;
  }
  // Index lists for ShapeAppend3D: three corners when filled, or three edges as pairs that close
  // back at corner 0. Both forms use the triangle preparation, even though the outline is a line
  // list.
  static const int filled[3] = {0, 1, 2}, outline[6] = {0, 1, 1, 2, 2, 0};
  if (fill) ShapeAppend3D(D3DPT_TRIANGLELIST, p, filled, 3, colour, D3D9PREP_TRIANGLE_3D);
  else ShapeAppend3D(D3DPT_LINELIST, p, outline, 6, colour, D3D9PREP_TRIANGLE_3D);
  return 0;
}
