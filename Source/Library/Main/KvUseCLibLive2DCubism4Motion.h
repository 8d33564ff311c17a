// Korvan: the Live2D framework's motions, their queue and expressions.
// D_ACubismMotion is what a queue plays: it turns the entry's times into a
// fade weight and lets the subclass write parameters. D_CubismMotion plays a
// motion3.json (curves of segments over points in flat arrays, fades, loops,
// eye-blink and lip-sync curves, events); D_CubismExpressionMotion lays an
// exp3.json's parameter changes over the model. D_CubismMotionQueueManager
// runs entries in start order; D_CubismMotionManager adds priorities.
// Leans on the model, the JSON reader, the id registry and the math helpers;
// takes no lock.
#pragma once

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Json.h"
#include "KvUseCLibLive2DCubism4Model.h"

class D_CubismMotionQueueEntry;
class D_CubismMotionQueueManager;

// ---------------------------------------------------------------- motion base
class D_ACubismMotion {
 public:
  D_ACubismMotion() = default;
  D_ACubismMotion(const D_ACubismMotion&) = delete;
  D_ACubismMotion& operator=(const D_ACubismMotion&) = delete;

  virtual float TotalDuration() { return -1.0f; }
  virtual float CycleDuration() { return -1.0f; }
  // The texts of the events with from < time <= to (motion time); valid
  // until the next call.
  virtual const D_csmVector<const D_csmString*>& EventsFiredBetween(float from, float to);
  virtual ~D_ACubismMotion() = default;
  virtual void ApplyToModel(D_CubismModel* model, float userTime, float fadeWeight, D_CubismMotionQueueEntry* entry) = 0;

  // The per-frame update the queue runs for each playing entry.
  void UpdateOnModel(D_CubismModel* model, D_CubismMotionQueueEntry* entry, float userTime);

  float FadeInSeconds() const { return fadeInSeconds; }
  void SetFadeInSeconds(float seconds) { fadeInSeconds = seconds; }
  float FadeOutSeconds() const { return fadeOutSeconds; }
  void SetFadeOutSeconds(float seconds) { fadeOutSeconds = seconds; }
  float MotionWeight() const { return weight; }
  void SetMotionWeight(float value) { weight = value; }
  void SetOffsetSeconds(float seconds) { offsetSeconds = seconds; }

  float fadeInSeconds = -1.0f;
  float fadeOutSeconds = -1.0f;
  float weight = 1.0f;
  float offsetSeconds = 0.0f;
  D_csmVector<const D_csmString*> firedEvents;
};

// ---------------------------------------------------------------- motion data
struct D_CubismMotionPoint {
  float time;
  float value;
};

using MotionSegmentEvaluator = float (*)(const D_CubismMotionPoint* points, float time);

struct D_CubismMotionSegment {
  MotionSegmentEvaluator evaluator;
  int32_t firstPoint;
  int32_t kind;  // 0 linear, 1 Bezier, 2 stepped, 3 inverse stepped
};

struct D_CubismMotionCurve {
  int32_t target;  // 0 model, 1 parameter, 2 part opacity
  const D_CubismId* id;
  int32_t segmentCount;
  int32_t firstSegment;
  float fadeInSeconds;   // -1: none
  float fadeOutSeconds;  // -1: none
};

struct D_CubismMotionEvent {
  float fireTime;
  D_csmString value;
};

struct MotionTrackData {
  float duration = 0.0f;
  int16_t loop = 0;
  int16_t curveCount = 0;
  int32_t eventCount = 0;
  float frameRate = 0.0f;
  D_csmVector<D_CubismMotionCurve> curves;
  D_csmVector<D_CubismMotionSegment> segments;
  D_csmVector<D_CubismMotionPoint> points;
  D_csmVector<D_CubismMotionEvent> events;
};

// The curve's value at the time: the first segment whose end lies after the
// time, else the last segment's end value.
float EvaluateCurveAt(const MotionTrackData& track, int curve, float time);
// Point interpolation (time and value).
D_CubismMotionPoint PointLerp(const D_CubismMotionPoint& a, const D_CubismMotionPoint& b, float t);

// ---------------------------------------------------------------- motion3.json
class D_CubismMotionJson {
 public:
  D_CubismMotionJson(const uint8_t* bytes, int size);
  virtual ~D_CubismMotionJson();

