// Files made at test time by Debian's tools decode to the pixels ImageMagick
// reports: exactly for lossless formats, within a stated tolerance otherwise.
// Each row gives the command that made the fixture.
#include <iterator>
#include <map>
#include <memory>

#include "ImageLoadTestSupport.h"

namespace {

struct Fixture {
  const char* file;
  const char* command;    // run in the fixture folder; sources: rose.png, alpha.png, grad16.png, grada16.png
  ImageReader reader;     // the reader that must take the file
  int tolerance;          // per channel; 0 for lossless formats
  bool compareAlpha;      // false where the library's format has no alpha and ImageMagick reports one
  const char* readOptions = "";  // ImageMagick options for the reference read
  int channelBits = 8;           // compare at this many bits per channel, scaled to the full range
};

// Sources: ImageMagick's built-in rose (RGB), the rose with a diagonal alpha
// ramp, and 16-bit gradients whose samples are not multiples of 257.
const char* kSources[][2] = {
    {"rose.png", "CONVERT rose: rose.png"},
    {"alpha.png", "CONVERT rose: -alpha set -channel A -fx '(i+j)/(w+h)' +channel alpha.png"},
    {"grad16.png", "CONVERT -size 70x46 gradient:'#000000'-'#FFFF80' -depth 16 grad16.png"},
    {"grada16.png", "CONVERT -size 70x46 gradient:'#000000'-'#FFFF80' -alpha set -channel A -fx 'i/w' +channel "
                    "-depth 16 grada16.png"},
};

#define IM "CONVERT "
const Fixture kFixtures[] = {
    // PNG: every colour type and bit depth, tRNS keys, palettes with tRNS, interlacing.
    {"g1.png", IM "rose.png -colorspace Gray -depth 1 -define png:bit-depth=1 -define png:color-type=0 g1.png",
     ReadPngImageFast, 0, true},
    {"g2.png", IM "rose.png -colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 g2.png",
     ReadPngImageFast, 0, true},
    {"g4.png", IM "rose.png -colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 g4.png",
     ReadPngImageFast, 0, true},
    {"g8.png", IM "rose.png -colorspace Gray -define png:color-type=0 g8.png", ReadPngImageFast, 0, true},
    {"g16.png", IM "grad16.png -colorspace Gray -define png:color-type=0 g16.png", ReadPngImageFast, 0, true},
    {"g8t.png",
     IM "rose.png -colorspace Gray -fill black -draw 'point 3,3' -transparent black -define png:color-type=0 g8t.png",
     ReadPngImageFast, 0, true},
    {"g16t.png", IM "grad16.png -colorspace Gray -transparent black -define png:color-type=0 g16t.png",
     ReadPngImageFast, 0, true},
    {"rgb8.png", IM "rose.png -define png:color-type=2 rgb8.png", ReadPngImageFast, 0, true},
    {"rgb16.png", IM "grad16.png -define png:color-type=2 rgb16.png", ReadPngImageFast, 0, true},
    {"rgb8t.png", IM "rose.png -fill red -draw 'point 3,3' -transparent red -define png:color-type=2 rgb8t.png",
     ReadPngImageFast, 0, true},
    {"rgb16t.png", IM "grad16.png -transparent black -define png:color-type=2 rgb16t.png", ReadPngImageFast, 0, true},
    {"p1.png", IM "rose.png -colors 2 -define png:bit-depth=1 PNG8:p1.png", ReadPngImageFast, 0, true},
    {"p2.png", IM "rose.png -colors 4 -define png:bit-depth=2 PNG8:p2.png", ReadPngImageFast, 0, true},
    {"p4.png", IM "rose.png -colors 12 -define png:bit-depth=4 PNG8:p4.png", ReadPngImageFast, 0, true},
    {"p8.png", IM "rose.png -colors 200 PNG8:p8.png", ReadPngImageFast, 0, true},
    {"p8t.png", IM "rose.png -colors 12 -fill black -draw 'point 3,3' -transparent black PNG8:p8t.png",
     ReadPngImageFast, 0, true},
    {"ga8.png", IM "alpha.png -colorspace Gray -define png:color-type=4 ga8.png", ReadPngImageFast, 0, true},
    {"ga16.png", IM "grada16.png -colorspace Gray -define png:color-type=4 ga16.png", ReadPngImageFast, 0, true},
    {"rgba8.png", IM "alpha.png -define png:color-type=6 rgba8.png", ReadPngImageFast, 0, true},
    {"rgba16.png", IM "grada16.png -define png:color-type=6 rgba16.png", ReadPngImageFast, 0, true},
    {"crush.png", IM "alpha.png in.png && pngcrush -q -m 7 in.png crush.png", ReadPngImageFast, 0, true},
    // Interlaced files are the libpng reader's.
    {"il8.png", IM "alpha.png -interlace PNG il8.png", ReadPngImageLib, 0, true},
    {"il16.png", IM "grad16.png -interlace PNG il16.png", ReadPngImageLib, 0, true},
    {"ilp.png", IM "rose.png -colors 12 -define png:bit-depth=4 -interlace PNG PNG8:ilp.png", ReadPngImageLib, 0, true},
    // JPEG through cjpeg and ImageMagick: lossy, so decoders may round apart by a step.
    {"rgb.jpg", IM "rose.png rose.ppm && cjpeg -quality 90 rose.ppm > rgb.jpg", ReadJpegImage, 3, true},
    {"gray.jpg", IM "rose.png -colorspace Gray gray.pgm && cjpeg -grayscale gray.pgm > gray.jpg", ReadJpegImage, 3,
     true},
    {"prog.jpg", IM "rose.png rose.ppm && cjpeg -progressive rose.ppm > prog.jpg", ReadJpegImage, 3, true},
    {"cmyk.jpg", IM "rose.png -colorspace CMYK cmyk.jpg", ReadJpegImage, 3, true},
    // BMP: 1/4/8-bit palettes, RLE8, 16-bit bit fields, 24 and 32-bit, V5 headers, a converted layout.
    {"b1.bmp", IM "rose.png -colors 2 -type palette BMP3:b1.bmp", ReadBmpImage, 0, true},
    {"b4.bmp", IM "rose.png -colors 16 -type palette BMP3:b4.bmp", ReadBmpImage, 0, true},
    {"b8.bmp", IM "rose.png -colors 200 -type palette -compress none BMP3:b8.bmp", ReadBmpImage, 0, true},
    {"r8.bmp", IM "rose.png -colors 200 -type palette -compress RLE BMP3:r8.bmp", ReadBmpImage, 0, true},
    {"r8v5.bmp", IM "rose.png -colors 200 -type palette -compress RLE BMP:r8v5.bmp", ReadBmpImage, 0, true},
    // Mostly blank: long runs of one colour, the sparsest coding a real RLE8 file has.
    {"r8blank.bmp", IM "-size 1200x800 xc:black -fill red -draw 'rectangle 300,200 310,260' -type palette "
     "-compress RLE BMP3:r8blank.bmp", ReadBmpImage, 0, true},
    // 5 and 6-bit channels: the library's unpacking floors (v x 255 / 31), ImageMagick rounds.
    {"b555.bmp", IM "rose.png -define bmp:subtype=RGB555 BMP:b555.bmp", ReadBmpImage, 1, true},
    {"b565.bmp", IM "rose.png -define bmp:subtype=RGB565 BMP:b565.bmp", ReadBmpImage, 1, true},
    {"b24.bmp", IM "rose.png -type truecolor BMP3:b24.bmp", ReadBmpImage, 0, true},
    {"b32.bmp", IM "alpha.png -define bmp3:alpha=true BMP3:b32.bmp", ReadBmpImage, 0, true},
    {"b32v5.bmp", IM "alpha.png BMP:b32v5.bmp", ReadBmpImage, 0, false},
    {"b4444.bmp", IM "alpha.png -define bmp:subtype=ARGB4444 BMP:b4444.bmp", ReadBmpImage, 0, false, "", 4},
    // TGA: raw and RLE, true-colour and colour-mapped, 16/24/32 bits, all four origins. ImageMagick keeps
    // the stored row order and notes the origin, so the reference is read with -auto-orient.
    {"t24.tga", IM "rose.png -compress none t24.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"t24r.tga", IM "rose.png -compress RLE t24r.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"t32.tga", IM "alpha.png -compress none t32.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"t32r.tga", IM "alpha.png -compress RLE t32r.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"t16.tga", IM "rose.png -depth 5 t16.tga", ReadTgaImage, 1, true, "-auto-orient"},
    {"tcm.tga", IM "rose.png -colors 50 -type palette -compress none tcm.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"tcmr.tga", IM "rose.png -colors 50 -type palette -compress RLE tcmr.tga", ReadTgaImage, 0, true,
     "-auto-orient"},
    {"ttl.tga", IM "rose.png -orient TopLeft ttl.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"ttlr.tga", IM "alpha.png -orient TopLeft -compress RLE ttlr.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"ttr.tga", IM "rose.png -orient TopRight ttr.tga", ReadTgaImage, 0, true, "-auto-orient"},
    {"tbr.tga", IM "alpha.png -orient BottomRight -compress RLE tbr.tga", ReadTgaImage, 0, true, "-auto-orient"},
    // DDS with mips: decoded blocks against ImageMagick's decoder (end-colour interpolation may round apart).
    {"dxt1.dds", IM "rose.png -define dds:compression=dxt1 -define dds:mipmaps=3 dxt1.dds", ReadDdsImage, 8, false},
    {"dxt3.dds", IM "alpha.png -define dds:compression=dxt3 -define dds:mipmaps=3 dxt3.dds", ReadDdsImage, 8, true},
    {"dxt5.dds", IM "alpha.png -define dds:compression=dxt5 -define dds:mipmaps=3 dxt5.dds", ReadDdsImage, 8, true},
    // TIFF in strips, by ImageMagick and by libtiff's own tools.
    {"s.tif", IM "rose.png -compress none -define tiff:rows-per-strip=7 s.tif", ReadTiffImage, 0, true},
    {"lzw.tif", IM "rose.png -compress LZW -define tiff:rows-per-strip=5 lzw.tif", ReadTiffImage, 0, true},
    {"cp.tif", IM "rose.png -compress none plain.tif && tiffcp -r 9 -c zip plain.tif cp.tif", ReadTiffImage, 0, true},
    // libtiff rounds 16-bit samples to 8 bits; ImageMagick's high byte may be one below.
    {"p16.tif", IM "grad16.png -depth 16 -compress none p16.tif", ReadTiffImage, 1, true},
};
#undef IM

std::string Expand(const char* command) {
  std::string s = command;
  for (size_t at; (at = s.find("CONVERT")) != std::string::npos;) s.replace(at, 7, Convert());
  return s;
}

// The readers every fixture goes through, to check that only the right one takes it.
const std::map<ImageReader, const char*> kReaderNames = {
    {ReadBmpImage, "BMP"},  {ReadJpegImage, "JPEG"}, {ReadPngImageFast, "PNG fast"}, {ReadPngImageLib, "libpng"},
    {ReadTgaImage, "TGA"},  {ReadDdsImage, "DDS"},   {ReadTiffImage, "TIFF"},         {ReadBgraImage, "BGRA"},
    {ReadDbimImage, "DBIM"},
};

class FixtureDecode : public ::testing::TestWithParam<Fixture> {
 protected:
  static void TearDownTestSuite() { sources_.reset(); }
  // Source `i`, made once for the suite in a folder of its own, copied into
  // a fixture's folder.
  static bool CopySource(const FixtureFolder& folder, size_t i) {
    if (sources_ == nullptr) sources_ = std::make_unique<Sources>();
    if (!sources_->Made[i] && !sources_->Folder.Run(Expand(kSources[i][1]))) return false;
    sources_->Made[i] = true;
    std::error_code error;
    std::filesystem::copy_file(sources_->Folder / kSources[i][0], folder / kSources[i][0], error);
    return !error;
  }

