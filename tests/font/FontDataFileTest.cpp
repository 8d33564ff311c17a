// Font data files: files written by the tests' own script from the file
// layout (fontdata_files.py) load from a path, from memory and on a load
// worker, and draw the pixels the script put in; damaged and lying files fail
// cleanly. The built-in bitmap font stands in when no face can be made.
#include <cstdlib>
#include <string>
#include <vector>

#include "../platform/FontTestSupport.h"
#include "FontDataSupport.h"
#include "FontTestSupport.h"
#include "KvASyncLoad.h"
#include "KvSystem.h"

namespace {

using DataFileTest = FontTest;
using fontdata::ExpectGlyph;
using fontdata::GlyphOf;
using fontdata::ReadFile;
using fontdata::Screen;
std::string DataPath(const std::string& name) { return fontdata::Path(name); }

TEST_F(DataFileTest, EachFormatAndVersionDrawsTheStoredBitmaps) {
  struct Case {
    const char* file;
    int type, kerning;
  } cases[] = {
      {"v1_1bit.fntf", KV_FONTTYPE_NORMAL, -2},
      {"v1_4bit.fntf", KV_FONTTYPE_ANTIALIASING_4X4, 0},
      {"v1_8bit.fntf", KV_FONTTYPE_ANTIALIASING_8X8, 0},
      {"v0_1bit.fntf", KV_FONTTYPE_NORMAL, 0},
  };
  for (const Case& c : cases) {
    const int handle = LoadFontData(DataPath(c.file).c_str(), 0);
    ASSERT_GE(handle, 0) << c.file;
    FontHandleData* font = Font_CheckHandle(handle);
    EXPECT_EQ(font->type, c.type) << c.file;
    EXPECT_EQ(font->metrics.kerningCount, c.kerning ? 1u : 0u) << c.file;
    EXPECT_STREQ(QueryFontName(handle), "Test Face");
    MemImg_FillRaw(Screen(), nullptr, 0);
    // A, B (packed), C (A's shared bitmap), D (its second record: E's
    // bitmap), and U+1F600 (packed, above U+FFFF).
    const uint32_t white = MakeScreenColor(255, 255, 255);
    ASSERT_EQ(DrawTextWithFontW(10, 20, u"ABCD\U0001F600", -1, white, handle), 0) << c.file;
    int pen = 10;
    const uint32_t drawn[] = {'A', 'B', 'A', 'E', 0x1F600};
    for (int i = 0; i < 5; i++) {
      ExpectGlyph(drawn[i], pen, 20, c.file, (c.type & KV_FONTTYPE_ANTIALIASING) != 0);
      pen += GlyphOf(drawn[i]).advance + (i == 0 ? c.kerning : 0);
    }
    DeleteFontHandle(handle);
  }
}

TEST_F(DataFileTest, EdgeSizeSelectsTheTypeByFormat) {
  struct Case {
    const char* file;
    int edge, type;
  } cases[] = {
      {"v1_1bit.fntf", 3, KV_FONTTYPE_EDGE},          {"v1_4bit.fntf", 3, KV_FONTTYPE_ANTIALIASING_EDGE_4X4},
      {"v1_8bit.fntf", 3, KV_FONTTYPE_ANTIALIASING_EDGE_8X8}, {"v1_1bit.fntf", -1, KV_FONTTYPE_NORMAL},
      {"v1_8bit.fntf", 0, KV_FONTTYPE_ANTIALIASING_8X8},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = ReadFile(DataPath(c.file));
    const int handle = LoadFontDataFromMemory(file.data(), static_cast<int>(file.size()), c.edge);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Font_CheckHandle(handle)->type, c.type) << c.file << " edge " << c.edge;
    EXPECT_EQ(Font_CheckHandle(handle)->edgeSize, c.edge < 0 ? 0 : c.edge);
    DeleteFontHandle(handle);
  }
}

TEST_F(DataFileTest, QueuedLoadsHandOutTheHandleAndAQueryWaits) {
  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  ASSERT_EQ(StartLoadThreads(2), 0);
  SetAsyncLoadMode(1);
  const std::vector<uint8_t> file = ReadFile(DataPath("v1_8bit.fntf"));
  const int fromMemory = LoadFontDataFromMemory(file.data(), static_cast<int>(file.size()), 0);
  const int fromPath = LoadFontData(DataPath("v1_1bit.fntf").c_str(), 0);
  const int missing = LoadFontData(DataPath("no_such.fntf").c_str(), 0);
  SetAsyncLoadMode(0);
  ASSERT_GE(fromMemory, 0);
  ASSERT_GE(fromPath, 0);
  ASSERT_GE(missing, 0) << "a queued load hands out its handle at once";
  EXPECT_EQ(QueryFontSize(fromMemory), 16);
  EXPECT_EQ(Font_CheckHandle(fromPath)->type, KV_FONTTYPE_NORMAL);
  EXPECT_EQ(IsFontHandleValid(missing), 0);
  StopLoadThreads();
  TermLoadSystem();
}

