// The Direct3D 11 back end's camera-facing images and world-space points,
// lines and triangles as the vertices they append to the batch: colours
// scaled by the draw bright, submission on a change of space, topologies
// and preparation words, billboard corners along the camera's right and up
// vectors (size, centre, angle, turn flags, free corners with several
// pieces), and billboards with a blend image projected to the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvBaseImage.h"

// Checks 3D primitives by the vertices they leave in D3D11Batch, not by rendered pixels. The tests
// start the library, flush so that the batch begins empty, issue a draw and copy the pending
// vertices out before a later flush submits them. Expected billboard corners come from the
// fixture's own copy of the right and up vectors, which SetBasis also writes into
// GraphicsSystem.billboardF, so it has to run before the draw and before At. The batch, the draw
// bright and the matrices are globals shared with the library, so a test that changes one affects
// the draws after it.
int SetBrightness(int red, int green, int blue);
int SetBlendImageParamV(int graph, int kind, const int* values);

namespace {

class D3D11Draw3D : public kvtest::D3D11LibraryTest {
 protected:
  D3D11Draw3D() : D3D11LibraryTest("kvd3d11draw3d") {}
  // Returns void because the ASSERT macros leave a function with a bare return. The back end check
  // matters here: the tests read D3D11Batch and D3D11Draw directly, which say something about the
  // draws when Direct3D 11 is the back end in use.
  void Start() {
    SetScreenMode(320, 240, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  }
  // A graph of one colour loaded from a PNG ImageMagick made.
  int Graph(int width, int height, const char* colour) {
    // The file name holds the size but not the colour, so two graphs of one size in the same test
    // would share a path. The blend test keeps them apart with 20x10 and 32x32.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string path = temp_->Path() + "/g" + size + ".png";
    // A failed convert gives -1, which the callers' ASSERT_GE(handle, 0) catches. The # of a
    // colour such as #808080 sits inside the word xc:#808080, so the shell does not take it for
    // the start of a comment.
    if (std::system(("convert -size " + size + " xc:" + colour + " PNG32:" + path).c_str()) != 0) return -1;
    return LoadGraphFile(path.c_str(), 0);
  }
  template <typename Vertex>
  static std::vector<Vertex> BatchVertices() {
    // The bytes are copied raw, so Vertex has to be the type the batch holds at that moment: the
    // count is in vertices and the size follows from sizeof. Call it before the next flush. An
    // empty batch gives an empty vector without touching mappedData.
    std::vector<Vertex> out(static_cast<size_t>(D3D11Batch.vertexCount));
    if (!out.empty()) std::memcpy(out.data(), D3D11Batch.mappedData, out.size() * sizeof out[0]);
    return out;
  }
  // The camera's right and up vectors for the billboards: a basis turned
  // about y, set as the billboard matrix.
  void SetBasis(Vector3F right, Vector3F up) {
    // Rows 0 and 1 hold right and up. Row 2 is plain z and not the cross product of the two, so a
    // turned basis is not a full rotation here; At uses the first two rows' vectors alone.
    Matrix4F& b = GraphicsSystem.billboardF;
    b = Matrix4F{};
    b.m[0][0] = right.x, b.m[0][1] = right.y, b.m[0][2] = right.z;
    b.m[1][0] = up.x, b.m[1][1] = up.y, b.m[1][2] = up.z;
    b.m[2][2] = b.m[3][3] = 1.0f;
    right_ = right;
    up_ = up;
  }
  // pos + x R + y U
  Vector3F At(Vector3F pos, float x, float y) const {
    // With right (cos 0.6, 0, -sin 0.6), up (0, 1, 0) and pos (3, -2, 7), the offset (5, 2.5)
    // lands at about (7.127, 0.5, 4.177).
    return Vector3F{pos.x + x * right_.x + y * up_.x, pos.y + x * right_.y + y * up_.y,
                    pos.z + x * right_.z + y * up_.z};
  }
  static void ExpectAt(const D3D11Vertex3DTex& v, Vector3F want, const char* what) {
    EXPECT_NEAR(v.x, want.x, 1e-4) << what;
    EXPECT_NEAR(v.y, want.y, 1e-4) << what;
    EXPECT_NEAR(v.z, want.z, 1e-4) << what;
  }
  Vector3F right_{1, 0, 0}, up_{0, 1, 0};
};

// Colour channels of a vertex colour word, in either byte order.
void Channels(uint32_t word, int* r, int* g, int* b, int* a) {
  // Green and alpha sit in the same bytes in both orders; red and blue trade places. Opaque (255,
  // 0, 100) is 0xFF6400FF with red lowest and 0xFFFF0064 with blue lowest.
  const bool bgra = Graphics_D3D11_VertexColorsBGRA() != 0;
  *r = static_cast<int>(bgra ? (word >> 16) & 0xFF : word & 0xFF);
  *g = static_cast<int>((word >> 8) & 0xFF);
  *b = static_cast<int>(bgra ? word & 0xFF : (word >> 16) & 0xFF);
  *a = static_cast<int>(word >> 24);
}

TEST_F(D3D11Draw3D, PointsLinesAndTrianglesCarryTheScaledColourInWorldSpace) {
  Start();
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawPixel3D(Vector3F{1, 2, 3}, MakeScreenColor(255, 0, 100), 1, nullptr), 0);
  std::vector<D3D11Vertex3D> v = BatchVertices<D3D11Vertex3D>();
  ASSERT_EQ(v.size(), 1u);
  int r, g, b, a;
  Channels(v[0].color, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 100);
  EXPECT_EQ(a, 255);
  // World-space vertices are marked with space 1, while the 2D image in the next test leaves 0.
  // The topology values expected in these tests agree with Direct3D's lists: 1 for points, 2 for
  // lines, 4 for triangles.
  EXPECT_EQ(D3D11Batch.vertexSpace, 1);
  EXPECT_EQ(D3D11Batch.topology, 1);
  EXPECT_EQ(D3D11Draw.lastFlags, 0x8A0u);
  EXPECT_FLOAT_EQ(v[0].x, 1.0f);
  EXPECT_FLOAT_EQ(v[0].z, 3.0f);

