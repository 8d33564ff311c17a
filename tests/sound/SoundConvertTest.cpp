// The sound converter against files made by sox, ffmpeg, oggenc and opusenc
// and the same tools' decodes; the RIFF WAVE reader's rules on hand-built
// files; and damaged or hostile input.
#include <algorithm>

#include "SoundConvertTestSupport.h"

using namespace kvconvtest;

namespace {

// One PCM layout to generate. The name labels a failure, while bits and channels go both into the
// sox command and into the header fields the decode must report.
struct WavCase {
  const char* name;
  int bits;
  int channels;
};

// sox writes WAVE_FORMAT_PCM with a 16-byte "fmt " ("wavpcm"); its raw
// decode is the same sample encoding, which the reader delivers unchanged.
TEST(SoundConvertWav, IntegerPcmEqualsSoxDecode) {
  const WavCase cases[] = {{"u8 mono", 8, 1},  {"u8 stereo", 8, 2},  {"s16 mono", 16, 1}, {"s16 stereo", 16, 2},
                           {"s24 mono", 24, 1}, {"s24 stereo", 24, 2}, {"s32 mono", 32, 1}, {"s32 stereo", 32, 2}};
  SoundFolder folder;
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string make = "sox -n -r 22050 -c " + std::to_string(c.channels) + " -b " + std::to_string(c.bits) +
                       " -t wavpcm a.wav synth 0.1 sine 440 sine 660 vol 0.9";
    // ASSERT stops the test when a tool is absent or fails, since the reads and comparisons below
    // need the files it writes.
    ASSERT_TRUE(folder.Run(make));
    ASSERT_TRUE(folder.Run("sox a.wav -t raw ref.raw"));
    Conversion conversion(folder.Read("a.wav"));
    ASSERT_EQ(conversion.Result(), 0);
    // Equal samples alone would not show who decoded them, so the decoder kind is checked as well.
    EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_RIFFWAVE);
    WaveFormat format;
    Bytes pcm;
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_EQ(format.FormatTag, 1);
    EXPECT_EQ(format.Channels, c.channels);
    EXPECT_EQ(format.SamplesPerSec, 22050u);
    EXPECT_EQ(format.BitsPerSample, c.bits);
    // A frame holds one sample for each channel: 24-bit stereo gives 2 * 24 / 8 = 6 bytes, and so
    // 22050 * 6 = 132300 bytes a second.
    EXPECT_EQ(format.BlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(format.AvgBytesPerSec, 22050u * format.BlockAlign);
    EXPECT_EQ(pcm, folder.Read("ref.raw"));
  }
}

// 32-bit float (sox writes an 18-byte "fmt "): each sample is x × 32768
// truncated toward zero and clamped, computed here from sox's float decode.
TEST(SoundConvertWav, FloatBecomesTruncated16Bit) {
  SoundFolder folder;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ASSERT_TRUE(folder.Run("sox -n -r 16000 -c " + std::to_string(channels) +
                           " -e floating-point -b 32 -t wavpcm f.wav synth 0.1 sine 300 sine 500 vol 0.97"));
    ASSERT_TRUE(folder.Run("sox f.wav -t f32 ref.f32"));
    Bytes file = folder.Read("f.wav");
    // Offset 16 is the low byte of the "fmt " chunk's size, after the 12-byte RIFF header and the
    // 4-byte chunk name. The check makes sure that sox really wrote the longer form this test is
    // about.
    ASSERT_EQ(file[16], 18);  // an 18-byte "fmt "
    Conversion conversion(file);
    ASSERT_EQ(conversion.Result(), 0);
    WaveFormat format;
    Bytes pcm;
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_EQ(format.FormatTag, 1);
    EXPECT_EQ(format.BitsPerSample, 16);
    // The header describes the converted data, not the file: a 4-byte float sample leaves as 2
    // bytes, so a stereo frame shrinks from 8 bytes to 4.
    EXPECT_EQ(format.BlockAlign, 2 * channels);
    EXPECT_EQ(format.AvgBytesPerSec, 16000u * 2 * channels);
    EXPECT_EQ(format.ExtraSize, 0);
    std::vector<float> reference = AsFloat(folder.Read("ref.f32"));
    std::vector<int16_t> got = AsInt16(pcm);
    // The loop indexes reference by got's length, so unequal lengths have to stop the test here.
    ASSERT_EQ(got.size(), reference.size());
    for (size_t i = 0; i < got.size(); i++) {
      // The product is formed in double, which holds it exactly, so the expected value has no
      // rounding of its own. The clamp comes before the cast because converting an out-of-range
      // double to int16_t is undefined; 1.0 gives 32768 and is clamped to 32767.
      double v = std::trunc((double)reference[i] * 32768.0);
      int16_t expected = (int16_t)std::clamp(v, -32768.0, 32767.0);
      ASSERT_EQ(got[i], expected) << "sample " << i;
    }
  }
}

