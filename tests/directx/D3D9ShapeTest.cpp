// The Direct3D 9 back end's shapes on the recording device: line end
// adjustment, rectangles sorted and clamped, outline bands against the frame
// worked out here, batch colours, the line batch's chunks, circle and
// ellipse points against their expected pixels, filled rows drawn once and
// clamped, the thick forms' refusal, and 3D shapes after 2D ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "D3D9BatchFixture.h"
#include "KvBaseImage.h"
#include "KvMemImg.h"

namespace {

using Pixel = std::pair<int, int>;

// Calls the shape functions on a device that records its draws, then checks the vertices instead
// of rendered pixels. Drawn() submits the pending batch and gathers the 2D vertices of the
// recorded draws; Points() and QuadPixels() turn them into pixel sets. Records add up over a test,
// so cases call Reset() before the next shape. Tests that look at D3D9Batch.count do so before
// anything submits the batch.
class D3D9ShapeTest : public D3D9BatchFixture {
 protected:
  void SetUp() override {
    D3D9BatchFixture::SetUp();
    GraphicsSystemState& g = GraphicsSystem;
    g.drawArea = RECT{0, 0, 64, 48};
    g.drawAreaF[0] = 0, g.drawAreaF[1] = 0, g.drawAreaF[2] = 64, g.drawAreaF[3] = 48;
    g.depth2D = 0.0f;
    D3D9DrawMore.drawColour = 0xFFFFFFFFu;
  }
  // The 2D vertices of every draw so far (the batch submitted first).
  std::vector<D3D9Vertex2D> Drawn(int primitive = -1) {
    Graphics_D3D9_FlushVertexBatch(0);
    std::vector<D3D9Vertex2D> all;
    for (size_t d = 0; d < device_.draws.size(); ++d) {
      if (primitive >= 0 && device_.draws[d].primitive != primitive) continue;
      // Vertices of another layout, such as those of 3D shapes, have a different size and would be
      // misread as D3D9Vertex2D.
      if (device_.draws[d].stride != static_cast<int>(sizeof(D3D9Vertex2D))) continue;
      for (size_t i = 0; i < device_.draws[d].bytes.size() / sizeof(D3D9Vertex2D); ++i)
        all.push_back(device_.Vertex<D3D9Vertex2D>(d, i));
    }
    return all;
  }
  // The casts drop fractions, and the set merges repeated points, so a pixel drawn twice does not
  // show here.
  std::set<Pixel> Points() {
    std::set<Pixel> out;
    for (const D3D9Vertex2D& v : Drawn(D3DPT_POINTLIST)) out.insert({static_cast<int>(v.x), static_cast<int>(v.y)});
    return out;
  }
  // The pixels the triangle-list quads (A B C D C B) cover, as half-open
  // rectangles [A, D).
  std::set<Pixel> QuadPixels() {
    std::set<Pixel> out;
    std::vector<D3D9Vertex2D> v = Drawn(D3DPT_TRIANGLELIST);
    // Each quad is six vertices, with A first and D fourth. A at (2, 3) and D at (10, 8) cover
    // columns 2-9 and rows 3-7. Quads that overlap merge in the set, so this checks coverage and
    // not how often a pixel is drawn.
    for (size_t q = 0; q + 5 < v.size(); q += 6) {
      for (int y = static_cast<int>(v[q].y); y < static_cast<int>(v[q + 3].y); ++y)
        for (int x = static_cast<int>(v[q].x); x < static_cast<int>(v[q + 3].x); ++x) out.insert({x, y});
    }
    return out;
  }
};

// Only the second end moves, and only on vertical or horizontal lines: from (5, 10) to (5, 20) it
// becomes 19.9, and drawn the other way 10.1. The slanted last case keeps its end exactly.
TEST_F(D3D9ShapeTest, LineEndsMoveATenthTowardTheStart) {
  struct Case {
    int x1, y1, x2, y2;
    float ex, ey;
  } cases[] = {{5, 10, 5, 20, 5, 19.9f}, {5, 20, 5, 10, 5, 10.1f}, {10, 5, 20, 5, 19.9f, 5}, {20, 5, 10, 5, 10.1f, 5},
               {1, 2, 7, 9, 7, 9}};
  for (const Case& c : cases) {
    Reset();
    ASSERT_EQ(D3D9_DrawLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF), 0);
    std::vector<D3D9Vertex2D> v = Drawn(D3DPT_LINELIST);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0].x, static_cast<float>(c.x1));
    EXPECT_FLOAT_EQ(v[1].x, c.ex) << c.x1 << "," << c.y1;
    EXPECT_FLOAT_EQ(v[1].y, c.ey) << c.x1 << "," << c.y1;
  }
  Reset();
  EXPECT_EQ(D3D9_DrawLine(3, 3, 3, 3, 0xFFFFFF), 0);
  EXPECT_EQ(D3D9Batch.count, 0) << "coinciding ends append nothing";
}

