// Vector operations, the rotation quaternion, planes from a point and normal,
// and the rectangle helpers.
#include "MathTestUtil.h"

namespace {

// Each step feeds v back in as an operand while writing to it, so a result spoiled by the overlap
// would show. The chain runs (1, 2, 3), (2, 3, 4), (0, 1, 2), (0, 3, 6), (0, 6, 3); these values
// are exact in float, which allows tolerance 0.
TEST(VectorArithmetic, MakeFormsMayOverwriteTheirInput) {
  Vector3F v = V3(1, 2, 3);
  Vec_MakeSum(&v, v, V3(1, 1, 1));
  EXPECT_TRUE(VecNear(v, V3(2, 3, 4), 0));
  Vec_MakeDifference(&v, v, V3(2, 2, 2));
  EXPECT_TRUE(VecNear(v, V3(0, 1, 2), 0));
  Vec_MakeScaled(&v, v, 3);
  EXPECT_TRUE(VecNear(v, V3(0, 3, 6), 0));
  Vec_MakeComponentProduct(&v, v, V3(5, 2, 0.5f));
  EXPECT_TRUE(VecNear(v, V3(0, 6, 3), 0));
  Vec_MakeCross(&v, V3(1, 0, 0), V3(0, 1, 0));
  EXPECT_TRUE(VecNear(v, V3(0, 0, 1), 0));
  Vector3D d;
  Vec_MakeCrossD(&d, V3D(0, 1, 0), V3D(1, 0, 0));
  EXPECT_TRUE(VecNear(d, V3D(0, 0, -1), 0));
  EXPECT_EQ(Vec_Dot(V3(1, 2, 3), V3(4, -5, 6)), 12);
}

// The limits apply to the squared length: 0.0003 counts as 9e-8, and below the limit the length is
// reported as exactly 0.
TEST(VectorLength, ThresholdsPerTwin) {
  EXPECT_EQ(Vec_Length(V3(0.0003f, 0, 0)), 0);
  EXPECT_EQ(Vec_Length(V3(3, 4, 0)), 5);
  EXPECT_EQ(Vec_LengthD(V3D(0.0003, 0, 0)), 0);  // the double twin keeps 1e-7
  EXPECT_EQ(Vec_LengthD(V3D(0, 0, -2)), 2);
  struct Case {
    Vector3D v;
    bool degenerateF, degenerateD;
  };
  const Case cases[] = {
      {V3D(0, 0, 0), true, true},
      {V3D(0.0003, 0, 0), true, false},  // 9e-8: below 1e-7, above 1e-9
      {V3D(0.00003, 0, 0), true, true},  // 9e-10
      {V3D(0, 2, 0), false, false},
  };
  for (const Case& c : cases) {
    // Degenerate input yields (-1, -1, -1), whose length is the square root of 3, so it cannot be
    // mistaken for a normalised vector. Each twin is held to its own flag.
    Vector3F f = Vec_Norm(V3(static_cast<float>(c.v.x), static_cast<float>(c.v.y), static_cast<float>(c.v.z)));
    Vector3D d = Vec_NormD(c.v);
    EXPECT_EQ(bool(VecNear(f, V3(-1, -1, -1), 0)), c.degenerateF) << c.v.x;
    EXPECT_EQ(bool(VecNear(d, V3D(-1, -1, -1), 0)), c.degenerateD) << c.v.x;
    if (!c.degenerateD) {
      EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1, 1e-15);
    }
  }
  Vector3F n;
  // A zero vector gives a non-finite x here instead of the -1 marker of Vec_Norm, so callers must
  // rule it out first.
  Vec_MakeNormalized(&n, V3(0, 0, 0));  // no zero test by contract
  EXPECT_FALSE(std::isfinite(n.x));
  Vec_MakeNormalized(&n, V3(0, 0, -4));
  EXPECT_TRUE(VecNear(n, V3(0, 0, -1), 0));
}

