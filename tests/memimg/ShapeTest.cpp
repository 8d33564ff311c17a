// One-colour shapes of the software renderer: the solid-colour pixel rule
// against a channel-by-channel reference written from its definition, and the
// pixel sets of fills, lines, pixels, circles and ovals against hand-counted
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KvMemImg.h"
#include "MemImgTestUtil.h"

using namespace memimg_test;

namespace {

// ---------------------------------------------------------------------------
// Reference of the solid-colour rule, one channel at a time.

uint32_t RefSolidBright(int colorType, uint32_t c, uint32_t bright) {
  // Only the low 24 bits decide whether the bright is white. White returns early because the
  // scaling below would still darken: 255 * 255 >> 8 is 254. A bright of 0xFF00FFFF is not white
  // and goes on to be scaled.
  if ((bright & 0xFFFFFF) == 0xFFFFFF) return c;
  // For XRGB8 the colour's own fourth byte passes through unscaled, so mode 0 can still store all
  // 32 bits after a tint. R5G6B5 has no such byte and starts from zero.
  uint32_t out = colorType == 1 ? (c & 0xFF000000) : 0;
  for (int ch = 0; ch < 3; ch++)
    out |= static_cast<uint32_t>((Channel(colorType, c, ch) * BrightByte(bright, ch)) >> 8) << Shift(colorType, ch);
  return out;
}

// d after the solid colour c (already bright-scaled) under mode and p.
uint32_t RefSolid(int colorType, int mode, int p, uint32_t d, uint32_t c) {
  // R5G6B5 keeps only the low 16 bits, so the cases that return c whole give exactly what a pixel
  // of that layout can hold.
  if (colorType == 0) c &= 0xFFFF;
  // This first switch settles the results that are a whole pixel, fourth byte included, before any
  // channel arithmetic. Modes 4, 10 and 11 go on even at p = 0, and a mode outside the list leaves
  // d as it was.
  switch (mode) {
    case 0: return c;
    case 1: if (p == 0) return d; if (p == 255) return c; break;
    case 2: case 3: if (p == 0) return d; break;
    case 4: case 10: case 11: break;
    default: return d;
  }
  // Blended results take the fourth byte from the destination, not from the colour, unlike the
  // early returns of c above.
  uint32_t out = colorType == 1 ? (d & 0xFF000000) : 0;
  for (int ch = 0; ch < 3; ch++) {
    int w = Width(colorType, ch);
    int64_t maxv = (int64_t{1} << w) - 1;
    int64_t dc = Channel(colorType, d, ch), cc = Channel(colorType, c, ch), r = dc;
    // The two layouts weight differently. XRGB8 divides by 256, so 0 toward 255 at p = 255 ends at
    // 65025 / 256 = 254. R5G6B5 divides by 255 and drops the fraction: 3 toward 0 at p = 128 is 3
    // + (-384 / 255) = 3 - 1 = 2, where rounding down would give 1.
    auto mix = [&](int64_t x) {
      if (colorType == 1) return FloorDiv(dc * 256 + (x - dc) * p, 256);
      return dc + (p * (x - dc)) / 255;  // truncated toward zero
    };
    // Each case works on one channel in 64 bits, so sums past the maximum and differences below
    // zero can be held at the limits: add of 100 and 200 at p = 255 gives 300, stored as 255.
    // Multiply shifts by the channel's width and ignores p, so full green in R5G6B5 gives 63 * 63
    // >> 6 = 62.
    switch (mode) {
      case 1: r = mix(cc); break;
      case 2: r = std::min(dc + p * cc / 255, maxv); break;
      case 3: r = std::max(dc - p * cc / 255, int64_t{0}); break;
      case 4: r = (dc * cc) >> w; break;
      case 10: r = mix(maxv - cc); break;
      case 11: r = mix((dc * cc) >> w); break;
    }
    out |= static_cast<uint32_t>(r) << Shift(colorType, ch);
  }
  return out;
}

// Pixel sets and hit counts.
using Pixels = std::set<std::pair<int, int>>;

// Hit counts: a black XRGB8 image drawn on with add at p = 255 and blue 1.
struct CountImage {
  // The counts live in the blue byte, so they hold up to 255 hits; one more would saturate and go
  // unnoticed.
  Image img;
  // The constructor changes the library's blend state, which is shared by all images. Counting
  // works as long as the test draws with colour 1 and sets no other blend mode between
  // construction and the draw. The clip rectangle is left as the test set it.
  CountImage(int w, int h) : img(w, h, MEMIMG_COLOR_XRGB8) {
    MemImg_FillRaw(&img.img, nullptr, 0);
    // At p = 255 each hit adds 255 * 1 / 255 = 1. At p = 254 the division would already give 0 and
    // no hit would be counted.
    MemImg_SetBlendState(MEMIMG_BLEND_ADD, 255);
  }
  // Lets a test write &img where the renderer wants a MEMIMG pointer. The price is that & no
  // longer yields the address of the CountImage itself.
  MEMIMG* operator&() { return &img.img; }
  int At(int x, int y) { return static_cast<int>(img.Get(x, y) & 0xFF); }
  // Collects the pixels hit at least once and drops how often, so tests that care about repeats
  // also ask MaxHits or At.
  Pixels Set() {
    Pixels s;
    for (int y = 0; y < img.img.height; y++)
      for (int x = 0; x < img.img.width; x++)
        if (At(x, y)) s.insert({x, y});
    return s;
  }
  // Both y0 and y1 are included. The number for a row is its count of hit pixels, so a gap inside
  // a row makes it smaller but is not told apart from a shorter row.
  std::vector<int> RowWidths(int y0, int y1) {
    std::vector<int> widths;
    for (int y = y0; y <= y1; y++) {
      int n = 0;
      for (int x = 0; x < img.img.width; x++) n += At(x, y) ? 1 : 0;
      widths.push_back(n);
    }
    return widths;
  }
  // Every hit pixel of a row, left to right; each hit once.
  int MaxHits() {
    // An untouched image gives 0 and a shape without overlaps gives 1, so comparing with 1 shows
    // that something was drawn and that nothing was drawn twice.
    int m = 0;
    for (int y = 0; y < img.img.height; y++)
      for (int x = 0; x < img.img.width; x++) m = std::max(m, At(x, y));
    return m;
  }
};

// Blend state, colour scale and clip rectangle are set by calls that name no image, so they
// outlast the images of a test. Resetting on both sides keeps one test's settings out of the next,
// and lets a test state only the settings it changes.
class ShapeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

// ---------------------------------------------------------------------------
// The solid-colour rule

TEST_F(ShapeTest, RectFillFollowsTheSolidRuleForEveryModeAndLayout) {
  std::mt19937 rng(24);
  // The last four modes are ones the reference does not list, and they must leave the pixels
  // unchanged.
  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 9, 12, -1};
  const int params[] = {0, 1, 100, 128, 254, 255};
  // 0xFFFFFE sits one step below white and must take the scaling path. 0xFF00FFFF has a set top
  // byte that must not count, and one colour byte of zero that wipes out its channel.
  const uint32_t brights[] = {0xFFFFFF, 0xFFFFFE, 0x80C040, 0xFF00FFFF};
  for (int colorType : {0, 1}) {
    for (int mode : modes) {
      for (int p : params) {
        for (uint32_t bright : brights) {
          Image img(8, 8, colorType);
          img.Fill(rng, colorType == 1 ? 0xFFFFFFFF : 0xFFFF);
          // Extremes of each channel appear in the colour and the pixels.
          uint32_t c = rng() % 3 == 0 ? 0xFFFFFFFF : (rng() % 2 == 0 ? 0x12000000 : rng());
          if (colorType == 0) c &= 0xFFFF;
          // Pixels 0 and 1 are forced to all zeros and all ones, so saturation at both ends is met
          // in each combination whatever the random fill gave.
          img.Set(0, 0, 0);
          img.Set(1, 0, colorType == 1 ? 0xFFFFFFFF : 0xFFFF);
          // The rule needs the old value of each pixel, and the draw overwrites it in place, so
          // the copy has to be taken first.
          std::vector<uint32_t> before = img.Pixels();
          MemImg_SetBlendState(mode, p);
          MemImg_SetColorScale(bright);
          // A null rectangle means the whole clip rectangle. The loop below judges all 64 pixels,
          // so it relies on the fixture's settings not cutting the image.
          MemImg_RenderRectFill(&img.img, nullptr, c);
          // The colour is scaled by the bright once, before blending. Doing it per channel after
          // the blend would tint the destination too.
          uint32_t cb = RefSolidBright(colorType, c, bright);
          for (int i = 0; i < 64; i++) {
            ASSERT_EQ(RefSolid(colorType, mode, p, before[i], cb), img.Get(i % 8, i / 8))
                << "type " << colorType << " mode " << mode << " p " << p << " bright " << std::hex << bright
                << " d " << before[i] << " c " << c;
          }
        }
      }
    }
  }
}

