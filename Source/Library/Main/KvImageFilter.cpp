// Korvan: the graph filter and graph blend calls, their dispatcher, and the
// staging of graph rectangles for the software kernels and the write-back of
// their results.
#include "KvImageFilter.h"

#include <cstdint>
#include <cstring>

#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvImageFilterTestHooks.h"
#include "KvMovie.h"

// Runs a filter or a blend on a graph rectangle and writes the result to a graph or the back
// screen. The public calls fill in missing rectangles and hand their variable arguments to
// ImageFilter_Run, which checks handles, clips, converts the arguments and builds one request. The
// request then goes through one or more passes, each output serving as the next source, before the
// backend copies the last result. For software kernels, ImageFilter_StageImages must come first,
// since it allocates the pixel images that ImageFilter_WriteBack later writes out and frees. The
// two settings at the top are shared by all calls and are read once for each request.
ImageFilterOperationHook ImageFilter_OperationHook = nullptr;

namespace {

// The two settings; the blend sampling is stored inverted so that 0 (the
// value at load) means bilinear.
int32_t BlendSamplingOff = 0;
int32_t OutputBlendSetting = 0;

// Rounds up to the next supported divisor and caps it at 8, so 3 gives 4, while 5 and 100 both
// give 8. Zero and negative values give 1, which keeps the divisions in the clipping code valid.
int MapDivisor(int divisor) {
  if (divisor <= 1) return 1;
  if (divisor == 2) return 2;
  if (divisor <= 4) return 4;
  return 8;
}

// A graph's size, its pending load finished; a shadow map's size. -1 when the
// handle is neither. record (out) is the graph's record, or null.
int LookupFilterHandle(int handle, int* width, int* height, GraphHandleData** record) {
  *record = nullptr;
  // A return of 0 with a null record means a shadow map, so callers must test the record before
  // reading fields from it.
  if (GraphHandleData* graph = Graph_Lookup(handle, 0)) {
    *record = graph;
    *width = graph->width;
    *height = graph->height;
    return 0;
  }
  return ImageFilter_ShadowMapSize(handle, width, height);
}

// The colour is split into 0 to 255 channels, which are then scaled to 0 to 1. Alpha comes from
// its own argument and is not clamped, so 255 gives 1.0 and 510 would give 2.0.
FloatColor ColorFromArgs(int color, int alpha) {
  int red = 0, green = 0, blue = 0;
  SplitScreenColor(static_cast<uint32_t>(color), &red, &green, &blue);
  return FloatColor{red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
}

// The chroma graph of kinds 14 and 16 must be the source's size, half or a
// quarter of it in each direction.
bool ChromaSizeAccepted(int uvGraph, int width, int height) {
  // The two directions are tested independently and the divisions round down. A source 101 wide
  // takes chroma widths of 101, 50 or 25, and its chroma height may use a different fraction.
  int uvWidth = 0, uvHeight = 0;
  if (Graph_Lookup(uvGraph, 0) == nullptr || GetGraphDimensions(uvGraph, &uvWidth, &uvHeight) != 0) return false;
  auto fits = [](int uv, int full) { return uv == full || uv == full / 2 || uv == full / 4; };
  return fits(uvWidth, width) && fits(uvHeight, height);
}

// Converts the kind's variable arguments.
int ConvertParams(int isBlend, int kind, int sourceWidth, int sourceHeight, va_list args, ImageFilterParams* p) {
  *p = ImageFilterParams{};
  // Blend kinds other than 1 and 18 read no variable arguments. Kinds 17 to 33 are the
  // premultiplied ones, which is why 18 needs the same selectors as 1.
  if (isBlend) {
    if (kind == 1 || kind == 18)
      for (int& s : p->selector) s = va_arg(args, int);
    p->pma = kind >= 17 && kind <= 33 ? 1 : 0;
    return 0;
  }
  // Premultiplied filter kinds lie 18 above their plain counterparts. Folding them onto one base
  // lets both share a case, and pma keeps the difference. RunOperation folds in the same way, so
  // the two must change together.
  int base = kind >= KV_FILTER_PMA_FIRST ? kind - 18 : kind;
  p->pma = kind >= KV_FILTER_PMA_FIRST ? 1 : 0;
  switch (base) {
    case KV_FILTER_MONO: {
      // The arguments must be read in exactly the order the caller passed them, hence separate
      // declarators and statements rather than reads inside one call's argument list, whose order
      // C++ leaves open. The scaling maps 255 to 100 and -255 to -100.
      int cb = va_arg(args, int), cr = va_arg(args, int);
      p->monoCb = cb * 100 / 255.0f;
      p->monoCr = cr * 100 / 255.0f;
      break;
    }
    case KV_FILTER_GAUSS:
      p->gaussWidth = va_arg(args, int);
      p->gaussStrength = va_arg(args, int) / 100.0f;
      break;
    case KV_FILTER_DOWN_SCALE:
      p->divisor = MapDivisor(va_arg(args, int));
      break;
    case KV_FILTER_BRIGHT_CLIP: {
      p->clipCompare = va_arg(args, int);
      p->clipThreshold = static_cast<float>(va_arg(args, int));
      p->clipFill = va_arg(args, int);
      // The colour and alpha arguments exist only when filling is on. Reading them otherwise would
      // take values the caller never passed, which is undefined.
      if (p->clipFill != 0) {
        int color = va_arg(args, int), alpha = va_arg(args, int);
        p->clipColor = ColorFromArgs(color, alpha);
      }
      break;
    }
    case KV_FILTER_BRIGHTNESS_SCALE:
      p->scaleMin = va_arg(args, int);
      p->scaleMax = va_arg(args, int);
      break;
    case KV_FILTER_HSB: {
      p->hsbMode = va_arg(args, int);
      p->hsbHue = static_cast<float>(va_arg(args, int));
      int saturation = va_arg(args, int), bright = va_arg(args, int);
      p->hsbSaturation = saturation * 100 / 255.0f;
      p->hsbBright = bright * 100 / 255.0f;
      break;
    }
    case KV_FILTER_LEVEL:
      p->levelMin = static_cast<float>(va_arg(args, int));
      p->levelMax = static_cast<float>(va_arg(args, int));
      p->levelGamma = va_arg(args, int) / 100.0f;
      p->levelOutMin = static_cast<float>(va_arg(args, int));
      p->levelOutMax = static_cast<float>(va_arg(args, int));
      break;
    case KV_FILTER_TWO_COLOR: {
      p->twoThreshold = static_cast<float>(va_arg(args, int));
      int low = va_arg(args, int), lowAlpha = va_arg(args, int);
      int high = va_arg(args, int), highAlpha = va_arg(args, int);
      p->twoLow = ColorFromArgs(low, lowAlpha);
      p->twoHigh = ColorFromArgs(high, highAlpha);
      break;
    }
    case KV_FILTER_GRADIENT_MAP:
      p->gradientGraph = va_arg(args, int);
      p->gradientReverse = va_arg(args, int);
      break;
    case KV_FILTER_REPLACEMENT: {
      int v[8];
      // Each channel is cut to its low byte, so 256 becomes 0 and -1 becomes 255. The arguments
      // come as red, green, blue, alpha and are packed with alpha on top: 255, 128, 0, 255 gives
      // 0xFFFF8000.
      for (int& x : v) x = va_arg(args, int) & 0xFF;
      p->replaceTarget = (uint32_t(v[3]) << 24) | (uint32_t(v[0]) << 16) | (uint32_t(v[1]) << 8) | uint32_t(v[2]);
      p->replaceColor = (uint32_t(v[7]) << 24) | (uint32_t(v[4]) << 16) | (uint32_t(v[5]) << 8) | uint32_t(v[6]);
      break;
    }
    case KV_FILTER_YUV_TO_RGB:
    case KV_FILTER_YUV_TO_RGB_RRA:
      p->uvGraph = -1;
      break;
    case KV_FILTER_YUV_TO_RGB_UV:
    case KV_FILTER_YUV_TO_RGB_UV_RRA:
      p->uvGraph = va_arg(args, int);
      // This is the one conversion that can fail. The check uses the full source size and not the
      // clipped rectangle, because the chroma graph belongs to the whole source.
      if (!ChromaSizeAccepted(p->uvGraph, sourceWidth, sourceHeight)) return -1;
      break;
    case KV_FILTER_BICUBIC:
    case KV_FILTER_LANCZOS3:
      p->resizeWidth = va_arg(args, int);
      p->resizeHeight = va_arg(args, int);
      break;
    case KV_FILTER_SSAO:
      p->ssaoGraph = va_arg(args, int);
      // A float passed through an ellipsis is promoted to double, so it has to be read as double
      // and narrowed afterwards. The integer colour sits between the floating-point values and
      // must be read in that place.
      for (float& v : p->ssaoValues) v = static_cast<float>(va_arg(args, double));
      p->ssaoColor = va_arg(args, int);
      p->ssaoValue5 = static_cast<float>(va_arg(args, double));
      p->ssaoGraphAgain = p->ssaoGraph;
      break;
    case KV_FILTER_FLOAT_COLOR_SCALE:
      for (float& v : p->scaleGroups) v = static_cast<float>(va_arg(args, double));
      break;
    default:
      break;
  }
  return 0;
}

// One pass of the kind's operation.
int RunOperation(ImageFilterRequest* r, const ImageFilterParams* p) {
  // The hook sees the request and the converted parameters before every pass, so a call with
  // several passes triggers it several times.
  if (ImageFilter_OperationHook != nullptr) ImageFilter_OperationHook(r, p);
  if (r->isBlend) {
    if (r->kind == 1 || r->kind == 18)
      return ImageFilter_RgbaSelectMix(r, p->selector[0], p->selector[1], p->selector[2], p->selector[3], p->pma);
    return ImageFilter_BlendBasic(r, p->pma);
  }
  // Only the operations that take p->pma can tell a premultiplied kind from its plain one. For the
  // others, such as the mono and Gauss filters, both kinds run identically.
  int kind = r->kind >= KV_FILTER_PMA_FIRST ? r->kind - 18 : r->kind;
  switch (kind) {
    case KV_FILTER_MONO: return ImageFilter_Mono(r, p->monoCb, p->monoCr);
    case KV_FILTER_GAUSS: return ImageFilter_Gauss(r, p->gaussWidth, p->gaussStrength);
    case KV_FILTER_DOWN_SCALE: return ImageFilter_DownScale(r, p->divisor);
    case KV_FILTER_BRIGHT_CLIP:
      return ImageFilter_BrightClip(r, p->clipCompare, p->clipThreshold, p->clipFill,
                                    p->clipFill != 0 ? &p->clipColor : nullptr, p->pma);
    case KV_FILTER_BRIGHTNESS_SCALE: return ImageFilter_BrightnessScale(r, p->scaleMin, p->scaleMax, p->pma);
    case KV_FILTER_HSB:
      return ImageFilter_Hsb(r, p->hsbMode, p->hsbHue, p->hsbSaturation, p->hsbBright, p->pma);
    case KV_FILTER_INVERT: return ImageFilter_Invert(r, p->pma);
    case KV_FILTER_LEVEL:
      return ImageFilter_Level(r, p->levelMin, p->levelMax, p->levelGamma, p->levelOutMin, p->levelOutMax, p->pma);
    case KV_FILTER_TWO_COLOR: return ImageFilter_TwoColor(r, p->twoThreshold, &p->twoLow, &p->twoHigh, p->pma);
    case KV_FILTER_GRADIENT_MAP: return ImageFilter_GradientMap(r, p->gradientGraph, p->gradientReverse, p->pma);
    case KV_FILTER_REPLACEMENT: return ImageFilter_Replacement(r, p->replaceTarget, p->replaceColor, p->pma);
    case KV_FILTER_PREMULTIPLY_ALPHA: return ImageFilter_PremultiplyAlpha(r);
    case KV_FILTER_INTERPOLATE_ALPHA: return ImageFilter_InterpolateAlpha(r);
    case KV_FILTER_YUV_TO_RGB:
    case KV_FILTER_YUV_TO_RGB_UV:
    case KV_FILTER_YUV_TO_RGB_RRA:
    case KV_FILTER_YUV_TO_RGB_UV_RRA: return ImageFilter_YuvToRgb(r, p->uvGraph);
    // The device-only kinds: nothing to do without shaders.
    case KV_FILTER_BICUBIC: return ImageFilter_Bicubic(r, p->resizeWidth, p->resizeHeight);
    case KV_FILTER_LANCZOS3: return ImageFilter_Lanczos3(r, p->resizeWidth, p->resizeHeight);
    case KV_FILTER_SSAO: return ImageFilter_Ssao(r, p);
    case KV_FILTER_FLOAT_COLOR_SCALE: return ImageFilter_FloatColorScale(r, p->scaleGroups);
    default: return -1;
  }
}

// A shift d of the source gives the blend corner this shift.
int64_t BlendShift(int64_t d, int scaled, double scale) {
  // The scaled shift is truncated toward zero: moving the source by 5 at a scale of 0.5 moves the
  // blend corner by 2.
  return scaled ? static_cast<int64_t>(static_cast<double>(d) * scale) : d;
}

// Saturates instead of wrapping, so a coordinate that left the 32-bit range during clipping stays
// at the nearest limit and keeps its sign.
int32_t ToInt32(int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

}  // namespace

int ImageFilter_UseDevice() { return GraphicsSystem.shaderSupport == 1 ? 1 : 0; }

int ImageFilter_Run(int isBlend, int source, int blendGraph, int dest, int ratio, int kind, int x1In, int y1In,
                    int x2In, int y2In, int blendX1In, int blendY1In, int blendPos, int blendX2In, int blendY2In,
                    int blendScale, int destXIn, int destYIn, va_list args) {
  // Clipping works in 64 bits, so that no coordinate the caller gives can overflow.
  int64_t x1 = x1In, y1 = y1In, x2 = x2In, y2 = y2In, destX = destXIn, destY = destYIn;
  int64_t blendX1 = blendX1In, blendY1 = blendY1In, blendX2 = blendX2In, blendY2 = blendY2In;
  // 1-3: handles and sizes.
  int sourceWidth = 0, sourceHeight = 0, destWidth = 0, destHeight = 0;
  GraphHandleData* sourceRecord = nullptr;
  GraphHandleData* destRecord = nullptr;
  GraphHandleData* blendRecord = nullptr;
  // Every handle is checked before anything is drawn. The back screen is accepted only as a
  // destination; as a source it takes the ordinary handle lookup.
  if (LookupFilterHandle(source, &sourceWidth, &sourceHeight, &sourceRecord) != 0) return -1;
  if (sourceRecord != nullptr && sourceRecord->shared != nullptr && sourceRecord->shared->movie != -1)
    MovieHandle_UpdateFrame(sourceRecord->shared->movie, 0);
  if (dest == KV_TARGET_BACK_SCREEN) {
    GetScreenSize(&destWidth, &destHeight);
  } else if (LookupFilterHandle(dest, &destWidth, &destHeight, &destRecord) != 0) {
    return -1;
  }
  GraphHandleData* targetRecord = nullptr;
  if (Graph_IsMultisampleTarget(GraphicsSystem.targetHandle[0]))
    targetRecord = Graph_Lookup(GraphicsSystem.targetHandle[0], 0);
  // 4-5.
  if (x2 <= x1 || y2 <= y1) return -1;
  double scaleX = 1.0, scaleY = 1.0;
  const int scaled = blendPos && blendScale ? 1 : 0;
  if (isBlend) {
    blendRecord = Graph_Lookup(blendGraph, 0);
    if (blendRecord == nullptr) return -1;
    // The cast turns a negative kind into a very large number, so a single comparison rejects both
    // ends of the range.
    if (static_cast<unsigned>(kind) >= KV_BLEND_KIND_COUNT) return -1;
    if (blendRecord->shared != nullptr && blendRecord->shared->movie != -1)
      MovieHandle_UpdateFrame(blendRecord->shared->movie, 0);
    if (scaled) {
      // The scale is blend pixels per source pixel, taken from the rectangles before clipping. A
      // blend width of 200 over a source width of 100 gives 2.0, so cutting 10 source pixels later
      // moves the blend edge by 20. A reversed blend rectangle gives a negative scale, and the
      // shifts follow it.
      scaleX = static_cast<double>(blendX2 - blendX1) / (x2 - x1);
      scaleY = static_cast<double>(blendY2 - blendY1) / (y2 - y1);
    }
  } else if (static_cast<unsigned>(kind) >= KV_FILTER_KIND_COUNT) {
    return -1;
  }
  // 6.
  if (ratio < 0) ratio = 0;
  if (ratio > 255) ratio = 255;
  // 7: clipping.
  if (x1 < 0) {
    int64_t d = -x1;
    destX += d;
    if (blendPos) blendX1 += BlendShift(d, scaled, scaleX);
    x1 = 0;
  }
  if (y1 < 0) {
    int64_t d = -y1;
    destY += d;
    if (blendPos) blendY1 += BlendShift(d, scaled, scaleY);
    y1 = 0;
  }
  if (destX < 0) {
    int64_t d = -destX;
    x1 += d;
    if (blendPos) blendX1 += BlendShift(d, scaled, scaleX);
    destX = 0;
  }
  if (destY < 0) {
    int64_t d = -destY;
    y1 += d;
    if (blendPos) blendY1 += BlendShift(d, scaled, scaleY);
    destY = 0;
  }
  // Cutting the right or bottom edge leaves the upper left corners alone. Only the blend
  // rectangle's far corner follows, so that a scaled blend keeps its ratio.
  if (x2 > sourceWidth) {
    if (blendPos) blendX2 -= BlendShift(x2 - sourceWidth, scaled, scaleX);
    x2 = sourceWidth;
  }
  if (y2 > sourceHeight) {
    if (blendPos) blendY2 -= BlendShift(y2 - sourceHeight, scaled, scaleY);
    y2 = sourceHeight;
  }
  // Nothing visible is left, which counts as success. Past this point destX and destY lie inside
  // the destination, so the space that remains to the right and below is at least one pixel.
  if (x2 <= x1 || y2 <= y1 || x1 >= sourceWidth || y1 >= sourceHeight || x2 <= 0 || y2 <= 0 ||
      destX >= destWidth || destY >= destHeight)
    return 0;
  int64_t width = x2 - x1, height = y2 - y1;
  const bool downScale = !isBlend && kind == KV_FILTER_DOWN_SCALE;
  int divisor = 1;
  if (!downScale) {
    // The overhang is taken off the source width. With destX 60, width 100 and a destination 128
    // wide, 32 pixels are cut, which leaves 68.
    if (destX + width > destWidth) {
      int64_t d = destX + width - destWidth;
      width -= d;
      x2 = x1 + width;
      if (blendPos) blendX2 -= BlendShift(d, scaled, scaleX);
    }
    if (destY + height > destHeight) {
      int64_t d = destY + height - destHeight;
      height -= d;
      y2 = y1 + height;
      if (blendPos) blendY2 -= BlendShift(d, scaled, scaleY);
    }
  } else {
    va_list peek;
    // The divisor is needed for clipping before the parameters are converted. Reading it from a
    // copy leaves args at its first argument, so that ConvertParams can read the same value again.
    va_copy(peek, args);
    divisor = MapDivisor(va_arg(peek, int));
    va_end(peek);
    // The output is smaller than the source by the divisor, so the free space is multiplied back
    // to source pixels. With width 400, divisor 4, destX 50 and a destination 128 wide, 78 output
    // pixels fit and the source width becomes 312.
    if (destX + width / divisor > destWidth) {
      width = (destWidth - destX) * divisor;
      x2 = x1 + width;
    }
    if (destY + height / divisor > destHeight) {
      height = (destHeight - destY) * divisor;
      y2 = y1 + height;
    }
  }
  if (width <= 0 || height <= 0) return 0;
  // 8: parameters.
  ImageFilterParams params;
  va_list copy;
  // Conversion works on its own copy, which is ended here whether or not it succeeds. The caller
  // still owns args and ends it.
  va_copy(copy, args);
  int converted = ConvertParams(isBlend, kind, sourceWidth, sourceHeight, copy, &params);
  va_end(copy);
  if (converted != 0) return -1;
  // 9: the request.
  ImageFilterRequest r{};
  r.blendSampling = BlendSamplingOff ? 0 : 1;
  // The output blend setting is ignored when a graph is filtered onto itself.
  r.outputBlend = source == dest ? 0 : OutputBlendSetting;
  r.isBlend = isBlend;
  r.kind = kind;
  r.sourceGraph = source;
  r.blendGraph = isBlend ? blendGraph : -1;
  r.destGraph = dest;
  r.clearSourceAfter = downScale ? 1 : 0;
  // The clamped ratio becomes a factor from 0 to 1, so 255 gives exactly 1.0 and 51 gives 0.2.
  r.blendRatio = ratio / 255.0f;
  r.srcRect[0] = ToInt32(x1);
  r.srcRect[1] = ToInt32(y1);
  r.srcRect[2] = ToInt32(x2);
  r.srcRect[3] = ToInt32(y2);
  r.divisor = divisor;
  r.blendX1 = ToInt32(blendX1);
  r.blendY1 = ToInt32(blendY1);
  r.useBlendPos = blendPos ? 1 : 0;
  r.blendX2 = ToInt32(blendX2);
  r.blendY2 = ToInt32(blendY2);
  r.scaleBlend = scaled;
  r.destPos[0] = ToInt32(destX);
  r.destPos[1] = ToInt32(destY);
  r.sourceRecord = sourceRecord;
  r.destRecord = destRecord;
  r.blendRecord = blendRecord;
  r.targetRecord = targetRecord;
  // 10-11: the passes.
  ImageFilter_Backend_BeginPasses(&r, &params);
  int current = source, lastOutput = dest, lastResult = 0;
  bool early = false, failed = false;
  // The counter lives in the request because other code reads it: ImageFilter_WriteBack clears the
  // source only while passIndex is 0.
  for (r.passIndex = 0; r.passIndex < r.passCount; r.passIndex++) {
    r.sourceGraph = current;
    r.destGraph = dest;
    int output = dest;
    // The setup receives the current source and the output by address and may redirect both, for
    // instance to an intermediate graph. The request's handles are therefore set again afterwards.
    if (ImageFilter_Backend_SetupPassTarget(&r, &current, &output) < 0) {
      early = true;
      break;
    }
    int w = 0, h = 0;
    GraphHandleData* outputRecord = nullptr;
    if (output != KV_TARGET_BACK_SCREEN && LookupFilterHandle(output, &w, &h, &outputRecord) != 0) {
      early = true;
      break;
    }
    r.sourceGraph = current;
    r.destGraph = output;
    lastResult = RunOperation(&r, &params);
    // A failed pass is remembered but does not end the loop, so a later pass that succeeds cannot
    // hide it from the return value. Only a failure to set up or find a target stops the passes
    // early.
    if (lastResult < 0) failed = true;
    lastOutput = output;
    // On a device the source rectangle is overwritten with transparent black after the first pass
    // has read it. ImageFilter_WriteBack does the same for the software path. If the blank image
    // cannot be allocated, the clearing is skipped without an error.
    if (ImageFilter_UseDevice() && r.clearSourceAfter && source == dest && r.passIndex == 0) {
      BASEIMAGE clear;
      if (NewBaseImageARGB8(static_cast<int>(width), static_cast<int>(height), &clear) == 0) {
        PaintBaseImage(&clear, 0, 0, 0, 0);
        RECT all{0, 0, static_cast<int>(width), static_cast<int>(height)};
        Graph_TransferImage(&all, r.srcRect[0], r.srcRect[1], source, &clear, nullptr, 0, 0, 0, 0);
        DiscardBaseImage(&clear);
      }
    }
    current = output;
  }
  // 12-13.
  ImageFilter_Backend_EndPasses(&r);
  // The passes left their own handles in the request, so the caller's are restored before the
  // final copy. An early stop is reported to the copy as -1, whatever the last completed pass
  // returned.
  r.sourceGraph = source;
  r.destGraph = dest;
  ImageFilter_Backend_CopyResult(&r, lastOutput, early ? -1 : lastResult);
  return early || failed ? -1 : 0;
}

// ---------------------------------------------------------------------------
// The public calls

int FilterGraphV(int graph, int kind, va_list args) {
  // The whole graph is filtered in place, so source and destination are the same handle. The size
  // query tries an ordinary graph first and then a shadow map, and -1 is returned when both fail.
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0 && ImageFilter_ShadowMapSize(graph, &width, &height) != 0)
    return -1;
  return ImageFilter_Run(0, graph, -1, graph, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args);
}

int FilterGraphToV(int source, int dest, int kind, va_list args) {
  int width = 0, height = 0;
  if (GetGraphDimensions(source, &width, &height) != 0 && ImageFilter_ShadowMapSize(source, &width, &height) != 0)
    return -1;
  return ImageFilter_Run(0, source, -1, dest, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args);
}

// The rectangle goes on unchecked, because ImageFilter_Run rejects empty ones and clips the rest
// to both graphs.
int FilterGraphRectToV(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                       va_list args) {
  return ImageFilter_Run(0, source, -1, dest, 0, kind, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0, destX, destY, args);
}

// No blend position is passed, so the blend graph is read at the same coordinates as the source
// rectangle, not from a corner chosen by the caller.
int BlendGraphV(int graph, int blendGraph, int ratio, int kind, va_list args) {
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0 && ImageFilter_ShadowMapSize(graph, &width, &height) != 0)
    return -1;
  return ImageFilter_Run(1, graph, blendGraph, graph, ratio, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0,
                         args);
}

