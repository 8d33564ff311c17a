// The Live2D framework's matrices, model matrix layouts, vector and angle
// functions; expected values from the formulas, computed here.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "KvUseCLibLive2DCubism4Math.h"
#include "Live2DTestSupport.h"

using live2dtest::FrameworkTest;

namespace {

// Checks matrices, the model matrix with its layout keys, angles, easing and 2D vectors against
// numbers worked out in the tests. Exact comparison is used where the floats come out exact, and a
// tolerance where sine, cosine or rounding take part. The tests share no state, and most walk a
// small table of inputs and expected values.
class MathTest : public FrameworkTest {};

TEST_F(MathTest, ModelMatrixOfCanvas) {
  struct Case {
    float w, h, scale;
  };
  // The wide canvases expect height divided by width squared, 1/4 and 1/9; the tall and the square
  // one expect 1 divided by height.
  for (Case c : {Case{2, 1, 0.25f}, Case{1, 2, 0.5f}, Case{4, 4, 0.25f}, Case{3, 1, 1.0f / 9.0f}}) {
    D_CubismModelMatrix m(c.w, c.h);
    EXPECT_FLOAT_EQ(c.scale, m.ScaleX()) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(c.scale, m.ScaleY());
    EXPECT_EQ(0.0f, m.OffsetX());
  }
}

TEST_F(MathTest, ApplyLayout) {
  typedef std::vector<std::pair<const char*, float>> Layout;
  struct Case {
    Layout layout;
    float w, h;
    float e0, e12, e13;
  };
  // Offsets use the final scale, whatever the order of the keys: width 2 on a 1 by 1 canvas gives
  // scale 2, and center_x 0 then gives 0 - 2 * 1 / 2 = -1. Of several keys for one axis the last
  // decides, so right 3 replaces x 1. Keys are case sensitive, and unknown ones are ignored.
  const Case cases[] = {
      {{{"center_x", 0}, {"width", 2}}, 1, 1, 2, -1, 0},
      {{{"width", 2}, {"center_x", 0}}, 1, 1, 2, -1, 0},
      {{{"Width", 2}, {"CENTER_X", 5}, {"X", 3}}, 1, 1, 1, 0, 0},
      {{{"height", 4}, {"width", 2}}, 1, 2, 2, 0, 0},   // the later scale key decides
      {{{"width", 2}, {"height", 4}}, 1, 2, 2, 0, 0},   // 4 / 2
      {{{"x", 1}, {"right", 3}}, 2, 1, 0.25f, 3 - 0.25f * 2, 0},
      {{{"bottom", 1}, {"top", 2}}, 1, 1, 1, 0, 2},
      {{{"top", 2}, {"bottom", 1}, {"center_y", 4}}, 2, 2, 0.5f, 0, 4 - 0.5f * 2 * 0.5f},
      {{{"left", -1}, {"y", 7}, {"other", 9}}, 1, 1, 1, -1, 7},
  };
  for (const Case& c : cases) {
    D_CubismModelMatrix m(c.w, c.h);
    D_csmMap<D_csmString, float> layout;
    for (const auto& entry : c.layout) layout[D_csmString(entry.first)] = entry.second;
    m.ApplyLayout(layout);
    // The first key labels the failing case.
    std::string name = c.layout.empty() ? "" : c.layout[0].first;
    EXPECT_FLOAT_EQ(c.e0, m.ScaleX()) << name;
    EXPECT_FLOAT_EQ(c.e0, m.ScaleY()) << name;
    EXPECT_FLOAT_EQ(c.e12, m.OffsetX()) << name;
    EXPECT_FLOAT_EQ(c.e13, m.OffsetY()) << name;
  }
}

TEST_F(MathTest, MatrixOperations) {
  D_CubismMatrix44 rotation;
  rotation.PrependRotation(kCubismPi / 2);
  const float* e = rotation.ElementArray();
  EXPECT_NEAR(0.0f, e[0], 1e-6f);
  // A quarter turn puts the sine at index 1 and its negative at index 4, which fixes the storage
  // order.
  EXPECT_FLOAT_EQ(1.0f, e[1]);
  EXPECT_FLOAT_EQ(-1.0f, e[4]);
  EXPECT_NEAR(0.0f, e[5], 1e-6f);

  D_CubismMatrix44 scaled;
  scaled.SetScale(2, 3);
  scaled.PrependTranslation(1, 0);
  EXPECT_EQ(2.0f, scaled.OffsetX());  // the translation passes through the scale
  // Replaces the offset instead of adding to it, so MapX(4) is 2 * 4 + 5 = 13, and UnmapX takes 13
  // back to 4.
  scaled.SetOffset(5, 6);
  EXPECT_EQ(5.0f, scaled.OffsetX());
  EXPECT_EQ(2.0f * 4 + 5, scaled.MapX(4));
  EXPECT_EQ(3.0f * 4 + 6, scaled.MapY(4));
  EXPECT_EQ(4.0f, scaled.UnmapX(scaled.MapX(4)));
  scaled.PrependScale(2, 2);
  EXPECT_EQ(4.0f, scaled.ScaleX());
  EXPECT_EQ(6.0f, scaled.ScaleY());

  // a x b against the sum written out here, with dst the same as a.
  float a[16], b[16], expected[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<float>(i + 1);
    // Gives small whole numbers, -2, 0, 2, -1 and so on, so the sums are exact and can be compared
    // without a tolerance.
    b[i] = static_cast<float>((i * 7) % 5 - 2);
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      expected[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
  // Writing the result straight into a would spoil elements that are still to be read, so the
  // product has to survive this overlap.
  D_CubismMatrix44::MultiplyArrays(a, b, a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], a[i]) << i;

  D_CubismMatrix44* made = NewMatrix44();
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(1.0f, made->ScaleX());
  DeleteMatrix44(made);
  DeleteMatrix44(nullptr);
}

TEST_F(MathTest, AnglesAndEasing) {
  struct AngleCase {
    CubismVec2 from, to;
    float radians;
  };
  // The second pair lies on both sides of the negative x axis. The plain difference is almost a
  // full turn, and taking off two pi leaves the short way of about -0.0002.
  const AngleCase angles[] = {
      {{0, 1}, {1, 0}, -kCubismPi / 2},
      {{-1, -0.0001f}, {-1, 0.0001f}, std::atan2(0.0001f, -1.0f) - std::atan2(-0.0001f, -1.0f) - 2 * kCubismPi},
      {{1, 0}, {0, 1}, kCubismPi / 2},
      {{1, 0}, {1, 0}, 0},
  };
  for (const AngleCase& c : angles) {
    float r = AngleBetween(c.from, c.to);
    EXPECT_FLOAT_EQ(c.radians, r);
    EXPECT_LE(std::fabs(r), kCubismPi);
  }
  EXPECT_NEAR(-0.0002f, AngleBetween({-1, -0.0001f}, {-1, 0.0001f}), 1e-5f);
  // Degrees are negated when the second direction lies further right.
  EXPECT_FLOAT_EQ(90.0f, AngleBetweenDegrees({0, 1}, {1, 0}));
  // The second direction lies further left here, so the sign stays; the case above is -90 before
  // it is negated.
  EXPECT_FLOAT_EQ(90.0f, AngleBetweenDegrees({1, 0}, {0, 1}));

  struct EaseCase {
    float t, value;
  };
  // Inputs outside 0 to 1 are held at the ends, so -1 gives 0 and 2 gives 1.
  for (EaseCase c : {EaseCase{0.5f, 0.5f}, EaseCase{-1, 0}, EaseCase{2, 1}, EaseCase{0, 0}, EaseCase{1, 1},
                     EaseCase{0.25f, static_cast<float>(0.5 - 0.5 * std::cos(0.25 * 3.1415927))}}) {
    EXPECT_NEAR(c.value, EaseSine(c.t), 1e-6f) << c.t;
  }
  EXPECT_FLOAT_EQ(kCubismPi, DegToRad(180));
  EXPECT_FLOAT_EQ(90.0f, RadToDeg(kCubismPi / 2));
  CubismVec2 d = DirectionOfAngle(kCubismPi / 2);
  // Angle 0 points along y, so a quarter turn points along x.
  EXPECT_FLOAT_EQ(1.0f, d.x);
  EXPECT_NEAR(0.0f, d.y, 1e-6f);
  EXPECT_EQ(1.0f, ClampToRange(5, -1, 1));
  EXPECT_EQ(-1.0f, ClampToRange(-5, -1, 1));
  EXPECT_EQ(0.5f, ClampToRange(0.5f, -1, 1));
}

TEST_F(MathTest, Vectors) {
  CubismVec2 a(3, 4), b(1, 2);
  EXPECT_EQ(5.0f, Vec2Length(a));
  EXPECT_EQ(11.0f, Vec2Dot(a, b));
  EXPECT_FLOAT_EQ(std::sqrt(8.0f), Vec2Distance(a, b));
  EXPECT_TRUE(a + b == CubismVec2(4, 6));
  EXPECT_TRUE(a - b == CubismVec2(2, 2));
  EXPECT_TRUE(2.0f * b == CubismVec2(2, 4));
  EXPECT_TRUE(a / 2.0f == CubismVec2(1.5f, 2));
  CubismVec2 c = a;
  c *= b;
  EXPECT_TRUE(c == CubismVec2(3, 8));
  // From (3, 8) the steps give (3, 4), (4, 6), (3, 5), (6, 10) and at last (1.5, 2.5).
  c /= b;
  c += b;
  c -= CubismVec2(1, 1);
  c *= 2.0f;
  c /= 4.0f;
  EXPECT_TRUE(c == CubismVec2(1.5f, 2.5f));
  // NaN equals nothing, so a vector that holds one differs even from its twin.
  EXPECT_TRUE(CubismVec2(NAN, 0) != CubismVec2(NAN, 0));
  CubismVec2 unit = a;
  // Returns the length from before the change: (3, 4) gives 5 and becomes (0.6, 0.8).
  EXPECT_FLOAT_EQ(5.0f, unit.MakeUnitLength());
  EXPECT_FLOAT_EQ(0.6f, unit.x);
  EXPECT_FLOAT_EQ(0.8f, unit.y);
}

}  // namespace