  float MetaDuration();
  bool MetaLoop();
  bool OptionFlag(int option);
  int MetaCurveCount();
  float MetaFps();
  int MetaSegmentTotal();
  int MetaPointTotal();
  bool MetaFadeInPresent();
  bool MetaFadeOutPresent();
  float MetaFadeIn();
  float MetaFadeOut();
  int CurveListCount();
  const char* CurveTarget(int curve);
  const D_CubismId* CurveId(int curve);
  bool CurveFadeInPresent(int curve);
  bool CurveFadeOutPresent(int curve);
  float CurveFadeIn(int curve);
  float CurveFadeOut(int curve);
  int CurveSegmentCount(int curve);
  float CurveSegmentValue(int curve, int k);
  int EventCount();
  int EventListCount();
  int EventTextTotal();
  float EventTime(int i);
  const char* EventText(int i);

 private:
  D_JsonValue& Root();
  D_JsonValue& Meta() { return Root().MemberByName("Meta"); }
  D_JsonValue& Curve(int curve) { return Root().MemberByName("Curves").ElementAt(curve); }
  D_CubismJson* document_;
};

class D_CubismMotion : public D_ACubismMotion {
 public:
  // Parses a motion3.json text; null only when memory runs out.
  static D_CubismMotion* ReadMotion3(const uint8_t* bytes, int size);

  float TotalDuration() override { return loopFlag ? -1.0f : cycleSeconds; }
  float CycleDuration() override { return cycleSeconds; }
  const D_csmVector<const D_csmString*>& EventsFiredBetween(float from, float to) override;
  ~D_CubismMotion() override = default;
  void ApplyToModel(D_CubismModel* model, float userTime, float fadeWeight, D_CubismMotionQueueEntry* entry) override;

  void AssignEffectParameterIds(const D_csmVector<const D_CubismId*>& eyeBlink, const D_csmVector<const D_CubismId*>& lipSync);
  float CurveFadeInSecondsFor(const D_CubismId* id) const;
  float CurveFadeOutSecondsFor(const D_CubismId* id) const;
  void SetCurveFadeInSecondsFor(const D_CubismId* id, float seconds);
  void SetCurveFadeOutSecondsFor(const D_CubismId* id, float seconds);
  bool LoopFlag() const { return loopFlag != 0; }
  void SetLoopFlag(bool on) { loopFlag = on ? 1 : 0; }
  bool LoopFadeInFlag() const { return loopFadeInFlag != 0; }
  void SetLoopFadeInFlag(bool on) { loopFadeInFlag = on ? 1 : 0; }
  const MotionTrackData& Track() const { return track; }

  float sourceFrameRate = 30.0f;
  float cycleSeconds = -1.0f;
  uint8_t loopFlag = 0;
  uint8_t loopFadeInFlag = 1;
  float lastWeight = 0.0f;
  MotionTrackData track;
  D_csmVector<const D_CubismId*> eyeBlinkParameterIds;
  D_csmVector<const D_CubismId*> lipSyncParameterIds;
  const D_CubismId* eyeBlinkCurveId = nullptr;
  const D_CubismId* lipSyncCurveId = nullptr;

 private:
  void ReadTrack(D_CubismMotionJson& json);
  // The parameter index of curve c on the model last applied to (an id's
  // index never changes for a model); resolved on first use.
  int CurveParameterIndex(D_CubismModel* model, int c);
  D_csmVector<int32_t> curveIndices_;  // -2: not resolved yet
  const D_CubismModel* indexedModel_ = nullptr;
};

// ---------------------------------------------------------------- expressions
class D_CubismExpressionMotion : public D_ACubismMotion {
 public:
  struct D_ExpressionParameter {
    const D_CubismId* parameterId;
    int32_t blend;  // 0 add, 1 multiply, 2 overwrite
    float value;
  };
  // Parses an exp3.json text; null only when memory runs out.
  static D_CubismExpressionMotion* ReadExp3(const uint8_t* bytes, int size);
  ~D_CubismExpressionMotion() override = default;
  void ApplyToModel(D_CubismModel* model, float userTime, float fadeWeight, D_CubismMotionQueueEntry* entry) override;

  D_csmVector<D_ExpressionParameter> parameters;
};

