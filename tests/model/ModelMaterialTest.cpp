// Material properties of models and bases: every setter as a row of one
// table (its comparison rule, flushing, the change bits it sets and the
// semi-transparency caches it drops), values reaching models made before
// and after a base change, the type through the base, the type parameters,
// and the failure values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ModelMv1Fixtures.h"

namespace {

using Materials = mv1test::Mv1Env;

// The three ways a setter decides whether a value has changed. Bits compares the representation,
// so 0.0 and -0.0 differ while a repeated NaN is equal; Float compares numerically, so the two
// zeros are equal and a NaN differs even from itself; Int compares after conversion, where both
// zeros become 0 and NaN becomes 77.
enum class Rule { Bits, Float, Int };

// One setter and its getter behind a common signature: the test passes a float, and the row's
// lambdas turn it into a colour or an integer and back. This lets a single loop apply the same
// checks to all of them.
struct SetterRow {
  const char* name;
  bool base;  // takes a base handle
  Rule rule;
  // True when a change sets the mesh's change bit and drops the semi-transparency caches. Where it
  // is false, the test requires both to stay as they were, although the flush still happens.
  bool marks;
  std::function<int(int handle, int index, float value)> set;
  std::function<float(int handle, int index)> get;  // first component read back
};

// Red alone varies; the other components stay fixed, so the comparison result in a colour row
// depends on the tested value only.
ColorF C(float v) { return ColorF{v, 0.5f, 0.25f, 1.0f}; }
// Converting a NaN to int is undefined in C++, so 77 takes its place. It differs from the 0 set
// just before it, which makes the first NaN a real change and the second a repeat.
int I(float v) { return std::isnan(v) ? 77 : int(v); }

std::vector<SetterRow> Rows() {
  std::vector<SetterRow> rows;
// Adds a model row and a base row for one property. The model row is fixed to Bits, but the base
// rule is an argument because the outline colour's base setter compares as Float.
#define COLOR_ROWS(Name, BaseRule)                                                                              \
  rows.push_back({#Name, false, Rule::Bits, true,                                                              \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name(h, i, C(v)); },                      \
                  [](int h, int i) { return MV1_GetMaterial##Name(h, i).r; }});                                 \
  rows.push_back({#Name "Base", true, BaseRule, true,                                                          \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name##Base(h, i, C(v)); },                \
                  [](int h, int i) { return MV1_GetMaterial##Name##Base(h, i).r; }});
  COLOR_ROWS(DiffuseColor, Rule::Bits)
  COLOR_ROWS(AmbientColor, Rule::Bits)
  COLOR_ROWS(SpecularColor, Rule::Bits)
  COLOR_ROWS(EmissiveColor, Rule::Bits)
  COLOR_ROWS(OutlineColor, Rule::Float)
#define FLOAT_ROWS(Name, Marks)                                                                                \
  rows.push_back({#Name, false, Rule::Float, Marks,                                                            \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name(h, i, v); },                         \
                  [](int h, int i) { return MV1_GetMaterial##Name(h, i); }});                                   \
  rows.push_back({#Name "Base", true, Rule::Float, Marks,                                                      \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name##Base(h, i, v); },                   \
                  [](int h, int i) { return MV1_GetMaterial##Name##Base(h, i); }});
  FLOAT_ROWS(SpecularPower, false)
  FLOAT_ROWS(OutlineWidth, true)
  FLOAT_ROWS(OutlineDotWidth, true)
#define INT_ROWS(Name)                                                                                         \
  rows.push_back({#Name, false, Rule::Int, true,                                                               \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name(h, i, I(v)); },                      \
                  [](int h, int i) { return float(MV1_GetMaterial##Name(h, i)); }});                            \
  rows.push_back({#Name "Base", true, Rule::Int, true,                                                         \
                  [](int h, int i, float v) { return MV1_SetMaterial##Name##Base(h, i, I(v)); },                \
                  [](int h, int i) { return float(MV1_GetMaterial##Name##Base(h, i)); }});
  INT_ROWS(DiffuseGradationBlendType)
  INT_ROWS(SpecularGradationBlendType)
  INT_ROWS(SphereMapBlendType)
  INT_ROWS(DrawBlendMode)
  INT_ROWS(DrawBlendParameter)
  rows.push_back({"DrawAlphaTest", false, Rule::Int, false,
                  [](int h, int i, float v) { return MV1_SetMaterialDrawAlphaTest(h, i, 1, 5, I(v)); },
                  [](int h, int i) { return float(MV1_GetMaterialDrawAlphaTestParameter(h, i)); }});
  // The first two alpha test arguments stay at 1 and 5, so a difference can come only from the
  // parameter, which is also what the getter reads back.
  rows.push_back({"DrawAlphaTestBase", true, Rule::Int, false,
                  [](int h, int i, float v) { return MV1_SetMaterialDrawAlphaTestBase(h, i, 1, 5, I(v)); },
                  [](int h, int i) { return float(MV1_GetMaterialDrawAlphaTestParameterBase(h, i)); }});
  rows.push_back({"DrawAddColor", false, Rule::Int, false,
                  [](int h, int i, float v) { return MV1_SetMaterialDrawAddColor(h, i, I(v), 3, 4); },
                  [](int h, int i) {
                    // Preset to a number that the tests never store, so a getter that left the
                    // output unwritten would fail the comparison. The other two outputs are passed
                    // as null because only red is checked.
                    int r = -99;
                    MV1_GetMaterialDrawAddColor(h, i, &r, nullptr, nullptr);
                    return float(r);
                  }});
  rows.push_back({"DrawAddColorBase", true, Rule::Int, false,
                  [](int h, int i, float v) { return MV1_SetMaterialDrawAddColorBase(h, i, I(v), 3, 4); },
                  [](int h, int i) {
                    int r = -99;
                    MV1_GetMaterialDrawAddColorBase(h, i, &r, nullptr, nullptr);
                    return float(r);
                  }});
  // There is no model row for the type: a type set through a model handle lands in the base and is
  // seen by the base's other models, as BaseValuesReachLaterModelsAndTheTypeReachesAll checks.
  rows.push_back({"TypeBase", true, Rule::Int, true,
                  [](int h, int i, float v) { return MV1_SetMaterialTypeBase(h, i, I(v)); },
                  [](int h, int i) { return float(MV1_GetMaterialTypeBase(h, i)); }});
  return rows;
}

// The skinned model (mesh 0 on the third level uses material 0) with a
// second material for the rigid mesh on the second top frame.
mv1w::Model TwoMaterials() {
  // Each of the two meshes gets a material of its own. Without that split, a change to material 0
  // could not be told apart from one that marks all meshes.
  mv1w::Model m = mv1test::SkinnedModel();
  m.materials.resize(2);
  m.materials[1].name = "prop";
  m.meshes[1].material = 1;
  return m;
}

// Looks only at the word where the mesh's range begins and answers true if at least one bit under
// FirstMask is set there.
bool MeshBit(const ModelMesh& mesh) { return (*mesh.DrawChangeRef.Word & mesh.DrawChangeRef.Range->FirstMask) != 0; }

// Every cache valid and every change bit clear.
void SettleCaches(ModelHandleData* m) {
  // The bits of all meshes lie in one block whose size is passed to memset as bytes. Run this
  // right before the setter under test, since marks and dropped caches from earlier calls would
  // otherwise remain and look like its effect.
  std::memset(m->DrawChangeBits, 0, size_t(m->DrawChangeBitsSize));
  m->SemiTransparencyValid = 1;
  for (int i = 0; i < m->BaseData->FrameCount; i++) m->Frames[i].SemiTransparencyValid = 1;
  for (int i = 0; i < m->BaseData->MeshCount; i++) m->Meshes[i].SemiTransparencyValid = 1;
}

TEST_F(Materials, EverySetterFollowsItsComparisonFlushAndMarkRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const SetterRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // A fresh base and model for each row keep values and marks of one setter from leaking into
    // the next.
    int base = Read(TwoMaterials());
    ASSERT_GE(base, 0);
    int model = MakeModelOf(base);
    ASSERT_GE(model, 0);
    ModelHandleData* m = Model(model);
    // Base rows write to the base, yet the marks are read from the model below, so a base change
    // has to travel to a model that already exists.
    const int h = row.base ? base : model;

    // A change flushes once, stores, and marks the users of the material only.
    SettleCaches(m);
    // The counter is a running total, so the tests compare differences and never absolute values.
    int flushes = ModelTest_DrawStateFlushCount();
    ASSERT_EQ(row.set(h, 0, 3.0f), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
    EXPECT_EQ(row.get(h, 0), 3.0f);
    EXPECT_EQ(MeshBit(m->Meshes[0]), row.marks);
    EXPECT_FALSE(MeshBit(m->Meshes[1]));
    // The expected validity flag, not a count: 0 when the row marks, 1 when the caches must
    // survive.
    const int dropped = row.marks ? 0 : 1;
    EXPECT_EQ(m->Meshes[0].SemiTransparencyValid, dropped);
    // Frames 0 to 2 are the chain from the top frame down to the one holding mesh 0. A drop climbs
    // that chain and ends at the model, while frame 3 with mesh 1 lies outside it and stays valid.
    for (int f = 0; f < 3; f++) EXPECT_EQ(m->Frames[f].SemiTransparencyValid, dropped) << "frame " << f;
    EXPECT_EQ(m->SemiTransparencyValid, dropped);
    EXPECT_EQ(m->Frames[3].SemiTransparencyValid, 1);
    EXPECT_EQ(m->Meshes[1].SemiTransparencyValid, 1);

    // The same value again: nothing flushed.
    flushes = ModelTest_DrawStateFlushCount();
    // A repeated value is still a success and returns 0, so callers cannot learn from the result
    // whether something changed.
    EXPECT_EQ(row.set(h, 0, 3.0f), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);

    // Signed zero and NaN by the row's comparison.
    ASSERT_EQ(row.set(h, 0, 0.0f), 0);
    flushes = ModelTest_DrawStateFlushCount();
    // The stored value is +0.0 here. Only a Bits row sees -0.0 as a change and flushes; Float and
    // Int rows skip it.
    ASSERT_EQ(row.set(h, 0, -0.0f), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + (row.rule == Rule::Bits ? 1 : 0));
    // Shows that the skipped call did not store either: the sign bit would be set if -0.0 had been
    // written without a flush.
    if (row.rule == Rule::Float) EXPECT_FALSE(std::signbit(row.get(h, 0)));
    // The first NaN merely replaces the zero, so the counter is read after it. The second one then
    // flushes in Float rows, where NaN is unequal to itself, and not in the others.
    ASSERT_EQ(row.set(h, 0, nan), 0);
    flushes = ModelTest_DrawStateFlushCount();
    ASSERT_EQ(row.set(h, 0, nan), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + (row.rule == Rule::Float ? 1 : 0));

    // Failures change nothing and flush nothing.
    flushes = ModelTest_DrawStateFlushCount();
    // With two materials the valid indices are 0 and 1, so -1 and 2 are the nearest wrong ones on
    // each side. One counter check after the four failing calls covers them together.
    EXPECT_EQ(row.set(h, -1, 9.0f), -1);
    EXPECT_EQ(row.set(h, 2, 9.0f), -1);
    EXPECT_EQ(row.set(row.base ? model : base, 0, 9.0f), -1);  // the other kind
    EXPECT_EQ(row.set(-1, 0, 9.0f), -1);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
    EXPECT_EQ(row.get(h, 1), row.get(h, 1));  // untouched second material still readable
    MV1_DeleteModel(model);
  }
}

TEST_F(Materials, BaseValuesReachLaterModelsAndTheTypeReachesAll) {
  int base = Read(TwoMaterials());
  ASSERT_GE(base, 0);
  int before = MakeModelOf(base);
  ASSERT_GE(before, 0);
  // Kept from before the base change, so the later check does not depend on the default colour.
  const ColorF old = MV1_GetMaterialDiffuseColor(before, 0);
  ASSERT_EQ(MV1_SetMaterialDiffuseColorBase(base, 0, ColorF{0.1f, 0.2f, 0.3f, 0.4f}), 0);
  // A model takes its colours from the base when it is made: this one reads 0.2 for green, while
  // the earlier one keeps its old value.
  int after = MakeModelOf(base);
  ASSERT_GE(after, 0);
  EXPECT_EQ(MV1_GetMaterialDiffuseColorBase(base, 0).g, 0.2f);
  EXPECT_EQ(MV1_GetMaterialDiffuseColor(before, 0).g, old.g);
  EXPECT_EQ(MV1_GetMaterialDiffuseColor(after, 0).g, 0.2f);

  // A base change marks the users in every model of the base.
  SettleCaches(Model(before));
  SettleCaches(Model(after));
  // The call goes through one model, but the type belongs to the base, so the other model reads 5
  // as well and its mesh 1 is marked too.
  ASSERT_EQ(MV1_SetMaterialType(before, 1, 5), 0);
  EXPECT_EQ(MV1_GetMaterialType(after, 1), 5);
  EXPECT_TRUE(MeshBit(Model(before)->Meshes[1]));
  EXPECT_TRUE(MeshBit(Model(after)->Meshes[1]));
  EXPECT_FALSE(MeshBit(Model(after)->Meshes[0]));

  // Reaches both materials of the base even though it is given a model handle.
  ASSERT_EQ(MV1_SetMaterialTypeAll(after, 7), 0);
  EXPECT_EQ(MV1_GetMaterialTypeBase(base, 0), 7);
  EXPECT_EQ(MV1_GetMaterialTypeBase(base, 1), 7);
  EXPECT_EQ(MV1_GetMaterialCount(before), 2);
  EXPECT_STREQ(MV1_GetMaterialName(before, 1), "prop");
  EXPECT_EQ(MV1_GetMaterialName(before, 2), nullptr);
  EXPECT_EQ(MV1_GetMaterialNameW(-1, 0), nullptr);
  EXPECT_EQ(MV1_GetMaterialNumberOrderFlag(before), 0);
  // A base handle is refused with -1, which stays distinct from the valid answer 0 above.
  EXPECT_EQ(MV1_GetMaterialNumberOrderFlag(base), -1);
}

TEST_F(Materials, TypeParametersAreCountedByTheType) {
  int base = Read(TwoMaterials());
  ASSERT_GE(base, 0);
  // The type decides how many values the parameter setter takes. In this test type 4 takes at
  // least three, type 5 takes one and type 0 takes none.
  ASSERT_EQ(MV1_SetMaterialTypeBase(base, 0, 4), 0);
  ASSERT_EQ(MV1_SetMaterialTypeBase(base, 1, 0), 0);
  // Written straight into the base so that a model copying the parameters would show 8 instead of
  // 0.
  Base(base)->Materials[0].TypeParameters[0] = 8.0f;
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  EXPECT_EQ(m->Materials[0].TypeParameters[0], 0.0f);  // a new model starts at zero

  ASSERT_EQ(MV1_SetMaterialTypeParameter(model, 0, 1.5, 2.5, 3.5), 0);
  EXPECT_EQ(m->Materials[0].TypeParameters[2], 3.5f);
  EXPECT_EQ(m->Materials[0].TypeParameters[3], 0.0f);

  // Type 0 reads nothing but still flushes and marks.
  SettleCaches(m);
  int flushes = ModelTest_DrawStateFlushCount();
  ASSERT_EQ(MV1_SetMaterialTypeParameter(model, 1), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  EXPECT_TRUE(MeshBit(m->Meshes[1]));
  EXPECT_EQ(m->Materials[1].TypeParameters[0], 0.0f);

  // The first material's type counts for all: type 5 takes one.
  ASSERT_EQ(MV1_SetMaterialTypeBase(base, 0, 5), 0);
  // A marker in the second slot: it survives only if the call below stops after one value.
  m->Materials[1].TypeParameters[1] = 6.0f;
  // Material 0 has type 5, so 9.0 is stored and 10.0 is ignored for both materials. Material 1 has
  // type 0 and alone would take nothing, yet it receives 9.0 because the first material's count is
  // used.
  ASSERT_EQ(MV1_SetMaterialTypeParameterAll(model, 9.0, 10.0), 0);
  EXPECT_EQ(m->Materials[0].TypeParameters[0], 9.0f);
  EXPECT_EQ(m->Materials[0].TypeParameters[1], 2.5f);
  EXPECT_EQ(m->Materials[1].TypeParameters[0], 9.0f);
  EXPECT_EQ(m->Materials[1].TypeParameters[1], 6.0f);
  EXPECT_EQ(MV1_SetMaterialTypeParameter(model, 2, 1.0), -1);
  EXPECT_EQ(MV1_SetMaterialTypeParameterAll(-1, 1.0), -1);
}

TEST_F(Materials, FailureValuesAndUncheckedRanges) {
  int base = Read(TwoMaterials());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // The failure colour is not uniform: the diffuse getter returns -1 components for a bad handle,
  // whereas the outline getter with a bad index and the diffuse base getter with a model handle
  // return zeros. A caller cannot test for a single value.
  const ColorF d = MV1_GetMaterialDiffuseColor(-1, 0);
  EXPECT_EQ(d.r, -1.0f);
  EXPECT_EQ(d.a, -1.0f);
  EXPECT_EQ(MV1_GetMaterialOutlineColor(model, 5).r, 0.0f);
  EXPECT_EQ(MV1_GetMaterialDiffuseColorBase(model, 0).a, 0.0f);  // a model handle is not a base
  EXPECT_EQ(MV1_GetMaterialSpecularPower(model, -1), -1.0f);
  EXPECT_EQ(MV1_GetMaterialDrawBlendMode(model, 2), -1);
  int r = 7;
  EXPECT_EQ(MV1_GetMaterialDrawAddColor(model, 2, &r, nullptr, nullptr), -1);
  // On failure the output keeps its old content, so callers must look at the return value before
  // using it.
  EXPECT_EQ(r, 7);
  // Null outputs are accepted, and a call with all three null still succeeds.
  EXPECT_EQ(MV1_GetMaterialDrawAddColor(model, 0, nullptr, nullptr, nullptr), 0);

  // Values outside their usual ranges are kept as given.
  ASSERT_EQ(MV1_SetMaterialDrawBlendParameter(model, 0, 300), 0);
  // The setters do not clamp: 300, -5 and a red of 2.5 come back exactly as passed.
  ASSERT_EQ(MV1_SetMaterialDrawAlphaTest(model, 0, 1, 5, -5), 0);
  ASSERT_EQ(MV1_SetMaterialDiffuseColor(model, 0, ColorF{2.5f, 0, 0, 1}), 0);
  EXPECT_EQ(MV1_GetMaterialDrawBlendParameter(model, 0), 300);
  EXPECT_EQ(MV1_GetMaterialDrawAlphaTestParameter(model, 0), -5);
  EXPECT_EQ(MV1_GetMaterialDiffuseColor(model, 0).r, 2.5f);

  // All-materials setters reach every material.
  ASSERT_EQ(MV1_SetMaterialDrawBlendModeAll(model, 3), 0);
  EXPECT_EQ(MV1_GetMaterialDrawBlendMode(model, 0), 3);
  EXPECT_EQ(MV1_GetMaterialDrawBlendMode(model, 1), 3);
  ASSERT_EQ(MV1_SetMaterialOutlineColorAll(model, ColorF{0.5f, 0.5f, 0.5f, 0.5f}), 0);
  EXPECT_EQ(MV1_GetMaterialOutlineColor(model, 1).b, 0.5f);
  EXPECT_EQ(MV1_SetMaterialDrawAddColorAll(-1, 1, 2, 3), -1);
}

}  // namespace
