// Fonts made from installed faces through gdi32: metrics after the height
// correction, cells rasterised from GetGlyphOutlineW, substitution across
// faces, face listings, fonts registered from memory and device rebuilds.
// The fonts come from a private fontconfig folder (IPAGothic, DejaVu Sans,
// Terminus and a rectangle font made at test time).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../platform/FontTestSupport.h"
#include "FontTestSupport.h"
#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvSystem.h"
#include "KvWinAPI.h"

namespace {

class SystemFontTest : public FontTest {
 public:
  static void SetUpTestSuite() {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUpTestSuite();
  }
  void SetUp() override {
    ASSERT_TRUE(fonttest::FontFolder::Get().Ready());
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUp();
  }

  static FontHandleData* Make(const char16_t* face, int size, int type, int edge = -1) {
    const int handle = CreateFontToHandleW(face, size, -1, type, -1, edge, 0, -1);
    return handle < 0 ? nullptr : Font_CheckHandle(handle);
  }

  // The glyph as gdi32 gives it for the font's own GDI font.
  static std::vector<uint8_t> Outline(FontHandleData* font, uint32_t code, UINT format, GLYPHMETRICS* gm) {
    HDC dc = gdi32::CreateCompatibleDC(nullptr);
    HGDIOBJ old = gdi32::SelectObject(dc, font->platform->font);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    const DWORD size = gdi32::GetGlyphOutlineW(dc, code, format, gm, 0, nullptr, &identity);
    std::vector<uint8_t> bytes(size == GDI_ERROR ? 0 : size);
    if (!bytes.empty()) gdi32::GetGlyphOutlineW(dc, code, format, gm, size, bytes.data(), &identity);
    gdi32::SelectObject(dc, old);
    gdi32::DeleteDC(dc);
    return bytes;
  }
};

TEST_F(SystemFontTest, DefaultCreationResolvesMsGothicToIpaGothicWithTheCorrectedHeight) {
  const int handle = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1, 0, -1);
  ASSERT_GE(handle, 0);
  FontHandleData* font = Font_CheckHandle(handle);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->metrics.size, 16);
  EXPECT_EQ(font->metrics.thickness, 6);
  EXPECT_EQ(font->type, 0);
  EXPECT_EQ(font->edgeSize, 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(font->faceNameW)), u"ＭＳ ゴシック");
  // gdi32 stands IPAGothic behind the name.
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  HGDIOBJ old = gdi32::SelectObject(dc, font->platform->font);
  std::shared_ptr<gdi32::GdiFont> gdiFont = gdi32::Gdi32_FontOfDC(dc);
  gdi32::SelectObject(dc, old);
  gdi32::DeleteDC(dc);
  ASSERT_NE(gdiFont, nullptr);
  EXPECT_STREQ(gdiFont->Face->Face->family_name, "IPAGothic");
  // One pixel of leading at cell 16: the second pass asks for cell 17.
  EXPECT_EQ(font->metrics.height, 18);
  EXPECT_EQ(font->metrics.ascent, 15);
  EXPECT_EQ(font->metrics.extraHeight, 1);
  EXPECT_EQ(font->metrics.maxWidth, 24);  // the cell size S
  EXPECT_EQ(font->cache.slotCount, 327680 / (24 * 24));
  EXPECT_EQ(font->cache.softBits, 1u);
}

TEST_F(SystemFontTest, SupersampledTypesAreMadeAtTheirFactorAndDividedBack) {
  FontHandleData* font = Make(u"ＭＳ ゴシック", 16, KV_FONTTYPE_ANTIALIASING_8X8);
  ASSERT_NE(font, nullptr);
  // Cell 128, then 137 after the correction: (137 - 128) / 8 = 1.
  EXPECT_EQ(font->metrics.extraHeight, 1);
  EXPECT_EQ(font->metrics.height, 18);
  EXPECT_EQ(font->metrics.ascent, 14);
  EXPECT_EQ(font->cache.softBits, 8u);
}

