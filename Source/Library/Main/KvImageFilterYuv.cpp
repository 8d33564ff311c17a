// Korvan: the YUV to RGB filter on the software path: a luma graph and a
// chroma graph at full, half or quarter resolution become an RGB image,
// full-range BT.601 in 15-bit fixed point; the RRA forms take their alpha
// from the picture in the source's right half.
#include <algorithm>
#include <vector>

#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

namespace {

// 0 below 0, 255 above 255 x 32768, else the sum's integer part.
inline uint8_t Channel(int sum) { return static_cast<uint8_t>(std::clamp(sum >> 15, 0, 255)); }

}  // namespace

int ImageFilter_YuvToRgb(ImageFilterRequest* r, int uvGraph) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_YuvToRgb(r, uvGraph);
  const bool rra = r->kind == KV_FILTER_YUV_TO_RGB_RRA || r->kind == KV_FILTER_YUV_TO_RGB_UV_RRA;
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
  const int x1 = r->srcRect[0], y1 = r->srcRect[1];
  const int half = w / 2, uvHalf = uvWidth / 2;
  // The chroma terms of one row of samples, computed once per sample.
  std::vector<int> terms(static_cast<size_t>(uvWidth) * 4);
  int lastUy = -1;
  for (int y = 0; y < r->stageHeight; y++) {
    int uy = (y1 + y) >> sy;
    if (uy >= uvHeight) uy = uvHeight - 1;
    if (uy != lastUy) {
      const uint8_t* uvRow = Row(uv, uy);
      for (int ux = 0; ux < uvWidth; ux++) {
        const int u = uvRow[ux * 4] - 128, v = uvRow[ux * 4 + 1] - 128;
        int* t = &terms[static_cast<size_t>(ux) * 4];
        t[0] = 58064 * u;
        t[1] = -11272 * u - 23396 * v;
        t[2] = 45940 * v;
        t[3] = rra ? 45940 * (uvRow[std::min(ux + uvHalf, uvWidth - 1) * 4 + 1] - 128) : 0;
      }
      lastUy = uy;
    }
    const uint8_t* yRow = Row(r->sourceImage, y);
    uint8_t* out = Row(r->destImage, y);
    for (int x = 0; x < r->stageWidth; x++, out += 4) {
      const int ux = std::min((x1 + x) >> sx, uvWidth - 1);
      const int* t = &terms[static_cast<size_t>(ux) * 4];
      const int luma = yRow[x * 4] * 32768;
      out[0] = Channel(luma + t[0]);
      out[1] = Channel(luma + t[1]);
      out[2] = Channel(luma + t[2]);
      out[3] = rra ? Channel(yRow[(x + half) * 4] * 32768 + t[3]) : 255;
    }
  }
  DiscardBaseImage(&uv);
  return ImageFilter_WriteBack(r);
}
