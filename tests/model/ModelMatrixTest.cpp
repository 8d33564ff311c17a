// The model matrices: conversions to and from the 4x4 matrices (both
// precisions, switch on and off), quaternion and Euler rotations against the
// vector math's own rotations, and the three-row arithmetic against the
// 4x4 product and the point transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "KvBaseFunction.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvModel.h"

namespace {

// Shared setup for the matrix tests. The precision switch is a global that selects which half of a
// ModelMatrixSlot the current-precision functions use, so each test has to start and end with it
// at 0.
class ModelMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Euler builders read the sine table for small angles, so it has to be filled before a
    // test calls them.
    BuildSineTable();
    GraphicsSystem.modelMatrixDouble = 0;
  }
  // GoogleTest runs this even after a failed ASSERT, so a test that stops with the switch on does
  // not disturb the next.
  void TearDown() override { GraphicsSystem.modelMatrixDouble = 0; }

  // Random entries from -3 up to 3. With affine set, the fourth column becomes (0, 0, 0, 1), the
  // one column that the three-row form cannot store and has to assume.
  static Matrix4F RandomMatrix4(std::mt19937& rng, bool affine) {
    std::uniform_real_distribution<float> d(-3, 3);
    Matrix4F m;
    for (auto& row : m.m)
      for (float& v : row) v = d(rng);
    // The comma joins both assignments into one statement, so the condition covers the corner
    // element too.
    if (affine) m.m[0][3] = m.m[1][3] = m.m[2][3] = 0, m.m[3][3] = 1;
    return m;
  }
  static Matrix34T RandomMatrix34(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-3, 3);
    Matrix34T m;
    for (auto& row : m.m)
      for (float& v : row) v = d(rng);
    return m;
  }
  // The seed is fixed and GoogleTest builds a new fixture for each test, so a test sees the same
  // numbers on every run, whichever tests ran before it.
  std::mt19937 rng_{1234};
};

// ---------------------------------------------------------------- conversions

TEST_F(ModelMatrix, ThreeRowFormIsTheTransposedUpperColumns) {
  // Deliberately not affine: the fourth column holds random values, which makes its loss and
  // replacement visible on the way back.
  Matrix4F m = RandomMatrix4(rng_, false);
  Matrix34T t;
  Matrix_ToMatrix34TF(&t, &m);
  // Rows and columns swap, so the translation in row 3 of the 4x4 matrix, m[3][0] to m[3][2], ends
  // up in column 3 of the three rows.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(t.m[r][c], m.m[c][r]) << r << c;
  Matrix4F back;
  Matrix34TF_ToMatrix(&back, &t);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(back.m[r][c], m.m[r][c]);
  EXPECT_EQ(back.m[0][3], 0.0f) << "a fourth column other than (0, 0, 0, 1) is replaced";
  EXPECT_EQ(back.m[3][3], 1.0f);
  // With an affine source nothing is lost, so the round trip has to match byte for byte.
  Matrix4F affine = RandomMatrix4(rng_, true);
  Matrix_ToMatrix34TF(&t, &affine);
  Matrix34TF_ToMatrix(&back, &t);
  EXPECT_EQ(std::memcmp(&back, &affine, sizeof back), 0);
}

