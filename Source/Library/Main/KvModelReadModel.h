// Korvan: the ReadModel, the in-memory model that every model file reader
// describes its model in before it becomes a model base: its element records,
// the builder operations that create elements and link them into their lists,
// name storage, texture adding with path resolution, whole-file reading,
// frame matrices, mesh face buffers, release, and the conversion into a model
// base with its planning of triangle lists.
#pragma once

#include <cstdint>

#include "KvChar.h"
#include "KvModel.h"
#include "KvVectorMath.h"

struct ReadModelFrame;
struct ReadModelMesh;
struct ReadModelMaterial;
struct ReadModelTexture;
struct ReadModelLight;
struct ReadModelSkinWeight;
struct ReadModelShape;
struct ReadModelPhysicsBody;
struct ReadModelPhysicsJoint;
struct ReadModelAnimSet;
struct ReadModelAnim;
struct ReadModelAnimKeySet;
struct TriangleListPlan;

struct ReadModelSkinWeightEntry {
  int32_t PositionIndex;
  float Weight;
};

constexpr int KV_READMODEL_UV_SETS = 8;
constexpr int KV_READMODEL_MESH_MATERIALS = 1024;
constexpr int KV_READMODEL_MESH_SKINWEIGHTS = 4096;
constexpr int KV_READMODEL_MATERIAL_LAYERS = 256;
constexpr int KV_READMODEL_PLAN_LISTS = 128;  // planned lists of one kind in one material
constexpr float KV_READMODEL_DEFAULT_SMOOTHING = 1.5207964f;  // pi / 2 - 0.05
constexpr int KV_READMODEL_LIST_INDEX_LIMIT = 65500;           // 16-bit indices of one list

struct ReadModelFrame {
  ReadModelFrame* Prev;
  ReadModelFrame* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  int32_t DescendantMeshCount;
  int32_t DescendantFrameCount;
  int32_t Visible;
  void* LoaderData;
  Vector3F LoaderPosition;
  Matrix4F WorldMatrix;
  Matrix4F LocalMatrix;
  Vector3F Translate;
  Vector3F Scale;
  Vector3F Rotate;
  int32_t RotateOrder;
  QuaternionF Quaternion;
  int32_t IgnoreParentTransform;
  int32_t UsePreRotate;
  int32_t UsePostRotate;
  Vector3F PreRotate;
  Vector3F PostRotate;
  ReadModelLight* Light;
  int32_t MaxBoneWeights;
  float SmoothingAngle;
  int32_t MeshCount;
  ReadModelMesh* FirstMesh;
  ReadModelMesh* LastMesh;
  int32_t ShapeCount;
  ReadModelShape* FirstShape;
  ReadModelShape* LastShape;
  ReadModelFrame* Parent;
  ReadModelFrame* FirstChild;
  ReadModelFrame* LastChild;
  ReadModelFrame* NextSibling;
  ReadModelFrame* PrevSibling;
  ModelBaseFrame* BaseFrame;
  // Conversion working fields: model base meshes of the frame's own meshes.
  int32_t BaseMeshCount;
};

struct ReadModelFace {
  uint32_t CornerCount;
  uint32_t CornerCapacity;  // entries in each of the face's index arrays
  int32_t TriangleCount;
  int32_t* PositionIndices;
  int32_t* NormalIndices;
  int32_t* ColorIndices;
  int32_t* UVIndices[KV_READMODEL_UV_SETS];
  int32_t MaterialIndex;
  Vector3F Normal;
};

