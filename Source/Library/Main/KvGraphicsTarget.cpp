// Korvan: the draw target, the draw area, the projection built from its
// settings, the derived matrices and the view frustum. Selecting a target
// resets the draw area and, unless the view is kept, camera and projection.
#include "KvDraw3D.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvMask.h"
#include "KvShadowMap.h"

// Keeps the target, draw area, projection and derived matrices in GraphicsSystem in step with each
// other and with the back end. SelectRenderTarget checks the handle, leaves the old target,
// records the new handle and size, then runs ResetView, which needs both. Projection settings pass
// through Graphics_RebuildProjection to Graphics_ApplyProjectionMatrixD, which refreshes the
// frustum and, in hardware mode, sends the matrix. fullTransformValid guards the derived matrices,
// and the sent and state flags tell the next primitive which matrices the back end still lacks.
static void SetBoth(Matrix4D* d, Matrix4F* f, const Matrix4D& value) {
  *d = value;
  Mat_MakeFloatFromDouble(f, d);
}

// Points are row vectors (see ScreenToWorld), so a acts first and b second: Mul(world, view) takes
// a point through world, then view.
static Matrix4D Mul(const Matrix4D& a, const Matrix4D& b) {
  Matrix4D out;
  Mat_MakeProductD(&out, &a, &b);
  return out;
}

static bool IsScreenTarget(int handle) {
  return handle == KV_TARGET_BACK_SCREEN || handle == -3 || handle == KV_TARGET_FRONT_SCREEN || handle == -16;
}

int Graphics_GetTargetSize(int* width, int* height) {
  GraphicsSystemState& g = GraphicsSystem;
  int target = g.targetHandle[0];
  if (target == KV_TARGET_BACK_SCREEN || target == KV_TARGET_FRONT_SCREEN) {
    *width = g.screenWidth;
    *height = g.screenHeight;
    return 0;
  }
  if (target == KV_TARGET_USER_VIEW) {
    *width = g.targetWidth;
    *height = g.targetHeight;
    return 0;
  }
  // A graph: its size at the mip level drawn into; else a shadow map's.
  if (GraphHandleData* graph = Graph_Lookup(target, 0)) {
    return Graph_MipLevelSize(graph->width, graph->height, g.targetMip[0], width, height);
  }
  if (ShadowMapHandleData* shadowMap = ShadowMap_Lookup(target, 0)) {
    *width = shadowMap->width;
    *height = shadowMap->height;
    return 0;
  }
  return -1;
}

// A graph that may become the draw target: one made as a render target; in
// software its image must also be without an alpha channel, which the
// software renderer cannot draw into. Null for anything else.
static GraphHandleData* TargetGraph(int handle) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.renderTarget) return nullptr;
  if (!Graphics_IsHardwareMode()) {
    if (Graph_IsHardware(graph) || !MemImg_IsValid(&graph->memImg) || graph->memImg.store->useAlpha) return nullptr;
  }
  return graph;
}

// Steps shared by the target selection and Graphics_ResetTargetView: the draw
// area and, unless the view is kept, camera and projection for w x h.
static void ResetView() {
  GraphicsSystemState& g = GraphicsSystem;
  // A kept view asks again for the rectangle as last requested, not as clamped: 0 to 800, cut to
  // 640 on a narrow target, becomes 800 again on a wider one.
  if (!g.keepView) ResetClipRect();
  else SetClipRect(g.requestedDrawArea.left, g.requestedDrawArea.top, g.requestedDrawArea.right,
                   g.requestedDrawArea.bottom);
  if (g.keepView) return;
  int w = g.targetWidth, h = g.targetHeight;
  g.projScale = 1.0;
  Graphics_RebuildProjection();
  LoadWorldMatrixD(&KV_MATRIX_IDENTITY_D);
  SetCameraCenterD(w * 0.5, h * 0.5);
  // Distance at which a 60-degree field of view spans the target's height on the plane z = 0, so
  // that one unit there is one pixel: 0.57735026 is the tangent of 30 degrees, and h = 480 gives
  // 240 / 0.57735026, about 415.7. h / 2 is an integer division, so 481 gives the same distance.
  float d = (float)(h / 2) / 0.57735026f;
  const float halfW = (float)w * 0.5f, halfH = (float)h * 0.5f;
  SetCameraLookAtD(Vector3D{halfW, halfH, -(double)d}, Vector3D{halfW, halfH, (double)(1.0f - d)}, Vector3D{0, 1, 0});
  g.fieldOfView = 1.0471975803375244;
  g.projectionKind = 0;
  Graphics_RebuildProjection();
  g.projFar = (double)(d + 20000.0f);
  g.projNear = (double)(d * 0.1f);
  Graphics_RebuildProjection();
}

