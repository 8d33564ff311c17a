// WAV images and saving (files read back by sox), and sound capture on the
// manual driver: the captured file against frames the test computes from
// the pull rules, the sizes of a long capture, and the capture mode switch.
#include <algorithm>
#include <cmath>

#include "KvSoundPlay.h"
#include "SoftSoundTestSupport.h"

namespace soundtest {
namespace {

// Runs soxi through a scratch file in the current folder and strips the line end, so the answer
// compares directly with a number or name. A failed run gives "", which matches none of the
// expected values.
std::string Soxi(const std::string& option, const std::string& path) {
  std::string out = "soxi.txt";
  if (std::system(("soxi " + option + " " + path + " > " + out + " 2>/dev/null").c_str()) != 0) return "";
  std::string text = ReadFile(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Writes the same sine in five sample formats and checks each file three ways: the header as soxi
// reports it, the samples as sox decodes them, and the size and header fields straight from the
// bytes.
TEST_F(SoftSoundTest, SavedFilesReadBackBySoxWithEqualSamples) {
  struct Format {
    int channels, bits, isFloat;
    const char* encoding;
  } formats[] = {{1, 8, 0, "Unsigned Integer PCM"},
                 {2, 16, 0, "Signed Integer PCM"},
                 {2, 24, 0, "Signed Integer PCM"},
                 {1, 32, 0, "Signed Integer PCM"},
                 {2, 32, 1, "Floating Point PCM"}};
  for (const Format& f : formats) {
    // The trace number tells the two 32-bit formats apart: 320 is integer and 321 is float.
    SCOPED_TRACE(f.bits * 10 + f.isFloat);
    const int frames = 321;
    int h = CreateSoftSoundOfFormat(f.channels, f.bits, 32000, frames, f.isFloat);
    ASSERT_NE(h, -1);
    for (int i = 0; i < frames; ++i) {
      float v = 0.9f * std::sin(i * 0.07f);
      ASSERT_EQ(StoreSoftSoundFrameF(h, i, v, -v * 0.5f), 0);
    }
    ASSERT_EQ(SaveSoftSoundFile(h, "s.wav"), 0);
    EXPECT_EQ(Soxi("-e", "s.wav"), f.encoding);
    EXPECT_EQ(Soxi("-b", "s.wav"), std::to_string(f.isFloat ? 32 : f.bits));
    EXPECT_EQ(Soxi("-c", "s.wav"), std::to_string(f.channels));
    EXPECT_EQ(Soxi("-r", "s.wav"), "32000");
    EXPECT_EQ(Soxi("-s", "s.wav"), std::to_string(frames));
    ASSERT_TRUE(Shell("sox s.wav -t raw s.raw"));
    std::string raw = ReadFile("s.raw");
    const int align = Rec(h)->Format.BlockAlign;
    ASSERT_EQ(raw.size(), (size_t)frames * align);
    if (f.isFloat) {
      // sox carries samples as 32-bit integers: floats come back within that step.
      std::vector<float> back = ReadRaw<float>("s.raw");
      for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], Data<float>(h)[i], 1e-7) << i;
    } else {
      // Integer samples must come back byte for byte, since sox has nothing to convert between the
      // file and the raw output of the same format.
      EXPECT_EQ(std::memcmp(raw.data(), QuerySoftSoundDataPointer(h), raw.size()), 0);
    }
    std::string file = ReadFile("s.wav");
    // The header is 12 bytes of RIFF and WAVE, 8 + 18 of "fmt " and 8 of "data". The 8-bit mono
    // case has 321 data bytes, an odd number, and no padding byte follows them.
    ASSERT_EQ(file.size(), 46u + raw.size());
    uint16_t tag, blockAlign;
    // The format body starts at 12 + 8 = 20 with the tag, 1 for PCM and 3 for float; the block
    // size lies 12 bytes further on.
    std::memcpy(&tag, file.data() + 20, 2);
    std::memcpy(&blockAlign, file.data() + 32, 2);
    EXPECT_EQ(tag, f.isFloat ? 3 : 1);
    EXPECT_EQ(blockAlign, f.channels * (f.isFloat ? 4 : f.bits / 8));
    DiscardSoftSound(h);
  }
  int player = CreateSoftSoundPlayerMono16At44k();
  // A player handle has no samples to save: the call fails and leaves nothing in p.wav.
  EXPECT_EQ(SaveSoftSoundFile(player, "p.wav"), -1);
  EXPECT_EQ(ReadFile("p.wav"), "");
  int h = CreateSoftSoundMono16At44k(4);
  EXPECT_EQ(SaveSoftSoundFile(h, "no/such/folder/x.wav"), -1);
}

TEST_F(SoftSoundTest, ZeroFrameSoundSavesAs46Bytes) {
  int h = CreateSoftSoundStereo16At44k(0);
  ASSERT_EQ(SaveSoftSoundFile(h, "z.wav"), 0);
  std::string file = ReadFile("z.wav");
  ASSERT_EQ(file.size(), 46u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8-byte chunk header, so a file of 46 bytes says 38.
  EXPECT_EQ(Le32(file, 4), 38u);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(file, 16), 18u);
  EXPECT_EQ(file.substr(38, 4), "data");
  EXPECT_EQ(Le32(file, 42), 0u);
  EXPECT_EQ(Soxi("-s", "z.wav"), "0");
}

// The two lengths are one 4-byte frame apart and straddle the largest 32-bit value, 4,294,967,295.
// The returned number is the header length, which grows from 46 to 82 by the 36-byte ds64 chunk (8
// + 28).
TEST(WaveHeaderTest, RiffUpToItsLimitThenRf64) {
  WaveFormat f = Pcm(2, 44100, 16);
  uint8_t h[100];
  // D + 46 = 4,294,967,294: the RIFF form still holds it.
  const uint64_t riffD = 1073741812ull * 4;
  ASSERT_EQ(WriteWaveFileHeader(h, &f, 18, riffD), 46);
  std::string s(reinterpret_cast<char*>(h), 46);
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(s, 4), (uint32_t)(riffD + 38));
  EXPECT_EQ(Le32(s, 42), (uint32_t)riffD);
  // D + 46 = 4,294,967,298: RF64 with 64-bit sizes in ds64.
  const uint64_t rf64D = 1073741813ull * 4;
  ASSERT_EQ(WriteWaveFileHeader(h, &f, 18, rf64D), 82);
  s.assign(reinterpret_cast<char*>(h), 82);
  EXPECT_EQ(s.substr(0, 4), "RF64");
  // All ones in a 32-bit size field sends the reader to the 64-bit sizes in ds64; the data chunk's
  // field at offset 78 does the same.
  EXPECT_EQ(Le32(s, 4), 0xFFFFFFFFu);
  EXPECT_EQ(s.substr(8, 8), "WAVEds64");
  EXPECT_EQ(Le32(s, 16), 28u);
  uint64_t riffSize, dataSize, sampleCount;
  // The ds64 body starts at 12 + 8 = 20 and holds three 64-bit values, then a 32-bit table length,
  // which is 0 here.
  std::memcpy(&riffSize, h + 20, 8);
  std::memcpy(&dataSize, h + 28, 8);
  std::memcpy(&sampleCount, h + 36, 8);
  // The whole file is 82 + D bytes, and the 8 of the chunk header are not counted, hence 74.
  EXPECT_EQ(riffSize, rf64D + 74);
  EXPECT_EQ(dataSize, rf64D);
  // The sample count is in frames: D / 4 for 16-bit stereo, not doubled for the two channels.
  EXPECT_EQ(sampleCount, 1073741813u);
  EXPECT_EQ(Le32(s, 44), 0u);
  EXPECT_EQ(s.substr(48, 4), "fmt ");
  EXPECT_EQ(Le32(s, 52), 18u);
  EXPECT_EQ(std::memcmp(h + 56, &f, 18), 0);
  EXPECT_EQ(s.substr(74, 4), "data");
  EXPECT_EQ(Le32(s, 78), 0xFFFFFFFFu);
}

TEST(WaveHeaderTest, ImageOfNoSamplesIs46Bytes) {
  WaveFormat f = Pcm(1, 8000, 8);
  void* image = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(BuildWaveFileImage(&image, &size, &f, 18, nullptr, 0), 0);
  ASSERT_EQ(size, 46u);
  std::string s(static_cast<char*>(image), 46);
  EXPECT_EQ(Le32(s, 4), 38u);
  EXPECT_EQ(Le32(s, 42), 0u);
  // The image belongs to the caller, who frees it with TrackedFree. The next two calls fail: one
  // for a negative format size, the other for 4 bytes of samples at a null pointer.
  TrackedFree(image);
  EXPECT_EQ(BuildWaveFileImage(&image, &size, &f, -1, nullptr, 0), -1);
  EXPECT_EQ(BuildWaveFileImage(&image, &size, &f, 18, nullptr, 4), -1);
}

// ---------------------------------------------------------------- capture

// One sound as the capture pull sees it: its frames as left/right in the
// 16-bit range, rate, loop flag, position and carried half frame.
struct PulledSound {
  // Both channels are filled even for mono sources, which have the same value on each side.
  std::vector<int> left, right;
  // With half set, the source runs at half the output rate and each of its frames lasts two output
  // frames; halfFrame is 1 when the last step stopped between the two.
  bool half = false, loop = false, playing = true;
  int position = 0, halfFrame = 0;

