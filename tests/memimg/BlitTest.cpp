// The unscaled blit: every setting combination against the reference rules on
// random images, refusals, clipping, blend-graph coordinates, and the run path.
#include <gtest/gtest.h>

#include "MemImgTestUtil.h"

using namespace memimg_test;

namespace {

// The reference result of drawing src onto a copy of dst at (x, y).
std::vector<uint32_t> RefBlit(Image& dst, Source& src, Image* graph, int x, int y, int flag, const RefSettings& st) {
  std::vector<uint32_t> out = dst.Pixels();
  const RECT& clip = MemImgSystem.clipRect;
  for (int sy = 0; sy < src.img.img.height; sy++) {
    for (int sx = 0; sx < src.img.img.width; sx++) {
      int dx = x + sx, dy = y + sy;
      if (dx < clip.left || dx >= clip.right || dy < clip.top || dy >= clip.bottom) continue;
      if (dx < 0 || dy < 0 || dx >= dst.img.width || dy >= dst.img.height) continue;
      uint32_t& d = out[dy * dst.img.width + dx];
      d = RefDraw(src.img, graph, sx, sy, flag, st, true, d);
    }
  }
  return out;
}

const int kModes[] = {0, 1, 2, 3, 4, 10, 11, 6};
const int kParams[] = {0, 1, 128, 255};

// Every mode, parameter, bright, blend graph, kind, flag and colour type.
TEST(MemImgBlit, AllCombinationsMatchTheRules) {
  std::mt19937 rng(11);
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      Source src(7, 5, colorType, kind, rng);
      Image graph(9, 6, MEMIMG_COLOR_SINGLE8);
      graph.Fill(rng, 0xFF);
      Image dst(9, 8, colorType);
      for (int mode : kModes) {
        for (int param : kParams) {
          for (uint32_t bright : {0xFFFFFFu, 0x7FC0FFu}) {
            for (int useGraph = 0; useGraph < 2; useGraph++) {
              for (int flag : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " mode " << mode << " p "
                                                << param << " bright " << std::hex << bright << std::dec << " graph "
                                                << useGraph << " flag " << flag);
                ResetSettings();
                RECT clip{0, 0, 9, 8};
                MemImg_SetClipRect(&clip);
                MemImg_SetBlendState(mode, param);
                MemImg_SetColorScale(bright);
                MemImg_SetBlendGraphParam(100, 50);
                dst.Fill(rng, 0xFFFFFFFF);
                RefSettings st{mode, param, bright, useGraph != 0, 0};
                std::vector<uint32_t> expect = RefBlit(dst, src, useGraph ? std::addressof(graph) : nullptr, 1, 2, flag, st);
                MemImg_BlitImage(&dst, &src.img, 1, 2, flag, useGraph ? &graph.img : nullptr);
                ASSERT_EQ(expect, dst.Pixels());
              }
            }
          }
        }
      }
    }
  }
}

TEST(MemImgBlit, RefusalMatrix) {
  ResetSettings();
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    int srcType, dstType, dstPalette, dstAlpha;
    bool draws;
  };
  const Case cases[] = {
      {"32 onto 32", 1, 1, 0, 0, true},          {"16 onto 16", 0, 0, 0, 0, true},
      {"32 onto 16", 1, 0, 0, 0, false},         {"16 onto 32", 0, 1, 0, 0, false},
      {"onto a palette image", 1, 1, 1, 0, false}, {"onto 32-bit alpha", 1, 1, 0, 1, false},
      {"onto 16-bit alpha", 0, 0, 0, 1, false},  {"single channel 8", 2, 2, 0, 0, false},
      {"single channel 16", 3, 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(3, 3, c.srcType), dst(4, 4, c.dstType, c.dstPalette, c.dstAlpha);
    src.Fill(rng, 0xFFFFFFFF);
    dst.Fill(rng, 0xFFFFFFFF);
    std::vector<uint32_t> before = dst.Pixels();
    MemImg_BlitImage(&dst, &src, 0, 0, 0, nullptr);
    EXPECT_EQ(c.draws, before != dst.Pixels());
    // The scaled blit refuses the same, except a 32-bit destination with alpha.
    dst.Fill(rng, 0xFFFFFFFF);
    before = dst.Pixels();
    MemImg_BlitScaledCoords(&dst, &src, 0, 0, 4, 4, 0, nullptr);
    bool scaledDraws = c.draws || (c.srcType == 1 && c.dstType == 1 && c.dstAlpha);
    EXPECT_EQ(scaledDraws, before != dst.Pixels());
  }
}

