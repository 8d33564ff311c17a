// Korvan: shadow maps of the graphics core: the "ShadowMap" handles, their
// light and area, the orthographic view the set-up draws from, the three use
// slots the back ends read, and the set-up that draws into a shadow map with
// the draw state saved around it. Leans on the handle manager, the draw
// target and transform code, the lights and the back-end dispatch.
#include "KvShadowMap.h"

#include <cmath>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvDraw3D.h"
#include "KvDrawImageFrame.h"
#include "KvHandle.h"
#include "KvGraphicsInternal.h"
#include "KvDrawShape.h"
#include "KvImageFilter.h"
#include "KvImageFilterTestHooks.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"

namespace {

// Creates shadow maps, fits an orthographic view from the light around an area, and switches the
// renderer into and out of drawing them. CreateShadowMap fills a new handle at once or through a
// queued load. BeginShadowMapDraw saves the draw state in the map's record, selects the map as
// target and has ShadowMap_UpdateMatrices install the light's view; EndShadowMapDraw puts the
// state back. BindShadowMap then places the map in a slot for later drawing. Slots, targets and
// matrices live in the shared GraphicsSystem, so begin and end calls must pair up.
Matrix4F Multiply(const Matrix4F& a, const Matrix4F& b) {
  Matrix4F out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  return out;
}

Matrix4D Wide(const Matrix4F& m) {
  Matrix4D out;
  Mat_MakeDoubleFromFloat(&out, &m);
  return out;
}

bool IsShadowMapHandle(int handle) { return handle >= 0 && ((handle >> 26) & 0x1F) == KV_HANDLE_KIND_SHADOWMAP; }

// The slots' matrices, the lights and the slots' parameters to the back end.
void RefreshBackend(bool slotsChanged) {
  if (!Graphics_IsHardwareMode()) return;
  if (slotsChanged) Backend_ShadowMapUseChanged();
  Backend_UpdateShadowMapMatrices();
  Graphics_ApplyLights();
  Backend_UpdateShadowMapParams();
}

// Empties every use slot that holds the handle.
void RemoveFromSlots(int handle) {
  GraphicsSystemState& g = GraphicsSystem;
  bool changed = false;
  for (int i = 0; i < KV_SHADOWMAP_SLOTS; ++i) {
    // The search goes on after a hit, because BindShadowMap lets one map occupy several slots and
    // the count must fall for each.
    if (g.shadowMapSlots[i] != handle) continue;
    g.shadowMapSlots[i] = 0;
    --g.shadowMapSlotCount;
    changed = true;
  }
  if (changed) RefreshBackend(true);
}

// Light space: p maps to (p.a, p.b, p.d).
Vector3F ToLight(const ShadowMapHandleData& s, Vector3F p) {
  // Multiplies p as a row vector, so each result is the dot product of p with one column, where
  // ApplyLight puts its axes.
  const Matrix4F& r = s.lightRotation;
  return Vector3F{p.x * r.m[0][0] + p.y * r.m[1][0] + p.z * r.m[2][0],
                  p.x * r.m[0][1] + p.y * r.m[1][1] + p.z * r.m[2][1],
                  p.x * r.m[0][2] + p.y * r.m[1][2] + p.z * r.m[2][2]};
}

void ApplyLight(ShadowMapHandleData& s, Vector3F direction) {
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  // A zero direction has no length to divide by, so the light then points straight down.
  const Vector3F d = length > 0.0f ? Vector3F{direction.x / length, direction.y / length, direction.z / length}
                                   : Vector3F{0.0f, -1.0f, 0.0f};
  Vector3F a{d.z, 0.0f, -d.x};  // (0, 1, 0) x d
  // For a light close to vertical the first cross product nearly vanishes and could not be
  // normalised. With direction (0, -2, 0), d is (0, -1, 0) and the first a is zero, so a becomes
  // (0, 0, -1) and b, from d x a, is (1, 0, 0).
  if (a.x * a.x + a.y * a.y + a.z * a.z <= 1e-7f) a = Vector3F{0.0f, -d.z, d.y};  // (1, 0, 0) x d
  a = Vec_Norm(a);
  Vector3F b;
  Vec_MakeCross(&b, d, a);
  b = Vec_Norm(b);
  Matrix4F& r = s.lightRotation;
  r = Matrix4F{};
  const Vector3F columns[3] = {a, b, d};
  for (int c = 0; c < 3; ++c) {
    r.m[0][c] = columns[c].x;
    r.m[1][c] = columns[c].y;
    r.m[2][c] = columns[c].z;
  }
  r.m[3][3] = 1.0f;
  // Copies the rotation into the view but leaves its translation row, which
  // ShadowMap_UpdateMatrices fills in.
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) s.view.m[row][c] = r.m[row][c];
  s.lightDirection = direction;
}

