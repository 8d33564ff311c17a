// The restore after a simulated device loss: graphs come back from their
// file, memory image or private image copy, from their own source position;
// graphs made without restore data stay empty; marked graphs (the built-in
// textures) are deleted and made again on request.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "GraphTestSupport.h"

namespace {

// The library's form of a Linux path: drive Z: and backslashes.
std::string WindowsPath(const std::string& path) {
  // The path grows by exactly two characters, so "/tmp/a/pic.bmp" becomes "Z:\tmp\a\pic.bmp". The
  // tests compare both the text and the length of recorded names with this form.
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Goes straight to the creation worker. The load parameters are captured at the call, so settings
// changed beforehand take effect, and a target of -1 names no existing graph to load into. The
// result is the new handle, or -1 on failure.
int LoadFile(const char16_t* name) {
  GraphCreateRequest request{};
  CaptureGraphLoadParams(&request.params);
  request.fileName = name;
  request.targetHandle = -1;
  return Graph_CreateWorker(&request, 0, 0);
}

// What the device loss leaves: every texture empty.
void LoseContents(std::initializer_list<int> graphs) {
  // The fill has alpha 0 as well as black, so an unrestored graph reads back as 0. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  for (int graph : graphs) ASSERT_EQ(FillGraphColor(graph, 0, 0, 0, 0), 0);
}

// One graph is made for each kind of restore source, plus one cut from another graph and one with
// no record. All are then emptied and restored together. PatternImage gives pixel (x, y) the value
// x << 16 | y << 8 | seed, so each expected colour below shows both the source position and the
// image it came from.
TEST_F(GraphTest, RestoreFromFileMemoryAndImageCopies) {
  kvtest::ScopedTempDir dir("kvgraphrestore");
  LogStop();
  LogSetFolderWide(u"");
  BASEIMAGE picture = PatternImage(32, 16, 9);
  ASSERT_EQ(StoreBaseImageAsBmpW(u"pic.bmp", &picture), 0);
  std::ifstream in("pic.bmp", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a vector.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  int fromFile = LoadFile(u"pic.bmp");
  ASSERT_GT(fromFile, 0);
  // Each position and size is passed twice, as an integer and as a float, and the two must agree.
  // This cuts the 8 x 8 area at (10, 5) out of the file graph.
  int part = Graph_CreateDerived(0, 10, 10.0f, 5, 5.0f, 8, 8.0f, 8, 8.0f, fromFile, 0);
  ASSERT_GT(part, 0);
  GraphLoadParams params;
  CaptureGraphLoadParams(&params);
  int fromMemory = Graph_CreateFromMemoryWithParams(&params, 0, -1, bytes.data(), int(bytes.size()), nullptr, 0, 0, 0, 0);
  ASSERT_GT(fromMemory, 0);
  BASEIMAGE copy = PatternImage(16, 16, 33);
  int fromImage = NewGraphFromBaseImage(&copy, nullptr, 0);
  ASSERT_GT(fromImage, 0);
  DiscardBaseImage(&copy);  // the application frees its pixels; the graph keeps a copy
  // The flag is read while a graph is being made, so it is raised for this one creation only. It
  // is lowered before the next ASSERT, which could otherwise leave the test with the flag still
  // set.
  GraphLayer.keepNoRestoreData = 1;
  BASEIMAGE unkept = PatternImage(8, 8, 1);
  int noData = NewGraphFromBaseImage(&unkept, nullptr, 0);
  GraphLayer.keepNoRestoreData = 0;
  ASSERT_GT(noData, 0);
  EXPECT_EQ(Graph(noData)->restore, nullptr);
  EXPECT_EQ(Graph(part)->restore, Graph(fromFile)->restore);  // shared record
  EXPECT_EQ(Graph(fromFile)->restore->refCount, 2);

  // The file name is recorded absolute; the memory graph has none.
  std::string full = WindowsPath(dir.Path() + "/pic.bmp");
  // With a null buffer the call only reports the length, which does not count the terminating
  // null. A graph that did not come from a file gives -1.
  EXPECT_EQ(QueryGraphFileName(fromFile, nullptr), int(full.size()));
  char name[2048];
  EXPECT_EQ(QueryGraphFileName(fromFile, name), int(full.size()));
  EXPECT_EQ(std::string(name), full);
  WCHAR wide[2048];
  EXPECT_EQ(QueryGraphFileNameW(fromFile, wide), int(full.size()));
  EXPECT_EQ(QueryGraphFileName(fromMemory, nullptr), -1);
  EXPECT_EQ(QueryGraphFileNameW(fromImage, wide), -1);

  // The cut graph is not in the list, but it draws on the same pixels as fromFile and is emptied
  // with it, as the next check confirms.
  LoseContents({fromFile, fromMemory, fromImage, noData});
  EXPECT_EQ(GraphPixel(part, 0, 0), 0u);
  // The steps follow a device loss: contents gone, marked graphs dropped, the rest restored. None
  // of the graphs made here is marked, so their handles stay valid for the checks that follow.
  EXPECT_EQ(DeleteGraphsMarkedForDeviceLoss(), 0);
  Graph_RestoreAll();
  // Pixel (31, 15) with seed 9 gives 0x1F0F09. In the cut graph, (0, 0) is source pixel (10, 5),
  // or 0x0A0509, and (7, 7) is (17, 12), or 0x110C09. Seed 33 appears as 0x21 in the image graph.
  EXPECT_EQ(GraphPixel(fromFile, 31, 15), 0x1F0F09u);
  EXPECT_EQ(GraphPixel(part, 0, 0), 0x0A0509u);  // written from its own source position
  EXPECT_EQ(GraphPixel(part, 7, 7), 0x110C09u);
  EXPECT_EQ(GraphPixel(fromMemory, 3, 2), 0x030209u);
  EXPECT_EQ(GraphPixel(fromImage, 15, 15), 0x0F0F21u);
  EXPECT_EQ(GraphPixel(noData, 7, 7), 0u);  // comes back empty
  std::string log = ReadLogHere();
  EXPECT_NE(log.find("グラフィックを復帰します"), std::string::npos);
  EXPECT_NE(log.find("グラフィックの復帰が完了しました"), std::string::npos);
  DiscardBaseImage(&picture);
  DiscardBaseImage(&unkept);
  LogSetFolderWide(u"");
}

// One graph loses its file before the restore while the other has a private image copy. The failed
// read must leave the first graph empty and its handle usable, and must not stop the second from
// coming back.
TEST_F(GraphTest, RestoreOfARemovedFileLogsAndGoesOn) {
  kvtest::ScopedTempDir dir("kvgraphgone");
  LogStop();
  LogSetFolderWide(u"");
  BASEIMAGE picture = PatternImage(8, 8, 4);
  ASSERT_EQ(StoreBaseImageAsBmpW(u"gone.bmp", &picture), 0);
  int gone = LoadFile(u"gone.bmp");
  ASSERT_GT(gone, 0);
  int kept = NewGraphFromBaseImage(&picture, nullptr, 0);
  ASSERT_GT(kept, 0);
  ASSERT_EQ(std::remove("gone.bmp"), 0);
  LoseContents({gone, kept});
  Graph_RestoreAll();
  EXPECT_EQ(GraphPixel(gone, 1, 1), 0u);
  EXPECT_EQ(GraphPixel(kept, 1, 1), 0x010104u);
  std::string log = ReadLogHere();
  EXPECT_NE(log.find("Image File Load Error : " + WindowsPath(dir.Path() + "/gone.bmp")), std::string::npos) << log;
  DiscardBaseImage(&picture);
  LogSetFolderWide(u"");
}

// A first load of an absent file logs its own message with the full path. The general load error,
// which the restore of a removed file writes, must not appear as well.
TEST_F(GraphTest, MissingFileIsLoggedAndNoHandleRemains) {
  kvtest::ScopedTempDir dir("kvgraphmissing");
  LogStop();
  LogSetFolderWide(u"");
  EXPECT_EQ(LoadFile(u"absent.png"), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
  std::string log = ReadLogHere();
  EXPECT_NE(log.find("画像ファイル " + WindowsPath(dir.Path() + "/absent.png") + " がありません"), std::string::npos) << log;
  EXPECT_EQ(log.find("Image File Load Error"), std::string::npos);
  LogSetFolderWide(u"");
}

// The getters make a texture on first use and keep its handle in GraphLayer, so a second call
// returns the same one. Dropping the textures must also set those slots to -1, or the getters
// would go on handing out dead handles.
TEST_F(GraphTest, BuiltInTexturesAreDroppedOnDeviceLossAndMadeAgain) {
  int white = Graphics_GetWhiteTexture();
  ASSERT_GT(white, 0);
  EXPECT_EQ(Graphics_GetWhiteTexture(), white);
  EXPECT_EQ(GraphPixel(white, 7, 7), 0xFFFFFFu);
  int plain = Graphics_GetAAFrameTexture(0);
  int coverage = Graphics_GetAAFrameTexture(1);
  ASSERT_GT(plain, 0);
  ASSERT_GT(coverage, 0);
  EXPECT_NE(plain, coverage);
  int line = Graphics_GetAALineTexture(0);
  int outline = Graphics_GetAAOutlineTexture(1);
  int fill = Graphics_GetAAFillTexture(1);
  int noise = Graphics_GetNoiseTexture();
  ASSERT_GT(line, 0);
  ASSERT_GT(outline, 0);
  ASSERT_GT(fill, 0);
  ASSERT_GT(noise, 0);
  // With the software renderer they are software graphs of the same contents.
  GraphHandleData* frame = Graph(coverage);
  EXPECT_FALSE(Graph_IsHardware(frame));
  EXPECT_EQ(Graph(plain)->width, 16);
  EXPECT_EQ(Graph(line)->width, 8);
  EXPECT_EQ(Graph(noise)->width, 4);
  EXPECT_EQ(Graph(white)->dropOnDeviceLoss, 1);
  int user = CreateBlankGraph(4, 4, 0);
  ASSERT_GT(user, 0);

  EXPECT_EQ(DeleteGraphsMarkedForDeviceLoss(), 0);
  EXPECT_EQ(GraphLayer.whiteTexture, -1);
  EXPECT_EQ(GraphLayer.aaFrameTexture[1], -1);
  EXPECT_EQ(GraphLayer.noiseTexture, -1);
  EXPECT_EQ(Graph_IsValidHandle(white), 0);
  EXPECT_EQ(Graph_IsValidHandle(user), 1);
  // Only the user's graph is left, which also covers the line, outline and fill textures that are
  // not checked one by one.
  EXPECT_EQ(CountGraphHandles(), 1);
  int again = Graphics_GetWhiteTexture();
  EXPECT_GT(again, 0);
  EXPECT_NE(again, white);
}

TEST_F(GraphTest, RestoreSourceOfBitmapsAndSharing) {
  BASEIMAGE picture = PatternImage(4, 2, 3);
  int graph = NewGraphFromBaseImage(&picture, nullptr, 0);
  int other = NewGraphFromBaseImage(&picture, nullptr, 0);
  ASSERT_GT(graph, 0);
  ASSERT_GT(other, 0);
  // A bitmap's rows are described as an image over its pixels and copied.
  BITMAP bitmap{};
  // Four pixels of 4 bytes make a row of 16 bytes. The bitmap's own bit depth stays zero, since
  // the pixel layout is passed separately as the colour format.
  bitmap.bmWidth = 4;
  bitmap.bmHeight = 2;
  bitmap.bmWidthBytes = 16;
  bitmap.bmBits = picture.pixels;
  ASSERT_EQ(Graph_SetRestoreSource(0, graph, nullptr, &picture.colorFormat, &bitmap, nullptr, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, 0, 0, 1, -1, 0),
            0);
  ASSERT_NE(Graph(graph)->restore, nullptr);
  ASSERT_NE(Graph(graph)->restore->image, nullptr);
  EXPECT_NE(Graph(graph)->restore->image->pixels, picture.pixels);
  EXPECT_EQ(Graph(graph)->restore->transparencyFlag, 1);
  // Sharing another graph's record; a bad source value counts as none.
  EXPECT_EQ(Graph_ShareRestoreSource(other, nullptr, 0, 0, 0, graph, 0), 0);
  EXPECT_EQ(Graph(other)->restore, Graph(graph)->restore);
  EXPECT_EQ(Graph(graph)->restore->refCount, 2);
  // Replacing a record releases the old one: the count on the shared record falls from 2 back to
  // 1, and the other graph is left with none, although the call still returns 0.
  EXPECT_EQ(Graph_ShareRestoreSource(other, nullptr, 0, 0, 0, 12345, 0), 0);
  EXPECT_EQ(Graph(other)->restore, nullptr);
  EXPECT_EQ(Graph(graph)->restore->refCount, 1);
  EXPECT_EQ(Graph_SetRestoreSource(0, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                   0, 0, 0, -1, 0),
            -1);
  DiscardBaseImage(&picture);
}

}  // namespace
