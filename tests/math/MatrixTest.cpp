// Matrix builders, value forms and angle extraction, float and double.
#include "MathTestUtil.h"

#include <cstdint>

namespace {

// Deterministic angles without depending on the standard library's
// distributions.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  // The state advances first, wrapping modulo 2^64, and its top 53 bits are divided by 2^53 to
  // give a fraction from 0 up to but not including 1. The low 11 bits are dropped because the low
  // bits of such a generator repeat with short periods.
  double Uniform(double low, double high) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return low + (high - low) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  uint64_t state_;
};

TEST(MatrixConventions, TranslationLivesInRowThree) {
  Matrix4F t;
  Mat_MakeTranslation(&t, 4, 5, 6);
  EXPECT_EQ(t.m[3][0], 4);
  EXPECT_EQ(t.m[3][1], 5);
  EXPECT_EQ(t.m[3][2], 6);
  // The origin picks up just the translation row, so it lands exactly on (4, 5, 6) and a tolerance
  // of 0 holds.
  EXPECT_TRUE(VecNear(Transform(V3(0, 0, 0), t), V3(4, 5, 6), 0));
  EXPECT_TRUE(VecNear(Transform(V3(1, -2, 3), Mat_Identity()), V3(1, -2, 3), 0));
  Vector3F dir;
  Vec_MakeTransformDir(&dir, V3(1, 1, 1), &t);  // directions skip row 3
  EXPECT_TRUE(VecNear(dir, V3(1, 1, 1), 0));
}

// A * B applies A first: translate then rotate, and the other way round.
TEST(MatrixConventions, ProductAppliesLeftFirst) {
  Matrix4F a = Mat_Translate(V3(1, 0, 0)), b = Mat_RotZ(static_cast<float>(kPi / 2));
  // With a first the origin moves to (1, 0, 0) and the quarter turn carries it to (0, 1, 0). With
  // b first the origin stays put under the turn and then moves to (1, 0, 0).
  EXPECT_TRUE(VecNear(Transform(V3(0, 0, 0), Mat_Product(a, b)), V3(0, 1, 0), 1e-6));
  EXPECT_TRUE(VecNear(Transform(V3(0, 0, 0), Mat_Product(b, a)), V3(1, 0, 0), 1e-6));

  Matrix4D ad = Mat_TranslateD(V3D(1, 0, 0)), bd = Mat_RotZD(kPi / 2);
  EXPECT_TRUE(VecNear(TransformD(V3D(0, 0, 0), Mat_ProductD(ad, bd)), V3D(0, 1, 0), 1e-12));
  EXPECT_TRUE(VecNear(TransformD(V3D(0, 0, 0), Mat_ProductD(bd, ad)), V3D(1, 0, 0), 1e-12));
}

// Scale, rotate, translate as one product equals the three steps in turn.
TEST(MatrixConventions, ChainMatchesStepByStep) {
  Matrix4F s, r, t, sr, srt;
  Mat_MakeScaling(&s, 2, 3, 4);
  Mat_MakeRotationYXZ(&r, 0.3f, -0.7f, 1.1f);
  Mat_MakeTranslation(&t, -5, 6, 7);
  Mat_MakeProduct(&sr, &s, &r);
  Mat_MakeProduct(&srt, &sr, &t);
  // Unequal scales and three non-zero angles make the order matter, so a swapped pair of factors
  // would move this point.
  Vector3F p = V3(1.5f, -2.5f, 0.25f);
  Vector3F stepped = Transform(Transform(Transform(p, s), r), t);
  EXPECT_TRUE(VecNear(Transform(p, srt), stepped, 1e-5));
  float w = 0;
  Vector3F four;
  Vec_MakeTransform4(&four, &w, p, 1, &srt);
  EXPECT_TRUE(VecNear(four, stepped, 1e-5));
  // Scale, rotation and translation leave column 3 at (0, 0, 0, 1), so an input w of 1 comes back
  // exactly.
  EXPECT_EQ(w, 1);
}

TEST(MatrixBuilders, AxisRotationsTurnTheStatedWay) {
  struct Case {
    int (*make)(Matrix4F*, float);
    Vector3F from, to;
  };
  // The positive turns run in a cycle: x takes y to z, y takes z to x, z takes x to y. A
  // transposed builder would send the vector to the opposite side and fail by 2.
  const Case cases[] = {
      {Mat_MakeRotationX, V3(0, 1, 0), V3(0, 0, 1)},
      {Mat_MakeRotationY, V3(0, 0, 1), V3(1, 0, 0)},
      {Mat_MakeRotationZ, V3(1, 0, 0), V3(0, 1, 0)},
  };
  for (const Case& c : cases) {
    Matrix4F m;
    EXPECT_EQ(c.make(&m, static_cast<float>(kPi / 2)), 0);
    EXPECT_TRUE(VecNear(Transform(c.from, m), c.to, 1e-6));
  }
  Matrix4D md;
  Mat_MakeRotationXD(&md, kPi / 2);
  // The double cosine of kPi / 2 is about 6e-17 rather than 0, which is why even double needs a
  // small tolerance.
  EXPECT_TRUE(VecNear(TransformD(V3D(0, 1, 0), md), V3D(0, 0, 1), 1e-15));
}

// One row for each rotation order, tying together the float and double builders and extractors.
// The builders and extractors take their angles in x, y, z slots whatever the order, so the order
// has to be carried separately.
struct EulerCase {
  const char* name;
  int (*make)(Matrix4F*, float, float, float);
  int (*makeD)(Matrix4D*, double, double, double);
  int (*extract)(const Matrix4F*, float*, float*, float*);
  int (*extractD)(const Matrix4D*, double*, double*, double*);
  // Three axis letters and the terminating zero; the letters are turned into angle slots by
  // subtracting 'X'.
  char order[4];
  // This is the angle whose quarter turn lines up the two outer axes, so the random round trip has
  // to keep it away from there.
  int middle;  // slot (0 x, 1 y, 2 z) of the middle angle
};

