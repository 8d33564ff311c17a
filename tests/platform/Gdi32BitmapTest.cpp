// gdi32 without a display: memory DCs, DIB sections, DIB and bitmap transfers
// between them with their format conversions and source-rectangle
// conventions, rectangles, display DCs, and the refusal of bad input.
#include "gdi32/Gdi32.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <gtest/gtest.h>

#include "Gdi32TestDib.h"

namespace {

using namespace gdi32;
using gditest::MakeDib;

// A memory DC with a 32-bit top-down DIB section selected: the canvas every
// test draws on and reads back.
class Gdi32Bitmap : public ::testing::Test {
 protected:
  // MakeCanvas negates the height, so row 0 of bits_ is the top row and Pixel can index from the
  // top. Every later read relies on that order.
  void SetUp() override { dc_ = MakeCanvas(kWidth, kHeight, 32, BI_RGB, {}, &bits_, &bitmap_, &old_); }
  void TearDown() override {
    // The DC's first bitmap goes back in before the deletion, because a bitmap that is still
    // selected is not deleted and the next expectation would fail.
    SelectObject(dc_, old_);
    EXPECT_TRUE(DeleteObject(bitmap_));
    EXPECT_TRUE(DeleteDC(dc_));
  }
  // Hands back the new DC and, through the out parameters, the pixel memory, the bitmap and the
  // object it displaced. The caller owns the DC and the bitmap, and must select *old back before
  // deleting the bitmap. Nothing is checked here, so a caller that writes through *bits tests it
  // first, as BitBltConvertsBetweenSections does.
  static HDC MakeCanvas(int width, int height, int depth, DWORD compression, std::initializer_list<DWORD> masks,
                        void** bits, HBITMAP* bitmap, HGDIOBJ* old) {
    HDC dc = CreateCompatibleDC(nullptr);
    gditest::DibInfo info = MakeDib(width, -height, depth, compression, masks);
    *bitmap = CreateDIBSection(dc, info.Info(), DIB_RGB_COLORS, bits, nullptr, 0);
    *old = SelectObject(dc, *bitmap);
    return dc;
  }
  // Rows of 32-bit pixels need no padding, so the stride is exactly kWidth pixels: (1, 1) is
  // element 9. The mask drops the unused top byte, so tests compare colour alone. There is no
  // bounds check; x must stay in 0..7 and y in 0..5.
  uint32_t Pixel(int x, int y) const {
    return static_cast<const uint32_t*>(bits_)[static_cast<size_t>(y) * kWidth + x] & 0x00FFFFFFu;
  }
  // Writes the section's memory directly, so preparing the background does not depend on the
  // drawing calls under test.
  void Clear(uint32_t value) {
    for (int i = 0; i < kWidth * kHeight; ++i) static_cast<uint32_t*>(bits_)[i] = value;
  }

