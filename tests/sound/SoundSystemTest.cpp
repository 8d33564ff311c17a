// The sound system's start-up and shut-down on the manual audio driver: the
// default output choice (WASAPI shared mode), what the device plays, and the
// setters that only work while the system is down.
#include <dmusici.h>
#include <dsound.h>

#include <algorithm>
#include <vector>

#include "KvSoundHandle.h"
#include "SoundTestSupport.h"
#include "ole32/Ole32.h"
#include "xaudio2_8/Faudio.h"

namespace soundtest {
namespace soundsystemtest {
namespace {

// The shared-mode buffer at the default 10 ms period, in frames.
constexpr uint32_t kBufferFrames = (100000ull * 44100 + 9999999) / 10000000;

TEST_F(SoundTest, DefaultStartUpOpensWasapiSharedMode) {
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 1);
  EXPECT_EQ(SoundPlatform_OutputObject(), reinterpret_cast<void*>(1));
  EXPECT_EQ(SoundSystem.SelfMixing, 1);
  EXPECT_EQ(InitSoundSystem(), -1);  // already up: nothing changes
  std::string log = Log();
  size_t begin = log.find("WASAPI の初期化を行います");
  size_t mode = log.find("動作モード         : 共有モード");
  size_t end = log.find("WASAPI の初期化は正常に終了しました");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(mode, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(begin, mode);
  EXPECT_LT(mode, end);
  EXPECT_TRUE(Has(log, "サンプリングレート : 44100 Hz"));
  EXPECT_TRUE(Has(log, "データ形式         : 整数型"));
  EXPECT_FALSE(Has(log, "DirectSound"));
  // 16-bit 44,100 Hz output: the limiter recovers over half a second.
  EXPECT_EQ(SoundSystem.LimiterRelease, 22050);
  EXPECT_EQ(TermSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 0);
  EXPECT_TRUE(Has(Log(), "サウンド関連の終了処理... 完了"));
}

TEST_F(SoundTest, TablesAtStartUp) {
  ASSERT_EQ(InitSoundSystem(), 0);
  for (int k : {0, 1, 100, 16384, 30000, 65535}) {
    EXPECT_EQ(SoundSystem.SineTable[k], static_cast<int16_t>(std::trunc(std::sin(2.0 * M_PI * k / 65536.0) * 16384.0)))
        << k;
  }
  EXPECT_EQ(SoundSystem.Byte8Table[0], -32768);
  EXPECT_EQ(SoundSystem.Byte8Table[128], 128);
  EXPECT_EQ(SoundSystem.Byte8Table[255], 32767);
}

TEST_F(SoundTest, StartedBufferPlaysExactlyAfterTheInitialSilence) {
  ASSERT_EQ(InitSoundSystem(), 0);
  constexpr int kFrames = 3000;
  std::vector<int16_t> samples(kFrames * 2);
  uint32_t seed = 12345;
  for (int16_t& s : samples) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(seed >> 16);
  }
  SoundBuffer buffer{};
  WaveFormat f = Pcm(2, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&buffer, kFrames * 4, &f, nullptr, 0), 0);
  std::memcpy(buffer.Wave->Data, samples.data(), samples.size() * 2);
  ASSERT_EQ(SoundBuffer_Start(&buffer, 0), 0);

