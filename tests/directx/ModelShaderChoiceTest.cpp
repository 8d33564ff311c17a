// The Direct3D 11 model shader choice against recording fakes: which table
// and entry each branch takes, the light-pattern ranks, the alpha-test
// reference, free bones as rigid, and what the set-up binds.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "D3D11StateFixture.h"
#include "KvModel.h"
#include "KvModelD3D11.h"

namespace d3d11test {
namespace {

// Checks which model shaders are picked for a mesh under given lights, fog, material and drawing
// mode, and that the set-up then binds them. The library works with flat slot numbers, and this
// helper turns one back into a table and an index within it by searching from the last table down,
// so the table starts must ascend; a negative slot gives (-1, -1). The fixture saves the global
// state and gives each slot with code a fake object, so set-up normally has no shader to create.
// Tests change the globals, ask for the choice, run the set-up and compare the bound state.
std::pair<int, int> TableOf(int slot) {
  if (slot < 0) return {-1, -1};
  for (int t = KV_MODEL_SHADER_TABLES; t >= 1; --t) {
    if (slot >= ModelShaderTableFirst[t]) return {t, slot - ModelShaderTableFirst[t]};
  }
  return {-1, -1};
}

class ModelShaderChoiceTest : public StateCacheTest {
 public:
  void SetUp() override {
    StateCacheTest::SetUp();
    // These copies are what let the tests overwrite slots, lights and modes freely; TearDown
    // writes them back.
    savedShaders_ = D3D11Shaders;
    savedSystem_ = GraphicsSystem;
    savedModel_ = ModelSystem;
    savedBackend11_ = D3D11Backend.modelShading;
    Graphics_D3D11_ShaderPack_BuildLightTables();
    // Must come before the loop below, which relies on the pack's sizes to tell which slots have
    // code.
    ASSERT_EQ(Graphics_D3D11_ShaderPack_OpenModel(), 1);
    // Every slot with code already has its (fake) object.
    for (int i = 0; i < KV_D3D11_MODEL_SLOTS; ++i) {
      D3D11Shaders.model[i] = D3D11ModelShader{nullptr, KV_D3D11_VS};
      // Pixel slots get vertex shader fakes too. That is enough because the tests compare
      // addresses only.
      if (D3D11Packs.model[i].size > 0) D3D11Shaders.model[i].object = &objects_.emplace_back();
    }
    GraphicsSystem.shadowMapDrawing = 0;
    GraphicsSystem.shadowMapSlotCount = 0;
    ModelSystem.DrawShaderMode = 0;
    ModelSystem.UseUserShader = 0;
    base_.Type = 0;
    material_.BaseData = &base_;
    // Zero is a usable texture here, so "no sphere map" has to be set as -1; a zeroed material
    // would have one.
    material_.SphereMapTexture = -1;
    mesh_.Material = &material_;
    D3D11State.lightingEnable = 1;
  }
  void TearDown() override {
    D3D11Shaders = savedShaders_;
    GraphicsSystem = savedSystem_;
    ModelSystem = savedModel_;
    D3D11Backend.modelShading = savedBackend11_;
    // The layouts came from this fixture's device, so a later test must not find them and skip
    // making its own.
    for (ID3D11InputLayout*& layout : D3D11Backend.modelLayouts) layout = nullptr;
    StateCacheTest::TearDown();
  }
  // Enables light slots 0.. with these types, disables the rest.
  void Lights(std::initializer_list<int> types) {
    int i = 0;
    for (int type : types) {
      D3D11State.lights[i].Type = type;
      D3D11State.lightEnabled[i++] = 1;
    }
    // Only the enable flag is cleared; the Type of a disabled slot keeps its old value.
    for (; i < KV_D3D11_LIGHT_SLOTS; ++i) D3D11State.lightEnabled[i] = 0;
  }

