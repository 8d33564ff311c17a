// Font and text calls that need no installed face: handle checks and their
// results, the small shared helpers, default settings, image glyphs and
// substitution fonts, cache sizes, and the frame of the text drawing calls.
#include <fstream>
#include <sstream>
#include <string>

#include "FontTestSupport.h"
#include "KvBackendRecorder.h"
#include "KvMask.h"
#include "KvMaskTestHooks.h"
#include "KvDrawShape.h"
#include "KvLog.h"
#include "KvTempDir.h"

namespace {

using CallsTest = FontTest;

// A reversed rectangle is not swapped: in the first case right 10 is raised to left 30 and bottom
// 20 to top 40, leaving an empty rectangle at (30, 40). One wholly outside the area collapses onto
// its edge, as 150 to 160 becomes 100 to 100. Neither case is an error, so callers have to expect
// empty results.
TEST_F(CallsTest, ClampRectToAreaOrdersThenClamps) {
  struct Case {
    RECT rect, area, expected;
  } cases[] = {
      {{30, 40, 10, 20}, {0, 0, 100, 100}, {30, 40, 30, 40}},
      {{-5, -5, 50, 50}, {0, 0, 20, 30}, {0, 0, 20, 30}},
      {{150, 10, 160, 20}, {0, 0, 100, 100}, {100, 10, 100, 20}},
      {{5, 6, 7, 8}, {0, 0, 100, 100}, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    RECT r = c.rect;
    EXPECT_EQ(ClampRectToArea(&r, &c.area), 0);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

// 1200 and 1201 are the little-endian and big-endian UTF-16 code pages. U+20B9F is the pair D842
// DF9F and takes 4 bytes. A half without its partner yields 0xFFFD and reports 2 bytes, so a
// caller steps over just that unit and the character after it, like the x here, is still read.
TEST_F(CallsTest, Utf16ReaderJoinsOnlyWholePairsInsideTheText) {
  struct Case {
    std::u16string text;
    int encoding, maxUnits;
    uint32_t code;
    int bytes;
  } cases[] = {
      {u"A", 1200, -1, 'A', 2},
      {std::u16string(1, u'\0'), 1200, -1, 0, 2},
      {u"\U00020B9F", 1200, -1, 0x20B9F, 4},
      {u"\U00020B9F", 1200, 1, 0xFFFD, 2},  // the low half lies past the length
      {std::u16string{0xD842, 0}, 1200, -1, 0xFFFD, 2},  // never past the terminator
      {std::u16string{0xD842, u'x'}, 1200, -1, 0xFFFD, 2},
      {std::u16string{0xDC00}, 1200, -1, 0xFFFD, 2},
  };
  for (const Case& c : cases) {
    int bytes = -1;
    EXPECT_EQ(Font_ReadUtf16Char(c.text.c_str(), c.encoding, &bytes, c.maxUnits), c.code);
    EXPECT_EQ(bytes, c.bytes);
  }
  // Under 1201 the first byte is the high one, so 30 42 reads as 0x3042. Read little-endian it
  // would be 0x4230.
  const uint8_t bigEndian[] = {0x30, 0x42, 0, 0};
  int bytes;
  EXPECT_EQ(Font_ReadUtf16Char(bigEndian, 1201, &bytes), 0x3042u);
}

TEST_F(CallsTest, BadHandlesAndEmptyTexts) {
  FontLogCapture log;
  // The value carries the font kind but an index where no font exists, so the calls must look the
  // handle up and cannot stop at checking its kind.
  const int bad = (KV_HANDLEKIND_FONT << KV_HANDLE_KIND_SHIFT) | 77;
  EXPECT_EQ(QueryFontTextEncoding(-2), -1);
  EXPECT_EQ(QueryFontTextEncoding(bad), -1);
  EXPECT_EQ(IsFontHandleValid(bad), 0);
  // Unlike the calls around it, resetting the cache of a bad handle reports 0.
  EXPECT_EQ(ResetFontCache(bad), 0);
  EXPECT_EQ(QueryFontSize(bad), -1);
  EXPECT_EQ(QueryFontName(bad), nullptr);
  EXPECT_EQ(SetFontSpacing(3, bad), -1);
  EXPECT_EQ(DrawTextWithFont(0, 0, "abc", 0xFFFFFF, bad), -1);
  EXPECT_EQ(DrawTextWithFontN(0, 0, "abc", 2, 0xFFFFFF, bad), -1);
  EXPECT_EQ(DrawTextWithFontW(0, 0, u"abc", 3, 0xFFFFFF, bad), -1);
  // Nothing to draw is never an error, whatever the font.
  EXPECT_EQ(DrawTextWithFontW(0, 0, nullptr, 3, 0xFFFFFF, bad), 0);
  // The same handle failed with -1 just above, so the checks for null, empty text and zero length
  // must come before the handle check. An empty draw area takes precedence in the same way.
  EXPECT_EQ(DrawTextWithFontW(0, 0, u"", 3, 0xFFFFFF, bad), 0);
  EXPECT_EQ(DrawTextWithFontW(0, 0, u"abc", 0, 0xFFFFFF, bad), 0);
  GraphicsSystem.emptyDrawArea = 1;
  EXPECT_EQ(DrawTextWithFontW(0, 0, u"abc", 3, 0xFFFFFF, bad), 0);
  // The flag belongs to global state, so it has to be cleared again for whatever draws next.
  GraphicsSystem.emptyDrawArea = 0;
  // Exactly one of all the calls above may log the invalid-handle message. A new log line in any
  // of the others would break this count.
  EXPECT_EQ(CountIn(log.Read(), "フォントハンドル値が異常です"), 1);
}

TEST_F(CallsTest, SystemStartsAndEndsOnce) {
  EXPECT_EQ(Font_InitializeSystem(), -1);  // running already
  EXPECT_EQ(Font_TerminateSystem(), 0);
  EXPECT_EQ(Font_TerminateSystem(), -1);
  // Starting the system again restores the running state the test began with.
  EXPECT_EQ(Font_InitializeSystem(), 0);
}

TEST_F(CallsTest, DefaultSettingsTables) {
  // -1 selects the built-in default (size 16, thickness 6, normal type), while 0 is an ordinary
  // value and is stored as a size of 0.
  struct Case {
    int (*set)(int);
    int value;
    int32_t* field;
    int stored;
  } cases[] = {
      {SetDefaultFontSize, -1, &FontSystem.size, 16},
      {SetDefaultFontSize, 0, &FontSystem.size, 0},
      {SetDefaultFontSize, 24, &FontSystem.size, 24},
      {SetDefaultFontThickness, -1, &FontSystem.thickness, 6},
      {SetDefaultFontType, -1, &FontSystem.type, KV_FONTTYPE_NORMAL},
      {SetDefaultFontType, 0x22, &FontSystem.type, 0x22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(c.value), 0);
    EXPECT_EQ(*c.field, c.stored) << c.value;
  }
  SetDefaultFontSize(16);
  SetDefaultFontType(0);
  // An edge size above 1 sets the low bit of the type: 0x02 with edge 3 becomes 0x03, and 0x00
  // with edge 2 becomes 0x01, but edge 1 leaves 0x02 alone. In the third row -1 resets the type to
  // 0 instead of keeping the 0x02 stored by the row before, so the order of the rows matters.
  struct Settings {
    int type, edge, storedType, storedEdge;
  } settings[] = {{0x02, 3, 0x03, 3}, {0x02, 1, 0x02, 1}, {-1, -1, 0x00, 1}, {0x00, 2, 0x01, 2}};
  for (const Settings& s : settings) {
    SetDefaultFontSettingsW(nullptr, -1, -1, s.type, FontSystem.charSet, s.edge, 0);
    EXPECT_EQ(FontSystem.type, s.storedType);
    EXPECT_EQ(FontSystem.edgeSize, s.storedEdge);
  }
  SetDefaultFontSettingsW(nullptr, -1, -1, 0, FontSystem.charSet, 1, 0);
  // Cleared first, so that the check below sees only the effect of the next call.
  FontSystem.charSetChanged = 0;
  SetDefaultFontFaceW(nullptr, FontSystem.charSet);
  EXPECT_EQ(FontSystem.charSetChanged, 0);  // the same charset again changes nothing
  const int other = FontSystem.charSet == 1 ? 2 : 1;
  const int before = FontSystem.charSet;
  FontSystem.initialised = 0;  // as before the start: the change waits for it
  SetDefaultFontFaceW(nullptr, other);
  EXPECT_EQ(FontSystem.charSetChanged, 1);
  FontSystem.initialised = 1;
  // The original charset goes back in, and the marks left by setting a face are cleared after it,
  // since that call could set them again.
  SetDefaultFontFaceW(nullptr, before);
  FontSystem.faceSetBeforeStart = FontSystem.charSetSet = 0;
  // A depth of 24 is accepted but stored as 32, so the getter need not return what was set.
  EXPECT_EQ(SetFontCacheBitDepth(24), 0);
  EXPECT_EQ(QueryFontCacheBitDepth(), 32);
  SetFontCacheBitDepth(16);
  EXPECT_EQ(QueryFontCacheBitDepth(), 16);
  SetFontCacheBitDepth(32);
  SetFontCacheToTexture(0);
  EXPECT_EQ(QueryFontCacheToTexture(), 0);
  SetFontCacheToTexture(1);
  SetFontHeightCorrection(0);
  EXPECT_EQ(QueryFontHeightCorrection(), 0);
  // The field has the opposite sense of the setter: switching the correction off stores 1.
  EXPECT_EQ(FontSystem.noHeightCorrection, 1);
  SetFontHeightCorrection(1);
}

TEST_F(CallsTest, LineSpacingAndQueriesOfOneFont) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 18, 2);
  ASSERT_NE(font, nullptr);
  const int handle = font->header.Handle;
  font->metrics.extraHeight = 3;
  // Until a spacing is set, it is the font height without the extra height. An explicit value then
  // replaces it as given, and the extra height is not taken off the 25.
  EXPECT_EQ(QueryFontLineSpacing(handle), font->metrics.height - 3);
  EXPECT_EQ(SetFontLineSpacing(25, handle), 0);
  EXPECT_EQ(QueryFontLineSpacing(handle), 25);
  EXPECT_EQ(QueryFontEdgeSize(handle), 2);
  EXPECT_EQ(QueryFontMaxWidth(handle), font->metrics.maxWidth);
  EXPECT_EQ(QueryFontCachesInTexture(handle), 0);
  EXPECT_EQ(SetFontTextEncoding(65001, handle), 0);
  EXPECT_EQ(QueryFontTextEncoding(handle), 65001);
}

TEST_F(CallsTest, SoftwareSlotCountsFollowTheCellSize) {
  struct Case {
    // A request of 0 lets the cell size decide, and larger cells get fewer slots: 1280 at 16, 40
    // at 90, 35 at 96 and 20 at 200. An explicit 4 is kept and 5000 is cut to 2024. Width and
    // height do not count alike: 90 x 88 gives a cell of 96, but 88 x 90 gives 90.
    int width, height, requested, cell, slots;
  } cases[] = {{16, 16, 0, 16, 1280}, {90, 88, 0, 96, 35}, {88, 90, 0, 90, 40}, {200, 200, 0, 200, 20},
               {16, 16, 4, 16, 4}, {16, 16, 5000, 16, 2024}};
  for (const Case& c : cases) {
    FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, c.width, c.height, 0, c.requested);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->metrics.maxWidth, c.cell) << c.width << "x" << c.height;
    EXPECT_EQ(font->cache.slotCount, c.slots) << c.width << "x" << c.height;
    EXPECT_EQ(QueryFontCacheCapacity(font->header.Handle), c.slots);
    DeleteFontHandle(font->header.Handle);
  }
}

