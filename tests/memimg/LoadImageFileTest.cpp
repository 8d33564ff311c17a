// Loading image files straight into software-renderer images: files made by
// ImageMagick, the layout chosen from the file and the caller's flags, and the
// run table ready for transparent draws.
#include "../imageload/ImageLoadTestSupport.h"
#include "MemImgTestUtil.h"

namespace {

// Widens byte by byte without decoding UTF-8, so it holds for ASCII paths only.
std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

class LoadImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, though TearDown still runs.
    ASSERT_FALSE(Convert().empty()) << "ImageMagick is needed (scripts/setup installs it)";
    memimg_test::ResetSettings();
  }
  // Reached after failed loads too, which is why img starts out zeroed.
  void TearDown() override { MemImg_Release(&img); }

  // Output names in the command are relative and land in the fixture folder, where the tests then
  // look them up with folder / name.
  bool Make(const std::string& command) { return folder.Run(Convert() + " " + command); }

  FixtureFolder folder;
  MEMIMG img{};
};

// PNG colour type 2 forces truecolour without alpha; a picture of so few colours might otherwise
// be written with a palette, and the load would take another route.
TEST_F(LoadImageFile, RgbFileBecomesAPlainStoreWithTheTransparentColourInItsLayout) {
  // Row 0: magenta, white, magenta; row 1: black, magenta, black.
  ASSERT_TRUE(Make("-size 3x2 xc:black -fill magenta -draw 'point 0,0' -draw 'point 2,0' -draw 'point 1,1' "
                   "-fill white -draw 'point 1,0' -define png:color-type=2 rgb.png"));
  ASSERT_EQ(MemImg_LoadImageFile(Wide(folder / "rgb.png").c_str(), &img, 0xFF00FF, MEMIMG_COLOR_XRGB8, 0), 0);
  ASSERT_TRUE(MemImg_IsValid(&img));
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.store->colorType, MEMIMG_COLOR_XRGB8);
  EXPECT_EQ(img.store->usePalette, 0);
  EXPECT_EQ(img.store->useAlpha, 0);
  // Only the low 24 bits carry the colour, so the top byte is left out of this and the pixel
  // checks.
  EXPECT_EQ(static_cast<uint32_t>(img.store->transparentColor) & 0xFFFFFF, 0xFF00FFu);
  EXPECT_EQ(MemImg_ReadPixel(&img, 1, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(MemImg_ReadPixel(&img, 0, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.store->useTransparentColor, 1);
  EXPECT_EQ(img.store->runTableValid, 1);
}

TEST_F(LoadImageFile, SixteenBitStorePacksTheTransparentColour) {
  ASSERT_TRUE(Make("-size 2x2 xc:white -define png:color-type=2 w.png"));
  ASSERT_EQ(MemImg_LoadImageFile(Wide(folder / "w.png").c_str(), &img, 0xFF0000, MEMIMG_COLOR_RGB565, 0), 0);
  EXPECT_EQ(img.store->colorType, MEMIMG_COLOR_RGB565);
  // Full red 0xFF0000 fills just the top five bits in R5G6B5.
  EXPECT_EQ(img.store->transparentColor, 0xF800);
  EXPECT_EQ(MemImg_ReadPixel(&img, 1, 1), 0xFFFFu);
}

TEST_F(LoadImageFile, AlphaFileGetsAnAlphaStoreWithItsPremultipliedPlane) {
  // The expression makes alpha 0, 1/3, 2/3 and 1 across the four columns. Only the ends are
  // checked, as they convert to 0 and 255 without rounding.
  ASSERT_TRUE(Make("-size 4x1 xc:red -alpha set -channel A -fx 'i/3' +channel -define png:color-type=6 a.png"));
  ASSERT_EQ(MemImg_LoadImageFile(Wide(folder / "a.png").c_str(), &img, 0, MEMIMG_COLOR_XRGB8, 0), 0);
  EXPECT_EQ(img.store->useAlpha, 1);
  EXPECT_EQ(img.store->premultipliedValid, 1);
  EXPECT_EQ(MemImg_ReadPixel(&img, 0, 0) >> 24, 0u);
  EXPECT_EQ(MemImg_ReadPixel(&img, 3, 0) >> 24, 255u);
}

TEST_F(LoadImageFile, PaletteFileKeepsOrDropsItsPaletteAsAsked) {
  ASSERT_TRUE(Make("-size 4x1 xc:blue -fill lime -draw 'point 1,0' -colors 4 PNG8:p.png"));
  const std::u16string path = Wide(folder / "p.png");

  ASSERT_EQ(MemImg_LoadImageFile(path.c_str(), &img, 0, MEMIMG_COLOR_XRGB8, 0), 0);
  EXPECT_EQ(img.store->usePalette, 0);
  EXPECT_EQ(MemImg_ReadPixel(&img, 0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(MemImg_ReadPixel(&img, 1, 0) & 0xFFFFFF, 0x00FF00u);
  // The second load reuses img, so the first store must be given back before its pointer is
  // overwritten.
  MemImg_Release(&img);

  // The last argument asks for the palette to be kept. The stored key is then 0, not the 0x0000FF
  // passed in.
  ASSERT_EQ(MemImg_LoadImageFile(path.c_str(), &img, 0x0000FF, MEMIMG_COLOR_XRGB8, 1), 0);
  EXPECT_EQ(img.store->usePalette, 1);
  EXPECT_EQ(img.store->transparentColor, 0);
  // These are palette indexes, and their order is up to the file's writer, so only their being
  // different is checked.
  EXPECT_NE(MemImg_ReadPixel(&img, 0, 0), MemImg_ReadPixel(&img, 1, 0));
}

TEST_F(LoadImageFile, ScreenTypeIsTakenForTypeMinusOne) {
  ASSERT_TRUE(Make("-size 1x1 xc:gray s.png"));
  MemImg_SetScreenPixelType(MEMIMG_COLOR_RGB565);
  // An EXPECT, not an ASSERT: a failure must not leave the test before the next line puts back the
  // screen type, which is shared state that outlives this test.
  EXPECT_EQ(MemImg_LoadImageFile(Wide(folder / "s.png").c_str(), &img, 0, -1, 0), 0);
  MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
  EXPECT_EQ(img.store->colorType, MEMIMG_COLOR_RGB565);
}

TEST_F(LoadImageFile, UnreadableFilesFailAndLeaveTheImageInvalid) {
  // One file holds text under a PNG name, the other 40 zero bytes, which lack the BM signature of
  // a bitmap. The third name in the loop is never created.
  ASSERT_TRUE(folder.Run("printf 'not an image' > junk.png && head -c 40 /dev/zero > zero.bmp"));
  for (const char* name : {"missing.png", "junk.png", "zero.bmp"}) {
    EXPECT_EQ(MemImg_LoadImageFile(Wide(folder / name).c_str(), &img, 0, MEMIMG_COLOR_XRGB8, 0), -1) << name;
    EXPECT_FALSE(MemImg_IsValid(&img)) << name;
  }
}

}  // namespace
