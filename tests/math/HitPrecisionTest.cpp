// Distances and hit checks where single precision runs out: nearly parallel
// and upright segment pairs (capsules of standing characters), crossing
// triangles far from the origin, and segments through the edges and corners
// that neighbouring triangles share. Every expected value comes from a
// computation of this file in long double or double: a golden-section
// search for segment distances, the separating axis test for triangle pairs,
// and the shared corner or edge point a segment was aimed at.
#include "KvHitReference.h"
#include "MathTestUtil.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace hit_precision {

using kvref::CrossP;
using kvref::DotP;
using kvref::LD;
using kvref::Minus;
using kvref::P3;
using kvref::Plus;
using kvref::Times;
using kvref::ToP;

Vector3D ToD(Vector3F v) { return V3D(v.x, v.y, v.z); }

// Squared distance from a point to a segment.
LD PointSegmentSq(P3 p, P3 a, P3 b) {
  const P3 d = Minus(b, a);
  const LD dd = DotP(d, d);
  LD t = dd > 0 ? DotP(Minus(p, a), d) / dd : 0;
  t = std::clamp<LD>(t, 0, 1);
  const P3 q = Minus(Plus(a, Times(d, t)), p);
  return DotP(q, q);
}

// Squared distance of two segments: the distance from A's point at rate s
// to segment B is convex in s, so a golden-section search over s finds its
// least value; the ends are tried as well.
LD SegmentSegmentSq(P3 a0, P3 a1, P3 b0, P3 b1) {
  const P3 dA = Minus(a1, a0);
  auto f = [&](LD s) { return PointSegmentSq(Plus(a0, Times(dA, s)), b0, b1); };
  const LD g = (std::sqrt(LD(5)) - 1) / 2;
  LD lo = 0, hi = 1;
  LD x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 160; i++) {
    if (f1 <= f2) {
      hi = x2, x2 = x1, f2 = f1;
      x1 = hi - g * (hi - lo), f1 = f(x1);
    } else {
      lo = x1, x1 = x2, f1 = f2;
      x2 = lo + g * (hi - lo), f2 = f(x2);
    }
  }
  return std::min({f1, f2, f(0), f(1)});
}

std::uniform_real_distribution<float> Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi); }

struct SegmentPair {
  Vector3F a0, a1, b0, b1;
};

// The largest coordinate of a pair, for tolerances that follow float's.
double Extent(const SegmentPair& p) {
  double m = 1;
  for (Vector3F v : {p.a0, p.a1, p.b0, p.b1})
    m = std::max({m, std::fabs(double(v.x)), std::fabs(double(v.y)), std::fabs(double(v.z))});
  return m;
}

// Both forms against the search, distances compared (not their squares).
void ExpectSegmentDistance(const SegmentPair& p, const char* what, int index) {
  const double expected = std::sqrt(double(SegmentSegmentSq(ToP(p.a0), ToP(p.a1), ToP(p.b0), ToP(p.b1))));
  const double got = std::sqrt(double(Segment_SegmentDistanceSq(p.a0, p.a1, p.b0, p.b1)));
  const double gotD = std::sqrt(Segment_SegmentDistanceSqD(ToD(p.a0), ToD(p.a1), ToD(p.b0), ToD(p.b1)));
  EXPECT_NEAR(got, expected, 4e-7 * Extent(p)) << what << " " << index;
  EXPECT_NEAR(gotD, expected, 1e-9 * Extent(p)) << what << " " << index;
  SegmentSegmentResult r;
  Segment_SegmentAnalyse(p.a0, p.a1, p.b0, p.b1, &r);
  EXPECT_NEAR(std::sqrt(double(r.DistanceSq)), expected, 4e-7 * Extent(p)) << what << " " << index;
  // The reported points lie on their segments at the reported rates.
  EXPECT_TRUE(r.RateA >= 0 && r.RateA <= 1 && r.RateB >= 0 && r.RateB <= 1) << what << " " << index;
  const P3 nearA = Plus(ToP(p.a0), Times(Minus(ToP(p.a1), ToP(p.a0)), r.RateA));
  const P3 nearB = Plus(ToP(p.b0), Times(Minus(ToP(p.b1), ToP(p.b0)), r.RateB));
  EXPECT_NEAR(std::sqrt(double(DotP(Minus(nearA, nearB), Minus(nearA, nearB)))), expected, 4e-7 * Extent(p))
      << what << " " << index;
}

