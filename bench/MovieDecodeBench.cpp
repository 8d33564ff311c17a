// A 1280x720 30 fps MPEG-4 movie (3 s, made by ffmpeg) played through the
// Media Foundation path frame by frame on the platform's stopped clock
// (decode, the Y and U,V planes, the XRGB frame image), against
// `ffmpeg -threads 1 -i f.mp4 -f null -` on the same file in the same run.
// Both report frames per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KvMovie.h"
#include "KvSystem.h"
#include "kernel32/Kernel32Clock.h"

namespace {

// The first call that needs the movie has ffmpeg write it to a per-process folder, and both
// benchmarks then work on that file; an empty path means this failed and turns into a skip. The
// library benchmark opens, starts, steps and closes the movie in each iteration, moving a fake
// clock by hand so that playback follows the steps and not real time. The peer runs one ffmpeg
// process per iteration. Both add kFrames (30 fps x 3 s = 90) per pass.
constexpr int kFrames = 90;

const std::string& TestMovie() {
  static std::string path = [] {
    std::string folder =
        (std::filesystem::temp_directory_path() / ("kv_bench_movie_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string command = "cd '" + folder +
                          "' && ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3 "
                          "-c:v mpeg4 -q:v 4 -g 30 f.mp4 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TestMovie()).parent_path()); });
    return folder + "/f.mp4";
  }();
  return path;
}

void BM_MediaFoundationMoviePath(benchmark::State& state) {
  if (TestMovie().empty()) return state.SkipWithError("ffmpeg failed");
  SetWindowlessMode(1);
  if (LibraryStartup() != 0) return state.SkipWithError("start-up failed");
  InitializeMovieSystem();
  // Widens byte by byte, which keeps the text intact as long as the temporary folder's path is
  // ASCII.
  const std::u16string path(TestMovie().begin(), TestMovie().end());
  int64_t frames = 0;
  for (auto _ : state) {
    int64_t now = 1000000000000;
    kernel32::Kernel32_SetFakeClockNs(now);
    const int movie = OpenMovieFile(path.c_str(), nullptr, nullptr, 0);
    if (movie < 0) return state.SkipWithError("the movie does not open");
    MovieHandle_Start(movie, 1, 0);
    for (int frame = 1; frame < kFrames; ++frame) {
      // 1000000000 / 30 truncates to 33,333,333, so three bare steps would end at 99,999,999 ns,
      // just short of frame 3 at 100,000,000. The extra 1,000 ns carries every step past its
      // frame's start, and after 89 steps the surplus is about 89,000 ns, far less than one frame.
      now += 1000000000 / 30 + 1000;
      kernel32::Kernel32_SetFakeClockNs(now);
      benchmark::DoNotOptimize(MovieHandle_TakeFrameImage(movie, nullptr, 0));
    }
    frames += kFrames;
    MovieHandle_Close(movie);
  }
  kernel32::Kernel32_SetFakeClockNs(-1);
  TerminateMovieSystem();
  LibraryShutdown();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FfmpegSingleThreadPeer(benchmark::State& state) {
  if (TestMovie().empty()) return state.SkipWithError("ffmpeg failed");
  const std::string command = "ffmpeg -nostdin -loglevel error -threads 1 -i '" + TestMovie() + "' -f null -";
  int64_t frames = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    frames += kFrames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MediaFoundationMoviePath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Real time is needed here: the decoding runs in a child process, whose CPU time is not charged to
// this one.
BENCHMARK(BM_FfmpegSingleThreadPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
