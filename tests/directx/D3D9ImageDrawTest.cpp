// The Direct3D 9 back end's image draws, checked on the vertices the
// recording device receives: half-pixel placement, clipping into the draw
// area with the texture coordinates following, mirrored stretching, the
// rotated draw's integer-mode snapping, the fast rotated draw's sine table,
// parallelograms against trapezoids, pieces, the batch's capacity, grids of
// more than one draw and billboards in the blend format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "D3D9BatchFixture.h"
#include "KvBaseFunction.h"
#include "KvDrawImage.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsGraph.h"

namespace {

constexpr double kD9TestPi = 3.14159265358979323846;

// A graph of one or two side-by-side pieces in fake device textures.
struct D9TestImage {
  // Once MakeD9TestImage has run, the graph and the pieces point into their sibling members. The
  // object must not be copied or moved after that, as the copy would still refer to the first one.
  GraphSharedImage shared{};
  GraphTexturePiece pieces[2]{};
  GraphBackendTexture textures[2]{};
  GraphHandleData graph{};
};

// Splits the image into equal vertical strips. There is room for two pieces, and the width should
// divide evenly because the integer division drops a remainder. A 200-wide image in two pieces
// over 128-wide textures gives strips from x = 0 and x = 100, each with u from 0 to 100 / 128.
void MakeD9TestImage(D9TestImage& t, int width, int height, int textureWidth, int textureHeight, int pieceCount = 1) {
  t.shared.format.hardware = 1;
  t.graph.shared = &t.shared;
  t.graph.width = width, t.graph.height = height;
  t.graph.widthF = static_cast<float>(width), t.graph.heightF = static_cast<float>(height);
  t.graph.drawPieceCount = pieceCount;
  const int pieceWidth = width / pieceCount;
  for (int i = 0; i < pieceCount; ++i) {
    GraphTexturePiece& p = t.pieces[i];
    p.texture = &t.textures[i];
    p.textureWidth = textureWidth, p.textureHeight = textureHeight;
    p.usedWidth = pieceWidth, p.usedHeight = height;
    // Made-up addresses, 0x1000 and 0x1100, which differ so that two pieces count as two textures.
    // There is no object behind them, so nothing may call through them.
    D3D9TextureOf(p)->texture = reinterpret_cast<IDirect3DBaseTexture9*>(static_cast<uintptr_t>(0x1000 + 0x100 * i));
    GraphDrawPiece& d = t.graph.drawPieces[i];
    d.piece = &p;
    const float x0 = static_cast<float>(i * pieceWidth), x1 = x0 + static_cast<float>(pieceWidth);
    const float u1 = static_cast<float>(pieceWidth) / static_cast<float>(textureWidth);
    const float v1 = static_cast<float>(height) / static_cast<float>(textureHeight);
    // Corners go top left, top right, bottom left, bottom right, in pixels of the whole image; the
    // texture coordinates start again from 0 in each piece.
    d.vertex[0] = {x0, 0, 0, 0};
    d.vertex[1] = {x1, 0, u1, 0};
    d.vertex[2] = {x0, static_cast<float>(height), 0, v1};
    d.vertex[3] = {x1, static_cast<float>(height), u1, v1};
    d.onOrAboveDiagonal[0] = d.onOrAboveDiagonal[1] = d.onOrAboveDiagonal[2] = 1;
  }
}

// Draws through the library's image functions and reads back the vertices. Quads gather in
// D3D9Batch and reach device_.draws only on a flush, so a test either calls Drawn, which flushes,
// or flushes itself when it wants to see what is submitted when.
class D3D9ImageDrawTest : public D3D9BatchFixture {
 protected:
  void SetUp() override {
    D3D9BatchFixture::SetUp();
    // The fast rotated draw looks its sines up in this table, so it has to be built before any
    // draw.
    BuildSineTable();
    GraphicsSystemState& g = GraphicsSystem;
    g.drawArea = RECT{0, 0, 640, 480};
    // The same area as floats; both forms have to agree.
    g.drawAreaF[0] = 0, g.drawAreaF[1] = 0, g.drawAreaF[2] = 640, g.drawAreaF[3] = 480;
    g.depth2D = 0.25f;
    g.blendGraph = -1;
    D3D9DrawMore.drawColour = 0xFFFFFFFFu;
  }
  // The vertices of every draw so far, in order.
  std::vector<D3D9Vertex2DTex> Drawn() {
    // Without the flush the last quads would still sit in the batch. Earlier draws are not
    // cleared, so a second call returns their vertices again unless Reset came between.
    Graphics_D3D9_FlushVertexBatch(0);
    std::vector<D3D9Vertex2DTex> all;
    for (size_t d = 0; d < device_.draws.size(); ++d)
      for (size_t i = 0; i < device_.draws[d].bytes.size() / sizeof(D3D9Vertex2DTex); ++i)
        all.push_back(device_.Vertex<D3D9Vertex2DTex>(d, i));
    return all;
  }
  // The parameter w is the expected v texture coordinate, since v already names the vertex.
  static void ExpectCorner(const D3D9Vertex2DTex& v, float x, float y, float u, float w) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.u, u);
    EXPECT_FLOAT_EQ(v.v, w);
  }
};

