// The load-time physics of the motion baking: on hand-built bake records
// (warm-up, key gate, blends, bone-driven bodies, name words, release), and
// through the PMX reader against a Bullet world the test builds and steps
// itself with the same bodies, joints, calls and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BulletDirectWorld.h"
#include "KvModelLoaderPmx.h"
#include "KvModelPhysicsBullet.h"
#include "PmxTestModels.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"
#include "VmdTestWriter.h"

namespace {

constexpr float kBakeTestFrame = 0.016666668f;

Matrix4F BakeTestTranslation(float x, float y, float z) {
  Matrix4F m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

// A rotation by angle a about z, at a place (row-vector form).
Matrix4F BakeTestTurnZ(float a, float x, float y, float z) {
  Matrix4F m = BakeTestTranslation(x, y, z);
  m.m[0][0] = std::cos(a), m.m[0][1] = std::sin(a);
  m.m[1][0] = -std::sin(a), m.m[1][1] = std::cos(a);
  return m;
}

// Row-vector product and rigid inverse, in double.
Matrix4F BakeTestProduct(const Matrix4F& a, const Matrix4F& b) {
  Matrix4F out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(a.m[r][k]) * double(b.m[k][c]);
      out.m[r][c] = float(s);
    }
  return out;
}
Matrix4F BakeTestRigidInverse(const Matrix4F& m) {
  Matrix4F out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[c][r];
  for (int c = 0; c < 3; ++c)
    out.m[3][c] = -(m.m[3][0] * out.m[0][c] + m.m[3][1] * out.m[1][c] + m.m[3][2] * out.m[2][c]);
  out.m[3][3] = 1;
  return out;
}
Matrix4F BakeTestFromTransform(const btTransform& t) {
  Matrix4F m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = t.getBasis()[c][r];
  m.m[3][0] = t.getOrigin().x(), m.m[3][1] = t.getOrigin().y(), m.m[3][2] = t.getOrigin().z();
  m.m[3][3] = 1;
  return m;
}
btTransform BakeTestToTransform(const Matrix4F& m) {
  btMatrix3x3 basis(m.m[0][0], m.m[1][0], m.m[2][0], m.m[0][1], m.m[1][1], m.m[2][1], m.m[0][2], m.m[1][2],
                    m.m[2][2]);
  return btTransform(basis, btVector3(m.m[3][0], m.m[3][1], m.m[3][2]));
}

void ExpectBakeMatrixNear(const Matrix4F& got, const Matrix4F& want, double tolerance, const std::string& what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      ASSERT_NEAR(got.m[r][c], want.m[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

bool BakeMatrixIsFilledWith(const Matrix4F& m, float v) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m.m[r][c] != v) return false;
  return true;
}

// ------------------------------------------------------------ hand-built records

class BakeRecords : public readmodeltest::ReadModelTest {
 protected:
  static constexpr int kSamples = 8;
  static constexpr float kUnwritten = 7.0f;

  // A bone at a world matrix under a parent bone (or none).
  int Bone(const char16_t* name, const Matrix4F& world, int parent = -1) {
    ReadModelFrame* frame = ReadModel_NewFrameW(model(), name, parent < 0 ? nullptr : frames_[parent]);
    frames_.push_back(frame);
    bones_.emplace_back();
    worlds_.push_back(world);
    return static_cast<int>(frames_.size()) - 1;
  }
  // A body on a bone: shape 0 sphere of radius 0.5 unless told otherwise.
  int Body(const char16_t* name, int bone, uint8_t kind, Vector3F position, uint8_t shape = 0) {
    PmxFileRigidBody f{};
    std::u16string n(name);
    std::memcpy(f.Name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    f.Bone = bone;
    f.Group = 0;
    f.NoCollisionMask = 0;  // bodies of these records never collide
    f.Shape = shape;
    f.Size = Vector3F{0.5f, 0.5f, 0.5f};
    f.Position = position;
    f.Mass = 1;
    f.LinearDamping = 0.5f;
    f.AngularDamping = 0.5f;
    f.Friction = 0.5f;
    f.PhysicsMode = kind;
    fileBodies_.push_back(f);
    return static_cast<int>(fileBodies_.size()) - 1;
  }
  int Joint(int a, int b, Vector3F at) {
    PmxFileJoint j{};
    j.BodyA = a;
    j.BodyB = b;
    j.Position = at;
    j.RotateMin = Vector3F{-0.5f, -0.5f, -0.5f};
    j.RotateMax = Vector3F{0.5f, 0.5f, 0.5f};
    fileJoints_.push_back(j);
    return static_cast<int>(fileJoints_.size()) - 1;
  }
  // Links the records together and fills every sample with kUnwritten.
  void Build(float gravity, int frameCount = 9, int loop = 0) {
    for (size_t i = 0; i < bones_.size(); ++i) {
      PmxLoadBone& b = bones_[i];
      b.Frame = frames_[i];
      frames_[i]->LoaderData = &b;
      b.WorldMatrix = worlds_[i];
    }
    samples_.assign(bones_.size(), std::vector<Matrix4F>(kSamples));
    for (size_t i = 0; i < bones_.size(); ++i) bones_[i].PhysicsMatrixSamples = samples_[i].data();
    ClearSamples();
    bodies_.assign(fileBodies_.size(), PmxBakeBody{});
    for (size_t i = 0; i < bodies_.size(); ++i) {
      bodies_[i].FileBody = &fileBodies_[i];
      bodies_[i].Bone = &bones_[fileBodies_[i].Bone];
      bodies_[i].Centre = centre_.count(static_cast<int>(i)) ? 1 : 0;
    }
    joints_.assign(fileJoints_.size(), PmxBakeJoint{});
    for (size_t i = 0; i < joints_.size(); ++i) joints_[i].FileJoint = &fileJoints_[i];
    physics_ = PmxBakePhysics{};
    physics_.Gravity = Vector3F{0, gravity, 0};
    physics_.FrameCount = frameCount;
    physics_.Loop = loop;
    physics_.PassCount = loop ? 3 : 1;
    physics_.BodyCount = static_cast<int32_t>(bodies_.size());
    physics_.Bodies = bodies_.data();
    physics_.JointCount = static_cast<int32_t>(joints_.size());
    physics_.Joints = joints_.data();
  }
  void ClearSamples() {
    for (auto& s : samples_)
      for (Matrix4F& m : s)
        for (auto& row : m.m)
          for (float& v : row) v = kUnwritten;
  }
  void TearDown() override {
    PmxBakePhysics_Release(&physics_);
    MV1_ClearNoPhysicsBodyNames();
    MV1_SetLoadModelNoPhysicsNameMode(0);
    ReadModelTest::TearDown();
  }

  std::vector<ReadModelFrame*> frames_;
  std::vector<PmxLoadBone> bones_;
  std::vector<Matrix4F> worlds_;
  std::vector<std::vector<Matrix4F>> samples_;
  std::vector<PmxFileRigidBody> fileBodies_;
  std::vector<PmxFileJoint> fileJoints_;
  std::vector<PmxBakeBody> bodies_;
  std::vector<PmxBakeJoint> joints_;
  std::map<int, int> centre_;
  PmxBakePhysics physics_{};
};

TEST_F(BakeRecords, APmxBodyIsPlacedRelativeToItsBoneAtSetUp) {
  Bone(u"b", BakeTestTranslation(0, 8, 0));
  Body(u"body", 0, 1, Vector3F{0, 10, 0});
  Build(0);
  PmxBakePhysics_Setup(&physics_, 0);
  const btVector3 local = PhysicsLocal(&bodies_[0].Object).getOrigin();
  EXPECT_EQ(local.x(), 0.0f);
  EXPECT_EQ(local.y(), 2.0f);
  EXPECT_EQ(local.z(), 0.0f);
  EXPECT_EQ(bodies_[0].Object.RigidBody->getWorldTransform().getOrigin().y(), 10.0f);
}

// The first call simulates 180 x d steps of (1/60)/d from the bind pose before
// the first sample; the same body in a world the test steps itself.
TEST_F(BakeRecords, TheFirstCallWarmsUpThreeSecondsInDSubsteps) {
  Bone(u"b", BakeTestTranslation(1, 2, 3));
  Body(u"body", 0, 1, Vector3F{1, 2.5f, 3});
  for (int d : {1, 2}) {
    SCOPED_TRACE(d);
    Build(-122.5f);
    PmxBakePhysics_Setup(&physics_, 0);
    PmxBakePhysics_Step(&physics_, 0, 0, 1, 0, d);

    mv1test::DirectWorld direct(-122.5f);
    mv1w::Body desc;
    desc.shape = 0, desc.size = {0.5f, 0.5f, 0.5f}, desc.position = {0, 0.5f, 0}, desc.mode = 1, desc.mass = 1;
    desc.linearDamping = desc.angularDamping = desc.friction = 0.5f;
    direct.Add(desc, BakeTestToTransform(worlds_[0]));
    const float dt = kBakeTestFrame / float(d);
    for (int s = 0; s < 180 * d; ++s) direct.world->stepSimulation(dt, 1, dt);
    const Matrix4F want = BakeTestFromTransform(direct.FrameOf(0));
    ExpectBakeMatrixNear(bones_[0].WorldMatrix, want, 1e-5, "bone");
    ExpectBakeMatrixNear(samples_[0][0], want, 1e-5, "sample 0");
    // It fell (the models' usual gravity, strong enough to leave the slow
    // speeds that the extra damping holds back).
    EXPECT_LT(bones_[0].WorldMatrix.m[3][1], 2.0f - 50.0f);
    EXPECT_EQ(bones_[0].PhysicsFlag, 1);
    ExpectBakeMatrixNear(bones_[0].PrePhysicsWorldMatrix, worlds_[0], 0, "pre-physics");
    PmxBakePhysics_Release(&physics_);
  }
}

// Which sample a call writes: the key gate.
TEST_F(BakeRecords, TheKeyGateWritesOneSampleOrNone) {
  struct Row {
    int loop, pass, frame, fullRate, noKey;
    int written;  // sample number, or -1
  } rows[] = {
      {0, 0, 2, 0, 0, 1},  {0, 0, 3, 0, 0, -1}, {0, 0, 6, 0, 0, 3},  {0, 0, 3, 1, 0, 3},
      {0, 0, 4, 1, 1, -1}, {0, 0, 1, 1, 0, 1},  {1, 0, 2, 1, 0, -1}, {1, 1, 2, 1, 0, -1},
      {1, 2, 2, 1, 0, 2},  {1, 2, 2, 0, 0, 1},  {1, 2, 5, 0, 0, -1},
  };
  Bone(u"b", BakeTestTranslation(0, 1, 0));
  Body(u"body", 0, 1, Vector3F{0, 1, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "loop " << row.loop << " pass " << row.pass << " frame " << row.frame
                                    << " full " << row.fullRate << " no-key " << row.noKey);
    Build(0, 9, row.loop);
    PmxBakePhysics_Setup(&physics_, 0);
    PmxBakePhysics_Step(&physics_, 0, 0, row.fullRate, 1, 1);  // warm-up, no sample
    ClearSamples();
    bones_[0].PhysicsFlag = 0;
    PmxBakePhysics_Step(&physics_, row.frame, row.pass, row.fullRate, row.noKey, 1);
    // Copy-back happens either way; without gravity the body stays put.
    EXPECT_EQ(bones_[0].PhysicsFlag, 1);
    for (int s = 0; s < kSamples; ++s) {
      if (s == row.written) ExpectBakeMatrixNear(samples_[0][s], worlds_[0], 1e-6, "written");
      else EXPECT_TRUE(BakeMatrixIsFilledWith(samples_[0][s], kUnwritten)) << s;
    }
    PmxBakePhysics_Release(&physics_);
  }
}

// A looping motion of N frames blends its last five frames towards sample 0
// by 1/6..5/6; under six frames there is no blend.
TEST_F(BakeRecords, ALoopBlendsItsLastFramesTowardsTheFirstSample) {
  Bone(u"b", BakeTestTranslation(0, 1, 0));
  Body(u"body", 0, 1, Vector3F{0, 1, 0});
  const Matrix4F first = BakeTestTurnZ(0.7f, 3, -2, 5);
  struct Row {
    int frames, frame;
    float t;
  } rows[] = {{8, 2, 0}, {8, 3, 1.0f / 6}, {8, 4, 2.0f / 6}, {8, 7, 5.0f / 6}, {6, 1, 1.0f / 6}, {5, 4, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.frames << " frames, frame " << row.frame);
    Build(0, row.frames, 1);
    PmxBakePhysics_Setup(&physics_, 0);
    PmxBakePhysics_Step(&physics_, 0, 0, 1, 0, 1);
    samples_[0][0] = first;
    PmxBakePhysics_Step(&physics_, row.frame, 2, 1, 0, 1);
    Matrix4F want = worlds_[0];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) want.m[r][c] += (first.m[r][c] - want.m[r][c]) * row.t;
    ExpectBakeMatrixNear(samples_[0][row.frame], want, 1e-5, "blend");
    PmxBakePhysics_Release(&physics_);
  }
}

// The physics-off weight mixes the motion's local matrix into the physics
// one: 1 gives the motion's, below 0.0001 pure physics.
TEST_F(BakeRecords, ThePhysicsOffWeightMixesInTheMotion) {
  const Matrix4F parentWorld = BakeTestTurnZ(0.3f, 0, 5, 0);
  Bone(u"parent", parentWorld);
  Bone(u"child", BakeTestProduct(BakeTestTranslation(0, -1, 0), parentWorld), 0);
  Body(u"body", 1, 1, Vector3F{0, 3.5f, 0});
  const Matrix4F motionWorld = BakeTestProduct(BakeTestTurnZ(-0.4f, 0, -1, 0), parentWorld);
  for (float w : {1.0f, 0.5f, 0.25f, 0.0001f, 0.00009f, 0.0f}) {
    SCOPED_TRACE(w);
    Build(0);
    PmxBakePhysics_Setup(&physics_, 0);
    PmxBakePhysics_Step(&physics_, 0, 0, 1, 0, 1);
    const Matrix4F physicsWorld = bones_[1].WorldMatrix;  // the body at rest where it began
    ExpectBakeMatrixNear(physicsWorld, worlds_[1], 1e-5, "at rest");
    // The motion moves the child; physics keeps it where the body is.
    bones_[1].WorldMatrix = motionWorld;
    bones_[1].PhysicsFlag = 0;
    bones_[1].PhysicsOffWeight = w;
    PmxBakePhysics_Step(&physics_, 1, 0, 1, 0, 1);
    ExpectBakeMatrixNear(bones_[1].PrePhysicsWorldMatrix, motionWorld, 0, "pre-physics");
    const Matrix4F inverse = BakeTestRigidInverse(parentWorld);
    const Matrix4F p = BakeTestProduct(physicsWorld, inverse);
    const Matrix4F a = BakeTestProduct(motionWorld, inverse);
    Matrix4F want = p;
    if (w >= 0.0001f)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) want.m[r][c] = p.m[r][c] + (a.m[r][c] - p.m[r][c]) * w;
    ExpectBakeMatrixNear(samples_[1][1], want, 1e-5, "sample");
    PmxBakePhysics_Release(&physics_);
  }
}

// Which bodies keep their bones: kind 0, the centre bone's, left-out bodies
// and numbers outside the array; the others are written by physics.
TEST_F(BakeRecords, BoneDrivenBodiesNeverWriteTheirBones) {
  Bone(u"a", BakeTestTranslation(0, 1, 0));
  Bone(u"b", BakeTestTranslation(0, 2, 0));
  Bone(u"c", BakeTestTranslation(0, 3, 0));
  Bone(u"d", BakeTestTranslation(0, 4, 0));
  Bone(u"e", BakeTestTranslation(0, 5, 0));
  Body(u"kind0", 0, 0, Vector3F{0, 1, 0});
  Body(u"kind1", 1, 1, Vector3F{0, 2, 0});
  Body(u"kind2", 2, 2, Vector3F{0, 3, 0});
  Body(u"centre", 3, 1, Vector3F{0, 4, 0});
  Body(u"shape5", 4, 1, Vector3F{0, 5, 0}, 5);
  centre_[3] = 1;
  Build(-9.8f);
  PmxBakePhysics_Setup(&physics_, 0);
  const int driven[] = {1, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PmxBakePhysics_IsBodyBoneDriven(&physics_, i), driven[i]) << i;
  EXPECT_EQ(PmxBakePhysics_IsBodyBoneDriven(&physics_, 5), 1);
  EXPECT_EQ(PmxBakePhysics_IsBodyBoneDriven(&physics_, -1), 1);
  EXPECT_EQ(bodies_[4].Object.RigidBody, nullptr);
  PmxBakePhysics_Step(&physics_, 0, 0, 1, 0, 1);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bones_[i].PhysicsFlag, driven[i] ? 0 : 1);
    if (driven[i]) {
      ExpectBakeMatrixNear(bones_[i].WorldMatrix, worlds_[i], 0, "kept");
      EXPECT_TRUE(BakeMatrixIsFilledWith(samples_[i][0], kUnwritten));
    } else {
      EXPECT_LT(bones_[i].WorldMatrix.m[3][1], worlds_[i].m[3][1] - 5.0f);  // fell
      ExpectBakeMatrixNear(samples_[i][0], bones_[i].WorldMatrix, 0, "sample");
    }
  }
  // The centre body follows its bone like a kind-0 body.
  const btTransform& follow = static_cast<D_btKinematicMotionState*>(bodies_[3].Object.MotionState)->Transform;
  EXPECT_NEAR(follow.getOrigin().y(), 4.0f, 1e-6);
}

