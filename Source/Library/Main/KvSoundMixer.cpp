// Korvan: the SelfMixing mixer. Mixes every buffer of the mixer list into a
// work buffer (float or 32-bit int), runs the limiter and writes the frames
// in the output's mix format. Runs on the output's thread under the mixer
// lock. Leans on the SoundBuffer layer's records and the tracked allocator.
#include <cstring>
#include <type_traits>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSound.h"

namespace {

// ---------------------------------------------------------------- sample readers
// Each gives the left and right values of one frame in the 16-bit range.
struct Read16Stereo {
  static void Frame(const uint8_t* p, int, float& l, float& r) {
    int16_t v[2];
    std::memcpy(v, p, 4);
    l = v[0];
    r = v[1];
  }
};
struct Read16Mono {
  static void Frame(const uint8_t* p, int, float& l, float& r) {
    int16_t v;
    std::memcpy(&v, p, 2);
    l = r = v;
  }
};
inline float Sample16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline float Sample24(const uint8_t* p) { return static_cast<int16_t>(p[2] << 8 | p[1]); }
inline float Sample32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<float>(v >> 16);
}
inline float SampleFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  float s = v * 32768.0f;
  if (!(s >= -32768.0f)) s = -32768.0f;  // also NaN
  if (s > 32767.0f) s = 32767.0f;
  return s;
}
inline float Sample8(const uint8_t* p) { return static_cast<float>(p[0] * 257 - 32768); }

// Generic reader: the first two channels (or the one channel for both sides)
// with the sample function of the width; `step` is the sample size.
template <float (*Sample)(const uint8_t*)>
struct ReadChannels {
  static void Frame(const uint8_t* p, int step, float& l, float& r) {
    l = Sample(p);
    r = step != 0 ? Sample(p + step) : l;
  }
};

// ---------------------------------------------------------------- accumulation
enum Pipeline { kFloat = 0, kIntGain = 1, kIntPlain = 2 };

template <int P>
inline void Accumulate(void* work, int k, float l, float r, float a, float b) {
  if (P == kFloat) {
    float* w = static_cast<float*>(work) + k * 2;
    w[0] += l * a;
    w[1] += r * b;
  } else if (P == kIntGain) {
    int32_t* w = static_cast<int32_t*>(work) + k * 2;
    w[0] += static_cast<int32_t>(l * a);
    w[1] += static_cast<int32_t>(r * b);
  } else {
    int32_t* w = static_cast<int32_t*>(work) + k * 2;
    w[0] += static_cast<int32_t>(l);
    w[1] += static_cast<int32_t>(r);
  }
}

template <int P>
inline void AccumulateResampled(void* work, int k, double l, double r, float a, float b) {
  if (P == kFloat) {
    float* w = static_cast<float*>(work) + k * 2;
    w[0] += static_cast<float>(l) * a;
    w[1] += static_cast<float>(r) * b;
  } else if (P == kIntGain) {
    int32_t* w = static_cast<int32_t*>(work) + k * 2;
    w[0] += static_cast<int32_t>(l * a);
    w[1] += static_cast<int32_t>(r * b);
  } else {
    int32_t* w = static_cast<int32_t*>(work) + k * 2;
    w[0] += static_cast<int32_t>(l);
    w[1] += static_cast<int32_t>(r);
  }
}

// The end of a buffer that does not loop. Mixer lock held.
void Mixer_EndBuffer(SoundBuffer* buffer) {
  buffer->MixPosition = buffer->PlayPosition = buffer->FrameCount;
  buffer->ResamplePosition = buffer->FrameCount;
  buffer->ResampleFraction = 0.0;
  buffer->Playing = 0;
  if (buffer->InMixerList) UnlinkDataNode(&buffer->ListNode);
  buffer->InMixerList = 0;
}

struct BufferTurn {
  const uint8_t* Data;
  int BlockAlign;
  int Step;  // byte offset of the right channel's sample, 0 for mono
  int Frames;
  int Loop;
  float A, B;
};

