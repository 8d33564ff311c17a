// The PNG and JPEG writers, checked by decoding their files with ImageMagick,
// and the Exif block fetch on JPEGs made by cjpeg with an APP1 segment added.
#include <csignal>

#include <sys/resource.h>

#include "ImageLoadTestSupport.h"

namespace {

// Widens char by char, which is right for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A 5 x 3 ARGB8 image with varied colours and alpha.
void MakeSample(BASEIMAGE* image) {
  // A failed assertion here leaves just this helper, and the calling test goes on. The alpha below
  // runs from 0 to 200 across a row, so fully and partly transparent pixels both occur.
  ASSERT_EQ(NewBaseImageARGB8(5, 3, image), 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) SetRaw(image, x, y, (uint32_t)((x * 50) << 24 | (x * 40) << 16 | (y * 90) << 8 | 77));
}

// With alpha false the expected alpha is 255 throughout, because a file without an alpha channel
// decodes as opaque.
Bytes ExpectedRgba(BASEIMAGE* image, bool alpha) {
  Bytes out = ImageRgba(image);
  if (!alpha)
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return out;
}

// The colour type is byte 25: 8 bytes of signature, 8 of chunk length and type, 4 each of width
// and height, and 1 of bit depth come before it.
int PngColorType(const Bytes& file) { return file.size() > 25 ? file[25] : -1; }

TEST(PngWriter, WritesRgbaOrRgbAndLeavesTheImageAlone) {
  FixtureFolder folder;
  OwnedImage argb;
  MakeSample(argb.get());
  const std::string path = folder / "argb.png";
  // The path goes in either as the wide or as the char argument, with null for the other.
  ASSERT_EQ(WriteBaseImagePng(Wide(path).c_str(), nullptr, argb.get(), 6), 0);
  EXPECT_EQ(PngColorType(ReadWholeFile(path)), 6);
  int w = 0, h = 0;
  EXPECT_EQ(ReferenceRgba(folder, "argb.png", &w, &h), ExpectedRgba(argb.get(), true));

  // An RGB8 image through the char path writes an RGB PNG; two levels decode alike.
  OwnedImage rgb;
  ASSERT_EQ(NewBaseImageRGB8(5, 3, rgb.get()), 0);
  // The steps are small enough that no channel carries into the next: the largest value is 4 x
  // 0x102030 + 2 x 0x030201 = 0x4684C2.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) SetRaw(rgb.get(), x, y, (uint32_t)(x * 0x102030 + y * 0x030201));
  ASSERT_EQ(WriteBaseImagePng(nullptr, (folder / "rgb1.png").c_str(), rgb.get(), 1), 0);
  ASSERT_EQ(WriteBaseImagePng(nullptr, (folder / "rgb9.png").c_str(), rgb.get(), 9), 0);
  EXPECT_EQ(PngColorType(ReadWholeFile(folder / "rgb1.png")), 2);
  EXPECT_EQ(ReferenceRgba(folder, "rgb1.png", &w, &h), ExpectedRgba(rgb.get(), false));
  // The compression level changes the file but not the pixels it decodes to.
  EXPECT_EQ(ReferenceRgba(folder, "rgb9.png", &w, &h), ReferenceRgba(folder, "rgb1.png", &w, &h));
}

TEST(PngWriter, PaletteAndBlockImagesWriteTheirColours) {
  FixtureFolder folder;
  OwnedImage pal;
  ASSERT_EQ(NewBaseImagePAL8(4, 2, pal.get(), 1), 0);
  // Fills two rows of four with the indices 0, 30, up to 210, going through the pitch because a
  // row may be longer than its pixels.
  for (int i = 0; i < 8; i++) ((uint8_t*)pal->pixels)[(i / 4) * pal->pitch + i % 4] = (uint8_t)(i * 30);
  ASSERT_EQ(WriteBaseImagePng(Wide(folder / "pal.png").c_str(), nullptr, pal.get(), 6), 0);
  // The palette is resolved while writing: the file is RGBA, not a palette PNG.
  EXPECT_EQ(PngColorType(ReadWholeFile(folder / "pal.png")), 6);
  int w = 0, h = 0;
  EXPECT_EQ(ReferenceRgba(folder, "pal.png", &w, &h), ExpectedRgba(pal.get(), true));

  // DXT5 blocks are written decoded; the image keeps its blocks.
  OwnedImage dxt;
  Bytes block = {0xFF, 0x00, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x1F, 0xF8, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
  MakeBlockImage(dxt.get(), 5, 4, 4, block);
  ASSERT_EQ(WriteBaseImagePng(Wide(folder / "dxt.png").c_str(), nullptr, dxt.get(), 6), 0);
  // The writer has to decode into a copy of its own; kind and block bytes are checked to be as
  // they were before the call.
  EXPECT_EQ(dxt->colorFormat.formatKind, 5);
  EXPECT_EQ(Bytes((uint8_t*)dxt->pixels, (uint8_t*)dxt->pixels + 16), block);
  BASEIMAGE decoded = dxt.image;
  // The struct copy still shares its pixels with dxt. It gets a block of its own before the
  // decode, which works in place, so that discarding it at the end leaves dxt's pixels alone.
  decoded.pixels = KV_ALLOC(16);
  std::memcpy(decoded.pixels, block.data(), 16);
  ASSERT_EQ(DecompressBaseImageBlocks(&decoded, 1), 0);
  EXPECT_EQ(ReferenceRgba(folder, "dxt.png", &w, &h), ExpectedRgba(&decoded, true));
  DiscardBaseImage(&decoded);
}

TEST(JpegWriter, WritesColourWithinLossAndDropsAlpha) {
  FixtureFolder folder;
  OwnedImage image;
  ASSERT_EQ(NewBaseImageARGB8(16, 16, image.get()), 0);
  FillRaw(image.get(), 0x80336699);
  ASSERT_EQ(WriteBaseImageJpeg(nullptr, (folder / "a.jpg").c_str(), image.get(), 95, 0), 0);
  int w = 0, h = 0;
  const Bytes got = ReferenceRgba(folder, "a.jpg", &w, &h);
  ASSERT_EQ(w, 16);
  // JPEG is lossy, so the colours are compared with a tolerance. The source alpha of 0x80 is
  // expected to be gone.
  EXPECT_TRUE(SameRgba(got, ExpectedRgba(image.get(), false), 16, 3));
  // And the library reads it back.
  OwnedImage back;
  const Bytes file = ReadWholeFile(folder / "a.jpg");
  ASSERT_EQ(DecodeWith(ReadJpegImage, file, back.get()), 0);
  // 16 pixels of 3 bytes: the image comes back without an alpha channel.
  EXPECT_EQ(back->pitch, 48);
}

TEST(Writers, RefuseUnwritablePathsUnreadableSourcesAndShortWrites) {
  FixtureFolder folder;
  OwnedImage image;
  MakeSample(image.get());
  const std::u16string missing = Wide(folder / "no/such/folder/x.png");
  EXPECT_EQ(WriteBaseImagePng(missing.c_str(), nullptr, image.get(), 6), -1);
  EXPECT_EQ(WriteBaseImageJpeg(missing.c_str(), nullptr, image.get(), 80, 0), -1);

  // BC7 blocks cannot be decoded: no file is written.
  OwnedImage bc7;
  MakeBlockImage(bc7.get(), 6, 4, 4, Bytes(16, 0));
  EXPECT_EQ(WriteBaseImagePng(Wide(folder / "bc7.png").c_str(), nullptr, bc7.get(), 6), -1);
  EXPECT_EQ(WriteBaseImageJpeg(Wide(folder / "bc7.jpg").c_str(), nullptr, bc7.get(), 80, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(folder / "bc7.png"));

  // A file-size limit makes the platform's writes fall short: -1, never 0.
  OwnedImage big;
  ASSERT_EQ(NewBaseImageARGB8(256, 256, big.get()), 0);
  // A noisy pattern that compresses badly. At PNG level 0 the 262144 bytes of pixels are stored as
  // they are, far beyond the limit of 5000.
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) SetRaw(big.get(), x, y, (uint32_t)(x * 2654435761u ^ y * 40503u));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. It has to be ignored
  // before the limit drops, so that the write returns an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit only. The hard limit stays, since an ordinary process could not raise it
  // again.
  rlimit small = {5000, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const int png = WriteBaseImagePng(Wide(folder / "big.png").c_str(), nullptr, big.get(), 0);
  const int jpg = WriteBaseImageJpeg(Wide(folder / "big.jpg").c_str(), nullptr, big.get(), 100, 0);
  // The limit holds for all files the process writes, so it is lifted before the results are
  // checked, and before the old signal handler comes back.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(png, -1);
  EXPECT_EQ(jpg, -1);
}

// ---------------------------------------------------------------------------
// Exif
// ---------------------------------------------------------------------------

// A cjpeg JPEG with the given APP1 payloads inserted right after its SOI marker.
Bytes JpegWithApp1(const FixtureFolder& folder, const std::vector<Bytes>& payloads) {
  // An empty result means that the tools did not run.
  if (!folder.Run(Convert() + " -size 8x8 xc:teal t.ppm && cjpeg t.ppm > t.jpg")) return {};
  Bytes jpeg = ReadWholeFile(folder / "t.jpg");
  Bytes segments;
  for (const Bytes& p : payloads) {
    // A segment's length counts its own two bytes: a payload of 1000 is written as 1002, or 03 EA.
    const size_t length = p.size() + 2;
    segments.insert(segments.end(), {0xFF, 0xE1, (uint8_t)(length >> 8), (uint8_t)length});
    segments.insert(segments.end(), p.begin(), p.end());
  }
  // Behind the two marker bytes and in front of the segments cjpeg wrote, so the payloads come
  // first in the file.
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

Bytes ExifPayload(size_t size) {
  // The filler bytes equal their own index modulo 256, so a block copied from the wrong offset
  // would not compare equal.
  Bytes p = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  while (p.size() < size) p.push_back((uint8_t)p.size());
  return p;
}

TEST(ExifFetch, ReturnsTheFirstApp1ExifBlock) {
  FixtureFolder folder;
  const Bytes jpeg = JpegWithApp1(folder, {ExifPayload(1000)});
  ASSERT_FALSE(jpeg.empty());
  // A null buffer of size 0 asks for the size. The 1000 bytes include the "Exif" mark but not the
  // segment's length field.
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, jpeg.data(), (int64_t)jpeg.size(), nullptr, 0), 1000);
  Bytes buffer(1000);
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, jpeg.data(), (int64_t)jpeg.size(), buffer.data(), 1000), 1000);
  EXPECT_EQ(buffer, ExifPayload(1000));
  // One byte too small is refused; the block is not cut to fit.
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, jpeg.data(), (int64_t)jpeg.size(), buffer.data(), 999), -1);
  // The same file by path.
  const std::string path = folder / "exif.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(jpeg.data(), 1, jpeg.size(), f);
  std::fclose(f);
  EXPECT_EQ(FetchJpegExifBlock(path.c_str(), nullptr, 0), 1000);
  // The image still decodes with its segment in place.
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadJpegImage, jpeg, image.get()), 0);
}