TEST_F(D3D9ImageDrawTest, PlainDrawSitsHalfAPixelUpAndLeft) {
  D9TestImage img;
  MakeD9TestImage(img, 100, 80, 128, 128);
  // The position is passed as integers and as floats, and both have to name the same place.
  ASSERT_EQ(Graphics_D3D9_DrawImage(10, 20, 10.0f, 20.0f, &img.graph, nullptr, 0, 1), 0);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // Triangles (A, B, C) and (D, C, B).
  ExpectCorner(v[0], 9.5f, 19.5f, 0, 0);
  // 10 + 100 - 0.5 = 109.5; u ends at 100 / 128 because the image fills only part of its texture.
  ExpectCorner(v[1], 109.5f, 19.5f, 100.0f / 128, 0);
  ExpectCorner(v[2], 9.5f, 99.5f, 0, 80.0f / 128);
  ExpectCorner(v[3], 109.5f, 99.5f, 100.0f / 128, 80.0f / 128);
  // The depth comes from depth2D, set in SetUp.
  EXPECT_FLOAT_EQ(v[0].z, 0.25f);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
}

TEST_F(D3D9ImageDrawTest, ClippingMovesTheEdgeAndItsTextureCoordinate) {
  D9TestImage img;
  MakeD9TestImage(img, 100, 80, 128, 128);
  ASSERT_EQ(Graphics_D3D9_DrawImage(-50, 20, -50.0f, 20.0f, &img.graph, nullptr, 0, 1), 0);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // The image starts 50 pixels left of the area, so the left edge moves to 0, and to -0.5 after
  // the half-pixel shift, while u moves on by 50 texels to 50 / 128. The right edge keeps -50 +
  // 100 - 0.5 = 49.5.
  ExpectCorner(v[0], -0.5f, 19.5f, 50.0f / 128, 0);
  ExpectCorner(v[1], 49.5f, 19.5f, 100.0f / 128, 0);
  ExpectCorner(v[2], -0.5f, 99.5f, 50.0f / 128, 80.0f / 128);
}

TEST_F(D3D9ImageDrawTest, ImagesWhollyOutsideAppendNothingUnlessA2DTransformIsSet) {
  D9TestImage img;
  MakeD9TestImage(img, 100, 80, 128, 128);
  // Each place puts the 100 by 80 image right against one side of the area, for example -100 + 100
  // = 0 on the left, so touching the edge still counts as outside.
  const int places[4][2] = {{-100, 10}, {10, -80}, {640, 10}, {10, 480}};
  for (const auto& p : places) {
    EXPECT_EQ(Graphics_D3D9_DrawImage(p[0], p[1], static_cast<float>(p[0]), static_cast<float>(p[1]), &img.graph,
                                      nullptr, 0, 1),
              0);
    EXPECT_EQ(Graphics_D3D9_DrawImageStretched(p[0], p[1], p[0] + 100, p[1] + 80, static_cast<float>(p[0]),
                                               static_cast<float>(p[1]), static_cast<float>(p[0] + 100),
                                               static_cast<float>(p[1] + 80), &img.graph, nullptr, 0, 1),
              0);
  }
  EXPECT_TRUE(Drawn().empty());
  // A transform may move the image into view, so its position before the transform no longer tells
  // whether it can be skipped.
  GraphicsSystem.transform2DOn = 1;
  ASSERT_EQ(Graphics_D3D9_DrawImage(-100, 10, -100.0f, 10.0f, &img.graph, nullptr, 0, 1), 0);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, -100.5f);
}

