// Korvan: the Live2D renderer. D_CubismRenderer_Korvan draws one model's
// drawables in render order through the graphics core's buffer draws with
// the ten Live2D shader programs and a block of twelve float4 constants; its
// clipping manager renders the masks of every mask set into an off-screen
// mask buffer first. The render state object caches the settings that the
// renderer changes and gives the library its own back after a model; the
// shader object owns the ten program handles.
// Every graphics-core call goes through the table Live2DGraphics, which
// tests swap for a recorder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Math.h"
#include "KvUseCLibLive2DCubism4Model.h"
#include "KvVectorMath.h"

// ---------------------------------------------------------------------------
// The graphics-core calls of the renderer, its masks and its programs.

struct Live2DGraphicsCalls {
  int (*SetBlending)(int mode, int parameter);
  int (*GetBlending)(int* mode, int* parameter);
  int (*SetCullingMode)(int mode);
  int (*GetCullingMode)();
  int (*UseDepthTest)(int flag);
  int (*SetTextureFilter)(int mode);
  int (*GetTextureFilter)();
  int (*SetTextureWrap)(int mode, int stage);
  int (*SetAlphaTest)(int mode, int reference);
  int (*GetAlphaTest)(int* mode, int* reference);
  int (*SetClipRect)(int left, int top, int right, int bottom);
  int (*GetClipRect)(RECT* rect);
  int (*SetAnisotropyLimit)(int value);
  int (*GetAnisotropyLimit)();
  int (*SetClearColor)(int r, int g, int b, int a);
  int (*GetClearColor)(int* r, int* g, int* b, int* a);
  int (*ClearRenderTarget)(const RECT* rect);
  int (*GetRenderTarget)();
  int (*SelectRenderTarget)(int handle);
  int (*CreateRenderTargetGraph)(int width, int height, int alpha);
  int (*DeleteGraph)(int handle);
  int (*VertexBufferNew)(int count, int type, int async);
  int (*IndexBufferNew)(int count, int type, int async);
  int (*ConstantBufferNew)(int size, int flag, int async);
  void* (*VertexBufferMemory)(int handle);
  int (*UploadVertexBuffer)(int handle, int first, int count);
  int (*WriteIndexBuffer)(int first, const void* indices, int count, int handle);
  void* (*ConstantBufferMemory)(int handle);
  int (*UploadConstantBuffer)(int handle);
  int (*BindConstantBuffer)(int handle, int stage, int slot);
  int (*DeleteVertexBuffer)(int handle);
  int (*DeleteIndexBuffer)(int handle);
  int (*DeleteConstantBuffer)(int handle);
  int (*BindShaderTexture)(int stage, int graph);
  int (*UseVertexShader)(int handle);
  int (*UsePixelShader)(int handle);
  int (*SetVertexShaderMatrix)(int first, const Matrix4F* matrix);
  int (*SetPixelShaderFloat4)(int reg, const Vector4F* value);
  int (*ReleaseVertexShaderFloat4Range)(int first, int count);
  int (*ReleasePixelShaderFloat4Range)(int first, int count);
  int (*DrawIndexedBufferTriangles)(int vertexBuffer, int indexBuffer);
  int (*SetHandleLostFlag)(int handle, int32_t* flag);
  int (*ShaderNewFromBinary)(int kind, const void* code, int size, int freeCode, int async, int onLoadThread);
  int (*DeleteShaderHandle)(int handle);
};
// The table in use; Live2DGraphicsLibrary() is the library's own.
extern Live2DGraphicsCalls Live2DGraphics;
const Live2DGraphicsCalls& Live2DGraphicsLibrary();

// ---------------------------------------------------------------------------
// Render state and shader objects (one each for the whole system)

// RenderStateKind: blend 0-5 (library modes 1, 23, 24, 25, 26, 27), culling
// 0-2 (SetCullingMode 1, 0, 2), depth 0-2 (UseDepthTest 0, 0, 1), filter
// 0-2 (SetTextureFilter 0, 2, 2).
class D_CubismRenderState_Korvan {
 public:
  struct Stored {
    int blendKind = 1;
    float blendConstants[4] = {0, 0, 0, 0};
    int blendMask = -1;
    int cullingKind = 1;
    float viewport[6] = {0, 0, 0, 0, 0, 0};
    int depthKind = 1;
    int depthFunction = 0;
    int filterKind = 1;
    bool blendValid = false, viewportValid = false, depthValid = false, cullingValid = false, filterValid = false;
  };

  void ApplyBlend(int kind, const float* constants, int mask, bool force);
  void ApplyCulling(int kind, bool force);
  void ApplyViewport(float x, float y, float width, float height, float minDepth, float maxDepth, bool force);
  void ApplyDepth(int kind, int function, bool force);
  void ApplyFilter(int kind, bool force);
  void SaveLibraryState();
  void RestoreLibraryState();
  void PushState();
  void PopState();
  void ResetForFrame();
  const Stored& Current() const { return current_; }

