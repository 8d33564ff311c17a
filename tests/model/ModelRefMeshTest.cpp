// Reference meshes of the skinned fixture: local and world, full and
// positions only, for the model, a frame and a mesh; world positions against
// the test's own skinning in double from the bone offsets, the frames' world
// matrices and the positions' weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;

class RefMesh : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    desc_ = mv1test::SkinnedModel();
    base_ = Read(desc_);
    ASSERT_GE(base_, 0);
    model_ = MakeModelOf(base_);
    ASSERT_GE(model_, 0);
  }
  // Applies a 3x4 matrix (out_r = m[r][0..2] . p + m[r][3]) in double.
  static void Apply(const double m[3][4], const double in[3], double out[3]) {
    for (int r = 0; r < 3; r++) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
  }
  static void FrameWorld(const ModelFrame& f, double out[3][4]) {
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) out[r][c] = f.WorldMatrix.F.m[r][c];
  }
  // Position k of a frame in world space: skinned by its weights through
  // each bone's offset and its frame's world matrix, or by the frame's own
  // world matrix.
  std::vector<double> Expected(int frameIndex, int k) {
    ModelHandleData* m = Model(model_);
    const ModelBaseFrame& bf = Base(base_)->Frames[frameIndex];
    auto* record = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(bf.Positions) +
                                                              size_t(k) * bf.PositionStride);
    const double p[3] = {record->Position.x, record->Position.y, record->Position.z};
    std::vector<double> sum(3, 0.0);
    if (bf.MaxBoneBlendCount == 0) {
      double w[3][4], out[3];
      FrameWorld(m->Frames[frameIndex], w);
      Apply(w, p, out);
      return {out[0], out[1], out[2]};
    }
    for (int i = 0; i < bf.MaxBoneBlendCount && record->Weights[i].Bone != -1; i++) {
      const int skinBone = desc_.frames[frameIndex].useSkinBones[record->Weights[i].Bone];
      const mv1w::SkinBone& sb = desc_.skinBones[skinBone];
      double offset[3][4], world[3][4], local[3], out[3];
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) offset[r][c] = sb.matrix[4 * r + c];
      FrameWorld(m->Frames[sb.frame], world);
      Apply(offset, p, local);
      Apply(world, local, out);
      for (int r = 0; r < 3; r++) sum[r] += record->Weights[i].Weight * out[r];
    }
    return sum;
  }
  static void ExpectNear(const Vector3F& v, const std::vector<double>& e, const char* what, int i) {
    EXPECT_NEAR(v.x, e[0], 1e-4) << what << " " << i;
    EXPECT_NEAR(v.y, e[1], 1e-4) << what << " " << i;
    EXPECT_NEAR(v.z, e[2], 1e-4) << what << " " << i;
  }

  mv1w::Model desc_;
  int base_ = -1, model_ = -1;
};

TEST_F(RefMesh, LocalFullModelCopiesTrianglesVerticesAndTheirBounds) {
  ASSERT_EQ(MV1_SetupReferenceMesh(model_, -1, 0, 0, -1), 0);
  ModelReferenceMesh r = MV1_GetReferenceMesh(model_, -1, 0, 0, -1);
  ASSERT_EQ(r.PolygonCount, 3);
  ASSERT_EQ(r.VertexCount, 7);
  // The skinned list's two triangles, then the prop's, behind its 4 vertices.
  const int expected[3][3] = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}};
  const int frames[3] = {2, 2, 3}, meshes[3] = {0, 0, 1};
  for (int p = 0; p < 3; p++) {
    for (int k = 0; k < 3; k++) EXPECT_EQ(r.Polygons[p].VertexIndex[k], expected[p][k]) << p;
    EXPECT_EQ(r.Polygons[p].FrameIndex, frames[p]);
    EXPECT_EQ(r.Polygons[p].MeshIndex, meshes[p]);
    EXPECT_EQ(r.Polygons[p].MaterialIndex, 0);
    EXPECT_EQ(r.Polygons[p].Scope, 0);
  }
  const mv1w::V3 local[7] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 0, 0), V(2, 0, 0), V(0, 2, 0)};
  const float u[7] = {0, 0.25f, 0.5f, 0.75f, 0, 1, 2}, v[7] = {1, 0.75f, 0.5f, 0.25f, 0, 0, 0};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(r.Vertices[i].Position.x, local[i].x) << i;
    EXPECT_EQ(r.Vertices[i].Position.y, local[i].y) << i;
    EXPECT_EQ(r.Vertices[i].Position.z, local[i].z) << i;
    EXPECT_EQ(r.Vertices[i].UV[0][0], u[i]) << i;
    EXPECT_EQ(r.Vertices[i].UV[0][1], v[i]) << i;
    EXPECT_EQ(r.Vertices[i].DiffuseColor, 0xFFFFFFFFu) << i;
  }
  EXPECT_EQ(r.MinPosition.x, 0);
  EXPECT_EQ(r.MaxPosition.x, 2);
  EXPECT_EQ(r.MaxPosition.y, 2);
  EXPECT_EQ(r.MaxPosition.z, 1);
  EXPECT_EQ(r.Polygons[1].MaxPosition.z, 1);
  EXPECT_EQ(r.Polygons[1].MaxPosition.x, 0);
}

