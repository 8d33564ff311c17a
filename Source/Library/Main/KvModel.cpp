// Korvan: the model system's life. Starting and ending the system with its
// two handle kinds ("ModelBase" 13, "Model" 14), what deleting either kind
// releases and in which order, the reference count by which models keep
// their base alive, and the bracket around every model draw. The system
// starts only on a hardware device. Leans on the handles, the tracked
// allocator, the graphics core and the model back end.
#include "KvModel.h"

#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvMemory.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"
#include "KvSystem.h"

ModelSystemState ModelSystem;

// ---------------------------------------------------------------- start and end

static int StartModelSystem() {
  ModelSystemState& s = ModelSystem;
  // A kind that is already set up (a failed end) keeps its registration.
  InitHandleKind(KV_HANDLEKIND_MODELBASE, sizeof(ModelBaseHandleData), KV_MODEL_HANDLE_MAX, MV1_InitModelBaseHandle,
                 MV1_TerminateModelBaseHandle, nullptr, u"ModelBase");
  InitHandleKind(KV_HANDLEKIND_MODEL, sizeof(ModelHandleData), KV_MODEL_HANDLE_MAX, MV1_InitModelHandle,
                 MV1_TerminateModelHandle, nullptr, u"Model");
  s.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
  s.FallbackTextureHandle = -1;
  s.FallbackBlackTextureHandle = 0;
  s.ToonTextureHandles[0] = s.ToonTextureHandles[1] = -1;
  s.Initialized = 1;
  return 0;
}

int MV1_InitializeModelSystem() {
  if (ModelSystem.Initialized) return 0;
  // Models draw only on a hardware device, and not into a user's screen image.
  if (GraphicsSystem.hardwareRendering == 0 || GraphicsSystem.userScreenImage != nullptr) return 0;
  return StartModelSystem();
}

int ModelTest_StartWithoutDevice() {
  if (ModelSystem.Initialized) return 0;
  return StartModelSystem();
}

int MV1_TerminateModelSystem() {
  ModelSystemState& s = ModelSystem;
  if (!s.Initialized) return 0;
  // Models first, so that every base is released by its own models.
  DeleteAllHandles(KV_HANDLEKIND_MODEL, nullptr);
  DeleteAllHandles(KV_HANDLEKIND_MODELBASE, nullptr);
  if (s.DrawWorkBuffer != nullptr) TrackedFree(s.DrawWorkBuffer);
  s.DrawWorkBuffer = nullptr;
  s.DrawWorkBufferCapacity = 0;
  MV1_Backend_Terminate();
  // The built-in textures; each slot reads -1 once its graph is gone.
  int32_t* builtins[4] = {&s.FallbackTextureHandle, &s.FallbackBlackTextureHandle, &s.ToonTextureHandles[0],
                          &s.ToonTextureHandles[1]};
  for (int32_t* slot : builtins) {
    if (*slot > 0 && LookupHandle(*slot) != nullptr) DeleteHandle(*slot, 0, 0);
    *slot = -1;
  }
  TermHandleKind(KV_HANDLEKIND_MODEL);
  TermHandleKind(KV_HANDLEKIND_MODELBASE);
  if (s.CollisionWorkBuffer != nullptr) TrackedFree(s.CollisionWorkBuffer);
  s.CollisionWorkBuffer = nullptr;
  s.CollisionWorkBufferSize = 0;
  s.Initialized = 0;
  return 0;
}

int MV1_DeleteAllModels() { return DeleteAllHandles(KV_HANDLEKIND_MODEL, nullptr); }

int MV1_DeleteAllModelBases() { return DeleteAllHandles(KV_HANDLEKIND_MODELBASE, nullptr); }

static bool IsKind(int handle, int kind) {
  return handle >= 0 && ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) == kind;
}

int MV1_DeleteModel(int modelHandle) {
  // Only models: a base handle is deleted by its own models.
  if (!ModelSystem.Initialized || !IsKind(modelHandle, KV_HANDLEKIND_MODEL)) return -1;
  if (LookupHandle(modelHandle) == nullptr) return -1;
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  return DeleteHandle(modelHandle, IsAsyncLoadMode(), 0);
}

int MV1_DiscardModelBase(int baseHandle) {
  if (!IsKind(baseHandle, KV_HANDLEKIND_MODELBASE)) return -1;
  return DeleteHandle(baseHandle, IsAsyncLoadMode(), 0);
}

// ---------------------------------------------------------------- handle checks

static ModelLookupCheckHook LookupCheckHook = nullptr;

ModelLookupCheckHook ModelTest_SetLookupCheckHook(ModelLookupCheckHook hook) {
  return __atomic_exchange_n(&LookupCheckHook, hook, __ATOMIC_ACQ_REL);
}

