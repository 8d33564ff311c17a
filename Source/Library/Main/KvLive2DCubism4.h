// Korvan: the Live2D layer's module-wide state, shared by the layer's start
// and stop, the Core binding, the user shaders, the renderer and the framework
// readers that intern ids; the numbering of the renderer's shader programs;
// the process-wide setters of the Core library path and the user shaders.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvArchive_.h"
#include "KvGraphics.h"
#include "KvHandle.h"

class CubismIdRegistry;

// Called for each texture a model draws: (model handle, texture number, user data).
using Live2DDrawCallback = void (*)(int modelHandle, int textureNumber, intptr_t userData);

// The renderer's ten shader programs, as the user shader table numbers them.
enum Live2DProgramSlot {
  kLive2DVertSetupMask = 0,
  kLive2DPixelSetupMask = 1,
  kLive2DVertNormal = 2,
  kLive2DVertMasked = 3,
  kLive2DPixelNormal = 4,
  kLive2DPixelMasked = 5,
  kLive2DPixelMaskedInverted = 6,
  kLive2DPixelNormalPremult = 7,
  kLive2DPixelMaskedPremult = 8,
  kLive2DPixelMaskedInvertedPremult = 9,
  kLive2DProgramSlotCount = 10
};

constexpr int kLive2DCorePathUnits = 1024;  // at most 1,023 units and the terminator

// One record, all zero at process start. The run's fields (started, Direct3D
// 11 flag, id registry, shader pack reader and image, Core module) live from
// the layer's start to its stop; the others are process-wide and survive it.
struct Live2DSystemStateRecord {
  int started;                     // 1 between the layer's start and stop
  int direct3D11;                  // 1 when the platform start found Direct3D 11
  CubismIdRegistry* idRegistry;    // made at the start, destroyed at the stop
  ArchiveReader shaderPackReader;  // the open in-memory archive of shader programs
  void* shaderPackImage;           // its unpacked bytes (tracked), null while none
  int packDecoded[2];              // Direct3D 9, Direct3D 11: Base64 decoded in place
  DrawStateSnapshot renderSnapshot;
  int modelBeingDrawn;             // the handle inside a model draw, else 0
  int pixelUnitScaling;
  int cornerPlacement;
  int downwardY;
  Live2DDrawCallback drawCallback;
  intptr_t drawCallbackData;
  int userShaders[kLive2DProgramSlotCount];
  char16_t corePath[kLive2DCorePathUnits];
  HMODULE coreModule;              // the loaded Core library, null while none
};
extern Live2DSystemStateRecord Live2DSystemState;

// The Core library path: 0, or -1 for a path of 1,024 units or more, a null
// text or a conversion buffer that cannot be had (the path stays). An empty
// text empties the path, so the plain library name is used.
int SetLive2DCoreLibraryPath(const char* path);
int SetLive2DCoreLibraryPathWithLength(const char* path, int length);
int SetLive2DCoreLibraryPathW(const char16_t* path);
int SetLive2DCorePath(const char* path);
int SetLive2DCorePathWithLength(const char* path, int length);
// Stores a "Shader" handle for a program slot (0-9); -1 for another slot.
int SetLive2DUserShader(int slot, int shaderHandle);

// ---------------------------------------------------------------------------
// Model handles (kind 20, "Live2DModel")

class D_LAppModel;
struct LoadRequest;

struct Live2DModelHandleData {
  HandleHeader header;
  float translateX, translateY;
  float extendRateX, extendRateY;
  float rotate;                 // radians; positive turns the model clockwise on screen
  int32_t lastMotionNumber;     // -1 after a failed start
  D_LAppModel* model;
};

// Load settings; no field is in use.
struct Live2DLoadSettings {
  int32_t reserved;
};

// Layer control: start (0, or -1 when the platform start fails), stop (0),
// deletion of every model.
int Live2D_InitializeSystem();
int Live2D_TerminateSystem();
int Live2D_DeleteAllModels();
int Live2D_OpenModel(const Live2DLoadSettings* settings, const char16_t* path, int async, int onLoadThread);
int Live2D_LoadModelBody(const Live2DLoadSettings* settings, int handle, const char16_t* fullPath, int onLoadThread);
int Live2D_LoadModelJob(LoadRequest* request);
// The record of a valid handle, its pending load finished first; null else.
Live2DModelHandleData* Live2D_LookupModel(int handle);
// A hit-test point (pixels, y down) in the model's view space; false
// without a usable draw target.
bool Live2D_HitPoint(const Live2DModelHandleData* data, float x, float y, float* outX, float* outY);

