// Model physics on Bullet: the conversions and rules of the glue against
// formulas, and whole models stepped through the model core against a Bullet
// world that the test builds and steps directly with the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvModelBackend.h"
#include "KvModelPhysicsBullet.h"
#include "BulletDirectWorld.h"
#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;

// Compares the physics glue with two references: written-out formulas for the matrix, angle and
// filter conversions, and a Bullet world driven directly for whole models. A model test builds a
// description, loads it through the model core, adds the same bodies and joints to the direct
// world in the same order, and steps both by the same time. Body and joint indices therefore mean
// the same thing on both sides. Poses are compared as Bullet transforms or as the frames' world
// matrices, which hold the transpose. Further tests read the Bullet objects to check limits,
// springs, resets and release.
constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;

// ---------------------------------------------------------------- formulas

TEST(PhysicsConversion, MatrixToTransformAndBackIsACopy) {
  const float angles[][3] = {{0, 0, 0}, {0.3f, -1.2f, 2.5f}, {3.0f, 0.7f, -0.4f}};
  const float origins[][3] = {{0, 0, 0}, {1.5f, -2, 7}, {-100, 0.25f, 3}};
  for (int c = 0; c < 3; c++) {
    // A row-vector rotation from the test's own double rotations.
    const double a[3] = {angles[c][0], angles[c][1], angles[c][2]};
    Matrix4D r = mv1test::EulerD(a, KV_ROTATE_XYZ);
    Matrix4F m;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) m.m[i][j] = float(r.m[i][j]);
    // In the row-vector layout the translation is row 3, so the origin goes there and not into the
    // last column.
    m.m[3][0] = origins[c][0];
    m.m[3][1] = origins[c][1];
    m.m[3][2] = origins[c][2];
    btTransform t = PhysicsTransform_FromMatrix(m);
    for (int i = 0; i < 3; i++) {
      // Bullet multiplies column vectors, so its basis is the transpose of the matrix's upper 3x3.
      // The comparison is exact because the conversion should only move floats, never calculate
      // with them.
      for (int j = 0; j < 3; j++) EXPECT_EQ(t.getBasis()[i][j], m.m[j][i]) << c;
      EXPECT_EQ(t.getOrigin()[i], m.m[3][i]) << c;
    }
    // A btTransform has no place for the fourth column, so comparing all 16 elements also checks
    // that the way back fills that column in again.
    Matrix4F back = PhysicsTransform_ToMatrix(t);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_EQ(back.m[i][j], m.m[i][j]) << c << " " << i << j;
  }
}

TEST(PhysicsConversion, EulerAnglesTurnAboutXThenYThenZ) {
  const float angles[][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0.3f, -1.1f, 2.0f}, {-2.9f, 1.4f, -0.2f}};
  for (const auto& a : angles) {
    const double cx = std::cos(a[0]), sx = std::sin(a[0]), cy = std::cos(a[1]), sy = std::sin(a[1]);
    const double cz = std::cos(a[2]), sz = std::sin(a[2]);
    // This is Rz * Ry * Rx written out for column vectors, so the turn about X acts first. For
    // {0.5, 0, 0} the first row is 1, 0, 0 and the second is 0, cos 0.5, -sin 0.5.
    const double expected[3][3] = {{cy * cz, sy * sx * cz - cx * sz, sy * cx * cz + sx * sz},
                                   {cy * sz, sy * sx * sz + cx * cz, sy * cx * sz - sx * cz},
                                   {-sy, cy * sx, cy * cx}};
    btMatrix3x3 basis = PhysicsBasis_FromEuler(Vector3F{a[0], a[1], a[2]});
    btMatrix3x3 bullet;
    bullet.setEulerZYX(a[0], a[1], a[2]);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // The formula is worked out in double, so the float basis only has to come near it;
        // against Bullet's own setEulerZYX it has to match exactly.
        EXPECT_NEAR(basis[i][j], expected[i][j], 1e-6);
        EXPECT_EQ(basis[i][j], bullet[i][j]);
      }
  }
}

