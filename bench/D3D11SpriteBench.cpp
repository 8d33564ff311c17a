// Sprites and filled rectangles per frame on the Direct3D 11 back end (the GL
// stand-in in a 1280 x 720 window, vsync off) beside LÖVE 11.4 (`love`,
// Debian package) drawing the same in a window of the same size, in the same
// run. Each side searches the largest count it draws at 60 frames per second:
// a count holds when the median frame time over half a second (after two
// frames of warm-up) is at most 1/60 s, so a pause caused by another process
// on a shared machine does not decide it; counts double while they hold, then
// the step halves between the last count that held and the first that did not.
//   sprites:    a 32 x 32 RGBA image with an alpha gradient (ImageMagick),
//               drawn alpha-blended at its size;
//   rectangles: 16 x 16 filled rectangles of one colour.
// The two sides take turns, three rounds each (KV_BENCH_ROUNDS changes it);
// the medians of the counts and of the round-by-round ratios are printed with
// their ranges. Targets: both counts at least 1.5 times LÖVE's. Run under a
// display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_D3D11SpriteBench
// Both run on the same GL with the same environment (LIBGL_ALWAYS_SOFTWARE=1
// for both; llvmpipe's thread count is LP_NUM_THREADS if set, else its
// default, the same for both).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchPairedRuns.h"
#include "KvBaseImage.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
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

// The search both sides run: the largest count whose median frame time over
// half a second, after two frames of warm-up, is at most 1/60 s.
int SearchCount(const std::function<bool(int)>& frame) {
  int held = 0, failed = 0, count = 1000;
  for (int step = 0; step < 16; ++step) {
    if (!frame(count) || !frame(count)) return -1;
    std::vector<double> times;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    do {
      if (!frame(count)) return -1;
      const auto now = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double>(now - last).count());
      last = now;
    } while (std::chrono::duration<double>(last - start).count() < 0.5);
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    if (times[times.size() / 2] <= 1.0 / 60.0) {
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

// The library's count, or an error text.
int LibraryCount(bool sprites, const char** error) {
  PrepareLibrary();
  SetScreenMode(kWidth, kHeight, 32, 0);
  if (LibraryStartup() != 0 || Backend.kind != KV_BACKEND_D3D11) {
    if (IsLibraryRunning()) LibraryShutdown();
    *error = "no Direct3D 11 start-up";
    return -1;
  }
  int graph = sprites ? LoadGraphFile((WorkFolder() + "/sprite.png").c_str(), 0) : -1;
  if (sprites && graph == -1) {
    LibraryShutdown();
    *error = "the sprite did not load";
    return -1;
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
  const int count = SearchCount(frame);
  LibraryShutdown();
  if (count < 0) *error = "a present failed";
  return count;
}

// LÖVE runs the same search in Lua and prints the count.
int LoveCount(bool sprites, const char** error) {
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
         "local start, last, warm, times = 0, 0, 2, {}\n"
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
         "  if warm > 0 then warm = warm - 1 start = now last = now times = {} return end\n"
         "  times[#times + 1] = now - last\n"
         "  last = now\n"
         "  if now - start < 0.5 then return end\n"
         "  table.sort(times)\n"
         "  if times[math.floor(#times / 2) + 1] <= 1 / 60 then held = count else failed = count end\n"
         "  step = step + 1\n"
         "  local close = math.max(math.floor(held / 50), 50)\n"
         "  if step >= 16 or (failed ~= 0 and failed - held <= close) then\n"
         "    io.write(string.format('count %d\\n', held)) io.flush() love.event.quit() return\n"
         "  end\n"
         "  if failed == 0 then count = count * 2 else count = math.floor((held + failed) / 2) end\n"
         "  warm = 2\n"
         "end\n";
  int count = -1;
  {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      *error = "no pipe";
      return -1;
    }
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
      *error = "LÖVE printed no count (is love installed?)";
      return -1;
    }
  }
  return count;
}

std::map<std::string, PairedRuns>& Results() {
  static std::map<std::string, PairedRuns> results;
  return results;
}

// The library and LÖVE take turns, round after round.
void RunRounds(benchmark::State& state, bool sprites) {
  if (getenv("DISPLAY") == nullptr) return state.SkipWithError("needs a display");
  if (WorkFolder().empty()) return state.SkipWithError("no sprite image (is ImageMagick installed?)");
  const char* rounds = getenv("KV_BENCH_ROUNDS");
  const int count = rounds != nullptr && atoi(rounds) > 0 ? atoi(rounds) : 3;
  PairedRuns& f = Results()[sprites ? "sprites" : "rectangles"];
  for (auto _ : state) {
    for (int round = 0; round < count; ++round) {
      const char* error = nullptr;
      const int ours = LibraryCount(sprites, &error);
      if (ours < 0) return state.SkipWithError(error);
      const int love = LoveCount(sprites, &error);
      if (love < 0) return state.SkipWithError(error);
      f.Add(ours, love);
    }
  }
  state.counters["korvan"] = f.Ours();
  state.counters["love"] = f.Peer();
  state.counters["ratio"] = f.Ratio();
}

void BM_Sprites32AgainstLove(benchmark::State& state) { RunRounds(state, true); }
void BM_Rectangles16AgainstLove(benchmark::State& state) { RunRounds(state, false); }
BENCHMARK(BM_Sprites32AgainstLove)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Rectangles16AgainstLove)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const char* threads = getenv("LP_NUM_THREADS");
  std::printf("llvmpipe threads: %s\n", threads != nullptr ? threads : "its default (both sides)");
  for (const auto& [kind, f] : Results()) {
    if (f.Empty()) continue;
    std::printf("%s at 60 fps, %zu rounds:", kind.c_str(), f.ratios.size());
    for (size_t i = 0; i < f.ratios.size(); ++i) std::printf(" %.0f/%.0f", f.ours[i], f.peer[i]);
    std::printf("\n  median %.0f against LÖVE's %.0f; ratio median %.2f (%.2f-%.2f), target >= 1.5\n", f.Ours(),
                f.Peer(), f.Ratio(), f.Low(), f.High());
  }
  std::filesystem::remove_all(WorkFolder());
  benchmark::Shutdown();
  return 0;
}
