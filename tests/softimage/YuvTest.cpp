// YUV frame conversions: BT.601 full-range reference values, the six layouts'
// sample positions, and the pixels that subsampling leaves untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KvBaseImage.h"

namespace {

// A 32-bit destination on a plain vector, prefilled with a marker.
struct Dest {
  std::vector<uint8_t> bytes;
  BASEIMAGE image{};
  Dest(int width, int height, int pitchExtra = 0) {
    image.width = width;
    image.height = height;
    image.pitch = width * 4 + pitchExtra;
    bytes.assign((size_t)image.pitch * (height > 0 ? height : 1), 0xEE);
    image.pixels = bytes.data();
  }
  const uint8_t* at(int x, int y) const { return bytes.data() + y * image.pitch + x * 4; }
};

// YUY2 of one pixel pair with both Y samples equal.
std::vector<uint8_t> Yuy2Pair(int y, int u, int v) { return {(uint8_t)y, (uint8_t)u, (uint8_t)y, (uint8_t)v}; }

void ExpectPixel(const Dest& d, int x, int y, int b, int g, int r, const char* what) {
  const uint8_t* p = d.at(x, y);
  EXPECT_EQ(p[0], b) << what << " blue at " << x << "," << y;
  EXPECT_EQ(p[1], g) << what << " green at " << x << "," << y;
  EXPECT_EQ(p[2], r) << what << " red at " << x << "," << y;
  EXPECT_EQ(p[3], 255) << what << " fourth byte at " << x << "," << y;
}

}  // namespace

TEST(Yuv, KnownVectors) {
  struct Case {
    int y, u, v, b, g, r;
  } cases[] = {
      {128, 128, 128, 128, 128, 128},  // grey
      {255, 128, 128, 255, 255, 255},  // white: 255 x 32768 is exactly the limit
      {0, 128, 128, 0, 0, 0},
      {0, 0, 128, 0, 44, 0},           // green term 1442816 >> 15 = 44
      {255, 255, 128, 255, 211, 255},  // blue clamps; green 6924296 >> 15
  };
  for (const Case& c : cases) {
    Dest d(2, 1);
    std::vector<uint8_t> src = Yuy2Pair(c.y, c.u, c.v);
    EXPECT_EQ(Yuv_YUY2ToXRGB(src.data(), 2, 1, &d.image), 0);
    ExpectPixel(d, 0, 0, c.b, c.g, c.r, "vector");
    ExpectPixel(d, 1, 0, c.b, c.g, c.r, "vector");
  }
}

// The full-range BT.601 encodings of the primaries and secondaries decode back
// to within 2 of their RGB values.
TEST(Yuv, Bt601PrimariesRoundTrip) {
  const int colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                            {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  for (const auto& rgb : colours) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const int yq = (int)std::lround(y);
    const int u = (int)std::lround(std::fmin(255.0, std::fmax(0.0, 128 + (b - y) / 1.772)));
    const int v = (int)std::lround(std::fmin(255.0, std::fmax(0.0, 128 + (r - y) / 1.402)));
    Dest d(2, 1);
    std::vector<uint8_t> src = Yuy2Pair(yq, u, v);
    Yuv_YUY2ToXRGB(src.data(), 2, 1, &d.image);
    EXPECT_NEAR(d.at(0, 0)[2], rgb[0], 2) << "red of " << rgb[0] << "," << rgb[1] << "," << rgb[2];
    EXPECT_NEAR(d.at(0, 0)[1], rgb[1], 2) << "green of " << rgb[0] << "," << rgb[1] << "," << rgb[2];
    EXPECT_NEAR(d.at(0, 0)[0], rgb[2], 2) << "blue of " << rgb[0] << "," << rgb[1] << "," << rgb[2];
  }
}

// Every Y, U, V against a floating reference of full-range BT.601: the fixed-point
// result truncates and its coefficients are rounded to 1/32768, so it stays
// within one of the truncated reference.
TEST(Yuv, MatchesFloatingReferenceWithinTruncation) {
  for (int y = 0; y < 256; y += 5)
    for (int u = 0; u < 256; u += 3)
      for (int v = 0; v < 256; v += 7) {
        Dest d(2, 1);
        std::vector<uint8_t> src = Yuy2Pair(y, u, v);
        Yuv_YUY2ToXRGB(src.data(), 2, 1, &d.image);
        const double ref[3] = {y + 1.772 * (u - 128), y - 0.344 * (u - 128) - 0.714 * (v - 128),
                               y + 1.402 * (v - 128)};
        for (int c = 0; c < 3; c++) {
          const double clamped = std::fmin(255.0, std::fmax(0.0, ref[c]));
          const int got = d.at(0, 0)[c];
          ASSERT_NEAR(got, std::floor(clamped), 1) << y << "," << u << "," << v << " channel " << c;
        }
      }
}

