// The rotated and four-corner blits: placement and scaling at angle 0, the
// turned path through the triangle pair, negative scales, refusals, the pixel
// rules, a cross-check against the unscaled blit, and writes confined to the
// clip rectangle for hostile angles, scales and centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "KvMemImgBlitCommon.h"
#include "KvMemImgTestHooks.h"
#include "MemImgTestUtil.h"

namespace rotatedtest {

using namespace memimg_test;

namespace {

// Marks destination pixels the blit left alone. FillCoordinates can't produce it for these small
// images, because its upper half would need y + 1 to be 0xDEAD.
const uint32_t kUntouched = 0xDEADBEEF;

// Gives each source pixel a value that names its own position, so a drawn pixel tells where it was
// sampled. The column goes in the low 16 bits and the row in the high 16, both counted from one:
// (2, 1) becomes 0x00020003. Needs a 32-bit image, since a 16-bit pixel would lose the row.
void FillCoordinates(Image& img) {
  for (int y = 0; y < img.img.height; y++)
    for (int x = 0; x < img.img.width; x++) img.Set(x, y, 0x00010000u * (y + 1) + static_cast<uint32_t>(x + 1));
}
// The source pixel a destination pixel shows, or (-1, -1) when untouched.
std::pair<int, int> ShownAt(Image& dst, int x, int y) {
  uint32_t v = dst.Get(x, y);
  if (v == kUntouched) return {-1, -1};
  // Takes back the one that FillCoordinates added to both halves: 0x00020003 gives (2, 1).
  return {static_cast<int>(v & 0xFFFF) - 1, static_cast<int>(v >> 16) - 1};
}

// Halves with rounding down, where plain division rounds toward zero. For -1 it gives -((1 + 1) /
// 2) = -1 and for -3 it gives -2. With a / 2 both -1 and 1 would land on 0, and the block left of
// the centre would be predicted too wide.
int FloorDiv2(int a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

// Fixes which pixel counts as the centre for odd sizes: source pixel (w / 2, h / 2), here (2, 1),
// lands on (10, 10). The 5 x 3 source therefore starts at (8, 9) and ends at (12, 11).
TEST(MemImgRotated, AngleZeroPlacesTheSourceCentre) {
  ResetSettings();
  Image src(5, 3, 1), dst(20, 20, 1);
  FillCoordinates(src);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  MemImg_BlitRotated(&dst, &src, 10, 10, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 20; x++) {
      bool in = x >= 8 && x <= 12 && y >= 9 && y <= 11;
      EXPECT_EQ(in ? std::make_pair(x - 8, y - 9) : std::make_pair(-1, -1), ShownAt(dst, x, y)) << x << "," << y;
    }
  }
  // The box (5, 6)-(16, 15): a clip rectangle just outside it draws nothing.
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  // Right and bottom edges of a rectangle are exclusive, so a box ending at 16 and a clip starting
  // at 16 share no column.
  RECT clip{16, 0, 20, 20};
  MemImg_SetClipRect(&clip);
  MemImg_BlitRotated(&dst, &src, 10, 10, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);
}

TEST(MemImgRotated, ScaleTwoDrawsBlocksFromTheCentre) {
  ResetSettings();
  Image src(4, 4, 1), dst(20, 20, 1);
  FillCoordinates(src);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  MemImg_BlitRotated(&dst, &src, 10, 10, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 20; x++) {
      // Works back from destination to source: the offset from the centre is halved, rounding
      // down, and added to source pixel 2. Columns 10 and 11 give 2, columns 8 and 9 give 1, and
      // the whole source covers columns 6 to 13.
      int sx = 2 + FloorDiv2(x - 10), sy = 2 + FloorDiv2(y - 10);
      bool in = sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
      EXPECT_EQ(in ? std::make_pair(sx, sy) : std::make_pair(-1, -1), ShownAt(dst, x, y)) << x << "," << y;
    }
  }
  // Fixed values beside the formula, so that an error in FloorDiv2 can't hide a matching error in
  // the blit. The centre starts a block of source pixel (2, 2) that extends right and down, and
  // the pixel up and left of it belongs to (1, 1).
  EXPECT_EQ(std::make_pair(2, 2), ShownAt(dst, 10, 10));
  EXPECT_EQ(std::make_pair(2, 2), ShownAt(dst, 11, 11));
  EXPECT_EQ(std::make_pair(1, 1), ShownAt(dst, 9, 9));
}

TEST(MemImgRotated, NegativeScaleMirrors) {
  ResetSettings();
  Image src(5, 3, 1), dst(20, 20, 1);
  FillCoordinates(src);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  MemImg_BlitRotated(&dst, &src, 10, 10, 0.0f, -1.0f, 1.0f, 0, 0, 0, nullptr);
  // Counts the pixels the formula expects to be drawn, not those the blit drew.
  int drawn = 0;
  for (int y = 0; y < 20; y++) {
    for (int x = 0; x < 20; x++) {
      // The mirror turns about source column 2, which stays on x = 10: x = 8 shows column 4 and x
      // = 12 shows column 0. Rows keep their order because only the horizontal scale is negative.
      int sx = 2 - (x - 10), sy = y - 10 + 1;
      bool in = sx >= 0 && sx < 5 && sy >= 0 && sy < 3;
      EXPECT_EQ(in ? std::make_pair(sx, sy) : std::make_pair(-1, -1), ShownAt(dst, x, y)) << x << "," << y;
      drawn += in;
    }
  }
  // All 5 x 3 source pixels must be expected somewhere; a wrong formula could otherwise accept an
  // image with pixels missing.
  EXPECT_EQ(15, drawn);
}

// With a turn flag the corners go to the four-corner blit in the order of the
// turn: at angle 0 the source lands mirrored on the pixels it covers unturned.
TEST(MemImgRotated, TurnFlagsMirrorThroughTheQuad) {
  // With even sizes the centre lies on a pixel edge, so the mirrored image covers exactly the same
  // pixels: columns 17 to 22 and rows 18 to 21. The case without turns runs through the same
  // expectations.
  const int w = 6, h = 4, cx = 20, cy = 20;
  for (int turnX = 0; turnX < 2; turnX++) {
    for (int turnY = 0; turnY < 2; turnY++) {
      SCOPED_TRACE(testing::Message() << "turn " << turnX << "," << turnY);
      ResetSettings();
      Image src(w, h, 1), dst(40, 40, 1);
      FillCoordinates(src);
      MemImg_FillRaw(&dst, nullptr, kUntouched);
      MemImg_BlitRotated(&dst, &src, cx, cy, 0.0f, 1.0f, 1.0f, 0, turnX, turnY, nullptr);
      for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 40; x++) {
          int ox = x - (cx - w / 2), oy = y - (cy - h / 2);
          bool in = ox >= 0 && ox < w && oy >= 0 && oy < h;
          // A turn reverses the offset within the covered box: with w = 6, offset 0 shows column 5
          // and offset 5 shows column 0.
          std::pair<int, int> want{turnX ? w - 1 - ox : ox, turnY ? h - 1 - oy : oy};
          EXPECT_EQ(in ? want : std::make_pair(-1, -1), ShownAt(dst, x, y)) << x << "," << y;
        }
      }
    }
  }
}

