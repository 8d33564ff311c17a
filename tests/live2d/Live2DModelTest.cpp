// The moc and model over the fake Core: tables, parameter writes, parts,
// drawables, colour and culling overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Live2DCoreSupport.h"

namespace live2dmodeltest {

namespace {

using live2dtest::CoreModelTest;
using Color = D_CubismModel::Color;

// Parameters A (-1..1, 0), B (0..10, 5), C (-30..30, 0, kind 1); parts P0 and
// P1 (a child of P0, opacity 0.5); drawables D0 (in P0, moved by A and B), D1
// (in P1, masked by D0, both blend bits, inverted mask) and D2 (in P1,
// multiplicative, double-sided); A above 0.5 swaps the render orders of D0 and D2.
constexpr char kModel[] = R"({
  "canvas": {"width": 800, "height": 600, "originX": 400, "originY": 300, "pixelsPerUnit": 400},
  "parameters": [{"id": "A", "min": -1, "max": 1, "default": 0},
                 {"id": "B", "min": 0, "max": 10, "default": 5},
                 {"id": "C", "min": -30, "max": 30, "default": 0, "type": 1}],
  "parts": [{"id": "P0", "opacity": 1}, {"id": "P1", "parent": "P0", "opacity": 0.5}],
  "drawables": [
    {"id": "D0", "parent": "P0", "texture": 1, "order": 0, "secondOrder": 2,
     "vertices": [0, 0, 1, 0, 0, 1], "uvs": [0, 0, 1, 0, 0, 1], "indices": [0, 1, 2],
     "multiply": [0.5, 0.6, 0.7, 0.8], "screen": [0.1, 0.2, 0.3, 1],
     "offsets": [{"parameter": "A", "values": [0.5, 0, 0.25, 0.125, 0, 0.75]},
                 {"parameter": "B", "values": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]}]},
    {"id": "D1", "parent": "P1", "flags": 11, "opacity": 0.5, "masks": [0], "order": 1,
     "vertices": [2, 2, 3, 3], "indices": [0, 1, 1]},
    {"id": "D2", "parent": "P1", "flags": 6, "order": 2, "secondOrder": 0,
     "vertices": [5, 5, 6, 6, 7, 7], "indices": [0, 1, 2]}],
  "orderSwitch": {"parameter": "A", "threshold": 0.5}
})";

// The smallest useful model: no canvas, no masks, no limits given, and a drawable with one vertex
// and no indices.
constexpr char kPlain[] = R"({"parameters": [{"id": "A"}], "parts": [{"id": "P0"}],
  "drawables": [{"id": "D0", "vertices": [0, 0]}]})";

