// Korvan: the loads of the world, view, viewport and projection matrices and
// of the 2D transform, the default transform set, the matrix getters, the
// view-plane tests and the conversions between world and screen with their
// lazily computed inverses, and the local-origin bracket of the 3D shapes.
// Leans on the graphics core's derived matrices and the back-end dispatch.
#include <cmath>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "Windows/KvGraphicsWin.h"

namespace {

Vector3F Narrow(Vector3D v) {
  return Vector3F{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
Vector3D Widen(Vector3F v) { return Vector3D{v.x, v.y, v.z}; }
Matrix4D Widen(const Matrix4F* m) {
  Matrix4D out;
  Mat_MakeDoubleFromFloat(&out, m);
  return out;
}
Matrix4F Narrow(const Matrix4D& m) {
  Matrix4F out;
  Mat_MakeFloatFromDouble(&out, &m);
  return out;
}

// The float copy is made from the stored double matrix and never set on its own, so the two cannot
// drift apart. The double one is the master for later products and inverses.
void Store(Matrix4D* master, Matrix4F* copy, const Matrix4D* value) {
  *master = *value;
  Mat_MakeFloatFromDouble(copy, master);
}

// Steps shared by the world, view and viewport loads: flush, store, derive,
// and on the hardware path hand the matrix to the device and mark it sent.
int LoadMatrix(Matrix4D* master, Matrix4F* copy, const Matrix4D* value, void (*send)(), int32_t* sent) {
  GraphicsSystemState& g = GraphicsSystem;
  // The flush has to come before the store: whatever is still queued was issued under the old
  // matrix and would otherwise go out under the new one.
  Graphics_FlushQueued();
  Store(master, copy, value);
  // The flag is cleared before the update call so that the combined matrix is rebuilt from the
  // value just stored.
  g.fullTransformValid = 0;
  Graphics_UpdateViewFrustum();
  // Off the hardware path the sent flag keeps its previous value, because nothing was handed to a
  // device.
  if (Graphics_IsHardwareMode()) {
    send();
    *sent = 1;
  }
  return 0;
}

// (x, y, z, w) = (p, w) x m.
void Transform4(const Matrix4D& m, double x, double y, double z, double w, double out[4]) {
  // Points are row vectors, so the translation sits in row 3 and counts only through w. With an
  // identity matrix whose m[3][0] is 10, x = 2 gives 12 when w is 1 and stays 2 when w is 0.
  for (int c = 0; c < 4; c++) out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + w * m.m[3][c];
}
void Transform4F(const Matrix4F& m, float x, float y, float z, float w, float out[4]) {
  for (int c = 0; c < 4; c++) out[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + w * m.m[3][c];
}

// The inverse of the combined matrix, computed once after each load.
bool EnsureFullInverse() {
  GraphicsSystemState& g = GraphicsSystem;
  // The update comes before the flag test, so the combined matrix is brought up to date before its
  // inverse is judged or computed.
  Graphics_UpdateViewFrustum();
  if (g.fullInverseValid) return true;
  Matrix4D inverse;
  // The result goes to a local first. A matrix without an inverse then leaves the stored inverse
  // and its flag as they were, and the next call tries again.
  if (Mat_MakeInverseD(&inverse, &g.fullTransform) != 0) return false;
  g.fullInverse = inverse;
  Mat_MakeFloatFromDouble(&g.fullInverseF, &g.fullInverse);
  g.fullInverseValid = 1;
  return true;
}

// The inverse of projection x viewport, computed once after each load.
bool EnsureLinearDepthInverse() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.linearDepthInverseValid) return true;
  Matrix4D product, inverse;
  // The view matrix is left out on purpose: the inverse of this product leads from the screen back
  // to view space, where z is the depth that the linear search compares.
  Mat_MakeProductD(&product, &g.projection, &g.viewport3D);
  if (Mat_MakeInverseD(&inverse, &product) != 0) return false;
  g.linearDepthInverse = inverse;
  g.linearDepthInverseValid = 1;
  return true;
}

// Returned by the screen-to-world conversions when a matrix cannot be inverted. It is an ordinary
// coordinate too, so a caller cannot tell it from a real result of (-1, -1, -1).
constexpr Vector3D kNoInverse{-1, -1, -1};

// The callers use only the sign: below zero is outside the plane, and exactly zero still counts as
// inside.
double PlaneValue(const Vector4D& p, Vector3D v) { return p.x * v.x + p.y * v.y + p.z * v.z + p.w; }

}  // namespace

int LoadWorldMatrixD(const Matrix4D* world) {
  GraphicsSystemState& g = GraphicsSystem;
  return LoadMatrix(&g.world, &g.worldF, world, Backend_SetWorldTransform, &g.worldSent);
}
int LoadWorldMatrix(const Matrix4F* world) {
  const Matrix4D wide = Widen(world);
  return LoadWorldMatrixD(&wide);
}

int LoadViewMatrixD(const Matrix4D* view) {
  GraphicsSystemState& g = GraphicsSystem;
  return LoadMatrix(&g.view, &g.viewF, view, Backend_SetViewTransform, &g.viewSent);
}
int LoadViewMatrix(const Matrix4F* view) {
  const Matrix4D wide = Widen(view);
  return LoadViewMatrixD(&wide);
}

int LoadViewportMatrixD(const Matrix4D* viewport) {
  GraphicsSystemState& g = GraphicsSystem;
  return LoadMatrix(&g.viewport3D, &g.viewport3DF, viewport, Backend_RefreshProjection, &g.viewSent);
}
int LoadViewportMatrix(const Matrix4F* viewport) {
  const Matrix4D wide = Widen(viewport);
  return LoadViewportMatrixD(&wide);
}

// The projection does not pass through LoadMatrix; the camera setter does the whole load and its
// result is handed on.
int LoadProjectionMatrixD(const Matrix4D* projection) { return SetCameraProjectionMatrixD(projection); }
int LoadProjectionMatrix(const Matrix4F* projection) { return SetCameraProjectionMatrix(projection); }

int Load2DTransformD(const Matrix4D* transform) {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_FlushQueued();
  g.transform2DOn = 1;
  Store(&g.transform2D, &g.transform2DF, transform);
  // No matrix is sent to the device here, unlike in the 3D loads; clearing this flag marks the 2D
  // state as needing to be set again.
  g.state2DSet = 0;
  return 0;
}
int Load2DTransform(const Matrix4F* transform) {
  const Matrix4D wide = Widen(transform);
  return Load2DTransformD(&wide);
}

int Clear2DTransform() {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_FlushQueued();
  g.transform2DOn = 0;
  // The identity is stored as well as the switch turned off, so code that reads the matrix without
  // testing transform2DOn still gets no transform.
  Store(&g.transform2D, &g.transform2DF, &KV_MATRIX_IDENTITY_D);
  g.state2DSet = 0;
  return 0;
}

int ApplyDefaultTransforms() {
  GraphicsSystemState& g = GraphicsSystem;
  const int w = g.targetWidth, h = g.targetHeight;
  const float s = g.scale3D;
  LoadWorldMatrixD(&KV_MATRIX_IDENTITY_D);
  Matrix4D viewport;
  Mat_MakeViewportD(&viewport, w * 0.5, h * 0.5, static_cast<float>(w) * s, static_cast<float>(h) * s);
  LoadViewportMatrixD(&viewport);
  // pi/6 itself, where the target reset divides by its tangent.
  const double f = (h / 2) / 0.5235987755982989;
  Matrix4D view;
  // The eye stands f in front of the target's centre on the z = 0 plane and looks along +z; the
  // second point is just one unit further on. For a height of 480, f is 240 / 0.5236, about 458.4,
  // which makes the depth limits below about 45.8 and 1458.4. The height is halved as an integer,
  // so 481 gives the same f.
  Mat_MakeLookAtD(&view, Vector3D{w * 0.5, h * 0.5, -f}, Vector3D{w * 0.5, h * 0.5, 1 - f}, Vector3D{0, 1, 0});
  LoadViewMatrixD(&view);
  Matrix4D projection;
  Mat_MakePerspectiveD(&projection, 1.0471975511965976, f * 0.1, f + 1000, -1.0);
  return SetCameraProjectionMatrixD(&projection);
}

Matrix4D GetWorldMatrixD() { return GraphicsSystem.world; }
Matrix4F GetWorldMatrix() { return Narrow(GraphicsSystem.world); }
Matrix4D GetViewMatrixD() { return GraphicsSystem.view; }
Matrix4F GetViewMatrix() { return Narrow(GraphicsSystem.view); }
Matrix4D GetProjectionMatrixD() { return GraphicsSystem.projection; }
Matrix4F GetProjectionMatrix() { return GraphicsSystem.projectionF; }
Matrix4D GetViewportMatrixD() { return GraphicsSystem.viewport3D; }
Matrix4F GetViewportMatrix() { return GraphicsSystem.viewport3DF; }
Matrix4D GetDrawAreaViewportMatrixD() { return GraphicsSystem.areaViewport; }
Matrix4F GetDrawAreaViewportMatrix() { return GraphicsSystem.areaViewportF; }

// ---------------------------------------------------------------------------
// View planes

int IsPointOutsideViewD(Vector3D point) {
  // The planes are read as the last update left them, since no refresh is made here. A NaN
  // coordinate fails every comparison and so counts as inside.
  for (const Vector4D& plane : GraphicsSystem.frustumPlanes)
    if (PlaneValue(plane, point) < 0.0) return 1;
  return 0;
}
int IsPointOutsideView(Vector3F point) { return IsPointOutsideViewD(Widen(point)); }

// Bit i stands for plane i: a point beyond planes 0 and 3 gives 1 + 8 = 9, and 0 means inside all
// six.
int GetViewClipFlagsD(Vector3D point) {
  int flags = 0;
  for (int i = 0; i < 6; i++)
    if (PlaneValue(GraphicsSystem.frustumPlanes[i], point) < 0.0) flags |= 1 << i;
  return flags;
}
int GetViewClipFlags(Vector3F point) { return GetViewClipFlagsD(Widen(point)); }

int IsBoxOutsideViewD(Vector3D corner1, Vector3D corner2) {
  Vector3D points[8];
  // Each bit of i picks one axis from one of the two corners: i = 5 takes x and z from corner2 and
  // y from corner1. All eight combinations are built, so the corners may come in any order.
  for (int i = 0; i < 8; i++)
    points[i] = Vector3D{i & 1 ? corner2.x : corner1.x, i & 2 ? corner2.y : corner1.y, i & 4 ? corner2.z : corner1.z};
  return Camera_IsBoxCulledD(points);
}
int IsBoxOutsideView(Vector3F corner1, Vector3F corner2) { return IsBoxOutsideViewD(Widen(corner1), Widen(corner2)); }

int Camera_IsBoxCulledD(const Vector3D* points) {
  const Vector4D* planes = GraphicsSystem.frustumPlanes;
  // Starts with all six plane bits set and keeps only those that every corner shares. A box is
  // culled only when one single plane has all eight corners beyond it: corners with flags 1 and 2
  // leave 0, and the box is kept. The test may therefore keep a box that is not visible, but it
  // does not drop one that reaches into the view.
  int allOutside = 0x3F;
  for (int i = 0; i < 8; i++) {
    int outside = 0;
    for (int k = 0; k < 6; k++)
      if (PlaneValue(planes[k], points[i]) < 0.0) outside |= 1 << k;
    // One corner inside all the planes settles the answer, so the rest need no test.
    if (outside == 0) return 0;
    allOutside &= outside;
  }
  return allOutside != 0 ? 1 : 0;
}
int Camera_IsBoxCulled(const Vector3F* points) {
  Vector3D wide[8];
  // Exactly eight points are read, so the caller's array must hold that many.
  for (int i = 0; i < 8; i++) wide[i] = Widen(points[i]);
  return Camera_IsBoxCulledD(wide);
}

// ---------------------------------------------------------------------------
// Conversions

Vector3D ScreenToWorldD(Vector3D screen) {
  GraphicsSystemState& g = GraphicsSystem;
  // Callers give depth in the normal direction, while the stored matrices run the other way under
  // reverse depth; 0.25 has to become 0.75 before the inverse is applied.
  if (g.reverseDepth) screen.z = 1.0 - screen.z;
  if (!EnsureFullInverse()) return kNoInverse;
  double out[4];
  Transform4(g.fullInverse, screen.x, screen.y, screen.z, 1.0, out);
  return Vector3D{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}
Vector3F ScreenToWorld(Vector3F screen) {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.reverseDepth) screen.z = 1.0f - screen.z;
  if (!EnsureFullInverse()) return Narrow(kNoInverse);
  float out[4];
  Transform4F(g.fullInverseF, screen.x, screen.y, screen.z, 1.0f, out);
  return Vector3F{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// The screen depth is searched in the stored projection's terms: with reverse
// depth the view depth falls as the stored depth grows, so the search turns
// round; the linear depth itself means the same in both modes.
Vector3D ScreenToWorldLinearDepthD(Vector3D screen) {
  GraphicsSystemState& g = GraphicsSystem;
  const double t = screen.z;
  const bool falling = g.reverseDepth != 0;
  if (!EnsureFullInverse() || !EnsureLinearDepthInverse()) return kNoInverse;
  const double(*q)[4] = g.linearDepthInverse.m;
  const double x = screen.x, y = screen.y;
  // Here screen.z is a fraction of the way from the near to the far distance, not a depth-buffer
  // value. With near 100, far 1100 and z = 0.5 the target view depth is 600, and the tolerance
  // below is 0.01.
  const double target = g.projNear + t * (g.projFar - g.projNear);
  const double tolerance = (g.projFar - g.projNear) / 100000.0;
  double u = 0.5, low = 0.0, high = 1.0;
  for (int i = 0; i < 20; i++) {
    // This is the z and w part of (x, y, u, 1) times the inverse, divided out: the view depth that
    // screen depth u stands for at this pixel.
    const double z = (x * q[0][2] + y * q[1][2] + q[3][2] + u * q[2][2]) /
                     (x * q[0][3] + y * q[1][3] + q[3][3] + u * q[2][3]);
    // Bisection: a depth beyond the target pulls the upper bound down, otherwise the lower bound
    // rises. If 0.5 is too deep, u becomes 0.25; if that is too shallow, 0.375. Under reverse
    // depth the two branches swap.
    if ((z > target) != falling) high = u;
    else low = u;
    // The exit comes before the next midpoint is taken, so u remains the value that was just found
    // close enough.
    if (std::fabs(z - target) < tolerance) break;
    u = (low + high) / 2.0;
  }
  double out[4];
  // The found u is already in the stored projection's terms, so it goes in without the 1 - z turn
  // that ScreenToWorldD needs.
  Transform4(g.fullInverse, x, y, u, 1.0, out);
  return Vector3D{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}
Vector3F ScreenToWorldLinearDepth(Vector3F screen) { return Narrow(ScreenToWorldLinearDepthD(Widen(screen))); }

Vector3D WorldToScreenD(Vector3D world) {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_UpdateViewFrustum();
  double out[4];
  Transform4(g.fullTransform, world.x, world.y, world.z, 1.0, out);
  Vector3D screen{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
  // The turn comes after the division, since it applies to the final depth; it mirrors the one in
  // ScreenToWorldD, so that the two conversions undo each other.
  if (g.reverseDepth) screen.z = 1.0 - screen.z;
  return screen;
}
Vector3F WorldToScreen(Vector3F world) {
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_UpdateViewFrustum();
  float out[4];
  Transform4F(g.fullTransformF, world.x, world.y, world.z, 1.0f, out);
  Vector3F screen{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
  if (g.reverseDepth) screen.z = 1.0f - screen.z;
  return screen;
}

// The four values stay undivided, and the depth is not turned round under reverse depth as it is
// in WorldToScreenD.
Vector4D WorldToScreenWithWD(Vector3D world) {
  Graphics_UpdateViewFrustum();
  double out[4];
  Transform4(GraphicsSystem.fullTransform, world.x, world.y, world.z, 1.0, out);
  return Vector4D{out[0], out[1], out[2], out[3]};
}
Vector4F WorldToScreenWithW(Vector3F world) {
  Graphics_UpdateViewFrustum();
  float out[4];
  Transform4F(GraphicsSystem.fullTransformF, world.x, world.y, world.z, 1.0f, out);
  return Vector4F{out[0], out[1], out[2], out[3]};
}

Vector3D WorldToViewD(Vector3D world) {
  double out[4];
  Transform4(GraphicsSystem.view, world.x, world.y, world.z, 1.0, out);
  // W is dropped without a division, which holds as long as the view matrix has the usual last
  // column of 0, 0, 0, 1.
  return Vector3D{out[0], out[1], out[2]};
}
Vector3F WorldToView(Vector3F world) { return Narrow(WorldToViewD(Widen(world))); }

int GetProjectedPositionD(const Vector3D* world, double* x, double* y) {
  if (world == nullptr) return -1;
  Graphics_UpdateViewFrustum();
  double out[4];
  Transform4(GraphicsSystem.fullTransform, world->x, world->y, world->z, 1.0, out);
  // W is the view depth under a perspective: a point behind the eye has a
  // depth above 1 after the division, so W itself tells it.
  if (!(out[3] > 0.0) || out[2] / out[3] < 0.0) return -1;
  if (x != nullptr) *x = out[0] / out[3];
  if (y != nullptr) *y = out[1] / out[3];
  return 0;
}
int GetProjectedPosition(const Vector3F* world, float* x, float* y) {
  if (world == nullptr) return -1;
  Graphics_UpdateViewFrustum();
  float out[4];
  Transform4F(GraphicsSystem.fullTransformF, world->x, world->y, world->z, 1.0f, out);
  // Written as a negated comparison so that a NaN in w is refused along with zero and negative
  // values. On -1 the caller's x and y stay untouched.
  if (!(out[3] > 0.0f) || out[2] / out[3] < 0.0f) return -1;
  if (x != nullptr) *x = out[0] / out[3];
  if (y != nullptr) *y = out[1] / out[3];
  return 0;
}

double GetBillboardScreenWidthD(Vector3D position, double width) {
  const double(*m)[4] = GraphicsSystem.view.m;
  // With row vectors, the first column of the view matrix is the camera's right axis in world
  // space. Normalizing it keeps a scale in the view matrix from altering the billboard's width.
  const Vector3D r = Vec_NormD(Vector3D{m[0][0], m[1][0], m[2][0]});
  const double half = width / 2;
  const Vector3D side{position.x - r.x * half, position.y - r.y * half, position.z - r.z * half};
  // Only half the width is projected and the distance is doubled: for a width of 100, a side point
  // 50 units away that lands 40 pixels off gives 80. The side point lies along the camera's right
  // axis, so it shares the position's view depth.
  return (WorldToScreenD(position).x - WorldToScreenD(side).x) * 2;
}
float GetBillboardScreenWidth(Vector3F position, float width) {
  return static_cast<float>(GetBillboardScreenWidthD(Widen(position), width));
}

void Graphics_BeginLocalOrigin3D(Matrix4D* save, Vector3D origin) {
  GraphicsSystemState& g = GraphicsSystem;
  // The caller provides room for two matrices, world first and then view, and needs both to undo
  // this change.
  save[0] = g.world;
  save[1] = g.view;
  Graphics_UpdateViewFrustum();
  Matrix4D translation, world;
  Mat_MakeTranslationD(&translation, origin.x, origin.y, origin.z);
  // The product must be taken before the loads below change the matrices it comes from. Folding
  // origin, world and view together in doubles lets large coordinates cancel before anything is
  // narrowed to float: with origin and camera both near x = 1000000, the resulting translation is
  // small.
  Mat_MakeProductD(&world, &translation, &g.worldView);
  LoadWorldMatrixD(&world);
  // The view is already contained in the new world matrix, so it has to become the identity or it
  // would be applied twice.
  LoadViewMatrixD(&KV_MATRIX_IDENTITY_D);
}
