// Korvan: vector math, part two: closest points, distances, segment and
// triangle queries and hit checks. Each is written once over MathTwin<R>.
// Degenerate shapes (zero normals, zero-area triangles, parallel planes) never
// divide by zero: they fall back to the defined "no hit" or distance answers.
#include "KvVectorMath.h"

#include "KvVectorMathTwin.h"

#include <cmath>
#include <type_traits>
#include <utility>

using namespace kvmath;

namespace {

template <class R> using V3 = V3T<R>;
template <class R> constexpr R k1e7 = static_cast<R>(1e-7);

// The segment/triangle tests measure "on the plane" and "touching" against
// the triangle's own size, its longest edge L, so that a scene and its
// queries scaled together give the same answers at any scale: an end lies
// on the plane within 1e-8 L, touches the face within 1e-4 L (squared: 1e-8
// L^2), and an edge touches the segment within 1e-4 L.
constexpr double kOnPlaneShare = 1e-8;
constexpr double kTouchShareSq = 1e-8;

template <class R> R Abs(R v) { return v < 0 ? -v : v; }

// ------------------------------------------------------------ plane and point

// N*k with k = N.(P - Q) / |N|^2; a zero normal puts every point on the plane.
template <class R>
V3<R> PlaneOffset(V3<R> planePoint, V3<R> normal, V3<R> point, R* signedDot) {
  R k = Dot(normal, Sub(point, planePoint));
  *signedDot = k;
  R normalSq = LengthSq(normal);
  k = normalSq == 0 ? 0 : k / normalSq;
  return Scale(normal, k);
}

template <class R>
int PlanePointAnalyse(V3<R> planePoint, V3<R> normal, V3<R> point, typename MathTwin<R>::PlanePoint* out) {
  R side;
  V3<R> offset = PlaneOffset<R>(planePoint, normal, point, &side);
  out->FrontFlag = side >= 0 ? 1 : 0;
  out->DistanceSq = LengthSq(offset);
  out->NearestPos = Sub(point, offset);
  return 0;
}

template <class R>
R PlanePointDistance(V3<R> planePoint, V3<R> normal, V3<R> point) {
  R side;
  R distanceSq = LengthSq(PlaneOffset<R>(planePoint, normal, point, &side));
  if (distanceSq < k1e7<R>) return 0;
  return MathTwin<R>::Sqrt(distanceSq);
}

template <class R>
V3<R> PlanePointNearest(V3<R> planePoint, V3<R> normal, V3<R> point) {
  R side;
  return Sub(point, PlaneOffset<R>(planePoint, normal, point, &side));
}

template <class R>
int PlanePlaneLine(V3<R> n1, R h1, V3<R> n2, R h2, V3<R>* outDirection, V3<R>* outPoint) {
  V3<R> direction = Cross(n1, n2);
  *outDirection = direction;
  if (LengthSq(direction) < static_cast<R>(1e-6)) return -1;
  R a = Dot(n1, n1), b = Dot(n1, n2), c = Dot(n2, n2);
  R det = c * a - b * b;
  if (det == 0) return -1;  // cancellation on huge normals: as good as parallel
  R c1 = (c * h1 - b * h2) / det;
  R c2 = (a * h2 - b * h1) / det;
  *outPoint = Add(Scale(n1, c1), Scale(n2, c2));
  return 0;
}

template <class R>
int LineLineNearestRates(V3<R> d1, V3<R> p1, R* rate1, V3<R> d2, V3<R> p2, R* rate2) {
  V3<R> w = Sub(p1, p2);
  R a = Dot(d1, d1), b = Dot(d1, d2), c = Dot(d2, d2);
  R e1 = Dot(d1, w), e2 = Dot(d2, w);
  R den = c * a - b * b;
  R r1, r2;
  if (den == 0) {
    // Parallel lines meet nowhere: take p1 and line 2's point nearest to it.
    r1 = 0;
    r2 = c == 0 ? 0 : e2 / c;
  } else {
    r1 = (e2 * b - c * e1) / den;
    r2 = (e2 * a - e1 * b) / den;
  }
  if (rate1) *rate1 = r1;
  if (rate2) *rate2 = r2;
  return 0;
}

// ------------------------------------------------------------ segments

// The point of a segment nearest to a point; rate -2 before the start, 2
// beyond the end. Shared by Segment_PointNearest and the cone test.
template <class R>
V3<R> SegmentPointNearest(V3<R> point, V3<R> start, V3<R> end, R* rate) {
  V3<R> direction = Sub(end, start);
  R d = Dot(Sub(point, start), direction);
  R r;
  V3<R> nearest;
  if (d <= 0) {
    r = d == 0 ? 0 : -2;
    nearest = start;
  } else {
    R length = Dot(direction, direction);
    if (length == 0) {
      r = -2;
      nearest = start;
    } else if (d > length) {
      r = 2;
      nearest = end;
    } else {
      r = d / length;
      nearest = Add(start, Scale(direction, r));
    }
  }
  if (rate) *rate = r;
  return nearest;
}

template <class R>
int SegmentPointAnalyse(V3<R> start, V3<R> end, V3<R> point, typename MathTwin<R>::SegmentPoint* out) {
  SegmentPoint<R>(start, end, point, &out->DistanceSq, &out->Rate, &out->NearestPos);
  return 0;
}

template <class R>
R SegmentPointDistanceSq(V3<R> start, V3<R> end, V3<R> point) {
  R distanceSq, rate;
  V3<R> nearest;
  SegmentPoint<R>(start, end, point, &distanceSq, &rate, &nearest);
  return distanceSq;
}

template <class R> R Clamp01(R v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

}  // namespace

namespace {

template <class R>
R SegmentSegmentDistanceSq(V3<R> p0, V3<R> p1, V3<R> q0, V3<R> q1) {
  typename MathTwin<R>::SegmentSegment result;
  SegmentSegment<R>(p0, p1, q0, q1, &result);
  return result.DistanceSq;
}

}  // namespace

namespace {

template <class V> Vector3D Widen(V v) { return Vector3D{double(v.x), double(v.y), double(v.z)}; }
template <class R> V3<R> Narrow(Vector3D v) { return V3<R>{static_cast<R>(v.x), static_cast<R>(v.y), static_cast<R>(v.z)}; }

// Below this share of |dA|^2 |dB|^2 the squared cross product of the two
// directions counts as parallel (an angle under 1e-12 radians), and the
// segments are resolved from A's start, which then differs from their true
// nearest pair by less than 1e-12 of their length. Above it the rates of the
// lines' nearest points, taken from the cross product, are accurate enough
// in double for the clamping to pick the right ends.
constexpr double kParallelShare = 1e-24;
constexpr double kPointShareSq = 1e-20;

// The two segments in double: float coordinates are exact there, and the
// nearest points of nearly parallel segments need the extra digits.
void SegmentSegmentWide(Vector3D p0, Vector3D p1, Vector3D q0, Vector3D q1, SegmentSegmentResultD* out) {
  const Vector3D dA = Sub(p1, p0), dB = Sub(q1, q0), r = Sub(p0, q0);
  const double m = Dot(dA, dA), o = Dot(dB, dB);
  // A segment counts as a point when it has no length, or less than 1e-10 of
  // the other's: taking its start then moves the answer by less than double
  // can tell, at every scale.
  const double longerSq = m > o ? m : o;
  const bool aPoint = m == 0 || m < kPointShareSq * longerSq, bPoint = o == 0 || o < kPointShareSq * longerSq;
  if (aPoint || bPoint) {
    if (aPoint && bPoint) {
      out->RateA = out->RateB = 0;
      out->NearestPosA = p0;
      out->NearestPosB = q0;
      out->DistanceSq = LengthSq(Sub(p0, q0));
    } else if (aPoint) {
      out->RateA = 0;
      out->NearestPosA = p0;
      SegmentPoint<double>(q0, q1, p0, &out->DistanceSq, &out->RateB, &out->NearestPosB);
    } else {
      out->RateB = 0;
      out->NearestPosB = q0;
      SegmentPoint<double>(p0, p1, q0, &out->DistanceSq, &out->RateA, &out->NearestPosA);
    }
    return;
  }
  const double b = Dot(dA, dB), c = Dot(dA, r), f = Dot(dB, r);
  // |dA x dB|^2 equals m o - b^2 but keeps its digits when the directions are
  // nearly parallel, where the difference cancels to rounding noise.
  const Vector3D n = Cross(dA, dB);
  const double den = LengthSq(n);
  double s, t;
  if (den > kParallelShare * m * o) {
    const Vector3D w = Sub(q0, p0);
    s = Dot(Cross(w, dB), n) / den;
    t = Dot(Cross(w, dA), n) / den;
  } else {
    s = -0.1;  // parallel: resolve from the start of A
    t = 0;
  }
  if (s > 1 || s < 0) {
    s = Clamp01(s);
    t = (s * b + f) / o;
    if (t < 0 || t > 1) {
      t = Clamp01(t);
      s = Clamp01((t * b - c) / m);
    }
  } else if (t < 0 || t > 1) {
    t = Clamp01(t);
    s = (t * b - c) / m;
    if (s < 0 || s > 1) {
      s = Clamp01(s);
      t = Clamp01((s * b + f) / o);
    }
  }
  out->RateA = s;
  out->RateB = t;
  out->NearestPosA = Add(p0, Scale(dA, s));
  out->NearestPosB = Add(q0, Scale(dB, t));
  out->DistanceSq = LengthSq(Sub(out->NearestPosA, out->NearestPosB));
}

}  // namespace

template <class R>
void kvmath::SegmentSegment(V3T<R> p0, V3T<R> p1, V3T<R> q0, V3T<R> q1, typename MathTwin<R>::SegmentSegment* out) {
  if constexpr (std::is_same_v<R, double>) {
    SegmentSegmentWide(p0, p1, q0, q1, out);
  } else {
    SegmentSegmentResultD wide;
    SegmentSegmentWide(Widen(p0), Widen(p1), Widen(q0), Widen(q1), &wide);
    out->DistanceSq = static_cast<R>(wide.DistanceSq);
    out->RateA = static_cast<R>(wide.RateA);
    out->RateB = static_cast<R>(wide.RateB);
    out->NearestPosA = Narrow<R>(wide.NearestPosA);
    out->NearestPosB = Narrow<R>(wide.NearestPosB);
  }
}
template void kvmath::SegmentSegment<float>(Vector3F, Vector3F, Vector3F, Vector3F, SegmentSegmentResult*);
template void kvmath::SegmentSegment<double>(Vector3D, Vector3D, Vector3D, Vector3D, SegmentSegmentResultD*);

// ------------------------------------------------------------ triangle and point

namespace {

template <class R>
void SetWeights(R* w1, R* w2, R* w3, R a, R b, R c) {
  *w1 = a;
  *w2 = b;
  *w3 = c;
}

// Weights of the point at rate t along edge AB (0), BC (1) or CA (2).
template <class R>
void EdgeWeights(int edge, R t, R* w1, R* w2, R* w3) {
  if (edge == 0) {
    SetWeights<R>(w1, w2, w3, 1 - t, t, 0);
  } else if (edge == 1) {
    SetWeights<R>(w1, w2, w3, 0, 1 - t, t);
  } else {
    SetWeights<R>(w1, w2, w3, t, 0, 1 - t);
  }
}

}  // namespace

// An edge region whose denominator is 0 belongs to an edge of zero length (a
// flat triangle): it is skipped, and a flat triangle that reaches the face
// region takes its nearest edge point instead of dividing by zero.
template <class R>
V3T<R> kvmath::TrianglePoint(V3T<R> p, V3T<R> a, V3T<R> b, V3T<R> c, R* w1, R* w2, R* w3) {
  V3<R> ab = Sub(b, a), ac = Sub(c, a), bc = Sub(c, b);
  V3<R> ap = Sub(p, a), bp = Sub(p, b), cp = Sub(p, c);
  R q1 = Dot(ab, ap), q2 = Dot(ac, ap);
  if (q1 <= 0 && q2 <= 0) {
    SetWeights<R>(w1, w2, w3, 1, 0, 0);
    return a;
  }
  R q3 = Dot(ab, bp);
  if (q3 >= 0 && Dot(bc, bp) <= 0) {
    SetWeights<R>(w1, w2, w3, 0, 1, 0);
    return b;
  }
  R q4 = Dot(ac, bp);
  R vc = q1 * q4 - q3 * q2;
  if (vc <= 0 && q1 >= 0 && q3 <= 0 && q1 - q3 != 0) {
    R v = q1 / (q1 - q3);
    SetWeights<R>(w1, w2, w3, 1 - v, v, 0);
    return Add(a, Scale(ab, v));
  }
  R q6 = Dot(ac, cp);
  if (q6 >= 0 && Dot(bc, cp) >= 0) {
    SetWeights<R>(w1, w2, w3, 0, 0, 1);
    return c;
  }
  R q5 = Dot(ab, cp);
  R vb = q5 * q2 - q1 * q6;
  if (vb <= 0 && q2 >= 0 && q6 <= 0 && q6 - q2 != 0) {
    R s = q6 / (q6 - q2);
    SetWeights<R>(w1, w2, w3, s, 0, 1 - s);
    return Add(c, Scale(Sub(a, c), s));
  }
  R va = q3 * q6 - q5 * q4;
  if (va <= 0 && q4 - q3 >= 0 && q5 - q6 >= 0 && (q4 - q3) + (q5 - q6) != 0) {
    R w = (q4 - q3) / ((q4 - q3) + (q5 - q6));
    SetWeights<R>(w1, w2, w3, 0, 1 - w, w);
    return Add(b, Scale(bc, w));
  }
  R sum = va + vb + vc;
  if (sum == 0) {
    // A flat triangle that slipped past the edge tests: its nearest edge point.
    typename MathTwin<R>::SegmentPoint edge[3];
    SegmentPoint<R>(a, b, p, &edge[0].DistanceSq, &edge[0].Rate, &edge[0].NearestPos);
    SegmentPoint<R>(b, c, p, &edge[1].DistanceSq, &edge[1].Rate, &edge[1].NearestPos);
    SegmentPoint<R>(c, a, p, &edge[2].DistanceSq, &edge[2].Rate, &edge[2].NearestPos);
    int best = 0;
    for (int i = 1; i < 3; i++)
      if (edge[i].DistanceSq < edge[best].DistanceSq) best = i;
    R t = edge[best].Rate;
    EdgeWeights<R>(best, t, w1, w2, w3);
    return edge[best].NearestPos;
  }
  R k = 1 / sum;
  R v = vb * k, w = vc * k;
  SetWeights<R>(w1, w2, w3, 1 - v - w, v, w);
  return Add(Add(a, Scale(ab, v)), Scale(ac, w));
}
template Vector3F kvmath::TrianglePoint<float>(Vector3F, Vector3F, Vector3F, Vector3F, float*, float*, float*);
template Vector3D kvmath::TrianglePoint<double>(Vector3D, Vector3D, Vector3D, Vector3D, double*, double*, double*);

// ------------------------------------------------------------ segment and triangle

namespace {

// The square of the triangle's longest edge: its size.
double LongestEdgeSq(const Vector3D& a, const Vector3D& b, const Vector3D& c) {
  const double ab = LengthSq(Sub(b, a)), bc = LengthSq(Sub(c, b)), ca = LengthSq(Sub(a, c));
  const double longer = ab > bc ? ab : bc;
  return longer > ca ? longer : ca;
}

// The triangle's unit normal and, for each segment end, its height over the
// plane, its projection and the projection's weights. A zero-area triangle has
// no plane: both ends count as outside and only its edges are used.
template <class R>
struct EndProjection {
  R height;
  V3<R> projection;
  R w1, w2, w3;
  bool insideInclusive;
  bool insideStrict;
};

template <class R>
struct TriangleFrame {
  V3<R> a, b, c;
  V3<R> normal;
  bool flat;
  R onPlane;   // a height below this lies on the plane
  R touchSq;   // a squared height or edge distance below this touches