// Compares every table the model offers with the JSON it was made from, before any evaluation.
// Indices follow the order of the JSON arrays, so B is parameter 1 and D2 is drawable 2.
TEST_F(CoreModelTest, TablesFollowTheDescription) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  D_CubismModel* second = moc_->InstantiateModel();
  ASSERT_NE(nullptr, second);
  // This model came straight from the moc and not through Make, so it is entered in the fixture's
  // list by hand.
  models_.push_back(second);
  EXPECT_EQ(2, moc_->modelCount);
  // The Cubism Core requires a moc at a 64-byte boundary and a model at a 16-byte boundary.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(moc_->coreMoc) % 64);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(model->CoreModel()) % 16);

  ASSERT_EQ(3, model->CountParameters());
  const char* parameters[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Id(parameters[i]), model->IdOfParameter(i));
  // An index just outside either end gives null.
  EXPECT_EQ(nullptr, model->IdOfParameter(-1));
  EXPECT_EQ(nullptr, model->IdOfParameter(3));
  EXPECT_EQ(0.0f, model->ParameterMinimum(1));
  EXPECT_EQ(10.0f, model->ParameterMaximum(1));
  EXPECT_EQ(5.0f, model->ParameterDefault(1));
  // A new model starts with its parameters at their defaults.
  EXPECT_EQ(5.0f, model->ReadParameter(1));
  EXPECT_EQ(1, model->ParameterKind(2));
  ASSERT_EQ(2, model->CountParts());
  EXPECT_EQ(Id("P1"), model->IdOfPart(1));
  EXPECT_EQ(0.5f, model->ReadPartOpacity(1));
  ASSERT_EQ(3, model->CountDrawables());
  EXPECT_EQ(Id("D2"), model->IdOfDrawable(2));
  EXPECT_EQ(1, model->FindDrawable(Id("D1")));
  EXPECT_EQ(-1, model->FindDrawable(Id("Nothing")));
  EXPECT_EQ(1, model->DrawableTexture(0));
  EXPECT_EQ(3, model->DrawableVertexCount(0));
  EXPECT_EQ(3, model->DrawableIndexCount(2));
  EXPECT_EQ(2, model->DrawableIndexList(2)[2]);
  // Each entry is an X and Y pair, so entry 1 is the second vertex, (1, 0).
  EXPECT_EQ(1.0f, model->DrawableUvs(0)[1].X);
  EXPECT_EQ(1, model->DrawableParentPart(2));
  EXPECT_EQ(1, model->DrawableMaskCountTable()[1]);
  // The mask table holds drawable indices: the one mask of D1 is drawable 0.
  EXPECT_EQ(0, model->DrawableMaskTable()[1][0]);
  ASSERT_EQ(2, model->partChildDrawables.count());
  // P0 lists D0 alone, although its child part P1 holds two more drawables.
  EXPECT_EQ(1, model->partChildDrawables[0].count());
  EXPECT_EQ(2, model->partChildDrawables[1].count()) << "only the direct parent";

  EXPECT_EQ(800.0f, model->CanvasPixelsWide());
  EXPECT_EQ(600.0f, model->CanvasPixelsHigh());
  // Units are pixels divided by pixels per unit: 800 / 400 = 2 and 600 / 400 = 1.5.
  EXPECT_EQ(2.0f, model->CanvasUnitsWide());
  EXPECT_EQ(1.5f, model->CanvasUnitsHigh());
  EXPECT_EQ(400.0f, model->CanvasPixelsPerUnit());
  float size[2] = {}, origin[2] = {}, unit = 0.0f;
  // Each output pointer may be null, and the two calls leave out different ones.
  model->ReadCanvasLayout(size, origin, nullptr);
  model->ReadCanvasLayout(nullptr, nullptr, &unit);
  EXPECT_EQ(600.0f, size[1]);
  EXPECT_EQ(400.0f, origin[0]);
  EXPECT_EQ(400.0f, unit);
}