TEST_F(ShapeTest, SolidRuleValuesOfTheDefinition) {
  struct Case {
    int colorType, mode, p;
    uint32_t bright, d, c, want;
  } cases[] = {
      // A tinted bright turns white into (254, 254, 253); white changes nothing.
      {1, 0, 255, 0xFFFFFE, 0, 0xFFFFFF, 0xFEFEFD},
      {1, 0, 255, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF},
      {0, 0, 255, 0xFFFFFE, 0, 0xFFFF, (30u << 11) | (62u << 5) | 30u},
      // Mode 0 and mode 1 at 255 store all 32 bits of the colour.
      {1, 0, 0, 0xFFFFFF, 0x11223344, 0xAB102030, 0xAB102030},
      {1, 1, 255, 0xFFFFFF, 0x11223344, 0xAB102030, 0xAB102030},
      {1, 1, 0, 0xFFFFFF, 0x11223344, 0xAB102030, 0x11223344},
      // Add saturates per channel and keeps the pixel's fourth byte.
      {1, 2, 255, 0xFFFFFF, 0x77640000, 0x00C80000, 0x77FF0000},
      {1, 2, 255, 0xFFFFFF, 0x00000000, 0x00010101, 0x00010101},
      // Subtract is exact: black takes nothing away, the fourth byte stays.
      {1, 3, 255, 0xFFFFFF, 0xFF102030, 0x00000000, 0xFF102030},
      {1, 3, 255, 0xFFFFFF, 0x00102030, 0x00203020, 0x00000010},
      // R5G6B5: green 1 + 1 is 2, subtract of black changes nothing.
      {0, 2, 255, 0xFFFFFF, 1u << 5, 1u << 5, 2u << 5},
      {0, 3, 255, 0xFFFFFF, 0x1234, 0, 0x1234},
      {0, 3, 255, 0xFFFFFF, 3u << 5, 1u << 5, 2u << 5},
      // Multiply at p = 0 still multiplies.
      {1, 4, 0, 0xFFFFFF, 0x00808080, 0x00808080, 0x00404040},
      // Mode 10 at 255 in XRGB8 weights by 255/256: 0 toward 255 gives 254.
      {1, 10, 255, 0xFFFFFF, 0, 0, 0x00FEFEFE},
      {0, 10, 255, 0xFFFFFF, 0, 0, 0xFFFF},
  };
  // These cases go through the single-pixel call, so it is held to the same rule as the rectangle
  // fill. One subtract traced: 0x102030 minus 0x203020 gives 0x10 - 0x20 and 0x20 - 0x30, both
  // held at 0, and 0x30 - 0x20 = 0x10, so 0x000010.
  for (const Case& k : cases) {
    Image img(4, 4, k.colorType);
    img.Set(1, 1, k.d);
    MemImg_SetBlendState(k.mode, k.p);
    MemImg_SetColorScale(k.bright);
    MemImg_RenderPixel(&img.img, 1, 1, k.c);
    EXPECT_EQ(k.want, img.Get(1, 1)) << std::hex << "mode " << k.mode << " d " << k.d << " c " << k.c;
  }
}

// ---------------------------------------------------------------------------
// Rectangle fills

TEST_F(ShapeTest, RectFillGeometry) {
  // Corners may come in either order and are sorted per axis before the half-open rule applies, so
  // (20, 10) to (10, 20) covers 10 to 19 both ways. Equal edges cover nothing, and a null
  // rectangle covers the clip.
  struct Case {
    RECT clip;
    bool null;
    RECT rect;
    RECT covered;  // expected pixels, half-open; empty when nothing
  } cases[] = {
      {{0, 0, 40, 40}, false, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {{0, 0, 40, 40}, false, {20, 20, 10, 10}, {10, 10, 20, 20}},
      {{0, 0, 40, 40}, false, {20, 10, 10, 20}, {10, 10, 20, 20}},
      {{0, 0, 40, 40}, false, {10, 10, 10, 20}, {0, 0, 0, 0}},
      {{0, 0, 40, 40}, false, {10, 10, 20, 10}, {0, 0, 0, 0}},
      {{5, 6, 30, 31}, true, {0, 0, 0, 0}, {5, 6, 30, 31}},
      {{5, 5, 15, 15}, false, {10, 10, 20, 20}, {10, 10, 15, 15}},
      {{0, 0, 40, 40}, false, {-100, -7, 3, 400}, {0, 0, 3, 40}},
      {{0, 0, 10, 10}, false, {10, 10, 20, 20}, {0, 0, 0, 0}},
      {{20, 20, 30, 30}, false, {0, 0, 10, 10}, {0, 0, 0, 0}},
      // A clip rectangle reaching past the image is held inside it.
      {{-10, -10, 1000, 1000}, false, {30, 30, 100, 100}, {30, 30, 40, 40}},
  };
  for (int colorType : {0, 1}) {
    for (const Case& k : cases) {
      Image img(40, 40, colorType);
      MemImg_FillRaw(&img.img, nullptr, 0);
      MemImg_SetClipRect(&k.clip);
      // The colour 0x1234 fits in 16 bits, so one expected value serves both layouts.
      MemImg_RenderRectFill(&img.img, k.null ? nullptr : &k.rect, 0x1234);
      for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
          // An empty covered rectangle has left equal to right, so no x passes this test and the
          // whole image must stay 0.
          bool in = x >= k.covered.left && x < k.covered.right && y >= k.covered.top && y < k.covered.bottom;
          ASSERT_EQ(in ? 0x1234u : 0u, img.Get(x, y)) << x << "," << y;
        }
    }
  }
}

TEST_F(ShapeTest, RectFillRefusesStoresAndTypesItDoesNotDraw) {
  // The fields go to Image as colour type, palette and alpha. Both drawable colour types are tried
  // with a palette and with alpha, and then types 2 and 3 plain; all three calls must leave each
  // store at zero.
  struct Case {
    int colorType, palette, alpha;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {3, 0, 0}};
  for (const Case& k : cases) {
    Image img(8, 8, k.colorType, k.palette, k.alpha);
    MemImg_FillRaw(&img.img, nullptr, 0);
    MemImg_RenderRectFill(&img.img, nullptr, 0x55);
    MemImg_RenderFilledBox(&img.img, 0, 0, 8, 8, 0x55);
    MemImg_RenderPixel(&img.img, 1, 1, 0x55);
    for (uint32_t v : img.Pixels()) ASSERT_EQ(0u, v) << k.colorType << k.palette << k.alpha;
  }
  // A zeroed descriptor and a null pointer must simply return. Nothing is compared here, so a
  // crash is what would make these two calls fail.
  MEMIMG invalid{};
  MemImg_RenderRectFill(&invalid, nullptr, 1);
  MemImg_RenderRectFill(nullptr, nullptr, 1);
}

