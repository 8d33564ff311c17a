// Draw settings, lookup tables, the packed blend arithmetic, and 1x1 blits of
// the edge values of every blend mode in both colour types.
#include <gtest/gtest.h>

#include "KvMemImgBlend.h"
#include "MemImgTestUtil.h"

using namespace memimg_test;

namespace {

TEST(MemImgSettings, BlendGraphTable) {
  struct Case {
    int p, r;
    std::vector<std::pair<int, int>> entries;  // value, weight
  };
  // With P 64 and R 127 the weight starts at 64 and climbs by about two per step: 64 + 2 * 95 =
  // 254, and the next step is capped at 255. R 0 gives a hard step around P, with only the value
  // 128 itself between 0 and 255 in the P 128 row.
  const Case cases[] = {
      {0, 0, {{0, 255}, {128, 255}, {255, 255}}},
      {0, 200, {{0, 255}, {255, 255}}},
      {255, 255, {{0, 0}, {254, 0}, {255, 1}}},
      {128, 255, {{0, 0}, {1, 1}, {77, 77}, {255, 255}}},
      {128, 0, {{0, 0}, {127, 0}, {128, 128}, {129, 255}, {255, 255}}},
      {64, 127, {{0, 64}, {95, 254}, {96, 255}, {255, 255}}},
  };
  for (const Case& c : cases) {
    MemImg_SetBlendGraphParam(c.p, c.r);
    for (auto [v, w] : c.entries) EXPECT_EQ(w, MemImgSystem.blendGraphTable[v]) << "P " << c.p << " R " << c.r << " v " << v;
  }
}

// The setters return 0 and do not check or reorder anything: a rectangle with right 5 left of left
// 10 is kept, and so is mode 12, with which the blits draw nothing.
TEST(MemImgSettings, SettersStoreUnchanged) {
  RECT bad{10, 10, 5, 20};
  EXPECT_EQ(0, MemImg_SetClipRect(&bad));
  EXPECT_EQ(5, MemImgSystem.clipRect.right);
  EXPECT_EQ(0, MemImg_SetBlendState(12, 128));
  EXPECT_EQ(12, MemImgSystem.blendMode);
  EXPECT_EQ(128, MemImgSystem.blendParam);
  EXPECT_EQ(0, MemImg_SetColorScale(0x123456));
  EXPECT_EQ(0x123456u, MemImgSystem.drawBright);
  // MemImgSystem is shared by all tests, so the odd values must not stay behind for the next one.
  ResetSettings();
}

TEST(MemImgTables, ProductAndBlendEntries) {
  ResetSettings();
  const MemImgProductTable& P = MemImgSystem.productTable;
  // The entries fit a * b / 255 rounded down: 128 * 255 / 255 is exactly 128, so 255 acts as a
  // factor of one, while 200 * 1 / 255 drops to 0.
  EXPECT_EQ(128u, P[128][255]);
  EXPECT_EQ(200u, P[255][200]);
  EXPECT_EQ(0u, P[200][1]);
  EXPECT_EQ(254u, P[254][255]);
  // The second index is a signed difference shifted by 256, so -255..255 lands on 1..511. Entries
  // round toward zero: 128 * -63 / 255 is -31.6 and is stored as -31, not -32.
  auto T = [](int p, int x) { return MemImgSystem.blendTable[p][256 + x]; };
  EXPECT_EQ(31, T(128, 63));
  EXPECT_EQ(-31, T(128, -63));
  EXPECT_EQ(-63, T(255, -63));
  EXPECT_EQ(0, T(1, 254));
  EXPECT_EQ(0, T(254, -1));
  EXPECT_EQ(-1, T(255, -1));
  for (int x = -255; x <= 255; x++) EXPECT_EQ(0, T(0, x));
  // Index 0 lies below the smallest difference, -255, and is expected to hold zero in every row.
  for (int p = 0; p < 256; p++) EXPECT_EQ(0, MemImgSystem.blendTable[p][0]);
}

// ---------------------------------------------------------------------------
// Packed arithmetic against per-channel definitions

uint32_t Rgb(int r, int g, int b) { return (r << 16) | (g << 8) | b; }
// Arguments are field values, 0..31 for red and blue and 0..63 for green. Nothing is masked, so a
// larger value would spill into the neighbouring field.
uint32_t Rgb565(int r, int g, int b) { return (r << 11) | (g << 5) | b; }

TEST(MemImgArithmetic, SaturatingAddAndSubtractAreExactPerChannel) {
  // Every pair of byte values, in each channel, with the others varying too.
  for (int a = 0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      // Red sees the pair (a, b) and green (b, a). The factors 7 and 13 are odd, so blue also runs
      // through every pair in another order. Differing neighbours expose a carry or borrow that
      // leaks between channels.
      uint32_t d = 0xA5000000 | Rgb(a, b, (a * 7) & 255), v = 0x5A000000 | Rgb(b, a, (b * 13) & 255);
      uint32_t add = MemImgBlend_AddXrgb8(d, v), sub = MemImgBlend_SubXrgb8(d, v);
      for (int c = 0; c < 3; c++) {
        int dc = (d >> (8 * c)) & 255, vc = (v >> (8 * c)) & 255;
        ASSERT_EQ(std::min(dc + vc, 255), static_cast<int>((add >> (8 * c)) & 255));
        ASSERT_EQ(std::max(dc - vc, 0), static_cast<int>((sub >> (8 * c)) & 255));
      }
      ASSERT_EQ(0xA5u, add >> 24);  // the destination's fourth byte stays
      ASSERT_EQ(0xA5u, sub >> 24);
    }
  }
  // All pairs of 16-bit words would be over four billion; these strides leave about 5.7 million
  // and still vary all three fields.
  for (uint32_t d = 0; d < 65536; d += 3) {
    for (uint32_t v = 0; v < 65536; v += 251) {
      uint32_t add = MemImgBlend_Add565(d, v), sub = MemImgBlend_Sub565(d, v);
      for (int c = 0; c < 3; c++) {
        int dc = static_cast<int>(Channel(0, d, c)), vc = static_cast<int>(Channel(0, v, c));
        // The ceiling depends on the field width: 31 for five bits, 63 for six.
        int maxv = (1 << Width(0, c)) - 1;
        ASSERT_EQ(std::min(dc + vc, maxv), Channel(0, add, c)) << d << " + " << v;
        ASSERT_EQ(std::max(dc - vc, 0), Channel(0, sub, c)) << d << " - " << v;
      }
      // Red is the top field, so a carry that escaped it would appear in bit 16.
      ASSERT_EQ(0u, add >> 16);
      ASSERT_EQ(0u, sub >> 16);
    }
  }
}