TEST(ExifFetch, RefusesOtherSources) {
  FixtureFolder folder;
  // The first APP1 segment decides. It holds something else here, so the Exif block in the second
  // one is not returned.
  const Bytes xmpFirst = JpegWithApp1(folder, {Bytes({'h', 't', 't', 'p', ':', '/', '/'}), ExifPayload(50)});
  const Bytes none = JpegWithApp1(folder, {});
  const Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0};
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, xmpFirst.data(), (int64_t)xmpFirst.size(), nullptr, 0), -1);
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, none.data(), (int64_t)none.size(), nullptr, 0), -1);
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, png.data(), (int64_t)png.size(), nullptr, 0), -1);
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, png.data(), 0, nullptr, 0), -1);
  EXPECT_EQ(FetchJpegExifBlockW(nullptr, nullptr, 10, nullptr, 0), -1);
  EXPECT_EQ(FetchJpegExifBlock((folder / "no-such.jpg").c_str(), nullptr, 0), -1);
  // Repeated calls leave no blocks behind.
  const int live = GetLiveBlockCount();
  for (int i = 0; i < 5; i++) FetchJpegExifBlockW(nullptr, none.data(), (int64_t)none.size(), nullptr, 0);
  EXPECT_EQ(GetLiveBlockCount(), live);
}

}  // namespace
