// Ring span tables: the radii of a thickness, the refusals, the rows the
// builders may write, and the tables against a step-by-step trace of the
// tracing rules written here from their definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "KvGraphics.h"
#include "KvRingSpan.h"

namespace {

// The reference: rows as a map from y to the four values and flags.
struct RefRow {
  // A value counts only when its flag bit is set: 1 and 2 for the outer left and right, 4 and 8
  // for the inner pair. Without the bits a stored 0 could not be told from a side never written.
  int64_t ol = 0, orr = 0, il = 0, ir = 0;
  int flags = 0;
};
using RefTable = std::map<int64_t, RefRow>;

// Row top is kept and row bottom is not. An outer trace keeps the widest span it meets on a row,
// an inner trace the narrowest, so the order in which a walk visits its points does not change the
// result.
void RefRecord(RefTable& t, int64_t top, int64_t bottom, bool inner, int64_t y, int64_t xl, int64_t xr) {
  if (y < top || y >= bottom) return;
  xl = std::clamp<int64_t>(xl, -32768, 32767);
  xr = std::clamp<int64_t>(xr, -32768, 32767);
  RefRow& r = t[y];
  if (!inner) {
    if (!(r.flags & 1) || xl < r.ol) r.ol = xl;
    if (!(r.flags & 2) || xr > r.orr) r.orr = xr;
    r.flags |= 3;
  } else {
    if (!(r.flags & 4) || xl > r.il) r.il = xl;
    if (!(r.flags & 8) || xr < r.ir) r.ir = xr;
    r.flags |= 12;
  }
}

// Walks an eighth of the circle and mirrors it. For R = 2, d starts at -1; the first step makes it
// 5 with x = 1, which records rows cy + 1 and cy - 1 from cx - 2 to cx + 2, and rows cy + 2 and cy
// - 2 from cx - 1 to cx + 1. The next step gives x = 2, y = 1 and ends the loop.
void RefCircle(RefTable& t, int64_t top, int64_t bottom, bool inner, int64_t cx, int64_t cy, int64_t R) {
  auto rec = [&](int64_t y, int64_t l, int64_t r) { RefRecord(t, top, bottom, inner, y, l, r); };
  int64_t x = 0, y = R, d = 3 - 2 * R;
  rec(cy, cx - R, cx + R);
  rec(cy + R, cx, cx);
  rec(cy - R, cx, cx);
  auto step = [&] {
    if (d < 0) d += 4 * x + 6;
    else d += 4 * (x - y) + 10, y -= 1;
    x += 1;
  };
  step();
  while (x <= y) {
    rec(cy + x, cx - y, cx + y);
    rec(cy - x, cx - y, cx + y);
    rec(cy + y, cx - x, cx + x);
    rec(cy - y, cx - x, cx + x);
    step();
  }
}

// Both semi-axes must be at least 1, since R * R is divided by the shorter one. The longer axis is
// walked pixel by pixel; the shorter coordinate moves only when acc reaches thr. With a = 2 and b
// = 4, thr is 8 and acc grows by 2, so x gains 1 on every fourth addition.
void RefOval(RefTable& t, int64_t top, int64_t bottom, bool inner, int64_t cx, int64_t cy, int64_t a, int64_t b) {
  auto rec = [&](int64_t y, int64_t l, int64_t r) { RefRecord(t, top, bottom, inner, y, l, r); };
  if (a < b) {
    int64_t R = b, x = 0, y = R, acc = 0, thr = R * R / a, p = 3 - 2 * R, q = 3 - 4 * R;
    while (y >= 0) {
      if (p < 0) {
        acc += a;
        if (acc >= thr) x += 1, acc -= thr;
        p += 4 * x + 2;
        q += 4 * x;
      } else {
        rec(cy - y, cx - x, cx + x);
        rec(cy + y, cx - x, cx + x);
        y -= 1;
        if (q < 0) {
          acc += a;
          if (acc >= thr) x += 1, acc -= thr;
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
  int64_t R = a, X = R, y = 0, acc = 0, thr = R * R / b, p = 3 - 2 * R, q = 3 - 4 * R;
  // Delays a record to the next pass. The outer trace needs only the first, widest X of a row; the
  // inner one also records after an X move, because its row has to end up with the narrowest X.
  bool pending = false;
  rec(cy, cx - R, cx + R);
  do {
    if (pending) rec(cy + y, cx - X, cx + X), rec(cy - y, cx - X, cx + X), pending = false;
    if (p < 0) {
      acc += b;
      if (acc >= thr) y += 1, acc -= thr, pending = true;
      p += 4 * y + 2;
      q += 4 * y;
    } else {
      X -= 1;
      if (inner) pending = true;
      if (q < 0) {
        acc += b;
        if (acc >= thr) y += 1, acc -= thr, pending = true;
        p += 4 * (y - X) + 2;
        q += 4 * (y - X) + 2;
      } else {
        p -= 4 * X;
        q += 2 - 4 * X;
      }
    }
  } while (X > 0);
  // The loop ends at X = 0 with a pending row still unrecorded, so the two tips are written here.
  rec(cy - y, cx, cx);
  rec(cy + y, cx, cx);
}

// Ring radii by the rule: h = t / 2; outer r + h; inner r - h + 1, or r - h
// for a positive odd t.
void RefRadii(int64_t r, int64_t t, int64_t* outer, int64_t* inner) {
  // For a positive t, outer - inner + 1 equals t: r = 10 gives 11 to 9 for t = 3 and 12 to 9 for t
  // = 4, where the odd pixel out goes to the outside.
  int64_t h = t / 2;
  *outer = r + h;
  *inner = (t > 0 && t % 2 == 1) ? r - h : r - h + 1;
}

// The draw area is global state that the span builders read, so each test puts back what it found.
class RingSpanTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GraphicsSystem.drawArea; }
  void TearDown() override { GraphicsSystem.drawArea = saved_; }
  void SetArea(int l, int t, int r, int b) { GraphicsSystem.drawArea = RECT{l, t, r, b}; }
  RECT saved_{};
};

// The index in the table is y. A row the reference never recorded must be zero throughout, not
// just have clear flags.
void ExpectTable(const std::vector<RingSpanRow>& table, const RefTable& ref, const char* what) {
  for (size_t y = 0; y < table.size(); y++) {
    auto it = ref.find(static_cast<int64_t>(y));
    const RingSpanRow& row = table[y];
    if (it == ref.end()) {
      ASSERT_EQ(0, row.flags) << what << " row " << y;
      ASSERT_EQ(0, row.outerLeft | row.outerRight | row.innerLeft | row.innerRight) << what << " row " << y;
      continue;
    }
    const RefRow& r = it->second;
    ASSERT_EQ(r.flags, row.flags) << what << " row " << y;
    ASSERT_EQ(r.ol, row.outerLeft) << what << " row " << y;
    ASSERT_EQ(r.orr, row.outerRight) << what << " row " << y;
    ASSERT_EQ(r.il, row.innerLeft) << what << " row " << y;
    ASSERT_EQ(r.ir, row.innerRight) << what << " row " << y;
  }
}

TEST_F(RingSpanTest, RadiiOfAThickness) {
  struct Case {
    int r, t, outer, inner;
  } cases[] = {{10, 2, 11, 10}, {10, 3, 11, 9}, {10, 4, 12, 9}, {10, 1, 10, 10}, {10, 5, 12, 8}, {0, 2, 1, 0}};
  for (const Case& k : cases) {
    int outer = 0, inner = 0;
    Graphics_RingRadii(k.r, k.t, &outer, &inner);
    EXPECT_EQ(k.outer, outer) << k.r << " " << k.t;
    EXPECT_EQ(k.inner, inner) << k.r << " " << k.t;
  }
}

TEST_F(RingSpanTest, RefusedOvalsLeaveTheTableUntouched) {
  SetArea(0, 0, 64, 64);
  // The 7s are a mark: one write to a row's outer left or its flags breaks the sum checked at the
  // end.
  std::vector<RingSpanRow> table(64, RingSpanRow{7, 7, 7, 7, 0});
  EXPECT_EQ(-1, Graphics_OvalRingSpans(30, 30, 5, 3, 8, table.data()));  // inner radii 2 and 0
  EXPECT_EQ(-1, Graphics_OvalRingSpans(30, 30, 0, 5, 1, table.data()));
  // 46341 is the first integer whose square no longer fits a signed 32-bit value.
  EXPECT_EQ(-1, Graphics_OvalRingSpans(30, 30, 46341, 5, 2, table.data()));
  // The radius 46340 itself still fits when squared, but half the thickness raises the outer
  // radius to 46342.
  EXPECT_EQ(-1, Graphics_CircleRingSpans(30, 30, 46340, 4, table.data()));
  for (const RingSpanRow& row : table) ASSERT_EQ(7, row.outerLeft + row.flags);
}

TEST_F(RingSpanTest, OnlyRowsOfTheDrawAreaAreWritten) {
  SetArea(0, 20, 64, 30);
  std::vector<RingSpanRow> table(40, RingSpanRow{});
  // The outer radius 16 reaches rows 9 to 41, past the 40 rows of the table, so the limit to the
  // draw area also keeps the writes inside the vector.
  ASSERT_EQ(0, Graphics_CircleRingSpans(32, 25, 15, 3, table.data()));
  ASSERT_EQ(0, Graphics_OvalRingSpans(32, 25, 20, 12, 4, table.data()));
  for (int y = 0; y < 40; y++) EXPECT_EQ(y >= 20 && y < 30, table[y].flags != 0) << y;
}

TEST_F(RingSpanTest, XValuesClampToSixteenBits) {
  SetArea(0, 0, 64, 64);
  std::vector<RingSpanRow> table(64, RingSpanRow{});
  ASSERT_EQ(0, Graphics_CircleRingSpans(32760, 10, 20, 2, table.data()));
  EXPECT_EQ(32767, table[10].outerRight);
  EXPECT_EQ(32760 - 21, table[10].outerLeft);  // outer radius 21
  // The table is used again without clearing: the circle ended at row 31, so row 40 holds the
  // oval's values alone.
  ASSERT_EQ(0, Graphics_OvalRingSpans(-32760, 40, 20, 10, 2, table.data()));
  EXPECT_EQ(-32768, table[40].outerLeft);
}

TEST_F(RingSpanTest, TablesEqualATraceOfTheRules) {
  std::mt19937 rng(109);
  for (int round = 0; round < 600; round++) {
    int top = static_cast<int>(rng() % 20), bottom = top + static_cast<int>(rng() % 100);
    SetArea(0, top, 200, bottom);
    int cx = static_cast<int>(rng() % 300) - 50, cy = static_cast<int>(rng() % 160) - 30;
    int t = 1 + static_cast<int>(rng() % 12);
    // Five rows below the draw area show up a write past its bottom.
    std::vector<RingSpanRow> table(bottom + 5, RingSpanRow{});
    RefTable ref;
    if (round % 2 == 0) {
      int r = static_cast<int>(rng() % 60);
      int64_t outer, inner;
      RefRadii(r, t, &outer, &inner);
      RefCircle(ref, top, bottom, false, cx, cy, outer);
      // A circle is not refused for a small inner radius: r = 0 with t = 12 gives -5, and the
      // trace then makes its three opening records only.
      RefCircle(ref, top, bottom, true, cx, cy, inner);
      ASSERT_EQ(0, Graphics_CircleRingSpans(cx, cy, r, t, table.data()));
      ExpectTable(table, ref, "circle");
    } else {
      // Thin ovals too: their walks take long runs of moves along one axis.
      int rx = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 300 : 50));
      int ry = 1 + static_cast<int>(rng() % (round % 3 == 1 ? 300 : 50));
      int64_t ox, ix, oy, iy;
      RefRadii(rx, t, &ox, &ix);
      RefRadii(ry, t, &oy, &iy);
      int result = Graphics_OvalRingSpans(cx, cy, rx, ry, t, table.data());
      // The reference is still empty here, so the comparison demands an all-zero table.
      if (ix < 1 || iy < 1) {
        ASSERT_EQ(-1, result);
        ExpectTable(table, ref, "refused oval");
        continue;
      }
      RefOval(ref, top, bottom, false, cx, cy, ox, oy);
      RefOval(ref, top, bottom, true, cx, cy, ix, iy);
      ASSERT_EQ(0, result);
      ExpectTable(table, ref, "oval");
    }
  }
}

}  // namespace
