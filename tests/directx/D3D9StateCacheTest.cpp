// The Direct3D 9 back end's state cache against a recording device and a
// recording back end (for the pending-draw flushes): equal values reach
// neither, forcing re-sends without flushing, the draw-mode, sampler-filter
// and anisotropy rules, viewport and scissor ending the scene, the light
// bookkeeping, the constants the setters write and the full resend.
#include <gtest/gtest.h>

#include <cmath>

#include "FakeDirectX.h"
#include "KvBackendRecorder.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

namespace {

// Checks that the state setters reach the device only when a value differs from the cached one in
// the global D3D9State, and that draws pending under the old state are flushed first. Device calls
// are recorded by a fake and flushes by a recording back end. CacheDevice also keeps each float
// constant upload, so a test can ask what a shader register was last given. The fixtures swap the
// globals for their own objects and restore them; the second one adds the draw settings from which
// the blend state is worked out.
struct CacheDevice : Fake_IDirect3DDevice9Ex {
  std::vector<std::pair<UINT, std::vector<float>>> vsFloats, psFloats;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    // The count is in registers of four floats, so 2 registers copy 8 floats. Copying keeps the
    // values as they were at the call, whatever the caller's array holds later.
    vsFloats.push_back({start, std::vector<float>(data, data + count * 4)});
    // Passing the call on keeps it in the general call list too, which the resend test searches.
    return Fake_IDirect3DDevice9Ex::SetVertexShaderConstantF(start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    psFloats.push_back({start, std::vector<float>(data, data + count * 4)});
    return Fake_IDirect3DDevice9Ex::SetPixelShaderConstantF(start, data, count);
  }
};

// Each test starts from an empty state cache with a fake device behind it. The device, the
// Direct3D object and the recorder are members, while the globals hold only pointers to them, so
// TearDown has to put the globals back before the members are destroyed.
class D3D9StateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    savedShaders_ = GraphicsSystem.shaderSupport;
    DirectX = DirectXObjects{};
    DirectX.Device9 = &device_;
    DirectX.D3D9Object = &object_;
    Backend.kind = KV_BACKEND_SOFTWARE;
    Backend_Recorder = &recorder_;
    GraphicsSystem.shaderSupport = 1;
    D3D9State = D3D9StateCache{};
    savedInfo_ = D3D9Device;
    D3D9Device.textureBlendStages = 8;
    D3D9Device.tempRegister = 1;
    // This is the limit to which the anisotropy test expects larger requests to be clipped.
    D3D9Device.caps.MaxAnisotropy = 16;
    Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
    Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1);
    // Comes last, so that anything sent during the set-up is not counted by a test.
    Reset();
  }
  void TearDown() override {
    Backend_Recorder = nullptr;
    Backend = savedBackend_;
    DirectX = savedObjects_;
    GraphicsSystem.shaderSupport = savedShaders_;
    D3D9State = D3D9StateCache{};
    D3D9Device = savedInfo_;
  }
  // Clears only the records. D3D9State keeps its values, so a setter called afterwards with the
  // cached value still sends nothing, and results planted in device_.Results stay in force.
  void Reset() {
    device_.Calls.clear();
    device_.vsFloats.clear();
    device_.psFloats.clear();
    recorder_.Clear();
  }
  size_t Flushes() const { return recorder_.Named("FlushVertices").size(); }
  size_t Calls(const char* method) { return device_.CallsOf(method).size(); }
  // The last value sent for VS or PS float register r.
  static const float* Last(const std::vector<std::pair<UINT, std::vector<float>>>& sends, UINT r) {
    // The newest send comes first, so a later upload hides an earlier one of the same register. A
    // send covers its start register and the ones after it: for a start of 8, register 10 begins
    // at float 8. The pointer leads into the stored copy and is good only until Reset().
    for (auto it = sends.rbegin(); it != sends.rend(); ++it) {
      UINT count = static_cast<UINT>(it->second.size() / 4);
      if (r >= it->first && r < it->first + count) return &it->second[(r - it->first) * 4];
    }
    return nullptr;
  }

  CacheDevice device_;
  Fake_IDirect3D9Ex object_;
  kvtest::BackendRecorder recorder_;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  int32_t savedShaders_ = 0;
  D3D9DeviceInfo savedInfo_{};
};

