// TranscodePixelRect: the direct conversions against the general one, options,
// dithering, palettes, 4-bit and wide channel formats.
#include "ImageTestSupport.h"

namespace {

// The defaults switch the options off and leave the alpha image null, so a test sets just the
// fields it exercises. Transcode takes the struct by value, so one Options can serve several
// calls.
struct Options {
  int mirror = 0, alphaFromTransColor = 0, transColor = 0, dither = 0, alphaOnly = 0, alphaFromRed = 0, skip = 0,
      matchPalette = 0;
  const BASEIMAGE* alpha = nullptr;
};

// Converts the whole source image to the destination's top left corner, so the destination must be
// at least as wide and as high as the source. The result is handed back unchanged: the palette
// test reads the highest copied index from it.
int Transcode(BASEIMAGE* dst, const BASEIMAGE* src, Options o = {}) {
  // Without an alpha image its pixels, pitch and format go in together as null, 0 and null.
  return TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, src->pitch, &src->colorFormat,
                            o.alpha ? o.alpha->pixels : nullptr, o.alpha ? o.alpha->pitch : 0,
                            o.alpha ? &o.alpha->colorFormat : nullptr, PixelPoint{0, 0},
                            RECT{0, 0, src->width, src->height}, o.mirror, o.alphaFromTransColor, o.transColor,
                            o.dither, o.alphaOnly, o.alphaFromRed, o.skip, o.matchPalette);
}

using Maker = int (*)(int, int, BASEIMAGE*);

// One source pixel into a destination layout: raw value in, raw value out.
uint32_t ConvertOne(Maker makeSrc, uint32_t value, Maker makeDst, Options o = {}) {
  OwnedImage src, dst;
  // EXPECT and not ASSERT: the googletest ASSERT macros return without a value, which a function
  // returning uint32_t cannot do.
  EXPECT_EQ(makeSrc(1, 1, src.get()), 0);
  EXPECT_EQ(makeDst(1, 1, dst.get()), 0);
  SetRaw(src.get(), 0, 0, value);
  // A pattern in the destination shows up a pixel that was never written, since Transcode's result
  // is not looked at here.
  SetRaw(dst.get(), 0, 0, 0xA5A5A5A5);
  Transcode(dst.get(), src.get(), o);
  return GetRaw(dst.get(), 0, 0);
}