// A clipped draw writes exactly the unclipped draw's pixels inside the clip.
TEST(MemImgBlit, ClippedDrawIsTheUnclippedDrawWithinTheClip) {
  std::mt19937 rng(5);
  const RECT clips[] = {{2, 1, 7, 6}, {0, 0, 3, 2}, {5, 5, 40, 40}, {-10, -10, 4, 100}, {3, 3, 3, 9}, {6, 2, 4, 7}};
  const int positions[][2] = {{-3, -2}, {1, 1}, {4, 3}, {-20, 0}, {10, 10}};
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      Source src(6, 5, colorType, kind, rng);
      Image graph(6, 5, MEMIMG_COLOR_SINGLE8);
      graph.Fill(rng, 0xFF);
      for (const RECT& clip : clips) {
        for (auto& pos : positions) {
          SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " clip " << clip.left << ","
                                          << clip.top << "," << clip.right << "," << clip.bottom << " at " << pos[0]
                                          << "," << pos[1]);
          ResetSettings();
          MemImg_SetBlendState(1, 100);
          MemImg_SetBlendGraphParam(60, 200);
          ExpectClippedDrawMatches(colorType, 8, 7, clip, rng, [&](MEMIMG* dst) {
            MemImg_BlitImage(dst, &src.img, pos[0], pos[1], 1, &graph.img);
          });
        }
      }
    }
  }
}

TEST(MemImgBlit, NeverWritesOutsideTheDestination) {
  // A clip rectangle larger than the destination (the caller's promise
  // broken) still keeps every write inside it.
  ResetSettings();
  RECT huge{-100, -100, 100, 100};
  MemImg_SetClipRect(&huge);
  Image big(6, 6, 1);
  MemImg_FillRaw(&big, nullptr, 0x11111111);
  MEMIMG view{};
  MemImg_MakeView(&view, &big, 2, 2, 2, 2);
  Image src(4, 4, 1);
  MemImg_FillRaw(&src, nullptr, 0x22222222);
  MemImg_BlitImage(&view, &src, -1, -1, 0, nullptr);
  MemImg_BlitScaledCoords(&view, &src, -3, -3, 9, 9, 0, nullptr);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6; x++)
      EXPECT_EQ((x >= 2 && x < 4 && y >= 2 && y < 4) ? 0x22222222u : 0x11111111u, big.Get(x, y)) << x << "," << y;
  MemImg_Release(&view);
}

TEST(MemImgBlit, TransparencyFlagRules) {
  ResetSettings();
  Image src(3, 1, 1, 0, 0, 0, 0x000000FF), dst(3, 1, 1);
  src.Set(0, 0, 0x000000FF);  // the transparent colour
  src.Set(1, 0, 0x010000FF);  // equal in the low 24 bits only: drawn
  src.Set(2, 0, 0x00000001);
  for (int flag : {1, 2, -1}) {
    MemImg_FillRaw(&dst, nullptr, 0x55555555);
    MemImg_BlitImage(&dst, &src, 0, 0, flag, nullptr);
    EXPECT_EQ((std::vector<uint32_t>{0x55555555, 0x010000FF, 0x00000001}), dst.Pixels()) << flag;
  }
  src.store()->useTransparentColor = 0;  // the flag is then ignored
  MemImg_BlitImage(&dst, &src, 0, 0, 1, nullptr);
  EXPECT_EQ(0x000000FFu, dst.Get(0, 0));
}

