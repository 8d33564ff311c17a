// One-pixel lines of length 100 in random directions, alpha-blended at 128,
// drawn through DrawLineSegment onto the library's 1280 x 720 software screen
// (32-bit), against SDL2's software renderer drawing the same lines with
// SDL_RenderDrawLine (SDL_BLENDMODE_BLEND, alpha 128) on a 1280 x 720 RGB888
// surface in the same run. Rates are lines per second (items_per_second).
// Target: at least 1.5 times SDL's rate. Runs on SDL's dummy video driver.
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

constexpr int kW = 1280, kH = 720, kLines = 1000, kLength = 100;

struct Line {
  int x1, y1, x2, y2;
};

const std::vector<Line>& Lines() {
  static std::vector<Line> lines = [] {
    std::mt19937 rng(100);
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    std::vector<Line> out;
    for (int i = 0; i < kLines; i++) {
      int x = 110 + static_cast<int>(rng() % (kW - 220)), y = 110 + static_cast<int>(rng() % (kH - 220));
      double a = angle(rng);
      out.push_back(Line{x, y, x + static_cast<int>(std::lround(std::cos(a) * kLength)),
                         y + static_cast<int>(std::lround(std::sin(a) * kLength))});
    }
    return out;
  }();
  return lines;
}

void BM_KorvanDrawLineSegment(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvshapebenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetScreenMode(kW, kH, 32, 0);
  if (LibraryStartup() != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  SetBlending(1, 128);
  const uint32_t color = MakeScreenColor(40, 200, 120);
  const std::vector<Line>& lines = Lines();
  for (auto _ : state) {
    for (const Line& l : lines) DrawLineSegment(l.x1, l.y1, l.x2, l.y2, color, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  LibraryShutdown();
}
BENCHMARK(BM_KorvanDrawLineSegment);

void BM_SdlRenderDrawLine(benchmark::State& state) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer* renderer = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (renderer == nullptr) {
    state.SkipWithError(SDL_GetError());
    if (surface != nullptr) SDL_FreeSurface(surface);
    return;
  }
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, 40, 200, 120, 128);
  const std::vector<Line>& lines = Lines();
  for (auto _ : state) {
    for (const Line& l : lines) SDL_RenderDrawLine(renderer, l.x1, l.y1, l.x2, l.y2);
    SDL_RenderFlush(renderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}
BENCHMARK(BM_SdlRenderDrawLine);

}  // namespace