// The double form's capsule check for two capsules of radius 0.4.
int DoubleCapsulesMeet(const SegmentPair& p) {
  return HitCheck_CapsuleCapsuleD(ToD(p.a0), ToD(p.a1), 0.4, ToD(p.b0), ToD(p.b1), 0.4);
}

TEST(NearlyParallelSegments, StandingCharactersCollide) {
  // Two standing characters 0.436 apart whose capsules (radius 0.4) overlap
  // in height.
  const SegmentPair standing{V3(93.6510086f, 1.62087941f, 47.0274277f), V3(93.6510086f, 3.42087936f, 47.0274277f),
                             V3(93.2447968f, 2.54843831f, 47.1859283f), V3(93.2447968f, 4.14843845f, 47.1859283f)};
  ExpectSegmentDistance(standing, "standing pair", 0);
  EXPECT_EQ(HitCheck_CapsuleCapsule(standing.a0, standing.a1, 0.4f, standing.b0, standing.b1, 0.4f), 1);
  EXPECT_EQ(DoubleCapsulesMeet(standing), 1);
}

TEST(NearlyParallelSegments, GeneratedUprightPairs) {
  std::mt19937 rng(116);
  auto place = Uniform(-100, 100);
  auto offset = Uniform(-1.2f, 1.2f);
  auto height = Uniform(1.2f, 2.0f);
  auto lift = Uniform(-2.5f, 2.5f);
  int decided = 0;
  for (int i = 0; i < 120; i++) {
    const float x = place(rng), y = place(rng), z = place(rng), h = height(rng);
    const float bx = x + offset(rng), by = y + lift(rng), bz = z + offset(rng), bh = height(rng);
    const SegmentPair p{V3(x, y, z), V3(x, y + h, z), V3(bx, by, bz), V3(bx, by + bh, bz)};
    ExpectSegmentDistance(p, "upright pair", i);
    const double expected = std::sqrt(double(SegmentSegmentSq(ToP(p.a0), ToP(p.a1), ToP(p.b0), ToP(p.b1))));
    if (std::fabs(expected - 0.8) < 1e-4) continue;  // too close to contact to call
    decided++;
    const int hit = expected < 0.8 ? 1 : 0;
    EXPECT_EQ(HitCheck_CapsuleCapsule(p.a0, p.a1, 0.4f, p.b0, p.b1, 0.4f), hit) << "upright pair " << i;
    EXPECT_EQ(DoubleCapsulesMeet(p), hit) << "upright pair " << i;
  }
  EXPECT_GT(decided, 100);
}

TEST(NearlyParallelSegments, AListedRandomPair) {
  const SegmentPair listed{V3(15.1057577f, -94.0251389f, -11.417737f), V3(-68.3947525f, 85.3824921f, 11.2092237f),
                           V3(4.31798363f, 60.3885689f, -12.8548117f), V3(16.0271435f, 35.2304878f, -16.0277596f)};
  ExpectSegmentDistance(listed, "listed pair", 0);
}

