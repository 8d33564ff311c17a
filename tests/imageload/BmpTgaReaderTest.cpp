// The BMP and TGA readers on hand-made files: layouts, orientations, RLE
// codes, and damaged files (short data, runs and deltas leaving the image,
// palettes and colour maps past their records).
#include <algorithm>

#include "ImageLoadTestSupport.h"

namespace {

// A BMP file: 14-byte file header, an info header of headerSize bytes, masks
// (bit fields) or palette, then the pixel bytes.
Bytes MakeBmp(int width, int height, int bitCount, int compression, const Bytes& extra, const Bytes& pixels,
              int headerSize = 40) {
  // The buffer starts with room for a 40-byte header even if headerSize is smaller, so the fixed
  // offsets below can be written. The resize afterwards cuts it to the real size, or pads a longer
  // header with zeros.
  Bytes b(14 + std::max(headerSize, 40), 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLE32(b, 14, headerSize);
  PutLE32(b, 18, (uint32_t)width);
  // A negative height keeps its two's complement bits, which is how BMP marks rows stored top
  // down.
  PutLE32(b, 22, (uint32_t)height);
  PutLE16(b, 26, 1);
  PutLE16(b, 28, bitCount);
  PutLE32(b, 30, compression);
  b.resize(14 + headerSize);
  b.insert(b.end(), extra.begin(), extra.end());
  // Has to come after the masks or palette are appended, as the size at this point is the offset
  // of the pixels: 14 + 40 + 1024 = 1078 with 256 palette entries.
  PutLE32(b, 10, (uint32_t)b.size());
  b.insert(b.end(), pixels.begin(), pixels.end());
  PutLE32(b, 2, (uint32_t)b.size());
  return b;
}

// Entries are stored as blue, green, red and a fourth byte. That byte is 0x55 so a test can see
// whether it leaks into the palette's alpha.
Bytes GrayPalette(int entries) {
  Bytes p;
  for (int i = 0; i < entries; i++) p.insert(p.end(), {(uint8_t)i, (uint8_t)i, (uint8_t)i, 0x55});
  return p;
}

// Copies the first bytes of row y. Callers pass the length they want compared, which lets them
// leave out the padding up to the pitch.
Bytes Row(const BASEIMAGE* image, int y, int bytes) {
  const uint8_t* p = (const uint8_t*)image->pixels + (int64_t)y * image->pitch;
  return Bytes(p, p + bytes);
}

TEST(BmpReader, RefusesAnythingButBM) {
  Bytes b = MakeBmp(1, 1, 24, 0, {}, Bytes(4, 0));
  // The rest of the file stays valid, so the signature is the one reason to refuse it.
  b[0] = 'X';
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadBmpImage, b, image.get()), -1);
}

TEST(BmpReader, BottomUpRowsAreReversedTopDownKeptAsStored) {
  // Three 24-bit pixels take 9 bytes and are padded to 12, so the second stored row begins at byte
  // 12.
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  OwnedImage up, down;
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(3, 2, 24, 0, {}, pixels), up.get()), 0);
  EXPECT_EQ(up->pitch, 12);
  EXPECT_EQ(up->colorFormat.redMask, 0xFF0000u);
  // With a positive height the last stored row is the top one.
  EXPECT_EQ(Row(up.get(), 0, 9), Bytes(pixels.begin() + 12, pixels.begin() + 21));
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(3, -2, 24, 0, {}, pixels), down.get()), 0);
  EXPECT_EQ(Row(down.get(), 0, 9), Bytes(pixels.begin(), pixels.begin() + 9));
}

TEST(BmpReader, ZeroAlphaOptionChoosesXRGB8OnlyWhenEveryAlphaIsZero) {
  Bytes zero(2 * 2 * 4, 0x40), some;
  // Bytes 3, 7, 11 and 15 are the alphas of the four pixels; the colours stay at 0x40.
  for (size_t i = 3; i < zero.size(); i += 4) zero[i] = 0;
  some = zero;
  // Gives the second pixel alpha 1, which is enough to keep the alpha channel.
  some[7] = 1;
  for (int option : {0, 1}) {
    SetTreatZeroAlphaBmpAsXRGB(option);
    OwnedImage a, b;
    ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 2, 32, 0, {}, zero), a.get()), 0);
    ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 2, 32, 0, {}, some), b.get()), 0);
    EXPECT_EQ(a->colorFormat.alphaMask, option ? 0u : 0xFF000000u);
    EXPECT_EQ(b->colorFormat.alphaMask, 0xFF000000u);
  }
  // The option is global and would otherwise stay on for later tests.
  SetTreatZeroAlphaBmpAsXRGB(0);
}

