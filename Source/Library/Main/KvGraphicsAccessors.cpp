// Korvan: the graphics core's remaining public accessors: transform and
// camera getters, graph-creation getters and setters, switches that act at
// start-up or in the back ends, a graph's own depth buffer, deleting every
// graph, and stepping a movie graph. They keep no state of their own.
// Leans on the graph records, the handle manager, the movie layer and the
// back-end dispatch.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMovie.h"
#include "KvShadowMap.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"
#include "Windows/KvWindow.h"

// Exposes settings held in the shared GraphicsSystem and GraphLayer state as plain functions:
// getters read that state directly, and setters store a value and, where a back end or the view
// frustum depends on it, pass the change on. Several flags are held inverted, so a public 1 is
// stored as 0 and the accessor does the flip. Functions that take a graph reach its shared image
// through Graph_Lookup. Double precision and reversed depth must be chosen before the library
// runs, since their setters refuse afterwards.
int SetCreateAlphaChannel(int flag);

// ---------------------------------------------------------------------------
// Transform and camera getters

Matrix4F GetBillboardMatrix() { return GraphicsSystem.billboardF; }
Matrix4D GetBillboardMatrixD() { return GraphicsSystem.billboard; }
float GetCameraVerticalAngle() { return static_cast<float>(GraphicsSystem.camera.vertical); }
double GetCameraVerticalAngleD() { return GraphicsSystem.camera.vertical; }
float GetCameraHorizontalAngle() { return static_cast<float>(GraphicsSystem.camera.horizontal); }
double GetCameraHorizontalAngleD() { return GraphicsSystem.camera.horizontal; }
float GetCameraTwistAngle() { return static_cast<float>(GraphicsSystem.camera.twist); }
double GetCameraTwistAngleD() { return GraphicsSystem.camera.twist; }
float GetProjectionScale() { return static_cast<float>(GraphicsSystem.projScale); }
double GetProjectionScaleD() { return GraphicsSystem.projScale; }

Vector3D GetCameraBackVectorD() {
  const CameraState& c = GraphicsSystem.camera;
  // Eye minus target, so the result points against the view direction: an eye at (0, 0, -10)
  // looking at the origin gives (0, 0, -1).
  return Vec_NormD(Vector3D{c.eye.x - c.target.x, c.eye.y - c.target.y, c.eye.z - c.target.z});
}
Vector3F GetCameraBackVector() {
  // Subtracts and normalises in double and narrows only the unit vector, so large world
  // coordinates do not lose their difference to float rounding.
  const Vector3D v = GetCameraBackVectorD();
  return Vector3F{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// ---------------------------------------------------------------------------
// Graph-creation getters and setters

int GetNewGraphColorDepth() { return GetCreateColorBitDepth(); }
int GetNewGraphChannelBits() { return GraphLayer.channelBitDepth; }
int GetNewGraphCubeMapFlag() { return GraphLayer.cubeMap; }
// The layer stores the opposite sense: keepOnDeleteAll 0 reads back as 1.
int GetNewGraphDeleteAllFlag() { return GraphLayer.keepOnDeleteAll == 0 ? 1 : 0; }
int GetNewGraphHandleValue() { return GraphLayer.reuseHandle; }
int GetNewRenderTargetChannelCount() { return GraphLayer.renderTargetChannelCount; }
int GetNewRenderTargetMipLevels() { return GraphLayer.renderTargetMipLevels; }
// A stored 0 is reported as 16 bits; other values come back as they are.
int GetNewRenderTargetDepthBits() { return GraphLayer.depthBitDepth == 0 ? 16 : GraphLayer.depthBitDepth; }

int GetCreateDivGraphHandle(int* out) {
  const GraphCreateBlock& create = GraphicsSystem.create;
  // Passing null for out just asks for the count. Otherwise out must have room for dividedCount
  // handles of 4 bytes each, as no capacity is taken.
  if (out != nullptr && create.dividedHandles != nullptr && create.dividedCount > 0)
    std::memcpy(out, create.dividedHandles, static_cast<size_t>(create.dividedCount) * 4);
  return create.dividedCount;
}

int SetCreateTransColorFromFirstPixel(int flag) {
  GraphLayer.transparentFromFirstPixel = flag;
  return 0;
}
int SetCreateTransColorToAlpha(int flag) {
  // Held inverted: flag 1 stores 0, and flag 0 stores 1.
  GraphLayer.noTransparencyToAlpha = flag == 0 ? 1 : 0;
  return 0;
}
int SetCreateEdgeColorKeyAlpha(int flag) {
  GraphLayer.keyToAlphaWithEdge = flag;
  return 0;
}
int SetCreateKeepRestoreData(int flag) {
  // The load capture reads the graph layer's flag, the getter the core's.
  GraphLayer.keepNoRestoreData = flag == 0 ? 1 : 0;
  // Copies the value already inverted above, so both places agree; flag 1 leaves 0 in each.
  GraphicsSystem.create.noRestoreData = GraphLayer.keepNoRestoreData;
  return 0;
}
int SetCreateAlphaChannelEx(int flag) { return SetCreateAlphaChannel(flag); }
int SetCreateTextureFormat(int format) {
  GraphicsSystem.create.textureFormat = format;
  Backend_NotifyDrawSettingChanged();
  return 0;
}

// ---------------------------------------------------------------------------
// Graphs and shadow maps

int SetGraphDepthBuffer(int graph, int use, int depthBits) {
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record == nullptr || record->shared == nullptr) return -1;
  GraphSharedImage* image = record->shared;
  // Only a hardware render target can own a depth buffer; other graphs are refused before anything
  // changes.
  if (!image->format.hardware || !image->format.renderTarget) return -1;
  int format;
  // A negative depthBits keeps the present format, but only if the image already has a depth
  // buffer. Without one it falls to the mapping below, where 24 gives 1, 32 gives 2 and other
  // values, -1 included, give 0.
  if (image->hasDepthBuffer && depthBits < 0)
    format = image->depthFormat;
  else
    format = depthBits == 24 ? 1 : depthBits == 32 ? 2 : 0;
  // Repeating the current settings skips the texture creation. The fields are stored first because
  // the back end is handed just the image.
  if (use != image->hasDepthBuffer || format != image->depthFormat) {
    image->hasDepthBuffer = use;
    image->depthFormat = format;
    Backend_CreateImageTextures(image, 0);
  }
  return 0;
}

int DeleteAllGraphs() {
  // Graphs go through a filter that can spare some of them, while the shadow maps below are
  // deleted without one. The value returned is that of the shadow-map pass.
  DeleteAllHandles(KV_HANDLE_KIND_GRAPH, Graph_KeptByDeleteAll);
  const int result = DeleteAllHandles(KV_HANDLE_KIND_SHADOWMAP, nullptr);
  Backend_ReleaseUploadTextures();
  return result;
}

int SkipGraphMovieFrames(int graph, int frames) {
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record == nullptr || record->shared == nullptr) return -1;
  const int movie = record->shared->movie;
  // A negative movie handle means the graph has no movie, which counts as success with nothing to
  // do; -1 is kept for a graph that cannot be found.
  return movie >= 0 ? MovieHandle_SkipFrames(movie, frames) : 0;
}

