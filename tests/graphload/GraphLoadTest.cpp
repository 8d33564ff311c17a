// Single graphs from image sources: PNG, BMP and JPEG files made by
// ImageMagick, loaded at once and queued; missing files; mirrored loads; the
// text forms; memory images; rectangles of images; raw 24-bit rows; refills,
// reloads and the temporary graph of DrawImageFileAt.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "GraphLoadTestSupport.h"
#include "KvSoftImage.h"

using namespace graphload;

namespace {

// The grid's pixels at a few places of every cell.
void ExpectGrid(int graph) {
  ASSERT_EQ(GraphSize(graph), std::make_pair(64, 32));
  for (int y : {0, 15, 16, 31})
    for (int x : {0, 7, 8, 15, 16, 40, 63}) EXPECT_EQ(GraphRgb(graph, x, y), GridAt(x, y)) << x << "," << y;
}

// Channels within `step` of each other (JPEG is lossy; the fixture is made
// with quality 100 and no chroma subsampling, so the error stays tiny).
bool Near(uint32_t a, uint32_t b, int step) {
  for (int shift : {0, 8, 16}) {
    int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    if (d < -step || d > step) return false;
  }
  return true;
}

using GraphLoadTest = GraphLoadFixture;

TEST_F(GraphLoadTest, LoadsPngBmpAndJpegFixtures) {
  for (const char* name : {"grid.png", "grid.bmp"}) {
    const int graph = LoadGraphFile(Fixture(name).c_str(), 0);
    ASSERT_GE(graph, 0) << name;
    ExpectGrid(graph);
    EXPECT_EQ(DeleteGraphHandle(graph), 0);
  }
  const int jpeg = LoadGraphFile(Fixture("solid.jpg").c_str(), 0);
  ASSERT_GE(jpeg, 0);
  EXPECT_EQ(GraphSize(jpeg), std::make_pair(32, 16));
  for (int y : {0, 8, 15}) {
    EXPECT_TRUE(Near(GraphRgb(jpeg, 3, y), 0xC82828u, 3)) << std::hex << GraphRgb(jpeg, 3, y);
    EXPECT_TRUE(Near(GraphRgb(jpeg, 28, y), 0x2828C8u, 3)) << std::hex << GraphRgb(jpeg, 28, y);
  }
  EXPECT_EQ(CountGraphHandles(), 1);
}

TEST_F(GraphLoadTest, MissingFileFailsWithItsLogLine) {
  EXPECT_EQ(LoadGraphFile("missing.png", 0), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
  const std::string log = LogText();
  // The name is made absolute (the drive form of the current directory).
  const std::string folder = dir_->Path().substr(dir_->Path().rfind('/') + 1);
  const size_t at = log.find("画像ファイル ");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t end = log.find("missing.png がありません", at);
  ASSERT_NE(end, std::string::npos) << log;
  const std::string path = log.substr(at, end - at);
  EXPECT_NE(path.find(folder), std::string::npos) << path;
  EXPECT_NE(path.find(":\\"), std::string::npos) << path;
}

TEST_F(GraphLoadTest, DataThatIsNoImage) {
  // Not an image, and no movie either (no movie decoder takes it).
  std::FILE* f = std::fopen(Path("notes.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("plain text, not pixels", f);
  std::fclose(f);
  EXPECT_EQ(LoadGraphFile("notes.png", 0), -1);
  EXPECT_NE(LogText().find("Image File Load Error : "), std::string::npos);
  const char text[] = "not an image either";
  EXPECT_EQ(CreateGraphFromMemoryFile(text, sizeof text, nullptr, 0, 1, 0), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
}

TEST_F(GraphLoadTest, AsynchronousLoads) {
  StartAsync();
  const int png = LoadGraphFile(Fixture("grid.png").c_str(), 0);
  const int missing = LoadGraphFile("missing.png", 0);
  const int jpeg = LoadGraphFileW(u"missing-too.jpg", 0);
  ASSERT_GE(png, 0);
  ASSERT_GE(missing, 0) << "a queued load hands out its handle at once";
  ASSERT_GE(jpeg, 0);
  ExpectGrid(png);  // the lookup waits for the load
  EXPECT_EQ(Graph_IsValidHandle(missing), 0) << "a failed queued load leaves no graph";
  EXPECT_EQ(GetGraphDimensions(jpeg, nullptr, nullptr), -1);
  ASSERT_TRUE(ServeUntilLoaded());
  PurgeQueuedHandles(1);
  EXPECT_EQ(CountGraphHandles(), 1);
  EXPECT_NE(LogText().find("missing.png がありません"), std::string::npos);
}

TEST_F(GraphLoadTest, DrawImageFileAtLeavesNoGraphEvenWhenQueued) {
  StartAsync();
  EXPECT_EQ(DrawImageFileAt(0, 0, Fixture("grid.png").c_str(), 1), 0);
  EXPECT_EQ(DrawImageFileAt(0, 0, "missing.png", 1), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
}

TEST_F(GraphLoadTest, MirroredLoadTurnsTheImage) {
  const int graph = LoadMirroredGraphFile(Fixture("grid.png").c_str(), 0);
  ASSERT_GE(graph, 0);
  for (int x : {0, 9, 63}) EXPECT_EQ(GraphRgb(graph, x, 20), GridAt(63 - x, 20)) << x;
}

TEST_F(GraphLoadTest, TextForms) {
  const std::string path = Fixture("grid.png");
  // The counted form reads only its length: the rest is not part of the name.
  const std::string padded = path + "-not-this";
  const int counted = LoadGraphFileN(padded.c_str(), (int64_t)path.size(), 0);
  ASSERT_GE(counted, 0);
  ExpectGrid(counted);
  std::u16string wide(path.begin(), path.end());
  const int widened = LoadGraphFileW(wide.c_str(), 0);
  ASSERT_GE(widened, 0);
  ExpectGrid(widened);
  EXPECT_EQ(LoadGraphFile(nullptr, 0), -1);
  // A name longer than 496 bytes goes through a heap buffer.
  std::string longDir = Path(std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(120, 'f'));
  std::filesystem::create_directories(longDir);
  std::filesystem::copy_file(path, longDir + "/grid.png");
  const std::string longName = longDir + "/grid.png";
  ASSERT_GT(longName.size(), 496u);
  const int far = LoadGraphFile(longName.c_str(), 0);
  ASSERT_GE(far, 0);
  ExpectGrid(far);
  EXPECT_GE(LoadGraphFileN(longName.c_str(), (int64_t)longName.size(), 0), 0);
}

TEST_F(GraphLoadTest, MemoryImageAndRefills) {
  const std::string bytes = ReadWhole(Fixture("grid.png"));
  const int graph = CreateGraphFromMemoryFile(bytes.data(), (int)bytes.size(), nullptr, 0, 1, 0);
  ASSERT_GE(graph, 0);
  ExpectGrid(graph);
  // A refill keeps the handle and takes the new pixels; another size is refused.
  const int mirrored = CreateGraphFromMemoryFile(bytes.data(), (int)bytes.size(), nullptr, 0, 1, 1);
  ASSERT_GE(mirrored, 0);
  EXPECT_EQ(ReloadGraphFile(Fixture("grid.bmp").c_str(), mirrored, 0), 0);
  ExpectGrid(mirrored);
  EXPECT_EQ(ReloadMirroredGraphFile(Fixture("grid.png").c_str(), mirrored), 0);
  EXPECT_EQ(GraphRgb(mirrored, 0, 0), GridAt(63, 0));
  EXPECT_EQ(ReloadGraphFile(Fixture("solid.jpg").c_str(), mirrored, 0), -1);
  EXPECT_EQ(GraphRgb(mirrored, 0, 0), GridAt(63, 0)) << "a refused refill keeps the old pixels";
  EXPECT_EQ(ReloadGraphFile(Fixture("grid.png").c_str(), -1, 0), -1);
}

TEST_F(GraphLoadTest, ImageSourcesAndRectangles) {
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageXRGB8(40, 20, &image), 0);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) WriteBaseImagePixel(&image, x, y, x * 4, y * 8, 100, 255);
  const auto expect = [](int x, int y) { return (uint32_t)(x * 4) << 16 | (uint32_t)(y * 8) << 8 | 100u; };

  const int whole = CreateGraphFromImage(&image);
  ASSERT_GE(whole, 0);
  EXPECT_EQ(GraphRgb(whole, 39, 19), expect(39, 19));
  // The full rectangle is the whole image; a part starts at its corner.
  const int full = CreateGraphFromImageRect(&image, 0, 0, 40, 20);
  ASSERT_GE(full, 0);
  EXPECT_EQ(GraphRgb(full, 39, 19), expect(39, 19));
  const int part = CreateGraphFromImageRect(&image, 10, 5, 12, 6);
  ASSERT_GE(part, 0);
  EXPECT_EQ(GraphSize(part), std::make_pair(12, 6));
  EXPECT_EQ(GraphRgb(part, 0, 0), expect(10, 5));
  EXPECT_EQ(GraphRgb(part, 11, 5), expect(21, 10));
  struct { int x, y, w, h; } bad[] = {{1, 0, 40, 20}, {0, 1, 40, 20}, {-1, 0, 5, 5}, {0, 0, 0, 5}, {0, 0, 5, -2},
                                      {39, 0, 2, 1},  {0, 0, 41, 1}};
  for (auto r : bad) EXPECT_EQ(CreateGraphFromImageRect(&image, r.x, r.y, r.w, r.h), -1) << r.x << " " << r.w;
  EXPECT_EQ(RefillGraphFromImageRect(&image, 28, 14, 12, 6, part), 0);
  EXPECT_EQ(GraphRgb(part, 0, 0), expect(28, 14));

  // A mirrored creation leaves the caller's image as it was.
  const int turned = CreateGraphFromImageEx(&image, 1, 1);
  ASSERT_GE(turned, 0);
  EXPECT_EQ(GraphRgb(turned, 0, 0), expect(39, 0));
  int r = 0, g = 0, b = 0, a = 0;
  ReadBaseImagePixel(&image, 0, 0, &r, &g, &b, &a);
  EXPECT_EQ(r, 0);

  // Soft images resolve to their image; a bad handle is refused.
  ASSERT_EQ(SoftImage_Initialize(), 0);
  const int soft = NewSoftImageXRGB8(8, 4);
  ASSERT_GE(soft, 0);
  PaintSoftImage(soft, 1, 2, 3, 255);
  const int fromSoft = CreateGraphFromSoftImageHandle(soft);
  ASSERT_GE(fromSoft, 0);
  EXPECT_EQ(GraphRgb(fromSoft, 7, 3), 0x010203u);
  const int softPart = CreateGraphFromSoftImageRect(soft, 4, 0, 4, 4);
  EXPECT_GE(softPart, 0);
  EXPECT_EQ(CreateGraphFromSoftImageHandle(-1), -1);
  EXPECT_EQ(RefillGraphFromSoftImageHandle(soft, whole), -1) << "other size";
  DeleteAllSoftImages();
  SoftImage_Terminate();
  DiscardBaseImage(&image);
}

TEST_F(GraphLoadTest, RgbRows) {
  // Width 3: 9 bytes per row, aligned pitch 12, so the rows are repacked;
  // width 4: 12 bytes, already aligned; an explicit pitch of 16 is repacked.
  struct Case {
    int width, pitch;
  } cases[] = {{3, 0}, {4, 0}, {4, 16}, {3, 9}, {3, 13}};
  for (const Case& c : cases) {
    const int height = 2;
    const int row = c.pitch ? c.pitch : c.width * 3;
    std::vector<uint8_t> rows((size_t)row * height, 0xEE);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < c.width; x++) {
        uint8_t* p = &rows[(size_t)y * row + x * 3];
        p[0] = (uint8_t)(10 * x);  // blue
        p[1] = (uint8_t)(100 + y);  // green
        p[2] = (uint8_t)(200 + x);  // red
      }
    const int graph = CreateGraphFromRgbData(c.width, height, c.pitch, rows.data(), nullptr, -1);
    ASSERT_GE(graph, 0) << c.width << " " << c.pitch;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < c.width; x++)
        EXPECT_EQ(GraphRgb(graph, x, y), (uint32_t)(200 + x) << 16 | (uint32_t)(100 + y) << 8 | (uint32_t)(10 * x))
            << c.width << " " << c.pitch << " at " << x << "," << y;
    // Refill from rows of the same size; a graph of another size is refused.
    std::vector<uint8_t> black((size_t)row * height, 0);
    EXPECT_EQ(RefillGraphFromRgbData(c.width, height, c.pitch, black.data(), graph, nullptr), 0);
    EXPECT_EQ(GraphRgb(graph, 0, 1), 0u);
    EXPECT_EQ(RefillGraphFromRgbData(c.width + 1, height, 0, std::vector<uint8_t>(64).data(), graph, nullptr), -1);
    DeleteGraphHandle(graph);
  }
  // Refused sources: a pitch below width x 3 (its rows would overlap), sizes
  // of 0 or less, no rows.
  std::vector<uint8_t> some(64, 0);
  EXPECT_EQ(CreateGraphFromRgbData(4, 2, 11, some.data(), nullptr, -1), -1);
  EXPECT_EQ(CreateGraphFromRgbData(4, 2, -12, some.data(), nullptr, -1), -1);
  EXPECT_EQ(CreateGraphFromRgbData(0, 2, 0, some.data(), nullptr, -1), -1);
  EXPECT_EQ(CreateGraphFromRgbData(4, -1, 0, some.data(), nullptr, -1), -1);
  EXPECT_EQ(CreateGraphFromRgbData(4, 2, 0, nullptr, nullptr, -1), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
}

TEST_F(GraphLoadTest, RgbRowsRunAtOnceInAsyncMode) {
  StartAsync();
  std::vector<uint8_t> rows(3 * 3 * 2, 0x7F);
  const int graph = CreateGraphFromRgbData(3, 2, 0, rows.data(), nullptr, -1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(IsHandleLoading(graph), 0) << "the repacked rows are gone after the call";
  rows.assign(rows.size(), 0);  // the caller's rows are no longer needed
  EXPECT_EQ(GraphRgb(graph, 2, 1), 0x7F7F7Fu);
}

TEST_F(GraphLoadTest, BlendGraphAndEmptyGraphForImage) {
  const int previous = GraphicsSystem.create.blendImage;
  const int blend = LoadBlendGraphFile(Fixture("grid.png").c_str());
  ASSERT_GE(blend, 0);
  EXPECT_EQ(Graph_Lookup(blend, 0)->shared->format.blendImage, 1);
  EXPECT_EQ(GraphicsSystem.create.blendImage, previous) << "the setting comes back";

  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageXRGB8(24, 8, &image), 0);
  const int empty = CreateGraphForImage(&image, nullptr, 0);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(GraphSize(empty), std::make_pair(24, 8));
  EXPECT_EQ(CreateGraphForImage(nullptr, nullptr, 0), -1);
  DiscardBaseImage(&image);
}

TEST_F(GraphLoadTest, NothingBeforeGraphicsStart) {
  EXPECT_EQ(Graphics_EndSystem(), 0);
  EXPECT_EQ(LoadGraphFile(Fixture("grid.png").c_str(), 0), -1);
  std::vector<uint8_t> rows(16, 0);
  EXPECT_EQ(CreateGraphFromRgbData(2, 2, 0, rows.data(), nullptr, -1), -1);
  int handles[2] = {7, 7};
  EXPECT_EQ(LoadDividedGraphFile(Fixture("grid.png").c_str(), 2, 2, 1, 16, 16, handles, 0, 0, 0), -1);
  EXPECT_EQ(handles[0], -1);
  ASSERT_EQ(Graphics_StartSystem(), 0);
}

}  // namespace
