// Divided and derived graphs: grids cut from the ImageMagick grid fixture
// with strides and mirroring, queued divided loads, the preset handle list,
// refills, derived graphs clipped to their parent, the deletion of every
// graph of one image and copies of images and DIB sections into graphs.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GraphLoadTestSupport.h"
#include "KvWinAPI.h"

using namespace graphload;

namespace {

using GraphDividedTest = GraphLoadFixture;

int CellX(int graph) {
  int x = -1;
  GetGraphAreaInSharedImage(graph, &x, nullptr, nullptr, nullptr);
  return x;
}
int CellY(int graph) {
  int y = -1;
  GetGraphAreaInSharedImage(graph, nullptr, &y, nullptr, nullptr);
  return y;
}

const std::string kSizeMessage = "グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。";

TEST_F(GraphDividedTest, GridIsCutRowByRow) {
  int handles[8];
  for (int& h : handles) h = 12345;
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 6, 4, 2, 16, 16, handles, 0, 0, 0), 0);
  const int expectX[6] = {0, 16, 32, 48, 0, 16}, expectY[6] = {0, 0, 0, 0, 16, 16};
  for (int i = 0; i < 6; i++) {
    ASSERT_GE(handles[i], 0);
    EXPECT_EQ(CellX(handles[i]), expectX[i]) << i;
    EXPECT_EQ(CellY(handles[i]), expectY[i]) << i;
    EXPECT_EQ(GraphRgb(handles[i], 0, 0), CellA(i)) << i;
    EXPECT_EQ(GraphRgb(handles[i], 15, 15), CellB(i)) << i;
  }
  EXPECT_EQ(handles[6], 12345) << "entries past the count are not touched";
  EXPECT_EQ(handles[7], 12345);
  EXPECT_EQ(CountGraphHandles(), 6) << "the base graph is gone; the pieces keep the image";
  // All pieces show one image; deleting one leaves the others drawable.
  EXPECT_EQ(Graph_Lookup(handles[0], 0)->shared, Graph_Lookup(handles[5], 0)->shared);
  EXPECT_EQ(DeleteGraphHandle(handles[0]), 0);
  EXPECT_EQ(GraphRgb(handles[5], 8, 8), CellB(5));
}

TEST_F(GraphDividedTest, RefusedGrids) {
  int handles[16];
  struct Case {
    int total, columns, rows, width, height, strideX, strideY;
  } cases[] = {
      {9, 4, 2, 16, 16, 0, 0},   // the grid holds only 8
      {0, 4, 2, 16, 16, 0, 0},   {-3, 4, 2, 16, 16, 0, 0}, {2, 0, 2, 16, 16, 0, 0},  {2, 2, -1, 16, 16, 0, 0},
      {2, 2, 1, 0, 16, 0, 0},    {2, 2, 1, 16, -4, 0, 0},  {2, 2, 1, 16, 16, -16, 0}, {2, 2, 1, 16, 16, 0, -1},
  };
  for (const Case& c : cases) {
    for (int& h : handles) h = 777;
    EXPECT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), c.total, c.columns, c.rows, c.width, c.height,
                                   handles, 0, c.strideX, c.strideY),
              -1)
        << c.total << " " << c.columns << "x" << c.rows;
    for (int i = 0; i < c.total; i++) EXPECT_EQ(handles[i], -1);
  }
  int one = 0;
  EXPECT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 1, 1, 1, 16, 16, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(LoadDividedGraphFileF(Fixture("grid.png").c_str(), 1, 1, 1, 1e20f, 16.0f, &one, 0, 0, 0), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
  EXPECT_EQ(LogText().find(kSizeMessage), std::string::npos) << "a short grid is refused before any cutting";
}