// Joints naming a left-out body or a number outside the array are left out;
// a second release deletes nothing.
TEST_F(BakeRecords, JointsOfLeftOutBodiesAreLeftOutAndReleaseIsOnce) {
  Bone(u"a", BakeTestTranslation(0, 1, 0));
  Body(u"a0", 0, 0, Vector3F{0, 1, 0});
  Body(u"a1", 0, 1, Vector3F{0, 0, 0});
  Body(u"bad", 0, 1, Vector3F{0, 0, 0}, 3);
  Joint(0, 1, Vector3F{0, 0.5f, 0});
  Joint(1, 2, Vector3F{0, 0.5f, 0});
  Joint(1, 3, Vector3F{0, 0.5f, 0});
  Joint(-1, 0, Vector3F{0, 0.5f, 0});
  Build(-9.8f);
  PmxBakePhysics_Setup(&physics_, 0);
  const int skipped[] = {0, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(joints_[i].Object.Skipped, skipped[i]) << i;
    EXPECT_EQ(joints_[i].Object.Constraint == nullptr, skipped[i] == 1) << i;
  }
  EXPECT_EQ(physics_.World.DynamicsWorld->getNumConstraints(), 1);
  EXPECT_EQ(physics_.World.DynamicsWorld->getNumCollisionObjects(), 2);
  PmxBakePhysics_Step(&physics_, 0, 0, 1, 0, 1);
  PmxBakePhysics_Release(&physics_);
  EXPECT_EQ(physics_.World.DynamicsWorld, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bodies_[i].Object.Shape, nullptr);
    EXPECT_EQ(bodies_[i].Object.RigidBody, nullptr);
  }
  EXPECT_EQ(joints_[0].Object.Constraint, nullptr);
  PmxBakePhysics_Release(&physics_);
  PmxBakePhysics_Step(&physics_, 2, 0, 1, 0, 1);  // after the release: nothing to step
}