 private:
  struct Sources {
    FixtureFolder Folder;
    bool Made[std::size(kSources)] = {};
  };
  static inline std::unique_ptr<Sources> sources_;
};

TEST_P(FixtureDecode, DecodesToTheToolsPixels) {
  const Fixture& f = GetParam();
  ASSERT_FALSE(Convert().empty()) << "ImageMagick is needed (scripts/setup installs it)";
  FixtureFolder folder;
  for (size_t i = 0; i < std::size(kSources); ++i) {  // only the sources this fixture reads
    if (std::string(f.command).find(kSources[i][0]) != std::string::npos) {
      ASSERT_TRUE(CopySource(folder, i)) << kSources[i][0];
    }
  }
  ASSERT_TRUE(folder.Run(Expand(f.command))) << Expand(f.command);
  const Bytes data = ReadWholeFile(folder / f.file);
  ASSERT_FALSE(data.empty());

  OwnedImage image;
  ASSERT_EQ(DecodeWith(f.reader, data, image.get()), 0) << kReaderNames.at(f.reader) << " refused " << f.file;
  if (image->colorFormat.formatKind != 0) {
    ASSERT_EQ(DecompressBaseImageBlocks(image.get(), 1), 0);
  }
  int width = 0, height = 0;
  Bytes expected = ReferenceRgba(folder, f.file, &width, &height, f.readOptions);
  // ImageMagick widens narrow channels by shifting; the library scales them to the full range.
  if (f.channelBits < 8)
    for (uint8_t& v : expected) v = (uint8_t)((v >> (8 - f.channelBits)) * 255 / ((1 << f.channelBits) - 1));
  ASSERT_EQ(image->width, width);
  ASSERT_EQ(image->height, height);
  EXPECT_TRUE(SameRgba(ImageRgba(image.get()), expected, width, f.tolerance, f.compareAlpha)) << f.file;

  // Size-only mode gives the same size and no pixels.
  OwnedImage sized;
  ASSERT_EQ(DecodeWith(f.reader, data, sized.get(), 1), 0);
  EXPECT_EQ(sized->width, width);
  EXPECT_EQ(sized->height, height);
  EXPECT_EQ(sized->pixels, nullptr);

  // Readers are chosen by content: the whole chain picks the same result.
  OwnedImage chained;
  ASSERT_EQ(ReadImageMem(data.data(), (int64_t)data.size(), chained.get(), 0), 0);
  if (chained->colorFormat.formatKind != 0) {
    ASSERT_EQ(DecompressBaseImageBlocks(chained.get(), 1), 0);
  }
  EXPECT_EQ(ImageRgba(chained.get()), ImageRgba(image.get()));

  // The fast PNG decoder and libpng agree on every PNG they both take.
  if (f.reader == ReadPngImageFast) {
    OwnedImage viaLib;
    ASSERT_EQ(DecodeWith(ReadPngImageLib, data, viaLib.get()), 0);
    EXPECT_TRUE(SameRgba(ImageRgba(viaLib.get()), ImageRgba(image.get()), width, 0)) << f.file;
  }
  // Readers of other formats refuse the file.
  for (const auto& [reader, name] : kReaderNames) {
    if (reader == f.reader || (f.reader == ReadPngImageFast && reader == ReadPngImageLib)) continue;
    OwnedImage other;
    EXPECT_NE(DecodeWith(reader, data, other.get()), 0) << name << " took " << f.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, FixtureDecode, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return name;
                         });

}  // namespace
