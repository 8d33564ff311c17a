// PMX, PMD and DirectX .x files written by the test, with their motions
// beside them, loaded through the model core's public loading functions and
// played or simulated through its public functions: a PMX ragdoll under
// run-time physics against a Bullet world the test steps itself, a PMX leg
// rig whose baked IK motion is played frame by frame, bones below the bones
// that IK turns (PMX and PMD) following them, and a PMD with
// expressions and a looping motion; a model and its motion inside an
// archive; a lone camera motion; a PMD tail left hanging by run-time physics
// and reset to the pose of the moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BulletDirectWorld.h"
#include "KvArchive_.h"
#include "KvLog.h"
#include "KvModelPhysicsBullet.h"
#include "KvTempDir.h"
#include "KvaTestWriter.h"
#include "ModelMv1Fixtures.h"
#include "PmdTestWriter.h"
#include "PmxTestModels.h"
#include "PmxTestWriter.h"
#include "VmdTestWriter.h"

namespace {

class PublicLoad : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    temp_ = std::make_unique<kvtest::ScopedTempDir>("kvpublicload");
    LogStop();
    LogSetFolderWide(std::u16string(temp_->Path().begin(), temp_->Path().end()).c_str());
  }
  void TearDown() override {
    MV1_SetLoadModelTextureLoad(1);
    MV1_SetLoadModelPhysicsMode(0);
    MV1_SetLoadModelPhysicsDoubleKeys(0);
    LogStop();
    LogSetFolderWide(u"");
    temp_.reset();
    Mv1Env::TearDown();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = temp_->Path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
  std::string LogText() {
    LogStop();
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<kvtest::ScopedTempDir> temp_;
};

btTransform PublicLoadTranslation(float x, float y, float z) {
  return btTransform(btMatrix3x3::getIdentity(), btVector3(x, y, z));
}

// ---------------------------------------------------------------- a PMX ragdoll

// A root bone with a kinematic floor box, and a leaning chain of capsules and
// boxes on 6-DOF spring joints above it.
pmxtest::Model PublicLoadRagdoll() {
  const int links = 6;
  pmxtest::Model m;
  m.bones.resize(links + 1);
  m.bones[0].name = u"root";
  for (int i = 0; i < links; ++i) {
    pmxtest::Bone& b = m.bones[i + 1];
    b.name = u"link" + std::u16string(1, char16_t(u'0' + i));
    b.parent = 0;
    b.position = {0.3f * float(i), 4.0f + 0.7f * float(i), 0.1f * float(i)};
  }
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
  pmxtest::Body floor;
  floor.name = u"floor";
  floor.bone = 0;
  floor.shape = 1;
  floor.size = {20, 0.5f, 20};
  floor.position = {0, -0.5f, 0};
  floor.mode = 0;
  floor.group = 0;
  floor.mask = 0xFFFF;
  floor.friction = 0.6f;
  m.bodies.push_back(floor);
  for (int i = 0; i < links; ++i) {
    pmxtest::Body b;
    b.name = u"b";
    b.bone = i + 1;
    b.shape = i % 2 == 0 ? 2 : 1;
    b.size = i % 2 == 0 ? std::array<float, 3>{0.2f, 0.3f, 0} : std::array<float, 3>{0.2f, 0.3f, 0.15f};
    b.position = m.bones[i + 1].position;
    b.rotation = {0.05f * float(i), 0, 0.4f};
    b.mode = i == links - 1 ? 2 : 1;
    b.mass = 1.0f + 0.25f * float(i);
    b.linearDamping = 0.1f;
    b.angularDamping = 0.2f;
    b.restitution = 0.1f;
    b.friction = 0.5f;
    b.group = 1;
    b.mask = 0x0001;  // the floor only
    m.bodies.push_back(b);
  }
  for (int i = 0; i + 1 < links; ++i) {
    pmxtest::Joint j;
    j.name = u"j";
    j.bodyA = i + 1;
    j.bodyB = i + 2;
    j.vectors[0] = {0.3f * float(i) + 0.15f, 4.35f + 0.7f * float(i), 0.1f * float(i) + 0.05f};
    j.vectors[1] = {0, 0.1f * float(i), 0};
    j.vectors[4] = {-0.6f, -0.3f, -0.8f};
    j.vectors[5] = {0.6f, 0.3f, 0.8f};
    j.vectors[6] = {i == 2 ? 50.0f : 0.0f, 0, 0};
    j.vectors[7] = {20, 10, 5};  // per degree in the file
    m.joints.push_back(j);
  }
  return m;
}

TEST_F(PublicLoad, APmxRagdollFallsAndLandsAsBulletDrivenDirectlyDoes) {
  const pmxtest::Model pmx = PublicLoadRagdoll();
  const std::string path = Write("ragdoll.pmx", pmxtest::Write(pmx));
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(2), 0);
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  ModelHandleData* m = Model(model);
  ASSERT_EQ(m->BaseData->PhysicsBodyCount, int(pmx.bodies.size()));
  ASSERT_EQ(m->BaseData->PhysicsJointCount, int(pmx.joints.size()));

  mv1test::DirectWorld direct(m->PhysicsGravity);
  std::vector<int> frames;
  for (const pmxtest::Body& b : pmx.bodies) {
    const auto& bone = pmx.bones[b.bone];
    std::string name(bone.name.begin(), bone.name.end());
    frames.push_back(MV1_SearchFrame(model, name.c_str()));
    ASSERT_GE(frames.back(), 0);
    const auto& at = bone.position;
    direct.Add(pmxtest::DirectBodyOf(pmx, b), PublicLoadTranslation(at[0], at[1], at[2]));
  }
  for (const pmxtest::Joint& j : pmx.joints) direct.Join(pmxtest::DirectJointOf(j));

  const float milliseconds = 1000.0f / 60;
  const float seconds = float(double(milliseconds) / 1000.0);
  std::vector<std::string> ours, theirs;
  const int bodies = int(pmx.bodies.size());
  for (int step = 1; step <= 300; ++step) {
    ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, milliseconds, 0), 0);
    direct.Step(seconds);
    for (int i = 1; i < bodies; ++i) {
      const Matrix4F got = MV1_GetFrameWorldMatrix(model, frames[i]);
      const Matrix4F want = PhysicsTransform_ToMatrix(direct.FrameOf(i));
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          ASSERT_NEAR(got.m[r][c], want.m[r][c], 1e-5)
              << "step " << step << " body " << i << " [" << r << "][" << c << "]";
    }
    if (step % 30 == 0) {
      std::vector<btVector3> a, b;
      for (int i = 1; i < bodies; ++i) {
        const Matrix4F f = MV1_GetFrameWorldMatrix(model, frames[i]);
        a.emplace_back(f.m[3][0], f.m[3][1], f.m[3][2]);
        b.push_back(direct.FrameOf(i).getOrigin());
      }
      ours.push_back(mv1test::ChainLine(step, a));
      theirs.push_back(mv1test::ChainLine(step, b));
      std::printf("%s\n", ours.back().c_str());
    }
  }
  EXPECT_EQ(ours, theirs);
  // Settled: every link rests on the floor (its top at y = 0), slowly.
  for (int i = 1; i < bodies; ++i) {
    const btRigidBody* body = m->PhysicsBodies[i].Object.RigidBody;
    EXPECT_GT(body->getWorldTransform().getOrigin().y(), 0.0f) << i;
    EXPECT_LT(body->getWorldTransform().getOrigin().y(), 0.6f) << i;
    EXPECT_LT(body->getLinearVelocity().length(), 0.5f) << i;
  }
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- a PMX leg rig

