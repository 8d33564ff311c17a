// Saving soft images and base images as JPEG and PNG: every entry form, what
// ImageMagick and our own loader read back, and files that cannot be written
// completely (-1).
#include <gtest/gtest.h>

#include "KvSoftImage.h"
#include "SoftImageTestSupport.h"

using namespace kvtest;

namespace {

// ImageMagick's reading of a file: "WIDTHxHEIGHT FORMAT channels" and every
// pixel as r,g,b,a.
struct MagickView {
  // The tests compare this with one exact string, such as "3x2 PNG srgba", so size, format and
  // channel layout are all checked at once.
  std::string summary;
  std::vector<int> pixels;
};

// Runs ImageMagick twice, once for the summary and once for the pixels. The name goes unquoted
// into the command line, so pass names without spaces or shell characters.
MagickView Magick(const std::string& file) {
  MagickView view;
  std::string out = CommandOutput(std::string(kIdentify) + " -format '%wx%h %m %[channels]' " + file);
  view.summary = out;
  view.pixels = MagickRgba(file);
  return view;
}

// Each test starts with a fresh 3 x 2 image in handle_. TearDown deletes all soft images, so tests
// need not release the ones they make or load back.
class SoftImageSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SoftImage_Initialize(), 0);
    handle_ = NewSoftImage(3, 2);
    ASSERT_GE(handle_, 0);
    // Row 0 red, green, blue; row 1 white, half-transparent grey, transparent black.
    const int colours[6][4] = {{255, 0, 0, 255},     {0, 255, 0, 255},   {0, 0, 255, 255},
                               {255, 255, 255, 255}, {90, 90, 90, 128}, {0, 0, 0, 0}};
    // i % 3 is the column and i / 3 the row: i = 4 writes the half-transparent grey at (1, 1).
    for (int i = 0; i < 6; i++)
      ASSERT_EQ(WriteSoftImagePixel(handle_, i % 3, i / 3, colours[i][0], colours[i][1], colours[i][2], colours[i][3]),
                0);
  }
  void TearDown() override {
    DeleteAllSoftImages();
    SoftImage_Terminate();
  }
  std::vector<int> Rgba(int handle) {
    std::vector<int> out;
    int w = 0, h = 0;
    QuerySoftImageSize(handle, &w, &h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // -1 lies outside the 0 to 255 channel range, so a read that fills nothing in cannot pass
        // for a real pixel.
        int r = -1, g = -1, b = -1, a = -1;
        ReadSoftImagePixel(handle, x, y, &r, &g, &b, &a);
        out.insert(out.end(), {r, g, b, a});
      }
    return out;
  }
  int handle_ = -1;
};

TEST_F(SoftImageSave, PngKeepsEveryPixelAndItsAlpha) {
  ScopedTempDir dir("kv-save-png");
  EXPECT_EQ(StoreSoftImageAsPng("a.png", handle_, 6), 0);
  // The count of 5 covers just "b.png"; the loop below opens the file under that name, so a writer
  // that ran past the count would fail there.
  EXPECT_EQ(StoreSoftImageAsPngN("b.pngIGNORED", 5, handle_, 9), 0);
  EXPECT_EQ(StoreSoftImageAsPngW(u"c.png", handle_, 0), 0);
  const std::vector<int> expected = Rgba(handle_);
  for (const char* file : {"a.png", "b.png", "c.png"}) {
    const int back = LoadSoftImageFile(file);
    ASSERT_GE(back, 0) << file;
    EXPECT_EQ(Rgba(back), expected) << file;
    // Goes on to the next file instead of skipping the test, so our own loader and the base-image
    // check still run without ImageMagick.
    if (!HaveImageMagick()) continue;
    const MagickView view = Magick(file);
    EXPECT_EQ(view.summary, "3x2 PNG srgba") << file;
    EXPECT_EQ(view.pixels, expected) << file;
  }
  // The base-image entries write the same file.
  BASEIMAGE* image = &SoftImage_Resolve(handle_)->image;
  // Uses 6 as for a.png, because the files are compared byte for byte and not by their pixels.
  EXPECT_EQ(StoreBaseImageAsPngN("d.pngXX", 5, image, 6), 0);
  EXPECT_EQ(ReadFileBytes("d.png"), ReadFileBytes("a.png"));
}