TEST_F(ShapeTest, RectFillListAndFilledBox) {
  Image img(16, 16, MEMIMG_COLOR_XRGB8);
  MemImg_FillRaw(&img.img, nullptr, 0);
  // The rectangles overlap on (2, 2) to (3, 3), which shows the drawing order: the later record
  // wins there. The 77 sits in the last field, and no expected value depends on it.
  RectangleRecord recs[2] = {{0, 0, 4, 4, 0x111111, 77}, {2, 2, 6, 6, 0x222222, 0}};
  // The lists are passed as plain arrays, so the record size is the stride between entries. A
  // padded or reordered record would make every entry after the first be read from the wrong
  // place.
  static_assert(sizeof(RectangleRecord) == 24 && sizeof(LineRecord) == 24 && sizeof(PointRecord) == 16);
  // A count of zero or below means an empty list and must not be taken as a large unsigned number.
  MemImg_RenderRectFillList(&img.img, recs, 0);
  MemImg_RenderRectFillList(&img.img, recs, -3);
  for (uint32_t v : img.Pixels()) ASSERT_EQ(0u, v);
  MemImg_RenderRectFillList(&img.img, recs, 2);
  EXPECT_EQ(0x111111u, img.Get(0, 0));
  EXPECT_EQ(0x111111u, img.Get(1, 3));
  EXPECT_EQ(0x222222u, img.Get(2, 2));
  EXPECT_EQ(0x222222u, img.Get(5, 5));
  EXPECT_EQ(0u, img.Get(6, 6));
  // The corners are given backwards: 12 to 10 covers 10 and 11, and 12 stays out because the
  // larger edge is the excluded one.
  MemImg_RenderFilledBox(&img.img, 12, 12, 10, 10, 0x333333);
  EXPECT_EQ(0x333333u, img.Get(10, 10));
  EXPECT_EQ(0x333333u, img.Get(11, 11));
  EXPECT_EQ(0u, img.Get(12, 12));
}

// ---------------------------------------------------------------------------
// Lines

Pixels LinePixels(int w, int h, const RECT& clip, int x1, int y1, int x2, int y2) {
  // Draws one line with colour 1 and returns its pixels. The clip rectangle stays set after the
  // return, so each caller passes its own. A line may miss the clip entirely, hence a limit of at
  // most one hit rather than exactly one.
  CountImage img(w, h);
  MemImg_SetClipRect(&clip);
  MemImg_RenderLine(&img, x1, y1, x2, y2, 1);
  EXPECT_LE(img.MaxHits(), 1);
  return img.Set();
}

Pixels RowRun(int x0, int x1, int y) {  // columns x0..x1 of row y
  Pixels s;
  for (int x = x0; x <= x1; x++) s.insert({x, y});
  return s;
}

