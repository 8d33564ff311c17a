// The scaled and mirrored blits: the sampling of columns and rows, mirroring,
// clipping, stretched transparency, the blend graph, 64-bit stepping, and
// every setting combination against the reference rules.
#include <gtest/gtest.h>

#include "MemImgTestUtil.h"

namespace scaledtest {

using namespace memimg_test;

namespace {

// A source whose pixel at (x, y) is its own coordinates, so that each
// destination pixel tells which source pixel it shows.
void FillCoordinates(Image& img) {
  for (int y = 0; y < img.img.height; y++)
    for (int x = 0; x < img.img.width; x++) img.Set(x, y, 0x00010000u * (y + 1) + static_cast<uint32_t>(x + 1));
}
int ColumnShown(uint32_t v) { return static_cast<int>(v & 0xFFFF) - 1; }
int RowShown(uint32_t v) { return static_cast<int>(v >> 16) - 1; }

std::vector<int> Columns(int srcWidth, int drawWidth) {
  ResetSettings();
  Image src(srcWidth, 1, 1), dst(drawWidth, 1, 1);
  FillCoordinates(src);
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, drawWidth, 1, 0, nullptr);
  std::vector<int> cols;
  for (int x = 0; x < drawWidth; x++) cols.push_back(ColumnShown(dst.Get(x, 0)));
  return cols;
}

TEST(MemImgScaled, SampledColumns) {
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1, 2, 2}), Columns(3, 7));
  EXPECT_EQ((std::vector<int>{0, 2, 4}), Columns(7, 3));
  std::vector<int> shrink = Columns(257, 256);
  EXPECT_EQ(256, shrink[255]);  // the truncated step reaches the last column
  EXPECT_EQ(0, shrink[0]);
}

TEST(MemImgScaled, MirroringAndHandOver) {
  ResetSettings();
  Image src(3, 2, 1), dst(5, 4, 1);
  FillCoordinates(src);
  struct Case {
    int x1, y1, x2, y2;
    bool mirrorX, mirrorY;
  };
  const Case cases[] = {{1, 1, 4, 3, false, false}, {4, 1, 1, 3, true, false}, {1, 3, 4, 1, false, true},
                        {4, 3, 1, 1, true, true}};
  for (const Case& c : cases) {
    MemImg_FillRaw(&dst, nullptr, 0);
    MemImg_BlitScaledCoords(&dst, &src, c.x1, c.y1, c.x2, c.y2, 0, nullptr);
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 3; x++) {
        uint32_t v = dst.Get(1 + x, 1 + y);
        EXPECT_EQ(c.mirrorX ? 2 - x : x, ColumnShown(v));
        EXPECT_EQ(c.mirrorY ? 1 - y : y, RowShown(v));
      }
    }
    EXPECT_EQ(0u, dst.Get(0, 0));
    EXPECT_EQ(0u, dst.Get(4, 3));
  }
  // Equal corners draw nothing.
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitScaledCoords(&dst, &src, 2, 0, 2, 4, 0, nullptr);
  MemImg_BlitScaledCoords(&dst, &src, 0, 2, 5, 2, 0, nullptr);
  for (uint32_t v : dst.Pixels()) EXPECT_EQ(0u, v);
}

