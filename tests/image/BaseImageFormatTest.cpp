// Layouts, constructors, sizes, derived images, filler bits and the alpha tables.
#include "ImageTestSupport.h"

namespace {

// One expected pixel layout. The four-element arrays run red, green, blue, alpha, and each mask is
// its width in ones moved up by its shift: green in R5G6B5 has width 6 and shift 5, so 0x3F << 5 =
// 0x7E0. The filler is the part of the pixel that no channel covers, such as 0x8000 in X1R5G5B5. A
// null make means the row checks the initialiser alone.
struct LayoutCase {
  const char* name;
  int (*init)(ColorFormat*);
  int (*make)(int, int, BASEIMAGE*);
  int bytesPerPixel, depth;
  int widths[4], shifts[4];
  uint32_t masks[4], filler;
  int fillerShift, fillerWidth, maxPalette;
};

// These four wrappers fix the alpha argument of the PAL8 functions, whose extra parameter would
// otherwise keep them out of LayoutCase's function pointers.
int InitPal8Alpha(ColorFormat* f) { return InitColorFormatPAL8(f, 1); }
int InitPal8NoAlpha(ColorFormat* f) { return InitColorFormatPAL8(f, 0); }
int MakePal8Alpha(int w, int h, BASEIMAGE* i) { return NewBaseImagePAL8(w, h, i, 1); }
int MakePal8NoAlpha(int w, int h, BASEIMAGE* i) { return NewBaseImagePAL8(w, h, i, 0); }

// In the one-byte rows at the end the masks reach past the pixel's own 8 bits: the pixel is an
// index up to maxPalette, and the masks describe a 32-bit colour.
const LayoutCase Layouts[] = {
    {"ARGB8", InitColorFormatARGB8, NewBaseImageARGB8, 4, 32, {8, 8, 8, 8}, {16, 8, 0, 24}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, 0, 0, 0},
    {"XRGB8", InitColorFormatXRGB8, NewBaseImageXRGB8, 4, 32, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, 0xFF000000, 24, 8, 0},
    {"ABGR8", InitColorFormatABGR8, NewBaseImageABGR8, 4, 32, {8, 8, 8, 8}, {0, 8, 16, 24}, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0, 0, 0, 0},
    {"BGRA8", InitColorFormatBGRA8, NewBaseImageBGRA8, 4, 32, {8, 8, 8, 8}, {8, 16, 24, 0}, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, 0, 0, 0, 0},
    {"RGBA8", InitColorFormatRGBA8, NewBaseImageRGBA8, 4, 32, {8, 8, 8, 8}, {24, 16, 8, 0}, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, 0, 0, 0, 0},
    {"RGB8", InitColorFormatRGB8, NewBaseImageRGB8, 3, 24, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, 0, 0, 0, 0},
    {"BGR8", InitColorFormatBGR8, nullptr, 3, 24, {8, 8, 8, 0}, {0, 8, 16, 0}, {0xFF, 0xFF00, 0xFF0000, 0}, 0, 0, 0, 0},
    {"R5G6B5", InitColorFormatR5G6B5, NewBaseImageR5G6B5, 2, 16, {5, 6, 5, 0}, {11, 5, 0, 0}, {0xF800, 0x7E0, 0x1F, 0}, 0, 0, 0, 0},
    {"X1R5G5B5", InitColorFormatX1R5G5B5, NewBaseImageX1R5G5B5, 2, 16, {5, 5, 5, 0}, {10, 5, 0, 0}, {0x7C00, 0x3E0, 0x1F, 0}, 0x8000, 15, 1, 0},
    {"A1R5G5B5", InitColorFormatA1R5G5B5, NewBaseImageA1R5G5B5, 2, 16, {5, 5, 5, 1}, {10, 5, 0, 15}, {0x7C00, 0x3E0, 0x1F, 0x8000}, 0, 0, 0, 0},
    {"R5G5B5A1", InitColorFormatR5G5B5A1, NewBaseImageR5G5B5A1, 2, 16, {5, 5, 5, 1}, {11, 6, 1, 0}, {0xF800, 0x7C0, 0x3E, 0x1}, 0, 0, 0, 0},
    {"ARGB4", InitColorFormatARGB4, NewBaseImageARGB4, 2, 16, {4, 4, 4, 4}, {8, 4, 0, 12}, {0xF00, 0xF0, 0xF, 0xF000}, 0, 0, 0, 0},
    {"PAL8a", InitPal8Alpha, MakePal8Alpha, 1, 8, {8, 8, 8, 8}, {16, 8, 0, 24}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, 0, 0, 255},
    {"PAL8", InitPal8NoAlpha, MakePal8NoAlpha, 1, 8, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, 0xFF000000, 24, 8, 255},
    {"Palette8", InitColorFormatPalette8, nullptr, 1, 8, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, 0xFF000000, 24, 8, 255},
    {"Gray8", InitColorFormatGray8, nullptr, 1, 8, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}, 0xFF000000, 24, 8, 255},
};

