// Korvan: the model core's side of model physics: the step (at once or as a
// queued job), the reset to the current pose, the world's gravity and the
// setting that leaves frames with bodies to physics.
#include "KvASyncLoad.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvSystem.h"

// A body whose frame takes its world matrix from physics (a simulated body
// that is not bound to its frame).
static bool Simulated(const ModelPhysicsBody& body) {
  return body.BaseBody != nullptr && body.BaseBody->Mode != 0 && body.BaseBody->BodySaveValue == 0;
}

// The record of a live model handle; a job skips the wait for pending loads,
// since it is itself the pending load.
static ModelHandleData* PhysicsModel(int handle, int fromJob) {
  return fromJob ? MV1_LookupLoadingModel(handle) : MV1_LookupModel(handle);
}

int MV1_CalculatePhysicsNow(int modelHandle, float milliseconds, int fromJob) {
  ModelHandleData* model = PhysicsModel(modelHandle, fromJob);
  if (model == nullptr) return -1;
  const ModelBaseHandleData* base = model->BaseData;
  if (base->PhysicsBodyCount <= 0) return 0;
  MV1_RefreshMatrices(model, 1);
  ModelPhysics_Step(model, float(milliseconds / 1000.0));
  for (int i = 0; i < base->PhysicsBodyCount; i++) {
    const ModelPhysicsBody& body = model->PhysicsBodies[i];
    if (Simulated(body) && body.Frame != nullptr) MV1_RefreshSkinBoneMatrices(model, body.Frame);
  }
  return 0;
}

int MV1_CalculatePhysicsJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const float milliseconds = UnpackLoadArgFloat(args, &cursor);
  const int result = MV1_CalculatePhysicsNow(handle, milliseconds, 1);
  ModelHandleData* model = MV1_LookupLoadingModel(handle);
  if (model != nullptr) model->Header.LoadResult = result;
  return EndHandleLoad(handle);
}

int MV1_CalculatePhysicsWithMode(int modelHandle, float milliseconds, int async) {
  if (!async) return MV1_CalculatePhysicsNow(modelHandle, milliseconds, 0) >= 0 ? 0 : -1;
  // An invalid handle fails here rather than in a job nobody hears from.
  if (MV1_LookupModel(modelHandle) == nullptr) return -1;
  int32_t bytes = 0;
  PackLoadArgInt(nullptr, &bytes, modelHandle);
  PackLoadArgFloat(nullptr, &bytes, milliseconds);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (request == nullptr) return -1;
  int32_t cursor = 0;
  PackLoadArgInt(GetLoadRequestArgs(request), &cursor, modelHandle);
  PackLoadArgFloat(GetLoadRequestArgs(request), &cursor, milliseconds);
  request->Process = MV1_CalculatePhysicsJob;
  return QueueHandleLoadRequest(modelHandle, request) == 0 ? 0 : -1;
}

int MV1_CalculatePhysics(int model, float milliseconds) {
  return MV1_CalculatePhysicsWithMode(model, milliseconds, IsAsyncLoadMode());
}

int MV1_ResetPhysicsState(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (model->BaseData->PhysicsBodyCount <= 0) return 0;
  // A step writes the world matrices of the frames of simulated bodies
  // without marking them, so a refresh alone hands back the physics pose
  // whenever nothing else changed since. Marked here (with what hangs below
  // them), they are recomputed from placement and animation, and the bodies
  // go back to the animated pose.
  for (int i = 0; i < model->BaseData->PhysicsBodyCount; i++) {
    const ModelPhysicsBody& body = model->PhysicsBodies[i];
    if (!Simulated(body) || body.Frame == nullptr) continue;
    ChangeBitRange_Mark(&body.Frame->MatrixChangeRef);
    model->MatricesUpToDate = 0;
  }
  MV1_RefreshMatrices(model, 0);
  ModelPhysics_ResetToPose(model);
  return 0;
}

int MV1_SetPhysicsWorldGravity(int modelHandle, Vector3F gravity) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (model->BaseData->PhysicsBodyCount > 0) ModelPhysics_SetGravity(model, gravity);
  return 0;
}

int MV1_SetPrioritizePhysicsOverAnimation(int modelHandle, int flag) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  model->PrioritizePhysicsOverAnim = flag != 0 ? 1 : 0;
  return 0;
}