// ---------------------------------------------------------------- queue
using MotionQueueHandle = intptr_t;
constexpr MotionQueueHandle kInvalidMotionHandle = -1;

class D_CubismMotionQueueEntry {
 public:
  D_CubismMotionQueueEntry(D_ACubismMotion* motion, bool autoDelete);
  virtual ~D_CubismMotionQueueEntry();
  D_CubismMotionQueueEntry(const D_CubismMotionQueueEntry&) = delete;
  D_CubismMotionQueueEntry& operator=(const D_CubismMotionQueueEntry&) = delete;

  bool AvailableFlag() const { return available != 0; }
  void SetAvailableFlag(bool on) { available = on ? 1 : 0; }
  bool FinishedFlag() const { return finished != 0; }
  void SetFinishedFlag(bool on) { finished = on ? 1 : 0; }
  bool StartedFlag() const { return started != 0; }
  void SetStartedFlag(bool on) { started = on ? 1 : 0; }
  float EntryStartTime() const { return startTime; }
  void SetEntryStartTime(float time) { startTime = time; }
  float EntryFadeInStart() const { return fadeInStart; }
  void SetEntryFadeInStart(float time) { fadeInStart = time; }
  float EntryEndTime() const { return endTime; }
  void SetEntryEndTime(float time) { endTime = time; }
  void RecordState(float time, float weight) {
    stateTime = time;
    stateWeight = weight;
  }
  float StateTime() const { return stateTime; }
  float StateWeight() const { return stateWeight; }
  float LastEventCheck() const { return lastEventCheck; }
  void SetLastEventCheck(float time) { lastEventCheck = time; }
  // The end becomes userTime + seconds unless it already comes earlier.
  void BeginFadeOut(float seconds, float userTime);
  D_ACubismMotion* Motion() const { return motion; }
  MotionQueueHandle Handle() const { return handle; }

  uint8_t autoDelete;
  D_ACubismMotion* motion;
  uint8_t available = 1;
  uint8_t finished = 0;
  uint8_t started = 0;
  float startTime = -1.0f;
  float fadeInStart = 0.0f;
  float endTime = -1.0f;
  float stateTime = 0.0f;
  float stateWeight = 0.0f;
  float lastEventCheck = 0.0f;
  MotionQueueHandle handle;
};

using MotionEventHandler = void (*)(D_CubismMotionQueueManager* manager, const D_csmString* text, void* customData);

class D_CubismMotionQueueManager {
 public:
  D_CubismMotionQueueManager() = default;
  D_CubismMotionQueueManager(const D_CubismMotionQueueManager&) = delete;
  D_CubismMotionQueueManager& operator=(const D_CubismMotionQueueManager&) = delete;
  virtual ~D_CubismMotionQueueManager();
  // Updates every entry in start order; true when any was updated.
  virtual bool AdvanceQueue(D_CubismModel* model, float userTime);

  MotionQueueHandle StartQueuedMotion(D_ACubismMotion* motion, bool autoDelete, float userTime);
  bool AllQueuedFinished();
  bool IsHandleFinished(MotionQueueHandle handle);
  D_CubismMotionQueueEntry* EntryForHandle(MotionQueueHandle handle);
  void StopQueuedMotions();
  void SetEventHandler(MotionEventHandler handler, void* data) {
    eventHandler = handler;
    customData = data;
  }
  float PlayTime() const { return playTime; }

  float userTime = 0.0f;
  float playTime = 0.0f;
  D_csmVector<D_CubismMotionQueueEntry*> entries;
  MotionEventHandler eventHandler = nullptr;
  void* customData = nullptr;

 protected:
  // Destroys the entry at index and closes the gap.
  void RemoveEntry(int index);
};

class D_CubismMotionManager : public D_CubismMotionQueueManager {
 public:
  ~D_CubismMotionManager() override = default;
  MotionQueueHandle StartWithPriority(D_ACubismMotion* motion, bool autoDelete, int priority);
  bool AdvanceMotions(D_CubismModel* model, float elapsedSeconds);
  bool ReservePriority(int priority);
  int CurrentPriority() const { return currentPriority; }
  int ReservedPriority() const { return reservedPriority; }
  void SetReservedPriority(int priority) { reservedPriority = priority; }

  int32_t currentPriority = 0;
  int32_t reservedPriority = 0;
};
