// Korvan: the model core's records and shared services. Model bases (kind 13
// "ModelBase") and model instances (kind 14 "Model") with their element
// records, the model system's global record and life, the storage helpers of
// the loaders (allocation chains, bit-set tables, change bits, vertex hash,
// data signatures), the three-row model matrices and the load settings.
// Leans on the handles, the tracked allocator, the log, the text functions,
// the vector math and the graphics core.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvChar.h"
#include "KvHandle.h"
#include "KvMemory.h"
#include "KvVectorMath.h"

// Every model allocation is tagged with the file name "KvModel".
#define KV_MODEL_ALLOC(size) TrackedAlloc((size), "KvModel", __LINE__)

constexpr int KV_MODEL_HANDLE_MAX = 32768;
constexpr float KV_MODEL_DEFAULT_SMOOTHING_ANGLE = 1.5620697f;  // 89.5 degrees
constexpr float KV_MODEL_DEFAULT_PHYSICS_GRAVITY = -122.5f;
constexpr int KV_MODEL_LOADER_MAX = 128;
constexpr int KV_MODEL_NOPHYSICS_WORD_MAX = 256;
constexpr int KV_MODEL_NOPHYSICS_WORD_UNITS = 64;  // per word, terminator included, in each encoding
constexpr int KV_MODEL_GRAVITY_SLOTS = 256;
constexpr int KV_MODEL_ANIMFILE_UNITS = 512;
constexpr int KV_MODEL_LIST_BONE_MAX = 54;  // bone slots of one triangle list

// ===========================================================================
// Matrices
// ===========================================================================

// Three rows of four: m[r][0..2] the 3x3 part (column c is the image of axis
// c), m[r][3] the translation; a point transforms as
// out_r = m[r][0]x + m[r][1]y + m[r][2]z + m[r][3]. The transpose of a
// row-vector Matrix4F's upper three columns.
struct Matrix34T { float m[3][4]; };
struct Matrix34TD { double m[3][4]; };
static_assert(sizeof(Matrix34T) == 48 && sizeof(Matrix34TD) == 96);

// A model instance's matrix in the current precision: the float form in its
// first half while the double-precision switch is off, the double form while
// it is on (the switch is fixed before start-up).
union ModelMatrixSlot {
  Matrix34T F;
  Matrix34TD D;
};
static_assert(sizeof(ModelMatrixSlot) == 96);

// The order in which a frame's three Euler angles are applied, first named
// axis first.
enum RotationOrder : int32_t {
  KV_ROTATE_XYZ = 0,
  KV_ROTATE_XZY = 1,
  KV_ROTATE_YZX = 2,
  KV_ROTATE_YXZ = 3,
  KV_ROTATE_ZXY = 4,
  KV_ROTATE_ZYX = 5,
};

// The double-precision switch of model matrices (graphics core), read at
// every use.
inline bool Model_UsesDoubleMatrices() { return GraphicsSystem.modelMatrixDouble != 0; }

// Conversions (destination first). 34T: the current precision (a slot),
// 34TF: always float, 34TD: always double; Matrix / MatrixD: Matrix4F /
// Matrix4D. 4x4 to three-row reads only the first three columns.
void Matrix34TD_ToMatrix34T(ModelMatrixSlot* out, const Matrix34TD* in);
void Matrix34TD_ToFloat(Matrix34T* out, const Matrix34TD* in);
void Matrix34TD_ToMatrixD(Matrix4D* out, const Matrix34TD* in);
void Matrix34TD_ToMatrix(Matrix4F* out, const Matrix34TD* in);
// Float into the current precision: copies twelve floats (the slot's second
// half untouched) or widens.
void Matrix34T_ToCurrentPrecision(ModelMatrixSlot* out, const Matrix34T* in);
void Matrix34TF_ToMatrix34TD(Matrix34TD* out, const Matrix34T* in);
void Matrix34TF_ToMatrixD(Matrix4D* out, const Matrix34T* in);
void Matrix34TF_ToMatrix(Matrix4F* out, const Matrix34T* in);
void Matrix34T_ToMatrix34TD(Matrix34TD* out, const ModelMatrixSlot* in);
void Matrix34T_ToMatrix34TF(Matrix34T* out, const ModelMatrixSlot* in);
void Matrix34T_ToMatrixD(Matrix4D* out, const ModelMatrixSlot* in);
Matrix4F* Matrix34T_ToMatrix(Matrix4F* out, const ModelMatrixSlot* in);
void MatrixD_ToMatrix34T(ModelMatrixSlot* out, const Matrix4D* in);
void MatrixD_ToMatrix34TD(Matrix34TD* out, const Matrix4D* in);
void MatrixD_ToMatrix34TF(Matrix34T* out, const Matrix4D* in);
void Matrix_ToMatrix34T(ModelMatrixSlot* out, const Matrix4F* in);
void Matrix_ToMatrix34TD(Matrix34TD* out, const Matrix4F* in);
void Matrix_ToMatrix34TF(Matrix34T* out, const Matrix4F* in);

// The rotation of a quaternion (not normalised: a non-unit quaternion also
// scales by its squared length), zero translation.
void Quaternion_ToMatrix34TF(Matrix34T* out, const QuaternionF* q);
void Quaternion_ToMatrix34TD(Matrix34TD* out, const QuaternionF* q);
// Rotations from Euler angles (always passed x, y, z) in the order of the
// name, zero translation. Sines come from the sine table within +-10 radians.
void Matrix34T_FromRotationXYZ(Matrix34T* out, float x, float y, float z);
void Matrix34T_FromRotationXZY(Matrix34T* out, float x, float y, float z);
void Matrix34T_FromRotationYZX(Matrix34T* out, float x, float y, float z);
void Matrix34T_FromRotationYXZ(Matrix34T* out, float x, float y, float z);
void Matrix34T_FromRotationZXY(Matrix34T* out, float x, float y, float z);
void Matrix34T_FromRotationZYX(Matrix34T* out, float x, float y, float z);
void Matrix34TD_FromRotationXYZ(Matrix34TD* out, float x, float y, float z);

// Arithmetic. "first followed by second" applies first, then second. The
// products need an output distinct from their inputs.
void Matrix34T_Multiply(Matrix34T* out, const Matrix34T* first, const Matrix34T* second);
void Matrix34TD_Multiply(Matrix34TD* out, const Matrix34TD* first, const Matrix34TD* second);
void Matrix34TD_MultiplyMixed(Matrix34TD* out, const Matrix34T* first, const Matrix34TD* second);
// Translation by first's column 3, followed by second (out may be second).
void Matrix34T_MultiplyTranslationOnly(Matrix34T* out, const Matrix34T* first, const Matrix34T* second);
void Matrix34TD_MultiplyTranslationOnly(Matrix34TD* out, const Matrix34T* first, const Matrix34TD* second);
// Current precision: all twelve elements times the scale (out may be in).
void Matrix34T_MakeScaled(ModelMatrixSlot* out, const ModelMatrixSlot* in, float scale);
void Matrix34TD_MakeScaled(Matrix34TD* out, const Matrix34TD* in, float scale);
void Matrix34T_AddScaled(Matrix34T* self, const Matrix34T* other, float scale);
void Matrix34TD_AddScaled(Matrix34TD* self, const Matrix34TD* other, float scale);
void Matrix34T_AddDifference(Matrix34T* self, const Matrix34T* a, const Matrix34T* b);
void Matrix34T_AddScaledDifference(Matrix34T* self, const Matrix34T* a, const Matrix34T* b, float weight);
// Current precision: the point transformed, translation included.
void Matrix34T_TransformVector(Vector3F* out, const Vector3F* in, const ModelMatrixSlot* matrix);
void Matrix34TD_TransformVector(Vector3F* out, const Vector3F* in, const Matrix34TD* matrix);
// A normal through the inverse transpose of the 3 x 3 part of three rows of
// four (rows[4 r + c], T float or double), up to a positive factor: the
// part's cofactors (its inverse transpose times its determinant) applied to
// it, turned round where the part mirrors. It stays square to the surface
// under any scale; rotations and uniform scales give the direction of the
// part itself, a part that flattens onto a plane the plane's normal.
template <typename T>
inline void Matrix34_NormalCofactors(T out[3], const float in[3], const T* m) {
  // Row r of the cofactors: row r + 1 crossed with row r + 2.
  for (int r = 0; r < 3; ++r) {
    const T* a = m + (r + 1) % 3 * 4;
    const T* b = m + (r + 2) % 3 * 4;
    out[r] = (a[1] * b[2] - a[2] * b[1]) * in[0] + (a[2] * b[0] - a[0] * b[2]) * in[1] +
             (a[0] * b[1] - a[1] * b[0]) * in[2];
  }
  const T det = m[0] * (m[5] * m[10] - m[6] * m[9]) + m[1] * (m[6] * m[8] - m[4] * m[10]) +
                m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (det < T(0))
    for (int r = 0; r < 3; ++r) out[r] = -out[r];
}
// The same made unit length (0 where the part flattens onto a line).
template <typename T>
inline void Matrix34_TransformNormal(float out[3], const float in[3], const T* m) {
  T q[3];
  Matrix34_NormalCofactors(q, in, m);
  const T squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
  const T f = squared > T(0) ? T(1) / std::sqrt(squared) : T(0);
  for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(q[r] * f);
}

// ===========================================================================
// Storage helpers
// ===========================================================================

// A chain of zero-filled blocks released as a whole. Each block is one
// tracked allocation: this 32-byte link header, then the caller's bytes.
struct ModelAllocLink {
  void* Data;            // the caller's bytes, right behind the header
  ModelAllocLink* Prev;  // the next newer block, null for the newest
  ModelAllocLink* Next;  // the next older block, null for the oldest
  int32_t RunningTotal;  // this block's size plus the older block's total when added
};
static_assert(sizeof(ModelAllocLink) == 32);
// The chain: the newest link, null when empty.
typedef ModelAllocLink* ModelAllocChain;

// size zeroed bytes linked at the head; null (logged) on failure.
void* ModelAllocChain_Alloc(uint64_t size, ModelAllocChain* chain, const char* file, int line);
// Unlinks and frees one block; null is ignored. 0.
int ModelAllocChain_Free(ModelAllocChain* chain, void* data);
// Frees every block; the head becomes null. 0.
int ModelAllocChain_FreeAll(ModelAllocChain* chain);

// Fixed-width bit sets with a trailing flag byte each and one int per entry.
struct BitSetTable {
  int32_t UsedCount;
  int32_t Capacity;
  int32_t BitsPerEntry;
  int32_t BytesPerEntry;  // (bits + 7) / 8 + 1
  uint8_t* Entries;       // Capacity x BytesPerEntry
  int32_t* Values;        // Capacity ints right behind the entries
};

// 0, or -1 (logged) when the storage cannot be taken from the chain.
int BitSetTable_Init(BitSetTable* table, int bitsPerEntry, int capacity, ModelAllocChain* chain);
// Copies a whole entry image (flag byte included) in. 0.
int BitSetTable_WriteEntry(BitSetTable* table, int entry, const uint8_t* source);
// Copies the bit bytes out, then a zero flag byte. 0.
int BitSetTable_ReadEntry(const BitSetTable* table, int entry, uint8_t* out);
// The numbers of the set bits in ascending order; returns their count.
int BitSetTable_ListBits(const BitSetTable* table, int entry, uint16_t* out);
// Set bits in the first length - 1 bytes.
int CountBitsInBytes(const uint8_t* data, int length);
// Merges a set: the weight goes to an equal entry, or a new entry is made.
// 0; -1 when the table is full (nothing written).
int BitSetTable_Add(BitSetTable* table, const uint8_t* bits, int32_t weight);
int BitSetTable_AddFromTable(BitSetTable* table, const BitSetTable* other, int otherEntry, int32_t weight);
// 1 when the two entries' bit bytes differ, else 0.
int BitSetTable_EntriesDiffer(const BitSetTable* table, int entry, const BitSetTable* other, int otherEntry);
int BitSetTable_SetBit(BitSetTable* table, int entry, int bit);
int BitSetTable_OrIntoBuffer(const BitSetTable* table, int entry, uint8_t* buffer);
// The first used entry with these bit bytes, or -1.
int BitSetTable_Search(const BitSetTable* table, const uint8_t* bits);
int BitSetTable_SearchEntry(const BitSetTable* table, const BitSetTable* other, int otherEntry);
// Builds the table of the input's distinct sets (flag byte: set-bit count,
// value: users) and stores each input entry's distinct index in its value
// (-1 for unused entries). 0, or -1 when the output cannot be initialised.
int BitSetTable_Press(BitSetTable* out, BitSetTable* in, ModelAllocChain* chain);

// Where an element's change bits lie in a model's change words: a run that
// starts at the element's own bit.
struct ChangeBitRange {
  int32_t FirstWord;
  uint32_t* Words;    // the run's pattern, WordCount words; null for the own bit only
  int32_t WordCount;
  uint32_t FirstMask;
};
// An instance element's handle on its bits: its base element's range and
// the model's word at the range's first word.
struct ChangeBitReference {
  ChangeBitRange* Range;
  uint32_t* Word;
};
int ChangeBitRange_Setup(ChangeBitRange* range, uint32_t* words, int32_t firstBit, int32_t bitCount);
void ChangeBitRange_Mark(const ChangeBitReference* target);
void ChangeBitRange_Clear(const ChangeBitReference* target);

