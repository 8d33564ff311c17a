// Layout formats, copies between images, and copies from and to base images:
// palettes, transparency, the premultiplied plane and the run table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KvBaseImage.h"
#include "MemImgTestUtil.h"

using namespace memimg_test;

namespace {

// A base image that discards itself.
struct Base {
  // Zeroed first, because the destructor also runs when a failed assertion ends the test before an
  // image has been made here.
  BASEIMAGE img{};
  ~Base() { DiscardBaseImage(&img); }
};

TEST(MemImgFormats, LayoutFormats) {
  // Colour types run from 0 to 3, so these two lie just past either end and must give null.
  EXPECT_EQ(nullptr, MemImg_LookupColorFormat(4, 0, 0));
  EXPECT_EQ(nullptr, MemImg_LookupColorFormat(-1, 0, 0));
  const ColorFormat* single = MemImg_LookupColorFormat(2, 1, 1);
  ASSERT_NE(nullptr, single);
  // The same pointer must come back: for a single-channel type the alpha and palette arguments
  // make no difference.
  EXPECT_EQ(single, MemImg_LookupColorFormat(2, 0, 0));
  EXPECT_EQ(1, single->bytesPerPixel);
  EXPECT_EQ(8, single->colorDepth);
  EXPECT_EQ(0xFFu, single->redMask);
  EXPECT_EQ(0xFFu, single->alphaMask);
  EXPECT_EQ(8, single->alphaWidth);
  EXPECT_EQ(2, MemImg_LookupColorFormat(3, 0, 0)->bytesPerPixel);
  EXPECT_EQ(0xFFFFu, MemImg_LookupColorFormat(3, 0, 0)->greenMask);

  // The arguments are type, alpha, palette. Alpha widens a 16-bit pixel to 4 bytes: R5G6B5 stays
  // in the low half and alpha takes bits 16 to 23.
  const ColorFormat* a16 = MemImg_LookupColorFormat(0, 1, 0);
  EXPECT_EQ(4, a16->bytesPerPixel);
  EXPECT_EQ(0xF800u, a16->redMask);
  EXPECT_EQ(0xFF0000u, a16->alphaMask);
  EXPECT_EQ(2, MemImg_LookupColorFormat(0, 0, 0)->bytesPerPixel);
  EXPECT_EQ(1, MemImg_LookupColorFormat(1, 0, 1)->bytesPerPixel);
  EXPECT_EQ(0xFF000000u, MemImg_LookupColorFormat(1, 1, 0)->alphaMask);
  EXPECT_EQ(0u, MemImg_LookupColorFormat(1, 0, 0)->alphaMask);

  // The Image constructor takes palette before alpha, the reverse of the lookup, so 0, 1 here
  // matches 1, 0 below. The store is compared by address and must point at the looked-up entry
  // itself.
  Image img(2, 2, 1, 0, 1);
  EXPECT_EQ(MemImg_LookupColorFormat(1, 1, 0), img.store()->format);
}

TEST(MemImgCopyRect, CopiesAndConverts) {
  Image a(3, 2, 1), b(4, 4, 1), c(3, 2, 0);
  // Each row becomes red, green, blue, since the shift is 0, 8 or 16 bits by column.
  for (int i = 0; i < 6; i++) a.Set(i % 3, i / 3, 0x00FF0000u >> (i % 3 * 8));
  MemImg_FillRaw(&b, nullptr, 0);
  // Left equals right, so the width is zero. Such a rectangle is refused with -1 and the
  // destination stays as filled.
  RECT empty{1, 0, 1, 2};
  EXPECT_EQ(-1, MemImg_CopyRect(&b, &a, &empty, 0, 0));
  EXPECT_EQ(0u, b.Get(0, 0));
  // Three columns by two rows placed at (1, 2) just fit the 4 by 4 image. Its pixel (3, 3) is
  // source pixel (2, 1), which is blue, and column 0 stays untouched.
  EXPECT_GE(MemImg_CopyRect(&b, &a, nullptr, 1, 2), 0);  // the whole source at the point
  EXPECT_EQ(0x00FF0000u, b.Get(1, 2));
  EXPECT_EQ(0x000000FFu, b.Get(3, 3));
  EXPECT_EQ(0u, b.Get(0, 2));
  EXPECT_GE(MemImg_CopyRect(&c, &a, nullptr, 0, 0), 0);  // 32-bit into R5G6B5
  EXPECT_EQ(0xF800u, c.Get(0, 0));
  EXPECT_EQ(0x07E0u, c.Get(1, 1));
  EXPECT_EQ(0x001Fu, c.Get(2, 0));
  // Reaching outside either image copies nothing.
  EXPECT_EQ(-1, MemImg_CopyRect(&b, &a, nullptr, 2, 2));
  // The right edge of 4 passes the source width of 3. The copy is refused whole, not cut down to
  // the columns that exist.
  RECT past{2, 0, 4, 1};
  EXPECT_EQ(-1, MemImg_CopyRect(&b, &a, &past, 0, 0));
}

TEST(MemImgFromBase, RunTableAndTransparency) {
  ResetSettings();
  Base base;
  ASSERT_EQ(0, NewBaseImageXRGB8(3, 2, &base.img));
  for (int y = 0; y < 2; y++) {
    WriteBaseImagePixel(&base.img, 0, y, 255, 0, 255, 255);  // the transparent colour
    WriteBaseImagePixel(&base.img, 1, y, 10, 20, 30, 255);
    WriteBaseImagePixel(&base.img, 2, y, 40, 50, 60, 255);
  }
  // 0xF81F is magenta packed as R5G6B5, so the key equals what column 0 holds once it is
  // converted.
  Image img(3, 2, 0, 0, 0, 1, 0xF81F);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 3, 2, 0, 0, 0));
  EXPECT_EQ(0, img.store()->useTransparentColor);  // flag 0, table built all the same
  EXPECT_EQ(1, img.store()->runTableValid);
  // Each row has one transparent pixel, (1 - 1) | 0 << 6 = 0x00, then two opaque ones, (2 - 1) | 1
  // << 6 = 0x41, then the row end 0xC0. Rows follow each other without padding.
  const uint8_t row[] = {0x00, 0x41, 0xC0, 0x00, 0x41, 0xC0};
  EXPECT_EQ(0, std::memcmp(row, img.store()->runTable, sizeof row));
  EXPECT_EQ(0xF81Fu, img.Get(0, 0));

  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 3, 2, 0, 0, 1));
  EXPECT_EQ(1, img.store()->useTransparentColor);
  // A partial copy clears the table's validity.
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 2, 2, 0, 0, 1));
  EXPECT_EQ(0, img.store()->runTableValid);
  // Refused rectangles change nothing.
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 3, 2, 0, 0, 1));
  // The numbers after the image are source x, y, width, height, then destination x, y. Here
  // columns 1 to 3 pass the source, next they pass the destination, and last the width is zero.
  // The copy just before left both flags at 1, so a refusal that touched them would show.
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 1, 0, 3, 2, 0, 0, 1));
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 3, 2, 1, 0, 1));
  EXPECT_EQ(-1, MemImg_CopyFromBaseImage(&base.img, nullptr, &img, 0, 0, 0, 2, 0, 0, 0));
  EXPECT_EQ(1, img.store()->runTableValid);
  EXPECT_EQ(1, img.store()->useTransparentColor);

  // The whole image drawn with flag 1 goes by the table.
  Image dst(3, 2, 0);
  // 0x1234 is a background that shows through wherever the draw skips a pixel, as it must in
  // column 0.
  MemImg_FillRaw(&dst, nullptr, 0x1234);
  MemImg_BlitImage(&dst, &img, 0, 0, 1, nullptr);
  EXPECT_EQ(0x1234u, dst.Get(0, 1));
  EXPECT_EQ(img.Get(2, 1), dst.Get(2, 1));
}

