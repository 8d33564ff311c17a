// Korvan: length changes of soft sounds. The time stretch repeats or removes
// whole periods of the waveform with cross-fades (the pitch stays); the
// resampler interpolates with a windowed sinc kernel in Q14 (the pitch moves
// with the length). One after the other they shift the pitch of a loaded
// sound, which is then handed to the Sound handle as a WAV image.
#include <cmath>
#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"
#include "KvSoundHandle.h"

namespace {

// ---------------------------------------------------------------- common checks

// Two plain soft sounds of one format and different lengths.
bool Pair_Usable(SoftSoundData* a, SoftSoundData* b) {
  return a != nullptr && b != nullptr && a->Format.FormatTag == b->Format.FormatTag &&
         a->Format.Channels == b->Format.Channels && a->Format.SamplesPerSec == b->Format.SamplesPerSec &&
         a->Format.BitsPerSample == b->Format.BitsPerSample && a->FrameCount != b->FrameCount;
}

// ---------------------------------------------------------------- resampler kernel

// K(t) for a distance t in 1/128 frame, Q14.
int32_t Kernel(int64_t t) {
  const int16_t* sine = SoundSystem.SineTable;
  int64_t s = 16384;
  if (t != 0) s = sine[(256 * t) & 0xFFFF] * 16384 / (402 * t);
  const int64_t w = sine[((65536 * t) / 32896 + 16384) & 0xFFFF] / 2 + 8192;
  return static_cast<int32_t>(w * s / 16384);
}

// The kernel for every distance a pass can ask for, computed once; without
// room for the table each distance is computed as it comes.
class KernelTable {
 public:
  explicit KernelTable(int64_t maxT) : low_(-129 * 128), count_(maxT - low_ + 1) {
    if (count_ <= (1 << 22)) values_ = static_cast<int32_t*>(KV_ALLOC(static_cast<uint64_t>(count_) * 4));
    if (values_ == nullptr) count_ = 0;
    for (int64_t i = 0; i < count_; ++i) values_[i] = Kernel(low_ + i);
  }
  ~KernelTable() { TrackedFree(values_); }
  KernelTable(const KernelTable&) = delete;
  KernelTable& operator=(const KernelTable&) = delete;
  int32_t operator()(int64_t t) const {
    const int64_t at = t - low_;
    return at >= 0 && at < count_ ? values_[at] : Kernel(t);
  }

