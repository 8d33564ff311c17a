// Painting and pixel access, scaling and halving, and reversal.
#include "ImageTestSupport.h"

namespace {

// Row of '#' and '.' per image row: which pixels differ from the background.
std::vector<std::string> Marks(BASEIMAGE* image, uint32_t background) {
  std::vector<std::string> rows;
  for (int y = 0; y < image->height; y++) {
    std::string row;
    // The whole raw value is compared, filler or alpha byte included, so 0xFF000000 on a
    // background of 0 counts as a mark.
    for (int x = 0; x < image->width; x++) row += GetRaw(image, x, y) == background ? '.' : '#';
    rows.push_back(row);
  }
  return rows;
}

TEST(Paint, RectClipping) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageXRGB8(100, 1, image.get()), 0);
  FillRaw(image.get(), 0);
  // Columns -5 to 4 are asked for, so clipping leaves 0 to 4. The alpha argument is 0, yet the
  // XRGB8 pixels are expected with a top byte of 0xFF.
  EXPECT_EQ(PaintBaseImageRect(image.get(), -5, 0, 10, 1, 255, 0, 0, 0), 0);
  for (int x = 0; x < 100; x++) ASSERT_EQ(GetRaw(image.get(), x, 0), x < 5 ? 0xFFFF0000u : 0u) << x;
  FillRaw(image.get(), 0);
  EXPECT_EQ(PaintBaseImageRect(image.get(), 95, 0, 10, 1, 255, 0, 0, 0), 0);
  for (int x = 0; x < 100; x++) ASSERT_EQ(GetRaw(image.get(), x, 0), x >= 95 ? 0xFFFF0000u : 0u) << x;
  // The two sides differ: a start at or past the width is an error, while a rectangle wholly left
  // of the image (the -20 case below) succeeds and paints nothing.
  EXPECT_EQ(PaintBaseImageRect(image.get(), 100, 0, 10, 1, 255, 0, 0, 0), -1);
  EXPECT_EQ(PaintBaseImageRect(image.get(), 0, 0, 0, 1, 255, 0, 0, 0), -1);
  EXPECT_EQ(PaintBaseImageRect(image.get(), -20, 0, 10, 1, 255, 0, 0, 0), 0);
}

TEST(Paint, WholeImageBySize) {
  OwnedImage rgb, pal, r565;
  ASSERT_EQ(NewBaseImageRGB8(3, 2, rgb.get()), 0);
  ASSERT_EQ(NewBaseImagePAL8(3, 2, pal.get(), 0), 0);
  ASSERT_EQ(NewBaseImageR5G6B5(3, 2, r565.get()), 0);
  std::memset(rgb->pixels, 0xEE, (size_t)rgb->pitch * 2);
  PaintBaseImage(rgb.get(), 1, 2, 3, 4);
  PaintBaseImage(pal.get(), 42, 0, 0, 0);  // 1-byte pixels take the red value itself
  PaintBaseImage(r565.get(), 255, 255, 255, 0);
  EXPECT_EQ(GetRaw(rgb.get(), 2, 1), 0x010203u);
  // Three pixels of three bytes take bytes 0 to 8, so byte 9 is the first one of padding and must
  // still hold the 0xEE fill.
  EXPECT_EQ(((uint8_t*)rgb->pixels)[9], 0xEE);  // bytes past the row are left alone
  EXPECT_EQ(GetRaw(pal.get(), 2, 1), 42u);
  EXPECT_EQ(GetRaw(r565.get(), 0, 0), 0xFFFFu);
}

