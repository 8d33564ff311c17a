// Soft sounds: creation, the frame access table, int/float copies, loading
// files made by sox and oggenc (against the tools' own decodes), queued
// creation and loading, and handing a soft sound or raw PCM to a Sound handle.
#include <climits>

#include "KvASyncLoad.h"
#include "KvSystem.h"
#include "SoftSoundTestSupport.h"

namespace soundtest {
namespace {

// Compares both the public queries and the raw record, since QuerySoftSoundFormat does not report
// BlockAlign or AvgBytesPerSec. For stereo 16-bit at 44,100 Hz they must be 2 * 16 / 8 = 4 bytes
// and 176,400 bytes per second.
TEST_F(SoftSoundTest, PresetsAndFormatsAreAsNamed) {
  struct Preset {
    int (*create)(int64_t);
    int channels, bits, rate;
  } presets[] = {
      {CreateSoftSoundMono8At22k, 1, 8, 22050},    {CreateSoftSoundMono8At44k, 1, 8, 44100},
      {CreateSoftSoundMono16At22k, 1, 16, 22050},  {CreateSoftSoundMono16At44k, 1, 16, 44100},
      {CreateSoftSoundStereo8At22k, 2, 8, 22050},  {CreateSoftSoundStereo8At44k, 2, 8, 44100},
      {CreateSoftSoundStereo16At22k, 2, 16, 22050}, {CreateSoftSoundStereo16At44k, 2, 16, 44100},
  };
  for (const Preset& p : presets) {
    int h = p.create(10);
    ASSERT_NE(h, -1);
    int c = 0, b = 0, r = 0, f = -1;
    EXPECT_EQ(QuerySoftSoundFormat(h, &c, &b, &r, &f), 0);
    EXPECT_EQ(c, p.channels);
    EXPECT_EQ(b, p.bits);
    EXPECT_EQ(r, p.rate);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(QuerySoftSoundLength(h), 10);
    EXPECT_EQ(Rec(h)->Format.BlockAlign, p.channels * p.bits / 8);
    EXPECT_EQ(Rec(h)->Format.AvgBytesPerSec, (uint32_t)(p.channels * p.bits / 8 * p.rate));
  }
  // A float sound always has 32 bits.
  int fl = CreateSoftSoundOfFormat(2, 16, 48000, 5, 1);
  ASSERT_NE(fl, -1);
  // Tag 3 is the WAVE tag for IEEE float. The 16 bits asked for give way to 32, so a stereo frame
  // takes 2 * 4 = 8 bytes.
  EXPECT_EQ(Rec(fl)->Format.FormatTag, 3);
  EXPECT_EQ(Rec(fl)->Format.BitsPerSample, 32);
  EXPECT_EQ(Rec(fl)->Format.BlockAlign, 8);
  int like = CreateSoftSoundLike(fl, 3);
  ASSERT_NE(like, -1);
  EXPECT_EQ(std::memcmp(&Rec(like)->Format, &Rec(fl)->Format, sizeof(WaveFormat)), 0);
  EXPECT_EQ(QuerySoftSoundLength(like), 3);
  // Refused: negative counts, a negative source, a player as source.
  EXPECT_EQ(CreateSoftSoundMono16At44k(-1), -1);
  EXPECT_EQ(CreateSoftSoundLike(-1, 5), -1);
  // A player handle is valid in itself, yet the sound functions refuse it, and the player's
  // discard refuses a sound. fl has to survive that refused call, as its own discard afterwards
  // must still return 0.
  int player = CreateSoftSoundPlayerStereo16At44k();
  ASSERT_NE(player, -1);
  EXPECT_EQ(QuerySoftSoundLength(player), -1);
  EXPECT_EQ(QuerySoftSoundFormat(player, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(CreateSoftSoundLike(player, 5), -1);
  EXPECT_EQ(QuerySoftSoundDataPointer(player), nullptr);
  EXPECT_EQ(DiscardSoftSound(player), -1);
  EXPECT_EQ(DiscardSoftSoundPlayer(fl), -1);
  EXPECT_EQ(DiscardSoftSound(fl), 0);
  EXPECT_EQ(QuerySoftSoundLength(fl), -1);
  EXPECT_EQ(DiscardSoftSoundPlayer(player), 0);
}

// With a length of 0 the valid frame range is empty, so index 0 is already out of bounds for both
// fetch and store, while the handle itself still answers queries.
TEST_F(SoftSoundTest, ZeroFrameSoundsExistButHaveNoFrames) {
  int h = CreateSoftSoundStereo16At44k(0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(QuerySoftSoundLength(h), 0);
  int l = 0, r = 0;
  EXPECT_EQ(FetchSoftSoundFrame(h, 0, &l, &r), -1);
  EXPECT_EQ(StoreSoftSoundFrame(h, 0, 1, 1), -1);
}

// One row of the frame table: a store into frame 1 and what both fetches give.
struct FrameCase {
  const char* name;
  int channels, bits, isFloat;
  // Chooses the store function: true for StoreSoftSoundFrameF, false for StoreSoftSoundFrame. It
  // is independent of isFloat, so the rows also cross integer calls with float sounds and the
  // reverse.
  bool storeFloat;
  double left, right;
  int intLeft, intRight;
  float floatLeft, floatRight;
};

// Each row stores one frame in the middle of three, then reads it back as int and as float, so a
// row checks the store's clamping and both conversions at once.
TEST_F(SoftSoundTest, FrameTable) {
  // 8-bit samples sit around 127 with 128 steps to 1.0: 200 reads as 73 / 128, and -1.0 would be
  // 127 - 128 = -1, which clamps to 0 and reads back as -127 / 128. Float sounds use 32768 as
  // integer full scale and do not clamp, so 3.0 reads as 98304. The mono rows fetch 0 on the
  // right.
  const FrameCase cases[] = {
      {"8-bit mono int", 1, 8, 0, false, 200, 99, 200, 127, (200 - 127) * 0.0078125f, 0.0f},
      {"8-bit clamps", 2, 8, 0, false, 300, -5, 255, 0, (255 - 127) * 0.0078125f, -127 * 0.0078125f},
      {"8-bit float 1.0/-1.0", 2, 8, 0, true, 1.0, -1.0, 255, 0, 128 * 0.0078125f, -127 * 0.0078125f},
      {"8-bit float 0/-0.5", 2, 8, 0, true, 0.0, -0.5, 127, 63, 0.0f, (63 - 127) * 0.0078125f},
      {"16-bit clamps", 2, 16, 0, false, 40000, -40000, 32767, -32768, 32767 / 32768.0f, -1.0f},
      {"16-bit float 1.0/-1.0", 2, 16, 0, true, 1.0, -1.0, 32767, -32768, 32767 / 32768.0f, -1.0f},
      {"16-bit mono ignores right", 1, 16, 0, true, 0.25, 0.9, 8192, 0, 0.25f, 0.0f},
      {"24-bit clamps", 2, 24, 0, false, -9000000, 9000000, -8388608, 8388607, -1.0f, 8388607 / 8388608.0f},
      {"24-bit float", 2, 24, 0, true, 0.5, -0.25, 4194304, -2097152, 0.5f, -0.25f},
      {"32-bit int", 2, 32, 0, false, INT_MIN, 123, INT_MIN, 123, -1.0f, (float)(123 / 2147483648.0)},
      {"32-bit float clamps", 2, 32, 0, true, 1.0, -1.0, INT_MAX, INT_MIN, 1.0f, -1.0f},
      {"float unclamped int store", 2, 32, 1, false, 40000, -16384, 40000, -16384, 40000 / 32768.0f, -0.5f},
      {"float store", 2, 32, 1, true, 0.5, 3.0, 16384, 98304, 0.5f, 3.0f},
      {"mono float", 1, 32, 1, true, -0.75, 0.5, -24576, 0, -0.75f, 0.0f},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    int h = CreateSoftSoundOfFormat(c.channels, c.bits, 44100, 3, c.isFloat);
    ASSERT_NE(h, -1);
    const int align = Rec(h)->Format.BlockAlign;
    // The pattern makes a write outside frame 1 visible. With 24-bit stereo a frame is 6 bytes, so
    // bytes 0 to 5 and 12 to 17 must keep it.
    std::memset(Data<uint8_t>(h), 0x5A, (size_t)align * 3);
    if (c.storeFloat) {
      ASSERT_EQ(StoreSoftSoundFrameF(h, 1, (float)c.left, (float)c.right), 0);
    } else {
      ASSERT_EQ(StoreSoftSoundFrame(h, 1, (int)c.left, (int)c.right), 0);
    }
    for (int i = 0; i < align; ++i) {
      EXPECT_EQ(Data<uint8_t>(h)[i], 0x5A) << "frame 0 untouched";
      EXPECT_EQ(Data<uint8_t>(h)[align * 2 + i], 0x5A) << "frame 2 untouched";
    }
    int l = 0, r = 0;
    float fl = 9, fr = 9;
    ASSERT_EQ(FetchSoftSoundFrame(h, 1, &l, &r), 0);
    ASSERT_EQ(FetchSoftSoundFrameF(h, 1, &fl, &fr), 0);
    EXPECT_EQ(l, c.intLeft);
    EXPECT_EQ(r, c.intRight);
    EXPECT_FLOAT_EQ(fl, c.floatLeft);
    EXPECT_FLOAT_EQ(fr, c.floatRight);
    // Three frames allow indices 0 to 2; these are the nearest ones outside on either side, and
    // all four accessors must refuse them.
    for (int64_t bad : {(int64_t)-1, (int64_t)3}) {
      EXPECT_EQ(FetchSoftSoundFrame(h, bad, &l, &r), -1);
      EXPECT_EQ(FetchSoftSoundFrameF(h, bad, &fl, &fr), -1);
      EXPECT_EQ(StoreSoftSoundFrame(h, bad, 0, 0), -1);
      EXPECT_EQ(StoreSoftSoundFrameF(h, bad, 0, 0), -1);
    }
    DiscardSoftSound(h);
  }
  // 24-bit values are stored low byte first.
  int h = CreateSoftSoundOfFormat(1, 24, 44100, 1, 0);
  ASSERT_EQ(StoreSoftSoundFrame(h, 0, -8388608, 0), 0);
  EXPECT_EQ(Data<uint8_t>(h)[0], 0x00);
  EXPECT_EQ(Data<uint8_t>(h)[1], 0x00);
  EXPECT_EQ(Data<uint8_t>(h)[2], 0x80);
  // Another integer width leaves both the frame and the outputs alone.
  int odd = CreateSoftSoundOfFormat(1, 12, 44100, 1, 0);
  ASSERT_NE(odd, -1);
  // The sentinels 0x33, 77 and 78 show that nothing is converted at 12 bits although both calls
  // return 0. Even the right output stays, whereas the mono fetches in the table set it to 0.
  Data<uint8_t>(odd)[0] = 0x33;
  int l = 77, r = 78;
  EXPECT_EQ(StoreSoftSoundFrame(odd, 0, 1, 1), 0);
  EXPECT_EQ(FetchSoftSoundFrame(odd, 0, &l, &r), 0);
  EXPECT_EQ(Data<uint8_t>(odd)[0], 0x33);
  EXPECT_EQ(l, 77);
  EXPECT_EQ(r, 78);
}

TEST_F(SoftSoundTest, IntAndFloatCopies) {
  int i8 = CreateSoftSoundMono8At44k(3), f3 = CreateSoftSoundOfFormat(1, 32, 22050, 3, 1);
  // 127 is the 8-bit zero point and the divisor is 128, so 255 gives 128 / 128 = 1.0 but 0 gives
  // only -127 / 128 = -0.9921875.
  Data<uint8_t>(i8)[0] = 127;
  Data<uint8_t>(i8)[1] = 255;
  Data<uint8_t>(i8)[2] = 0;
  ASSERT_EQ(CopySoftSoundAsFloat(i8, f3), 0);  // the rate is not compared
  EXPECT_EQ(Data<float>(f3)[0], 0.0f);
  EXPECT_EQ(Data<float>(f3)[1], 1.0f);
  EXPECT_EQ(Data<float>(f3)[2], -0.9921875f);

  int i16 = CreateSoftSoundStereo16At44k(2), f2 = CreateSoftSoundOfFormat(2, 32, 44100, 2, 1);
  const int16_t in16[4] = {-32768, 16384, 0, 32767};
  std::memcpy(Data<int16_t>(i16), in16, sizeof in16);
  ASSERT_EQ(CopySoftSoundAsFloat(i16, f2), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Data<float>(f2)[k], in16[k] / 32768.0f);

  // In 16 bits 1.0 * 32768 is one above the top value, so 1.0 and 2.0 both clamp to 32767, while
  // -1.0 fits exactly as -32768.
  const float values[4] = {1.0f, 0.0f, -1.0f, 2.0f};
  std::memcpy(Data<float>(f2), values, sizeof values);
  int o8 = CreateSoftSoundStereo8At44k(2);
  ASSERT_EQ(CopySoftSoundAsInt(f2, o8), 0);
  const uint8_t want8[4] = {255, 127, 0, 255};
  EXPECT_EQ(std::memcmp(Data<uint8_t>(o8), want8, 4), 0);
  // This overwrites i16 with want16, and the plain copy at the end of the test relies on that
  // content.
  ASSERT_EQ(CopySoftSoundAsInt(f2, i16), 0);
  const int16_t want16[4] = {32767, 0, -32768, 32767};
  EXPECT_EQ(std::memcmp(Data<int16_t>(i16), want16, 8), 0);

  // Mismatches leave the destination untouched.
  int longer = CreateSoftSoundStereo8At44k(3);
  std::memset(Data<uint8_t>(longer), 9, 6);
  EXPECT_EQ(CopySoftSoundAsInt(f2, longer), -1);
  EXPECT_EQ(CopySoftSoundAsInt(i16, o8), -1);    // source not float
  EXPECT_EQ(CopySoftSoundAsFloat(f2, f2), -1);   // source float
  EXPECT_EQ(CopySoftSoundAsFloat(i8, f2), -1);   // channels differ
  EXPECT_EQ(Data<uint8_t>(longer)[0], 9);
  // A 24-bit side converts nothing and still succeeds.
  int i24 = CreateSoftSoundOfFormat(2, 24, 44100, 2, 0);
  // Two stereo frames of 24 bits are 2 * 6 = 12 bytes. A caller cannot take the return value 0 as
  // proof that samples were converted.
  std::memset(Data<uint8_t>(i24), 7, 12);
  EXPECT_EQ(CopySoftSoundAsInt(f2, i24), 0);
  EXPECT_EQ(Data<uint8_t>(i24)[0], 7);

  // Plain copies need the same layout, not the same rate.
  int a = CreateSoftSoundStereo16At22k(2);
  ASSERT_EQ(CopySoftSoundSamples(i16, a), 0);
  EXPECT_EQ(std::memcmp(Data<int16_t>(a), want16, 8), 0);
  EXPECT_EQ(CopySoftSoundSamples(i16, o8), -1);
  EXPECT_EQ(CopySoftSoundSamples(i16, longer), -1);
}

// The commands build on each other: a.wav must exist before a.raw and c.ogg are made from it, and
// c.ogg before c.raw. The reference for the Ogg file is oggdec's output rather than a.raw, because
// Vorbis is lossy.
TEST_F(SoftSoundTest, LoadedFilesEqualTheToolsDecodes) {
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 2 -b 16 a.wav synth 0.05 sine 440 sine 300 vol 0.7"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 8 b.wav synth 0.03 square 200 vol 0.5"));
  ASSERT_TRUE(Shell("sox b.wav -t raw -e unsigned-integer b.raw"));
  ASSERT_TRUE(Shell("oggenc -Q -o c.ogg a.wav"));
  ASSERT_TRUE(Shell("oggdec -Q -R -o c.raw c.ogg"));
  struct File {
    const char* path;
    const char* raw;
    int channels, bits, rate;
  } files[] = {{"a.wav", "a.raw", 2, 16, 22050}, {"b.wav", "b.raw", 1, 8, 44100}, {"c.ogg", "c.raw", 2, 16, 22050}};
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    std::string raw = ReadFile(f.raw);
    int h = LoadSoftSoundFile(f.path);
    ASSERT_NE(h, -1);
    int c, b, r, fl;
    ASSERT_EQ(QuerySoftSoundFormat(h, &c, &b, &r, &fl), 0);
    EXPECT_EQ(c, f.channels);
    EXPECT_EQ(b, f.bits);
    EXPECT_EQ(r, f.rate);
    // A raw file has no header, so its size over the frame size is the frame count: a.raw has 4
    // bytes per frame and about 22050 * 0.05 = 1,102 frames.
    ASSERT_EQ(QuerySoftSoundLength(h), (int64_t)(raw.size() / (f.channels * f.bits / 8)));
    EXPECT_EQ(std::memcmp(QuerySoftSoundDataPointer(h), raw.data(), raw.size()), 0);
    std::string image = ReadFile(f.path);
    int m = LoadSoftSoundFromMemory(image.data(), image.size());
    ASSERT_NE(m, -1);
    ASSERT_EQ(QuerySoftSoundLength(m), QuerySoftSoundLength(h));
    EXPECT_EQ(std::memcmp(QuerySoftSoundDataPointer(m), raw.data(), raw.size()), 0);
  }
  // Counted after the loop, whose handles are still open, so that the comparison below shows
  // whether a failed load leaves a handle behind.
  const int count = GetHandleCount(KV_HANDLEKIND_SOFTSOUND);
  EXPECT_EQ(LoadSoftSoundFile("missing.wav"), -1);
  Shell("head -c 100 /dev/urandom > junk.wav");
  EXPECT_EQ(LoadSoftSoundFile("junk.wav"), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTSOUND), count);
  EXPECT_TRUE(Has(Log(), "ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"));
}

TEST_F(SoftSoundTest, QueuedCreationAndLoadingEqualImmediateOnes) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440"));
  std::string image = ReadFile("a.wav");
  ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  SetLoadThreadCount(2);
  ASSERT_EQ(StartLoadThreads(2), 0);
  int nowFile = LoadSoftSoundFile("a.wav");
  // Mode 1 covers just the four calls up to the reset to 0. Their handles are checked before any
  // query waits for the work behind them.
  SetAsyncLoadMode(1);
  int queuedFile = LoadSoftSoundFile("a.wav");
  int queuedImage = LoadSoftSoundFromMemory(image.data(), image.size());
  int queuedMade = CreateSoftSoundOfFormat(2, 16, 32000, 1234, 0);
  int queuedPlayer = CreateSoftSoundPlayerMono8At22k();
  SetAsyncLoadMode(0);
  ASSERT_NE(queuedFile, -1);
  ASSERT_NE(queuedImage, -1);
  ASSERT_NE(queuedMade, -1);
  ASSERT_NE(queuedPlayer, -1);
  for (int queued : {queuedFile, queuedImage}) {
    ASSERT_EQ(QuerySoftSoundLength(queued), QuerySoftSoundLength(nowFile));  // waits for the decode
    // Must follow the length query: that one waits for the load, so the record and the samples are
    // complete here.
    EXPECT_EQ(std::memcmp(&Rec(queued)->Format, &Rec(nowFile)->Format, sizeof(WaveFormat)), 0);
    EXPECT_EQ(std::memcmp(QuerySoftSoundDataPointer(queued), QuerySoftSoundDataPointer(nowFile),
                          (size_t)QuerySoftSoundLength(nowFile) * 4),
              0);
  }
  EXPECT_EQ(QuerySoftSoundLength(queuedMade), 1234);
  int c, b, r;
  ASSERT_EQ(QuerySoftSoundPlayerFormat(queuedPlayer, &c, &b, &r), 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(r, 22050);
  FinishLoadThreads();
}

TEST_F(SoftSoundTest, SoftSoundsAndPcmBecomeSoundHandles) {
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 a.wav synth 0.02 sine 700 vol 0.5"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::string raw = ReadFile("a.raw");
  int soft = LoadSoftSoundFile("a.wav");
  ASSERT_NE(soft, -1);
  // The second argument is the number of play buffers, as PlayBufferCount shows; the raw PCM route
  // below takes none and gets 1.
  int fromSoft = LoadSoundFromSoftSound(soft, 2);
  ASSERT_NE(fromSoft, -1);
  SoundHandleData* s = SoundHandle_Lookup(fromSoft, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->PlayBufferCount, 2);
  EXPECT_EQ(s->Format.SamplesPerSec, 22050u);
  ASSERT_EQ((size_t)s->PcmSize, raw.size());
  EXPECT_EQ(std::memcmp(s->PcmBlock, raw.data(), raw.size()), 0);

  // Raw PCM carries no description of itself, so the format must match how sox made a.wav. Pcm
  // takes the rate before the bits, the reverse of CreateSoftSoundOfFormat.
  WaveFormat format = Pcm(1, 22050, 16);
  int fromPcm = LoadSoundPcm(raw.data(), raw.size(), &format, sizeof format);
  ASSERT_NE(fromPcm, -1);
  s = SoundHandle_Lookup(fromPcm, 0);
  EXPECT_EQ(s->PlayBufferCount, 1);
  ASSERT_EQ((size_t)s->PcmSize, raw.size());
  EXPECT_EQ(std::memcmp(s->PcmBlock, raw.data(), raw.size()), 0);

  int player = CreateSoftSoundPlayerMono16At22k();
  EXPECT_EQ(LoadSoundFromSoftSound(player, 1), -1);
  EXPECT_EQ(LoadSoundFromSoftSound(-1, 1), -1);
}

}  // namespace
}  // namespace soundtest