TEST(BaseImageFormat, EveryMaskLayoutAndItsConstructor) {
  for (const LayoutCase& c : Layouts) {
    SCOPED_TRACE(c.name);
    ColorFormat f;
    std::memset(&f, 0xCD, sizeof(f));  // initialisers write every field but the palette
    ASSERT_EQ(c.init(&f), 0);
    EXPECT_EQ(f.formatKind, 0);
    EXPECT_EQ(f.channelCount, 0);
    EXPECT_EQ(f.bitsPerChannel, 0);
    EXPECT_EQ(f.floatFlag, 0);
    EXPECT_EQ(f.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(f.colorDepth, c.depth);
    const int widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
    const int shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    const uint32_t masks[4] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
    // The index is streamed into each failure, so the message tells which channel is wrong: 0 red,
    // 1 green, 2 blue, 3 alpha.
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(widths[k], c.widths[k]) << k;
      EXPECT_EQ(shifts[k], c.shifts[k]) << k;
      EXPECT_EQ(masks[k], c.masks[k]) << k;
    }
    EXPECT_EQ(f.fillerMask, c.filler);
    EXPECT_EQ(f.fillerShift, c.fillerShift);
    EXPECT_EQ(f.fillerWidth, c.fillerWidth);
    EXPECT_EQ(f.maxPaletteIndex, c.maxPalette);

    if (!c.make) continue;
    // Odd widths make the row padding show: RGB8 rows of 3, 9 and 15 bytes must become 4, 12 and
    // 16. With even widths alone, a missing round-up could go unseen in the 2-byte layouts.
    for (int width : {1, 3, 5}) {
      OwnedImage image;
      ASSERT_EQ(c.make(width, 2, image.get()), 0);
      // Rows are padded up to a multiple of four bytes. Adding 3 before the integer division
      // rounds up, and a row that already fits keeps its size.
      EXPECT_EQ(image->pitch, (width * c.bytesPerPixel + 3) / 4 * 4);
      EXPECT_EQ(image->width, width);
      EXPECT_EQ(image->height, 2);
      EXPECT_EQ(image->mipCount, 0);
      EXPECT_EQ(image->imageCount, 0);
      EXPECT_NE(image->pixels, nullptr);
      EXPECT_EQ(image->colorFormat.redMask, c.masks[0]);
    }
  }
}

// The same rounding with literal results: 3 * 4 = 12 needs no padding, 5 * 3 = 15 grows to 16, and
// 5 index bytes grow to 8.
TEST(BaseImageFormat, PitchExamples) {
  OwnedImage argb, rgb, pal;
  ASSERT_EQ(NewBaseImageARGB8(3, 1, argb.get()), 0);
  ASSERT_EQ(NewBaseImageRGB8(5, 1, rgb.get()), 0);
  ASSERT_EQ(NewBaseImagePAL8(5, 1, pal.get(), 0), 0);
  EXPECT_EQ(argb->pitch, 12);
  EXPECT_EQ(rgb->pitch, 16);
  EXPECT_EQ(pal->pitch, 8);
}

