// The host's frame on the GL path: where a frame's time goes, and the rates
// the host holds. Run under a display with the GL the machine has (llvmpipe
// under Xvfb):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_HostFrameBench
// - BM_FrameSplit/N: the host's loop in this process (a 1280 x 720 window,
//   Direct3D 11 back end, vertical-blank waits on), N 32 x 32 sprites a
//   frame. Each step is timed with the library's clock (ClockTicks): message
//   pump, clear, draws, present; the present's image path is split into the
//   read-back (which finishes the frame's drawing), the blank wait and the
//   put to the X server. With /finish:1 the GL is finished after the clear and
//   after the draws, so that their rasterising shows in their own columns.
//   Counters in milliseconds a frame, and fps.
// - BM_HostEmptyGame, BM_HostDemo: the built korvan as a user runs it, frames
//   a second from THINK_HOOK's dt (an empty game; the demo with its assets).
// - BM_SpritesHeldAt60: the most 32 x 32 sprites (one DrawImage each) the host
//   draws at 59 fps or more, and the most LÖVE 11.4 (`love`, Debian package,
//   vsync off, same window size) draws at 60 fps or more, in alternating runs
//   of each; each finds its count by doubling, then halving the interval,
//   over 1.5 s windows. Counters: korvan, love (medians) and ratio.
// KV_BENCH_KORVAN names another korvan to run in place of the built one (an
// older build, for a before-and-after pair).
// Sound goes to SDL's disk driver for korvan and OpenAL's null driver for
// LÖVE. The machine's load shows in every figure: run it on a quiet machine,
// or read the paired figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchChildProcess.h"
#include "BenchPairedRuns.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "glcore/Glcore.h"

#ifndef KV_KORVAN
#error "KV_KORVAN names the korvan program"
#endif
#ifndef KV_SOURCE_DIR
#error "KV_SOURCE_DIR names the source tree (for the demo)"
#endif

