// Triangles, four-cornered shapes, rounded rectangles and the anti-aliased
// shapes: pixel-exact software results on the 32-bit software screen, and
// with the recording back end the geometry the device receives (positions
// and texture coordinates computed here from the documented offsets), the
// coverage textures and the settings in force while a shape draws.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "DrawTestSupport.h"
#include "KvBaseFunction.h"
#include "KvDrawShape.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;
using drawtest::DrawArea;

// The settings a shape may change for its duration.
struct Settings {
  int blendMode, blendParam, drawMode;
  uint32_t bright;
  bool operator==(const Settings&) const = default;
};
Settings Current() {
  const GraphicsSystemState& g = GraphicsSystem;
  return Settings{g.blendMode, g.blendParam, g.drawMode, g.drawBright & 0xFFFFFFu};
}

// A recorder that also notes the settings in force at each textured draw.
class CapturingRecorder : public kvtest::BackendRecorder {
 public:
  std::vector<Settings> atDraw;
  std::vector<const GraphHandleData*> graphs;
  int DrawImageQuadUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend) override {
    atDraw.push_back(Current());
    graphs.push_back(graph);
    return BackendRecorder::DrawImageQuadUV(batch, graph, blend);
  }
  int DrawImageTriangleUV(const TexturedTriangleBatch* batch, GraphHandleData* graph,
                          GraphHandleData* blend) override {
    atDraw.push_back(Current());
    graphs.push_back(graph);
    return BackendRecorder::DrawImageTriangleUV(batch, graph, blend);
  }
};

class PolygonShapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_.Start("kvpolys"); }
  static void TearDownTestSuite() { suite_.Stop(); }
  void SetUp() override {
    SetBlending(0, 255);
    SetBrightness(255, 255, 255);
    SetTextureFilter(0);
    ASSERT_EQ(0, SetClipRect(0, 0, GraphicsSystem.targetWidth, GraphicsSystem.targetHeight));
    GraphicsSystem.halfPixelCentres = 0;
    GraphicsSystem.transform2DOn = 0;
    ClearScreen(0);
  }
  void TearDown() override {
    GraphicsSystem.halfPixelCentres = 0;
    GraphicsSystem.transform2DOn = 0;
  }

  static MEMIMG& Screen() { return GraphicsSystem.softwareScreen; }
  static uint32_t ScreenPixel(int x, int y) { return MemImg_ReadPixel(&Screen(), x, y) & 0x00FFFFFFu; }
  static void ClearScreen(uint32_t rgb) { MemImg_FillRaw(&Screen(), nullptr, rgb); }
  static std::vector<uint32_t> Capture(int w = 96, int h = 96) {
    std::vector<uint32_t> out;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) out.push_back(ScreenPixel(x, y));
    return out;
  }
  static Pixels Drawn(int w = 96, int h = 96) {
    Pixels s;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (ScreenPixel(x, y) != 0) s.insert({x, y});
    return s;
  }
  // A pattern to see any stray write.
  static void PatternScreen() {
    for (int y = 0; y < 96; y++)
      for (int x = 0; x < 96; x++) {
        const RECT one{x, y, x + 1, y + 1};
        MemImg_FillRaw(&Screen(), &one, static_cast<uint32_t>(x * 2 + y * 512 + 7));
      }
  }

  // The coverage textures made before a recorder scope, so that the scope
  // can mark them as living in device textures.
  static std::vector<int> CoverageGraphs() {
    std::vector<int> out;
    for (int flag = 0; flag < 2; flag++)
      for (int h : {Graphics_GetAAFillTexture(flag), Graphics_GetAALineTexture(flag),
                    Graphics_GetAAOutlineTexture(flag), Graphics_GetAAFrameTexture(flag)})
        out.push_back(h);
    return out;
  }

  static drawtest::SuiteGraphics suite_;
};
drawtest::SuiteGraphics PolygonShapeTest::suite_;

// A recorder scope whose textured draws also note the settings.
struct DeviceScope {
  kvtest::RecorderScope scope;
  CapturingRecorder rec;
  explicit DeviceScope(const std::vector<int>& coverage) {
    Backend_Recorder = &rec;
    for (int h : coverage) rec.MarkDeviceTextured(h);
  }
  ~DeviceScope() { rec.UnmarkAll(); }
  // The vertices of the index-th textured draw (quads or triangles).
  std::vector<QuadVertex> Vertices(size_t index) const {
    std::vector<QuadVertex> out;
    size_t seen = 0;
    for (const auto& c : rec.calls)
      if (c.name == "DrawImageQuadUV" || c.name == "DrawImageTriangleUV")
        if (seen++ == index) return c.Copy<QuadVertex>(0);
    return out;
  }
  size_t Textured(const char* name) const { return rec.Named(name).size(); }
};

