// Korvan: the public Live2D queries and controls: canvas and parameters, the
// model settings' lists, motions, expressions and hit tests. Every function
// validates its handle (finishing a pending load) and answers its failure
// value (-1, -1.0f or null) for an invalid handle, an index outside the list
// it reads or a conversion buffer that cannot be had.
#include <cstring>

#include "KvChar.h"
#include "KvLive2DCubism4.h"
#include "KvMemory.h"
#include "KvUseCLibLive2DCubism4AppModel.h"
#include "KvWindow.h"  // WideText

namespace {

// Wide text as UTF-8: on the stack while length x 6 + 16 <= 512 bytes, else allocated.
class Utf8Text {
 public:
  // Leaves the text null both for a null input and for a failed allocation, so callers test Get()
  // once and treat the two alike.
  explicit Utf8Text(const char16_t* text) {
    if (text == nullptr) return;
    int64_t length = 0;
    while (text[length] != 0) ++length;
    // A UTF-16 unit needs at most three bytes in UTF-8, so six per unit leave ample room. 82 units
    // need 508 bytes and stay on the stack, while 83 need 514 and are allocated. The sum is made
    // in 64 bits so that a long text cannot wrap it.
    const uint64_t bytes = static_cast<uint64_t>(length) * 6 + 16;
    text_ = stack_;
    if (bytes > sizeof stack_) {
      text_ = static_cast<char*>(KV_ALLOC(bytes));
      // The allocated flag is still false here, so the destructor has nothing to free.
      if (text_ == nullptr) return;
      allocated_ = true;
    }
    Text_Convert(text, length, KV_ENCODING_UTF16LE, text_, bytes, KV_ENCODING_UTF8);
  }
  ~Utf8Text() {
    if (allocated_) KV_FREE(text_);
  }
  // A copy would point into the other object's stack buffer, or free the same allocation twice, so
  // copying is ruled out.
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  // The pointer is good only while this object lives, as it leads into its own buffer or to memory
  // its destructor frees.
  const char* Get() const { return text_; }

 private:
  char stack_[512];
  char* text_ = nullptr;
  bool allocated_ = false;
};

// The narrow and explicit-length forms: the text as wide text, then the
// wide form; the failure value when the text is null or cannot be held.
template <typename R, typename F>
R ViaWide(const char* text, int length, R failure, F wideForm) {
  if (text == nullptr) return failure;
  // The wide text lives until this function returns, so the wide form may read it but must not
  // keep the pointer. A length of -1 stands for the whole string; the explicit-length callers turn
  // negative lengths into 0 before they get here.
  WideText wide(text, length);
  return wide.Ok() ? wideForm(wide.Text) : failure;
}

// The valid model of a handle whose build completed, or null.
D_LAppModel* ModelOf(int handle) {
  // A record can hold a model object with no instance or settings, because the object is stored
  // before its files are read. Callers that get a non-null model from here may use both without
  // testing them again.
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr || data->model == nullptr || data->model->ModelInstance() == nullptr ||
      data->model->Settings() == nullptr)
    return nullptr;
  return data->model;
}

D_CubismModelSettingJson* SettingsOf(int handle) {
  D_LAppModel* model = ModelOf(handle);
  return model != nullptr ? model->Settings() : nullptr;
}

// An empty list has count 0 and so refuses every index, and a negative count does the same.
bool InRange(int index, int count) { return index >= 0 && index < count; }

const char* IdText(const D_CubismId* id) {
  // A null id gives a null text, so callers can pass on what a list returned without a test of
  // their own.
  return id != nullptr ? const_cast<D_CubismId*>(id)->name.NarrowText() : nullptr;
}