struct VertexHashNode {
  int32_t Index;
  VertexHashNode* Next;
};
// The index of an equal stored vertex in the bucket, or -1 after adding the
// new index to the bucket.
int VertexHash_FindOrAdd(VertexHashNode** buckets, VertexHashNode* nodes, int32_t* usedCount, const void* vertexBase,
                         int stride, int32_t newIndex, int32_t bucket, const void* candidate);

// Size and eight sums of a block of bytes: different signatures prove
// different data.
struct DataCompareInfo {
  int32_t Size;
  uint32_t Lanes[8];
};
static_assert(sizeof(DataCompareInfo) == 36);
void MV1_MakeDataCompareInfo(DataCompareInfo* info, const void* data, int size);
// 1 when all nine values are equal, else 0.
int MV1_CheckDataCompareInfo(const DataCompareInfo* info, const DataCompareInfo* other);

// ===========================================================================
// Element records of a model base
// ===========================================================================

struct ColorF { float r, g, b, a; };

struct ModelBaseHandleData;
struct ModelBaseFrame;
struct ModelBaseMesh;
struct ModelBaseMaterial;
struct ModelBaseTexture;
struct ModelBaseLight;
struct ModelBaseSkinBone;
struct ModelBaseSkinBoneUser;
struct ModelBaseTriangleList;
struct ModelBaseShape;
struct ModelBaseShapeMesh;
struct ModelBaseShapeVertex;
struct ModelBasePhysicsBody;
struct ModelBasePhysicsJoint;
struct ModelBaseAnimSet;
struct ModelBaseAnim;
struct ModelBaseAnimKeySet;
struct ModelHandleData;
struct ModelFrame;
struct ModelMesh;
struct ModelReferenceMesh;
struct ModelCollisionInfo;
struct ModelAnimInstance;
struct ModelFrameAnimState;

struct ModelBaseBoneWeight {
  int32_t Bone;  // index into the frame's UseSkinBones; -1 ends the list
  float Weight;
};
// PositionStride bytes: the position, then MaxBoneBlendCount weights.
struct ModelBasePosition {
  Vector3F Position;
  ModelBaseBoneWeight Weights[];
};
struct ModelBaseNormal {
  Vector3F Normal, Tangent, Binormal;
};
static_assert(sizeof(ModelBasePosition) == 12 && sizeof(ModelBaseBoneWeight) == 8 && sizeof(ModelBaseNormal) == 36);

struct ModelBaseFrame {
  ModelBaseHandleData* Container;
  char* NameA;
  WCHAR* NameW;
  int32_t Index;
  ChangeBitRange DrawChangeRange;
  ChangeBitRange MatrixChangeRange;
  int32_t SubtreeMeshCount;
  int32_t SubtreeFrameCount;
  ModelBaseFrame* Parent;
  ModelBaseFrame* FirstChild;
  ModelBaseFrame* LastChild;
  ModelBaseFrame* Prev;
  ModelBaseFrame* Next;
  Matrix34T InitialWorldMatrix;
  Matrix34T InitialWorldInverseMatrix;
  int32_t LocalMatrixType;  // 0 identity, 1 translation only, 2 general
  Matrix34T InitialLocalMatrix;
  uint8_t ScaleNotUnit;
  Vector3F Translate;
  Vector3F Scale;
  int32_t RotateOrder;
  Vector3F Rotate;
  QuaternionF Quaternion;
  int32_t IgnoreParentTransform;
  Vector3F PreRotate;
  Vector3F PostRotate;
  Vector3F MaxPosition;
  Vector3F MinPosition;
  int32_t BoundsValid;
  uint32_t Flags;  // bit 0 visible, 1 ignore parent, 2 pre-rotation, 3 post-rotation, 4 tangents
  int32_t FrameReserved;
  int32_t TriangleCount;
  int32_t VertexCount;
  int32_t MeshCount;
  ModelBaseMesh* Meshes;
  int32_t SkinBoneCount;
  ModelBaseSkinBone* SkinBones;
  int32_t UseSkinBoneCount;
  ModelBaseSkinBone** UseSkinBones;
  ModelBaseLight* Light;
  int32_t MaxBoneBlendCount;
  float SmoothingAngle;
  int32_t NormalsRecomputed;
  int32_t PositionCount;
  int32_t PositionStride;  // 12 + 8 x MaxBoneBlendCount
  ModelBasePosition* Positions;
  int32_t NormalCount;
  ModelBaseNormal* Normals;
  int32_t NormalsOwned;
  int32_t ShapeCount;
  ModelBaseShape* Shapes;
  ModelBasePhysicsBody* PhysicsBody;
  int32_t FrameSaveValues[4];
};

// VertexStride bytes: the fixed part, then UVSetCount x UVUnitCount floats.
struct ModelBaseMeshVertex {
  int32_t PositionIndex;
  int32_t NormalIndex;
  uint32_t DiffuseColor;
  uint32_t SpecularColor;
  float OutlineScale;
  float UVs[];
};
struct ModelBaseMeshFace {
  uint16_t VertexType;
  uint16_t TriangleListIndex;  // within the mesh's lists
  uint32_t VertexIndex[3];
};
static_assert(sizeof(ModelBaseMeshVertex) == 20 && sizeof(ModelBaseMeshFace) == 16);

struct ModelBaseMesh {
  ModelBaseFrame* Container;
  ModelBaseMaterial* Material;
  ChangeBitRange DrawChangeRange;
  int32_t UseVertexDiffuseColor;
  int32_t UseVertexSpecularColor;
  int32_t VertexAlphaSemiTransparent;
  Vector3F MaxPosition;
  Vector3F MinPosition;
  int32_t TriangleListCount;
  ModelBaseTriangleList* TriangleLists;
  uint8_t Visible;
  uint8_t BackCulling;  // 0 none, 1 back faces, 2 front faces
  uint8_t ShapeFlag;
  uint8_t SemiTransparent;
  int32_t UVSetCount;
  int32_t UVUnitCount;
  int32_t FaceCount;
  int32_t VertexCount;
  int32_t VertexStride;  // 20 + 4 x UVSetCount x UVUnitCount
  ModelBaseMeshVertex* Vertices;
  int32_t VerticesOwned;
  int32_t FaceFill;
  ModelBaseMeshFace* Faces;
  int32_t MeshSaveValues[4];
};

struct ModelMaterialLayer {
  int32_t LayerReserved[2];
  int32_t Texture;
  int32_t LayerValue;
};
static_assert(sizeof(ModelMaterialLayer) == 16);

struct ModelBaseMaterial {
  char* NameA;
  WCHAR* NameW;
  int32_t Type;
  ColorF DiffuseColor;
  ColorF AmbientColor;
  ColorF SpecularColor;
  ColorF EmissiveColor;
  float SpecularPower;
  float TypeParameters[4];
  int32_t DiffuseLayerCount;
  ModelMaterialLayer DiffuseLayers[8];
  int32_t SpecularLayerCount;
  ModelMaterialLayer SpecularLayers[8];
  int32_t NormalLayerCount;
  ModelMaterialLayer NormalLayers[8];
  int32_t DiffuseGradationTexture;  // texture indices, -1 none
  int32_t SpecularGradationTexture;
  int32_t SphereMapTexture;
  int32_t DiffuseGradationBlendType;
  int32_t SpecularGradationBlendType;
  int32_t SphereMapBlendType;
  float OutlineWidth;
  float OutlineDotWidth;
  ColorF OutlineColor;
  int32_t AlphaTestEnable;
  int32_t AlphaTestMode;
  int32_t AlphaTestParameter;
  int32_t DrawBlendMode;
  int32_t DrawBlendParameter;
  int32_t DrawAddColor[3];
  int32_t DrawAddColorSpare;
  int32_t MaterialSaveValues[4];
};

struct ModelBaseTexture {
  int32_t NameOwned;
  char* NameA;
  WCHAR* NameW;
  int32_t AlphaFilePathOwned;
  char* AlphaFilePathA;
  WCHAR* AlphaFilePathW;
  void* AlphaImage;
  int32_t AlphaImageSize;
  int32_t ColorFilePathOwned;
  char* ColorFilePathA;
  WCHAR* ColorFilePathW;
  void* ColorImage;
  int32_t ColorImageSize;
  int32_t Width;
  int32_t Height;
  int32_t SemiTransparent;
  int32_t BumpImageFlag;
  float BumpImageNextPixelLength;
  int32_t GraphHandle;
  int32_t FallbackUsed;
  int32_t UserGraphSet;
  int32_t UserGraphHandle;
  int32_t UserGraphWidth;
  int32_t UserGraphHeight;
  int32_t UserGraphSemiTransparent;
  int32_t AddressModeU;
  int32_t AddressModeV;
  float ScaleU;
  float ScaleV;
  int32_t FilterMode;
  int32_t ReverseFlag;
  int32_t ZeroAlphaBmpAsXrgb;
  int32_t TextureSaveValues[2];
};

// Kept, copied and saved; the model core does not light with it.
struct ModelBaseLight {
  char* NameA;
  WCHAR* NameW;
  int32_t Index;
  int32_t FrameIndex;
  int32_t Setting;
  ColorF Colors[3];
  float Parameters[7];
  int32_t LightSaveValues[2];
};

struct ModelBaseSkinBone {
  Matrix34T ModelLocalMatrix;  // model space into the bone's space at rest
  int32_t TranslationOnly;
  int32_t BoneFrame;
  int32_t UserCount;
  ModelBaseSkinBoneUser* Users;
};
struct ModelBaseSkinBoneUser {
  int32_t FrameIndex;
  int32_t UseSkinBoneIndex;  // the bone's position in that frame's UseSkinBones
};

struct ModelBaseTriangleList {
  ModelBaseMesh* Container;
  uint16_t VertexType;    // 0 rigid (32 bytes), 1 four bones (48), 2 eight bones (64), 3 free
  uint16_t VertexStride;  // type 3: (8 x MaxBoneBlendCount + 47) cut to a multiple of 16
  int32_t VertexCount;
  int32_t MaxBoneBlendCount;
  int32_t UseBoneCount;
  int32_t UseBone[KV_MODEL_LIST_BONE_MAX];  // -1 past UseBoneCount
  int32_t* MeshVertexIndices;
  int32_t MeshVertexIndicesOwned;
  void* VertexData;
  int32_t VertexDataOwned;
  uint16_t IndexCount;
  uint16_t* Indices;
  uint16_t OutlineIndexCount;
  uint16_t* OutlineIndices;
  int32_t BatchDrawCount;
  // The back end's part: its CPU-side vertex copies and vertex buffer.
  void* BackendTempVertices;
  void* BackendVertexBuffer;
};

struct ModelBaseShape {
  ModelBaseFrame* Container;
  char* NameA;
  WCHAR* NameW;
  int32_t ShapeMeshCount;
  ModelBaseShapeMesh* ShapeMeshes;
};
struct ModelBaseShapeMesh {
  ModelBaseMesh* TargetMesh;
  int32_t VertexCount;
  ModelBaseShapeVertex* Vertices;
  int32_t VerticesOwned;
};
struct ModelBaseShapeVertex {
  int32_t TargetMeshVertex;
  Vector3F Position;  // offsets
  Vector3F Normal;
};
static_assert(sizeof(ModelBaseShapeVertex) == 28);

struct ModelBasePhysicsBody {
  int32_t Index;
  char* NameA;
  WCHAR* NameW;
  ModelBaseFrame* Frame;
  int32_t CollisionGroup;  // 0-15
  int32_t CollisionMask;   // low 16 bits
  int32_t ShapeType;       // 0 sphere, 1 box, 2 capsule
  Vector3F ShapeSize;
  Vector3F Position;
  Vector3F Rotation;
  float Mass;
  float LinearDamping;
  float AngularDamping;
  float Restitution;
  float Friction;
  int32_t Mode;  // 0 follows its frame, else simulated
  int32_t BodySaveValue;  // frame-bound: a simulated body that never drives its frame
};
struct ModelBasePhysicsJoint {
  int32_t Index;
  char* NameA;
  WCHAR* NameW;
  ModelBasePhysicsBody* BodyA;
  ModelBasePhysicsBody* BodyB;
  Vector3F Position;
  Vector3F Rotation;
  Vector3F TranslationLowerLimit;
  Vector3F TranslationUpperLimit;
  Vector3F RotationLowerLimit;
  Vector3F RotationUpperLimit;
  Vector3F TranslationSpring;
  Vector3F RotationSpring;
};