// Writes only change inputs; EvaluateCore turns them into vertices, opacities, orders and flags.
// The test evaluates twice, because the change flags describe the difference from the evaluation
// before.
TEST_F(CoreModelTest, VerticesOpacitiesAndOrdersAfterEvaluation) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  model->WriteParameterById(Id("A"), 0.75f);
  model->WriteParameterById(Id("B"), 7.0f);
  model->WritePartOpacityById(Id("P0"), 0.8f);
  model->EvaluateCore();
  // The description's own arithmetic: base + sum of offset x (value - default).
  const float base[] = {0, 0, 1, 0, 0, 1};
  const float byA[] = {0.5f, 0, 0.25f, 0.125f, 0, 0.75f};
  const float byB[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  const float* coordinates = model->DrawableCoordinates(0);
  // The sums are done in float and in the description's order, A before B, so the results can be
  // compared exactly. The first coordinate is 0 + 0.5 x 0.75 + 0.1 x 2 = 0.575. Another order
  // could round differently.
  for (int i = 0; i < 6; ++i) {
    float expected = base[i];
    expected = expected + byA[i] * (0.75f - 0.0f);
    expected = expected + byB[i] * (7.0f - 5.0f);
    EXPECT_EQ(expected, coordinates[i]) << i;
  }
  // D0 has no opacity of its own in the JSON, so it shows just the 0.8 of P0.
  EXPECT_EQ(0.8f, model->DrawableOpacity(0));
  // The 0.8 of P0, the parent of P1, does not enter: 0.5 x 0.5 = 0.25.
  EXPECT_EQ(0.5f * 0.5f, model->DrawableOpacity(1)) << "own x parent part";
  EXPECT_EQ(2, model->DrawableRenderOrderTable()[0]) << "A above 0.5 picks the second order";
  EXPECT_EQ(0, model->DrawableRenderOrderTable()[2]);
  for (int d = 0; d < 3; ++d) {
    EXPECT_TRUE(model->IsDrawableVisible(d));
    EXPECT_TRUE(model->PositionsChanged(d)) << "flags stay readable after the reset";
  }
  using Counter = uint32_t (*)(const void*);
  // The fake Core exports counters for its calls. They are looked up by name in the loaded module,
  // and show that one EvaluateCore makes exactly one update and one reset.
  auto updates = reinterpret_cast<Counter>(GetProcAddress(Live2DSystemState.coreModule, "FakeCore_UpdateCount"));
  auto resets = reinterpret_cast<Counter>(GetProcAddress(Live2DSystemState.coreModule, "FakeCore_ResetCount"));
  ASSERT_NE(nullptr, updates);
  EXPECT_EQ(1u, updates(model->CoreModel()));
  EXPECT_EQ(1u, resets(model->CoreModel()));

  // With P1 at 0, D1 gets 0.5 x 0 = 0 and becomes invisible. D2 shares the part, so its opacity
  // changes too, while D0 belongs to P0 and keeps its visibility.
  model->WritePartOpacity(1, 0.0f);
  model->EvaluateCore();
  EXPECT_FALSE(model->IsDrawableVisible(1));
  EXPECT_TRUE(model->VisibilityChanged(1));
  EXPECT_TRUE(model->OpacityChanged(2));
  EXPECT_FALSE(model->VisibilityChanged(0));
}

// An id the Core does not know gets a virtual slot behind the Core's own entries. With three Core
// parameters X1 becomes index 3 and X2 index 4, and asking for X1 again finds the same slot. Parts
// work alike: Q follows P0 and P1 as index 2.
TEST_F(CoreModelTest, VirtualParametersAndParts) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(0, model->ResolveParameter(Id("A")));
  EXPECT_EQ(3, model->ResolveParameter(Id("X1")));
  EXPECT_EQ(4, model->ResolveParameter(Id("X2")));
  EXPECT_EQ(3, model->ResolveParameter(Id("X1")));
  EXPECT_EQ(0.0f, model->ReadParameter(3));
  model->WriteParameter(3, 5.0f);
  EXPECT_EQ(5.0f, model->ReadParameterById(Id("X1"))) << "virtual values are not clamped";
  model->WriteParameter(3, 1.0f, 0.25f);
  // The weighted write blends with the old value here too: 0.75 x 5 + 0.25 x 1 = 4.
  EXPECT_EQ(0.75f * 5.0f + 1.0f * 0.25f, model->ReadParameter(3));
  EXPECT_EQ(2, model->ResolvePart(Id("Q")));
  EXPECT_EQ(0.0f, model->ReadPartOpacity(2));
  model->WritePartOpacityById(Id("Q"), 3.5f);
  // A virtual part keeps 3.5, and the write leaves its neighbour P1 alone.
  EXPECT_EQ(3.5f, model->ReadPartOpacity(2));
  EXPECT_EQ(0.5f, model->ReadPartOpacity(1));
}