// Float layouts are described by channel count and bits instead of masks, so colorDepth and the
// masks are 0. The pixel size follows from the channels: 4 * 16 / 8 = 8 bytes, and 4 * 32 / 8 =
// 16.
TEST(BaseImageFormat, FloatLayoutsAndPalettes) {
  ColorFormat f;
  std::memset(&f, 0xCD, sizeof(f));
  InitColorFormatARGBF16(&f);
  EXPECT_EQ(f.channelCount, 4);
  EXPECT_EQ(f.bitsPerChannel, 16);
  EXPECT_EQ(f.floatFlag, 1);
  EXPECT_EQ(f.bytesPerPixel, 8);
  EXPECT_EQ(f.colorDepth, 0);
  EXPECT_EQ(f.redMask, 0u);
  EXPECT_EQ(f.palette[7].red, 0);  // the whole record is cleared
  InitColorFormatARGBF32(&f);
  EXPECT_EQ(f.bytesPerPixel, 16);

  // The PAL8 initialiser also fills in a default palette. Its second argument decides the entries'
  // alpha: 255 in the last entry with 1, and 0 with 0.
  InitColorFormatPAL8(&f, 1);
  EXPECT_EQ(f.palette[255].red, 255);
  EXPECT_EQ(f.palette[255].green, 255);
  EXPECT_EQ(f.palette[255].blue, 255);
  EXPECT_EQ(f.palette[255].alpha, 255);
  EXPECT_EQ(f.palette[160].red, 0);
  EXPECT_EQ(f.palette[160].green, 145);
  EXPECT_EQ(f.palette[160].blue, 85);
  InitColorFormatPAL8(&f, 0);
  EXPECT_EQ(f.palette[255].alpha, 0);

  InitColorFormatGray8(&f);
  EXPECT_EQ(f.palette[77].red, 77);
  EXPECT_EQ(f.palette[77].blue, 77);
  EXPECT_EQ(f.palette[77].alpha, 0);
  // A marker that a palette write would destroy. InitColorFormatPalette8 sets the layout and keeps
  // the entries, so a caller has to supply the colours itself.
  f.palette[3].red = 9;
  InitColorFormatPalette8(&f);
  EXPECT_EQ(f.palette[3].red, 9);  // left as it was
}

TEST(BaseImageFormat, FromMasks) {
  ColorFormat f;
  // The arguments are the depth, the four masks, then channel count, bits per channel and the
  // float flag. Width and shift are read off each mask: 0x7E0 is six ones starting at bit 5. The
  // three masks together cover all 16 bits, which leaves no filler.
  InitColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
  EXPECT_EQ(f.redWidth, 5);
  EXPECT_EQ(f.greenWidth, 6);
  EXPECT_EQ(f.blueWidth, 5);
  EXPECT_EQ(f.alphaWidth, 0);
  EXPECT_EQ(f.redShift, 11);
  EXPECT_EQ(f.greenShift, 5);
  EXPECT_EQ(f.bytesPerPixel, 2);
  EXPECT_EQ(f.fillerMask, 0u);

  // The masks add up to 0x7FFF, so of the 16 bits given by the depth just bit 15 is left over as
  // filler.
  InitColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
  EXPECT_EQ(f.fillerMask, 0x8000u);
  EXPECT_EQ(f.fillerShift, 15);
  EXPECT_EQ(f.fillerWidth, 1);

  InitColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
  EXPECT_EQ(f.fillerMask, 0xFF000000u);

  // With depth 0 the channel arguments take over, and the pixel size is 4 * 32 / 8 = 16 bytes.
  InitColorFormatFromMasks(&f, 0, 0, 0, 0, 0, 4, 32, 1);
  EXPECT_EQ(f.channelCount, 4);
  EXPECT_EQ(f.floatFlag, 1);
  EXPECT_EQ(f.bytesPerPixel, 16);
  EXPECT_EQ(f.colorDepth, 0);

  // A wrong filler is planted in both directions, once with bits that belong to channels and once
  // with none where eight are free. The recomputed mask must come from the channel masks and not
  // from the old value.
  InitColorFormatR5G6B5(&f);
  f.fillerMask = 0x1234;
  RecomputeUnusedBitsMask(&f);
  EXPECT_EQ(f.fillerMask, 0u);
  InitColorFormatXRGB8(&f);
  f.fillerMask = 0;
  RecomputeUnusedBitsMask(&f);
  EXPECT_EQ(f.fillerMask, 0xFF000000u);
}

