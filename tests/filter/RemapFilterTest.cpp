// The remapping filters on the software path: the gradient map's palette
// from row 0 of gradients of several widths, and the exact-colour replacement
// in straight and premultiplied form.
#include <algorithm>

#include "FilterTestSupport.h"

namespace remapfiltertest {

namespace {

int Y(uint32_t p) { return (1224 * R(p) + 2404 * G(p) + 466 * B(p)) >> 12; }
int Unpremul(int c, int a) { return a == 0 ? 0 : std::min(255, c * 255 / a); }
int Premul(int c, int a) { return c * a / 255; }

class RemapFilterTest : public FilterTest {
 public:
  static Pixels Filtered(int w, int h, const Pixels& pixels, int kind, const std::vector<int>& args) {
    const int g = MakeGraph(w, h, pixels);
    int result = -2;
    if (args.size() == 2) result = FilterGraph(g, kind, args[0], args[1]);
    if (args.size() == 8)
      result = FilterGraph(g, kind, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
    EXPECT_EQ(result, 0);
    return ReadGraph(g);
  }
};

TEST_F(RemapFilterTest, GradientMapTakesTheEntryOfTheLuminance) {
  const Pixels source = RandomPixels(64, 41);
  for (int width : {1, 3, 256, 512}) {
    // Two rows: only the first is read.
    Pixels gradient = RandomPixels(2 * width, 42 + width);
    const int graph = MakeGraph(width, 2, gradient);
    for (int reverse : {0, 1})
      for (int pma : {0, 1}) {
        Pixels expected;
        for (uint32_t p : source) {
          const int a = A(p);
          const int y = pma ? (1224 * Unpremul(R(p), a) + 2404 * Unpremul(G(p), a) + 466 * Unpremul(B(p), a)) >> 12
                            : Y(p);
          const int k = reverse ? 255 - y : y;
          const uint32_t e = gradient[size_t(k) * width / 256];
          expected.push_back(pma ? Argb(A(e), Premul(R(e), A(e)), Premul(G(e), A(e)), Premul(B(e), A(e))) : e);
        }
        EXPECT_EQ(Filtered(8, 8, source, pma ? KV_FILTER_PMA_FIRST + 6 : KV_FILTER_GRADIENT_MAP, {graph, reverse}),
                  expected)
            << width << " " << reverse << " " << pma;
      }
  }
  // White and black on a 256-pixel gradient: pixels 254 and 0, reversed 1 and 255.
  Pixels ramp;
  for (int x = 0; x < 256; x++) ramp.push_back(Argb(255, x, 255 - x, x / 2));
  const int graph = MakeGraph(256, 1, ramp);
  const Pixels wb = {0xFFFFFFFFu, 0xFF000000u};
  EXPECT_EQ(Filtered(2, 1, wb, KV_FILTER_GRADIENT_MAP, {graph, 0}), (Pixels{ramp[254], ramp[0]}));
  EXPECT_EQ(Filtered(2, 1, wb, KV_FILTER_GRADIENT_MAP, {graph, 1}), (Pixels{ramp[1], ramp[255]}));
  // A missing gradient graph fails and changes nothing.
  const int g = MakeGraph(2, 1, wb);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_GRADIENT_MAP, graph + 99999, 0), -1);
  EXPECT_EQ(ReadGraph(g), wb);
}

TEST_F(RemapFilterTest, ReplacementMatchesAllFourBytes) {
  const Pixels pixels = {Argb(10, 20, 30, 40), Argb(11, 20, 30, 40), Argb(10, 21, 30, 40), Argb(0, 0, 0, 0)};
  // Find (20, 30, 40, 10), put (1, 2, 3, 4); the alpha-only difference stays.
  EXPECT_EQ(Filtered(4, 1, pixels, KV_FILTER_REPLACEMENT, {20, 30, 40, 10, 1, 2, 3, 4}),
            (Pixels{Argb(4, 1, 2, 3), pixels[1], pixels[2], pixels[3]}));
  // Premultiplied: transparent pixels (any colour under alpha 0 reads as 0) take the colour premultiplied.
  const Pixels clear = {Argb(0, 0, 0, 0), Argb(0, 50, 60, 70), Argb(1, 0, 0, 0), Argb(128, 64, 32, 16)};
  const uint32_t put = Argb(128, Premul(200, 128), Premul(100, 128), Premul(50, 128));
  EXPECT_EQ(Filtered(4, 1, clear, KV_FILTER_PMA_FIRST + 7, {0, 0, 0, 0, 200, 100, 50, 128}),
            (Pixels{put, put, clear[2], clear[3]}));
  // A premultiplied pixel matches by its straight colour and its alpha.
  EXPECT_EQ(Filtered(1, 1, {Argb(128, 64, 32, 16)}, KV_FILTER_PMA_FIRST + 7,
                     {Unpremul(64, 128), Unpremul(32, 128), Unpremul(16, 128), 128, 9, 9, 9, 255})[0],
            Argb(255, 9, 9, 9));
}

}  // namespace

}  // namespace remapfiltertest
