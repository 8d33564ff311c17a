// Korvan: the Direct3D 11 back end's internals: its state record, the state
// cache of everything set on the immediate context, the library constant
// buffers, the vertex batch and draw-settings records, and the blend table.
// Leans on the DirectX call layer (KvGraphicsDirectX.h) for every device call.
#pragma once

#include <cstdint>

#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvVectorMath.h"
#include "d3d9.h"  // D3DLIGHT9: the light record the core hands over

constexpr int KV_D3D11_SAMPLER_COUNT = 16;
constexpr int KV_D3D11_SAMPLER_CACHE = 18 * 6 * 6 * 6 * 3;  // 11,664
constexpr int KV_D3D11_RASTER_CACHE = 64;
constexpr int KV_D3D11_DEPTH_CACHE = 36;
constexpr int KV_D3D11_BLEND_MODES = 38;
constexpr int KV_D3D11_BLEND_CACHE = KV_D3D11_BLEND_MODES * 2;
constexpr int KV_D3D11_VIEW_SLOTS = 128;
constexpr int KV_D3D11_CB_SLOTS = 14;
constexpr int KV_D3D11_TARGET_SLOTS = 8;
constexpr int KV_D3D11_LIGHT_SLOTS = 6;
constexpr int KV_D3D11_CB_MAX_BYTES = 65536;

// ---------------------------------------------------------------------------
// Constant buffers

// One block of the tracked allocator: this record, then the system copy.
struct D3D11ConstBuffer {
  int32_t size;            // bytes, a multiple of 16
  ID3D11Buffer* buffer;    // default usage, bound as a constant buffer
  uint8_t* system;         // the bytes right behind the record
  int32_t changed;         // the system copy differs from the buffer
  D3D11ConstBuffer* next;
  D3D11ConstBuffer* prev;
};

// The library buffers in their order of creation.
enum D3D11LibraryBuffer : int32_t {
  KV_D3D11_CB_COMMON = 0,     // 864 bytes: lights, material, fog blocks (VS 0, PS 0)
  KV_D3D11_CB_TRANSFORM = 1,  // 256: matrices, outline width, material switches (VS 1)
  KV_D3D11_CB_TEXTURE = 2,    // 288: shadow-map and texture-coordinate matrices (VS 2)
  KV_D3D11_CB_MODEL = 3,      // 2592: model drawing's own (VS 3)
  KV_D3D11_CB_PIXEL = 4,      // 80: colour factor, alpha test, switches (PS 1)
  KV_D3D11_CB_SHADOW = 5,     // 96: shadow-map parameters (PS 2)
  KV_D3D11_CB_FILTER = 6,     // 1280: the image filters' own (PS 3)
  KV_D3D11_CB_LIBRARY_COUNT = 7
};
extern const int32_t D3D11LibraryBufferSizes[KV_D3D11_CB_LIBRARY_COUNT];

// A shader's code in an unpacked shader pack; size 0 for an empty slot.
struct D3D11ShaderCode {
  const void* code;
  int32_t size;
};

// ---------------------------------------------------------------------------
// Output windows and the sub back buffer

constexpr int KV_D3D11_OUTPUT_TARGETS = 256;
constexpr int KV_D3D11_TEXTURE_FORMATS = 51;

// One window that receives presented frames; target 0 is the library's own
// output window.
struct D3D11OutputTarget {
  int32_t inUse;
  HWND window;
  int32_t mainTarget;
  int32_t exclusiveFullScreen;  // the swap chain was made for exclusive full screen
  IDXGISwapChain* swapChain;
  DXGI_SWAP_CHAIN_DESC swapChainDesc;
  IDXGIOutput* output;
  IDXGIOutput1* output1;
  IUnknown* duplication;  // IDXGIOutputDuplication, made on the first desktop capture
  ID3D11Texture2D* desktopCopy;
  ID3D11ShaderResourceView* desktopCopyView;
  D3D11_TEXTURE2D_DESC desktopCopyDesc;
  ID3D11Texture2D* backBuffer;  // buffer 0 of the swap chain
  D3D11_TEXTURE2D_DESC backBufferDesc;
  ID3D11ShaderResourceView* backBufferView;
  ID3D11RenderTargetView* backBufferTarget;
};

// The off-screen image the back screen is drawn into whenever the frame is
// scaled, letter-boxed, multisampled or comes from the caller's memory.
struct SubBackBuffer {
  int32_t width, height;
  ID3D11Texture2D* multisampleTexture;
  ID3D11Texture2D* texture;
  ID3D11RenderTargetView* targetView;  // on the multisample texture when there is one
  ID3D11ShaderResourceView* shaderView;
  uint32_t format;
  uint8_t* conversionBuffer;  // for a caller's screen image in another layout
};

// ---------------------------------------------------------------------------
// The back end's state record (later parts of the back end add their fields)

struct D3D11BackendState {
  int32_t inScene;  // a scene was begun on the current target
  D3D11ConstBuffer* libraryBuffers[KV_D3D11_CB_LIBRARY_COUNT];
  D3D11ConstBuffer* constBufferHead;  // every constant buffer, newest first
  int32_t constBufferCount;
  // Formats chosen with the device for depth buffers of 16, 24 and 32 bits:
  // the depth texture, its shader-resource view and its depth-stencil view.
  uint32_t depthTextureFormats[3], depthViewFormats[3], depthStencilFormats[3];
  // The screen's depth buffer, and the bit count set before the device existed.
  ID3D11Texture2D* depthTexture;
  ID3D11DepthStencilView* depthView;
  int32_t depthWidth, depthHeight;
  int32_t depthBits, depthBitsSet;
  // Common buffers for geometry drawn at once; index buffer 0 holds 16-bit
  // indices, 1 32-bit ones.
  ID3D11Buffer* commonVertexBuffer;
  int32_t commonVertexBytes;
  ID3D11Buffer* commonIndexBuffers[2];
  int32_t commonIndexBytes[2];
  // The input layout and library vertex shader of each standard vertex format.
  ID3D11InputLayout* standardLayouts[8];
  ID3D11VertexShader* baseVertexShaders[8];
  // Input signatures from the base shader pack: each standard format's
  // vertex shader and the two copy vertex shaders.
  D3D11ShaderCode baseVertexCode[8], copyVertexCode, copy8VertexCode;
  ID3D11InputLayout* copyLayout;   // position, two coordinate pairs
  ID3D11InputLayout* copy8Layout;  // position, eight coordinate pairs
  ID3D11InputLayout* modelLayouts[6];  // by tangent flag + 2 x skinning kind
  int32_t batchMapFailureLogged;  // the batch buffer's failed map was logged