TEST_F(D3D9ImageDrawTest, StretchedRightToLeftMirrorsAndAZeroWidthFails) {
  D9TestImage img;
  MakeD9TestImage(img, 100, 80, 128, 128);
  // The left x of 100 lies right of the right x of 50. The corners keep their texture coordinates,
  // so u grows as x falls.
  ASSERT_EQ(Graphics_D3D9_DrawImageStretched(100, 100, 50, 150, 100, 100, 50, 150, &img.graph, nullptr, 0, 1), 0);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  ExpectCorner(v[0], 99.5f, 99.5f, 0, 0);
  ExpectCorner(v[1], 49.5f, 99.5f, 100.0f / 128, 0);
  ExpectCorner(v[3], 49.5f, 149.5f, 100.0f / 128, 80.0f / 128);
  EXPECT_EQ(Graphics_D3D9_DrawImageStretched(10, 10, 10, 50, 10, 10, 10, 50, &img.graph, nullptr, 0, 1), -1);
}

TEST_F(D3D9ImageDrawTest, RotatedIntegerModeCentresAndSnaps) {
  struct Case {
    int size;
    float xF, yF;
    float low, high;  // the corners' coordinates on both axes
  } cases[] = {
      {3, 5.0f, 5.0f, 3.5f, 6.5f},  // odd size, centres agree: already on pixel edges
      {4, 5.3f, 5.0f, 2.5f, 6.5f},  // float centre differs: 3 and 7 move to 2.5 and 6.5
  };
  for (const Case& c : cases) {
    // Drops the vertices of the previous case, which Drawn would otherwise return along with the
    // new ones.
    Reset();
    D9TestImage img;
    MakeD9TestImage(img, c.size, c.size, 8, 8);
    // A quarter turn maps a square onto itself, so every corner coordinate has to be the low or
    // the high value, whichever corner it belongs to.
    ASSERT_EQ(Graphics_D3D9_DrawImageRotated(5, 5, c.xF, c.yF, 1.0, kD9TestPi / 2, &img.graph, nullptr, 0, 0, 0, 1), 0);
    auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    for (const auto& vertex : v) {
      for (float coordinate : {vertex.x, vertex.y}) {
        // The tolerance allows for the sine and cosine of a quarter turn not being exact in
        // floating point.
        EXPECT_TRUE(std::fabs(coordinate - c.low) < 1e-4f || std::fabs(coordinate - c.high) < 1e-4f)
            << c.size << ": " << coordinate;
      }
    }
  }
  // Angle 0: no rotation at all, exact positions.
  Reset();
  D9TestImage img;
  MakeD9TestImage(img, 3, 3, 8, 8);
  ASSERT_EQ(Graphics_D3D9_DrawImageRotated(5, 5, 5.0f, 5.0f, 1.0, 0.0, &img.graph, nullptr, 0, 0, 0, 1), 0);
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // Compared exactly: 5 - 3 / 2 = 3.5, with no trigonometry to round it.
  EXPECT_EQ(v[0].x, 3.5f);
  EXPECT_EQ(v[3].y, 6.5f);
  // A scale of 0 is refused.
  EXPECT_EQ(Graphics_D3D9_DrawImageRotated(5, 5, 5.0f, 5.0f, 0.0, 1.0, &img.graph, nullptr, 0, 0, 0, 1), -1);
}

