// Soft sound players: the feed rules, driven by setting the play buffer's
// position directly (no worker thread, play positions from the buffer), and
// one run through the mixer on the manual driver.
#include "KvSystem.h"
#include "SoftSoundTestSupport.h"

namespace soundtest {
namespace {

// Checks when a player feeds its looping play buffer and what it writes there. A test queues
// frames, starts the player, moves the play position and then calls a query, which also runs the
// feed. The asserted rule is that nothing is written while the write position is more than one
// lead ahead of the play position; once it is within a lead, the buffer is filled to two leads
// ahead, from the queue first and with silence if the queue is empty. The globals set here go in
// before the base SetUp, and the clock setting is put back only after the base TearDown.
class PlayerTest : public SoftSoundTest {
 protected:
  void SetUp() override {
    WindowSystemState.logicalProcessors = 1;  // no worker feeding behind the test's back
    SoundSystem.ClockPositionOff = 1;
    SoftSoundTest::SetUp();
  }
  void TearDown() override {
    SoftSoundTest::TearDown();
    SoundSystem.ClockPositionOff = 0;
  }
  static uint8_t* Bytes(int p) { return Rec(p)->PlayBuffer.Wave->Data; }
  // Takes a byte offset, as the tests reckon in bytes, but stores frames. The division rounds
  // down, so pass multiples of the block size: byte 2 of a 16-bit mono buffer is frame 1.
  static void MoveTo(int p, int byte) { Rec(p)->PlayBuffer.PlayPosition = byte / Rec(p)->Format.BlockAlign; }
  static int Lead(int p) { return Rec(p)->LeadBytes; }
};

TEST_F(PlayerTest, SizesFollowTheFormat) {
  int p = CreateSoftSoundPlayerStereo16At44k();
  ASSERT_NE(p, -1);
  EXPECT_EQ(Rec(p)->BufferBytes, 176400);
  // 176400 * 8 / 256 gives 5512 after truncation, already a multiple of the 4-byte frame, so
  // rounding up leaves it at 5512.
  EXPECT_EQ(Lead(p), (176400 * 8 / 256 + 3) / 4 * 4);
  int q = CreateSoftSoundPlayerMono8At22k();
  EXPECT_EQ(Rec(q)->BufferBytes, 22050);
  // One-byte frames need no rounding: 176400 / 256 truncates to 689.
  EXPECT_EQ(Lead(q), 22050 * 8 / 256);
  EXPECT_EQ(IsSoftSoundPlayerStarted(q), 0);
  EXPECT_EQ(Rec(q)->EndPosition, -1);
}

// An empty start writes two leads of silence and marks the end at 0; the
// player is drained once the play position has moved past it.
TEST_F(PlayerTest, EmptyStartWritesSilenceAndDrainsOncePassed) {
  int floatSource = CreateSoftSoundOfFormat(2, 32, 44100, 1, 1);
  struct Case {
    const char* name;
    int player;
    int silence;
  } cases[] = {{"8-bit", CreateSoftSoundPlayerMono8At22k(), 127},
               {"16-bit", CreateSoftSoundPlayerStereo16At44k(), 0},
               {"float", CreateSoftSoundPlayerLike(floatSource), 0},
               {"24-bit", CreateSoftSoundPlayerOfFormat(2, 24, 8000), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.player, -1);
    const int S = Rec(c.player)->BufferBytes, D = Lead(c.player);
    // The 0x42 fill makes untouched bytes visible, so the check at 2 * D proves that the silence
    // stops exactly there.
    std::memset(Bytes(c.player), 0x42, (size_t)S);
    ASSERT_EQ(RunSoftSoundPlayer(c.player), 0);
    EXPECT_EQ(IsSoftSoundPlayerStarted(c.player), 1);
    for (int i = 0; i < 2 * D; ++i) ASSERT_EQ(Bytes(c.player)[i], c.silence) << i;
    EXPECT_EQ(Bytes(c.player)[2 * D], 0x42);
    EXPECT_EQ(Rec(c.player)->WritePosition, 2 * D);
    EXPECT_EQ(Rec(c.player)->EndPosition, 0);
    EXPECT_EQ(IsSoftSoundPlayerDrained(c.player), 0);  // still at 0
    // Three frames beyond the mark at 0. Standing on the mark is not enough to count as drained,
    // as the check before this one shows.
    MoveTo(c.player, Rec(c.player)->Format.BlockAlign * 3);
    EXPECT_EQ(IsSoftSoundPlayerDrained(c.player), 1);
  }
}

TEST_F(PlayerTest, QueueingAfterDrainedClearsItAtTheFeedThatWritesTheFrames) {
  int p = CreateSoftSoundPlayerMono16At44k();
  const int D = Lead(p);
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  MoveTo(p, 2);
  ASSERT_EQ(IsSoftSoundPlayerDrained(p), 1);
  std::vector<int16_t> frames(3000);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = (int16_t)(i * 7 - 9000);
  ASSERT_EQ(FeedPlayerFromMemory(p, frames.data(), (int)frames.size()), 0);
  EXPECT_EQ(IsSoftSoundPlayerDrained(p), 0);  // queued, not yet written (more than a lead ahead)
  EXPECT_EQ(Rec(p)->EndPassed, 1);
  // The gap to the write position is now 2 * D - (D + 2) = D - 2, just under a lead. Before this
  // it was 2 * D - 2, so the query left the queue alone and the drained state was cleared only in
  // the answer, not in EndPassed.
  MoveTo(p, D + 2);  // within a lead of the write position: the next feed writes
  EXPECT_EQ(IsSoftSoundPlayerDrained(p), 0);
  EXPECT_EQ(Rec(p)->EndPassed, 0);
  EXPECT_EQ(Rec(p)->EndPosition, -1);
  // Filling to two leads ahead means ending at (D + 2) + 2 * D. Writing starts at 2 * D, so D + 2
  // bytes are needed, at two bytes a frame. With D = 2756 that is 1379 frames, leaving 1621
  // queued.
  const int written = (D + ((D + 2) - D)) / 2;  // frames wanted at that position
  EXPECT_EQ(Rec(p)->QueuedFrames, 3000 - written);
  EXPECT_EQ(std::memcmp(Bytes(p) + 2 * D, frames.data(), (size_t)written * 2), 0);
  EXPECT_EQ(Rec(p)->WritePosition, (D + 2) + 2 * D);
}

TEST_F(PlayerTest, ShortQueueWritesOnlyWhatIsQueued) {
  int p = CreateSoftSoundPlayerStereo8At44k();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(FeedPlayerOneFrame(p, 10 + i, 200 - i), 0);
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  EXPECT_EQ(Rec(p)->WritePosition, 10);
  EXPECT_EQ(Rec(p)->EndPosition, -1);  // no silence was written
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Bytes(p)[i * 2], 10 + i);
    EXPECT_EQ(Bytes(p)[i * 2 + 1], 200 - i);
  }
  int unplayed = -1;
  // The query feeds first: only 10 bytes lie ahead, less than a lead, so silence is added from
  // byte 10 and the end mark goes where the real frames stop. The unplayed count includes that
  // silence.
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, &unplayed), 0);
  EXPECT_EQ(Rec(p)->WritePosition, 2 * Lead(p));  // the empty queue now gives silence up to 2 leads ahead
  EXPECT_EQ(Rec(p)->EndPosition, 10);
  EXPECT_EQ(unplayed, 2 * Lead(p) / 2);
}

