// The graph blend kinds on the software path: every kind against a scalar
// reference of its formula on small random images at three ratios, the
// values the formulas pin, and the RGBA select mix with its shader choice.
#include <algorithm>
#include <array>
#include <cmath>

#include <fstream>
#include <string>

#include "FilterTestSupport.h"
#include "KvCommandOutput.h"
#include "KvTempDir.h"
#include "KvImageFilterDevice.h"

namespace {

// Division truncates, and alpha 0 gives 0 instead of dividing by it. The cap matters for a colour
// above its alpha: 200 at alpha 128 would be 398 and becomes 255.
int Unpremul(int c, int a) { return a == 0 ? 0 : std::min(255, c * 255 / a); }
int Premul(int c, int a) { return c * a / 255; }

// Gives the channel value a kind aims at, from source s and blend b. Reference then moves the
// source towards it by ratio and blend alpha, so the results here are not yet weighted. A kind
// without a per-channel formula gives -1.
int F(int kind, int s, int b) {
  switch (kind) {
    case 0: return b;
    case 2: return s * b / 256;
    case 3: return std::max(s - b, 0);
    case 4: return std::min(s + b, 255);
    case 5: return 255 - (255 - b) * (255 - s) / 256;
    // Dividing by 256 instead of 255 leaves an offset: black on black gives 255 - 65025 / 256 = 1,
    // not 0.
    case 6: return s < 128 ? 2 * b * s / 256 : std::min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    // The upper branch needs the cap: s = 128 and b = 255 give 130816 / 256 - 255 = 256.
    case 7: return b == 255 ? 255 : std::min(255, s * 256 / (255 - b));
    // The test for 255 keeps the divisor above 0.
    case 8: return std::max(0, 255 + (s - 255) * 256 / (b + 1));
    // The + 1 keeps the divisor above 0 for b = 0. The quotient is negative or 0, so a dark source
    // needs the lower clamp.
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
      // The exponent runs from 2 at b = 0, which darkens, to 0.5 at b = 255, which lightens. The
      // branch also keeps b = 0 out of the division.
      const double e = b >= 128 ? 0.5 / (b / 255.0) : 2 * (1 - b / 255.0);
      return std::clamp(int(255 * std::pow(s / 255.0, e)), 0, 255);
    }
    // The same two formulas as kind 6, but the blend channel picks the branch instead of the
    // source channel.
    case 12: return b < 128 ? 2 * b * s / 256 : std::min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    case 13: return std::min(255, 2 * ((128 - b) * s + 128 * b) / 256);
  }
  return -1;
}

// One output pixel of a basic blend kind; the cleared 0 where it writes nothing.
uint32_t Reference(int kind, int ratio, uint32_t sp, uint32_t bp) {
  const bool pma = (kind >= 17 && kind <= 33) || kind == 35;
  // Premultiplied kinds 17 to 33 fold onto 0 to 16 and share their formulas. Kind 35 becomes 18
  // and kind 34 stays as it is, so both reach the last branch below.
  if (pma) kind -= 17;
  // Maps ratio 0, 128 and 255 to weights 0, 128 and 256 out of 256.
  const int t = int(ratio / 255.0f * 256.0f);
  const int sa = A(sp), ba = A(bp);
  int s[3] = {R(sp), G(sp), B(sp)}, b[3] = {R(bp), G(bp), B(bp)};
  if (pma)
    for (int c = 0; c < 3; c++) s[c] = Unpremul(s[c], sa), b[c] = Unpremul(b[c], ba);
  int out[3], outA = sa, premulBy = sa;
  const int u = t * ba / 256;
  if (kind <= 13) {
    // The weight t * ba peaks at 256 * 255 = 65280 of 65536, so a rising channel can stop one
    // short of its target. Floor rounds falling differences down: from 255 to 0 the step is
    // -254.004, taken as -255, which does reach 0. Plain integer division would stop at 1.
    for (int c = 0; c < 3; c++) out[c] = s[c] + int(std::floor((F(kind, s[c], b[c]) - s[c]) * t * ba / 65536.0));
  } else if (kind == 14) {
    // The output alpha times 256. Each colour is weighted by its own share of it, so the division
    // below yields a straight colour. The sum is 0 only when the source is transparent and the
    // blend has no weight.
    const int w = sa * (256 - u) + u * 256;
    if (w == 0) return 0;
    for (int c = 0; c < 3; c++) out[c] = (s[c] * sa * (256 - u) + b[c] * u * 256) / w;
    outA = premulBy = w / 256;
  } else if (kind == 15) {
    const int a = ((256 - u) * sa + u * 256) / 256;
    if (a == 0) return 0;
    // The source term is not reduced by 256 - u here, so the sum can pass the range: s = b = 200
    // with sa = u = 255 gives 102000 / 255 = 400, cut to 255.
    for (int c = 0; c < 3; c++) out[c] = std::min(255, (s[c] * sa + b[c] * u) / a);
    outA = premulBy = a;
  } else if (kind == 16) {
    // Only alpha moves, towards ba * sa / 256. The fixed 255 stands where the other kinds use the
    // blend alpha as weight, since that alpha is already in the target.
    outA = premulBy = sa + int(std::floor((ba * sa / 256 - sa) * t * 255 / 65536.0));
    for (int c = 0; c < 3; c++) out[c] = s[c];
    if (!pma) return Argb(outA, R(sp), G(sp), B(sp));
  } else {  // 34
    for (int c = 0; c < 3; c++) {
      // First the blend colour is laid over the source by blend alpha, then the ratio mixes that
      // result in. The source alpha is kept.
      const int m = (s[c] * 256 + (b[c] - s[c]) * ba) / 256;
      out[c] = s[c] + int(std::floor((m - s[c]) * t / 256.0));
    }
  }
  // Multiplies by the output alpha, which kinds 14 to 16 have changed. The round trip truncates,
  // so even ratio 0 may alter a premultiplied pixel: 1 at alpha 2 becomes 127, then 254 / 255 = 0.
  if (pma)
    for (int& c : out) c = Premul(c, premulBy);
  return Argb(outA, out[0], out[1], out[2]);
}

