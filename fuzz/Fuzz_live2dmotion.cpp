// Fuzz target: the Live2D motion, expression, physics and pose readers, each
// followed by a few updates on a small model of the test-only fake Core
// (linked in and registered with the loader as the Core library). The input
// is split at zero bytes into the four files, in that order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeCoreLinked.h"
#include "KvUseCLibLive2DCubism4Effects.h"
#include "KvUseCLibLive2DCubism4Motion.h"
#include "KvUseCLibLive2DCubism4Physics.h"

namespace {

constexpr char kModel[] = R"({
  "parameters": [{"id": "ParamA", "min": -30, "max": 30}, {"id": "ParamB", "min": 0, "max": 1, "default": 1},
                 {"id": "PartA", "min": 0, "max": 1}, {"id": "PartB", "min": 0, "max": 1}],
  "parts": [{"id": "PartA"}, {"id": "PartB"}],
  "drawables": [{"id": "D", "parent": "PartA", "vertices": [0, 0, 1, 1], "indices": [0, 1],
                 "offsets": [{"parameter": "ParamA", "values": [0.1, 0, 0, 0.1]}]}]
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static live2dtest::LinkedFakeCore session(kModel);
  D_CubismModel* model = session.model;
  if (model == nullptr) __builtin_trap();  // the harness itself failed: no fake-Core model
  // The four files.
  const uint8_t* part[4] = {data, data, data, data};
  int length[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    part[i] = data + at;
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    length[i] = static_cast<int>(end - at);
    at = end < size ? end + 1 : end;
  }
  for (int i = 0; i < model->CountParameters(); ++i) model->WriteParameter(i, model->ParameterDefault(i), 1.0f, true);

  D_CubismMotion* motion = D_CubismMotion::ReadMotion3(part[0], length[0]);
  if (motion != nullptr) {
    D_csmVector<const D_CubismId*> ids;
    ids.AddLast(model->IdOfParameter(1));
    motion->AssignEffectParameterIds(ids, ids);
    motion->SetLoopFlag(length[0] % 2 == 0);
    D_CubismMotionManager manager;
    manager.SetEventHandler([](D_CubismMotionQueueManager*, const D_csmString* text, void*) { text->Utf8Text(); }, nullptr);
    manager.StartWithPriority(motion, true, 2);
    for (int frame = 0; frame < 6; ++frame) manager.AdvanceMotions(model, 0.4f);
  }
  D_CubismExpressionMotion* expression = D_CubismExpressionMotion::ReadExp3(part[1], length[1]);
  if (expression != nullptr) {
    D_CubismMotionManager manager;
    manager.StartWithPriority(expression, true, 3);
    for (int frame = 0; frame < 3; ++frame) manager.AdvanceMotions(model, 0.5f);
  }
  D_CubismPhysics* physics = D_CubismPhysics::FromPhysicsJson(part[2], length[2]);
  if (physics != nullptr) {
    for (int frame = 0; frame < 4; ++frame) physics->StepPhysics(model, frame == 2 ? 0.0f : 1.0f / 60.0f);
    DeleteFrameworkObject(physics);
  }
  D_CubismPose* pose = D_CubismPose::FromPoseJson(part[3], length[3]);
  if (pose != nullptr) {
    for (int frame = 0; frame < 3; ++frame) pose->ApplyPose(model, 0.1f);
    DeleteFrameworkObject(pose);
  }
  model->EvaluateCore();
  // A fresh model now and then, so that virtual parameters and parts do not pile up.
  if (model->virtualParameterIds.count() + model->virtualPartIds.count() > 256) {
    session.moc->DisposeModel(model);
    session.model = session.moc->InstantiateModel();
  }
  return 0;
}