::testing::AssertionResult Near(const QuadVertex& v, float x, float y, float tolerance = 1e-4f) {
  if (std::fabs(v.x - x) <= tolerance && std::fabs(v.y - y) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << v.x << ", " << v.y << ") not (" << x << ", " << y << ")";
}
::testing::AssertionResult Same(const QuadVertex& v, float x, float y, float u, float w) {
  if (v.x == x && v.y == y && v.u == u && v.v == w) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << v.x << ", " << v.y << " | " << v.u << ", " << v.v << ") not (" << x
                                       << ", " << y << " | " << u << ", " << w << ")";
}
std::set<float> Xs(const std::vector<QuadVertex>& v) {
  std::set<float> s;
  for (const auto& q : v) s.insert(q.x);
  return s;
}
std::set<float> Ys(const std::vector<QuadVertex>& v) {
  std::set<float> s;
  for (const auto& q : v) s.insert(q.y);
  return s;
}
bool Finite(const std::vector<QuadVertex>& v) {
  for (const auto& q : v)
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Software path

TEST_F(PolygonShapeTest, SoftwareTrianglesAndQuads) {
  const uint32_t white = MakeScreenColor(255, 255, 255);
  // Right triangle with a 45-degree side: row y runs from the left leg to the
  // column where the slanted edge crosses that row's pixel centres.
  EXPECT_EQ(0, DrawTriangleShape(10, 10, 30, 10, 10, 30, white, 1));
  Pixels want;
  for (int y = 10; y < 30; y++)
    for (int x = 10; x <= 30 - (y - 10); x++) want.insert({x, y});
  EXPECT_EQ(want, Drawn());

  // The outline: three one-pixel lines, each without its end point; fill 2
  // draws the outline, not the fill.
  ClearScreen(0);
  EXPECT_EQ(0, Graphics_SoftTriangle(10, 10, 30, 10, 10, 30, white, 2));
  want.clear();
  for (int k = 0; k < 20; k++) want.insert({10 + k, 10}), want.insert({30 - k, 10 + k}), want.insert({10, 30 - k});
  EXPECT_EQ(want, Drawn());
  ClearScreen(0);
  EXPECT_EQ(0, DrawTriangleShape(10, 10, 30, 10, 10, 30, white, 0));
  EXPECT_EQ(want, Drawn());

  // The filled square: two triangles sharing the diagonal, each pixel blended
  // once (alpha 128 over black gives the same value everywhere).
  ClearScreen(0);
  SetBlending(1, 128);
  EXPECT_EQ(0, DrawQuadShape(10, 10, 30, 10, 30, 30, 10, 30, white, 1));
  want.clear();
  for (int y = 10; y < 30; y++)
    for (int x = 10; x <= 30; x++) want.insert({x, y});
  EXPECT_EQ(want, Drawn());
  const uint32_t once = ScreenPixel(12, 12);
  EXPECT_NE(0u, once);
  EXPECT_NE(white & 0xFFFFFFu, once);
  for (auto [x, y] : want) ASSERT_EQ(once, ScreenPixel(x, y)) << x << "," << y;

  // The outline of a four-cornered shape: four lines without end points.
  SetBlending(0, 255);
  ClearScreen(0);
  EXPECT_EQ(0, DrawQuadShape(10, 10, 30, 10, 30, 30, 10, 30, white, 0));
  want.clear();
  for (int k = 0; k < 20; k++)
    want.insert({10 + k, 10}), want.insert({30, 10 + k}), want.insert({30 - k, 30}), want.insert({10, 30 - k});
  EXPECT_EQ(want, Drawn());

  // An empty draw area draws nothing.
  ClearScreen(0);
  ASSERT_EQ(0, SetClipRect(5, 5, 5, 40));
  EXPECT_EQ(0, DrawTriangleShape(10, 10, 30, 10, 10, 30, white, 1));
  EXPECT_EQ(0, DrawQuadShape(10, 10, 30, 10, 30, 30, 10, 30, white, 1));
  EXPECT_TRUE(Drawn().empty());
}

// The rounded rectangle as its parts say: three rectangles, then four
// ellipses each clipped to its corner's box.
void DrawRoundedByParts(int x1, int y1, int x2, int y2, int rx, int ry, uint32_t c, int fill, RECT area) {
  const int L = x1 + rx, R = x2 - rx, T = y1 + ry, B = y2 - ry;
  // Each edge clamped into the caller's area.
  auto clipped = [&](int l, int t, int r, int b) {
    auto cx = [&](int v) { return std::clamp<int>(v, area.left, area.right); };
    auto cy = [&](int v) { return std::clamp<int>(v, area.top, area.bottom); };
    SetClipRect(cx(l), cy(t), cx(r), cy(b));
  };
  if (fill) {
    clipped(area.left, area.top, area.right, area.bottom);
    DrawFilledRectangle(L, y1, R, y2, c);
    DrawFilledRectangle(x1, T, L, B, c);
    DrawFilledRectangle(R, T, x2, B, c);
  } else {
    clipped(L, y1, R, y2);
    DrawRectangleOutline(x1, y1, x2, y2, c, 1);
    clipped(x1, T, L, B);
    DrawRectangleOutline(x1, y1, x2, y2, c, 1);
    clipped(R, T, x2, B);
    DrawRectangleOutline(x1, y1, x2, y2, c, 1);
  }
  clipped(x1, y1, L, T);
  DrawEllipseShape(L, T, rx, ry, c, fill, 1);
  clipped(R, y1, x2, T);
  DrawEllipseShape(R - 1, T, rx, ry, c, fill, 1);
  clipped(x1, B, L, y2);
  DrawEllipseShape(L, B - 1, rx, ry, c, fill, 1);
  clipped(R, B, x2, y2);
  DrawEllipseShape(R - 1, B - 1, rx, ry, c, fill, 1);
  SetClipRect(area.left, area.top, area.right, area.bottom);
}

TEST_F(PolygonShapeTest, SoftwareRoundedRectangles) {
  const uint32_t c = MakeScreenColor(250, 200, 100);
  const RECT full{0, 0, GraphicsSystem.targetWidth, GraphicsSystem.targetHeight};
  struct Case {
    int x1, y1, x2, y2, rx, ry;  // as called
    int ex1, ey1, ex2, ey2, erx, ery;  // the shape it must be
  };
  const Case cases[] = {
      {10, 10, 20, 40, 8, 8, 10, 10, 20, 40, 5, 8},      // radius x cut to half the width
      {20, 40, 10, 10, 8, 8, 10, 10, 20, 40, 5, 8},      // corners in reverse order
      {40, 10, 80, 50, 0, 0, 40, 10, 80, 50, 1, 1},      // radii 0 drawn as 1
      {30, 50, 90, 90, 12, 9, 30, 50, 90, 90, 12, 9},
  };
  for (int fill : {1, 0}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.x1 << "," << k.y1 << " fill " << fill);
      ClearScreen(0);
      EXPECT_EQ(0, DrawRoundedRectangle(k.x1, k.y1, k.x2, k.y2, k.rx, k.ry, c, fill));
      EXPECT_EQ(full.right, DrawArea().right);
      const auto got = Capture();
      ClearScreen(0);
      DrawRoundedByParts(k.ex1, k.ey1, k.ex2, k.ey2, k.erx, k.ery, c, fill, full);
      EXPECT_TRUE(got == Capture());
      EXPECT_FALSE(Drawn().empty());
    }
  }
  // A draw area of its own: nothing outside it, and the area (in all its
  // forms) as it was afterwards.
  for (int fill : {1, 0}) {
    ClearScreen(0);
    ASSERT_EQ(0, SetClipRect(15, 20, 70, 60));
    const RECT area = DrawArea();
    const float areaF[4] = {GraphicsSystem.drawAreaF[0], GraphicsSystem.drawAreaF[1], GraphicsSystem.drawAreaF[2],
                            GraphicsSystem.drawAreaF[3]};
    EXPECT_EQ(0, DrawRoundedRectangle(10, 10, 90, 80, 10, 10, c, fill));
    EXPECT_EQ(area.left, DrawArea().left);
    EXPECT_EQ(area.top, DrawArea().top);
    EXPECT_EQ(area.right, DrawArea().right);
    EXPECT_EQ(area.bottom, DrawArea().bottom);
    for (int i = 0; i < 4; i++) EXPECT_EQ(areaF[i], GraphicsSystem.drawAreaF[i]);
    EXPECT_EQ(0, GraphicsSystem.emptyDrawArea);
    for (auto [x, y] : Drawn()) ASSERT_TRUE(x >= 15 && x < 70 && y >= 20 && y < 60) << x << "," << y << " " << fill;
    const auto got = Capture();
    ClearScreen(0);
    DrawRoundedByParts(10, 10, 90, 80, 10, 10, c, fill, area);
    const auto want = Capture();
    for (size_t i = 0, shown = 0; i < want.size() && shown < 8; i++)
      if (want[i] != got[i]) ADD_FAILURE() << i % 96 << "," << i / 96 << " " << got[i] << " not " << want[i], shown++;
    // The software clip is the caller's again: a point outside stays out.
    ClearScreen(0);
    DrawPoint(80, 70, c);
    EXPECT_EQ(0u, ScreenPixel(80, 70));
    ASSERT_EQ(0, SetClipRect(0, 0, full.right, full.bottom));
  }
}