  // At 8 x 6 the canvas exactly holds a 4 x 3 source at twice its size, which the stretching test
  // fills to the last pixel.
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 6;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  // This memory belongs to the section behind bitmap_ and must not be used once TearDown has
  // deleted the bitmap.
  void* bits_ = nullptr;
};

TEST_F(Gdi32Bitmap, ADibSectionStartsZeroedAndDescribesItself) {
  for (int i = 0; i < kWidth * kHeight; ++i) ASSERT_EQ(static_cast<uint32_t*>(bits_)[i], 0u);
  DIBSECTION ds{};
  // With a null buffer the call returns the size it would need, which for a section is that of a
  // DIBSECTION. A buffer of just BITMAP size, further down, receives that leading part alone.
  EXPECT_EQ(GetObjectW(bitmap_, 0, nullptr), static_cast<int>(sizeof(DIBSECTION)));
  ASSERT_EQ(GetObjectW(bitmap_, sizeof ds, &ds), static_cast<int>(sizeof(DIBSECTION)));
  EXPECT_EQ(ds.dsBm.bmWidth, kWidth);
  EXPECT_EQ(ds.dsBm.bmHeight, kHeight) << "positive even for a top-down section";
  EXPECT_EQ(ds.dsBm.bmWidthBytes, kWidth * 4);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(ds.dsBm.bmBits, bits_);
  EXPECT_EQ(ds.dsBmih.biHeight, -kHeight);
  // 8 pixels x 4 bytes x 6 rows = 192 bytes, computed from the absolute height although biHeight
  // is -6.
  EXPECT_EQ(ds.dsBmih.biSizeImage, static_cast<DWORD>(kWidth * 4 * kHeight));
  EXPECT_EQ(ds.dshSection, nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectA(bitmap_, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmBits, bits_);
  EXPECT_EQ(GetObjectW(bitmap_, 8, &bm), 0) << "too small for a BITMAP";

  // A 565 section reports its masks; a 24-bit one pads its rows to four bytes.
  void* bits = nullptr;
  gditest::DibInfo info = MakeDib(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  // No DC is needed here: with DIB_RGB_COLORS the colours come from the header itself, not from a
  // palette selected into a DC.
  HBITMAP masked = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(masked, nullptr);
  ASSERT_EQ(GetObjectW(masked, sizeof ds, &ds), static_cast<int>(sizeof(DIBSECTION)));
  EXPECT_EQ(ds.dsBitfields[0], 0xF800u);
  EXPECT_EQ(ds.dsBitfields[2], 0x001Fu);
  // Three 16-bit pixels take 6 bytes, and the row length rounds up to the next multiple of four,
  // 8.
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 8);
  EXPECT_TRUE(DeleteObject(masked));
}

TEST_F(Gdi32Bitmap, SelectionFollowsWindowsRules) {
  HDC other = CreateCompatibleDC(dc_);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SelectObject(other, bitmap_), nullptr) << "a bitmap is in one DC at a time";
  EXPECT_FALSE(DeleteObject(bitmap_)) << "selected bitmaps are not deleted";
  BITMAP bm{};
  // old_ is what SetUp got back when it selected the section, so it is the bitmap a fresh memory
  // DC starts with. Having no section behind it, it reports the size of a BITMAP rather than a
  // DIBSECTION.
  ASSERT_EQ(GetObjectW(old_, sizeof bm, &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1) << "a new memory DC holds a 1 x 1 monochrome bitmap";
  EXPECT_EQ(GetObjectW(old_, 0, nullptr), static_cast<int>(sizeof(BITMAP)));

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  // SelectObject returns the object it replaces. That value is kept because selecting it back is
  // what frees the brush for deletion: DeleteObject fails while the brush is selected and succeeds
  // afterwards.
  HGDIOBJ white = SelectObject(other, brush);
  EXPECT_EQ(white, GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(other, white), brush);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(other)) << "a DC goes with DeleteDC";
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_FALSE(DeleteDC(other));
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(0x1234), brush), nullptr);
}

