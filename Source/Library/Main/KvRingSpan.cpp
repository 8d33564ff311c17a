// Korvan: the ring span builders. Each boundary of a ring is traced with an
// integer walk (the midpoint circle walk, or for ovals the same walk over the
// larger radius with an accumulator for the shorter axis); every traced point
// widens the row's outer range or narrows its inner range.
#include "KvRingSpan.h"

#include <algorithm>

#include "KvGraphics.h"

namespace {

inline int16_t ClampX(int64_t x) { return static_cast<int16_t>(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX)); }

// Writes the rows of one traced boundary into the table, rows inside the draw
// area only.
struct RingTracer {
  RingSpanRow* table;
  int64_t top, bottom;
  bool inner;

  void Record(int64_t y, int64_t xl, int64_t xr) const {
    if (y < top || y >= bottom) return;
    RingSpanRow& row = table[y];
    int16_t l = ClampX(xl), r = ClampX(xr);
    if (!inner) {
      if (!(row.flags & KV_RING_OUTER_LEFT) || l < row.outerLeft) row.outerLeft = l;
      if (!(row.flags & KV_RING_OUTER_RIGHT) || r > row.outerRight) row.outerRight = r;
      row.flags |= KV_RING_OUTER_LEFT | KV_RING_OUTER_RIGHT;
    } else {
      if (!(row.flags & KV_RING_INNER_LEFT) || l > row.innerLeft) row.innerLeft = l;
      if (!(row.flags & KV_RING_INNER_RIGHT) || r < row.innerRight) row.innerRight = r;
      row.flags |= KV_RING_INNER_LEFT | KV_RING_INNER_RIGHT;
    }
  }

  void Circle(int64_t cx, int64_t cy, int64_t r) const {
    int64_t x = 0, y = r, d = 3 - 2 * r;
    Record(cy, cx - r, cx + r);
    Record(cy + r, cx, cx);
    Record(cy - r, cx, cx);
    auto step = [&] {
      if (d < 0) {
        d += 4 * x + 6;
      } else {
        d += 4 * (x - y) + 10;
        y--;
      }
      x++;
    };
    step();
    while (x <= y) {
      Record(cy + x, cx - y, cx + y);
      Record(cy - x, cx - y, cx + y);
      Record(cy + y, cx - x, cx + x);
      Record(cy - y, cx - x, cx + x);
      step();
    }
  }

  // Quiet moves of an accumulator walk: moves with p < 0 that leave the
  // accumulator below thr change nothing but acc, p and q, and record
  // nothing. Returns how many to take at once, leaving the last to the walk.
  static int64_t QuietMoves(int64_t acc, int64_t inc, int64_t thr, int64_t p, int64_t dp) {
    if (acc + inc >= thr || thr < 64 * inc) return 0;
    int64_t byAccumulator = (thr - 1 - acc) / inc;
    int64_t byDecision = (-p + dp - 1) / dp;
    return std::min(byAccumulator, byDecision) - 1;
  }

  void Oval(int64_t cx, int64_t cy, int64_t a, int64_t b) const {
    if (a < b) {
      const int64_t R = b, thr = R * R / a;
      int64_t x = 0, y = R, acc = 0, p = 3 - 2 * R, q = 3 - 4 * R;
      auto advance = [&] {
        acc += a;
        if (acc >= thr) {
          x++;
          acc -= thr;
        }
      };
      while (y >= 0) {
        if (p < 0) {
          int64_t n = QuietMoves(acc, a, thr, p, 4 * x + 2);
          if (n > 0) {
            acc += n * a;
            p += n * (4 * x + 2);
            q += n * 4 * x;
          }
          advance();
          p += 4 * x + 2;
          q += 4 * x;
        } else {
          Record(cy - y, cx - x, cx + x);
          Record(cy + y, cx - x, cx + x);
          y--;
          if (q < 0) {
            advance();
            p += 4 * (x - y) + 2;
            q += 4 * (x - y) + 2;
          } else {
            p -= 4 * y;
            q += 2 - 4 * y;
          }
        }
      }
      return;
    }
    const int64_t R = a, thr = R * R / b;
    int64_t X = R, y = 0, acc = 0, p = 3 - 2 * R, q = 3 - 4 * R;
    bool pending = false;
    auto advance = [&] {
      acc += b;
      if (acc >= thr) {
        y++;
        acc -= thr;
        pending = true;
      }
    };
    Record(cy, cx - R, cx + R);
    do {
      if (pending) {
        Record(cy + y, cx - X, cx + X);
        Record(cy - y, cx - X, cx + X);
        pending = false;
      }
      if (p < 0) {
        int64_t n = QuietMoves(acc, b, thr, p, 4 * y + 2);
        if (n > 0) {
          acc += n * b;
          p += n * (4 * y + 2);
          q += n * 4 * y;
        }
        advance();
        p += 4 * y + 2;
        q += 4 * y;
      } else {
        X--;
        if (inner) pending = true;
        if (q < 0) {
          advance();
          p += 4 * (y - X) + 2;
          q += 4 * (y - X) + 2;
        } else {
          p -= 4 * X;
          q += 2 - 4 * X;
        }
      }
    } while (X > 0);
    Record(cy - y, cx, cx);
    Record(cy + y, cx, cx);
  }
};

RingTracer Tracer(RingSpanRow* table, bool inner) {
  const RECT& area = GraphicsSystem.drawArea;
  return RingTracer{table, area.top, area.bottom, inner};
}

}  // namespace

namespace {

void RingRadii(int64_t radius, int64_t thickness, int64_t* outer, int64_t* inner) {
  int64_t h = thickness / 2;
  *outer = radius + h;
  *inner = (thickness > 0 && 2 * h + 1 <= thickness) ? radius - h : radius - h + 1;
}

}  // namespace

void Graphics_RingRadii(int radius, int thickness, int* outer, int* inner) {
  int64_t o, i;
  RingRadii(radius, thickness, &o, &i);
  *outer = static_cast<int>(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX));
  *inner = static_cast<int>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
}

int Graphics_CircleRingSpans(int cx, int cy, int radius, int thickness, RingSpanRow* table) {
  int64_t outer, inner;
  RingRadii(radius, thickness, &outer, &inner);
  if (outer > kRingMaxRadius || table == nullptr) return -1;
  Tracer(table, false).Circle(cx, cy, outer);
  Tracer(table, true).Circle(cx, cy, std::min<int64_t>(inner, kRingMaxRadius));
  return 0;
}

int Graphics_OvalRingSpans(int cx, int cy, int radiusX, int radiusY, int thickness, RingSpanRow* table) {
  int64_t outerX, innerX, outerY, innerY;
  RingRadii(radiusX, thickness, &outerX, &innerX);
  RingRadii(radiusY, thickness, &outerY, &innerY);
  if (outerX < 1 || outerY < 1 || innerX < 1 || innerY < 1) return -1;
  if (outerX > kRingMaxRadius || outerY > kRingMaxRadius || table == nullptr) return -1;
  Tracer(table, false).Oval(cx, cy, outerX, outerY);
  // A thickness of 0 or less puts the inner boundary outside the outer one;
  // it is traced as it comes, within the walks' range.
  Tracer(table, true).Oval(cx, cy, std::min<int64_t>(innerX, kRingMaxRadius), std::min<int64_t>(innerY, kRingMaxRadius));
  return 0;
}
