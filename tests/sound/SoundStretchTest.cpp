// Time stretch and resampling of soft sounds, and pitched or stretched loads:
// periodic tones keep their waveform, the resampler against its kernel
// computed here, the peak frequency of a pitched tone by a DFT here, and the
// set-up's codes through refused allocations.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

#include "KvMemoryTestHooks.h"
#include "SoftSoundTestSupport.h"

namespace soundtest {
namespace soundstretchtest {
namespace {

constexpr double kPi = 3.14159265358979323846;

class StretchTest : public SoftSoundTest {
 protected:
  void TearDown() override {
    SoundLoad_ResetSettings();
    SoftSoundTest::TearDown();
  }
  // A sound of the format whose channel c holds an exactly periodic tone of
  // 400 frames with a strong 37th harmonic. At 40,000 Hz the correlation
  // window is one whole period, so the period search finds exactly 400.
  static int Periodic(int channels, int bits, int isFloat, int64_t frames, int rate = 40000) {
    int h = CreateSoftSoundOfFormat(channels, bits, rate, frames, isFloat);
    for (int64_t i = 0; i < frames; ++i) {
      StoreSoftSoundFrameF(h, i, (float)Pattern(0, bits, isFloat, i) / Scale(bits, isFloat),
                           (float)Pattern(1, bits, isFloat, i) / Scale(bits, isFloat));
    }
    return h;
  }
  static double Scale(int bits, int isFloat) { return isFloat ? 1.0 : (bits == 8 ? 128.0 : 32768.0); }
  // The stored value of the pattern, as FetchSoftSoundFrameF gives it.
  static double Pattern(int channel, int bits, int isFloat, int64_t i) {
    const double a = 2 * kPi * (double)(i % 400) / 400;
    const double v = 0.35 * std::sin(a + channel * 1.1) + 0.3 * std::sin(37 * a + channel);
    if (isFloat) return (float)v;
    if (bits == 8) return std::trunc((float)(v * 128 + 127)) - 127;
    return std::trunc((float)(v * 32768));
  }
  static std::vector<float> Channel(int h, int c) {
    std::vector<float> out;
    for (int64_t i = 0; i < QuerySoftSoundLength(h); ++i) {
      float l, r;
      FetchSoftSoundFrameF(h, i, &l, &r);
      out.push_back(c == 0 ? l : r);
    }
    return out;
  }
};

TEST(TimeStretchAdvanceTest, StepsFollowTheLengthRatio) {
  for (int64_t p : {220, 441, 882}) {
    EXPECT_EQ(TimeStretch_StepAdvance(256, p), p);   // twice the length: the period and its repeat
    EXPECT_EQ(TimeStretch_StepAdvance(1024, p), p);  // half the length: two periods merged
    for (int64_t c : {10, 100, 341, 500, 511}) {
      const int64_t a = TimeStretch_StepAdvance(c, p);
      EXPECT_LE(std::fabs(a - c / 512.0 * (p + a)), 1.0) << c;  // source a per destination p + a
    }
    for (int64_t c : {513, 600, 2000, 10000}) {
      const int64_t a = TimeStretch_StepAdvance(c, p);
      EXPECT_LE(std::fabs(a - 512.0 / c * (p + a)), 1.0) << c;  // destination a per source p + a
    }
  }
}

// Doubling or halving a periodic tone repeats or merges whole periods, so
// the main phase's output continues the tone exactly.
TEST_F(StretchTest, PeriodicTonesKeepTheirWaveform) {
  struct Case {
    int channels, bits, isFloat;
    int64_t to, checked;
  } cases[] = {{1, 16, 0, 16000, 12800}, {2, 16, 0, 4000, 3200}, {1, 8, 0, 16000, 12800},
               {2, 8, 0, 4000, 3200},   {2, 32, 1, 16000, 12800}, {1, 32, 1, 4000, 3200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 100 + c.channels * 10 + (int)(c.to / 4000));
    int s = Periodic(c.channels, c.bits, c.isFloat, 8000);
    int d = CreateSoftSoundLike(s, c.to);
    std::memset(QuerySoftSoundDataPointer(d), 0x55, (size_t)c.to * Rec(d)->Format.BlockAlign);
    ASSERT_EQ(TimeStretchSoftSound(s, d), 0);
    const double scale = Scale(c.bits, c.isFloat);
    for (int ch = 0; ch < c.channels; ++ch) {
      std::vector<float> out = Channel(d, ch);
      for (int64_t j = 0; j < c.checked; ++j)
        ASSERT_NEAR(out[j] * scale, Pattern(ch, c.bits, c.isFloat, j), c.isFloat ? 1e-5 : 0.0) << ch << " " << j;
      // Every destination frame is written (no 0x55 filler is left).
      for (int64_t j = 0; j < c.to; ++j) ASSERT_LE(std::fabs(out[j]), 1.0f) << j;
    }
    DiscardSoftSound(s);
    DiscardSoftSound(d);
  }
}

// A source shorter than two maximum periods goes through the tail phase.
TEST_F(StretchTest, ShortSourcesUseTheTailPhase) {
  int s = Periodic(1, 16, 0, 1000);
  for (int64_t to : {3000, 300}) {
    SCOPED_TRACE(to);
    int d = CreateSoftSoundLike(s, to);
    std::memset(QuerySoftSoundDataPointer(d), 0x55, (size_t)to * 2);
    ASSERT_EQ(TimeStretchSoftSound(s, d), 0);
    std::vector<float> out = Channel(d, 0);
    for (int64_t j = 0; j < std::min<int64_t>(to, 400); ++j) ASSERT_EQ(out[j] * 32768, Pattern(0, 16, 0, j)) << j;
    for (int64_t j = 0; j < to; ++j) ASSERT_NE(Data<uint16_t>(d)[j], 0x5555) << j;
  }
  // A source shorter than one period: the source, then silence once it is used up.
  int tiny = Periodic(1, 16, 0, 100);
  int d = CreateSoftSoundLike(tiny, 1000);
  std::memset(QuerySoftSoundDataPointer(d), 0x55, 2000);
  ASSERT_EQ(TimeStretchSoftSound(tiny, d), 0);
  std::vector<float> out = Channel(d, 0);
  for (int j = 0; j < 100; ++j) ASSERT_EQ(out[j] * 32768, Pattern(0, 16, 0, j)) << j;
  for (int j = 500; j < 1000; ++j) ASSERT_EQ(out[j], 0.0f) << j;
}

// Ratios within 1/512 of 1, and rates too low for whole periods, still end
// with every destination frame written.
TEST_F(StretchTest, EdgeRatiosAndLowRatesFinish) {
  struct Case {
    int rate;
    int64_t from, to;
  } cases[] = {{44100, 5000, 4999}, {44100, 20000, 19990}, {100, 50, 120}, {100, 120, 50}, {8, 30, 7}, {44100, 900, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    int s = Periodic(1, 16, 0, c.from, c.rate);
    int d = CreateSoftSoundLike(s, c.to);
    std::memset(QuerySoftSoundDataPointer(d), 0x55, (size_t)c.to * 2);
    ASSERT_EQ(TimeStretchSoftSound(s, d), 0);
    for (int64_t j = 0; j < c.to; ++j) ASSERT_NE(Data<uint16_t>(d)[j], 0x5555) << j;
  }
}

// The time stretch of one channel written out from its description: the
// period search, the stretch and compress steps, the two phases. Samples are
// held as doubles; the format decides the arithmetic (0: 8-bit, 1: 16-bit,
// 2: float) and the value of silence. A destination frame that no step
// writes keeps silence; Reached tells which frames the steps wrote.
struct StretchReference {
  int format;
  std::vector<double> s;
  int64_t nd;
  std::vector<double> d;
  std::vector<bool> reached;

  double Silence() const { return format == 0 ? 128 : 0; }
  int64_t Ns() const { return (int64_t)s.size(); }
  double Get(int64_t k) const { return k < Ns() ? s[k] : Silence(); }
  void Put(int64_t k, double x) {
    if (k < nd) d[k] = x, reached[k] = true;
  }
  int64_t Period(int64_t u, int64_t pmin, int64_t pmax, int64_t wc) const {
    int64_t best = pmin;
    int32_t bestInt = 0;
    float bestFloat = 0;
    for (int64_t lag = pmin; lag <= pmax; ++lag) {
      int32_t sumInt = 0;
      float sumFloat = 0;
      for (int64_t k = 0; k < wc; ++k) {
        const double a = Get(u + k), b = Get(u + lag + k);
        if (format == 0) sumInt += ((int32_t)a - 128) * ((int32_t)b - 128) / 128;
        if (format == 1) sumInt += (int32_t)a * (int32_t)b / 32768;
        if (format == 2) sumFloat += (float)a * (float)b;
      }
      if (format != 2 && sumInt > bestInt) bestInt = sumInt, best = lag;
      if (format == 2 && sumFloat > bestFloat) bestFloat = sumFloat, best = lag;
    }
    return best;
  }
  double Fade(double x, double y, int64_t p, int64_t i) const {
    if (format == 2) return (float)(((float)(p - i) * (float)x + (float)i * (float)y) / (float)p);
    return (double)(((p - i) * (int64_t)x + i * (int64_t)y) / p);
  }
  // Returns the number of destination frames that no step reached.
  int64_t Run(int rate) {
    d.assign(nd, Silence());
    reached.assign(nd, false);
    const int64_t pmin = (int64_t)(rate * 0.005), pmax = (int64_t)(rate * 0.02), wc = (int64_t)(rate * 0.01);
    const int64_t ns = Ns(), c = (int64_t)((double)ns / (double)nd * 512.0);
    // A step that cannot take a run keeps the previous step's advance; before
    // any step has taken one, the advance is the period.
    int64_t u = 0, v = 0, a = -1;
    auto step = [&] {
      const int64_t p = Period(u, pmin, pmax, wc);
      if (ns < nd) {
        for (int64_t i = 0; i < p; ++i) Put(v + i, Get(u + i));
        for (int64_t i = 0; i < p; ++i) Put(v + p + i, Fade(Get(u + p + i), Get(u + i), p, i));
        if (v + 2 * p < nd && u + p < ns) {
          a = ((c * p * 512) / (512 - c) + 256) / 512;
          int64_t r = a - p;
          if (u + a > ns) r = ns - p - u, a = r + p;
          if (v + 2 * p + r > nd) r = nd - 2 * p - v, a = r + p;
          for (int64_t n = 0; n < r; ++n) Put(v + 2 * p + n, Get(u + p + n));
        } else if (a < 0) {
          a = p;
        }
        u += a;
        v += p + a;
      } else {
        for (int64_t i = 0; i < p; ++i) Put(v + i, Fade(Get(u + i), Get(u + p + i), p, i));
        if (v + p < nd && u + 2 * p < ns) {
          a = ((p * 512 * 512) / (c - 512) + 256) / 512;
          int64_t r = a - p;
          if (u + 2 * p + r > ns) r = ns - u - 2 * p, a = r + p;
          if (v + p + r > nd) r = nd - p - v, a = r + p;
          for (int64_t n = 0; n < r; ++n) Put(v + p + n, Get(u + 2 * p + n));
        } else if (a < 0) {
          a = p;
        }
        v += a;
        u += p + a;
      }
    };
    while (u + 2 * pmax < ns && v + 2 * pmax < nd) step();
    while (v < nd) {
      if (u >= ns) {
        for (int64_t k = v; k < nd; ++k) Put(k, Silence());
        break;
      }
      step();
    }
    return std::count(reached.begin(), reached.end(), false);
  }
};

// Test signals, as stored values of a format: 0 a chirp with a little noise,
// 1 noise.
std::vector<double> StretchSignal(int format, int kind, int64_t frames, int rate) {
  std::vector<double> out;
  uint32_t seed = 7;
  for (int64_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / 16777216.0 - 0.5, t = (double)i / rate;
    const double v = kind == 0 ? 0.5 * std::sin(2 * kPi * (150 + 900 * t) * t) + 0.1 * noise : 0.6 * noise;
    out.push_back(format == 0 ? (double)(int)(v * 127 + 128) : format == 1 ? (double)(int)(v * 32767) : (float)v);
  }
  return out;
}

// Stretches and compresses, short (the tail phase alone) and long, in each
// format. The steps may pass over destination frames near the end without
// writing them; those get silence, every other frame the steps' value, and
// no byte of what the destination held before is left.
TEST_F(StretchTest, EveryDestinationFrameIsWritten) {
  struct Case {
    int format, channels, rate;
    int64_t from, to;
    int kind;       // the signal of the first channel; a second channel takes the other
    bool skipping;  // the steps pass over some frames
  } cases[] = {
      {0, 1, 44100, 1115, 669, 0, true},    {0, 1, 44100, 2878, 1726, 0, true},  {0, 1, 44100, 2591, 6477, 0, true},
      {0, 1, 44100, 9000, 11700, 0, false}, {0, 2, 22050, 869, 521, 1, false}, {0, 2, 22050, 746, 574, 0, true},    {0, 2, 22050, 541, 1352, 1, true},
      {0, 2, 22050, 1443, 865, 0, true},    {1, 1, 44100, 1115, 669, 0, true},   {1, 1, 44100, 2591, 6477, 0, true},
      {1, 1, 44100, 2919, 1751, 0, true},   {1, 1, 44100, 20000, 8000, 1, false}, {1, 2, 44100, 1566, 939, 1, true},
      {1, 2, 44100, 2632, 6580, 1, true},   {1, 2, 44100, 1200, 1560, 0, false}, {2, 1, 22050, 746, 574, 0, true},
      {2, 1, 22050, 1279, 3197, 0, true},   {2, 1, 22050, 1689, 1300, 0, true},  {2, 2, 44100, 1115, 669, 0, true},
      {2, 2, 44100, 2591, 6477, 0, true},   {2, 2, 44100, 8000, 16000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " channels " << c.channels << " rate " << c.rate
                                      << " " << c.from << " to " << c.to);
    const int bits = c.format == 0 ? 8 : c.format == 1 ? 16 : 32, bytes = bits / 8;
    int s = CreateSoftSoundOfFormat(c.channels, bits, c.rate, c.from, c.format == 2);
    int d = CreateSoftSoundLike(s, c.to);
    ASSERT_NE(d, -1);
    std::vector<StretchReference> want;
    int64_t skipped = 0;
    for (int ch = 0; ch < c.channels; ++ch) {
      want.push_back({c.format, StretchSignal(c.format, (c.kind + ch) % 2, c.from, c.rate), c.to, {}, {}});
      for (int64_t i = 0; i < c.from; ++i) {
        const double x = want[ch].s[i];
        uint8_t* at = Data<uint8_t>(s) + (i * c.channels + ch) * bytes;
        if (c.format == 0) *at = (uint8_t)x;
        if (c.format == 1) *reinterpret_cast<int16_t*>(at) = (int16_t)x;
        if (c.format == 2) *reinterpret_cast<float*>(at) = (float)x;
      }
      skipped += want[ch].Run(c.rate);
    }
    EXPECT_EQ(skipped > 0, c.skipping) << skipped;
    const size_t size = (size_t)c.to * c.channels * bytes;
    std::vector<uint8_t> first;
    for (uint8_t fill : {0xA5, 0x5A}) {
      std::memset(QuerySoftSoundDataPointer(d), fill, size);
      ASSERT_EQ(TimeStretchSoftSound(s, d), 0);
      const uint8_t* out = Data<uint8_t>(d);
      if (first.empty()) {
        first.assign(out, out + size);
        continue;
      }
      // Whatever the destination held, the result is the same.
      for (size_t k = 0; k < size; ++k) ASSERT_EQ(out[k], first[k]) << "byte " << k;
    }
    for (int ch = 0; ch < c.channels; ++ch) {
      for (int64_t j = 0; j < c.to; ++j) {
        const uint8_t* at = first.data() + (j * c.channels + ch) * bytes;
        double got = *at;
        if (c.format == 1) got = *reinterpret_cast<const int16_t*>(at);
        if (c.format == 2) got = *reinterpret_cast<const float*>(at);
        ASSERT_EQ(got, want[ch].d[j]) << "channel " << ch << " frame " << j << (want[ch].reached[j] ? "" : " (passed over)");
      }
    }
    DiscardSoftSound(s);
    DiscardSoftSound(d);
  }
}

// A sound loaded with a time stretch goes through the float stretch; with a
// source shorter than two maximum periods the last steps pass over the end
// of the destination, which is silent, whatever the memory held before.
TEST_F(StretchTest, ShortStretchedLoadEndsInSilence) {
  const int64_t frames = 1600;
  const float rate = 0.77f;
  std::vector<double> pcm = StretchSignal(1, 0, frames, 44100);
  {
    std::vector<int16_t> raw(pcm.begin(), pcm.end());
    std::ofstream("a.raw", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), frames * 2);
  }
  ASSERT_TRUE(Shell("sox -t raw -r 44100 -e signed -b 16 -c 1 a.raw a.wav"));
  StretchReference want{2, {}, (int64_t)std::trunc((float)frames * rate), {}, {}};
  for (double x : pcm) want.s.push_back((float)(x / 32768));
  const int64_t skipped = want.Run(44100);
  ASSERT_GT(skipped, 0);
  ASSERT_FALSE(want.reached[want.nd - 1]);
  // Blocks of the result's size, dirtied and given back, for the load to reuse.
  std::vector<int> dirty;
  for (int k = 0; k < 8; ++k) {
    dirty.push_back(CreateSoftSoundOfFormat(1, 32, 44100, want.nd, 1));
    std::fill_n(Data<float>(dirty.back()), want.nd, 0.5f);
  }
  for (int h : dirty) DiscardSoftSound(h);
  ASSERT_EQ(SetSoundCreateTimeStretchRate(rate), 0);
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  SoundHandleData* sound = SoundHandle_Lookup(h, 0);
  ASSERT_EQ(sound->PcmSize, (int32_t)(want.nd * 2));
  const int16_t* out = static_cast<const int16_t*>(sound->PcmBlock);
  for (int64_t j = 0; j < want.nd; ++j) {
    if (want.reached[j]) {
      ASSERT_NEAR(out[j], std::trunc(want.d[j] * 32768), 1) << j;
    } else {
      ASSERT_EQ(out[j], 0) << j << " of " << want.nd;
    }
  }
}

TEST_F(StretchTest, EmptySourcesGiveSilenceAndEmptyDestinationsNothing) {
  int empty = CreateSoftSoundOfFormat(2, 32, 44100, 0, 1), full = Periodic(2, 32, 1, 300, 44100);
  int d = CreateSoftSoundLike(full, 200);
  for (auto fn : {TimeStretchSoftSound, ResampleSoftSound}) {
    std::memset(QuerySoftSoundDataPointer(d), 0x55, 200 * 8);
    ASSERT_EQ(fn(empty, d), 0);
    for (int j = 0; j < 400; ++j) ASSERT_EQ(Data<float>(d)[j], 0.0f) << j;
    ASSERT_EQ(fn(full, empty), 0);
  }
}

TEST_F(StretchTest, RefusedPairs) {
  int a = CreateSoftSoundMono16At44k(100), b = CreateSoftSoundMono16At44k(100), c = CreateSoftSoundStereo16At44k(50);
  int r = CreateSoftSoundMono16At22k(50), p = CreateSoftSoundPlayerMono16At44k();
  for (auto fn : {TimeStretchSoftSound, ResampleSoftSound}) {
    EXPECT_EQ(fn(a, b), -1);  // equal lengths
    EXPECT_EQ(fn(a, c), -1);  // channels
    EXPECT_EQ(fn(a, r), -1);  // rate
    EXPECT_EQ(fn(a, p), -1);
    EXPECT_EQ(fn(-1, a), -1);
  }
}

// Entry k of the resampler's sine table: sin(2π·k/65,536) × 16,384 truncated
// toward zero, the angle, the sine and the product in single precision. The
// sine of the float angle is taken in double and rounded once to float.
int32_t SineEntryHere(int64_t k) {
  const float angle = 2.0f * (float)kPi * (float)(k & 0xFFFF) / 65536.0f;
  return (int32_t)((float)std::sin((double)angle) * 16384.0f);
}

TEST_F(StretchTest, SineTableIsTakenInSinglePrecision) {
  std::vector<int> differing;
  for (int k = 0; k < 65536; ++k) {
    ASSERT_EQ(SoundSystem.SineTable[k], SineEntryHere(k)) << k;
    if (SineEntryHere(k) != (int32_t)(std::sin(2 * kPi * k / 65536) * 16384)) differing.push_back(k);
  }
  // Entries that a table taken in double precision would get wrong by one.
  EXPECT_GE(differing.size(), 10u);
  EXPECT_EQ(SoundSystem.SineTable[16384], 16384);
  EXPECT_EQ(SoundSystem.SineTable[49152], -16384);
}

// The kernel of the resampler from its definition: a windowed sinc in Q14
// over the sine table, distance t in 1/128 frame.
int32_t KernelHere(int64_t t) {
  auto table = SineEntryHere;
  int64_t s = t == 0 ? 16384 : table(256 * t) * 16384 / (402 * t);
  int64_t w = table((65536 * t) / 32896 + 16384) / 2 + 8192;
  return (int32_t)(w * s / 16384);
}

TEST_F(StretchTest, DoubleLengthResamplingKeepsTheShape) {
  const int64_t ns = 400, nd = 800;
  int s = CreateSoftSoundOfFormat(1, 32, 44100, ns, 1), d = CreateSoftSoundOfFormat(1, 32, 44100, nd, 1);
  std::vector<double> x(ns);
  for (int64_t i = 0; i < ns; ++i) {
    x[i] = 0.8 * std::sin(2 * kPi * i / 40.0);
    StoreSoftSoundFrameF(s, i, (float)x[i], 0);
  }
  ASSERT_EQ(ResampleSoftSound(s, d), 0);
  std::vector<float> out = Channel(d, 0);
  for (int64_t j = 0; j < nd; ++j) {
    // The kernel is centred on (j + 1) * ns / nd; 64 taps either side.
    const int64_t i0 = j * ns / nd, m0 = j * ns % nd;
    int64_t o = std::clamp<int64_t>(i0 - 64 + (m0 != 0), 0, ns - 1), e = std::clamp<int64_t>(i0 + 64, 0, ns - 1);
    const int64_t i1 = (j + 1) * ns / nd, m1 = (j + 1) * ns % nd;
    double want = 0;
    for (int64_t k = o; k <= e; ++k) want += x[k] * KernelHere((i1 - k) * 128 + m1 * 128 / nd) / 16384.0;
    ASSERT_NEAR(out[j], want, 1e-4) << j;
    if (j > 140 && j < nd - 140) ASSERT_NEAR(out[j], 0.8 * std::sin(2 * kPi * (j + 1) / 80.0), 0.02) << j;
  }
  EXPECT_EQ(out[nd - 1], 0.0f);
  // Stereo: both channels of every frame are written.
  int s2 = Periodic(2, 16, 0, 500), d2 = CreateSoftSoundLike(s2, 700);
  std::memset(QuerySoftSoundDataPointer(d2), 0x55, 700 * 4);
  ASSERT_EQ(ResampleSoftSound(s2, d2), 0);
  for (int j = 0; j < 1400; ++j) ASSERT_NE(Data<uint16_t>(d2)[j], 0x5555) << j;
  std::vector<float> right = Channel(d2, 1);
  const double at = 351 * 500 / 700.0;  // the kernel's centre for frame 350
  const double phase = 2 * kPi * at / 400;
  EXPECT_NEAR(right[350], 0.35 * std::sin(phase + 1.1) + 0.3 * std::sin(37 * phase + 1), 0.02);
}

// Odd ratios of a stereo float sound against the kernel summed here in
// double precision: float accumulation stays within a few 1e-7, while one
// sine table entry off by one moves a sample by some 1e-5.
TEST_F(StretchTest, OddRatioResamplingFollowsTheKernel) {
  struct Case {
    int64_t from, to;
  } cases[] = {{3000, 4567}, {4567, 3000}, {1000, 1733}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
    int s = CreateSoftSoundOfFormat(2, 32, 44100, c.from, 1), d = CreateSoftSoundOfFormat(2, 32, 44100, c.to, 1);
    std::vector<float> x(c.from * 2);
    uint32_t seed = 3;
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = (float)(0.9 * ((seed >> 8) / 16777216.0 - 0.5));
    }
    std::memcpy(QuerySoftSoundDataPointer(s), x.data(), x.size() * 4);
    ASSERT_EQ(ResampleSoftSound(s, d), 0);
    const float* out = Data<float>(d);
    for (int64_t j = 0; j < c.to; ++j) {
      const int64_t i0 = j * c.from / c.to, m0 = j * c.from % c.to;
      const int64_t o = std::clamp<int64_t>(i0 - 64 + (m0 != 0), 0, c.from - 1);
      const int64_t e = std::clamp<int64_t>(i0 + 64, 0, c.from - 1);
      const int64_t i1 = (j + 1) * c.from / c.to, m1 = (j + 1) * c.from % c.to;
      for (int ch = 0; ch < 2; ++ch) {
        double want = 0;
        for (int64_t k = o; k <= e; ++k) want += x[k * 2 + ch] * KernelHere((i1 - k) * 128 + m1 * 128 / c.to) / 16384.0;
        ASSERT_NEAR(out[j * 2 + ch], want, 4e-6) << "frame " << j << " channel " << ch;
      }
    }
    DiscardSoftSound(s);
    DiscardSoftSound(d);
  }
}

// The peak of a tone between 0.9 f and 1.1 f by a DFT, in Hz.
double PeakFrequency(const int16_t* samples, int64_t count, double f) {
  double best = 0, bestF = 0;
  for (double g = 0.9 * f; g <= 1.1 * f; g += f / 2000) {
    std::complex<double> sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += (double)samples[i] * std::polar(1.0, -2 * kPi * g * i / 44100);
    if (std::abs(sum) > best) best = std::abs(sum), bestF = g;
  }
  return bestF;
}

TEST_F(StretchTest, PitchedLoadPeaksAtOneAndAHalfTimesWithItsLength) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 a.wav synth 0.5 sine 440 vol 0.5"));
  ASSERT_EQ(SetSoundCreatePitchRate((float)(1200 * std::log2(1.5))), 0);
  int h = LoadSoundFile("a.wav", 1, -1);
  ASSERT_NE(h, -1);
  SoundHandleData* s = SoundHandle_Lookup(h, 0);
  EXPECT_EQ(s->PcmSize, 22050 * 2);
  const int16_t* pcm = static_cast<const int16_t*>(s->PcmBlock);
  EXPECT_NEAR(PeakFrequency(pcm + 5000, 8192, 660), 660, 6.6);
  // A time stretch keeps the frequency and makes the sound 1.5 times longer.
  SoundLoad_ResetSettings();
  ASSERT_EQ(SetSoundCreateTimeStretchRate(1.5f), 0);
  std::string image = ReadFile("a.wav");
  int t = LoadSoundImage(image.data(), image.size(), 1, -1);
  ASSERT_NE(t, -1);
  s = SoundHandle_Lookup(t, 0);
  EXPECT_EQ(s->PcmSize, 33075 * 2);
  EXPECT_NEAR(PeakFrequency(static_cast<const int16_t*>(s->PcmBlock) + 5000, 8192, 440), 440, 4.4);
  EXPECT_EQ(SetSoundCreateTimeStretchRate(0.0f), -1);
  EXPECT_EQ(SetSoundCreateTimeStretchRate(-2.0f), -1);
  EXPECT_EQ(SetSoundCreateTimeStretchRate(INFINITY), -1);
  EXPECT_EQ(SetSoundCreateTimeStretchRate(NAN), -1);
  EXPECT_EQ(GetSoundCreateTimeStretchRate(), 1.5f);
}

// Every code of the set-up, by refusing each allocation in turn; a factor of
// 3.0 makes the double-length temporary (code -2), 2.0 does not.
TEST_F(StretchTest, SetupCodesThroughRefusedAllocations) {
  int soft = Periodic(1, 16, 0, 3000);
  auto codes = [&](float pitch, int stretch) {
    SoundLoadSettings settings;
    SnapshotSoundLoadSettings(&settings);
    settings.PitchFlag = 1;
    settings.PitchFactor = pitch;
    settings.StretchFlag = stretch;
    settings.StretchRate = 1.25f;
    std::set<int> seen;
    // Some refusals are taken in stride (a table computed as needed instead):
    // the sweep ends after a run of successes.
    for (int n = 0, successes = 0; n < 400 && successes < 8; ++n) {
      int handle = CreateSoundHandle(0, 0);
      Memory_FailAllocation(n);
      int r = SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0);
      Memory_FailAllocation(-1);
      DeleteHandle(handle, 0, 0);
      seen.insert(r);
      successes = r == 0 ? successes + 1 : 0;
    }
    return seen;
  };
  EXPECT_EQ(codes(3.0f, 1), (std::set<int>{-7, -6, -4, -3, -2, -1, 0}));
  EXPECT_EQ(codes(2.0f, 0), (std::set<int>{-7, -6, -3, -1, 0}));
  // Lengths below one frame, or not finite, give the step's code.
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(0, 0);
  settings.PitchFlag = 1;
  settings.PitchFactor = 1e-6f;
  EXPECT_EQ(SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0), -3);
  settings.PitchFactor = INFINITY;
  EXPECT_EQ(SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0), -3);
  settings.PitchFlag = 0;
  settings.StretchFlag = 1;
  settings.StretchRate = 1e-5f;
  EXPECT_EQ(SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0), -4);
  settings.StretchRate = NAN;
  EXPECT_EQ(SetupSoundWithPitchAndStretch(handle, &settings, soft, 1, 0), -4);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOFTSOUND), 1);  // only the source is left
}

}  // namespace
}  // namespace soundstretchtest
}  // namespace soundtest