  // Draw bright (128, 128, 128): each channel x 128 / 255, rounded down.
  SetBrightness(128, 128, 128);
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawPixel3D(Vector3F{1, 2, 3}, MakeScreenColor(255, 0, 100), 1, nullptr), 0);
  v = BatchVertices<D3D11Vertex3D>();
  ASSERT_EQ(v.size(), 1u);
  Channels(v[0].color, &r, &g, &b, &a);
  // Integer arithmetic rounds down: 255 gives 128, and 100 * 128 / 255 = 50.2 gives 50. Alpha
  // stays 255 because the bright scales colour channels only.
  EXPECT_EQ(r, 255 * 128 / 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 100 * 128 / 255);
  EXPECT_EQ(a, 255);
  SetBrightness(255, 255, 255);

  struct Case {
    const char* what;
    int fill;
    size_t count;
    int topology;
    uint32_t flags;
  };
  const Vector3F p1{0, 0, 0}, p2{1, 0, 0}, p3{0, 1, 0};
  // Unfilled, the three edges become separate two-vertex lines, so each corner appears twice and
  // the count is 3 * 2 = 6. Filled, the three corners form one triangle.
  const Case cases[] = {{"filled triangle", 1, 3, 4, 0x48A0}, {"unfilled triangle", 0, 6, 2, 0x48A0}};
  for (const Case& c : cases) {
    Backend_FlushVertices(0);
    ASSERT_EQ(Backend_DrawTriangle3D(p1, p2, p3, MakeScreenColor(10, 20, 30), c.fill, 1, nullptr), 0);
    std::vector<D3D11Vertex3D> t = BatchVertices<D3D11Vertex3D>();
    ASSERT_EQ(t.size(), c.count) << c.what;
    EXPECT_EQ(D3D11Batch.topology, c.topology) << c.what;
    EXPECT_EQ(D3D11Draw.lastFlags, c.flags) << c.what;
    if (!c.fill) {
      const Vector3F want[6] = {p1, p2, p2, p3, p3, p1};
      for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(t[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(t[i].y, want[i].y) << i;
      }
    }
  }
  Backend_FlushVertices(0);
}

TEST_F(D3D11Draw3D, ALineAfterA2DImageSubmitsTheImageFirst) {
  Start();
  const int handle = Graph(16, 16, "#808080");
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  ASSERT_NE(graph, nullptr);
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawImage(10, 10, 10.0f, 10.0f, graph, nullptr, 1, 1), 0);
  ASSERT_EQ(D3D11Batch.vertexCount, 6);
  ASSERT_EQ(D3D11Batch.vertexSpace, 0);
  const int32_t draws = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Backend_DrawLine3D(Vector3F{0, 0, 0}, Vector3F{1, 1, 1}, MakeScreenColor(255, 255, 255), 1, nullptr), 0);
  // One batch holds one space and one topology, so the six image vertices must go out before the
  // line's two can be appended. That is the single extra draw call; the line itself is still
  // pending, and the image's texture is no longer set.
  EXPECT_EQ(GraphicsSystem.drawCallCounter, draws + 1);
  EXPECT_EQ(D3D11Batch.vertexSpace, 1);
  EXPECT_EQ(D3D11Batch.topology, 2);
  EXPECT_EQ(D3D11Batch.vertexCount, 2);
  EXPECT_EQ(D3D11Draw.texture, nullptr);
  Backend_FlushVertices(0);
}

