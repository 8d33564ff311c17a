// Copies with clipping, transparent copies, the straight-alpha blend, clearing,
// alpha classification and format comparison.
#include "ImageTestSupport.h"

namespace {

// Source pixels carry their own coordinates so that every copied pixel names its origin.
void FillCoordinates(BASEIMAGE* image) {
  // The pixel at column 3 of row 2 becomes 0xFF000203. The full alpha matters for column 0 of row
  // 0, which would otherwise equal the cleared destination and hide a missing copy.
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++) SetRaw(image, x, y, 0xFF000000u | (uint32_t)(y << 8 | x));
}

TEST(Blit, ClipTable) {
  struct Case {
    // The call's arguments: source corner, size, destination corner.
    int sx, sy, w, h, dx, dy;
    // The expected outcome: the first destination pixel written, the source pixel it comes from,
    // and the size left after clipping. In the second row sx -3 becomes 0, which moves dx from 2
    // to 5 and cuts the width from 10 to 7; the 8-pixel destination then leaves 3 columns.
    int firstDx, firstDy, firstSx, firstSy, copiedW, copiedH;  // copiedW 0: nothing
  } cases[] = {
      {0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 4, 4},
      {-3, 0, 10, 2, 2, 0, 5, 0, 0, 0, 3, 2},    // sx < 0 moves the destination right
      {0, -2, 3, 5, 0, 1, 0, 3, 0, 0, 3, 3},
      {1, 1, 5, 5, -2, -1, 0, 0, 3, 2, 3, 4},    // dx < 0 moves the source right
      {0, 0, 10, 10, 6, 6, 6, 6, 0, 0, 2, 2},    // cut at the destination's edge
      {5, 0, 10, 1, 0, 0, 0, 0, 5, 0, 3, 1},     // cut at the source's edge
      {0, 0, 4, 4, 8, 0, 0, 0, 0, 0, 0, 0},      // right of the destination
      {0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 4, 4},
      {-10, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0},    // nothing left after clipping
  };
  for (const Case& c : cases) {
    OwnedImage src, dst;
    ASSERT_EQ(NewBaseImageARGB8(8, 8, src.get()), 0);
    ASSERT_EQ(NewBaseImageARGB8(8, 8, dst.get()), 0);
    FillCoordinates(src.get());
    FillRaw(dst.get(), 0);
    // The copy returns 0 even when clipping leaves nothing, so the rows with copiedW 0 share this
    // check.
    EXPECT_EQ(CopyBaseImageRect(c.sx, c.sy, c.w, c.h, c.dx, c.dy, src.get(), dst.get()), 0);
    // The whole destination is compared, not just the copied part, so a write outside the clipped
    // rectangle fails as well.
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        bool inside = x >= c.firstDx && x < c.firstDx + c.copiedW && y >= c.firstDy && y < c.firstDy + c.copiedH;
        uint32_t expected = 0;
        if (inside) {
          // Steps from the first copied pixel by the same distance in source and destination,
          // which gives the coordinates the source pixel must carry.
          int ox = c.firstSx + x - c.firstDx, oy = c.firstSy + y - c.firstDy;
          expected = 0xFF000000u | (uint32_t)(oy << 8 | ox);
        }
        ASSERT_EQ(GetRaw(dst.get(), x, y), expected) << "case sx=" << c.sx << " dx=" << c.dx << " at " << x << "," << y;
      }
  }
}

TEST(Blit, CopyConvertsAndAtVariants) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageR5G6B5(2, 2, src.get()), 0);
  ASSERT_EQ(NewBaseImageXRGB8(3, 3, dst.get()), 0);
  FillRaw(src.get(), 0xFFFF);
  FillRaw(dst.get(), 0);
  EXPECT_EQ(BlitBaseImageAt(1, 1, src.get(), dst.get()), 0);
  // Copying widens channels by shifting: 31 << 3 = 0xF8 and 63 << 2 = 0xFC, so white does not
  // reach 0xFF. The top byte of the XRGB8 pixel stays 0.
  EXPECT_EQ(GetRaw(dst.get(), 2, 2), 0x00F8FCF8u);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0u);
  // At x = -1 the source's column 0 is clipped away and its column 1 lands in destination column
  // 0.
  EXPECT_EQ(CopyBaseImageAt(-1, 0, src.get(), dst.get()), 0);
  EXPECT_EQ(GetRaw(dst.get(), 0, 1), 0x00F8FCF8u);
}