class BlendKindTest : public FilterTest {
 public:
  static Pixels Blend(int w, int h, const Pixels& source, const Pixels& blend, int ratio, int kind) {
    const int s = MakeGraph(w, h, source), b = MakeGraph(w, h, blend);
    EXPECT_EQ(BlendGraph(s, b, ratio, kind), 0);
    // BlendGraph writes into its first graph, so the result is read from the source.
    return ReadGraph(s);
  }
  static Pixels Mix(const Pixels& source, const Pixels& blend, int r, int g, int b, int a) {
    const int sg = MakeGraph(int(source.size()), 1, source), bg = MakeGraph(int(blend.size()), 1, blend);
    EXPECT_EQ(BlendGraph(sg, bg, 255, 1, r, g, b, a), 0);
    return ReadGraph(sg);
  }
};

TEST_F(BlendKindTest, EveryKindMatchesItsFormula) {
  const Pixels source = RandomPixels(256, 21), blend = RandomPixels(256, 22);
  for (int kind = 0; kind < KV_BLEND_KIND_COUNT; kind++) {
    // Kind 1 and its premultiplied twin 18 take channel selectors and have no formula in F.
    // SelectMix covers kind 1.
    if (kind == 1 || kind == 18) continue;
    for (int ratio : {0, 128, 255}) {
      Pixels expected;
      for (size_t i = 0; i < source.size(); i++) expected.push_back(Reference(kind, ratio, source[i], blend[i]));
      EXPECT_EQ(Blend(16, 16, source, blend, ratio, kind), expected) << "kind " << kind << " ratio " << ratio;
    }
  }
}

