// Blend-graph draws (settings for one draw), cell maps and map windows
// (software pixels against the sprite, device calls through the recording
// back end) and the rectangle fill of graphs.
#include <array>

#include "DrawTestSupport.h"

using namespace drawtest;
using kvtest::RecorderScope;

TEST_F(DrawTest, BlendGraphDrawsPutTheSettingsBack) {
  int g = LoadSprite();
  int blend = CreateBlankGraph(kSpriteW, kSpriteH, 0);
  int other = CreateBlankGraph(kSpriteW, kSpriteH, 0);
  ASSERT_GT(g, 0);
  ASSERT_GT(blend, 0);
  ASSERT_EQ(GraphicsSystem.blendGraph, -1);
  EXPECT_EQ(DrawGraphWithBlendGraph(0, 0, g, 0, blend, 100, 20), 0);
  EXPECT_EQ(GraphicsSystem.blendGraph, -1) << "no blend graph before, none after";
  EXPECT_EQ(GraphicsSystem.softwareBlendGraph, nullptr);
  EXPECT_EQ(DrawGraphWithBlendGraph(0, 0, -1, 0, blend, 100, 20), -1);
  EXPECT_EQ(DrawGraphWithBlendGraph(0, 0, g, 0, g + 1, 100, 20), -1) << "an invalid blend graph draws nothing";
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));

  ASSERT_EQ(SetBlendImage(other, 7, 9), 0);
  SetBlendImagePosition(3, 4);
  {
    RecorderScope scope;
    scope.recorder.MarkDeviceTextured(g);
    EXPECT_EQ(DrawGraphWithBlendGraphAt(5, 6, g, 1, 40, 50, blend, 300, -2), 0);
    EXPECT_EQ(DrawGraphWithBlendGraphF(5.5f, 6.5f, g, 1, blend, 1, 2), 0);
    auto draws = scope.recorder.Named("DrawImage");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].Ptr(5), Graph_Lookup(blend, 0));
    EXPECT_EQ(draws[1].Ptr(5), Graph_Lookup(blend, 0));
    EXPECT_EQ(draws[1].Float(2), 5.5);
    // The device received the blend graph with clamped parameters, then the
    // previous one back.
    auto sets = scope.recorder.Named("SetBlendImage");
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].Ptr(0), Graph_Lookup(blend, 0));
    EXPECT_EQ(sets[1].Ptr(0), Graph_Lookup(other, 0));
  }
  EXPECT_EQ(GraphicsSystem.blendGraph, other);
  EXPECT_EQ(GraphicsSystem.blendGraphBorderParam, 7);
  EXPECT_EQ(GraphicsSystem.blendGraphBorderSize, 9);
  EXPECT_EQ(GraphicsSystem.blendGraphX, 3);
  EXPECT_EQ(GraphicsSystem.blendGraphY, 4);
  SetBlendImage(-1, 0, 0);
  DeleteGraphHandle(g);
  DeleteGraphHandle(blend);
  DeleteGraphHandle(other);
}

namespace {

// Four 16 x 16 chips cut from the sprite's top row.
struct Chips {
  int handles[4];
  explicit Chips(int sprite) {
    for (int k = 0; k < 4; k++) handles[k] = CreateSubGraph(k * 16, 0, 16, 16, sprite);
  }
  ~Chips() {
    for (int h : handles) DeleteGraphHandle(h);
  }
};

}  // namespace