  // The device's choices: the DXGI format behind each texture format number
  // of the graphics core (the D3D11FormatTable; 0 = none), the settings made
  // before start-up, and the options of the draw settings.
  uint32_t formatTable[KV_D3D11_TEXTURE_FORMATS];
  int32_t adapterChosen;
  int32_t modelShading;       // model drawing's shading switch (0 on levels 9_x)
  int32_t fourCornerSwitch;   // the integer four-corner draw keeps its own path
  int32_t targetHasAlpha;     // slot 0 alone holds a graph with alpha
  int32_t swapEffectSet, swapEffect;
  BeforeResetCallback deviceLostCallback;
  void* deviceLostData;
  AfterResetCallback deviceRestoredCallback;
  void* deviceRestoredData;
  // Output windows: the table, the number in use, the current one, and the
  // main swap chain's exclusive full-screen state.
  D3D11OutputTarget targets[KV_D3D11_OUTPUT_TARGETS];
  int32_t targetCount;
  int32_t currentTarget;
  int32_t fullScreenState;
  SubBackBuffer sub;
  // The 128 x 128 x 128 colour-to-full-brightness volume and its view.
  ID3D11Texture3D* brightnessVolume;
  ID3D11ShaderResourceView* brightnessView;
};
extern D3D11BackendState D3D11Backend;

// ---------------------------------------------------------------------------
// State cache

struct D3D11StateCache {
  int32_t drawSetupDirty;  // the normal draw set-up must run again
  int32_t forceRefresh;    // every setter re-sends, every builder rebuilds

  // Shader-constant values (the library constant buffers hold their effect).
  int32_t fogEnable, fogMode;
  uint32_t fogColor;  // 0x00RRGGBB
  float fogStart, fogEnd, fogDensity;
  int32_t fog2Enable, fog2Mode;
  uint32_t fog2Color;
  float fog2Start, fog2End, fog2Density1, fog2Density2;
  float ambientLight[4];
  int32_t highestLight;
  int32_t lightEnabled[KV_D3D11_LIGHT_SLOTS];
  D3DLIGHT9 lights[KV_D3D11_LIGHT_SLOTS];
  int32_t lightingEnable, specularEnable;
  MaterialValues material;
  float materialExtra[4];  // the core's four floats behind its material
  int32_t vertexDiffuse, vertexSpecular;

  // Samplers.
  int32_t drawMode;          // 0 nearest, 1 bilinear, 2 anisotropic, -1 none of these
  int32_t commonAnisotropy;  // last applied to all samplers, -1 after a single change
  int32_t samplerChanged;
  int32_t samplerDirty[KV_D3D11_SAMPLER_COUNT];
  D3D11_SAMPLER_DESC samplerDescs[KV_D3D11_SAMPLER_COUNT];
  ID3D11SamplerState* samplers[KV_D3D11_SAMPLER_COUNT];
  int32_t samplerOwned[KV_D3D11_SAMPLER_COUNT];
  ID3D11SamplerState* samplerCache[KV_D3D11_SAMPLER_CACHE];

  D3D11_VIEWPORT viewport;

  int32_t rasterChanged;
  D3D11_RASTERIZER_DESC rasterDesc;
  ID3D11RasterizerState* raster;
  int32_t rasterOwned;
  ID3D11RasterizerState* rasterCache[KV_D3D11_RASTER_CACHE];

  int32_t depthChanged;
  D3D11_DEPTH_STENCIL_DESC depthDesc;
  ID3D11DepthStencilState* depth;
  int32_t depthOwned;
  ID3D11DepthStencilState* depthCache[KV_D3D11_DEPTH_CACHE];

  // Blend: mode, enable, source, destination, operation, alpha source,
  // alpha destination, alpha operation, keep-destination-alpha.
  int32_t blendKey[9];
  int32_t blendChanged;
  D3D11_BLEND_DESC customBlend;  // mode -1
  ID3D11BlendState* blend;
  int32_t blendOwned;
  ID3D11BlendState* blendCache[KV_D3D11_BLEND_CACHE];

  ID3D11ShaderResourceView* views[KV_D3D11_VIEW_SLOTS];

  int32_t alphaTestEnable, alphaTestFunc, alphaTestRef, alphaTestNonDefault;

  int32_t topology;

  ID3D11Buffer* vsConstBuffers[KV_D3D11_CB_SLOTS];
  ID3D11Buffer* gsConstBuffers[KV_D3D11_CB_SLOTS];
  ID3D11Buffer* psConstBuffers[KV_D3D11_CB_SLOTS];

  ID3D11VertexShader* vertexShader;
  int32_t vertexShaderNormal;
  ID3D11GeometryShader* geometryShader;
  ID3D11PixelShader* pixelShader;
  int32_t pixelShaderNormal;

  ID3D11Buffer* indexBuffer;
  DXGI_FORMAT indexFormat;
  ID3D11InputLayout* inputLayout;
  ID3D11Buffer* vertexBuffer;
  int32_t vertexStride;

