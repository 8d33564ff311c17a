// Korvan: graph filters and graph blends. The public calls, the dispatcher
// that validates, clips and converts the arguments of a call, the staging of
// graph rectangles into ARGB8 images and the write-back of the result, the
// software kernels of the filter kinds, and the switches to the device passes
// of the active back end (Windows/KvImageFilterDevice.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "KvBaseImage.h"

struct GraphHandleData;

// ---------------------------------------------------------------------------
// Kinds

enum ImageFilterKind : int32_t {
  KV_FILTER_MONO = 0,
  KV_FILTER_GAUSS = 1,
  KV_FILTER_DOWN_SCALE = 2,
  KV_FILTER_BRIGHT_CLIP = 3,
  KV_FILTER_BRIGHTNESS_SCALE = 4,
  KV_FILTER_HSB = 5,
  KV_FILTER_INVERT = 6,
  KV_FILTER_LEVEL = 7,
  KV_FILTER_TWO_COLOR = 8,
  KV_FILTER_GRADIENT_MAP = 9,
  KV_FILTER_REPLACEMENT = 10,
  KV_FILTER_PREMULTIPLY_ALPHA = 11,
  KV_FILTER_INTERPOLATE_ALPHA = 12,
  KV_FILTER_YUV_TO_RGB = 13,
  KV_FILTER_YUV_TO_RGB_UV = 14,
  KV_FILTER_YUV_TO_RGB_RRA = 15,
  KV_FILTER_YUV_TO_RGB_UV_RRA = 16,
  KV_FILTER_BICUBIC = 17,
  KV_FILTER_LANCZOS3 = 18,
  KV_FILTER_SSAO = 19,
  KV_FILTER_FLOAT_COLOR_SCALE = 20,
  KV_FILTER_PMA_FIRST = 21,  // 21-28: kinds 3-10 on premultiplied colour
  KV_FILTER_KIND_COUNT = 29,
};
constexpr int KV_BLEND_KIND_COUNT = 36;

// ---------------------------------------------------------------------------
// Records

// The per-call record, passed to every operation of the call.
struct ImageFilterRequest {
  int32_t blendSampling;     // 1 bilinear, 0 point (device blend passes)
  int32_t outputBlend;       // 0 overwrite, 1 alpha-blend the pass output
  int32_t isBlend;
  int32_t kind;
  int32_t sourceGraph;       // what the current pass reads
  int32_t blendGraph;        // -1 for filters
  int32_t destGraph;         // what the current pass writes; -2 the back screen
  int32_t clearSourceAfter;  // 1 for the down-scale
  float blendRatio;          // 0-1
  int32_t passIndex;
  int32_t srcRect[4];        // x1, y1, x2, y2 (exclusive)
  int32_t divisor;           // down-scale divisor, else 1
  int32_t blendX1, blendY1;
  int32_t useBlendPos;
  int32_t blendX2, blendY2;
  int32_t scaleBlend;
  int32_t destPos[2];
  int32_t passCount;
  int32_t useWork;
  int32_t stageWidth, stageHeight;
  BASEIMAGE sourceImage, blendImage, destImage;
  GraphHandleData* sourceRecord;
  GraphHandleData* destRecord;
  GraphHandleData* blendRecord;
  GraphHandleData* targetRecord;
};

// The converted variable arguments of a call; one group per kind.
struct ImageFilterParams {
  float monoCb, monoCr;                                   // 0
  int32_t gaussWidth;                                     // 1
  float gaussStrength;
  int32_t divisor;                                        // 2
  int32_t clipCompare;                                    // 3
  float clipThreshold;
  int32_t clipFill;
  FloatColor clipColor;
  int32_t scaleMin, scaleMax;                             // 4
  int32_t hsbMode;                                        // 5
  float hsbHue, hsbSaturation, hsbBright;
  float levelMin, levelMax, levelGamma, levelOutMin, levelOutMax;  // 7
  float twoThreshold;                                     // 8
  FloatColor twoLow, twoHigh;
  int32_t gradientGraph, gradientReverse;                 // 9
  uint32_t replaceTarget, replaceColor;                   // 10
  int32_t uvGraph;                                        // 13-16
  int32_t resizeWidth, resizeHeight;                      // 17, 18
  int32_t ssaoGraph;                                      // 19
  float ssaoValues[4];
  int32_t ssaoColor;
  float ssaoValue5;
  int32_t ssaoGraphAgain;
  float scaleGroups[8];                                   // 20
  int32_t selector[4];                                    // blend kinds 1 and 18
  int32_t pma;
};

