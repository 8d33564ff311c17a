// The transparent-colour window's step at every present: a region built from
// a 640 x 480 picture (CreateRegionFromImage) and given to the window
// (SetWindowRgn, which shapes the X window), against the same runs found
// directly in the pixels and set with one XShapeCombineRectangles, in the
// same run on the same window. Needs an X display: xvfb-run -a
// bench/bench_WindowShapeBench.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kKey = 0x000000;

bool Start() {
  static int started = -1;
  if (started >= 0) return started == 1;
  started = 0;
  if (getenv("DISPLAY") == nullptr) return false;
  char pattern[] = "/tmp/kvshapebenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) {
    std::filesystem::create_directory("run");
    std::filesystem::permissions("run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (std::string(pattern) + "/run").c_str(), 1);
  }
  ChangeWindowMode(1);
  SetInactiveRunAllowed(1);
  started = LibraryStartup() == 0 ? 1 : 0;
  return started == 1;
}

// A picture of the kind such a window shows: a disc and a ring of boxes on
// the key colour, so that most rows hold several runs.
const BASEIMAGE& Picture() {
  static BASEIMAGE image{};
  if (image.pixels != nullptr) return image;
  NewBaseImageXRGB8(kWidth, kHeight, &image);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + image.pitch * y);
    for (int x = 0; x < kWidth; ++x) {
      int dx = x - 320, dy = y - 240;
      bool disc = dx * dx + dy * dy < 150 * 150;
      bool box = ((x / 40) + (y / 40)) % 2 == 0 && (dx * dx + dy * dy > 190 * 190);
      row[x] = disc ? 0x3080C0 : box ? 0xC04030 : kKey;
    }
  }
  return image;
}

void Library(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError("needs an X display");
    return;
  }
  const BASEIMAGE& image = Picture();
  for (auto _ : state) {
    HRGN region = CreateRegionFromImage(&image, (kKey >> 16) & 0xFF, (kKey >> 8) & 0xFF, kKey & 0xFF);
    Window_SetRegion(region, 1);
  }
}

void Direct(benchmark::State& state) {
  if (!Start()) {
    state.SkipWithError("needs an X display");
    return;
  }
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl == nullptr || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) {
    state.SkipWithError("no X window");
    return;
  }
  Display* display = info.info.x11.display;
  ::Window xwindow = info.info.x11.window;
  const BASEIMAGE& image = Picture();
  std::vector<XRectangle> rects;
  for (auto _ : state) {
    rects.clear();
    for (int y = 0; y < kHeight; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image.pixels) + image.pitch * y);
      int start = -1;
      for (int x = 0; x <= kWidth; ++x) {
        bool in = x < kWidth && (row[x] & 0xFFFFFF) != kKey;
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
          rects.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                     static_cast<unsigned short>(x - start), 1});
          start = -1;
        }
      }
    }
    XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, Unsorted);
    XFlush(display);
  }
  state.counters["rectangles"] = static_cast<double>(rects.size());
}

BENCHMARK(Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(Direct)->Unit(benchmark::kMicrosecond);

}  // namespace