int BlendGraphToV(int source, int blendGraph, int dest, int ratio, int kind, va_list args) {
  int width = 0, height = 0;
  if (GetGraphDimensions(source, &width, &height) != 0 && ImageFilter_ShadowMapSize(source, &width, &height) != 0)
    return -1;
  return ImageFilter_Run(1, source, blendGraph, dest, ratio, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0,
                         args);
}

int BlendGraphRectToV(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX, int blendY,
                      int destX, int destY, int ratio, int kind, va_list args) {
  return ImageFilter_Run(1, source, blendGraph, dest, ratio, kind, x1, y1, x2, y2, blendX, blendY, 1, 0, 0, 0,
                         destX, destY, args);
}

// With both position and scale set, the blend rectangle may differ in size from the source
// rectangle. Its corners may also be swapped, which mirrors the blend image.
int BlendGraphRectScaledToV(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX1,
                            int blendY1, int blendX2, int blendY2, int destX, int destY, int ratio, int kind,
                            va_list args) {
  return ImageFilter_Run(1, source, blendGraph, dest, ratio, kind, x1, y1, x2, y2, blendX1, blendY1, 1, blendX2,
                         blendY2, 1, destX, destY, args);
}

// The result is stored first so that va_end runs before the return. The macro declares args and
// result itself, so it must be the whole body of a function, and last must name the final
// parameter before the ellipsis.
#define KV_FORWARD_VARARGS(last, call) \
  va_list args;                        \
  va_start(args, last);                \
  int result = call;                   \
  va_end(args);                        \
  return result;

