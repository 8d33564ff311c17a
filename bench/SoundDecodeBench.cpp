// Decoding a 60 s 44.1 kHz stereo Ogg Vorbis file (made by sox and oggenc)
// whole with SoundConvert_DecodeAll, against oggdec -Q decoding the same file
// with its output discarded, in the same run. Both read the file each time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvMemory.h"
#include "KvSoundConvert.h"

namespace {

// The static initialiser makes the file on the first call, and later calls return the same path.
// An empty string means that sox or oggenc failed, so callers test for it first.
const std::string& TestOgg() {
  static std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / ("kv_bench_ogg_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    // The steps are joined by &&, so one that fails skips the rest and gives a non-zero status.
    std::string command = "cd '" + folder +
                          "' && sox -n -r 44100 -c 2 -b 16 a.wav synth 60 sine 220-880 pinknoise vol 0.4 "
                          ">/dev/null 2>&1 && oggenc -Q -o a.ogg a.wav && rm a.wav";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TestOgg()).parent_path()); });
    return folder + "/a.ogg";
  }();
  return path;
}

void BM_SoundConvertDecodeAll(benchmark::State& state) {
  // This call comes before the loop, so that making the file is not timed.
  if (TestOgg().empty()) return state.SkipWithError("sox or oggenc failed");
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::ifstream in(TestOgg(), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryStreamData* memory = MemoryStream_Open(file.data(), (int64_t)file.size());
    StreamInterface stream{*GetMemoryStreamOps(), (uint64_t)memory};
    SoundConvertState conversion;
    memset(&conversion, 0, sizeof conversion);
    if (SoundConvert_Setup(&conversion, &stream, 0, 2, 0) != 0) return state.SkipWithError("set-up failed");
    WaveFormat format;
    void* block = nullptr;
    if (SoundConvert_DecodeAll(&conversion, &format, &block, &bytes) != 0) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(block);
    TrackedFree(block);
    // The conversion was set up over the stream, so it is released before the stream is closed.
    SoundConvert_Release(&conversion);
    MemoryStream_Close((uint64_t)memory);
  }
  // For scale, 60 s of 16-bit stereo at 44.1 kHz is 60 x 44,100 x 4 = 10,584,000 bytes.
  state.counters["pcm_bytes"] = (double)bytes;
}

void BM_OggdecPeer(benchmark::State& state) {
  if (TestOgg().empty()) return state.SkipWithError("sox or oggenc failed");
  // Each iteration starts a shell and oggdec, so the peer's time includes process start-up.
  std::string command = "oggdec -Q -o /dev/null '" + TestOgg() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("oggdec failed");
}

BENCHMARK(BM_SoundConvertDecodeAll)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is needed because oggdec works in a child process, whose CPU time is not counted
// as this one's.
BENCHMARK(BM_OggdecPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
