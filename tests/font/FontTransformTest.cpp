// Scaled, rotated and free-quad text on the software screen, checked against
// the 1:1 text (drawn by the plain text call) moved, scaled by the software
// renderer, or turned as the rotation formula says; the free-quad render
// graphs over the recording back end.
#include <cmath>
#include <vector>

#include "FontDataSupport.h"
#include "FontTestSupport.h"
#include "KvMask.h"
#include "KvMaskTestHooks.h"
#include "KvBackendRecorder.h"
#include "KvGraphicsGraphLoad.h"
#include "KvSystem.h"

namespace fonttransformtest {

namespace {

using TransformTest = FontTest;
using fontdata::ExpectGlyph;
using fontdata::GlyphOf;
using fontdata::Screen;

constexpr uint32_t kWhite = 0xFFFFFF;

int LoadFont() { return LoadFontData(fontdata::Path("v1_1bit.fntf").c_str(), 0); }

// The screen's pixels, and a copy of the 1:1 text drawn at (0, 0).
std::vector<uint32_t> Pixels() {
  std::vector<uint32_t> out;
  for (int y = 0; y < Screen()->height; y++)
    for (int x = 0; x < Screen()->width; x++) out.push_back(MemImg_ReadPixel(Screen(), x, y) & 0xFFFFFF);
  return out;
}

TEST_F(TransformTest, ScaledTextIsTheOneToOneTextStretchedBySoftwareRenderer) {
  const int font = LoadFont();
  ASSERT_GE(font, 0);
  int w = 0, h = 0, lines = 0;
  ASSERT_GT(MeasureTextSizeWithFontW(&w, &h, &lines, u"AB", -1, -1, font, 0), 0);
  // The reference: the plain text at (0, 0) in an image of the screen's size
  // whose transparent colour is the black background, stretched onto the
  // destination that the scaled call gives the whole work image, inside the
  // draw area it keeps.
  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawTextWithFontW(0, 0, u"AB", -1, kWhite, font), 0);
  MEMIMG oneToOne{};
  ASSERT_EQ(MemImg_CreateScreen(&oneToOne, Screen()->width, Screen()->height, Screen()->store->colorType), 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const RECT pixel{x, y, x + 1, y + 1};
      MemImg_FillRaw(&oneToOne, &pixel, MemImg_ReadPixel(Screen(), x, y));
    }
  MEMIMG expected{};
  ASSERT_EQ(MemImg_CreateScreen(&expected, Screen()->width, Screen()->height, Screen()->store->colorType), 0);
  MemImg_FillRaw(&expected, nullptr, 0);
  const int x = 20, y = 30;
  const RECT area{x, y, x + 3 + 2 * w, y + 3 + 2 * h};
  const RECT saved = MemImgSystem.clipRect;
  MemImg_SetClipRect(&area);
  const RECT dest{x, y, x + 3 + 2 * Screen()->width, y + 3 + 2 * Screen()->height};
  MemImg_BlitScaled(&expected, &oneToOne, &dest, 1, nullptr);
  MemImg_SetClipRect(&saved);

  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawScaledTextWithFontW(x, y, 2.0, 2.0, u"AB", -1, kWhite, font), 0);
  int ink = 0;
  for (int py = 0; py < Screen()->height; py++)
    for (int px = 0; px < Screen()->width; px++) {
      const uint32_t got = MemImg_ReadPixel(Screen(), px, py) & 0xFFFFFF;
      ASSERT_EQ(got, MemImg_ReadPixel(&expected, px, py) & 0xFFFFFF) << px << "," << py;
      ink += got != 0;
    }
  EXPECT_GT(ink, 0);
  MemImg_Release(&oneToOne);
  MemImg_Release(&expected);
}

TEST_F(TransformTest, RotatedTextAtAngleZeroAndRateOneLandsAtPositionMinusCentre) {
  const int font = LoadFont();
  ASSERT_GE(font, 0);
  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawRotatedTextWithFontW(50, 60, 1.0, 1.0, 3.0, 4.0, 0.0, kWhite, font, 0, 0, u"AB", -1), 0);
  ExpectGlyph('A', 47, 56, "rotated 0");
  ExpectGlyph('B', 47 + GlyphOf('A').advance - 2, 56, "rotated 0");  // kerning A-B is -2
}