struct PublicLoadGoal {
  int frame;
  float x, y, z;
};

// The IK bone's place at a frame: linear keys (the curve's control points on
// the diagonal make the eased rate the plain rate).
std::array<double, 3> PublicLoadGoalAt(const std::vector<PublicLoadGoal>& keys, double frame) {
  size_t k = 0;
  while (k + 1 < keys.size() && keys[k + 1].frame <= frame) ++k;
  if (k + 1 == keys.size()) return {keys[k].x, keys[k].y, keys[k].z};
  const double t = (frame - keys[k].frame) / double(keys[k + 1].frame - keys[k].frame);
  return {keys[k].x + (keys[k + 1].x - keys[k].x) * t, keys[k].y + (keys[k + 1].y - keys[k].y) * t,
          keys[k].z + (keys[k + 1].z - keys[k].z) * t};
}

// A motion of the IK bone "legIK" alone, moved by the given keys.
vmdtest::Motion PublicLoadGoalMotion(const std::vector<PublicLoadGoal>& goals) {
  vmdtest::Motion v;
  for (const PublicLoadGoal& g : goals) {
    vmdtest::BoneKey key{"legIK", uint32_t(g.frame)};
    key.position = {g.x, g.y, g.z};
    v.bones.push_back(key);
  }
  return v;
}

TEST_F(PublicLoad, APmxLegRigPlaysItsBakedIkMotion) {
  const std::vector<PublicLoadGoal> goals = {{0, 0, 0.3f, 0.2f}, {20, 0.2f, 0.9f, 0.6f}, {30, 0, -2.0f, 0}};
  vmdtest::Motion v = PublicLoadGoalMotion(goals);
  Write("leg000.vmd", vmdtest::Write(v));
  const std::string path = Write("leg.pmx", pmxtest::Write(pmxtest::LegRig()));
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(1), 0);
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  ASSERT_EQ(MV1_GetAnimationCount(model), 1);
  ASSERT_EQ(MV1_GetAnimationIndex(model, "Anim000"), 0);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  auto frame = [&](const char* name) {
    const int f = MV1_SearchFrame(model, name);
    EXPECT_GE(f, 0) << name;
    return f;
  };
  const int lower = frame("lower body"), hip = frame("hip"), knee = frame("knee"), ankle = frame("ankle"),
            toe = frame("toe"), ik = frame("legIK");
  const double legLength = 2.0;
  for (int f = 0; f <= 30; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, float(f)), 0);
    const Matrix4F hipWorld = MV1_GetFrameWorldMatrix(model, hip);
    const Matrix4F kneeWorld = MV1_GetFrameWorldMatrix(model, knee);
    const Matrix4F ankleWorld = MV1_GetFrameWorldMatrix(model, ankle);
    const std::array<double, 3> goal = PublicLoadGoalAt(goals, f);
    // Bones outside the chain: the keys' own forward kinematics.
    const Matrix4F ikWorld = MV1_GetFrameWorldMatrix(model, ik);
    const Matrix4F lowerWorld = MV1_GetFrameWorldMatrix(model, lower);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(ikWorld.m[3][c], goal[c], 1e-4) << c;
      EXPECT_NEAR(lowerWorld.m[3][c], c == 1 ? 2.0 : 0.0, 1e-4) << c;
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(ikWorld.m[r][c], r == c ? 1.0 : 0.0, 1e-4);
        EXPECT_NEAR(lowerWorld.m[r][c], r == c ? 1.0 : 0.0, 1e-4);
      }
    }
    // The toe, outside the chain, hangs on the ankle as IK placed it: its
    // rest offset (0, 0, 0.3) under the ankle's played world matrix.
    const Matrix4F toeWorld = MV1_GetFrameWorldMatrix(model, toe);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(toeWorld.m[3][c], 0.3 * ankleWorld.m[2][c] + ankleWorld.m[3][c], 1e-4);
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(toeWorld.m[r][c], ankleWorld.m[r][c], 1e-4);
    }
    // The knee turns about its parent's x axis only, never past straight.
    double local[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        local[r][c] = 0;
        for (int k = 0; k < 3; ++k) local[r][c] += double(kneeWorld.m[r][k]) * double(hipWorld.m[c][k]);
      }
    EXPECT_NEAR(local[0][0], 1, 1e-4);
    EXPECT_NEAR(local[0][1], 0, 1e-4);
    EXPECT_NEAR(local[0][2], 0, 1e-4);
    const double kneeAngle = std::atan2(local[1][2], local[1][1]);
    EXPECT_LE(kneeAngle, 1e-4);
    EXPECT_GE(kneeAngle, -3.14 - 1e-3);
    const double dx = goal[0] - hipWorld.m[3][0], dy = goal[1] - hipWorld.m[3][1], dz = goal[2] - hipWorld.m[3][2];
    const double reach = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (reach < legLength * 0.98) {
      double d = 0;
      for (int c = 0; c < 3; ++c) d += (ankleWorld.m[3][c] - goal[c]) * (ankleWorld.m[3][c] - goal[c]);
      EXPECT_LT(std::sqrt(d), 0.001 * legLength);
    } else if (f == 30) {
      // Out of reach: the leg points at the goal.
      const double ax = ankleWorld.m[3][0] - hipWorld.m[3][0], ay = ankleWorld.m[3][1] - hipWorld.m[3][1],
                   az = ankleWorld.m[3][2] - hipWorld.m[3][2];
      const double al = std::sqrt(ax * ax + ay * ay + az * az);
      EXPECT_NEAR(ax / al, dx / reach, 1e-3);
      EXPECT_NEAR(ay / al, dy / reach, 1e-3);
      EXPECT_NEAR(az / al, dz / reach, 1e-3);
    }
  }
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- bones below IK-moved bones

// A row-vector affine matrix in double: a point p goes to p r + t.
struct PublicLoadAffine {
  double r[3][3];
  double t[3];
};

PublicLoadAffine PublicLoadAffineOf(const Matrix4F& m) {
  PublicLoadAffine a;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a.r[i][j] = m.m[i][j];
    a.t[i] = m.m[3][i];
  }
  return a;
}

// A frame's played world matrix, found by name.
PublicLoadAffine PublicLoadWorldOf(int model, const char* bone) {
  const int f = MV1_SearchFrame(model, bone);
  EXPECT_GE(f, 0) << bone;
  return PublicLoadAffineOf(MV1_GetFrameWorldMatrix(model, f));
}

// a applied first, then b.
PublicLoadAffine PublicLoadThen(const PublicLoadAffine& a, const PublicLoadAffine& b) {
  PublicLoadAffine out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
  for (int j = 0; j < 3; ++j) out.t[j] = a.t[0] * b.r[0][j] + a.t[1] * b.r[1][j] + a.t[2] * b.r[2][j] + b.t[j];
  return out;
}

// The rotation of the unit quaternion (x, y, z, w) for row vectors, then a move by t.
PublicLoadAffine PublicLoadRotateMove(const std::array<double, 4>& q, const std::array<double, 3>& t) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  PublicLoadAffine a = {{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                         {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                         {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}},
                        {t[0], t[1], t[2]}};
  return a;
}

