// Korvan: the Direct3D 11 back end's untextured 2D shapes: filled and
// outlined rectangles, lines, pixels, triangles and quadrangles, and the
// batch forms of rectangles, lines and pixels. Each appends vertices to the
// vertex batch after the draw preparation for untextured 2D drawing.
// Leans on the vertex batch, the draw settings and the colour helpers.
#include <algorithm>
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11Shape.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"

namespace {

// Builds the vertices of plain coloured shapes on the CPU and leaves them in the shared vertex
// batch for a later draw. A shape runs Open to drop the texture and prepare the draw state, works
// out a colour word, and hands its corners to Put (2D) or Put3D (world space). Open has to come
// before the colour, since Shape_Color scales by the draw colour in D3D11Batch, and before the
// vertices, which belong to the prepared state. The D3D11_ functions at the end forward to the
// shapes for the graphics core.
constexpr int kPointList = 1;
constexpr int kLineList = 2;
constexpr int kTriangleList = 4;
constexpr uint32_t kShapeFlags = DRAWPREP_SHAPE_2D;

// The opening every shape runs: no image texture, the preparation for
// untextured drawing (2D unless other flags are given).
bool Open(bool batchForm, uint32_t flags = kShapeFlags) {
  if (!D3D11Dev_Exists()) return false;
  // The batch forms submit what is pending before their first vertex; a single shape may join
  // vertices already queued.
  if (batchForm) Graphics_D3D11_FlushQueuedDraws();
  if (D3D11Draw.texture != nullptr) Graphics_D3D11_DrawSet_Texture(nullptr, nullptr);
  // Preparation is skipped while nothing has changed since a draw with the same flags, so a run of
  // like shapes prepares once. A 3D point after a 2D rectangle differs in lastFlags and is
  // prepared again.
  if (GraphicsSystem.drawSettingsChanged || D3D11State.drawSetupDirty || D3D11Draw.lastFlags != flags)
    Graphics_D3D11_PrepareDraw(flags);
  return true;
}

// Points, lines and triangles in world space: fog, the 3D depth state and,
// for triangles, culling.
constexpr uint32_t kShape3DFlags = DRAWPREP_SHAPE_2D | DRAWPREP_FOG | DRAWPREP_DEPTH_3D;

// Writes n world-space vertices of one colour.
bool Put3D(int topology, const Vector3F* points, int n, uint32_t color) {
  // The first argument picks the vertex layout: 1 for D3D11Vertex3D, 0 in Put for D3D11Vertex2D.
  // Room is reserved for n vertices, so the loop has to write exactly n.
  uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(1, topology, n);
  if (at == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    D3D11Vertex3D v{points[i].x, points[i].y, points[i].z, color};
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  return true;
}

// Writes n vertices of one colour at the given points (x, y pairs).
bool Put(int topology, const float* points, int n, uint32_t color) {
  uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(0, topology, n);
  if (at == nullptr) return false;
  const float z = GraphicsSystem.depth2D;
  for (int i = 0; i < n; ++i) {
    D3D11Vertex2D v{points[i * 2], points[i * 2 + 1], z, 1.0f, color};
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
  return true;
}

// A rectangle band as six vertices of a triangle list.
void Band(float* out, float x1, float y1, float x2, float y2) {
  // The triangles are top-left, top-right, bottom-left and bottom-right, bottom-left, top-right.
  // With ordered corners both run clockwise on screen and share one diagonal. out needs room for
  // twelve floats.
  const float p[12] = {x1, y1, x2, y1, x1, y2, x2, y2, x1, y2, x2, y1};
  std::memcpy(out, p, sizeof p);
}

}  // namespace

// Multiplies each colour channel by the matching byte of the draw colour, with 255 as one: red 200
// under a draw byte of 128 gives 200 * 128 / 255 = 100. Alpha comes from the draw colour alone.
// Call it after Open, so that drawColor is up to date.
uint32_t Graphics_D3D11_Shape_Color(uint32_t color) {
  int red = 0, green = 0, blue = 0;
  SplitScreenColor(color, &red, &green, &blue);
  const uint32_t p = D3D11Batch.drawColor;
  const uint32_t p0 = p & 0xFF, p1 = (p >> 8) & 0xFF, p2 = (p >> 16) & 0xFF, p3 = p >> 24;
  const uint32_t r = static_cast<uint32_t>(red), g = static_cast<uint32_t>(green), b = static_cast<uint32_t>(blue);
  // Blue sits in the low byte here and red in the low byte otherwise; the draw colour's bytes are
  // taken to be in the matching order already.
  if (Graphics_D3D11_VertexColorsBGRA())
    return p3 << 24 | (p2 * r / 255) << 16 | (p1 * g / 255) << 8 | (p0 * b / 255);
  return p3 << 24 | (p2 * b / 255) << 16 | (p1 * g / 255) << 8 | (p0 * r / 255);
}

uint32_t Graphics_D3D11_Shape_BatchColor(const ColorFormat* format, uint32_t color, int alpha) {
  const uint32_t a = static_cast<uint32_t>(alpha) & 0xFF;
  if (format == nullptr ||
      (format->redMask == 0xFF && format->greenMask == 0xFF00 && format->blueMask == 0xFF0000 &&
       format->alphaMask == 0xFF000000))
    return (color & 0xFFFFFF) | a << 24;
  auto channel = [color](uint32_t mask, int shift, int width) -> uint32_t {
    if (width <= 0) return 0;
    const uint32_t c = (color & mask) >> shift;
    // Zero has to leave early: c * 256 - 1 would wrap round to the largest unsigned value.
    if (c == 0) return 0;
    // Spreads a narrow channel over 0 to 255. For five bits, 31 gives 7935 / 31 = 255, 16 gives
    // 4095 / 31 = 132 and 1 gives 255 / 31 = 8; an eight-bit value comes out unchanged.
    return (c * 256 - 1) / ((1u << width) - 1);
  };
  const uint32_t r = channel(format->redMask, format->redShift, format->redWidth);
  const uint32_t g = channel(format->greenMask, format->greenShift, format->greenWidth);
  const uint32_t b = channel(format->blueMask, format->blueShift, format->blueWidth);
  return a << 24 | (b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF);
}

int Graphics_D3D11_Shape_RectFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!Open(false)) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Without a 2D transform the corners are final positions and can be cut to the draw area. With
  // one they still move, so a cut at this point could remove the wrong part.
  if (!GraphicsSystem.transform2DOn) {
    const RECT& a = GraphicsSystem.drawArea;
    x1 = std::clamp(x1, static_cast<int>(a.left), static_cast<int>(a.right));
    x2 = std::clamp(x2, static_cast<int>(a.left), static_cast<int>(a.right));
    y1 = std::clamp(y1, static_cast<int>(a.top), static_cast<int>(a.bottom));
    y2 = std::clamp(y2, static_cast<int>(a.top), static_cast<int>(a.bottom));
    // A rectangle wholly outside ends here as a success: with an area from 0 to 640, x from 700 to
    // 800 is clamped to 640 and 640.
    if (x1 == x2 || y1 == y2) return 0;
  }
  float p[12];
  Band(p, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2));
  Put(kTriangleList, p, 6, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Shape_RectOutline(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (!Open(false)) return -1;
  // Each axis is put in order on its own: exchanging the corners as a whole
  // would leave the other axis reversed when only one was.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // a is the part of the line outside the edge and c the part inside; they add up to t. Thickness
  // 1 gives 0 and 1, 2 gives 0 and 2, 3 gives 1 and 2.
  const int t = thickness < 2 ? 1 : thickness;
  const int a = (t - 1) / 2, c = t / 2 + 1;
  auto f = [](int v) { return static_cast<float>(v); };
  float p[48];
  // The bands meet without overlapping, so a translucent outline is not blended twice at its
  // corners. For (10, 10)-(20, 20) at thickness 1: top (10, 10)-(20, 11), right (19, 11)-(20, 20),
  // left (10, 11)-(11, 20), bottom (11, 19)-(19, 20).
  Band(p, f(x1 - a), f(y1 - a), f(x2 + a), f(y1 + c));
  Band(p + 12, f(x2 - c), f(y1 + c), f(x2 + a), f(y2 + a));
  Band(p + 24, f(x1 - a), f(y1 + c), f(x1 + c), f(y2 + a));
  Band(p + 36, f(x1 + c), f(y2 - c), f(x2 - c), f(y2 + a));
  Put(kTriangleList, p, 24, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Shape_Line(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!D3D11Dev_Exists()) return -1;
  // A line without length leaves before Open, so it changes no draw state.
  if (x1 == x2 && y1 == y2) return 0;
  Open(false);
  // Moves both ends to pixel centres. Axis-aligned lines then shift a tenth of a pixel against
  // their direction: y 10 to 20 runs from 10.4 to 20.4, and 20 to 10 from 20.6 to 10.6.
  float p[4] = {x1 + 0.5f, y1 + 0.5f, x2 + 0.5f, y2 + 0.5f};
  if (x1 == x2) {
    const float d = y1 < y2 ? -0.1f : 0.1f;
    p[1] += d;
    p[3] += d;
  } else if (y1 == y2) {
    const float d = x1 < x2 ? -0.1f : 0.1f;
    p[0] += d;
    p[2] += d;
  }
  Put(kLineList, p, 2, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Shape_Pixel(int x, int y, uint32_t color) {
  if (!Open(false)) return -1;
  const float p[2] = {x + 0.1f, y + 0.1f};
  Put(kPointList, p, 1, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Shape_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  if (!Open(false)) return -1;
  const uint32_t c = Graphics_D3D11_Shape_Color(color);
  auto f = [](int v) { return static_cast<float>(v); };
  if (fill) {
    // Twice the signed area, positive for corners running clockwise on a screen whose y grows
    // downwards: (0, 0), (10, 0), (0, 10) gives 100. The products are 64-bit, since those of large
    // differences overflow an int.
    const int64_t cross = static_cast<int64_t>(x2 - x1) * (y3 - y1) - static_cast<int64_t>(x3 - x1) * (y2 - y1);
    const int mode = GraphicsSystem.cullMode;
    // A cull mode outside 0-2 orders the corners as mode 0.
    const bool swap = (mode == 1 && cross <= 0) || (mode == 2 && cross >= 0);
    // Exchanging two corners reverses the winding, so mode 1 ends with a positive product and mode
    // 2 with a negative one, zero areas aside, whichever way the caller listed them.
    if (swap) {
      std::swap(x2, x3);
      std::swap(y2, y3);
    }
    const float p[6] = {f(x1), f(y1), f(x2), f(y2), f(x3), f(y3)};
    Put(kTriangleList, p, 3, c);
  } else {
    const float p[12] = {f(x1), f(y1), f(x2), f(y2), f(x2), f(y2), f(x3), f(y3), f(x3), f(y3), f(x1), f(y1)};
    Put(kLineList, p, 6, c);
  }
  return 0;
}

int Graphics_D3D11_Shape_QuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               uint32_t color, int fill) {
  if (!Open(false)) return -1;
  const uint32_t c = Graphics_D3D11_Shape_Color(color);
  if (fill) {
    // Splits the quadrangle along the diagonal from corner 2 to corner 4. The corners have to
    // follow the outline; then both triangles of a convex shape have the same winding.
    const float p[12] = {x1, y1, x2, y2, x4, y4, x3, y3, x4, y4, x2, y2};
    Put(kTriangleList, p, 6, c);
  } else {
    const float corners[5][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}, {x1, y1}};
    for (int i = 0; i < 4; ++i) {
      const float p[4] = {corners[i][0], corners[i][1], corners[i + 1][0], corners[i + 1][1]};
      Put(kLineList, p, 2, c);
    }
  }
  return 0;
}

int Graphics_D3D11_Shape_Quad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                              int fill) {
  auto f = [](int v) { return static_cast<float>(v); };
  return Graphics_D3D11_Shape_QuadF(f(x1), f(y1), f(x2), f(y2), f(x3), f(y3), f(x4), f(y4), color, fill);
}

int Graphics_D3D11_Shape_RectBatch(const RectangleRecord* rects, int count) {
  // Open runs once for the whole batch, so the records share one preparation. A count of zero or
  // less adds nothing and returns 0.
  if (!Open(true)) return -1;
  const ColorFormat* format = Backend_GetScreenColorFormat();
  for (int i = 0; i < count; ++i) {
    const RectangleRecord& r = rects[i];
    float p[12];
    Band(p, static_cast<float>(r.x1), static_cast<float>(r.y1), static_cast<float>(r.x2), static_cast<float>(r.y2));
    Put(kTriangleList, p, 6, Graphics_D3D11_Shape_BatchColor(format, static_cast<uint32_t>(r.color), r.alpha));
  }
  return 0;
}

int Graphics_D3D11_Shape_LineBatch(const LineRecord* lines, int count) {
  if (!Open(true)) return -1;
  const ColorFormat* format = Backend_GetScreenColorFormat();
  for (int i = 0; i < count; ++i) {
    const LineRecord& l = lines[i];
    float p[4] = {static_cast<float>(l.x1), static_cast<float>(l.y1), static_cast<float>(l.x2),
                  static_cast<float>(l.y2)};
    // Axis-aligned lines have their end alone pulled back: x 10 to 20 stops at 19.9, and 20 to 10
    // at 10.1.
    if (l.x1 == l.x2)
      p[3] += l.y2 > l.y1 ? -0.1f : 0.1f;
    else if (l.y1 == l.y2)
      p[2] += l.x2 > l.x1 ? -0.1f : 0.1f;
    Put(kLineList, p, 2, Graphics_D3D11_Shape_BatchColor(format, static_cast<uint32_t>(l.color), l.alpha));
  }
  return 0;
}

int Graphics_D3D11_Shape_PixelBatch(const PointRecord* points, int count) {
  if (!Open(true)) return -1;
  const ColorFormat* format = Backend_GetScreenColorFormat();
  for (int i = 0; i < count; ++i) {
    const PointRecord& q = points[i];
    const float p[2] = {q.x + 0.1f, q.y + 0.1f};
    Put(kPointList, p, 1, Graphics_D3D11_Shape_BatchColor(format, static_cast<uint32_t>(q.color), q.alpha));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int Graphics_D3D11_Draw3DPoint(Vector3F point, uint32_t color, int, RECT*) {
  if (!Open(false, kShape3DFlags)) return -1;
  Put3D(kPointList, &point, 1, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Draw3DLine(Vector3F start, Vector3F end, uint32_t color, int, RECT*) {
  if (!Open(false, kShape3DFlags)) return -1;
  const Vector3F points[2] = {start, end};
  Put3D(kLineList, points, 2, Graphics_D3D11_Shape_Color(color));
  return 0;
}

int Graphics_D3D11_Draw3DTriangle(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill, int, RECT*) {
  if (!Open(false, kShape3DFlags | DRAWPREP_CULLING)) return -1;
  const uint32_t c = Graphics_D3D11_Shape_Color(color);
  if (fill) {
    // The corners keep the caller's order, so under culling their winding decides which side is
    // seen.
    const Vector3F points[3] = {p1, p2, p3};
    Put3D(kTriangleList, points, 3, c);
  } else {
    const Vector3F points[6] = {p1, p2, p2, p3, p3, p1};
    Put3D(kLineList, points, 6, c);
  }
  return 0;
}

int D3D11_DrawPointIn3D(Vector3F point, uint32_t color, int draw, RECT* rect) {
  return Graphics_D3D11_Draw3DPoint(point, color, draw, rect);
}
int D3D11_DrawLineIn3D(Vector3F start, Vector3F end, uint32_t color, int draw, RECT* rect) {
  return Graphics_D3D11_Draw3DLine(start, end, color, draw, rect);
}
int D3D11_DrawTriangleIn3D(Vector3F p1, Vector3F p2, Vector3F p3, uint32_t color, int fill, int draw, RECT* rect) {
  return Graphics_D3D11_Draw3DTriangle(p1, p2, p3, color, fill, draw, rect);
}

// The 2D entries pass their arguments on unchanged and return the shape's own result: -1 without a
// device, 0 otherwise.
int D3D11_DrawRectFilled(int left, int top, int right, int bottom, uint32_t color) {
  return Graphics_D3D11_Shape_RectFilled(left, top, right, bottom, color);
}
int D3D11_DrawRectOutline(int left, int top, int right, int bottom, uint32_t color, int thickness) {
  return Graphics_D3D11_Shape_RectOutline(left, top, right, bottom, color, thickness);
}
int D3D11_DrawLine(int x1, int y1, int x2, int y2, uint32_t color) {
  return Graphics_D3D11_Shape_Line(x1, y1, x2, y2, color);
}
int D3D11_DrawPixel(int x, int y, uint32_t color) { return Graphics_D3D11_Shape_Pixel(x, y, color); }
int D3D11_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  return Graphics_D3D11_Shape_Triangle(x1, y1, x2, y2, x3, y3, color, fill);
}
int D3D11_DrawQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill) {
  return Graphics_D3D11_Shape_Quad(x1, y1, x2, y2, x3, y3, x4, y4, color, fill);
}
int D3D11_DrawQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color,
                    int fill) {
  return Graphics_D3D11_Shape_QuadF(x1, y1, x2, y2, x3, y3, x4, y4, color, fill);
}
int D3D11_DrawRectBatch(const RectangleRecord* rects, int count) { return Graphics_D3D11_Shape_RectBatch(rects, count); }
int D3D11_DrawLineBatch(const LineRecord* lines, int count) { return Graphics_D3D11_Shape_LineBatch(lines, count); }
int D3D11_DrawPixelBatch(const PointRecord* points, int count) {
  return Graphics_D3D11_Shape_PixelBatch(points, count);
}