int FilterGraph(int graph, int kind, ...) { KV_FORWARD_VARARGS(kind, FilterGraphV(graph, kind, args)) }
int FilterGraphTo(int source, int dest, int kind, ...) {
  KV_FORWARD_VARARGS(kind, FilterGraphToV(source, dest, kind, args))
}
int FilterGraphRectTo(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind, ...) {
  KV_FORWARD_VARARGS(kind, FilterGraphRectToV(source, dest, x1, y1, x2, y2, destX, destY, kind, args))
}
int BlendGraph(int graph, int blendGraph, int ratio, int kind, ...) {
  KV_FORWARD_VARARGS(kind, BlendGraphV(graph, blendGraph, ratio, kind, args))
}
int BlendGraphTo(int source, int blendGraph, int dest, int ratio, int kind, ...) {
  KV_FORWARD_VARARGS(kind, BlendGraphToV(source, blendGraph, dest, ratio, kind, args))
}
int BlendGraphRectTo(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX, int blendY,
                     int destX, int destY, int ratio, int kind, ...) {
  KV_FORWARD_VARARGS(kind, BlendGraphRectToV(source, blendGraph, dest, x1, y1, x2, y2, blendX, blendY, destX, destY,
                                             ratio, kind, args))
}
int BlendGraphRectScaledTo(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX1,
                           int blendY1, int blendX2, int blendY2, int destX, int destY, int ratio, int kind, ...) {
  KV_FORWARD_VARARGS(kind, BlendGraphRectScaledToV(source, blendGraph, dest, x1, y1, x2, y2, blendX1, blendY1,
                                                   blendX2, blendY2, destX, destY, ratio, kind, args))
}
#undef KV_FORWARD_VARARGS

