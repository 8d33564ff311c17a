// gdi32's fonts on a private fontconfig configuration: faces by name and by
// alias, text metrics against the fonts' own tables, glyph bitmaps against
// FreeType's own rendering, ranges, kerning, the family listing, memory
// fonts, the narrow forms, and clean failures.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "kernel32/Kernel32.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "FontTestSupport.h"

namespace {

using namespace gdi32;
using fonttest::FtFace;

// FIXED holds the fraction before the integer part, so {0, 1} is 1.0. The four entries are eM11,
// eM12, eM21 and eM22.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Each test gets its own memory DC. Use() puts a font into it, and Metrics() and Glyph() then ask
// about whichever font is selected at that moment, so the order of calls matters. Fonts made
// through Use() belong to the fixture and must not be deleted by the test.
class Gdi32Font : public ::testing::Test {
 protected:
  // The font configuration has to be in place before the DC is made: a DC created while no fonts
  // are configured has nothing to measure with, as CleanFailures checks.
  void SetUp() override {
    ASSERT_TRUE(fonttest::FontFolder::Get().Ready()) << "python3-fonttools makes the test fonts";
    fonttest::FontFolder::Get().UseFonts();
    dc_ = CreateCompatibleDC(nullptr);
  }
  // DeleteObject refuses a font that is still selected, so the DC gets its first object back
  // before the fonts go.
  void TearDown() override {
    if (old_ != nullptr) SelectObject(dc_, old_);
    for (HFONT f : fonts_) EXPECT_TRUE(DeleteObject(f));
    DeleteDC(dc_);
  }
  // Creates a font and selects it into the test's DC.
  HFONT Use(const char16_t* face, int height, int weight = 0, BYTE charset = DEFAULT_CHARSET, BOOL italic = FALSE) {
    HFONT font = CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, charset, 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
    EXPECT_NE(font, nullptr) << "face " << static_cast<int>(face[0]);
    // After a failed creation the earlier font stays selected; the test is marked as failed but
    // runs on.
    if (font == nullptr) return nullptr;
    fonts_.push_back(font);
    HGDIOBJ previous = SelectObject(dc_, font);
    // The object returned by the first selection is the DC's own. Later selections return fonts
    // from fonts_, which must not replace it.
    if (old_ == nullptr) old_ = previous;
    return font;
  }
  TEXTMETRICW Metrics() {
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc_, &tm));
    return tm;
  }
  // Asks twice, as the API expects: a null buffer yields the size, then a buffer of that size is
  // filled. An empty vector can mean a glyph without ink or an error; pass result to tell 0 from
  // GDI_ERROR. The metrics land in gm either way when the call succeeds.
  std::vector<uint8_t> Glyph(UINT code, UINT format, GLYPHMETRICS* gm, DWORD* result = nullptr) {
    DWORD size = GetGlyphOutlineW(dc_, code, format, gm, 0, nullptr, &kIdentity);
    if (result != nullptr) *result = size;
    if (size == GDI_ERROR) return {};
    std::vector<uint8_t> bits(size);
    if (size != 0) {
      EXPECT_EQ(GetGlyphOutlineW(dc_, code, format, gm, size, bits.data(), &kIdentity), size);
    }
    return bits;
  }

  HDC dc_ = nullptr;
  // Null until the first successful Use(), which TearDown takes as nothing to restore.
  HGDIOBJ old_ = nullptr;
  std::vector<HFONT> fonts_;
};

// A positive height asks for a cell height, a negative one for an em height and 0 for the default
// size. PpemOf turns each into pixels per em, from which the expected metrics are scaled out of
// the font's OS/2 and hhea tables.
TEST_F(Gdi32Font, MetricsFollowTheFaceTables) {
  struct Case {
    const char16_t* Name;
    const char* File;
    int Height;
  } cases[] = {
      {u"ＭＳ ゴシック", fonttest::kIpaGothic, 16}, {u"ＭＳ ゴシック", fonttest::kIpaGothic, 17},
      {u"MS Gothic", fonttest::kIpaGothic, -20},    {u"IPAGothic", fonttest::kIpaGothic, 0},
      {u"DejaVu Sans", fonttest::kDejaVuSans, 16},  {u"dejavu sans", fonttest::kDejaVuSans, -13},
      {u"KvTest Rect", nullptr, 25},                {u"@KvTest Rect", nullptr, -40},
  };
  for (const Case& c : cases) {
    // A null File stands for the rectangle font, whose path comes from the font folder at run
    // time.
    FtFace face(c.File != nullptr ? c.File : fonttest::FontFolder::Get().RectFont());
    Use(c.Name, c.Height);
    TEXTMETRICW tm = Metrics();
    const int ppem = face.PpemOf(c.Height);
    SCOPED_TRACE(testing::Message() << "height " << c.Height << " ppem " << ppem);
    EXPECT_EQ(tm.tmAscent, face.Scale(face.Os2()->usWinAscent, ppem));
    EXPECT_EQ(tm.tmDescent, face.Scale(face.Os2()->usWinDescent, ppem));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - ppem);
    // The line gap counts only as far as the Windows cell has not used it up already. hhea's
    // Descender is negative, so subtracting it adds. With a gap of 100, a Windows sum of 1200 and
    // hhea values 900 and -200, the result is 100 - (1200 - 1100) = 0; below zero it is clamped.
    long gap = face.Hhea()->Line_Gap -
               ((face.Os2()->usWinAscent + face.Os2()->usWinDescent) - (face.Hhea()->Ascender - face.Hhea()->Descender));
    EXPECT_EQ(tm.tmExternalLeading, std::max(0, face.Scale(gap, ppem)));
    EXPECT_EQ(tm.tmMaxCharWidth, face.Scale(face.Hhea()->advance_Width_Max, ppem));
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
  }
  // The figures the library's height correction relies on.
  Use(u"ＭＳ ゴシック", 16);
  // A cell of 16 with an internal leading of 1 means an em of 15 pixels, since the leading is the
  // height less the em.
  EXPECT_EQ(Metrics().tmHeight, 16);
  EXPECT_EQ(Metrics().tmInternalLeading, 1);
  EXPECT_EQ(Metrics().tmCharSet, SHIFTJIS_CHARSET) << "a Japanese face under DEFAULT_CHARSET";
  Use(u"ＭＳ ゴシック", 17);
  EXPECT_EQ(Metrics().tmHeight, 17);
  EXPECT_EQ(Metrics().tmAscent, 14);
}