struct ModelBaseAnimSet {
  int32_t NameOwned;
  char* NameA;
  WCHAR* NameW;
  int32_t Index;
  float TotalTime;
  int32_t FrameAnimCount;
  ModelBaseAnim* FrameAnims;
  int32_t AdditiveFlag;
  int32_t MatrixBlendFlag;
  int32_t LoopFlag;
  int32_t AnimSetSaveValues[4];
};
struct ModelBaseAnim {
  ModelBaseAnimSet* AnimSet;
  ModelBaseFrame* Frame;
  int32_t FrameIndex;
  int32_t AnimParam1;
  int32_t AnimParam2;
  int32_t KeySetCount;
  ModelBaseAnimKeySet* KeySets;
  int32_t AnimSaveValues[2];
};
struct ModelBaseAnimKeySet {
  uint8_t Type;
  uint8_t DataType;
  uint8_t TimeType;  // 0 evenly spaced from StartTime, 1 a time per key
  int32_t ShapeIndex;
  int32_t KeyCount;
  float UnitTime;
  union {
    float StartTime;
    float* KeyTimes;
  };
  void* KeyValues;  // into AnimKeyData
  int32_t KeySetSaveValue;
};

// The back end's bookkeeping of a base's vertex buffers: per class a count
// and a chain of buffer blocks.
struct ModelBackendVertexBufferTable {
  int32_t Ready;
  int32_t Count[3][2][9];
  void* Chain[3][2][9];
};

// ===========================================================================
// The model base ("ModelBase", kind 13)
// ===========================================================================

struct ModelBaseHandleData {
  HandleHeader Header;
  void* DataBuffer;  // names, element arrays, strings, masks, animation data
  uint64_t DataSize;
  int32_t ModelCount;
  ModelHandleData* LastModel;
  ModelHandleData* FirstModel;
  int32_t BatchDrawEnabled;
  int32_t BatchDrawMaxCount;
  int32_t BatchDrawMatrixCount;  // FrameCount + SkinBoneCount
  int32_t HeaderReserved;
  int32_t MaterialNumberOrderFlag;
  WCHAR* Name;
  WCHAR* FilePath;
  WCHAR* Directory;
  int32_t ReferenceCount;  // models made from the base that still exist
  int32_t DrawChangeBitsSize;
  int32_t MatrixChangeBitsSize;
  uint32_t* DrawChangeBits;
  uint32_t* MatrixChangeBits;
  int32_t FrameCount;
  ModelBaseFrame* Frames;  // depth-first order
  int32_t TopFrameCount;
  ModelBaseFrame* FirstTopFrame;
  ModelBaseFrame* LastTopFrame;
  int32_t FrameSkinBonePointerCount;
  ModelBaseSkinBone** FrameSkinBonePointers;
  int32_t MaterialCount;
  ModelBaseMaterial* Materials;
  int32_t TextureCount;
  ModelBaseTexture* Textures;
  int32_t TexturesOwned;
  int32_t MeshCount;
  ModelBaseMesh* Meshes;
  int32_t LightCount;
  ModelBaseLight* Lights;
  Vector3F MaxPosition;
  Vector3F MinPosition;
  int32_t BoundsValid;
  int32_t SkinBoneCount;
  ModelBaseSkinBone* SkinBones;
  int32_t SkinBoneUserCount;
  ModelBaseSkinBoneUser* SkinBoneUsers;
  int32_t ShapeCount;
  ModelBaseShape* Shapes;
  int32_t ShapeMeshCount;
  ModelBaseShapeMesh* ShapeMeshes;
  int32_t ShapeVertexFill;
  ModelBaseShapeVertex* ShapeVertices;
  int32_t ShapeNormalPositionCount;
  int32_t ShapeRigidVertexCount;
  int32_t ShapeSkin4VertexCount;
  int32_t ShapeSkin8VertexCount;
  int32_t ShapeFreeVertexSize;
  int32_t PhysicsBodyCount;
  ModelBasePhysicsBody* PhysicsBodies;
  int32_t PhysicsJointCount;
  ModelBasePhysicsJoint* PhysicsJoints;
  int32_t TriangleListCount;
  ModelBaseTriangleList* TriangleLists;
  int32_t BatchMaxVertexCount;
  int32_t BatchMinVertexCount;
  int32_t BatchMaxIndexCount;
  int32_t BatchMinIndexCount;
  int32_t BatchMaxBoneCount;
  int32_t BatchMinBoneCount;
  int32_t RigidVertexFill;
  int32_t Skin4VertexFill;
  int32_t Skin8VertexFill;
  int32_t FreeVertexFill;
  int32_t PositionFill;
  int32_t NormalFill;
  int32_t MeshVertexFill;
  int32_t MeshFaceFill;
  int32_t TriangleListIndexFill;
  void* VertexBuffer;  // the second block: vertex-level arrays
  int32_t VertexBufferSize;
  void* RigidVertices;
  void* Skin4Vertices;
  void* Skin8Vertices;
  void* FreeVertices;
  ModelBasePosition* Positions;
  ModelBaseNormal* Normals;
  ModelBaseMeshVertex* MeshVertices;
  ModelBaseMeshFace* MeshFaces;
  int32_t* TriangleListVertexMeshIndex;
  float PhysicsGravity;
  int32_t TriangleListIndexFill16;
  uint16_t* TriangleListIndices;
  int32_t TriangleCount;
  int32_t TriangleListVertexCount;
  int32_t StringFillA;
  char* StringBufferA;
  int32_t StringFillW;
  WCHAR* StringBufferW;
  int32_t AnimKeyDataFill;
  void* AnimKeyData;
  int32_t AnimKeySetCount;
  ModelBaseAnimKeySet* AnimKeySets;
  int32_t AnimCount;
  ModelBaseAnim* Anims;
  int32_t AnimSetCount;
  ModelBaseAnimSet* AnimSets;
  ModelBaseAnim** FrameAnimTable;  // AnimSetCount x FrameCount, null where not animated
  ModelBackendVertexBufferTable BackendVertexBuffers;
  ModelAllocChain AllocChain;  // further blocks freed with the base
};
static_assert(offsetof(ModelBaseHandleData, Header) == 0);

// ===========================================================================
// Element records of a model instance
// ===========================================================================

// The visible flag, colour scales and opacity kept per model, frame and mesh.
struct DrawMaterialState {
  uint8_t Visible;
  uint8_t UseColorScale;
  ColorF Diffuse;
  ColorF Ambient;
  ColorF Specular;
  ColorF Emissive;
  float OpacityRate;
};

struct ModelShapePosition {
  Vector3F Position;
  Vector3F Normal;
};

struct ModelFrame {
  int32_t ModelHandle;
  ModelHandleData* Model;
  int32_t SiblingIndex;
  ModelBaseFrame* BaseFrame;
  ModelFrame* Parent;
  ModelFrame* FirstChild;
  ModelFrame* Prev;
  ModelFrame* Next;
  int32_t ChildCount;
  ModelFrame** Children;
  uint8_t UseUserLocalMatrix;
  ModelMatrixSlot UserLocalMatrix;
  uint8_t UseUserLocalWorldMatrix;
  ModelMatrixSlot UserLocalWorldMatrix;
  ChangeBitReference MatrixChangeRef;
  ModelMatrixSlot WorldMatrix;
  uint8_t WorldMatrixHasScale;
  uint8_t WorldMatrix4FUpToDate;
  Matrix4F WorldMatrix4F;
  int32_t TextureAddressTransformUsed;
  Matrix4F TextureAddressTransform;
  ModelMatrixSlot** SkinBoneMatrixPointers;
  uint8_t RefMeshUpToDate[4];
  ModelReferenceMesh* RefMeshes[4];
  uint8_t CollisionUpToDate;
  ModelCollisionInfo* CollisionInfo;
  ModelMesh* Meshes;
  struct ModelShape* Shapes;
  uint8_t ShapeChanged;
  ChangeBitReference DrawChangeRef;
  DrawMaterialState DrawMaterial;
  DrawMaterialState EffectiveDrawMaterial;
  uint8_t SemiTransparencyValid;
  uint8_t SemiTransparencyState;
};

struct ModelMaterial;
struct ModelTriangleList;

struct ModelMesh {
  ModelFrame* Container;
  ModelBaseMesh* BaseMesh;
  ModelMaterial* Material;
  ChangeBitReference DrawChangeRef;
  DrawMaterialState DrawMaterial;
  DrawMaterialState EffectiveDrawMaterial;
  uint8_t SemiTransparencyValid;
  uint8_t SemiTransparencyState;
  ModelShapePosition* ShapePositions;
  ModelTriangleList* TriangleLists;
  int32_t DrawBlendMode;       // -1: the material's
  int32_t DrawBlendParameter;  // -1: the material's
  uint8_t RefMeshLocalUpToDate;
  uint8_t RefMeshWorldUpToDate;
  ModelReferenceMesh* RefMeshLocal;
  ModelReferenceMesh* RefMeshWorld;
  uint8_t CollisionUpToDate;
  ModelCollisionInfo* CollisionInfo;
};

struct ModelMaterial {
  ModelBaseMaterial* BaseData;
  ColorF DiffuseColor;
  ColorF AmbientColor;
  ColorF SpecularColor;
  ColorF EmissiveColor;
  float SpecularPower;
  float TypeParameters[4];
  int32_t DiffuseLayerCount;
  ModelMaterialLayer DiffuseLayers[8];
  int32_t SpecularLayerCount;
  ModelMaterialLayer SpecularLayers[8];
  int32_t DiffuseGradationTexture;
  int32_t SpecularGradationTexture;
  int32_t SphereMapTexture;
  int32_t DiffuseGradationBlendType;
  int32_t SpecularGradationBlendType;
  int32_t SphereMapBlendType;
  float OutlineWidth;
  float OutlineDotWidth;
  ColorF OutlineColor;
  int32_t AlphaTestEnable;
  int32_t AlphaTestMode;
  int32_t AlphaTestParameter;
  int32_t DrawBlendMode;
  int32_t DrawBlendParameter;
  int32_t DrawAddColor[3];
  int32_t DrawAddColorSpare;
};

struct ModelTexture {
  ModelBaseTexture* BaseData;
  char* AlphaFilePathA;
  WCHAR* AlphaFilePathW;
  void* AlphaImage;
  int32_t AlphaImageSize;
  char* ColorFilePathA;
  WCHAR* ColorFilePathW;
  void* ColorImage;
  int32_t ColorImageSize;
  int32_t Width;
  int32_t Height;
  int32_t SemiTransparent;
  int32_t BumpImageFlag;
  float BumpImageNextPixelLength;
  int32_t UseOwnImage;  // the instance replaced the base texture with its own
  int32_t GraphHandle;  // its own graph, -1 while the base's is used
  int32_t FallbackUsed;
  int32_t UserGraphSet;
  int32_t UserGraphHandle;
  int32_t UserGraphWidth;
  int32_t UserGraphHeight;
  int32_t UserGraphSemiTransparent;
  int32_t AddressModeU;
  int32_t AddressModeV;
  float ScaleU;
  float ScaleV;
  int32_t FilterMode;
  int32_t ReverseFlag;
  int32_t ZeroAlphaBmpAsXrgb;
};

struct ModelTriangleList {
  ModelMesh* Mesh;
  ModelBaseTriangleList* BaseTriangleList;
  void* VertexData;           // shape-deformed copy, null for meshes without shapes
  void* BackendVertexBuffer;  // the back end's slot
};

struct ModelShape {
  ModelFrame* Frame;
  ModelBaseShape* BaseShape;
  int32_t ApplyType;
  float Rate;
};

// A reference mesh: a public copy of one element's triangles and vertices
// (whole model, frame or mesh), local or world, full or positions only. One
// tracked allocation: this header, the polygons, the vertices.
struct ModelReferencePolygon {
  uint16_t FrameIndex;
  uint16_t MeshIndex;      // in the base's mesh array
  uint16_t MaterialIndex;  // in the base's material array
  uint16_t Scope;          // 0 whole model, 1 frame or mesh
  int32_t VertexIndex[3];
  Vector3F MinPosition;
  Vector3F MaxPosition;
};
struct ModelReferenceVertex {
  Vector3F Position;
  Vector3F Normal;
  float UV[2][2];  // sets 0 and 1: u, v
  uint32_t DiffuseColor;
  uint32_t SpecularColor;
  int32_t DominantIndex;  // the frame's Index, or the skin bone of the largest weight
};
struct ModelReferenceMesh {
  int32_t PolygonCount;
  int32_t VertexCount;
  Vector3F MinPosition;
  Vector3F MaxPosition;
  ModelReferencePolygon* Polygons;
  ModelReferenceVertex* Vertices;
};
static_assert(sizeof(ModelReferencePolygon) == 44 && sizeof(ModelReferenceVertex) == 52);

// A uniform grid over the triangles of an element's world reference mesh:
// each cell lists the polygons whose boxes touch it.
struct ModelCollisionNode {
  ModelReferencePolygon* Polygon;
  ModelCollisionNode* Next;  // the next node of the same cell
};
struct ModelCollisionNodeBlock {
  int32_t Capacity;
  int32_t Used;
  ModelCollisionNode* Nodes;
  ModelCollisionNodeBlock* Next;
};
struct ModelCollisionInfo {
  int32_t DivisionX, DivisionY, DivisionZ;
  Vector3F MinPosition;
  Vector3F MaxPosition;
  Vector3F Size;
  Vector3F CellSize;
  Vector3F InverseCellSize;
  ModelCollisionNode** Cells;  // cell (x, y, z) at x + y * DivisionX + z * DivisionX * DivisionY
  ModelCollisionNodeBlock* FirstBlock;  // in the same allocation
  ModelCollisionNodeBlock* LastBlock;
};