// Wider rows (runs longer than 64, many lengths, a tail past every block of
// pixels) against the definitions: each premultiplied channel is c * a >> 8
// with alpha kept, and the table holds per row runs of at most 64 pixels of
// one kind (0 alpha 0 or the transparent colour, 1 opaque, 2 translucent) as
// (count - 1) | kind << 6, ended by 0xC0.
TEST(MemImgFromBase, PremultipliedPlaneAndRunTableOfWideRows) {
  ResetSettings();
  // 157 is two full runs of 64 and a remainder of 29, so the width is no multiple of a likely
  // block size.
  constexpr int kW = 157, kH = 3;
  Base argb;
  ASSERT_EQ(0, NewBaseImageARGB8(kW, kH, &argb.img));
  uint32_t seed = 7;
  // A fixed seed makes each run of the test see the same sequence. The low bits of such a
  // generator repeat after a short period, so the shift drops them. Unsigned overflow wraps and is
  // part of the method.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      // Stretches of one alpha class, some of them long.
      const int cls = (x / (y == 0 ? 70 : 5 + (x % 3))) % 3;
      // The last class gives 1 to 254, never 0 or 255, so a translucent pixel can't slip into one
      // of the other two kinds.
      const int a = cls == 0 ? 0 : cls == 1 ? 255 : 1 + int(next() % 254);
      // The order in which the three next() calls are evaluated is up to the compiler, so colours
      // may land in different channels. The checks below therefore start from the pixels read
      // back, not from the values written here.
      WriteBaseImagePixel(&argb.img, x, y, int(next() & 255), int(next() & 255), int(next() & 255), a);
    }
  Image img(kW, kH, 1, 0, 1, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&argb.img, nullptr, &img, 0, 0, kW, kH, 0, 0, 1));
  ASSERT_EQ(1, img.store()->runTableValid);
  std::vector<uint8_t> table;
  for (int y = 0; y < kH; y++) {
    std::vector<int> kinds;
    for (int x = 0; x < kW; x++) {
      const uint32_t p = img.Get(x, y), a = p >> 24;
      kinds.push_back(a == 0 ? 0 : a == 255 ? 1 : 2);
      uint32_t q;
      // The premultiplied plane shares the store's pitch, so the same row offset serves both.
      std::memcpy(&q, img.img.premultiplied + int64_t{y} * img.store()->pitch + 4 * x, 4);
      // Each channel is multiplied and shifted alone, so no carry reaches its neighbour. The shift
      // divides by 256, not 255: an opaque 255 becomes 255 * 255 >> 8 = 254.
      const uint32_t expected = ((p & 0xFF) * a >> 8) | (((p >> 8) & 0xFF) * a >> 8) << 8 |
                                (((p >> 16) & 0xFF) * a >> 8) << 16 | a << 24;
      ASSERT_EQ(expected, q) << x << "," << y;
    }
    // Row 0 has stretches of 70, 70 and 17. Each 70 splits into 64 and 6, so the row reads 0x3F
    // 0x05, 0x7F 0x45, 0x90, 0xC0.
    for (int x = 0; x < kW;) {
      int n = 1;
      while (n < 64 && x + n < kW && kinds[x + n] == kinds[x]) n++;
      // The count less one has six bits, hence the limit of 64. Kinds stop at 2, so no run can be
      // mistaken for the end byte 0xC0, which would be kind 3.
      table.push_back(uint8_t((n - 1) | kinds[x] << 6));
      x += n;
    }
    table.push_back(0xC0);
  }
  EXPECT_EQ(0, std::memcmp(table.data(), img.store()->runTable, table.size()));

  // A store without alpha: the transparent colour is kind 0, the rest 1.
  Base xrgb;
  ASSERT_EQ(0, NewBaseImageXRGB8(kW, 1, &xrgb.img));
  // Stretches of nine pixels alternate, starting with the colour that must be drawn and then
  // magenta.
  for (int x = 0; x < kW; x++)
    WriteBaseImagePixel(&xrgb.img, x, 0, (x / 9) % 2 ? 255 : 10, 0, 255, 255);
  Image plain(kW, 1, 1, 0, 0, 1);
  // This copy only serves to learn how the store holds magenta. Its table was made before the key
  // was known and isn't checked.
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&xrgb.img, nullptr, &plain, 0, 0, kW, 1, 0, 0, 0));
  // The key is the stored value of the magenta pixels.
  MemImg_SetTransparentColor(&plain, static_cast<int>(plain.Get(9, 0)));
  // Were the two stored values equal, the key would cover the whole row and the alternation would
  // be lost.
  ASSERT_NE(plain.Get(9, 0), plain.Get(0, 0));
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&xrgb.img, nullptr, &plain, 0, 0, kW, 1, 0, 0, 0));
  std::vector<uint8_t> expected;
  // The row starts 0x48, 0x08 for nine opaque and nine transparent pixels. It ends with four
  // magenta ones, 0x03, then 0xC0.
  for (int x = 0; x < kW;) {
    const int kind = (x / 9) % 2 ? 0 : 1;
    int n = 1;
    while (n < 64 && x + n < kW && (((x + n) / 9) % 2 ? 0 : 1) == kind) n++;
    expected.push_back(uint8_t((n - 1) | kind << 6));
    x += n;
  }
  expected.push_back(0xC0);
  EXPECT_EQ(0, std::memcmp(expected.data(), plain.store()->runTable, expected.size()));
}