// The unit quaternion (w >= 0) of a rotation matrix for row vectors.
std::array<double, 4> PublicLoadQuaternionOf(const double r[3][3]) {
  // The largest of 4w^2, 4x^2, 4y^2, 4z^2 is taken from the diagonal.
  const double trace = r[0][0] + r[1][1] + r[2][2];
  std::array<double, 4> q;
  if (trace > 0) {
    const double s = 2 * std::sqrt(1 + trace);
    q = {(r[1][2] - r[2][1]) / s, (r[2][0] - r[0][2]) / s, (r[0][1] - r[1][0]) / s, s / 4};
  } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    q = {s / 4, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] - r[2][1]) / s};
  } else if (r[1][1] >= r[2][2]) {
    const double s = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
    q = {(r[0][1] + r[1][0]) / s, s / 4, (r[1][2] + r[2][1]) / s, (r[2][0] - r[0][2]) / s};
  } else {
    const double s = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
    q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, s / 4, (r[0][1] - r[1][0]) / s};
  }
  if (q[3] < 0)
    for (double& c : q) c = -c;
  return q;
}

// The largest difference of two matrices' entries.
double PublicLoadDifference(const PublicLoadAffine& a, const PublicLoadAffine& b) {
  double most = 0;
  for (int i = 0; i < 3; ++i) {
    most = std::max(most, std::fabs(a.t[i] - b.t[i]));
    for (int j = 0; j < 3; ++j) most = std::max(most, std::fabs(a.r[i][j] - b.r[i][j]));
  }
  return most;
}

// A bone that is in no IK chain hanging below a bone that IK moves: where
// its parent's played world matrix and its own local transform put it.
struct PublicLoadHang {
  const char* bone;
  const char* parent;
  std::array<double, 3> offset;  // rest position minus the parent's
  bool keyed;                    // turned and moved by the sash keys below
};

// The sash keys: a turn about z from 0.2 to 0.6 and a move from (0.05, 0, 0)
// to (0.05, 0.1, 0) over frames 0 to 30 (linear; a slerp about one axis
// turns by the interpolated angle).
std::vector<vmdtest::BoneKey> PublicLoadSashKeys() {
  vmdtest::BoneKey a{"sash", 0}, b{"sash", 30};
  a.rotation = {0, 0, std::sin(0.1f), std::cos(0.1f)};
  b.rotation = {0, 0, std::sin(0.3f), std::cos(0.3f)};
  a.position = {0.05f, 0, 0};
  b.position = {0.05f, 0.1f, 0};
  return {a, b};
}

PublicLoadAffine PublicLoadSashLocal(const std::array<double, 3>& offset, double frame) {
  const double u = frame / 30, half = 0.1 + 0.2 * u;
  return PublicLoadRotateMove({0, 0, std::sin(half), std::cos(half)}, {offset[0] + 0.05, offset[1] + 0.1 * u, offset[2]});
}

// An IK chain whose target must reach the played goal bone while the goal
// lies within the chain's reach.
struct PublicLoadReach {
  const char* target;
  const char* goal;
  const char* root;  // the chain's first bone
  double length;     // the chain's reach
};

// The bones of a PMX or PMD test model from rows of name, parent and
// position, and one triangle of one material.
template <typename Model, typename Node, size_t N>
void PublicLoadRig(Model& m, const Node (&nodes)[N]) {
  for (const Node& n : nodes) {
    typename decltype(m.bones)::value_type b;
    b.name = n.name;
    b.parent = n.parent;
    b.position = n.at;
    m.bones.push_back(b);
  }
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
}

// Lower body > thigh > knee > ankle > toe under a leg IK (links knee and
// thigh) and a toe IK on the leg IK bone (link ankle); bones in no chain
// below the thigh (a sash and the charm below it), the ankle and the toe;
// two bones that take the knee's rotation (rate 1 and 0.5) with a pad below
// the first; and a tassel chain on the lower body whose IK bone, a pocket,
// hangs on the thigh.
pmxtest::Model PublicLoadHangingPmx() {
  struct Node {
    const char16_t* name;
    int parent;
    std::array<float, 3> at;
  };
  const Node nodes[] = {{u"lower body", -1, {0, 2, 0}},   {u"hip", 0, {0, 2, 0}},
                        {u"knee", 1, {0, 1, 0}},          {u"ankle", 2, {0, 0, 0}},
                        {u"toe", 3, {0, 0, 0.3f}},        {u"legIK", -1, {0, 0, 0}},
                        {u"toeIK", 5, {0, 0, 0.3f}},      {u"sash", 1, {0.3f, 1.6f, 0.1f}},
                        {u"charm", 7, {0.4f, 1.2f, 0.2f}}, {u"anklet", 3, {0.1f, 0.1f, 0}},
                        {u"toe tip", 4, {0, 0, 0.5f}},    {u"kneeD", 1, {0, 1, 0}},
                        {u"knee half", 1, {0, 1, 0}},     {u"pad", 11, {0, 0.8f, 0.2f}},
                        {u"pocketIK", 1, {0.4f, 1.5f, 0.3f}}, {u"tassel", 0, {0.3f, 2, 0}},
                        {u"tassel mid", 15, {0.3f, 1.25f, 0}}, {u"tassel end", 16, {0.3f, 0.5f, 0}}};
  pmxtest::Model m;
  PublicLoadRig(m, nodes);
  auto ik = [&](int bone, int target, std::vector<pmxtest::IkLink> links) {
    pmxtest::Bone& b = m.bones[bone];
    b.flags = 0x003F & ~1;
    b.ikTarget = target;
    b.ikLoops = 40;
    b.ikLimit = 2.0f;
    b.links = std::move(links);
  };
  ik(5, 3, {{2, true, {-3.14f, 0, 0}, {-0.01f, 0, 0}}, {1, false, {}, {}}});
  ik(6, 4, {{3, false, {}, {}}});
  ik(14, 17, {{16, false, {}, {}}, {15, false, {}, {}}});
  for (const auto& [bone, rate] : {std::pair<int, float>{11, 1.0f}, {12, 0.5f}}) {
    m.bones[bone].flags = 0x001E | 0x0100;  // takes the rotation of another bone
    m.bones[bone].inheritParent = 2;
    m.bones[bone].inheritRate = rate;
  }
  return m;
}

// The PMD form: lower body > thigh > knee (a knee bone by name) > ankle >
// toe under a leg IK; a sash and its charm on the thigh.
pmdtest::Model PublicLoadHangingPmd() {
  struct Node {
    std::string name;
    uint16_t parent;
    std::array<float, 3> at;
  };
  const Node nodes[] = {{"lower body", 0xFFFF, {0, 2, 0}}, {"hip", 0, {0, 2, 0}},
                        {"left" + pmdtest::kKnee, 1, {0, 1, 0}}, {"ankle", 2, {0, 0, 0}},
                        {"legIK", 0xFFFF, {0, 0, 0}},        {"sash", 1, {0.3f, 1.6f, 0.1f}},
                        {"charm", 5, {0.4f, 1.2f, 0.2f}},    {"toe", 3, {0, 0, 0.3f}}};
  pmdtest::Model m;
  PublicLoadRig(m, nodes);
  m.bones[4].type = 2;
  m.iks = {{4, 3, 40, 1.0f, {2, 1}}};
  return m;
}