TEST(Paint, Lines) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageXRGB8(5, 3, image.get()), 0);
  FillRaw(image.get(), 0);
  // The end point is not painted: from x 0 to x 3 marks columns 0, 1 and 2. This lets joined
  // segments meet without painting the shared point twice.
  EXPECT_EQ(PaintLineOnBaseImage(image.get(), 0, 0, 3, 0, 255, 255, 255, 0), 0);
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{"###..", ".....", "....."}));
  FillRaw(image.get(), 0);
  // The line rises one row over two columns. At x 1 the exact height is 0.5, which is expected to
  // land in row 0, and the end point (2,1) is left out.
  PaintLineOnBaseImage(image.get(), 0, 0, 2, 1, 255, 255, 255, 0);
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{"##...", ".....", "....."}));
  FillRaw(image.get(), 0);
  PaintLineOnBaseImage(image.get(), 4, 0, 4, 3, 255, 255, 255, 0);  // steep, goes past the bottom
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{"....#", "....#", "....#"}));
  FillRaw(image.get(), 0);
  PaintLineOnBaseImage(image.get(), -3, 1, 9, 1, 255, 255, 255, 0);  // clipped per pixel
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{".....", "#####", "....."}));
  // With the end point excluded, equal ends leave a line of no length, which counts as success and
  // not as an error.
  EXPECT_EQ(PaintLineOnBaseImage(image.get(), 1, 1, 1, 1, 0, 0, 0, 0), 0);
}

TEST(Paint, Circles) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageXRGB8(5, 5, image.get()), 0);
  FillRaw(image.get(), 0);
  // The last argument selects filling. At radius 1 the diagonal neighbours lie about 1.41 from the
  // centre, so they stay outside and the result is a plus shape.
  ASSERT_EQ(PaintCircleOnBaseImage(image.get(), 2, 2, 1, 255, 0, 0, 0, 1), 0);
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{".....", "..#..", ".###.", "..#..", "....."}));
  FillRaw(image.get(), 0);
  PaintCircleOnBaseImage(image.get(), 2, 2, 1, 255, 0, 0, 0, 0);
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{".....", "..#..", ".#.#.", "..#..", "....."}));
  FillRaw(image.get(), 0);
  // Radius 0 still marks the centre, even in outline mode, where radius 1 leaves the centre open.
  PaintCircleOnBaseImage(image.get(), 2, 2, 0, 255, 0, 0, 0, 0);
  EXPECT_EQ(Marks(image.get(), 0), (std::vector<std::string>{".....", ".....", "..#..", ".....", "....."}));
  FillRaw(image.get(), 0);
  PaintCircleOnBaseImage(image.get(), 0, 0, 3, 255, 0, 0, 0, 1);  // clipped at the corner
  EXPECT_EQ(Marks(image.get(), 0)[0], "####.");
  EXPECT_EQ(Marks(image.get(), 0)[4], ".....");
}

