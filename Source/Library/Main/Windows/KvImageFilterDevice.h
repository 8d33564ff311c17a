// Korvan: the device side of the graph filters: the pass-set frame's rules,
// and the passes of each back end behind the switches of KvImageFilter.h.
#pragma once

#include "KvImageFilter.h"

// What the choice of a pass's output depends on.
struct ImageFilterRouteInput {
  bool sourceIsGraph;
  bool destIsScreen;
  bool destIsSource;
  bool destIsRenderTarget;  // a graph with the render-target flag, or a shadow map
  int useWork;
  int passIndex;
  int passCount;
  bool sourceIsSinglePieceAtOrigin;
};
// outputSlot -1: the destination itself, else the work slot; assemblySlot
// holds the assembled source when assemble is set.
struct ImageFilterPassRoute {
  int outputSlot;
  int assemblySlot;
  bool assemble;
};
ImageFilterPassRoute ImageFilter_ChoosePassRoute(const ImageFilterRouteInput& in);
// The exponent of the smallest power of two at or above size (0-17).
int ImageFilter_SizeClass(int size);
// Pass count and useWork of a request on a back end (BackendKind).
int ImageFilter_PassCount(int backend, const ImageFilterRequest* r, const ImageFilterParams* p, int* useWork);
int ImageFilter_ChannelType(int handle);
// The log line for a filter shader that could not be made.
void ImageFilter_LogShaderFailure(const char* name);
// Called after the shader cache is reset.
int ImageFilter_Backend_Hook();
// The filter shaders are pixel "Shader" handles: one made from compiled code
// (the handle or -1); a handle stored in its cache slot, which its deletion
// sets back to -1; a handle's device object (null when it is gone); and the
// deletion of every handle held by the cache, which empties the cache.
int ImageFilter_NewShaderHandle(const void* code, uint32_t size);
void ImageFilter_StoreShader(int slot, int handle);
void* ImageFilter_ShaderDeviceObject(int handle);
void ImageFilter_DeleteShaderHandles();

// The kinds' passes on the active back end (KvImageFilterPasses.cpp), and
// what they ask of it: one pass (the slot's shader loaded by name on first
// use, the constants from the first float), a plain copy of a graph
// rectangle into another graph, and a program of the channel-mix table as a
// cached shader (its number or -1).
int ImageFilter_Device_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                               int sampling, int divisor, int second, int depth, const float* corners, int third,
                               int wrapThird);
int ImageFilter_Device_CopyRect(int source, const RECT* from, int dest, const RECT* to);
// Repeats row `row` of a graph's columns x1 to x2 - 1 down to row bottom - 1
// of its texture (rows below the row only; nothing when there are none).
int ImageFilter_Device_ExtendRow(int graph, int x1, int x2, int row, int bottom);
int ImageFilter_Device_TableShader(int number);
// The pass-target set-up of both back ends: the route, the work texture
// getter of the back end (channel type, width, height, slot) and its
// assembly of a multi-piece source into a work texture.
int ImageFilter_SetupPassTargetWith(ImageFilterRequest* r, int* source, int* output,
                                    int (*getWork)(int channelType, int width, int height, int slot),
                                    int (*assemble)(int source, int work));

// Direct3D 9 (KvImageFilterD3D9.cpp).
int ImageFilter_D3D9_BeginPasses(ImageFilterRequest* r, const ImageFilterParams* p);
int ImageFilter_D3D9_EndPasses(ImageFilterRequest* r);
int ImageFilter_D3D9_SetupPassTarget(ImageFilterRequest* r, int* source, int* output);
int ImageFilter_D3D9_CopyResult(ImageFilterRequest* r, int lastOutput, int lastResult);
// Channel type 0 integer, 1 floating point of 16 bits, 2 of 32 bits.
int ImageFilter_D3D9_GetWorkTexture(int channelType, int width, int height, int slot);
int ImageFilter_D3D9_Assemble(int source, int work);
int ImageFilter_D3D9_LoadShader(const char* name, int kind);
int ImageFilter_D3D9_NewShader(const void* code, uint32_t size);
int ImageFilter_D3D9_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                             int sampling, int divisor, int second, int depth, const float* corners, int third,
                             int wrapThird);
int ImageFilter_D3D9_DrawPass(int shader, ImageFilterRequest* r, int sampling, int divisor, int second,
                              const float* corners, int third, int wrapThird);
int ImageFilter_D3D9_CopyRect(int source, const RECT* from, int dest, const RECT* to);
int ImageFilter_D3D9_TableShader(int number);
void ImageFilter_D3D9_ReleaseShaders();
int ImageFilter_D3D9_PushBaseDrawParams(int outputBlend);
int ImageFilter_D3D9_PopBaseDrawParams();