// ---------------------------------------------------------------------------
// Public calls: 0 on success (also when clipping leaves nothing to do), -1 on
// failure. The variable arguments follow the kind.

int FilterGraph(int graph, int kind, ...);
int FilterGraphTo(int source, int dest, int kind, ...);
int FilterGraphRectTo(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind, ...);
int BlendGraph(int graph, int blendGraph, int ratio, int kind, ...);
int BlendGraphTo(int source, int blendGraph, int dest, int ratio, int kind, ...);
int BlendGraphRectTo(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX, int blendY,
                     int destX, int destY, int ratio, int kind, ...);
int BlendGraphRectScaledTo(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX1,
                           int blendY1, int blendX2, int blendY2, int destX, int destY, int ratio, int kind, ...);
int FilterGraphV(int graph, int kind, va_list args);
int FilterGraphToV(int source, int dest, int kind, va_list args);
int FilterGraphRectToV(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                       va_list args);
int BlendGraphV(int graph, int blendGraph, int ratio, int kind, va_list args);
int BlendGraphToV(int source, int blendGraph, int dest, int ratio, int kind, va_list args);
int BlendGraphRectToV(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX, int blendY,
                      int destX, int destY, int ratio, int kind, va_list args);
int BlendGraphRectScaledToV(int source, int blendGraph, int dest, int x1, int y1, int x2, int y2, int blendX1,
                            int blendY1, int blendX2, int blendY2, int destX, int destY, int ratio, int kind,
                            va_list args);
int SetGraphBlendBilinear(int flag);
int SetGraphFilterOutputBlend(int mode);

// The dispatcher of every call above.
int ImageFilter_Run(int isBlend, int source, int blendGraph, int dest, int ratio, int kind, int x1, int y1, int x2,
                    int y2, int blendX1, int blendY1, int blendPos, int blendX2, int blendY2, int blendScale,
                    int destX, int destY, va_list args);

// ---------------------------------------------------------------------------
// Staging and write-back (KvImageFilter.cpp)

// A rectangle (null: the whole graph) of a graph or the back screen (-2) into
// a new ARGB8 image; parts outside the graph are transparent black. 0 or -1.
int ImageFilter_StageGraphRect(int graph, BASEIMAGE* image, const int32_t* rect);
// Stages the pass's images; sizes below 0 take the source rectangle's.
int ImageFilter_StageImages(ImageFilterRequest* request, int newDest, int width, int height, const int32_t* rect);
int ImageFilter_WriteBack(ImageFilterRequest* request);
// Frees whatever staged images the request still holds.
void ImageFilter_DiscardStaged(ImageFilterRequest* request);

// ---------------------------------------------------------------------------
// Kinds' operations: 0, or -1 when the operation failed.

int ImageFilter_Mono(ImageFilterRequest* request, float cb, float cr);
int ImageFilter_Gauss(ImageFilterRequest* request, int pixelWidth, float strength);
int ImageFilter_DownScale(ImageFilterRequest* request, int divisor);
int ImageFilter_BrightClip(ImageFilterRequest* request, int compare, float threshold, int fill,
                           const FloatColor* color, int pma);
int ImageFilter_BrightnessScale(ImageFilterRequest* request, int minimum, int maximum, int pma);
int ImageFilter_Hsb(ImageFilterRequest* request, int mode, float hue, float saturation, float bright, int pma);
int ImageFilter_Invert(ImageFilterRequest* request, int pma);
int ImageFilter_Level(ImageFilterRequest* request, float minimum, float maximum, float gamma, float outMin,
                      float outMax, int pma);
int ImageFilter_TwoColor(ImageFilterRequest* request, float threshold, const FloatColor* low,
                         const FloatColor* high, int pma);