TEST_F(CallsTest, ImageGlyphsComeFirstAndAreLimited) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  ASSERT_NE(font, nullptr);
  const int handle = font->header.Handle;
  const int graph = MakeGraph(8, 12, 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(AddFontImageW(handle, u"Z", -1, 0, 0, 9), -1);  // no graph: nothing added
  EXPECT_EQ(font->imageGlyphCount, 0);
  EXPECT_EQ(AddFontImageW(handle, u"Z", graph, 1, 2, 9), 0);
  // No glyph was ever stored in the font's own cache, so the entry can only come from the image
  // list. For such an entry the slot field holds the graph handle, and the width and height are
  // those of the graph.
  GlyphCacheEntry* entry = Font_FindGlyph(font, 'Z', 0, nullptr, nullptr, nullptr, 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->imageFlag, 1);
  EXPECT_EQ(entry->width, 8);
  EXPECT_EQ(entry->height, 12);
  EXPECT_EQ(entry->slot, graph);
  EXPECT_EQ(AddFontImageW(handle, u"Z", graph, 3, 4, 10), 0);  // replaced in place
  EXPECT_EQ(font->imageGlyphCount, 1);
  EXPECT_EQ(font->imageGlyphs[0].advance, 10);
  // Z already takes one place, so 255 more characters, 0x4E01 to 0x4EFF, fill the list to 256.
  for (int i = 1; i < 256; i++) {
    const char16_t text[2] = {static_cast<char16_t>(0x4E00 + i), 0};
    ASSERT_EQ(AddFontImageW(handle, text, graph, 0, 0, 8), 0);
  }
  EXPECT_EQ(AddFontImageW(handle, u"Q", graph, 0, 0, 8), -1);  // the 257th
  EXPECT_EQ(RemoveFontImageW(handle, u"Z"), 0);
  EXPECT_EQ(font->imageGlyphCount, 255);
  // Removal closes the gap and keeps the order, so the entry after Z moves to index 0. An index
  // into this array does not survive a removal.
  EXPECT_EQ(font->imageGlyphs[0].code, 0x4E01u);
  EXPECT_EQ(RemoveFontImageW(handle, u"Z"), -1);
  DeleteGraphHandle(graph);
}