TEST(Blit, CopyFromBlockImageDecodesIt) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(4, 4, dst.get()), 0);
  // The endpoints are 0xFFFF and 0x0000. As the first is larger, index 2 stands for two thirds of
  // the first and one third of the second: 255 * 2 / 3 = 170 = 0xAA. Each 0xAA byte holds four
  // indices of binary 10.
  MakeBlockImage(src.get(), KV_IMAGE_KIND_DXT1, 4, 4, {0xFF, 0xFF, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA});  // all index 2
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, 0, 0, src.get(), dst.get()), 0);
  // The source itself is turned into a plain image by the copy, so a caller cannot count on its
  // blocks afterwards.
  EXPECT_EQ(src->colorFormat.formatKind, 0);
  EXPECT_EQ(GetRaw(dst.get(), 3, 3), 0xFFAAAAAAu);
  src->colorFormat.formatKind = KV_IMAGE_KIND_BC7;  // a kind that cannot be decoded
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, 0, 0, src.get(), dst.get()), -1);
  src->colorFormat.formatKind = 0;
}

TEST(Blit, TransparentCopyClampsTheColour) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(3, 1, src.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(3, 1, dst.get()), 0);
  SetRaw(src.get(), 0, 0, 0xFF00FF00);
  SetRaw(src.get(), 1, 0, 0xFF01FF00);
  SetRaw(src.get(), 2, 0, 0xFE00FF00);
  FillRaw(dst.get(), 0x12345678);
  // The key is given as red, green, blue, alpha and limited to 0..255, so -5, 255, 0, 300 becomes
  // 0xFF00FF00. Pixels equal to it are skipped. The other two differ by one in red and in alpha,
  // and both are copied, so alpha takes part in the comparison.
  EXPECT_EQ(CopyBaseImageRectTransparent(0, 0, 3, 1, 0, 0, src.get(), dst.get(), -5, 255, 0, 300), 0);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0x12345678u);
  EXPECT_EQ(GetRaw(dst.get(), 1, 0), 0xFF01FF00u);
  EXPECT_EQ(GetRaw(dst.get(), 2, 0), 0xFE00FF00u);
}

// Blends a single pixel onto an ARGB8 destination. src is a raw value in the format that make
// builds. The checks are EXPECT because a function that returns a value cannot use ASSERT.
uint32_t BlendOne(uint32_t src, uint32_t dst, int opacity, int (*make)(int, int, BASEIMAGE*) = NewBaseImageARGB8) {
  OwnedImage s, d;
  EXPECT_EQ(make(1, 1, s.get()), 0);
  EXPECT_EQ(NewBaseImageARGB8(1, 1, d.get()), 0);
  SetRaw(s.get(), 0, 0, src);
  SetRaw(d.get(), 0, 0, dst);
  EXPECT_EQ(BlendBaseImageRect(0, 0, 1, 1, 0, 0, s.get(), d.get(), opacity), 0);
  return GetRaw(d.get(), 0, 0);
}

// out = da + ((256 - da) * sa >> 8); F = sa * 256 / out; c = d + floor((s - d) * F / 256).
uint32_t BlendFormula(uint32_t s, uint32_t d, int sa) {
  // Needs sa of at least 1: with sa and da both 0, out would be 0 and the division below would
  // fail. For sa in 1..255, out stays within 1..255 and fits the alpha byte.
  int da = (int)(d >> 24);
  int out = da + ((256 - da) * sa >> 8);
  int f = sa * 256 / out;
  uint32_t result = (uint32_t)out << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    int sc = (int)(s >> shift & 0xFF), dc = (int)(d >> shift & 0xFF);
    int q = (sc - dc) * f;
    // Integer division cuts towards zero, so negative values are rounded down by hand: q = -1
    // gives -(256 / 256) = -1, where q / 256 would give 0.
    int fl = q >= 0 ? q / 256 : -((-q + 255) / 256);
    result |= (uint32_t)(dc + fl) << shift;
  }
  return result;
}