// The name words leave bodies out: in mode 0 the set-up's pass 0 leaves out
// matching names and pass 1 everything; in mode 1 pass 0 none and pass 1 the
// matching names.
TEST_F(BakeRecords, NameWordsLeaveBodiesOutInBothModes) {
  Bone(u"a", BakeTestTranslation(0, 1, 0));
  Body(u"front hair", 0, 1, Vector3F{0, 1, 0});
  Body(u"skirt", 0, 1, Vector3F{0, 1, 0});
  ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWordW(u"hair"), 0);
  struct Row {
    int mode, pass;
    int hair, skirt;
  } rows[] = {{0, 0, 1, 0}, {0, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << " pass " << row.pass);
    ASSERT_EQ(MV1_SetLoadModelNoPhysicsNameMode(row.mode), 0);
    Build(0);
    PmxBakePhysics_Setup(&physics_, row.pass);
    EXPECT_EQ(bodies_[0].Object.Skipped, row.hair);
    EXPECT_EQ(bodies_[1].Object.Skipped, row.skirt);
    EXPECT_EQ(PmxBakePhysics_IsBodyBoneDriven(&physics_, 0), row.hair);
    EXPECT_EQ(PmxBakePhysics_IsBodyBoneDriven(&physics_, 1), row.skirt);
    PmxBakePhysics_Release(&physics_);
  }
}