TEST(BmpReader, OneBitImageUnpacksToOneBytePerPixel) {
  OwnedImage image;
  // 0xA5 is 10100101 and 0xC0 adds two ones. The highest bit is the leftmost pixel, and two zero
  // bytes pad the stored row to four.
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(10, 1, 1, 0, GrayPalette(2), {0xA5, 0xC0, 0, 0}), image.get()), 0);
  // Ten one-byte pixels are rounded up to a multiple of four.
  EXPECT_EQ(image->pitch, 12);
  EXPECT_EQ(image->colorFormat.maxPaletteIndex, 15);
  // The file holds 0x55 in this place; the reader does not take it over as alpha.
  EXPECT_EQ(image->colorFormat.palette[1].alpha, 0);
  EXPECT_EQ(Row(image.get(), 0, 10), (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
}

TEST(BmpReader, V5HeaderPaletteFollowsTheHeader) {
  Bytes pal = GrayPalette(256);
  // With a 124-byte header the palette starts at 14 + 124 = 138. A reader that assumed 40 bytes
  // would miss this changed red.
  pal[4 * 7 + 2] = 0x77;  // entry 7's red
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(4, 1, 8, 0, pal, {7, 1, 2, 3}, 124), image.get()), 0);
  EXPECT_EQ(image->colorFormat.palette[7].red, 0x77);
  EXPECT_EQ(Row(image.get(), 0, 4), (Bytes{7, 1, 2, 3}));
}

TEST(BmpReader, Rle8CodesLiteralPaddingAndDelta) {
  // 3 x 7, literal a b c (+ pad), end of line, end of bitmap on a bottom-up 8 x 2 image.
  OwnedImage image;
  // The literal has three bytes, so a zero pads it to an even length; read as a code, that byte
  // would throw off what follows.
  Bytes codes = {3, 7, 0, 3, 0xA, 0xB, 0xC, 0, 0, 0, 0, 1};
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(8, 2, 8, 1, GrayPalette(256), codes), image.get()), 0);
  // The first decoded line is the bottom row. Pixels the codes never reach are 0, here columns 6
  // and 7 and the whole top row.
  EXPECT_EQ(Row(image.get(), 1, 8), (Bytes{7, 7, 7, 0xA, 0xB, 0xC, 0, 0}));
  EXPECT_EQ(Row(image.get(), 0, 8), Bytes(8, 0));
  // A delta of (2, 1) after three pixels continues at column 5 of the next row.
  OwnedImage delta;
  // The run ends at column 3, and the delta adds 2 columns and 1 row. The pixels it jumps over
  // stay 0.
  Bytes d = {3, 1, 0, 2, 2, 1, 2, 9, 0, 1};
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(8, -2, 8, 1, GrayPalette(256), d), delta.get()), 0);
  EXPECT_EQ(Row(delta.get(), 1, 8), (Bytes{0, 0, 0, 0, 0, 9, 9, 0}));
}

TEST(BmpReader, Rle4AlternatesNibbles) {
  // The run repeats 1, 2 in turn and so ends on 1. The literal takes 3, 4, 5 and leaves the last
  // nibble unused; its two bytes are already even and need no padding.
  Bytes codes = {5, 0x12, 0, 3, 0x34, 0x50, 0, 1};  // run of 5, literal of 3 nibbles
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(8, -1, 4, 2, GrayPalette(16), codes), image.get()), 0);
  EXPECT_EQ(image->pitch, 8);
  EXPECT_EQ(Row(image.get(), 0, 8), (Bytes{1, 2, 1, 2, 1, 3, 4, 5}));
}

