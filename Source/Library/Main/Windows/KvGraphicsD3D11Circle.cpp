// Korvan: the Direct3D 11 back end's circles and ellipses, rasterised on the
// processor into whole pixels: one-pixel outlines become points, filled
// shapes and thick outlines horizontal spans. The vertices are gathered in
// the graphics core's scratch buffer 0 and drawn through the common buffers,
// 2,000 at a time. Thick outlines draw the ring span tables of the 2D shapes
// code. Leans on the shape opening and colours of KvGraphicsD3D11Shape.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D11Shape.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvRingSpan.h"

namespace {

constexpr int kGatherVertices = 2000;
constexpr int kPointList = 1;
constexpr int kLineList = 2;

// Vertices gathered for one call's common-buffer draws.
struct Gather {
  D3D11Vertex2D* vertices;
  int count;
  int topology;
  uint32_t color;
  float z;

  void Flush() {
    if (count > 0) Graphics_D3D11_SharedBuffer_Draw(0, topology, vertices, count, 1);
    count = 0;
  }
  void Add(float x, float y) {
    vertices[count++] = D3D11Vertex2D{x, y, z, 1.0f, color};
    if (count == kGatherVertices) Flush();
  }
};

// The opening of every form: the batch submitted, scratch buffer 0 made,
// no image texture, the preparation for untextured 2D drawing.
bool Open(Gather* gather, int topology, uint32_t color) {
  if (Graphics_ReserveScratchBuffer(0, kGatherVertices * static_cast<int64_t>(sizeof(D3D11Vertex2D))) != 0)
    return false;
  if (D3D11Draw.texture != nullptr) Graphics_D3D11_DrawSet_Texture(nullptr, nullptr);
  if (GraphicsSystem.drawSettingsChanged || D3D11State.drawSetupDirty || D3D11Draw.lastFlags != DRAWPREP_SHAPE_2D)
    Graphics_D3D11_PrepareDraw(DRAWPREP_SHAPE_2D);
  *gather = Gather{static_cast<D3D11Vertex2D*>(GraphicsSystem.scratchBuffer[0]), 0, topology,
                   Graphics_D3D11_Shape_Color(color), GraphicsSystem.depth2D};
  return true;
}

// An outline point: an offset from the centre and whether the right and
// the bottom shrink move it.
struct Plot {
  virtual void Point(int u, int v, bool right, bool lower) = 0;
};

// Bresenham's circle with the shrinks' omissions.
void TraceCircle(int r, bool rs, bool bs, Plot* p) {
  if (!bs) {
    p->Point(-r, 0, false, false);
    p->Point(r, 0, true, false);
  }
  if (!rs) {
    p->Point(0, r, false, true);
    p->Point(0, -r, false, false);
  }
  int d = 3 - 2 * r, y, x = 1;
  if (d >= 0) {
    y = r - 1;
    d = 13 - 6 * r;
  } else {
    y = r;
    d = 9 - 2 * r;
  }
  while (y >= x) {
    p->Point(-y, x, false, true);
    p->Point(y, x, true, true);
    p->Point(x, y, true, true);
    p->Point(-x, y, false, true);
    p->Point(y, -x, true, false);
    p->Point(-y, -x, false, false);
    p->Point(x, -y, true, false);
    p->Point(-x, -y, false, false);
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
}

// The ellipse stepping of a wide ellipse (a >= b >= 1); the shrinks are
// those across the major (rs) and minor (bs) axes.
void TraceWideEllipse(int a, int b, bool rs, bool bs, Plot* p) {
  const int64_t q = static_cast<int64_t>(a) * a / b;
  const int s = b >= q ? 1 : 0;
  int64_t e = s ? 0 : b;
  if (!bs) {
    p->Point(-a, 0, false, false);
    p->Point(a, 0, true, false);
  }
  int64_t x, y = s, dX = 0, dD = 0;
  bool plot = false;
  if (a >= 2) {
    x = a;
    dX = 4 * s + 3 - 4 * static_cast<int64_t>(a);
    dD = 5 - 2 * static_cast<int64_t>(a) + 4 * s;
    plot = s == 1;
  } else {
    x = 0;
  }
  while (x >= 1) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (plot) {
      p->Point(-ix, iy, false, true);
      p->Point(ix, iy, true, true);
      p->Point(-ix, -iy, false, false);
      p->Point(ix, -iy, true, false);
    }
    const bool hold = e + b < q;
    const int64_t next = hold ? y : y + 1;
    const int64_t dD0 = dD, dX0 = dX;
    if (dD0 >= 0 && dX0 < 0) {
      const int64_t k = 4 * (next - x + 1) + 2;
      dD += k;
      dX += k;
      y = next;
      --x;
    } else if (dD0 >= 0) {
      dD += 4 - 4 * x;
      dX += 6 - 4 * x;
      --x;
    } else {
      dD += 4 * next + 2;
      dX += 4 * next;
      y = next;
    }
    if (dD0 < 0 || dX0 < 0) {
      e += b;
      if (!hold) e -= q;
    }
    plot = !(dD0 < 0 && hold);
  }
  if (!rs) {
    p->Point(0, -static_cast<int>(y), false, false);
    p->Point(0, static_cast<int>(y), false, true);
  }
}

// Turns the stepping's offsets into pixels: wide as they are, tall with
// offsets and shrinks exchanged.
struct Placer : Plot {
  int cx, cy, rs, bs;
  bool tall;
  void (*sink)(void* self, int x, int y);
  void* self;
  void Point(int u, int v, bool right, bool lower) override {
    int x, y;
    if (!tall) {
      x = cx + u - (right ? rs : 0);
      y = cy + v - (lower ? bs : 0);
    } else {
      x = cx + v - (lower ? rs : 0);
      y = cy + u - (right ? bs : 0);
    }
    sink(self, x, y);
  }
};

void TraceEllipse(int cx, int cy, int rx, int ry, int rs, int bs, void (*sink)(void*, int, int), void* self) {
  Placer placer;
  placer.cx = cx;
  placer.cy = cy;
  placer.rs = rs;
  placer.bs = bs;
  placer.sink = sink;
  placer.self = self;
  const int ax = std::abs(rx), ay = std::abs(ry);
  if (ax == ay) {
    placer.tall = false;
    TraceCircle(ax, rs != 0, bs != 0, &placer);
  } else if (ax > ay) {
    placer.tall = false;
    TraceWideEllipse(ax, ay, rs != 0, bs != 0, &placer);
  } else {
    placer.tall = true;
    TraceWideEllipse(ay, ax, bs != 0, rs != 0, &placer);
  }
}

bool InArea(int x, int y) {
  const RECT& a = GraphicsSystem.drawArea;
  return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
}

// A span [x0, x1] of row y clipped to the draw area, as a line.
void Span(Gather* g, int x0, int x1, int y, float rowOffset) {
  const RECT& a = GraphicsSystem.drawArea;
  if (y < a.top || y >= a.bottom || x1 < a.left || x0 >= a.right) return;
  g->Add(static_cast<float>(std::max(static_cast<int>(a.left), x0)) + 0.1f, static_cast<float>(y) + rowOffset);
  g->Add(static_cast<float>(std::min(static_cast<int>(a.right) - 1, x1)) + 1.1f, static_cast<float>(y) + rowOffset);
}

// Draws the outline points, or the fill: each row of the draw area that
// holds outline points spans its leftmost to its rightmost point.
int DrawRound(int cx, int cy, int rx, int ry, uint32_t color, int fill, int rs, int bs) {
  Graphics_D3D11_FlushQueuedDraws();
  if (!D3D11Dev_Exists()) return -1;
  Gather g;
  if (!Open(&g, fill ? kLineList : kPointList, color)) return -1;
  if (!fill) {
    TraceEllipse(
        cx, cy, rx, ry, rs, bs,
        [](void* self, int x, int y) {
          if (InArea(x, y)) static_cast<Gather*>(self)->Add(static_cast<float>(x) + 0.1f, static_cast<float>(y) + 0.1f);
        },
        &g);
    g.Flush();
    return 0;
  }
  const RECT& a = GraphicsSystem.drawArea;
  const int rows = static_cast<int>(a.bottom);
  if (rows <= a.top) return 0;
  if (Graphics_ReserveScratchBuffer(1, static_cast<int64_t>(rows) * 2 * sizeof(int)) != 0) {
    LogWriteUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
    return 0;
  }
  int* extent = static_cast<int*>(GraphicsSystem.scratchBuffer[1]);
  for (int y = 0; y < rows; ++y) {
    extent[y * 2] = INT_MAX;
    extent[y * 2 + 1] = INT_MIN;
  }
  struct Rows {
    int* extent;
    int top, bottom;
  } table{extent, static_cast<int>(a.top), rows};
  TraceEllipse(
      cx, cy, rx, ry, rs, bs,
      [](void* self, int x, int y) {
        Rows* t = static_cast<Rows*>(self);
        if (y < t->top || y >= t->bottom) return;
        t->extent[y * 2] = std::min(t->extent[y * 2], x);
        t->extent[y * 2 + 1] = std::max(t->extent[y * 2 + 1], x);
      },
      &table);
  for (int y = static_cast<int>(a.top); y < rows; ++y) {
    if (extent[y * 2] <= extent[y * 2 + 1]) Span(&g, extent[y * 2], extent[y * 2 + 1], y, 0.2f);
  }
  g.Flush();
  return 0;
}

// Draws a ring span table filled by the 2D shapes code.
template <typename Fill>
int DrawRing(uint32_t color, int thickness, Fill fill) {
  if (thickness < 2) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  if (!D3D11Dev_Exists()) return -1;
  Gather g;
  if (!Open(&g, kLineList, color)) return -1;
  const RECT& a = GraphicsSystem.drawArea;
  const int rows = static_cast<int>(a.bottom);
  if (rows <= a.top) return 0;
  if (Graphics_ReserveScratchBuffer(1, static_cast<int64_t>(rows) * static_cast<int64_t>(sizeof(RingSpanRow))) != 0)
    return -1;
  auto* table = static_cast<RingSpanRow*>(GraphicsSystem.scratchBuffer[1]);
  std::memset(table, 0, static_cast<size_t>(rows) * sizeof(RingSpanRow));
  if (fill(table) != 0) return -1;
  for (int y = static_cast<int>(a.top); y < rows; ++y) {
    if (table[y].flags == 0) continue;
    int left[2], right[2];
    const int n = RingSpanRow_Spans(table[y], left, right);
    for (int i = 0; i < n; ++i) Span(&g, left[i], right[i], y, 0.1f);
  }
  g.Flush();
  return 0;
}

}  // namespace