// RF64 by ffmpeg: its "data" size field is 0xFFFFFFFF, the size is in "ds64".
TEST(SoundConvertWav, Rf64EqualsFfmpegDecode) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("ffmpeg -v error -f lavfi -i 'sine=f=440:d=0.1:sample_rate=32000' -ac 2 -c:a pcm_s16le "
                         "-rf64 always r.wav"));
  ASSERT_TRUE(folder.Run("ffmpeg -v error -i r.wav -f s16le -c:a pcm_s16le ref.raw"));
  Bytes file = folder.Read("r.wav");
  // Guards the test's premise: with a plain RIFF header the 64-bit size would not be exercised.
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
  Conversion conversion(file);
  ASSERT_EQ(conversion.Result(), 0);
  WaveFormat format;
  Bytes pcm;
  ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
  EXPECT_EQ(format.Channels, 2);
  EXPECT_EQ(format.SamplesPerSec, 32000u);
  Bytes reference = folder.Read("ref.raw");
  EXPECT_EQ(pcm.size(), reference.size());
  EXPECT_EQ(pcm, reference);
}

// Format tag 2 is ADPCM, which the WAVE reader does not decode. With the platform decoders left
// out nobody else takes the file, so set-up fails. The stream must be back at offset 0 by then,
// because a decoder tried after the reader has to see the file from its first byte.
TEST(SoundConvertWav, CompressedTagIsHandedOnFromOffsetZero) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(2, 1, 8000, 256, 4, true));
  AppendChunk(chunks, "data", Bytes(512, 0));
  Bytes file = RiffFile(chunks);
  Conversion conversion(file, kNoPlatformDecoders);
  EXPECT_EQ(conversion.Result(), -1);
  EXPECT_EQ(conversion.StreamPosition(), 0);
}

// In a 16-byte "fmt " the stated bits are overruled by the frame size: 4 bytes over 2 channels are
// 2 bytes a sample, so 16 bits come out although the header says 8.
TEST(SoundConvertWav, SixteenByteFmtTakesBitsFromBlockAlign) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(1, 2, 8000, 4, 8));  // says 8 bits, frames of 4 bytes
  AppendChunk(chunks, "data", Bytes(40, 1));
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  EXPECT_EQ(conversion.State()->OutputFormat.BitsPerSample, 16);
  EXPECT_EQ(conversion.State()->OutputFormat.ExtraSize, 0);
}

// The counterpart with the extra-size field present: 16 bits and a 2-byte frame come out as the
// header states them.
TEST(SoundConvertWav, EighteenBytePcmFmtKeepsItsFields) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(1, 1, 8000, 2, 16, true));
  AppendChunk(chunks, "data", Bytes(40, 1));
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  EXPECT_EQ(conversion.State()->OutputFormat.BitsPerSample, 16);
  EXPECT_EQ(conversion.State()->OutputFormat.BlockAlign, 2);
}

