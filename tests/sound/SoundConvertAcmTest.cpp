// The sound converter's Audio Compression Manager decoder: MP3 files scanned
// and decoded frame by frame, compressed RIFF WAVE (ADPCM, G.711), the frame
// scan's edge cases and the pre-roll. Files come from sox, lame and ffmpeg;
// the references are ffmpeg's and sox's decodes of the same files.
#include <algorithm>

#include "SoundConvertTestSupport.h"
#include "SoundTestSupport.h"

using namespace kvconvtest;

namespace {

// Starts the converter's platform before a test and ends it afterwards. The API table is set up
// first. If the start fails, the ASSERT makes the test body be skipped, while TearDown still runs.
class AcmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    ASSERT_EQ(SoundConvert_StartPlatform(), 0);
  }
  void TearDown() override { SoundConvert_EndPlatform(); }
};

// A test signal of a few seconds with tones and noise.
bool MakeWav(const SoundFolder& folder, const char* name, int rate, int channels, double seconds) {
  // -R keeps sox's random numbers the same from run to run, so the noise and the files encoded
  // from it can be repeated. The tone sweeps from 300 to 2000 Hz.
  return folder.Run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + name +
                    " synth " + std::to_string(seconds) + " sine 300-2000 pinknoise vol 0.4");
}

// MPEG frames as ffprobe counts them (files without lame's info frame).
int64_t FfprobeFrames(const SoundFolder& folder, const char* name) {
  // csv=p=0 leaves just the bare number in the output, which atoll can read.
  std::string command = "ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets "
                        "-of csv=p=0 '" + (folder / name) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[64] = {0};
  bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  // -1 stands for a pipe that didn't open or printed nothing. The caller asserts more than one
  // frame, so that ends its test instead of giving a wrong expected size.
  return read ? std::atoll(line) : -1;
}

// The offset of b within a (in samples) at which they agree best, searched
// over the first `range` samples of a.
size_t BestOffset(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t range, size_t step) {
  size_t best = 0;
  int64_t bestError = INT64_MAX;
  // The window is at most half of b and starts a quarter of the way in, so it ends by three
  // quarters and stays inside b.
  size_t window = std::min<size_t>(4000, b.size() / 2);
  size_t from = b.size() / 4;
  // The sum of absolute differences is taken at offsets 0, step, 2 x step and so on, and the
  // smallest sum wins, the earlier one on a tie. With step equal to the channel count, left is
  // compared with left.
  for (size_t d = 0; d <= range; d += step) {
    // A larger offset would reach even further past the end of a, so the search can stop here.
    if (d + from + window > a.size()) break;
    int64_t error = 0;
    for (size_t i = from; i < from + window; i++) error += std::abs(a[d + i] - b[i]);
    if (error < bestError) bestError = error, best = d;
  }
  return best;
}

}  // namespace