struct ReadModelMesh {
  ReadModelMesh* Prev;
  ReadModelMesh* Next;
  int32_t Index;
  uint32_t FaceCount;
  ReadModelFace* Faces;
  int32_t* FaceIndexStorage;
  uint32_t MaxFaceCorners;  // the largest corner capacity of a face
  uint32_t PositionCount;
  Vector3F* Positions;
  float* OutlineScales;
  uint32_t NormalCount;
  Vector3F* Normals;
  Vector3F* Binormals;
  Vector3F* Tangents;
  uint32_t ColorCount;
  ColorF* Colors;
  uint32_t UVCount[KV_READMODEL_UV_SETS];
  float (*UVs[KV_READMODEL_UV_SETS])[4];
  uint32_t MaterialCount;
  ReadModelMaterial* Materials[KV_READMODEL_MESH_MATERIALS];
  uint32_t SkinWeightCount;
  ReadModelSkinWeight* SkinWeights[KV_READMODEL_MESH_SKINWEIGHTS];
  // Conversion results.
  int32_t MaxBoneWeights;
  int32_t TriangleCount;
  int32_t TriangleListCount;
  int32_t VertexBytes[4];        // by triangle kind
  BitSetTable PositionBones;     // per position: the skin weights that move it
  BitSetTable FaceBones;         // per face: the skin weights that move it
  uint8_t* FaceKinds;            // per face: 0 rigid, 1 four, 2 eight, 3 free bones
  // Per position its (skin weight, weight) pairs with a weight above 0, in
  // skin-weight order: WeightPairs[WeightStart[p]] on, WeightFill[p] of them.
  uint32_t* WeightStart;
  uint32_t* WeightFill;
  ReadModelSkinWeightEntry* WeightPairs;  // PositionIndex holds the skin weight number
  uint16_t* FaceBoneCounts;      // per face
  uint16_t* FaceLists;           // per face: its planned list
  TriangleListPlan* Plans;       // one per material slot (one without materials)
  int32_t PlanCount;
  int32_t HasShapes;
  ReadModelFrame* Frame;
  ReadModelMesh* NextInFrame;
  ReadModelMesh* PrevInFrame;
};

struct ReadModelMaterial {
  ReadModelMaterial* Prev;
  ReadModelMaterial* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  int32_t Type;
  int32_t DoubleSided;
  int32_t BackFaces;
  int32_t DiffuseTextureCount;
  ReadModelTexture* DiffuseTextures[KV_READMODEL_MATERIAL_LAYERS];
  int32_t SpecularTextureCount;
  ReadModelTexture* SpecularTextures[KV_READMODEL_MATERIAL_LAYERS];
  int32_t NormalTextureCount;
  ReadModelTexture* NormalTextures[KV_READMODEL_MATERIAL_LAYERS];
  ColorF Ambient;
  ColorF Diffuse;
  ColorF Specular;
  ColorF Emissive;
  float Power;
  int32_t DiffuseGradTextureIndex;
  int32_t SpecularGradTextureIndex;
  ReadModelTexture* DiffuseGradTexture;
  ReadModelTexture* SpecularGradTexture;
  ReadModelTexture* SphereMapTexture;
  int32_t DiffuseGradBlendType;
  int32_t SpecularGradBlendType;
  int32_t SphereMapBlendType;
  float OutlineDotWidth;
  float OutlineWidth;
  ColorF OutlineColor;
  int32_t DrawBlendMode;
  int32_t DrawBlendParam;
};

struct ReadModelTexture {
  ReadModelTexture* Prev;
  ReadModelTexture* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  int32_t AddressModeU;
  int32_t AddressModeV;
  float ScaleU;
  float ScaleV;
  int32_t FilterMode;
  char* ColorFilePath;
  WCHAR* ColorFilePathW;
  char* AlphaFilePath;
  WCHAR* AlphaFilePathW;
  int32_t BumpMap;
  float BumpNextPixelLength;
  int32_t LayerBlendType;
  int32_t Reverse;
  int32_t Bmp32ZeroAlphaIsOpaque;
};

struct ReadModelLight {
  ReadModelLight* Prev;
  ReadModelLight* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  int32_t Values[2];
  ColorF Colors[3];
  float Parameters[7];
};

struct ReadModelSkinWeight {
  Matrix4F BindMatrix;
  int32_t FrameIndex;
  int32_t Count;
  ReadModelSkinWeightEntry* Entries;
};