// Played frame by frame (and half frame by half frame with half-frame keys),
// a bone hanging below a bone that IK turns follows it: its world matrix is
// its own local transform under its parent's played (solved) world matrix,
// for children of links and of targets, for their children in turn, in PMX
// and PMD models alike; an IK whose goal bone hangs on an IK-turned bone
// reaches that goal where it is played.
TEST_F(PublicLoad, BonesBelowIkTurnedBonesFollowThem) {
  const std::vector<PublicLoadGoal> goals = {{0, 0, 0.3f, 0.2f}, {20, 0.2f, 0.9f, 0.6f}, {30, 0, -2.0f, 0}};
  vmdtest::Motion v = PublicLoadGoalMotion(goals);
  for (const vmdtest::BoneKey& k : PublicLoadSashKeys()) v.bones.push_back(k);
  struct Case {
    const char* file;
    std::string image;
    std::vector<PublicLoadHang> hangs;
    std::vector<PublicLoadReach> reaches;
  };
  const std::vector<PublicLoadHang> thigh = {{"sash", "hip", {0.3, -0.4, 0.1}, true},
                                             {"charm", "sash", {0.1, -0.4, 0.1}, false}};
  std::vector<PublicLoadHang> pmxHangs = thigh, pmdHangs = thigh;
  pmxHangs.insert(pmxHangs.end(), {{"toe", "ankle", {0, 0, 0.3}, false},
                                   {"anklet", "ankle", {0.1, 0.1, 0}, false},
                                   {"toe tip", "toe", {0, 0, 0.2}, false},
                                   {"pad", "kneeD", {0, -0.2, 0.2}, false},
                                   {"pocketIK", "hip", {0.4, -0.5, 0.3}, false}});
  pmdHangs.push_back({"toe", "ankle", {0, 0, 0.3}, false});
  const Case cases[] = {
      {"hang.pmx", pmxtest::Write(PublicLoadHangingPmx()), pmxHangs,
       {{"ankle", "legIK", "hip", 2.0}, {"tassel end", "pocketIK", "tassel", 1.5}}},
      {"hang.pmd", pmdtest::Write(PublicLoadHangingPmd()), pmdHangs, {}},
  };
  // Without a device the toon images are not made.
  ASSERT_EQ(MV1_SetLoadModelTextureLoad(0), 0);
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(1), 0);
  for (const Case& c : cases)
    for (const int halfKeys : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.file << (halfKeys ? " with half-frame keys" : ""));
      const std::string name = std::string(c.file, std::strchr(c.file, '.'));
      Write(name + "000.vmd", vmdtest::Write(v));
      const std::string path = Write(c.file, c.image);
      ASSERT_EQ(MV1_SetLoadModelPhysicsDoubleKeys(halfKeys), 0);
      const int model = MV1_LoadModel(path.c_str());
      ASSERT_GE(model, 0) << LogText();
      const int slot = MV1_AttachAnimation(model, 0, -1, 0);
      ASSERT_GE(slot, 0);
      auto world = [&](const char* bone) { return PublicLoadWorldOf(model, bone); };
      const double step = halfKeys ? 0.5 : 1.0;
      double hipTurn = 0;
      for (double t = 0; t <= 30; t += step) {
        SCOPED_TRACE(testing::Message() << "time " << t);
        ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, float(t)), 0);
        for (const PublicLoadHang& h : c.hangs) {
          const PublicLoadAffine local =
              h.keyed ? PublicLoadSashLocal(h.offset, t) : PublicLoadRotateMove({0, 0, 0, 1}, h.offset);
          EXPECT_LT(PublicLoadDifference(world(h.bone), PublicLoadThen(local, world(h.parent))), 1e-4) << h.bone;
        }
        for (const PublicLoadReach& r : c.reaches) {
          const PublicLoadAffine target = world(r.target), goal = world(r.goal), root = world(r.root);
          double reach = 0, miss = 0;
          for (int i = 0; i < 3; ++i) {
            reach += (goal.t[i] - root.t[i]) * (goal.t[i] - root.t[i]);
            miss += (goal.t[i] - target.t[i]) * (goal.t[i] - target.t[i]);
          }
          if (std::sqrt(reach) < 0.98 * r.length) EXPECT_LT(std::sqrt(miss), 1e-3 * r.length) << r.target;
        }
        // How far the thigh turned: the hanging bones were tried on a real turn.
        const PublicLoadAffine hip = world("hip");
        hipTurn = std::max(hipTurn, std::acos(std::min(1.0, std::fabs(hip.r[1][1]))));
      }
      EXPECT_GT(hipTurn, 0.4);
      MV1_DeleteModel(model);
    }
}

// A PMX bone that takes the rotation of an IK-turned bone takes the solved
// rotation: at rate 1 the knee's own, at rate 0.5 half of it (the rotation
// about the same axis by half the angle), under its own parent.
TEST_F(PublicLoad, PmxBonesTakingAnIkTurnedRotationTakeTheSolvedOne) {
  const std::vector<PublicLoadGoal> goals = {{0, 0, 0.3f, 0.2f}, {20, 0.2f, 0.9f, 0.6f}, {30, 0, 1.2f, 0.8f}};
  vmdtest::Motion v = PublicLoadGoalMotion(goals);
  Write("take000.vmd", vmdtest::Write(v));
  const std::string path = Write("take.pmx", pmxtest::Write(PublicLoadHangingPmx()));
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(1), 0);
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  auto world = [&](const char* bone) { return PublicLoadWorldOf(model, bone); };
  double bend = 0;
  for (int f = 0; f <= 30; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, float(f)), 0);
    const PublicLoadAffine hip = world("hip"), knee = world("knee");
    // The knee's played rotation relative to the thigh: knee x thigh^-1.
    double local[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        local[i][j] = knee.r[i][0] * hip.r[j][0] + knee.r[i][1] * hip.r[j][1] + knee.r[i][2] * hip.r[j][2];
    const std::array<double, 4> q = PublicLoadQuaternionOf(local);
    const double angle = 2 * std::acos(std::min(1.0, q[3]));
    bend = std::max(bend, angle);
    const double s = std::sin(angle / 4) / std::max(std::sin(angle / 2), 1e-12);
    const std::array<double, 4> half = {q[0] * s, q[1] * s, q[2] * s, std::cos(angle / 4)};
    EXPECT_LT(PublicLoadDifference(world("kneeD"), PublicLoadThen(PublicLoadRotateMove(q, {0, -1, 0}), hip)), 1e-4)
        << "rate 1";
    EXPECT_LT(PublicLoadDifference(world("knee half"), PublicLoadThen(PublicLoadRotateMove(half, {0, -1, 0}), hip)),
              1e-4)
        << "rate 0.5";
  }
  EXPECT_GT(bend, 0.5);
  MV1_DeleteModel(model);
}

