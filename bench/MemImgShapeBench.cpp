// The software renderer's rectangle fill on a 1280x720 XRGB8 frame against
// SDL2's software renderer on a 1280x720 RGB888 surface, in the same run:
// 64x48 rectangles and whole-frame fills blended at alpha 128 (our mode 1,
// p = 128; SDL_BLENDMODE_BLEND, alpha 128), and the mode 0 whole-frame fill
// against memset of the same bytes. Rates are pixels per second
// (items_per_second).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "KvMemImg.h"

namespace {

// Fills rectangles with one colour, through MemImg and through SDL's software renderer, on frames
// of equal size, and gives rates that can be compared directly. Each run builds its own frame and
// frees it at the end. MemImg's colour scale, clip rectangle and blend state belong to no image,
// so a benchmark builds its Frame, which sets the first two, and then picks its blend state before
// the loop. Both renderers get their rectangles from Positions.
constexpr int kW = 1280, kH = 720, kRectW = 64, kRectH = 48;
// 300 x 64 x 48 is 921600 pixels, exactly one 1280x720 frame, so an iteration here covers as many
// pixels as a full fill.
constexpr int kRects = 300;  // 64x48 rectangles per iteration

std::vector<RECT> Positions() {
  // The fixed seed makes every call return the same list, which is what gives both renderers equal
  // work.
  std::mt19937 rng(7);
  std::vector<RECT> out;
  for (int i = 0; i < kRects; i++) {
    // x is at most 1216 and y at most 672, so each rectangle ends on or inside the frame's edge
    // and none is clipped.
    int x = static_cast<int>(rng() % (kW - kRectW + 1)), y = static_cast<int>(rng() % (kH - kRectH + 1));
    out.push_back(RECT{x, y, x + kRectW, y + kRectH});
  }
  return out;
}

struct Frame {
  MEMIMG img{};
  Frame() {
    MemImg_BuildTables();
    MemImg_SetColorScale(0xFFFFFF);
    RECT clip{0, 0, kW, kH};
    MemImg_SetClipRect(&clip);
    MemImg_Create(&img, kW, kH, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_FillRaw(&img, nullptr, 0x00203040);
  }
  ~Frame() { MemImg_Release(&img); }
};

struct SdlFrame {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SdlFrame() {
    surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGB888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // The same colour as 0x2080F0 in the MemImg runs, with alpha 128 to match their blend
    // parameter.
    SDL_SetRenderDrawColor(renderer, 0x20, 0x80, 0xF0, 128);
  }
  ~SdlFrame() {
    // The renderer draws into the surface, so it has to go first.
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
  }
};

void BM_KorvanRects(benchmark::State& state) {
  Frame f;
  std::vector<RECT> rects = Positions();
  MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
  for (auto _ : state) {
    for (const RECT& r : rects) MemImg_RenderRectFill(&f.img, &r, 0x2080F0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRects * kRectW * kRectH);
}
BENCHMARK(BM_KorvanRects);

void BM_SdlRects(benchmark::State& state) {
  SdlFrame f;
  if (f.renderer == nullptr) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  std::vector<SDL_Rect> rects;
  // RECT holds edges while SDL_Rect holds a width and height, hence the constants in the last two
  // places.
  for (const RECT& r : Positions()) rects.push_back(SDL_Rect{r.left, r.top, kRectW, kRectH});
  for (auto _ : state) {
    SDL_RenderFillRects(f.renderer, rects.data(), static_cast<int>(rects.size()));
    // SDL queues draw commands; without the flush the loop would time the queueing and not the
    // filling.
    SDL_RenderFlush(f.renderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRects * kRectW * kRectH);
}
BENCHMARK(BM_SdlRects);

void BM_KorvanFullFill(benchmark::State& state) {
  Frame f;
  MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
  for (auto _ : state) {
    // A null rectangle fills the whole image.
    MemImg_RenderRectFill(&f.img, nullptr, 0x2080F0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_KorvanFullFill);

void BM_SdlFullFill(benchmark::State& state) {
  SdlFrame f;
  if (f.renderer == nullptr) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Rect all{0, 0, kW, kH};
  for (auto _ : state) {
    SDL_RenderFillRect(f.renderer, &all);
    SDL_RenderFlush(f.renderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SdlFullFill);

// Mode 0 against memset of the frame's bytes.
void BM_KorvanCopyFill(benchmark::State& state) {
  Frame f;
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  for (auto _ : state) {
    MemImg_RenderRectFill(&f.img, nullptr, 0x2080F0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_KorvanCopyFill);

void BM_Memset(benchmark::State& state) {
  Frame f;
  int value = 0x20;
  for (auto _ : state) {
    // Runs over whole rows by pitch, in one call.
    std::memset(f.img.pixels, value, static_cast<size_t>(f.img.store->pitch) * kH);
    // Alternates between 0x20 and 0x21, so that successive passes do not write identical bytes.
    value ^= 1;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_Memset);

}  // namespace