TEST(PhysicsConversion, AngleLimitsAndFilterGroups) {
  // An angle beyond pi on either side moves by whole turns into the range from -pi to pi, and both
  // ends stay as they are. 4 becomes about -2.283; 10 first drops to about 3.717, which is still
  // above pi, and then to about -2.566.
  struct {
    float in, out;
  } angles[] = {{4.0f, 4.0f - kTwoPiF}, {-4.0f, -4.0f + kTwoPiF}, {kPiF, kPiF}, {-kPiF, -kPiF},
                {1.0f, 1.0f},           {10.0f, std::fmod(10.0f, kTwoPiF) - kTwoPiF}};
  for (const auto& c : angles) EXPECT_EQ(PhysicsAngle_Normalise(c.in), c.out) << c.in;
  // The filter is one bit shifted by the group number and cut to signed 16 bits. Group 3 gives 8,
  // group 15 gives the sign bit, and group 16 falls off the end and gives 0. Group 35 gives 8
  // again, as a shift count taken modulo 32 does.
  struct {
    int group;
    int filter;
  } groups[] = {{0, 1}, {3, 8}, {15, int16_t(0x8000)}, {16, 0}, {35, 8}};
  for (const auto& c : groups) EXPECT_EQ(PhysicsFilterGroup(c.group), c.filter) << c.group;
}

// ---------------------------------------------------------------- models and the direct world

btTransform Translation(float x, float y, float z) { return btTransform(btMatrix3x3::getIdentity(), btVector3(x, y, z)); }

// The frame's float world matrix against a Bullet transform (row vectors:
// the 3x4 slot holds the transpose of the upper 3 columns).
void ExpectFrameNear(const ModelFrame& frame, const btTransform& t, double tolerance, const std::string& what) {
  // Swapping the indices puts the translation, row 3 of the full matrix, into column 3 of the
  // frame's matrix.
  Matrix4F m = PhysicsTransform_ToMatrix(t);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_NEAR(frame.WorldMatrix.F.m[r][c], m.m[c][r], tolerance) << what << " " << r << c;
}

void ExpectTransformNear(const btTransform& a, const btTransform& b, double tolerance, const std::string& what) {
  // The tolerance applies to each element separately, and a tolerance of 0 asks for equal values.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_NEAR(a.getBasis()[i][j], b.getBasis()[i][j], tolerance) << what;
    EXPECT_NEAR(a.getOrigin()[i], b.getOrigin()[i], tolerance) << what;
  }
}

// ---------------------------------------------------------------- models

class ModelPhysics : public mv1test::Mv1Env {
 protected:
  // A root frame and one frame per body position; bodies sit on frames 1..n.
  static mv1w::Model WithFrames(const std::vector<mv1w::V3>& at) {
    // Position i goes to frame i + 1, directly under the root, so a body meant for at[0] has to
    // name frame 1.
    mv1w::Model m;
    m.frames.resize(at.size() + 1);
    m.frames[0].name = "root";
    for (size_t i = 0; i < at.size(); i++) {
      m.frames[i + 1].name = "f" + std::to_string(i);
      m.frames[i + 1].parent = 0;
      m.frames[i + 1].translate = at[i];
    }
    m.physics = true;
    return m;
  }
  int Load(const mv1w::Model& m) {
    int base = Read(m);
    if (base < 0) return -1;
    return MakeModelOf(base);
  }
};

// A ball over a kinematic floor, another ball bound to its frame.
mv1w::Model BallsModel() {
  mv1w::Model m;
  m.frames.resize(4);
  m.frames[0].name = "root";
  // The floor's box reaches 0.5 above and below its centre at y = -0.5, which puts its top at y =
  // 0.
  const mv1w::V3 at[3] = {V(0, -0.5f, 0), V(0, 5, 0), V(3, 5, 0)};
  for (int i = 1; i < 4; i++) {
    m.frames[i].name = "f" + std::to_string(i);
    m.frames[i].parent = 0;
    m.frames[i].translate = at[i - 1];
  }
  m.physics = true;
  m.gravity = -9.8f;
  mv1w::Body floor;
  floor.name = "floor";
  floor.frame = 1;
  floor.shape = 1;
  floor.size = V(10, 0.5f, 10);
  floor.mode = 0;
  floor.mask = 0xFFFF;
  floor.friction = 0.5f;
  mv1w::Body ball;
  ball.name = "ball";
  ball.frame = 2;
  ball.shape = 0;
  ball.size = V(0.5f, 0, 0);
  // The offset and rotation set the body apart from its frame, so writing back the body's pose
  // without undoing them would give a wrong frame. The ball's centre starts at 5 + 0.25 = 5.25.
  ball.position = V(0, 0.25f, 0);
  ball.rotation = V(0.2f, 0.1f, 0);
  ball.mode = 1;
  ball.mass = 2;
  ball.mask = 0xFFFF;
  ball.group = 1;
  ball.friction = 0.5f;
  mv1w::Body bound = ball;
  bound.name = "bound";
  bound.frame = 3;
  bound.group = 2;
  // This ball still moves under physics, but its frame must not follow it; otherwise it differs
  // from the first ball only in name, frame and group.
  bound.frameBound = 1;
  m.bodies = {floor, ball, bound};
  return m;
}

