// The Direct3D 11 library draw set-ups and the draw preparation against
// recording fakes: the normal set-up's effective blend mode, vertex kind,
// pixel shader, alpha test, colour factor and dropped draws; the 3D set-up's
// choice of shader groups; the preparation's image-alpha flags and when it
// runs again.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {

// The tests fill the draw settings, run the set-up or the preparation, and read the outcome from
// the cached state and the fake context. The fixture swaps the global batch, draw settings and
// shader tables for its own fakes and puts the old ones back afterwards. The normal set-up and the
// 3D choice are checked with tables of cases, so a new rule usually means a new row. The last
// tests follow the dirty flags that decide whether a later draw has to be prepared again.
class DrawSetupTest : public StateCacheTest {
 protected:
  void SetUp() override {
    StateCacheTest::SetUp();
    savedBatch_ = D3D11Batch;
    savedDraw_ = D3D11Draw;
    savedShaders_ = D3D11Shaders;
    savedSystem_ = GraphicsSystem;
    D3D11Batch = VertexBatch{};
    D3D11Draw = D3D11DrawSettings{};
    // A mode of -1 means that no alpha test of the caller's own is set, whereas 0 would count as a
    // value.
    D3D11Draw.alphaTestMode = -1;
    D3D11Batch.vertexBuffer = &vertexBuffer_;
    D3D11Batch.vertexKind = 1;
    D3D11Batch.topology = 4;
    for (int i = 0; i < 14; ++i) D3D11Shaders.untextured[i] = &untextured_[i];
    // The 224 textured shaders are four groups of 56, one group after the other. Giving each slot
    // its own fake lets a test tell by address which one was chosen.
    for (int i = 0; i < 224; ++i) D3D11Shaders.textured[i] = &textured_[i];
    Backend.kind = KV_BACKEND_D3D11;
    Backend_Recorder = nullptr;
    D3D11Backend.targetHasAlpha = 0;
    GraphicsSystem.fillMode = 3;
    GraphicsSystem.alphaTestMode = -1;
    // Both sides start out equal, so a test sees the differences it makes itself and not ones left
    // over from the fixture.
    GraphicsSystem.maxAnisotropy = D3D11State.commonAnisotropy;
    GraphicsSystem.drawMode = D3D11State.drawMode;
  }
  void TearDown() override {
    // The 3D pack is closed here for every test, although only the 3D selection test opens it.
    Graphics_D3D11_ShaderPack_Close3D();
    D3D11Batch = savedBatch_;
    D3D11Draw = savedDraw_;
    // The shader table points into this fixture's members, so it must be restored before they are
    // destroyed.
    D3D11Shaders = savedShaders_;
    GraphicsSystem = savedSystem_;
    StateCacheTest::TearDown();
  }
  VertexBatch savedBatch_;
  D3D11DrawSettings savedDraw_;
  D3D11ShaderObjects savedShaders_;
  GraphicsSystemState savedSystem_;
  Fake_ID3D11Buffer vertexBuffer_;
  Fake_ID3D11PixelShader untextured_[14];
  Fake_ID3D11PixelShader textured_[224];
  Fake_ID3D11Texture2D image_, blend_;
  Fake_ID3D11ShaderResourceView imageView_, blendView_;
};