// Red lies in the low byte: the table's raw 0x302010 becomes ARGB8 0xFF102030.
int MakeBGR8(int w, int h, BASEIMAGE* image) {
  ColorFormat f;
  InitColorFormatBGR8(&f);
  return NewBaseImageWithFormat(w, h, &f, image);
}
int MakeXBGR8(int w, int h, BASEIMAGE* image) {
  ColorFormat f;
  // The masks run red, green, blue, with red in the low byte: raw 0x00102030 has red 0x30 and
  // becomes ARGB8 0xFF302010.
  InitColorFormatFromMasks(&f, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
  return NewBaseImageWithFormat(w, h, &f, image);
}
int MakeR5G5B5X1(int w, int h, BASEIMAGE* image) {
  ColorFormat f;
  // Bit 0 belongs to no mask, so a raw 0x0002 is blue 1, not blue 2.
  InitColorFormatFromMasks(&f, 16, 0xF800, 0x7C0, 0x3E, 0, 0, 0, 0);
  return NewBaseImageWithFormat(w, h, &f, image);
}
template <int Count, int Bits, int Float>
int MakeChannels(int w, int h, BASEIMAGE* image) {
  ColorFormat f;
  // With depth and masks 0 the layout is given by the channel count, the bits per channel and the
  // float flag alone.
  InitColorFormatFromMasks(&f, 0, 0, 0, 0, 0, Count, Bits, Float);
  return NewBaseImageWithFormat(w, h, &f, image);
}

// Where a direct formula exists its result is the contract, even where the general
// conversion would give another value (plain shifts, filler bits 0 or copied).
TEST(Transcode, DirectAgainstGeneralTable) {
  // Values are raw pixels. R5G6B5 0x0841 is red 1, green 2, blue 1; for A1R5G5B5 green drops to 1
  // and alpha is set: 0x8000 + 0x400 + 0x20 + 1 = 0x8421. White R5G6B5 shows the two routes apart:
  // the direct one shifts to F8 FC F8, the general one widens to FF FF FF. A five-bit green going
  // to six bits depends on the source: X1R5G5B5 turns 31 into 63, R5G5B5X1 turns it into 62
  // (0xFFDF).
  struct Case {
    const char* name;
    Maker src;
    uint32_t in;
    Maker dst;
    uint32_t out;
  } cases[] = {
      {"R5G6B5->RGB8 direct", NewBaseImageR5G6B5, 0xFFFF, NewBaseImageRGB8, 0xF8FCF8},
      {"R5G6B5->XRGB8 direct", NewBaseImageR5G6B5, 0xFFFF, NewBaseImageXRGB8, 0x00F8FCF8},
      {"R5G6B5->ABGR8 direct", NewBaseImageR5G6B5, 0xFFFF, NewBaseImageABGR8, 0xFFF8FCF8},
      {"R5G6B5->ARGB8 general", NewBaseImageR5G6B5, 0xFFFF, NewBaseImageARGB8, 0xFFFFFFFF},
      {"R5G6B5->X1R5G5B5", NewBaseImageR5G6B5, 0xFFFF, NewBaseImageX1R5G5B5, 0x7FFF},
      {"R5G6B5->A1R5G5B5", NewBaseImageR5G6B5, 0x0841, NewBaseImageA1R5G5B5, 0x8421},
      {"X1R5G5B5->R5G6B5", NewBaseImageX1R5G5B5, 0x7FFF, NewBaseImageR5G6B5, 0xFFFF},
      {"X1R5G5B5->R5G6B5 green", NewBaseImageX1R5G5B5, 0x0020, NewBaseImageR5G6B5, 0x0060},
      {"X1R5G5B5->A1R5G5B5", NewBaseImageX1R5G5B5, 0x0001, NewBaseImageA1R5G5B5, 0x8001},
      {"X1R5G5B5->ARGB4", NewBaseImageX1R5G5B5, 0x7FFF, NewBaseImageARGB4, 0xFFFF},
      {"X1R5G5B5->ARGB8", NewBaseImageX1R5G5B5, 0x7FFF, NewBaseImageARGB8, 0xFFF8F8F8},
      {"X1R5G5B5->ABGR8", NewBaseImageX1R5G5B5, 0x7C00, NewBaseImageABGR8, 0xFF0000F8},
      {"R5G5B5X1->R5G6B5", MakeR5G5B5X1, 0xFFFF, NewBaseImageR5G6B5, 0xFFDF},
      {"R5G5B5X1->X1R5G5B5", MakeR5G5B5X1, 0x0002, NewBaseImageX1R5G5B5, 0x8001},
      {"R5G5B5X1->ARGB8", MakeR5G5B5X1, 0xF800, NewBaseImageARGB8, 0xFFF80000},
      {"A1R5G5B5->ABGR8", NewBaseImageA1R5G5B5, 0xFC00, NewBaseImageABGR8, 0xFF0000F8},
      {"A1R5G5B5->ARGB8 general", NewBaseImageA1R5G5B5, 0xFC00, NewBaseImageARGB8, 0xFFFF0000},
      {"A1R5G5B5->ARGB8 general alpha 0", NewBaseImageA1R5G5B5, 0x03E0, NewBaseImageARGB8, 0x0000FF00},
      {"ARGB8->ABGR8", NewBaseImageARGB8, 0x80112233, NewBaseImageABGR8, 0x80332211},
      {"ARGB8->XRGB8 keeps top byte", NewBaseImageARGB8, 0x80112233, NewBaseImageXRGB8, 0x80112233},
      {"XRGB8->ARGB8 general", NewBaseImageXRGB8, 0x00112233, NewBaseImageARGB8, 0xFF112233},
      {"XRGB8->R5G6B5", NewBaseImageXRGB8, 0x00FFFFFF, NewBaseImageR5G6B5, 0xFFFF},
      {"XRGB8->X1R5G5B5 top bit 0", NewBaseImageXRGB8, 0x00FFFFFF, NewBaseImageX1R5G5B5, 0x7FFF},
      {"XRGB8->ABGR8", NewBaseImageXRGB8, 0x00102030, NewBaseImageABGR8, 0xFF302010},
      {"XBGR8->ARGB8", MakeXBGR8, 0x00102030, NewBaseImageARGB8, 0xFF302010},
      {"XBGR8->R5G6B5", MakeXBGR8, 0x000000FF, NewBaseImageR5G6B5, 0xF800},
      {"RGB8->ABGR8", NewBaseImageRGB8, 0x302010, NewBaseImageABGR8, 0xFF102030},
      {"RGB8->XRGB8", NewBaseImageRGB8, 0x302010, NewBaseImageXRGB8, 0xFF302010},
      {"RGB8->X1R5G5B5 top bit 0", NewBaseImageRGB8, 0xFFFFFF, NewBaseImageX1R5G5B5, 0x7FFF},
      {"BGR8->X1R5G5B5 top bit set", MakeBGR8, 0xFFFFFF, NewBaseImageX1R5G5B5, 0xFFFF},
      {"BGR8->ARGB8", MakeBGR8, 0x302010, NewBaseImageARGB8, 0xFF102030},
      {"RGB8->R5G6B5 general and direct agree", NewBaseImageRGB8, 0x84FF08, NewBaseImageR5G6B5, 0x87E1},
      {"ARGB8->ARGB4 general", NewBaseImageARGB8, 0xFF12FF34, NewBaseImageARGB4, 0xF1F3},
      {"ARGB8->RGB8 general", NewBaseImageARGB8, 0x80123456, NewBaseImageRGB8, 0x123456},
      {"ARGB8->X1R5G5B5 general sets filler", NewBaseImageARGB8, 0x00000000, NewBaseImageX1R5G5B5, 0x8000},
  };
  // The name goes into the failure message, and EXPECT lets the remaining rows run after a
  // mismatch.
  for (const Case& c : cases) EXPECT_EQ(ConvertOne(c.src, c.in, c.dst), c.out) << c.name;
}

// Runs once with a palette whose alpha does not count and once with one whose alpha does; only the
// ARGB8 result may differ between the two.
TEST(Transcode, PaletteSources) {
  for (int alpha : {0, 1}) {
    OwnedImage src, dst;
    ASSERT_EQ(NewBaseImagePAL8(1, 1, src.get(), alpha), 0);
    // The entry's fields run blue, green, red, alpha, so this one reads 0x302010 as an RGB value.
    src->colorFormat.palette[7] = PaletteEntry{0x10, 0x20, 0x30, 0x00};
    *(uint8_t*)src->pixels = 7;
    ASSERT_EQ(NewBaseImageXRGB8(1, 1, dst.get()), 0);
    Transcode(dst.get(), src.get());
    // The filler byte comes out as FF in both runs, although the entry's own alpha is 0.
    EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0xFF302010u);
    // The same holder receives three images in turn, so the earlier one is discarded before the
    // next is created.
    DiscardBaseImage(dst.get());
    ASSERT_EQ(NewBaseImageARGB8(1, 1, dst.get()), 0);
    Transcode(dst.get(), src.get());
    // Alpha 0 is carried over when the palette was made with alpha; otherwise the pixel becomes
    // opaque.
    EXPECT_EQ(GetRaw(dst.get(), 0, 0), alpha ? 0x00302010u : 0xFF302010u);
    DiscardBaseImage(dst.get());
    ASSERT_EQ(NewBaseImageR5G6B5(1, 1, dst.get()), 0);
    Transcode(dst.get(), src.get());
    // Red 0x30 gives 0x3000, green 0x20 gives 0x100 and blue 0x10 gives 2, together 0x3102.
    EXPECT_EQ(GetRaw(dst.get(), 0, 0), (0x30u & 0xF8) << 8 | (0x20u & 0xFC) << 3 | 0x10 >> 3);
  }
}