TEST(MemImgArithmetic, PackedMixMatchesTheFloorFormula) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    uint32_t d = rng(), x = rng() & 0xFFFFFF;
    // 65025 is 255 squared and 16581375 is 255 cubed, so the weights span products of one, two and
    // three byte factors. The template argument is the matching shift; only the top product of the
    // two larger ranges is left out by the modulo.
    uint32_t w8 = rng() & 0xFF, w16 = rng() % 65025, w24 = rng() % 16581375;
    uint32_t r8 = MemImgBlend_MixXrgb8<8>(d, x, w8), r16 = MemImgBlend_MixXrgb8<16>(d, x, w16),
             r24 = MemImgBlend_MixXrgb8<24>(d, x, w24);
    for (int c = 0; c < 3; c++) {
      // Signed 64-bit values are needed: source minus destination can be negative, and 255 times a
      // 24-bit weight reaches about 4.2e9, beyond a 32-bit int.
      int64_t dc = (d >> (8 * c)) & 255, xc = (x >> (8 * c)) & 255;
      ASSERT_EQ(Blend(dc, xc, w8, 8), (r8 >> (8 * c)) & 255);
      ASSERT_EQ(Blend(dc, xc, w16, 16), (r16 >> (8 * c)) & 255);
      ASSERT_EQ(Blend(dc, xc, w24, 24), (r24 >> (8 * c)) & 255);
    }
    // d has a random top byte while x has none, so this shows that the mix keeps the destination's
    // byte.
    ASSERT_EQ(d >> 24, r8 >> 24);
    ASSERT_EQ(d >> 24, r24 >> 24);
  }
}