  D3D11ShaderObjects savedShaders_;
  GraphicsSystemState savedSystem_;
  ModelSystemState savedModel_;
  int32_t savedBackend11_ = 0;
  // A deque, because adding to its end does not move the elements whose addresses the shader slots
  // already hold.
  std::deque<Fake_ID3D11VertexShader> objects_;
  ModelBaseMaterial base_{};
  ModelMaterial material_{};
  ModelMesh mesh_{};
};

TEST_F(ModelShaderChoiceTest, LightPatternRanks) {
  struct Case {
    std::initializer_list<int> types;
    int rank20, rank10;
  };
  // The ranks number triples a >= b >= c in ascending order: (0,0,0) is 0, (1,0,0) is 1, (1,1,0)
  // is 2. Four kinds give 20 triples, so (3,3,3) is 19. The shorter ranking treats types 1 and 2
  // as one kind and 3 as kind 2, which gives 10: {3, 1} becomes (2,1,0), rank 5. A fourth light
  // changes neither rank.
  const Case cases[] = {{{}, 0, 0},          {{1}, 1, 1},         {{1, 1}, 2, 2},        {{3, 3, 3}, 19, 9},
                        {{2, 2, 2}, 9, 3},   {{3, 1}, 11, 5},     {{3, 3, 3, 3}, 19, 9}};
  for (const Case& c : cases) {
    Lights(c.types);
    EXPECT_EQ(Graphics_D3D11_LightPattern20(), c.rank20);
    EXPECT_EQ(Graphics_D3D11_LightPattern10(), c.rank10);
  }
  // A disabled slot counts as kind 0 whatever its record says.
  Lights({3, 3});
  D3D11State.lights[2].Type = 3;
  EXPECT_EQ(Graphics_D3D11_LightPattern20(), 16);  // (3, 3, 0)
  EXPECT_EQ(Graphics_D3D11_LightPattern10(), 7);   // (2, 2, 0)
}

TEST_F(ModelShaderChoiceTest, Branches) {
  struct Case {
    const char* name;
    // Changes only what its case needs; the loop restores the defaults before calling it.
    std::function<void(ModelShaderChoiceTest&)> set;
    int skinning, outline;
    int vertexTable, vertexIndex, pixelTable, pixelIndex;  // of the pair used
    int usePerPixel;
  };
  auto toon = [](int kind) { return [kind](ModelShaderChoiceTest& t) { t.base_.Type = kind; }; };
  // For lit drawing per vertex, the index in table 11 is (((shadow x 3 + skinning) x 2 + tangent)
  // x 4 + fog) x 20 + the 20-way rank. In table 18 it is (((shadow x 5 + blend) x 2 + tangent) x
  // 10 + the 10-way rank) x 2 + alpha test. One light of type 3 has ranks 10 and 4, hence the
  // frequent 10 and 4 x 2.
  const Case cases[] = {
      {"lit, no light: per vertex pattern 0 whatever the switch",
       [](ModelShaderChoiceTest& t) { D3D11Backend.modelShading = 1; t.Lights({}); }, 0, 0, 11, 0, 18, 0, 0},
      {"one directional per vertex", [](ModelShaderChoiceTest& t) { t.Lights({3}); }, 0, 0, 11, 10, 18, 4 * 2, 0},
      {"the switch takes the per-pixel pair", [](ModelShaderChoiceTest& t) {
         // Per pixel, the light count less one takes the place of the rank: two lights give 1 x 2,
         // and four give 3 x 2.
         t.Lights({3, 1});
         D3D11Backend.modelShading = 1;
       }, 0, 0, 2, 0, 5, 1 * 2, 1},
      {"four lights per pixel without the switch", [](ModelShaderChoiceTest& t) { t.Lights({3, 3, 2, 1}); },
       0, 0, 2, 0, 5, 3 * 2, 1},
      {"free bones as rigid", [](ModelShaderChoiceTest& t) { t.Lights({3}); }, 3, 0, 11, 10, 18, 8, 0},
      {"four bones, tangent, fog 2, shadow", [](ModelShaderChoiceTest& t) {
         // Every factor is in use here: the vertex index is ((4 x 2 + 1) x 4 + 2) x 20 + 10 = 770
         // and the pixel index (11 x 10 + 4) x 2 = 228.
         t.Lights({3});
         t.base_.NormalLayerCount = 1;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 2;
         GraphicsSystem.shadowMapSlotCount = 1;
       }, 1, 0, 11, (((1 * 3 + 1) * 2 + 1) * 4 + 2) * 20 + 10, 18, (((1 * 5 + 0) * 2 + 1) * 10 + 4) * 2, 0},
      {"fog enabled with mode 0 and eight bones", [](ModelShaderChoiceTest& t) {
         // Fog counts by its mode, so enabled fog with mode 0 picks the same shader as no fog.
         t.Lights({1});
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 0;
       }, 2, 0, 11, (2 * 2 * 4) * 20 + 1, 18, 1 * 2, 0},
      {"second texture modulate", [](ModelShaderChoiceTest& t) {
         // The blend part is the layer value plus one, since 0 stands for no second texture: value
         // 2 gives 3.
         t.Lights({3});
         t.material_.DiffuseLayerCount = 2;
         t.material_.DiffuseLayers[1].LayerValue = 2;
       }, 0, 0, 11, 10, 18, ((3 * 2) * 10 + 4) * 2, 0},
      // A blend type the shaders do not know lays nothing over: the shader
      // of a single texture draws, where none would be made.
      {"second texture of blend type 4 draws as one texture", [](ModelShaderChoiceTest& t) {
         t.Lights({3});
         t.material_.DiffuseLayerCount = 2;
         t.material_.DiffuseLayers[1].LayerValue = 4;
       }, 0, 0, 11, 10, 18, 4 * 2, 0},
      {"second texture of blend type -1, lighting off", [](ModelShaderChoiceTest& t) {
         D3D11State.lightingEnable = 0;
         t.material_.DiffuseLayerCount = 2;
         t.material_.DiffuseLayers[1].LayerValue = -1;
       }, 0, 0, 10, 0, 15, 0, 0},
      {"alpha test mode 5 uses the default shaders", [](ModelShaderChoiceTest& t) {
         t.Lights({3});
         t.material_.AlphaTestEnable = 1;
         t.material_.AlphaTestMode = 5;
         t.material_.AlphaTestParameter = 77;
       }, 0, 0, 11, 10, 18, 8, 0},
      {"alpha test mode 7", [](ModelShaderChoiceTest& t) {
         // Mode 7 needs the odd slot of the pair, 8 + 1, while mode 5 above stays on the even one.
         t.Lights({3});
         t.material_.AlphaTestEnable = 1;
         t.material_.AlphaTestMode = 7;
       }, 0, 0, 11, 10, 18, 9, 0},
      {"toon 1 per vertex with both gradation flags and a normal map", [](ModelShaderChoiceTest& t) {
         // The two gradation settings and the normal map each add one bit: (7 x 10 + 4) x 2 = 148.
         // In table 11 the normal map alone adds 4 x 20.
         t.Lights({3});
         t.base_.Type = 1;
         t.base_.NormalLayerCount = 1;
         t.material_.DiffuseGradationBlendType = 2;
         t.material_.SpecularGradationBlendType = 1;
       }, 0, 0, 11, 4 * 20 + 10, 16, ((((0 * 2 + 1) * 2 + 1) * 2 + 1) * 10 + 4) * 2, 0},
      {"toon 2 sphere type 1 is mode 2", [](ModelShaderChoiceTest& t) {
         // The numbering is crossed: sphere type 1 becomes mode 2 here, and type 2 becomes mode 1
         // in the next case.
         t.Lights({3});
         t.base_.Type = 2;
         t.material_.SphereMapTexture = 0;
         t.material_.SphereMapBlendType = 1;
       }, 0, 0, 11, 10, 17, (2 * 10 + 4) * 2, 0},
      {"toon 2 sphere type 2 per pixel", [](ModelShaderChoiceTest& t) {
         t.Lights({3, 3, 3, 3, 3});
         t.base_.Type = 2;
         t.material_.SphereMapTexture = 0;
         t.material_.SphereMapBlendType = 2;
       }, 0, 0, 2, 0, 4, (1 * 6 + 4) * 2, 1},
      {"toon 1 per pixel", [](ModelShaderChoiceTest& t) {
         // Six lights exceed what the per-vertex path takes, so the per-pixel table is used: (4 x
         // 6 + 5) x 2 = 58.
         t.Lights({3, 3, 3, 3, 3, 3});
         t.base_.Type = 1;
         t.material_.DiffuseGradationBlendType = 2;
       }, 0, 0, 2, 0, 3, ((1 * 2 * 2) * 6 + 5) * 2, 1},
      {"lighting off, ordinary", [](ModelShaderChoiceTest& t) {
         // Without lighting the light rank drops out: the vertex index is just the fog mode and
         // the pixel index the blend part times two.
         D3D11State.lightingEnable = 0;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 3;
         t.material_.DiffuseLayerCount = 2;
         t.material_.DiffuseLayers[1].LayerValue = 0;
       }, 0, 0, 10, 3, 15, 1 * 2, 0},
      {"lighting off, toon 1 multiplied", [](ModelShaderChoiceTest& t) {
         D3D11State.lightingEnable = 0;
         t.base_.Type = 1;
         t.material_.DiffuseGradationBlendType = 2;
       }, 0, 0, 10, 0, 14, 2, 0},
      {"lighting off, toon 2 ignores the flag", [](ModelShaderChoiceTest& t) {
         D3D11State.lightingEnable = 0;
         t.base_.Type = 2;
         t.material_.DiffuseGradationBlendType = 2;
       }, 0, 0, 10, 0, 14, 4, 0},
      {"material kind 5", [](ModelShaderChoiceTest& t) {
         // The expected vertex index is 2 x 4 + 0, so fog mode 1 leaves no trace for this material
         // kind.
         t.Lights({3});
         t.base_.Type = 5;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 1;
       }, 1, 0, 10, 2 * 4, 6, 10, 0},
      {"shadow-map pass ignores fog, lights and second texture", [](ModelShaderChoiceTest& t) {
         t.Lights({3, 3, 3, 3});
         GraphicsSystem.shadowMapDrawing = 1;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 1;
         t.material_.DiffuseLayerCount = 2;
       }, 2, 0, 9, 4, 13, 0, 0},
      {"shadow-map pass toon 1", [](ModelShaderChoiceTest& t) {
         GraphicsSystem.shadowMapDrawing = 1;
         t.base_.Type = 1;
         t.material_.DiffuseGradationBlendType = 2;
         t.material_.SphereMapTexture = 0;
       }, 0, 0, 9, 0, 12, 2, 0},
      {"shadow-map pass toon 2 sphere mode 1", [](ModelShaderChoiceTest& t) {
         GraphicsSystem.shadowMapDrawing = 1;
         t.base_.Type = 2;
         t.material_.SphereMapTexture = 0;
         t.material_.SphereMapBlendType = 2;
       }, 0, 0, 9, 0, 12, 16, 0},
      {"outline", [](ModelShaderChoiceTest& t) {
         // Outlines use (skinning x 2 + tangent) x 4 + fog = 13, and the toon type and the four
         // lights have no effect.
         t.Lights({3, 3, 3, 3});
         t.base_.Type = 1;
         t.base_.NormalLayerCount = 1;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 1;
       }, 1, 1, 8, 3 * 4 + 1, 15, 0, 0},
      {"outline in the shadow-map pass", [](ModelShaderChoiceTest& t) {
         GraphicsSystem.shadowMapDrawing = 1;
         t.base_.Type = 2;
       }, 2, 1, 7, 4, 13, 0, 0},
      {"fixed shader mode", [](ModelShaderChoiceTest& t) {
         // Shadow, fog and the shadow-map pass are all switched on to show that this mode
         // overrides them; only skinning and tangent enter the vertex index, 3 x 4 = 12.
         t.Lights({3});
         ModelSystem.DrawShaderMode = 1;
         GraphicsSystem.shadowMapSlotCount = 1;
         GraphicsSystem.shadowMapDrawing = 1;
         D3D11State.fogEnable = 1;
         D3D11State.fogMode = 1;
         t.base_.NormalLayerCount = 1;
       }, 1, 0, 2, (1 * 2 + 1) * 4, 1, 1, 1},
      {"toon kind alone", toon(1), 0, 0, 11, 0, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything a case may have changed is reset here, since the cases share one fixture.
    // Clearing the material also clears its link to the base data, so that link and the -1 for the
    // sphere map have to be set again.
    base_ = ModelBaseMaterial{};
    material_ = ModelMaterial{};
    material_.BaseData = &base_;
    material_.SphereMapTexture = -1;
    D3D11State.fogEnable = 0;
    D3D11State.fogMode = 0;
    D3D11State.lightingEnable = 1;
    D3D11Backend.modelShading = 0;
    GraphicsSystem.shadowMapDrawing = 0;
    GraphicsSystem.shadowMapSlotCount = 0;
    ModelSystem.DrawShaderMode = 0;
    Lights({});
    c.set(*this);
    ModelShaderChoice choice{};
    MV1_D3D11_ShaderChoice(&mesh_, c.skinning, c.outline, &choice);
    const bool perPixel = choice.usePerPixel != 0;
    EXPECT_EQ(choice.usePerPixel, c.usePerPixel);
    // Only the pair that will be used is compared; the choice keeps separate slots for the
    // per-vertex and per-pixel pairs.
    EXPECT_EQ(TableOf(perPixel ? choice.perPixelVertex : choice.vertexSlot),
              std::make_pair(c.vertexTable, c.vertexIndex));
    EXPECT_EQ(TableOf(perPixel ? choice.perPixelPixel : choice.pixelSlot), std::make_pair(c.pixelTable, c.pixelIndex));
    // The set-up binds that pair and the layout of (tangent, skinning).
    ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, c.skinning, c.outline), 1);
    EXPECT_EQ(static_cast<void*>(D3D11State.vertexShader),
              D3D11Shaders.model[perPixel ? choice.perPixelVertex : choice.vertexSlot].object);
    EXPECT_EQ(static_cast<void*>(D3D11State.pixelShader),
              D3D11Shaders.model[perPixel ? choice.perPixelPixel : choice.pixelSlot].object);
    EXPECT_EQ(D3D11State.vertexShaderNormal, 0);
    EXPECT_EQ(choice.skinning, c.skinning == 3 ? 0 : c.skinning);
    // Layouts stay in place from one case to the next, so this shows that a layout exists for the
    // combination, not that this case made it.
    EXPECT_NE(D3D11Backend.modelLayouts[choice.tangent + 2 * choice.skinning], nullptr);
  }
}

TEST_F(ModelShaderChoiceTest, AlphaTestReferenceAndComparison) {
  material_.AlphaTestEnable = 1;
  material_.AlphaTestMode = 5;
  material_.AlphaTestParameter = 77;
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 1);
  EXPECT_EQ(D3D11State.alphaTestRef, 77);
  // The constant holds the reference as a fraction of 255, so 77 becomes about 0.302, while the
  // state keeps the whole number.
  EXPECT_FLOAT_EQ(Floats(4)[5], 77 / 255.0f);
  material_.AlphaTestMode = 2;
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 1);
  EXPECT_EQ(IntAt(4, 8), 2);
  material_.AlphaTestEnable = 0;
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 1);
  // -1 marks the test as off; the material's parameter is still 77 and must not be used.
  EXPECT_EQ(D3D11State.alphaTestRef, -1);
}

