// Closest points, distances and the segment/triangle queries.
#include "MathTestUtil.h"

namespace {

// The triangle most cases use: right angle at A in the z = 0 plane.
const Vector3F kA = V3(0, 0, 0), kB = V3(4, 0, 0), kC = V3(0, 4, 0);
// These are double copies of the same three corners, so one row of expected values can serve both
// the float and the double forms. Change them together with kA, kB and kC.
const Vector3D kAD = V3D(0, 0, 0), kBD = V3D(4, 0, 0), kCD = V3D(0, 4, 0);

TEST(PlanePoint, FootSideAndDistanceCut) {
  PlanePointResult r;
  // The normal has length 5, not 1, so this also checks that the length is divided out. The point
  // lies 2 below the plane z = 1, giving a squared distance of 4; the raw dot product with the
  // normal would be -10.
  Plane_PointAnalyse(V3(0, 0, 1), V3(0, 0, 5), V3(3, 4, -1), &r);
  EXPECT_EQ(r.FrontFlag, 0);
  EXPECT_FLOAT_EQ(r.DistanceSq, 4);
  EXPECT_TRUE(VecNear(r.NearestPos, V3(3, 4, 1), 1e-6));
  // A point exactly on the plane counts as in front, so FrontFlag is 1 here and 0 only on the
  // negative side above.
  Plane_PointAnalyse(V3(0, 0, 1), V3(0, 0, 5), V3(3, 4, 1), &r);  // on the plane
  EXPECT_EQ(r.FrontFlag, 1);
  EXPECT_EQ(r.DistanceSq, 0);

  // Below 1e-7 squared the distance is cut to 0; the analysis is not.
  Plane_PointAnalyse(V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, 3e-4f), &r);
  // The height 3e-4 squares to 9e-8, which is under the 1e-7 cut, yet DistanceSq still has to
  // report it.
  EXPECT_GT(r.DistanceSq, 0);
  EXPECT_EQ(Plane_PointDistance(V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, 3e-4f)), 0);
  // 4e-4 squares to 1.6e-7, just over the cut, so the true distance comes back. Together with the
  // line before, this brackets the threshold from both sides.
  EXPECT_FLOAT_EQ(Plane_PointDistance(V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, 4e-4f)), 4e-4f);
  EXPECT_EQ(Plane_PointDistanceD(V3D(0, 0, 0), V3D(0, 2, 0), V3D(1, 3e-4, 1)), 0);  // 1e-7 in double too
  // The plane is x = 1, so only x changes, from 5 to 1. The tolerance of 0 demands an exact
  // result.
  EXPECT_TRUE(VecNear(Plane_PointNearestD(V3D(1, 1, 1), V3D(1, 0, 0), V3D(5, 6, 7)), V3D(1, 6, 7), 0));
}

// A zero normal puts every point on the "plane" instead of dividing by zero.
TEST(PlanePoint, ZeroNormalIsDefined) {
  PlanePointResult r;
  Plane_PointAnalyse(V3(1, 2, 3), V3(0, 0, 0), V3(5, 5, 5), &r);
  EXPECT_EQ(r.FrontFlag, 1);
  EXPECT_EQ(r.DistanceSq, 0);
  // The nearest position is the query point itself, not the plane's point (1, 2, 3), which agrees
  // with the distance of 0.
  EXPECT_TRUE(VecNear(r.NearestPos, V3(5, 5, 5), 0));
  EXPECT_EQ(Plane_PointDistance(V3(1, 2, 3), V3(0, 0, 0), V3(5, 5, 5)), 0);
  PlanePointResultD d;
  Plane_PointAnalyseD(V3D(1, 2, 3), V3D(0, 0, 0), V3D(5, 5, 5), &d);
  EXPECT_TRUE(VecNear(d.NearestPos, V3D(5, 5, 5), 0));
}

