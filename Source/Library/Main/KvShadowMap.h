// Korvan: shadow maps. A shadow map is a depth image drawn from a
// directional light: the application points its light, begins drawing into
// it (the library then draws from the light with an orthographic projection
// around a box it was given or the camera's view volume), draws the casters,
// ends, and binds it to one of three use slots so that 3D and model drawing
// on the hardware back ends compare with it.
#pragma once

#include <cstdint>

#include "KvGraphics.h"
#include "KvHandle.h"
#include "KvVectorMath.h"

constexpr int KV_SHADOWMAP_SLOTS = 3;
constexpr int KV_SHADOWMAP_MAX = 8192;

struct ShadowMapHandleData {
  HandleHeader header;
  int32_t* lostNotify;  // set to 1 when the shadow map is deleted
  int32_t floatFormat;  // depth kept as float (always 1 here)
  int32_t bitDepth;     // 16 here
  int32_t textureFormat[2];  // the back end's format number and depth index
  int32_t areaSet;
  float areaMin[3], areaMax[3];
  Vector3F areaCorners[8];
  Vector3F viewCorners[8];
  int32_t width, height;  // -1 before set-up
  int32_t inSetup;
  Matrix4F view, projection, viewProjection;
  float depthBias;
  int32_t blur;
  float gradation;
  Vector3F lightDirection;
  Matrix4F lightRotation;  // columns: right axis, up axis, light direction
  // The draw state saved over a set-up.
  struct Saved {
    int32_t targetHandle[KV_RENDER_TARGET_SLOTS];
    int32_t targetSurface[KV_RENDER_TARGET_SLOTS];
    int32_t targetMip[KV_RENDER_TARGET_SLOTS];
    int32_t maskScreen;
    int32_t fog;
    CameraState camera;
    Matrix4D view;
    double cameraCenterX, cameraCenterY;
    int32_t projectionKind;
    double projNear, projFar, projScale, fieldOfView, orthoSize;
    Matrix4D projection;
  } saved;
  // The back end's objects: colour texture, its shader-resource view, its
  // render-target view, depth texture, depth-stencil view.
  void* backend[5];
};

int ShadowMap_Initialize();
int ShadowMap_Terminate();
// The record of a valid shadow map (its pending load finished, or waited
// for unless noWait), or null.
ShadowMapHandleData* ShadowMap_Lookup(int handle, int noWait);
void ShadowMap_InitHandle(HandleHeader* record);
int ShadowMap_TerminateHandle(HandleHeader* record);

int CreateShadowMap(int width, int height);
int DeleteShadowMap(int handle);
int SetShadowMapLight(int handle, Vector3F direction);
int SetShadowMapArea(int handle, Vector3F corner1, Vector3F corner2);
int ClearShadowMapArea(int handle);
int SetShadowMapDepthBias(int handle, float bias);
int SetShadowMapGradient(int handle, float gradation);
int SetShadowMapBlur(int handle, int blur);
int BindShadowMap(int slot, int handle);
int BeginShadowMapDraw(int handle);
int EndShadowMapDraw();
int GetShadowMapMatrix(int handle, Matrix4F* out);
int DrawShadowMapPreview(int handle, int x1, int y1, int x2, int y2);
// The box's view-projection for the matrices the set-up would make.
int ShadowMap_UpdateMatrices(ShadowMapHandleData* record);