// Four values cover both clamps and the direction of truncation. 1.5 and -1.5 scale to 49152 and
// -49152 and hit the limits; 0.99999 scales to about 32767.67 and gives 32767; -0.00002 scales to
// about -0.66 and must give 0, where rounding would give -1.
TEST(SoundConvertWav, FloatClampsAndTruncates) {
  Bytes samples;
  const float values[] = {1.5f, -1.5f, 0.99999f, -0.00002f};
  for (int frame = 0; frame < 1000; frame++)
    for (int channel = 0; channel < 2; channel++) {
      // Samples are interleaved, so even frames carry 1.5 and -1.5 and odd frames the other two
      // values. The expected array can therefore be indexed by i % 4 over the whole output.
      float v = values[(frame * 2 + channel) % 4];
      uint8_t raw[4];
      memcpy(raw, &v, 4);
      samples.insert(samples.end(), raw, raw + 4);
    }
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(3, 2, 44100, 8, 32, true));
  AppendChunk(chunks, "data", samples);
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  // The decoded size counts output bytes: 1000 frames of 2 channels are 8000 bytes of float but
  // 4000 bytes of 16-bit PCM.
  EXPECT_EQ(SoundConvert_DecodedSize(conversion.State()), 4000);
  WaveFormat format;
  Bytes pcm;
  ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
  ASSERT_EQ(pcm.size(), 4000u);
  std::vector<int16_t> got = AsInt16(pcm);
  const int16_t expected[] = {32767, -32768, 32767, 0};
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i % 4]) << i;
}

// With 4-byte frames, 1001 bytes hold 250 whole frames. The stray last byte is dropped from both
// the data size and the decoded size, so a reader never gets part of a frame.
TEST(SoundConvertWav, OddDataChunkIsCutToWholeFrames) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(1, 2, 44100, 4, 16));
  AppendChunk(chunks, "data", Bytes(1001, 7));
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  EXPECT_EQ(conversion.State()->DataSize, 1000);
  EXPECT_EQ(SoundConvert_DecodedSize(conversion.State()), 1000);
}

// The loop has to be found on either side of the data chunk. For the trailing case the chunk walk
// must also step over the pad byte behind the 801 data bytes, or it would look for the next chunk
// name one byte too early. A 36-byte smpl has no room for a loop entry and counts as no loop.
TEST(SoundConvertWav, SmplLoopBeforeOrAfterDataAndShortSmpl) {
  struct Case {
    const char* name;
    bool before;
    bool withLoop;
    int64_t start, end;
  } cases[] = {{"after data", false, true, 100, 300},
               {"before data", true, true, 100, 300},
               {"36-byte smpl", false, false, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chunks;
    AppendChunk(chunks, "fmt ", FmtContents(1, 1, 8000, 2, 16));
    if (c.before) AppendChunk(chunks, "smpl", SmplContents(100, 300, c.withLoop));
    AppendChunk(chunks, "data", Bytes(801, 3));  // odd: a pad byte follows
    if (!c.before) AppendChunk(chunks, "smpl", SmplContents(100, 300, c.withLoop));
    Conversion conversion(RiffFile(chunks));
    ASSERT_EQ(conversion.Result(), 0);
    // Neither 5 is an expected result, so the checks below show that both outputs are written even
    // when the call returns -1.
    int64_t start = 5, end = 5;
    EXPECT_EQ(SoundConvert_GetLoopArea(conversion.State(), &start, &end), c.start >= 0 ? 0 : -1);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    // The sum is the RIFF header (12), the "fmt " chunk (8 + 16), the smpl chunk if it comes first
    // (8 + 60) and the data chunk's header (8), so 112 or 44. A smpl chunk behind the data is read
    // during set-up too, yet the stream has to end up at the first sample.
    EXPECT_EQ(conversion.StreamPosition(), c.before ? 12 + 24 + 68 + 8 : 12 + 24 + 8);  // at the data
  }
}

// A seek to a target close to the current position succeeds without moving anything. Frames are 4
// bytes here, so samples 3 and 4, at 12 and 16 bytes, are the nearest targets on each side of the
// limit. After the seek to sample 3 the output position is still 0, so the next run would deliver
// from sample 0.
TEST(SoundConvertWav, SeeksWithin15BytesAreSkipped) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(1, 2, 8000, 4, 16));
  AppendChunk(chunks, "data", Bytes(4000, 9));
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  const int64_t dataStart = 12 + 24 + 8;
  EXPECT_EQ(SoundConvert_SeekSample(conversion.State(), 0), 0);
  EXPECT_EQ(conversion.StreamPosition(), dataStart);
  EXPECT_EQ(SoundConvert_SeekSample(conversion.State(), 3), 0);  // 12 bytes away
  EXPECT_EQ(conversion.StreamPosition(), dataStart);
  EXPECT_EQ(conversion.State()->OutputPosition, 0u);
  EXPECT_EQ(SoundConvert_SeekSample(conversion.State(), 4), 0);  // 16 bytes away
  EXPECT_EQ(conversion.StreamPosition(), dataStart + 16);
  EXPECT_EQ(conversion.State()->OutputPosition, 16u);
}