TEST_F(CallsTest, SubstitutionChainsEndAndDeletedFontsAreDropped) {
  FontHandleData* a = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  FontHandleData* b = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  FontHandleData* c = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  ASSERT_TRUE(a && b && c);
  const int ha = a->header.Handle, hb = b->header.Handle, hc = c->header.Handle;
  // Each link carries its own x and y offset. A lookup adds them along the path: 1 + 10 = 11 and 2
  // + 20 = 22 once C is reached through B.
  EXPECT_EQ(AddSubstituteFont(ha, hb, 1, 2), 0);
  EXPECT_EQ(AddSubstituteFont(hb, ha, 0, 0), 0);
  // A -> B -> A ... ends, and the character is not found.
  EXPECT_EQ(Font_FindGlyph(a, 0x3042, 0, nullptr, nullptr, nullptr, 1), nullptr);
  // A character only C has (stored by hand) is found through B -> C with the offsets added.
  EXPECT_EQ(AddSubstituteFont(hb, hc, 10, 20), 0);
  // A single set pixel is enough for a glyph here, and storing it by hand avoids the need for an
  // installed face.
  BitImage dot(1, 1);
  dot.Set(0, 0);
  ASSERT_EQ(Font_StoreGlyph(c, &c->cache.slots[0], 0x3042, 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0, 0, 2, 0), 0);
  FontHandleData* from = nullptr;
  int ox = -1, oy = -1;
  // B lists A before C, so the lookup has to get out of the A and B loop and still go on to B's
  // second substitute. It returns C's own slot, and from names the font that owns it.
  EXPECT_EQ(Font_FindGlyph(a, 0x3042, 0, &from, &ox, &oy, 1), &c->cache.slots[0]);
  EXPECT_EQ(from, c);
  EXPECT_EQ(ox, 11);
  EXPECT_EQ(oy, 22);
  // C deleted: B drops it at the next lookup that reaches it.
  DeleteFontHandle(hc);
  EXPECT_EQ(Font_FindGlyph(a, 0x3042, 0, nullptr, nullptr, nullptr, 1), nullptr);
  // Deleting C did not touch B's list. The failed lookup removed the stale entry, leaving only A.
  EXPECT_EQ(b->substituteCount, 1);
  // At most 16 substitution fonts.
  for (int i = 1; i < 16; i++) ASSERT_EQ(AddSubstituteFont(ha, hb, 0, 0), 0);
  EXPECT_EQ(AddSubstituteFont(ha, hb, 0, 0), -1);
  // The list accepts the same font many times, and one removal takes out one entry: A had 16 links
  // to B, and the next addition lands at index 15. hc no longer names a font there, yet adding it
  // succeeds, because a stale handle is only noticed at lookup.
  EXPECT_EQ(RemoveSubstituteFont(ha, hb), 0);
  EXPECT_EQ(AddSubstituteFont(ha, hc, 5, 5), 0);
  EXPECT_EQ(a->substitutes[15].font, hc);
  EXPECT_EQ(RemoveSubstituteFont(ha, 12345), -1);
}