TEST_F(D3D9ImageDrawTest, FastRotatedUsesTheSineTableWithinTenRadians) {
  struct Case {
    float angle;
    // One radian is 65536 / (2 pi) = 10430.38 steps, cut to 10430; the cosine is read a quarter
    // turn, 16384 entries, further on at 26814. Twelve radians is outside the table's range, so
    // the exact functions are expected.
    double sine, cosine;
  } cases[] = {
      // Entries 10430 and 26814 of a 65536-entry table over one turn.
      {1.0f, std::sin(10430 * 2 * kD9TestPi / 65536), std::sin(26814 * 2 * kD9TestPi / 65536)},
      {12.0f, std::sin(12.0), std::cos(12.0)},
  };
  for (const Case& c : cases) {
    Reset();
    D9TestImage img;
    // A large image, so that corners 200 pixels from the centre on each axis magnify the small
    // error of the table.
    MakeD9TestImage(img, 400, 400, 512, 512);
    ASSERT_EQ(Graphics_D3D9_DrawImageRotatedFast(0, 0, 300.0f, 300.0f, 1.0f, c.angle, &img.graph, nullptr, 0, 0, 0), 0);
    auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Corner A is (-200, -200) from the centre (299.5, 299.5).
    const double ax = -200 * c.cosine + 200 * c.sine + 299.5, ay = -200 * c.cosine - 200 * c.sine + 299.5;
    // The tolerance has to stay well below the gap between the table's sine and the exact one,
    // about 0.0039 pixels at this distance, or the test could not tell which was used.
    EXPECT_NEAR(v[0].x, ax, 5e-4) << c.angle;
    EXPECT_NEAR(v[0].y, ay, 5e-4) << c.angle;
  }
  // The exact sine at angle 1 lies measurably off the table's.
  EXPECT_GT(std::fabs(200 * (std::sin(1.0) - std::sin(10430 * 2 * kD9TestPi / 65536))), 2e-3);
}

TEST_F(D3D9ImageDrawTest, ParallelogramIsOneQuadAndATrapezoidAGrid) {
  D9TestImage img;
  MakeD9TestImage(img, 100, 100, 128, 128);
  // Corners go top left, top right, bottom left, bottom right. Top and bottom edges are both (100,
  // 10), which makes this a parallelogram that two triangles can map without a kink in the
  // texture.
  ASSERT_EQ(Graphics_D3D9_DrawImageQuadF(10, 10, 110, 20, 20, 110, 120, 120, &img.graph, nullptr, 0), 0);
  Graphics_D3D9_FlushVertexBatch(0);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].count, 2);
  // The grid goes out through this call, so zero calls shows that the plain quad was used.
  EXPECT_EQ(Calls("DrawIndexedPrimitiveUP"), 0u);
  // Texture coordinates pulled in by a sixteenth of a texel.
  EXPECT_FLOAT_EQ(device_.Vertex<D3D9Vertex2DTex>(0, 0).u, 1.0f / (16 * 128));
  Reset();
  // Top edge 100 wide, bottom edge 50.
  ASSERT_EQ(Graphics_D3D9_DrawImageQuadF(0, 0, 100, 0, 25, 100, 75, 100, &img.graph, nullptr, 0), 0);
  Graphics_D3D9_FlushVertexBatch(0);
  // The grid bypasses the batch, so the flush has nothing to submit.
  EXPECT_TRUE(device_.draws.empty());
  auto grid = device_.CallsOf("DrawIndexedPrimitiveUP");
  ASSERT_EQ(grid.size(), 1u);
  // Columns and rows of vertices, 64 in all. The strip has 2 x 8 x 7 = 112 indices plus 2 x 6 = 12
  // joining ones, and 124 indices make 122 triangles.
  const int c = 8, r = 8;
  EXPECT_EQ(grid[0].Args[0], D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(grid[0].Args[2], c * r);
  // 2c indices a row pair and two joining indices between pairs, less two.
  EXPECT_EQ(grid[0].Args[3], 2 * c * (r - 1) + 2 * (r - 2) - 2);
}

TEST_F(D3D9ImageDrawTest, TwoPiecesRotatedGiveTwoQuadsWithASubmissionBetween) {
  D9TestImage img;
  MakeD9TestImage(img, 200, 100, 128, 128, 2);
  ASSERT_EQ(Graphics_D3D9_DrawImageRotated(300, 200, 300, 200, 1.0, 0.5, &img.graph, nullptr, 0, 0, 0, 0), 0);
  // The second piece has another texture, so the first quad has to be submitted before it; the
  // second one waits for the flush.
  EXPECT_EQ(device_.draws.size(), 1u);
  Graphics_D3D9_FlushVertexBatch(0);
  ASSERT_EQ(device_.draws.size(), 2u);
  EXPECT_EQ(device_.draws[0].count, 2);
  EXPECT_EQ(device_.draws[1].count, 2);
}