// A write first limits the new value to the parameter's range and then blends it with the old one.
// From 0.4, writing 5 with weight 0.25 gives 0.75 x 0.4 + 0.25 x 1 = 0.55. Blending before
// limiting would give 1.55, cut to 1.
TEST_F(CoreModelTest, WritesClampThenWeigh) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  const float nan = std::nanf("");
  struct Case {
    float start, value, weight;
  } cases[] = {{0.0f, 5.0f, 1.0f}, {0.0f, -5.0f, 1.0f}, {0.4f, 0.8f, 1.0f}, {0.4f, 0.8f, 0.0f},
               {0.4f, 0.8f, 0.25f}, {0.4f, 5.0f, 0.25f}, {0.4f, 0.8f, nan}};
  for (const Case& c : cases) {
    // The start value goes straight into the array, so it does not depend on the write being
    // tested.
    model->parameterValues[0] = c.start;
    model->WriteParameter(0, c.value, c.weight);
    float clamped = std::fmin(std::fmax(c.value, -1.0f), 1.0f);
    // Weight 1 stores the limited value itself. A NaN weight is not equal to 1, so it takes the
    // blend and makes the result NaN.
    float expected = c.weight == 1.0f ? clamped : (1.0f - c.weight) * c.start + clamped * c.weight;
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(model->ReadParameter(0))) << c.weight;
    else
      EXPECT_EQ(expected, model->ReadParameter(0)) << c.start << " " << c.value << " " << c.weight;
  }
}

// Adding and scaling compute a new value from the current one and pass it to the normal write,
// whose limits then apply even when the amount has no effect.
TEST_F(CoreModelTest, AccumulateAndScaleClampThroughTheWrite) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  model->parameterValues[0] = 3.0f;  // outside A's limits
  // 3 + 9 x 0 is still 3, but the write brings it down to the maximum of 1.
  model->AccumulateParameter(0, 9.0f, 0.0f);
  EXPECT_EQ(1.0f, model->ReadParameter(0));
  model->parameterValues[0] = -3.0f;
  // The factor (1 - 1) x 0.7 + 1 is 1, so -3 stays -3 until the write limits it to -1.
  model->ScaleParameter(0, 1.0f, 0.7f);
  EXPECT_EQ(-1.0f, model->ReadParameter(0));
  // 5 + 2 x 0.5 = 6.
  model->AccumulateParameterById(Id("B"), 2.0f, 0.5f);
  EXPECT_EQ(6.0f, model->ReadParameter(1));
  model->ScaleParameterById(Id("B"), 3.0f, 0.5f);  // x ((3 - 1) x 0.5 + 1) = 12, clamped
  EXPECT_EQ(10.0f, model->ReadParameter(1));
}

// Covers two separate ways to hold values: protection blocks unforced writes to a parameter, and a
// snapshot lets later writes be undone.
TEST_F(CoreModelTest, ProtectionSnapshotAndRestore) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  model->ProtectParameter(1, true);
  model->ProtectParameterById(Id("B"), true);
  EXPECT_EQ(1, model->protectedParameters.count()) << "protecting twice stores it once";
  model->WriteParameter(1, 9.0f);
  // Adding goes through the write as well, so protection stops it too.
  model->AccumulateParameter(1, 1.0f);
  EXPECT_EQ(5.0f, model->ReadParameter(1));
  // The last argument forces the write. The parameter stays protected afterwards, until it is
  // released below.
  model->WriteParameter(1, 9.0f, 1.0f, true);
  EXPECT_EQ(9.0f, model->ReadParameter(1)) << "a forced write passes";
  model->ProtectParameter(1, false);
  EXPECT_EQ(0, model->protectedParameters.count());
  model->WriteParameter(1, 2.0f);
  EXPECT_EQ(2.0f, model->ReadParameter(1));

  model->RestoreParameters();
  EXPECT_EQ(2.0f, model->ReadParameter(1)) << "an empty snapshot restores nothing";
  // V becomes index 3, behind the three Core parameters.
  model->ResolveParameter(Id("V"));
  model->WriteParameter(3, 4.0f);
  model->SnapshotParameters();
  EXPECT_EQ(3, model->savedParameters.count()) << "virtual parameters are not saved";
  model->WriteParameter(1, 8.0f);
  model->WriteParameter(3, 1.0f);
  model->RestoreParameters();
  // The Core parameter returns from 8 to the saved 2, while the virtual one keeps the 1 written
  // after the snapshot.
  EXPECT_EQ(2.0f, model->ReadParameter(1));
  EXPECT_EQ(1.0f, model->ReadParameter(3));
}