TEST_F(PolygonShapeTest, SoftwareAntialiasedShapesChangeNothingButTheFallbacksDraw) {
  // Anti-aliased shapes are textured batches, which the software renderer
  // does not draw; the set-up and restore still run.
  SetBlending(10, 128);
  SetBrightness(128, 128, 128);
  const Settings before = Current();
  PatternScreen();
  const auto screen = Capture();
  const uint32_t red = MakeScreenColor(255, 0, 0);
  EXPECT_EQ(0, DrawLineSegmentAntialiased(10, 20, 50, 20, red, 1));
  EXPECT_EQ(0, DrawLineSegmentAntialiased(10, 20, 50, 60, red, 4));
  EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 50, 40, red, 1, 1));
  EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 50, 40, red, 0, 6));
  EXPECT_EQ(0, DrawTriangleShapeAntialiased(10, 10, 60, 10, 10, 50, red, 1, 1));
  EXPECT_EQ(0, DrawQuadShapeAntialiased(10, 10, 50, 10, 50, 40, 10, 40, red, 0, 6));
  EXPECT_EQ(0, DrawCircleShapeAntialiased(50, 50, 10, 32, red, 1, 1, 0));
  EXPECT_EQ(0, DrawEllipseShapeAntialiased(50, 50, 10, 5, 32, red, 0, 3));
  EXPECT_EQ(0, DrawRoundedRectangleAntialiased(10, 10, 60, 40, 5, 5, 8, red, 1, 1));
  EXPECT_TRUE(before == Current());
  EXPECT_TRUE(screen == Capture());

  // The fallbacks: the plain shape at the caller's corners and colour.
  SetBlending(0, 255);
  SetBrightness(255, 255, 255);
  struct Fallback {
    std::function<int()> aa, plain;
  };
  const uint32_t c = MakeScreenColor(30, 200, 90);
  const Fallback fallbacks[] = {
      // Twice the area 100 is below 122.47.
      {[&] { return DrawTriangleShapeAntialiased(10, 10, 20, 10, 10, 20, c, 1, 1); },
       [&] { return DrawTriangleShape(10, 10, 20, 10, 10, 20, c, 1); }},
      // An edge of length 4 (under 5) in a filled four-cornered shape.
      {[&] { return DrawQuadShapeAntialiased(10, 10, 14, 10, 14, 40, 10, 40, c, 1, 1); },
       [&] { return DrawQuadShape(10, 10, 14, 10, 14, 40, 10, 40, c, 1); }},
      // A thin outline edge of 3.9 (under 4); corners truncated.
      {[&] { return DrawTriangleShapeAntialiased(10.7f, 10, 14.6f, 10, 10.7f, 50.9f, c, 0, 1); },
       [&] { return DrawTriangleShape(10, 10, 14, 10, 10, 50, c, 0); }},
      // Three corners on one line: no corner to build.
      {[&] { return DrawQuadShapeAntialiased(10, 10, 40, 10, 70, 10, 40, 50, c, 1, 1); },
       [&] { return DrawQuadShape(10, 10, 40, 10, 70, 10, 40, 50, c, 1); }},
  };
  for (const Fallback& f : fallbacks) {
    ClearScreen(0);
    EXPECT_EQ(0, f.aa());
    const auto got = Capture();
    ClearScreen(0);
    EXPECT_EQ(0, f.plain());
    EXPECT_FALSE(Drawn().empty());
    EXPECT_TRUE(got == Capture());
  }
}

// ---------------------------------------------------------------------------
// Coverage textures