// With five pixels in a row, a loop that handles two at a time has one left over. Two rows also
// show that the leftover does not shift the start of the next row.
TEST(Transcode, SixteenBitPairsWriteTheOddLastPixel) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageR5G6B5(5, 2, src.get()), 0);
  ASSERT_EQ(NewBaseImageA1R5G5B5(5, 2, dst.get()), 0);
  FillRaw(src.get(), 0x0000);
  // The old value differs from the expected 0x8000 (black with alpha set), so a pixel left out is
  // noticed.
  FillRaw(dst.get(), 0x1234);
  Transcode(dst.get(), src.get());
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(GetRaw(dst.get(), x, y), 0x8000u) << x << "," << y;
}

TEST(Transcode, SingleAndTwoChannelBytes) {
  // Widths below, just under, just over and at a multiple of eight reach both the blocks and the
  // leftovers of a loop working on several pixels at once.
  for (int width : {1, 7, 9, 16}) {
    OwnedImage src, two, xrgb;
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas of the template list.
    ASSERT_EQ((MakeChannels<1, 8, 0>(width, 1, src.get())), 0);
    ASSERT_EQ((MakeChannels<2, 8, 0>(width, 1, two.get())), 0);
    ASSERT_EQ(NewBaseImageXRGB8(width, 1, xrgb.get()), 0);
    FillRaw(src.get(), 0x80);
    Transcode(two.get(), src.get());
    Transcode(xrgb.get(), src.get());
    for (int x = 0; x < width; x++) {
      EXPECT_EQ(GetRaw(two.get(), x, 0), 0x8080u);
      // The single channel is copied into the filler byte too, so the top byte is 80 and not FF.
      EXPECT_EQ(GetRaw(xrgb.get(), x, 0), 0x80808080u);
    }
  }
  // The low byte 0x12 goes to blue and red, the high byte 0x34 to green and alpha.
  EXPECT_EQ(ConvertOne(MakeChannels<2, 8, 0>, 0x3412, NewBaseImageARGB8), 0x34123412u);
}