TEST_F(SystemFontTest, WithoutHeightCorrectionThereIsNoSecondPass) {
  FontCreateParams params;
  Font_InitCreateParams(&params);
  params.noHeightCorrection = 1;
  const int handle = Font_CreateWithParams(&params, u"ＭＳ ゴシック", 16, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_GE(handle, 0);
  FontHandleData* font = Font_CheckHandle(handle);
  EXPECT_EQ(font->metrics.extraHeight, 0);
}

TEST_F(SystemFontTest, CellsEqualTheGlyphBitmapsOfGdi) {
  struct Case {
    int type;
    UINT format;
  } cases[] = {{KV_FONTTYPE_NORMAL, GGO_BITMAP}, {KV_FONTTYPE_ANTIALIASING, GGO_GRAY4_BITMAP}};
  for (const Case& c : cases) {
    FontHandleData* font = Make(u"DejaVu Sans", 20, c.type);
    ASSERT_NE(font, nullptr) << c.type;
    for (uint32_t code : {u'A', u'g', u'%', u'W'}) {
      GlyphCacheEntry* entry = Font_FindGlyph(font, code, 0, nullptr, nullptr, nullptr, 1);
      ASSERT_NE(entry, nullptr) << code;
      GLYPHMETRICS gm{};
      std::vector<uint8_t> bytes = Outline(font, code, c.format, &gm);
      ASSERT_FALSE(bytes.empty());
      const int w = static_cast<int>(gm.gmBlackBoxX);
      const int rowBytes = c.format == GGO_BITMAP ? (w + 7) / 8 : w;
      const int pitch = (rowBytes + 3) / 4 * 4;
      const int h = static_cast<int>(bytes.size()) / pitch;
      EXPECT_EQ(entry->width, w);
      EXPECT_EQ(entry->height, h);
      EXPECT_EQ(entry->advance, gm.gmCellIncX);
      EXPECT_EQ(entry->drawX, gm.gmptGlyphOrigin.x);
      const int S = font->metrics.maxWidth;
      for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
          int expected = 0;
          if (x < w && y < h) {
            if (c.format == GGO_BITMAP) {
              expected = (bytes[y * pitch + x / 8] >> (7 - (x & 7))) & 1;
            } else {
              const int level = bytes[y * pitch + x];  // 0-16
              expected = level > 0 ? level - 1 : 0;
            }
          }
          ASSERT_EQ(SoftCell(font, entry->slot, x, y), expected) << "type " << c.type << " '" << char(code) << "' " << x
                                                                 << "," << y;
        }
    }
  }
}

// A glyph advances by one hinted amount at a size, plain or anti-aliased:
// FreeType's advance of the outline load hinted for the grey target at the
// GDI font's size (plus the edge on both sides for edge types). So a text
// measures the same plain and anti-aliased.
TEST_F(SystemFontTest, EveryTypeAdvancesAGlyphByFreeTypesHintedAdvance) {
  fonttest::FtFace dejavu(fonttest::kDejaVuSans);
  FT_Face face = dejavu.Get();
  ASSERT_NE(face, nullptr);
  const std::u16string text = u"Hello, World! AVAWAY Ty fj 0123 Lorem ipsum dolor sit amet";
  for (int size : {12, 16, 21}) {
    int widths[4];
    const int types[4] = {KV_FONTTYPE_NORMAL, KV_FONTTYPE_EDGE, KV_FONTTYPE_ANTIALIASING,
                          KV_FONTTYPE_ANTIALIASING_EDGE};
    for (int t = 0; t < 4; t++) {
      SCOPED_TRACE(testing::Message() << "size " << size << " type " << types[t]);
      const int handle = CreateFontToHandleW(u"DejaVu Sans", size, 4, types[t], -1, -1, 0, -1);
      ASSERT_GE(handle, 0);
      FontHandleData* font = Font_CheckHandle(handle);
      LOGFONTW log{};  // the height the library asked of GDI
      ASSERT_EQ(gdi32::GetObjectW(font->platform->font, sizeof log, &log), static_cast<int>(sizeof log));
      ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(dejavu.PpemOf(log.lfHeight))), 0);
      for (char16_t c : text) {
        ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP), 0);
        const GlyphCacheEntry* entry = Font_FindGlyph(font, c, 0, nullptr, nullptr, nullptr, 1);
        ASSERT_NE(entry, nullptr) << static_cast<char>(c);
        const int edge = (types[t] & KV_FONTTYPE_EDGE) ? font->edgeSize : 0;  // an edge widens both sides
        EXPECT_EQ(entry->advance, ((face->glyph->advance.x + 32) >> 6) + 2 * edge) << "'" << static_cast<char>(c) << "'";
      }
      widths[t] = MeasureTextWithFontW(text.data(), static_cast<int>(text.size()), -1, handle, 0);
    }
    EXPECT_EQ(widths[2], widths[0]) << size;  // plain and anti-aliased
    EXPECT_EQ(widths[3], widths[1]) << size;  // the same with an edge
  }
}