TEST_F(PolygonShapeTest, CoverageTexturesHoldTheirShapes) {
  struct Texture {
    int (*get)(int);
    int size;
    bool (*covered)(int x, int y);
  };
  const Texture textures[] = {
      {Graphics_GetAAFillTexture, 8, [](int x, int y) { return x >= 2 && x <= 5 && y >= 2 && y <= 5; }},
      {Graphics_GetAALineTexture, 8, [](int x, int y) { return x == 2 && y >= 2 && y <= 5; }},
      {Graphics_GetAAOutlineTexture, 16,
       [](int x, int y) {
         return x >= 2 && x <= 13 && y >= 2 && y <= 13 && (x == 2 || x == 13 || y == 2 || y == 13);
       }},
      {Graphics_GetAAFrameTexture, 16,
       [](int x, int y) {
         return x >= 2 && x <= 13 && y >= 2 && y <= 13 && !(x >= 6 && x <= 9 && y >= 6 && y <= 9);
       }},
  };
  for (const Texture& t : textures) {
    for (int flag = 0; flag < 2; flag++) {
      const int handle = t.get(flag);
      GraphHandleData* graph = Graph_Lookup(handle, 0);
      ASSERT_NE(nullptr, graph);
      ASSERT_EQ(t.size, graph->width);
      // The textures are made at 16 bits: R5G6B5 with the alpha in bits 16-23.
      for (int y = 0; y < t.size; y++)
        for (int x = 0; x < t.size; x++) {
          const uint32_t p = MemImg_ReadPixel(&graph->memImg, x, y);
          const int a = (p >> 16) & 0xFF, r = ((p >> 11) & 31) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63,
                    b = (p & 31) * 255 / 31;
          const int c = t.covered(x, y) ? 255 : 0;
          const int white = flag ? c : 255;
          ASSERT_TRUE(r == white && g == white && b == white && a == c)
              << t.size << " flag " << flag << " at " << x << "," << y << ": " << r << " " << g << " " << b << " " << a;
        }
    }
    EXPECT_NE(t.get(0), t.get(1));
  }
}

// ---------------------------------------------------------------------------
// Device path (recording back end)

TEST_F(PolygonShapeTest, DevicePlainShapes) {
  const auto coverage = CoverageGraphs();
  ASSERT_EQ(0, SetClipRect(0, 0, GraphicsSystem.targetWidth, GraphicsSystem.targetHeight));
  {
    DeviceScope d(coverage);
    EXPECT_EQ(0, DrawTriangleShape(1, 2, 3, 4, 5, 6, 0x123456, 1));
    EXPECT_EQ(0, DrawQuadShape(1, 2, 3, 4, 5, 6, 7, 8, 0x654321, 0));
    auto t = d.rec.Named("DrawTriangle").at(0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(i + 1, t.Int(i));
    EXPECT_EQ(0x123456, t.Int(6));
    EXPECT_EQ(1, t.Int(7));
    auto q = d.rec.Named("DrawQuad").at(0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(i + 1, q.Int(i));
    EXPECT_EQ(0, q.Int(9));
    d.rec.SetResult("DrawTriangle", -1);
    EXPECT_EQ(-1, DrawTriangleShape(1, 2, 3, 4, 5, 6, 0, 1));

    // The rounded rectangle: three filled rectangles and four ellipses; the
    // outline draws the rectangle outline three times under three draw areas.
    d.rec.Clear();
    EXPECT_EQ(0, DrawRoundedRectangle(10, 10, 60, 40, 5, 5, 0x111111, 1));
    EXPECT_EQ(std::vector<std::string>({"DrawRectFilled", "DrawRectFilled", "DrawRectFilled", "DrawEllipse",
                                        "DrawEllipse", "DrawEllipse", "DrawEllipse"}),
              d.rec.DrawNames());
    d.rec.Clear();
    EXPECT_EQ(0, DrawRoundedRectangle(10, 10, 60, 40, 5, 5, 0x111111, 0));
    auto areas = d.rec.Named("SetDrawArea");
    ASSERT_EQ(4u, areas.size());
    EXPECT_EQ(std::vector<int64_t>({15, 10, 55, 40}),
              (std::vector<int64_t>{areas[0].Int(0), areas[0].Int(1), areas[0].Int(2), areas[0].Int(3)}));
    EXPECT_EQ(std::vector<int64_t>({10, 15, 15, 35}),
              (std::vector<int64_t>{areas[1].Int(0), areas[1].Int(1), areas[1].Int(2), areas[1].Int(3)}));
    EXPECT_EQ(3u, d.rec.Named("DrawRectOutline").size());
    // Corner ellipses: centres (L, T), (R - 1, T), (L, B - 1), (R - 1, B - 1).
    auto e = d.rec.Named("DrawEllipse");
    ASSERT_EQ(4u, e.size());
    const int centres[4][2] = {{15, 15}, {54, 15}, {15, 34}, {54, 34}};
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(centres[i][0], e[i].Int(0));
      EXPECT_EQ(centres[i][1], e[i].Int(1));
    }

    // Under a 2D transform: the anti-aliased form, 16 points a corner,
    // thickness 1, none of the plain pieces.
    GraphicsSystem.transform2DOn = 1;
    for (int fill : {1, 0}) {
      d.rec.Clear();
      EXPECT_EQ(0, DrawRoundedRectangle(10, 10, 60, 40, 5, 5, 0x111111, fill));
      auto names = d.rec.DrawNames();
      std::erase(names, std::string("SetTextureFilter"));
      EXPECT_EQ(std::vector<std::string>({fill ? "DrawImageTriangleUV" : "DrawImageQuadUV"}), names);
      // 12n + 6 triangles, or 4n thin quads.
      EXPECT_EQ(fill ? (12u * 16 + 6) * 3 : 4u * 16 * 4, d.Vertices(0).size());
    }
    GraphicsSystem.transform2DOn = 0;
  }
}

TEST_F(PolygonShapeTest, DeviceAntialiasedLines) {
  const auto coverage = CoverageGraphs();
  DeviceScope d(coverage);
  const GraphHandleData* line = Graph_Lookup(Graphics_GetAALineTexture(0), 0);
  const GraphHandleData* fill = Graph_Lookup(Graphics_GetAAFillTexture(0), 0);
  struct Case {
    int centres;
    float thickness;
    std::set<float> xs, ys;
    size_t quads;
    const GraphHandleData* graph;
  };
  const Case cases[] = {
      {1, 1, {8, 11, 49, 52}, {23, 18}, 3, line},
      {0, 1, {7.5f, 10.5f, 48.5f, 51.5f}, {22.5f, 17.5f}, 3, line},
      {1, 4, {8, 11, 49, 52}, {24.5f, 21.5f, 19.5f, 16.5f}, 9, fill},
      {1, NAN, {}, {}, 9, fill},  // the thick form, drawn as computed
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << k.centres << " thickness " << k.thickness);
    GraphicsSystem.halfPixelCentres = k.centres;
    d.rec.Clear();
    d.rec.graphs.clear();
    EXPECT_EQ(0, DrawLineSegmentAntialiased(10, 20, 50, 20, 0xFFFFFF, k.thickness));
    const auto v = d.Vertices(0);
    ASSERT_EQ(k.quads * 4, v.size());
    if (!k.xs.empty()) {
      EXPECT_EQ(k.xs, Xs(v));
    }
    if (!k.ys.empty()) {
      EXPECT_EQ(k.ys, Ys(v));
    }
    EXPECT_EQ(k.graph, d.rec.graphs.at(0));
  }
  // Thin: u = 0 on the +side (y 23), 0.625 on the -side; v along the line.
  GraphicsSystem.halfPixelCentres = 1;
  d.rec.Clear();
  DrawLineSegmentAntialiased(10, 20, 50, 20, 0xFFFFFF, 1);
  const auto v = d.Vertices(0);
  EXPECT_TRUE(Same(v[0], 8, 23, 0, 0));
  EXPECT_TRUE(Same(v[1], 8, 18, 0.625f, 0));
  EXPECT_TRUE(Same(v[2], 11, 23, 0, 0.375f));
  EXPECT_TRUE(Same(v[11], 52, 18, 0.625f, 1));
  // Shorter than 1: nothing drawn, no setting touched.
  SetBlending(4, 99);
  const Settings before = Current();
  d.rec.Clear();
  EXPECT_EQ(0, DrawLineSegmentAntialiased(10, 20, 10.5f, 20.5f, 0xFF0000, 1));
  EXPECT_TRUE(d.rec.calls.empty());
  EXPECT_TRUE(before == Current());
}

