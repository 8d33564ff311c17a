// The Gaussian blur, the down-scale, the bright clip and the brightness scale
// on the software path: scalar references of their formulas on small random
// images, and the values the formulas pin.
#include <algorithm>
#include <cmath>

#include "FilterTestSupport.h"

namespace blurscalefiltertest {

namespace {

class BlurScaleFilterTest : public FilterTest {};

int Channel(uint32_t p, int c) { return int((p >> (8 * c)) & 0xFF); }  // 0 blue .. 3 alpha
// Masking the value keeps it from spilling into the neighbouring channels.
uint32_t WithChannel(uint32_t p, int c, int v) {
  return (p & ~(0xFFu << (8 * c))) | (uint32_t(v & 0xFF) << (8 * c));
}

// ---------------------------------------------------------------------------
// Gauss

std::vector<int> FixedWeights(int width, float strength) {
  // Half the width is the number of distinct weights: the centre and those that BlurLine applies
  // on both sides.
  const int n = width / 2;
  std::vector<float> w(static_cast<size_t>(n));
  // The strength acts as a variance. Its floor avoids dividing by 0; at that floor the centre
  // weight stays 1 and the others vanish.
  for (int k = 0; k < n; k++) w[size_t(k)] = std::exp(float(k * k) * -0.5f / std::max(strength, 1e-10f));
  float outer = 0.0f;
  for (int k = 1; k < n; k++) outer += w[size_t(k)];
  const float sum = w[0] + 2.0f * outer;
  std::vector<int> fixed;
  // Truncation leaves the total a little short of 65536. For width 8 and strength 1 it is 26152 +
  // 2 * (15862 + 3539 + 290) = 65534, which is why a blur darkens slightly.
  for (float x : w) fixed.push_back(int(x / sum * 65536.0f));
  return fixed;
}

// One direction of the blur over a line of values.
std::vector<int> BlurLine(const std::vector<int>& in, const std::vector<int>& w) {
  const int n = int(in.size());
  // Positions beyond either end repeat the edge value, which also lets a line be shorter than the
  // kernel.
  auto at = [&](int k) { return in[size_t(std::clamp(k, 0, n - 1))]; };
  std::vector<int> out;
  for (int x = 0; x < n; x++) {
    int s = 0;
    for (size_t i = 1; i < w.size(); i++) {
      const int j = int(i);
      // Weight i covers two neighbouring pixels on each side, at distances 2i - 1 and 2i. The four
      // samples count twice what the weights were normalised for, hence the halving of s below.
      // Eight weights' width thus reaches 6 pixels each way.
      s += w[i] * (at(x - 2 * j + 1) + at(x - 2 * j) + at(x + 2 * j - 1) + at(x + 2 * j));
    }
    out.push_back(((w[0] * at(x) + (s >> 1)) >> 16) & 0xFF);
  }
  return out;
}

// Blurs each channel, alpha included, along the rows and then along the columns. The column pass
// must read the finished row pass, whose values are already cut to whole numbers; rounding once at
// the end would give other results.
Pixels GaussReference(int width, int height, const Pixels& in, int kernel, float strength) {
  const std::vector<int> w = FixedWeights(kernel, strength);
  Pixels rows = in, out = in;
  for (int c = 0; c < 4; c++) {
    for (int y = 0; y < height; y++) {
      std::vector<int> line;
      for (int x = 0; x < width; x++) line.push_back(Channel(in[size_t(y * width + x)], c));
      line = BlurLine(line, w);
      for (int x = 0; x < width; x++) rows[size_t(y * width + x)] = WithChannel(rows[size_t(y * width + x)], c, line[size_t(x)]);
    }
    for (int x = 0; x < width; x++) {
      std::vector<int> line;
      for (int y = 0; y < height; y++) line.push_back(Channel(rows[size_t(y * width + x)], c));
      line = BlurLine(line, w);
      for (int y = 0; y < height; y++) out[size_t(y * width + x)] = WithChannel(out[size_t(y * width + x)], c, line[size_t(y)]);
    }
  }
  return out;
}

TEST_F(BlurScaleFilterTest, GaussWeights) {
  EXPECT_EQ(FixedWeights(8, 1.0f), (std::vector<int>{26152, 15862, 3539, 290}));
  ImageFilter_UpdateGaussWeights(8, 1.0f);
  for (int k = 0; k < 4; k++) EXPECT_EQ(int(GaussWeightTable.weights[k] * 65536.0f), FixedWeights(8, 1.0f)[size_t(k)]);
  // The width is raised to the next of 8, 16 and 32 and held at 32 beyond that; the function
  // returns the width it used.
  for (auto [given, used] : {std::pair{0, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {1000, 32}})
    EXPECT_EQ(ImageFilter_UpdateGaussWeights(given, 1.0f), used) << given;
  // A strength within 0.0002 of the table's keeps the table.
  ImageFilter_UpdateGaussWeights(8, 1.0f);
  ImageFilter_UpdateGaussWeights(8, 1.0001f);
  EXPECT_EQ(GaussWeightTable.strength, 1.0f);
  ImageFilter_UpdateGaussWeights(8, 1.001f);
  EXPECT_EQ(GaussWeightTable.strength, 1.001f);
}

TEST_F(BlurScaleFilterTest, GaussAgainstTheReference) {
  // Strength is in hundredths, so 250 means 2.5. The narrow images are smaller than the reach of
  // their kernel (30 pixels each way at width 32), so edge repetition decides much of their
  // result.
  struct Case {
    int width, height, kernel, strength;
  } cases[] = {{23, 17, 8, 100}, {23, 17, 16, 250}, {40, 9, 32, 800}, {1, 9, 16, 300}, {9, 1, 32, 300},
               {5, 4, 32, 1000}, {23, 5, 16, 60}, {23, 5, 16, 70}};  // centre weight just above and below 32768
  for (const Case& c : cases) {
    const Pixels pixels = RandomPixels(c.width * c.height, unsigned(c.width * 31 + c.kernel));
    const int graph = MakeGraph(c.width, c.height, pixels);
    EXPECT_EQ(FilterGraph(graph, KV_FILTER_GAUSS, c.kernel, c.strength), 0);
    EXPECT_EQ(ReadGraph(graph), GaussReference(c.width, c.height, pixels, c.kernel, c.strength / 100.0f))
        << c.width << "x" << c.height << " width " << c.kernel;
  }
}

TEST_F(BlurScaleFilterTest, GaussOfUniformImages) {
  for (int kernel : {8, 16, 32}) {
    const int white = MakeGraph(12, 10, Pixels(120, 0xFFFFFFFFu));
    const int grey = MakeGraph(12, 10, Pixels(120, 0x80808080u));
    const int faint = MakeGraph(12, 10, Pixels(120, 0xFFFFFFFFu));
    FilterGraph(white, KV_FILTER_GAUSS, kernel, 100);
    FilterGraph(grey, KV_FILTER_GAUSS, kernel, 100);
    FilterGraph(faint, KV_FILTER_GAUSS, kernel, 1);
    // Each pass loses one level to the truncated weights: 255 becomes 254 after the rows and 253
    // after the columns, and 128 becomes 127, then 126. At strength 0.01 the outer weights
    // truncate to 0 and the centre is exactly 65536, so the faint blur keeps 255.
    EXPECT_EQ(ReadGraph(white), Pixels(120, 0xFDFDFDFDu)) << kernel;
    EXPECT_EQ(ReadGraph(grey), Pixels(120, 0x7E7E7E7Eu)) << kernel;
    EXPECT_EQ(ReadGraph(faint), Pixels(120, 0xFFFFFFFFu)) << kernel;
  }
  const Pixels pixels = RandomPixels(30, 8);
  const int graph = MakeGraph(6, 5, pixels);
  // A strength of 0 or below succeeds and leaves the image alone.
  EXPECT_EQ(FilterGraph(graph, KV_FILTER_GAUSS, 8, 0), 0);
  EXPECT_EQ(ReadGraph(graph), pixels);
  EXPECT_EQ(FilterGraph(graph, KV_FILTER_GAUSS, 8, -50), 0);
  EXPECT_EQ(ReadGraph(graph), pixels);
}

// ---------------------------------------------------------------------------
// Down-scale

TEST_F(BlurScaleFilterTest, DownScaleAgainstTheReference) {
  // Neither side divides evenly by 2, 4 or 8, so leftover columns and rows occur. At divisor 8 the
  // result is 2 by 2, made from the top left 16 by 16 pixels.
  const int w = 19, h = 17;
  const Pixels pixels = RandomPixels(w * h, 9);
  for (int d : {1, 2, 4, 8}) {
    const int source = MakeGraph(w, h, pixels);
    const int dest = MakeGraph(w, h, Pixels(size_t(w * h), 0x11223344u));
    EXPECT_EQ(FilterGraphTo(source, dest, KV_FILTER_DOWN_SCALE, d), 0);
    // Shifting by log2(d * d) divides the block sum by its pixel count, rounding down.
    const int shift = d == 1 ? 0 : d == 2 ? 2 : d == 4 ? 4 : 6;
    // Pixels outside the reduced image must keep the destination's earlier content.
    Pixels expected(size_t(w * h), 0x11223344u);
    for (int y = 0; y < h / d; y++)
      for (int x = 0; x < w / d; x++) {
        uint32_t p = 0;
        for (int c = 0; c < 4; c++) {
          int sum = 0;
          for (int j = 0; j < d; j++)
            for (int i = 0; i < d; i++) sum += Channel(pixels[size_t((d * y + j) * w + d * x + i)], c);
          p = WithChannel(p, c, sum >> shift);
        }
        expected[size_t(y * w + x)] = p;
      }
    EXPECT_EQ(ReadGraph(dest), expected) << "divisor " << d;
  }
}

TEST_F(BlurScaleFilterTest, DownScaleEdgeCases) {
  // Ten columns by four: two columns from columns 0-7.
  Pixels row(10, 0);
  // The last two columns are white so that reading past the final whole block would show in the
  // result.
  for (int x = 0; x < 10; x++) row[size_t(x)] = x < 8 ? 0xFF000000u | uint32_t(x * 16) : 0xFFFFFFFFu;
  Pixels tall;
  for (int y = 0; y < 4; y++) tall.insert(tall.end(), row.begin(), row.end());
  const int source = MakeGraph(10, 4, tall);
  const int dest = MakeGraph(4, 2, Pixels(8, 0x01010101u));
  EXPECT_EQ(FilterGraphTo(source, dest, KV_FILTER_DOWN_SCALE, 4), 0);
  const Pixels out = ReadGraph(dest);
  // The sums are 96 * 4 >> 4 = 24 for the first block and 352 * 4 >> 4 = 88 for the second.
  EXPECT_EQ(out[0], 0xFF000000u | uint32_t((0 + 16 + 32 + 48) * 4 >> 4));
  EXPECT_EQ(out[1], 0xFF000000u | uint32_t((64 + 80 + 96 + 112) * 4 >> 4));
  EXPECT_EQ(out[2], 0x01010101u);
  // A block 0, 1, 1, 1 gives 0.
  const int block = MakeGraph(2, 2, {0u, 0x01010101u, 0x01010101u, 0x01010101u});
  EXPECT_EQ(FilterGraph(block, KV_FILTER_DOWN_SCALE, 2), 0);
  EXPECT_EQ(ReadGraph(block)[0], 0u);
  // In place: the result at the destination, transparent black beside it.
  const int graph = MakeGraph(8, 8, Pixels(64, 0xFF808080u));
  EXPECT_EQ(FilterGraph(graph, KV_FILTER_DOWN_SCALE, 2), 0);
  Pixels expected(64, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) expected[size_t(y * 8 + x)] = 0xFF808080u;
  EXPECT_EQ(ReadGraph(graph), expected);
  // A result of no width writes nothing.
  const Pixels narrow = RandomPixels(24, 10);
  // 3 / 4 is 0 columns. Unlike the in-place case above, nothing is cleared either.
  const int thin = MakeGraph(3, 8, narrow);
  EXPECT_EQ(FilterGraph(thin, KV_FILTER_DOWN_SCALE, 4), 0);
  EXPECT_EQ(ReadGraph(thin), narrow);
}

// ---------------------------------------------------------------------------
// Bright clip

int Luma(uint32_t p) { return 1224 * Channel(p, 2) + 2404 * Channel(p, 1) + 466 * Channel(p, 0); }
// At alpha 0 the colour counts as black, so its luminance is 0.
int Unpremul(int c, int a) { return a == 0 ? 0 : std::min(255, c * 255 / a); }

TEST_F(BlurScaleFilterTest, BrightClipGreys) {
  // The luminance weights add up to 4094, not 4096. Grey 128 therefore gives 524032, below the
  // threshold 128 * 4096 = 524288, and is clipped by "less"; grey 129 gives 528126 and stays.
  const Pixels greys = {0xFF7F7F7Fu, 0xFF808080u, 0xFF818181u};
  const int source = MakeGraph(3, 1, greys);
  const int dest = MakeGraph(3, 1, Pixels(3, 0x12345678u));
  EXPECT_EQ(FilterGraphTo(source, dest, KV_FILTER_BRIGHT_CLIP, 2, 128, 0), 0);
  // Without a fill, clipped pixels are not written and the destination shows through.
  EXPECT_EQ(ReadGraph(dest), (Pixels{0x12345678u, 0x12345678u, 0xFF818181u}));
  // Fill flag 2 fills like 1.
  EXPECT_EQ(FilterGraphTo(source, dest, KV_FILTER_BRIGHT_CLIP, 2, 128, 2, 0x0000FF, 128), 0);
  EXPECT_EQ(ReadGraph(dest), (Pixels{0x800000FFu, 0x800000FFu, 0xFF818181u}));
  // Threshold 0 "less" and 255 "greater" clip nothing.
  const Pixels pixels = RandomPixels(20, 30);
  const int all = MakeGraph(5, 4, pixels);
  const int target = MakeGraph(5, 4, Pixels(20, 0));
  EXPECT_EQ(FilterGraphTo(all, target, KV_FILTER_BRIGHT_CLIP, 2, 0, 0), 0);
  EXPECT_EQ(ReadGraph(target), pixels);
  const int target2 = MakeGraph(5, 4, Pixels(20, 0));
  // White reaches only 255 * 4094 = 1043970, under 255 * 4096 = 1044480, so nothing can be
  // greater.
  EXPECT_EQ(FilterGraphTo(all, target2, KV_FILTER_BRIGHT_CLIP, 5, 255, 0), 0);
  EXPECT_EQ(ReadGraph(target2), pixels);
  // Of the comparison codes used here, 2 means less and 5 greater; 4 is refused.
  EXPECT_EQ(FilterGraph(all, KV_FILTER_BRIGHT_CLIP, 4, 100, 0), -1);
}

TEST_F(BlurScaleFilterTest, BrightClipAgainstTheReference) {
  // A colour whose luminance is a whole threshold: never clipped either way.
  uint32_t exact = 0;
  int exactThreshold = 0;
  // The break leaves only the innermost loop; the outer two stop on their own conditions. A found
  // colour has alpha 255 and so is never 0, which lets 0 mean "not found".
  for (int r = 0; r < 256 && exact == 0; r++)
    for (int g = 0; g < 256 && exact == 0; g++)
      for (int b = 0; b < 256; b++) {
        const int y = 1224 * r + 2404 * g + 466 * b;
        // Keeping the threshold away from both ends leaves room for luminances on either side of
        // it.
        if (y % 4096 == 0 && y / 4096 > 20 && y / 4096 < 250) {
          exact = Argb(255, r, g, b);
          exactThreshold = y / 4096;
          break;
        }
      }
  ASSERT_NE(exact, 0u);
  Pixels pixels = RandomPixels(48, 31);
  pixels[5] = exact;
  for (int compare : {2, 5})
    for (int pma = 0; pma < 2; pma++)
      for (int fill = 0; fill < 2; fill++) {
        const int source = MakeGraph(8, 6, pixels);
        const Pixels before = RandomPixels(48, 32);
        const int dest = MakeGraph(8, 6, before);
        const int kind = pma ? KV_FILTER_PMA_FIRST : KV_FILTER_BRIGHT_CLIP;
        EXPECT_EQ(FilterGraphTo(source, dest, kind, compare, exactThreshold, fill, 0x204080, 200), 0);
        // The threshold is scaled up instead of dividing the luminance, so the comparison has no
        // rounding.
        const int t = exactThreshold * 4096;
        uint32_t fillPixel = Argb(200, 0x20, 0x40, 0x80);
        // The premultiplied kind writes a premultiplied fill: 0x20, 0x40 and 0x80 at alpha 200
        // become 25, 50 and 100.
        if (pma) fillPixel = Argb(200, 0x20 * 200 / 255, 0x40 * 200 / 255, 0x80 * 200 / 255);
        Pixels expected;
        for (size_t i = 0; i < pixels.size(); i++) {
          const uint32_t p = pixels[i];
          const int a = A(p);
          const int y = pma ? 1224 * Unpremul(R(p), a) + 2404 * Unpremul(G(p), a) + 466 * Unpremul(B(p), a) : Luma(p);
          // Both comparisons are strict, so a luminance equal to the threshold is kept.
          const bool clipped = compare == 5 ? y > t : y < t;
          expected.push_back(!clipped ? p : fill ? fillPixel : before[i]);
        }
        EXPECT_EQ(ReadGraph(dest), expected) << compare << " pma " << pma << " fill " << fill;
        EXPECT_EQ(ReadGraph(dest)[5], pixels[5]);
      }
}

// ---------------------------------------------------------------------------
// Brightness scale

uint32_t ScaleReference(uint32_t p, int low, int high, bool pma) {
  // Low stops at 254 so that low + 1 still fits. Equal limits are moved apart to keep the divisor
  // from being 0. Limits in reverse order are not exchanged: 200 and 50 give a negative scale,
  // which turns the brightness around.
  low = std::clamp(low, 0, 254);
  high = std::clamp(high, 1, 255);
  if (high == low) high = low + 1;
  // 1044480 is 255 * 4096, so a lightness equal to high comes out as 255 after the shift by 12.
  const int scale = 1044480 / (high - low);
  const int a = A(p);
  const int c[3] = {pma ? Unpremul(B(p), a) : B(p), pma ? Unpremul(G(p), a) : G(p), pma ? Unpremul(R(p), a) : R(p)};
  const int mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const int L = (mx + mn) >> 1, chroma = mx - mn;
  int S = 0, hue[3] = {0, 0, 255};
  if (chroma != 0) {
    // Saturation on a scale of 0 to 256. For 200, 50, 10 the lightness is 105 and S is 190 * 256 /
    // 210 = 231. With a chroma above 0 neither divisor can be 0.
    S = chroma * 256 / (L > 128 ? 512 - mx - mn : mx + mn);
    int d[3];
    // Distance of each channel from the largest: 0 for the largest, 256 for the smallest.
    for (int i = 0; i < 3; i++) d[i] = (mx - c[i]) * 256 / chroma;
    // On a tie for the largest, red wins over green and green over blue. This shows in the result,
    // because the winner gets hue 255 while the channel tied with it gets 256.
    const int top = c[2] == mx ? 2 : c[1] == mx ? 1 : 0;
    int others[2], k = 0;
    for (int i = 2; i >= 0; i--)
      if (i != top) others[k++] = i;
    hue[top] = 255;
    hue[others[0]] = hue[others[1]] = 0;
    // The middle channel gets its share of the pure hue. When the two others are equal, both stay
    // 0.
    if (d[others[0]] != d[others[1]]) {
      const int small = d[others[0]] < d[others[1]] ? others[0] : others[1];
      hue[small] = std::abs(d[others[0]] - d[others[1]]);
    }
  }
  const int E = std::clamp(((L - low) * scale) >> 12, 0, 255);
  int out[3];
  for (int i = 0; i < 3; i++) {
    // Pulls the pure hue towards 128 as saturation falls. At S = 0 the result is 128 whatever the
    // hue, so the starting values of hue do not affect greys.
    const int m = hue[i] + (((128 - hue[i]) * (256 - S)) >> 8);
    // Up to 128 the colour is scaled from black to m, above that from m towards white. The channel
    // order and the source alpha are kept.
    const int v = std::clamp(E <= 128 ? (2 * E * m) >> 8 : m + (((255 - m) * (E - 128) * 2) >> 8), 0, 255);
    out[i] = pma ? v * a / 255 : v;
  }
  return Argb(a, out[2], out[1], out[0]);
}

TEST_F(BlurScaleFilterTest, BrightnessScale) {
  const Pixels pixels = RandomPixels(48, 40);
  // Covers the full range, an inner one, equal limits, reversed limits and limits outside 0 to
  // 255.
  for (auto [low, high] : {std::pair{0, 255}, {40, 200}, {100, 100}, {200, 50}, {-20, 400}})
    for (int pma = 0; pma < 2; pma++) {
      const int g = MakeGraph(8, 6, pixels);
      EXPECT_EQ(FilterGraph(g, pma ? KV_FILTER_PMA_FIRST + 1 : KV_FILTER_BRIGHTNESS_SCALE, low, high), 0);
      Pixels expected;
      for (uint32_t p : pixels) expected.push_back(ScaleReference(p, low, high, pma));
      EXPECT_EQ(ReadGraph(g), expected) << low << ".." << high << " pma " << pma;
    }
  const Pixels pinned = {Argb(255, 100, 100, 100), Argb(255, 128, 128, 128), 0xFF000000u, 0xFFFFFFFFu,
                         Argb(255, 200, 50, 10),   Argb(255, 255, 255, 0)};
  const int g = MakeGraph(6, 1, pinned);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_BRIGHTNESS_SCALE, 0, 255), 0);
  // White ends at 254: m is 128 and 127 * 127 * 2 >> 8 adds 126. Yellow has E = 127, so red gives
  // 2 * 127 * 255 >> 8 = 253, while green with hue 256 gives 254. For 200, 50, 10 the values of m
  // are 242, 61 and 12, which at E = 105 become 198, 50 and 9.
  EXPECT_EQ(ReadGraph(g), (Pixels{Argb(255, 100, 100, 100), Argb(255, 128, 128, 128), 0xFF000000u, 0xFFFEFEFEu,
                                  Argb(255, 198, 50, 9), Argb(255, 253, 254, 0)}));
}

}  // namespace

}  // namespace blurscalefiltertest