 private:
  int64_t low_, count_;
  int32_t* values_ = nullptr;
};

void ResampleFloat(const float* src, int64_t ns, float* dst, int64_t nd, int channels) {
  std::memset(dst, 0, static_cast<size_t>(nd) * channels * sizeof(float));
  if ((channels != 1 && channels != 2) || ns <= 0 || nd <= 0) return;  // an empty source gives silence
  const int64_t step = ns / nd + 1;
  const KernelTable K((64 + step + 2) * 128 + 128);
  constexpr float kQ14 = 1.0f / 16384.0f;
  int64_t i = 0, m = 0;
  for (int64_t j = 0; j < nd; ++j) {
    int64_t o = i - 64 + (m != 0 ? 1 : 0), e = i + 64;
    if (o < 0) o = 0;
    if (o >= ns) o = ns - 1;
    if (e < 0) e = 0;
    if (e >= ns) e = ns - 1;
    m += ns;
    i += m / nd;
    m %= nd;
    int64_t t = (i - o) * 128 + m * 128 / nd;
    float* out = dst + j * channels;
    if (channels == 1) {
      float sum = out[0];
      for (int64_t k = o; k <= e; ++k, t -= 128) sum += src[k] * (static_cast<float>(K(t)) * kQ14);
      out[0] = sum;
    } else {
      float l = out[0], r = out[1];
      for (int64_t k = o; k <= e; ++k, t -= 128) {
        const float g = static_cast<float>(K(t)) * kQ14;
        l += src[k * 2] * g;
        r += src[k * 2 + 1] * g;
      }
      out[0] = l;
      out[1] = r;
    }
  }
}

// ---------------------------------------------------------------- time stretch

// The arithmetic of each sample format: correlation term, cross-fade, silence.
// Integer cross-fades divide by the period, truncating toward zero.
template <class T>
T IntegerFade(T x, T y, int64_t p, int64_t i) {
  return static_cast<T>(((p - i) * x + i * y) / p);
}
struct Int8Math {
  using Sample = uint8_t;
  using Sum = int32_t;
  static constexpr Sample kSilence = 128;
  static Sum Term(Sample a, Sample b) { return (static_cast<int>(a) - 128) * (static_cast<int>(b) - 128) / 128; }
  static Sample Fade(Sample x, Sample y, int64_t p, int64_t i) { return IntegerFade(x, y, p, i); }
};
struct Int16Math {
  using Sample = int16_t;
  using Sum = int32_t;
  static constexpr Sample kSilence = 0;
  static Sum Term(Sample a, Sample b) { return static_cast<int>(a) * static_cast<int>(b) / 32768; }
  static Sample Fade(Sample x, Sample y, int64_t p, int64_t i) { return IntegerFade(x, y, p, i); }
};
struct FloatMath {
  using Sample = float;
  using Sum = float;
  static constexpr Sample kSilence = 0.0f;
  static Sum Term(Sample a, Sample b) { return a * b; }
  static Sample Fade(Sample x, Sample y, int64_t p, int64_t i) {
    return (static_cast<float>(p - i) * x + static_cast<float>(i) * y) / static_cast<float>(p);
  }
};

template <class M>
class Stretcher {
  using T = typename M::Sample;

 public:
  Stretcher(const T* s, int64_t ns, T* d, int64_t nd, int stride, int64_t rate)
      : s_(s), d_(d), ns_(ns), nd_(nd), stride_(stride) {
    pmin_ = static_cast<int64_t>(rate * 0.005);
    pmax_ = static_cast<int64_t>(rate * 0.02);
    wc_ = static_cast<int64_t>(rate * 0.01);
    // Low rates: every step must advance and compare something.
    if (pmin_ < 1) pmin_ = 1;
    if (pmax_ < pmin_) pmax_ = pmin_;
    if (wc_ < 1) wc_ = 1;
    c_ = nd > 0 ? static_cast<int64_t>(static_cast<double>(ns) / static_cast<double>(nd) * 512.0) : 0;
  }

  void Run() {
    if (ns_ <= 0) {  // nothing to take periods from: silence
      Silence(0, nd_);
      return;
    }
    if (nd_ <= 0) return;
    const bool stretch = ns_ < nd_;
    while (u_ + 2 * pmax_ < ns_ && v_ + 2 * pmax_ < nd_) stretch ? StretchStep() : CompressStep();
    while (v_ < nd_) {
      if (u_ >= ns_) {
        Silence(v_, nd_);
        return;
      }
      stretch ? StretchStep() : CompressStep();
    }
  }

 private:
  T Get(int64_t u) const { return u < ns_ ? s_[u * stride_] : M::kSilence; }
  void Put(int64_t v, T x) {
    if (v < nd_) d_[v * stride_] = x;
  }
  // Destination frames from..to - 1 (those within the destination).
  void Silence(int64_t from, int64_t to) {
    for (int64_t v = from; v < to && v < nd_; ++v) d_[v * stride_] = M::kSilence;
  }

