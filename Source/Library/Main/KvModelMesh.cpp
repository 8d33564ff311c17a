// Korvan: mesh accessors of model instances: counts and triangle lists, the
// mesh's own draw state and blend overrides, and the per-mesh settings kept
// in the base mesh.
#include <cstring>

#include "KvModel.h"

// The instance-side lookup for the accessors below. Returns null for an unknown handle or an index
// outside 0 to MeshCount - 1, so with three meshes index 3 is refused. The limit comes from the
// base data while the element comes from the instance's own array, which therefore has to run
// parallel to the base's meshes. modelOut is written on success only, so callers start it at null.
static ModelMesh* MeshAt(int modelHandle, int meshIndex, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || meshIndex < 0 || meshIndex >= model->BaseData->MeshCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  return &model->Meshes[meshIndex];
}

// The same lookup by base handle, with the same range rule. baseOut is filled on success only, for
// callers that go on to reach the instances of that base.
static ModelBaseMesh* BaseMeshAt(int baseHandle, int meshIndex, ModelBaseHandleData** baseOut = nullptr) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr || meshIndex < 0 || meshIndex >= base->MeshCount) return nullptr;
  if (baseOut != nullptr) *baseOut = base;
  return &base->Meshes[meshIndex];
}

// ---------------------------------------------------------------- counts and lists

int MV1_GetMeshCount(int model) {
  const ModelHandleData* m = MV1_LookupModel(model);
  return m != nullptr ? m->BaseData->MeshCount : -1;
}
int MV1_GetMeshMaterial(int model, int mesh) {
  ModelHandleData* m = nullptr;
  const ModelMesh* me = MeshAt(model, mesh, &m);
  // A mesh without a material answers -1 just as a bad handle or index does.
  if (me == nullptr || me->BaseMesh->Material == nullptr) return -1;
  // The index is recovered by pointer subtraction, so Material has to point into the base's
  // Materials array. A pointer to the array's third element gives 2.
  return int(me->BaseMesh->Material - m->BaseData->Materials);
}
int MV1_GetMeshTriangleListCount(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->BaseMesh->TriangleListCount : -1;
}
// Turns the mesh's nth list into an index over all lists of the base. A mesh's lists form one
// consecutive run: if the run begins at element 5, n = 2 gives 7.
int MV1_GetMeshTriangleList(int model, int mesh, int n) {
  ModelHandleData* m = nullptr;
  const ModelMesh* me = MeshAt(model, mesh, &m);
  if (me == nullptr || n < 0 || n >= me->BaseMesh->TriangleListCount) return -1;
  return int(me->BaseMesh->TriangleLists - m->BaseData->TriangleLists) + n;
}
int MV1_GetMeshTriangleCount(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  int count = 0;
  // The division is made per list, so indices left over in one list don't combine with those of
  // the next: lists of 7 and 8 indices count 2 + 2 = 4 triangles.
  for (int32_t i = 0; i < me->BaseMesh->TriangleListCount; i++) count += me->BaseMesh->TriangleLists[i].IndexCount / 3;
  return count;
}
int MV1_GetMeshVertexCount(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  int count = 0;
  // Adds up the vertices of the lists, not those of the mesh. A mesh vertex that two lists refer
  // to is counted in both.
  for (int32_t i = 0; i < me->BaseMesh->TriangleListCount; i++) count += me->BaseMesh->TriangleLists[i].VertexCount;
  return count;
}
Vector3F MV1_GetMeshMaxPosition(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  // Failure is reported as (-1, -1, -1), which is also a possible corner of a real box, so the
  // value alone doesn't prove an error.
  return me != nullptr ? me->BaseMesh->MaxPosition : Vector3F{-1.0f, -1.0f, -1.0f};
}
Vector3F MV1_GetMeshMinPosition(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->BaseMesh->MinPosition : Vector3F{-1.0f, -1.0f, -1.0f};
}

// ---------------------------------------------------------------- own draw state

int MV1_GetMeshVisible(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->DrawMaterial.Visible : -1;
}
int MV1_SetMeshVisible(int model, int mesh, int flag) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  // Keeps the low byte as given instead of reducing it to 0 or 1, so a flag of 2 is read back as
  // 2.
  const uint8_t v = uint8_t(flag & 0xFF);
  // An unchanged value returns success before anything is marked or flushed, which keeps repeated
  // calls cheap.
  if (v == me->DrawMaterial.Visible) return 0;
  me->DrawMaterial.Visible = v;
  ChangeBitRange_Mark(&me->DrawChangeRef);
  MV1_FlushForDrawStateChange();
  return 0;
}