TEST_F(ModelMatrix, ConversionsBothWaysInBothPrecisions) {
  Matrix4F m = RandomMatrix4(rng_, true);
  // The double source adds a tiny offset such as 1e-9 at [0][0], mostly below what a float near 3
  // can hold, so a conversion that secretly passed through float would be caught. Column 3 gets no
  // offset, which keeps the matrix affine for the exact round trip.
  Matrix4D md;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) md.m[r][c] = m.m[r][c] + (c < 3 ? 1e-9 * (r + c + 1) : 0.0);

  Matrix34T f;
  Matrix34TD d;
  Matrix_ToMatrix34TD(&d, &m);
  MatrixD_ToMatrix34TF(&f, &md);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) {
      // Widening a float is exact, and narrowing rounds once, so both directions can be compared
      // with equality instead of a tolerance.
      EXPECT_EQ(d.m[r][c], static_cast<double>(m.m[c][r]));
      EXPECT_EQ(f.m[r][c], static_cast<float>(md.m[c][r]));
    }
  MatrixD_ToMatrix34TD(&d, &md);
  Matrix4D backD;
  Matrix34TD_ToMatrixD(&backD, &d);
  EXPECT_EQ(std::memcmp(&backD, &md, sizeof backD), 0);
  Matrix4F backF;
  Matrix34TD_ToMatrix(&backF, &d);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(backF.m[r][c], static_cast<float>(md.m[r][c]));
  Matrix34T narrowed;
  Matrix34TD_ToFloat(&narrowed, &d);
  // From here d and backD are refilled from the narrowed matrix. They carry float precision in
  // double storage, so the expected values come from narrowed and no longer from md.
  Matrix34TF_ToMatrix34TD(&d, &narrowed);
  Matrix34TF_ToMatrixD(&backD, &narrowed);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(narrowed.m[r][c], static_cast<float>(md.m[c][r]));
      EXPECT_EQ(d.m[r][c], static_cast<double>(narrowed.m[r][c]));
      EXPECT_EQ(backD.m[c][r], static_cast<double>(narrowed.m[r][c]));
    }
}

TEST_F(ModelMatrix, CurrentPrecisionFollowsTheSwitch) {
  Matrix4F m = RandomMatrix4(rng_, true);
  // Dividing by 3 gives values that a float generally cannot hold, which makes the two switch
  // settings produce different results. It also turns [3][3] into a third, but the three-row form
  // drops that column and it is not compared.
  Matrix4D md;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) md.m[r][c] = m.m[r][c] / 3.0;
  Matrix34T f;
  Matrix_ToMatrix34TF(&f, &m);

  for (int sw : {0, 1}) {
    SCOPED_TRACE(sw);
    GraphicsSystem.modelMatrixDouble = sw;
    ModelMatrixSlot slot;
    // A known fill pattern shows which bytes a conversion wrote. It is repeated before the next
    // conversion so that leftovers cannot pass as fresh output.
    std::memset(&slot, 0xA5, sizeof slot);
    Matrix34T_ToCurrentPrecision(&slot, &f);
    if (sw) {
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(slot.D.m[r][c], static_cast<double>(f.m[r][c]));
    } else {
      EXPECT_EQ(std::memcmp(&slot.F, &f, sizeof f), 0);
      // Twelve floats take 48 bytes and twelve doubles take 96, so with the switch off the bytes
      // from 48 to 95 must still hold the pattern.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
      for (int i = 48; i < 96; i++) ASSERT_EQ(bytes[i], 0xA5) << "second half untouched at " << i;
    }
    std::memset(&slot, 0xA5, sizeof slot);
    Matrix_ToMatrix34T(&slot, &m);
    Matrix4F back;
    // The function returns its output pointer, so calls can be nested.
    EXPECT_EQ(Matrix34T_ToMatrix(&back, &slot), &back);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof back), 0);
    Matrix4D backD;
    Matrix34T_ToMatrixD(&backD, &slot);
    // The source was float, so storing it in either precision loses nothing and the expected value
    // is the same for both switch settings.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) EXPECT_EQ(backD.m[r][c], static_cast<double>(m.m[r][c]));
    // Now the source has true double digits. With the switch on the slot keeps them; with it off
    // they are rounded to float on entry and reading them back as double cannot restore them.
    MatrixD_ToMatrix34T(&slot, &md);
    Matrix34TD d;
    Matrix34T_ToMatrix34TD(&d, &slot);
    Matrix34T narrowed;
    Matrix34T_ToMatrix34TF(&narrowed, &slot);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) {
        double expected = sw ? md.m[c][r] : static_cast<double>(static_cast<float>(md.m[c][r]));
        EXPECT_EQ(d.m[r][c], expected);
        EXPECT_EQ(narrowed.m[r][c], static_cast<float>(md.m[c][r]));
      }
    // The matrix d was read from this slot, so writing it back must reproduce the slot. With the
    // switch off its values are already widened floats, and narrowing them again gives exactly the
    // float matrix.
    Matrix34TD_ToMatrix34T(&slot, &d);
    if (sw) {
      EXPECT_EQ(std::memcmp(&slot.D, &d, sizeof d), 0);
    } else {
      EXPECT_EQ(std::memcmp(&slot.F, &narrowed, sizeof narrowed), 0);
    }
  }
}

