// Korvan: the software renderer's triangle rasteriser: 14.18 fixed-point
// set-up, edge walking with clipping, affine texture coordinates, and one span
// loop per combination of layout, blend family, blend graph, draw bright,
// source kind and transparency, built from the blits' pixel rules
// (KvMemImgBlend.h). Also the pair of triangles that share an edge, which
// draws a quadrangle with every pixel once.
#include <cstdint>
#include <vector>

#include "KvMemImg.h"
#include "KvMemImgBlitCommon.h"
#include "KvMemImgTestHooks.h"
#include "KvSystem.h"

namespace {

constexpr int kFraction = 18;
constexpr int64_t kOne = int64_t{1} << kFraction;
// Texture coordinates are held inside this range, so that stepping them along
// any span of an image cannot overflow.
constexpr int64_t kCoordLimit = int64_t{1} << 61;

// One edge segment: x (14.18) at row firstRow, its change per row, and the
// rows [firstRow, endRow) it spans.
struct Segment {
  int64_t x;
  int64_t step;
  int64_t firstRow;
  int64_t endRow;
};

// A side of the triangle: one or two segments, top to bottom.
struct Side {
  Segment seg[2];
  int count;
};

// Everything one triangle needs after the set-up.
struct Triangle {
  Side left, right;
  int64_t topRow, bottomRow;  // rows [topRow, bottomRow) are walked
  int64_t ux, uy, vx, vy;     // texture gradients, 14.18 per column and per row
  int64_t x0, y0, u0, v0;     // reference pixel and the texture coordinate at its centre
};

Segment MakeSegment(int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
  // ya, yb are whole rows; xa, xb 14.18. The step truncates toward zero.
  Segment s;
  s.x = xa;
  s.firstRow = ya;
  s.endRow = yb;
  s.step = (xb - xa) / (yb - ya);
  return s;
}

// Sorts three indices by value: (first, second), (first, third), (second,
// third), exchanging when the later value is strictly smaller.
void SortOrder(int* o, const int64_t* value) {
  auto exchange = [&](int a, int b) {
    if (value[o[b]] < value[o[a]]) {
      int t = o[a];
      o[a] = o[b];
      o[b] = t;
    }
  };
  exchange(0, 1);
  exchange(0, 2);
  exchange(1, 2);
}

int64_t ClampCoord(__int128 v) {
  if (v > kCoordLimit) return kCoordLimit;
  if (v < -kCoordLimit) return -kCoordLimit;
  return static_cast<int64_t>(v);
}

// The set-up of one triangle; false when it covers no area (collinear or
// coinciding vertices). Positions are held in 64 bits, so no vertex wraps.
bool SetUpTriangle(const MemImgVertex* vtx, bool textured, Triangle* t) {
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; i++) {
    X[i] = int64_t{vtx[i].x} * kOne + kOne / 2;
    Y[i] = int64_t{vtx[i].y} * kOne + kOne / 2;
  }
  int ox[3] = {0, 1, 2}, oy[3] = {0, 1, 2};
  SortOrder(ox, X);
  SortOrder(oy, Y);

  // Gradients from the X order's left vertex to the other two.
  const MemImgVertex &L = vtx[ox[0]], &M = vtx[ox[1]], &R = vtx[ox[2]];
  int64_t dx1 = int64_t{M.x} - L.x, dy1 = int64_t{M.y} - L.y;
  int64_t dx2 = int64_t{R.x} - L.x, dy2 = int64_t{R.y} - L.y;
  __int128 det = static_cast<__int128>(dy1) * dx2 - static_cast<__int128>(dy2) * dx1;
  if (det == 0) return false;
  t->x0 = L.x;
  t->y0 = L.y;
  t->ux = t->uy = t->vx = t->vy = 0;
  t->u0 = t->v0 = 0;
  if (textured) {
    int64_t du1 = int64_t{M.u} - L.u, dv1 = int64_t{M.v} - L.v;
    int64_t du2 = int64_t{R.u} - L.u, dv2 = int64_t{R.v} - L.v;
    auto gradient = [&](__int128 numerator) {
      return static_cast<int64_t>(DoubleToInt(static_cast<double>(numerator) * 262144.0 / static_cast<double>(det)));
    };
    t->ux = gradient(static_cast<__int128>(du2) * dy1 - static_cast<__int128>(du1) * dy2);
    t->uy = gradient(static_cast<__int128>(du1) * dx2 - static_cast<__int128>(du2) * dx1);
    t->vx = gradient(static_cast<__int128>(dv2) * dy1 - static_cast<__int128>(dv1) * dy2);
    t->vy = gradient(static_cast<__int128>(dv1) * dx2 - static_cast<__int128>(dv2) * dx1);
    // A vertex's texel coordinate names a texel edge, and its pixel's corner
    // is where that edge lies: each pixel takes the texel under its centre,
    // half a pixel on from the corner. Drawn turned or mirrored an image then
    // shows every texel once, as it does unturned.
    t->u0 = int64_t{L.u} * kOne + ((t->ux + t->uy) >> 1);
    t->v0 = int64_t{L.v} * kOne + ((t->vx + t->vy) >> 1);
  }