TEST_F(Gdi32Bitmap, StretchDibitsReadsEveryDibFormat) {
  struct Case {
    const char* Name;
    gditest::DibInfo Info;
    std::vector<uint8_t> Bits;  // one row of four pixels: red, green, blue, a grey
    // The last pixel has its own expected value because the formats widen a middle grey
    // differently. In 555 each channel is 16 of 31 and becomes 16 << 3 | 16 >> 2 = 0x84; in 565
    // green has six bits, and 32 << 2 | 32 >> 4 = 0x82.
    uint32_t Grey;
  };
  // Bits are given in memory order. 32- and 24-bit pixels run blue, green, red; 16-bit ones are
  // little-endian, so 0x00, 0xF8 is 0xF800; a 4-bit byte holds its left pixel in the high half, so
  // 0x01, 0x23 gives indices 0 to 3. The 4-bit row ends in two zero bytes to reach a multiple of
  // four.
  std::vector<Case> cases = {
      {"32-bit", MakeDib(4, 1, 32), {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0x84, 0x82, 0x84, 0}, 0x848284},
      {"24-bit", MakeDib(4, 1, 24), {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0x84, 0x82, 0x84}, 0x848284},
      // 565: (16, 32, 16) widens by repeating its top bits: 0x84, 0x82, 0x84.
      {"16-bit 565", MakeDib(4, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}), {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
       0x848284},
      {"16-bit 555", MakeDib(4, 1, 16), {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42}, 0x848484},
      {"8-bit", MakeDib(4, 1, 8, BI_RGB, {0xFF0000, 0x00FF00, 0x0000FF, 0x848284}), {0, 1, 2, 3}, 0x848284},
      {"4-bit", MakeDib(4, 1, 4, BI_RGB, {0xFF0000, 0x00FF00, 0x0000FF, 0x848284}), {0x01, 0x23, 0, 0}, 0x848284},
      // Index 4 lies beyond the three colours given: black.
      {"8-bit, short table", MakeDib(4, 1, 8, BI_RGB, {0xFF0000, 0x00FF00, 0x0000FF}), {0, 1, 2, 4}, 0},
  };
  for (const Case& c : cases) {
    // The background colour matches none of the expected pixels, so a pixel that was not drawn
    // cannot pass for a drawn one.
    Clear(0x123456);
    // The result counts source rows, hence 1 for a single-row DIB whatever its width.
    ASSERT_EQ(StretchDIBits(dc_, 0, 0, 4, 1, 0, 0, 4, 1, c.Bits.data(), c.Info.Info(), DIB_RGB_COLORS, SRCCOPY), 1) << c.Name;
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, c.Grey};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, 0), expected[x]) << c.Name << " pixel " << x;
    EXPECT_EQ(Pixel(4, 0), 0x123456u) << c.Name << ": nothing beyond the destination";
  }
  // The one-bit row 0001 0000: only pixel 3 uses colour 1.
  gditest::DibInfo mono = MakeDib(4, 1, 1, BI_RGB, {0xFF0000, 0x848284});
  // The highest bit is the leftmost pixel, so 0x10 sets pixel 3. The other three bytes pad the row
  // to four.
  const uint8_t row[4] = {0x10, 0, 0, 0};
  ASSERT_EQ(StretchDIBits(dc_, 0, 0, 4, 1, 0, 0, 4, 1, row, mono.Info(), DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(Pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(Pixel(2, 0), 0xFF0000u);
  EXPECT_EQ(Pixel(3, 0), 0x848284u);
}

// A 4 x 4 image whose pixel (x, y) reads 0x00yyxx, stored both ways round.
TEST_F(Gdi32Bitmap, SourceRectanglesCountFromTheDibsOrigin) {
  std::vector<uint32_t> image;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) image.push_back(static_cast<uint32_t>(y << 8 | x));
  }
  for (int height : {4, -4}) {
    gditest::DibInfo info = MakeDib(4, height, 32);
    std::vector<uint8_t> bits = gditest::Pixels<uint32_t>(4, height, image);
    Clear(0xFFFFFF);
    // Source (1, 0) size 2 x 2: from the bottom-left of a bottom-up DIB (image
    // rows 2 and 3), from the top-left of a top-down one (rows 0 and 1);
    // either way drawn upright.
    ASSERT_EQ(StretchDIBits(dc_, 0, 0, 2, 2, 1, 0, 2, 2, bits.data(), info.Info(), DIB_RGB_COLORS, SRCCOPY), 2);
    // top is the image row that lands on canvas row 0. Bottom-up, the 2 x 2 source gives 0x0201 at
    // (0, 0) and 0x0302 at (1, 1); top-down it gives 0x0001 and 0x0102.
    int top = height > 0 ? 2 : 0;
    EXPECT_EQ(Pixel(0, 0), static_cast<uint32_t>(top << 8 | 1)) << height;
    EXPECT_EQ(Pixel(1, 1), static_cast<uint32_t>((top + 1) << 8 | 2)) << height;

    Clear(0xFFFFFF);
    ASSERT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, bits.data(), info.Info(), DIB_RGB_COLORS, SRCCOPY), 1);
    EXPECT_EQ(Pixel(0, 0), height > 0 ? 0x0300u : 0x0000u) << "origin pixel: bottom-left or top-left";

    // Twice the size: each source pixel becomes 2 x 2; a negative destination width mirrors.
    Clear(0xFFFFFF);
    ASSERT_EQ(StretchDIBits(dc_, 0, 0, 8, 6, 0, 0, 4, 3, bits.data(), info.Info(), DIB_RGB_COLORS, SRCCOPY), 3);
    // Three of the four image rows are used. Counted from the bottom they are rows 1 to 3, counted
    // from the top rows 0 to 2. Canvas pixel (5, 3) therefore reads 0x0202 for the bottom-up DIB
    // and 0x0102 for the top-down one.
    int firstRow = height > 0 ? 1 : 0;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(Pixel(x, y), static_cast<uint32_t>((firstRow + y / 2) << 8 | (x / 2))) << height << " at " << x << "," << y;
      }
    }
    Clear(0xFFFFFF);
    // Starting at column 3 with width -4 covers columns 3 down to 0, so source column 0 lands on
    // the right. Source y is 3 for the bottom-up DIB and 0 for the top-down one, which picks image
    // row 0 both times and lets one expectation serve both.
    ASSERT_EQ(StretchDIBits(dc_, 3, 0, -4, 1, 0, height > 0 ? 3 : 0, 4, 1, bits.data(), info.Info(), DIB_RGB_COLORS, SRCCOPY), 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, 0), static_cast<uint32_t>(3 - x)) << "mirrored, " << height;
  }
}