// At any angle the turned path equals the four-corner blit of the corners of
// the turn table, computed here in single precision and floored to pixels.
TEST(MemImgRotated, TurnedPathHandsTheTableCornersToTheQuad) {
  std::mt19937 rng(5);
  Image src(9, 7, 1);
  src.Fill(rng, 0xFFFFFFFF);
  for (int iter = 0; iter < 40; iter++) {
    ResetSettings();
    float angle = (rng() % 6283) / 1000.0f - 3.0f, scale = 0.5f + (rng() % 300) / 100.0f;
    // At least one turn is set in each round: without turnX, turnY is forced to 1. An unturned
    // draw would not take the path compared here.
    int turnX = rng() % 2, turnY = turnX ? rng() % 2 : 1;
    int cx = 20 + rng() % 10, cy = 20 + rng() % 10;
    float s = std::sin(angle), c = std::cos(angle);
    // Sine and cosine become fixed-point numbers with 18 fraction bits (262144 is 2^18). The
    // fraction is cut off before they go back to float, so the corners carry this rounding; using
    // the exact sine could move a corner by a pixel.
    float S = static_cast<float>(static_cast<int>(s * 262144.0f)), C = static_cast<float>(static_cast<int>(c * 262144.0f));
    float hw = 9.0f * scale * 0.5f, hh = 7.0f * scale * 0.5f;
    int64_t X = int64_t{cx} << 18, Y = int64_t{cy} << 18;
    // The shift drops the 18 fraction bits and rounds down for negative positions too, so a corner
    // slightly left of column 0 becomes -1 and not 0.
    auto px = [](int64_t v) { return static_cast<LONG>(v >> 18); };
    // Each corner is the centre plus its half-size offset turned by the angle. The offset is cut
    // to an integer first and the sum is floored afterwards; the two roundings differ, so their
    // order matters at pixel edges.
    POINT tl{px(X - static_cast<int>(C * hw - S * hh)), px(Y - static_cast<int>(C * hh + S * hw))};
    POINT bl{px(X - static_cast<int>(S * hh + C * hw)), px(Y + static_cast<int>(C * hh - S * hw))};
    POINT br{px(X + static_cast<int>(C * hw - S * hh)), px(Y + static_cast<int>(C * hh + S * hw))};
    POINT tr{px(X + static_cast<int>(C * hw + S * hh)), px(Y + static_cast<int>(S * hw - C * hh))};
    POINT quad[4];
    // The four-corner blit takes the places for the source's top left, top right, bottom left and
    // bottom right, in that order. turnX swaps left with right, turnY swaps top with bottom, and
    // both together reverse the list.
    if (turnX && turnY) quad[0] = br, quad[1] = bl, quad[2] = tr, quad[3] = tl;
    else if (turnX) quad[0] = tr, quad[1] = tl, quad[2] = br, quad[3] = bl;
    else quad[0] = bl, quad[1] = br, quad[2] = tl, quad[3] = tr;
    Image a(48, 48, 1), b(48, 48, 1);
    MemImg_FillRaw(&a, nullptr, kUntouched);
    MemImg_FillRaw(&b, nullptr, kUntouched);
    MemImg_BlitRotated(&a, &src, cx, cy, angle, scale, scale, 0, turnX, turnY, nullptr);
    MemImg_BlitQuad(&b, &src, quad, 0, nullptr);
    ASSERT_EQ(b.Pixels(), a.Pixels()) << iter;
  }
}