// Follows the end flag through a 400-byte sound. A run of 300 leaves it clear, the next gets only
// the remaining 100 bytes and sets it, and a further run delivers nothing. Seeking to sample 50,
// byte 100, clears the flag and makes 300 bytes available again.
TEST(SoundConvertWav, RunPastTheEndSetsTheEndFlagUntilASeek) {
  Bytes data(400);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
  Bytes chunks;
  AppendChunk(chunks, "fmt ", FmtContents(1, 1, 8000, 2, 16));
  AppendChunk(chunks, "data", data);
  Conversion conversion(RiffFile(chunks));
  ASSERT_EQ(conversion.Result(), 0);
  SoundConvertState* state = conversion.State();
  Bytes out(1000);
  EXPECT_EQ(SoundConvert_Run(state, out.data(), 300), 300u);
  EXPECT_EQ(SoundConvert_IsAtEnd(state), 0);
  EXPECT_EQ(SoundConvert_Run(state, out.data(), 300), 100u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(data.begin() + 300, data.end()));
  EXPECT_EQ(SoundConvert_IsAtEnd(state), 1);
  EXPECT_EQ(SoundConvert_Run(state, out.data(), 300), 0u);
  EXPECT_EQ(SoundConvert_SeekSample(state, 50), 0);
  EXPECT_EQ(SoundConvert_IsAtEnd(state), 0);
  EXPECT_EQ(SoundConvert_Run(state, out.data(), 1000), 300u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), Bytes(data.begin() + 100, data.end()));
  EXPECT_EQ(SoundConvert_Run(state, out.data(), 0), 0u);
}

// A zeroed state stands for one on which set-up never succeeded. Release reports failure and a run
// delivers 0 bytes, so neither call needs a decoder to be present.
TEST(SoundConvert, ReleaseOnUnsetStateFails) {
  SoundConvertState state;
  memset(&state, 0, sizeof state);
  EXPECT_EQ(SoundConvert_Release(&state), -1);
  Bytes out(4);
  EXPECT_EQ(SoundConvert_Run(&state, out.data(), 4), 0u);
}

// Each flag takes out one built-in decoder. The platform decoders are skipped as well in the first
// three checks, since one of them might accept the file and hide the effect of the flag.
TEST(SoundConvert, SkipFlagsLeaveDecodersOut) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 -t wavpcm a.wav synth 0.05 sine 440"));
  EXPECT_EQ(Conversion(folder.Read("a.wav"), KV_SOUNDSKIP_RIFFWAVE | kNoPlatformDecoders).Result(), -1);
  ASSERT_TRUE(folder.Run("oggenc -Q -o a.ogg a.wav"));
  EXPECT_EQ(Conversion(folder.Read("a.ogg"), KV_SOUNDSKIP_OGGVORBIS | kNoPlatformDecoders).Result(), -1);
  ASSERT_TRUE(folder.Run("opusenc --quiet a.wav a.opus"));
  EXPECT_EQ(Conversion(folder.Read("a.opus"), KV_SOUNDSKIP_OPUS | kNoPlatformDecoders).Result(), -1);
  // Vorbis and Opus files share the Ogg container, so leaving out the Vorbis decoder must not
  // cause an Opus file to be refused.
  EXPECT_EQ(Conversion(folder.Read("a.opus"), KV_SOUNDSKIP_OGGVORBIS).Result(), 0);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis and Opus
// ---------------------------------------------------------------------------

TEST(SoundConvertOgg, VorbisEqualsOggdec) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 22050 -c 2 -b 16 a.wav synth 0.5 sine 440 sine 660 vol 0.8"));
  ASSERT_TRUE(folder.Run("oggenc -Q -o a.ogg a.wav"));
  // The options ask for headerless, signed, little-endian 16-bit samples, the same layout as the
  // converter's output, which allows a byte-for-byte comparison.
  ASSERT_TRUE(folder.Run("oggdec -Q -R -b 16 -e 0 -s 1 -o ref.raw a.ogg"));
  Conversion conversion(folder.Read("a.ogg"));
  ASSERT_EQ(conversion.Result(), 0);
  EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_OGGVORBIS);
  WaveFormat format;
  Bytes pcm;
  ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
  EXPECT_EQ(format.FormatTag, 1);
  EXPECT_EQ(format.Channels, 2);
  EXPECT_EQ(format.SamplesPerSec, 22050u);
  EXPECT_EQ(format.BitsPerSample, 16);
  EXPECT_EQ(format.BlockAlign, 4);
  EXPECT_EQ(format.AvgBytesPerSec, 22050u * 4);
  Bytes reference = folder.Read("ref.raw");
  EXPECT_EQ(SoundConvert_DecodedSize(conversion.State()), (int64_t)reference.size());
  EXPECT_EQ(pcm, reference);
}