TEST_F(D3D9StateCacheTest, TheSameCullModeTwiceSendsAndFlushesOnceAndForcingResendsWithoutFlushing) {
  ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
  auto sent = device_.CallsOf("SetRenderState");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Args[0], D3DRS_CULLMODE);
  EXPECT_EQ(sent[0].Args[1], D3DCULL_CW);
  EXPECT_EQ(Flushes(), 1u);
  Reset();
  // Forcing passes over the comparison with the cached value, so the same mode goes out again. It
  // must not flush, because the state itself has not changed.
  D3D9State.forceRefresh = 1;
  ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
  D3D9State.forceRefresh = 0;
  EXPECT_EQ(Calls("SetRenderState"), 1u);
  EXPECT_EQ(Flushes(), 0u);
  // Library values 0 and others map to NONE and CCW.
  Graphics_D3D9_StateCache_SetCullMode(0);
  Graphics_D3D9_StateCache_SetCullMode(1);
  // The forced send is still on record at index 0, as there was no Reset() since, so the two new
  // ones are at 1 and 2.
  sent = device_.CallsOf("SetRenderState");
  EXPECT_EQ(sent[1].Args[1], D3DCULL_NONE);
  EXPECT_EQ(sent[2].Args[1], D3DCULL_CCW);
}

TEST_F(D3D9StateCacheTest, DrawModeSamplerFilterAndAnisotropyRules) {
  // 3 cannot be asked for: it is the value the cache takes by itself once a single sampler's
  // filter departs from the mode, as checked below.
  EXPECT_EQ(Graphics_D3D9_StateCache_SetDrawMode(3), -1);
  EXPECT_EQ(Calls("SetSamplerState"), 0u);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetDrawMode(1), 0);
  EXPECT_EQ(Calls("SetSamplerState"), 48u);  // three filters on 16 samplers
  Reset();
  // Sampler 16 is outside: nothing changes.
  EXPECT_EQ(Graphics_D3D9_StateCache_SetSamplerFilter(16, D3DSAMP_MAGFILTER, D3DTEXF_POINT), 0);
  EXPECT_EQ(D3D9State.drawMode, 1);
  EXPECT_EQ(Calls("SetSamplerState"), 0u);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetSamplerFilter(2, D3DSAMP_MAGFILTER, D3DTEXF_POINT), 0);
  EXPECT_EQ(D3D9State.drawMode, 3);
  EXPECT_EQ(Calls("SetSamplerState"), 1u);
  EXPECT_EQ(Flushes(), 0u);
  // The old mode walks the samplers again: only sampler 2's filter differs.
  Reset();
  // Each sampler's filter is compared with its cached value, so one call is enough where the first
  // walk needed 48.
  ASSERT_EQ(Graphics_D3D9_StateCache_SetDrawMode(1), 0);
  EXPECT_EQ(Calls("SetSamplerState"), 1u);
  // Anisotropy 0 for all samplers is 1; above the device's limit it is clipped.
  Reset();
  // A sampler index of -1 addresses all samplers.
  ASSERT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(0, -1), 0);
  EXPECT_EQ(D3D9State.allAnisotropy, 1);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(64, -1), 0);
  EXPECT_EQ(D3D9State.allAnisotropy, 16);
  auto sent = device_.CallsOf("SetSamplerState");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().Args[1], D3DSAMP_MAXANISOTROPY);
  EXPECT_EQ(sent.back().Args[2], 16);
}