TEST_F(TransformTest, RotatedTextAtNinetyDegreesTurnsAboutTheFormulasCentre) {
  const int font = LoadFont();
  ASSERT_GE(font, 0);
  int w = 0, h = 0, lines = 0;
  MeasureTextSizeWithFontW(&w, &h, &lines, u"A", -1, -1, font, 0);
  // The 1:1 ink of A relative to the text's top-left.
  const fontdata::Glyph a = GlyphOf('A');
  int inkCount = 0;
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) inkCount += a.Ink(x, y);
  const double cx = 2.0, cy = 3.0, angle = M_PI / 2;
  const int x = 200, y = 150;
  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawRotatedTextWithFontW(x, y, 1.0, 1.0, cx, cy, angle, kWhite, font, 0, 0, u"A", -1), 0);
  // Turned clockwise by 90 degrees about the centre that the formula gives,
  // text point (u, v) lands near centre + (-(v - h / 2), u - w / 2).
  const double ra = (w * 0.5 - cx), rb = (h * 0.5 - cy);
  const int centreX = static_cast<int>(std::floor(std::cos(angle) * ra - std::sin(angle) * rb + x));
  const int centreY = static_cast<int>(std::floor(std::sin(angle) * ra + std::cos(angle) * rb + y));
  int drawn = 0, misplaced = 0;
  for (int py = 0; py < Screen()->height; py++)
    for (int px = 0; px < Screen()->width; px++) {
      if ((MemImg_ReadPixel(Screen(), px, py) & 0xFFFFFF) == 0) continue;
      drawn++;
      // Back to text coordinates: u = (py - centreY) + w / 2, v = -(px - centreX) + h / 2.
      const double u = (py + 0.5 - centreY) + w * 0.5, v = -(px + 0.5 - centreX) + h * 0.5;
      const int gx = static_cast<int>(std::floor(u)) - a.drawX, gy = static_cast<int>(std::floor(v)) - a.drawY;
      bool near = false;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (gx + dx >= 0 && gx + dx < a.width && gy + dy >= 0 && gy + dy < a.height && a.Ink(gx + dx, gy + dy))
            near = true;
      misplaced += !near;
    }
  EXPECT_EQ(misplaced, 0);
  EXPECT_NEAR(drawn, inkCount, inkCount / 5);
}

TEST_F(TransformTest, QuadTextOnItsOwnRectangleReproducesTheText) {
  const int font = LoadFont();
  ASSERT_GE(font, 0);
  int w = 0, h = 0, lines = 0;
  MeasureTextSizeWithFontW(&w, &h, &lines, u"ABD", -1, -1, font, 0);
  const int x = 40, y = 50;
  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawTextWithFontW(x, y, u"ABD", -1, kWhite, font), 0);
  const std::vector<uint32_t> plain = Pixels();
  MemImg_FillRaw(Screen(), nullptr, 0);
  ASSERT_EQ(DrawQuadTextWithFontW(x, y, x + w, y, x + w, y + h, x, y + h, kWhite, font, 0, 0, u"ABD", -1), 0);
  const std::vector<uint32_t> quad = Pixels();
  const int width = Screen()->width;
  int same = 0;
  for (int py = 0; py < Screen()->height; py++)
    for (int px = 0; px < width; px++) {
      const size_t i = static_cast<size_t>(py) * width + px;
      if (plain[i] == quad[i]) {
        same += plain[i] != 0;
        continue;
      }
      // Only on the seam of the two triangles, the diagonal from the top
      // right to the bottom left, may a pixel differ.
      const double seam = (px - x) / static_cast<double>(w) + (py - y) / static_cast<double>(h);
      EXPECT_NEAR(seam, 1.0, 2.0 / h) << px << "," << py;
    }
  EXPECT_GT(same, 20);
}