TEST_F(GraphDividedTest, StridesAndTheSizeCheck) {
  int handles[4];
  // Stride 20 over 16-pixel pieces: the fourth cell would end at 80 > 64.
  EXPECT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 4, 4, 1, 16, 16, handles, 0, 20, 0), -1);
  for (int h : handles) EXPECT_EQ(h, -1);
  EXPECT_EQ(CountGraphHandles(), 0) << "every handle the call made is deleted";
  EXPECT_NE(LogText().find(kSizeMessage), std::string::npos);
  EXPECT_NE(LogText().find("の分割読み込みに失敗しました"), std::string::npos);

  // With the check off the fourth piece is cut and clipped to the image.
  GraphLayer.divideSizeCheckOff = 1;
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 4, 4, 1, 16, 16, handles, 0, 20, 0), 0);
  EXPECT_EQ(GraphSize(handles[3]), std::make_pair(4, 16));
  EXPECT_EQ(CellX(handles[3]), 60);
  // Piece 1 starts at x = 20: the left half of cell 1 at first, its right half from x = 24.
  EXPECT_EQ(GraphRgb(handles[1], 0, 0), CellA(1));
  EXPECT_EQ(GraphRgb(handles[1], 4, 0), CellB(1));
  // A vertical stride steps the rows.
  int rows[2];
  GraphLayer.divideSizeCheckOff = 0;
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 2, 1, 2, 16, 8, rows, 0, 0, 16), 0);
  EXPECT_EQ(CellY(rows[1]), 16);
  EXPECT_EQ(GraphRgb(rows[1], 0, 0), CellA(4));
}

TEST_F(GraphDividedTest, MirroredGridTakesColumnsFromTheRight) {
  int handles[8];
  ASSERT_EQ(LoadMirroredDividedGraphFile(Fixture("grid.png").c_str(), 8, 4, 2, 16, 16, handles, 0, 0, 0), 0);
  // Piece i shows cell i turned left to right.
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(GraphRgb(handles[i], 0, 0), CellB(i)) << i;
    EXPECT_EQ(GraphRgb(handles[i], 15, 3), CellA(i)) << i;
  }
  // The float form cuts the same cells.
  int floats[2];
  ASSERT_EQ(LoadMirroredDividedGraphFileF(Fixture("grid.png").c_str(), 2, 4, 2, 16.0f, 16.0f, floats, 0, 0.0f, 0.0f),
            0);
  EXPECT_EQ(GraphRgb(floats[1], 0, 0), CellB(1));
  float fw = 0, fh = 0;
  EXPECT_EQ(GetGraphDimensionsF(floats[1], &fw, &fh), 0);
  EXPECT_EQ(fw, 16.0f);
}

TEST_F(GraphDividedTest, QueuedDividedLoads) {
  StartAsync();
  int handles[8], missing[2];
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.bmp").c_str(), 8, 4, 2, 16, 16, handles, 0, 0, 0), 0);
  ASSERT_EQ(LoadDividedGraphFile("missing.png", 2, 2, 1, 16, 16, missing, 0, 0, 0), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphRgb(handles[i], 9, 9), CellB(i)) << i;
  EXPECT_EQ(Graph_IsValidHandle(missing[0]), 0);
  EXPECT_EQ(Graph_IsValidHandle(missing[1]), 0);
  ASSERT_TRUE(ServeUntilLoaded());
  PurgeQueuedHandles(1);
  EXPECT_EQ(CountGraphHandles(), 8) << "no base graph and no failed piece remains";
  EXPECT_NE(LogText().find("missing.png のロードに失敗しました"), std::string::npos);
}

TEST_F(GraphDividedTest, PresetHandleList) {
  // Three handle values that are free again.
  int preset[3];
  for (int& h : preset) h = LoadGraphFile(Fixture("grid.png").c_str(), 0);
  for (int h : preset) ASSERT_EQ(DeleteGraphHandle(h), 0);
  ASSERT_EQ(SetCreateDivGraphHandle(preset, 3), 0);
  int four[4];
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 4, 4, 1, 16, 16, four, 0, 0, 0), 0);
  for (int h : four)
    for (int p : preset) EXPECT_NE(h, p) << "a list shorter than the count is ignored";
  for (int h : four) ASSERT_EQ(DeleteGraphHandle(h), 0);  // their slots are free again
  int three[3];
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 3, 4, 1, 16, 16, three, 0, 0, 0), 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(three[i], preset[i]);
  EXPECT_EQ(SetCreateDivGraphHandle(nullptr, 5), 0);
  EXPECT_EQ(GraphicsSystem.create.dividedHandles, nullptr);
}

