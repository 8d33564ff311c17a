// Sound handles, loading and playback on the manual audio driver: files made
// by sox and oggenc are loaded with LoadSoundFile, started, and what the
// device plays is compared with the tools' decodes (and, for a half-rate
// file, with the mixer's midpoint interpolation computed here).
#include <atomic>
#include <cstdlib>
#include <thread>

#include "KvASyncLoad.h"
#include "KvSound3D.h"
#include "KvSoundHandle.h"
#include "KvSystem.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

// The shared-mode buffer at the default 10 ms period, in frames: the output
// plays this much silence before the first mixed frame.
constexpr uint32_t kBufferFrames = (100000ull * 44100 + 9999999) / 10000000;


// A null result means the handle no longer names a sound, and the tests below use that to prove
// deletion. Looking up a handle whose load is still queued also finishes that load.
SoundHandleData* Record(int handle) { return SoundHandle_Lookup(handle, 0); }

// Starts the sound system before each test, so the bodies can load and start sounds at once. The
// disk driver test near the end uses another fixture and starts the system itself.
class SoundPlayTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    // The limiter's state outlives a restart of the sound system; a loud
    // earlier test must not quieten this one.
    SoundSystem.LimiterActive = 0;
    SoundSystem.LimiterGain = 1.0f;
    SoundSystem.LimiterCounter = 0;
    // A fatal failure here makes the test framework skip the test body, so no test runs on a
    // system that did not start. The limiter fields are set first, so the start sees them already
    // reset.
    ASSERT_EQ(InitSoundSystem(), 0);
  }
};

TEST_F(SoundPlayTest, WavAtTheOutputRateComesOutExactly) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440 sine 660 vol 0.7"));
  // The reference is taken from the finished WAV rather than from a second synth run, so both
  // sides hold the same samples. Raw output has no header, so the first two bytes are already the
  // first sample.
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> expected = ReadInt16("a.raw");
  int h = LoadSoundFile("a.wav", 3, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->PlayBufferCount, 3);
  EXPECT_EQ(Record(h)->Frequency, 44100);
  EXPECT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  // The vector holds interleaved left and right samples, so half its size is the frame count: 0.05
  // s at 44100 is 2205 frames, or 4410 samples.
  uint32_t frames = (uint32_t)expected.size() / 2;
  // That is 441 frames of initial silence, 2205 of sound and 50 beyond the end, 2696 in all. The
  // 50 extra frames are the 100 samples checked for zero below.
  std::vector<int16_t> out = Pull(kBufferFrames + frames + 50);
  for (uint32_t i = 0; i < kBufferFrames * 2; ++i) ASSERT_EQ(out[i], 0) << "initial silence " << i;
  // The offset is in samples, not frames: 441 frames of silence take up 882 entries of out.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[kBufferFrames * 2 + i], expected[i]) << i;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[(kBufferFrames + frames) * 2 + i], 0) << "after the end";
  EXPECT_EQ(IsSoundPlaying(h), 0);
  DeleteSoundHandle(h);
  // A sound that has ended gives 0, but a deleted handle gives -1, so the two states can be told
  // apart.
  EXPECT_EQ(IsSoundPlaying(h), -1);
}

TEST_F(SoundPlayTest, HalfRateWavComesOutAsTheMixerInterpolates) {
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 a.wav synth 0.02 sine 300 vol 0.8"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> s = ReadInt16("a.raw");
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  // Each source sample becomes two output frames, so 441 samples at 22050 need 882 frames after
  // the silence, plus 10 to spare.
  std::vector<int16_t> out = Pull(kBufferFrames + (uint32_t)s.size() * 2 + 10);
  const int16_t* mixed = out.data() + kBufferFrames * 2;
  for (size_t k = 0; k < s.size(); ++k) {
    // The last sample has no successor, so its midpoint is taken towards silence: a final 200
    // gives 100.
    int cur = s[k], next = k + 1 < s.size() ? s[k + 1] : 0;
    // The cast cuts towards zero after the sum is formed. For 100 and 103 the sum is 101.5 and the
    // result 101; for -100 and -103 it is -101. Rounding to nearest would break the exact
    // comparison.
    int mid = (int)((double)(next - cur) * 0.5 + cur);
    // Source sample k lands on output frame 2k, whose left and right entries are 4k and 4k + 1.
    // The mono source must appear unchanged in both; the midpoint follows in frame 2k + 1.
    ASSERT_EQ(mixed[(2 * k) * 2], cur) << k;
    ASSERT_EQ(mixed[(2 * k) * 2 + 1], cur) << k;
    ASSERT_EQ(mixed[(2 * k + 1) * 2], mid) << k;
  }
}

