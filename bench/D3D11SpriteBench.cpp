// Sprites and filled rectangles per frame on the Direct3D 11 back end (the GL
// stand-in in a 1280 x 720 window, vsync off) beside LÖVE 11.4 (`love`,
// Debian package) drawing the same in a window of the same size, in the same
// run. Each side searches the largest count it draws at 60 frames per second
// or more: counts double while a half-second window holds 60 fps, then the
// step halves between the last count that held and the first that did not.
//   sprites:    a 32 x 32 RGBA image with an alpha gradient (ImageMagick),
//               drawn alpha-blended at its size;
//   rectangles: 16 x 16 filled rectangles of one colour.
// Targets: both counts at least 1.5 times LÖVE's. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_D3D11SpriteBench
// Both run on the same GL (LIBGL_ALWAYS_SOFTWARE=1 for both).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "KvBaseImage.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The place of item i, the same on both sides.
int PlaceX(int i, int size) { return (i * 37) % (kWidth - size); }
int PlaceY(int i, int size) { return (i * 23) % (kHeight - size); }

// The folder of this run: the sprite image and LÖVE's game.
const std::string& WorkFolder() {
  static std::string folder = [] {
    std::string pattern = "/tmp/kvbench-sprites-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    std::string image = pattern + "/sprite.png";
    std::string command = "convert -size 32x32 gradient:'rgba(255,200,40,1)-rgba(40,120,255,0.25)' PNG32:" + image;
    if (std::system(command.c_str()) != 0) return std::string();
    return pattern;
  }();
  return folder;
}

// The search both sides run: the largest count whose frames hold 60 fps,
// each count timed over half a second after one frame of warm-up.
int SearchCount(const std::function<bool(int)>& frame) {
  int held = 0, failed = 0, count = 1000;
  for (int step = 0; step < 16; ++step) {
    if (!frame(count)) return -1;
    auto start = std::chrono::steady_clock::now();
    int frames = 0;
    double seconds = 0;
    do {
      if (!frame(count)) return -1;
      ++frames;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.5);
    if (frames / seconds >= 60.0) {
      held = count;
    } else {
      failed = count;
    }
    if (failed != 0 && failed - held <= (held / 50 > 50 ? held / 50 : 50)) break;
    count = failed == 0 ? count * 2 : (held + failed) / 2;
  }
  return held;
}

void PrepareLibrary() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  char pattern[] = "/tmp/kvd3d11spritesXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetVSyncWait(0);
}

void RunLibrary(benchmark::State& state, bool sprites) {
  if (getenv("DISPLAY") == nullptr) return state.SkipWithError("needs a display");
  if (WorkFolder().empty()) return state.SkipWithError("no sprite image (is ImageMagick installed?)");
  PrepareLibrary();
  SetScreenMode(kWidth, kHeight, 32, 0);
  if (LibraryStartup() != 0 || Backend.kind != KV_BACKEND_D3D11) {
    if (IsLibraryRunning()) LibraryShutdown();
    return state.SkipWithError("no Direct3D 11 start-up");
  }
  int graph = sprites ? LoadGraphFile((WorkFolder() + "/sprite.png").c_str(), 0) : -1;
  if (sprites && graph == -1) {
    LibraryShutdown();
    return state.SkipWithError("the sprite did not load");
  }
  const uint32_t colour = MakeScreenColor(255, 160, 40);
  auto frame = [&](int count) {
    ClearScreen();
    for (int i = 0; i < count; ++i) {
      if (sprites) {
        DrawGraphAt(PlaceX(i, 32), PlaceY(i, 32), graph, 1);
      } else {
        int x = PlaceX(i, 16), y = PlaceY(i, 16);
        DrawFilledRectangle(x, y, x + 16, y + 16, colour);
      }
    }
    return PresentScreen() == 0;
  };
  int count = 0;
  for (auto _ : state) count = SearchCount(frame);
  LibraryShutdown();
  if (count < 0) return state.SkipWithError("a present failed");
  state.counters["count"] = count;
}

