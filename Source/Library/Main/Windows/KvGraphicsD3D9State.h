// Korvan: the Direct3D 9 back end's shader constant table (layers of
// constants owned register by register, sent to the device by ranges) and
// its blend rows, factor map and texture-stage table.
#pragma once

#include <cstdint>

#include "d3d9.h"

// ---- shader constant table

constexpr int KV_D3D9_CONST_KINDS = 6;   // VS float4, VS int4, VS bool, PS float4, PS int4, PS bool
constexpr int KV_D3D9_CONST_LAYERS = 4;  // library, filters, models, application
constexpr int KV_D3D9_CONST_REGISTERS = 256;
constexpr uint8_t KV_D3D9_CONST_NO_OWNER = 255;

// A list of used register ranges [first, end) with the values of a layer or
// of the device.
struct D3D9ConstRanges {
  uint16_t pairs[KV_D3D9_CONST_REGISTERS][2];
  int32_t count;
  int32_t registerLimit;
  int32_t registerSize;
  uint8_t values[KV_D3D9_CONST_REGISTERS * 16];
};

struct D3D9ShaderConstantTable {
  int32_t layerActive[KV_D3D9_CONST_LAYERS];
  int32_t activeMask;
  D3D9ConstRanges layers[KV_D3D9_CONST_KINDS * KV_D3D9_CONST_LAYERS];  // 4 * kind + layer
  uint8_t used[KV_D3D9_CONST_KINDS][KV_D3D9_CONST_LAYERS][KV_D3D9_CONST_REGISTERS];
  D3D9ConstRanges device[KV_D3D9_CONST_KINDS];
  uint8_t owner[KV_D3D9_CONST_KINDS][KV_D3D9_CONST_REGISTERS];
};

extern D3D9ShaderConstantTable D3D9ConstTable;

int Graphics_D3D9_ConstTable_Init(D3D9ShaderConstantTable* table);
int Graphics_D3D9_ConstTable_SetValues(D3D9ShaderConstantTable* table, int kind, int layer, int first,
                                       const void* values, int count, int markUsed);
int Graphics_D3D9_ConstTable_ClearRange(D3D9ShaderConstantTable* table, int kind, int layer, int first, int count);
int Graphics_D3D9_ConstTable_SelectLayers(D3D9ShaderConstantTable* table, int mask);
int Graphics_D3D9_ConstTable_Send(D3D9ShaderConstantTable* table, int kind, int first, const void* values, int count);
int Graphics_D3D9_ConstTable_UpdateUsedRanges(D3D9ConstRanges* ranges, int add, int first, int count);
int Graphics_D3D9_ConstTable_InitRanges(D3D9ConstRanges* ranges, int registerLimit);
int Graphics_D3D9_ConstTable_MarkRangesInMap(const D3D9ConstRanges* ranges, uint8_t* map, uint8_t value);
// Sends the six device images whole (after a device reset).
int Graphics_D3D9_ConstTable_ResendAll(D3D9ShaderConstantTable* table);

// ---- blend rows and the stage table

// One texture stage: the same record in the state cache, the stage table and
// user blend descriptions; -1 in a field leaves that state unchanged.
struct D3D9StageRecord {
  uint64_t texture;  // a texture pointer, a handle in the low 32 bits, or the stage count (first record of a table entry)
  int32_t texCoordIndex;
  int32_t resultTemp;  // 1 temporary, 0 current, -1 leave
  int16_t alphaArg1, alphaArg2, alphaOp;
  int16_t colourArg1, colourArg2, colourOp;
};

constexpr int KV_D3D9_BLEND_ROWS = 38;

// One blend mode: source, destination, operation, source alpha, destination
// alpha, alpha operation (D3DBLEND / D3DBLENDOP, -1 = leave), stage set,
// alpha-blend enable, separate-alpha enable, a spare column, alpha test
// while blending.
struct D3D9BlendRow {
  int32_t src, dest, op, srcAlpha, destAlpha, opAlpha, stageSet, blend, separate, spare, alphaTest;
};

// The row of a blend mode; null for a mode outside the table.
const D3D9BlendRow* Graphics_D3D9_BlendRow(int mode);
// A custom factor or operation index (0-10) as its Direct3D 9 value; -1
// outside the map.
int Graphics_D3D9_CustomFactor(int index);

// The stage table entry for (stage set 0-6, texture kind 0-3, vertex colour
// flag, vertex alpha flag, alpha variant 0-2): 16 records whose first
// texture field holds the number of stages; null when out of range.
const D3D9StageRecord* Graphics_D3D9_StageTableEntry(int set, int kind, int colour, int alpha, int variant);