  // Edges from the Y order: top, middle, bottom.
  const int T = oy[0], Mi = oy[1], B = oy[2];
  int64_t rT = vtx[T].y, rM = vtx[Mi].y, rB = vtx[B].y;  // rows: Y >> 18 is the vertex's y
  t->topRow = rT;
  t->bottomRow = rB;
  if (rT == rM) {
    int topLeft = X[Mi] >= X[T] ? T : Mi, topRight = topLeft == T ? Mi : T;
    t->left = {{MakeSegment(X[topLeft], rT, X[B], rB)}, 1};
    t->right = {{MakeSegment(X[topRight], rT, X[B], rB)}, 1};
  } else if (rM == rB) {
    int bottomLeft = X[Mi] <= X[B] ? Mi : B, bottomRight = bottomLeft == Mi ? B : Mi;
    t->left = {{MakeSegment(X[T], rT, X[bottomLeft], rB)}, 1};
    t->right = {{MakeSegment(X[T], rT, X[bottomRight], rB)}, 1};
  } else {
    double slopeMiddle = static_cast<double>(X[Mi] - X[T]) / (static_cast<double>(Y[Mi] - Y[T]) / 262144.0);
    double slopeLong = static_cast<double>(X[B] - X[T]) / (static_cast<double>(Y[B] - Y[T]) / 262144.0);
    if (slopeLong > slopeMiddle) {
      t->left = {{MakeSegment(X[T], rT, X[Mi], rM), MakeSegment(X[Mi], rM, X[B], rB)}, 2};
      t->right = {{MakeSegment(X[T], rT, X[B], rB)}, 1};
    } else {
      t->left = {{MakeSegment(X[T], rT, X[B], rB)}, 1};
      // The lower right segment starts one unit right of the middle vertex.
      t->right = {{MakeSegment(X[T], rT, X[Mi], rM), MakeSegment(X[Mi] + 1, rM, X[B], rB)}, 2};
    }
  }
  return true;
}

// Walks one side row by row.
struct SideWalker {
  const Side* side;
  int index;
  int64_t x;

  void Start(const Side* s, int64_t row) {
    side = s;
    index = s->count == 2 && row >= s->seg[1].firstRow ? 1 : 0;
    const Segment& g = s->seg[index];
    x = g.x + (row - g.firstRow) * g.step;  // at most the segment's length: no overflow
  }
  // Moves to row (the next one).
  void Next(int64_t row) {
    if (index == 0 && side->count == 2 && row >= side->seg[1].firstRow) {
      index = 1;
      const Segment& g = side->seg[1];
      x = g.x + (row - g.firstRow) * g.step;
    } else {
      x += side->seg[index].step;
    }
  }
};

// Columns covered per row by the first triangle of a pair, for the rows
// [firstRow, firstRow + count); an empty row has first > last.
struct RowCoverage {
  int64_t firstRow = 0;
  int64_t count = 0;
  std::vector<int32_t> columns;  // first, last per row

  void Begin(int64_t row, int64_t rows) {
    firstRow = row;
    count = rows > 0 ? rows : 0;
    columns.assign(static_cast<size_t>(2 * count), 0);
  }
};

