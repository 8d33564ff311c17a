// The SelfMixing mixer on its own: silence, exact copies, the limiter, rate
// conversion, loops, pan, mono outputs and every output encoding. Expected
// values follow the mixer's formulas, computed here.
#include <algorithm>

#include "SoundTestSupport.h"

namespace soundtest {
namespace {

// Plays short sample arrays through the SelfMixing mixer and compares what it writes with values
// worked out here. A test picks an output encoding with Output, starts sounds with Play, and pulls
// frames through Mix16 or directly through SelfMixing_MixFrames; several then check the buffer's
// state or the global SoundSystem too. ReferenceLimiter and ReferenceResample recompute the
// mixer's arithmetic step by step, so their casts and order of operations are part of the
// expectation. Tests that replay sounds under several outputs release the old buffers and free the
// work buffer before calling Output again.
TEST_F(MixerTest, EmptyListGivesSilenceInEveryFormatAndAdvancesTheClock) {
  struct Case {
    int bits, valid, isFloat;
  } cases[] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};
  for (const Case& c : cases) {
    Output(2, 44100, c.bits, c.valid, c.isFloat);
    uint64_t before = SoundSystem.MixerClock;
    std::vector<uint8_t> out(100 * c.bits / 8 * 2, 0xCC);
    // Left and right get separate start pointers and one shared stride. For interleaved 16-bit
    // output, right starts 2 bytes in and each side advances by 4. The 0xCC fill proves that
    // silence is written, not just left there.
    ASSERT_EQ(SelfMixing_MixFrames(out.data(), out.data() + c.bits / 8, c.bits / 8 * 2, 100), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0) << c.bits << "/" << c.valid;
    EXPECT_EQ(SoundSystem.MixerClock, before + 100);
  }
}

TEST_F(MixerTest, NothingIsMixedWithoutSelfMixingOrCapture) {
  SoundSystem.SelfMixing = 0;
  std::vector<int16_t> out(8, 7);
  EXPECT_EQ(SelfMixing_MixFrames(out.data(), out.data() + 1, 4, 4), -1);
  for (int16_t s : out) EXPECT_EQ(s, 7);
  EXPECT_EQ(SoundSystem.MixerClock, 0u);
}

TEST_F(MixerTest, OneBufferAtTheOutputRateIsCopiedExactly) {
  std::vector<int16_t> samples(500 * 2);
  // The ramp leaves the 16-bit range and wraps in the cast: i = 500 gives 33500, stored as -32036.
  // The data thus holds both signs and sudden jumps, which an exact copy must keep.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 131 - 32000);
  SoundBuffer* b = Play(samples, 2, 44100);
  std::vector<int16_t> out = Mix16(600);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[i], samples[i]) << i;
  for (size_t i = samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  // It ended within the pass: out of the list, at its frame count.
  EXPECT_EQ(b->Playing, 0);
  EXPECT_EQ(b->InMixerList, 0);
  EXPECT_EQ(b->PlayPosition, 500);
  EXPECT_EQ(SoundSystem.MixerHead.Next, &SoundSystem.MixerTail);
}

// The limiter as described: gain (1-K) x L / N + K while active; a clip sets
// K = bound / value; integer products truncated after a float multiply.
std::vector<int16_t> ReferenceLimiter(const std::vector<int32_t>& in, int N) {
  std::vector<int16_t> out(in.size());
  bool active = false;
  float K = 1.0f;
  int L = 0;
  auto prod = [](int32_t v, float g) { return static_cast<int32_t>(static_cast<float>(v) * g); };
  for (size_t k = 0; k + 1 < in.size(); k += 2) {
    int32_t x = in[k], y = in[k + 1];
    // While active, the gain rises in a straight line from K: with K = 0.5, N = 4000 and L = 1000
    // it is 0.5 * 1000 / 4000 + 0.5 = 0.625.
    float g = active ? (1.0f - K) * L / N + K : 1.0f;
    // A clip restarts the release with K chosen so that this side lands on the bound: 59000 gives
    // 32767 / 59000, about 0.555. The new gain applies to this same frame and to both sides, which
    // keeps the stereo balance.
    if (prod(x, g) > 32767) { K = 32767.0f / x; g = K; L = 0; active = true; }
    else if (prod(x, g) < -32768) { K = -32768.0f / x; g = K; L = 0; active = true; }
    // The right side is tested with the gain the left side may just have lowered. If it still
    // clips, K comes out lower again, so the left side stays within the bound too.
    if (prod(y, g) > 32767) { K = 32767.0f / y; g = K; L = 0; active = true; }
    else if (prod(y, g) < -32768) { K = -32768.0f / y; g = K; L = 0; active = true; }
    if (active) {
      x = prod(x, g);
      y = prod(y, g);
      if (++L >= N) { L = 0; active = false; }
    }
    out[k] = static_cast<int16_t>(x);
    out[k + 1] = static_cast<int16_t>(y);
  }
  return out;
}

TEST_F(MixerTest, FullScaleSumHitsTheBoundAndRecoversOverHalfASecond) {
  Output(2, 8000, 16, 16, 0);  // release over 4,000 frames keeps the test short
  constexpr int kLoud = 50, kTotal = 4200;
  std::vector<int16_t> a(kTotal * 2), b(kTotal * 2);
  for (int i = 0; i < kTotal; ++i) {
    bool loud = i < kLoud;
    a[i * 2] = static_cast<int16_t>(loud ? 30000 : 10000);
    a[i * 2 + 1] = static_cast<int16_t>(loud ? -25000 : -6000);
    b[i * 2] = static_cast<int16_t>(loud ? 29000 : 2000);
    b[i * 2 + 1] = static_cast<int16_t>(loud ? -24000 : -1000);
  }
  Play(a, 2, 8000);
  Play(b, 2, 8000);
  std::vector<int16_t> out = Mix16(kTotal);
  std::vector<int32_t> sum(kTotal * 2);
  for (int i = 0; i < kTotal * 2; ++i) sum[i] = a[i] + b[i];
  std::vector<int16_t> expected = ReferenceLimiter(sum, 4000);
  for (int i = 0; i < kTotal * 2; ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
  // The louder side sits at the bound while clipping ...
  EXPECT_GE(out[0], 32766);
  // Every loud frame clips afresh: one frame after a clip the gain has grown by about 0.445 /
  // 4000, enough to lift 59000 to about 32773. 32766 is accepted because the truncated product can
  // fall one short of the bound.
  EXPECT_GE(out[(kLoud - 1) * 2], 32766);
  // ... then the gain climbs linearly and is back to 1 after N frames.
  EXPECT_LT(out[kLoud * 2], 12000);
  // The last clip is in frame 49 and counts as the first of the 4000 release frames, so frame 4048
  // is the last one scaled.
  EXPECT_EQ(out[(kLoud + 4000) * 2], 12000);
  EXPECT_EQ(out[(kLoud + 4000) * 2 + 1], -7000);
}

TEST_F(MixerTest, HalfRateBufferInterpolatesMidpoints) {
  const std::vector<int16_t> s = {0, -3, 5, 1000, -1001, 7, 32767, -32768};
  SoundBuffer* b = Play(s, 1, 22050);
  std::vector<int16_t> out = Mix16(20);
  for (int k = 0; k < 8; ++k) {
    int cur = s[k];
    int next = k + 1 < 8 ? s[k + 1] : 0;  // past the end of a buffer that does not loop
    // The midpoint is cut toward zero, not rounded down: 0 and -3 give -1, and 32767 and -32768
    // give 0.
    int mid = static_cast<int>((static_cast<double>(next) - cur) * 0.5 + cur);
    EXPECT_EQ(out[(2 * k) * 2], cur) << k;
    EXPECT_EQ(out[(2 * k) * 2 + 1], cur) << k;
    EXPECT_EQ(out[(2 * k + 1) * 2], mid) << k;
  }
  EXPECT_EQ(out[16 * 2], 0);
  EXPECT_EQ(b->PlayPosition, 8);
  EXPECT_EQ(b->InMixerList, 0);
  EXPECT_EQ(b->ResamplePosition, 8.0);
}

// Linear interpolation of a whole 16-bit stereo sound, run start to end in
// one go in double precision: frame i and fraction f, value (next - cur) x f
// + cur, then f + step carried into i. `isFloat` gives the float pipeline's
// value (rounded to float, times 2^-15), else the integer pipeline's
// (truncated toward zero); frames past the sound's end are silent.
std::vector<double> ReferenceResample(const std::vector<int16_t>& s, int rate, int outRate, int outFrames,
                                      bool isFloat) {
  const int frames = static_cast<int>(s.size() / 2);
  const double step = static_cast<double>(rate) / outRate;
  std::vector<double> out(static_cast<size_t>(outFrames) * 2, 0.0);
  int i = 0;
  double f = 0.0;
  for (int k = 0; k < outFrames && i < frames; ++k) {
    for (int side = 0; side < 2; ++side) {
      const double cur = s[i * 2 + side];
      const double next = i + 1 < frames ? s[(i + 1) * 2 + side] : 0.0;
      const double v = (next - cur) * f + cur;
      out[k * 2 + side] = isFloat ? static_cast<double>(static_cast<float>(v) * (1.0f / 32768.0f))
                                  : static_cast<double>(static_cast<int32_t>(v));
    }
    f += step;
    // Subtracting whole frames keeps f in [0, 1). A loop is needed because a source faster than
    // the output can advance by more than one frame, for example 2.0 for 88200 on 44100.
    while (f >= 1.0) {
      f -= 1.0;
      ++i;
    }
  }
  return out;
}

// A 44.1 kHz sound on a 48 kHz output pulled in periods of any size plays as
// the same sound resampled in one piece: where a pass ends must not move the
// read position (with 480-frame periods every pass covers exactly 441 source
// frames and ends on or next to a whole frame).
TEST_F(MixerTest, ResampledSoundDoesNotDependOnWherePassesEnd) {
  // 22050 source frames become 22050 * 48000 / 44100 = 24000 output frames, so the last 2000 of
  // the 26000 must be silent.
  constexpr int kFrames = 22050, kOut = 26000;
  std::vector<int16_t> s(kFrames * 2);
  uint32_t seed = 12345;
  for (int i = 0; i < kFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The left side is a sine with noise from -512 to 511 added, staying within -20512 to 20511 so
    // that nothing wraps. The right side is noise over the full 16-bit range, where a slightly
    // wrong read position shows at once.
    s[i * 2] = static_cast<int16_t>(std::lround(20000.0 * std::sin(i * 0.0627)) + static_cast<int>(seed >> 22) - 512);
    s[i * 2 + 1] = static_cast<int16_t>(static_cast<int>(seed >> 16) - 32768);
  }
  const int periods[] = {480, 441, 960, 1, 7, 1024, 4800};
  for (int isFloat = 0; isFloat < 2; ++isFloat) {
    const std::vector<double> expected = ReferenceResample(s, 44100, 48000, kOut, isFloat != 0);
    for (int period : periods) {
      for (SoundBuffer* b : buffers_) {
        SoundBuffer_Release(b);
        delete b;
      }
      buffers_.clear();
      SelfMixing_FreeWorkBuffer();
      Output(2, 48000, isFloat ? 32 : 16, isFloat ? 32 : 16, isFloat);
      SoundBuffer* b = Play(s, 2, 44100);
      const int size = isFloat ? 4 : 2;
      std::vector<uint8_t> out(static_cast<size_t>(kOut) * 2 * size);
      for (int done = 0; done < kOut; done += period) {
        const int n = std::min(period, kOut - done);
        uint8_t* p = out.data() + static_cast<size_t>(done) * 2 * size;
        ASSERT_EQ(SelfMixing_MixFrames(p, p + size, size * 2, n), 0);
      }
      int differing = 0, first = -1;
      for (int k = 0; k < kOut * 2; ++k) {
        double got;
        if (isFloat) {
          float v;
          std::memcpy(&v, out.data() + static_cast<size_t>(k) * 4, 4);
          got = v;
        } else {
          int16_t v;
          std::memcpy(&v, out.data() + static_cast<size_t>(k) * 2, 2);
          got = v;
        }
        // Compared exactly: int16 and float32 values both convert to double without loss.
        // Differences are counted instead of asserted so that the message can name the first
        // differing output frame; k / 2 turns a sample index into a frame.
        if (got != expected[k]) {
          ++differing;
          if (first < 0) first = k / 2;
        }
      }
      EXPECT_EQ(differing, 0) << (isFloat ? "float32" : "int16") << " output, " << period
                              << "-frame periods: first difference at output frame " << first;
      EXPECT_EQ(b->InMixerList, 0) << period;
      EXPECT_EQ(b->PlayPosition, kFrames) << period;
    }
  }
}

TEST_F(MixerTest, LoopingBufferInterpolatesFromItsLastFrameToFrameZero) {
  const std::vector<int16_t> s = {100, 200, 300, -401};
  SoundBuffer* b = Play(s, 1, 22050, 1);
  std::vector<int16_t> out = Mix16(24);
  for (int k = 0; k < 12; ++k) {
    // The neighbour of frame 3 is frame 0: -401 and 100 give -150.5, cut to -150.
    int cur = s[k % 4], next = s[(k + 1) % 4];
    EXPECT_EQ(out[(2 * k) * 2], cur) << k;
    EXPECT_EQ(out[(2 * k + 1) * 2], static_cast<int>((static_cast<double>(next) - cur) * 0.5 + cur)) << k;
  }
  EXPECT_EQ(b->InMixerList, 1);
  EXPECT_EQ(b->PlayPosition, 0);  // 12 frames of a 4-frame loop
}

TEST_F(MixerTest, PanAtEitherEndSilencesTheOtherSide) {
  std::vector<int16_t> s(40);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i % 2 ? -777 : 555);
  SoundBuffer* b = Play(s, 2, 44100);
  ASSERT_EQ(SoundBuffer_SetBalance(b, 10000), 0);
  EXPECT_EQ(b->PanGain, 1.0f);
  std::vector<int16_t> right = Mix16(10);
  // The sound has 20 frames and the first pass took 10, so it is still playing when the balance
  // changes and the second pass takes the rest.
  ASSERT_EQ(SoundBuffer_SetBalance(b, -20000), 0);  // clamped
  EXPECT_EQ(b->Pan, -10000);
  EXPECT_EQ(b->PanGain, -1.0f);
  std::vector<int16_t> left = Mix16(10);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(right[k * 2], 0);
    EXPECT_EQ(right[k * 2 + 1], -777);
    EXPECT_EQ(left[k * 2], 555);
    EXPECT_EQ(left[k * 2 + 1], 0);
  }
}