// JPEG is lossy: a flat colour comes back within a small step of itself.
TEST_F(SoftImageSave, JpegReadsBackAsTheSameFlatColour) {
  ScopedTempDir dir("kv-save-jpeg");
  const int flat = NewSoftImageXRGB8(16, 16);
  ASSERT_GE(flat, 0);
  ASSERT_EQ(PaintSoftImage(flat, 200, 100, 50, 255), 0);
  EXPECT_EQ(StoreSoftImageAsJpeg("a.jpg", flat, 95, 0), 0);
  EXPECT_EQ(StoreSoftImageAsJpegN("b.jpgIGNORED", 5, flat, 90, 7), 0);
  EXPECT_EQ(StoreSoftImageAsJpegW(u"c.jpg", flat, 100, 0), 0);
  EXPECT_EQ(StoreBaseImageAsJpegW(u"d.jpg", &SoftImage_Resolve(flat)->image, 95, 0), 0);
  for (const char* file : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    const int back = LoadSoftImageFile(file);
    ASSERT_GE(back, 0) << file;
    const std::vector<int> got = Rgba(back);
    ASSERT_EQ(got.size(), 16u * 16u * 4u) << file;
    // Steps over r, g, b, a groups and leaves alpha unchecked. With a tolerance of 3, red may come
    // back as 197 to 203.
    for (size_t i = 0; i < got.size(); i += 4) {
      EXPECT_NEAR(got[i], 200, 3) << file;
      EXPECT_NEAR(got[i + 1], 100, 3) << file;
      EXPECT_NEAR(got[i + 2], 50, 3) << file;
    }
    if (!HaveImageMagick()) continue;
    const MagickView view = Magick(file);
    EXPECT_EQ(view.summary, "16x16 JPEG srgb") << file;
    ASSERT_EQ(view.pixels.size(), 16u * 16u * 4u);
    EXPECT_NEAR(view.pixels[0], 200, 3) << file;
  }
}

TEST_F(SoftImageSave, FilesThatCannotBeWrittenCompletelyFail) {
  ScopedTempDir dir("kv-save-fail");
  EXPECT_EQ(StoreSoftImageAsPng("no/such/folder/a.png", handle_, 6), -1);
  EXPECT_EQ(StoreSoftImageAsJpegW(u"no/such/folder/a.jpg", handle_, 80, 0), -1);
  EXPECT_EQ(StoreSoftImageAsPngN(nullptr, 0, handle_, 6), -1);
  EXPECT_EQ(StoreSoftImageAsJpeg(nullptr, handle_, 80, 0), -1);
  ReleaseSoftImage(NewSoftImage(1, 1));
  // This handle did name an image until its release, so the stores below meet a stale handle and
  // not an invented number.
  const int stale = NewSoftImage(1, 1);
  ReleaseSoftImage(stale);
  EXPECT_EQ(StoreSoftImageAsPng("stale.png", stale, 6), -1);
  EXPECT_EQ(StoreSoftImageAsJpegN("stale.jpg", 9, stale, 80, 0), -1);
  // The handle has to be rejected before the target is created, or an empty file would stay
  // behind.
  EXPECT_FALSE(std::filesystem::exists("stale.png"));

  // A file-size limit cuts the writes short.
  const int big = NewSoftImage(256, 256);
  ASSERT_GE(big, 0);
  // Neighbouring pixels differ strongly, for example (0, 0, 0) at (0, 0) and (37, 91, 0) at (1,
  // 1), which keeps compression from bringing the files under the limit.
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) WriteSoftImagePixel(big, x, y, (x * 37) & 255, (y * 91) & 255, (x ^ y) & 255, 255);
  // Both start at 0, the success value, so the checks below fail unless the stores really ran and
  // returned -1.
  int png = 0, jpeg = 0;
  WithFileSizeLimit(2000, [&] {
    png = StoreSoftImageAsPngW(u"big.png", big, 0);
    jpeg = StoreSoftImageAsJpeg("big.jpg", big, 100, 0);
  });
  EXPECT_EQ(png, -1);
  EXPECT_EQ(jpeg, -1);
}

}  // namespace
