// Korvan: the model back end before model drawing exists. Each operation
// behaves as it does without a hardware back end (nothing to create, release
// or draw); only the batch limits, which
// both device back ends compute alike, are computed. A test hook sees every
// call. Model drawing replaces this file.
#include "KvGraphicsWin.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"

static ModelBackendCallHook BackendCallHook;

ModelBackendCallHook ModelTest_SetBackendCallHook(ModelBackendCallHook hook) {
  ModelBackendCallHook previous = BackendCallHook;
  BackendCallHook = hook;
  return previous;
}

void MV1_Backend_RecordCall(const char* operation) {
  if (BackendCallHook != nullptr) BackendCallHook(operation);
}
static void Record(const char* operation) { MV1_Backend_RecordCall(operation); }

int MV1_Backend_BeginRender(ModelHandleData*) {
  Record(__func__);
  return 0;
}
static ModelDrawMeshHook DrawMeshHook;

ModelDrawMeshHook ModelTest_SetDrawMeshHook(ModelDrawMeshHook hook) {
  ModelDrawMeshHook previous = DrawMeshHook;
  DrawMeshHook = hook;
  return previous;
}

int MV1_Backend_DrawMesh(ModelMesh* mesh, int list) {
  Record(__func__);
  if (DrawMeshHook != nullptr) DrawMeshHook(mesh, list);
  return 0;
}
int MV1_Backend_EndRender() {
  Record(__func__);
  return 0;
}
int MV1_Backend_UpdateShapeVertices(int) {
  Record(__func__);
  return 0;
}
int MV1_Backend_CreateBaseVertexBuffers(int, int, int) {
  Record(__func__);
  return 0;
}
int MV1_Backend_CreateModelVertexBuffers(int, int) {
  Record(__func__);
  return 0;
}
int MV1_Backend_ReleaseBaseVertexBuffers(int) {
  Record(__func__);
  return 0;
}
int MV1_Backend_ReleaseModelVertexBuffers(int) {
  Record(__func__);
  return 0;
}
void MV1_Backend_TerminateModelBase(ModelBaseHandleData*) { Record(__func__); }
void MV1_Backend_FreeTriangleListTempVertices(ModelBaseTriangleList*) { Record(__func__); }
void MV1_Backend_Terminate() { Record(__func__); }

// The smallest of 65536 / vertices, 65536 / indices and 54 / bones; a count
// of 0 limits nothing beyond a count of 1 would.
static int32_t BatchLimit(int32_t vertices, int32_t indices, int32_t bones) {
  auto atLeastOne = [](int32_t n) { return n > 0 ? n : 1; };
  int32_t limit = 65536 / atLeastOne(vertices);
  int32_t byIndices = 65536 / atLeastOne(indices);
  int32_t byBones = KV_MODEL_LIST_BONE_MAX / atLeastOne(bones);
  if (byIndices < limit) limit = byIndices;
  if (byBones < limit) limit = byBones;
  return limit;
}

void MV1_Backend_SetupBatchDrawInfo(ModelBaseHandleData* base) {
  Record(__func__);
  if (Backend.kind != KV_BACKEND_D3D9 && Backend.kind != KV_BACKEND_D3D11) return;
  base->BatchDrawMaxCount = BatchLimit(base->BatchMinVertexCount, base->BatchMinIndexCount, base->BatchMinBoneCount);
  for (int i = 0; i < base->TriangleListCount; i++) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.VertexType > 2) continue;  // free-bone lists are never batched
    int32_t bones = list.VertexType == 0 ? 1 : list.UseBoneCount;
    list.BatchDrawCount = BatchLimit(list.VertexCount, list.IndexCount + list.OutlineIndexCount, bones);
  }
}