TEST_F(SoundPlayTest, VorbisComesOutAsOggdecDecodes) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.1 sine 500 sine 700 vol 0.6"));
  ASSERT_TRUE(Shell("oggenc -Q -o a.ogg a.wav"));
  // The comparison is bit for bit, so the loader has to decode and round to 16 bits just as oggdec
  // does. The raw form keeps a header out of the reference.
  ASSERT_TRUE(Shell("oggdec -Q -R -o a.raw a.ogg"));
  std::vector<int16_t> expected = ReadInt16("a.raw");
  int h = LoadSoundFile("a.ogg", 3, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  std::vector<int16_t> out = Pull(kBufferFrames + (uint32_t)expected.size() / 2 + 10);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[kBufferFrames * 2 + i], expected[i]) << i;
}

TEST_F(SoundPlayTest, FourthStartOfAThreeBufferSoundRestartsTheFirstStartsBuffer) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440"));
  int h = LoadSoundFile("a.wav", 3, -1);
  ASSERT_NE(h, -1);
  // Records which buffer each start chose. The first three must differ, and the fourth, finding no
  // unused buffer, must come back to the first.
  int used[4];
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
    used[i] = Record(h)->CurrentBuffer;
    // The three pulls come to 3000 frames, far less than the 44100 of the sound, so the earlier
    // buffers are still playing at the fourth start. Nothing is pulled after that start, or the
    // position of the restarted buffer would no longer be 0.
    if (i < 3) Pull(1000);
  }
  EXPECT_NE(used[0], used[1]);
  EXPECT_NE(used[1], used[2]);
  EXPECT_NE(used[0], used[2]);
  EXPECT_EQ(used[3], used[0]);
  SoundHandleData* sound = Record(h);
  for (int i = 0; i < 3; i++) EXPECT_EQ(SoundBuffer_IsActive(&sound->Buffers[i]), 1) << i;
  EXPECT_EQ(sound->Buffers[used[0]].PlayPosition, 0);  // restarted from the top
  EXPECT_GT(sound->Buffers[used[1]].PlayPosition, 0);
}

// The last argument of StartSound decides where play begins: 1 goes back to the top, 0 carries on
// from the current position.
TEST_F(SoundPlayTest, StartWithoutFromTopChangesNothingWhilePlayingAndResumesAfterAHalt) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  // The pull must go past the initial silence, so that the play position has clearly left 0 and a
  // wrongful restart would show.
  Pull(kBufferFrames + 2000);
  SoundBuffer* buffer = &Record(h)->Buffers[0];
  int before = buffer->PlayPosition;
  ASSERT_GT(before, 0);
  EXPECT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 0), 0);
  EXPECT_EQ(buffer->PlayPosition, before);
  EXPECT_EQ(SoundBuffer_IsActive(buffer), 1);
  EXPECT_EQ(HaltSound(h, 0), 0);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  int stopped = buffer->PlayPosition;
  // Time passes on the device while the sound is halted. The position must not move meanwhile, or
  // the resumed sound would skip ahead.
  Pull(500);
  EXPECT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 0), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  EXPECT_EQ(buffer->PlayPosition, stopped);
  // The sound is playing at this point, so this also shows that a start from the top rewinds a
  // running buffer.
  EXPECT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(buffer->PlayPosition, 0);
}

