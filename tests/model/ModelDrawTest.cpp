// Model draw entry points against the recording model back end: the order
// of the mesh lists under each semi-transparent draw mode, the single-mesh
// and single-list draws, and batched whole-model draws with their captured
// matrices and flushes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "KvGraphicsInternal.h"
#include "ModelMv1Fixtures.h"

namespace {

std::vector<std::pair<const ModelMesh*, int>>& Drawn() {
  static std::vector<std::pair<const ModelMesh*, int>> drawn;
  return drawn;
}

class Draw : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    Drawn().clear();
    previous_ = ModelTest_SetDrawMeshHook([](const ModelMesh* mesh, int list) { Drawn().push_back({mesh, list}); });
    mode_ = ModelSystem.SemiTransparentDrawMode;
  }
  void TearDown() override {
    MV1_SetSemiTransparentDrawMode(mode_);
    ModelTest_SetDrawMeshHook(previous_);
    Mv1Env::TearDown();
  }
  // Mesh indices of the recorded draws of one model, then cleared.
  std::vector<int> Take(int model) {
    std::vector<int> out;
    for (const auto& d : Drawn()) out.push_back(int(d.first - Model(model)->Meshes));
    Drawn().clear();
    return out;
  }
  ModelDrawMeshHook previous_ = nullptr;
  int mode_ = 0;
};

// Three meshes on three frames in frame order root (mesh 2), hand (mesh 0)
// and prop (mesh 1): mesh 2 uses a half-transparent material (the base makes
// it semi-transparent), the others an opaque one.
mv1w::Model ThreeMeshes() {
  mv1w::Model d = mv1test::SkinnedModel();
  d.frames[0].positions = {mv1test::V(0, 0, 0), mv1test::V(1, 0, 0), mv1test::V(0, 1, 0)};
  d.frames[0].normals = {{0, 0, 1}};
  d.materials.resize(2);
  d.materials[1].name = "glass";
  d.materials[1].diffuse[3] = 0.5f;
  mv1w::Mesh m = d.meshes[1];
  m.frame = 0;
  m.material = 1;
  d.meshes.push_back(m);
  return d;
}

TEST_F(Draw, ListsFollowTheSemiTransparentDrawMode) {
  int base = Read(ThreeMeshes());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // The hand's mesh becomes semi-transparent through the instance alone.
  ASSERT_EQ(MV1_SetMeshOpacityRate(model, 0, 0.5f), 0);
  struct Row {
    int mode;
    std::vector<int> meshes;
  };
  // Opaque (1), then instance-made (0), then base semi-transparent (2).
  const Row rows[] = {{0, {1, 0, 2}}, {1, {0, 2}}, {2, {1}}, {3, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ASSERT_EQ(MV1_SetSemiTransparentDrawMode(row.mode), 0);
    EXPECT_EQ(MV1_RenderModel(model), 0);
    EXPECT_EQ(Take(model), row.meshes);
  }
  // A frame draw splits the same way; a mesh draw ignores the mode.
  ASSERT_EQ(MV1_SetSemiTransparentDrawMode(2), 0);
  EXPECT_EQ(MV1_RenderFrame(model, 0), 0);
  EXPECT_EQ(Take(model), std::vector<int>{});
  EXPECT_EQ(MV1_RenderMesh(model, 2), 0);
  EXPECT_EQ(Take(model), std::vector<int>{2});
  EXPECT_EQ(MV1_RenderFrame(model, 1), -1);  // no meshes
  EXPECT_EQ(MV1_RenderFrame(model, 4), -1);
  EXPECT_EQ(MV1_RenderMesh(model, 3), -1);
  EXPECT_EQ(MV1_RenderModel(-1), -1);

  // Hidden models and meshes draw nothing.
  ASSERT_EQ(MV1_SetSemiTransparentDrawMode(0), 0);
  ASSERT_EQ(MV1_SetMeshVisible(model, 1, 0), 0);
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 2}));
  ASSERT_EQ(MV1_SetVisible(model, 0), 0);
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(MV1_RenderMesh(model, 0), 0);
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(Draw, MaterialOrderIgnoresTransparency) {
  int base = Read(ThreeMeshes());
  ASSERT_GE(base, 0);
  Base(base)->MaterialNumberOrderFlag = 1;
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetMeshOpacityRate(model, 0, 0.5f), 0);
  // Material 0 in frame order (hand, prop), then material 1.
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(MV1_SetSemiTransparentDrawMode(1), 0);
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), std::vector<int>{});
}