TEST(PlanePlane, LineOfTwoPlanes) {
  // The point starts at (9, 9, 9), a value no case here produces, so a later comparison can tell
  // whether the call wrote to it.
  Vector3F direction, point = V3(9, 9, 9);
  // Each plane is given as a normal and the value of its dot product with a point on the plane: z
  // = 1 and 2x = 4. The line therefore runs through x = 2, z = 1. The direction is the plain cross
  // product of the normals, (0, 2, 0), and is not brought to unit length.
  ASSERT_EQ(Plane_PlaneLine(V3(0, 0, 1), 1, V3(2, 0, 0), 4, &direction, &point), 0);
  EXPECT_TRUE(VecNear(direction, V3(0, 2, 0), 0));
  EXPECT_TRUE(VecNear(point, V3(2, 0, 1), 1e-6));
  // Parallel: the near-zero direction is written, the point is not.
  point = V3(9, 9, 9);
  // The cross product of these normals is (-0.0005, 0, 0), short enough to be treated as parallel.
  // A caller has to test the return value before using the point.
  EXPECT_EQ(Plane_PlaneLine(V3(0, 0, 1), 1, V3(0, 0.0005f, 2), 5, &direction, &point), -1);
  EXPECT_TRUE(VecNear(direction, V3(-0.0005f, 0, 0), 0));
  EXPECT_TRUE(VecNear(point, V3(9, 9, 9), 0));
  Vector3D dd, pd = V3D(9, 9, 9);
  // Opposite normals are parallel too: the sign and length of a normal make no difference to the
  // -1.
  EXPECT_EQ(Plane_PlaneLineD(V3D(1, 0, 0), 1, V3D(-3, 0, 0), 5, &dd, &pd), -1);
  EXPECT_TRUE(VecNear(pd, V3D(9, 9, 9), 0));
}

TEST(LineLine, NearestRates) {
  float s = 0, t = 0;
  Line_LineNearestRates(V3(1, 0, 0), V3(0, 0, 0), &s, V3(0, 2, 0), V3(3, -2, 1), &t);
  EXPECT_FLOAT_EQ(s, 3);
  EXPECT_FLOAT_EQ(t, 1);
  // Both rate outputs are optional, and the return value is 0 with or without them.
  EXPECT_EQ(Line_LineNearestRates(V3(1, 0, 0), V3(0, 0, 0), nullptr, V3(0, 2, 0), V3(3, -2, 1), nullptr), 0);
  // Parallel lines: rate 1 is 0 and rate 2 names line 2's point nearest to p1.
  double sd = 7, td = 7;
  Line_LineNearestRatesD(V3D(1, 0, 0), V3D(0, 0, 0), &sd, V3D(2, 0, 0), V3D(5, 1, 0), &td);
  EXPECT_EQ(sd, 0);
  EXPECT_EQ(td, -2.5);
  // With both directions zero there is nothing to divide by. The variables still hold 3 and 1 from
  // the first call, so the zeros below show that both outputs are written.
  Line_LineNearestRates(V3(0, 0, 0), V3(0, 0, 0), &s, V3(0, 0, 0), V3(5, 1, 0), &t);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(t, 0);
}