TEST_F(AcmTest, Mp3DecodesWithinTwoOfFfmpegAndCountsWholeFrames) {
  struct Case {
    const char* name;
    int rate, channels;
    const char* lame;
    // An MPEG-1 Layer III frame holds 1152 samples per channel. At the lower rates of MPEG-2, such
    // as 22,050 Hz, it holds 576.
    int samplesPerFrame;
  } cases[] = {
      {"cbr", 44100, 2, "-b 128", 1152},
      {"vbr", 44100, 2, "-V 4", 1152},
      {"mpeg2", 22050, 1, "-b 32", 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFolder folder;
    ASSERT_TRUE(MakeWav(folder, "a.wav", c.rate, c.channels, 3.0));
    // -t leaves out lame's info frame, so ffprobe's count covers the whole of a.mp3. The second
    // file is made without -t, to see how the converter counts that extra frame.
    ASSERT_TRUE(folder.Run(std::string("lame --quiet -t ") + c.lame + " a.wav a.mp3"));
    ASSERT_TRUE(folder.Run(std::string("lame --quiet ") + c.lame + " a.wav tagged.mp3"));
    ASSERT_TRUE(folder.Run("ffmpeg -v error -i a.mp3 -f s16le -acodec pcm_s16le ref.raw"));
    int64_t frames = FfprobeFrames(folder, "a.mp3");
    ASSERT_GT(frames, 1);
    // lame's info frame (when its frames have room for it) is a silent frame of full length.
    Bytes taggedFile = folder.Read("tagged.mp3");
    // Whether lame wrote the info frame is seen from the file sizes: the two encodes differ by
    // nothing but -t.
    int64_t infoFrames = taggedFile.size() != folder.Read("a.mp3").size() ? 1 : 0;
    Conversion tagged(taggedFile);
    ASSERT_EQ(tagged.Result(), 0);
    // Frames x samples x channels x 2 bytes: a stereo MPEG-1 frame comes to 1152 x 2 x 2 = 4608
    // bytes, a mono MPEG-2 frame to 576 x 2 = 1152.
    EXPECT_EQ(SoundConvert_DecodedSize(tagged.State()), (frames + infoFrames) * c.samplesPerFrame * c.channels * 2);

    Conversion conversion(folder.Read("a.mp3"));
    ASSERT_EQ(conversion.Result(), 0);
    EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_ACM);
    WaveFormat format;
    Bytes pcm;
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_EQ(format.FormatTag, 1);
    EXPECT_EQ(format.Channels, c.channels);
    EXPECT_EQ(format.SamplesPerSec, (uint32_t)c.rate);
    EXPECT_EQ(format.BitsPerSample, 16);
    int64_t expected = frames * c.samplesPerFrame * c.channels * 2;
    EXPECT_EQ(SoundConvert_DecodedSize(conversion.State()), expected);
    EXPECT_EQ((int64_t)pcm.size(), expected);

    std::vector<int16_t> ours = AsInt16(pcm), reference = soundtest::ReadInt16(folder / "ref.raw");
    ASSERT_GT(reference.size(), 1000u);
    // The two decoders need not begin at the same sample, so the reference is lined up first,
    // within the first 4000 frames of our output.
    size_t offset = BestOffset(ours, reference, (size_t)(4000 * c.channels), (size_t)c.channels);
    // Keeps ours[offset + i] inside the vector in the loop below, and shows that the whole
    // reference has a counterpart in our output.
    ASSERT_LE(offset + reference.size(), ours.size());
    int worst = 0;
    // The alignment looked at one window; this compares the reference from its first sample to its
    // last.
    for (size_t i = 0; i < reference.size(); i++) worst = std::max(worst, std::abs(ours[offset + i] - reference[i]));
    EXPECT_LE(worst, 2) << "offset " << offset / c.channels;
  }
}

TEST_F(AcmTest, AdpcmAndG711EqualSoxDecode) {
  const char* encodings[] = {"ms-adpcm", "ima-adpcm", "a-law", "u-law"};
  for (const char* encoding : encodings) {
    for (int channels = 1; channels <= 2; channels++) {
      SCOPED_TRACE(std::string(encoding) + " " + std::to_string(channels));
      SoundFolder folder;
      ASSERT_TRUE(MakeWav(folder, "a.wav", 22050, channels, 1.3));
      ASSERT_TRUE(folder.Run(std::string("sox a.wav -e ") + encoding + " c.wav"));
      // Raw output has no header, so the file can be compared byte for byte with the decoded PCM.
      ASSERT_TRUE(folder.Run("sox c.wav -t raw -e signed -b 16 ref.raw"));
      Conversion conversion(folder.Read("c.wav"));
      ASSERT_EQ(conversion.Result(), 0);
      EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_ACM);
      WaveFormat format;
      Bytes pcm;
      ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
      EXPECT_EQ(format.Channels, channels);
      EXPECT_EQ(format.BitsPerSample, 16);
      // The size given in advance is checked as an upper bound here. The exact length follows from
      // the comparison with ref.raw.
      EXPECT_GE(SoundConvert_DecodedSize(conversion.State()), (int64_t)pcm.size());
      EXPECT_EQ(pcm, folder.Read("ref.raw"));
    }
  }
}

TEST_F(AcmTest, TruncatedAdpcmBlockShortensTheSound) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 22050, 2, 0.5));
  ASSERT_TRUE(folder.Run("sox a.wav -e ms-adpcm c.wav"));
  Bytes file = folder.Read("c.wav");
  // The size fields in the header still give the full length, so the converter has to cope with
  // 300 bytes that aren't there. What it does decode must be the beginning of the whole sound.
  Bytes cut(file.begin(), file.end() - 300);
  Conversion whole(file), shortened(cut);
  ASSERT_EQ(shortened.Result(), 0);
  WaveFormat format;
  Bytes a, b;
  ASSERT_TRUE(whole.DecodeAll(&format, &a));
  ASSERT_TRUE(shortened.DecodeAll(&format, &b));
  EXPECT_LT(b.size(), a.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin()));
}

