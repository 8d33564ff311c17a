// Korvan: the device passes of the filter kinds, shared by both back ends:
// each picks its shader slot and file, lays out its constants (Direct3D 11:
// the filter constant buffer; Direct3D 9: pixel float4 registers from c0, in
// the same order) and draws its pass through the back end's frame
// (ImageFilter_Device_RunPass).
#include <cmath>
#include <cstdio>
#include <utility>
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"
#include "KvLog.h"

namespace {

// Sampling modes handed to the back end's frame. Bilinear is used where one fetch should average
// or interpolate neighbouring texels; the blend kinds pass on the request's own blendSampling
// instead.
constexpr int kPoint = 0, kBilinear = 1;

// The common case of a pass: output at full size (divisor 1), no depth texture, no custom corners
// and no third texture. Passes that need one of those call ImageFilter_Device_RunPass themselves.
// constants may be null when count is 0.
int Pass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count, int sampling,
         int second = -1) {
  return ImageFilter_Device_RunPass(r, slot, name, constants, count, sampling, 1, second, 0, nullptr, -1, 0);
}

}  // namespace

// One direction of the blur per call: passIndex 0 blurs along x, any other pass along y. weights
// must hold 16 floats whatever the width, and a width other than 16 or 32 uses the 8 pixel shader.
int ImageFilter_Pass_Gauss(ImageFilterRequest* r, int width, const float* weights) {
  static const char* const names[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
  const int index = width == 16 ? 1 : width == 32 ? 2 : 0;
  int tw = 0, th = 0;
  // Offsets are fractions of the texture, which can be larger than the image, so the texture size
  // is the divisor and must be above zero.
  if (ImageFilter_TextureSize(r->sourceGraph, &tw, &th) != 0 || tw <= 0 || th <= 0) return -1;
  float c[48];
  for (int j = 0; j < 16; j++) {
    c[j] = weights[j];
    // With bilinear sampling a fetch half way between two texels returns their average, so each
    // offset covers a pair: j = 1 gives 1.5 (texels 1 and 2), j = 15 gives 29.5 (texels 29 and
    // 30). j = 0 is the centre texel alone.
    const float offset = j == 0 ? 0.0f : 2.0f * j - 0.5f;
    // The 16 weights fill the first four float4 registers; the (x, y) offsets follow from float
    // 16, two to a register, with the axis that is not blurred left at 0.
    c[16 + 2 * j] = r->passIndex == 0 ? offset / tw : 0.0f;
    c[17 + 2 * j] = r->passIndex == 0 ? 0.0f : offset / th;
  }
  const int result = Pass(r, index, names[index], c, 48, kBilinear);
  if (result != 0 || r->passIndex != 0) return result;
  // The vertical pass reaches 30 rows below the image: the horizontal
  // result's own last row is repeated down to the bottom of the work texture
  // (the source's last row would bring unblurred pixels into the bottom rows).
  int ow = 0, oh = 0;
  if (ImageFilter_TextureSize(r->destGraph, &ow, &oh) != 0) return -1;
  const int w = r->srcRect[2] - r->srcRect[0], h = r->srcRect[3] - r->srcRect[1];
  const int dx = r->destPos[0], dy = r->destPos[1];
  // An image that ends at or below the texture's last row leaves no rows to fill. Otherwise, with
  // dy 0, h 100 and oh 128, row 99 is repeated into rows 100 to 127.
  if (dy + h >= oh) return 0;
  return ImageFilter_Device_ExtendRow(r->destGraph, dx, dx + w, dy + h - 1, oh);
}

// Each output pixel averages a divisor x divisor block with as few fetches as bilinear sampling
// allows, since a fetch at the corner shared by four texels returns their mean. Divisor 2 needs
// one fetch with a zero offset, 4 needs four and 8 needs sixteen. Any divisor other than 4 or 8
// takes the X2 shader.
int ImageFilter_Pass_DownScale(ImageFilterRequest* r, int divisor) {
  static const int offsets4[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const char* name = divisor == 4 ? "DownScaleX4.pso" : divisor == 8 ? "DownScaleX8.pso" : "DownScaleX2.pso";
  const int slot = divisor == 4 ? 14 : divisor == 8 ? 15 : 13;
  int tw = 0, th = 0;
  if (GetGraphTextureDimensions(r->sourceGraph, &tw, &th) != 0 || tw <= 0 || th <= 0) return -1;
  float c[32] = {};
  int count = 1;
  if (divisor == 4) {
    count = 4;
    // One texel either way from the middle of a 4 x 4 block lands on the centres of its four 2 x 2
    // quarters.
    for (int i = 0; i < 4; i++) c[2 * i] = offsets4[i][0] / float(tw), c[2 * i + 1] = offsets4[i][1] / float(th);
  } else if (divisor == 8) {
    count = 16;
    // Offsets run over -3, -1, 1, 3 on both axes, so 16 fetches cover 8 x 8 texels. For i = 6 the
    // column is 2 and the row 1, which gives (1, -1).
    for (int i = 0; i < 16; i++) c[2 * i] = (2 * (i % 4) - 3) / float(tw), c[2 * i + 1] = (2 * (i / 4) - 3) / float(th);
  }
  return ImageFilter_Device_RunPass(r, slot, name, c, 2 * count, kBilinear, divisor, -1, 0, nullptr, -1, 0);
}

// Bicubic and Lanczos3: the whole source texture onto (0, 0)-(width, height)
// with each corner carrying the texture coordinates of its neighbourhood.
static int Resample(ImageFilterRequest* r, int width, int height, bool lanczos) {
  int tw = 0, th = 0;
  if (GetGraphTextureDimensions(r->sourceGraph, &tw, &th) != 0 || tw <= 0 || th <= 0) return -1;
  // The step between sample columns, in texels. For bicubic a step of 2 takes the columns -1.5 and
  // -0.5 of the table below to 0.5 and 1.5, the other half of a 4 x 4 neighbourhood.
  const float k = lanczos ? 1.0f : 2.0f;
  const float c[4] = {float(tw), float(th), k / tw, 0.0f};
  static const float bicubic[8][2] = {{-1.5f, -1.5f}, {-1.5f, -0.5f}, {-1.5f, 0.5f}, {-1.5f, 1.5f},
                                      {-0.5f, -1.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}, {-0.5f, 1.5f}};
  // A single column of six rows; the horizontal step of one texel goes to the shader as c[2].
  static const float lanczos3[6][2] = {{-0.5f, -2.5f}, {-0.5f, -1.5f}, {-0.5f, -0.5f},
                                       {-0.5f, 0.5f},  {-0.5f, 1.5f},  {-0.5f, 2.5f}};
  // Four corners of x, y, three unread values, then eight (u, v) pairs.
  float corners[4][21] = {};
  // Corner order is top left, top right, bottom left, bottom right; the same 0 or 1 serves as the
  // position factor and as the texture coordinate.
  const float base[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; i++) {
    corners[i][0] = base[i][0] * width;
    corners[i][1] = base[i][1] * height;
    const int pairs = lanczos ? 6 : 8;
    for (int p = 0; p < pairs; p++) {
      const float* o = lanczos ? lanczos3[p] : bicubic[p];
      // Pairs start at float 5, after the position and the three unread values. In a 256 texel
      // wide texture a right-hand corner with offset -1.5 gets u = 1 - 1.5 / 256, about 0.994.
      // Lanczos3 fills six pairs and leaves the last two at zero.
      corners[i][5 + 2 * p] = base[i][0] + o[0] / tw;
      corners[i][6 + 2 * p] = base[i][1] + o[1] / th;
    }
  }
  return ImageFilter_Device_RunPass(r, lanczos ? 44 : 43, lanczos ? "Lanczos3.pso" : "Bicubic.pso", c, 4, kPoint, 1,
                                   -1, 0, &corners[0][0], -1, 0);
}

int ImageFilter_Pass_Bicubic(ImageFilterRequest* r, int width, int height) { return Resample(r, width, height, false); }
int ImageFilter_Pass_Lanczos3(ImageFilterRequest* r, int width, int height) { return Resample(r, width, height, true); }

int ImageFilter_Pass_BrightClip(ImageFilterRequest* r, int compare, float t, int fill, const FloatColor* color,
                                 int pma) {
  static const char* const names[8] = {"BrightClipLess.pso",        "BrightClipLess_PMA.pso",
                                       "BrightClipFillLess.pso",    "BrightClipFillLess_PMA.pso",
                                       "BrightClipGreater.pso",     "BrightClipGreater_PMA.pso",
                                       "BrightClipFillGreater.pso", "BrightClipFillGreater_PMA.pso"};
  // The index is a sum of switches: 1 for premultiplied alpha, 2 for fill, 4 for the greater test
  // (compare 5; any other value means less). Compare 5 with fill 1 and pma 0 gives 6,
  // BrightClipFillGreater.pso in slot 9, so the order of the names must match.
  const int index = ((fill == 1 ? 1 : 0) + 2 * (compare == 5 ? 1 : 0)) * 2 + (pma ? 1 : 0);
  // t is sent as given, repeated over the first register; the second holds the weights that turn
  // RGB into luma.
  float c[12] = {t, t, t, t, 0.299f, 0.587f, 0.114f, 0.0f};
  int count = 8;
  // The fill colour is a third register, sent only when the caller supplies one.
  if (color != nullptr) {
    c[8] = color->red, c[9] = color->green, c[10] = color->blue, c[11] = color->alpha;
    count = 12;
  }
  return Pass(r, 3 + index, names[index], c, count, kPoint);
}

int ImageFilter_Pass_BrightnessScale(ImageFilterRequest* r, int minimum, int maximum, int pma) {
  // Sends the low end and the gain that stretches the range to full scale: 16 and 235 become
  // 16/255 and 255/219.
  const float c[4] = {minimum / 255.0f, 255.0f / float(maximum - minimum), 0.0f, 0.0f};
  return Pass(r, 11 + (pma ? 1 : 0), pma ? "BrightnessScale_PMA.pso" : "BrightnessScale.pso", c, 4, kPoint);
}

int ImageFilter_Pass_Mono(ImageFilterRequest* r, float cb, float cr) {
  // The colour part of the YCbCr to RGB conversion is the same for every pixel when cb and cr are
  // fixed, so it is worked out once here as an offset per channel. cb -0.1 and cr 0.1 give about
  // +0.140 red, -0.106 green and -0.177 blue; zero for both gives plain grey.
  const float c[8] = {0.299f, 0.587f, 0.114f, 0.0f, 1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f};
  return Pass(r, 22, "Mono.pso", c, 8, kPoint);
}

int ImageFilter_Pass_Hsb(ImageFilterRequest* r, int mode, float hue, float saturation, float bright, int pma) {
  // Hue is scaled to sixths of the colour circle, so 0.5 is sent as 3.0.
  const float c[12] = {hue * 6.0f, saturation, bright, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Mode 1 takes a single pass on either back end; the other modes take two on Direct3D 9 and one
  // on Direct3D 11. The pass count given to the caller must agree, because passIndex alone picks
  // the stage here.
  if (mode != 1 && Backend.kind == KV_BACKEND_D3D9) {
    // Two passes: the colour kept, then the whole filter.
    if (r->passIndex == 0)
      return Pass(r, 16 + (pma ? 1 : 0), pma ? "Hsb_RGB_TO_HSB_PMA.pso" : "Hsb_RGB_TO_HSB.pso", nullptr, 0, kPoint);
    return Pass(r, 18 + (pma ? 1 : 0), pma ? "Hsb_HSB_TO_RGB_PMA.pso" : "Hsb_HSB_TO_RGB.pso", c, 12, kPoint);
  }
  if (mode == 1) return Pass(r, 20 + (pma ? 1 : 0), pma ? "Hsb_HSB_HLOCK_PMA.pso" : "Hsb_HSB_HLOCK.pso", c, 12, kPoint);
  // Slots 16 and 17 hold different shaders on the two back ends, so the cache must not carry over
  // from one back end to the other.
  return Pass(r, 16 + (pma ? 1 : 0), pma ? "Hsb_HSB_BASE_PMA.pso" : "Hsb_HSB_BASE.pso", c, 12, kPoint);
}

int ImageFilter_Pass_Invert(ImageFilterRequest* r, int pma) {
  return Pass(r, 23 + (pma ? 1 : 0), pma ? "Invert_PMA.pso" : "Invert.pso", nullptr, 0, kPoint);
}

// The 256 x 1 gamma table graph of the level passes, kept in slots 27 (the
// handle) and 28 (the gamma's float bits).
static int LevelGammaGraph(float gamma) {
  // References into the cache, so assignments below update the slots directly. Slot 28 holds float
  // bits, not a handle, and must not be treated as one by code that walks the cache.
  int32_t& handle = ImageFilterShaderCache[27];
  int32_t& bits = ImageFilterShaderCache[28];
  float made;
  if (handle < 0 || Graph_Lookup(handle, 0) == nullptr) {
    GraphCreateSettings settings;
    InitTextureGraphSettings(&settings, 32, 0, 0);
    handle = Graph_CreateBlank(&settings, 256, 1, 0, 0, 0, 0);
    if (handle < 0) return -1;
    SetHandleLostFlag(handle, &handle);
    // A value far from any usable gamma, so that a newly created graph fails the comparison below
    // and gets its table written.
    made = -10000000.0f;
  } else {
    // The slot is an integer, so the bits are copied; a cast would convert the number instead.
    std::memcpy(&made, &bits, sizeof made);
  }
  // The table is rewritten only when gamma moves by more than 0.0001; repeated calls with one
  // gamma reuse the graph.
  if (std::fabs(made - gamma) > 0.0001f) {
    BASEIMAGE table;
    if (NewBaseImageXRGB8(256, 1, &table) != 0) return -1;
    auto* p = static_cast<uint8_t*>(table.pixels);
    for (int i = 0; i < 256; i++) {
      // With gamma 2.0, entry 64 is 255 * sqrt(64 / 255) = 127.7, cut to 127. All four bytes of a
      // pixel get the same value, so the channel order does not matter.
      const int v = static_cast<int>(255.0f * std::pow(i / 255.0f, 1.0f / gamma));
      p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = p[4 * i + 3] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    RECT all{0, 0, 256, 1};
    const int written = Graph_TransferImage(&all, 0, 0, handle, &table, nullptr, 0, 0, 0, 0);
    // Freed before the result is tested, so both outcomes release the image.
    DiscardBaseImage(&table);
    if (written < 0) return -1;
    // The gamma is recorded only once the upload has succeeded.
    std::memcpy(&bits, &gamma, sizeof bits);
  }
  return handle;
}

int ImageFilter_Pass_Level(ImageFilterRequest* r, float minimum, float maximum, float gamma, float outMin,
                            float outMax, int pma) {
  const int table = LevelGammaGraph(gamma);
  if (table < 0) return -1;
  const float range = maximum - minimum;
  // An empty or reversed input range sends a scale of 0 rather than dividing by zero. A range of
  // 0.25 to 0.75 gives a scale of 2.
  const float c[4] = {minimum, range > 0.0f ? 1.0f / range : 0.0f, outMin, outMax};
  // The gamma table goes in as the second texture, with bilinear sampling so that levels between
  // two entries are interpolated.
  return Pass(r, 25 + (pma ? 1 : 0), pma ? "Level_PMA.pso" : "Level.pso", c, 4, kBilinear, table);
}

int ImageFilter_Pass_TwoColor(ImageFilterRequest* r, float threshold, const FloatColor* low,
                               const FloatColor* high, int pma) {
  // The threshold arrives on a 0 to 255 scale and shares the register of the luma weights; low and
  // high fill the next two.
  const float c[12] = {0.299f,     0.587f,      0.114f,     threshold / 255.0f, low->red,    low->green,
                       low->blue,  low->alpha,  high->red,  high->green,        high->blue,  high->alpha};
  return Pass(r, 29 + (pma ? 1 : 0), pma ? "TwoColor_PMA.pso" : "TwoColor.pso", c, 12, kPoint);
}

int ImageFilter_Pass_PremultiplyAlpha(ImageFilterRequest* r) {
  return Pass(r, 37, "PremultipliedAlpha.pso", nullptr, 0, kPoint);
}

int ImageFilter_Pass_InterpolateAlpha(ImageFilterRequest* r) {
  return Pass(r, 38, "InterpolatedAlpha.pso", nullptr, 0, kPoint);
}

int ImageFilter_D3D11_FloatColorScale(ImageFilterRequest* r, const float* groups) {
  // groups must point to eight floats, two registers, which are passed on unchanged.
  return Pass(r, 49, "FloatColorScale.pso", groups, 8, kPoint);
}

int ImageFilter_Pass_YuvToRgb(ImageFilterRequest* r, int uvGraph) {
  static const char* const names[4] = {"Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso",
                                       "Y2uv1ToRgb_RRA.pso"};
  // The four kinds must stay consecutive and in the order of the names, since the difference
  // selects both the name and the slot.
  const int index = r->kind - KV_FILTER_YUV_TO_RGB;
  int w = 0, h = 0, tw = 0, th = 0;
  if (GetGraphDimensions(r->sourceGraph, &w, &h) != 0 || GetGraphTextureDimensions(r->sourceGraph, &tw, &th) != 0 ||
      tw <= 0 || th <= 0)
    return -1;
  // The share of the texture that the image really fills, for example 1920 / 2048 = 0.9375.
  const float su = float(w) / tw, sv = float(h) / th;
  // c1: how the samples' range differs from full range, all zero for full
  // range. Studio range: luma Y (1 + x) - y = (Y - 16/255) 255/219, chroma
  // (C - 128/255) (1 + z) with 1 + z = 255/224.
  const bool studio = ImageFilter_IsStudioRangeYuv(r);
  float c[8] = {0.0f, 0.0f, su * 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // These are the x, y and z of the formulas above: 255/219 - 1, (16/255)(255/219) and 255/224 -
  // 1. Luma 16 then maps to 0 and luma 235 to 1.
  if (studio) c[4] = 36.0f / 219.0f, c[5] = 16.0f / 219.0f, c[6] = 31.0f / 224.0f;
  // Without a chroma graph its scale and half width stay zero. With one, the ratio turns a
  // coordinate in the luma texture into the matching one in the chroma texture: with luma filling
  // 0.9375 and chroma filling all of its texture, the scale is 1.067.
  if (uvGraph >= 0) {
    int uw = 0, uh = 0, utw = 0, uth = 0;
    if (GetGraphDimensions(uvGraph, &uw, &uh) != 0 || GetGraphTextureDimensions(uvGraph, &utw, &uth) != 0 ||
        utw <= 0 || uth <= 0)
      return -1;
    const float cu = float(uw) / utw, cv = float(uh) / uth;
    c[0] = cu / su;
    c[1] = cv / sv;
    c[3] = cu * 0.5f;
  }
  return Pass(r, 39 + index, names[index], c, 8, kPoint, uvGraph);
}

// ---------------------------------------------------------------------------
// Blend kinds

int ImageFilter_Pass_BlendBasic(ImageFilterRequest* r) {
  static const char* const names[36] = {
      "BasBF_Normal", nullptr, "BasBF_Multiple", "BasBF_Difference", "BasBF_Add", "BasBF_Screen", "BasBF_Overlay",
      "BasBF_Dodge", "BasBF_Burn", "BasBF_Darken", "BasBF_Lighten", "BasBF_SoftLight", "BasBF_HardLight",
      "BasBF_Exclusion", "BasBF_Normal_AlphaCh", "BasBF_Add_AlphaCh", "BasBF_Multiple_AOnly"};
  const int kind = r->kind;
  // Kinds 1 and 18 both lead to the null entry of the table and have no shader here.
  if (kind < 0 || kind >= 36 || kind == 1 || kind == 18) return -1;
  char name[48];
  if (kind == 34 || kind == 35)
    std::snprintf(name, sizeof name, "BasBF_Mask%s.pso", kind == 35 ? "_PMA" : "");
  else
    std::snprintf(name, sizeof name, "%s%s.pso", names[kind >= 17 ? kind - 17 : kind], kind >= 17 ? "_PMA" : "");
  // Kind 19 becomes entry 2 with the suffix, BasBF_Multiple_PMA.pso, in slot 69. Slots 50 to 85
  // belong to these kinds; the channel mix starts at 86.
  const float c[4] = {r->blendRatio, r->blendRatio, r->blendRatio, r->blendRatio};
  return Pass(r, 50 + kind, name, c, 4, r->blendSampling);
}

// Selectors 0 to 3 name the source's red, green, blue and alpha, 4 to 7 those of the blend graph.
// The specialised shaders expect colour from the first graph, so a choice that takes colour from
// the blend graph is renumbered and marked for a swap. Nothing is drawn or cached here; the caller
// acts on the result.
RgbaSelectMixChoice ImageFilter_ChooseRgbaSelectMix(const int selectors[4], int pma, bool specialisable) {
  RgbaSelectMixChoice c{};
  for (int i = 0; i < 4; i++) c.selectors[i] = selectors[i];
  pma = pma ? 1 : 0;
  int& R = c.selectors[0];
  int& G = c.selectors[1];
  int& B = c.selectors[2];
  int& A = c.selectors[3];
  // Restores the given selectors and clears swap, because the general shader works with the graphs
  // in their original places.
  auto general = [&]() {
    c.kind = 0;
    c.slot = 86 + pma;
    c.swap = 0;
    for (int i = 0; i < 4; i++) c.selectors[i] = selectors[i];
    std::snprintf(c.name, sizeof c.name, "RGBAMix_Base%s.pso", pma ? "_PMA" : "");
    return c;
  };
  if (!specialisable) return general();
  for (int i = 0; i < 4; i++)
    if (static_cast<unsigned>(selectors[i]) >= 8) return general();
  auto inRange = [&](int low) {
    for (int i = 0; i < 4; i++)
      if (c.selectors[i] < low || c.selectors[i] > low + 3) return false;
    return true;
  };
  auto table = [&]() {
    c.kind = 1;
    // Two bits per selector and one for pma, 0 to 511, so the slots run from 128 to 639. Selectors
    // 0, 1, 2, 3 with pma 0 give 32 + 16 + 6 = 54, slot 182.
    c.number = R * 128 + G * 32 + B * 8 + A * 2 + pma;
    c.slot = 128 + c.number;
    return c;
  };
  static const char letters[4] = {'R', 'G', 'B', 'A'};
  auto named = [&](int slot) {
    c.kind = 2;
    c.slot = slot;
    // Colour letters come from the first graph and the alpha letter from the second, so A must be
    // 4 to 7 here. Selectors 1, 1, 1, 7 give RGBAMix_SGSGSGBA.pso.
    std::snprintf(c.name, sizeof c.name, "RGBAMix_S%cS%cS%cB%c%s.pso", letters[R], letters[G], letters[B],
                  letters[A - 4], pma ? "_PMA" : "");
    return c;
  };
  if (inRange(0)) return table();
  if (inRange(4)) {
    c.swap = 1;
    for (int& s : c.selectors) s -= 4;
    return table();
  }
  // One colour channel spread over RGB, with alpha from the other graph. Spreading an alpha
  // channel is left to the general shader.
  if (R == G && G == B && R != 3 && R != 7) {
    if (R >= 4) {
      c.swap = 1;
      // After the swap the old source is the second graph, so its alpha selector moves up by 4: 4,
      // 4, 4, 0 becomes 0, 0, 0, 4 in slot 96.
      R -= 4, G -= 4, B -= 4, A += 4;
    }
    if (A < 4 || A > 7) return general();
    return named(96 + R * 8 + (A - 4) * 2 + pma);
  }
  // RGB kept in order from one graph and alpha taken from the other; slots 88 to 95.
  if ((R == 4 && G == 5 && B == 6) || (R == 0 && G == 1 && B == 2)) {
    if (R == 4) {
      c.swap = 1;
      R = 0, G = 1, B = 2, A += 4;
    }
    if (A < 4 || A > 7) return general();
    return named(88 + (A - 4) * 2 + pma);
  }
  return general();
}

int ImageFilter_Pass_RgbaSelectMix(ImageFilterRequest* r, int red, int green, int blue, int alpha, int pma) {
  const int given[4] = {red, green, blue, alpha};
  int sw = 0, sh = 0, bw = 0, bh = 0;
  // Exchanging the graphs gives the same picture only when both cover the same pixels, so the
  // sizes must match, and any blend position or scaled blend area must coincide with the source
  // rectangle.
  bool specialisable = GetGraphDimensions(r->sourceGraph, &sw, &sh) == 0 &&
                       GetGraphDimensions(r->blendGraph, &bw, &bh) == 0 && sw == bw && sh == bh;
  if (r->useBlendPos && (r->blendX1 != r->srcRect[0] || r->blendY1 != r->srcRect[1])) specialisable = false;
  if (r->scaleBlend && (r->blendX2 != r->srcRect[2] || r->blendY2 != r->srcRect[3])) specialisable = false;
  RgbaSelectMixChoice choice = ImageFilter_ChooseRgbaSelectMix(given, pma, specialisable);
  // Table programs have no file name for the pass to load by, so the slot has to be filled before
  // the pass runs.
  if (choice.kind == 1 && ImageFilterShaderCache[choice.slot] < 0) {
    // A program of the channel-mix set, made once from the base pack.
    const int shader = ImageFilter_Device_TableShader(choice.number);
    if (shader < 0) {
      LogWriteUtf16(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
      return -1;
    }
    ImageFilter_StoreShader(choice.slot, shader);
  }
  // The exchange is made in the caller's request and undone after the pass, whether it succeeded
  // or not.
  if (choice.swap) std::swap(r->sourceGraph, r->blendGraph);
  float c[4];
  // Selector 2 is sent as 2.5, well away from the whole numbers on either side, so float rounding
  // cannot turn it into a neighbouring channel.
  for (int i = 0; i < 4; i++) c[i] = choice.selectors[i] + 0.5f;
  const int result = Pass(r, choice.slot, choice.name, c, 4, r->blendSampling);
  if (choice.swap) std::swap(r->sourceGraph, r->blendGraph);
  return result;
}

// ---------------------------------------------------------------------------
// Remapping filters

int ImageFilter_Pass_GradientMap(ImageFilterRequest* r, int gradientGraph, int reverse, int pma) {
  static const char* const names[4] = {"GradientMap.pso", "GradientMap_PMA.pso", "GradientMapRev.pso",
                                       "GradientMapRev_PMA.pso"};
  const int index = (reverse ? 2 : 0) + (pma ? 1 : 0);
  GraphHandleData* gradient = Graph_Lookup(gradientGraph, 0);
  // The first draw piece is read below, so a graph without pieces is refused.
  if (gradient == nullptr || gradient->drawPieceCount < 1) return -1;
  // The palette entries are fetched from row 0 of the graph in its texture.
  const float c[8] = {0.299f, 0.587f, 0.114f, 0.0f, float(gradient->width), float(gradient->drawPieces[0].srcX),
                      float(gradient->drawPieces[0].srcY), 0.0f};
  return Pass(r, 31 + index, names[index], c, 8, kPoint, gradientGraph);
}

int ImageFilter_Pass_Replacement(ImageFilterRequest* r, uint32_t target, uint32_t color, int pma) {
  float c[8];
  for (int i = 0; i < 2; i++) {
    // Colours are packed as 0xAARRGGBB and sent in the order red, green, blue, alpha: 0xFF804000
    // becomes about 0.502, 0.251, 0, 1. The target takes the first register and its replacement
    // the second.
    const uint32_t v = i == 0 ? target : color;
    c[4 * i + 0] = ((v >> 16) & 0xFF) / 255.0f;
    c[4 * i + 1] = ((v >> 8) & 0xFF) / 255.0f;
    c[4 * i + 2] = (v & 0xFF) / 255.0f;
    c[4 * i + 3] = (v >> 24) / 255.0f;
  }
  return Pass(r, 35 + (pma ? 1 : 0), pma ? "Replacement_PMA.pso" : "Replacement.pso", c, 8, kPoint);
}