TEST_F(D3D9ShapeTest, FilledRectanglesSortClampAndSkip) {
  ASSERT_EQ(D3D9_DrawRectFilled(10, 8, 2, 3, 0xFFFFFF), 0);
  std::set<Pixel> want;
  for (int y = 3; y < 8; ++y)
    for (int x = 2; x < 10; ++x) want.insert({x, y});
  EXPECT_EQ(QuadPixels(), want);
  Reset();
  ASSERT_EQ(D3D9_DrawRectFilled(60, 40, 70, 50, 0xFFFFFF), 0);
  want.clear();
  for (int y = 40; y < 48; ++y)
    for (int x = 60; x < 64; ++x) want.insert({x, y});
  EXPECT_EQ(QuadPixels(), want) << "clamped to the draw area";
  Reset();
  ASSERT_EQ(D3D9_DrawRectFilled(70, 5, 80, 9, 0xFFFFFF), 0);
  EXPECT_EQ(D3D9Batch.count, 0) << "clamped away: nothing appended";
  // The same rectangle outside the area now keeps its six vertices, two triangles. The batch was
  // empty before, so the count is this rectangle's alone.
  GraphicsSystem.transform2DOn = 1;
  ASSERT_EQ(D3D9_DrawRectFilled(70, 5, 80, 9, 0xFFFFFF), 0);
  EXPECT_EQ(D3D9Batch.count, 6) << "a 2D transform clamps nothing";
  GraphicsSystem.transform2DOn = 0;
}

TEST_F(D3D9ShapeTest, OutlinesAreFramesInAnyCornerOrder) {
  // The same two opposite corners in each possible order, so every row must give one and the same
  // frame.
  const int corners[4][4] = {{4, 6, 20, 16}, {20, 16, 4, 6}, {20, 6, 4, 16}, {4, 16, 20, 6}};
  for (int t = 0; t <= 3; ++t) {
    // The frame of the pixels 4-19 x 6-15, t pixels wide: (t - 1) / 2 of
    // them outside, the rest inside (thickness 0 counts as 1).
    const int w = t < 1 ? 1 : t, out = (w - 1) / 2, in = w - out;
    std::set<Pixel> want;
    for (int y = 6 - out; y < 16 + out; ++y) {
      for (int x = 4 - out; x < 20 + out; ++x) {
        // Thickness 0 makes w 1, out 0 and in 1, which leaves the hole at columns 5-18 and rows
        // 7-14.
        const bool hole = x >= 4 + in && x < 20 - in && y >= 6 + in && y < 16 - in;
        if (!hole) want.insert({x, y});
      }
    }
    for (const auto& c : corners) {
      Reset();
      ASSERT_EQ(D3D9_DrawRectOutline(c[0], c[1], c[2], c[3], 0xFFFFFF, t), 0);
      EXPECT_EQ(QuadPixels(), want) << "thickness " << t << " corners " << c[0] << "," << c[1];
    }
  }
}