  // Adds n output frames to the mix in two parts. The loop works on local copies of position and
  // phase to produce samples; the lines after it then move the stored position by arithmetic
  // alone, so a step past the end gives the right state too.
  void Pull(std::vector<int>& mixL, std::vector<int>& mixR, int n) {
    const int F = (int)left.size();
    if (!playing) return;
    int i = position, phase = half ? halfFrame : 0;
    for (int k = 0; k < n; ++k) {
      if (i >= F) {
        if (!loop) break;
        i = 0;
      }
      int l = left[i], r = right[i];
      // The second output frame of a source frame lies halfway to the next one. After the last
      // frame, that is the first frame for a loop and silence otherwise. The division truncates
      // towards zero: from 10 to 5 gives 10 + (-5 / 2) = 8.
      if (half && phase == 1) {
        int nl = 0, nr = 0;
        if (i + 1 < F) {
          nl = left[i + 1];
          nr = right[i + 1];
        } else if (loop) {
          nl = left[0];
          nr = right[0];
        }
        l += (nl - l) / 2;
        r += (nr - r) / 2;
      }
      // The sum is clamped after each sound and not once at the end, so with loud sounds the
      // result depends on the order in which they are pulled.
      mixL[k] = std::clamp(mixL[k] + l, -32768, 32767);
      mixR[k] = std::clamp(mixR[k] + r, -32768, 32767);
      if (!half) {
        ++i;
      } else if (phase == 0) {
        phase = 1;
      } else {
        phase = 0;
        ++i;
      }
    }
    // Whole source frames moved, with the odd half carried over: 7 output frames from phase 0 move
    // 3 and leave halfFrame at 1, and one more then moves the fourth.
    const int k = half ? (halfFrame + n) / 2 : n;
    if (half) halfFrame = (halfFrame + n) & 1;
    if (position + k >= F) {
      if (!loop) {
        position = F;
        // A sound that lands exactly on its end stops in this step, not at the next pull.
        playing = false;
      } else {
        // The remainder covers steps longer than the whole sound: with 100 frames, position 90 and
        // a move of 333, it is 323 % 100 = 23.
        position = (position + k - F) % F;
      }
    } else {
      position += k;
    }
  }
};

class CaptureTest : public SoftSoundTest {
 protected:
  void SetUp() override {
    SoftSoundTest::SetUp();
    ASSERT_EQ(SetSoundCaptureMode(1), 0);
  }
  void TearDown() override {
    // Ends a capture that a failed test left open; without one the call just returns -1. It comes
    // before the mode is switched off, which deletes the sounds.
    FinishSoundCapture();
    SetSoundCaptureMode(0);
    SoftSoundTest::TearDown();
  }
};

// Steps the real capture and the PulledSound model by the same amounts and compares every sample.
// The three sounds cover 16-bit stereo at the output rate, half-rate mono that needs
// interpolation, and a looping 8-bit sound.
TEST_F(CaptureTest, ScriptedRunOfThreeSounds) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.02 sine 440 sine 660 vol 0.6"));
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 b.wav synth 0.03 sine 300 vol 0.7"));
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 8 c.wav synth 0.003 square 1000 vol 0.4"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  ASSERT_TRUE(Shell("sox b.wav -t raw b.raw"));
  ASSERT_TRUE(Shell("sox c.wav -t raw -e unsigned-integer c.raw"));
  PulledSound a, b, c;
  std::vector<int16_t> ra = ReadRaw<int16_t>("a.raw"), rb = ReadRaw<int16_t>("b.raw");
  std::vector<uint8_t> rc = ReadRaw<uint8_t>("c.raw");
  for (size_t i = 0; i < ra.size(); i += 2) a.left.push_back(ra[i]), a.right.push_back(ra[i + 1]);
  for (int16_t v : rb) b.left.push_back(v), b.right.push_back(v);
  // Widens 8 bits to the full 16-bit range: 0 becomes -32768, 128 becomes 128 and 255 becomes
  // 32767.
  for (uint8_t v : rc) c.left.push_back(v * 257 - 32768), c.right.push_back(v * 257 - 32768);
  b.half = true;
  c.loop = true;