// An image of the grid's size in one colour (1, 2, 3), cut into the grid's 8 cells.
void MakePlainSet(BASEIMAGE* plain, int* handles) {
  ASSERT_EQ(NewBaseImageXRGB8(64, 32, plain), 0);
  PaintBaseImage(plain, 1, 2, 3, 255);
  ASSERT_EQ(CreateDivGraphFromGraphImage(plain, 8, 4, 2, 16, 16, handles), 0);
}

TEST_F(GraphDividedTest, RefillsAndReloads) {
  BASEIMAGE plain;
  int handles[8];
  ASSERT_NO_FATAL_FAILURE(MakePlainSet(&plain, handles));
  EXPECT_EQ(GraphRgb(handles[6], 5, 5), 0x010203u);
  ASSERT_EQ(ReloadDividedGraphFile(Fixture("grid.png").c_str(), 8, 4, 2, 16, 16, handles, 0), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphRgb(handles[i], 12, 1), CellB(i)) << i;
  // A set cut mirrored is reloaded mirrored: piece i shows cell i turned.
  int turned[8];
  ASSERT_EQ(CreateDividedGraphFromImageEx(&plain, 8, 4, 2, 16, 16, turned, 1, 1), 0);
  ASSERT_EQ(ReloadMirroredDividedGraphFile(Fixture("grid.png").c_str(), 8, 4, 2, 16, 16, turned), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphRgb(turned[i], 0, 0), CellB(i)) << i;
  // An image narrower than the columns' steps is refused; the pieces stay.
  BASEIMAGE narrow;
  ASSERT_EQ(NewBaseImageXRGB8(48, 32, &narrow), 0);
  PaintBaseImage(&narrow, 9, 9, 9, 255);
  EXPECT_EQ(RefillDividedGraphFromImage(&narrow, 8, 4, 2, 16, 16, handles), -1);
  EXPECT_EQ(GraphRgb(handles[2], 0, 0), CellA(2));
  EXPECT_EQ(RefillDividedGraphFromImage(&plain, 8, 4, 2, 16, 16, handles), 0);
  EXPECT_EQ(GraphRgb(handles[2], 0, 0), 0x010203u);
  int bad[2] = {handles[0], -1};
  EXPECT_EQ(RefillDividedGraphFromImage(&plain, 2, 2, 1, 16, 16, bad), -1);
  DiscardBaseImage(&narrow);
  DiscardBaseImage(&plain);
}

// Wipes the pixels of the image a graph shows, as a lost device leaves them.
void WipeImage(int graph) { MemImg_FillRaw(&Graph_Lookup(graph, 0)->shared->memImg, nullptr, 0); }

TEST_F(GraphDividedTest, SetsAreRestoredFromTheirRecordedSource) {
  // From a file: every piece knows the file and comes back from it.
  int fromFile[8];
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 8, 4, 2, 16, 16, fromFile, 0, 0, 0), 0);
  WCHAR name[2048];
  ASSERT_GT(QueryGraphFileNameW(fromFile[7], name), 0);
  EXPECT_EQ(std::u16string(name).find(u"grid.png"), std::u16string(name).size() - 8);
  // From an image that the caller frees afterwards: the record holds a copy.
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageXRGB8(32, 16, &image), 0);
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 16; y++) WriteBaseImagePixel(&image, x, y, 7 * x, y, 0, 255);
  int fromImage[2];
  ASSERT_EQ(CreateDivGraphFromGraphImage(&image, 2, 2, 1, 16, 16, fromImage), 0);
  DiscardBaseImage(&image);
  // Copied into an existing set: the copy is recorded the same way.
  BASEIMAGE copied;
  ASSERT_EQ(NewBaseImageXRGB8(32, 16, &copied), 0);
  PaintBaseImage(&copied, 0, 99, 0, 255);
  int copiedInto[2];
  ASSERT_EQ(CreateDivGraphFromGraphImage(&copied, 2, 2, 1, 16, 16, copiedInto), 0);
  PaintBaseImage(&copied, 0, 0, 77, 255);
  ASSERT_EQ(CopyImageIntoDividedGraphs(nullptr, nullptr, nullptr, 0, &copied, nullptr, 2, 2, 1, 16, 16, copiedInto, 0),
            0);
  DiscardBaseImage(&copied);

  WipeImage(fromFile[0]);
  WipeImage(fromImage[0]);
  WipeImage(copiedInto[0]);
  EXPECT_EQ(RestoreAllGraphs(), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphRgb(fromFile[i], 3, 3), CellA(i)) << i;
  EXPECT_EQ(GraphRgb(fromImage[1], 2, 5), (uint32_t)(7 * 18) << 16 | 5u << 8);
  EXPECT_EQ(GraphRgb(copiedInto[1], 0, 0), 77u);
}

