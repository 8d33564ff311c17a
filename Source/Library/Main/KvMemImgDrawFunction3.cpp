// Korvan: the software renderer's one-colour shapes: rectangle fills, lines,
// single pixels and pixel lists, circles and ovals. Every pixel goes through
// the solid-colour rule of the blend module (draw bright once per call, then
// the blend mode); mode, parameter and layout are settled once per call and
// each combination runs its own loop. Nothing outside the clip rectangle (held
// inside the image) is ever written.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "KvMemImg.h"
#include "KvMemImgBlend.h"
#include "KvMemory.h"

namespace {

// A destination ready for solid drawing: where its pixels are and the part of
// it that may be drawn (the clip rectangle within the image).
struct ShapeTarget {
  uint8_t* pixels;
  int64_t pitch;
  int64_t bytes;  // per pixel: 2, or 4 (XRGB8, wide R5G6B5)
  int32_t left, top, right, bottom;
  MemImgSolidSetup solid;

  uint8_t* At(int64_t x, int64_t y) const { return pixels + y * pitch + x * bytes; }
  bool Inside(int64_t x, int64_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The clip rectangle within the image; false when empty.
bool ClipArea(const MEMIMG* img, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  const RECT& clip = MemImgSystem.clipRect;
  *l = clip.left > 0 ? clip.left : 0;
  *t = clip.top > 0 ? clip.top : 0;
  *r = clip.right < img->width ? clip.right : img->width;
  *b = clip.bottom < img->height ? clip.bottom : img->height;
  return *r > *l && *b > *t;
}

// Refusals and settings of one solid draw. storeKind comes from
// MemImgBlend_SolidStoreOf with the routine's own policy.
bool PrepareShape(const MEMIMG* img, int storeKind, uint32_t color, ShapeTarget* t) {
  if (img == nullptr || !MemImg_IsValid(img)) return false;
  if (!ClipArea(img, &t->left, &t->top, &t->right, &t->bottom)) return false;
  if (!MemImgBlend_InitSolidBright(&t->solid, storeKind, color)) return false;
  t->pixels = img->pixels;
  t->pitch = img->store->pitch;
  t->bytes = storeKind == MEMIMG_SOLID_RGB565 ? 2 : 4;
  return true;
}

// Rectangle fills and single pixels draw on plain 16- and 32-bit stores only.
int PlainStoreOf(const MEMIMG* img) {
  if (img == nullptr || img->store == nullptr || img->store->useAlpha) return MEMIMG_SOLID_NONE;
  return MemImgBlend_SolidStoreOf(img->store, false);
}
// Lines, circles and ovals also draw on alpha stores.
int AnyStoreOf(const MEMIMG* img) {
  if (img == nullptr || img->store == nullptr) return MEMIMG_SOLID_NONE;
  return MemImgBlend_SolidStoreOf(img->store, true);
}

inline int32_t ClampInt(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}

// ---------------------------------------------------------------------------
// Rectangles

struct RectFillLoop {
  const ShapeTarget& t;
  uint8_t* first;
  int64_t columns, rows;
  template <class Store, int Formula>
  void operator()() const {
    using Rule = MemImgSolidRule<Store, Formula>;
    if (columns * t.bytes == t.pitch) {  // whole rows: one span
      Rule::Span(t.solid.blend, first, columns * rows, t.solid.color);
      return;
    }
    uint8_t* row = first;
    for (int64_t y = 0; y < rows; y++, row += t.pitch) Rule::Span(t.solid.blend, row, columns, t.solid.color);
  }
};

// ---------------------------------------------------------------------------
// Lines

// The run of a line's pixels that lies inside the clip rectangle. The line
// is stepped from its own end points whatever the clip rectangle: pixel i
// (0 <= i < aMajor) lies i steps along the major axis from the start and
// (aMajor / 2 + i * aMinor) / aMajor steps along the minor one (the error
// term's walk), so a clip rectangle takes pixels away from a line and never
// moves the ones it keeps. The pixels inside are the indices [first, end)
// where both coordinates are; both are monotonic in i.
struct LineRun {
  int64_t first, end;
};

// The smallest i with i * d >= n, for d > 0.
__int128 CeilDiv(__int128 n, __int128 d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }

// Indices whose coordinate start + step * i (step +1 or -1) lies in [lo, hi).
LineRun MajorRun(int64_t start, int64_t step, int64_t lo, int64_t hi) {
  return step > 0 ? LineRun{lo - start, hi - start} : LineRun{start - hi + 1, start - lo + 1};
}

// Indices whose coordinate start + step * q(i), q(i) = (e0 + i * aMinor) /
// aMajor, lies in [lo, hi).
LineRun MinorRun(int64_t start, int64_t step, int64_t lo, int64_t hi, int64_t aMajor, int64_t aMinor) {
  const int64_t e0 = aMajor / 2;
  // The range of q, then of i: q(i) >= qlo from i >= (qlo * aMajor - e0) /
  // aMinor up, q(i) <= qhi below ((qhi + 1) * aMajor - e0) / aMinor.
  const int64_t qlo = step > 0 ? lo - start : start - hi + 1;
  const int64_t qhi = step > 0 ? hi - 1 - start : start - lo;
  if (aMinor == 0) return qlo <= 0 && 0 <= qhi ? LineRun{0, aMajor} : LineRun{0, 0};
  const __int128 first = CeilDiv(static_cast<__int128>(qlo) * aMajor - e0, aMinor);
  const __int128 end = CeilDiv((static_cast<__int128>(qhi) + 1) * aMajor - e0, aMinor);
  auto fit = [&](__int128 v) { return static_cast<int64_t>(v < 0 ? 0 : v > aMajor ? aMajor : v); };
  return LineRun{fit(first), fit(end)};
}

struct LineLoop {
  const ShapeTarget& t;
  uint8_t* start;
  int64_t majorStep, minorStep;  // byte steps
  int64_t aMajor, aMinor;
  int64_t count;
  int64_t error;  // the error term at the first pixel drawn
  template <class Store, int Formula>
  void operator()() const {
    using Rule = MemImgSolidRule<Store, Formula>;
    const MemImgBlendContext& c = t.solid.blend;
    const uint32_t color = t.solid.color;
    uint8_t* p = start;
    int64_t e = error;
    const int64_t ahead = 16 * majorStep;
    for (int64_t i = 0; i < count; i++) {
      // Steep lines touch a new row at every pixel: ask for the row a few
      // pixels on early (a prefetch never faults, also past the image).
      __builtin_prefetch(p + ahead, 1);
      Rule::Put(c, p, color);
      e += aMinor;
      p += majorStep;
      if (e >= aMajor) {
        p += minorStep;
        e -= aMajor;
      }
    }
  }
};

struct PixelPut {
  const ShapeTarget& t;
  uint8_t* p;
  template <class Store, int Formula>
  void operator()() const {
    MemImgSolidRule<Store, Formula>::Put(t.solid.blend, p, t.solid.color);
  }
};

// ---------------------------------------------------------------------------
// Circles and ovals: points and spans clipped one by one.

// Draws single points of an outline.
template <class Store, int Formula>
struct PointPlotter {
  const ShapeTarget& t;
  void operator()(int64_t x, int64_t y) const {
    if (t.Inside(x, y)) MemImgSolidRule<Store, Formula>::Put(t.solid.blend, t.At(x, y), t.solid.color);
  }
};

// Draws the rows of a fill, each row at most once.
template <class Store, int Formula>
struct SpanPlotter {
  const ShapeTarget& t;
  uint8_t* filled;  // one byte per row 0 .. bottom - 1
  void operator()(int64_t y, int64_t xl, int64_t xr) const {
    if (y < t.top || y >= t.bottom || xr < t.left || xl >= t.right) return;
    if (filled[y]) return;
    filled[y] = 1;
    int64_t a = xl > t.left ? xl : t.left;
    int64_t b = xr < t.right - 1 ? xr : t.right - 1;
    if (b >= a) MemImgSolidRule<Store, Formula>::Span(t.solid.blend, t.At(a, y), b - a + 1, t.solid.color);
  }
};

// The radii the walks take: M * M must fit in 32 bits.
constexpr int32_t kMaxRadius = 46340;

struct CircleWalk {
  const ShapeTarget& t;
  int64_t cx, cy, r, ax, ay;
  uint8_t* filled;  // null: outline

  template <class Store, int Formula>
  void operator()() const {
    if (filled == nullptr) {
      Outline(PointPlotter<Store, Formula>{t});
    } else {
      Fill(SpanPlotter<Store, Formula>{t, filled});
    }
  }

  template <class Plot>
  void Outline(const Plot& pt) const {
    int64_t k = 0, j = r, d = 3 - 2 * r;
    if (ay == 0) {
      pt(cx - r, cy);
      pt(cx + r - ax, cy);
    }
    if (ax == 0) {
      pt(cx, cy + r - ay);
      pt(cx, cy - r);
    }
    for (;;) {
      if (d >= 0) {
        j--;
        d -= 4 * j;
      }
      d += 4 * k + 6;
      k++;
      if (j < k) break;
      pt(cx - j, cy + k - ay);
      pt(cx + j - ax, cy + k - ay);
      pt(cx - j, cy - k);
      pt(cx + j - ax, cy - k);
      pt(cx - k, cy + j - ay);
      pt(cx + k - ax, cy + j - ay);
      pt(cx - k, cy - j);
      pt(cx + k - ax, cy - j);
    }
  }

  template <class Plot>
  void Fill(const Plot& span) const {
    int64_t k = 0, j = r, d = 3 - 2 * r;
    if (ay == 0) span(cy, cx - r, cx + r - ax);
    if (d >= 0) {
      span(cy + r - ay, cx, cx - ax);
      span(cy - r, cx, cx - ax);
    }
    for (;;) {
      if (d >= 0) {
        j--;
        d -= 4 * j;
      }
      d += 4 * k + 6;
      k++;
      if (j < k) break;
      span(cy + k - ay, cx - j, cx + j - ax);
      span(cy - k, cx - j, cx + j - ax);
      if (d >= 0) {
        span(cy + j - ay, cx - k, cx + k - ax);
        span(cy - j, cx - k, cx + k - ax);
      }
    }
  }
};

// The oval walk: a midpoint circle walk over the major radius in which the
// minor offset advances when an accumulator reaches q = M * M / m.
struct OvalState {
  int64_t u, v, s, d1, d2;
  int64_t m, q;
  bool skipRuns;  // long runs of minor moves that change nothing are taken at once

  // One step; returns 1 when it moved (u or v changed), and sets advanced.
  bool Step(bool* advanced) {
    *advanced = false;
    if (d1 < 0) {
      if (skipRuns && s + m < q) {
        // Moves that keep v and leave d1 negative draw nothing: take all but
        // the last of them at once, exactly as one by one.
        int64_t inc = 4 * v + 2;
        int64_t byAccumulator = (q - 1 - s) / m;           // moves with s staying below q
        int64_t byDecision = (-d1 + inc - 1) / inc;        // moves starting from d1 < 0
        int64_t n = (byAccumulator < byDecision ? byAccumulator : byDecision) - 1;
        if (n > 0) {
          s += n * m;
          d1 += n * inc;
          d2 += n * 4 * v;
        }
      }
      s += m;
      if (s >= q) {
        v++;
        s -= q;
        *advanced = true;
      }
      d1 += 4 * v + 2;
      d2 += 4 * v;
      return *advanced;
    }
    u--;
    if (d2 >= 0) {
      d1 -= 4 * u;
      d2 += 2 - 4 * u;
    } else {
      s += m;
      if (s >= q) {
        v++;
        s -= q;
        *advanced = true;
      }
      d1 += 4 * (v - u) + 2;
      d2 += 4 * (v - u) + 2;
    }
    return true;
  }
};

struct OvalWalk {
  const ShapeTarget& t;
  int64_t cx, cy, a, b, ax, ay;
  uint8_t* filled;  // null: outline

  OvalState Start() const {
    OvalState w{};
    int64_t major = a >= b ? a : b, minor = a >= b ? b : a;
    w.u = major;
    w.m = minor;
    w.q = (major * major) / minor;
    w.d1 = 3 - 2 * major;
    w.d2 = 3 - 4 * major;
    w.skipRuns = w.q >= 64 * minor;
    return w;
  }

  template <class Store, int Formula>
  void operator()() const {
    bool wide = a >= b;
    if (filled == nullptr) {
      PointPlotter<Store, Formula> pt{t};
      if (wide) OutlineWide(pt);
      else OutlineTall(pt);
    } else {
      SpanPlotter<Store, Formula> span{t, filled};
      if (wide) FillWide(span);
      else FillTall(span);
    }
  }

  template <class Plot>
  void OutlineWide(const Plot& pt) const {
    OvalState w = Start();
    int64_t M = a;
    if (ay == 0) {
      pt(cx - M, cy);
      pt(cx + M - ax, cy);
    }
    for (;;) {
      bool advanced;
      bool moved = w.Step(&advanced);
      if (w.u <= 0) break;
      if (!moved) continue;
      pt(cx - w.u, cy + w.v - ay);
      pt(cx + w.u - ax, cy + w.v - ay);
      pt(cx - w.u, cy - w.v);
      pt(cx + w.u - ax, cy - w.v);
    }
    if (ax == 0) {
      pt(cx, cy - w.v);
      pt(cx, cy + w.v - ay);
    }
  }

  template <class Plot>
  void OutlineTall(const Plot& pt) const {
    OvalState w = Start();
    int64_t M = b;
    if (ax == 0) {
      pt(cx, cy - M);
      pt(cx, cy + M - ay);
    }
    for (;;) {
      bool advanced;
      bool moved = w.Step(&advanced);
      if (w.u <= 0) break;
      if (!moved) continue;
      pt(cx + w.v - ax, cy - w.u);
      pt(cx + w.v - ax, cy + w.u - ay);
      pt(cx - w.v, cy - w.u);
      pt(cx - w.v, cy + w.u - ay);
    }
    if (ay == 0) {
      pt(cx - w.v, cy);
      pt(cx + w.v - ax, cy);
    }
  }

  template <class Plot>
  void FillWide(const Plot& span) const {
    OvalState w = Start();
    int64_t M = a;
    if (ay == 0) span(cy, cx - M, cx + M - ax);
    for (;;) {
      bool advanced;
      w.Step(&advanced);
      if (w.u < 0) break;
      if (!advanced) continue;
      span(cy + w.v - ay, cx - w.u, cx + w.u - ax);
      span(cy - w.v, cx - w.u, cx + w.u - ax);
    }
  }

  template <class Plot>
  void FillTall(const Plot& span) const {
    OvalState w = Start();
    while (w.u >= 0) {
      if (w.d1 >= 0) {
        span(cy - w.u, cx - w.v, cx + w.v - ax);
        span(cy + w.u - ay, cx - w.v, cx + w.v - ax);
      }
      bool advanced;
      w.Step(&advanced);
    }
  }
};

// Runs a circle or oval walk, with the filled-row array for fills.
template <class Walk>
void RunRoundShape(Walk walk, int fill) {
  if (fill) {
    auto* filled = static_cast<uint8_t*>(KV_CALLOC(static_cast<uint64_t>(walk.t.bottom)));
    if (filled == nullptr) return;
    walk.filled = filled;
    MemImgBlend_DispatchSolid(walk.t.solid, walk);
    KV_FREE(filled);
  } else {
    walk.filled = nullptr;
    MemImgBlend_DispatchSolid(walk.t.solid, walk);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void MemImg_RenderRectFill(MEMIMG* img, const RECT* rect, uint32_t color) {
  ShapeTarget t;
  if (!PrepareShape(img, PlainStoreOf(img), color, &t)) return;
  int64_t l, tp, r, b;
  if (rect == nullptr) {
    l = 0, tp = 0, r = img->width, b = img->height;
  } else {
    l = rect->left < rect->right ? rect->left : rect->right;
    r = rect->left < rect->right ? rect->right : rect->left;
    tp = rect->top < rect->bottom ? rect->top : rect->bottom;
    b = rect->top < rect->bottom ? rect->bottom : rect->top;
  }
  l = ClampInt(l, t.left, t.right);
  r = ClampInt(r, t.left, t.right);
  tp = ClampInt(tp, t.top, t.bottom);
  b = ClampInt(b, t.top, t.bottom);
  if (r <= l || b <= tp) return;
  RectFillLoop loop{t, t.At(l, tp), r - l, b - tp};
  MemImgBlend_DispatchSolid(t.solid, loop);
}

void MemImg_RenderFilledBox(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color) {
  RECT rect{x1, y1, x2, y2};
  MemImg_RenderRectFill(img, &rect, color);
}

void MemImg_RenderRectFillList(MEMIMG* img, const RectangleRecord* records, int count) {
  if (records == nullptr) return;
  for (int i = 0; i < count; i++) {
    const RectangleRecord& rec = records[i];
    RECT rect{rec.x1, rec.y1, rec.x2, rec.y2};
    MemImg_RenderRectFill(img, &rect, static_cast<uint32_t>(rec.color));
  }
}

void MemImg_RenderLine(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color) {
  ShapeTarget t;
  if (!PrepareShape(img, AnyStoreOf(img), color, &t)) return;
  const int32_t L = t.left, T = t.top, R = t.right, B = t.bottom;
  if ((y1 < y2 ? y1 : y2) >= B || (x1 < x2 ? x1 : x2) >= R) return;
  if ((y1 > y2 ? y1 : y2) < T || (x1 > x2 ? x1 : x2) < L) return;

  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  if (dx == 0 && dy == 0) return;
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool xMajor = adx >= ady;
  const int64_t aMajor = xMajor ? adx : ady, aMinor = xMajor ? ady : adx;
  // The pixels of the whole line that lie inside the clip rectangle.
  const LineRun major = xMajor ? MajorRun(x1, sx, L, R) : MajorRun(y1, sy, T, B);
  const LineRun minor = xMajor ? MinorRun(y1, sy, T, B, aMajor, aMinor) : MinorRun(x1, sx, L, R, aMajor, aMinor);
  const int64_t first = std::max({major.first, minor.first, int64_t{0}});
  const int64_t end = std::min({major.end, minor.end, aMajor});
  if (first >= end) return;
  const __int128 walked = static_cast<__int128>(aMajor / 2) + static_cast<__int128>(first) * aMinor;
  const int64_t minorSteps = static_cast<int64_t>(walked / aMajor);
  const int64_t x = xMajor ? x1 + sx * first : x1 + sx * minorSteps;
  const int64_t y = xMajor ? y1 + sy * minorSteps : y1 + sy * first;
  LineLoop loop{t, t.At(x, y), 0, 0, aMajor, aMinor, end - first, static_cast<int64_t>(walked % aMajor)};
  loop.majorStep = xMajor ? sx * t.bytes : sy * t.pitch;
  loop.minorStep = xMajor ? sy * t.pitch : sx * t.bytes;
  MemImgBlend_DispatchSolid(t.solid, loop);
}

void MemImg_RenderLineList(MEMIMG* img, const LineRecord* records, int count) {
  if (records == nullptr) return;
  for (int i = 0; i < count; i++) {
    const LineRecord& rec = records[i];
    MemImg_RenderLine(img, rec.x1, rec.y1, rec.x2, rec.y2, static_cast<uint32_t>(rec.color));
  }
}

void MemImg_RenderLineBox(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color) {
  MemImg_RenderLine(img, x1, y1, x2, y1, color);
  MemImg_RenderLine(img, x2 - 1, y1 + 1, x2 - 1, y2, color);
  MemImg_RenderLine(img, x1, y2 - 1, x2 - 1, y2 - 1, color);
  MemImg_RenderLine(img, x1, y1 + 1, x1, y2 - 1, color);
}

void MemImg_RenderPixel(MEMIMG* img, int x, int y, uint32_t color) {
  ShapeTarget t;
  if (!PrepareShape(img, PlainStoreOf(img), color, &t)) return;
  if (!t.Inside(x, y)) return;
  PixelPut one{t, t.At(x, y)};
  MemImgBlend_DispatchSolid(t.solid, one);
}

void MemImg_RenderPixelList(MEMIMG* img, const PointRecord* records, int count) {
  if (img == nullptr || !MemImg_IsValid(img) || records == nullptr || count <= 0) return;
  // Raw values: no draw bright, no blend mode. Palette stores and R5G6B5
  // stores with alpha (four-byte pixels) are refused.
  int kind = MemImgBlend_SolidStoreOf(img->store, false);
  if (kind == MEMIMG_SOLID_NONE) return;
  int32_t L, T, R, B;
  if (!ClipArea(img, &L, &T, &R, &B)) return;
  const int64_t pitch = img->store->pitch;
  for (int i = 0; i < count; i++) {
    const PointRecord& rec = records[i];
    if (rec.x < L || rec.x >= R || rec.y < T || rec.y >= B) continue;
    uint8_t* row = img->pixels + int64_t{rec.y} * pitch;
    if (kind == MEMIMG_SOLID_XRGB8) {
      uint32_t v = static_cast<uint32_t>(rec.color);
      std::memcpy(row + int64_t{rec.x} * 4, &v, 4);
    } else {
      uint16_t v = static_cast<uint16_t>(rec.color);
      std::memcpy(row + int64_t{rec.x} * 2, &v, 2);
    }
  }
}

void MemImg_RenderCircle(MEMIMG* img, int cx, int cy, int r, uint32_t color, int fill, int widthAdjust,
                         int heightAdjust) {
  if (r < 0 || r > kMaxRadius) return;
  ShapeTarget t;
  if (!PrepareShape(img, AnyStoreOf(img), color, &t)) return;
  CircleWalk walk{t, cx, cy, r, widthAdjust ? 1 : 0, heightAdjust ? 1 : 0, nullptr};
  RunRoundShape(walk, fill);
}

void MemImg_RenderOval(MEMIMG* img, int cx, int cy, int rx, int ry, uint32_t color, int fill, int widthAdjust,
                       int heightAdjust) {
  if (rx == 0 || ry == 0) return;
  int64_t a = rx < 0 ? -int64_t{rx} : rx, b = ry < 0 ? -int64_t{ry} : ry;
  if (a > kMaxRadius || b > kMaxRadius) return;
  ShapeTarget t;
  if (!PrepareShape(img, AnyStoreOf(img), color, &t)) return;
  OvalWalk walk{t, cx, cy, a, b, widthAdjust ? 1 : 0, heightAdjust ? 1 : 0, nullptr};
  RunRoundShape(walk, fill);
}
