// gdi32's text output and glyph ids, and usp10: TextOut into DIB sections
// against FreeType's own rendering, extents, GetCharacterPlacement's glyphs
// (variation sequences, astral characters), ScriptItemize and ScriptShape.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "kernel32/Kernel32.h"
#include "usp10/Usp10.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstring>

#include "FontTestSupport.h"

namespace {

using namespace gdi32;
using fonttest::FtFace;

// Each test needs the generated font folder and switches to it first; if the folder isn't ready,
// the assertion in SetUp keeps the test body from running.
class Gdi32Text : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fonttest::FontFolder::Get().Ready()) << "python3-fonttools makes the test fonts";
    fonttest::FontFolder::Get().UseFonts();
  }
  // A negative height asks for an em size in pixels, a positive one for a cell height. Without
  // antialiasing every pixel is either ink or not, so it can be compared with a mono rendering.
  HFONT Make(const char16_t* face, int height) {
    return CreateFontW(height, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, face);
  }
};

// Where FreeType puts ink for a text drawn with its cell's top-left at (x, y):
// advances from the default load, glyphs rendered in mono.
std::vector<bool> ExpectedInk(FT_Face face, int ppem, int ascent, const std::u32string& text, int x, int y, int width,
                              int height, int* advance = nullptr) {
  // One flag per pixel, row by row from the top, indexed py * width + px.
  std::vector<bool> ink(static_cast<size_t>(width * height), false);
  FT_Set_Pixel_Sizes(face, 0, ppem);
  int pen = x;
  for (char32_t c : text) {
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    // The advance is in 1/64 pixel and is rounded to the nearest pixel: 650 becomes 682 >> 6 = 10.
    // It must be read before the next load, which overwrites the glyph slot and may hint to
    // another advance.
    int step = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_MONO);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (int j = 0; j < static_cast<int>(b.rows); ++j) {
      for (int i = 0; i < static_cast<int>(b.width); ++i) {
        // Mono bitmaps hold eight pixels to a byte, leftmost in the highest bit: i = 10 reads byte
        // 1 with mask 0x20.
        if (!(b.buffer[j * b.pitch + (i >> 3)] & (0x80 >> (i & 7)))) continue;
        // The baseline lies at y + ascent, and bitmap_top counts upwards from it to the bitmap's
        // first row, so it is subtracted.
        int px = pen + face->glyph->bitmap_left + i, py = y + ascent - face->glyph->bitmap_top + j;
        // Ink is clipped on both axes; without the check on px, ink past the right edge would turn
        // up at the start of the next row.
        if (px >= 0 && px < width && py >= 0 && py < height) ink[static_cast<size_t>(py * width + px)] = true;
      }
    }
    pen += step;
  }
  if (advance != nullptr) *advance = pen - x;
  return ink;
}