TEST_F(CallsTest, DumpNamesTheTypeOrNull) {
  FontLogCapture log;
  FontHandleData* font = MakeFont(KV_FONTTYPE_ANTIALIASING_EDGE_8X8, 16, 16, 1);
  ASSERT_NE(font, nullptr);
  Font_DumpHandle(&font->header);
  // A type value without a name must still dump, as Null. The space at the end of each searched
  // type keeps a longer name with the same beginning from matching.
  font->type = 0x44;
  Font_DumpHandle(&font->header);
  const std::string text = log.Read();
  EXPECT_EQ(CountIn(text, "FontType:KV_FONTTYPE_ANTIALIASING_EDGE_8X8 "), 1);
  EXPECT_EQ(CountIn(text, "FontType:Null "), 1);
  EXPECT_EQ(CountIn(text, "IsFontFile:false"), 2);
}

TEST_F(CallsTest, EdgeKernelFromEdgeSizeFive) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 5);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->edgeKernel.pixels, nullptr);
  // The kernel spans the edge size on both sides of the centre, 2 * 5 + 1 = 11. It is round:
  // column 0 of the middle row is 5 away from the centre and set, while the corner is about 7.07
  // away and clear. Edge size 4 gets no kernel, so users of the field must allow for null pixels.
  EXPECT_EQ(font->edgeKernel.width, 11);
  EXPECT_EQ(font->edgeKernel.height, 11);
  const uint8_t* p = static_cast<const uint8_t*>(font->edgeKernel.pixels);
  const int pitch = font->edgeKernel.pitch;
  EXPECT_EQ(p[5 * pitch + 5], 1);
  EXPECT_EQ(p[5 * pitch + 0], 1);
  EXPECT_EQ(p[0], 0);
  FontHandleData* small = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 4);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->edgeKernel.pixels, nullptr);
}

