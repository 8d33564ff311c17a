// Stretched, mirrored, turned and part draws on the software renderer
// (pixels against the ImageMagick sprite), their routes through sub-graphs
// and single textured quads, and the textured batches (recording back end).
#include "DrawTestSupport.h"

using namespace drawtest;
using kvtest::RecorderScope;

namespace {

// Screen (x, y) inside the destination rectangle shows f(x - left, y - top).
std::function<bool(int, int, int*, int*)> In(int left, int top, int w, int h,
                                             std::function<void(int, int, int*, int*)> f) {
  // The lambda copies the rectangle and f, so the returned mapping stays usable after In returns.
  // When it gives false it leaves *sx and *sy unset, and Mapped relies on that order: it checks
  // the result first and answers with the background without reading them.
  return [=](int x, int y, int* sx, int* sy) {
    // The rectangle is half-open: with left 10 and w 64 the columns 10 to 73 are inside and column
    // 74 must already show the background.
    if (x < left || y < top || x >= left + w || y >= top + h) return false;
    f(x - left, y - top, sx, sy);
    return true;
  };
}

// EXPECT rather than ASSERT, so one wrong edge does not hide the state of the other three.
void ExpectRectEq(const RECT& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

}  // namespace

// Each case pairs a draw with the rectangle it should fill and a mapping from an offset in that
// rectangle to a sprite pixel. The sprite is asymmetric, so a missing or extra mirror shows up as
// differing pixels.
TEST_F(DrawTest, StretchedMirroredAndTurnedDraws) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  const int W = kSpriteW, H = kSpriteH;
  // left, top, w and h are the destination on the screen after sorting and truncation, not the
  // arguments of the call. The reversed stretch runs from x 74 to x 10, yet its rectangle starts
  // at 10, and column 10 shows source column 63. The float stretch runs from 3.9 to 67.9, which
  // truncates to 3 and 67 and so keeps the width of 64.
  struct Case {
    const char* name;
    std::function<int()> draw;
    int left, top, w, h;
    std::function<void(int, int, int*, int*)> source;
  } cases[] = {
      {"reversed stretch", [&] { return DrawGraphStretched(10 + W, 5, 10, 5 + H, g, 0); }, 10, 5, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = j; }},
      {"twice the size", [&] { return DrawGraphStretched(0, 0, 2 * W, 2 * H, g, 0); }, 0, 0, 2 * W, 2 * H,
       [&](int i, int j, int* sx, int* sy) { *sx = i / 2, *sy = j / 2; }},
      {"float stretch", [&] { return DrawGraphStretchedF(3.9f, 2.2f, 3.9f + W, 2.2f + H, g, 0); }, 3, 2, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = i, *sy = j; }},
      {"mirror x", [&] { return DrawGraphMirrored(7, 9, g, 0, 1, 0); }, 7, 9, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = j; }},
      {"mirror y", [&] { return DrawGraphMirrored(7, 9, g, 0, 0, 1); }, 7, 9, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = i, *sy = H - 1 - j; }},
      {"both mirrors turn by 180 degrees", [&] { return DrawGraphMirrored(7, 9, g, 0, 1, 1); }, 7, 9, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = H - 1 - j; }},
      {"no mirror", [&] { return DrawGraphMirroredF(7.5f, 9.5f, g, 0, 0, 0); }, 7, 9, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = i, *sy = j; }},
      {"float both mirrors", [&] { return DrawGraphMirroredF(7.5f, 9.5f, g, 0, 2, -1); }, 7, 9, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = H - 1 - j; }},
      {"turned", [&] { return DrawGraphTurned(1, 2, g, 0); }, 1, 2, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = j; }},
      {"turned float", [&] { return DrawGraphTurnedF(1.0f, 2.0f, g, 0); }, 1, 2, W, H,
       [&](int i, int j, int* sx, int* sy) { *sx = W - 1 - i, *sy = j; }},
  };
  // The screen is cleared for every case because pixels left by the previous one would count as
  // differences.
  for (const Case& c : cases) {
    ClearScreen(kBackground);
    EXPECT_EQ(c.draw(), 0) << c.name;
    // The compared area is larger than the biggest destination, 128 x 96 for the doubled sprite,
    // so pixels drawn past the right or bottom edge are caught as well.
    EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(c.left, c.top, c.w, c.h, c.source)))) << c.name;
  }
  // Both 0 and -1 must be refused as graph handles, by the mirrored, turned and stretched forms
  // alike.
  for (int bad : {0, -1}) {
    EXPECT_EQ(DrawGraphMirrored(0, 0, bad, 0, 1, 0), -1);
    EXPECT_EQ(DrawGraphTurned(0, 0, bad, 0), -1);
    EXPECT_EQ(DrawGraphStretched(0, 0, 10, 10, bad, 0), -1);
  }
  DeleteGraphHandle(g);
}