const EulerCase kEulerCases[] = {
    {"XYZ", Mat_MakeRotationXYZ, Mat_MakeRotationXYZD, Mat_ExtractRotationXYZ, Mat_ExtractRotationXYZD, "XYZ", 1},
    {"XZY", Mat_MakeRotationXZY, Mat_MakeRotationXZYD, Mat_ExtractRotationXZY, Mat_ExtractRotationXZYD, "XZY", 2},
    {"YXZ", Mat_MakeRotationYXZ, Mat_MakeRotationYXZD, Mat_ExtractRotationYXZ, Mat_ExtractRotationYXZD, "YXZ", 0},
    {"YZX", Mat_MakeRotationYZX, Mat_MakeRotationYZXD, Mat_ExtractRotationYZX, Mat_ExtractRotationYZXD, "YZX", 2},
    {"ZXY", Mat_MakeRotationZXY, Mat_MakeRotationZXYD, Mat_ExtractRotationZXY, Mat_ExtractRotationZXYD, "ZXY", 0},
    {"ZYX", Mat_MakeRotationZYX, Mat_MakeRotationZYXD, Mat_ExtractRotationZYX, Mat_ExtractRotationZYXD, "ZYX", 1},
};

Matrix4D AxisRotationD(char axis, double angle) {
  return axis == 'X' ? Mat_RotXD(angle) : (axis == 'Y' ? Mat_RotYD(angle) : Mat_RotZD(angle));
}

// Each order equals the product of the axis rotations, first letter first.
TEST(MatrixBuilders, EulerOrdersAreProductsInNamedOrder) {
  const double x = 0.4, y = -1.1, z = 2.3;
  for (const EulerCase& c : kEulerCases) {
    double angle[3] = {x, y, z};
    // 'X', 'Y' and 'Z' are consecutive, so a - 'X' gives 0, 1 or 2. For "YXZ" the factors
    // therefore use angle[1], angle[0] and angle[2], in that sequence.
    auto byAxis = [&](char a) { return AxisRotationD(a, angle[a - 'X']); };
    // Points are row vectors, so the first letter must be the leftmost factor to be applied first.
    Matrix4D expected = Mat_ProductD(Mat_ProductD(byAxis(c.order[0]), byAxis(c.order[1])), byAxis(c.order[2]));
    Matrix4D md;
    c.makeD(&md, x, y, z);
    EXPECT_TRUE(MatNear(md, expected, 1e-15)) << c.name;
    Matrix4F mf, expectedF;
    c.make(&mf, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    // The reference is worked out in double and narrowed once, so the float builder is compared
    // with a value that carries little error of its own.
    Mat_MakeFloatFromDouble(&expectedF, &expected);
    EXPECT_TRUE(MatNear(mf, expectedF, 1e-6)) << c.name;
  }
  Matrix4F xyz, rx;
  Mat_MakeRotationXYZ(&xyz, 0.7f, 0, 0);
  Mat_MakeRotationX(&rx, 0.7f);
  // With y and z at 0 the other two factors are identities, and the result has to match the
  // single-axis matrix exactly, not just closely.
  EXPECT_TRUE(MatEqual(xyz, rx));
}

// Distance between two angles the short way round, from 0 to pi, so that a full turn counts as no
// difference. For 3.1 and -3.1 the raw difference is 6.2, which exceeds pi and becomes 2 pi - 6.2,
// about 0.083.
double AngleGap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 2 * kPi);
  return d > kPi ? 2 * kPi - d : d;
}

// Angles go through a builder and back through the matching extractor. The fixed seed makes a
// failure repeatable, and the generator runs on across the orders, so each order gets different
// angles.
TEST(AngleExtraction, RoundTripsRandomAnglesInEveryOrder) {
  Lcg random(20240611);
  for (const EulerCase& c : kEulerCases) {
    for (int i = 0; i < 200; i++) {
      double angle[3];
      for (double& a : angle) a = random.Uniform(-3.1, 3.1);
      // The middle angle is drawn again inside +-1.45, short of pi/2 (about 1.571). Its cosine
      // stays above 0.12, away from gimbal lock, and the extractor can return the same triple;
      // beyond pi/2 a different triple describes the same matrix.
      angle[c.middle] = random.Uniform(-1.45, 1.45);
      Matrix4D md;
      c.makeD(&md, angle[0], angle[1], angle[2]);
      double back[3];
      ASSERT_EQ(c.extractD(&md, &back[0], &back[1], &back[2]), 0) << c.name;
      for (int k = 0; k < 3; k++) ASSERT_LT(AngleGap(back[k], angle[k]), 1e-9) << c.name << " angle " << k;

      Matrix4F mf;
      // The float results are compared with these narrowed angles, since they are what the float
      // builder received. The looser 2e-4 leaves room for single-precision error, which grows as
      // the middle cosine shrinks.
      float f[3] = {static_cast<float>(angle[0]), static_cast<float>(angle[1]), static_cast<float>(angle[2])};
      c.make(&mf, f[0], f[1], f[2]);
      float backF[3];
      ASSERT_EQ(c.extract(&mf, &backF[0], &backF[1], &backF[2]), 0) << c.name;
      for (int k = 0; k < 3; k++) ASSERT_LT(AngleGap(backF[k], f[k]), 2e-4) << c.name << " angle " << k;
    }
  }
}

