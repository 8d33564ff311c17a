// Korvan: the Live2D framework's motions, their queue and expressions.
#include "KvUseCLibLive2DCubism4Motion.h"

#include "KvChar.h"
#include "KvLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Math.h"

namespace {

constexpr int kEffectIdLimit = 64;  // eye-blink and lip-sync ids beyond this are not driven

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

float LinearSegment(const D_CubismMotionPoint* p, float time) {
  float t = (time - p[0].time) / (p[1].time - p[0].time);
  if (t < 0.0f) t = 0.0f;
  return Lerp(p[0].value, p[1].value, t);
}

// Only the values take part: the control points' times do not bend the curve.
float BezierSegment(const D_CubismMotionPoint* p, float time) {
  float t = (time - p[0].time) / (p[3].time - p[0].time);
  if (t < 0.0f) t = 0.0f;
  float a = Lerp(p[0].value, p[1].value, t);
  float b = Lerp(p[1].value, p[2].value, t);
  float c = Lerp(p[2].value, p[3].value, t);
  float d = Lerp(a, b, t);
  float e = Lerp(b, c, t);
  return Lerp(d, e, t);
}

float SteppedSegment(const D_CubismMotionPoint* p, float) { return p[0].value; }
float InverseSteppedSegment(const D_CubismMotionPoint* p, float) { return p[1].value; }

int SegmentEndPoint(const D_CubismMotionSegment& segment) {
  return segment.firstPoint + (segment.kind == 1 ? 3 : 1);
}

int FirstIndexOf(const D_csmVector<const D_CubismId*>& ids, const D_CubismId* id) {
  int count = ids.count() < kEffectIdLimit ? ids.count() : kEffectIdLimit;
  for (int i = 0; i < count; ++i)
    if (ids[i] == id) return i;
  return -1;
}

}  // namespace

D_CubismMotionPoint PointLerp(const D_CubismMotionPoint& a, const D_CubismMotionPoint& b, float t) {
  return D_CubismMotionPoint{Lerp(a.time, b.time, t), Lerp(a.value, b.value, t)};
}

float EvaluateCurveAt(const MotionTrackData& track, int curve, float time) {
  const D_CubismMotionCurve& c = track.curves[curve];
  int last = -1;
  for (int s = c.firstSegment; s < c.firstSegment + c.segmentCount; ++s) {
    const D_CubismMotionSegment& segment = track.segments[s];
    last = SegmentEndPoint(segment);
    if (track.points[last].time > time) return segment.evaluator(&track.points[segment.firstPoint], time);
  }
  return last >= 0 ? track.points[last].value : 0.0f;
}

// ---------------------------------------------------------------- base

const D_csmVector<const D_csmString*>& D_ACubismMotion::EventsFiredBetween(float, float) { return firedEvents; }

void D_ACubismMotion::UpdateOnModel(D_CubismModel* model, D_CubismMotionQueueEntry* entry, float userTime) {
  if (!entry->AvailableFlag() || entry->FinishedFlag()) return;
  if (!entry->StartedFlag()) {
    entry->SetStartedFlag(true);
    entry->SetEntryStartTime(userTime - offsetSeconds);
    entry->SetEntryFadeInStart(userTime);
    if (entry->EntryEndTime() < 0.0f) {
      float total = TotalDuration();
      entry->SetEntryEndTime(total <= 0.0f ? -1.0f : entry->EntryStartTime() + total);
    }
  }
  float fadeIn = fadeInSeconds == 0.0f ? 1.0f : EaseSine((userTime - entry->EntryFadeInStart()) / fadeInSeconds);
  float fadeOut = fadeOutSeconds == 0.0f || entry->EntryEndTime() < 0.0f
                      ? 1.0f
                      : EaseSine((entry->EntryEndTime() - userTime) / fadeOutSeconds);
  float fadeWeight = weight * fadeIn * fadeOut;
  entry->RecordState(userTime, fadeWeight);
  ApplyToModel(model, userTime, fadeWeight, entry);
  if (entry->EntryEndTime() > 0.0f && entry->EntryEndTime() < userTime) entry->SetFinishedFlag(true);
}