struct ReadModelShapeVertex {
  int32_t PositionIndex;
  Vector3F Position;
  Vector3F Normal;
};
struct ReadModelShape {
  ReadModelShape* Prev;
  ReadModelShape* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  ReadModelMesh* Mesh;
  int32_t HasNormals;
  int32_t VertexCount;
  ReadModelShapeVertex* Vertices;
  int32_t* PositionTable;  // made by the conversion: per mesh position, its shape vertex or -1
  ReadModelFrame* Frame;
  ReadModelShape* NextInFrame;
  ReadModelShape* PrevInFrame;
};

struct ReadModelPhysicsBody {
  ReadModelPhysicsBody* Prev;
  ReadModelPhysicsBody* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  ReadModelFrame* Frame;
  int32_t Group;
  int32_t CollisionMask;
  int32_t ShapeKind;
  Vector3F Size;
  Vector3F Position;
  Vector3F Rotation;
  float Mass;
  float LinearDamping;
  float AngularDamping;
  float Restitution;
  float Friction;
  int32_t Kind;
  int32_t FrameBound;
};

struct ReadModelPhysicsJoint {
  ReadModelPhysicsJoint* Prev;
  ReadModelPhysicsJoint* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  int32_t BodyA;
  int32_t BodyB;
  Vector3F Position;
  Vector3F Rotation;
  Vector3F TranslateMin;
  Vector3F TranslateMax;
  Vector3F RotateMin;
  Vector3F RotateMax;
  Vector3F SpringTranslate;
  Vector3F SpringRotate;
};

struct ReadModelAnimSet {
  ReadModelAnimSet* Prev;
  ReadModelAnimSet* Next;
  int32_t Index;
  char* Name;
  WCHAR* NameW;
  float TotalTime;
  int32_t KeepVectorKeySets;
  int32_t Loop;
  int32_t AnimCount;
  ReadModelAnim* FirstAnim;
  ReadModelAnim* LastAnim;
};

struct ReadModelAnim {
  ReadModelAnimSet* AnimSet;
  ReadModelAnim* Prev;
  ReadModelAnim* Next;
  int32_t Index;
  int32_t FrameIndex;
  float MaxTime;
  int32_t RotateOrder;
  int32_t KeySetCount;
  ReadModelAnimKeySet* FirstKeySet;
  ReadModelAnimKeySet* LastKeySet;
  ReadModelAnim* PrevInSet;
  ReadModelAnim* NextInSet;
};

struct ReadModelAnimKeySet {
  ReadModelAnimKeySet* Prev;
  ReadModelAnimKeySet* Next;
  int32_t Index;
  uint8_t KeyType;
  uint8_t DataType;
  uint8_t TimeType;  // 1 a time per key, 0 evenly spaced from StartTime
  int32_t TargetIndex;
  float TotalTime;
  int32_t KeyCount;
  float UnitTime;
  union {
    float* Times;
    float StartTime;
  };
  void* Keys;
  ReadModelAnimKeySet* PrevInAnim;
  ReadModelAnimKeySet* NextInAnim;
};

// The conversion's plan of one material slot of a mesh.
struct TriangleListPlanList {
  int32_t BoneCount;
  uint16_t Bones[KV_MODEL_LIST_BONE_MAX];
  int32_t TriangleCount;
};
struct TriangleListPlan {
  int32_t TriangleCounts[4];  // rigid, four-bone, eight-bone, free-bone
  int32_t MaxBonesPerVertex;
  int32_t ListCounts[3];      // rigid, four-bone, eight-bone
  TriangleListPlanList Lists[3][KV_READMODEL_PLAN_LISTS];
};

