// Mixing N looping voices (48 kHz 16-bit stereo secondary buffers, each with
// its own volume and pan) by the DirectSound stand-in, one second of output
// per iteration pulled from the audio core's manual driver as 16-bit stereo
// at 48 kHz (the core's render and conversion included), against SDL_mixer's
// channels started with Mix_PlayChannel on the same sounds, volumes and pans
// in the same run.
//
// The "core_share" counter is the part of one core that one second of output
// costs, from the mixing thread's CPU time (the benchmark's thread for the
// stand-in, SDL's audio thread for the peer); the voice budget is 5% (0.05).
#include <benchmark/benchmark.h>

#include <dsound.h>

#include <cstring>
#include <vector>

#include "SdlMixerPeer.h"
#include "audio/AudioTestHooks.h"
#include "ole32/Ole32.h"

namespace {

using namespace mixpeer;

void BM_DirectSoundMix(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  audio::Audio_SetManualDriver(1, kRate, 0);
  void* object = nullptr;
  if (FAILED(ole32::CoCreateInstance(CLSID_DirectSound, nullptr, 0x17, IID_IDirectSound, &object))) {
    return state.SkipWithError("no DirectSound");
  }
  IDirectSound* ds = static_cast<IDirectSound*>(object);
  if (FAILED(ds->Initialize(nullptr)) || FAILED(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY))) {
    ds->Release();
    return state.SkipWithError("no device");
  }
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kRate * 4;
  std::vector<IDirectSoundBuffer*> buffers;
  for (int k = 0; k < voices; ++k) {
    const std::vector<int16_t>& sound = Sounds()[k % kSounds];
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                   DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = static_cast<DWORD>(sound.size() * 2);
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    if (FAILED(ds->CreateSoundBuffer(&desc, &b, nullptr))) return state.SkipWithError("no buffer");
    buffers.push_back(b);
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    b->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0);
    std::memcpy(p1, sound.data(), n1);
    b->Unlock(p1, n1, p2, n2);
    b->SetVolume(VoiceLevel(k));
    b->SetPan(VoicePan(k));
    b->SetCurrentPosition(static_cast<DWORD>((k * 4801 % kRate) * 4));  // voices out of step
    b->Play(0, 0, DSBPLAY_LOOPING);
  }
  std::vector<int16_t> out(kRate * 2);
  const double begin = ThreadCpuSeconds();
  for (auto _ : state) {
    audio::Audio_ManualPull(out.data(), kRate, 1000);
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = ThreadCpuSeconds() - begin;
  for (IDirectSoundBuffer* b : buffers) b->Release();
  ds->Release();
  audio::Audio_SetManualDriver(0, 0, 0);
  state.counters["core_share"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DirectSoundMix)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SdlMixerPeer)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
