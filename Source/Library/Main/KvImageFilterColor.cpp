// Korvan: the per-pixel colour filters (mono, HSB, invert, level, two-colour)
// and the alpha filters (premultiply, interpolate) on the software path.
#include <algorithm>
#include <cmath>

#include "KvBaseFunction.h"
#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

namespace {

// The software level's gamma table and the gamma it was made for.
int LevelGammaTable[256];
// Level raises gamma to at least 0.001 before comparing, so this start value never matches and the
// first software call builds the table.
float LevelGammaTableGamma = -10000000.0f;

int InRangeOrEnd(int t) { return t < 0 ? 0 : t > 255 ? 255 : t; }

}  // namespace

// Keeps each pixel's luma and gives every pixel the same chroma. cb and cr run from -100 to 100,
// which become -0.5 to 0.5; values beyond are clamped.
int ImageFilter_Mono(ImageFilterRequest* r, float cb, float cr) {
  const float fb = ClampF(cb / 200.0f, -0.5f, 0.5f), fr = ClampF(cr / 200.0f, -0.5f, 0.5f);
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_Mono(r, fb, fr);
  // The chroma terms carry the same 12 fraction bits as Luma12, so they add before a single shift.
  // With cb 100 the blue term is about 225.9 x 4096, and a black pixel gets blue 225.
  const int ob = static_cast<int>(fb * 1.772f * 255.0f * 4096.0f);
  const int og = static_cast<int>((fb * 0.34414f - fr * 0.71414f) * 255.0f * 4096.0f);
  const int orr = static_cast<int>(fr * 1.402f * 255.0f * 4096.0f);
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int y = Luma12(s[2], s[1], s[0]);
    d[0] = static_cast<uint8_t>(Clamp255((y + ob) >> 12));
    d[1] = static_cast<uint8_t>(Clamp255((y + og) >> 12));
    d[2] = static_cast<uint8_t>(Clamp255((y + orr) >> 12));
    d[3] = s[3];
  });
}

int ImageFilter_Invert(ImageFilterRequest* r, int pma) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_Invert(r, pma);
  if (pma)
    return RunPerPixel(r, [](const uint8_t* s, uint8_t* d) {
      const int a = s[3];
      // The inversion needs straight colour: inverting a premultiplied byte directly would give
      // faint pixels colours above their alpha. So alpha is divided out first and multiplied back
      // after.
      for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>(Premul(255 - Straight(s[c], a), a));
      d[3] = s[3];
    });
  return RunPerPixel(r, [](const uint8_t* s, uint8_t* d) {
    d[0] = static_cast<uint8_t>(255 - s[0]);
    d[1] = static_cast<uint8_t>(255 - s[1]);
    d[2] = static_cast<uint8_t>(255 - s[2]);
    d[3] = s[3];
  });
}

// Maps the input range through the gamma table onto the output range, each colour channel on its
// own. The bounds arrive as 0 to 255 and are clamped; alpha passes through.
int ImageFilter_Level(ImageFilterRequest* r, float minimum, float maximum, float gamma, float outMin, float outMax,
                      int pma) {
  float inLow = ClampF(minimum / 255.0f, 0.0f, 1.0f), inHigh = ClampF(maximum / 255.0f, 0.0f, 1.0f);
  float outLow = ClampF(outMin / 255.0f, 0.0f, 1.0f), outHigh = ClampF(outMax / 255.0f, 0.0f, 1.0f);
  // Keeps 1 / gamma below finite for a zero or negative gamma.
  if (gamma < 0.001f) gamma = 0.001f;
  // Reversed bounds collapse onto the upper one, giving a range of zero rather than a negative
  // one.
  if (inHigh < inLow) inLow = inHigh;
  if (outHigh < outLow) outLow = outHigh;
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_Level(r, inLow, inHigh, gamma, outLow, outHigh, pma);
  // The table outlives the call, so repeated calls with nearly the same gamma skip the 256 power
  // computations.
  if (std::fabs(LevelGammaTableGamma - gamma) > 0.0001f) {
    for (int i = 0; i < 256; i++) {
      const int v = static_cast<int>(255.0f * PowerF(i / 255.0f, 1.0f / gamma));
      LevelGammaTable[i] = v > 255 ? 255 : v;
    }
    LevelGammaTableGamma = gamma;
  }
  const int inMin = static_cast<int>(inLow * 255.0f);
  const int inRange = static_cast<int>(inHigh * 255.0f) - inMin;
  const int outMinI = static_cast<int>(outLow * 255.0f);
  const int outRange = static_cast<int>(outHigh * 255.0f) - outMinI;
  auto level = [&](int c) {
    int g;
    // An empty input range would divide by zero below, so it acts as a threshold: values from
    // inMin up take the table's last entry, the others its first.
    if (inRange == 0) {
      g = LevelGammaTable[c >= inMin ? 255 : 0];
    } else {
      // The index leaves the table at both ends: with inMin 0 and inRange 255, c = 255 gives 256,
      // and any c under inMin gives zero or less. Both are pulled back to an end.
      g = LevelGammaTable[InRangeOrEnd(((c - inMin) * 256) / inRange)];
    }
    return (g * outRange + outMinI * 256) >> 8;
  };
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    for (int c = 0; c < 3; c++) {
      const int v = level(pma ? Straight(s[c], a) : s[c]);
      d[c] = static_cast<uint8_t>(pma ? Premul(v, a) : v);
    }
    d[3] = s[3];
  });
}