TEST(Blit, BlendFormula) {
  EXPECT_EQ(BlendOne(0x80C86432, 0x00000000, 255), 0x80C86432u);  // F = 256: colour unchanged
  EXPECT_EQ(BlendOne(0x80FF0000, 0xFF0000FF, 255), BlendFormula(0x80FF0000, 0xFF0000FF, 128));
  EXPECT_EQ(BlendOne(0x80FF0000, 0xFF0000FF, 255) >> 24, 0xFFu);
  EXPECT_EQ(BlendOne(0x00FFFFFF, 0x11223344, 255), 0x11223344u);
  EXPECT_EQ(BlendOne(0xFF102030, 0x11223344, 255), 0xFF102030u);
  // Below opacity 255 the source alpha is scaled first: 100 * 255 >> 8 = 99.
  EXPECT_EQ(BlendOne(0xFF102030, 0x40F0E0D0, 100), BlendFormula(0xFF102030, 0x40F0E0D0, 100 * 255 >> 8));
  EXPECT_EQ(BlendOne(0x10FFFFFF, 0xFF000000, 0), 0xFF000000u);
  const uint32_t samples[] = {0x00000000, 0xFFFFFFFF, 0x7F10F080, 0x01FF00FF, 0xC0000000, 0x80808080};
  for (uint32_t s : samples)
    for (uint32_t d : samples)
      for (int op : {1, 77, 254}) {
        // 255 is left out of the opacities because it uses the source alpha unscaled: 0x80 counts
        // as 128 there, while 255 * 128 >> 8 would be 127. At opacity 1 even alpha 255 scales to
        // 0, so the destination must stay as it is; that case also has to bypass BlendFormula.
        int sa = (op * (int)(s >> 24)) >> 8;
        uint32_t expected = sa == 0 ? d : BlendFormula(s, d, sa);
        EXPECT_EQ(BlendOne(s, d, op), expected) << std::hex << s << " " << d << " " << op;
      }
}

TEST(Blit, BlendThroughWorkingCopies) {
  // RGB8 through XRGB8: at opacity 255 the colour with alpha 255.
  EXPECT_EQ(BlendOne(0x102030, 0x00000000, 255, NewBaseImageRGB8), 0xFF102030u);
  // A source without alpha takes the opacity itself as its alpha, 128 here, and not 128 * 255 >> 8
  // = 127.
  EXPECT_EQ(BlendOne(0x102030, 0x00000000, 128, NewBaseImageRGB8), BlendFormula(0xFF102030, 0, 128));
  // A1R5G5B5 through ARGB8: alpha 0 draws nothing, alpha 1 is opaque.
  EXPECT_EQ(BlendOne(0x7FFF, 0x11223344, 255, NewBaseImageA1R5G5B5), 0x11223344u);
  // The five-bit red 31 arrives as 0xFF on this path, unlike the 0xF8 that the plain copy makes of
  // it.
  EXPECT_EQ(BlendOne(0xFC00, 0x11223344, 255, NewBaseImageA1R5G5B5), 0xFFFF0000u);
  // Another 4-byte layout draws nothing; a destination that is not ARGB8 is refused.
  EXPECT_EQ(BlendOne(0xFF102030, 0x11223344, 255, NewBaseImageABGR8), 0x11223344u);
  OwnedImage s, d;
  ASSERT_EQ(NewBaseImageARGB8(1, 1, s.get()), 0);
  ASSERT_EQ(NewBaseImageXRGB8(1, 1, d.get()), 0);
  EXPECT_EQ(BlendBaseImageRect(0, 0, 1, 1, 0, 0, s.get(), d.get(), 255), -1);
}

