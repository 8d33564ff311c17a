// Screen colours, packing and unpacking, pixel value conversion, half floats and
// the Mersenne Twister.
#include <cmath>
#include <limits>

#include "ImageTestSupport.h"
#include "KvGraphicsScreen.h"
#include "KvUseCLibRandom.h"

namespace {

// Sets the screen mode for one block. The saved array is filled by its member initialiser before
// the constructor body overwrites the globals, and the destructor puts the values back even when a
// failed ASSERT leaves the test early. It must be a named local, or the mode would end with the
// statement.
struct ScreenScope {
  int saved[3] = {GraphicsSystem.hardwareRendering, GraphicsSystem.userScreenDirect, GraphicsSystem.colorBitDepth};
  ScreenScope(int hardware, int softwareOnly, int depth) {
    GraphicsSystem.hardwareRendering = hardware;
    GraphicsSystem.userScreenDirect = softwareOnly;
    GraphicsSystem.colorBitDepth = depth;
  }
  ~ScreenScope() {
    GraphicsSystem.hardwareRendering = saved[0];
    GraphicsSystem.userScreenDirect = saved[1];
    GraphicsSystem.colorBitDepth = saved[2];
  }
};

TEST(ColorValue, ScreenColorOnDeviceAndSoftware) {
  {
    ScreenScope s(1, 0, 32);
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFFFF8000u);
    int r, g, b;
    SplitScreenColor(0xFF123456u, &r, &g, &b);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
  }
  {
    ScreenScope s(1, 1, 16);  // software forced: not on a device
    // At 16 bits the colour is packed as 5-6-5: 31 << 11 is 0xF800, and green 128 >> 2 = 32, moved
    // up by 5, adds 0x400.
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFC00u);
    int r, g, b;
    SplitScreenColor(0xF800, &r, &g, &b);
    // Splitting scales a full five-bit channel to 255 rather than leaving it at 248.
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
  }
  {
    ScreenScope s(0, 0, 32);
    EXPECT_EQ(MakeScreenColor(1, 2, 3), 0xFF010203u);  // XRGB8 with its filler set
  }
}

TEST(ColorValue, PackForFormats) {
  ColorFormat x1, a1, argb4, xrgb, ch3;
  InitColorFormatX1R5G5B5(&x1);
  InitColorFormatA1R5G5B5(&a1);
  InitColorFormatARGB4(&argb4);
  InitColorFormatXRGB8(&xrgb);
  InitColorFormatFromMasks(&ch3, 0, 0, 0, 0, 0, 3, 8, 0);
  // Filler bits are set whatever alpha is passed: 0x7FFF | 0x8000.
  EXPECT_EQ(PackColorForFormat(&x1, 255, 255, 255, 0), 0xFFFFu);
  EXPECT_EQ(PackColorForFormat(&a1, 255, 0, 0, 128), 0xFC00u);
  // Each channel keeps its upper four bits: 7 from alpha 0x78, then 1, 3 and 5.
  EXPECT_EQ(PackColorForFormat(&argb4, 0x12, 0x34, 0x56, 0x78), 0x7135u);
  EXPECT_EQ(PackColorForFormat(&xrgb, 0x12, 0x34, 0x56, 0x00), 0xFF123456u);
  // Without masks the channels are laid out from the low byte up, red first, and the fourth value
  // is dropped as the format has three channels.
  EXPECT_EQ(PackColorForFormat(&ch3, 1, 2, 3, 4), 0x030201u);

  ColorFormat pal;
  InitColorFormatPalette8(&pal);
  // Fills the palette with a far-off colour, so that entries 3, 9 and 12 are the nearest ones. Two
  // equal matches give the lower index, 3. Blue 32 is one away from entry 12 and two away from
  // entry 3, so 12 wins.
  std::memset(pal.palette, 0xFF, sizeof(pal.palette));
  pal.palette[3] = PaletteEntry{30, 20, 10, 0};
  pal.palette[9] = PaletteEntry{30, 20, 10, 0};
  pal.palette[12] = PaletteEntry{31, 20, 10, 0};
  EXPECT_EQ(PackColorForFormat(&pal, 10, 20, 30, 0), 3u);
  EXPECT_EQ(PackColorForFormat(&pal, 10, 20, 32, 0), 12u);
}

