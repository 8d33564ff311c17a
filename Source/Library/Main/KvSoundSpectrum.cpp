// Korvan: the spectrum of a run of frames of a plain soft sound: a radix-2
// decimation-in-frequency FFT without a window, N/2 bins scaled by 2/N and
// spread or averaged by area over the caller's count. One work block per
// size, kept until the sound system ends; for one thread at a time.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvMemory.h"
#include "KvSoftSound.h"

namespace {

constexpr int kMinLog = 4;   // 16 frames
constexpr int kMaxLog = 16;  // 65,536 frames

// The arrays lie behind this header in one allocation, so freeing the table's address frees them
// as well.
struct SpectrumWorkTable {
  float* Complex;     // N pairs (real, imaginary)
  float* Magnitudes;  // N/2; the bins' real parts before they become magnitudes
  int32_t* Reversal;  // N
  float* Imaginary;   // N/2: the bins' imaginary parts
};

// Indexed by the logarithm of the frame count: 1024 frames use entry 10.
SpectrumWorkTable* g_tables[kMaxLog + 1] = {};

SpectrumWorkTable* Table_Get(int log2n) {
  if (g_tables[log2n] != nullptr) return g_tables[log2n];
  const int n = 1 << log2n;
  const uint64_t bytes = sizeof(SpectrumWorkTable) + static_cast<uint64_t>(n) * 8 + static_cast<uint64_t>(n / 2) * 4 +
                         static_cast<uint64_t>(n) * 4 + static_cast<uint64_t>(n / 2) * 4;
  auto* raw = static_cast<uint8_t*>(KV_ALLOC(bytes));
  if (raw == nullptr) return nullptr;
  auto* t = reinterpret_cast<SpectrumWorkTable*>(raw);
  t->Complex = reinterpret_cast<float*>(raw + sizeof(SpectrumWorkTable));
  t->Magnitudes = t->Complex + static_cast<size_t>(n) * 2;
  t->Reversal = reinterpret_cast<int32_t*>(t->Magnitudes + n / 2);
  t->Imaginary = reinterpret_cast<float*>(t->Reversal + n);
  t->Reversal[0] = 0;
  for (int k = 0; k < log2n; ++k) {
    // Builds the bit-reversed indices by doubling the filled part. For 16 frames, entry 1 becomes
    // 8, entry 2 becomes 4 and entry 3 becomes entry 1 + 4 = 12.
    for (int m = 0; m < (1 << k); ++m) t->Reversal[(1 << k) + m] = t->Reversal[m] + (1 << (log2n - 1 - k));
  }
  g_tables[log2n] = t;
  return t;
}

// Spreads or averages the N/2 values over count outputs by area.
void Resample(const float* values, int bins, float* out, int count) {
  const float width = static_cast<float>(bins) / static_cast<float>(count);
  int bin = 0;
  float remaining = 1.0f;
  for (int o = 0; o < count; ++o) {
    float need = width, sum = 0.0f;
    // The small limits absorb rounding left over from the repeated subtractions, which could
    // otherwise add a sliver of the next bin.
    while (need > 1e-7f) {
      if (remaining < 1e-7f) {
        ++bin;
        remaining = 1.0f;
      }
      // Rounding may leave some need after the last bin; stopping here keeps the read inside
      // values.
      if (bin >= bins) break;
      const float w = need < remaining ? need : remaining;
      sum += w * values[bin];
      need -= w;
      remaining -= w;
    }
    out[o] = sum / width;
  }
}

int LogOfPowerOfTwo(int n) {
  if (n < (1 << kMinLog) || n > (1 << kMaxLog) || (n & (n - 1)) != 0) return -1;
  int log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  return log2n;
}

}  // namespace