// The PMD form reads its bodies and joints from the file records; its name
// test is the Shift-JIS one and its positions are already bone-relative.
TEST_F(BakeRecords, ThePmdFormReadsItsRecords) {
  std::vector<uint8_t> records(2 * 83, 0);
  auto put = [&](uint8_t* at, float v) { std::memcpy(at, &v, 4); };
  for (int i = 0; i < 2; ++i) {
    uint8_t* r = records.data() + 83 * i;
    std::memcpy(r, i == 0 ? "head" : "hair tip", i == 0 ? 4 : 8);
    r[25] = 0;                       // sphere
    put(r + 26, 0.25f);              // radius
    put(r + 38, 0), put(r + 42, 1.5f), put(r + 46, 0);
    put(r + 62, 1);                  // mass
    put(r + 66, 0.5f), put(r + 70, 0.5f);
    r[82] = static_cast<uint8_t>(i);  // kind 0, then 1
  }
  std::vector<PmdLoadBone> bones(1);
  ReadModelFrame* frame = ReadModel_NewFrameW(model(), u"bone", nullptr);
  bones[0].Frame = frame;
  frame->LoaderData = &bones[0];
  bones[0].WorldMatrix = BakeTestTranslation(0, 8, 0);
  std::vector<Matrix4F> samples(2);
  bones[0].PhysicsMatrixSamples = samples.data();
  std::vector<PmdBakeBody> bodies(2);
  for (int i = 0; i < 2; ++i) {
    bodies[i].FileBody = records.data() + 83 * i;
    std::memcpy(bodies[i].Name, records.data() + 83 * i, 20);
    bodies[i].Bone = &bones[0];
    bodies[i].Shape = 0;
    bodies[i].PhysicsType = i;
  }
  std::vector<PmdBakeJoint> joints(2);
  auto putU32 = [&](uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); };
  putU32(joints[0].Record + 20, 0), putU32(joints[0].Record + 24, 1);
  putU32(joints[1].Record + 20, 0), putU32(joints[1].Record + 24, 0x80000000u);  // outside the array
  PmdBakePhysics p{};
  p.Gravity = Vector3F{0, -9.8f, 0};
  p.FrameCount = 3;
  p.PassCount = 1;
  p.BodyCount = 2;
  p.Bodies = bodies.data();
  p.JointCount = 2;
  p.Joints = joints.data();
  PmdBakePhysics_Setup(&p, 0);
  EXPECT_EQ(PhysicsLocal(&bodies[1].Object).getOrigin().y(), 1.5f);
  EXPECT_EQ(joints[0].Object.Skipped, 0);
  EXPECT_EQ(joints[1].Object.Skipped, 1);
  EXPECT_EQ(PmdBakePhysics_IsBodyBoneDriven(&p, 0), 1);
  EXPECT_EQ(PmdBakePhysics_IsBodyBoneDriven(&p, 1), 0);
  PmdBakePhysics_Release(&p);
  // A narrow name word leaves the Shift-JIS name out.
  ASSERT_EQ(MV1_AddLoadModelNoPhysicsNameWord("tip"), 0);
  PmdBakePhysics_Setup(&p, 0);
  EXPECT_EQ(bodies[1].Object.Skipped, 1);
  EXPECT_EQ(joints[0].Object.Skipped, 1);
  EXPECT_EQ(PmdBakePhysics_IsBodyBoneDriven(&p, 1), 1);
  PmdBakePhysics_Release(&p);
}