  TriangleFrame(V3<R> v1, V3<R> v2, V3<R> v3) : a(v1), b(v2), c(v3) {
    V3<R> n = Cross(Sub(b, a), Sub(c, a));
    R lengthSq = LengthSq(n);
    flat = lengthSq == 0;
    R length = flat ? 1 : MathTwin<R>::Sqrt(lengthSq);
    normal = V3<R>{n.x / length, n.y / length, n.z / length};
    const double sizeSq = LongestEdgeSq(Widen(a), Widen(b), Widen(c));
    onPlane = static_cast<R>(kOnPlaneShare * SquareRootD(sizeSq));
    touchSq = static_cast<R>(kTouchShareSq * sizeSq);
  }

  void Weights(V3<R> position, R* w1, R* w2, R* w3) const { Barycentric<R>(a, b, c, position, w1, w2, w3); }

  static bool InsideInclusive(R w1, R w2, R w3) {
    return w1 >= 0 && w1 <= 1 && w2 >= 0 && w2 <= 1 && w3 >= 0 && w3 <= 1;
  }

  EndProjection<R> Project(V3<R> x) const {
    EndProjection<R> e{};
    if (flat) {
      e.projection = x;
      e.w1 = e.w2 = e.w3 = -1;
      return e;
    }
    e.height = Dot(normal, Sub(x, a));
    e.projection = Sub(x, Scale(normal, e.height));
    Weights(e.projection, &e.w1, &e.w2, &e.w3);
    e.insideInclusive = InsideInclusive(e.w1, e.w2, e.w3);
    e.insideStrict = e.w1 > 0 && e.w1 < 1 && e.w2 > 0 && e.w2 < 1 && e.w3 > 0 && e.w3 < 1;
    return e;
  }
};

// The segment against the three edges AB, BC, CA, with each edge's weights.
template <class R>
struct EdgeAnalysis {
  typename MathTwin<R>::SegmentSegment edge[3];

