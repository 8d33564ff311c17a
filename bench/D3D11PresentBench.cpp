// Clear + present of a 1280 x 720 screen on the Direct3D 11 back end (the GL
// stand-in's swap chain in the main window), without the vertical-blank
// wait, beside LÖVE 11.4 (`love`, Debian package) drawing an empty frame in a
// window of the same size with vsync off, in the same run. Target: the
// library's frames per second at least LÖVE's. Run under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_D3D11PresentBench
// Both run on the same GL (LIBGL_ALWAYS_SOFTWARE=1 for both).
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

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

void PrepareRun() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  char pattern[] = "/tmp/kvd3d11presentXXXXXX";
  if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) setenv("XDG_RUNTIME_DIR", pattern, 1);
  ChangeWindowMode(1);
  SetVSyncWait(0);
}

void BM_D3D11ClearAndPresent1280x720(benchmark::State& state) {
  if (getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display");
    return;
  }
  PrepareRun();
  SetScreenMode(1280, 720, 32, 0);
  if (LibraryStartup() != 0 || Backend.kind != KV_BACKEND_D3D11) {
    state.SkipWithError("no Direct3D 11 start-up");
    if (IsLibraryRunning()) LibraryShutdown();
    return;
  }
  int colour = 0;
  for (auto _ : state) {
    colour = (colour + 1) & 255;
    SetClearColor(colour, 255 - colour, 128, 0);
    ClearScreen();
    if (PresentScreen() != 0) {
      state.SkipWithError("present failed");
      break;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  LibraryShutdown();
}
BENCHMARK(BM_D3D11ClearAndPresent1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// LÖVE clears to a colour and presents for three seconds after a one-second
// warm-up, then prints the frames it counted and quits.
void BM_LoveEmptyFrame1280x720(benchmark::State& state) {
  if (getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display");
    return;
  }
  std::string game = "/tmp/kvbench-lovefps-XXXXXX";
  if (mkdtemp(game.data()) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  std::ofstream(game + "/conf.lua") << "function love.conf(t)\n"
                                       "  t.window.width = 1280 t.window.height = 720 t.window.vsync = 0\n"
                                       "  t.modules.audio = false t.modules.sound = false\n"
                                       "end\n";
  std::ofstream(game + "/main.lua") << "local t, frames, c = 0, 0, 0\n"
                                       "function love.update(dt)\n"
                                       "  t = t + dt\n"
                                       "  if t > 1 then frames = frames + 1 end\n"
                                       "  if t > 4 then io.write(string.format('fps %f\\n', frames / (t - 1))) "
                                       "io.flush() love.event.quit() end\n"
                                       "end\n"
                                       "function love.draw()\n"
                                       "  c = (c + 1) % 256\n"
                                       "  love.graphics.clear(c / 255, 1 - c / 255, 0.5)\n"
                                       "end\n";
  double fps = 0;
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
      if (poll(&fd, 1, 20000) <= 0) break;
      char chunk[256];
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (std::sscanf(text.c_str(), "fps %lf", &fps) != 1) {
      state.SkipWithError("LÖVE printed no frame count (is love installed?)");
      break;
    }
    state.SetIterationTime(1.0 / fps);
  }
  state.counters["fps"] = fps;
  std::filesystem::remove_all(game);
}
BENCHMARK(BM_LoveEmptyFrame1280x720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