TEST(MemImgMirrored, TurnsAlongEachAxis) {
  ResetSettings();
  Image src(3, 2, 1), dst(6, 5, 1);
  FillCoordinates(src);
  for (int h = 0; h < 2; h++) {
    for (int v = 0; v < 2; v++) {
      MemImg_FillRaw(&dst, nullptr, 0);
      MemImg_BlitMirrored(&dst, &src, h, v * 5, 2, 1, 0, nullptr);  // any non-zero flag turns
      EXPECT_EQ(h ? 2 : 0, ColumnShown(dst.Get(2, 1)));
      EXPECT_EQ(v ? 1 : 0, RowShown(dst.Get(2, 1)));
      EXPECT_EQ(h ? 0 : 2, ColumnShown(dst.Get(4, 2)));  // the far corner
      EXPECT_EQ(v ? 0 : 1, RowShown(dst.Get(4, 2)));
      EXPECT_EQ(0u, dst.Get(1, 1));
      EXPECT_EQ(0u, dst.Get(5, 3));
    }
  }
  // Unturned it equals the unscaled blit, run path included.
  Image keyed(3, 2, 1, 0, 0, 1, 0);
  MemImg_FillRaw(&keyed, nullptr, 0);
  ASSERT_EQ(0, MemImg_BuildRunTable(&keyed));
  std::memset(keyed.At(1, 1), 0x66, 4);  // the stale table hides it from the run path
  MemImg_FillRaw(&dst, nullptr, 0x01010101);
  MemImg_BlitMirrored(&dst, &keyed, 0, 0, 0, 0, 1, nullptr);
  EXPECT_EQ(0x01010101u, dst.Get(1, 1));
  MemImg_BlitMirrored(&dst, &keyed, 1, 0, 0, 0, 1, nullptr);  // turned: no run path
  EXPECT_EQ(0x66666666u, dst.Get(1, 1));
  // A source of width 0 draws nothing.
  MEMIMG empty{};
  ASSERT_EQ(0, MemImg_Create(&empty, 0, 2, -1, 0, 1, 0, 0, 0, nullptr));
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitMirrored(&dst, &empty, 1, 1, 0, 0, 0, nullptr);
  for (uint32_t p : dst.Pixels()) EXPECT_EQ(0u, p);
  MemImg_Release(&empty);
}

// A clipped draw shows in every visible pixel what the unclipped draw shows
// there.
TEST(MemImgScaled, ClippingNeverShiftsTheSampling) {
  std::mt19937 rng(9);
  const RECT draws[] = {{-3, -2, 11, 9}, {12, 10, 1, 0}, {2, 1, 5, 12}, {0, 0, 13, 11}};
  const RECT clips[] = {{4, 3, 9, 8}, {0, 0, 2, 2}, {7, 0, 13, 11}, {5, 5, 5, 9}};
  Source src(5, 4, 1, 1, rng);
  Image graph(5, 4, MEMIMG_COLOR_SINGLE8);
  graph.Fill(rng, 0xFF);
  for (const RECT& r : draws) {
    for (const RECT& clip : clips) {
      ResetSettings();
      MemImg_SetBlendState(2, 180);
      MemImg_SetBlendGraphParam(40, 100);
      ExpectClippedDrawMatches(1, 13, 11, clip, rng,
                               [&](MEMIMG* dst) { MemImg_BlitScaled(dst, &src.img, &r, 1, &graph.img); });
    }
  }
}

TEST(MemImgScaled, TransparentPixelStretchedStaysTransparent) {
  ResetSettings();
  Image src(2, 1, 0, 0, 0, 0, 0x1234), dst(6, 1, 0);
  src.Set(0, 0, 0x1234);
  src.Set(1, 0, 0xFFFF);
  for (int flag : {1, 2}) {
    MemImg_FillRaw(&dst, nullptr, 0x0101);
    MemImg_BlitScaledCoords(&dst, &src, 0, 0, 6, 1, flag, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{0x0101, 0x0101, 0x0101, 0xFFFF, 0xFFFF, 0xFFFF}), dst.Pixels());
  }
  src.store()->useTransparentColor = 0;
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, 6, 1, 1, nullptr);
  EXPECT_EQ(0x1234u, dst.Get(0, 0));
}

TEST(MemImgScaled, BlendGraphFollowsTheMirroredSource) {
  ResetSettings();
  MemImg_SetBlendGraphParam(128, 255);  // weight = value
  Image src(2, 1, 1), graph(2, 1, MEMIMG_COLOR_SINGLE8), dst(4, 1, 1);
  MemImg_FillRaw(&src, nullptr, 0x00FFFFFF);
  graph.Set(0, 0, 0);
  graph.Set(1, 0, 128);
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitScaledCoords(&dst, &src, 4, 0, 0, 1, 0, &graph.img);  // mirrored, doubled
  EXPECT_EQ((std::vector<uint32_t>{0x7F7F7F, 0x7F7F7F, 0, 0}), dst.Pixels());
}

