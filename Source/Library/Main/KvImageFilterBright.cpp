// Korvan: the bright clip and brightness scale filters, and the down-scale
// and resampling filters, on the software path.
#include <algorithm>
#include <utility>

#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

namespace {

// One bright clip loop per compare (greater or less), fill and PMA.
template <bool Greater, bool Fill, bool Pma>
void ClipPixels(ImageFilterRequest* r, int threshold, const uint8_t* fill) {
  // The compare is strict, so a pixel exactly at the threshold passes. With Pma only the luma is
  // taken from straight colour; the copied bytes stay premultiplied. Without Fill a clipped pixel
  // is not written and the destination keeps its staged content.
  ForEachPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    const int y = Pma ? Luma12(Straight(s[2], a), Straight(s[1], a), Straight(s[0], a)) : Luma12(s[2], s[1], s[0]);
    const bool clipped = Greater ? y > threshold : y < threshold;
    const uint8_t* from = s;
    if (clipped) {
      if (!Fill) return;
      from = fill;
    }
    d[0] = from[0];
    d[1] = from[1];
    d[2] = from[2];
    d[3] = from[3];
  });
}

template <bool Greater>
void ClipPixelsFor(ImageFilterRequest* r, int threshold, const uint8_t* fill, bool filling, bool pma) {
  // Turns the run-time flags into template arguments, so the pixel loop does not test them.
  if (filling)
    pma ? ClipPixels<Greater, true, true>(r, threshold, fill) : ClipPixels<Greater, true, false>(r, threshold, fill);
  else
    pma ? ClipPixels<Greater, false, true>(r, threshold, fill) : ClipPixels<Greater, false, false>(r, threshold, fill);
}

// The block sum of one channel: D x D values from p, rows pitch bytes apart.
template <int D, size_t... I>
inline int BlockSum(const uint8_t* p, int pitch, std::index_sequence<I...>) {
  return (0 + ... + p[static_cast<ptrdiff_t>(I / D) * pitch + static_cast<ptrdiff_t>(I % D) * 4]);
}

template <int D, int Shift>
void DownScalePixels(ImageFilterRequest* r) {
  // Shift must be the base-2 logarithm of D * D, so that the shift divides the sum by the number
  // of pixels: 64 values of 255 sum to 16320, and >> 6 gives 255. The source must hold D rows and
  // columns for every staged one.
  const int pitch = r->sourceImage.pitch;
  for (int y = 0; y < r->stageHeight; y++) {
    const uint8_t* s = Row(r->sourceImage, y * D);
    uint8_t* d = Row(r->destImage, y);
    for (int x = 0; x < r->stageWidth; x++, s += 4 * D, d += 4)
      for (int c = 0; c < 4; c++)
        d[c] = static_cast<uint8_t>(BlockSum<D>(s + c, pitch, std::make_index_sequence<D * D>{}) >> Shift);
  }
}

}  // namespace

int ImageFilter_BrightClip(ImageFilterRequest* r, int compare, float threshold, int fill, const FloatColor* color,
                           int pma) {
  // 5 clips pixels brighter than the threshold, 2 darker ones.
  if (compare != 2 && compare != 5) return -1;
  if (fill == 1 && color == nullptr) return -1;
  const float t = ClampF(threshold / 255.0f, 0.0f, 1.0f);
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_BrightClip(r, compare, t, fill, color, pma);
  // The limit is in 4096ths of a level, the scale it is compared with in ClipPixels; a threshold
  // of 128 becomes about 524288.
  const int limit = static_cast<int>(t * 255.0f * 4096.0f);
  uint8_t fillPixel[4] = {0, 0, 0, 0};
  if (color != nullptr) {
    // Staged pixels are stored blue, green, red, alpha. Fractions are cut off, so 0.5 gives 127.
    fillPixel[0] = static_cast<uint8_t>(Clamp255(static_cast<int>(color->blue * 255.0f)));
    fillPixel[1] = static_cast<uint8_t>(Clamp255(static_cast<int>(color->green * 255.0f)));
    fillPixel[2] = static_cast<uint8_t>(Clamp255(static_cast<int>(color->red * 255.0f)));
    fillPixel[3] = static_cast<uint8_t>(Clamp255(static_cast<int>(color->alpha * 255.0f)));
  }
  if (ImageFilter_StageImages(r, 0, -1, -1, nullptr) != 0) return -1;
  // Must follow the alpha conversion above, since the colour is multiplied by the finished fill
  // alpha.
  if (fill != 0 && pma)
    for (int c = 0; c < 3; c++) fillPixel[c] = static_cast<uint8_t>(Premul(fillPixel[c], fillPixel[3]));
  if (compare == 5)
    ClipPixelsFor<true>(r, limit, fillPixel, fill != 0, pma != 0);
  else
    ClipPixelsFor<false>(r, limit, fillPixel, fill != 0, pma != 0);
  return ImageFilter_WriteBack(r);
}

