// The peer of the voice-mixing benchmarks: eight one-second 48 kHz 16-bit
// stereo sounds, each voice's level and pan, and SDL_mixer's channels
// started with Mix_PlayChannel on them (run by SDL's disk driver with no
// delay into /dev/null), timed by its audio thread's CPU time.
#pragma once

#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <time.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace mixpeer {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

inline constexpr int kRate = 48000;
inline constexpr int kChunk = 1024;
inline constexpr int kSounds = 8;

// Eight one-second sounds: tones and noise at different levels.
inline const std::vector<std::vector<int16_t>>& Sounds() {
  static std::vector<std::vector<int16_t>> sounds = [] {
    std::vector<std::vector<int16_t>> all(kSounds);
    uint32_t seed = 99;
    for (int s = 0; s < kSounds; ++s) {
      all[s].resize(kRate * 2);
      for (int i = 0; i < kRate; ++i) {
        seed = seed * 1103515245u + 12345u;
        double tone = std::sin(2 * M_PI * (220.0 + 110.0 * s) * i / kRate);
        double noise = static_cast<int16_t>(seed >> 16) / 32768.0;
        double v = (s % 3 == 0 ? noise : tone) * 6000.0;
        all[s][i * 2] = static_cast<int16_t>(v);
        all[s][i * 2 + 1] = static_cast<int16_t>(v * 0.8);
      }
    }
    return all;
  }();
  return sounds;
}

// Voice k's level (hundredths of a decibel, 0 to -1,500) and pan (-10,000 to
// 10,000), and the same as SDL_mixer's volume (0-128) and panning (0-255).
inline int VoiceLevel(int k) { return -(k * 137 % 1500); }
inline int VoicePan(int k) { return (k * 2719 % 20001) - 10000; }
inline int SdlVolume(int k) { return static_cast<int>(std::lround(128.0 * std::pow(10.0, VoiceLevel(k) / 2000.0))); }
inline void SdlPanning(int k, Uint8* left, Uint8* right) {
  double gain = 1.0 - std::pow(10.0, -std::abs(VoicePan(k)) / 2000.0);
  Uint8 quiet = static_cast<Uint8>(std::lround(255.0 * (1.0 - gain)));
  *left = VoicePan(k) > 0 ? quiet : 255;
  *right = VoicePan(k) < 0 ? quiet : 255;
}

// SDL_mixer's audio thread on the disk driver runs flat out; an iteration
// lasts until it has mixed one more second.
struct PeerCount {
  std::mutex Lock;
  std::condition_variable Done;
  int64_t Frames = 0;
  double Cpu = 0;  // the audio thread's CPU time at its last pass
};
inline PeerCount g_peer;

inline void PeerPostMix(void*, Uint8*, int bytes) {
  const double cpu = ThreadCpuSeconds();
  std::lock_guard<std::mutex> guard(g_peer.Lock);
  g_peer.Frames += bytes / 4;
  g_peer.Cpu = cpu;
  g_peer.Done.notify_all();
}

inline void BM_SdlMixerPeer(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return state.SkipWithError(SDL_GetError());
  if (Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, kChunk) != 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return state.SkipWithError(Mix_GetError());
  }
  Mix_Pause(-1);
  Mix_AllocateChannels(voices);
  std::vector<Mix_Chunk*> chunks;
  for (int s = 0; s < kSounds; ++s) {
    const std::vector<int16_t>& sound = Sounds()[s];
    chunks.push_back(Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(const_cast<int16_t*>(sound.data())),
                                       static_cast<Uint32>(sound.size() * 2)));
  }
  SDL_LockAudio();
  for (int k = 0; k < voices; ++k) {
    Mix_Volume(k, SdlVolume(k));
    Uint8 left, right;
    SdlPanning(k, &left, &right);
    Mix_SetPanning(k, left, right);
    Mix_PlayChannel(k, chunks[static_cast<size_t>(k % kSounds)], -1);
  }
  Mix_SetPostMix(PeerPostMix, nullptr);
  SDL_UnlockAudio();
  Mix_Resume(-1);
  double begin = -1;
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(g_peer.Lock);
    if (begin < 0) {  // counted from a pass boundary
      const int64_t first = g_peer.Frames + 1;
      g_peer.Done.wait(guard, [&] { return g_peer.Frames >= first; });
      begin = g_peer.Cpu;
    }
    const int64_t target = g_peer.Frames + kRate;
    g_peer.Done.wait(guard, [&] { return g_peer.Frames >= target; });
  }
  double end;
  {
    std::lock_guard<std::mutex> guard(g_peer.Lock);
    end = g_peer.Cpu;
  }
  const double seconds = end - begin;
  Mix_SetPostMix(nullptr, nullptr);
  Mix_HaltChannel(-1);
  for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  state.counters["core_share"] = seconds / static_cast<double>(state.iterations());
}

}  // namespace mixpeer