TEST_F(SoundPlayTest, PlayTypeNormalReturnsWhenTheSoundEnds) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  std::atomic<bool> done{false};
  // KV_PLAYTYPE_NORMAL makes StartSound wait for the end of the sound, and the manual driver
  // advances only when pulled. Without a second thread pulling, the call below would never see the
  // sound end.
  std::thread device([&] {
    std::vector<int16_t> out(1024 * 2);
    while (!done) audio::Audio_ManualPull(out.data(), 1024, 50);
  });
  int result = StartSound(h, KV_PLAYTYPE_NORMAL, 1);
  // Read while the device thread is still running, straight after the blocking call returns, so it
  // shows the state at that moment.
  bool playingAfter = IsSoundPlaying(h) == 1;
  // The flag must be set before the join, since it is the only thing that ends the thread's loop.
  done = true;
  device.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(playingAfter);
  // Once the pump reports the end of the program, the wait ends at once.
  WindowSystemState.quitMessage = 1;
  // The device thread is gone, so the sound cannot reach its end here. The call returns only
  // because of the quit message, still reports success, and leaves the sound playing.
  EXPECT_EQ(StartSound(h, KV_PLAYTYPE_NORMAL, 1), 0);
  // This state is global, so it is put back for the tests that follow.
  WindowSystemState.quitMessage = 0;
  EXPECT_EQ(IsSoundPlaying(h), 1);
}

// A value set for the next play overrides the standing one for a single start. The start clears
// its flag, so the second start falls back to the standing gain of -300 and the file's own rate of
// 44100.
TEST_F(SoundPlayTest, NextPlayValuesAreUsedOnce) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.1 sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  SoundHandleData* sound = Record(h);
  // The standing gain differs from the one-time gain, so the buffer's volume shows which of the
  // two a start used.
  sound->ChannelGains[0] = -300;
  sound->NextGainFlags[0] = 1;
  sound->NextGains[0] = -1200;
  sound->NextFrequencyFlag = 1;
  sound->NextFrequency = 22050;
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(sound->Buffers[0].ChannelVolume[0], -1200);
  EXPECT_EQ(sound->Buffers[0].Frequency, 22050);
  EXPECT_EQ(sound->NextGainFlags[0], 0);
  EXPECT_EQ(sound->NextFrequencyFlag, 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(sound->Buffers[0].ChannelVolume[0], -300);
  EXPECT_EQ(sound->Buffers[0].Frequency, 44100);
}

// Pausing is a mark, not a count: one resume undoes two pauses. A halt during the pause removes
// the mark, so the resume must not bring that sound back.
TEST_F(SoundPlayTest, PauseTwiceResumeOnceAndAHaltClearsTheMarks) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.2 sine 440"));
  int looping = LoadSoundFile("a.wav", 1, -1);
  int halted = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(looping, -1);
  ASSERT_NE(halted, -1);
  ASSERT_EQ(StartSound(looping, KV_PLAYTYPE_LOOP, 1), 0);
  ASSERT_EQ(StartSound(halted, KV_PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(PauseAllSounds(1), 0);
  EXPECT_EQ(PauseAllSounds(1), 0);
  // The buffer itself is stopped, while IsSoundPlaying goes by the pause mark as well. Code that
  // needs the real device state has to ask the buffer.
  EXPECT_EQ(SoundBuffer_IsActive(&Record(looping)->Buffers[0]), 0);
  EXPECT_EQ(IsSoundPlaying(looping), 1);  // paused counts as playing
  EXPECT_EQ(HaltSound(halted, 0), 0);
  EXPECT_EQ(IsSoundPlaying(halted), 0);
  EXPECT_EQ(PauseAllSounds(0), 0);
  EXPECT_EQ(SoundBuffer_IsActive(&Record(looping)->Buffers[0]), 1);
  // The resume must keep the loop setting, or a looping sound would end after its current pass.
  EXPECT_EQ(Record(looping)->Buffers[0].Loop, 1);
  EXPECT_EQ(IsSoundPlaying(halted), 0);
}

TEST_F(SoundPlayTest, FinishDeleteAndTheListUpkeep) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.02 sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  // The flag comes first and the handle second. It only marks the sound; the deletion is left to
  // ReapFinishedSounds.
  EXPECT_EQ(SetSoundFinishDelete(1, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(Record(h)->InPlayingList, 1);
  EXPECT_EQ(ReapFinishedSounds(), 0);
  EXPECT_NE(Record(h), nullptr);  // still playing
  // 441 frames of silence, 882 of sound (44100 / 50 is 0.02 s) and 100 to spare, so the sound has
  // certainly ended.
  Pull(kBufferFrames + 44100 / 50 + 100);
  // Pruning takes the stopped sound off the playing list but keeps its handle, which is why the
  // record can still be read on the next line. Only the reap after it deletes the sound.
  EXPECT_EQ(PruneStoppedSounds(), 0);
  EXPECT_EQ(Record(h)->InPlayingList, 0);
  EXPECT_EQ(ReapFinishedSounds(), 0);
  EXPECT_EQ(Record(h), nullptr);
}

TEST_F(SoundPlayTest, DuplicateOutlivesItsSourceAndSharesThePcm) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.02 sine 440 vol 0.5"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> expected = ReadInt16("a.raw");
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  // Taken while only the first sound exists, so that the last check can show its blocks are
  // released too.
  int blocksWithOne = GetLiveBlockCount();
  // The 20 buffers asked for are cut to the limit of 10.
  int d = DuplicateSoundHandle(h, 20);
  ASSERT_NE(d, -1);
  EXPECT_EQ(Record(d)->PlayBufferCount, 10);
  EXPECT_EQ(Record(d)->PcmBlock, Record(h)->PcmBlock);
  EXPECT_EQ(*Record(d)->PcmShareCount, 2);
  // Deleting the source only lowers the share count from 2 to 1. The PCM must stay, because the
  // duplicate plays from the same block below.
  DeleteSoundHandle(h);
  EXPECT_EQ(*Record(d)->PcmShareCount, 1);
  ASSERT_EQ(StartSound(d, KV_PLAYTYPE_BACK, 1), 0);
  std::vector<int16_t> out = Pull(kBufferFrames + (uint32_t)expected.size() / 2 + 10);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[kBufferFrames * 2 + i], expected[i]) << i;
  DeleteSoundHandle(d);
  EXPECT_LT(GetLiveBlockCount(), blocksWithOne);  // the PCM and its count went with the last one
}