TEST_F(BlendKindTest, PinnedValues) {
  // Kind 0 at full weight: 0 under 255 gives 254.
  EXPECT_EQ(Blend(1, 1, {Argb(255, 0, 0, 0)}, {Argb(255, 255, 255, 255)}, 255, 0)[0], Argb(255, 254, 254, 254));
  const Pixels some = RandomPixels(4, 5);
  EXPECT_EQ(Blend(2, 2, some, RandomPixels(4, 6), 0, 0), some);
  Pixels clear = RandomPixels(4, 7);
  // With blend alpha 0 the weight is 0 even at ratio 255, so the source must come back unchanged.
  for (uint32_t& p : clear) p &= 0x00FFFFFFu;
  EXPECT_EQ(Blend(2, 2, some, clear, 255, 0), some);
  // Difference.
  EXPECT_EQ(R(Blend(1, 1, {Argb(255, 100, 0, 0)}, {Argb(255, 150, 0, 0)}, 255, 3)[0]), 0);
  // The target is 50 and the step -100 * 65280 / 65536 = -99.6. Rounded down to -100 it lands on
  // 50; truncation would give 51.
  EXPECT_EQ(R(Blend(1, 1, {Argb(255, 150, 0, 0)}, {Argb(255, 100, 0, 0)}, 255, 3)[0]), 50);
  // Dodge under a blend channel 255 aims at 255 (a weight of 65,280 stops at 254 from 0).
  for (int s : {0, 77, 200, 255})
    EXPECT_GE(R(Blend(1, 1, {Argb(255, s, 0, 0)}, {Argb(255, 255, 0, 0)}, 255, 7)[0]), 254) << s;
  // Multiply-alpha-only keeps the colour.
  const Pixels alphaOnly = Blend(2, 2, some, RandomPixels(4, 8), 255, 16);
  for (size_t i = 0; i < some.size(); i++) EXPECT_EQ(alphaOnly[i] & 0xFFFFFFu, some[i] & 0xFFFFFFu);
  // Normal with alpha: transparent source at ratio 0 stays unwritten (0).
  EXPECT_EQ(Blend(1, 1, {Argb(0, 9, 9, 9)}, {Argb(255, 1, 2, 3)}, 0, 14)[0], 0u);
  // The mask kind 35 is premultiplied: a colour above its alpha is read as 255.
  EXPECT_EQ(Blend(1, 1, {Argb(128, 200, 0, 0)}, {Argb(255, 0, 0, 0)}, 0, 35)[0], Argb(128, 128, 0, 0));
  // Kind 34 skips the unpremultiply step, so the same pixel passes through at ratio 0.
  EXPECT_EQ(Blend(1, 1, {Argb(128, 200, 0, 0)}, {Argb(255, 0, 0, 0)}, 0, 34)[0], Argb(128, 200, 0, 0));
}

