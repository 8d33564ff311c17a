// Filled triangles of 5,000 pixels (legs of 100, turned at random) drawn
// through DrawTriangleShape onto the library's 1280 x 720 software screen
// (32-bit), in blend mode 0 and in blend mode 1 at 128, against SDL2's
// software renderer drawing the same untextured triangles with
// SDL_RenderGeometry (SDL_BLENDMODE_NONE, and SDL_BLENDMODE_BLEND at alpha
// 128) on a 1280 x 720 RGB888 surface in the same run. Rates are pixels per
// second (items_per_second). Target: at least 2 times SDL's rate. Runs on
// SDL's dummy video driver.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <vector>

#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kW = 1280, kH = 720, kTriangles = 200, kLeg = 100;
constexpr int64_t kPixelsPerTriangle = kLeg * kLeg / 2;

struct Triangle {
  int x[3], y[3];
};

const std::vector<Triangle>& Triangles() {
  static std::vector<Triangle> triangles = [] {
    std::mt19937 rng(44);
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    std::vector<Triangle> out;
    for (int i = 0; i < kTriangles; i++) {
      const int x = 110 + static_cast<int>(rng() % (kW - 220)), y = 110 + static_cast<int>(rng() % (kH - 220));
      const double a = angle(rng), c = std::cos(a) * kLeg, s = std::sin(a) * kLeg;
      out.push_back(Triangle{{x, x + static_cast<int>(std::lround(c)), x - static_cast<int>(std::lround(s))},
                             {y, y + static_cast<int>(std::lround(s)), y + static_cast<int>(std::lround(c))}});
    }
    return out;
  }();
  return triangles;
}

void KorvanTriangles(benchmark::State& state, int blend, int param) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvpolybenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetScreenMode(kW, kH, 32, 0);
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  SetBlending(blend, param);
  const uint32_t color = MakeScreenColor(40, 200, 120);
  for (auto _ : state) {
    for (const Triangle& t : Triangles()) DrawTriangleShape(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], color, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles * kPixelsPerTriangle);
  LibraryShutdown();
}

void SdlTriangles(benchmark::State& state, SDL_BlendMode mode, Uint8 alpha) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer* renderer = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (renderer == nullptr) {
    state.SkipWithError(SDL_GetError());
    if (surface != nullptr) SDL_FreeSurface(surface);
    return;
  }
  std::vector<SDL_Vertex> vertices;
  for (const Triangle& t : Triangles())
    for (int k = 0; k < 3; k++)
      vertices.push_back(SDL_Vertex{SDL_FPoint{static_cast<float>(t.x[k]), static_cast<float>(t.y[k])},
                                    SDL_Color{40, 200, 120, alpha}, SDL_FPoint{0, 0}});
  SDL_SetRenderDrawBlendMode(renderer, mode);
  for (auto _ : state) {
    // One call per triangle, as the library draws them.
    for (int i = 0; i < kTriangles; i++) SDL_RenderGeometry(renderer, nullptr, &vertices[i * 3], 3, nullptr, 0);
    SDL_RenderFlush(renderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles * kPixelsPerTriangle);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

void BM_KorvanTriangleOpaque(benchmark::State& state) { KorvanTriangles(state, 0, 255); }
void BM_KorvanTriangleAlpha128(benchmark::State& state) { KorvanTriangles(state, 1, 128); }
void BM_SdlGeometryOpaque(benchmark::State& state) { SdlTriangles(state, SDL_BLENDMODE_NONE, 255); }
void BM_SdlGeometryAlpha128(benchmark::State& state) { SdlTriangles(state, SDL_BLENDMODE_BLEND, 128); }
BENCHMARK(BM_KorvanTriangleOpaque);
BENCHMARK(BM_SdlGeometryOpaque);
BENCHMARK(BM_KorvanTriangleAlpha128);
BENCHMARK(BM_SdlGeometryAlpha128);

}  // namespace