// Declared ahead because deleting a map in mid set-up, handled below, has to end that set-up.
void EndSetupOf(ShadowMapHandleData& s);

}  // namespace

// ---------------------------------------------------------------------------
// Handles

int ShadowMap_Initialize() {
  return InitHandleKind(KV_HANDLE_KIND_SHADOWMAP, sizeof(ShadowMapHandleData), KV_SHADOWMAP_MAX, ShadowMap_InitHandle,
                        ShadowMap_TerminateHandle, nullptr, u"ShadowMap");
}

int ShadowMap_Terminate() { return TermHandleKind(KV_HANDLE_KIND_SHADOWMAP); }

ShadowMapHandleData* ShadowMap_Lookup(int handle, int noWait) {
  if (!IsShadowMapHandle(handle)) return nullptr;
  // Without noWait a map still loading is waited for; with it, such a map gives null at once.
  if (!noWait && IsHandleLoading(handle) > 0 && WaitUntilLoaded(handle) != 0) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr || (noWait && record->LoadCount != 0)) return nullptr;
  return reinterpret_cast<ShadowMapHandleData*>(record);
}

void ShadowMap_InitHandle(HandleHeader* record) {
  auto& s = *reinterpret_cast<ShadowMapHandleData*>(record);
  // A size of -1 marks a map that is not set up yet; ImageFilter_ShadowMapSize refuses it.
  s.width = s.height = -1;
  s.depthBias = 0.002f;
  s.gradation = 0.0007f;
  s.blur = 0;
  s.lightRotation.m[3][3] = 1.0f;
  s.projection.m[3][3] = 1.0f;
  s.view.m[3][3] = 1.0f;
  s.viewProjection = Multiply(s.view, s.projection);
  ApplyLight(s, Vector3F{0.0f, -1.0f, 0.0f});
}

int ShadowMap_TerminateHandle(HandleHeader* record) {
  auto& s = *reinterpret_cast<ShadowMapHandleData*>(record);
  // The order matters: the map leaves the slots first, then an open set-up is ended to restore the
  // draw state held in this record, and the textures are released after that.
  RemoveFromSlots(s.header.Handle);
  if (s.inSetup) EndSetupOf(s);
  if (Graphics_IsHardwareMode()) Backend_ReleaseShadowMap(&s);
  if (s.lostNotify != nullptr) *s.lostNotify = 1;
  return 0;
}

