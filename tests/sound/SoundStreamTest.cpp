// Streamed sounds on the manual audio driver, on one processor (the test
// runs the per-tick refill itself between pulls): what the device plays is
// compared sample for sample with the tools' decodes (sox, oggdec) joined at
// the loop points the test computes, across many refills.
#include <cstdio>

#include "KvSoundHandle.h"
#include "KvSoundLevel.h"
#include "KvSoundStream.h"
#include "SoundTestSupport.h"

namespace soundtest {
namespace soundstreamtest {
namespace {

// Shared mode's ring: these frames of zeros come before anything mixed.
constexpr uint32_t kRing = (100000ull * 44100 + 9999999) / 10000000;
constexpr uint32_t kTick = 2205;  // 50 ms of pulled audio between two refills

SoundHandleData* Record(int handle) { return SoundHandle_Lookup(handle, 0); }

// Interleaved frames [from, to) of a decode.
std::vector<int16_t> Frames(const std::vector<int16_t>& pcm, int channels, int64_t from, int64_t to) {
  return std::vector<int16_t>(pcm.begin() + from * channels, pcm.begin() + to * channels);
}
void Append(std::vector<int16_t>* out, const std::vector<int16_t>& part) { out->insert(out->end(), part.begin(), part.end()); }

// A sweep: every frame differs from its neighbours, so a wrong jump shows.
void MakeWav(const char* name, double seconds, int channels = 2, int rate = 44100) {
  char command[256];
  std::snprintf(command, sizeof command, "sox -n -r %d -c %d -b 16 %s synth %g sine 200-3000 vol 0.6", rate, channels,
                name, seconds);
  ASSERT_TRUE(Shell(command));
}
std::vector<int16_t> Decode(const char* name) {
  std::string raw = std::string(name) + ".raw";
  EXPECT_TRUE(Shell("sox " + std::string(name) + " -t raw " + raw));
  return ReadInt16(raw);
}

// Appends a "smpl" chunk with one loop [start, end] and fixes the RIFF size.
void AddSampleLoop(const char* name, uint32_t start, uint32_t end) {
  std::string bytes = ReadFile(name);
  uint8_t chunk[68] = {'s', 'm', 'p', 'l', 60, 0, 0, 0};
  chunk[8 + 28] = 1;  // one loop
  std::memcpy(chunk + 8 + 44, &start, 4);
  std::memcpy(chunk + 8 + 48, &end, 4);
  bytes.append(reinterpret_cast<const char*>(chunk), sizeof chunk);
  uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  std::memcpy(&bytes[4], &riff, 4);
  std::ofstream(name, std::ios::binary) << bytes;
}

class SoundStreamTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    WindowSystemState.logicalProcessors = 1;
    SoundSystem.LimiterActive = 0;
    SoundSystem.LimiterGain = 1.0f;
    SoundSystem.LimiterCounter = 0;
    ASSERT_EQ(InitSoundSystem(), 0);
    Advance(kRing);
  }
  void TearDown() override {
    SetSoundCreateDataKind(0);
    if (SoundSystem.Initialised) TermSoundSystem();
    WindowSystemState.logicalProcessors = 2;
    SoundTest::TearDown();
  }
  // Pulls n frames and waits until the play thread has mixed as many again.
  void Advance(uint32_t n) {
    std::vector<int16_t> out = Pull(n);
    all_.insert(all_.end(), out.begin(), out.end());
    const uint64_t target = all_.size() / 2;
    for (int i = 0; i < 3000 && SoundSystem.MixerClock < target; ++i) SleepMs(1);
    ASSERT_EQ(SoundSystem.MixerClock, target);
  }
  // Starts the handle and plays `frames` frames with a refill every tick;
  // returns the left/right samples heard from the start on.
  std::vector<int16_t> Play(int handle, int playType, uint32_t frames) {
    const uint64_t start = SoundSystem.MixerClock;
    EXPECT_EQ(StartSound(handle, playType, 1), 0);
    return Continue(start, frames);
  }
  std::vector<int16_t> Continue(uint64_t start, uint32_t frames) {
    while (all_.size() / 2 < start + kRing + frames) {
      Advance(kTick);
      RefillStreamSounds();
    }
    return std::vector<int16_t>(all_.begin() + static_cast<long>((start + kRing) * 2),
                                all_.begin() + static_cast<long>((start + kRing + frames) * 2));
  }
  // The first differing sample, or -1.
  static long Mismatch(const std::vector<int16_t>& heard, const std::vector<int16_t>& expected) {
    size_t n = std::min(heard.size(), expected.size());
    for (size_t i = 0; i < n; ++i)
      if (heard[i] != expected[i]) return static_cast<long>(i);
    return heard.size() == expected.size() ? -1 : static_cast<long>(n);
  }
  std::vector<int16_t> all_;
};

// A source of `frames` frames looping endlessly over [s, e): the first
// `total` frames heard.
std::vector<int16_t> Looped(const std::vector<int16_t>& pcm, int channels, int64_t s, int64_t e, int64_t total) {
  std::vector<int16_t> out = Frames(pcm, channels, 0, e);
  while (static_cast<int64_t>(out.size()) < total * channels) Append(&out, Frames(pcm, channels, s, e));
  out.resize(static_cast<size_t>(total * channels));
  return out;
}

TEST_F(SoundStreamTest, OggLoopCommentsStreamADataKindZeroLoad) {
  MakeWav("a.wav", 1.5);
  ASSERT_TRUE(Shell("oggenc -Q -c LOOPSTART=22050 -c LOOPLENGTH=33075 -o a.ogg a.wav"));
  ASSERT_TRUE(Shell("oggdec -Q -R -o a.raw a.ogg"));
  std::vector<int16_t> pcm = ReadInt16("a.raw");
  int h = LoadSoundFile("a.ogg", 1, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->StreamFlag, 1);
  int64_t start = 0, end = 0;
  ASSERT_EQ(QuerySoundLoopArea(&start, &end, h), 0);
  EXPECT_EQ(start, 22050);
  EXPECT_EQ(end, 55125);
  const uint32_t frames = 44100 * 3;
  std::vector<int16_t> heard = Play(h, KV_PLAYTYPE_BACK, frames);
  EXPECT_EQ(Mismatch(heard, Looped(pcm, 2, 22050, 55125, frames)), -1);
  EXPECT_EQ(IsSoundPlaying(h), 1);
}

// Loop tags that run to the end of the data, or past it, loop to the end of
// the data (the query gives -1 for that end); a loop start past the data
// cannot be applied, and the sound loads and plays once.
TEST_F(SoundStreamTest, OggLoopTagsRunningToTheEnd) {
  struct Case {
    const char* tags;
    int64_t start;  // -1: no loop
  } cases[] = {
      {"-c LOOPSTART=22050", 22050},
      {"-c LOOPSTART=22050 -c LOOPLENGTH=0", 22050},
      {"-c LOOPSTART=22050 -c LOOPLENGTH=900000", 22050},
      {"-c LOOPLENGTH=44100", 0},
      {"-c LOOPSTART=900000", -1},
  };
  MakeWav("a.wav", 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    ASSERT_TRUE(Shell(std::string("oggenc -Q ") + c.tags + " -o a.ogg a.wav"));
    ASSERT_TRUE(Shell("oggdec -Q -R -o a.raw a.ogg"));
    std::vector<int16_t> pcm = ReadInt16("a.raw");
    const int64_t total = static_cast<int64_t>(pcm.size() / 2);
    ASSERT_EQ(total, 44100);
    int h = LoadSoundFile("a.ogg", 1, -1);
    ASSERT_NE(h, -1);
    int64_t start = 0, end = 0;
    ASSERT_EQ(QuerySoundLoopArea(&start, &end, h), 0);
    const uint32_t frames = 44100 * 5 / 2;
    std::vector<int16_t> heard = Play(h, KV_PLAYTYPE_BACK, frames);
    if (c.start >= 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, -1);
      EXPECT_EQ(Mismatch(heard, Looped(pcm, 2, c.start, total, frames)), -1);
      EXPECT_EQ(IsSoundPlaying(h), 1);
    } else {
      std::vector<int16_t> once = pcm;
      once.resize(static_cast<size_t>(frames) * 2, 0);
      EXPECT_EQ(Mismatch(heard, once), -1);
      EXPECT_EQ(IsSoundPlaying(h), 0);
    }
    DeleteSoundHandle(h);
  }
}

