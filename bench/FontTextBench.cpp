// Text speed on the software path, each against a peer in the same run:
// - caching 1,000 distinct kanji of an anti-aliased 32-pixel IPAGothic font
//   (Font_CacheTextGlyphs) against FreeType's FT_Load_Char + FT_Render_Glyph
//   of the same characters at the same ppem (target: at most 2x FreeType);
// - drawing a 64-character line of cached characters onto a 1280x720 32-bit
//   software screen, type 0 against SDL_ttf's TTF_RenderUTF8_Solid +
//   SDL_BlitSurface (target: at least 1.5x) and type 2 against
//   TTF_RenderUTF8_Blended + SDL_BlitSurface (target: at least 1.0x), with the
//   same font file and pixel size.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"

namespace {

const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char kLine[] = "The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGH";
static_assert(sizeof kLine - 1 == 64);

// The graphics system on a 1280x720 32-bit software screen, started once.
bool StartGraphics() {
  static int started = 0;
  if (started == 0) {
    GraphicsSystem = GraphicsSystemState{};
    GraphicsSystem.colorBitDepth = 32;
    GraphicsSystem.screenWidth = GraphicsSystem.drawSizeWidth = 1280;
    GraphicsSystem.screenHeight = GraphicsSystem.drawSizeHeight = 720;
    started = Graphics_StartSystem() == 0 ? 1 : -1;
  }
  return started == 1;
}

// The em size in pixels that gdi32 gave the font's GDI font.
int PpemOf(FontHandleData* font) {
  HDC dc = gdi32::CreateCompatibleDC(nullptr);
  HGDIOBJ old = gdi32::SelectObject(dc, font->platform->font);
  std::shared_ptr<gdi32::GdiFont> gdiFont = gdi32::Gdi32_FontOfDC(dc);
  gdi32::SelectObject(dc, old);
  gdi32::DeleteDC(dc);
  return gdiFont != nullptr ? gdiFont->Ppem : 0;
}

FontHandleData* MakeFont(int size, int type, int slots) {
  FontCreateParams params;
  Font_InitCreateParams(&params);
  params.cacheCharCount = slots;
  const int handle = Font_CreateWithParams(&params, u"IPAGothic", size, -1, type, -1, -1, 0, -1, 0);
  return handle < 0 ? nullptr : Font_CheckHandle(handle);
}

// The first 1,000 kanji IPAGothic maps.
std::vector<WCHAR> Kanji(FT_Face face) {
  std::vector<WCHAR> text;
  for (uint32_t c = 0x4E00; text.size() < 1000 && c < 0xA000; ++c)
    if (FT_Get_Char_Index(face, c) != 0) text.push_back(static_cast<WCHAR>(c));
  return text;
}

struct FreeType {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  FreeType() {
    FT_Init_FreeType(&Library);
    if (FT_New_Face(Library, kIpaGothic, 0, &Face) != 0) Face = nullptr;
  }
  ~FreeType() {
    if (Face != nullptr) FT_Done_Face(Face);
    FT_Done_FreeType(Library);
  }
};

void BM_KvCacheTextGlyphs(benchmark::State& state) {
  FreeType ft;
  if (ft.Face == nullptr || !StartGraphics()) return state.SkipWithError("IPAGothic or the graphics system missing");
  FontHandleData* font = MakeFont(32, KV_FONTTYPE_ANTIALIASING, 1024);
  if (font == nullptr) return state.SkipWithError("font creation failed");
  std::vector<WCHAR> text = Kanji(ft.Face);
  int count = 0;
  for (auto _ : state) {
    Font_ResetGlyphCache(font, 0);
    Font_CacheTextGlyphs(font, text.data(), static_cast<int>(text.size()), nullptr, nullptr, &count);
  }
  if (font->cache.codeMap[text.back()].cached != 1) state.SkipWithError("not every character was cached");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["ppem"] = PpemOf(font);
  DeleteFontHandle(font->header.Handle);
}
BENCHMARK(BM_KvCacheTextGlyphs)->Unit(benchmark::kMillisecond);

void BM_FreeTypeLoadRenderKanji(benchmark::State& state) {
  FreeType ft;
  if (ft.Face == nullptr || !StartGraphics()) return state.SkipWithError("IPAGothic or the graphics system missing");
  FontHandleData* font = MakeFont(32, KV_FONTTYPE_ANTIALIASING, 1024);
  if (font == nullptr) return state.SkipWithError("font creation failed");
  const int ppem = PpemOf(font);
  DeleteFontHandle(font->header.Handle);
  std::vector<WCHAR> text = Kanji(ft.Face);
  FT_Set_Pixel_Sizes(ft.Face, 0, static_cast<FT_UInt>(ppem));
  for (auto _ : state) {
    for (WCHAR c : text) {
      FT_Load_Char(ft.Face, c, FT_LOAD_DEFAULT);
      FT_Render_Glyph(ft.Face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(ft.Face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["ppem"] = ppem;
}
BENCHMARK(BM_FreeTypeLoadRenderKanji)->Unit(benchmark::kMillisecond);

// One line drawn at 40 positions down the screen per iteration.
void BM_KvDrawLine(benchmark::State& state) {
  if (!StartGraphics()) return state.SkipWithError("graphics system missing");
  const int type = static_cast<int>(state.range(0));
  FontHandleData* font = MakeFont(16, type, 0);
  if (font == nullptr) return state.SkipWithError("font creation failed");
  const int handle = font->header.Handle;
  const uint32_t white = MakeScreenColor(255, 255, 255);
  DrawTextWithFont(0, 0, kLine, white, handle, 0, 0);  // cache the characters
  for (auto _ : state)
    for (int row = 0; row < 40; row++) DrawTextWithFont(8, 8 + row * 17, kLine, white, handle, 0, 0);
  state.SetItemsProcessed(state.iterations() * 40 * 64);
  state.counters["ppem"] = PpemOf(font);
  DeleteFontHandle(handle);
}
BENCHMARK(BM_KvDrawLine)->Arg(KV_FONTTYPE_NORMAL)->Arg(KV_FONTTYPE_ANTIALIASING)->Unit(benchmark::kMicrosecond);

// SDL_ttf renders the line into a surface (from its own glyph cache) and
// blits it onto the screen surface.
void BM_SdlTtfDrawLine(benchmark::State& state) {
  if (!StartGraphics()) return state.SkipWithError("graphics system missing");
  const bool blended = state.range(0) != 0;
  FontHandleData* font = MakeFont(16, blended ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL, 0);
  if (font == nullptr) return state.SkipWithError("font creation failed");
  const int ppem = PpemOf(font);
  DeleteFontHandle(font->header.Handle);
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return state.SkipWithError("TTF_Init failed");
  TTF_Font* ttf = TTF_OpenFont(kIpaGothic, ppem);
  if (ttf == nullptr) return state.SkipWithError("TTF_OpenFont failed");
  SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGB888);
  const SDL_Color white{255, 255, 255, 255};
  for (auto _ : state) {
    for (int row = 0; row < 40; row++) {
      SDL_Surface* line = blended ? TTF_RenderUTF8_Blended(ttf, kLine, white) : TTF_RenderUTF8_Solid(ttf, kLine, white);
      SDL_Rect at{8, 8 + row * 17, 0, 0};
      SDL_BlitSurface(line, nullptr, screen, &at);
      SDL_FreeSurface(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * 40 * 64);
  state.counters["ppem"] = ppem;
  SDL_FreeSurface(screen);
  TTF_CloseFont(ttf);
}
BENCHMARK(BM_SdlTtfDrawLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