// ------------------------------------------------------------ through the reader

int BakeTestReadFile(const char* path, void** data, int* size, void* user) {
  auto* files = static_cast<std::map<std::string, std::string>*>(user);
  auto it = files->find(path);
  if (it == files->end()) return -1;
  *data = it->second.data();
  *size = static_cast<int>(it->second.size());
  return 0;
}

// A head bone moved by the motion with a kinematic body, and a chain of three
// hair bones below it carried by capsules on 6-DOF spring joints.
pmxtest::Model BakeTestHairModel() {
  pmxtest::Model m;
  m.bones.resize(4);
  m.bones[0].name = u"head";
  m.bones[0].position = {0, 10, 0};
  for (int k = 1; k <= 3; ++k) {
    m.bones[k].name = u"hair" + std::u16string(1, char16_t(u'0' + k - 1));
    m.bones[k].position = {0, 10.0f - float(k), 0};
    m.bones[k].parent = k - 1;
  }
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
  pmxtest::Body head;
  head.name = u"head";
  head.bone = 0;
  head.shape = 0;
  head.size = {0.5f, 0, 0};
  head.position = {0, 10, 0};
  head.mode = 0;
  head.group = 0;
  head.mask = 0;
  m.bodies.push_back(head);
  for (int k = 1; k <= 3; ++k) {
    pmxtest::Body b;
    b.name = u"hair";
    b.bone = k;
    b.shape = 2;
    b.size = {0.2f, 0.6f, 0};
    b.position = {0.1f * float(k - 1), 9.5f - float(k - 1), 0};
    b.rotation = {0, 0, 0.1f * float(k)};
    b.mode = k == 3 ? 2 : 1;
    b.mass = 1.0f + 0.2f * float(k);
    b.linearDamping = 0.5f;
    b.angularDamping = 0.5f;
    b.restitution = 0.1f;
    b.friction = 0.5f;
    b.group = 1;
    b.mask = 0;
    m.bodies.push_back(b);
    pmxtest::Joint j;
    j.name = u"joint";
    j.bodyA = k - 1;
    j.bodyB = k;
    j.vectors[0] = {0, 10.0f - float(k), 0};  // position
    j.vectors[1] = {0, 0.1f * float(k), 0};   // rotation
    j.vectors[4] = {-0.6f, -0.3f, -0.6f};     // angular limits
    j.vectors[5] = {0.6f, 0.3f, 0.6f};
    j.vectors[6] = {k == 2 ? 40.0f : 0.0f, 0, 0};  // linear spring
    j.vectors[7] = {30, 20, 10};                   // angular spring, per degree
    m.joints.push_back(j);
  }
  return m;
}