// A hit-test result: one polygon, and a list of them.
struct CollResultPolygon {
  int32_t hitFlag;
  Vector3F hitPosition;
  int32_t frameIndex;
  int32_t meshIndex;
  int32_t polygonIndex;
  int32_t materialIndex;
  Vector3F positions[3];
  Vector3F normal;
  float positionWeights[3];
  int32_t positionFrames[3];  // the dominant index of each vertex
};
struct CollResultList {
  int32_t hitCount;
  CollResultPolygon* polygons;  // null whenever hitCount is 0
};

// The physics glue's records (KvModelPhysics.cpp fills them beyond the
// pointers the model core sets). The Bullet objects are owned as each field
// says; a released world has all five world pointers null.
class btCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDiscreteDynamicsWorld;
class btCollisionShape;
class btRigidBody;
class btMotionState;
class btGeneric6DofSpringConstraint;

// Room for one Bullet transform (3x3 basis rows of four floats, then the
// origin), laid out and aligned as Bullet's own.
struct alignas(16) PhysicsTransformStorage {
  float Values[16];
};

// The glue's part of one rigid body.
struct PhysicsBodyObject {
  int32_t Skipped;                                // left out: no Bullet objects
  btCollisionShape* Shape;                        // owned by this record
  btRigidBody* RigidBody;                         // owned by the world once added
  PhysicsTransformStorage LocalTransform;         // L: the body relative to its frame or bone
  PhysicsTransformStorage InverseLocalTransform;  // L^-1
  btMotionState* MotionState;                     // deleted with its body by the world release
};
// The glue's part of one joint.
struct PhysicsJointObject {
  int32_t Skipped;
  btGeneric6DofSpringConstraint* Constraint;  // owned by the world once added
};

struct ModelPhysicsBody {
  ModelBasePhysicsBody* BaseBody;
  ModelFrame* Frame;
  PhysicsBodyObject Object;
};
struct ModelPhysicsJoint {
  ModelBasePhysicsJoint* BaseJoint;
  PhysicsJointObject Object;
};
struct ModelPhysicsWorld {
  btCollisionConfiguration* CollisionConfiguration;
  btCollisionDispatcher* Dispatcher;
  btBroadphaseInterface* Broadphase;
  btConstraintSolver* Solver;
  btDiscreteDynamicsWorld* DynamicsWorld;
};

// One animation attachment of a model.
struct ModelAttachSlot {
  uint8_t InUse;
  uint8_t ShapeAnimOff;
  int32_t SourceModel;
  int32_t AnimSetIndex;
  int32_t BoundFrameCount;
  ModelAnimInstance* Instance;
};
static_assert(sizeof(ModelAttachSlot) == 24);
// One frame's binding to one attachment: FrameAnimBindings[frame x capacity + slot].
struct ModelFrameAnimBinding {
  uint8_t Bound;
  float BlendRate;
  uint8_t UseFrameTime;
  float FrameTime;
  ModelFrameAnimState* State;
};
static_assert(sizeof(ModelFrameAnimBinding) == 24);

// ===========================================================================
// The model instance ("Model", kind 14)
// ===========================================================================

struct ModelHandleData {
  HandleHeader Header;
  void* DataBuffer;  // every per-instance array
  ModelHandleData* PrevModel;
  ModelHandleData* NextModel;
  int32_t BaseHandle;
  ModelBaseHandleData* BaseData;
  uint32_t* DrawChangeBits;
  uint32_t* MatrixChangeBits;
  int32_t DrawChangeBitsSize;
  int32_t MatrixChangeBitsSize;
  Vector3D Position;
  int32_t RotationKind;
  float RotationData[12];
  Vector3F Scale;
  ModelMatrixSlot UserMatrix;
  uint8_t UseUserMatrix;
  uint8_t IgnoreFrameRotation;
  uint8_t MatricesUpToDate;
  ModelMatrixSlot ModelMatrix;
  uint8_t ModelMatrixHasScale;
  ModelFrame* Frames;
  int32_t TopFrameCount;
  ModelFrame** TopFrames;
  ModelMatrixSlot** FrameSkinBoneMatrixPointers;
  ModelMatrixSlot* SkinBoneMatrices;
  Matrix34T* BatchDrawMatrices;
  ModelShapePosition* ShapePositions;
  uint8_t ShapeChanged;
  uint8_t ShapesOff;
  ModelPhysicsBody* PhysicsBodies;
  ModelPhysicsJoint* PhysicsJoints;
  int32_t PrioritizePhysicsOverAnim;
  ModelTriangleList* TriangleLists;
  ModelMesh* Meshes;
  ModelShape* Shapes;
  ModelMaterial* Materials;
  ModelTexture* Textures;
  int32_t TexturesOwned;
  void* ShapeRigidVertices;
  void* ShapeSkin4Vertices;
  void* ShapeSkin8Vertices;
  void* ShapeFreeVertices;
  uint8_t RefMeshUpToDate[4];
  ModelReferenceMesh* RefMeshes[4];
  uint8_t CollisionUpToDate;
  ModelCollisionInfo* CollisionInfo;
  int32_t AttachedAnimCount;
  int32_t AttachSlotCapacity;
  ModelAttachSlot* AttachSlots;  // a block of its own
  ModelFrameAnimBinding* FrameAnimBindings;
  uint8_t AnimationsEvaluated;
  DrawMaterialState DrawMaterial;
  uint8_t SemiTransparencyValid;
  uint8_t SemiTransparencyState;
  uint8_t UsePremultipliedAlpha;
  int32_t CategoryHidden[3];
  int32_t UseZBuffer;
  int32_t WriteZBuffer;
  int32_t ZBufferCompareType;
  int32_t ZBias;
  uint8_t WireFrame;
  int32_t MaxAnisotropy;
  float PhysicsGravity;
  int32_t PhysicsResetFlag;  // set by a reset to the pose, cleared by the next step
  ModelPhysicsWorld PhysicsWorld;
  int32_t BatchCount;  // instances in BatchDrawMatrices waiting for the flush
};
static_assert(offsetof(ModelHandleData, Header) == 0);

// ===========================================================================
// Load settings
// ===========================================================================

// The application's file-read callbacks of a memory load, passed through to
// texture loading.
typedef int (*ModelFileReadFunction)(const char* path, void** data, int* size, void* userData);  // -1 on failure
typedef int (*ModelFileReleaseFunction)(void* data, void* userData);
struct ModelFileReadCallbacks {
  ModelFileReadFunction Read;
  ModelFileReleaseFunction Release;  // may be null
  void* UserData;
};

// The snapshot that travels with every load.
struct ModelLoadSettings {
  GraphLoadParams GraphParams;
  int32_t RecalcNormals;
  float SmoothingAngle;
  int32_t IgnoreScale;
  int32_t OptimizePositions;
  int32_t AddDegeneratePolygons;
  int32_t PhysicsMode;  // 0 baked at load, 1 none, other: simulated at run time
  int32_t PhysicsGravitySet;
  float PhysicsGravity;
  int32_t PhysicsSubsteps;    // 0-5
  int32_t PhysicsDoubleKeys;  // 0 or 1
  int32_t BatchDraw;
  int32_t MaxBonesPerList;  // 8-54
  int32_t TexturePathsOnly;
  int32_t IgnoreIK;
  Vector3F PhysicsWorldGravities[KV_MODEL_GRAVITY_SLOTS];
  int32_t AnimFilePathSet;
  WCHAR AnimFileName[KV_MODEL_ANIMFILE_UNITS];
  WCHAR AnimFileFolder[KV_MODEL_ANIMFILE_UNITS];
};

// What every loader receives.
struct ModelLoadSource {
  ModelLoadSettings Settings;
  const void* FileImage;  // the whole file, one zero byte after it
  int32_t FileSize;
  const WCHAR* FilePath;   // empty for memory images
  const WCHAR* ModelName;  // file name without folder and extension; empty for memory images
  const WCHAR* Folder;     // absolute folder, null for memory images
  const ModelFileReadCallbacks* FileCallbacks;  // null for files
};

// A user loader: a model base handle, or a negative value when the data are
// not its format.
typedef int (*ModelLoaderFunction)(const ModelLoadSource* source);

// ===========================================================================
// The model system
// ===========================================================================

struct ModelSystemState {
  uint8_t Initialized;
  int32_t FallbackTextureHandle;       // white, -1 until made
  int32_t FallbackBlackTextureHandle;  // black, 0 until first made, -1 once deleted
  int32_t ToonTextureHandles[2];
  void* DrawWorkBuffer;
  int32_t DrawWorkBufferCapacity;  // entries of three pointers
  void* CollisionWorkBuffer;
  uint64_t CollisionWorkBufferSize;
  ModelHandleData* BatchedDrawModel;
  int32_t SavedAddColor[3];

  // The live load settings (zero at start; the smoothing angle is set by
  // every start of the system). They outlive the system's end.
  int32_t RecalcNormals;
  float SmoothingAngle;
  int32_t IgnoreScale;
  int32_t OptimizePositions;
  int32_t AddDegeneratePolygons;
  int32_t PhysicsMode;
  int32_t PhysicsGravitySet;
  float PhysicsGravity;
  int32_t PhysicsSubsteps;
  int32_t PhysicsDoubleKeys;
  int32_t BatchDraw;
  int32_t MaxBonesPerList;  // 0 reads as 54
  int32_t TexturePathsOnly;
  int32_t IgnoreIK;
  Vector3F PhysicsWorldGravities[KV_MODEL_GRAVITY_SLOTS];
  int32_t AnimFilePathSet;
  WCHAR AnimFileName[KV_MODEL_ANIMFILE_UNITS];
  WCHAR AnimFileFolder[KV_MODEL_ANIMFILE_UNITS];
  // User loaders in registration order.
  int32_t LoaderCount;
  ModelLoaderFunction Loaders[KV_MODEL_LOADER_MAX];
  // Body-name words that keep rigid bodies out of load-time physics, read
  // live by the loaders.
  int32_t NoPhysicsWordCount;
  char NoPhysicsWordsA[KV_MODEL_NOPHYSICS_WORD_MAX][KV_MODEL_NOPHYSICS_WORD_UNITS];
  WCHAR NoPhysicsWordsW[KV_MODEL_NOPHYSICS_WORD_MAX][KV_MODEL_NOPHYSICS_WORD_UNITS];
  int32_t NoPhysicsNameMode;  // 0 or 1
  // Model drawing binds the user's shaders (nonzero), and the Direct3D 11
  // draw shader mode (1: one plain shader pair, no blending).
  int32_t UseUserShader;
  int32_t DrawShaderMode;
  // Which meshes model draws draw: 0 all, 1 semi-transparent only, 2 opaque
  // only; kept across restarts of the system.
  int32_t SemiTransparentDrawMode;
};
extern ModelSystemState ModelSystem;

// Starts the system: does nothing without a hardware device or with a user
// screen image. 0.
int MV1_InitializeModelSystem();
// Deletes all models, then all bases, and ends the system. 0.
int MV1_TerminateModelSystem();
int MV1_DeleteAllModels();
int MV1_DeleteAllModelBases();
// Flushes pending draws, then deletes a "Model" handle (deferred while
// asynchronous loading is on). 0, or -1 for anything but a live model.
int MV1_DeleteModel(int modelHandle);
struct LoadRequest;
// A new model on the same base (duplicate) or on a deep copy of it (clone):
// the new handle, loading until its job has run while asynchronous loading
// is on; -1 for anything but a live model or when the copy cannot be made.
int MV1_DuplicateModel(int sourceHandle);
int MV1_CloneModel(int sourceHandle);
// A deep copy of a base that shares nothing with it (textures decoded again
// from copies of their file bytes); the new base handle, or -1.
int MV1_CloneModelBase(int baseHandle, int async);
int MV1_DuplicateModelNow(int newHandle, int sourceHandle, int async);
int MV1_CloneModelNow(int newHandle, int sourceHandle, int async);
int MV1_DuplicateModelJob(LoadRequest* request);
int MV1_CloneModelJob(LoadRequest* request);
int MV1_NewModelHandle(int async);
// Bytes of one vertex of a triangle list: 32, 48 or 64 by bone kind, the
// list's own stride for free bones.
int MV1_TriangleListVertexBytes(const ModelBaseTriangleList* list);
// Floats per key of a key type (4, 3, 12 or 1; 0 for the types without values).
int MV1_KeyValueFloatCount(int keyType);
// The active back end's model shaders, made ready before a model is built. 0, or -1.
int MV1_PrepareModelShaders();
// A model of one frame, one material and one mesh from plain arrays (vertex
// records of 48 bytes: position, normal, diffuse and second colour bytes
// b, g, r, a, two coordinate pairs); texture graph -5 for none. The model
// handle, or -1.
int MV1CreateSimpleModel(const void* vertices, int vertexCount, const int32_t* indices, int indexCount,
                         const void* material, int textureGraph);