TEST(BmpReader, BitFieldsPickTheirFormatOrConvertToRgb8) {
  // Three little-endian masks, red, green, blue, placed right after the 40-byte header.
  auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
    Bytes m(12);
    PutLE32(m, 0, r);
    PutLE32(m, 4, g);
    PutLE32(m, 8, b);
    return m;
  };
  OwnedImage x555, r565, plain16, converted, narrow;
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 3, masks(0x7C00, 0x3E0, 0x1F), Bytes(4, 0)), x555.get()), 0);
  EXPECT_EQ(x555->colorFormat.fillerMask, 0x8000u);
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 3, masks(0xF800, 0x7E0, 0x1F), Bytes(4, 0)), r565.get()), 0);
  EXPECT_EQ(r565->colorFormat.greenMask, 0x7E0u);
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 0, {}, Bytes(4, 0)), plain16.get()), 0);
  // Without bit fields, 16-bit pixels are taken as five bits per channel.
  EXPECT_EQ(plain16->colorFormat.redMask, 0x7C00u);
  // 4-bit channels have no format of their own: 24-bit colour, channels scaled to the full range.
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 3, masks(0xF00, 0xF0, 0xF), {0x21, 0x0F, 0, 0}),
                       converted.get()),
            0);
  EXPECT_EQ(converted->colorFormat.bytesPerPixel, 3);
  // Two 3-byte pixels take 6 bytes, rounded up to 8.
  EXPECT_EQ(converted->pitch, 8);
  // The first pixel is 0x0F21: red F, green 2, blue 1. Times 17 they become FF, 22 and 11.
  EXPECT_EQ(Row(converted.get(), 0, 3), (Bytes{0x11, 0x22, 0xFF}));  // B, G, R
  // 32-bit masks over 16-bit pixels are not read as 32-bit pixels.
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 3, masks(0xFF0000, 0xFF00, 0xFF), Bytes(4, 0)),
                       narrow.get()),
            0);
  EXPECT_EQ(narrow->colorFormat.bytesPerPixel, 3);
}

TEST(BmpReader, SizeOnlyGivesStrideOrZeroPitchForConvertedLayouts) {
  OwnedImage plain, converted;
  // The last argument asks for size and format only, so no pixels are allocated and the pitch is
  // that of the stored rows.
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(3, 2, 24, 0, {}, Bytes(24, 0)), plain.get(), 1), 0);
  EXPECT_EQ(plain->pitch, 12);
  EXPECT_EQ(plain->pixels, nullptr);
  Bytes m(12);
  PutLE32(m, 0, 0xF00);
  PutLE32(m, 4, 0xF0);
  PutLE32(m, 8, 0xF);
  ASSERT_EQ(DecodeWith(ReadBmpImage, MakeBmp(2, 1, 16, 3, m, Bytes(4, 0)), converted.get(), 1), 0);
  // These masks need a conversion to 24 bits, and no pitch is given for it in this mode.
  EXPECT_EQ(converted->pitch, 0);
}

TEST(BmpReader, DamagedFilesAreRefused) {
  Bytes cutPalette = MakeBmp(4, 1, 8, 0, GrayPalette(256), {});
  // The palette would run from byte 54 to 1078, so the file ends inside it.
  cutPalette.resize(300);
  // Most rows break one limit of a small image: 24 bytes are needed and 23 are there, or a run of
  // 9 meets a row of 4. The reader must return -1 and not a partly filled image.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"short pixel data", MakeBmp(3, 2, 24, 0, {}, Bytes(23, 0))},
      {"RLE run past the row", MakeBmp(4, 1, 8, 1, GrayPalette(256), {9, 1, 0, 1})},
      {"RLE rows past the image", MakeBmp(4, 1, 8, 1, GrayPalette(256), {0, 0, 2, 1, 0, 1})},
      {"RLE delta leaving the image", MakeBmp(4, 2, 8, 1, GrayPalette(256), {0, 2, 9, 0, 0, 1})},
      {"RLE literal past the data", MakeBmp(8, 1, 8, 1, GrayPalette(256), {0, 6, 1, 2})},
      {"RLE without end of bitmap", MakeBmp(4, 1, 8, 1, GrayPalette(256), {2, 1})},
      {"RLE4 run past the row", MakeBmp(4, 1, 4, 2, GrayPalette(16), {9, 0x11, 0, 1})},
      {"12-byte core header", MakeBmp(1, 1, 24, 0, {}, Bytes(4, 0), 12)},
      {"palette past the end of the file", cutPalette},
      {"zero width", MakeBmp(0, 1, 24, 0, {}, Bytes(4, 0))},
      {"JPEG inside BMP", MakeBmp(1, 1, 0, 4, {}, Bytes(4, 0))},
  };
  for (const Case& c : cases) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadBmpImage, c.file, image.get()), -1) << c.what;
  }
}

