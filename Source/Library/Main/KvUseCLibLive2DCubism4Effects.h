// Korvan: the Live2D framework's pose (one visible version per part group,
// faded), eye blink (random blinks driving the lid parameters), breath (slow
// sine waves added to parameters) and drag target (a point that follows its
// target with limited speed). Leans on the model, the JSON reader, the id
// registry and the library's random numbers; allocates nothing per frame.
#pragma once

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Model.h"
#include "KvUseCLibLive2DCubism4Settings.h"

// ---------------------------------------------------------------- pose
class D_CubismPose {
 public:
  struct PartData {
    PartData() = default;
    PartData(const PartData& other);
    PartData& operator=(const PartData&) = delete;
    virtual ~PartData() = default;
    const D_CubismId* partId = nullptr;
    int32_t parameterIndex = 0;
    int32_t partIndex = 0;
    D_csmVector<PartData> linkedParts;
  };

  D_CubismPose() = default;
  D_CubismPose(const D_CubismPose&) = delete;
  D_CubismPose& operator=(const D_CubismPose&) = delete;
  virtual ~D_CubismPose() = default;

  // A pose read from pose3.json bytes; null when memory runs out.
  static D_CubismPose* FromPoseJson(const uint8_t* bytes, int size);
  void ApplyPose(D_CubismModel* model, float seconds);
  void ResetPose(D_CubismModel* model);

  D_csmVector<PartData> parts;
  D_csmVector<int32_t> groupSizes;
  float fadeTime = 0.5f;
  D_CubismModel* lastModel = nullptr;

 private:
  static void BindPartData(PartData& part, D_CubismModel* model);
  void FadeGroup(D_CubismModel* model, float seconds, int first, int count);
  void CopyLinkedOpacities(D_CubismModel* model);
};

// ---------------------------------------------------------------- eye blink
enum BlinkState { BlinkFirst = 0, BlinkWaiting = 1, BlinkClosing = 2, BlinkClosed = 3, BlinkOpening = 4 };

class D_CubismEyeBlink {
 public:
  D_CubismEyeBlink() = default;
  D_CubismEyeBlink(const D_CubismEyeBlink&) = delete;
  D_CubismEyeBlink& operator=(const D_CubismEyeBlink&) = delete;
  virtual ~D_CubismEyeBlink() = default;

  // The settings' eye-blink ids (none when null); null when memory runs out.
  static D_CubismEyeBlink* FromBlinkSetting(D_ICubismModelSetting* settings);
  void ApplyBlink(D_CubismModel* model, float seconds);
  float NextBlinkTime() const;
  void SetBlinkInterval(float seconds) { blinkInterval = seconds; }
  void SetBlinkPhases(float closing, float closed, float opening) {
    closingTime = closing;
    closedTime = closed;
    openingTime = opening;
  }
  void SetBlinkParameterIds(const D_csmVector<const D_CubismId*>& ids) {
    if (&ids != &parameterIds) parameterIds = ids;
  }
  const D_csmVector<const D_CubismId*>& BlinkParameterIds() const { return parameterIds; }

  int32_t state = BlinkFirst;
  D_csmVector<const D_CubismId*> parameterIds;
  float nextBlinkTime = 0.0f;
  float stateStartTime = 0.0f;
  float blinkInterval = 4.0f;
  float closingTime = 0.1f;
  float closedTime = 0.05f;
  float openingTime = 0.15f;
  float userTime = 0.0f;
};

// ---------------------------------------------------------------- breath
class D_CubismBreath {
 public:
  struct BreathParameterData {
    const D_CubismId* parameterId;
    float offset, peak, cycle, weight;
  };
  D_CubismBreath() = default;
  D_CubismBreath(const D_CubismBreath&) = delete;
  D_CubismBreath& operator=(const D_CubismBreath&) = delete;
  virtual ~D_CubismBreath() = default;

  static D_CubismBreath* NewBreath();
  void ApplyBreath(D_CubismModel* model, float seconds);
  void SetBreathTable(const D_csmVector<BreathParameterData>& table) {
    if (&table != &entries) entries = table;
  }
  const D_csmVector<BreathParameterData>& BreathTable() const { return entries; }

  D_csmVector<BreathParameterData> entries;
  float time = 0.0f;
};

// ---------------------------------------------------------------- drag target
class D_CubismTargetPoint {
 public:
  D_CubismTargetPoint() = default;
  virtual ~D_CubismTargetPoint() = default;
  void SetTarget(float x, float y) {
    targetX = x;
    targetY = y;
  }
  void AdvanceTarget(float seconds);
  float CurrentX() const { return currentX; }
  float CurrentY() const { return currentY; }

  float targetX = 0.0f, targetY = 0.0f;
  float currentX = 0.0f, currentY = 0.0f;
  float velocityX = 0.0f, velocityY = 0.0f;
  float lastTime = 0.0f;
  float userTime = 0.0f;
};