// The record of a live handle of the kind: the system started, the kind set
// up, the handle valid; a pending load is finished (or waited for) first.
static HandleHeader* LookupModelRecord(int handle, int kind) {
  if (!ModelSystem.Initialized || HandleManagers[kind].SetUp == 0 || !IsKind(handle, kind)) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  const int32_t loads = __atomic_load_n(&record->LoadCount, __ATOMIC_ACQUIRE);
  if (loads != 0) {
    const int32_t slot = record->LoadRequestSlot;
    if (ModelLookupCheckHook hook = __atomic_load_n(&LookupCheckHook, __ATOMIC_ACQUIRE)) hook(handle);
    // The count and the slot were read without the lock: by now the load may
    // have ended and its request gone, which CompleteLoadNow refuses. Then,
    // as when the runner cannot take the request, the count is waited for.
    if ((loads != 1 || slot < 0 || CompleteLoadNow(slot) != 0) && WaitUntilLoaded(handle) != 0) return nullptr;
    record = LookupHandle(handle);  // a failed queued load deletes the handle
  }
  return record;
}

ModelBaseHandleData* MV1_LookupModelBase(int handle) {
  return reinterpret_cast<ModelBaseHandleData*>(LookupModelRecord(handle, KV_HANDLEKIND_MODELBASE));
}

ModelBaseHandleData* MV1_LookupLoadingModelBase(int handle) {
  if (!ModelSystem.Initialized || HandleManagers[KV_HANDLEKIND_MODELBASE].SetUp == 0 ||
      !IsKind(handle, KV_HANDLEKIND_MODELBASE))
    return nullptr;
  return reinterpret_cast<ModelBaseHandleData*>(LookupHandle(handle));
}

ModelHandleData* MV1_LookupLoadingModel(int handle) {
  if (!ModelSystem.Initialized || HandleManagers[KV_HANDLEKIND_MODEL].SetUp == 0 || !IsKind(handle, KV_HANDLEKIND_MODEL))
    return nullptr;
  return reinterpret_cast<ModelHandleData*>(LookupHandle(handle));
}

ModelHandleData* MV1_LookupModel(int handle) {
  return reinterpret_cast<ModelHandleData*>(LookupModelRecord(handle, KV_HANDLEKIND_MODEL));
}

// ---------------------------------------------------------------- draw bracket

int MV1_BeginModelDraw(ModelHandleData* model) {
  int* saved = ModelSystem.SavedAddColor;
  GetAddColor(&saved[0], &saved[1], &saved[2]);
  return MV1_Backend_BeginRender(model);
}

int MV1_EndModelDraw() {
  int result = MV1_Backend_EndRender();
  const int* saved = ModelSystem.SavedAddColor;
  SetAddColor(saved[0], saved[1], saved[2]);
  return result;
}

// ---------------------------------------------------------------- terminate callbacks

void MV1_InitModelBaseHandle(HandleHeader*) {}
void MV1_InitModelHandle(HandleHeader*) {}

template <typename T>
static void FreeOwned(T*& block) {
  if (block != nullptr) TrackedFree(block);
  block = nullptr;
}

int MV1_TerminateModelBaseHandle(HandleHeader* record) {
  auto* base = reinterpret_cast<ModelBaseHandleData*>(record);
  // Models still made from the base keep it: the handle stays valid.
  if (--base->ReferenceCount > 0) return 1;

  MV1_Backend_ReleaseBaseVertexBuffers(base->Header.Handle);
  MV1_Backend_TerminateModelBase(base);

  FreeOwned(base->VertexBuffer);
  base->RigidVertices = base->Skin4Vertices = base->Skin8Vertices = base->FreeVertices = nullptr;
  base->TriangleListVertexMeshIndex = nullptr;
  base->Positions = nullptr;
  base->Normals = nullptr;
  base->MeshFaces = nullptr;
  base->MeshVertices = nullptr;

  const int async = IsAsyncLoadMode();
  for (int i = 0; i < base->TextureCount; i++) {
    ModelBaseTexture& t = base->Textures[i];
    if (t.NameOwned) {
      FreeOwned(t.NameA);
      FreeOwned(t.NameW);
    }
    if (t.GraphHandle > 0) DeleteHandle(t.GraphHandle, async, 0);
    t.GraphHandle = 0;
    if (t.ColorFilePathOwned) {
      FreeOwned(t.ColorFilePathA);
      FreeOwned(t.ColorFilePathW);
    }
    if (t.AlphaFilePathOwned) {
      FreeOwned(t.AlphaFilePathA);
      FreeOwned(t.AlphaFilePathW);
    }
    FreeOwned(t.ColorImage);
    FreeOwned(t.AlphaImage);
  }
  if (base->TexturesOwned) FreeOwned(base->Textures);

  for (int i = 0; i < base->ShapeMeshCount; i++) {
    if (base->ShapeMeshes[i].VerticesOwned) FreeOwned(base->ShapeMeshes[i].Vertices);
  }
  for (int i = 0; i < base->FrameCount; i++) {
    if (base->Frames[i].NormalsOwned) FreeOwned(base->Frames[i].Normals);
  }
  for (int i = 0; i < base->MeshCount; i++) {
    if (base->Meshes[i].VerticesOwned) FreeOwned(base->Meshes[i].Vertices);
  }
  for (int i = 0; i < base->TriangleListCount; i++) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.MeshVertexIndicesOwned) FreeOwned(list.MeshVertexIndices);
    if (list.VertexDataOwned) FreeOwned(list.VertexData);
    MV1_Backend_FreeTriangleListTempVertices(&list);
  }
  for (int i = 0; i < base->AnimSetCount; i++) {
    ModelBaseAnimSet& set = base->AnimSets[i];
    if (set.NameOwned) {
      FreeOwned(set.NameA);
      FreeOwned(set.NameW);
    }
  }
  ModelAllocChain_FreeAll(&base->AllocChain);
  FreeOwned(base->DataBuffer);
  return 0;
}