// The 16-bit decode is the float decode rounded (opusfile's dither is off):
// within 2 LSB RMS of opusdec's float decode.
double RmsAgainst(const std::vector<int16_t>& got, const std::vector<float>& reference) {
  // The reference is scaled by 32768 so that the result is in 16-bit steps. The caller must have
  // checked that both lengths match, because got's length drives the index; an empty got divides 0
  // by 0 and gives NaN, which fails the less-than check.
  double sum = 0;
  for (size_t i = 0; i < got.size(); i++) {
    double d = got[i] - (double)reference[i] * 32768.0;
    sum += d * d;
  }
  return std::sqrt(sum / (double)got.size());
}

TEST(SoundConvertOgg, OpusWithinTwoLsbOfTheFloatDecodeAndSizedAt48k) {
  SoundFolder folder;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ASSERT_TRUE(folder.Run("sox -n -r 44100 -c " + std::to_string(channels) +
                           " -b 16 a.wav synth 1 sine 440 sine 550 vol 0.5"));
    ASSERT_TRUE(folder.Run("opusenc --quiet a.wav a.opus"));
    // Fixing the rate at 48000 gives the reference the same number of samples as the converter's
    // output, so the two can be compared one to one.
    ASSERT_TRUE(folder.Run("opusdec --quiet --float --rate 48000 a.opus ref.f32"));
    Conversion conversion(folder.Read("a.opus"));
    ASSERT_EQ(conversion.Result(), 0);
    EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_OPUS);
    // Opus decodes at 48 kHz whatever the source rate was, so one second of the 44,100 Hz input
    // becomes 48000 samples of 2 bytes for each channel.
    EXPECT_EQ(SoundConvert_DecodedSize(conversion.State()), 96000 * channels);
    WaveFormat format;
    Bytes pcm;
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_EQ(format.SamplesPerSec, 48000u);
    EXPECT_EQ(format.Channels, channels);
    EXPECT_EQ(format.BlockAlign, 2 * channels);
    std::vector<int16_t> got = AsInt16(pcm);
    std::vector<float> reference = AsFloat(folder.Read("ref.f32"));
    ASSERT_EQ(got.size(), reference.size());
    EXPECT_LT(RmsAgainst(got, reference), 2.0);
  }
}

// A chained stream whose second link has other channels ends with the first.
TEST(SoundConvertOgg, ChainedLinkWithOtherChannelsEndsTheData) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 22050 -c 2 -b 16 a.wav synth 0.3 sine 440"));
  ASSERT_TRUE(folder.Run("sox -n -r 22050 -c 1 -b 16 b.wav synth 0.3 sine 660"));
  // The two streams get different serial numbers because the links of a chained Ogg file must not
  // share one. Joining the files end to end then makes a valid chain.
  ASSERT_TRUE(folder.Run("oggenc -Q -s 1 -o a.ogg a.wav && oggenc -Q -s 2 -o b.ogg b.wav"));
  ASSERT_TRUE(folder.Run("oggdec -Q -R -o ref.raw a.ogg"));
  Bytes chain = folder.Read("a.ogg"), second = folder.Read("b.ogg");
  chain.insert(chain.end(), second.begin(), second.end());
  Conversion conversion(chain);
  ASSERT_EQ(conversion.Result(), 0);
  WaveFormat format;
  Bytes pcm;
  ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
  EXPECT_EQ(format.Channels, 2);
  // The format is reported once for the whole sound, so mono samples from the second link could
  // not be delivered under the stereo header. The output has to be exactly the first link's
  // decode.
  EXPECT_EQ(pcm, folder.Read("ref.raw"));
}

