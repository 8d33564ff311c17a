// Volume, pan and frequency of sound handles on both caller curves, the
// next-start values, positions and lengths, and the creation settings.
// Expected gains are the documented tables; frequencies and times follow
// the formulas, computed here.
#include <cstdlib>

#include "KvSoundHandle.h"
#include "KvSoundLevel.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

// Checks the setters and getters of sound handles by setting a value, reading it back through the
// public call and, where the two may differ, looking into the handle's record. Each fixture test
// starts with a running sound system and a freshly loaded one-second stereo file, so 44,100 frames
// and 1000 ms are the reference for positions, lengths and loops. The volume curve and the
// creation settings are global rather than part of a handle, so they are put back after use. The
// last two tests need no handle: they cover the time arithmetic and the settings that later loads
// use.
class SoundLevelTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_EQ(InitSoundSystem(), 0);
    // One second of 44,100 Hz 16-bit stereo.
    ASSERT_EQ(std::system("sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440 vol 0.5 >/dev/null 2>&1"), 0);
    handle_ = LoadSoundFile("a.wav", 1, -1);
    ASSERT_NE(handle_, -1);
  }
  // Runs after a failed assertion too, so a test that stops halfway through the second curve does
  // not hand that curve to the next one.
  void TearDown() override {
    SetSoundVolumeCurveFlag(0);
    SoundTest::TearDown();
  }
  // Looks the handle up anew on each call, which lets a test ask for the record again after an
  // operation such as the stream conversion.
  SoundHandleData* Record() const { return SoundHandle_Lookup(handle_, 0); }
  int handle_ = -1;
};

TEST_F(SoundLevelTest, VolumeNumbersOnBothCurves) {
  const int numbers[] = {0, 1, 64, 128, 200, 254, 255, 300};
  // Levels are hundredths of a decibel. The entries equal 5000 * log10(n / 255), or 1000 * log10(n
  // / 255) for the other curve, cut towards zero and held at -10000 from below: 128 gives -1496
  // and -299. Numbers above 255 go over full level, as 300 does with 352 and 70.
  const int curve50[] = {-10000, -10000, -3001, -1496, -527, -8, 0, 352};
  const int curve10[] = {-10000, -2406, -600, -299, -105, -1, 0, 70};
  for (int flag = 0; flag < 2; ++flag) {
    SetSoundVolumeCurveFlag(flag);
    for (int i = 0; i < 8; ++i) {
      const int expected = flag ? curve10[i] : curve50[i];
      ASSERT_EQ(ChangeSoundVolume(numbers[i], handle_), 0);
      // The getter adds 10000 to the stored gain, so full level reads as 10000 and silence as 0.
      EXPECT_EQ(QuerySoundVolume(handle_), expected + 10000) << flag << " " << numbers[i];
      // Channel 7 is the last one, since 8 is refused below; finding the value there shows that
      // the whole-sound setter reaches beyond the first channel.
      EXPECT_EQ(Record()->ChannelGains[7], expected);
      ASSERT_EQ(ChangeSoundChannelVolume(3, numbers[i], handle_), 0);
      EXPECT_EQ(QuerySoundChannelVolume(3, handle_), expected + 10000);
    }
  }
  // The loop ends on the second curve, and the readings below belong to the first: 128 must read
  // 10000 - 1496 = 8504.
  SetSoundVolumeCurveFlag(0);
  ASSERT_EQ(ChangeSoundVolume(255, handle_), 0);
  EXPECT_EQ(QuerySoundVolumeNumber(handle_), 256);
  EXPECT_EQ(QuerySoundVolume(handle_), 10000);
  ASSERT_EQ(ChangeSoundVolume(128, handle_), 0);
  EXPECT_EQ(QuerySoundVolumeNumber(handle_), 128);
  EXPECT_EQ(QuerySoundVolume(handle_), 8504);
  EXPECT_EQ(ChangeSoundChannelVolume(8, 100, handle_), -1);
  EXPECT_EQ(QuerySoundChannelVolume(-1, handle_), -1);
  // The next-start form bounds the number to 255.
  ASSERT_EQ(ChangeNextPlayVolume(300, handle_), 0);
  EXPECT_EQ(Record()->NextGains[5], 0);
  EXPECT_EQ(Record()->NextGainFlags[5], 1);
}