TEST(AngleExtraction, GimbalLockCombinesOuterAngles) {
  Matrix4F m;
  // With the middle angle at pi/2 the x and z turns share an axis, and the matrix depends just on
  // z - x. The extractor puts x at 0 and the whole remainder in z: 0.2 - 0.3 = -0.1.
  Mat_MakeRotationXYZ(&m, 0.3f, static_cast<float>(kPi / 2), 0.2f);
  // The starting value 9 shows that the angles are written even though the call returns -1: the
  // status reports the lock, not a lack of output.
  float x = 9, y = 9, z = 9;
  EXPECT_EQ(Mat_ExtractRotationXYZ(&m, &x, &y, &z), -1);
  EXPECT_EQ(x, 0);
  EXPECT_FLOAT_EQ(y, static_cast<float>(kPi / 2));
  EXPECT_NEAR(z, -0.1f, 1e-6);
  // Null outputs are accepted, so a caller can ask for the status alone.
  EXPECT_EQ(Mat_ExtractRotationXYZ(&m, nullptr, nullptr, nullptr), -1);

  Matrix4D md;
  // At -pi/2 the outer angles add instead of subtracting: 0.2 + 0.3 leaves 0.5 for z. Rebuilding
  // the matrix below checks this without depending on how the sum is split.
  Mat_MakeRotationXYZD(&md, 0.3, -kPi / 2, 0.2);
  double xd, yd, zd;
  EXPECT_EQ(Mat_ExtractRotationXYZD(&md, &xd, &yd, &zd), -1);
  EXPECT_EQ(xd, 0);
  EXPECT_EQ(yd, -kPi / 2);
  // The recovered pair rebuilds the same matrix.
  Matrix4D again;
  Mat_MakeRotationXYZD(&again, xd, yd, zd);
  EXPECT_TRUE(MatNear(again, md, 1e-12));
}

// z at pi/2 leaves cos z near 0, so k is read through sin z.
TEST(AngleExtraction, ZeroCosineUsesSineForm) {
  Matrix4F m;
  Mat_MakeRotationZXY(&m, 0.4f, 0.3f, static_cast<float>(kPi / 2));
  float x, y, z;
  // A quarter turn in an outer angle is not gimbal lock, so the status must be 0 and the three
  // angles must come back as given.
  EXPECT_EQ(Mat_ExtractRotationZXY(&m, &x, &y, &z), 0);
  EXPECT_NEAR(x, 0.4f, 1e-6);
  EXPECT_NEAR(y, 0.3f, 1e-6);
  EXPECT_NEAR(z, static_cast<float>(kPi / 2), 1e-6);
  Matrix4F xyz;  // XYZ reads k through its last angle
  Mat_MakeRotationXYZ(&xyz, 0.25f, -0.5f, static_cast<float>(kPi / 2));
  EXPECT_EQ(Mat_ExtractRotationXYZ(&xyz, &x, &y, &z), 0);
  EXPECT_NEAR(x, 0.25f, 1e-6);
  EXPECT_NEAR(y, -0.5f, 1e-6);
}

TEST(MatrixBuilders, InverseRefusesNearSingular) {
  Matrix4F tiny;
  // The limit is on the determinant, 1e-7 here, and not on how lopsided the matrix is. The uniform
  // scale of 0.001 below is refused too, because 0.001 cubed is 1e-9.
  Mat_MakeScaling(&tiny, 5e-8f, 1, 1);  // determinant 5e-8
  // A recognisable translation fills the output first, so that a write before the refusal would
  // show up in the comparison with the copy.
  Matrix4F out = Mat_Translate(V3(7, 7, 7)), before = out;
  EXPECT_EQ(Mat_MakeInverse(&out, &tiny), -1);
  EXPECT_TRUE(MatEqual(out, before));
  Mat_MakeScaling(&tiny, 0.001f, 0.001f, 0.001f);  // determinant 1e-9
  EXPECT_EQ(Mat_MakeInverse(&out, &tiny), -1);
  EXPECT_TRUE(MatEqual(out, before));

  Matrix4D tinyD, outD = Mat_TranslateD(V3D(7, 7, 7)), beforeD = outD;
  Mat_MakeScalingD(&tinyD, 0.001, 0.001, 0.001);  // the double twin keeps 1e-7
  EXPECT_EQ(Mat_MakeInverseD(&outD, &tinyD), -1);
  EXPECT_TRUE(MatEqual(outD, beforeD));
  // The value form has no status to return, so a refused inverse comes back as the identity;
  // callers who must tell the two apart need the Make form.
  EXPECT_TRUE(MatEqual(Mat_InverseD(tinyD), Mat_IdentityD()));
}

TEST(MatrixBuilders, InverseUndoesAndMayOverwriteItsInput) {
  Matrix4F m, product;
  Mat_MakeRotationZYX(&m, 0.5f, 1.0f, -0.25f);
  Matrix4F s = Mat_Scale(V3(2, 0.5f, 3)), t = Mat_Translate(V3(1, -2, 3));
  // Scale, rotation and translation together exercise the whole affine inverse. The determinant is
  // 2 * 0.5 * 3 = 3, far from the refusal limit.
  m = Mat_Product(Mat_Product(s, m), t);
  Matrix4F inverse;
  ASSERT_EQ(Mat_MakeInverse(&inverse, &m), 0);
  Mat_MakeProduct(&product, &m, &inverse);
  EXPECT_TRUE(MatNear(product, Mat_Identity(), 1e-5));
  Matrix4F inPlace = m;
  // Output and input are the same matrix here. The result must equal the separate inverse bit for
  // bit, so elements may not be overwritten while they are still to be read.
  ASSERT_EQ(Mat_MakeInverse(&inPlace, &inPlace), 0);
  EXPECT_TRUE(MatEqual(inPlace, inverse));

  EXPECT_TRUE(MatNear(Mat_Inverse(Mat_Translate(V3(1, 2, 3))), Mat_Translate(V3(-1, -2, -3)), 0));
  // Multiplying by 0 clears m[3][3] as well, leaving a determinant of 0 and so the identity
  // fallback.
  Matrix4F singular = Mat_MulScalar(m, 0);
  EXPECT_TRUE(MatEqual(Mat_Inverse(singular), Mat_Identity()));
}