// The parameter index of an id that the registry holds, or -1.
int ParameterIndexOf(D_CubismModel* model, const char16_t* id) {
  Utf8Text utf8(id);
  // The value -2 means that the search could not be made at all, while -1 means that it found no
  // such parameter. SetLive2DParameterValueW depends on the difference, so the two must stay
  // apart.
  if (utf8.Get() == nullptr || Live2DSystemState.idRegistry == nullptr) return -2;
  // Ids are interned, so the name is turned into the registry's one object and the parameters are
  // then compared by pointer, not by text. A name the registry does not know cannot match, and the
  // scan is skipped.
  const D_CubismId* found = Live2DSystemState.idRegistry->LookUpId(utf8.Get());
  if (found == nullptr) return -1;
  const int count = model->CountParameters();
  for (int i = 0; i < count; ++i)
    if (model->IdOfParameter(i) == found) return i;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Canvas and parameters

float GetLive2DCanvasWidth(int handle) {
  D_LAppModel* model = ModelOf(handle);
  // This is the model's own canvas size; the extend rate and the draw target do not enter into it.
  return model != nullptr ? model->ModelInstance()->CanvasPixelsWide() : -1.0f;
}

float GetLive2DCanvasHeight(int handle) {
  D_LAppModel* model = ModelOf(handle);
  return model != nullptr ? model->ModelInstance()->CanvasPixelsHigh() : -1.0f;
}

int GetLive2DParameterCount(int handle) {
  D_LAppModel* model = ModelOf(handle);
  return model != nullptr ? model->ModelInstance()->CountParameters() : -1;
}

const char* GetLive2DParameterId(int handle, int index) {
  D_LAppModel* model = ModelOf(handle);
  if (model == nullptr || !InRange(index, model->ModelInstance()->CountParameters())) return nullptr;
  return IdText(model->ModelInstance()->IdOfParameter(index));
}

float GetLive2DParameterValueW(int handle, const char16_t* id) {
  D_LAppModel* model = ModelOf(handle);
  if (model == nullptr || id == nullptr) return -1.0f;
  const int index = ParameterIndexOf(model->ModelInstance(), id);
  // An unknown parameter and a search that could not be made both end as -1.0f here, unlike in the
  // setter.
  return index >= 0 ? model->ModelInstance()->ReadParameter(index) : -1.0f;
}
float GetLive2DParameterValue(int handle, const char* id) {
  // The narrow text is converted twice on this route, to wide text here and to UTF-8 in
  // ParameterIndexOf, so that all three forms share one lookup.
  return ViaWide(id, -1, -1.0f, [&](const char16_t* w) { return GetLive2DParameterValueW(handle, w); });
}
float GetLive2DParameterValueWithLength(int handle, const char* id, int length) {
  // A negative length is read as an empty text. Passed on unchanged, -1 would have the whole
  // string converted. The other explicit-length forms follow the same rule.
  return ViaWide(id, length < 0 ? 0 : length, -1.0f, [&](const char16_t* w) { return GetLive2DParameterValueW(handle, w); });
}

int SetLive2DParameterValueW(int handle, const char16_t* id, float value) {
  D_LAppModel* model = ModelOf(handle);
  if (model == nullptr || id == nullptr) return -1;
  const int index = ParameterIndexOf(model->ModelInstance(), id);
  // A parameter the model does not have is no error: the call returns 0 and changes nothing. Only
  // a search that could not be made is reported as a failure.
  if (index == -2) return -1;
  // The value is handed to the application model, not written straight into the model instance
  // that the getter reads.
  if (index >= 0) model->HoldParameterValue(index, value);
  return 0;
}
int SetLive2DParameterValue(int handle, const char* id, float value) {
  return ViaWide(id, -1, -1, [&](const char16_t* w) { return SetLive2DParameterValueW(handle, w, value); });
}
int SetLive2DParameterValueWithLength(int handle, const char* id, int length, float value) {
  return ViaWide(id, length < 0 ? 0 : length, -1,
                 [&](const char16_t* w) { return SetLive2DParameterValueW(handle, w, value); });
}

// ---------------------------------------------------------------------------
// Model settings

int GetLive2DExpressionCount(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  // A count of 0 is an empty list of a valid model, and -1 means that there is no usable model.
  // The other count queries on the settings keep the same distinction.
  return s != nullptr ? s->NumExpressions() : -1;
}
const char* GetLive2DExpressionName(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  // The order of the tests matters: the count may be read only once the settings are known to
  // exist, and the label only once the index is known to fit.
  return s != nullptr && InRange(index, s->NumExpressions()) ? s->ExpressionLabelNarrow(index) : nullptr;
}
const char* GetLive2DExpressionFileName(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr && InRange(index, s->NumExpressions()) ? s->ExpressionPathNarrow(index) : nullptr;
}
int GetLive2DHitAreaCount(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->NumHitAreas() : -1;
}
const char* GetLive2DHitAreaName(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr && InRange(index, s->NumHitAreas()) ? s->HitAreaLabelNarrow(index) : nullptr;
}
int GetLive2DEyeBlinkParameterCount(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->NumEyeBlinkIds() : -1;
}
const char* GetLive2DEyeBlinkParameterId(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  // The settings list these entries as ids, not as strings, so the text comes through IdText. The
  // lip-sync list below works in the same way.
  return s != nullptr && InRange(index, s->NumEyeBlinkIds()) ? IdText(s->EyeBlinkIdAt(index)) : nullptr;
}
int GetLive2DLipSyncParameterCount(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->NumLipSyncIds() : -1;
}
const char* GetLive2DLipSyncParameterId(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr && InRange(index, s->NumLipSyncIds()) ? IdText(s->LipSyncIdAt(index)) : nullptr;
}
int GetLive2DMotionGroupCount(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->NumMotionGroups() : -1;
}
const char* GetLive2DMotionGroupName(int handle, int index) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr && InRange(index, s->NumMotionGroups()) ? s->MotionGroupLabelNarrow(index) : nullptr;
}