TEST_F(GraphDividedTest, QueuedRefillsOfASet) {
  BASEIMAGE plain;
  int handles[8];
  ASSERT_NO_FATAL_FAILURE(MakePlainSet(&plain, handles));
  StartAsync();
  ASSERT_EQ(ReloadDividedGraphFile(Fixture("grid.png").c_str(), 8, 4, 2, 16, 16, handles, 0), 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(GraphRgb(handles[i], 3, 3), CellA(i)) << i;  // waits for the load
  ASSERT_EQ(RefillDividedGraphFromImage(&plain, 8, 4, 2, 16, 16, handles), 0);
  EXPECT_EQ(GraphRgb(handles[5], 9, 9), 0x010203u);
  // The memory image stays alive until the queued refill has run.
  const std::string bytes = ReadWhole(Fixture("grid.bmp"));
  ASSERT_EQ(RefillDividedGraphFromMemoryFile(bytes.data(), (int)bytes.size(), 8, 4, 2, 16, 16, handles, 1, 0,
                                             nullptr, 0),
            0);
  EXPECT_EQ(GraphRgb(handles[5], 9, 9), CellB(5));
  ASSERT_TRUE(ServeUntilLoaded());
  DiscardBaseImage(&plain);
}

TEST_F(GraphDividedTest, DividedFromRgbRows) {
  // 4 x 2 pixels of 24-bit rows (aligned pitch 12), cut into two 2 x 2 pieces.
  std::vector<uint8_t> rows(4 * 3 * 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) rows[(size_t)y * 12 + x * 3 + 2] = (uint8_t)(50 * x);  // red
  int handles[2];
  ASSERT_EQ(CreateDividedGraphFromRgbData(4, 2, 0, rows.data(), 2, 2, 1, 2, 2, handles, nullptr), 0);
  EXPECT_EQ(GraphRgb(handles[1], 1, 1), 150u << 16);
  EXPECT_EQ(CreateDividedGraphFromRgbData(4, 2, 5, rows.data(), 2, 2, 1, 2, 2, handles, nullptr), -1);
}

TEST_F(GraphDividedTest, DerivedGraphsAreClippedToTheirParent) {
  const int parent = LoadGraphFile(Fixture("grid.png").c_str(), 0);
  ASSERT_GE(parent, 0);
  const int sub = CreateSubGraph(50, 10, 40, 40, parent);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(GraphSize(sub), std::make_pair(14, 22));
  EXPECT_EQ(GraphRgb(sub, 0, 0), GridAt(50, 10));
  EXPECT_EQ(GraphRgb(sub, 13, 21), GridAt(63, 31));
  // A derived graph of a derived graph adds the offsets.
  const int inner = CreateSubGraphF(2.0f, 6.0f, 4.0f, 4.0f, sub);
  ASSERT_GE(inner, 0);
  EXPECT_EQ(CellX(inner), 52);
  EXPECT_EQ(CellY(inner), 16);
  EXPECT_EQ(GraphRgb(inner, 0, 0), GridAt(52, 16));
  struct { float x, y, w, h; } badF[] = {{64, 0, 4, 4},  {0, 32, 4, 4},  {-1, 0, 4, 4}, {0, 0, 0, 4},
                                         {0, 0, 4, -1}, {NAN, 0, 4, 4}, {0, 0, INFINITY, 4}};
  for (auto b : badF) EXPECT_EQ(CreateSubGraphF(b.x, b.y, b.w, b.h, parent), -1) << b.x << " " << b.w;
  struct { int x, y, w, h; } bad[] = {{64, 0, 4, 4}, {0, 32, 4, 4}, {-1, 0, 4, 4}, {0, 0, 0, 4}, {0, 0, 4, -1}};
  for (auto b : bad) EXPECT_EQ(CreateSubGraph(b.x, b.y, b.w, b.h, parent), -1) << b.x << " " << b.w;
  EXPECT_EQ(CreateSubGraph(0, 0, 4, 4, -1), -1);
  EXPECT_EQ(CountGraphHandles(), 3);
  // The image outlives the graph it was loaded into.
  EXPECT_EQ(DeleteGraphHandle(parent), 0);
  EXPECT_EQ(GraphRgb(sub, 0, 0), GridAt(50, 10));
}

TEST_F(GraphDividedTest, DeleteGraphAndSharersTakesTheWholeSet) {
  int handles[4];
  ASSERT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 4, 4, 1, 16, 16, handles, 0, 0, 0), 0);
  const int derived = CreateSubGraph(1, 1, 4, 4, handles[2]);
  const int other = LoadGraphFile(Fixture("grid.bmp").c_str(), 0);
  ASSERT_GE(derived, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(DeleteGraphAndSharers(handles[1]), 0);
  for (int h : handles) EXPECT_EQ(Graph_IsValidHandle(h), 0);
  EXPECT_EQ(Graph_IsValidHandle(derived), 0);
  EXPECT_EQ(Graph_IsValidHandle(other), 1);
  EXPECT_EQ(DeleteGraphAndSharers(handles[1]), -1);
}