  std::vector<int16_t> out = Pull(kBufferFrames + kFrames + 100);
  for (uint32_t i = 0; i < kBufferFrames * 2; ++i) ASSERT_EQ(out[i], 0) << "initial silence, sample " << i;
  for (int i = 0; i < kFrames * 2; ++i) ASSERT_EQ(out[kBufferFrames * 2 + i], samples[i]) << "sample " << i;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(out[(kBufferFrames + kFrames) * 2 + i], 0) << "after the end";
  EXPECT_EQ(SoundBuffer_IsActive(&buffer), 0);  // the mixer found its end
  SoundBuffer_Release(&buffer);
}

TEST_F(SoundTest, ReadCursorFollowsTheOutputClock) {
  ASSERT_EQ(InitSoundSystem(), 0);
  SoundBuffer buffer{};
  WaveFormat f = Pcm(2, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&buffer, 44100 * 4, &f, nullptr, 0), 0);
  std::memset(buffer.Wave->Data, 0, 44100 * 4);
  ASSERT_EQ(SoundBuffer_Start(&buffer, 0), 0);
  EXPECT_EQ(buffer.StartFrame, 0);  // the mixer clock was 0
  Pull(1000);
  // P frames played at Q frames a second: c = 44100 x P / Q, less the start frame.
  int play = -1, write = -1;
  ASSERT_EQ(SoundBuffer_ReadCursor(&buffer, &play, &write), 0);
  EXPECT_EQ(play, 1000 * 4);
  EXPECT_EQ(write, buffer.PlayPosition * 4);
  // With the clock switched off the mixer's position is reported.
  SoundSystem.ClockPositionOff = 1;
  ASSERT_EQ(SoundBuffer_ReadCursor(&buffer, &play, nullptr), 0);
  EXPECT_EQ(play, buffer.PlayPosition * 4);
  SoundSystem.ClockPositionOff = 0;
  SoundBuffer_Release(&buffer);
}

TEST_F(SoundTest, SettersAreRefusedWhileUp) {
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SetWasapiOutput(1, 1, 0, 48000), -1);
  EXPECT_EQ(SetWaveOutOutput(1, 0, 0), -1);
  EXPECT_EQ(SetAsioOutput(1, 0, 0), -1);
  EXPECT_EQ(SetXAudio2Output(1), -1);
  EXPECT_EQ(SetAsioDriverIndex(1), -1);
  EXPECT_EQ(SetDirectSoundSoftwareBuffers(1), 0);  // accepted at any time
  EXPECT_EQ(SoundOutput.WasapiExclusive, 0);
  EXPECT_EQ(SoundOutput.WaveOutOn, 0);
  EXPECT_EQ(SelectMidiMode(3), -1);
  EXPECT_EQ(SelectMidiMode(0), 0);  // unchanged: no restart
  TermSoundSystem();
  EXPECT_EQ(SetWaveOutOutput(1, 0, 0), 0);
  EXPECT_EQ(SoundOutput.WasapiOff, 1);
}

// Refuses the class asked for, as a system without its server.
HRESULT RefuseDirectSound(REFIID, void** object) {
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

TEST_F(SoundTest, WasapiOffWithoutDirectSoundLeavesTheLibrarySilent) {
  ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_DirectSound, RefuseDirectSound), 0);
  SetWasapiOutput(0, 0, 0, 0);
  EXPECT_EQ(InitSoundSystem(), -1);
  ole32::Ole32_ClearTestClasses();
  EXPECT_EQ(SoundPlatform_IsOpen(), 0);
  EXPECT_EQ(SoundSystem.Initialised, 0);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "DirectSound の初期化を行います"));
  EXPECT_TRUE(Has(log, "DirectSoundインターフェースの取得に失敗しました"));
  EXPECT_FALSE(Has(log, "WASAPI の初期化を行います"));
  // A silent library: public sound calls fail.
  std::ofstream("a.wav", std::ios::binary) << "RIFF";
  EXPECT_EQ(LoadSoundFile("a.wav", 1, -1), -1);
  EXPECT_EQ(audio::Audio_StreamCount(), 0);
}