TEST_F(DrawSetupTest, NormalSetupTable) {
  // A fourth factor of -9 marks rows in which the set-up must not write a colour factor. The value
  // lies outside what the other rows expect.
  const float kNoFactor = -9.0f;
  struct Case {
    const char* name;
    int mode, targetAlpha, image, blendImage, type, border, size, blendNeeded, testUsable, testMode, testRef, depth,
        ignore;
    // Expected: effective mode, vertex kind, shader (-1 untextured, else the
    // textured group) and its entry, alpha test function and reference,
    // colour factor (w = kNoFactor: none set), dropped draws.
    int wantMode, wantKind, group, entry, func, ref;
    float factor[4];
    int discard;
  };
  // A wipe's border size ends up as one of three bands: 32 gives 64, 100 gives 128 and 200 gives
  // 255, each divided by 255. The last constant belongs to the 32 band with the border at 200,
  // where the offset has gone negative.
  const float w32 = 64.0f / 255.0f, w100 = 128.0f / 255.0f, w200 = 1.0f, w32p200 = -187.0f / 255.0f;
  // Rows that differ in one input show what it decides. Target alpha turns mode 0 into 14 and 3
  // into 16. A wipe of size 0 or 1 becomes a cut through the alpha test, with the border as
  // reference but at least 1, and a border of 255 drops the draw. Wider wipes blend, and their
  // third factor, 4, 2 or 1, shrinks as the band grows.
  const Case cases[] = {
      {"untextured", 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 5, -1, {0, 0, 0, kNoFactor}, 0},
      {"target alpha", 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 14, 0, -1, 0, 5, -1, {0, 0, 0, kNoFactor}, 0},
      {"subtract", 3, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 16, 0, -1, 0, 5, -1, {0, 0, 0, kNoFactor}, 0},
      {"untextured test", 12, 0, 0, 0, 0, 0, 0, 0, 0, 7, 20, 0, 0, 12, 0, -1, 7, 7, 20, {0, 0, 0, kNoFactor}, 0},
      {"image blended", 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 1, 1, 0, 0, 5, 0, {0, 0, 0, kNoFactor}, 0},
      {"image tested", 0, 0, 1, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, 0, 0, 5, 16, {0, 0, 0, kNoFactor}, 0},
      {"image opaque", 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 2, 5, -1, {0, 0, 0, kNoFactor}, 0},
      {"image opaque depth", 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 1, 0, 0, 5, -1, {0, 0, 0, kNoFactor}, 0},
      {"image own test", 10, 0, 1, 0, 0, 0, 0, 0, 0, 2, 100, 0, 1, 10, 1, 0, 23, 2, 100, {0, 0, 0, kNoFactor}, 0},
      {"cross-fade", 0, 0, 1, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, 1, 2, 1, 0, 5, 0, {1, 1, 1, 128.0f / 255.0f}, 0},
      {"wipe cut", 0, 0, 1, 1, 1, 100, 1, 0, 0, -1, 0, 0, 0, 0, 2, 2, 3, 7, 100, {0, 0, 1, 0}, 0},
      {"wipe cut at 0", 1, 0, 1, 1, 1, 0, 0, 1, 0, -1, 0, 0, 0, 0, 2, 2, 1, 7, 1, {0, 0, 1, 0}, 0},
      {"wipe dropped", 0, 0, 1, 1, 1, 255, 1, 0, 0, -1, 0, 0, 0, 0, 2, 2, 3, 7, 255, {0, 0, 1, 0}, 1},
      {"wipe 32", 1, 0, 1, 1, 1, 0, 32, 1, 0, -1, 0, 0, 0, 1, 2, 2, 0, 5, -1, {0, 0, 4, w32}, 0},
      {"wipe 32 at 200", 1, 0, 1, 1, 1, 200, 32, 1, 0, -1, 0, 0, 0, 1, 2, 2, 0, 5, -1, {0, 0, 4, w32p200}, 0},
      {"wipe 100", 1, 0, 1, 1, 1, 0, 100, 1, 0, -1, 0, 0, 0, 1, 2, 2, 0, 5, -1, {0, 0, 2, w100}, 0},
      {"wipe 200", 1, 0, 1, 1, 1, 0, 200, 1, 0, -1, 0, 0, 0, 1, 2, 2, 0, 5, -1, {0, 0, 1, w200}, 0},
      {"alpha mask", 1, 0, 1, 1, 2, 0, 0, 0, 0, -1, 0, 0, 0, 1, 2, 3, 2, 5, 0, {0, 0, 0, kNoFactor}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D11Draw = D3D11DrawSettings{};
    D3D11Draw.blendMode = c.mode;
    D3D11Draw.alphaBlendNeeded = c.blendNeeded;
    D3D11Draw.alphaTestUsable = c.testUsable;
    D3D11Draw.alphaTestMode = c.testMode;
    D3D11Draw.alphaTestRef = c.testRef;
    D3D11Draw.ignoreImageColor = c.ignore;
    D3D11Draw.blendImageType = c.type;
    // The cross-fade row expects this 128 as its fourth factor, 128 / 255. The wipe rows do not
    // use it.
    D3D11Draw.blendType0Param = 128;
    D3D11Draw.blendBorderParam = c.border;
    D3D11Draw.blendBorderSize = c.size;
    if (c.image) D3D11Draw.texture = &image_, D3D11Draw.textureView = &imageView_;
    if (c.blendImage) D3D11Draw.blendTexture = &blend_, D3D11Draw.blendTextureView = &blendView_;
    // The flag starts at the opposite of the expected value, so the set-up has to write it in both
    // directions.
    D3D11Batch.discard = 1 - c.discard;
    D3D11Backend.targetHasAlpha = c.targetAlpha;
    Graphics_D3D11_StateCache_EnableDepthTest(c.depth);
    const int before[4] = {7, 7, 7, 7};
    // The factor is preset to 7, a value no row expects, so an unwanted write is seen in the rows
    // marked with kNoFactor.
    Graphics_D3D11_StateCache_SetModulateRGBA(before[0], before[1], before[2], before[3]);
    Reset();

    ASSERT_EQ(Graphics_D3D11_Shader_NormalDraw_Setup(), 0);
    EXPECT_EQ(D3D11State.blendKey[0], c.wantMode);
    EXPECT_EQ(D3D11Batch.vertexKind, c.wantKind);
    // The table is flat, so group 2 with entry 3, as in the wipe cut, is 2 * 56 + 3 = 115.
    ID3D11PixelShader* want = c.group < 0 ? D3D11Shaders.untextured[c.entry] : D3D11Shaders.textured[c.group * 56 + c.entry];
    EXPECT_EQ(D3D11State.pixelShader, want);
    EXPECT_EQ(D3D11State.pixelShaderNormal, 1);
    EXPECT_EQ(D3D11State.alphaTestFunc, c.func);
    EXPECT_EQ(D3D11State.alphaTestRef, c.ref);
    // Function 5 is the default, whatever the reference, and the flag tells the 3D selection when
    // to take the tested variant of a pixel shader.
    EXPECT_EQ(D3D11State.alphaTestNonDefault, c.func != 5 ? 1 : 0);
    const float* pixel = Floats(KV_D3D11_CB_PIXEL);
    for (int i = 0; i < 4; ++i) {
      float expected = c.factor[3] == kNoFactor ? 7.0f : c.factor[i];
      EXPECT_NEAR(pixel[i], expected, 1e-6) << "factor " << i;
    }
    EXPECT_EQ(D3D11Batch.discard, c.discard);
    // Views: the image in slot 0, the blend texture in slot 1.
    if (c.image) {
      EXPECT_EQ(D3D11State.views[0], &imageView_);
      if (c.blendImage) EXPECT_EQ(D3D11State.views[1], &blendView_);
    }
    EXPECT_EQ(D3D11Draw.shaderSelectionDirty, 0);
    // The set-up clears its own selection flag but leaves the preparation marked dirty, so the
    // following draw goes through Graphics_D3D11_PrepareDraw once more.
    EXPECT_EQ(D3D11State.drawSetupDirty, 1);
    ASSERT_NE(D3D11Batch.mappedData, nullptr);
  }
}

TEST_F(DrawSetupTest, WithoutDeviceNothingIsSetUp) {
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_Shader_NormalDraw_Setup(), -1);
  EXPECT_TRUE(context_.CallsOf("PSSetShader").empty());
  // The device goes back in place before the fixture's teardown runs.
  DirectX.Device11 = &device_;
}

