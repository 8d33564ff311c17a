// Korvan: model drawing on the Direct3D 11 back end: the model shader
// tables (the model pack's slots in their 18 tables) and the choice of the
// shader pair for a triangle list.
#pragma once

#include <cstdint>

struct ModelMesh;

// The model pack's tables: first slot of table 1-18 (index 0 unused) and
// their sizes.
constexpr int KV_MODEL_SHADER_TABLES = 18;
extern const int32_t ModelShaderTableFirst[KV_MODEL_SHADER_TABLES + 1];
extern const int32_t ModelShaderTableCount[KV_MODEL_SHADER_TABLES + 1];

// The two candidate pairs of a triangle list (model pack slots, -1 for none)
// and the dimensions they came from.
struct ModelShaderChoice {
  int32_t vertexSlot, pixelSlot;            // the per-vertex pair (always)
  int32_t perPixelVertex, perPixelPixel;    // the per-pixel pair, -1 when none
  int32_t usePerPixel;                      // the per-pixel pair is the one to use
  int32_t tangent, skinning;                // of the input layout
};

// Chooses the pairs for a mesh's triangle list of a skinning kind (3 free
// bones counts as 0) in the normal pass or the outline pass (outline 1); also
// sets the alpha-test reference (and comparison) of the material.
void MV1_D3D11_ShaderChoice(ModelMesh* mesh, int skinning, int outline, ModelShaderChoice* out);
// Chooses, creates when missing and binds the shader pair and input layout of
// a triangle list; 1 when bound, 0 when the tables cannot be set up or a
// shader cannot be made.
int MV1_D3D11_ShaderSetup(ModelMesh* mesh, int skinning, int outline);
// The model pack unpacked (once, under the back end's lock): 1 ready, 0 not.
int Graphics_D3D11_ModelShaderTables_Setup();
// Opens the model shader set for model loads: 0, or -1 when it cannot be had.
int Graphics_D3D11_InitModelShaders();
// The light-pattern ranks of the back end's light slots 0-2: of 20 (kinds
// 0 none, 1 point, 2 spot, 3 directional) and of 10 (folded kinds).
int Graphics_D3D11_LightPattern20();
int Graphics_D3D11_LightPattern10();
// The model shader object of a pack slot, made when missing; null when the
// slot has no code or the device refuses it.
void* Graphics_D3D11_ModelShader(int slot, int vertex);
// Binds the user shader of a "Shader" handle to its stage; -1 for a bad
// handle or a shader of another stage.
int Graphics_D3D11_StateCache_BindVertexShaderHandle(int handle);
int Graphics_D3D11_StateCache_BindGeometryShaderHandle(int handle);
int Graphics_D3D11_StateCache_BindPixelShaderHandle(int handle);

struct Vector3F;
struct Matrix34T;
struct Matrix34TD;

// The model vertex: 64 bytes, 88 with tangent space, plus 20 for skinning
// kind 1 and 40 for kind 2.
int MV1_D3D11_VertexSize(int tangent, int skinning);
// Writes one model vertex at the cursor and returns the cursor past it.
// Colours come stored blue, green, red, alpha and go out red, green, blue,
// alpha; coordinate set 1 falls back to set 0, both to (0, 0); tangent,
// binormal and the blend sets are written only when given, blend indices
// as bone slots times 3.
uint8_t* MV1_D3D11_WriteVertex(uint8_t* cursor, const Vector3F* position, const Vector3F* normal,
                               const uint8_t* diffuse, const uint8_t* specular, const float* uv0, const float* uv1,
                               const Vector3F* tangent, const Vector3F* binormal, const uint8_t* indices0,
                               const float* weights0, const uint8_t* indices1, const float* weights1);

// The model code's scratch memory: at least `size` bytes (a new block has
// 16 KiB more, rounded up to 16); 0, or -1 with the block gone and size 0.
int MV1_D3D11_ReserveCommonBuffer(int64_t size);
int MV1_D3D11_FreeCommonBuffer();
int MV1_D3D11_EndModelDrawing();
void* MV1_D3D11_CommonBuffer();
int64_t MV1_D3D11_CommonBufferSize();

// Skins free-bone vertices on the CPU: each vertex of `vertices` (the list's
// stride: position and 1, normal and 0, then up to `maxPairs` pairs of
// (bone index, weight) ending at index -1) blends the bones it names
// (a first weight of exactly 1 takes its bone alone; zero weights are
// skipped; an index outside the table counts for nothing) and writes the
// transformed position at `out` and the transformed, unnormalised normal 12
// bytes after it, `outStride` bytes a vertex. Shape positions, when given
// (float3 a vertex), replace the list's positions; normals stay the list's.
void MV1_D3D11_SkinFreeBoneVertices(const uint8_t* vertices, int stride, int count, int maxPairs,
                                    const Matrix34T* const* bones, int boneCount, const float* shapePositions,
                                    uint8_t* out, int outStride);
// The same with double-precision bones, blended and applied in double.
void MV1_D3D11_SkinFreeBoneVerticesD(const uint8_t* vertices, int stride, int count, int maxPairs,
                                     const Matrix34TD* const* bones, int boneCount, const float* shapePositions,
                                     uint8_t* out, int outStride);

// ---------------------------------------------------------------------------
// Model vertex buffers

struct ID3D11Buffer;
struct ModelBaseHandleData;
struct ModelBaseTriangleList;