  EdgeAnalysis(V3<R> s, V3<R> e, const TriangleFrame<R>& t) {
    SegmentSegment<R>(s, e, t.a, t.b, &edge[0]);
    SegmentSegment<R>(s, e, t.b, t.c, &edge[1]);
    SegmentSegment<R>(s, e, t.c, t.a, &edge[2]);
  }

  void Weights(int i, R* w1, R* w2, R* w3) const {
    R t = edge[i].RateB;
    EdgeWeights<R>(i, t, w1, w2, w3);
  }

  // The touching edge (squared distance below touchSq) met first along the
  // segment, the earlier edge on a tie; -1 when none touches.
  int FirstTouching(R touchSq) const {
    int best = -1;
    for (int i = 0; i < 3; i++) {
      if (edge[i].DistanceSq < touchSq && (best < 0 || edge[i].RateA < edge[best].RateA)) best = i;
    }
    return best;
  }
};

// Crossing point of the plane for heights on both sides (or one end on it,
// a height below onPlane).
template <class R>
bool PlaneCrossing(V3<R> s, V3<R> e, R hS, R hE, R onPlane, R* rate, V3<R>* point) {
  R aS = Abs(hS), aE = Abs(hE);
  if (!(aS >= onPlane || aE >= onPlane)) return false;
  if (!(aS < onPlane || aE < onPlane || (hS > 0 && hE < 0) || (hS < 0 && hE > 0))) return false;
  *rate = aS / (aE + aS);
  *point = Add(s, Scale(Sub(e, s), *rate));
  return true;
}

template <class R> void StoreWeights(R* w1, R* w2, R* w3, R a, R b, R c) {
  if (w1) *w1 = a;
  if (w2) *w2 = b;
  if (w3) *w3 = c;
}

// a*b - c*d with its sign exact: 0 exactly when a*b equals c*d, and of the
// opposite sign when the two products swap places. The plain difference
// serves when it is clear of its rounding error; otherwise Kahan's
// difference of products (the error of c*d recovered by a fused
// multiply-add), whose relative error is below 2 ulp.
double DifferenceOfProducts(double a, double b, double c, double d) {
  const double ab = a * b, cd = c * d;
  const double plain = ab - cd;
  if (Abs(plain) > 1e-15 * (Abs(ab) + Abs(cd))) return plain;
  const double error = std::fma(-c, d, cd);
  return std::fma(a, b, -cd) + error;
}

// The signed volumes of the segment's line with the triangle's edges, as
// the weights u (edge BC), v (edge CA) and w (edge AB). The corners are moved
// into a frame where the line runs along one axis (a shear that keeps
// volumes), and each volume is that axis's extent times the exact-signed 2D
// cross product of the edge's two corners there. A corner's 2D position
// depends on the corner and the segment only, and an edge's sign is exact,
// so two triangles sharing an edge see it on opposite sides (or both on it)
// and a line through a shared edge or a shared corner meets at least one of
// the triangles around it.
struct LineVolumes {
  double u, v, w;
};

LineVolumes LineEdgeVolumes(const Vector3D& s, const Vector3D& e, const Vector3D& a, const Vector3D& b,
                            const Vector3D& c) {
  // The axes turned (cyclically, which keeps volumes) so that z is the one
  // along which the segment runs furthest.
  const Vector3D d = Sub(e, s);
  const int kz = Abs(d.x) > Abs(d.y) ? (Abs(d.x) > Abs(d.z) ? 0 : 2) : (Abs(d.y) > Abs(d.z) ? 1 : 2);
  auto turn = [kz](Vector3D v) { return kz == 2 ? v : (kz == 0 ? Vector3D{v.y, v.z, v.x} : Vector3D{v.z, v.x, v.y}); };
  const Vector3D dt = turn(d);
  if (dt.z == 0) return LineVolumes{0, 0, 0};
  const double shearX = dt.x / dt.z, shearY = dt.y / dt.z;
  struct Flat {
    double x, y;
  };
  auto flatten = [&](Vector3D p) {
    const Vector3D r = turn(Sub(p, s));
    return Flat{r.x - shearX * r.z, r.y - shearY * r.z};
  };
  const Flat fa = flatten(a), fb = flatten(b), fc = flatten(c);
  auto volume = [&](Flat p, Flat q) { return dt.z * DifferenceOfProducts(p.x, q.y, p.y, q.x); };
  return LineVolumes{volume(fb, fc), volume(fc, fa), volume(fa, fb)};
}

// Whether the signed volumes, all of one sign, say that the segment's line
// crosses the plane: the largest must pass a millionth of the segment's
// length times the triangle's longest edge squared (their sum is the
// segment's length times twice the triangle's area times the cosine of the
// angle between the segment and the normal). Below it the segment runs
// along the plane, or the triangle is a sliver with no plane to cross, and
// the test finds no crossing, at every scale alike. Compared in squares, so
// that the quick test takes no square root.
constexpr double kFlatVolumeShare = 1e-6;

bool Significant(const LineVolumes& volumes, const Vector3D& s, const Vector3D& e, const Vector3D& a,
                 const Vector3D& b, const Vector3D& c) {
  double largest = Abs(volumes.u);
  if (Abs(volumes.v) > largest) largest = Abs(volumes.v);
  if (Abs(volumes.w) > largest) largest = Abs(volumes.w);
  const double sizeSq = LongestEdgeSq(a, b, c);
  return largest * largest > kFlatVolumeShare * kFlatVolumeShare * LengthSq(Sub(e, s)) * sizeSq * sizeSq;
}

// The full mode's cases after the signed-volume test found no crossing: a
// crossing of the plane found from the ends' heights, ends touching the
// face, and segments lying in the plane. Kept apart so that the quick test
// stays small.
template <class R>
[[gnu::noinline]] void SegmentTriangleFull(typename MathTwin<R>::SegmentHit* out, V3<R> s, V3<R> e, V3<R> a, V3<R> b,
                                           V3<R> c, R* w1, R* w2, R* w3) {
  TriangleFrame<R> tri(a, b, c);
  EndProjection<R> ps = tri.Project(s), pe = tri.Project(e);
  if (!tri.flat) {
    R rate;
    V3<R> x;
    if (PlaneCrossing<R>(s, e, ps.height, pe.height, tri.onPlane, &rate, &x)) {
      R x1, x2, x3;
      tri.Weights(x, &x1, &x2, &x3);
      if (TriangleFrame<R>::InsideInclusive(x1, x2, x3)) {
        out->HitFlag = 1;
        out->Position = x;
        StoreWeights(w1, w2, w3, x1, x2, x3);
        return;
      }
    }
    if (ps.insideInclusive && pe.insideInclusive) {
      // An end within 1e-4 of the triangle's size from the plane touches it.
      const EndProjection<R>& near = Abs(pe.height) < Abs(ps.height) ? pe : ps;
      out->Position = near.projection;
      out->HitFlag = near.height * near.height < tri.touchSq ? 1 : 0;
      StoreWeights(w1, w2, w3, near.w1, near.w2, near.w3);
      return;
    }
    if (!(Abs(ps.height) < tri.onPlane && Abs(pe.height) < tri.onPlane)) return;
    if (ps.insideInclusive) {
      out->HitFlag = 1;
      out->Position = s;
      StoreWeights(w1, w2, w3, ps.w1, ps.w2, ps.w3);
      return;
    }
  }
  // The segment lies in the plane (or the triangle is flat), start outside.
  EdgeAnalysis<R> edges(s, e, tri);
  int best;
  if (pe.insideInclusive) {
    R dAB = edges.edge[0].DistanceSq, dBC = edges.edge[1].DistanceSq, dCA = edges.edge[2].DistanceSq;
    if (dAB < dBC) {
      best = dCA <= dAB ? 2 : 0;
    } else {
      best = dCA <= dBC ? 2 : 1;
    }
  } else {
    best = edges.FirstTouching(tri.touchSq);
    if (best < 0) return;
  }
  out->HitFlag = 1;
  out->Position = edges.edge[best].NearestPosB;
  R e1, e2, e3;
  edges.Weights(best, &e1, &e2, &e3);
  StoreWeights(w1, w2, w3, e1, e2, e3);
}

}  // namespace

template <class R>
void kvmath::SegmentTriangleIntersect(typename MathTwin<R>::SegmentHit* out, V3T<R> s, V3T<R> e, V3T<R> a, V3T<R> b,
                                      V3T<R> c, R* w1, R* w2, R* w3, int quick) {
  out->HitFlag = 0;
  const Vector3D sw = Widen(s), ew = Widen(e);
  const Vector3D aw = Widen(a), bw = Widen(b), cw = Widen(c);
  const LineVolumes volumes = LineEdgeVolumes(sw, ew, aw, bw, cw);
  double u = volumes.u, v = volumes.v, w = volumes.w;
  if (((u >= 0 && v >= 0 && w >= 0) || (u <= 0 && v <= 0 && w <= 0)) && Significant(volumes, sw, ew, aw, bw, cw)) {
    const double k = 1 / (u + v + w);
    u *= k;
    v *= k;
    w *= k;
    const Vector3D x = Add(Add(Scale(aw, u), Scale(bw, v)), Scale(cw, w));
    out->Position = Narrow<R>(x);
    if (Dot(Sub(ew, x), Sub(sw, x)) <= 0) out->HitFlag = 1;
  }
  StoreWeights(w1, w2, w3, static_cast<R>(u), static_cast<R>(v), static_cast<R>(w));
  if (out->HitFlag == 1 || quick != 0) return;
  SegmentTriangleFull<R>(out, s, e, a, b, c, w1, w2, w3);
}
template void kvmath::SegmentTriangleIntersect<float>(SegmentHitResult*, Vector3F, Vector3F, Vector3F, Vector3F,
                                                      Vector3F, float*, float*, float*, int);
template void kvmath::SegmentTriangleIntersect<double>(SegmentHitResultD*, Vector3D, Vector3D, Vector3D, Vector3D,
                                                       Vector3D, double*, double*, double*, int);

namespace {

template <class R>
int SegmentTriangleAnalyse(V3<R> s, V3<R> e, V3<R> a, V3<R> b, V3<R> c,
                           typename MathTwin<R>::SegmentTriangle* out) {
  TriangleFrame<R> tri(a, b, c);
  EndProjection<R> ps = tri.Project(s), pe = tri.Project(e);
  auto takeEnd = [&](bool start) {
    const EndProjection<R>& p = start ? ps : pe;
    out->DistanceSq = p.height * p.height;
    out->Rate = start ? 0 : 1;
    out->SegmentPos = start ? s : e;
    out->TrianglePos = p.projection;
    out->Weight1 = p.w1, out->Weight2 = p.w2, out->Weight3 = p.w3;
  };
  if (!tri.flat) {
    R rate;
    V3<R> x;
    if (PlaneCrossing<R>(s, e, ps.height, pe.height, tri.onPlane, &rate, &x)) {
      R x1, x2, x3;
      tri.Weights(x, &x1, &x2, &x3);
      if (TriangleFrame<R>::InsideInclusive(x1, x2, x3)) {
        out->DistanceSq = 0;
        out->Rate = rate;
        out->SegmentPos = x;
        out->TrianglePos = x;
        out->Weight1 = x1, out->Weight2 = x2, out->Weight3 = x3;
        return 0;
      }
    }
    if (ps.insideInclusive && pe.insideInclusive) {
      R aS = Abs(ps.height), aE = Abs(pe.height);
      takeEnd(MathTwin<R>::kAnalyseTieTakesStart ? aS <= aE : aS < aE);
      return 0;
    }
    if (Abs(ps.height) < tri.onPlane && Abs(pe.height) < tri.onPlane && ps.insideInclusive) {
      takeEnd(true);
      out->DistanceSq = 0;
      return 0;
    }
  }
  EdgeAnalysis<R> edges(s, e, tri);
  int best = edges.FirstTouching(tri.touchSq);
  int projection = 0;  // 1 start, 2 end
  R bestDistance = 0;
  if (best < 0) {
    best = 0;
    bestDistance = edges.edge[0].DistanceSq;
    for (int i = 1; i < 3; i++) {
      if (edges.edge[i].DistanceSq < bestDistance) best = i, bestDistance = edges.edge[i].DistanceSq;
    }
    if (ps.insideInclusive && ps.height * ps.height < bestDistance) {
      projection = 1, bestDistance = ps.height * ps.height;
    }
    if (pe.insideInclusive && pe.height * pe.height < bestDistance) {
      projection = 2, bestDistance = pe.height * pe.height;
    }
  }
  if (projection != 0) {
    takeEnd(projection == 1);
    return 0;
  }
  const auto& edge = edges.edge[best];
  out->DistanceSq = bestDistance;
  out->Rate = edge.RateA;
  out->SegmentPos = edge.NearestPosA;
  out->TrianglePos = edge.NearestPosB;
  edges.Weights(best, &out->Weight1, &out->Weight2, &out->Weight3);
  return 0;
}

}  // namespace

template <class R>
R kvmath::SegmentTriangleDistanceSqEx(V3T<R> s, V3T<R> e, V3T<R> a, V3T<R> b, V3T<R> c, int* crossed) {
  if (crossed) *crossed = 0;
  typename MathTwin<R>::SegmentHit hit;
  SegmentTriangleIntersect<R>(&hit, s, e, a, b, c, nullptr, nullptr, nullptr, 1);
  if (hit.HitFlag) {
    if (crossed) *crossed = 1;
    return 0;
  }
  TriangleFrame<R> tri(a, b, c);
  EndProjection<R> ps = tri.Project(s), pe = tri.Project(e);
  R pS = LengthSq(Sub(s, ps.projection)), pE = LengthSq(Sub(e, pe.projection));
  if (ps.insideStrict && pe.insideStrict) {
    if ((ps.height < 0 && pe.height < 0) || (ps.height >= 0 && pe.height >= 0)) return pS < pE ? pS : pE;
    if (crossed) *crossed = 1;
    return 0;
  }
  R best = SegmentSegmentDistanceSq<R>(s, e, a, b);
  R d = SegmentSegmentDistanceSq<R>(s, e, b, c);
  if (d < best) best = d;
  d = SegmentSegmentDistanceSq<R>(s, e, c, a);
  if (d < best) best = d;
  if (ps.insideStrict && pS < best) best = pS;
  if (pe.insideStrict && pE < best) best = pE;
  return best;
}
template float kvmath::SegmentTriangleDistanceSqEx<float>(Vector3F, Vector3F, Vector3F, Vector3F, Vector3F, int*);
template double kvmath::SegmentTriangleDistanceSqEx<double>(Vector3D, Vector3D, Vector3D, Vector3D, Vector3D, int*);

// Two triangles touch when they come closer than 1e-4 of the smaller one's
// size (its longest edge).
template <class R>
R kvmath::TriangleTriangleDistanceSq(V3T<R> a1, V3T<R> b1, V3T<R> c1, V3T<R> a2, V3T<R> b2, V3T<R> c2) {
  const V3<R> edges[6][2] = {{a1, b1}, {b1, c1}, {c1, a1}, {a2, b2}, {b2, c2}, {c2, a2}};
  const double size1 = LongestEdgeSq(Widen(a1), Widen(b1), Widen(c1));
  const double size2 = LongestEdgeSq(Widen(a2), Widen(b2), Widen(c2));
  const R touchSq = static_cast<R>(kTouchShareSq * (size1 < size2 ? size1 : size2));
  R best = 0;
  for (int i = 0; i < 6; i++) {
    R d = i < 3 ? SegmentTriangleDistanceSqEx<R>(edges[i][0], edges[i][1], a2, b2, c2, nullptr)
                : SegmentTriangleDistanceSqEx<R>(edges[i][0], edges[i][1], a1, b1, c1, nullptr);
    if (d < touchSq) return 0;
    if (i == 0 || d < best) best = d;
  }
  return best;
}
template float kvmath::TriangleTriangleDistanceSq<float>(Vector3F, Vector3F, Vector3F, Vector3F, Vector3F, Vector3F);
template double kvmath::TriangleTriangleDistanceSq<double>(Vector3D, Vector3D, Vector3D, Vector3D, Vector3D, Vector3D);

// ------------------------------------------------------------ hit checks

namespace {

// Corner k of a box: bit 0 maximum x, bit 1 maximum z, bit 2 maximum y.
constexpr int kBoxFaceTriangles[12][3] = {
    {0, 1, 2}, {3, 2, 1}, {4, 5, 6}, {7, 6, 5}, {0, 2, 4}, {6, 4, 2},
    {1, 3, 5}, {7, 5, 3}, {1, 0, 5}, {4, 5, 0}, {2, 3, 6}, {7, 6, 3},
};

template <class R>
typename MathTwin<R>::SegmentHit SegmentBox(V3<R> s, V3<R> e, V3<R> corner1, V3<R> corner2) {
  typename MathTwin<R>::SegmentHit result;
  result.HitFlag = 0;
  result.Position = Degenerate3<V3<R>>();
  V3<R> lo = corner1, hi = corner2;
  if (lo.x > hi.x) std::swap(lo.x, hi.x);
  if (lo.y > hi.y) std::swap(lo.y, hi.y);
  if (lo.z > hi.z) std::swap(lo.z, hi.z);
  if ((s.x < lo.x && e.x < lo.x) || (s.y < lo.y && e.y < lo.y) || (s.z < lo.z && e.z < lo.z) ||
      (s.x > hi.x && e.x > hi.x) || (s.y > hi.y && e.y > hi.y) || (s.z > hi.z && e.z > hi.z)) {
    return result;
  }
  auto inside = [&lo, &hi](V3<R> p) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
  };
  if (inside(s) && inside(e)) {
    result.HitFlag = 1;
    result.Position = s;
    return result;
  }
  V3<R> corners[8];
  for (int k = 0; k < 8; k++) {
    corners[k] = V3<R>{(k & 1) ? hi.x : lo.x, (k & 4) ? hi.y : lo.y, (k & 2) ? hi.z : lo.z};
  }
  R bestSq = 0;
  for (const auto& row : kBoxFaceTriangles) {
    typename MathTwin<R>::SegmentHit hit;
    SegmentTriangleIntersect<R>(&hit, s, e, corners[row[0]], corners[row[1]], corners[row[2]], nullptr, nullptr,
                                nullptr, 0);
    if (!hit.HitFlag) continue;
    R distanceSq = LengthSq(Sub(hit.Position, s));
    if (!result.HitFlag || distanceSq < bestSq) {
      result = hit;
      bestSq = distanceSq;
    }
  }
  return result;
}

template <class R>
int PointCone(V3<R> point, V3<R> apex, V3<R> baseCenter, R baseRadius) {
  V3<R> axis = Sub(apex, baseCenter);
  R d = Dot(Sub(point, baseCenter), axis);
  R rate;
  V3<R> axisPoint;
  if (d <= 0) {
    rate = d == 0 ? 0 : -2;
    axisPoint = baseCenter;
  } else {
    R length = Dot(axis, axis);
    if (length == 0 || d > length) return 0;
    rate = d / length;
    axisPoint = Add(baseCenter, Scale(axis, rate));
  }
  if (rate >= static_cast<R>(1.5) || rate <= static_cast<R>(-1.5)) return 0;
  R radius = (1 - rate) * baseRadius;
  return radius * radius >= LengthSq(Sub(point, axisPoint)) ? 1 : 0;
}

// Unit normal of a triangle and its plane constant; false when the triangle
// has no plane: its corners in a line (an angle below about 1e-6 radians
// between its edges) or together. The test is relative to the edges, so a
// small triangle has a plane as well as a large one.
bool TrianglePlane(Vector3D a, Vector3D b, Vector3D c, Vector3D* normal, double* h) {
  const Vector3D e1 = Sub(b, a), e2 = Sub(c, a);
  const Vector3D n = Cross(e1, e2);
  const double lengthSq = LengthSq(n);
  if (!(lengthSq > 1e-12 * LengthSq(e1) * LengthSq(e2))) return false;
  const double length = SquareRootD(lengthSq);
  *normal = Vector3D{n.x / length, n.y / length, n.z / length};
  *h = Dot(*normal, a);
  return true;
}

// Index (0-2) of the vertex whose side of the plane the other two do not
// share; -1 when all three are negative, -2 when all are non-negative.
template <class R>
int LoneVertex(const R heights[3]) {
  bool negative[3] = {heights[0] < 0, heights[1] < 0, heights[2] < 0};
  if (negative[0] && negative[1] && negative[2]) return -1;
  if (!negative[0] && !negative[1] && !negative[2]) return -2;
  if (negative[1] == negative[2]) return 0;
  if (negative[0] == negative[2]) return 1;
  return 2;
}

// The interval along the planes' line where a triangle's two edges from its
// lone vertex cross it.
template <class R>
void LineInterval(const V3<R> v[3], int lone, V3<R> lineDirection, V3<R> linePoint, R* low, R* high) {
  R rates[2];
  for (int i = 0, j = 0; i < 3; i++) {
    if (i == lone) continue;
    LineLineNearestRates<R>(Sub(v[lone], v[i]), v[i], nullptr, lineDirection, linePoint, &rates[j++]);
  }
  *low = rates[0] < rates[1] ? rates[0] : rates[1];
  *high = rates[0] < rates[1] ? rates[1] : rates[0];
}

// Both forms work in double on the corners taken relative to the middle of
// their common box: the planes, heights and lines then keep their digits
// however far from the origin the triangles lie, and no axis is rescaled on
// its own (which would flatten the triangles' shapes).
template <class R>
int TriangleTriangle(V3<R> a1, V3<R> b1, V3<R> c1, V3<R> a2, V3<R> b2, V3<R> c2) {
  Vector3D t1[3] = {Widen(a1), Widen(b1), Widen(c1)}, t2[3] = {Widen(a2), Widen(b2), Widen(c2)};
  Vector3D lo = t1[0], hi = t1[0];
  for (const Vector3D* t : {t1, t2}) {
    for (int i = 0; i < 3; i++) {
      lo = Vector3D{t[i].x < lo.x ? t[i].x : lo.x, t[i].y < lo.y ? t[i].y : lo.y, t[i].z < lo.z ? t[i].z : lo.z};
      hi = Vector3D{t[i].x > hi.x ? t[i].x : hi.x, t[i].y > hi.y ? t[i].y : hi.y, t[i].z > hi.z ? t[i].z : hi.z};
    }
  }
  const Vector3D middle = Scale(Add(lo, hi), 0.5);
  for (int i = 0; i < 3; i++) {
    t1[i] = Sub(t1[i], middle);
    t2[i] = Sub(t2[i], middle);
  }
  // Without two proper planes (a degenerate triangle, or planes too close to
  // parallel for a line) the distance between the triangles decides. Both
  // measures are shares of the smaller triangle's size (its longest edge):
  // on the plane within 1e-8 of it, in contact within 1e-5 of it (squared:
  // 1e-10).
  const double sizeSq1 = LongestEdgeSq(t1[0], t1[1], t1[2]), sizeSq2 = LongestEdgeSq(t2[0], t2[1], t2[2]);
  const double sizeSq = sizeSq1 < sizeSq2 ? sizeSq1 : sizeSq2;
  const double onPlane = kOnPlaneShare * SquareRootD(sizeSq);
  auto byDistance = [&]() {
    return TriangleTriangleDistanceSq<double>(t1[0], t1[1], t1[2], t2[0], t2[1], t2[2]) < 1e-10 * sizeSq ? 1 : 0;
  };
  Vector3D n1, n2;
  double h1, h2;
  if (!TrianglePlane(t1[0], t1[1], t1[2], &n1, &h1)) return byDistance();
  double heights2[3] = {Dot(n1, t2[0]) - h1, Dot(n1, t2[1]) - h1, Dot(n1, t2[2]) - h1};
  int lone2 = LoneVertex<double>(heights2);
  if (lone2 == -1) return 0;
  if (lone2 == -2) {
    if (heights2[0] < onPlane && heights2[1] < onPlane && heights2[2] < onPlane) return byDistance();
    return 0;
  }
  if (!TrianglePlane(t2[0], t2[1], t2[2], &n2, &h2)) return byDistance();
  double heights1[3] = {Dot(n2, t1[0]) - h2, Dot(n2, t1[1]) - h2, Dot(n2, t1[2]) - h2};
  int lone1 = LoneVertex<double>(heights1);
  if (lone1 < 0) return 0;
  Vector3D lineDirection, linePoint;
  if (PlanePlaneLine<double>(n1, h1, n2, h2, &lineDirection, &linePoint) != 0) return byDistance();
  double min1, max1, min2, max2;
  LineInterval<double>(t2, lone2, lineDirection, linePoint, &min2, &max2);
  LineInterval<double>(t1, lone1, lineDirection, linePoint, &min1, &max1);
  return ((min2 <= min1 && min1 <= max2) || (min1 <= min2 && min2 <= max1)) ? 1 : 0;
}

template <class R>
int TriangleTriangleXY(V3<R> a1, V3<R> b1, V3<R> c1, V3<R> a2, V3<R> b2, V3<R> c2) {
  V3<R> t1[3] = {a1, b1, c1}, t2[3] = {a2, b2, c2};
  for (int i = 0; i < 3; i++) t1[i].z = 0, t2[i].z = 0;
  struct Edge {
    const V3<R>* own;
    const V3<R>* other;
    int p, r, third;
  };
  const Edge edges[6] = {{t1, t2, 0, 1, 2}, {t1, t2, 1, 2, 0}, {t1, t2, 2, 0, 1},
                         {t2, t1, 0, 1, 2}, {t2, t1, 1, 2, 0}, {t2, t1, 2, 0, 1}};
  for (const Edge& edge : edges) {
    V3<R> p = edge.own[edge.p], r = edge.own[edge.r];
    V3<R> e = NormalizeOr<R>(Sub(p, r), MathTwin<R>::kNormEpsilon);  // (-1, -1) when too short
    auto project = [&e](V3<R> x) { return x.x * e.y - x.y * e.x; };
    R own0 = project(p), own1 = project(edge.own[edge.third]);
    R ownLow = own0 < own1 ? own0 : own1, ownHigh = own0 < own1 ? own1 : own0;
    R otherLow = project(edge.other[0]), otherHigh = otherLow;
    for (int i = 1; i < 3; i++) {
      R q = project(edge.other[i]);
      if (q < otherLow) otherLow = q;
      if (q > otherHigh) otherHigh = q;
    }
    if (ownHigh < otherLow || otherHigh < ownLow) return 0;
  }
  return 1;
}

}  // namespace

