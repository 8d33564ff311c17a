// The beep on the manual driver with a fake millisecond clock, on one
// processor (the test runs the stream refill itself): periods, the single
// start, the 16 ms fades and the swap of records on a frequency change, seen
// in the pulled samples.
#include "KvBaseFunction.h"
#include "KvSoundBeep.h"
#include "KvSoundPlay.h"
#include "KvSoundStream.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

DWORD g_now = 1000;
DWORD WINAPI FakeTime() { return g_now; }

// Shared mode's ring: these frames of zeros come before anything mixed.
constexpr uint32_t kRing = (100000ull * 44100 + 9999999) / 10000000;

class SoundBeepTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    WindowSystemState.logicalProcessors = 1;
    BuildSineTable();  // the library's start-up makes it; the beep's tone reads it
    ASSERT_EQ(InitSoundSystem(), 0);
    saved_ = WinApi.timeGetTime;
    WinApi.timeGetTime = FakeTime;
    g_now = 1000;
    Advance(kRing);  // the ring's zeros out, the first frames mixed (silence)
  }
  void TearDown() override {
    if (SoundSystem.Initialised) TermSoundSystem();
    WinApi.timeGetTime = saved_;
    WindowSystemState.logicalProcessors = 2;
    SoundTest::TearDown();
  }
  // Pulls n frames and waits until the play thread has filled the ring
  // again: the mixer then stands one ring ahead of the output, and a change
  // made next applies from mixed frame Mixed() on, heard at output frame
  // Mixed() + kRing.
  void Advance(uint32_t n) {
    std::vector<int16_t> out = Pull(n);
    all_.insert(all_.end(), out.begin(), out.end());
    const uint64_t target = all_.size() / 2;  // each pulled frame is mixed again behind it
    for (int i = 0; i < 3000 && SoundSystem.MixerClock < target; ++i) SleepMs(1);
    ASSERT_EQ(SoundSystem.MixerClock, target);
  }
  uint64_t Mixed() const { return SoundSystem.MixerClock; }
  // The left samples heard for mixed frames [from, to).
  std::vector<int16_t> Heard(uint64_t from, uint64_t to) const {
    std::vector<int16_t> left;
    for (uint64_t m = from; m < to; ++m) left.push_back(all_[(m + kRing) * 2]);
    return left;
  }
  static int MixerListLength() {
    int n = 0;
    for (DataListNode* node = SoundSystem.MixerHead.Next; node != &SoundSystem.MixerTail; node = node->Next) ++n;
    return n;
  }
  DWORD(WINAPI* saved_)() = nullptr;
  std::vector<int16_t> all_;
};

// sin(2 pi k / P) x 32,765 as the beep's period table holds it (a 65,536-step
// table: within 3 of the exact value).
double Tone(int period, uint64_t k) { return std::sin(2 * M_PI * static_cast<double>(k % period) / period) * 32765.0; }

TEST_F(SoundBeepTest, Periods) {
  struct Case {
    int frequency, result, period;
  } cases[] = {{22050, 0, 2}, {1500, 0, 29}, {441, 0, 100}, {22051, -1, 0}, {0, -1, 0}, {-5, -1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetBeepFrequency(c.frequency), c.result) << c.frequency;
    if (c.result == 0) {
      EXPECT_EQ(SoundSystem.BeepFrequency, c.frequency);
      EXPECT_EQ(SoundSystem.Beep[SoundSystem.BeepCurrent].PeriodFrames, c.period);
    }
  }
  EXPECT_EQ(SoundSystem.BeepFrequency, 441);
}

TEST_F(SoundBeepTest, StartingTwiceIsOneStart) {
  ASSERT_EQ(StartBeep(), 0);
  ASSERT_EQ(StartBeep(), 0);
  EXPECT_EQ(SoundSystem.BeepOn, 1);
  EXPECT_EQ(SoundSystem.BeepFrequency, 1500);  // the default
  EXPECT_EQ(MixerListLength(), 1);
  ASSERT_EQ(StopBeep(), 0);
  ASSERT_EQ(StopBeep(), 0);  // off already: nothing
  EXPECT_EQ(SoundSystem.BeepOn, 0);
  g_now += 16;
  RefillStreamSounds();
  EXPECT_EQ(MixerListLength(), 0);
}

