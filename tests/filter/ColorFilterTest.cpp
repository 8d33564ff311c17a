// The per-pixel colour filters and the alpha filters on the software path:
// every kernel against a scalar reference of its formula on small random
// images, and the values the formulas pin.
#include <algorithm>
#include <cmath>
#include <functional>

#include <fstream>

#include "FilterTestSupport.h"
#include "KvCommandOutput.h"
#include "KvTempDir.h"

namespace colorfiltertest {

namespace {

using Rule = std::function<uint32_t(uint32_t)>;

// Each call builds a fresh graph and filters it in place, so cases cannot affect one another. A
// nonzero result is reported without stopping, and the pixels are still read back and compared.
template <class... Args>
Pixels Filtered(int width, int height, const Pixels& pixels, int kind, Args... args) {
  const int graph = FilterTest::MakeGraph(width, height, pixels);
  EXPECT_EQ(FilterGraph(graph, kind, args...), 0);
  return FilterTest::ReadGraph(graph);
}

Pixels Expected(const Pixels& pixels, const Rule& rule) {
  Pixels out;
  for (uint32_t p : pixels) out.push_back(rule(p));
  return out;
}

int Clamp(int v) { return std::min(255, std::max(0, v)); }
// Luma in 12-bit fixed point. The weights sum to 4094 rather than 4096, so white gives 255 * 4094
// >> 12 = 254; callers shift or compare at full precision.
int Y12(uint32_t p) { return 1224 * R(p) + 2404 * G(p) + 466 * B(p); }
// Zero alpha returns 0 instead of dividing, and the cap handles channels larger than their alpha:
// 200 at alpha 100 would be 510 and becomes 255.
int Unpremul(int c, int a) { return a == 0 ? 0 : std::min(255, c * 255 / a); }
// Truncates, so a round trip through Unpremul can lose a level: 50 at alpha 100 becomes 127, then
// 12700 / 255 = 49.
int Premul(int c, int a) { return c * a / 255; }

// Applies f to each colour channel, straight or through the alpha tables.
uint32_t PerChannel(uint32_t p, bool pma, const std::function<int(int)>& f) {
  const int a = A(p);
  auto one = [&](int c) { return pma ? Premul(f(Unpremul(c, a)), a) : f(c); };
  return Argb(a, one(R(p)), one(G(p)), one(B(p)));
}

class ColorFilterTest : public FilterTest {};

// ---------------------------------------------------------------------------
// Mono

Rule MonoRule(int cbArg, int crArg) {
  // Dividing by 255 and then by 200 maps an argument of 255 to 0.5, so arguments beyond 255 either
  // way hit the clamp.
  const float cb = std::clamp(cbArg * 100 / 255.0f / 200.0f, -0.5f, 0.5f);
  const float cr = std::clamp(crArg * 100 / 255.0f / 200.0f, -0.5f, 0.5f);
  const int ob = int(cb * 1.772f * 255.0f * 4096.0f);
  const int og = int((cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
  const int orr = int(cr * 1.402f * 255.0f * 4096.0f);
  return [=](uint32_t p) {
    const int y = Y12(p);
    // The chroma offset is added before the shift so that the fractions of both terms count; the
    // clamp comes last because an offset can push the sum below 0 or above 255.
    return Argb(A(p), Clamp((y + orr) >> 12), Clamp((y + og) >> 12), Clamp((y + ob) >> 12));
  };
}

TEST_F(ColorFilterTest, Mono) {
  const Pixels pixels = RandomPixels(35, 11);
  // The last pair lies outside the argument range and checks the clamp; the fourth mixes signs.
  for (auto [cb, cr] : {std::pair{0, 0}, {255, 0}, {0, 255}, {-100, 60}, {400, -400}})
    EXPECT_EQ(Filtered(7, 5, pixels, KV_FILTER_MONO, cb, cr), Expected(pixels, MonoRule(cb, cr))) << cb << " " << cr;
  const Pixels bw = {0xFFFFFFFFu, 0xFF000000u};
  EXPECT_EQ(Filtered(2, 1, bw, KV_FILTER_MONO, 0, 0), (Pixels{0xFFFEFEFEu, 0xFF000000u}));
  // On black only the offsets remain: 0.5 * 0.34414 * 255 = 43.9 and 0.5 * 1.772 * 255 = 225.9,
  // both truncated.
  EXPECT_EQ(Filtered(1, 1, {0xFF000000u}, KV_FILTER_MONO, 255, 0)[0], Argb(255, 0, 43, 225));
  EXPECT_EQ(Filtered(1, 1, {0xFF000000u}, KV_FILTER_MONO, 0, 255)[0], Argb(255, 178, 0, 0));
}

// ---------------------------------------------------------------------------
// Invert

TEST_F(ColorFilterTest, Invert) {
  const Pixels pixels = RandomPixels(35, 12);
  const Pixels once = Filtered(7, 5, pixels, KV_FILTER_INVERT);
  EXPECT_EQ(once, Expected(pixels, [](uint32_t p) { return PerChannel(p, false, [](int c) { return 255 - c; }); }));
  // 255 - c loses nothing, so a second pass must restore the input exactly.
  EXPECT_EQ(Filtered(7, 5, once, KV_FILTER_INVERT), pixels);
  EXPECT_EQ(Filtered(7, 5, pixels, KV_FILTER_PMA_FIRST + 3),
            Expected(pixels, [](uint32_t p) { return PerChannel(p, true, [](int c) { return 255 - c; }); }));
  // With alpha 0 the inverted colour is multiplied back by 0, so the whole pixel becomes 0.
  EXPECT_EQ(Filtered(1, 1, {0x00FFFFFFu}, KV_FILTER_PMA_FIRST + 3)[0], 0u);
}

TEST_F(ColorFilterTest, InvertEqualsImageMagickNegate) {
  kvtest::ScopedTempDir dir("kvnegate");
  const Pixels pixels = RandomPixels(48, 17);
  std::string raw;
  for (uint32_t p : pixels) raw += {char(R(p)), char(G(p)), char(B(p)), char(A(p))};
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // convert opens the file.
  std::ofstream(dir.Path() + "/in.rgba", std::ios::binary) << raw;
  const std::string out =
      kvtest::CommandOutput("convert -size 8x6 -depth 8 rgba:" + dir.Path() + "/in.rgba -negate rgba:-");
  // Must stop the test on a mismatch, since the loop below reads four bytes at a time and a failed
  // convert may return too few.
  ASSERT_EQ(out.size(), raw.size());
  Pixels negated;
  for (size_t i = 0; i < out.size(); i += 4)
    negated.push_back(Argb(uint8_t(out[i + 3]), uint8_t(out[i]), uint8_t(out[i + 1]), uint8_t(out[i + 2])));
  EXPECT_EQ(Filtered(8, 6, pixels, KV_FILTER_INVERT), negated);
}

// ---------------------------------------------------------------------------
// Level

Rule LevelRule(int low, int high, int gammaArg, int outLow, int outHigh, bool pma) {
  // A reversed range collapses to a point at the smaller value: 100..50 gives a minimum of 50 and
  // a range of 0, which the rule treats as a threshold.
  const int inMin = std::min(low, high), inRange = high - inMin;
  const int outMin = std::min(outLow, outHigh), outRange = outHigh - outMin;
  // The floor keeps the exponent 1 / gamma at 1000 or less when the argument is 0.
  const float gamma = std::max(gammaArg / 100.0f, 0.001f);
  int table[256];
  for (int i = 0; i < 256; i++) table[i] = std::min(255, int(255.0f * std::pow(i / 255.0f, 1.0f / gamma)));
  return [=](uint32_t p) {
    return PerChannel(p, pma, [&](int c) {
      int g;
      if (inRange == 0) {
        g = table[c >= inMin ? 255 : 0];
      } else {
        // Position in the input range in 1/256 steps. It can fall outside the table on both sides,
        // even at the top of the range: 255 in 0..255 gives 256, hence the clamp on the next line.
        const int t = (c - inMin) * 256 / inRange;
        g = table[t < 0 ? 0 : t > 255 ? 255 : t];
      }
      // Dividing by 256 instead of 255 leaves the top just short of the upper limit: for output
      // 10..240, entry 255 gives (255 * 230 + 2560) >> 8 = 239.
      return (g * outRange + outMin * 256) >> 8;
    });
  };
}

TEST_F(ColorFilterTest, Level) {
  const Pixels pixels = RandomPixels(35, 13);
  struct Case {
    int low, high, gamma, outLow, outHigh;
  } cases[] = {{0, 255, 100, 0, 255}, {20, 200, 150, 10, 240}, {100, 50, 80, 0, 255},
               {50, 50, 100, 0, 255}, {0, 255, 100, 100, 50},  {0, 255, 0, 30, 220}};
  for (const Case& c : cases)
    for (int pma = 0; pma < 2; pma++)
      EXPECT_EQ(Filtered(7, 5, pixels, pma ? KV_FILTER_PMA_FIRST + 4 : KV_FILTER_LEVEL, c.low, c.high, c.gamma,
                         c.outLow, c.outHigh),
                Expected(pixels, LevelRule(c.low, c.high, c.gamma, c.outLow, c.outHigh, pma)))
          << c.low << ".." << c.high << " gamma " << c.gamma << " pma " << pma;
  // c - 1, 0 and 1 both 0, 255 gives 254.
  const Pixels ramp = {Argb(255, 0, 1, 255), Argb(255, 100, 128, 2)};
  EXPECT_EQ(Filtered(2, 1, ramp, KV_FILTER_LEVEL, 0, 255, 100, 0, 255),
            (Pixels{Argb(255, 0, 0, 254), Argb(255, 99, 127, 1)}));
  // Output 100..50 works as 50..50.
  EXPECT_EQ(Filtered(2, 1, ramp, KV_FILTER_LEVEL, 0, 255, 100, 100, 50), (Pixels(2, Argb(255, 50, 50, 50))));
  // An empty input range: at or above the minimum entry 255, below it entry 0.
  EXPECT_EQ(Filtered(2, 1, ramp, KV_FILTER_LEVEL, 100, 100, 100, 0, 255),
            (Pixels{Argb(255, 0, 0, 254), Argb(255, 254, 254, 0)}));
}

// ---------------------------------------------------------------------------
// Two-colour

TEST_F(ColorFilterTest, TwoColor) {
  const Pixels pixels = RandomPixels(35, 14);
  auto rule = [](int threshold, uint32_t low, uint32_t high, bool pma) -> Rule {
    auto premul = [pma](uint32_t c) {
      return pma ? Argb(A(c), Premul(R(c), A(c)), Premul(G(c), A(c)), Premul(B(c), A(c))) : c;
    };
    // The two colours are premultiplied once here, while each pixel goes the other way, to
    // straight colour, before its luma is tested.
    const uint32_t lo = premul(low), hi = premul(high);
    return [=](uint32_t p) {
      const uint32_t s = pma ? PerChannel(p, false, [&](int c) { return Unpremul(c, A(p)); }) : p;
      // The chosen colour replaces the pixel's alpha as well. Comparing unshifted luma keeps the
      // fractions.
      return Y12(s) < threshold * 4096 ? lo : hi;
    };
  };
  for (int threshold : {0, 90, 128, 255})
    for (int pma = 0; pma < 2; pma++)
      EXPECT_EQ(Filtered(7, 5, pixels, pma ? KV_FILTER_PMA_FIRST + 5 : KV_FILTER_TWO_COLOR, threshold, 0x102030,
                         200, 0xF0E0D0, 100),
                Expected(pixels, rule(threshold, Argb(200, 0x10, 0x20, 0x30), Argb(100, 0xF0, 0xE0, 0xD0), pma)))
          << threshold << " pma " << pma;
  const Pixels white = {0xFFFFFFFFu};
  // White's luma of 255 * 4094 is still below 255 * 4096, so even white takes the low colour at
  // threshold 255.
  EXPECT_EQ(Filtered(1, 1, white, KV_FILTER_TWO_COLOR, 255, 0x000000, 255, 0xFFFFFF, 255)[0], 0xFF000000u);
  // The comparison is strict, so at threshold 0 black already takes the high colour.
  EXPECT_EQ(Filtered(1, 1, {0xFF000000u}, KV_FILTER_TWO_COLOR, 0, 0x000000, 255, 0xFFFFFF, 255)[0], 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// HSB

Rule HsbRule(int mode, int hueArg, int satArg, int brightArg, bool pma) {
  if (mode != 1) mode = 0;
  // Mode 0 shifts the hue by up to half a turn either way; mode 1 sets an absolute hue between 0
  // and a full turn.
  const float hueF = mode == 0 ? std::clamp(float(hueArg) / 360.0f, -0.5f, 0.5f)
                               : std::clamp(float(hueArg) / 360.0f, 0.0f, 1.0f);
  const float satF = std::clamp(satArg * 100 / 255.0f / 100.0f, -1.0f, 1.0f);
  const float brightF = std::clamp(brightArg * 100 / 255.0f / 100.0f, -1.0f, 1.0f);
  int H = int(hueF * 6 * 256);
  // Positive saturation is stretched by 5, so 255 multiplies a pixel's saturation by (1280 + 256)
  // / 256 = 6, while -255 brings it to 0.
  const int S = int((satF > 0 ? satF * 5 : satF) * 256);
  const int V = int(brightF * 256);
  // A full turn is 6 * 256 = 1536, which would index a seventh sector; it wraps to 0.
  if (mode == 1 && H >= 1536) H -= 1536;
  return [=](uint32_t p) {
    const int a = A(p);
    int r = pma ? Unpremul(R(p), a) : R(p), g = pma ? Unpremul(G(p), a) : G(p), b = pma ? Unpremul(B(p), a) : B(p);
    // Positive values move the channel towards 255 and negative ones scale it towards 0; the
    // limits 256 and -256 reach 255 and 0 exactly.
    auto bright = [V](int c) { return V > 0 ? c + ((255 - c) * V >> 8) : c * (V + 256) >> 8; };
    r = bright(r), g = bright(g), b = bright(b);
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b}), L = (mx + mn) >> 1;
    int S2 = 0;
    // Greys keep saturation 0, which also avoids dividing by zero for black. The other divisor
    // cannot be 0, as mx + mn is at most 510.
    if (mx != mn) S2 = std::min(256, (((mx - mn) * 256 / (L <= 128 ? mx + mn : 512 - mx - mn)) * (S + 256)) >> 8);
    int hue = H;
    if (mode == 0) {
      hue = 0;
      if (mx != mn) {
        const int db = (mx - b) * 256 / (mx - mn), dg = (mx - g) * 256 / (mx - mn), dr = (mx - r) * 256 / (mx - mn);
        // The largest channel picks the base, 0 for red, 512 for green or 1024 for blue, and ties
        // go to the earlier test.
        hue = r == mx ? db - dg : g == mx ? dr - db + 512 : dg - dr + 1024;
        if (hue < 0) hue += 1536;
      }
      // The shift is at most 768 either way, so one wrap in each direction is enough to keep the
      // sector within 0..5.
      hue += H;
      if (hue < 0) hue += 1536;
      if (hue >= 1536) hue -= 1536;
    }
    const int f = hue % 256;
    int c[3];
    const int sector = hue / 256;
    const int table[6][3] = {{255, f, 0}, {255 - f, 255, 0}, {0, 255, f}, {0, 255 - f, 255}, {f, 0, 255},
                             {255, 0, 255 - f}};
    for (int i = 0; i < 3; i++) {
      int x = table[sector][i];
      // Pulls the fully saturated colour towards mid-grey 128: saturation 256 leaves it alone, 0
      // gives exactly 128.
      x += ((128 - x) * (256 - S2)) >> 8;
      x = L <= 128 ? (x * 2 * L) >> 8 : (x + (((255 - x) * (L - 128) * 2) >> 8)) & 0xFF;
      c[i] = pma ? Premul(x, a) : x;
    }
    return Argb(a, c[0], c[1], c[2]);
  };
}

TEST_F(ColorFilterTest, Hsb) {
  const Pixels pixels = RandomPixels(35, 15);
  struct Case {
    int mode, hue, sat, bright;
  } cases[] = {{0, 0, 0, 0},      {0, 90, 100, -40}, {0, -200, -255, 255}, {1, 120, 0, 0},
               {1, 400, 50, 30},  {3, 60, 10, 10},   {0, 30, 20, 400},     {0, 10, 0, -300}};
  for (const Case& c : cases)
    for (int pma = 0; pma < 2; pma++)
      EXPECT_EQ(Filtered(7, 5, pixels, pma ? KV_FILTER_PMA_FIRST + 2 : KV_FILTER_HSB, c.mode, c.hue, c.sat, c.bright),
                Expected(pixels, HsbRule(c.mode, c.hue, c.sat, c.bright, pma)))
          << c.mode << " " << c.hue << " " << c.sat << " " << c.bright << " pma " << pma;
  // Values the formula pins.
  const Pixels in = {0xFFFFFFFFu, Argb(255, 255, 0, 0), Argb(255, 1, 212, 250)};
  // The third pixel traced: L = 125, saturation 253 and hue 807, so sector 3 with f = 39 gives (0,
  // 216, 255). Desaturating gives (1, 214, 253), and scaling by 250 / 256 gives (0, 208, 247).
  EXPECT_EQ(Filtered(3, 1, in, KV_FILTER_HSB, 0, 0, 0, 0),
            (Pixels{0xFFFEFEFEu, Argb(255, 253, 0, 0), Argb(255, 0, 208, 247)}));
  // Saturation 0 leaves only L = (200 + 10) / 2 = 105 in every channel.
  EXPECT_EQ(Filtered(1, 1, {Argb(255, 90, 200, 10)}, KV_FILTER_HSB, 0, 0, -255, 0)[0], Argb(255, 105, 105, 105));
  EXPECT_EQ(Filtered(2, 1, {Argb(255, 128, 128, 128), Argb(255, 255, 0, 0)}, KV_FILTER_HSB, 1, 120, 0, 0),
            (Pixels{Argb(255, 128, 128, 128), Argb(255, 0, 253, 0)}));
}

// ---------------------------------------------------------------------------
// Premultiply and interpolate

TEST_F(ColorFilterTest, PremultiplyAndInterpolate) {
  const Pixels pixels = RandomPixels(35, 16);
  // This kind shifts by 8 where Premul divides by 255, so opaque pixels lose a level too: 255 *
  // 255 >> 8 = 254.
  EXPECT_EQ(Filtered(7, 5, pixels, KV_FILTER_PREMULTIPLY_ALPHA),
            Expected(pixels, [](uint32_t p) { return PerChannel(p, false, [&](int c) { return c * A(p) >> 8; }); }));
  EXPECT_EQ(Filtered(7, 5, pixels, KV_FILTER_INTERPOLATE_ALPHA), Expected(pixels, [](uint32_t p) {
              return A(p) == 0 ? 0u : PerChannel(p, false, [&](int c) { return std::min(255, c * 255 / A(p)); });
            }));
  EXPECT_EQ(Filtered(2, 1, {0xFFFFFFFFu, 0x00FFFFFFu}, KV_FILTER_PREMULTIPLY_ALPHA),
            (Pixels{0xFFFEFEFEu, 0x00000000u}));
  // 200 * 255 / 100 = 510 is capped at 255, and 10 becomes 25; opaque pixels pass unchanged.
  EXPECT_EQ(Filtered(2, 1, {0xFFFEFEFEu, Argb(100, 200, 10, 0)}, KV_FILTER_INTERPOLATE_ALPHA),
            (Pixels{0xFFFEFEFEu, Argb(100, 255, 25, 0)}));
}

}  // namespace

}  // namespace colorfiltertest