// ------------------------------------------------------------ public: closest points and distances

int Plane_PointAnalyse(Vector3F q, Vector3F n, Vector3F p, PlanePointResult* out) { return PlanePointAnalyse<float>(q, n, p, out); }
float Plane_PointDistance(Vector3F q, Vector3F n, Vector3F p) { return PlanePointDistance<float>(q, n, p); }
Vector3F Plane_PointNearest(Vector3F q, Vector3F n, Vector3F p) { return PlanePointNearest<float>(q, n, p); }
int Plane_PlaneLine(Vector3F n1, float h1, Vector3F n2, float h2, Vector3F* outDirection, Vector3F* outPoint) {
  return PlanePlaneLine<float>(n1, h1, n2, h2, outDirection, outPoint);
}
int Line_LineNearestRates(Vector3F d1, Vector3F p1, float* rate1, Vector3F d2, Vector3F p2, float* rate2) {
  return LineLineNearestRates<float>(d1, p1, rate1, d2, p2, rate2);
}
Vector3F Segment_PointNearest(Vector3F p, Vector3F s, Vector3F e, float* rate) { return SegmentPointNearest<float>(p, s, e, rate); }
int Segment_PointAnalyse(Vector3F s, Vector3F e, Vector3F p, SegmentPointResult* out) { return SegmentPointAnalyse<float>(s, e, p, out); }
float Segment_PointDistanceSq(Vector3F s, Vector3F e, Vector3F p) { return SegmentPointDistanceSq<float>(s, e, p); }
float Segment_PointDistance(Vector3F s, Vector3F e, Vector3F p) { return SquareRootF(SegmentPointDistanceSq<float>(s, e, p)); }
int Segment_SegmentAnalyse(Vector3F a0, Vector3F a1, Vector3F b0, Vector3F b1, SegmentSegmentResult* out) {
  SegmentSegment<float>(a0, a1, b0, b1, out);
  return 0;
}
float Segment_SegmentDistanceSq(Vector3F a0, Vector3F a1, Vector3F b0, Vector3F b1) { return SegmentSegmentDistanceSq<float>(a0, a1, b0, b1); }
float Segment_SegmentDistance(Vector3F a0, Vector3F a1, Vector3F b0, Vector3F b1) { return SquareRootF(SegmentSegmentDistanceSq<float>(a0, a1, b0, b1)); }
Vector3F Triangle_PointNearest(Vector3F p, Vector3F v1, Vector3F v2, Vector3F v3) {
  float w1, w2, w3;
  return TrianglePoint<float>(p, v1, v2, v3, &w1, &w2, &w3);
}
int Triangle_PointAnalyse(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F p, TrianglePointResult* out) {
  out->NearestPos = TrianglePoint<float>(p, v1, v2, v3, &out->Weight1, &out->Weight2, &out->Weight3);
  out->DistanceSq = LengthSq(Sub(out->NearestPos, p));
  return 0;
}
float Triangle_PointDistanceSq(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F p) { return LengthSq(Sub(p, Triangle_PointNearest(p, v1, v2, v3))); }
float Triangle_PointDistance(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F p) { return SquareRootF(Triangle_PointDistanceSq(v1, v2, v3, p)); }
void Triangle_Barycentric(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F x, float* w1, float* w2, float* w3) { Barycentric<float>(v1, v2, v3, x, w1, w2, w3); }

