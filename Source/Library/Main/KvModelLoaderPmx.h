// Korvan: the PMX reader's file records, the working records of bones, IKs
// and rigid bodies that the PMX and PMD readers keep beside their ReadModel,
// the bone-matrix routine, and the morph mesh split both readers share.
#pragma once

#include <cstdint>

#include "KvModelReadModel.h"

constexpr int KV_PMX_NAME_UNITS = 128;  // names: 127 characters and a terminator
constexpr int KV_PMX_PATH_UNITS = 512;  // texture paths: 511 characters and a terminator
constexpr int KV_PMX_IK_LINKS = 64;     // room of a bone's IK link table; 64 or more links are refused
constexpr int KV_PMX_MATERIALS_WITH_FACES = KV_READMODEL_MESH_MATERIALS;

// ------------------------------------------------------------- file records
struct PmxFileVertex {
  Vector3F Position;
  Vector3F Normal;
  float UV[2];
  float AddUV[4][4];
  uint8_t WeightType;
  int32_t Bones[4];  // -1 where the weight data names none
  float Weights[4];
  Vector3F SdefC;
  Vector3F SdefR0;
  Vector3F SdefR1;
  float EdgeScale;
};

struct PmxFileMaterial {
  WCHAR Name[KV_PMX_NAME_UNITS];
  ColorF Diffuse;
  Vector3F Specular;
  float Power;
  Vector3F Ambient;
  uint8_t DoubleSided;
  uint8_t GroundShadow;
  uint8_t SelfShadowMap;
  uint8_t SelfShadow;
  uint8_t Edge;
  ColorF EdgeColor;
  float EdgeSize;
  int32_t TextureIndex;
  int32_t SphereIndex;
  uint8_t SphereMode;
  uint8_t SharedToon;
  int32_t ToonIndex;
  int32_t FaceIndexCount;
};

struct PmxFileIkLink {
  int32_t Bone;
  uint8_t Limited;
  Vector3F LowerLimit;
  Vector3F UpperLimit;
};

// The IK part of a bone, as one block so that the IK record can point at it.
struct PmxFileIk {
  int32_t Target;
  int32_t LoopCount;
  float LimitAngle;
  int32_t LinkCount;
  PmxFileIkLink Links[KV_PMX_IK_LINKS];
};

struct PmxFileBone {
  WCHAR Name[KV_PMX_NAME_UNITS];
  Vector3F Position;
  int32_t Parent;
  int32_t Layer;
  uint8_t TailIsBone;
  uint8_t Rotatable;
  uint8_t Movable;
  uint8_t Visible;
  uint8_t Operable;
  uint8_t IK;
  uint8_t InheritRotation;
  uint8_t InheritTranslation;
  uint8_t FixedAxis;
  uint8_t LocalAxes;
  uint8_t AfterPhysics;
  uint8_t ExternalParent;
  Vector3F TailOffset;
  int32_t TailBone;
  int32_t InheritParent;
  float InheritRate;
  Vector3F FixedAxisVector;
  Vector3F LocalX;
  Vector3F LocalZ;
  int32_t ExternalParentKey;
  PmxFileIk Ik;
};

// One offset of any morph kind: the index (morph, vertex, bone or material),
// the material operation, and the values of the kind in file order.
struct PmxFileMorphOffset {
  int32_t Index;
  uint8_t Operation;
  float Values[28];
};

struct PmxFileMorph {
  WCHAR Name[KV_PMX_NAME_UNITS];
  uint8_t Panel;
  uint8_t Kind;
  int32_t OffsetCount;
  PmxFileMorphOffset* Offsets;
};

struct PmxFileRigidBody {
  WCHAR Name[KV_PMX_NAME_UNITS];
  int32_t Bone;
  uint8_t Group;
  uint16_t NoCollisionMask;
  uint8_t Shape;
  Vector3F Size;
  Vector3F Position;
  Vector3F Rotation;
  float Mass;
  float LinearDamping;
  float AngularDamping;
  float Restitution;
  float Friction;
  uint8_t PhysicsMode;
};

