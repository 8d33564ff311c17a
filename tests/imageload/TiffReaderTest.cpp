// The TIFF reader against files that announce more than they hold: libtiff
// must not be led into allocations far beyond what the image needs, and large
// plausible strips still read.
#include "ImageLoadTestSupport.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace {

Bytes FromBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;  // '=' padding
    bits = bits << 6 | (uint32_t)v;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back((uint8_t)(bits >> count));
    }
  }
  return out;
}

// A field of /proc/self/status in bytes (the kernel gives kB).
int64_t StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}

// 149 bytes: 68 x 510 RGB, SamplesPerPixel 65533, no RowsPerStrip and no
// StripByteCounts, so the one strip libtiff would read is 68 x 510 x 65533
// bytes (2,272,684,440).
const char kHostileStrip[] =
    "SUkqAAgAAAAJAAABAwABAAAARAAAAAEBAwABAAAA/gEAAAIBAwABAAAACAAAAAMBAwABAAAAAAAAAAYBAwABAAAAAgAAABEBBAABAAAAOgAA"
    "ABUBAwABAAAA/f///xb2AwABAAAAXQAAABcAAQAAAAMAAAAW9gMAAQAAAF3Dw8PDw8PDw8PDw0REUyB8AAAABxACAMM=";

TEST(TiffReader, HugeAnnouncedStripIsRefusedWithoutAllocatingIt) {
  const Bytes file = FromBase64(kHostileStrip);
  ASSERT_EQ(file.size(), 149u);
  // The process's peak address space shows any allocation of that size, used or not.
  const int64_t before = std::max(StatusBytes("VmPeak"), StatusBytes("VmSize"));
  ASSERT_GT(before, 0);
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadTiffImage, file, image.get()), -1);
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_LT(StatusBytes("VmPeak") - before, 64 << 20);
  OwnedImage chained;
  EXPECT_EQ(ReadImageMem(file.data(), (int64_t)file.size(), chained.get(), 0), -1);
}

// One strip of 2100 x 2100 RGBA (17.6 MB of samples, deflated to a few KB) is
// more than libtiff is first allowed and is read all the same.
TEST(TiffReader, LargePlausibleStripReads) {
  ASSERT_FALSE(Convert().empty()) << "ImageMagick is needed (scripts/setup installs it)";
  FixtureFolder folder;
  ASSERT_TRUE(folder.Run(Convert() + " -size 2100x2100 xc:'rgb(10,200,30)' -alpha set -depth 8 -compress zip"
                                     " -define tiff:rows-per-strip=2100 big.tif"));
  const Bytes data = ReadWholeFile(folder / "big.tif");
  ASSERT_FALSE(data.empty());
  ASSERT_LT(data.size(), 1u << 20);
  OwnedImage image;
  ASSERT_EQ(DecodeWith(ReadTiffImage, data, image.get()), 0);
  ASSERT_EQ(image->width, 2100);
  ASSERT_EQ(image->height, 2100);
  const uint8_t* p = (const uint8_t*)image->pixels;
  const size_t bytes = (size_t)image->pitch * 2100;
  int wrong = 0;
  for (size_t i = 0; i < bytes; i += 4) wrong += p[i] != 30 || p[i + 1] != 200 || p[i + 2] != 10 || p[i + 3] != 255;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