  ID3D11Texture2D* targets[KV_D3D11_TARGET_SLOTS];
  D3D11_TEXTURE2D_DESC targetDescs[KV_D3D11_TARGET_SLOTS];  // zero for an empty slot
  ID3D11RenderTargetView* targetViews[KV_D3D11_TARGET_SLOTS];
  ID3D11Texture2D* depthTexture;
  D3D11_TEXTURE2D_DESC depthTextureDesc;
  ID3D11DepthStencilView* depthView;

  int32_t textureMatrixEnable;
  Matrix4F textureMatrix;  // identity while disabled
};
extern D3D11StateCache D3D11State;

// Described state. Each returns 0 (also when nothing changed), -1 without a
// device or for an argument out of range. An equal value (forcing off)
// returns at once; a change first submits what is pending.
int Graphics_D3D11_StateCache_SelectBlend(int mode, int enable, int source, int dest, int op, int alphaSource,
                                          int alphaDest, int alphaOp, int keepDestAlpha);
int Graphics_D3D11_StateCache_SetCulling(int mode);
int Graphics_D3D11_StateCache_SetFillMode(int mode);
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_EnableDepthTest(int flag);
int Graphics_D3D11_StateCache_EnableDepthWrite(int flag);
int Graphics_D3D11_StateCache_SetDepthFunc(int func);
int Graphics_D3D11_StateCache_SetDrawMode(int mode);
int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int sampler);
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D11_StateCache_SetAddressModeU(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressModeV(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressModeW(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressModeUVW(int mode, int sampler);
int Graphics_D3D11_StateCache_SetAddressModes(int modeU, int modeV, int modeW, int sampler);
int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport);
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom);
int Graphics_D3D11_StateCache_BindRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int slot);
int Graphics_D3D11_StateCache_BindDepthStencil(ID3D11Texture2D* texture, ID3D11DepthStencilView* view);
// Binds the recorded targets when their sizes agree; -1 when they do not
// (the device keeps what it had).
int Graphics_D3D11_StateCache_ApplyRenderTargets();
int Graphics_D3D11_StateCache_SetTextureMatrix(int enable, const Matrix4F* matrix);

// Binders: they compare and bind but never submit the batch; their callers
// run them with nothing pending or right before their own draw.
int Graphics_D3D11_StateCache_BindTextureViews(int firstSlot, int count, ID3D11ShaderResourceView* const* views);
// Whether the vertex and the geometry stage read the texture views too (a
// user shader of the stage is set): a stage that starts reading gets every
// view the pixel stage holds, and from then on each change the pixel stage
// gets; a stage that stops reading has its views released.
int Graphics_D3D11_StateCache_ShareTextureViews(int vertex, int geometry);
int Graphics_D3D11_StateCache_BindVertexShader(ID3D11VertexShader* shader, int normalDraw);
int Graphics_D3D11_StateCache_BindPixelShader(ID3D11PixelShader* shader, int normalDraw);
int Graphics_D3D11_StateCache_BindGeometryShader(ID3D11GeometryShader* shader);
int Graphics_D3D11_StateCache_ClearVertexShader(int keepNormal);
int Graphics_D3D11_StateCache_ClearPixelShader(int keepNormal);
int Graphics_D3D11_StateCache_ClearGeometryShader();
int Graphics_D3D11_StateCache_BindInputLayout(ID3D11InputLayout* layout);
int Graphics_D3D11_StateCache_BindVertexBuffer(ID3D11Buffer* buffer, int stride);
int Graphics_D3D11_StateCache_BindIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format);
int Graphics_D3D11_StateCache_SetPrimitiveTopology(int topology);
int Graphics_D3D11_StateCache_BindVSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_BindGSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_BindPSConstBuffers(int firstSlot, int count, ID3D11Buffer* const* buffers);
// Takes a device object that is about to be released (a buffer, shader,
// view, texture or input layout) out of every slot of the cache that holds
// it and unbinds it there from the device, drawing what is pending first:
// no later draw, blit or restore of the cached state can reach it. The
// render targets left are bound again when they still agree in size.
// Returns the number of slots that held it; 0 for null or an object the
// cache does not hold.
int Graphics_D3D11_StateCache_Forget(const void* object);

// Shader constants, written into the library buffers' system copies.
int Graphics_D3D11_StateCache_SetAlphaTestFunc(int func);
int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference);
int Graphics_D3D11_StateCache_SetModulateRGBA(float red, float green, float blue, float alpha);
int Graphics_D3D11_StateCache_SetMulAlphaColor(int flag);
int Graphics_D3D11_StateCache_SetAmbientLight(const float* rgba);
int Graphics_D3D11_StateCache_EnableLighting(int flag);
int Graphics_D3D11_StateCache_EnableLight(int slot, int flag);
int Graphics_D3D11_StateCache_LoadLight(int slot, const D3DLIGHT9* light);
// extra: the core's four floats behind its material (null: zeros).
int Graphics_D3D11_StateCache_LoadMaterial(const MaterialValues* material, const float* extra);
int Graphics_D3D11_StateCache_EnableSpecular(int flag);
int Graphics_D3D11_StateCache_UseVertexDiffuse(int flag);
int Graphics_D3D11_StateCache_UseVertexSpecular(int flag);
int Graphics_D3D11_StateCache_SetOutlineWidth(float width);
int Graphics_D3D11_StateCache_LoadScreenMatrix(const Matrix4F* matrix);
int Graphics_D3D11_StateCache_LoadProjectionMatrix(const Matrix4F* matrix);
int Graphics_D3D11_StateCache_LoadViewMatrix(const Matrix4F* matrix);
int Graphics_D3D11_StateCache_LoadWorldMatrix(const Matrix4F* matrix);
int Graphics_D3D11_StateCache_EnableFog(int flag);
int Graphics_D3D11_StateCache_SetFogMode(int mode);
int Graphics_D3D11_StateCache_SetFogColor(uint32_t color);
int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end);
int Graphics_D3D11_StateCache_SetFogDensity(float density);
int Graphics_D3D11_StateCache_EnableFog2(int flag);
int Graphics_D3D11_StateCache_SetFog2Mode(int mode);
int Graphics_D3D11_StateCache_SetFog2Color(uint32_t color);
int Graphics_D3D11_StateCache_SetFog2StartEnd(float start, float end);
int Graphics_D3D11_StateCache_SetFog2Density(float first, float second);
int Graphics_D3D11_StateCache_UploadTextureMatrix();
void Graphics_D3D11_StateCache_UpdateAmbientTerms();
void Graphics_D3D11_StateCache_UpdateFogTerms();
void Graphics_D3D11_StateCache_UpdateFog2Terms();
// Brings the first fog block's mode word in line with the cached fog enable
// and mode (a draw's fog as its preparation left it), submitting the pending
// vertices first when it changes: the base shaders fog 3D vertices by it.
void Graphics_D3D11_StateCache_SyncFogModeWord();