TEST_F(MixerTest, GainScalesByTenToTheLevelOver2000) {
  std::vector<int16_t> s = {20000, -20000, 12345, -12345};
  SoundBuffer* b = Play(s, 2, 44100);
  ASSERT_EQ(SoundBuffer_SetGain(b, 0, -600), 0);
  float g = static_cast<float>(std::pow(10.0, -600 / 2000.0));
  EXPECT_FLOAT_EQ(b->VolumeGain, g);
  std::vector<int16_t> out = Mix16(2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], static_cast<int32_t>(s[i] * g)) << i;
  // At -10000 the gain is exactly 0, where the formula alone would give 0.00001.
  ASSERT_EQ(SoundBuffer_SetGain(b, 0, -10000), 0);
  EXPECT_EQ(b->VolumeGain, 0.0f);
  EXPECT_EQ(SoundBuffer_SetGain(b, 8, 0), -1);
}

TEST_F(MixerTest, MonoOutputTakesTheMean) {
  Output(1, 44100, 16, 16, 0);
  Play({1001, -2000, -7, 4, 32767, 32767}, 2, 44100);
  std::vector<int16_t> out(3, 0x1111);
  ASSERT_EQ(SelfMixing_MixFrames(out.data(), nullptr, 2, 3), 0);
  // The shift rounds down: -999 >> 1 is -500, where a division by 2 would give -499. The sum needs
  // more than 16 bits, as 32767 + 32767 in the last frame shows, and its mean must come out
  // unlimited.
  EXPECT_EQ(out[0], (1001 + -2000) >> 1);
  EXPECT_EQ(out[1], (-7 + 4) >> 1);
  EXPECT_EQ(out[2], 32767);
}

