// A 1280x720 30 fps Ogg Theora movie (3 s, made by ffmpeg with libtheora)
// decoded frame by frame by the Theora decoder, each frame turned into its
// XRGB image, against `ffmpeg -threads 1 -i f.ogv -pix_fmt bgra -f null -`
// on the same file in the same run. Both report frames per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvFile.h"
#include "KvMovieTheora.h"

namespace {

// 3 s at 30 fps. It serves both as the expected frame count of the file and as the frames credited
// to each iteration, so it must change together with the ffmpeg command.
constexpr int kTheoraBenchFrames = 90;

// Makes the movie on first use and returns its path, or an empty string if ffmpeg fails, which
// both benchmarks test before timing. The process id in the folder name keeps parallel runs apart.
const std::string& TheoraBenchMovie() {
  static std::string path = [] {
    std::string folder =
        (std::filesystem::temp_directory_path() / ("kv_bench_theora_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string command = "cd '" + folder +
                          "' && ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3 "
                          "-c:v libtheora -q:v 7 -g 30 f.ogv >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TheoraBenchMovie()).parent_path()); });
    return folder + "/f.ogv";
  }();
  return path;
}

void BM_TheoraDecodeAndXrgb(benchmark::State& state) {
  if (TheoraBenchMovie().empty()) return state.SkipWithError("ffmpeg failed");
  std::ifstream in(TheoraBenchMovie(), std::ios::binary);
  // The file is read into memory before the loop, so our time holds no disk reads. The extra
  // parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t frames = 0;
  for (auto _ : state) {
    // Stream and decoder are opened anew in each iteration, so the cost of opening counts towards
    // the frame rate.
    MemoryStreamData* stream = MemoryStream_Open(bytes.data(), static_cast<int64_t>(bytes.size()));
    TheoraDecoder* decoder = TheoraDecoder_Open(GetMemoryStreamOps(), reinterpret_cast<uint64_t>(stream), 4, 1, 0);
    if (decoder == nullptr) {
      // A failed open leaves the stream with the caller, so it is closed here.
      MemoryStream_Close(reinterpret_cast<uint64_t>(stream));
      return state.SkipWithError("the movie does not open");
    }
    TheoraMovieInfo info{};
    TheoraDecoder_StreamInfo(decoder, &info);
    if (info.frameCount != kTheoraBenchFrames || info.width != 1280 || info.height != 720) {
      TheoraDecoder_Close(decoder);
      MemoryStream_Close(reinterpret_cast<uint64_t>(stream));
      return state.SkipWithError("unexpected stream");
    }
    // The decoder already stands on frame 0 after opening, so its image is taken before any step.
    // The loop then makes 89 steps, which gives 90 images in all.
    benchmark::DoNotOptimize(TheoraDecoder_FrameImage(decoder));
    for (int frame = 1; frame < kTheoraBenchFrames; ++frame) {
      TheoraDecoder_StepFrames(decoder, 1);
      benchmark::DoNotOptimize(TheoraDecoder_FrameImage(decoder));
    }
    frames += kTheoraBenchFrames;
    // The decoder goes first because it was opened on the stream.
    TheoraDecoder_Close(decoder);
    MemoryStream_Close(reinterpret_cast<uint64_t>(stream));
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FfmpegTheoraBgraPeer(benchmark::State& state) {
  if (TheoraBenchMovie().empty()) return state.SkipWithError("ffmpeg failed");
  const std::string command =
      "ffmpeg -nostdin -loglevel error -threads 1 -i '" + TheoraBenchMovie() + "' -pix_fmt bgra -f null -";
  int64_t frames = 0;
  for (auto _ : state) {
    // Waits for ffmpeg to end, so each iteration also includes starting the shell and the process.
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    frames += kTheoraBenchFrames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Wall time is needed for a fair rate: the peer's work happens in a child process, which this
// process's own CPU time would not show.
BENCHMARK(BM_TheoraDecodeAndXrgb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegTheoraBgraPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