TEST_F(CallsTest, MaskBracketRectangles) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 16, 18);
  ASSERT_NE(font, nullptr);
  // Half of the extra height shifts the text back, so with 4 the bracket starts 2 above the given
  // y, at 18.
  font->metrics.extraHeight = 4;
  const int H = font->metrics.height;
  BitImage dot(1, 1);
  dot.Set(0, 0);
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'i', 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0, 0, 2, 0), 0);
  // The trace counters are global, so they start from zero here, and both they and the mask flag
  // are put back at the end.
  MaskTrace = MaskBracketTrace{};
  MaskSystem.effective = 1;
  const RECT area = GraphicsSystem.drawArea;
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"i", 1, 0xFFFFFF, font->header.Handle), 0);
  EXPECT_EQ(MaskTrace.prepareCount, 1);
  EXPECT_EQ(MaskTrace.lastPrepared.left, 10);
  EXPECT_EQ(MaskTrace.lastPrepared.top, 18);
  EXPECT_EQ(MaskTrace.lastPrepared.right, area.right);
  EXPECT_EQ(MaskTrace.lastPrepared.bottom, 20 + H + 3);
  EXPECT_EQ(MaskTrace.compositeCount, 1);
  // With the last argument 1 the axes trade places: the half extra height now moves x, 10 + 2 =
  // 12, the line height bounds the right side, and the rectangle runs down to the bottom of the
  // draw area instead of to its right edge.
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"i", 1, 0xFFFFFF, font->header.Handle, 0, 1), 0);
  EXPECT_EQ(MaskTrace.lastPrepared.left, 12);
  EXPECT_EQ(MaskTrace.lastPrepared.top, 20);
  EXPECT_EQ(MaskTrace.lastPrepared.right, 10 + 4 + H + 3);
  EXPECT_EQ(MaskTrace.lastPrepared.bottom, area.bottom);
  // Starting at or right of the area's right edge: nothing, no brackets.
  EXPECT_EQ(DrawTextWithFontW(area.right, 20, u"i", 1, 0xFFFFFF, font->header.Handle), 0);
  // The count is still 2 from the two draws above, so the early return must come before the mask
  // is prepared.
  EXPECT_EQ(MaskTrace.prepareCount, 2);
  MaskTrace = MaskBracketTrace{};
  MaskSystem.effective = 0;
}