TEST_F(Gdi32Bitmap, SetDibitsToDeviceDrawsOnlyTheRowsSupplied) {
  std::vector<uint32_t> image;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) image.push_back(static_cast<uint32_t>(y << 8 | x));
  }
  gditest::DibInfo info = MakeDib(4, 4, 32);  // bottom-up
  std::vector<uint8_t> bits = gditest::Pixels<uint32_t>(4, 4, image);
  Clear(0xFFFFFF);
  // The four arguments before the bits are source x and y, the first row supplied and the number
  // of rows. With the whole DIB supplied, image (0, 0) lands on (1, 1) and image (3, 3) on (4, 4).
  EXPECT_EQ(SetDIBitsToDevice(dc_, 1, 1, 4, 4, 0, 0, 0, 4, bits.data(), info.Info(), DIB_RGB_COLORS), 4);
  EXPECT_EQ(Pixel(1, 1), 0x0000u);
  EXPECT_EQ(Pixel(4, 4), 0x0303u);
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);

  // Memory rows 1 and 2 only (image rows 2 and 1): the other rows stay.
  Clear(0xFFFFFF);
  // The pointer must address the first row supplied, not the start of the DIB: one row is 4 x 4 =
  // 16 bytes, so memory row 1 starts at +16. Rows keep their place in the full picture, so image
  // rows 1 and 2 appear at canvas rows 1 and 2, not at the top.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 1, 2, bits.data() + 16, info.Info(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(0, 1), 0x0100u);
  EXPECT_EQ(Pixel(3, 2), 0x0203u);
  EXPECT_EQ(Pixel(0, 3), 0xFFFFFFu);

  // More lines than the DIB has: only its rows count.
  EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 4, 4, 0, 0, 2, 100, bits.data() + 32, info.Info(), DIB_RGB_COLORS), 2);
}