TEST(SoundConvertOgg, VorbisLoopCommentTable) {
  // The rules the table pins down: the end is start plus length; a missing or zero length runs the
  // loop to the end of the file; a length alone starts at 0; of repeated LOOPSTART comments the
  // last counts; lower-case names are not recognised. Without a loop both values are -1, which is
  // why the marker for the file's length is -2.
  struct Case {
    const char* comments;
    int64_t start, end;  // end -2: the file's length
  } cases[] = {
      {"-c LOOPSTART=1000 -c LOOPLENGTH=500", 1000, 1500},
      {"-c LOOPSTART=1000", 1000, -2},
      {"-c LOOPLENGTH=500", 0, 500},
      {"-c LOOPSTART=1000 -c LOOPLENGTH=0", 1000, -2},
      {"-c LOOPSTART=10 -c LOOPSTART=1000 -c LOOPLENGTH=500", 1000, 1500},
      {"-c loopstart=1000", -1, -1},
      {"", -1, -1},
  };
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 0.5 sine 440"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comments);
    ASSERT_TRUE(folder.Run(std::string("oggenc -Q ") + c.comments + " -o a.ogg a.wav"));
    Conversion conversion(folder.Read("a.ogg"));
    ASSERT_EQ(conversion.Result(), 0);
    int64_t start = 0, end = 0;
    int result = SoundConvert_GetLoopArea(conversion.State(), &start, &end);
    EXPECT_EQ(result, c.start >= 0 ? 0 : -1);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end == -2 ? 4000 : c.end);  // 0.5 s at 8,000 Hz
  }
}

// Opens a memory stream over the bytes and wraps it for calls that take a StreamInterface. *memory
// and the data field are the same handle, so the caller closes it once, through either.
StreamInterface MemoryStreamOf(const Bytes& bytes, MemoryStreamData** memory) {
  *memory = MemoryStream_Open(bytes.data(), (int64_t)bytes.size());
  StreamInterface s;
  s.ops = *GetMemoryStreamOps();
  s.data = (uint64_t)*memory;
  return s;
}

TEST(SoundConvertOgg, CommentQueries) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 0.1 sine 440"));
  ASSERT_TRUE(folder.Run("oggenc -Q -c ARTIST=someone -c TITLE=0123456789abcdef -o a.ogg a.wav"));
  Bytes file = folder.Read("a.ogg");
  MemoryStreamData* memory;
  StreamInterface stream = MemoryStreamOf(file, &memory);
  int count = GetOggCommentNum(&stream);
  EXPECT_GE(count, 2);  // oggenc adds its own ENCODER comment as well

  char name[16], value[16];
  // Counting the matches avoids relying on the order of the comments, as the encoder's own one may
  // come anywhere among them.
  int found = 0;
  for (int i = 0; i < count; i++) {
    // The queries share one stream and its position, so it goes back to the start before each of
    // them.
    MemoryStream_Seek(stream.data, 0, 0);
    // Filling with 'x' makes sure no zero byte is left over from before: the name compares equal
    // only if the call itself wrote the terminator.
    memset(name, 'x', sizeof name);
    memset(value, 'x', sizeof value);
    ASSERT_EQ(GetOggComment(&stream, i, name, 16, value, 16), 0);
    if (strcmp(name, "ARTIST") == 0) {
      EXPECT_STREQ(value, "someone");
      found++;
    }
    if (strcmp(name, "TITLE") == 0) {  // fills the value buffer exactly: no terminator
      EXPECT_EQ(std::string(value, 16), "0123456789abcdef");
      found++;
    }
  }
  EXPECT_EQ(found, 2);
  MemoryStream_Seek(stream.data, 0, 0);
  // Valid indexes run from 0 to count - 1, so the values just outside on both sides are refused.
  EXPECT_EQ(GetOggComment(&stream, -1, name, 16, value, 16), -1);
  MemoryStream_Seek(stream.data, 0, 0);
  EXPECT_EQ(GetOggComment(&stream, count, name, 16, value, 16), -1);
  MemoryStream_Close(stream.data);

  // Zero bytes contain no "OggS" page mark, so both queries must fail rather than report an empty
  // comment list.
  Bytes notOgg(100, 0);
  stream = MemoryStreamOf(notOgg, &memory);
  EXPECT_EQ(GetOggCommentNum(&stream), -1);
  EXPECT_EQ(GetOggComment(&stream, 0, name, 16, value, 16), -1);
  MemoryStream_Close(stream.data);
}