// ---------------------------------------------------------------- motion3.json reader

D_CubismMotionJson::D_CubismMotionJson(const uint8_t* bytes, int size) : document_(ParseJsonDocument(bytes, size)) {}

D_CubismMotionJson::~D_CubismMotionJson() { DeleteFrameworkObject(document_); }

D_JsonValue& D_CubismMotionJson::Root() { return document_ != nullptr ? document_->RootValue() : JsonNullValue(); }

float D_CubismMotionJson::MetaDuration() { return Meta().MemberByName("Duration").AsFloat(0.0f); }
bool D_CubismMotionJson::MetaLoop() { return Meta().MemberByName("Loop").AsFlag(false); }
bool D_CubismMotionJson::OptionFlag(int option) {
  return option == 0 && Meta().MemberByName("AreBeziersRestricted").AsFlag(false);
}
int D_CubismMotionJson::MetaCurveCount() { return Meta().MemberByName("CurveCount").AsInt(0); }
float D_CubismMotionJson::MetaFps() { return Meta().MemberByName("Fps").AsFloat(0.0f); }
int D_CubismMotionJson::MetaSegmentTotal() { return Meta().MemberByName("TotalSegmentCount").AsInt(0); }
int D_CubismMotionJson::MetaPointTotal() { return Meta().MemberByName("TotalPointCount").AsInt(0); }
bool D_CubismMotionJson::MetaFadeInPresent() { return !Meta().MemberByName("FadeInTime").IsNullValue(); }
bool D_CubismMotionJson::MetaFadeOutPresent() { return !Meta().MemberByName("FadeOutTime").IsNullValue(); }
float D_CubismMotionJson::MetaFadeIn() { return Meta().MemberByName("FadeInTime").AsFloat(0.0f); }
float D_CubismMotionJson::MetaFadeOut() { return Meta().MemberByName("FadeOutTime").AsFloat(0.0f); }
int D_CubismMotionJson::CurveListCount() {
  D_JsonValue& curves = Root().MemberByName("Curves");
  return curves.IsArrayValue() ? curves.ElementCount() : 0;
}
const char* D_CubismMotionJson::CurveTarget(int curve) { return Curve(curve).MemberByName("Target").TextBytes(); }
const D_CubismId* D_CubismMotionJson::CurveId(int curve) { return InternFrameworkId(Curve(curve).MemberByName("Id").TextBytes()); }
bool D_CubismMotionJson::CurveFadeInPresent(int curve) { return !Curve(curve).MemberByName("FadeInTime").IsNullValue(); }
bool D_CubismMotionJson::CurveFadeOutPresent(int curve) { return !Curve(curve).MemberByName("FadeOutTime").IsNullValue(); }
float D_CubismMotionJson::CurveFadeIn(int curve) { return Curve(curve).MemberByName("FadeInTime").AsFloat(0.0f); }
float D_CubismMotionJson::CurveFadeOut(int curve) { return Curve(curve).MemberByName("FadeOutTime").AsFloat(0.0f); }
int D_CubismMotionJson::CurveSegmentCount(int curve) {
  D_JsonValueList* list = Curve(curve).MemberByName("Segments").ElementList(nullptr);
  return list != nullptr ? list->count() : 0;
}
float D_CubismMotionJson::CurveSegmentValue(int curve, int k) {
  return Curve(curve).MemberByName("Segments").ElementAt(k).AsFloat(0.0f);
}
int D_CubismMotionJson::EventCount() { return Meta().MemberByName("UserDataCount").AsInt(0); }
int D_CubismMotionJson::EventListCount() {
  D_JsonValue& events = Root().MemberByName("UserData");
  return events.IsArrayValue() ? events.ElementCount() : 0;
}
int D_CubismMotionJson::EventTextTotal() { return Meta().MemberByName("TotalUserDataSize").AsInt(0); }
float D_CubismMotionJson::EventTime(int i) {
  return Root().MemberByName("UserData").ElementAt(i).MemberByName("Time").AsFloat(0.0f);
}
const char* D_CubismMotionJson::EventText(int i) {
  return Root().MemberByName("UserData").ElementAt(i).MemberByName("Value").TextBytes();
}