TEST(Transcode, EmptyAndSinglePixelRectangles) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(4, 4, src.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(4, 4, dst.get()), 0);
  FillRaw(src.get(), 0x11223344);
  FillRaw(dst.get(), 0);
  // Calls the function directly because Transcode fixes the rectangle and the destination point.
  auto call = [&](RECT r, PixelPoint p) {
    return TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, src->pitch, &src->colorFormat,
                              nullptr, 0, nullptr, p, r, 0, 0, 0, 0, 0, 0, 0, 0);
  };
  // Right and bottom are exclusive, so equal left and right means no width; the next call has no
  // height. Both are refused with -1.
  EXPECT_EQ(call(RECT{1, 1, 1, 3}, PixelPoint{0, 0}), -1);
  EXPECT_EQ(call(RECT{1, 1, 3, 1}, PixelPoint{0, 0}), -1);
  // One pixel from (2, 2) goes to (3, 1). The scan that follows covers the whole image, so it also
  // proves that the refused calls wrote nothing.
  EXPECT_EQ(call(RECT{2, 2, 3, 3}, PixelPoint{3, 1}), 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(GetRaw(dst.get(), x, y), x == 3 && y == 1 ? 0x11223344u : 0u);
}

TEST(Transcode, SkipTransparentColour) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(4, 1, src.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(4, 1, dst.get()), 0);
  // The second pixel has the key's colour but alpha 0. Between two ARGB8 images the full 32 bits
  // are compared, so it is not skipped.
  const uint32_t in[4] = {0xFF00FF00, 0x0000FF00, 0xFF00FF00, 0x12345678};
  for (int x = 0; x < 4; x++) SetRaw(src.get(), x, 0, in[x]);
  FillRaw(dst.get(), 0xDEADBEEF);
  Options o;
  o.skip = 1;
  // The key is an int, hence the cast for a value with the top bit set.
  o.transColor = (int)0xFF00FF00;
  Transcode(dst.get(), src.get(), o);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0xDEADBEEFu);
  EXPECT_EQ(GetRaw(dst.get(), 1, 0), 0x0000FF00u);
  EXPECT_EQ(GetRaw(dst.get(), 2, 0), 0xDEADBEEFu);
  EXPECT_EQ(GetRaw(dst.get(), 3, 0), 0x12345678u);

  // Mirroring never skips.
  FillRaw(dst.get(), 0xDEADBEEF);
  o.mirror = 1;
  Transcode(dst.get(), src.get(), o);
  // Pixels 0 and 2 equal the key and still arrive, in columns 3 and 1.
  for (int x = 0; x < 4; x++) EXPECT_EQ(GetRaw(dst.get(), 3 - x, 0), in[x]);

  // XRGB8 into ARGB8: magenta is skipped whatever its top byte.
  OwnedImage xs;
  ASSERT_EQ(NewBaseImageXRGB8(3, 1, xs.get()), 0);
  SetRaw(xs.get(), 0, 0, 0x00FF00FF);
  SetRaw(xs.get(), 1, 0, 0x77FF00FF);
  // Blue is one less than the key's, so this pixel is written, with its alpha filled to FF.
  SetRaw(xs.get(), 2, 0, 0x00FF00FE);
  FillRaw(dst.get(), 0x01020304);
  Options m;
  m.skip = 1;
  m.transColor = 0x00FF00FF;
  Transcode(dst.get(), xs.get(), m);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0x01020304u);
  EXPECT_EQ(GetRaw(dst.get(), 1, 0), 0x01020304u);
  EXPECT_EQ(GetRaw(dst.get(), 2, 0), 0xFFFF00FEu);
}