// The whole source holds the transparent colour, so with the flag set nothing may be drawn. Once
// useTransparentColor is cleared, the same call must ignore the flag and draw all four pixels. The
// loop covers the direct path and the turned one.
TEST(MemImgRotated, TransparencyFlagNeedsAnEnabledColour) {
  for (int turn = 0; turn < 2; turn++) {
    ResetSettings();
    Image src(2, 2, 1, 0, 0, 0, 0x00112233), dst(8, 8, 1);
    MemImg_FillRaw(&src, nullptr, 0x00112233);
    MemImg_FillRaw(&dst, nullptr, kUntouched);
    MemImg_BlitRotated(&dst, &src, 4, 4, 0.0f, 1.0f, 1.0f, 1, turn, 0, nullptr);
    for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);
    src.store()->useTransparentColor = 0;
    MemImg_BlitRotated(&dst, &src, 4, 4, 0.0f, 1.0f, 1.0f, 1, turn, 0, nullptr);
    std::vector<uint32_t> after = dst.Pixels();
    EXPECT_EQ(4, std::count(after.begin(), after.end(), 0x00112233u)) << turn;
  }
}

// Runs each case on the direct path and on the turned path. The two cases that must draw show that
// the setup itself works; without them a blit that did nothing would pass the rest.
TEST(MemImgRotated, Refusals) {
  struct Case {
    const char* name;
    int srcType, dstType, dstPalette, dstAlpha, mode;
    float angle, scale;
    bool draws;
  };
  // Converting either value to an integer is undefined in C++, so such input has to be turned away
  // before any fixed-point arithmetic.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"32 onto 32", 1, 1, 0, 0, 0, 0.3f, 1.0f, true},
      {"16 onto 16", 0, 0, 0, 0, 0, 0.3f, 1.0f, true},
      {"32 onto 16", 1, 0, 0, 0, 0, 0.3f, 1.0f, false},
      {"16 onto 32", 0, 1, 0, 0, 0, 0.3f, 1.0f, false},
      {"onto a palette image", 1, 1, 1, 0, 0, 0.3f, 1.0f, false},
      {"onto 32-bit alpha", 1, 1, 0, 1, 0, 0.3f, 1.0f, false},
      {"onto 16-bit alpha", 0, 0, 0, 1, 0, 0.3f, 1.0f, false},
      {"single channel 8", 2, 2, 0, 0, 0, 0.3f, 1.0f, false},
      {"single channel 16", 3, 3, 0, 0, 0, 0.3f, 1.0f, false},
      {"mode 5", 1, 1, 0, 0, 5, 0.3f, 1.0f, false},
      {"mode 9", 1, 1, 0, 0, 9, 0.3f, 1.0f, false},
      {"mode 12", 1, 1, 0, 0, 12, 0.3f, 1.0f, false},
      {"mode -1", 1, 1, 0, 0, -1, 0.3f, 1.0f, false},
      {"scale 0", 1, 1, 0, 0, 0, 0.3f, 0.0f, false},
      {"NaN angle", 1, 1, 0, 0, 0, nan, 1.0f, false},
      {"infinite scale", 1, 1, 0, 0, 0, 0.3f, inf, false},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    for (int turn = 0; turn < 2; turn++) {
      SCOPED_TRACE(testing::Message() << c.name << " turn " << turn);
      ResetSettings();
      MemImg_SetBlendState(c.mode, 128);
      Image src(5, 5, c.srcType), dst(12, 12, c.dstType, c.dstPalette, c.dstAlpha);
      src.Fill(rng, 0xFFFFFFFF);
      dst.Fill(rng, 0xFFFFFFFF);
      std::vector<uint32_t> before = dst.Pixels();
      MemImg_BlitRotated(&dst, &src, 6, 6, c.angle, c.scale, c.scale, 0, turn, 0, nullptr);
      // Source and destination hold different random pixels, so a draw shows up as a change, and a
      // refusal must leave the destination exactly as it was.
      EXPECT_EQ(c.draws, before != dst.Pixels());
    }
  }
  // A blend-graph image smaller than the source, and an empty clipped box.
  ResetSettings();
  // The blend-graph image has the source's width but is one row short, which is enough for a
  // refusal on both paths.
  Image src(5, 5, 1), dst(12, 12, 1), graph(5, 4, MEMIMG_COLOR_SINGLE8);
  src.Fill(rng, 0xFFFFFFFF);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  MemImg_BlitRotated(&dst, &src, 6, 6, 0.3f, 1.0f, 1.0f, 0, 0, 0, &graph.img);
  MemImg_BlitRotated(&dst, &src, 6, 6, 0.3f, 1.0f, 1.0f, 0, 1, 0, &graph.img);
  // Centred at (40, 40), the 5 x 5 source lies wholly beyond the 12 x 12 destination.
  MemImg_BlitRotated(&dst, &src, 40, 40, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);
}