// A duplicate of a 3D sound gets one play buffer whatever is asked; a
// streamed sound has no held PCM to share and cannot be duplicated.
TEST_F(SoundPlayTest, DuplicatesOf3DAndStreamedSounds) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 a.wav synth 0.05 sine 440"));
  // The creation flags are global and apply to later loads, so each is set just before its load
  // and put back straight after.
  SetSoundCreate3DFlag(1);
  int spatial = LoadSoundFile("a.wav", 3, -1);
  SetSoundCreate3DFlag(0);
  ASSERT_NE(spatial, -1);
  EXPECT_EQ(Record(spatial)->PlayBufferCount, 3);
  for (int asked : {1, 5, 20}) {
    int d = DuplicateSoundHandle(spatial, asked);
    ASSERT_NE(d, -1) << asked;
    EXPECT_EQ(Record(d)->Is3D, 1);
    EXPECT_EQ(Record(d)->PlayBufferCount, 1) << asked;
    DeleteSoundHandle(d);
  }
  // The sound is only 0.05 s long and would otherwise be held, so the setting is what makes it
  // streamed. The StreamFlag check confirms that before the duplicate is tried.
  SetSoundCreateDataKind(2);
  int streamed = LoadSoundFile("a.wav", 1, -1);
  SetSoundCreateDataKind(0);
  ASSERT_NE(streamed, -1);
  ASSERT_EQ(Record(streamed)->StreamFlag, 1);
  // Comparing the count before and after shows that a refused duplicate does not leave a half-made
  // handle behind.
  const int count = GetHandleCount(KV_HANDLEKIND_SOUND);
  EXPECT_EQ(DuplicateSoundHandle(streamed, 1), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), count);
}