void InitLive2DLoadSettings(Live2DLoadSettings* settings);
int LoadLive2DModel(const char* path);
int LoadLive2DModelWithLength(const char* path, int length);
int LoadLive2DModelW(const char16_t* path);
int DeleteLive2DModel(int handle);
int UpdateLive2DModel(int handle, float seconds);
int DrawLive2DModel(int handle);
int BeginLive2DRender();
int EndLive2DRender();
int SetLive2DModelTranslate(int handle, float x, float y);
int SetLive2DModelExtendRate(int handle, float x, float y);
int SetLive2DModelRotate(int handle, float angle);
int SetLive2DCentredTranslate(int flag);
int SetLive2DUseModelMatrix(int flag);
int SetLive2DTranslateYUp(int flag);
int SetLive2DDrawCallback(Live2DDrawCallback callback, intptr_t userData);

// ---------------------------------------------------------------------------
// Queries and controls (KvLive2DCubism4Query.cpp). Failure values: -1,
// -1.0f, null.

float GetLive2DCanvasWidth(int handle);
float GetLive2DCanvasHeight(int handle);
int GetLive2DParameterCount(int handle);
const char* GetLive2DParameterId(int handle, int index);
float GetLive2DParameterValue(int handle, const char* id);
float GetLive2DParameterValueWithLength(int handle, const char* id, int length);
float GetLive2DParameterValueW(int handle, const char16_t* id);
int SetLive2DParameterValue(int handle, const char* id, float value);
int SetLive2DParameterValueWithLength(int handle, const char* id, int length, float value);
int SetLive2DParameterValueW(int handle, const char16_t* id, float value);
int GetLive2DExpressionCount(int handle);
const char* GetLive2DExpressionName(int handle, int index);
const char* GetLive2DExpressionFileName(int handle, int index);
int GetLive2DHitAreaCount(int handle);
const char* GetLive2DHitAreaName(int handle, int index);
int GetLive2DEyeBlinkParameterCount(int handle);
const char* GetLive2DEyeBlinkParameterId(int handle, int index);
int GetLive2DLipSyncParameterCount(int handle);
const char* GetLive2DLipSyncParameterId(int handle, int index);
int GetLive2DMotionGroupCount(int handle);
const char* GetLive2DMotionGroupName(int handle, int index);
int GetLive2DMotionCount(int handle, const char* group);
int GetLive2DMotionCountWithLength(int handle, const char* group, int length);
int GetLive2DMotionCountW(int handle, const char16_t* group);
const char* GetLive2DMotionFileName(int handle, const char* group, int index);
const char* GetLive2DMotionFileNameWithLength(int handle, const char* group, int length, int index);
const char* GetLive2DMotionFileNameW(int handle, const char16_t* group, int index);
const char* GetLive2DMotionSoundFileName(int handle, const char* group, int index);
const char* GetLive2DMotionSoundFileNameWithLength(int handle, const char* group, int length, int index);
const char* GetLive2DMotionSoundFileNameW(int handle, const char16_t* group, int index);
float GetLive2DMotionFadeInTime(int handle, const char* group, int index);
float GetLive2DMotionFadeInTimeWithLength(int handle, const char* group, int length, int index);
float GetLive2DMotionFadeInTimeW(int handle, const char16_t* group, int index);
float GetLive2DMotionFadeOutTime(int handle, const char* group, int index);
float GetLive2DMotionFadeOutTimeWithLength(int handle, const char* group, int length, int index);
float GetLive2DMotionFadeOutTimeW(int handle, const char16_t* group, int index);
const char* GetLive2DPhysicsFileName(int handle);
const char* GetLive2DPoseFileName(int handle);
const char* GetLive2DUserDataFileName(int handle);
int StartLive2DMotion(int handle, const char* group, int index, float fadeIn, float fadeOut, int loopFadeIn);
int StartLive2DMotionWithLength(int handle, const char* group, int length, int index, float fadeIn, float fadeOut,
                                int loopFadeIn);
int StartLive2DMotionW(int handle, const char16_t* group, int index, float fadeIn, float fadeOut, int loopFadeIn);
int IsLive2DMotionFinished(int handle);
int GetLive2DLastMotionNumber(int handle);
float GetLive2DMotionPlayTime(int handle);
int SetLive2DExpression(int handle, const char* name);
int SetLive2DExpressionWithLength(int handle, const char* name, int length);
int SetLive2DExpressionW(int handle, const char16_t* name);
int HitTestLive2DModel(int handle, const char* name, float x, float y);
int HitTestLive2DModelWithLength(int handle, const char* name, int length, float x, float y);
int HitTestLive2DModelW(int handle, const char16_t* name, float x, float y);

// Windows layer (KvLive2DCubism4Win.cpp): loads the Core library from the
// stored path or by its plain name and fills the entry tables; 0, or -1 when
// the library is missing or lacks an entry (it then stays loaded).
int BindCubismCore();
// Releases the Core library and clears both entry tables. 0.
int Live2D_UnbindCoreLibrary();