TEST_F(ModelShaderChoiceTest, LayoutIsMadeOncePerCombination) {
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 2, 0), 1);
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 2, 0), 1);
  ASSERT_EQ(device_.layoutElements.size(), 1u);
  // Eight bones without tangents: position, normal, two colours, two coordinate sets and two pairs
  // of slots and weights.
  EXPECT_EQ(device_.layoutElements[0].size(), 10u);
  // Index 4 is tangent 0 + 2 x skinning 2.
  EXPECT_EQ(D3D11State.inputLayout, D3D11Backend.modelLayouts[4]);
}

TEST_F(ModelShaderChoiceTest, ShaderThatCannotBeMadeFailsWithItsMessage) {
  Lights({3});
  ModelShaderChoice choice{};
  MV1_D3D11_ShaderChoice(&mesh_, 0, 0, &choice);
  // With its object gone the set-up has to create the shader, and the result set below makes that
  // creation fail.
  D3D11Shaders.model[choice.pixelSlot].object = nullptr;
  device_.Results["CreatePixelShader"] = E_INVALIDARG;
  EXPECT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 0);
  EXPECT_NE(LogText().find("MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２"), std::string::npos);
  // The per-pixel pair's message names it.
  D3D11Backend.modelShading = 1;
  // The switch changes the pair in use, so the choice must be asked for again. The per-pixel pixel
  // shader still has its fake object; only the vertex shader has to be created and fails.
  MV1_D3D11_ShaderChoice(&mesh_, 0, 0, &choice);
  D3D11Shaders.model[choice.perPixelVertex].object = nullptr;
  device_.Results["CreateVertexShader"] = E_INVALIDARG;
  EXPECT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 0);
  EXPECT_NE(LogText().find("MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１"), std::string::npos);
}