// ---------------------------------------------------------------------------
// 1x1 blits of edge values

struct EdgeCase {
  const char* name;
  // 1 selects 32-bit XRGB8 and 0 selects R5G6B5; src, dst and expect must be written in that
  // format.
  int colorType;
  int mode, param;
  uint32_t bright;
  // Weight 0 is a real graph that suppresses drawing, which is why absence needs -1.
  int weight;       // blend-graph weight, -1 without a blend graph
  int alpha;        // source alpha, -1 for a source without alpha
  // When nonzero, pixels with source alpha 0 are skipped. When zero they still go through the
  // blend, which matters for multiply: it turns the destination black.
  int flag;         // transparency flag
  uint32_t src;     // source colour (XRGB8 word or R5G6B5)
  uint32_t dst;
  // The full stored word is compared, so in 32-bit cases the fourth byte counts too.
  uint32_t expect;
};

// Draws one source pixel with the case's settings and compares the result. The reset must come
// before the setters, or it would undo them. Scaled runs stretch the pixel over a destination two
// wide, and both halves must match.
void RunEdge(const EdgeCase& c, bool scaled) {
  // The cases run in loops, so the trace is what names the failing one.
  SCOPED_TRACE(testing::Message() << c.name << (scaled ? " (scaled)" : ""));
  ResetSettings();
  MemImg_SetBlendState(c.mode, c.param);
  MemImg_SetColorScale(c.bright);
  Image src(1, 1, c.colorType, 0, c.alpha >= 0, 0, 0x7FFFFFFF), dst(scaled ? 2 : 1, 1, c.colorType);
  Image graph(1, 1, MEMIMG_COLOR_SINGLE8);
  uint32_t s = c.src;
  // Alpha replaces the top byte of a 32-bit word, but sits above the 16 colour bits in the other
  // type. Without alpha the word is stored as given, including any fourth byte.
  if (c.alpha >= 0) s = c.colorType == 1 ? ((s & 0xFFFFFF) | (uint32_t(c.alpha) << 24)) : (s | (uint32_t(c.alpha) << 16));
  src.Set(0, 0, s);
  dst.Set(0, 0, c.dst);
  if (scaled) dst.Set(1, 0, c.dst);
  // Weight w from value w: border parameter 128 with range 255 is the identity.
  MemImg_SetBlendGraphParam(128, 255);
  graph.Set(0, 0, c.weight < 0 ? 0 : c.weight);
  // The graph image is always built, but only a weight of 0 or more passes it on; null means no
  // graph.
  const MEMIMG* g = c.weight >= 0 ? &graph.img : nullptr;
  if (scaled) MemImg_BlitScaledCoords(&dst, &src, 0, 0, 2, 1, c.flag, g);
  else MemImg_BlitImage(&dst, &src, 0, 0, c.flag, g);
  EXPECT_EQ(c.expect, dst.Get(0, 0)) << std::hex << "got 0x" << dst.Get(0, 0) << " want 0x" << c.expect;
  if (scaled) {
    EXPECT_EQ(c.expect, dst.Get(1, 0));
  }
}

// The neutral brightness. With it a plain copy moves the whole word; at 0xFEFEFE the colour is
// scaled instead, 10 becoming 9, and the destination's fourth byte stays.
const uint32_t FULL = 0xFFFFFF;

