// Korvan: the vector math's shared internals. Every function is written once
// as a template over the float or double form; MathTwin<R> names the types,
// the base routines and the thresholds that differ between the twins.
#pragma once

#include "KvBaseFunction.h"
#include "KvVectorMath.h"

// Supplies one set of vector routines for both float and double, with the twin chosen by the type
// argument R. The primary template stays undefined, so naming a type other than float or double
// fails to compile. The small helpers take the vector type itself, while the geometry routines
// take R and reach their vectors through V3T<R>. They hold no state and report degenerate input
// through their results: a (-1, -1, -1) marker or a segment rate clamped to 0 or 1.
template <class R>
struct MathTwin;

template <>
struct MathTwin<float> {
  using V3 = Vector3F;
  using V4 = Vector4F;
  using M4 = Matrix4F;
  using Quat = QuaternionF;
  using PlanePoint = PlanePointResult;
  using SegmentPoint = SegmentPointResult;
  using SegmentSegment = SegmentSegmentResult;
  using TrianglePoint = TrianglePointResult;
  using SegmentHit = SegmentHitResult;
  using SegmentTriangle = SegmentTriangleResult;
  static constexpr float kNormEpsilon = 1e-7f;  // degenerate normalisation
  static constexpr float kHalfPi = 1.5707964f;
  static constexpr bool kAnalyseTieTakesStart = true;
  static float Sqrt(float x) { return SquareRootF(x); }
  static void SinCos(float a, float* s, float* c) { SineCosineF(a, s, c); }
  static float Atan2(float y, float x) { return ArcTan2F(y, x); }
  static float Acos(float x) { return ArcCosF(x); }
  static const Matrix4F& Identity() { return KV_MATRIX_IDENTITY; }
};

template <>
struct MathTwin<double> {
  using V3 = Vector3D;
  using V4 = Vector4D;
  using M4 = Matrix4D;
  using Quat = QuaternionD;
  using PlanePoint = PlanePointResultD;
  using SegmentPoint = SegmentPointResultD;
  using SegmentSegment = SegmentSegmentResultD;
  using TrianglePoint = TrianglePointResultD;
  using SegmentHit = SegmentHitResultD;
  using SegmentTriangle = SegmentTriangleResultD;
  static constexpr double kNormEpsilon = 1e-9;
  static constexpr double kHalfPi = 1.5707963267948966;
  static constexpr bool kAnalyseTieTakesStart = false;
  static double Sqrt(double x) { return SquareRootD(x); }
  static void SinCos(double a, double* s, double* c) { SineCosineD(a, s, c); }
  static double Atan2(double y, double x) { return ArcTan2D(y, x); }
  static double Acos(double x) { return ArcCosD(x); }
  static const Matrix4D& Identity() { return KV_MATRIX_IDENTITY_D; }
};

// A parameter spelled V3T<R> can't deduce R, because the compiler does not search backwards
// through MathTwin. R has to come from a plain R or R* argument or be written out by the caller.
template <class R> using V3T = typename MathTwin<R>::V3;
template <class R> using M4T = typename MathTwin<R>::M4;