// Common path of the four colour scale setters. op receives both the state and the change
// reference because nothing is marked here; its result 0 means there is nothing further to do, and
// the flush is skipped.
static int SetMeshScale(int model, int mesh, ColorF scale,
                        int (*op)(DrawMaterialState*, const ChangeBitReference*, ColorF), bool diffuse) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  if (op(&me->DrawMaterial, &me->DrawChangeRef, scale) == 0) return 0;
  MV1_FlushForDrawStateChange();
  // Only the diffuse setter passes true. The ambient, specular and emissive scales leave the
  // semi-transparency result as it is.
  if (diffuse) MV1_InvalidateMeshSemiTransparency(me);
  return 0;
}
// The member pointer selects which colour is read, so the four getters share one lookup and one
// failure value, -1 in all four components.
static ColorF MeshScale(int model, int mesh, ColorF DrawMaterialState::*field) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->DrawMaterial.*field : ColorF{-1.0f, -1.0f, -1.0f, -1.0f};
}
int MV1_SetMeshDiffuseColorScale(int model, int mesh, ColorF scale) {
  return SetMeshScale(model, mesh, scale, DrawMaterialState_SetDiffuseScale, true);
}
int MV1_SetMeshAmbientColorScale(int model, int mesh, ColorF scale) {
  return SetMeshScale(model, mesh, scale, DrawMaterialState_SetAmbientScale, false);
}
int MV1_SetMeshSpecularColorScale(int model, int mesh, ColorF scale) {
  return SetMeshScale(model, mesh, scale, DrawMaterialState_SetSpecularScale, false);
}
int MV1_SetMeshEmissiveColorScale(int model, int mesh, ColorF scale) {
  return SetMeshScale(model, mesh, scale, DrawMaterialState_SetEmissiveScale, false);
}
ColorF MV1_GetMeshDiffuseColorScale(int model, int mesh) { return MeshScale(model, mesh, &DrawMaterialState::Diffuse); }
ColorF MV1_GetMeshAmbientColorScale(int model, int mesh) { return MeshScale(model, mesh, &DrawMaterialState::Ambient); }
ColorF MV1_GetMeshSpecularColorScale(int model, int mesh) {
  return MeshScale(model, mesh, &DrawMaterialState::Specular);
}
ColorF MV1_GetMeshEmissiveColorScale(int model, int mesh) {
  return MeshScale(model, mesh, &DrawMaterialState::Emissive);
}

int MV1_SetMeshOpacityRate(int model, int mesh, float rate) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  // Compares bits, not values: 0.0 and -0.0 count as a change, while a NaN identical to the stored
  // one doesn't. With == a NaN would never match and would flush on every call.
  if (std::memcmp(&rate, &me->DrawMaterial.OpacityRate, sizeof(float)) == 0) return 0;
  me->DrawMaterial.OpacityRate = rate;
  ChangeBitRange_Mark(&me->DrawChangeRef);
  MV1_FlushForDrawStateChange();
  // Opacity bears on whether the mesh is semi-transparent, so that result is invalidated here as
  // it is for the diffuse scale.
  MV1_InvalidateMeshSemiTransparency(me);
  return 0;
}
float MV1_GetMeshOpacityRate(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->DrawMaterial.OpacityRate : -1.0f;
}

// Shared by blend mode and blend parameter, which differ only in the member written. Values are
// stored without a range check.
static int SetMeshBlendValue(int model, int mesh, int32_t ModelMesh::*field, int value) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  if (me->*field == value) return 0;
  // The flush runs while the old value is still in place; storing first would let the pending work
  // see the new blend setting.
  MV1_FlushForDrawStateChange();
  me->*field = value;
  MV1_InvalidateMeshSemiTransparency(me);
  ChangeBitRange_Mark(&me->DrawChangeRef);
  return 0;
}
int MV1_SetMeshDrawBlendMode(int model, int mesh, int mode) {
  return SetMeshBlendValue(model, mesh, &ModelMesh::DrawBlendMode, mode);
}
int MV1_SetMeshDrawBlendParameter(int model, int mesh, int parameter) {
  return SetMeshBlendValue(model, mesh, &ModelMesh::DrawBlendParameter, parameter);
}
int MV1_GetMeshDrawBlendMode(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->DrawBlendMode : -1;
}
int MV1_GetMeshDrawBlendParameter(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->DrawBlendParameter : -1;
}