TEST_F(ModelMatrix, TheSwitchIsSetBeforeStartUp) {
  EXPECT_EQ(SetUseDoubleMatrices(1), 0);
  EXPECT_TRUE(Model_UsesDoubleMatrices());
  // Turning the switch off again is accepted too, so it is not a one-way setting.
  EXPECT_EQ(SetUseDoubleMatrices(0), 0);
  EXPECT_FALSE(Model_UsesDoubleMatrices());
}

// ---------------------------------------------------------------- rotations

TEST_F(ModelMatrix, QuaternionRotations) {
  // With z and w both at the square root of a half, the quaternion has unit length and describes a
  // quarter turn about z.
  const float h = std::sqrt(0.5f);
  struct Case {
    QuaternionF q;
    float row0[4];
    float diagonal;
  } cases[] = {
      {{0, 0, 0, 1}, {1, 0, 0, 0}, 1},
      {{0, 0, 0, 2}, {4, 0, 0, 0}, 4},
      {{0, 0, h, h}, {0, 1, 0, 0}, 0},
  };
  // The quaternion is not normalised: w = 2 gives w * w = 4 on the diagonal, so a length of 2
  // scales the matrix by 4. Callers that want a pure rotation must pass a unit quaternion.
  for (const Case& k : cases) {
    Matrix34T t;
    Quaternion_ToMatrix34TF(&t, &k.q);
    Matrix34TD d;
    Quaternion_ToMatrix34TD(&d, &k.q);
    for (int c = 0; c < 4; c++) {
      EXPECT_NEAR(t.m[0][c], k.row0[c], 1e-6);
      EXPECT_NEAR(d.m[0][c], k.row0[c], 1e-6);
    }
    EXPECT_NEAR(t.m[1][1], k.diagonal, 1e-6);
    // A turn about z leaves the z axis alone, so this element is 1 although [1][1] is 0. The exact
    // comparison with h works because the case stores that same float.
    EXPECT_NEAR(t.m[2][2], k.q.w == h ? 1 : k.diagonal, 1e-6);
    for (int r = 0; r < 3; r++) EXPECT_EQ(t.m[r][3], 0.0f);
  }
  // A general quaternion against the closed form.
  std::uniform_real_distribution<float> d(-1, 1);
  for (int i = 0; i < 20; i++) {
    // Drawn as floats and then widened without loss, so the closed form starts from the very
    // numbers the functions receive.
    float xf = d(rng_), yf = d(rng_), zf = d(rng_), wf = d(rng_);
    QuaternionF q{xf, yf, zf, wf};
    double x = xf, y = yf, z = zf, w = wf;
    // The sign layout matters: row 0, column 1 holds 2 * (x * y + w * z), which gives +1 for the
    // quarter turn above. Matrix34T_FromRotationXYZ has its positive sine at row 1, column 0
    // instead.
    double e[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y)},
                      {2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x)},
                      {2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z}};
    Matrix34T t;
    Quaternion_ToMatrix34TF(&t, &q);
    Matrix34TD td;
    Quaternion_ToMatrix34TD(&td, &q);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(t.m[r][c], e[r][c], 1e-5);
        // The tight limit holds only if the double version computes in double throughout; float
        // steps would leave errors far above 1e-12.
        EXPECT_NEAR(td.m[r][c], e[r][c], 1e-12);
      }
  }
}