// ---- device state cache

struct Matrix4F;

struct D3D9StateCache {
  // Control
  int32_t forceRefresh;
  int32_t drawSetupDirty;
  int32_t inScene;  // a scene is open on the device
  // Blend states
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaEnable;
  uint32_t textureFactor;
  int32_t srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int32_t stagesInUse;
  float textureFactorF[4];
  // Texture stages
  D3D9StageRecord stages[16];
  // Samplers
  int32_t addressU[16], addressV[16], addressW[16];
  int32_t magFilter[16], minFilter[16], mipFilter[16], maxAnisotropy[16];
  int32_t allAnisotropy;
  int32_t drawMode;
  // Texture transforms
  int32_t textureTransformEnable[16];
  D3DMATRIX textureTransform[16];
  // Render states
  int32_t cullMode, depthBias, fillMode, shadeMode, lighting, specular, zEnable, zWrite, zFunc;
  int32_t fogEnable, fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  int32_t diffuseFromVertex, specularFromVertex;
  // Second fog (constants only)
  int32_t fog2Enable, fog2Mode;
  uint32_t fog2Color;
  float fog2Start, fog2End, fog2Density[2];
  // Lighting
  float ambient[4];
  int32_t lightEnabled[256];
  int32_t maxLight;
  D3DLIGHT9 lights[256];
  D3DMATERIAL9 material;
  float materialExtra[4];
  D3DMATRIX view;
  // Shaders and geometry
  IDirect3DPixelShader9* pixelShader;
  int32_t pixelShaderLibrary;
  IDirect3DVertexShader9* vertexShader;
  int32_t vertexShaderLibrary;
  IDirect3DVertexDeclaration9* vertexDecl;
  uint32_t fvf;
  IDirect3DVertexBuffer9* vertexBuffer;
  int32_t vertexStride;
  IDirect3DIndexBuffer9* indexBuffer;
  // Targets
  IDirect3DSurface9* renderTargets[8];
  D3DVIEWPORT9 viewport;
  RECT scissor;
};

extern D3D9StateCache D3D9State;

// The state of the back end's own screen-space quads (the mask composite,
// the filter passes) that the draw before them may have left otherwise:
// point or bilinear filtering, clamped, on the samplers they read, no
// texture-coordinate transform on the stages, solid fill, no culling, fog
// or specular. Set through the cache while the object lives and put back
// when it goes, so that the draws after the pass find what they left.
class D3D9ScreenQuadState {
 public:
  static constexpr int kSamplers = 8;
  // linear: bilinear instead of point filtering; samplers: how many get the
  // filtering and clamping, from 0 (a pass that sets its own gives 0);
  // stages: how many lose their transform. Both at most kSamplers.
  D3D9ScreenQuadState(int linear, int samplers, int stages);
  ~D3D9ScreenQuadState();
  D3D9ScreenQuadState(const D3D9ScreenQuadState&) = delete;
  D3D9ScreenQuadState& operator=(const D3D9ScreenQuadState&) = delete;

 private:
  int samplers_, stages_;
  int32_t drawMode_, fillMode_, cullMode_, fog_, specular_;
  int32_t filters_[kSamplers][3];  // mag, min, mip
  int32_t address_[kSamplers][3];  // U, V, W
  int32_t transformOn_[kSamplers];
  D3DMATRIX transform_[kSamplers];
};

