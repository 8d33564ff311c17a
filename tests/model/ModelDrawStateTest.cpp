// Draw state of models, frames and meshes: the colour-scale operation, the
// combination rules through a three-level tree against a tree worked out
// here, which part of the tree a refresh recomputes, the semi-transparency
// decision and its caches, and the model and frame setters.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "ModelMv1Fixtures.h"

namespace {

using DrawState = mv1test::Mv1Env;

// The skinned model (root > arm > hand, and a second top frame "prop") with
// a rigid mesh on the arm too: meshes on the second and third levels.
// Mesh order: arm (0), hand (1), prop (2); only the hand uses material 0.
mv1w::Model ThreeLevels() {
  mv1w::Model m = mv1test::SkinnedModel();
  m.frames[1].positions = {mv1test::V(0, 0, 0), mv1test::V(1, 0, 0), mv1test::V(0, 1, 0)};
  m.frames[1].normals = {{0, 0, 1}};
  mv1w::Mesh arm = m.meshes[1];
  arm.frame = 1;
  arm.material = 1;
  m.meshes.insert(m.meshes.begin(), arm);
  m.materials.resize(2);
  m.materials[1].name = "second";
  m.meshes[2].material = 1;
  return m;
}

const ColorF kOne = {1, 1, 1, 1};
bool Same(const ColorF& a, const ColorF& b) { return std::memcmp(&a, &b, sizeof(ColorF)) == 0; }
ColorF Mul(const ColorF& a, const ColorF& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }
bool Bit(const ChangeBitReference& r) { return (*r.Word & r.Range->FirstMask) != 0; }

TEST_F(DrawState, ColourScaleOperationKeepsTheNeutralPromise) {
  DrawMaterialState s{};
  s.Visible = 1;
  s.Diffuse = s.Ambient = s.Specular = s.Emissive = kOne;
  s.OpacityRate = 1;
  EXPECT_EQ(DrawMaterialState_SetDiffuseScale(&s, nullptr, kOne), 0);
  EXPECT_EQ(DrawMaterialState_SetDiffuseScale(&s, nullptr, ColorF{0.5f, 1, 1, 1}), 1);
  EXPECT_EQ(s.UseColorScale, 1);
  EXPECT_EQ(DrawMaterialState_SetAmbientScale(&s, nullptr, ColorF{1, 1, 2, 1}), 1);
  EXPECT_EQ(DrawMaterialState_SetDiffuseScale(&s, nullptr, kOne), 1);
  EXPECT_EQ(s.UseColorScale, 1);  // ambient still differs
  EXPECT_EQ(DrawMaterialState_SetAmbientScale(&s, nullptr, kOne), 1);
  EXPECT_EQ(s.UseColorScale, 0);
  // Bits decide: -0.0 differs from 0.0, the same NaN is equal.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(DrawMaterialState_SetSpecularScale(&s, nullptr, ColorF{0, 0, 0, 0}), 1);
  EXPECT_EQ(DrawMaterialState_SetSpecularScale(&s, nullptr, ColorF{-0.0f, 0, 0, 0}), 1);
  EXPECT_EQ(DrawMaterialState_SetEmissiveScale(&s, nullptr, ColorF{nan, 1, 1, 1}), 1);
  EXPECT_EQ(DrawMaterialState_SetEmissiveScale(&s, nullptr, ColorF{nan, 1, 1, 1}), 0);
}

// Combination rules over the model and frames 0-2 and the hand's mesh, both
// use-colour-scale flags on each level, visibility and opacity, checked
// against products along the chain.
TEST_F(DrawState, EffectiveStatesAreTheProductsAlongTheChain) {
  int base = Read(ThreeLevels());
  ASSERT_GE(base, 0);
  const ColorF modelScale = {1, 1, 1, 0.5f}, frameScale = {0.5f, 1, 1, 1}, meshScale = {1, 0.25f, 1, 1};
  for (int combo = 0; combo < 32; combo++) {
    SCOPED_TRACE(combo);
    const bool modelUses = combo & 1, frameUses = combo & 2, meshUses = combo & 4;
    const int visible = (combo & 8) ? 1 : 0;
    const float opacity = (combo & 16) ? 0.5f : 1.0f;
    int model = MakeModelOf(base);
    ASSERT_GE(model, 0);
    ModelHandleData* m = Model(model);
    if (modelUses) ASSERT_EQ(MV1_SetDiffuseColorScale(model, modelScale), 0);
    if (frameUses) ASSERT_EQ(MV1_SetFrameDiffuseColorScale(model, 1, frameScale), 0);
    if (meshUses) DrawMaterialState_SetAmbientScale(&m->Meshes[1].DrawMaterial, &m->Meshes[1].DrawChangeRef, meshScale);
    ASSERT_EQ(MV1_SetFrameVisible(model, 1, visible), 0);
    ASSERT_EQ(MV1_SetFrameOpacityRate(model, 2, opacity), 0);
    ASSERT_EQ(MV1_SetOpacityRate(model, opacity), 0);
    MV1_RefreshDrawMaterials(nullptr, &m->Meshes[1]);

    // Reference: own states along root > arm > hand > hand's mesh.
    const ColorF diffuse = Mul(modelUses ? modelScale : kOne, frameUses ? frameScale : kOne);
    const ModelFrame& hand = m->Frames[2];
    const ModelMesh& mesh = m->Meshes[1];
    EXPECT_EQ(m->Frames[0].EffectiveDrawMaterial.UseColorScale, modelUses ? 1 : 0);
    EXPECT_EQ(hand.EffectiveDrawMaterial.UseColorScale, (modelUses || frameUses) ? 1 : 0);
    EXPECT_EQ(mesh.EffectiveDrawMaterial.UseColorScale, (modelUses || frameUses || meshUses) ? 1 : 0);
    if (modelUses || frameUses) EXPECT_TRUE(Same(hand.EffectiveDrawMaterial.Diffuse, diffuse));
    if (modelUses || frameUses || meshUses) {
      EXPECT_TRUE(Same(mesh.EffectiveDrawMaterial.Diffuse, diffuse));
      EXPECT_TRUE(Same(mesh.EffectiveDrawMaterial.Ambient, meshUses ? meshScale : kOne));
    }
    EXPECT_EQ(m->Frames[0].EffectiveDrawMaterial.Visible, 1);
    EXPECT_EQ(hand.EffectiveDrawMaterial.Visible, visible);
    EXPECT_EQ(mesh.EffectiveDrawMaterial.Visible, visible);
    EXPECT_EQ(m->Meshes[0].EffectiveDrawMaterial.Visible, visible);  // the arm's own mesh
    EXPECT_EQ(m->Frames[1].EffectiveDrawMaterial.OpacityRate, opacity);
    EXPECT_EQ(mesh.EffectiveDrawMaterial.OpacityRate, opacity * opacity);
    EXPECT_EQ(m->Frames[3].EffectiveDrawMaterial.Visible, 1);
    for (int w = 0; w < m->DrawChangeBitsSize / 4; w++) EXPECT_EQ(m->DrawChangeBits[w], 0u);
  }
}

TEST_F(DrawState, AFrameMarkRefreshesOnlyItsSubtreeFromTheHighestMarkedFrame) {
  int base = Read(ThreeLevels());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  MV1_RefreshDrawMaterials(&m->Frames[0], nullptr);
  for (int w = 0; w < m->DrawChangeBitsSize / 4; w++) ASSERT_EQ(m->DrawChangeBits[w], 0u);

  // Mark the arm, then its child; poison what must not be recomputed.
  ASSERT_EQ(MV1_SetFrameOpacityRate(model, 1, 0.5f), 0);
  ASSERT_EQ(MV1_SetFrameOpacityRate(model, 2, 0.5f), 0);
  EXPECT_FALSE(Bit(m->Frames[0].DrawChangeRef));
  EXPECT_FALSE(Bit(m->Frames[3].DrawChangeRef));
  EXPECT_TRUE(Bit(m->Meshes[1].DrawChangeRef));
  m->Frames[0].EffectiveDrawMaterial.OpacityRate = 7;
  m->Frames[3].EffectiveDrawMaterial.OpacityRate = 9;
  MV1_RefreshDrawMaterials(&m->Frames[2], nullptr);  // climbs to the arm
  EXPECT_EQ(m->Frames[0].EffectiveDrawMaterial.OpacityRate, 7);
  EXPECT_EQ(m->Frames[3].EffectiveDrawMaterial.OpacityRate, 9);
  EXPECT_EQ(m->Frames[1].EffectiveDrawMaterial.OpacityRate, 7 * 0.5f);
  EXPECT_EQ(m->Meshes[1].EffectiveDrawMaterial.OpacityRate, 7 * 0.5f * 0.5f);
  EXPECT_FALSE(Bit(m->Frames[1].DrawChangeRef));

  // The model-wide bit recomputes everything.
  ASSERT_EQ(MV1_SetVisible(model, 0x100), 0);  // the low byte, 0, is stored
  EXPECT_EQ(MV1_GetVisible(model), 0);
  MV1_RefreshDrawMaterials(&m->Frames[3], nullptr);
  EXPECT_EQ(m->Frames[0].EffectiveDrawMaterial.OpacityRate, 1);
  EXPECT_EQ(m->Frames[3].EffectiveDrawMaterial.OpacityRate, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(m->Meshes[i].EffectiveDrawMaterial.Visible, 0);
}

struct SemiRow {
  const char* name;
  int blendMode, blendParameter, vertexColours, vertexAlpha;
  float diffuseAlpha, scaleAlpha, opacity;
  int layer;  // -1 none, else the texture index of the first diffuse layer
  int expected;
};

TEST_F(DrawState, SemiTransparencyDecision) {
  const SemiRow rows[] = {
      {"opaque", 1, 255, 0, 0, 1, 1, 1, -1, 0},
      {"blend none", 0, 255, 0, 0, 1, 1, 1, -1, 1},
      {"blend add", 2, 255, 0, 0, 1, 1, 1, -1, 1},
      {"parameter 254", 1, 254, 0, 0, 1, 1, 1, -1, 1},
      {"diffuse alpha", 1, 255, 0, 0, 0.5f, 1, 1, -1, 1},
      {"vertex colours hide diffuse alpha", 1, 255, 1, 0, 0.5f, 1, 1, -1, 0},
      {"vertex alpha", 1, 255, 1, 1, 1, 1, 1, -1, 1},
      {"scale alpha", 1, 255, 0, 0, 1, 0.5f, 1, -1, 1},
      {"vertex colours hide scale alpha", 1, 255, 1, 0, 1, 0.5f, 1, -1, 0},
      {"opacity", 1, 255, 0, 0, 1, 1, 0.5f, -1, 1},
      {"layer without texture", 1, 255, 0, 0, 1, 1, 1, 5, 1},
  };
  int base = Read(ThreeLevels());
  ASSERT_GE(base, 0);
  for (const SemiRow& row : rows) {
    SCOPED_TRACE(row.name);
    int model = MakeModelOf(base);
    ASSERT_GE(model, 0);
    ModelHandleData* m = Model(model);
    ModelBaseMesh* bm = m->Meshes[1].BaseMesh;
    bm->UseVertexDiffuseColor = row.vertexColours;
    bm->VertexAlphaSemiTransparent = row.vertexAlpha;
    ASSERT_EQ(MV1_SetMaterialDrawBlendMode(model, 0, row.blendMode), 0);
    ASSERT_EQ(MV1_SetMaterialDrawBlendParameter(model, 0, row.blendParameter), 0);
    ASSERT_EQ(MV1_SetMaterialDiffuseColor(model, 0, ColorF{1, 1, 1, row.diffuseAlpha}), 0);
    ASSERT_EQ(MV1_SetFrameDiffuseColorScale(model, 2, ColorF{1, 1, 1, row.scaleAlpha}), 0);
    ASSERT_EQ(MV1_SetFrameOpacityRate(model, 2, row.opacity), 0);
    if (row.layer >= 0) {
      m->Materials[0].DiffuseLayerCount = 1;
      m->Materials[0].DiffuseLayers[0].Texture = row.layer;
    }
    EXPECT_EQ(MV1_GetMeshSemiTransparencyState(model, 1), row.expected);
    EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 2), row.expected);
    EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 3), 0);
    EXPECT_EQ(MV1_GetSemiTransparencyState(model), row.expected);
    bm->UseVertexDiffuseColor = 0;
    bm->VertexAlphaSemiTransparent = 0;
  }
}