int ImageFilter_TwoColor(ImageFilterRequest* r, float threshold, const FloatColor* low, const FloatColor* high,
                         int pma) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_TwoColor(r, threshold, low, high, pma);
  // The threshold is in brightness levels, scaled to match Luma12. At 128 it is 524288; grey 128
  // has luma 524032 and takes the low colour, grey 129 has 528126 and takes the high one.
  const int t = static_cast<int>(threshold * 4096.0f);
  auto bytes = [pma](const FloatColor* c, uint8_t* out) {
    const int a = Clamp255(static_cast<int>(c->alpha * 255.0f));
    const int rgb[3] = {Clamp255(static_cast<int>(c->blue * 255.0f)), Clamp255(static_cast<int>(c->green * 255.0f)),
                        Clamp255(static_cast<int>(c->red * 255.0f))};
    // Premultiplied once here, so the pixel rule only copies four bytes.
    for (int i = 0; i < 3; i++) out[i] = static_cast<uint8_t>(pma ? Premul(rgb[i], a) : rgb[i]);
    out[3] = static_cast<uint8_t>(a);
  };
  uint8_t lowBytes[4], highBytes[4];
  bytes(low, lowBytes);
  bytes(high, highBytes);
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    const int y = pma ? Luma12(Straight(s[2], a), Straight(s[1], a), Straight(s[0], a)) : Luma12(s[2], s[1], s[0]);
    // The alpha also comes from the chosen colour; the source alpha serves only to recover
    // straight colour for the luma.
    const uint8_t* from = y < t ? lowBytes : highBytes;
    d[0] = from[0];
    d[1] = from[1];
    d[2] = from[2];
    d[3] = from[3];
  });
}