// Subtractive text on a back end without native subtraction: a font drawn
// through its cache texture is bracketed by two inversions of the text's
// rectangle (white boxes in mode 3 at 255) around an additive draw, and the
// caller's mode and parameter come back; a software-cache font and a back
// end that subtracts natively get no bracket.
TEST_F(CallsTest, SubtractedTextOnABackEndWithoutNativeSubtraction) {
  FontHandleData* textured = MakeFont(KV_FONTTYPE_NORMAL, 16, 18, 0, 4);
  ASSERT_NE(textured, nullptr);
  textured->metrics.extraHeight = 4;
  // This is what separates the two fonts of the test: the first draws from a texture, the second
  // keeps its cells in memory.
  UseTextureCache(textured, 0, 32, 0);
  BitImage dot(1, 1);
  dot.Set(0, 0);
  ASSERT_EQ(Font_StoreGlyph(textured, &textured->cache.slots[0], 'i', 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0,
                            0, 2, 0),
            0);
  FontHandleData* software = MakeFont(KV_FONTTYPE_NORMAL, 16, 18);
  ASSERT_NE(software, nullptr);
  ASSERT_EQ(Font_StoreGlyph(software, &software->cache.slots[0], 'i', 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0,
                            0, 2, 0),
            0);
  const int H = textured->metrics.height;
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  // The native flag and the blend mode are shared by all drawing, so both are saved here and
  // restored after the last draw.
  const int32_t savedNative = GraphicsSystem.nativeSubtract;
  GraphicsSystem.nativeSubtract = 0;
  int savedMode = 0, savedParam = 0;
  GetBlending(&savedMode, &savedParam);
  // 180 differs from the 255 used for the inversions, so the check after the draw can tell a
  // restored parameter from a leftover one.
  ASSERT_EQ(SetBlending(3, 180), 0);
  const RECT area = GraphicsSystem.drawArea;
  // Clearing before each draw limits the recorded boxes to that draw and leaves out calls made
  // during setup.
  rec.Clear();
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"i", 1, 0xFFFFFF, textured->header.Handle), 0);
  const std::vector<kvtest::RecordedCall> boxes = rec.Named("DrawRectFilled");
  ASSERT_EQ(boxes.size(), 2u);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  for (const kvtest::RecordedCall& box : boxes) {
    // Both boxes must cover the same rectangle, because a pixel inverted only once would stay
    // inverted. With an extra height of 4 the top is 18, as for the mask bracket.
    EXPECT_EQ(box.Int(0), 10);
    EXPECT_EQ(box.Int(1), 20 - 2) << "y minus half the extra height";
    EXPECT_EQ(box.Int(2), area.right);
    EXPECT_EQ(box.Int(3), 20 + H + 3);
    EXPECT_EQ(static_cast<uint32_t>(box.Int(4)), white);
  }
  int mode = 0, param = 0;
  GetBlending(&mode, &param);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(param, 180);
  rec.Clear();
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"i", 1, 0xFFFFFF, software->header.Handle), 0);
  EXPECT_TRUE(rec.Named("DrawRectFilled").empty()) << "a software-cache font subtracts by itself";
  GraphicsSystem.nativeSubtract = 1;
  rec.Clear();
  EXPECT_EQ(DrawTextWithFontW(10, 20, u"i", 1, 0xFFFFFF, textured->header.Handle), 0);
  EXPECT_TRUE(rec.Named("DrawRectFilled").empty()) << "native subtraction needs no bracket";
  GraphicsSystem.nativeSubtract = savedNative;
  SetBlending(savedMode, savedParam);
}

}  // namespace
