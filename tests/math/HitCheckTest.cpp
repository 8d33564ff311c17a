// Hit checks: segment/box, spheres and capsules, the cone, and triangle pairs.
#include "MathTestUtil.h"

namespace {

// Widening a float to double is exact, so the double forms see the very same input as the float
// ones.
Vector3D ToD(Vector3F v) { return V3D(v.x, v.y, v.z); }

TEST(SegmentBox, Cases) {
  struct Case {
    const char* name;
    Vector3F s, e;
    int hit;
    // The first contact along the segment, or the start itself if that is already inside. A miss
    // has to report (-1, -1, -1), and the loop below checks this too.
    Vector3F position;
  };
  // The corner row cannot be rejected by one face alone, since its ends lie outside different
  // faces. At x = 0 the segment is already at y = 0.6 + 0.5 * 1.2 / 1.1, about 1.15, and so above
  // the box.
  const Case cases[] = {
      {"inside", V3(0.2f, 0.3f, 0.4f), V3(0.8f, 0.7f, 0.6f), 1, V3(0.2f, 0.3f, 0.4f)},
      {"on the surface counts as inside", V3(0, 0, 0), V3(1, 1, 1), 1, V3(0, 0, 0)},
      {"through two faces", V3(-5, 0.5f, 0.5f), V3(5, 0.5f, 0.5f), 1, V3(0, 0.5f, 0.5f)},
      {"through two faces backward", V3(5, 0.25f, 0.5f), V3(-5, 0.25f, 0.5f), 1, V3(1, 0.25f, 0.5f)},
      {"from inside out", V3(0.5f, 0.5f, 0.5f), V3(0.5f, 9, 0.5f), 1, V3(0.5f, 1, 0.5f)},
      {"down through the top", V3(0.5f, 3, 0.75f), V3(0.5f, -3, 0.75f), 1, V3(0.5f, 1, 0.75f)},
      {"both ends beyond one face", V3(-5, 2, 0.5f), V3(5, 2, 0.5f), 0, V3(-1, -1, -1)},
      {"passing by a corner", V3(-0.5f, 0.6f, 0.5f), V3(0.6f, 1.8f, 0.5f), 0, V3(-1, -1, -1)},
  };
  // Corners in order and reversed on each axis give the same answers.
  const Vector3F corners[][2] = {
      {V3(0, 0, 0), V3(1, 1, 1)}, {V3(1, 1, 1), V3(0, 0, 0)}, {V3(1, 0, 1), V3(0, 1, 0)}, {V3(0, 1, 0), V3(1, 0, 1)}};
  for (const Case& c : cases) {
    // The two box corners may come in any order, so the box has to be sorted per axis before it is
    // compared with the segment.
    for (const auto& box : corners) {
      SegmentHitResult r = HitCheck_SegmentBox(c.s, c.e, box[0], box[1]);
      EXPECT_EQ(r.HitFlag, c.hit) << c.name;
      EXPECT_TRUE(VecNear(r.Position, c.position, 1e-6)) << c.name;
      SegmentHitResultD d = HitCheck_SegmentBoxD(ToD(c.s), ToD(c.e), ToD(box[0]), ToD(box[1]));
      EXPECT_EQ(d.HitFlag, c.hit) << c.name;
      EXPECT_TRUE(VecNear(d.Position, ToD(c.position), 1e-6)) << c.name;
    }
  }
}

// Contact counts for spheres; capsules need the distance strictly inside.
TEST(RoundShapes, ContactBounds) {
  // The segment passes the centre at a distance of exactly 1, so radius 1 touches and counts,
  // while 0.999 does not.
  EXPECT_EQ(HitCheck_SegmentSphere(V3(-1, 1, 0), V3(1, 1, 0), V3(0, 0, 0), 1), 1);
  EXPECT_EQ(HitCheck_SegmentSphere(V3(-1, 1, 0), V3(1, 1, 0), V3(0, 0, 0), 0.999f), 0);
  EXPECT_EQ(HitCheck_SegmentSphere(V3(2, 0, 0), V3(2, 0, 0), V3(0, 0, 0), 2), 1);  // zero-length segment
  EXPECT_EQ(HitCheck_SegmentSphereD(V3D(3, 0, 0), V3D(5, 0, 0), V3D(0, 0, 0), 2.9), 0);

  EXPECT_EQ(HitCheck_SphereSphere(V3(0, 0, 0), 1, V3(3, 0, 0), 2), 1);
  EXPECT_EQ(HitCheck_SphereSphere(V3(0, 0, 0), 1, V3(3, 0, 0), 1.99f), 0);
  EXPECT_EQ(HitCheck_SphereSphereD(V3D(0, 0, 0), 1, V3D(0, 0, 3), 2), 1);

  // A sphere against a capsule follows the sphere rule: the centre is 3 from the axis and the
  // radii sum to 1 + 2, so contact is a hit.
  EXPECT_EQ(HitCheck_SphereCapsule(V3(0.5f, 3, 0), 1, V3(0, 0, 0), V3(1, 0, 0), 2), 1);
  EXPECT_EQ(HitCheck_SphereCapsule(V3(0.5f, 3, 0), 1, V3(0, 0, 0), V3(1, 0, 0), 1.99f), 0);
  EXPECT_EQ(HitCheck_SphereCapsuleD(V3D(4, 0, 0), 1, V3D(0, 0, 0), V3D(1, 0, 0), 2), 1);

  // The axes are 2 apart and the radii sum to exactly 2, which is no hit between two capsules.
  // Adding 0.01 to one radius makes it one.
  EXPECT_EQ(HitCheck_CapsuleCapsule(V3(0, 0, 0), V3(1, 0, 0), 1, V3(0, 2, 0), V3(1, 2, 0), 1), 0);
  EXPECT_EQ(HitCheck_CapsuleCapsule(V3(0, 0, 0), V3(1, 0, 0), 1, V3(0, 2, 0), V3(1, 2, 0), 1.01f), 1);
  EXPECT_EQ(HitCheck_CapsuleCapsuleD(V3D(0, 0, 0), V3D(1, 0, 0), 1, V3D(0.5, -1, 2), V3D(0.5, 1, 2), 1), 0);

  const Vector3F a = V3(0, 0, 0), b = V3(4, 0, 0), c = V3(0, 4, 0);
  EXPECT_EQ(HitCheck_SphereTriangle(V3(1, 1, 2), 2, a, b, c), 1);
  EXPECT_EQ(HitCheck_SphereTriangle(V3(1, 1, 2), 1.99f, a, b, c), 0);
  // The nearest point is corner a, at a distance of 3, so contact at a corner counts just as it
  // does on the face.
  EXPECT_EQ(HitCheck_SphereTriangleD(V3D(-3, 0, 0), 3, ToD(a), ToD(b), ToD(c)), 1);
  // Both ends of the axis are 2 above the face, so radius 2 only touches and gives 0, unlike the
  // sphere of the same radius above.
  EXPECT_EQ(HitCheck_CapsuleTriangle(V3(1, 1, 2), V3(2, 1, 2), 2, a, b, c), 0);
  EXPECT_EQ(HitCheck_CapsuleTriangle(V3(1, 1, 2), V3(2, 1, 2), 2.01f, a, b, c), 1);
  // The axis passes through the face, so the distance is 0 and even a radius of 0.1 hits.
  EXPECT_EQ(HitCheck_CapsuleTriangleD(V3D(1, 1, 2), V3D(1, 1, -2), 0.1, ToD(a), ToD(b), ToD(c)), 1);
}

TEST(PointCone, InsideIncludesBaseAndApex) {
  struct Case {
    const char* name;
    Vector3F point;
    int hit;
  };
  // The cone narrows from radius 1 at z = 0 to nothing at z = 2. Halfway up the radius is 0.5,
  // which is why 0.4 is inside and 0.6 is outside.
  const Vector3F apex = V3(0, 0, 2), base = V3(0, 0, 0);
  const Case cases[] = {
      {"on the base disc", V3(0.5f, 0, 0), 1},
      {"base rim", V3(1, 0, 0), 1},
      {"just behind the base", V3(0, 0, -0.001f), 0},
      {"halfway, inside", V3(0.4f, 0, 1), 1},
      {"halfway, outside", V3(0.6f, 0, 1), 0},
      {"apex", V3(0, 0, 2), 1},
      {"beyond the apex", V3(0, 0, 2.1f), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitCheck_PointCone(c.point, apex, base, 1), c.hit) << c.name;
    EXPECT_EQ(HitCheck_PointConeD(ToD(c.point), ToD(apex), ToD(base), 1), c.hit) << c.name;
  }
  // Apex on the base centre: every point within R of it (d is exactly 0).
  EXPECT_EQ(HitCheck_PointCone(V3(0.5f, 0.5f, 0.5f), base, base, 1), 1);
  EXPECT_EQ(HitCheck_PointCone(V3(2, 0, 0), base, base, 1), 0);
}

// The corners are held in double and narrowed with ToF for the float form, so both forms share one
// expected answer.
struct TrianglePair {
  const char* name;
  Vector3D a1, b1, c1, a2, b2, c2;
  int hit;
};

// In the row that crosses the plane outside, the second triangle meets z = 0 around (5, 5), where
// x + y is 10, well past the first triangle's edge at x + y = 4. The near-parallel rows tilt the
// second plane by 0.005 over a width of 10, a slope of 0.0005.
const TrianglePair kPairs[] = {
    {"crossing", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(1, 1, -1), V3D(1, 1, 1), V3D(1, -3, 0), 1},
    {"piercing the middle", V3D(-2, -2, 0), V3D(2, -2, 0), V3D(0, 2, 0), V3D(0, 0, -1), V3D(0.5, 0, 1),
     V3D(-0.5, 0, 1), 1},
    {"separated", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(0, 0, 1), V3D(4, 0, 1), V3D(0, 4, 3), 0},
    {"crossing the plane outside", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(5, 5, -1), V3D(5, 5, 1),
     V3D(6, 5, 0), 0},
    {"coplanar overlapping", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(1, 1, 0), V3D(5, 1, 0), V3D(1, 5, 0), 1},
    {"coplanar apart", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(5, 5, 0), V3D(9, 5, 0), V3D(5, 9, 0), 0},
    {"vertex on plane, rest above", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(1, 1, 0), V3D(1, 1, 2),
     V3D(2, 1, 2), 0},
    {"vertex on plane, rest below", V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), V3D(1, 1, 0), V3D(1, 1, -2),
     V3D(2, 1, -2), 1},
    // Planes too close to parallel for a line of intersection: decided by
    // distance instead of an unwritten line point.
    {"near-parallel crossing", V3D(-10, -10, 0), V3D(10, -10, 0), V3D(0, 10, 0), V3D(-5, -1, -0.0025),
     V3D(5, -1, 0.0025), V3D(0, 3, 0), 1},
    {"near-parallel apart", V3D(-10, -10, 0), V3D(10, -10, 0), V3D(0, 10, 0), V3D(25, -1, -0.0025),
     V3D(35, -1, 0.0025), V3D(30, 3, 0), 0},
    // A flat triangle has no plane: decided by distance.
    {"flat crossing", V3D(1, 1, -1), V3D(1, 1, 0), V3D(1, 1, 1), V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), 1},
    {"flat apart", V3D(1, 1, 1), V3D(1, 1, 2), V3D(1, 1, 3), V3D(0, 0, 0), V3D(4, 0, 0), V3D(0, 4, 0), 0},
};

