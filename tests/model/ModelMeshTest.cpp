// Mesh accessors: counts over triangle lists, the own draw state and blend
// overrides with their flushes, marks and cache drops, and the settings
// shared through the base mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ModelMv1Fixtures.h"

namespace modelmeshtest {

namespace {

using Meshes = mv1test::Mv1Env;

// A range is judged by its first mask alone. The result says whether a setter marked the mesh only
// if the words were zeroed beforehand, which Settle does.
bool Bit(const ChangeBitReference& r) { return (*r.Word & r.Range->FirstMask) != 0; }

// Brings a model to a known baseline before a setter is tried. The query fills the
// semi-transparency caches, so a later drop shows as 1 turning to 0. The change bits are wiped
// after it, so marks left by earlier calls, the query included, can't pass for the setter's own.
void Settle(ModelHandleData* m) {
  MV1_GetSemiTransparencyState(m->Header.Handle);
  std::memset(m->DrawChangeBits, 0, size_t(m->DrawChangeBitsSize));
}

TEST_F(Meshes, CountsOverTriangleLists) {
  mv1w::Model d = mv1test::SkinnedModel();
  // The prop mesh gets lists of 7 and 9 indices: 2 + 3 triangles.
  d.meshes[1].lists[0].indices = {0, 1, 2, 0, 1, 2, 0};
  // Copying the first list keeps its remaining fields valid; only the indices are then replaced.
  mv1w::List second = d.meshes[1].lists[0];
  second.indices = {0, 1, 2, 1, 2, 0, 2, 0, 1};
  d.meshes[1].lists.push_back(second);
  int base = Read(d);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1_GetMeshCount(model), 2);
  EXPECT_EQ(MV1_GetMeshTriangleListCount(model, 1), 2);
  // Each list is divided by three on its own and a leftover index is ignored: 7 / 3 = 2 and 9 / 3
  // = 3, so 5. Out of 16 indices taken together the answer happens to be 5 as well.
  EXPECT_EQ(MV1_GetMeshTriangleCount(model, 1), 5);
  EXPECT_EQ(MV1_GetMeshVertexCount(model, 1), 6);
  EXPECT_EQ(MV1_GetMeshTriangleList(model, 1, 0), 1);  // after the skinned mesh's list
  EXPECT_EQ(MV1_GetMeshTriangleList(model, 1, 1), 2);
  EXPECT_EQ(MV1_GetMeshTriangleList(model, 1, 2), -1);
  EXPECT_EQ(MV1_GetMeshMaterial(model, 1), 0);
  EXPECT_EQ(MV1_GetMeshMaterial(model, 2), -1);
  // The model getters refuse a base handle, even one that was read successfully.
  EXPECT_EQ(MV1_GetMeshCount(base), -1);
}

TEST_F(Meshes, OwnStateSettersFlushMarkAndDropCaches) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  struct Row {
    const char* name;
    std::function<int(int)> set;  // value 0 or 1 picks one of two distinct values
    bool marks, drops;
  };
  // Value 1 must differ from the current setting, or no flush would follow. Value 0 returns the
  // mesh to a state of 0, so every row starts from the same point.
  const Row rows[] = {
      {"visible", [&](int v) { return MV1_SetMeshVisible(model, 0, v ? 0x100 : 1); }, true, false},
      {"diffuse", [&](int v) { return MV1_SetMeshDiffuseColorScale(model, 0, ColorF{1, 1, 1, v ? 0.5f : 1}); }, true, true},
      {"ambient", [&](int v) { return MV1_SetMeshAmbientColorScale(model, 0, ColorF{v ? 2.0f : 1, 1, 1, 1}); }, true, false},
      {"opacity", [&](int v) { return MV1_SetMeshOpacityRate(model, 0, v ? 2.0f : 1); }, true, true},
      {"blend mode", [&](int v) { return MV1_SetMeshDrawBlendMode(model, 0, v ? 0 : -1); }, true, true},
      {"blend parameter", [&](int v) { return MV1_SetMeshDrawBlendParameter(model, 0, v ? 128 : -1); }, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settle(m);
    // Without a filled cache the drop checks below would pass for a setter that drops nothing.
    ASSERT_EQ(m->Meshes[0].SemiTransparencyValid, 1);
    // The counter keeps running across rows, so only differences from a fresh reading are
    // meaningful.
    int flushes = ModelTest_DrawStateFlushCount();
    ASSERT_EQ(row.set(1), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
    EXPECT_EQ(Bit(m->Meshes[0].DrawChangeRef), row.marks);
    EXPECT_FALSE(Bit(m->Meshes[1].DrawChangeRef));
    // A drop travels upwards from mesh 0 through its frame 0 to the model. Frame 3 must stay
    // valid, which rules out a blanket reset.
    EXPECT_EQ(m->Meshes[0].SemiTransparencyValid, row.drops ? 0 : 1);
    EXPECT_EQ(m->Frames[0].SemiTransparencyValid, row.drops ? 0 : 1);
    EXPECT_EQ(m->SemiTransparencyValid, row.drops ? 0 : 1);
    EXPECT_EQ(m->Frames[3].SemiTransparencyValid, 1);
    if (row.drops) EXPECT_EQ(MV1_GetMeshSemiTransparencyState(model, 0), 1);
    flushes = ModelTest_DrawStateFlushCount();
    // Setting the same value again succeeds but must not flush.
    EXPECT_EQ(row.set(1), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
    EXPECT_EQ(row.set(0), 0);
    EXPECT_EQ(MV1_GetMeshSemiTransparencyState(model, 0), 0);  // back to the material's values
  }
  // 256 is nonzero, yet it reads back as 0: its low byte is zero.
  EXPECT_EQ(MV1_SetMeshVisible(model, 0, 256), 0);
  EXPECT_EQ(MV1_GetMeshVisible(model, 0), 0);
  EXPECT_EQ(MV1_SetMeshOpacityRate(model, 0, 2.0f), 0);
  EXPECT_EQ(MV1_GetMeshOpacityRate(model, 0), 2.0f);
  EXPECT_EQ(MV1_SetMeshVisible(model, 2, 1), -1);
  EXPECT_EQ(MV1_GetMeshDiffuseColorScale(model, -1).r, -1.0f);
}

TEST_F(Meshes, BaseMeshSettingsAreShared) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int first = MakeModelOf(base);
  int second = MakeModelOf(base);
  ASSERT_GE(second, 0);
  ASSERT_EQ(MV1_SetMeshBackCulling(first, 1, 2), 0);
  EXPECT_EQ(MV1_GetMeshBackCulling(second, 1), 2);
  // The new default must leave the existing model visible. Only a model made afterwards, the
  // third, starts out hidden.
  ASSERT_EQ(MV1_SetMeshDefaultVisible(first, 1, 5), 0);
  ASSERT_EQ(MV1_SetMeshDefaultVisible(first, 1, 0), 0);
  EXPECT_EQ(MV1_GetMeshVisible(first, 1), 1);
  int third = MakeModelOf(base);
  ASSERT_GE(third, 0);
  EXPECT_EQ(MV1_GetMeshVisible(third, 1), 0);

  Settle(Model(first));
  Settle(Model(second));
  // Set through the second model and checked on the first: a shared setting has to mark and drop
  // caches in every model of the base, not just in the one named by the call.
  ASSERT_EQ(MV1_SetMeshUseVertexDiffuseColor(second, 1, 1), 0);
  EXPECT_EQ(MV1_GetMeshUseVertexDiffuseColorBase(base, 1), 1);
  EXPECT_TRUE(Bit(Model(first)->Meshes[1].DrawChangeRef));
  EXPECT_EQ(Model(first)->SemiTransparencyValid, 0);
  EXPECT_EQ(MV1_SetMeshUseVertexSpecularColorBase(base, 1, 3), 0);
  EXPECT_EQ(MV1_GetMeshUseVertexSpecularColor(third, 1), 3);
  EXPECT_EQ(MV1_GetMeshShapeFlag(first, 1), 0);
  // The Base getters take a base handle, so a model handle yields -1.
  EXPECT_EQ(MV1_GetMeshShapeFlagBase(first, 1), -1);
}

}  // namespace

}  // namespace modelmeshtest