 private:
  void ClearValid();
  Stored current_;
  D_csmVector<Stored> stack_;
  int savedBlendMode_ = 0, savedBlendParam_ = 0, savedCulling_ = 0, savedDepth_ = 0, savedAnisotropy_ = 0,
      savedFilter_ = 0, savedArea_[4] = {0, 0, 0, 0}, savedAlphaMode_ = 0, savedAlphaRef_ = 0;
};

class D_CubismShader_Korvan {
 public:
  static constexpr int kTableSize = 19;
  D_CubismShader_Korvan();
  virtual ~D_CubismShader_Korvan() { ReleasePrograms(); }
  // Loads every program whose handle is below 0, stopping at the first failure.
  void CreateMissingPrograms();
  bool LoadProgram(bool pixel, int index, const char* name);
  int VertexProgram(int index) const { return index >= 0 && index < kTableSize ? vertex_[index] : -1; }
  int PixelProgram(int index) const { return index >= 0 && index < kTableSize ? pixel_[index] : -1; }
  void ReleasePrograms();

 private:
  int32_t vertex_[kTableSize];
  int32_t pixel_[kTableSize];
};

D_CubismRenderState_Korvan* RenderStateInstance();
void DiscardRenderState();
D_CubismShader_Korvan* ShaderInstance();
// The shader object, or null while none exists (no creation).
D_CubismShader_Korvan* ExistingShaderInstance();
void DiscardShader();

// ---------------------------------------------------------------------------
// Clipping

class D_CubismClippingManager_Korvan;
class D_CubismRenderer_Korvan;

// One mask buffer: a render-target graph with alpha.
struct D_CubismOffscreenFrame_Korvan {
  int colorBuffer = -1;
  int savedTarget = -1;
  int width = 0;
  int height = 0;
};
bool MaskFrameCreate(D_CubismOffscreenFrame_Korvan* frame, int width, int height);
void MaskFrameRelease(D_CubismOffscreenFrame_Korvan* frame);
inline int MaskFrameHandle(const D_CubismOffscreenFrame_Korvan* frame) { return frame->colorBuffer; }
inline bool MaskFrameValid(const D_CubismOffscreenFrame_Korvan* frame) { return frame->colorBuffer != -1; }
void MaskFrameBegin(D_CubismOffscreenFrame_Korvan* frame);
void MaskFrameEnd(D_CubismOffscreenFrame_Korvan* frame);
void MaskFrameClear(D_CubismOffscreenFrame_Korvan* frame, float r, float g, float b, float a);
inline int MaskFrameWidth(const D_CubismOffscreenFrame_Korvan* frame) { return frame->width; }
inline int MaskFrameHeight(const D_CubismOffscreenFrame_Korvan* frame) { return frame->height; }

class D_CubismClippingContext {
 public:
  D_CubismClippingContext(D_CubismClippingManager_Korvan* manager, const int* maskIds, int maskCount);
  virtual ~D_CubismClippingContext();
  int AddClippedDrawable(int index);
  D_CubismClippingManager_Korvan* OwnerManager() const { return owner; }

  bool inUse = false;
  const int* maskIds;
  int maskCount;
  int layoutChannel = 0;
  D_csmRectF* layoutBounds = nullptr;
  D_csmRectF* clippedBounds = nullptr;
  D_CubismMatrix44 maskMatrix;
  D_CubismMatrix44 drawMatrix;
  D_csmVector<int>* clippedDrawables = nullptr;
  D_CubismClippingManager_Korvan* owner;
  // The layout gave this context a row at 1/3 or 2/3 of a channel in thirds.
  bool thirdsRow = false;
};

class D_CubismClippingManager_Korvan {
 public:
  D_CubismClippingManager_Korvan();
  virtual ~D_CubismClippingManager_Korvan();
  // Builds the contexts and the per-drawable draw contexts; false when memory ran out.
  bool AssignContexts(D_CubismModel* model, int drawableCount, const int** maskIds, const int* maskCounts);
  D_CubismClippingContext* FindMatchingContext(const int* maskIds, int count);
  void MeasureContext(D_CubismModel* model, D_CubismClippingContext* context);
  void PrepareMasks(D_CubismModel* model, D_CubismRenderer_Korvan* renderer, D_CubismOffscreenFrame_Korvan* frame);
  void AssignLayout(int inUse);
  // Draws the masks of a context into the current draw target.
  void DrawContextMasks(D_CubismModel* model, D_CubismRenderer_Korvan* renderer, D_CubismClippingContext* context);
  const D_CubismRenderer::CubismTextureColor& ChannelColor(int channel) const { return *channels_[channel]; }
  D_csmVector<D_CubismClippingContext*>& DrawContextTable() { return drawContexts_; }
  D_csmVector<D_CubismClippingContext*>& Contexts() { return contexts_; }
  int MaskBufferSize() const { return size_; }
  void SetMaskBufferSizeValue(int size) { size_ = size; }
  D_CubismOffscreenFrame_Korvan* CurrentFrame() const { return frame_; }
  void SetCurrentFrame(D_CubismOffscreenFrame_Korvan* frame) { frame_ = frame; }