// A part draw changes shared clipping state for the length of one call. The test therefore checks
// both the pixels and that the state is as before, after successful draws and after refused ones.
TEST_F(DrawTest, PartDrawsNarrowTheDrawAreaAndRestoreIt) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  // An area smaller than the screen is set first, so that restoring the caller's area can be told
  // apart from resetting to the full screen.
  SetClipRect(0, 0, 300, 200);
  const RECT before = DrawArea();
  float beforeF[4];
  std::memcpy(beforeF, GraphicsSystem.drawAreaF, sizeof beforeF);

  // The part (16, 16, 32, 32) at (0, 0): the whole graph at (-16, -16) seen
  // through (0, 0, 32, 32).
  EXPECT_EQ(DrawGraphPart(0, 0, 16, 16, 32, 32, g, 0, 0, 0), 0);
  // The graph placed at (-16, -16) would reach x = 47, so the background expected from x = 32 on
  // proves that the narrowed area really cut it off.
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(0, 0, 32, 32, [](int i, int j, int* sx, int* sy) {
    *sx = 16 + i, *sy = 16 + j;
  }))));
  ExpectRectEq(DrawArea(), before.left, before.top, before.right, before.bottom);
  // The draw area is held in three places: the integer rectangle, its float copy and the clip
  // rectangle of the memory images. A restore that missed one of them would leave later draws
  // clipped differently depending on their route.
  EXPECT_EQ(std::memcmp(beforeF, GraphicsSystem.drawAreaF, sizeof beforeF), 0);
  ExpectRectEq(MemImgSystem.clipRect, before.left, before.top, before.right, before.bottom);

  // Mirror-x of the 64-pixel graph, source x 16, width 32, at x = 100: the
  // mirrored graph lands at 84, so column 100 + i shows source 47 - i.
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphPart(100, 10, 16, 8, 32, 20, g, 0, 1, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(100, 10, 32, 20, [](int i, int j, int* sx, int* sy) {
    *sx = 47 - i, *sy = 8 + j;
  }))));
  ClearScreen(kBackground);
  // Mirror-y works on the part's own rows: source rows 8 to 27 are shown from the bottom up, so j
  // = 0 shows 8 + 20 - 1 = 27 and j = 19 shows 8.
  EXPECT_EQ(DrawGraphPart(100, 10, 16, 8, 32, 20, g, 0, 1, 1), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(100, 10, 32, 20, [](int i, int j, int* sx, int* sy) {
    *sx = 47 - i, *sy = 27 - j;
  }))));
  ExpectRectEq(DrawArea(), before.left, before.top, before.right, before.bottom);

  // Refusals, with the draw area restored after a failed draw too.
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 0, 10, g, 0, 0, 0), -1);
  // An empty or negative part size is refused even with a valid graph; the next call has a valid
  // size and fails on its handle alone.
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 10, -1, g, 0, 0, 0), -1);
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 10, 10, -1, 0, 1, 0), -1);
  EXPECT_EQ(DrawGraphPartStretched(0, 0, 10, 10, 0, 0, 0, 10, g, 0), -1);
  EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 10, 10, 0, 0, 10, 0, g, 0), -1);
  ExpectRectEq(DrawArea(), before.left, before.top, before.right, before.bottom);
  ExpectRectEq(MemImgSystem.clipRect, before.left, before.top, before.right, before.bottom);

  // Part-stretched to twice the size scales the whole graph about the
  // destination's left and top edges.
  ClearScreen(kBackground);
  // A 32-pixel part on 64 pixels gives a scale of 2, so the graph's left edge lies at 10 - 16 * 2
  // = -22. Screen column 10 + i then shows source (32 + i) / 2 = 16 + i / 2.
  EXPECT_EQ(DrawGraphPartStretched(10, 20, 74, 84, 16, 16, 32, 32, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(10, 20, 64, 64, [](int i, int j, int* sx, int* sy) {
    *sx = 16 + i / 2, *sy = 16 + j / 2;
  }))));
  // With x2 < x1 it is mirrored about the destination's right edge.
  ClearScreen(kBackground);
  // Only the x corners are exchanged, so rows keep their order. Column 10 shows the part's last
  // source column, 47, and column 73 shows 47 - 63 / 2 = 16, its first.
  EXPECT_EQ(DrawGraphPartStretched(74, 20, 10, 84, 16, 16, 32, 32, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(10, 20, 64, 64, [](int i, int j, int* sx, int* sy) {
    *sx = 47 - i / 2, *sy = 16 + j / 2;
  }))));
  ExpectRectEq(DrawArea(), before.left, before.top, before.right, before.bottom);
  ExpectRectEq(MemImgSystem.clipRect, before.left, before.top, before.right, before.bottom);

  // The float forms of a software graph go through a sub-graph.
  int count = CountGraphHandles();
  ClearScreen(kBackground);
  // The position (5.7, 6.2) truncates to (5, 6) on the software renderer; rounding would put the
  // part one column further right.
  EXPECT_EQ(DrawGraphPartF(5.7f, 6.2f, 16, 16, 32, 32, g, 0, 0, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(5, 6, 32, 32, [](int i, int j, int* sx, int* sy) {
    *sx = 16 + i, *sy = 16 + j;
  }))));
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphPartFloatRect(5.0f, 6.0f, 16.0f, 16.0f, 32.0f, 32.0f, g, 0, 1, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(5, 6, 32, 32, [](int i, int j, int* sx, int* sy) {
    *sx = 47 - i, *sy = 16 + j;
  }))));
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphPartStretchedF(0.0f, 0.0f, 64.0f, 64.0f, 16, 16, 32, 32, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(0, 0, 64, 64, [](int i, int j, int* sx, int* sy) {
    *sx = 16 + i / 2, *sy = 16 + j / 2;
  }))));
  EXPECT_EQ(CountGraphHandles(), count) << "sub-graphs are deleted";
  EXPECT_EQ(DrawGraphPartF(0, 0, 0, 0, 8, 8, -1, 0, 0, 0), -1);

  // While a 2D transform is loaded the part goes through a sub-graph and
  // returns 0 whatever the draw returned.
  GraphicsSystem.transform2DOn = 1;
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphPart(0, 0, 16, 16, 32, 32, g, 0, 0, 0), 0);
  EXPECT_TRUE(ScreenEquals(160, 120, Mapped(In(0, 0, 32, 32, [](int i, int j, int* sx, int* sy) {
    *sx = 16 + i, *sy = 16 + j;
  }))));
  // An invalid handle gave -1 from the same function while no transform was loaded; here the
  // failure of the inner steps is not passed on.
  EXPECT_EQ(DrawGraphPart(0, 0, 16, 16, 32, 32, -1, 0, 0, 0), 0);
  GraphicsSystem.transform2DOn = 0;
  // Neither the successful draw nor the failed one may leave a sub-graph behind.
  EXPECT_EQ(CountGraphHandles(), count);
  DeleteGraphHandle(g);
}