int SetGraphBlendBilinear(int flag) {
  BlendSamplingOff = flag == 0 ? 1 : 0;
  return 0;
}

// An unknown mode is refused and the earlier setting stays in force.
int SetGraphFilterOutputBlend(int mode) {
  if (mode != 0 && mode != 1) return -1;
  OutputBlendSetting = mode;
  return 0;
}

// ---------------------------------------------------------------------------
// Staging and write-back

int ImageFilter_StageGraphRect(int graph, BASEIMAGE* image, const int32_t* rect) {
  int width = 0, height = 0;
  GraphHandleData* record = nullptr;
  if (graph == KV_TARGET_BACK_SCREEN) {
    GetScreenSize(&width, &height);
  } else {
    // On success the caller owns the new image; on failure nothing is left allocated. The image
    // always has the full size of the requested rectangle, even where that reaches beyond the
    // graph.
    record = Graph_Lookup(graph, 0);
    if (record == nullptr) return -1;
    width = record->width;
    height = record->height;
  }
  int32_t whole[4] = {0, 0, width, height};
  if (rect == nullptr) rect = whole;
  const int w = rect[2] - rect[0], h = rect[3] - rect[1];
  if (w <= 0 || h <= 0) return -1;
  if (NewBaseImageARGB8(w, h, image) != 0) return -1;
  // Only the part of the rectangle that lies on the graph is read; the rest
  // is transparent black.
  RECT read{rect[0] < 0 ? 0 : rect[0], rect[1] < 0 ? 0 : rect[1], rect[2] > width ? width : rect[2],
            rect[3] > height ? height : rect[3]};
  // Clearing is needed only if part of the rectangle was cut off, since otherwise every pixel is
  // overwritten. For columns -10 to 30 of a graph 100 wide, the image is 40 wide, columns 0 to 30
  // are read, and they land from image column 10 on.
  if (read.left != rect[0] || read.top != rect[1] || read.right != rect[2] || read.bottom != rect[3])
    std::memset(image->pixels, 0, static_cast<size_t>(image->pitch) * h);
  // A rectangle wholly outside the graph is not an error: the caller gets an image of transparent
  // black and no lock is taken.
  if (read.right <= read.left || read.bottom <= read.top) return 0;
  BASEIMAGE locked;
  if (Graphics_LockRenderTarget(&read, &locked, graph, 0, 0, 1, 0) != 0) {
    DiscardBaseImage(image);
    return -1;
  }
  int copied = 0;
  const ColorFormat& f = locked.colorFormat;
  // Only a 32-bit layout with these exact colour masks matches the staged image's pixels bit for
  // bit. A layout without alpha is accepted too, but its unused top byte must then be filled.
  const bool rgb32 = f.formatKind == 0 && f.colorDepth == 32 && f.redMask == 0xFF0000u && f.greenMask == 0xFF00u &&
                     f.blueMask == 0xFFu && (f.alphaMask == 0xFF000000u || f.alphaMask == 0);
  if (rgb32) {
    // The common 32-bit layouts are copied row by row.
    const int cw = read.right - read.left;
    for (int y = 0; y < read.bottom - read.top; y++) {
      const auto* in = static_cast<const uint32_t*>(
          static_cast<const void*>(static_cast<const uint8_t*>(locked.pixels) + static_cast<ptrdiff_t>(y) * locked.pitch));
      auto* out = static_cast<uint32_t*>(static_cast<void*>(
          static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(read.top - rect[1] + y) * image->pitch)) +
                  (read.left - rect[0]);
      // Pixels without an alpha channel are made opaque, so 0x00123456 becomes 0xFF123456. Copied
      // as they are, they could count as transparent in the kernels.
      if (f.alphaMask != 0)
        std::memcpy(out, in, static_cast<size_t>(cw) * 4);
      else
        for (int x = 0; x < cw; x++) out[x] = in[x] | 0xFF000000u;
    }
  } else {
    copied = CopyBaseImageRect(0, 0, read.right - read.left, read.bottom - read.top, read.left - rect[0],
                               read.top - rect[1], &locked, image);
  }
  // The lock is released before the copy result is examined, so the failure path cannot leave the
  // target locked.
  Graphics_UnlockRenderTarget();
  if (copied < 0) {
    DiscardBaseImage(image);
    return -1;
  }
  return 0;
}

