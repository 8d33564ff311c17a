// MEMIMG records and pixel stores: layouts, pitches, views, release, fills,
// reads, the run table and its invalidation.
#include <gtest/gtest.h>

#include "KvMemoryTestHooks.h"
#include "MemImgTestUtil.h"

using namespace memimg_test;

namespace {

// One row of the pitch table. A pitch of -1 asks Create to work one out, and an expectShift of -1
// means the store offers no shift for its pitch.
struct PitchCase {
  int colorType, width, pitch, expectPitch, expectShift;
};

// Computed pitches are the row's bytes rounded up to a multiple of 16: 9 pixels of type 0 take 18
// bytes and get 32, which is shift 5. A pitch of 1280 is no power of two, so its shift is -1. Rows
// of 2 or 8 bytes also expect -1 although their pitch is 16, while a 12-byte row expects 4. An
// explicit pitch is kept as given, so 1000 is not rounded.
TEST(MemImgStore, PitchAndPitchShift) {
  const PitchCase cases[] = {
      {0, 1, -1, 16, -1},  {0, 8, -1, 16, 4},        {0, 9, -1, 32, 5},       {0, 12, -1, 32, 5},
      {0, 640, -1, 1280, -1}, {1, 2, -1, 16, -1},    {1, 3, -1, 16, 4},       {1, 5, -1, 32, 5},
      {1, 100, 1000, 1000, -1}, {1, 100, 1024, 1024, 10}, {1, 0, -1, 0, -1}, {2, 16, -1, 16, 4},
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.colorType << " width " << c.width << " pitch " << c.pitch);
    MEMIMG img{};
    ASSERT_EQ(0, MemImg_Create(&img, c.width, 2, c.pitch, 0, c.colorType, 0, 0, 0, nullptr));
    EXPECT_EQ(c.expectPitch, img.store->pitch);
    EXPECT_EQ(c.expectShift, img.store->pitchShift);
    MemImg_Release(&img);
  }
}

struct LayoutCase {
  int colorType, palette, alpha;
  int expectPalette, expectAlpha, expectBytes;
};

// The flags passed in are requests, and the store records what was granted. A palette wins over
// alpha in type 0 for the pixel size (1 byte) and the alpha flag, but type 1 keeps both. Types 2
// and 3 drop both requests. Alpha widens a type 0 pixel from 2 to 4 bytes.
TEST(MemImgStore, LayoutFlagsAndPixelSize) {
  const LayoutCase cases[] = {
      {0, 0, 0, 0, 0, 2}, {0, 0, 1, 0, 1, 4}, {0, 1, 0, 1, 0, 1}, {0, 1, 1, 1, 0, 1},
      {1, 0, 0, 0, 0, 4}, {1, 0, 1, 0, 1, 4}, {1, 1, 1, 1, 0, 1}, {2, 1, 1, 0, 0, 1},
      {3, 1, 1, 0, 0, 2},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.colorType << " palette " << c.palette << " alpha " << c.alpha);
    MEMIMG img{};
    ASSERT_EQ(0, MemImg_Create(&img, 4, 4, -1, 0, c.colorType, c.palette, c.alpha, 1, nullptr));
    EXPECT_EQ(c.expectPalette, img.store->usePalette);
    EXPECT_EQ(c.expectAlpha, img.store->useAlpha);
    EXPECT_EQ(c.expectBytes, img.store->bytesPerPixel);
    EXPECT_EQ(c.expectPalette != 0, img.store->palette != nullptr);
    // EXPECT does not stop the test, so this guard also keeps the pointer arithmetic away from a
    // null palette.
    if (img.store->palette) {
      EXPECT_EQ(static_cast<uint8_t*>(img.store->palette) + 1024, img.store->basePalette);
    }
    EXPECT_EQ(c.expectAlpha != 0, img.store->premultipliedBuffer != nullptr);
    // The extra planes were requested in each case, yet type 2 gets no run table; type 3 does.
    EXPECT_EQ(c.colorType != 2, img.store->runTable != nullptr);
    EXPECT_EQ(img.premultiplied, img.store->premultipliedBuffer);
    EXPECT_EQ(1, img.store->refCount);
    EXPECT_EQ(1, img.store->useTransparentColor);
    EXPECT_EQ(0, img.store->runTableValid);
    MemImg_Release(&img);
  }
}