  ASSERT_EQ(BeginSoundCapture(u"cap.wav"), 0);
  EXPECT_EQ(BeginSoundCapture(u"other.wav"), -1);  // one capture at a time
  int ha = LoadSoundFile("a.wav", 1, -1), hb = LoadSoundFile("b.wav", 1, -1), hc = LoadSoundFile("c.wav", 1, -1);
  ASSERT_NE(ha, -1);
  ASSERT_NE(hb, -1);
  ASSERT_NE(hc, -1);
  ASSERT_EQ(StartSound(ha, KV_PLAYTYPE_BACK, 1), 0);
  ASSERT_EQ(StartSound(hb, KV_PLAYTYPE_BACK, 1), 0);
  ASSERT_EQ(StartSound(hc, KV_PLAYTYPE_LOOP, 1), 0);
  std::vector<int> mixL, mixR;
  // Odd steps leave the half-rate sound between two output frames, and the long ones carry the
  // loop round several times. The total is 2,766 frames; the 882 of a.wav run out inside the step
  // of 999.
  const int steps[] = {1, 7, 100, 333, 2, 1, 999, 64, 1201, 3, 55};
  for (int n : steps) {
    ASSERT_EQ(StepSoundCapture(n), 0);
    std::vector<int> l(n, 0), r(n, 0);
    // The model pulls in the order the sounds were started, which matters because of the clamp
    // after each one.
    for (PulledSound* s : {&a, &b, &c}) s->Pull(l, r, n);
    mixL.insert(mixL.end(), l.begin(), l.end());
    mixR.insert(mixR.end(), r.begin(), r.end());
  }
  // The output plays silence meanwhile and moves no buffer.
  const int before = SoundHandle_Lookup(hc, 0)->Buffers[0].PlayPosition;
  std::vector<int16_t> heard = Pull(2000);
  for (int16_t v : heard) ASSERT_EQ(v, 0);
  EXPECT_EQ(SoundHandle_Lookup(hc, 0)->Buffers[0].PlayPosition, before);
  EXPECT_EQ(IsSoundPlaying(ha), 0);  // its end was stepped past
  ASSERT_EQ(FinishSoundCapture(), 0);
  EXPECT_EQ(FinishSoundCapture(), -1);