struct ReadModel {
  ModelAllocChain AllocChain;
  TextEncodingId NarrowEncoding;
  WCHAR* FilePath;
  WCHAR* FileName;
  int32_t ReverseWinding;
  int32_t AlwaysMakeNormals;
  int32_t AnimKeyDataSize;
  int32_t TranslucentDoubleSided;
  int32_t KeepVectorKeySets;
  int32_t DrawByMaterialOrder;
  int32_t FrameDrawChangeBytes;
  int32_t FrameMatrixChangeBytes;
  int32_t FrameCount;
  ReadModelFrame* FirstFrame;
  ReadModelFrame* LastFrame;
  int32_t MaterialCount;
  ReadModelMaterial* FirstMaterial;
  ReadModelMaterial* LastMaterial;
  int32_t TextureCount;
  ReadModelTexture* FirstTexture;
  ReadModelTexture* LastTexture;
  int32_t MeshCount;
  ReadModelMesh* FirstMesh;
  ReadModelMesh* LastMesh;
  int32_t ShapeCount;
  ReadModelShape* FirstShape;
  ReadModelShape* LastShape;
  int32_t PhysicsBodyCount;
  ReadModelPhysicsBody* FirstPhysicsBody;
  ReadModelPhysicsBody* LastPhysicsBody;
  int32_t PhysicsJointCount;
  ReadModelPhysicsJoint* FirstPhysicsJoint;
  ReadModelPhysicsJoint* LastPhysicsJoint;
  int32_t LightCount;
  ReadModelLight* FirstLight;
  ReadModelLight* LastLight;
  int32_t AnimSetCount;
  ReadModelAnimSet* FirstAnimSet;
  ReadModelAnimSet* LastAnimSet;
  int32_t AnimCount;
  ReadModelAnim* FirstAnim;
  ReadModelAnim* LastAnim;
  int32_t AnimKeySetCount;
  ReadModelAnimKeySet* FirstAnimKeySet;
  ReadModelAnimKeySet* LastAnimKeySet;
  // Conversion counters.
  int64_t ShapeVertexCounts[4];  // by vertex kind
  int32_t BaseMeshCount;
  int64_t TriangleCount;
  int64_t TriangleListCount;
  int64_t IndexCount;
  int64_t VertexCounts[4];       // by triangle kind
  int64_t VertexBytes[4];
  int64_t MeshVertexCount;
  int64_t MeshVertexBytes;
  int64_t PositionBytes;         // positions with their bone pairs, frames rounded to 16
  int64_t NormalCount;
  int32_t NarrowStringBytes;
  int32_t WideStringBytes;
  int32_t ShapeMeshCount;
  int64_t ShapeVertexCount;
  int32_t SkinWeightCount;
};

// Difference and cross product through the vector maths' own functions (the
// passes depend on their rounding).
inline Vector3F ReadModel_Sub(Vector3F a, Vector3F b) {
  Vector3F out;
  Vec_MakeDifference(&out, a, b);
  return out;
}
inline Vector3F ReadModel_Cross(Vector3F a, Vector3F b) {
  Vector3F out;
  Vec_MakeCross(&out, a, b);
  return out;
}

// ------------------------------------------------------------------ builders
int ReadModel_Init(ReadModel* model);
int ReadModel_Release(ReadModel* model);