class BakeHairChain : public readmodeltest::ReadModelTest {
 public:
  int Read(const pmxtest::Model& pmx, const vmdtest::Motion& motion, int halfKeys, int substeps = 0) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    files_.clear();
    files_["hair000.vmd"] = vmdtest::Write(motion);
    image_ = pmxtest::Write(pmx);
    callbacks_ = ModelFileReadCallbacks{BakeTestReadFile, nullptr, &files_};
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 0;
    source.Settings.PhysicsDoubleKeys = halfKeys;
    source.Settings.PhysicsSubsteps = substeps;
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(image_.size());
    source.FilePath = u"";
    source.ModelName = u"hair";
    source.FileCallbacks = &callbacks_;
    return ModelLoader_ReadPmxModel(&source, model());
  }
  std::vector<ReadModelAnimKeySet*> KeySets(const std::u16string& bone) {
    int index = -1;
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (f->NameW != nullptr && std::u16string(f->NameW) == bone) index = f->Index;
    std::vector<ReadModelAnimKeySet*> out;
    for (ReadModelAnim* a = model()->FirstAnim; a != nullptr; a = a->Next)
      if (a->FrameIndex == index)
        for (ReadModelAnimKeySet* s = a->FirstKeySet; s != nullptr; s = s->NextInAnim) out.push_back(s);
    return out;
  }

 protected:
  std::map<std::string, std::string> files_;
  ModelFileReadCallbacks callbacks_{};
  std::string image_;
};