int Graphics_D3D11_Shape_OutlinePoints(int cx, int cy, int rx, int ry, int rightShrink, int bottomShrink, int* xy,
                                       int capacity) {
  struct List {
    int* xy;
    int capacity, count;
  } list{xy, capacity, 0};
  TraceEllipse(
      cx, cy, rx, ry, rightShrink ? 1 : 0, bottomShrink ? 1 : 0,
      [](void* self, int x, int y) {
        List* l = static_cast<List*>(self);
        if (l->count < l->capacity) {
          l->xy[l->count * 2] = x;
          l->xy[l->count * 2 + 1] = y;
        }
        ++l->count;
      },
      &list);
  return list.count;
}

int Graphics_D3D11_Shape_Circle(int cx, int cy, int r, uint32_t color, int fill, int rightShrink, int bottomShrink) {
  return DrawRound(cx, cy, r, r, color, fill, rightShrink ? 1 : 0, bottomShrink ? 1 : 0);
}

int Graphics_D3D11_Shape_Ellipse(int cx, int cy, int rx, int ry, uint32_t color, int fill, int rightShrink,
                                 int bottomShrink) {
  if (rx == 0 || ry == 0) {
    Graphics_D3D11_FlushQueuedDraws();
    return -1;
  }
  return DrawRound(cx, cy, rx, ry, color, fill, rightShrink ? 1 : 0, bottomShrink ? 1 : 0);
}

