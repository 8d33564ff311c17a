// Korvan: the graph filters on the graphics devices: the switches from the
// kernels to the active back end, the filter shader cache, the pass-set frame
// (pass counts, the choice of each pass's output, work textures, the result
// copy) and the Direct3D 11 frame. The Direct3D 9 frame is in
// KvImageFilterD3D9.cpp.
#include <cstring>

#include "KvArchive_.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"
#include "KvImageFilterTestHooks.h"
#include "KvLog.h"
#include "KvShadowMap.h"

// Carries one filter or blend call through its passes on the active back end. BeginPasses settles
// the pass count and the use of work textures. SetupPassTarget then picks what a pass reads and
// draws into, RunPass loads the shader on first use, uploads constants and blits, and CopyResult
// moves a result left in a work texture to the destination. The shader cache and the work texture
// table are shared state in which -1 marks an empty entry. ImageFilter_ResetShaderHandles must run
// before the first pass, since this cache starts as zeros, which do not count as empty.
int32_t ImageFilterShaderCache[KV_FILTER_SHADER_SLOTS];

namespace {

bool IsD3D11() { return Backend.kind == KV_BACKEND_D3D11; }
bool IsD3D9() { return Backend.kind == KV_BACKEND_D3D9; }

// The work render targets of Direct3D 11: (channel type, width class, height
// class, slot).
int32_t D3D11WorkTextures[2][18][18][2];
// The table starts as zeros, and ImageFilter_D3D11_GetWorkTexture takes only -1 as empty, so the
// first request fills it once under this flag.
bool D3D11WorkTexturesCleared = false;

// Filling with the byte 0xFF makes each 32-bit entry -1. This only forgets handles and deletes no
// graph, so it belongs before the first texture is stored.
void ClearWorkTextures() {
  std::memset(D3D11WorkTextures, 0xFF, sizeof D3D11WorkTextures);
  D3D11WorkTexturesCleared = true;
}

// A shadow map's record, or null for any other handle.
ShadowMapHandleData* FilterShadowMap(int handle) { return handle > 0 ? ShadowMap_Lookup(handle, 0) : nullptr; }

int ChannelType(int handle) { return ImageFilter_ChannelType(handle); }

}  // namespace

void ImageFilter_LogShaderFailure(const char* name) {
  char16_t wide[64];
  int i = 0;
  // Stops at 63 characters to leave room for the terminator, so a longer name is cut. The step
  // through unsigned char keeps a byte of 0x80 or more from being sign-extended into a 0xFFxx
  // character.
  for (; name[i] != 0 && i < 63; i++) wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
  wide[i] = 0;
  LogPrintfUtf16(u"フィルター用シェーダーの作成に失敗しました %s", wide);
}

void ImageFilter_ResetShaderHandles() {
  ImageFilter_DeleteShaderHandles();
  ImageFilter_Backend_Hook();
}

// The filter shaders are "Shader" handles of the graphics core: the core
// keeps their code and remakes their device objects with the device, and a
// handle deleted from outside (DeleteShader, InitShader) empties its cache
// slot through the lost flag, so that the next pass loads it again.
int ImageFilter_NewShaderHandle(const void* code, uint32_t size) {
  // Shader_NewFromBinary takes the size as an int, so anything above 0x7FFFFFFF is refused before
  // the cast could turn it negative.
  if (code == nullptr || size == 0 || size > 0x7FFFFFFFu) return -1;
  return Shader_NewFromBinary(KV_SHADER_PIXEL, code, static_cast<int>(size), 0, 0, 0);
}

// Ties a loaded shader to its slot. The core keeps the slot's address, which works because the
// cache is a static array that never moves. Whoever deletes the handle from here has to detach
// that address first, as ImageFilter_DeleteShaderHandles does.
void ImageFilter_StoreShader(int slot, int handle) {
  ImageFilterShaderCache[slot] = handle;
  SetHandleLostFlag(handle, &ImageFilterShaderCache[slot]);
}

// Gives null for a deleted handle, for a shader that is not a pixel shader and for one without a
// device object. The back ends cast the result to their own pixel shader type, so the kind check
// is what makes that cast valid.
void* ImageFilter_ShaderDeviceObject(int handle) {
  ShaderHandleData* record = handle > 0 ? Shader_Lookup(handle, 1) : nullptr;
  if (record == nullptr || record->kind != KV_SHADER_PIXEL || record->backend == nullptr) return nullptr;
  return record->backend->object;
}

void ImageFilter_DeleteShaderHandles() {
  for (int slot = 0; slot < KV_FILTER_SHADER_SLOTS; slot++) {
    // Slots 27 and 28 hold the level filter's table graph and its gamma.
    if (slot == 27 || slot == 28) continue;
    const int handle = ImageFilterShaderCache[slot];
    // The lookup passes over slots whose shader is already gone. The lost flag is detached before
    // the delete, so that deleting does not write into the slot while the loop is using it.
    if (handle > 0 && Shader_Lookup(handle, 1) != nullptr) {
      SetHandleLostFlag(handle, nullptr);
      DeleteHandle(handle, 0, 0);
    }
  }
  // Back to -1, the value on which ImageFilter_D3D11_RunPass loads a shader again.
  std::memset(ImageFilterShaderCache, 0xFF, sizeof ImageFilterShaderCache);
}