TEST_F(DrawState, CachesAreDroppedByChangesAndQueriesRecompute) {
  int base = Read(ThreeLevels());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  ASSERT_EQ(MV1_GetSemiTransparencyState(model), 0);
  EXPECT_EQ(m->Frames[0].SemiTransparencyValid, 1);
  EXPECT_EQ(m->Meshes[1].SemiTransparencyValid, 1);

  // A material change drops the mesh, its frames and the model, not the prop.
  ASSERT_EQ(MV1_SetMaterialDrawBlendParameter(model, 0, 128), 0);
  EXPECT_EQ(m->SemiTransparencyValid, 0);
  EXPECT_EQ(m->Frames[0].SemiTransparencyValid, 0);
  EXPECT_EQ(m->Frames[3].SemiTransparencyValid, 1);
  EXPECT_EQ(MV1_GetSemiTransparencyState(model), 1);
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 3), 0);

  // The model diffuse scale: the whole model again.
  ASSERT_EQ(MV1_SetMaterialDrawBlendParameter(model, 0, 255), 0);
  ASSERT_EQ(MV1_GetSemiTransparencyState(model), 0);
  ASSERT_EQ(MV1_SetDiffuseColorScale(model, ColorF{1, 1, 1, 0.5f}), 0);
  EXPECT_EQ(m->SemiTransparencyValid, 0);
  EXPECT_EQ(MV1_GetSemiTransparencyState(model), 1);
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 3), 1);

  // Equal values: no flush; clamps and failures.
  int flushes = ModelTest_DrawStateFlushCount();
  EXPECT_EQ(MV1_SetDiffuseColorScale(model, ColorF{1, 1, 1, 0.5f}), 0);
  EXPECT_EQ(MV1_SetOpacityRate(model, 1.5f), 0);  // clamped to the stored 1.0
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
  EXPECT_EQ(MV1_SetOpacityRate(model, -0.2f), 0);
  EXPECT_EQ(MV1_GetOpacityRate(model), 0.0f);
  EXPECT_EQ(MV1_SetFrameOpacityRate(model, 1, 1.5f), 0);
  EXPECT_EQ(MV1_GetFrameOpacityRate(model, 1), 1.5f);
  EXPECT_EQ(MV1_SetFrameVisible(model, 1, 2), 0);
  EXPECT_EQ(MV1_GetFrameVisible(model, 1), 2);
  EXPECT_EQ(MV1_SetFrameAmbientColorScale(model, 4, kOne), -1);
  EXPECT_EQ(MV1_SetFrameAmbientColorScale(model, -1, kOne), -1);
  EXPECT_EQ(MV1_GetSpecularColorScale(-1).r, -1.0f);
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 9), -1);
  EXPECT_EQ(MV1_GetMeshSemiTransparencyState(model, 3), -1);
  EXPECT_EQ(MV1_GetSemiTransparencyState(-1), -1);
}

}  // namespace
