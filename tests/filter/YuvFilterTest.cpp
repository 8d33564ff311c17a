// The YUV to RGB filter on the software path: the fixed-point conversion
// against a scalar reference in every chroma layout, the RRA alpha, the
// refusals, a 4:2:0 frame made by ffmpeg against ffmpeg's own conversion, and
// the studio-range planes of movie frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "FilterTestSupport.h"
#include "KvCommandOutput.h"
#include "KvMovie.h"
#include "KvTempDir.h"

namespace {

// The sum carries 15 fractional bits, so 255 * 32768 is full scale. Both ends are clamped before
// the shift, so a negative sum never reaches it, and the shift drops the fraction instead of
// rounding. With Y 128 and U 255, green is 4194304 - 11272 * 127 = 2762760, which shifts to 84,
// while the blue sum of 11568432 exceeds 8355840 and gives 255.
int Fixed(int sum) { return sum < 0 ? 0 : sum > 255 * 32768 ? 255 : sum >> 15; }
// Red depends on Y and V only, so the RRA test can work out an alpha without knowing U. The factor
// must stay the same as the one for red in Rgb.
int RedOf(int y, int v) { return Fixed(y * 32768 + 45940 * (v - 128)); }
// The scalar reference for full-range samples. U and V are centred on 128, so a chroma pair of
// 128, 128 adds nothing and the result is the grey of Y. Tests compare it with the filter for
// exact equality, so any change in a factor or in the rounding shows up as a failure.
uint32_t Rgb(int y, int u, int v, int alpha) {
  const int yy = y * 32768;
  return Argb(alpha, Fixed(yy + 45940 * (v - 128)), Fixed(yy - 11272 * (u - 128) - 23396 * (v - 128)),
              Fixed(yy + 58064 * (u - 128)));
}

// Luma pixels carry Y in blue; chroma pixels U in blue and V in green.
uint32_t Luma(int y) { return Argb(255, 0, 0, y); }
uint32_t Chroma(int u, int v) { return Argb(255, 0, v, u); }

class YuvFilterTest : public FilterTest {};

// Each case is a single pixel converted in place: the luma graph is also the destination, so the
// result is read back from y. The first three cases have neutral chroma and must give pure greys.
// The last two push one chroma component to 255, which saturates one channel and lowers green to
// 84 or 37.
TEST_F(YuvFilterTest, PinnedColours) {
  struct Case {
    int y, u, v;
    uint32_t rgb;
  } cases[] = {{128, 128, 128, Argb(255, 128, 128, 128)}, {255, 128, 128, 0xFFFFFFFFu}, {0, 128, 128, 0xFF000000u},
               {128, 255, 128, Argb(255, 128, 84, 255)},   {128, 128, 255, Argb(255, 255, 37, 128)}};
  for (const Case& c : cases) {
    const int y = MakeGraph(1, 1, {Luma(c.y)});
    const int uv = MakeGraph(1, 1, {Chroma(c.u, c.v)});
    EXPECT_EQ(FilterGraph(y, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
    EXPECT_EQ(ReadGraph(y)[0], c.rgb) << c.y << " " << c.u << " " << c.v;
  }
}

TEST_F(YuvFilterTest, EveryLayoutAgainstTheReference) {
  // sx and sy are the right shifts that turn a luma column and row into a chroma column and row.
  // For example 4 x 3 with shifts 1, 1 is 4:2:0 and 2 x 6 with shifts 2, 0 is a quarter of the
  // width at full height.
  struct Layout {
    int uvWidth, uvHeight, sx, sy;
  } layouts[] = {{9, 6, 0, 0}, {4, 3, 1, 1}, {4, 6, 1, 0}, {9, 3, 0, 1}, {2, 6, 2, 0}};
  const int w = 9, h = 6;  // odd and not a multiple of 4: trailing columns take the last sample
  const Pixels lumaRandom = RandomPixels(w * h, 21);
  for (const Layout& l : layouts) {
    // The seed depends on the shifts and comes out different for each layout (22, 26, 25, 23, 28),
    // so a result left over from one layout cannot pass for the next.
    const Pixels chromaRandom = RandomPixels(l.uvWidth * l.uvHeight, 22 + l.sx * 3 + l.sy);
    Pixels luma, chroma;
    for (uint32_t p : lumaRandom) luma.push_back(Luma(B(p)));
    for (uint32_t p : chromaRandom) chroma.push_back(Chroma(B(p), G(p)));
    const int y = MakeGraph(w, h, luma);
    const int uv = MakeGraph(l.uvWidth, l.uvHeight, chroma);
    const int dest = MakeGraph(w, h, Pixels(size_t(w * h), 0));
    EXPECT_EQ(FilterGraphTo(y, dest, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
    Pixels expected;
    for (int py = 0; py < h; py++)
      for (int px = 0; px < w; px++) {
        // The clamp matters for the odd width: column 8 with sx 1 asks for sample 4 of a row
        // holding 0 to 3 and takes 3, and with sx 2 it asks for sample 2 and takes 1.
        const int ux = std::min(px >> l.sx, l.uvWidth - 1), uy = std::min(py >> l.sy, l.uvHeight - 1);
        const uint32_t c = chroma[size_t(uy * l.uvWidth + ux)];
        expected.push_back(Rgb(B(luma[size_t(py * w + px)]), B(c), G(c), 255));
      }
    EXPECT_EQ(ReadGraph(dest), expected) << l.uvWidth << "x" << l.uvHeight;
  }
}

// Wider 4:2:0 rows, whole and from an even column inside: runs of pixels
// well past a block of eight, then the columns past the last sample.
TEST_F(YuvFilterTest, WideRowsAgainstTheReference) {
  // 18 chroma samples cover columns 0 to 35, so column 36 maps to sample 18 and has to reuse
  // sample 17.
  const int w = 37, h = 4, uvWidth = 18, uvHeight = 2;
  const Pixels lumaRandom = RandomPixels(w * h, 31), chromaRandom = RandomPixels(uvWidth * uvHeight, 32);
  Pixels luma, chroma;
  for (uint32_t p : lumaRandom) luma.push_back(Luma(B(p)));
  for (uint32_t p : chromaRandom) chroma.push_back(Chroma(B(p), G(p)));
  const int y = MakeGraph(w, h, luma);
  const int uv = MakeGraph(uvWidth, uvHeight, chroma);
  // Coordinates are those of the source, so the chroma sample follows from the absolute position
  // and not from the offset inside the rectangle. The same lambda therefore serves the whole frame
  // and the part.
  auto expected = [&](int x1, int y1, int cw, int ch) {
    Pixels out;
    for (int py = y1; py < y1 + ch; py++)
      for (int px = x1; px < x1 + cw; px++) {
        const uint32_t c = chroma[size_t(std::min(py >> 1, uvHeight - 1) * uvWidth + std::min(px >> 1, uvWidth - 1))];
        out.push_back(Rgb(B(luma[size_t(py * w + px)]), B(c), G(c), 255));
      }
    return out;
  };
  const int whole = MakeGraph(w, h, Pixels(size_t(w * h), 0));
  EXPECT_EQ(FilterGraphTo(y, whole, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
  EXPECT_EQ(ReadGraph(whole), expected(0, 0, w, h));
  const int part = MakeGraph(25, 2, Pixels(50, 0));
  // The right and bottom edges are exclusive: 6 to 31 and 1 to 3 give 25 x 2 pixels. Starting on
  // odd row 1 makes the two output rows use different chroma rows, 0 for row 1 and 1 for row 2.
  EXPECT_EQ(FilterGraphRectTo(y, part, 6, 1, 31, 3, 0, 0, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
  EXPECT_EQ(ReadGraph(part), expected(6, 1, 25, 2));
}

TEST_F(YuvFilterTest, RectangleReadsChromaAtItsOwnPosition) {
  Pixels luma(64, Luma(128)), chroma;
  // Every chroma sample differs while luma is constant, so the output colour tells which sample
  // was read. Taking chroma from the destination position (0, 0) would give sample 0 instead of
  // sample 6, which is Chroma(96, 159).
  for (int i = 0; i < 16; i++) chroma.push_back(Chroma(16 * i, 255 - 16 * i));
  const int y = MakeGraph(8, 8, luma);
  const int uv = MakeGraph(4, 4, chroma);
  const int dest = MakeGraph(2, 2, Pixels(4, 0));
  EXPECT_EQ(FilterGraphRectTo(y, dest, 4, 2, 6, 4, 0, 0, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
  const uint32_t c = chroma[1 * 4 + 2];  // the 4:2:0 sample of (4, 2)
  EXPECT_EQ(ReadGraph(dest), Pixels(4, Rgb(128, B(c), G(c), 255)));
}

TEST_F(YuvFilterTest, RraAlphaFromTheRightHalf) {
  // 8 x 2: the left half holds the picture, the right half its alpha.
  Pixels luma = {Luma(100), Luma(110), Luma(120), Luma(130), Luma(255), Luma(0), Luma(255), Luma(40),
                 Luma(10),  Luma(20),  Luma(30),  Luma(40),  Luma(0),   Luma(255), Luma(128), Luma(200)};
  Pixels chroma = {Chroma(100, 128), Chroma(140, 160), Chroma(128, 128), Chroma(128, 60)};  // 4 x 1: 4:2:0
  const int y = MakeGraph(8, 2, luma);
  const int uv = MakeGraph(4, 1, chroma);
  const int dest = MakeGraph(4, 2, Pixels(8, 0));
  // A rectangle 3 wide on this 8-wide source is refused and must leave the destination untouched,
  // while 4, exactly half the width, is accepted below.
  EXPECT_EQ(FilterGraphRectTo(y, dest, 0, 0, 3, 2, 0, 0, KV_FILTER_YUV_TO_RGB_UV_RRA, uv), -1);
  EXPECT_EQ(ReadGraph(dest), Pixels(8, 0));
  EXPECT_EQ(FilterGraphRectTo(y, dest, 0, 0, 4, 2, 0, 0, KV_FILTER_YUV_TO_RGB_UV_RRA, uv), 0);
  Pixels expected;
  for (int py = 0; py < 2; py++)
    for (int px = 0; px < 4; px++) {
      // Luma column px + 4 has its chroma at (px + 4) >> 1, which is (px >> 1) + 2. The chroma
      // graph is one row high, so both luma rows share it.
      const uint32_t c = chroma[size_t(px >> 1)], ca = chroma[size_t((px >> 1) + 2)];
      // Alpha is the red channel of the converted right half, not its raw luma. At px 2 in row 0,
      // Y is 255 but V is 60, so the sum is 8355840 - 45940 * 68 = 5231920 and alpha is 159.
      const int alpha = RedOf(B(luma[size_t(py * 8 + px + 4)]), G(ca));
      expected.push_back(Rgb(B(luma[size_t(py * 8 + px)]), B(c), G(c), alpha));
    }
  EXPECT_EQ(ReadGraph(dest), expected);
  EXPECT_EQ(A(expected[0]), 255);  // right-half Y 255 with V 128
  EXPECT_EQ(A(expected[1]), 0);    // right-half Y 0
}

TEST_F(YuvFilterTest, ChromaSizesNoLayoutCovers) {
  const Pixels before = RandomPixels(64, 5);
  const int y = MakeGraph(8, 8, before);
  // A quarter height (and a quarter width with half height) passes the
  // call's size test but has no layout: refused, nothing written.
  for (auto [w, h] : {std::pair{8, 2}, {2, 4}}) {
    // The filter would write into y itself, so comparing y with its former pixels shows that a
    // refusal comes before any write.
    const int uv = MakeGraph(w, h, Pixels(size_t(w * h), Chroma(128, 128)));
    EXPECT_EQ(FilterGraph(y, KV_FILTER_YUV_TO_RGB_UV, uv), -1);
    EXPECT_EQ(ReadGraph(y), before);
  }
}

// A smooth full-range 4:2:0 frame from ffmpeg, converted by ffmpeg
// (nearest chroma, accurate rounding) and by the filter.
TEST_F(YuvFilterTest, MatchesFfmpegOnA420Frame) {
  kvtest::ScopedTempDir dir("kvyuv");
  const int w = 64, h = 48;
  const std::string yuv = dir.Path() + "/frame.yuv", rgb = dir.Path() + "/frame.rgb";
  const std::string make = "ffmpeg -v error -y -f lavfi -i gradients=s=64x48:seed=7:c0=ff2000:c1=00a0ff:c2=40ff40 "
                           "-frames:v 1 -pix_fmt yuvj420p -f rawvideo " + yuv + " 2>&1";
  // Raw video has no header, so the pixel format and size must be repeated here exactly as the
  // first command wrote them.
  const std::string convert = "ffmpeg -v error -y -f rawvideo -pix_fmt yuvj420p -s 64x48 -i " + yuv +
                              " -sws_flags neighbor+accurate_rnd -pix_fmt rgb24 -f rawvideo " + rgb + " 2>&1";
  // With only errors logged and stderr joined to stdout, a successful run prints nothing. Any
  // message therefore stops the test before the files are read.
  ASSERT_EQ(kvtest::CommandOutput(make), "");
  ASSERT_EQ(kvtest::CommandOutput(convert), "");
  std::ifstream yin(yuv, std::ios::binary), rin(rgb, std::ios::binary);
  const std::string frame((std::istreambuf_iterator<char>(yin)), {}), ref((std::istreambuf_iterator<char>(rin)), {});
  ASSERT_EQ(frame.size(), size_t(w * h * 3 / 2));
  ASSERT_EQ(ref.size(), size_t(w * h * 3));
  Pixels luma, chroma;
  for (int i = 0; i < w * h; i++) luma.push_back(Luma(uint8_t(frame[size_t(i)])));
  // The frame is planar: 3072 bytes of Y, then 768 of U from offset 3072, then 768 of V from
  // offset 3840. The filter wants U and V in one graph, so the loop below pairs them up.
  const size_t u0 = size_t(w * h), v0 = u0 + size_t(w * h / 4);
  for (int i = 0; i < w * h / 4; i++) chroma.push_back(Chroma(uint8_t(frame[u0 + size_t(i)]), uint8_t(frame[v0 + size_t(i)])));
  const int y = MakeGraph(w, h, luma);
  const int uv = MakeGraph(w / 2, h / 2, chroma);
  ASSERT_EQ(FilterGraph(y, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
  const Pixels out = ReadGraph(y);
  int worst = 0;
  for (int i = 0; i < w * h; i++) {
    worst = std::max(worst, std::abs(R(out[size_t(i)]) - uint8_t(ref[size_t(3 * i)])));
    worst = std::max(worst, std::abs(G(out[size_t(i)]) - uint8_t(ref[size_t(3 * i + 1)])));
    worst = std::max(worst, std::abs(B(out[size_t(i)]) - uint8_t(ref[size_t(3 * i + 2)])));
  }
  // The filter drops fractions where ffmpeg was asked for accurate rounding, so the two are
  // compared with a tolerance instead of for equality.
  EXPECT_LE(worst, 2);
}

}  // namespace

namespace {

// Studio-range BT.601 (luma 16-235, chroma 16-240) in double precision,
// rounded and clamped.
int StudioChannel(double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); }
// Luma 16 maps to 0 and 235 to 255, and chroma 16 and 240 map to -127.5 and 127.5. Y 126 with
// neutral chroma gives 110 * 255 / 219 = 128.08, so 128. Samples outside the studio range, such as
// Y 5, are caught by the clamp in StudioChannel.
uint32_t StudioRgb(int y, int u, int v, int alpha) {
  const double l = 255.0 / 219.0 * (y - 16), cb = 255.0 / 224.0 * (u - 128), cr = 255.0 / 224.0 * (v - 128);
  return Argb(alpha, StudioChannel(l + 1.402 * cr), StudioChannel(l - 0.344136 * cb - 0.714136 * cr),
              StudioChannel(l + 1.772 * cb));
}

int WorstChannel(const Pixels& a, const Pixels& b) {
  // Two bytes differ by at most 255, so 1000 fails any tolerance and also keeps the loop from
  // reading past the shorter vector.
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int shift : {0, 8, 16, 24})
      worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
  return worst;
}

}  // namespace

// The planes of a movie frame (made as the decoders make them) hold studio
// range samples: the filter expands them, the 4:2:0 and the RRA forms alike,
// black 16 and white 235 included.
TEST_F(YuvFilterTest, MovieFramePlanesConvertAsStudioRange) {
  const int w = 8, h = 6, cw = 4, ch = 3;
  std::vector<uint8_t> y(size_t(w * h)), uv(size_t(2 * cw * ch));
  const Pixels noise = RandomPixels(w * h + cw * ch, 61);
  for (int i = 0; i < w * h; i++) y[size_t(i)] = uint8_t(noise[size_t(i)]);
  for (int i = 0; i < cw * ch; i++) {
    // U and V alternate in one plane, two bytes per sample, unlike the separate planes of the
    // ffmpeg frame.
    uv[size_t(2 * i)] = uint8_t(noise[size_t(w * h + i)] >> 8);
    uv[size_t(2 * i + 1)] = uint8_t(noise[size_t(w * h + i)] >> 16);
  }
  const uint8_t pinned[][3] = {{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {41, 240, 110}, {5, 16, 240}};
  for (int i = 0; i < 5; i++) {
    // One value covers a 2 x 2 block because that many pixels share a chroma sample. Entries 0 to
    // 3 land at columns 0, 2, 4 and 6 of row 0, which is why pixels 0 and 2 are checked for black
    // and white below. The guard on cw limits the chroma writes to the four pairs of the first
    // chroma row.
    y[size_t(2 * i)] = y[size_t(2 * i + 1)] = y[size_t(w + 2 * i)] = y[size_t(w + 2 * i + 1)] = pinned[i][0];
    if (i < cw) uv[size_t(2 * i)] = pinned[i][1], uv[size_t(2 * i + 1)] = pinned[i][2];
  }
  int32_t yGraph = -1, uvGraph = -1;
  ASSERT_EQ(MovieYuvGraphs_Upload(&yGraph, &uvGraph, y.data(), w, h, w, uv.data(), cw, ch, 2 * cw, 0), 0);
  const int dest = MakeGraph(w, h, Pixels(size_t(w * h), 0));
  // The filter kind is the same as in the full-range tests, so the studio range has to come from
  // the uploaded graphs and not from an argument.
  ASSERT_EQ(FilterGraphTo(yGraph, dest, KV_FILTER_YUV_TO_RGB_UV, uvGraph), 0);
  Pixels expected;
  for (int py = 0; py < h; py++)
    for (int px = 0; px < w; px++) {
      const int at = 2 * ((py / 2) * cw + px / 2);
      expected.push_back(StudioRgb(y[size_t(py * w + px)], uv[size_t(at)], uv[size_t(at + 1)], 255));
    }
  const Pixels out = ReadGraph(dest);
  EXPECT_LE(WorstChannel(out, expected), 1);
  EXPECT_EQ(out[0], Argb(255, 0, 0, 0)) << "studio black";
  EXPECT_EQ(out[2], Argb(255, 255, 255, 255)) << "studio white";
  // The right half as the alpha of the left.
  const int half = MakeGraph(w / 2, h, Pixels(size_t(w / 2 * h), 0));
  ASSERT_EQ(FilterGraphRectTo(yGraph, half, 0, 0, w / 2, h, 0, 0, KV_FILTER_YUV_TO_RGB_UV_RRA, uvGraph), 0);
  expected.clear();
  for (int py = 0; py < h; py++)
    for (int px = 0; px < w / 2; px++) {
      const int at = 2 * ((py / 2) * cw + px / 2), right = 2 * ((py / 2) * cw + (px + w / 2) / 2);
      // The alpha is again the red channel, now expanded from studio range. U has no part in red,
      // so 128 stands in for it, and the 0 is an unused alpha because only R is taken.
      const int alpha = R(StudioRgb(y[size_t(py * w + px + w / 2)], 128, uv[size_t(right + 1)], 0));
      expected.push_back(StudioRgb(y[size_t(py * w + px)], uv[size_t(at)], uv[size_t(at + 1)], alpha));
    }
  EXPECT_LE(WorstChannel(ReadGraph(half), expected), 1);
  DeleteGraphHandle(yGraph);
  DeleteGraphHandle(uvGraph);
}