TEST_F(PolygonShapeTest, DeviceAntialiasedRectangles) {
  const auto coverage = CoverageGraphs();
  DeviceScope d(coverage);
  GraphicsSystem.halfPixelCentres = 1;
  // Fill: the same batch whatever the order of the corners.
  std::vector<QuadVertex> first;
  for (auto c : std::vector<std::array<float, 4>>{{10, 20, 50, 40}, {50, 40, 10, 20}, {50, 20, 10, 40}}) {
    d.rec.Clear();
    EXPECT_EQ(0, DrawRectangleAntialiased(c[0], c[1], c[2], c[3], 0xFFFFFF, 1, 1));
    const auto v = d.Vertices(0);
    ASSERT_EQ(9u * 4, v.size());
    EXPECT_EQ((std::set<float>{8, 11, 49, 52}), Xs(v));
    EXPECT_EQ((std::set<float>{18, 21, 39, 42}), Ys(v));
    EXPECT_TRUE(Same(v[0], 11, 18, 0.375f, 0));
    EXPECT_TRUE(Same(v[1], 8, 18, 0, 0));
    EXPECT_TRUE(Same(v[2], 11, 21, 0.375f, 0.375f));
    EXPECT_TRUE(Same(v[3], 8, 21, 0, 0.375f));
    if (first.empty()) first = v;
    EXPECT_EQ(0, std::memcmp(first.data(), v.data(), v.size() * sizeof(QuadVertex)));
  }
  // Outline, thickness 1: 8 cells of the outline texture, 0.5 lower on the
  // other pixel convention.
  for (int centres : {1, 0}) {
    GraphicsSystem.halfPixelCentres = centres;
    const float o = centres ? 0.0f : 0.5f;
    d.rec.Clear();
    d.rec.graphs.clear();
    EXPECT_EQ(0, DrawRectangleAntialiased(50, 20, 10, 40, 0xFFFFFF, 0, 1));
    const auto v = d.Vertices(0);
    ASSERT_EQ(8u * 4, v.size());
    EXPECT_EQ((std::set<float>{8 - o, 12 - o, 48 - o, 52 - o}), Xs(v));
    EXPECT_EQ((std::set<float>{18 - o, 22 - o, 38 - o, 42 - o}), Ys(v));
    EXPECT_EQ(Graph_Lookup(Graphics_GetAAOutlineTexture(0), 0), d.rec.graphs.at(0));
  }
  // Outline, thickness 6: outer and inner grids and four solid quads.
  GraphicsSystem.halfPixelCentres = 1;
  d.rec.Clear();
  d.rec.graphs.clear();
  EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 50, 40, 0xFFFFFF, 0, 6));
  const auto v = d.Vertices(0);
  ASSERT_EQ(20u * 4, v.size());
  EXPECT_EQ((std::set<float>{5.5f, 9.5f, 50.5f, 54.5f, 12.5f, 15.5f, 44.5f, 47.5f}), Xs(v));
  EXPECT_EQ((std::set<float>{15.5f, 19.5f, 40.5f, 44.5f, 22.5f, 25.5f, 34.5f, 37.5f}), Ys(v));
  EXPECT_EQ(Graph_Lookup(Graphics_GetAAFrameTexture(0), 0), d.rec.graphs.at(0));
  // Cell (0, 0) of the outer grid, then of the inner grid.
  EXPECT_TRUE(Same(v[0], 9.5f, 15.5f, 0.25f, 0));
  EXPECT_TRUE(Same(v[4], 15.5f, 22.5f, 0.5f, 0.3125f));
  // The top solid quad, all at texel (0.3125, 0.3125).
  EXPECT_TRUE(Same(v[64], 9.5f, 19.5f, 0.3125f, 0.3125f));
  EXPECT_TRUE(Same(v[67], 50.5f, 22.5f, 0.3125f, 0.3125f));
  // Degenerate rectangles: nothing.
  d.rec.Clear();
  EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 10, 40, 0xFFFFFF, 1, 1));
  EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 50, 20, 0xFFFFFF, 0, 1));
  EXPECT_TRUE(d.rec.calls.empty());
}