// File loads bring the buffer count into the range 1 to 10, so 12 becomes 10 and 0 becomes 1.
// Loads from memory refuse 12 instead of cutting it.
TEST_F(SoundPlayTest, BufferCountsAndFailedLoads) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.02 sine 440"));
  int h = LoadSoundFile("a.wav", 12, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->PlayBufferCount, 10);
  int zero = LoadSoundFile("a.wav", 0, -1);
  ASSERT_NE(zero, -1);
  EXPECT_EQ(Record(zero)->PlayBufferCount, 1);
  std::string image = ReadFile("a.wav");
  EXPECT_EQ(LoadSoundImage(image.data(), image.size(), 12, -1), -1);
  int fromImage = LoadSoundImage(image.data(), image.size(), 2, -1);
  ASSERT_NE(fromImage, -1);
  EXPECT_EQ(Record(fromImage)->PlayBufferCount, 2);
  // Counted after the last good load, so the failing loads below must leave exactly this number.
  int count = GetHandleCount(KV_HANDLEKIND_SOUND);
  EXPECT_EQ(LoadSoundFile("missing.wav", 1, -1), -1);
  Shell("head -c 100 /dev/urandom > junk.wav");
  EXPECT_EQ(LoadSoundFile("junk.wav", 1, -1), -1);
  EXPECT_EQ(LoadSoundResource("NO_SUCH_SOUND", "WAVE", 1), -1);
  // The first file is good and only the second is missing, so whatever was set up for the first
  // has to be given back as well.
  EXPECT_EQ(LoadSoundFilePair("a.wav", "missing.wav"), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), count);  // failed loads leave no handle
  EXPECT_TRUE(Has(Log(), "Sound File Setup Error : "));
  EXPECT_TRUE(Has(Log(), "File Open Error : "));
}

// Up to 180 s a sound is held; longer ones are streamed.
TEST_F(SoundPlayTest, SoundsUpTo180SecondsAreHeld) {
  // One channel at 8 bits makes a sample one byte, so 180 s at 8000 is a PcmSize of 1440000. This
  // file sits exactly on the limit and the next is one second over it.
  ASSERT_TRUE(Shell("sox -r 8000 -c 1 -n -b 8 held.wav synth 180 sine 440"));
  ASSERT_TRUE(Shell("sox -r 8000 -c 1 -n -b 8 long.wav synth 181 sine 440"));
  int held = LoadSoundFile("held.wav", 1, -1);
  ASSERT_NE(held, -1);
  EXPECT_EQ(Record(held)->StreamFlag, 0);
  EXPECT_EQ(Record(held)->PcmSize, 8000 * 180);
  int streamed = LoadSoundFile("long.wav", 1, -1);
  ASSERT_NE(streamed, -1);
  EXPECT_EQ(Record(streamed)->StreamFlag, 1);
  EXPECT_EQ(QuerySoundTotalSamples(streamed), 8000 * 181);
}

TEST_F(SoundPlayTest, DumpLineCountsSamples) {
  // The "s" suffix counts samples, not seconds. 1000 frames of two 16-bit channels take 4000
  // bytes, and the dump must divide by those 4 bytes to print 1000 rather than 4000 or 2000.
  ASSERT_TRUE(Shell("sox -r 44100 -c 2 -n -b 16 a.wav synth 1000s sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->PcmSize, 4000);
  LogHandleList(KV_HANDLEKIND_SOUND);
  char line[128];
  std::snprintf(line, sizeof line, "Handle:0x%08x Type:Normal SamplePerSec:44100 BitsPerSample:16 Channels:2 Samples:1000",
                h);
  EXPECT_TRUE(Has(Log(), line)) << Log();
}

// One slot, SoundSystem.OneShotSound, holds the handle. Each new call deletes the sound before it,
// and a failed load leaves the slot at -1 instead of keeping the old handle.
TEST_F(SoundPlayTest, PlaySoundFileKeepsOneOneShotSound) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440"));
  EXPECT_EQ(PlaySoundFile("a.wav", KV_PLAYTYPE_BACK), 0);
  int first = SoundSystem.OneShotSound;
  EXPECT_NE(first, -1);
  EXPECT_EQ(IsOneShotSoundPlaying(), 1);
  EXPECT_EQ(PlaySoundFile("a.wav", KV_PLAYTYPE_BACK), 0);
  EXPECT_EQ(Record(first), nullptr);
  EXPECT_EQ(HaltOneShotSound(), 0);
  EXPECT_EQ(IsOneShotSoundPlaying(), 0);
  EXPECT_EQ(PlaySoundFile("missing.wav", KV_PLAYTYPE_BACK), -1);
  EXPECT_EQ(SoundSystem.OneShotSound, -1);
  // With no sound in the slot the answer is 0, unlike IsSoundPlaying, which gives -1 for a bad
  // handle.
  EXPECT_EQ(IsOneShotSoundPlaying(), 0);
}

TEST_F(SoundPlayTest, BatchStartsTheValidHandlesAndEntersThemInThePlayingList) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.2 sine 440"));
  int a = LoadSoundFile("a.wav", 1, -1);
  int b = LoadSoundFile("a.wav", 1, -1);
  // The bad handles stand before and after a good one, so a batch that stopped at the first bad
  // entry would leave b silent. They are skipped and the call still returns 0.
  const int handles[] = {a, -1, b, 12345};
  EXPECT_EQ(StartSoundBatch(handles, 4, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(IsSoundPlaying(a), 1);
  EXPECT_EQ(IsSoundPlaying(b), 1);
  EXPECT_EQ(Record(a)->InPlayingList, 1);
  // Pausing must also reach sounds started through the batch. One of them is checked for its place
  // in the list, the other for its stopped buffer.
  EXPECT_EQ(PauseAllSounds(1), 0);
  EXPECT_EQ(SoundBuffer_IsActive(&Record(b)->Buffers[0]), 0);
  EXPECT_EQ(PauseAllSounds(0), 0);
}

TEST_F(SoundPlayTest, BadHandlesFail) {
  for (int h : {-1, 0, 12345, 0x0C000001}) {
    EXPECT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), -1) << h;
    EXPECT_EQ(HaltSound(h, 0), -1) << h;
    EXPECT_EQ(IsSoundPlaying(h), -1) << h;
    EXPECT_EQ(SetSoundFinishDelete(1, h), -1) << h;
    EXPECT_EQ(DuplicateSoundHandle(h, 1), -1) << h;
    // Deletion gives no result to check here; with a bad handle it just has to return.
    DeleteSoundHandle(h);
  }
}