// The 3D set-up's choice as (group, index within the group).
std::pair<int, int> GroupOf(int slot) {
  // The groups lie one after another with rising first slots, so walking from the last group down
  // stops at the one that contains the slot. A slot of -1, the value used for no choice, falls
  // through to (-1, -1).
  for (int g = KV_3D_GROUPS - 1; g >= 0; --g) {
    if (slot >= D3D11Groups3DFirst[g]) return {g, slot - D3D11Groups3DFirst[g]};
  }
  return {-1, -1};
}

TEST_F(DrawSetupTest, ThreeDSelection) {
  ASSERT_EQ(Graphics_D3D11_ShaderPack_Open3D(), 1);
  // Fake code in the per-pixel groups, so that they can be chosen.
  static const uint8_t code[4] = {1, 2, 3, 4};
  // The per-pixel path is taken only when both chosen slots have code, so four dummy bytes per
  // slot are enough to open it.
  for (int g : {KV_3D_A, KV_3D_B}) {
    for (int i = 0; i < D3D11Groups3DCount[g]; ++i) D3D11Packs.shader3D[D3D11Groups3DFirst[g] + i] = {code, 4};
  }
  D3DLIGHT9 point{}, directional{};
  point.Type = 1;  // point
  directional.Type = 3;  // directional
  D3D11State.lights[0] = directional;
  D3D11State.lights[1] = point;
  D3D11State.lightEnabled[0] = D3D11State.lightEnabled[1] = 1;
  D3D11State.fogEnable = 1;
  D3D11State.fogMode = 2;
  D3D11Draw.blendMode = 12;  // stage set 3
  // Six-light number of (3, 1, 0, 0, 0, 0); three-light of (3, 1, 0); reduced of kinds (2, 1, 0).
  const int l6 = D3D11Packs.sixLights[3 * 1024 + 1 * 256], l3 = D3D11Packs.threeLights[3 * 16 + 4];
  const int r = D3D11Packs.reducedLights[2 * 9 + 1 * 3];
  struct Case {
    const char* name;
    int lighting, enabledCount, modelShading, shadowDrawing, nonDefault;
    int vertexGroup, vertexIndex, pixelGroup, pixelIndex;
  };
  // Up to three lights stay per vertex, while four lights or model shading move to the per-pixel
  // groups. Shadow map drawing overrides both, and without lighting the light count plays no part.
  // Pixel indices are (light number * 7 + stage set) * 2, plus 1 when the alpha test is not the
  // default. Per-vertex lighting adds the light number to 20 times the fog mode.
  const Case cases[] = {
      {"per vertex", 1, 2, 0, 0, 0, KV_3D_E, 2 * 20 + l3, KV_3D_H, (r * 7 + 3) * 2},
      {"per vertex tested", 1, 3, 0, 0, 1, KV_3D_E, 2 * 20 + l3, KV_3D_H, (r * 7 + 3) * 2 + 1},
      {"four lights", 1, 4, 0, 0, 0, KV_3D_A, 2, KV_3D_B, (l6 * 7 + 3) * 2},
      {"model shading", 1, 2, 1, 0, 1, KV_3D_A, 2, KV_3D_B, (l6 * 7 + 3) * 2 + 1},
      {"shadow map", 1, 4, 1, 1, 1, KV_3D_C, 0, KV_3D_F, 1},
      {"unlit", 0, 4, 1, 0, 0, KV_3D_D, 2, KV_3D_G, 3 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D11State.lightingEnable = c.lighting;
    GraphicsSystem.lightEnabledCount = c.enabledCount;
    D3D11Backend.modelShading = c.modelShading;
    GraphicsSystem.shadowMapDrawing = c.shadowDrawing;
    D3D11State.alphaTestNonDefault = c.nonDefault;
    int vertex = -1, pixel = -1;
    Graphics_D3D11_Shader_Select3D(&vertex, &pixel);
    EXPECT_EQ(GroupOf(vertex), std::make_pair(c.vertexGroup, c.vertexIndex));
    EXPECT_EQ(GroupOf(pixel), std::make_pair(c.pixelGroup, c.pixelIndex));
  }
  // Per-pixel lighting needs code in both chosen slots; without it the
  // per-vertex groups are taken.
  D3D11State.lightingEnable = 1;
  // The last row left four lights and model shading on, so with lighting back the per-pixel groups
  // would be taken if their code were there.
  GraphicsSystem.shadowMapDrawing = 0;
  D3D11State.alphaTestNonDefault = 0;
  const D3D11ShaderCode kept = D3D11Packs.shader3D[D3D11Groups3DFirst[KV_3D_A] + 2];
  // One empty vertex slot is enough to reject the per-pixel pair, even though the pixel slot still
  // has code. The entry is put back right after the selection.
  D3D11Packs.shader3D[D3D11Groups3DFirst[KV_3D_A] + 2] = {nullptr, 0};
  int vertex = -1, pixel = -1;
  Graphics_D3D11_Shader_Select3D(&vertex, &pixel);
  D3D11Packs.shader3D[D3D11Groups3DFirst[KV_3D_A] + 2] = kept;
  EXPECT_EQ(GroupOf(vertex).first, KV_3D_E);
  // A vertex shader the device refuses: the set-up reports failure.
  device_.Results["CreateVertexShader"] = E_INVALIDARG;
  // This failing call returns 0, whereas Graphics_D3D11_Shader_NormalDraw_Setup returns 0 on
  // success and -1 on failure, so the two results cannot be read alike.
  EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 0);
  EXPECT_TRUE(context_.CallsOf("VSSetShader").empty());
  EXPECT_NE(LogText().find("Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました"),
            std::string::npos);
}