vmdtest::Motion BakeTestHeadMotion() {
  vmdtest::Motion v;
  vmdtest::BoneKey a{"head", 0};
  vmdtest::BoneKey b{"head", 20};
  b.position = {2, 0, 1};
  v.bones = {a, b};
  return v;
}

// The head's poses, one per half frame, from a load with half-frame keys.
std::vector<btTransform> BakeTestHeadPoses(BakeHairChain* test, const pmxtest::Model& pmx) {
  std::vector<btTransform> head;
  EXPECT_EQ(test->Read(pmx, BakeTestHeadMotion(), 1), 0);
  auto sets = test->KeySets(u"head");
  EXPECT_EQ(sets.size(), 2u);
  if (sets.size() != 2u) return head;
  for (int l = 0; l < sets[0]->KeyCount; ++l) {
    const float* t = static_cast<const float*>(sets[0]->Keys) + 3 * l;
    const float* q = static_cast<const float*>(sets[1]->Keys) + 4 * l;
    head.emplace_back(btQuaternion(q[0], q[1], q[2], q[3]), btVector3(t[0], t[1], t[2]));
    EXPECT_NEAR(t[0], 2.0f * float(l) / 40.0f, 1e-4) << l;
    EXPECT_NEAR(t[1], 10.0f, 1e-4) << l;
  }
  return head;
}

