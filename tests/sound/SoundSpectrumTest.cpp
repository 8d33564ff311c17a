// Spectrum analysis against sines placed on a bin, constants, and a direct
// O(N^2) DFT in double precision computed here.
#include <cmath>
#include <complex>

#include "SoftSoundTestSupport.h"

namespace soundtest {
namespace {

// Checks the spectrum calls in two ways: against results known beforehand (a sine on a bin, a
// constant) and against a slow DFT worked out here from the samples the sound holds. Each test
// creates a sound, stores its frames one by one and then analyses a stretch of them. Both sides
// scale by 2/N, so a full-scale sine on a bin reads about 1. The last test covers shortened
// lengths, output counts other than N/2, and refused arguments.
constexpr double kPi = 3.14159265358979323846;

// Bin k of the samples scaled by 2/N, from the DFT's definition.
std::complex<double> Dft(const std::vector<double>& x, int k) {
  const int n = (int)x.size();
  std::complex<double> sum = 0;
  // The product starts with a double and runs left to right, so k * i is never formed as an int.
  for (int i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2.0 * kPi * k * i / n);
  return sum / (n / 2.0);
}

class SpectrumTest : public SoftSoundTest {};

TEST_F(SpectrumTest, SineOnABinAndAConstant) {
  const int n = 1024, k = 37;
  int h = CreateSoftSoundMono16At44k(n);
  // 37 whole cycles fit the 1,024 frames, so nothing leaks into other bins. The cast drops less
  // than one step of 1/32768, far inside the 1e-3 tolerance.
  for (int i = 0; i < n; ++i) StoreSoftSoundFrame(h, i, (int)(32767 * std::sin(2 * kPi * k * i / n)), 0);
  // No magnitude can be -1, so a bin left unwritten fails the comparison.
  std::vector<float> mag(n / 2, -1);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 0, n, mag.data(), n / 2), 0);
  for (int b = 0; b < n / 2; ++b) EXPECT_NEAR(mag[b], b == k ? 32767 / 32768.0 : 0.0, 1e-3) << b;
  for (int i = 0; i < n; ++i) StoreSoftSoundFrame(h, i, 32767, 0);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, -1, 0, n, mag.data(), n / 2), 0);
  // A constant adds up fully in bin 0: N * 32767/32768 scaled by 2/N gives about 1.99994, twice
  // what a sine of that peak gives.
  EXPECT_NEAR(mag[0], 2 * 32767 / 32768.0, 1e-3);
  for (int b = 1; b < n / 2; ++b) EXPECT_NEAR(mag[b], 0.0, 1e-3) << b;
}

TEST_F(SpectrumTest, EveryBinAgreesWithADirectDft) {
  struct Case {
    int channels, bits, channel, n;
  } cases[] = {{2, 16, -1, 256}, {2, 16, 1, 128}, {1, 8, 0, 512}, {2, 8, -1, 64}, {1, 16, -1, 16}};
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 1000 + c.n);
    const int first = 5;
    // Five frames before the analysed stretch and three after it differ from it, so a wrong offset
    // shows.
    int h = CreateSoftSoundOfFormat(c.channels, c.bits, 44100, c.n + first + 3, 0);
    const int64_t frames = QuerySoftSoundLength(h);
    std::vector<double> x;
    for (int64_t i = 0; i < frames; ++i) {
      // Unsigned arithmetic wraps, so the noise is the same on every run; it lies in -1000..1000.
      seed = seed * 1103515245u + 12345u;
      int noise = (int)((seed >> 16) % 2001) - 1000;
      int l, r;
      if (c.bits == 16) {
        l = (int)(12000 * std::sin(i * 0.3) + 5000 * std::cos(i * 1.7)) + noise;
        r = (int)(9000 * std::sin(i * 0.05)) - noise;
      } else {
        // Stays within 8 bits: 127 plus or minus at most 60 + 25 gives 42..212.
        l = 127 + (int)(60 * std::sin(i * 0.3)) + noise / 40;
        r = 127 + (int)(50 * std::cos(i * 0.9));
      }
      ASSERT_EQ(StoreSoftSoundFrame(h, i, l, r), 0);
      int L, R;
      // The reference is built from the frames as read back, not from l and r.
      FetchSoftSoundFrame(h, i, &L, &R);
      if (i < first || i >= first + c.n) continue;
      const bool mix = c.channel < 0 && c.channels == 2;
      const int v = c.channel == 1 ? R : L;
      if (c.bits == 16) {
        // The mix is the mean of both channels: L = 12000 and R = -4000 give 8000 / 65536, about
        // 0.122.
        x.push_back(mix ? (L + R) / 65536.0 : v / 32768.0);
      } else {
        // 8-bit samples rest at 127, so 187 becomes 60 / 128 = 0.46875.
        x.push_back(mix ? ((L - 127) + (R - 127)) / 256.0 : (v - 127) / 128.0);
      }
    }
    std::vector<float> re(c.n / 2), im(c.n / 2), mag(c.n / 2);
    ASSERT_EQ(AnalyseSoftSoundSpectrumComplex(h, c.channel, first, c.n, re.data(), im.data(), c.n / 2), 0);
    ASSERT_EQ(AnalyseSoftSoundSpectrum(h, c.channel, first, c.n, mag.data(), c.n / 2), 0);
    for (int k = 0; k < c.n / 2; ++k) {
      std::complex<double> want = Dft(x, k);
      EXPECT_NEAR(re[k], want.real(), 1e-3) << k;
      // The sign matters here: it fixes the negative exponent, which magnitudes alone would not
      // reveal.
      EXPECT_NEAR(im[k], want.imag(), 1e-3) << k;
      EXPECT_NEAR(mag[k], std::abs(want), 1e-3) << k;
    }
  }
}