int SelectRenderTarget(int handle) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.initialised) return -1;
  Graphics_ShellWaitWhileInactive();
  // During a shadow map's set-up the target is that shadow map; otherwise a
  // screen or a graph made as a render target.
  const bool shadowSetup = g.shadowMapSetup != 0;
  GraphHandleData* graph = nullptr;
  ShadowMapHandleData* shadowMap = nullptr;
  if (shadowSetup) {
    shadowMap = ShadowMap_Lookup(handle, 0);
    if (shadowMap == nullptr) return -1;
  } else if (!IsScreenTarget(handle)) {
    graph = TargetGraph(handle);
    if (graph == nullptr) return -1;
  }
  if (g.targetHandle[0] == KV_TARGET_FRONT_SCREEN) {
    if (g.hardwareRendering) Backend_CopyScreenPrepare();
    Graphics_PresentFrame();
    // The present may run the message pump, and with it deletions.
    graph = graph != nullptr ? TargetGraph(handle) : nullptr;
    shadowMap = shadowMap != nullptr ? ShadowMap_Lookup(handle, 0) : nullptr;
    // No part of the new target has been stored yet, so a handle that died during the present can
    // still be refused here.
    if (shadowSetup ? shadowMap == nullptr : (!IsScreenTarget(handle) && graph == nullptr)) return -1;
  }
  // Another target ends the drawing into a shadow map.
  if (g.shadowMapDrawing) EndShadowMapDraw();
  // The old target's records, surface and mip are read before targetHandle[0] is overwritten; the
  // back end gets them together with the new ones.
  GraphHandleData* previousGraph = Graph_Lookup(g.targetHandle[0], 0);
  ShadowMapHandleData* previousShadowMap = ShadowMap_Lookup(g.targetHandle[0], 0);
  // Masking is off while the target changes; the mask screen grows to the
  // new target first (not for a shadow map).
  int maskFlag = 0;
  Mask_BeginTargetSwitch(&maskFlag, graph != nullptr ? graph->width : g.screenWidth,
                         graph != nullptr ? graph->height : g.screenHeight, shadowMap != nullptr);
  int previousSurface = g.targetSurface[0], previousMip = g.targetMip[0];
  g.targetHandle[0] = handle;
  g.targetSurface[0] = 0;
  g.targetMip[0] = 0;
  if (graph != nullptr) {
    g.targetWidth = graph->width;
    g.targetHeight = graph->height;
  } else if (shadowMap != nullptr) {
    g.targetWidth = shadowMap->width;
    g.targetHeight = shadowMap->height;
  } else {
    g.targetWidth = g.screenWidth;
    g.targetHeight = g.screenHeight;
  }
  Backend_RefreshTargetAlphaState();
  if (Graphics_IsHardwareMode()) {
    Backend_SelectRenderTarget(handle, previousSurface, previousMip, graph, previousGraph, shadowMap,
                               previousShadowMap);
  } else {
    g.softwareDrawTarget = graph != nullptr ? &graph->memImg : &g.softwareScreen;
  }
  // Must follow the new handle and size: SetClipRect clamps to what Graphics_GetTargetSize finds
  // for the handle, and the projection's aspect comes from targetWidth and targetHeight.
  ResetView();
  Backend_AfterSelectRenderTarget(handle);
  Mask_EndTargetSwitch(maskFlag);
  // The set-up flag serves a single selection. From here on shadowMapDrawing makes the next
  // accepted selection call EndShadowMapDraw.
  if (shadowSetup) {
    g.shadowMapSetup = 0;
    g.shadowMapDrawing = 1;
    g.shadowMapDrawn = handle;
  }
  return 0;
}