// The model and its motion inside a kva archive: the motion search lists
// the archive's folder like a folder on disk.
TEST_F(PublicLoad, AModelInAnArchiveFolderFindsItsMotionThere) {
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 10};
  a.position = {0, 0.3f, 0.2f};
  b.position = {0.2f, 0.9f, 0.6f};
  v.bones = {a, b};
  const std::string vmd = vmdtest::Write(v), pmx = pmxtest::Write(pmxtest::LegRig());
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  Write("pack.kva", [&] {
    const std::vector<uint8_t> kva =
        kvatest::BuildKva({{"models/leg.pmx", bytes(pmx), true, false}, {"models/leg000.vmd", bytes(vmd), true, true}});
    return std::string(kva.begin(), kva.end());
  }());
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(1), 0);
  const int model = MV1_LoadModel((temp_->Path() + "/pack/models/leg.pmx").c_str());
  ASSERT_GE(model, 0) << LogText();
  ASSERT_EQ(MV1_GetAnimationCount(model), 1);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 10.0f), 0);
  const Matrix4F ik = MV1_GetFrameWorldMatrix(model, MV1_SearchFrame(model, "legIK"));
  const Matrix4F ankle = MV1_GetFrameWorldMatrix(model, MV1_SearchFrame(model, "ankle"));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(ik.m[3][c], b.position[c], 1e-4) << c;
    EXPECT_NEAR(ankle.m[3][c], b.position[c], 2e-3) << c;
  }
  MV1_DeleteModel(model);
  ArchiveLayer_Term();
}

// ---------------------------------------------------------------- a lone camera motion

// A camera motion alone becomes a model of one frame, "Camera000", whose
// animation holds the five camera key sets; at frame 5 of a linear stretch
// from 0 to 10 they give the values halfway, and the projection flag of
// frame 0 holds until frame 10.
TEST_F(PublicLoad, ALoneCameraMotionPlaysThroughTheModelCore) {
  vmdtest::Motion v;
  v.cameras.resize(2);
  v.cameras[0].distance = -45;
  v.cameras[0].viewAngle = 30;
  v.cameras[0].perspective = 0;
  v.cameras[1].frame = 10;
  v.cameras[1].distance = -25;
  v.cameras[1].position = {10, 20, 30};
  v.cameras[1].rotation = {0.2f, 0.4f, 0.6f};
  v.cameras[1].viewAngle = 60;
  v.cameras[1].perspective = 1;
  const std::string bytes = vmdtest::Write(v);
  const std::string path = Write("camera.vmd", bytes);
  const int fromFile = MV1_LoadModel(path.c_str());
  ASSERT_GE(fromFile, 0) << LogText();
  const int fromMemory = MV1_LoadModelFromMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, nullptr);
  ASSERT_GE(fromMemory, 0) << LogText();
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  for (const int model : {fromFile, fromMemory}) {
    SCOPED_TRACE(model == fromFile ? "file" : "memory");
    ASSERT_EQ(MV1_GetFrameCount(model), 1);
    EXPECT_EQ(std::string(MV1_GetFrameName(model, 0)), "Camera000");
    ASSERT_EQ(MV1_GetAnimationIndex(model, "Anim000"), 0);
    ASSERT_EQ(MV1_GetAnimationTargetCount(model, 0), 1);
    EXPECT_EQ(MV1_GetAnimationTargetFrame(model, 0, 0), 0);
    ASSERT_EQ(MV1_GetAnimationTargetKeySetCount(model, 0, 0), 5);
    int sets[5];
    for (int n = 0; n < 5; ++n) sets[n] = MV1_GetAnimationTargetKeySet(model, 0, 0, n);
    const int types[5] = {1, 1, 5, 5, 4};
    for (int n = 0; n < 5; ++n) {
      EXPECT_EQ(MV1_GetAnimKeySetType(model, sets[n]), types[n]) << n;
      EXPECT_GE(MV1_GetAnimKeySetKeyCount(model, sets[n]), 2) << n;  // straight runs may be thinned
    }
    const Vector3F position = MV1_GetAnimKeyVectorAtTime(model, sets[0], 5);
    const Vector3F rotation = MV1_GetAnimKeyVectorAtTime(model, sets[1], 5);
    for (int c = 0; c < 3; ++c) {
      const float p[3] = {position.x, position.y, position.z}, r[3] = {rotation.x, rotation.y, rotation.z};
      EXPECT_NEAR(p[c], lerp(0, v.cameras[1].position[c], 0.5), 1e-4) << c;
      EXPECT_NEAR(r[c], lerp(0, v.cameras[1].rotation[c], 0.5), 1e-5) << c;
    }
    EXPECT_NEAR(MV1_GetAnimKeyLinearAtTime(model, sets[2], 5), lerp(-45, -25, 0.5), 1e-4);
    EXPECT_NEAR(MV1_GetAnimKeyLinearAtTime(model, sets[3], 5), 45.0, 1e-4);
    EXPECT_EQ(MV1_GetAnimKeyFlatAtTime(model, sets[4], 5), 0.0f);
    EXPECT_EQ(MV1_GetAnimKeyFlatAtTime(model, sets[4], 10), 1.0f);
  }
  MV1_DeleteModel(fromFile);
  MV1_DeleteModel(fromMemory);
}

// ---------------------------------------------------------------- a PMD with expressions

// Centre > knee > ankle and an IK bone on the ankle with the knee and the
// centre as links; four vertices, one textured material with a shared toon;
// a base skin and two expressions.
pmdtest::Model PublicLoadWalker() {
  pmdtest::Model m;
  m.bones.resize(4);
  m.bones[0].name = pmdtest::kCentre;
  m.bones[0].position = {0, 2, 0};
  m.bones[1].name = "left" + pmdtest::kKnee;
  m.bones[1].parent = 0;
  m.bones[1].position = {0, 1, 0};
  m.bones[2].name = "ankle";
  m.bones[2].parent = 1;
  m.bones[3].name = "legIK";
  m.iks = {{3, 2, 20, 1.0f, {1, 0}}};
  m.vertices.resize(4);
  const std::array<float, 3> at[4] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}};
  for (int i = 0; i < 4; ++i) m.vertices[i].position = at[i];
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 6;
  m.materials[0].texture = "face.bmp";
  m.materials[0].toon = 0;
  m.skins = {{"base", 0, {{3, {3, 1, 0}}, {1, {1, 1, 0}}}},
             {"smile", 1, {{0, {0, 0.5f, 0}}}},
             {"blink", 2, {{1, {0.25f, 0, 0}}, {0, {0, 0, -1}}}}};
  return m;
}

// A face track's weight at a frame: linear between its keys.
double PublicLoadWeightAt(const std::vector<vmdtest::FaceKey>& keys, double frame) {
  size_t k = 0;
  while (k + 1 < keys.size() && keys[k + 1].frame <= frame) ++k;
  if (k + 1 == keys.size() || frame <= keys[k].frame) return keys[k].weight;
  const double t = (frame - keys[k].frame) / double(keys[k + 1].frame - keys[k].frame);
  return keys[k].weight + (keys[k + 1].weight - keys[k].weight) * t;
}

