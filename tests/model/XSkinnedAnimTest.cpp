// A skinned, animated .x written by the test (three frames, an AnimationSet
// with rotation and position keys, SkinWeights on a quad) loads into a model
// base, through the reader and through the public loading function; at
// every key time the frame world matrices of a model equal the
// test's own composition of the transform matrices and the keys, and the
// skinned quad moves as the keys say.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelLoader0.h"
#include "ReadModelTestSupport.h"
#include "XTestWriter.h"

namespace {

using M4 = std::array<double, 16>;  // row-major, row vectors

M4 Mul(const M4& a, const M4& b) {
  M4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
  return r;
}
M4 Translate(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
// A half turn about an axis (the same rotation for a quaternion and its conjugate).
M4 HalfTurn(int axis) {
  M4 r = Translate(0, 0, 0);
  for (int i = 0; i < 3; ++i)
    if (i != axis) r[i * 4 + i] = -1;
  return r;
}
std::array<double, 3> Apply(const std::array<double, 3>& v, const M4& m) {
  std::array<double, 3> r{};
  for (int j = 0; j < 3; ++j) r[j] = v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + m[12 + j];
  return r;
}
M4 Inverse(const M4& m) {  // rigid matrices only: transpose the rotation
  M4 r = Translate(0, 0, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 4 + j] = m[j * 4 + i];
  for (int j = 0; j < 3; ++j) r[12 + j] = -(m[12] * r[j] + m[13] * r[4 + j] + m[14] * r[8 + j]);
  return r;
}
std::vector<double> Values(const M4& m) { return std::vector<double>(m.begin(), m.end()); }

class XSkinnedAnim : public readmodeltest::ReadModelTest {
 protected:
  void SetUp() override {
    BuildSineTable();  // the model matrices' sine table
    readmodeltest::ReadModelTest::SetUp();
  }
};

TEST_F(XSkinnedAnim, FrameMatricesAndSkinnedPositionsFollowTheKeys) {
  using xtest::Key;
  using xtest::Make;
  // Root (translated) > Arm (one up) > Hand (one along x); the quad's left
  // corners follow Arm, its right corners Hand.
  const M4 rootLocal = Translate(1, 0, 0), armLocal = Translate(0, 1, 0), handLocal = Translate(1, 0, 0);
  const std::vector<double> quad = {0, 1, 0, 0, 2, 0, 1, 2, 0, 1, 1, 0};
  xtest::Obj armWeights = Make("SkinWeights");
  armWeights.str = "Arm";
  armWeights.ints = {0, 1};
  armWeights.weights = {1, 1};
  const M4 armBind = Mul(armLocal, rootLocal), handBind = Mul(handLocal, armBind);
  armWeights.floats = Values(Inverse(armBind));
  xtest::Obj handWeights = armWeights;
  handWeights.str = "Hand";
  handWeights.ints = {2, 3};
  handWeights.floats = Values(Inverse(handBind));
  xtest::Obj normals = Make("MeshNormals");
  normals.floats = {0, 0, 1};
  normals.faces = {{0, 0, 0, 0}};
  xtest::Obj mesh = xtest::Mesh("", quad, {{0, 1, 2, 3}}, {normals, armWeights, handWeights});
  xtest::Obj hand = Make("Frame", "Hand", {xtest::Matrix(Values(handLocal))});
  xtest::Obj arm = Make("Frame", "Arm", {xtest::Matrix(Values(armLocal)), hand});
  xtest::Obj root = Make("Frame", "Root", {xtest::Matrix(Values(rootLocal)), arm, mesh});
  // Keys at 0, 10 and 20: the arm turns half about z and then about x while
  // it stays one above the root; the root moves along y.
  const std::vector<uint32_t> times = {0, 10, 20};
  const std::vector<int> armAxis = {-1, 2, 0};
  const std::vector<double> rootY = {0, 2, 5};
  std::vector<Key> rotations, armPositions, rootPositions;
  for (size_t k = 0; k < times.size(); ++k) {
    std::vector<double> q = {1, 0, 0, 0};  // w first in the file
    if (armAxis[k] >= 0) q = {0, armAxis[k] == 0 ? 1.0 : 0, armAxis[k] == 1 ? 1.0 : 0, armAxis[k] == 2 ? 1.0 : 0};
    rotations.push_back({times[k], q});
    armPositions.push_back({times[k], {0, 1, 0}});
    rootPositions.push_back({times[k], {1, rootY[k], 0}});
  }
  xtest::Obj set = Make("AnimationSet", "Wave",
                        {Make("Animation", "", {xtest::Ref("Arm"), xtest::AnimKey(0, rotations), xtest::AnimKey(2, armPositions)}),
                         Make("Animation", "", {xtest::Ref("Root"), xtest::AnimKey(2, rootPositions)})});
  std::string file = xtest::Text({root, set});

  // Through the reader, and through the model core's public loading
  // function from memory.
  ModelLoadSource source{};
  source.FileImage = file.c_str();
  source.FileSize = static_cast<int32_t>(file.size());
  source.Settings = Settings();
  const int base = ModelLoader_ReadX(&source, 0);
  ASSERT_GE(base, 0) << LogText();
  const int read = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  ASSERT_GE(read, 0);
  ASSERT_EQ(MV1MakeModel(read, base, 0), 0);
  const int loaded = MV1_LoadModelFromMemory(file.c_str(), static_cast<int>(file.size()), nullptr, nullptr, nullptr);
  ASSERT_GE(loaded, 0) << LogText();
  for (const int model : {read, loaded}) {
    SCOPED_TRACE(model == read ? "reader" : "public load");
    const int rootFrame = MV1_SearchFrame(model, "Root"), armFrame = MV1_SearchFrame(model, "Arm"),
              handFrame = MV1_SearchFrame(model, "Hand");
    ASSERT_TRUE(rootFrame >= 0 && armFrame >= 0 && handFrame >= 0);
    const int slot = MV1_AttachAnimation(model, 0, -1, 0);
    ASSERT_GE(slot, 0);
    for (size_t k = 0; k < times.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "time " << times[k]);
      ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, static_cast<float>(times[k])), 0);
      const M4 rootWorld = Translate(1, rootY[k], 0);
      const M4 armTurn = armAxis[k] >= 0 ? HalfTurn(armAxis[k]) : Translate(0, 0, 0);
      const M4 armWorld = Mul(Mul(armTurn, Translate(0, 1, 0)), rootWorld);
      const M4 handWorld = Mul(handLocal, armWorld);
      const std::pair<int, M4> expected[] = {{rootFrame, rootWorld}, {armFrame, armWorld}, {handFrame, handWorld}};
      std::vector<M4> got;
      for (const auto& [frame, want] : expected) {
        Matrix4F m = MV1_GetFrameWorldMatrix(model, frame);
        M4 g;
        for (int i = 0; i < 16; ++i) {
          g[i] = m.m[i / 4][i % 4];
          EXPECT_NEAR(g[i], want[i], 1e-5) << "frame " << frame << " element " << i;
        }
        got.push_back(g);
      }
      // Skinned corners from the model's matrices: vertex x bind x world.
      const M4 armSkin = Mul(Inverse(armBind), got[1]), handSkin = Mul(Inverse(handBind), got[2]);
      for (int v = 0; v < 4; ++v) {
        std::array<double, 3> p = {quad[3 * v], quad[3 * v + 1], quad[3 * v + 2]};
        std::array<double, 3> skinned = Apply(p, v < 2 ? armSkin : handSkin);
        // The keys say: a corner at offset o from the arm's rest origin ends at
        // o turned by the arm's rotation, above the moved root.
        std::array<double, 3> offset = Apply(p, Inverse(armBind));
        std::array<double, 3> want = Apply(offset, armWorld);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(skinned[j], want[j], 1e-5) << "vertex " << v;
      }
    }
    // At time 10 the quad's far corner (1, 2, 0) has turned half about z around the arm.
    MV1_SetAttachedAnimationTime(model, slot, 10.0f);
    Matrix4F hand10 = MV1_GetFrameWorldMatrix(model, handFrame);
    EXPECT_NEAR(hand10.m[3][0], 0, 1e-5);   // 1 + (-1)
    EXPECT_NEAR(hand10.m[3][1], 3, 1e-5);   // 2 + 1
  }
  MV1_DeleteModel(read);
  MV1_DeleteModel(loaded);
  MV1_DiscardModelBase(base);
}

}  // namespace