// Sample 1000 of a mono 16-bit sound lies at byte 2000. The match with the full decode shows that
// the seek lands on the exact sample and not on the start of the Ogg page around it.
TEST(SoundConvertOgg, VorbisSeekAndRunDeliverFromTheSample) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 0.5 sine 440"));
  ASSERT_TRUE(folder.Run("oggenc -Q -o a.ogg a.wav"));
  ASSERT_TRUE(folder.Run("oggdec -Q -R -o ref.raw a.ogg"));
  Bytes reference = folder.Read("ref.raw");
  Conversion conversion(folder.Read("a.ogg"));
  ASSERT_EQ(conversion.Result(), 0);
  EXPECT_EQ(SoundConvert_SeekSample(conversion.State(), 1000), 0);
  Bytes out(200);
  ASSERT_EQ(SoundConvert_Run(conversion.State(), out.data(), out.size()), out.size());
  EXPECT_EQ(out, Bytes(reference.begin() + 2000, reference.begin() + 2200));
}

// ---------------------------------------------------------------------------
// Damaged and hostile input: -1, or a sound cut short, never a read past
// the input (the sanitizer build watches) or a hang.
// ---------------------------------------------------------------------------

struct BadCase {
  const char* name;
  Bytes file;
  int64_t maxBytes;  // -1: set-up must fail; else at most this much PCM
};

// Wraps the given "fmt " contents in an otherwise well-formed file, so that a refusal can be put
// down to the format fields.
Bytes WavWithFmt(const Bytes& fmt, size_t dataBytes = 64) {
  Bytes chunks;
  AppendChunk(chunks, "fmt ", fmt);
  AppendChunk(chunks, "data", Bytes(dataBytes, 5));
  return RiffFile(chunks);
}

// Runs one case with the built-in decoders only. A negative limit demands that set-up fails. With
// any other limit a refusal at set-up or a failed decode is accepted too, and only delivering more
// than the limit is an error.
void CheckBad(const BadCase& c) {
  SCOPED_TRACE(c.name);
  Conversion conversion(c.file, kNoPlatformDecoders);
  if (c.maxBytes < 0) {
    EXPECT_EQ(conversion.Result(), -1);
    return;
  }
  if (conversion.Result() != 0) return;
  WaveFormat format;
  Bytes pcm;
  if (conversion.DecodeAll(&format, &pcm)) {
    EXPECT_LE((int64_t)pcm.size(), c.maxBytes);
  }
}

