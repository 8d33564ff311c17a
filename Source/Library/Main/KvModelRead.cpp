// Korvan: the model loaders' shared building blocks. The local matrix of a
// frame from its scale, Euler rotations and translation, as every loader
// and the base set-up build it.
#include "KvModel.h"

// The axes of each rotation order, first applied first (0 x, 1 y, 2 z).
static const int kRotationAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

static Matrix4F AxisRotation(int axis, float angle) {
  return axis == 0 ? Mat_RotX(angle) : axis == 1 ? Mat_RotY(angle) : Mat_RotZ(angle);
}

static float Component(const Vector3F& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Applies the Euler rotation after m; inverse: negated angles, reversed axes.
static Matrix4F ThenRotation(const Matrix4F& m, const Vector3F& angles, int order, bool inverse) {
  if (order < 0 || order > 5) return m;
  Matrix4F out = m;
  for (int i = 0; i < 3; i++) {
    int axis = kRotationAxes[order][inverse ? 2 - i : i];
    float angle = Component(angles, axis);
    out = Mat_Product(out, AxisRotation(axis, inverse ? -angle : angle));
  }
  return out;
}

int ReadModel_BuildFrameMatrix(const Vector3F* preRotate, const Vector3F* rotate, const Vector3F* postRotate,
                               const Vector3F* scale, const Vector3F* translate, const Vector3F* extraRotate,
                               Matrix4F* out, int rotateOrder) {
  Matrix4F m = Mat_Scale(*scale);
  if (preRotate != nullptr) m = ThenRotation(m, *preRotate, rotateOrder, false);
  m = ThenRotation(m, *rotate, rotateOrder, false);
  if (postRotate != nullptr) m = ThenRotation(m, *postRotate, rotateOrder, true);
  if (extraRotate != nullptr) m = ThenRotation(m, *extraRotate, 0, false);
  m = Mat_Product(m, Mat_Translate(*translate));
  *out = m;
  return 0;
}