TEST_F(SystemFontTest, KerningPairsAreSortedAndScaled) {
  FontHandleData* font = Make(u"DejaVu Sans", 32, KV_FONTTYPE_NORMAL);
  ASSERT_NE(font, nullptr);
  ASSERT_GT(font->metrics.kerningCount, 0u);
  for (uint32_t i = 1; i < font->metrics.kerningCount; i++) {
    const KerningPair& a = font->kerning[i - 1];
    const KerningPair& b = font->kerning[i];
    ASSERT_LE((uint64_t{a.first} << 16) | a.second, (uint64_t{b.first} << 16) | b.second) << i;
  }
  int amount = 0;
  ASSERT_EQ(GetKerningPairAmountWithFontW(u"AV", &amount, font->header.Handle), 0);
  EXPECT_LT(amount, 0);
}

TEST_F(SystemFontTest, MissingCharactersComeFromTheSubstituteFont) {
  FontHandleData* latin = Make(u"DejaVu Sans", 16, KV_FONTTYPE_NORMAL);
  FontHandleData* japanese = Make(u"ＭＳ ゴシック", 16, KV_FONTTYPE_NORMAL);
  ASSERT_NE(latin, nullptr);
  ASSERT_NE(japanese, nullptr);
  ASSERT_NE(latin->platform->unicodeRanges, nullptr);
  ASSERT_EQ(AddSubstituteFont(latin->header.Handle, japanese->header.Handle, 2, 3), 0);
  FontHandleData* from = nullptr;
  int dx = 0, dy = 0;
  GlyphCacheEntry* entry = Font_FindGlyph(latin, 0x3042, 0, &from, &dx, &dy, 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(from, japanese);
  EXPECT_EQ(dx, 2);
  EXPECT_EQ(dy, 3);
  entry = Font_FindGlyph(latin, 'A', 0, &from, &dx, &dy, 1);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(from, latin);
}

TEST_F(SystemFontTest, FaceListingsAndChecks) {
  EXPECT_EQ(FontFaceExistsW(u"DejaVu Sans", -1), 1);
  EXPECT_EQ(FontFaceExistsW(u"No Such Face At All", -1), 0);
  EXPECT_EQ(FontFaceExistsN("DejaVu Sans and more", 11, -1), 1);
  const int all = ListFontFacesW(nullptr, 0, 0);
  ASSERT_GE(all, 3);
  std::vector<WCHAR> names(64 * static_cast<size_t>(all));
  ASSERT_EQ(ListFontFacesW(names.data(), all, 0), all);
  for (int i = 0; i < all; i++) {
    EXPECT_NE(names[64 * static_cast<size_t>(i)], u'@');
    for (int j = 0; j < i; j++)
      EXPECT_NE(std::u16string(reinterpret_cast<const char16_t*>(&names[64 * static_cast<size_t>(i)])),
                std::u16string(reinterpret_cast<const char16_t*>(&names[64 * static_cast<size_t>(j)])));
  }
  EXPECT_EQ(ListFontFacesW(names.data(), 2, 0), 2);
  // The narrow listing of Japanese faces names IPAGothic in Shift-JIS.
  std::vector<char> narrow(64 * 64);
  const int japanese = ListFontFaces(narrow.data(), 64, 1);
  ASSERT_GT(japanese, 0);
  bool ipa = false;
  for (int i = 0; i < japanese; i++) ipa = ipa || std::strcmp(&narrow[64 * i], "IPA\x83\x53\x83\x56\x83\x62\x83\x4e") == 0;
  EXPECT_TRUE(ipa);
}

// Font object attempts as gdi32 sees them; the first `gFailingAttempts` fail,
// the others go to gdi32.
struct FontAttempt {
  std::u16string face;
  DWORD charSet, italic;
  bool operator==(const FontAttempt&) const = default;
};
std::vector<FontAttempt> gAttempts;
int gFailingAttempts = 0;
HFONT CreateFontRecorded(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  gAttempts.push_back({face != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(face)) : u"", charSet, italic});
  if (static_cast<int>(gAttempts.size()) <= gFailingAttempts) return nullptr;
  return gdi32::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                            outPrecision, clipPrecision, quality, pitchAndFamily, face);
}