TEST_F(Gdi32Text, TextOutInksWhereFreeTypeDoes) {
  FtFace ipa(fonttest::kIpaGothic);
  fonttest::DibCanvas canvas(96, 40);
  // Height -20 is an em of 20 pixels, the same size as the ppem of 20 given to ExpectedInk below.
  HFONT font = Make(u"ＭＳ ゴシック", -20);
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(canvas.Dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(canvas.Dc, &tm));
  canvas.Fill(0x123456);
  // The setters return the previous value, so these two lines also check the defaults of a new DC:
  // black text on a white background.
  EXPECT_EQ(SetTextColor(canvas.Dc, RGB(255, 0, 0)), 0u);
  EXPECT_EQ(SetBkColor(canvas.Dc, RGB(0, 0, 255)), 0xFFFFFFu);
  // Starting at x = -3 cuts the first cell at the left edge, so clipping is tested along with
  // drawing.
  ASSERT_TRUE(TextOutW(canvas.Dc, -3, 5, u"Kvあ", 3));
  int advance = 0;
  std::vector<bool> ink = ExpectedInk(ipa.Get(), 20, tm.tmAscent, U"Kvあ", -3, 5, 96, 40, &advance);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 96; ++x) {
      // The cell begins left of the image, so x needs no lower bound here.
      bool inCell = x < -3 + advance && y >= 5 && y < 5 + tm.tmHeight;
      // A COLORREF has red in its low byte, while the canvas reads 0x00RRGGBB, so RGB(255, 0, 0)
      // is expected as 0xFF0000. Ink wins over the cell's background, and outside the cell the
      // fill stays.
      uint32_t want = ink[static_cast<size_t>(y * 96 + x)] ? 0xFF0000u : (inCell ? 0x0000FFu : 0x123456u);
      ASSERT_EQ(canvas.Pixel(x, y), want) << x << "," << y;
    }
  }
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.Dc, u"Kvあ", 3, &extent));
  // The extent must equal the sum of the rounded advances that placed the glyphs.
  EXPECT_EQ(extent.cx, advance);
  EXPECT_EQ(extent.cy, tm.tmHeight);

  // Transparent: only the ink changes; far outside the image nothing does.
  canvas.Fill(0x123456);
  EXPECT_EQ(SetBkMode(canvas.Dc, TRANSPARENT), OPAQUE);
  ASSERT_TRUE(TextOutW(canvas.Dc, 10, 0, u"Kvあ", 3));
  ink = ExpectedInk(ipa.Get(), 20, tm.tmAscent, U"Kvあ", 10, 0, 96, 40);
  for (int i = 0; i < 96 * 40; ++i) ASSERT_EQ(canvas.Pixel(i % 96, i / 96), ink[static_cast<size_t>(i)] ? 0xFF0000u : 0x123456u) << i;
  canvas.Fill(0x123456);
  // Coordinates near the limits of int, where adding an ascent or an advance comes close to
  // overflow. The call must succeed and leave the image alone.
  EXPECT_TRUE(TextOutW(canvas.Dc, -100000, 2000000000, u"Kvあ", 3));
  EXPECT_TRUE(TextOutW(canvas.Dc, 2000000000, 5, u"Kvあ", 3));
  for (int i = 0; i < 96 * 40; ++i) ASSERT_EQ(canvas.Pixel(i % 96, i / 96), 0x123456u);
  // A null string is accepted with length 0 only.
  EXPECT_TRUE(TextOutW(canvas.Dc, 0, 0, nullptr, 0));
  EXPECT_FALSE(TextOutW(canvas.Dc, 0, 0, nullptr, 3));
  EXPECT_FALSE(TextOutW(reinterpret_cast<HDC>(0x55), 0, 0, u"K", 1));
  EXPECT_EQ(SetBkMode(canvas.Dc, 7), 0);
  EXPECT_EQ(SetTextColor(reinterpret_cast<HDC>(0x55), 0), CLR_INVALID);

  // The narrow form draws the same.
  canvas.Fill(0x123456);
  ASSERT_TRUE(TextOutW(canvas.Dc, 10, 0, u"Kvあ", 3));
  // The pixels are copied out because the next Fill and TextOutA overwrite the same DIB memory.
  std::vector<uint32_t> wide(static_cast<const uint32_t*>(canvas.Bits), static_cast<const uint32_t*>(canvas.Bits) + 96 * 40);
  canvas.Fill(0x123456);
  // The bytes 82 A0 are あ in Shift-JIS, so the count is 4 bytes where the wide call passed 3
  // characters.
  ASSERT_TRUE(TextOutA(canvas.Dc, 10, 0, "Kv\x82\xa0", 4));
  EXPECT_EQ(std::memcmp(wide.data(), canvas.Bits, wide.size() * 4), 0);
  // The old font goes back in first, because a GDI object should not be deleted while it is
  // selected into a DC.
  SelectObject(canvas.Dc, old);
  DeleteObject(font);
}

// Antialiased quality blends FreeType's grey levels between the pixel and
// the text colour.
TEST_F(Gdi32Text, AntialiasedQualityBlendsGreyLevels) {
  FtFace ipa(fonttest::kIpaGothic);
  fonttest::DibCanvas canvas(32, 32);
  // Created directly, because Make always asks for non-antialiased quality.
  HFONT font = CreateFontW(-24, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"ＭＳ ゴシック");
  HGDIOBJ old = SelectObject(canvas.Dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(canvas.Dc, &tm));
  canvas.Fill(0x000000);
  // With white text on black the blend equals the grey level itself, so a level of 0x80 must give
  // 0x808080.
  SetTextColor(canvas.Dc, RGB(255, 255, 255));
  SetBkMode(canvas.Dc, TRANSPARENT);
  ASSERT_TRUE(TextOutW(canvas.Dc, 2, 1, u"あ", 1));
  FT_Set_Pixel_Sizes(ipa.Get(), 0, 24);
  ASSERT_EQ(FT_Load_Char(ipa.Get(), u'あ', FT_LOAD_TARGET_NORMAL), 0);
  ASSERT_EQ(FT_Render_Glyph(ipa->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& b = ipa->glyph->bitmap;
  int partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Maps the canvas pixel back into the glyph's bitmap, undoing the offset of (2, 1), the
      // ascent and the bearings. Pixels outside the bitmap count as level 0.
      int i = x - 2 - ipa->glyph->bitmap_left, j = y - (1 + tm.tmAscent - ipa->glyph->bitmap_top);
      uint32_t level = i >= 0 && j >= 0 && i < static_cast<int>(b.width) && j < static_cast<int>(b.rows) ? b.buffer[j * b.pitch + i] : 0;
      ASSERT_EQ(canvas.Pixel(x, y), level * 0x010101u) << x << "," << y;
      partial += level > 0 && level < 255;
    }
  }
  // Makes sure that the reference really has intermediate greys; with levels of 0 and 255 alone,
  // the comparison would say nothing about blending.
  EXPECT_GT(partial, 10);
  SelectObject(canvas.Dc, old);
  DeleteObject(font);
}