TEST(Paint, BlockImagesAreDecodedNotOverrun) {
  OwnedImage image;
  // One DXT1 block is 8 bytes, while 4 x 4 pixels of four bytes need 64. Painting pixels straight
  // into the block would run past its end, so the image has to be decoded into a new pixel block
  // first.
  MakeBlockImage(image.get(), KV_IMAGE_KIND_DXT1, 4, 4, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(PaintBaseImage(image.get(), 1, 2, 3, 4), 0);
  EXPECT_EQ(image->colorFormat.formatKind, 0);
  EXPECT_EQ(GetRaw(image.get(), 3, 3), 0x04010203u);
}

TEST(PixelAccess, ReadsAndWrites) {
  OwnedImage argb;
  ASSERT_EQ(NewBaseImageARGB8(2, 2, argb.get()), 0);
  EXPECT_EQ(WriteBaseImagePixel(argb.get(), 1, 1, 10, 20, 30, 40), 0);
  int r = 0, g = 0, b = 0, a = 0;
  EXPECT_EQ(ReadBaseImagePixel(argb.get(), 1, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(a, 40);
  // Valid coordinates run from 0 to size minus 1. The checks cover a negative x, a y equal to the
  // height and, for writing, an x equal to the width.
  EXPECT_EQ(ReadBaseImagePixel(argb.get(), -1, 0, &r, &g, &b, &a), -1);
  EXPECT_EQ(ReadBaseImagePixel(argb.get(), 0, 2, &r, &g, &b, &a), -1);
  EXPECT_EQ(WriteBaseImagePixel(argb.get(), 2, 0, 0, 0, 0, 0), -1);

  OwnedImage half;
  ASSERT_EQ(NewBaseImageARGBF16(1, 1, half.get()), 0);
  EXPECT_EQ(WriteBaseImagePixel(half.get(), 0, 0, 255, 0, 0, 255), 0);
  uint16_t h[4];
  std::memcpy(h, half->pixels, 8);
  // Integer 255 maps to 1.0, which is 0x3C00 as a half float: exponent field 15, equal to the
  // bias, and a zero mantissa. Red comes first in memory and alpha last.
  EXPECT_EQ(h[0], 0x3C00);
  EXPECT_EQ(h[1], 0);
  EXPECT_EQ(h[2], 0);
  EXPECT_EQ(h[3], 0x3C00);
  EXPECT_EQ(ReadBaseImagePixel(half.get(), 0, 0, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 255);
  float fr = 0, fa = 0;
  // Half floats are not clamped to 1. Both 2.5 and 0.5 are exact in this format, so the test can
  // compare for equality. Null pointers in the read below skip channels that are not wanted.
  EXPECT_EQ(WriteBaseImagePixelF(half.get(), 0, 0, 2.5f, 0, 0, 0.5f), 0);
  EXPECT_EQ(ReadBaseImagePixelF(half.get(), 0, 0, &fr, nullptr, nullptr, &fa), 0);
  EXPECT_EQ(fr, 2.5f);
  EXPECT_EQ(fa, 0.5f);

  // 8-bit channel formats are read and written channel by channel.
  ColorFormat two;
  // All masks are zero, so the pixel is described by two channels of 8 bits instead of by bit
  // fields.
  InitColorFormatFromMasks(&two, 0, 0, 0, 0, 0, 2, 8, 0);
  OwnedImage ch;
  ASSERT_EQ(NewBaseImageWithFormat(1, 1, &two, ch.get()), 0);
  EXPECT_EQ(WriteBaseImagePixel(ch.get(), 0, 0, 7, 9, 11, 13), 0);
  // Red 7 goes to the first byte and green 9 to the second, giving 0x0907. Blue and alpha have no
  // place in the pixel and are dropped.
  EXPECT_EQ(GetRaw(ch.get(), 0, 0), 0x0907u);
  // The -1 marks show which outputs the read touches: blue has no channel here and must keep its
  // mark.
  r = g = b = a = -1;
  EXPECT_EQ(ReadBaseImagePixel(ch.get(), 0, 0, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(g, 9);
  EXPECT_EQ(b, -1);
  float ff[4];
  EXPECT_EQ(ReadBaseImagePixelF(ch.get(), 0, 0, &ff[0], &ff[1], &ff[2], &ff[3]), 0);
  EXPECT_EQ(ff[3], 1.0f);

  // Formats without alpha read opaque in floats; the int read leaves alpha alone.
  OwnedImage xrgb;
  ASSERT_EQ(NewBaseImageXRGB8(1, 1, xrgb.get()), 0);
  // The top byte is cleared so that the float alpha of 1.0 expected below cannot come from stored
  // bits.
  SetRaw(xrgb.get(), 0, 0, 0x00FF0000);
  a = 99;
  ReadBaseImagePixel(xrgb.get(), 0, 0, &r, &g, &b, &a);
  EXPECT_EQ(a, 99);
  EXPECT_EQ(ReadBaseImagePixelF(xrgb.get(), 0, 0, &fr, nullptr, nullptr, &fa), 0);
  EXPECT_EQ(fr, 1.0f);
  EXPECT_EQ(fa, 1.0f);
  EXPECT_EQ(WriteBaseImagePixelF(xrgb.get(), 0, 0, 2.0f, -1.0f, 0.5f, 0.0f), 0);
  // Red 2.0 is clamped to 0xFF and green -1.0 to 0. Blue 0.5 times 255 is 127.5, cut down to 0x7F.
  // The alpha of 0.0 is ignored and the filler byte is set to 0xFF.
  EXPECT_EQ(GetRaw(xrgb.get(), 0, 0), 0xFFFF007Fu);
}

TEST(PixelAccess, PalettesAndRGB) {
  OwnedImage pal;
  ASSERT_EQ(NewBaseImagePAL8(3, 2, pal.get(), 1), 0);
  std::memset(pal->pixels, 0, (size_t)pal->pitch * 2);
  EXPECT_EQ(BaseImageMaxPaletteIndex(pal.get()), 0);
  // An index wider than 8 bits keeps its low byte: 0x1A7 is stored as 0xA7.
  EXPECT_EQ(WriteBaseImagePaletteIndex(pal.get(), 2, 1, 0x1A7), 0);
  EXPECT_EQ(ReadBaseImagePaletteIndex(pal.get(), 2, 1), 0xA7);
  EXPECT_EQ(BaseImageMaxPaletteIndex(pal.get()), 0xA7);
  EXPECT_EQ(ReadBaseImagePaletteIndex(pal.get(), 3, 0), -1);
  EXPECT_EQ(SetBaseImagePaletteEntry(pal.get(), 0xA7, 1, 2, 3, 4), 0);
  EXPECT_EQ(SetBaseImagePaletteEntry(pal.get(), 256, 1, 2, 3, 4), -1);
  EXPECT_EQ(SetBaseImagePaletteEntry(pal.get(), -1, 1, 2, 3, 4), -1);
  int r, g, b, a;
  EXPECT_EQ(GetBaseImagePaletteEntry(pal.get(), 0xA7, &r, &g, &b, &a), 0);
  // Packing the four values as decimal digits checks them in one comparison; it works because each
  // is below 10.
  EXPECT_EQ(r * 1000 + g * 100 + b * 10 + a, 1234);
  // A colour read of a palette image goes through the entry of its index, so pixel (2,1) with
  // index 0xA7 returns the alpha of 4 set above.
  EXPECT_EQ(ReadBaseImagePixel(pal.get(), 2, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(a, 4);

  OwnedImage argb;
  ASSERT_EQ(NewBaseImageARGB8(1, 1, argb.get()), 0);
  EXPECT_EQ(ReadBaseImagePaletteIndex(argb.get(), 0, 0), -1);
  EXPECT_EQ(BaseImageMaxPaletteIndex(argb.get()), -1);

  OwnedImage r565;
  ASSERT_EQ(NewBaseImageR5G6B5(1, 1, r565.get()), 0);
  SetRaw(r565.get(), 0, 0, 0xFFFF);
  // Channels are shifted up with zero low bits, not stretched to 255: red and blue 31 << 3 give
  // 0xF8, green 63 << 2 gives 0xFC. A format without alpha leaves the top byte 0.
  EXPECT_EQ(ReadBaseImagePixelRGB(r565.get(), 0, 0), 0x00F8FCF8u);
  OwnedImage a1;
  ASSERT_EQ(NewBaseImageA1R5G5B5(1, 1, a1.get()), 0);
  SetRaw(a1.get(), 0, 0, 0x8000);
  // The same shift applies to the single alpha bit: 1 << 7 is 0x80, not 0xFF.
  EXPECT_EQ(ReadBaseImagePixelRGB(a1.get(), 0, 0), 0x80000000u);
}

TEST(Scale, NearestSteps) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(3, 1, src.get()), 0);
  // The blue byte holds the source column, so the low byte of a scaled pixel tells where it was
  // taken from.
  for (int x = 0; x < 3; x++) SetRaw(src.get(), x, 0, 0xFF000000u | (uint32_t)x);
  ASSERT_EQ(NewBaseImageARGB8(4, 1, dst.get()), 0);
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 2, 1, src.get(), 0, 0, 4, 1, dst.get(), 0), 0);
  const uint32_t up[4] = {0, 0, 1, 1};
  for (int x = 0; x < 4; x++) EXPECT_EQ(GetRaw(dst.get(), x, 0) & 0xFF, up[x]);
  // The step is 3 / 2 = 1.5, so the outputs sample positions 0 and 1.5, and the fraction is
  // dropped: columns 0 and 1.
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 3, 1, src.get(), 0, 0, 2, 1, dst.get(), 0), 0);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0) & 0xFF, 0u);
  EXPECT_EQ(GetRaw(dst.get(), 1, 0) & 0xFF, 1u);
  // A source rectangle wider than its image is refused here, not clipped as painting does.
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 4, 1, src.get(), 0, 0, 2, 1, dst.get(), 0), -1);
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 2, 1, src.get(), 1, 0, 1, 1, dst.get(), 0), -1);
  // Equal sizes behave as a copy, conversion included.
  OwnedImage r565;
  ASSERT_EQ(NewBaseImageR5G6B5(3, 1, r565.get()), 0);
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 3, 1, src.get(), 0, 0, 3, 1, r565.get(), 1), 0);
}