// ---------------------------------------------------------------------------
// Switches and pass-through calls

int SetShaderFlagA(int flag) {
  GraphicsSystemState& g = GraphicsSystem;
  // The switch is held inverted, so flag 0 matches a stored 1 and flag 1 a stored 0. The back end
  // also receives the inverted value, unlike in SetShaderFlagB.
  if ((flag == 0 && g.shaderSwitchA == 1) || (flag == 1 && g.shaderSwitchA == 0)) return 0;
  g.shaderSwitchA = flag == 0 ? 1 : 0;
  Backend_SetShaderFlagA(g.shaderSwitchA);
  return 0;
}

int SetShaderFlagB(int flag) {
  GraphicsSystemState& g = GraphicsSystem;
  const int value = flag != 0 ? 1 : 0;
  // Comparing after the reduction to 0 or 1 makes flag 5 equal to flag 1, so the back end hears
  // only of real changes.
  if (value == g.shaderSwitchB) return 0;
  g.shaderSwitchB = value;
  Backend_SetShaderFlagB(value);
  return 0;
}

int SetDoublePrecisionFlag(int flag) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.doublePrecision = flag;
  SetPreserveFpu(1);
  return 0;
}

int SetReverseDepth(int flag) {
  if (IsLibraryRunning()) return -1;
  GraphicsSystem.reverseDepth = flag;
  return 0;
}

int SetFrustumFarFlag(int flag) {
  GraphicsSystemState& g = GraphicsSystem;
  const int value = flag != 0 ? 1 : 0;
  if (value == g.farCornerFlag) return 0;
  g.farCornerFlag = value;
  // Must follow the store, because the update takes no argument and has to find the new flag in
  // the shared state.
  Graphics_UpdateViewFrustum();
  return 0;
}

int SetResetViewOnTargetChange(int flag) {
  GraphicsSystem.keepView = flag == 0 ? 1 : 0;
  return 0;
}

int WaitVBlank(int count) { return Backend_WaitVBlank(count); }

int SetD3D9HardwareVertexProcessing(int flag) { return Backend_SetD3D9HardwareVertexProcessing(flag); }

// The back end's screen format while the device renders; otherwise the
// format of the software screen's pixel store (null before it exists).
const ColorFormat* GetScreenColorFormat() {
  if (Graphics_IsHardwareMode()) return Backend_GetScreenColorFormat();
  const MEMIMG& screen = GraphicsSystem.softwareScreen;
  return screen.store != nullptr ? screen.store->format : nullptr;
}
