// Korvan: the Direct3D 9 back end's draw preparation and vertex batch.
//
// Every library draw builds a preparation flags word (the D3D9PREP_ bits),
// runs Graphics_D3D9_PrepareDraw when the word or the settings changed, and
// appends its vertices to the batch through Graphics_D3D9_VertexBatch_Reserve.
// The batch holds one run of vertices of one 3D flag, format kind and
// primitive type in system memory and draws the run with one DrawPrimitiveUP.
#pragma once

#include <cstdint>

#include "d3d9.h"

// ---- preparation flags word

constexpr uint32_t D3D9PREP_TRANS = 0x1;              // the caller asked for transparency
constexpr uint32_t D3D9PREP_INTEGER = 0x2;            // integer-position draw
constexpr uint32_t D3D9PREP_GOURAUD = 0x8;            // Gouraud shading (else flat)
constexpr uint32_t D3D9PREP_MODULATE_COLOUR = 0x20;   // vertex colour modulates the texture colour
constexpr uint32_t D3D9PREP_MODULATE_ALPHA = 0x40;    // vertex alpha modulates the texture alpha
constexpr uint32_t D3D9PREP_FOG = 0x80;               // the core's fog enable applies
constexpr uint32_t D3D9PREP_CALLER_BLEND = 0x100;     // the caller set the blend state itself
constexpr uint32_t D3D9PREP_LIGHTING = 0x200;
constexpr uint32_t D3D9PREP_SPECULAR = 0x400;
constexpr uint32_t D3D9PREP_DEPTH_3D = 0x800;         // the 3D depth settings (else the 2D ones)
constexpr uint32_t D3D9PREP_ADDRESS_MODES = 0x1000;   // the core's address modes (else CLAMP on 0-3)
constexpr uint32_t D3D9PREP_KEEP_SHADERS = 0x2000;    // keep the bound user shaders
constexpr uint32_t D3D9PREP_CULLING = 0x4000;         // the core's cull mode (else none)
constexpr uint32_t D3D9PREP_IMAGE = 0x8000;           // image draw
constexpr uint32_t D3D9PREP_IMAGE_ALPHA = 0x10000;    // the image's texture has an alpha channel
constexpr uint32_t D3D9PREP_IMAGE_COLOUR_KEY = 0x20000;  // the image has a transparent colour

// The words of the library's own draws.
constexpr uint32_t D3D9PREP_SHAPE_2D = 0x20;
constexpr uint32_t D3D9PREP_LINE_3D = 0x8A0;
constexpr uint32_t D3D9PREP_TRIANGLE_3D = 0x48A0;
constexpr uint32_t D3D9PREP_SHADER_PATH = 0x7500;

// ---- vertex batch

// Batch format kinds.
constexpr int KV_D3D9_BATCH_UNTEXTURED = 0;
constexpr int KV_D3D9_BATCH_TEXTURED = 1;
constexpr int KV_D3D9_BATCH_BLEND = 2;

// The 2D vertex layouts the batch holds (the 3D ones are x, y, z; colour;
// and u, v for the textured kind).
struct D3D9Vertex2D {
  float x, y, z, rhw;
  uint32_t colour;
};
struct D3D9Vertex2DTex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
struct D3D9Vertex2DBlend {
  float x, y, z, rhw;
  uint32_t colour, colour2;
  float bu, bv;  // blend-image coordinates (set 0)
  float u, v;    // image coordinates (set 1)
};
struct D3D9Vertex3D {
  float x, y, z;
  uint32_t colour;
};
struct D3D9Vertex3DTex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(D3D9Vertex2D) == 20 && sizeof(D3D9Vertex2DTex) == 28 && sizeof(D3D9Vertex2DBlend) == 40);
static_assert(sizeof(D3D9Vertex3D) == 16 && sizeof(D3D9Vertex3DTex) == 24);

