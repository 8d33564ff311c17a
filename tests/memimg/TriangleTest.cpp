// The triangle rasteriser: pixel coverage and texel mapping of the edge walk,
// floor conversion of negative positions, pairs that draw a quadrangle once,
// the pixel rules of every mode and variant, refusals, a cross-check against
// the unscaled blit, and writes confined to the clip rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "MemImgTestUtil.h"

namespace triangletest {

using namespace memimg_test;

namespace {

MemImgVertex V(int x, int y, int u = 0, int v = 0) { return MemImgVertex{x, y, u, v}; }

// A source whose pixel at (x, y) names its own coordinates.
void FillCoordinates(Image& img) {
  for (int y = 0; y < img.img.height; y++)
    for (int x = 0; x < img.img.width; x++) img.Set(x, y, 0x00010000u * (y + 1) + static_cast<uint32_t>(x + 1));
}

const uint32_t kUntouched = 0xDEADBEEF;

// What each destination pixel shows: -1 untouched, else the texel as x + 100 y.
std::vector<std::vector<int>> Shown(Image& dst) {
  std::vector<std::vector<int>> out(dst.img.height, std::vector<int>(dst.img.width, -1));
  for (int y = 0; y < dst.img.height; y++) {
    for (int x = 0; x < dst.img.width; x++) {
      uint32_t v = dst.Get(x, y);
      if (v != kUntouched) out[y][x] = static_cast<int>(v & 0xFFFF) - 1 + 100 * (static_cast<int>(v >> 16) - 1);
    }
  }
  return out;
}

// The four corners of an axis-aligned w x h quad at (x, y) showing the whole
// source, drawn as the triangles (c0, c1, c2) and (c1, c2, c3).
void QuadPair(int x, int y, int w, int h, MemImgVertex* first, MemImgVertex* second) {
  MemImgVertex c0 = V(x, y, 0, 0), c1 = V(x + w, y, w, 0), c2 = V(x, y + h, 0, h), c3 = V(x + w, y + h, w, h);
  first[0] = c0, first[1] = c1, first[2] = c2;
  second[0] = c1, second[1] = c2, second[2] = c3;
}

TEST(MemImgTriangle, CoverageAndTexelsOfARightTriangle) {
  ResetSettings();
  Image src(8, 8, 1), dst(14, 12, 1);
  FillCoordinates(src);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  MemImgVertex v[3] = {V(2, 1, 0, 0), V(10, 1, 8, 0), V(2, 9, 0, 8)};
  MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
  auto shown = Shown(dst);
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 14; x++) {
      // Rows 1-8; row y spans columns 2 to 11 - y; column 10 of row 1 is u = 8.
      bool covered = y >= 1 && y <= 8 && x >= 2 && x <= 11 - y && !(x == 10 && y == 1);
      EXPECT_EQ(covered ? (x - 2) + 100 * (y - 1) : -1, shown[y][x]) << x << "," << y;
    }
  }
}

TEST(MemImgTriangle, ApexRowDrawnBottomRowNot) {
  ResetSettings();
  Image src(64, 64, 1), dst(20, 12, 1);
  MemImg_FillRaw(&src, nullptr, 0x00123456);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  // Apex (5, 2) on top, flat bottom on row 8; and the reverse, apex at the bottom.
  MemImgVertex down[3] = {V(5, 2, 10, 10), V(1, 8, 10, 20), V(9, 8, 20, 20)};
  MemImg_RasterTriangle(&dst, &src, down, 0, nullptr, 0);
  auto count = [&](int y) {
    int n = 0;
    for (int x = 0; x < 20; x++) n += dst.Get(x, y) != kUntouched;
    return n;
  };
  EXPECT_EQ(1, count(2));
  EXPECT_EQ(0x00123456u, dst.Get(5, 2));
  EXPECT_EQ(0, count(8));
  EXPECT_EQ(0, count(1));
  for (int y = 3; y < 8; y++) EXPECT_GT(count(y), 1) << y;
}

TEST(MemImgTriangle, DegenerateTrianglesDrawNothing) {
  ResetSettings();
  Image src(8, 8, 1), dst(16, 16, 1);
  MemImg_FillRaw(&src, nullptr, 0x00FFFFFF);
  const MemImgVertex cases[][3] = {
      {V(1, 1), V(5, 5), V(9, 9)},      // collinear
      {V(3, 3), V(3, 3), V(9, 1)},      // two coincide
      {V(4, 4), V(4, 4), V(4, 4)},      // all coincide
      {V(1, 6), V(12, 6), V(7, 6)},     // one row
      {V(2, 1), V(2, 9), V(2, 14)},     // one column
  };
  for (const auto& tri : cases) {
    MemImg_FillRaw(&dst, nullptr, kUntouched);
    MemImgVertex v[3] = {tri[0], tri[1], tri[2]};
    for (int i = 0; i < 3; i++) v[i].u = v[i].x, v[i].v = v[i].y;
    MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
    MemImg_RasterTriangle(&dst, nullptr, v, 0, nullptr, 0x00FFFFFF);
    for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);
  }
}