TEST_F(SoundStreamTest, SampleLoopOfAWavAndALoopFile) {
  MakeWav("a.wav", 1.0);
  std::vector<int16_t> pcm = Decode("a.wav");
  AddSampleLoop("a.wav", 10000, 30001);
  MakeWav("b.wav", 1.0, 1);
  std::vector<int16_t> mono = Decode("b.wav");
  std::ofstream("b_loop.txt") << "LOOPSTART=5000\r\nLOOPLENGTH=20000\r\n";
  int a = LoadSoundFile("a.wav", 1, -1);
  int b = LoadSoundFile("b.wav", 1, -1);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  EXPECT_EQ(Record(b)->StreamFlag, 1);
  const uint32_t frames = 44100 * 2;
  std::vector<int16_t> heard = Play(a, KV_PLAYTYPE_BACK, frames);
  EXPECT_EQ(Mismatch(heard, Looped(pcm, 2, 10000, 30001, frames)), -1);
  ASSERT_EQ(HaltSound(a, 0), 0);
  heard = Play(b, KV_PLAYTYPE_BACK, frames);
  std::vector<int16_t> left;
  for (size_t i = 0; i < heard.size(); i += 2) left.push_back(heard[i]);
  EXPECT_EQ(Mismatch(left, Looped(mono, 1, 5000, 25000, frames)), -1);
}