TEST_F(PublicLoad, APmdWithExpressionsPlaysItsLoopingMotion) {
  const pmdtest::Model pmd = PublicLoadWalker();
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 10};
  b.position = {0, 0.8f, 0.6f};
  v.bones = {a, b};
  const std::vector<vmdtest::FaceKey> smile = {{"smile", 0, 0}, {"smile", 10, 1}};
  const std::vector<vmdtest::FaceKey> blink = {{"blink", 0, 0.5f}, {"blink", 4, 0}, {"blink", 10, 1}};
  v.faces = smile;
  v.faces.insert(v.faces.end(), blink.begin(), blink.end());
  Write("walk000L.vmd", vmdtest::Write(v));
  const std::string path = Write("walk.pmd", pmdtest::Write(pmd));
  // Without a device the texture images are not made: paths only.
  ASSERT_EQ(MV1_SetLoadModelTextureLoad(0), 0);
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(1), 0);
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  const ModelBaseHandleData* base = Model(model)->BaseData;
  std::vector<std::u16string> textures;
  for (int t = 0; t < base->TextureCount; ++t)
    textures.push_back(base->Textures[t].ColorFilePathW != nullptr ? base->Textures[t].ColorFilePathW : u"");
  EXPECT_EQ(textures, (std::vector<std::u16string>{u"toon01.bmp", u"face.bmp"}));

  // Each expression moves exactly its vertices by the file's offsets.
  const std::pair<const char*, std::vector<std::pair<int, std::array<float, 3>>>> expressions[] = {
      {"smile", {{3, {0, 0.5f, 0}}}}, {"blink", {{1, {0.25f, 0, 0}}, {3, {0, 0, -1}}}}};
  for (const auto& [name, moves] : expressions) {
    SCOPED_TRACE(name);
    const int shape = MV1_SearchShape(model, name);
    ASSERT_GE(shape, 0);
    ASSERT_LT(shape, base->ShapeCount);
    const ModelBaseShape& s = base->Shapes[shape];
    ASSERT_EQ(s.ShapeMeshCount, 1);
    const ModelBaseShapeMesh& sm = s.ShapeMeshes[0];
    const ModelBaseMesh& mesh = *sm.TargetMesh;
    const ModelBaseFrame& frame = *mesh.Container;
    std::map<int, int> seen;  // file vertex -> shape vertices that move it
    for (int i = 0; i < sm.VertexCount; ++i) {
      const ModelBaseShapeVertex& sv = sm.Vertices[i];
      const auto* vertex = reinterpret_cast<const ModelBaseMeshVertex*>(
          reinterpret_cast<const uint8_t*>(mesh.Vertices) + size_t(mesh.VertexStride) * size_t(sv.TargetMeshVertex));
      const auto* position = reinterpret_cast<const Vector3F*>(
          reinterpret_cast<const uint8_t*>(frame.Positions) + size_t(frame.PositionStride) * size_t(vertex->PositionIndex));
      int file = -1;
      for (int f = 0; f < 4; ++f)
        if (position->x == pmd.vertices[f].position[0] && position->y == pmd.vertices[f].position[1] &&
            position->z == pmd.vertices[f].position[2])
          file = f;
      ASSERT_GE(file, 0) << "shape vertex " << i;
      ++seen[file];
      bool listed = false;
      for (const auto& [vertexNumber, offset] : moves) {
        if (vertexNumber != file) continue;
        listed = true;
        EXPECT_FLOAT_EQ(sv.Position.x, offset[0]);
        EXPECT_FLOAT_EQ(sv.Position.y, offset[1]);
        EXPECT_FLOAT_EQ(sv.Position.z, offset[2]);
      }
      EXPECT_TRUE(listed) << "file vertex " << file;
    }
    EXPECT_EQ(seen.size(), moves.size());
  }

  // The motion loops; played, the shape rates follow the face keys and the
  // knee bends about its parent's x axis only, one way.
  ASSERT_EQ(MV1_GetAnimationIndex(model, "Anim000"), 0);
  EXPECT_EQ(MV1_GetAnimationLoopFlag(model, 0), 1);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  const int smileShape = MV1_SearchShape(model, "smile"), blinkShape = MV1_SearchShape(model, "blink");
  const int centre = MV1_SearchFrame(model, pmdtest::kCentre.c_str());
  const int knee = MV1_SearchFrame(model, ("left" + pmdtest::kKnee).c_str());
  ASSERT_GE(centre, 0);
  ASSERT_GE(knee, 0);
  int sign = 0;
  bool bent = false;
  for (int f = 0; f <= 10; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, float(f)), 0);
    EXPECT_NEAR(MV1_GetShapeApplyRate(model, smileShape), PublicLoadWeightAt(smile, f), 1e-5);
    EXPECT_NEAR(MV1_GetShapeApplyRate(model, blinkShape), PublicLoadWeightAt(blink, f), 1e-5);
    const Matrix4F kneeWorld = MV1_GetFrameWorldMatrix(model, knee);
    const Matrix4F centreWorld = MV1_GetFrameWorldMatrix(model, centre);
    double local[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        local[r][c] = 0;
        for (int k = 0; k < 3; ++k) local[r][c] += double(kneeWorld.m[r][k]) * double(centreWorld.m[c][k]);
      }
    EXPECT_NEAR(local[0][0], 1, 1e-4);
    EXPECT_NEAR(local[0][1], 0, 1e-4);
    EXPECT_NEAR(local[0][2], 0, 1e-4);
    const double angle = std::atan2(local[1][2], local[1][1]);
    if (std::fabs(angle) > 1e-4) {
      const int s = angle > 0 ? 1 : -1;
      if (sign == 0) sign = s;
      EXPECT_EQ(s, sign) << angle;
    }
    bent = bent || std::fabs(angle) > 0.05;
  }
  EXPECT_TRUE(bent);
  MV1_DeleteModel(model);
}


// ---------------------------------------------------------------- a lone facial motion

// A motion of face keys alone (the usual facial or dance motion loaded by
// itself) loads: the set is kept with the total time of its last key, and the
// face animation, which has no shape to drive here, is left out. With camera
// keys beside the face keys only the camera's animation remains.
TEST_F(PublicLoad, ALoneFaceMotionKeepsItsSetAndTotalTime) {
  struct Case {
    const char* what;
    bool camera;
    int frames, targets;
  } cases[] = {{"face keys only", false, 0, 0}, {"face and camera keys", true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vmdtest::Motion v;
    v.faces = {{"まばたき", 0, 0.0f}, {"まばたき", 45, 1.0f}, {"あ", 30, 0.5f}, {"あ", 12, 0.25f}};
    if (c.camera) {
      v.cameras.resize(2);
      v.cameras[1].frame = 20;
    }
    const std::string bytes = vmdtest::Write(v);
    const std::string path = Write("face.vmd", bytes);
    const int fromFile = MV1_LoadModel(path.c_str());
    ASSERT_GE(fromFile, 0) << LogText();
    const int fromMemory = MV1_LoadModelFromMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, nullptr);
    ASSERT_GE(fromMemory, 0) << LogText();
    for (const int model : {fromFile, fromMemory}) {
      EXPECT_EQ(MV1_GetFrameCount(model), c.frames);
      ASSERT_EQ(MV1_GetAnimationCount(model), 1);
      EXPECT_EQ(MV1_GetAnimationIndex(model, "Anim000"), 0);
      EXPECT_EQ(MV1_GetAnimationTotalTime(model, 0), 45.0f);  // the last key of the file
      ASSERT_EQ(MV1_GetAnimationTargetCount(model, 0), c.targets);
      if (c.targets == 1) {
        EXPECT_EQ(MV1_GetAnimationTargetFrame(model, 0, 0), 0);
        EXPECT_EQ(MV1_GetAnimationTargetKeySetCount(model, 0, 0), 5);
      }
    }
    MV1_DeleteModel(fromFile);
    MV1_DeleteModel(fromMemory);
  }
}