TEST_F(AcmTest, BextBeforeFmtOpensAnotherChunkThereDoesNot) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 8000, 1, 0.2));
  ASSERT_TRUE(folder.Run("sox a.wav -e ima-adpcm c.wav"));
  Bytes file = folder.Read("c.wav");
  // Insert a chunk right after "WAVE".
  auto withChunk = [&](const char* id) {
    Bytes chunk;
    AppendChunk(chunk, id, Bytes(10, 'x'));
    // The first 12 bytes are "RIFF", the size and "WAVE", so the new chunk lands in front of "fmt
    // ".
    Bytes out(file.begin(), file.begin() + 12);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + 12, file.end());
    // The RIFF size at offset 4 counts what follows the first eight bytes. It must grow with the
    // inserted chunk, or the file would be refused or cut for another reason than the one tested.
    PutLE32(out, 4, (uint32_t)(out.size() - 8));
    return out;
  };
  // With these two decoders left out, neither can open the LIST file in ACM's place and hide the
  // refusal.
  const int onlyAcm = KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;
  EXPECT_EQ(Conversion(withChunk("bext"), onlyAcm).Result(), 0);
  EXPECT_EQ(Conversion(withChunk("LIST"), onlyAcm).Result(), -1);
}

TEST_F(AcmTest, SkipFlag08LeavesMp3ToTheScanAndCompressedWaveToOthers) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 22050, 1, 0.3));
  ASSERT_TRUE(folder.Run("lame --quiet -b 32 a.wav a.mp3 && sox a.wav -e a-law c.wav"));
  // KV_SOUNDSKIP_ACM by itself stops the a-law file but not the MP3, which is still opened with
  // DecoderKind ACM. The MP3 is refused once KV_SOUNDSKIP_ACM_MP3 is added.
  const int skip = KV_SOUNDSKIP_ACM | KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;
  Conversion mp3(folder.Read("a.mp3"), skip);
  ASSERT_EQ(mp3.Result(), 0);
  EXPECT_EQ(mp3.State()->DecoderKind, KV_SOUNDDECODER_ACM);
  EXPECT_EQ(Conversion(folder.Read("c.wav"), skip).Result(), -1);
  EXPECT_EQ(Conversion(folder.Read("a.mp3"), skip | KV_SOUNDSKIP_ACM_MP3).Result(), -1);
}

TEST_F(AcmTest, FrameScanEdgeCases) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 44100, 2, 0.5));
  // The same sound at another sample rate, so that joining the two MP3s gives a change of rate in
  // mid-file.
  ASSERT_TRUE(folder.Run("sox a.wav -r 48000 b.wav"));
  ASSERT_TRUE(folder.Run("lame --quiet -t -b 128 a.wav a.mp3 && lame --quiet -t -b 128 b.wav b.mp3"));
  Bytes a = folder.Read("a.mp3"), b = folder.Read("b.mp3");
  const int skip = KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;
  Conversion plain(a, skip);
  ASSERT_EQ(plain.Result(), 0);
  int64_t plainSize = SoundConvert_DecodedSize(plain.State());

  // An ID3 tag of size bytes 0 0 2 1: the frames start at 2 x 128 + 1 + 10.
  Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
  // Fills the tag up to its stated length: 10 header bytes and 257 bytes of body.
  tagged.resize(267, 0);
  tagged.insert(tagged.end(), a.begin(), a.end());
  Conversion id3(tagged, skip);
  ASSERT_EQ(id3.Result(), 0);
  EXPECT_EQ(id3.State()->DataStart, 267);
  EXPECT_EQ(SoundConvert_DecodedSize(id3.State()), plainSize);

  // A trailing ID3v1 block is left out of the data.
  Bytes trailed = a;
  // The filler 0xFF is also the byte that an MPEG frame sync starts with, so the block must be
  // recognised by its "TAG" and not by a lack of sync bytes.
  Bytes tag(128, 0xFF);
  memcpy(tag.data(), "TAG", 3);
  trailed.insert(trailed.end(), tag.begin(), tag.end());
  Conversion v1(trailed, skip);
  ASSERT_EQ(v1.Result(), 0);
  EXPECT_EQ(v1.State()->DataSize, (int64_t)a.size());
  EXPECT_EQ(SoundConvert_DecodedSize(v1.State()), plainSize);

  // 44,100 then 48,000 Hz: opened at the first 48,000 Hz frame; and back: refused.
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  Conversion switched(ab, skip);
  ASSERT_EQ(switched.Result(), 0);
  EXPECT_EQ(switched.State()->DataStart, (int64_t)a.size());
  // The output format comes from the stretch that is decoded, not from the first frame of the
  // file.
  EXPECT_EQ(switched.State()->OutputFormat.SamplesPerSec, 48000u);
  Bytes aba = ab;
  aba.insert(aba.end(), a.begin(), a.end());
  EXPECT_EQ(Conversion(aba, skip).Result(), -1);
}