TEST(MemImgFromBase, AlphaStoresPremultiplyAndTransparentColourGivesAlpha) {
  ResetSettings();
  Base argb;
  ASSERT_EQ(0, NewBaseImageARGB8(2, 1, &argb.img));
  WriteBaseImagePixel(&argb.img, 0, 0, 50, 100, 200, 128);
  WriteBaseImagePixel(&argb.img, 1, 0, 50, 100, 200, 255);
  Image img(2, 1, 1, 0, 1, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&argb.img, nullptr, &img, 0, 0, 2, 1, 0, 0, 1));
  // The main plane keeps the colours as they were given, unmultiplied: alpha 0x80, then 50, 100
  // and 200.
  EXPECT_EQ(0x803264C8u, img.Get(0, 0));
  EXPECT_EQ(1, img.store()->premultipliedValid);
  uint32_t pre[2];
  std::memcpy(pre, img.img.premultiplied, 8);
  EXPECT_EQ(0x80193264u, pre[0]);  // blue 100, green 50, red 25, alpha kept
  EXPECT_EQ(0xFF3163C7u, pre[1]);  // 200 * 255 >> 8 = 199
  // One translucent pixel is 0 | 2 << 6 = 0x80, one opaque pixel 0 | 1 << 6 = 0x40.
  const uint8_t row[] = {0x80, 0x40, 0xC0};
  EXPECT_EQ(0, std::memcmp(row, img.store()->runTable, sizeof row));

  // 16-bit alpha store: each field multiplied within itself.
  Image img16(2, 1, 0, 0, 1, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&argb.img, nullptr, &img16, 0, 0, 2, 1, 0, 0, 1));
  uint32_t p = img16.Get(0, 0);
  EXPECT_EQ(128u, (p >> 16) & 0xFF);
  std::memcpy(pre, img16.img.premultiplied, 8);
  // Multiplying by alpha moves each field up by as much as eight bits. The masks are the field
  // masks shifted by eight, so fraction bits are cut before they can fall into the field below: 25
  // at alpha 128 gives 3200 >> 8 = 12.
  uint32_t expect = (((((p & 0xF800) * 128) & 0xF80000) | (((p & 0x07E0) * 128) & 0x07E000) |
                      (((p & 0x001F) * 128) & 0x1F00)) >> 8) | (128u << 16);
  EXPECT_EQ(expect, pre[0]);

  // An opaque source into an alpha store: the transparent colour becomes alpha 0.
  Base xrgb;
  ASSERT_EQ(0, NewBaseImageXRGB8(2, 1, &xrgb.img));
  WriteBaseImagePixel(&xrgb.img, 0, 0, 255, 0, 255, 255);
  WriteBaseImagePixel(&xrgb.img, 1, 0, 1, 2, 3, 255);
  Image keyed(2, 1, 1, 0, 1, 1, 0x00FF00FF);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&xrgb.img, nullptr, &keyed, 0, 0, 2, 1, 0, 0, 1));
  EXPECT_EQ(0u, keyed.Get(0, 0) >> 24);
  EXPECT_EQ(255u, keyed.Get(1, 0) >> 24);
  Image keyed16(2, 1, 0, 0, 1, 1, 0xF81F);  // the raw 16-bit key reads as magenta
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&xrgb.img, nullptr, &keyed16, 0, 0, 2, 1, 0, 0, 1));
  EXPECT_EQ(0u, (keyed16.Get(0, 0) >> 16) & 0xFF);
  EXPECT_EQ(255u, (keyed16.Get(1, 0) >> 16) & 0xFF);
}