  // The lag from pmin to pmax with the largest positive correlation.
  int64_t Period(int64_t u) const {
    int64_t best = pmin_;
    typename M::Sum bestSum = 0;
    constexpr int kLanes = 8;
    for (int64_t lag = pmin_; lag <= pmax_; lag += kLanes) {
      const int lanes = static_cast<int>(pmax_ - lag + 1 < kLanes ? pmax_ - lag + 1 : kLanes);
      typename M::Sum sums[kLanes] = {};
      if (stride_ == 1 && u + lag + kLanes + wc_ <= ns_) {
        const T* a = s_ + u;
        const T* b = s_ + u + lag;
        for (int64_t k = 0; k < wc_; ++k) {
          const T x = a[k];
          for (int l = 0; l < kLanes; ++l) sums[l] += M::Term(x, b[k + l]);
        }
      } else if (u + lag + kLanes + wc_ <= ns_) {
        const T* a = s_ + u * stride_;
        const T* b = s_ + (u + lag) * stride_;
        for (int64_t k = 0; k < wc_; ++k) {
          const T x = a[k * stride_];
          for (int l = 0; l < kLanes; ++l) sums[l] += M::Term(x, b[(k + l) * stride_]);
        }
      } else {
        for (int64_t k = 0; k < wc_; ++k) {
          const T x = Get(u + k);
          for (int l = 0; l < lanes; ++l) sums[l] += M::Term(x, Get(u + lag + l + k));
        }
      }
      for (int l = 0; l < lanes; ++l) {
        if (sums[l] > bestSum) {
          bestSum = sums[l];
          best = lag + l;
        }
      }
    }
    return best;
  }

  void StretchStep() {
    const int64_t p = Period(u_);
    for (int64_t i = 0; i < p; ++i) Put(v_ + i, Get(u_ + i));
    for (int64_t i = 0; i < p; ++i) Put(v_ + p + i, M::Fade(Get(u_ + p + i), Get(u_ + i), p, i));
    if (v_ + 2 * p < nd_ && u_ + p < ns_) {
      a_ = TimeStretch_StepAdvance(c_, p);
      int64_t r = a_ - p;
      if (u_ + a_ > ns_) {
        r = ns_ - p - u_;
        a_ = r + p;
      }
      if (v_ + 2 * p + r > nd_) {
        r = nd_ - 2 * p - v_;
        a_ = r + p;
      }
      for (int64_t n = 0; n < r; ++n) Put(v_ + 2 * p + n, Get(u_ + p + n));
      haveA_ = true;
    } else {
      if (!haveA_) a_ = p;  // no earlier step to take the advance from: the period alone
      // No run near the end: the advance may pass frames that no step writes.
      Silence(v_ + 2 * p, v_ + p + a_);
    }
    u_ += a_;
    v_ += p + a_;
  }

  void CompressStep() {
    const int64_t p = Period(u_);
    for (int64_t i = 0; i < p; ++i) Put(v_ + i, M::Fade(Get(u_ + i), Get(u_ + p + i), p, i));
    if (v_ + p < nd_ && u_ + 2 * p < ns_) {
      a_ = TimeStretch_StepAdvance(c_, p);
      int64_t r = a_ - p;
      if (u_ + 2 * p + r > ns_) {
        r = ns_ - u_ - 2 * p;
        a_ = r + p;
      }
      if (v_ + p + r > nd_) {
        r = nd_ - p - v_;
        a_ = r + p;
      }
      for (int64_t n = 0; n < r; ++n) Put(v_ + p + n, Get(u_ + 2 * p + n));
      haveA_ = true;
    } else {
      if (!haveA_) a_ = p;  // without it the destination would never advance
      Silence(v_ + p, v_ + a_);  // as in the stretch step
    }
    v_ += a_;
    u_ += p + a_;
  }