TEST_F(SpectrumTest, LengthsOutCountsAndFailures) {
  int h = CreateSoftSoundMono16At44k(5000);
  for (int i = 0; i < 5000; ++i) StoreSoftSoundFrame(h, i, (int)(20000 * std::sin(i * 0.21) + 3000 * std::sin(i * 2.0)), 0);
  // 1,024 frames 600 before the end: halved once to 512.
  std::vector<float> halved(256), direct(256);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 4400, 1024, halved.data(), 256), 0);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 4400, 512, direct.data(), 256), 0);
  EXPECT_EQ(halved, direct);
  // Out counts of N/4 and N: means of pairs, and every bin twice.
  std::vector<float> bins(128), quarter(64), twice(256);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 100, 256, bins.data(), 128), 0);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 100, 256, quarter.data(), 64), 0);
  ASSERT_EQ(AnalyseSoftSoundSpectrum(h, 0, 100, 256, twice.data(), 256), 0);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(quarter[k], (bins[2 * k] + bins[2 * k + 1]) / 2, 1e-6) << k;
  for (int k = 0; k < 256; ++k) EXPECT_NEAR(twice[k], bins[k / 2], 1e-6) << k;
  // Failures clear the outputs first.
  std::vector<float> out(64, 7.0f), out2(64, 7.0f);
  // A failed ASSERT leaves only this lambda; the test itself carries on.
  auto cleared = [&]() {
    for (float v : out) ASSERT_EQ(v, 0.0f);
    for (float v : out2) ASSERT_EQ(v, 0.0f);
  };
  // 24 is not a power of two; 8 is one but still refused, while 16 is accepted below.
  for (int frames : {24, 8, 0, -16}) {
    EXPECT_EQ(AnalyseSoftSoundSpectrumComplex(h, 0, 0, frames, out.data(), out2.data(), 64), -1) << frames;
    cleared();
    // Puts the marker values back, so the next turn's zeros must come from its own call.
    std::fill(out.begin(), out.end(), 7.0f);
    std::fill(out2.begin(), out2.end(), 7.0f);
  }
  EXPECT_EQ(AnalyseSoftSoundSpectrum(h, 0, 5000, 16, out.data(), 64), -1);  // first at the end
  EXPECT_EQ(AnalyseSoftSoundSpectrum(h, 1, 0, 16, out.data(), 64), -1);     // no channel 1 in mono
  EXPECT_EQ(AnalyseSoftSoundSpectrum(h, 2, 0, 16, out.data(), 64), -1);
  EXPECT_EQ(AnalyseSoftSoundSpectrum(h, 0, 0, 16, out.data(), -1), -1);
  EXPECT_EQ(AnalyseSoftSoundSpectrum(h, 0, -30, 16, out.data(), 8), 0);      // a negative first counts as 0
  int player = CreateSoftSoundPlayerMono16At44k();
  EXPECT_EQ(AnalyseSoftSoundSpectrum(player, 0, 0, 16, out.data(), 8), -1);
  // 24-bit and float sounds give zeros.
  for (int fl : {0, 1}) {
    int other = CreateSoftSoundOfFormat(2, 24, 44100, 64, fl);
    for (int i = 0; i < 64; ++i) StoreSoftSoundFrameF(other, i, 0.5f, -0.5f);
    std::fill(out.begin(), out.end(), 7.0f);
    // An unsupported format counts as success here, unlike the refusals above: the result is 0 and
    // the bins are overwritten with zeros.
    EXPECT_EQ(AnalyseSoftSoundSpectrum(other, -1, 0, 64, out.data(), 32), 0);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(out[k], 0.0f);
  }
}

}  // namespace
}  // namespace soundtest