TEST_F(D3D9StateCacheTest, ViewportAndScissorEndAnOpenScene) {
  // Set by hand, since no scene was begun. The setter goes by this flag when it decides whether to
  // call EndScene.
  D3D9State.inScene = 1;
  D3DVIEWPORT9 v{0, 0, 320, 240, 0, 1};
  ASSERT_EQ(Graphics_D3D9_StateCache_SetViewport(&v), 0);
  EXPECT_EQ(Calls("EndScene"), 1u);
  EXPECT_EQ(D3D9State.inScene, 0);
  D3D9State.inScene = 1;
  RECT r{1, 2, 30, 40};
  ASSERT_EQ(Graphics_D3D9_StateCache_SetScissorRect(&r), 0);
  EXPECT_EQ(Calls("EndScene"), 2u);
  // A failing viewport keeps the cached one and still answers 0.
  device_.Results["SetViewport"] = D3DERR_INVALIDCALL;
  D3DVIEWPORT9 bad{0, 0, 10, 10, 0, 1};
  EXPECT_EQ(Graphics_D3D9_StateCache_SetViewport(&bad), 0);
  // Had the cache taken the refused 10 x 10 viewport, a later request for it would look equal to
  // the cached one and never reach the device.
  EXPECT_EQ(D3D9State.viewport.Width, 320u);
}

TEST_F(D3D9StateCacheTest, DisablingTheHighestLightLowersTheMaximum) {
  Graphics_D3D9_StateCache_EnableLight(1, 1);
  Graphics_D3D9_StateCache_EnableLight(5, 1);
  EXPECT_EQ(D3D9State.maxLight, 5);
  // The new maximum has to be searched for below the light that went off: with 2 to 4 never
  // enabled it falls from 5 straight to 1. A maximum of 0 does not tell whether light 0 is on.
  Graphics_D3D9_StateCache_EnableLight(5, 0);
  EXPECT_EQ(D3D9State.maxLight, 1);
  Graphics_D3D9_StateCache_EnableLight(1, 0);
  EXPECT_EQ(D3D9State.maxLight, 0);
}

TEST_F(D3D9StateCacheTest, FogWithStartEqualToEndUsesAMinimalRange) {
  Graphics_D3D9_StateCache_SetFogDensity(0.5f);
  // The range is a divisor in the constants, so equal ends would divide by zero without a least
  // value.
  Graphics_D3D9_StateCache_SetFogRange(10.0f, 10.0f);
  const float* c10 = Last(device_.vsFloats, 10);
  ASSERT_NE(c10, nullptr);
  EXPECT_TRUE(std::isfinite(c10[0]));
  EXPECT_TRUE(std::isfinite(c10[1]));
  EXPECT_FLOAT_EQ(c10[2], 0.5f);
  EXPECT_NEAR(c10[3], 2.71828f, 1e-5);
  Graphics_D3D9_StateCache_SetFogRange(10.0f, 50.0f);
  // Looked up again because the earlier pointer still shows the older upload. The first two values
  // are end / (end - start) and -1 / (end - start), here 1.25 and -0.025. Adding the second times
  // the distance to the first gives 1 at distance 10 and 0 at 50.
  c10 = Last(device_.vsFloats, 10);
  EXPECT_FLOAT_EQ(c10[0], 50.0f / 40.0f);
  EXPECT_FLOAT_EQ(c10[1], -1.0f / 40.0f);
  Graphics_D3D9_StateCache_SetSecondFogRange(3.0f, 3.0f);
  const float* c56 = Last(device_.vsFloats, 56);
  ASSERT_NE(c56, nullptr);
  EXPECT_TRUE(std::isfinite(c56[0]));
}