// Does nothing and reports success; ImageFilter_ResetShaderHandles calls it after the cache has
// been emptied.
int ImageFilter_Backend_Hook() { return 0; }

// A graph's channel type: 0 integer, on Direct3D 11 1 floating point, on
// Direct3D 9 1 floating point of 16 bits and 2 of 32; -1 for no graph. A
// shadow map's depth is floating point (of 16 bits on Direct3D 9).
int ImageFilter_ChannelType(int handle) {
  // The back screen is no graph handle, so it is answered before any lookup and counts as an
  // integer target.
  if (handle == KV_TARGET_BACK_SCREEN) return 0;
  if (FilterShadowMap(handle) != nullptr) return 1;
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  if (graph->shared->format.floatFlag == 0) return 0;
  if (!IsD3D9()) return 1;
  // On Direct3D 9 the two floating point depths need separate work textures, hence the split: 32
  // bits gives 2, any other depth gives 1.
  const int bits = graph->shared->format.channelBitDepth;
  return bits == 32 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// The frame's rules, shared by both back ends

int ImageFilter_SizeClass(int size) {
  // Finds the smallest power of two that holds the size: 640 gives 10 (1024), 512 gives 9 exactly,
  // and 1 or less gives 0. The stop at 17 keeps the result inside the 18 entries per side of the
  // work texture table, so a size above 131072 gets a class smaller than itself.
  int exponent = 0;
  while (exponent < 17 && (1 << exponent) < size) exponent++;
  return exponent;
}

// Decides where a pass draws (-1 for the destination itself, otherwise a work slot) and whether
// the source's pieces must first be joined. In each branch the assembly slot differs from the
// output slot, so a joined source is never overwritten by the pass that reads it.
ImageFilterPassRoute ImageFilter_ChoosePassRoute(const ImageFilterRouteInput& in) {
  ImageFilterPassRoute route{};
  // A pass never draws into the texture it reads: in place (a shadow map
  // too) it draws into a work texture that is copied back.
  const bool direct = !(!in.destIsScreen && (in.destIsSource || (in.sourceIsGraph && !in.destIsRenderTarget)));
  // Counts parity back from the end, so the last pass never takes this branch. With 2 passes, pass
  // 0 draws into slot 0 and pass 1 goes on to the destination. With 3, pass 0 goes to the
  // destination or slot 1, pass 1 to slot 0, and pass 2 to the destination or slot 1 again.
  const bool pingPong = in.useWork && (in.passIndex % 2) == (in.passCount % 2);
  // Only pass 0 can meet a source made of several pieces or lying off the texture's origin; later
  // passes read what an earlier pass drew.
  route.assemble = in.sourceIsGraph && in.passIndex == 0 && !in.sourceIsSinglePieceAtOrigin;
  if (pingPong) {
    route.outputSlot = 0;
    route.assemblySlot = 1;
  } else if (direct) {
    route.outputSlot = -1;
    route.assemblySlot = 0;
  } else {
    route.outputSlot = 1;
    route.assemblySlot = 0;
  }
  return route;
}

// Returns how many passes a filter takes and sets useWork, which allows
// ImageFilter_ChoosePassRoute to alternate through work slot 0. Blends take one pass on every back
// end.
int ImageFilter_PassCount(int backend, const ImageFilterRequest* r, const ImageFilterParams* p, int* useWork) {
  // A result placed elsewhere than its source rectangle's corner counts as moved. A rectangle
  // starting at (0, 0) drawn to (10, 0) is moved, while one from (10, 0) to (10, 0) is not.
  const bool moved = r->destPos[0] != r->srcRect[0] || r->destPos[1] != r->srcRect[1];
  if (backend == KV_BACKEND_D3D9) {
    int count = 1;
    if (!r->isBlend) {
      // Both of these kinds take two passes, except in mode 1, which needs one.
      const bool hsb = r->kind == KV_FILTER_HSB || r->kind == KV_FILTER_HSB + 18;
      if (hsb && p->hsbMode == 1) count = 1;
      else if (r->kind == KV_FILTER_GAUSS || hsb) count = 2;
    }
    *useWork = 1;
    // Without shader support the count falls back to one pass, though useWork stays set.
    return GraphicsSystem.shaderSupport == 1 ? count : 1;
  }
  if (backend == KV_BACKEND_D3D11) {
    int count = 1;
    *useWork = 0;
    // The comma keeps both assignments under the one condition, so a filter that is not Gauss
    // leaves count and useWork as they were. The next line works the same way.
    if (!r->isBlend && r->kind == KV_FILTER_GAUSS) count = 2, *useWork = 1;
    if (!r->isBlend && r->kind == KV_FILTER_SSAO) count = 3, *useWork = 1;
    if (moved) *useWork = 1;
    return count;
  }
  *useWork = moved ? 1 : 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Switches

int ImageFilter_Backend_BeginPasses(ImageFilterRequest* r, const ImageFilterParams* p) {
  if (IsD3D9()) return ImageFilter_D3D9_BeginPasses(r, p);
  // Direct3D 11 without shader support is counted by the software rules: one pass, with work
  // textures only for a moved result. The target setup and the result copy test the same pair of
  // conditions and must stay in step with this line.
  const int backend = IsD3D11() && GraphicsSystem.shaderSupport == 1 ? KV_BACKEND_D3D11 : KV_BACKEND_SOFTWARE;
  int useWork = 0;
  r->passCount = ImageFilter_PassCount(backend, r, p, &useWork);
  r->useWork = useWork;
  return 0;
}

int ImageFilter_Backend_EndPasses(ImageFilterRequest* r) {
  if (IsD3D9()) return ImageFilter_D3D9_EndPasses(r);
  return 0;
}

int ImageFilter_Backend_SetupPassTarget(ImageFilterRequest* r, int* source, int* output) {
  if (IsD3D11() && GraphicsSystem.shaderSupport == 1) return ImageFilter_D3D11_SetupPassTarget(r, source, output);
  if (IsD3D9()) return ImageFilter_D3D9_SetupPassTarget(r, source, output);
  *output = r->destGraph;
  // Without a device frame the pass writes straight to the destination, which is why the result
  // copy has nothing to do in that case.
  return 0;
}

int ImageFilter_Backend_CopyResult(ImageFilterRequest* r, int lastOutput, int lastResult) {
  if (IsD3D11() && GraphicsSystem.shaderSupport == 1) return ImageFilter_D3D11_CopyResult(r, lastOutput, lastResult);
  if (IsD3D9()) return ImageFilter_D3D9_CopyResult(r, lastOutput, lastResult);
  return 0;
}

int ImageFilter_Device_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                               int sampling, int divisor, int second, int depth, const float* corners, int third,
                               int wrapThird) {
  if (IsD3D9())
    return ImageFilter_D3D9_RunPass(r, slot, name, constants, count, sampling, divisor, second, depth, corners, third,
                                    wrapThird);
  // Everything that is not Direct3D 9 arrives here, the software back end included. The Direct3D
  // 11 pass checks for its device first and answers -1 when there is none.
  return ImageFilter_D3D11_RunPass(r, slot, name, constants, count, sampling, divisor, second, depth, corners, third,
                                   wrapThird);
}

int ImageFilter_Device_CopyRect(int source, const RECT* from, int dest, const RECT* to) {
  if (IsD3D9()) return ImageFilter_D3D9_CopyRect(source, from, dest, to);
  return ImageFilter_D3D11_CopyRect(source, from, dest, to);
}

// Repeats one row of a graph downward over the columns x1 to x2 - 1, until the row before bottom
// is filled. An empty column range, or no rows below, is a success with nothing to do.
int ImageFilter_Device_ExtendRow(int graph, int x1, int x2, int row, int bottom) {
  if (row + 1 >= bottom || x1 >= x2) return 0;
  if (IsD3D9()) {
    // Drawn from the graph's own texture onto rows it does not read.
    const RECT from{x1, row, x2, row + 1};
    const RECT to{x1, row + 1, x2, bottom};
    return ImageFilter_D3D9_CopyRect(graph, &from, graph, &to);
  }
  // Copies within the texture, never reading what the same copy writes: the
  // rows filled so far are doubled each time.
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  if (!ImageFilter_D3D11_HandleViews(graph, &texture, &view, &target) || texture == nullptr) return -1;
  // With row 9 and bottom 15, the first copy puts row 9 on row 10, the second puts 9-10 on 11-12,
  // and the third is cut to two rows and puts 9-10 on 13-14. That is three copies for five rows.
  // Since rows never exceeds filled, the box always ends at or above the row where writing starts.
  for (int filled = 1; row + filled < bottom;) {
    const int rows = filled < bottom - row - filled ? filled : bottom - row - filled;
    // The right, bottom and back edges of a box are exclusive, so a back of 1 with a front of 0 is
    // the single depth slice of a 2D texture.
    const D3D11_BOX box{static_cast<UINT>(x1), static_cast<UINT>(row), 0, static_cast<UINT>(x2),
                        static_cast<UINT>(row + rows), 1};
    D3D11Ctx_CopySubresourceRegion(texture, 0, static_cast<UINT>(x1), static_cast<UINT>(row + filled), 0, texture, 0,
                                   &box);
    filled += rows;
  }
  return 0;
}

int ImageFilter_Device_TableShader(int number) {
  if (IsD3D9()) return ImageFilter_D3D9_TableShader(number);
  return ImageFilter_D3D11_TableShader(number);
}

// The kinds' passes, the same on both back ends.
#define KV_FILTER_SWITCH(name, params, args)                        \
  int ImageFilter_Backend_##name params {                            \
    if (IsD3D11() || IsD3D9()) return ImageFilter_Pass_##name args; \
    return 0;                                                        \
  }
