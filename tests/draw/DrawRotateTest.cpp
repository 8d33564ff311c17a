// Free-corner, rotated and tiled draws: software pixels against the
// stretched draws they reduce to, the tiled lattice of the Part's formulas,
// and what a device receives (corner order, rotated-corners flag, bracket
// rectangles, the half-pixel shift) through the recording back end.
#include <cmath>

#include "DrawTestSupport.h"
#include "KvBaseFunction.h"

using namespace drawtest;
using kvtest::RecorderScope;

namespace {

constexpr int kCompareW = 200, kCompareH = 160;

// The screen's rectangle (0, 0, kCompareW, kCompareH) after draw().
std::vector<uint32_t> Frame(const std::function<void()>& draw) {
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, kBackground);
  draw();
  std::vector<uint32_t> out;
  for (int y = 0; y < kCompareH; y++)
    for (int x = 0; x < kCompareW; x++)
      out.push_back(MemImg_ReadPixel(&GraphicsSystem.softwareScreen, x, y) & 0xFFFFFF);
  return out;
}

int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
  return n;
}

bool Drawn(const std::vector<uint32_t>& frame) {
  for (uint32_t p : frame)
    if (p != kBackground) return true;
  return false;
}

}  // namespace

TEST_F(DrawTest, ClockwiseQuadsEqualStretchedDraws) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  struct Case {
    const char* name;
    std::function<int()> quad, stretched;
  } cases[] = {
      {"1x", [&] { return DrawGraphQuad(10, 12, 74, 12, 74, 60, 10, 60, g, 0); },
       [&] { return DrawGraphStretched(10, 12, 74, 60, g, 0); }},
      {"2x", [&] { return DrawGraphQuad(5, 7, 133, 7, 133, 103, 5, 103, g, 0); },
       [&] { return DrawGraphStretched(5, 7, 133, 103, g, 0); }},
      {"float 1x", [&] { return DrawGraphQuadF(10.7f, 12.2f, 74.9f, 12.2f, 74.9f, 60.5f, 10.7f, 60.5f, g, 0); },
       [&] { return DrawGraphStretched(10, 12, 74, 60, g, 0); }},
      // Counter-clockwise corners mirror the image.
      {"counter-clockwise", [&] { return DrawGraphQuad(74, 12, 10, 12, 10, 60, 74, 60, g, 0); },
       [&] { return DrawGraphStretched(74, 12, 10, 60, g, 0); }},
      {"upside down", [&] { return DrawGraphQuad(10, 60, 74, 60, 74, 12, 10, 12, g, 0); },
       [&] { return DrawGraphStretched(10, 60, 74, 12, g, 0); }},
      // Rotated about a point by 0 at scale 2: the stretched graph whose
      // chosen point lands on (x, y); mirror-x exchanges the x edges.
      {"rotated about, angle 0, scale 2", [&] { return DrawGraphRotatedAbout(100, 80, 10, 6, 2.0, 0.0, g, 0, 0, 0); },
       [&] { return DrawGraphStretched(80, 68, 208, 164, g, 0); }},
      {"rotated about, mirrored",
       [&] { return DrawGraphRotatedAboutFast(100, 80, 10, 6, 2.0f, 0.0f, g, 0, 1, 0); },
       [&] { return DrawGraphStretched(208, 68, 80, 164, g, 0); }},
      {"rotated about XY, angle 0", [&] { return DrawGraphRotatedAboutXY(50, 40, 4, 8, 2.0, 0.5, 0.0, g, 0, 0, 0); },
       [&] { return DrawGraphStretched(42, 36, 170, 60, g, 0); }},
      {"rotated about, angle 0, scale 1", [&] { return DrawGraphRotatedAbout(50, 40, 4, 8, 1.0, 0.0, g, 0, 0, 1); },
       [&] { return DrawGraphMirrored(46, 32, g, 0, 0, 1); }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> quad, stretched;
    quad = Frame([&] { EXPECT_EQ(c.quad(), 0) << c.name; });
    stretched = Frame([&] { EXPECT_EQ(c.stretched(), 0) << c.name; });
    EXPECT_TRUE(Drawn(quad)) << c.name;
    EXPECT_EQ(Differences(quad, stretched), 0) << c.name;
  }
  EXPECT_EQ(DrawGraphQuad(0, 0, 10, 0, 10, 10, 0, 10, -1, 0), -1);
  EXPECT_EQ(DrawGraphPartQuad(0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 0, 8, g, 0), -1);
  // A part on four corners: the sub-graph drawn like a stretched part.
  std::vector<uint32_t> part = Frame([&] { EXPECT_EQ(DrawGraphPartQuad(0, 0, 32, 0, 32, 32, 0, 32, 16, 8, 32, 32, g, 0), 0); });
  std::vector<uint32_t> expected = Frame([&] { EXPECT_EQ(DrawGraphPart(0, 0, 16, 8, 32, 32, g, 0, 0, 0), 0); });
  EXPECT_EQ(Differences(part, expected), 0);
  EXPECT_EQ(CountGraphHandles(), 1);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, RotatedDrawsOnTheSoftwareRenderer) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  // The rotated blit at angle 0, scale 1 puts the graph's centre on (x, y).
  std::vector<uint32_t> rotated = Frame([&] { EXPECT_EQ(DrawGraphRotated(60, 50, 1.0, 0.0, g, 0, 0, 0), 0); });
  std::vector<uint32_t> plain = Frame([&] { EXPECT_EQ(DrawGraphAt(28, 26, g, 0), 0); });
  EXPECT_EQ(Differences(rotated, plain), 0);
  rotated = Frame([&] { EXPECT_EQ(DrawGraphRotatedFastF(60.9f, 50.2f, 1.0f, 0.0f, g, 0, 0, 0), 0); });
  EXPECT_EQ(Differences(rotated, plain), 0);
  // A quarter turn and both mirrors draw something, and the same as the
  // precise and fast forms.
  std::vector<uint32_t> a = Frame([&] { EXPECT_EQ(DrawGraphRotated(80, 70, 1.5, 0.7, g, 0, 1, 1), 0); });
  std::vector<uint32_t> b = Frame([&] { EXPECT_EQ(DrawGraphRotatedFast(80, 70, 1.5f, 0.7f, g, 0, 1, 1), 0); });
  EXPECT_TRUE(Drawn(a));
  EXPECT_EQ(Differences(a, b), 0);
  // Two scales and an angle: four corners.
  a = Frame([&] { EXPECT_EQ(DrawGraphRotatedAboutXY(100, 80, 32, 24, 1.5, 0.5, 0.4, g, 0, 0, 0), 0); });
  EXPECT_TRUE(Drawn(a));
  // Part forms.
  EXPECT_EQ(DrawGraphPartRotated(50, 50, 0, 0, 16, 0, 1.0, 0.3, g, 0, 0, 0), -1);
  EXPECT_EQ(DrawGraphPartRotatedAboutXYFastF(50, 50, 0, 0, 0, 16, 0, 0, 1, 1, 0.3f, g, 0, 0, 0), -1);
  a = Frame([&] { EXPECT_EQ(DrawGraphPartRotated(60, 50, 16, 8, 32, 32, 1.0, 0.0, g, 0, 0, 0), 0); });
  b = Frame([&] { EXPECT_EQ(DrawGraphPart(44, 34, 16, 8, 32, 32, g, 0, 0, 0), 0); });
  EXPECT_EQ(Differences(a, b), 0);
  EXPECT_EQ(DrawGraphPartRotatedAbout(50, 50, 0, 0, 16, 16, 0, 0, 1.0, 0.5, -1, 0, 0, 0), -1);
  EXPECT_EQ(CountGraphHandles(), 1);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, DeviceReceivesCornersInBackEndOrder) {
  int g = LoadSprite();
  int small = CreateSubGraph(0, 0, 5, 3, g);
  ASSERT_GT(small, 0);
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  // Clockwise (x1, y1) ... (x4, y4) reach the back end as top-left,
  // top-right, bottom-left, bottom-right: (x1, y1, x2, y2, x4, y4, x3, y3).
  EXPECT_EQ(DrawGraphQuad(1, 2, 3, 4, 5, 6, 7, 8, g, 1), 0);
  EXPECT_EQ(DrawGraphQuadF(1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, g, 0), 0);
  auto q = scope.recorder.Named("DrawImageQuad");
  ASSERT_EQ(q.size(), 1u);
  const int order[8] = {1, 2, 3, 4, 7, 8, 5, 6};
  for (int i = 0; i < 8; i++) EXPECT_EQ(q[0].Int(i), order[i]) << i;
  EXPECT_EQ(q[0].Int(10), 1);
  EXPECT_EQ(q[0].Int(11), 0) << "caller's corners: rotated-corners flag 0";
  auto qf = scope.recorder.Named("DrawImageQuadF");
  ASSERT_EQ(qf.size(), 1u);
  for (int i = 0; i < 8; i++) EXPECT_EQ(qf[0].Float(i), order[i] + 0.5) << i;

  // Rotated about a point with two scales: four computed corners, flag 1;
  // the integer form moves them by -0.5 under integer pixel centres only.
  scope.recorder.Clear();
  GraphicsSystem.halfPixelCentres = 0;
  EXPECT_EQ(DrawGraphRotatedAboutXY(100, 50, 10, 20, 2.0, 1.0, 0.5, g, 0, 0, 0), 0);
  GraphicsSystem.halfPixelCentres = 1;
  EXPECT_EQ(DrawGraphRotatedAboutXY(100, 50, 10, 20, 2.0, 1.0, 0.5, g, 0, 0, 0), 0);
  GraphicsSystem.halfPixelCentres = 0;
  EXPECT_EQ(DrawGraphRotatedAboutXYF(100, 50, 10, 20, 2.0, 1.0, 0.5, g, 0, 0, 0), 0);
  qf = scope.recorder.Named("DrawImageQuadF");
  ASSERT_EQ(qf.size(), 3u);
  float s, c;
  SineCosineF(0.5f, &s, &c);
  const float left = -2.0f * 10, right = (64 - 10) * 2.0f, top = -1.0f * 20, bottom = (48 - 20) * 1.0f;
  // Back-end order: top-left, top-right, bottom-left, bottom-right.
  const float dx[4] = {left, right, left, right}, dy[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; i++) {
    const float px = 100.0f + dx[i] * c - dy[i] * s, py = 50.0f + dy[i] * c + dx[i] * s;
    EXPECT_FLOAT_EQ(qf[0].Float(2 * i), px - 0.5f) << i;
    EXPECT_FLOAT_EQ(qf[0].Float(2 * i + 1), py - 0.5f) << i;
    EXPECT_FLOAT_EQ(qf[1].Float(2 * i), px) << i;
    EXPECT_FLOAT_EQ(qf[2].Float(2 * i + 1), py) << i;
  }
  for (const auto& call : qf) EXPECT_EQ(call.Int(11), 1);
  // Mirror-x exchanges the image's left and right corners.
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphRotatedAboutXYF(100, 50, 10, 20, 2.0, 1.0, 0.5, g, 0, 1, 0), 0);
  auto m = scope.recorder.Named("DrawImageQuadF");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Float(0), qf[2].Float(2));
  EXPECT_EQ(m[0].Float(2), qf[2].Float(0));
  EXPECT_EQ(m[0].Float(4), qf[2].Float(6));

  // A rotated draw at angle 0 and scale 1 still goes to the rotated draw.
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphRotated(100, 100, 1.0, 0.0, small, 1, 1, 0), 0);
  EXPECT_EQ(DrawGraphRotatedFastF(10.5f, 20.25f, 2.0f, 0.5f, small, 0, 0, 1), 0);
  auto r = scope.recorder.Named("DrawImageRotated");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Int(0), 100);
  EXPECT_EQ(r[0].Float(4), 1.0);
  EXPECT_EQ(r[0].Int(8), 1);
  EXPECT_EQ(r[0].Int(9), 1);
  EXPECT_EQ(r[0].Int(11), 1);
  auto rf = scope.recorder.Named("DrawImageRotatedFast");
  ASSERT_EQ(rf.size(), 1u);
  EXPECT_EQ(rf[0].Int(0), 10);
  EXPECT_EQ(rf[0].Float(3), 20.25);
  EXPECT_EQ(rf[0].Int(10), 1);
  EXPECT_EQ(rf[0].Int(11), 0);

  // Subtract emulation around the rotated box: a 5 x 3 graph at (100, 100),
  // angle 0, scale 1: (93, 94, 108, 107), clamped to the draw area.
  ASSERT_EQ(SetBlending(KV_BLEND_SUB, 255), 0);
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphRotated(100, 100, 1.0, 0.0, small, 0, 0, 0), 0);
  EXPECT_EQ(scope.recorder.DrawNames(),
            (std::vector<std::string>{"DrawRectFilled", "DrawImageRotated", "DrawRectFilled"}));
  auto fill = scope.recorder.Named("DrawRectFilled");
  ASSERT_EQ(fill.size(), 2u);
  EXPECT_EQ(fill[0].Int(0), 93);
  EXPECT_EQ(fill[0].Int(1), 94);
  EXPECT_EQ(fill[0].Int(2), 108);
  EXPECT_EQ(fill[0].Int(3), 107);
  SetClipRect(95, 0, 105, 100);
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphRotatedFast(100, 100, 1.0f, 0.0f, small, 0, 0, 0), 0);
  fill = scope.recorder.Named("DrawRectFilled");
  ASSERT_EQ(fill.size(), 2u);
  EXPECT_EQ(fill[0].Int(0), 95);
  EXPECT_EQ(fill[0].Int(1), 94);
  EXPECT_EQ(fill[0].Int(2), 105);
  EXPECT_EQ(fill[0].Int(3), 100);
  SetBlending(0, 255);
  ResetClipRect();
  DeleteGraphHandle(small);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, TiledDrawsCoverTheirRectangleWithTheLattice) {
  int g = LoadSprite();
  int tile = CreateSubGraph(0, 0, 32, 32, g);
  ASSERT_GT(tile, 0);
  // A 32 x 32 graph into (0, 0)-(640, 480) at scale 1, offset (5, 7): the
  // diagonal is 800, n = trunc(800 / 32 + 2) = 27 tiles a side, and the
  // first tile's corner is the centre moved by (-5 - 27 * 32 / 2, -7 - 432).
  SetClipRect(100, 100, 120, 120);  // the tiles ignore the caller's area
  EXPECT_EQ(DrawGraphTiled(0, 0, 640, 480, 5, 7, 1.0, 0.0, tile, 0), 0);
  RECT area = DrawArea();
  EXPECT_EQ(area.left, 100);
  EXPECT_EQ(area.right, 120);
  const int x0 = 320 - 5 - 432, y0 = 240 - 7 - 432;
  auto mod = [](int a, int m) { return ((a % m) + m) % m; };
  EXPECT_TRUE(ScreenEquals(640, 480, [&](int x, int y) { return sprite_.At(mod(x - x0, 32), mod(y - y0, 32)); }));

  // Reversed corners and a rectangle inside the screen: only it is drawn.
  ClearScreen(kBackground);
  ResetClipRect();
  EXPECT_EQ(DrawGraphTiled(150, 90, 50, 10, -3, 40, 2.0, 0.0, tile, 0), 0);
  // n = trunc(sqrt(80^2 + 100^2) / 64 + 2) = 4, raised to 5; centre (100, 50).
  const int tx = -3 % 32, ty = 40 % 32;
  const double ox = -tx - (5 * 32) / 2, oy = -ty - (5 * 32) / 2;
  const int bx = static_cast<int>(100 + ox * 2), by = static_cast<int>(50 + oy * 2);
  EXPECT_TRUE(ScreenEquals(200, 120, [&](int x, int y) {
    if (x < 50 || x >= 150 || y < 10 || y >= 90) return kBackground;
    return sprite_.At(mod(x - bx, 64) / 2, mod(y - by, 64) / 2);
  }));

  // Nothing to draw: zero-sized rectangle, scale 0 or less, sub-pixel tiles.
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphTiled(0, 0, 0, 100, 0, 0, 1.0, 0.0, tile, 0), 0);
  EXPECT_EQ(DrawGraphTiled(0, 0, 100, 100, 0, 0, 0.0, 0.0, tile, 0), 0);
  EXPECT_EQ(DrawGraphTiled(0, 0, 100, 100, 0, 0, -1.0, 0.3, tile, 0), 0);
  EXPECT_EQ(DrawGraphTiled(0, 0, 100, 100, 0, 0, 0.01, 0.0, tile, 0), 0);
  EXPECT_EQ(DrawGraphTiled(0, 0, 100, 100, 0, 0, 1.0, 0.0, -1, 0), -1);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  // A huge rectangle costs only what the screen shows.
  EXPECT_EQ(DrawGraphTiled(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, 1.0, 0.3, tile, 0), 0);

  // A device receives the lattice as rotated quads (flag 1), one per tile
  // that can reach the rectangle.
  {
    RecorderScope scope;
    scope.recorder.MarkDeviceTextured(g);
    EXPECT_EQ(DrawGraphTiled(0, 0, 64, 64, 0, 0, 1.0, 0.5, tile, 1), 0);
    auto quads = scope.recorder.Named("DrawImageQuadF");
    ASSERT_FALSE(quads.empty());
    float s, c;
    SineCosineF(0.5f, &s, &c);
    for (const auto& q : quads) {
      EXPECT_NEAR(q.Float(2) - q.Float(0), 32 * c, 1e-3);
      EXPECT_NEAR(q.Float(3) - q.Float(1), 32 * s, 1e-3);
      EXPECT_EQ(q.Int(10), 1);
      EXPECT_EQ(q.Int(11), 1);
    }
    RECT after = DrawArea();
    EXPECT_EQ(after.right, 640);
  }
  DeleteGraphHandle(tile);
  DeleteGraphHandle(g);
}