TEST_F(ModelPhysics, StepsFollowKinematicBodiesAndWriteBackMovingOnes) {
  mv1w::Model desc = BallsModel();
  int model = Load(desc);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  ASSERT_NE(m->PhysicsWorld.DynamicsWorld, nullptr);

  mv1test::DirectWorld direct(-9.8f);
  const btTransform frames[3] = {Translation(0, -0.5f, 0), Translation(0, 5, 0), Translation(3, 5, 0)};
  // The bodies go in by the order of the description, because the comparisons below use the same
  // index for both worlds.
  for (int i = 0; i < 3; i++) direct.Add(desc.bodies[i], frames[i]);

  // The elapsed times of the Part's table: 0.1 s is one 1/60 step, 1/120 s
  // a 1/120 step, 0 no step at all.
  const float times[] = {0.1f, 1.0f / 120, 0.1f, 0.0f, 1.0f / 60, 0.05f};
  for (float seconds : times) {
    // Copied by value, since getWorldTransform returns a reference that would show the pose after
    // the step.
    const btTransform before = m->PhysicsBodies[1].Object.RigidBody->getWorldTransform();
    ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, seconds * 1000, 0), 0);
    // Repeats the trip through milliseconds with its roundings, so that the direct world steps by
    // the same float. Passing seconds itself could differ in the last bit and make the two worlds
    // drift apart.
    const float passed = float(double(seconds * 1000) / 1000.0);
    if (passed > 0) direct.Step(passed);
    const std::string what = "after " + std::to_string(seconds);
    ExpectTransformNear(m->PhysicsBodies[1].Object.RigidBody->getWorldTransform(),
                        direct.bodies[1]->getWorldTransform(), 1e-6, what);
    ExpectTransformNear(m->PhysicsBodies[2].Object.RigidBody->getWorldTransform(),
                        direct.bodies[2]->getWorldTransform(), 1e-6, what);
    if (passed == 0) ExpectTransformNear(before, m->PhysicsBodies[1].Object.RigidBody->getWorldTransform(), 0, what);
    // The moving ball's frame is W . L^-1; the floor and the bound ball keep
    // their frames.
    ExpectFrameNear(m->Frames[2], direct.FrameOf(1), 1e-5, what);
    // With a tolerance of 0, even a write-back of a nearly equal pose to these two frames would
    // fail.
    ExpectFrameNear(m->Frames[1], frames[0], 0, what);
    ExpectFrameNear(m->Frames[3], frames[2], 0, what);
  }
  // The bound ball fell under physics all the same.
  EXPECT_LT(m->PhysicsBodies[2].Object.RigidBody->getWorldTransform().getOrigin().y(), 5.25f - 0.01f);
}

TEST_F(ModelPhysics, OneStepIsAtMostOneSixtiethOfASecond) {
  // Free fall from rest: after one step of h the velocity is g h (the
  // additional damping only touches bodies slower than 0.1).
  mv1w::Model desc = BallsModel();
  desc.bodies.resize(2);
  desc.bodies[1].mask = 0;  // nothing to hit
  struct {
    float seconds, h;
  } cases[] = {{0.1f, 0.016666668f}, {1.0f / 120, 1.0f / 120}, {1.0f / 60, 0.016666668f}};
  for (const auto& c : cases) {
    // Each case loads its own model so that the fall starts from rest; another step in the same
    // world would add to the speed already gained.
    int model = Load(desc);
    ASSERT_GE(model, 0);
    ModelHandleData* m = Model(model);
    ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, c.seconds * 1000, 0), 0);
    const btVector3 v = m->PhysicsBodies[1].Object.RigidBody->getLinearVelocity();
    // For 0.1 s the expected speed is -9.8 * 0.016666668, about -0.163. Had the whole 0.1 s been
    // simulated it would be about -0.98.
    EXPECT_NEAR(v.y(), -9.8 * c.h, 1e-5) << c.seconds;
    ASSERT_EQ(MV1_DeleteModel(model), 0);
  }
}