// Bitmap strikes are not scaled, so the height found may differ from the height asked. The test
// picks the strike itself from FreeType's list and expects the same choice from the DC.
TEST_F(Gdi32Font, BitmapFacesTakeTheLargestStrikeThatFits) {
  FtFace face(fonttest::kTerminus);
  ASSERT_GT(face->num_fixed_sizes, 1);
  for (int height : {16, 17, 3, 100}) {
    int best = -1, smallest = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      int h = face->available_sizes[i].height;
      // Keeps the tallest strike not above the request. With strikes of 12, 14 and 16, a request
      // for 17 ends at 16, while a request for 3 leaves best at -1 and falls back to the smallest,
      // 12.
      if (h <= height && (best < 0 || h > face->available_sizes[best].height)) best = i;
      if (h < face->available_sizes[smallest].height) smallest = i;
    }
    if (best < 0) best = smallest;
    ASSERT_EQ(FT_Select_Size(face.Get(), best), 0);
    Use(u"Terminus", height);
    TEXTMETRICW tm = Metrics();
    SCOPED_TRACE(height);
    EXPECT_EQ(tm.tmHeight, face->available_sizes[best].height);
    // The strike's metrics are in 1/64 pixel; adding 32 before the shift rounds them to whole
    // pixels.
    EXPECT_EQ(tm.tmAscent, (face->size->metrics.ascender + 32) >> 6);
    EXPECT_EQ(tm.tmMaxCharWidth, (face->size->metrics.max_advance + 32) >> 6);
    EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_TRUETYPE | TMPF_VECTOR), 0);
    // The probe the library makes: no outlines.
    GLYPHMETRICS gm{};
    // The error is what marks a face without outlines. An outline face answers 0 for a space, so
    // the two cases stay distinct.
    EXPECT_EQ(GetGlyphOutlineW(dc_, u' ', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  }
}

// FreeType's own rendering of a glyph in GDI's layout, for comparison.
struct Expected {
  // Rows run from top to bottom, each padded to a multiple of four bytes.
  std::vector<uint8_t> Bits;
  // Left and Top place the box relative to the pen position on the baseline, with Top counted
  // upwards.
  int Width = 0, Rows = 0, Left = 0, Top = 0, Advance = 0;
};
// Sets the pixel size itself, so one face can serve cases of different heights. The glyph is
// loaded twice: once for the advance shared by the formats, then with the hinting of the format
// asked for.
Expected Render(FT_Face face, int ppem, FT_UInt glyph, UINT format) {
  FT_Set_Pixel_Sizes(face, 0, ppem);
  // One advance for every format: the outline load's.
  EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP), 0);
  // Has to be taken now, because the second load replaces the contents of the glyph slot.
  const int advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
  const bool mono = format == GGO_BITMAP;
  // The mono load allows an embedded bitmap where the font has one; the grey load rules it out and
  // renders from the outline.
  EXPECT_EQ(FT_Load_Glyph(face, glyph, mono ? FT_LOAD_TARGET_MONO : (FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP)), 0);
  EXPECT_EQ(FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& b = face->glyph->bitmap;
  Expected e;
  e.Advance = advance;
  e.Width = static_cast<int>(b.width);
  e.Rows = static_cast<int>(b.rows);
  e.Left = face->glyph->bitmap_left;
  e.Top = face->glyph->bitmap_top;
  // These are the top values, not the number of shades: GGO_GRAY2_BITMAP runs from 0 to 4,
  // GGO_GRAY4_BITMAP from 0 to 16 and GGO_GRAY8_BITMAP from 0 to 64.
  const int levels = format == GGO_GRAY2_BITMAP ? 4 : (format == GGO_GRAY4_BITMAP ? 16 : 64);
  // Rows are aligned to 32 bits. A mono row of 33 pixels takes (33 + 31) / 32 * 4 = 8 bytes, and a
  // grey row of 10 pixels takes (10 + 3) / 4 * 4 = 12.
  const int pitch = mono ? (e.Width + 31) / 32 * 4 : (e.Width + 3) / 4 * 4;
  e.Bits.assign(static_cast<size_t>(pitch * e.Rows), 0);
  for (int y = 0; y < e.Rows; ++y) {
    for (int x = 0; x < e.Width; ++x) {
      const uint8_t* row = b.buffer + y * b.pitch;
      if (mono) {
        // Copying single bits leaves the padding at zero and makes the result independent of
        // FreeType's own row pitch.
        if (row[x >> 3] & (0x80 >> (x & 7))) e.Bits[static_cast<size_t>(y * pitch + (x >> 3))] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        // Rounds FreeType's 0 to 255 coverage to the nearest level. With four levels, 31 gives
        // (124 + 127) / 255 = 0, 32 gives 255 / 255 = 1 and 255 gives 1147 / 255 = 4.
        e.Bits[static_cast<size_t>(y * pitch + x)] = static_cast<uint8_t>(std::min(levels, (row[x] * levels + 127) / 255));
      }
    }
  }
  return e;
}