// Drops a base that a loader gives up (deferred while asynchronous loading
// is on); no flush.
int MV1_DiscardModelBase(int baseHandle);
int MV1_BeginModelDraw(ModelHandleData* model);
int MV1_EndModelDraw();
void MV1_InitModelBaseHandle(HandleHeader* record);
void MV1_InitModelHandle(HandleHeader* record);
// Terminate callbacks of kinds 13 and 14; a base still in use answers 1.
int MV1_TerminateModelBaseHandle(HandleHeader* record);
int MV1_TerminateModelHandle(HandleHeader* record);
// The record of a live handle of the kind, a pending load finished first;
// null while the system is down or for anything else.
ModelBaseHandleData* MV1_LookupModelBase(int handle);
// The record of a base whose load the caller itself runs: no wait for the
// pending load, which would be waiting on the caller.
ModelBaseHandleData* MV1_LookupLoadingModelBase(int handle);
ModelHandleData* MV1_LookupLoadingModel(int handle);
ModelHandleData* MV1_LookupModel(int handle);

// What deleting a model calls: detaching an animation slot (0, or -1 for a
// slot outside the capacity), freeing a reference mesh (frame and mesh -1
// for the whole model) and a collision grid.
int MV1_DetachAnimationSlot(ModelHandleData* model, int slot);
// Reference meshes of a model, a frame or a mesh (frame -1 and mesh -1: the
// model; mesh >= 0: that mesh of the frame, or of the model's mesh list when
// the frame index is out of range). 0, or -1 for a bad handle or index.
int MV1_SetupReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex);
int MV1_RefreshReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex);
// The header (all zero on failure); made on demand, not refreshed.
ModelReferenceMesh MV1_GetReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex);
int MV1_TerminateReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex);
// Collision grids of a model, frame or mesh (elements chosen as for
// reference meshes). Set-up refuses division counts below 1; a refresh of an
// element without a grid makes one of 32 x 8 x 32. 0, or -1.
int MV1_SetupCollisionInfo(int modelHandle, int frameIndex, int divisionX, int divisionY, int divisionZ,
                           int meshIndex);
int MV1_RefreshCollisionInfo(int modelHandle, int frameIndex, int meshIndex);
int MV1_TerminateCollisionInfo(int modelHandle, int frameIndex, int meshIndex);
// The wire view of a model in one colour (of the screen format): vertex
// normals of the given length, polygon edges and the model's collision grid
// cells, each when its flag is set. 0, or -1 for a bad handle.
int MV1_RenderModelDebug(int modelHandle, uint32_t color, int drawNormals, float normalLength, int drawPolygons,
                         int drawGrid);
// The shared scratch buffer of the hit tests, at least size bytes; null when
// it cannot grow.
void* MV1_ReserveCollisionWorkBuffer(uint64_t size);
// Hit tests against an element; an empty result on any failure. A grid that
// exists is used as it is (refresh it after moving the model).
CollResultPolygon MV1_CheckCollisionLine(int modelHandle, int frameIndex, Vector3F start, Vector3F end, int meshIndex);
CollResultList MV1_CheckCollisionLineArray(int modelHandle, int frameIndex, Vector3F start, Vector3F end,
                                           int meshIndex);
CollResultList MV1_CheckCollisionSphere(int modelHandle, int frameIndex, Vector3F centre, float radius, int meshIndex);
CollResultList MV1_CheckCollisionCapsule(int modelHandle, int frameIndex, Vector3F start, Vector3F end, float radius,
                                         int meshIndex);
CollResultList MV1_CheckCollisionTriangle(int modelHandle, int frameIndex, Vector3F a, Vector3F b, Vector3F c,
                                          int meshIndex);
// A copy of entry index, all zero outside the list.
CollResultPolygon MV1_GetCollisionResultPolygon(CollResultList list, int index);
// Frees the list's array; count 0 and pointer null after. 0.
int MV1_ReleaseCollResultList(CollResultList* list);

// Load settings: setters answer 0, or -1 when they refuse.
int MV1_CaptureLoadSettings(ModelLoadSettings* out);
int MV1_SetLoadModelRecalcNormals(int flag);
int MV1_SetLoadModelSmoothingAngle(float angle);
int MV1_SetLoadModelIgnoreScale(int flag);
int MV1_SetLoadModelOptimizePositions(int flag);
int MV1_SetLoadModelAddDegeneratePolygons(int flag);
int MV1_SetLoadModelPhysicsMode(int mode);
int MV1_SetLoadModelPhysicsGravity(float gravity);
float MV1_GetLoadModelPhysicsGravity();
int MV1_SetLoadModelPhysicsSubsteps(int substeps);
int MV1_SetLoadModelPhysicsDoubleKeys(unsigned int flag);
int MV1_SetLoadModelBatchDraw(int flag);
int MV1_SetLoadModelMaxBonesPerList(unsigned int count);
int MV1_SetLoadModelTextureLoad(int flag);
int MV1_SetLoadModelIgnoreIK(int flag);
int MV1_SetLoadModelNoPhysicsNameMode(unsigned int mode);
int MV1_SetLoadPhysicsWorldGravity(int slot, Vector3F gravity);
Vector3F MV1_GetLoadPhysicsWorldGravity(int slot);
// Extra motions for the PMD and PMX loads that follow: path is a folder and a
// base name without number or extension ("side/Miku_Hatsune" finds
// side/Miku_Hatsune000.vmd, 001 and on), searched before the model's own name.
// A .vmd path or a bare folder names no motion file (0 all the same); null clears.
int MV1_SetLoadModelAnimationFilePath(const char* path);
int MV1_SetLoadModelAnimationFilePathWithLength(const char* path, int length);
int MV1_SetLoadModelAnimationFilePathW(const WCHAR* path);
int MV1_AddModelLoader(ModelLoaderFunction loader);
int MV1_RemoveModelLoader(ModelLoaderFunction loader);
int MV1_AddLoadModelNoPhysicsNameWord(const char* word);
int MV1_AddLoadModelNoPhysicsNameWordWithLength(const char* word, int length);
int MV1_AddLoadModelNoPhysicsNameWordW(const WCHAR* word);
int MV1_ClearNoPhysicsBodyNames();
int MV1_MatchNoPhysicsBodyName(const char* name, int pass);
int MV1_MatchNoPhysicsBodyNameW(const WCHAR* name, int pass);
// Splits a path into its folder (made absolute; the current directory when
// the path has no separator) and its file name without the last extension.
// Sizes in UTF-16 units. 0, or -1 when a part does not fit.
int MV1_SplitFolderAndName(const WCHAR* path, WCHAR* name, int nameUnits, WCHAR* folder, int folderUnits);

// ===========================================================================
// Attached animations (the records the matrix refresh reads)
// ===========================================================================

// Where a key set's evaluation stands.
struct ModelAnimKeyCursor {
  ModelBaseAnimKeySet* KeySet;
  int32_t KeyIndex;    // the last key at or before the current time
  int32_t ShapeIndex;  // shape-rate key sets: the bound frame's shape, -1 when none
  float ShapeValue;    // shape-rate key sets: the rate last evaluated
};

// Key flags of a frame's animation state.
constexpr int KV_ANIMKEY_TRANSLATE = 1;
constexpr int KV_ANIMKEY_SCALE = 2;
constexpr int KV_ANIMKEY_ROTATE = 4;
constexpr int KV_ANIMKEY_QUATERNION_T = 8;  // quaternion in transposed form
constexpr int KV_ANIMKEY_MATRIX = 16;
constexpr int KV_ANIMKEY_QUATERNION = 32;

// One frame's values of an attached animation, as last evaluated.
struct ModelFrameAnimState {
  int32_t KeyFlags;
  Vector3F Scale;
  Vector3F Translate;
  int32_t RotateOrder;
  Vector3F Rotate;
  QuaternionF Quaternion;
  Matrix34T KeyMatrix;
  uint8_t LocalMatrixCached;
  Matrix34T LocalMatrix;
  ModelBaseAnim* Anim;
  ModelFrame* Frame;  // the bound frame, null when none
  ModelAnimKeyCursor* KeyCursors;
  int32_t ShapeRateCount;
  float* ShapeRates;  // the rates this attachment gives the shapes
};

// One attachment's state: one block with its frame states, key cursors and
// shape rates.
struct ModelAnimInstance {
  ModelBaseAnimSet* AnimSet;
  uint8_t Evaluated;
  float Time;
  ModelFrameAnimState* FrameStates;  // AnimSet->FrameAnimCount of them
  int32_t SourceBase;                // the supplying base, when it is another model's
  uint8_t HoldsSourceBase;           // 1 while the attachment keeps that base alive
};

// ===========================================================================
// Reading, setting up and instancing bases
// ===========================================================================

// out = scale, pre-rotation, rotation, inverse post-rotation, extra XYZ
// rotation, translation (row vectors, first applied first). Each Euler
// rotation follows the rotation order; an order outside 0-5 applies none.
// Null pre, post or extra are left out. 0.
int ReadModel_BuildFrameMatrix(const Vector3F* preRotate, const Vector3F* rotate, const Vector3F* postRotate,
                               const Vector3F* scale, const Vector3F* translate, const Vector3F* extraRotate,
                               Matrix4F* out, int rotateOrder);

// The MV1 reader: a new "ModelBase" handle, or -1 (not MV1, or damaged).
int MV1_LoadMv1Image(const ModelLoadSource* source, int async);

// Loading models (a "Model" handle, or -1). The load runs at once or, in the
// asynchronous-load mode, on a load worker; the handle is valid at once.
// A PMD or PMX model takes its motions from the .vmd files named after it
// (model name + 000, 001, ... + ".vmd"; see MV1_SetLoadModelAnimationFilePath).
// A .vmd loaded on its own holds only its camera keys (a "Camera000" frame and
// its animation): its bone and face keys find no frames, so attaching its
// animation to another model with MV1_AttachAnimation moves nothing.
int MV1_LoadModel(const char* path);
int MV1_LoadModelWithLength(const char* path, int length);
int MV1_LoadModelW(const WCHAR* path);
// The image must stay valid until the load has run.
int MV1_LoadModelFromMemory(const void* image, int size, ModelFileReadFunction read,
                            ModelFileReleaseFunction release, void* userData);
int MV1_LoadModelWithSettingsW(const ModelLoadSettings* settings, const WCHAR* path, int async);
int MV1_LoadModelFromMemoryWithSettings(const ModelLoadSettings* settings, const void* image, int size,
                                        ModelFileReadFunction read, ModelFileReleaseFunction release,
                                        void* userData, int async);
// The load proper into an existing model handle; 0 or -1.
int MV1_LoadModelFileCore(const ModelLoadSettings* settings, int modelHandle, const WCHAR* path, const WCHAR* folder,
                          const WCHAR* name, int async);
int MV1_LoadModelImageCore(const ModelLoadSettings* settings, int modelHandle, const void* image, int size,
                           ModelFileReadFunction read, ModelFileReleaseFunction release, void* userData, int async);

// Base set-up after loading (none fails).
void MV1_SetupBaseInitialMatrices(ModelBaseHandleData* base);
void MV1_SetupBaseMeshTransparency(ModelBaseHandleData* base);
void MV1_SetupBaseBatchDrawInfo(ModelBaseHandleData* base);
// The first vertex of a list: its vertex block's start rounded up to 16 bytes.
uint8_t* MV1_TriangleListVertices(const ModelBaseTriangleList* list);
int MV1_FillTriangleListVertices(ModelBaseTriangleList* list);
int MV1_FillModelTriangleListVertices(ModelTriangleList* list);
void MV1_BuildOutlineTriangles(ModelBaseTriangleList* list);
// Tangents and binormals of the normal records a mesh names. 0, or -1.
int MV1_BuildMeshTangents(ModelBaseMesh* mesh);
// The same, for a mesh whose records all hold zero tangents and binormals
// still (they are not cleared first).
int MV1_BuildMeshTangentsFromZero(ModelBaseMesh* mesh);

// Makes an empty "Model" handle an instance of a base. 0, or -1.
int MV1MakeModel(int modelHandle, int baseHandle, int async);
// Brings the model and frame matrices up to date; skipPhysics leaves frames
// that physics drives alone while PrioritizePhysicsOverAnim is set.
void MV1_RefreshMatrices(ModelHandleData* model, uint8_t skipPhysics);
void MV1_EvaluateAttachedAnimations(ModelHandleData* model);
void MV1_RefreshSkinBoneMatrices(ModelHandleData* model, ModelFrame* frame);
// A local matrix from key values (always float). An order outside 0-5 gives
// an identity 3x3 part.
void MV1_MakeFrameLocalMatrix(Matrix34T* out, int keyFlags, const Vector3F* translate, const Vector3F* scale,
                              int rotateOrder, const Vector3F* preRotate, const Vector3F* rotate,
                              const Vector3F* postRotate, const QuaternionF* quaternion);
// A state's local matrix: its key matrix, or the matrix of its key values
// (cached until the next evaluation).
const Matrix34T* MV1_GetAnimStateLocalMatrix(ModelFrameAnimState* state, const ModelBaseFrame* frame);
// The blend of a frame's active animation states into a local matrix: the
// weighted differences from the rest pose, re-orthonormalised and scaled.
void MV1_BlendFrameLocalMatrix(Matrix34T* out, ModelFrame* frame, ModelFrameAnimBinding* const* active,
                               int activeCount);
// The base's box (computed once, from this model's pose) in model space; the
// maximum corner comes first, then the minimum (either may be null). 0, or -1.
int MV1_GetModelBoundingBox(int modelHandle, Vector3F* maxPosition, Vector3F* minPosition, int async);