TEST(VectorAngles, CosineIsClampedAndDegenerateUsesMinusOnes) {
  struct Case {
    Vector3F a, b;
    float cosine;
  };
  const Case cases[] = {
      {V3(1, 0, 0), V3(-1, 0, 0), -1},
      {V3(0, 0, 0), V3(1, 0, 0), -1},  // (-1, -1, -1) against (1, 0, 0), clamped
      {V3(1, 0, 0), V3(0, 5, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Vec_Cos(c.a, c.b), c.cosine);
  // A vector against itself has cosine 1, but rounding can land just above it, and acos of such a
  // value is NaN. Hence the upper bound has no tolerance.
  for (float x = 0.1f; x < 3; x += 0.37f) {
    Vector3F v = V3(x, 1 / x, 0.3f * x);
    EXPECT_LE(Vec_Cos(v, v), 1.0f);
    EXPECT_LE(Vec_CosD(V3D(x, 1 / x, 0.3 * x), V3D(x, 1 / x, 0.3 * x)), 1.0);
  }
  EXPECT_FLOAT_EQ(Vec_Angle(V3(1, 0, 0), V3(0, 1, 0)), static_cast<float>(kPi / 2));
  EXPECT_DOUBLE_EQ(Vec_AngleD(V3D(1, 0, 0), V3D(-1, 0, 0)), kPi);
}

// Vec_MakeRotatedX and Y turn opposite to the matrices; Z turns the same way.
TEST(VectorRotation, CoordinateAxes) {
  struct Case {
    int (*rotate)(Vector3F*, Vector3F, double);
    Vector3F from, to;
  };
  const Case cases[] = {
      {Vec_MakeRotatedX, V3(0, 1, 0), V3(0, 0, -1)},
      {Vec_MakeRotatedY, V3(1, 0, 0), V3(0, 0, 1)},
      {Vec_MakeRotatedZ, V3(1, 0, 0), V3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    // The same variable is input and output, so the table also covers rotation in place.
    Vector3F v = c.from;
    EXPECT_EQ(c.rotate(&v, v, kPi / 2), 0);
    EXPECT_TRUE(VecNear(v, c.to, 1e-7));
  }
  // The same vector and angle as the first table row, but the matrix sends +Y to +Z where
  // Vec_MakeRotatedX gives -Z.
  EXPECT_TRUE(VecNear(Transform(V3(0, 1, 0), Mat_RotX(static_cast<float>(kPi / 2))), V3(0, 0, 1), 1e-7));
  Vector3D d;
  Vec_MakeRotatedXD(&d, V3D(0, 1, 0), kPi / 2);
  EXPECT_TRUE(VecNear(d, V3D(0, 0, -1), 1e-15));
}

TEST(VectorRotation, AboutAnyAxisMatchesMatrix) {
  EXPECT_TRUE(VecNear(Vec_RotateAxis(V3(1, 0, 0), V3(0, 0, 1), static_cast<float>(kPi / 2)), V3(0, 1, 0), 1e-7));
  // None of these axes has unit length, so both routes must normalise the axis before they can
  // agree.
  const Vector3D axes[] = {V3D(1, 2, 3), V3D(0, -1, 0), V3D(-0.2, 0.1, 5)};
  for (const Vector3D& axis : axes) {
    Vector3D v = V3D(0.5, -2, 1.5);
    Vector3D byQuat = Vec_RotateAxisD(v, axis, 1.3);
    Vector3D byMatrix = TransformD(v, Mat_RotAxisD(axis, 1.3));
    EXPECT_TRUE(VecNear(byQuat, byMatrix, 1e-12));
    Vector3F f = Vec_RotateAxis(V3(0.5f, -2, 1.5f), V3(static_cast<float>(axis.x), static_cast<float>(axis.y),
                                                           static_cast<float>(axis.z)), 1.3f);
    EXPECT_TRUE(VecNear(f, V3(static_cast<float>(byMatrix.x), static_cast<float>(byMatrix.y),
                              static_cast<float>(byMatrix.z)), 1e-5));
  }
  // A degenerate axis returns the marker (-1, -1, -1), not the unrotated input.
  EXPECT_TRUE(VecNear(Vec_RotateAxis(V3(1, 2, 3), V3(0, 0, 0), 1), V3(-1, -1, -1), 0));
  // The double twin keeps the 1e-7 threshold here too.
  EXPECT_TRUE(VecNear(Vec_RotateAxisD(V3D(1, 2, 3), V3D(0.0003, 0, 0), 1), V3D(-1, -1, -1), 0));
}

TEST(VectorTransform, PointsDirectionsAndFourComponents) {
  Matrix4F m;
  Mat_MakeRotationXYZ(&m, 0.2f, 0.4f, 0.6f);
  // Row 3 holds the translation, so the origin maps exactly onto it, while a direction ignores it.
  m.m[3][0] = 7, m.m[3][1] = 8, m.m[3][2] = 9;
  EXPECT_TRUE(VecNear(Transform(V3(0, 0, 0), m), V3(7, 8, 9), 0));
  Vector3F d;
  Vec_MakeTransformDir(&d, V3(0, 0, 0), &m);
  EXPECT_TRUE(VecNear(d, V3(0, 0, 0), 0));
  Vector3F v = V3(1, 2, 3);
  float w = 0;
  Vec_MakeTransform4(&v, &w, v, 0, &m);  // w 0: a direction
  // The literal is repeated because v already holds the transformed result.
  Vec_MakeTransformDir(&d, V3(1, 2, 3), &m);
  EXPECT_TRUE(VecNear(v, d, 0));
  EXPECT_EQ(w, 0);
  Matrix4D md = Mat_TranslateD(V3D(1, 1, 1));
  Vector3D out;
  double wd;
  // w scales the translation: (1 + 2, 2 + 2, 3 + 2) with w 2. The result is not divided by w.
  Vec_MakeTransform4D(&out, &wd, V3D(1, 2, 3), 2, &md);
  EXPECT_TRUE(VecNear(out, V3D(3, 4, 5), 0));
  EXPECT_EQ(wd, 2);
}

TEST(PlaneBuilder, UnitNormalAndDistance) {
  Vector4F p;
  // The normal is scaled to (0, 1, 0) first, and w is minus its dot product with the point, -2.
  Plane_MakeFromPointNormal(&p, V3(0, 2, 0), V3(0, 5, 0));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 1);
  EXPECT_EQ(p.z, 0);
  EXPECT_EQ(p.w, -2);
  // The whole plane becomes a marker: w is -1, where a distance computed from the normal (-1, -1,
  // -1) would be 2.
  Plane_MakeFromPointNormal(&p, V3(0, 2, 0), V3(0.0003f, 0, 0));
  EXPECT_EQ(p.x, -1);
  EXPECT_EQ(p.w, -1);
  Vector4D pd;
  // Here w -1 is a real distance, -(1 * 1); x being 1 shows that the normal was accepted.
  Plane_MakeFromPointNormalD(&pd, V3D(1, 0, 0), V3D(0.0003, 0, 0));  // 9e-8 is enough in double
  EXPECT_EQ(pd.x, 1);
  EXPECT_EQ(pd.w, -1);
}

TEST(Quaternion, RotationAboutAxis) {
  struct Case {
    Vector3F axis;
    float angle;
    QuaternionF expected;
  };
  // The vector part is the unit axis times the sine of half the angle, and w is the cosine. A half
  // turn about X therefore gives (1, 0, 0, 0), and angle 0 gives the identity.
  const Case cases[] = {
      {V3(0, 0, 0), 1, {-1, -1, -1, -1}},
      {V3(0.0003f, 0, 0), 1, {-1, -1, -1, -1}},
      {V3(0, 3, 0), 0, {0, 0, 0, 1}},
      {V3(2, 0, 0), static_cast<float>(kPi), {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    QuaternionF q = Quat_Rotation(c.axis, c.angle);
    EXPECT_NEAR(q.x, c.expected.x, 1e-7);
    EXPECT_NEAR(q.y, c.expected.y, 1e-7);
    EXPECT_NEAR(q.z, c.expected.z, 1e-7);
    EXPECT_NEAR(q.w, c.expected.w, 1e-7);
  }
  // Vec_NormD accepts this same axis, so the quaternion's limit has to be tested separately.
  QuaternionD d = Quat_RotationD(V3D(0.0003, 0, 0), 1);  // the same 1e-7 in double
  EXPECT_EQ(d.w, -1);
  // Half of pi/3 is pi/6, whose sine is 0.5; the axis length 4 must drop out.
  d = Quat_RotationD(V3D(0, 0, 4), kPi / 3);
  EXPECT_DOUBLE_EQ(d.z, 0.5);
  EXPECT_DOUBLE_EQ(d.w, std::cos(kPi / 6));
}

TEST(Rectangles, NormalizeClipAndSize) {
  // Both pairs are reversed, so left swaps with right and top with bottom.
  RECT r = {10, 20, 0, 5};
  EXPECT_EQ(Rect_Normalize(&r), 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 20);

  struct Case {
    RECT in, expected;
  };
  const RECT clip = {0, 0, 640, 480};
  // A rectangle wholly outside collapses onto the nearest clip edge: 700..800 becomes 640..640,
  // with zero width but still valid coordinates.
  const Case cases[] = {
      {{-50, -50, 50, 50}, {0, 0, 50, 50}},
      {{700, 10, 800, 20}, {640, 10, 640, 20}},
      {{100, 100, 50, 60}, {100, 100, 100, 100}},  // reversed: collapses at left/top
      {{-10, 500, 700, 600}, {0, 480, 640, 480}},
  };
  for (const Case& c : cases) {
    RECT x = c.in;
    EXPECT_EQ(Rect_Clip(&x, &clip), 0);
    EXPECT_EQ(x.left, c.expected.left);
    EXPECT_EQ(x.top, c.expected.top);
    EXPECT_EQ(x.right, c.expected.right);
    EXPECT_EQ(x.bottom, c.expected.bottom);
  }
  int width = 0, height = 0;
  RECT s = {3, 4, 13, 24};
  EXPECT_EQ(Rect_GetSize(&s, &width, &height), 0);
  EXPECT_EQ(width, 10);
  EXPECT_EQ(height, 20);
  // Either output may be left out; null for both still returns 0.
  EXPECT_EQ(Rect_GetSize(&s, nullptr, nullptr), 0);
}

}  // namespace
