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

// Both benchmarks build the same fixture before their timed loops, so they walk the same
// characters in the same order. The GDI one passes character codes to each call, while the
// FreeType one turns them into glyph indices beforehand, leaving only load and render in its loop.
// Both count glyphs as items, so their rates compare directly.
constexpr int kGlyphs = 2000;
constexpr int kPixels = 32;
const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// IPAGothic opened by FreeType, and the first 2,000 kanji it maps.
struct IpaGothic {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  std::vector<UINT> Codes;
  // On failure Face is null and Codes empty; SkipWithError does not leave the benchmark function,
  // so callers test Face themselves.
  explicit IpaGothic(benchmark::State& state) {
    FT_Init_FreeType(&Library);
    if (FT_New_Face(Library, kIpaGothic, 0, &Face) != 0) {
      Face = nullptr;
      state.SkipWithError("IPAGothic is not installed");
      return;
    }
    // Index 0 means the font has no glyph for the code. A font with fewer kanji gives a shorter
    // list, hence the item counts use the list's size.
    for (UINT c = 0x4E00; Codes.size() < kGlyphs && c < 0xA000; ++c) {
      if (FT_Get_Char_Index(Face, c) != 0) Codes.push_back(c);
    }
  }
  ~IpaGothic() {
    if (Face != nullptr) FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
};

void BM_GetGlyphOutlineGray8(benchmark::State& state) {
  IpaGothic ipa(state);
  if (ipa.Face == nullptr) return;
  const std::vector<UINT>& codes = ipa.Codes;
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  // A negative height asks for the em height, not the cell height, matching FT_Set_Pixel_Sizes
  // below.
  HFONT font = gdi32::CreateFontW(-kPixels, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, u"IPAGothic");
  HGDIOBJ old = gdi32::SelectObject(dc, font);
  // FIXED holds the fraction first, so {0, 1} is 1.0.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  // 4096 bytes; a 32 x 32 glyph at one byte a pixel needs 1024.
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
  // The font must be out of the DC before it is deleted.
  gdi32::SelectObject(dc, old);
  gdi32::DeleteObject(font);
  gdi32::DeleteDC(dc);
}
BENCHMARK(BM_GetGlyphOutlineGray8)->Unit(benchmark::kMillisecond);

void BM_FreeTypeLoadRender(benchmark::State& state) {
  IpaGothic ipa(state);
  if (ipa.Face == nullptr) return;
  FT_Face face = ipa.Face;
  std::vector<FT_UInt> glyphs;
  for (UINT code : ipa.Codes) glyphs.push_back(FT_Get_Char_Index(face, code));
  FT_Set_Pixel_Sizes(face, 0, kPixels);
  for (auto _ : state) {
    for (FT_UInt glyph : glyphs) {
      // FT_LOAD_NO_BITMAP ignores embedded bitmaps, so the outline is really rasterised.
      FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
}
BENCHMARK(BM_FreeTypeLoadRender)->Unit(benchmark::kMillisecond);

}  // namespace