TEST_F(SoundBeepTest, PausingAllSoundsPausesTheBeep) {
  ASSERT_EQ(StartBeep(), 0);
  EXPECT_EQ(MixerListLength(), 1);
  ASSERT_EQ(PauseAllSounds(1), 0);
  EXPECT_EQ(MixerListLength(), 0);
  EXPECT_EQ(SoundSystem.BeepOn, 1);
  ASSERT_EQ(PauseAllSounds(0), 0);
  EXPECT_EQ(MixerListLength(), 1);
  EXPECT_EQ(SoundSystem.Beep[SoundSystem.BeepCurrent].Buffer.Loop, 1);
}

TEST_F(SoundBeepTest, FadesAndTheRecordSwapInPulledSamples) {
  const uint64_t on = Mixed();
  ASSERT_EQ(StartBeep(), 0);  // 1,500 Hz: a 29-frame period, muted for 16 ms
  const int first = SoundSystem.BeepCurrent;
  Advance(300);
  g_now += 15;
  RefillStreamSounds();
  Advance(200);
  g_now += 1;
  const uint64_t full = Mixed();
  RefillStreamSounds();  // 16 ms: full volume
  Advance(1000);

  // A new frequency while on: the old record is muted and stops after
  // 16 ms, the new one comes in muted and is full after 16 ms.
  const uint64_t swap = Mixed();
  ASSERT_EQ(SetBeepFrequency(4410), 0);  // a 10-frame period
  EXPECT_NE(SoundSystem.BeepCurrent, first);
  EXPECT_EQ(MixerListLength(), 2);
  Advance(400);
  g_now += 16;
  const uint64_t full2 = Mixed();
  RefillStreamSounds();
  EXPECT_EQ(MixerListLength(), 1);  // the old record stopped
  Advance(600);

  // Off: 16 ms at -50 dB, then nothing.
  const uint64_t off = Mixed();
  ASSERT_EQ(StopBeep(), 0);
  Advance(300);
  g_now += 16;
  const uint64_t stop = Mixed();
  RefillStreamSounds();
  EXPECT_EQ(MixerListLength(), 0);
  Advance(200 + kRing);

  for (int16_t v : Heard(0, full)) ASSERT_EQ(v, 0) << "silent, then muted";
  std::vector<int16_t> tone = Heard(full, swap);
  for (size_t k = 0; k < tone.size(); ++k) ASSERT_NEAR(tone[k], Tone(29, full - on + k), 3.0) << "frame " << k;
  for (int16_t v : Heard(swap, full2)) ASSERT_EQ(v, 0) << "both muted";
  tone = Heard(full2, off);
  for (size_t k = 0; k < tone.size(); ++k) ASSERT_NEAR(tone[k], Tone(10, full2 - swap + k), 3.0) << "frame " << k;
  const float quiet = static_cast<float>(std::pow(10.0, -5000 / 2000.0));
  tone = Heard(off, stop);
  for (size_t k = 0; k < tone.size(); ++k) {
    ASSERT_NEAR(tone[k], Tone(10, off - swap + k) * quiet, 1.5) << "fading out, frame " << k;
  }
  for (int16_t v : Heard(stop, stop + 200)) ASSERT_EQ(v, 0) << "stopped";
}

TEST_F(SoundBeepTest, RefillKeepsTheToneGoingPastTheBuffersEnd) {
  ASSERT_EQ(SetBeepFrequency(441), 0);  // a 100-frame period
  const uint64_t on = Mixed();
  ASSERT_EQ(StartBeep(), 0);
  g_now += 16;
  const uint64_t full = Mixed();
  RefillStreamSounds();
  // 0.75 s: past the 22,050-frame buffer, with a refill every 10 ms of output.
  for (int block = 0; block < 75; ++block) {
    Advance(441);
    RefillStreamSounds();
  }
  Advance(kRing);
  std::vector<int16_t> tone = Heard(full, full + 75 * 441);
  for (size_t k = 0; k < tone.size(); ++k) ASSERT_NEAR(tone[k], Tone(100, full - on + k), 3.0) << "frame " << k;
}

}  // namespace
}  // namespace soundtest
