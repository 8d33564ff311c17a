// Graphs as draw targets on the software renderer: selecting one moves the
// draw area, camera and software target onto it and back; clearing, reading,
// locking, copying, flood filling and saving follow the target; refusals of
// handles that cannot be targets.
#include <cstdio>
#include <filesystem>
#include <string>

#include "GraphTestSupport.h"
#include "KvGraphicsInternal.h"
#include "KvCommandOutput.h"

namespace {

void SetBackground(int r, int g, int b) {
  GraphicsSystem.backgroundRed = r;
  GraphicsSystem.backgroundGreen = g;
  GraphicsSystem.backgroundBlue = b;
}

RECT ClipRect() {
  RECT r;
  GetClipRect(&r);
  return r;
}

void ExpectRect(const RECT& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

uint32_t ScreenPixel(int x, int y) { return MemImg_ReadPixel(&GraphicsSystem.softwareScreen, x, y) & 0xFFFFFF; }

std::string Output(const std::string& command) { return kvtest::CommandOutput(command); }

}  // namespace

TEST_F(GraphTest, GraphTargetTakesDrawingAndTheScreenComesBack) {
  int target = CreateRenderTargetGraph(64, 48, 0);
  ASSERT_GT(target, 0);
  EXPECT_EQ(IsRenderTargetGraph(target), 1);
  SetClipRect(100, 50, 10, 20);
  ExpectRect(ClipRect(), 10, 20, 100, 50);

  ASSERT_EQ(SelectRenderTarget(target), 0);
  EXPECT_EQ(GetRenderTarget(), target);
  EXPECT_EQ(GraphicsSystem.softwareDrawTarget, &Graph(target)->memImg);
  ExpectRect(ClipRect(), 0, 0, 64, 48);
  float d = static_cast<float>(48 / 2) / 0.57735026f;
  EXPECT_DOUBLE_EQ(GraphicsSystem.camera.eye.x, 32.0);
  EXPECT_DOUBLE_EQ(GraphicsSystem.camera.eye.y, 24.0);
  EXPECT_DOUBLE_EQ(GraphicsSystem.camera.eye.z, -static_cast<double>(d));
  EXPECT_DOUBLE_EQ(GraphicsSystem.projNear, static_cast<double>(d * 0.1f));
  // The draw area is clamped to the graph, not to the screen.
  SetClipRect(-10, -10, 1000, 1000);
  ExpectRect(ClipRect(), 0, 0, 64, 48);

  // Clearing a rectangle reaches the graph only.
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  SetBackground(0x12, 0x34, 0x56);
  RECT part{2, 3, 10, 8};
  EXPECT_EQ(ClearRenderTarget(&part), 0);
  EXPECT_EQ(GraphPixel(target, 2, 3), 0x123456u);
  EXPECT_EQ(GraphPixel(target, 9, 7), 0x123456u);
  EXPECT_EQ(GraphPixel(target, 10, 7), 0u);
  EXPECT_EQ(ScreenPixel(2, 3), 0u);
  EXPECT_EQ(ReadScreenPixel(5, 5) & 0xFFFFFF, 0x123456);
  EXPECT_EQ(ReadScreenPixel(64, 0), -1);
  EXPECT_EQ(ReadScreenPixel(63, 47) & 0xFFFFFF, 0);

  // Reading and locking use the graph's size.
  BASEIMAGE read;
  ASSERT_EQ(NewBaseImageXRGB8(8, 5, &read), 0);
  EXPECT_EQ(ReadRenderTargetRect(2, 3, 10, 8, &read), 0);
  int r, g, b, a;
  ReadBaseImagePixel(&read, 7, 4, &r, &g, &b, &a);
  EXPECT_EQ((r << 16) | (g << 8) | b, 0x123456);
  EXPECT_EQ(ReadRenderTargetRect(60, 0, 65, 5, &read), -1);
  DiscardBaseImage(&read);
  RECT whole{0, 0, 64, 48}, beyond{0, 0, 65, 48};
  BASEIMAGE locked;
  EXPECT_EQ(Graphics_LockRenderTarget(&beyond, &locked, -1, -1, -1, 1, 0), -1);
  ASSERT_EQ(Graphics_LockRenderTarget(&whole, &locked, -1, -1, -1, 1, 0), 0);
  EXPECT_EQ(locked.pixels, Graph(target)->memImg.pixels);
  Graphics_UnlockRenderTarget();
  // A screen locked while a graph is the target keeps the screen's size.
  RECT screenRect{0, 0, 640, 480};
  ASSERT_EQ(Graphics_LockRenderTarget(&screenRect, &locked, KV_TARGET_BACK_SCREEN, -1, -1, 1, 0), 0);
  EXPECT_EQ(locked.pixels, GraphicsSystem.softwareScreen.pixels);
  Graphics_UnlockRenderTarget();

  // Back to the screen: draw area, camera and software target follow.
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  EXPECT_EQ(GraphicsSystem.softwareDrawTarget, &GraphicsSystem.softwareScreen);
  ExpectRect(ClipRect(), 0, 0, 640, 480);
  EXPECT_DOUBLE_EQ(GraphicsSystem.camera.eye.x, 320.0);
  EXPECT_EQ(ClearRenderTarget(&part), 0);
  EXPECT_EQ(ScreenPixel(2, 3), 0x123456u);

  // With the view kept, the requested area comes back clamped to the graph.
  GraphicsSystem.keepView = 1;
  SetClipRect(5, 6, 600, 400);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  ExpectRect(ClipRect(), 5, 6, 64, 48);
  EXPECT_DOUBLE_EQ(GraphicsSystem.camera.eye.x, 320.0);
  GraphicsSystem.keepView = 0;

  // Deleting the selected graph leaves the front screen as target.
  EXPECT_EQ(DeleteGraphHandle(target), 0);
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_FRONT_SCREEN);
  EXPECT_EQ(GraphicsSystem.softwareDrawTarget, &GraphicsSystem.softwareScreen);
}