namespace {

// Stores the format and size of a new shadow map and has the back end make
// its textures (worker: called on a load thread). -1 when the record is gone
// or the back end failed.
int ShadowMap_Setup(int handle, int width, int height, int worker) {
  // During a queued set-up the handle is still loading: looked up directly.
  auto* s = reinterpret_cast<ShadowMapHandleData*>(LookupHandle(handle));
  if (s == nullptr) return -1;
  s->floatFormat = 1;
  s->bitDepth = 16;
  s->width = width;
  s->height = height;
  s->view.m[3][3] = 1.0f;
  return Backend_CreateShadowMap(s, worker) != 0 ? -1 : 0;
}

// The queued set-up of the asynchronous mode, on a load thread: the device
// calls run on the main thread through the back end's any-thread wrappers.
int ShadowMap_RunSetup(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int width = UnpackLoadArgInt(args, &cursor);
  const int height = UnpackLoadArgInt(args, &cursor);
  const int result = ShadowMap_Setup(handle, width, height, 1);
  // Looked up again, as the record may have gone during the set-up. The result is stored before
  // the load is ended.
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

}  // namespace

int CreateShadowMap(int width, int height) {
  if (!Backend_HasDevice()) return -1;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return -1;
  Graphics_ShellWaitWhileInactive();
  const int handle = NewHandle(KV_HANDLE_KIND_SHADOWMAP, 0, -1);
  if (handle < 0) return -1;
  if (IsAsyncLoadMode()) {
    const int values[3] = {handle, width, height};
    int32_t bytes = 0;
    // With no buffer this pass just adds up the size; the loop below packs the same values, in the
    // order ShadowMap_RunSetup reads them.
    for (int v : values) PackLoadArgInt(nullptr, &bytes, v);
    if (LoadRequest* request = AllocLoadRequest(bytes)) {
      int32_t cursor = 0;
      for (int v : values) PackLoadArgInt(GetLoadRequestArgs(request), &cursor, v);
      request->Process = ShadowMap_RunSetup;
      // The handle is returned before its textures exist; ShadowMap_Lookup waits for the load when
      // the map is used. A failed allocation or queueing falls through to the deletion.
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  if (ShadowMap_Setup(handle, width, height, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int DeleteShadowMap(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }

// ---------------------------------------------------------------------------
// Light, area and parameters

int SetShadowMapLight(int handle, Vector3F direction) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  ApplyLight(*s, direction);
  // In an open set-up the new light applies to the draws that follow; otherwise the next
  // BeginShadowMapDraw computes the matrices.
  if (s->inSetup) ShadowMap_UpdateMatrices(s);
  return 0;
}

int SetShadowMapArea(int handle, Vector3F corner1, Vector3F corner2) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  const float lo[3] = {std::fmin(corner1.x, corner2.x), std::fmin(corner1.y, corner2.y),
                       std::fmin(corner1.z, corner2.z)};
  const float hi[3] = {std::fmax(corner1.x, corner2.x), std::fmax(corner1.y, corner2.y),
                       std::fmax(corner1.z, corner2.z)};
  // A flat box would make ShadowMap_UpdateMatrices divide by an extent near zero, so it is refused
  // before anything is stored.
  for (int i = 0; i < 3; ++i)
    if (hi[i] - lo[i] < 1e-8f) return -1;
  std::memcpy(s->areaMin, lo, sizeof lo);
  std::memcpy(s->areaMax, hi, sizeof hi);
  // Bits 0, 1 and 2 of i choose high or low for x, y and z: i = 5 gives high x, low y, high z.
  for (int i = 0; i < 8; ++i)
    s->areaCorners[i] = Vector3F{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
  s->areaSet = 1;
  if (s->inSetup) ShadowMap_UpdateMatrices(s);
  return 0;
}

int ClearShadowMapArea(int handle) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  // Without an area the matrices go back to fitting viewCorners, captured when the set-up began.
  s->areaSet = 0;
  if (s->inSetup) ShadowMap_UpdateMatrices(s);
  return 0;
}

// Stores a parameter; a shadow map in a use slot sends the slots' parameters.
template <typename Store>
int SetParameter(int handle, Store&& store) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  store(*s);
  const GraphicsSystemState& g = GraphicsSystem;
  for (int i = 0; i < KV_SHADOWMAP_SLOTS; ++i) {
    // One match is enough, since one call sends the parameters of the slots. A map in no slot has
    // its values sent by BindShadowMap later.
    if (g.shadowMapSlots[i] == handle && Graphics_IsHardwareMode()) {
      Graphics_ApplyLights();
      Backend_UpdateShadowMapParams();
      break;
    }
  }
  return 0;
}

int SetShadowMapDepthBias(int handle, float bias) {
  return SetParameter(handle, [bias](ShadowMapHandleData& s) { s.depthBias = bias; });
}
int SetShadowMapGradient(int handle, float gradation) {
  return SetParameter(handle, [gradation](ShadowMapHandleData& s) { s.gradation = gradation; });
}
int SetShadowMapBlur(int handle, int blur) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  // Read when a set-up ends, so nothing is sent to the back end and a map already drawn stays as
  // it is.
  s->blur = blur;
  return 0;
}

int GetShadowMapMatrix(int handle, Matrix4F* out) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  // Dates from the last ShadowMap_UpdateMatrices, so a light changed outside a set-up does not
  // show yet. A null out merely tests the handle.
  if (out != nullptr) *out = s->viewProjection;
  return 0;
}

int ShadowMap_UpdateMatrices(ShadowMapHandleData* s) {
  const Vector3F* corners = s->areaSet ? s->areaCorners : s->viewCorners;
  float lo[3] = {1e8f, 1e8f, 1e8f}, hi[3] = {-1e8f, -1e8f, -1e8f};
  for (int i = 0; i < 8; ++i) {
    const Vector3F p = ToLight(*s, corners[i]);
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], v[k]);
      hi[k] = std::fmax(hi[k], v[k]);
    }
  }
  s->view = s->lightRotation;
  // Shifts the box to be centred in x and y and to start at depth 0; the scales below then map x
  // and y to -1..1 and depth to 0..1. For x from -10 to 30 the shift is -10 and the scale 2 / 40 =
  // 0.05, so 30 gives 1 and -10 gives -1. Depth 5 to 25 shifts by -5 and scales by 1 / 20.
  s->view.m[3][0] = -(hi[0] + lo[0]) / 2.0f;
  s->view.m[3][1] = -(hi[1] + lo[1]) / 2.0f;
  s->view.m[3][2] = -lo[2];
  s->view.m[3][3] = 1.0f;
  s->projection = Matrix4F{};
  s->projection.m[0][0] = 2.0f / (hi[0] - lo[0]);
  s->projection.m[1][1] = 2.0f / (hi[1] - lo[1]);
  s->projection.m[2][2] = 1.0f / (hi[2] - lo[2]);
  s->projection.m[3][3] = 1.0f;
  s->viewProjection = Multiply(s->view, s->projection);
  // The view and projection become the draw state's.
  GraphicsSystemState& g = GraphicsSystem;
  const Matrix4D view = Wide(s->view);
  // Overwrites the renderer's own view and projection from here on, so the caller must have saved
  // them; the light and area setters call this function just while inSetup is set.
  LoadViewMatrixD(&view);
  g.userProjection = Wide(s->projection);
  g.userProjectionF = s->projection;
  g.projectionKind = 2;
  Graphics_RebuildProjection();
  return 0;
}

