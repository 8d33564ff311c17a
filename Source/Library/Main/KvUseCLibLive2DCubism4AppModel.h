// Korvan: the Live2D model behind one handle. D_CubismUserModel holds what a
// model is made of (moc, model instance, motion and expression queues,
// effects, model matrix, user data, renderer); D_LAppModel reads the
// model3.json and every file it names, builds the model, advances it each
// frame, starts motions and expressions, holds parameter values, tests hit
// areas and draws it through its renderer.
#pragma once

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Effects.h"
#include "KvUseCLibLive2DCubism4Math.h"
#include "KvUseCLibLive2DCubism4Model.h"
#include "KvUseCLibLive2DCubism4Motion.h"
#include "KvUseCLibLive2DCubism4Physics.h"
#include "KvUseCLibLive2DCubism4Renderer.h"
#include "KvUseCLibLive2DCubism4Settings.h"
#include "KvUseCLibLive2DCubism4UserData.h"

// The whole file in a tracked block (null, logged, when it does not open,
// cannot be held or does not read whole); *size gets its size.
void* ReadWholeFile(const char16_t* path, uint64_t* size);

class D_CubismUserModel {
 public:
  D_CubismUserModel();
  virtual ~D_CubismUserModel();
  D_CubismUserModel(const D_CubismUserModel&) = delete;
  D_CubismUserModel& operator=(const D_CubismUserModel&) = delete;

  virtual void SetReadyFlag(bool on) { readyFlag = on ? 1 : 0; }
  virtual bool GetReadyFlag() { return readyFlag != 0; }
  virtual void SetBusyFlag(bool on) { busyFlag = on ? 1 : 0; }
  virtual bool GetBusyFlag() { return busyFlag != 0; }
  virtual void SetDragTarget(float x, float y);
  virtual void SetMotionAcceleration(float x, float y, float z) {
    accelX = x;
    accelY = y;
    accelZ = z;
  }
  virtual void SetModelOpacity(float value) { opacity = value; }
  virtual float GetModelOpacity() { return opacity; }
  virtual void CreateFromMocData(const uint8_t* bytes, uint32_t size);
  virtual D_ACubismMotion* ParseMotionData(const uint8_t* bytes, int size, const char16_t* name);
  virtual D_ACubismMotion* ParseExpressionData(const uint8_t* bytes, int size, const char16_t* name);
  virtual D_CubismPose* AttachPoseData(const uint8_t* bytes, int size);
  virtual D_CubismPhysics* AttachPhysicsData(const uint8_t* bytes, int size);
  virtual D_CubismModelUserData* AttachUserData(const uint8_t* bytes, int size);
  virtual bool HitDrawable(const D_CubismId* drawableId, float x, float y);
  virtual void OnMotionEvent(const D_csmString& value) { (void)value; }

  D_CubismModel* ModelInstance() const { return model; }
  D_CubismModelMatrix* ModelMatrixOf() const { return modelMatrix; }
  D_CubismRenderer_Korvan* Renderer() const { return renderer; }
  void ReplaceRenderer(int onLoadThread);
  void DropRenderer();
  static void ForwardMotionEvent(D_CubismMotionQueueManager* queue, const D_csmString* value, void* data);

  D_CubismMoc* moc = nullptr;
  D_CubismModel* model = nullptr;
  D_CubismMotionManager* motionQueue = nullptr;
  D_CubismMotionManager* expressionQueue = nullptr;
  D_CubismEyeBlink* eyeBlink = nullptr;
  D_CubismBreath* breath = nullptr;
  D_CubismModelMatrix* modelMatrix = nullptr;
  D_CubismPose* pose = nullptr;
  D_CubismTargetPoint* dragTarget = nullptr;
  D_CubismPhysics* physics = nullptr;
  D_CubismModelUserData* userData = nullptr;
  uint8_t readyFlag = 0;
  uint8_t busyFlag = 0;
  float opacity = 1.0f;
  uint8_t lipSyncOn = 1;
  float lipSyncLevel = 0.0f;
  float dragX = 0.0f, dragY = 0.0f;
  float accelX = 0.0f, accelY = 0.0f, accelZ = 0.0f;
  uint8_t debugFlag = 0;
  D_CubismRenderer_Korvan* renderer = nullptr;
};

struct D_LAppModelParameter {
  int32_t parameterIndex;
  float heldValue;
};

class D_LAppModel : public D_CubismUserModel {
 public:
  D_LAppModel();
  ~D_LAppModel() override;

  virtual bool HitAreaTest(const char* name, float x, float y);

  bool LoadModelFiles(const char16_t* folder, const char16_t* fileName, int onLoadThread);
  void AdvanceFrame(float seconds);
  void RenderWithMatrix(D_CubismMatrix44& matrix, bool applyModelMatrix);
  MotionQueueHandle PlayMotion(const char* group, int index, int priority, float fadeIn, float fadeOut,
                               bool loopFadeIn);
  MotionQueueHandle PlayRandomMotion(const char* group, int priority);
  void ApplyExpression(const char16_t* name);
  void ApplyRandomExpression();
  void HoldParameterValue(int index, float value);
  void RebuildRendererAndTextures(int onLoadThread);
  D_CubismModelSettingJson* Settings() const { return settings; }

  D_CubismModelSettingJson* settings = nullptr;
  D_csmStringW homeFolder;
  float userTime = 0.0f;
  D_csmVector<const D_CubismId*> eyeBlinkIds;
  D_csmVector<const D_CubismId*> lipSyncIds;
  D_csmMap<D_csmStringW, D_ACubismMotion*> motionTable;
  D_csmMap<D_csmStringW, D_ACubismMotion*> expressionTable;
  const D_CubismId* idParamAngleX = nullptr;
  const D_CubismId* idParamAngleY = nullptr;
  const D_CubismId* idParamAngleZ = nullptr;
  const D_CubismId* idParamBodyAngleX = nullptr;
  const D_CubismId* idParamEyeBallX = nullptr;
  const D_CubismId* idParamEyeBallY = nullptr;
  D_csmVector<int> textureGraphs;
  D_csmVector<D_LAppModelParameter> userParameters;

 private:
  bool BuildFromSettings(D_CubismModelSettingJson* setting);
  void LoadMotionGroupFiles(const char* group);
  // The settings' fade times and the effect ids onto a newly read motion.
  void PrepareMotion(D_CubismMotion* motion, const char* group, int index);
  void LoadTextureGraphs(int onLoadThread);
  // homeFolder followed by the UTF-8 file name.
  D_csmStringW PathOf(const char* utf8Name) const;
  // The whole file named by the UTF-8 name in homeFolder.
  void* ReadNamed(const char* utf8Name, uint64_t* size) const;
};