int Plane_PointAnalyseD(Vector3D q, Vector3D n, Vector3D p, PlanePointResultD* out) { return PlanePointAnalyse<double>(q, n, p, out); }
double Plane_PointDistanceD(Vector3D q, Vector3D n, Vector3D p) { return PlanePointDistance<double>(q, n, p); }
Vector3D Plane_PointNearestD(Vector3D q, Vector3D n, Vector3D p) { return PlanePointNearest<double>(q, n, p); }
int Plane_PlaneLineD(Vector3D n1, double h1, Vector3D n2, double h2, Vector3D* outDirection, Vector3D* outPoint) {
  return PlanePlaneLine<double>(n1, h1, n2, h2, outDirection, outPoint);
}
int Line_LineNearestRatesD(Vector3D d1, Vector3D p1, double* rate1, Vector3D d2, Vector3D p2, double* rate2) {
  return LineLineNearestRates<double>(d1, p1, rate1, d2, p2, rate2);
}
Vector3D Segment_PointNearestD(Vector3D p, Vector3D s, Vector3D e, double* rate) { return SegmentPointNearest<double>(p, s, e, rate); }
int Segment_PointAnalyseD(Vector3D s, Vector3D e, Vector3D p, SegmentPointResultD* out) { return SegmentPointAnalyse<double>(s, e, p, out); }
double Segment_PointDistanceSqD(Vector3D s, Vector3D e, Vector3D p) { return SegmentPointDistanceSq<double>(s, e, p); }
double Segment_PointDistanceD(Vector3D s, Vector3D e, Vector3D p) { return SquareRootD(SegmentPointDistanceSq<double>(s, e, p)); }
int Segment_SegmentAnalyseD(Vector3D a0, Vector3D a1, Vector3D b0, Vector3D b1, SegmentSegmentResultD* out) {
  SegmentSegment<double>(a0, a1, b0, b1, out);
  return 0;
}
double Segment_SegmentDistanceSqD(Vector3D a0, Vector3D a1, Vector3D b0, Vector3D b1) { return SegmentSegmentDistanceSq<double>(a0, a1, b0, b1); }
double Segment_SegmentDistanceD(Vector3D a0, Vector3D a1, Vector3D b0, Vector3D b1) { return SquareRootD(SegmentSegmentDistanceSq<double>(a0, a1, b0, b1)); }
Vector3D Triangle_PointNearestD(Vector3D p, Vector3D v1, Vector3D v2, Vector3D v3) {
  double w1, w2, w3;
  return TrianglePoint<double>(p, v1, v2, v3, &w1, &w2, &w3);
}
int Triangle_PointAnalyseD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D p, TrianglePointResultD* out) {
  out->NearestPos = TrianglePoint<double>(p, v1, v2, v3, &out->Weight1, &out->Weight2, &out->Weight3);
  out->DistanceSq = LengthSq(Sub(out->NearestPos, p));
  return 0;
}
double Triangle_PointDistanceSqD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D p) { return LengthSq(Sub(p, Triangle_PointNearestD(p, v1, v2, v3))); }
double Triangle_PointDistanceD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D p) { return SquareRootD(Triangle_PointDistanceSqD(v1, v2, v3, p)); }
void Triangle_BarycentricD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D x, double* w1, double* w2, double* w3) { Barycentric<double>(v1, v2, v3, x, w1, w2, w3); }

