// Soft-image handles: the kind's life cycle, creation in every format, stale
// handles, the operations' handle rule and the unchecked pixel forms.
#include <gtest/gtest.h>

#include "KvASyncLoad.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvSoftImage.h"
#include "KvSystem.h"
#include "SoftImageTestSupport.h"

using namespace kvtest;

// Drives soft images through their integer handles and checks that a stale or foreign handle is
// refused without touching outputs or target images. The fixture starts the load system before the
// soft-image kind and takes them down in the opposite order. Images left by a test are deleted in
// between, so tests need not release what they create. The live block count ties both ends
// together: it is read before anything starts and compared after everything has stopped, so a
// forgotten image or queued request fails that test.
class SoftImageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetLiveBlockCount();
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    ASSERT_EQ(SoftImage_Initialize(), 0);
  }
  void TearDown() override {
    // Back to mode 0 before the deletion, because a release made in mode 1 is queued instead of
    // carried out at once.
    SetAsyncLoadMode(0);
    DeleteAllSoftImages();
    SoftImage_Terminate();
    StopLoadThreads();
    TermLoadSystem();
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "soft images or requests leaked";
  }
  int baseline_ = 0;
};

TEST_F(SoftImageFixture, KindLifeCycle) {
  const int h = NewSoftImage(4, 4);
  ASSERT_GE(h, 0);
  EXPECT_EQ((h & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT, KV_HANDLEKIND_SOFTIMAGE);
  EXPECT_EQ(SoftImage_Initialize(), -1);  // second start changes nothing
  EXPECT_EQ(QuerySoftImagePitch(h), 16);
  EXPECT_EQ(SoftImage_Terminate(), 0);
  EXPECT_EQ(SoftImage_Terminate(), -1);
  EXPECT_EQ(QuerySoftImagePitch(h), -1);
  ASSERT_EQ(SoftImage_Initialize(), 0);
  const int again = NewSoftImage(4, 4);
  ASSERT_GE(again, 0);
  EXPECT_NE(again, h) << "a handle from before the restart never validates again";
  EXPECT_EQ(QuerySoftImagePitch(h), -1);
}

TEST_F(SoftImageFixture, StaleHandleRejectedAfterRelease) {
  const int h = NewSoftImageXRGB8(3, 2);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ReleaseSoftImage(h), 0);
  // 77 is a marker: a refused query must not write its outputs, not even with zeros.
  int w = 77, ht = 77;
  EXPECT_EQ(QuerySoftImageSize(h, &w, &ht), -1);
  EXPECT_EQ(w, 77);
  EXPECT_EQ(ht, 77);
  EXPECT_EQ(ReleaseSoftImage(h), -1);
  EXPECT_EQ(QuerySoftImagePixels(h), nullptr);
  EXPECT_EQ(WriteSoftImagePixel(h, 0, 0, 1, 2, 3, 4), -1);
  const int reused = NewSoftImage(1, 1);  // may take the same slot, never the same value
  ASSERT_GE(reused, 0);
  EXPECT_NE(reused, h);
  EXPECT_EQ(PaintSoftImage(h, 0, 0, 0, 0), -1);
  // Handles of another kind, negative values and out-of-range slots are refused.
  for (int bad : {-1, reused & ~KV_HANDLE_KIND_MASK, (int)((KV_HANDLEKIND_GRAPH << KV_HANDLE_KIND_SHIFT) | (reused & ~KV_HANDLE_KIND_MASK)),
                  (reused & ~KV_HANDLE_SLOT_MASK) | 9000})
    EXPECT_EQ(QuerySoftImagePitch(bad), -1) << std::hex << bad;
}