TEST_F(ShapeTest, LinePixelSets) {
  RECT all{0, 0, 120, 120};
  RECT clip100{0, 0, 100, 100};
  EXPECT_EQ(Pixels({{0, 0}}), LinePixels(120, 120, all, 0, 0, 1, 0));
  EXPECT_EQ(Pixels(), LinePixels(120, 120, all, 5, 5, 5, 5));
  // For (0, 0) to (10, 1) the row at step i is (5 + i) / 10, which turns to 1 at i = 5. The start
  // is drawn and the end (10, 1) is not, so row 1 holds columns 5 to 9.
  Pixels shallow = RowRun(0, 4, 0);
  for (auto p : RowRun(5, 9, 1)) shallow.insert(p);
  EXPECT_EQ(shallow, LinePixels(120, 120, all, 0, 0, 10, 1));
  EXPECT_EQ(Pixels({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), LinePixels(120, 120, all, 0, 0, 4, 4));
  // Clipping the start from -50 to 0 must not alter the end rule: column 10 is still the excluded
  // end, so columns 0 to 9 remain. In the next check the clip ends the line instead, and column 99
  // is drawn.
  EXPECT_EQ(RowRun(0, 9, 10), LinePixels(120, 120, clip100, -50, 10, 10, 10));
  EXPECT_EQ(RowRun(50, 99, 50), LinePixels(120, 120, clip100, 50, 50, 200, 50));
  // A line and its reverse: each has its own start and not its own end.
  Pixels forward = LinePixels(120, 120, all, 3, 7, 40, 19);
  Pixels back = LinePixels(120, 120, all, 40, 19, 3, 7);
  EXPECT_TRUE(forward.count({3, 7}) && !forward.count({40, 19}));
  EXPECT_TRUE(back.count({40, 19}) && !back.count({3, 7}));
  // The longer axis spans 40 - 3 = 37 steps and one pixel is drawn per step, in either direction.
  // The two sets are not compared, as halves round the other way when walking back.
  EXPECT_EQ(37u, forward.size());
  EXPECT_EQ(37u, back.size());
  // Vertical and steep lines step along y.
  Pixels vertical;
  for (int y = 2; y < 9; y++) vertical.insert({4, y});
  EXPECT_EQ(vertical, LinePixels(120, 120, all, 4, 2, 4, 9));
  Pixels steep = {{0, 0}, {1, 1}, {1, 2}, {2, 3}};  // e starts at 2, steps x at 4
  EXPECT_EQ(steep, LinePixels(120, 120, all, 0, 0, 2, 4));
}

TEST_F(ShapeTest, LinesAreClippedWithoutLeavingTheClipRectangle) {
  // The end clipped one step past the bottom edge: the walk reaches row B
  // before its last pixel and must stop there.
  RECT clip{10, 10, 50, 50};
  Pixels p = LinePixels(64, 64, clip, 10, 40, 60, 51);
  for (auto xy : p) {
    EXPECT_GE(xy.first, 10);
    EXPECT_LT(xy.first, 50);
    EXPECT_GE(xy.second, 10);
    EXPECT_LT(xy.second, 50);
  }
  // The start lies on the clip's left column and must survive although the end is cut off. The
  // last column inside, 49, is step 39, on row 40 + (25 + 39 * 11) / 50 = 49, just within the
  // bottom edge.
  EXPECT_TRUE(p.count({10, 40}));
  // Lines wholly outside, or lying along an edge outside, draw nothing.
  EXPECT_TRUE(LinePixels(64, 64, clip, 0, 5, 60, 5).empty());
  EXPECT_TRUE(LinePixels(64, 64, clip, 60, 0, 60, 60).empty());
  // Extreme end points stay inside.
  Pixels far = LinePixels(64, 64, clip, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  for (auto xy : far) EXPECT_TRUE(xy.first >= 10 && xy.first < 50 && xy.second >= 10 && xy.second < 50);
}

// A clip rectangle takes pixels away from a line and moves none of the
// others: the pixels drawn are those of the whole line (the error-term walk
// from its own end points: pixel i at i steps along the major axis and
// (major / 2 + i * minor) / major along the other) that lie inside. Lines of
// several slopes cross each edge inwards and outwards.
TEST_F(ShapeTest, ClippedLinesKeepThePixelsOfTheWholeLine) {
  const RECT clip{20, 15, 70, 55};
  auto whole = [&](int x1, int y1, int x2, int y2) {
    // 64 bits are needed for the long line at the end of the test: with a major length of 200000
    // and a minor length of 80001, i * minor reaches about 16,000,000,000.
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy, sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const int64_t major = std::max(ax, ay), minor = std::min(ax, ay);
    Pixels p;
    // Stopping before major leaves out the end point. When both ends are equal, major is 0, the
    // loop body does not run and the division by major is not reached.
    for (int64_t i = 0; i < major; i++) {
      const int64_t m = (major / 2 + i * minor) / major;
      const int64_t x = x1 + sx * (ax >= ay ? i : m), y = y1 + sy * (ax >= ay ? m : i);
      if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom)
        p.insert({static_cast<int>(x), static_cast<int>(y)});
    }
    return p;
  };
  // The pairs mix lines that step along x, lines that step along y and the exact diagonal, as
  // these take different choices of major axis.
  const int slopes[][2] = {{3, 1}, {2, 1}, {5, 2}, {1, 1}, {2, 5}, {1, 2}, {1, 3}, {7, 3}};
  int lines = 0;
  for (const auto& s : slopes) {
    for (int sx : {1, -1}) {
      for (int sy : {1, -1}) {
        const int a = s[0] * sx, b = s[1] * sy;
        // Through points just inside each edge, from 3 steps before to 4 after.
        const int through[][2] = {{21, 35}, {68, 35}, {45, 16}, {45, 53}, {22, 17}, {67, 52}};
        for (const auto& t : through) {
          // With slope (3, 1) through (21, 35), for example, the line runs from (12, 32) to (33,
          // 39) and crosses the left edge at column 20 inwards. The negated slope crosses the same
          // edge outwards.
          const int x1 = t[0] - 3 * a, y1 = t[1] - 3 * b, x2 = t[0] + 4 * a, y2 = t[1] + 4 * b;
          SCOPED_TRACE(std::to_string(x1) + ", " + std::to_string(y1) + " to " + std::to_string(x2) + ", " +
                       std::to_string(y2));
          EXPECT_EQ(whole(x1, y1, x2, y2), LinePixels(96, 72, clip, x1, y1, x2, y2));
          ++lines;
        }
      }
    }
  }
  // Guards the loops themselves: had one of them run empty, the comparisons above would pass
  // without testing anything.
  EXPECT_EQ(lines, 8 * 4 * 6);
  // A line far longer than the image: the walk is still that of its own ends.
  EXPECT_EQ(whole(-100000, -40000, 100000, 40001), LinePixels(96, 72, clip, -100000, -40000, 100000, 40001));
}

TEST_F(ShapeTest, LineBoxAndLineList) {
  {
    CountImage img(16, 16);
    MemImg_RenderLineBox(&img, 0, 0, 10, 10, 1);
    Pixels border;
    // The four corners are inserted twice but a set keeps them once, so the border has 4 * 10 - 4
    // = 36 pixels. The check for a single hit below then shows that the sides do not draw the
    // corners again.
    for (int i = 0; i < 10; i++) border.insert({i, 0}), border.insert({i, 9}), border.insert({0, i}), border.insert({9, i});
    EXPECT_EQ(36u, border.size());
    EXPECT_EQ(border, img.Set());
    EXPECT_EQ(1, img.MaxHits());
  }
  {
    // One pixel wide: rows y1 + 1 to y2 - 2 are drawn twice.
    CountImage img(16, 16);
    // Left and right side fall on the same column 3 here. The top and bottom rows, 2 and 7, are
    // drawn once, and the sides between them twice.
    MemImg_RenderLineBox(&img, 3, 2, 4, 8, 1);
    EXPECT_EQ(1, img.At(3, 2));
    for (int y = 3; y <= 6; y++) EXPECT_EQ(2, img.At(3, y)) << y;
    EXPECT_EQ(1, img.At(3, 7));
  }
  {
    CountImage img(16, 16);
    LineRecord recs[2] = {{0, 0, 4, 0, 1, 0}, {0, 2, 0, 5, 1, 0}};
    MemImg_RenderLineList(&img, recs, 0);
    MemImg_RenderLineList(&img, recs, -1);
    EXPECT_TRUE(img.Set().empty());
    MemImg_RenderLineList(&img, recs, 2);
    Pixels want = RowRun(0, 3, 0);
    want.insert({0, 2}), want.insert({0, 3}), want.insert({0, 4});
    EXPECT_EQ(want, img.Set());
  }
}

TEST_F(ShapeTest, LinesCirclesAndOvalsOnAlphaAndPaletteStores) {
  // R5G6B5 with alpha: the R5G6B5 forms on bits 0-15, the alpha kept.
  Image wide(16, 16, MEMIMG_COLOR_RGB565, 0, 1);
  ASSERT_EQ(4, wide.bpp());
  // The value above bit 15 stands in for the alpha, and green starts at 1. A single add makes
  // green 2, and a carry or a full 32-bit store would show in 0x00AB.
  MemImg_FillRaw(&wide.img, nullptr, 0x00AB0000 | (1u << 5));
  MemImg_SetBlendState(MEMIMG_BLEND_ADD, 255);
  MemImg_RenderLine(&wide.img, 0, 0, 16, 0, 1u << 5);
  MemImg_RenderCircle(&wide.img, 8, 8, 3, 1u << 5, 1, 0, 0);
  MemImg_RenderOval(&wide.img, 8, 13, 4, 2, 1u << 5, 0, 0, 0);
  EXPECT_EQ(0x00AB0000u | (2u << 5), wide.Get(15, 0));
  EXPECT_EQ(0x00AB0000u | (2u << 5), wide.Get(8, 8));
  EXPECT_EQ(0x00AB0000u | (1u << 5), wide.Get(15, 15));
  // A32R8G8B8: drawn like XRGB8; add keeps the fourth byte.
  Image argb(16, 16, MEMIMG_COLOR_XRGB8, 0, 1);
  MemImg_FillRaw(&argb.img, nullptr, 0x80000010);
  MemImg_RenderLine(&argb.img, 0, 0, 16, 0, 0x10);
  EXPECT_EQ(0x80000020u, argb.Get(15, 0));
  // Without blending all 32 bits of the colour are stored, so the fourth byte turns from 0x80 to
  // 0x01. The pixel read, (6, 8), is the leftmost of the outline, 8 - 2.
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_RenderCircle(&argb.img, 8, 8, 2, 0x01020304, 0, 0, 0);
  EXPECT_EQ(0x01020304u, argb.Get(6, 8));
  // Palette stores are refused.
  Image pal(16, 16, MEMIMG_COLOR_XRGB8, 1, 0);
  MemImg_FillRaw(&pal.img, nullptr, 0);
  MemImg_RenderLine(&pal.img, 0, 0, 16, 16, 0xFFFFFFFF);
  MemImg_RenderCircle(&pal.img, 8, 8, 7, 0xFFFFFFFF, 1, 0, 0);
  MemImg_RenderOval(&pal.img, 8, 8, 7, 3, 0xFFFFFFFF, 1, 0, 0);
  PointRecord rec{1, 1, 0x7F, 0};
  MemImg_RenderPixelList(&pal.img, &rec, 1);
  for (uint32_t v : pal.Pixels()) ASSERT_EQ(0u, v);
}

// ---------------------------------------------------------------------------
// Pixels

TEST_F(ShapeTest, SinglePixelsAndPixelLists) {
  Image img(20, 20, MEMIMG_COLOR_XRGB8);
  MemImg_FillRaw(&img.img, nullptr, 0);
  // Columns 2 to 11 and rows 3 to 12 are inside. The first pixel drawn is the last one allowed;
  // the next three each lie one step beyond the right, bottom and left edge.
  RECT clip{2, 3, 12, 13};
  MemImg_SetClipRect(&clip);
  MemImg_RenderPixel(&img.img, 11, 12, 0x123456);
  MemImg_RenderPixel(&img.img, 12, 5, 0x123456);
  MemImg_RenderPixel(&img.img, 5, 13, 0x123456);
  MemImg_RenderPixel(&img.img, 1, 5, 0x123456);
  // This pixel is inside the clip but has weight 0, so it must leave no mark, and exactly one of
  // the five draws counts.
  MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 0);
  MemImg_RenderPixel(&img.img, 5, 5, 0x123456);
  EXPECT_EQ(0x123456u, img.Get(11, 12));
  int drawn = 0;
  for (uint32_t v : img.Pixels()) drawn += v != 0;
  EXPECT_EQ(1, drawn);

  // The list stores raw values whatever the mode and bright; a record outside
  // the clip rectangle is skipped and the next one still stored.
  MemImg_SetBlendState(MEMIMG_BLEND_ADD, 255);
  // Both settings would alter the stored values if the list obeyed them, so the exact colours
  // below show that it does not.
  MemImg_SetColorScale(0x808080);
  PointRecord recs[3] = {{4, 4, static_cast<int32_t>(0xFF00FF00), 9}, {0, 0, 0x111111, 0}, {5, 4, 0x222222, 0}};
  MemImg_RenderPixelList(&img.img, recs, 0);
  EXPECT_EQ(0u, img.Get(4, 4));
  MemImg_RenderPixelList(&img.img, recs, 3);
  EXPECT_EQ(0xFF00FF00u, img.Get(4, 4));
  EXPECT_EQ(0u, img.Get(0, 0));
  EXPECT_EQ(0x222222u, img.Get(5, 4));

  Image small(8, 8, MEMIMG_COLOR_RGB565);
  MemImg_FillRaw(&small.img, nullptr, 0);
  // The clip rectangle set above is still in force and contains (3, 3). Only the low 16 bits of
  // 0x7ABCDEF fit the pixel, 0xCDEF, and the neighbour at (4, 3) staying 0 shows that no wider
  // value was written.
  PointRecord r16{3, 3, 0x7ABCDEF, 0};
  MemImg_RenderPixelList(&small.img, &r16, 1);
  EXPECT_EQ(0xCDEFu, small.Get(3, 3));
  EXPECT_EQ(0u, small.Get(4, 3));
  // R5G6B5 with alpha (four-byte pixels) is refused, as the single pixel is.
  Image wide(8, 8, MEMIMG_COLOR_RGB565, 0, 1);
  MemImg_FillRaw(&wide.img, nullptr, 0);
  MemImg_RenderPixelList(&wide.img, &r16, 1);
  EXPECT_EQ(0u, wide.Get(3, 3));
}