ReadModelFrame* ReadModel_NewFrame(ReadModel* model, const char* name, ReadModelFrame* parent);
ReadModelFrame* ReadModel_NewFrameW(ReadModel* model, const WCHAR* name, ReadModelFrame* parent);
ReadModelFrame* ReadModel_NewFrameCore(ReadModel* model, const char* name, const WCHAR* nameW, ReadModelFrame* parent);
ReadModelMaterial* ReadModel_NewMaterial(ReadModel* model, const char* name);
ReadModelMaterial* ReadModel_NewMaterialW(ReadModel* model, const WCHAR* name);
ReadModelMaterial* ReadModel_NewMaterialCore(ReadModel* model, const char* name, const WCHAR* nameW);
ReadModelLight* ReadModel_NewLight(ReadModel* model, const char* name);
ReadModelLight* ReadModel_NewLightW(ReadModel* model, const WCHAR* name);
ReadModelLight* ReadModel_NewLightCore(ReadModel* model, const char* name, const WCHAR* nameW);
ReadModelShape* ReadModel_NewShape(ReadModel* model, const char* name, ReadModelFrame* frame);
ReadModelShape* ReadModel_NewShapeW(ReadModel* model, const WCHAR* name, ReadModelFrame* frame);
ReadModelShape* ReadModel_NewShapeCore(ReadModel* model, const char* name, const WCHAR* nameW, ReadModelFrame* frame);
ReadModelPhysicsBody* ReadModel_NewPhysicsBody(ReadModel* model, const char* name, ReadModelFrame* frame);
ReadModelPhysicsBody* ReadModel_NewPhysicsBodyW(ReadModel* model, const WCHAR* name, ReadModelFrame* frame);
ReadModelPhysicsBody* ReadModel_NewPhysicsBodyCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                                   ReadModelFrame* frame);
ReadModelPhysicsJoint* ReadModel_NewPhysicsJoint(ReadModel* model, const char* name);
ReadModelPhysicsJoint* ReadModel_NewPhysicsJointW(ReadModel* model, const WCHAR* name);
ReadModelPhysicsJoint* ReadModel_NewPhysicsJointCore(ReadModel* model, const char* name, const WCHAR* nameW);
ReadModelAnimSet* ReadModel_NewAnimSet(ReadModel* model, const char* name);
ReadModelAnimSet* ReadModel_NewAnimSetW(ReadModel* model, const WCHAR* name);
ReadModelAnimSet* ReadModel_NewAnimSetCore(ReadModel* model, const char* name, const WCHAR* nameW);
ReadModelMesh* ReadModel_NewMesh(ReadModel* model, ReadModelFrame* frame);
ReadModelAnim* ReadModel_NewAnim(ReadModel* model, ReadModelAnimSet* set);
ReadModelAnimKeySet* ReadModel_NewAnimKeySet(ReadModel* model, ReadModelAnim* anim);
ReadModelSkinWeight* ReadModel_NewSkinWeight(ReadModel* model);

// Copies in the model's storage; null when the storage cannot be had.
char* ReadModel_StoreString(ReadModel* model, const char* text);
WCHAR* ReadModel_StoreStringW(ReadModel* model, const WCHAR* text);
WCHAR* ReadModel_StoreStringAsWide(ReadModel* model, const char* text);
char* ReadModel_StoreStringAsNarrow(ReadModel* model, const WCHAR* text);

// flags: reuse, reverse, zero-alpha-opaque, must-exist.
ReadModelTexture* ReadModel_NewTexture(ReadModel* model, const char* name, const char* colorPath,
                                       const char* alphaPath, int bumpMap, float bumpNextPixelLength,
                                       uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque, uint8_t mustExist);
ReadModelTexture* ReadModel_NewTextureW(ReadModel* model, const WCHAR* name, const WCHAR* colorPath,
                                        const WCHAR* alphaPath, int bumpMap, float bumpNextPixelLength,
                                        uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque, uint8_t mustExist);
ReadModelTexture* ReadModel_NewTextureCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                           const char* colorPath, const WCHAR* colorPathW, const char* alphaPath,
                                           const WCHAR* alphaPathW, int bumpMap, float bumpNextPixelLength,
                                           uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque,
                                           uint8_t mustExist);

ReadModelMaterial* ReadModel_GetMaterial(ReadModel* model, int index);

// The whole file in a new TrackedAlloc block (the caller frees it); 0 or -1.
int ReadModel_LoadWholeFile(const char* pathShiftJis, void** buffer, uint64_t* size);
int ReadModel_LoadWholeFileW(const WCHAR* path, void** buffer, uint64_t* size);