struct D3D9VertexBatch {
  int32_t count;      // vertices written since the last submission
  int32_t is3D;       // 0 pre-transformed 2D vertices, 1 3D vertices
  int32_t kind;       // format kind of the pending vertices
  int32_t primitive;  // D3DPRIMITIVETYPE of the pending vertices
  uint8_t* writePos;
  uint8_t* arrays[2][3];  // [3D flag][kind]; both 3D kinds share one array; none for 3D blend
  int32_t lastFlags;      // the last preparation flags word (0 when a scene opens)
};
extern D3D9VertexBatch D3D9Batch;

// Capacity in vertices, stride in bytes and vertex format index of a batch
// format; 0 (and -1 for the index) for one that does not exist.
int Graphics_D3D9_VertexBatch_Capacity(int is3D, int kind);
int Graphics_D3D9_VertexBatch_Stride(int is3D, int kind);
int Graphics_D3D9_VertexBatch_FormatIndex(int is3D, int kind);
// The primitive count of n vertices of a primitive type (0 for an unknown type).
int Graphics_D3D9_PrimitiveCount(int primitive, int n);

// Allocates the arrays with z 0, rhw 1 and the second colour white preset,
// and empties the batch as a 2D one-texture point list; releases them.
int Graphics_D3D9_VertexBatch_Init();
void Graphics_D3D9_VertexBatch_Release();
// Empties the batch without drawing; its write position goes to the start
// of the array of (3D flag, kind).
void Graphics_D3D9_VertexBatch_Empty();
// Room for `count` vertices of (3D flag, kind, primitive type): draws what
// is pending first (in place) when the 3D flag, kind or primitive type
// differs or the run would reach the capacity. Returns where to write them
// (count and write position already advanced); null when the format has no
// array or the vertices can never fit.
uint8_t* Graphics_D3D9_VertexBatch_Reserve(int is3D, int kind, int primitive, int count);
// Draws the pending vertices in place (no scene, end-request or skip test).
void Graphics_D3D9_VertexBatch_SubmitInPlace();

// Sets the vertex format of a batch format or user primitive (index 0-9).
void Graphics_D3D9_SelectVertexFormat(int index);
// The FVF code of a vertex format index (0 outside 0-9).
uint32_t Graphics_D3D9_FVFOfFormat(int index);
// The specular alpha byte that gives a screen-space vertex of a 3D draw at
// view depth `depth` its fog (fixed-function fog takes such a vertex's factor
// from there): the device's fog factor, 1 no fog and 0 all fog, as 0-255;
// 255 while the device takes no fog.
uint32_t Graphics_D3D9_ScreenVertexFogAlpha(float depth);

// ---- draw preparation

void Graphics_D3D9_PrepareDraw(uint32_t flags);
// True when a draw with this flags word has to prepare.
bool Graphics_D3D9_PrepareNeeded(uint32_t flags);
// Prepares when needed.
void Graphics_D3D9_PrepareIfNeeded(uint32_t flags);
// userLayout -1 none, 0 the lit vertex declaration, 1 the tangent-frame one.
int Graphics_D3D9_PrepareShaderDraw(uint32_t flags, int userLayout, int is2D, int filter);

// ---- scenes

// Opens a scene when none is open (and clears the last preparation flags);
// closes an open one.
void Graphics_D3D9_EnsureSceneBegun();
void Graphics_D3D9_EnsureSceneEnded();

// ---- entries of the shader objects and sets

// The library's 2D vertex shader (used while a user 2D transform is in
// force); null while the shader set has not made it.
IDirect3DVertexShader9* Graphics_D3D9_BaseShader_Vertex2D();
// Binds the shader of a "Shader" handle (pixel or vertex); -1 when the
// handle is not a valid shader of that kind.
int Graphics_D3D9_StateCache_BindPixelShaderHandle(int handle);
int Graphics_D3D9_StateCache_BindVertexShaderHandle(int handle);

// ---- draw-setting setters