// ---------------------------------------------------------------------------
// Circles

TEST_F(ShapeTest, FilledCircleRowsAndOutlineRepeats) {
  {
    CountImage img(40, 40);
    MemImg_RenderCircle(&img, 20, 15, 5, 1, 1, 0, 0);
    EXPECT_EQ(std::vector<int>({5, 7, 9, 11, 11, 11, 11, 11, 9, 7, 5}), img.RowWidths(10, 20));
    EXPECT_EQ(1, img.MaxHits());
    for (int y = 10; y <= 20; y++) {  // centred on column 20
      // First and last hit column must add up to 40, twice the centre column. Zero doubles as the
      // mark for no hit yet, which works because the circle stays clear of column 0.
      int first = 0, last = 0;
      for (int x = 0; x < 40; x++)
        if (img.At(x, y)) last = x, first = first ? first : x;
      EXPECT_EQ(40, first + last) << y;
    }
  }
  {
    CountImage img(40, 40);
    MemImg_RenderCircle(&img, 20, 15, 5, 1, 0, 0, 0);
    EXPECT_EQ(1, img.MaxHits());
  }
  {
    CountImage img(20, 20);
    MemImg_RenderCircle(&img, 10, 10, 3, 1, 0, 0, 0);
    // At radius 3 the mirrored arcs meet on the diagonal at (2, 2), so these four points are
    // plotted twice. The radius 5 outline above has no such meeting. An outline under a blend mode
    // shows these repeats, so their number is part of the expected result.
    for (auto d : {std::pair{-2, -2}, {2, -2}, {-2, 2}, {2, 2}}) EXPECT_EQ(2, img.At(10 + d.first, 10 + d.second));
    int twice = 0;
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) twice += img.At(x, y) == 2;
    EXPECT_EQ(4, twice);
  }
}

TEST_F(ShapeTest, SmallCirclesWithAdjustments) {
  // The adjustments ax and ay take one column or row off the shape by shifting its right or lower
  // half. With radius 0 and no adjustment the four mirrored outline points fall on one pixel,
  // hence its count of 4; radius 1 with both adjustments draws nothing.
  struct Case {
    int r, ax, ay, fill;
    std::vector<std::pair<std::pair<int, int>, int>> hits;  // offset from (10, 10) -> count
  } cases[] = {
      {0, 0, 0, 1, {{{0, 0}, 1}}},
      {0, 0, 0, 0, {{{0, 0}, 4}}},
      {0, 0, 1, 1, {{{0, -1}, 1}, {{0, 0}, 1}}},
      {0, 0, 1, 0, {{{0, -1}, 1}, {{0, 0}, 1}}},
      {1, 1, 0, 1, {{{-1, 0}, 1}, {{0, 0}, 1}}},
      {1, 1, 0, 0, {{{-1, 0}, 1}, {{0, 0}, 1}}},
      {1, 1, 1, 1, {}},
      {1, 1, 1, 0, {}},
  };
  for (const Case& k : cases) {
    CountImage img(20, 20);
    MemImg_RenderCircle(&img, 10, 10, k.r, 1, k.fill, k.ax, k.ay);
    int total = 0;
    for (auto& h : k.hits) {
      EXPECT_EQ(h.second, img.At(10 + h.first.first, 10 + h.first.second))
          << "r " << k.r << " ax " << k.ax << " ay " << k.ay << " fill " << k.fill;
      total += h.second;
    }
    // The listed offsets are checked one by one, and the sum over the image then shows that no
    // pixel outside the list was hit.
    int drawn = 0;
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) drawn += img.At(x, y);
    EXPECT_EQ(total, drawn) << "r " << k.r << " ax " << k.ax << " ay " << k.ay << " fill " << k.fill;
  }
}

TEST_F(ShapeTest, CircleRadiiOutsideTheRangeDrawNothing) {
  // 46340 is the largest integer whose square, 2,147,395,600, fits a signed 32-bit integer, so
  // 46341 is the first radius refused. INT32_MIN is included because negating it overflows.
  for (int r : {-1, -5, 46341, INT32_MAX, INT32_MIN}) {
    for (int fill : {0, 1}) {
      CountImage img(20, 20);
      MemImg_RenderCircle(&img, 10, 10, r, 1, fill, 0, 0);
      EXPECT_TRUE(img.Set().empty()) << r;
    }
  }
  // The largest radius runs and stays in the clip rectangle.
  CountImage img(20, 20), outline(20, 20);
  MemImg_RenderCircle(&img, 10, 10, 46340, 1, 1, 0, 0);
  EXPECT_EQ(400u, img.Set().size());
  EXPECT_EQ(1, img.MaxHits());
  // With the centre at row 46350 only the top of the circle reaches the image. Row 10 holds its
  // highest point, and the row below it at the same column is already the unplotted inside.
  MemImg_RenderCircle(&outline, 10, 46340 + 10, 46340, 1, 0, 0, 0);
  EXPECT_EQ(1, outline.At(10, 10));
  EXPECT_EQ(0, outline.At(10, 11));
}