// Each use defines one ImageFilter_Backend_ function that hands its arguments to the
// ImageFilter_Pass_ function of the same name on either Direct3D back end. On the software back
// end it returns 0 without doing anything. The parameter and argument lists are in parentheses so
// that their commas do not split the macro's own arguments.
KV_FILTER_SWITCH(Gauss, (ImageFilterRequest * r, int width, const float* weights), (r, width, weights))
KV_FILTER_SWITCH(DownScale, (ImageFilterRequest * r, int divisor), (r, divisor))
KV_FILTER_SWITCH(Bicubic, (ImageFilterRequest * r, int width, int height), (r, width, height))
KV_FILTER_SWITCH(Lanczos3, (ImageFilterRequest * r, int width, int height), (r, width, height))
KV_FILTER_SWITCH(BrightClip,
                 (ImageFilterRequest * r, int compare, float t, int fill, const FloatColor* color, int pma),
                 (r, compare, t, fill, color, pma))
KV_FILTER_SWITCH(BrightnessScale, (ImageFilterRequest * r, int minimum, int maximum, int pma),
                 (r, minimum, maximum, pma))
KV_FILTER_SWITCH(Mono, (ImageFilterRequest * r, float cb, float cr), (r, cb, cr))
KV_FILTER_SWITCH(Hsb, (ImageFilterRequest * r, int mode, float hue, float saturation, float bright, int pma),
                 (r, mode, hue, saturation, bright, pma))