struct PmxFileJoint {
  WCHAR Name[KV_PMX_NAME_UNITS];
  uint8_t Kind;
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

// ---------------------------------------------------------- working records
struct VmdBoneKeySet;
struct VmdBoneKey;

// The fields both bone records share, in their order.
#define KV_LOADBONE_COMMON_HEAD                                                             \
  ReadModelAnim* MotionAnim;                                                                \
  ReadModelFrame* Frame;                                                                    \
  float* TranslateSamples;                                                                  \
  float* RotateSamples;                                                                     \
  float* PhysicsOffSamples;                                                                 \
  float* TranslateTimes;                                                                    \
  float* RotateTimes;                                                                       \
  Matrix4F* PhysicsMatrixSamples;                                                           \
  Matrix4F* MovedMatrixSamples;

#define KV_LOADBONE_COMMON_TAIL                                                             \
  Matrix4F LocalMatrix;                                                                     \
  int32_t MatrixDone;                                                                       \
  Matrix4F WorldMatrix;                                                                     \
  int32_t PhysicsFlag;                                                                      \
  Matrix4F PrePhysicsWorldMatrix;                                                           \
  Vector3F PoseTranslate;                                                                   \
  QuaternionF PoseRotate;                                                                   \
  float PhysicsOffWeight;                                                                   \
  Vector3F SavedTranslate;                                                                  \
  QuaternionF SavedRotate;                                                                  \
  Matrix4F SavedWorldMatrix;                                                                \
  Vector3F Position;                                                                        \
  Matrix4F IkLocalMatrix;                                                                   \
  QuaternionF WorkRotate;                                                                   \
  Vector3F RestTranslate;                                                                   \
  QuaternionF RestRotate;                                                                   \
  int32_t RigidBodyNumber;                                                                  \
  int32_t PhysicsAnimDone;                                                                  \
  VmdBoneKeySet* MotionTrack;                                                               \
  VmdBoneKey* KeyCursor;                                                                    \
  int32_t SampleCount; /* entries of the sample arrays */

struct PmxLoadBone {
  PmxFileBone* Source;
  KV_LOADBONE_COMMON_HEAD
  int32_t HasRigidBody;
  int32_t Inherits;
  int32_t IkDriven;
  int32_t OwnAnim;
  int32_t ParentDriven;
  KV_LOADBONE_COMMON_TAIL
};

struct PmxLoadIk {
  PmxFileIk* Ik;
  PmxLoadBone* IkBone;
  PmxLoadBone* TargetBone;
  PmxLoadIk* Prev;
  PmxLoadIk* Next;
};

struct PmxBakeBody {
  PmxFileRigidBody* FileBody;
  PmxLoadBone* Bone;
  uint8_t Centre;
  PhysicsBodyObject Object;
};

struct PmxBakeJoint {
  PmxFileJoint* FileJoint;
  PhysicsJointObject Object;
};

struct PmxBakePhysics {
  Vector3F Gravity;
  int32_t FrameCount;
  int32_t Loop;
  int32_t PassCount;
  int32_t SubstepExponent;
  int32_t BodyCount;
  PmxBakeBody* Bodies;
  int32_t JointCount;
  PmxBakeJoint* Joints;
  int32_t Built;
  ModelPhysicsWorld World;
};

// The PMD forms: the records point into the file image.
struct PmdLoadBone {
  const uint8_t* Source;  // the bone's 39-byte record
  KV_LOADBONE_COMMON_HEAD
  int32_t BoneType;
  int32_t HasRigidBody;
  int32_t IkDriven;
  int32_t OwnAnim;
  int32_t ParentDriven;
  int32_t Knee;
  KV_LOADBONE_COMMON_TAIL
};

struct PmdLoadIk {
  const uint8_t* Record;
  PmdLoadBone* IkBone;
  PmdLoadBone* TargetBone;
  uint16_t Knee;
  uint16_t Iterations;
  float LimitAngle;
  int32_t Unused;
  int32_t LinkCount;
  const uint8_t* Links;  // 16-bit bone numbers in the image
  PmdLoadIk* Prev;
  PmdLoadIk* Next;
};

struct PmdBakeBody {
  const uint8_t* FileBody;  // the 83-byte record
  char Name[21];
  uint16_t BoneNumber;
  PmdLoadBone* Bone;
  int32_t Shape;
  int32_t PhysicsType;
  uint8_t Centre;
  PhysicsBodyObject Object;
};

struct PmdBakeJoint {
  uint8_t Record[124];
  PhysicsJointObject Object;
};

struct PmdBakePhysics {
  Vector3F Gravity;
  int32_t FrameCount;
  int32_t Loop;
  int32_t PassCount;
  int32_t SubstepExponent;
  int32_t BodyCount;
  PmdBakeBody* Bodies;
  int32_t JointCount;
  PmdBakeJoint* Joints;
  int32_t Built;
  ModelPhysicsWorld World;
};

// The 83-byte PMD rigid-body record and the 124-byte PMD joint record in the
// PMX reader's file records (names left empty, values as in the file).
void ModelLoader_DecodePmdBody(const uint8_t* record, PmxFileRigidBody* out);
void ModelLoader_DecodePmdJoint(const uint8_t* record, PmxFileJoint* out);

void PmdLoadBone_UpdateMatrices(PmdLoadBone* bones, int count, int useRestPose, int skipIkDriven);
// The IK solver of PMD models: knee bones turn about x only, one way.
void PmdLoadIk_Solve(PmdLoadBone* bones, PmdLoadIk* ikList);
int VmdMotion_ApplyToPmd(int number, ReadModel* model, const void* image, int size, const char* name, int loop,
                         int noPhysics, PmdLoadBone* bones, int boneCount, PmdLoadIk* ikList, PmdBakePhysics* physics,
                         bool halfFrameKeys);
void ModelLoader_RunPmdMotions(const ModelLoadSource* source, ReadModel* model, PmdLoadBone* bones, int boneCount,
                               PmdLoadIk* ikList, PmdBakePhysics* physics);
int PmdBakePhysics_Setup(PmdBakePhysics* physics, int noPhysics);
void PmdBakePhysics_Step(PmdBakePhysics* physics, int halfFrame, int pass, int halfFrameKeys, int interpolate,
                         int substeps);
int PmdBakePhysics_IsBodyBoneDriven(PmdBakePhysics* physics, int body);
void PmdBakePhysics_Release(PmdBakePhysics* physics);

// The wide form of "ひざ" (knee bones' names contain it).
const WCHAR* ModelLoader_KneeBoneName();

// A new model base handle; -1 without a message when the image is not a
// PMD file, -1 with a message when it cannot be read.
int ModelLoader_ReadPmd(const ModelLoadSource* source, int async);
// Everything but the conversion, into an initialised ReadModel: 0, -1 with
// a message, -2 when the image is not a PMD file.
int ModelLoader_ReadPmdModel(const ModelLoadSource* source, ReadModel* model);

// Local and world matrices of the bones: from the rest pose or the pose,
// leaving IK-driven bones alone when skipIkDriven is set. Bones whose parent
// chain never reaches a top-level bone stay not done.
void PmxLoadBone_UpdateMatrices(PmxLoadBone* bones, int count, int useRestPose, int skipIkDriven);

// Inserts an IK record into the list ordered by key (its first link's bone
// number, 0 without links): before the first record whose key is not below.
template <typename Ik, typename Key>
void ModelLoader_InsertIk(Ik** head, Ik* ik, Key key) {
  const auto k = key(ik);
  if (*head == nullptr) {
    *head = ik;
    return;
  }
  Ik* at = *head;
  while (at->Next != nullptr && key(at) < k) at = at->Next;
  if (at->Next == nullptr && key(at) < k) {
    at->Next = ik;
    ik->Prev = at;
    return;
  }
  ik->Next = at;
  ik->Prev = at->Prev;
  if (at->Prev != nullptr) at->Prev->Next = ik;
  else *head = ik;
  at->Prev = ik;
}

// Little-endian reads of the readers.
inline uint16_t ModelLoader_U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ModelLoader_U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
float ModelLoader_F32(const uint8_t* p);

// A tracked copy of a wide text (empty for null); null when memory fails.
WCHAR* ModelLoader_CopyWide(const WCHAR* text);
// Whether two wide texts are equal (a null text equals nothing).
bool ModelLoader_WideEqual(const WCHAR* a, const WCHAR* b);

// The wide form of "センター" (the centre bone's name).
const WCHAR* ModelLoader_CentreBoneName();

// ------------------------------------------------------- morph mesh split
// The tables of one split: per main-mesh vertex, face and material slot its
// skin-mesh number (or -1), and per skin-mesh element its source.
struct MorphMeshSplit {
  int32_t* Block;  // the one tracked allocation behind the six tables
  int32_t* VertexNew;
  int32_t* VertexSource;
  int32_t* FaceNew;
  int32_t* FaceSource;
  int32_t* MaterialNew;
  int32_t* MaterialSource;
  ReadModelMesh* SkinMesh;
};

// Moves every face that touches one of the morph vertices, with the vertices
// it uses, into a new skin mesh on the frame (morph vertices first, numbered
// in list order). 0, or -1 after logging with the prefix. The caller frees
// the tables with ModelLoader_FreeMorphSplit in every case.
int ModelLoader_SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, int materialCount,
                               const int32_t* morphVertices, int morphVertexCount, const char16_t* prefix,
                               MorphMeshSplit* split);
