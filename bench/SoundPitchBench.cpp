// A pitched load: SetupSoundWithPitchAndStretch at factor 1.5 on 10 s of
// 44.1 kHz stereo (a sox-made WAV loaded as a soft sound), into a Sound
// handle; against sox shifting the same WAV by 702 cents with its output
// discarded, in the same run. The sound system runs on SDL's dummy driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "KvWinAPI.h"

namespace {

const std::string& TestWav() {
  static std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / ("kv_bench_pitch_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string command = "cd '" + folder +
                          "' && sox -n -r 44100 -c 2 -b 16 a.wav synth 10 sine 220-880 pinknoise vol 0.4 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(TestWav()).parent_path()); });
    return folder + "/a.wav";
  }();
  return path;
}

bool StartSound() {
  static bool started = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    EnsureWinApiTable();
    return InitSoundSystem() == 0;
  }();
  return started;
}

void BM_SetupSoundWithPitch1_5(benchmark::State& state) {
  if (TestWav().empty()) return state.SkipWithError("sox failed");
  if (!StartSound()) return state.SkipWithError("sound system did not start");
  const int soft = LoadSoftSoundFile(TestWav().c_str());
  if (soft < 0) return state.SkipWithError("load failed");
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  settings.PitchFlag = 1;
  settings.PitchFactor = 1.5f;
  for (auto _ : state) {
    const int handle = CreateSoundHandle(0, 0);
    if (SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0) != 0) return state.SkipWithError("set-up failed");
    DeleteHandle(handle, 0, 0);
  }
  DeleteSoftSound(soft);
}

void BM_SoxPitchPeer(benchmark::State& state) {
  if (TestWav().empty()) return state.SkipWithError("sox failed");
  const std::string command = "sox '" + TestWav() + "' -n pitch 702";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sox failed");
}

BENCHMARK(BM_SetupSoundWithPitch1_5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxPitchPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