// ---------------------------------------------------------------------------
// Pixel rules, one pixel at angle 0

struct EdgeCase {
  const char* name;
  int colorType;
  int mode, param;
  int alpha;  // source alpha, -1 without
  int flag;
  uint32_t src, dst, expect;
};

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// The expected words pin the rounding, which differs by rule. Add at 200 divides by 255: 240 * 200
// / 255 = 188, plus 32 is 220 (0xDC). Alpha 255 without the flag divides by 256 and rounds down:
// 51 + floor(-3 * 255 / 256) = 48. Mode 11 at 128 multiplies first, 128 * 200 / 256 = 100, then
// goes halfway from 200 to 150. The top byte of a 32-bit destination survives blending, while a
// plain copy replaces it.
const EdgeCase kEdges[] = {
    {"mode 1 at 255 is mode 0", 1, 1, 255, -1, 0, 0x12345678, 0xFF000000, 0x12345678},
    {"mode 1 at 255 is mode 0, 16-bit", 0, 1, 255, -1, 0, 0x1234, 0xFFFF, 0x1234},
    {"alpha 255 with transparency: whole word", 1, 0, 0, 255, 1, Rgb(0x30, 0x30, 0x30), 0x77000000 | Rgb(0x33, 0x33, 0x33),
     0xFF000000 | Rgb(0x30, 0x30, 0x30)},
    {"alpha 255 without transparency: 255/256", 1, 0, 0, 255, 0, Rgb(0x30, 0x30, 0x30),
     0x77000000 | Rgb(0x33, 0x33, 0x33), 0x77000000 | Rgb(0x30, 0x30, 0x30)},
    {"add at 200", 1, 2, 200, -1, 0, Rgb(0xF0, 0xF0, 0xF0), 0x66000000 | Rgb(0x20, 0x20, 0x20),
     0x66000000 | Rgb(0xDC, 0xDC, 0xDC)},
    {"subtract at 0 draws nothing", 1, 3, 0, -1, 0, Rgb(1, 2, 3), 0x66000000 | Rgb(9, 9, 9), 0x66000000 | Rgb(9, 9, 9)},
    {"inverted black at 255", 1, 10, 255, -1, 0, 0, 0, Rgb(254, 254, 254)},
    {"inverted black at 255, 16-bit", 0, 10, 255, -1, 0, 0, 0, 0xFFFF},
    {"multiply skips alpha 0 with transparency", 1, 4, 0, 0, 1, Rgb(255, 255, 255), 0x11000000 | Rgb(50, 60, 70),
     0x11000000 | Rgb(50, 60, 70)},
    {"multiply blackens alpha 0 without", 1, 4, 0, 0, 0, Rgb(255, 255, 255), 0x11000000 | Rgb(50, 60, 70), 0x11000000},
    {"mode 11 at 128", 1, 11, 128, -1, 0, Rgb(128, 128, 128), Rgb(200, 200, 200), Rgb(150, 150, 150)},
    // 16-bit pixels
    {"16-bit alpha 255 with transparency: colour word", 0, 0, 0, 255, 1, 0xF81F, 0x07E0, 0xF81F},
    {"16-bit alpha 255 without transparency: 255/256", 0, 0, 0, 255, 0, 0xF800, 0x07E0, 0xF000},
    {"16-bit add at 200", 0, 2, 200, -1, 0, (30u << 11) | (60u << 5) | 30u, (4u << 11) | (4u << 5) | 4u,
     (27u << 11) | (51u << 5) | 27u},
    {"16-bit subtract exact", 0, 3, 255, -1, 0, (1u << 11) | (1u << 5) | 1u, 0xFFFF, (30u << 11) | (62u << 5) | 30u},
    {"16-bit alpha 0 skipped in mode 10 with transparency", 0, 10, 255, 0, 1, 0, 0x1234, 0x1234},
    {"16-bit multiply", 0, 4, 0, -1, 0, 0xFFFF, 0xFFFF, (30u << 11) | (62u << 5) | 30u},
};