// ---------------------------------------------------------------- models without materials

// A PMX (names in UTF-16) or PMD model without a material of its own gets
// the default material, named "NoMaterial" in both name forms.
TEST_F(PublicLoad, ModelsWithoutMaterialsGetTheDefaultMaterialByName) {
  pmxtest::Model pmx;
  pmx.bones.resize(1);
  pmx.bones[0].name = u"センター";
  pmxtest::Model pmxUtf8 = pmx;
  pmxUtf8.encoding = 1;
  pmdtest::Model pmd;
  pmd.bones.resize(1);
  pmd.bones[0].name = pmdtest::kCentre;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"bare.pmx", pmxtest::Write(pmx)}, {"bare8.pmx", pmxtest::Write(pmxUtf8)}, {"bare.pmd", pmdtest::Write(pmd)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int model = MV1_LoadModel(Write(c.name, c.bytes).c_str());
    ASSERT_GE(model, 0) << LogText();
    ASSERT_EQ(MV1_GetMaterialCount(model), 1);
    ASSERT_NE(MV1_GetMaterialNameW(model, 0), nullptr);
    EXPECT_EQ(std::u16string(MV1_GetMaterialNameW(model, 0)), u"NoMaterial");
    ASSERT_NE(MV1_GetMaterialName(model, 0), nullptr);
    EXPECT_EQ(std::string(MV1_GetMaterialName(model, 0)), "NoMaterial");
    MV1_DeleteModel(model);
  }
}

// ---------------------------------------------------------------- queries of the base

// The mesh box is the box of the mesh's own vertices; the file name is the
// path the load was given (empty from memory) and the directory its folder;
// the data sizes follow the base's counts. Bad handles and indices give the
// failure values.
TEST_F(PublicLoad, MeshBoxFileNameDirectoryAndDataSizes) {
  pmxtest::Model m;
  m.bones.resize(1);
  m.bones[0].name = u"センター";
  const std::array<float, 3> at[4] = {{-1, 0, 2}, {3, 1, 2}, {0, 5, -4}, {2, 1, 0.5f}};
  m.vertices.resize(4);
  for (int i = 0; i < 4; ++i) m.vertices[i].position = at[i];
  m.faceIndices = {0, 1, 2, 1, 3, 2};
  m.materials.resize(1);
  m.materials[0].name = u"材質";
  m.materials[0].faceIndexCount = 6;
  const std::string bytes = pmxtest::Write(m);
  const std::string path = Write("box.pmx", bytes);
  const int model = MV1_LoadModel(path.c_str());
  ASSERT_GE(model, 0) << LogText();
  const int fromMemory = MV1_LoadModelFromMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, nullptr);
  ASSERT_GE(fromMemory, 0) << LogText();

  ASSERT_EQ(MV1_GetMeshCount(model), 1);
  Vector3F high{-1e9f, -1e9f, -1e9f}, low{1e9f, 1e9f, 1e9f};
  for (const auto& p : at) {
    high = Vector3F{std::max(high.x, p[0]), std::max(high.y, p[1]), std::max(high.z, p[2])};
    low = Vector3F{std::min(low.x, p[0]), std::min(low.y, p[1]), std::min(low.z, p[2])};
  }
  const Vector3F gotHigh = MV1_GetMeshMaxPosition(model, 0), gotLow = MV1_GetMeshMinPosition(model, 0);
  EXPECT_FLOAT_EQ(gotHigh.x, high.x);
  EXPECT_FLOAT_EQ(gotHigh.y, high.y);
  EXPECT_FLOAT_EQ(gotHigh.z, high.z);
  EXPECT_FLOAT_EQ(gotLow.x, low.x);
  EXPECT_FLOAT_EQ(gotLow.y, low.y);
  EXPECT_FLOAT_EQ(gotLow.z, low.z);

  ASSERT_NE(MV1_GetFileName(model), nullptr);
  EXPECT_EQ(std::u16string(MV1_GetFileName(model)), std::u16string(path.begin(), path.end()));
  ASSERT_NE(MV1_GetDirectory(model), nullptr);
  // The folder in the platform's form: the root as drive Z: and back slashes.
  std::u16string folder(MV1_GetDirectory(model));
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (folder.rfind(u"Z:", 0) == 0) folder.erase(0, 2);
  if (!folder.empty() && folder.back() == u'/') folder.pop_back();
  EXPECT_EQ(folder, std::u16string(temp_->Path().begin(), temp_->Path().end()));
  ASSERT_NE(MV1_GetFileName(fromMemory), nullptr);
  EXPECT_EQ(std::u16string(MV1_GetFileName(fromMemory)), u"");

  const ModelHandleData* data = MV1_LookupModel(model);
  ASSERT_NE(data, nullptr);
  const ModelBaseHandleData* base = data->BaseData;
  EXPECT_EQ(MV1_GetDataSize(model, 1), base->VertexBufferSize);
  EXPECT_EQ(MV1_GetDataSize(model, 2), base->StringFillW + base->StringFillA);
  EXPECT_GT(MV1_GetDataSize(model, 2), 0);  // at least the names of the frame and the material
  EXPECT_EQ(MV1_GetDataSize(model, 3), 48 * base->AnimCount + 40 * base->AnimKeySetCount + 80 * base->AnimSetCount +
                                           base->AnimKeyDataFill);

  const int bad = model + 1000;
  for (const int kind : {0, 4, -1}) EXPECT_EQ(MV1_GetDataSize(model, kind), -1) << kind;
  EXPECT_EQ(MV1_GetDataSize(bad, 1), -1);
  EXPECT_EQ(MV1_GetFileName(bad), nullptr);
  EXPECT_EQ(MV1_GetDirectory(bad), nullptr);
  for (const Vector3F v : {MV1_GetMeshMaxPosition(model, 1), MV1_GetMeshMinPosition(model, -1),
                           MV1_GetMeshMaxPosition(bad, 0), MV1_GetMeshMinPosition(bad, 0)}) {
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(v.y, -1.0f);
    EXPECT_EQ(v.z, -1.0f);
  }
  MV1_DeleteModel(model);
  MV1_DeleteModel(fromMemory);
}


// ---------------------------------------------------------------- a PMD tail reset

// A centre bone with a kinematic ball, an arm beside it without a body, and a
// tail of three bones sticking out level behind the centre, each with a ball
// halfway to the next bone, joined at its bone to the body before it: under
// gravity the tail swings down and hangs.
const std::array<float, 3> kTailCentre{0, 10, 0};
constexpr int kTailLinks = 3;
constexpr float kTailBallOffset = -0.5f;  // along z, from its bone

