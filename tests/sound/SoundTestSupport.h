// Helpers for the sound tests: the sound system started on the audio core's
// manual driver (the device advances only when a test pulls frames), the
// mixer set up alone for table tests, and readers of the log and of samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSound.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "audio/AudioTestHooks.h"

namespace soundtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

template <class T>
std::vector<T> ReadRaw(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}
inline std::vector<int16_t> ReadInt16(const std::string& path) { return ReadRaw<int16_t>(path); }

// Lets the queued loads finish, deletes what they left queued and stops the
// load threads.
inline void FinishLoadThreads() {
  while (GetPendingLoadCount() != 0) {
    ServeMainThreadCalls();
    SleepMs(1);
  }
  PurgeQueuedHandles(1);
  StopLoadThreads();
  TermLoadSystem();
}

inline WaveFormat Pcm(int channels, int rate, int bits) {
  WaveFormat f{};
  f.FormatTag = 1;
  f.Channels = static_cast<uint16_t>(channels);
  f.SamplesPerSec = static_cast<uint32_t>(rate);
  f.BitsPerSample = static_cast<uint16_t>(bits);
  f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.AvgBytesPerSec = f.SamplesPerSec * f.BlockAlign;
  return f;
}

// Every sound test runs in a temporary folder (the log lands there), with the
// output settings of a new process and the manual driver in place of SDL.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvsoundtest");
    EnsureWinApiTable();
    LogStop();  // a log another test opened elsewhere is closed: this one lands here
    LogSetFolderWide(u"");
    std::memset(&SoundOutput, 0, sizeof SoundOutput);
    SoundSystem.MidiMode = 0;
    audio::Mmdevapi_ClearFaults();
    audio::Audio_SetManualDriver(1, 44100, 0);
    WindowSystemState.logicalProcessors = 2;
    blocks_ = GetLiveBlockCount();
  }
  void TearDown() override {
    if (SoundSystem.Initialised) TermSoundSystem();
    EXPECT_EQ(audio::Audio_StreamCount(), 0);
    audio::Audio_SetManualDriver(0, 0, 0);
    audio::Mmdevapi_ClearFaults();
    std::memset(&SoundOutput, 0, sizeof SoundOutput);
    EXPECT_EQ(GetLiveBlockCount(), blocks_) << "blocks left behind";
    LogStop();
    LogSetFolderWide(u"");  // the next test's log lands in its own folder
    dir_.reset();
  }
  std::string Log() const { return ReadFile(dir_->Path() + "/Log.txt"); }
  static bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

  // Pulls frames of int16 stereo from the manual device.
  static std::vector<int16_t> Pull(uint32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x7A7A);
    EXPECT_EQ(audio::Audio_ManualPull(out.data(), frames, 3000), frames);
    return out;
  }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  int blocks_ = 0;
};

// The mixer alone, on a mix format of the test's choosing (no output open).
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    blocks_ = GetLiveBlockCount();
    SoundSystem.SelfMixing = 1;
    SoundSystem.MixerClock = 0;
    SoundSystem.LimiterActive = 0;
    SoundSystem.LimiterCounter = 0;
    SoundSystem.LimiterGain = 1.0f;
    for (int k = 0; k < 256; ++k) SoundSystem.Byte8Table[k] = static_cast<int16_t>(k * 257 - 32768);
    InitLock(&SoundSystem.MixerLock);
    SetupDataNodeList(&SoundSystem.MixerHead, &SoundSystem.MixerTail);
    Output(2, 44100, 16, 16, 0);
  }
  void TearDown() override {
    for (SoundBuffer* b : buffers_) {
      SoundBuffer_Release(b);
      delete b;
    }
    SelfMixing_FreeWorkBuffer();
    DeleteLock(&SoundSystem.MixerLock);
    SoundSystem.SelfMixing = 0;
    std::memset(&SoundSystem.Mix, 0, sizeof SoundSystem.Mix);
    EXPECT_EQ(GetLiveBlockCount(), blocks_);
  }
  // The mix format the outputs would set.
  static void Output(int channels, int rate, int bits, int valid, int isFloat, int bigEndian = 0, int right = 0) {
    SoundMixFormat& m = SoundSystem.Mix;
    std::memset(&m, 0, sizeof m);
    m.Format.FormatTag = 0xFFFE;
    m.Format.Channels = static_cast<uint16_t>(channels);
    m.Format.SamplesPerSec = static_cast<uint32_t>(rate);
    m.Format.BitsPerSample = static_cast<uint16_t>(bits);
    m.Format.BlockAlign = static_cast<uint16_t>(bits * channels / 8);
    m.Extensible.Format = m.Format;
    m.ValidBits = valid;
    m.IsFloat = isFloat;
    m.IsBigEndian = bigEndian;
    m.RightJustified = right;
    SoundSystem.LimiterRelease = rate / 2;
    SelfMixing_SetupWorkBuffer(isFloat, 64);
  }
  // A buffer of 16-bit samples (interleaved), started.
  SoundBuffer* Play(const std::vector<int16_t>& samples, int channels, int rate, int loop = 0) {
    auto* b = new SoundBuffer{};
    buffers_.push_back(b);
    WaveFormat f = Pcm(channels, rate, 16);
    EXPECT_EQ(SoundBuffer_Create(b, static_cast<int>(samples.size() * 2), &f, nullptr, 0), 0);
    std::memcpy(b->Wave->Data, samples.data(), samples.size() * 2);
    EXPECT_EQ(SoundBuffer_Start(b, loop), 0);
    return b;
  }
  SoundBuffer* Make(const WaveFormat& f, const void* bytes, int size) {
    auto* b = new SoundBuffer{};
    buffers_.push_back(b);
    EXPECT_EQ(SoundBuffer_Create(b, size, &f, nullptr, 0), 0);
    std::memcpy(b->Wave->Data, bytes, static_cast<size_t>(size));
    return b;
  }
  // Mixes n interleaved int16 stereo frames.
  static std::vector<int16_t> Mix16(int n) {
    std::vector<int16_t> out(static_cast<size_t>(n) * 2, 0x5555);
    EXPECT_EQ(SelfMixing_MixFrames(out.data(), out.data() + 1, 4, n), 0);
    return out;
  }

  std::vector<SoundBuffer*> buffers_;
  int blocks_ = 0;
};

}  // namespace soundtest