TEST_F(GraphTest, HandlesThatCannotBeDrawTargetsAreRefused) {
  int target = CreateRenderTargetGraph(16, 16, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  RECT before = ClipRect();

  // A software graph with an alpha channel: the software renderer cannot
  // draw into it.
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageARGB8(8, 8, &image), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) WriteBaseImagePixel(&image, x, y, 10, 20, 30, 128);
  int alphaGraph = NewGraphFromBaseImage(&image, nullptr, 0);
  DiscardBaseImage(&image);
  ASSERT_GT(alphaGraph, 0);
  ASSERT_TRUE(Graph(alphaGraph)->memImg.store->useAlpha);

  int deleted = CreateRenderTargetGraph(8, 8, 0);
  ASSERT_GT(deleted, 0);
  ASSERT_EQ(DeleteGraphHandle(deleted), 0);
  int shadowMap = (KV_HANDLE_KIND_SHADOWMAP << KV_HANDLE_KIND_SHIFT) | 1;
  const int refused[] = {alphaGraph, deleted, target + 1000, shadowMap, 0, -5, -1};
  for (int handle : refused) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(SelectRenderTarget(handle), -1);
    EXPECT_EQ(GetRenderTarget(), target);
    ExpectRect(ClipRect(), before.left, before.top, before.right, before.bottom);
  }
  EXPECT_EQ(IsRenderTargetGraph(deleted), -1);
  EXPECT_EQ(IsRenderTargetGraph(KV_TARGET_BACK_SCREEN), -1);
  EXPECT_EQ(SelectRenderTarget(KV_TARGET_FRONT_SCREEN), 0);
}