TEST_F(SoftImageFixture, CreatorsInEveryFormat) {
  struct Case {
    const char* name;
    int handle;
    int bytesPerPixel;
    int hasAlpha, isPalette;
  } cases[] = {
      {"ARGB8", NewSoftImage(5, 3), 4, 1, 0},           {"ARGB8 alias", NewSoftImageARGB8(5, 3), 4, 1, 0},
      {"XRGB8", NewSoftImageXRGB8(5, 3), 4, 0, 0},      {"A1R5G5B5", NewSoftImageA1R5G5B5(5, 3), 2, 1, 0},
      {"ABGR8", NewSoftImageABGR8(5, 3), 4, 1, 0},      {"ARGB4", NewSoftImageARGB4(5, 3), 2, 1, 0},
      {"ARGBF16", NewSoftImageARGBF16(5, 3), 8, 0, 0},  {"ARGBF32", NewSoftImageARGBF32(5, 3), 16, 0, 0},
      {"BGRA8", NewSoftImageBGRA8(5, 3), 4, 1, 0},      {"R5G5B5A1", NewSoftImageR5G5B5A1(5, 3), 2, 1, 0},
      {"R5G6B5", NewSoftImageR5G6B5(5, 3), 2, 0, 0},    {"RGB8", NewSoftImageRGB8(5, 3), 3, 0, 0},
      {"RGBA8", NewSoftImageRGBA8(5, 3), 4, 1, 0},      {"X1R5G5B5", NewSoftImageX1R5G5B5(5, 3), 2, 0, 0},
      {"PAL8 alpha", NewSoftImagePAL8(5, 3, 1), 1, 0, 1}, {"PAL8", NewSoftImagePAL8(5, 3, 0), 1, 0, 1},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.handle, 0) << c.name;
    int w = 0, h = 0;
    EXPECT_EQ(QuerySoftImageSize(c.handle, &w, &h), 0) << c.name;
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    // Rows are padded to a multiple of 4 bytes: three-byte RGB8 needs 15 bytes and gets (15 + 3) /
    // 4 * 4 = 16, two-byte formats go from 10 to 12, and PAL8 goes from 5 to 8.
    EXPECT_EQ(QuerySoftImagePitch(c.handle), (5 * c.bytesPerPixel + 3) / 4 * 4) << c.name;
    EXPECT_NE(QuerySoftImagePixels(c.handle), nullptr) << c.name;
    EXPECT_EQ(SoftImageHasAlpha(c.handle), c.hasAlpha) << c.name;
    EXPECT_EQ(SoftImageIsPalette(c.handle), c.isPalette) << c.name;
  }
  EXPECT_EQ(QuerySoftImageSize(cases[0].handle, nullptr, nullptr), 0);
  ColorFormat format;
  InitColorFormatR5G6B5(&format);
  const int withFormat = NewSoftImageWithFormat(2, 2, &format);
  ASSERT_GE(withFormat, 0);
  EXPECT_EQ(QuerySoftImagePitch(withFormat), 4);
  EXPECT_EQ(NewSoftImageWithFormat(2, 2, nullptr), -1);
  // Sixteen from the table plus withFormat; the call with a null format must not have used up a
  // handle.
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTIMAGE), 17);
}

// A creator whose pixels cannot be had leaves no handle behind.
TEST_F(SoftImageFixture, FailedCreationLeavesNoHandle) {
  const int keep = NewSoftImage(1, 1);  // the kind's slot table and a record region exist
  ASSERT_GE(keep, 0);
  const int before = GetHandleCount(KV_HANDLEKIND_SOFTIMAGE);
  const int previous = Memory_SetSysAllocFailure(1);  // no new region: a 64 MiB block cannot be had
  const int h = NewSoftImage(4096, 4096);
  // Put back before the checks, so neither they nor the teardown run with failing allocation.
  Memory_SetSysAllocFailure(previous);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTIMAGE), before);
}

