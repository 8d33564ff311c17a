// Shared fixtures of the MV1 tests: a loader environment without a device
// and a small skinned model of three levels, described for the test-side
// writer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "KvWindow.h"
#include "Mv1TestWriter.h"

namespace mv1test {

// Reads images with the settings given, device-free.
class Mv1Env : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();
    // A library shut down earlier in the process leaves its quit message
    // behind, and waits for a queued job give up on it: these tests run the
    // load system without a library, as an application that has not ended.
    WindowSystemState.quitMessage = 0;
    baseline_ = GetLiveBlockCount();
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
    std::memset(&source_, 0, sizeof(source_));
    source_.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source_.FilePath = u"";
    source_.ModelName = u"";
  }
  void TearDown() override {
    MV1_TerminateModelSystem();
    StopLoadThreads();
    TermLoadSystem();
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "blocks left behind";
  }
  // A base from a description: through the packed file by default.
  int Read(const mv1w::Model& m, bool packed = true) {
    std::vector<uint8_t> image = mv1w::BuildImage(m);
    return ReadImage(image, packed);
  }
  int ReadImage(const std::vector<uint8_t>& image, bool packed = true) {
    if (!packed) return ModelTest_LoadMv1Unpacked(&source_, image.data() + 4, image.size() - 4);
    file_ = mv1w::PackFile(image);
    source_.FileImage = file_.data();
    source_.FileSize = int32_t(file_.size());
    return MV1_LoadMv1Image(&source_, 0);
  }
  static ModelBaseHandleData* Base(int handle) {
    return reinterpret_cast<ModelBaseHandleData*>(LookupHandle(handle));
  }
  static ModelHandleData* Model(int handle) { return reinterpret_cast<ModelHandleData*>(LookupHandle(handle)); }
  // A model of a base read from the description.
  int MakeModelOf(int baseHandle) {
    int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (model < 0) return -1;
    if (MV1MakeModel(model, baseHandle, 0) != 0) {
      DeleteHandle(model, 0, 0);
      return -1;
    }
    return model;
  }

  ModelLoadSource source_;
  std::vector<uint8_t> file_;
  int baseline_ = 0;
};

inline mv1w::V3 V(float x, float y, float z) { return mv1w::V3{x, y, z}; }

// The animation's rotation builders take their sines from the library's
// table, which holds sin(2 pi i / 65536): an angle within +-10 radians is
// rounded (in float, as the lookup computes its index) to the nearest step.
// The rest pose is built with exact sines.
inline double TableAngleD(double angle) {
  if (!(std::fabs(angle) <= 10.0)) return angle;
  const float index = float(angle) * 10430.378f + 12582912.0f;
  return (double(index) - 12582912.0) * (2.0 * M_PI / 65536.0);
}

// Reference rotations in double (row vectors): the axes of each rotation
// order, first applied first, and the inverse in reverse order.
inline Matrix4D AxisRotationD(int axis, double a, bool table = false) {
  Matrix4D m;
  if (table) a = TableAngleD(a);
  if (axis == 0) Mat_MakeRotationXD(&m, a);
  if (axis == 1) Mat_MakeRotationYD(&m, a);
  if (axis == 2) Mat_MakeRotationZD(&m, a);
  return m;
}
inline Matrix4D EulerD(const double* angles, int order, bool inverse = false, bool table = false) {
  static const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  Matrix4D m = Mat_IdentityD();
  for (int i = 0; i < 3; i++) {
    int axis = axes[order][inverse ? 2 - i : i];
    m = Mat_ProductD(m, AxisRotationD(axis, inverse ? -angles[axis] : angles[axis], table));
  }
  return m;
}

// Three levels (root, arm, hand) and a second top frame; the hand's mesh is
// skinned by bones on root and arm (four-bone list), the second top frame
// holds a rigid mesh of one triangle.
inline mv1w::Model SkinnedModel() {
  mv1w::Model m;
  m.frames.resize(4);
  m.frames[0].name = "root";
  m.frames[0].translate = V(1, 2, 3);
  m.frames[0].rotate = V(0.1f, 0.2f, 0.3f);
  m.frames[1].name = "arm";
  m.frames[1].parent = 0;
  m.frames[1].translate = V(0, 5, 0);
  m.frames[1].order = 4;
  m.frames[1].rotate = V(0.5f, -0.25f, 0.125f);
  m.frames[2].name = "hand";
  m.frames[2].parent = 1;
  m.frames[2].translate = V(0, 0, 2);
  m.frames[2].scale = V(2, 1, 0.5f);
  m.frames[3].name = "prop";
  m.frames[3].translate = V(-4, 0, 0);

  mv1w::Frame& hand = m.frames[2];
  hand.positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
  hand.weights = true;
  hand.maxBlend = 2;
  hand.useSkinBones = {0, 1};
  hand.weightCodes = {{{0, 255}}, {{0, 128}, {1, 127}}, {{1, 255}}, {{0, 100}, {1, 100}}};
  hand.normals = {{0, 0, 1}, {0, 1, 0}};
  mv1w::Frame& prop = m.frames[3];
  prop.positions = {V(0, 0, 0), V(2, 0, 0), V(0, 2, 0)};
  prop.normals = {{0, 0, 1}};

  m.materials.resize(1);
  m.materials[0].name = "skin";
  m.skinBones.resize(2);
  m.skinBones[0].frame = 0;
  m.skinBones[1].frame = 1;
  // Bone offsets: model space into each bone's space at rest (translations).
  m.skinBones[0].matrix[3] = -1;
  m.skinBones[1].matrix[7] = -7;
  m.skinBones[1].translationOnly = 1;

  mv1w::Mesh skinned;
  skinned.frame = 2;
  for (uint32_t i = 0; i < 4; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.normal = i % 2;
    v.uv = {float(i) * 0.25f, 1.0f - float(i) * 0.25f};
    skinned.vertices.push_back(v);
  }
  mv1w::List list;
  list.type = 1;
  list.bones = {0, 1};
  list.meshVertices = {0, 1, 2, 3};
  list.indices = {0, 1, 2, 0, 2, 3};
  skinned.lists.push_back(list);
  m.meshes.push_back(skinned);

  mv1w::Mesh rigid;
  rigid.frame = 3;
  for (uint32_t i = 0; i < 3; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.normal = 0;
    v.uv = {float(i), 0};
    rigid.vertices.push_back(v);
  }
  mv1w::List rl;
  rl.meshVertices = {0, 1, 2};
  rl.indices = {0, 1, 2};
  rigid.lists.push_back(rl);
  m.meshes.push_back(rigid);
  return m;
}

// The skinned model with a shape on the prop frame's mesh, two rigid bodies
// and a joint.
inline mv1w::Model ShapesAndPhysicsModel() {
  mv1w::Model m = mv1test::SkinnedModel();
  m.meshes[1].shapeFlag = 1;
  mv1w::Shape s;
  s.name = "smile";
  s.frame = 3;
  mv1w::ShapeMesh sm;
  sm.mesh = 1;
  sm.vertices = {{2, V(0, 0.5f, 0), V(0, 0, 0.1f)}};
  s.meshes.push_back(sm);
  m.shapes.push_back(s);
  m.physics = true;
  m.gravity = -50.0f;
  m.bodies.resize(2);
  m.bodies[0].name = "body0";
  m.bodies[0].shape = 1;
  m.bodies[0].mass = 2.0f;
  m.bodies[1].name = "body1";
  m.bodies[1].frame = 3;
  m.bodies[1].mode = 1;
  m.joints.resize(1);
  m.joints[0].name = "joint";
  m.joints[0].b = 1;
  return m;
}

}  // namespace mv1test