TEST(MemImgStore, CreateRefusesValidRecordAndBadSizes) {
  ResetSettings();
  Image a(4, 4, 1);
  MemImgPixelStore* store = a.store();
  // Creating over a live record must fail and leave it untouched, since overwriting it would lose
  // the only reference to its store.
  EXPECT_EQ(-1, MemImg_Create(&a, 8, 8, -1, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(store, a.store());
  EXPECT_EQ(4, a.img.width);

  // Taken while the first image is alive, so the comparison at the end counts only what the
  // refused calls left behind.
  int before = GetLiveBlockCount();
  MEMIMG b{};
  EXPECT_EQ(-1, MemImg_Create(&b, -1, 4, -1, 0, 1, 0, 0, 0, nullptr));
  EXPECT_EQ(-1, MemImg_Create(&b, 4, -1, -1, 0, 1, 0, 0, 0, nullptr));
  // Four 4-byte pixels need 16 bytes a row, so a pitch of 8 would make rows overlap.
  EXPECT_EQ(-1, MemImg_Create(&b, 4, 4, 8, 0, 1, 0, 0, 0, nullptr));  // pitch below the row
  EXPECT_EQ(-1, MemImg_Create(&b, 4, 4, -1, 0, 7, 0, 0, 0, nullptr));
  EXPECT_EQ(0, MemImg_IsValid(&b));
  EXPECT_EQ(before, GetLiveBlockCount());
}

TEST(MemImgStore, FailedCreateFreesWhatItMade) {
  { Image warm(4, 4, 1, 1); }  // the small-block heap holds a region now
  int before = GetLiveBlockCount();
  int64_t bytes = GetLiveBlockBytes();
  int old = Memory_SetSysAllocFailure(1);
  // The small blocks come from regions already held; the planes need new ones.
  MEMIMG img{};
  // One plane here is 2048 * 2048 * 4 bytes, or 16 MiB, so the failure comes after smaller parts
  // of the image may already exist. Those must be given back.
  int r = MemImg_Create(&img, 2048, 2048, -1, 0, 1, 0, 1, 1, nullptr);
  // Restored before any check, so that a failing expectation cannot leave later tests without
  // memory.
  Memory_SetSysAllocFailure(old);
  EXPECT_EQ(-1, r);
  EXPECT_EQ(0, MemImg_IsValid(&img));
  EXPECT_EQ(nullptr, img.store);
  EXPECT_EQ(before, GetLiveBlockCount());
  EXPECT_EQ(bytes, GetLiveBlockBytes());
}

TEST(MemImgStore, ScreenImagesFollowTheScreenType) {
  MemImg_SetScreenPixelType(1);
  MEMIMG img;
  std::memset(&img, 0x55, sizeof img);  // CreateScreen clears the record itself
  ASSERT_EQ(0, MemImg_CreateScreen(&img, 3, 3, -1));
  EXPECT_EQ(1, img.store->colorType);
  EXPECT_EQ(nullptr, img.store->runTable);
  MemImg_Release(&img);
  // The type is read when an image is created, so the change shows only in the next CreateScreen.
  MemImg_SetScreenPixelType(0);
  ASSERT_EQ(0, MemImg_CreateScreen(&img, 3, 3, -1));
  EXPECT_EQ(0, img.store->colorType);
  MemImg_Release(&img);

  // Filled with junk again, because this creator must also ignore what the record held before.
  std::memset(&img, 0x55, sizeof img);
  ASSERT_EQ(0, MemImg_CreateSingleChannel16(&img, 9, 2));
  EXPECT_EQ(3, img.store->colorType);
  // Nine 2-byte pixels take 18 bytes, rounded up to 32.
  EXPECT_EQ(32, img.store->pitch);
  EXPECT_EQ(5, img.store->pitchShift);
  MemImg_Release(&img);
}

TEST(MemImgStore, ViewsShareTheStore) {
  Image base(8, 6, 1, 0, 1, 1);
  MEMIMG view{}, inner{}, refused{};
  MemImg_MakeView(&view, &base, 2, 1, 6, 5);  // reaches the right and bottom edges exactly
  ASSERT_EQ(1, MemImg_IsValid(&view));
  EXPECT_EQ(2, base.store()->refCount);
  EXPECT_EQ(base.At(2, 1), view.pixels);
  // One row down and two 4-byte pixels across: the premultiplied plane is offset exactly like the
  // pixels.
  EXPECT_EQ(base.img.premultiplied + base.store()->pitch + 8, view.premultiplied);

  MemImg_MakeView(&refused, &base, 3, 1, 6, 5);  // one pixel too far
  EXPECT_EQ(0, MemImg_IsValid(&refused));
  MemImg_MakeView(&refused, &base, -1, 0, 2, 2);
  EXPECT_EQ(0, MemImg_IsValid(&refused));

  // The view starts at (2, 1), so (1, 1) inside it is (3, 2) in the base. The reference goes to
  // the shared store, not to the outer view, which is why inner outlives it below.
  MemImg_MakeView(&inner, &view, 1, 1, 2, 2);  // offsets from the outer view
  EXPECT_EQ(base.At(3, 2), inner.pixels);
  EXPECT_EQ(3, base.store()->refCount);

  MemImg_Release(&view);
  // Release clears magic and the store pointer, so the repeat finds no valid record. Without that
  // it would drop a reference still held by inner or base.
  MemImg_Release(&view);  // a second release is ignored
  EXPECT_EQ(2, base.store()->refCount);
  EXPECT_EQ(0, view.magic);
  EXPECT_EQ(nullptr, view.store);
  MemImg_Release(&inner);
  EXPECT_EQ(1, base.store()->refCount);
}

TEST(MemImgStore, ReleaseFreesOnlyWithTheLastRecord) {
  int before = GetLiveBlockCount();
  MEMIMG a{}, v{};
  ASSERT_EQ(0, MemImg_Create(&a, 16, 16, -1, 0, 0, 1, 0, 1, nullptr));
  MemImg_MakeView(&v, &a, 0, 0, 4, 4);
  MemImg_Release(&a);  // the view keeps the store alive
  EXPECT_LT(before, GetLiveBlockCount());
  // Writing and reading through the view after its parent is gone shows that the pixels themselves
  // survive, not just the count.
  MemImg_FillRaw(&v, nullptr, 7);
  EXPECT_EQ(7u, MemImg_ReadPixel(&v, 3, 3));
  MemImg_Release(&v);
  EXPECT_EQ(before, GetLiveBlockCount());

  uint32_t buffer[4 * 4] = {};
  MEMIMG u{};
  // The pitch of 16 matches four 4-byte pixels exactly, so the array has no padding and buffer[15]
  // is the last pixel.
  ASSERT_EQ(0, MemImg_Create(&u, 4, 4, 16, 0, 1, 0, 0, 0, buffer));
  EXPECT_EQ(1, u.store->userBuffer);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer), u.pixels);
  MemImg_FillRaw(&u, nullptr, 0xAABBCCDD);
  MemImg_Release(&u);  // the caller's buffer stays
  EXPECT_EQ(0xAABBCCDDu, buffer[15]);
  EXPECT_EQ(before, GetLiveBlockCount());
}