// ---------------------------------------------------------------- motion

D_CubismMotion* D_CubismMotion::ReadMotion3(const uint8_t* bytes, int size) {
  D_CubismMotion* motion = NewFrameworkObject<D_CubismMotion>();
  if (motion == nullptr) return nullptr;
  D_CubismMotionJson* json = NewFrameworkObject<D_CubismMotionJson>(bytes, size);
  if (json == nullptr) {
    DeleteFrameworkObject(motion);
    return nullptr;
  }
  motion->ReadTrack(*json);
  DeleteFrameworkObject(json);
  motion->sourceFrameRate = motion->track.frameRate;
  motion->cycleSeconds = motion->track.duration;
  return motion;
}

void D_CubismMotion::ReadTrack(D_CubismMotionJson& json) {
  MotionTrackData& t = track;
  t.duration = json.MetaDuration();
  t.loop = json.MetaLoop() ? 1 : 0;
  t.curveCount = static_cast<int16_t>(json.MetaCurveCount());
  t.frameRate = json.MetaFps();
  t.eventCount = json.EventCount();

  float in = json.MetaFadeInPresent() ? json.MetaFadeIn() : 1.0f;
  fadeInSeconds = in < 0.0f ? 1.0f : in;
  float out = json.MetaFadeOutPresent() ? json.MetaFadeOut() : 1.0f;
  fadeOutSeconds = out < 0.0f ? 1.0f : out;

  // The header's counts never size anything: only the curves and events present count.
  int curves = t.curveCount < json.CurveListCount() ? t.curveCount : json.CurveListCount();
  if (curves < 0) curves = 0;
  t.curves.EnsureCapacity(curves);
  for (int c = 0; c < curves; ++c) {
    D_CubismMotionCurve curve{};
    const char* target = json.CurveTarget(c);
    if (Text_Compare(KV_ENCODING_UTF8, target, "Model") == 0)
      curve.target = 0;
    else if (Text_Compare(KV_ENCODING_UTF8, target, "Parameter") == 0)
      curve.target = 1;
    else if (Text_Compare(KV_ENCODING_UTF8, target, "PartOpacity") == 0)
      curve.target = 2;
    curve.id = json.CurveId(c);
    curve.firstSegment = t.segments.count();
    curve.fadeInSeconds = json.CurveFadeInPresent(c) ? json.CurveFadeIn(c) : -1.0f;
    curve.fadeOutSeconds = json.CurveFadeOutPresent(c) ? json.CurveFadeOut(c) : -1.0f;
    int count = json.CurveSegmentCount(c);
    for (int p = 0; p < count;) {
      D_CubismMotionSegment segment{};
      if (p == 0) {
        segment.firstPoint = t.points.count();
        if (!t.points.AddLast(D_CubismMotionPoint{json.CurveSegmentValue(c, 0), json.CurveSegmentValue(c, 1)})) break;
        p = 2;
      } else {
        segment.firstPoint = t.points.count() - 1;
      }
      // Truncated toward zero; numbers outside (-1, 4), NaN included, name no kind.
      float number = json.CurveSegmentValue(c, p);
      int kind = number > -1.0f && number < 4.0f ? static_cast<int>(number) : -1;
      int newPoints = kind == 1 ? 3 : 1;
      switch (kind) {
        case 0: segment.evaluator = LinearSegment; break;
        case 1: segment.evaluator = BezierSegment; break;
        case 2: segment.evaluator = SteppedSegment; break;
        case 3: segment.evaluator = InverseSteppedSegment; break;
        default: newPoints = 0; break;
      }
      if (newPoints == 0) break;  // an unknown kind ends the curve
      segment.kind = kind;
      bool stored = true;
      for (int k = 0; k < newPoints && stored; ++k)
        stored = t.points.AddLast(D_CubismMotionPoint{json.CurveSegmentValue(c, p + 1 + 2 * k),
                                                      json.CurveSegmentValue(c, p + 2 + 2 * k)});
      if (!stored || !t.segments.AddLast(segment)) break;
      ++curve.segmentCount;
      p += 1 + 2 * newPoints;
    }
    if (!t.curves.AddLast(curve)) break;
  }

  int events = t.eventCount < json.EventListCount() ? t.eventCount : json.EventListCount();
  if (events < 0) events = 0;
  t.events.EnsureCapacity(events);
  for (int i = 0; i < events; ++i) {
    D_CubismMotionEvent event{json.EventTime(i), D_csmString(json.EventText(i))};
    if (!t.events.AddLast(event)) break;
  }
  firedEvents.EnsureCapacity(t.events.count());
  curveIndices_.SetCount(t.curves.count(), -2);
}