int GetLive2DMotionCountW(int handle, const char16_t* group) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  // A null group leaves this text null and gives -1 below. An empty group name is not null and is
  // looked up like another name.
  Utf8Text g(group);
  if (s == nullptr || g.Get() == nullptr) return -1;
  return s->NumMotionsInGroup(g.Get());
}
int GetLive2DMotionCount(int handle, const char* group) {
  return ViaWide(group, -1, -1, [&](const char16_t* w) { return GetLive2DMotionCountW(handle, w); });
}
int GetLive2DMotionCountWithLength(int handle, const char* group, int length) {
  return ViaWide(group, length < 0 ? 0 : length, -1, [&](const char16_t* w) { return GetLive2DMotionCountW(handle, w); });
}

namespace {

// A motion's item of the settings, the index checked against the group's count.
template <typename R, typename F>
R MotionItem(int handle, const char16_t* group, int index, R failure, F item) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  Utf8Text g(group);
  // The index is checked against the named group, not against all motions: in a group of three, 0
  // to 2 pass and 3 gives the failure value. The callbacks can therefore use their index
  // unchecked. The converted name stays alive until the callback has returned.
  if (s == nullptr || g.Get() == nullptr || !InRange(index, s->NumMotionsInGroup(g.Get()))) return failure;
  return item(s, g.Get());
}

}  // namespace