int ImageFilter_BrightnessScale(ImageFilterRequest* r, int minimum, int maximum, int pma) {
  minimum = std::clamp(minimum, 0, 254);
  maximum = std::clamp(maximum, 1, 255);
  // Equal bounds would make the division for scale fail. The clamps above leave room for the extra
  // step: 254 and 254 become 254 and 255.
  if (maximum == minimum) maximum = minimum + 1;
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_BrightnessScale(r, minimum, maximum, pma);
  // 1044480 is 255 * 4096, so scale maps the input range to 0-255 with 12 fraction bits.
  const int scale = 1044480 / (maximum - minimum);
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    const int b = pma ? Straight(s[0], a) : s[0], g = pma ? Straight(s[1], a) : s[1],
              red = pma ? Straight(s[2], a) : s[2];
    const int mx = std::max(red, std::max(g, b)), mn = std::min(red, std::min(g, b));
    // Splits the pixel into lightness, saturation and a pure hue, then rebuilds it with the
    // stretched lightness. Red 200, green 100, blue 50 give lum 125 and chroma 150.
    const int lum = (mx + mn) >> 1, chroma = mx - mn;
    int sat = 0, hue[3] = {0, 0, 255};  // blue, green, red
    if (chroma != 0) {
      // Neither divisor can be zero here: mx + mn is at most 510, and a nonzero chroma makes it
      // positive. The example gives sat 153.
      sat = (chroma * 256) / (lum > 128 ? 512 - mx - mn : mx + mn);
      const int dist[3] = {((mx - b) * 256) / chroma, ((mx - g) * 256) / chroma, ((mx - red) * 256) / chroma};
      const int top = red == mx ? 2 : g == mx ? 1 : 0;
      const int o1 = top == 2 ? 1 : 2, o2 = top == 0 ? 1 : 0;  // the two others
      // The pure hue has its largest channel at 255, its smallest at 0 and the middle one in
      // between; in the example green becomes 256 - 170 = 86.
      hue[top] = 255;
      hue[o1] = hue[o2] = 0;
      if (dist[o1] < dist[o2]) hue[o1] = dist[o2] - dist[o1];
      else if (dist[o2] < dist[o1]) hue[o2] = dist[o1] - dist[o2];
    }
    const int e = std::clamp(((lum - minimum) * scale) >> 12, 0, 255);
    for (int c = 0; c < 3; c++) {
      // Pulls the hue towards 128 as saturation drops. At sat 0 every channel is 128, so the
      // starting hue of a grey pixel has no effect.
      const int m = hue[c] + (((128 - hue[c]) * (256 - sat)) >> 8);
      // Lightness up to 128 runs from black to m, above that from m towards white. With bounds 50
      // and 150 the example has e = 191, and its green goes from m = 102 to 177. The clamp is
      // needed because a hue channel can reach 256.
      const int out = Clamp255(e <= 128 ? (2 * e * m) >> 8 : m + (((255 - m) * (e - 128) * 2) >> 8));
      d[c] = static_cast<uint8_t>(pma ? Premul(out, a) : out);
    }
    d[3] = s[3];
  });
}

int ImageFilter_DownScale(ImageFilterRequest* r, int divisor) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_DownScale(r, divisor);
  const unsigned w = static_cast<unsigned>(r->srcRect[2] - r->srcRect[0]);
  const unsigned h = static_cast<unsigned>(r->srcRect[3] - r->srcRect[1]);
  // Other divisors fall back to 1, a plain copy. The sizes below round down, so leftover columns
  // and rows are dropped: width 101 by 4 gives 25.
  const int d = divisor == 2 || divisor == 4 || divisor == 8 ? divisor : 1;
  if (ImageFilter_StageImages(r, 1, static_cast<int>(w / d), static_cast<int>(h / d), nullptr) != 0) return -1;
  switch (d) {
    case 2: DownScalePixels<2, 2>(r); break;
    case 4: DownScalePixels<4, 4>(r); break;
    case 8: DownScalePixels<8, 6>(r); break;
    default: DownScalePixels<1, 0>(r); break;
  }
  return ImageFilter_WriteBack(r);
}

// Resampling is done by the device passes alone. On the software path 0 comes back with nothing
// staged or written, so it does not prove that the image was resized; the same goes for Lanczos3.
int ImageFilter_Bicubic(ImageFilterRequest* r, int width, int height) {
  return ImageFilter_UseDevice() ? ImageFilter_Backend_Bicubic(r, width, height) : 0;
}

// Ambient occlusion has device passes only: without them nothing happens.
int ImageFilter_Ssao(ImageFilterRequest* r, const ImageFilterParams* p) {
  return ImageFilter_UseDevice() ? ImageFilter_Backend_Ssao(r, p) : 0;
}

int ImageFilter_Lanczos3(ImageFilterRequest* r, int width, int height) {
  return ImageFilter_UseDevice() ? ImageFilter_Backend_Lanczos3(r, width, height) : 0;
}
