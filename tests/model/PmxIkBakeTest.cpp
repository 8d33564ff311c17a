// The IK solver of the motion baking on hand-built bone chains, and the
// baking of IK-driven, parent-driven and inheriting bones of PMX models read
// with a VMD motion beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"
#include "PmxTestModels.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"
#include "VmdTestWriter.h"

namespace pmxikbaketest {

namespace {

// Checks the IK solver on small chains and the motion baking through the whole PMX reader. For the
// chains, bones are listed, built into frames and records, given an IK record and solved; then
// pose rotations and world matrices are compared. For baking, a PMX image and a VMD motion are
// written in memory, the motion reaches the reader through a file callback, and the key sets left
// in the model are examined. The leg rig's keys also go through separate forward kinematics in
// double, so that check does not lean on the loader's matrix code. The last tests cover sorted
// insertion and child-before-parent bone order.
std::u16string Wide(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Takes the absolute value of w because q and -q are the same rotation, so the result lies between
// 0 and pi and carries no sign. The cap at 1 keeps acos from returning NaN when rounding pushes w
// slightly above 1.
float RotationAngle(const QuaternionF& q) {
  const float w = std::fabs(q.w) > 1.0f ? 1.0f : std::fabs(q.w);
  return 2.0f * std::acos(w);
}

// Bones made by hand: frames of a ReadModel with their working records.
class IkChain : public readmodeltest::ReadModelTest {
 protected:
  // Adds a bone at an absolute position under a parent bone (or none).
  int Bone(const char16_t* name, Vector3F position, int parent) {
    // Only describes the bone; no frame exists until Build. The returned index is the bone's place
    // in all the parallel lists, and the parent may be an index that is added later.
    files_.emplace_back();
    PmxFileBone& f = files_.back();
    f.Position = position;
    f.Parent = parent;
    positions_.push_back(position);
    parents_.push_back(parent);
    names_.push_back(name);
    return static_cast<int>(names_.size()) - 1;
  }
  // Makes the frames and records and places every bone at its rest pose.
  void Build() {
    const size_t n = names_.size();
    // Sizes the records once, before pointers to them are handed out: the frames' LoaderData and
    // the IK records point into this vector, so it must not grow after Build.
    bones_.assign(n, PmxLoadBone{});
    // Frames parents first; the records stay in the given order.
    for (size_t made = 0; made < n;)
    for (size_t i = 0; i < n; ++i) {
      // A bone waits until its parent has a frame, and the outer loop repeats the pass until all
      // are made. With a child at 0 and its parent at 1, the first pass makes bone 1 and the
      // second makes bone 0. A parent cycle would never finish.
      if (bones_[i].Frame != nullptr || (parents_[i] >= 0 && bones_[parents_[i]].Frame == nullptr)) continue;
      ++made;
      ReadModelFrame* parent = parents_[i] < 0 ? nullptr : bones_[parents_[i]].Frame;
      ReadModelFrame* frame = ReadModel_NewFrameW(model(), names_[i], parent);
      PmxLoadBone& b = bones_[i];
      b.Source = &files_[i];
      b.Frame = frame;
      frame->LoaderData = &b;
      Vector3F base = parents_[i] < 0 ? Vector3F{0, 0, 0} : positions_[parents_[i]];
      // Positions are given in model space, but a record holds the offset from its parent: an end
      // at (0, 2, 0) under a lower bone at (0, 1, 0) gets (0, 1, 0).
      b.RestTranslate = b.PoseTranslate = ReadModel_Sub(positions_[i], base);
      b.RestRotate = b.PoseRotate = QuaternionF{0, 0, 0, 1};
    }
    // With both switches 0 the matrices come from the pose values and IK-driven bones are
    // included; the last test of the file shows the effect of 1, 1.
    PmxLoadBone_UpdateMatrices(bones_.data(), static_cast<int>(n), 0, 0);
  }
  // Needs Build to have run, since it marks records in bones_ and returns pointers to them. The
  // links and the target are flagged as IK-driven, the goal bone is not. The link order given here
  // is kept in the data.
  PmxLoadIk Ik(int ikBone, int target, std::vector<PmxFileIkLink> links, int loops, float limit) {
    iks_.emplace_back();
    PmxFileIk& data = iks_.back();
    data.Target = target;
    data.LoopCount = loops;
    data.LimitAngle = limit;
    data.LinkCount = static_cast<int>(links.size());
    for (size_t i = 0; i < links.size(); ++i) data.Links[i] = links[i];
    for (const auto& l : links) bones_[l.Bone].IkDriven = 1;
    bones_[target].IkDriven = 1;
    return PmxLoadIk{&data, &bones_[ikBone], &bones_[target], nullptr, nullptr};
  }
  Vector3F WorldPosition(int bone) {
    // The matrices are for row vectors, so the translation stands in the fourth row.
    const Matrix4F& m = bones_[bone].WorldMatrix;
    return Vector3F{m.m[3][0], m.m[3][1], m.m[3][2]};
  }
  std::vector<PmxFileBone> files_ = std::vector<PmxFileBone>();
  std::vector<Vector3F> positions_;
  std::vector<int> parents_;
  std::vector<const char16_t*> names_;
  std::vector<PmxLoadBone> bones_;
  std::vector<PmxFileIk> iks_;

  void SetUp() override {
    ReadModelTest::SetUp();
    // Records point into files_ and iks_, so room is reserved to keep those addresses valid while
    // elements are added. More than 16 bones or 8 IK entries in a test could move them.
    files_.reserve(16);
    iks_.reserve(8);
  }
};

TEST_F(IkChain, StepsAreCappedByTheLimitAngle) {
  const int root = Bone(u"root", {0, 0, 0}, -1);
  const int upper = Bone(u"upper", {0, 0, 0}, root);
  const int lower = Bone(u"lower", {0, 1, 0}, upper);
  const int end = Bone(u"end", {0, 2, 0}, lower);
  const int goal = Bone(u"goal", {2, 0, 0}, root);
  Build();
  PmxFileIkLink l1{lower, 0, {}, {}}, l2{upper, 0, {}, {}};
  // One iteration with a limit of 0.1 makes the cap decide the result. The lower link would need
  // about 2.03 radians to face the goal but may turn 0.4 at most; the upper one then still needs
  // about 1.37 and may turn 0.8. The second link's cap is thus twice the first's.
  PmxLoadIk ik = Ik(goal, end, {l1, l2}, 1, 0.1f);
  PmxLoadIk_Solve(bones_.data(), &ik);
  EXPECT_LE(RotationAngle(bones_[lower].PoseRotate), 0.4f + 1e-5f);
  EXPECT_GT(RotationAngle(bones_[lower].PoseRotate), 0.3f);
  EXPECT_LE(RotationAngle(bones_[upper].PoseRotate), 0.8f + 1e-5f);
  EXPECT_GT(RotationAngle(bones_[upper].PoseRotate), 0.5f);
}

TEST_F(IkChain, ReachesAReachableGoalAndLeavesATargetAtTheGoal) {
  const int root = Bone(u"root", {0, 0, 0}, -1);
  const int upper = Bone(u"upper", {0, 0, 0}, root);
  const int lower = Bone(u"lower", {0, 1, 0}, upper);
  const int end = Bone(u"end", {0, 2, 0}, lower);
  // The goal is about 1.59 from the root, within the chain's length of 2, so an exact solution
  // exists.
  const int goal = Bone(u"goal", {1.2f, 1.0f, 0.3f}, root);
  const int atEnd = Bone(u"at end", {0, 2, 0}, root);
  Build();
  PmxFileIkLink l1{lower, 0, {}, {}}, l2{upper, 0, {}, {}};
  // The goal bone rests exactly where the chain ends, so the solver must leave both links at the
  // identity. That also means the second solve below starts from the rest pose.
  PmxLoadIk still = Ik(atEnd, end, {l1, l2}, 20, 1.0f);
  PmxLoadIk_Solve(bones_.data(), &still);
  EXPECT_FLOAT_EQ(bones_[lower].PoseRotate.w, 1.0f);
  EXPECT_FLOAT_EQ(bones_[upper].PoseRotate.w, 1.0f);
  PmxLoadIk reach = Ik(goal, end, {l1, l2}, 40, 1.0f);
  PmxLoadIk_Solve(bones_.data(), &reach);
  Vector3F at = WorldPosition(end);
  EXPECT_NEAR(at.x, 1.2f, 1e-3);
  EXPECT_NEAR(at.y, 1.0f, 1e-3);
  EXPECT_NEAR(at.z, 0.3f, 1e-3);
}

TEST_F(IkChain, KneeLimitsTurnAboutXAndHoldAtTheLimit) {
  for (float z : {0.8f, -0.8f}) {
    SCOPED_TRACE(z);
    // The second pass starts its bone indices at 0 again. bones_ needs no clearing because Build
    // assigns it anew.
    files_.clear();
    positions_.clear();
    parents_.clear();
    names_.clear();
    iks_.clear();
    const int hip = Bone(u"hip", {0, 2, 0}, -1);
    const int knee = Bone(u"knee", {0, 1, 0}, hip);
    const int ankle = Bone(u"ankle", {0, 0, 0}, knee);
    // The goal is about 1.61 from the hip while the leg is 2 long, so the knee has to bend. Trying
    // z on both sides shows that the limits hold even when the goal lies on the other side.
    const int goal = Bone(u"goal", {0, 0.6f, z}, -1);
    Build();
    // Equal lower and upper limits of 0 on y and z leave x as the sole free axis, and the x range
    // is wholly negative, so the knee can bend one way only.
    PmxFileIkLink kneeLink{knee, 1, {-3.14f, 0, 0}, {-0.01f, 0, 0}};
    PmxFileIkLink hipLink{hip, 0, {}, {}};
    PmxLoadIk ik = Ik(goal, ankle, {kneeLink, hipLink}, 2, 2.0f);
    // The first half (one iteration): the knee turns about x only.
    PmxLoadIk_Solve(bones_.data(), &ik);
    const QuaternionF q = bones_[knee].PoseRotate;
    EXPECT_NEAR(q.y, 0.0f, 1e-5);
    EXPECT_NEAR(q.z, 0.0f, 1e-5);
    // With y and z near 0 this gives the signed turn about x, which RotationAngle would lose.
    const float angle = 2.0f * std::atan2(q.x, q.w);
    EXPECT_LE(angle, -0.01f + 1e-4f);
    EXPECT_GE(angle, -3.14f - 1e-4f);
  }
}

TEST_F(IkChain, ClampReflectsInTheFirstHalfAndHoldsAfter) {
  struct Case {
    float t, lo, hi;
    bool firstHalf;
    float expected;
  };
  // In the first half, a value past a limit is mirrored back: -1.2 against -1 gives 2 * -1 + 1.2 =
  // -0.8, and 0.5 against -0.01 gives -0.52. If the mirrored value leaves the range on the other
  // side, the limit itself is used: -4 would mirror to 2, above 1, so the result is -1. After the
  // first half the value simply stops at the limit.
  const Case cases[] = {{-1.2f, -1, 1, true, -0.8f}, {-1.2f, -1, 1, false, -1.0f}, {1.5f, -1, 1, true, 0.5f},
                        {1.5f, -1, 1, false, 1.0f},  {-4.0f, -1, 1, true, -1.0f},  {0.3f, -1, 1, true, 0.3f},
                        {0.5f, -3.14f, -0.01f, false, -0.01f}, {0.5f, -3.14f, -0.01f, true, -0.52f}};
  for (const Case& c : cases) EXPECT_NEAR(PmxLoadIk_ClampAngle(c.t, c.lo, c.hi, c.firstHalf), c.expected, 1e-6) << c.t;
}

TEST_F(IkChain, ALinkThatIsTheTargetIsPassedOver) {
  const int root = Bone(u"root", {0, 0, 0}, -1);
  const int upper = Bone(u"upper", {0, 0, 0}, root);
  const int end = Bone(u"end", {0, 1, 0}, upper);
  const int goal = Bone(u"goal", {1, 0, 0}, root);
  Build();
  // A link that is also the target has no distance to itself and so no direction to turn. It must
  // keep the identity while the upper bone alone, of length 1, swings the end to the goal at
  // distance 1.
  PmxFileIkLink self{end, 0, {}, {}}, l2{upper, 0, {}, {}};
  PmxLoadIk ik = Ik(goal, end, {self, l2}, 10, 1.0f);
  PmxLoadIk_Solve(bones_.data(), &ik);
  EXPECT_FLOAT_EQ(bones_[end].PoseRotate.w, 1.0f);
  Vector3F at = WorldPosition(end);
  EXPECT_NEAR(at.x, 1.0f, 1e-3);
  EXPECT_NEAR(at.y, 0.0f, 1e-3);
}

// ------------------------------------------------------------------ baking
int ReadFile(const char* path, void** data, int* size, void* user) {
  // Hands out a pointer into the map's own string without copying, so the map must stay unchanged
  // while the data is in use. A path that is not in the map returns -1, which stands for a missing
  // file.
  auto* files = static_cast<std::map<std::string, std::string>*>(user);
  auto it = files->find(path);
  if (it == files->end()) return -1;
  *data = it->second.data();
  *size = static_cast<int>(it->second.size());
  return 0;
}

// Reads a PMX image with a motion beside it and gives access to the baked keys by bone name. The
// image, the files and the callbacks are members because the load source holds pointers to them.
class PmxBake : public readmodeltest::ReadModelTest {
 protected:
  int Read(const pmxtest::Model& pmx, const vmdtest::Motion& motion, int halfKeys = 0) {
    // Empties the model first, so that one test can read several times without finding keys from
    // an earlier read.
    ReadModel_Release(model());
    ReadModel_Init(model());
    files_.clear();
    // With an empty file path and the model name "leg", this is the name under which the motion is
    // found; it has to change together with ModelName below.
    files_["leg000.vmd"] = vmdtest::Write(motion);
    image_ = pmxtest::Write(pmx);
    callbacks_ = ModelFileReadCallbacks{ReadFile, nullptr, &files_};
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.Settings.PhysicsDoubleKeys = halfKeys;
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(image_.size());
    source.FilePath = u"";
    source.ModelName = u"leg";
    source.FileCallbacks = &callbacks_;
    return ModelLoader_ReadPmxModel(&source, model());
  }
  int FrameIndex(const std::u16string& name) {
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (Wide(f->NameW) == name) return f->Index;
    return -1;
  }
  // Collects the key sets of all animations for the bone, in list order. For the baked bones with
  // two sets the tests rely on translation at 0 and rotation at 1.
  std::vector<ReadModelAnimKeySet*> KeySetsOf(const std::u16string& bone) {
    std::vector<ReadModelAnimKeySet*> out;
    const int index = FrameIndex(bone);
    for (ReadModelAnim* a = model()->FirstAnim; a != nullptr; a = a->Next)
      if (a->FrameIndex == index)
        for (ReadModelAnimKeySet* s = a->FirstKeySet; s != nullptr; s = s->NextInAnim) out.push_back(s);
    return out;
  }
  std::map<std::string, std::string> files_;
  ModelFileReadCallbacks callbacks_{};
  std::string image_;
};

TEST_F(PmxBake, IkDrivenBonesGetKeysPerFrame) {
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0};
  vmdtest::BoneKey b{"legIK", 10};
  // Lifts the goal to about 1.55 from the hip. The leg is 2 long, so the knee must bend to follow.
  b.position = {0, 0.5f, 0.4f};
  v.bones = {a, b};
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    ASSERT_EQ(Read(pmxtest::LegRig(), v, half), 0) << LogText();
    for (const char16_t* bone : {u"knee", u"ankle", u"hip"}) {
      auto sets = KeySetsOf(bone);
      // The failure message narrows the first three characters of the name, so every name in this
      // list needs at least three.
      ASSERT_EQ(sets.size(), 2u) << std::string(bone, bone + 3);
      // Frames 0 to 10 give 11 keys, and keys at half frames give 2 * 10 + 1 = 21. The last key
      // stays at time 10 either way.
      EXPECT_EQ(sets[0]->KeyCount, half ? 21 : 11);
      EXPECT_FLOAT_EQ(sets[0]->Times[sets[0]->KeyCount - 1], 10.0f);
      EXPECT_FLOAT_EQ(sets[0]->Times[1], half ? 0.5f : 1.0f);
    }
    // The knee bends: its last rotation is not the rest rotation.
    auto knee = KeySetsOf(u"knee");
    const float* r = static_cast<float*>(knee[1]->Keys) + 4 * (knee[1]->KeyCount - 1);
    // A rotation key is four floats with w last; w below 0.9999 means a turn of more than about
    // 0.028 radians.
    EXPECT_LT(r[3], 0.9999f);
    // The toe, a child of the IK target, takes 4x3 matrix keys per frame.
    auto toe = KeySetsOf(u"toe");
    ASSERT_EQ(toe.size(), 1u);
    EXPECT_EQ(toe[0]->KeyType, 2);
    EXPECT_EQ(toe[0]->DataType, 15);
    EXPECT_EQ(toe[0]->KeyCount, half ? 21 : 11);
  }
}

TEST_F(PmxBake, IkOffBakesTheKeysUnchanged) {
  vmdtest::Motion v;
  vmdtest::BoneKey a{"knee", 0};
  vmdtest::BoneKey b{"knee", 4};
  // A turn of 0.6 radians about x, since the quaternion holds half the angle.
  b.rotation = {std::sin(0.3f), 0, 0, std::cos(0.3f)};
  v.bones = {a, b, vmdtest::BoneKey{"legIK", 0}, vmdtest::BoneKey{"legIK", 4}};
  // Moves the goal as well, so that the knee's keys would come out different if the solver still
  // ran.
  v.bones[3].position = {0, 1, 0};
  // Repeats the steps of Read by hand, because that helper has no way to set IgnoreIK.
  ReadModel_Release(model());
  ReadModel_Init(model());
  files_.clear();
  files_["leg000.vmd"] = vmdtest::Write(v);
  image_ = pmxtest::Write(pmxtest::LegRig());
  callbacks_ = ModelFileReadCallbacks{ReadFile, nullptr, &files_};
  ModelLoadSource source{};
  source.Settings.PhysicsMode = 1;
  source.Settings.IgnoreIK = 1;
  source.FileImage = image_.data();
  source.FileSize = static_cast<int32_t>(image_.size());
  source.FilePath = u"";
  source.ModelName = u"leg";
  source.FileCallbacks = &callbacks_;
  ASSERT_EQ(ModelLoader_ReadPmxModel(&source, model()), 0) << LogText();
  auto knee = KeySetsOf(u"knee");
  ASSERT_EQ(knee.size(), 2u);
  ASSERT_EQ(knee[1]->KeyCount, 5);
  const float* r = static_cast<float*>(knee[1]->Keys);
  EXPECT_NEAR(r[4 * 4], std::sin(0.3f), 1e-6);
  // Key 2 lies halfway between frames 0 and 4, so the turn is 0.3 radians and x is sin(0.15). Key
  // 4 above must equal the motion's own key.
  EXPECT_NEAR(r[4 * 2], std::sin(0.15f), 1e-5);
  // The toe has no keys of its own in the motion. It got matrix keys above because its parent was
  // driven by IK; with IK off there is nothing to bake.
  EXPECT_TRUE(KeySetsOf(u"toe").empty());
}

TEST_F(PmxBake, InheritRateHalfBySlerp) {
  pmxtest::Model m;
  m.bones.resize(3);
  m.bones[0].name = u"root";
  m.bones[1].name = u"driver";
  m.bones[1].parent = 0;
  m.bones[2].name = u"follower";
  m.bones[2].parent = 0;
  // The bit 0x0100 makes the bone inherit rotation from the bone in inheritParent, scaled by
  // inheritRate.
  m.bones[2].flags = 0x001E | 0x0100;
  m.bones[2].inheritParent = 1;
  m.bones[2].inheritRate = 0.5f;
  m.vertices.resize(3);
  m.faceIndices = {0, 1, 2};
  vmdtest::Motion v;
  vmdtest::BoneKey a{"driver", 0};
  a.rotation = {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)};  // 90 degrees about y
  // Same rotation at both ends, so the driver is constant and all seven keys from frame 0 to 6
  // must agree.
  vmdtest::BoneKey b = a;
  b.frame = 6;
  v.bones = {a, b};
  ASSERT_EQ(Read(m, v), 0) << LogText();
  auto sets = KeySetsOf(u"follower");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1]->KeyCount, 7);
  const float* r = static_cast<float*>(sets[1]->Keys);
  for (int k = 0; k < 7; ++k) {
    // Half of 90 degrees is 45, and the quaternion holds half of that: 22.5 degrees, or 0.3926991
    // radians.
    EXPECT_NEAR(r[4 * k + 1], std::sin(0.3926991f), 1e-5);
    EXPECT_NEAR(r[4 * k + 3], std::cos(0.3926991f), 1e-5);
  }
}

}  // namespace