// ---------------------------------------------------------------------------
// TGA
// ---------------------------------------------------------------------------

struct TgaFile {
  // The defaults describe an uncompressed 2 x 2 true-colour image with the bottom row first. It
  // needs 12 data bytes, which the test has to supply.
  int type = 2, mapType = 0, mapFirst = 0, mapLength = 0, mapBits = 0;
  int xOrigin = 0, width = 2, height = 2, depth = 24, descriptor = 0;
  Bytes id, map, data;
  bool footer = false;
  uint32_t extensionOffset = 0;
  Bytes Build() const {
    Bytes b(18, 0);
    b[0] = (uint8_t)id.size();
    b[1] = (uint8_t)mapType;
    b[2] = (uint8_t)type;
    PutLE16(b, 3, mapFirst);
    PutLE16(b, 5, mapLength);
    b[7] = (uint8_t)mapBits;
    PutLE16(b, 8, xOrigin);
    PutLE16(b, 12, width);
    PutLE16(b, 14, height);
    b[16] = (uint8_t)depth;
    b[17] = (uint8_t)descriptor;
    // The format fixes this order: ID, colour map, then pixels.
    for (const Bytes* part : {&id, &map, &data}) b.insert(b.end(), part->begin(), part->end());
    if (footer) {
      AppendLE32(b, extensionOffset);
      AppendLE32(b, 0);
      const char mark[] = "TRUEVISION-XFILE.";
      // 18 bytes, because the terminating zero belongs to the mark. With the two offsets the
      // footer is 26 bytes long.
      b.insert(b.end(), mark, mark + 18);
    }
    return b;
  }
};

TEST(TgaReader, OriginsGiveTopDownLeftToRightRows) {
  const Bytes rows = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};  // two rows of two 24-bit pixels
  struct {
    int descriptor;
    // The expected top row. Bit 0x20 means the first stored row is the top one, bit 0x10 that the
    // columns run right to left.
    Bytes top;
  } cases[] = {{0x00, {3, 3, 3, 4, 4, 4}}, {0x20, {1, 1, 1, 2, 2, 2}}, {0x30, {2, 2, 2, 1, 1, 1}},
               {0x10, {4, 4, 4, 3, 3, 3}}};
  for (const auto& c : cases) {
    TgaFile t;
    t.descriptor = c.descriptor;
    t.data = rows;
    OwnedImage image;
    ASSERT_EQ(DecodeWith(ReadTgaImage, t.Build(), image.get()), 0);
    EXPECT_EQ(Row(image.get(), 0, 6), c.top) << "descriptor " << c.descriptor;
  }
}

TEST(TgaReader, SixteenBitsAreX1R5G5B5AndThirtyTwoKeepAlpha) {
  TgaFile t16;
  t16.depth = 16;
  // The top bit of each pixel is set and still counts as filler, not as alpha.
  t16.data = Bytes(8, 0xFF);
  OwnedImage a, b;
  ASSERT_EQ(DecodeWith(ReadTgaImage, t16.Build(), a.get()), 0);
  EXPECT_EQ(a->colorFormat.fillerMask, 0x8000u);
  EXPECT_EQ(a->colorFormat.alphaWidth, 0);
  TgaFile t32;
  t32.depth = 32;
  t32.data = Bytes(16, 0x80);
  // Size only: the pitch is 2 * 4 = 8 and no pixels are allocated.
  ASSERT_EQ(DecodeWith(ReadTgaImage, t32.Build(), b.get(), 1), 0);
  EXPECT_EQ(b->colorFormat.alphaMask, 0xFF000000u);
  EXPECT_EQ(b->pitch, 8);
  EXPECT_EQ(b->pixels, nullptr);
}