int D_CubismMotion::CurveParameterIndex(D_CubismModel* model, int c) {
  if (c >= curveIndices_.count()) return model->ResolveParameter(track.curves[c].id);
  if (model != indexedModel_) {
    for (int32_t& index : curveIndices_) index = -2;
    indexedModel_ = model;
  }
  if (curveIndices_[c] == -2) curveIndices_[c] = model->ResolveParameter(track.curves[c].id);
  return curveIndices_[c];
}

const D_csmVector<const D_csmString*>& D_CubismMotion::EventsFiredBetween(float from, float to) {
  firedEvents.SetCount(0, nullptr);
  for (const D_CubismMotionEvent& event : track.events)
    if (event.fireTime > from && event.fireTime <= to) firedEvents.AddLast(&event.value);
  return firedEvents;
}

void D_CubismMotion::ApplyToModel(D_CubismModel* model, float userTime, float fadeWeight, D_CubismMotionQueueEntry* entry) {
  if (eyeBlinkCurveId == nullptr) eyeBlinkCurveId = InternFrameworkId("EyeBlink");
  if (lipSyncCurveId == nullptr) lipSyncCurveId = InternFrameworkId("LipSync");
  float elapsed = userTime - entry->EntryStartTime();
  if (elapsed < 0.0f) elapsed = 0.0f;

  float motionIn = fadeInSeconds <= 0.0f ? 1.0f : EaseSine((userTime - entry->EntryFadeInStart()) / fadeInSeconds);
  float motionOut = fadeOutSeconds <= 0.0f || entry->EntryEndTime() < 0.0f
                        ? 1.0f
                        : EaseSine((entry->EntryEndTime() - userTime) / fadeOutSeconds);

  float duration = track.duration;
  float local = elapsed;
  if (loopFlag) {
    if (duration <= 0.0f)
      local = 0.0f;
    else
      while (local > duration) local -= duration;
  }

  const int curves = track.curves.count();
  int c = 0;
  bool hasEyeBlink = false, hasLipSync = false;
  float eyeBlinkValue = 0.0f, lipSyncValue = 0.0f;
  for (; c < curves && track.curves[c].target == 0; ++c) {
    const D_CubismMotionCurve& curve = track.curves[c];
    if (curve.segmentCount == 0) continue;
    if (curve.id == eyeBlinkCurveId) {
      eyeBlinkValue = EvaluateCurveAt(track, c, local);
      hasEyeBlink = true;
    } else if (curve.id == lipSyncCurveId) {
      lipSyncValue = EvaluateCurveAt(track, c, local);
      hasLipSync = true;
    }
  }

  uint64_t eyeBlinkCovered = 0, lipSyncCovered = 0;
  for (; c < curves && track.curves[c].target == 1; ++c) {
    const D_CubismMotionCurve& curve = track.curves[c];
    if (curve.segmentCount == 0) continue;
    int index = CurveParameterIndex(model, c);
    if (index < 0) continue;
    float source = model->ReadParameter(index);
    float value = EvaluateCurveAt(track, c, local);
    if (hasEyeBlink) {
      int at = FirstIndexOf(eyeBlinkParameterIds, curve.id);
      if (at >= 0) {
        value *= eyeBlinkValue;
        eyeBlinkCovered |= uint64_t{1} << at;
      }
    }
    if (hasLipSync) {
      int at = FirstIndexOf(lipSyncParameterIds, curve.id);
      if (at >= 0) {
        value += lipSyncValue;
        lipSyncCovered |= uint64_t{1} << at;
      }
    }
    float result;
    if (curve.fadeInSeconds < 0.0f && curve.fadeOutSeconds < 0.0f) {
      result = source + (value - source) * fadeWeight;
    } else {
      float fin, fout;
      if (curve.fadeInSeconds < 0.0f)
        fin = motionIn;
      else
        fin = curve.fadeInSeconds == 0.0f ? 1.0f : EaseSine((userTime - entry->EntryFadeInStart()) / curve.fadeInSeconds);
      if (curve.fadeOutSeconds < 0.0f)
        fout = motionOut;
      else
        fout = curve.fadeOutSeconds == 0.0f || entry->EntryEndTime() < 0.0f
                   ? 1.0f
                   : EaseSine((entry->EntryEndTime() - userTime) / curve.fadeOutSeconds);
      result = source + (value - source) * weight * fin * fout;
    }
    model->WriteParameter(index, result, 1.0f, false);
  }

  if (hasEyeBlink) {
    int count = eyeBlinkParameterIds.count() < kEffectIdLimit ? eyeBlinkParameterIds.count() : kEffectIdLimit;
    for (int i = 0; i < count; ++i) {
      if (eyeBlinkCovered >> i & 1) continue;
      int index = model->ResolveParameter(eyeBlinkParameterIds[i]);
      float source = model->ReadParameter(index);
      model->WriteParameter(index, source + (eyeBlinkValue - source) * fadeWeight, 1.0f, false);
    }
  }
  if (hasLipSync) {
    int count = lipSyncParameterIds.count() < kEffectIdLimit ? lipSyncParameterIds.count() : kEffectIdLimit;
    for (int i = 0; i < count; ++i) {
      if (lipSyncCovered >> i & 1) continue;
      int index = model->ResolveParameter(lipSyncParameterIds[i]);
      float source = model->ReadParameter(index);
      model->WriteParameter(index, source + (lipSyncValue - source) * fadeWeight, 1.0f, false);
    }
  }

  for (; c < curves && track.curves[c].target == 2; ++c) {
    const D_CubismMotionCurve& curve = track.curves[c];
    if (curve.segmentCount == 0) continue;
    int index = CurveParameterIndex(model, c);
    if (index < 0) continue;
    model->WriteParameter(index, EvaluateCurveAt(track, c, local), 1.0f, false);
  }

  if (elapsed >= duration) {
    if (loopFlag) {
      entry->SetEntryStartTime(userTime);
      if (loopFadeInFlag) entry->SetEntryFadeInStart(userTime);
    } else {
      entry->SetFinishedFlag(true);
    }
  }
  lastWeight = fadeWeight;
}