TEST_F(PolygonShapeTest, DeviceAntialiasedTrianglesAndQuads) {
  const auto coverage = CoverageGraphs();
  DeviceScope d(coverage);
  GraphicsSystem.halfPixelCentres = 1;
  // The filled triangle, both corner orders.
  std::vector<QuadVertex> first;
  for (bool reversed : {false, true}) {
    d.rec.Clear();
    if (reversed) EXPECT_EQ(0, DrawTriangleShapeAntialiased(10, 10, 10, 50, 60, 10, 0xFFFFFF, 1, 1));
    else EXPECT_EQ(0, DrawTriangleShapeAntialiased(10, 10, 60, 10, 10, 50, 0xFFFFFF, 1, 1));
    ASSERT_EQ(1u, d.Textured("DrawImageTriangleUV"));
    const auto v = d.Vertices(0);
    ASSERT_EQ(13u * 3, v.size());
    // The corner quad at P1 as two triangles: (11, 8), (8, 8), (11, 11) and
    // (8, 11), (11, 11), (8, 8).
    EXPECT_TRUE(Same(v[0], 11, 8, 0.375f, 0));
    EXPECT_TRUE(Same(v[1], 8, 8, 0, 0));
    EXPECT_TRUE(Same(v[2], 11, 11, 0.375f, 0.375f));
    EXPECT_TRUE(Same(v[3], 8, 11, 0, 0.375f));
    // The inside.
    EXPECT_TRUE(Near(v[36], 11, 47.919f, 1e-3f));
    EXPECT_TRUE(Near(v[37], 57.149f, 11, 1e-3f));
    EXPECT_TRUE(Near(v[38], 11, 11));
    if (first.empty()) first = v;
    EXPECT_EQ(0, std::memcmp(first.data(), v.data(), v.size() * sizeof(QuadVertex)));
  }
  // The filled square: 9 quads, offset lines at 8, 52 / 11, 49 and 8, 42 /
  // 11, 39; the inside quad last.
  d.rec.Clear();
  EXPECT_EQ(0, DrawQuadShapeAntialiased(10, 10, 50, 10, 50, 40, 10, 40, 0xFFFFFF, 1, 1));
  auto v = d.Vertices(0);
  ASSERT_EQ(9u * 4, v.size());
  EXPECT_EQ((std::set<float>{8, 11, 49, 52}), Xs(v));
  EXPECT_EQ((std::set<float>{8, 11, 39, 42}), Ys(v));
  EXPECT_TRUE(Same(v[32], 49, 39, 0.375f, 0.375f));
  EXPECT_TRUE(Same(v[33], 11, 39, 0.375f, 0.375f));
  EXPECT_TRUE(Same(v[34], 49, 11, 0.375f, 0.375f));
  EXPECT_TRUE(Same(v[35], 11, 11, 0.375f, 0.375f));
  // The square's thick outline: 48 quads; the corner grid at P1 on the lines
  // 5.5, 9.5, 11.5, 15.5 both ways.
  d.rec.Clear();
  d.rec.graphs.clear();
  EXPECT_EQ(0, DrawQuadShapeAntialiased(10, 10, 50, 10, 50, 40, 10, 40, 0xFFFFFF, 0, 6));
  v = d.Vertices(0);
  ASSERT_EQ(48u * 4, v.size());
  std::set<float> xs, ys;
  for (int i = 0; i < 9 * 4; i++) xs.insert(v[i].x), ys.insert(v[i].y);
  EXPECT_EQ((std::set<float>{5.5f, 9.5f, 11.5f, 15.5f}), xs);
  EXPECT_EQ((std::set<float>{5.5f, 9.5f, 11.5f, 15.5f}), ys);
  EXPECT_EQ(Graph_Lookup(Graphics_GetAAFrameTexture(0), 0), d.rec.graphs.at(0));
  // The inner corner cell (2, 2) uses 0.3125 and 0.5.
  EXPECT_TRUE(Same(v[8 * 4 + 1], 11.5f, 11.5f, 0.3125f, 0.3125f));
  EXPECT_TRUE(Same(v[8 * 4 + 2], 15.5f, 15.5f, 0.5f, 0.5f));

  // Thin outlines: 6 quads of the outline texture; an edge of exactly 4 is
  // kept, one of 3.9 falls back to the plain outline at truncated corners.
  d.rec.Clear();
  EXPECT_EQ(0, DrawTriangleShapeAntialiased(10, 10, 14, 10, 10, 50, 0xFFFFFF, 0, 1));
  EXPECT_EQ(6u * 4, d.Vertices(0).size());
  EXPECT_TRUE(d.rec.Named("DrawTriangle").empty());
  d.rec.Clear();
  EXPECT_EQ(0, DrawTriangleShapeAntialiased(10, 10, 13.9f, 10, 10, 50, 0xABCDEF, 0, 1));
  EXPECT_EQ(0u, d.Textured("DrawImageQuadUV"));
  auto t = d.rec.Named("DrawTriangle").at(0);
  EXPECT_EQ(std::vector<int64_t>({10, 10, 13, 10, 10, 50, 0xABCDEF, 0}),
            (std::vector<int64_t>{t.Int(0), t.Int(1), t.Int(2), t.Int(3), t.Int(4), t.Int(5), t.Int(6), t.Int(7)}));
  // A small filled triangle falls back filled, with the caller's corners and
  // colour even on the other pixel convention, and the plain shape's result.
  GraphicsSystem.halfPixelCentres = 0;
  d.rec.Clear();
  d.rec.SetResult("DrawTriangle", -1);
  EXPECT_EQ(-1, DrawTriangleShapeAntialiased(10, 10, 20, 10, 10, 20, 0x123456, 1, 1));
  t = d.rec.Named("DrawTriangle").at(0);
  EXPECT_EQ(std::vector<int64_t>({10, 10, 20, 10, 10, 20, 0x123456, 1}),
            (std::vector<int64_t>{t.Int(0), t.Int(1), t.Int(2), t.Int(3), t.Int(4), t.Int(5), t.Int(6), t.Int(7)}));
  d.rec.SetResult("DrawTriangle", 0);
  GraphicsSystem.halfPixelCentres = 1;
  // A four-cornered shape with an edge of 4 falls back filled.
  d.rec.Clear();
  EXPECT_EQ(0, DrawQuadShapeAntialiased(10, 10, 14, 10, 14, 40, 10, 40, 0xFFFFFF, 1, 1));
  EXPECT_EQ(1u, d.rec.Named("DrawQuad").size());
  // Parallel neighbouring edges, coinciding corners, non-finite corners or
  // thickness: the plain shape, never a non-finite vertex.
  struct Bad {
    float c[8];
    int fill;
    float thickness;
  };
  const Bad bad[] = {
      {{10, 10, 40, 10, 70, 10, 40, 50}, 1, 1},
      {{10, 10, 40, 10, 70, 10, 40, 50}, 0, 6},
      {{10, 10, 60, 10, 60, 60, 60, 60}, 0, -7},
      {{10, 10, 60, 10, 60, 60, NAN, 60}, 1, 1},
      {{10, 10, 60, 10, 60, 60, 10, 60}, 0, NAN},
  };
  for (const Bad& b : bad) {
    d.rec.Clear();
    DrawQuadShapeAntialiased(b.c[0], b.c[1], b.c[2], b.c[3], b.c[4], b.c[5], b.c[6], b.c[7], 0xFFFFFF, b.fill,
                             b.thickness);
    for (size_t i = 0; i < 2; i++) EXPECT_TRUE(Finite(d.Vertices(i))) << b.c[6];
    EXPECT_EQ(1u, d.rec.Named("DrawQuad").size() + d.Textured("DrawImageQuadUV")) << b.c[6];
  }
  EXPECT_EQ(1u, d.rec.Named("DrawQuad").size() + d.Textured("DrawImageQuadUV"));
}