// A 4 x 2 frame with distinct samples in every layout: the to-planes split puts
// each sample where the layout says, and the RGB conversion uses the same pairs.
TEST(Yuv, LayoutsPlaceSamples) {
  const int W = 4, H = 2;
  // Y samples 10..17 (row-major); per 2-pixel block of a row U = 100 + block, V = 200 + block.
  auto yAt = [](int x, int y) { return (uint8_t)(10 + y * 4 + x); };
  std::vector<uint8_t> yuy2, uyvy, yvyu;
  for (int y = 0; y < H; y++)
    for (int j = 0; j < W / 2; j++) {
      uint8_t y0 = yAt(2 * j, y), y1 = yAt(2 * j + 1, y), u = (uint8_t)(100 + y * 2 + j), v = (uint8_t)(200 + y * 2 + j);
      yuy2.insert(yuy2.end(), {y0, u, y1, v});
      uyvy.insert(uyvy.end(), {u, y0, v, y1});
      yvyu.insert(yvyu.end(), {y0, v, y1, u});
    }
  using PlaneFn = int (*)(const void*, int, int, void*, void*);
  using RgbFn = int (*)(const void*, int, int, BASEIMAGE*);
  struct Packed {
    const char* name;
    std::vector<uint8_t>* src;
    PlaneFn planes;
    RgbFn rgb;
  } packed[] = {{"YUY2", &yuy2, Yuv_YUY2ToPlanes, Yuv_YUY2ToXRGB},
                {"UYVY", &uyvy, Yuv_UYVYToPlanes, Yuv_UYVYToXRGB},
                {"YVYU", &yvyu, Yuv_YVYUToPlanes, Yuv_YVYUToXRGB}};
  Dest reference(W, H);
  Yuv_YUY2ToXRGB(yuy2.data(), W, H, &reference.image);
  for (const Packed& p : packed) {
    std::vector<uint8_t> yp(W * H, 0), uvp(W * H, 0);
    EXPECT_EQ(p.planes(p.src->data(), W, H, yp.data(), uvp.data()), 0);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) EXPECT_EQ(yp[y * W + x], yAt(x, y)) << p.name;
    for (int y = 0; y < H; y++)
      for (int j = 0; j < W / 2; j++) {
        EXPECT_EQ(uvp[y * W + 2 * j], 100 + y * 2 + j) << p.name;
        EXPECT_EQ(uvp[y * W + 2 * j + 1], 200 + y * 2 + j) << p.name;
      }
    Dest d(W, H);
    p.rgb(p.src->data(), W, H, &d.image);
    EXPECT_EQ(d.bytes, reference.bytes) << p.name;
  }

  // 4:2:0: NV12 (interleaved U, V) and YV12 (V plane, then U plane) of the same frame.
  std::vector<uint8_t> nv12, yv12;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) nv12.push_back(yAt(x, y));
  yv12 = nv12;
  for (int j = 0; j < W / 2; j++) nv12.insert(nv12.end(), {(uint8_t)(100 + j), (uint8_t)(200 + j)});
  for (int j = 0; j < W / 2; j++) yv12.push_back((uint8_t)(200 + j));  // V plane
  for (int j = 0; j < W / 2; j++) yv12.push_back((uint8_t)(100 + j));  // U plane at W*H + W*H/4
  std::vector<uint8_t> y1(W * H), uv1(W * H / 2), y2(W * H), uv2(W * H / 2);
  Yuv_NV12ToPlanes(nv12.data(), W, H, y1.data(), uv1.data());
  Yuv_YV12ToPlanes(yv12.data(), W, H, y2.data(), uv2.data());
  EXPECT_EQ(y1, std::vector<uint8_t>(nv12.begin(), nv12.begin() + W * H));
  EXPECT_EQ(uv1, (std::vector<uint8_t>{100, 200, 101, 201}));
  EXPECT_EQ(y2, y1);
  EXPECT_EQ(uv2, uv1);
  Dest a(W, H), b(W, H);
  Yuv_NV12ToXRGB(nv12.data(), W, H, &a.image);
  Yuv_YV12ToXRGB(yv12.data(), W, H, &b.image);
  EXPECT_EQ(a.bytes, b.bytes);
  // Pixel (3, 1) shares the second 2 x 2 block's pair: U 101, V 201.
  Dest single(2, 1);
  std::vector<uint8_t> one = Yuy2Pair(yAt(3, 1), 101, 201);
  Yuv_YUY2ToXRGB(one.data(), 2, 1, &single.image);
  EXPECT_EQ(0, std::memcmp(a.at(3, 1), single.at(0, 0), 4));

  // NV11: one pair per four pixels of a row, W / 2 chroma bytes per row.
  std::vector<uint8_t> nv11(nv12.begin(), nv12.begin() + W * H);
  nv11.insert(nv11.end(), {100, 200, 101, 201});  // rows 0 and 1 (W / 2 = 2 bytes each)
  std::vector<uint8_t> y3(W * H), uv3(W * H / 2, 0);
  Yuv_NV11ToPlanes(nv11.data(), W, H, y3.data(), uv3.data());
  EXPECT_EQ(y3, y1);
  EXPECT_EQ(uv3, (std::vector<uint8_t>{100, 200, 101, 201}));
  Dest n(W, H);
  Yuv_NV11ToXRGB(nv11.data(), W, H, &n.image);
  std::vector<uint8_t> row1 = Yuy2Pair(yAt(0, 1), 101, 201);
  Yuv_YUY2ToXRGB(row1.data(), 2, 1, &single.image);
  EXPECT_EQ(0, std::memcmp(n.at(0, 1), single.at(0, 0), 4));
}