TEST(BaseImageFormat, WithFormatCopiesThePalette) {
  ColorFormat f;
  InitColorFormatPalette8(&f);
  // PaletteEntry is initialised in the order blue, green, red, alpha, which is why red reads back
  // as 3 below. The entry is set after the initialiser and before the image is made, since the
  // image takes its palette from this record.
  f.palette[5] = PaletteEntry{1, 2, 3, 4};
  OwnedImage image;
  ASSERT_EQ(NewBaseImageWithFormat(7, 3, &f, image.get()), 0);
  EXPECT_EQ(image->pitch, 8);
  EXPECT_EQ(image->colorFormat.palette[5].red, 3);
}

TEST(BaseImageFormat, HostileSizesFailCleanly) {
  BASEIMAGE image;
  // Zeroed first, so that the null checks on pixels and the final discard work on defined values
  // even though both constructors fail.
  std::memset(&image, 0, sizeof(image));
  EXPECT_EQ(NewBaseImageARGB8(-1, 4, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
  // At four bytes a pixel this width needs almost 8 GiB in one row, more than a 32-bit int can
  // count, so the size has to be refused rather than wrapped to a small one.
  EXPECT_EQ(NewBaseImageARGB8(0x7FFFFFFF, 1, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
  DiscardBaseImage(&image);
}

// Discarding leaves the record cleared, with null pixels and a zero pixel size. That is what lets
// a second discard, here through DiscardGraphImage, return 0 without freeing the block again.
TEST(BaseImageFormat, DiscardTwiceIsHarmless) {
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageARGB8(4, 4, &image), 0);
  EXPECT_EQ(DiscardBaseImage(&image), 0);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.colorFormat.bytesPerPixel, 0);
  EXPECT_EQ(DiscardGraphImage(&image), 0);
}

// Block sizes count partial blocks, every mip level and every cube face.
TEST(BaseImageFormat, PixelBytes) {
  // Kind 0 is counted as pitch times height. Kinds 1 and 5 are counted in 4 x 4 blocks of 8 and 16
  // bytes, and kind 8 is refused with -1. Zero mips or images count as one. For the cube map the
  // levels 8 x 8, 4 x 4 and 2 x 2 take 4, 1 and 1 blocks, so a face has 64 + 16 + 16 bytes.
  struct Case {
    int kind, width, height, pitch, mips, images;
    int64_t bytes;
  } cases[] = {
      {1, 256, 256, 0, 9, 0, 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8},
      {1, 5, 3, 0, 0, 0, 16},                         // 2 x 1 blocks
      {5, 5, 3, 0, 1, 0, 32},
      {5, 8, 8, 0, 3, 6, 6 * (64 + 16 + 16)},          // cube map with mips
      {1, 4, 4, 0, 0, 6, 6 * 8},
      {0, 3, 2, 12, 0, 0, 24},
      {0, 4, 4, 16, 3, 0, 64 + 16 + 4},
      {8, 4, 4, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    BASEIMAGE image;
    // No pixels are attached: the size is worked out from the descriptive fields alone, so null
    // pixels do no harm here.
    std::memset(&image, 0, sizeof(image));
    image.colorFormat.formatKind = (uint8_t)c.kind;
    image.width = c.width;
    image.height = c.height;
    image.pitch = c.pitch;
    image.mipCount = c.mips;
    image.imageCount = c.images;
    EXPECT_EQ(BaseImagePixelBytes(&image), c.bytes) << c.kind << " " << c.width << "x" << c.height;
  }
}

TEST(BaseImageFormat, DeriveSharesPixels) {
  OwnedImage image;
  ASSERT_EQ(NewBaseImageRGB8(10, 6, image.get()), 0);
  BASEIMAGE d;
  std::memset(&d, 0x5A, sizeof(d));
  BASEIMAGE untouched = d;
  // The rectangle is left, top, right, bottom with the last two exclusive, so 2, 1, 5, 4 gives 3 x
  // 3. The result points into the parent's block and keeps its pitch of 32, starting at byte 2 * 3
  // + 32 = 38. It owns nothing: it must not outlive the parent, and it is not discarded here.
  EXPECT_EQ(DeriveBaseImage(image.get(), 2, 1, 5, 4, &d), 0);
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.pitch, image->pitch);
  EXPECT_EQ(d.pixels, (uint8_t*)image->pixels + 2 * 3 + 1 * image->pitch);

  image->mipCount = 1;  // 0 and 1 both mean one level
  EXPECT_EQ(DeriveBaseImage(image.get(), 0, 0, 10, 6, &d), 0);
  // Put back so that the refusals below come from the rectangles and not from the mip count.
  image->mipCount = 0;

  // In order: negative left, negative top, no width, no height, right past 10, bottom past 6.
  const int refused[][4] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 3, 2}, {0, 2, 2, 2}, {0, 0, 11, 2}, {0, 0, 2, 7}};
  for (const auto& r : refused) {
    // The pattern is restored before each call, so the comparison afterwards proves that a refused
    // call writes nothing into the result.
    std::memcpy(&d, &untouched, sizeof(d));
    EXPECT_EQ(DeriveBaseImage(image.get(), r[0], r[1], r[2], r[3], &d), -1);
    EXPECT_EQ(std::memcmp(&d, &untouched, sizeof(d)), 0);
  }
  // Any rectangle would do here, as this one is valid for kind 0. The kind is set back afterwards
  // so that the record matches its pixels again when the image goes out of scope.
  image->colorFormat.formatKind = 1;
  EXPECT_EQ(DeriveBaseImage(image.get(), 0, 0, 2, 2, &d), -1);
  image->colorFormat.formatKind = 0;
}