TEST(MemImgBlit, BlendGraphIsReadAtSourceCoordinates) {
  ResetSettings();
  MemImg_SetBlendGraphParam(128, 255);  // weight = value
  Image src(4, 1, 1), dst(4, 1, 1), graph(4, 1, MEMIMG_COLOR_SINGLE8);
  MemImg_FillRaw(&src, nullptr, 0x00FFFFFF);
  for (int x = 0; x < 4; x++) graph.Set(x, 0, 64 * x);
  RECT clip{0, 0, 2, 1};
  MemImg_SetClipRect(&clip);
  MemImg_FillRaw(&dst, nullptr, 0);
  MemImg_BlitImage(&dst, &src, -2, 0, 0, &graph.img);  // source columns 2 and 3 land in 0 and 1
  EXPECT_EQ(0x007F7F7Fu, dst.Get(0, 0));                 // weight 128
  EXPECT_EQ(0x00BFBFBFu, dst.Get(1, 0));                 // weight 192
}

// ---------------------------------------------------------------------------
// The run path

TEST(MemImgRunPath, EqualsTheGeneralPathOnKeyedAndAlphaImages) {
  std::mt19937 rng(21);
  for (int colorType = 0; colorType < 2; colorType++) {
    for (int kind = 0; kind < 3; kind++) {
      Source src(70, 6, colorType, kind, rng, 1);  // wider than one run
      ASSERT_EQ(0, MemImg_BuildRunTable(&src.img));
      Image graph(70, 6, MEMIMG_COLOR_SINGLE8);
      graph.Fill(rng, 0xFF);
      for (int mode : kModes) {
        for (int param : {1, 128, 255}) {
          for (uint32_t bright : {0xFFFFFFu, 0x40FF80u}) {
            for (int useGraph = 0; useGraph < 2; useGraph++) {
              SCOPED_TRACE(testing::Message() << "type " << colorType << " kind " << kind << " mode " << mode << " p "
                                              << param << " graph " << useGraph);
              ResetSettings();
              MemImg_SetBlendState(mode, param);
              MemImg_SetColorScale(bright);
              MemImg_SetBlendGraphParam(30, 90);
              Image a(72, 8, colorType), b(72, 8, colorType);
              a.Fill(rng, 0xFFFFFFFF);
              std::vector<uint32_t> start = a.Pixels();
              for (int i = 0; i < 72 * 8; i++) b.Set(i % 72, i / 72, start[i]);
              const MEMIMG* g = useGraph ? &graph.img : nullptr;
              MemImg_BlitImage(&a, &src.img, 1, 1, 1, g);  // run path
              MemImg_BlitImage(&b, &src.img, 1, 1, 2, g);  // general path, transparency on
              ASSERT_EQ(1, src.img.store()->runTableValid);
              ASSERT_EQ(b.Pixels(), a.Pixels());
            }
          }
        }
      }
    }
  }
}

// A stale table shows which path a draw takes: the run path skips the pixel
// that the table still calls transparent.
TEST(MemImgRunPath, ChosenOnlyForWholeImagesWithFlagOne) {
  ResetSettings();
  Image src(4, 2, 1, 0, 0, 1, 0);
  MemImg_FillRaw(&src, nullptr, 0);  // all transparent
  ASSERT_EQ(0, MemImg_BuildRunTable(&src));
  std::memset(src.At(3, 0), 0x77, 4);  // behind the table's back
  // Draws at x and returns the destination pixel under source column 3.
  auto draw = [&](int flag, int x, MEMIMG* source) {
    Image dst(6, 3, 1);
    MemImg_FillRaw(&dst, nullptr, 0x11111111);
    MemImg_BlitImage(&dst, source, x, 0, flag, nullptr);
    return dst.Get(x + 3, 0);
  };
  EXPECT_EQ(0x11111111u, draw(1, 0, &src));   // run path: per the table
  EXPECT_EQ(0x77777777u, draw(2, 0, &src));   // flag 2: general path
  EXPECT_EQ(0x77777777u, draw(1, -1, &src));  // clipped: general path
  MEMIMG view{};
  MemImg_MakeView(&view, &src, 0, 0, 4, 1);  // part of the store
  EXPECT_EQ(0x77777777u, draw(1, 0, &view));
  MemImg_Release(&view);
  src.store()->useTransparentColor = 0;  // every pixel drawn, table or not
  EXPECT_EQ(0x77777777u, draw(1, 0, &src));
}

}  // namespace