  const T* s_;
  T* d_;
  int64_t ns_, nd_;
  int stride_;
  int64_t pmin_ = 1, pmax_ = 1, wc_ = 1, c_ = 0;
  int64_t u_ = 0, v_ = 0, a_ = 0;
  bool haveA_ = false;
};

// Each channel on its own; the channels of a stereo sound are taken apart
// first so that the period search reads contiguous samples (in place when
// there is no room for that).
template <class M>
void StretchChannels(const SoftSoundData* a, SoftSoundData* b) {
  using T = typename M::Sample;
  const int channels = a->Format.Channels;
  const int64_t ns = a->FrameCount, nd = b->FrameCount;
  const auto* source = reinterpret_cast<const T*>(a->Samples);
  auto* destination = reinterpret_cast<T*>(b->Samples);
  if (channels == 1) {
    Stretcher<M>(source, ns, destination, nd, 1, a->Format.SamplesPerSec).Run();
    return;
  }
  auto* s = static_cast<T*>(KV_ALLOC(static_cast<uint64_t>(ns) * sizeof(T)));
  auto* d = static_cast<T*>(KV_ALLOC(static_cast<uint64_t>(nd) * sizeof(T)));
  for (int c = 0; c < channels; ++c) {
    if (s == nullptr || d == nullptr) {
      Stretcher<M>(source + c, ns, destination + c, nd, channels, a->Format.SamplesPerSec).Run();
      continue;
    }
    for (int64_t i = 0; i < ns; ++i) s[i] = source[i * channels + c];
    Stretcher<M>(s, ns, d, nd, 1, a->Format.SamplesPerSec).Run();
    for (int64_t i = 0; i < nd; ++i) destination[i * channels + c] = d[i];
  }
  TrackedFree(s);
  TrackedFree(d);
}

// ---------------------------------------------------------------- pitch and stretch of a load

// The soft sounds a set-up made; deleted on every way out.
struct Temporaries {
  int Handles[4] = {-1, -1, -1, -1};
  ~Temporaries() {
    for (int h : Handles)
      if (h >= 0) DeleteSoftSound(h);
  }
};

// A float soft sound like g with the given length; -1 when the length is not
// a whole positive frame count or the sound cannot be made.
int MakeLike(SoftSoundData* g, double frames) {
  if (!std::isfinite(frames) || frames < 1.0 || frames > 9.0e15) return -1;
  return CreateSoftSoundHandle(0, g->Format.Channels, 32, static_cast<int>(g->Format.SamplesPerSec),
                               static_cast<int64_t>(frames), 1, -1, 0);
}

}  // namespace

int64_t TimeStretch_StepAdvance(int64_t c, int64_t p) {
  if (c < 512) return ((c * p * 512) / (512 - c) + 256) / 512;
  // A ratio within 1/512 of 1 has no period to spare: the run takes what the
  // source and the destination allow.
  if (c == 512) return INT64_MAX / 4;
  return ((p * 512 * 512) / (c - 512) + 256) / 512;
}

int ResampleSoftSound(int source, int destination) {
  SoftSoundData* a = SoftSound_LookupPlain(source, 0);
  SoftSoundData* b = SoftSound_LookupPlain(destination, 0);
  if (!Pair_Usable(a, b)) return -1;
  if (a->Format.FormatTag == 3) {
    ResampleFloat(reinterpret_cast<const float*>(a->Samples), a->FrameCount, reinterpret_cast<float*>(b->Samples),
                  b->FrameCount, a->Format.Channels);
    return 0;
  }
  if (a->Format.FormatTag != 1 || (a->Format.BitsPerSample != 8 && a->Format.BitsPerSample != 16)) return 0;
  const int channels = a->Format.Channels, rate = static_cast<int>(a->Format.SamplesPerSec);
  const int64_t ns = a->FrameCount, nd = b->FrameCount;
  const int first = CreateSoftSoundHandle(0, channels, 32, rate, ns, 1, -1, 0);
  if (first < 0) return -1;
  const int second = CreateSoftSoundHandle(0, channels, 32, rate, nd, 1, -1, 0);
  if (second < 0) {
    DeleteSoftSound(first);
    return -1;
  }
  CopySoftSoundAsFloat(source, first);
  ResampleFloat(reinterpret_cast<const float*>(SoftSound_LookupPlain(first, 0)->Samples), ns,
                reinterpret_cast<float*>(SoftSound_LookupPlain(second, 0)->Samples), nd, channels);
  CopySoftSoundAsInt(second, destination);
  DeleteSoftSound(first);
  DeleteSoftSound(second);
  return 0;
}

