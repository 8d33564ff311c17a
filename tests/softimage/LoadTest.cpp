// Soft-image loading: every entry form, the ARGB8 and XRGB8 conversions,
// queued loads (they complete and match a load made now; a failed one deletes
// its handle) and a queued relative path after the current directory moved.
// Fixtures: tests/fixtures/softimage (ImageMagick; MAKE.sh there).
#include <gtest/gtest.h>

#include <unistd.h>

#include "KvASyncLoad.h"
#include "KvMemory.h"
#include "KvSoftImage.h"
#include "KvSystem.h"
#include "SoftImageTestSupport.h"

namespace loadtest {

using namespace kvtest;

namespace {

const std::string kFixtures = std::string(KV_TEST_FIXTURES) + "/softimage/";

// rgb4x3.png / rgb4x3.bmp, row by row.
const uint8_t kColours[12][3] = {{255, 0, 0},    {0, 255, 0},    {0, 0, 255},     {255, 255, 255},
                                 {10, 20, 30},   {40, 50, 60},   {70, 80, 90},    {100, 110, 120},
                                 {0, 0, 0},      {128, 128, 128}, {200, 100, 50}, {1, 2, 3}};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The soft image's pixels as r, g, b, a, row by row; empty when it does not resolve.
std::vector<int> Pixels(int handle) {
  std::vector<int> out;
  int w = 0, h = 0;
  if (QuerySoftImageSize(handle, &w, &h) != 0) return out;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int r, g, b, a;
      if (ReadSoftImagePixel(handle, x, y, &r, &g, &b, &a) != 0) return {};
      out.insert(out.end(), {r, g, b, a});
    }
  return out;
}

void ExpectTwelveColours(int handle, const char* what) {
  const std::vector<int> p = Pixels(handle);
  ASSERT_EQ(p.size(), 48u) << what;
  for (int i = 0; i < 12; i++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(p[i * 4 + c], kColours[i][c]) << what << " pixel " << i;
}

class SoftImageLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    if (StartThreads()) {
      ASSERT_EQ(StartLoadThreads(4), 0);
    }
    ASSERT_EQ(SoftImage_Initialize(), 0);
    baseline_ = GetLiveBlockCount();
  }
  void TearDown() override {
    SetAsyncLoadMode(0);
    while (GetPendingLoadCount() > 0) {
      ServeMainThreadCalls();
      SleepMs(1);
    }
    DeleteAllSoftImages();
    PurgeQueuedHandles(1);
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "images, requests or paths leaked";
    SoftImage_Terminate();
    StopLoadThreads();
    TermLoadSystem();
  }
  virtual bool StartThreads() { return true; }
  int baseline_ = 0;
};

TEST_F(SoftImageLoad, EveryEntryFormLoadsNow) {
  const std::string png = kFixtures + "rgb4x3.png";
  const std::vector<uint8_t> bytes = ReadFileBytes(png);
  ASSERT_FALSE(bytes.empty());
  const std::string counted = png + "IGNORED";
  struct {
    const char* what;
    int handle;
  } cases[] = {
      {"narrow", LoadSoftImageFile(png.c_str())},
      {"counted", LoadSoftImageFileN(counted.c_str(), (int64_t)png.size())},
      {"wide", LoadSoftImageFileW(Wide(png).c_str())},
      {"memory", LoadSoftImageMem(bytes.data(), (int)bytes.size())},
      {"bmp", LoadSoftImageFile((kFixtures + "rgb4x3.bmp").c_str())},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.handle, 0) << c.what;
    ExpectTwelveColours(c.handle, c.what);
  }
  EXPECT_EQ(ReleaseSoftImage(cases[0].handle), 0);
  EXPECT_EQ(Pixels(cases[0].handle), std::vector<int>{}) << "a deleted handle is stale";
}