// One frame of (-1234, 567) in every encoding an output can choose.
TEST_F(MixerTest, EveryOutputEncodingKeepsTheSign) {
  const int16_t kL = -1234, kR = 567;
  struct Case {
    const char* name;
    int bits, valid, isFloat, bigEndian, right;
  } cases[] = {
      {"int16", 16, 16, 0, 0, 0},        {"int24 packed", 24, 24, 0, 0, 0},   {"int24 in 32 (WASAPI)", 32, 24, 0, 0, 0},
      {"int32", 32, 32, 0, 0, 0},        {"float32", 32, 32, 1, 0, 0},        {"float64", 64, 64, 1, 0, 1},
      {"Int32LSB16", 32, 16, 0, 0, 1},   {"Int32LSB18", 32, 18, 0, 0, 1},     {"Int32LSB20", 32, 20, 0, 0, 1},
      {"Int32LSB24", 32, 24, 0, 0, 1},   {"Int32LSB", 32, 32, 0, 0, 1},       {"Int16MSB", 16, 16, 0, 1, 1},
      {"Int24MSB", 24, 24, 0, 1, 1},     {"Int32MSB", 32, 32, 0, 1, 1},       {"Int32MSB24", 32, 24, 0, 1, 1},
      {"Float32MSB", 32, 32, 1, 1, 1},   {"Float64MSB", 64, 64, 1, 1, 1},
  };
  for (const Case& c : cases) {
    for (SoundBuffer* b : buffers_) {
      SoundBuffer_Release(b);
      delete b;
    }
    buffers_.clear();
    SelfMixing_FreeWorkBuffer();
    Output(2, 44100, c.bits, c.valid, c.isFloat, c.bigEndian, c.right);
    Play({kL, kR}, 2, 44100);
    const int size = c.bits / 8;
    std::vector<uint8_t> out(static_cast<size_t>(size) * 2, 0xEE);
    ASSERT_EQ(SelfMixing_MixFrames(out.data(), out.data() + size, size * 2, 1), 0);
    for (int side = 0; side < 2; ++side) {
      const int16_t v = side == 0 ? kL : kR;
      uint8_t expected[8] = {};
      if (c.isFloat && size == 4) {
        float f = v / 32768.0f;
        std::memcpy(expected, &f, 4);
      } else if (c.isFloat) {
        double d = v / 32768.0;
        std::memcpy(expected, &d, 8);
      } else if (size == 2) {
        std::memcpy(expected, &v, 2);
      } else if (size == 3) {
        // The low three bytes of v * 256 are compared: -1234 gives 0xFFFB2E00, so the output bytes
        // are 00 2E FB.
        int32_t s = v * 256;  // 24-bit little-endian
        std::memcpy(expected, &s, 3);
      } else {
        // Aligned to the low end, 18 valid bits scale by 4, so -1234 becomes -4936 with the sign
        // filling the upper bits. Otherwise the value sits at the top of the container, as -1234 *
        // 65536.
        int32_t s = c.right && c.valid < 32 ? v * (1 << (c.valid - 16)) : v * 65536;
        std::memcpy(expected, &s, 4);
      }
      if (c.bigEndian) std::reverse(expected, expected + size);
      for (int i = 0; i < size; ++i) {
        EXPECT_EQ(out[side * size + i], expected[i]) << c.name << " side " << side << " byte " << i;
      }
    }
  }
}

TEST_F(MixerTest, ThirtyTwoBitSourcesAreReadAsSuch) {
  WaveFormat f = Pcm(2, 44100, 32);
  int32_t ints[2] = {-1234 * 65536 - 5, 567 * 65536 + 9};
  SoundBuffer* b = Make(f, ints, 8);
  SoundBuffer_Start(b, 0);
  WaveFormat g = Pcm(2, 44100, 32);
  g.FormatTag = 3;
  float floats[2] = {-0.5f, 0.25f};
  SoundBuffer* c = Make(g, floats, 8);
  SoundBuffer_Start(c, 0);
  std::vector<int16_t> out = Mix16(1);
  // The shift rounds down, so the -5 below the kept 16 bits makes the first source -1235, not
  // -1234. With -0.5 * 32768 = -16384 from the float buffer, the sum is -17619.
  EXPECT_EQ(out[0], (ints[0] >> 16) + -16384);
  EXPECT_EQ(out[1], (ints[1] >> 16) + 8192);
}

}  // namespace
}  // namespace soundtest