int Graphics_D3D11_Shape_CircleThick(int cx, int cy, int r, uint32_t color, int thickness) {
  return DrawRing(color, thickness,
                  [&](RingSpanRow* table) { return Graphics_CircleRingSpans(cx, cy, r, thickness, table); });
}

int Graphics_D3D11_Shape_EllipseThick(int cx, int cy, int rx, int ry, uint32_t color, int thickness) {
  return DrawRing(color, thickness,
                  [&](RingSpanRow* table) { return Graphics_OvalRingSpans(cx, cy, rx, ry, thickness, table); });
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D11_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int rightShrink, int bottomShrink) {
  return Graphics_D3D11_Shape_Circle(x, y, radius, color, fill, rightShrink, bottomShrink);
}
int D3D11_DrawCircleThick(float x, float y, float radius, uint32_t color, float thickness) {
  return Graphics_D3D11_Shape_CircleThick(static_cast<int>(x), static_cast<int>(y), static_cast<int>(radius), color,
                                          static_cast<int>(thickness));
}
int D3D11_DrawEllipse(int x, int y, int radiusX, int radiusY, uint32_t color, int fill, int rightShrink,
                      int bottomShrink) {
  return Graphics_D3D11_Shape_Ellipse(x, y, radiusX, radiusY, color, fill, rightShrink, bottomShrink);
}
int D3D11_DrawEllipseThick(float x, float y, float radiusX, float radiusY, uint32_t color, float thickness) {
  return Graphics_D3D11_Shape_EllipseThick(static_cast<int>(x), static_cast<int>(y), static_cast<int>(radiusX),
                                           static_cast<int>(radiusY), color, static_cast<int>(thickness));
}