// ---------------------------------------------------------------------------
// Use slots

int BindShadowMap(int slot, int handle) {
  if (slot < 0 || slot >= KV_SHADOWMAP_SLOTS) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (handle < 0) {
    // The count falls for an occupied slot alone, so emptying a slot twice does not lower it
    // twice. Likewise, replacing a map below leaves it unchanged.
    if (g.shadowMapSlots[slot] != 0) {
      g.shadowMapSlots[slot] = 0;
      --g.shadowMapSlotCount;
    }
  } else {
    if (ShadowMap_Lookup(handle, 0) == nullptr) return -1;
    if (g.shadowMapSlots[slot] == 0) ++g.shadowMapSlotCount;
    g.shadowMapSlots[slot] = handle;
  }
  RefreshBackend(true);
  return 0;
}

// ---------------------------------------------------------------------------
// Set-up

int BeginShadowMapDraw(int handle) {
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  // A map must not be read while it is being drawn. Ending the set-up does not put it back, so it
  // has to be bound again afterwards.
  RemoveFromSlots(handle);
  if (s->inSetup) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (g.shadowMapDrawing) {
    ShadowMapHandleData* other = ShadowMap_Lookup(g.shadowMapDrawn, 0);
    // Ends the other map's set-up before anything is saved; otherwise this record would take that
    // map's target and light view as the state to return to.
    if (other != nullptr && other->inSetup) EndSetupOf(*other);
  }
  // Save the draw state.
  ShadowMapHandleData::Saved& v = s->saved;
  std::memcpy(v.targetHandle, g.targetHandle, sizeof v.targetHandle);
  std::memcpy(v.targetSurface, g.targetSurface, sizeof v.targetSurface);
  std::memcpy(v.targetMip, g.targetMip, sizeof v.targetMip);
  v.maskScreen = MaskSystem.useMask;
  v.fog = g.fogEnable;
  v.camera = g.camera;
  v.view = g.view;
  v.cameraCenterX = g.cameraCenterX;
  v.cameraCenterY = g.cameraCenterY;
  v.projectionKind = g.projectionKind;
  v.projNear = g.projNear, v.projFar = g.projFar, v.projScale = g.projScale;
  v.fieldOfView = g.fieldOfView, v.orthoSize = g.orthoSize;
  v.projection = g.userProjection;
  // The camera's view volume: the frustum's corners, moved out by half the
  // width and height of the draw area and a depth step.
  const RECT& area = g.drawArea;
  // Screen depth runs from 0 at the near side to 1 at the far side, so widthV and heightV measure
  // the draw area in world units at the far side.
  auto world = [](double x, double y, double z) { return ScreenToWorldD(Vector3D{x, y, z}); };
  auto sub = [](Vector3D a, Vector3D b) { return Vector3D{a.x - b.x, a.y - b.y, a.z - b.z}; };
  const Vector3D widthV = sub(world(area.right, 0, 1), world(area.left, 0, 1));
  const Vector3D heightV = sub(world(0, area.top, 1), world(0, area.bottom, 1));
  const Vector3D depthV = sub(world(0, 0, 1), world(0, 0, 0));
  // The corners are taken while the camera's view and projection are still current;
  // ShadowMap_UpdateMatrices further down replaces both.
  Graphics_UpdateViewFrustum();
  for (int i = 0; i < 8; ++i) {
    Vector3D c = g.frustumCorners[i];
    // Bit 0 of i chooses the right side, bit 1 the bottom. Corner 1 moves by +0.5 width and +0.5
    // height, corner 6 by -0.5 of each; corners 0 to 3 also move back by depthV, toward the
    // viewer.
    const double wx = (i & 1) ? 0.5 : -0.5, hy = (i & 2) ? -0.5 : 0.5;
    c.x += widthV.x * wx + heightV.x * hy;
    c.y += widthV.y * wx + heightV.y * hy;
    c.z += widthV.z * wx + heightV.z * hy;
    if (i < 4) c = sub(c, depthV);
    s->viewCorners[i] = Vector3F{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
  }
  Mask_EnableScreen(0);
  if (g.fogEnable) {
    // Shapes already queued were submitted with fog on, so they are drawn before it is switched
    // off.
    Graphics_FlushQueued();
    g.drawSettingsChanged = 1;
    g.fogEnable = 0;
    if (Graphics_IsHardwareMode()) Backend_EnableFog(0);
  }
  g.shadowMapSetup = 1;
  if (SelectRenderTarget(handle) != 0) {
    g.shadowMapSetup = 0;
    return -1;
  }
  if (Graphics_IsHardwareMode()) {
    const int slots = g.renderTargetSlotCount < KV_RENDER_TARGET_SLOTS ? g.renderTargetSlotCount
                                                                       : KV_RENDER_TARGET_SLOTS;
    // Unbinds the further targets, so that drawing goes to the selected map alone; the saved ones
    // are bound again at the end.
    for (int i = 1; i < slots; ++i) {
      g.targetHandle[i] = -1;
      g.targetSurface[i] = 0;
      g.targetMip[i] = 0;
      Backend_RefreshTargetAlphaState();
      Backend_BindRenderTarget(i, -1, 0, 0);
    }
  }
  ShadowMap_UpdateMatrices(s);
  s->inSetup = 1;
  if (Graphics_IsHardwareMode()) Backend_ShadowMapDrawSetup();
  // Cleared to the farthest depth.
  const int savedSet = g.backgroundColorSet;
  // Clearing goes through the shared background colour, so the caller's colour is kept aside;
  // backgroundColorSet is restored last, after the SetClearColor calls.
  const int savedColour[4] = {g.backgroundRed, g.backgroundGreen, g.backgroundBlue, g.backgroundAlpha};
  SetClearColor(255, 255, 255, 255);
  ClearRenderTarget(nullptr);
  SetClearColor(savedColour[0], savedColour[1], savedColour[2], savedColour[3]);
  g.backgroundColorSet = savedSet;
  return 0;
}

namespace {

void EndSetupOf(ShadowMapHandleData& s) {
  GraphicsSystemState& g = GraphicsSystem;
  s.inSetup = 0;
  g.shadowMapDrawing = 0;
  g.shadowMapDrawn = 0;
  g.shadowMapSetup = 0;
  const ShadowMapHandleData::Saved v = s.saved;
  for (int i = 0; i < KV_RENDER_TARGET_SLOTS; ++i) {
    if (i > 0 && (g.renderTargetSlotCount <= i)) break;
    BindRenderTarget(i, v.targetHandle[i], v.targetSurface[i], v.targetMip[i]);
  }
  Mask_EnableScreen(v.maskScreen);
  EnableFog(v.fog);
  g.camera = v.camera;
  LoadViewMatrixD(&v.view);
  g.cameraCenterX = v.cameraCenterX;
  g.cameraCenterY = v.cameraCenterY;
  g.projectionKind = v.projectionKind;
  g.projNear = v.projNear, g.projFar = v.projFar, g.projScale = v.projScale;
  g.fieldOfView = v.fieldOfView, g.orthoSize = v.orthoSize;
  g.userProjection = v.projection;
  // The double matrix alone was saved, so the float copy is derived from it. The projection is
  // rebuilt once its fields are all back.
  Mat_MakeFloatFromDouble(&g.userProjectionF, &g.userProjection);
  Graphics_RebuildProjection();
  if (Graphics_IsHardwareMode()) Backend_ShadowMapDrawEnd();
  // Blurs last, after the earlier targets are bound again. A failed filter is logged and does not
  // make EndShadowMapDraw fail.
  if (s.blur > 0 && FilterGraph(s.header.Handle, KV_FILTER_GAUSS, 8, s.blur) != 0)
    LogWriteUtf16(u"Shadow map blur: the image filter did not run on the shadow map\n");
}

}  // namespace

int EndShadowMapDraw() {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.shadowMapDrawing) return -1;
  ShadowMapHandleData* s = ShadowMap_Lookup(g.shadowMapDrawn, 0);
  if (s == nullptr) {
    g.shadowMapDrawing = 0;
    g.shadowMapDrawn = 0;
    return -1;
  }
  if (!s->inSetup) return -1;
  EndSetupOf(*s);
  return 0;
}