TEST(Scale, BilinearWeightsAndEdges) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(4, 4, src.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(7, 7, dst.get()), 0);
  FillRaw(src.get(), 0xFFFFFFFF);
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 4, 4, src.get(), 0, 0, 7, 7, dst.get(), 1), 0);
  // White loses one step because the weights stop at 0xFFFF instead of 0x10000. At a whole
  // position the weight is 0xFFFF * 0xFFFF >> 16 = 0xFFFE, and 255 * 0xFFFE >> 16 = 254.
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 7; x++) ASSERT_EQ(GetRaw(dst.get(), x, y), 0xFEFEFEFEu);
  // The right and bottom neighbours at the image's edge repeat the edge pixel.
  OwnedImage ramp, out;
  ASSERT_EQ(NewBaseImageARGB8(2, 1, ramp.get()), 0);
  SetRaw(ramp.get(), 0, 0, 0xFF000000);
  SetRaw(ramp.get(), 1, 0, 0xFF0000C8);
  ASSERT_EQ(NewBaseImageARGB8(4, 1, out.get()), 0);
  EXPECT_EQ(ScaleCopyBaseImageRect(0, 0, 2, 1, ramp.get(), 0, 0, 4, 1, out.get(), 1), 0);
  // Output x samples source position x / 2, and these are its fractions in 16 bits: 0, one half,
  // 0, one half. The value of right[0] does not matter, as its weight is 0.
  const uint32_t fx[4] = {0, 0x8000, 0, 0x8000};
  const uint32_t left[4] = {0, 0, 200, 200}, right[4] = {0, 200, 200, 200};
  for (int x = 0; x < 4; x++) {
    // The second factor is the vertical weight of a row with fraction 0. For x = 1, w1 is 32767,
    // and 200 * 32767 >> 16 gives 99. The largest product, 0xFFFF * 0xFFFF, still fits in 32
    // unsigned bits.
    uint32_t w1 = (fx[x] * 0xFFFF) >> 16, w0 = ((0xFFFF - fx[x]) * 0xFFFF) >> 16;
    EXPECT_EQ(GetRaw(out.get(), x, 0) & 0xFF, (w0 * left[x] + w1 * right[x]) >> 16) << x;
  }
}