// A named face is tried with its own charset, then DEFAULT_CHARSET, then
// SHIFTJIS_CHARSET; an unnamed one as MS Gothic with its charset, then
// upright with DEFAULT_CHARSET, then upright without a face. The first object
// made ends the attempts; when none is made each kind logs its message.
TEST_F(SystemFontTest, FontObjectFallbacksAndTheirMessages) {
  const std::u16string gothic = u"ＭＳ ゴシック";
  const std::vector<FontAttempt> named = {{u"DejaVu Sans", 129, 1}, {u"DejaVu Sans", 1, 1}, {u"DejaVu Sans", 128, 1}};
  const std::vector<FontAttempt> unnamed = {{gothic, 0, 1}, {gothic, 1, 0}, {u"", 1, 0}};
  struct Case {
    const char16_t* face;
    int charSet, failing;
    const std::vector<FontAttempt>* expected;
    const char* message;
  } cases[] = {
      {u"DejaVu Sans", 2, 3, &named, "指定のフォントの作成に失敗しました"},
      {u"DejaVu Sans", 2, 2, &named, nullptr},
      {u"DejaVu Sans", 2, 0, &named, nullptr},
      {nullptr, 5, 3, &unnamed, "フォントの作成に失敗しました"},
      {nullptr, 5, 1, &unnamed, nullptr},
  };
  auto previous = WinApi.CreateFontW;
  WinApi.CreateFontW = CreateFontRecorded;
  for (const Case& c : cases) {
    FontLogCapture log;
    gAttempts.clear();
    gFailingAttempts = c.failing;
    const int handle = CreateFontToHandleW(c.face, 16, -1, KV_FONTTYPE_NORMAL, c.charSet, -1, 1, -1);
    const size_t tried = std::min<size_t>(c.failing + 1, 3);
    ASSERT_GE(gAttempts.size(), tried) << c.failing;
    // A made font may take a second pass for its height: only the first is
    // compared.
    EXPECT_EQ(std::vector<FontAttempt>(gAttempts.begin(), gAttempts.begin() + static_cast<long>(tried)),
              std::vector<FontAttempt>(c.expected->begin(), c.expected->begin() + static_cast<long>(tried)))
        << c.failing;
    const std::string text = log.Read();
    if (c.message != nullptr) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(gAttempts.size(), 3u);
      EXPECT_EQ(CountIn(text, c.message), 1) << c.message;
      EXPECT_EQ(CountIn(text, "指定のフォントの作成に失敗しました"), c.face != nullptr ? 1 : 0);
    } else {
      EXPECT_GE(handle, 0) << c.failing;
      EXPECT_EQ(CountIn(text, "フォントの作成に失敗しました"), 0) << c.failing;
      DeleteFontHandle(handle);
    }
  }
  WinApi.CreateFontW = previous;
}

// A system reporting 100 distinct faces (and their vertical twins), so that
// a listing's own block has to grow past its first 64 names.
int CALLBACK ManyFaces(HDC, LOGFONTW*, FONTENUMPROCW callback, LPARAM data, DWORD) {
  for (int i = 0; i < 100; i++) {
    ENUMLOGFONTEXW face{};
    const std::string name = "Face " + std::to_string(i);
    face.elfFullName[0] = u'@';
    for (size_t k = 0; k < name.size(); k++) face.elfFullName[k + 1] = static_cast<WCHAR>(name[k]);
    if (callback(reinterpret_cast<const LOGFONTW*>(&face), nullptr, TRUETYPE_FONTTYPE, data) == 0) return 0;
    for (size_t k = 0; k <= name.size(); k++) face.elfFullName[k] = face.elfFullName[k + 1];
    if (callback(reinterpret_cast<const LOGFONTW*>(&face), nullptr, TRUETYPE_FONTTYPE, data) == 0) return 0;
  }
  return 1;
}