TEST(MemImgFromBase, ViewOfPartOfTheStore) {
  Base argb;
  ASSERT_EQ(0, NewBaseImageARGB8(2, 2, &argb.img));
  PaintBaseImage(&argb.img, 200, 100, 50, 128);
  Image img(4, 4, 1, 0, 1, 1);
  // Cleared so that the pixel outside the view has a known value to be checked against afterwards.
  std::memset(img.store()->premultipliedBuffer, 0, 4 * static_cast<size_t>(img.store()->pitch));
  MEMIMG view{};
  MemImg_MakeView(&view, &img, 1, 1, 2, 2);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&argb.img, nullptr, &view, 0, 0, 2, 2, 0, 0, 1));
  // The view covers only part of the store, so a table for whole rows can't be vouched for, while
  // the premultiplied plane is brought up to date under the view.
  EXPECT_EQ(0, img.store()->runTableValid);
  EXPECT_EQ(1, img.store()->premultipliedValid);
  uint32_t under, outside;
  std::memcpy(&under, view.premultiplied, 4);
  std::memcpy(&outside, img.img.premultiplied, 4);
  // 200, 100 and 50 at alpha 128 halve to 0x64, 0x32 and 0x19.
  EXPECT_EQ(0x80643219u, under);
  EXPECT_EQ(0u, outside);
  // The view has no destructor, so it is released by hand while the image it looks into still
  // exists.
  MemImg_Release(&view);
}