void D_CubismMotion::AssignEffectParameterIds(const D_csmVector<const D_CubismId*>& eyeBlink,
                                              const D_csmVector<const D_CubismId*>& lipSync) {
  if (&eyeBlink != &eyeBlinkParameterIds) eyeBlinkParameterIds = eyeBlink;
  if (&lipSync != &lipSyncParameterIds) lipSyncParameterIds = lipSync;
}

float D_CubismMotion::CurveFadeInSecondsFor(const D_CubismId* id) const {
  for (const D_CubismMotionCurve& curve : track.curves)
    if (curve.id == id) return curve.fadeInSeconds;
  return -1.0f;
}

float D_CubismMotion::CurveFadeOutSecondsFor(const D_CubismId* id) const {
  for (const D_CubismMotionCurve& curve : track.curves)
    if (curve.id == id) return curve.fadeOutSeconds;
  return -1.0f;
}

void D_CubismMotion::SetCurveFadeInSecondsFor(const D_CubismId* id, float seconds) {
  for (D_CubismMotionCurve& curve : track.curves)
    if (curve.id == id) {
      curve.fadeInSeconds = seconds;
      return;
    }
}

void D_CubismMotion::SetCurveFadeOutSecondsFor(const D_CubismId* id, float seconds) {
  for (D_CubismMotionCurve& curve : track.curves)
    if (curve.id == id) {
      curve.fadeOutSeconds = seconds;
      return;
    }
}