// The recorder stands in for a device, so the test reads the arguments that reach the back end
// instead of pixels. It covers a stretched draw first, then float parts of a graph given a single
// texture piece by hand.
TEST_F(DrawTest, DeviceReceivesStretchedCornersAndSinglePieceQuads) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  // The x corners are reversed on purpose: they must arrive unsorted, as integers truncated to 100
  // and 0 and as the exact floats 100.5 and 0.75. Argument 10 carries the last argument of the
  // call.
  EXPECT_EQ(DrawGraphStretchedF(100.5f, 0.25f, 0.75f, 50.5f, g, 1), 0);
  auto s = scope.recorder.Named("DrawImageStretched");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Int(0), 100);
  EXPECT_EQ(s[0].Int(2), 0);
  EXPECT_EQ(s[0].Float(4), 100.5);
  EXPECT_EQ(s[0].Float(6), 0.75);
  EXPECT_EQ(s[0].Int(10), 1);
  EXPECT_EQ(s[0].Int(11), 0);

  // A graph in one texture piece: the float part draws one textured quad.
  GraphHandleData* data = Graph_Lookup(g, 0);
  // The piece lives on the stack and the graph only points to it, so it must outlast the draws
  // below.
  GraphTexturePiece texture{};
  texture.textureWidth = 128;
  texture.textureHeight = 64;
  data->drawPieceCount = 1;
  data->drawPieces[0] = GraphDrawPiece{};
  data->drawPieces[0].piece = &texture;
  // The piece's offset is kept both as integers and as floats; the two pairs have to agree.
  data->drawPieces[0].srcX = 8;
  data->drawPieces[0].srcY = 4;
  data->drawPieces[0].srcXF = 8.0f;
  data->drawPieces[0].srcYF = 4.0f;
  EXPECT_EQ(DrawGraphPartF(10.5f, 20.0f, 16, 12, 32, 20, g, 1, 1, 0), 0);
  auto q = scope.recorder.Named("DrawImageQuadUV");
  ASSERT_EQ(q.size(), 1u);
  auto v = q[0].Copy<QuadVertex>(0);
  ASSERT_EQ(v.size(), 4u);
  // Texture coordinates are the part's edges plus the piece's offset (8, 4), divided by the
  // texture size: u runs from (16 + 8) / 128 to (16 + 32 + 8) / 128, v from (12 + 4) / 64 to (12 +
  // 20 + 4) / 64.
  const float u0 = 24.0f / 128, v0 = 16.0f / 64, u1 = 56.0f / 128, v1 = 36.0f / 64;
  // Mirror-x exchanges the left and right positions, not the texture.
  EXPECT_EQ(v[0].x, 42.5f);
  // Vertices come as top-left, top-right, bottom-left, bottom-right before mirroring. The right
  // edge is 10.5 + 32 = 42.5, and the half pixel is kept, unlike on the software renderer.
  EXPECT_EQ(v[1].x, 10.5f);
  EXPECT_EQ(v[0].y, 20.0f);
  EXPECT_EQ(v[2].y, 40.0f);
  EXPECT_EQ(v[0].u, u0);
  EXPECT_EQ(v[1].u, u1);
  EXPECT_EQ(v[0].v, v0);
  EXPECT_EQ(v[3].v, v1);
  // The quad is drawn with the graph's own data, which shows that no sub-graph was made on this
  // route.
  EXPECT_EQ(q[0].Ptr(1), data);
  EXPECT_EQ(DrawGraphPartStretchedFloatRect(0, 0, 64, 40, 16.5f, 12, 32, 20, g, 0), 0);
  q = scope.recorder.Named("DrawImageQuadUV");
  // The recorder was not cleared, so the first part's quad is still at index 0 and the new one is
  // at index 1.
  ASSERT_EQ(q.size(), 2u);
  v = q[1].Copy<QuadVertex>(0);
  EXPECT_EQ(v[3].x, 64.0f);
  EXPECT_EQ(v[3].y, 40.0f);
  // The fractional source x survives: 16.5 + 8 gives 24.5 / 128, where a truncated source would
  // give 24 / 128.
  EXPECT_EQ(v[0].u, (16.5f + 8.0f) / 128);
  // The count goes back to 0 before the graph is deleted, so that deletion finds no piece pointing
  // at the local texture.
  data->drawPieceCount = 0;
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, TexturedBatches) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  // The quad batch uses the first four vertices, the two triangles use all six. The last two widen
  // the box to the left and upwards, which the bracket check at the end depends on.
  QuadVertex vertices[6] = {{10.5f, 20.5f, 0, 0}, {50.9f, 20.5f, 1, 0}, {10.5f, 60.2f, 0, 1},
                            {50.9f, 60.2f, 1, 1}, {-5.5f, 3.0f, 0, 0},  {0, 0, 0, 0}};
  TexturedQuadBatch quads{1, vertices, g, 1};
  TexturedTriangleBatch triangles{2, vertices, g, 0};
  // The software renderer draws no textured batch.
  EXPECT_EQ(DrawTexturedQuads(&quads), 0);
  EXPECT_EQ(DrawTexturedTriangles(&triangles), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  TexturedQuadBatch negative{-1, vertices, g, 0};
  // A negative count, a null batch and an invalid graph are errors even on the software renderer,
  // where a valid batch returns 0 without drawing.
  EXPECT_EQ(DrawTexturedQuads(&negative), -1);
  EXPECT_EQ(DrawTexturedQuads(nullptr), -1);
  TexturedQuadBatch bad{1, vertices, -1, 0};
  EXPECT_EQ(DrawTexturedQuads(&bad), -1);

  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  EXPECT_EQ(DrawTexturedQuads(&quads), 0);
  TexturedQuadBatch empty{0, vertices, g, 0};
  EXPECT_EQ(DrawTexturedQuads(&empty), 0);
  auto q = scope.recorder.Named("DrawImageQuadUV");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].Copy<QuadVertex>(0).size(), 4u);
  EXPECT_EQ(q[1].Copy<QuadVertex>(0).size(), 0u) << "a count of 0 is handed on";
  // The bracket box: the vertices' box truncated and one pixel wider on
  // every side, not clamped to the draw area.
  SetClipRect(20, 0, 40, 30);
  ASSERT_EQ(SetBlending(KV_BLEND_SUB, 255), 0);
  // Drops the two quads recorded above, so that the list of names holds just the bracketed
  // triangle draw.
  scope.recorder.Clear();
  EXPECT_EQ(DrawTexturedTriangles(&triangles), 0);
  EXPECT_EQ(scope.recorder.DrawNames(),
            (std::vector<std::string>{"DrawRectFilled", "DrawImageTriangleUV", "DrawRectFilled"}));
  auto fill = scope.recorder.Named("DrawRectFilled");
  ASSERT_EQ(fill.size(), 2u);
  // x spans -5.5 to 50.9 and y spans 0 to 60.2. Truncation toward zero gives -5, 0, 50 and 60, and
  // one pixel more on each side gives (-6, -1, 51, 61). Clamping to the draw area would have given
  // (20, 0, 40, 30).
  EXPECT_EQ(fill[0].Int(0), -6);
  EXPECT_EQ(fill[0].Int(1), -1);
  EXPECT_EQ(fill[0].Int(2), 51);
  EXPECT_EQ(fill[0].Int(3), 61);
  SetBlending(0, 255);
  DeleteGraphHandle(g);
}