TEST_F(PlayerTest, StockRightAfterRun) {
  int p = CreateSoftSoundPlayerStereo16At22k();
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  int unplayed = -1;
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, &unplayed), 0);
  EXPECT_EQ(unplayed, 2 * Lead(p) / 4);
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 0);
}

TEST_F(PlayerTest, HaltAndRunKeepTheQueueRewindLosesIt) {
  int p = CreateSoftSoundPlayerMono8At44k();
  const int D = Lead(p);
  std::vector<uint8_t> data(5000, 30);
  ASSERT_EQ(FeedPlayerFromMemory(p, data.data(), 5000), 0);
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 5000 - 2 * D);
  ASSERT_EQ(HaltSoftSoundPlayer(p), 0);
  EXPECT_EQ(IsSoftSoundPlayerStarted(p), 0);
  EXPECT_EQ(Rec(p)->PlayBuffer.Playing, 0);
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 5000 - 2 * D);
  // Halting left the play position at 0 and the write position two leads ahead, so running again
  // has nothing to write and takes nothing from the queue.
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  EXPECT_EQ(Rec(p)->PlayBuffer.Playing, 1);
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 5000 - 2 * D);
  EXPECT_EQ(Rec(p)->WritePosition, 2 * D);
  ASSERT_EQ(RewindSoftSoundPlayer(p), 0);
  EXPECT_EQ(IsSoftSoundPlayerStarted(p), 0);
  EXPECT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 0);
  EXPECT_EQ(Rec(p)->WritePosition, 0);
  EXPECT_EQ(Rec(p)->EndPosition, -1);
  EXPECT_EQ(Rec(p)->PlayBuffer.PlayPosition, 0);
  // A rewound player with new frames queued is not drained while they wait.
  ASSERT_EQ(FeedPlayerOneFrame(p, 1, 0), 0);
  EXPECT_EQ(IsSoftSoundPlayerDrained(p), 0);
}