// Loads queued on the load threads give what immediate loads give; a failed
// queued load leaves no handle.
TEST_F(SoundPlayTest, QueuedLoadsEqualImmediateOnes) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440"));
  ASSERT_TRUE(Shell("oggenc -Q -o a.ogg a.wav"));
  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  SetLoadThreadCount(2);
  ASSERT_EQ(StartLoadThreads(2), 0);
  // These are loaded before the asynchronous mode is switched on, so they are complete at once and
  // serve as the reference.
  int nowWav = LoadSoundFile("a.wav", 2, -1), nowOgg = LoadSoundFile("a.ogg", 2, -1);
  SetAsyncLoadMode(1);
  int queuedWav = LoadSoundFile("a.wav", 2, -1), queuedOgg = LoadSoundFile("a.ogg", 2, -1);
  // A queued load can hand out a handle before the file is opened, so the failure may only show
  // later.
  int queuedBad = LoadSoundFile("missing.ogg", 2, -1);
  // The mode is switched off before any result is looked at, so it covers just the three queued
  // loads.
  SetAsyncLoadMode(0);
  ASSERT_NE(queuedWav, -1);
  ASSERT_NE(queuedOgg, -1);
  for (auto [now, queued] : {std::pair{nowWav, queuedWav}, std::pair{nowOgg, queuedOgg}}) {
    SoundHandleData* a = Record(now);
    SoundHandleData* b = Record(queued);  // finishes the queued load
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(&a->Format, &b->Format, sizeof a->Format), 0);
    ASSERT_EQ(a->PcmSize, b->PcmSize);
    EXPECT_EQ(std::memcmp(a->PcmBlock, b->PcmBlock, (size_t)a->PcmSize), 0);
    EXPECT_EQ(b->PlayBufferCount, 2);
  }
  // Both outcomes are allowed: an immediate -1, or a handle that dies later. In the second case
  // the load must have finished before the purge, after which the lookup has to give null.
  if (queuedBad != -1) {
    WaitUntilLoaded(queuedBad);
    PurgeQueuedHandles(1);
    EXPECT_EQ(Record(queuedBad), nullptr);
  }
  FinishLoadThreads();
}

