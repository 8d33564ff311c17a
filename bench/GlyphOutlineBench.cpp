// Glyph rasterising speed: 2,000 IPAGothic kanji at 32 pixels through
// GetGlyphOutlineW(GGO_GRAY8_BITMAP) called twice per glyph as the library's
// glyph cache does (the size, then the bits), against FreeType's own
// FT_Load_Glyph + FT_Render_Glyph of the same glyphs in the same run.
// Target: the GDI path within 1.3x of FreeType's.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"

namespace {

constexpr int kGlyphs = 2000;
constexpr int kPixels = 32;
const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// The first 2,000 kanji IPAGothic maps.
std::vector<UINT> Codes(FT_Face face) {
  std::vector<UINT> codes;
  for (UINT c = 0x4E00; codes.size() < kGlyphs && c < 0xA000; ++c) {
    if (FT_Get_Char_Index(face, c) != 0) codes.push_back(c);
  }
  return codes;
}

void BM_GetGlyphOutlineGray8(benchmark::State& state) {
  FT_Library library;
  FT_Face face;
  FT_Init_FreeType(&library);
  if (FT_New_Face(library, kIpaGothic, 0, &face) != 0) {
    state.SkipWithError("IPAGothic is not installed");
    return;
  }
  std::vector<UINT> codes = Codes(face);
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  HFONT font = gdi32::CreateFontW(-kPixels, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, u"IPAGothic");
  HGDIOBJ old = gdi32::SelectObject(dc, font);
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::vector<uint8_t> buffer(kPixels * kPixels * 4);
  for (auto _ : state) {
    for (UINT code : codes) {
      GLYPHMETRICS gm;
      DWORD size = gdi32::GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity);
      if (size == GDI_ERROR || size > buffer.size()) {
        state.SkipWithError("GetGlyphOutlineW failed");
        break;
      }
      gdi32::GetGlyphOutlineW(dc, code, GGO_GRAY8_BITMAP, &gm, size, buffer.data(), &identity);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
  gdi32::SelectObject(dc, old);
  gdi32::DeleteObject(font);
  gdi32::DeleteDC(dc);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_GetGlyphOutlineGray8)->Unit(benchmark::kMillisecond);

void BM_FreeTypeLoadRender(benchmark::State& state) {
  FT_Library library;
  FT_Face face;
  FT_Init_FreeType(&library);
  if (FT_New_Face(library, kIpaGothic, 0, &face) != 0) {
    state.SkipWithError("IPAGothic is not installed");
    return;
  }
  std::vector<UINT> codes = Codes(face);
  std::vector<FT_UInt> glyphs;
  for (UINT code : codes) glyphs.push_back(FT_Get_Char_Index(face, code));
  FT_Set_Pixel_Sizes(face, 0, kPixels);
  for (auto _ : state) {
    for (FT_UInt glyph : glyphs) {
      FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLoadRender)->Unit(benchmark::kMillisecond);

}  // namespace