// ---------------------------------------------------------------- expressions

D_CubismExpressionMotion* D_CubismExpressionMotion::ReadExp3(const uint8_t* bytes, int size) {
  D_CubismExpressionMotion* expression = NewFrameworkObject<D_CubismExpressionMotion>();
  if (expression == nullptr) return nullptr;
  D_CubismJson* document = ParseJsonDocument(bytes, size);
  if (document == nullptr) {
    DeleteFrameworkObject(expression);
    return nullptr;
  }
  D_JsonValue& root = document->RootValue();
  expression->fadeInSeconds = root.MemberByName("FadeInTime").AsFloat(1.0f);
  expression->fadeOutSeconds = root.MemberByName("FadeOutTime").AsFloat(1.0f);
  D_JsonValue& list = root.MemberByName("Parameters");
  int n = list.ElementCount();
  expression->parameters.EnsureCapacity(n);
  for (int i = 0; i < n; ++i) {
    D_JsonValue& p = list.ElementAt(i);
    D_ExpressionParameter parameter{};
    parameter.parameterId = InternFrameworkId(p.MemberByName("Id").TextBytes());
    parameter.value = p.MemberByName("Value").AsFloat(0.0f);
    D_JsonValue& blend = p.MemberByName("Blend");
    if (!blend.IsNullValue()) {
      const D_csmString& text = blend.TextForm();
      if (text == "Multiply")
        parameter.blend = 1;
      else if (text == "Overwrite")
        parameter.blend = 2;
    }
    if (!expression->parameters.AddLast(parameter)) break;
  }
  DeleteFrameworkObject(document);
  return expression;
}

void D_CubismExpressionMotion::ApplyToModel(D_CubismModel* model, float, float fadeWeight, D_CubismMotionQueueEntry*) {
  for (const D_ExpressionParameter& p : parameters) {
    int index = model->ResolveParameter(p.parameterId);
    switch (p.blend) {
      case 1: model->ScaleParameter(index, p.value, fadeWeight); break;
      case 2: model->WriteParameter(index, p.value, fadeWeight, false); break;
      default: model->AccumulateParameter(index, p.value, fadeWeight); break;
    }
  }
}

// ---------------------------------------------------------------- queue

D_CubismMotionQueueEntry::D_CubismMotionQueueEntry(D_ACubismMotion* m, bool autoDeleteFlag)
    : autoDelete(autoDeleteFlag ? 1 : 0), motion(m), handle(reinterpret_cast<MotionQueueHandle>(this)) {}

D_CubismMotionQueueEntry::~D_CubismMotionQueueEntry() {
  if (autoDelete) DeleteFrameworkObject(motion);
}

void D_CubismMotionQueueEntry::BeginFadeOut(float seconds, float userTime) {
  float end = userTime + seconds;
  if (endTime < 0.0f || end < endTime) endTime = end;
}

D_CubismMotionQueueManager::~D_CubismMotionQueueManager() { StopQueuedMotions(); }

void D_CubismMotionQueueManager::RemoveEntry(int index) {
  DeleteFrameworkObject(entries[index]);
  entries.EraseAt(index);
}