TEST_F(PlayerTest, OvertakenWritePositionWaitsAWholeLap) {
  int p = CreateSoftSoundPlayerMono16At44k();
  const int D = Lead(p), S = Rec(p)->BufferBytes;
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  // The distance from play to write position is measured round the buffer. Just past the write
  // position, at 2 * D + 2, it is S - 2, and at D - 2 it is still D + 2, so no feed happens at
  // these stops.
  for (int position : {2 * D + 2, S / 2, S - 2, D - 2}) {
    MoveTo(p, position);
    ASSERT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 0);
    EXPECT_EQ(Rec(p)->WritePosition, 2 * D) << position;
  }
  // A gap of exactly one lead already triggers the feed, which moves the write position to D + 2 *
  // D.
  MoveTo(p, D);
  ASSERT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 0);
  EXPECT_EQ(Rec(p)->WritePosition, 3 * D);
  // Near the end of the buffer the writes wrap to its start.
  MoveTo(p, S - 2 * D + 2);
  // The target is (S - 2 * D + 2) + 2 * D = S + 2, which wraps to 2. The feed writes D bytes up to
  // the end and two at the start, so byte 2 keeps its fill.
  Rec(p)->WritePosition = S - D;
  std::memset(Bytes(p), 0x42, 4);
  ASSERT_EQ(QuerySoftSoundPlayerStock(p, nullptr), 0);
  EXPECT_EQ(Rec(p)->WritePosition, 2);
  EXPECT_EQ(Bytes(p)[0], 0);
  EXPECT_EQ(Bytes(p)[1], 0);
  EXPECT_EQ(Bytes(p)[2], 0x42);
}

TEST_F(PlayerTest, QueueingRules) {
  int p = CreateSoftSoundPlayerStereo8At22k();
  // Out-of-range samples are clamped, not wrapped: 300 becomes 255 and -5 becomes 0.
  ASSERT_EQ(FeedPlayerOneFrame(p, 300, -5), 0);
  uint8_t two[2] = {1, 1};
  ASSERT_EQ(RingBuffer_Take(&Rec(p)->Queue, two, 2, 1), 0);
  EXPECT_EQ(two[0], 255);
  EXPECT_EQ(two[1], 0);
  int m16 = CreateSoftSoundPlayerMono16At44k();
  ASSERT_EQ(FeedPlayerOneFrame(m16, -40000, 5), 0);
  int16_t one = 0;
  ASSERT_EQ(RingBuffer_Take(&Rec(m16)->Queue, &one, 2, 1), 0);
  EXPECT_EQ(one, -32768);
  EXPECT_EQ(RingBuffer_StoredBytes(&Rec(m16)->Queue), 2);

  int soft = CreateSoftSoundStereo8At22k(100);
  // A range may end exactly at the sound's last frame: 90 + 10 = 100 is accepted, while 91 + 10 is
  // refused.
  EXPECT_EQ(FeedPlayerFromSoftSound(p, soft, 90, 10), 0);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, soft, 91, 10), -1);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, soft, 0, 0), -1);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, soft, -1, 5), -1);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, soft, 5, -1), -1);
  EXPECT_EQ(FeedPlayerFromMemory(p, two, -1), -1);
  int otherRate = CreateSoftSoundStereo8At44k(100);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, otherRate, 0, 10), -1);
  EXPECT_EQ(FeedPlayerFromSoftSound(p, m16, 0, 1), -1);  // a player is no source
  EXPECT_EQ(FeedPlayerFromSoftSound(soft, soft, 0, 1), -1);  // nor a plain sound a player
  // One single frame plus the ten accepted from the sound; the refused calls add nothing.
  EXPECT_EQ(Rec(p)->QueuedFrames, 11);
  EXPECT_EQ(RunSoftSoundPlayer(soft), -1);
}