// ---------------------------------------------------------------- base mesh settings

int MV1_GetMeshDefaultVisible(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->BaseMesh->Visible : -1;
}
int MV1_SetMeshDefaultVisible(int model, int mesh, int flag) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  // Any nonzero flag becomes 1, so 5 is stored as 1 and compares equal to a mesh that is already
  // visible by default.
  const uint8_t v = flag != 0 ? 1 : 0;
  if (v == me->BaseMesh->Visible) return 0;
  MV1_FlushForDrawStateChange();
  // Although reached through an instance, this lands in the base mesh, so other instances of the
  // same base read the new default too. The instance's own DrawMaterial.Visible isn't touched.
  me->BaseMesh->Visible = v;
  return 0;
}
int MV1_GetMeshBackCulling(int model, int mesh) {
  const ModelMesh* me = MeshAt(model, mesh);
  return me != nullptr ? me->BaseMesh->BackCulling : -1;
}
int MV1_SetMeshBackCulling(int model, int mesh, int mode) {
  ModelMesh* me = MeshAt(model, mesh);
  if (me == nullptr) return -1;
  if (mode == me->BaseMesh->BackCulling) return 0;
  MV1_FlushForDrawStateChange();
  // Culling also belongs to the base mesh and so changes for every instance that shares it.
  me->BaseMesh->BackCulling = uint8_t(mode & 0xFF);
  return 0;
}

int MV1_GetMeshShapeFlagBase(int base, int mesh) {
  const ModelBaseMesh* b = BaseMeshAt(base, mesh);
  return b != nullptr ? b->ShapeFlag : -1;
}
// Translates to the base handle first, so the range check is the one in BaseMeshAt and both forms
// answer alike.
int MV1_GetMeshShapeFlag(int model, int mesh) { return MV1_GetMeshShapeFlagBase(MV1_GetBaseHandle(model), mesh); }
int MV1_GetMeshUseVertexDiffuseColorBase(int base, int mesh) {
  const ModelBaseMesh* b = BaseMeshAt(base, mesh);
  return b != nullptr ? b->UseVertexDiffuseColor : -1;
}
int MV1_GetMeshUseVertexDiffuseColor(int model, int mesh) {
  return MV1_GetMeshUseVertexDiffuseColorBase(MV1_GetBaseHandle(model), mesh);
}
int MV1_GetMeshUseVertexSpecularColorBase(int base, int mesh) {
  const ModelBaseMesh* b = BaseMeshAt(base, mesh);
  return b != nullptr ? b->UseVertexSpecularColor : -1;
}
int MV1_GetMeshUseVertexSpecularColor(int model, int mesh) {
  return MV1_GetMeshUseVertexSpecularColorBase(MV1_GetBaseHandle(model), mesh);
}
int MV1_SetMeshUseVertexDiffuseColorBase(int base, int mesh, int flag) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseMesh* bm = BaseMeshAt(base, mesh, &b);
  if (bm == nullptr) return -1;
  // Flushed before the store, since the setting is shared and pending work of any instance may
  // depend on it. There is no early return for an equal value.
  MV1_FlushForDrawStateChange();
  bm->UseVertexDiffuseColor = flag;
  // The setting is shared but change marks are kept per instance, so the chain is walked from the
  // last model backwards and the same mesh is marked in each. The index was checked against the
  // base's count, which holds for all its instances.
  for (ModelHandleData* m = b->LastModel; m != nullptr; m = m->PrevModel) MV1_MarkMeshDrawChange(&m->Meshes[mesh]);
  return 0;
}
// Changes the base, and with it every instance made from it, not only the model named here.
int MV1_SetMeshUseVertexDiffuseColor(int model, int mesh, int flag) {
  return MV1_SetMeshUseVertexDiffuseColorBase(MV1_GetBaseHandle(model), mesh, flag);
}
int MV1_SetMeshUseVertexSpecularColorBase(int base, int mesh, int flag) {
  ModelBaseMesh* bm = BaseMeshAt(base, mesh);
  if (bm == nullptr) return -1;
  MV1_FlushForDrawStateChange();
  bm->UseVertexSpecularColor = flag;
  return 0;
}
int MV1_SetMeshUseVertexSpecularColor(int model, int mesh, int flag) {
  return MV1_SetMeshUseVertexSpecularColorBase(MV1_GetBaseHandle(model), mesh, flag);
}