TEST_F(Gdi32Bitmap, BitBltConvertsBetweenSections) {
  void* sourceBits = nullptr;
  HBITMAP sourceBitmap = nullptr;
  HGDIOBJ sourceOld = nullptr;
  HDC source = MakeCanvas(4, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, &sourceBits, &sourceBitmap, &sourceOld);
  ASSERT_NE(sourceBits, nullptr);
  const uint16_t pixels[8] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410, 0, 0, 0};
  // One copy fills both rows because four 16-bit pixels make 8 bytes, already a multiple of four.
  // Element 4 is therefore the first pixel of the second row.
  std::memcpy(sourceBits, pixels, sizeof pixels);
  Clear(0x00ABCDEF);
  ASSERT_TRUE(BitBlt(dc_, 2, 1, 4, 2, source, 0, 0, SRCCOPY));
  EXPECT_EQ(Pixel(2, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(3, 1), 0x00FF00u);
  EXPECT_EQ(Pixel(4, 1), 0x0000FFu);
  EXPECT_EQ(Pixel(5, 1), 0xFFFFFFu);
  EXPECT_EQ(Pixel(2, 2), 0x848284u);
  EXPECT_EQ(Pixel(1, 1), 0xABCDEFu);

  // Back into the 565 section: eight-bit channels lose their low bits.
  static_cast<uint32_t*>(bits_)[0] = 0x00FF8040;
  ASSERT_TRUE(BitBlt(source, 0, 1, 1, 1, dc_, 0, 0, SRCCOPY));
  // Channels are cut rather than rounded: 0xFF gives 31, 0x80 gives 32 of 63 and 0x40 gives 8,
  // which pack to 0xFC08.
  EXPECT_EQ(static_cast<uint16_t*>(sourceBits)[4], (0xFF >> 3) << 11 | (0x80 >> 2) << 5 | (0x40 >> 3));

  // Onto itself, overlapping: the source is read before it is overwritten.
  for (int x = 0; x < kWidth; ++x) static_cast<uint32_t*>(bits_)[x] = static_cast<uint32_t>(x);
  // Shifting right by one in place would smear pixel 0 along the row if it were copied left to
  // right without a buffer. Correct output is 0, 1, 2 and so on from column 1.
  ASSERT_TRUE(BitBlt(dc_, 1, 0, kWidth - 1, 1, dc_, 0, 0, SRCCOPY));
  for (int x = 1; x < kWidth; ++x) EXPECT_EQ(Pixel(x, 0), static_cast<uint32_t>(x - 1));

  // WHITENESS and BLACKNESS take no pixels from a source, so a null source DC is accepted. SRCCOPY
  // with a null source fails at the end of this group.
  ASSERT_TRUE(BitBlt(dc_, 0, 0, 2, 2, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(Pixel(1, 1), 0xFFFFFFu);
  ASSERT_TRUE(BitBlt(dc_, 2, 2, -2, -2, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(Pixel(1, 1), 0u) << "a negative extent covers its start: 2..1";
  EXPECT_EQ(Pixel(2, 2), 0u);
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);
  EXPECT_FALSE(BitBlt(dc_, 0, 0, 2, 2, source, 0, 0, 0x00EE0086)) << "SRCPAINT is not offered";
  // The error code is read straight after the refused call, before another call can replace it.
  EXPECT_EQ(kernel32::GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(BitBlt(dc_, 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));

  SelectObject(source, sourceOld);
  EXPECT_TRUE(DeleteObject(sourceBitmap));
  EXPECT_TRUE(DeleteDC(source));
}

TEST_F(Gdi32Bitmap, RectangleOutlinesInBlackAndFillsWithTheBrush) {
  Clear(0xFFFFFF);
  HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  HGDIOBJ old = SelectObject(dc_, brush);
  // Right and bottom are exclusive, so the shape covers columns 1 to 4 and rows 1 to 3. The
  // one-pixel outline leaves just (2, 2) and (3, 2) for the brush.
  ASSERT_TRUE(Rectangle(dc_, 1, 1, 5, 4));
  EXPECT_EQ(Pixel(1, 1), 0u);
  EXPECT_EQ(Pixel(4, 3), 0u);
  EXPECT_EQ(Pixel(2, 2), 0x102030u);
  EXPECT_EQ(Pixel(3, 2), 0x102030u);
  EXPECT_EQ(Pixel(5, 2), 0xFFFFFFu) << "the right edge is outside";
  EXPECT_EQ(Pixel(2, 4), 0xFFFFFFu) << "the bottom edge is outside";
  // Selecting the null brush also takes the coloured one out of the DC, which it must leave before
  // it can be deleted.
  SelectObject(dc_, GetStockObject(NULL_BRUSH));
  Clear(0xFFFFFF);
  ASSERT_TRUE(Rectangle(dc_, 0, 0, 4, 4));
  EXPECT_EQ(Pixel(1, 1), 0xFFFFFFu) << "the null brush leaves the inside";
  SelectObject(dc_, old);
  EXPECT_TRUE(DeleteObject(brush));
}

// user32's FillRect: the brush's colour over the rectangle, its right and
// bottom edges outside, no outline, the DC's own brush untouched; parts
// outside the bitmap are cut; the null brush paints nothing.
TEST_F(Gdi32Bitmap, FillRectFillsWithTheBrushAlone) {
  Clear(0xFFFFFF);
  HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  const RECT inside{1, 1, 5, 4};
  EXPECT_NE(user32::FillRect(dc_, &inside, brush), 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool in = x >= 1 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(Pixel(x, y), in ? 0x102030u : 0xFFFFFFu) << x << ", " << y;
    }
  }
  // Only columns 0 to 7 and rows 4 and 5 of this rectangle lie on the canvas; row 3 checks that
  // cutting it does not move its top edge.
  const RECT across{-3, 4, kWidth + 3, kHeight + 9};
  EXPECT_NE(user32::FillRect(dc_, &across, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
  EXPECT_EQ(Pixel(0, 4), 0u);
  EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), 0u);
  EXPECT_EQ(Pixel(0, 3), 0xFFFFFFu);
  Clear(0xFFFFFF);
  EXPECT_NE(user32::FillRect(dc_, &inside, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  // Left is greater than right, so the rectangle is empty: the call still reports success but
  // paints nothing. The loop below checks this together with the null brush.
  const RECT empty{5, 1, 1, 4};
  EXPECT_NE(user32::FillRect(dc_, &empty, brush), 0);
  for (int i = 0; i < kWidth * kHeight; ++i) EXPECT_EQ(static_cast<uint32_t*>(bits_)[i] & 0xFFFFFFu, 0xFFFFFFu);
  // Rectangle fills with the brush selected in the DC, so it reveals whether FillRect left its own
  // behind: the inside would then read 0x102030.
  ASSERT_TRUE(Rectangle(dc_, 0, 0, 3, 3));
  EXPECT_EQ(Pixel(1, 1), 0xFFFFFFu) << "the DC's brush stays the white stock brush";

  EXPECT_EQ(user32::FillRect(dc_, nullptr, brush), 0);
  EXPECT_EQ(user32::FillRect(dc_, &inside, nullptr), 0);
  EXPECT_EQ(user32::FillRect(dc_, &inside, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(6))), 0) << "a system colour";
  // The handle is live but names another kind of object, so the kind has to be checked as well as
  // the handle's existence.
  EXPECT_EQ(user32::FillRect(dc_, &inside, reinterpret_cast<HBRUSH>(dc_)), 0) << "a DC is no brush";
  EXPECT_EQ(user32::FillRect(reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1234)), &inside, brush), 0);
  EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(Gdi32Bitmap, BadInputIsRefused) {
  const uint32_t pixel = 0x00FFFFFF;
  struct Case {
    const char* Name;
    gditest::DibInfo Info;
  };
  // Each entry spoils one property of an otherwise plain DIB. The 0x10000 x 0x10000 one needs 2^34
  // bytes, a product that wraps to 0 in 32 bits, so its size must be worked out in wider
  // arithmetic to be refused.
  std::vector<Case> cases = {
      {"run-length coded", MakeDib(1, 1, 8, BI_RLE8, {0})},
      {"zero width", MakeDib(0, 1, 32)},
      {"zero height", MakeDib(1, 0, 32)},
      {"two planes", MakeDib(1, 1, 32)},
      {"bit count 7", MakeDib(1, 1, 7)},
      {"bit fields at 24 bits", MakeDib(1, 1, 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF})},
      {"empty mask", MakeDib(1, 1, 16, BI_BITFIELDS, {0xF800, 0, 0x1F})},
      {"over 2 GiB", MakeDib(0x10000, 0x10000, 32)},
      {"short header", MakeDib(1, 1, 32)},
  };
  // Planes and header size are patched in afterwards by position: 3 is "two planes" and 8 is
  // "short header". Adding or moving entries above means changing these indices too.
  cases[3].Info.Header.biPlanes = 2;
  cases[8].Info.Header.biSize = 12;
  for (const Case& c : cases) {
    EXPECT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, c.Info.Info(), DIB_RGB_COLORS, SRCCOPY), 0) << c.Name;
    EXPECT_EQ(SetDIBitsToDevice(dc_, 0, 0, 1, 1, 0, 0, 0, 1, &pixel, c.Info.Info(), DIB_RGB_COLORS), 0) << c.Name;
    // A non-null start value makes the check below meaningful: a refused CreateDIBSection must
    // itself reset the pointer to null.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(dc_, c.Info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.Name;
    EXPECT_EQ(bits, nullptr) << c.Name;
  }
  gditest::DibInfo good = MakeDib(1, 1, 32);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, nullptr, good.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(reinterpret_cast<HDC>(0x99), 0, 0, 1, 1, 0, 0, 1, 1, &pixel, good.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, good.Info(), DIB_RGB_COLORS, 0x00EE0086), 0);
  gditest::DibInfo paletted = MakeDib(1, 1, 8, BI_RGB, {0});
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, paletted.Info(), DIB_PAL_COLORS, SRCCOPY), 0)
      << "no logical palettes";
  EXPECT_EQ(CreateDIBSection(dc_, good.Info(), DIB_RGB_COLORS, nullptr, reinterpret_cast<HANDLE>(0x44), 0), nullptr)
      << "no file-mapping sections";

  // Far outside the destination or the source: nothing is touched, nothing is read.
  Clear(0x010203);
  // Success is reported as the number of source rows asked for, even when nothing lands. The
  // second call returns 4 for a one-row DIB, and since `pixel` holds just four bytes, reading at
  // that source offset would run outside it.
  EXPECT_EQ(StretchDIBits(dc_, -100000, 50000, 1, 1, 0, 0, 1, 1, &pixel, good.Info(), DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(StretchDIBits(dc_, 0, 0, 4, 4, 1000, -1000, 4, 4, &pixel, good.Info(), DIB_RGB_COLORS, SRCCOPY), 4);
  EXPECT_EQ(Pixel(0, 0), 0x010203u);

  // Paletted sections receive the nearest entry of their colour table, at
  // every bit count.
  struct PaletteCase {
    int bits;
    std::vector<uint8_t> expected;  // the row's bytes after drawing white, black, dark red, near-white
  } paletteCases[] = {{8, {1, 0, 2, 1}}, {4, {0x10, 0x21}}, {1, {0x90}}};
  // Against the table black, white, 0x800000, the colour 0x600000 is 0x20 from dark red and 0x60
  // from black, so it takes entry 2; 0xF0F0F0 takes entry 1. The indices 1, 0, 2, 1 pack to 0x10,
  // 0x21 at four bits.
  const uint32_t row[4] = {0x00FFFFFF, 0x00000000, 0x00600000, 0x00F0F0F0};
  gditest::DibInfo source = MakeDib(4, -1, 32);
  for (const PaletteCase& c : paletteCases) {
    // One bit can address two colours, so dark red is left out of that table and 0x600000 falls to
    // black. The row becomes 1001, stored from the high bit as 0x90.
    gditest::DibInfo table = c.bits == 1 ? MakeDib(4, -1, 1, BI_RGB, {0x000000, 0xFFFFFF})
                                         : MakeDib(4, -1, c.bits, BI_RGB, {0x000000, 0xFFFFFF, 0x800000});
    void* bits = nullptr;
    HDC paletteDc = CreateCompatibleDC(nullptr);
    HBITMAP paletteBitmap = CreateDIBSection(paletteDc, table.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(paletteBitmap, nullptr);
    HGDIOBJ old = SelectObject(paletteDc, paletteBitmap);
    EXPECT_EQ(SetDIBitsToDevice(paletteDc, 0, 0, 4, 1, 0, 0, 0, 1, row, source.Info(), DIB_RGB_COLORS), 1) << c.bits;
    // Compares just the bytes that hold pixels, leaving out the row's padding. It has to come
    // before the bitmap is deleted, since `bits` points into the section.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + c.expected.size()),
              c.expected)
        << c.bits;
    SelectObject(paletteDc, old);
    DeleteObject(paletteBitmap);
    DeleteDC(paletteDc);
  }
}

TEST(Gdi32DisplayDC, DisplayDcsReportTheirDisplay) {
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(display, nullptr);
  // The name is in lower case on purpose: display names match without regard to case, and this one
  // gives the same width as plain DISPLAY.
  HDC named = CreateDCW(u"\\\\.\\display1", nullptr, nullptr, nullptr);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(GetDeviceCaps(named, HORZRES), GetDeviceCaps(display, HORZRES));
  EXPECT_EQ(GetDeviceCaps(named, BITSPIXEL), 32);
  EXPECT_GT(GetDeviceCaps(named, VREFRESH), 0);
  // A memory DC takes its capabilities from the DC it was made compatible with, so it reports the
  // display's height and not that of its own 1 x 1 bitmap.
  HDC memory = CreateCompatibleDC(display);
  EXPECT_EQ(GetDeviceCaps(memory, VERTRES), GetDeviceCaps(display, VERTRES));
  EXPECT_EQ(CreateDCW(nullptr, u"\\\\.\\DISPLAY9", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"Printer", nullptr, nullptr), nullptr);
  const uint32_t pixel = 0;
  gditest::DibInfo good = MakeDib(1, 1, 32);
  EXPECT_EQ(StretchDIBits(display, 0, 0, 1, 1, 0, 0, 1, 1, &pixel, good.Info(), DIB_RGB_COLORS, SRCCOPY), 0)
      << "the whole display is not drawn on";
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_TRUE(DeleteDC(named));
  EXPECT_TRUE(DeleteDC(display));
  // Querying the deleted handle comes last: it no longer names a DC, and the answer is 0.
  EXPECT_EQ(GetDeviceCaps(display, HORZRES), 0);
}

}  // namespace

namespace {

// Looks the functions up by string, as a program calling GetProcAddress would. The other tests
// bind to them at link time and would not notice a missing export name.
TEST(Gdi32Exports, PresentationAndDisplayFunctionsAreReachableByName) {
  const struct {
    const char* Dll;
    std::vector<const char*> Names;
  } modules[] = {
      {"gdi32.dll", {"StretchDIBits", "SetDIBitsToDevice", "BitBlt", "CreateDIBSection", "CreateCompatibleDC", "CreateDCW",
                     "SelectObject", "GetObjectW", "GetObjectA", "DeleteDC", "Rectangle"}},
      {"user32.dll", {"EnumDisplaySettingsW", "EnumDisplayMonitors", "GetMonitorInfoW", "EnumDisplayDevicesW"}},
  };
  for (const auto& module : modules) {
    HMODULE handle = LoadLibraryA(module.Dll);
    ASSERT_NE(handle, nullptr) << module.Dll;
    // A missing name does not stop the loop, so one run lists each absent export of a module; a
    // module that fails to load ends the test.
    for (const char* name : module.Names) EXPECT_NE(GetProcAddress(handle, name), nullptr) << name;
    FreeLibrary(handle);
  }
}

}  // namespace