// White ink on black lands in DIB sections of every depth: palette depths
// take the nearest entry of their table, mask depths the colour itself.
TEST_F(Gdi32Text, TextOutInksEveryDibDepth) {
  FtFace ipa(fonttest::kIpaGothic);
  HFONT font = Make(u"ＭＳ ゴシック", -16);
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    struct {
      BITMAPINFOHEADER Header;
      RGBQUAD Colors[16];
    } info{};
    // The negative height makes the DIB top-down, so row y starts at y * stride. The palette
    // depths declare three colours, the others none.
    info.Header = BITMAPINFOHEADER{40, 40, -20, 1, static_cast<WORD>(depth), BI_RGB, 0, 0, 0, depth <= 8 ? 3u : 0u, 0};
    info.Colors[0] = RGBQUAD{0, 0, 0, 0};
    info.Colors[1] = RGBQUAD{40, 40, 40, 0};  // nearest to white only in the 1-bit table of two
    info.Colors[2] = RGBQUAD{250, 250, 250, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, dib), oldFont = SelectObject(dc, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    SetTextColor(dc, 0xFFFFFF);
    SetBkColor(dc, 0);
    ASSERT_TRUE(TextOutW(dc, 1, 1, u"Kあ", 2));
    std::vector<bool> ink = ExpectedInk(ipa.Get(), 16, tm.tmAscent, U"Kあ", 1, 1, 40, 20);
    // Rows are padded to 4 bytes: 40 pixels take 8 bytes at 1 bit and 120 bytes at 24 bits.
    const size_t stride = (40 * static_cast<size_t>(depth) + 31) / 32 * 4;
    for (int y = 0; y < 20; ++y) {
      const auto* row = static_cast<const uint8_t*>(bits) + y * stride;
      for (int x = 0; x < 40; ++x) {
        uint32_t value = 0;
        switch (depth) {
          // Within a byte the leftmost pixel comes first from the top: the highest bit at 1 bit
          // per pixel, the high nibble for even x at 4 bits.
          case 1: value = (row[x / 8] >> (7 - x % 8)) & 1; break;
          case 4: value = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
          case 8: value = row[x]; break;
          // Wider pixels are stored low byte first.
          case 16: value = row[2 * x] | (row[2 * x + 1] << 8); break;
          case 24: value = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16); break;
          default: std::memcpy(&value, row + 4 * x, 4); break;
        }
        // The value that white must land on. At 1 bit, entry 1 is closer to white than black is;
        // at 4 and 8 bits, entry 2 is the closest. A 16-bit BI_RGB pixel is 5-5-5, so white is
        // 0x7FFF.
        const uint32_t white = depth == 1 ? 1 : (depth <= 8 ? 2 : (depth == 16 ? 0x7FFF : 0xFFFFFF));
        ASSERT_EQ(value, ink[static_cast<size_t>(y * 40 + x)] ? white : 0u) << x << "," << y;
      }
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
  }
  DeleteObject(font);
}

