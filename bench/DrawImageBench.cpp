// The image draw frame's cost: a frame's worth (900) of 32 x 32 sprites drawn
// through DrawGraphAt onto the 1280 x 720 software back screen, against the
// software renderer's blit called directly for the same sprites and against
// SDL2's software SDL_RenderCopy of the same pixels on a 1280 x 720 RGB888
// surface, each pair timed back to back in the same iteration. Three cases:
// plain copy (SDL_BLENDMODE_NONE), alpha blend at 128 (SDL_BLENDMODE_BLEND
// with alpha mod 128), and a per-pixel alpha sprite with transparency
// (SDL_BLENDMODE_BLEND). Counters: sprites per second of each side and the
// ratio (ours / peer; above 1 is faster).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMemImg.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kW = 1280, kH = 720, kSprite = 32;
constexpr int kSprites = kW * kH / (kSprite * kSprite);  // 900

// Sprite pixel (x, y): a pattern in the colour channels and, for the alpha
// sprite, a disc of falling alpha (0 outside it).
uint32_t SpritePixel(int x, int y, bool alpha) {
  uint32_t rgb = (uint32_t(x * 8) << 16) | (uint32_t(y * 8) << 8) | uint32_t((x * 5 + y * 3) & 0xFF);
  if (!alpha) return 0xFF000000u | rgb;
  int dx = 2 * x - 31, dy = 2 * y - 31, d2 = dx * dx + dy * dy;
  uint32_t a = d2 > 31 * 31 ? 0 : 255 - static_cast<uint32_t>(d2 * 255 / (31 * 31));
  return (a << 24) | rgb;
}

struct Scene {
  int plain = -1, alpha = -1;
  std::vector<std::pair<int, int>> positions;
  bool ok = false;

  Scene() {
    InitLoadSystem(CurrentThreadId());
    GraphicsSystem.screenWidth = kW;
    GraphicsSystem.screenHeight = kH;
    GraphicsSystem.colorBitDepth = 32;
    MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
    if (Graphics_StartSystem() != 0) return;
    LibraryState.running = 1;
    WindowSystemState.active = 1;  // as while a game runs: no wait
    plain = MakeSprite(false);
    alpha = MakeSprite(true);
    std::mt19937 rng(1);
    for (int i = 0; i < kSprites; i++)
      positions.emplace_back(static_cast<int>(rng() % (kW - kSprite + 1)), static_cast<int>(rng() % (kH - kSprite + 1)));
    ok = plain > 0 && alpha > 0 && GraphicsSystem.softwareDrawTarget != nullptr;
  }
  static int MakeSprite(bool alpha) {
    BASEIMAGE image;
    if ((alpha ? NewBaseImageARGB8(kSprite, kSprite, &image) : NewBaseImageXRGB8(kSprite, kSprite, &image)) != 0)
      return -1;
    for (int y = 0; y < kSprite; y++)
      for (int x = 0; x < kSprite; x++) {
        uint32_t p = SpritePixel(x, y, alpha);
        WriteBaseImagePixel(&image, x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24);
      }
    SetCreateAlphaChannel(alpha ? 1 : 0);
    int graph = CreateGraphFromImage(&image);
    SetCreateAlphaChannel(0);
    DiscardBaseImage(&image);
    return graph;
  }
};

Scene& GetScene() {
  static Scene scene;
  return scene;
}

struct Case {
  int mode, param;
  bool alpha;  // the per-pixel alpha sprite, drawn with transparency
};

template <class A, class B>
void Pair(benchmark::State& state, A ours, B peer) {
  double oursSeconds = 0, peerSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ours();
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    peer();
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    peerSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations()) * kSprites;
  state.counters["ours_per_s"] = oursSeconds > 0 ? n / oursSeconds : 0;
  state.counters["peer_per_s"] = peerSeconds > 0 ? n / peerSeconds : 0;
  state.counters["ratio"] = oursSeconds > 0 ? peerSeconds / oursSeconds : 0;
}

void Prepare(const Case& c) { SetBlending(c.mode, c.param); }

void DrawThroughFrame(const Scene& s, const Case& c) {
  int graph = c.alpha ? s.alpha : s.plain;
  for (auto [x, y] : s.positions) DrawGraphAt(x, y, graph, c.alpha ? 1 : 0);
}

// DrawGraphAt against MemImg_BlitImage of the same graph's pixels.
void BM_FrameVsBlit(benchmark::State& state, Case c) {
  Scene& s = GetScene();
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  Prepare(c);
  MEMIMG* target = GraphicsSystem.softwareDrawTarget;
  const MEMIMG* sprite = &Graph_Lookup(c.alpha ? s.alpha : s.plain, 0)->memImg;
  Pair(
      state, [&] { DrawThroughFrame(s, c); },
      [&] {
        for (auto [x, y] : s.positions) MemImg_BlitImage(target, sprite, x, y, c.alpha ? 1 : 0, nullptr);
      });
}

// DrawGraphAt against SDL_RenderCopy of the same sprite.
void BM_FrameVsSdl(benchmark::State& state, Case c) {
  Scene& s = GetScene();
  if (!s.ok) {
    state.SkipWithError("graphics did not start");
    return;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, kSprite, kSprite, 32, SDL_PIXELFORMAT_ARGB8888);
  if (renderer == nullptr || pixels == nullptr) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  for (int y = 0; y < kSprite; y++)
    for (int x = 0; x < kSprite; x++)
      static_cast<uint32_t*>(pixels->pixels)[y * (pixels->pitch / 4) + x] = SpritePixel(x, y, c.alpha);
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, pixels);
  SDL_SetTextureBlendMode(texture, c.mode == 0 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetTextureAlphaMod(texture, static_cast<Uint8>(c.param));
  Prepare(c);
  std::vector<SDL_Rect> rects;
  for (auto [x, y] : s.positions) rects.push_back(SDL_Rect{x, y, kSprite, kSprite});
  Pair(
      state, [&] { DrawThroughFrame(s, c); },
      [&] {
        for (const SDL_Rect& r : rects) SDL_RenderCopy(renderer, texture, nullptr, &r);
        SDL_RenderFlush(renderer);
      });
  SDL_DestroyTexture(texture);
  SDL_FreeSurface(pixels);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

const Case kCopy{0, 255, false}, kAlpha128{1, 128, false}, kPerPixelAlpha{1, 255, true};
BENCHMARK_CAPTURE(BM_FrameVsBlit, copy, kCopy);
BENCHMARK_CAPTURE(BM_FrameVsBlit, alpha128, kAlpha128);
BENCHMARK_CAPTURE(BM_FrameVsBlit, per_pixel_alpha, kPerPixelAlpha);
BENCHMARK_CAPTURE(BM_FrameVsSdl, copy, kCopy);
BENCHMARK_CAPTURE(BM_FrameVsSdl, alpha128, kAlpha128);
BENCHMARK_CAPTURE(BM_FrameVsSdl, per_pixel_alpha, kPerPixelAlpha);

}  // namespace