// Blend, mask and side settings come from the flag bits: 11 is 1 + 2 + 8, both blend bits and the
// inverted mask; 6 is 2 + 4, multiplicative and double-sided. Culling can then be overridden for
// one drawable or for the whole model.
TEST_F(CoreModelTest, BlendMasksAndCulling) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(0, model->DrawableBlendKind(0));
  EXPECT_EQ(1, model->DrawableBlendKind(1)) << "both blend bits give additive";
  EXPECT_EQ(2, model->DrawableBlendKind(2));
  EXPECT_FALSE(model->IsMaskInverted(0));
  EXPECT_TRUE(model->IsMaskInverted(1));
  EXPECT_TRUE(model->UsesMasks());
  EXPECT_EQ(1, model->BackFaceCulling(0));
  EXPECT_EQ(0, model->BackFaceCulling(2)) << "double-sided";
  model->MarkDrawableCullingOverridden(0, true);
  // D0 is single-sided and was culled before. Its record's initial value of 0 now counts, so
  // culling goes off.
  EXPECT_EQ(0, model->BackFaceCulling(0)) << "an overridden record with no value";
  model->OverrideCulling(2, 1);
  EXPECT_EQ(0, model->BackFaceCulling(2)) << "the value alone does not override";
  // The model-wide mark makes each drawable use the value in its own record. D1 was never given
  // one and reads 0; D2 reads the 1 stored above.
  model->MarkModelCullingOverridden(true);
  EXPECT_EQ(0, model->BackFaceCulling(1));
  EXPECT_EQ(1, model->BackFaceCulling(2));
}