TEST_F(GraphTest, CopiesBetweenTheScreenAndGraphs) {
  RECT dot{10, 20, 14, 22};
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0x00010203u);
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, &dot, 0x00ABCDEFu);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);

  int exact = CreateBlankGraph(8, 6, 0);
  ASSERT_GT(exact, 0);
  EXPECT_EQ(CopyRenderTargetToGraph(8, 18, 16, 24, exact), 0);
  EXPECT_EQ(GraphPixel(exact, 2, 2), 0xABCDEFu);
  EXPECT_EQ(GraphPixel(exact, 5, 3), 0xABCDEFu);
  EXPECT_EQ(GraphPixel(exact, 6, 3), 0x010203u);
  EXPECT_EQ(GraphPixel(exact, 1, 2), 0x010203u);
  // The graph must be exactly the rectangle's size.
  EXPECT_EQ(CopyRenderTargetToGraph(8, 18, 16, 23, exact), -1);
  EXPECT_EQ(CopyRenderTargetToGraph(8, 18, 17, 24, exact), -1);
  EXPECT_EQ(CopyRenderTargetToGraph(636, 0, 644, 6, exact), -1);
  EXPECT_EQ(CopyRenderTargetToGraph(0, 0, 8, 6, exact + 1000), -1);

  // A graph target is the source while it is selected.
  int target = CreateRenderTargetGraph(32, 32, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  SetBackground(0x40, 0x50, 0x60);
  EXPECT_EQ(ClearRenderTarget(nullptr), 0);
  EXPECT_EQ(CopyRenderTargetToGraph(0, 0, 8, 6, exact), 0);
  EXPECT_EQ(GraphPixel(exact, 2, 2), 0x405060u);
  EXPECT_EQ(ScreenPixel(10, 20), 0xABCDEFu) << "the screen is left alone";
  EXPECT_EQ(CopyRenderTargetToGraph(30, 30, 38, 36, exact), -1) << "beyond the graph target";

  // Graph to graph, at a destination position; refusals.
  int destination = CreateBlankGraph(20, 20, 0);
  ASSERT_GT(destination, 0);
  EXPECT_EQ(Graph_Fill(destination, 0, 0, 0, 255, 0), 0);
  EXPECT_EQ(CopyGraphTargetToGraph(target, 0, 0, 4, 4, 16, 16, destination), 0);
  EXPECT_EQ(GraphPixel(destination, 16, 16), 0x405060u);
  EXPECT_EQ(GraphPixel(destination, 19, 19), 0x405060u);
  EXPECT_EQ(GraphPixel(destination, 15, 15), 0u);
  EXPECT_EQ(CopyGraphTargetToGraph(target, 0, 0, 5, 5, 16, 16, destination), -1) << "does not fit";
  EXPECT_EQ(CopyGraphTargetToGraph(target, 0, 0, 33, 4, 0, 0, destination), -1) << "outside the source";
  EXPECT_EQ(CopyGraphTargetToGraph(target + 1000, 0, 0, 4, 4, 0, 0, destination), -1)
      << "a bad source is no screen copy";
  EXPECT_EQ(CopyGraphTargetToGraph(-1, 0, 0, 4, 4, 0, 0, destination), -1);
  EXPECT_EQ(GraphPixel(destination, 0, 0), 0u);
  EXPECT_EQ(CopyGraphTargetToGraph(target, 0, 0, 4, 4, 0, 0, destination + 1000), -1);
  EXPECT_EQ(SelectRenderTarget(KV_TARGET_FRONT_SCREEN), 0);
}

TEST_F(GraphTest, FloodFillOnAGraphTarget) {
  // 12 x 10, background colour A, a closed ring of colour B around
  // (2..8, 2..7) and a spot of colour C inside the ring.
  const uint32_t A = 0x000000u, B = 0xFF0000u, C = 0x00FF00u, F = 0x0000FFu;
  int target = CreateRenderTargetGraph(12, 10, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  MEMIMG* image = &Graph(target)->memImg;
  auto reset = [&] {
    MemImg_FillRaw(image, nullptr, A);
    RECT rows[] = {{2, 2, 9, 3}, {2, 7, 9, 8}, {2, 2, 3, 8}, {8, 2, 9, 8}};
    for (RECT& r : rows) MemImg_FillRaw(image, &r, B);
    RECT spot{4, 4, 6, 5};
    MemImg_FillRaw(image, &spot, C);
  };
  auto count = [&](uint32_t color) {
    int n = 0;
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 12; x++) n += GraphPixel(target, x, y) == color;
    return n;
  };

  // Without a border: the seed's colour inside the ring, not the spot.
  reset();
  EXPECT_EQ(FloodFill(3, 3, F, -1), 0);
  EXPECT_EQ(count(F), 5 * 4 - 2);
  EXPECT_EQ(count(C), 2);
  EXPECT_EQ(count(B), 7 * 6 - 5 * 4);
  EXPECT_EQ(GraphPixel(target, 0, 0), A);
  // Outside the ring the fill goes round it up to the graph's edge.
  EXPECT_EQ(FloodFill(0, 0, F, -1), 0);
  EXPECT_EQ(count(A), 0);
  // A fill colour equal to the seed's changes nothing.
  reset();
  EXPECT_EQ(FloodFill(0, 0, A, -1), 0);
  EXPECT_EQ(count(A), 12 * 10 - 7 * 6 + 5 * 4 - 2);

  // With a border: everything inside the ring, whatever its colour.
  reset();
  EXPECT_EQ(FloodFill(3, 3, F, static_cast<int>(B)), 0);
  EXPECT_EQ(count(F), 5 * 4);
  EXPECT_EQ(GraphPixel(target, 0, 0), A);
  // A seed on the border colour fills nothing.
  reset();
  EXPECT_EQ(FloodFill(2, 2, F, static_cast<int>(B)), 0);
  EXPECT_EQ(count(F), 0);

  // The draw area stops the fill; a seed outside it fills nothing.
  reset();
  SetClipRect(0, 0, 6, 10);
  EXPECT_EQ(FloodFill(0, 0, F, -1), 0);
  EXPECT_EQ(GraphPixel(target, 5, 0), F);
  EXPECT_EQ(GraphPixel(target, 6, 0), A);
  EXPECT_EQ(FloodFill(10, 0, F, -1), 0);
  EXPECT_EQ(GraphPixel(target, 10, 0), A);
  EXPECT_EQ(FloodFill(-1, 0, F, -1), 0);
  EXPECT_EQ(SelectRenderTarget(KV_TARGET_FRONT_SCREEN), 0);
}