void ModelLoader_FreeMorphSplit(MorphMeshSplit* split);

// The motion loop of the PMX reader: the motion files named after the
// motion file path of the settings and after the model, each baked into an
// animation set "Anim%03d" of the model. physics: null unless motions are
// baked with load-time physics.
void ModelLoader_RunPmxMotions(const ModelLoadSource* source, ReadModel* model, PmxLoadBone* bones, int boneCount,
                               PmxLoadIk* ikList, PmxBakePhysics* physics);

// The IK solver of the baking (cyclic coordinate descent with the links'
// angle limits) over the IK list; nothing for an empty list.
void PmxLoadIk_Solve(PmxLoadBone* bones, PmxLoadIk* ikList);
// An Euler angle clamped into a link's limits: reflected back into the range
// in the first half of the iterations, held at the limit after.
float PmxLoadIk_ClampAngle(float t, float lo, float hi, bool firstHalf);

// One motion image baked into the animation set of the given name: 0, or
// -1 after logging (what was added stays in the model).
int VmdMotion_ApplyToPmx(int number, ReadModel* model, const void* image, int size, const WCHAR* name, int loop,
                         int noPhysics, PmxLoadBone* bones, int boneCount, PmxLoadIk* ikList, PmxBakePhysics* physics,
                         bool halfFrameKeys);

// Load-time physics of the baking.
int PmxBakePhysics_Setup(PmxBakePhysics* physics, int noPhysics);
void PmxBakePhysics_Step(PmxBakePhysics* physics, int halfFrame, int pass, int halfFrameKeys, int interpolate,
                         int substeps);
int PmxBakePhysics_IsBodyBoneDriven(PmxBakePhysics* physics, int body);
void PmxBakePhysics_Release(PmxBakePhysics* physics);

// ------------------------------------------------------------------ reader
// A new model base handle; -1 without a message when the image is not a
// PMX file, -1 with a message when it cannot be read.
int ModelLoader_ReadPmx(const ModelLoadSource* source, int async);
// The reading alone (everything but the conversion), into an initialised
// ReadModel that the caller releases: 0, -1 with a message, or -2 when the
// image is not a PMX file.
int ModelLoader_ReadPmxModel(const ModelLoadSource* source, ReadModel* model);