// Steps of the model core that the reader and the refresh call: texture
// images, position optimisation, normal recomputation, animation evaluation.
int MV1_ReadTextureImages(void** colorImage, int* colorImageSize, void** alphaImage, int* alphaImageSize,
                          int* graphHandle, int* semiTransparent, int* fallbackUsed, char** colorPathRelativeA,
                          char** alphaPathRelativeA, WCHAR** colorPathRelativeW, WCHAR** alphaPathRelativeW,
                          const WCHAR* colorPath, const WCHAR* alphaPath, const WCHAR* baseFolder, int bumpFlag,
                          float bumpNextPixelLength, int reverse, int zeroAlphaAsXrgb,
                          const ModelFileReadCallbacks* callbacks, uint8_t useGivenImages, int keepOnDeleteAll,
                          int pathsOnly, int onLoadThread);
// Merges identical positions, then mesh vertices, then list vertices, of
// every frame with meshes (or of one frame). 0, or -1.
int MV1_OptimizeBasePositions(int baseHandle);
int MV1_OptimizeBaseFramePositions(int baseHandle, int frameIndex);
int MV1_Frame_MergeDuplicates(ModelBaseFrame* frame);
int MV1_RecomputeBaseNormals(int baseHandle, float smoothingAngle, int async);
// One frame of a base: 0 on success, -1 for a bad handle or index, a frame
// without meshes or a failure.
int MV1_RecomputeBaseFrameNormals(int baseHandle, int frameIndex, float smoothingAngle);
// 1 when done, 0 for a frame without meshes, -1 on failure (logged).
int MV1_Frame_RecomputeNormals(ModelBaseFrame* frame, float smoothingAngle);
// Frees the reference meshes and collision grids of every model of a base
// whose counts changed: they are built again on their next use.
void MV1_DropBaseGeometryCaches(ModelBaseHandleData* base);

// ===========================================================================
// Textures
// ===========================================================================

// The built-in white (84 bytes) and black (76 bytes) 8 x 8 TGA images.
extern const uint8_t FallbackTextureImage[84];
extern const uint8_t FallbackBlackTextureImage[76];
// Decodes a texture's colour and alpha image files into images of power-of-
// two sides and one size (a white colour image without colour bytes), with
// the height-map conversion and the half turn; 0, or -1 with both released.
int MV1CreateTextureColorBaseImage(BASEIMAGE* colorImage, BASEIMAGE* alphaImage, const void* colorFile, int colorSize,
                                   const void* alphaFile, int alphaSize, int bumpFlag, float bumpNextPixelLength,
                                   int reverse);
// Graphs made by the model texture rules (derived "_a" alpha, ".bin" retry,
// white fallback); a graph handle or -1.
int MV1_LoadTexture(const char* path);
int MV1_LoadTextureWithLength(const char* path, int length);
int MV1_LoadTextureW(const WCHAR* path, int async, int onLoadThread);
int MV1_LoadTextureNow(int graphHandle, const WCHAR* path, int onLoadThread);
struct LoadRequest;
int MV1_LoadTextureJob(LoadRequest* request);
// The toon gradations for the indices -1 (four steps) and -2 (a ramp), made
// on first use and again after their graph was deleted; -1 for other values.
int MV1_GetBuiltinToonTexture(int which);
int MV1_MakeToonGradationGraph();
// Makes the white and black fallback graphs that model drawing binds where a
// texture is missing.
int MV1_CreateFallbackTextures();
// Adding and deleting base textures (0 or -1).
int MV1_AddBaseTexture(int baseHandle, const WCHAR* name, const WCHAR* colorPath, const WCHAR* alphaPath,
                       int addressModeU, int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                       int reverse, int zeroAlphaAsXrgb, int noImage, int onLoadThread);
int MV1_AddModelTexture(int modelHandle, const char* name, const char* colorPath, const char* alphaPath,
                        int addressModeU, int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                        int reverse, int zeroAlphaAsXrgb);
int MV1_AddModelTextureWithLength(int modelHandle, const char* name, int nameLength, const char* colorPath,
                                  int colorPathLength, const char* alphaPath, int alphaPathLength, int addressModeU,
                                  int addressModeV, int filterMode, int bumpFlag, float bumpNextPixelLength,
                                  int reverse, int zeroAlphaAsXrgb);
int MV1_AddModelTextureFromGraph(int modelHandle, int graph, int semiTransparent, int addressModeU, int addressModeV,
                                 int filterMode);
int MV1_DeleteBaseTexture(int baseHandle, int index);
// A model's entry of a base texture as a new model starts it: the base's
// images, path texts and settings, no image of its own.
void MV1_InitModelTexture(ModelTexture* t, ModelBaseTexture* b);

// Texture properties: model forms report the texture in effect of the
// instance, Base forms that of the base.
int MV1_GetTextureCount(int model);
int MV1_GetTextureCountBase(int base);
const char* MV1_GetTextureName(int model, int index);
const WCHAR* MV1_GetTextureNameW(int model, int index);
const char* MV1_GetTextureNameBase(int base, int index);
const WCHAR* MV1_GetTextureNameBaseW(int base, int index);
const char* MV1_GetTextureColorFilePath(int model, int index);
const WCHAR* MV1_GetTextureColorFilePathW(int model, int index);
const WCHAR* MV1_GetTextureColorFilePathBaseW(int base, int index);
const char* MV1_GetTextureAlphaFilePath(int model, int index);
const WCHAR* MV1_GetTextureAlphaFilePathW(int model, int index);
const WCHAR* MV1_GetTextureAlphaFilePathBaseW(int base, int index);
#define KV_DECLARE_TEXTURE_INT(Name)               \
  int MV1_GetTexture##Name(int model, int index);  \
  int MV1_GetTexture##Name##Base(int base, int index);
KV_DECLARE_TEXTURE_INT(AddressModeU)
KV_DECLARE_TEXTURE_INT(AddressModeV)
KV_DECLARE_TEXTURE_INT(BumpImageFlag)
KV_DECLARE_TEXTURE_INT(SampleFilterMode)
KV_DECLARE_TEXTURE_INT(GraphHandle)
KV_DECLARE_TEXTURE_INT(Width)
KV_DECLARE_TEXTURE_INT(Height)
KV_DECLARE_TEXTURE_INT(SemiTransparencyState)
#undef KV_DECLARE_TEXTURE_INT
float MV1_GetTextureBumpImageNextPixelLength(int model, int index);
float MV1_GetTextureBumpImageNextPixelLengthBase(int base, int index);
int MV1_SetTextureAddressMode(int model, int index, int modeU, int modeV);
int MV1_SetTextureAddressModeBase(int base, int index, int modeU, int modeV);
int MV1_SetTextureSampleFilterMode(int model, int index, int mode);
int MV1_SetTextureSampleFilterModeBase(int base, int index, int mode);
int MV1_SetTextureColorFilePath(int model, int index, const char* path);
int MV1_SetTextureColorFilePathWithLength(int model, int index, const char* path, int length);
int MV1_SetTextureColorFilePathW(int model, int index, const WCHAR* path);
int MV1_SetTextureColorFilePathBaseW(int base, int index, const WCHAR* path);
int MV1_SetTextureAlphaFilePath(int model, int index, const char* path);
int MV1_SetTextureAlphaFilePathWithLength(int model, int index, const char* path, int length);
int MV1_SetTextureAlphaFilePathW(int model, int index, const WCHAR* path);
int MV1_SetTextureAlphaFilePathBaseW(int base, int index, const WCHAR* path);
int MV1_SetTextureBumpImageFlag(int model, int index, int flag);
int MV1_SetTextureBumpImageFlagBase(int base, int index, int flag);
int MV1_SetTextureBumpImageNextPixelLength(int model, int index, float length);
int MV1_SetTextureBumpImageNextPixelLengthBase(int base, int index, float length);
// An application graph in place of the texture (-1 clears it); the graph
// stays the application's.
int MV1_SetTextureGraphHandle(int model, int index, int graph, int semiTransparent);
int MV1_SetTextureGraphHandleBase(int base, int index, int graph, int semiTransparent);
int MV1_SetModelTextureGraph(int model, int index, int graph, int semiTransparent);

// Material texture slots (texture indices, -1 none).
#define KV_DECLARE_MATERIAL_SLOT(Name)                                 \
  int MV1_GetMaterial##Name(int model, int index);                     \
  int MV1_GetMaterial##Name##Base(int base, int index);                \
  int MV1_SetMaterial##Name(int model, int index, int texture);        \
  int MV1_SetMaterial##Name##Base(int base, int index, int texture);
KV_DECLARE_MATERIAL_SLOT(DiffuseGradationTexture)
KV_DECLARE_MATERIAL_SLOT(SpecularGradationTexture)
KV_DECLARE_MATERIAL_SLOT(SphereMapTexture)
KV_DECLARE_MATERIAL_SLOT(DiffuseMapTexture)
KV_DECLARE_MATERIAL_SLOT(SubDiffuseMapTexture)
KV_DECLARE_MATERIAL_SLOT(SpecularMapTexture)
KV_DECLARE_MATERIAL_SLOT(NormalMapTexture)
#undef KV_DECLARE_MATERIAL_SLOT

// Model vertex buffers across the device's life.
int MV1_RebuildAllVertexBuffers(int flag);
int MV1_ReleaseAllVertexBuffers();
int MV1_RefreshVertexColorsFromMaterials(int modelHandle);
int MV1_RestoreAfterDeviceReset();
int MV1_EvaluateAttachedAnimation(ModelHandleData* model, int slot, ModelAnimInstance* instance);

// ===========================================================================
// Animation: key data, attachment, evaluation, settings and queries
// ===========================================================================

// The 16-bit key compression: minimum and unit codes and their values.
uint8_t MV1_EncodeKeyMinimum(float value);
uint8_t MV1_EncodeKeyUnit(float value);
float AnimKey16_DecodeMin(uint8_t code);
float AnimKey16_DecodeUnit(uint8_t code);

// The last key at or before t (0 before the first); fraction is t's place in
// the set's time (for the start of a search), start the previous index.
int MV1_FindAnimKeyIndex(const ModelBaseAnimKeySet* set, float t, float fraction, int start, uint8_t reseek);
// The key index and the rate towards the next key.
int MV1_FindAnimKeyAndRate(const ModelBaseAnimKeySet* set, float t, float* rate);
void QuaternionF_Slerp(const QuaternionF* q0, const QuaternionF* q1, float t, QuaternionF* out);

int MV1_GetAnimKeySetCount(int model);
int MV1_GetAnimKeySetType(int model, int keySet);
int MV1_GetAnimKeySetDataType(int model, int keySet);
int MV1_GetAnimKeySetTimeType(int model, int keySet);
int MV1_GetAnimKeySetKeyCount(int model, int keySet);
int MV1_GetAnimKeyIndexAtTime(int model, int keySet, float time);
float MV1_GetAnimKeyTime(int model, int keySet, int index);
float MV1_GetAnimKeyFlat(int model, int keySet, int index);
float MV1_GetAnimKeyFlatAtTime(int model, int keySet, float time);
float MV1_GetAnimKeyLinear(int model, int keySet, int index);
float MV1_GetAnimKeyLinearAtTime(int model, int keySet, float time);
Matrix4F MV1_GetAnimKeyMatrix(int model, int keySet, int index);
Matrix4F MV1_GetAnimKeyMatrixAtTime(int model, int keySet, float time);
QuaternionF MV1_GetAnimKeyQuaternion(int model, int keySet, int index);
QuaternionF MV1_GetAnimKeyQuaternionAtTime(int model, int keySet, float time);
Vector3F MV1_GetAnimKeyVector(int model, int keySet, int index);
Vector3F MV1_GetAnimKeyVectorAtTime(int model, int keySet, float time);

// Attachment. A negative source is the model itself (bound by position).
int MV1_AttachAnimation(int model, int animIndex, int sourceModel, int byName);
int MV1_DetachAnimation(int model, int slot);
ModelAnimInstance* MV1_NewAnimInstance(ModelBaseAnimSet* set);
ModelBaseAnimSet* MV1_FindBaseAnimSet(int baseHandle, const WCHAR* name, int index);
void MV1_SeekAttachedAnimationKeys(ModelHandleData* model, int slot, ModelAnimInstance* instance, uint8_t reseek);

// Settings of attached animations.
int MV1_SetAttachedAnimationBlendRate(int model, int slot, float rate);
int MV1_SetAttachedAnimationFrameBlendRate(int model, int slot, int frame, float rate, int subtree);
int MV1_SetAttachedAnimationTime(int model, int slot, float time);
int MV1_SetAttachedAnimationFrameTime(int model, int slot, int frame, float time, int subtree);
int MV1_SetAttachedAnimationUseShape(int model, int slot, int flag);
int MV1_SetAnimationSetNameW(int model, int set, const WCHAR* name);
int MV1_SetAnimationSetName(int model, int set, const char* name);
int MV1_SetAnimationSetNameWithLength(int model, int set, const char* name, int length);
int MV1_DuplicateWideName(const WCHAR* text, WCHAR** out);
int MV1_DuplicateNameAsNarrow(const WCHAR* text, char** out);