KV_FILTER_SWITCH(Invert, (ImageFilterRequest * r, int pma), (r, pma))
KV_FILTER_SWITCH(Level,
                 (ImageFilterRequest * r, float minimum, float maximum, float gamma, float outMin, float outMax,
                  int pma),
                 (r, minimum, maximum, gamma, outMin, outMax, pma))
KV_FILTER_SWITCH(TwoColor,
                 (ImageFilterRequest * r, float threshold, const FloatColor* low, const FloatColor* high, int pma),
                 (r, threshold, low, high, pma))
KV_FILTER_SWITCH(PremultiplyAlpha, (ImageFilterRequest * r), (r))
KV_FILTER_SWITCH(InterpolateAlpha, (ImageFilterRequest * r), (r))
KV_FILTER_SWITCH(YuvToRgb, (ImageFilterRequest * r, int uvGraph), (r, uvGraph))
KV_FILTER_SWITCH(BlendBasic, (ImageFilterRequest * r), (r))
KV_FILTER_SWITCH(GradientMap, (ImageFilterRequest * r, int gradientGraph, int reverse, int pma),
                 (r, gradientGraph, reverse, pma))
KV_FILTER_SWITCH(Replacement, (ImageFilterRequest * r, uint32_t target, uint32_t color, int pma),
                 (r, target, color, pma))
KV_FILTER_SWITCH(RgbaSelectMix, (ImageFilterRequest * r, int red, int green, int blue, int alpha, int pma),
                 (r, red, green, blue, alpha, pma))
#undef KV_FILTER_SWITCH

// Ambient occlusion exists on Direct3D 11 alone.
int ImageFilter_Backend_Ssao(ImageFilterRequest* r, const ImageFilterParams* p) {
  // Other back ends return success and leave the destination untouched, so a caller cannot tell
  // from the result that nothing was drawn.
  if (IsD3D11())
    return ImageFilter_D3D11_Ssao(r, p->ssaoGraph, p->ssaoValues, p->ssaoColor, p->ssaoValue5, p->ssaoGraphAgain);
  return 0;
}

int ImageFilter_Backend_FloatColorScale(ImageFilterRequest* r, const float* groups) {
  if (IsD3D11()) return ImageFilter_D3D11_FloatColorScale(r, groups);
  return 0;  // Direct3D 9 has no float colour scale: nothing to do
}

// ---------------------------------------------------------------------------
// Direct3D 11: the frame

int ImageFilter_D3D11_GetWorkTexture(int channelType, int width, int height, int slot) {
  // Returns a render target at least as large as asked for, up to the largest size class, and
  // creates it on first use. A request for 640x480 uses classes 10 and 9, so one 1024x512 texture
  // serves all sizes that round up to it. Because the texture may be larger than the image,
  // callers must work with rectangles and not with its full size. Its old contents are not
  // cleared.
  if (!D3D11WorkTexturesCleared) ClearWorkTextures();
  const int wc = ImageFilter_SizeClass(width), hc = ImageFilter_SizeClass(height);
  int32_t& cached = D3D11WorkTextures[channelType != 0 ? 1 : 0][wc][hc][slot != 0 ? 1 : 0];
  // The lookup confirms that the remembered handle still names a graph; if not, a new one is made
  // in its place.
  if (cached != -1 && Graph_Lookup(cached, 0) != nullptr) return cached;
  GraphCreateSettings settings;
  InitScreenGraphSettings(&settings, 32, 1);
  settings.floatFlag = channelType != 0 ? 1 : 0;
  settings.renderTargetFloat = settings.floatFlag;
  const int handle = Graph_CreateBlank(&settings, 1 << wc, 1 << hc, 0, 0, 0, 0);
  // The entry stays empty after a failure, so the next request tries again.
  if (handle < 0) {
    LogPrintfUtf16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << wc, 1 << hc);
    cached = -1;
    return -1;
  }
  cached = handle;
  // The reference points into the static table, so the address given to the core remains valid as
  // long as the program runs.
  SetHandleLostFlag(handle, &cached);
  return handle;
}