TEST_F(DrawTest, CellMapsDrawEveryCellAtTheFirstChipsSize) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  Chips chips(g);
  // 3 columns x 2 rows in a map whose rows are 4 values apart.
  const int cells[] = {0, 3, -1, 9, 2, 1, 0, 9};
  EXPECT_EQ(DrawCellMap(10, 20, 3, 2, cells, 4, 4, chips.handles, 0), 0);
  auto expect = [&](int x, int y) {
    int j = (x - 10) >> 4, i = (y - 20) >> 4;
    if (x < 10 || y < 20 || j >= 3 || i >= 2) return kBackground;
    int value = cells[i * 4 + j];
    if (value < 0) return kBackground;
    return sprite_.At(value * 16 + ((x - 10) & 15), (y - 20) & 15);
  };
  EXPECT_TRUE(ScreenEquals(100, 100, expect));

  // Only empty cells: nothing drawn, 0.
  ClearScreen(kBackground);
  const int none[] = {-1, -1, -1, -1};
  EXPECT_EQ(DrawCellMap(0, 0, 2, 2, none, 4, 2, chips.handles, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  // A value at or past the chip count stops the drawing with -1 (the cells
  // before it stay drawn); so does an invalid chip.
  const int beyond[] = {1, 4, 2};
  EXPECT_EQ(DrawCellMap(0, 0, 3, 1, beyond, 4, 3, chips.handles, 0), -1);
  EXPECT_EQ(ScreenPixel(0, 0), sprite_.At(16, 0));
  EXPECT_EQ(ScreenPixel(32, 0), kBackground);
  const int negative[] = {-2};
  EXPECT_EQ(DrawCellMap(0, 0, 1, 1, negative, 4, 1, chips.handles, 0), -1);
  int badChips[2] = {chips.handles[0], -1};
  const int second[] = {1};
  EXPECT_EQ(DrawCellMap(0, 0, 1, 1, second, 2, 1, badChips, 0), -1);
  int badFirst[1] = {0};
  EXPECT_EQ(DrawCellMap(0, 0, 1, 1, none, 1, 1, badFirst, 0), -1);
  EXPECT_EQ(DrawCellMap(0, 0, 1, 1, none, 0, 1, chips.handles, 0), -1);
  EXPECT_EQ(DrawCellMap(0, 0, 1, 1, none, 4, 1, nullptr, 0), -1);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, CellMapWindowsSkipWhatLiesBesideTheMap) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  Chips chips(g);
  // A 5 x 3 map: cell (column c, row r) holds (c + r) % 4.
  int map[15];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) map[r * 5 + c] = (c + r) % 4;
  // Start column -2, four columns: the first real column lands 32 pixels
  // right of the screen x and two columns fewer are drawn; start row 1,
  // three rows: only two remain inside the map.
  EXPECT_EQ(DrawCellMapRegion(5, 3, map, 4, chips.handles, 0, -2, 1, 4, 3, 8, 4), 0);
  auto expect = [&](int x, int y) {
    int j = (x - 40) >> 4, i = (y - 4) >> 4;
    if (x < 40 || y < 4 || j >= 2 || i >= 2) return kBackground;
    int value = map[(i + 1) * 5 + j];
    return sprite_.At(value * 16 + ((x - 40) & 15), (y - 4) & 15);
  };
  EXPECT_TRUE(ScreenEquals(120, 80, expect));
  ClearScreen(kBackground);
  EXPECT_EQ(DrawCellMapWindow(5, 3, map, 4, chips.handles, 0, -2, 1, 4, 3, 8, 4), 0);
  EXPECT_TRUE(ScreenEquals(120, 80, expect));
  // Windows wholly beside the map draw nothing.
  ClearScreen(kBackground);
  EXPECT_EQ(DrawCellMapRegion(5, 3, map, 4, chips.handles, 0, 7, 0, 3, 3, 0, 0), 0);
  EXPECT_EQ(DrawCellMapRegion(5, 3, map, 4, chips.handles, 0, -9, -9, 3, 3, 0, 0), 0);
  EXPECT_TRUE(ScreenEquals(120, 80, [](int, int) { return kBackground; }));

  // A device receives every cell at integer and float positions.
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  const int cells[] = {0, -1, 2, 3};
  EXPECT_EQ(DrawCellMap(100, 50, 2, 2, cells, 4, 2, chips.handles, 1), 0);
  auto draws = scope.recorder.Named("DrawImage");
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].Int(0), 100);
  EXPECT_EQ(draws[1].Int(0), 100);
  EXPECT_EQ(draws[1].Int(1), 66);
  EXPECT_EQ(draws[2].Float(2), 116.0);
  EXPECT_EQ(draws[2].Float(3), 66.0);
  EXPECT_EQ(draws[2].Ptr(4), Graph_Lookup(chips.handles[3], 0));
  EXPECT_EQ(draws[2].Int(7), 1);
  scope.recorder.SetResult("HasDevice", 0);
  EXPECT_EQ(DrawCellMap(100, 50, 2, 2, cells, 4, 2, chips.handles, 1), -1);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, FillGraphRectRoutes) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  auto pixel = [](int graph, int x, int y) {
    return MemImg_ReadPixel(&Graph_Lookup(graph, 0)->memImg, x, y) & 0x00FFFFFFu;
  };
  // The whole graph goes to the whole-graph fill.
  EXPECT_EQ(FillGraphRect(g, 0, 0, kSpriteW, kSpriteH, 300, 20, -5, 255), 0);
  EXPECT_EQ(pixel(g, 0, 0), 0xFF1400u);
  EXPECT_EQ(pixel(g, kSpriteW - 1, kSpriteH - 1), 0xFF1400u);
  // A rectangle of a sub-graph fills only its part of the shared image.
  int sub = CreateSubGraph(8, 4, 20, 10, g);
  ASSERT_GT(sub, 0);
  EXPECT_EQ(FillGraphRect(sub, 2, 3, 5, 4, 1, 2, 3, 255), 0);
  for (int y = 0; y < kSpriteH; y++)
    for (int x = 0; x < kSpriteW; x++) {
      bool in = x >= 10 && x < 15 && y >= 7 && y < 11;
      ASSERT_EQ(pixel(g, x, y), in ? 0x010203u : 0xFF1400u) << x << "," << y;
    }
  // The sub-graph's whole rectangle is not its image's whole: still a part.
  EXPECT_EQ(FillGraphRect(sub, 0, 0, 20, 10, 9, 9, 9, 255), 0);
  EXPECT_EQ(pixel(g, 8, 4), 0x090909u);
  EXPECT_EQ(pixel(g, 7, 4), 0xFF1400u);
  EXPECT_EQ(pixel(g, 28, 4), 0xFF1400u);
  // Outside, negative or on a bad graph: -1, nothing filled; zero: 0.
  for (auto r : {std::array<int, 4>{-1, 0, 4, 4}, {0, -1, 4, 4}, {17, 0, 4, 4}, {0, 7, 4, 4}, {0, 0, -1, 4},
                 {5, 5, 4, -2}})
    EXPECT_EQ(FillGraphRect(sub, r[0], r[1], r[2], r[3], 0, 0, 0, 255), -1);
  EXPECT_EQ(FillGraphRect(sub, 20, 10, 0, 0, 0, 0, 0, 255), 0);
  EXPECT_EQ(FillGraphRect(-1, 0, 0, 1, 1, 0, 0, 0, 255), -1);
  EXPECT_EQ(pixel(g, 8, 4), 0x090909u);

  // A graph whose pixels have alpha receives the alpha too.
  SetCreateAlphaChannel(1);
  int alpha = CreateBlankGraph(16, 16, 0);
  SetCreateAlphaChannel(0);
  ASSERT_GT(alpha, 0);
  ASSERT_TRUE(Graph_Lookup(alpha, 0)->memImg.store->useAlpha);
  EXPECT_EQ(FillGraphRect(alpha, 4, 4, 2, 2, 10, 20, 30, 77), 0);
  EXPECT_EQ(MemImg_ReadPixel(&Graph_Lookup(alpha, 0)->memImg, 4, 4), 0x4D0A141Eu);
  EXPECT_EQ(MemImg_ReadPixel(&Graph_Lookup(alpha, 0)->memImg, 6, 4) >> 24, 0u);

  // A device graph showing part of its image is filled through an image
  // transfer of the rectangle; so is Graph_Fill of it.
  {
    RecorderScope scope;
    scope.recorder.MarkDeviceTextured(g);
    EXPECT_EQ(FillGraphRect(sub, 1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(Graph_Fill(sub, 5, 6, 7, 8, 0), 0);
    auto transfers = scope.recorder.Named("TransferImage");
    ASSERT_EQ(transfers.size(), 2u);
    // (source rectangle, destination x, destination y, graph, image, ...)
    auto source = transfers[0].Copy<RECT>(0);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].right, 3);
    EXPECT_EQ(source[0].bottom, 4);
    EXPECT_EQ(transfers[0].Int(1), 1);
    EXPECT_EQ(transfers[0].Int(2), 2);
    EXPECT_EQ(transfers[0].Int(3), sub);
    EXPECT_EQ(transfers[1].Copy<RECT>(0)[0].right, 20);
    EXPECT_EQ(transfers[1].Int(1), 0);
    EXPECT_TRUE(scope.recorder.Named("FillGraph").empty());
  }
  DeleteGraphHandle(alpha);
  DeleteGraphHandle(sub);
  DeleteGraphHandle(g);
}