TEST(MatrixBuilders, ProductAndTransposeMayAliasTheirInputs) {
  Matrix4F a, b, separate;
  Mat_MakeRotationYZX(&a, 0.1f, 0.2f, 0.3f);
  // A non-zero translation entry makes row 3 take part in the product; with pure rotations, an
  // aliasing error in that row could go unnoticed.
  a.m[3][0] = 4;
  Mat_MakeRotationXZY(&b, -0.4f, 0.5f, 0.6f);
  Mat_MakeProduct(&separate, &a, &b);
  Matrix4F aliasA = a, aliasB = b;
  // The output overlaps the left factor here and the right factor on the next line. They are
  // separate cases because a row-by-row product that wrote in place would spoil different inputs
  // in each.
  Mat_MakeProduct(&aliasA, &aliasA, &b);
  Mat_MakeProduct(&aliasB, &a, &aliasB);
  EXPECT_TRUE(MatEqual(aliasA, separate));
  EXPECT_TRUE(MatEqual(aliasB, separate));
  // A null output is tolerated and still reports 0.
  EXPECT_EQ(Mat_MakeProduct(nullptr, &a, &b), 0);

  Matrix4F t = a;
  // Done in place without a temporary, each swap would lose one of its two elements; the
  // comparison with the untouched a catches that.
  Mat_MakeTranspose(&t, &t);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(t.m[r][c], a.m[c][r]);
  EXPECT_TRUE(MatEqual(Mat_Transpose(a), t));
}

// MathScreenSize is global state that the default aspect depends on. It is saved before each test
// and put back in TearDown, which runs even when an ASSERT leaves the test early, so later tests
// see the size they started with.
class ScreenSizeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = MathScreenSize; }
  void TearDown() override { MathScreenSize = saved_; }
  MathScreenSizeState saved_{};
};

TEST_F(ScreenSizeTest, OrthoTakesDefaultAspectFromScreen) {
  struct Case {
    int width, height;
    float aspect;
  };
  // The default aspect is height over width: 720 / 1280 = 0.5625. If either dimension is 0 the
  // ratio is unusable and 0.75 takes its place.
  const Case cases[] = {{0, 0, 0.75f}, {1280, 720, 0.5625f}, {0, 480, 0.75f}, {640, 0, 0.75f}};
  for (const Case& c : cases) {
    MathScreenSize = {0, 0};
    if (c.width != 0 || c.height != 0) Math_SetScreenSize(c.width, c.height);
    Matrix4F m;
    // An aspect of -1 asks for the screen's default. The height of 10 gives 2 / 10 = 0.2 in y, and
    // at 0.5625 the width is 10 / 0.5625, so x gets 0.1125.
    ASSERT_EQ(Mat_MakeOrtho(&m, 10, 1, 100, -1), 0);
    EXPECT_FLOAT_EQ(m.m[0][0], 2 / (10 / c.aspect)) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(m.m[1][1], 0.2f);
    Matrix4D md;
    // A field of view of pi/2 has a half-angle cotangent of 1, so m[0][0] is the aspect itself.
    ASSERT_EQ(Mat_MakePerspectiveD(&md, kPi / 2, 1, 100, -1), 0);
    EXPECT_NEAR(md.m[0][0], static_cast<double>(c.aspect), 1e-7);
  }
  MathScreenSize = {0, 0};
  Matrix4F m;
  Mat_MakeOrtho(&m, 4, 0, 10, -1);
  EXPECT_FLOAT_EQ(m.m[0][0], 1.5f / 4);
}

TEST(MatrixBuilders, OrthoMapsDepthRange) {
  Matrix4F lh, rh;
  // Depth 1 to 11 spans 10 units, so z is scaled by 0.1 and shifted by -0.1: 1 maps to 0 and 11
  // maps to 1.
  ASSERT_EQ(Mat_MakeOrtho(&lh, 2, 1, 11, 1), 0);
  EXPECT_NEAR(Transform(V3(0, 0, 1), lh).z, 0, 1e-7);
  EXPECT_NEAR(Transform(V3(0, 0, 11), lh).z, 1, 1e-6);
  ASSERT_EQ(Mat_MakeOrthoRH(&rh, 2, 1, 11, 1), 0);
  // The right-handed form negates the z scale but keeps the shift, so it is z = -1 and z = -11
  // that map to 0 and 1.
  EXPECT_FLOAT_EQ(rh.m[2][2], -0.1f);
  EXPECT_EQ(rh.m[3][2], lh.m[3][2]);
  Matrix4F untouched = Mat_Identity();
  // The planes are only about 1e-5 apart, and the call is refused before the output is touched.
  // The range is checked for a null output as well, as the next line shows.
  EXPECT_EQ(Mat_MakeOrtho(&untouched, 2, 5, 5.00001f, 1), -1);
  EXPECT_EQ(Mat_MakeOrthoRHD(nullptr, 2, 5, 5, 1), -1);
  EXPECT_TRUE(MatEqual(untouched, Mat_Identity()));
}