TEST(MemImgRotated, PixelRuleEdgeValues) {
  for (const EdgeCase& c : kEdges) {
    SCOPED_TRACE(c.name);
    ResetSettings();
    MemImg_SetBlendState(c.mode, c.param);
    // No source word in the table equals the transparent colour 0x7FFFFFFF, so with the flag set
    // only the alpha value can cause a pixel to be skipped.
    Image src(1, 1, c.colorType, 0, c.alpha >= 0, 0, 0x7FFFFFFF), dst(3, 3, c.colorType);
    uint32_t s = c.src;
    // Alpha sits in bits 24-31 of a 32-bit pixel but in bits 16-23 of a 16-bit one, just above its
    // colour word.
    if (c.alpha >= 0) s = c.colorType == 1 ? ((s & 0xFFFFFF) | (uint32_t(c.alpha) << 24)) : (s | (uint32_t(c.alpha) << 16));
    src.Set(0, 0, s);
    MemImg_FillRaw(&dst, nullptr, c.dst);
    MemImg_BlitRotated(&dst, &src, 1, 1, 0.0f, 1.0f, 1.0f, c.flag, 0, 0, nullptr);
    EXPECT_EQ(c.expect, dst.Get(1, 1)) << std::hex << dst.Get(1, 1);
    // A 1 x 1 source must change the centre pixel alone, so neighbours on three sides are checked
    // for spill.
    EXPECT_EQ(c.dst, dst.Get(0, 1));
    EXPECT_EQ(c.dst, dst.Get(2, 1));
    EXPECT_EQ(c.dst, dst.Get(1, 2));
  }
  // A transparent colour whose top byte differs never matches a 32-bit source.
  ResetSettings();
  Image src(1, 1, 1, 0, 0, 0, 0x00ABCDEF), dst(3, 3, 1);
  src.Set(0, 0, 0x01ABCDEF);
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitRotated(&dst, &src, 1, 1, 0.0f, 1.0f, 1.0f, 1, 0, 0, nullptr);
  EXPECT_EQ(0x01ABCDEFu, dst.Get(1, 1));
}