TEST_F(Gdi32Font, GlyphBitmapsAreFreeTypesInGdiLayout) {
  FtFace rect(fonttest::FontFolder::Get().RectFont());
  FtFace ipa(fonttest::kIpaGothic);
  struct Case {
    const char16_t* Name;
    FT_Face Face;
    int Height;
    UINT Code;
  } cases[] = {{u"KvTest Rect", rect.Get(), -20, 'I'}, {u"KvTest Rect", rect.Get(), -33, 'A'},
               {u"ＭＳ ゴシック", ipa.Get(), -32, u'あ'}, {u"ＭＳ ゴシック", ipa.Get(), 16, u'K'}};
  for (const Case& c : cases) {
    Use(c.Name, c.Height);
    for (UINT format : {GGO_BITMAP, GGO_GRAY2_BITMAP, GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP}) {
      SCOPED_TRACE(testing::Message() << "code " << c.Code << " format " << format);
      // A negative height is the em size itself. A positive one is a cell height and needs PpemOf,
      // which belongs to FtFace and not to the raw FT_Face in the case, so a temporary FtFace is
      // opened on the same font.
      Expected e = Render(c.Face, -c.Height > 0 ? -c.Height : FtFace(c.Face == rect.Get() ? fonttest::FontFolder::Get().RectFont() : fonttest::kIpaGothic).PpemOf(c.Height),
                          FT_Get_Char_Index(c.Face, c.Code), format);
      GLYPHMETRICS gm{};
      std::vector<uint8_t> bits = Glyph(c.Code, format, &gm);
      EXPECT_EQ(static_cast<int>(gm.gmBlackBoxX), e.Width);
      EXPECT_EQ(static_cast<int>(gm.gmBlackBoxY), e.Rows);
      EXPECT_EQ(gm.gmptGlyphOrigin.x, e.Left);
      EXPECT_EQ(gm.gmptGlyphOrigin.y, e.Top);
      EXPECT_EQ(gm.gmCellIncX, e.Advance);
      EXPECT_EQ(gm.gmCellIncY, 0);
      // The vectors are compared whole, so size, pitch and padding bytes have to agree as well as
      // the pixels.
      EXPECT_EQ(bits, e.Bits);
    }
  }

  // "I" is a bar: every bit of its box is set, and the grey levels peak at
  // the format's top level, never above it.
  Use(u"KvTest Rect", -20);
  GLYPHMETRICS gm{};
  std::vector<uint8_t> bar = Glyph('I', GGO_BITMAP, &gm);
  // The same 32-bit row alignment as in Render, worked out from the returned box.
  const int pitch = (static_cast<int>(gm.gmBlackBoxX) + 31) / 32 * 4;
  for (UINT y = 0; y < gm.gmBlackBoxY; ++y) {
    for (UINT x = 0; x < gm.gmBlackBoxX; ++x) ASSERT_TRUE(bar[y * pitch + x / 8] & (0x80 >> (x % 8))) << x << "," << y;
  }
  for (auto [format, top] : {std::pair<UINT, int>{GGO_GRAY4_BITMAP, 16}, {GGO_GRAY8_BITMAP, 64}, {GGO_GRAY2_BITMAP, 4}}) {
    std::vector<uint8_t> grey = Glyph('I', format, &gm);
    // A pixel the bar covers completely has to reach the top level, which also shows that the
    // scale was not cut one short.
    EXPECT_EQ(*std::max_element(grey.begin(), grey.end()), top);
  }
}

// GDI steps a glyph by one hinted advance at a size whatever bitmap format is
// asked, and measures text by the same advances: FreeType's advance of the
// outline load hinted for the grey target. (The monochrome target's hinting
// narrows some of these glyphs by a pixel at these sizes.)
TEST_F(Gdi32Font, EveryFormatAndTheTextExtentShareOneAdvance) {
  FtFace dejavu(fonttest::kDejaVuSans);
  FT_Face face = dejavu.Get();
  ASSERT_NE(face, nullptr);
  // The text holds pairs such as A V that this font kerns. The extent must still be the plain sum
  // of advances, so applying kerning there would break the last check.
  const std::u16string text = u"Hello, World! AVAWAY Ty fj 0123 Lorem ipsum dolor sit amet";
  for (int height : {-11, -13, -16, 16, 19, -23}) {
    SCOPED_TRACE(height);
    Use(u"DejaVu Sans", height);
    // The size is set once per height and stays in force for the glyph loads below.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(dejavu.PpemOf(height))), 0);
    int total = 0;
    for (char16_t c : text) {
      ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP), 0);
      const int advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
      // Each advance is rounded before it is added, so the total is a sum of whole pixels, as the
      // pen moves.
      total += advance;
      for (UINT format : {GGO_METRICS, GGO_BITMAP, GGO_GRAY2_BITMAP, GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP}) {
        GLYPHMETRICS gm{};
        // For GGO_METRICS the size is 0, so Glyph() makes no second call and gm comes from the
        // size query alone.
        Glyph(c, format, &gm);
        EXPECT_EQ(gm.gmCellIncX, advance) << "'" << static_cast<char>(c) << "' format " << format;
      }
    }
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &extent));
    EXPECT_EQ(extent.cx, total);
  }
}