TEST(MatrixBuilders, PerspectiveMapsNearAndFarToZeroAndOne) {
  struct Case {
    int (*make)(Matrix4F*, float, float, float, float);
    // Sign of z in front of the camera: the left-handed matrix looks along +z, the right-handed
    // one along -z.
    float zSign;
  };
  const Case cases[] = {{Mat_MakePerspective, 1}, {Mat_MakePerspectiveRH, -1}};
  for (const Case& c : cases) {
    Matrix4F m;
    ASSERT_EQ(c.make(&m, static_cast<float>(kPi / 3), 2, 50, 0.75f), 0);
    for (float depth : {2.0f, 50.0f}) {
      Vector3F p;
      float w;
      Vec_MakeTransform4(&p, &w, V3(0, 0, c.zSign * depth), 1, &m);
      // Depth is meaningful after the division by w, and w is the distance along the view. For
      // planes 2 and 50, z at the far plane comes out as (50 * 50 - 100) / 48 = 50, and 50 / 50 =
      // 1.
      EXPECT_NEAR(p.z / w, depth == 2 ? 0 : 1, 1e-6) << c.zSign;
      EXPECT_NEAR(w, depth, 1e-5);
    }
    EXPECT_NEAR(m.m[1][1], 1.7320508f, 1e-6);  // cot(30 degrees)
    EXPECT_FLOAT_EQ(m.m[0][0], m.m[1][1] * 0.75f);
  }
  Matrix4F untouched = Mat_Identity();
  // A zero angle and coinciding planes are refused in turn, each leaving the output as it was.
  EXPECT_EQ(Mat_MakePerspective(&untouched, 0, 1, 100, 1), -1);
  EXPECT_EQ(Mat_MakePerspective(&untouched, 1, 10, 10, 1), -1);
  EXPECT_EQ(Mat_MakePerspectiveRHD(nullptr, 0, 1, 100, 1), -1);
  EXPECT_TRUE(MatEqual(untouched, Mat_Identity()));
}

TEST(MatrixBuilders, LookAtFromBehindTheOrigin) {
  Matrix4F m;
  // Looking along +z with y up, the camera axes match the world axes. Just the eye offset remains,
  // a shift of +10 in z, and the numbers are exact.
  ASSERT_EQ(Mat_MakeLookAt(&m, V3(0, 0, -10), V3(0, 0, 0), V3(0, 1, 0)), 0);
  Matrix4F expected = Mat_Translate(V3(0, 0, 10));
  EXPECT_TRUE(MatNear(m, expected, 0));
  Matrix4D rh;
  // The right-handed camera looks down its own -z, so the origin lands at z = -10. The up vector
  // of length 3 shows that its length does not matter.
  ASSERT_EQ(Mat_MakeLookAtRHD(&rh, V3D(0, 0, 10), V3D(0, 0, 0), V3D(0, 3, 0)), 0);
  EXPECT_TRUE(MatNear(rh, Mat_TranslateD(V3D(0, 0, -10)), 0));
  // A view from the side: the target lands straight ahead on +z.
  Matrix4F side;
  // The up vector leans towards the view direction and has to be made perpendicular. The target is
  // 9 - 2 = 7 units from the eye, so it lands at (0, 0, 7).
  Mat_MakeLookAt(&side, V3(5, 1, 2), V3(5, 1, 9), V3(0, 2, 0.5f));
  EXPECT_TRUE(VecNear(Transform(V3(5, 1, 9), side), V3(0, 0, 7), 1e-5));
  Matrix4F degenerate;
  // Eye and target coincide, so there is no view direction to normalise, and the result holds
  // non-finite elements. Callers have to keep the two points apart.
  Mat_MakeLookAt(&degenerate, V3(1, 1, 1), V3(1, 1, 1), V3(0, 1, 0));
  EXPECT_FALSE(std::isfinite(degenerate.m[0][0]));
}

TEST(MatrixBuilders, LookAtAnglesTurnsTowardZAndY) {
  struct Case {
    double h, v;
    Vector3F ahead;  // world direction that must come out as +z
  };
  // At zero angles the view looks along +x; h turns it towards +z and v raises it towards +y. At v
  // = pi/4 both x and y are cos(pi/4), about 0.7071.
  const Case cases[] = {{0, 0, V3(1, 0, 0)}, {kPi / 2, 0, V3(0, 0, 1)}, {0, kPi / 4, V3(0.70710677f, 0.70710677f, 0)}};
  for (const Case& c : cases) {
    Matrix4F m;
    Vector3F eye = V3(1, 2, 3);
    Mat_MakeLookAtAngles(&m, eye, c.h, c.v);
    Vector3F ahead;
    // A point one unit ahead of the eye must land at (0, 0, 1), which checks the eye offset and
    // the direction together.
    Vec_MakeSum(&ahead, eye, c.ahead);
    EXPECT_TRUE(VecNear(Transform(ahead, m), V3(0, 0, 1), 1e-6)) << c.h << " " << c.v;
    Matrix4D md;
    Mat_MakeLookAtAnglesD(&md, V3D(1, 2, 3), c.h, c.v);
    EXPECT_TRUE(VecNear(TransformD(V3D(1 + c.ahead.x, 2 + c.ahead.y, 3 + c.ahead.z), md), V3D(0, 0, 1), 1e-6));
  }
  Matrix4F up;
  Mat_MakeLookAtAngles(&up, V3(0, 0, 0), 0, 0);
  EXPECT_TRUE(VecNear(Transform(V3(0, 1, 0), up), V3(0, 1, 0), 1e-6));  // +y stays up
}

int FlipOn() { return 1; }