Vector3F ToF(Vector3D v) { return V3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)); }

TEST(TriangleTriangle, Cases) {
  for (const TrianglePair& p : kPairs) {
    EXPECT_EQ(HitCheck_TriangleTriangleD(p.a1, p.b1, p.c1, p.a2, p.b2, p.c2), p.hit) << p.name;
    EXPECT_EQ(HitCheck_TriangleTriangle(ToF(p.a1), ToF(p.b1), ToF(p.c1), ToF(p.a2), ToF(p.b2), ToF(p.c2)), p.hit)
        << p.name;
  }
}

// Coplanar triangles whose heights come out as tiny negatives are no hit.
TEST(TriangleTriangle, TinyNegativeHeightsMissTheCoplanarTest) {
  const Vector3F a = V3(0, 0, 0), b = V3(4, 0, 0), c = V3(0, 4, 0);
  // Seen along z, the second triangle stays within the outline of the first, so the sign of the
  // height 5e-9 alone separates these two calls.
  EXPECT_EQ(HitCheck_TriangleTriangle(a, b, c, V3(1, 1, 5e-9f), V3(3, 1, 5e-9f), V3(1, 3, 5e-9f)), 1);
  EXPECT_EQ(HitCheck_TriangleTriangle(a, b, c, V3(1, 1, -5e-9f), V3(3, 1, -5e-9f), V3(1, 3, -5e-9f)), 0);
}