namespace kvmath {

// Component arithmetic exactly as written: left to right, no fused steps.
template <class V> inline V Add(V a, V b) { return V{a.x + b.x, a.y + b.y, a.z + b.z}; }
template <class V> inline V Sub(V a, V b) { return V{a.x - b.x, a.y - b.y, a.z - b.z}; }
// The braces forbid narrowing, so a double variable as s won't compile with a float vector.
template <class V, class R> inline V Scale(V v, R s) { return V{v.x * s, v.y * s, v.z * s}; }
template <class V> inline decltype(V::x) Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the arguments flips the
// sign.
template <class V> inline V Cross(V a, V b) {
  return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class V> inline decltype(V::x) LengthSq(V v) { return Dot(v, v); }
// No normalised vector can equal this marker, since its squared length is 3, so callers can
// compare against it.
template <class V> inline V Degenerate3() { return V{-1, -1, -1}; }

// v / |v|, or (-1, -1, -1) when |v|^2 is below the threshold.
template <class R>
inline V3T<R> NormalizeOr(V3T<R> v, R threshold) {
  R lengthSq = LengthSq(v);
  // The threshold is in squared units: 1e-6 rejects vectors shorter than 0.001. The test is
  // strict, so a threshold of 0 would let a zero vector reach the division.
  if (lengthSq < threshold) return Degenerate3<V3T<R>>();
  R length = MathTwin<R>::Sqrt(lengthSq);
  return V3T<R>{v.x / length, v.y / length, v.z / length};
}

// The barycentric weights; (-1, -1, -1) for a zero-area triangle, so that no
// inside test accepts it.
template <class R>
inline void Barycentric(V3T<R> a, V3T<R> b, V3T<R> c, V3T<R> position, R* w1, R* w2, R* w3) {
  V3T<R> e1 = Sub(b, a), e2 = Sub(c, a), x = Sub(position, a);
  R g00 = Dot(e1, e1), g11 = Dot(e2, e2), g01 = Dot(e1, e2);
  // Equals |e1 x e2|^2, four times the squared area, so it reaches 0 when the corners are
  // collinear or coincide.
  R den = g11 * g00 - g01 * g01;
  if (den == 0) {
    *w1 = *w2 = *w3 = -1;
    return;
  }
  // With a (0,0,0), b (2,0,0), c (0,2,0) and position (1,0,0), den is 16, xe1 is 2 and xe2 is 0,
  // giving w2 = 8/16 = 0.5, w3 = 0 and w1 = 0.5. Taking w1 as the remainder ties the sum to 1.
  R xe1 = Dot(x, e1), xe2 = Dot(x, e2);
  *w2 = (xe1 * g11 - xe2 * g01) / den;
  *w3 = (xe2 * g00 - xe1 * g01) / den;
  *w1 = 1 - *w2 - *w3;
}

// Segment/point analysis shared by the distance functions and hit checks.
template <class R>
inline void SegmentPoint(V3T<R> start, V3T<R> end, V3T<R> point, R* distanceSq, R* rate, V3T<R>* nearest) {
  V3T<R> direction = Sub(end, start);
  R d = Dot(Sub(point, start), direction);
  // This is the squared length, the same scale as d, so d / length is the fraction along the
  // segment without a square root.
  R length = Dot(direction, direction);
  // From (0,0,0) to (4,0,0) with point (1,3,0), d is 4 and length 16, so rate is 0.25, nearest
  // (1,0,0) and distanceSq 9. The length test still picks start when a tiny segment's square
  // underflows to 0 but d stays positive.
  if (d <= 0 || length == 0) {
    *rate = 0;
    *nearest = start;
  } else if (d > length) {
    *rate = 1;
    *nearest = end;
  } else {
    *rate = d / length;
    *nearest = Add(start, Scale(direction, *rate));
  }
  *distanceSq = LengthSq(Sub(point, *nearest));
}

template <class R> void SegmentSegment(V3T<R> p0, V3T<R> p1, V3T<R> q0, V3T<R> q1, typename MathTwin<R>::SegmentSegment* out);
template <class R> typename MathTwin<R>::Quat QuatRotation(V3T<R> axis, R angle);
template <class R> void SegmentTriangleIntersect(typename MathTwin<R>::SegmentHit* out, V3T<R> s, V3T<R> e, V3T<R> a,
                                                 V3T<R> b, V3T<R> c, R* w1, R* w2, R* w3, int quick);
// No parameter lets R be deduced, so callers must name it explicitly.
template <class R> R SegmentTriangleDistanceSqEx(V3T<R> s, V3T<R> e, V3T<R> a, V3T<R> b, V3T<R> c, int* crossed);
template <class R> R TriangleTriangleDistanceSq(V3T<R> a1, V3T<R> b1, V3T<R> c1, V3T<R> a2, V3T<R> b2, V3T<R> c2);
template <class R> V3T<R> TrianglePoint(V3T<R> p, V3T<R> a, V3T<R> b, V3T<R> c, R* w1, R* w2, R* w3);

}  // namespace kvmath