TEST_F(SoftImageFixture, UncheckedPixelForms) {
  const int argb = NewSoftImage(3, 3), xrgb = NewSoftImageXRGB8(3, 3);
  ASSERT_GE(argb, 0);
  ASSERT_GE(xrgb, 0);
  PokeSoftImageARGB8(argb, 2, 1, 1, 2, 3, 4);
  // Pixel (2, 1) lies one pitch down and 2 * 4 = 8 bytes in. With a pitch of 12 that is byte 20,
  // and the bytes there run blue, green, red, alpha.
  const uint8_t* p = (const uint8_t*)QuerySoftImagePixels(argb) + QuerySoftImagePitch(argb) + 8;
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 4);
  int r, g, b, a;
  PeekSoftImageARGB8(argb, 2, 1, &r, &g, &b, &a);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(a, 4);
  PokeSoftImageXRGB8(xrgb, 0, 2, 1, 2, 3);
  const uint8_t* q = (const uint8_t*)QuerySoftImagePixels(xrgb) + 2 * QuerySoftImagePitch(xrgb);
  EXPECT_EQ(q[0], 3);
  EXPECT_EQ(q[1], 2);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], 0);
  PeekSoftImageXRGB8(xrgb, 0, 2, &r, &g, &b);
  EXPECT_EQ(r * 65536 + g * 256 + b, 0x010203);
  // The checked forms agree.
  EXPECT_EQ(ReadSoftImagePixel(argb, 2, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(r * 16777216 + g * 65536 + b * 256 + a, 0x01020304);
}

TEST_F(SoftImageFixture, OperationsForwardAndRefuseBadHandles) {
  const int src = NewSoftImage(4, 4), dst = NewSoftImage(4, 4);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  EXPECT_EQ(PaintSoftImage(src, 10, 20, 30, 255), 0);
  EXPECT_EQ(PaintSoftImage(dst, 0, 0, 0, 0), 0);
  const int stale = NewSoftImage(1, 1);
  ReleaseSoftImage(stale);
  // A valid source with an invalid destination changes nothing.
  EXPECT_EQ(CopySoftImageRect(0, 0, 4, 4, src, 0, 0, stale), -1);
  EXPECT_EQ(CopySoftImageRect(0, 0, 4, 4, stale, 0, 0, dst), -1);
  int r, g, b, a;
  ReadSoftImagePixel(dst, 1, 1, &r, &g, &b, &a);
  EXPECT_EQ(r + g + b + a, 0);
  // This copy takes the 2 x 2 block at (1, 1) to the origin of dst, so (1, 1) is the last pixel it
  // covers and (2, 2) still holds the zeros painted earlier.
  EXPECT_EQ(CopySoftImageRect(1, 1, 2, 2, src, 0, 0, dst), 0);
  ReadSoftImagePixel(dst, 1, 1, &r, &g, &b, &a);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(b, 30);
  ReadSoftImagePixel(dst, 2, 2, &r, &g, &b, &a);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(ClassifySoftImageAlpha(src), 1);
  EXPECT_EQ(ClassifySoftImageAlpha(dst), 3 - 1);  // opaque and fully transparent pixels only

  // Reversal forwards: odd height also mirrors the middle row.
  const int turn = NewSoftImage(3, 3);
  // Red holds the pixel's index y * 3 + x. A half turn moves index i to 8 - i, so (0, 1), which
  // had 3, must read 5, and (2, 2), which had 8, must read 0.
  for (int i = 0; i < 9; i++) PokeSoftImageARGB8(turn, i % 3, i / 3, i, 0, 0, 255);
  EXPECT_EQ(RotateSoftImage180(turn), 0);
  PeekSoftImageARGB8(turn, 0, 1, &r, &g, &b, &a);
  EXPECT_EQ(r, 5);
  PeekSoftImageARGB8(turn, 2, 2, &r, &g, &b, &a);
  EXPECT_EQ(r, 0);
  // Mirroring and flipping together make a second half turn, which undoes the first.
  EXPECT_EQ(MirrorSoftImage(turn), 0);
  EXPECT_EQ(FlipSoftImage(turn), 0);
  PeekSoftImageARGB8(turn, 0, 0, &r, &g, &b, &a);
  EXPECT_EQ(r, 0) << "turn, mirror and flip give the original";

  // Palette entries.
  const int pal = NewSoftImagePAL8(2, 2, 0);
  EXPECT_EQ(WriteSoftImagePaletteEntry(pal, 5, 1, 2, 3, 0), 0);
  EXPECT_EQ(WriteSoftImagePaletteEntry(pal, 256, 1, 2, 3, 0), -1);
  EXPECT_EQ(WriteSoftImagePaletteIndex(pal, 1, 1, 5), 0);
  EXPECT_EQ(ReadSoftImagePaletteIndex(pal, 1, 1), 5);
  EXPECT_EQ(ReadSoftImagePaletteIndex(src, 1, 1), -1);
  EXPECT_EQ(ReadSoftImagePaletteEntry(pal, 5, &r, nullptr, &b, nullptr), 0);
  EXPECT_EQ(r * 256 + b, 0x0103);

  // Bad handles fail before any other service is asked.
  for (int h : {src, stale}) {
    // src is a live image and still gets -1 from all three calls, in a fixture that has started
    // just the load system and the soft images.
    EXPECT_EQ(PrintToSoftImageW(0, 0, u"x", h, -1, 0), -1);
    EXPECT_EQ(ShowSoftImage(0, 0, h), -1);
    EXPECT_EQ(CaptureDesktopToSoftImage(0, 0, 0, 0, h, 0, 0), -1);
  }
}

TEST_F(SoftImageFixture, SavesThroughTheWriters) {
  ScopedTempDir dir("kv-softimage");
  const int h = NewSoftImage(2, 2);
  ASSERT_GE(h, 0);
  PaintSoftImage(h, 1, 2, 3, 4);
  EXPECT_EQ(StoreSoftImageAsDdsW(u"s.dds", h), 0);
  EXPECT_EQ(ReadFileBytes("s.dds").size(), 128u + 16u);
  // The length 5 ends the name after s.bmp; the rest of the string must not reach the file name.
  EXPECT_EQ(StoreSoftImageAsBmpN("s.bmpIGNORED", 5, h), 0);
  EXPECT_EQ(ReadFileBytes("s.bmp").size(), 54u + 16u);
  EXPECT_EQ(StoreSoftImageAsDdsN("d.dds", 5, h), 0);
  EXPECT_EQ(StoreSoftImageAsBmp("b.bmp", h), 0);
  ReleaseSoftImage(h);
  EXPECT_EQ(StoreSoftImageAsBmp("c.bmp", h), -1);
  // The handle has to be refused before the file is created, or an empty c.bmp would stay behind.
  EXPECT_FALSE(std::filesystem::exists("c.bmp"));
}

TEST_F(SoftImageFixture, AsyncModeQueuesTheRelease) {
  const int h = NewSoftImage(2, 2);
  ASSERT_GE(h, 0);
  SetAsyncLoadMode(1);
  // The call reports 0 for a release that is merely queued, so the handle is not tested until the
  // purge has worked through the queue.
  EXPECT_EQ(ReleaseSoftImage(h), 0);
  SetAsyncLoadMode(0);
  PurgeQueuedHandles(1);
  EXPECT_EQ(QuerySoftImagePitch(h), -1);
}
