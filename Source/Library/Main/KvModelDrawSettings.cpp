// Korvan: model-wide draw settings (depth, bias, wire frame, anisotropy,
// premultiplied alpha, draw categories, shapes, vertex colours) and the
// model system's two shader switches.
#include "KvModel.h"

// Handle check, equality, flush, store.
template <typename T>
static int SetModelSetting(int modelHandle, T ModelHandleData::*field, T value) {
  // An unchanged value returns before the flush, so repeating a setting does not break up a batch.
  // The flush has to come before the store, or instances already waiting would be drawn with the
  // new value.
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (model->*field == value) return 0;
  MV1_FlushForDrawStateChange();
  model->*field = value;
  return 0;
}

int MV1_SetUsePremultipliedAlpha(int model, int flag) {
  // The flag is reduced to 0 or 1 first, so passing 1 and then 2 is no change.
  return SetModelSetting(model, &ModelHandleData::UsePremultipliedAlpha, uint8_t(flag != 0 ? 1 : 0));
}
int MV1_GetUsePremultipliedAlpha(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->UsePremultipliedAlpha : -1;
}
// The flag is stored as passed, so here 1 followed by 2 does count as a change and flushes.
int MV1_SetUseZBuffer(int model, int flag) { return SetModelSetting(model, &ModelHandleData::UseZBuffer, int32_t(flag)); }
int MV1_SetWriteZBuffer(int model, int flag) {
  return SetModelSetting(model, &ModelHandleData::WriteZBuffer, int32_t(flag));
}
int MV1_SetZBufferCompareType(int model, int type) {
  return SetModelSetting(model, &ModelHandleData::ZBufferCompareType, int32_t(type));
}
int MV1_SetZBias(int model, int bias) { return SetModelSetting(model, &ModelHandleData::ZBias, int32_t(bias)); }
int MV1_SetWireFrameDraw(int model, int flag) {
  return SetModelSetting(model, &ModelHandleData::WireFrame, uint8_t(flag != 0 ? 1 : 0));
}
int MV1_SetMaxAnisotropy(int model, int value) {
  return SetModelSetting(model, &ModelHandleData::MaxAnisotropy, int32_t(value));
}

int MV1_SetMeshCategoryVisible(int modelHandle, int category, int flag) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  // The unsigned cast turns negative categories into large numbers, so one comparison accepts just
  // 0 to 2.
  if (model == nullptr || unsigned(category) > 2) return -1;
  // The flag is stored inverted: 1 means hidden, and a zeroed array shows every category.
  const int32_t hidden = flag == 0 ? 1 : 0;
  if (model->CategoryHidden[category] == hidden) return 0;
  MV1_FlushForDrawStateChange();
  model->CategoryHidden[category] = hidden;
  return 0;
}
int MV1_GetMeshCategoryVisible(int modelHandle, int category) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || unsigned(category) > 2) return -1;
  // The stored hidden flag is turned back, so 1 means visible.
  return model->CategoryHidden[category] != 0 ? 0 : 1;
}

int MV1_SetUseShapes(int modelHandle, int flag) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // Stored inverted as well, so flag 0 gives ShapesOff 1.
  const uint8_t off = flag == 0 ? 1 : 0;
  if (model->ShapesOff == off) return 0;
  MV1_FlushForDrawStateChange();
  model->ShapeChanged = 1;
  model->ShapesOff = off;
  for (int i = 0; i < model->BaseData->FrameCount; i++) {
    ModelFrame& frame = model->Frames[i];
    const ModelBaseFrame* base = frame.BaseFrame;
    // The first mesh answers for the whole frame. Frames whose first mesh has no shapes are
    // skipped, while frames without meshes are marked like the rest.
    if (base->MeshCount > 0 && base->Meshes[0].ShapeFlag == 0) continue;
    frame.ShapeChanged = 1;
  }
  return 0;
}

static int SetVertexColorUse(int modelHandle, int flag, int (*set)(int, int, int)) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // The setters get the base handle, so the flag is stored with the base data and not with this
  // model alone. Their results are not looked at.
  for (int mesh = 0; mesh < model->BaseData->MeshCount; mesh++) set(model->BaseHandle, mesh, flag);
  return 0;
}
int MV1_SetUseVertexDiffuseColor(int model, int flag) {
  return SetVertexColorUse(model, flag, MV1_SetMeshUseVertexDiffuseColorBase);
}
int MV1_SetUseVertexSpecularColor(int model, int flag) {
  return SetVertexColorUse(model, flag, MV1_SetMeshUseVertexSpecularColorBase);
}

int MV1_SetUseUserShader(int flag) {
  // This switch and the next hold for the whole model system, so a pending batch of any model is
  // drawn before they change.
  if (ModelSystem.UseUserShader == flag) return 0;
  MV1_FlushForDrawStateChange();
  ModelSystem.UseUserShader = flag;
  return 0;
}
int MV1_SetDrawShaderMode(int mode) {
  if (ModelSystem.DrawShaderMode == mode) return 0;
  MV1_FlushForDrawStateChange();
  ModelSystem.DrawShaderMode = mode;
  return 0;
}