TEST(Halve, BoxFilter) {
  ColorFormat argb, r565, x1, rgb;
  InitColorFormatARGB8(&argb);
  InitColorFormatR5G6B5(&r565);
  InitColorFormatX1R5G5B5(&x1);
  InitColorFormatRGB8(&rgb);
  uint32_t src[16] = {}, dst[4] = {};
  src[0] = 0xFF0A0000;
  src[1] = 0xFF0B0000;
  src[4] = 0xFF0C0000;
  src[5] = 0xFF0D0000;
  EXPECT_EQ(HalvePixelRect(&argb, dst, 8, src, 16, 0, 0, 0, 0, 4, 4), 0);
  // Red bytes 10, 11, 12 and 13 sum to 46, and 46 / 4 rounds down to 11, or 0x0B. With a source
  // pitch of 16 bytes, src[4] and src[5] lie below src[0] and src[1].
  EXPECT_EQ(dst[0], 0xFF0B0000u);

  // A side of length 1 is not halved, so just the two stacked pixels are averaged: green (63 + 62)
  // / 2 rounds down to 62.
  uint16_t column[2] = {63 << 5, 62 << 5}, out16[2] = {};
  EXPECT_EQ(HalvePixelRect(&r565, out16, 2, column, 2, 0, 0, 0, 0, 1, 2), 0);
  EXPECT_EQ(out16[0] >> 5, 62);
  uint16_t pair[2] = {0x8000 | 0x1F, 0x8000 | 0x1F};
  EXPECT_EQ(HalvePixelRect(&x1, out16, 2, pair, 4, 0, 0, 0, 0, 2, 1), 0);
  EXPECT_EQ(out16[0], 0x1F);  // the filler bit is lost
  // An odd side greater than 1 is refused, and so is the 24-bit format in the next check.
  EXPECT_EQ(HalvePixelRect(&argb, dst, 8, src, 16, 0, 0, 0, 0, 3, 2), -1);
  EXPECT_EQ(HalvePixelRect(&rgb, dst, 8, src, 16, 0, 0, 0, 0, 2, 2), -1);
  dst[1] = 0;
  // The first coordinate pair is the destination and the second the source. A 1 x 1 rectangle has
  // nothing to average, so source pixel (1,1), which is src[5], arrives unchanged at dst[1].
  EXPECT_EQ(HalvePixelRect(&argb, dst, 8, src, 16, 1, 0, 1, 1, 1, 1), 0);
  EXPECT_EQ(dst[1], 0xFF0D0000u);
}

