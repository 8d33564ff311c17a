// Korvan: VMD motion files: the motion data as read, its camera animation,
// the finder of the motion files beside a model, and the matrix and
// quaternion helpers of the motion baking.
#pragma once

#include <cstdint>

#include "KvModelReadModel.h"

struct VmdBoneKey {
  uint32_t Frame;
  int32_t PhysicsOff;
  float Position[3];
  float Rotation[4];
  int32_t Linear[4];          // x, y, z, rotation
  float Curves[16];           // per curve x1, y1, x2, y2, each byte / 127 x 3
  int32_t SampleStart;        // where the samples that follow this key start
  VmdBoneKey* Prev;
  VmdBoneKey* Next;
};

struct VmdFaceKey {
  uint32_t Frame;
  float Weight;
  VmdFaceKey* Prev;
  VmdFaceKey* Next;
};

struct VmdCameraKey {
  uint32_t Frame;
  float Distance;
  float Position[3];
  float Rotation[3];
  int32_t Linear[6];          // x, y, z, rotation, distance, view angle
  float Curves[24];           // per curve x1, y1, x2, y2
  uint32_t ViewAngle;
  uint8_t Perspective;
  VmdCameraKey* Prev;
  VmdCameraKey* Next;
};

struct VmdBoneKeySet {
  int32_t KeyCount;
  uint32_t MaxFrame;
  uint32_t MinFrame;
  char Name[16];
  VmdBoneKey* FirstKey;
  VmdBoneKey* LastKey;
};

struct VmdFaceKeySet {
  int32_t KeyCount;
  uint32_t MaxFrame;
  uint32_t MinFrame;
  char Name[16];
  VmdFaceKey* FirstKey;
  VmdFaceKey* LastKey;
};

struct VmdCameraKeySet {
  int32_t KeyCount;
  uint32_t MaxFrame;
  uint32_t MinFrame;
  VmdCameraKey* FirstKey;
  VmdCameraKey* LastKey;
};

struct VmdMotionData {
  int32_t BoneKeySetCount;
  int32_t BoneKeySetCapacity;
  VmdBoneKeySet* BoneKeySets;
  int32_t FaceKeySetCount;
  int32_t FaceKeySetCapacity;
  VmdFaceKeySet* FaceKeySets;
  VmdBoneKey* BoneKeys;
  VmdFaceKey* FaceKeys;
  VmdCameraKey* CameraKeys;
  VmdCameraKeySet* CameraKeySet;
  uint32_t MaxFrame;
};

// Reads a whole VMD image of size bytes: 0, or -1 after logging (the motion
// data is then empty).
int Vmd_ReadMotionData(VmdMotionData* motion, const void* image, uint64_t size);
int Vmd_ReleaseMotionData(VmdMotionData* motion);

// The camera frame and its animation in the set; 0 (also without camera
// keys), or -1 after logging.
int Vmd_SetupCameraAnim(const VmdMotionData* motion, ReadModel* model, const WCHAR* frameName, ReadModelAnimSet* set);

// The eased fraction of a curve (values already multiplied by 3) at s: a
// bounded halving solve of the Bezier's x, then its y.
float Vmd_CurveRate(const float* curve, int linear, float s);

// Finds and loads motion number n named after the base name, in the folder
// (or through the callbacks without one). 1 when found (the caller owns the
// image: TrackedFree after a folder search, else the callbacks' release),
// 0 when there is none.
int Vmd_FindMotionFile(void** image, int* size, int number, const ModelFileReadCallbacks* callbacks,
                       const WCHAR* baseName, int baseNameLength, const WCHAR* folder, int* loop, int* noPhysics,
                       float* gravityStrength, int* gravityPreset, int* customGravity, Vector3F* gravity);

void Vmd_InvertRigidMatrix(Matrix4F* out, const Matrix4F* in);
void Vmd_QuaternionNormalize(QuaternionF* out, const QuaternionF* in);
void VmdBake_Slerp(const QuaternionF* from, const QuaternionF* to, float rate, QuaternionF* out);
void VmdBake_MultiplyMatrix(Matrix4F* out, const Matrix4F* a, const Matrix4F* b);
void VmdBake_Multiply3x3(Matrix4F* out, const Matrix4F* a, const Matrix4F* b);
void VmdBake_MatrixFromQuaternion(Matrix4F* out, const QuaternionF* q, const Vector3F* t);
void VmdBake_QuaternionFromMatrix(QuaternionF* out, const Matrix4F* m);

// A lone VMD file as an animation-only model base; -1 without a message when
// the image is not a VMD file.
int ModelLoader_ReadVmdOnly(const ModelLoadSource* source, int async);
// Everything but the conversion, into an initialised ReadModel: 0, -1 with
// a message, -2 when the image is not a VMD file.
int ModelLoader_ReadVmdOnlyModel(const ModelLoadSource* source, ReadModel* model);