using EulerBuilder = void (*)(Matrix34T*, float, float, float);
// Ties a builder to the order in which its axes are applied, first axis first, so that AxisProduct
// can rebuild the same rotation independently.
struct EulerOrder {
  const char* name;
  EulerBuilder build;
  char axes[3];
};
// All six orders of three different axes. The first entry also serves as the reference in
// OneAngleGivesTheSameMatrixInEveryOrder.
const EulerOrder kOrders[] = {
    {"XYZ", Matrix34T_FromRotationXYZ, {'x', 'y', 'z'}}, {"XZY", Matrix34T_FromRotationXZY, {'x', 'z', 'y'}},
    {"YZX", Matrix34T_FromRotationYZX, {'y', 'z', 'x'}}, {"YXZ", Matrix34T_FromRotationYXZ, {'y', 'x', 'z'}},
    {"ZXY", Matrix34T_FromRotationZXY, {'z', 'x', 'y'}}, {"ZYX", Matrix34T_FromRotationZYX, {'z', 'y', 'x'}},
};

// The vector math's product of single-axis rotations, first axis first.
Matrix4F AxisProduct(const char axes[3], float x, float y, float z) {
  // The product goes into a separate matrix and is copied back, so no input is overwritten while
  // it is still being read. The angles belong to axes, not to positions: x turns about x wherever
  // that axis stands in the order.
  Matrix4F product, axis, next;
  Mat_MakeIdentity(&product);
  for (int i = 0; i < 3; i++) {
    if (axes[i] == 'x') Mat_MakeRotationX(&axis, x);
    if (axes[i] == 'y') Mat_MakeRotationY(&axis, y);
    if (axes[i] == 'z') Mat_MakeRotationZ(&axis, z);
    Mat_MakeProduct(&next, &product, &axis);
    product = next;
  }
  return product;
}

TEST_F(ModelMatrix, EulerBuildersMatchTheAxisRotationProducts) {
  // The table has a step of 2pi / 65536; each element is a product of up to
  // three sines or cosines, each off by at most half a step.
  const double tolerance = 3 * 3.14159265 / 65536 + 1e-6;
  // The range stays within ten, where the builders use the table. Half a step is pi / 65536, about
  // 4.8e-5, so three of them plus the margin allow roughly 1.45e-4.
  std::uniform_real_distribution<float> angle(-10, 10);
  for (const EulerOrder& order : kOrders) {
    SCOPED_TRACE(order.name);
    for (int i = 0; i < 200; i++) {
      float x = angle(rng_), y = angle(rng_), z = angle(rng_);
      Matrix34T t;
      // Fills the floats with a huge value, about 3.4e38, so an element that the builder forgot to
      // write fails at once.
      std::memset(&t, 0x7F, sizeof t);
      order.build(&t, x, y, z);
      Matrix4F expected = AxisProduct(order.axes, x, y, z);
      for (int r = 0; r < 3; r++) {
        // The indices are swapped because the 4x4 product is the transpose of the three-row form.
        // ASSERT ends the test at the first mismatch and prints its angles.
        for (int c = 0; c < 3; c++) ASSERT_NEAR(t.m[r][c], expected.m[c][r], tolerance) << x << " " << y << " " << z;
        ASSERT_EQ(t.m[r][3], 0.0f);
      }
    }
  }
  Matrix34TD d;
  Matrix34T f;
  // The double builder has no extra accuracy: its elements equal the float builder's, widened.
  Matrix34TD_FromRotationXYZ(&d, 0.3f, -1.2f, 2.5f);
  Matrix34T_FromRotationXYZ(&f, 0.3f, -1.2f, 2.5f);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(d.m[r][c], static_cast<double>(f.m[r][c]));
}