// Positions left of column 0 and above row 0 become pixels by floor: a
// triangle sliding off an edge keeps its shape and its texture's place.
TEST(MemImgTriangle, NegativePositionsFloor) {
  ResetSettings();
  // The X order's left vertex at x = -1: column x shows texel x + 1.
  {
    Image src(8, 8, 1), dst(10, 10, 1);
    FillCoordinates(src);
    MemImg_FillRaw(&dst, nullptr, kUntouched);
    MemImgVertex v[3] = {V(-1, 1, 0, 0), V(7, 1, 8, 0), V(-1, 9, 0, 8)};
    MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
    auto shown = Shown(dst);
    for (int x = 0; x < 7; x++) EXPECT_EQ(x + 1, shown[1][x]) << x;
    EXPECT_EQ(-1, shown[1][7]);  // texel 8 is outside the source
    EXPECT_EQ(-1, shown[0][0]);
    // Row 8 is the last: its span ends at column 0 (right edge at x = -0.5).
    EXPECT_EQ(100 * 7 + 1, shown[8][0]);
    EXPECT_EQ(-1, shown[9][0]);
  }
  // A triangle reaching above row 0 and left of column 0 draws, inside the
  // image, what the same triangle moved wholly into the image draws there.
  {
    Image src(8, 8, 1), a(12, 12, 1), b(20, 20, 1);
    FillCoordinates(src);
    MemImg_FillRaw(&a, nullptr, kUntouched);
    MemImg_FillRaw(&b, nullptr, kUntouched);
    RECT clip{0, 0, 20, 20};
    MemImg_SetClipRect(&clip);
    // The second one's right edge crosses column 0 going left.
    MemImgVertex va[2][3] = {{V(-3, -2, 0, 0), V(6, 2, 8, 0), V(0, 8, 0, 8)},
                             {V(-6, 1, 0, 0), V(1, 1, 8, 0), V(-6, 11, 0, 8)}};
    for (auto& tri : va) {
      MemImgVertex vb[3];
      for (int i = 0; i < 3; i++) vb[i] = V(tri[i].x + 5, tri[i].y + 5, tri[i].u, tri[i].v);
      MemImg_RasterTriangle(&a, &src, tri, 0, nullptr, 0);
      MemImg_RasterTriangle(&b, &src, vb, 0, nullptr, 0);
    }
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) EXPECT_EQ(b.Get(x + 5, y + 5), a.Get(x, y)) << x << "," << y;
  }
  // Top vertex at y = -1 with a segment change on row 5: every row drawn once.
  {
    Image src(16, 16, 1), dst(12, 12, 1);
    MemImg_FillRaw(&src, nullptr, 0x00010101);
    MemImg_FillRaw(&dst, nullptr, 0);
    MemImg_SetBlendState(2, 255);
    MemImgVertex v[3] = {V(5, -1, 5, 0), V(0, 5, 0, 6), V(9, 8, 9, 9)};
    MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
    std::vector<int> rowCount(12, 0);
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 12; x++) {
        uint32_t p = dst.Get(x, y);
        ASSERT_TRUE(p == 0 || p == 0x00010101u) << x << "," << y << " drawn more than once";
        rowCount[y] += p != 0;
      }
    }
    for (int y = 0; y < 8; y++) EXPECT_GT(rowCount[y], 0) << y;
    EXPECT_EQ(0, rowCount[8]);
    // Row 5, where the left side changes segment, spans the middle vertex.
    EXPECT_EQ(0x00010101u, dst.Get(0, 5));
  }
}

// A pair over an axis-aligned rectangle writes each of its w x h pixels once.
TEST(MemImgTrianglePair, RectangleDrawnOncePerPixel) {
  for (int mode : {2, 1}) {
    SCOPED_TRACE(mode);
    ResetSettings();
    MemImg_SetBlendState(mode, mode == 2 ? 255 : 128);
    Image src(8, 8, 1), dst(12, 12, 1);
    MemImg_FillRaw(&src, nullptr, mode == 2 ? 0x00010101 : 0x00FFFFFF);
    MemImg_FillRaw(&dst, nullptr, 0);
    MemImgVertex first[3], second[3];
    QuadPair(2, 3, 8, 8, first, second);
    MemImg_RasterTrianglePair(&dst, &src, first, second, 0, nullptr, 0);
    uint32_t once = mode == 2 ? 0x00010101 : 0x007F7F7F;
    int drawn = 0;
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 12; x++) {
        bool inside = x >= 2 && x < 10 && y >= 3 && y < 11;
        EXPECT_EQ(inside ? once : 0u, dst.Get(x, y)) << x << "," << y;
        drawn += dst.Get(x, y) != 0;
      }
    }
    EXPECT_EQ(64, drawn);
  }
}