int Graphics_ResetTargetView(int) {
  ResetView();
  return 0;
}

int SelectDepthTargetGraph(int handle) {
  GraphicsSystemState& g = GraphicsSystem;
  if (!g.initialised) return -1;
  Graphics_ShellWaitWhileInactive();
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (Backend_SetDepthTarget(graph) < 0) return -1;
  g.depthTarget = handle;
  Backend_SetupDepthBuffer();
  return 0;
}

// Slot 0 always exists: without a device the slot count is never set.
int BindRenderTarget(int slot, int handle, int surface, int mip) {
  GraphicsSystemState& g = GraphicsSystem;
  int slots = g.renderTargetSlotCount > 0 ? g.renderTargetSlotCount : 1;
  if (slots > KV_RENDER_TARGET_SLOTS) slots = KV_RENDER_TARGET_SLOTS;
  if (slot < 0 || slot >= slots) return -1;
  // The plain case of slot 0 takes the full selection with its mask and present steps. Other
  // surfaces, mip levels and slots go straight to the back end and need hardware mode.
  if (slot == 0 && surface == 0 && mip == 0) return SelectRenderTarget(handle);
  if (!Graphics_IsHardwareMode()) return -1;
  int previous = g.targetHandle[slot];
  g.targetHandle[slot] = handle;
  g.targetSurface[slot] = surface;
  g.targetMip[slot] = mip;
  if (slot == 0) {
    int width = 0, height = 0;
    if (GetGraphDimensions(handle, &width, &height) == 0) {
      // The view reset below takes camera and aspect from these, so they hold the size of the mip
      // level, not of the whole graph.
      Graph_MipLevelSize(width, height, mip, &g.targetWidth, &g.targetHeight);
    }
  }
  Backend_RefreshTargetAlphaState();
  if (Backend_BindRenderTarget(slot, handle, surface, mip) < 0) return -1;
  if (slot == 0) Graphics_ResetTargetView(previous);
  return 0;
}

int SetClipRect(int left, int top, int right, int bottom) {
  GraphicsSystemState& g = GraphicsSystem;
  // Deferred mask work and queued primitives still belong to the old rectangle, so both are
  // finished before drawArea changes.
  Mask_FinishDeferredAfterStep(&g.drawArea);
  Graphics_FlushQueued();
  g.requestedDrawArea = RECT{left, top, right, bottom};
  int w, h;
  if (Graphics_GetTargetSize(&w, &h) != 0) return -1;
  // Swapped edges are put in order before clamping: on a 640-wide target, left 700 and right -20
  // become -20 and 700, then 0 and 640.
  if (left > right) { int t = left; left = right; right = t; }
  if (top > bottom) { int t = top; top = bottom; bottom = t; }
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  left = clamp(left, w);
  right = clamp(right, w);
  top = clamp(top, h);
  bottom = clamp(bottom, h);
  g.drawArea = RECT{left, top, right, bottom};
  g.drawAreaF[0] = (float)left;
  g.drawAreaF[1] = (float)top;
  g.drawAreaF[2] = (float)right;
  g.drawAreaF[3] = (float)bottom;
  MemImg_SetClipRect(&g.drawArea);
  // An empty area has no invertible viewport, so the area matrices keep their former values and
  // the back end is not called. A frustum update made while the flag is set stores zero corners
  // and planes.
  if (left == right || top == bottom) {
    g.emptyDrawArea = 1;
    return 0;
  }
  g.emptyDrawArea = 0;
  Matrix4D viewport, inverse;
  Mat_MakeViewportD(&viewport, left + (right - left) / 2.0, top + (bottom - top) / 2.0, right - left, bottom - top);
  Mat_MakeInverseD(&inverse, &viewport);
  SetBoth(&g.areaViewport, &g.areaViewportF, viewport);
  SetBoth(&g.areaViewportInverse, &g.areaViewportInverseF, inverse);
  g.state2DSet = g.state3DSet = g.projectionSent = 0;
  if (Graphics_IsHardwareMode()) Backend_SetDrawArea(left, top, right, bottom);
  return 0;
}