TEST(MemImgFromBase, Palettes) {
  Base pal;
  ASSERT_EQ(0, NewBaseImagePAL8(4, 1, &pal.img, 0));
  for (int i = 0; i < 256; i++) SetBaseImagePaletteEntry(&pal.img, i, i, 255 - i, i / 2, 0);
  // Entry 1 has four distinct bytes, which exposes a swapped channel. Entry 3 has just the lowest
  // bit that survives in each R5G6B5 field.
  SetBaseImagePaletteEntry(&pal.img, 1, 0x12, 0x34, 0x56, 0x78);
  SetBaseImagePaletteEntry(&pal.img, 2, 0xFF, 0xFF, 0xFF, 0);
  SetBaseImagePaletteEntry(&pal.img, 3, 0x08, 0x04, 0x08, 0);
  const int indices[] = {1, 15, 2, 3};
  for (int x = 0; x < 4; x++) WriteBaseImagePaletteIndex(&pal.img, x, 0, indices[x]);

  Image p32(4, 1, 1, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&pal.img, nullptr, &p32, 0, 0, 4, 1, 0, 0, 1));
  // The highest index among the pixels is 15, and the count is 16 although the source palette has
  // 256 entries.
  EXPECT_EQ(16, p32.store()->paletteCount);
  EXPECT_EQ(15u, p32.Get(1, 0));
  // Entries are four bytes, stored blue, green, red and zero; the source's fourth value 0x78 is
  // not carried over.
  const uint8_t* entry1 = static_cast<uint8_t*>(p32.store()->palette) + 4;
  EXPECT_EQ(0x56, entry1[0]);
  EXPECT_EQ(0x34, entry1[1]);
  EXPECT_EQ(0x12, entry1[2]);
  EXPECT_EQ(0x00, entry1[3]);
  EXPECT_EQ(0, std::memcmp(p32.store()->palette, p32.store()->basePalette, 1024));
  // Entries beyond the count are converted as well: 255 holds red 255, green 0, blue 255 / 2 =
  // 127.
  EXPECT_EQ((255u << 16) | (0u << 8) | 127u, static_cast<uint32_t*>(p32.store()->palette)[255]);

  Image p16(4, 1, 0, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&pal.img, nullptr, &p16, 0, 0, 4, 1, 0, 0, 1));
  const uint16_t* e16 = static_cast<uint16_t*>(p16.store()->palette);
  EXPECT_EQ(0xFFFF, e16[2]);
  // 0x08 >> 3, 0x04 >> 2 and 0x08 >> 3 are each 1, giving 1 << 11 | 1 << 5 | 1.
  EXPECT_EQ(0x0821, e16[3]);
  EXPECT_EQ(0, std::memcmp(p16.store()->palette, p16.store()->basePalette, 512));

  // A palette image into a colour store takes the palette colours.
  Image rgb(4, 1, 1);
  ASSERT_EQ(0, MemImg_CopyFromBaseImage(&pal.img, nullptr, &rgb, 0, 0, 4, 1, 0, 0, 0));
  EXPECT_EQ(0x123456u, rgb.Get(0, 0) & 0xFFFFFF);
}