TEST_F(D3D9StateCacheTest, ALightFillsItsConstantBlockInViewSpace) {
  // The translation stands in the last row, as for row vectors, so the light's x of 1 becomes 1 +
  // 5 = 6 in view space.
  Matrix4F view{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}};
  Graphics_D3D9_StateCache_LoadViewMatrix(&view);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_SPOT;
  l.Position = {1, 2, 3};
  l.Direction = {0, 0, 1};
  l.Diffuse = {0.5f, 0.25f, 1, 1};
  l.Range = 10;
  l.Theta = 1.0f, l.Phi = 1.0f;  // equal cones: the minimal-difference value
  ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(1, &l), 0);
  // A light takes seven vertex shader registers, counted from 14, so light 1 begins at 21.
  const float* row0 = Last(device_.vsFloats, 7 * 1 + 14);
  ASSERT_NE(row0, nullptr);
  EXPECT_FLOAT_EQ(row0[0], 6.0f);  // moved by the view's translation
  EXPECT_FLOAT_EQ(row0[3], 1.0f);
  const float* row5 = Last(device_.vsFloats, 7 * 1 + 19);
  // The range is stored squared: 10 x 10 = 100.
  EXPECT_FLOAT_EQ(row5[0], 100.0f);
  // The pixel shader's light blocks have the same stride of seven but begin at 38, so this is
  // register 45.
  const float* row6 = Last(device_.psFloats, 7 * 1 + 38);
  ASSERT_NE(row6, nullptr);
  // Equal cones leave a difference of zero, whose reciprocal has no finite value. 100000 is the
  // reciprocal of 0.00001.
  EXPECT_FLOAT_EQ(row6[2], 100000.0f);
  EXPECT_EQ(Calls("SetLight"), 1u);
}

TEST_F(D3D9StateCacheTest, ResendSendsEveryStateAndTheSixConstantImagesWhole) {
  Graphics_D3D9_StateCache_SetCullMode(2);
  Graphics_D3D9_StateCache_SetFillMode(D3DFILL_SOLID);
  // Only the records go. The cull and fill modes stay cached, and the resend has to bring them
  // back out.
  Reset();
  ASSERT_EQ(Graphics_D3D9_StateCache_Resend(), 0);
  EXPECT_EQ(D3D9State.forceRefresh, 0);
  bool cull = false, fill = false, zfunc = false;
  for (const FakeCall& c : device_.CallsOf("SetRenderState")) {
    cull = cull || (c.Args[0] == D3DRS_CULLMODE && c.Args[1] == D3DCULL_CW);
    fill = fill || c.Args[0] == D3DRS_FILLMODE;
    // The test never set this one, so finding it shows that states nobody touched are sent as
    // well.
    zfunc = zfunc || c.Args[0] == D3DRS_ZFUNC;
  }
  EXPECT_TRUE(cull);
  EXPECT_TRUE(fill);
  EXPECT_TRUE(zfunc);
  // True only if one call starts at register 0 and covers the full count. Several partial uploads
  // that add up to it would not pass.
  auto whole = [&](const char* method, double count) {
    for (const FakeCall& c : device_.CallsOf(method)) {
      if (c.Args[0] == 0 && c.Args[2] == count) return true;
    }
    return false;
  };
  EXPECT_TRUE(whole("SetVertexShaderConstantF", 256));
  EXPECT_TRUE(whole("SetVertexShaderConstantI", 16));
  EXPECT_TRUE(whole("SetVertexShaderConstantB", 16));
  EXPECT_TRUE(whole("SetPixelShaderConstantF", 224));
  EXPECT_TRUE(whole("SetPixelShaderConstantI", 16));
  EXPECT_TRUE(whole("SetPixelShaderConstantB", 16));
  EXPECT_GE(Calls("SetMaterial"), 1u);
}

TEST_F(D3D9StateCacheTest, WithoutADeviceSettersAnswerAtOnce) {
  DirectX.Device9 = nullptr;
  // Answers differ by setter: the cull mode reports 0 without a device, the other two -1. The
  // cache must stay unchanged in any case, or it would claim a value no device has received.
  EXPECT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
  EXPECT_EQ(Graphics_D3D9_StateCache_SetFillMode(2), -1);
  EXPECT_EQ(Graphics_D3D9_StateCache_SetDrawMode(1), -1);
  EXPECT_EQ(D3D9State.cullMode, 0);
  EXPECT_EQ(Flushes(), 0u);
}

}  // namespace

