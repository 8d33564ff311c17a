// Korvan: the Gaussian blur filter on the software path: a separable kernel of
// 8, 16 or 32 pixels with 16.16 fixed-point weights, each weight after the
// first covering a pair of neighbouring pixels, the taps spelled out at
// compile time for each width and direction.
#include <cmath>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"
#include "KvMemory.h"

using namespace kvfilter;

GaussWeightTableRecord GaussWeightTable = {{}, 0, -10000000.0f};

int ImageFilter_UpdateGaussWeights(int pixelWidth, float strength) {
  const int width = pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
  const int n = width / 2;
  GaussWeightTableRecord& t = GaussWeightTable;
  const float change = t.strength - strength;
  if (change > 0.0002f || change < -0.0002f || width != t.width) {
    t.width = width;
    t.strength = strength;
    const float variance = strength > 1e-10f ? strength : 1e-10f;
    for (int k = 0; k < n; k++) t.weights[k] = std::exp(static_cast<float>(k * k) * -0.5f / variance);
    float outer = 0.0f;
    for (int k = 1; k < n; k++) outer += t.weights[k];
    const float sum = t.weights[0] + 2.0f * outer;
    for (int k = 0; k < n; k++) t.weights[k] /= sum;
  }
  return width;
}

namespace {

// The pair sums of weights 1 .. N-1 around p, step bytes apart.
template <size_t... I>
inline int PairSums(const uint8_t* p, ptrdiff_t step, const int* w, std::index_sequence<I...>) {
  return (0 + ... +
          (w[I + 1] * (p[-static_cast<ptrdiff_t>(2 * I + 1) * step] + p[-static_cast<ptrdiff_t>(2 * I + 2) * step] +
                       p[static_cast<ptrdiff_t>(2 * I + 1) * step] + p[static_cast<ptrdiff_t>(2 * I + 2) * step])));
}

// The same over rows given by pointers, centre row at rows[R].
template <int R, size_t... I>
inline int RowPairSums(const uint8_t* const* rows, int j, const int* w, std::index_sequence<I...>) {
  return (0 + ... +
          (w[I + 1] * (rows[R - 2 * I - 1][j] + rows[R - 2 * I - 2][j] + rows[R + 2 * I + 1][j] + rows[R + 2 * I + 2][j])));
}

#if defined(__SSE2__)
// Eight channel values at once, the same sums in 32-bit lanes: each pair of
// weights k, k + 1 (below 32768, so 16-bit) times the pair of 4-tap sums
// (at most 1020) through one multiply-add, the centre times weight 0 alike.
// tap(d) gives the eight values d pixels (or rows) away, widened to 16 bits.
template <int N, class Tap>
inline void GaussEight(const Tap& tap, const int* weights, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i low = zero, high = zero;
  for (int k = 1; k < N; k += 2) {
    const __m128i a = _mm_add_epi16(_mm_add_epi16(tap(-(2 * k - 1)), tap(-2 * k)),
                                    _mm_add_epi16(tap(2 * k - 1), tap(2 * k)));
    __m128i b = zero;
    int next = 0;
    if (k + 1 < N) {
      b = _mm_add_epi16(_mm_add_epi16(tap(-(2 * k + 1)), tap(-2 * k - 2)), _mm_add_epi16(tap(2 * k + 1), tap(2 * k + 2)));
      next = weights[k + 1];
    }
    const __m128i pair = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(next) << 16) | static_cast<uint32_t>(weights[k])));
    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
  }
  const __m128i centre = tap(0), w0 = _mm_set1_epi32(weights[0]);
  low = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(centre, zero), w0), _mm_srli_epi32(low, 1)), 16);
  high = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(centre, zero), w0), _mm_srli_epi32(high, 1)), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(low, high), zero));
}