// Steps: check the range, load the samples as real parts, transform in place, pick the lower half
// in bit-reversed order, then fit it to outCount. With out2 the real and imaginary parts are
// returned, without it the magnitudes.
int AnalyseSoftSoundSpectrumComplex(int handle, int channel, int64_t first, int frames, float* out1, float* out2,
                                    int outCount) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 0);
  if (s == nullptr || out1 == nullptr || outCount < 0) return -1;
  // Cleared before the remaining checks, so a failure from here on leaves zeros in the outputs.
  std::memset(out1, 0, static_cast<size_t>(outCount) * sizeof(float));
  if (out2 != nullptr) std::memset(out2, 0, static_cast<size_t>(outCount) * sizeof(float));
  const int64_t total = s->FrameCount;
  if (first >= total) return -1;
  if (first < 0) first = 0;
  // Near the end of the sound the size is halved until it fits: 1024 frames with 300 left become
  // 256. It stops at 16, so with fewer than 16 left the call fails.
  int n = frames;
  while (first + n > total && n > 16) n /= 2;
  if (first + n > total) return -1;
  const int log2n = LogOfPowerOfTwo(n);
  const int channels = s->Format.Channels;
  if (log2n < 0 || channel > 1 || (channel == 1 && channels < 2)) return -1;
  // A negative channel mixes the first two; a mono sound has just one to give.
  if (channel < 0 && channels < 2) channel = 0;
  SpectrumWorkTable* t = Table_Get(log2n);
  if (t == nullptr) return -1;
  float* x = t->Complex;
  std::memset(x, 0, static_cast<size_t>(n) * 2 * sizeof(float));

  const int align = s->Format.BlockAlign;
  const uint8_t* base = s->Samples + first * align;
  // Formats other than 8 or 16 bit PCM skip the loop below, which leaves the input zero and gives
  // an empty spectrum.
  const bool int8 = s->Format.FormatTag == 1 && s->Format.BitsPerSample == 8;
  const bool int16 = s->Format.FormatTag == 1 && s->Format.BitsPerSample == 16;
  for (int i = 0; i < n && (int8 || int16); ++i) {
    const uint8_t* p = base + static_cast<size_t>(i) * align;
    auto at = [&](int c) -> int {
      if (int8) return p[c];
      int16_t v;
      std::memcpy(&v, p + c * 2, 2);
      return v;
    };
    float v;
    if (channel < 0) {
      v = int8 ? static_cast<float>((at(0) - 127) + (at(1) - 127)) / 256.0f : static_cast<float>(at(0) + at(1)) / 65536.0f;
    } else {
      v = int8 ? static_cast<float>(at(channel) - 127) / 128.0f : static_cast<float>(at(channel)) / 32768.0f;
    }
    x[i * 2] = v;
  }

  // Each stage halves the butterfly span h: 8, 4, 2, 1 for 16 frames. Input is in natural order,
  // and the result comes out in bit-reversed order.
  for (int k = 0; k < log2n; ++k) {
    const int h = n >> (k + 1);
    const bool last = k == log2n - 1;
    for (int g = 0; g < n; g += 2 * h) {
      for (int l = 0; l < h; ++l) {
        float* a = x + static_cast<size_t>(g + l) * 2;
        float* b = x + static_cast<size_t>(g + l + h) * 2;
        const float dr = a[0] - b[0], di = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        // In the last stage h is 1 and l is 0, so the rotation angle is 0 and the multiplication
        // can be skipped.
        if (last) {
          b[0] = dr;
          b[1] = di;
          continue;
        }
        const float theta = static_cast<float>(l * (1 << k)) * 6.2831855f / static_cast<float>(n);
        float sine, cosine;
        SineCosineF(theta, &sine, &cosine);
        // Multiplies the difference by cos(theta) - i sin(theta).
        b[0] = dr * cosine + di * sine;
        b[1] = di * cosine - dr * sine;
      }
    }
  }

  // Real input gives a mirrored upper half, so N/2 bins are enough. Dividing by N/2 makes a
  // full-scale sine on a bin's centre come out as 1; a constant level in bin 0 comes out doubled.
  const int bins = n / 2;
  const float scale = static_cast<float>(bins);
  float* re = t->Magnitudes;
  float* imag = t->Imaginary;
  for (int k = 0; k < bins; ++k) {
    const float* e = x + static_cast<size_t>(t->Reversal[k]) * 2;
    re[k] = e[0] / scale;
    imag[k] = e[1] / scale;
  }

  if (out2 != nullptr) {
    if (outCount == bins) {
      std::memcpy(out1, re, static_cast<size_t>(bins) * sizeof(float));
      std::memcpy(out2, imag, static_cast<size_t>(bins) * sizeof(float));
    } else if (outCount > 0) {
      Resample(re, bins, out1, outCount);
      Resample(imag, bins, out2, outCount);
    }
  } else {
    // Magnitudes are taken before any averaging, so neighbouring bins with opposite phase do not
    // cancel out.
    for (int k = 0; k < bins; ++k) re[k] = SquareRootF(re[k] * re[k] + imag[k] * imag[k]);
    if (outCount == bins) {
      std::memcpy(out1, re, static_cast<size_t>(bins) * sizeof(float));
    } else if (outCount > 0) {
      Resample(re, bins, out1, outCount);
    }
  }
  return 0;
}

int AnalyseSoftSoundSpectrum(int handle, int channel, int64_t first, int frames, float* out, int outCount) {
  return AnalyseSoftSoundSpectrumComplex(handle, channel, first, frames, out, nullptr, outCount);
}

int Spectrum_FreeWorkTables() {
  for (SpectrumWorkTable*& t : g_tables) {
    TrackedFree(t);
    // Cleared so that the next Table_Get builds the table anew.
    t = nullptr;
  }
  return 0;
}