TEST(Transcode, AlphaFromTransparentColour) {
  // Palette: an entry matches only when its alpha byte equals the key's top byte.
  OwnedImage pal, argb;
  ASSERT_EQ(NewBaseImagePAL8(2, 1, pal.get(), 0), 0);
  // Both entries are magenta and differ in the alpha byte alone. The key's top byte is 0, so entry
  // 1 matches and entry 2 does not.
  pal->colorFormat.palette[1] = PaletteEntry{0xFF, 0x00, 0xFF, 0x00};
  pal->colorFormat.palette[2] = PaletteEntry{0xFF, 0x00, 0xFF, 0x10};
  ((uint8_t*)pal->pixels)[0] = 1;
  ((uint8_t*)pal->pixels)[1] = 2;
  ASSERT_EQ(NewBaseImageARGB8(2, 1, argb.get()), 0);
  Options o;
  o.alphaFromTransColor = 1;
  o.transColor = 0x00FF00FF;
  Transcode(argb.get(), pal.get(), o);
  EXPECT_EQ(GetRaw(argb.get(), 0, 0), 0x00FF00FFu);
  // The unmatched entry gets full alpha, not its own 0x10.
  EXPECT_EQ(GetRaw(argb.get(), 1, 0), 0xFFFF00FFu);

  // XRGB8 into ARGB8 (equal colour masks): alpha 0 on the key, full elsewhere.
  EXPECT_EQ(ConvertOne(NewBaseImageXRGB8, 0x55FF00FF, NewBaseImageARGB8, o), 0x00FF00FFu);
  EXPECT_EQ(ConvertOne(NewBaseImageXRGB8, 0x55FF00FE, NewBaseImageARGB8, o), 0xFFFF00FEu);
  // RGB8 and R5G6B5 sources into the table's destinations.
  EXPECT_EQ(ConvertOne(NewBaseImageRGB8, 0xFF00FF, NewBaseImageARGB8, o), 0x00FF00FFu);
  // The colour bits of the key pixel are kept (0x7C1F) and only the alpha bit is cleared.
  EXPECT_EQ(ConvertOne(NewBaseImageRGB8, 0xFF00FF, NewBaseImageA1R5G5B5, o), 0x7C1Fu);
  // Blue FE and FF both shrink to 31, yet this pixel is opaque: the key is compared before the
  // channels lose their low bits.
  EXPECT_EQ(ConvertOne(NewBaseImageRGB8, 0xFF00FE, NewBaseImageA1R5G5B5, o), 0xFC1Fu);
  // Shifting gives F8 00 F8, which is not the key FF 00 FF, and still the pixel counts as
  // transparent. The match therefore cannot rest on the shifted output value.
  EXPECT_EQ(ConvertOne(NewBaseImageR5G6B5, 0xF81F, NewBaseImageARGB8, o), 0x00F800F8u);
  EXPECT_EQ(ConvertOne(NewBaseImageR5G6B5, 0xF81F, NewBaseImageA1R5G5B5, o), 0x7C1Fu);
  // Blue 30 misses the key: red 0xF800, blue 30 << 1 = 0x3C and alpha bit 1 add up to 0xF83D.
  EXPECT_EQ(ConvertOne(NewBaseImageR5G6B5, 0xF81E, NewBaseImageR5G5B5A1, o), 0xF83Du);
  EXPECT_EQ(ConvertOne(NewBaseImageX1R5G5B5, 0x7C1F, NewBaseImageABGR8, o), 0x00F800F8u);
  // A source with alpha of its own keeps it: the option is dropped.
  EXPECT_EQ(ConvertOne(NewBaseImageARGB8, 0x80FF00FF, NewBaseImageARGB8, o), 0x80FF00FFu);
}

