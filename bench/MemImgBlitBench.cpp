// The software renderer's unscaled blit on a 1280x720 32-bit frame: a frame's
// worth of 32x32 sprites (900) per iteration, in copy, alpha 128 and add, each
// without and with a transparent colour. Reports sprites per second and, for
// the plain copy, its byte rate as a fraction of memcpy's on this machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "KvMemImg.h"
#include "KvMemory.h"

namespace {

constexpr int kFrameW = 1280, kFrameH = 720, kSprite = 32;
constexpr int kSprites = kFrameW * kFrameH / (kSprite * kSprite);  // 900

struct Scene {
  MEMIMG frame{}, plain{}, keyed{};
  std::vector<std::pair<int, int>> positions;

  Scene() {
    MemImg_BuildTables();
    MemImg_SetColorScale(0xFFFFFF);
    RECT clip{0, 0, kFrameW, kFrameH};
    MemImg_SetClipRect(&clip);
    MemImg_Create(&frame, kFrameW, kFrameH, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_FillRaw(&frame, nullptr, 0x00203040);
    // The keyed sprite is a disc on the transparent colour, with its run table
    // built as for an image read from a file.
    const uint32_t key = 0x00FF00FF;
    MemImg_Create(&plain, kSprite, kSprite, -1, key, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_Create(&keyed, kSprite, kSprite, -1, key, MEMIMG_COLOR_XRGB8, 0, 0, 1, nullptr);
    for (int y = 0; y < kSprite; y++) {
      for (int x = 0; x < kSprite; x++) {
        uint32_t color = 0x00010101u * static_cast<uint32_t>((x * 7 + y * 5) & 0xFF);
        RECT px{x, y, x + 1, y + 1};
        MemImg_FillRaw(&plain, &px, color);
        int dx = 2 * x - 31, dy = 2 * y - 31;
        MemImg_FillRaw(&keyed, &px, dx * dx + dy * dy <= 31 * 31 ? color : key);
      }
    }
    MemImg_BuildRunTable(&keyed);
    std::mt19937 rng(1);
    for (int i = 0; i < kSprites; i++)
      positions.emplace_back(static_cast<int>(rng() % (kFrameW - kSprite + 1)),
                             static_cast<int>(rng() % (kFrameH - kSprite + 1)));
  }
};

Scene& GetScene() {
  static Scene scene;
  return scene;
}

void DrawSprites(benchmark::State& state, int mode, int param, bool transparent) {
  Scene& s = GetScene();
  MemImg_SetBlendState(mode, param);
  MEMIMG* sprite = transparent ? &s.keyed : &s.plain;
  for (auto _ : state) {
    for (auto [x, y] : s.positions) MemImg_BlitImage(&s.frame, sprite, x, y, transparent ? 1 : 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSprites);
  state.SetBytesProcessed(state.iterations() * kSprites * kSprite * kSprite * 4);
}

// The plain copy's byte rate as a fraction of memcpy's: each iteration times a
// memcpy of the same number of bytes (900 sprites of 4 KiB are one 1280x720
// frame) and the sprite copy back to back, so that both see the same machine.
void BM_CopyVsMemcpy(benchmark::State& state) {
  Scene& s = GetScene();
  MemImg_SetBlendState(0, 255);
  size_t bytes = size_t{kSprites} * kSprite * kSprite * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  double memcpySeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    for (auto [x, y] : s.positions) MemImg_BlitImage(&s.frame, &s.plain, x, y, 0, nullptr);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["fraction_of_memcpy"] = copySeconds > 0 ? memcpySeconds / copySeconds : 0;
}

void BM_Memcpy(benchmark::State& state) {
  size_t bytes = size_t{kFrameW} * kFrameH * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy);

void BM_Copy(benchmark::State& state) { DrawSprites(state, 0, 255, false); }
void BM_CopyKeyed(benchmark::State& state) { DrawSprites(state, 0, 255, true); }
void BM_Alpha128(benchmark::State& state) { DrawSprites(state, 1, 128, false); }
void BM_Alpha128Keyed(benchmark::State& state) { DrawSprites(state, 1, 128, true); }
void BM_Add(benchmark::State& state) { DrawSprites(state, 2, 255, false); }
void BM_AddKeyed(benchmark::State& state) { DrawSprites(state, 2, 255, true); }
BENCHMARK(BM_Copy);
BENCHMARK(BM_CopyVsMemcpy);
BENCHMARK(BM_CopyKeyed);
BENCHMARK(BM_Alpha128);
BENCHMARK(BM_Alpha128Keyed);
BENCHMARK(BM_Add);
BENCHMARK(BM_AddKeyed);

}  // namespace
