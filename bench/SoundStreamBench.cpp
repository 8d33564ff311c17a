// Sixteen file-backed Ogg Vorbis streams (data kind 3, 60 s of 44.1 kHz
// stereo each, made by sox and oggenc) played together for 60 s of audio
// pulled from the manual driver, the refill run every 50 ms of audio;
// against oggdec decoding the same sixteen files, in the same run. Each
// side reports the CPU time of its process (ours: every thread of this
// process, mixing included; oggdec: its child processes) as the iteration
// time. The WASAPI output runs at the device's default period and at a
// period of 100 ms: its play thread sleeps half a period between passes and
// hands each pass's frames to the pulling thread, so at 10 ms the run holds
// about 6,000 thread hand-offs an iteration beside the decoding; at 100 ms
// about 600.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KvSoundHandle.h"
#include "KvSoundStream.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "audio/AudioTestHooks.h"

namespace {

constexpr int kStreams = 16;
constexpr int kSeconds = 60;

const std::string& Folder() {
  static std::string folder = [] {
    std::string path = (std::filesystem::temp_directory_path() / ("kv_bench_stream_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(path);
    std::string command = "cd '" + path +
                          "' && sox -n -r 44100 -c 2 -b 16 a.wav synth 60 sine 220-880 pinknoise vol 0.3 "
                          ">/dev/null 2>&1 && oggenc -Q -o 0.ogg a.wav && rm a.wav";
    for (int i = 1; i < kStreams; ++i) command += " && cp 0.ogg " + std::to_string(i) + ".ogg";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return folder;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SixteenFileStreams(benchmark::State& state) {
  if (Folder().empty()) return state.SkipWithError("sox or oggenc failed");
  EnsureWinApiTable();
  audio::Audio_SetManualDriver(1, 44100, 0);
  WindowSystemState.logicalProcessors = 1;  // the refill runs here, between pulls
  // The WASAPI device period (100 ns units): 0 takes the device's default
  // (10 ms), whose play thread wakes every 5 ms of wall time.
  if (state.range(0) > 0) SetWasapiOutput(1, 0, static_cast<int>(state.range(0)), 0);
  if (InitSoundSystem() != 0) return state.SkipWithError("sound system failed");
  SetSoundCreateDataKind(3);
  std::vector<int16_t> out(2205 * 2);
  for (auto _ : state) {
    std::vector<int> handles;
    for (int i = 0; i < kStreams; ++i) {
      const std::string path = Folder() + "/" + std::to_string(i) + ".ogg";
      const int h = LoadSoundFile(path.c_str(), 1, -1);
      if (h < 0) return state.SkipWithError("load failed");
      handles.push_back(h);
    }
    const double before = CpuSeconds(RUSAGE_SELF);
    for (int h : handles) StartSound(h, 1, 1);
    for (int pulled = 0; pulled < 44100 * kSeconds; pulled += 2205) {
      audio::Audio_ManualPull(out.data(), 2205, 3000);
      RefillStreamSounds();
    }
    state.SetIterationTime(CpuSeconds(RUSAGE_SELF) - before);
    for (int h : handles) DeleteSoundHandle(h);
  }
  SetSoundCreateDataKind(0);
  TermSoundSystem();
  SetWasapiOutput(1, 0, -1, 0);
  audio::Audio_SetManualDriver(0, 0, 0);
}

void BM_OggdecPeer(benchmark::State& state) {
  if (Folder().empty()) return state.SkipWithError("sox or oggenc failed");
  std::string command = "cd '" + Folder() + "'";
  for (int i = 0; i < kStreams; ++i) command += " && oggdec -Q -o /dev/null " + std::to_string(i) + ".ogg";
  for (auto _ : state) {
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) return state.SkipWithError("oggdec failed");
    state.SetIterationTime(CpuSeconds(RUSAGE_CHILDREN) - before);
  }
}

BENCHMARK(BM_SixteenFileStreams)
    ->ArgName("wasapi_period")
    ->Arg(0)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_OggdecPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