// Queries of animation sets and attachments.
int MV1_GetAnimationCount(int model);
const char* MV1_GetAnimationName(int model, int anim);
const WCHAR* MV1_GetAnimationNameW(int model, int anim);
int MV1_GetAnimationLoopFlag(int model, int anim);
float MV1_GetAnimationTotalTime(int model, int anim);
int MV1_GetAnimationTargetCount(int model, int anim);
int MV1_GetAnimationTargetFrame(int model, int anim, int target);
const char* MV1_GetAnimationTargetFrameName(int model, int anim, int target);
const WCHAR* MV1_GetAnimationTargetFrameNameW(int model, int anim, int target);
int MV1_GetAnimationTargetKeySetCount(int model, int anim, int target);
int MV1_GetAnimationTargetKeySet(int model, int anim, int target, int number);
int MV1_GetAnimationDataSize(int model, const WCHAR* name, int anim);
int MV1_GetAnimationIndex(int model, const char* name);
int MV1_GetAnimationIndexWithLength(int model, const char* name, int length);
int MV1_GetAnimationIndexW(int model, const WCHAR* name);
int MV1_GetAttachedAnimation(int model, int slot);
float MV1_GetAttachedTime(int model, int slot);
float MV1_GetAttachedTotalTime(int model, int slot);
int MV1_GetAttachedUseShapeFlag(int model, int slot);
float MV1_GetAttachedBlendRate(int model, int slot);
float MV1_GetAttachedBlendRateOfFrame(int model, int slot, int frame);
float MV1_GetAttachedTimeOfFrame(int model, int slot, int frame);
int MV1_GetAttachedTargetFrameCount(int model, int slot);
int MV1_GetAttachedTargetFrame(int model, int slot, int n);
int MV1_GetAttachedTargetIndexOfFrame(int model, int slot, int frame);
Matrix4F MV1_GetAttachedFrameLocalMatrix(int model, int slot, int frame);
Vector3F MV1_GetAttachedFrameLocalPosition(int model, int slot, int frame);

// Frame matrices and frame queries.
Matrix4F MV1_GetFrameCurrentMatrix(int model, int frame);
Matrix4D MV1_GetFrameCurrentMatrixD(int model, int frame);
Matrix4F MV1_GetFrameWorldMatrix(int model, int frame);
Matrix4D MV1_GetFrameWorldMatrixD(int model, int frame);
Matrix4F MV1_GetFrameDefaultMatrix(int model, int frame);
Matrix4D MV1_GetFrameDefaultMatrixD(int model, int frame);
ColorF MV1_GetDiffuseScale(int model);
ColorF MV1_GetAmbientScale(int model);
ColorF MV1_GetEmissiveScale(int model);
ColorF MV1_GetFrameDiffuseScale(int model, int frame);
ColorF MV1_GetFrameAmbientScale(int model, int frame);
ColorF MV1_GetFrameEmissiveScale(int model, int frame);
Vector3F MV1_GetFrameLocalBoxCentre(int model, int frame);
Vector3D MV1_GetFrameLocalBoxCentreD(int model, int frame);
int MV1_GetFrameDefaultVisible(int model, int frame);
int MV1_GetFrameChildCount(int model, int frame);
int MV1_GetFrameChildIndex(int model, int frame, int child);

// ===========================================================================
// Material properties (model forms work on the instance's copy, Base forms
// on the base; setters answer 0, also for an unchanged value, or -1)
// ===========================================================================

int MV1_GetBaseHandle(int model);
// The base's file path as the load was given it (empty for memory images)
// and its folder; null for a bad handle.
const WCHAR* MV1_GetFileName(int model);
const WCHAR* MV1_GetDirectory(int model);
// Kind 1: vertex buffer bytes; 2: string bytes (wide and narrow); 3: bytes of
// the animation records and keys. -1 for a bad handle or another kind.
int MV1_GetDataSize(int model, int kind);

// Equal UTF-16 texts (units up to the terminator, no folding); null equals nothing.
bool MV1_WideEqual(const WCHAR* a, const WCHAR* b);
// Narrow text (the given length, or terminated for -1) in the default narrow
// encoding converted to UTF-16 for the call: on the stack up to 496 units,
// else in a tracked block (-1 when that fails). Null is handed on as null.
template <typename F>
int MV1_WithWide(const char* text, int length, F call) {
  if (text == nullptr) return call(static_cast<const WCHAR*>(nullptr));
  const int64_t units = length >= 0 ? length : int64_t(Text_Length(GetNarrowEncoding(), text));
  const uint64_t bytes = 2 * uint64_t(units + 16);
  WCHAR stackBuffer[512];
  WCHAR* buffer = stackBuffer;
  if (units + 16 > 512) {
    buffer = static_cast<WCHAR*>(TrackedAlloc(bytes, "KvModel", __LINE__));
    if (buffer == nullptr) return -1;
  }
  if (Text_Convert(text, units, GetNarrowEncoding(), buffer, bytes, GetWideEncoding()) <= 0) buffer[0] = 0;
  const int result = call(static_cast<const WCHAR*>(buffer));
  if (buffer != stackBuffer) TrackedFree(buffer);
  return result;
}
// Draws what is queued before a draw-state value changes.
void MV1_FlushForDrawStateChange();
// Flags a mesh for a draw-state refresh and drops its cached
// semi-transparency with that of its frames and model.
void MV1_MarkMeshDrawChange(ModelMesh* mesh);
// Drops a cached mesh answer with those of its frames and model (nothing
// when the mesh's answer was not cached).
void MV1_InvalidateMeshSemiTransparency(ModelMesh* mesh);

#define KV_DECLARE_MATERIAL_COLOR(Name)                             \
  ColorF MV1_GetMaterial##Name(int model, int index);               \
  ColorF MV1_GetMaterial##Name##Base(int base, int index);          \
  int MV1_SetMaterial##Name(int model, int index, ColorF color);    \
  int MV1_SetMaterial##Name##Base(int base, int index, ColorF color);
KV_DECLARE_MATERIAL_COLOR(DiffuseColor)
KV_DECLARE_MATERIAL_COLOR(AmbientColor)
KV_DECLARE_MATERIAL_COLOR(SpecularColor)
KV_DECLARE_MATERIAL_COLOR(EmissiveColor)
KV_DECLARE_MATERIAL_COLOR(OutlineColor)
#undef KV_DECLARE_MATERIAL_COLOR
int MV1_SetMaterialOutlineColorAll(int model, ColorF color);

#define KV_DECLARE_MATERIAL_FLOAT(Name)                            \
  float MV1_GetMaterial##Name(int model, int index);               \
  float MV1_GetMaterial##Name##Base(int base, int index);          \
  int MV1_SetMaterial##Name(int model, int index, float value);    \
  int MV1_SetMaterial##Name##Base(int base, int index, float value);
KV_DECLARE_MATERIAL_FLOAT(SpecularPower)
KV_DECLARE_MATERIAL_FLOAT(OutlineWidth)
KV_DECLARE_MATERIAL_FLOAT(OutlineDotWidth)
#undef KV_DECLARE_MATERIAL_FLOAT
int MV1_SetMaterialOutlineWidthAll(int model, float width);
int MV1_SetMaterialOutlineDotWidthAll(int model, float width);

#define KV_DECLARE_MATERIAL_INT(Name)                              \
  int MV1_GetMaterial##Name(int model, int index);                 \
  int MV1_GetMaterial##Name##Base(int base, int index);            \
  int MV1_SetMaterial##Name(int model, int index, int value);      \
  int MV1_SetMaterial##Name##Base(int base, int index, int value); \
  int MV1_SetMaterial##Name##All(int model, int value);
KV_DECLARE_MATERIAL_INT(DiffuseGradationBlendType)
KV_DECLARE_MATERIAL_INT(SpecularGradationBlendType)
KV_DECLARE_MATERIAL_INT(SphereMapBlendType)
KV_DECLARE_MATERIAL_INT(DrawBlendMode)
KV_DECLARE_MATERIAL_INT(DrawBlendParameter)
#undef KV_DECLARE_MATERIAL_INT

int MV1_GetMaterialDrawAlphaTestEnable(int model, int index);
int MV1_GetMaterialDrawAlphaTestMode(int model, int index);
int MV1_GetMaterialDrawAlphaTestParameter(int model, int index);
int MV1_GetMaterialDrawAlphaTestEnableBase(int base, int index);
int MV1_GetMaterialDrawAlphaTestModeBase(int base, int index);
int MV1_GetMaterialDrawAlphaTestParameterBase(int base, int index);
int MV1_SetMaterialDrawAlphaTest(int model, int index, int enable, int mode, int parameter);
int MV1_SetMaterialDrawAlphaTestBase(int base, int index, int enable, int mode, int parameter);
int MV1_SetMaterialDrawAlphaTestAll(int model, int enable, int mode, int parameter);
// Null outputs are skipped; 0, or -1 with nothing written.
int MV1_GetMaterialDrawAddColor(int model, int index, int* red, int* green, int* blue);
int MV1_GetMaterialDrawAddColorBase(int base, int index, int* red, int* green, int* blue);
int MV1_SetMaterialDrawAddColor(int model, int index, int red, int green, int blue);
int MV1_SetMaterialDrawAddColorBase(int base, int index, int red, int green, int blue);
int MV1_SetMaterialDrawAddColorAll(int model, int red, int green, int blue);

// The type lives in the base only: the model forms act on the model's base.
int MV1_GetMaterialType(int model, int index);
int MV1_GetMaterialTypeBase(int base, int index);
int MV1_SetMaterialType(int model, int index, int type);
int MV1_SetMaterialTypeBase(int base, int index, int type);
int MV1_SetMaterialTypeAll(int model, int type);
// Type parameters as doubles: two for types 3 and 6, three for 4 and 7, one
// for 5 and 8, none otherwise.
int MV1_SetMaterialTypeParameter(int model, int index, ...);
int MV1_SetMaterialTypeParameterArgList(int model, int index, va_list args);
int MV1_SetMaterialTypeParameterAll(int model, ...);
int MV1_SetMaterialTypeParameterAllArgList(int model, va_list args);
int MV1_SetMaterialTypeParameterBaseArgList(int base, int index, va_list args);

int MV1_GetMaterialCount(int model);
int MV1_GetMaterialCountBase(int base);
// Text owned by the base; null on failure.
const char* MV1_GetMaterialName(int model, int index);
const WCHAR* MV1_GetMaterialNameW(int model, int index);
const char* MV1_GetMaterialNameBase(int base, int index);
const WCHAR* MV1_GetMaterialNameBaseW(int base, int index);
int MV1_GetMaterialNumberOrderFlag(int model);

// ===========================================================================
// Draw state of models, frames and meshes
// ===========================================================================

// Colour-scale operations: 1 when stored (marking ref unless null), 0 when
// the four components already had the same bits.
int DrawMaterialState_SetDiffuseScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale);
int DrawMaterialState_SetAmbientScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale);
int DrawMaterialState_SetSpecularScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale);
int DrawMaterialState_SetEmissiveScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale);
void DrawMaterialState_Combine(DrawMaterialState* effective, const DrawMaterialState* above,
                               const DrawMaterialState* own);
// Sets every draw change bit unless the model-wide bit is set already.
void MV1_MarkWholeModelDrawChange(ModelHandleData* model);
// Recomputes the effective states of the changed part of the tree that
// holds the frame (or the mesh's frame), or of the mesh alone.
void MV1_RefreshDrawMaterials(ModelFrame* frame, ModelMesh* mesh);
int MV1_MeshSemiTransparencyState(ModelHandleData* model, ModelMesh* mesh);
int MV1_FrameSemiTransparencyState(ModelHandleData* model, ModelFrame* frame);
// 0 opaque, 1 semi-transparent, -1 for a bad handle or index.
int MV1_GetMeshSemiTransparencyState(int model, int mesh);
int MV1_GetFrameSemiTransparencyState(int model, int frame);
int MV1_GetSemiTransparencyState(int model);

int MV1_SetDiffuseColorScale(int model, ColorF scale);
int MV1_SetAmbientColorScale(int model, ColorF scale);
int MV1_SetSpecularColorScale(int model, ColorF scale);
int MV1_SetEmissiveColorScale(int model, ColorF scale);
ColorF MV1_GetSpecularColorScale(int model);
// Clamped to 0..1.
int MV1_SetOpacityRate(int model, float rate);
float MV1_GetOpacityRate(int model);
// Stores the low byte of the flag.
int MV1_SetVisible(int model, int flag);
int MV1_GetVisible(int model);
// Frame own draw state; setters mark the frame's subtree.
int MV1_SetFrameDiffuseColorScale(int model, int frame, ColorF scale);
int MV1_SetFrameAmbientColorScale(int model, int frame, ColorF scale);
int MV1_SetFrameSpecularColorScale(int model, int frame, ColorF scale);
int MV1_SetFrameEmissiveColorScale(int model, int frame, ColorF scale);
ColorF MV1_GetFrameSpecularColorScale(int model, int frame);
// Not clamped.
int MV1_SetFrameOpacityRate(int model, int frame, float rate);
float MV1_GetFrameOpacityRate(int model, int frame);
int MV1_SetFrameVisible(int model, int frame, int flag);
int MV1_GetFrameVisible(int model, int frame);