TEST_F(ModelPhysics, JointsSpringsLimitsAndGroupsAreSetAsDescribed) {
  mv1w::Model desc = WithFrames({V(0, 1, 0), V(0, 2, 0)});
  mv1w::Body a;
  a.name = "a";
  a.frame = 1;
  a.shape = 1;
  a.size = V(0.5f, 0.5f, 0.5f);
  a.mode = 0;
  a.group = 3;
  a.mask = 0xFFF0;
  mv1w::Body b = a;
  b.name = "b";
  b.frame = 2;
  b.shape = 2;
  b.size = V(0.2f, 0.6f, 0);
  b.mode = 1;
  b.group = 16;
  desc.bodies = {a, b};
  mv1w::Joint j;
  j.name = "j";
  j.a = 0;
  j.b = 1;
  j.position = V(0, 1.5f, 0);
  j.rotation = V(0.1f, 0.2f, 0.3f);
  // The X limits lie beyond pi and must be wrapped, the Y limits lie exactly on it and must stay,
  // and the Z limits are ordinary ones.
  j.angularLower = V(-4.0f, -kPiF, -1);
  j.angularUpper = V(4.0f, kPiF, 1);
  j.linearSpring = V(0, 5, 0);
  j.angularSpring = V(0, 0, 2);
  desc.joints = {j};
  int model = Load(desc);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);

  EXPECT_EQ(m->PhysicsBodies[0].Object.RigidBody->getBroadphaseHandle()->m_collisionFilterGroup, 8);
  // As a signed 16-bit number 0xFFF0 is -16; without the cast the expected value would be 65520.
  EXPECT_EQ(m->PhysicsBodies[0].Object.RigidBody->getBroadphaseHandle()->m_collisionFilterMask, int16_t(0xFFF0));
  EXPECT_EQ(m->PhysicsBodies[1].Object.RigidBody->getBroadphaseHandle()->m_collisionFilterGroup, 0);
  EXPECT_TRUE(m->PhysicsBodies[0].Object.RigidBody->isKinematicObject());
  EXPECT_FALSE(m->PhysicsBodies[1].Object.RigidBody->isKinematicObject());

  btGeneric6DofSpringConstraint* c = m->PhysicsJoints[0].Object.Constraint;
  ASSERT_NE(c, nullptr);
  btVector3 lower, upper;
  c->getAngularLowerLimit(lower);
  c->getAngularUpperLimit(upper);
  // After wrapping, the lower limit is about 2.283 and the upper about -2.283. Bullet treats an
  // axis whose lower limit is above its upper one as free, so the wrap changes what the joint
  // does, not just its numbers.
  EXPECT_EQ(lower.x(), -4.0f + kTwoPiF);
  EXPECT_EQ(upper.x(), 4.0f - kTwoPiF);
  EXPECT_EQ(lower.y(), -kPiF);
  EXPECT_EQ(upper.y(), kPiF);
  // Indices 0 to 2 are the linear axes and 3 to 5 the angular ones. A linear spring is on only
  // where its stiffness is not zero, here Y alone, while the angular springs are on even with a
  // stiffness of 0.
  const bool enabled[6] = {false, true, false, true, true, true};
  const float stiffness[6] = {0, 5, 0, 0, 0, 2};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(c->isSpringEnabled(i), enabled[i]) << i;
    if (enabled[i]) {
      EXPECT_EQ(c->getStiffness(i), stiffness[i]) << i;
    }
  }
  // The joint frames meet at the joint's world placement.
  btMatrix3x3 basis;
  basis.setEulerZYX(0.1f, 0.2f, 0.3f);
  const btTransform at(basis, btVector3(0, 1.5f, 0));
  // A body's world pose times its frame offset gives the joint's place in the world. Both bodies
  // must lead to the same place, or the constraint would pull them together at the first step.
  ExpectTransformNear(m->PhysicsBodies[0].Object.RigidBody->getWorldTransform() * c->getFrameOffsetA(), at, 1e-6, "A");
  ExpectTransformNear(m->PhysicsBodies[1].Object.RigidBody->getWorldTransform() * c->getFrameOffsetB(), at, 1e-6, "B");

  // Gravity reaches the world.
  ASSERT_EQ(MV1_SetPhysicsWorldGravity(model, Vector3F{1, -2, 3}), 0);
  const btVector3 g = m->PhysicsWorld.DynamicsWorld->getGravity();
  EXPECT_EQ(g, btVector3(1, -2, 3));
}

