// Reference answers for the hit tests, worked in long double by methods of
// their own: the separating axis test for two triangles, and the nearest
// crossing of a segment with a set of triangles. Shared by the vector math,
// model and corpus tests (no GoogleTest here).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "KvVectorMath.h"

namespace kvref {

using LD = long double;

struct P3 {
  LD x, y, z;
};
inline P3 ToP(Vector3F v) { return P3{v.x, v.y, v.z}; }
inline P3 ToP(Vector3D v) { return P3{v.x, v.y, v.z}; }
inline P3 Minus(P3 a, P3 b) { return P3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline P3 Plus(P3 a, P3 b) { return P3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline P3 Times(P3 a, LD k) { return P3{a.x * k, a.y * k, a.z * k}; }
inline LD DotP(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline P3 CrossP(P3 a, P3 b) { return P3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline LD Length(P3 a) { return std::sqrt(DotP(a, a)); }

// The unit normal of (b - a) x (c - a); zero for corners in a line.
inline P3 UnitNormal(Vector3F a, Vector3F b, Vector3F c) {
  const P3 n = CrossP(Minus(ToP(b), ToP(a)), Minus(ToP(c), ToP(a)));
  const LD length = Length(n);
  return length > 0 ? Times(n, 1 / length) : P3{0, 0, 0};
}

// The separating axis test: the largest gap between the two triangles'
// projections on the axes that can separate two triangles (both normals, the
// nine edge-by-edge cross products and each edge crossed with its own
// triangle's normal), each axis of unit length. Above 0 the triangles are
// apart by at least that much; below 0 every axis overlaps by at least its
// magnitude, so they meet.
inline double SeparatingGap(const Vector3F* t1, const Vector3F* t2) {
  P3 p[3], q[3];
  for (int i = 0; i < 3; i++) p[i] = ToP(t1[i]), q[i] = ToP(t2[i]);
  std::vector<P3> axes;
  const P3 n1 = CrossP(Minus(p[1], p[0]), Minus(p[2], p[0])), n2 = CrossP(Minus(q[1], q[0]), Minus(q[2], q[0]));
  axes.push_back(n1);
  axes.push_back(n2);
  for (int i = 0; i < 3; i++) {
    const P3 e1 = Minus(p[(i + 1) % 3], p[i]), e2 = Minus(q[(i + 1) % 3], q[i]);
    axes.push_back(CrossP(n1, e1));
    axes.push_back(CrossP(n2, e2));
    for (int j = 0; j < 3; j++) axes.push_back(CrossP(e1, Minus(q[(j + 1) % 3], q[j])));
  }
  LD gap = -1e30L;
  for (const P3& a : axes) {
    const LD length = Length(a);
    if (!(length > 0)) continue;
    LD lo1 = 1e30L, hi1 = -1e30L, lo2 = 1e30L, hi2 = -1e30L;
    for (int i = 0; i < 3; i++) {
      const LD x = DotP(p[i], a) / length, y = DotP(q[i], a) / length;
      lo1 = std::min(lo1, x), hi1 = std::max(hi1, x), lo2 = std::min(lo2, y), hi2 = std::max(hi2, y);
    }
    gap = std::max({gap, lo2 - hi1, lo1 - hi2});
  }
  return double(gap);
}

// The nearest crossing of the segment from s to e with the triangles of
// `corners` (three a triangle), a crossing counting within 1e-9 of a
// triangle's outline: its rate along the segment, or -1 when there is none.
// Triangles with an edge of squared length at most `shortEdgeSq` are left
// out, as the nearest-hit query of a model leaves them out.
inline LD NearestCrossingRate(const std::vector<Vector3F>& corners, Vector3F s, Vector3F e, LD shortEdgeSq = -1) {
  const P3 d = Minus(ToP(e), ToP(s));
  // Triangles whose boxes stay clear of the segment's box (by more than a
  // millionth of its size) cannot meet it.
  const float lo[3] = {std::min(s.x, e.x), std::min(s.y, e.y), std::min(s.z, e.z)};
  const float hi[3] = {std::max(s.x, e.x), std::max(s.y, e.y), std::max(s.z, e.z)};
  const float slack = 1e-6f * (1 + std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], std::fabs(lo[0]),
                                             std::fabs(lo[1]), std::fabs(lo[2])}));
  auto clear = [&](const Vector3F* t) {
    const float v[3][3] = {{t[0].x, t[1].x, t[2].x}, {t[0].y, t[1].y, t[2].y}, {t[0].z, t[1].z, t[2].z}};
    for (int axis = 0; axis < 3; axis++) {
      const float* x = v[axis];
      if (std::max({x[0], x[1], x[2]}) < lo[axis] - slack || std::min({x[0], x[1], x[2]}) > hi[axis] + slack)
        return true;
    }
    return false;
  };
  LD best = -1;
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    if (clear(&corners[i])) continue;
    const P3 a = ToP(corners[i]), b = ToP(corners[i + 1]), c = ToP(corners[i + 2]);
    const P3 e1 = Minus(b, a), e2 = Minus(c, a);
    if (DotP(e1, e1) <= shortEdgeSq || DotP(e2, e2) <= shortEdgeSq || DotP(Minus(c, b), Minus(c, b)) <= shortEdgeSq)
      continue;
    const P3 pv = CrossP(d, e2);
    const LD det = DotP(e1, pv);
    if (std::fabs(det) < 1e-30L) continue;
    const P3 tv = Minus(ToP(s), a);
    const LD u = DotP(tv, pv) / det;
    const P3 qv = CrossP(tv, e1);
    const LD v = DotP(d, qv) / det, t = DotP(e2, qv) / det;
    if (u < -1e-9L || v < -1e-9L || u + v > 1 + 1e-9L || t < -1e-9L || t > 1 + 1e-9L) continue;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

}  // namespace kvref