TEST_F(D3D11Draw3D, BillboardCornersFollowTheCameraAxes) {
  Start();
  const int handle = Graph(20, 10, "#4080C0");
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->drawPieceCount, 1);
  const GraphDrawPiece& piece = graph->drawPieces[0];
  const float uL = piece.vertex[0].u, uR = piece.vertex[1].u, vT = piece.vertex[0].v, vB = piece.vertex[2].v;
  const float c = std::cos(0.6f), s = std::sin(0.6f);
  SetBasis(Vector3F{c, 0, -s}, Vector3F{0, 1, 0});
  const Vector3F pos{3, -2, 7};
  // Maps the six batch vertices to corners numbered top-left, top-right, bottom-left,
  // bottom-right. The triangles are 0 1 2 and 3 2 1, sharing the diagonal from top-right to
  // bottom-left.
  const int order[6] = {0, 1, 2, 3, 2, 1};

  struct Case {
    const char* what;
    float cx, cy, angle;
    int turnX;
    float corner[4][2];  // billboard-plane TL, TR, BL, BR
  };
  const float a = 0.5f, ca = std::cos(a), sa = std::sin(a);
  // Component i of (x, y) rotated by the angle from right towards up. The corner (5, 2.5) turned
  // by 0.5 radians becomes about (3.19, 4.59).
  auto turn = [&](float x, float y, int i) { return i == 0 ? x * ca - y * sa : x * sa + y * ca; };
  // The size 10 is the width; the height follows the 20 x 10 graph and is 5. A centre of (0.5,
  // 0.5) therefore gives corners at 5 and 2.5 either side of the position, and (0, 0) puts the
  // lower-left corner on it.
  const Case cases[] = {
      {"centred", 0.5f, 0.5f, 0.0f, 0, {{-5, 2.5f}, {5, 2.5f}, {-5, -2.5f}, {5, -2.5f}}},
      {"lower-left corner at the position", 0.0f, 0.0f, 0.0f, 0, {{0, 5}, {10, 5}, {0, 0}, {10, 0}}},
      {"turned on x", 0.5f, 0.5f, 0.0f, 1, {{-5, 2.5f}, {5, 2.5f}, {-5, -2.5f}, {5, -2.5f}}},
      {"rotated",
       0.5f,
       0.5f,
       a,
       0,
       {{turn(-5, 2.5f, 0), turn(-5, 2.5f, 1)},
        {turn(5, 2.5f, 0), turn(5, 2.5f, 1)},
        {turn(-5, -2.5f, 0), turn(-5, -2.5f, 1)},
        {turn(5, -2.5f, 0), turn(5, -2.5f, 1)}}},
  };
  for (const Case& k : cases) {
    Backend_FlushVertices(0);
    ASSERT_EQ(Backend_DrawBillboard(pos, k.cx, k.cy, 10.0f, k.angle, graph, nullptr, 1, k.turnX, 0, 1, nullptr), 0);
    EXPECT_EQ(D3D11Batch.vertexSpace, 1) << k.what;
    EXPECT_EQ(D3D11Draw.lastFlags & 0xFFFFu, 0x9881u) << k.what;  // beside the image's alpha bits
    std::vector<D3D11Vertex3DTex> v = BatchVertices<D3D11Vertex3DTex>();
    ASSERT_EQ(v.size(), 6u) << k.what;
    // Turning on x swaps the left and right texture coordinates and leaves the positions alone,
    // which is why the turned case lists the same corners as the centred one.
    const float us[4] = {k.turnX ? uR : uL, k.turnX ? uL : uR, k.turnX ? uR : uL, k.turnX ? uL : uR};
    const float vs[4] = {vT, vT, vB, vB};
    for (int i = 0; i < 6; ++i) {
      const int at = order[i];
      ExpectAt(v[i], At(pos, k.corner[at][0], k.corner[at][1]), k.what);
      EXPECT_FLOAT_EQ(v[i].u, us[at]) << k.what;
      EXPECT_FLOAT_EQ(v[i].v, vs[at]) << k.what;
    }
  }
  // Free corners: each given corner lands where it was put.
  Backend_FlushVertices(0);
  // The corners are passed round the quad (top-left, top-right, bottom-right, bottom-left), but
  // the batch stores bottom-left before bottom-right. The third pair (5, -6) is thus found in v[3]
  // and the fourth in v[2].
  ASSERT_EQ(Backend_DrawBillboardQuad(pos, -1, 2, 3, 4, 5, -6, -7, -8, graph, nullptr, 1, 1, nullptr), 0);
  std::vector<D3D11Vertex3DTex> v = BatchVertices<D3D11Vertex3DTex>();
  ASSERT_EQ(v.size(), 6u);
  ExpectAt(v[0], At(pos, -1, 2), "quad top-left");
  ExpectAt(v[1], At(pos, 3, 4), "quad top-right");
  ExpectAt(v[2], At(pos, -7, -8), "quad bottom-left");
  ExpectAt(v[3], At(pos, 5, -6), "quad bottom-right");
  Backend_FlushVertices(0);
}