TEST_F(PolygonShapeTest, DeviceAntialiasedRoundShapes) {
  const auto coverage = CoverageGraphs();
  DeviceScope d(coverage);
  GraphicsSystem.halfPixelCentres = 1;
  // The filled circle: 12 triangles, the first (100.5, 63), (113, 50.5),
  // (100.5, 60); the other convention has its centre at (100, 50).
  EXPECT_EQ(0, DrawCircleShapeAntialiased(100, 50, 10, 4, 0xFFFFFF, 1, 1, 0));
  auto v = d.Vertices(0);
  ASSERT_EQ(12u * 3, v.size());
  EXPECT_TRUE(Near(v[0], 100.5f, 63));
  EXPECT_TRUE(Near(v[1], 113, 50.5f));
  EXPECT_TRUE(Near(v[2], 100.5f, 60));
  EXPECT_EQ(0.375f, v[0].u);
  EXPECT_EQ(0.0f, v[0].v);
  EXPECT_EQ(0.375f, v[2].v);
  EXPECT_TRUE(Near(v[8], 100.5f, 50.5f));  // the centre
  GraphicsSystem.halfPixelCentres = 0;
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 4, 0xFFFFFF, 1, 1, 0);
  EXPECT_TRUE(Near(d.Vertices(0)[8], 100, 50));
  GraphicsSystem.halfPixelCentres = 1;
  // Start angle 0.5: the outer point 1 at 1.5708 + 0.5.
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 4, 0xFFFFFF, 1, 1, 0.5);
  EXPECT_TRUE(Near(d.Vertices(0)[0], 94.507f, 61.470f, 2e-3f));
  // Rings: radii 13 and 8 (thin), 14, 11, 9, 6 (thick), read at angle 0.
  auto radii = [&](const std::vector<QuadVertex>& q) {
    std::set<float> r;
    for (const auto& p : q)
      if (std::fabs(p.y - 50.5f) < 1e-4f && p.x > 100.5f) r.insert(std::round((p.x - 100.5f) * 1000) / 1000);
    return r;
  };
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 4, 0xFFFFFF, 0, 1, 0);
  v = d.Vertices(0);
  EXPECT_EQ(4u * 4, v.size());
  EXPECT_EQ((std::set<float>{13, 8}), radii(v));
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 4, 0xFFFFFF, 0, 4, 0);
  v = d.Vertices(0);
  EXPECT_EQ(12u * 4, v.size());
  EXPECT_EQ((std::set<float>{14, 11, 9, 6}), radii(v));
  // 1000 segments draw 256; none draw nothing.
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 1000, 0xFFFFFF, 1, 1, 0);
  EXPECT_EQ(768u * 3, d.Vertices(0).size());
  d.rec.Clear();
  DrawCircleShapeAntialiased(100, 50, 10, 0, 0xFFFFFF, 1, 1, 0);
  EXPECT_EQ(0u, d.Textured("DrawImageTriangleUV"));
  // The thin ellipse ring: outer radii 13 and 8, inner 8 and 3.
  d.rec.Clear();
  DrawEllipseShapeAntialiased(100, 50, 10, 5, 4, 0xFFFFFF, 0, 1);
  v = d.Vertices(0);
  ASSERT_EQ(4u * 4, v.size());
  EXPECT_TRUE(Near(v[0], 100.5f, 58.5f));  // outer, point 1 (a quarter turn)
  EXPECT_TRUE(Near(v[1], 113.5f, 50.5f));  // outer, point 0
  EXPECT_TRUE(Near(v[2], 100.5f, 53.5f));  // inner, point 1
  EXPECT_TRUE(Near(v[3], 108.5f, 50.5f));  // inner, point 0

  // Rounded rectangle (10, 10)-(60, 40), radii 5, 3 points a corner.
  struct Round {
    int fill;
    float thickness;
    size_t vertices;
    std::set<float> cornerXs;  // x of the bottom-right corner's points at angle 0
  };
  const Round rounds[] = {
      {1, 1, 42u * 3, {54.5f + 7.5f, 54.5f + 4.5f, 54.5f}},
      {0, 1, 12u * 4, {55 + 7.5f, 55 + 2.5f}},
      {0, 4, 36u * 4, {55 + 9.0f, 55 + 6.0f, 55 + 4.0f, 55 + 1.0f}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(testing::Message() << "fill " << r.fill << " thickness " << r.thickness);
    d.rec.Clear();
    EXPECT_EQ(0, DrawRoundedRectangleAntialiased(10, 10, 60, 40, 5, 5, 3, 0xFFFFFF, r.fill, r.thickness));
    v = d.Vertices(0);
    ASSERT_EQ(r.vertices, v.size());
    EXPECT_TRUE(Finite(v));
    // Point 0 of the bottom-right corner lies at angle 0 on each radius.
    const float bottom = r.fill ? 34.5f : 35.0f;
    std::set<float> xs;
    for (const auto& p : v)
      if (p.x > 54.4f && std::fabs(p.y - bottom) < 1e-4f) xs.insert(p.x);
    EXPECT_EQ(r.cornerXs, xs);
  }
  // Normalisation: reversed corners and radii above half the size or 0, and
  // points per corner 1 and 1000.
  d.rec.Clear();
  DrawRoundedRectangleAntialiased(10, 10, 60, 40, 5, 5, 2, 0xFFFFFF, 1, 1);
  DrawRoundedRectangleAntialiased(60, 40, 10, 10, 5, 5, 1, 0xFFFFFF, 1, 1);
  auto a = d.Vertices(0), b = d.Vertices(1);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(QuadVertex)));
  d.rec.Clear();
  DrawRoundedRectangleAntialiased(10, 10, 60, 40, 1, 1, 64, 0xFFFFFF, 0, 1);
  DrawRoundedRectangleAntialiased(10, 10, 60, 40, 0, -3, 1000, 0xFFFFFF, 0, 1);
  DrawRoundedRectangleAntialiased(10, 10, 60, 40, 100, 100, 5, 0xFFFFFF, 1, 1);
  a = d.Vertices(0), b = d.Vertices(1);
  ASSERT_EQ(4u * 64 * 4, a.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(QuadVertex)));
  // Radii cut to 25 and 15: the fill's top-right corner centre, last in the
  // batch, at (60 - 25.5, 10 + 15.5).
  const auto cut = d.Vertices(2);
  EXPECT_TRUE(Near(cut.back(), 34.5f, 25.5f));
}