TEST_F(D3D9ShapeTest, BatchColoursWidenTheScreensChannels) {
  ColorFormat argb{};
  argb.alphaMask = 0xFF000000u, argb.redMask = 0xFF0000u, argb.greenMask = 0xFF00u, argb.blueMask = 0xFFu;
  // The top byte of the input, 0x12, gives way to the alpha passed in, 0x80, while the three
  // colour bytes stay as they are.
  EXPECT_EQ(Graphics_D3D9_Shape_BatchColour(&argb, 0x12345678u, 0x80, true), 0x80345678u);
  ColorFormat rgb565{};
  rgb565.redMask = 0xF800, rgb565.greenMask = 0x07E0, rgb565.blueMask = 0x001F;
  rgb565.redShift = 11, rgb565.greenShift = 5, rgb565.blueShift = 0;
  rgb565.redWidth = 5, rgb565.greenWidth = 6, rgb565.blueWidth = 5;
  // Five bits must spread over the full range of eight. 16 becomes 132, which is 16 << 3 (128)
  // plus 16 >> 2 (4). A plain shift would leave 31 at 248 instead of 255.
  struct Case {
    uint32_t red5;
    uint32_t want;
  } cases[] = {{31, 255}, {16, 132}, {0, 0}};
  for (const Case& c : cases) {
    // Red sits at bit 11 in the 565 input and comes out at bits 16-23, below the alpha in the top
    // byte.
    const uint32_t got = Graphics_D3D9_Shape_BatchColour(&rgb565, c.red5 << 11, 255, true);
    EXPECT_EQ((got >> 16) & 255, c.want) << c.red5;
    EXPECT_EQ(got >> 24, 255u);
  }
}

TEST_F(D3D9ShapeTest, LineBatchesDrawInChunksOf500) {
  // 1001 lines need two full chunks and a last one of a single line, which shows that the
  // remainder is drawn too. The counts are lines, not vertices.
  std::vector<LineRecord> lines(1001, LineRecord{1, 1, 5, 5, 0xFFFFFF, 255});
  ASSERT_EQ(D3D9_DrawLineBatch(lines.data(), 1001), 0);
  ASSERT_EQ(device_.draws.size(), 3u);
  EXPECT_EQ(device_.draws[0].count, 500);
  EXPECT_EQ(device_.draws[1].count, 500);
  EXPECT_EQ(device_.draws[2].count, 1);
  Reset();
  // The pixel is still pending when the empty line batch is called, and the test does not submit
  // it itself, so the one draw comes from that call.
  ASSERT_EQ(D3D9_DrawPixel(3, 3, 0xFFFFFF), 0);
  ASSERT_EQ(D3D9_DrawLineBatch(lines.data(), 0), 0);
  EXPECT_EQ(device_.draws.size(), 1u) << "count 0 draws what was pending";
}

TEST_F(D3D9ShapeTest, CirclesAndEllipsesHitTheirPixels) {
  ASSERT_EQ(D3D9_DrawCircle(20, 20, 1, 0xFFFFFF, 0, 0, 0), 0);
  EXPECT_EQ(Points(), (std::set<Pixel>{{19, 20}, {21, 20}, {20, 19}, {20, 21}}));
  Reset();
  ASSERT_EQ(D3D9_DrawCircle(20, 20, 1, 0xFFFFFF, 0, 1, 1), 0);
  EXPECT_TRUE(Points().empty()) << "both adjust flags: nothing";
  // An ellipse with equal radii must light the same pixels as the circle under each combination of
  // the adjust flags. With radius 1 and both flags both sets are empty, as the check above
  // requires of the circle.
  for (int r : {1, 2, 5, 9}) {
    for (int xa = 0; xa < 2; ++xa) {
      for (int ya = 0; ya < 2; ++ya) {
        Reset();
        ASSERT_EQ(D3D9_DrawCircle(24, 24, r, 0xFFFFFF, 0, xa, ya), 0);
        std::set<Pixel> circle = Points();
        Reset();
        ASSERT_EQ(D3D9_DrawEllipse(24, 24, r, r, 0xFFFFFF, 0, xa, ya), 0);
        EXPECT_EQ(Points(), circle) << "r " << r << " adjust " << xa << ya;
      }
    }
  }
  Reset();
  ASSERT_EQ(D3D9_DrawEllipse(20, 20, 4, 7, 0xFFFFFF, 0, 1, 0), 0);
  std::set<Pixel> p = Points();
  std::set<int> centreRow;
  for (const Pixel& q : p)
    if (q.second == 20) centreRow.insert(q.first);
  // The x flag takes one column off the right side: the row runs from 20 - 4 = 16 to 20 + 4 - 1 =
  // 23, not to 24.
  EXPECT_EQ(centreRow, (std::set<int>{16, 23}));
  Reset();
  ASSERT_EQ(D3D9_DrawEllipse(20, 20, 4, 7, 0xFFFFFF, 0, 0, 1), 0);
  p = Points();
  // The y flag does the same at the bottom: the top row stays at 20 - 7 = 13 and the last one
  // moves up from 27 to 26.
  std::set<int> top, bottom;
  for (const Pixel& q : p) {
    if (q.second == 13) top.insert(q.first);
    if (q.second == 26) bottom.insert(q.first);
  }
  EXPECT_EQ(top, (std::set<int>{19, 20, 21}));
  EXPECT_EQ(bottom, (std::set<int>{19, 20, 21}));
  EXPECT_EQ(D3D9_DrawEllipse(20, 20, 0, 7, 0xFFFFFF, 0, 0, 0), -1);
}