  std::string file = ReadFile("cap.wav");
  const size_t n = mixL.size();
  ASSERT_EQ(file.size(), 46 + n * 4);
  EXPECT_EQ(Le32(file, 4), (uint32_t)(n * 4 + 38));
  EXPECT_EQ(Le32(file, 42), (uint32_t)(n * 4));
  EXPECT_EQ(Soxi("-r", "cap.wav"), "44100");
  EXPECT_EQ(Soxi("-c", "cap.wav"), "2");
  std::vector<int16_t> got(n * 2);
  std::memcpy(got.data(), file.data() + 46, n * 4);
  for (size_t k = 0; k < n; ++k) {
    // Equality is exact, so the model's rounding, clamping and carried half frames must all agree
    // with the capture.
    ASSERT_EQ(got[k * 2], mixL[k]) << k;
    ASSERT_EQ(got[k * 2 + 1], mixR[k]) << k;
  }
}

TEST_F(CaptureTest, PanAndVolumeScaleTheCapture) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.01 sine 440 vol 0.9"));
  ASSERT_TRUE(Shell("sox a.wav -t raw a.raw"));
  std::vector<int16_t> ra = ReadRaw<int16_t>("a.raw");
  int h = LoadSoundFile("a.wav", 1, -1);
  SoundBuffer* buffer = &SoundHandle_Lookup(h, 0)->Buffers[0];
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  ASSERT_EQ(SoundBuffer_SetAllChannelGains(buffer, -600), 0);
  ASSERT_EQ(SoundBuffer_SetBalance(buffer, 3000), 0);
  ASSERT_EQ(BeginSoundCapture(u"cap.wav"), 0);
  const int n = (int)ra.size() / 2;
  ASSERT_EQ(StepSoundCapture(n), 0);
  ASSERT_EQ(FinishSoundCapture(), 0);
  std::string file = ReadFile("cap.wav");
  ASSERT_EQ(file.size(), 46u + n * 4);
  // Gains as levels in hundredths of a decibel: 10^(level / 2000).
  const float volume = (float)std::pow(10.0, -600 / 2000.0);
  // A balance of 3000 turns the left side down by 30 dB and leaves the right alone. The detour
  // through 1 - x is kept in float because its rounding can change a truncated sample.
  const float panRight = 1.0f - (float)std::pow(10.0, -3000 / 2000.0);
  const float gl = volume * (1.0f - panRight), gr = volume;
  for (int k = 0; k < n; ++k) {
    int16_t l, r;
    std::memcpy(&l, file.data() + 46 + k * 4, 2);
    std::memcpy(&r, file.data() + 48 + k * 4, 2);
    // The product is truncated towards zero. With gains of about 0.0158 and 0.501, a sample of
    // 1000 gives 15 on the left and 501 on the right.
    ASSERT_EQ(l, (int)(ra[k * 2] * gl)) << k;
    ASSERT_EQ(r, (int)(ra[k * 2 + 1] * gr)) << k;
  }
}

