// The sound system on the DirectSound stand-in (WASAPI switched off), on the
// audio core's manual driver in float: start-up and its log, the silent
// buffer, held, streamed and duplicated sounds played through platform
// buffers, compared with values computed here from sox's samples, linear
// resampling and DirectSound's volume and pan laws.
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"
#include "SoundTestSupport.h"
#include "dsound/DsoundTestHooks.h"

namespace soundtest {
namespace {

// Checks what the DirectSound output renders, sample by sample, against values recomputed from the
// decoded file. The fixture selects the output before start-up; a test then sets any faults,
// starts the sound system, loads and starts a sound, and pulls device frames by hand, so nothing
// depends on real time. CombinedPanAndLevel and Laws turn the caller's volume and pan into the
// expected left and right factors, which scale the source samples before the comparison. Output
// choice, fault counters and the sound system are global, so set-up and tear-down must bring them
// back to a known state.
double Gain(int level) { return level <= -10000 ? 0.0 : std::pow(10.0, level / 2000.0); }

// The pan and volume a 1- or 2-channel buffer without 3D gets for its
// channel-0 level v and pan p: the level pair combined into one pan c and
// one level d (single-precision divisions).
void CombinedPanAndLevel(int v, int p, int* c, int* d) {
  // Positive pan weakens the left side, negative the right. For v = -600 and p = 2000, lv is 9400
  // * 8000 / 10000 = 7520 and rv is 9400, so d becomes -600 and c comes out near 2000, subject to
  // the truncation of the float product.
  int L = p >= 0 ? 10000 - p : 10000;
  int R = p < 0 ? 10000 + p : 10000;
  int lv = (v + 10000) * L / 10000, rv = (v + 10000) * R / 10000;
  // For v from -10000 up and p within 10000 either way, neither level is negative, so the divisor
  // is the larger one and above zero. Two zero levels count as equal and reach the last branch
  // without a division.
  if (lv > rv) {
    *c = -10000 - static_cast<int>(-10000.0f / lv * rv);
    *d = lv - 10000;
  } else if (lv < rv) {
    *c = 10000 - static_cast<int>(10000.0f / rv * lv);
    *d = rv - 10000;
  } else {
    *c = 0;
    *d = lv - 10000;
  }
}

// Left and right factors of DirectSound's laws for volume d and pan c.
void Laws(int d, int c, double* left, double* right) {
  *left = Gain(d) * (c > 0 ? Gain(-c) : 1.0);
  *right = Gain(d) * (c < 0 ? Gain(c) : 1.0);
}

class DirectSoundOutputTest : public SoundTest {
 protected:
  // InitSoundSystem is left to the tests because faults only affect start-up when they are set
  // before it. The driver and the output choice have to be in place by then too.
  void SetUp() override {
    SoundTest::SetUp();
    dsound::Dsound_ClearFaults();
    audio::Audio_SetManualDriver(1, 44100, 1);
    ASSERT_EQ(SetWasapiOutput(0, 0, 0, 0), 0);
  }
  // A test may already have ended the system itself. The object count is read after the shutdown,
  // so a platform buffer that outlives it fails the test.
  void TearDown() override {
    if (SoundSystem.Initialised) TermSoundSystem();
    EXPECT_EQ(dsound::Dsound_LiveObjects(), 0);
    dsound::Dsound_ClearFaults();
    SoundTest::TearDown();
  }
  // Returns interleaved stereo, two floats per frame. EXPECT is used because ASSERT cannot return
  // from a function with a result; after a short pull the unwritten tail stays zero.
  static std::vector<float> PullFloat(uint32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(audio::Audio_ManualPull(out.data(), frames, 3000), frames);
    return out;
  }
};

TEST_F(DirectSoundOutputTest, StartUpOpensDirectSoundAndPlaysTheSilentBuffer) {
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_SilentBufferPlays(), 1);
  EXPECT_EQ(SoundSystem.SelfMixing, 0);
  std::string log = Log();
  size_t open = log.find("DirectSound の初期化を行います");
  size_t list = log.find("DirectSound デバイスを列挙します");
  size_t device = log.find("Module Name : ");
  size_t channels = log.find("  Secondary  MONO = OK   STEREO = OK");
  size_t done = log.find("DirectSound の初期化は正常に終了しました");
  ASSERT_NE(open, std::string::npos) << log;
  EXPECT_NE(log.find("成功"), std::string::npos);
  // A missing text gives npos, the largest size_t, and nothing can lie beyond it, so the rising
  // chain also fails when one of the middle texts is absent.
  EXPECT_LT(open, list);
  EXPECT_LT(list, device);
  EXPECT_LT(device, channels);
  EXPECT_LT(channels, done);
  EXPECT_NE(log.find("最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz"), std::string::npos) << log;
  EXPECT_EQ(log.find("無音バッファ"), std::string::npos);
  EXPECT_EQ(log.find("WASAPI"), std::string::npos);
  std::vector<float> out = PullFloat(512);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(TermSoundSystem(), 0);
  EXPECT_NE(Log().find("DirectSound の終了処理は正常に終了しました"), std::string::npos);
}

TEST_F(DirectSoundOutputTest, FirstBufferCreationFailingIsRetriedWithPanAndVolumeOnly) {
  // The fault counts refused creations: one refusal leaves the second attempt to succeed, while
  // the next test's two use up both attempts.
  dsound::Dsound_Faults()->FailCreate = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_SilentBufferPlays(), 1);
  EXPECT_EQ(Log().find("無音バッファの作成に失敗しました"), std::string::npos);
}

