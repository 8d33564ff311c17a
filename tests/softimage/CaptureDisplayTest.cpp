// Desktop capture on a real X display: the pixels match what xwd reads from
// the root window, and a rectangle larger than the image is cut to it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KvWinAPI.h"
#include "SoftImageTestSupport.h"

using namespace kvtest;

namespace {

TEST(DesktopCapture, MatchesTheRootWindowAsXwdReadsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  if (!HaveImageMagick() || !std::filesystem::exists("/usr/bin/xwd")) GTEST_SKIP() << "xwd or ImageMagick missing";
  ScopedTempDir dir("kv-capture");
  OwnedImage image;
  ASSERT_EQ(NewBaseImageXRGB8(40, 20, image.get()), 0);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) SetPixel32(image.get(), x, y, 0x00123456);
  // (5, 3)-(45, 13) lands at (10, 4) and is cut at the image's right edge: 30 x 10.
  ASSERT_EQ(CaptureDesktopIntoBaseImage(5, 3, 45, 13, image.get(), 10, 4), 0);
  ASSERT_EQ(std::system("/usr/bin/xwd -root -silent > root.xwd"), 0);
  const std::vector<int> root = MagickRgba("xwd:root.xwd[40x10+5+3]");
  ASSERT_EQ(root.size(), 40u * 10u * 4u);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) {
      uint32_t v;
      std::memcpy(&v, PixelAt(image.get(), x, y), 4);
      const bool inside = x >= 10 && y >= 4 && y < 14;
      uint32_t expected = 0x00123456;
      if (inside) {
        const int* p = &root[((y - 4) * 40 + (x - 10)) * 4];
        expected = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | (uint32_t)p[2];
      }
      ASSERT_EQ(v & 0xFFFFFF, expected) << "at " << x << ", " << y;
    }
}

}  // namespace
