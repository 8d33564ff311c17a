// Korvan: the software kernels of the graph blend kinds: the basic blend with
// its per-channel blend functions (straight and premultiplied forms) and the
// RGBA select mix.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "KvImageFilter.h"
#include "KvImageFilterKernel.h"

using namespace kvfilter;

namespace {

// The blend function F(s, b) of kinds 0 and 2-13 on one colour channel.
int BlendFunction(int kind, int s, int b) {
  // s is the source channel and b the blend channel, both 0-255. Each result must stay within
  // 0-255, because TableFor stores it in a byte. Divisions are by 256, so the ends can be off by
  // one: kind 2 gives 254 for 255 and 255, and kind 5 gives 1 for 0 and 0.
  switch (kind) {
    case 0: return b;
    case 2: return s * b / 256;
    case 3: return s > b ? s - b : 0;
    case 4: return s + b > 255 ? 255 : s + b;
    case 5: return 255 - (255 - b) * (255 - s) / 256;
    // Kinds 6 and 12 share their two formulas; 6 picks one by the source value, 12 by the blend
    // value. The upper formula reaches 256 at 255 and 255, hence the min.
    case 6:
      if (s < 128) return 2 * b * s / 256;
      return std::min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    case 7:
      // Keeps the division below from hitting zero; kind 8 does the same with b + 1.
      if (b == 255) return 255;
      return std::min(255, s * 256 / (255 - b));
    case 8: return std::max(0, 255 + (s - 255) * 256 / (b + 1));
    case 9: return s < b ? s : b;
    case 10: return s > b ? s : b;
    case 11: {
      // The exponent falls from 2 at b = 0 to about 1 at mid grey and 0.5 at b = 255, so a dark
      // blend value darkens s and a bright one lightens it.
      const double e = b >= 128 ? 0.5 / (b / 255.0) : 2.0 * (1.0 - b / 255.0);
      return Clamp255(static_cast<int>(255.0 * std::pow(s / 255.0, e)));
    }
    case 12:
      if (b < 128) return 2 * b * s / 256;
      return std::min(255, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    case 13: return std::min(255, 2 * ((128 - b) * s + 128 * b) / 256);
    default: return s;
  }
}

// F of one kind for every (s, b), built when a call first needs that kind.
struct BlendFunctionTable {
  uint8_t value[256][256];
  // Matches no real kind, so the first call always builds the table.
  int kind = -1;
};

// One table serves all calls and holds a single kind. The returned reference changes content as
// soon as another kind is asked for, so use it up before that.
const BlendFunctionTable& TableFor(int kind) {
  static BlendFunctionTable table;
  if (table.kind != kind) {
    for (int s = 0; s < 256; s++)
      for (int b = 0; b < 256; b++) table.value[s][b] = static_cast<uint8_t>(BlendFunction(kind, s, b));
    table.kind = kind;
  }
  return table;
}

// Calls pixel(source, blend, dest) for every pixel of the staged images.
template <class Pixel>
void ForEachBlendPixel(ImageFilterRequest* r, Pixel pixel) {
  // All three images are walked in step, so each must cover stageWidth by stageHeight. A callback
  // may return without writing, which leaves the destination pixel as staged.
  for (int y = 0; y < r->stageHeight; y++) {
    const uint8_t* s = Row(r->sourceImage, y);
    const uint8_t* b = Row(r->blendImage, y);
    uint8_t* d = Row(r->destImage, y);
    for (int x = 0; x < r->stageWidth; x++, s += 4, b += 4, d += 4) pixel(s, b, d);
  }
}

}  // namespace

int ImageFilter_BlendBasic(ImageFilterRequest* r, int pma) {
  if (ImageFilter_UseDevice()) {
    ImageFilter_Backend_BlendBasic(r);
    return 0;
  }
  int kind = r->kind;
  // Kinds 17-33 are 0-16 on premultiplied colour. 35 becomes 18, which no earlier branch takes, so
  // it ends in the last one together with 34.
  if ((kind >= 17 && kind <= 33) || kind == 35) {
    pma = 1;
    kind -= 17;
  }
  // Kind 1, and 18 once shifted down, belongs to ImageFilter_RgbaSelectMix.
  if (kind == 1 || kind < 0 || kind > 34) return -1;
  // The ratio in 256ths: 0.5 gives 128 and 1.0 gives 256.
  const int t = static_cast<int>(r->blendRatio * 256.0f);
  const uint8_t(*f)[256] = kind <= 13 ? TableFor(kind).value : nullptr;
  if (ImageFilter_StageImages(r, 1, -1, -1, nullptr) != 0) return -1;
  if (kind <= 13) {
    if (pma)
      ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
        // F works on straight colour, so both pixels are divided by their alpha first, and the
        // result is multiplied by the source alpha, which the blend keeps.
        const int sa = s[3], ba = b[3], weight = t * ba;
        for (int c = 0; c < 3; c++) {
          const int sc = Straight(s[c], sa);
          d[c] = static_cast<uint8_t>(Premul((sc * 65536 + (f[sc][Straight(b[c], ba)] - sc) * weight) >> 16, sa));
        }
        d[3] = s[3];
      });
    else
      ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
        // The weight is at most 256 * 255 = 65280, below 65536, so the sum never turns negative.
        // With s = 200, F = 100, t = 128 and blend alpha 255 it is 32640, and the result is 150.
        const int weight = t * b[3];
        for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>((s[c] * 65536 + (f[s[c]][b[c]] - s[c]) * weight) >> 16);
        d[3] = s[3];
      });
  } else if (kind == 14) {
    ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
      const int sa = s[3], ba = b[3], u = t * ba / 256;
      // Composites blend over source: w is the combined coverage times 256, zero only when both
      // pixels contribute nothing. Source 200 and blend 100, both opaque, at t = 128 give u = 127,
      // w = 65407 and colour 150.
      const int w = sa * (256 - u) + u * 256;
      if (w == 0) return;
      const int outA = w / 256;
      for (int c = 0; c < 3; c++) {
        const int sc = pma ? Straight(s[c], sa) : s[c], bc = pma ? Straight(b[c], ba) : b[c];
        const int v = (sc * sa * (256 - u) + bc * u * 256) / w;
        d[c] = static_cast<uint8_t>(pma ? Premul(v, outA) : v);
      }
      d[3] = static_cast<uint8_t>(outA);
    });
  } else if (kind == 15) {
    ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
      const int sa = s[3], ba = b[3], u = t * ba / 256;
      // Alpha combines as in kind 14, but the source colour is not reduced by u, so the blend adds
      // to it and needs the cap at 255. The same opaque 200 and 100 at t = 128 give 249.
      const int a = ((256 - u) * sa + u * 256) / 256;
      if (a == 0) return;
      for (int c = 0; c < 3; c++) {
        const int sc = pma ? Straight(s[c], sa) : s[c], bc = pma ? Straight(b[c], ba) : b[c];
        const int v = std::min(255, (sc * sa + bc * u) / a);
        d[c] = static_cast<uint8_t>(pma ? Premul(v, a) : v);
      }
      d[3] = static_cast<uint8_t>(a);
    });
  } else if (kind == 16) {
    ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
      const int sa = s[3];
      // Fades the source alpha towards its product with the blend alpha: 200 with 128 at full
      // ratio gives 100. Premultiplied colour has to be rescaled to the new alpha, straight colour
      // stays.
      const int a = (sa * 65536 + (b[3] * sa / 256 - sa) * t * 255) >> 16;
      for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>(pma ? Premul(Straight(s[c], sa), a) : s[c]);
      d[3] = static_cast<uint8_t>(a);
    });
  } else {  // 34, the mask
    ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
      const int sa = s[3], ba = b[3];
      for (int c = 0; c < 3; c++) {
        const int sc = pma ? Straight(s[c], sa) : s[c], bc = pma ? Straight(b[c], ba) : b[c];
        // Mixes by the blend alpha first, then by the ratio: 200 and 100 with alpha 128 give m =
        // 150, and t = 128 brings that to 175.
        const int m = (sc * 256 + (bc - sc) * ba) / 256;
        const int v = (sc * 256 + (m - sc) * t) >> 8;
        d[c] = static_cast<uint8_t>(pma ? Premul(v, sa) : v);
      }
      d[3] = s[3];
    });
  }
  return ImageFilter_WriteBack(r);
}

int ImageFilter_RgbaSelectMix(ImageFilterRequest* r, int red, int green, int blue, int alpha, int pma) {
  if (ImageFilter_UseDevice()) {
    ImageFilter_Backend_RgbaSelectMix(r, red, green, blue, alpha, pma);
    return 0;
  }
  if (ImageFilter_StageImages(r, 1, -1, -1, nullptr) != 0) return -1;
  // Byte offsets of red, green, blue and alpha in a staged pixel.
  static const int byteOf[4] = {2, 1, 0, 3};
  const int selectors[4] = {red, green, blue, alpha};
  ForEachBlendPixel(r, [&](const uint8_t* s, const uint8_t* b, uint8_t* d) {
    for (int out = 0; out < 4; out++) {
      // Selectors 0-3 take red, green, blue or alpha of the source, 4-7 the same of the blend
      // image; 5 is the blend's green. The cast turns negative values into large ones, so they are
      // skipped too and that channel keeps its staged value.
      const unsigned k = static_cast<unsigned>(selectors[out]);
      if (k >= 8) continue;
      d[byteOf[out]] = (k < 4 ? s : b)[byteOf[k & 3]];
    }
  });
  return ImageFilter_WriteBack(r);
}