// Sources added by hand with their loop counts, played once (or, with play
// type 3, the whole sequence again and again).
TEST_F(SoundStreamTest, LoopCountsPairsAndLoopingSequences) {
  MakeWav("a.wav", 0.3);
  MakeWav("b.wav", 0.2);
  std::vector<int16_t> a = Decode("a.wav"), b = Decode("b.wav");
  const int64_t na = static_cast<int64_t>(a.size() / 2), nb = static_cast<int64_t>(b.size() / 2);
  struct Case {
    int count;
    int passes;  // -1 endless
  } cases[] = {{0, 1}, {2, 3}, {-1, -1}, {255, -1}};
  for (const Case& c : cases) {
    int h = CreateEmptySound(-1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(AddStreamSourceFromFile("a.wav", c.count, h, 2, -1), 0);
    ASSERT_EQ(SetUpStreamSound(h), 0);
    const uint32_t frames = static_cast<uint32_t>(na * 5);
    std::vector<int16_t> expected;
    for (int p = 0; p < (c.passes < 0 ? 5 : c.passes); ++p) Append(&expected, a);
    expected.resize(static_cast<size_t>(frames) * 2, 0);
    std::vector<int16_t> heard = Play(h, KV_PLAYTYPE_BACK, frames);
    EXPECT_EQ(Mismatch(heard, expected), -1) << c.count;
    EXPECT_EQ(IsSoundPlaying(h), c.passes < 0 ? 1 : 0) << c.count;
    DeleteSoundHandle(h);
  }

  // A pair: the first file once, then the second looped.
  int pair = LoadSoundFilePair("a.wav", "b.wav");
  ASSERT_NE(pair, -1);
  std::vector<int16_t> expected = a;
  for (int p = 0; p < 6; ++p) Append(&expected, b);
  const uint32_t frames = static_cast<uint32_t>(na + 6 * nb);
  EXPECT_EQ(Mismatch(Play(pair, KV_PLAYTYPE_BACK, frames), expected), -1);
  ASSERT_EQ(HaltSound(pair, 0), 0);

  // Play type 3 over counted sources: a once, b twice, and again.
  int h = CreateEmptySound(-1);
  ASSERT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 2, -1), 0);
  ASSERT_EQ(AddStreamSourceFromFile("b.wav", 1, h, 2, -1), 0);
  ASSERT_EQ(SetUpStreamSound(h), 0);
  EXPECT_EQ(QuerySoundTotalSamples(h), na + nb);
  expected.clear();
  for (int round = 0; round < 3; ++round) {
    Append(&expected, a);
    Append(&expected, b);
    Append(&expected, b);
  }
  EXPECT_EQ(Mismatch(Play(h, KV_PLAYTYPE_LOOP, static_cast<uint32_t>(expected.size() / 2)), expected), -1);
}