TEST(Transcode, AlphaImageAndAlphaOptions) {
  OwnedImage src, alpha, dst;
  ASSERT_EQ(NewBaseImageRGB8(2, 1, src.get()), 0);
  ASSERT_EQ(NewBaseImageXRGB8(2, 1, alpha.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(2, 1, dst.get()), 0);
  SetRaw(src.get(), 0, 0, 0x102030);
  SetRaw(src.get(), 1, 0, 0x405060);
  // Alpha is read from the red channel of the alpha image: 7F here and 01 in the next pixel, whose
  // full green and blue have no effect.
  SetRaw(alpha.get(), 0, 0, 0xFF7F0000);
  SetRaw(alpha.get(), 1, 0, 0xFF01FFFF);
  Options o;
  o.alpha = alpha.get();
  Transcode(dst.get(), src.get(), o);
  EXPECT_EQ(GetRaw(dst.get(), 0, 0), 0x7F102030u);
  EXPECT_EQ(GetRaw(dst.get(), 1, 0), 0x01405060u);

  Options only;
  only.alphaOnly = 1;
  // Alpha 0x80 sets the one alpha bit, and the colour bits are written as 0 instead of keeping the
  // pattern ConvertOne put there.
  EXPECT_EQ(ConvertOne(NewBaseImageARGB8, 0x80123456, NewBaseImageA1R5G5B5, only), 0x8000u);
  Options red;
  red.alphaFromRed = 1;
  // Red C0 replaces the source's alpha 0, and red itself stays.
  EXPECT_EQ(ConvertOne(NewBaseImageARGB8, 0x00C03456, NewBaseImageARGB8, red), 0xC0C03456u);
}

TEST(Transcode, OrderedAndCarriedDither) {
  OwnedImage src, dst;
  ASSERT_EQ(NewBaseImageARGB8(4, 4, src.get()), 0);
  ASSERT_EQ(NewBaseImageR5G6B5(4, 4, dst.get()), 0);
  FillRaw(src.get(), 0xFF840000);  // red 0x84: field 16, cut 4 of 8 steps
  Options o;
  o.dither = 1;
  Transcode(dst.get(), src.get(), o);
  const int matrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      // The cut 4 of 8 is one half, so the 8 of 16 cells with matrix values 0 to 7 go up to 17 and
      // the others stay at 16.
      uint32_t expected = matrix[y * 4 + x] <= 7 ? 17u : 16u;
      EXPECT_EQ(GetRaw(dst.get(), x, y) >> 11, expected) << x << "," << y;
    }

  o.dither = 2;  // the carry raises every second pixel and runs on across rows
  Transcode(dst.get(), src.get(), o);
  // Counts pixels over the whole image. The first leaves a remainder of 4; with the second's own 4
  // that makes a full step of 8, so odd counts get 17.
  int n = 0;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++, n++) EXPECT_EQ(GetRaw(dst.get(), x, y) >> 11, n % 2 ? 17u : 16u) << n;

  // A full channel stays full.
  FillRaw(src.get(), 0xFFFF0000);
  o.dither = 1;
  Transcode(dst.get(), src.get(), o);
  // Cell (3, 3) has matrix value 5 and was raised above. Here red is already 31, and one more
  // would not fit its five bits.
  EXPECT_EQ(GetRaw(dst.get(), 3, 3), 0xF800u);
}

// Covers a copy between equal formats and a real conversion, since both have to reverse the
// columns while leaving the row order alone.
TEST(Transcode, Mirror) {
  OwnedImage src, same, other;
  ASSERT_EQ(NewBaseImageRGB8(3, 2, src.get()), 0);
  ASSERT_EQ(NewBaseImageRGB8(3, 2, same.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(3, 2, other.get()), 0);
  // Gives the six pixels different values, from 0x010203 up to 0x130609, so a swapped row or
  // column cannot go unnoticed.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) SetRaw(src.get(), x, y, 0x010203u * (x + 1) + 0x100000u * y);
  Options o;
  o.mirror = 1;
  Transcode(same.get(), src.get(), o);
  Transcode(other.get(), src.get(), o);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(GetRaw(same.get(), 2 - x, y), GetRaw(src.get(), x, y));
      EXPECT_EQ(GetRaw(other.get(), 2 - x, y), GetRaw(src.get(), x, y) | 0xFF000000u);
    }
}