// Walks the visible rows of t inside area and hands every span (or, with
// exclude, every part of it the other triangle did not cover) to draw as
// (row, first column, pixel count, U, V). With record, the clipped span of
// each row is stored there.
template <bool Textured, class Draw>
void WalkTriangle(const Triangle& t, const RECT& area, Draw& draw, RowCoverage* record, const RowCoverage* exclude) {
  int64_t row = t.topRow > area.top ? t.topRow : area.top;
  int64_t end = t.bottomRow < area.bottom ? t.bottomRow : area.bottom;
  if (record) record->Begin(row, end - row);
  if (row >= end) return;
  SideWalker left, right;
  left.Start(&t.left, row);
  right.Start(&t.right, row);

  auto emit = [&](int64_t r, int64_t first, int64_t last) {
    if (last < first) return;
    int64_t u = 0, v = 0;
    if constexpr (Textured) {
      __int128 dx = first - t.x0, dy = r - t.y0;
      u = ClampCoord(t.u0 + dx * t.ux + dy * t.uy);
      v = ClampCoord(t.v0 + dx * t.vx + dy * t.vy);
    }
    draw(r, first, last - first + 1, u, v);
  };

  for (;;) {
    int64_t first = left.x >> kFraction, last = right.x >> kFraction;
    if (first < area.left) first = area.left;
    if (last >= area.right) last = area.right - 1;
    if (record) {
      int64_t i = row - record->firstRow;
      record->columns[2 * i] = static_cast<int32_t>(last < first ? 1 : first);
      record->columns[2 * i + 1] = static_cast<int32_t>(last < first ? 0 : last);
    }
    if (exclude && row >= exclude->firstRow && row < exclude->firstRow + exclude->count && last >= first) {
      int64_t i = row - exclude->firstRow;
      int64_t a = exclude->columns[2 * i], b = exclude->columns[2 * i + 1];
      if (a <= b) {
        emit(row, first, last < a - 1 ? last : a - 1);
        emit(row, first > b + 1 ? first : b + 1, last);
      } else {
        emit(row, first, last);
      }
    } else {
      emit(row, first, last);
    }
    if (++row >= end) break;
    left.Next(row);
    right.Next(row);
  }
}

// The span loop of one combination.
template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
struct TexturedSpans {
  const MemImgDrawSetup& s;
  const MemImgSampler& smp;
  uint8_t* dst;
  int64_t dstPitch;
  int64_t ux, vx;

  void operator()(int64_t row, int64_t first, int64_t count, int64_t u, int64_t v) const {
    uint8_t* d = dst + row * dstPitch + first * static_cast<int64_t>(sizeof(typename Layout::Pixel));
    MemImg_DrawSampledSpan<Layout, Formula, Graph, Scaled, Kind, Transparent>(s, smp, d, count, u, v, ux, vx);
  }
};

// The rows the first triangle of a pair covered: one scratch for every call,
// grown as needed.
RowCoverage& PairCoverage() {
  static thread_local RowCoverage coverage;
  return coverage;
}

// Walks one triangle, or a pair whose second leaves out what the first
// covered; spansOf(triangle) gives the span drawer of each.
template <bool Textured, class SpansOf>
void WalkTriangles(const Triangle* const* tri, int count, const RECT& area, SpansOf spansOf) {
  if (count == 1) {
    auto spans = spansOf(*tri[0]);
    WalkTriangle<Textured>(*tri[0], area, spans, nullptr, nullptr);
    return;
  }
  RowCoverage& coverage = PairCoverage();
  auto first = spansOf(*tri[0]);
  WalkTriangle<Textured>(*tri[0], area, first, &coverage, nullptr);
  auto second = spansOf(*tri[1]);
  WalkTriangle<Textured>(*tri[1], area, second, nullptr, &coverage);
}

// What one call draws: the triangles that cover an area and where.
struct DrawTarget {
  uint8_t* dst;
  int64_t dstPitch;
  const Triangle* tri[2];
  int count;
  RECT area;
};

struct TexturedLoop {
  const MemImgDrawSetup& s;
  const MemImgSampler& smp;
  const DrawTarget& d;
  bool transparent;

  template <class Layout, int Formula, bool Graph, bool Scaled, int Kind, bool Transparent>
  void Run() {
    WalkTriangles<true>(d.tri, d.count, d.area, [&](const Triangle& t) {
      return TexturedSpans<Layout, Formula, Graph, Scaled, Kind, Transparent>{s, smp, d.dst, d.dstPitch, t.ux, t.vx};
    });
  }

  template <class Layout, int Formula, bool Graph, bool Scaled, int Kind>
  void operator()() {
    if (transparent) Run<Layout, Formula, Graph, Scaled, Kind, true>();
    else Run<Layout, Formula, Graph, Scaled, Kind, false>();
  }
};

// Triangles of a pair that cover an area; the rest are dropped.
int SetUpTriangles(const MemImgVertex* const* vertices, int count, bool textured, Triangle* out,
                   const Triangle** used) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    if (SetUpTriangle(vertices[i], textured, &out[i])) used[n++] = &out[i];
  }
  return n;
}