// Tracked allocation 0 of a listing without a caller's wide buffer is its
// first block of 64 names, allocation 1 the grown one: a listing that stops
// at 64 names never grows; one that needs to and cannot fails, in the wide
// and the narrow forms.
TEST_F(SystemFontTest, AListingWhoseBlockCannotGrowFails) {
  auto previous = WinApi.EnumFontFamiliesExW;
  WinApi.EnumFontFamiliesExW = ManyFaces;
  EXPECT_EQ(ListFontFacesW(nullptr, 0, 0), 100);
  std::vector<char> narrow(64 * 100);
  EXPECT_EQ(ListFontFaces(narrow.data(), 0, 0), 100);
  EXPECT_STREQ(&narrow[64 * 99], "Face 99");
  struct Case {
    int failing, maximum, expected;
    bool narrowForm;
  } cases[] = {{1, 64, 64, false}, {1, 65, -1, false}, {1, 0, -1, false}, {0, 0, -1, false},
               {1, 64, 64, true},  {1, 0, -1, true}};
  for (const Case& c : cases) {
    Memory_FailAllocation(c.failing);
    const int got = c.narrowForm ? ListFontFaces(narrow.data(), c.maximum, 0) : ListFontFacesW(nullptr, c.maximum, 0);
    Memory_FailAllocation(-1);
    EXPECT_EQ(got, c.expected) << c.failing << " " << c.maximum << " " << c.narrowForm;
  }
  // A caller's wide buffer needs no block of the listing's own.
  std::vector<WCHAR> names(64 * 100);
  Memory_FailAllocation(0);
  EXPECT_EQ(ListFontFacesW(names.data(), 0, 0), 100);
  Memory_FailAllocation(-1);
  WinApi.EnumFontFamiliesExW = previous;
}

TEST_F(SystemFontTest, AFontRegisteredFromMemoryIsFoundByItsFamilyName) {
  std::ifstream file(fonttest::FontFolder::Get().MemoryFont(), std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  HANDLE registered = RegisterFontMemory(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(registered, nullptr);
  // Private to the process: made by name, never listed.
  EXPECT_EQ(FontFaceExistsW(u"KvMemory Rect", -1), 0);
  FontHandleData* font = Make(u"KvMemory Rect", 16, KV_FONTTYPE_NORMAL);
  ASSERT_NE(font, nullptr);
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  HGDIOBJ old = gdi32::SelectObject(dc, font->platform->font);
  std::shared_ptr<gdi32::GdiFont> gdiFont = gdi32::Gdi32_FontOfDC(dc);
  gdi32::SelectObject(dc, old);
  gdi32::DeleteDC(dc);
  ASSERT_NE(gdiFont, nullptr);
  EXPECT_STREQ(gdiFont->Face->Face->family_name, "KvMemory Rect");
  EXPECT_EQ(UnregisterFontFile(registered), 0);
  EXPECT_EQ(UnregisterFontFile(registered), -1);
  EXPECT_EQ(RegisterFontFileW(u"/no/such/font.ttf"), nullptr);
}

TEST_F(SystemFontTest, RebuildKeepsHandlesSettingsAndTheDefault) {
  FontHandleData* font = Make(u"DejaVu Sans", 18, KV_FONTTYPE_EDGE, 2);
  ASSERT_NE(font, nullptr);
  const int handle = font->header.Handle;
  ASSERT_EQ(SetFontSpacing(3, handle), 0);
  ASSERT_EQ(SetFontLineSpacing(25, handle), 0);
  ASSERT_EQ(SetFontTextEncoding(KV_ENCODING_UTF8, handle), 0);
  int32_t lost = 0;
  ASSERT_EQ(RegisterFontLostFlag(handle, &lost), 0);
  const int defaultFont = EnsureDefaultFont();
  ASSERT_GE(defaultFont, 0);
  ASSERT_EQ(Font_RebuildAll(), 0);
  FontHandleData* again = Font_CheckHandle(handle);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->spacing, 3);
  EXPECT_EQ(again->lineSpacing, 25);
  EXPECT_EQ(QueryFontTextEncoding(handle), KV_ENCODING_UTF8);
  EXPECT_EQ(again->metrics.size, 18);
  EXPECT_EQ(again->edgeSize, 2);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(EnsureDefaultFont(), defaultFont);
  EXPECT_NE(Font_FindGlyph(again, 'Q', 0, nullptr, nullptr, nullptr, 1), nullptr);
}

TEST_F(SystemFontTest, NoInstalledFontsMakesCreationFailCleanly) {
  fonttest::FontFolder::Get().UseNoFonts();
  EXPECT_EQ(CreateFontToHandleW(u"DejaVu Sans", 16, -1, 0, -1, -1, 0, -1), -1);
  fonttest::FontFolder::Get().UseFonts();
}

}  // namespace