// Gathers the facts for ImageFilter_ChoosePassRoute and carries out its answer. The back end
// supplies getWork and assemble, so the rules themselves stay free of device calls. On success
// *output names the graph to draw into, and *source is replaced when its pieces were joined.
int ImageFilter_SetupPassTargetWith(ImageFilterRequest* r, int* source, int* output,
                                    int (*getWork)(int, int, int, int), int (*assemble)(int, int)) {
  const int sourceType = ImageFilter_ChannelType(*source);
  if (sourceType < 0) return -1;
  const int destType = ImageFilter_ChannelType(r->destGraph);
  if (destType < 0) return -1;
  // A shadow map has a channel type but no graph record. It then counts as no graph in the route
  // and is never assembled.
  GraphHandleData* src = Graph_Lookup(*source, 0);
  GraphHandleData* dst = r->destGraph == KV_TARGET_BACK_SCREEN ? nullptr : Graph_Lookup(r->destGraph, 0);
  ImageFilterRouteInput in{};
  in.sourceIsGraph = src != nullptr;
  in.destIsScreen = r->destGraph == KV_TARGET_BACK_SCREEN;
  in.destIsSource = r->destGraph == *source;
  // Reading dst->shared needs no check of its own: the channel type test above has already turned
  // away a graph without shared data. A shadow map counts as a render target because it can be
  // drawn into through its own view.
  in.destIsRenderTarget = (dst != nullptr && dst->shared->format.renderTarget != 0) ||
                          FilterShadowMap(r->destGraph) != nullptr;
  in.useWork = r->useWork;
  in.passIndex = r->passIndex;
  in.passCount = r->passCount;
  in.sourceIsSinglePieceAtOrigin = src != nullptr && src->drawPieceCount == 1 && src->drawPieces[0].srcX == 0 &&
                                   src->drawPieces[0].srcY == 0;
  const ImageFilterPassRoute route = ImageFilter_ChoosePassRoute(in);
  if (route.outputSlot < 0) {
    *output = r->destGraph;
  } else {
    int w = 0, h = 0;
    // A joined source has the graph's own size. Otherwise the pass works in coordinates of the
    // source's texture, which can be larger than the graph, so the work texture has to cover the
    // whole of it.
    if (route.assemble) GetGraphDimensions(*source, &w, &h);
    else ImageFilter_TextureSize(*source, &w, &h);
    *output = getWork(destType, w, h, route.outputSlot);
    if (*output < 0) return -1;
  }
  if (route.assemble) {
    int w = 0, h = 0;
    GetGraphDimensions(*source, &w, &h);
    // The joined copy takes the source's channel type while the output takes the destination's, so
    // a floating point source keeps its precision until the pass itself converts it.
    const int work = getWork(sourceType, w, h, route.assemblySlot);
    if (work < 0) return -1;
    if (assemble(*source, work) < 0) return -1;
    *source = work;
  }
  return 0;
}

int ImageFilter_D3D11_SetupPassTarget(ImageFilterRequest* r, int* source, int* output) {
  return ImageFilter_SetupPassTargetWith(r, source, output, ImageFilter_D3D11_GetWorkTexture, ImageFilter_D3D11_Assemble);
}

int ImageFilter_D3D11_CopyResult(ImageFilterRequest* r, int lastOutput, int lastResult) {
  // After a failed last pass nothing is copied, so the destination is not overwritten with an
  // unfinished work texture.
  if (lastResult < 0) return 0;
  // A shadow map takes the last pass's output through its render view.
  if (FilterShadowMap(r->destGraph) != nullptr) {
    if (lastOutput == r->destGraph) return 0;
    ID3D11Texture2D *from = nullptr, *to = nullptr;
    ID3D11ShaderResourceView *fromView = nullptr, *unusedView = nullptr;
    ID3D11RenderTargetView *unusedTarget = nullptr, *toTarget = nullptr;
    if (!ImageFilter_D3D11_HandleViews(lastOutput, &from, &fromView, &unusedTarget) ||
        !ImageFilter_D3D11_HandleViews(r->destGraph, &to, &unusedView, &toTarget) || toTarget == nullptr)
      return -1;
    // The passes drew at the destination position even inside the work texture, so one rectangle
    // serves for reading and writing. A 640x480 source with divisor 2 and position (10, 20) gives
    // the area (10, 20) to (330, 260). The divisor must not be 0 here.
    const int x = r->destPos[0], y = r->destPos[1];
    const RECT area{x, y, x + (r->srcRect[2] - r->srcRect[0]) / r->divisor, y + (r->srcRect[3] - r->srcRect[1]) / r->divisor};
    return Graphics_D3D11_BlitTexture(from, fromView, &area, to, toTarget, &area, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0);
  }
  if (lastOutput == r->destGraph && !(r->useWork && r->destGraph == r->sourceGraph)) return 0;
  const int x = r->destPos[0], y = r->destPos[1];
  const int w = (r->srcRect[2] - r->srcRect[0]) / r->divisor, h = (r->srcRect[3] - r->srcRect[1]) / r->divisor;
  // As with shadow maps, the result lies in the last output at the destination position, so the
  // rectangle starts at (x, y) and lands at (x, y) again.
  return Graph_CopyFromTarget(lastOutput, 0, 0, x, y, x + w, y + h, x, y, r->destGraph);
}