// Direct3D 11.
int ImageFilter_D3D11_GetWorkTexture(int channelType, int width, int height, int slot);
int ImageFilter_D3D11_SetupPassTarget(ImageFilterRequest* r, int* source, int* output);
int ImageFilter_D3D11_CopyResult(ImageFilterRequest* r, int lastOutput, int lastResult);
int ImageFilter_D3D11_Assemble(int source, int work);
// A filter handle's device objects: a graph's first texture, its shader view
// and render view (null when it is no render target), or a shadow map's
// colour texture and views; false for anything else.
bool ImageFilter_D3D11_HandleViews(int handle, struct ID3D11Texture2D** texture, struct ID3D11ShaderResourceView** view,
                                   struct ID3D11RenderTargetView** target);
// A filter handle's texture size: a graph's first texture or a shadow map;
// -1 for anything else.
int ImageFilter_TextureSize(int handle, int* width, int* height);
// A filter shader from compiled code or from the filter archive; its handle
// or -1.
int ImageFilter_D3D11_NewShader(const void* code, uint32_t size);
int ImageFilter_D3D11_LoadShader(const char* name, int kind);
struct ID3D11PixelShader* ImageFilter_D3D11_ShaderObject(int shader);
int ImageFilter_D3D11_DrawPass(int shader, ImageFilterRequest* r, int sampling, int divisor, int second, int depth,
                               const float* corners, int third, int wrapThird);
int ImageFilter_D3D11_CopyRect(int source, const RECT* from, int dest, const RECT* to);
int ImageFilter_D3D11_TableShader(int number);
int ImageFilter_D3D11_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                              int sampling, int divisor, int second, int depth, const float* corners, int third, int wrapThird);
int ImageFilter_Pass_Gauss(ImageFilterRequest* r, int width, const float* weights);
int ImageFilter_Pass_DownScale(ImageFilterRequest* r, int divisor);
int ImageFilter_Pass_Bicubic(ImageFilterRequest* r, int width, int height);
int ImageFilter_Pass_Lanczos3(ImageFilterRequest* r, int width, int height);
int ImageFilter_Pass_BrightClip(ImageFilterRequest* r, int compare, float t, int fill, const FloatColor* color,
                                 int pma);
int ImageFilter_Pass_BrightnessScale(ImageFilterRequest* r, int minimum, int maximum, int pma);
int ImageFilter_Pass_Mono(ImageFilterRequest* r, float cb, float cr);
int ImageFilter_Pass_Hsb(ImageFilterRequest* r, int mode, float hue, float saturation, float bright, int pma);
int ImageFilter_Pass_Invert(ImageFilterRequest* r, int pma);
int ImageFilter_Pass_Level(ImageFilterRequest* r, float minimum, float maximum, float gamma, float outMin,
                            float outMax, int pma);
int ImageFilter_Pass_TwoColor(ImageFilterRequest* r, float threshold, const FloatColor* low,
                               const FloatColor* high, int pma);
int ImageFilter_Pass_PremultiplyAlpha(ImageFilterRequest* r);
int ImageFilter_Pass_InterpolateAlpha(ImageFilterRequest* r);
int ImageFilter_D3D11_FloatColorScale(ImageFilterRequest* r, const float* groups);
int ImageFilter_Pass_YuvToRgb(ImageFilterRequest* r, int uvGraph);
int ImageFilter_Pass_BlendBasic(ImageFilterRequest* r);
int ImageFilter_Pass_GradientMap(ImageFilterRequest* r, int gradientGraph, int reverse, int pma);
int ImageFilter_Pass_Replacement(ImageFilterRequest* r, uint32_t target, uint32_t color, int pma);
int ImageFilter_Pass_RgbaSelectMix(ImageFilterRequest* r, int red, int green, int blue, int alpha, int pma);
int ImageFilter_D3D11_Ssao(ImageFilterRequest* r, int scene, const float* values, int color, float weight,
                           int sceneAgain);
// The 64 rows (x, y, z, 1) of the occlusion pass's sample kernel.
const float (*ImageFilter_SsaoSampleKernel())[4];
// The 4 x 4 noise graph of the occlusion pass, made on first use; -1 when
// it cannot be made.
int Graphics_GetSsaoNoiseGraph();

// The shader an RGBA select mix pass uses. kind: 0 general, 1 a program of
// the compiled table (number), 2 a named file; slot is its cache slot,
// selectors the adjusted ones and swap 1 when the graphs change places.
struct RgbaSelectMixChoice {
  int kind;
  int slot;
  int number;
  int selectors[4];
  int swap;
  char name[40];
};
RgbaSelectMixChoice ImageFilter_ChooseRgbaSelectMix(const int selectors[4], int pma, bool specialisable);
