// Korvan: the YUV to RGB filter on the software path: a luma graph and a
// chroma graph at full, half or quarter resolution become an RGB image,
// BT.601 in 15-bit fixed point (full range, or studio range for the planes of
// movie frames); the RRA forms take their alpha from the picture in the
// source's right half.
#include <algorithm>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

namespace {

// A byte clamped from -512 .. 767, at index value + 512.
struct ClampTable {
  uint8_t value[1280];
  constexpr ClampTable() : value() {
    for (int i = 0; i < 1280; i++) value[i] = static_cast<uint8_t>(i < 512 ? 0 : i > 767 ? 255 : i - 512);
  }
};
constexpr ClampTable kClamp;

}  // namespace

namespace {

// BT.601 factors in 15-bit fixed point: luma scale, then the chroma terms
// of blue (U), green (U, V) and red (V).
struct YuvFactors {
  int luma, blueU, greenU, greenV, redV;
};
// Full range: Y used as it is.
constexpr YuvFactors kFullRange{32768, 58064, -11272, -23396, 45940};
// Studio range: the full-range factors times 255/219 for luma and 255/224
// for chroma.
constexpr YuvFactors kStudioRange{38155, 66101, -12837, -26639, 52299};

// The luma level of each studio-range sample: 255/219 (Y - 16), rounded.
struct StudioLevels {
  int16_t value[256];
  constexpr StudioLevels() : value() {
    for (int i = 0; i < 256; i++) value[i] = static_cast<int16_t>((kStudioRange.luma * (i - 16) + 16384) >> 15);
  }
};
constexpr StudioLevels kStudioLevels;

// One row of pixels from luma (through the level table when there is one)
// and the level offsets of its chroma samples; pixels past the last sample
// use the last sample.
template <int SX, bool RRA>
void ConvertRow(const uint8_t* yRow, const uint8_t* alphaRow, const int16_t* offsets, int uvWidth, int x1, int width,
                const int16_t* levels, uint32_t* dst) {
  const uint8_t* clamp = kClamp.value + 512;
  int inside = (uvWidth << SX) - x1;
  if (inside > width) inside = width;
  if (inside < 0) inside = 0;
  auto level = [&](uint8_t sample) { return levels != nullptr ? int(levels[sample]) : int(sample); };
  auto pixel = [&](int x, const int16_t* o) {
    const int l = level(yRow[x * 4]);
    const uint32_t alpha = RRA ? uint32_t(clamp[level(alphaRow[x * 4]) + o[3]]) << 24 : 0xFF000000u;
    dst[x] = uint32_t(clamp[l + o[0]]) | uint32_t(clamp[l + o[1]]) << 8 | uint32_t(clamp[l + o[2]]) << 16 | alpha;
  };
  int x = 0;
#if defined(__SSE2__)
  if constexpr (SX == 1 && !RRA) {
    // 4:2:x from an even column, eight pixels at a time: the levels plus the
    // offsets in 16-bit lanes, clamped by the saturating pack exactly as the
    // table clamps.
    if ((x1 & 1) == 0 && levels == nullptr) {
      const int16_t* base = offsets + static_cast<ptrdiff_t>(x1 >> 1) * 4;
      const __m128i low = _mm_set1_epi32(0xFF), opaque = _mm_set1_epi8(static_cast<char>(0xFF));
      for (; x + 8 <= inside; x += 8) {
        const auto* y8 = reinterpret_cast<const __m128i*>(yRow + 4 * x);
        const __m128i l = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(y8), low),
                                          _mm_and_si128(_mm_loadu_si128(y8 + 1), low));
        // Four samples of four offsets each, turned into one vector per
        // offset with each sample's value twice.
        const auto* o8 = reinterpret_cast<const __m128i*>(base + 2 * x);
        const __m128i a = _mm_loadu_si128(o8), c = _mm_loadu_si128(o8 + 1);
        const __m128i t0 = _mm_unpacklo_epi16(a, c), t1 = _mm_unpackhi_epi16(a, c);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i b = _mm_packus_epi16(_mm_add_epi16(l, _mm_unpacklo_epi16(u0, u0)), l);
        const __m128i g = _mm_packus_epi16(_mm_add_epi16(l, _mm_unpackhi_epi16(u0, u0)), l);
        const __m128i r = _mm_packus_epi16(_mm_add_epi16(l, _mm_unpacklo_epi16(u1, u1)), l);
        const __m128i bg = _mm_unpacklo_epi8(b, g), ra = _mm_unpacklo_epi8(r, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_unpackhi_epi16(bg, ra));
      }
    }
  }
#endif
  for (; x < inside; x++) pixel(x, offsets + static_cast<ptrdiff_t>((x1 + x) >> SX) * 4);
  for (int x = inside; x < width; x++) pixel(x, offsets + static_cast<ptrdiff_t>(uvWidth - 1) * 4);
}

}  // namespace