// Angle 0 and scale 1 draw exactly what the unscaled blit draws at the
// source's top-left, for every setting, except the unscaled blit's copy of
// alpha sources in mode 0 without transparency.
TEST(MemImgRotated, AngleZeroEqualsTheUnscaledBlit) {
  std::mt19937 rng(31);
  const int modes[] = {0, 1, 2, 3, 4, 10, 11};
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      for (int size = 0; size < 2; size++) {
        // Sizes 7 x 4 and 6 x 5 give each direction an odd and an even length, since halving to
        // find the centre rounds only for odd ones.
        int w = size ? 6 : 7, h = size ? 5 : 4;
        Source src(w, h, colorType, kind, rng);
        Image graph(w, h, MEMIMG_COLOR_SINGLE8);
        graph.Fill(rng, 0xFF);
        for (int mode : modes) {
          for (int param : {0, 77, 255}) {
            for (uint32_t bright : {0xFFFFFFu, 0x40C0FFu}) {
              for (int useGraph = 0; useGraph < 2; useGraph++) {
                for (int flag = 0; flag < 2; flag++) {
                  // In this one combination the unscaled blit copies the pixel, while the rotated
                  // blit blends by alpha / 256, so the results differ by design. Mode 1 at 255
                  // belongs here because it is drawn as mode 0.
                  bool blitCopiesAlpha = kind == 1 && flag == 0 && (mode == 0 || (mode == 1 && param == 255)) &&
                                         !useGraph && bright == 0xFFFFFF;
                  if (blitCopiesAlpha) continue;
                  SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " mode " << mode
                                                  << " p " << param << " graph " << useGraph << " flag " << flag);
                  ResetSettings();
                  // Cuts off the top row and the first and last columns of the 12 x 10 image; the
                  // bottom edge is the image's own.
                  RECT clip{1, 1, 11, 10};
                  MemImg_SetClipRect(&clip);
                  MemImg_SetBlendState(mode, param);
                  MemImg_SetColorScale(bright);
                  // Replaces the neutral table from ResetSettings, so the graph's pixel values do
                  // affect the weights.
                  MemImg_SetBlendGraphParam(100, 50);
                  const MEMIMG* g = useGraph ? &graph.img : nullptr;
                  int cx = static_cast<int>(rng() % 12), cy = static_cast<int>(rng() % 10);
                  Image a(12, 10, colorType), b(12, 10, colorType);
                  a.Fill(rng, 0xFFFFFFFF);
                  std::vector<uint32_t> start = a.Pixels();
                  // Both destinations must start with the same random pixels, because blended
                  // results depend on what was there before.
                  for (int i = 0; i < 120; i++) b.Set(i % 12, i / 12, start[i]);
                  MemImg_BlitRotated(&a, &src.img, cx, cy, 0.0f, 1.0f, 1.0f, flag, 0, 0, g);
                  // Turns the centre into the top-left corner: with w = 7 and cx = 5 the left edge
                  // is 5 - 3 = 2. Centres near 0 give negative positions, so clipping at the
                  // source's left and top is compared too.
                  MemImg_BlitImage(&b, &src.img, cx - (w >> 1), cy - (h >> 1), flag, g);
                  ASSERT_EQ(b.Pixels(), a.Pixels());
                }
              }
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Four-corner blit

TEST(MemImgQuad, CornerOrdersMirror) {
  ResetSettings();
  Image src(4, 3, 1);
  FillCoordinates(src);
  // Corners are edges between pixels, not pixel centres: left 5 and right 9 span the four columns
  // 5 to 8 without any scaling.
  const POINT tl{5, 6}, tr{9, 6}, bl{5, 9}, br{9, 9};
  struct Case {
    POINT c[4];
    bool mirrorX, mirrorY;
  };
  const Case cases[] = {{{tl, tr, bl, br}, false, false}, {{tr, tl, br, bl}, true, false}, {{bl, br, tl, tr}, false, true}};
  for (const Case& c : cases) {
    Image dst(16, 16, 1);
    MemImg_FillRaw(&dst, nullptr, kUntouched);
    MemImg_BlitQuad(&dst, &src, c.c, 0, nullptr);
    for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
        // Mirrored or not, the source covers columns 5-8 and rows 6-8.
        bool in = x >= 5 && x < 9 && y >= 6 && y < 9;
        // A mirrored axis counts down from the last covered pixel, so x = 5 shows column 3 and x =
        // 8 shows column 0.
        int sx = c.mirrorX ? 8 - x : x - 5, sy = c.mirrorY ? 8 - y : y - 6;
        EXPECT_EQ(in ? std::make_pair(sx, sy) : std::make_pair(-1, -1), ShownAt(dst, x, y))
            << c.mirrorX << c.mirrorY << ": " << x << "," << y;
      }
    }
  }
}

TEST(MemImgQuad, BoxTestSparesTheRasteriser) {
  ResetSettings();
  Image src(4, 4, 1), dst(20, 20, 1);
  MemImg_FillRaw(&src, nullptr, 0x00FFFFFF);
  MemImg_FillRaw(&dst, nullptr, kUntouched);
  RECT clip{10, 10, 20, 20};
  MemImg_SetClipRect(&clip);
  auto quadAt = [](int x, int y) {
    return std::vector<POINT>{{x, y}, {x + 3, y}, {x, y + 3}, {x + 3, y + 3}};
  };
  // x and y are the quad's top-left corner, and reaches tells whether the rasteriser is called.
  // The corners are 3 apart, so the widened box runs from x - 2 to x + 7, right edge exclusive.
  // Against a clip of 10 to 20, x = 3 ends at 10 and misses while x = 4 ends at 11 and passes; on
  // the far side x = 21 starts at 19 and passes while x = 22 starts at 20 and misses. Rows work
  // alike.
  struct Case {
    int x, y;
    bool reaches;
  };
  // Widened box: 2 before and 4 after the corners.
  const Case cases[] = {{3, 3, false}, {4, 4, true}, {3, 12, false}, {4, 12, true}, {12, 3, false},
                        {12, 4, true}, {21, 12, true}, {22, 12, false}, {12, 22, false}, {12, 21, true}};
  for (const Case& c : cases) {
    // The counter keeps running across calls, so only its change over one blit means anything.
    uint64_t before = MemImg_GetRasterCallCount();
    MemImg_BlitQuad(&dst, &src, quadAt(c.x, c.y).data(), 0, nullptr);
    EXPECT_EQ(c.reaches, MemImg_GetRasterCallCount() != before) << c.x << "," << c.y;
  }
  for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);  // none of them shows inside the clip
  // Four equal corners: the box passes, both triangles are empty.
  POINT same[4] = {{12, 12}, {12, 12}, {12, 12}, {12, 12}};
  uint64_t before = MemImg_GetRasterCallCount();
  MemImg_BlitQuad(&dst, &src, same, 0, nullptr);
  EXPECT_NE(before, MemImg_GetRasterCallCount());
  for (uint32_t p : dst.Pixels()) ASSERT_EQ(kUntouched, p);
}

// ---------------------------------------------------------------------------
// Hostile input

TEST(MemImgRotated, HostileAnglesScalesAndCentresWriteOnlyInsideTheClip) {
  // Only the place of the writes is checked, not the picture: these inputs strain the conversion
  // to fixed point, where an overflow could give a span outside the clip.
  std::mt19937 rng(77);
  const float scales[] = {1e-30f, 1e-6f, 0.01f, 0.7f, 1.0f, 3.5f, -1.0f, -0.3f, 1e6f, 3e38f, -3e38f};
  for (int colorType = 0; colorType < 2; colorType++) {
    Source src(11, 9, colorType, 1, rng);
    Image graph(11, 9, MEMIMG_COLOR_SINGLE8);
    graph.Fill(rng, 0xFF);
    for (int iter = 0; iter < 300; iter++) {
      ResetSettings();
      MemImg_SetBlendState(iter % 2 ? 1 : 0, 140);
      GuardedView guarded(colorType);
      MEMIMG& view = guarded.view;
      RECT clip = GuardedView::RandomClip(rng);
      MemImg_SetClipRect(&clip);
      auto centre = [&]() -> int {
        // One centre in five spans the whole int range and one in five lies within 20000 of zero;
        // the others fall on or near the view, so that many draws really produce pixels.
        switch (rng() % 5) {
          case 0: return static_cast<int>(rng());
          case 1: return static_cast<int>(rng() % 40000) - 20000;
          default: return static_cast<int>(rng() % 40) - 8;
        }
      };
      // Half the angles lie within 50 radians of zero. The others reach about 4e12, far beyond
      // where a float can resolve a single turn.
      float angle = (rng() % 2) ? (rng() % 100000) / 1000.0f - 50.0f : static_cast<float>(rng()) * 1e3f;
      float sx = scales[rng() % 11], sy = (rng() % 3) ? sx : scales[rng() % 11];
      MemImg_BlitRotated(&view, &src.img, centre(), centre(), angle, sx, sy, iter & 1, (iter >> 1) & 1,
                         (iter >> 2) & 1, (iter & 8) ? &graph.img : nullptr);
      guarded.ExpectGuardOutside(clip, iter);
      // A failed ASSERT inside the helper leaves only the helper, so the test has to stop itself
      // here; otherwise one bad draw could be reported again and again.
      if (HasFatalFailure()) return;
    }
  }
}

// The column range of a stepped coordinate inside [0, limit), against a walk.
TEST(MemImgSampledSpan, InsideRangeMatchesAWalk) {
  std::mt19937 rng(1);
  for (int iter = 0; iter < 20000; iter++) {
    int64_t limit = 1 + rng() % 50, n = rng() % 40;
    int64_t a = static_cast<int64_t>(rng() % 200) - 100, step = static_cast<int64_t>(rng() % 41) - 20;
    int64_t first, last;
    // first and last are both inclusive, and an empty range has first greater than last. With a =
    // -5, step = 2 and limit = 4 the values run -5, -3, -1, 1, 3, 5, so the range is 3 to 4. Zero
    // and negative steps occur as well.
    MemImg_InsideRange(a, step, limit, n, &first, &last);
    for (int64_t i = 0; i < n; i++) {
      int64_t v = a + i * step;
      ASSERT_EQ(v >= 0 && v < limit, i >= first && i <= last) << a << " " << step << " " << limit << " " << i;
    }
  }
  int64_t first, last;
  // Steps right over the range: column 2 gives -2 and column 3 is already near 2^61, so nothing
  // lies inside. The value at the last column would not fit in 64 bits, so the range can't be
  // found by computing that end.
  MemImg_InsideRange(INT64_MIN / 2, INT64_MAX / 4, 100, 1 << 30, &first, &last);
  EXPECT_GT(first, last);
  // Column 2^21 gives exactly 0, since 2^21 * 2^40 = 2^61. Its neighbours are 2^40 away, beyond
  // the limit of 2^30.
  MemImg_InsideRange(-(int64_t{1} << 61), int64_t{1} << 40, int64_t{1} << 30, 1 << 30, &first, &last);
  EXPECT_EQ(first, last);  // one column only
}

}  // namespace

}  // namespace rotatedtest