// Pixels left over by the subsampling keep their bytes; so do bytes past each row.
TEST(Yuv, LeftoverPixelsUntouched) {
  {  // YUY2 of width 5: columns 0-3 only
    std::vector<uint8_t> src(5 * 2 * 2, 128);
    Dest d(5, 2);
    Yuv_YUY2ToXRGB(src.data(), 5, 2, &d.image);
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 4; x++) ExpectPixel(d, x, y, 128, 128, 128, "yuy2");
      EXPECT_EQ(d.at(4, y)[0], 0xEE);
      EXPECT_EQ(d.at(4, y)[3], 0xEE);
    }
  }
  {  // NV12 of height 3: rows 0 and 1 only
    std::vector<uint8_t> src(4 * 3 + 4 * 1, 128);
    Dest d(4, 3);
    Yuv_NV12ToXRGB(src.data(), 4, 3, &d.image);
    ExpectPixel(d, 3, 1, 128, 128, 128, "nv12");
    for (int x = 0; x < 4; x++) EXPECT_EQ(d.at(x, 2)[0], 0xEE);
  }
  {  // NV11 of width 6: 4 pixels per row
    std::vector<uint8_t> src(6 * 2 + 3 * 2, 128);
    Dest d(6, 2, 8);
    Yuv_NV11ToXRGB(src.data(), 6, 2, &d.image);
    for (int y = 0; y < 2; y++) {
      ExpectPixel(d, 3, y, 128, 128, 128, "nv11");
      EXPECT_EQ(d.at(4, y)[0], 0xEE);
      EXPECT_EQ(d.at(5, y)[3], 0xEE);
      EXPECT_EQ(d.at(6, y)[0], 0xEE);  // pitch padding
    }
  }
  {  // height 0 or less converts nothing
    Dest d(4, 1);
    std::vector<uint8_t> src(64, 128);
    using RgbFn = int (*)(const void*, int, int, BASEIMAGE*);
    for (RgbFn f : {Yuv_YUY2ToXRGB, Yuv_UYVYToXRGB, Yuv_YVYUToXRGB, Yuv_NV12ToXRGB, Yuv_YV12ToXRGB, Yuv_NV11ToXRGB}) {
      EXPECT_EQ(f(src.data(), 4, 0, &d.image), 0);
      EXPECT_EQ(f(src.data(), 4, -3, &d.image), 0);
    }
    for (uint8_t b : d.bytes) EXPECT_EQ(b, 0xEE);
  }
}
