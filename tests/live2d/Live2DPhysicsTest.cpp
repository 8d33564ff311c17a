// Physics on a one-strand pendulum, against a reference integrated in double
// from the step's own formulas over plain arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KvUseCLibLive2DCubism4Physics.h"
#include "Live2DCoreSupport.h"

namespace live2dphysicstest {

namespace {

using live2dtest::CoreModelTest;

// Runs a JSON-described pendulum through the physics class and reads the result back from a model
// parameter or the particle store. Each physics test fills a Strand, Load turns it into a physics
// file and parses it, the test writes ParamX or ParamAngle, and StepPhysics advances one frame and
// writes its output to ParamAngle. Tests of the swing advance a Reference in lockstep, so both
// must take the same number of steps with the same frame time. The normalisation test calls the
// mapping function directly.
constexpr char kModel[] = R"({
  "parameters": [{"id": "ParamX", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamAngle", "min": -30, "max": 30, "default": 0},
                 {"id": "ParamFlat", "min": 2, "max": 2, "default": 2}],
  "drawables": []
})";

// The members are pasted into the JSON as raw text, so inputReflect must be the word true or
// false, and vertices must be the array's contents without brackets.
struct Strand {
  const char* inputReflect = "false";
  int outputWeight = 100;
  // Reference repeats the second vertex's mobility, delay, acceleration and radius as constants;
  // change both together or the comparisons fail.
  const char* vertices = R"({"Position": {"X": 0, "Y": 0}, "Mobility": 1, "Delay": 1, "Acceleration": 1, "Radius": 0},
                            {"Position": {"X": 0, "Y": 10}, "Mobility": 0.95, "Delay": 0.9, "Acceleration": 1.5, "Radius": 10})";
  const char* outputType = "Angle";
};

// Both ParamX and the position normalisation span -10 to 10, so an input keeps its size and only
// its sign depends on Reflect. The Meta counts are fixed and do not follow the strand's vertices.
std::string PhysicsFile(const Strand& s) {
  return std::string(R"({"Version": 3, "Meta": {"PhysicsSettingCount": 1, "TotalInputCount": 1, "TotalOutputCount": 1,
    "VertexCount": 2}, "PhysicsSettings": [{"Id": "S1",
    "Input": [{"Source": {"Target": "Parameter", "Id": "ParamX"}, "Weight": 100, "Type": "X", "Reflect": )") +
         s.inputReflect + R"(}],
    "Output": [{"Destination": {"Target": "Parameter", "Id": "ParamAngle"}, "VertexIndex": 1, "Scale": 1,
                "Weight": )" + std::to_string(s.outputWeight) + R"(, "Type": ")" + s.outputType + R"(", "Reflect": false}],
    "Vertices": [)" + s.vertices + R"(],
    "Normalization": {"Position": {"Minimum": -10, "Default": 0, "Maximum": 10},
                      "Angle": {"Minimum": -10, "Default": 0, "Maximum": 10}}}]})";
}

// The reference: the same step in double for a two-particle strand moved by
// an X input only (angle 0, gravity (0, -1), no wind).
struct Reference {
  // Index 0 is the root and index 1 the hanging particle, which starts at rest 10 units along
  // gravity, as in the default strand.
  double px[2] = {0, 0}, py[2] = {0, 10};
  double vx = 0, vy = 0;
  // Equal to the gravity computed in each step, so the rotation r is 0 from the first step on.
  double lastGravityX = 0, lastGravityY = 1;
  // With -5 and 1/60 s from rest, the link becomes (5, 10.304) after gravity, is cut back to
  // length 10 as about (4.37, 9.00), and gives an angle near -0.45 radians.
  double Step(double translationX, double seconds) {
    const double mobility = 0.95, delayFactor = 0.9, acceleration = 1.5, radius = 10, threshold = 0.001 * 10;
    px[0] = translationX;
    py[0] = 0;
    double gx = std::sin(0.0), gy = std::cos(0.0);
    double fx = gx * acceleration, fy = gy * acceleration;
    // Saved before the particle moves, because the new velocity comes from the distance covered in
    // this step.
    double lastX = px[1], lastY = py[1];
    // At 1/60 s this is 0.9 * 30 / 60 = 0.45; it scales the velocity term once and the force term
    // twice.
    double delay = delayFactor * seconds * 30;
    // The root has already moved but the particle has not, so this stretched link is what carries
    // the root's motion into the swing.
    double ux = px[1] - px[0], uy = py[1] - py[0];
    double r = (std::atan2(gy, gx) - std::atan2(lastGravityY, lastGravityX)) / 5.0;
    double x = std::cos(r) * ux - std::sin(r) * uy;
    double y = std::sin(r) * x + std::cos(r) * uy;
    px[1] = px[0] + x + vx * delay + fx * delay * delay;
    py[1] = py[0] + y + vy * delay + fy * delay * delay;
    double ex = px[1] - px[0], ey = py[1] - py[0];
    double length = std::sqrt(ex * ex + ey * ey);
    // Puts the particle back at the radius along its new direction, since the free move above
    // changes the link's length.
    px[1] = px[0] + ex / length * radius;
    py[1] = py[0] + ey / length * radius;
    // Snaps a position within 0.01 of zero. It must come before the velocity, which is then taken
    // from the snapped position.
    if (std::fabs(px[1]) < threshold) px[1] = 0;
    // A zero frame time makes delay 0; skipping the division keeps the old velocity instead of
    // producing infinities or NaN.
    if (delay != 0) {
      vx = (px[1] - lastX) / delay * mobility;
      vy = (py[1] - lastY) / delay * mobility;
    }
    lastGravityX = gx;
    lastGravityY = gy;
    // The output angle: from the reversed gravity (0, 1) to the last link.
    double angle = std::atan2(py[1] - py[0], px[1] - px[0]) - std::atan2(1.0, 0.0);
    while (angle < -M_PI) angle += 2 * M_PI;
    while (angle > M_PI) angle -= 2 * M_PI;
    // In radians, and comparable with the parameter directly because the file's output has scale 1
    // and weight 100.
    return angle;
  }
};