void DrawTextured(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* const* vertices, int count,
                  int transparencyFlag, const MEMIMG* blendGraph) {
  MemImgDrawSetup s;
  RECT area;
  if (MemImg_PrepareDraw(dest, source, blendGraph, false, &s, &area) != MEMIMG_SETUP_DRAW) return;
  const MemImgPixelStore* ss = source->store;
  if (!ss->useTransparentColor) transparencyFlag = 0;
  if (source->width <= 0 || source->height <= 0) return;

  Triangle tris[2];
  const Triangle* used[2] = {nullptr, nullptr};
  int n = SetUpTriangles(vertices, count, true, tris, used);
  if (n == 0) return;

  MemImgSampler smp;
  smp.src = source->pixels;
  smp.srcPitch = ss->pitch;
  smp.graph = blendGraph ? blendGraph->pixels : nullptr;
  smp.graphPitch = blendGraph ? blendGraph->store->pitch : 0;
  smp.width = int64_t{source->width} << kFraction;
  smp.height = int64_t{source->height} << kFraction;
  DrawTarget target{dest->pixels, dest->store->pitch, {used[0], used[1]}, n, area};
  TexturedLoop bound{s, smp, target, transparencyFlag != 0};
  MemImg_Dispatch(ss->colorType, s, bound);
  MemImg_InvalidateDerived(dest->store);
}

// Solid spans: the shapes' solid-colour rule over every pixel.
template <class Store, int Formula>
struct SolidSpans {
  const MemImgSolidSetup& s;
  uint8_t* dst;
  int64_t dstPitch;

  void operator()(int64_t row, int64_t first, int64_t count, int64_t, int64_t) const {
    using Word = typename Store::Word;
    MemImgSolidRule<Store, Formula>::Span(s.blend, dst + row * dstPitch + first * int64_t{sizeof(Word)}, count,
                                          s.color);
  }
};

struct SolidLoop {
  const MemImgSolidSetup& s;
  const DrawTarget& d;

  template <class Store, int Formula>
  void operator()() {
    WalkTriangles<false>(d.tri, d.count, d.area,
                         [&](const Triangle&) { return SolidSpans<Store, Formula>{s, d.dst, d.dstPitch}; });
  }
};

// The draw bright of one-colour triangles: each channel scaled through the
// product table (b / 255, so a white bright changes nothing); the fourth byte
// of an XRGB8 colour is kept.
uint32_t TriangleBright(int colorType, uint32_t color) {
  uint32_t bright = MemImgSystem.drawBright;
  if (!MemImgBlend_BrightScales(bright)) return color;
  const MemImgProductTable& t = MemImgSystem.productTable;
  const uint32_t *r = t[(bright >> 16) & 0xFF], *g = t[(bright >> 8) & 0xFF], *b = t[bright & 0xFF];
  if (colorType == MEMIMG_COLOR_XRGB8) return (color & 0xFF000000) | MemImgBlend_LookupXrgb8(r, g, b, color);
  return MemImgBlend_Lookup565(r, g, b, color & 0xFFFF);
}

void DrawSolid(MEMIMG* dest, const MemImgVertex* const* vertices, int count, uint32_t color) {
  const MemImgPixelStore* ds = dest->store;
  if (ds->usePalette || ds->useAlpha) return;
  int storeKind = MemImgBlend_SolidStoreOf(ds, false);
  MemImgSolidSetup s;
  if (!MemImgBlend_InitSolid(&s, storeKind, TriangleBright(ds->colorType, color))) return;
  RECT area;
  if (!MemImg_ClipArea(dest, &area)) return;

  Triangle tris[2];
  const Triangle* used[2] = {nullptr, nullptr};
  int n = SetUpTriangles(vertices, count, false, tris, used);
  if (n == 0) return;
  DrawTarget target{dest->pixels, ds->pitch, {used[0], used[1]}, n, area};
  SolidLoop loop{s, target};
  MemImgBlend_DispatchSolid(s, loop);
  MemImg_InvalidateDerived(dest->store);
}

uint64_t rasterCalls = 0;

void Draw(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* const* vertices, int count, int transparencyFlag,
          const MEMIMG* blendGraph, uint32_t color) {
  rasterCalls++;
  if (!dest || !dest->store) return;
  if (source) DrawTextured(dest, source, vertices, count, transparencyFlag, blendGraph);
  else DrawSolid(dest, vertices, count, color);
}

}  // namespace

void MemImg_RasterTriangle(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* vertices, int transparencyFlag,
                           const MEMIMG* blendGraph, uint32_t color) {
  if (!vertices) return;
  const MemImgVertex* list[1] = {vertices};
  Draw(dest, source, list, 1, transparencyFlag, blendGraph, color);
}

void MemImg_RasterTrianglePair(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* first,
                               const MemImgVertex* second, int transparencyFlag, const MEMIMG* blendGraph,
                               uint32_t color) {
  if (!first || !second) return;
  const MemImgVertex* list[2] = {first, second};
  Draw(dest, source, list, 2, transparencyFlag, blendGraph, color);
}

uint64_t MemImg_GetRasterCallCount() { return rasterCalls; }
