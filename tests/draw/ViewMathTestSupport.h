// Matrices of the 3D tests built here from their documented formulas, not by
// the library's builders: the left-handed look-at view, the perspective to
// depth 0 at near and 1 at far, the viewport, and the product and projection
// of row vectors.
#pragma once

#include <cmath>

#include "KvVectorMath.h"

namespace viewmath {

inline Vector3D Sub(Vector3D a, Vector3D b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3D Cross(Vector3D a, Vector3D b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Dot(Vector3D a, Vector3D b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3D Unit(Vector3D v) {
  const double l = std::sqrt(Dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}

// z from eye to target, x = up x z, y = z x x.
inline Matrix4D LookAt(Vector3D eye, Vector3D target, Vector3D up) {
  const Vector3D z = Unit(Sub(target, eye)), x = Unit(Cross(up, z)), y = Cross(z, x);
  return Matrix4D{
      {{x.x, y.x, z.x, 0}, {x.y, y.y, z.y, 0}, {x.z, y.z, z.z, 0}, {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1}}};
}
// aspect = height / width.
inline Matrix4D Perspective(double fov, double n, double f, double aspect) {
  const double c = 1.0 / std::tan(fov / 2);
  return Matrix4D{{{c * aspect, 0, 0, 0}, {0, c, 0, 0}, {0, 0, f / (f - n), 1}, {0, 0, -n * f / (f - n), 0}}};
}
inline Matrix4D Viewport(double cx, double cy, double w, double h) {
  return Matrix4D{{{w / 2, 0, 0, 0}, {0, -h / 2, 0, 0}, {0, 0, 1, 0}, {cx, cy, 0, 1}}};
}
inline Matrix4D Mul(const Matrix4D& a, const Matrix4D& b) {
  Matrix4D out{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      for (int k = 0; k < 4; k++) out.m[r][c] += a.m[r][k] * b.m[k][c];
  return out;
}
// (p, 1) x m, divided by w.
inline Vector3D Project(const Matrix4D& m, Vector3D p) {
  double o[4];
  for (int c = 0; c < 4; c++) o[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
  return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

}  // namespace viewmath