// ------------------------------------------------------------ public: segment and triangle queries

void Segment_TriangleIntersect(SegmentHitResult* out, Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3,
                               float* w1, float* w2, float* w3, int quick) {
  SegmentTriangleIntersect<float>(out, s, e, v1, v2, v3, w1, w2, w3, quick);
}
SegmentHitResult HitCheck_SegmentTriangle(Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3) {
  SegmentHitResult r;
  SegmentTriangleIntersect<float>(&r, s, e, v1, v2, v3, nullptr, nullptr, nullptr, 0);
  return r;
}
int Segment_TriangleAnalyse(Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3, SegmentTriangleResult* out) {
  return SegmentTriangleAnalyse<float>(s, e, v1, v2, v3, out);
}
float Segment_TriangleDistanceSqEx(Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3, int* crossed) {
  return SegmentTriangleDistanceSqEx<float>(s, e, v1, v2, v3, crossed);
}
float Segment_TriangleDistanceSq(Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3) {
  return SegmentTriangleDistanceSqEx<float>(s, e, v1, v2, v3, nullptr);
}
float Segment_TriangleDistance(Vector3F s, Vector3F e, Vector3F v1, Vector3F v2, Vector3F v3) {
  return SquareRootF(SegmentTriangleDistanceSqEx<float>(s, e, v1, v2, v3, nullptr));
}
float Triangle_TriangleDistanceSq(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2) {
  return TriangleTriangleDistanceSq<float>(a1, b1, c1, a2, b2, c2);
}
float Triangle_TriangleDistance(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2) {
  return SquareRootF(TriangleTriangleDistanceSq<float>(a1, b1, c1, a2, b2, c2));
}

