// 32 x 32 sprites per second on the Direct3D 9 back end against the Direct3D
// 11 back end, both started by the library on the GL stand-in in a 1280 x 720
// window (vsync off), measured in the same run: each side draws frames of
// 4000 alpha-blended sprites (an ImageMagick gradient image) at spread-out
// places and presents them, for at least two seconds. Target: Direct3D 9 at
// 0.8 times Direct3D 11 or more (the "ratio" counter). Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_D3D9SpriteBench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kSprites = 4000;

std::string SpriteImage() {
  static std::string image = [] {
    std::string folder = "/tmp/kvbench-d3d9sprites-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return std::string();
    std::string path = folder + "/sprite.png";
    std::string command = "convert -size 32x32 gradient:'rgba(255,200,40,1)-rgba(40,120,255,0.25)' PNG32:" + path;
    return std::system(command.c_str()) == 0 ? path : std::string();
  }();
  return image;
}

// Sprites per second on one back end; -1 when it does not start.
double SpritesPerSecond(bool direct3D9) {
  ChooseD3DApiLevel(direct3D9 ? 1 : 3);
  SetScreenMode(kWidth, kHeight, 32, 0);
  if (LibraryStartup() != 0) return -1;
  if (Backend.kind != (direct3D9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11)) {
    LibraryShutdown();
    return -1;
  }
  const int graph = LoadGraphFile(SpriteImage().c_str(), 0);
  auto frame = [&] {
    ClearScreen();
    for (int i = 0; i < kSprites; ++i) DrawGraphAt((i * 37) % (kWidth - 32), (i * 23) % (kHeight - 32), graph, 1);
    PresentScreen();
  };
  frame();
  const auto start = std::chrono::steady_clock::now();
  int frames = 0;
  double seconds = 0;
  do {
    frame();
    ++frames;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 2.0);
  LibraryShutdown();
  return frames * static_cast<double>(kSprites) / seconds;
}

void BM_SpritesDirect3D9AgainstDirect3D11(benchmark::State& state) {
  if (getenv("DISPLAY") == nullptr) return state.SkipWithError("needs a display");
  if (SpriteImage().empty()) return state.SkipWithError("no sprite image (is ImageMagick installed?)");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  char folder[] = "/tmp/kvd3d9spritesXXXXXX";
  if (mkdtemp(folder) != nullptr && chdir(folder) == 0) setenv("XDG_RUNTIME_DIR", folder, 1);
  ChangeWindowMode(1);
  SetVSyncWait(0);
  double d3d9 = 0, d3d11 = 0;
  for (auto _ : state) {
    d3d11 = SpritesPerSecond(false);
    d3d9 = SpritesPerSecond(true);
  }
  ChooseD3DApiLevel(3);
  if (d3d9 < 0 || d3d11 <= 0) return state.SkipWithError("a back end did not start");
  state.counters["d3d9_sprites_per_s"] = d3d9;
  state.counters["d3d11_sprites_per_s"] = d3d11;
  state.counters["ratio"] = d3d9 / d3d11;
}
BENCHMARK(BM_SpritesDirect3D9AgainstDirect3D11)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