TEST(SegmentPoint, NearestWithMarkedRates) {
  struct Case {
    Vector3F point;
    // The rate runs from 0 to 1 along the segment, with both ends included. Outside it is a marker
    // and not a measure: -2 before the start and 2 beyond the end. A point only 0.001 before the
    // start already gives -2, while the nearest position is held at the end.
    float rate;
    Vector3F nearest;
  };
  const Vector3F s = V3(0, 0, 0), e = V3(10, 0, 0);
  const Case cases[] = {
      {V3(0, 5, 0), 0, s},           // exactly at the start's projection
      {V3(-0.001f, 1, 0), -2, s},    // before the start
      {V3(11, 0, 0), 2, e},          // beyond the end
      {V3(10, 3, 0), 1, e},          // exactly at the end's projection
      {V3(2.5f, 1, -1), 0.25f, V3(2.5f, 0, 0)},
  };
  for (const Case& c : cases) {
    // The 9 is neither a valid rate nor a marker, so an output left unwritten fails the
    // comparison.
    float rate = 9;
    EXPECT_TRUE(VecNear(Segment_PointNearest(c.point, s, e, &rate), c.nearest, 0)) << c.point.x;
    EXPECT_EQ(rate, c.rate) << c.point.x;
    double rateD = 9;
    Segment_PointNearestD(V3D(c.point.x, c.point.y, c.point.z), V3D(0, 0, 0), V3D(10, 0, 0), &rateD);
    // The rates in the table, such as 0.25, are exact in float, so comparing them with a double
    // for equality is sound.
    EXPECT_EQ(rateD, c.rate) << c.point.x;
  }
  float rate = 9;
  EXPECT_TRUE(VecNear(Segment_PointNearest(V3(3, 3, 3), V3(1, 1, 1), V3(1, 1, 1), &rate), V3(1, 1, 1), 0));
  EXPECT_EQ(rate, 0);  // a zero-length segment: the dot product is exactly 0
  // The rate pointer may be null. There is nothing to compare: the call passes by returning.
  Segment_PointNearest(V3(3, 3, 3), V3(1, 1, 1), V3(1, 1, 1), nullptr);
}

TEST(SegmentPoint, AnalyseClampsToTheEnds) {
  SegmentPointResult r;
  // Unlike Segment_PointNearest, this form clamps the rate to 0..1 instead of marking the outside.
  // The point (-3, 4, 0) falls back to the start, and 9 + 16 = 25.
  Segment_PointAnalyse(V3(0, 0, 0), V3(10, 0, 0), V3(-3, 4, 0), &r);
  EXPECT_EQ(r.Rate, 0);
  EXPECT_EQ(r.DistanceSq, 25);
  Segment_PointAnalyse(V3(0, 0, 0), V3(10, 0, 0), V3(12, 0, 0), &r);
  EXPECT_EQ(r.Rate, 1);
  EXPECT_TRUE(VecNear(r.NearestPos, V3(10, 0, 0), 0));
  Segment_PointAnalyse(V3(2, 2, 2), V3(2, 2, 2), V3(2, 2, 5), &r);
  EXPECT_EQ(r.Rate, 0);
  EXPECT_EQ(r.DistanceSq, 9);
  // The point projects onto (0, 5, 0), leaving the offset (3, 0, 4) and so a distance of exactly
  // 5.
  EXPECT_EQ(Segment_PointDistance(V3(0, 0, 0), V3(0, 10, 0), V3(3, 5, 4)), 5);
  EXPECT_EQ(Segment_PointDistanceSqD(V3D(0, 0, 0), V3D(0, 10, 0), V3D(3, 5, 4)), 25);
}