TEST(MemImgFromBase, SingleChannelTakesRed) {
  Base argb;
  ASSERT_EQ(0, NewBaseImageARGB8(3, 1, &argb.img));
  // Red differs from the other channels in each pixel, so taking any of them, or a grey average,
  // would fail.
  WriteBaseImagePixel(&argb.img, 0, 0, 0, 255, 255, 255);
  WriteBaseImagePixel(&argb.img, 1, 0, 77, 1, 2, 3);
  WriteBaseImagePixel(&argb.img, 2, 0, 255, 0, 0, 0);
  Image graph(3, 1, MEMIMG_COLOR_SINGLE8);
  MemImg_CopyFromBaseImage(&argb.img, nullptr, &graph, 0, 0, 3, 1, 0, 0, 0);
  EXPECT_EQ((std::vector<uint32_t>{0, 77, 255}), graph.Pixels());
}

TEST(MemImgToBase, CopiesPlainImagesOnly) {
  Image img(2, 2, 1);
  MemImg_FillRaw(&img, nullptr, 0x00102030);
  Base out;
  ASSERT_EQ(0, NewBaseImageXRGB8(3, 3, &out.img));
  PaintBaseImage(&out.img, 0, 0, 0, 255);
  MemImg_CopyToBaseImage(&out.img, &img, 0, 0, 2, 2, 1, 1, 0, 0);
  // The 2 by 2 image lands at (1, 1), so (2, 2) is its last pixel and (0, 0) lies outside the
  // copy.
  EXPECT_EQ(0x102030u, ReadBaseImagePixelRGB(&out.img, 2, 2) & 0xFFFFFF);
  EXPECT_EQ(0u, ReadBaseImagePixelRGB(&out.img, 0, 0) & 0xFFFFFF);

  for (int kind = 0; kind < 3; kind++) {
    // Kind 0 has a palette, kind 1 alpha, and kind 2 is single channel. Each is filled with ones
    // over a black target, so a pixel that got through would show.
    Image refused(2, 2, kind == 2 ? 2 : 1, kind == 0, kind == 1);
    MemImg_FillRaw(&refused, nullptr, 0xFFFFFFFF);
    PaintBaseImage(&out.img, 0, 0, 0, 255);
    MemImg_CopyToBaseImage(&out.img, &refused, 0, 0, 2, 2, 0, 0, 0, 0);
    EXPECT_EQ(0u, ReadBaseImagePixelRGB(&out.img, 0, 0) & 0xFFFFFF) << kind;
  }
}

}  // namespace
