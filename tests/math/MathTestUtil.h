// Shared helpers for the vector math tests.
#pragma once

#include "KvVectorMath.h"

#include <gtest/gtest.h>

#include <cmath>

inline constexpr double kPi = 3.14159265358979323846;

inline Vector3F V3(float x, float y, float z) { return Vector3F{x, y, z}; }
inline Vector3D V3D(double x, double y, double z) { return Vector3D{x, y, z}; }

// The tolerance applies to x, y and z separately and is inclusive, so 0 demands equal components,
// with -0 counting as 0. A NaN fails the comparison and falls through to the failure text, which
// prints both vectors.
template <class V>
::testing::AssertionResult VecNear(V actual, V expected, double tolerance) {
  if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
      std::fabs(actual.z - expected.z) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") vs ("
                                       << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

template <class M>
::testing::AssertionResult MatNear(const M& actual, const M& expected, double tolerance) {
  // The test is written as a negated <= so that a NaN element fails; a plain > would let it pass.
  // It stops at the first bad element and names it by row then column.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (!(std::fabs(actual.m[r][c] - expected.m[r][c]) <= tolerance))
        return ::testing::AssertionFailure() << "element " << r << c << ": " << actual.m[r][c] << " vs "
                                             << expected.m[r][c];
  return ::testing::AssertionSuccess();
}

// Exact comparison for results that must agree to the last bit. -0 equals 0, and a NaN makes a
// matrix unequal even to itself.
template <class M>
bool MatEqual(const M& a, const M& b) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

inline Vector3F Transform(Vector3F p, const Matrix4F& m) {
  Vector3F out;
  Vec_MakeTransformPoint(&out, p, &m);
  return out;
}
inline Vector3D TransformD(Vector3D p, const Matrix4D& m) {
  Vector3D out;
  Vec_MakeTransformPointD(&out, p, &m);
  return out;
}