TEST_F(ShapeTest, FilledCircleReachesTheClipEdges) {
  CountImage img(30, 30);
  RECT clip{5, 5, 15, 15};
  MemImg_SetClipRect(&clip);
  // The circle would reach column 18 and row 18, but the clip ends at 15, so 14 is the last column
  // and row drawn. Its top, row 10, is inside.
  MemImg_RenderCircle(&img, 14, 14, 4, 1, 1, 0, 0);
  EXPECT_EQ(1, img.At(14, 14));
  EXPECT_EQ(1, img.At(14, 10));
  EXPECT_EQ(0, img.At(15, 14));
  EXPECT_EQ(0, img.At(14, 15));
  // A span beginning exactly at column R - 1 draws that one pixel.
  CountImage edge(30, 30);
  MemImg_SetClipRect(&clip);
  MemImg_RenderCircle(&edge, 18, 10, 4, 1, 1, 0, 0);
  EXPECT_EQ(1, edge.At(14, 10));
  EXPECT_EQ(0, edge.At(13, 10));
}

// ---------------------------------------------------------------------------
// Ovals

TEST_F(ShapeTest, FilledOvalRows) {
  {
    CountImage img(40, 40);
    // Each width is twice the half-width plus one: the half-widths 2, 6, 8, 9, 10, 10 give 5, 13,
    // 17, 19, 21, 21 down to the centre row, and then mirror.
    MemImg_RenderOval(&img, 20, 20, 10, 5, 1, 1, 0, 0);
    EXPECT_EQ(std::vector<int>({5, 13, 17, 19, 21, 21, 21, 19, 17, 13, 5}), img.RowWidths(15, 25));
    EXPECT_EQ(1, img.MaxHits());
    EXPECT_EQ(0, img.RowWidths(14, 14)[0] + img.RowWidths(26, 26)[0]);
  }
  {
    CountImage img(40, 40);
    // The tall oval covers the wide one turned on its side. In the wide oval the columns at
    // offsets 0 to 2 are 11 high, 3 to 6 are 9, 7 and 8 are 7, 9 is 5 and 10 is 3, which are these
    // row widths from the centre outwards.
    MemImg_RenderOval(&img, 20, 20, 5, 10, 1, 1, 0, 0);
    EXPECT_EQ(std::vector<int>({3, 5, 7, 7, 9, 9, 9, 9, 11, 11, 11, 11, 11, 9, 9, 9, 9, 7, 7, 5, 3}),
              img.RowWidths(10, 30));
    EXPECT_EQ(1, img.MaxHits());
  }
  {
    // rx = 1, ry = 5 with the width adjustment: only the centre pair.
    CountImage img(20, 20);
    // While the half-width is 0, the adjustment puts the right end at column 9, left of the start
    // at 10, and the row is empty. The half-width reaches 1 only on the centre row, which then
    // runs from 9 to 10.
    MemImg_RenderOval(&img, 10, 10, 1, 5, 1, 1, 1, 0);
    EXPECT_EQ(Pixels({{9, 10}, {10, 10}}), img.Set());
  }
}

TEST_F(ShapeTest, OvalOutlines) {
  {
    CountImage img(40, 40);
    MemImg_RenderOval(&img, 20, 20, 10, 5, 1, 0, 0, 0);
    EXPECT_EQ(1, img.MaxHits());
    EXPECT_EQ(RowRun(18, 22, 15), [&] {
      Pixels row;
      for (auto p : img.Set())
        if (p.second == 15) row.insert(p);
      return row;
    }());
    Pixels centre;
    for (auto p : img.Set())
      if (p.second == 20) centre.insert(p);
    EXPECT_EQ(Pixels({{10, 20}, {30, 20}}), centre);
  }
  {
    CountImage img(20, 20);
    // At one column in from each end the oval has not yet left the centre row, so the upper and
    // lower mirror points coincide and (9, 10) and (11, 10) are hit twice.
    MemImg_RenderOval(&img, 10, 10, 2, 1, 1, 0, 0, 0);
    EXPECT_EQ(1, img.At(8, 10));
    EXPECT_EQ(1, img.At(12, 10));
    EXPECT_EQ(1, img.At(10, 9));
    EXPECT_EQ(1, img.At(10, 11));
    EXPECT_EQ(2, img.At(9, 10));
    EXPECT_EQ(2, img.At(11, 10));
    EXPECT_EQ(6u, img.Set().size());
  }
  {
    // Tall outlines are the transposed wide ones, adjustments exchanged.
    for (int ax : {0, 1}) {
      for (int ay : {0, 1}) {
        for (auto radii : {std::pair{4, 8}, {3, 11}, {1, 6}, {7, 9}}) {
          CountImage tall(40, 40), wide(40, 40);
          MemImg_RenderOval(&tall, 20, 20, radii.first, radii.second, 1, 0, ax, ay);
          // Turning the shape swaps the radii and the adjustments together; swapping the radii
          // alone would shift the wrong half.
          MemImg_RenderOval(&wide, 20, 20, radii.second, radii.first, 1, 0, ay, ax);
          for (int dy = -15; dy <= 15; dy++)
            for (int dx = -15; dx <= 15; dx++)
              ASSERT_EQ(wide.At(20 + dy, 20 + dx), tall.At(20 + dx, 20 + dy))
                  << radii.first << "x" << radii.second << " ax " << ax << " ay " << ay;
        }
      }
    }
    CountImage w(40, 40), h(40, 40);
    // The width adjustment pulls the right end from 24 to 23 and leaves the left end at 16. In the
    // same way the height adjustment pulls the bottom from 28 to 27.
    MemImg_RenderOval(&w, 20, 20, 4, 8, 1, 0, 1, 0);
    MemImg_RenderOval(&h, 20, 20, 4, 8, 1, 0, 0, 1);
    Pixels row, column;
    for (auto p : w.Set())
      if (p.second == 20) row.insert(p);
    for (auto p : h.Set())
      if (p.first == 20) column.insert(p);
    EXPECT_EQ(Pixels({{16, 20}, {23, 20}}), row);
    EXPECT_EQ(Pixels({{20, 12}, {20, 27}}), column);
  }
}

TEST_F(ShapeTest, OvalRadiusSignsAndRange) {
  for (int fill : {0, 1}) {
    CountImage pos(40, 40), neg(40, 40);
    MemImg_RenderOval(&pos, 20, 20, 10, 6, 1, fill, 0, 0);
    MemImg_RenderOval(&neg, 20, 20, -10, -6, 1, fill, 0, 0);
    EXPECT_EQ(pos.img.Pixels(), neg.img.Pixels());
    // A zero radius on either axis is refused, since the walk divides by the smaller one. The
    // limit of 46340 applies to the magnitude, so -46341 is refused as well.
    for (auto radii : {std::pair{0, 5}, {5, 0}, {46341, 5}, {5, -46341}, {INT32_MIN, 3}}) {
      CountImage none(40, 40);
      MemImg_RenderOval(&none, 20, 20, radii.first, radii.second, 1, fill, 0, 0);
      EXPECT_TRUE(none.Set().empty());
    }
    // The thinnest and widest oval finishes quickly and stays clipped.
    CountImage thin(40, 40);
    // For radii M and 1 the plain walk needs about M * M moves, here some 2,147,000,000, so the
    // renderer has to take long runs at once. Both ovals go into one image, and their hits add up.
    MemImg_RenderOval(&thin, 20, 20, 46340, 1, 1, fill, 0, 0);
    MemImg_RenderOval(&thin, 20, 20, 1, 46340, 1, fill, 0, 0);
    if (fill) {
      EXPECT_EQ(2, thin.At(20, 20));
    } else {
      EXPECT_EQ(2, thin.At(0, 20));  // the wide one's row, the tall one's end
      EXPECT_EQ(2, thin.At(20, 39));
    }
  }
}