// Mixing adds (source - destination) * weight / 256, rounded down. At 128, 255 over 0 gives 127,
// and 0 over 255 gives 255 - 128 = 127. Graph weight 255 is thus not quite full: white over black
// reaches 254, yet black over white falls to 0. Weights multiply: 255 * 200 * 255 / 65536 is 198.
// Mode 11 mixes toward the product: 128 * 200 / 256 is 100, and halfway from 200 is 150.
const EdgeCase kEdges32[] = {
    {"alpha 128: 255 over 0", 1, 1, 128, FULL, -1, -1, 0, Rgb(255, 255, 255), 0, Rgb(127, 127, 127)},
    {"alpha 128: 0 over 255", 1, 1, 128, FULL, -1, -1, 0, 0, Rgb(255, 255, 255), Rgb(127, 127, 127)},
    {"alpha 255 is a copy", 1, 1, 255, FULL, -1, -1, 0, 0x12345678, 0xFF000000, 0x12345678},
    {"alpha 0 draws nothing", 1, 1, 0, FULL, -1, -1, 0, Rgb(1, 2, 3), Rgb(9, 9, 9), Rgb(9, 9, 9)},
    {"copy keeps the whole word", 1, 0, 0, FULL, -1, -1, 0, 0xAB010203, 0xCD000000, 0xAB010203},
    {"copy with a tinted bright", 1, 0, 0, 0xFEFEFE, -1, -1, 0, 0xAB0A0A0A, 0xCD000000, 0xCD090909},
    {"graph 255: 255 over 0", 1, 0, 0, FULL, 255, -1, 0, Rgb(255, 255, 255), 0, Rgb(254, 254, 254)},
    {"graph 255: 0 over 255", 1, 0, 0, FULL, 255, -1, 0, 0, Rgb(255, 255, 255), 0},
    {"alpha 200 with graph 255", 1, 1, 200, FULL, 255, -1, 0, Rgb(255, 255, 255), 0, Rgb(198, 198, 198)},
    {"alpha source 255, flag set: copied", 1, 0, 0, FULL, -1, 255, 1, Rgb(255, 255, 255), 0, 0xFFFFFFFF},
    {"alpha source 0, flag set: skipped in multiply", 1, 4, 0, FULL, -1, 0, 1, Rgb(255, 255, 255), Rgb(50, 60, 70), Rgb(50, 60, 70)},
    {"alpha source 0, flag clear: multiply blackens", 1, 4, 0, FULL, -1, 0, 0, Rgb(255, 255, 255), 0x11323C46, 0x11000000},
    {"alpha source 0, flag clear: mode 11 unchanged", 1, 11, 200, FULL, -1, 0, 0, Rgb(255, 255, 255), Rgb(50, 60, 70), Rgb(50, 60, 70)},
    {"alpha source 0, flag set: skipped in mode 11", 1, 11, 200, FULL, -1, 0, 1, Rgb(0, 0, 0), Rgb(50, 60, 70), Rgb(50, 60, 70)},
    {"subtract at 0 draws nothing", 1, 3, 0, FULL, -1, -1, 0, Rgb(9, 9, 9), Rgb(10, 10, 10), Rgb(10, 10, 10)},
    {"add saturates", 1, 2, 255, FULL, -1, -1, 0, Rgb(100, 100, 100), 0x7F000000 | Rgb(200, 100, 50), 0x7F000000 | Rgb(255, 200, 150)},
    {"add 1", 1, 2, 255, FULL, -1, -1, 0, Rgb(1, 1, 1), Rgb(16, 32, 48), Rgb(17, 33, 49)},
    {"add green 1 + 1", 1, 2, 255, FULL, -1, -1, 0, Rgb(0, 1, 0), Rgb(0, 1, 0), Rgb(0, 2, 0)},
    {"add to 255", 1, 2, 255, FULL, -1, -1, 0, Rgb(0, 1, 0), Rgb(0, 255, 0), Rgb(0, 255, 0)},
    {"subtract black", 1, 3, 255, FULL, -1, -1, 0, 0, 0xEE000000 | Rgb(16, 32, 48), 0xEE000000 | Rgb(16, 32, 48)},
    {"subtract from black", 1, 3, 255, FULL, -1, -1, 0, Rgb(0, 0, 1), 0, 0},
    {"subtract 1", 1, 3, 255, FULL, -1, -1, 0, Rgb(1, 1, 1), Rgb(255, 255, 255), Rgb(254, 254, 254)},
    {"subtract floors", 1, 3, 255, FULL, -1, -1, 0, Rgb(100, 100, 100), 0x33000000 | Rgb(200, 100, 50), 0x33000000 | Rgb(100, 0, 0)},
    {"multiply 128 x 200", 1, 4, 0, FULL, -1, -1, 0, Rgb(128, 128, 128), Rgb(200, 200, 200), Rgb(100, 100, 100)},
    {"multiply 255 x 255", 1, 4, 77, FULL, -1, -1, 0, Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(254, 254, 254)},
    {"add 128 of 200", 1, 2, 128, FULL, -1, -1, 0, Rgb(200, 200, 200), 0, Rgb(100, 100, 100)},
    {"add alpha 255, flag clear", 1, 2, 255, FULL, -1, 255, 0, Rgb(200, 200, 200), 0, Rgb(198, 198, 198)},
    {"inverted alpha 255 rises to 254", 1, 10, 255, FULL, -1, -1, 0, 0, 0, Rgb(254, 254, 254)},
    {"inverted alpha 255 falls exactly", 1, 10, 255, FULL, -1, -1, 0, Rgb(255, 255, 255), Rgb(255, 255, 255), 0},
    {"inverted alpha 0 unchanged", 1, 10, 0, FULL, -1, -1, 0, 0, Rgb(5, 5, 5), Rgb(5, 5, 5)},
    {"mode 11 at 128", 1, 11, 128, FULL, -1, -1, 0, Rgb(128, 128, 128), Rgb(200, 200, 200), Rgb(150, 150, 150)},
    {"mode 5 draws nothing", 1, 5, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"mode 12 draws nothing", 1, 12, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"mode -1 draws nothing", 1, -1, 128, FULL, -1, -1, 0, 0, Rgb(1, 2, 3), Rgb(1, 2, 3)},
    {"bright scales the copy", 1, 0, 0, 0x80FF40, -1, -1, 0, Rgb(255, 255, 255), 0, Rgb(128, 255, 64)},
};