TEST_F(Draw, ATriangleListDrawsOnlyThatListOfItsMesh) {
  mv1w::Model d = mv1test::SkinnedModel();
  for (int i = 0; i < 2; i++) d.meshes[1].lists.push_back(d.meshes[1].lists[0]);
  int base = Read(d);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // Lists: 0 of the hand's mesh, 1 to 3 of the prop's.
  EXPECT_EQ(MV1_RenderTriangleList(model, 3), 0);
  ASSERT_EQ(Drawn().size(), 1u);
  EXPECT_EQ(Drawn()[0].first, &Model(model)->Meshes[1]);
  EXPECT_EQ(Drawn()[0].second, 2);
  EXPECT_EQ(MV1_RenderTriangleList(model, 4), -1);
}

class Batched : public Draw {
 protected:
  // A base that batches two instances at a time.
  int BatchingModel(int* baseOut = nullptr) {
    int base = Read(mv1test::SkinnedModel());
    if (base < 0) return -1;
    ModelBaseHandleData* b = Base(base);
    b->BatchDrawEnabled = 1;
    b->BatchDrawMaxCount = 2;
    b->BatchDrawMatrixCount = b->FrameCount + b->SkinBoneCount;
    if (baseOut != nullptr) *baseOut = base;
    return MakeModelOf(base);
  }
};

TEST_F(Batched, DrawsAppendUntilTheBatchIsFull) {
  int model = BatchingModel();
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  const int perInstance = m->BaseData->BatchDrawMatrixCount;
  EXPECT_EQ(MV1_RenderModel(model), 0);
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{5, 0, 0}), 0);  // no flush: matrices are captured
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(m->BatchCount, 2);
  EXPECT_EQ(ModelSystem.BatchedDrawModel, m);
  // Each instance has its own frame matrices: the second one is 5 along x.
  const int skin = m->BaseData->SkinBoneCount;
  for (int f = 0; f < m->BaseData->FrameCount; f++) {
    const Matrix34T& first = m->BatchDrawMatrices[skin + f];
    const Matrix34T& second = m->BatchDrawMatrices[perInstance + skin + f];
    EXPECT_NEAR(second.m[0][3] - first.m[0][3], 5.0f, 1e-5f) << f;
    EXPECT_EQ(std::memcmp(&second, &m->Frames[f].WorldMatrix.F, sizeof(Matrix34T)), 0) << f;
  }
  // The third draws the full batch, then starts again at slot 0.
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1}));
  EXPECT_EQ(m->BatchCount, 1);
  // A hidden model leaves the pending batch alone.
  ASSERT_EQ(MV1_SetVisible(model, 0), 0);  // a visibility change flushes first
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1}));
  EXPECT_EQ(m->BatchCount, 0);
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(m->BatchCount, 0);
  EXPECT_EQ(ModelSystem.BatchedDrawModel, nullptr);
}

TEST_F(Batched, AnotherModelOrASetterFlushesTheQueuedBatch) {
  int base = -1;
  int a = BatchingModel(&base);
  ASSERT_GE(a, 0);
  int b = MakeModelOf(base);
  ASSERT_GE(b, 0);
  EXPECT_EQ(MV1_RenderModel(a), 0);
  EXPECT_EQ(MV1_RenderModel(b), 0);  // draws A's batch first
  ASSERT_EQ(Drawn().size(), 2u);
  EXPECT_EQ(Drawn()[0].first, &Model(a)->Meshes[0]);
  Drawn().clear();
  EXPECT_EQ(ModelSystem.BatchedDrawModel, Model(b));
  // A material setter draws the batch with the old value before it stores.
  EXPECT_EQ(MV1_SetMeshDiffuseColorScale(b, 0, ColorF{1, 1, 1, 0.5f}), 0);
  EXPECT_EQ(Drawn().size(), 2u);
  EXPECT_EQ(Model(b)->BatchCount, 0);
  Drawn().clear();
  EXPECT_EQ(MV1_FlushBatchedDraw(), 0);
  EXPECT_TRUE(Drawn().empty());
  // A batch count left at the limit by a failed draw is dropped, not overrun.
  Model(b)->BatchCount = 2;
  EXPECT_EQ(MV1_RenderModel(b), 0);
  EXPECT_EQ(Model(b)->BatchCount, 1);
  EXPECT_EQ(MV1_FlushBatchedDraw(), 0);
  // Deleting every model drops a pending batch instead of keeping a dangling model.
  EXPECT_EQ(MV1_RenderModel(b), 0);
  ASSERT_EQ(ModelSystem.BatchedDrawModel, Model(b));
  MV1_DeleteAllModels();
  EXPECT_EQ(ModelSystem.BatchedDrawModel, nullptr);
}

}  // namespace