int DrawShadowMapPreview(int handle, int x1, int y1, int x2, int y2) {
  Graphics_ShellWaitWhileInactive();
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr) return -1;
  if (!Graphics_IsHardwareMode()) return 0;
  GraphicsSystemState& g = GraphicsSystem;
  if (g.state2DSet == 0) Graphics_Enter2DState();
  // Where pixel centres are not at half positions, the corners move by -0.5 so that texels and
  // pixels line up: x1 = 100 becomes 99.5.
  const float shift = g.halfPixelCentres ? 0.0f : -0.5f;
  const float left = static_cast<float>(x1) + shift, right = static_cast<float>(x2) + shift;
  const float top = static_cast<float>(y1) + shift, bottom = static_cast<float>(y2) + shift;
  const float z = g.depth2D;
  const uint32_t white = 0xFFFFFFFFu;
  const ScreenVertex v[6] = {{left, top, z, 1.0f, white, 0.0f, 0.0f},     {right, top, z, 1.0f, white, 1.0f, 0.0f},
                             {left, bottom, z, 1.0f, white, 0.0f, 1.0f},  {right, bottom, z, 1.0f, white, 1.0f, 1.0f},
                             {left, bottom, z, 1.0f, white, 0.0f, 1.0f},  {right, top, z, 1.0f, white, 1.0f, 0.0f}};
  // The mask steps and the subtract emulation bracket the draw when in use.
  const kvdraw::FrameDraw frame{nullptr, nullptr, true};
  return kvdraw::BracketedDraw(
      frame, [&](const kvdraw::FrameDraw&) { return Backend_DrawPolygons2D(v, 6, 4, s, 1, 0, 0, 0, 0, 0, 1); },
      [&](const kvdraw::FrameDraw&) { return RECT{x1, y1, x2, y2}; });
}

int ImageFilter_ShadowMapSize(int handle, int* width, int* height) {
  const ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  if (s == nullptr || s->width <= 0 || s->height <= 0) return -1;
  *width = s->width;
  *height = s->height;
  return 0;
}