TEST(MemImgStore, FillRawClipsAndWritesThePixelSize) {
  Image img32(4, 3, 1), img16(4, 3, 0);
  MemImg_FillRaw(&img32, nullptr, 0);
  // Left is 3 and right is 1, so the rectangle is empty. It must not be swapped into a valid one.
  RECT reversed{3, 0, 1, 3};
  MemImg_FillRaw(&img32, &reversed, 1);
  for (uint32_t v : img32.Pixels()) EXPECT_EQ(0u, v);
  // Clips to x 0..1 and y 1..2, as right and bottom are exclusive.
  RECT outside{-5, 1, 2, 99};
  MemImg_FillRaw(&img32, &outside, 0x12345678);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ((x < 2 && y >= 1) ? 0x12345678u : 0u, img32.Get(x, y));

  MemImg_FillRaw(&img16, nullptr, 0x12345678);
  // A 2-byte pixel keeps only the low 16 bits of the fill value.
  EXPECT_EQ(0x5678u, img16.Get(3, 2));
  EXPECT_EQ(0u, MemImg_ReadPixel(&img16, 4, 0));  // outside the image
}

// Run-table rows, as built from the pixels.
struct RunCase {
  const char* name;
  int colorType, alpha, palette;
  // Colour key given to the image. With alpha 0 a pixel equal to it counts as transparent; with
  // alpha 1 the alpha value decides instead.
  uint32_t tc;
  std::vector<uint32_t> row;
  // Expected encoding of one row. The top two bits give the kind: 0x00 transparent, 0x40 opaque,
  // 0x80 partly transparent, 0xC0 end of row. The low six bits hold the run length minus one, so
  // 0x41 is two opaque pixels.
  std::vector<uint8_t> bytes;
};