void ImageFilter_DiscardStaged(ImageFilterRequest* r) {
  // Images without pixels are skipped, so this also works after staging that stopped halfway,
  // provided the three images were reset beforehand as ImageFilter_StageImages does.
  for (BASEIMAGE* image : {&r->sourceImage, &r->blendImage, &r->destImage})
    if (image->pixels != nullptr) DiscardBaseImage(image);
}

// The blend graph stretched over the source rectangle's size, nearest sampling.
static int StageScaledBlend(ImageFilterRequest* r, int width, int height) {
  int32_t rect[4] = {r->blendX1, r->blendY1, r->blendX2, r->blendY2};
  if (rect[2] == rect[0] || rect[3] == rect[1]) return -1;
  // Staging needs a rectangle with positive width and height, so the corners are sorted for
  // reading. The unsorted ones are kept in rect, because their direction decides whether the
  // result is mirrored.
  int32_t read[4] = {rect[0] < rect[2] ? rect[0] : rect[2], rect[1] < rect[3] ? rect[1] : rect[3],
                     rect[0] < rect[2] ? rect[2] : rect[0], rect[1] < rect[3] ? rect[3] : rect[1]};
  BASEIMAGE whole;
  if (ImageFilter_StageGraphRect(r->blendGraph, &whole, read) != 0) return -1;
  if (NewBaseImageARGB8(width, height, &r->blendImage) != 0) {
    DiscardBaseImage(&whole);
    return -1;
  }
  const int64_t spanX = rect[2] - rect[0], spanY = rect[3] - rect[1];
  for (int y = 0; y < height; y++) {
    // Each output row samples at its centre, hence the odd numerator. Stretching a span of 4 over
    // 2 rows picks rows 1 and 3. The span is 64-bit, so the product is computed in 64 bits as
    // well.
    int64_t sy = rect[1] + (2 * y + 1) * spanY / (2 * height);
    // Integer division truncates toward zero, but a negative span needs rounding down. From 4 to 0
    // over 4 rows, the first offset is -11 / 8 = -1, giving row 3; plain truncation would give 0
    // and so row 4, just outside the part that was read.
    if (spanY < 0) sy = rect[1] + ((2 * y + 1) * spanY - 2 * height + 1) / (2 * height);
    sy -= read[1];
    auto* out = static_cast<uint32_t*>(static_cast<void*>(static_cast<uint8_t*>(r->blendImage.pixels) +
                                                          static_cast<ptrdiff_t>(y) * r->blendImage.pitch));
    const auto* in = static_cast<const uint32_t*>(static_cast<const void*>(
        static_cast<const uint8_t*>(whole.pixels) + static_cast<ptrdiff_t>(sy) * whole.pitch));
    for (int x = 0; x < width; x++) {
      int64_t sx = rect[0] + (2 * x + 1) * spanX / (2 * width);
      if (spanX < 0) sx = rect[0] + ((2 * x + 1) * spanX - 2 * width + 1) / (2 * width);
      out[x] = in[sx - read[0]];
    }
  }
  DiscardBaseImage(&whole);
  return 0;
}