// The oval walk step by step as defined (no shortcuts), plotting into hit
// counts; spans marked per row.
void TraceOval(std::vector<int>& hits, int w, int h, int cx, int cy, int rx, int ry, int fill, int ax, int ay) {
  // Both radii must be non-zero, because the next line divides by the smaller. The trace cuts at
  // the image edges only and knows no clip rectangle.
  int64_t a = std::abs(rx), b = std::abs(ry);
  // The walk follows the longer axis: u falls from M to 0 while v grows from 0 along the shorter
  // one. Each minor move adds m to s, and v advances when s reaches q. For 10 x 5, q is 100 / 5 =
  // 20, so the fourth move takes s from 15 to 20 and v to 1.
  int64_t M = std::max(a, b), m = std::min(a, b), q = M * M / m;
  int64_t u = M, v = 0, s = 0, d1 = 3 - 2 * M, d2 = 3 - 4 * M;
  // Marks rows already filled, so that a row is covered once however many spans arrive for it. The
  // first span wins, and the fill branches below therefore have to offer each row's widest span
  // first.
  std::vector<char> rows(h, 0);
  auto pt = [&](int64_t x, int64_t y) {
    if (x >= 0 && x < w && y >= 0 && y < h) hits[y * w + x]++;
  };
  auto span = [&](int64_t y, int64_t xl, int64_t xr) {
    if (y < 0 || y >= h || xr < 0 || xl >= w || rows[y]) return;
    rows[y] = 1;
    for (int64_t x = std::max<int64_t>(xl, 0); x <= std::min<int64_t>(xr, w - 1); x++) hits[y * w + x]++;
  };
  bool moved = false, advanced = false;
  auto step = [&] {
    // The flags describe the last step only: moved means that u or v changed, advanced that v did.
    // The loops use them to skip steps that would plot the same points again.
    moved = advanced = false;
    if (d1 < 0) {
      s += m;
      // One subtraction is enough: s is below q before the addition, and m is not larger than q.
      // The remainder stays in s, so the advances keep their average spacing.
      if (s >= q) v++, s -= q, advanced = moved = true;
      d1 += 4 * v + 2;
      d2 += 4 * v;
      return;
    }
    u--;
    moved = true;
    // With d2 at or above zero the step lowers u alone; otherwise it makes a minor move as well.
    // The two decision values must be updated after u and v have changed, as the terms use the new
    // values.
    if (d2 >= 0) {
      d1 -= 4 * u;
      d2 += 2 - 4 * u;
    } else {
      s += m;
      if (s >= q) v++, s -= q, advanced = true;
      d1 += 4 * (v - u) + 2;
      d2 += 4 * (v - u) + 2;
    }
  };
  // Equal radii take the wide branches.
  bool wide = a >= b;
  if (!fill && wide) {
    // The two ends lie on the centre row, where upper and lower mirror points coincide, so they
    // are plotted singly. With ay = 1 they are left out: the lower half moves up one row, and the
    // points at v = 1 land on row cy.
    if (ay == 0) pt(cx - M, cy), pt(cx + M - ax, cy);
    for (;;) {
      step();
      // The loop stops before u = 0 because the left and right mirror points would coincide there.
      // The centre column is plotted once after the loop, and only when ax is 0, as an even width
      // has no single centre column.
      if (u <= 0) break;
      if (moved) pt(cx - u, cy + v - ay), pt(cx + u - ax, cy + v - ay), pt(cx - u, cy - v), pt(cx + u - ax, cy - v);
    }
    if (ax == 0) pt(cx, cy - v), pt(cx, cy + v - ay);
  } else if (!fill) {
    if (ax == 0) pt(cx, cy - M), pt(cx, cy + M - ay);
    for (;;) {
      step();
      if (u <= 0) break;
      if (moved) pt(cx + v - ax, cy - u), pt(cx + v - ax, cy + u - ay), pt(cx - v, cy - u), pt(cx - v, cy + u - ay);
    }
    if (ay == 0) pt(cx - v, cy), pt(cx + v - ax, cy);
  } else if (wide) {
    if (ay == 0) span(cy, cx - M, cx + M - ax);
    for (;;) {
      step();
      // Unlike the outline, the fill still accepts u = 0, where the span is one column wide. Spans
      // are offered only when v has advanced, and since u only falls, the first span of a row is
      // its widest.
      if (u < 0) break;
      if (advanced) span(cy + v - ay, cx - u, cx + u - ax), span(cy - v, cx - u, cx + u - ax);
    }
  } else {
    while (u >= 0) {
      // A non-negative d1 means that the next step lowers u, so v has reached its final value for
      // this row. Drawing earlier would mark the row with a span that is too short.
      if (d1 >= 0) span(cy - u, cx - v, cx + v - ax), span(cy + u - ay, cx - v, cx + v - ax);
      step();
    }
  }
}

TEST_F(ShapeTest, OvalsEqualAStepByStepTraceOfTheWalk) {
  std::mt19937 rng(105);
  for (int round = 0; round < 400; round++) {
    int w = 48, h = 40;
    // Centres run from -6 to 53 across and -6 to 45 down, so that many ovals are cut by one or two
    // edges of the 48 x 40 image.
    int cx = static_cast<int>(rng() % 60) - 6, cy = static_cast<int>(rng() % 52) - 6;
    // Thin ovals too, whose walks take long runs of minor moves.
    int rx = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 200 : 30));
    int ry = 1 + static_cast<int>(rng() % (round % 3 == 1 ? 200 : 30));
    // Every fifth round gets a height radius of 1 to 3. Together with a width radius of up to 200
    // this makes q as large as 40000.
    if (round % 5 == 0) ry = 1 + static_cast<int>(rng() % 3);
    int fill = rng() % 2, ax = rng() % 2, ay = rng() % 2;
    std::vector<int> want(w * h, 0);
    TraceOval(want, w, h, cx, cy, rx, ry, fill, ax, ay);
    CountImage img(w, h);
    MemImg_RenderOval(&img, cx, cy, rx, ry, 1, fill, ax, ay);
    for (int i = 0; i < w * h; i++)
      ASSERT_EQ(want[i], img.At(i % w, i / w)) << rx << "x" << ry << " fill " << fill << " ax " << ax << " ay " << ay;
  }
}

TEST_F(ShapeTest, OvalFillReachesASingleColumnClip) {
  CountImage img(40, 40);
  // The clip is a single column wide, so its left and its last column are the same, and each span
  // that crosses it comes down to one pixel.
  RECT clip{25, 0, 26, 40};
  MemImg_SetClipRect(&clip);
  MemImg_RenderOval(&img, 20, 20, 10, 5, 1, 1, 0, 0);
  // Row half-widths 10, 10, 9, 8, 6, 2 at |dy| = 0..5: column 25 (cx + 5) is
  // covered on rows 16 to 24.
  Pixels want;
  for (int y = 16; y <= 24; y++) want.insert({25, y});
  EXPECT_EQ(want, img.Set());
}

// ---------------------------------------------------------------------------
// Flood fill decisions