int MV1_TerminateModelHandle(HandleHeader* record) {
  auto* model = reinterpret_cast<ModelHandleData*>(record);
  // A batch of a model deleted without a flush (all models at once) is dropped.
  if (ModelSystem.BatchedDrawModel == model) ModelSystem.BatchedDrawModel = nullptr;
  ModelBaseHandleData* base = model->BaseData;
  if (base == nullptr) {  // creation failed before the model was linked
    FreeOwned(model->DataBuffer);
    return 0;
  }
  const int handle = model->Header.Handle;

  for (int slot = 0; slot < model->AttachSlotCapacity; slot++) MV1_DetachAnimationSlot(model, slot);
  MV1_Backend_ReleaseModelVertexBuffers(handle);
  FreeOwned(model->AttachSlots);

  // Reference meshes: the model's four variants, each frame's four, then
  // each mesh's local and world ones.
  if (MV1_LookupModel(handle) != nullptr) {
    for (int variant = 0; variant < 4; variant++) {
      MV1_TerminateReferenceMesh(handle, -1, variant >> 1, variant & 1, -1);
      model->RefMeshUpToDate[variant] = 0;
    }
  }
  for (int f = 0; f < base->FrameCount; f++) {
    for (int variant = 0; variant < 4; variant++) MV1_TerminateReferenceMesh(handle, f, variant >> 1, variant & 1, -1);
  }
  for (int m = 0; m < base->MeshCount; m++) {
    for (int world = 0; world < 2; world++) MV1_TerminateReferenceMesh(handle, -1, world, 0, m);
  }
  // Collision grids of the model, its frames and its meshes.
  MV1_TerminateCollisionInfo(handle, -1, -1);
  for (int f = 0; f < base->FrameCount; f++) MV1_TerminateCollisionInfo(handle, f, -1);
  for (int m = 0; m < base->MeshCount; m++) MV1_TerminateCollisionInfo(handle, -1, m);

  if (base->PhysicsBodyCount != 0) ModelPhysics_ReleaseForModel(model);

  for (int i = 0; i < base->TextureCount; i++) {
    ModelTexture& t = model->Textures[i];
    if (!t.UseOwnImage) continue;
    FreeOwned(t.AlphaFilePathA);
    FreeOwned(t.AlphaFilePathW);
    FreeOwned(t.ColorFilePathA);
    FreeOwned(t.ColorFilePathW);
    FreeOwned(t.AlphaImage);
    FreeOwned(t.ColorImage);
    if (t.GraphHandle > 0) DeleteHandle(t.GraphHandle, 0, 0);
    t.GraphHandle = -1;
    t.UseOwnImage = 0;
  }
  if (model->TexturesOwned) FreeOwned(model->Textures);

  // Out of the base's model list; then one reference of the base goes.
  if (model->PrevModel != nullptr) model->PrevModel->NextModel = model->NextModel;
  if (model->NextModel != nullptr) model->NextModel->PrevModel = model->PrevModel;
  if (base->LastModel == model) base->LastModel = model->PrevModel;
  if (base->FirstModel == model) base->FirstModel = model->NextModel;
  base->ModelCount--;
  DeleteHandle(model->BaseHandle, IsAsyncLoadMode(), 0);

  FreeOwned(model->DataBuffer);
  return 0;
}