namespace {

// Adds the global draw settings to the cache fixture. They are saved after the base set-up and
// restored before the base clean-up, the reverse order.
class D3D9BlendStateTest : public D3D9StateCacheTest {
 protected:
  void SetUp() override {
    D3D9StateCacheTest::SetUp();
    savedDraw_ = D3D9Draw;
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    // Marks the blend state as out of date. Without it ApplyBlendState takes the quick path, which
    // sends no render states.
    D3D9Draw.blendStale = 1;
  }
  void TearDown() override {
    D3D9Draw = savedDraw_;
    D3D9StateCacheTest::TearDown();
  }
  // The last value sent for a render state, or -1.
  double Sent(D3DRENDERSTATETYPE state) {
    double v = -1;
    for (const FakeCall& c : device_.CallsOf("SetRenderState")) {
      if (c.Args[0] == state) v = c.Args[1];
    }
    return v;
  }
  // -1 also comes back when the cache already held the value and nothing was sent, so after a
  // Reset() a test can expect only values that change.
  double SentStage(int stage, D3DTEXTURESTAGESTATETYPE type) {
    double v = -1;
    for (const FakeCall& c : device_.CallsOf("SetTextureStageState")) {
      if (c.Args[0] == stage && c.Args[1] == type) v = c.Args[2];
    }
    return v;
  }
  // With no description passed, the blend state is worked out from D3D9Draw. The mark is set anew
  // each time so that every call does the full work.
  int Apply(int mode) {
    D3D9Draw.blendMode = mode;
    D3D9Draw.blendStale = 1;
    return Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 0);
  }
  D3D9DrawSettings savedDraw_{};
  Fake_IDirect3DTexture9 main_, blend_;
};