TEST_F(ModelPhysics, AResetPlacesBodiesAtRestAndTheNextStepFollowsFirst) {
  mv1w::Model desc = BallsModel();
  int model = Load(desc);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  // These steps give the ball a speed, so that the zero velocities checked after the reset mean
  // something.
  for (int i = 0; i < 10; i++) ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, 1000.0f / 60, 0), 0);
  btRigidBody* ball = m->PhysicsBodies[1].Object.RigidBody;
  btRigidBody* floor = m->PhysicsBodies[0].Object.RigidBody;
  EXPECT_LT(ball->getLinearVelocity().y(), 0);

  // The model moves: the reset puts every body on the current frames, at rest.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{10, 0, 0}), 0);
  ASSERT_EQ(MV1_ResetPhysicsState(model), 0);
  // The flag stays set until the next step, which uses it to bring the kinematic bodies up to date
  // first and then clears it.
  EXPECT_EQ(m->PhysicsResetFlag, 1);
  btMatrix3x3 basis;
  basis.setEulerZYX(0.2f, 0.1f, 0);
  // The frame now stands at (10, 5, 0) and the body's own offset is applied inside it, so the ball
  // belongs at (10, 5.25, 0), turned by its described rotation.
  ExpectTransformNear(ball->getWorldTransform(), Translation(10, 5, 0) * btTransform(basis, btVector3(0, 0.25f, 0)),
                      1e-5, "ball");
  EXPECT_EQ(ball->getLinearVelocity(), btVector3(0, 0, 0));
  EXPECT_EQ(ball->getAngularVelocity(), btVector3(0, 0, 0));
  ExpectTransformNear(floor->getWorldTransform(), Translation(10, -0.5f, 0), 1e-5, "floor");

  // Moved again before the step: the step first brings the kinematic floor
  // to the pose of now, and Bullet reads it at the start of the step.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{20, 0, 0}), 0);
  ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, 1000.0f / 60, 0), 0);
  EXPECT_EQ(m->PhysicsResetFlag, 0);
  ExpectTransformNear(floor->getWorldTransform(), Translation(20, -0.5f, 0), 1e-5, "floor after the step");

  // Without a reset the step sees the pose of the previous call.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{30, 0, 0}), 0);
  ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, 1000.0f / 60, 0), 0);
  // The model is at 30 by now, but the floor still stands at 20, the pose that the call before
  // this one left.
  ExpectTransformNear(floor->getWorldTransform(), Translation(20, -0.5f, 0), 1e-5, "floor a step late");
}

