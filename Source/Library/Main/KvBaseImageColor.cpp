// Korvan: colour values: the screen colour that drawing calls take, packing and
// unpacking for any ColorFormat, pixel value conversion and IEEE half floats.
// Leans on the graphics core's screen facts (KvGraphicsScreen.h).
#include <cstring>

#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvGraphicsScreen.h"

// The software renderer's screen layout: R5G6B5 for a 16-bit screen, else XRGB8,
// without alpha or palette. Built once per layout.
static const ColorFormat* SoftwareScreenFormat() {
  static ColorFormat formats[2];
  static bool built = false;
  if (!built) {
    InitColorFormatR5G6B5(&formats[0]);
    InitColorFormatXRGB8(&formats[1]);
    built = true;
  }
  return &formats[GraphicsSystem.colorBitDepth == 16 ? 0 : 1];
}

// Channel bits of an 8-bit value for a field of the given width, placed at shift.
static uint32_t PlaceChannel(unsigned value, int width, int shift) {
  if (width < 1 || width > 8) return 0;
  return ((value & 0xFF) >> (8 - width)) << shift;
}

// A field of the given width brought to 0-255 (0 for an absent channel).
static int ScaleFieldTo8(uint32_t field, int width) {
  if (width <= 0 || width >= 32) return 0;
  return (int)(field * 255u / ((1u << width) - 1));
}

uint32_t MakeScreenColor(int red, int green, int blue) {
  if (Graphics_IsRenderingOnDevice())
    return 0xFF000000u | (uint32_t)(red & 0xFF) << 16 | (uint32_t)(green & 0xFF) << 8 | (uint32_t)(blue & 0xFF);
  const ColorFormat* f = SoftwareScreenFormat();
  return PlaceChannel(blue, f->blueWidth, f->blueShift) + PlaceChannel(green, f->greenWidth, f->greenShift) +
         PlaceChannel(red, f->redWidth, f->redShift) + f->fillerMask;
}

int SplitScreenColor(uint32_t color, int* red, int* green, int* blue) {
  if (Graphics_IsRenderingOnDevice()) {
    *red = (color >> 16) & 0xFF;
    *green = (color >> 8) & 0xFF;
    *blue = color & 0xFF;
    return 0;
  }
  const ColorFormat* f = SoftwareScreenFormat();
  *red = ScaleFieldTo8((color & f->redMask) >> f->redShift, f->redWidth);
  *green = ScaleFieldTo8((color & f->greenMask) >> f->greenShift, f->greenWidth);
  *blue = ScaleFieldTo8((color & f->blueMask) >> f->blueShift, f->blueWidth);
  return 0;
}

// Nearest palette entry by squared distance; ties go to the lower index.
static uint32_t NearestPaletteIndex(const ColorFormat* f, int r, int g, int b) {
  uint32_t best = 0;
  int bestDistance = 0x7FFFFFFF;
  for (int i = 0; i < 256; i++) {
    const PaletteEntry& e = f->palette[i];
    int dg = e.green - g, db = e.blue - b, dr = e.red - r;
    int d = dg * dg + db * db + dr * dr;
    if (d < bestDistance) {
      bestDistance = d;
      best = (uint32_t)i;
      if (d == 0) break;
    }
  }
  return best;
}

uint32_t PackColorForFormat(const ColorFormat* f, unsigned r, unsigned g, unsigned b, unsigned a) {
  if (f->channelCount != 0 && f->bitsPerChannel == 8) {
    switch (f->channelCount) {
      case 1: return r;
      case 2: return r | g << 8;
      case 3: return r | g << 8 | b << 16;
      default: return r | g << 8 | b << 16 | a << 24;
    }
  }
  if (f->bytesPerPixel == 1) return NearestPaletteIndex(f, (int)r, (int)g, (int)b);
  uint32_t v = PlaceChannel(r, f->redWidth, f->redShift) + PlaceChannel(g, f->greenWidth, f->greenShift) +
               PlaceChannel(b, f->blueWidth, f->blueShift);
  if (f->alphaWidth != 0) v += PlaceChannel(a, f->alphaWidth, f->alphaShift);
  return v + f->fillerMask;
}