TEST_F(PolygonShapeTest, DeviceAntialiasedSettings) {
  const auto coverage = CoverageGraphs();
  DeviceScope d(coverage);
  GraphicsSystem.halfPixelCentres = 1;
  struct Case {
    int blend, param;
    int bright;  // each channel
    uint32_t color;
    Settings drawn;  // blend, param, draw mode, bright at the draw
    int coverageFlag;
  };
  const Case cases[] = {
      {10, 128, 255, 0xFF0000, {1, 128, 1, 0x00FFFF}, 0},
      {4, 77, 255, 0x102030, {11, 255, 1, 0x102030}, 0},
      {0, 255, 128, 0xFF0000, {0, 255, 1, 0x800000}, 0},
      {20, 200, 255, 0x00FF00, {17, 200, 1, 0xFF00FF}, 1},
      {22, 90, 255, 0x0000FF, {22, 90, 1, 0x0000FF}, 1},
      {16, 90, 255, 0x0000FF, {16, 90, 1, 0x0000FF}, 0},
      {23, 90, 255, 0x0000FF, {23, 90, 1, 0x0000FF}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "blend " << k.blend);
    SetBlending(k.blend, k.param);
    SetBrightness(k.bright, k.bright, k.bright);
    SetTextureFilter(0);
    const Settings before = Current();
    d.rec.Clear();
    d.rec.atDraw.clear();
    d.rec.graphs.clear();
    EXPECT_EQ(0, DrawRectangleAntialiased(10, 20, 50, 40, k.color, 1, 1));
    EXPECT_EQ(0, DrawCircleShapeAntialiased(50, 50, 10, 8, k.color, 1, 1, 0));
    ASSERT_EQ(2u, d.rec.atDraw.size());
    EXPECT_TRUE(k.drawn == d.rec.atDraw[0]) << d.rec.atDraw[0].blendMode << " " << std::hex << d.rec.atDraw[0].bright;
    EXPECT_EQ(Graph_Lookup(Graphics_GetAAFillTexture(k.coverageFlag), 0), d.rec.graphs[0]);
    EXPECT_TRUE(before == Current());
    // The filter goes to the device and back.
    auto filters = d.rec.Named("SetTextureFilter");
    ASSERT_EQ(4u, filters.size());
    EXPECT_EQ(1, filters[0].Int(0));
    EXPECT_EQ(0, filters[1].Int(0));
  }
  // Inside a bracket the shapes change neither filter nor blend mode, and the
  // inverted-colour mode still inverts.
  SetBlending(10, 128);
  SetBrightness(255, 255, 255);
  ASSERT_EQ(0, BeginAntiAliasedDraw());
  d.rec.Clear();
  d.rec.atDraw.clear();
  DrawLineSegmentAntialiased(10, 20, 50, 20, 0xFF0000, 1);
  DrawTriangleShapeAntialiased(10, 10, 60, 10, 10, 50, 0x00FF00, 0, 3);
  EXPECT_TRUE(d.rec.Named("SetTextureFilter").empty());
  EXPECT_TRUE(d.rec.Named("BlendModeChanged").empty());
  ASSERT_EQ(2u, d.rec.atDraw.size());
  EXPECT_TRUE((Settings{1, 128, 1, 0x00FFFF}) == d.rec.atDraw[0]);
  EXPECT_TRUE((Settings{1, 128, 1, 0xFF00FF}) == d.rec.atDraw[1]);
  EXPECT_EQ(0xFFFFFFu, GraphicsSystem.drawBright & 0xFFFFFFu);
  ASSERT_EQ(0, EndAntiAliasedDraw());
  EXPECT_EQ(10, GraphicsSystem.blendMode);
}

}  // namespace
