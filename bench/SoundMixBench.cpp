// Mixing N looping voices (48 kHz 16-bit stereo sounds, each with its own
// gain and pan) into 16-bit stereo at 48 kHz, one second of output per
// iteration: the SelfMixing mixer (SelfMixing_MixFrames in 1,024-frame
// passes, as a device period asks for them) against SDL_mixer's channels
// started with Mix_PlayChannel on the same sounds, volumes and pans, run by
// SDL's disk driver with no delay into /dev/null, in the same run.
//
// The "core_share" counter is the part of one core that one second of
// output costs, from the mixing thread's CPU time (the benchmark's thread for
// the mixer, SDL's audio thread for the peer), so that a loaded machine does
// not count against either; the voice budget is 5% (0.05).
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "KvHandle.h"
#include "KvSound.h"
#include "KvThreadLayer.h"
#include "KvWinAPI.h"
#include "SdlMixerPeer.h"

namespace {

using namespace mixpeer;

void BM_SelfMixing(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  EnsureWinApiTable();
  SoundSystemState& s = SoundSystem;
  s.SelfMixing = 1;
  s.MixerClock = 0;
  s.LimiterActive = 0;
  s.LimiterGain = 1.0f;
  for (int k = 0; k < 256; ++k) s.Byte8Table[k] = static_cast<int16_t>(k * 257 - 32768);
  InitLock(&s.MixerLock);
  SetupDataNodeList(&s.MixerHead, &s.MixerTail);
  std::memset(&s.Mix, 0, sizeof s.Mix);
  s.Mix.Format.FormatTag = 0xFFFE;
  s.Mix.Format.Channels = 2;
  s.Mix.Format.SamplesPerSec = kRate;
  s.Mix.Format.BitsPerSample = 16;
  s.Mix.Format.BlockAlign = 4;
  s.Mix.Format.AvgBytesPerSec = kRate * 4;
  s.Mix.Extensible.Format = s.Mix.Format;
  s.Mix.ValidBits = 16;
  s.LimiterRelease = kRate / 2;
  if (SelfMixing_SetupWorkBuffer(0, kChunk) < 0) return state.SkipWithError("no work buffer");

  std::vector<SoundBuffer> buffers(static_cast<size_t>(voices));
  WaveFormat f{};
  f.FormatTag = 1;
  f.Channels = 2;
  f.SamplesPerSec = kRate;
  f.BitsPerSample = 16;
  f.BlockAlign = 4;
  f.AvgBytesPerSec = kRate * 4;
  for (int k = 0; k < voices; ++k) {
    const std::vector<int16_t>& sound = Sounds()[k % kSounds];
    SoundBuffer& b = buffers[static_cast<size_t>(k)];
    if (SoundBuffer_Create(&b, static_cast<int>(sound.size() * 2), &f, nullptr, 0) < 0) {
      return state.SkipWithError("no buffer");
    }
    std::memcpy(b.Wave->Data, sound.data(), sound.size() * 2);
    SoundBuffer_SetAllChannelGains(&b, VoiceLevel(k));
    SoundBuffer_SetBalance(&b, VoicePan(k));
    SoundBuffer_MoveCursor(&b, (k * 4801 % kRate) * 4);  // voices out of step
    SoundBuffer_Start(&b, 1);
  }
  std::vector<int16_t> out(kChunk * 2);
  const double begin = ThreadCpuSeconds();
  for (auto _ : state) {
    for (int done = 0; done < kRate; done += kChunk) {
      const int n = kRate - done < kChunk ? kRate - done : kChunk;
      SelfMixing_MixFrames(out.data(), out.data() + 1, 4, n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = ThreadCpuSeconds() - begin;
  for (SoundBuffer& b : buffers) SoundBuffer_Release(&b);
  SelfMixing_FreeWorkBuffer();
  DeleteLock(&s.MixerLock);
  s.SelfMixing = 0;
  state.counters["core_share"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SelfMixing)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SdlMixerPeer)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