TEST_F(DirectSoundOutputTest, BothCreationsFailingLeaveNoSilentBufferButAnOutput) {
  dsound::Dsound_Faults()->FailCreate = 2;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_SilentBufferPlays(), 0);
  EXPECT_NE(Log().find("無音バッファの作成に失敗しました"), std::string::npos);
}

TEST_F(DirectSoundOutputTest, FailedLockDropsTheSilentBuffer) {
  dsound::Dsound_Faults()->FailLock = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_SilentBufferPlays(), 0);
  EXPECT_NE(Log().find("無音バッファのロックに失敗しました"), std::string::npos);
}

TEST_F(DirectSoundOutputTest, HeldSoundFollowsResamplingVolumeAndPan) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 a.wav synth 0.05 sine 440 vol 0.7"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> s = ReadInt16("a.raw");
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  // Volume is held here as an offset from full level, while the setter takes 0 to 10000 for this
  // range, so -600 is passed as 9400.
  const int volume = -600, pan = 2000;
  ASSERT_EQ(AssignSoundVolume(10000 + volume, h), 0);
  ASSERT_EQ(AssignSoundPan(pan, h), 0);
  ASSERT_EQ(AssignSoundFrequency(33075, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  const double step = 33075.0 / 44100.0;
  // At 33,075 Hz each device frame advances 0.75 source samples, so the sound lasts size / 0.75
  // frames. The extra 200 frames show that silence follows and that the handle stops by itself.
  const uint32_t frames = static_cast<uint32_t>(s.size() / step) + 200;
  std::vector<float> out = PullFloat(frames);
  int c = 0, d = 0;
  CombinedPanAndLevel(volume, pan, &c, &d);
  double gl = 0, gr = 0;
  Laws(d, c, &gl, &gr);
  for (uint32_t k = 0; k < frames; ++k) {
    double p = k * step, v = 0;
    if (p < s.size()) {
      size_t i = static_cast<size_t>(p);
      // Frame 3 lies at 2.25, which gives s[2] plus a quarter of the way to s[3]. The last sample
      // has no successor and fades towards zero.
      double a = s[i] / 32768.0, b = i + 1 < s.size() ? s[i + 1] / 32768.0 : 0.0;
      v = a + (b - a) * (p - i);
    }
    ASSERT_NEAR(out[k * 2], v * gl, 2e-6) << k;
    ASSERT_NEAR(out[k * 2 + 1], v * gr, 2e-6) << k;
  }
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(DirectSoundOutputTest, StreamedSoundPlaysThroughThePlatformBuffer) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.1 sine 300 sine 500 vol 0.5"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> s = ReadInt16("a.raw");
  // The data kind is a global creation setting, so it is put back right after the load and before
  // the handle is checked; a failed load then cannot leave it set for later tests.
  ASSERT_EQ(SetSoundCreateDataKind(3), 0);
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_EQ(SetSoundCreateDataKind(0), 0);
  ASSERT_NE(h, -1);
  ASSERT_EQ(SoundHandle_Lookup(h, 0)->StreamFlag, 1);
  ASSERT_EQ(AssignSoundPan(-3000, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  const uint32_t frames = static_cast<uint32_t>(s.size() / 2);
  std::vector<float> out = PullFloat(frames);
  int c = 0, d = 0;
  // Pan -3000 leaves the left level at 10000 and the right at 7000, giving c = -3000 and d = 0:
  // left plays at full gain, right at 10^-1.5, about 0.032.
  CombinedPanAndLevel(0, -3000, &c, &d);
  double gl = 0, gr = 0;
  Laws(d, c, &gl, &gr);
  for (uint32_t k = 0; k < frames; ++k) {
    ASSERT_NEAR(out[k * 2], s[k * 2] / 32768.0 * gl, 2e-6) << k;
    ASSERT_NEAR(out[k * 2 + 1], s[k * 2 + 1] / 32768.0 * gr, 2e-6) << k;
  }
  DeleteSoundHandle(h);
}

TEST_F(DirectSoundOutputTest, DuplicateCopiesThePcmIntoItsOwnBuffer) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 a.wav synth 0.02 sine 700 vol 0.6"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> s = ReadInt16("a.raw");
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  int dup = DuplicateSoundHandle(h, 1);
  ASSERT_NE(dup, -1);
  SoundBuffer* original = &SoundHandle_Lookup(h, 0)->Buffers[0];
  SoundBuffer* copy = &SoundHandle_Lookup(dup, 0)->Buffers[0];
  ASSERT_NE(copy->PlatformBuffer, nullptr);
  EXPECT_NE(copy->PlatformBuffer, original->PlatformBuffer);
  DeleteSoundHandle(h);  // the copy holds its own samples
  ASSERT_EQ(StartSound(dup, KV_PLAYTYPE_BACK, 1), 0);
  std::vector<float> out = PullFloat(static_cast<uint32_t>(s.size()));
  // No volume or pan was set, so the mono sample must reach both sides at unity gain.
  for (size_t k = 0; k < s.size(); ++k) {
    ASSERT_NEAR(out[k * 2], s[k] / 32768.0, 1e-6) << k;
    ASSERT_NEAR(out[k * 2 + 1], s[k] / 32768.0, 1e-6) << k;
  }
}

TEST_F(DirectSoundOutputTest, FrequencyZeroRestoresTheRateAndFinishingHaltEndsTheLoop) {
  ASSERT_EQ(InitSoundSystem(), 0);
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 a.wav synth 0.1 sine 200 vol 0.5"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  ASSERT_EQ(AssignSoundFrequency(30000, h), 0);
  int rate = 0;
  ASSERT_EQ(SoundBuffer_ReadRate(b, &rate), 0);
  EXPECT_EQ(rate, 30000);
  ASSERT_EQ(AssignSoundFrequency(0, h), 0);
  ASSERT_EQ(SoundBuffer_ReadRate(b, &rate), 0);
  EXPECT_EQ(rate, 22050);
  ASSERT_EQ(QuerySoundFrequency(h), 22050);

  // 2205 frames at 22,050 Hz are 4410 device frames; loop, then finish.
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  // The loop has then played one whole pass and 1000 device frames of the next, which is 500
  // source frames at half the device rate. The cursor below counts bytes, two for each mono frame.
  PullFloat(4410 + 1000);  // into the second pass
  ASSERT_EQ(HaltSound(h, 1), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1) << "finishing lets the pass end";
  int play = 0;
  ASSERT_EQ(SoundBuffer_ReadCursor(b, &play, nullptr), 0);
  EXPECT_EQ(play, 500 * 2) << "the position stays where it was";
  // 3410 device frames of the pass remain, and 400 more are pulled to catch an unwanted third
  // pass. The zero check starts two frames late to leave room at the boundary.
  std::vector<float> rest = PullFloat(4410 - 1000 + 400);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  for (size_t k = (4410 - 1000 + 2) * 2; k < rest.size(); ++k) ASSERT_EQ(rest[k], 0.0f) << "no second loop " << k;
}

}  // namespace
}  // namespace soundtest