TEST_F(SoundLevelTest, AssignedVolumes) {
  // The immediate setter keeps a gain above full level, here 2000, whereas the next-start setter
  // cuts the same request to 0. Below the range, -5 ends at silence.
  ASSERT_EQ(AssignSoundVolume(12000, handle_), 0);
  EXPECT_EQ(Record()->ChannelGains[0], 2000);
  EXPECT_EQ(QuerySoundVolume(handle_), 12000);
  ASSERT_EQ(AssignNextPlayVolume(12000, handle_), 0);
  EXPECT_EQ(Record()->NextGains[0], 0);
  ASSERT_EQ(AssignSoundVolume(-5, handle_), 0);
  EXPECT_EQ(QuerySoundVolume(handle_), 0);
  ASSERT_EQ(AssignSoundChannelVolume(2, 9000, handle_), 0);
  EXPECT_EQ(QuerySoundChannelVolume(2, handle_), 9000);
  EXPECT_EQ(AssignSoundVolume(5000, 12345), -1);  // not a handle
}

TEST_F(SoundLevelTest, PanNumbersOnBothCurves) {
  const int numbers[] = {-254, -128, 1, 128, 254};
  // Pan n has the size of the volume level for 255 - n, with the sign giving the side: 128 matches
  // volume number 127, so 5000 * log10(127 / 255) gives 1513.
  const int curve50[] = {-10000, -1513, 8, 1513, 10000};
  const int curve10[] = {-2406, -302, 1, 302, 2406};
  for (int flag = 0; flag < 2; ++flag) {
    SetSoundVolumeCurveFlag(flag);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(ChangeSoundPan(numbers[i], handle_), 0);
      EXPECT_EQ(QuerySoundPan(handle_), flag ? curve10[i] : curve50[i]) << flag << " " << numbers[i];
    }
  }
  // The second curve is still active here. On it 254 gives only 2406, but 255 and beyond jump to
  // the full 10000.
  for (int p : {-300, -255, 0, 255, 400}) {
    ASSERT_EQ(ChangeSoundPan(p, handle_), 0);
    EXPECT_EQ(QuerySoundPan(handle_), p < 0 ? -10000 : (p == 0 ? 0 : 10000)) << p;
  }
  ASSERT_EQ(AssignSoundPan(-20000, handle_), 0);
  EXPECT_EQ(QuerySoundPan(handle_), -10000);
  EXPECT_EQ(Record()->Pan, -10000);
}