int UnpackColorForFormat(const ColorFormat* f, uint32_t v, int* r, int* g, int* b, int* a) {
  uint32_t rf = (v & f->redMask) >> f->redShift, gf = (v & f->greenMask) >> f->greenShift,
           bf = (v & f->blueMask) >> f->blueShift, af = (v & f->alphaMask) >> f->alphaShift;
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    if (r) *r = (int)rf;
    if (g) *g = (int)gf;
    if (b) *b = (int)bf;
    if (a && f->alphaWidth != 0) *a = f->alphaWidth == 8 ? (int)af : ScaleFieldTo8(af, f->alphaWidth);
    return 0;
  }
  if (r) *r = ScaleFieldTo8(rf, f->redWidth);
  if (g) *g = ScaleFieldTo8(gf, f->greenWidth);
  if (b) *b = ScaleFieldTo8(bf, f->blueWidth);
  if (a) *a = ScaleFieldTo8(af, f->alphaWidth);
  return 0;
}

// Moves a field by the width difference, dropping or adding low zero bits.
static uint32_t ShiftField(uint32_t c, int d) {
  if (d >= 32 || d <= -32) return 0;
  return d > 0 ? c >> d : c << -d;
}

uint32_t ConvertPixelValue(const ColorFormat* dst, const ColorFormat* src, uint32_t v) {
  if (dst->colorDepth == src->colorDepth && dst->redMask == src->redMask && dst->greenMask == src->greenMask &&
      dst->blueMask == src->blueMask && dst->alphaMask == src->alphaMask)
    return v | dst->fillerMask;
  uint32_t r = ShiftField((v & src->redMask) >> src->redShift, src->redWidth - dst->redWidth);
  uint32_t g = ShiftField((v & src->greenMask) >> src->greenShift, src->greenWidth - dst->greenWidth);
  uint32_t b = ShiftField((v & src->blueMask) >> src->blueShift, src->blueWidth - dst->blueWidth);
  uint32_t a = src->alphaWidth == 0
                   ? dst->alphaMask >> dst->alphaShift
                   : ShiftField((v & src->alphaMask) >> src->alphaShift, src->alphaWidth - dst->alphaWidth);
  return ((a << dst->alphaShift) & dst->alphaMask) | ((b << dst->blueShift) & dst->blueMask) |
         ((g << dst->greenShift) & dst->greenMask) | ((r << dst->redShift) & dst->redMask) | dst->fillerMask;
}

FloatColor ColorFromFloats(float red, float green, float blue, float alpha) {
  return FloatColor{red, green, blue, alpha};
}

uint32_t PackARGB8(int red, int green, int blue, int alpha) {
  return (uint32_t)alpha << 24 | ((uint32_t)red << 16 & 0xFFFFFF) | ((uint32_t)green << 8 & 0xFFFF) |
         ((uint32_t)blue & 0xFF);
}

// IEEE binary16: signed zeros, subnormals, infinities and NaNs are all kept.
float HalfToFloat(uint32_t half) {
  uint32_t sign = (half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | mantissa << 13;
  } else if (exponent != 0) {
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise into the float's range
    int e = 113;
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      e--;
    }
    bits = sign | (uint32_t)e << 23 | (mantissa & 0x3FF) << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds to nearest, ties to even; magnitudes beyond the largest half become infinity.
uint32_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000u;
  uint32_t exponent = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) return sign | 0x7C00u | (mantissa ? 0x200u : 0);  // infinity or quiet NaN
  int e = (int)exponent - 112;  // half exponent field
  if (e >= 31) return sign | 0x7C00u;
  if (e <= 0) {
    if (e < -10) return sign;  // below half the smallest subnormal
    mantissa |= 0x800000;      // the implicit bit
    int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) half++;
    return sign | half;  // a carry into bit 10 gives the smallest normal, as it should
  }
  uint32_t half = (uint32_t)e << 10 | mantissa >> 13;
  uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) half++;  // may carry into infinity
  return sign | half;
}