// One block of a base's geometry: a vertex buffer and a 16-bit index buffer.
struct ModelBufferBlock {
  int32_t VertexCount, IndexCount;
  uint8_t* Vertices;   // system-memory copies, only while the block is built
  uint16_t* Indices;
  int32_t Stride;
  struct Part {
    ID3D11Buffer* VertexBuffer;
    ID3D11Buffer* IndexBuffer;
  }* Backend;  // points at BackendPart
  ModelBufferBlock* Next;
  ModelBufferBlock* Prev;
  Part BackendPart;
};
// Where a triangle list lies in its block (the list's BackendVertexBuffer).
struct ModelListPlacement {
  ModelBufferBlock* Block;
  int32_t FirstVertex, FirstIndex, FirstOutlineIndex;
};
constexpr int KV_MODEL_BLOCK_VERTEX_LIMIT = 0x60000;
constexpr int KV_MODEL_BLOCK_INDEX_LIMIT = 0xC0000;
constexpr int KV_MODEL_D3D11_SUBSLOT = 2;

// The skinning kind a list's vertices take (-1 for a list of another kind).
int MV1_D3D11_ListSkinning(const ModelBaseHandleData* base, const ModelBaseTriangleList* list);
// Builds a base's blocks; 0, or -1 with nothing left built. `unused` is not read.
int MV1_D3D11_BuildBaseBuffers(int baseHandle, int unused, int worker);
int MV1_D3D11_ReleaseBaseBuffers(int baseHandle);
// The same on a base record (the handle forms look it up).
int MV1_D3D11_BuildBaseBuffersOf(ModelBaseHandleData* base, int worker);
int MV1_D3D11_ReleaseBaseBuffersOf(ModelBaseHandleData* base);
int MV1_D3D11_FreeTriangleListCpuVertices(ModelBaseTriangleList* list);
// The first block of a chain and the count (Direct3D 11 uses sub-slot 2).
ModelBufferBlock* MV1_D3D11_FirstBlock(const ModelBaseHandleData* base, int skinning, int tangent);

struct ModelBaseFrame;
struct ModelBaseMesh;
struct ModelFrame;
struct ModelTriangleList;
// Skins a free-bone list on the CPU into its cached copy (made on first use)
// and uploads it into its block's region; at once 0 when the copy already
// holds this draw's skinning; -1 when the copy cannot be had.
int MV1_D3D11_SkinFreeBoneList(ModelBaseFrame* baseFrame, ModelBaseTriangleList* list, ModelFrame* frame,
                               ModelTriangleList* modelList);
// Marks the cached copies of a mesh's lists stale: the next draw skins again.
void MV1_D3D11_InvalidateCpuSkinning(ModelBaseMesh* mesh);

// ---------------------------------------------------------------------------
// Mesh drawing

struct ModelHandleData;
struct ModelMaterial;
struct ModelTexture;
struct ID3D11ShaderResourceView;
union ModelMatrixSlot;

// A model triangle list's own storage for its shaped vertices (the list's
// BackendVertexBuffer once made): the shaped positions of a free-bone list,
// or the whole-vertex buffer of another list. Only lists of meshes with
// shapes get one.
struct ModelListShapeBuffers {
  float* Positions;  // float3 a vertex
  ID3D11Buffer* VertexBuffer;
};
// The list's storage, null when it has none.
ModelListShapeBuffers* MV1_D3D11_ShapeBuffersOf(const ModelTriangleList* list);

// The shader-resource view of a graph's texture, of the white and black
// fallback textures (made when missing) and of the graph a model texture
// shows; null when there is none.
ID3D11ShaderResourceView* MV1_D3D11_GraphTextureView(int graph);
ID3D11ShaderResourceView* MV1_D3D11_WhiteTextureView();
ID3D11ShaderResourceView* MV1_D3D11_BlackTextureView();
ID3D11ShaderResourceView* MV1_D3D11_ModelTextureView(const ModelTexture* texture);
// Loads a mesh's material (colours, culling, colour factor, add colour,
// blend, specular and the colour sources); false, with nothing set, when the
// mesh is fully transparent.
bool MV1_D3D11_SetupMeshMaterial(ModelMesh* mesh);
// Binds the model shaders' texture slots of a mesh; the number bound.
int MV1_D3D11_SetupMeshTextures(ModelMesh* mesh);
void MV1_D3D11_SetupOutlineMaterial(ModelMesh* mesh, float width);
void MV1_D3D11_SetupOutlineTextures();
// The world matrix of a frame and the bone matrices of a list for the
// shaders (shadow: keep the view in the shaders while in double precision).
void MV1_D3D11_LoadFrameWorldMatrix(const ModelMatrixSlot* matrix, int shadow);
void MV1_D3D11_LoadBoneMatrices(ModelFrame* frame, const ModelBaseTriangleList* list, int shadow);

// Recomputes the shaped mesh vertices of the frames whose shapes changed and
// hands every triangle list of their shaped meshes to `write` (the list,
// the model mesh that holds the shaped vertices). Returns without work when
// the model's shapes did not change since the last call.
void MV1_ApplyShapeRates(ModelHandleData* model, void (*write)(ModelTriangleList* list, ModelMesh* mesh));
struct ModelShapePosition;
// Writes a (not free-bone) list's vertices as the base build writes them,
// one copy, with the shaped position of each vertex's mesh vertex.
void MV1_D3D11_WriteShapedListVertices(const ModelBaseHandleData* base, const ModelBaseTriangleList* list,
                                       const ModelShapePosition* shaped, uint8_t* out);
