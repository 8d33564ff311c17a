// Fuzz target: MV1 model images. The input is the unpacked image from byte 4
// on, as the reader sees it after unpacking; an input that starts with
// "MV11" is a whole file and goes through the unpacking first. A base that
// reads is made into a model (matrices, bounding box), its animation sets
// are attached and evaluated, and it is deleted again.
#include <cstdint>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    started = true;
  }
  ModelLoadSource source;
  std::memset(&source, 0, sizeof(source));
  source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
  source.Settings.BatchDraw = 1;
  source.FilePath = u"";
  source.ModelName = u"";
  int base = -1;
  if (size >= 4 && std::memcmp(data, "MV11", 4) == 0) {
    source.FileImage = data;
    source.FileSize = int32_t(size);
    base = MV1_LoadMv1Image(&source, 0);
  } else {
    base = ModelTest_LoadMv1Unpacked(&source, data, size);
  }
  if (base < 0) return 0;
  int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (model >= 0 && MV1MakeModel(model, base, 0) == 0) {
    // Every animation set attached, evaluated at two times and blended.
    ModelHandleData* record = MV1_LookupModel(model);
    const int sets = MV1_GetAnimationCount(model);
    for (int set = 0; set < sets && set < 4; set++) {
      const int slot = MV1_AttachAnimation(model, set, -1, 0);
      if (slot < 0) continue;
      MV1_SetAttachedAnimationBlendRate(model, slot, 0.5f);
      for (float t : {0.5f, 1e9f}) {
        MV1_SetAttachedAnimationTime(model, slot, t);
        MV1_RefreshMatrices(record, 0);
      }
    }
    MV1_DeleteModel(model);  // the model takes its base with it
  } else {
    if (model >= 0) DeleteHandle(model, 0, 0);
    MV1_DiscardModelBase(base);
  }
  return 0;
}
