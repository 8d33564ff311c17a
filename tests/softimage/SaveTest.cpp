// The BMP and DDS writers: byte layouts of the files, what ImageMagick makes of
// them, refusals that leave the target alone, and writes that fall short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "KvFile.h"
#include "KvMemory.h"
#include "SoftImageTestSupport.h"

using namespace kvtest;

namespace {

// 3 x 2 ARGB8 with six distinct colours, row 0 red/green/blue, row 1 white/black/grey.
void MakeSixColours(OwnedImage& img) {
  // ASSERT_EQ can only be used in a function returning void, which is why the image comes in by
  // reference.
  ASSERT_EQ(NewBaseImageARGB8(3, 2, img.get()), 0);
  // The grey has alpha 0x80. A 24-bit BMP has no room for it, so the colour must come out as plain
  // 128, 128, 128, neither blended nor scaled.
  const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0x80808080};
  for (int i = 0; i < 6; i++) SetPixel32(img.get(), i % 3, i / 3, colours[i]);
}

// The txt: output has one line per pixel, such as "2,0: (0,0,255)", so callers search it for
// position and colour together. The depth of 8 keeps values within 0 to 255.
std::string MagickPixels(const std::string& file) {
  return CommandOutput(std::string(kConvert) + " " + file + " -depth 8 txt:-");
}

}  // namespace

TEST(SaveBmp, ArgbImageBecomes24BitBottomUp) {
  ScopedTempDir dir("kv-save");
  OwnedImage img;
  MakeSixColours(img);
  ASSERT_EQ(StoreBaseImageAsBmpW(u"six.bmp", img.get()), 0);
  std::vector<uint8_t> f = ReadFileBytes("six.bmp");
  // 54 header bytes plus two rows of 12: three pixels take 9 bytes, and BMP rows are padded to a
  // multiple of 4.
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(Le32(f, 2), 78u);
  EXPECT_EQ(Le32(f, 6), 0u);
  // Pixel data starts right after the 14-byte file header and the 40-byte info header, as there is
  // no palette.
  EXPECT_EQ(Le32(f, 10), 54u);
  EXPECT_EQ(Le32(f, 14), 40u);
  EXPECT_EQ(Le32(f, 18), 3u);
  // A positive height marks the rows as stored bottom-up, which the row checks below rely on.
  EXPECT_EQ(Le32(f, 22), 2u);
  EXPECT_EQ(Le16(f, 26), 1u);
  EXPECT_EQ(Le16(f, 28), 24u);
  // Compression, image size, resolution and colour counts are all left at zero, which is valid for
  // an uncompressed BMP.
  for (int i = 30; i < 54; i++) EXPECT_EQ(f[i], 0) << "header byte " << i;
  // First stored row is the image's bottom row: white, black, grey, then 3 zero bytes.
  const std::vector<uint8_t> bottom = {255, 255, 255, 0, 0, 0, 0x80, 0x80, 0x80, 0, 0, 0};
  // Bytes are in blue, green, red order, so the red pixel reads 0, 0, 255.
  const std::vector<uint8_t> top = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 66), bottom);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 66, f.end()), top);

  // The skip stands after the byte checks, so those still count on a machine without ImageMagick.
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  EXPECT_EQ(CommandOutput(std::string(kIdentify) + " -format '%m %w %h %z' six.bmp"), "BMP3 3 2 8");
  const std::string txt = MagickPixels("six.bmp");
  EXPECT_NE(txt.find("0,0: (255,0,0)"), std::string::npos) << txt;
  EXPECT_NE(txt.find("2,0: (0,0,255)"), std::string::npos) << txt;
  // ImageMagick counts rows from the top, so finding the grey at row 1 shows that the bottom-up
  // order was understood.
  EXPECT_NE(txt.find("2,1: (128,128,128)"), std::string::npos) << txt;
}