TEST_F(ShapeTest, FloodFillSeedOutsideTheImageAndWideColours) {
  Image img(10, 10, MEMIMG_COLOR_RGB565);
  MemImg_FillRaw(&img.img, nullptr, 0);
  // One seed lies just past each edge, and the last has both coordinates at the limits of 32 bits,
  // where an index computed before the range check would overflow.
  for (auto seed : {std::pair{-1, 0}, {10, 0}, {0, -1}, {0, 10}, {INT32_MIN, INT32_MAX}}) {
    MemImg_FloodFill(&img.img, seed.first, seed.second, 0x1234, KV_FLOODFILL_NO_BORDER);
    for (uint32_t v : img.Pixels()) ASSERT_EQ(0u, v);
  }
  // R5G6B5 fill and boundary colours count by their low 16 bits.
  MemImg_RenderLineBox(&img.img, 2, 2, 8, 8, 0xF800);
  // If the boundary were compared with all 32 bits, no pixel would match 0xFFFFF800 and the fill
  // would run over the border. The box covers rows and columns 2 to 7, so (6, 6) is the last pixel
  // inside.
  MemImg_FloodFill(&img.img, 4, 4, 0xABCD07E0, 0xFFFFF800);
  EXPECT_EQ(0x07E0u, img.Get(4, 4));
  EXPECT_EQ(0x07E0u, img.Get(6, 6));
  EXPECT_EQ(0xF800u, img.Get(2, 4));
  EXPECT_EQ(0u, img.Get(1, 1));
  // Without a boundary colour the fill spreads over pixels that match the seed. It runs around the
  // box to the far corner, and the border keeps it out of the area filled before.
  MemImg_FloodFill(&img.img, 0, 0, 0xFFFF001F, KV_FLOODFILL_NO_BORDER);
  EXPECT_EQ(0x001Fu, img.Get(0, 0));
  EXPECT_EQ(0x001Fu, img.Get(9, 9));
  EXPECT_EQ(0x07E0u, img.Get(4, 4));
}

// ---------------------------------------------------------------------------
// Random shapes into a view of a larger store

TEST_F(ShapeTest, RandomShapesStayInTheClipAndFillsBlendOnce) {
  std::mt19937 rng(2424);
  for (int round = 0; round < 300; round++) {
    int colorType = rng() % 2;
    bool alpha = colorType == 0 ? false : (rng() % 4 == 0);
    Image big(48, 40, colorType, 0, alpha);
    // The guard fits the pixel size of the layout, so it reads back unchanged where nothing was
    // drawn.
    const uint32_t guard = colorType == 1 ? 0xA5A5A5A5u : 0xA5A5u;
    MemImg_FillRaw(&big.img, nullptr, guard);
    MEMIMG view{};
    // The largest view is 39 x 31 at offset (7, 7) and ends at (46, 38), inside the 48 x 40 store.
    // The view is therefore valid in each round and has guard pixels around it to catch a stray
    // write.
    int vx = rng() % 8, vy = rng() % 8, vw = 8 + rng() % 32, vh = 8 + rng() % 24;
    MemImg_MakeView(&view, &big.img, vx, vy, vw, vh);
    ASSERT_TRUE(MemImg_IsValid(&view));
    RECT clip;
    clip.left = static_cast<int>(rng() % vw);
    clip.top = static_cast<int>(rng() % vh);
    // The right edge runs from left, an empty clip, to 3 past the view. The bottom edge does the
    // same, so clips that need cutting to the view turn up as well.
    clip.right = clip.left + static_cast<int>(rng() % (vw + 4 - clip.left));
    clip.bottom = clip.top + static_cast<int>(rng() % (vh + 4 - clip.top));
    MemImg_SetClipRect(&clip);
    int mode = std::vector<int>{0, 1, 2, 3, 4, 10, 11}[rng() % 7];
    MemImg_SetBlendState(mode, rng() % 256);
    MemImg_SetColorScale(rng() % 2 ? 0xFFFFFF : rng());
    uint32_t color = rng();
    if (colorType == 0) color &= 0xFFFF;
    // Gives -20 to span + 19, so shapes start and end outside the view on both sides.
    auto coord = [&](int span) { return static_cast<int>(rng() % (span + 40)) - 20; };
    int shape = rng() % 6;
    int fill = rng() % 2;
    switch (shape) {
      case 0: {
        RECT r{coord(vw), coord(vh), coord(vw), coord(vh)};
        MemImg_RenderRectFill(&view, &r, color);
        break;
      }
      // The order in which the arguments draw from rng is up to the compiler, so the shapes can
      // differ between builds. That is harmless here, because only staying inside the clip is
      // checked and no fixed pixels are expected.
      case 1: MemImg_RenderLine(&view, coord(vw), coord(vh), coord(vw), coord(vh), color); break;
      case 2: MemImg_RenderLineBox(&view, coord(vw), coord(vh), coord(vw), coord(vh), color); break;
      case 3: MemImg_RenderPixel(&view, coord(vw), coord(vh), color); break;
      case 4: MemImg_RenderCircle(&view, coord(vw), coord(vh), rng() % 30, color, fill, rng() % 2, rng() % 2); break;
      default:
        MemImg_RenderOval(&view, coord(vw), coord(vh), coord(30), coord(20), color, fill, rng() % 2, rng() % 2);
        break;
    }
    for (int y = 0; y < 40; y++) {
      for (int x = 0; x < 48; x++) {
        int lx = x - vx, ly = y - vy;
        // What may change is the clip rectangle cut to the view, in the view's own coordinates.
        // Pixels inside it are not judged, only those outside, including the part of the store
        // beyond the view.
        bool inside = lx >= std::max<int>(clip.left, 0) && lx < std::min<int>(clip.right, vw) &&
                      ly >= std::max<int>(clip.top, 0) && ly < std::min<int>(clip.bottom, vh);
        if (!inside) {
          ASSERT_EQ(guard, big.Get(x, y)) << "round " << round << " shape " << shape;
        }
      }
    }
    MemImg_Release(&view);
  }
}

TEST_F(ShapeTest, FilledShapesBlendEveryCoveredPixelOnce) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; round++) {
    int colorType = rng() % 2;
    int w = 40, h = 36;
    // The right edge starts at 25 and the bottom at 20, while left and top stay below 10, so the
    // clip is never empty and never leaves the 40 x 36 image.
    RECT clip{static_cast<LONG>(rng() % 10), static_cast<LONG>(rng() % 10), static_cast<LONG>(25 + rng() % 16),
              static_cast<LONG>(20 + rng() % 17)};
    int shape = rng() % 3;
    int cx = static_cast<int>(rng() % 60) - 10, cy = static_cast<int>(rng() % 56) - 10;
    int rx = static_cast<int>(rng() % 25) + 1, ry = static_cast<int>(rng() % 25) + 1;
    int ax = rng() % 2, ay = rng() % 2;
    // Both images are drawn through this one lambda, so the shape in the coverage image and the
    // blended one is the same. The box gets its y corners reversed, which the fill has to sort.
    auto draw = [&](MEMIMG* img, uint32_t c) {
      if (shape == 0) MemImg_RenderCircle(img, cx, cy, rx, c, 1, ax, ay);
      else if (shape == 1) MemImg_RenderOval(img, cx, cy, rx, ry, c, 1, ax, ay);
      else MemImg_RenderFilledBox(img, cx, cy, cx + rx, cy - ry, c);
    };
    // Coverage under mode 0.
    Image cover(w, h, colorType);
    MemImg_FillRaw(&cover.img, nullptr, 0);
    MemImg_SetClipRect(&clip);
    MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
    draw(&cover.img, 1);
    // One blend under mode 1.
    Image img(w, h, colorType);
    img.Fill(rng, colorType == 1 ? 0xFFFFFFFF : 0xFFFF);
    std::vector<uint32_t> before = img.Pixels();
    // Weights from 1 to 254 avoid the two shortcuts. At 255 the colour would simply be stored, and
    // a pixel drawn twice would look the same as one drawn once.
    int p = 1 + rng() % 254;
    MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, p);
    uint32_t color = colorType == 1 ? (rng() & 0xFFFFFF) : (rng() & 0xFFFF);
    draw(&img.img, color);
    for (int i = 0; i < w * h; i++) {
      // Covered pixels must show exactly one blend and the others their old value. The bright is
      // still white here, so the colour goes into the reference unscaled.
      uint32_t want = cover.Get(i % w, i / w) ? RefSolid(colorType, 1, p, before[i], color) : before[i];
      ASSERT_EQ(want, img.Get(i % w, i / w)) << "round " << round << " shape " << shape;
    }
  }
}

}  // namespace