namespace {

TEST_F(SystemFontTest, CreationSettingsTable) {
  struct Case {
    int type, italic, forceAntialias, edge;
    int wantType, wantItalic, wantEdge;
  } cases[] = {
      {-1, -1, 0, -1, KV_FONTTYPE_NORMAL, 0xFF, 0},
      {-1, 0, 1, -1, KV_FONTTYPE_ANTIALIASING, 0, 0},
      {KV_FONTTYPE_EDGE, 0, 0, -1, KV_FONTTYPE_EDGE, 0, 1},
      {KV_FONTTYPE_NORMAL, 0, 0, 3, KV_FONTTYPE_NORMAL, 0, 0},  // no edge bit, no edge
      {KV_FONTTYPE_ANTIALIASING_EDGE, 1, 0, 5, KV_FONTTYPE_ANTIALIASING_EDGE, 1, 5},
  };
  for (const Case& c : cases) {
    SetAlwaysAntialiasFonts(c.forceAntialias);
    const int handle = CreateFontToHandleW(u"DejaVu Sans", 16, -1, c.type, -1, c.edge, c.italic, -1);
    SetAlwaysAntialiasFonts(0);
    ASSERT_GE(handle, 0) << c.type;
    FontHandleData* font = Font_CheckHandle(handle);
    EXPECT_EQ(font->type, c.wantType) << c.type;
    EXPECT_EQ(font->metrics.italic, c.wantItalic) << c.type;
    EXPECT_EQ(font->edgeSize, c.wantEdge) << c.type;
    if (c.wantEdge > 4) {
      EXPECT_NE(font->edgeKernel.pixels, nullptr);  // edges above 4 use a kernel
    }
    DeleteFontHandle(handle);
  }
  EXPECT_EQ(QueryFontTextEncoding(-2), -1);  // no default font made yet
}

TEST_F(SystemFontTest, QueuedCreationReturnsAtOnceAndAQueryWaits) {
  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  ASSERT_EQ(StartLoadThreads(4), 0);
  SetAsyncLoadMode(1);
  const int made = CreateFontToHandleW(u"DejaVu Sans", 20, -1, KV_FONTTYPE_ANTIALIASING, -1, -1, 0, -1);
  ASSERT_GE(made, 0);
  FontHandleData* font = Font_CheckHandle(made);  // waits for the job
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->metrics.size, 20);
  EXPECT_NE(Font_FindGlyph(font, 'x', 0, nullptr, nullptr, nullptr, 1), nullptr);
  fonttest::FontFolder::Get().UseNoFonts();
  const int failed = CreateFontToHandleW(u"DejaVu Sans", 20, -1, KV_FONTTYPE_NORMAL, -1, -1, 0, -1);
  SetAsyncLoadMode(0);
  ASSERT_GE(failed, 0) << "a queued creation hands out its handle at once";
  EXPECT_EQ(IsFontHandleValid(failed), 0);
  fonttest::FontFolder::Get().UseFonts();
  DeleteFontHandle(made);
  DeleteFontHandle(failed);
  StopLoadThreads();
  TermLoadSystem();
}

}  // namespace

namespace {

// Every allocation of a font's creation refused in turn (one refusal per
// try): each try gives -1, or a working font when the refused block was one
// the creation can do without; either way nothing is left behind once the
// font is deleted.
TEST_F(SystemFontTest, AllocationFailureSweepOverCreation) {
  // Made once first, so that lazily built tables and the face cache exist.
  const int warm = CreateFontToHandleW(u"DejaVu Sans", 18, -1, KV_FONTTYPE_EDGE, -1, 5, 0, -1);
  ASSERT_GE(warm, 0);
  DeleteFontHandle(warm);
  int failures = 0;
  for (int n = 0; n < 40; n++) {
    const int blocks = GetLiveBlockCount();
    const size_t objects = gdi32::Gdi32_LiveObjectCount();
    Memory_FailAllocation(n);
    const int handle = CreateFontToHandleW(u"DejaVu Sans", 18, -1, KV_FONTTYPE_EDGE, -1, 5, 0, -1);
    Memory_FailAllocation(-1);
    if (handle >= 0) {
      EXPECT_NE(Font_FindGlyph(Font_CheckHandle(handle), 'K', 0, nullptr, nullptr, nullptr, 1), nullptr) << n;
      DeleteFontHandle(handle);
    } else {
      EXPECT_EQ(handle, -1);
      failures++;
    }
    EXPECT_EQ(GetLiveBlockCount(), blocks) << "refusal " << n;
    EXPECT_EQ(gdi32::Gdi32_LiveObjectCount(), objects) << "refusal " << n;
  }
  EXPECT_GE(failures, 5) << "the creation allocates in several steps";
}

}  // namespace