TEST(MatrixBuilders, ViewportMapsClipSpaceToPixels) {
  Matrix4F m;
  // The first pair is the centre and the second the size. Clip (-1, 1) becomes x = -320 + 320 = 0
  // and y = -240 + 240 = 0, the top left corner.
  ASSERT_EQ(Mat_MakeViewport(&m, 320, 240, 640, 480), 0);
  EXPECT_TRUE(VecNear(Transform(V3(-1, 1, 0), m), V3(0, 0, 0), 0));
  EXPECT_TRUE(VecNear(Transform(V3(1, -1, 0), m), V3(640, 480, 0), 0));
  // The graphics core may ask for y upward (image targets, mask): +h/2.
  Math_SetViewportFlipQuery(FlipOn);
  Mat_MakeViewport(&m, 320, 240, 640, 480);
  Matrix4D md;
  Mat_MakeViewportD(&md, 320, 240, 640, 480);
  // The query is global, so it is cleared as soon as both matrices are built and before the
  // checks; left set, it would flip viewports in later tests.
  Math_SetViewportFlipQuery(nullptr);
  EXPECT_EQ(m.m[1][1], 240);
  EXPECT_EQ(md.m[1][1], -240);  // the double twin never flips
}

TEST(MatrixValues, AxisRotationMatchesAxisMatrices) {
  const float angle = 0.8f;
  // The axis has length 2 and must be normalised first. The next line reverses the axis, which
  // amounts to reversing the angle.
  EXPECT_TRUE(MatNear(Mat_RotAxis(V3(0, 0, 2), angle), Mat_RotZ(angle), 1e-7));
  EXPECT_TRUE(MatNear(Mat_RotAxis(V3(-3, 0, 0), angle), Mat_RotX(-angle), 1e-7));
  EXPECT_TRUE(MatNear(Mat_RotAxisD(V3D(0, 0.5, 0), 0.8), Mat_RotYD(0.8), 1e-15));
  // A zero axis is used as (-1, -1, -1) unnormalised: not a rotation.
  Vector3F size = Mat_Size(Mat_RotAxis(V3(0, 0, 0), 1.0f));
  // A rotation has columns of length 1, so a size more than 0.1 away from 1 shows that the
  // fallback axis was used.
  EXPECT_GT(std::fabs(size.x - 1), 0.1f);
  Vector3D sizeD = Mat_SizeD(Mat_RotAxisD(V3D(1e-5, 0, 0), 1.0));  // |a|^2 1e-10 < 1e-9
  EXPECT_GT(std::fabs(sizeD.x - 1), 0.1);
  EXPECT_TRUE(MatNear(Mat_RotAxisD(V3D(1e-4, 0, 0), 1.0), Mat_RotXD(1.0), 1e-12));  // 1e-8 is enough in double
}

TEST(MatrixValues, RotationBetweenDirections) {
  EXPECT_TRUE(MatNear(Mat_RotVecToVec(V3(1, 0, 0), V3(0, 1, 0)), Mat_RotZ(static_cast<float>(kPi / 2)), 1e-6));
  EXPECT_TRUE(MatEqual(Mat_RotVecToVec(V3(0, 0, 1), V3(0, 0, 1)), Mat_Identity()));
  // Parallel but not equal: the float cosine rounds just below 1.
  EXPECT_TRUE(MatNear(Mat_RotVecToVec(V3(1, 2, 3), V3(2, 4, 6)), Mat_Identity(), 1e-3));
  // An angle taken from a cosine magnifies rounding near 1: a shortfall of 6e-8 in float would
  // mean about 3.5e-4 radians, and 1.1e-16 in double about 1.5e-8. The two tolerances sit just
  // above those.
  EXPECT_TRUE(MatNear(Mat_RotVecToVecD(V3D(1, 2, 3), V3D(2, 4, 6)), Mat_IdentityD(), 1e-7));
  Vector3D from = V3D(0.3, -1, 2), to = V3D(-4, 0.5, 1);
  // A rotation keeps length, so the input is normalised to let the result be compared with the
  // unit target.
  Vector3D turned = TransformD(Vec_NormD(from), Mat_RotVecToVecD(from, to));
  EXPECT_TRUE(VecNear(turned, Vec_NormD(to), 1e-12));
  // Opposite directions: a half turn about x.
  EXPECT_TRUE(VecNear(Transform(V3(0, 1, 0), Mat_RotVecToVec(V3(0, 1, 0), V3(0, -1, 0))), V3(0, -1, 0), 1e-6));
}

// The expected turn, worked out here in double from the directions alone:
// the smallest rotation that carries the unit f to the unit t is the one
// about f x t by the angle between them (row vectors, as the library's
// matrices are used). Opposite directions (|f x t|^2 below 1e-7 for unit
// vectors) have no such axis to speak of: any turn of f into t will do, and a
// half turn about x is kept when x is perpendicular to f.
struct ExpectedTurn {
  // Left unset when opposite is true, so check that flag before reading an element.
  double m[3][3];
  bool opposite = false;
};
// Both inputs must have non-zero length, since they are divided by it. The cross product supplies
// the axis and the sine, the dot product the cosine.
ExpectedTurn TurnBetween(const double f[3], const double t[3]) {
  double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  double a[3] = {f[0] / fl, f[1] / fl, f[2] / fl}, b[3] = {t[0] / tl, t[1] / tl, t[2] / tl};
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double s = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  ExpectedTurn turn;
  // The sine is tiny for equal directions as well, so the sign of c tells the two cases apart. For
  // (1, 0, 0) and (-1, 1e-4, 0), s squared is about 1e-8 and the pair counts as opposite.
  if (s * s < 1e-7 && c < 0) {
    turn.opposite = true;
    return turn;
  }
  // Using both sine and cosine keeps the angle accurate near 0 and pi, where an arc cosine alone
  // loses digits.
  double angle = std::atan2(s, c);
  // For exactly parallel directions n is zero and dividing would give NaN. Left at zero with an
  // angle of 0, it makes the formula below yield the identity.
  if (s > 0)
    for (double& e : n) e /= s;
  double sn = std::sin(angle), cs = std::cos(angle);
  // Column form R = cos I + sin [n]x + (1 - cos) n n^T, stored transposed.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) turn.m[j][i] = (i == j ? cs : 0) + (1 - cs) * n[i] * n[j];
  // The antisymmetric part is added after the loop has set each element. For x to y, n is (0, 0,
  // 1), so m[0][1] becomes 1 and row 0 is (0, 1, 0), the image of x.
  turn.m[1][0] -= sn * n[2], turn.m[0][1] += sn * n[2];
  turn.m[2][0] += sn * n[1], turn.m[0][2] -= sn * n[1];
  turn.m[2][1] -= sn * n[0], turn.m[1][2] += sn * n[0];
  return turn;
}