// LÖVE runs the same search in Lua and prints the count.
void RunLove(benchmark::State& state, bool sprites) {
  if (getenv("DISPLAY") == nullptr) return state.SkipWithError("needs a display");
  if (WorkFolder().empty()) return state.SkipWithError("no sprite image (is ImageMagick installed?)");
  std::string game = WorkFolder() + (sprites ? "/love-sprites" : "/love-rectangles");
  std::filesystem::create_directories(game);
  std::filesystem::copy_file(WorkFolder() + "/sprite.png", game + "/sprite.png",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(game + "/conf.lua") << "function love.conf(t)\n"
                                       "  t.window.width = 1280 t.window.height = 720 t.window.vsync = 0\n"
                                       "  t.modules.audio = false t.modules.sound = false\n"
                                       "end\n";
  std::ofstream(game + "/main.lua")
      << "local sprites = " << (sprites ? "true" : "false") << "\n"
      << "local image\n"
         "local held, failed, count, step = 0, 0, 1000, 0\n"
         "local start, frames, warm = 0, 0, true\n"
         "function love.load() image = love.graphics.newImage('sprite.png') end\n"
         "function love.draw()\n"
         "  love.graphics.clear(0, 0, 0)\n"
         "  if sprites then\n"
         "    love.graphics.setColor(1, 1, 1)\n"
         "    for i = 0, count - 1 do love.graphics.draw(image, (i * 37) % 1248, (i * 23) % 688) end\n"
         "  else\n"
         "    love.graphics.setColor(1, 160 / 255, 40 / 255)\n"
         "    for i = 0, count - 1 do love.graphics.rectangle('fill', (i * 37) % 1264, (i * 23) % 704, 16, 16) end\n"
         "  end\n"
         "end\n"
         "function love.update()\n"
         "  local now = love.timer.getTime()\n"
         "  if warm then warm = false start = now frames = 0 return end\n"
         "  frames = frames + 1\n"
         "  local seconds = now - start\n"
         "  if seconds < 0.5 then return end\n"
         "  if frames / seconds >= 60 then held = count else failed = count end\n"
         "  step = step + 1\n"
         "  local close = math.max(math.floor(held / 50), 50)\n"
         "  if step >= 16 or (failed ~= 0 and failed - held <= close) then\n"
         "    io.write(string.format('count %d\\n', held)) io.flush() love.event.quit() return\n"
         "  end\n"
         "  if failed == 0 then count = count * 2 else count = math.floor((held + failed) / 2) end\n"
         "  warm = true\n"
         "end\n";
  int count = -1;
  for (auto _ : state) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      execlp("love", "love", game.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 120000) <= 0) break;
      char chunk[256];
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (std::sscanf(text.c_str(), "count %d", &count) != 1) {
      return state.SkipWithError("LÖVE printed no count (is love installed?)");
    }
  }
  state.counters["count"] = count;
}

std::map<std::string, double>& Counts() {
  static std::map<std::string, double> counts;
  return counts;
}

void BM_KorvanSprites32(benchmark::State& state) {
  RunLibrary(state, true);
  Counts()["korvan sprites"] = state.counters["count"];
}
void BM_LoveSprites32(benchmark::State& state) {
  RunLove(state, true);
  Counts()["love sprites"] = state.counters["count"];
}
void BM_KorvanRectangles16(benchmark::State& state) {
  RunLibrary(state, false);
  Counts()["korvan rectangles"] = state.counters["count"];
}
void BM_LoveRectangles16(benchmark::State& state) {
  RunLove(state, false);
  Counts()["love rectangles"] = state.counters["count"];
}
BENCHMARK(BM_KorvanSprites32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoveSprites32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KorvanRectangles16)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoveRectangles16)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* kind : {"sprites", "rectangles"}) {
    double ours = Counts()[std::string("korvan ") + kind], love = Counts()[std::string("love ") + kind];
    if (ours > 0 && love > 0) {
      std::printf("%s at 60 fps: %.0f against LÖVE's %.0f = %.2f times (target >= 1.5)\n", kind, ours, love,
                  ours / love);
    }
  }
  std::filesystem::remove_all(WorkFolder());
  benchmark::Shutdown();
  return 0;
}