TEST_F(GraphTest, FloodFillReachesEveryPixelOfARaggedArea) {
  // A wide strip with a wall pixel at every odd column of the odd rows: the
  // first span leaves one run per column pair above and below it, more
  // seeds waiting at once than a fixed queue of 8000 holds. Every open pixel
  // must still be filled.
  const int width = 8200, height = 9;
  MEMIMG image{};
  ASSERT_EQ(MemImg_Create(&image, width, height, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), 0);
  MemImg_FillRaw(&image, nullptr, 0);
  for (int y = 1; y < height; y += 2)
    for (int x = 1; x < width; x += 2) {
      RECT wall{x, y, x + 1, y + 1};
      MemImg_FillRaw(&image, &wall, 0xFFu);
    }
  RECT whole{0, 0, width, height};
  MemImg_SetClipRect(&whole);
  MemImg_FloodFill(&image, width / 2, height / 2, 0x123456u, KV_FLOODFILL_NO_BORDER);
  int unfilled = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) unfilled += MemImg_ReadPixel(&image, x, y) == 0;
  EXPECT_EQ(unfilled, 0);
  MemImg_Release(&image);
  ResetClipRect();
}

TEST_F(GraphTest, SaveGraphImageAsPngReadsBackEqual) {
  kvtest::ScopedTempDir temp("kvgraphsave");
  BASEIMAGE pattern = PatternImage(24, 16, 0x77);
  int graph = NewGraphFromBaseImage(&pattern, nullptr, 0);
  DiscardBaseImage(&pattern);
  ASSERT_GT(graph, 0);

  // The whole graph, and a rectangle of it, in all three name forms.
  EXPECT_EQ(SaveGraphImageAsPng(graph, 0, 0, 24, 16, "whole.png", -1), 0);
  EXPECT_EQ(SaveGraphImageAsPngW(graph, 4, 2, 10, 7, u"part.png", 9), 0);
  EXPECT_EQ(SaveGraphImageAsPngN(graph, 0, 0, 2, 2, "small.pngXYZ", 9, 6), 0);
  EXPECT_TRUE(std::filesystem::exists("small.png"));
  std::string whole = Output("convert whole.png -depth 8 rgb:-");
  ASSERT_EQ(whole.size(), 24u * 16u * 3u);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 24; x++) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(whole.data()) + (y * 24 + x) * 3;
      ASSERT_EQ((p[0] << 16) | (p[1] << 8) | p[2], static_cast<int>(GraphPixel(graph, x, y))) << x << "," << y;
    }
  EXPECT_EQ(Output("identify -format %wx%h part.png"), "6x5");
  std::string part = Output("convert part.png -depth 8 rgb:-");
  ASSERT_EQ(part.size(), 6u * 5u * 3u);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(part.data());
  EXPECT_EQ((p[0] << 16) | (p[1] << 8) | p[2], static_cast<int>(GraphPixel(graph, 4, 2)));

  // BMP through the same lock.
  EXPECT_EQ(SaveGraphImageAsBmp(graph, 0, 0, 24, 16, "whole.bmp"), 0);
  EXPECT_EQ(Output("convert whole.bmp -depth 8 rgb:-"), whole);

  // Refusals: bad graph, rectangles outside it, a writer that cannot write.
  EXPECT_EQ(SaveGraphImageAsPng(graph + 1000, 0, 0, 2, 2, "bad.png", -1), -1);
  EXPECT_EQ(SaveGraphImageAsPng(graph, 0, 0, 25, 16, "bad.png", -1), -1);
  EXPECT_EQ(SaveGraphImageAsPng(graph, -1, 0, 2, 2, "bad.png", -1), -1);
  EXPECT_EQ(SaveGraphImageAsPng(graph, 3, 0, 3, 2, "bad.png", -1), -1);
  EXPECT_FALSE(std::filesystem::exists("bad.png"));
  EXPECT_EQ(SaveGraphImageAsPng(graph, 0, 0, 2, 2, "no/such/folder/x.png", -1), -1);
}