int TimeStretchSoftSound(int source, int destination) {
  SoftSoundData* a = SoftSound_LookupPlain(source, 0);
  SoftSoundData* b = SoftSound_LookupPlain(destination, 0);
  if (!Pair_Usable(a, b)) return -1;
  const WaveFormat& f = a->Format;
  if (f.Channels != 1 && f.Channels != 2) return 0;
  if (f.FormatTag == 3) {
    StretchChannels<FloatMath>(a, b);
  } else if (f.FormatTag == 1 && f.BitsPerSample == 8) {
    StretchChannels<Int8Math>(a, b);
  } else if (f.FormatTag == 1 && f.BitsPerSample == 16) {
    StretchChannels<Int16Math>(a, b);
  }
  return 0;
}

int SetupSoundWithPitchAndStretch(int handle, const SoundLoadSettings* settings, int softSound, int bufferCount,
                                  int worker) {
  Temporaries temp;
  SoftSoundData* source = SoftSound_LookupPlain(softSound, 0);
  if (source == nullptr) return -1;
  // 1. The float work copy.
  const int64_t frames = source->FrameCount;
  const int g = CreateSoftSoundHandle(0, source->Format.Channels, 32, static_cast<int>(source->Format.SamplesPerSec),
                                      frames, 1, -1, 0);
  if (g < 0) return -1;
  temp.Handles[0] = g;
  SoftSoundData* work = SoftSound_LookupPlain(g, 0);
  if (source->Format.FormatTag == 3) {
    CopySoftSoundSamples(softSound, g);
  } else if (source->Format.FormatTag == 1 && (source->Format.BitsPerSample == 8 || source->Format.BitsPerSample == 16)) {
    CopySoftSoundAsFloat(softSound, g);
  } else {
    std::memset(work->Samples, 0, static_cast<size_t>(frames) * work->Format.BlockAlign);  // nothing converts
  }
  // 2. Pitch: each pass stretches by at most 2 and resamples back.
  if (settings->PitchFlag) {
    float x = settings->PitchFactor;
    if (!std::isfinite(x)) return -3;  // the final length could not be had
    if (x > 2.0f) {
      const int h = MakeLike(work, 2.0 * static_cast<double>(frames));
      if (h < 0) return -2;
      temp.Handles[1] = h;
      while (x > 2.0f) {
        TimeStretchSoftSound(g, h);
        ResampleSoftSound(h, g);
        x *= 0.5f;
      }
      DeleteSoftSound(h);
      temp.Handles[1] = -1;
    }
    const int h = MakeLike(work, std::trunc(static_cast<float>(frames) * x));
    if (h < 0) return -3;
    temp.Handles[2] = h;
    TimeStretchSoftSound(g, h);
    ResampleSoftSound(h, g);
  }
  // 3. Time stretch.
  int result = g;
  if (settings->StretchFlag) {
    const int m = MakeLike(work, std::trunc(static_cast<float>(frames) * settings->StretchRate));
    if (m < 0) return -4;
    temp.Handles[3] = m;
    TimeStretchSoftSound(g, m);
    result = m;
  }
  // 4-5. The WAV image of the result.
  SoftSoundData* out = SoftSound_LookupPlain(result, 0);
  if (out == nullptr) return -5;
  void* image = nullptr;
  uint64_t imageSize = 0;
  if (BuildWaveFileImage(&image, &imageSize, &out->Format, static_cast<int>(sizeof out->Format), out->Samples,
                         static_cast<uint64_t>(out->FrameCount) * out->Format.BlockAlign) != 0)
    return -6;
  // 6. Loaded whole into the given handle, without a second pitch or stretch.
  SoundLoadSettings plain = *settings;
  plain.DataKind = 0;
  plain.PitchFlag = 0;
  plain.PitchFactor = 1.0f;
  plain.StretchFlag = 0;
  plain.StretchRate = 1.0f;
  const int loaded = LoadSoundImageUsingSettings(&plain, 0, handle, image, imageSize, bufferCount, -1, 0, worker);
  TrackedFree(image);
  return loaded < 0 ? -7 : 0;
}