// One buffer's turn without rate conversion.
template <class Reader, int P>
void Mixer_Plain(SoundBuffer* buffer, const BufferTurn& t, void* work, int n) {
  int i = buffer->MixPosition;
  if (i < 0 || i >= t.Frames) i = 0;
  for (int k = 0; k < n;) {
    int run = t.Frames - i;
    if (run > n - k) run = n - k;
    const uint8_t* p = t.Data + static_cast<size_t>(i) * t.BlockAlign;
    for (int e = k + run; k < e; ++k, p += t.BlockAlign) {
      float l, r;
      Reader::Frame(p, t.Step, l, r);
      Accumulate<P>(work, k, l, r, t.A, t.B);
    }
    i += run;
    if (i >= t.Frames) {
      if (!t.Loop) {
        Mixer_EndBuffer(buffer);
        return;
      }
      i = 0;
    }
  }
  buffer->MixPosition = buffer->PlayPosition = i;
}

// One buffer's turn through linear interpolation.
template <class Reader, int P>
void Mixer_Resampled(SoundBuffer* buffer, const BufferTurn& t, void* work, int n, double step) {
  int i = buffer->MixPosition;
  if (i < 0 || i >= t.Frames) i = 0;
  // The fraction goes on from where the last pass left it. i + f, the
  // resample position, cannot hold f exactly (f's low bits are rounded away,
  // and an f just below 1 comes back as 1), so the fraction is kept beside it
  // and taken whenever the position is still the one the last pass stored;
  // a position set since (a cursor move, a rate change) gives its own.
  const double kept = buffer->ResampleFraction;
  double f = kept >= 0.0 && kept < 1.0 && buffer->ResamplePosition == i + kept ? kept : buffer->ResamplePosition - i;
  if (!(f >= 0.0 && f < 1.0)) f = 0.0;
  for (int k = 0; k < n; ++k) {
    float cl, cr, nl = 0.0f, nr = 0.0f;
    Reader::Frame(t.Data + static_cast<size_t>(i) * t.BlockAlign, t.Step, cl, cr);
    if (i + 1 < t.Frames) {
      Reader::Frame(t.Data + static_cast<size_t>(i + 1) * t.BlockAlign, t.Step, nl, nr);
    } else if (t.Loop) {
      Reader::Frame(t.Data, t.Step, nl, nr);
    }
    double l = (static_cast<double>(nl) - cl) * f + cl;
    double r = (static_cast<double>(nr) - cr) * f + cr;
    AccumulateResampled<P>(work, k, l, r, t.A, t.B);
    f += step;
    while (f >= 1.0) {
      f -= 1.0;
      if (++i >= t.Frames) {
        if (!t.Loop) {
          Mixer_EndBuffer(buffer);
          return;
        }
        i = 0;
      }
    }
  }
  buffer->MixPosition = buffer->PlayPosition = i;
  buffer->ResamplePosition = i + f;
  buffer->ResampleFraction = f;
}

template <class Reader>
void Mixer_Dispatch(SoundBuffer* buffer, const BufferTurn& t, void* work, int n, int pipeline, int resample,
                    double step) {
  switch (pipeline * 2 + resample) {
    case kFloat * 2: Mixer_Plain<Reader, kFloat>(buffer, t, work, n); break;
    case kFloat * 2 + 1: Mixer_Resampled<Reader, kFloat>(buffer, t, work, n, step); break;
    case kIntGain * 2: Mixer_Plain<Reader, kIntGain>(buffer, t, work, n); break;
    case kIntGain * 2 + 1: Mixer_Resampled<Reader, kIntGain>(buffer, t, work, n, step); break;
    case kIntPlain * 2: Mixer_Plain<Reader, kIntPlain>(buffer, t, work, n); break;
    default: Mixer_Resampled<Reader, kIntPlain>(buffer, t, work, n, step); break;
  }
}