namespace {

// Forward kinematics in double over a bone's translation and rotation keys
// at a whole frame (keys stand at whole frames after the reduction).
struct Pose {
  double t[3];
  // In the order x, y, z, w, as in the rotation keys.
  double q[4];
};

// Maps a row vector p to p * r + t, so the rows of r are the images of the axes.
struct Affine {
  double r[3][3];
  double t[3];
};

// Expects a unit quaternion and does not normalize it. For 90 degrees about z, z and w are both
// 0.7071, which gives r[0][0] = 0 and r[0][1] = 1: the x axis goes to y.
Affine FromPose(const Pose& p) {
  const double x = p.q[0], y = p.q[1], z = p.q[2], w = p.q[3];
  Affine a;
  a.r[0][0] = 1 - 2 * (y * y + z * z), a.r[0][1] = 2 * (x * y + z * w), a.r[0][2] = 2 * (x * z - y * w);
  a.r[1][0] = 2 * (x * y - z * w), a.r[1][1] = 1 - 2 * (z * z + x * x), a.r[1][2] = 2 * (y * z + x * w);
  a.r[2][0] = 2 * (x * z + y * w), a.r[2][1] = 2 * (y * z - x * w), a.r[2][2] = 1 - 2 * (x * x + y * y);
  for (int i = 0; i < 3; ++i) a.t[i] = p.t[i];
  return a;
}

// a applied first, then b (row vectors).
Affine Then(const Affine& a, const Affine& b) {
  Affine out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
  }
  // The first translation is turned by the second rotation before the second translation is added.
  // This is how a child's offset swings with its parent.
  for (int j = 0; j < 3; ++j) out.t[j] = a.t[0] * b.r[0][j] + a.t[1] * b.r[1][j] + a.t[2] * b.r[2][j] + b.t[j];
  return out;
}