// Walks through the answers a caller has to tell apart: size 0 for success without bits, GDI_ERROR
// for failure, and the last error where a test pins the reason.
TEST_F(Gdi32Font, GlyphEdgeCasesAndFailures) {
  Use(u"KvTest Rect", -20);
  GLYPHMETRICS gm{};
  DWORD size = 0;
  // A space has no ink: size 0, a 1 x 1 box, its advance (250 units at 20 px).
  EXPECT_TRUE(Glyph(' ', GGO_GRAY8_BITMAP, &gm, &size).empty());
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_EQ(gm.gmBlackBoxY, 1u);
  EXPECT_EQ(gm.gmCellIncX, 5);

  // A character the font lacks is glyph 0, as by index.
  GLYPHMETRICS byIndex{};
  std::vector<uint8_t> missing = Glyph(u'Z', GGO_BITMAP, &gm);
  EXPECT_EQ(Glyph(0, GGO_BITMAP | GGO_GLYPH_INDEX, &byIndex), missing);
  EXPECT_EQ(std::memcmp(&gm, &byIndex, sizeof gm), 0);

  // Short buffers, outline formats, indices past the face, foreign DCs.
  size = GetGlyphOutlineW(dc_, 'I', GGO_BITMAP, &gm, 0, nullptr, &kIdentity);
  ASSERT_NE(size, GDI_ERROR);
  std::vector<uint8_t> buffer(size);
  // One byte too few must fail outright instead of returning a truncated bitmap.
  EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', GGO_BITMAP, &gm, size - 1, buffer.data(), &kIdentity), GDI_ERROR);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  for (UINT format : {GGO_NATIVE, GGO_BEZIER}) {
    EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', format, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(kernel32::GetLastError(), ERROR_NOT_SUPPORTED);
  }
  FtFace rect(fonttest::FontFolder::Get().RectFont());
  // Glyph indices run from 0 to num_glyphs - 1. This call asks for the first index past the end
  // and the next one for the last valid index, which pins the limit from both sides.
  EXPECT_EQ(GetGlyphOutlineW(dc_, static_cast<UINT>(rect->num_glyphs), GGO_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &kIdentity),
            GDI_ERROR);
  EXPECT_NE(GetGlyphOutlineW(dc_, static_cast<UINT>(rect->num_glyphs - 1), GGO_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &kIdentity),
            GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(reinterpret_cast<HDC>(0x1234), 'I', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_INVALID_HANDLE);
  // The matrix is required: a null one is an error and is not taken as the identity.
  EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', GGO_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', 9, &gm, 0, nullptr, &kIdentity), GDI_ERROR);

  // GGO_METRICS: the box and advance alone.
  GLYPHMETRICS bitmap{}, metrics{};
  Glyph('I', GGO_GRAY8_BITMAP, &bitmap);
  // Here 0 is success, with the metrics filled in, so callers must compare with GDI_ERROR and not
  // with zero.
  EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', GGO_METRICS, &metrics, 0, nullptr, &kIdentity), 0u);
  EXPECT_EQ(std::memcmp(&bitmap, &metrics, sizeof bitmap), 0);

  // A matrix that doubles x doubles the bar's box and advance.
  MAT2 wide = kIdentity;
  // eM11 scales x. The rest stays the identity, so the height must not change.
  wide.eM11.value = 2;
  GLYPHMETRICS plain{}, doubled{};
  Glyph('I', GGO_BITMAP, &plain);
  ASSERT_NE(GetGlyphOutlineW(dc_, 'I', GGO_BITMAP, &doubled, 0, nullptr, &wide), GDI_ERROR);
  EXPECT_EQ(doubled.gmBlackBoxX, plain.gmBlackBoxX * 2);
  EXPECT_EQ(doubled.gmCellIncX, plain.gmCellIncX * 2);
  EXPECT_EQ(doubled.gmBlackBoxY, plain.gmBlackBoxY);
  // A matrix no glyph needs (30,000 times as wide) fails rather than
  // allocating gigabytes.
  MAT2 huge = kIdentity;
  // An em of 20 pixels would become 600,000 pixels each way, and at one byte per pixel a full em
  // box would need 360 billion bytes. The size query itself has to refuse this.
  huge.eM11.value = 30000;
  huge.eM22.value = 30000;
  EXPECT_EQ(GetGlyphOutlineW(dc_, 'I', GGO_GRAY8_BITMAP, &doubled, 0, nullptr, &huge), GDI_ERROR);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// The same regular face is asked for bold and then italic, so the DC has to derive both styles