TEST(SaveBmp, PaletteImageBecomes8Bit) {
  ScopedTempDir dir("kv-save");
  OwnedImage img;
  ASSERT_EQ(NewBaseImagePAL8(5, 1, img.get(), 1), 0);  // palette entries with alpha 255
  // Blue rises with the index, green falls and red stays at 7, so a swapped channel or a shifted
  // entry shows up.
  for (int i = 0; i < 256; i++) img->colorFormat.palette[i] = PaletteEntry{(uint8_t)i, (uint8_t)(255 - i), 7, 255};
  for (int x = 0; x < 5; x++) ((uint8_t*)img->pixels)[x] = (uint8_t)(x * 10);
  ASSERT_EQ(StoreBaseImageAsBmp("pal.bmp", img.get()), 0);
  std::vector<uint8_t> f = ReadFileBytes("pal.bmp");
  // 54 header bytes, 256 palette entries of 4 bytes (1024), then one row of 5 indices padded to 8.
  // The pixels therefore start at 54 + 1024 = 1078.
  ASSERT_EQ(f.size(), 1086u);
  EXPECT_EQ(Le32(f, 2), 1086u);
  EXPECT_EQ(Le32(f, 10), 1078u);
  EXPECT_EQ(Le16(f, 28), 8u);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(f[54 + i * 4], i);
    EXPECT_EQ(f[55 + i * 4], 255 - i);
    EXPECT_EQ(f[56 + i * 4], 7);
    ASSERT_EQ(f[57 + i * 4], 0) << "palette alpha is not written";
  }
  // The indices are stored unchanged, not looked up in the palette, and three zero bytes fill the
  // row.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1078, f.end()), (std::vector<uint8_t>{0, 10, 20, 30, 40, 0, 0, 0}));
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  EXPECT_EQ(CommandOutput(std::string(kIdentify) + " -format '%m %w %h' pal.bmp"), "BMP3 5 1");
  // Index 20: blue 20, green 235, red 7.
  EXPECT_NE(MagickPixels("pal.bmp").find("2,0: (7,235,20)"), std::string::npos);
}

TEST(SaveBmp, SixteenBitAndOtherLayouts) {
  ScopedTempDir dir("kv-save");
  struct Case {
    const char* name;
    // The maker for each layout, so one loop can run through all of them.
    int (*make)(int, int, BASEIMAGE*);
    // The pixel as a number in the source layout; the loop copies its low bytesPerPixel bytes into
    // the image.
    uint32_t raw;
    uint8_t b, g, r;
  } cases[] = {
      {"R5G6B5 white", NewBaseImageR5G6B5, 0xFFFF, 0xF8, 0xFC, 0xF8},
      {"R5G6B5 red", NewBaseImageR5G6B5, 0xF800, 0, 0, 0xF8},
      {"X1R5G5B5 green", NewBaseImageX1R5G5B5, 0x03E0, 0, 0xF8, 0},
      {"ARGB4 blue", NewBaseImageARGB4, 0xF00F, 0xF0, 0, 0},
      {"RGB8", NewBaseImageRGB8, 0x112233, 0x33, 0x22, 0x11},
      {"ABGR8", NewBaseImageABGR8, 0xFF112233, 0x11, 0x22, 0x33},
      {"XRGB8", NewBaseImageXRGB8, 0x00445566, 0x66, 0x55, 0x44},
  };
  // Narrow channels are shifted up to 8 bits and the low bits stay zero, so full intensity does
  // not reach 255: 31 << 3 is 0xF8 for 5 bits, 63 << 2 is 0xFC for 6 and 15 << 4 is 0xF0 for 4.
  // The 8-bit layouts only have their channels put in order: ABGR8 0xFF112233 has blue 0x11 and
  // red 0x33.
  for (const Case& c : cases) {
    OwnedImage img;
    ASSERT_EQ(c.make(1, 1, img.get()), 0) << c.name;
    std::memcpy(img->pixels, &c.raw, img->colorFormat.bytesPerPixel);
    ASSERT_EQ(StoreBaseImageAsBmpW(u"one.bmp", img.get()), 0) << c.name;
    std::vector<uint8_t> f = ReadFileBytes("one.bmp");
    // 54 header bytes, one pixel of 3 bytes and one byte of row padding, which is checked as
    // f[57].
    ASSERT_EQ(f.size(), 58u) << c.name;
    EXPECT_EQ(f[54], c.b) << c.name;
    EXPECT_EQ(f[55], c.g) << c.name;
    EXPECT_EQ(f[56], c.r) << c.name;
    EXPECT_EQ(f[57], 0) << c.name;
  }
}

