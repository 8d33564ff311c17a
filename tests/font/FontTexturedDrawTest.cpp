// The textured path of the text drawing calls over the recording back end: a
// font whose cache lives in a texture draws each glyph as image draws of its
// cache cell, the edge before the body, and puts the draw settings back.
#include "FontTestSupport.h"
#include "KvBackendRecorder.h"
#include "KvGraphicsGraphLoad.h"
#include "KvSystem.h"

namespace {

using kvtest::RecorderScope;
using TexturedDrawTest = FontTest;

// Moves a software-cache font into a 64 x 64 texture cache with a cache graph
// (and an edge graph for edge types) made while no device is pretended.
void MoveToTexture(FontHandleData* font) {
  FontTest::UseTextureCache(font, 16, 16, 0);
  GlyphCache* cache = &font->cache;
  const bool edged = (font->type & KV_FONTTYPE_EDGE) != 0;
  cache->graph = CreateBlankGraph(cache->planeWidth * (edged ? 2 : 1), cache->planeHeight, 0);
  cache->edgeGraph = edged ? CreateSubGraph(cache->planeWidth, 0, cache->planeWidth, cache->planeHeight, cache->graph)
                           : -1;
  cache->textureWidth = cache->planeWidth * (edged ? 2 : 1);
  cache->textureHeight = cache->planeHeight;
  cache->textureWidthInv = 1.0f / cache->textureWidth;
  cache->textureHeightInv = 1.0f / cache->textureHeight;
  cache->lost = 0;
}

TEST_F(TexturedDrawTest, EdgeThenBodyFromTheCacheCellsAndSettingsPutBack) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 1);
  ASSERT_NE(font, nullptr);
  MoveToTexture(font);
  BitImage block(2, 3);
  for (int y = 0; y < 3; y++) block.Set(0, y), block.Set(1, y);
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[1], 'A', 0, 0, 0, block.bytes.data(), 2, 3, block.pitch, 1, 2, 4,
                            0),
            0);
  const int S = font->metrics.maxWidth;
  const GlyphCacheEntry* entry = &font->cache.slots[1];
  const int cx = entry->column * S + 1, cy = entry->row * S + 1;
  SetBrightness(128, 128, 128);
  RecorderScope scope;
  const int savedRunning = LibraryState.running;
  LibraryState.running = 1;
  scope.recorder.MarkDeviceTextured(font->cache.graph);
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"A", 1, 0xFFFFFFFF, font->header.Handle, 0xFF0000FF), 0);
  std::vector<kvtest::RecordedCall> draws = scope.recorder.Named("DrawImage");
  ASSERT_EQ(draws.size(), 2u);
  const GraphHandleData* edgeGraph = Graph_Lookup(font->cache.edgeGraph, 1);
  const GraphHandleData* bodyGraph = Graph_Lookup(font->cache.graph, 1);
  EXPECT_EQ(draws[0].Ptr(4), edgeGraph);
  EXPECT_EQ(draws[1].Ptr(4), bodyGraph);
  for (const kvtest::RecordedCall& draw : draws) {
    // The cell without its margin lands on the glyph's box: the whole graph
    // is drawn so that (cx, cy) falls on (10 + dx, 20 + dy).
    EXPECT_EQ(draw.Int(0), 10 + entry->drawX - cx);
    EXPECT_EQ(draw.Int(1), 20 + entry->drawY - cy);
    EXPECT_EQ(draw.Int(6), 1);  // transparent
    EXPECT_EQ(draw.Int(7), 1);  // integer position
  }
  // The draw bright and the ignore-image-colour setting are as they were.
  EXPECT_EQ(GraphicsSystem.drawBright & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(GraphicsSystem.ignoreImageColor, 0);
  // Text draw parts: 2 draws only the edge, 1 only the body.
  scope.recorder.Clear();
  SetTextDrawParts(2);
  DrawTextWithFontW(10, 20, u"A", 1, 0xFFFFFFFF, font->header.Handle, 0xFF0000FF);
  draws = scope.recorder.Named("DrawImage");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Ptr(4), edgeGraph);
  scope.recorder.Clear();
  SetTextDrawParts(1);
  DrawTextWithFontW(10, 20, u"A", 1, 0xFFFFFFFF, font->header.Handle, 0xFF0000FF);
  draws = scope.recorder.Named("DrawImage");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].Ptr(4), bodyGraph);
  SetTextDrawParts(0);
  // Without a device the texture font draws nothing and the layout core fails.
  scope.recorder.SetResult("HasDevice", 0);
  EXPECT_EQ(Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, u"A", 0, nullptr, nullptr,
                                   0, font, 0, -1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0),
            -1);
  LibraryState.running = savedRunning;
  SetBrightness(255, 255, 255);
}

}  // namespace