void Graphics_D3D9_FlushQueuedDraws();
int Graphics_D3D9_StateCache_SetCullMode(int mode);
int Graphics_D3D9_StateCache_SetDepthBias(int value);
int Graphics_D3D9_StateCache_SetFillMode(int mode);
int Graphics_D3D9_StateCache_SetShadeMode(int mode);
int Graphics_D3D9_StateCache_EnableDepthTest(int flag);
int Graphics_D3D9_StateCache_EnableDepthWrite(int flag);
int Graphics_D3D9_StateCache_SetDepthFunc(int function);
int Graphics_D3D9_StateCache_EnableSpecular(int flag);
int Graphics_D3D9_StateCache_EnableLighting(int flag);
int Graphics_D3D9_StateCache_SetDiffuseFromVertex(int flag);
int Graphics_D3D9_StateCache_SetSpecularFromVertex(int flag);
int Graphics_D3D9_StateCache_SetAmbient(uint32_t argb);
int Graphics_D3D9_StateCache_EnableFog(int flag);
int Graphics_D3D9_StateCache_SetFogMode(int mode);
int Graphics_D3D9_StateCache_SetFogColor(uint32_t argb);
int Graphics_D3D9_StateCache_SetFogDensity(float density);
int Graphics_D3D9_StateCache_SetFogRange(float start, float end);
int Graphics_D3D9_StateCache_SetSecondFogColor(uint32_t argb);
int Graphics_D3D9_StateCache_SetSecondFogDensity(float first, float second);
int Graphics_D3D9_StateCache_SetSecondFogRange(float start, float end);
int Graphics_D3D9_StateCache_EnableSecondFog(int flag);
int Graphics_D3D9_StateCache_SetSecondFogMode(int mode);
int Graphics_D3D9_StateCache_EnableLight(int index, int flag);
int Graphics_D3D9_StateCache_SetLight(int index, const D3DLIGHT9* light);
int Graphics_D3D9_StateCache_LoadMaterial(const D3DMATERIAL9* material, const float* extra);
int Graphics_D3D9_StateCache_LoadViewMatrix(const Matrix4F* matrix);
int Graphics_D3D9_StateCache_LoadWorldMatrix(const Matrix4F* matrix);
int Graphics_D3D9_StateCache_LoadProjectionMatrix(const Matrix4F* matrix);
int Graphics_D3D9_StateCache_SetDrawMode(int mode);
int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int kind, int value);
int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D9_StateCache_SetAddressU(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressV(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressW(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressMode(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressModes(int u, int v, int w, int sampler);
int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const Matrix4F* matrix, int stage);
int Graphics_D3D9_StateCache_ResetTexCoordIndices();
int Graphics_D3D9_StateCache_BindPixelShader(IDirect3DPixelShader9* shader, int library);
int Graphics_D3D9_StateCache_BindVertexShader(IDirect3DVertexShader9* shader, int library);
int Graphics_D3D9_StateCache_ClearPixelShader(int keepLibrary);
int Graphics_D3D9_StateCache_ClearVertexShader(int keepLibrary);
int Graphics_D3D9_StateCache_UseFVF(uint32_t fvf);
int Graphics_D3D9_StateCache_UseVertexDecl(IDirect3DVertexDeclaration9* declaration);
int Graphics_D3D9_StateCache_BindVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride);
int Graphics_D3D9_StateCache_BindIndexBuffer(IDirect3DIndexBuffer9* buffer);
int Graphics_D3D9_StateCache_BindRenderTarget(IDirect3DSurface9* surface, int slot);
// Takes a device object that is about to be released (a vertex or index
// buffer, shader, texture or surface) out of every slot of the cache and of
// the draw settings that holds it and unbinds it there from the device,
// drawing what is pending first. Render target 0 cannot be left empty on
// the device: that slot is only forgotten. Returns the number of slots that
// held it.
int Graphics_D3D9_StateCache_Forget(const void* object);
int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_StateCache_SetScissorRect(const RECT* rect);
int Graphics_D3D9_StateCache_SetBaseState();
int Graphics_D3D9_StateCache_Resend();
int Graphics_D3D9_StateCache_RefreshAmbientProducts();
// Recomputes the model shaders' variant parts from the lights, fog and
// shadow maps.
void Graphics_D3D9_ModelShader_RefreshVariantCodes();

// ---- blend states

// The back end's record of the current draw settings (filled by draw
// preparation and image drawing).
struct D3D9DrawSettings {
  int32_t blendMode;
  int32_t customAlphaBlendEnable;
  int32_t customFactors[6];  // source, destination, operation, source alpha, destination alpha, alpha operation
  int32_t textureAlphaBlend;
  int32_t textureAlphaTest;
  int32_t vertexColour;
  int32_t vertexAlpha;
  int32_t ignoreTextureColour;
  int32_t keepDestAlpha;
  int32_t alphaTestFunc;  // -1: no override
  int32_t alphaTestRef;
  IDirect3DBaseTexture9* mainTexture;
  IDirect3DBaseTexture9* blendTexture;
  int32_t blendTextureKind;  // 0 cross-fade, 1 wipe, 2 alpha mask
  int32_t blendRatio;
  int32_t wipeBorder, wipeRange;
  int32_t blendStale, textureChanged;
  int32_t drawSkip;     // the next draw is suppressed (a wipe at border 255)
  int32_t batchFormat;  // 0 untextured, 1 textured, 2 blend-textured
  int32_t targetHasAlpha;
};
extern D3D9DrawSettings D3D9Draw;

struct D3D9BlendDescription {
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaEnable;
  uint32_t textureFactor;
  int32_t srcBlend, destBlend, blendOp;
  int32_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int32_t stageCount;
  D3D9StageRecord stages[16];
};

int Graphics_D3D9_StateCache_ApplyBlendState(const D3D9BlendDescription* description, int keepStages, int handles,
                                             int useShaders);
int Graphics_D3D9_StateCache_ApplyUserBlend(const D3D9BlendDescription* description, int keepStages, int handles,
                                            int useShaders);
// The library's 2D pixel shaders (the base shader set): untextured by stage
// set, textured by (stage set, ignore-colour flag, alpha variant not 0); null
// while the set has no such program.
IDirect3DPixelShader9* Graphics_D3D9_BaseShader_Untextured(int set);
IDirect3DPixelShader9* Graphics_D3D9_BaseShader_Textured(int set, int ignoreColour, int alphaVariant);
// The Direct3D 9 texture of a "Graph" handle's first piece, or of a
// "ShadowMap" handle; null for anything else.
IDirect3DBaseTexture9* Graphics_D3D9_TextureOfHandle(int handle);

// ---- vertex declarations

constexpr int KV_D3D9_DECLS = 10;        // the library's own, by vertex kind (index 0-9)
constexpr int KV_D3D9_USER_DECLS = 2;    // lit 3D and tangent-frame 3D for user shaders
constexpr int KV_D3D9_MODEL_DECLS = 54;  // 27 * tangent + 9 * skinning + coordinate count

struct D3D9VertexDecls {
  IDirect3DVertexDeclaration9* base[KV_D3D9_DECLS];
  IDirect3DVertexDeclaration9* user[KV_D3D9_USER_DECLS];
  IDirect3DVertexDeclaration9* model[KV_D3D9_MODEL_DECLS];
};
extern D3D9VertexDecls D3D9Decls;

// The elements (ending with the end marker) and stride of a declaration:
// kind 0 the library's (index 0-9), 1 the user ones (0-1), 2 the model ones
// (0-53); false for an index outside.
bool Graphics_D3D9_VertexDecl_Elements(int kind, int index, D3DVERTEXELEMENT9* elements, int* count, int* stride);
// Creates the 12 + 54 declarations (releasing old ones first); releases them.
int Graphics_D3D9_VertexDecl_CreateAll();
int Graphics_D3D9_VertexDecl_ReleaseAll();
int Graphics_D3D9_StateCache_UseModelVertexDecl(int tangent, int skinning, int coordinates);

// ---- shader sets

// The light-combination tables of the base set (built with it).
struct D3D9LightTables {
  uint16_t six[4096];
  uint8_t sixTypes[84][6];
  uint16_t three[64];
  uint8_t threeTypes[20][3];
  uint16_t kinds[27];
  uint8_t kindTypes[10][3];
};
extern D3D9LightTables D3D9Lights;
void Graphics_D3D9_ShaderArchive_BuildLightTables();

// The three shader sets: the base set (block A and C in archive form, block
// B of 512 slots), the plain-3D set and the model set (size-table form).
constexpr int KV_D3D9_BASE_B_SLOTS = 512;
constexpr int KV_D3D9_3D_SLOTS = 3574;
constexpr int KV_D3D9_MODEL_SLOTS = 52203;
// The plain-3D groups: per-pixel vertex and pixel shaders, the shadow-map
// pass's vertex shaders, unlit vertex shaders, per-vertex vertex shaders, the
// shadow-map pass's pixel shader, unlit and per-vertex pixel shaders.
constexpr int KV_D3D9_3D_GROUPS = 8;
extern const int32_t D3D9Groups3DFirst[KV_D3D9_3D_GROUPS];
extern const int32_t D3D9Groups3DCount[KV_D3D9_3D_GROUPS];

struct ShaderArchiveCode;
struct D3D9ShaderSets {
  int32_t baseDone, base3DDone, modelDone;
  int32_t decoded[5];  // each Base64 text decoded in place (once a process)
  int64_t decodedSize[5];
  uint8_t* blockA;
  uint8_t* blockB;
  uint8_t* blockC;
  uint8_t* block3D;
  uint8_t* blockModel;
  const uint8_t* codeB[KV_D3D9_BASE_B_SLOTS];
  int32_t sizeB[KV_D3D9_BASE_B_SLOTS];
  const uint8_t* code3D[KV_D3D9_3D_SLOTS];
  int32_t size3D[KV_D3D9_3D_SLOTS];
  const uint8_t* codeModel[KV_D3D9_MODEL_SLOTS];
  int32_t sizeModel[KV_D3D9_MODEL_SLOTS];
};
extern D3D9ShaderSets D3D9Sets;

// The shader objects made from the sets (null: not made, or no program).
struct D3D9ShaderObjects {
  IDirect3DVertexShader9* base2DVertex;
  IDirect3DPixelShader9* untextured[7][2];             // type, ach
  IDirect3DPixelShader9* textured[4][7][2][2][2];      // blend, type, igcolor, igtalpha, ach
  IDirect3DPixelShader9* maskBlend;
  IDirect3DPixelShader9* maskChannel[4];               // alpha, red, green, blue
  IDirect3DPixelShader9* maskChannelReverse[4];
  IUnknown* objects3D[KV_D3D9_3D_SLOTS];
  IUnknown* objectsModel[KV_D3D9_MODEL_SLOTS];
  // The model shaders' variant parts (per-vertex vertex, per-vertex pixel,
  // per-pixel vertex, per-pixel pixel) and whether a light beyond the third
  // is enabled.
  int32_t modelVariant[4];
  int32_t modelHighLight;
};
extern D3D9ShaderObjects D3D9Shaders;

int Graphics_D3D9_ShaderArchive_InitBase();
int Graphics_D3D9_ShaderArchive_InitBase3D();
int Graphics_D3D9_ShaderArchive_InitModel();
int Graphics_D3D9_ShaderArchive_FreeBase();
int Graphics_D3D9_ShaderArchive_FreeBase3D();
int Graphics_D3D9_ShaderArchive_FreeModel();
// A program of block A or C by file name: its code and size; null when the
// block is not unpacked or has no such file.
const uint8_t* Graphics_D3D9_ShaderArchive_FindA(const char* name, int32_t* size);
const uint8_t* Graphics_D3D9_ShaderArchive_FindC(const char* name, int32_t* size);
int Graphics_D3D9_ShaderSet_Create();
int Graphics_D3D9_ShaderSet_Release();
void Graphics_D3D9_Shader_Normal3DDraw_Setup();
// The plain-3D slots Normal3DDraw_Setup would use for the current state
// (the per-vertex pair, and the per-pixel pair with its eligibility).
void Graphics_D3D9_Shader_Select3D(int* vertexSlot, int* pixelSlot, int* pixelVertexSlot, int* pixelPixelSlot,
                                   int* perPixelEligible);
int Graphics_D3D9_ModelShader_Select(int vertexCode, int lightingIndex, int pixelCode, int lightingCode);
// The model set's slot of each code (-1 when the code names no program).
int Graphics_D3D9_ModelShader_VertexSlot(int vertexCode);
int Graphics_D3D9_ModelShader_PixelSlot(int pixelCode);
int Graphics_D3D9_ModelShader_LightingVertexSlot(int lightingIndex);
int Graphics_D3D9_ModelShader_LightingPixelSlot(int lightingCode);
int Graphics_D3D9_ShutDown();

// ---- shader, shadow-map and buffer objects of handles

struct ShaderHandleData;
struct ShadowMapHandleData;
struct VertexBufferHandleData;
struct IndexBufferHandleData;
int Graphics_D3D9_Shader_CreateObject(int handle, int kind, const void* code, int size, int freeSource, int worker);
int Graphics_D3D9_Shader_ReleaseObject(ShaderHandleData* shader);
int Graphics_D3D9_Shader_GetConstCount(const char16_t* name, ShaderHandleData* shader);
int Graphics_D3D9_Shader_GetConstRegister(const char16_t* name, ShaderHandleData* shader);
const float* Graphics_D3D9_Shader_GetConstDefault(const char16_t* name, ShaderHandleData* shader);
int Graphics_D3D9_GetShaderModel();
int Graphics_D3D9_InitModelShaders();
void Graphics_D3D9_ResetShaderConstRange(int kind, int layer, int first, int count);
int Graphics_D3D9_SetShaderConstValues(int kind, int layer, int first, const void* values, int count, int markUsed);
int Graphics_D3D9_SetShadowMapSwitch(int value);
int Graphics_D3D9_ShadowMap_CreateObjects(ShadowMapHandleData* map, int worker);
void Graphics_D3D9_ShadowMap_ReleaseObjects(ShadowMapHandleData* map);
int Graphics_D3D9_ShadowMap_BeforeDraw();
void Graphics_D3D9_ShadowMap_AfterDraw();
void Graphics_D3D9_ShadowMap_UseChanged();
// Whether sampler 8-10 samples the shadow map of a use slot (always
// linearly, whatever the draw mode).
bool Graphics_D3D9_ShadowMapSampler(int sampler);
void Graphics_D3D9_ShadowMap_SendParams();
void Graphics_D3D9_ShadowMap_SendMatrices();
int Graphics_D3D9_IndexBuffer_CreateObject(IndexBufferHandleData* buffer, int copy);
int Graphics_D3D9_IndexBuffer_Write(IndexBufferHandleData* buffer, int first, const void* data, int count);
int Graphics_D3D9_IndexBuffer_ReleaseObject(IndexBufferHandleData* buffer);
int Graphics_D3D9_VertexBuffer_CreateObject(VertexBufferHandleData* buffer, int copy);
int Graphics_D3D9_VertexBuffer_Write(VertexBufferHandleData* buffer, int first, const void* data, int count);
int Graphics_D3D9_VertexBuffer_ReleaseObject(VertexBufferHandleData* buffer);
// The device objects of "Shader", "VertexBuffer", "IndexBuffer" and
// "ShadowMap" handles: released before the device goes, made again after
// (buffers refilled from their system copies).
void Graphics_D3D9_UserObjects_Release();
void Graphics_D3D9_UserObjects_Recreate();
// The level-0 surface a shadow map is drawn into; null when it has none.
IDirect3DSurface9* Graphics_D3D9_ShadowMap_TargetSurface(ShadowMapHandleData* map);
IDirect3DSurface9* Graphics_D3D9_ShadowMap_DepthSurface(ShadowMapHandleData* map);
// The draw preparation's binders of the user's "Shader" handles (-1 when the
// handle is not a live shader of that kind with a device object) and the
// library's 2D vertex shader (null while the base set has not made it).
int Graphics_D3D9_StateCache_BindPixelShaderHandle(int handle);
int Graphics_D3D9_StateCache_BindVertexShaderHandle(int handle);
IDirect3DVertexShader9* Graphics_D3D9_BaseShader_Vertex2D();

// ---- shapes

struct ColorFormat;
// A shape's vertex colour from a screen colour value and the draw colour.
uint32_t Graphics_D3D9_Shape_Colour(uint32_t colour);
// A batch entry's vertex colour: alpha << 24 and the channels of the screen
// format widened to 8 bits (the rectangle batch on an ARGB8 screen takes the
// low 24 bits as they are).
uint32_t Graphics_D3D9_Shape_BatchColour(const ColorFormat* format, uint32_t colour, int alpha, bool rectangles);

// The file names of the base set's 2D pixel shader variants in archive A:
// untextured by (stage set 0-6, ach 0-1); textured by (blend 0-3, stage set,
// ignore colour, ignore texture alpha, ach). Written into out (at least 48
// bytes); false for a digit out of range.
bool Graphics_D3D9_BaseShaderName_Untextured(int type, int ach, char* out);
bool Graphics_D3D9_BaseShaderName_Textured(int blend, int type, int ignoreColour, int ignoreAlpha, int ach, char* out);

// ---- constant tables of Direct3D 9 shader code

// One constant description of a shader's constant table (20 bytes, as the
// comment block holds it).
struct D3D9ConstantInfo {
  uint32_t name;  // offset from the table's start (12 bytes into the code)
  uint16_t registerSet, registerIndex, registerCount, reserved;
  uint32_t typeInfo, defaultValue;
};
static_assert(sizeof(D3D9ConstantInfo) == 20);

// The constant table carried by Direct3D 9 shader code of `size` bytes:
// the comment token after the version token, "CTAB", then the table, every
// count and offset bounded by the comment block and the code. False (count
// 0, first null) for code without a sound table.
bool Graphics_D3D9_ConstantTable_Read(const uint8_t* code, size_t size, int* count, const D3D9ConstantInfo** first);
// The name of an entry (null when it does not end inside the table).
const char* Graphics_D3D9_ConstantTable_Name(const uint8_t* code, size_t size, const D3D9ConstantInfo* entry);
// The first entry named `name` (UTF-16, compared case-sensitively as ASCII
// of at most 512 bytes), or null.
const D3D9ConstantInfo* Graphics_D3D9_ConstantTable_Find(const uint8_t* code, size_t size, const char16_t* name);