// A face without outlines (Terminus) fails the outline probe and is drawn
// with TextOut into an 8-bit DIB of palette indices, as the library's glyph
// cache does: white ink on black lands as a non-zero index exactly where
// the strike's bitmap has its bits.
TEST_F(Gdi32Text, BitmapFacesInkAnEightBitDib) {
  FtFace terminus(fonttest::kTerminus);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Make(u"Terminus", 16);
  HGDIOBJ oldFont = SelectObject(dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  // A FIXED holds its fraction before its integer part, so {0, 1} is 1.0 and the matrix is the
  // identity.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  EXPECT_EQ(GetGlyphOutlineW(dc, u' ', GGO_BITMAP, &gm, 0, nullptr, &identity), GDI_ERROR);

  // The cache DIB: 32 x 32, top-down, 8 bits, entry i = (blue i, green 0, red i), DIB_PAL_COLORS.
  struct {
    BITMAPINFOHEADER Header;
    RGBQUAD Colors[256];
  } info{};
  // With 8 bits per pixel, a biClrUsed of 0 means that the full table of 256 entries follows.
  info.Header = BITMAPINFOHEADER{40, 32, -32, 1, 8, BI_RGB, 32 * 32, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) info.Colors[i] = RGBQUAD{static_cast<BYTE>(i), 0, static_cast<BYTE>(i), 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(dib, sizeof bm, &bm), static_cast<int>(sizeof bm));
  // 32 pixels of one byte need no padding, which is why the loop below can index y * 32 + x.
  EXPECT_EQ(bm.bmWidthBytes, 32);
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  SetTextColor(dc, 0xFFFFFF);
  SetBkColor(dc, 0);
  SetBkMode(dc, OPAQUE);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"g", 1, &size));
  ASSERT_TRUE(TextOutW(dc, 0, 0, u"g", 1));

  int best = -1;
  for (int i = 0; i < terminus->num_fixed_sizes; ++i) {
    // Picks the tallest strike that is no higher than the 16 pixels asked for. If there is none,
    // best stays -1 and FT_Select_Size fails the test.
    if (terminus->available_sizes[i].height <= 16 && (best < 0 || terminus->available_sizes[i].height > terminus->available_sizes[best].height)) best = i;
  }
  ASSERT_EQ(FT_Select_Size(terminus.Get(), best), 0);
  ASSERT_EQ(FT_Load_Char(terminus.Get(), 'g', FT_LOAD_DEFAULT), 0);
  EXPECT_EQ(size.cx, (terminus->glyph->advance.x + 32) >> 6);
  EXPECT_EQ(size.cy, tm.tmHeight);
  const FT_Bitmap& b = terminus->glyph->bitmap;
  // The loop below reads one bit per pixel, so the strike must come as a mono bitmap.
  ASSERT_EQ(b.pixel_mode, FT_PIXEL_MODE_MONO);
  int inked = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The text was drawn at (0, 0), so only the bearings and the ascent have to be undone.
      int i = x - terminus->glyph->bitmap_left, j = y - (tm.tmAscent - terminus->glyph->bitmap_top);
      bool set = i >= 0 && j >= 0 && i < static_cast<int>(b.width) && j < static_cast<int>(b.rows) &&
                 (b.buffer[j * b.pitch + (i >> 3)] & (0x80 >> (i & 7)));
      uint8_t index = static_cast<uint8_t*>(bits)[y * 32 + x];
      ASSERT_EQ(index != 0, set) << x << "," << y;
      inked += set;
    }
  }
  // Guards against an empty reference, which a blank DIB would match.
  EXPECT_GT(inked, 10);
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldFont);
  DeleteObject(dib);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST_F(Gdi32Text, GlyphIdsFromPlacementAndShaping) {
  FtFace rect(fonttest::FontFolder::Get().RectFont());
  const FT_UInt base = FT_Get_Char_Index(rect.Get(), 'B');
  // Looks up B followed by the variation selector U+E0101, which the font can map to a glyph of
  // its own.
  const FT_UInt variant = FT_Face_GetCharVariantIndex(rect.Get(), 'B', 0xE0101);
  const FT_UInt astral = FT_Get_Char_Index(rect.Get(), 0x20B9F);
  ASSERT_NE(variant, 0u);
  // If both glyphs were the same, the first case couldn't tell whether the selector was honoured.
  ASSERT_NE(variant, base);
  ASSERT_NE(astral, 0u);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Make(u"KvTest Rect", -20);
  HGDIOBJ old = SelectObject(dc, font);

  // Lengths count UTF-16 units: B with its selector is 3, the astral character 2. Z stands for a
  // character that the font lacks, and glyph 0 is expected for it.
  struct Case {
    std::u16string Text;
    FT_UInt Glyph;
  } cases[] = {{u"B\U000E0101", variant}, {u"B", base}, {u"\U00020B9F", astral}, {u"Z", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Text.size()));
    // Filled with 0xFFFF so that an expected glyph of 0 shows a real write and not leftover zeros.
    WCHAR glyphs[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = glyphs;
    // On input this is the room in the glyph array, on return the number of glyphs used. One is
    // expected even for B with its selector, as the selector takes no glyph of its own.
    results.nGlyphs = 2;
    EXPECT_NE(GetCharacterPlacementW(dc, c.Text.data(), static_cast<int>(c.Text.size()), 0, &results, GCP_GLYPHSHAPE), 0u);
    EXPECT_EQ(glyphs[0], c.Glyph);
    EXPECT_EQ(results.nGlyphs, 1u);

    SCRIPT_ITEM items[3];
    int itemCount = 0;
    ASSERT_EQ(usp10::ScriptItemize(c.Text.data(), static_cast<int>(c.Text.size()), 2, nullptr, nullptr, items, &itemCount), S_OK);
    ASSERT_EQ(itemCount, 1);
    // The item after the last one is a terminator that itemCount leaves out; its iCharPos is the
    // end of the text.
    EXPECT_EQ(items[1].iCharPos, static_cast<int>(c.Text.size()));
    SCRIPT_CACHE cache = nullptr;
    // The clusters array has one entry per UTF-16 unit, so it must hold the longest case, 3 units.
    WORD shaped[22], clusters[4];
    SCRIPT_VISATTR attributes[22];
    int glyphCount = 0;
    ASSERT_EQ(usp10::ScriptShape(dc, &cache, c.Text.data(), static_cast<int>(c.Text.size()), 22, &items[0].a, shaped,
                                 clusters, attributes, &glyphCount), S_OK);
    EXPECT_EQ(glyphCount, 1);
    EXPECT_EQ(shaped[0], c.Glyph);
    EXPECT_EQ(clusters[0], 0);
    EXPECT_TRUE(attributes[0].fClusterStart);
    // The cache now stands for the font: no DC needed; freed, it must be filled again.
    EXPECT_EQ(usp10::ScriptShape(nullptr, &cache, c.Text.data(), static_cast<int>(c.Text.size()), 22, &items[0].a, shaped,
                                 clusters, attributes, &glyphCount), S_OK);
    // Freeing also resets the caller's pointer to null, so the next call starts without a cache;
    // with no DC to fill it from, it answers E_PENDING.
    EXPECT_EQ(usp10::ScriptFreeCache(&cache), S_OK);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(usp10::ScriptShape(nullptr, &cache, c.Text.data(), static_cast<int>(c.Text.size()), 22, &items[0].a, shaped,
                                 clusters, attributes, &glyphCount), E_PENDING);
  }

  // Without GCP_GLYPHSHAPE: the cmap's glyph per character, with advances.
  WCHAR glyphs[3] = {};
  int dx[3] = {};
  GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  results.lpDx = dx;
  results.nGlyphs = 3;
  // The low word of the result is the width and the high word the height: 12 + 8 + 12 = 32 wide,
  // 20 high.
  DWORD extent = GetCharacterPlacementW(dc, u"AIV", 3, 0, &results, 0);
  EXPECT_EQ(glyphs[1], FT_Get_Char_Index(rect.Get(), 'I'));
  EXPECT_EQ(dx[0], 12);  // 600 units at 20 px
  EXPECT_EQ(dx[1], 8);
  EXPECT_EQ(extent & 0xFFFF, 32u);
  EXPECT_EQ(extent >> 16, 20u);
  EXPECT_EQ(GetCharacterPlacementW(reinterpret_cast<HDC>(0x55), u"A", 1, 0, &results, 0), 0u);

  // A cache outliving its font is refilled from the DC, or pending without one.
  SCRIPT_ITEM items[2];
  int itemCount = 0;
  ASSERT_EQ(usp10::ScriptItemize(u"B", 1, 2, nullptr, nullptr, items, &itemCount), S_OK);
  SCRIPT_CACHE cache = nullptr;
  WORD shaped[4], clusters[1];
  SCRIPT_VISATTR attributes[4];
  int glyphCount = 0;
  ASSERT_EQ(usp10::ScriptShape(dc, &cache, u"B", 1, 4, &items[0].a, shaped, clusters, attributes, &glyphCount), S_OK);
  // The font is taken out of the DC and deleted while the cache still refers to it, which sets up
  // the two calls that follow.
  SelectObject(dc, old);
  DeleteObject(font);
  EXPECT_EQ(usp10::ScriptShape(nullptr, &cache, u"B", 1, 4, &items[0].a, shaped, clusters, attributes, &glyphCount), E_PENDING);
  HFONT other = Make(u"DejaVu Sans", -20);
  old = SelectObject(dc, other);
  // The same cache variable is passed again on purpose: the glyph must come from the newly
  // selected font, not from the deleted one.
  ASSERT_EQ(usp10::ScriptShape(dc, &cache, u"B", 1, 4, &items[0].a, shaped, clusters, attributes, &glyphCount), S_OK);
  FtFace dejavu(fonttest::kDejaVuSans);
  EXPECT_EQ(shaped[0], FT_Get_Char_Index(dejavu.Get(), 'B'));
  SelectObject(dc, old);
  DeleteObject(other);
  DeleteDC(dc);
}