// A proper rotation that turns f into t (both as unit vectors).
template <class M>
::testing::AssertionResult IsTurnBetween(const M& m, const double f[3], const double t[3], double tolerance) {
  // Unit rows at right angles to each other mean no scale or shear. The function checks a valid
  // turn of f into t, not that it is the smallest one; an added spin about t would pass.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double dot = 0;
      for (int k = 0; k < 3; k++) dot += double(m.m[i][k]) * double(m.m[j][k]);
      if (std::fabs(dot - (i == j ? 1 : 0)) > tolerance)
        return ::testing::AssertionFailure() << "rows " << i << " and " << j << " give " << dot;
    }
  // A reflection also has perpendicular unit rows and could carry f to t, but its determinant is
  // -1.
  double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
               m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
               m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  if (std::fabs(det - 1) > tolerance) return ::testing::AssertionFailure() << "determinant " << det;
  double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (int j = 0; j < 3; j++) {
    double image = 0;
    // f is normalised and multiplied as a row vector, hence the sum over rows k for column j.
    for (int k = 0; k < 3; k++) image += f[k] / fl * double(m.m[k][j]);
    if (std::fabs(image - t[j] / tl) > tolerance)
      return ::testing::AssertionFailure() << "f turns to component " << j << " = " << image << ", not "
                                           << t[j] / tl;
  }
  return ::testing::AssertionSuccess();
}

TEST(MatrixValues, RotationBetweenAnyTwoDirections) {
  // The cases sit on both sides of the hard spots: nearly equal, nearly opposite and very short
  // vectors. At 1e-20 a squared length is 1e-40, below the smallest normal float, so lengths need
  // care in single precision.
  struct Case {
    const char* what;
    double f[3], t[3];
  } cases[] = {
      {"same direction", {-0.00731532648, 0.621520102, -1.38454807}, {-0.00731532648, 0.621520102, -1.38454807}},
      {"same direction, other lengths", {1, 2, 3}, {2, 4, 6}},
      {"quarter turn", {1, 0, 0}, {0, 1, 0}},
      {"general", {0.3, -1, 2}, {-4, 0.5, 1}},
      {"nearly the same", {1, 0, 0}, {1, 1e-4, 0}},
      {"nearly opposite", {1, 0, 0}, {-1, 1e-4, 0}},
      {"opposite but for a little more", {0, 1, 1}, {0.01, -1, -1}},
      {"opposite along x", {1, 0, 0}, {-1, 0, 0}},
      {"opposite along y", {0, 1, 0}, {0, -1, 0}},
      {"opposite, general", {1, 2, 0.5}, {-1, -2, -0.5}},
      {"opposite, other lengths", {0, 0, 3}, {0, 0, -0.5}},
      {"short, quarter turn", {0.01, 0, 0}, {0, 0.01, 0}},
      {"short, eighth turn", {0, 0, 0.01}, {0, 0.01, 0.01}},
      {"very short", {1e-20, 0, 0}, {0, 0, 1e-20}},
      {"short and long", {1e-3, 2e-3, 0}, {-50, 0, 20}},
  };
  for (const Case& c : cases) {
    Vector3F f = V3(float(c.f[0]), float(c.f[1]), float(c.f[2])), t = V3(float(c.t[0]), float(c.t[1]), float(c.t[2]));
    Matrix4F single = Mat_RotVecToVec(f, t);
    Matrix4D twice = Mat_RotVecToVecD(V3D(c.f[0], c.f[1], c.f[2]), V3D(c.t[0], c.t[1], c.t[2]));
    EXPECT_TRUE(IsTurnBetween(single, c.f, c.t, 2e-6)) << c.what;
    EXPECT_TRUE(IsTurnBetween(twice, c.f, c.t, 1e-14)) << c.what;
    for (int i = 0; i < 4; i++) {  // row and column 3 stay those of the identity
      EXPECT_EQ(single.m[i][3], i == 3 ? 1 : 0) << c.what;
      EXPECT_EQ(single.m[3][i], i == 3 ? 1 : 0) << c.what;
      EXPECT_EQ(twice.m[i][3], i == 3 ? 1 : 0) << c.what;
      EXPECT_EQ(twice.m[3][i], i == 3 ? 1 : 0) << c.what;
    }
    ExpectedTurn expected = TurnBetween(c.f, c.t);
    // Opposite directions have many equally short turns, so there is no single matrix to compare
    // with and the checks above have to suffice.
    if (expected.opposite) continue;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(single.m[i][j], expected.m[i][j], 2e-6) << c.what << " element " << i << j;
        EXPECT_NEAR(twice.m[i][j], expected.m[i][j], 1e-14) << c.what << " element " << i << j;
      }
  }
  // Equal directions give the identity exactly, not a turn by the rounding
  // of the cosine.
  Vector3F f = V3(-0.00731532648f, 0.621520102f, -1.38454807f);
  EXPECT_TRUE(MatEqual(Mat_RotVecToVec(f, f), Mat_Identity()));
  Vector3D fd = V3D(-0.00731532648, 0.621520102, -1.38454807);
  EXPECT_TRUE(MatEqual(Mat_RotVecToVecD(fd, fd), Mat_IdentityD()));
  // Opposite directions perpendicular to x keep the half turn about x.
  Matrix4F halfX = Mat_Identity();
  // A half turn about x keeps x and negates y and z, so the two lower diagonal entries are -1.
  halfX.m[1][1] = halfX.m[2][2] = -1;
  EXPECT_TRUE(MatNear(Mat_RotVecToVec(V3(0, 1, 0), V3(0, -1, 0)), halfX, 0));
  EXPECT_TRUE(MatNear(Mat_RotVecToVec(V3(0, 0.6f, 0.8f), V3(0, -0.6f, -0.8f)), halfX, 1e-6));
  // A zero direction has none to turn.
  EXPECT_TRUE(MatEqual(Mat_RotVecToVec(V3(0, 0, 0), V3(0, 1, 0)), Mat_Identity()));
  // Here the target is the zero vector, while the line above has a zero source; both give the
  // identity.
  EXPECT_TRUE(MatEqual(Mat_RotVecToVecD(V3D(1, 0, 0), V3D(0, 0, 0)), Mat_IdentityD()));
}