// Applies brightness in RGB, then takes the pixel to hue, saturation and lightness in integers and
// rebuilds it. Mode 1 sets the hue outright; any other mode turns it by up to 180 degrees either
// way.
int ImageFilter_Hsb(ImageFilterRequest* r, int mode, float hue, float saturation, float bright, int pma) {
  if (mode != 1) mode = 0;
  const float hueFraction = mode == 0 ? ClampF(hue / 360.0f, -0.5f, 0.5f) : ClampF(hue / 360.0f, 0.0f, 1.0f);
  const float satFraction = ClampF(saturation / 100.0f, -1.0f, 1.0f);
  const float brightFraction = ClampF(bright / 100.0f, -1.0f, 1.0f);
  // Positive saturation is stretched fivefold: 100 becomes sat 1280, a factor of (1280 + 256) /
  // 256 = 6. At -100 the factor is 0, which leaves grey.
  const float satScaled = satFraction > 0.0f ? satFraction * 5.0f : satFraction;
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_Hsb(r, mode, hueFraction, satScaled, brightFraction, pma);
  // The hue circle has 1536 steps, 256 for each 60 degree sector, so 360 degrees reaches 1536 and
  // must wrap to 0 in mode 1.
  int hShift = static_cast<int>(hueFraction * 6.0f * 256.0f);
  const int sat = static_cast<int>(satScaled * 256.0f);
  const int v = static_cast<int>(brightFraction * 256.0f);
  if (mode == 1 && hShift >= 1536) hShift -= 1536;
  return RunPerPixel(r, [&](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    int c[3];  // blue, green, red
    for (int i = 0; i < 3; i++) c[i] = pma ? Straight(s[i], a) : s[i];
    // Positive v moves the channel towards 255, negative towards 0; 256 and -256 reach those ends
    // exactly.
    for (int& x : c) x = v > 0 ? x + (((255 - x) * v) >> 8) : (x * (v + 256)) >> 8;
    const int mx = std::max(c[0], std::max(c[1], c[2])), mn = std::min(c[0], std::min(c[1], c[2]));
    const int lum = (mx + mn) >> 1;
    int s2 = 0, h = 0;
    if (mx != mn) {
      // mx and mn differ here, so neither divisor can be zero.
      const int div = lum <= 128 ? mx + mn : 512 - mx - mn;
      const int satPixel = ((mx - mn) * 256) / div;
      s2 = std::min(256, (satPixel * (sat + 256)) >> 8);
    }
    if (mode == 1) {
      h = hShift;
    } else {
      if (mx != mn) {
        const int db = ((mx - c[0]) * 256) / (mx - mn), dg = ((mx - c[1]) * 256) / (mx - mn),
                  dr = ((mx - c[2]) * 256) / (mx - mn);
        // The largest channel picks the base: red 0, green 512, blue 1024. Yellow (red and green
        // 255, blue 0) gives db 256, dg 0, hence 256; magenta gives -256, which wraps to 1280.
        if (c[2] == mx)
          h = db - dg;
        else if (c[1] == mx)
          h = dr - db + 512;
        else
          h = dg - dr + 1024;
        if (h < 0) h += 1536;
      }
      // The shift stays within 768 steps either way, so one wrap is enough. Grey pixels get a hue
      // too, but their s2 is 0 and cancels it.
      h += hShift;
      if (h < 0) h += 1536;
      else if (h >= 1536) h -= 1536;
    }
    const int f = h & 0xFF;
    int red, green, blue;
    if (h < 256) red = 255, green = f, blue = 0;
    else if (h < 512) red = 255 - f, green = 255, blue = 0;
    else if (h < 768) red = 0, green = 255, blue = f;
    else if (h < 1024) red = 0, green = 255 - f, blue = 255;
    else if (h < 1280) red = f, green = 0, blue = 255;
    else red = 255, green = 0, blue = 255 - f;
    int out[3] = {blue, green, red};
    for (int& x : out) {
      // Missing saturation pulls the pure hue towards 128; then lightness scales it to black below
      // 128 or moves it towards white above.
      x += ((128 - x) * (256 - s2)) >> 8;
      if (lum <= 128)
        x = (x * 2 * lum) >> 8;
      else
        x = (x + (((255 - x) * (lum - 128) * 2) >> 8)) & 0xFF;
      d[&x - out] = static_cast<uint8_t>(pma ? Premul(x & 0xFF, a) : x);
    }
    d[3] = s[3];
  });
}

int ImageFilter_PremultiplyAlpha(ImageFilterRequest* r) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_PremultiplyAlpha(r);
  return RunPerPixel(r, [](const uint8_t* s, uint8_t* d) {
    const int a = s[3];
    // The shift divides by 256, not 255, so 255 at alpha 255 becomes 254.
    d[0] = static_cast<uint8_t>((s[0] * a) >> 8);
    d[1] = static_cast<uint8_t>((s[1] * a) >> 8);
    d[2] = static_cast<uint8_t>((s[2] * a) >> 8);
    d[3] = s[3];
  });
}

int ImageFilter_InterpolateAlpha(ImageFilterRequest* r) {
  if (ImageFilter_UseDevice()) return ImageFilter_Backend_InterpolateAlpha(r);
  return RunPerPixel(r, [](const uint8_t* s, uint8_t* d) {
    const unsigned a = s[3];
    // Without alpha there is no colour to recover, and the division below would fail.
    if (a == 0) {
      d[0] = d[1] = d[2] = d[3] = 0;
      return;
    }
    for (int c = 0; c < 3; c++) {
      // 64 at alpha 128 becomes 127. A colour byte above its alpha would pass 255, hence the cap.
      const unsigned v = s[c] * 255u / a;
      d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    d[3] = s[3];
  });
}

// The device-only kinds: without shaders there is nothing to do.
int ImageFilter_FloatColorScale(ImageFilterRequest* r, const float* groups) {
  return ImageFilter_UseDevice() ? ImageFilter_Backend_FloatColorScale(r, groups) : 0;
}