int ImageFilter_GradientMap(ImageFilterRequest* request, int gradientGraph, int reverse, int pma);
int ImageFilter_Replacement(ImageFilterRequest* request, uint32_t target, uint32_t color, int pma);
int ImageFilter_PremultiplyAlpha(ImageFilterRequest* request);
int ImageFilter_InterpolateAlpha(ImageFilterRequest* request);
int ImageFilter_YuvToRgb(ImageFilterRequest* request, int uvGraph);
// True when the call's source (the luma graph) holds studio-range samples
// (the planes of movie frames), which the YUV-to-RGB kinds then expand; other
// graphs are full range.
bool ImageFilter_IsStudioRangeYuv(const ImageFilterRequest* request);
int ImageFilter_Bicubic(ImageFilterRequest* request, int width, int height);
int ImageFilter_Lanczos3(ImageFilterRequest* request, int width, int height);
int ImageFilter_FloatColorScale(ImageFilterRequest* request, const float* groups);
int ImageFilter_Ssao(ImageFilterRequest* request, const ImageFilterParams* params);
int ImageFilter_BlendBasic(ImageFilterRequest* request, int pma);
int ImageFilter_RgbaSelectMix(ImageFilterRequest* request, int red, int green, int blue, int alpha, int pma);

// 1 when the kernels hand their work to the device passes.
int ImageFilter_UseDevice();

// The Gauss weights shared by the software kernel and the device passes.
struct GaussWeightTableRecord {
  float weights[16];
  int32_t width;
  float strength;
};
extern GaussWeightTableRecord GaussWeightTable;
// Maps a pixel width to 8, 16 or 32 and brings the table up to date.
int ImageFilter_UpdateGaussWeights(int pixelWidth, float strength);

// ---------------------------------------------------------------------------
// Back-end switches (Windows/KvImageFilterDevice.cpp)

int ImageFilter_Backend_BeginPasses(ImageFilterRequest* request, const ImageFilterParams* params);
int ImageFilter_Backend_EndPasses(ImageFilterRequest* request);
int ImageFilter_Backend_SetupPassTarget(ImageFilterRequest* request, int* source, int* output);
int ImageFilter_Backend_CopyResult(ImageFilterRequest* request, int lastOutput, int lastResult);
int ImageFilter_Backend_Gauss(ImageFilterRequest* request, int width, const float* weights);
int ImageFilter_Backend_DownScale(ImageFilterRequest* request, int divisor);
int ImageFilter_Backend_Bicubic(ImageFilterRequest* request, int width, int height);
int ImageFilter_Backend_Lanczos3(ImageFilterRequest* request, int width, int height);
int ImageFilter_Backend_BrightClip(ImageFilterRequest* request, int compare, float t, int fill,
                                   const FloatColor* color, int pma);
int ImageFilter_Backend_BrightnessScale(ImageFilterRequest* request, int minimum, int maximum, int pma);
int ImageFilter_Backend_Mono(ImageFilterRequest* request, float cb, float cr);
int ImageFilter_Backend_Hsb(ImageFilterRequest* request, int mode, float hue, float saturation, float bright,
                            int pma);
int ImageFilter_Backend_Invert(ImageFilterRequest* request, int pma);
int ImageFilter_Backend_Level(ImageFilterRequest* request, float minimum, float maximum, float gamma, float outMin,
                              float outMax, int pma);
int ImageFilter_Backend_TwoColor(ImageFilterRequest* request, float threshold, const FloatColor* low,
                                 const FloatColor* high, int pma);
int ImageFilter_Backend_PremultiplyAlpha(ImageFilterRequest* request);
int ImageFilter_Backend_InterpolateAlpha(ImageFilterRequest* request);
int ImageFilter_Backend_FloatColorScale(ImageFilterRequest* request, const float* groups);
int ImageFilter_Backend_YuvToRgb(ImageFilterRequest* request, int uvGraph);
int ImageFilter_Backend_BlendBasic(ImageFilterRequest* request);
int ImageFilter_Backend_GradientMap(ImageFilterRequest* request, int gradientGraph, int reverse, int pma);
int ImageFilter_Backend_Replacement(ImageFilterRequest* request, uint32_t target, uint32_t color, int pma);
int ImageFilter_Backend_RgbaSelectMix(ImageFilterRequest* request, int red, int green, int blue, int alpha, int pma);
int ImageFilter_Backend_Ssao(ImageFilterRequest* request, const ImageFilterParams* params);

// The 640 cached filter shader handles of both back ends; -1 when none.
constexpr int KV_FILTER_SHADER_SLOTS = 640;
extern int32_t ImageFilterShaderCache[KV_FILTER_SHADER_SLOTS];
// Empties every slot; each back end calls it when it (re)initialises its device.
void ImageFilter_ResetShaderHandles();
// Releases the Direct3D 11 filter shaders and empties the cache; the back
// end calls it before its device goes.
void ImageFilter_D3D11_ReleaseShaders();