TEST_F(ModelShaderChoiceTest, UserShadersNoneSetBindsNothingOfTheLibrary) {
  ModelSystem.UseUserShader = 1;
  GraphicsSystem.userVertexShader = GraphicsSystem.userGeometryShader = GraphicsSystem.userPixelShader = 0;
  Fake_ID3D11VertexShader before;
  Graphics_D3D11_StateCache_BindVertexShader(&before, 1);
  // Clears the recorded calls, so that the bind just made is not mistaken for one made by the
  // set-up.
  Reset();
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 1);
  EXPECT_EQ(D3D11State.vertexShader, &before);
  EXPECT_TRUE(context_.CallsOf("VSSetShader").empty());
  EXPECT_TRUE(context_.CallsOf("PSSetShader").empty());
  // The input layout is still set, because the vertex data keeps its format whoever supplies the
  // shaders.
  EXPECT_FALSE(context_.CallsOf("IASetInputLayout").empty());
  // A handle that names no shader falls through to the library's pair.
  GraphicsSystem.userPixelShader = 12345;
  ASSERT_EQ(MV1_D3D11_ShaderSetup(&mesh_, 0, 0), 1);
  ModelShaderChoice choice{};
  MV1_D3D11_ShaderChoice(&mesh_, 0, 0, &choice);
  EXPECT_EQ(static_cast<void*>(D3D11State.pixelShader), D3D11Shaders.model[choice.pixelSlot].object);
}

}  // namespace
}  // namespace d3d11test