// State objects, commit and resend.
int Graphics_D3D11_StateCache_BuildSamplerStates();
int Graphics_D3D11_StateCache_BuildRasterizerState();
int Graphics_D3D11_StateCache_BuildDepthStencilState();
int Graphics_D3D11_StateCache_BuildBlendState();
int Graphics_D3D11_StateCache_SetBaseState();
// Builds and binds the changed state objects and uploads the changed library
// constant buffers; run right before every draw call.
void Graphics_D3D11_StateCache_CommitPending();
int Graphics_D3D11_StateCache_Commit();
// Puts the whole cache back on the device (after a reset or outside changes).
void Graphics_D3D11_StateCache_Resend();
void Graphics_D3D11_StateCache_ReleaseBlendStates();
void Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
void Graphics_D3D11_StateCache_ReleaseRasterizerStates();
void Graphics_D3D11_StateCache_ReleaseSamplerStates();
// The device initialise's values, set with forcing on (screen size from the
// core; target 0 is the given back buffer).
void Graphics_D3D11_StateCache_SetInitialValues(ID3D11Texture2D* backBuffer, ID3D11RenderTargetView* backBufferView);

// The pending-draw flush every state change runs first: the vertex batch,
// then the batched model draws.
void Graphics_D3D11_FlushQueuedDraws();

// ---------------------------------------------------------------------------
// Constant-buffer objects

// A zeroed buffer of size bytes (a multiple of 16, 16 to 65,536) or null.
D3D11ConstBuffer* Graphics_D3D11_ConstBuffer_Create(int size, int worker);
int Graphics_D3D11_ConstBuffer_Delete(D3D11ConstBuffer* buffer);
int Graphics_D3D11_ConstBuffer_Upload(D3D11ConstBuffer* buffer);
int Graphics_D3D11_ConstBuffer_BindVS(int firstSlot, int count, D3D11ConstBuffer* const* buffers);
int Graphics_D3D11_ConstBuffer_BindGS(int firstSlot, int count, D3D11ConstBuffer* const* buffers);
int Graphics_D3D11_ConstBuffer_BindPS(int firstSlot, int count, D3D11ConstBuffer* const* buffers);
int Graphics_D3D11_ConstBuffer_InitializeLibrary();
int Graphics_D3D11_ConstBuffer_TerminateLibrary();
// The system copy of library buffer `which` as floats; null when it does not exist.
float* Graphics_D3D11_ConstBuffer_LibraryFloats(int which);

// ---------------------------------------------------------------------------
// Blend table

struct D3D11BlendModeRow {
  int32_t shaderKind;  // picks the pixel shader of the normal draw set-up
  D3D11_RENDER_TARGET_BLEND_DESC blend;
  int32_t alphaTestWanted;
};
extern const D3D11BlendModeRow D3D11BlendModeTable[KV_D3D11_BLEND_MODES];
// Mode 32's user factor codes 0-11 and operation codes 0-5 (others give the
// tables' value 0, which the device refuses).
D3D11_BLEND Graphics_D3D11_BlendFactorOfCode(int code);
D3D11_BLEND_OP Graphics_D3D11_BlendOpOfCode(int code);

// ---------------------------------------------------------------------------
// Vertex batch and draw-settings records

constexpr int KV_D3D11_BATCH_BYTES = 65536;
constexpr int KV_D3D11_VERTEX_LAYOUTS = 8;

struct VertexBatch {
  uint8_t* mappedData;    // null while unmapped
  uint8_t* writePos;      // mappedData + vertexCount * stride of the layout
  ID3D11Buffer* vertexBuffer;  // 65,536 bytes, dynamic, CPU write
  int32_t vertexCount;
  int32_t vertexSpace;    // 0 screen (2D), 1 world (3D)
  int32_t vertexKind;     // 0 untextured, 1 textured, 2 with a blend texture
  int32_t topology;       // 1 point list, 2 line list, 4 triangle list
  uint32_t drawColor;     // in the vertex colour byte order
  int32_t discard;        // the next submission drops its vertices
};
extern VertexBatch D3D11Batch;

struct D3D11VertexLayoutInfo {
  int32_t stride;    // bytes
  int32_t capacity;  // whole vertices in the batch buffer
};
extern const D3D11VertexLayoutInfo D3D11VertexLayouts[KV_D3D11_VERTEX_LAYOUTS];
// The layout of (space, kind): space * 3 + kind through 0, 1, 2, 3, 4, 0;
// -1 outside space 0-1 and kind 0-2.
int Graphics_D3D11_VertexBatch_LayoutOf(int space, int kind);