class PmxLegRig : public PmxBake {
 protected:
  // The pose of a bone at a whole frame from its keys, or the rest pose.
  Pose At(const std::u16string& bone, const Vector3F& rest, int frame) {
    // Starting from the rest pose covers bones with no keys, or with only one of the two kinds.
    // Matrix keys are not read here, so a bone like the toe would wrongly seem to be at rest.
    Pose p{{rest.x, rest.y, rest.z}, {0, 0, 0, 1}};
    for (ReadModelAnimKeySet* s : KeySetsOf(bone)) {
      // Finds the last key at or before the frame, without blending between keys; the small margin
      // absorbs rounding in the times. A frame before the first key takes the first key, so a set
      // must hold at least one.
      int k = 0;
      while (k + 1 < s->KeyCount && s->Times[k + 1] <= static_cast<float>(frame) + 1e-4f) ++k;
      const float* v = static_cast<float*>(s->Keys);
      if (s->KeyType == 1)
        for (int c = 0; c < 3; ++c) p.t[c] = v[3 * k + c];
      else if (s->KeyType == 7)
        for (int c = 0; c < 4; ++c) p.q[c] = v[4 * k + c];
    }
    return p;
  }
};

TEST_F(PmxLegRig, TheAnkleFollowsTheIkBone) {
  pmxtest::Model m = pmxtest::LegRig();
  // The knee's links as above; goals move from reachable to out of reach.
  vmdtest::Motion v;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 20}, c{"legIK", 30};
  a.position = {0, 0.3f, 0.2f};
  // The goal is about 1.71 from the hip at the first key and 1.27 at this one, both within reach,
  // and 4 at the last key.
  b.position = {0.2f, 0.9f, 0.6f};
  c.position = {0, -2.0f, 0};  // 2 below the rest ankle: out of reach
  v.bones = {a, b, c};
  ASSERT_EQ(Read(m, v), 0) << LogText();
  const double legLength = 2.0;
  for (int f = 0; f <= 30; ++f) {
    SCOPED_TRACE(f);
    // Goes from the child outwards: the hip's own pose first, then its parent's. The knee and
    // ankle below continue on that result, so the order of these three lines matters.
    const Affine hip = Then(FromPose(At(u"hip", {0, 0, 0}, f)), FromPose(At(u"lower body", {0, 2, 0}, f)));
    const Affine knee = Then(FromPose(At(u"knee", {0, -1, 0}, f)), hip);
    const Affine ankle = Then(FromPose(At(u"ankle", {0, -1, 0}, f)), knee);
    const Pose ik = At(u"legIK", {0, 0, 0}, f);
    // The knee stays within its limits: a rotation about x in [-3.14, -0.01].
    const Pose kp = At(u"knee", {0, -1, 0}, f);
    const double kneeAngle = 2 * std::atan2(kp.q[0], kp.q[3]);
    EXPECT_NEAR(kp.q[1], 0, 1e-4);
    EXPECT_NEAR(kp.q[2], 0, 1e-4);
    // A straight leg that already points at the goal is left at its rest
    // rotation (0), 0.01 from the limit: the solver only limits links it turns.
    EXPECT_LE(kneeAngle, 1e-6);
    EXPECT_GE(kneeAngle, -3.14 - 1e-3);
    // Measures from the hip's rest position at height 2. This holds because the motion has no keys
    // for the lower body.
    const double dx = ik.t[0], dy = ik.t[1] - 2, dz = ik.t[2];
    const double reach = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Goals nearer than 1.96 must be met within 0.002. Goals beyond that are checked for direction
    // at frame 30 alone, where the leg must point straight down.
    if (reach < legLength * 0.98) {
      double d = 0;
      for (int i = 0; i < 3; ++i) d += (ankle.t[i] - ik.t[i]) * (ankle.t[i] - ik.t[i]);
      EXPECT_LT(std::sqrt(d), 0.001 * legLength) << "goal " << ik.t[0] << " " << ik.t[1] << " " << ik.t[2];
    } else if (f == 30) {
      // Out of reach: the chain points at the goal.
      const double ax = ankle.t[0] - hip.t[0], ay = ankle.t[1] - hip.t[1], az = ankle.t[2] - hip.t[2];
      const double al = std::sqrt(ax * ax + ay * ay + az * az);
      EXPECT_NEAR(ax / al, dx / reach, 1e-3);
      EXPECT_NEAR(ay / al, dy / reach, 1e-3);
      EXPECT_NEAR(az / al, dz / reach, 1e-3);
    }
  }
}

}  // namespace

