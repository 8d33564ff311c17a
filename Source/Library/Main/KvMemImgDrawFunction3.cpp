// Korvan: the software renderer's one-colour shapes: rectangle fills, lines,
// single pixels and pixel lists, circles and ovals. Every pixel goes through
// the solid-colour rule of the blend module (draw bright once per call, then
// the blend mode); mode, parameter and layout are settled once per call and
// each combination runs its own loop. Nothing outside the clip rectangle (held
// inside the image) is ever written.
#include <climits>
#include <cmath>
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

// A double truncated toward zero, saturated to the int range.
inline int32_t TruncToInt(double v) {
  if (std::isnan(v)) return INT_MIN;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int32_t>(v);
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

struct LineLoop {
  const ShapeTarget& t;
  uint8_t* start;
  int64_t majorStep, minorStep;  // byte steps
  int64_t aMajor, aMinor;
  int64_t count;
  template <class Store, int Formula>
  void operator()() const {
    using Rule = MemImgSolidRule<Store, Formula>;
    const MemImgBlendContext& c = t.solid.blend;
    const uint32_t color = t.solid.color;
    uint8_t* p = start;
    int64_t e = aMajor / 2;
    for (int64_t i = 0; i < count; i++) {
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

  // Clip the segment with the intercepts of the whole line.
  const double kx = y1 == y2 ? 0.0 : (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1);
  const double ky = x1 == x2 ? 0.0 : (static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1);
  const double bx = x1 - y1 * kx;
  const double by = y1 - x1 * ky;
  if (x1 < L) {
    x1 = L;
    y1 = TruncToInt(L * ky + by);
  } else if (x1 >= R) {
    x1 = R - 1;
    y1 = TruncToInt((R - 1) * ky + by);
  }
  if (x2 < L) {
    x2 = L - 1;
    y2 = TruncToInt((L - 1) * ky + by);
  } else if (x2 >= R) {
    x2 = R;
    y2 = TruncToInt(R * ky + by);
  }
  if (y1 < T) {
    y1 = T;
    x1 = TruncToInt(T * kx + bx);
  } else if (y1 >= B) {
    y1 = B - 1;
    x1 = TruncToInt((B - 1) * kx + bx);
  }
  if (y2 < T) {
    y2 = T - 1;
    x2 = TruncToInt((T - 1) * kx + bx);
  } else if (y2 >= B) {
    y2 = B;
    x2 = TruncToInt(B * kx + bx);
  }
  x1 = ClampInt(x1, L, R - 1);
  y1 = ClampInt(y1, T, B - 1);
  x2 = ClampInt(x2, L - 1, R);
  y2 = ClampInt(y2, T - 1, B);

  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  if (dx == 0 && dy == 0) return;
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool xMajor = adx >= ady;
  LineLoop loop{t, t.At(x1, y1), 0, 0, 0, 0, 0};
  loop.aMajor = xMajor ? adx : ady;
  loop.aMinor = xMajor ? ady : adx;
  loop.majorStep = xMajor ? sx * t.bytes : sy * t.pitch;
  loop.minorStep = xMajor ? sy * t.pitch : sx * t.bytes;
  loop.count = loop.aMajor;
  // The start lies inside and the end at most one step beyond an edge; the
  // major axis never reaches the end, the minor one may on the last pixels.
  // When the end's minor coordinate is outside, stop before the first pixel
  // that reaches it: pixel i lies at minor offset (aMajor / 2 + i * aMinor) /
  // aMajor.
  const int64_t minorEnd = xMajor ? y2 : x2;
  const bool minorOutside = xMajor ? (minorEnd < T || minorEnd >= B) : (minorEnd < L || minorEnd >= R);
  if (minorOutside && loop.aMinor > 0) {
    int64_t reach = loop.aMinor * loop.aMajor - loop.aMajor / 2;
    int64_t first = (reach + loop.aMinor - 1) / loop.aMinor;
    if (first < loop.count) loop.count = first;
  }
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
