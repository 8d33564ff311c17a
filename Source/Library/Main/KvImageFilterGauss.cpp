// Korvan: the Gaussian blur filter on the software path: a separable kernel of
// 8, 16 or 32 pixels with 16.16 fixed-point weights, each weight after the
// first covering a pair of neighbouring pixels, the taps spelled out at
// compile time for each width and direction.
#include <cmath>
#include <cstring>
#include <utility>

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
    for (int i = 0; i < w * 4; i++, p++) {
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
    for (int j = 0; j < w * 4; j++) {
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