void Segment_TriangleIntersectD(SegmentHitResultD* out, Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3,
                                double* w1, double* w2, double* w3, int quick) {
  SegmentTriangleIntersect<double>(out, s, e, v1, v2, v3, w1, w2, w3, quick);
}
SegmentHitResultD HitCheck_SegmentTriangleD(Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3) {
  SegmentHitResultD r;
  SegmentTriangleIntersect<double>(&r, s, e, v1, v2, v3, nullptr, nullptr, nullptr, 0);
  return r;
}
int Segment_TriangleAnalyseD(Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3, SegmentTriangleResultD* out) {
  return SegmentTriangleAnalyse<double>(s, e, v1, v2, v3, out);
}
double Segment_TriangleDistanceSqExD(Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3, int* crossed) {
  return SegmentTriangleDistanceSqEx<double>(s, e, v1, v2, v3, crossed);
}
double Segment_TriangleDistanceSqD(Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3) {
  return SegmentTriangleDistanceSqEx<double>(s, e, v1, v2, v3, nullptr);
}
double Segment_TriangleDistanceD(Vector3D s, Vector3D e, Vector3D v1, Vector3D v2, Vector3D v3) {
  return SquareRootD(SegmentTriangleDistanceSqEx<double>(s, e, v1, v2, v3, nullptr));
}
double Triangle_TriangleDistanceSqD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2) {
  return TriangleTriangleDistanceSq<double>(a1, b1, c1, a2, b2, c2);
}
double Triangle_TriangleDistanceD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2) {
  return SquareRootD(TriangleTriangleDistanceSq<double>(a1, b1, c1, a2, b2, c2));
}

