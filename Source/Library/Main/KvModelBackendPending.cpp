// Korvan: the physics glue of model instances before model physics exists:
// each operation does nothing and reports success, as without a physics
// world. A test hook sees every call. Model physics replaces this file.
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"

static void Record(const char* operation) { ModelBackend_Record(operation); }

int ModelPhysics_SetupForModel(ModelHandleData*) {
  Record(__func__);
  return 0;
}
int ModelPhysics_ReleaseForModel(ModelHandleData*) {
  Record(__func__);
  return 0;
}
int ModelPhysics_Step(ModelHandleData*, float) {
  Record(__func__);
  return 0;
}
int ModelPhysics_ResetToPose(ModelHandleData*) {
  Record(__func__);
  return 0;
}
int ModelPhysics_SetGravity(ModelHandleData*, Vector3F) {
  Record(__func__);
  return 0;
}