const char* GetLive2DMotionFileNameW(int handle, const char16_t* group, int index) {
  // The cast fixes the result type. A bare nullptr would make the template deduce its own null
  // type as the return type, which could not carry the file name.
  return MotionItem(handle, group, index, static_cast<const char*>(nullptr),
                    [&](D_CubismModelSettingJson* s, const char* g) { return s->MotionPathNarrow(g, index); });
}
const char* GetLive2DMotionFileName(int handle, const char* group, int index) {
  // The cast is needed for the same deduction in ViaWide, where the failure value also decides the
  // return type.
  return ViaWide(group, -1, static_cast<const char*>(nullptr),
                 [&](const char16_t* w) { return GetLive2DMotionFileNameW(handle, w, index); });
}
const char* GetLive2DMotionFileNameWithLength(int handle, const char* group, int length, int index) {
  return ViaWide(group, length < 0 ? 0 : length, static_cast<const char*>(nullptr),
                 [&](const char16_t* w) { return GetLive2DMotionFileNameW(handle, w, index); });
}
const char* GetLive2DMotionSoundFileNameW(int handle, const char16_t* group, int index) {
  return MotionItem(handle, group, index, static_cast<const char*>(nullptr),
                    [&](D_CubismModelSettingJson* s, const char* g) { return s->MotionSoundPathNarrow(g, index); });
}
const char* GetLive2DMotionSoundFileName(int handle, const char* group, int index) {
  return ViaWide(group, -1, static_cast<const char*>(nullptr),
                 [&](const char16_t* w) { return GetLive2DMotionSoundFileNameW(handle, w, index); });
}
const char* GetLive2DMotionSoundFileNameWithLength(int handle, const char* group, int length, int index) {
  return ViaWide(group, length < 0 ? 0 : length, static_cast<const char*>(nullptr),
                 [&](const char16_t* w) { return GetLive2DMotionSoundFileNameW(handle, w, index); });
}
float GetLive2DMotionFadeInTimeW(int handle, const char16_t* group, int index) {
  // The time is read from the model settings and not from a running motion, so it can be asked for
  // before the motion is started.
  return MotionItem(handle, group, index, -1.0f,
                    [&](D_CubismModelSettingJson* s, const char* g) { return s->MotionFadeInSeconds(g, index); });
}
float GetLive2DMotionFadeInTime(int handle, const char* group, int index) {
  return ViaWide(group, -1, -1.0f, [&](const char16_t* w) { return GetLive2DMotionFadeInTimeW(handle, w, index); });
}
float GetLive2DMotionFadeInTimeWithLength(int handle, const char* group, int length, int index) {
  return ViaWide(group, length < 0 ? 0 : length, -1.0f,
                 [&](const char16_t* w) { return GetLive2DMotionFadeInTimeW(handle, w, index); });
}
float GetLive2DMotionFadeOutTimeW(int handle, const char16_t* group, int index) {
  return MotionItem(handle, group, index, -1.0f,
                    [&](D_CubismModelSettingJson* s, const char* g) { return s->MotionFadeOutSeconds(g, index); });
}
float GetLive2DMotionFadeOutTime(int handle, const char* group, int index) {
  return ViaWide(group, -1, -1.0f, [&](const char16_t* w) { return GetLive2DMotionFadeOutTimeW(handle, w, index); });
}
float GetLive2DMotionFadeOutTimeWithLength(int handle, const char* group, int length, int index) {
  return ViaWide(group, length < 0 ? 0 : length, -1.0f,
                 [&](const char16_t* w) { return GetLive2DMotionFadeOutTimeW(handle, w, index); });
}

const char* GetLive2DPhysicsFileName(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  // There is no index or group to check here, so a valid, built model is the one condition for
  // asking the settings.
  return s != nullptr ? s->PhysicsPathNarrow() : nullptr;
}
const char* GetLive2DPoseFileName(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->PosePathNarrow() : nullptr;
}
const char* GetLive2DUserDataFileName(int handle) {
  D_CubismModelSettingJson* s = SettingsOf(handle);
  return s != nullptr ? s->UserDataPathNarrow() : nullptr;
}

// ---------------------------------------------------------------------------
// Motions, expressions, hit tests