// Mixes one buffer of the list into the first n work frames.
void Mixer_MixBuffer(SoundBuffer* buffer, void* work, int n) {
  SoundSystemState& s = SoundSystem;
  if (buffer->Wave == nullptr || buffer->FrameCount <= 0 || buffer->Format.BlockAlign == 0) {
    Mixer_EndBuffer(buffer);
    return;
  }
  const int outRate = static_cast<int>(s.Mix.Format.SamplesPerSec);
  const int rate = static_cast<int>(buffer->Format.SamplesPerSec);
  float v = buffer->VolumeGain, p = buffer->PanGain;
  float a = v, b = v;
  if (p > 0.0f) a = v * (1.0f - p);
  if (p < 0.0f) b = v * (1.0f + p);
  const int isFloat = s.WorkFloat;
  const bool gain = v != 1.0f || p != 0.0f || isFloat;
  if (isFloat) {
    a *= 1.0f / 32768.0f;
    b *= 1.0f / 32768.0f;
  }
  const int pipeline = isFloat ? kFloat : (gain ? kIntGain : kIntPlain);

  if (!buffer->Resampling && rate != outRate) {
    buffer->Resampling = 1;
    buffer->ResamplePosition = buffer->MixPosition;
    buffer->ResampleFraction = 0.0;
  }
  double step = 1.0;
  if (buffer->Resampling && outRate > 0 && rate > 0) {
    step = static_cast<double>(rate) / outRate;
    if (buffer->Frequency > 0) step = step * (static_cast<double>(buffer->Frequency) / rate);
  }
  const int resample = buffer->Resampling ? 1 : 0;

  const int channels = buffer->Format.Channels;
  const int bits = buffer->Format.BitsPerSample;
  const int sample = bits / 8 > 0 ? bits / 8 : 1;
  BufferTurn t{buffer->Wave->Data, buffer->Format.BlockAlign, channels >= 2 ? sample : 0, buffer->FrameCount,
               buffer->Loop, a, b};
  const bool isFloatSource = buffer->Format.FormatTag == 3 && bits == 32;
  if (bits == 16 && channels == 2) {
    Mixer_Dispatch<Read16Stereo>(buffer, t, work, n, pipeline, resample, step);
  } else if (bits == 16 && channels == 1) {
    Mixer_Dispatch<Read16Mono>(buffer, t, work, n, pipeline, resample, step);
  } else if (bits == 16) {
    Mixer_Dispatch<ReadChannels<Sample16>>(buffer, t, work, n, pipeline, resample, step);
  } else if (bits == 24) {
    Mixer_Dispatch<ReadChannels<Sample24>>(buffer, t, work, n, pipeline, resample, step);
  } else if (isFloatSource) {
    Mixer_Dispatch<ReadChannels<SampleFloat>>(buffer, t, work, n, pipeline, resample, step);
  } else if (bits == 32) {
    Mixer_Dispatch<ReadChannels<Sample32>>(buffer, t, work, n, pipeline, resample, step);
  } else {
    Mixer_Dispatch<ReadChannels<Sample8>>(buffer, t, work, n, pipeline, resample, step);
  }
}

