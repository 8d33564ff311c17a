// Korvan: model drawing on the Direct3D 9 back end: the mesh draw (shader
// path with the shared model buffers, fixed-function path from user memory),
// the material, blend and texture-stage set-up with the model shader codes,
// and the fixed-function vertex path (CPU copies of the lists' vertices,
// CPU skinning, CPU toon lighting, outline shells).
#pragma once

#include <cstdint>

#include "KvGraphicsD3D9State.h"
#include "KvModel.h"

// The four codes that choose a model shader pair (Graphics_D3D9_ModelShader_Select):
// the per-vertex lighting vertex code, the per-pixel lighting vertex index,
// the per-vertex lighting pixel code and the per-pixel lighting pixel code;
// -1 binds no library shader for that stage.
struct D3D9ModelShaderCodes {
  int32_t vertex;
  int32_t pixelVertexIndex;
  int32_t pixel;
  int32_t pixelPixel;
};

// The value of the digit of `weight` with `values` values in a code.
inline int D3D9ModelCode_Digit(int code, int weight, int values) { return (code / weight) % values; }

// The back end's base codes (its shader variant parts).
D3D9ModelShaderCodes MV1_D3D9_BaseShaderCodes();

int MV1_D3D9_PrepareModelDraw(ModelHandleData* model);

// Material, cull mode, add colour, blend description, vertex colour sources,
// specular and lighting of a mesh, and the material's code digits. 1 to draw
// the mesh, 0 when it is fully transparent.
int MV1_D3D9_SetupMeshMaterial(D3D9ModelShaderCodes* codes, D3D9BlendDescription* description, ModelMesh* mesh,
                               int* specular);
// The mesh's textures: for the model shaders (shaderMode 1) or as a
// fixed-function stage cascade (0); applies the description.
void MV1_D3D9_SetupMeshTextures(ModelBaseHandleData* base, D3D9BlendDescription* description, ModelMesh* mesh,
                                int shaderMode, int* specular);
// The toon outline's material and blend (width w in world units); the
// result of switching device lighting off.
int MV1_D3D9_SetupOutlineMaterial(D3D9BlendDescription* description, ModelMesh* mesh, float width);
void MV1_D3D9_SetupOutlineTextures(ModelBaseHandleData* base, D3D9BlendDescription* description, ModelMesh* mesh,
                                   int shaderMode);

// ---- fixed-function vertex path

// The CPU copy of a list: records of `stride` bytes (position, normal,
// diffuse and specular bytes b, g, r, a, then n + 2 sets of four floats),
// and the outline array (16 bytes a vertex: position and diffuse colour).
struct D3D9ListCpuVertices {
  uint8_t* vertices;
  uint8_t* outline;  // 16-byte aligned inside outlineBlock
  void* outlineBlock;
  int32_t stride;
  int32_t coordinateSets;  // sets of the copy's vertex code (n + 2)
};

// The list's copy record; null while it has none.
D3D9ListCpuVertices* MV1_D3D9_CpuVerticesOf(const ModelBaseTriangleList* list);
// 1 when the copy exists or was made, 0 when memory ran out.
int MV1_D3D9_EnsureCpuVertices(ModelBaseTriangleList* list);
int MV1_D3D9_EnsureCpuOutlineVertices(ModelBaseTriangleList* list);
// The copy's vertex code.
uint32_t MV1_D3D9_CpuVertexCode(const D3D9ListCpuVertices* copy);
// Skins a four-bone, eight-bone or free-bone list into its copy with the
// frame's bone matrices (shape-deformed source when given); 1 when a used
// bone matrix is not orthonormal (only judged when checkAxes is set).
int MV1_D3D9_SkinCpuVertices(ModelBaseTriangleList* list, const ModelFrame* frame, const uint8_t* source,
                             int checkAxes);
// Toon lighting on the CPU into the copy's colours and sets 1 and 2 (kinds 1
// and 2 of the list's material), with the back end's lights and material.
void MV1_D3D9_ComputeCpuToonCoords(ModelBaseTriangleList* list, int nonOrthonormal, const Matrix34T* world);

// Each channel divided by the largest; (1, 1, 1) for black or grey.
void ColorToMaxBrightness(float red, float green, float blue, float* outRed, float* outGreen, float* outBlue);
void Matrix34T_TransformVector(Vector3F* out, const Vector3F* vector, const Matrix34T* matrix);
void Matrix34TD_TransformDirection(Vector3F* out, const Vector3F* vector, const Matrix34TD* matrix);
void Matrix34T_TransformDirection(Vector3F* out, const Vector3F* vector, const Matrix34T* matrix);

// ---- shared model buffers (the shader paths)

// A block of the shared buffers and where a list lies in it (the list's
// BackendVertexBuffer while the Direct3D 9 back end built it).
struct D3D9ModelBlock {
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
  int32_t stride;
};
struct D3D9ListPlacement {
  D3D9ModelBlock* block;
  int32_t firstVertex, firstIndex, firstOutlineIndex;
};
// The list's placement when its block has both buffers; null otherwise.
const D3D9ListPlacement* MV1_D3D9_PlacementOf(const ModelBaseTriangleList* list);
// A list's own vertex buffer (lists of shaped meshes); null without one.
IDirect3DVertexBuffer9* MV1_D3D9_OwnVertexBufferOf(const ModelTriangleList* list);

// The skinning kind of a list's block layout (0 rigid, 1 four weights, 2
// eight weights; a rigid list of a batched base takes 1), -1 for lists that
// get no block (free-bone lists).
int MV1_D3D9_ListSkinning(const ModelBaseHandleData* base, const ModelBaseTriangleList* list);
// The vertex stride of a block layout with `sets` coordinate sets, and the
// fixed-function vertex code its buffer is created with (0 for the layouts
// only the model shaders read).
int MV1_D3D9_BlockStride(int skinning, int tangent, int sets);
uint32_t MV1_D3D9_BlockVertexCode(int skinning, int tangent, int sets);
// Writes instance copy `copy` of a list's vertices in its block layout at
// `out`, `stride` bytes a vertex; shaped positions (by mesh vertex), when
// given, replace the list's own.
void MV1_D3D9_WriteListVertices(const ModelBaseHandleData* base, const ModelBaseTriangleList* list, int copy,
                                uint8_t* out, int stride, const ModelShapePosition* shaped);
// Builds a base's blocks (the handle form looks the base up and checks the
// device first); 0, or -1 with nothing left built.
int MV1_D3D9_BuildBaseBuffersOf(ModelBaseHandleData* base, int worker);
int MV1_D3D9_ReleaseBaseBuffersOf(ModelBaseHandleData* base);
// Rewrites a model list's own buffer with shaped positions (locked with
// DISCARD); -1 when the list has none or does not take one.
int MV1_D3D9_WriteShapedOwnBuffer(ModelTriangleList* list, const ModelShapePosition* shaped);

// Whether the identity world matrix is the device world transform.
extern int MV1_D3D9_IdentityWorldSent;
