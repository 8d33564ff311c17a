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

void Graphics_D3D9_FlushPendingDraws();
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
int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_StateCache_SetScissorRect(const RECT* rect);
int Graphics_D3D9_StateCache_SetBaseState();
int Graphics_D3D9_StateCache_Resend();
int Graphics_D3D9_StateCache_RefreshAmbientProducts();
// The model drawing's shader variant codes (filled by model drawing on
// Direct3D 9; nothing to refresh until then).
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