TEST(SoundConvertBadInput, RiffWaveTable) {
  Bytes good = WavWithFmt(FmtContents(1, 2, 8000, 4, 16), 400);
  // Cuts 150 of the 400 data bytes while the chunk header still announces 400, so at most 250 may
  // come out.
  Bytes truncated(good.begin(), good.begin() + good.size() - 150);
  Bytes huge = good;
  // Offset 40 is the data chunk's size field: 12 bytes of RIFF header, 24 of "fmt " chunk and 4 of
  // chunk name. The value is far beyond the 400 bytes present and would be negative if taken as a
  // signed 32-bit number.
  PutLE32(huge, 12 + 24 + 4, 0xFFFFFFF0u);
  Bytes pastEnd;
  // The last argument replaces the size written in the chunk header, so this chunk announces far
  // more than its 4 bytes.
  AppendChunk(pastEnd, "LIST", Bytes(4, 0), 0x7FFFFFF0);
  pastEnd = RiffFile(pastEnd);
  Bytes fmtPastEnd;
  AppendChunk(fmtPastEnd, "fmt ", FmtContents(1, 2, 8000, 4, 16), 5000);
  fmtPastEnd = RiffFile(fmtPastEnd);
  Bytes noData;
  AppendChunk(noData, "fmt ", FmtContents(1, 2, 8000, 4, 16));
  noData = RiffFile(noData);
  Bytes notWave = good;
  notWave[8] = 'X';
  Bytes short14 = FmtContents(1, 2, 8000, 4, 16);
  // Fourteen bytes end just before the bits-per-sample field, short of the smallest PCM format.
  short14.resize(14);
  Bytes smplPastEnd = good;
  AppendChunk(smplPastEnd, "smpl", Bytes(20, 0), 0x7FFFFFFF);

  // Some of the refusals rest on arithmetic. A 2-byte frame for 4 channels leaves half a byte a
  // sample; two 32-bit float channels need 8 bytes but the frame says 4; and the huge rate times
  // its frame size does not fit in 32 bits.
  const BadCase cases[] = {
      {"0 bytes", {}, -1},
      {"RIF", {'R', 'I', 'F'}, -1},
      {"no WAVE", notWave, -1},
      {"truncated data chunk", truncated, 400 - 150},
      {"data size 0xFFFFFFF0", huge, 400},
      {"0 channels", WavWithFmt(FmtContents(1, 0, 8000, 4, 16)), -1},
      {"0 sample rate", WavWithFmt(FmtContents(1, 2, 0, 4, 16)), -1},
      {"0 block align", WavWithFmt(FmtContents(1, 2, 8000, 0, 16)), -1},
      {"block align below channels, 16-byte fmt", WavWithFmt(FmtContents(1, 4, 8000, 2, 16)), -1},
      {"fmt of 14 bytes", WavWithFmt(short14), -1},
      {"tag 3 with 8 bits", WavWithFmt(FmtContents(3, 1, 8000, 1, 8, true)), -1},
      {"tag 3 with 64 bits", WavWithFmt(FmtContents(3, 1, 8000, 8, 64, true)), -1},
      {"tag 3 with a short frame", WavWithFmt(FmtContents(3, 2, 8000, 4, 32, true)), -1},
      {"extensible", WavWithFmt(FmtContents(0xFFFE, 2, 8000, 4, 16, true)), -1},
      {"chunk past the end", pastEnd, -1},
      {"fmt past the end", fmtPastEnd, -1},
      {"no data chunk", noData, -1},
      {"smpl past the end", smplPastEnd, 400},
      {"huge rate", WavWithFmt(FmtContents(1, 2, 0x7FFFFFFF, 4000, 16)), -1},
  };
  for (const BadCase& c : cases) CheckBad(c);
}

TEST(SoundConvertBadInput, OggTable) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 1 sine 440"));
  ASSERT_TRUE(folder.Run("oggenc -Q -o a.ogg a.wav"));
  ASSERT_TRUE(folder.Run("opusenc --quiet a.wav a.opus"));
  Bytes ogg = folder.Read("a.ogg");
  Bytes opus = folder.Read("a.opus");
  // The most that one second of mono can decode to. The Opus limit uses 48 kHz although the source
  // has 8 kHz, since that is the rate Opus decodes at.
  const int64_t vorbisBytes = 8000 * 2, opusBytes = 48000 * 2;

  Bytes cutMidPage(ogg.begin(), ogg.begin() + ogg.size() * 2 / 3);
  Bytes badCrc = ogg;
  // XOR with a nonzero value is certain to change the byte, so the checksum of the page it lies in
  // no longer matches.
  badCrc[badCrc.size() / 2] ^= 0x55;
  Bytes opusCut(opus.begin(), opus.begin() + opus.size() / 2);
  // The first page is 47 bytes long: a 27-byte page header, one segment length and the 19 bytes of
  // OpusHead. Forty bytes therefore end inside the identification header.
  Bytes shortOpusHead(opus.begin(), opus.begin() + 40);  // inside the OpusHead page
  Bytes opusBadCrc = opus;
  opusBadCrc[opus.size() * 3 / 4] ^= 0x55;
  // Fifty-eight bytes are exactly the first Vorbis page: 27 of page header, one segment length and
  // the 30-byte identification header. The comment and setup headers that a decoder also needs are
  // absent, so set-up has to fail.
  Bytes headerOnly(ogg.begin(), ogg.begin() + 58);

  const BadCase cases[] = {
      {"vorbis cut mid-page", cutMidPage, vorbisBytes},
      {"vorbis bad CRC", badCrc, vorbisBytes},
      {"vorbis first page only", headerOnly, -1},
      {"opus cut", opusCut, opusBytes},
      {"opus short header", shortOpusHead, -1},
      {"opus bad CRC", opusBadCrc, opusBytes},
  };
  for (const BadCase& c : cases) CheckBad(c);
}

}  // namespace