TEST(Transcode, Palettes) {
  OwnedImage a, b;
  ASSERT_EQ(NewBaseImagePAL8(3, 2, a.get(), 0), 0);
  ASSERT_EQ(NewBaseImagePAL8(3, 2, b.get(), 0), 0);
  // Index 40 is the largest, and it lies in the middle of the first row, not at an end.
  const uint8_t idx[6] = {1, 40, 3, 2, 0, 9};
  for (int i = 0; i < 6; i++) SetRaw(a.get(), i % 3, i / 3, idx[i]);
  Options o;
  o.matchPalette = 1;
  EXPECT_EQ(Transcode(b.get(), a.get(), o), 40);  // identical palettes: plain copy, highest index
  EXPECT_EQ(GetRaw(b.get(), 1, 0), 40u);

  // Different palettes: each index becomes the destination's nearest colour.
  for (int i = 0; i < 256; i++) {
    // Blue equals the index, so no two entries share a colour and the nearest match is exact. The
    // destination holds the colours in reverse order: index 40 must become 215.
    a->colorFormat.palette[i] = PaletteEntry{(uint8_t)i, (uint8_t)(i / 2), (uint8_t)(255 - i), 0};
    b->colorFormat.palette[255 - i] = a->colorFormat.palette[i];
  }
  // Once indices are translated the result is 0, not the highest index as in the plain copy.
  EXPECT_EQ(Transcode(b.get(), a.get(), o), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(GetRaw(b.get(), i % 3, i / 3), 255u - idx[i]);

  // R5G6B5 into a palette matches the widened colour (31 becomes 255).
  OwnedImage rgb;
  ASSERT_EQ(NewBaseImageR5G6B5(1, 1, rgb.get()), 0);
  SetRaw(rgb.get(), 0, 0, 0xF800);
  OwnedImage pal;
  ASSERT_EQ(NewBaseImagePAL8(1, 1, pal.get(), 0), 0);
  Transcode(pal.get(), rgb.get());
  // Index 7 comes from the palette that NewBaseImagePAL8 sets up; this test does not change it.
  EXPECT_EQ(GetRaw(pal.get(), 0, 0), 7u);  // red 255, green 0, blue 0
}

// Two pixels share a byte, the left one in the low nibble: 1 and 2 give 0x21.
TEST(Transcode, FourBitDestination) {
  OwnedImage src;
  ASSERT_EQ(NewBaseImagePAL8(5, 1, src.get(), 0), 0);
  const uint8_t in[5] = {1, 2, 3, 4, 5};
  std::memcpy(src->pixels, in, 5);
  ColorFormat four;
  // Only the depth is set; masks and palette stay zero, and the indices are passed through
  // unchanged.
  std::memset(&four, 0, sizeof(four));
  four.colorDepth = 4;
  uint8_t out[8] = {};
  EXPECT_EQ(TranscodePixelRect(out, 8, &four, src->pixels, src->pitch, &src->colorFormat, nullptr, 0, nullptr,
                               PixelPoint{2, 0}, RECT{0, 0, 5, 1}, 0, 0, 0, 0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(out[1], 0x21);
  EXPECT_EQ(out[2], 0x43);
  // The fifth pixel has no partner, so the high nibble is 0.
  EXPECT_EQ(out[3], 0x05);
  // Column 1 would start in the middle of a byte, and such a start is refused.
  EXPECT_EQ(TranscodePixelRect(out, 8, &four, src->pixels, src->pitch, &src->colorFormat, nullptr, 0, nullptr,
                               PixelPoint{1, 0}, RECT{0, 0, 5, 1}, 0, 0, 0, 0, 0, 0, 0, 0),
            -1);
}

TEST(Transcode, WideChannelFormats) {
  OwnedImage two16, f32, half, argb;
  ASSERT_EQ((MakeChannels<2, 16, 0>(1, 1, two16.get())), 0);
  ASSERT_EQ(NewBaseImageARGBF32(1, 1, f32.get()), 0);
  ASSERT_EQ(NewBaseImageARGBF16(1, 1, half.get()), 0);
  ASSERT_EQ(NewBaseImageARGB8(1, 1, argb.get()), 0);
  const uint16_t channels[2] = {0xFFFF, 0x8000};
  std::memcpy(two16->pixels, channels, 4);
  Transcode(f32.get(), two16.get());
  float f[4];
  std::memcpy(f, f32->pixels, 16);
  // The largest 16-bit value becomes exactly 1. The two channels the source lacks are filled with
  // 1 as well.
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], 32768.0f / 65535.0f);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], 1.0f);

  // Half floats for 1, 0.5, 0 and 1, in the order red, green, blue, alpha.
  const uint16_t halves[4] = {0x3C00, 0x3800, 0x0000, 0x3C00};
  std::memcpy(half->pixels, halves, 8);
  Transcode(f32.get(), half.get());
  std::memcpy(f, f32->pixels, 16);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.5f);
  Transcode(argb.get(), half.get());
  // Green 0.5 * 255 is 127.5 and comes out as 7F, so the fraction is cut off and not rounded up.
  EXPECT_EQ(GetRaw(argb.get(), 0, 0), 0xFFFF7F00u);

  // 2 and -1 lie outside 0 to 1 and must survive: float to half float does not clamp.
  const float in[4] = {1.0f, 2.0f, -1.0f, 0.25f};
  std::memcpy(f32->pixels, in, 16);
  Transcode(half.get(), f32.get());
  uint16_t h[4];
  std::memcpy(h, half->pixels, 8);
  EXPECT_EQ(h[0], 0x3C00);
  EXPECT_EQ(h[1], 0x4000);
  EXPECT_EQ(h[2], 0xBC00);
  EXPECT_EQ(h[3], 0x3400);

  SetRaw(argb.get(), 0, 0, 0x00FF8000);
  Transcode(f32.get(), argb.get());
  std::memcpy(f, f32->pixels, 16);
  EXPECT_EQ(f[0], 1.0f);
  // 128 / 255 has no exact float, so this check allows a few units in the last place where the
  // others are exact.
  EXPECT_FLOAT_EQ(f[1], 128.0f / 255.0f);
  EXPECT_EQ(f[3], 0.0f);

  // Identical wide layouts copy unchanged, also mirrored.
  OwnedImage a, b;
  ASSERT_EQ(NewBaseImageARGBF32(2, 1, a.get()), 0);
  ASSERT_EQ(NewBaseImageARGBF32(2, 1, b.get()), 0);
  const float two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(a->pixels, two, 32);
  Options m;
  m.mirror = 1;
  Transcode(b.get(), a.get(), m);
  float got[8];
  std::memcpy(got, b->pixels, 32);
  // Mirroring moves whole pixels of four floats: the second pixel, 5 to 8, comes first, with its
  // channels in the old order.
  EXPECT_EQ(got[0], 5.0f);
  EXPECT_EQ(got[4], 1.0f);
}