TEST(SegmentSegment, Cases) {
  struct Case {
    const char* name;
    Vector3D a0, a1, b0, b1;
    // Rates are fractions of their own segment. In the skew row the closest point on A is x = 0.5,
    // and (0.5 + 1) / 2 = 0.75.
    double distanceSq, rateA, rateB;
  };
  // Segments of length 0.00005 are treated as points and report rate 0. In the parallel rows the
  // start of A is projected onto B first: for the overlap, (0 + 2) / 4 = 0.5. If that projection
  // falls outside B it is clamped to B's end, which is then projected back onto A: B's start at x
  // = 1 gives 1 / 4 = 0.25.
  const Case cases[] = {
      {"crossing", V3D(-1, 0, 0), V3D(1, 0, 0), V3D(0, -1, 0), V3D(0, 1, 0), 0, 0.5, 0.5},
      {"skew", V3D(-1, 0, 0), V3D(1, 0, 0), V3D(0.5, -1, 2), V3D(0.5, 1, 2), 4, 0.75, 0.5},
      {"clamped end", V3D(0, 0, 0), V3D(1, 0, 0), V3D(2, 1, 0), V3D(2, -1, 0), 1, 1, 0.5},
      {"A is a point", V3D(0, 1, 0), V3D(0.00005, 1, 0), V3D(-1, 0, 0), V3D(1, 0, 0), 1, 0, 0.5},
      {"B is a point", V3D(-1, 0, 0), V3D(1, 0, 0), V3D(0.5, 0, 3), V3D(0.5, 0, 3.00005), 9, 0.75, 0},
      {"both points", V3D(0, 0, 0), V3D(0, 0, 0), V3D(0, 3, 4), V3D(0, 3, 4), 25, 0, 0},
      // Parallel: resolved from the start of A.
      {"parallel overlap", V3D(0, 0, 0), V3D(4, 0, 0), V3D(-2, 1, 0), V3D(2, 1, 0), 1, 0, 0.5},
      {"parallel, A's start outside B", V3D(0, 0, 0), V3D(4, 0, 0), V3D(1, 1, 0), V3D(3, 1, 0), 1, 0.25, 0},
  };
  for (const Case& c : cases) {
    SegmentSegmentResultD d;
    Segment_SegmentAnalyseD(c.a0, c.a1, c.b0, c.b1, &d);
    EXPECT_NEAR(d.DistanceSq, c.distanceSq, 1e-12) << c.name;
    EXPECT_NEAR(d.RateA, c.rateA, 1e-12) << c.name;
    EXPECT_NEAR(d.RateB, c.rateB, 1e-12) << c.name;
    EXPECT_NEAR(Segment_SegmentDistanceSqD(c.a0, c.a1, c.b0, c.b1), c.distanceSq, 1e-12) << c.name;
    // Narrows a table row to float so both forms run on the same cases; the float results get the
    // wider tolerance of 1e-5.
    auto f = [](Vector3D v) { return V3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)); };
    SegmentSegmentResult r;
    Segment_SegmentAnalyse(f(c.a0), f(c.a1), f(c.b0), f(c.b1), &r);
    EXPECT_NEAR(r.DistanceSq, c.distanceSq, 1e-5) << c.name;
    EXPECT_NEAR(r.RateA, c.rateA, 1e-5) << c.name;
    EXPECT_NEAR(r.RateB, c.rateB, 1e-5) << c.name;
    EXPECT_TRUE(VecNear(r.NearestPosA, V3(r.NearestPosA.x, r.NearestPosA.y, r.NearestPosA.z), 0));
  }
  SegmentSegmentResult r;
  Segment_SegmentAnalyse(V3(0, 1, 0), V3(0.00005f, 1, 0), V3(-1, 0, 0), V3(1, 0, 0), &r);
  EXPECT_TRUE(VecNear(r.NearestPosA, V3(0, 1, 0), 0));  // a short segment is its start
  EXPECT_FLOAT_EQ(Segment_SegmentDistance(V3(-1, 0, 0), V3(1, 0, 0), V3(0.5f, -1, 2), V3(0.5f, 1, 2)), 2);
}