TEST_F(CaptureTest, OneFrameStepsOfASecondGiveItsSizes) {
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 b.wav synth 0.5 sine 300 vol 0.7"));
  int h = LoadSoundFile("b.wav", 1, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  ASSERT_EQ(BeginSoundCapture(u"cap.wav"), 0);
  for (int i = 0; i < 44100; ++i) ASSERT_EQ(StepSoundCapture(1), 0);
  ASSERT_EQ(FinishSoundCapture(), 0);
  std::string file = ReadFile("cap.wav");
  // 44,100 steps of one 4-byte frame are 176,400 bytes, so single-frame steps must neither lose
  // nor repeat a frame.
  ASSERT_EQ(file.size(), 46u + 176400u);
  EXPECT_EQ(Le32(file, 4), 176438u);
  EXPECT_EQ(Le32(file, 42), 176400u);
  // Half-rate frames move one source frame per two steps: a second of them
  // is the sound's 11,025 frames and back to the start.
  EXPECT_EQ(SoundHandle_Lookup(h, 0)->Buffers[0].PlayPosition, 0);
}

// Follows the mode through its switches. While it is on, StepSoundCapture moves sounds even with
// no capture file open, and pulling the device does not. Turning it off deletes the sounds and
// makes both stepping and beginning a capture fail.
TEST_F(CaptureTest, ModeSwitchDeletesSoundsAndModeWithoutCaptureAdvancesSilently) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 a.wav synth 0.05 sine 440"));
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(SetSoundCaptureMode(1), 0);  // unchanged: nothing deleted
  ASSERT_NE(SoundHandle_Lookup(h, 0), nullptr);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  ASSERT_EQ(StepSoundCapture(100), 0);
  EXPECT_EQ(SoundHandle_Lookup(h, 0)->Buffers[0].PlayPosition, 100);
  std::vector<int16_t> heard = Pull(500);
  for (int16_t v : heard) ASSERT_EQ(v, 0);
  EXPECT_EQ(SoundHandle_Lookup(h, 0)->Buffers[0].PlayPosition, 100);
  ASSERT_EQ(SetSoundCaptureMode(0), 0);
  EXPECT_EQ(SoundHandle_Lookup(h, 0), nullptr);
  EXPECT_EQ(StepSoundCapture(10), -1);
  EXPECT_EQ(BeginSoundCapture(u"cap.wav"), -1);
  ASSERT_EQ(SetSoundCaptureMode(1), 0);
  // The mode is on again here, so the failure comes from the folder that does not exist, and the
  // log has to name it.
  EXPECT_EQ(BeginSoundCapture(u"no/such/folder/cap.wav"), -1);
  EXPECT_TRUE(Has(Log(), "サウンドキャプチャ保存用のファイルが開けませんでした。"));
}

}  // namespace
}  // namespace soundtest