TEST_F(ModelPhysics, UnknownShapesAreLeftOutWithTheirJointsAndReleaseIsOnce) {
  mv1w::Model desc = WithFrames({V(0, 1, 0), V(0, 2, 0), V(0, 3, 0)});
  mv1w::Body a;
  a.name = "a";
  a.frame = 1;
  a.shape = 0;
  a.size = V(0.5f, 0, 0);
  a.mode = 1;
  mv1w::Body odd = a;
  odd.name = "odd";
  odd.frame = 2;
  // The bodies used elsewhere here have shapes 0, 1 and 2; 7 is none of them, so no rigid body can
  // be made.
  odd.shape = 7;
  mv1w::Body c = a;
  c.name = "c";
  c.frame = 3;
  desc.bodies = {a, odd, c};
  mv1w::Joint j1, j2;
  j1.name = "to odd";
  j1.a = 0;
  j1.b = 1;
  j2.name = "a-c";
  j2.a = 0;
  j2.b = 2;
  desc.joints = {j1, j2};
  int model = Load(desc);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  // The skipped body keeps its slot in the array, so the joint from 0 to 2 still finds the right
  // bodies.
  EXPECT_EQ(m->PhysicsBodies[1].Object.Skipped, 1);
  EXPECT_EQ(m->PhysicsBodies[1].Object.RigidBody, nullptr);
  EXPECT_EQ(m->PhysicsJoints[0].Object.Skipped, 1);
  EXPECT_EQ(m->PhysicsJoints[1].Object.Skipped, 0);
  // Of three bodies and two joints, the odd body and the joint that names it are missing from the
  // world.
  EXPECT_EQ(m->PhysicsWorld.DynamicsWorld->getNumCollisionObjects(), 2);
  EXPECT_EQ(m->PhysicsWorld.DynamicsWorld->getNumConstraints(), 1);
  ModelFrame before = m->Frames[2];
  for (int i = 0; i < 3; i++) ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, 16, 0), 0);
  // No rigid body drives frame 2, so its matrix must be the same byte for byte after three steps.
  EXPECT_EQ(std::memcmp(&before.WorldMatrix, &m->Frames[2].WorldMatrix, sizeof(before.WorldMatrix)), 0);
  ASSERT_EQ(MV1_ResetPhysicsState(model), 0);

  // A release clears every pointer; a second one deletes nothing, and so
  // does the model's deletion after it.
  EXPECT_EQ(ModelPhysics_ReleaseForModel(m), 0);
  EXPECT_EQ(m->PhysicsWorld.DynamicsWorld, nullptr);
  EXPECT_EQ(m->PhysicsWorld.CollisionConfiguration, nullptr);
  EXPECT_EQ(m->PhysicsBodies[0].Object.Shape, nullptr);
  EXPECT_EQ(m->PhysicsJoints[1].Object.Constraint, nullptr);
  EXPECT_EQ(ModelPhysics_ReleaseForModel(m), 0);
  // The glue's release for a whole model answers 0 again, but the world's own release answers -1
  // when there is no world left to delete. It is tried on a copy, leaving the model's struct
  // alone.
  ModelPhysicsWorld released = m->PhysicsWorld;
  EXPECT_EQ(ModelPhysicsWorld_Release(&released), -1);
  // Stepping, resetting and gravity on a released world do nothing.
  EXPECT_EQ(MV1_CalculatePhysicsWithMode(model, 16, 0), 0);
  EXPECT_EQ(MV1_SetPhysicsWorldGravity(model, Vector3F{0, 1, 0}), 0);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

// ---------------------------------------------------------------- a ragdoll

// A chain of capsules and boxes on 6-DOF spring joints above a kinematic
// floor box on the root frame; the chain leans so that it tips as it lands.
mv1w::Model RagdollModel() {
  mv1w::Model m;
  const int links = 6;
  m.frames.resize(links + 1);
  m.frames[0].name = "root";
  for (int i = 0; i < links; i++) {
    m.frames[i + 1].name = "link" + std::to_string(i);
    m.frames[i + 1].parent = 0;
    // Each link stands 0.3 further along X, 0.7 higher and 0.1 further along Z than the last, so
    // link 5 starts at (1.5, 7.5, 0.5).
    m.frames[i + 1].translate = V(0.3f * float(i), 4.0f + 0.7f * float(i), 0.1f * float(i));
  }
  m.physics = true;
  m.gravity = -9.8f;
  mv1w::Body floor;
  floor.name = "floor";
  floor.frame = 0;
  floor.shape = 1;
  floor.size = V(20, 0.5f, 20);
  floor.position = V(0, -0.5f, 0);
  floor.mode = 0;
  floor.group = 0;
  floor.mask = 0xFFFF;
  floor.friction = 0.6f;
  m.bodies.push_back(floor);
  for (int i = 0; i < links; i++) {
    mv1w::Body b;
    b.name = "b" + std::to_string(i);
    b.frame = i + 1;
    b.shape = i % 2 == 0 ? 2 : 1;
    b.size = i % 2 == 0 ? V(0.2f, 0.3f, 0) : V(0.2f, 0.3f, 0.15f);
    b.rotation = V(0.05f * float(i), 0, 0.4f);
    // The last link uses mode 2 and the others mode 1, so both modes are compared with the direct
    // world.
    b.mode = i == links - 1 ? 2 : 1;
    b.mass = 1.0f + 0.25f * float(i);
    b.linearDamping = 0.1f;
    b.angularDamping = 0.2f;
    b.restitution = 0.1f;
    b.friction = 0.5f;
    b.group = 1;
    // Bit 0 is the filter of group 0, the floor's. The links are in group 1, whose filter is 2, so
    // they pass through each other and only the joints hold the chain together.
    b.mask = 0x0001;  // the floor only
    m.bodies.push_back(b);
  }
  for (int i = 0; i + 1 < links; i++) {
    mv1w::Joint j;
    j.name = "j" + std::to_string(i);
    // Body 0 is the floor, so link i is body i + 1 and the joint ties it to body i + 2. Six links
    // give five joints.
    j.a = i + 1;
    j.b = i + 2;
    // Halfway between the two links' frames: for i = 0 they stand at y = 4 and 4.7, and the joint
    // at 4.35.
    j.position = V(0.3f * float(i) + 0.15f, 4.35f + 0.7f * float(i), 0.1f * float(i) + 0.05f);
    j.rotation = V(0, 0.1f * float(i), 0);
    j.angularLower = V(-0.6f, -0.3f, -0.8f);
    j.angularUpper = V(0.6f, 0.3f, 0.8f);
    j.linearSpring = i == 2 ? V(50, 0, 0) : V(0, 0, 0);
    j.angularSpring = V(20, 10, 5);
    m.joints.push_back(j);
  }
  return m;
}

