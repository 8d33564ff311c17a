// Font data files against FreeType, in the same run: loading a 2,000-glyph
// 8-bit data file from memory and caching every glyph (software cache) against
// FreeType's FT_Load_Char + FT_Render_Glyph of the same characters at the same
// size (target: at most 0.5x FreeType). The file is made here from FreeType's
// own renderings of IPAGothic at 24 pixels, each bitmap LZ-packed.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

#include "KvArchive_Codec.h"
#include "KvFont.h"
#include "KvGraphics.h"

namespace {

// Builds a font data file in memory from FreeType's bitmaps, then times the library loading and
// caching it against FreeType rendering the same characters. Peer, DataFile and StartGraphics each
// do their work once, on first use, and the benchmarks call them before their loops so that set-up
// is not timed. Both sides walk the one Codes list in Peer, which keeps the character sets equal.
// DataFile uses the face unchecked, so Peer().Face has to be tested first.
const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr int kPixels = 24;
constexpr size_t kGlyphs = 2000;

struct FreeType {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  std::vector<uint32_t> Codes;
  // If the font cannot be opened, Face is null and Codes stays empty; callers test Face.
  FreeType() {
    FT_Init_FreeType(&Library);
    if (FT_New_Face(Library, kIpaGothic, 0, &Face) != 0) {
      Face = nullptr;
      return;
    }
    FT_Set_Pixel_Sizes(Face, 0, kPixels);
    // Walks the CJK ideographs upwards and skips those the font lacks, so Codes is ascending and
    // free of duplicates, and may hold fewer than kGlyphs.
    for (uint32_t c = 0x4E00; Codes.size() < kGlyphs && c < 0xA000; ++c)
      if (FT_Get_Char_Index(Face, c) != 0) Codes.push_back(c);
  }
  ~FreeType() {
    if (Face != nullptr) FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
};

FreeType& Peer() {
  static FreeType peer;
  return peer;
}

// Low byte first, higher bits dropped; the vector must already reach at + 1.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF);
  Put16(v, at + 2, x >> 16);
}

// An 8-bit data file of the peer's glyphs.
const std::vector<uint8_t>& DataFile() {
  static std::vector<uint8_t> file = [] {
    FreeType& ft = Peer();
    // The table has 412 fixed bytes, then 32 per glyph: glyph 1 starts at 444, and 2,000 glyphs
    // make 64,412 bytes.
    std::vector<uint8_t> header(412 + 32 * ft.Codes.size(), 0), area;
    Put16(header, 280 + 2, kPixels);                     // size
    Put16(header, 280 + 4, kPixels + 2);                 // height
    Put16(header, 280 + 10, kPixels + 2);                // maximum width
    Put16(header, 280 + 14, 0xFFFF);
    // Integer arithmetic: 24 * 7 / 8 = 21, the same baseline the glyph tops are measured from
    // below.
    Put16(header, 280 + 16, kPixels * 7 / 8);            // ascent
    header[344] = 2;
    uint32_t largest = 0;
    for (size_t i = 0; i < ft.Codes.size(); i++) {
      FT_Load_Char(ft.Face, ft.Codes[i], FT_LOAD_RENDER);
      // Refers to the face's single glyph slot, so it is valid only until the next FT_Load_Char.
      const FT_Bitmap& b = ft.Face->glyph->bitmap;
      std::vector<uint8_t> raw(static_cast<size_t>(b.width) * b.rows);
      // Copied row by row because FreeType's pitch can exceed the width; raw has no padding.
      for (unsigned y = 0; y < b.rows; y++) std::memcpy(&raw[y * b.width], b.buffer + y * b.pitch, b.width);
      std::vector<uint8_t> packed(Archive_LzPackBound(raw.size()) + 16);
      const int64_t n = LzPack(raw.data(), static_cast<uint32_t>(raw.size()), packed.data());
      const size_t at = 412 + 32 * i;
      Put32(header, at, ft.Codes[i]);
      header[at + 4] = 1;
      Put16(header, at + 6, static_cast<uint16_t>(ft.Face->glyph->bitmap_left));
      // Distance from the cell top down to the bitmap: bitmap_top 20 gives 21 - 20 = 1. A glyph
      // rising above the ascent gives a negative value, stored as its low 16 bits.
      Put16(header, at + 8, static_cast<uint16_t>(kPixels * 7 / 8 - ft.Face->glyph->bitmap_top));
      // The advance is in 1/64 pixel: 1536 >> 6 = 24.
      Put16(header, at + 10, static_cast<uint16_t>(ft.Face->glyph->advance.x >> 6));
      Put16(header, at + 12, static_cast<uint16_t>(b.width));
      Put16(header, at + 14, static_cast<uint16_t>(b.rows));
      // Taken before the append, so it is the glyph's offset within area, not within the file.
      Put32(header, at + 16, static_cast<uint32_t>(area.size()));
      Put32(header, at + 20, b.width);
      area.insert(area.end(), packed.begin(), packed.begin() + n);
      // Compares unpacked sizes, not packed ones.
      if (raw.size() > largest) largest = static_cast<uint32_t>(raw.size());
    }
    // Packing has to wait until the loop has filled in every glyph entry. The first 24 bytes are
    // left out, as out carries them unpacked.
    std::vector<uint8_t> block(Archive_LzPackBound(header.size() - 24) + 16);
    const int64_t n = LzPack(&header[24], static_cast<uint32_t>(header.size() - 24), block.data());
    std::vector<uint8_t> out(24, 0);
    std::memcpy(out.data(), "FNTF", 4);
    Put16(out, 4, 1);
    // Where area begins: the 24-byte head plus n packed bytes. It holds only while the inserts
    // below keep this order.
    Put32(out, 8, static_cast<uint32_t>(24 + n));
    Put32(out, 12, largest);
    Put32(out, 16, static_cast<uint32_t>(ft.Codes.size()));
    out.insert(out.end(), block.begin(), block.begin() + n);
    out.insert(out.end(), area.begin(), area.end());
    return out;
  }();
  return file;
}

bool StartGraphics() {
  // 0 is untried, 1 started, -1 failed; a failure is remembered and not retried.
  static int started = 0;
  if (started == 0) {
    GraphicsSystem = GraphicsSystemState{};
    GraphicsSystem.colorBitDepth = 32;
    started = Graphics_StartSystem() == 0 ? 1 : -1;
  }
  return started == 1;
}

void BM_DataFileLoadAndCache(benchmark::State& state) {
  if (Peer().Face == nullptr || !StartGraphics()) return state.SkipWithError("IPAGothic or graphics missing");
  const std::vector<uint8_t>& file = DataFile();
  const std::vector<uint32_t>& codes = Peer().Codes;
  for (auto _ : state) {
    const int handle = LoadFontDataFromMemory(file.data(), static_cast<int>(file.size()), 0);
    FontHandleData* font = Font_CheckHandle(handle);
    if (font == nullptr) return state.SkipWithError("load failed");
    // Batches of 64, the last one shorter: 2,000 codes make 31 full calls and one of 16.
    for (size_t i = 0; i < codes.size(); i += 64)
      Font_CacheGlyphs(static_cast<int>(codes.size() - i < 64 ? codes.size() - i : 64), &codes[i], nullptr, font, 0);
    // Deleting the handle in each iteration makes the next one load and cache from the start.
    DeleteFontHandle(handle);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}
BENCHMARK(BM_DataFileLoadAndCache)->Unit(benchmark::kMillisecond);

void BM_FreeTypeRender(benchmark::State& state) {
  FreeType& ft = Peer();
  if (ft.Face == nullptr) return state.SkipWithError("IPAGothic missing");
  for (auto _ : state) {
    for (uint32_t code : ft.Codes) {
      // FT_LOAD_DEFAULT does not render, so the next call does; the pixel size is still the one
      // set in the constructor.
      FT_Load_Char(ft.Face, code, FT_LOAD_DEFAULT);
      FT_Render_Glyph(ft.Face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(ft.Face->glyph->bitmap.buffer);
    }
  }
  // Counts characters like the other benchmark, so the two item rates compare directly.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ft.Codes.size()));
}
BENCHMARK(BM_FreeTypeRender)->Unit(benchmark::kMillisecond);

}  // namespace