// A rectangle drawn as a pair in each of the eight orientations (turns by
// quarter turns, mirrored or not) covers its own pixels and shows every texel
// exactly once.
TEST(MemImgTrianglePair, EveryOrientationShowsEveryTexelOnce) {
  const int w = 5, h = 3;
  Image src(w, h, 1);
  FillCoordinates(src);
  struct Orientation {
    const char* name;
    bool transposed;
    int order[4];  // which rectangle corner (0 TL, 1 TR, 2 BL, 3 BR) shows source corner i
  };
  const Orientation orientations[] = {
      {"upright", false, {0, 1, 2, 3}},     {"mirrored left-right", false, {1, 0, 3, 2}},
      {"upside down", false, {2, 3, 0, 1}}, {"half turn", false, {3, 2, 1, 0}},
      {"transposed", true, {0, 2, 1, 3}},   {"quarter turn right", true, {1, 3, 0, 2}},
      {"quarter turn left", true, {2, 0, 3, 1}}, {"anti-transposed", true, {3, 1, 2, 0}},
  };
  for (const Orientation& o : orientations) {
    SCOPED_TRACE(o.name);
    ResetSettings();
    const int X = 4, Y = 3, W = o.transposed ? h : w, H = o.transposed ? w : h;
    const MemImgVertex rect[4] = {V(X, Y), V(X + W, Y), V(X, Y + H), V(X + W, Y + H)};
    const int u[4] = {0, w, 0, w}, v[4] = {0, 0, h, h};
    MemImgVertex c[4];
    for (int i = 0; i < 4; i++) c[i] = V(rect[o.order[i]].x, rect[o.order[i]].y, u[i], v[i]);
    MemImgVertex first[3] = {c[0], c[1], c[2]}, second[3] = {c[1], c[2], c[3]};
    Image dst(14, 12, 1);
    MemImg_FillRaw(&dst, nullptr, kUntouched);
    MemImg_RasterTrianglePair(&dst, &src.img, first, second, 0, nullptr, 0);
    std::vector<int> seen(w * h, 0);
    auto shown = Shown(dst);
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 14; x++) {
        int t = shown[y][x];
        bool inside = x >= X && x < X + W && y >= Y && y < Y + H;
        ASSERT_EQ(inside, t >= 0) << x << "," << y;
        if (t >= 0) seen[(t / 100) * w + t % 100]++;
      }
    }
    for (int i = 0; i < w * h; i++) EXPECT_EQ(1, seen[i]) << "texel " << i % w << "," << i / w;
  }
}