TEST(MatrixValues, ElementwiseForms) {
  Matrix4F a;
  Mat_MakeRotationZXY(&a, 1, 2, 3);
  a.m[3][0] = 5;
  Matrix4F zero = Mat_MulScalar(a, 0);
  for (auto& row : zero.m)
    for (float e : row) EXPECT_EQ(e, 0);
  Matrix4F twice = Mat_Sum(a, a), doubled = Mat_MulScalar(a, 2);
  EXPECT_TRUE(MatEqual(twice, doubled));
  // Scaling covers all 16 elements, including the corner, so a doubled matrix is no longer affine.
  EXPECT_EQ(doubled.m[3][3], 2);
  // The translation is dropped and row 3 becomes that of the identity, while the rotation elements
  // are copied exactly.
  Matrix4F rot = Mat_RotPart(Mat_Product(Mat_RotY(0.5f), Mat_Translate(V3(1, 2, 3))));
  EXPECT_TRUE(MatNear(rot, Mat_RotY(0.5f), 0));
}

TEST(MatrixValues, SizeIsColumnLengths) {
  EXPECT_TRUE(VecNear(Mat_Size(Mat_Scale(V3(2, 3, 4))), V3(2, 3, 4), 0));
  // Scaling comes first, so the stretched x axis is turned onto y. Row 0 becomes (0, 2, 0), and
  // the column lengths read 1, 2, 1 rather than 2, 1, 1.
  Matrix4F m = Mat_Product(Mat_Scale(V3(2, 1, 1)), Mat_RotZ(static_cast<float>(kPi / 2)));
  EXPECT_TRUE(VecNear(Mat_Size(m), V3(1, 2, 1), 1e-6));
}

TEST(MatrixValues, AxesAndTheirInverse) {
  Matrix4F r = Mat_RotAxis(V3(1, 2, -1), 0.9f);
  // The rows of a rotation serve as the axes, so they are perpendicular and of unit length; p
  // becomes the translation.
  Vector3F x = V3(r.m[0][0], r.m[0][1], r.m[0][2]), y = V3(r.m[1][0], r.m[1][1], r.m[1][2]),
           z = V3(r.m[2][0], r.m[2][1], r.m[2][2]), p = V3(3, -4, 5);
  Matrix4F toWorld = Mat_FromAxes(x, y, z, p), toLocal = Mat_FromAxesInverse(x, y, z, p);
  EXPECT_TRUE(VecNear(Transform(V3(0, 0, 0), toWorld), p, 0));
  // Applying toWorld and then toLocal must cancel both the turn and the offset p.
  EXPECT_TRUE(MatNear(Mat_Product(toWorld, toLocal), Mat_Identity(), 1e-6));
  EXPECT_TRUE(VecNear(Transform(Transform(V3(1, 2, 3), toWorld), toLocal), V3(1, 2, 3), 1e-5));
}

TEST(MatrixConversions, FloatAndDoubleRoundTrip) {
  Matrix4D d;
  Mat_MakeRotationXYZD(&d, 0.1, 0.2, 0.3);
  Matrix4F f;
  Mat_MakeFloatFromDouble(&f, &d);
  EXPECT_EQ(f.m[1][2], static_cast<float>(d.m[1][2]));
  Matrix4D back;
  Mat_MakeDoubleFromFloat(&back, &f);
  // Widening is exact, but the bits lost in narrowing do not return, so the expected value is the
  // float's and not the original d.
  EXPECT_EQ(back.m[1][2], static_cast<double>(f.m[1][2]));
  Vector3F vf;
  Vec_MakeFloatFromDouble(&vf, V3D(0.1, 0.2, 0.3));
  EXPECT_EQ(vf.x, 0.1f);
  Vector3D vd;
  Vec_MakeDoubleFromFloat(&vd, vf);
  // 0.3f widened to double differs from 0.3, and the exact comparison relies on using the float
  // constant.
  EXPECT_EQ(vd.z, static_cast<double>(0.3f));
}

}  // namespace