int ImageFilter_StageImages(ImageFilterRequest* r, int newDest, int width, int height, const int32_t* rect) {
  // A negative width or height means that the result has the size of the source rectangle. Kernels
  // whose output has another size pass their own.
  if (width >= 0 && height >= 0) {
    r->stageWidth = width;
    r->stageHeight = height;
  } else {
    r->stageWidth = r->srcRect[2] - r->srcRect[0];
    r->stageHeight = r->srcRect[3] - r->srcRect[1];
  }
  // All three images are emptied before the first allocation, so that the clean-up on failure
  // frees only what this call has created.
  r->sourceImage = BASEIMAGE{};
  r->blendImage = BASEIMAGE{};
  r->destImage = BASEIMAGE{};
  int ok = ImageFilter_StageGraphRect(r->sourceGraph, &r->sourceImage, rect != nullptr ? rect : r->srcRect) == 0;
  if (ok && r->isBlend) {
    const int w = r->srcRect[2] - r->srcRect[0], h = r->srcRect[3] - r->srcRect[1];
    if (r->useBlendPos && r->scaleBlend) {
      ok = StageScaledBlend(r, w, h) == 0;
    } else {
      // Without scaling the blend area always has the source rectangle's size. Only its position
      // changes, to the given blend corner or else to the source rectangle's own coordinates.
      int32_t at[4] = {r->srcRect[0], r->srcRect[1], r->srcRect[2], r->srcRect[3]};
      if (r->useBlendPos) {
        at[0] = r->blendX1;
        at[1] = r->blendY1;
        at[2] = r->blendX1 + w;
        at[3] = r->blendY1 + h;
      }
      ok = ImageFilter_StageGraphRect(r->blendGraph, &r->blendImage, at) == 0;
    }
  }
  if (ok && r->stageWidth > 0 && r->stageHeight > 0) {
    if (newDest) {
      // The filter kernels write every pixel of a new destination; blends
      // may leave some unwritten, which then stay transparent black.
      ok = NewBaseImageARGB8(r->stageWidth, r->stageHeight, &r->destImage) == 0;
      if (ok && r->isBlend)
        std::memset(r->destImage.pixels, 0, static_cast<size_t>(r->destImage.pitch) * r->stageHeight);
    } else {
      // When the kernel needs the existing destination, its pixels are read at the place where the
      // result will go. Parts beyond the destination's edge come back as transparent black.
      int32_t at[4] = {r->destPos[0], r->destPos[1], r->destPos[0] + r->stageWidth, r->destPos[1] + r->stageHeight};
      ok = ImageFilter_StageGraphRect(r->destGraph, &r->destImage, at) == 0;
    }
  }
  if (!ok) {
    ImageFilter_DiscardStaged(r);
    return -1;
  }
  return 0;
}