int ResetClipRect() {
  int w, h;
  if (Graphics_GetTargetSize(&w, &h) != 0) return -1;
  return SetClipRect(0, 0, w, h);
}

int GetClipRect(RECT* rect) {
  *rect = GraphicsSystem.drawArea;
  return 0;
}

int GetRenderTarget() { return GraphicsSystem.targetHandle[0]; }
int GetActiveRenderTarget() { return GraphicsSystem.targetHandle[0]; }
int GetRenderTargetSlotCount() { return GraphicsSystem.renderTargetSlotCount; }
int GetResetViewOnTargetChange() { return GraphicsSystem.keepView == 0; }
int GetFrustumFarFlag() { return GraphicsSystem.farCornerFlag; }

int SetProjectionScaleD(double scale) {
  GraphicsSystem.projScale = scale;
  return Graphics_RebuildProjection();
}
int SetProjectionScale(float scale) { return SetProjectionScaleD(scale); }

int SetOrthoSizeD(double size) {
  GraphicsSystem.orthoSize = size;
  GraphicsSystem.projectionKind = 1;
  return Graphics_RebuildProjection();
}
int SetOrthoSize(float size) { return SetOrthoSizeD(size); }

int Graphics_RebuildProjection() {
  GraphicsSystemState& g = GraphicsSystem;
  Matrix4D u = g.userProjection;
  if (g.projectionKind != 2) {
    // Height over width, the cast keeping the fraction: 640 x 480 with scale 1 gives 0.75.
    double aspect = (double)g.targetHeight / (double)g.targetWidth * g.projScale;
    if (g.projectionKind == 0) Mat_MakePerspectiveD(&u, g.fieldOfView, g.projNear, g.projFar, aspect);
    else Mat_MakeOrthoD(&u, g.orthoSize, g.projNear, g.projFar, aspect);
    SetBoth(&g.userProjection, &g.userProjectionF, u);
  }
  if (g.reverseDepth) {
    // With row vectors this maps z to w - z, so depth 0 becomes 1 and 1 becomes 0. It goes into
    // the local copy alone; a flipped userProjection would be flipped back at the next rebuild in
    // kind 2.
    Matrix4D flip = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 1, 1}}};
    u = Mul(u, flip);
  }
  return Graphics_ApplyProjectionMatrixD(&u);
}

int Graphics_ApplyProjectionMatrixD(const Matrix4D* matrix) {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_FlushQueued();
  SetBoth(&g.projection, &g.projectionF, *matrix);
  // Without this, Graphics_UpdateViewFrustum could return at once and keep matrices made from the
  // old projection.
  g.fullTransformValid = 0;
  Graphics_UpdateViewFrustum();
  if (Graphics_IsHardwareMode()) {
    Graphics_FlushQueued();
    g.state2DSet = 0;
    g.projectionSent = 1;
    Backend_ApplyProjection(&g.projectionF);
  }
  return 0;
}