TEST_F(DataFileTest, RebuildingAfterDeviceLossReadsTheFileAgain) {
  const int handle = LoadFontData(DataPath("v1_8bit.fntf").c_str(), 2);
  ASSERT_GE(handle, 0);
  SetFontSpacing(3, handle);
  SetFontLineSpacing(21, handle);
  int32_t lost = -1;
  RegisterFontLostFlag(handle, &lost);
  ASSERT_EQ(Font_RebuildAll(), 0);
  EXPECT_EQ(lost, 1);
  FontHandleData* font = Font_CheckHandle(handle);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->dataFile, 1);
  EXPECT_EQ(font->type, KV_FONTTYPE_ANTIALIASING_EDGE_8X8);
  EXPECT_EQ(QueryFontSpacing(handle), 3);
  EXPECT_EQ(QueryFontLineSpacing(handle), 21);
  EXPECT_NE(Font_FindGlyph(font, 'B', 0, nullptr, nullptr, nullptr, 0), nullptr);
}

TEST_F(DataFileTest, BadFilesFailCleanly) {
  for (const char* name : {"bad_kerning.fntf", "bad_room.fntf", "bad_rows.fntf"})
    EXPECT_EQ(LoadFontData(DataPath(name).c_str(), 0), -1) << name;
  EXPECT_EQ(LoadFontData(DataPath("no_such.fntf").c_str(), 0), -1);
  const std::vector<uint8_t> good = ReadFile(DataPath("v1_1bit.fntf"));
  ASSERT_GT(good.size(), 100u);
  // Every truncation.
  for (size_t size = 0; size < good.size(); size++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(LoadFontDataFromMemory(cut.data(), static_cast<int>(cut.size()), 0), -1) << size;
  }
  // Lying counts and offsets in the prefix; a version above 1.
  struct Patch {
    size_t at;
    uint32_t value;
  } patches[] = {{16, 0xFFFFFFFFu}, {16, 1000}, {8, 0xFFFFFFF0u}, {8, 30}, {12, 0}, {4, 2}};
  for (const Patch& p : patches) {
    std::vector<uint8_t> bad = good;
    const int bytes = p.at == 4 ? 2 : 4;
    for (int i = 0; i < bytes; i++) bad[p.at + i] = static_cast<uint8_t>(p.value >> (8 * i));
    EXPECT_EQ(LoadFontDataFromMemory(bad.data(), static_cast<int>(bad.size()), 0), -1) << p.at << " " << p.value;
  }
  // Every byte altered in turn: a load either fails or gives a font whose
  // glyphs can all be drawn.
  for (size_t i = 0; i < good.size(); i++) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0xA5;
    const int handle = LoadFontDataFromMemory(bad.data(), static_cast<int>(bad.size()), 1);
    if (handle >= 0) {
      DrawTextWithFontW(0, 0, u"ABCD\U0001F600", -1, 0xFFFFFF, handle);
      DeleteFontHandle(handle);
    }
  }
}

// The built-in font: the default font when no face can be made.
class BuiltinFontTest : public FontTest {
 public:
  static void SetUpTestSuite() {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUpTestSuite();
  }
  void TearDown() override {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::TearDown();
  }
};

// The glyph rows of a code from the glyph text in the source.
std::vector<std::string> BuiltinRows(int code) {
  std::ifstream in(KV_BUILTIN_GLYPHS);
  std::string line;
  std::vector<std::string> rows;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("= ", 0) == 0) {
      if (inside) break;
      inside = std::atoi(line.c_str() + 2) == code;
      continue;
    }
    if (inside) rows.push_back(line);
  }
  return rows;
}

TEST_F(BuiltinFontTest, WithoutFacesTheDefaultFontIsTheBuiltInOne) {
  fonttest::FontFolder::Get().UseNoFonts();
  SetDefaultFontSize(16);
  const int savedRunning = LibraryState.running;
  LibraryState.running = 1;  // the glyphs are image draws
  MemImg_FillRaw(Screen(), nullptr, 0);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  ASSERT_EQ(DrawTextDefault(30, 40, "ABC", white), 0);
  EXPECT_EQ(FontSystem.builtinDefault, 1);
  EXPECT_EQ(QueryDefaultFontSize(), 16);
  for (int i = 0; i < 3; i++) {
    const std::vector<std::string> rows = BuiltinRows('A' + i);
    ASSERT_EQ(rows.size(), 16u);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 8; x++) {
        const uint32_t pixel = MemImg_ReadPixel(Screen(), 30 + 8 * i + x, 40 + y) & 0xFFFFFF;
        ASSERT_EQ(pixel, rows[y][x] == '#' ? 0xFFFFFFu : 0u) << char('A' + i) << " " << x << "," << y;
      }
  }
  // Kept while nothing changes; with faces back a new size makes a system font.
  const int builtin = EnsureDefaultFont();
  EXPECT_EQ(EnsureDefaultFont(), builtin);
  fonttest::FontFolder::Get().UseFonts();
  SetDefaultFontSize(20);
  EXPECT_EQ(FontSystem.builtinDefault, 0);
  EXPECT_EQ(QueryDefaultFontSize(), 20);
  SetDefaultFontSize(16);
  LibraryState.running = savedRunning;
}

}  // namespace