int StartLive2DMotionW(int handle, const char16_t* group, int index, float fadeIn, float fadeOut, int loopFadeIn) {
  // The record itself is fetched instead of going through ModelOf, because the motion number is
  // stored in it.
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr || data->model == nullptr || data->model->ModelInstance() == nullptr) return -1;
  Utf8Text g(group);
  // This exit comes before the motion number is touched, so a null group leaves the previous
  // number standing.
  if (g.Get() == nullptr) return -1;
  const MotionQueueHandle entry = data->model->PlayMotion(g.Get(), index, 3, fadeIn, fadeOut, loopFadeIn != 0);
  // A start that the model refuses also wipes the earlier number: after motion 2 has started the
  // number is 2, and after a refused start it is -1. The group is not recorded, so the number
  // alone does not identify the motion.
  data->lastMotionNumber = entry != kInvalidMotionHandle ? index : -1;
  // The queue's entry handle stays inside; callers learn just whether the motion was started.
  return entry != kInvalidMotionHandle ? 0 : -1;
}
int StartLive2DMotion(int handle, const char* group, int index, float fadeIn, float fadeOut, int loopFadeIn) {
  return ViaWide(group, -1, -1,
                 [&](const char16_t* w) { return StartLive2DMotionW(handle, w, index, fadeIn, fadeOut, loopFadeIn); });
}
int StartLive2DMotionWithLength(int handle, const char* group, int length, int index, float fadeIn, float fadeOut,
                                int loopFadeIn) {
  return ViaWide(group, length < 0 ? 0 : length, -1,
                 [&](const char16_t* w) { return StartLive2DMotionW(handle, w, index, fadeIn, fadeOut, loopFadeIn); });
}

int IsLive2DMotionFinished(int handle) {
  D_LAppModel* model = ModelOf(handle);
  if (model == nullptr || model->motionQueue == nullptr) return -1;
  // The answer is for the queue as a whole, not for the motion that was started last.
  return model->motionQueue->AllQueuedFinished() ? 1 : 0;
}

int GetLive2DLastMotionNumber(int handle) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  // Only the record is needed, so this works even when ModelOf would find no built model. A handle
  // on which no motion was started also gives -1, the value set by InitModelRecord.
  return data != nullptr ? data->lastMotionNumber : -1;
}

float GetLive2DMotionPlayTime(int handle) {
  D_LAppModel* model = ModelOf(handle);
  if (model == nullptr || model->motionQueue == nullptr) return -1.0f;
  return model->motionQueue->PlayTime();
}

int SetLive2DExpressionW(int handle, const char16_t* name) {
  D_LAppModel* model = ModelOf(handle);
  // The name is passed on as wide text without a Utf8Text, so the null test that its conversion
  // would have given must be made here.
  if (model == nullptr || name == nullptr) return -1;
  // No result is taken from this call, so the 0 below says that the request was handed over and
  // not that the name was found.
  model->ApplyExpression(name);
  return 0;
}
int SetLive2DExpression(int handle, const char* name) {
  return ViaWide(name, -1, -1, [&](const char16_t* w) { return SetLive2DExpressionW(handle, w); });
}
int SetLive2DExpressionWithLength(int handle, const char* name, int length) {
  return ViaWide(name, length < 0 ? 0 : length, -1, [&](const char16_t* w) { return SetLive2DExpressionW(handle, w); });
}

int HitTestLive2DModelW(int handle, const char16_t* name, float x, float y) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  // Live2D_HitPoint uses the model and its instance without testing them, so these checks must
  // come first.
  if (data == nullptr || data->model == nullptr || data->model->ModelInstance() == nullptr) return -1;
  Utf8Text n(name);
  if (n.Get() == nullptr) return -1;
  float px = 0, py = 0;
  // Without a usable draw target the answer is 0, a miss, and not the failure value.
  if (!Live2D_HitPoint(data, x, y, &px, &py)) return 0;
  // The point was mapped with the current draw target, placement and switches. The answer fits
  // what is on screen only if these are the same as when the model was drawn.
  return data->model->HitAreaTest(n.Get(), px, py) ? 1 : 0;
}
int HitTestLive2DModel(int handle, const char* name, float x, float y) {
  return ViaWide(name, -1, -1, [&](const char16_t* w) { return HitTestLive2DModelW(handle, w, x, y); });
}
int HitTestLive2DModelWithLength(int handle, const char* name, int length, float x, float y) {
  return ViaWide(name, length < 0 ? 0 : length, -1, [&](const char16_t* w) { return HitTestLive2DModelW(handle, w, x, y); });
}