int ImageFilter_WriteBack(ImageFilterRequest* r) {
  // The inputs are freed first, since only the destination image is still needed. Without one
  // there is nothing to write, and the call succeeds.
  if (r->sourceImage.pixels != nullptr) DiscardBaseImage(&r->sourceImage);
  if (r->blendImage.pixels != nullptr) DiscardBaseImage(&r->blendImage);
  if (r->destImage.pixels == nullptr) return 0;
  int result = 0;
  if (r->destGraph == KV_TARGET_BACK_SCREEN) {
    // Colour and alpha written unchanged: blend mode 14 on a device; the
    // software renderer has no such mode and overwrites with an opaque draw.
    int mode = 0, param = 0;
    // The blend mode is drawing state shared with the caller's own drawing, so it is saved here
    // and restored after the draw, whether that succeeded or not.
    GetBlending(&mode, &param);
    if (Graphics_IsHardwareMode()) {
      SetBlending(14, 255);
      result = DrawBaseImageDirect(r->destPos[0], r->destPos[1], &r->destImage);
    } else {
      SetBlending(KV_BLEND_NONE, 255);
      // The software path draws through a temporary graph, which is deleted straight after the
      // draw. If it cannot be created, the result is -1 and nothing is drawn.
      const int graph = NewGraphFromBaseImage(&r->destImage, nullptr, 0);
      result = graph < 0 ? -1 : DrawGraphAt(r->destPos[0], r->destPos[1], graph, 0);
      if (graph >= 0) DeleteHandle(graph, 0, 0);
    }
    SetBlending(mode, param);
  } else {
    // The clearing must precede the transfer, because both touch the same graph and the reverse
    // order could wipe the result. A 400-pixel-wide source reduced by 4 yields only 100 pixels,
    // and the old image would otherwise remain around them. The staged result is a separate copy
    // and is not affected.
    if (r->clearSourceAfter && r->sourceGraph == r->destGraph && r->passIndex == 0) {
      const int w = r->srcRect[2] - r->srcRect[0], h = r->srcRect[3] - r->srcRect[1];
      BASEIMAGE clear;
      if (NewBaseImageARGB8(w, h, &clear) == 0) {
        PaintBaseImage(&clear, 0, 0, 0, 0);
        RECT all{0, 0, w, h};
        Graph_TransferImage(&all, r->srcRect[0], r->srcRect[1], r->sourceGraph, &clear, nullptr, 0, 0, 0, 0);
        DiscardBaseImage(&clear);
      }
    }
    RECT all{0, 0, r->stageWidth, r->stageHeight};
    if (r->stageWidth > 0 && r->stageHeight > 0)
      result = Graph_TransferImage(&all, r->destPos[0], r->destPos[1], r->destGraph, &r->destImage, nullptr, 0, 0,
                                   0, 0) < 0
                   ? -1
                   : 0;
  }
  // The destination image is freed on success and failure alike, so the request has to be staged
  // again before another write-back.
  DiscardBaseImage(&r->destImage);
  return result;
}