 private:
  void ComputeMatrices(D_CubismClippingContext* context);
  D_CubismOffscreenFrame_Korvan* frame_ = nullptr;
  D_csmVector<D_CubismRenderer::CubismTextureColor*> channels_;
  D_csmVector<D_CubismClippingContext*> contexts_;
  D_csmVector<D_CubismClippingContext*> drawContexts_;
  int size_ = 256;
  D_CubismMatrix44 work_[3];
  D_csmRectF workRect_;
};

// ---------------------------------------------------------------------------
// The renderer

class D_CubismRenderer_Korvan : public D_CubismRenderer {
 public:
  D_CubismRenderer_Korvan();
  void Setup(D_CubismModel* model, int async) override;
  ~D_CubismRenderer_Korvan() override;
  void RenderModel() override;
  void RenderDrawable() override {}
  void SaveDrawState() override;
  void RestoreDrawState() override;

  void BindTextureGraph(int textureNumber, int graph) { textures_[textureNumber] = graph; }
  D_csmMap<int, int>& TextureTable() { return textures_; }
  void SetMaskBufferSize(int size);
  int GetMaskBufferSize() const { return clipping_ != nullptr ? clipping_->MaskBufferSize() : 256; }
  void SetMaskPassContext(D_CubismClippingContext* context) { maskPass_ = context; }
  D_CubismClippingContext* GetMaskPassContext() const { return maskPass_; }
  void SetClipDrawContext(D_CubismClippingContext* context) { clipDraw_ = context; }
  D_CubismClippingContext* GetClipDrawContext() const { return clipDraw_; }
  D_CubismClippingManager_Korvan* ClippingManager() const { return clipping_; }
  D_CubismOffscreenFrame_Korvan* MaskFrame(int set) { return set < frames_.count() ? &frames_[set] : nullptr; }
  int BufferSetCount() const { return setCount_; }
  int CurrentBufferSet() const { return currentSet_; }
  int VertexBufferOf(int set, int drawable) const { return vertexBuffers_[set][drawable]; }
  int IndexBufferOf(int set, int drawable) const { return indexBuffers_[set][drawable]; }
  int ConstantBufferOf(int set, int drawable) const { return constantBuffers_[set][drawable]; }

  // Draws one mesh (also the clipping manager's masks).
  void SubmitMesh(int drawable, int textureNumber, int indexCount, int vertexCount, const uint16_t* indices,
                  const csmVector2* positions, const csmVector2* uvs, const CubismTextureColor& multiply,
                  const CubismTextureColor& screen, float opacity, int blendMode, bool invertedMask);
  void UploadMesh(int drawable, int vertexCount, const csmVector2* positions, const csmVector2* uvs);
  void IssueDraw(int vertexBuffer, int indexBuffer, int constantBuffer, int indexCount, int textureNumber,
                 const CubismTextureColor& color, const CubismTextureColor& multiply, const CubismTextureColor& screen,
                 int blendMode, bool invertedMask);
  void AdvanceBufferSet() {
    if (++currentSet_ >= setCount_) currentSet_ = 0;
  }

  static D_CubismRenderer_Korvan* NewRenderer();
  static void DisposeRenderer(D_CubismRenderer_Korvan* renderer);
  static void SetBufferSetCount(int count);
  static void BeginFrame(int width, int height);
  static void FinishFrame() {}
  static void ApplyDefaultState();
  static float* MatrixToFloats(float* out, const D_CubismMatrix44& matrix);
  static void ReleaseRendererStatics();
  static int FrameWidth();
  static int FrameHeight();

 private:
  void ReleaseBuffers();
  void ReleaseAll();
  void DrawMasksNow(D_CubismClippingContext* context);

  int32_t** vertexBuffers_ = nullptr;
  int32_t** indexBuffers_ = nullptr;
  int32_t** constantBuffers_ = nullptr;
  int drawableCount_ = 0;
  int setCount_ = 0;
  int currentSet_ = 0;
  D_csmVector<int> sorted_;
  D_csmMap<int, int> textures_;
  D_csmVector<D_CubismOffscreenFrame_Korvan> frames_;
  D_CubismClippingManager_Korvan* clipping_ = nullptr;
  D_CubismClippingContext* maskPass_ = nullptr;
  D_CubismClippingContext* clipDraw_ = nullptr;
};

// ---------------------------------------------------------------------------
// Platform side (KvLive2DCubism4Win.cpp)

// Binds the Core and sets up the pack of the active back end: 0, or -1 (also
// on the software renderer, after binding).
int Live2D_StartPlatform();
int Live2D_StopPlatform();
int Live2D_SetupShaderPack(int* decodedFlag, char* packText);
int Live2D_LoadShaderFromPack(const char* entryName, int kind);
int Live2D_SetupDrawShaders(int constantBuffer, const float* block, int vertexIndex, int pixelIndex);
void Live2D_ReleaseDrawConstants();
// Frees the unpacked pack image and closes its reader (the layer's stop).
void Live2D_ReleaseShaderPack();