TEST(MemImgScaled, AlphaDestinations) {
  ResetSettings();
  Image src(2, 2, 1), dst(4, 4, 1, 0, 1);
  MemImg_FillRaw(&src, nullptr, 0x00102030);
  MemImg_FillRaw(&dst, nullptr, 0x80000000);
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, 2, 2, 0, nullptr);  // handed over, refused
  EXPECT_EQ(0x80000000u, dst.Get(0, 0));
  MemImg_SetBlendState(1, 255 - 127);
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, 4, 4, 0, nullptr);  // scaled: drawn, fourth byte kept
  EXPECT_EQ(0x80081018u, dst.Get(3, 3));
}

// Destination rectangles past 32,767 pixels and sources past 65,536 pixels:
// the stepping keeps the sampling inside the source.
TEST(MemImgScaled, LongAxesUseWideArithmetic) {
  ResetSettings();
  Image src(4, 1, 1), dst(40000, 1, 1);
  FillCoordinates(src);
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, 40000, 1, 0, nullptr);
  EXPECT_EQ(3, ColumnShown(dst.Get(35000, 0)));
  EXPECT_EQ(0, ColumnShown(dst.Get(9999, 0)));
  EXPECT_EQ(1, ColumnShown(dst.Get(10000, 0)));
  RECT clip{35000, 0, 40000, 1};
  MemImg_SetClipRect(&clip);
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitScaledCoords(&dst, &src, 0, 0, 40000, 1, 0, nullptr);
  EXPECT_EQ(3, ColumnShown(dst.Get(35000, 0)));
  EXPECT_EQ(0u, dst.Get(34999, 0));

  ResetSettings();
  Image wide(70000, 1, 1), small(3, 1, 1);
  for (int x = 0; x < 70000; x++) wide.Set(x, 0, static_cast<uint32_t>(x));
  MemImg_BlitScaledCoords(&small, &wide, 3, 0, 0, 1, 0, nullptr);  // shrunk and mirrored
  for (int x = 0; x < 3; x++) EXPECT_LT(small.Get(x, 0), 70000u);
  EXPECT_EQ(69999u, small.Get(0, 0));
  Image one(1, 1, 1);
  MemImg_BlitScaledCoords(&one, &wide, 0, 0, 1, 1, 0, nullptr);
  EXPECT_EQ(0u, one.Get(0, 0));
}

// Every mode, parameter, bright, blend graph, kind, flag and colour type,
// stretched and mirrored, against the reference rules with the sampling of
// column floor(j * 65536 / SX).
TEST(MemImgScaled, AllCombinationsMatchTheRules) {
  std::mt19937 rng(13);
  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 9};
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      Source src(4, 3, colorType, kind, rng);
      Image graph(4, 3, MEMIMG_COLOR_SINGLE8);
      graph.Fill(rng, 0xFF);
      Image dst(9, 8, colorType);
      const int x1 = 8, y1 = 1, x2 = 1, y2 = 8;  // 7 x 7, mirrored left to right
      uint32_t sx = 7 * 65536 / 4, sy = 7 * 65536 / 3;
      for (int mode : modes) {
        for (int param : {0, 1, 128, 255}) {
          for (uint32_t bright : {0xFFFFFFu, 0xC0407Fu}) {
            for (int useGraph = 0; useGraph < 2; useGraph++) {
              for (int flag : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " mode " << mode << " p "
                                                << param << " graph " << useGraph << " flag " << flag);
                ResetSettings();
                MemImg_SetBlendState(mode, param);
                MemImg_SetColorScale(bright);
                MemImg_SetBlendGraphParam(90, 30);
                dst.Fill(rng, 0xFFFFFFFF);
                std::vector<uint32_t> expect = dst.Pixels();
                RefSettings st{mode, param, bright, useGraph != 0, 0};
                for (int i = 0; i < 7; i++) {
                  for (int j = 0; j < 7; j++) {
                    int col = 3 - static_cast<int>(uint64_t{static_cast<uint32_t>(j)} * 65536 / sx);
                    int row = static_cast<int>(uint64_t{static_cast<uint32_t>(i)} * 65536 / sy);
                    uint32_t& d = expect[(y1 + i) * 9 + (x2 + j)];
                    d = RefDraw(src.img, useGraph ? std::addressof(graph) : nullptr, col, row, flag, st, false, d);
                  }
                }
                MemImg_BlitScaledCoords(&dst, &src.img, x1, y1, x2, y2, flag, useGraph ? &graph.img : nullptr);
                ASSERT_EQ(expect, dst.Pixels());
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace scaledtest