inline __m128i GaussWiden(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
#endif

// Whether the eight-at-once sums apply: every weight fits 16 signed bits
// (weight 0 is the largest; it reaches 32768 only for strengths near 0).
inline bool GaussWeightsFitLanes(const int* weights) { return weights[0] < 32768; }

// Horizontal pass, source image to temporary image.
template <int N>
void BlurRows(const BASEIMAGE& in, const BASEIMAGE& out, int w, int h, const int* weights, uint8_t* padded) {
  constexpr int R = 2 * (N - 1);
  const int w0 = weights[0];
  for (int y = 0; y < h; y++) {
    const uint8_t* src = Row(in, y);
    // The row with its edge pixels repeated R times on each side.
    for (int k = 0; k < R; k++) {
      std::memcpy(padded + k * 4, src, 4);
      std::memcpy(padded + (R + w + k) * 4, src + (w - 1) * 4, 4);
    }
    std::memcpy(padded + R * 4, src, static_cast<size_t>(w) * 4);
    uint8_t* dst = Row(out, y);
    const uint8_t* p = padded + R * 4;
    int i = 0;
#if defined(__SSE2__)
    if (GaussWeightsFitLanes(weights))
      for (; i + 8 <= w * 4; i += 8, p += 8)
        GaussEight<N>([p](int d) { return GaussWiden(p + 4 * d); }, weights, dst + i);
#endif
    for (; i < w * 4; i++, p++) {
      const int s = PairSums(p, 4, weights, std::make_index_sequence<N - 1>{});
      dst[i] = static_cast<uint8_t>((w0 * p[0] + (s >> 1)) >> 16);
    }
  }
}

// Vertical pass, temporary image to destination image.
template <int N>
void BlurColumns(const BASEIMAGE& in, const BASEIMAGE& out, int w, int h, const int* weights) {
  constexpr int R = 2 * (N - 1);
  const int w0 = weights[0];
  const uint8_t* rows[2 * R + 1];
  for (int y = 0; y < h; y++) {
    for (int k = -R; k <= R; k++) {
      int at = y + k;
      at = at < 0 ? 0 : at >= h ? h - 1 : at;
      rows[R + k] = Row(in, at);
    }
    uint8_t* dst = Row(out, y);
    int j = 0;
#if defined(__SSE2__)
    if (GaussWeightsFitLanes(weights))
      for (; j + 8 <= w * 4; j += 8)
        GaussEight<N>([&rows, j](int d) { return GaussWiden(rows[R + d] + j); }, weights, dst + j);
#endif
    for (; j < w * 4; j++) {
      const int s = RowPairSums<R>(rows, j, weights, std::make_index_sequence<N - 1>{});
      dst[j] = static_cast<uint8_t>((w0 * rows[R][j] + (s >> 1)) >> 16);
    }
  }
}

template <int N>
int Blur(ImageFilterRequest* r, const int* weights, BASEIMAGE* temp) {
  const int w = r->stageWidth, h = r->stageHeight;
  auto* padded = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(w + 4 * (N - 1)) * 4));
  if (padded == nullptr) return -1;
  BlurRows<N>(r->sourceImage, *temp, w, h, weights, padded);
  KV_FREE(padded);
  BlurColumns<N>(*temp, r->destImage, w, h, weights);
  return 0;
}

}  // namespace

int ImageFilter_Gauss(ImageFilterRequest* r, int pixelWidth, float strength) {
  const int width = ImageFilter_UpdateGaussWeights(pixelWidth, strength);
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_Gauss(r, width, GaussWeightTable.weights);
  int weights[16];
  for (int k = 0; k < width / 2; k++) weights[k] = static_cast<int>(GaussWeightTable.weights[k] * 65536.0f);
  if (ImageFilter_StageImages(r, 1, -1, -1, nullptr) != 0) return -1;
  const int w = r->stageWidth, h = r->stageHeight;
  if (strength < 0.0000001f) {
    for (int y = 0; y < h; y++) std::memcpy(Row(r->destImage, y), Row(r->sourceImage, y), static_cast<size_t>(w) * 4);
    return ImageFilter_WriteBack(r);
  }
  BASEIMAGE temp;
  if (NewBaseImageARGB8(w, h, &temp) != 0) {
    ImageFilter_DiscardStaged(r);
    return -1;
  }
  const int blurred = width == 8 ? Blur<4>(r, weights, &temp) : width == 16 ? Blur<8>(r, weights, &temp)
                                                                            : Blur<16>(r, weights, &temp);
  DiscardBaseImage(&temp);
  if (blurred != 0) {
    ImageFilter_DiscardStaged(r);
    return -1;
  }
  return ImageFilter_WriteBack(r);
}