// from the outline. Bold widens the advance as well as the box, while italic leaves the advance
// alone.
TEST_F(Gdi32Font, SyntheticBoldAndItalic) {
  FtFace rect(fonttest::FontFolder::Get().RectFont());
  Use(u"KvTest Rect", -48);
  GLYPHMETRICS regular{}, bold{}, italic{};
  Glyph('I', GGO_GRAY8_BITMAP, &regular);
  Use(u"KvTest Rect", -48, FW_BOLD);
  Glyph('I', GGO_GRAY8_BITMAP, &bold);
  EXPECT_EQ(Metrics().tmWeight, FW_BOLD);
  // FT_Outline_EmboldenXY by ppem / 24 = 2 px: the box and advance grow by it.
  FT_Set_Pixel_Sizes(rect.Get(), 0, 48);
  FT_Load_Glyph(rect.Get(), FT_Get_Char_Index(rect.Get(), 'I'), FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
  // The strength is in 1/64 pixel: 48 * 64 / 24 = 128, or 2 px. The y strength of 0 keeps the
  // height as it was.
  FT_Outline_EmboldenXY(&rect->glyph->outline, 48 * 64 / 24, 0);
  FT_Render_Glyph(rect->glyph, FT_RENDER_MODE_NORMAL);
  EXPECT_EQ(bold.gmBlackBoxX, rect->glyph->bitmap.width);
  EXPECT_EQ(bold.gmCellIncX, regular.gmCellIncX + 2);
  Use(u"KvTest Rect", -48, 0, DEFAULT_CHARSET, TRUE);
  Glyph('I', GGO_GRAY8_BITMAP, &italic);
  // In integer arithmetic 48 * 700 / 1000 is 33 and 33 * 2 / 10 is 6, so the slanted box must be
  // more than 6 pixels wider than the upright one.
  EXPECT_GT(italic.gmBlackBoxX, regular.gmBlackBoxX + 48 * 700 / 1000 * 2 / 10) << "sheared by 0.2126";
  EXPECT_EQ(italic.gmCellIncX, regular.gmCellIncX);
}

TEST_F(Gdi32Font, RangesAndKerningPairs) {
  Use(u"ＭＳ ゴシック", 16);
  DWORD size = GetFontUnicodeRanges(dc_, nullptr);
  // GLYPHSET already has room for one range, so a larger size means that the face has several.
  ASSERT_GT(size, sizeof(GLYPHSET));
  std::vector<uint8_t> block(size);
  auto* set = reinterpret_cast<GLYPHSET*>(block.data());
  ASSERT_EQ(GetFontUnicodeRanges(dc_, set), size);
  EXPECT_EQ(set->cbThis, size);
  // A range covers wcLow up to, but not including, wcLow + cGlyphs: a low of 'A' with two glyphs
  // holds A and B, not C. The sum is computed as int, so a range ending at 0xFFFF does not wrap
  // around.
  auto covers = [&](WCHAR c) {
    for (DWORD i = 0; i < set->cRanges; ++i) {
      if (c >= set->ranges[i].wcLow && c < set->ranges[i].wcLow + set->ranges[i].cGlyphs) return true;
    }
    return false;
  };
  EXPECT_TRUE(covers(u'あ'));
  EXPECT_TRUE(covers(u'A'));
  EXPECT_FALSE(covers(0xFFFF));

  // The rectangle font's ranges are exactly its cmap's BMP runs.
  Use(u"KvTest Rect", 16);
  size = GetFontUnicodeRanges(dc_, nullptr);
  block.assign(size, 0);
  // assign may move the storage, so the pointer has to be taken again. The covers lambda holds set
  // by reference and would follow it.
  set = reinterpret_cast<GLYPHSET*>(block.data());
  ASSERT_EQ(GetFontUnicodeRanges(dc_, set), size);
  ASSERT_EQ(set->cRanges, 4u);  // space, A-B, I, V
  EXPECT_EQ(set->cGlyphsSupported, 5u);
  EXPECT_EQ(set->ranges[0].wcLow, u' ');
  EXPECT_EQ(set->ranges[1].wcLow, u'A');
  EXPECT_EQ(set->ranges[1].cGlyphs, 2);

  // Its one pair: A V, -100 units at 20 px = -2.
  Use(u"KvTest Rect", -20);
  // A null array asks for the number of pairs; the next call fetches them.
  ASSERT_EQ(GetKerningPairsW(dc_, 0, nullptr), 1u);
  KERNINGPAIR pair{};
  ASSERT_EQ(GetKerningPairsW(dc_, 1, &pair), 1u);
  EXPECT_EQ(pair.wFirst, u'A');
  EXPECT_EQ(pair.wSecond, u'V');
  EXPECT_EQ(pair.iKernAmount, -2);

  // DejaVu Sans: (A, V) is negative and FreeType's unscaled value scaled.
  FtFace dejavu(fonttest::kDejaVuSans);
  FT_Vector unscaled{};
  // The unscaled mode returns font units, so no pixel size has to be set on this face first; Scale
  // brings the value to 40 pixels per em below.
  FT_Get_Kerning(dejavu.Get(), FT_Get_Char_Index(dejavu.Get(), 'A'), FT_Get_Char_Index(dejavu.Get(), 'V'),
                 FT_KERNING_UNSCALED, &unscaled);
  Use(u"DejaVu Sans", -40);
  DWORD count = GetKerningPairsW(dc_, 0, nullptr);
  ASSERT_GT(count, 100u);
  std::vector<KERNINGPAIR> pairs(count);
  ASSERT_EQ(GetKerningPairsW(dc_, count, pairs.data()), count);
  auto av = std::find_if(pairs.begin(), pairs.end(), [](const KERNINGPAIR& p) { return p.wFirst == u'A' && p.wSecond == u'V'; });
  ASSERT_NE(av, pairs.end());
  EXPECT_LT(av->iKernAmount, 0);
  EXPECT_EQ(av->iKernAmount, dejavu.Scale(unscaled.x, 40));
  // The return value is the number of pairs written, here 3, and not the total.
  EXPECT_EQ(GetKerningPairsW(dc_, 3, pairs.data()), 3u) << "a short array takes what fits";
}

// Gathers what an enumeration reports. The vectors are parallel: one index describes the same face
// in each of them. StopAfter is the number of faces after which to end, and 0 sets no limit.
struct Listing {
  std::vector<std::u16string> Names, Scripts;
  std::vector<DWORD> Types;
  std::vector<BYTE> Charsets;
  int StopAfter = 0;
};
// EnumFontFamiliesExW passes the start of a larger ENUMLOGFONTEXW as its LOGFONTW pointer, so the
// cast reaches the full name and the script. The listing travels through the LPARAM.
int CALLBACK Collect(const LOGFONTW* log, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* l = reinterpret_cast<Listing*>(data);
  const auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(log);
  l->Names.push_back(elf->elfFullName);
  l->Scripts.push_back(elf->elfScript);
  l->Types.push_back(type);
  l->Charsets.push_back(log->lfCharSet);
  // Returning 0 ends the enumeration. With StopAfter at 2 the first face returns 1 and the second
  // returns 0, so two names are kept.
  return l->StopAfter != 0 && static_cast<int>(l->Names.size()) >= l->StopAfter ? 0 : 1;
}
// An empty name asks for the families in general, and DEFAULT_CHARSET for any character set. The
// callback runs before EnumFontFamiliesExW returns, so handing it the address of a local is sound.
Listing List(HDC dc, const char16_t* name, BYTE charset, int stopAfter = 0) {
  LOGFONTW query{};
  query.lfCharSet = charset;
  // The terminator is not copied; the zeroed query supplies it. The name therefore has to be
  // shorter than LF_FACESIZE.
  for (int i = 0; name[i] != 0; ++i) query.lfFaceName[i] = name[i];
  Listing l;
  l.StopAfter = stopAfter;
  EnumFontFamiliesExW(dc, &query, Collect, reinterpret_cast<LPARAM>(&l), 0);
  return l;
}

TEST_F(Gdi32Font, FamilyListing) {
  Listing japanese = List(dc_, u"", SHIFTJIS_CHARSET);
  ASSERT_EQ(japanese.Names.size(), 1u) << "IPAGothic is the folder's one Japanese face";
  EXPECT_EQ(japanese.Names[0], u"IPAゴシック");
  EXPECT_EQ(japanese.Scripts[0], u"日本語");
  EXPECT_EQ(japanese.Types[0], static_cast<DWORD>(TRUETYPE_FONTTYPE));

  Listing all = List(dc_, u"", DEFAULT_CHARSET);
  auto has = [](const Listing& l, const std::u16string& n) { return std::find(l.Names.begin(), l.Names.end(), n) != l.Names.end(); };
  EXPECT_TRUE(has(all, u"DejaVu Sans"));
  EXPECT_TRUE(has(all, u"KvTest Rect"));
  // This face exists only as a file to be loaded from memory, so the configured folder must not
  // offer it.
  EXPECT_FALSE(has(all, u"KvMemory Rect"));
  auto terminus = std::find(all.Names.begin(), all.Names.end(), u"Terminus");
  ASSERT_NE(terminus, all.Names.end());
  // The position in Names is used to look up the type in the parallel vector.
  EXPECT_EQ(all.Types[static_cast<size_t>(terminus - all.Names.begin())], static_cast<DWORD>(RASTER_FONTTYPE));
  for (const std::u16string& n : all.Names) EXPECT_NE(n[0], u'@');
  EXPECT_EQ(List(dc_, u"", DEFAULT_CHARSET, 2).Names.size(), 2u) << "0 stops the listing";

  // Names match in any case and language; aliases report the asked name.
  for (const char16_t* name : {u"ＭＳ ゴシック", u"ms gothic", u"IPAゴシック", u"ipagothic", u"DEJAVU SANS"}) {
    Listing named = List(dc_, name, DEFAULT_CHARSET);
    ASSERT_FALSE(named.Names.empty()) << static_cast<int>(name[0]);
    EXPECT_EQ(named.Names[0], std::u16string(name));
  }
  EXPECT_EQ(List(dc_, u"ＭＳ ゴシック", SHIFTJIS_CHARSET).Names.size(), 1u);
  // The face exists but does not serve this character set, and the filter applies to named queries
  // too.
  EXPECT_TRUE(List(dc_, u"DejaVu Sans", SHIFTJIS_CHARSET).Names.empty());
  // The @ form can be created, as other tests do, but it is not enumerated.
  EXPECT_TRUE(List(dc_, u"@ＭＳ ゴシック", DEFAULT_CHARSET).Names.empty());
  EXPECT_TRUE(List(dc_, u"No Such Face", DEFAULT_CHARSET).Names.empty());
}

TEST_F(Gdi32Font, MemoryFontsAreFoundByNameUntilRemoved) {
  std::ifstream file(fonttest::FontFolder::Get().MemoryFont(), std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  DWORD count = 0;
  HANDLE added = AddFontMemResourceEx(image.data(), static_cast<DWORD>(image.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(count, 1u);
  std::fill(image.begin(), image.end(), 0);  // the platform keeps its own copy

  // The memory face: 1000 units, winAscent 800 -> ascent 40 at a cell of 50;
  // five characters.
  auto glyphsOfFont = [&] {
    // The vector is sized by the query and then filled. The count serves as a fingerprint of the
    // face behind the selected font: 5 for the memory face, more for a fallback.
    std::vector<uint8_t> set(GetFontUnicodeRanges(dc_, nullptr));
    GetFontUnicodeRanges(dc_, reinterpret_cast<GLYPHSET*>(set.data()));
    return reinterpret_cast<GLYPHSET*>(set.data())->cGlyphsSupported;
  };
  // The handle is kept so that this font can be selected again after the resource is removed.
  HFONT memory = Use(u"KvMemory Rect", 50);
  EXPECT_EQ(Metrics().tmAscent, 40);
  EXPECT_EQ(glyphsOfFont(), 5u);
  EXPECT_EQ(Metrics().tmCharSet, ANSI_CHARSET);
  EXPECT_TRUE(List(dc_, u"KvMemory Rect", DEFAULT_CHARSET).Names.empty()) << "never listed";

  EXPECT_TRUE(RemoveFontMemResourceEx(added));
  // The first removal used up the handle, so a second one has to fail.
  EXPECT_FALSE(RemoveFontMemResourceEx(added));
  // The font made before still draws from its copy; a new one finds another face.
  GLYPHMETRICS gm{};
  EXPECT_NE(GetGlyphOutlineW(dc_, 'I', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
  Use(u"KvMemory Rect", 50);
  EXPECT_GT(glyphsOfFont(), 5u) << "the language's best face";
  // Selecting directly leaves old_ alone, and TearDown still restores the DC's first object.
  SelectObject(dc_, memory);
  EXPECT_EQ(glyphsOfFont(), 5u);

  EXPECT_EQ(AddFontMemResourceEx(image.data(), static_cast<DWORD>(image.size()), nullptr, &count), nullptr) << "zeros are no font";
  // A null image fails even though the length is not zero.
  EXPECT_EQ(AddFontMemResourceEx(nullptr, 10, nullptr, &count), nullptr);
}

TEST_F(Gdi32Font, ObjectsSelectionAndStockFonts) {
  HFONT font = Use(u"@ＭＳ ゴシック", -12, FW_BOLD, SHIFTJIS_CHARSET);
  LOGFONTW log{};
  // Without a buffer the call reports the size it needs.
  EXPECT_EQ(GetObjectW(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
  ASSERT_EQ(GetObjectW(font, sizeof log, &log), static_cast<int>(sizeof(LOGFONTW)));
  EXPECT_EQ(std::u16string(log.lfFaceName), u"@ＭＳ ゴシック") << "as created";
  EXPECT_EQ(log.lfHeight, -12);
  EXPECT_EQ(log.lfWeight, FW_BOLD);
  EXPECT_EQ(log.lfCharSet, SHIFTJIS_CHARSET);
  // The refusal must leave the font intact, since it is selected again below and finally deleted
  // in TearDown.
  EXPECT_FALSE(DeleteObject(font)) << "selected";

  HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
  ASSERT_NE(stock, nullptr);
  // Getting the font back as the previous object confirms that the failed deletion did not
  // deselect it.
  EXPECT_EQ(SelectObject(dc_, stock), font);
  // Deletion reports success but has no effect: the stock font is still selected, and the metrics
  // read next depend on it.
  EXPECT_TRUE(DeleteObject(stock)) << "stock objects stay";
  TEXTMETRICW tm = Metrics();
  EXPECT_GT(tm.tmHeight, 10);
  // A new DC starts with the system font.
  HDC fresh = CreateCompatibleDC(nullptr);
  TEXTMETRICW system{};
  EXPECT_TRUE(GetTextMetricsW(fresh, &system));
  HGDIOBJ previous = SelectObject(fresh, font);
  EXPECT_EQ(previous, GetStockObject(SYSTEM_FONT));
  // The font must leave this DC as well, or TearDown could not delete it.
  SelectObject(fresh, previous);
  DeleteDC(fresh);
}

TEST_F(Gdi32Font, CleanFailures) {
  EXPECT_EQ(CreateFontW(100000, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"IPAGothic"), nullptr);
  // The limit is tested on both sides: an em of 16385 pixels is refused, and 16384 on the next
  // line is accepted.
  EXPECT_EQ(CreateFontW(-16385, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"IPAGothic"), nullptr);
  HFONT largest = CreateFontW(-16384, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"IPAGothic");
  EXPECT_NE(largest, nullptr);
  DeleteObject(largest);
  // Unknown and empty names find the language's best face.
  Use(u"No Such Face", 16, 0, SHIFTJIS_CHARSET);
  EXPECT_EQ(Metrics().tmCharSet, SHIFTJIS_CHARSET);
  // The check is inside Use(), which expects a font even for an empty name.
  Use(u"", 16);
  TEXTMETRICW tm{};
  EXPECT_FALSE(GetTextMetricsW(reinterpret_cast<HDC>(0x77), &tm));
  EXPECT_FALSE(GetTextMetricsW(dc_, nullptr));
  SIZE size{};
  EXPECT_FALSE(GetTextExtentPoint32W(reinterpret_cast<HDC>(0x77), u"a", 1, &size));
  EXPECT_EQ(GetFontUnicodeRanges(reinterpret_cast<HDC>(0x77), nullptr), 0u);

  // No fonts configured: no font at all, and DCs have none to measure with.
  fonttest::FontFolder::Get().UseNoFonts();
  EXPECT_EQ(CreateFontW(16, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"IPAGothic"), nullptr);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_FILE_NOT_FOUND);
  HDC fresh = CreateCompatibleDC(nullptr);
  EXPECT_FALSE(GetTextMetricsW(fresh, &tm));
  DeleteDC(fresh);
  // dc_ still holds a font made earlier, yet the listing follows the current configuration and
  // finds nothing.
  EXPECT_TRUE(List(dc_, u"", DEFAULT_CHARSET).Names.empty());
  // The folder is shared through Get(), so its fonts are put back here. The checks above are
  // EXPECTs, which do not return early and skip this step.
  fonttest::FontFolder::Get().UseFonts();
}

TEST_F(Gdi32Font, NarrowFormsEqualWideForms) {
  // "ＭＳ ゴシック" and "あい" in code page 932.
  const char face932[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";
  // Two characters of two bytes each and a K: 5 bytes for 3 characters. The K also ends the hex
  // escape, which a letter from A to F would have extended.
  const char text932[] = "\x82\xa0\x82\xa2K";
  HFONT narrow = CreateFontA(-24, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, face932);
  ASSERT_NE(narrow, nullptr);
  // CreateFontA bypasses Use(), so the font is handed to the fixture by hand for deletion.
  fonts_.push_back(narrow);
  Use(u"ＭＳ ゴシック", -24, 0, SHIFTJIS_CHARSET);
  TEXTMETRICW wideMetrics = Metrics();
  // The narrow font is selected in either branch. Use() has normally set old_ by now, and the
  // comma expression then keeps that value instead of storing the wide font.
  old_ = old_ == nullptr ? SelectObject(dc_, narrow) : (SelectObject(dc_, narrow), old_);
  TEXTMETRICW narrowWide = Metrics();
  // The comparison stops at tmFirstChar, where the character fields begin: they are one byte wide
  // in the narrow structure and two in the wide one, so the layouts part there. tmCharSet lies
  // beyond that point and is checked separately.
  EXPECT_EQ(std::memcmp(&wideMetrics, &narrowWide, offsetof(TEXTMETRICW, tmFirstChar)), 0);
  TEXTMETRICA a{};
  ASSERT_TRUE(GetTextMetricsA(dc_, &a));
  EXPECT_EQ(std::memcmp(&a, &wideMetrics, offsetof(TEXTMETRICA, tmFirstChar)), 0);
  EXPECT_EQ(a.tmCharSet, wideMetrics.tmCharSet);

  LOGFONTA log{};
  ASSERT_EQ(GetObjectA(narrow, sizeof log, &log), static_cast<int>(sizeof(LOGFONTA)));
  EXPECT_STREQ(log.lfFaceName, face932);
  LOGFONTW logW{};
  GetObjectW(narrow, sizeof logW, &logW);
  EXPECT_EQ(std::u16string(logW.lfFaceName), u"ＭＳ ゴシック");

  GLYPHMETRICS gmA{}, gmW{};
  // A double-byte character is passed with its lead byte in the high half; 0x82 0xA0 are the first
  // two bytes of text932.
  DWORD sizeA = GetGlyphOutlineA(dc_, 0x82A0, GGO_GRAY8_BITMAP, &gmA, 0, nullptr, &kIdentity);
  DWORD sizeW = GetGlyphOutlineW(dc_, u'あ', GGO_GRAY8_BITMAP, &gmW, 0, nullptr, &kIdentity);
  EXPECT_NE(sizeA, GDI_ERROR);
  EXPECT_EQ(sizeA, sizeW);
  EXPECT_EQ(std::memcmp(&gmA, &gmW, sizeof gmA), 0);
  EXPECT_EQ(GetGlyphOutlineA(dc_, 'K', GGO_BITMAP, &gmA, 0, nullptr, &kIdentity),
            GetGlyphOutlineW(dc_, u'K', GGO_BITMAP, &gmW, 0, nullptr, &kIdentity));

  SIZE extentA{}, extentW{};
  // The narrow form counts bytes, 5, where the wide form counts characters, 3.
  EXPECT_TRUE(GetTextExtentPoint32A(dc_, text932, 5, &extentA));
  EXPECT_TRUE(GetTextExtentPoint32W(dc_, u"あいK", 3, &extentW));
  EXPECT_EQ(extentA.cx, extentW.cx);
  EXPECT_EQ(extentA.cy, extentW.cy);

  WCHAR glyphsA[4] = {}, glyphsW[4] = {};
  GCP_RESULTSA ra{};
  ra.lStructSize = sizeof ra;
  ra.lpGlyphs = glyphsA;
  // On input nGlyphs is the capacity and on return the number written. One slot more than needed
  // stays zero in both arrays, so they can be compared whole.
  ra.nGlyphs = 4;
  GCP_RESULTSW rw{};
  rw.lStructSize = sizeof rw;
  rw.lpGlyphs = glyphsW;
  rw.nGlyphs = 4;
  EXPECT_EQ(GetCharacterPlacementA(dc_, text932, 5, 0, &ra, GCP_GLYPHSHAPE),
            GetCharacterPlacementW(dc_, u"あいK", 3, 0, &rw, GCP_GLYPHSHAPE));
  EXPECT_EQ(ra.nGlyphs, 3u);
  EXPECT_EQ(std::memcmp(glyphsA, glyphsW, sizeof glyphsA), 0);

  // The listing's narrow names are the wide ones in code page 932.
  LOGFONTA query{};
  query.lfCharSet = SHIFTJIS_CHARSET;
  std::vector<std::string> names;
  // The lambda captures nothing, which lets it convert to the plain callback pointer; the vector
  // goes through the LPARAM instead.
  EnumFontFamiliesExA(dc_, &query, [](const LOGFONTA* l, const TEXTMETRICA*, DWORD, LPARAM data) -> int {
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(reinterpret_cast<const char*>(reinterpret_cast<const ENUMLOGFONTEXA*>(l)->elfFullName));
    return 1;
  }, reinterpret_cast<LPARAM>(&names), 0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "IPA\x83\x53\x83\x56\x83\x62\x83\x4e");
}

// Four threads create, measure and delete fonts while this thread keeps drawing from its own DC.
// Each thread uses its own DC and fonts, so what they share is the font code beneath.
TEST_F(Gdi32Font, ThreadsCreateFontsWhileTheMainThreadRenders) {
  Use(u"ＭＳ ゴシック", -32);
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads run. stop and made
    // are shared by reference and outlive the threads, which are joined below.
    workers.emplace_back([&, t] {
      const char16_t* names[] = {u"ＭＳ ゴシック", u"DejaVu Sans", u"KvTest Rect", u"ＭＳ Ｐゴシック"};
      HDC dc = CreateCompatibleDC(nullptr);
      for (int i = 0; i < 40 && !stop; ++i) {
        // Heights run from -10 to -39 and names rotate through the four faces, both offset by t,
        // so the threads ask for different fonts at the same step: at i = 0, thread 3 starts with
        // -13 and the fourth name.
        HFONT font = CreateFontW(-(10 + (i + t) % 30), 0, 0, 0, (i % 2) ? FW_BOLD : 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                 names[(i + t) % 4]);
        if (font == nullptr) continue;
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW tm{};
        GLYPHMETRICS gm{};
        // A pass counts only if both calls succeed. Letters the face lacks still draw, as glyph 0.
        if (GetTextMetricsW(dc, &tm) && GetGlyphOutlineW(dc, u'A' + i % 26, GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity) != GDI_ERROR) {
          ++made;
        }
        SelectObject(dc, old);
        DeleteObject(font);
      }
      DeleteDC(dc);
    });
  }
  std::vector<uint8_t> buffer(64 * 64);
  int rendered = 0;
  for (int i = 0; i < 2000; ++i) {
    GLYPHMETRICS gm{};
    // The 2000 passes go through 500 codes four times, so glyphs are asked for again while the
    // other threads add and remove fonts.
    UINT code = 0x4E00 + static_cast<UINT>(i % 500);
    DWORD size = GetGlyphOutlineW(dc_, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    ASSERT_NE(size, GDI_ERROR);
    ASSERT_LE(size, buffer.size());
    ASSERT_EQ(GetGlyphOutlineW(dc_, code, GGO_GRAY8_BITMAP, &gm, size, buffer.data(), &kIdentity), size);
    ++rendered;
  }
  // Set before joining, so that workers still in their loops finish the current font and leave.
  stop = true;
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(rendered, 2000);
  // The workers make no assertions themselves; this count shows that their calls did get through.
  EXPECT_GT(made.load(), 0);
}

}  // namespace