TEST(ColorValue, Unpack) {
  ColorFormat f;
  InitColorFormatR5G6B5(&f);
  int r = -1, g = -1, b = -1, a = -1;
  UnpackColorForFormat(&f, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(a, 0);
  InitColorFormatXRGB8(&f);
  // XRGB8 does not write the alpha output, while R5G6B5 above sets it to 0. A caller that reads
  // alpha afterwards has to give it a value first.
  a = 77;
  UnpackColorForFormat(&f, 0xFF102030, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(b, 0x30);
  EXPECT_EQ(a, 77);  // untouched
  InitColorFormatA1R5G5B5(&f);
  // Outputs that are not wanted may be null. The single alpha bit scales to 255.
  UnpackColorForFormat(&f, 0x8000, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(a, 255);
  // Channel formats have no masks: every channel reads 0, no division by zero.
  InitColorFormatFromMasks(&f, 0, 0, 0, 0, 0, 4, 8, 0);
  UnpackColorForFormat(&f, 0x12345678, &r, &g, &b, &a);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(a, 0);
}

TEST(ColorValue, ConvertPixelValue) {
  ColorFormat rgb565, argb, x1, xrgb;
  InitColorFormatR5G6B5(&rgb565);
  InitColorFormatARGB8(&argb);
  InitColorFormatX1R5G5B5(&x1);
  InitColorFormatXRGB8(&xrgb);
  // The destination format comes first, then the source. Channels are shifted up, not scaled,
  // hence F8 and FC, and an alpha missing from the source becomes 0xFF.
  EXPECT_EQ(ConvertPixelValue(&argb, &rgb565, 0xFFFF), 0xFFF8FCF8u);
  EXPECT_EQ(ConvertPixelValue(&x1, &x1, 0x1234), 0x9234u);       // same layout: filler set
  // Narrowing drops low bits: 0xFF gives 31, 0x80 gives 32 and 0x40 gives 8, so 0xF800 | 0x400 |
  // 8.
  EXPECT_EQ(ConvertPixelValue(&rgb565, &argb, 0x80FF8040), 0xFC08u);
  EXPECT_EQ(ConvertPixelValue(&xrgb, &x1, 0x7FFF), 0xFFF8F8F8u);
}

TEST(ColorValue, SmallHelpers) {
  // Each channel is cut to its low eight bits, so 0x112 packs as 0x12 and does not spill into its
  // neighbour.
  EXPECT_EQ(PackARGB8(0x112, 0x134, 0x156, 0x78), 0x78123456u);
  FloatColor c = ColorFromFloats(0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(c.red, 0.25f);
  EXPECT_EQ(c.alpha, 1.0f);
}

// IEEE binary16 both ways, at the edges.
TEST(ColorValue, HalfFloats) {
  struct {
    uint32_t half;
    float value;
  } exact[] = {
      {0x3C00, 1.0f},        {0xC000, -2.0f},           {0x0000, 0.0f},
      {0x7BFF, 65504.0f},    {0x0400, 6.103515625e-05f}, {0x0001, 5.9604644775390625e-08f},
      {0x03FF, 6.097555160522461e-05f}, {0x3555, 0.333251953125f},
  };
  for (const auto& c : exact) {
    EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
  }
  // The sign needs signbit, because -0.0f compares equal to 0.0f.
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
  EXPECT_EQ(HalfToFloat(0x8000), 0.0f);
  EXPECT_EQ(FloatToHalf(-0.0f), 0x8000u);
  EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  // Large values saturate to infinity, never to a NaN pattern.
  EXPECT_EQ(FloatToHalf(65536.0f), 0x7C00u);
  EXPECT_EQ(FloatToHalf(1e30f), 0x7C00u);
  EXPECT_EQ(FloatToHalf(-70000.0f), 0xFC00u);
  // Halves are 32 apart at the top of the range, so 65520 is midway between 65504 and the next
  // step. Anything below it goes back to 65504.
  EXPECT_EQ(FloatToHalf(65519.0f), 0x7BFFu);
  EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00u);  // rounds up to infinity
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7C00u);
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -20)), 0x0010u);  // subnormal kept
  // The smallest half is 2^-24. 2^-26 is a quarter of it and rounds to 0, while 1.5 * 2^-25 is
  // three quarters and rounds up to 1.
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -26)), 0x0000u);
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -25) * 1.5f), 0x0001u);
  EXPECT_EQ(FloatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C00u);  // tie to even
  // Midway between 0x3C01 and 0x3C02; the even one is taken, so this tie goes up where the one
  // above goes down.
  EXPECT_EQ(FloatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02u);
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::quiet_NaN()) & 0x7C00u, 0x7C00u);
  // Every finite half survives the round trip.
  for (uint32_t h = 0; h < 0x10000; h++) {
    // Skips infinities and NaNs, whose exponent bits are all ones; a NaN need not come back with
    // the same bits.
    if ((h & 0x7C00) != 0x7C00) {
      ASSERT_EQ(FloatToHalf(HalfToFloat(h)), h) << std::hex << h;
    }
  }
}

TEST(MersenneTwister, ReferenceVectors) {
  SeedRandomMT(4357);
  EXPECT_EQ(NextRandomMT(), 2867219139u);
  EXPECT_EQ(NextRandomMT(), 1585203162u);
  EXPECT_EQ(NextRandomMT(), 3113124129u);

  MTRandomState r;
  SeedRandomStateMT(&r, 1);
  EXPECT_EQ(NextRandomStateMT(&r), 3556162021u);
  EXPECT_EQ(NextRandomStateMT(&r), 4012392791u);
  EXPECT_EQ(NextRandomStateMT(&r), 221657543u);

  // The 625th value is the first of the next block.
  MTRandomState a, b;
  SeedRandomStateMT(&a, 99);
  SeedRandomStateMT(&b, 99);
  // Uses up the first block of 624 values, so the next draw from a has to refill. b is refilled
  // straight after seeding, which replaces its unread first block with the second, so both then
  // stand at the same value.
  for (int i = 0; i < 624; i++) NextRandomStateMT(&a);
  RefillRandomStateMT(&b);
  EXPECT_EQ(NextRandomStateMT(&a), b.outputs[0]);
  EXPECT_EQ(b.position, 0);
}

}  // namespace