// With asynchronous loading on, both pair loads return a loading handle at
// once and leave their job queued (no load thread runs yet); once the job has
// run the pair plays as an immediate one does. A queued pair whose second
// file is missing leaves no handle.
TEST_F(SoundStreamTest, QueuedPairsPlayAsImmediateOnes) {
  MakeWav("a.wav", 0.3);
  MakeWav("b.wav", 0.2);
  std::vector<int16_t> a = Decode("a.wav"), b = Decode("b.wav");
  const std::string imageA = ReadFile("a.wav"), imageB = ReadFile("b.wav");
  const int64_t na = static_cast<int64_t>(a.size() / 2), nb = static_cast<int64_t>(b.size() / 2);
  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  SetAsyncLoadMode(1);
  int files = LoadSoundFilePair("a.wav", "b.wav");
  int images = LoadSoundImagePair(imageA.data(), imageA.size(), imageB.data(), imageB.size());
  int broken = LoadSoundFilePair("a.wav", "missing.wav");
  SetAsyncLoadMode(0);
  ASSERT_NE(files, -1);
  ASSERT_NE(images, -1);
  ASSERT_NE(broken, -1);
  for (int h : {files, images, broken}) EXPECT_EQ(IsHandleLoading(h), 1) << h;
  EXPECT_EQ(GetPendingLoadCount(), 3);

  SetLoadThreadCount(2);
  ASSERT_EQ(StartLoadThreads(2), 0);
  std::vector<int16_t> expected = a;
  for (int p = 0; p < 6; ++p) Append(&expected, b);
  for (int h : {files, images}) {
    SoundHandleData* sound = Record(h);  // waits for the job
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->SourceCount, 2);
    EXPECT_EQ(sound->Sources[0].LoopCount, 0);
    EXPECT_EQ(sound->Sources[1].LoopCount, -1);
    EXPECT_EQ(Mismatch(Play(h, KV_PLAYTYPE_BACK, static_cast<uint32_t>(na + 6 * nb)), expected), -1) << h;
    ASSERT_EQ(HaltSound(h, 0), 0);
  }
  WaitUntilLoaded(broken);
  PurgeQueuedHandles(1);
  EXPECT_EQ(Record(broken), nullptr);
  FinishLoadThreads();
}