// A drawable's colour comes from the Core unless its own record or the whole model is marked as
// overridden. A part has no say at drawing time: its calls copy colour and mark into the records
// of its drawables.
TEST_F(CoreModelTest, ColourOverridesAtThreeLevels) {
  D_CubismModel* model = Make(kModel);
  ASSERT_NE(nullptr, model);
  // Exact comparison works because colours are only copied, never calculated.
  auto same = [](const Color& c, float r, float g, float b, float a) {
    return c.R == r && c.G == g && c.B == b && c.A == a;
  };
  EXPECT_TRUE(same(model->EffectiveMultiplyColor(0), 0.5f, 0.6f, 0.7f, 0.8f)) << "the Core's";
  EXPECT_TRUE(same(model->EffectiveScreenColor(0), 0.1f, 0.2f, 0.3f, 1.0f));
  model->MarkModelMultiplyOverridden(true);
  model->MarkModelScreenOverridden(true);
  // Records nobody has set hold neutral colours: white for multiply, opaque black for screen.
  EXPECT_TRUE(same(model->EffectiveMultiplyColor(0), 1, 1, 1, 1));
  EXPECT_TRUE(same(model->EffectiveScreenColor(2), 0, 0, 0, 1));
  model->MarkModelMultiplyOverridden(false);
  model->MarkModelScreenOverridden(false);

  // Drawable level: the colour alone changes nothing until the record is marked.
  model->OverrideMultiplyColorRgba(0, 0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_TRUE(same(model->EffectiveMultiplyColor(0), 0.5f, 0.6f, 0.7f, 0.8f));
  model->MarkDrawableMultiplyOverridden(0, true);
  EXPECT_TRUE(same(model->EffectiveMultiplyColor(0), 0.1f, 0.2f, 0.3f, 0.4f));

  // Part level: stored while the part is not overridden, passed on when marked.
  model->OverridePartScreenColorRgba(1, 0.9f, 0.8f, 0.7f, 0.6f);
  EXPECT_TRUE(same(model->StoredPartScreenColor(1), 0.9f, 0.8f, 0.7f, 0.6f));
  EXPECT_FALSE(model->IsDrawableScreenOverridden(1));
  // While the part is unmarked, its colour has not reached the record of D1.
  EXPECT_TRUE(same(model->drawableScreenColors[1].overrideColor, 0, 0, 0, 1));
  model->MarkPartScreenOverridden(1, true);
  EXPECT_TRUE(model->IsPartScreenOverridden(1));
  // Marking P1 gives both of its drawables the stored colour and marks their records.
  for (int d : {1, 2}) EXPECT_TRUE(same(model->EffectiveScreenColor(d), 0.9f, 0.8f, 0.7f, 0.6f)) << d;
  EXPECT_TRUE(same(model->EffectiveScreenColor(0), 0.1f, 0.2f, 0.3f, 1.0f)) << "not a child of P1";
  model->OverrideScreenColorRgba(2, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_TRUE(same(model->EffectiveScreenColor(2), 0.5f, 0.5f, 0.5f, 0.5f)) << "a later drawable call wins";
  // P1 is still marked, so this colour is written to its drawables at once and replaces the one D2
  // was given.
  model->OverridePartScreenColor(1, Color(0.3f, 0.3f, 0.3f, 0.3f));
  EXPECT_TRUE(same(model->EffectiveScreenColor(2), 0.3f, 0.3f, 0.3f, 0.3f)) << "a later part call again";
  // Removing the part's mark also removes the marks of its drawables, including D2, which was set
  // directly as well.
  model->MarkPartScreenOverridden(1, false);
  EXPECT_FALSE(model->IsDrawableScreenOverridden(2));
  EXPECT_TRUE(same(model->drawableScreenColors[2].overrideColor, 0.3f, 0.3f, 0.3f, 0.3f)) << "colours stay";
  EXPECT_TRUE(same(model->EffectiveScreenColor(2), 0, 0, 0, 1)) << "the Core's again";
}

// Checks models that lack optional tables, and the order of disposal.
TEST_F(CoreModelTest, ModelsWithoutMasksOrDrawables) {
  D_CubismModel* plain = Make(kPlain);
  ASSERT_NE(nullptr, plain);
  EXPECT_FALSE(plain->UsesMasks());
  // Disposing of a null moc is allowed and does nothing.
  D_CubismMoc::DisposeMoc(nullptr);
  // The model goes before the moc it was made from. Clearing the list and the pointer afterwards
  // leaves nothing that refers to freed objects, and Make can then build another model.
  moc_->DisposeModel(plain);
  models_.clear();
  D_CubismMoc::DisposeMoc(moc_);
  moc_ = nullptr;
  D_CubismModel* empty = Make(R"({"parameters": [{"id": "A"}]})");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0, empty->CountDrawables());
  EXPECT_EQ(0, empty->drawableCullings.count());
  EXPECT_EQ(0, empty->drawableMultiplyColors.count());
  EXPECT_FALSE(empty->UsesMasks());
}

// Each case breaks one condition: the first byte, the stated size, or the data pointer. All must
// give null.
TEST_F(CoreModelTest, RefusedMocDataGivesNull) {
  std::vector<uint8_t> bytes = live2dtest::FakeMocWriter::Write(kModel);
  std::vector<uint8_t> bad = bytes;
  bad[0] = 'X';
  EXPECT_EQ(nullptr, D_CubismMoc::ReviveMoc(bad.data(), static_cast<uint32_t>(bad.size())));
  // The data itself is intact here; only the stated size is 8 bytes short.
  EXPECT_EQ(nullptr, D_CubismMoc::ReviveMoc(bytes.data(), static_cast<uint32_t>(bytes.size() - 8))) << "size";
  EXPECT_EQ(nullptr, D_CubismMoc::ReviveMoc(nullptr, 16));
  // The fixture's leak check proves the refused blocks were freed.
}

}  // namespace

}  // namespace live2dmodeltest