// The conversions: a layout that already matches keeps its pixels; any other
// is converted, with the alpha mask and filler of the target layout.
TEST_F(SoftImageLoad, ConversionsToArgb8AndXrgb8) {
  const std::string rgb = kFixtures + "rgb4x3.png", rgba = kFixtures + "rgba2x2.png";
  const std::vector<uint8_t> rgbaBytes = ReadFileBytes(rgba);
  struct {
    const char* what;
    int handle;
    int bytesPerPixel;
    uint32_t alphaMask, fillerMask;
    int firstAlpha;  // alpha of pixel (1, 0) as read back; -1: a layout without alpha
  } cases[] = {
      {"rgb as is", LoadSoftImageFile(rgb.c_str()), 3, 0, 0, -1},
      {"rgb to ARGB8", LoadSoftImageFileARGB8(rgb.c_str()), 4, 0xFF000000, 0, 255},
      {"rgb to XRGB8", LoadSoftImageFileXRGB8W(Wide(rgb).c_str()), 4, 0, 0xFF000000, -1},
      {"rgba to ARGB8", LoadSoftImageFileARGB8N(rgba.c_str(), (int64_t)rgba.size()), 4, 0xFF000000, 0, 128},
      {"rgba to XRGB8", LoadSoftImageFileXRGB8(rgba.c_str()), 4, 0, 0xFF000000, -1},
      {"rgba mem to ARGB8", LoadSoftImageMemARGB8(rgbaBytes.data(), (int)rgbaBytes.size()), 4, 0xFF000000, 0, 128},
      {"rgba mem to XRGB8", LoadSoftImageMemXRGB8(rgbaBytes.data(), (int)rgbaBytes.size()), 4, 0, 0xFF000000, -1},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.handle, 0) << c.what;
    const BASEIMAGE& image = SoftImage_Resolve(c.handle)->image;
    EXPECT_EQ(image.colorFormat.bytesPerPixel, c.bytesPerPixel) << c.what;
    EXPECT_EQ(image.colorFormat.alphaMask, c.alphaMask) << c.what;
    EXPECT_EQ(image.colorFormat.fillerMask, c.fillerMask) << c.what;
    int r, g, b, a;
    ASSERT_EQ(ReadSoftImagePixel(c.handle, 1, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(g, 255) << c.what;
    EXPECT_EQ(r + b, 0) << c.what;
    if (c.firstAlpha >= 0) {
      EXPECT_EQ(a, c.firstAlpha) << c.what;
    }
  }
  ExpectTwelveColours(cases[1].handle, "rgb to ARGB8");
  ExpectTwelveColours(cases[2].handle, "rgb to XRGB8");
}

TEST_F(SoftImageLoad, QueuedLoadsCompleteAndMatchLoadsMadeNow) {
  const std::string png = kFixtures + "rgb4x3.png", rgba = kFixtures + "rgba2x2.png";
  const std::vector<uint8_t> bytes = ReadFileBytes(rgba);
  const int now[] = {LoadSoftImageFile(png.c_str()), LoadSoftImageFileARGB8(png.c_str()),
                     LoadSoftImageMemXRGB8(bytes.data(), (int)bytes.size())};
  SetAsyncLoadMode(1);
  const int queued[] = {LoadSoftImageFile(png.c_str()), LoadSoftImageFileARGB8W(Wide(png).c_str()),
                        LoadSoftImageMemXRGB8(bytes.data(), (int)bytes.size())};
  for (int h : queued) ASSERT_GE(h, 0);
  SetAsyncLoadMode(0);
  for (int i = 0; i < 3; i++) {
    ASSERT_GE(now[i], 0);
    // Any operation completes the load first.
    EXPECT_EQ(Pixels(queued[i]), Pixels(now[i])) << "case " << i;
    EXPECT_FALSE(Pixels(queued[i]).empty());
    EXPECT_EQ(IsHandleLoading(queued[i]), 0);
    EXPECT_EQ(QuerySoftImagePitch(queued[i]), QuerySoftImagePitch(now[i]));
  }
  // Released while (perhaps) still queued: the load is completed or
  // cancelled, then the handle goes; it never validates again.
  SetAsyncLoadMode(1);
  const int released = LoadSoftImageFile(png.c_str());
  ASSERT_GE(released, 0);
  SetAsyncLoadMode(0);
  EXPECT_EQ(ReleaseSoftImage(released), 0);
  EXPECT_EQ(QuerySoftImagePitch(released), -1);
  EXPECT_EQ(ReleaseSoftImage(released), -1);
}

TEST_F(SoftImageLoad, FailedLoadsLeaveNoHandle) {
  ScopedTempDir dir("kv-softimage-load");
  WriteFileBytes("junk.png", std::vector<uint8_t>(64, 0x5A));
  const std::vector<uint8_t> junk(64, 0x5A);
  const int before = GetHandleCount(KV_HANDLEKIND_SOFTIMAGE);
  EXPECT_EQ(LoadSoftImageFile("junk.png"), -1);
  EXPECT_EQ(LoadSoftImageFileARGB8("missing.png"), -1);
  EXPECT_EQ(LoadSoftImageMem(junk.data(), (int)junk.size()), -1);
  EXPECT_EQ(LoadSoftImageMem(nullptr, 10), -1);
  EXPECT_EQ(LoadSoftImageFile(nullptr), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTIMAGE), before);

  // Queued, the handle comes back and disappears when the job ends.
  SetAsyncLoadMode(1);
  const int queued[] = {LoadSoftImageFile("junk.png"), LoadSoftImageFileXRGB8("missing.png"),
                        LoadSoftImageMem(junk.data(), (int)junk.size())};
  EXPECT_EQ(LoadSoftImageFileW(nullptr), -1);
  SetAsyncLoadMode(0);
  for (int h : queued) {
    ASSERT_GE(h, 0);
    EXPECT_EQ(QuerySoftImagePitch(h), -1);
    EXPECT_EQ(QuerySoftImagePixels(h), nullptr);
    EXPECT_EQ(ReleaseSoftImage(h), -1);
  }
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTIMAGE), before);
}

// No load thread runs until the current directory has moved: the queued job
// finds the file only through the absolute path taken when it was queued.
class SoftImageLoadLateThreads : public SoftImageLoad {
 protected:
  bool StartThreads() override { return false; }
};

TEST_F(SoftImageLoadLateThreads, QueuedRelativePathSurvivesADirectoryChange) {
  ScopedTempDir dir("kv-softimage-cwd");
  WriteFileBytes("face.png", ReadFileBytes(kFixtures + "rgb4x3.png"));
  ASSERT_TRUE(std::filesystem::create_directory("elsewhere"));
  SetAsyncLoadMode(1);
  const int h = LoadSoftImageFile("face.png");
  SetAsyncLoadMode(0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IsHandleLoading(h), 1);
  ASSERT_EQ(chdir("elsewhere"), 0);
  EXPECT_EQ(LoadSoftImageFile("face.png"), -1) << "not found from here";
  ASSERT_EQ(StartLoadThreads(2), 0);
  ExpectTwelveColours(h, "queued before the move");
  ASSERT_EQ(chdir(".."), 0);
}

}  // namespace

}  // namespace loadtest