MotionQueueHandle D_CubismMotionQueueManager::StartQueuedMotion(D_ACubismMotion* motion, bool autoDelete, float time) {
  if (motion == nullptr) return kInvalidMotionHandle;
  for (D_CubismMotionQueueEntry* entry : entries)
    if (entry != nullptr) entry->BeginFadeOut(entry->Motion() != nullptr ? entry->Motion()->FadeOutSeconds() : 0.0f, time);
  D_CubismMotionQueueEntry* entry = NewFrameworkObject<D_CubismMotionQueueEntry>(motion, autoDelete);
  if (entry == nullptr) return kInvalidMotionHandle;
  if (!entries.AddLast(entry)) {
    entry->autoDelete = 0;  // the caller keeps the motion it could not start
    DeleteFrameworkObject(entry);
    return kInvalidMotionHandle;
  }
  playTime = 0.0f;
  return entry->Handle();
}

bool D_CubismMotionQueueManager::AdvanceQueue(D_CubismModel* model, float time) {
  bool updated = false;
  for (int i = 0; i < entries.count();) {
    D_CubismMotionQueueEntry* entry = entries[i];
    if (entry == nullptr || entry->Motion() == nullptr) {
      if (entry == nullptr)
        entries.EraseAt(i);
      else
        RemoveEntry(i);
      continue;
    }
    D_ACubismMotion* motion = entry->Motion();
    motion->UpdateOnModel(model, entry, time);
    updated = true;
    const D_csmVector<const D_csmString*>& fired =
        motion->EventsFiredBetween(entry->LastEventCheck() - entry->EntryStartTime(), time - entry->EntryStartTime());
    if (eventHandler != nullptr)
      for (const D_csmString* text : fired) eventHandler(this, text, customData);
    entry->SetLastEventCheck(time);
    if (entry->FinishedFlag()) {
      RemoveEntry(i);
      continue;
    }
    ++i;
  }
  return updated;
}

bool D_CubismMotionQueueManager::AllQueuedFinished() {
  for (int i = 0; i < entries.count();) {
    D_CubismMotionQueueEntry* entry = entries[i];
    if (entry == nullptr) {
      entries.EraseAt(i);
      continue;
    }
    if (entry->Motion() == nullptr) {
      RemoveEntry(i);
      continue;
    }
    if (!entry->FinishedFlag()) return false;
    ++i;
  }
  return true;
}

bool D_CubismMotionQueueManager::IsHandleFinished(MotionQueueHandle handle) {
  for (D_CubismMotionQueueEntry* entry : entries)
    if (entry != nullptr && entry->Handle() == handle && !entry->FinishedFlag()) return false;
  return true;
}

D_CubismMotionQueueEntry* D_CubismMotionQueueManager::EntryForHandle(MotionQueueHandle handle) {
  for (D_CubismMotionQueueEntry* entry : entries)
    if (entry != nullptr && entry->Handle() == handle) return entry;
  return nullptr;
}

void D_CubismMotionQueueManager::StopQueuedMotions() {
  for (D_CubismMotionQueueEntry* entry : entries) DeleteFrameworkObject(entry);
  entries.DiscardAll();
}

bool D_CubismMotionManager::ReservePriority(int priority) {
  if (priority <= reservedPriority || priority <= currentPriority) return false;
  reservedPriority = priority;
  return true;
}

MotionQueueHandle D_CubismMotionManager::StartWithPriority(D_ACubismMotion* motion, bool autoDelete, int priority) {
  if (priority == reservedPriority) reservedPriority = 0;
  currentPriority = priority;
  return StartQueuedMotion(motion, autoDelete, userTime);
}

bool D_CubismMotionManager::AdvanceMotions(D_CubismModel* model, float elapsedSeconds) {
  playTime += elapsedSeconds;
  userTime += elapsedSeconds;
  bool updated = AdvanceQueue(model, userTime);
  if (AllQueuedFinished()) currentPriority = 0;
  return updated;
}