TEST_F(DrawSetupTest, ImageAlphaFlags) {
  const uint32_t image = DRAWPREP_TEXTURED | DRAWPREP_TRANS | DRAWPREP_IMAGE_ALPHA_TEST | DRAWPREP_SHAPE_2D;
  struct Case {
    const char* name;
    uint32_t flags;
    int blendMode, drawMode;
    int testUsable, blendNeeded;
  };
  // The alpha test can stand in for blending only in blend mode 0 and when texels are not mixed,
  // that is with the point filter or a pixel-aligned draw. Otherwise an image with alpha needs
  // blending. Without the image-alpha flag neither is asked for.
  const Case cases[] = {
      {"aligned bilinear", image | DRAWPREP_PIXEL_ALIGNED, 0, 1, 1, 0},
      {"point filter", image, 0, 0, 1, 0},
      {"bilinear unaligned", image, 0, 1, 0, 1},
      {"alpha mode", image | DRAWPREP_PIXEL_ALIGNED, 1, 0, 0, 1},
      {"opaque image", DRAWPREP_TEXTURED | DRAWPREP_TRANS, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsSystem.blendMode = c.blendMode;
    GraphicsSystem.drawMode = c.drawMode;
    Graphics_D3D11_PrepareDraw(c.flags);
    EXPECT_EQ(D3D11Draw.alphaTestUsable, c.testUsable);
    EXPECT_EQ(D3D11Draw.alphaBlendNeeded, c.blendNeeded);
    EXPECT_EQ(D3D11Draw.lastFlags, c.flags);
  }
}

TEST_F(DrawSetupTest, PreparationRunsOnceMoreAndThenNotForAnUnchangedWord) {
  GraphicsSystem.shaderSupport = 1;
  const uint32_t image = DRAWPREP_TEXTURED | DRAWPREP_TRANS;
  D3D11Draw.texture = &image_;
  D3D11Draw.textureView = &imageView_;
  // The dirty selection makes the first preparation run the shader set-up, which in turn marks the
  // preparation dirty again.
  D3D11Draw.shaderSelectionDirty = 1;
  Graphics_D3D11_PrepareDraw(image);
  // The set-up marked the preparation dirty: the next draw runs it again,
  // which then finds nothing to change.
  EXPECT_EQ(D3D11State.drawSetupDirty, 1);
  Graphics_D3D11_PrepareDraw(image);
  EXPECT_EQ(D3D11State.drawSetupDirty, 0);
  // The three reasons to prepare are written out here: changed settings, a dirty set-up or a flag
  // word other than the last one. For the unchanged image word all three must be false.
  auto needed = [](uint32_t flags) {
    return GraphicsSystem.drawSettingsChanged || D3D11State.drawSetupDirty || flags != D3D11Draw.lastFlags;
  };
  EXPECT_FALSE(needed(image));
  // An untextured 2D shape after the image draw prepares again.
  EXPECT_TRUE(needed(DRAWPREP_SHAPE_2D));
}

TEST_F(DrawSetupTest, UserShaderPreparationWithoutUserShaders) {
  D3D11Draw.texture = &image_;
  Fake_ID3D11VertexShader standard2D;
  D3D11Backend.baseVertexShaders[7] = &standard2D;
  // The call returns -1 without user shaders, but it still changes state: the texture is dropped,
  // the standard vertex shader is bound and the alpha test goes back to its default.
  EXPECT_EQ(Graphics_D3D11_PrepareUserShaderDraw(0, 1), -1);
  EXPECT_EQ(D3D11Draw.texture, nullptr);
  // The stored word is replaced, so a following draw with a different word does not match it and
  // is prepared again.
  EXPECT_EQ(D3D11Draw.lastFlags, 0x5500u);
  EXPECT_EQ(D3D11State.vertexShader, &standard2D);
  EXPECT_EQ(D3D11State.alphaTestRef, -1);
  EXPECT_EQ(D3D11State.alphaTestFunc, 5);
  // The fake shader is a local, so the global table must not keep its address.
  D3D11Backend.baseVertexShaders[7] = nullptr;
}

}  // namespace
}  // namespace d3d11test