TEST(Blit, ZeroRect) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageXRGB8(2, 2, image.get()), 0);
  FillRaw(image.get(), 0xFFFFFFFF);
  // Columns -5 to -3 lie wholly left of the image, which counts as success with nothing cleared.
  // The next rectangle, columns -2 to 2, is cut to columns 0 and 1.
  EXPECT_EQ(ZeroBaseImageRect(image.get(), -5, 0, 3, 1), 0);
  EXPECT_EQ(GetRaw(image.get(), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(ZeroBaseImageRect(image.get(), -2, 0, 5, 1), 0);
  EXPECT_EQ(GetRaw(image.get(), 0, 0), 0u);
  EXPECT_EQ(GetRaw(image.get(), 1, 0), 0u);
  EXPECT_EQ(GetRaw(image.get(), 0, 1), 0xFFFFFFFFu);
  // A start at or past the right or bottom edge is an error, unlike one that lies off the left
  // side, and so is an empty size.
  EXPECT_EQ(ZeroBaseImageRect(image.get(), 2, 0, 1, 1), -1);
  EXPECT_EQ(ZeroBaseImageRect(image.get(), 0, 2, 1, 1), -1);
  EXPECT_EQ(ZeroBaseImageRect(image.get(), 0, 0, 0, 1), -1);
  image->colorFormat.formatKind = KV_IMAGE_KIND_DXT1;  // zero bytes do not fit a block image
  EXPECT_EQ(ZeroBaseImageRect(image.get(), 0, 0, 1, 1), -1);
  image->colorFormat.formatKind = 0;
}

// The classes are 0 for a format without alpha, 1 for opaque throughout, 2 when the alphas are
// just 0 or 255, and 3 once a value in between appears. An image that is not kind 0 gives -1.
TEST(Blit, ClassifyAlpha) {
  OwnedImage xrgb, argb, pal;
  ASSERT_EQ(NewBaseImageXRGB8(2, 1, xrgb.get()), 0);
  EXPECT_EQ(ClassifyBaseImageAlpha(xrgb.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(2, 1, argb.get()), 0);
  FillRaw(argb.get(), 0xFF000000);
  EXPECT_EQ(ClassifyBaseImageAlpha(argb.get()), 1);
  SetRaw(argb.get(), 1, 0, 0x00FFFFFF);
  EXPECT_EQ(ClassifyBaseImageAlpha(argb.get()), 2);
  SetRaw(argb.get(), 0, 0, 0x80000000);
  EXPECT_EQ(ClassifyBaseImageAlpha(argb.get()), 3);
  ASSERT_EQ(NewBaseImagePAL8(1, 1, pal.get(), 1), 0);
  // For palette images the alpha comes from the entry that the pixel selects. This one-pixel image
  // is fully transparent and still counts as class 2.
  pal->colorFormat.palette[0].alpha = 0;
  SetRaw(pal.get(), 0, 0, 0);
  EXPECT_EQ(ClassifyBaseImageAlpha(pal.get()), 2);
  argb->colorFormat.formatKind = 1;
  EXPECT_EQ(ClassifyBaseImageAlpha(argb.get()), -1);
  argb->colorFormat.formatKind = 0;
}

TEST(Blit, FormatsEqual) {
  ColorFormat a, b;
  InitColorFormatXRGB8(&a);
  InitColorFormatXRGB8(&b);
  // Differences in the palette and the filler mask do not make two XRGB8 formats unequal.
  b.palette[0].red = 1;
  b.fillerMask = 0;
  EXPECT_EQ(ColorFormatsEqual(&a, &b), 1);
  InitColorFormatARGB8(&b);
  EXPECT_EQ(ColorFormatsEqual(&a, &b), 0);
  InitColorFormatARGBF16(&a);
  InitColorFormatARGBF16(&b);
  EXPECT_EQ(ColorFormatsEqual(&a, &b), 1);
  // Both float formats have zero masks, so they can be told apart just by their channel bits or
  // pixel size.
  InitColorFormatARGBF32(&b);
  EXPECT_EQ(ColorFormatsEqual(&a, &b), 0);
  InitColorFormatARGB8(&a);
  InitColorFormatARGB8(&b);
  b.formatKind = 1;
  EXPECT_EQ(ColorFormatsEqual(&a, &b), 0);
}

}  // namespace