// Row vectors: scale, pre-rotation, rotation, inverse post-rotation, the extra
// x-y-z rotation, translation. Optional parts may be null. 0.
int ReadModel_BuildFrameMatrix(const Vector3F* preRotate, const Vector3F* rotate, const Vector3F* postRotate,
                               const Vector3F* scale, const Vector3F* translate, const Vector3F* extraRotate,
                               Matrix4F* out, int rotateOrder);
void ReadModel_MultiplyRotation(Matrix4F* matrix, const Vector3F* angles, int rotateOrder, uint8_t inverse);

// Face buffers. Old faces are carried into the faces with the same number
// (as many index entries as both faces hold). 0, or -1 when the storage
// cannot be had.
// Every face with room for cornerCapacity corners; nothing happens when the
// mesh's first faceCount faces already have that room.
int ReadModel_PrepareMeshFaces(ReadModel* model, ReadModelMesh* mesh, uint32_t faceCount, uint32_t cornerCapacity);
// Face i with room for cornerCounts[i] corners only: for readers that know
// every face's corner count before they fill the faces, so that the storage
// follows the corners the file holds rather than its largest face.
int ReadModel_PrepareMeshFacesSized(ReadModel* model, ReadModelMesh* mesh, uint32_t faceCount,
                                    const uint32_t* cornerCounts);
int ReadModel_RemoveMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh);
bool Matrix_RotationNearlyEqual(const Matrix4F* a, const Matrix4F* b, float tolerance);

// ---------------------------------------------------------------- conversion
// A new model base handle, or -1 (logged). folder may be null.
int ReadModel_ConvertToModelBase(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                                 const ModelFileReadCallbacks* callbacks, int async);

// The stages of the conversion before the model base exists: the folder,
// the key pass, shape tables, the default material, the per-mesh passes and
// the planning of triangle lists, and the frame counts. 0 or -1 (logged).
// folderOut receives the folder with its separator (3076 bytes).
int ReadModel_PlanConversion(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                             WCHAR* folderOut);

// The conversion's stages 7 to 19 on a planned model (ReadModel_PlanConversion):
// the new model base handle with every element written, before the model
// core's set-up; -1 (logged, no handle) on failure. folder: with its separator.
int ReadModel_BuildModelBase(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                             const ModelFileReadCallbacks* callbacks, int async);

// Passes of the conversion (each true, or false after logging).
bool ReadModel_TriangulateMesh(ReadModel* model, ReadModelMesh* mesh);
bool ReadModel_OptimizeVertices(ReadModel* model, ReadModelMesh* mesh);
bool ReadModel_MakeNormals(ReadModel* model, ReadModelMesh* mesh);
bool ReadModel_MakeTangents(ReadModel* model, ReadModelMesh* mesh);
bool ReadModel_AddDegenerateFaces(ReadModel* model, ReadModelMesh* mesh);
bool ReadModel_ConvertAnimKeys(ReadModel* model);
// Drops the keys that linear interpolation reproduces; with singleOnly only a
// result of one key is used. The set stays as it was when storage fails.
void ReadModel_ReduceKeySet(ReadModel* model, ReadModelAnimKeySet* keys, int singleOnly);

// Merges duplicate skin-bone entries of a model base, orders them by bone
// frame and fills the frames' runs; false after logging a failure.
bool ModelBase_OptimizeSkinBones(ModelBaseHandleData* base);

// ------------------------------------------------- model core operations used
int MV1_NewModelBaseHandle(int async);
void MV1_SetupBaseInitialMatrices(ModelBaseHandleData* base);
void MV1_SetupBaseMeshTransparency(ModelBaseHandleData* base);
void MV1_SetupBaseBatchDrawInfo(ModelBaseHandleData* base);
int MV1_OptimizeBasePositions(int baseHandle);
int MV1_RecomputeBaseNormals(int baseHandle, float smoothingAngle, int async);
int MV1_FillTriangleListVertices(ModelBaseTriangleList* list);
void MV1_BuildOutlineTriangles(ModelBaseTriangleList* list);

