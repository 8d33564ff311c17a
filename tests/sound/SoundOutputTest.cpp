// The outputs of the sound system on the manual audio driver: WASAPI's ways
// out of a refused exclusive format, an unaligned buffer, a failed activation,
// a device change and a device that is gone or does not open (it waits);
// waveOut's alternating headers; ASIO on a fake driver
// listed in the test registry; the one-processor start-up; refused
// allocations during start-up.
#include <algorithm>
#include <cstdio>

#include "KvMemoryTestHooks.h"
#include "KvSoundAsio.h"
#include "KvSoundLoad.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "SoundTestSupport.h"
#include "advapi32/Advapi32.h"
#include "ole32/Ole32.h"

namespace soundtest {
namespace {

// Frames of a buffer of `duration` (100 ns units) at `rate`, rounded up.
uint32_t FramesOf(int64_t duration, uint32_t rate) {
  return static_cast<uint32_t>((duration * static_cast<int64_t>(rate) + 9999999) / 10000000);
}

std::vector<int16_t> Noise(int frames, uint32_t seed) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int16_t& s : samples) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(seed >> 16);
  }
  return samples;
}

size_t Count(const std::string& text, const char* part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SoundOutputTest : public SoundTest {
 protected:
  void TearDown() override {
    for (SoundBuffer* b : buffers_) {
      SoundBuffer_Release(b);
      delete b;
    }
    buffers_.clear();
    SoundTest::TearDown();
  }
  // A 16-bit stereo buffer at 44,100 Hz holding `samples`, started.
  SoundBuffer* Start(const std::vector<int16_t>& samples, int loop = 0) {
    auto* b = new SoundBuffer{};
    buffers_.push_back(b);
    WaveFormat f = Pcm(2, 44100, 16);
    EXPECT_EQ(SoundBuffer_Create(b, static_cast<int>(samples.size() * 2), &f, nullptr, 0), 0);
    std::memcpy(b->Wave->Data, samples.data(), samples.size() * 2);
    EXPECT_EQ(SoundBuffer_Start(b, loop), 0);
    return b;
  }
  // Pulls `silence` frames that must be zero, then frames that must equal
  // `samples` from frame `from` on (wrapping when `wrap`), then `after`
  // frames of silence unless wrapping.
  void ExpectPlayed(uint32_t silence, const std::vector<int16_t>& samples, size_t from, size_t frames, bool wrap,
                    uint32_t after) {
    std::vector<int16_t> out = Pull(static_cast<uint32_t>(silence + frames + after));
    for (size_t i = 0; i < silence * 2; ++i) ASSERT_EQ(out[i], 0) << "silence, sample " << i;
    const size_t total = samples.size() / 2;
    for (size_t k = 0; k < frames; ++k) {
      size_t source = wrap ? (from + k) % total : from + k;
      ASSERT_EQ(out[(silence + k) * 2], samples[source * 2]) << "frame " << k;
      ASSERT_EQ(out[(silence + k) * 2 + 1], samples[source * 2 + 1]) << "frame " << k;
    }
    for (size_t i = (silence + frames) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "after the end, " << i;
  }
  std::vector<SoundBuffer*> buffers_;
};

// ---------------------------------------------------------------- WASAPI

TEST_F(SoundOutputTest, RefusedExclusiveFormatsOpenSharedModeInTheNextPass) {
  audio::Mmdevapi_Faults()->RefuseExclusive = 1;
  ASSERT_EQ(SetWasapiOutput(1, 1, -1, 0), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.WasapiExclusive, 0);  // stays clear until the setter asks again
  EXPECT_EQ(SoundOutput.WasapiOff, 0);
  std::string log = Log();
  EXPECT_EQ(Count(log, "WASAPI の初期化を行います"), 2u);
  size_t refused = log.find("デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます");
  size_t none = log.find("WASAPI の排他モードがサポートするフォーマットが見つかりませんでした");
  size_t shared = log.find("動作モード         : 共有モード");
  ASSERT_NE(refused, std::string::npos);
  ASSERT_NE(none, std::string::npos);
  ASSERT_NE(shared, std::string::npos);
  EXPECT_LT(refused, none);
  EXPECT_LT(none, shared);
  EXPECT_TRUE(Has(log, "排他モードの初期化に失敗したので共有モードの初期化を試行します"));
  EXPECT_FALSE(Has(log, "排他モード\n"));
  // Shared mode plays as usual.
  std::vector<int16_t> samples = Noise(500, 7);
  Start(samples);
  ExpectPlayed(FramesOf(100000, 44100), samples, 0, 500, false, 50);
}

TEST_F(SoundOutputTest, UnalignedExclusiveBufferIsOpenedAgainWithTheDevicePeriod) {
  audio::Mmdevapi_Faults()->NotAlignedOnce = 1;
  audio::Mmdevapi_Faults()->AlignFrames = 64;
  ASSERT_EQ(SetWasapiOutput(1, 1, -1, 0), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.WasapiExclusive, 1);
  // The default 10 ms period asks for 441 frames; the device wants 448.
  const uint32_t aligned = (FramesOf(100000, 44100) + 63) / 64 * 64;
  ASSERT_EQ(aligned, 448u);
  const int64_t period = static_cast<int64_t>(aligned) * 10000000 / 44100;
  char line[160];
  std::snprintf(line, sizeof line, "調整後の遅延時間   : %.1f μs ( %.3f ms )", period / 10.0, period / 10000.0);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します"));
  EXPECT_TRUE(Has(log, "オーディオクライアントのバッファサンプル数 : 448 sample"));
  EXPECT_TRUE(Has(log, line)) << line;
  EXPECT_TRUE(Has(log, "動作モード         : 排他モード"));
  EXPECT_EQ(Count(log, "WASAPI の初期化を行います"), 1u);
  EXPECT_EQ(SoundSystem.Mix.Format.BitsPerSample, 16);
  EXPECT_EQ(SoundSystem.Mix.Format.SamplesPerSec, 44100u);
  // The new period gives the device's buffer. The start asks for the
  // second half of the double buffer at once; once the play thread has
  // mixed it (silence), the sound follows both halves.
  ASSERT_EQ(FramesOf(period, 44100), aligned);
  for (int i = 0; i < 2000 && SoundSystem.MixerClock < aligned; ++i) SleepMs(1);
  ASSERT_EQ(SoundSystem.MixerClock, aligned);
  std::vector<int16_t> samples = Noise(2000, 11);
  Start(samples);
  ExpectPlayed(aligned * 2, samples, 0, 2000, false, 100);
}

TEST_F(SoundOutputTest, FailedActivationFallsBackToDirectSound) {
  audio::Mmdevapi_Faults()->FailActivate = 1;
  EXPECT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 1);
  EXPECT_EQ(SoundSystem.SelfMixing, 0);
  EXPECT_EQ(SoundOutput.WasapiOff, 1);
  std::string log = Log();
  size_t client = log.find("オーディオクライアントの取得に失敗しました");
  size_t direct = log.find("DirectSound の初期化は正常に終了しました");
  ASSERT_NE(client, std::string::npos);
  ASSERT_NE(direct, std::string::npos);
  EXPECT_LT(client, direct);
}

// After a device change (a new default device, or the old one lost) the
// next step reopens WASAPI; a looping buffer plays on from where the mixer
// left it, after the new device buffer's zeros.
TEST_F(SoundOutputTest, DeviceChangeReopensAndBuffersGoOn) {
  ASSERT_EQ(InitSoundSystem(), 0);
  const int kFrames = 1000;
  std::vector<int16_t> samples = Noise(kFrames, 3);
  SoundBuffer* b = Start(samples, 1);
  const uint32_t buffer = FramesOf(100000, 44100);
  ExpectPlayed(buffer, samples, 0, 700, true, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      audio::Audio_SignalDefaultDeviceChange();
    } else {
      audio::Audio_SignalDeviceLost();
    }
    ASSERT_EQ(StepSoundSystem(), 0);
    EXPECT_EQ(SoundPlatform_IsOpen(), 1);
    EXPECT_EQ(Count(Log(), "WASAPI の初期化は正常に終了しました"), static_cast<size_t>(round + 2));
    EXPECT_EQ(SoundBuffer_IsActive(b), 1);
    EXPECT_EQ(audio::Audio_StreamCount(), 1);
    const size_t from = static_cast<size_t>(b->PlayPosition);
    ExpectPlayed(buffer, samples, from, 1500, true, 0);
  }
  // Without a report the step does nothing.
  ASSERT_EQ(StepSoundSystem(), 0);
  EXPECT_EQ(Count(Log(), "WASAPI の初期化を行います"), 3u);
}