TEST_F(ModelMatrix, AnglesWithinTenUseTheTableBeyondUseTheSine) {
  Matrix34T t;
  Matrix34T_FromRotationXYZ(&t, 0, 0, 0);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(t.m[r][c], r == c ? 1.0f : 0.0f);
  // Rotation about z: row 1, column 0 is sin z.
  uint32_t bits = SineTableBits(10.0f);
  // Ten itself still uses the table. The cosine is the sine a quarter turn later: 0x4000 is a
  // quarter of the 65536 entries, and the mask wraps an index that runs past the end.
  Matrix34T_FromRotationXYZ(&t, 0, 0, 10.0f);
  EXPECT_EQ(t.m[1][0], SineTable[bits & 0xFFFF]);
  EXPECT_EQ(t.m[0][0], SineTable[(bits + 0x4000) & 0xFFFF]);
  float sine, cosine;
  // Twelve lies beyond the limit, so the matrix must hold SineCosineF's values exactly. With x and
  // y at zero, no other factor alters them.
  SineCosineF(12.0f, &sine, &cosine);
  Matrix34T_FromRotationXYZ(&t, 0, 0, 12.0f);
  EXPECT_EQ(t.m[1][0], sine);
  EXPECT_EQ(t.m[0][0], cosine);
  EXPECT_EQ(sine, static_cast<float>(std::sin(12.0)));
  // Guards the test itself: if both routes gave the same number here, the checks above could not
  // tell which one was taken.
  EXPECT_NE(SineTable[SineTableBits(12.0f) & 0xFFFF], sine) << "the table would give another value";
}

TEST_F(ModelMatrix, OneAngleGivesTheSameMatrixInEveryOrder) {
  // Two of the three angles are zero, and their table values are exactly 0 and 1. The remaining
  // factor is therefore multiplied without rounding, so equality holds in all orders.
  const float angles[3][3] = {{0.7f, 0, 0}, {0, -1.9f, 0}, {0, 0, 2.4f}};
  for (const auto& a : angles) {
    Matrix34T first;
    kOrders[0].build(&first, a[0], a[1], a[2]);
    for (const EulerOrder& order : kOrders) {
      Matrix34T t;
      order.build(&t, a[0], a[1], a[2]);
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(t.m[r][c], first.m[r][c]) << order.name;
    }
  }
}

// ---------------------------------------------------------------- arithmetic