// ---------------------------------------------------------------- limiter
template <typename T>
void Mixer_Limit(T* work, int n) {
  SoundSystemState& s = SoundSystem;
  constexpr bool isFloat = std::is_floating_point_v<T>;
  const float H = isFloat ? 1.0f : 32767.0f;
  const float W = isFloat ? -1.0f : -32768.0f;
  const int N = s.LimiterRelease > 0 ? s.LimiterRelease : 1;
  int active = s.LimiterActive;
  float K = s.LimiterGain;
  int L = s.LimiterCounter;
  auto product = [](T value, float g) -> float {
    float m = static_cast<float>(value) * g;
    return isFloat ? m : static_cast<float>(static_cast<int32_t>(m));
  };
  for (int k = 0; k < n; ++k) {
    T& x = work[k * 2];
    T& y = work[k * 2 + 1];
    float g = active ? (1.0f - K) * L / N + K : 1.0f;
    float px = product(x, g);
    if (px > H) {
      K = H / static_cast<float>(x);
      g = K;
      L = 0;
      active = 1;
    } else if (px < W) {
      K = W / static_cast<float>(x);
      g = K;
      L = 0;
      active = 1;
    }
    float py = product(y, g);
    if (py > H) {
      K = H / static_cast<float>(y);
      g = K;
      L = 0;
      active = 1;
    } else if (py < W) {
      K = W / static_cast<float>(y);
      g = K;
      L = 0;
      active = 1;
    }
    if (active) {
      x = static_cast<T>(product(x, g));
      y = static_cast<T>(product(y, g));
      if (++L >= N) {
        L = 0;
        active = 0;
      }
    }
  }
  s.LimiterActive = active;
  s.LimiterGain = K;
  s.LimiterCounter = L;
}

// ---------------------------------------------------------------- output writing
inline void Mixer_Store(uint8_t* p, const void* bytes, int size, int bigEndian) {
  if (!bigEndian) {
    std::memcpy(p, bytes, static_cast<size_t>(size));
    return;
  }
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < size; ++i) p[i] = b[size - 1 - i];
}

// Writes one integer value (16-bit range) in the mix format; false when the
// format has no integer writer.
inline bool Mixer_WriteInt(uint8_t* p, int32_t value, const SoundMixFormat& m) {
  const int bits = m.Format.BitsPerSample;
  const int16_t v = static_cast<int16_t>(value);
  if (bits == 16) {
    Mixer_Store(p, &v, 2, m.IsBigEndian);
    return true;
  }
  if (bits == 24) {
    uint8_t b[3] = {0, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    if (m.IsBigEndian) {
      p[0] = b[2];
      p[1] = b[1];
      p[2] = b[0];
    } else {
      std::memcpy(p, b, 3);
    }
    return true;
  }
  if (bits == 32) {
    int32_t out;
    if (m.RightJustified && m.ValidBits < 32) {
      out = static_cast<int32_t>(v) * (1 << (m.ValidBits - 16));  // sign-extended at the low end
    } else {
      out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 16);  // left-justified
    }
    Mixer_Store(p, &out, 4, m.IsBigEndian);
    return true;
  }
  return false;
}

void Mixer_WriteFloat(const float* work, uint8_t* left, uint8_t* right, int stride, int n, const SoundMixFormat& m) {
  const bool mono = m.Format.Channels == 1;
  const bool wide = m.Format.BitsPerSample == 64;
  for (int k = 0; k < n; ++k) {
    float l = work[k * 2], r = work[k * 2 + 1];
    if (mono) l = (l + r) * 0.5f;
    uint8_t* pl = left + static_cast<size_t>(k) * stride;
    uint8_t* pr = right + static_cast<size_t>(k) * stride;
    if (wide) {
      double dl = l, dr = r;
      Mixer_Store(pl, &dl, 8, m.IsBigEndian);
      if (!mono) Mixer_Store(pr, &dr, 8, m.IsBigEndian);
    } else {
      Mixer_Store(pl, &l, 4, m.IsBigEndian);
      if (!mono) Mixer_Store(pr, &r, 4, m.IsBigEndian);
    }
  }
}