// The only device is pulled: the reopening finds none, so the output stays
// chosen and waits, silent (no retry without a report), with the mixer's
// buffers as they were; the log says so once. The device plugged in again
// opens WASAPI on it and the looping buffer plays on from where it stood.
// Pulled once more, the sound system shuts down from the waiting state.
TEST_F(SoundOutputTest, WithoutADeviceWasapiWaitsAndOpensOnTheNextOne) {
  ASSERT_EQ(InitSoundSystem(), 0);
  const int kFrames = 1000;
  std::vector<int16_t> samples = Noise(kFrames, 11);
  SoundBuffer* b = Start(samples, 1);
  const uint32_t buffer = FramesOf(100000, 44100);
  ExpectPlayed(buffer, samples, 0, 300, true, 0);
  const char* kLost = "オーディオ出力デバイスが失われました、デバイスが接続されるまで無音で待機します";
  const char* kAgain = "オーディオ出力デバイスが接続されたので WASAPI の出力を再開しました";

  audio::Audio_SetManualOutputPresent(0);
  ASSERT_EQ(StepSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 1);
  EXPECT_EQ(SoundSystem.SelfMixing, 1);
  EXPECT_EQ(SoundOutput.WasapiOff, 0);
  EXPECT_EQ(audio::Audio_StreamCount(), 0);
  EXPECT_EQ(SoundBuffer_IsActive(b), 1);
  EXPECT_EQ(Count(Log(), kLost), 1u);
  EXPECT_TRUE(Has(Log(), "IMMDevice の取得に失敗しました"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(StepSoundSystem(), 0);
  EXPECT_EQ(Count(Log(), "WASAPI の初期化を行います"), 2u) << "no retry without a device";
  const size_t from = static_cast<size_t>(b->PlayPosition);

  audio::Audio_SetManualOutputPresent(1);
  ASSERT_EQ(StepSoundSystem(), 0);
  std::string log = Log();
  EXPECT_EQ(Count(log, "WASAPI の初期化は正常に終了しました"), 2u);
  EXPECT_EQ(Count(log, kAgain), 1u);
  EXPECT_LT(log.find(kLost), log.find(kAgain));
  EXPECT_EQ(audio::Audio_StreamCount(), 1);
  EXPECT_EQ(SoundBuffer_IsActive(b), 1);
  ExpectPlayed(buffer, samples, from, 1500, true, 0);

  audio::Audio_SetManualOutputPresent(0);
  ASSERT_EQ(StepSoundSystem(), 0);
  EXPECT_EQ(Count(Log(), kLost), 2u);
  EXPECT_EQ(TermSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 0);
  EXPECT_EQ(audio::Audio_StreamCount(), 0);
}

// A device that is listed but does not open (its activation fails): the
// output waits as without a device and tries again by itself, a second later
// and then less often, until the device opens.
TEST_F(SoundOutputTest, AListedDeviceThatDoesNotOpenIsTriedAgainLater) {
  ASSERT_EQ(InitSoundSystem(), 0);
  std::vector<int16_t> samples = Noise(1000, 13);
  SoundBuffer* b = Start(samples, 1);
  audio::Mmdevapi_Faults()->FailActivate = 1;
  audio::Audio_SignalDefaultDeviceChange();
  ASSERT_EQ(StepSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_IsOpen(), 1);
  EXPECT_EQ(SoundSystem.SelfMixing, 1);
  EXPECT_EQ(audio::Audio_StreamCount(), 0);
  // Tried again without a report.
  const int start = ClockMs();
  while (Count(Log(), "オーディオクライアントの取得に失敗しました") < 2 && ClockMs() - start < 20000) {
    ASSERT_EQ(StepSoundSystem(), 0);
    SleepMs(20);
  }
  EXPECT_GE(Count(Log(), "オーディオクライアントの取得に失敗しました"), 2u);
  audio::Mmdevapi_Faults()->FailActivate = 0;
  while (audio::Audio_StreamCount() == 0 && ClockMs() - start < 30000) {
    ASSERT_EQ(StepSoundSystem(), 0);
    SleepMs(20);
  }
  ASSERT_EQ(audio::Audio_StreamCount(), 1);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "オーディオ出力デバイスが失われました、デバイスが接続されるまで無音で待機します"), 1u);
  EXPECT_EQ(Count(log, "オーディオ出力デバイスが接続されたので WASAPI の出力を再開しました"), 1u);
  EXPECT_EQ(SoundBuffer_IsActive(b), 1);
  ExpectPlayed(FramesOf(100000, 44100), samples, static_cast<size_t>(b->PlayPosition), 500, true, 0);
}