TEST_F(GraphDividedTest, CopiesIntoGraphs) {
  BASEIMAGE wide, target;
  ASSERT_EQ(NewBaseImageXRGB8(40, 20, &wide), 0);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) WriteBaseImagePixel(&wide, x, y, x, 0, 0, 255);
  ASSERT_EQ(NewBaseImageXRGB8(20, 20, &target), 0);
  PaintBaseImage(&target, 0, 0, 0, 255);
  const int graph = CreateGraphFromImage(&target);
  ASSERT_GE(graph, 0);
  // From source point (10, 0) the 20 x 20 graph shows columns 10-29.
  ASSERT_EQ(CopyImageIntoGraph(nullptr, nullptr, nullptr, 0, &wide, nullptr, 10, 0, graph), 0);
  EXPECT_EQ(GraphRgb(graph, 0, 5), 10u << 16);
  EXPECT_EQ(GraphRgb(graph, 19, 5), 29u << 16);
  // A rectangle lands at the destination point.
  ASSERT_EQ(CopyImageRectIntoGraph(nullptr, nullptr, nullptr, 0, &wide, nullptr, 35, 0, 40, 20, 2, 3, graph), 0);
  EXPECT_EQ(GraphRgb(graph, 2, 3), 35u << 16);
  EXPECT_EQ(CopyImageIntoGraph(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, graph), -1);

  // A DIB section in the given colour format.
  EnsureWinApiTable();
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = 20;
  info.bmiHeader.biHeight = -20;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = WinApi.CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  for (int i = 0; i < 400; i++) static_cast<uint32_t*>(bits)[i] = 0x00345678u;
  ColorFormat xrgb;
  InitColorFormatXRGB8(&xrgb);
  ASSERT_EQ(CopyBitmapIntoGraph(&xrgb, dib, nullptr, 0, 0, graph), 0);
  EXPECT_EQ(GraphRgb(graph, 7, 7), 0x345678u);
  EXPECT_EQ(CopyBitmapIntoGraph(&xrgb, nullptr, nullptr, 0, 0, graph), -1);

  // Divided copies follow the cutting rule.
  int handles[2];
  BASEIMAGE blank;
  ASSERT_EQ(NewBaseImageXRGB8(40, 20, &blank), 0);
  PaintBaseImage(&blank, 0, 0, 0, 255);
  ASSERT_EQ(CreateDivGraphFromGraphImage(&blank, 2, 2, 1, 20, 20, handles), 0);
  ASSERT_EQ(CopyImageIntoDividedGraphs(nullptr, nullptr, nullptr, 0, &wide, nullptr, 2, 2, 1, 20, 20, handles, 0), 0);
  EXPECT_EQ(GraphRgb(handles[1], 0, 0), 20u << 16);
  EXPECT_EQ(CopyImageIntoDividedGraphs(nullptr, nullptr, nullptr, 0, &wide, nullptr, 3, 2, 1, 20, 20, handles, 0), -1);
  WinApi.DeleteObject(dib);
  DiscardBaseImage(&blank);
  DiscardBaseImage(&wide);
  DiscardBaseImage(&target);
}

}  // namespace