// ------------------------------------------------------------ public: hit checks

namespace {

template <class R>
int WithinSq(R distanceSq, R reach) { return reach * reach >= distanceSq ? 1 : 0; }
template <class R>
int StrictlyWithinSq(R distanceSq, R reach) { return distanceSq < reach * reach ? 1 : 0; }

}  // namespace

SegmentHitResult HitCheck_SegmentBox(Vector3F s, Vector3F e, Vector3F c1, Vector3F c2) { return SegmentBox<float>(s, e, c1, c2); }
int HitCheck_SegmentSphere(Vector3F s, Vector3F e, Vector3F center, float radius) {
  return WithinSq(SegmentPointDistanceSq<float>(s, e, center), radius);
}
int HitCheck_SphereSphere(Vector3F c1, float r1, Vector3F c2, float r2) { return WithinSq(LengthSq(Sub(c1, c2)), r1 + r2); }
int HitCheck_SphereCapsule(Vector3F center, float radius, Vector3F e1, Vector3F e2, float capRadius) {
  return WithinSq(SegmentPointDistanceSq<float>(e1, e2, center), radius + capRadius);
}
int HitCheck_SphereTriangle(Vector3F center, float radius, Vector3F v1, Vector3F v2, Vector3F v3) {
  return WithinSq(LengthSq(Sub(center, Triangle_PointNearest(center, v1, v2, v3))), radius);
}
int HitCheck_CapsuleCapsule(Vector3F a0, Vector3F a1, float ra, Vector3F b0, Vector3F b1, float rb) {
  return StrictlyWithinSq(SegmentSegmentDistanceSq<float>(a0, a1, b0, b1), ra + rb);
}
int HitCheck_CapsuleTriangle(Vector3F e1, Vector3F e2, float radius, Vector3F v1, Vector3F v2, Vector3F v3) {
  return StrictlyWithinSq(SegmentTriangleDistanceSqEx<float>(e1, e2, v1, v2, v3, nullptr), radius);
}
int HitCheck_PointCone(Vector3F p, Vector3F apex, Vector3F base, float radius) { return PointCone<float>(p, apex, base, radius); }
int HitCheck_TriangleTriangle(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2) {
  return TriangleTriangle<float>(a1, b1, c1, a2, b2, c2);
}
int HitCheck_TriangleTriangleXY(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2) {
  return TriangleTriangleXY<float>(a1, b1, c1, a2, b2, c2);
}

SegmentHitResultD HitCheck_SegmentBoxD(Vector3D s, Vector3D e, Vector3D c1, Vector3D c2) { return SegmentBox<double>(s, e, c1, c2); }
int HitCheck_SegmentSphereD(Vector3D s, Vector3D e, Vector3D center, double radius) {
  return WithinSq(SegmentPointDistanceSq<double>(s, e, center), radius);
}
int HitCheck_SphereSphereD(Vector3D c1, double r1, Vector3D c2, double r2) { return WithinSq(LengthSq(Sub(c1, c2)), r1 + r2); }
int HitCheck_SphereCapsuleD(Vector3D center, double radius, Vector3D e1, Vector3D e2, double capRadius) {
  return WithinSq(SegmentPointDistanceSq<double>(e1, e2, center), radius + capRadius);
}
int HitCheck_SphereTriangleD(Vector3D center, double radius, Vector3D v1, Vector3D v2, Vector3D v3) {
  return WithinSq(LengthSq(Sub(center, Triangle_PointNearestD(center, v1, v2, v3))), radius);
}
int HitCheck_CapsuleCapsuleD(Vector3D a0, Vector3D a1, double ra, Vector3D b0, Vector3D b1, double rb) {
  return StrictlyWithinSq(SegmentSegmentDistanceSq<double>(a0, a1, b0, b1), ra + rb);
}
int HitCheck_CapsuleTriangleD(Vector3D e1, Vector3D e2, double radius, Vector3D v1, Vector3D v2, Vector3D v3) {
  return StrictlyWithinSq(SegmentTriangleDistanceSqEx<double>(e1, e2, v1, v2, v3, nullptr), radius);
}
int HitCheck_PointConeD(Vector3D p, Vector3D apex, Vector3D base, double radius) { return PointCone<double>(p, apex, base, radius); }
int HitCheck_TriangleTriangleD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2) {
  return TriangleTriangle<double>(a1, b1, c1, a2, b2, c2);
}
int HitCheck_TriangleTriangleXYD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2) {
  return TriangleTriangleXY<double>(a1, b1, c1, a2, b2, c2);
}