// Y x 32768 + t shifted right by 15 is Y + (t >> 15) exactly, so each chroma
// sample's terms are reduced to level offsets once per chroma row and every
// pixel only adds and clamps through a table.
void kvfilter::YuvConvertRows(const BASEIMAGE& luma, const BASEIMAGE& uv, int uvWidth, int uvHeight, int sx, int sy,
                              int x1, int y1, int width, int height, bool rra, int half, bool studio, BASEIMAGE* out) {
  const YuvFactors& k = studio ? kStudioRange : kFullRange;
  const int16_t* levels = studio ? kStudioLevels.value : nullptr;
  const int uvHalf = uvWidth / 2;
  std::vector<int16_t> offsets(static_cast<size_t>(uvWidth) * 4);
  int lastUy = -1;
  for (int y = 0; y < height; y++) {
    int uy = (y1 + y) >> sy;
    if (uy >= uvHeight) uy = uvHeight - 1;
    if (uy != lastUy) {
      const uint8_t* uvRow = Row(uv, uy);
      int16_t* o = offsets.data();
      for (int ux = 0; ux < uvWidth; ux++, o += 4) {
        const int u = uvRow[ux * 4] - 128, v = uvRow[ux * 4 + 1] - 128;
        o[0] = static_cast<int16_t>((k.blueU * u) >> 15);
        o[1] = static_cast<int16_t>((k.greenU * u + k.greenV * v) >> 15);
        o[2] = static_cast<int16_t>((k.redV * v) >> 15);
        o[3] = static_cast<int16_t>(rra ? (k.redV * (uvRow[std::min(ux + uvHalf, uvWidth - 1) * 4 + 1] - 128)) >> 15
                                        : 0);
      }
      lastUy = uy;
    }
    const uint8_t* yRow = Row(luma, y);
    const uint8_t* alphaRow = yRow + static_cast<ptrdiff_t>(half) * 4;
    auto* dst = reinterpret_cast<uint32_t*>(Row(*out, y));
    const int16_t* o = offsets.data();
    if (rra) {
      if (sx == 0) ConvertRow<0, true>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
      else if (sx == 1) ConvertRow<1, true>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
      else ConvertRow<2, true>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
    } else {
      if (sx == 0) ConvertRow<0, false>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
      else if (sx == 1) ConvertRow<1, false>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
      else ConvertRow<2, false>(yRow, alphaRow, o, uvWidth, x1, width, levels, dst);
    }
  }
}

// The call's own source, whatever graph a pass reads (a work texture that
// assembles a source of several pieces, say).
bool ImageFilter_IsStudioRangeYuv(const ImageFilterRequest* r) {
  const GraphHandleData* graph = r->sourceRecord;
  return graph != nullptr && graph->shared != nullptr && graph->shared->studioRangeYuv != 0;
}

int ImageFilter_YuvToRgb(ImageFilterRequest* r, int uvGraph) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_YuvToRgb(r, uvGraph);
  const bool rra = r->kind == KV_FILTER_YUV_TO_RGB_RRA || r->kind == KV_FILTER_YUV_TO_RGB_UV_RRA;
  const bool studio = ImageFilter_IsStudioRangeYuv(r);
  int w = 0, h = 0;
  if (GetGraphDimensions(r->sourceGraph, &w, &h) != 0) return -1;
  if (uvGraph < 0 || Graph_Lookup(uvGraph, 0) == nullptr) return -1;
  int uvWidth = 0, uvHeight = 0;
  GetGraphDimensions(uvGraph, &uvWidth, &uvHeight);
  // The layout, from the chroma graph's size against the whole source's.
  int sx, sy;
  if (uvWidth == w && uvHeight == h) sx = 0, sy = 0;
  else if (uvWidth == w / 2 && uvHeight == h / 2) sx = 1, sy = 1;
  else if (uvWidth == w / 2 && uvHeight == h) sx = 1, sy = 0;
  else if (uvWidth == w && uvHeight == h / 2) sx = 0, sy = 1;
  else if (uvWidth == w / 4 && uvHeight == h) sx = 2, sy = 0;
  else return -1;
  if (uvWidth <= 0 || uvHeight <= 0) return -1;
  int staged;
  if (rra) {
    if (r->srcRect[0] != 0 || r->srcRect[1] != 0 || r->srcRect[2] != w / 2 || r->srcRect[3] != h) return -1;
    const int32_t whole[4] = {0, 0, w, h};
    staged = ImageFilter_StageImages(r, 1, w / 2, h, whole);
  } else {
    staged = ImageFilter_StageImages(r, 1, -1, -1, nullptr);
  }
  if (staged != 0) return -1;
  BASEIMAGE uv;
  if (ImageFilter_StageGraphRect(uvGraph, &uv, nullptr) != 0) {
    ImageFilter_DiscardStaged(r);
    return -1;
  }
  YuvConvertRows(r->sourceImage, uv, uvWidth, uvHeight, sx, sy, r->srcRect[0], r->srcRect[1], r->stageWidth,
                 r->stageHeight, rra, w / 2, studio, &r->destImage);
  DiscardBaseImage(&uv);
  return ImageFilter_WriteBack(r);
}