// Every direct pair gives the same answer for a pixel whose channels survive both
// ways unchanged, so each row is exercised over a few widths and strides.
TEST(Transcode, DirectRowsHonourPitchAndOffsets) {
  OwnedImage src, dst;
  // The two images differ in width and height, so mixing up their pitches would put rows in the
  // wrong place.
  ASSERT_EQ(NewBaseImageXRGB8(7, 3, src.get()), 0);
  ASSERT_EQ(NewBaseImageR5G6B5(9, 5, dst.get()), 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 7; x++) SetRaw(src.get(), x, y, (uint32_t)(x * 0x21 + y * 0x1000));
  FillRaw(dst.get(), 0xAAAA);
  TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, src->pitch, &src->colorFormat, nullptr,
                     0, nullptr, PixelPoint{2, 1}, RECT{1, 1, 6, 3}, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 9; x++) {
      // The rectangle is 5 wide and 2 high and lands at (2, 1), so it covers columns 2 to 6 and
      // rows 1 and 2. Outside it the filling 0xAAAA must remain.
      bool inside = x >= 2 && x < 7 && y >= 1 && y < 3;
      uint32_t expected = 0xAAAA;
      if (inside) {
        // Column x came from x - 2 + 1, and row y from y - 1 + 1.
        uint32_t p = GetRaw(src.get(), x - 1, y);
        // Example for destination (6, 2): the source pixel is 0x20A5, green 0x20 gives 0x100 and
        // blue 0xA5 gives 0x14, so 0x114 is expected.
        expected = (p >> 8 & 0xF800) | (p >> 5 & 0x7E0) | (p >> 3 & 0x1F);
      }
      EXPECT_EQ(GetRaw(dst.get(), x, y), expected) << x << "," << y;
    }
}

}  // namespace