TEST(TgaReader, ColourMapEntriesStartAtTheFirstIndex) {
  TgaFile t;
  t.type = 9;
  t.mapType = 1;
  // The file stores four entries, numbered 2 to 5, so pixel value 5 is at place 5 - 2 = 3, the
  // colour 0x4444.
  t.mapFirst = 2;
  t.mapLength = 4;
  t.mapBits = 16;
  t.depth = 8;
  t.map = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
  // In 0x83 the top bit marks a run and the low bits hold the length less one.
  t.data = {0x83, 5};  // four pixels of entry 5, the file's fourth entry
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadTgaImage, t.Build(), image.get()), 0);
  // Two pixels of two bytes: the image holds the map's colours, not the indices.
  EXPECT_EQ(image->pitch, 4);
  EXPECT_EQ(Row(image.get(), 0, 4), (Bytes{0x44, 0x44, 0x44, 0x44}));
}

TEST(TgaReader, TrueColourFileSkipsItsColourMap) {
  TgaFile t;
  t.mapType = 1;
  t.mapLength = 3;
  t.mapBits = 24;
  // The nine map bytes lie before the pixels. Had they not been skipped, the top row would start
  // with EE.
  t.map = Bytes(9, 0xEE);
  t.descriptor = 0x20;
  t.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadTgaImage, t.Build(), image.get()), 0);
  EXPECT_EQ(Row(image.get(), 0, 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(TgaReader, FooterBoundsTheRunLengthData) {
  TgaFile t;
  t.type = 10;
  t.descriptor = 0x20;
  // One packet fills all four pixels and so crosses from the first row into the second.
  t.data = {0x83, 9, 8, 7};
  // The extension offset may be 0 or, as with 1234, lie beyond this 48-byte file; the pixels
  // decode the same either way.
  for (uint32_t extension : {0u, 1234u}) {
    t.footer = true;
    t.extensionOffset = extension;
    OwnedImage image;
    ASSERT_EQ(DecodeWith(ReadTgaImage, t.Build(), image.get()), 0) << extension;
    EXPECT_EQ(Row(image.get(), 1, 6), (Bytes{9, 8, 7, 9, 8, 7}));
  }
}

TEST(TgaReader, DamagedOrRefusedFiles) {
  // Starts from a file with the full 12 data bytes and applies one case's change to it before
  // building.
  auto with = [](auto change) {
    TgaFile t;
    t.data = Bytes(12, 1);
    change(t);
    return t.Build();
  };
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"X origin 10", with([](TgaFile& t) { t.xOrigin = 10; })},
      {"height 40000", with([](TgaFile& t) { t.height = 40000; })},
      {"type 3", with([](TgaFile& t) { t.type = 3; })},
      {"8-bit true colour", with([](TgaFile& t) { t.depth = 8; })},
      {"short raw data", with([](TgaFile& t) { t.data.resize(11); })},
      {"packet past the last pixel", with([](TgaFile& t) {
         t.type = 10;
         // A run of 5 pixels for an image of 4.
         t.data = {0x84, 1, 2, 3};
       })},
      {"packets ending early", with([](TgaFile& t) {
         t.type = 10;
         // Two pixels, and then the data ends with two still missing.
         t.data = {0x81, 1, 2, 3};
       })},
      {"raw packet past the data", with([](TgaFile& t) {
         t.type = 10;
         // A raw packet of 4 pixels needs 12 bytes, but 3 follow.
         t.data = {0x03, 1, 2, 3};
       })},
      {"colour map past 256 entries", with([](TgaFile& t) {
         t.type = 1;
         t.mapType = 1;
         // 250 + 10 = 260 goes past the 256 entries, although the map's 30 bytes are there.
         t.mapFirst = 250;
         t.mapLength = 10;
         t.mapBits = 24;
         t.map = Bytes(30, 0);
         t.data = Bytes(4, 0);
       })},
      {"colour map past the end", with([](TgaFile& t) {
         t.type = 1;
         t.mapType = 1;
         // 200 entries of 3 bytes need 600 bytes, and the file holds 30.
         t.mapLength = 200;
         t.mapBits = 24;
         t.map = Bytes(30, 0);
         t.data = {};
       })},
  };
  for (const Case& c : cases) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(ReadTgaImage, c.file, image.get()), -1) << c.what;
  }
}

}  // namespace