namespace {

std::string MakeFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// A 32 x 32 sprite (ImageMagick), as a game would ship it.
bool MakeSprite(const std::string& path) {
  std::string command = "convert -size 32x32 xc:'#203060' -fill '#f0c040' -draw 'circle 16,16 16,3' '" + path +
                        "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(path);
}

// The sprites' places: spread over the 1280 x 720 screen, the same for the
// host and for LÖVE.
constexpr const char* kSpritePlace = "(i * 37) % 1248, (i * 23) % 688";

// ---------------------------------------------------------------------------
// The frame, split

void BM_FrameSplit(benchmark::State& state) {
  if (getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display");
    return;
  }
  const int sprites = static_cast<int>(state.range(0));
  const bool finish = state.range(1) != 0;
  std::string folder = MakeFolder("kvbench-frame");
  if (folder.empty() || chdir(folder.c_str()) != 0) {
    state.SkipWithError("no folder");
    return;
  }
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  ChangeWindowMode(1);
  SetScreenMode(1280, 720, 32, 60);
  if (LibraryStartup() != 0 || Backend.kind != KV_BACKEND_D3D11) {
    state.SkipWithError("no Direct3D 11 start-up");
    if (IsLibraryRunning()) LibraryShutdown();
    return;
  }
  int sprite = -1;
  if (sprites > 0) {
    std::string path = folder + "/sprite.png";
    sprite = MakeSprite(path) ? LoadGraphFile(path.c_str(), 0) : -1;
    if (sprite == -1) {
      state.SkipWithError("no sprite (is ImageMagick installed?)");
      LibraryShutdown();
      return;
    }
  }
  const double msPerTick = 1000.0 / static_cast<double>(GetTickFrequency());
  double pump = 0, clear = 0, draws = 0, present = 0, readBack = 0, wait = 0, put = 0;
  int64_t first = 0, last = 0;
  int64_t frames = 0, drawCalls = 0;
  for (auto _ : state) {
    int64_t t0 = static_cast<int64_t>(ClockTicks());
    if (PumpMessages() != 0) {
      state.SkipWithError("the window closed");
      break;
    }
    int64_t t1 = static_cast<int64_t>(ClockTicks());
    ClearRenderTarget(nullptr);
    if (finish) glcore::gl.glFinish();
    int64_t t2 = static_cast<int64_t>(ClockTicks());
    for (int i = 0; i < sprites; ++i) DrawGraphAt((i * 37) % 1248, (i * 23) % 688, sprite, 0);
    if (finish) {
      Backend_FlushVertices(0);
      glcore::gl.glFinish();
    }
    int64_t t3 = static_cast<int64_t>(ClockTicks());
    Graphics_PresentFrame();
    int64_t t4 = static_cast<int64_t>(ClockTicks());
    glcore::GlPresentTimes p = glcore::GlCore_LastPresentTimes();
    drawCalls += GetDrawCallCount();
    if (frames == 0) first = t4;
    last = t4;
    ++frames;
    pump += (t1 - t0) * msPerTick;
    clear += (t2 - t1) * msPerTick;
    draws += (t3 - t2) * msPerTick;
    present += (t4 - t3) * msPerTick;
    readBack += p.ReadBack / 1e6;
    wait += p.Wait / 1e6;
    put += p.Put / 1e6;
  }
  if (frames > 1) {
    const double n = static_cast<double>(frames);
    state.counters["pump_ms"] = pump / n;
    state.counters["clear_ms"] = clear / n;
    state.counters["draws_ms"] = draws / n;
    state.counters["present_ms"] = present / n;
    state.counters["readback_ms"] = readBack / n;
    state.counters["wait_ms"] = wait / n;
    state.counters["put_ms"] = put / n;
    state.counters["present_other_ms"] = (present - readBack - wait - put) / n;
    state.counters["draw_calls"] = static_cast<double>(drawCalls) / n;
    state.counters["fps"] = (n - 1) / ((last - first) * msPerTick / 1000.0);
  }
  LibraryShutdown();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FrameSplit)
    ->ArgNames({"sprites", "finish"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(4.0);

// ---------------------------------------------------------------------------
// Programs as users run them

// Runs the program in the folder, reads its standard output until `until`
// says it has what it needs (or `seconds` pass), then ends it. The text read.
std::string RunAndRead(const std::vector<std::string>& argv, const std::string& folder,
                       const std::vector<std::pair<std::string, std::string>>& env, double seconds,
                       bool (*until)(const std::string& text)) {
  int out = -1;
  pid_t pid = BenchSpawn(argv, folder, env, &out);
  if (pid < 0) return std::string();
  std::string text;
  int64_t end = static_cast<int64_t>(ClockUs()) + static_cast<int64_t>(seconds * 1e6);
  while (!until(text)) {
    int64_t left = (end - static_cast<int64_t>(ClockUs())) / 1000;
    if (left <= 0) break;
    pollfd fd{out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    char chunk[512];
    ssize_t n = read(out, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(out);
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return text;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return text;
}

std::string Korvan() {
  const char* other = getenv("KV_BENCH_KORVAN");
  return other != nullptr && *other != 0 ? std::string(other) : std::string(KV_KORVAN);
}

std::vector<std::pair<std::string, std::string>> KorvanEnv(const std::string& folder) {
  std::filesystem::create_directories(folder + "/run");
  std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
  return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}, {"XDG_RUNTIME_DIR", folder + "/run"}};
}

// Wraps the game's THINK_HOOK (whenever a script defines it) so that every
// two seconds of dt it prints "fps <rate>".
constexpr const char* kFpsProbe =
    "local function probe(hook)\n"
    "  local frames, t = 0, 0\n"
    "  return function(dt)\n"
    "    hook(dt)\n"
    "    frames = frames + 1 t = t + dt\n"
    "    if t >= 2 then io.write(string.format('fps %.3f\\n', frames / t)) io.flush() frames, t = 0, 0 end\n"
    "  end\n"
    "end\n"
    "if THINK_HOOK then THINK_HOOK = probe(THINK_HOOK)\n"
    "else setmetatable(_G, {__newindex = function(g, k, v)\n"
    "  if k == 'THINK_HOOK' then v = probe(v) end\n"
    "  rawset(g, k, v)\n"
    "end}) end\n";

bool HasFiveRates(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("fps "); at != std::string::npos; at = text.find("fps ", at + 1)) ++count;
  return count >= 5;
}

// The mean of the rates printed, leaving out the first window (start-up).
double MeanRate(const std::string& text) {
  std::vector<double> rates;
  for (size_t at = text.find("fps "); at != std::string::npos; at = text.find("fps ", at + 1)) {
    double rate = 0;
    if (std::sscanf(text.c_str() + at, "fps %lf", &rate) == 1) rates.push_back(rate);
  }
  if (rates.size() < 2) return 0;
  double sum = 0;
  for (size_t i = 1; i < rates.size(); ++i) sum += rates[i];
  return sum / static_cast<double>(rates.size() - 1);
}

void RunGame(benchmark::State& state, const std::string& game) {
  double lowest = 1e9;
  std::vector<double> rates;
  for (auto _ : state) {
    double rate = MeanRate(RunAndRead({Korvan()}, game, KorvanEnv(game), 30, HasFiveRates));
    if (rate <= 0) {
      state.SkipWithError("no frame rate (is there a display?)");
      break;
    }
    rates.push_back(rate);
    lowest = std::min(lowest, rate);
    state.SetIterationTime(1.0 / rate);
  }
  if (!rates.empty()) {
    state.counters["fps"] = BenchMedian(rates);
    state.counters["fps_lowest_run"] = lowest;
  }
  std::filesystem::remove_all(game);
}

void BM_HostEmptyGame(benchmark::State& state) {
  std::string game = MakeFolder("kvbench-empty");
  std::filesystem::create_directories(game + "/src");
  std::ofstream(game + "/src/main.lua") << "function THINK_HOOK(dt) end\n";
  std::ofstream(game + "/src/probe.lua") << kFpsProbe;
  RunGame(state, game);
}
BENCHMARK(BM_HostEmptyGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HostDemo(benchmark::State& state) {
  std::string game = MakeFolder("kvbench-demo");
  std::string source = std::string(KV_SOURCE_DIR) + "/demo";
  std::error_code error;
  std::filesystem::copy(source + "/src", game + "/src", error);
  std::string assets = "'" + source + "/make-assets' '" + game + "' >/dev/null 2>&1";
  if (error || std::system(assets.c_str()) != 0) {
    state.SkipWithError("the demo's assets were not made (ImageMagick, sox, oggenc, opusenc)");
    std::filesystem::remove_all(game);
    return;
  }
  std::ofstream(game + "/src/zz_probe.lua") << kFpsProbe;
  RunGame(state, game);
}
BENCHMARK(BM_HostDemo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The count search, shared by both programs: `count` sprites from 250,
// doubled while a 1.5 s window holds `floor` fps, then the interval halved
// until it is within 3 % (at least 16 sprites); prints "held <count>".
std::string CountSearch(double floor) {
  return "local n, lo, hi = 250, 0, nil\n"
         "local frames, t, settle = 0, 0, 0.5\n"
         "local function step(dt)\n"
         "  if settle > 0 then settle = settle - dt return end\n"
         "  frames = frames + 1 t = t + dt\n"
         "  if t < 1.5 then return end\n"
         "  if frames / t >= " +
         std::to_string(floor) +
         " then lo = n else hi = n end\n"
         "  if hi == nil then n = n * 2\n"
         "  elseif hi - lo <= math.max(16, math.floor(lo / 32)) then io.write('held ', lo, '\\n') io.flush()\n"
         "  else n = math.floor((lo + hi) / 2) end\n"
         "  frames, t, settle = 0, 0, 0.3\n"
         "end\n";
}

bool HasHeld(const std::string& text) { return text.find("held ") != std::string::npos; }

// The count printed; -1 when none was.
double HeldCount(const std::string& text) {
  size_t at = text.find("held ");
  double count = 0;
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "held %lf", &count) != 1) return -1;
  return count;
}

void BM_SpritesHeldAt60(benchmark::State& state) {
  std::string korvan = MakeFolder("kvbench-sprites");
  std::string love = MakeFolder("kvbench-lovesprites");
  std::filesystem::create_directories(korvan + "/src");
  if (!MakeSprite(korvan + "/sprite.png") || !MakeSprite(love + "/sprite.png")) {
    state.SkipWithError("no sprite (is ImageMagick installed?)");
    return;
  }
  std::ofstream(korvan + "/src/main.lua") << "UseIt('sprite.png')\n"
                                          << CountSearch(59.0)
                                          << "function THINK_HOOK(dt)\n"
                                             "  for i = 0, n - 1 do DrawImage("
                                          << kSpritePlace
                                          << ", 'sprite.png') end\n"
                                             "  step(dt)\n"
                                             "end\n";
  std::ofstream(love + "/conf.lua") << "function love.conf(t)\n"
                                       "  t.window.width = 1280 t.window.height = 720 t.window.vsync = 0\n"
                                       "end\n";
  std::ofstream(love + "/main.lua") << CountSearch(60.0)
                                    << "local image\n"
                                       "function love.load() image = love.graphics.newImage('sprite.png') end\n"
                                       "function love.update(dt) step(dt) end\n"
                                       "function love.draw()\n"
                                       "  for i = 0, n - 1 do love.graphics.draw(image, "
                                    << kSpritePlace
                                    << ") end\n"
                                       "end\n";
  PairedRuns runs;
  for (auto _ : state) {
    double ours = HeldCount(RunAndRead({Korvan()}, korvan, KorvanEnv(korvan), 120, HasHeld));
    double peer = HeldCount(RunAndRead({"love", love}, love, {{"ALSOFT_DRIVERS", "null"}}, 120, HasHeld));
    if (ours < 0 || peer < 0) {
      state.SkipWithError("no count found (is there a display, and is love installed?)");
      break;
    }
    runs.Add(ours, peer);
    state.SetIterationTime(1);
  }
  if (!runs.Empty()) {
    state.counters["korvan"] = runs.Ours();
    state.counters["love"] = runs.Peer();
    state.counters["ratio"] = runs.Ratio();
    state.counters["ratio_low"] = runs.Low();
    state.counters["ratio_high"] = runs.High();
  }
  std::filesystem::remove_all(korvan);
  std::filesystem::remove_all(love);
}
BENCHMARK(BM_SpritesHeldAt60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