TEST_F(ModelMatrix, ProductAppliesFirstThenSecond) {
  Matrix34T identity;
  Matrix34T_FromRotationXYZ(&identity, 0, 0, 0);
  Matrix34T a = RandomMatrix34(rng_), out;
  Matrix34T_Multiply(&out, &identity, &a);
  EXPECT_EQ(std::memcmp(&out, &a, sizeof out), 0);
  Matrix34T_Multiply(&out, &a, &identity);
  EXPECT_EQ(std::memcmp(&out, &a, sizeof out), 0);

  Matrix34T translate = identity, turn;
  // Moving by (1, 2, 3) and then turning a quarter about z takes the origin to (1, 2, 3) and on to
  // (-2, 1, 3). The opposite order would leave it at (1, 2, 3), so the result shows that the first
  // argument is applied first.
  translate.m[0][3] = 1, translate.m[1][3] = 2, translate.m[2][3] = 3;
  Matrix34T_FromRotationXYZ(&turn, 0, 0, 1.5707964f);
  ModelMatrixSlot slot;
  // The product is written to the float half because the switch is off, and
  // Matrix34T_TransformVector reads the slot in the current precision.
  Matrix34T_Multiply(&slot.F, &translate, &turn);
  Vector3F origin{0, 0, 0}, moved;
  Matrix34T_TransformVector(&moved, &origin, &slot);
  EXPECT_NEAR(moved.x, -2, 1e-4);
  EXPECT_NEAR(moved.y, 1, 1e-4);
  EXPECT_NEAR(moved.z, 3, 1e-6);

  // Against the 4x4 product of the transposes and its point transform.
  for (int i = 0; i < 20; i++) {
    // Both matrices must be affine. The three-row product takes the missing row as (0, 0, 0, 1),
    // and another fourth column would make the 4x4 product differ.
    Matrix4F m1 = RandomMatrix4(rng_, true), m2 = RandomMatrix4(rng_, true), m12;
    Mat_MakeProduct(&m12, &m1, &m2);
    Matrix34T t1, t2;
    Matrix_ToMatrix34TF(&t1, &m1);
    Matrix_ToMatrix34TF(&t2, &m2);
    Matrix34T_Multiply(&slot.F, &t1, &t2);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) EXPECT_NEAR(slot.F.m[r][c], m12.m[c][r], 1e-4);
    Vector3F p{1.5f, -2.0f, 0.25f}, q, expected;
    Matrix34T_TransformVector(&q, &p, &slot);
    Vec_MakeTransformPoint(&expected, p, &m12);
    EXPECT_NEAR(q.x, expected.x, 1e-4);
    EXPECT_NEAR(q.y, expected.y, 1e-4);
    EXPECT_NEAR(q.z, expected.z, 1e-4);

    Matrix34TD d1, d2, dd, mixed;
    Matrix34TF_ToMatrix34TD(&d1, &t1);
    Matrix34TF_ToMatrix34TD(&d2, &t2);
    Matrix34TD_Multiply(&dd, &d1, &d2);
    // The first factor stays float here. It widens exactly, so the result must equal the
    // all-double product to the last byte.
    Matrix34TD_MultiplyMixed(&mixed, &t1, &d2);
    EXPECT_EQ(std::memcmp(&dd, &mixed, sizeof dd), 0);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) {
        // Element [r][c] is row r of the second matrix times column c of the first. The implied
        // last row adds the second translation in column 3 only. The comparison is exact, so
        // adding the terms in another order could change the last bit and fail.
        double e = static_cast<double>(t2.m[r][0]) * t1.m[0][c] + static_cast<double>(t2.m[r][1]) * t1.m[1][c] +
                   static_cast<double>(t2.m[r][2]) * t1.m[2][c] + (c == 3 ? t2.m[r][3] : 0.0);
        EXPECT_EQ(dd.m[r][c], e);
      }
  }
}

TEST_F(ModelMatrix, TranslationOnlyProductIgnoresTheFirstRotation) {
  Matrix34T translate;
  Matrix34T_FromRotationXYZ(&translate, 0, 0, 0);
  translate.m[0][3] = 4, translate.m[1][3] = -1, translate.m[2][3] = 2;
  Matrix34T second = RandomMatrix34(rng_), full, only;
  // The first matrix has an identity rotation here, so the full product is the right reference for
  // the shortened one.
  Matrix34T_Multiply(&full, &translate, &second);
  Matrix34T_MultiplyTranslationOnly(&only, &translate, &second);
  EXPECT_EQ(std::memcmp(&full, &only, sizeof full), 0);
  Matrix34T turned = translate;
  // The builder clears column 3, so the translation has to be put back after the call.
  Matrix34T_FromRotationYXZ(&turned, 1, 2, 3);
  turned.m[0][3] = 4, turned.m[1][3] = -1, turned.m[2][3] = 2;
  // The first matrix now has a real rotation, yet the result must still equal the earlier product:
  // only its translation may be used.
  Matrix34T_MultiplyTranslationOnly(&only, &turned, &second);
  EXPECT_EQ(std::memcmp(&full, &only, sizeof full), 0);
  Matrix34T inPlace = second;
  // Output and second input are the same object, so the function must not read an element it has
  // already replaced.
  Matrix34T_MultiplyTranslationOnly(&inPlace, &turned, &inPlace);
  EXPECT_EQ(std::memcmp(&full, &inPlace, sizeof full), 0) << "out may be second";

  Matrix34TD secondD, fullD, onlyD;
  Matrix34TF_ToMatrix34TD(&secondD, &second);
  // The double reference comes from the mixed product, since the first matrix stays float in the
  // double shortened form as well. That form is then also run in place.
  Matrix34TD_MultiplyMixed(&fullD, &translate, &secondD);
  onlyD = secondD;
  Matrix34TD_MultiplyTranslationOnly(&onlyD, &turned, &onlyD);
  EXPECT_EQ(std::memcmp(&fullD, &onlyD, sizeof fullD), 0);
}

