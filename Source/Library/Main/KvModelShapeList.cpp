// Korvan: shapes (morph targets) of model instances and their rates, and the
// queries of triangle lists: counts, material, bones, skinning matrices and
// stored triangle positions.
#include <cmath>
#include <cstring>

#include "KvModel.h"

// ---------------------------------------------------------------- shapes

static ModelBaseShape* BaseShapeAt(int baseHandle, int shape) {
  // The returned pointer goes straight into the base's own Shapes array. The range check comes
  // after the null test because the limit is read from the base itself.
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr || shape < 0 || shape >= base->ShapeCount) return nullptr;
  return &base->Shapes[shape];
}

// An instance's Shapes array is indexed by the same numbers as the base's, so the base's
// ShapeCount is the limit here. modelOut must not be null, and it is written only on success.
static ModelShape* ShapeAt(int modelHandle, int shape, ModelHandleData** modelOut) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || shape < 0 || shape >= model->BaseData->ShapeCount) return nullptr;
  *modelOut = model;
  return &model->Shapes[shape];
}

int MV1_GetShapeCountBase(int baseHandle) {
  const ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  return base != nullptr ? base->ShapeCount : -1;
}
// Shape counts, names and target meshes are held by the base, so the instance versions translate
// the handle and hand over to the base versions.
int MV1_GetShapeCount(int model) { return MV1_GetShapeCountBase(MV1_GetBaseHandle(model)); }

const char* MV1_GetShapeNameBase(int base, int shape) {
  const ModelBaseShape* s = BaseShapeAt(base, shape);
  return s != nullptr ? s->NameA : nullptr;
}
const char* MV1_GetShapeName(int model, int shape) { return MV1_GetShapeNameBase(MV1_GetBaseHandle(model), shape); }
const WCHAR* MV1_GetShapeNameBaseW(int base, int shape) {
  const ModelBaseShape* s = BaseShapeAt(base, shape);
  return s != nullptr ? s->NameW : nullptr;
}
const WCHAR* MV1_GetShapeNameW(int model, int shape) {
  return MV1_GetShapeNameBaseW(MV1_GetBaseHandle(model), shape);
}

int MV1_GetShapeTargetMeshCountBase(int base, int shape) {
  const ModelBaseShape* s = BaseShapeAt(base, shape);
  return s != nullptr ? s->ShapeMeshCount : -1;
}
int MV1_GetShapeTargetMeshCount(int model, int shape) {
  return MV1_GetShapeTargetMeshCountBase(MV1_GetBaseHandle(model), shape);
}
int MV1_GetShapeTargetMeshBase(int baseHandle, int shape, int n) {
  const ModelBaseShape* s = BaseShapeAt(baseHandle, shape);
  if (s == nullptr || n < 0 || n >= s->ShapeMeshCount || s->ShapeMeshes[n].TargetMesh == nullptr) return -1;
  // Turns the stored mesh pointer into its index in the base's Meshes array, reached through the
  // shape's two Container steps.
  return int(s->ShapeMeshes[n].TargetMesh - s->Container->Container->Meshes);
}
int MV1_GetShapeTargetMesh(int model, int shape, int n) {
  return MV1_GetShapeTargetMeshBase(MV1_GetBaseHandle(model), shape, n);
}

float MV1_GetShapeRate(int modelHandle, int shape) {
  ModelHandleData* model = nullptr;
  const ModelShape* s = ShapeAt(modelHandle, shape, &model);
  return s != nullptr ? s->Rate : -1.0f;
}

// The rate is stored as given, without clamping, and applyType is not checked.
// MV1_GetShapeApplyRate tells the modes apart later.
int MV1_SetShapeRate(int modelHandle, int shape, float rate, int applyType) {
  ModelHandleData* model = nullptr;
  ModelShape* s = ShapeAt(modelHandle, shape, &model);
  if (s == nullptr) return -1;
  // A change below 1e-7 under the same applyType counts as no change and leaves the flags alone. A
  // new applyType always gets through, even with an equal rate.
  if (s->ApplyType == applyType && std::fabs(rate - s->Rate) < 1e-7f) return 0;
  s->Rate = rate;
  s->ApplyType = applyType;
  // Both levels are marked, the frame that owns the shape and the whole model.
  s->Frame->ShapeChanged = 1;
  model->ShapeChanged = 1;
  return 0;
}

// Mode 1 gives the set rate alone, mode 0 adds the attached animations to it, and any other mode
// gives 0. An invalid handle or shape gives -1.
float MV1_GetShapeApplyRate(int modelHandle, int shape) {
  ModelHandleData* model = nullptr;
  const ModelShape* s = ShapeAt(modelHandle, shape, &model);
  if (s == nullptr) return -1.0f;
  if (s->ApplyType == 1) return s->Rate;
  if (s->ApplyType != 0) return 0.0f;
  // Must come before the loop, which reads the animation state held in the bindings.
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  const ModelFrame* frame = s->Frame;
  const int f = int(frame - model->Frames);
  // ShapeRates is indexed by the shape's place within its own frame, not by the model-wide shape
  // number.
  const int k = int(s - frame->Shapes);
  float rate = s->Rate;
  for (int slot = 0; slot < model->AttachSlotCapacity; slot++) {
    // Bindings are laid out as one row of AttachSlotCapacity entries per frame: with a capacity of
    // 4, frame 2 and slot 1 use entry 9.
    const ModelFrameAnimBinding& binding = model->FrameAnimBindings[f * model->AttachSlotCapacity + slot];
    if (!binding.Bound || binding.State == nullptr || model->AttachSlots[slot].ShapeAnimOff) continue;
    // Each contribution is weighted by its blend rate: a set rate of 0.2 plus a blend of 0.5 times
    // an animated 0.6 gives 0.5. The sum is not clamped.
    if (k < binding.State->ShapeRateCount) rate += binding.BlendRate * binding.State->ShapeRates[k];
  }
  return rate;
}