struct D3D11DrawSettings {
  uint32_t lastFlags;
  int32_t alphaBlendNeeded;
  int32_t alphaTestUsable;
  int32_t alphaTestMode;  // -1 default
  int32_t alphaTestRef;
  int32_t blendMode;
  int32_t blendParams[7];
  int32_t shaderSelectionDirty;
  int32_t textureChanged;
  int32_t keepDestAlpha;
  int32_t ignoreImageColor;
  int32_t litOpaqueSwitch;
  int32_t shaderSwitch1, shaderSwitch2;
  int32_t blendImageType;
  int32_t blendType0Param;
  int32_t blendBorderParam, blendBorderSize;
  float blendTextureWidth, blendTextureHeight;
  float blendTextureInvWidth, blendTextureInvHeight;
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* textureView;
  ID3D11Texture2D* blendTexture;
  ID3D11ShaderResourceView* blendTextureView;
};
extern D3D11DrawSettings D3D11Draw;

// The preparation flags word every drawer hands to the draw preparation.
constexpr uint32_t DRAWPREP_TRANS = 0x1;
constexpr uint32_t DRAWPREP_PIXEL_ALIGNED = 0x2;
constexpr uint32_t DRAWPREP_SHAPE_2D = 0x20;
constexpr uint32_t DRAWPREP_FOG = 0x80;
constexpr uint32_t DRAWPREP_USER_SHADER = 0x100;
constexpr uint32_t DRAWPREP_LIGHTING = 0x200;
constexpr uint32_t DRAWPREP_SPECULAR = 0x400;
constexpr uint32_t DRAWPREP_DEPTH_3D = 0x800;
constexpr uint32_t DRAWPREP_ADDRESS_MODES = 0x1000;
constexpr uint32_t DRAWPREP_CULLING = 0x4000;
constexpr uint32_t DRAWPREP_TEXTURED = 0x8000;
constexpr uint32_t DRAWPREP_IMAGE_ALPHA = 0x10000;
constexpr uint32_t DRAWPREP_IMAGE_ALPHA_TEST = 0x20000;

// ---------------------------------------------------------------------------
// Common buffers and the depth buffer

// Makes the common vertex buffer hold at least `bytes` (a new one has 16 KiB
// more, rounded up to 16); 0, or -1 with no buffer left.
int Graphics_D3D11_SharedVertexBuffer_Reserve(int64_t bytes);
int Graphics_D3D11_SharedVertexBuffer_Release();
// The 16-bit index buffer for R16_UINT, the 32-bit one for any other format.
int Graphics_D3D11_SharedIndexBuffer_Reserve(int64_t bytes, DXGI_FORMAT format);
int Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT format);
// Draws vertices of a standard format at once through the common buffers
// (the caller submits the batch first); -1 when a buffer cannot be had or
// the lit 3D set-up fails.
int Graphics_D3D11_SharedBuffer_Draw(int format, int topology, const void* vertices, int vertexCount,
                                     int libraryShader);
// The common preparation of the 3D primitive forms (base flags word, graph
// or null for the white graph, transparency flag, tile index); 0, or -1
// without a device or a usable white graph.
int Graphics_D3D11_Primitive_Prepare3D(uint32_t base, const GraphHandleData* graph, int transparent, int tile);
int Graphics_D3D11_SharedBuffer_DrawIndexed(int format, int topology, const void* vertices, int vertexCount,
                                            const void* indices, int indexCount, DXGI_FORMAT indexFormat,
                                            int libraryShader);
// Maps a common buffer with discard and copies the bytes in; false when the map fails.
bool Graphics_D3D11_SharedBuffer_Fill(ID3D11Buffer* buffer, const void* data, int64_t bytes);
int Graphics_D3D11_DepthBuffer_Build();
void Graphics_D3D11_DepthBuffer_Release();

// ---------------------------------------------------------------------------
// Input layouts

// Vertex colours are read blue first (feature level 10_0 and above).
int Graphics_D3D11_VertexColorsBGRA();
// The element list of a standard format or of a model vertex kind, written
// to out (room for 12); the count, or -1 outside the formats or kinds.
int Graphics_D3D11_InputLayout_StandardElements(int format, D3D11_INPUT_ELEMENT_DESC* out);
int Graphics_D3D11_InputLayout_ModelElements(int tangent, int skinning, D3D11_INPUT_ELEMENT_DESC* out);
int Graphics_D3D11_InputLayout_Standard_Create();
int Graphics_D3D11_InputLayout_Standard_Release();
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning);
int Graphics_D3D11_InputLayout_Model_Release();
// The input signature of a model vertex group (its first model vertex
// shader, created when missing); -1 while the model pack has none.
int Graphics_D3D11_Shader_ModelLayoutSignature(int group, D3D11ShaderCode* code);

// The append step every drawer runs for n vertices of a topology in a space
// (0 2D, 1 3D): submits the batch when the space or topology differs or the
// layout's capacity would be reached, then hands out room for the vertices
// (the count and write position already advanced). Null when the batch
// buffer is not mapped or n does not fit an empty batch: nothing is appended.
uint8_t* Graphics_D3D11_VertexBatch_Reserve(int space, int topology, int count);

// Draw-settings setters: each submits the batch before it changes anything
// (the texture setters not while forcing); -1 without a device.
int Graphics_D3D11_DrawSet_Texture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
int Graphics_D3D11_DrawSet_BlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                        int height);
// params: type 0 its parameter, type 1 the border parameter and size.
int Graphics_D3D11_DrawSet_BlendImageType(int type, const int* params);
int Graphics_D3D11_DrawSet_AlphaTest(int mode, int reference);
int Graphics_D3D11_DrawSet_BlendMode(int mode, const int* params, int alphaTestUsable, int alphaBlendNeeded);
int Graphics_D3D11_DrawSet_KeepDestAlpha(int flag);
int Graphics_D3D11_DrawSet_IgnoreImageColor(int flag);
int Graphics_D3D11_DrawSet_LitOpaqueSwitch(int flag);
int Graphics_D3D11_DrawSet_ShaderSwitch1(int flag);
int Graphics_D3D11_DrawSet_ShaderSwitch2(int flag);