// Byte-channel 32-bit layouts, halved both ways: every channel byte is the
// floor of the mean of its four source bytes; a byte of no channel is 0.
TEST(Halve, ByteChannelsAverageEachByteOfFourPixels) {
  ColorFormat argb, xrgb;
  InitColorFormatARGB8(&argb);
  InitColorFormatXRGB8(&xrgb);
  // A fixed seed makes the pixel values the same in every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // Widths of an even and an odd count of output pixels (pairs and a last one).
  for (auto [w, h] : {std::pair{8, 6}, std::pair{6, 4}})
    for (const ColorFormat* f : {&argb, &xrgb}) {
      const int ow = w / 2, oh = h / 2;
      std::vector<uint32_t> src(w * h), dst(ow * oh + 2);
      for (uint32_t& p : src) p = next();
      dst[ow * oh] = dst[ow * oh + 1] = 0xDEADBEEF;  // beyond the last row: untouched
      ASSERT_EQ(HalvePixelRect(f, dst.data(), ow * 4, src.data(), w * 4, 0, 0, 0, 0, w, h), 0);
      for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++) {
          uint32_t expected = 0;
          for (int b = 0; b < 4; b++) {
            uint32_t sum = 0;
            for (int dy = 0; dy < 2; dy++)
              for (int dx = 0; dx < 2; dx++) sum += (src[(2 * y + dy) * w + 2 * x + dx] >> (8 * b)) & 0xFF;
            if (b < 3 || f->alphaMask != 0) expected |= (sum / 4) << (8 * b);
          }
          ASSERT_EQ(dst[y * ow + x], expected) << w << "x" << h << " " << x << "," << y;
        }
      EXPECT_EQ(dst[ow * oh], 0xDEADBEEFu);
    }
}

