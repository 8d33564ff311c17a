// Korvan: the camera: placement by angles or by a look-at, the projection
// settings, the screen centre, and the getters. The camera only stores and
// loads: the matrix loads and the projection rebuild do the rest.
#include <cmath>

#include "KvBaseFunction.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"

namespace {

// Rounds each component to float, so large positions lose their low digits: 16777217 becomes
// 16777216.
Vector3F Narrow(Vector3D v) {
  return Vector3F{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
// The float setters widen on the way in and the float getters narrow on the way out, so the camera
// itself is kept in double.
Vector3D Widen(Vector3F v) { return Vector3D{v.x, v.y, v.z}; }
Matrix4F Narrow(const Matrix4D& m) {
  Matrix4F out;
  Mat_MakeFloatFromDouble(&out, &m);
  return out;
}
Vector3D Sub(Vector3D a, Vector3D b) { return Vector3D{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3D Cross(Vector3D a, Vector3D b) {
  Vector3D out;
  Vec_MakeCrossD(&out, a, b);
  return out;
}
double Length2(Vector3D v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// A reference into the shared GraphicsSystem, so a write through it changes what the getters
// return.
CameraState& Camera() { return GraphicsSystem.camera; }

}  // namespace

// Turns the angles, in radians, into a look direction d and an up vector u, then builds the view
// as a look-at. With all angles 0, d is (0, 0, 1) and u is (0, 1, 0); a vertical of half pi gives
// d = (0, -1, 0), straight down. The angles are stored as given, without wrapping.
int SetCameraByAnglesD(Vector3D eye, double vertical, double horizontal, double twist) {
  CameraState& c = Camera();
  c.eye = eye;
  c.horizontal = horizontal;
  c.vertical = vertical;
  c.twist = twist;
  double sV, cV, sH, cH, sT, cT;
  SineCosineD(vertical, &sV, &cV);
  SineCosineD(horizontal, &sH, &cH);
  SineCosineD(twist, &sT, &cT);
  const Vector3D d{cV * sH, -sV, cV * cH};
  // For finite angles u is a unit vector at right angles to d, even straight up or down, so the
  // parallel test of SetCameraLookAtD is not needed here.
  const Vector3D u{sV * sH * cT - cH * sT, cV * cT, sV * cH * cT + sH * sT};
  // d has length 1, so the stored target lies one unit in front of the eye.
  const Vector3D target{eye.x + d.x, eye.y + d.y, eye.z + d.z};
  Matrix4D view;
  Mat_MakeLookAtD(&view, eye, target, u);
  LoadViewMatrixD(&view);
  c.target = target;
  c.up = u;
  return 0;
}
int SetCameraByAngles(Vector3F eye, float vertical, float horizontal, float twist) {
  return SetCameraByAnglesD(Widen(eye), vertical, horizontal, twist);
}

int SetCameraLookAtD(Vector3D eye, Vector3D target, Vector3D up) {
  // A view needs a direction and an up vector across it: without them the
  // view would be NaN and spoil every later 3D draw.
  const Vector3D d = Sub(target, eye);
  const Vector3D side = Cross(d, up);
  const double d2 = Length2(d), side2 = Length2(side);
  // side2 is d2 times the squared length of up times the squared sine between them, so the sine
  // must exceed 1e-12 whatever the lengths. A zero up fails too, as 0 > 0 is false. The negated
  // tests also catch NaN. Nothing is stored before this point, so a refused call keeps the old
  // camera.
  if (!(d2 > 0.0) || !(side2 > 1e-24 * d2 * Length2(up)) || !std::isfinite(side2)) return -1;
  CameraState& c = Camera();
  c.eye = eye;
  c.target = target;
  // This keeps the part of up at right angles to d: for d = (0, 0, 2) and up = (0, 1, 1), side is
  // (-2, 0, 0), the product (0, 4, 0) and the stored up (0, 1, 0).
  Vec_MakeNormalizedD(&c.up, Cross(side, d));
  Matrix4D view;
  Mat_MakeLookAtD(&view, eye, target, c.up);
  LoadViewMatrixD(&view);
  // Works from GraphicsSystem.view, so it has to follow the load.
  Camera_UpdateAnglesFromView();
  return 0;
}
int SetCameraLookAt(Vector3F eye, Vector3F target, Vector3F up) {
  return SetCameraLookAtD(Widen(eye), Widen(target), Widen(up));
}
// Returns -1 when the target is straight above or below the eye, because the fixed up is then
// parallel to the direction.
int SetCameraLookAtUpYD(Vector3D eye, Vector3D target) { return SetCameraLookAtD(eye, target, Vector3D{0, 1, 0}); }
int SetCameraLookAtUpY(Vector3F eye, Vector3F target) { return SetCameraLookAtUpYD(Widen(eye), Widen(target)); }

int LoadCameraViewMatrixD(const Matrix4D* view) { return LoadViewMatrixD(view); }
int LoadCameraViewMatrix(const Matrix4F* view) {
  Matrix4D wide;
  Mat_MakeDoubleFromFloat(&wide, view);
  return LoadViewMatrixD(&wide);
}

// Leaves projectionKind alone, so a new range does not switch the kind of projection.
int SetCameraClipRangeD(double nearZ, double farZ) {
  GraphicsSystem.projNear = nearZ;
  GraphicsSystem.projFar = farZ;
  return Graphics_RebuildProjection();
}
int SetCameraClipRange(float nearZ, float farZ) { return SetCameraClipRangeD(nearZ, farZ); }

int SetCameraFieldOfViewD(double fieldOfView) {
  GraphicsSystem.fieldOfView = fieldOfView;
  // Kind 0 replaces a matrix chosen through SetCameraProjectionMatrixD, which uses kind 2.
  GraphicsSystem.projectionKind = 0;
  return Graphics_RebuildProjection();
}
int SetCameraFieldOfView(float fieldOfView) { return SetCameraFieldOfViewD(fieldOfView); }

int SetCameraProjectionMatrixD(const Matrix4D* projection) {
  GraphicsSystemState& g = GraphicsSystem;
  // Copied, so the caller's matrix may go away after the call.
  g.userProjection = *projection;
  Mat_MakeFloatFromDouble(&g.userProjectionF, &g.userProjection);
  g.projectionKind = 2;
  return Graphics_RebuildProjection();
}
int SetCameraProjectionMatrix(const Matrix4F* projection) {
  Matrix4D wide;
  Mat_MakeDoubleFromFloat(&wide, projection);
  return SetCameraProjectionMatrixD(&wide);
}

int SetCameraCenterD(double x, double y) {
  GraphicsSystemState& g = GraphicsSystem;
  g.cameraCenterX = x;
  g.cameraCenterY = y;
  // The viewport size is the target size times scale3D: 640 by 480 at scale 2 gives 1280 by 960.
  // The centre x, y is not scaled.
  const double w = static_cast<double>(static_cast<float>(g.targetWidth) * g.scale3D);
  const double h = static_cast<double>(static_cast<float>(g.targetHeight) * g.scale3D);
  Matrix4D viewport;
  Mat_MakeViewportD(&viewport, x, y, w, h);
  return LoadViewportMatrixD(&viewport);
}
int SetCameraCenter(float x, float y) { return SetCameraCenterD(x, y); }

// Inverts the formulas of SetCameraByAnglesD. Columns 0, 1 and 2 of the view's rotation hold the
// right, up and forward vectors.
int Camera_UpdateAnglesFromView() {
  const double(*m)[4] = GraphicsSystem.view.m;
  CameraState& c = Camera();
  constexpr double kHalfPi = 1.5707963267948966;
  // Looking straight up or down, horizontal and twist turn about the same axis, so horizontal
  // becomes 0 and twist takes the whole turn.
  if (std::fabs(m[0][2]) < 1e-8 && std::fabs(m[2][2]) < 1e-8) {
    c.horizontal = 0.0;
    if (m[1][2] < 0.0) {
      c.vertical = kHalfPi;
      c.twist = std::atan2(-m[0][1], m[2][1]);
    } else {
      c.vertical = -kHalfPi;
      c.twist = std::atan2(-m[0][1], -m[2][1]);
    }
    return 0;
  }
  double s, co;
  // Up points below the horizon, so the view is read as tipped past a quarter turn, with
  // horizontal taken from the reversed forward vector. For forward (0, -0.707, -0.707), horizontal
  // is 0, q is 0.707 and vertical is 45 + 90 = 135 degrees.
  if (m[1][1] < 0.0) {
    c.horizontal = std::atan2(-m[0][2], -m[2][2]);
    SineCosineD(-c.horizontal, &s, &co);
    const double q = -(co * m[2][2] - s * m[0][2]);
    c.vertical = m[1][2] > 0.0 ? -std::atan2(q, m[1][2]) - kHalfPi : std::atan2(q, -m[1][2]) + kHalfPi;
  } else {
    c.horizontal = std::atan2(m[0][2], m[2][2]);
    SineCosineD(-c.horizontal, &s, &co);
    c.vertical = std::atan2(-m[1][2], co * m[2][2] - s * m[0][2]);
  }
  // Undoes the horizontal and then the vertical turn on the right vector; the angle left in the
  // x-y plane is the twist.
  const double a = co * m[2][0] - s * m[0][0], b = s * m[2][0] + co * m[0][0];
  double s2, c2;
  SineCosineD(-c.vertical, &s2, &c2);
  c.twist = std::atan2(c2 * m[1][0] - a * s2, b);
  return 0;
}

Vector3D GetCameraEyeD() { return Camera().eye; }
Vector3F GetCameraEye() { return Narrow(Camera().eye); }
Vector3D GetCameraTargetPointD() { return Camera().target; }
Vector3F GetCameraTargetPoint() { return Narrow(Camera().target); }
Vector3D GetCameraUpD() { return Camera().up; }
Vector3F GetCameraUp() { return Narrow(Camera().up); }
Vector3D GetCameraDownD() {
  const Vector3D u = Camera().up;
  return Vector3D{-u.x, -u.y, -u.z};
}
Vector3F GetCameraDown() { return Narrow(GetCameraDownD()); }
Vector3D GetCameraForwardD() { return Vec_NormD(Sub(Camera().target, Camera().eye)); }
Vector3F GetCameraForward() { return Narrow(GetCameraForwardD()); }
// Up cross forward: (0, 1, 0) and (0, 0, 1) give (1, 0, 0). GetCameraLeftD reverses the direction
// to flip the sign.
Vector3D GetCameraRightD() { return Vec_NormD(Cross(Camera().up, Sub(Camera().target, Camera().eye))); }
Vector3F GetCameraRight() { return Narrow(GetCameraRightD()); }
Vector3D GetCameraLeftD() { return Vec_NormD(Cross(Camera().up, Sub(Camera().eye, Camera().target))); }
Vector3F GetCameraLeft() { return Narrow(GetCameraLeftD()); }
double GetCameraNearPlaneD() { return GraphicsSystem.projNear; }
float GetCameraNearPlane() { return static_cast<float>(GraphicsSystem.projNear); }
double GetCameraFarPlaneD() { return GraphicsSystem.projFar; }
float GetCameraFarPlane() { return static_cast<float>(GraphicsSystem.projFar); }
double GetCameraFieldOfViewD() { return GraphicsSystem.fieldOfView; }
float GetCameraFieldOfView() { return static_cast<float>(GraphicsSystem.fieldOfView); }
double GetCameraOrthoSizeD() { return GraphicsSystem.orthoSize; }
float GetCameraOrthoSize() { return static_cast<float>(GraphicsSystem.orthoSize); }
// Either pointer may be null when only one coordinate is wanted.
int GetCameraCenterD(double* x, double* y) {
  if (x != nullptr) *x = GraphicsSystem.cameraCenterX;
  if (y != nullptr) *y = GraphicsSystem.cameraCenterY;
  return 0;
}
int GetCameraCenter(float* x, float* y) {
  if (x != nullptr) *x = static_cast<float>(GraphicsSystem.cameraCenterX);
  if (y != nullptr) *y = static_cast<float>(GraphicsSystem.cameraCenterY);
  return 0;
}
Matrix4D GetCameraViewD() { return GraphicsSystem.view; }
Matrix4F GetCameraView() { return Narrow(GraphicsSystem.view); }
Matrix4D GetCameraProjectionD() { return GraphicsSystem.projection; }
Matrix4F GetCameraProjection() { return GraphicsSystem.projectionF; }
Matrix4D GetCameraViewportD() { return GraphicsSystem.viewport3D; }
Matrix4F GetCameraViewport() { return GraphicsSystem.viewport3DF; }