TEST_F(AcmTest, BadMp3InputFailsOrShortens) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 44100, 2, 0.3));
  ASSERT_TRUE(folder.Run("lame --quiet -t -b 128 a.wav a.mp3"));
  Bytes a = folder.Read("a.mp3");
  const int skip = KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;
  // Returns -1 if the open is refused. Otherwise it decodes to the end, checks that no more PCM
  // came out than was announced, and returns 0.
  auto decodes = [&](const Bytes& file) {
    Conversion conversion(file, skip);
    if (conversion.Result() != 0) return -1;
    WaveFormat format;
    Bytes pcm;
    EXPECT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_LE((int64_t)pcm.size(), SoundConvert_DecodedSize(conversion.State()));
    return 0;
  };
  // A frame header with free-format bitrate: a frame of no length.
  Bytes zero = {0xFF, 0xFB, 0x00, 0x00};
  zero.insert(zero.end(), a.begin(), a.end());
  EXPECT_EQ(decodes(zero), -1);
  // An ID3 tag that claims to run past the end.
  Bytes past = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  past.insert(past.end(), a.begin(), a.end());
  EXPECT_EQ(decodes(past), -1);
  // Garbage: random bytes, and frames with their bodies scrambled.
  srand(7);
  Bytes garbage(20000);
  for (auto& v : garbage) v = (uint8_t)rand();
  // The return value is left alone: such bytes may open or not. What counts is that the call comes
  // back and that the size check inside it holds.
  decodes(garbage);
  Bytes scrambled = a;
  // Starts after the first frame's header, so that one stays whole. Headers further on can be hit.
  for (size_t i = 4; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
  decodes(scrambled);
  // The cut pays no heed to frame boundaries. The frames before it must still open and decode.
  Bytes truncated(a.begin(), a.begin() + (long)a.size() / 2 + 17);
  EXPECT_EQ(decodes(truncated), 0);
}

TEST_F(AcmTest, SeekBackToTheStartPositionSwapsToThePreroll) {
  SoundFolder folder;
  ASSERT_TRUE(MakeWav(folder, "a.wav", 44100, 2, 4.0));
  ASSERT_TRUE(folder.Run("lame --quiet -b 128 a.wav a.mp3"));
  Bytes file = folder.Read("a.mp3");
  Conversion whole(file);
  WaveFormat format;
  Bytes all;
  // One decode from start to end is the reference for the pieces read after the seeks.
  ASSERT_TRUE(whole.DecodeAll(&format, &all));

  Conversion conversion(file);
  ASSERT_EQ(conversion.Result(), 0);
  SoundConvertState* state = conversion.State();
  const int64_t start = 44100;  // one second in
  SoundConvert_SetStartSample(state, start);
  // Two seconds of four-byte frames, 352,800 bytes. The main stream is thus well past the start
  // sample, and the seek below goes backwards.
  Bytes out(4 * 44100 * 2);
  ASSERT_EQ(SoundConvert_Run(state, out.data(), out.size()), out.size());
  AcmDecoder* acm = &state->Decoder.Acm;
  ASSERT_LE((uint64_t)acm->PrerollOutputPosition, (uint64_t)start * 4);
  // The pre-roll has to wait just short of the start: 44100 x 4 = 176,400 bytes, and it may lag by
  // less than 10,240.
  ASSERT_GT((uint64_t)acm->PrerollOutputPosition + 10240, (uint64_t)start * 4);
  int64_t prerollSource = acm->PrerollSourcePosition;
  // Needed for the checks after the seek: a position of at most 2048 can then belong to a new
  // pre-roll but not to the old one.
  ASSERT_GT(prerollSource, 2048);

  // The pre-roll goes on as the main stream and a fresh one starts (it has
  // taken at most one step since).
  ASSERT_EQ(SoundConvert_SeekSample(state, start), 0);
  // The main stream now stands where the pre-roll had got to, or a little further, instead of
  // starting over at 0.
  EXPECT_GE(acm->MainSourcePosition, prerollSource);
  EXPECT_LE(acm->PrerollSourcePosition, 2048);
  Bytes piece(20000);
  ASSERT_EQ(SoundConvert_Run(state, piece.data(), piece.size()), piece.size());
  // PCM after the swap must equal the straight decode from byte 176,400 on, so the jump is exact
  // to the sample.
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), all.begin() + start * 4));

  // Sample 0 restarts the main stream.
  ASSERT_EQ(SoundConvert_SeekSample(state, 0), 0);
  EXPECT_EQ(acm->MainSourcePosition, 0);
  ASSERT_EQ(SoundConvert_Run(state, piece.data(), piece.size()), piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), all.begin()));
}