TEST_F(D3D9ShapeTest, FilledCirclesDrawEachRowOnceInsideTheArea) {
  // Zeroed so that the row ends can be compared with the plain pixel edges 52 and 64.
  D3D9Device.spanEdgeOffsets[0] = D3D9Device.spanEdgeOffsets[1] = 0.0f;
  // Unclamped, this circle would span rows 36-52 and reach x 68. The area ends at row 48 and
  // column 64, which leaves 12 rows.
  ASSERT_EQ(D3D9_DrawCircle(60, 44, 8, 0xFFFFFF, 1, 0, 0), 0);
  std::vector<D3D9Vertex2D> v = Drawn(D3DPT_LINELIST);
  std::set<int> rows;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    const int y = static_cast<int>(v[i].y);
    // A row drawn twice would blend twice with a translucent colour, so a failed insert counts as
    // an error.
    EXPECT_TRUE(rows.insert(y).second) << "row " << y << " twice";
    EXPECT_GE(y, 36);
    EXPECT_LT(y, 48);
    EXPECT_GE(v[i].x, 52.0f);
    EXPECT_LE(v[i + 1].x, 64.0f) << "clamped to the right edge";
  }
  EXPECT_EQ(rows.size(), 12u) << "rows 36-47";
  EXPECT_EQ(D3D9_DrawCircleThick(20, 20, 5, 0xFFFFFF, 1.0f), -1);
  EXPECT_EQ(D3D9_DrawEllipseThick(20, 20, 5, 6, 0xFFFFFF, 1.0f), -1);
}

TEST_F(D3D9ShapeTest, ThreeDLineAfterTwoDShapesSubmitsThem) {
  // This line is still pending when the 3D one arrives. The batch holds 2D or 3D vertices, not
  // both, so the 2D ones must be submitted first.
  ASSERT_EQ(D3D9_DrawLine(1, 1, 9, 1, 0xFFFFFF), 0);
  ASSERT_EQ(D3D9_DrawLineIn3D({0, 0, 0}, {1, 1, 1}, 0xFFFFFF, 1, nullptr), 0);
  EXPECT_EQ(device_.draws.size(), 1u) << "the 2D line went to the device";
  EXPECT_EQ(D3D9Batch.is3D, 1);
  ASSERT_EQ(D3D9_DrawLineIn3D({0, 0, 0}, {2, 2, 2}, 0xFFFFFF, 1, nullptr), 0);
  EXPECT_EQ(device_.draws.size(), 1u);
  // Two lines of two vertices each wait together, and no further draw was made.
  EXPECT_EQ(D3D9Batch.count, 4) << "the second 3D line joins the first";
}

}  // namespace