int Graphics_D3D9_SetTexture(IDirect3DBaseTexture9* texture);
int Graphics_D3D9_SetBlendTexture(IDirect3DBaseTexture9* texture, int width, int height);
int Graphics_D3D9_SetBlendTextureParams(int kind, const int* params);
int Graphics_D3D9_SetAlphaTest(int mode, int param);
int Graphics_D3D9_SetDrawBlendMode(int mode, const int* custom, int alphaTestFlag, int alphaBlendFlag);
int Graphics_D3D9_SetIgnoreImageColor(int flag);
int Graphics_D3D9_SetKeepDestinationAlpha(int flag);
int Graphics_D3D9_SetModulateColor(int flag);
int Graphics_D3D9_SetModulateAlpha(int flag);
int Graphics_D3D9_SetShaderLightingFlag(int flag);

// What the setters keep beside D3D9DrawSettings: the seven custom-blend
// values as the core gave them, the blend texture's size and the shader
// lighting flag.
struct D3D9DrawExtra {
  int32_t customBlend[7];
  float blendWidth, blendHeight, blendInvWidth, blendInvHeight;
  int32_t blendParams[2];
  int32_t shaderLighting;
  uint32_t drawColour;  // ARGB of every image vertex
};
extern D3D9DrawExtra D3D9DrawMore;

// ---- image drawing

struct GraphHandleData;
struct GraphDrawPiece;
struct TexturedQuadBatch;
struct TexturedTriangleBatch;
struct Vector3F;

int Graphics_D3D9_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend,
                            int transparent, int integer);
int Graphics_D3D9_DrawImageStretched(int x1, int y1, int x2, int y2, float x1F, float y1F, float x2F, float y2F,
                                     GraphHandleData* graph, GraphHandleData* blend, int transparent, int integer);
int Graphics_D3D9_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle,
                                   GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                   int turnY, int integer);
int Graphics_D3D9_DrawImageRotatedFast(int unusedX, int unusedY, float xF, float yF, float scale, float angle,
                                       GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                       int turnY);
// Corners top-left, top-right, bottom-left, bottom-right.
int Graphics_D3D9_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphHandleData* graph,
                                GraphHandleData* blend, int transparent);
int Graphics_D3D9_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphHandleData* graph, GraphHandleData* blend, int transparent);
int Graphics_D3D9_DrawTextureQuad(float tlx, float tly, float trx, float try_, float blx, float bly, float brx,
                                  float bry, const GraphDrawPiece* piece, int singleQuad);
// A grid of vertices in rows drawn as indexed triangle strips of at most
// 1000 indices a draw; 0 without device, -1 below 2 columns or rows.
int Graphics_D3D9_DrawVertexGrid(const D3D9Vertex2DTex* vertices, int columns, int rows);
int Graphics_D3D9_DrawImageQuadUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend);
int Graphics_D3D9_DrawImageTriangleUV(const TexturedTriangleBatch* batch, GraphHandleData* graph,
                                      GraphHandleData* blend);
int Graphics_D3D9_DrawBillboard(Vector3F position, float centreX, float centreY, float size, float angle,
                                GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX, int turnY,
                                int draw, RECT* outRect);
// Corners top-left, top-right, bottom-right, bottom-left (world units, y up).
int Graphics_D3D9_DrawBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3,
                                    float x4, float y4, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                                    int draw, RECT* outRect);
// Recomputes the draw colour from the core's draw bright, blend mode and
// blend parameter.
void Graphics_D3D9_RefreshDrawColour();

// ---- life cycle (the device, its base state, release and re-creation)

int Graphics_D3D9_BuildDevice();
int Graphics_D3D9_Open();
void Graphics_D3D9_Close();
int Graphics_D3D9_StartUp();
int Graphics_D3D9_InitDeviceState();
int Graphics_D3D9_StartUpLate();
int Graphics_D3D9_CreateDepthBuffer();
// Creates the screen depth buffer at the recorded size in depth format 0-2
// (16, 24, 32 bits asked), logging a failure.
int Graphics_D3D9_MakeScreenDepthSurface(int formatIndex);
int Graphics_D3D9_PrepareSubBackBuffer();
void Graphics_D3D9_ReleaseHandleObjects();
int Graphics_D3D9_RecreateHandleObjects();
void Graphics_D3D9_ReleaseDeviceObjects();
int Graphics_D3D9_ReinitDeviceState();
int Graphics_D3D9_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
int Graphics_D3D9_SelectDirect3D9Ex(int flag);
int Graphics_D3D9_OnActivate();
// The cached ambient colour as ARGB bytes (each component times 255, truncated).
uint32_t Graphics_D3D9_AmbientArgb();