TEST(Reverse, TurnsMirrorsAndFlips) {
  auto make = [](OwnedImage& image, int w, int h, int (*ctor)(int, int, BASEIMAGE*)) {
    ASSERT_EQ(ctor(w, h, image.get()), 0);
    // Padding gets 0xEE as well. The pixel bytes written next reach at most 0x35 for the sizes
    // used, so they cannot be mistaken for it.
    std::memset(image->pixels, 0xEE, (size_t)image->pitch * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) SetRaw(image.get(), x, y, (uint32_t)(0x10 * y + x + 1) * 0x010101u & 0xFFFFFF);
  };
  // This must stay the same formula as in make. It gives a pixel three equal bytes that identify
  // its place: (2,1) is 0x10 + 2 + 1 = 0x13, so 0x131313.
  auto id = [](int x, int y) { return (uint32_t)(0x10 * y + x + 1) * 0x010101u & 0xFFFFFF; };
  struct Op {
    int (*run)(BASEIMAGE*);
    int kind;  // 0 turn, 1 mirror, 2 flip
  } ops[] = {{RotateBaseImage180, 0}, {MirrorUncompressedBaseImage, 1}, {MirrorBaseImage, 1}, {FlipBaseImage, 2}};
  for (const Op& op : ops)
    for (auto size : {std::pair{3, 3}, std::pair{4, 1}, std::pair{1, 1}, std::pair{3, 2}, std::pair{5, 4}}) {
      OwnedImage image;
      make(image, size.first, size.second, NewBaseImageRGB8);
      ASSERT_EQ(op.run(image.get()), 0);
      const int w = size.first, h = size.second;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          // Finds where the pixel now at (x, y) came from: a mirror keeps the row, a flip keeps
          // the column, a turn reverses both. After turning a 3 x 2 image, (0,0) holds the old
          // (2,1).
          int ox = op.kind == 2 ? x : w - 1 - x, oy = op.kind == 1 ? y : h - 1 - y;
          ASSERT_EQ(GetRaw(image.get(), x, y), id(ox, oy)) << op.kind << " " << w << "x" << h << " at " << x << "," << y;
        }
      // Padding bytes after each row stay as they were.
      for (int y = 0; y < h; y++)
        for (int k = w * 3; k < image->pitch; k++) ASSERT_EQ(((uint8_t*)image->pixels)[y * image->pitch + k], 0xEE);
    }
}

TEST(Reverse, RefusalsAndWideFormats) {
  OwnedImage f32;
  ASSERT_EQ(NewBaseImageARGBF32(2, 1, f32.get()), 0);
  const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(f32->pixels, in, 32);
  EXPECT_EQ(RotateBaseImage180(f32.get()), 0);
  EXPECT_EQ(MirrorUncompressedBaseImage(f32.get()), 0);
  EXPECT_EQ(FlipBaseImage(f32.get()), 0);
  EXPECT_EQ(MirrorBaseImage(f32.get()), 0);
  // On one row of two pixels, the turn and both mirrors would each swap the pair, an odd number of
  // swaps. Unchanged bytes therefore show that a result of 0 does not prove that these 16-byte
  // pixels were moved.
  EXPECT_EQ(std::memcmp(f32->pixels, in, 32), 0);

  OwnedImage block;
  // Both end colours are 0xF800, pure red, and every index is 0, so the picture looks the same
  // mirrored or not.
  MakeBlockImage(block.get(), KV_IMAGE_KIND_DXT1, 4, 4, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  EXPECT_EQ(RotateBaseImage180(block.get()), -1);
  EXPECT_EQ(MirrorUncompressedBaseImage(block.get()), -1);
  EXPECT_EQ(FlipBaseImage(block.get()), -1);
  // This call has to follow the three refusals, because it turns the image into plain pixels in
  // place and they would no longer see a block format.
  EXPECT_EQ(MirrorBaseImage(block.get()), 0);  // decoded first, never mirrored as blocks
  EXPECT_EQ(block->colorFormat.formatKind, 0);
  EXPECT_EQ(GetRaw(block.get(), 0, 0), 0xFFFF0000u);

  OwnedImage empty;
  ASSERT_EQ(NewBaseImageARGB8(0, 3, empty.get()), 0);
  // For an image of no width the two mirror functions differ: this one reports an error, the other
  // succeeds with nothing to do.
  EXPECT_EQ(MirrorBaseImage(empty.get()), -1);
  EXPECT_EQ(MirrorUncompressedBaseImage(empty.get()), 0);
}

}  // namespace
