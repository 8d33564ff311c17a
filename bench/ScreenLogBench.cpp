// The on-screen log's share of a present: a full log (30 lines of 80
// characters, 3 colour runs each) drawn by ScreenLog_Draw against the same 30
// lines drawn with one DrawTextWithFontW call each in the log's font, on a
// 1280 x 480 32-bit software screen: 30 lines, wide enough for 80 characters
// (target: at most 3x). Run under a display
// for a real window; without DISPLAY it uses SDL's dummy video driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "KvFont.h"
#include "KvGraphics.h"
#include "KvScreenLog.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

bool Start() {
  static int started = 0;
  if (started != 0) return started == 1;
  if (getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 1);
  char pattern[] = "/tmp/kvscreenlogbenchXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetScreenMode(1280, 480, 32, 0);
  started = LibraryStartup() == 0 ? 1 : -1;
  if (started != 1) return false;
  const int colours[3] = {static_cast<int>(MakeScreenColor(255, 255, 255)),
                          static_cast<int>(MakeScreenColor(255, 128, 0)), static_cast<int>(MakeScreenColor(0, 200, 255))};
  ScreenClear();
  for (int line = 0; line < 30; line++) {
    for (int run = 0; run < 3; run++) {
      SetScreenLogColors(colours[run], static_cast<int>(MakeScreenColor(0, 0, 0)));
      ScreenPuts(std::string(run == 2 ? 26 : 27, static_cast<char>('a' + (line + run) % 26)).c_str(), 0);
    }
    if (line < 29) ScreenPuts("", 1);
  }
  return true;
}

void BM_ScreenLogDraw(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("start-up failed");
  for (auto _ : state) ScreenLog_Draw();
}
BENCHMARK(BM_ScreenLogDraw)->Unit(benchmark::kMicrosecond);

void BM_ThirtyTextLines(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("start-up failed");
  const int font = OnScreenLog.ownFont;
  for (auto _ : state)
    for (int line = 0; line < 30; line++)
      DrawTextWithFontW(0, line * 16, OnScreenLog.text[line], -1, MakeScreenColor(255, 255, 255), font,
                        MakeScreenColor(0, 0, 0), 0);
}
BENCHMARK(BM_ThirtyTextLines)->Unit(benchmark::kMicrosecond);

}  // namespace