void Mixer_WriteInts(const int32_t* work, uint8_t* left, uint8_t* right, int stride, int n, const SoundMixFormat& m) {
  const bool mono = m.Format.Channels == 1;
  if (!mono && m.Format.BitsPerSample == 16 && !m.IsBigEndian) {
    for (int k = 0; k < n; ++k) {
      int16_t l = static_cast<int16_t>(work[k * 2]), r = static_cast<int16_t>(work[k * 2 + 1]);
      std::memcpy(left + static_cast<size_t>(k) * stride, &l, 2);
      std::memcpy(right + static_cast<size_t>(k) * stride, &r, 2);
    }
    return;
  }
  for (int k = 0; k < n; ++k) {
    int32_t l = work[k * 2], r = work[k * 2 + 1];
    if (mono) l = (l + r) >> 1;
    if (!Mixer_WriteInt(left + static_cast<size_t>(k) * stride, l, m)) return;
    if (!mono) Mixer_WriteInt(right + static_cast<size_t>(k) * stride, r, m);
  }
}

// Mixes n frames (n at most the work buffer's frames) and writes them.
void Mixer_Pass(uint8_t* left, uint8_t* right, int stride, int n) {
  SoundSystemState& s = SoundSystem;
  std::memset(s.WorkBuffer, 0, static_cast<size_t>(n) * 8);
  // While capture mode is on, the capture steps own the buffers' positions:
  // the output plays silence and moves no buffer.
  for (DataListNode* node = s.CaptureMode ? nullptr : s.MixerHead.Next; node != nullptr && node->Next != nullptr;) {
    DataListNode* next = node->Next;  // the buffer may leave the list in its turn
    Mixer_MixBuffer(static_cast<SoundBuffer*>(node->Data), s.WorkBuffer, n);
    node = next;
  }
  if (s.WorkFloat) {
    Mixer_Limit(static_cast<float*>(s.WorkBuffer), n);
    Mixer_WriteFloat(static_cast<float*>(s.WorkBuffer), left, right, stride, n, s.Mix);
  } else {
    Mixer_Limit(static_cast<int32_t*>(s.WorkBuffer), n);
    Mixer_WriteInts(static_cast<int32_t*>(s.WorkBuffer), left, right, stride, n, s.Mix);
  }
  s.MixerClock += static_cast<uint64_t>(n);
}

}  // namespace

int SelfMixing_SetupWorkBuffer(int isFloat, int frames) {
  SoundSystemState& s = SoundSystem;
  s.WorkFloat = isFloat ? 1 : 0;
  s.WorkFrames = frames;
  TrackedFree(s.WorkBuffer);
  s.WorkBuffer = TrackedCalloc(static_cast<uint64_t>(frames > 0 ? frames : 1) * 8, __FILE__, __LINE__);
  if (s.WorkBuffer == nullptr) {
    s.WorkFrames = 0;
    LogWriteUtf16(u"自前ミキシング処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

void SelfMixing_FreeWorkBuffer() {
  TrackedFree(SoundSystem.WorkBuffer);
  SoundSystem.WorkBuffer = nullptr;
  SoundSystem.WorkFrames = 0;
}

int SelfMixing_MixFrames(void* left, void* right, int stride, int frames) {
  SoundSystemState& s = SoundSystem;
  if (!s.SelfMixing && !s.CaptureMode) return -1;
  if (frames <= 0) return 0;
  EnterLock(&s.MixerLock, __FILE__, __LINE__);
  if (s.WorkFrames < frames) {
    void* grown = TrackedAlloc(static_cast<uint64_t>(frames) * 8, __FILE__, __LINE__);
    if (grown != nullptr) {
      TrackedFree(s.WorkBuffer);
      s.WorkBuffer = grown;
      s.WorkFrames = frames;
    }
  }
  // When the work buffer could not grow, the frames are mixed in pieces.
  auto* l = static_cast<uint8_t*>(left);
  auto* r = static_cast<uint8_t*>(right);
  for (int done = 0; done < frames && s.WorkBuffer != nullptr && s.WorkFrames > 0;) {
    int n = frames - done < s.WorkFrames ? frames - done : s.WorkFrames;
    Mixer_Pass(l + static_cast<size_t>(done) * stride, r + static_cast<size_t>(done) * stride, stride, n);
    done += n;
  }
  LeaveLock(&s.MixerLock);
  return 0;
}