class PhysicsTest : public CoreModelTest {
 protected:
  void SetUp() override {
    CoreModelTest::SetUp();
    model_ = Make(kModel);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use model_
    // unchecked.
    ASSERT_NE(nullptr, model_);
  }
  void TearDown() override {
    // Released before the base fixture's teardown, the reverse of the order of creation.
    DeleteFrameworkObject(physics_);
    CoreModelTest::TearDown();
  }
  void Load(const Strand& strand) {
    // This text dies when Load returns while physics_ is still stepped, so the parsed object must
    // not point into it.
    std::string text = PhysicsFile(strand);
    // The fixture owns one physics object at a time; a second Load in the same test would
    // otherwise leak the first.
    DeleteFrameworkObject(physics_);
    physics_ = D_CubismPhysics::FromPhysicsJson(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    ASSERT_NE(nullptr, physics_);
  }
  // Indexes the flat particle store shared by all settings; the reference is valid only until
  // physics_ is replaced.
  const D_CubismPhysicsParticle& Particle(int i) { return physics_->store->particles[i]; }
  float Angle() { return model_->ReadParameterById(Id("ParamAngle")); }

  D_CubismModel* model_ = nullptr;
  D_CubismPhysics* physics_ = nullptr;
};

TEST_F(PhysicsTest, AtRestItStaysAtRest) {
  Load(Strand());
  for (int frame = 0; frame < 60; ++frame) physics_->StepPhysics(model_, 1.0f / 60.0f);
  EXPECT_EQ(0.0f, Particle(1).position.x);
  EXPECT_NEAR(10.0f, Particle(1).position.y, 1e-5);
  EXPECT_EQ(0.0f, Angle());
}

TEST_F(PhysicsTest, AStepInputFollowsTheReferenceAndKeepsTheRadius) {
  Load(Strand());
  model_->WriteParameterById(Id("ParamX"), 5.0f);
  // X input 5 of -10..10 onto -10..10, not reflected: the root goes to -5.
  Reference reference;
  // Without this, a strand that merely settled towards the vertical would not be told apart from
  // one that swings through it.
  bool swung = false;
  for (int frame = 0; frame < 120; ++frame) {
    physics_->StepPhysics(model_, 1.0f / 60.0f);
    double expected = reference.Step(-5.0, 1.0 / 60.0);
    ASSERT_NEAR(expected, Angle(), 1e-3) << frame;
    CubismVec2 link = Particle(1).position - Particle(0).position;
    ASSERT_NEAR(10.0f, std::sqrt(link.x * link.x + link.y * link.y), 1e-5) << frame;
    if (frame == 0) {
      EXPECT_GT(link.x, 0.0f) << "the particle trails the root moved to -x";
      EXPECT_LT(Angle(), 0.0f);
    }
    swung = swung || Angle() > 0.0f;
  }
  EXPECT_TRUE(swung) << "it swings back past the vertical";
}

TEST_F(PhysicsTest, ReflectMirrorsTheSwing) {
  Strand reflected;
  reflected.inputReflect = "true";
  Load(reflected);
  model_->WriteParameterById(Id("ParamX"), 5.0f);
  Reference reference;
  for (int frame = 0; frame < 30; ++frame) {
    physics_->StepPhysics(model_, 1.0f / 60.0f);
    // Reflection sends the root to +5 instead of -5, and the strand is symmetric, so the reference
    // angle only changes sign.
    ASSERT_NEAR(-reference.Step(-5.0, 1.0 / 60.0), Angle(), 1e-3) << frame;
  }
}

TEST_F(PhysicsTest, NormalisationEdges) {
  struct Case {
    float value, minimum, maximum;
    bool reflect;
    float expected;
  } cases[] = {{5, -10, 10, false, -5}, {5, -10, 10, true, 5}, {20, -10, 10, true, 10},
               {3, 2, 2, false, -4}, {3, 2, 2, true, 4}, {-5, 10, -10, true, -5}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, MapToNormalizedRange(c.value, c.minimum, c.maximum, 0, -10, 10, c.value == 3 ? 4 : 0, c.reflect))
        << c.value << " " << c.minimum << " " << c.reflect;
}

TEST_F(PhysicsTest, WeightFiftyMovesHalfway) {
  Strand half;
  half.outputWeight = 50;
  Load(half);
  model_->WriteParameterById(Id("ParamAngle"), 20.0f);
  physics_->StepPhysics(model_, 1.0f / 60.0f);  // at rest the output is 0
  // Half of the old value and half of the output: 20 * 0.5 + 0 * 0.5 = 10.
  EXPECT_EQ(10.0f, Angle());
}

TEST_F(PhysicsTest, OneVertexMovesOnlyItsRoot) {
  Strand single;
  single.vertices = R"({"Position": {"X": 0, "Y": 0}, "Mobility": 1, "Delay": 1, "Acceleration": 1, "Radius": 0})";
  Load(single);
  model_->WriteParameterById(Id("ParamX"), 5.0f);
  model_->WriteParameterById(Id("ParamAngle"), 7.0f);
  physics_->StepPhysics(model_, 1.0f / 60.0f);
  EXPECT_EQ(-5.0f, Particle(0).position.x);
  // The output still names vertex 1, which a single-vertex strand lacks, so the 7 written
  // beforehand stays.
  EXPECT_EQ(7.0f, Angle()) << "no valid particle index";
}

TEST_F(PhysicsTest, TranslationOutputsTakeTheFileScale) {
  Strand sideways;
  sideways.outputType = "X";
  Load(sideways);
  model_->WriteParameterById(Id("ParamX"), 5.0f);
  physics_->StepPhysics(model_, 1.0f / 60.0f);
  float dx = Particle(1).position.x - Particle(0).position.x;
  EXPECT_NE(0.0f, dx);
  EXPECT_EQ(dx * 1.0f, Angle());
}

TEST_F(PhysicsTest, FrameTimeZeroKeepsVelocities) {
  Load(Strand());
  model_->WriteParameterById(Id("ParamX"), 5.0f);
  for (int frame = 0; frame < 5; ++frame) physics_->StepPhysics(model_, 1.0f / 60.0f);
  CubismVec2 velocity = Particle(1).velocity;
  physics_->StepPhysics(model_, 0.0f);
  // Exact equality is meant: the velocity must be left untouched, not recomputed to something
  // close.
  EXPECT_EQ(velocity, Particle(1).velocity);
  CubismVec2 link = Particle(1).position - Particle(0).position;
  EXPECT_NEAR(10.0f, std::sqrt(link.x * link.x + link.y * link.y), 1e-5);
}

TEST_F(PhysicsTest, UnknownTypesMissingParametersAndEmptySettingsAreSkipped) {
  Strand unknown;
  unknown.outputType = "Rotation";
  Load(unknown);
  model_->WriteParameterById(Id("ParamAngle"), 3.0f);
  physics_->StepPhysics(model_, 1.0f / 60.0f);
  EXPECT_EQ(3.0f, Angle());
  // Inputs and outputs of parameters the model lacks; a setting without
  // vertices; counts that disagree with the arrays.
  std::string text = R"({"Meta": {"PhysicsSettingCount": 5, "TotalInputCount": -3, "TotalOutputCount": 0, "VertexCount": 1},
    "PhysicsSettings": [
      {"Input": [{"Source": {"Id": "Missing"}, "Weight": 100, "Type": "X"}], "Output": [], "Vertices": []},
      {"Input": [{"Source": {"Id": "Missing"}, "Weight": 100, "Type": "X"}],
       "Output": [{"Destination": {"Id": "AlsoMissing"}, "VertexIndex": 1, "Scale": 1, "Weight": 100, "Type": "X"}],
       "Vertices": [{"Radius": 0}, {"Radius": 0, "Delay": 1, "Mobility": 1}],
       "Normalization": {"Position": {"Minimum": -1, "Maximum": 1}}}]})";
  DeleteFrameworkObject(physics_);
  physics_ = D_CubismPhysics::FromPhysicsJson(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  ASSERT_NE(nullptr, physics_);
  // Sizes follow the arrays, not Meta: two settings rather than 5, and 0 + 2 vertices rather than
  // 1.
  EXPECT_EQ(2, physics_->store->settings.count());
  EXPECT_EQ(2, physics_->store->particles.count());
  for (int frame = 0; frame < 3; ++frame) physics_->StepPhysics(model_, 1.0f / 60.0f);
  // Radius 0 collapses the link to zero length, where normalising it would divide 0 by 0.
  EXPECT_FALSE(std::isnan(Particle(1).position.y)) << "a particle on its predecessor hangs along gravity";
  // Looking up the missing ids must not enlarge the model's own three parameters.
  EXPECT_EQ(3, model_->CountParameters());
}

}  // namespace

}  // namespace live2dphysicstest