// Any convex quadrangle drawn as a pair covers the union of its two triangles
// drawn alone, each pixel once. (Every corner shows texel (1, 1), so no pixel
// of a span fails the source test.)
TEST(MemImgTrianglePair, UnionOfTheTwoTrianglesEachPixelOnce) {
  std::mt19937 rng(7);
  ResetSettings();
  Image src(4, 4, 1);
  MemImg_FillRaw(&src, nullptr, 0x00010101);
  for (int iter = 0; iter < 300; iter++) {
    // A rotated, scaled rectangle: convex, corners c0, c1, c2, c3 round it as c0 c1 c3 c2.
    double a = (rng() % 6283) / 1000.0, s = 0.3 + (rng() % 300) / 100.0;
    double cx = 20 + rng() % 10, cy = 20 + rng() % 10, hw = 4 * s, hh = 3 * s;
    auto corner = [&](double dx, double dy, int u, int v) {
      return V(static_cast<int>(std::floor(cx + dx * std::cos(a) - dy * std::sin(a))),
               static_cast<int>(std::floor(cy + dx * std::sin(a) + dy * std::cos(a))), u, v);
    };
    MemImgVertex c0 = corner(-hw, -hh, 1, 1), c1 = corner(hw, -hh, 1, 1), c2 = corner(-hw, hh, 1, 1),
                 c3 = corner(hw, hh, 1, 1);
    MemImgVertex first[3] = {c0, c1, c2}, second[3] = {c1, c2, c3};
    Image pair(48, 48, 1), alone(48, 48, 1);
    MemImg_FillRaw(&pair, nullptr, 0);
    MemImg_FillRaw(&alone, nullptr, 0);
    MemImg_SetBlendState(2, 255);
    MemImg_RasterTrianglePair(&pair, &src, first, second, 0, nullptr, 0);
    MemImg_RasterTriangle(&alone, &src, first, 0, nullptr, 0);
    MemImg_RasterTriangle(&alone, &src, second, 0, nullptr, 0);
    for (int y = 0; y < 48; y++) {
      for (int x = 0; x < 48; x++) {
        uint32_t p = pair.Get(x, y), q = alone.Get(x, y);
        ASSERT_TRUE(p == 0 || p == 0x00010101u) << iter << ": " << x << "," << y;
        ASSERT_EQ(q != 0, p != 0) << iter << ": " << x << "," << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pixel rules

struct EdgeCase {
  const char* name;
  int colorType;
  int mode, param;
  uint32_t bright;
  int weight;  // blend-graph weight, -1 without a blend graph
  int alpha;   // source alpha, -1 for a source without alpha
  int flag;
  uint32_t src;
  uint32_t dst;
  uint32_t expect;
};

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }
uint32_t Rgb565(int r, int g, int b) { return (uint32_t(r) << 11) | (uint32_t(g) << 5) | uint32_t(b); }
const uint32_t FULL = 0xFFFFFF;

// Draws a one-pixel source through a triangle that covers pixel (0, 0) only.
void RunEdge(const EdgeCase& c) {
  SCOPED_TRACE(c.name);
  ResetSettings();
  MemImg_SetBlendState(c.mode, c.param);
  MemImg_SetColorScale(c.bright);
  Image src(1, 1, c.colorType, 0, c.alpha >= 0, 0, 0x7FFFFFFF), dst(2, 2, c.colorType);
  Image graph(1, 1, MEMIMG_COLOR_SINGLE8);
  uint32_t s = c.src;
  if (c.alpha >= 0) s = c.colorType == 1 ? ((s & 0xFFFFFF) | (uint32_t(c.alpha) << 24)) : (s | (uint32_t(c.alpha) << 16));
  src.Set(0, 0, s);
  MemImg_FillRaw(&dst, nullptr, c.dst);
  MemImg_SetBlendGraphParam(128, 255);  // weight = byte
  graph.Set(0, 0, c.weight < 0 ? 0 : c.weight);
  MemImgVertex v[3] = {V(0, 0, 0, 0), V(1, 0, 1, 0), V(0, 1, 0, 1)};
  MemImg_RasterTriangle(&dst, &src, v, c.flag, c.weight >= 0 ? &graph.img : nullptr, 0);
  EXPECT_EQ(c.expect, dst.Get(0, 0)) << std::hex << "got 0x" << dst.Get(0, 0) << " want 0x" << c.expect;
  EXPECT_EQ(c.dst, dst.Get(1, 0));
  EXPECT_EQ(c.dst, dst.Get(0, 1));
}

const EdgeCase kEdges[] = {
    // Copy
    {"mode 0 copies the whole word", 1, 0, 0, FULL, -1, -1, 0, 0x12345678, 0xFF000000, 0x12345678},
    {"mode 1 at 255 is mode 0", 1, 1, 255, FULL, -1, -1, 0, 0x12345678, 0xFF000000, 0x12345678},
    {"mode 1 at 255 is mode 0, 16-bit", 0, 1, 255, FULL, -1, -1, 0, 0x1234, 0xFFFF, 0x1234},
    {"copy with weight 255", 1, 0, 0, FULL, 255, -1, 0, Rgb(255, 0, 255), 0x12000000 | Rgb(0, 255, 0),
     0x12000000 | Rgb(254, 0, 254)},
    {"copy with weight 255, 16-bit", 0, 0, 0, FULL, 255, -1, 0, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
    {"alpha source 255, flag clear", 1, 0, 0, FULL, -1, 255, 0, Rgb(255, 0, 255), 0x12000000 | Rgb(0, 255, 0),
     0x12000000 | Rgb(254, 0, 254)},
    {"alpha source 255, flag set: exact copy", 1, 0, 0, FULL, -1, 255, 1, Rgb(255, 0, 255),
     0x12000000 | Rgb(0, 255, 0), 0xFF000000 | Rgb(255, 0, 255)},
    {"alpha source 0, flag clear: unchanged", 1, 0, 0, FULL, -1, 0, 0, Rgb(255, 0, 255), Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"16-bit alpha source 255, flag clear", 0, 0, 0, FULL, -1, 255, 0, 0xF800, 0x07E0, 0xF000},
    {"black bright", 1, 0, 0, 0x000000, -1, -1, 0, Rgb(200, 100, 50), 0x5A000000, 0x5A000000},
    // Alpha blend
    {"white over black at 254", 1, 1, 254, FULL, -1, -1, 0, Rgb(255, 255, 255), 0, Rgb(253, 253, 253)},
    {"white over black at 254, weight 255", 1, 1, 254, FULL, 255, -1, 0, Rgb(255, 255, 255), 0, Rgb(252, 252, 252)},
    {"white over black at 254, 16-bit", 0, 1, 254, FULL, -1, -1, 0, 0xFFFF, 0, Rgb565(30, 62, 30)},
    {"white over black at 254, 16-bit, weight 255", 0, 1, 254, FULL, 255, -1, 0, 0xFFFF, 0, Rgb565(30, 62, 30)},
    {"p 1 floors down", 1, 1, 1, FULL, -1, -1, 0, Rgb(9, 9, 9), Rgb(10, 10, 10), Rgb(9, 9, 9)},
    {"p 1 floors, up stays", 1, 1, 1, FULL, -1, -1, 0, Rgb(10, 10, 10), Rgb(9, 9, 9), Rgb(9, 9, 9)},
    {"p 1, 16-bit truncates", 0, 1, 1, FULL, -1, -1, 0, Rgb565(9, 9, 9), Rgb565(10, 10, 10), Rgb565(10, 10, 10)},
    {"p 1, 16-bit, weight 1 floors", 0, 1, 1, FULL, 1, -1, 0, Rgb565(9, 9, 9), Rgb565(10, 10, 10), Rgb565(9, 9, 9)},
    {"top byte kept", 1, 1, 128, FULL, -1, -1, 0, Rgb(255, 255, 255), 0xAB000000, 0xAB7F7F7F},
    {"tinted bright", 1, 1, 254, 0x800000, -1, -1, 0, Rgb(255, 255, 255), Rgb(128, 128, 128), Rgb(128, 1, 1)},
    {"tinted bright, 16-bit", 0, 1, 254, 0x80FFFF, -1, -1, 0, 0xFFFF, 0, Rgb565(14, 62, 30)},
    {"alpha 255 source, flag set", 1, 1, 254, FULL, -1, 255, 1, Rgb(255, 255, 255), 0, Rgb(253, 253, 253)},
    {"alpha 255 source, flag clear", 1, 1, 254, FULL, -1, 255, 0, Rgb(255, 255, 255), 0, Rgb(252, 252, 252)},
    {"alpha 0 source, flag set: skipped", 1, 1, 200, FULL, -1, 0, 1, Rgb(255, 255, 255), Rgb(7, 7, 7), Rgb(7, 7, 7)},
    {"p 0 draws nothing", 1, 1, 0, FULL, -1, -1, 0, Rgb(255, 255, 255), Rgb(7, 7, 7), Rgb(7, 7, 7)},
    // Add and subtract: exact per channel, fourth byte kept
    {"add 1", 1, 2, 255, FULL, -1, -1, 0, Rgb(1, 1, 1), 0x5A000000 | Rgb(16, 32, 48), 0x5A000000 | Rgb(17, 33, 49)},
    {"add saturates", 1, 2, 255, FULL, -1, -1, 0, Rgb(100, 100, 100), Rgb(200, 100, 50), Rgb(255, 200, 150)},
    {"add green 1 + 1, 16-bit", 0, 2, 255, FULL, -1, -1, 0, Rgb565(0, 1, 0), Rgb565(0, 1, 0), Rgb565(0, 2, 0)},
    {"subtract black", 1, 3, 255, FULL, -1, -1, 0, 0, 0xEE000000 | Rgb(16, 32, 48), 0xEE000000 | Rgb(16, 32, 48)},
    {"subtract floors", 1, 3, 255, FULL, -1, -1, 0, Rgb(100, 100, 100), Rgb(200, 100, 50), Rgb(100, 0, 0)},
    {"subtract at 0 draws nothing", 0, 3, 0, FULL, -1, -1, 0, 0xFFFF, 0x1234, 0x1234},
    {"add at 0 draws nothing", 1, 2, 0, FULL, -1, -1, 0, 0xFFFFFF, 0x1234, 0x1234},
    // Multiply
    {"multiply 128 x 200", 1, 4, 0, FULL, -1, -1, 0, Rgb(128, 128, 128), Rgb(200, 200, 200), Rgb(100, 100, 100)},
    {"multiply skips alpha 0 with the flag", 1, 4, 0, FULL, -1, 0, 1, Rgb(255, 255, 255), Rgb(50, 60, 70),
     Rgb(50, 60, 70)},
    {"multiply blackens alpha 0 without the flag", 1, 4, 0, FULL, -1, 0, 0, Rgb(255, 255, 255), 0x11323C46,
     0x11000000},
    // Inverted-colour alpha blend
    {"inverted black gives white, 16-bit", 0, 10, 255, FULL, -1, -1, 0, 0, 0, 0xFFFF},
    {"inverted black over black, 32-bit", 1, 10, 255, FULL, -1, -1, 0, 0, 0, Rgb(254, 254, 254)},
    // Parameter-blended multiply
    {"mode 11 weight 255", 1, 11, 255, FULL, 255, -1, 0, 0, Rgb(255, 128, 64), Rgb(1, 0, 0)},
    {"mode 11 alpha 255, flag set", 1, 11, 255, FULL, -1, 255, 1, 0, Rgb(255, 128, 64), Rgb(0, 0, 0)},
    {"mode 11 alpha 255, flag clear", 1, 11, 255, FULL, -1, 255, 0, 0, Rgb(255, 128, 64), Rgb(1, 0, 0)},
    {"mode 11 white over white, 16-bit", 0, 11, 255, FULL, -1, -1, 0, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
    {"mode 11 white texel", 1, 11, 255, FULL, -1, -1, 0, Rgb(255, 255, 255), Rgb(255, 128, 1), Rgb(254, 127, 0)},
    {"mode 11 at 128, 16-bit", 0, 11, 128, FULL, -1, -1, 0, Rgb565(16, 32, 16), 0xFFFF, Rgb565(23, 47, 23)},
    {"mode 11 at 128", 1, 11, 128, FULL, -1, -1, 0, Rgb(128, 128, 128), 0xAB000000 | Rgb(192, 128, 64),
     0xAB000000 | Rgb(144, 96, 48)},
    {"mode 11 green keeps five more bits", 0, 11, 255, FULL, -1, 255, 0, 0x0020, 0x07E0, 0x0020},
    {"mode 11 green, tinted bright", 0, 11, 255, 0xFFFFFE, -1, 255, 0, 0x0020, 0x07E0, 0x0000},
    // Modes without a rule
    {"mode 5", 1, 5, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"mode 9", 1, 9, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"mode 12", 0, 12, 128, FULL, -1, -1, 0, 0, 0x1234, 0x1234},
    {"mode -1", 1, -1, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
};

TEST(MemImgTriangle, PixelRuleEdgeValues) {
  for (const EdgeCase& c : kEdges) RunEdge(c);
}

TEST(MemImgTriangle, TransparentValues) {
  ResetSettings();
  // A plain source compares the whole word; a palette source the index.
  Image src(3, 1, 1, 0, 0, 0, 0x000000FF), dst(4, 2, 1);
  src.Set(0, 0, 0x000000FF);
  src.Set(1, 0, 0x010000FF);  // differs only in the top byte: drawn
  src.Set(2, 0, 0x00000001);
  MemImgVertex v[3] = {V(0, 0, 0, 0), V(3, 0, 3, 0), V(0, 3, 0, 3)};
  MemImg_FillRaw(&dst, nullptr, 0x55555555);
  MemImg_RasterTriangle(&dst, &src, v, 1, nullptr, 0);
  EXPECT_EQ(0x55555555u, dst.Get(0, 0));
  EXPECT_EQ(0x010000FFu, dst.Get(1, 0));
  EXPECT_EQ(0x00000001u, dst.Get(2, 0));
  src.store()->useTransparentColor = 0;  // the flag is then ignored
  MemImg_RasterTriangle(&dst, &src, v, 1, nullptr, 0);
  EXPECT_EQ(0x000000FFu, dst.Get(0, 0));

  Image pal(2, 1, 0, 1, 0, 0, 5), dst16(3, 2, 0);
  static_cast<uint16_t*>(pal.store()->palette)[5] = 0x1111;
  static_cast<uint16_t*>(pal.store()->palette)[6] = 0x1111;  // same colour, other index
  pal.Set(0, 0, 5);
  pal.Set(1, 0, 6);
  MemImgVertex w[3] = {V(0, 0, 0, 0), V(2, 0, 2, 0), V(0, 2, 0, 2)};
  MemImg_FillRaw(&dst16, nullptr, 0x2222);
  MemImg_RasterTriangle(&dst16, &pal, w, 1, nullptr, 0);
  EXPECT_EQ(0x2222u, dst16.Get(0, 0));
  EXPECT_EQ(0x1111u, dst16.Get(1, 0));
}

TEST(MemImgTriangle, Refusals) {
  struct Case {
    const char* name;
    int srcType, dstType, dstPalette, dstAlpha;
    bool draws;
  };
  const Case cases[] = {
      {"32 onto 32", 1, 1, 0, 0, true},        {"16 onto 16", 0, 0, 0, 0, true},
      {"32 onto 16", 1, 0, 0, 0, false},       {"16 onto 32", 0, 1, 0, 0, false},
      {"onto a palette image", 1, 1, 1, 0, false}, {"onto 32-bit alpha", 1, 1, 0, 1, false},
      {"onto 16-bit alpha", 0, 0, 0, 1, false}, {"single channel 8", 2, 2, 0, 0, false},
      {"single channel 16", 3, 3, 0, 0, false},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettings();
    Image src(4, 4, c.srcType), dst(4, 4, c.dstType, c.dstPalette, c.dstAlpha);
    src.Fill(rng, 0xFFFFFFFF);
    dst.Fill(rng, 0xFFFFFFFF);
    std::vector<uint32_t> before = dst.Pixels();
    MemImgVertex v[3] = {V(0, 0, 0, 0), V(4, 0, 4, 0), V(0, 4, 0, 4)};
    MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
    EXPECT_EQ(c.draws, before != dst.Pixels());
    // A blend-graph image smaller than the source draws nothing.
    if (c.draws) {
      Image graph(3, 4, MEMIMG_COLOR_SINGLE8);
      dst.Fill(rng, 0xFFFFFFFF);
      before = dst.Pixels();
      MemImg_RasterTriangle(&dst, &src, v, 0, &graph.img, 0);
      EXPECT_EQ(before, dst.Pixels());
    }
  }
}

// ---------------------------------------------------------------------------
// Solid-colour triangles

struct SolidCase {
  const char* name;
  int colorType;
  int mode, param;
  uint32_t bright;
  uint32_t color, dst, expect;
};

const SolidCase kSolid[] = {
    {"copy stores the whole colour", 1, 0, 0, FULL, 0xAB123456, 0xCD000000, 0xAB123456},
    {"copy, 16-bit", 0, 0, 77, FULL, 0x1234, 0xFFFF, 0x1234},
    {"bright 128 gives 128", 1, 0, 0, 0x808080, 0x77FFFFFF, 0, 0x77808080},
    {"bright red 0", 1, 0, 0, 0x00FFFF, Rgb(200, 100, 50), 0, Rgb(0, 100, 50)},
    {"bright red 0, 16-bit", 0, 0, 0, 0x00FFFF, Rgb565(31, 40, 20), 0, Rgb565(0, 40, 20)},
    {"bright 128, 16-bit", 0, 0, 0, 0x808080, 0xFFFF, 0, Rgb565(15, 31, 15)},
    {"alpha 0 leaves the pixel", 1, 1, 0, FULL, Rgb(255, 255, 255), 0x12345678, 0x12345678},
    {"alpha 255 stores the scaled colour", 1, 1, 255, 0x80FF80, 0x44FFFFFF, 0, 0x4480FF80},
    {"alpha 128", 1, 1, 128, FULL, Rgb(255, 255, 255), 0xAB000000, 0xAB7F7F7F},
    {"multiply at p 0 still multiplies", 1, 4, 0, FULL, Rgb(128, 128, 128), Rgb(200, 200, 200), Rgb(100, 100, 100)},
    {"add exact", 1, 2, 255, FULL, Rgb(1, 1, 1), 0x5A000000 | Rgb(16, 32, 48), 0x5A000000 | Rgb(17, 33, 49)},
    {"subtract exact, 16-bit", 0, 3, 255, FULL, Rgb565(1, 1, 1), 0xFFFF, Rgb565(30, 62, 30)},
    {"inverted, 16-bit", 0, 10, 255, FULL, 0, 0, 0xFFFF},
    {"mode 7 draws nothing", 1, 7, 255, FULL, Rgb(1, 1, 1), Rgb(5, 5, 5), Rgb(5, 5, 5)},
};

TEST(MemImgTriangle, SolidColourValues) {
  for (const SolidCase& c : kSolid) {
    SCOPED_TRACE(c.name);
    ResetSettings();
    MemImg_SetBlendState(c.mode, c.param);
    MemImg_SetColorScale(c.bright);
    Image dst(3, 3, c.colorType);
    MemImg_FillRaw(&dst, nullptr, c.dst);
    MemImgVertex v[3] = {V(0, 0), V(1, 0), V(0, 1)};  // pixels (0, 0) and (1, 0)
    MemImg_RasterTriangle(&dst, nullptr, v, 1, nullptr, c.color);
    EXPECT_EQ(c.expect, dst.Get(0, 0)) << std::hex << dst.Get(0, 0);
    EXPECT_EQ(c.expect, dst.Get(1, 0));
    EXPECT_EQ(c.dst, dst.Get(0, 1));
    EXPECT_EQ(c.dst, dst.Get(2, 0));
  }
  // Where a filled rectangle under the same bright gives 127.
  ResetSettings();
  MemImg_SetColorScale(0x808080);
  Image box(2, 2, 1);
  MemImg_RenderFilledBox(&box, 0, 0, 2, 2, 0x00FFFFFF);
  EXPECT_EQ(0x007F7F7Fu, box.Get(0, 0));
  // Palette and alpha destinations are refused.
  for (int alpha = 0; alpha < 2; alpha++) {
    Image dst(4, 4, 1, !alpha, alpha);
    MemImg_FillRaw(&dst, nullptr, 0x01010101);
    MemImgVertex v[3] = {V(0, 0), V(4, 0), V(0, 4)};
    MemImg_RasterTriangle(&dst, nullptr, v, 0, nullptr, 0x00FFFFFF);
    for (uint32_t p : dst.Pixels()) ASSERT_EQ(alpha ? 0x01010101u : 0x01u, p);
  }
}

// One-colour triangles cover the pixels textured ones do; pairs draw once.
TEST(MemImgTriangle, SolidCoverageEqualsTexturedCoverage) {
  std::mt19937 rng(12);
  Image src(2, 2, 1);
  MemImg_FillRaw(&src, nullptr, 0x00010101);
  for (int iter = 0; iter < 300; iter++) {
    ResetSettings();
    MemImg_SetBlendState(2, 255);
    MemImgVertex a[3], b[3];
    for (int i = 0; i < 3; i++) {
      a[i] = V(static_cast<int>(rng() % 40) - 4, static_cast<int>(rng() % 40) - 4, 1, 1);
      b[i] = V(static_cast<int>(rng() % 40) - 4, static_cast<int>(rng() % 40) - 4, 1, 1);
    }
    b[0] = a[1], b[1] = a[2];  // sharing an edge
    Image solid(32, 32, 1), textured(32, 32, 1);
    MemImg_FillRaw(&solid, nullptr, 0);
    MemImg_FillRaw(&textured, nullptr, 0);
    MemImg_RasterTrianglePair(&solid, nullptr, a, b, 0, nullptr, 0x00010101);
    MemImg_RasterTrianglePair(&textured, &src, a, b, 0, nullptr, 0);
    ASSERT_EQ(textured.Pixels(), solid.Pixels()) << iter;
    for (uint32_t p : solid.Pixels()) ASSERT_TRUE(p == 0 || p == 0x00010101u) << iter;
  }
}

// ---------------------------------------------------------------------------
// Every setting combination on axis-aligned unscaled quads: the reference
// rules of the blits, and the unscaled blit itself except where its copy of
// alpha sources differs.

const int kModes[] = {0, 1, 2, 3, 4, 10, 11, 6};

TEST(MemImgTrianglePair, UnscaledQuadsMatchTheRulesAndTheBlit) {
  std::mt19937 rng(17);
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      Source src(7, 5, colorType, kind, rng);
      Image graph(7, 5, MEMIMG_COLOR_SINGLE8);
      graph.Fill(rng, 0xFF);
      for (int mode : kModes) {
        for (int param : {0, 1, 128, 255}) {
          for (uint32_t bright : {0xFFFFFFu, 0x7FC0FFu}) {
            for (int useGraph = 0; useGraph < 2; useGraph++) {
              for (int flag : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " mode " << mode
                                                << " p " << param << " bright " << std::hex << bright << std::dec
                                                << " graph " << useGraph << " flag " << flag);
                ResetSettings();
                RECT clip{1, 0, 10, 7};
                MemImg_SetClipRect(&clip);
                MemImg_SetBlendState(mode, param);
                MemImg_SetColorScale(bright);
                MemImg_SetBlendGraphParam(100, 50);
                const MEMIMG* g = useGraph ? &graph.img : nullptr;
                int x = static_cast<int>(rng() % 6) - 2, y = static_cast<int>(rng() % 5) - 2;
                Image tri(10, 8, colorType), blit(10, 8, colorType);
                tri.Fill(rng, 0xFFFFFFFF);
                std::vector<uint32_t> start = tri.Pixels(), expect = start;
                for (int i = 0; i < 80; i++) blit.Set(i % 10, i / 10, start[i]);
                RefSettings st{mode, param, bright, useGraph != 0, 0};
                for (int sy = 0; sy < 5; sy++) {
                  for (int sx = 0; sx < 7; sx++) {
                    int dx = x + sx, dy = y + sy;
                    if (dx < clip.left || dx >= clip.right || dy < clip.top || dy >= clip.bottom) continue;
                    uint32_t& d = expect[dy * 10 + dx];
                    d = RefDraw(src.img, useGraph ? std::addressof(graph) : nullptr, sx, sy, flag, st, false, d);
                  }
                }
                MemImgVertex first[3], second[3];
                QuadPair(x, y, 7, 5, first, second);
                MemImg_RasterTrianglePair(&tri, &src.img, first, second, flag, g, 0);
                ASSERT_EQ(expect, tri.Pixels());
                bool blitCopiesAlpha = kind == 1 && flag == 0 && (mode == 0 || (mode == 1 && param == 255)) &&
                                       !useGraph && bright == 0xFFFFFF;
                if (!blitCopiesAlpha) {
                  MemImg_BlitImage(&blit, &src.img, x, y, flag, g);
                  ASSERT_EQ(blit.Pixels(), tri.Pixels());
                }
              }
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writes stay inside the clip rectangle and the destination.

TEST(MemImgTriangle, RandomTrianglesWriteOnlyInsideTheClip) {
  std::mt19937 rng(99);
  for (int colorType = 0; colorType < 2; colorType++) {
    Source src(9, 7, colorType, 0, rng);
    Image graph(9, 7, MEMIMG_COLOR_SINGLE8);
    graph.Fill(rng, 0xFF);
    for (int iter = 0; iter < 400; iter++) {
      ResetSettings();
      MemImg_SetBlendState(iter % 3 == 0 ? 2 : 0, 200);
      GuardedView guarded(colorType);
      MEMIMG& view = guarded.view;
      RECT clip = GuardedView::RandomClip(rng);
      MemImg_SetClipRect(&clip);
      auto coord = [&](int range) -> int {
        switch (rng() % 8) {
          case 0: return static_cast<int>(rng());                          // anywhere in 32 bits
          case 1: return (rng() & 1) ? INT_MAX - static_cast<int>(rng() % 4) : INT_MIN + static_cast<int>(rng() % 4);
          case 2: return static_cast<int>(rng() % 40000) - 20000;          // beyond the 14.18 range
          default: return static_cast<int>(rng() % range) - range / 4;
        }
      };
      MemImgVertex v[3];
      for (auto& p : v) p = V(coord(40), coord(40), coord(12), coord(12));
      bool solid = iter % 5 == 4;
      MemImg_RasterTriangle(&view, solid ? nullptr : &src.img, v, iter & 1, (iter & 2) ? &graph.img : nullptr,
                            0x12345678 & (colorType ? 0xFFFFFFFF : 0xFFFF));
      MemImgVertex w[3];
      for (auto& p : w) p = V(coord(40), coord(40), coord(12), coord(12));
      MemImg_RasterTrianglePair(&view, solid ? nullptr : &src.img, v, w, 0, nullptr, 0x4321);
      guarded.ExpectGuardOutside(clip, iter);
      if (HasFatalFailure()) return;
    }
  }
}

// Rows far above the clip rectangle are stepped over, not walked: a triangle
// spanning the whole 32-bit range draws at once, and the same as its visible
// part computed from the edge equations.
TEST(MemImgTriangle, HugeTrianglesAreClippedArithmetically) {
  ResetSettings();
  Image src(4, 4, 1), dst(16, 16, 1);
  MemImg_FillRaw(&src, nullptr, 0x00ABCDEF);
  MemImg_FillRaw(&dst, nullptr, 0);
  // A right triangle whose legs run along x = -2^30 and y = 2^30 - 1: the
  // whole destination lies inside it.
  MemImgVertex v[3] = {V(-(1 << 30), -(1 << 30), 0, 0), V(-(1 << 30), (1 << 30) - 1, 0, 0),
                       V((1 << 30) - 1, (1 << 30) - 1, 0, 0)};
  MemImg_RasterTriangle(&dst, &src, v, 0, nullptr, 0);
  // Every texel coordinate is (0, 0): gradients of 0.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(x <= y + 0 ? 0x00ABCDEFu : 0u, dst.Get(x, y)) << x << "," << y;
}

}  // namespace

}  // namespace triangletest