namespace {

TEST(IkList, EqualKeysGoInReverseFileOrder) {
  struct Record {
    int key;
    int file;
    Record* Prev = nullptr;
    Record* Next = nullptr;
  };
  // Keys in file order; a record without links sorts as 0.
  std::vector<Record> records = {{5, 0}, {3, 1}, {5, 2}, {0, 3}, {7, 4}, {3, 5}};
  Record* head = nullptr;
  for (Record& r : records) ModelLoader_InsertIk(&head, &r, [](const Record* x) { return x->key; });
  std::vector<int> order;
  for (Record* r = head; r != nullptr; r = r->Next) order.push_back(r->file);
  // Keys ascend 0, 3, 3, 5, 5, 7. Among equal keys the later record goes in front: file 5 before
  // 1, and 2 before 0.
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1, 2, 0, 4}));
}

TEST_F(IkChain, MatricesDoNotDependOnTheBoneOrder) {
  // The child is written before its parent.
  const int child = Bone(u"child", {1, 3, 0}, 1);
  const int parent = Bone(u"parent", {1, 1, 0}, -1);
  (void)parent;
  parents_[child] = 1;
  Build();
  // Turns the parent by 0.8 radians about z. The child sits 2 above it, so a child matrix computed
  // from a stale parent would be clearly off.
  bones_[1].PoseRotate = QuaternionF{0, 0, std::sin(0.4f), std::cos(0.4f)};
  PmxLoadBone_UpdateMatrices(bones_.data(), 2, 0, 0);
  Matrix4F local, expected;
  // The expected matrix is the child's local one followed by the parent's world matrix, in
  // row-vector order.
  VmdBake_MatrixFromQuaternion(&local, &bones_[0].PoseRotate, &bones_[0].PoseTranslate);
  VmdBake_MultiplyMatrix(&expected, &local, &bones_[1].WorldMatrix);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(bones_[0].WorldMatrix.m[r][c], expected.m[r][c], 1e-6);
  // Skipping IK-driven bones keeps the world matrix written into them.
  bones_[0].IkDriven = 1;
  // A value that the update could not produce from these poses, so finding it afterwards shows
  // that the bone was skipped.
  bones_[0].WorldMatrix.m[3][0] = 42.0f;
  PmxLoadBone_UpdateMatrices(bones_.data(), 2, 1, 1);
  EXPECT_FLOAT_EQ(bones_[0].WorldMatrix.m[3][0], 42.0f);
  EXPECT_FLOAT_EQ(bones_[1].WorldMatrix.m[3][1], 1.0f);  // rest pose
}

}  // namespace

}  // namespace pmxikbaketest