TEST_F(D3D9BlendStateTest, ModeZeroBecomesAlphaBlendOrCopyAndModeThreeSubtracts) {
  D3D9Draw.mainTexture = &main_;
  D3D9Draw.textureAlphaBlend = 1;
  ASSERT_EQ(Apply(0), 0);
  EXPECT_EQ(Sent(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
  EXPECT_EQ(Sent(D3DRS_DESTBLEND), D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(D3D9Draw.batchFormat, 1);
  Reset();
  D3D9Draw.textureAlphaBlend = 0;
  D3D9Draw.targetHasAlpha = 1;
  ASSERT_EQ(Apply(0), 0);
  EXPECT_EQ(Sent(D3DRS_SRCBLEND), D3DBLEND_ONE);
  EXPECT_EQ(Sent(D3DRS_DESTBLEND), D3DBLEND_ZERO);
  Reset();
  // Lets mode 3 use the device's own reverse subtraction, destination minus source, with the
  // destination taken whole.
  D3D9Device.nativeBlendOp = 1;
  ASSERT_EQ(Apply(3), 0);
  EXPECT_EQ(Sent(D3DRS_BLENDOP), D3DBLENDOP_REVSUBTRACT);
  EXPECT_EQ(Sent(D3DRS_DESTBLEND), D3DBLEND_ONE);
}

TEST_F(D3D9BlendStateTest, CustomFactorsAndARefusedMode) {
  // These are the library's own numbers. For the values used here Direct3D's are one higher: 4
  // stands for D3DBLEND_SRCALPHA (5), 5 for D3DBLEND_INVSRCALPHA (6) and 0 for D3DBLENDOP_ADD (1).
  D3D9Draw.customFactors[0] = 4, D3D9Draw.customFactors[1] = 5, D3D9Draw.customFactors[2] = 0;
  D3D9Draw.customFactors[3] = 4, D3D9Draw.customFactors[4] = 5, D3D9Draw.customFactors[5] = 0;
  D3D9Draw.customAlphaBlendEnable = 1;
  ASSERT_EQ(Apply(32), 0);
  EXPECT_EQ(Sent(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
  EXPECT_EQ(Sent(D3DRS_DESTBLEND), D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(D3D9State.blendOp, D3DBLENDOP_ADD);
  Reset();
  // A refused mode must leave no trace, so the whole cache is compared byte by byte, and the
  // device may not have been called at all.
  D3D9StateCache before = D3D9State;
  EXPECT_EQ(Apply(38), -1);
  EXPECT_TRUE(device_.Calls.empty());
  EXPECT_EQ(std::memcmp(&before, &D3D9State, sizeof before), 0);
}

TEST_F(D3D9BlendStateTest, WipeRules) {
  D3D9Draw.mainTexture = &main_;
  D3D9Draw.blendTexture = &blend_;
  D3D9Draw.blendTextureKind = 1;
  D3D9Draw.wipeBorder = 255;
  D3D9Draw.wipeRange = 1;
  ASSERT_EQ(Apply(0), 0);
  // The draw is marked to be skipped, yet the states below are still applied.
  EXPECT_EQ(D3D9Draw.drawSkip, 1);
  EXPECT_EQ(D3D9Draw.batchFormat, 2);
  // Range 1: cut by the alpha test at the border, not blended.
  EXPECT_EQ(Sent(D3DRS_ALPHATESTENABLE), 1);
  EXPECT_EQ(Sent(D3DRS_ALPHAFUNC), D3DCMP_GREATEREQUAL);
  EXPECT_EQ(Sent(D3DRS_ALPHAREF), 255);
  EXPECT_EQ(D3D9State.alphaBlendEnable, 0);
  Reset();
  D3D9Draw.wipeBorder = 0;
  D3D9Draw.wipeRange = 64;
  ASSERT_EQ(Apply(0), 0);
  EXPECT_EQ(D3D9Draw.drawSkip, 0);
  // A range of 64 is a quarter of 256, so the alpha is multiplied by 4 to stretch it over the full
  // scale. The 0x40 in the texture factor's alpha is the same 64.
  EXPECT_EQ(SentStage(1, D3DTSS_ALPHAOP), D3DTOP_MODULATE4X);
  EXPECT_EQ(SentStage(0, D3DTSS_ALPHAOP), D3DTOP_ADD);
  EXPECT_EQ(Sent(D3DRS_TEXTUREFACTOR), static_cast<double>(0x40FFFFFFu));
}

TEST_F(D3D9BlendStateTest, KeepDestinationAlphaAndKeepStages) {
  D3D9Draw.keepDestAlpha = 1;
  ASSERT_EQ(Apply(1), 0);
  EXPECT_EQ(Sent(D3DRS_SEPARATEALPHABLENDENABLE), 1);
  // Source times 0 plus destination times 1 leaves the target's alpha as it was, while the colour
  // channels blend with factors of their own.
  EXPECT_EQ(Sent(D3DRS_SRCBLENDALPHA), D3DBLEND_ZERO);
  EXPECT_EQ(Sent(D3DRS_DESTBLENDALPHA), D3DBLEND_ONE);
  EXPECT_EQ(Sent(D3DRS_BLENDOPALPHA), D3DBLENDOP_ADD);
  Reset();
  D3D9BlendDescription d{};
  d.alphaBlendEnable = 1;
  d.srcBlend = d.destBlend = d.blendOp = d.srcBlendAlpha = d.destBlendAlpha = d.blendOpAlpha = -1;
  d.stageCount = 1;
  d.stages[0] = D3D9StageRecord{reinterpret_cast<uint64_t>(&main_), 0, 0, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
                                D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
  // The 1 asks to keep the texture stages and the pixel shader, so of the stage record only the
  // texture is bound.
  ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(&d, 1, 0, 0), 0);
  EXPECT_EQ(Calls("SetTextureStageState"), 0u);
  EXPECT_EQ(Calls("SetPixelShader"), 0u);
  EXPECT_GE(Calls("SetTexture"), 1u);
}

TEST_F(D3D9BlendStateTest, TheQuickPathRebindsTexturesOnly) {
  D3D9Draw.mainTexture = &main_;
  ASSERT_EQ(Apply(1), 0);
  Reset();
  D3D9Draw.blendStale = 0;
  // Neither the blend state nor a texture has changed, so nothing is applied, and -1 reports that.
  EXPECT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 0), -1);
  // A new texture under an unchanged blend state needs only the binding, without a single render
  // state call.
  D3D9Draw.textureChanged = 1;
  ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 0), 0);
  EXPECT_EQ(Calls("SetRenderState"), 0u);
  EXPECT_EQ(Calls("SetTexture"), 2u);  // stage 0 and vertex sampler 257
}

}  // namespace