TEST_F(RefMesh, WorldFormsAreSkinnedWithTheDominantBone) {
  // Vertex 3 made an exact tie (0.5, 0.5) in its position record and its
  // list vertex (a file's last weight takes the remainder of the sum).
  ModelBaseFrame& hand = Base(base_)->Frames[2];
  auto* record = reinterpret_cast<ModelBasePosition*>(reinterpret_cast<uint8_t*>(hand.Positions) + 3 * hand.PositionStride);
  ASSERT_EQ(record->Weights[1].Bone, 1);
  record->Weights[0].Weight = record->Weights[1].Weight = 0.5f;
  const ModelBaseTriangleList& list = hand.Meshes[0].TriangleLists[0];
  ASSERT_EQ(list.VertexType, 1);
  auto* raw = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(list.VertexData) + 15) & ~uintptr_t{15}) + 3 * 48;
  ASSERT_EQ(list.UseBone[raw[44]], 0);
  ASSERT_EQ(list.UseBone[raw[45]], 1);
  const float half[2] = {0.5f, 0.5f};
  std::memcpy(raw, half, sizeof(half));

  ModelReferenceMesh full = MV1_GetReferenceMesh(model_, -1, 1, 0, -1);
  ModelReferenceMesh positions = MV1_GetReferenceMesh(model_, -1, 1, 1, -1);
  ASSERT_EQ(full.VertexCount, 7);
  ASSERT_EQ(positions.VertexCount, 7);  // one per position record: 4 + 3
  ASSERT_EQ(positions.PolygonCount, 3);
  // Weights 1.0; 128/255 against 127/255; 1.0 on bone 1; a tie keeping bone 0.
  const int dominant[7] = {0, 0, 1, 0, 3, 3, 3};
  for (int i = 0; i < 7; i++) {
    const int frame = i < 4 ? 2 : 3, k = i < 4 ? i : i - 4;
    ExpectNear(full.Vertices[i].Position, Expected(frame, k), "full", i);
    ExpectNear(positions.Vertices[i].Position, Expected(frame, k), "positions", i);
    EXPECT_EQ(full.Vertices[i].DominantIndex, dominant[i]) << i;
    EXPECT_EQ(positions.Vertices[i].DominantIndex, dominant[i]) << i;
  }
  // The bounds are those of the world positions.
  float maxY = -1e30f;
  for (int i = 0; i < 7; i++) maxY = std::max(maxY, full.Vertices[i].Position.y);
  EXPECT_EQ(full.MaxPosition.y, maxY);
}

TEST_F(RefMesh, AWorldFormIsStaleUntilRefreshed) {
  ModelReferenceMesh before = MV1_GetReferenceMesh(model_, 3, 1, 0, -1);
  ASSERT_EQ(before.VertexCount, 3);
  const Vector3F first = before.Vertices[0].Position;
  EXPECT_EQ(before.Polygons[0].Scope, 1);
  ASSERT_EQ(MV1_SetPosition(model_, Vector3F{10, 0, 0}), 0);
  ModelReferenceMesh stale = MV1_GetReferenceMesh(model_, 3, 1, 0, -1);
  EXPECT_EQ(stale.Vertices[0].Position.x, first.x);
  ASSERT_EQ(MV1_RefreshReferenceMesh(model_, 3, 1, 0, -1), 0);
  EXPECT_NEAR(stale.Vertices[0].Position.x, first.x + 10, 1e-4);
  // A refresh while up to date does nothing.
  stale.Vertices[0].Position.x = 99;
  ASSERT_EQ(MV1_RefreshReferenceMesh(model_, 3, 1, 0, -1), 0);
  EXPECT_EQ(stale.Vertices[0].Position.x, 99);
}

TEST_F(RefMesh, ElementsAndIndicesAsTheArgumentsChoose) {
  // A frame without triangles: no polygons and the sentinel bounds.
  ModelReferenceMesh empty = MV1_GetReferenceMesh(model_, 0, 1, 0, -1);
  EXPECT_EQ(empty.PolygonCount, 0);
  uint32_t bits;
  std::memcpy(&bits, &empty.MinPosition.x, 4);
  EXPECT_EQ(bits, 0xd51184e7u);
  EXPECT_EQ(empty.MaxPosition.z, -1e13f);
  // A mesh has the full form only; a frame index out of range picks from
  // the model's mesh list.
  ModelReferenceMesh mesh = MV1_GetReferenceMesh(model_, 4, 0, 1, 1);
  EXPECT_EQ(mesh.VertexCount, 3);
  EXPECT_EQ(mesh.Polygons[0].MeshIndex, 1);
  ModelReferenceMesh ofFrame = MV1_GetReferenceMesh(model_, 2, 0, 0, 0);
  EXPECT_EQ(ofFrame.VertexCount, 4);
  EXPECT_EQ(ofFrame.PolygonCount, 2);

  struct {
    int frame, mesh;
  } bad[] = {{4, -1}, {2, 1}, {-1, 2}, {99, 5}};
  for (const auto& c : bad) {
    EXPECT_EQ(MV1_SetupReferenceMesh(model_, c.frame, 1, 0, c.mesh), -1);
    EXPECT_EQ(MV1_TerminateReferenceMesh(model_, c.frame, 1, 0, c.mesh), -1);
    ModelReferenceMesh none = MV1_GetReferenceMesh(model_, c.frame, 1, 0, c.mesh);
    EXPECT_EQ(none.PolygonCount, 0);
    EXPECT_EQ(none.Polygons, nullptr);
  }
  ModelReferenceMesh none = MV1_GetReferenceMesh(base_, -1, 0, 0, -1);
  EXPECT_EQ(none.Vertices, nullptr);
  EXPECT_EQ(MV1_RefreshReferenceMesh(-1, -1, 0, 0, -1), -1);

  // Terminate frees a variant and answers 0 for one that does not exist.
  EXPECT_EQ(MV1_TerminateReferenceMesh(model_, 2, 0, 0, 0), 0);
  EXPECT_EQ(MV1_TerminateReferenceMesh(model_, 2, 0, 0, 0), 0);
  EXPECT_EQ(Model(model_)->Frames[2].Meshes[0].RefMeshLocal, nullptr);
}

}  // namespace