TEST_F(GraphTest, BindingSlotZeroSelectsTheTarget) {
  int target = CreateRenderTargetGraph(32, 16, 0);
  ASSERT_GT(target, 0);
  EXPECT_EQ(BindRenderTarget(0, target, 0, 0), 0);
  EXPECT_EQ(GetRenderTarget(), target);
  ExpectRect(ClipRect(), 0, 0, 32, 16);
  // Other slots and other levels need a device; slots beyond the count none.
  EXPECT_EQ(BindRenderTarget(1, target, 0, 0), -1);
  EXPECT_EQ(BindRenderTarget(0, target, 0, 1), -1);
  EXPECT_EQ(BindRenderTarget(KV_RENDER_TARGET_SLOTS, target, 0, 0), -1);
  EXPECT_EQ(BindRenderTarget(-1, target, 0, 0), -1);
  EXPECT_EQ(GetRenderTarget(), target);
  EXPECT_EQ(BindRenderTarget(0, target + 1000, 0, 0), -1);
  EXPECT_EQ(BindRenderTarget(0, KV_TARGET_BACK_SCREEN, 0, 0), 0);
  ExpectRect(ClipRect(), 0, 0, 640, 480);

  // The depth target is recorded and falls back to the screen's when its
  // graph goes.
  EXPECT_EQ(SelectDepthTargetGraph(target), 0);
  EXPECT_EQ(GraphicsSystem.depthTarget, target);
  EXPECT_EQ(DeleteGraphHandle(target), 0);
  EXPECT_EQ(GraphicsSystem.depthTarget, KV_TARGET_BACK_SCREEN);
}

TEST_F(GraphTest, OverlappingCopyWithinOneGraphKeepsTheSource) {
  BASEIMAGE pattern = PatternImage(16, 16, 0x33);
  int graph = NewGraphFromBaseImage(&pattern, nullptr, 0);
  ASSERT_GT(graph, 0);
  // Down and right by (3, 2): every row and column overlaps its source.
  EXPECT_EQ(CopyGraphTargetToGraph(graph, 0, 0, 10, 10, 3, 2, graph), 0);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) ASSERT_EQ(GraphPixel(graph, x + 3, y + 2), (uint32_t(x) << 16) | (y << 8) | 0x33u);
  // And back up and left.
  EXPECT_EQ(CopyGraphTargetToGraph(graph, 3, 2, 13, 12, 1, 1, graph), 0);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) ASSERT_EQ(GraphPixel(graph, x + 1, y + 1), (uint32_t(x) << 16) | (y << 8) | 0x33u);
  // The draw target copied into itself through a graph cut from it.
  int target = CreateRenderTargetGraph(16, 16, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(Graph_WriteImageAtSource(&pattern, nullptr, 0, 0, target, 0, 0), 0);
  DiscardBaseImage(&pattern);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  int part = Graph_CreateDerived(0, 0, 0.0f, 0, 0.0f, 8, 8.0f, 8, 8.0f, target, 0);
  ASSERT_GT(part, 0);
  EXPECT_EQ(CopyRenderTargetToGraph(1, 1, 9, 9, part), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(GraphPixel(target, x, y), (uint32_t(x + 1) << 16) | ((y + 1) << 8) | 0x33u);
  EXPECT_EQ(SelectRenderTarget(KV_TARGET_FRONT_SCREEN), 0);
}