// ---------------------------------------------------------------- triangle lists

static ModelBaseTriangleList* ListAt(int modelHandle, int list, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || list < 0 || list >= model->BaseData->TriangleListCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  // Lists belong to the base data, so the instance only serves to find them.
  return &model->BaseData->TriangleLists[list];
}

int MV1_GetTriangleListCount(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->BaseData->TriangleListCount : -1;
}
int MV1_GetTriangleListPolygonCount(int model, int list) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  return l != nullptr ? l->IndexCount / 3 : -1;
}
int MV1_GetTriangleListVertexCount(int model, int list) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  return l != nullptr ? l->VertexCount : -1;
}
int MV1_GetTriangleListVertexType(int model, int list) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  if (l == nullptr) return -1;
  const ModelBaseMaterial* material = l->Container->Material;
  // Adds 4 to the stored type when the material has normal layers, so type 1 is reported as 5.
  // Code in this file that picks a vertex layout uses the stored type instead.
  return l->VertexType + (material != nullptr && material->NormalLayerCount != 0 ? 4 : 0);
}
int MV1_GetTriangleListMaterial(int model, int list) {
  ModelHandleData* m = nullptr;
  const ModelBaseTriangleList* l = ListAt(model, list, &m);
  if (l == nullptr || l->Container->Material == nullptr) return -1;
  return int(l->Container->Material - m->BaseData->Materials);
}
int MV1_GetTriangleListBoneFrameCount(int model, int list) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  return l != nullptr ? l->UseBoneCount : -1;
}
int MV1_GetTriangleListLocalWorldMatrixCount(int model, int list) { return MV1_GetTriangleListBoneFrameCount(model, list); }

int MV1_GetTriangleListBoneFrame(int model, int list, int n) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  if (l == nullptr || n < 0) return -1;
  const ModelBaseFrame* frame = l->Container->Container;
  int used = 0;
  // Counts only the slots that hold a bone. With UseBone starting 5, -1, 7, n = 1 skips the empty
  // slot and picks bone 7.
  for (int slot = 0; slot < KV_MODEL_LIST_BONE_MAX; slot++) {
    const int bone = l->UseBone[slot];
    if (bone == -1) continue;
    if (used++ != n) continue;
    if (bone < 0 || bone >= frame->UseSkinBoneCount || frame->UseSkinBones[bone] == nullptr) return -1;
    // The slot's value is an index into the owning frame's UseSkinBones, and that entry names the
    // model frame.
    return frame->UseSkinBones[bone]->BoneFrame;
  }
  return -1;
}

Matrix4F MV1_GetTriangleListLocalWorldMatrix(int modelHandle, int list, int n) {
  Matrix4F out;
  // The zero matrix is the failure result for every early return below.
  std::memset(&out, 0, sizeof(out));
  ModelHandleData* model = nullptr;
  const ModelBaseTriangleList* l = ListAt(modelHandle, list, &model);
  // Only used slots: n within the used count, and a slot that holds a bone.
  if (l == nullptr || n < 0 || n >= l->UseBoneCount || n >= KV_MODEL_LIST_BONE_MAX) return out;
  const int bone = l->UseBone[n];
  const ModelBaseFrame* baseFrame = l->Container->Container;
  if (bone < 0 || bone >= baseFrame->UseSkinBoneCount) return out;
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  // Instance frames share their numbering with the base frames, so the base frame's index finds
  // the instance's matrices.
  const ModelFrame& frame = model->Frames[baseFrame - model->BaseData->Frames];
  if (frame.SkinBoneMatrixPointers == nullptr || frame.SkinBoneMatrixPointers[bone] == nullptr) return out;
  Matrix34T_ToMatrix(&out, frame.SkinBoneMatrixPointers[bone]);
  return out;
}

// Returns 3 on success. Either output may be null to skip it. Corners are written one by one, so a
// bad index at a later corner returns -1 with the earlier ones already filled in.
int MV1_GetTriangleListPolygonVertexPositions(int model, int list, int polygon, Vector3F* positions, float* weights) {
  const ModelBaseTriangleList* l = ListAt(model, list);
  if (l == nullptr || polygon < 0 || polygon >= l->IndexCount / 3) return -1;
  // Byte offset of the position inside a vertex, by stored type. In type 1 the four float weights
  // come first and take 16 bytes.
  static const int positionAt[4] = {0, 16, 48, 0};
  const uint8_t* vertices = MV1_TriangleListVertices(l);
  if (vertices == nullptr) return -1;
  // Types 0 to 2 have fixed sizes, others use the list's own stride. For type 1, vertex 5 starts
  // at byte 240 and its position at 256.
  const int stride = l->VertexType == 0 ? 32 : l->VertexType == 1 ? 48 : l->VertexType == 2 ? 64 : l->VertexStride;
  for (int corner = 0; corner < 3; corner++) {
    const int index = l->Indices[3 * polygon + corner];
    if (index >= l->VertexCount) return -1;
    const uint8_t* vertex = vertices + size_t(index) * size_t(stride);
    if (positions != nullptr) std::memcpy(&positions[corner], vertex + positionAt[l->VertexType & 3], sizeof(Vector3F));
    // Four-weight lists only: the output holds three vertices of four weights.
    if (weights != nullptr && l->VertexType == 1) std::memcpy(weights + 4 * corner, vertex, 4 * sizeof(float));
  }
  return 3;
}