// Here alpha rounds toward zero, unlike the 32-bit table: red 0 over 31 at 128 moves by -15,
// leaving 16, where rounding down would leave 15. Weight 255 is full, so inverted alpha stores the
// exact inverse, 31 - 1, 63 - 2 and 31 - 3. Multiply divides by the field size: 31 * 31 / 32 is 30
// and 63 * 63 / 64 is 62.
const EdgeCase kEdges16[] = {
    {"alpha 128: red 31 over 0", 0, 1, 128, FULL, -1, -1, 0, Rgb565(31, 0, 0), 0, Rgb565(15, 0, 0)},
    {"alpha 128: red 0 over 31", 0, 1, 128, FULL, -1, -1, 0, 0, Rgb565(31, 0, 0), Rgb565(16, 0, 0)},
    {"alpha 254: red 31 over 0", 0, 1, 254, FULL, -1, -1, 0, Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
    {"multiply 31 x 31, 63 x 63", 0, 4, 0, FULL, -1, -1, 0, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
    {"bright red 128 on 31", 0, 0, 0, 0x80FFFF, -1, -1, 0, Rgb565(31, 0, 0), 0, Rgb565(15, 0, 0)},
    {"add saturates green at 63", 0, 2, 255, FULL, -1, -1, 0, Rgb565(20, 40, 10), Rgb565(20, 40, 10), Rgb565(31, 63, 20)},
    {"add green carry stays in green", 0, 2, 255, FULL, -1, -1, 0, Rgb565(0, 2, 0), Rgb565(0, 62, 0), Rgb565(0, 63, 0)},
    {"add 1", 0, 2, 255, FULL, -1, -1, 0, Rgb565(1, 1, 1), Rgb565(30, 62, 30), Rgb565(31, 63, 31)},
    {"add green 1 + 1", 0, 2, 255, FULL, -1, -1, 0, Rgb565(0, 1, 0), Rgb565(0, 1, 0), Rgb565(0, 2, 0)},
    {"add black", 0, 2, 255, FULL, -1, -1, 0, 0, Rgb565(7, 9, 11), Rgb565(7, 9, 11)},
    {"subtract black", 0, 3, 255, FULL, -1, -1, 0, 0, Rgb565(10, 21, 10), Rgb565(10, 21, 10)},
    {"subtract from black", 0, 3, 255, FULL, -1, -1, 0, Rgb565(0, 0, 1), 0, 0},
    {"subtract 1", 0, 3, 255, FULL, -1, -1, 0, Rgb565(1, 1, 1), 0xFFFF, Rgb565(30, 62, 30)},
    {"subtract", 0, 3, 255, FULL, -1, -1, 0, Rgb565(10, 20, 5), Rgb565(20, 40, 10), Rgb565(10, 20, 5)},
    {"subtract floors", 0, 3, 255, FULL, -1, -1, 0, 0xFFFF, Rgb565(20, 40, 10), 0},
    {"subtract graph weight 0", 0, 3, 255, FULL, 0, -1, 0, 0xFFFF, Rgb565(20, 41, 10), Rgb565(20, 41, 10)},
    {"inverted alpha 255 stores the inverse", 0, 10, 255, FULL, -1, -1, 0, Rgb565(1, 2, 3), 0, Rgb565(30, 61, 28)},
    {"mode 11 at 255 multiplies", 0, 11, 255, FULL, -1, -1, 0, Rgb565(16, 32, 16), Rgb565(31, 63, 31), Rgb565(15, 31, 15)},
    {"alpha source copied, flag set", 0, 0, 0, FULL, -1, 255, 1, 0xFFFF, 0, 0xFFFF},
    {"alpha source 0 skipped, flag set", 0, 4, 0, FULL, -1, 0, 1, 0xFFFF, 0x1234, 0x1234},
    {"alpha 128 copy", 0, 0, 0, 0xFEFEFE, -1, 128, 0, Rgb565(31, 63, 31), 0, Rgb565(15, 31, 15)},
    {"add alpha: alpha before bright", 0, 2, 255, 0x808080, -1, 128, 1, Rgb565(31, 63, 31), 0, Rgb565(7, 15, 7)},
    {"mode 11 alpha green keeps five more bits", 0, 11, 255, FULL, -1, 128, 1, Rgb565(0, 63, 0), Rgb565(0, 63, 0),
     Rgb565(0, 62, 0)},
    {"mode 3 at 0 draws nothing", 0, 3, 0, FULL, -1, -1, 0, 0xFFFF, 0x1234, 0x1234},
};

TEST(MemImgEdges, Xrgb8Unscaled) {
  for (const EdgeCase& c : kEdges32) RunEdge(c, false);
}
TEST(MemImgEdges, Rgb565Unscaled) {
  for (const EdgeCase& c : kEdges16) RunEdge(c, false);
}

// The scaled blit gives the same pixels, except mode 0 on an alpha source with
// the flag clear (checked apart below).
TEST(MemImgEdges, ScaledAgrees) {
  // Mode 1 at parameter 255 is excluded along with mode 0, because the unscaled blit treats it as
  // the same copy. Of the present entries this drops only "alpha 128 copy" in the 16-bit table.
  auto copiesAlpha = [](const EdgeCase& c) {
    return c.alpha >= 0 && c.flag == 0 && (c.mode == 0 || (c.mode == 1 && c.param == 255));
  };
  for (const EdgeCase& c : kEdges32) {
    if (!copiesAlpha(c)) RunEdge(c, true);
  }
  for (const EdgeCase& c : kEdges16) {
    if (!copiesAlpha(c)) RunEdge(c, true);
  }
}

TEST(MemImgEdges, AlphaSourceCopyDiffersBetweenTheBlits) {
  // Identical input in both cases. The unscaled blit moves the whole word, alpha included; the
  // scaled one weighs by alpha, so 255 * 255 / 256 gives 0xFE and the destination's 0x11 survives.
  const EdgeCase unscaled32{"unscaled copies", 1, 0, 0, FULL, -1, 255, 0, Rgb(255, 255, 255), 0x11000000, 0xFFFFFFFF};
  const EdgeCase scaled32{"scaled blends", 1, 0, 0, FULL, -1, 255, 0, Rgb(255, 255, 255), 0x11000000, 0x11FEFEFE};
  // With alpha 0 the gap is widest: the unscaled copy ignores alpha and writes white, while the
  // scaled blend has weight 0 and leaves the destination black.
  const EdgeCase unscaled16{"unscaled copies", 0, 1, 255, FULL, -1, 0, 0, 0xFFFF, 0, 0xFFFF};
  const EdgeCase scaled16{"scaled blends", 0, 1, 255, FULL, -1, 0, 0, 0xFFFF, 0, 0};
  RunEdge(unscaled32, false);
  RunEdge(scaled32, true);
  RunEdge(unscaled16, false);
  RunEdge(scaled16, true);
}

}  // namespace