TEST_F(D3D9ImageDrawTest, The390thQuadSubmitsTheFirst389) {
  D9TestImage img;
  MakeD9TestImage(img, 4, 4, 4, 4);
  // x runs from 0 to 388, well inside the 640-wide area, so no quad is clipped away and the count
  // is exact.
  for (int i = 0; i < 389; ++i) ASSERT_EQ(Graphics_D3D9_DrawImage(i % 600, 10, static_cast<float>(i % 600), 10, &img.graph, nullptr, 0, 1), 0);
  EXPECT_TRUE(device_.draws.empty());
  ASSERT_EQ(Graphics_D3D9_DrawImage(0, 100, 0, 100, &img.graph, nullptr, 0, 1), 0);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].count, 389 * 2);
  // The batch counts vertices: the new quad's six are all that is left in it.
  EXPECT_EQ(D3D9Batch.count, 6);
}

TEST_F(D3D9ImageDrawTest, GridRowsLongerThanOneDrawAreSplit) {
  // Two rows of 600 columns need 1200 strip indices, more than the 1000 that one draw may carry.
  const int c = 600, r = 2;
  std::vector<D3D9Vertex2DTex> vertices(c * r);
  ASSERT_EQ(Graphics_D3D9_DrawVertexGrid(vertices.data(), c, r), 0);
  auto draws = device_.CallsOf("DrawIndexedPrimitiveUP");
  ASSERT_EQ(draws.size(), 2u);
  int columnsCovered = 0;
  for (const auto& d : draws) {
    // A strip of n triangles has n + 2 indices, and with two rows each column takes two of them.
    const int indices = static_cast<int>(d.Args[3]) + 2;
    EXPECT_LE(indices, 1000);
    // The shared column is counted twice, so two pieces add up to 601 for 600 columns.
    columnsCovered += indices / 2;
  }
  // Adjacent pieces share a column.
  EXPECT_EQ(columnsCovered - 1, c);
  // One column has no width to make a triangle from, so the call fails.
  EXPECT_EQ(Graphics_D3D9_DrawVertexGrid(vertices.data(), 1, r), -1);
}

TEST_F(D3D9ImageDrawTest, BillboardInTheBlendFormatIsProjectedWithReciprocalW) {
  D9TestImage img, blendImg;
  MakeD9TestImage(img, 64, 64, 64, 64);
  MakeD9TestImage(blendImg, 64, 64, 64, 64);
  // MakeD9TestImage gave both images the address 0x1000; the blend texture needs another one to be
  // told apart.
  D3D9TextureOf(blendImg.pieces[0])->texture = reinterpret_cast<IDirect3DBaseTexture9*>(0x9000);
  ASSERT_EQ(Graphics_D3D9_SetBlendTexture(D3D9TextureOf(blendImg.pieces[0])->texture, 64, 64), 0);
  const int ratio[1] = {128};
  ASSERT_EQ(Graphics_D3D9_SetBlendTextureParams(0, ratio), 0);
  GraphicsSystemState& g = GraphicsSystem;
  // With an identity billboard matrix the quad lies along the world's x and y axes.
  g.billboardF = Matrix4F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // x' = x, y' = y, z' = z, w = z.
  g.fullTransformF = Matrix4F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}}};
  // A size of 4 about the middle (0.5, 0.5) puts the corners 2 units from the centre on each axis.
  ASSERT_EQ(Graphics_D3D9_DrawBillboard(Vector3F{0, 0, 2}, 0.5f, 0.5f, 4.0f, 0.0f, &img.graph, &blendImg.graph, 0, 0, 0, 1,
                                        nullptr),
            0);
  Graphics_D3D9_FlushVertexBatch(0);
  ASSERT_EQ(device_.draws.size(), 1u);
  // The larger stride shows that the vertices went out in the blend format and not as
  // D3D9Vertex2DTex.
  EXPECT_EQ(device_.draws[0].stride, 40);
  const auto a = device_.Vertex<D3D9Vertex2DBlend>(0, 0);
  // Top-left world corner (-2, 2, 2).
  EXPECT_FLOAT_EQ(a.x, -1.0f);
  EXPECT_FLOAT_EQ(a.y, 1.0f);
  // w equals z, which is 2, so x is -2 / 2 = -1, y is 2 / 2 = 1 and the reciprocal is 1 / 2.
  EXPECT_FLOAT_EQ(a.rhw, 0.5f);
}

}  // namespace