TEST_F(SoundDiskTest, OggFileIsHeardInTheDiskDriverFile) {
  ASSERT_TRUE(Shell("sox -r 44100 -c 2 -n -b 16 a.wav synth 0.6 sine 437 vol 0.5"));
  ASSERT_TRUE(Shell("oggenc -Q -o a.ogg a.wav"));
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = LoadSoundFile("a.ogg", 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  // This driver runs on its own clock, so the test sleeps instead of pulling. The limit of 300
  // waits of 10 ms, about 3 s, keeps a sound that never ends from hanging the test.
  for (int i = 0; i < 300 && IsSoundPlaying(h) == 1; i++) SleepMs(10);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  // The system is shut down before the file is read, so the driver is no longer writing to it.
  TermSoundSystem();
  std::vector<float> left = ReadLeftChannel(file_);
  // The loudest 0.4 s stretch of the left channel.
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 0.05f) first++;
  // The window starts 4800 samples (0.1 s) after the first sample to reach 0.05 and is 19200
  // samples (0.4 s) long. Both must fit, or the iterators below would run past the end.
  ASSERT_GT(left.size(), first + 48000 * 4 / 10 + 4800) << "the sound is not in the file";
  std::vector<float> part(left.begin() + first + 4800, left.begin() + first + 4800 + 48000 * 4 / 10);
  // The file is measured at 48000, the sound was made at 44100. Played without rate conversion,
  // 437 Hz would rise to about 475.7 Hz, outside the range searched.
  EXPECT_NEAR(DominantFrequency(part, 48000.0, 420.0, 455.0), 437.0, 1.0);
}

// ---------------------------------------------------------------------------
// The loop-point side file and the creation settings
// ---------------------------------------------------------------------------

TEST(SoundLoopFile, GrammarTable) {
  // The rows fix the grammar. LOOPLENGTH is added to the start (44100 + 88200 = 132300) while
  // LOOPEND is used as it stands. Keywords are case-sensitive, "=" is required, other characters
  // may stand before the digits, and something must separate the first number from the second
  // keyword. An end before the start gives no loop.
  struct Case {
    const char16_t* text;
    int64_t start, end;  // -1: no loop
  } cases[] = {
      {u"LOOPSTART=44100\nLOOPLENGTH=88200", 44100, 132300},
      {u"LOOPSTART=100\r\nLOOPEND=200", 100, 200},
      {u"LOOPSTART = x100;LOOPEND:=y200", 100, 200},
      {u"# Loop points\nLOOPSTART=100\nLOOPEND=200", -1, -1},  // the first L begins "Loop"
      {u"LOOPSTART=100\nLOOPEND=50", -1, -1},
      {u"LOOPSTART=100LOOPEND=200", -1, -1},
      {u"LOOPSTART=100", -1, -1},
      {u"LOOPSTART=100\n", -1, -1},
      {u"LOOPSTART 100\nLOOPEND=200", -1, -1},
      {u"LOOPSTART=100\nLOOPEND=", -1, -1},
      {u"loopstart=100\nloopend=200", -1, -1},
      {u"LOOPSTART=100\nLOOPSIZE=200", -1, -1},
      {u"LOOPSTART=2147483647\nLOOPEND=2147483648", -1, -1},  // beyond 32 bits: no loop
      {u"LOOPSTART=99999999999\nLOOPEND=2", -1, -1},
      {u"", -1, -1},
  };
  for (const Case& c : cases) {
    // No row expects -7, so a success that leaves an output unwritten is caught.
    int64_t start = -7, end = -7;
    int result = ParseLoopText(c.text, &start, &end);
    std::u16string t(c.text);
    // Narrowing each unit to a char is enough for the trace, because the table's text is plain
    // ASCII.
    SCOPED_TRACE(std::string(t.begin(), t.end()));
    if (c.start < 0) {
      EXPECT_EQ(result, -1);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
    }
  }
  // Only the first 239 units are read.
  std::u16string padded(230, u' ');
  // After 230 spaces the limit of 239 leaves room for nine units, just the word LOOPSTART without
  // its "=", so no loop is found.
  padded += u"LOOPSTART=1\nLOOPEND=2";
  int64_t start, end;
  EXPECT_EQ(ParseLoopText(padded.c_str(), &start, &end), -1);
}