TEST_F(ModelMatrix, ScaledAndWeightedForms) {
  Matrix34T a = RandomMatrix34(rng_), b = RandomMatrix34(rng_);
  ModelMatrixSlot slot;
  slot.F = a;
  // Source and output are the same slot. A factor of zero must clear column 3 as well, so the
  // translation is scaled along with the rotation.
  Matrix34T_MakeScaled(&slot, &slot, 0.0f);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(slot.F.m[r][c], 0.0f) << "translation zeroed too";

  // Both start from b and add a - b, once with a weight of 1 and once without a weight.
  // Multiplying by 1 is exact, so the bytes must agree.
  Matrix34T sum = b, diff = b;
  Matrix34T_AddScaledDifference(&sum, &a, &b, 1.0f);
  Matrix34T_AddDifference(&diff, &a, &b);
  EXPECT_EQ(std::memcmp(&sum, &diff, sizeof sum), 0);
  Matrix34T acc = a;
  // This result is kept, because the last part of the test compares it with the same accumulation
  // done while the switch is on.
  Matrix34T_AddScaled(&acc, &b, 0.5f);
  Matrix34T weighted = a;
  Matrix34T_AddScaledDifference(&weighted, &a, &b, 0.25f);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(acc.m[r][c], a.m[r][c] + b.m[r][c] * 0.5f);
      EXPECT_EQ(weighted.m[r][c], a.m[r][c] + (a.m[r][c] - b.m[r][c]) * 0.25f);
    }

  // With the switch on the current-precision forms read and write doubles;
  // the accumulation stays float.
  GraphicsSystem.modelMatrixDouble = 1;
  ModelMatrixSlot dslot;
  Matrix34TF_ToMatrix34TD(&dslot.D, &a);
  // A third has no exact float form, so the scaled value below matches only if it was read,
  // multiplied and stored as double.
  dslot.D.m[0][3] = 1.0 / 3.0;
  Matrix34T_MakeScaled(&dslot, &dslot, 3.0f);
  EXPECT_EQ(dslot.D.m[0][3], (1.0 / 3.0) * 3.0);
  EXPECT_EQ(dslot.D.m[1][1], static_cast<double>(a.m[1][1]) * 3.0);
  Vector3F p{1, 2, 3}, q;
  Matrix34T_TransformVector(&q, &p, &dslot);
  const Matrix34TD& m = dslot.D;
  // The sum is formed in double and narrowed once at the end. Rounding the matrix elements to
  // float first could give another result.
  EXPECT_EQ(q.x, static_cast<float>(m.m[0][0] + m.m[0][1] * 2 + m.m[0][2] * 3 + m.m[0][3]));
  EXPECT_EQ(q.z, static_cast<float>(m.m[2][0] + m.m[2][1] * 2 + m.m[2][2] * 3 + m.m[2][3]));
  // Matrix34T_AddScaled takes plain float matrices and not slots, so the switch must not affect it
  // and the bytes equal the earlier result.
  Matrix34T floatAcc = a;
  Matrix34T_AddScaled(&floatAcc, &b, 0.5f);
  EXPECT_EQ(std::memcmp(&floatAcc, &acc, sizeof acc), 0);
  Matrix34TD accD;
  Matrix34TF_ToMatrix34TD(&accD, &a);
  Matrix34TD bD;
  Matrix34TF_ToMatrix34TD(&bD, &b);
  // The weight 0.5 is exact in both precisions, so the expected value can be written in double
  // without a rounding difference.
  Matrix34TD_AddScaled(&accD, &bD, 0.5f);
  EXPECT_EQ(accD.m[2][1], static_cast<double>(a.m[2][1]) + static_cast<double>(b.m[2][1]) * 0.5);
}

}  // namespace