TEST_F(ModelPhysics, ARagdollFallsAndLandsAsBulletDrivenDirectlyDoes) {
  mv1w::Model desc = RagdollModel();
  int model = Load(desc);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);

  mv1test::DirectWorld direct(-9.8f);
  direct.Add(desc.bodies[0], Translation(0, 0, 0));
  for (size_t i = 1; i < desc.bodies.size(); i++) {
    // The links' parent is the root, which stays at the origin, so a frame's translation is also
    // its place in the world.
    const mv1w::V3& t = desc.frames[desc.bodies[i].frame].translate;
    direct.Add(desc.bodies[i], Translation(t.x, t.y, t.z));
  }
  for (const mv1w::Joint& j : desc.joints) direct.Join(j);

  const float milliseconds = 1000.0f / 60;
  const float seconds = float(double(milliseconds) / 1000.0);
  std::vector<std::string> ours, theirs;
  const int links = int(desc.bodies.size()) - 1;
  // 300 steps of 1/60 s make five seconds, time enough for the chain to fall and settle.
  for (int step = 1; step <= 300; step++) {
    ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, milliseconds, 0), 0);
    direct.Step(seconds);
    for (int i = 1; i <= links; i++) {
      ExpectFrameNear(m->Frames[desc.bodies[i].frame], direct.FrameOf(i), 1e-5,
                      "step " + std::to_string(step) + " link " + std::to_string(i));
    }
    // Once the worlds differ, later steps would mostly repeat the failure for every link, so the
    // test ends at the first bad step.
    if (HasFailure()) return;
    if (step % 30 == 0) {
      std::vector<btVector3> a, b;
      for (int i = 1; i <= links; i++) {
        const ModelFrame& f = m->Frames[desc.bodies[i].frame];
        // Column 3 of the frame's matrix holds the translation, the counterpart of the Bullet
        // origin read on the next line.
        a.emplace_back(f.WorldMatrix.F.m[0][3], f.WorldMatrix.F.m[1][3], f.WorldMatrix.F.m[2][3]);
        b.push_back(direct.FrameOf(i).getOrigin());
      }
      ours.push_back(mv1test::ChainLine(step, a));
      theirs.push_back(mv1test::ChainLine(step, b));
      std::printf("%s\n", ours.back().c_str());
    }
  }
  EXPECT_EQ(ours, theirs);
  // Settled: every link rests on the floor (top at y = 0), near its shape's
  // size above it, and slowly.
  for (int i = 1; i <= links; i++) {
    const btRigidBody* body = m->PhysicsBodies[i].Object.RigidBody;
    EXPECT_GT(body->getWorldTransform().getOrigin().y(), 0.0f) << i;
    EXPECT_LT(body->getWorldTransform().getOrigin().y(), 0.6f) << i;
    EXPECT_LT(body->getLinearVelocity().length(), 0.5f) << i;
  }
}

}  // namespace