TEST_F(SoundLevelTest, NextPlayPanIsUsedOnce) {
  ASSERT_EQ(AssignSoundPan(-300, handle_), 0);
  // The pending pan replaces -300 for one start only and must not overwrite it, which the second
  // start after the halt proves.
  ASSERT_EQ(AssignNextPlayPan(5000, handle_), 0);
  ASSERT_EQ(StartSound(handle_, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(QuerySoundPan(handle_), 5000);
  ASSERT_EQ(HaltSound(handle_, 0), 0);
  ASSERT_EQ(StartSound(handle_, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(QuerySoundPan(handle_), -300);
  ASSERT_EQ(HaltSound(handle_, 0), 0);
}

TEST_F(SoundLevelTest, FrequencyWithAPitchFactor) {
  ASSERT_EQ(AssignSoundFrequency(22050, handle_), 0);
  EXPECT_EQ(QuerySoundFrequency(handle_), 22050);
  SoundHandleData* sound = Record();
  // The factor is written straight into the record, so it takes effect only with the next
  // frequency call: 22050 * 1.5 reads as 33075 while the stored Frequency stays unscaled.
  sound->PitchFlag = 1;
  sound->PitchFactor = 1.5f;
  ASSERT_EQ(AssignSoundFrequency(22050, handle_), 0);
  EXPECT_EQ(QuerySoundFrequency(handle_), static_cast<int>(22050 * 1.5f));
  EXPECT_EQ(sound->Frequency, 22050);
  ASSERT_EQ(AssignSoundFrequency(-1, handle_), 0);  // the data's own rate, unscaled
  EXPECT_EQ(QuerySoundFrequency(handle_), 44100);
  EXPECT_EQ(sound->Frequency, 0);
  // Unlike the -1 above, the reset does apply the pitch factor, to the data's own rate: 44100 *
  // 1.5 = 66150.
  ASSERT_EQ(ResetSoundFrequency(handle_), 0);
  EXPECT_EQ(QuerySoundFrequency(handle_), static_cast<int>(44100 * 1.5f));
  ASSERT_EQ(AssignNextPlayFrequency(11025, handle_), 0);
  EXPECT_EQ(sound->NextFrequencyFlag, 1);
}

TEST_F(SoundLevelTest, PositionsAndLengths) {
  EXPECT_EQ(QuerySoundTotalSamples(handle_), 44100);
  EXPECT_EQ(QuerySoundLengthMs(handle_), 1000);
  // One frame is four bytes here, so frame 22050 is byte 88200 and 500 ms. Valid positions run
  // from 0 to 44099.
  ASSERT_EQ(MoveSoundPosition(22050, handle_), 0);
  EXPECT_EQ(QuerySoundPosition(handle_), 22050);
  EXPECT_EQ(QuerySoundPositionBytes(handle_), 22050 * 4);
  EXPECT_EQ(QuerySoundTimeMs(handle_), 500);
  ASSERT_EQ(SeekSoundToMs(250, handle_), 0);
  EXPECT_EQ(QuerySoundPosition(handle_), 11025);
  EXPECT_EQ(MoveSoundPositionBytes(-4, handle_), -1);
  EXPECT_EQ(MoveSoundPosition(44100, handle_), -1);  // at the end: outside the data
  EXPECT_EQ(SeekSoundToMs(1000, handle_), -1);
  EXPECT_EQ(QuerySoundPosition(handle_), 11025);  // refused moves keep the position
  EXPECT_EQ(QuerySoundPosition(-1), -1);
}

TEST_F(SoundLevelTest, LoopSetters) {
  EXPECT_EQ(SetSoundLoopArea(5, 5, handle_), -1);
  EXPECT_EQ(SetSoundLoopStart(44100, handle_), -1);  // at the length
  EXPECT_EQ(SetSoundLoopEnd(-2, handle_), -1);
  EXPECT_EQ(Record()->StreamFlag, 0);  // refused calls leave the held sound alone
  // Accepting a loop area turns the held sound into a streamed one. The times become frames by
  // rate * ms / 1000: 250 gives 11025 and 750 gives 33075.
  ASSERT_EQ(SetSoundLoopAreaMs(250, 750, handle_), 0);
  EXPECT_EQ(Record()->StreamFlag, 1);
  int64_t start = 0, end = 0;
  ASSERT_EQ(QuerySoundLoopArea(&start, &end, handle_), 0);
  EXPECT_EQ(start, 11025);
  EXPECT_EQ(end, 33075);
  // Either output pointer may be null when the caller wants only the other value.
  ASSERT_EQ(QuerySoundLoopAreaMs(&start, nullptr, handle_), 0);
  EXPECT_EQ(start, 250);
  EXPECT_EQ(Record()->Sources[0].LoopCount, -1);
  // A start of -1 removes the loop: the count goes from -1, which stands for looping, to 0.
  ASSERT_EQ(SetSoundLoopStart(-1, handle_), 0);  // plays once again
  EXPECT_EQ(Record()->Sources[0].LoopCount, 0);
  EXPECT_EQ(Record()->Sources[0].LoopStart, 0);
  ASSERT_EQ(SetSoundLoopEndMs(-1, handle_), 0);
  ASSERT_EQ(QuerySoundLoopArea(nullptr, &end, handle_), 0);
  EXPECT_EQ(end, -1);
  // A sound of two sources takes no loop area.
  int pair = LoadSoundFilePair("a.wav", "a.wav");
  ASSERT_NE(pair, -1);
  EXPECT_EQ(SetSoundLoopStart(100, pair), -1);
  EXPECT_TRUE(Has(Log(), "二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません"));
  EXPECT_EQ(SetSoundLoopEnd(100, pair), -1);
  EXPECT_TRUE(Has(Log(), "二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません"));
}

TEST_F(SoundLevelTest, ConvertSoundToStreamKeepsTheLevelsAndThePosition) {
  ASSERT_EQ(AssignSoundVolume(8000, handle_), 0);
  ASSERT_EQ(AssignSoundPan(-2500, handle_), 0);
  ASSERT_EQ(AssignSoundFrequency(30000, handle_), 0);
  ASSERT_EQ(MoveSoundPosition(1234, handle_), 0);
  ASSERT_EQ(ConvertSoundToStream(handle_), 0);
  // The record is fetched after the conversion, and the handle number itself must still be valid,
  // since callers go on using it.
  SoundHandleData* sound = Record();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->StreamFlag, 1);
  EXPECT_EQ(sound->PlayBufferCount, 1);
  EXPECT_EQ(QuerySoundVolume(handle_), 8000);
  EXPECT_EQ(QuerySoundPan(handle_), -2500);
  EXPECT_EQ(QuerySoundFrequency(handle_), 30000);
  EXPECT_EQ(QuerySoundPosition(handle_), 1234);
  EXPECT_EQ(QuerySoundTotalSamples(handle_), 44100);
  EXPECT_EQ(ConvertSoundToStream(handle_), 0);  // already streamed
  EXPECT_EQ(ConvertSoundToStream(-1), -1);
}

TEST(SoundTimeConversion, WideIntermediates) {
  struct Case {
    uint64_t rate, value;
  } cases[] = {{44100, 44100}, {48000, 1}, {48000, 1ull << 60}, {192000, 0xFFFFFFFFFFFFull}, {0, 5}};
  for (const Case& c : cases) {
    // The product needs 128 bits: 2^60 * 1000 does not fit in 64. A rate of zero must give 0
    // instead of a division.
    const unsigned __int128 frames = static_cast<unsigned __int128>(c.value) * 1000;
    EXPECT_EQ(FramesToMilliseconds(c.rate, c.value), c.rate == 0 ? 0 : static_cast<uint64_t>(frames / c.rate));
    const unsigned __int128 ms = static_cast<unsigned __int128>(c.rate) * c.value;
    // The result keeps its low 64 bits. For 48000 and 2^60 the quotient is 48 * 2^60 = 3 * 2^64,
    // so the expected value is 0.
    EXPECT_EQ(MillisecondsToFrames(c.rate, c.value), static_cast<uint64_t>(ms / 1000));
  }
}

TEST(SoundCreateSettingsLevels, DataKindAndLoopAreas) {
  SoundLoad_ResetSettings();
  EXPECT_EQ(SetSoundCreateDataKind(4), -1);
  EXPECT_EQ(SetSoundCreateDataKind(-1), -1);
  // Kind 1 is accepted but stored as 0, so the stored kind can differ from the one asked for.
  EXPECT_EQ(SetSoundCreateDataKind(1), 0);
  EXPECT_EQ(SoundCreate.Load.DataKind, 0);
  EXPECT_EQ(SetSoundCreateDataKind(3), 0);
  EXPECT_EQ(SoundCreate.Load.DataKind, 3);
  EXPECT_EQ(SetSoundCreateLoopMs(100, 900), 0);
  EXPECT_EQ(SoundCreate.Load.LoopStartMs, 100);
  // Samples and milliseconds are alternative ways to give the loop, so setting one clears the
  // other.
  EXPECT_EQ(SetSoundCreateLoopSamples(5, 500), 0);
  EXPECT_EQ(SoundCreate.Load.LoopStartSamples, 5);
  EXPECT_EQ(SoundCreate.Load.LoopEndSamples, 500);
  EXPECT_EQ(SoundCreate.Load.LoopStartMs, 0);
  EXPECT_EQ(SoundCreate.Load.LoopEndMs, 0);
  // Equal ends are no error here, unlike in SetSoundLoopArea: the call succeeds and clears the
  // stored area.
  EXPECT_EQ(SetSoundCreateLoopSamples(5, 5), 0);  // no area
  EXPECT_EQ(SoundCreate.Load.LoopStartSamples, 0);
  EXPECT_EQ(SoundCreate.Load.LoopEndSamples, 0);
  EXPECT_EQ(SetSoundMixerPositionFlag(1), 0);
  EXPECT_EQ(GetSoundMixerPositionFlag(), 1);
  SetSoundMixerPositionFlag(0);
  SoundLoad_ResetSettings();
}

}  // namespace
}  // namespace soundtest