// The hair's keys equal a simulation the test runs on Bullet itself with the
// same bodies and joints, following the head's poses: keys every half frame
// with half-frame keys, every other half frame without; with sub-step
// exponent e, 2^e steps a half frame with the head at fractions m / 2^e
// towards the next half frame's pose, and a reset and warm-up at each
// sub-step of half frame 0.
TEST_F(BakeHairChain, KeysEqualADirectSimulationFollowingTheSamePoses) {
  const pmxtest::Model pmx = BakeTestHairModel();
  const std::vector<btTransform> head = BakeTestHeadPoses(this, pmx);
  const int frames = 41;  // half frames 0 .. 2 x 20
  ASSERT_EQ(int(head.size()), frames);
  const btVector3 headRest(0, 10, 0);
  struct Row {
    int half, exponent;
  } rows[] = {{1, 0}, {0, 0}, {1, 2}, {0, 1}};
  std::vector<std::vector<float>> firstLoad;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "half-frame keys " << row.half << ", sub-step exponent " << row.exponent);
    ASSERT_EQ(Read(pmx, BakeTestHeadMotion(), row.half, row.exponent), 0) << LogText();
    const int d = 1 << row.exponent;
    const float dt = kBakeTestFrame / float(d);

    mv1test::DirectWorld direct(-122.5f);
    std::vector<btVector3> offsets(4);  // each body's bone relative to the head at rest
    for (int i = 0; i < 4; ++i) {
      const pmxtest::Body& b = pmx.bodies[i];
      const auto& bone = pmx.bones[b.bone].position;
      offsets[i] = btVector3(bone[0], bone[1], bone[2]) - headRest;
      const btTransform at(btMatrix3x3::getIdentity(), btVector3(bone[0], bone[1], bone[2]));
      direct.Add(pmxtest::DirectBodyOf(pmx, b), at);
    }
    for (const pmxtest::Joint& j : pmx.joints) direct.Join(pmxtest::DirectJointOf(j));
    // The head at half frame l, sub-step fraction f (the sum of m terms 1/d).
    auto headAt = [&](int l, float f) {
      const btVector3& from = head[l].getOrigin();
      const btVector3& to = head[l + 1 < frames ? l + 1 : l].getOrigin();
      return btTransform(head[l].getBasis(), btVector3(from.x() + (to.x() - from.x()) * f,
                                                       from.y() + (to.y() - from.y()) * f,
                                                       from.z() + (to.z() - from.z()) * f));
    };

    std::vector<std::vector<float>> keysOf(3);
    for (int k = 1; k <= 3; ++k) {
      auto sets = KeySets(pmx.bones[k].name);
      ASSERT_EQ(sets.size(), 1u) << k;
      ASSERT_EQ(sets[0]->KeyType, 2);
      ASSERT_EQ(sets[0]->KeyCount, row.half ? frames : frames / 2 + 1);
      const float* keys = static_cast<const float*>(sets[0]->Keys);
      keysOf[k - 1].assign(keys, keys + 12 * sets[0]->KeyCount);
    }
    double moved = 0;
    for (int l = 0; l < frames; ++l) {
      float fraction = 0;
      for (int m = 0; m < d; ++m) {
        if (m > 0) fraction += 1.0f / float(d);
        const btTransform pose = headAt(l, fraction);
        if (l == 0) {
          // Every body at rest on its bone, then three seconds.
          for (int i = 0; i < 4; ++i) {
            const btTransform w =
                btTransform(pose.getBasis(), pose * offsets[i]) * direct.locals[i];
            btRigidBody* body = direct.bodies[i];
            body->setCenterOfMassTransform(w);
            body->setInterpolationWorldTransform(w);
            body->setLinearVelocity(btVector3(0, 0, 0));
            body->setAngularVelocity(btVector3(0, 0, 0));
            body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
            body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
            body->clearForces();
            direct.motions[i]->setWorldTransform(w);
          }
          for (int s = 0; s < 180 * d; ++s) {
            direct.world->stepSimulation(dt, 1, dt);
            direct.motions[0]->setWorldTransform(pose * direct.locals[0]);
          }
        } else {
          direct.world->stepSimulation(dt, 1, dt);
          direct.motions[0]->setWorldTransform(pose * direct.locals[0]);
        }
        if (m != 0 || (!row.half && (l & 1) != 0)) continue;
        const int key = row.half ? l : l / 2;
        btTransform parent = pose;
        for (int k = 1; k <= 3; ++k) {
          const btTransform world = direct.FrameOf(k);
          const Matrix4F want = BakeTestFromTransform(parent.inverse() * world);
          parent = world;
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
              const float got = keysOf[k - 1][12 * key + 3 * r + c];
              ASSERT_NEAR(got, want.m[r][c], 1e-5)
                  << "hair" << k - 1 << " key " << key << " [" << r << "][" << c << "]";
            }
          moved = std::max(moved, std::fabs(double(want.m[3][0])) + std::fabs(double(want.m[3][2])));
        }
      }
    }
    // The hair swings as the head moves (its rest local places it straight below).
    EXPECT_GT(moved, 0.01);

    // A second load gives the same keys, bit for bit.
    if (&row == &rows[0]) {
      firstLoad = keysOf;
      ASSERT_EQ(Read(pmx, BakeTestHeadMotion(), row.half, row.exponent), 0);
      for (int k = 1; k <= 3; ++k) {
        auto sets = KeySets(pmx.bones[k].name);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(std::memcmp(sets[0]->Keys, firstLoad[k - 1].data(), firstLoad[k - 1].size() * sizeof(float)), 0) << k;
      }
    }
  }
}

// A body on the centre bone never writes its bone: the bone keeps the
// motion's keys even with a physics kind.
TEST_F(BakeHairChain, TheCentreBoneKeepsItsMotionKeys) {
  pmxtest::Model pmx = BakeTestHairModel();
  pmx.bones[1].name = u"センター";
  vmdtest::Motion v = BakeTestHeadMotion();
  const std::string centre = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // the Shift-JIS name
  vmdtest::BoneKey a{centre, 0}, b{centre, 20};
  b.rotation = {0, 0, std::sin(0.2f), std::cos(0.2f)};
  v.bones.push_back(a);
  v.bones.push_back(b);
  ASSERT_EQ(Read(pmx, v, 0), 0) << LogText();
  auto own = KeySets(u"センター");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0]->KeyType, 1);
  EXPECT_EQ(own[1]->KeyType, 7);
  for (const char16_t* name : {u"hair1", u"hair2"}) {
    auto sets = KeySets(name);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->KeyType, 2);
  }
}

}  // namespace