TEST_F(SoundStreamTest, FinishModeEndsAnEndlessSourceAfterItsPass) {
  MakeWav("a.wav", 0.4);
  std::vector<int16_t> a = Decode("a.wav");
  const int64_t n = static_cast<int64_t>(a.size() / 2);
  int h = CreateEmptySound(-1);
  ASSERT_EQ(AddStreamSourceFromFile("a.wav", -1, h, 2, -1), 0);
  ASSERT_EQ(SetUpStreamSound(h), 0);
  const uint64_t start = SoundSystem.MixerClock;
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  Continue(start, static_cast<uint32_t>(n * 2 + 1000));  // into the third pass
  ASSERT_EQ(HaltSound(h, 1), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  // What was queued plays to the end of a pass (the third or a later one), then silence.
  std::vector<int16_t> heard = Continue(start, static_cast<uint32_t>(n * 6));
  int passes = 0;
  for (int k = 3; k <= 5 && passes == 0; ++k) {
    std::vector<int16_t> expected;
    for (int p = 0; p < k; ++p) Append(&expected, a);
    expected.resize(heard.size(), 0);
    if (Mismatch(heard, expected) == -1) passes = k;
  }
  EXPECT_NE(passes, 0) << "the sound ends after a whole pass";
  EXPECT_EQ(IsSoundPlaying(h), 0);
}

TEST_F(SoundStreamTest, FileBackedStreamAndTheHeldOrStreamedLongSounds) {
  MakeWav("a.wav", 13.5, 1);
  std::vector<int16_t> a = Decode("a.wav");
  SetSoundCreateDataKind(3);
  int h = LoadSoundFile("a.wav", 1, -1);
  SetSoundCreateDataKind(0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->StreamFileBacked, 1);
  EXPECT_EQ(Record(h)->StreamBufferBytes, 1146600);  // 13 s of 88,200 bytes
  const uint32_t frames = static_cast<uint32_t>(a.size()) + 4410;
  std::vector<int16_t> heard = Play(h, KV_PLAYTYPE_BACK, frames);
  std::vector<int16_t> left;
  for (size_t i = 0; i < heard.size(); i += 2) left.push_back(heard[i]);
  std::vector<int16_t> expected = a;
  expected.resize(frames, 0);
  EXPECT_EQ(Mismatch(left, expected), -1);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  EXPECT_EQ(QuerySoundPositionBytes(h), 0);  // over: back at the start
}

TEST_F(SoundStreamTest, RingSizesAndRefillAmounts) {
  MakeWav("a.wav", 14.0);
  SetSoundCreateDataKind(2);
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Record(h)->StreamBufferBytes, 176400);
  EXPECT_EQ(Record(h)->StreamWritePosition, 132300);  // the initial fill
  // 0.2 s queued ahead of the cursor: q = 102, the refill writes 31,004 bytes.
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  SetSoundMixerPositionFlag(1);
  ASSERT_EQ(SoundBuffer_MoveCursor(&Record(h)->Buffers[0], 132300 - 35280), 0);
  ASSERT_EQ(RefillStreamSoundNow(h), 0);
  EXPECT_EQ(Record(h)->StreamWritePosition, 132300 + 31004);
  // Nearly a full lead queued: the least refill.
  ASSERT_EQ(SoundBuffer_MoveCursor(&Record(h)->Buffers[0], 132300 + 31004 - 100000), 0);
  ASSERT_EQ(RefillStreamSoundNow(h), 0);
  EXPECT_EQ(Record(h)->StreamWritePosition, (132300 + 31004 + 22048) % 176400);
  // More than the lead queued (the cursor between W and S): nothing.
  ASSERT_EQ(SoundBuffer_MoveCursor(&Record(h)->Buffers[0], 20000), 0);
  ASSERT_EQ(RefillStreamSoundNow(h), -1);
  SetSoundMixerPositionFlag(0);
  SetSoundCreateDataKind(3);
  int file = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(file, -1);
  EXPECT_EQ(Record(file)->StreamBufferBytes, 2293200);
  EXPECT_EQ(Record(file)->StreamWritePosition, 2249100);
}