TEST_F(D3D11Draw3D, BillboardQuadPiecesTileTheQuad) {
  // A graph wider than the largest texture is cut into pieces.
  SetTextureSizeCap(64);
  Start();
  const int handle = Graph(100, 40, "#20C040");
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  ASSERT_NE(graph, nullptr);
  ASSERT_GT(graph->drawPieceCount, 1);
  SetBasis(Vector3F{1, 0, 0}, Vector3F{0, 1, 0});
  const Vector3F pos{0, 0, 0};
  // A trapezoid: top-left (0, 10), top-right (20, 10), bottom-right (30, 0),
  // bottom-left (-10, 0).
  // Each piece has its own texture, so each submits the one before it: the
  // batch ends with the last piece.
  Backend_FlushVertices(0);
  const int32_t draws = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Backend_DrawBillboardQuad(pos, 0, 10, 20, 10, 30, 0, -10, 0, graph, nullptr, 1, 1, nullptr), 0);
  EXPECT_EQ(GraphicsSystem.drawCallCounter, draws + graph->drawPieceCount - 1);
  std::vector<D3D11Vertex3DTex> v = BatchVertices<D3D11Vertex3DTex>();
  ASSERT_EQ(v.size(), 6u);
  for (int i = graph->drawPieceCount - 1; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& p = graph->drawPieces[i];
    // Corners in the batch's order for its first four vertices, so index k serves both arrays.
    const float gx[4] = {p.vertex[0].x, p.vertex[1].x, p.vertex[0].x, p.vertex[1].x};
    const float gy[4] = {p.vertex[0].y, p.vertex[0].y, p.vertex[2].y, p.vertex[2].y};
    for (int k = 0; k < 4; ++k) {
      // Bilinear in the graph's fractions s across and t down.
      const double s = gx[k] / 100.0, t = gy[k] / 40.0;
      // The left and right edges are interpolated down by t, then the point between them by s. At
      // s = 1, t = 0.5 the left edge is at x = -5 and the right at x = 25, giving (25, 5).
      const double lx = 0 + t * (-10 - 0), ly = 10 + t * (0 - 10);
      const double rx = 20 + t * (30 - 20), ry = 10 + t * (0 - 10);
      const int at = k;
      EXPECT_NEAR(v[at].x, lx + s * (rx - lx), 1e-3) << "piece " << i << " corner " << k;
      EXPECT_NEAR(v[at].y, ly + s * (ry - ly), 1e-3) << "piece " << i << " corner " << k;
    }
  }
  Backend_FlushVertices(0);
}