TEST(MemImgStore, RunTableRows) {
  const uint32_t T = 0xF81F;
  std::vector<uint32_t> hundredT(100, T), hundredO(100, 1);
  // A run holds at most 64 pixels, so 100 split into 0x3F (64) and 0x23 (36). In the alpha rows
  // 0x00FFFFFF is transparent whatever its colour bits. In the 32-bit keyed row 0x01FF00FF differs
  // from the key only in its top byte and is therefore opaque.
  const RunCase cases[] = {
      {"16-bit T,O,O", 0, 0, 0, T, {T, 1, 2}, {0x00, 0x41, 0xC0}},
      {"16-bit T,T,A,B,T", 0, 0, 0, T, {T, T, 5, 6, T}, {0x01, 0x41, 0x00, 0xC0}},
      {"100 transparent", 0, 0, 0, T, hundredT, {0x3F, 0x23, 0xC0}},
      {"100 opaque", 0, 0, 0, T, hundredO, {0x7F, 0x63, 0xC0}},
      {"one transparent", 0, 0, 0, T, {T}, {0x00, 0xC0}},
      {"alpha 0,0,128,255,255,255", 1, 1, 0, 0, {0x00FFFFFF, 0x00000000, 0x80000000, 0xFF000000, 0xFF123456, 0xFF000001},
       {0x01, 0x80, 0x42, 0xC0}},
      {"alpha 0,255,255,128,0", 1, 1, 0, 0, {0, 0xFF000000, 0xFF000000, 0x80000000, 0}, {0x00, 0x41, 0x80, 0x00, 0xC0}},
      {"16-bit alpha in the third byte", 0, 1, 0, 0, {0x00FFFF, 0xFF0000, 0x7F0000}, {0x00, 0x40, 0x80, 0xC0}},
      {"32-bit top byte counts", 1, 0, 0, 0x00FF00FF, {0x00FF00FF, 0x01FF00FF}, {0x00, 0x40, 0xC0}},
      {"palette index", 1, 0, 1, 3, {3, 4, 3}, {0x00, 0x40, 0x00, 0xC0}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    int w = static_cast<int>(c.row.size());
    // Two identical rows, so the table must show where the second begins: right after the first
    // row's 0xC0, not at a fixed stride.
    Image img(w, 2, c.colorType, c.palette, c.alpha, 1, static_cast<int>(c.tc));
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < w; x++) img.Set(x, y, c.row[x]);
    ASSERT_EQ(0, MemImg_BuildRunTable(&img));
    EXPECT_EQ(1, img.store()->runTableValid);
    std::vector<uint8_t> expect = c.bytes;
    expect.insert(expect.end(), c.bytes.begin(), c.bytes.end());  // both rows, no gap
    std::vector<uint8_t> got(img.store()->runTable, img.store()->runTable + expect.size());
    EXPECT_EQ(expect, got);
  }
}

TEST(MemImgStore, RunTableNeedsTheWholeStore) {
  Image img(8, 4, 1, 0, 0, 1);
  MEMIMG view{};
  // The view covers 4 of the 8 columns. The table belongs to the store and describes full rows, so
  // building it from a part must fail and leave it marked invalid.
  MemImg_MakeView(&view, &img, 0, 0, 4, 4);
  EXPECT_EQ(-1, MemImg_BuildRunTable(&view));
  EXPECT_EQ(0, img.store()->runTableValid);
  MemImg_Release(&view);
  Image plain(8, 4, 1);  // no extra planes, no table
  EXPECT_EQ(-1, MemImg_BuildRunTable(&plain));
}

TEST(MemImgStore, WritesAndTransparentColourInvalidateTheRunTable) {
  ResetSettings();
  Image img(4, 4, 1, 0, 0, 1), src(2, 2, 1);
  MemImg_FillRaw(&src, nullptr, 5);
  // ASSERT returns only from this lambda, so a failed rebuild is reported while the test goes on.
  auto rebuild = [&] {
    ASSERT_EQ(0, MemImg_BuildRunTable(&img));
    ASSERT_EQ(1, img.store()->runTableValid);
  };
  rebuild();
  RECT r{0, 0, 1, 1};
  MemImg_FillRaw(&img, &r, 0);
  EXPECT_EQ(0, img.store()->runTableValid);

  rebuild();
  // No pixel changes here, but the key decides which pixels count as transparent, so the old runs
  // no longer hold.
  MemImg_SetTransparentColor(&img, 9);
  EXPECT_EQ(9, img.store()->transparentColor);
  EXPECT_EQ(0, img.store()->runTableValid);

  rebuild();
  MEMIMG view{};
  MemImg_MakeView(&view, &img, 1, 1, 2, 2);
  MemImg_BlitImage(&view, &src, 0, 0, 0, nullptr);  // a write through a view
  // The flag lives in the shared store, so a write through any view has to clear it for the base
  // image too.
  EXPECT_EQ(0, img.store()->runTableValid);
  MemImg_Release(&view);

  rebuild();
  MemImg_BlitScaledCoords(&img, &src, 0, 0, 4, 4, 0, nullptr);
  EXPECT_EQ(0, img.store()->runTableValid);

  // A draw that is refused writes nothing and keeps the table.
  rebuild();
  // With this blend state the blit below is refused. The valid flag must follow actual writes, not
  // mere calls.
  MemImg_SetBlendState(7, 128);
  MemImg_BlitImage(&img, &src, 0, 0, 0, nullptr);
  EXPECT_EQ(1, img.store()->runTableValid);
}

}  // namespace