TEST(BaseImageFormat, FillUnusedBits) {
  OwnedImage x1, xrgb;
  ASSERT_EQ(NewBaseImageX1R5G5B5(3, 2, x1.get()), 0);
  ASSERT_EQ(NewBaseImageXRGB8(3, 2, xrgb.get()), 0);
  FillRaw(x1.get(), 0x1234);
  FillRaw(xrgb.get(), 0x00123456);
  // The rectangle is given reversed; it is put in order first.
  FillUnusedBits(RECT{2, 2, 0, 0}, x1->pixels, x1->pitch, &x1->colorFormat, 1);
  // The last argument is the filler's value, moved up by the filler shift: 0xAB << 24 here, and 1
  // << 15 above, which turns 0x1234 into 0x9234. Right and bottom are exclusive, so column 2 and,
  // in this image, row 1 keep their old values.
  FillUnusedBits(RECT{0, 0, 2, 1}, xrgb->pixels, xrgb->pitch, &xrgb->colorFormat, 0xAB);
  EXPECT_EQ(GetRaw(x1.get(), 1, 1), 0x9234u);
  EXPECT_EQ(GetRaw(x1.get(), 2, 1), 0x1234u);
  EXPECT_EQ(GetRaw(xrgb.get(), 1, 0), 0xAB123456u);
  EXPECT_EQ(GetRaw(xrgb.get(), 2, 0), 0x00123456u);
  EXPECT_EQ(GetRaw(xrgb.get(), 0, 1), 0x00123456u);
}

// The product table holds value * alpha / 255 rounded down, and the divide table undoes it with
// value * 255 / alpha. The way back can lose one: 200 at alpha 128 becomes 100, and 100 * 255 /
// 128 gives 199. Alpha 0 yields 0 instead of a division by zero, and 200 * 255 / 100 = 510 is held
// at 255.
TEST(BaseImageFormat, AlphaTables) {
  EXPECT_EQ(AlphaProductTable[255][255], 255);
  EXPECT_EQ(AlphaProductTable[200][128], 200 * 128 / 255);
  EXPECT_EQ(AlphaProductTable[0][255], 0);
  EXPECT_EQ(AlphaDivideTable[10][0], 0);
  EXPECT_EQ(AlphaDivideTable[100][128], 199);
  EXPECT_EQ(AlphaDivideTable[200][100], 255);  // limited
}

// The manager's state outlives the test. The first check needs it to be uninitialised, and the
// test leaves it that way; initialising twice or terminating twice is answered with -1.
TEST(BaseImageFormat, ManagerLifecycle) {
  EXPECT_EQ(TerminateBaseImageManager(), -1);
  EXPECT_EQ(InitializeBaseImageManager(), 0);
  EXPECT_EQ(InitializeBaseImageManager(), -1);
  EXPECT_EQ(TerminateBaseImageManager(), 0);
  EXPECT_EQ(TerminateBaseImageManager(), -1);
}

}  // namespace