// Float coordinates beyond +-1000 are scaled by 0.0001 on that axis first.
TEST(TriangleTriangle, LargeCoordinatesMatchScaledTriangles) {
  for (const TrianglePair& p : kPairs) {
    // Only x is enlarged, so scaling that axis by 0.0001 brings back the original shape: 4 becomes
    // 40000 and then 4 again.
    auto big = [](Vector3D v) { return V3(static_cast<float>(v.x * 10000), static_cast<float>(v.y), static_cast<float>(v.z)); };
    // A pair with x = 0 at every corner would not change under the enlargement and would only be
    // compared with itself.
    if (p.a1.x == 0 && p.b1.x == 0 && p.c1.x == 0 && p.a2.x == 0 && p.b2.x == 0 && p.c2.x == 0) continue;
    int scaled = HitCheck_TriangleTriangle(ToF(p.a1), ToF(p.b1), ToF(p.c1), ToF(p.a2), ToF(p.b2), ToF(p.c2));
    int large = HitCheck_TriangleTriangle(big(p.a1), big(p.b1), big(p.c1), big(p.a2), big(p.b2), big(p.c2));
    // The reference is the float form's own answer at the small size, so this checks that the
    // scaling changes nothing, separately from whether the answer matches the table.
    EXPECT_EQ(large, scaled) << p.name;
  }
}