TEST_F(SoundStreamTest, SharedRingSoundsTheHandleStartedLast) {
  MakeWav("a.wav", 1.0);
  SetSoundCreateDataKind(2);
  int first = LoadSoundFile("a.wav", 1, -1);
  int second = LoadSoundFile("a.wav", 1, first);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  EXPECT_EQ(Record(second)->BufferOwner, first);
  EXPECT_EQ(Record(first)->SharerCount, 1);
  ASSERT_EQ(StartSound(first, KV_PLAYTYPE_LOOP, 1), 0);
  Advance(kTick);
  ASSERT_EQ(StartSound(second, KV_PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(IsSoundPlaying(first), 0);
  EXPECT_EQ(IsSoundPlaying(second), 1);
  ASSERT_EQ(HaltSound(second, 0), 0);
  EXPECT_EQ(Record(first)->BufferUser, -1);
  // The owner is kept while its sharer lives.
  DeleteSoundHandle(first);
  EXPECT_EQ(Record(first) != nullptr, true);
  DeleteSoundHandle(second);
  EXPECT_EQ(Record(first), nullptr);
}

TEST_F(SoundStreamTest, MovesWithinOneSource) {
  MakeWav("a.wav", 2.0);
  std::vector<int16_t> a = Decode("a.wav");
  const int64_t n = static_cast<int64_t>(a.size() / 2);
  SetSoundCreateDataKind(2);
  int h = LoadSoundFile("a.wav", 1, -1);
  int pair = LoadSoundFilePair("a.wav", "a.wav");
  ASSERT_NE(h, -1);
  ASSERT_NE(pair, -1);
  const uint64_t start = SoundSystem.MixerClock;
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  Continue(start, 4410);
  EXPECT_EQ(MoveSoundPositionBytes((n + 1) * 4, h), -1);
  EXPECT_EQ(MoveSoundPositionBytes(-4, h), -1);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  ASSERT_EQ(StartSound(pair, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(MoveSoundPositionBytes(400, pair), -1);
  EXPECT_EQ(IsSoundPlaying(pair), 1);
  ASSERT_EQ(HaltSound(pair, 0), 0);
  // A move while playing restarts at the new place.
  const uint64_t moved = SoundSystem.MixerClock;
  ASSERT_EQ(MoveSoundPosition(30000, h), 0);
  std::vector<int16_t> heard = Continue(moved, 44100);
  EXPECT_EQ(Mismatch(heard, Frames(a, 2, 30000, 30000 + 44100)), -1);
  EXPECT_GE(QuerySoundPosition(h), 30000 + 40000);
  EXPECT_LE(QuerySoundPosition(h), 30000 + 44100 + kTick + kRing);
  ASSERT_EQ(SeekSoundToMs(1000, h), 0);
  EXPECT_EQ(QuerySoundTimeMs(h), 1000);
  ASSERT_EQ(HaltSound(h, 0), 0);
  // A byte position inside a frame moves to the start of that frame: the
  // pass still ends on a whole frame at the loop end, and the loop comes
  // round in step.
  MakeWav("l.wav", 1.0);
  std::vector<int16_t> l = Decode("l.wav");
  AddSampleLoop("l.wav", 10000, 30001);
  int looped = LoadSoundFile("l.wav", 1, -1);
  ASSERT_NE(looped, -1);
  const uint64_t inside = SoundSystem.MixerClock;
  ASSERT_EQ(StartSound(looped, KV_PLAYTYPE_BACK, 1), 0);
  ASSERT_EQ(MoveSoundPositionBytes(25000 * 4 + 3, looped), 0);
  std::vector<int16_t> expected = Frames(l, 2, 25000, 30001);
  while (expected.size() < 30000 * 2) Append(&expected, Frames(l, 2, 10000, 30001));
  expected.resize(30000 * 2);
  EXPECT_EQ(Mismatch(Continue(inside, 30000), expected), -1);
}

// The refill's fill routines: silence is 127 for 8-bit data and 0 else, first
// part first, never past the room; a conversion that gives nothing ends the
// filling, also inside a refill (the refill writes nothing and returns).
TEST_F(SoundStreamTest, FillRoutinesAndADecoderThatGivesNothing) {
  struct Case {
    int bits;
    uint32_t first, second, bytes;
  } cases[] = {{8, 5, 3, 6}, {16, 5, 3, 6}, {8, 4, 4, 20}, {16, 0, 4, 3}, {8, 6, 2, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> one(c.first + 2, 0xAA), two(c.second + 2, 0xAA);
    auto sound = std::make_unique<SoundHandleData>();
    sound->Format = Pcm(1, 44100, c.bits);
    StreamFillRegion region{};
    region.Pointer[0] = one.data();
    region.Pointer[1] = two.data();
    region.Length[0] = region.Free[0] = c.first;
    region.Length[1] = region.Free[1] = c.second;
    ASSERT_EQ(FillRegionWithSilence(sound.get(), &region, c.bytes), 0);
    const uint8_t silence = c.bits == 8 ? 127 : 0;
    const uint32_t inFirst = std::min(c.bytes, c.first), inSecond = std::min(c.bytes - inFirst, c.second);
    for (uint32_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], i < inFirst ? silence : 0xAA) << c.bits << " " << i;
    for (uint32_t i = 0; i < two.size(); ++i) EXPECT_EQ(two[i], i < inSecond ? silence : 0xAA) << c.bits << " " << i;
    EXPECT_EQ(region.Written[0], inFirst);
    EXPECT_EQ(region.Written[1], inSecond);
    EXPECT_EQ(region.Free[0] + region.Free[1], c.first + c.second - inFirst - inSecond);
  }
  SoundConvertState idle{};  // not set up: every run gives nothing, and it is not at its end
  std::vector<uint8_t> room(64);
  StreamFillRegion region{};
  region.Pointer[0] = room.data();
  region.Length[0] = region.Free[0] = 64;
  EXPECT_EQ(FillRegionFromConversion(&region, &idle, 64), 0u);
  EXPECT_EQ(region.Written[0], 0u);

  // A playing stream whose decoder has gone: its refills write nothing.
  MakeWav("a.wav", 1.0);
  SetSoundCreateDataKind(2);
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  const uint64_t start = SoundSystem.MixerClock;
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  Continue(start, 4410);
  SoundHandleData* record = Record(h);
  ASSERT_EQ(SoundConvert_Release(&record->Sources[0].Conversion), 0);
  const int32_t written = record->StreamWritePosition;
  for (int tick = 0; tick < 40; ++tick) {
    Advance(kTick);
    RefillStreamSounds();
  }
  EXPECT_EQ(record->StreamWritePosition, written);
  EXPECT_EQ(record->StreamEndReached, 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  DeleteSoundHandle(h);
}

TEST_F(SoundStreamTest, RefusedSources) {
  MakeWav("a.wav", 0.2);
  MakeWav("m.wav", 0.2, 1);
  int h = CreateEmptySound(-1);
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 1, -1), -1);
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 4, -1), -1);
  ASSERT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 2, -1), 0);
  EXPECT_EQ(AddStreamSourceFromFile("m.wav", 0, h, 2, -1), -1);
  EXPECT_TRUE(Has(Log(), "フォーマットの違う音声データは同時に使うことは出来ません"));
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 3, -1), -1);  // a file-backed source on a 1-s ring
  EXPECT_TRUE(Has(Log(), "音声データのオープンに失敗しました"));
  ASSERT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 0, -1), 0);
  std::string image = ReadFile("a.wav");
  ASSERT_EQ(AddStreamSourceFromMemory(image.data(), image.size(), 0, h, 3, -1), 0);
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, h, 2, -1), -1);
  EXPECT_TRUE(Has(Log(), "ストリーム風サウンドの制御データ領域がいっぱいです"));
  EXPECT_EQ(Record(h)->SourceCount, 3);
  EXPECT_EQ(AddStreamSourceFromFile("missing.wav", 0, h, 2, -1), -1);
  EXPECT_TRUE(Has(Log(), "Sound File Open Error : "));

  int playing = CreateEmptySound(-1);
  ASSERT_EQ(AddStreamSourceFromFile("a.wav", -1, playing, 2, -1), 0);
  ASSERT_EQ(SetUpStreamSound(playing), 0);
  ASSERT_EQ(StartSound(playing, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, playing, 2, -1), -1);
  EXPECT_TRUE(Has(Log(), "既に再生中のストリームサウンドデータにデータを追加しようとしました"));

  int held = LoadSoundFile("a.wav", 1, -1);
  EXPECT_EQ(AddStreamSourceFromFile("a.wav", 0, held, 2, -1), -1);
  EXPECT_TRUE(Has(Log(), "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound"));
}

}  // namespace
}  // namespace soundstreamtest
}  // namespace soundtest