TEST(NearlyParallelSegments, RandomPairsAndTheirMirrors) {
  std::mt19937 rng(1160);
  auto place = Uniform(-100, 100);
  auto unit = Uniform(-1, 1);
  auto length = Uniform(1, 200);
  auto share = Uniform(-1, 1);
  auto tilt = Uniform(-7, -2);  // the second direction's deviation, 1e-7 to 1e-2
  for (int i = 0; i < 400; i++) {
    const Vector3F a0 = V3(place(rng), place(rng), place(rng));
    Vector3F d = V3(unit(rng), unit(rng), unit(rng));
    const float scale = length(rng) / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = V3(d.x * scale, d.y * scale, d.z * scale);
    const float k = share(rng), dev = std::pow(10.0f, tilt(rng)) * scale;
    const Vector3F e = V3(d.x * k + unit(rng) * dev, d.y * k + unit(rng) * dev, d.z * k + unit(rng) * dev);
    // B starts near A's line: beside it, on its far side, or crossing it.
    const float along = Uniform(-0.5f, 1.5f)(rng);
    const float side = i % 3 == 0 ? 0.0f : Uniform(-3, 3)(rng);
    const Vector3F b0 = V3(a0.x + d.x * along + side, a0.y + d.y * along + unit(rng), a0.z + d.z * along + side);
    const SegmentPair p{a0, V3(a0.x + d.x, a0.y + d.y, a0.z + d.z), b0, V3(b0.x + e.x, b0.y + e.y, b0.z + e.z)};
    ExpectSegmentDistance(p, "nearly parallel pair", i);
    ExpectSegmentDistance(SegmentPair{p.b0, p.b1, p.a0, p.a1}, "swapped pair", i);
    ExpectSegmentDistance(SegmentPair{p.a1, p.a0, p.b1, p.b0}, "reversed pair", i);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------- triangle pairs

struct Triangle {
  Vector3F v[3];
};

double SeparatingGap(const Triangle& t1, const Triangle& t2) { return kvref::SeparatingGap(t1.v, t2.v); }

Triangle Shifted(const Triangle& t, Vector3F by) {
  Triangle out = t;
  for (Vector3F& v : out.v) v = V3(v.x + by.x, v.y + by.y, v.z + by.z);
  return out;
}

// Both forms, both orders, against the separating axis test; pairs within
// 1e-3 of contact are too close to call and left out. Returns whether the
// pair was decided.
bool ExpectTrianglePair(const Triangle& t1, const Triangle& t2, const char* what, int index) {
  const double gap = SeparatingGap(t1, t2);
  if (std::fabs(gap) < 1e-3) return false;
  const int hit = gap < 0 ? 1 : 0;
  EXPECT_EQ(HitCheck_TriangleTriangle(t1.v[0], t1.v[1], t1.v[2], t2.v[0], t2.v[1], t2.v[2]), hit)
      << what << " " << index << ", gap " << gap;
  EXPECT_EQ(HitCheck_TriangleTriangle(t2.v[0], t2.v[1], t2.v[2], t1.v[0], t1.v[1], t1.v[2]), hit)
      << what << " " << index << " swapped, gap " << gap;
  EXPECT_EQ(HitCheck_TriangleTriangleD(ToD(t1.v[0]), ToD(t1.v[1]), ToD(t1.v[2]), ToD(t2.v[0]), ToD(t2.v[1]),
                                       ToD(t2.v[2])),
            hit)
      << what << " " << index << " in double, gap " << gap;
  return true;
}

TEST(TrianglesFarFromTheOrigin, AListedCrossingPair) {
  const Triangle listed1{{V3(-2322.1189f, -2477.15527f, 2939.23755f), V3(-2339.03052f, -2501.64307f, 2924.28882f),
                          V3(-2365.47607f, -2528.12354f, 3000.36206f)}};
  const Triangle listed2{{V3(-2350.6687f, -2537.39258f, 2971.98779f), V3(-2303.66699f, -2532.30762f, 2963.35815f),
                          V3(-2391.71509f, -2493.47559f, 3000.59814f)}};
  EXPECT_TRUE(ExpectTrianglePair(listed1, listed2, "listed pair", 0));
  EXPECT_LT(SeparatingGap(listed1, listed2), 0);
}

TEST(TrianglesFarFromTheOrigin, CrossingAndApartPairs) {
  std::mt19937 rng(11602);
  auto far = Uniform(1000, 3000);
  auto sign = std::bernoulli_distribution(0.5);
  auto corner = Uniform(-40, 40);
  int crossing = 0, apart = 0;
  for (int i = 0; i < 600; i++) {
    const Vector3F c = V3(sign(rng) ? far(rng) : -far(rng), sign(rng) ? far(rng) : -far(rng),
                          sign(rng) ? far(rng) : -far(rng));
    Triangle t1, t2;
    for (Vector3F& v : t1.v) v = V3(c.x + corner(rng), c.y + corner(rng), c.z + corner(rng));
    for (Vector3F& v : t2.v) v = V3(c.x + corner(rng), c.y + corner(rng), c.z + corner(rng));
    if (!ExpectTrianglePair(t1, t2, "random pair", i)) continue;
    (SeparatingGap(t1, t2) < 0 ? crossing : apart)++;
    if (HasFailure()) return;
  }
  EXPECT_GT(crossing, 100);
  EXPECT_GT(apart, 100);
}

// A triangle and its copy moved along its normal by about a unit: apart,
// however far out they lie; moved by a hundredth of its size across its own
// plane instead, the copy stays in that plane and overlaps it.
TEST(TrianglesFarFromTheOrigin, ParallelCopies) {
  std::mt19937 rng(11603);
  auto corner = Uniform(-3, 3);
  for (float distance : {1.0f, 100.0f, 1000.0f, 3000.0f, 20000.0f}) {
    for (int i = 0; i < 20; i++) {
      Triangle t;
      for (Vector3F& v : t.v) v = V3(distance + corner(rng), -distance + corner(rng), distance * 0.5f + corner(rng));
      const P3 n = CrossP(Minus(ToP(t.v[1]), ToP(t.v[0])), Minus(ToP(t.v[2]), ToP(t.v[0])));
      const LD length = std::sqrt(DotP(n, n));
      if (length < 1) continue;  // a sliver: its plane is not the point here
      const Vector3F up = V3(float(n.x / length * 1.05L), float(n.y / length * 1.05L), float(n.z / length * 1.05L));
      EXPECT_TRUE(ExpectTrianglePair(t, Shifted(t, up), "copy 1.05 above", i)) << distance;
    }
  }
}

// ---------------------------------------------------------------- shared edges and corners

// A closed fan of triangles around a corner V, wound alike, over a plane
// through V: aiming a segment across the surface at V itself, or at the
// middle of an edge two triangles share, must meet at least one of them,
// at the point aimed at. A segment that slipped between them would let a
// ray pass through a closed surface.
struct Fan {
  Vector3F centre;
  std::vector<Vector3F> rim;  // counter-clockwise seen from the normal
  Vector3F normal;
};

Fan MakeFan(std::mt19937& rng, Vector3F centre, float size) {
  Fan fan;
  fan.centre = centre;
  auto unit = Uniform(-1, 1);
  P3 n{unit(rng), unit(rng), unit(rng)};
  n = Times(n, 1 / std::sqrt(DotP(n, n)));
  P3 u = CrossP(n, std::fabs(double(n.x)) < 0.7 ? P3{1, 0, 0} : P3{0, 1, 0});
  u = Times(u, 1 / std::sqrt(DotP(u, u)));
  const P3 w = CrossP(n, u);
  const int count = 4 + int(rng() % 5);
  for (int k = 0; k < count; k++) {
    const LD angle = (k + 0.5L * Uniform(0.2f, 1.8f)(rng)) * 2 * 3.14159265358979323846L / count;
    const LD radius = size * Uniform(0.5f, 1.5f)(rng), height = size * 0.3L * unit(rng);
    const P3 p = Plus(Plus(Times(u, radius * std::cos(angle)), Times(w, radius * std::sin(angle))), Times(n, height));
    fan.rim.push_back(V3(float(centre.x + p.x), float(centre.y + p.y), float(centre.z + p.z)));
  }
  fan.normal = V3(float(n.x), float(n.y), float(n.z));
  return fan;
}

// The segment through `target` along the fan's normal tilted by up to 40
// degrees, `reach` to either side.
void AimedSegment(std::mt19937& rng, const Fan& fan, P3 target, float reach, Vector3F* s, Vector3F* e) {
  auto unit = Uniform(-0.6f, 0.6f);
  P3 d{fan.normal.x + unit(rng), fan.normal.y + unit(rng), fan.normal.z + unit(rng)};
  d = Times(d, reach / std::sqrt(DotP(d, d)));
  const P3 a = Plus(target, d), b = Minus(target, d);
  *s = V3(float(a.x), float(a.y), float(a.z));
  *e = V3(float(b.x), float(b.y), float(b.z));
}

// The fan's triangles hit by the quick signed-volume test and by the full
// test, with the hit positions; each hit must lie at the target.
template <class Test>
int FanHits(const Fan& fan, Vector3F s, Vector3F e, P3 target, double tolerance, Test test) {
  int hits = 0;
  const size_t n = fan.rim.size();
  for (size_t k = 0; k < n; k++) {
    Vector3F position;
    if (!test(s, e, fan.centre, fan.rim[k], fan.rim[(k + 1) % n], &position)) continue;
    hits++;
    const P3 d = Minus(ToP(position), target);
    EXPECT_LT(std::sqrt(double(DotP(d, d))), tolerance) << "triangle " << k;
  }
  return hits;
}

void ExpectFanCrossed(const Fan& fan, Vector3F s, Vector3F e, P3 target, const char* what, int index) {
  const double tolerance = 1e-5 * (1 + std::fabs(double(target.x)) + std::fabs(double(target.y)) +
                                   std::fabs(double(target.z)));
  auto quick = [](Vector3F s, Vector3F e, Vector3F a, Vector3F b, Vector3F c, Vector3F* at) {
    SegmentHitResult r;
    float w[3];
    Segment_TriangleIntersect(&r, s, e, a, b, c, &w[0], &w[1], &w[2], 1);
    *at = r.Position;
    return r.HitFlag == 1;
  };
  auto full = [](Vector3F s, Vector3F e, Vector3F a, Vector3F b, Vector3F c, Vector3F* at) {
    SegmentHitResult r = HitCheck_SegmentTriangle(s, e, a, b, c);
    *at = r.Position;
    return r.HitFlag == 1;
  };
  auto quickD = [](Vector3F s, Vector3F e, Vector3F a, Vector3F b, Vector3F c, Vector3F* at) {
    SegmentHitResultD r;
    Segment_TriangleIntersectD(&r, ToD(s), ToD(e), ToD(a), ToD(b), ToD(c), nullptr, nullptr, nullptr, 1);
    *at = V3(float(r.Position.x), float(r.Position.y), float(r.Position.z));
    return r.HitFlag == 1;
  };
  EXPECT_GE(FanHits(fan, s, e, target, tolerance, quick), 1) << what << " " << index << ", quick test";
  EXPECT_GE(FanHits(fan, s, e, target, tolerance, full), 1) << what << " " << index << ", full test";
  EXPECT_GE(FanHits(fan, s, e, target, tolerance, quickD), 1) << what << " " << index << ", quick test in double";
  int crossed = 0;
  for (size_t k = 0; k < fan.rim.size(); k++) {
    int flag = 0;
    const float distanceSq =
        Segment_TriangleDistanceSqEx(s, e, fan.centre, fan.rim[k], fan.rim[(k + 1) % fan.rim.size()], &flag);
    if (flag == 1) EXPECT_EQ(distanceSq, 0.0f);
    crossed += flag;
  }
  EXPECT_GE(crossed, 1) << what << " " << index << ", distance";
}

TEST(SharedEdgesAndCorners, SegmentsThroughAFanMeetIt) {
  std::mt19937 rng(11604);
  auto place = Uniform(-300, 300);
  for (int i = 0; i < 400; i++) {
    const float size = i % 2 ? 1.0f : 0.05f;
    const Fan fan = MakeFan(rng, V3(place(rng), place(rng), place(rng)), size);
    Vector3F s, e;
    AimedSegment(rng, fan, ToP(fan.centre), 3 * size, &s, &e);
    ExpectFanCrossed(fan, s, e, ToP(fan.centre), "segment through the corner", i);
    // Through the middle of a shared edge (the middle in long double).
    const size_t k = rng() % fan.rim.size();
    const P3 middle = Times(Plus(ToP(fan.centre), ToP(fan.rim[k])), 0.5L);
    AimedSegment(rng, fan, middle, 3 * size, &s, &e);
    ExpectFanCrossed(fan, s, e, middle, "segment through a shared edge", i);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------- scaled scenes

// One scene of segments, triangles and capsule axes, scaled as a whole by
// 0.001, 0.01, 1 and 1000: every answer is the same at every scale, with
// positions and distances scaled along. Small triangles (a few centimetres,
// or millimetres once scaled), long shots through them, segments grazing or
// lying in a face, and the degenerate zero-length segment. Expected
// positions are worked here in long double.
enum class At { kNone, kCrossing, kNearerEndProjection, kGiven };

struct ScaledSegmentCase {
  const char* name;
  Vector3F s, e, a, b, c;  // at scale 1
  int quick, full;
  At at;
  Vector3F given;  // the full test's position for At::kGiven
};

// A small triangle in the plane z = 0.3 (legs of 0.06), and the triangle of
// a model's foot that a segment crossed unseen once the model was scaled by
// 0.01 (here at scale 1).
constexpr Vector3F kSmallA{0.2f, 0.1f, 0.3f}, kSmallB{0.26f, 0.1f, 0.3f}, kSmallC{0.2f, 0.16f, 0.3f};
constexpr Vector3F kFootA{-0.3953f, 0.2818f, -1.2667f}, kFootB{-0.3953f, 0.2133f, -1.2667f},
    kFootC{-0.3688f, 0.2133f, -1.7376f};
constexpr Vector3F kBigA{0, 0, 0}, kBigB{10, 0, 0}, kBigC{0, 10, 0};

const ScaledSegmentCase kScaledSegments[] = {
    {"through the foot triangle", {-0.689119f, 0.127982f, -1.42427f}, {-0.335128f, 0.231183f, -1.48597f}, kFootA,
     kFootB, kFootC, 1, 1, At::kCrossing, {}},
    {"down through the small triangle", {0.21f, 0.11f, 0.4f}, {0.21f, 0.11f, 0.2f}, kSmallA, kSmallB, kSmallC, 1, 1,
     At::kCrossing, {}},
    {"a long shot through the small triangle", {0.21f, 0.11f, 50}, {0.23f, 0.12f, -50}, kSmallA, kSmallB, kSmallC, 1,
     1, At::kCrossing, {}},
    {"a shallow crossing of the small triangle", {0.11f, 0.12f, 0.3005f}, {0.31f, 0.12f, 0.2995f}, kSmallA, kSmallB,
     kSmallC, 1, 1, At::kCrossing, {}},
    {"beside the small triangle", {0.25f, 0.15f, 0.4f}, {0.25f, 0.15f, 0.2f}, kSmallA, kSmallB, kSmallC, 0, 0,
     At::kNone, {}},
    {"stopping 0.01 above the small triangle", {0.21f, 0.11f, 0.4f}, {0.21f, 0.11f, 0.31f}, kSmallA, kSmallB, kSmallC,
     0, 0, At::kNone, {}},
    {"grazing the small triangle at 2e-6", {0.21f, 0.11f, 0.300002f}, {0.23f, 0.12f, 0.300002f}, kSmallA, kSmallB,
     kSmallC, 0, 1, At::kNearerEndProjection, {}},
    {"in its plane, starting inside", {0.21f, 0.11f, 0.3f}, {0.5f, 0.11f, 0.3f}, kSmallA, kSmallB, kSmallC, 0, 1,
     At::kGiven, {0.21f, 0.11f, 0.3f}},
    {"in its plane, across", {0.1f, 0.12f, 0.3f}, {0.5f, 0.12f, 0.3f}, kSmallA, kSmallB, kSmallC, 0, 1, At::kGiven,
     {0.2f, 0.12f, 0.3f}},
    {"in its plane, outside", {0.1f, 0.3f, 0.3f}, {0.5f, 0.3f, 0.3f}, kSmallA, kSmallB, kSmallC, 0, 0, At::kNone, {}},
    {"zero length above the face", {0.21f, 0.11f, 0.35f}, {0.21f, 0.11f, 0.35f}, kSmallA, kSmallB, kSmallC, 0, 0,
     At::kNone, {}},
    {"zero length on the face", {0.21f, 0.11f, 0.3f}, {0.21f, 0.11f, 0.3f}, kSmallA, kSmallB, kSmallC, 0, 1,
     At::kGiven, {0.21f, 0.11f, 0.3f}},
    {"along a large triangle at 0.003", {1, 1, 0.003f}, {2, 1, 0.003f}, kBigA, kBigB, kBigC, 0, 0, At::kNone, {}},
    {"along a large triangle at 1e-4", {1, 1, 1e-4f}, {2, 1, 1e-4f}, kBigA, kBigB, kBigC, 0, 1,
     At::kNearerEndProjection, {}},
};

Vector3F ScaledBy(Vector3F v, float k) { return V3(v.x * k, v.y * k, v.z * k); }

// Where the segment's line meets the triangle's plane, and the projection on
// the plane of the segment's end nearer to it (the start on a tie).
P3 PlaneCrossingPoint(P3 s, P3 e, P3 a, P3 b, P3 c) {
  const P3 n = CrossP(Minus(b, a), Minus(c, a));
  return Plus(s, Times(Minus(e, s), DotP(n, Minus(a, s)) / DotP(n, Minus(e, s))));
}
P3 NearerEndProjection(P3 s, P3 e, P3 a, P3 b, P3 c) {
  P3 n = CrossP(Minus(b, a), Minus(c, a));
  n = Times(n, 1 / std::sqrt(DotP(n, n)));
  const LD hS = DotP(n, Minus(s, a)), hE = DotP(n, Minus(e, a));
  return std::fabs(hE) < std::fabs(hS) ? Minus(e, Times(n, hE)) : Minus(s, Times(n, hS));
}

constexpr float kScales[] = {0.001f, 0.01f, 1, 1000};

TEST(ScaledScenes, SegmentTriangleAnswersHoldAtEveryScale) {
  for (const ScaledSegmentCase& c : kScaledSegments) {
    for (float k : kScales) {
      SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(k));
      const Vector3F s = ScaledBy(c.s, k), e = ScaledBy(c.e, k);
      const Vector3F a = ScaledBy(c.a, k), b = ScaledBy(c.b, k), t = ScaledBy(c.c, k);
      P3 expected{0, 0, 0};
      if (c.at == At::kCrossing) expected = PlaneCrossingPoint(ToP(s), ToP(e), ToP(a), ToP(b), ToP(t));
      if (c.at == At::kNearerEndProjection) expected = NearerEndProjection(ToP(s), ToP(e), ToP(a), ToP(b), ToP(t));
      if (c.at == At::kGiven) expected = ToP(ScaledBy(c.given, k));
      const double tolerance = 1e-6 * k * (1 + std::fabs(double(c.s.x)) + std::fabs(double(c.s.y)) +
                                           std::fabs(double(c.s.z)) + std::fabs(double(c.e.z)));
      auto expectAt = [&](Vector3D got, const char* form) {
        const P3 d = Minus(ToP(got), expected);
        EXPECT_LT(std::sqrt(double(DotP(d, d))), tolerance) << form;
      };
      SegmentHitResult quick;
      float w[3];
      Segment_TriangleIntersect(&quick, s, e, a, b, t, &w[0], &w[1], &w[2], 1);
      EXPECT_EQ(quick.HitFlag, c.quick) << "quick";
      if (quick.HitFlag == 1 && c.quick == 1) {
        expectAt(ToD(quick.Position), "quick");
        EXPECT_NEAR(w[0] + w[1] + w[2], 1, 1e-5);
      }
      SegmentHitResultD quickD;
      Segment_TriangleIntersectD(&quickD, ToD(s), ToD(e), ToD(a), ToD(b), ToD(t), nullptr, nullptr, nullptr, 1);
      EXPECT_EQ(quickD.HitFlag, c.quick) << "quick, double";
      const SegmentHitResult full = HitCheck_SegmentTriangle(s, e, a, b, t);
      EXPECT_EQ(full.HitFlag, c.full) << "full";
      if (full.HitFlag == 1 && c.full == 1) expectAt(ToD(full.Position), "full");
      const SegmentHitResultD fullD = HitCheck_SegmentTriangleD(ToD(s), ToD(e), ToD(a), ToD(b), ToD(t));
      EXPECT_EQ(fullD.HitFlag, c.full) << "full, double";
      if (fullD.HitFlag == 1 && c.full == 1) expectAt(fullD.Position, "full, double");
    }
  }
}

// Capsule axes near the small triangle: the squared distance scales with
// the square of the scene, however short the triangle's edges become.
TEST(ScaledScenes, SegmentTriangleDistancesScaleWithTheScene) {
  struct Case {
    const char* name;
    Vector3F s, e;
    double distance;  // at scale 1
  };
  const Case cases[] = {
      {"upright, 0.01 beside the middle of an edge", {0.23f, 0.09f, 0.2f}, {0.23f, 0.09f, 0.4f}, 0.01},
      {"level, 0.02 above the face", {0.21f, 0.11f, 0.32f}, {0.22f, 0.12f, 0.32f}, 0.02},
      {"level, 0.01 beside an edge in the plane", {0.2f, 0.09f, 0.3f}, {0.26f, 0.09f, 0.3f}, 0.01},
      {"through the face", {0.21f, 0.11f, 0.4f}, {0.21f, 0.11f, 0.2f}, 0},
      {"upright, 0.05 off a corner", {0.15f, 0.1f, 0.2f}, {0.15f, 0.1f, 0.4f}, 0.05},
  };
  for (const Case& c : cases) {
    for (float k : kScales) {
      SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(k));
      const Vector3F s = ScaledBy(c.s, k), e = ScaledBy(c.e, k);
      const Vector3F a = ScaledBy(kSmallA, k), b = ScaledBy(kSmallB, k), t = ScaledBy(kSmallC, k);
      const double expected = c.distance * k;
      EXPECT_NEAR(std::sqrt(double(Segment_TriangleDistanceSq(s, e, a, b, t))), expected, 1e-5 * k);
      EXPECT_NEAR(std::sqrt(Segment_TriangleDistanceSqD(ToD(s), ToD(e), ToD(a), ToD(b), ToD(t))), expected, 1e-5 * k);
      // A capsule a tenth wider than the distance reaches the triangle, one
      // a tenth narrower does not (a crossing axis reaches it at any radius).
      EXPECT_EQ(HitCheck_CapsuleTriangle(s, e, float(expected * 1.1 + (c.distance == 0 ? 1e-3 * k : 0)), a, b, t), 1);
      if (c.distance > 0) EXPECT_EQ(HitCheck_CapsuleTriangle(s, e, float(expected * 0.9), a, b, t), 0);
    }
  }
}

}  // namespace hit_precision