// Maps the batch buffer (write-discard) when it is not mapped; the write
// position goes to its start when the batch is empty. A failed map leaves
// both null.
void Graphics_D3D11_VertexBatch_Map();

// ---------------------------------------------------------------------------
// Shader packs and the library's shader objects

// The packs' slot counts and the 3D pack's groups (first slot, count).
constexpr int KV_D3D11_BASE_SLOTS = 259;
constexpr int KV_D3D11_CHANNELMIX_SLOTS = 512;
constexpr int KV_D3D11_3D_SLOTS = 2822;
constexpr int KV_D3D11_MODEL_SLOTS = 2476;
constexpr int KV_D3D11_PLAIN_SLOTS = 2;
enum D3D11Group3D : int32_t { KV_3D_A, KV_3D_B, KV_3D_C, KV_3D_D, KV_3D_E, KV_3D_F, KV_3D_G, KV_3D_H, KV_3D_GROUPS };
extern const int32_t D3D11Groups3DFirst[KV_3D_GROUPS];
extern const int32_t D3D11Groups3DCount[KV_3D_GROUPS];

struct D3D11ShaderPacks {
  int32_t baseReady, ready3D, readyModel;
  // Each Base64 text is decoded in place once a process: base, channel mix,
  // filter archive, 3D, model, plain image.
  int32_t decoded[6];
  uint8_t* baseBlock;
  uint8_t* channelMixBlock;
  uint8_t* filterImage;
  uint8_t* block3D;
  uint8_t* modelBlock;
  uint8_t* plainBlock;
  D3D11ShaderCode base[KV_D3D11_BASE_SLOTS];
  D3D11ShaderCode plain[KV_D3D11_PLAIN_SLOTS];
  D3D11ShaderCode channelMix[KV_D3D11_CHANNELMIX_SLOTS];
  D3D11ShaderCode shader3D[KV_D3D11_3D_SLOTS];
  D3D11ShaderCode model[KV_D3D11_MODEL_SLOTS];
  // Light combinations: types (0 none, 1 point, 2 spot, 3 directional) of
  // non-increasing sequences numbered in loop order.
  uint16_t sixLights[4096];
  uint8_t sixLightTypes[84][6];
  uint16_t threeLights[64];
  uint8_t threeLightTypes[20][3];
  uint16_t reducedLights[27];  // kinds 0 none, 1 point or spot, 2 directional
  uint8_t reducedLightTypes[10][3];
};
extern D3D11ShaderPacks D3D11Packs;

// A model shader made by model drawing, with the kind its release counts.
struct D3D11ModelShader {
  IUnknown* object;
  D3D11LiveKind kind;
};

struct D3D11ShaderObjects {
  // The base set beside D3D11Backend.baseVertexShaders (slots 0-7).
  ID3D11PixelShader* untextured[14];
  ID3D11PixelShader* textured[224];
  ID3D11PixelShader* mask;
  ID3D11PixelShader* reverseMask;
  ID3D11PixelShader* maskGraph[4];
  ID3D11PixelShader* reverseMaskGraph[4];
  ID3D11VertexShader* copyVertex;
  ID3D11VertexShader* copy8Vertex;
  ID3D11PixelShader* copyPixel;
  // The plain image of textured[2n], made at its first use; refused when it
  // could not be made (the chosen shader draws then).
  ID3D11PixelShader* plain[KV_D3D11_PLAIN_SLOTS];
  int32_t plainRefused[KV_D3D11_PLAIN_SLOTS];
  // The 3D pack's objects by slot (vertex or pixel by group), made on first use.
  ID3D11DeviceChild* objects3D[KV_D3D11_3D_SLOTS];
  D3D11ModelShader model[KV_D3D11_MODEL_SLOTS];
};
extern D3D11ShaderObjects D3D11Shaders;

// Lays `count` slots of a size-table pack out over `block` (`size` bytes):
// false when the table or the shaders it announces overrun the block.
bool Graphics_D3D11_ShaderPack_LayOut(const uint8_t* block, int64_t size, int count, D3D11ShaderCode* slots);
void Graphics_D3D11_ShaderPack_BuildLightTables();
int Graphics_D3D11_ShaderPack_OpenBase();
int Graphics_D3D11_ShaderPack_CloseBase();
int Graphics_D3D11_ShaderPack_Open3D();
int Graphics_D3D11_ShaderPack_Close3D();
int Graphics_D3D11_ShaderPack_OpenModel();
int Graphics_D3D11_ShaderPack_CloseModel();
// The filter archive of the base pack while it is open, else null.
struct ArchiveReader* Graphics_D3D11_ShaderPack_FilterArchive();
// 0, or -1 minus the index of the first shader that could not be made.
int Graphics_D3D11_CreateVertexShaderList(const D3D11ShaderCode* code, ID3D11VertexShader** objects, int count);
int Graphics_D3D11_CreatePixelShaderList(const D3D11ShaderCode* code, ID3D11PixelShader** objects, int count);
int Graphics_D3D11_Shader_CreateLibrarySet();
int Graphics_D3D11_Shader_ReleaseAll();
int Graphics_D3D11_Shader_AlphaTestVariant(int enable, int func);
// The pixel shader the set-ups chose: the bound one, or the one the plain
// image stands in for.
ID3D11PixelShader* Graphics_D3D11_Shader_Chosen();
// Before a batch of `count` textured 2D vertices is drawn: binds the plain
// image in place of the chosen shader when the pixel constants (and the
// vertices' alpha) leave the two the same, and the chosen one otherwise.
void Graphics_D3D11_Shader_UsePlainWhenSame(const uint8_t* vertices, int count);
// The library draw set-up of 2D and unlit drawing; -1 without a device.
int Graphics_D3D11_Shader_NormalDraw_Setup();
// The 3D pack slots the 3D draw set-up chooses now (vertex, pixel).
void Graphics_D3D11_Shader_Select3D(int* vertexSlot, int* pixelSlot);
// The 3D draw set-up of lit vertices: 1 when its shaders are bound, 0 when not.
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
// Draw preparation for library shaders (the flags word of the draw that
// follows) and for the user's shaders (0 when a user pixel shader is bound).
void Graphics_D3D11_PrepareDraw(uint32_t flags);
int Graphics_D3D11_PrepareUserShaderDraw(uint32_t flags, int is2D);
// The shader-resource view of a "Graph" or "ShadowMap" handle set as a
// shader texture, and the user's shaders as Direct3D objects; null when none.
ID3D11ShaderResourceView* Graphics_D3D11_ShaderTextureView(int handle);
ID3D11VertexShader* Graphics_D3D11_UserVertexShader();
ID3D11GeometryShader* Graphics_D3D11_UserGeometryShader();
ID3D11PixelShader* Graphics_D3D11_UserPixelShader();
// ---------------------------------------------------------------------------
// Texture blit