TEST_F(SoundTest, AbsentXAudio2AndDirectMusicLoaderFallBack) {
  // XAudio2 stands on FAudio: without its library the modules are absent.
  struct WithoutFaudio {
    WithoutFaudio() { xaudio2::Faudio_UseLibraryForTest("libKvNoSuchFAudio.so.0"); }
    ~WithoutFaudio() { xaudio2::Faudio_UseLibraryForTest(nullptr); }
  } withoutFaudio;
  SetXAudio2Output(1);
  EXPECT_EQ(InitSoundSystem(), 0);  // XAudio2 fails, then DirectSound opens
  EXPECT_EQ(SoundOutput.XAudio2Selected, 0);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "XAudio2 の初期化を行います"));
  EXPECT_TRUE(Has(log, "XAudio2インターフェースの取得に失敗しました"));
  EXPECT_TRUE(Has(log, "DirectSound の初期化は正常に終了しました"));
  ASSERT_EQ(TermSoundSystem(), 0);

  std::memset(&SoundOutput, 0, sizeof SoundOutput);
  SoundSystem.MidiMode = 1;
  ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_DirectMusicLoader, RefuseDirectSound), 0);
  EXPECT_EQ(InitSoundSystem(), 0);  // the choice goes on in mode 0: WASAPI
  ole32::Ole32_ClearTestClasses();
  EXPECT_EQ(SoundSystem.MidiMode, 0);
  log = Log();
  EXPECT_TRUE(Has(log, "DirectMusicLoader8 オブジェクトの作成に失敗しました"));
  EXPECT_TRUE(Has(log, "前バージョンでの初期化処理に移ります"));
}

TEST_F(SoundTest, RestartOpensTheOutputAgain) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(InitSoundSystem(), 0) << round;
    ASSERT_EQ(TermSoundSystem(), 0) << round;
  }
}

// A 440 Hz SoundBuffer at half of full scale, through WASAPI on SDL's disk
// driver: the file holds the tone at its frequency and level.
TEST_F(SoundDiskTest, ToneBufferLandsInTheDiskDriverFile) {
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundSystem.Mix.IsFloat, 1);
  EXPECT_EQ(SoundSystem.Mix.Format.SamplesPerSec, 48000u);
  constexpr int kFrames = 44100 * 6 / 10;
  constexpr double kAmplitude = 16384.0;
  SoundBuffer buffer{};
  WaveFormat f = Pcm(2, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&buffer, kFrames * 4, &f, nullptr, 0), 0);
  auto* data = reinterpret_cast<int16_t*>(buffer.Wave->Data);
  for (int i = 0; i < kFrames; ++i) {
    data[i * 2] = data[i * 2 + 1] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * 440.0 * i / 44100)));
  }
  ASSERT_EQ(SoundBuffer_Start(&buffer, 0), 0);
  for (int i = 0; i < 300 && SoundBuffer_IsActive(&buffer) == 1; i++) SleepMs(10);
  EXPECT_EQ(SoundBuffer_IsActive(&buffer), 0);
  TermSoundSystem();
  SoundBuffer_Release(&buffer);
  std::vector<float> left = ReadLeftChannel(file_);
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 0.05f) first++;
  ASSERT_GT(left.size(), first + 48000 * 4 / 10 + 4800) << "the tone is not in the file";
  std::vector<float> part(left.begin() + first + 4800, left.begin() + first + 4800 + 48000 * 4 / 10);
  EXPECT_NEAR(DominantFrequency(part, 48000.0, 420.0, 460.0), 440.0, 1.0);
  // The level of 20 ms stretches (8.8 periods of the tone each), their
  // median: a stretch the output ran dry in (a loaded machine starves the
  // mixing thread now and then) does not pull it down.
  constexpr size_t kStretch = 960;
  std::vector<double> levels;
  for (size_t at = 0; at + kStretch <= part.size(); at += kStretch) {
    double power = 0;
    for (size_t i = at; i < at + kStretch; ++i) power += static_cast<double>(part[i]) * part[i];
    levels.push_back(10 * std::log10(power / kStretch + 1e-30));
  }
  std::sort(levels.begin(), levels.end());
  const double rmsDb = levels[levels.size() / 2];
  const double expectedDb = 20 * std::log10(kAmplitude / 32768.0 / std::sqrt(2.0));
  EXPECT_NEAR(rmsDb, expectedDb, 0.5);
}

}  // namespace
}  // namespace soundsystemtest
}  // namespace soundtest