// ---------------------------------------------------------------- waveOut

TEST_F(SoundOutputTest, WaveOutHeadersAlternateExactly) {
  struct Case {
    int frames;    // asked for
    int expected;  // per header
  } cases[] = {{0, 44100 / 30}, {300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    ASSERT_EQ(SetWaveOutOutput(1, c.frames, 0), 0);
    ASSERT_EQ(InitSoundSystem(), 0);
    std::string log = Log();
    EXPECT_TRUE(Has(log, "MME waveOut の初期化は正常に終了しました"));
    EXPECT_FALSE(Has(log, "WASAPI"));
    char latency[80];
    std::snprintf(latency, sizeof latency, "遅延時間           : %.3f ms", c.expected / 44100.0 * 1000.0);
    EXPECT_TRUE(Has(log, latency)) << latency;
    EXPECT_EQ(SoundSystem.LimiterRelease, 22050);
    // Both headers were mixed (silent) at the open; every later one is
    // refilled from the device's callback, many times over here.
    std::vector<int16_t> samples = Noise(c.expected * 5 + 77, 5);
    Start(samples);
    ExpectPlayed(static_cast<uint32_t>(c.expected * 2), samples, 0, samples.size() / 2, false,
                 static_cast<uint32_t>(c.expected));
    ASSERT_EQ(TermSoundSystem(), 0);
    EXPECT_EQ(audio::Audio_StreamCount(), 0);
    for (SoundBuffer* b : buffers_) {
      SoundBuffer_Release(b);
      delete b;
    }
    buffers_.clear();
    SetWaveOutOutput(0, 0, 0);
  }
}

// ---------------------------------------------------------------- ASIO

// {5E0C8F2A-41B7-4D6E-9A3C-7B21D4E8F016}
constexpr CLSID kFakeAsioClsid = {0x5E0C8F2A, 0x41B7, 0x4D6E, {0x9A, 0x3C, 0x7B, 0x21, 0xD4, 0xE8, 0xF0, 0x16}};
constexpr char16_t kFakeAsioText[] = u"{5e0c8f2a-41b7-4d6e-9a3c-7b21d4e8f016}";

// A driver that holds two output channels of two half-buffers each; the test
// plays the driver's part and calls the buffer switch itself.
class FakeAsioDriver final : public IAsioDriver {
 public:
  struct Settings {
    int32_t SampleType = 16;
    int32_t Minimum = 32, Maximum = 1024, Preferred = 128, Granularity = 32;
    // Seen by the test:
    int32_t BufferSize = 0;
    AsioCallbacks Callbacks{};
    AsioBufferInfo Buffers[2]{};
    int OutputReady = 0, Started = 0, Alive = 0;
    double Rate = 0;
  };
  static Settings settings;

  static HRESULT Create(REFIID, void** object) {
    *object = static_cast<IAsioDriver*>(new FakeAsioDriver);
    ++settings.Alive;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      --settings.Alive;
      delete this;
    }
    return left;
  }
  AsioBool STDMETHODCALLTYPE Init(void*) override { return 1; }
  void STDMETHODCALLTYPE GetDriverName(char* name) override { std::strcpy(name, "Fake"); }
  int32_t STDMETHODCALLTYPE GetDriverVersion() override { return 1; }
  void STDMETHODCALLTYPE GetErrorMessage(char* text) override { text[0] = 0; }
  AsioError STDMETHODCALLTYPE Start() override {
    settings.Started = 1;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE Stop() override {
    settings.Started = 0;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE GetChannels(int32_t* inputs, int32_t* outputs) override {
    *inputs = 0;
    *outputs = 2;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE GetLatencies(int32_t* input, int32_t* output) override {
    *input = *output = settings.Preferred;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                            int32_t* granularity) override {
    *minimum = settings.Minimum;
    *maximum = settings.Maximum;
    *preferred = settings.Preferred;
    *granularity = settings.Granularity;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE CanSampleRate(double) override { return kAsioOk; }
  AsioError STDMETHODCALLTYPE GetSampleRate(double* rate) override {
    *rate = settings.Rate;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE SetSampleRate(double rate) override {
    settings.Rate = rate;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE GetClockSources(void*, int32_t* count) override {
    *count = 0;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE SetClockSource(int32_t) override { return kAsioOk; }
  AsioError STDMETHODCALLTYPE GetSamplePosition(void*, void*) override { return kAsioOk; }
  AsioError STDMETHODCALLTYPE GetChannelInfo(AsioChannelInfo* info) override {
    info->Type = settings.SampleType;
    info->IsActive = 1;
    std::strcpy(info->Name, "Out");
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE CreateBuffers(AsioBufferInfo* infos, int32_t channels, int32_t bufferSize,
                                            AsioCallbacks* callbacks) override {
    if (channels != 2) return -1;
    settings.BufferSize = bufferSize;
    settings.Callbacks = *callbacks;
    const size_t bytes = static_cast<size_t>(bufferSize) * 8;  // room for the widest sample
    for (int c = 0; c < 2; ++c) {
      for (int half = 0; half < 2; ++half) {
        memory_[c][half].assign(bytes, 0xEE);
        infos[c].Buffers[half] = memory_[c][half].data();
      }
      settings.Buffers[c] = infos[c];
    }
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE DisposeBuffers() override {
    settings.BufferSize = 0;
    return kAsioOk;
  }
  AsioError STDMETHODCALLTYPE ControlPanel() override { return kAsioOk; }
  AsioError STDMETHODCALLTYPE Future(int32_t, void*) override { return kAsioOk; }
  AsioError STDMETHODCALLTYPE OutputReady() override {
    ++settings.OutputReady;
    return kAsioOk;
  }

 private:
  ULONG refs_ = 1;
  std::vector<uint8_t> memory_[2][2];
};
FakeAsioDriver::Settings FakeAsioDriver::settings;

class AsioOutputTest : public SoundOutputTest {
 protected:
  void SetUp() override {
    SoundOutputTest::SetUp();
    FakeAsioDriver::settings = FakeAsioDriver::Settings{};
    std::ofstream(dir_->Path() + "/fake.dll") << "driver";
    const std::string path = dir_->Path() + "/fake.dll";
    std::u16string wide(path.begin(), path.end());
    advapi32::Advapi32_ClearRegistry();
    ASSERT_EQ(advapi32::Advapi32_SetText(KV_HKEY_LOCAL_MACHINE, u"software\\asio\\Fake ASIO", u"clsid", kFakeAsioText),
              0);
    ASSERT_EQ(advapi32::Advapi32_SetText(KV_HKEY_LOCAL_MACHINE, u"software\\asio\\Fake ASIO", u"description",
                                         u"Fake driver"),
              0);
    std::u16string server = std::u16string(u"clsid\\") + kFakeAsioText + u"\\InprocServer32";
    ASSERT_EQ(advapi32::Advapi32_SetText(KV_HKEY_CLASSES_ROOT, server.c_str(), nullptr, wide.c_str()), 0);
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(kFakeAsioClsid, FakeAsioDriver::Create), 0);
  }
  void TearDown() override {
    SoundOutputTest::TearDown();
    EXPECT_EQ(FakeAsioDriver::settings.Alive, 0) << "the driver was not released";
    advapi32::Advapi32_ClearRegistry();
    ole32::Ole32_ClearTestClasses();
  }
};

TEST_F(AsioOutputTest, EmptyRegistryMovesTheChoiceOn) {
  advapi32::Advapi32_ClearRegistry();
  ASSERT_EQ(SetAsioOutput(1, -1, 0), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.AsioOn, 0);
  std::string log = Log();
  size_t none = log.find("ASIOドライバがみつかりませんでした");
  size_t wasapi = log.find("動作モード         : 共有モード");
  ASSERT_NE(none, std::string::npos);
  ASSERT_NE(wasapi, std::string::npos);
  EXPECT_LT(none, wasapi);
}

TEST_F(AsioOutputTest, BufferSizeIsClampedToTheDriversRange) {
  struct Case {
    int asked, used;
  } cases[] = {{10, 32}, {5000, 1024}, {100, 100}, {-1, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(SetAsioOutput(1, c.asked, 0), 0);
    ASSERT_EQ(InitSoundSystem(), 0);
    EXPECT_EQ(FakeAsioDriver::settings.BufferSize, c.used);
    EXPECT_EQ(FakeAsioDriver::settings.Started, 1);
    EXPECT_EQ(FakeAsioDriver::settings.Rate, 44100.0);
    std::string log = Log();
    EXPECT_TRUE(Has(log, "ASIO の初期化に成功しました"));
    EXPECT_TRUE(Has(log, ("\t使用するバッファサイズ : " + std::to_string(c.used)).c_str()));
    ASSERT_EQ(TermSoundSystem(), 0);
    EXPECT_EQ(FakeAsioDriver::settings.Alive, 0);
  }
}

// One buffer switch per half: each channel's half-buffer gets the mix in the
// driver's sample type, right-justified and sign-extended, swapped for MSB.
TEST_F(AsioOutputTest, BufferSwitchWritesTheDriversSampleType) {
  struct Case {
    int type;
    const char* name;
    int size;
    int isFloat, bigEndian, shift;  // integers: sample x 2^shift
  } cases[] = {
      {16, "ASIOSTInt16LSB", 2, 0, 0, 0},
      {27, "ASIOSTInt32LSB24", 4, 0, 0, 8},
      {2, "ASIOSTInt32MSB", 4, 0, 1, 16},
      {19, "ASIOSTFloat32LSB", 4, 1, 0, 0},
  };
  constexpr int kSize = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAsioDriver::settings.SampleType = c.type;
    ASSERT_EQ(SetAsioOutput(1, kSize, 44100), 0);
    ASSERT_EQ(InitSoundSystem(), 0);
    EXPECT_TRUE(Has(Log(), (std::string("\tフォーマットタイプ : ") + c.name).c_str()));
    FakeAsioDriver::Settings& d = FakeAsioDriver::settings;
    ASSERT_EQ(d.BufferSize, kSize);
    std::vector<int16_t> samples = Noise(kSize + 10, 9);
    Start(samples);
    const int readyBefore = d.OutputReady;
    for (int half = 0; half < 2; ++half) {
      d.Callbacks.BufferSwitch(half, 1);
      for (int k = 0; k < kSize; ++k) {
        for (int side = 0; side < 2; ++side) {
          const int frame = half * kSize + k;
          const int16_t v = frame < kSize + 10 ? samples[static_cast<size_t>(frame) * 2 + side] : 0;
          uint8_t expected[4] = {};
          if (c.isFloat) {
            float f = v / 32768.0f;
            std::memcpy(expected, &f, 4);
          } else if (c.size == 2) {
            std::memcpy(expected, &v, 2);
          } else {
            int32_t s = v * (1 << c.shift);
            std::memcpy(expected, &s, 4);
          }
          if (c.bigEndian) std::reverse(expected, expected + c.size);
          const auto* got = static_cast<const uint8_t*>(d.Buffers[side].Buffers[half]) + k * c.size;
          ASSERT_EQ(std::memcmp(got, expected, static_cast<size_t>(c.size)), 0)
              << "half " << half << " frame " << k << " side " << side;
        }
      }
    }
    EXPECT_EQ(d.OutputReady, readyBefore + 2);
    ASSERT_EQ(TermSoundSystem(), 0);
    for (SoundBuffer* b : buffers_) {
      SoundBuffer_Release(b);
      delete b;
    }
    buffers_.clear();
  }
}

// ---------------------------------------------------------------- start-up paths

TEST_F(SoundOutputTest, OneProcessorStartsNoThreadAndStillPlays) {
  WindowSystemState.logicalProcessors = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.Thread, nullptr);
  std::vector<int16_t> samples = Noise(300, 1);
  Start(samples);
  ExpectPlayed(FramesOf(100000, 44100), samples, 0, 300, false, 10);
  ASSERT_EQ(TermSoundSystem(), 0);
  WindowSystemState.logicalProcessors = 2;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_NE(SoundOutput.Thread, nullptr);
  ASSERT_EQ(TermSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.Thread, nullptr);
}

// Each allocation of the start-up refused in turn (with the output settings
// of a new process each time): the start-up gives -1 and leaves nothing open
// or allocated, or it gets by and works.
TEST_F(SoundOutputTest, AllocationFailureSweepOverStartUp) {
  ASSERT_EQ(InitSoundSystem(), 0);  // warm: the log and lazily made tables exist
  ASSERT_EQ(TermSoundSystem(), 0);
  int failures = 0, n = 0;
  for (;; ++n) {
    SCOPED_TRACE(n);
    const int blocks = GetLiveBlockCount();
    std::memset(&SoundOutput, 0, sizeof SoundOutput);  // a failed WASAPI set-up switched WASAPI off
    Memory_FailAllocation(n);
    const int result = InitSoundSystem();
    const int pending = Memory_FailAllocation(-1);
    if (result == 0 && !SoundSystem.SelfMixing) {
      // A refusal inside the WASAPI set-up moves the choice on to DirectSound.
      EXPECT_EQ(SoundPlatform_IsOpen(), 1);
      ASSERT_EQ(TermSoundSystem(), 0);
    } else if (result == 0) {
      EXPECT_EQ(SoundPlatform_IsOpen(), 1);
      std::vector<int16_t> samples = Noise(100, static_cast<uint32_t>(n));
      Start(samples);
      ExpectPlayed(FramesOf(100000, 44100), samples, 0, 100, false, 10);
      for (SoundBuffer* b : buffers_) {
        SoundBuffer_Release(b);
        delete b;
      }
      buffers_.clear();
      ASSERT_EQ(TermSoundSystem(), 0);
    } else {
      ++failures;
      EXPECT_EQ(result, -1);
      EXPECT_EQ(SoundPlatform_IsOpen(), 0);
      EXPECT_EQ(SoundSystem.Initialised, 0);
    }
    EXPECT_EQ(audio::Audio_StreamCount(), 0);
    EXPECT_EQ(GetLiveBlockCount(), blocks);
    if (pending >= 0 || n > 200) break;  // the refusal was never reached: every allocation was tried
  }
  EXPECT_LE(n, 200);
  EXPECT_GE(failures, 3) << "the start-up allocates in several steps";
}

}  // namespace
}  // namespace soundtest