// The blit's fixed objects, made once for the back end's life.
struct D3D11BlitObjects {
  ID3D11SamplerState* samplers[3];  // point, bilinear, point and wrap
  ID3D11BlendState* copyBlend;
  ID3D11BlendState* alphaBlend;
  ID3D11RasterizerState* raster;
  ID3D11DepthStencilState* depth;
};
extern D3D11BlitObjects D3D11Blit;

// Draws a rectangle of the source (null: all of it) into a rectangle of the
// destination target (null: all of it) with its own pipeline state, then
// puts the state cache's state back. corners: four records of 21 values
// (x, y in destination pixels, three unread, eight u, v pairs) or null.
int Graphics_D3D11_BlitTexture(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView, const RECT* sourceRect,
                               ID3D11Texture2D* dest, ID3D11RenderTargetView* destView, const RECT* destRect,
                               int bilinear, int alphaBlend, ID3D11VertexShader* vertexShader,
                               ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                               ID3D11ShaderResourceView* secondView, const RECT* secondRect, const float* corners,
                               ID3D11Texture2D* third, ID3D11ShaderResourceView* thirdView, uint8_t thirdWrap);
int Graphics_D3D11_BlitTexture_Initialize();
int Graphics_D3D11_BlitTexture_Terminate();

// Shadow maps in use by the graphics core, and the view of slot 0-2.
int Graphics_D3D11_ShadowMapsInUse();
ID3D11ShaderResourceView* Graphics_D3D11_ShadowMapView(int slot);
// Whether sampler 8-10 samples the shadow map of a use slot (always
// linearly, whatever the draw mode).
bool Graphics_D3D11_ShadowMapSampler(int sampler);
// A shadow map's objects: its colour texture (format number 43 for 16 bits
// with float depth, 42 for 16 bits, 44 otherwise), views and depth buffer;
// only what is missing is made. 0, or -1 with the failure logged.
int Graphics_D3D11_ShadowMap_CreateObjects(ShadowMapHandleData* shadowMap, int worker);
int Graphics_D3D11_ShadowMap_ReleaseObjects(ShadowMapHandleData* shadowMap);
// Buffer 5 (depth adjustment, gradation, per-light factors) and buffer 2
// (view-projections) for the three use slots.
void Graphics_D3D11_ShadowMap_UpdateParams();
void Graphics_D3D11_ShadowMap_UpdateMatrices();
int Graphics_D3D11_ShadowMap_SetUse();
ID3D11ShaderResourceView* Graphics_D3D11_ShadowMapOwnView(ShadowMapHandleData* shadowMap);
// Binds a shadow map's colour and depth as the draw target; -1 without them.
int Graphics_D3D11_ShadowMap_BindAsTarget(ShadowMapHandleData* shadowMap);
// The colour texture of a shadow map with its shader-resource and
// render-target views; -1 when it has none.
int Graphics_D3D11_ShadowMap_TargetObjects(ShadowMapHandleData* shadowMap, ID3D11Texture2D** texture,
                                           ID3D11ShaderResourceView** view, ID3D11RenderTargetView** target);
int Graphics_D3D11_ShadowMap_BindAsTexture(ShadowMapHandleData* shadowMap);
// Every shadow map's objects released with the device, and made again empty
// on the new one.
void Graphics_D3D11_ShadowMap_ReleaseAll();
void Graphics_D3D11_ShadowMap_RecreateAll();

// ---------------------------------------------------------------------------
// Device, formats and settings made before start-up

int Graphics_D3D11_ListAdapters();
// Creates the device and makes every per-device choice (capabilities, formats,
// all logged) and opens the output window's target; -1 at the first failure,
// leaving what was made to the caller's shut-down.
int Graphics_D3D11_SetupDevice();
// The set-up's per-device choices alone, for a device opened elsewhere.
void Graphics_D3D11_Device_Choose();
const ColorFormat* Graphics_D3D11_LookupColorFormat(uint32_t format);
int Graphics_D3D11_Device_Query();
// The DXGI format of a texture format number of the graphics core (0 = none).
uint32_t Graphics_D3D11_FormatOfTexture(int number);
int SetD3D11AdapterIndex(int index);
int SetD3D11AdapterLuid(const void* luid);
LUID GetD3D11AdapterLuid();
int SetD3D11MinFeatureLevel(int level);
int SetD3D11UseWarp(int flag);
int SetD3D11BgraSupport(int flag);
int GetD3D11BgraSupport();
void ConvertRgbToMaxBrightness(int red, int green, int blue, uint8_t* outRed, uint8_t* outGreen, uint8_t* outBlue);
// The 128 x 128 x 128 table of the full-brightness colours, B, G, R, 255 per
// texel: texel (x, y, z) holds colour (2x, 2y, 2z) at full brightness, the
// 8 x 8 x 8 darkest corner is white.
void FillMaxBrightnessVolume(uint8_t* texels, int rowPitch, int slicePitch);
int Graphics_D3D11_BrightnessVolume_Create();
void Graphics_D3D11_BrightnessVolume_Release();