TEST_F(TransformTest, ScaledTextAtTheRightEdgeDrawsNothingUnderTheBrackets) {
  const int font = LoadFont();
  ASSERT_GE(font, 0);
  MemImg_FillRaw(Screen(), nullptr, 0);
  SetClipRect(0, 0, 100, 100);
  // With the mask screen in use the brackets apply.
  MaskSystem.effective = 1;
  const int prepared = MaskTrace.prepareCount;
  EXPECT_EQ(DrawScaledTextWithFontW(100, 10, 2.0, 2.0, u"A", -1, kWhite, font), 0);
  EXPECT_EQ(MaskTrace.prepareCount, prepared);
  // Inside the area it draws, bracketed.
  EXPECT_EQ(DrawScaledTextWithFontW(10, 10, 2.0, 2.0, u"A", -1, kWhite, font), 0);
  EXPECT_EQ(MaskTrace.prepareCount, prepared + 1);
  EXPECT_EQ(MaskTrace.lastPrepared.left, 10);
  MaskSystem.effective = 0;
  MemImg_FillRaw(Screen(), nullptr, 0);
  SetClipRect(0, 0, Screen()->width, Screen()->height);
  for (uint32_t pixel : Pixels()) ASSERT_EQ(pixel, 0u);
}

// Free-quad text through the cache texture: the render graphs of the
// orientation are made at the text's size, grown for a longer text and
// reused for a shorter one.
TEST_F(TransformTest, QuadTextRenderGraphsGrowAndAreReused) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 1);
  ASSERT_NE(font, nullptr);
  UseTextureCache(font, 16, 16, 0);
  GlyphCache* cache = &font->cache;
  cache->graph = CreateBlankGraph(cache->planeWidth * 2, cache->planeHeight, 0);
  cache->edgeGraph = CreateSubGraph(cache->planeWidth, 0, cache->planeWidth, cache->planeHeight, cache->graph);
  cache->textureWidth = cache->planeWidth * 2;
  cache->textureHeight = cache->planeHeight;
  cache->textureWidthInv = 1.0f / cache->textureWidth;
  cache->textureHeightInv = 1.0f / cache->textureHeight;
  cache->lost = 0;
  BitImage block(4, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 4; x++) block.Set(x, y);
  for (int slot = 0; slot < 2; slot++)
    ASSERT_EQ(Font_StoreGlyph(font, &cache->slots[slot], slot == 0 ? 'A' : 'B', 0, 0, 0, block.bytes.data(), 4, 6,
                              block.pitch, 0, 0, 5, 0),
              0);
  kvtest::RecorderScope scope;
  const int savedRunning = LibraryState.running;
  LibraryState.running = 1;
  const int handle = font->header.Handle;
  ASSERT_EQ(DrawQuadTextWithFontW(0, 0, 50, 0, 50, 20, 0, 20, kWhite, handle, 0x00FF00, 0, u"A", -1), 0);
  const int edgeGraph = font->scratchGraphs[0], bodyGraph = font->scratchGraphs[1];
  ASSERT_GE(edgeGraph, 0);
  ASSERT_GE(bodyGraph, 0);
  EXPECT_EQ(font->scratchGraphs[2], -1);  // the vertical pair is not made
  int w1 = 0, h1 = 0;
  GetGraphDimensions(edgeGraph, &w1, &h1);
  // Ink boxes: one glyph with its edge of 1 on both sides.
  EXPECT_EQ(w1, 4 + 2);
  EXPECT_EQ(h1, 6 + 2);
  ASSERT_EQ(DrawQuadTextWithFontW(0, 0, 50, 0, 50, 20, 0, 20, kWhite, handle, 0x00FF00, 0, u"AB", -1), 0);
  int w2 = 0, h2 = 0;
  ASSERT_GE(font->scratchGraphs[0], 0);
  GetGraphDimensions(font->scratchGraphs[0], &w2, &h2);
  EXPECT_GT(w2, w1);
  const int grownEdge = font->scratchGraphs[0], grownBody = font->scratchGraphs[1];
  ASSERT_EQ(DrawQuadTextWithFontW(0, 0, 50, 0, 50, 20, 0, 20, kWhite, handle, 0x00FF00, 0, u"B", -1), 0);
  EXPECT_EQ(font->scratchGraphs[0], grownEdge);
  EXPECT_EQ(font->scratchGraphs[1], grownBody);
  // Deleting a graph from outside leaves -1; the next call makes new ones.
  DeleteGraphHandle(grownEdge);
  EXPECT_EQ(font->scratchGraphs[0], -1);
  ASSERT_EQ(DrawQuadTextWithFontW(0, 0, 50, 0, 50, 20, 0, 20, kWhite, handle, 0x00FF00, 0, u"B", -1), 0);
  EXPECT_GE(font->scratchGraphs[0], 0);
  LibraryState.running = savedRunning;
}

}  // namespace

}  // namespace fonttransformtest