// ===========================================================================
// Placement (setters store and mark; matrix and frame-position getters
// refresh first)
// ===========================================================================

int MV1_SetPosition(int model, Vector3F position);
int MV1_SetPositionD(int model, Vector3D position);
Vector3F MV1_GetPosition(int model);
Vector3D MV1_GetPositionD(int model);
// Angles about x, then y, then z.
int MV1_SetRotationXYZ(int model, Vector3F angles);
Vector3F MV1_GetRotationXYZ(int model);
// Turns the model about y only, to face direction (its y ignored): the y angle
// becomes offset - atan2(z, x) - pi/2, so a model whose front is -z faces the
// direction with offset 0; offset (radians) is added for models made facing
// another way (pi for a front of +z).
int MV1_SetRotationYFromDirection(int model, Vector3F direction, float offset);
int MV1_SetRotationZYAxes(int model, Vector3F zAxis, Vector3F upAxis, float twist);
Vector3F MV1_GetRotationZAxis(int model);
Vector3F MV1_GetRotationUpAxis(int model);
float MV1_GetRotationZAxisTwist(int model);
// The 3x3 part only.
int MV1_SetRotationMatrix(int model, Matrix4F matrix);
Matrix4F MV1_GetRotationMatrix(int model);
int MV1_SetScale(int model, Vector3F scale);
Vector3F MV1_GetScale(int model);
// A placement matrix replacing position, rotation and scale; the identity
// switches back to them.
int MV1_SetMatrix(int model, Matrix4F matrix);
int MV1_SetMatrixD(int model, Matrix4D matrix);
Matrix4F MV1_GetMatrix(int model);
Matrix4D MV1_GetMatrixD(int model);
Matrix4F MV1_GetLocalWorldMatrix(int model);
Matrix4D MV1_GetLocalWorldMatrixD(int model);
Vector3F MV1_GetFramePosition(int model, int frame);
Vector3D MV1_GetFramePositionD(int model, int frame);
int MV1_SetIgnoreFrameRotation(int model, int flag);
int MV1_GetIgnoreFrameRotation(int model);
int MV1_SetFrameUserLocalMatrix(int model, int frame, Matrix4F matrix);
int MV1_SetFrameUserLocalMatrixD(int model, int frame, Matrix4D matrix);
int MV1_SetFrameUserLocalWorldMatrix(int model, int frame, Matrix4F matrix);
int MV1_SetFrameUserLocalWorldMatrixD(int model, int frame, Matrix4D matrix);
int MV1_ResetFrameUserLocalMatrix(int model, int frame);
int MV1_ResetFrameUserLocalWorldMatrix(int model, int frame);
int MV1_SetTextureSampleFilterMode(int model, int texture, int mode);
int MV1_SetSampleFilterMode(int model, int mode);
// 0 draws every mesh, 1 only semi-transparent ones, 2 only opaque ones.
int MV1_SetSemiTransparentDrawMode(int mode);

// ===========================================================================
// Physics entry points (models whose base has rigid bodies; the rest answer 0
// and change nothing)
// ===========================================================================

struct LoadRequest;
// A step of the given milliseconds, as a queued job while asynchronous
// loading is on.
int MV1_CalculatePhysics(int model, float milliseconds);
int MV1_CalculatePhysicsWithMode(int model, float milliseconds, int async);
int MV1_CalculatePhysicsJob(LoadRequest* request);
int MV1_CalculatePhysicsNow(int model, float milliseconds, int fromJob);
int MV1_ResetPhysicsState(int model);
int MV1_SetPhysicsWorldGravity(int model, Vector3F gravity);
int MV1_SetPrioritizePhysicsOverAnimation(int model, int flag);

// ===========================================================================
// Drawing models (0, or -1 for a bad handle or index)
// ===========================================================================

// The whole model: appended to its batch when the base batches, else drawn
// culled per frame, opaque meshes first (or in material order).
int MV1_RenderModel(int model);
// -1 also when the frame's box lies outside the view.
int MV1_RenderFrame(int model, int frame);
int MV1_RenderMesh(int model, int mesh);
int MV1_RenderTriangleList(int model, int list);
// Draws one model now, with its pending batch; the model system must be up.
int MV1_DrawModelMeshes(ModelHandleData* model);
// Room in the draw work buffer for three lists of the given count.
int MV1_ReserveDrawMeshLists(int count);

// ===========================================================================
// Frames: queries and settings (frame index as in the base's frame array)
// ===========================================================================

int MV1_GetFrameCount(int model);
const char* MV1_GetFrameName(int model, int frame);
const WCHAR* MV1_GetFrameNameW(int model, int frame);
// The name's length in units; copied with its terminator when buffer is not null.
int MV1_CopyFrameName(int model, int frame, char* buffer);
int MV1_CopyFrameNameW(int model, int frame, WCHAR* buffer);
// -2 for a top frame.
int MV1_GetFrameParent(int model, int frame);
int MV1_GetFrameMeshCount(int model, int frame);
// The model-wide index of the frame's mesh n.
int MV1_GetFrameMesh(int model, int frame, int n);
int MV1_GetFrameVertexCount(int model, int frame);
int MV1_GetFrameTriangleCount(int model, int frame);
Vector3F MV1_GetFrameMaxVertexLocalPosition(int model, int frame);
Vector3D MV1_GetFrameMaxVertexLocalPositionD(int model, int frame);
Vector3F MV1_GetFrameMinVertexLocalPosition(int model, int frame);
Vector3D MV1_GetFrameMinVertexLocalPositionD(int model, int frame);
int MV1_GetLightCount(int model);
// The visibility models made later give the frame; existing models keep theirs.
int MV1_SetFrameDefaultVisible(int model, int frame, int flag);
// Texture coordinates are rotated about the centre, translated, then scaled.
int MV1_SetFrameTextureAddressTransform(int model, int frame, float translateU, float translateV, float scaleU,
                                        float scaleV, float centreU, float centreV, float rotation);
int MV1_SetFrameTextureAddressTransformMatrix(int model, int frame, Matrix4F matrix);
int MV1_ResetFrameTextureAddressTransform(int model, int frame);

// Searches by name: the index, -2 when nothing matches, -1 on failure.
int MV1_SearchFrame(int model, const char* name);
int MV1_SearchFrameWithLength(int model, const char* name, int length);
int MV1_SearchFrameW(int model, const WCHAR* name);
// Parent -1 searches the top frames, else the parent's whole subtree.
int MV1_SearchFrameChild(int model, int parent, const char* name);
int MV1_SearchFrameChildWithLength(int model, int parent, const char* name, int length);
int MV1_SearchFrameChildW(int model, int parent, const WCHAR* name);
int MV1_SearchShape(int model, const char* name);
int MV1_SearchShapeWithLength(int model, const char* name, int length);
int MV1_SearchShapeW(int model, const WCHAR* name);
int MV1_SearchShapeBaseW(int base, const WCHAR* name);

// ===========================================================================
// Shapes and triangle lists
// ===========================================================================

int MV1_GetShapeCount(int model);
int MV1_GetShapeCountBase(int base);
const char* MV1_GetShapeName(int model, int shape);
const char* MV1_GetShapeNameBase(int base, int shape);
const WCHAR* MV1_GetShapeNameW(int model, int shape);
const WCHAR* MV1_GetShapeNameBaseW(int base, int shape);
int MV1_GetShapeTargetMeshCount(int model, int shape);
int MV1_GetShapeTargetMeshCountBase(int base, int shape);
int MV1_GetShapeTargetMesh(int model, int shape, int n);
int MV1_GetShapeTargetMeshBase(int base, int shape, int n);
float MV1_GetShapeRate(int model, int shape);
// Apply type 0 adds the rate to the attached animations' values, 1 applies
// the rate alone, anything else applies nothing.
int MV1_SetShapeRate(int model, int shape, float rate, int applyType);
float MV1_GetShapeApplyRate(int model, int shape);
int MV1_GetTriangleListCount(int model);
int MV1_GetTriangleListPolygonCount(int model, int list);
int MV1_GetTriangleListVertexCount(int model, int list);
// 0-3, plus 4 when the list's material has normal maps.
int MV1_GetTriangleListVertexType(int model, int list);
int MV1_GetTriangleListMaterial(int model, int list);
int MV1_GetTriangleListBoneFrameCount(int model, int list);
int MV1_GetTriangleListBoneFrame(int model, int list, int n);
int MV1_GetTriangleListLocalWorldMatrixCount(int model, int list);
// The zero matrix on failure, also for a slot at or beyond the used count or
// an empty slot.
Matrix4F MV1_GetTriangleListLocalWorldMatrix(int model, int list, int n);
// The stored positions of the polygon's three vertices; the weights (three
// vertices of four) for four-weight lists only. 3, or -1.
int MV1_GetTriangleListPolygonVertexPositions(int model, int list, int polygon, Vector3F* positions, float* weights);

// ===========================================================================
// Model-wide draw settings (0, or -1 for a bad handle)
// ===========================================================================

int MV1_SetUsePremultipliedAlpha(int model, int flag);
int MV1_GetUsePremultipliedAlpha(int model);
int MV1_SetUseZBuffer(int model, int flag);
int MV1_SetWriteZBuffer(int model, int flag);
// 1 never ... 8 always, as the device comparison functions.
int MV1_SetZBufferCompareType(int model, int type);
int MV1_SetZBias(int model, int bias);
int MV1_SetWireFrameDraw(int model, int flag);
int MV1_SetMaxAnisotropy(int model, int value);
// Categories 0 faces, 1 outlines without user shaders, 2 outlines with them.
int MV1_SetMeshCategoryVisible(int model, int category, int flag);
int MV1_GetMeshCategoryVisible(int model, int category);
int MV1_SetUseShapes(int model, int flag);
int MV1_SetUseVertexDiffuseColor(int model, int flag);
int MV1_SetUseVertexSpecularColor(int model, int flag);
int MV1_SetUseUserShader(int flag);
int MV1_SetDrawShaderMode(int mode);

// ===========================================================================
// Mesh accessors (model, mesh index as in the base's mesh array)
// ===========================================================================

int MV1_GetMeshCount(int model);
int MV1_GetMeshMaterial(int model, int mesh);
int MV1_GetMeshTriangleListCount(int model, int mesh);
// Index in the base's triangle lists of the mesh's list n.
int MV1_GetMeshTriangleList(int model, int mesh, int n);
int MV1_GetMeshTriangleCount(int model, int mesh);
int MV1_GetMeshVertexCount(int model, int mesh);
// The mesh's local bounding box as the model bounding box left it; (-1, -1, -1) on failure.
Vector3F MV1_GetMeshMaxPosition(int model, int mesh);
Vector3F MV1_GetMeshMinPosition(int model, int mesh);
int MV1_GetMeshVisible(int model, int mesh);
int MV1_SetMeshVisible(int model, int mesh, int flag);
int MV1_SetMeshDiffuseColorScale(int model, int mesh, ColorF scale);
int MV1_SetMeshAmbientColorScale(int model, int mesh, ColorF scale);
int MV1_SetMeshSpecularColorScale(int model, int mesh, ColorF scale);
int MV1_SetMeshEmissiveColorScale(int model, int mesh, ColorF scale);
ColorF MV1_GetMeshDiffuseColorScale(int model, int mesh);
ColorF MV1_GetMeshAmbientColorScale(int model, int mesh);
ColorF MV1_GetMeshSpecularColorScale(int model, int mesh);
ColorF MV1_GetMeshEmissiveColorScale(int model, int mesh);
// Not clamped.
int MV1_SetMeshOpacityRate(int model, int mesh, float rate);
float MV1_GetMeshOpacityRate(int model, int mesh);
// -1 hands the value back to the material.
int MV1_SetMeshDrawBlendMode(int model, int mesh, int mode);
int MV1_SetMeshDrawBlendParameter(int model, int mesh, int parameter);
int MV1_GetMeshDrawBlendMode(int model, int mesh);
int MV1_GetMeshDrawBlendParameter(int model, int mesh);
// Settings kept in the base mesh, shared by every model of the base.
int MV1_GetMeshDefaultVisible(int model, int mesh);
int MV1_SetMeshDefaultVisible(int model, int mesh, int flag);
int MV1_GetMeshBackCulling(int model, int mesh);
int MV1_SetMeshBackCulling(int model, int mesh, int mode);
int MV1_GetMeshShapeFlag(int model, int mesh);
int MV1_GetMeshShapeFlagBase(int base, int mesh);
int MV1_GetMeshUseVertexDiffuseColor(int model, int mesh);
int MV1_GetMeshUseVertexDiffuseColorBase(int base, int mesh);
int MV1_GetMeshUseVertexSpecularColor(int model, int mesh);
int MV1_GetMeshUseVertexSpecularColorBase(int base, int mesh);
int MV1_SetMeshUseVertexDiffuseColor(int model, int mesh, int flag);
int MV1_SetMeshUseVertexDiffuseColorBase(int base, int mesh, int flag);
int MV1_SetMeshUseVertexSpecularColor(int model, int mesh, int flag);
int MV1_SetMeshUseVertexSpecularColorBase(int base, int mesh, int flag);