TEST(TriangleTriangleXY, IgnoresZ) {
  struct Case {
    const char* name;
    Vector3F a1, b1, c1, a2, b2, c2;
    int hit;
  };
  // Touching counts as a hit here, whether along a shared edge or at a single vertex. In the
  // contained row no edges cross, so comparing edges alone would miss it and a corner has to be
  // tested for being inside. The z values vary freely to show that they have no influence.
  const Case cases[] = {
      {"overlap far apart in z", V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0), V3(1, 1, 100), V3(5, 1, -50), V3(1, 5, 7), 1},
      {"shared edge", V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0), V3(4, 0, 3), V3(0, 4, 3), V3(4, 4, 3), 1},
      {"shared vertex", V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0), V3(4, 0, 1), V3(8, 0, 1), V3(8, 4, 1), 1},
      {"apart", V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0), V3(3, 3, 0), V3(6, 3, 0), V3(3, 6, 0), 0},
      {"contained", V3(0, 0, 0), V3(10, 0, 0), V3(0, 10, 0), V3(1, 1, 0), V3(2, 1, 0), V3(1, 2, 0), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitCheck_TriangleTriangleXY(c.a1, c.b1, c.c1, c.a2, c.b2, c.c2), c.hit) << c.name;
    EXPECT_EQ(HitCheck_TriangleTriangleXYD(ToD(c.a1), ToD(c.b1), ToD(c.c1), ToD(c.a2), ToD(c.b2), ToD(c.c2)), c.hit)
        << c.name;
  }
}

}  // namespace