namespace {

// The first texture piece of a graph: its device objects and its place in
// the texture; null for anything that is no graph with a texture.
struct PieceTexture {
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;
  D3D11TextureData* data;
  int x, y, width, height;
};

// Fills the record only on success. A result of true promises a texture and a shader view, but
// data stays null for a shadow map, and the depth branch of ImageFilter_D3D11_DrawPass relies on
// that.
bool FirstPiece(int handle, PieceTexture* out) {
  if (const ShadowMapHandleData* map = FilterShadowMap(handle)) {
    auto* texture = static_cast<ID3D11Texture2D*>(map->backend[0]);
    auto* view = static_cast<ID3D11ShaderResourceView*>(map->backend[1]);
    if (texture == nullptr || view == nullptr) return false;
    *out = PieceTexture{texture, view, nullptr, 0, 0, map->width, map->height};
    return true;
  }
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return false;
  const GraphDrawPiece& piece = graph->drawPieces[0];
  D3D11TextureData* data = D3D11TextureOf(*piece.piece);
  if (data->texture == nullptr || data->shaderView == nullptr) return false;
  *out = PieceTexture{data->texture, data->shaderView, data, piece.srcX, piece.srcY, piece.width, piece.height};
  // A graph of one piece reports the graph's size. With several pieces the size stays that of the
  // first piece, so the rest of the graph is not covered.
  if (graph->drawPieceCount == 1) out->width = graph->width, out->height = graph->height;
  return true;
}

// A copy of a graph's whole texture in work slot 1 (free while a pass reads
// a texture it also draws into: that happens on the last pass only).
int CopyForReading(int graph, ID3D11Texture2D* texture, ID3D11ShaderResourceView** view, ID3D11Texture2D** copy) {
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(texture, &desc);
  const int work = ImageFilter_D3D11_GetWorkTexture(ChannelType(graph), int(desc.Width), int(desc.Height), 1);
  GraphHandleData* record = Graph_Lookup(work, 0);
  if (record == nullptr) return -1;
  ID3D11Texture2D* workTexture = Graphics_D3D11_Graph_GetTexture(record);
  ID3D11RenderTargetView* workTarget = Graphics_D3D11_Graph_GetRenderTargetView(record);
  PieceTexture piece{};
  if (workTexture == nullptr || workTarget == nullptr || !FirstPiece(work, &piece)) return -1;
  const RECT all{0, 0, LONG(desc.Width), LONG(desc.Height)};
  Graphics_D3D11_BlitTexture(texture, *view, &all, workTexture, workTarget, &all, 0, 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  *copy = workTexture;
  *view = piece.view;
  return 0;
}

}  // namespace

// True promises only the texture: the shader view and the render target view may still be null,
// and callers test the one they need. If the handle names neither a shadow map nor a usable graph,
// the outputs are left untouched.
bool ImageFilter_D3D11_HandleViews(int handle, ID3D11Texture2D** texture, ID3D11ShaderResourceView** view,
                                   ID3D11RenderTargetView** target) {
  if (const ShadowMapHandleData* map = FilterShadowMap(handle)) {
    *texture = static_cast<ID3D11Texture2D*>(map->backend[0]);
    *view = static_cast<ID3D11ShaderResourceView*>(map->backend[1]);
    *target = static_cast<ID3D11RenderTargetView*>(map->backend[2]);
    return *texture != nullptr;
  }
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return false;
  *texture = Graphics_D3D11_Graph_GetTexture(graph);
  *view = D3D11TextureOf(*graph->drawPieces[0].piece)->shaderView;
  *target = Graphics_D3D11_Graph_GetRenderTargetView(graph);
  return *texture != nullptr;
}

int ImageFilter_TextureSize(int handle, int* width, int* height) {
  // A result of 0 means the handle was a graph and the size is set; anything else is tried as a
  // shadow map.
  if (GetGraphTextureDimensions(handle, width, height) == 0) return 0;
  return ImageFilter_ShadowMapSize(handle, width, height);
}

// The texture pieces of a graph copied into a work texture, each at its
// place in the graph, without filtering or blending.
int ImageFilter_D3D11_Assemble(int source, int work) {
  GraphHandleData* graph = Graph_Lookup(source, 0);
  GraphHandleData* target = Graph_Lookup(work, 0);
  if (graph == nullptr || target == nullptr) return -1;
  ID3D11Texture2D* workTexture = Graphics_D3D11_Graph_GetTexture(target);
  ID3D11RenderTargetView* workView = Graphics_D3D11_Graph_GetRenderTargetView(target);
  if (workTexture == nullptr || workView == nullptr) return -1;
  // A piece is read at its place in its own texture and written at its place in the graph. For a
  // 300 pixel wide graph split at 256, a second piece with srcX 0, destX 256 and width 44 moves
  // columns 0-43 to 256-299. A bad piece ends the loop with the earlier ones already drawn, and
  // ImageFilter_SetupPassTargetWith then gives up the pass.
  for (int i = 0; i < graph->drawPieceCount; i++) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    if (piece.piece == nullptr) return -1;
    D3D11TextureData* data = D3D11TextureOf(*piece.piece);
    if (data->texture == nullptr || data->shaderView == nullptr) return -1;
    const RECT from{piece.srcX, piece.srcY, piece.srcX + piece.width, piece.srcY + piece.height};
    const RECT to{piece.destX, piece.destY, piece.destX + piece.width, piece.destY + piece.height};
    Graphics_D3D11_BlitTexture(data->texture, data->shaderView, &from, workTexture, workView, &to, 0, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  return 0;
}

int ImageFilter_D3D11_NewShader(const void* code, uint32_t size) {
  if (!D3D11Dev_Exists()) return -1;
  return ImageFilter_NewShaderHandle(code, size);
}

// Finds the named entry in the filter shader archive and makes a shader from its bytes in the
// archive's memory image. Each call makes a new handle, so the caller has to store it, as
// ImageFilter_D3D11_RunPass does.
int ImageFilter_D3D11_LoadShader(const char* name, int) {
  ArchiveReader* archive = Graphics_D3D11_ShaderPack_FilterArchive();
  if (archive == nullptr) return -1;
  uint32_t offset = 0, size = 0;
  if (Archive_GetEntryLocation(archive, KV_ENCODING_ASCII, name, &offset, &size) != 0) return -1;
  return ImageFilter_D3D11_NewShader(Archive_GetMemoryImage(archive) + offset, size);
}

ID3D11PixelShader* ImageFilter_D3D11_ShaderObject(int shader) {
  return static_cast<ID3D11PixelShader*>(ImageFilter_ShaderDeviceObject(shader));
}

void ImageFilter_D3D11_ReleaseShaders() { ImageFilter_DeleteShaderHandles(); }

// Draws one pass between r->sourceGraph and r->destGraph as they stand. For a pass through a work
// texture, those fields must therefore already name the graphs that the pass setup chose.
int ImageFilter_D3D11_DrawPass(int shader, ImageFilterRequest* r, int sampling, int divisor, int second, int depth,
                               const float* corners, int third, int wrapThird) {
  // 1-2: the source and the output.
  PieceTexture source{};
  if (!FirstPiece(r->sourceGraph, &source)) return -1;
  ID3D11Texture2D* destTexture = nullptr;
  ID3D11RenderTargetView* destView = nullptr;
  if (r->destGraph == KV_TARGET_BACK_SCREEN) {
    const D3D11BackendState& b = D3D11Backend;
    // The sub texture, when there is one, stands in for the back buffer. Texture and view are
    // picked by the same test so that they belong together.
    destTexture = b.sub.texture != nullptr ? b.sub.texture : b.targets[0].backBuffer;
    destView = b.sub.texture != nullptr ? b.sub.targetView : b.targets[0].backBufferTarget;
  } else {
    ID3D11ShaderResourceView* unused = nullptr;
    // The result can be ignored because the pointers start as null and are left so on failure; the
    // check below catches that, and also a texture without a render target view.
    ImageFilter_D3D11_HandleViews(r->destGraph, &destTexture, &unused, &destView);
  }
  if (destTexture == nullptr || destView == nullptr) return -1;
  // 3.
  ID3D11PixelShader* pixelShader = ImageFilter_D3D11_ShaderObject(shader);
  if (pixelShader == nullptr) return -1;
  // 4: the rectangles. A later pass reads what the one before it wrote at
  // the destination position.
  if (divisor < 1) divisor = 1;
  // Only the output shrinks with the divisor. In pass 0, a source of (100, 50) to (420, 290) with
  // divisor 4 and position (10, 20) is drawn to (10, 20)-(90, 80). In a later pass the same
  // 320x240 area is read from (10, 20) to (330, 260).
  const int w = r->srcRect[2] - r->srcRect[0], h = r->srcRect[3] - r->srcRect[1];
  const int sx = r->passIndex > 0 ? r->destPos[0] : r->srcRect[0];
  const int sy = r->passIndex > 0 ? r->destPos[1] : r->srcRect[1];
  // No piece offset is added here, unlike for the second texture. A graph that is not a single
  // piece at the origin was joined into a work texture before the first pass, and a shadow map
  // starts at the origin.
  const RECT sourceRect{sx, sy, sx + w, sy + h};
  const RECT destRect{r->destPos[0], r->destPos[1], r->destPos[0] + w / divisor, r->destPos[1] + h / divisor};
  // 5: the second texture.
  ID3D11Texture2D* secondTexture = nullptr;
  ID3D11ShaderResourceView* secondView = nullptr;
  RECT secondRect{};
  // A blend always takes its partner from the request and ignores the second argument. It also
  // enters the block below when that graph is -1, so a missing partner goes through the checks of
  // FirstPiece and is not simply left out.
  const int secondGraph = r->isBlend ? r->blendGraph : second;
  if (secondGraph != -1 || r->isBlend) {
    PieceTexture t{};
    if (!FirstPiece(secondGraph, &t)) return -1;
    secondTexture = t.texture;
    secondView = t.view;
    if (!r->isBlend && depth) {
      if (t.data == nullptr) return -1;  // a shadow map has no depth texture of its own
      secondTexture = t.data->depthTexture;
      secondView = t.data->depthShaderView;
      if (secondTexture == nullptr || secondView == nullptr) return -1;
    }
    if (r->isBlend && r->useBlendPos) {
      // Without scaling the blend area is as large as the source: blendX1 16 and a width of 320
      // give columns 16 to 335. With scaling the request's own far corner is used, and the area is
      // stretched to fit. The piece offset turns graph coordinates into texture coordinates.
      const int x2 = r->scaleBlend ? r->blendX2 : r->blendX1 + w, y2 = r->scaleBlend ? r->blendY2 : r->blendY1 + h;
      secondRect = RECT{r->blendX1 + t.x, r->blendY1 + t.y, x2 + t.x, y2 + t.y};
    } else {
      secondRect = RECT{t.x, t.y, t.x + t.width, t.y + t.height};
    }
  }
  // 6: the third texture.
  ID3D11Texture2D* thirdTexture = nullptr;
  ID3D11ShaderResourceView* thirdView = nullptr;
  // The third texture has no rectangle of its own; how it is addressed depends on wrapThird.
  if (third != -1) {
    PieceTexture t{};
    if (!FirstPiece(third, &t)) return -1;
    thirdTexture = t.texture;
    thirdView = t.view;
  }
  // A texture that the pass also draws into is read from a copy.
  if (secondTexture != nullptr && secondTexture == destTexture &&
      CopyForReading(secondGraph, secondTexture, &secondView, &secondTexture) != 0)
    return -1;
  // Direct3D 11 does not allow a texture to be shader input and render target in the same draw.
  // The device textures are compared, not the handles, so two graphs that share one texture are
  // caught as well.
  if (thirdTexture != nullptr && thirdTexture == destTexture &&
      CopyForReading(third, thirdTexture, &thirdView, &thirdTexture) != 0)
    return -1;
  // 7.
  D3D11ConstBuffer* constants = D3D11Backend.libraryBuffers[KV_D3D11_CB_FILTER];
  // The filter shaders find their constants in pixel shader buffer slot 3. The values themselves
  // were uploaded by ImageFilter_D3D11_RunPass before this draw.
  if (constants != nullptr) Graphics_D3D11_ConstBuffer_BindPS(3, 1, &constants);
  Graphics_D3D11_BlitTexture(source.texture, source.view, &sourceRect, destTexture, destView, &destRect,
                             sampling != 0 ? 1 : 0, r->outputBlend == 1 ? 1 : 0, nullptr, pixelShader, secondTexture,
                             secondView, secondTexture != nullptr ? &secondRect : nullptr, corners, thirdTexture,
                             thirdView, static_cast<uint8_t>(wrapThird != 0 ? 1 : 0));
  return 0;
}

// The common steps of a Direct3D 11 pass: the device, the shader of the slot
// (loaded by name on first use), the constants from the first float of the
// filter constant buffer, and the draw.
int ImageFilter_D3D11_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                              int sampling, int divisor, int second, int depth, const float* corners, int third, int wrapThird) {
  if (!D3D11_HasDevice()) return -1;
  // A shader that fails to load leaves the slot empty, so each later pass tries again and logs
  // again. On success the slot is filled through ImageFilter_StoreShader, which lets an outside
  // delete empty it.
  if (ImageFilterShaderCache[slot] < 0) {
    const int shader = ImageFilter_D3D11_LoadShader(name, 1);
    if (shader < 0) {
      ImageFilter_LogShaderFailure(name);
      return -1;
    }
    ImageFilter_StoreShader(slot, shader);
  }
  // With a count of 0 the buffer is left alone and constants is not read. Otherwise count must not
  // exceed the floats in the filter buffer, and floats past count keep the values of an earlier
  // pass.
  if (count > 0) {
    float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_FILTER);
    if (floats == nullptr) return -1;
    std::memcpy(floats, constants, sizeof(float) * count);
    // Marks the buffer as changed before the upload, after the new values are in place.
    D3D11Backend.libraryBuffers[KV_D3D11_CB_FILTER]->changed = 1;
    Graphics_D3D11_ConstBuffer_Upload(D3D11Backend.libraryBuffers[KV_D3D11_CB_FILTER]);
  }
  return ImageFilter_D3D11_DrawPass(ImageFilterShaderCache[slot], r, sampling, divisor, second, depth, corners, third,
                                    wrapThird);
}

