// The SoundBuffer layer in block mode: frame counts, region mapping, cursor
// moves, shared blocks, rate settings and the start/halt list handling.
#include "SoundTestSupport.h"

namespace soundtest {
namespace {

using SoundBufferTest = MixerTest;

// FrameCount is the byte size divided by the frame size, rounded down: 44100 / 2 = 22050 in mono,
// and 4003 / 4 = 1000 in stereo, which drops three bytes. One struct serves both creates, so the
// release between them is needed: a create on a valid buffer returns -1.
TEST_F(SoundBufferTest, FrameCountRoundsDown) {
  SoundBuffer b{};
  WaveFormat f = Pcm(1, 22050, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 44100, &f, nullptr, 0), 0);
  EXPECT_EQ(b.FrameCount, 22050);
  EXPECT_EQ(b.Frequency, -1);
  EXPECT_EQ(b.VolumeGain, 1.0f);
  EXPECT_EQ(SoundBuffer_Create(&b, 10, &f, nullptr, 0), -1);  // already valid
  SoundBuffer_Release(&b);
  WaveFormat g = Pcm(2, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 4003, &g, nullptr, 0), 0);
  EXPECT_EQ(b.FrameCount, 1000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Wave->Data) % 16, 0u);
  SoundBuffer_Release(&b);
  EXPECT_EQ(SoundBuffer_Start(&b, 0), -1);  // released
  EXPECT_EQ(SoundBuffer_HasOutput(&b), 0);
}

TEST_F(SoundBufferTest, MapRegionWrapsAtTheEnd) {
  SoundBuffer b{};
  WaveFormat f = Pcm(1, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 44100, &f, nullptr, 0), 0);
  void *p1 = nullptr, *p2 = nullptr;
  int l1 = -1, l2 = -1;
  // Offsets and lengths are in bytes. 43000 + 4000 passes the 44100-byte end, so the first part
  // gets 44100 - 43000 = 1100 bytes and the other 2900 continue from the start of the data.
  ASSERT_EQ(SoundBuffer_MapRegion(&b, 43000, 4000, &p1, &l1, &p2, &l2), 0);
  EXPECT_EQ(p1, b.Wave->Data + 43000);
  EXPECT_EQ(l1, 1100);
  EXPECT_EQ(p2, b.Wave->Data);
  EXPECT_EQ(l2, 2900);
  // The pointers still hold the wrapped result, so this also shows that an unused second part is
  // written back as null and 0.
  ASSERT_EQ(SoundBuffer_MapRegion(&b, 100, 4000, &p1, &l1, &p2, &l2), 0);
  EXPECT_EQ(p1, b.Wave->Data + 100);
  EXPECT_EQ(l1, 4000);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(l2, 0);
  EXPECT_EQ(SoundBuffer_UnmapRegion(&b, p1, l1, p2, l2), 0);
  SoundBuffer_Release(&b);
}

TEST_F(SoundBufferTest, MoveCursorStaysInsideTheData) {
  SoundBuffer b{};
  WaveFormat f = Pcm(2, 22050, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 400, &f, nullptr, 0), 0);  // 100 frames
  // Set by hand so that the move can be seen to clear it.
  b.Resampling = 1;
  // The argument is in bytes: 396 / 4 is frame 99, the last one. Byte 400 below is already past
  // the end and leaves the cursor where it was.
  EXPECT_EQ(SoundBuffer_MoveCursor(&b, 99 * 4), 0);
  EXPECT_EQ(b.PlayPosition, 99);
  EXPECT_EQ(b.MixPosition, 99);
  EXPECT_EQ(b.ResamplePosition, 99.0);
  EXPECT_EQ(b.Resampling, 0);
  EXPECT_EQ(b.ClockSynchronised, 0);
  EXPECT_EQ(SoundBuffer_MoveCursor(&b, 100 * 4), -1);
  EXPECT_EQ(b.PlayPosition, 99);
  SoundBuffer_Release(&b);
}

TEST_F(SoundBufferTest, SharedBlockLivesWithItsLastBuffer) {
  // Compared with the count at the end, so blocks that were alive before the test don't matter.
  int before = GetLiveBlockCount();
  SoundBuffer a{}, b{};
  WaveFormat f = Pcm(2, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&a, 400, &f, nullptr, 0), 0);
  ASSERT_EQ(SoundBuffer_SetBalance(&a, 2500), 0);
  ASSERT_EQ(SoundBuffer_SetRate(&a, 30000), 0);
  ASSERT_EQ(SoundBuffer_Share(&b, &a, 0), 0);
  EXPECT_EQ(a.Wave, b.Wave);
  EXPECT_EQ(a.Wave->RefCount, 2);
  EXPECT_EQ(b.Pan, 2500);
  EXPECT_EQ(b.Frequency, 30000);
  EXPECT_EQ(b.FrameCount, 100);
  ASSERT_EQ(SoundBuffer_Start(&b, 1), 0);
  // Takes RefCount from 2 to 1. The data must outlive its creator here, because b is still playing
  // it.
  ASSERT_EQ(SoundBuffer_Release(&a), 0);
  EXPECT_EQ(b.Wave->RefCount, 1);
  Mix16(10);  // the duplicate plays on
  EXPECT_EQ(SoundBuffer_IsActive(&b), 1);
  ASSERT_EQ(SoundBuffer_Release(&b), 0);
  EXPECT_EQ(GetLiveBlockCount(), before);
}