// ---------------------------------------------------------------------------
// Output windows, swap chains and the sub back buffer

int Graphics_D3D11_OutputTarget_Open(HWND window, int mainTarget);
int Graphics_D3D11_OutputTarget_Close(HWND window, int index);
int Graphics_D3D11_OutputTarget_CreateSwapChain(int index);
int Graphics_D3D11_OutputTarget_BindBuffer(int index);
int Graphics_D3D11_OutputTarget_DropBuffer(int index);
int Graphics_D3D11_OutputTarget_Resize(int index, uint32_t width, uint32_t height);
int Graphics_D3D11_OutputTarget_ResizeMode(int index, uint32_t width, uint32_t height, int refreshRate);
int Graphics_D3D11_OutputTarget_Rebuild(int index);
int Graphics_D3D11_OutputTarget_CaptureDesktop();
int Graphics_D3D11_SetSwapChainFullscreen(int flag);
int Graphics_D3D11_SubBackBuffer_Setup();
int Graphics_D3D11_SubBackBuffer_Release();

// ---------------------------------------------------------------------------
// Clearing, render-target slots and presenting

int Graphics_D3D11_BindTargetSlot(int slot, int graph, int surface, int mip);
int Graphics_D3D11_ClearTargets();
int Graphics_D3D11_ClearDepth();
int Graphics_D3D11_PrepareScreenCopy();
int Graphics_D3D11_PresentFrame();
// Where the sub back buffer goes in output target `index`'s back buffer:
// windowed, the screen scaled by the window scale (centred in a maximised
// window, below a tool bar); full-screen mode 2 the screen at (0, 0) as it
// is; the other full-screen modes the screen fitted to the display with its
// aspect kept. Low-resolution emulation narrows `source` to 320 x 240.
RECT Graphics_D3D11_PresentDestination(int index, RECT* source);

// ---------------------------------------------------------------------------
// Start-up, device initialise, screen-mode reset and shut-down

int Graphics_D3D11_StartUp();
int Graphics_D3D11_StartBackend();
int Graphics_D3D11_StartUpLate();
void Graphics_D3D11_ApplyBaseState();
int Graphics_D3D11_RestoreDeviceState();
int Graphics_D3D11_ResetScreenMode(int kind, int width, int height, int colorDepth, int refreshRate);
void Graphics_D3D11_ReleaseDeviceObjects();
int Graphics_D3D11_RecreateHandleObjects();
void Graphics_D3D11_ReleaseHandleObjects();
// The objects of the user's shader, vertex-, index- and constant-buffer
// handles: released with the device, made again from the code and system
// copies the handles keep.
void Graphics_D3D11_UserObjects_Release();
void Graphics_D3D11_UserObjects_Recreate();
int Graphics_D3D11_Shader_CreateFromCode(int handle, int kind, const void* code, int size, int freeCode,
                                         int worker);
int Graphics_D3D11_Shader_ReleaseHandleObject(ShaderHandleData* record);
int Graphics_D3D11_ShaderConstBuffer_Create(int handle, int size, int worker);
int Graphics_D3D11_VertexBuffer_CreateObject(VertexBufferHandleData* record);
int Graphics_D3D11_IndexBuffer_CreateObject(IndexBufferHandleData* record);
void Graphics_D3D11_ShutDownBackend();
void Graphics_D3D11_ShutDown();
int Graphics_D3D11_VertexBatchBuffer_Create();
void Graphics_D3D11_VertexBatchBuffer_Release();

// ---------------------------------------------------------------------------
// Draw-setting operations and device access

void Graphics_D3D11_RefreshDrawColor();
void Graphics_D3D11_WriteProjectionMatrix();
int Graphics_D3D11_SetDrawTarget(int target, int oldSurface, int oldMip, GraphHandleData* graph,
                                 GraphHandleData* oldGraph, ShadowMapHandleData* shadowMap,
                                 ShadowMapHandleData* oldShadowMap, ID3D11RenderTargetView* userView,
                                 ID3D11DepthStencilView* userDepth);
// Makes an application's render-target view (and depth-stencil view, or
// none) the draw target (-6); -1 before start-up, for a null view or a depth
// view of another size.
int Graphics_D3D11_SetRenderTargetView(ID3D11RenderTargetView* view, ID3D11DepthStencilView* depth);
int Graphics_D3D11_SetupDepthBufferWith(ID3D11DepthStencilView* depthView);
int Graphics_D3D11_SetDrawArea(int left, int top, int right, int bottom);
int Graphics_D3D11_EnableFog(int flag);
int Graphics_D3D11_SetFogMode(int mode);
int Graphics_D3D11_EnableFog2(int flag);
int Graphics_D3D11_SetFog2Mode(int mode);
int Graphics_D3D11_SyncFogState();
int Graphics_D3D11_SetModelShading(int flag);
int Graphics_D3D11_SetSwapEffect(int effect);
int Graphics_D3D11_SetDeviceLostCallback(BeforeResetCallback callback, void* data);
int Graphics_D3D11_SetDeviceRestoredCallback(AfterResetCallback callback, void* data);
int Graphics_D3D11_WaitVerticalBlank(int count);
void* Graphics_D3D11_GetScreenRenderTargetView();
int Graphics_D3D11_SetLighting(int flag);
int Graphics_D3D11_RefreshTargetAlphaFlag();
int Graphics_D3D11_GetShaderModel();
void* Graphics_D3D11_GetScreenTexture();
void CALLBACK Graphics_D3D11_FrontScreenTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