TEST(TrianglePoint, RegionsInTheirOrder) {
  struct Case {
    const char* name;
    Vector3F point, nearest;
    // The weights belong to A, B and C in that order, and the nearest point is their weighted sum.
    // For the face row, 0.25 * 4 gives 1 on both x and y, and A takes the remaining 0.5.
    float w1, w2, w3;
  };
  const Case cases[] = {
      {"vertex A", V3(-1, -1, 3), kA, 1, 0, 0},
      {"vertex B", V3(5, -1, 0), kB, 0, 1, 0},
      {"B before edge AB", V3(4, -1, 0), kB, 0, 1, 0},  // q3 exactly 0
      {"edge AB", V3(2, -1, 0), V3(2, 0, 0), 0.5f, 0.5f, 0},
      {"vertex C", V3(-1, 5, 0), kC, 0, 0, 1},
      {"edge AC", V3(-1, 2, 0), V3(0, 2, 0), 0.5f, 0, 0.5f},
      {"edge BC", V3(3, 3, 1), V3(2, 2, 0), 0, 0.5f, 0.5f},
      {"face", V3(1, 1, 2), V3(1, 1, 0), 0.5f, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    TrianglePointResult r;
    Triangle_PointAnalyse(kA, kB, kC, c.point, &r);
    EXPECT_TRUE(VecNear(r.NearestPos, c.nearest, 1e-6)) << c.name;
    EXPECT_FLOAT_EQ(r.Weight1, c.w1) << c.name;
    EXPECT_FLOAT_EQ(r.Weight2, c.w2) << c.name;
    EXPECT_FLOAT_EQ(r.Weight3, c.w3) << c.name;
    // The expected squared distance is worked out from the row itself, so it needs no column of
    // its own. For edge BC the offset is (1, 1, 1), giving 3.
    Vector3F d = V3(c.point.x - c.nearest.x, c.point.y - c.nearest.y, c.point.z - c.nearest.z);
    EXPECT_FLOAT_EQ(r.DistanceSq, d.x * d.x + d.y * d.y + d.z * d.z) << c.name;
    // The argument order differs between the forms: Triangle_PointNearest takes the point first,
    // while Triangle_PointAnalyse takes it after the corners. All four are vectors, so the
    // compiler accepts a mix-up.
    EXPECT_TRUE(VecNear(Triangle_PointNearest(c.point, kA, kB, kC), c.nearest, 1e-6)) << c.name;
    Vector3D pd = V3D(c.point.x, c.point.y, c.point.z);
    EXPECT_TRUE(VecNear(Triangle_PointNearestD(pd, kAD, kBD, kCD), V3D(c.nearest.x, c.nearest.y, c.nearest.z), 1e-12))
        << c.name;
  }
  EXPECT_FLOAT_EQ(Triangle_PointDistance(kA, kB, kC, V3(1, 1, 2)), 2);
  EXPECT_DOUBLE_EQ(Triangle_PointDistanceSqD(kAD, kBD, kCD, V3D(1, 1, -3)), 9);
}

// Flat triangles (two corners together, or all in a line) never divide by zero.
TEST(TrianglePoint, FlatTrianglesGiveFiniteEdgePoints) {
  struct Case {
    Vector3F a, b, c, point, nearest;
  };
  // The rows cover A = B, B = C, three distinct corners in a line, and all corners in one place.
  const Case cases[] = {
      {V3(0, 0, 0), V3(0, 0, 0), V3(4, 0, 0), V3(2, 1, 0), V3(2, 0, 0)},
      {V3(0, 0, 0), V3(4, 0, 0), V3(4, 0, 0), V3(2, -1, 0), V3(2, 0, 0)},
      {V3(0, 0, 0), V3(2, 0, 0), V3(4, 0, 0), V3(1.5f, 1, 0), V3(1.5f, 0, 0)},
      {V3(1, 1, 1), V3(1, 1, 1), V3(1, 1, 1), V3(2, 2, 2), V3(1, 1, 1)},
  };
  for (const Case& c : cases) {
    TrianglePointResult r;
    Triangle_PointAnalyse(c.a, c.b, c.c, c.point, &r);
    EXPECT_TRUE(VecNear(r.NearestPos, c.nearest, 1e-6));
    EXPECT_TRUE(std::isfinite(r.Weight1) && std::isfinite(r.Weight2) && std::isfinite(r.Weight3));
    // Flat triangles have many weight sets for one point, so the test asks only that they are
    // finite and sum to 1.
    EXPECT_NEAR(r.Weight1 + r.Weight2 + r.Weight3, 1, 1e-6);
  }
}

TEST(TriangleBarycentric, WeightsOfProjection) {
  float w1, w2, w3;
  // The height 7 is ignored because the point is projected first. With legs of 4, w2 = 1 / 4, w3 =
  // 2 / 4 and w1 is the rest.
  Triangle_Barycentric(kA, kB, kC, V3(1, 2, 7), &w1, &w2, &w3);
  EXPECT_FLOAT_EQ(w1, 0.25f);
  EXPECT_FLOAT_EQ(w2, 0.25f);
  EXPECT_FLOAT_EQ(w3, 0.5f);
  // A point outside gets weights beyond 0..1: w2 = 8 / 4 = 2, and w1 = 1 - 2 = -1 keeps the sum at
  // 1.
  Triangle_Barycentric(kA, kB, kC, V3(8, 0, 0), &w1, &w2, &w3);  // not clamped
  EXPECT_FLOAT_EQ(w2, 2);
  EXPECT_FLOAT_EQ(w1, -1);
  // A zero-area triangle has no weights: (-1, -1, -1), never inside.
  double d1, d2, d3;
  Triangle_BarycentricD(V3D(0, 0, 0), V3D(1, 1, 1), V3D(2, 2, 2), V3D(1, 1, 1), &d1, &d2, &d3);
  EXPECT_EQ(d1, -1);
  EXPECT_EQ(d2, -1);
  EXPECT_EQ(d3, -1);
}

TEST(SegmentTriangle, IntersectModes) {
  struct Case {
    const char* name;
    Vector3F s, e;
    // The two modes differ on purpose for segments parallel to the plane: the quick test reports
    // no hit there, while the full test looks for contact within the outline.
    int quickHit, fullHit;
    Vector3F position;
  };
  // A position is the first contact along the segment. Coming from x = 10 at y = 1, the segment
  // enters through edge BC, where x + y = 4, hence (3, 1, 0). Positions in rows without a hit are
  // placeholders that are not compared.
  const Case cases[] = {
      {"through the middle", V3(1, 1, 5), V3(1, 1, -5), 1, 1, V3(1, 1, 0)},
      {"ending on the face", V3(1, 1, 5), V3(1, 1, 0), 1, 1, V3(1, 1, 0)},
      {"stopping short", V3(1, 1, 5), V3(1, 1, 0.5f), 0, 0, V3(0, 0, 0)},
      {"beside the triangle", V3(5, 5, 5), V3(5, 5, -5), 0, 0, V3(0, 0, 0)},
      {"parallel, touching height", V3(1, 1, 2e-4f), V3(2, 1, 2e-4f), 0, 1, V3(1, 1, 0)},
      {"parallel, above", V3(1, 1, 1e-3f), V3(2, 1, 1e-3f), 0, 0, V3(0, 0, 0)},
      {"in plane, start inside", V3(1, 1, 0), V3(10, 1, 0), 0, 1, V3(1, 1, 0)},
      {"in plane, end inside", V3(10, 1, 0), V3(1, 1, 0), 0, 1, V3(3, 1, 0)},
      {"in plane, across", V3(-1, 1, 0), V3(5, 1, 0), 0, 1, V3(0, 1, 0)},
      {"in plane, outside", V3(-1, 5, 0), V3(5, 5, 0), 0, 0, V3(0, 0, 0)},
  };
  for (const Case& c : cases) {
    for (int quick : {1, 0}) {
      SegmentHitResult r;
      float w1 = 0, w2 = 0, w3 = 0;
      Segment_TriangleIntersect(&r, c.s, c.e, kA, kB, kC, &w1, &w2, &w3, quick);
      int expected = quick ? c.quickHit : c.fullHit;
      ASSERT_EQ(r.HitFlag, expected) << c.name << " quick " << quick;
      if (!expected) continue;
      EXPECT_TRUE(VecNear(r.Position, c.position, 1e-6)) << c.name;
      EXPECT_NEAR(w1 + w2 + w3, 1, 1e-6) << c.name;
      // With A at the origin and legs of 4 along x and y, the weights rebuild the position as (w2
      // * 4, w3 * 4). This catches weights that are returned in the wrong order.
      EXPECT_TRUE(VecNear(V3(w2 * 4, w3 * 4, 0), V3(c.position.x, c.position.y, 0), 1e-5)) << c.name;
    }
    // The HitCheck forms have no quick switch and have to agree with the full mode.
    SegmentHitResultD d = HitCheck_SegmentTriangleD(V3D(c.s.x, c.s.y, c.s.z), V3D(c.e.x, c.e.y, c.e.z), kAD, kBD, kCD);
    EXPECT_EQ(d.HitFlag, c.fullHit) << c.name;
    EXPECT_EQ(HitCheck_SegmentTriangle(c.s, c.e, kA, kB, kC).HitFlag, c.fullHit) << c.name;
  }
}

// A zero-area triangle is its edges: touched or not, never a division by zero.
TEST(SegmentTriangle, FlatTriangleUsesEdges) {
  const Vector3F a = V3(0, 0, 0), b = V3(2, 0, 0), c = V3(4, 0, 0);
  // The segment crosses the line of corners at x = 1, between a and b.
  SegmentHitResult r = HitCheck_SegmentTriangle(V3(1, -1, 0), V3(1, 1, 0), a, b, c);
  EXPECT_EQ(r.HitFlag, 1);
  EXPECT_TRUE(VecNear(r.Position, V3(1, 0, 0), 1e-6));
  EXPECT_EQ(HitCheck_SegmentTriangle(V3(1, 1, 1), V3(1, 2, 1), a, b, c).HitFlag, 0);
  EXPECT_FLOAT_EQ(Segment_TriangleDistanceSq(V3(1, 1, 0), V3(1, 2, 0), a, b, c), 1);
  SegmentTriangleResult t;
  Segment_TriangleAnalyse(V3(1, 1, 0), V3(1, 2, 0), a, b, c, &t);
  EXPECT_FLOAT_EQ(t.DistanceSq, 1);
  EXPECT_TRUE(VecNear(t.TrianglePos, V3(1, 0, 0), 1e-6));
  // The first triangle is flat and the second has an area; they lie in z = 0 and z = 3, so the
  // result is 3 squared.
  EXPECT_DOUBLE_EQ(Triangle_TriangleDistanceSqD(V3D(0, 0, 0), V3D(1, 0, 0), V3D(2, 0, 0), V3D(0, 0, 3),
                                                V3D(1, 0, 3), V3D(0, 1, 3)),
                   9);
}

TEST(SegmentTriangle, AnalyseNearestPoints) {
  SegmentTriangleResult r;
  Segment_TriangleAnalyse(V3(1, 1, 1), V3(1, 1, -1), kA, kB, kC, &r);  // crossing
  EXPECT_EQ(r.DistanceSq, 0);
  EXPECT_FLOAT_EQ(r.Rate, 0.5f);
  EXPECT_TRUE(VecNear(r.TrianglePos, V3(1, 1, 0), 1e-6));

  // Both ends at one height above the face: the float form takes the start,
  // the double twin the end.
  Segment_TriangleAnalyse(V3(1, 1, 2), V3(2, 1, 2), kA, kB, kC, &r);
  EXPECT_EQ(r.Rate, 0);
  EXPECT_FLOAT_EQ(r.DistanceSq, 4);
  EXPECT_TRUE(VecNear(r.TrianglePos, V3(1, 1, 0), 1e-6));
  SegmentTriangleResultD d;
  Segment_TriangleAnalyseD(V3D(1, 1, 2), V3D(2, 1, 2), kAD, kBD, kCD, &d);
  EXPECT_EQ(d.Rate, 1);
  EXPECT_TRUE(VecNear(d.TrianglePos, V3D(2, 1, 0), 1e-12));

  // In the plane, crossing two edges: the first contact along the segment.
  Segment_TriangleAnalyse(V3(-1, 1, 0), V3(5, 1, 0), kA, kB, kC, &r);
  EXPECT_EQ(r.DistanceSq, 0);
  // The segment is 6 long and reaches edge AC after 1, so the rate is 1 / 6. The contact (0, 1, 0)
  // lies a quarter of the way from A to C, which gives the weights below.
  EXPECT_FLOAT_EQ(r.Rate, 1.0f / 6);
  EXPECT_TRUE(VecNear(r.TrianglePos, V3(0, 1, 0), 1e-6));
  EXPECT_FLOAT_EQ(r.Weight1, 0.75f);
  EXPECT_FLOAT_EQ(r.Weight3, 0.25f);

  // Outside the outline: the nearest edge.
  Segment_TriangleAnalyse(V3(-2, 1, 0), V3(-2, 3, 0), kA, kB, kC, &r);
  EXPECT_FLOAT_EQ(r.DistanceSq, 4);
  // The segment runs parallel to edge AC, so many point pairs are equally near. Only x and the
  // zero weight of B are fixed, and y is left unchecked.
  EXPECT_FLOAT_EQ(r.TrianglePos.x, 0);
  EXPECT_EQ(r.Weight2, 0);

  // One end over the face, the other off to the side: its projection wins.
  Segment_TriangleAnalyse(V3(1, 1, 0.5f), V3(9, 9, 3), kA, kB, kC, &r);
  EXPECT_FLOAT_EQ(r.DistanceSq, 0.25f);
  EXPECT_EQ(r.Rate, 0);
  EXPECT_TRUE(VecNear(r.SegmentPos, V3(1, 1, 0.5f), 0));
}

TEST(SegmentTriangle, DistanceAndCrossedFlag) {
  // The 7 shows that the flag is written in both outcomes, as 1 on a crossing and 0 otherwise.
  int crossed = 7;
  EXPECT_EQ(Segment_TriangleDistanceSqEx(V3(1, 1, 1), V3(1, 1, -1), kA, kB, kC, &crossed), 0);
  EXPECT_EQ(crossed, 1);
  EXPECT_FLOAT_EQ(Segment_TriangleDistanceSqEx(V3(1, 1, 2), V3(1, 2, 3), kA, kB, kC, &crossed), 4);
  EXPECT_EQ(crossed, 0);
  // An end projecting exactly onto an edge is not strictly inside; the edge
  // distance answers.
  EXPECT_FLOAT_EQ(Segment_TriangleDistanceSq(V3(0, 1, 1), V3(-1, 1, 3), kA, kB, kC), 1);
  // The nearest points are the start of the segment and corner B: 6 - 4 = 2.
  EXPECT_FLOAT_EQ(Segment_TriangleDistance(V3(6, 0, 0), V3(6, -3, 0), kA, kB, kC), 2);
  // The crossed flag is optional and may be null.
  EXPECT_DOUBLE_EQ(Segment_TriangleDistanceSqExD(V3D(1, 1, 2), V3D(1, 2, 3), kAD, kBD, kCD, nullptr), 4);
}

TEST(TriangleTriangle, Distance) {
  struct Case {
    const char* name;
    // The second triangle is the first one moved by dz along z, so the gap between them is dz
    // itself.
    float dz;
    float distanceSq;
  };
  const Case cases[] = {{"separated", 2, 4}, {"within 3.2e-4", 2e-4f, 0}, {"touching", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(Triangle_TriangleDistanceSq(kA, kB, kC, V3(0, 0, c.dz), V3(4, 0, c.dz), V3(0, 4, c.dz)), c.distanceSq,
                1e-6)
        << c.name;
  }
  // Crossing triangles.
  EXPECT_EQ(Triangle_TriangleDistanceSq(kA, kB, kC, V3(1, 1, -1), V3(1, 1, 1), V3(1, -3, 0)), 0);
  EXPECT_FLOAT_EQ(Triangle_TriangleDistance(kA, kB, kC, V3(0, 0, 3), V3(4, 0, 3), V3(0, 4, 3)), 3);
}

}  // namespace
