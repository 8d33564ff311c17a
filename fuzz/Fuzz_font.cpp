// Fuzz target: font file images added from memory (AddFontMemResourceEx),
// then every face's metrics, Unicode ranges, 'kern' pairs, glyph bitmaps of
// each format, shaping and TextOut through the fonts made from them.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "usp10/Usp10.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// fontconfig reads an empty configuration: only the fuzzed faces exist. The
// file goes away when the run ends.
std::string g_configPath;

// A plain function with a global path, since atexit takes no arguments. The string is constructed
// before the handler is registered, so it is destroyed only after the handler has run.
void RemoveConfig() { std::remove(g_configPath.c_str()); }

// The static initializer makes this run once per process, however many inputs follow. The process
// id in the name keeps parallel fuzzers from sharing a file.
void UseNoInstalledFonts() {
  static bool done = [] {
    g_configPath = "/tmp/kv-fuzz-font-" + std::to_string(getpid()) + ".conf";
    if (FILE* f = std::fopen(g_configPath.c_str(), "w")) {
      std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
      std::fclose(f);
      std::atexit(RemoveConfig);
    }
    // The variable is set before the fonts are reset, so that what is loaded afterwards follows
    // the new configuration.
    setenv("FONTCONFIG_FILE", g_configPath.c_str(), 1);
    gdi32::Gdi32_ResetFonts();
    return true;
  }();
  (void)done;
}

// The low bits of the height choose the style: bit 0 bold, bit 1 italic. A height of -9 has both
// set and gives bold italic, -11 gives bold only and 16 gives neither.
void Exercise(HDC dc, const std::u16string& name, int height) {
  HFONT font = gdi32::CreateFontW(height, 0, 0, 0, height & 1 ? FW_BOLD : 0, height & 2, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                  name.c_str());
  if (font == nullptr) return;
  HGDIOBJ old = gdi32::SelectObject(dc, font);
  TEXTMETRICW tm;
  gdi32::GetTextMetricsW(dc, &tm);
  // Sized by a first call with a null buffer; the 4 extra bytes keep the buffer from being empty
  // if that call returns 0.
  std::vector<uint8_t> ranges(gdi32::GetFontUnicodeRanges(dc, nullptr) + 4);
  gdi32::GetFontUnicodeRanges(dc, reinterpret_cast<GLYPHSET*>(ranges.data()));
  std::vector<KERNINGPAIR> pairs(gdi32::GetKerningPairsW(dc, 0, nullptr));
  if (!pairs.empty()) gdi32::GetKerningPairsW(dc, static_cast<DWORD>(pairs.size()), pairs.data());
  // Each FIXED holds the fraction first, so {0, 1} is 1.0.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::vector<uint8_t> bits;
  for (UINT glyph = 0; glyph < 12; ++glyph) {
    for (UINT format : {GGO_BITMAP, GGO_GRAY2_BITMAP, GGO_GRAY8_BITMAP, GGO_METRICS}) {
      GLYPHMETRICS gm;
      // The flag makes glyph an index into the font, not a character code. The first call returns
      // the size and the second fills the buffer; for GGO_METRICS there is no bitmap and the spare
      // byte keeps the pointer valid.
      DWORD size = gdi32::GetGlyphOutlineW(dc, glyph, format | GGO_GLYPH_INDEX, &gm, 0, nullptr, &identity);
      if (size == GDI_ERROR || size > (1u << 24)) continue;
      bits.resize(size + 1);
      gdi32::GetGlyphOutlineW(dc, glyph, format | GGO_GLYPH_INDEX, &gm, size, bits.data(), &identity);
    }
  }
  // Eight UTF-16 units: four single ones, then surrogate pairs for a rare ideograph and a
  // variation selector. The length leaves out the closing zero.
  const char16_t text[] = u"AVg\u3042\U00020B9F\U000E0101";
  const int length = static_cast<int>(sizeof text / sizeof text[0]) - 1;
  WCHAR glyphs[16];
  GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  results.nGlyphs = 16;
  gdi32::GetCharacterPlacementW(dc, text, length, 0, &results, GCP_GLYPHSHAPE);
  SCRIPT_ITEM items[8];
  int count = 0;
  if (usp10::ScriptItemize(text, length, 8, nullptr, nullptr, items, &count) == S_OK) {
    SCRIPT_CACHE cache = nullptr;
    WORD shaped[32], clusters[16];
    SCRIPT_VISATTR attributes[32];
    int shapedCount = 0;
    // The whole text is shaped with the analysis of the first item, even if itemizing found
    // several.
    usp10::ScriptShape(dc, &cache, text, length, 32, &items[0].a, shaped, clusters, attributes, &shapedCount);
    usp10::ScriptFreeCache(&cache);
  }
  gdi32::TextOutW(dc, 1, 1, text, length);
  // The font must be deselected before it can be deleted.
  gdi32::SelectObject(dc, old);
  gdi32::DeleteObject(font);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseNoInstalledFonts();
  DWORD faces = 0;
  HANDLE added = gdi32::AddFontMemResourceEx(const_cast<uint8_t*>(data), static_cast<DWORD>(size), nullptr, &faces);
  if (added == nullptr) return 0;
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  // A negative height makes the 24 by 24 bitmap top-down.
  info.bmiHeader = BITMAPINFOHEADER{40, 24, -24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP dib = gdi32::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HGDIOBJ oldBitmap = gdi32::SelectObject(dc, dib);
  std::vector<std::u16string> names = gdi32::Face_MemoryNames(added);
  // At most four faces are tried, which bounds the time for one input. The input size picks the
  // first height, from -8 to -47: size 3 gives -11.
  for (size_t i = 0; i < names.size() && i < 4; ++i) {
    Exercise(dc, names[i], -static_cast<int>(8 + size % 40));
    Exercise(dc, names[i], 16);
  }
  // Undone in reverse order: the bitmap leaves the context before it is deleted, and the fonts are
  // removed last.
  gdi32::SelectObject(dc, oldBitmap);
  gdi32::DeleteObject(dib);
  gdi32::DeleteDC(dc);
  gdi32::RemoveFontMemResourceEx(added);
  return 0;
}