TEST(SoundLoopFile, NameBesideTheSound) {
  WCHAR out[64];
  ASSERT_EQ(MakeLoopFileName(u"/d/bgm.ogg", out, 64), 0);
  EXPECT_EQ(std::u16string(out), u"/d/bgm_loop.txt");
  // The name is cut at a dot even when the dot belongs to a folder, as happens here because the
  // file name has none. With no dot at all the suffix is simply added.
  ASSERT_EQ(MakeLoopFileName(u"/d/voice.set/bgm", out, 64), 0);
  EXPECT_EQ(std::u16string(out), u"/d/voice_loop.txt");
  ASSERT_EQ(MakeLoopFileName(u"bgm", out, 64), 0);
  EXPECT_EQ(std::u16string(out), u"bgm_loop.txt");
}

TEST(SoundLoopFile, EncodingsGiveTheSameLoop) {
  kvtest::ScopedTempDir dir("kvloopfile");
  const std::string ascii = "LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n";
  std::string utf16 = "\xFF\xFE";
  // The zero byte is built with an explicit length, since appending the literal "\0" would add
  // nothing.
  for (char c : ascii) utf16 += std::string(1, c) + std::string(1, '\0');
  std::string sjis = "\x83\x8B\x81\x5B\x83\x76\n" + ascii;  // a Japanese comment line without "L"
  const std::pair<const char*, std::string> files[] = {
      {"ascii.txt", ascii}, {"utf8.txt", "\xEF\xBB\xBF" + ascii}, {"utf16.txt", utf16}, {"sjis.txt", sjis}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ReadLoopFile opens it. It is written by bare name but read by full path, so the
    // temporary directory has to be the current one.
    std::ofstream(name, std::ios::binary) << bytes;
    std::string full = dir.Path() + "/" + name;
    std::u16string wide(full.begin(), full.end());
    int64_t start = 0, end = 0;
    ASSERT_EQ(ReadLoopFile(wide.c_str(), &start, &end), 0);
    EXPECT_EQ(start, 44100);
    EXPECT_EQ(end, 132300);
  }
  // The length of 6 is needed because the data starts with a zero byte; without it the string
  // would be empty.
  std::ofstream("garbage.txt", std::ios::binary) << std::string("\x00\xFFL\x01=\x02", 6);
  std::ofstream("short.txt", std::ios::binary) << "LO";
  for (const char* name : {"garbage.txt", "short.txt", "absent.txt"}) {
    std::string full = dir.Path() + "/" + name;
    std::u16string wide(full.begin(), full.end());
    int64_t start = 0, end = 0;
    EXPECT_EQ(ReadLoopFile(wide.c_str(), &start, &end), -1) << name;
  }
}

TEST(SoundCreateSettingsTest, PitchRate) {
  // The creation settings are global, so they are reset here and again at the end to keep this
  // test and later ones apart.
  SoundLoad_ResetSettings();
  // A rate this close to zero counts as no change: the flag stays 0, the factor is exactly 1, and
  // the getter returns 0 rather than the tiny value.
  EXPECT_EQ(SetSoundCreatePitchRate(0.00000005f), 0);
  EXPECT_EQ(SoundCreate.Load.PitchFlag, 0);
  EXPECT_EQ(SoundCreate.Load.PitchFactor, 1.0f);
  EXPECT_EQ(GetSoundCreatePitchRate(), 0.0f);
  EXPECT_EQ(SetSoundCreatePitchRate(1200.0f), 0);
  EXPECT_EQ(SoundCreate.Load.PitchFlag, 1);
  // A rate of 1200 doubles the factor, as 1200 cents make an octave. The comparison is exact, so
  // the computation must not leave a rounding error here.
  EXPECT_EQ(SoundCreate.Load.PitchFactor, 2.0f);
  EXPECT_EQ(GetSoundCreatePitchRate(), 1200.0f);
  // Floats near 1 are about 0.0000001 apart, so this literal is already exactly 1.0f when it is
  // passed, and stretching stays off.
  EXPECT_EQ(SetSoundCreateTimeStretchRate(1.00000001f), 0);
  EXPECT_EQ(SoundCreate.Load.StretchFlag, 0);
  EXPECT_EQ(SetSoundCreateTimeStretchRate(1.5f), 0);
  EXPECT_EQ(SoundCreate.Load.StretchFlag, 1);
  SoundLoad_ResetSettings();
}

}  // namespace
}  // namespace soundtest