TEST_F(BlendKindTest, OpaqueKindsAgreeWithImageMagick) {
  kvtest::ScopedTempDir dir("kvblend");
  Pixels source = RandomPixels(64, 51), blend = RandomPixels(64, 52);
  for (Pixels* image : {&source, &blend}) {
    std::string raw;
    for (uint32_t& p : *image) {
      // Alpha is forced in the image itself, not just the copy, because the same pixels go to
      // Blend later and the raw RGB file carries no alpha.
      p |= 0xFF000000u;
      raw += {char(R(p)), char(G(p)), char(B(p))};
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // command reads it.
    std::ofstream(dir.Path() + (image == &source ? "/s.rgb" : "/b.rgb"), std::ios::binary) << raw;
  }
  // These operators give the same result with the images exchanged, so the order of the two files
  // on the command line does not matter.
  const std::pair<int, const char*> kinds[] = {{2, "Multiply"}, {4, "Plus"}, {5, "Screen"}, {9, "Darken"},
                                               {10, "Lighten"}};
  for (auto [kind, compose] : kinds) {
    const std::string out = kvtest::CommandOutput("convert -size 8x8 -depth 8 rgb:" + dir.Path() +
                                                  "/s.rgb -size 8x8 -depth 8 rgb:" + dir.Path() + "/b.rgb -compose " +
                                                  compose + " -composite rgb:-");
    // An assert, because the loop below indexes the output by pixel count.
    ASSERT_EQ(out.size(), source.size() * 3) << compose;
    const Pixels ours = Blend(8, 8, source, blend, 255, kind);
    for (size_t i = 0; i < ours.size(); i++) {
      const int theirs[3] = {uint8_t(out[3 * i]), uint8_t(out[3 * i + 1]), uint8_t(out[3 * i + 2])};
      const int mine[3] = {R(ours[i]), G(ours[i]), B(ours[i])};
      // The tolerance absorbs the division by 256 and the 65280 weight: white times white gives
      // 254 here.
      for (int c = 0; c < 3; c++) EXPECT_NEAR(mine[c], theirs[c], 2) << compose << " pixel " << i;
    }
  }
}

TEST_F(BlendKindTest, SelectMix) {
  const Pixels s = RandomPixels(64, 31), b = RandomPixels(64, 32);
  auto channel = [](uint32_t p, int k) { return k == 0 ? R(p) : k == 1 ? G(p) : k == 2 ? B(p) : A(p); };
  for (auto sel : {std::array<int, 4>{0, 1, 2, 7}, {4, 4, 4, 3}, {0, 4, 2, 3}, {7, 6, 5, 4}, {3, 3, 0, 1}}) {
    Pixels expected;
    for (size_t i = 0; i < s.size(); i++) {
      int v[4];
      // Selectors 0 to 3 take R, G, B, A of the source and 4 to 7 the same channels of the blend
      // image; the low two bits name the channel.
      for (int c = 0; c < 4; c++) v[c] = channel(sel[c] < 4 ? s[i] : b[i], sel[c] & 3);
      expected.push_back(Argb(v[3], v[0], v[1], v[2]));
    }
    EXPECT_EQ(Mix(s, b, sel[0], sel[1], sel[2], sel[3]), expected) << sel[0] << sel[1] << sel[2] << sel[3];
  }
  // Selectors of 8 and above leave their channel at the cleared 0.
  EXPECT_EQ(Mix({Argb(1, 2, 3, 4)}, {Argb(5, 6, 7, 8)}, 8, 1, -1, 7)[0], Argb(5, 0, 3, 0));
}

TEST_F(BlendKindTest, SelectMixWithBlendPositionAndStretch) {
  const Pixels s = RandomPixels(4, 61), b = RandomPixels(8, 62);
  int sg = MakeGraph(4, 1, s), bg = MakeGraph(8, 1, b);
  // The blend image is read from x = 3, so the two pixels drawn get b[3] and b[4]. The rest of the
  // destination, which is also the source, stays.
  EXPECT_EQ(BlendGraphRectTo(sg, bg, sg, 0, 0, 2, 1, 3, 0, 0, 0, 255, 1, 4, 5, 6, 7), 0);
  EXPECT_EQ(ReadGraph(sg), (Pixels{b[3], b[4], s[2], s[3]}));
  // Eight blend pixels stretched over four: nearest to each pixel's centre.
  sg = MakeGraph(4, 1, s);
  EXPECT_EQ(BlendGraphRectScaledTo(sg, bg, sg, 0, 0, 4, 1, 0, 0, 8, 1, 0, 0, 255, 1, 4, 5, 6, 7), 0);
  // The centre of pixel x maps to (x + 0.5) * 8 / 4 = 2x + 1.
  EXPECT_EQ(ReadGraph(sg), (Pixels{b[1], b[3], b[5], b[7]}));
}

TEST_F(BlendKindTest, SelectMixShaderChoice) {
  struct Case {
    std::array<int, 4> sel;
    int pma;
    bool specialisable;
    int kind, slot, swap;
    const char* name;
  };
  // A swap exchanges the two images, turning selectors 4, 4, 4, 3 into 0, 0, 0, 7 so that one
  // shader serves both orders. The premultiplied variant sits one slot after the plain one.
  // Patterns without a special shader, selectors above 7 and calls that may not specialise get the
  // base shader.
  const Case cases[] = {
      {{0, 1, 2, 7}, 0, true, 2, 94, 0, "RGBAMix_SRSGSBBA.pso"},
      {{4, 4, 4, 3}, 0, true, 2, 102, 1, "RGBAMix_SRSRSRBA.pso"},
      {{4, 4, 4, 3}, 1, true, 2, 103, 1, "RGBAMix_SRSRSRBA_PMA.pso"},
      {{0, 4, 2, 3}, 0, true, 0, 86, 0, "RGBAMix_Base.pso"},
      {{0, 4, 2, 3}, 1, true, 0, 87, 0, "RGBAMix_Base_PMA.pso"},
      {{0, 1, 2, 7}, 0, false, 0, 86, 0, "RGBAMix_Base.pso"},
      {{0, 1, 2, 9}, 0, true, 0, 86, 0, "RGBAMix_Base.pso"},
      {{4, 5, 6, 3}, 0, true, 2, 94, 1, "RGBAMix_SRSGSBBA.pso"},
  };
  for (const Case& c : cases) {
    const RgbaSelectMixChoice got = ImageFilter_ChooseRgbaSelectMix(c.sel.data(), c.pma, c.specialisable);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.slot, c.slot) << c.name;
    EXPECT_EQ(got.swap, c.swap) << c.name;
    EXPECT_STREQ(got.name, c.name);
  }
  // Source channels only: the compiled table's program R*128+G*32+B*8+A*2+p.
  const int sel[4] = {3, 2, 1, 0};
  const RgbaSelectMixChoice table = ImageFilter_ChooseRgbaSelectMix(sel, 1, true);
  EXPECT_EQ(table.kind, 1);
  EXPECT_EQ(table.number, 3 * 128 + 2 * 32 + 8 + 0 + 1);
  EXPECT_EQ(table.slot, 128 + table.number);
  // Each selector less 4 gives 3, 2, 1, 0 again, so the number is the one above without the
  // premultiplied bit.
  const int blendOnly[4] = {7, 6, 5, 4};
  const RgbaSelectMixChoice swapped = ImageFilter_ChooseRgbaSelectMix(blendOnly, 0, true);
  EXPECT_EQ(swapped.swap, 1);
  EXPECT_EQ(swapped.number, 3 * 128 + 2 * 32 + 8);
}

}  // namespace