pmdtest::Model PublicLoadTail() {
  pmdtest::Model m;
  m.bones.resize(2 + kTailLinks);
  m.bones[0].name = pmdtest::kCentre;
  m.bones[0].position = kTailCentre;
  m.bones[1].name = "arm";
  m.bones[1].parent = 0;
  m.bones[1].position = {1, 10, 0};
  pmdtest::Body centre;
  centre.name = "centre";
  centre.bone = 0;
  centre.shape = 0;
  centre.size = {0.5f, 0, 0};
  centre.mask = 0;  // nothing collides: the joints alone hold the tail
  centre.type = 0;
  m.bodies.push_back(centre);
  for (int k = 1; k <= kTailLinks; ++k) {
    pmdtest::Bone& b = m.bones[1 + k];
    b.name = "tail" + std::to_string(k);
    b.parent = uint16_t(k == 1 ? 0 : k);
    b.position = {0, 10, -float(k)};
    pmdtest::Body ball = centre;
    ball.name = b.name;
    ball.bone = uint16_t(1 + k);
    ball.size = {0.3f, 0, 0};
    ball.position = {0, 0, kTailBallOffset};  // relative to the bone
    ball.type = 1;
    m.bodies.push_back(ball);
    pmdtest::Joint j;
    j.name = b.name;
    j.bodyA = uint32_t(k - 1);
    j.bodyB = uint32_t(k);
    j.vectors[0] = b.position;
    j.vectors[4] = {-1.5f, -0.3f, -0.3f};
    j.vectors[5] = {1.5f, 0.3f, 0.3f};
    m.joints.push_back(j);
  }
  m.vertices.resize(3);
  m.vertices[1].position = {1, 0, 0};
  m.vertices[2].position = {0, 1, 0};
  m.faceIndices = {0, 1, 2};
  m.materials.resize(1);
  m.materials[0].faceIndexCount = 3;
  return m;
}

// A reset after the tail has hung for three seconds puts its bones and bodies
// back on the pose of now, at rest: the rest pose without a motion, the
// animated pose with one, also after a teleport, after a new time of a motion
// of another bone (the tail's frames themselves marked nothing), and after the
// motion is detached.
TEST_F(PublicLoad, APmdTailResetAfterHangingGoesBackToThePoseOfNow) {
  const pmdtest::Model pmd = PublicLoadTail();
  // Motion 0 moves the centre and turns it half round about y (the same
  // matrix whichever way it turns); motion 1 turns the arm alone.
  vmdtest::Motion centreMotion, armMotion;
  vmdtest::BoneKey c0{pmdtest::kCentre, 0}, c20{pmdtest::kCentre, 20}, a0{"arm", 0}, a20{"arm", 20};
  c20.position = {2, 1, 0};
  c20.rotation = {0, 1, 0, 0};
  a20.rotation = {0, 0, std::sin(0.7853982f), std::cos(0.7853982f)};
  centreMotion.bones = {c0, c20};
  armMotion.bones = {a0, a20};
  Write("tail000.vmd", vmdtest::Write(centreMotion));
  Write("tail001.vmd", vmdtest::Write(armMotion));
  const std::string path = Write("tail.pmd", pmdtest::Write(pmd));
  ASSERT_EQ(MV1_SetLoadModelTextureLoad(0), 0);
  ASSERT_EQ(MV1_SetLoadModelPhysicsMode(2), 0);

  struct Case {
    const char* what;
    int motion;  // -1: none
    bool teleport, detach;
  };
  const Case cases[] = {{"no motion", -1, false, false},
                        {"no motion, a teleport", -1, true, false},
                        {"a motion of the centre", 0, false, false},
                        {"a motion of the centre, a teleport", 0, true, false},
                        {"a motion of the arm alone", 1, false, false},
                        {"a motion of the centre detached", 0, false, true}};
  const Vector3F far{50, 0, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int model = MV1_LoadModel(path.c_str());
    ASSERT_GE(model, 0) << LogText();
    ModelHandleData* m = Model(model);
    ASSERT_EQ(m->BaseData->PhysicsBodyCount, 1 + kTailLinks);
    ASSERT_EQ(MV1_GetAnimationCount(model), 2);
    std::vector<int> frames;  // the centre, then the tail
    frames.push_back(MV1_SearchFrame(model, pmdtest::kCentre.c_str()));
    for (int k = 1; k <= kTailLinks; ++k) frames.push_back(MV1_SearchFrame(model, pmd.bones[1 + k].name.c_str()));
    for (int f : frames) ASSERT_GE(f, 0);
    int slot = -1;
    if (c.motion >= 0) {
      slot = MV1_AttachAnimation(model, c.motion, -1, 0);
      ASSERT_GE(slot, 0);
      ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 0), 0);
    }

    // Three seconds of 1/60 s steps: the tail hangs well below its level rest.
    for (int step = 0; step < 180; ++step) ASSERT_EQ(MV1_CalculatePhysicsWithMode(model, 1000.0f / 60, 0), 0);
    const Matrix4F hanging = MV1_GetFrameWorldMatrix(model, frames.back());
    ASSERT_LT(hanging.m[3][1], kTailCentre[1] - 1.0f) << "the tail did not swing down";

    // The cut: a new time, a teleport, a detached motion; then the reset.
    if (c.motion >= 0) ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 20), 0);
    if (c.teleport) ASSERT_EQ(MV1_SetPosition(model, far), 0);
    if (c.detach) ASSERT_EQ(MV1_DetachAnimation(model, slot), 0);
    ASSERT_EQ(MV1_ResetPhysicsState(model), 0);

    // The pose of now, from the file: the centre's world rotation R and
    // place t (row vectors), every tail bone at its rest offset from the
    // centre turned by R.
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {kTailCentre[0], kTailCentre[1], kTailCentre[2]};
    if (c.motion == 0 && !c.detach) {
      R[0][0] = R[2][2] = -1;
      for (int i = 0; i < 3; ++i) t[i] += c20.position[i];
    }
    if (c.teleport) t[0] += far.x, t[1] += far.y, t[2] += far.z;
    auto place = [&](const std::array<float, 3>& at, float dz) {
      const double offset[3] = {at[0] - kTailCentre[0], at[1] - kTailCentre[1], at[2] + dz - kTailCentre[2]};
      std::array<double, 3> p{};
      for (int i = 0; i < 3; ++i) p[i] = t[i] + offset[0] * R[0][i] + offset[1] * R[1][i] + offset[2] * R[2][i];
      return p;
    };
    // Within the distance gravity moves a body from rest in one step.
    const double g = m->PhysicsWorld.DynamicsWorld->getGravity().length();
    ASSERT_GT(g, 0);
    const double dt = 1.0 / 60, tolerance = 0.5 * g * dt * dt;
    for (int i = 0; i <= kTailLinks; ++i) {
      const std::array<float, 3>& bone = pmd.bones[i == 0 ? 0 : 1 + i].position;
      const std::array<double, 3> want = place(bone, 0);
      const Matrix4F got = MV1_GetFrameWorldMatrix(model, frames[size_t(i)]);
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(got.m[3][r], want[size_t(r)], tolerance) << "frame " << i << " place " << r;
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(got.m[r][col], R[r][col], tolerance) << "frame " << i;
      }
      // Its body: at its offset from the bone, turned with it, still.
      const btRigidBody* body = m->PhysicsBodies[i].Object.RigidBody;
      ASSERT_NE(body, nullptr);
      const std::array<double, 3> centre = place(bone, i == 0 ? 0 : kTailBallOffset);
      const btTransform& w = body->getWorldTransform();
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(w.getOrigin()[r], centre[size_t(r)], tolerance) << "body " << i << " place " << r;
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(w.getBasis()[r][col], R[col][r], tolerance) << "body " << i;
      }
      EXPECT_EQ(body->getLinearVelocity(), btVector3(0, 0, 0)) << "body " << i;
      EXPECT_EQ(body->getAngularVelocity(), btVector3(0, 0, 0)) << "body " << i;
    }
    MV1_DeleteModel(model);
  }
}

}  // namespace