TEST_F(Gdi32Text, ItemizeSplitsScriptsAndReportsUniscribeErrors) {
  const char16_t* text = u"Korvan 日本語 ok";
  const int length = static_cast<int>(std::char_traits<char16_t>::length(text));
  SCRIPT_ITEM items[8];
  int count = 0;
  ASSERT_EQ(usp10::ScriptItemize(text, length, 8, nullptr, nullptr, items, &count), S_OK);
  // "Korvan " takes positions 0 to 6, the Han run with its space 7 to 10 and "ok" 11 and 12.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(items[0].iCharPos, 0);
  EXPECT_EQ(items[1].iCharPos, 7);
  EXPECT_EQ(items[2].iCharPos, 11);  // the space after the Han run stays in it
  // The terminator sits at index count and holds the text length, 13, so the length of an item is
  // the next iCharPos minus its own.
  EXPECT_EQ(items[3].iCharPos, length);
  // Both Latin runs must share a script number; the number itself isn't checked.
  EXPECT_EQ(items[0].a.eScript, items[2].a.eScript);
  EXPECT_NE(items[0].a.eScript, items[1].a.eScript);
  EXPECT_FALSE(items[0].a.fRTL);

  const char16_t* hebrew = u"שלום";
  ASSERT_EQ(usp10::ScriptItemize(hebrew, 4, 4, nullptr, nullptr, items, &count), S_OK);
  EXPECT_TRUE(items[0].a.fRTL);
  // Odd bidi levels run right to left, so level 1 agrees with fRTL.
  EXPECT_EQ(items[0].a.s.uBidiLevel, 1);

  // Three items plus the terminator need four entries, so room for three is too little.
  EXPECT_EQ(usp10::ScriptItemize(text, length, 3, nullptr, nullptr, items, &count), E_OUTOFMEMORY);
  // Room for a single item is rejected as a bad argument, since even one run needs a terminator
  // after it.
  EXPECT_EQ(usp10::ScriptItemize(text, length, 1, nullptr, nullptr, items, &count), E_INVALIDARG);
  EXPECT_EQ(usp10::ScriptItemize(nullptr, length, 8, nullptr, nullptr, items, &count), E_INVALIDARG);
  EXPECT_EQ(usp10::ScriptItemize(text, 0, 8, nullptr, nullptr, items, &count), E_INVALIDARG);

  SCRIPT_CACHE cache = nullptr;
  WORD glyphs[2], clusters[16];
  SCRIPT_VISATTR attributes[2];
  int glyphCount = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  // 13 characters don't fit into 2 glyphs. The clusters array is long enough, so the glyph room is
  // what fails.
  EXPECT_EQ(usp10::ScriptShape(dc, &cache, text, length, 2, &items[0].a, glyphs, clusters, attributes, &glyphCount),
            E_OUTOFMEMORY);
  SCRIPT_CACHE empty = nullptr;
  EXPECT_EQ(usp10::ScriptShape(reinterpret_cast<HDC>(0x55), &empty, text, 1, 2, &items[0].a, glyphs, clusters, attributes,
                               &glyphCount), E_INVALIDARG);
  // A failed call with an invalid DC must not leave anything in the caller's cache.
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(usp10::ScriptShape(dc, nullptr, text, 1, 2, &items[0].a, glyphs, clusters, attributes, &glyphCount), E_INVALIDARG);
  EXPECT_EQ(usp10::ScriptFreeCache(nullptr), E_INVALIDARG);
  // The first shaping call was given this cache, so it is released here even though that call
  // failed.
  usp10::ScriptFreeCache(&cache);
  DeleteDC(dc);
}

}  // namespace