TEST_F(SoundBufferTest, StartingTwiceKeepsOnePlaceAndItsStartFrame) {
  SoundBuffer b{};
  WaveFormat f = Pcm(2, 22050, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 4000, &f, nullptr, 0), 0);
  SoundSystem.MixerClock = 1000;
  ASSERT_EQ(SoundBuffer_Start(&b, 0), 0);
  EXPECT_EQ(b.StartFrame, 500);  // clock x 22,050 / 44,100 - mix position
  // A start frame worked out afresh would now be 3000 x 22050 / 44100 = 1500. It stays 500 because
  // the buffer is already in the list; only the loop flag is taken over.
  SoundSystem.MixerClock = 3000;
  ASSERT_EQ(SoundBuffer_Start(&b, 1), 0);
  EXPECT_EQ(b.StartFrame, 500);
  EXPECT_EQ(b.Loop, 1);
  // Head, b, tail: both links together show that the node is in the list once.
  EXPECT_EQ(SoundSystem.MixerHead.Next, &b.ListNode);
  EXPECT_EQ(b.ListNode.Next, &SoundSystem.MixerTail);
  ASSERT_EQ(SoundBuffer_Halt(&b, 0), 0);
  EXPECT_EQ(SoundSystem.MixerHead.Next, &SoundSystem.MixerTail);
  ASSERT_EQ(SoundBuffer_Halt(&b, 0), 0);  // not in the list: only playing is cleared
  EXPECT_EQ(b.Playing, 0);
  SoundBuffer_Release(&b);
}

TEST_F(SoundBufferTest, RateSettings) {
  SoundBuffer b{};
  WaveFormat f = Pcm(1, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 200, &f, nullptr, 0), 0);
  int rate = 0;
  // While Frequency is -1, the rate read back is the format's own.
  ASSERT_EQ(SoundBuffer_ReadRate(&b, &rate), 0);
  EXPECT_EQ(rate, 44100);
  ASSERT_EQ(SoundBuffer_SetRate(&b, 22050), 0);
  EXPECT_EQ(b.Resampling, 1);
  EXPECT_EQ(b.RateChanged, 1);
  ASSERT_EQ(SoundBuffer_ReadRate(&b, &rate), 0);
  EXPECT_EQ(rate, 22050);
  // Zero means "back to the format's rate", so it is stored as -1 and resampling goes off again.
  ASSERT_EQ(SoundBuffer_SetRate(&b, 0), 0);
  EXPECT_EQ(b.Frequency, -1);
  EXPECT_EQ(b.Resampling, 0);
  SoundBuffer_Release(&b);
}

TEST_F(SoundBufferTest, PanGainFollowsTheLevelCurve) {
  SoundBuffer b{};
  WaveFormat f = Pcm(1, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&b, 200, &f, nullptr, 0), 0);
  for (int pan : {-10000, -2500, 0, 600, 10000}) {
    ASSERT_EQ(SoundBuffer_SetBalance(&b, pan), 0);
    // By the curve, 600 gives 1 - 10^-0.3 = 0.499 and -2500 gives -(1 - 10^-1.25) = -0.944. At
    // 10000 the curve would give 0.99999, further from 1 than the tolerance allows, so the ends
    // need their own branches.
    float expected = pan == 0 ? 0.0f
                     : pan >= 10000 ? 1.0f
                     : pan <= -10000 ? -1.0f
                     : static_cast<float>((pan < 0 ? -1 : 1) * (1.0 - std::pow(10.0, -std::abs(pan) / 2000.0)));
    EXPECT_NEAR(b.PanGain, expected, 1e-6) << pan;
  }
  SoundBuffer_Release(&b);
}

TEST_F(SoundBufferTest, ThreeDSettersOnlyMarkAStoppedBuffer) {
  SoundBuffer flat{}, b{};
  WaveFormat f = Pcm(1, 44100, 16);
  ASSERT_EQ(SoundBuffer_Create(&flat, 200, &f, nullptr, 0), 0);
  Vector3F p{1.0f, 2.0f, 3.0f};
  // The last argument of the create chooses 3D. A buffer made with 0 refuses a position.
  EXPECT_EQ(SoundBuffer_Set3DPlace(&flat, &p), -1);
  ASSERT_EQ(SoundBuffer_Create(&b, 200, &f, nullptr, 1), 0);
  EXPECT_EQ(b.Front3D.z, 1.0f);
  // Cleared by hand so that the flag shows what the setter does.
  b.Dirty3D = 0;
  Vector3F same{0.0005f, 0.0f, 0.0f};
  EXPECT_EQ(SoundBuffer_Set3DPlace(&b, &same), 0);
  EXPECT_EQ(b.Dirty3D, 0);  // within 0.001: nothing changes
  EXPECT_EQ(b.Position3D.x, 0.0f);
  SoundSystem.CaptureMode = 0;
  EXPECT_EQ(SoundBuffer_Set3DPlace(&b, &p), 0);
  EXPECT_EQ(b.Dirty3D, 1);
  EXPECT_EQ(b.Position3D.y, 2.0f);
  SoundBuffer_Release(&flat);
  SoundBuffer_Release(&b);
}

}  // namespace
}  // namespace soundtest