TEST(SaveBmp, UnsupportedDepthWritesNothing) {
  ScopedTempDir dir("kv-save");
  WriteFileBytes("keep.bmp", {1, 2, 3});
  OwnedImage img;
  ASSERT_EQ(NewBaseImageARGBF32(2, 2, img.get()), 0);
  // The BMP writer returns 0 for a float image although it writes nothing, so a caller cannot take
  // 0 as proof that a file exists. The DDS writer differs: it returns -1 for layouts it refuses.
  EXPECT_EQ(StoreBaseImageAsBmpW(u"keep.bmp", img.get()), 0);
  EXPECT_EQ(ReadFileBytes("keep.bmp"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(StoreBaseImageAsBmpW(u"none.bmp", img.get()), 0);
  EXPECT_FALSE(std::filesystem::exists("none.bmp"));
}

TEST(SaveDds, SingleArgbImage) {
  ScopedTempDir dir("kv-save");
  OwnedImage img;
  ASSERT_EQ(NewBaseImageARGB8(2, 2, img.get()), 0);
  const uint32_t px[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00FFFFFF};
  for (int i = 0; i < 4; i++) SetPixel32(img.get(), i % 2, i / 2, px[i]);
  ASSERT_EQ(StoreBaseImageAsDds("one.dds", img.get()), 0);
  std::vector<uint8_t> f = ReadFileBytes("one.dds");
  // The 4-byte magic and the 124-byte header make 128; four pixels of 4 bytes follow.
  ASSERT_EQ(f.size(), 128u + 16u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "DDS ");
  struct Field {
    int offset;
    // Height and width are at 12 and 16, the row size 2 x 4 = 8 at 20, and the four ARGB8 channel
    // masks from 92 to 104.
    uint32_t value;
  } fields[] = {{4, 124}, {8, 0x100F}, {12, 2}, {16, 2}, {20, 8}, {28, 0}, {76, 32}, {80, 0x41}, {84, 0},
                {88, 32}, {92, 0xFF0000}, {96, 0xFF00}, {100, 0xFF}, {104, 0xFF000000}, {108, 0x1002}, {112, 0}};
  for (const Field& fl : fields) EXPECT_EQ(Le32(f, fl.offset), fl.value) << "offset " << fl.offset;
  for (int at : {24, 32, 40, 60, 72, 116, 120, 124}) EXPECT_EQ(Le32(f, at), 0u) << "offset " << at;
  // Rows are stored top-down and pixels keep their 32-bit value, alpha included, unlike in the BMP
  // files.
  for (int i = 0; i < 4; i++) EXPECT_EQ(Le32(f, 128 + i * 4), px[i]);

  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick not installed";
  EXPECT_EQ(CommandOutput(std::string(kIdentify) + " -format '%m %w %h' one.dds"), "DDS 2 2");
  const std::string txt = CommandOutput(std::string(kConvert) + " one.dds -depth 8 txt:-");
  EXPECT_NE(txt.find("0,0: (255,0,0,255)"), std::string::npos) << txt;
  EXPECT_NE(txt.find("1,0: (0,255,0,128)"), std::string::npos) << txt;
  EXPECT_NE(txt.find("0,1: (0,0,255,64)"), std::string::npos) << txt;
}

TEST(SaveDds, PixelFormatLabels) {
  ScopedTempDir dir("kv-save");
  struct Case {
    const char* name;
    int channels, bits, isFloat;
    // Expected pixel-format fields. With flags 4 the fourCC number alone names the format and the
    // bit count and masks are zero; with 0x40 it is the other way round.
    uint32_t flags, fourCC, bitCount, r, g, b, a;
  } cases[] = {
      {"R16F", 1, 16, 1, 4, 111, 0, 0, 0, 0, 0},         {"G16R16F", 2, 16, 1, 4, 112, 0, 0, 0, 0, 0},
      {"A16B16G16R16F", 4, 16, 1, 4, 113, 0, 0, 0, 0, 0}, {"R32F", 1, 32, 1, 4, 114, 0, 0, 0, 0, 0},
      {"G32R32F", 2, 32, 1, 4, 115, 0, 0, 0, 0, 0},      {"A32B32G32R32F", 4, 32, 1, 4, 116, 0, 0, 0, 0, 0},
      {"L16", 1, 16, 0, 4, 81, 0, 0, 0, 0, 0},           {"G16R16", 2, 16, 0, 4, 34, 0, 0, 0, 0, 0},
      {"A16B16G16R16", 4, 16, 0, 4, 36, 0, 0, 0, 0, 0},  {"L8", 1, 8, 0, 0x40, 0, 8, 0xFF, 0, 0, 0},
      {"A8L8", 2, 8, 0, 0x40, 0, 16, 0xFF00, 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    OwnedImage img;
    ColorFormat format;
    ASSERT_EQ(InitColorFormatFromMasks(&format, 0, 0, 0, 0, 0, c.channels, c.bits, c.isFloat), 0);
    ASSERT_EQ(NewBaseImageWithFormat(3, 1, &format, img.get()), 0) << c.name;
    // There is only one row, so the pitch covers the whole image, including bytes past the third
    // pixel that must not reach the file.
    std::memset(img->pixels, 0x5A, (size_t)img->pitch);
    ASSERT_EQ(StoreBaseImageAsDdsW(u"fmt.dds", img.get(), 0, 1), 0) << c.name;
    std::vector<uint8_t> f = ReadFileBytes("fmt.dds");
    // Bytes per pixel: G16R16F has 2 x 16 / 8 = 4, so its row is 12 bytes and the file 140.
    const uint32_t bpp = c.channels * c.bits / 8;
    ASSERT_EQ(f.size(), 128u + 3 * bpp) << c.name;
    EXPECT_EQ(Le32(f, 20), 3 * bpp) << c.name;
    EXPECT_EQ(Le32(f, 80), c.flags) << c.name;
    EXPECT_EQ(Le32(f, 84), c.fourCC) << c.name;
    EXPECT_EQ(Le32(f, 88), c.bitCount) << c.name;
    EXPECT_EQ(Le32(f, 92), c.r) << c.name;
    EXPECT_EQ(Le32(f, 96), c.g) << c.name;
    EXPECT_EQ(Le32(f, 100), c.b) << c.name;
    EXPECT_EQ(Le32(f, 104), c.a) << c.name;
    // Even the four-channel formats give 0x1000 here, while the ARGB8 image above gives 0x1002.
    EXPECT_EQ(Le32(f, 108), 0x1000u) << c.name;
  }
}

TEST(SaveDds, CubeMapWithLevelsPadsSmallLevels) {
  ScopedTempDir dir("kv-save");
  OwnedImage faces[12];  // face-major: face 0 level 0, face 0 level 1, face 1 level 0, ...
  // These are copies of the image structs that point at the same pixels, laid side by side because
  // the writer takes one array. The faces must stay alive until the store is done.
  BASEIMAGE records[12];
  for (int i = 0; i < 12; i++) {
    ASSERT_EQ(NewBaseImageARGB8(1, 1, faces[i].get()), 0);
    // Each record gets its own value, so a wrong order shows: record 7, face 3 level 1, holds
    // 0x01020307.
    SetPixel32(faces[i].get(), 0, 0, 0x01020300u + i);
    records[i] = faces[i].image;
  }
  ASSERT_EQ(StoreBaseImageAsDdsW(u"cube.dds", records, 1, 2), 0);
  std::vector<uint8_t> f = ReadFileBytes("cube.dds");
  // Six faces of two levels, each taking 8 bytes although a 1 x 1 image has only 4.
  ASSERT_EQ(f.size(), 128u + 6 * 2 * 8);
  EXPECT_EQ(Le32(f, 8), 0x2100Fu);
  EXPECT_EQ(Le32(f, 28), 2u);
  EXPECT_EQ(Le32(f, 108), 0x401008u | 0x2);
  // The cube-map bit 0x200 together with the six face bits, 0xFC00.
  EXPECT_EQ(Le32(f, 112), 0xFE00u);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(Le32(f, 128 + i * 8), 0x01020300u + i);
    EXPECT_EQ(Le32(f, 132 + i * 8), 0u) << "padding after record " << i;
  }
  // Rows are written without the pitch's padding bytes.
  OwnedImage wide;
  ASSERT_EQ(NewBaseImageRGB8(3, 2, wide.get()), 0);  // pitch 12 for 9 bytes
  std::memset(wide->pixels, 0xAB, 24);
  ASSERT_EQ(StoreBaseImageAsDdsW(u"rgb.dds", wide.get(), 0, 1), 0);
  // Two rows of 9 bytes; with the pitch padding it would have been 24.
  EXPECT_EQ(ReadFileBytes("rgb.dds").size(), 128u + 18u);
}

TEST(SaveDds, RefusalsLeaveTheFileAlone) {
  ScopedTempDir dir("kv-save");
  WriteFileBytes("keep.dds", {9, 9});
  struct Case {
    int channels, bits, isFloat;
  } cases[] = {{3, 32, 1}, {3, 16, 1}, {4, 8, 1}, {3, 16, 0}};
  for (const Case& c : cases) {
    OwnedImage img;
    ColorFormat format;
    ASSERT_EQ(InitColorFormatFromMasks(&format, 0, 0, 0, 0, 0, c.channels, c.bits, c.isFloat), 0);
    ASSERT_EQ(NewBaseImageWithFormat(1, 1, &format, img.get()), 0);
    EXPECT_EQ(StoreBaseImageAsDdsW(u"keep.dds", img.get(), 0, 1), -1);
    EXPECT_EQ(ReadFileBytes("keep.dds"), (std::vector<uint8_t>{9, 9}));
  }
}

TEST(Save, FolderThatDoesNotExistFails) {
  ScopedTempDir dir("kv-save");
  OwnedImage img;
  MakeSixColours(img);
  EXPECT_EQ(StoreBaseImageAsBmpW(u"missing/six.bmp", img.get()), -1);
  EXPECT_EQ(StoreBaseImageAsDdsW(u"missing/six.dds", img.get(), 0, 1), -1);
  // The same image is stored without error under a plain name, so the failures above come from the
  // folder and not from the image.
  EXPECT_EQ(StoreBaseImageAsBmpN("six.bmpXYZ", 7, img.get()), 0);  // only the first 7 units name the file
  EXPECT_TRUE(std::filesystem::exists("six.bmp"));
  EXPECT_EQ(StoreBaseImageAsDdsN("six.ddsXYZ", 7, img.get()), 0);
  EXPECT_TRUE(std::filesystem::exists("six.dds"));
}

// A file-size limit makes the write fall short: the writers report it.
TEST(Save, ShortWriteIsAFailure) {
  ScopedTempDir dir("kv-save");
  OwnedImage img;
  // Large enough for both formats to pass the limit of 1000 bytes: the DDS pixels take 64 x 64 x 4
  // = 16384 bytes and the BMP rows 64 x 192 = 12288.
  ASSERT_EQ(NewBaseImageARGB8(64, 64, img.get()), 0);
  std::memset(img->pixels, 0x11, (size_t)img->pitch * 64);
  // Starting from 0, the success value, means that only a -1 returned by each writer satisfies the
  // checks.
  int bmp = 0, dds = 0;
  WithFileSizeLimit(1000, [&] {
    bmp = StoreBaseImageAsBmpW(u"big.bmp", img.get());
    dds = StoreBaseImageAsDdsW(u"big.dds", img.get(), 0, 1);
  });
  EXPECT_EQ(bmp, -1);
  EXPECT_EQ(dds, -1);
}