// Copies a rectangle without filtering or blending, in texture coordinates on both sides. Source
// and destination must be different textures, since one texture cannot be read and drawn into in
// the same draw; ImageFilter_Device_ExtendRow therefore uses region copies on this back end.
int ImageFilter_D3D11_CopyRect(int source, const RECT* from, int dest, const RECT* to) {
  // Graphs or shadow maps on either side.
  ID3D11Texture2D *sourceTexture = nullptr, *outputTexture = nullptr;
  ID3D11ShaderResourceView *sourceView = nullptr, *outputShaderView = nullptr;
  ID3D11RenderTargetView *sourceTarget = nullptr, *outputView = nullptr;
  if (!ImageFilter_D3D11_HandleViews(source, &sourceTexture, &sourceView, &sourceTarget) ||
      !ImageFilter_D3D11_HandleViews(dest, &outputTexture, &outputShaderView, &outputView))
    return -1;
  // The source is only read, so its render target view may be null; the destination is only drawn
  // into, so its shader view may be.
  if (sourceView == nullptr || outputTexture == nullptr || outputView == nullptr) return -1;
  return Graphics_D3D11_BlitTexture(sourceTexture, sourceView, from, outputTexture, outputView, to, 0, 0, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int ImageFilter_D3D11_TableShader(int number) {
  // The number indexes a table of 512 shader codes that can be used only once the base pack is
  // ready. Each call makes a new shader handle, which the caller has to keep.
  if (number < 0 || number >= 512 || !D3D11Packs.baseReady) return -1;
  const D3D11ShaderCode& code = D3D11Packs.channelMix[number];
  return ImageFilter_D3D11_NewShader(code.code, code.size);
}