// ---- operations

struct ShadowMapHandleData;
void Graphics_D3D9_ClearTarget(const RECT* rect);
void Graphics_D3D9_ClearDepth(const RECT* rect);
void Graphics_D3D9_SetupDepthBuffer();
int Graphics_D3D9_SetDepthBufferFormat(int width, int height, int bits);
int Graphics_D3D9_SelectRenderTarget(GraphHandleData* graph, GraphHandleData* previousGraph, int previousSurface,
                                     ShadowMapHandleData* shadowMap);
int Graphics_D3D9_BindRenderTargetSlot(int slot, int handle, int surface);
void Graphics_D3D9_RefreshTargetAlphaFlag();
void Graphics_D3D9_RefreshProjection();
int Graphics_D3D9_ApplyDrawArea();
// 2 for a graph that is not a render target (the core fills its memory image).
int Graphics_D3D9_FillImageColor(GraphHandleData* graph, int red, int green, int blue, int alpha, int worker);
int Graphics_D3D9_CopyDepthImage(GraphHandleData* dest, GraphHandleData* source);
int Graphics_D3D9_CopyTargetToImage(GraphHandleData* dest, GraphHandleData* source, int target, int surface, int mip,
                                    int left, int top, int right, int bottom, int x, int y);
struct BASEIMAGE;
int Graphics_D3D9_LockDrawTarget(const RECT* rect, BASEIMAGE* image, GraphHandleData* graph, int surface,
                                 int readOnly, int textureIndex);
void Graphics_D3D9_UnlockDrawTarget();
int Graphics_D3D9_SetBlendImage(GraphHandleData* graph, int kind, const int* params);
int Graphics_D3D9_ResyncDeviceState();
int Graphics_D3D9_GetMultiSampleQuality(int samples);
int Graphics_D3D9_PresentScreen();
void Graphics_D3D9_PrepareScreenCopy();
struct ColorFormat;
const ColorFormat* Graphics_D3D9_GetScreenColorFormat();
const ColorFormat* Graphics_D3D9_GetBackBufferColorFormat();
struct D3D9TextureData;
// Copies a multisampled texture's drawing into the level-0 surface of a face.
int Graphics_D3D9_ResolveMultisample(D3D9TextureData* texture, int surface);
struct TheoraDecoder;
// The movie's decoded surface into level 0 of the graph's first texture;
// 0 also when the decoder has no surface to give.
int Graphics_D3D9_CopyMovieFrame(TheoraDecoder* decoder, GraphHandleData* graph);
// 0 for null or a render-target graph with its own depth surface; else -1.
int Graphics_D3D9_CheckDepthImage(GraphHandleData* graph);
// Drawing without the library's shaders (flag 0) or with them (flag 1).
void Graphics_D3D9_SetFixedFunctionDrawing(int flag);
// Before start-up only: flag 0 treats the device as having no shaders.
int Graphics_D3D9_SetUseShaders(int flag);
int Graphics_D3D9_SetPerPixelLighting(int flag);

// ---- entries of the shader sets and of the handles' device objects

// Decides whether the library's shaders are used and creates the base
// set's objects; releases them.
int Graphics_D3D9_ShaderSet_Create();
int Graphics_D3D9_ShaderSet_Release();
// The device objects of "ShadowMap", "VertexBuffer", "IndexBuffer" and
// "Shader" handles: released before the device goes, re-created after.
void Graphics_D3D9_UserObjects_Release();
void Graphics_D3D9_UserObjects_Recreate();
// The level-0 surface a shadow map is drawn into; null when it has none.
IDirect3DSurface9* Graphics_D3D9_ShadowMap_TargetSurface(ShadowMapHandleData* shadowMap);