TEST_F(D3D11Draw3D, BillboardWithABlendImageIsProjectedTo2D) {
  Start();
  const int handle = Graph(20, 10, "#4080C0");
  const int blendHandle = Graph(32, 32, "#FFFFFF");
  ASSERT_GE(handle, 0);
  ASSERT_GE(blendHandle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  GraphHandleData* blend = Graph_Lookup(blendHandle, 0);
  ASSERT_NE(graph, nullptr);
  ASSERT_NE(blend, nullptr);
  SetBasis(Vector3F{1, 0, 0}, Vector3F{0, 1, 0});
  // A perspective-like full transform: x' = 10 x + 160 w, y' = -10 y + 120 w,
  // z' = z / 100, w = z / 5.
  Matrix4F& m = GraphicsSystem.fullTransformF;
  m = Matrix4F{};
  m.m[0][0] = 10.0f;
  m.m[1][1] = -10.0f;
  // Points are row vectors, so row 2 holds what z adds to each output. With w = z / 5, the term
  // 160 w is 32 z and 120 w is 24 z.
  m.m[2][0] = 160.0f / 5.0f;
  m.m[2][1] = 120.0f / 5.0f;
  m.m[2][2] = 0.01f;
  m.m[2][3] = 0.2f;
  const int param = 128;
  ASSERT_EQ(SetBlendImageParamV(blendHandle, 0, &param), 0);
  Backend_FlushVertices(0);
  const Vector3F pos{1, 2, 10};
  ASSERT_EQ(Backend_DrawBillboard(pos, 0.5f, 0.5f, 10.0f, 0.0f, graph, blend, 1, 0, 0, 1, nullptr), 0);
  // The same call without a blend image leaves world-space vertices. With one, the batch holds 2D
  // vertices that are already projected and divided by w.
  EXPECT_EQ(D3D11Batch.vertexSpace, 0);
  EXPECT_EQ(D3D11Batch.vertexKind, 2);
  std::vector<D3D11Vertex2DBlend> v = BatchVertices<D3D11Vertex2DBlend>();
  ASSERT_EQ(v.size(), 6u);
  const float corner[4][2] = {{-5, 2.5f}, {5, 2.5f}, {-5, -2.5f}, {5, -2.5f}};
  const int order[6] = {0, 1, 2, 3, 2, 1};
  // Here w = 10 / 5 = 2. The top-left corner (-4, 4.5) projects to x = (-40 + 320) / 2 = 140 and y
  // = (-45 + 240) / 2 = 97.5, with z = 0.05 and rhw = 0.5.
  const double w = pos.z / 5.0;
  for (int i = 0; i < 6; ++i) {
    const double x = pos.x + corner[order[i]][0], y = pos.y + corner[order[i]][1];
    EXPECT_NEAR(v[i].x, (10 * x + 32 * pos.z) / w, 1e-3) << i;
    EXPECT_NEAR(v[i].y, (-10 * y + 24 * pos.z) / w, 1e-3) << i;
    EXPECT_NEAR(v[i].z, pos.z * 0.01 / w, 1e-5) << i;
    EXPECT_NEAR(v[i].rhw, 1.0 / w, 1e-5) << i;
  }
  SetBlendImageParamV(-1, 0, nullptr);
  Backend_FlushVertices(0);
}

}  // namespace
