// Decoding a 60 s 44.1 kHz stereo 128 kbit/s MP3 (made by sox and lame)
// whole through the Audio Compression Manager decoder, against
// `mpg123 -q -s` decoding the same file to a discarded output, in the same
// run. Both read the file each time.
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
#include "KvWinAPI.h"

namespace {

// Sox and lame make the test file once per process, and both benchmarks decode it; an empty path
// stands for a failed tool and leads to a skip. An iteration of the library benchmark carries the
// bytes from file to vector, memory stream, conversion set-up and one decoded block, then releases
// these in turn. The peer leaves the same work to an mpg123 process.
const std::string& TestMp3() {
  static std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / ("kv_bench_mp3_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string command = "cd '" + folder +
                          "' && sox -n -r 44100 -c 2 -b 16 a.wav synth 60 sine 220-880 pinknoise vol 0.4 "
                          ">/dev/null 2>&1 && lame --quiet -b 128 a.wav a.mp3 && rm a.wav";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TestMp3()).parent_path()); });
    return folder + "/a.mp3";
  }();
  return path;
}

void BM_AcmMp3DecodeAll(benchmark::State& state) {
  if (TestMp3().empty()) return state.SkipWithError("sox or lame failed");
  EnsureWinApiTable();
  if (SoundConvert_StartPlatform() != 0) return state.SkipWithError("no msacm32");
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::ifstream in(TestMp3(), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The vector outlives the stream over its bytes: it is destroyed at the end of the iteration,
    // after MemoryStream_Close.
    MemoryStreamData* memory = MemoryStream_Open(file.data(), (int64_t)file.size());
    StreamInterface stream{*GetMemoryStreamOps(), (uint64_t)memory};
    SoundConvertState conversion;
    memset(&conversion, 0, sizeof conversion);
    if (SoundConvert_Setup(&conversion, &stream, 0, 2, 0) != 0) return state.SkipWithError("set-up failed");
    // Set-up can succeed with another decoder kind, and the figure would then describe the wrong
    // decoder, so that case is skipped.
    if (conversion.DecoderKind != KV_SOUNDDECODER_ACM) return state.SkipWithError("not the ACM decoder");
    WaveFormat format;
    void* block = nullptr;
    if (SoundConvert_DecodeAll(&conversion, &format, &block, &bytes) != 0) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(block);
    // DecodeAll hands the block over to the caller, who frees it here; without this every
    // iteration would keep a whole decoded minute.
    TrackedFree(block);
    SoundConvert_Release(&conversion);
    MemoryStream_Close((uint64_t)memory);
  }
  // Holds the size from the last decode, not a sum over iterations. As 16-bit stereo, 60 s come to
  // 60 x 44,100 x 4 = 10,584,000 bytes, before any padding the codec adds.
  state.counters["pcm_bytes"] = (double)bytes;
  SoundConvert_EndPlatform();
}

void BM_Mpg123Peer(benchmark::State& state) {
  if (TestMp3().empty()) return state.SkipWithError("sox or lame failed");
  std::string command = "mpg123 -q -s '" + TestMp3() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("mpg123 failed");
}

BENCHMARK(BM_AcmMp3DecodeAll)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time counts the child process's work, which this process's CPU time would miss.
BENCHMARK(BM_Mpg123Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