TEST_F(PlayerTest, PauseAllMarksAndResumes) {
  int running = CreateSoftSoundPlayerMono16At44k(), stopped = CreateSoftSoundPlayerMono16At44k();
  ASSERT_EQ(RunSoftSoundPlayer(running), 0);
  ASSERT_EQ(PauseAllSoftSoundPlayers(1), 0);
  EXPECT_EQ(Rec(running)->PausedByPauseAll, 1);
  EXPECT_EQ(Rec(running)->WasPlayingAtPause, 1);
  EXPECT_EQ(Rec(running)->PlayBuffer.Playing, 0);
  EXPECT_EQ(IsSoftSoundPlayerStarted(running), 1);  // the playing flag stays
  EXPECT_EQ(Rec(stopped)->PausedByPauseAll, 1);
  EXPECT_EQ(Rec(stopped)->WasPlayingAtPause, 0);
  // The buffer is already stopped here, so recording its state again would store 0 and the later
  // resume would not restart this player.
  ASSERT_EQ(PauseAllSoftSoundPlayers(1), 0);  // already marked: unchanged
  EXPECT_EQ(Rec(running)->WasPlayingAtPause, 1);
  ASSERT_EQ(PauseAllSoftSoundPlayers(0), 0);
  EXPECT_EQ(Rec(running)->PausedByPauseAll, 0);
  EXPECT_EQ(Rec(running)->PlayBuffer.Playing, 1);
  EXPECT_EQ(Rec(running)->PlayBuffer.Loop, 1);
  EXPECT_EQ(Rec(stopped)->PausedByPauseAll, 0);
  EXPECT_EQ(Rec(stopped)->PlayBuffer.Playing, 0);
}

// Through the mixer: the queued frames come out of the device in order.
TEST_F(PlayerTest, QueuedFramesArePlayed) {
  SoundSystem.ClockPositionOff = 0;
  int p = CreateSoftSoundPlayerStereo16At44k();
  std::vector<int16_t> frames(2 * 1000);
  // The values run from -12000 to 13987 and none is 0, so a played sample cannot be mistaken for
  // silence.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = (int16_t)(i * 13 - 12000);
  ASSERT_EQ(FeedPlayerFromMemory(p, frames.data(), 1000), 0);
  ASSERT_EQ(RunSoftSoundPlayer(p), 0);
  // Rounds up to whole frames, here 441. The product 4410000000 does not fit in 32 bits, hence the
  // 64-bit constant.
  constexpr uint32_t kBufferFrames = (100000ull * 44100 + 9999999) / 10000000;
  std::vector<int16_t> out = Pull(kBufferFrames + 1000 + 10);
  // The player's first frame comes out one device buffer late, so comparison starts at sample 882,
  // two samples a frame. The ten extra frames pulled must be silent.
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(out[kBufferFrames * 2 + i], frames[i]) << i;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[(kBufferFrames + 1000) * 2 + i], 0);
  DiscardSoftSoundPlayer(p);
  EXPECT_EQ(SoundSystem.PlayerHead.Next, &SoundSystem.PlayerTail);
}

}  // namespace
}  // namespace soundtest