// A screen point (x, y, depth) through the inverse of the full transform.
static Vector3D ScreenToWorld(const Matrix4D& inverse, double x, double y, double z) {
  double in[4] = {x, y, z, 1.0}, out[4];
  for (int c = 0; c < 4; c++) {
    out[c] = 0;
    for (int r = 0; r < 4; r++) out[c] += in[r] * inverse.m[r][c];
  }
  if (out[3] != 0.0) return Vector3D{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
  return Vector3D{out[0], out[1], out[2]};
}

static Vector4D PlaneThrough(Vector3D point, Vector3D a0, Vector3D a1, Vector3D b0, Vector3D b1) {
  Vector3D a, b, n;
  Vec_MakeDifferenceD(&a, a1, a0);
  Vec_MakeDifferenceD(&b, b1, b0);
  Vec_MakeCrossD(&n, a, b);
  Vector4D plane;
  Plane_MakeFromPointNormalD(&plane, point, n);
  return plane;
}

int Graphics_UpdateViewFrustum() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.fullTransformValid) return 0;
  SetBoth(&g.worldView, &g.worldViewF, Mul(g.world, g.view));
  SetBoth(&g.viewProjViewport, &g.viewProjViewportF, Mul(Mul(g.view, g.projection), g.viewport3D));
  SetBoth(&g.fullTransform, &g.fullTransformF, Mul(g.world, g.viewProjViewport));
  // Transposed rotation part of the view matrix, which undoes the camera's turn as long as that
  // part is orthonormal; the translation stays zero.
  Matrix4D bb = {};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) bb.m[r][c] = g.view.m[c][r];
  SetBoth(&g.billboard, &g.billboardF, bb);
  g.fullTransformValid = 1;
  g.fullInverseValid = 0;
  g.linearDepthInverseValid = 0;
  if (g.emptyDrawArea) {
    for (Vector3D& c : g.frustumCorners) c = Vector3D{0, 0, 0};
    for (Vector4D& p : g.frustumPlanes) p = Vector4D{0, 0, 0, 0};
    return 0;
  }
  Matrix4D inverse;
  // The valid flag is already set, so with a singular transform the earlier corners and planes
  // stay until something clears fullTransformValid.
  if (Mat_MakeInverseD(&inverse, &g.fullTransform) != 0) return 0;
  const RECT& a = g.drawArea;
  double farZ = g.farCornerFlag ? -1.0 : 1.0;
  double xs[4] = {(double)a.left, (double)a.right, (double)a.left, (double)a.right};
  double ys[4] = {(double)a.top, (double)a.top, (double)a.bottom, (double)a.bottom};
  Vector3D* c = g.frustumCorners;
  // Corners 0 to 3 are top left, top right, bottom left and bottom right at depth 0; 4 to 7 repeat
  // them at farZ.
  for (int i = 0; i < 4; i++) {
    c[i] = ScreenToWorld(inverse, xs[i], ys[i], 0.0);
    c[i + 4] = ScreenToWorld(inverse, xs[i], ys[i], farZ);
  }
  // In order: left, right, bottom, top, depth 0 and farZ. The edge pairs are ordered so that the
  // normals agree: if the world axes matched the screen's (x right, y down, depth inward) and farZ
  // were 1, all six would point outward.
  g.frustumPlanes[0] = PlaneThrough(c[0], c[0], c[4], c[0], c[2]);
  g.frustumPlanes[1] = PlaneThrough(c[1], c[1], c[3], c[1], c[5]);
  g.frustumPlanes[2] = PlaneThrough(c[2], c[2], c[6], c[2], c[3]);
  g.frustumPlanes[3] = PlaneThrough(c[0], c[0], c[1], c[0], c[4]);
  g.frustumPlanes[4] = PlaneThrough(c[0], c[0], c[2], c[0], c[1]);
  g.frustumPlanes[5] = PlaneThrough(c[4], c[4], c[5], c[4], c[6]);
  return 0;
}

int Graphics_SetTextureTransform(int use, const Matrix4F* matrix, int stage) {
  Backend_SetTextureTransform(use, matrix, stage);
  // The matrix went to the back end alone. Clearing the flags makes the next Graphics_Enter3DState
  // put GraphicsSystem's own texture transform back.
  GraphicsSystem.textureTransformSent = 0;
  GraphicsSystem.state3DSet = 0;
  return 0;
}

int Graphics_SendWorldMatrix(const Matrix4F* matrix) {
  Backend_LoadWorldMatrix(matrix);
  // This matrix is not stored either: the next Graphics_Enter3DState without skipWorld sends
  // worldF again, while a caller passing skipWorld draws with the matrix given here.
  GraphicsSystem.state3DSet = 0;
  GraphicsSystem.worldSent = 0;
  return 0;
}

int Graphics_RefreshTargetAlpha() {
  Backend_RefreshTargetAlphaState();
  return 0;
}
