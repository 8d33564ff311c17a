// The Direct3D 11 state cache's compare-flush-record rule against recording
// fakes: equal values neither submit the batch nor reach the device, forcing
// re-sends, and the sampler, viewport, render-target and texture-view rules.
#include <gtest/gtest.h>

#include <functional>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {

// One row of the table that three tests replay: with equal values nothing may happen, with forcing
// on the row must act as forcedActs says, and without a device the call must fail. The call
// returns the setter's own result, so 0 and -1 can be checked in one loop.
struct SetterCase {
  const char* name;
  std::function<int()> call;  // sets the value the initial state already holds
  bool forcedActs;            // with forcing on it flushes or calls the device
};

// Rows come first in m[row][column], so a translation lies in row 3. The texture matrix test
// starts from this and changes two entries.
const Matrix4F kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Builds the table anew for each test. The arguments in a row must equal what SetInitialValues
// left in the cache, so a changed initial value needs its row changed too. back and view must be
// the pair that SetUp handed to SetInitialValues, and they must outlive the returned rows, which
// keep the pointers.
std::vector<SetterCase> EqualSetters(StateCacheTest* t, SizedTexture* back, MipView* view) {
  (void)t;
  // Static, so the lambda without captures in the SetAmbientLight row can name it and the address
  // stays valid after this function has returned.
  static const float zeros[4] = {0, 0, 0, 0};
  return {
      {"SelectBlend", [] { return Graphics_D3D11_StateCache_SelectBlend(0, 0, 0, 0, 0, 0, 0, 0, 0); }, true},
      {"SetCulling", [] { return Graphics_D3D11_StateCache_SetCulling(0); }, true},
      {"SetFillMode", [] { return Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_SOLID); }, true},
      {"SetDepthBias", [] { return Graphics_D3D11_StateCache_SetDepthBias(0); }, true},
      {"EnableDepthTest", [] { return Graphics_D3D11_StateCache_EnableDepthTest(0); }, true},
      {"EnableDepthWrite", [] { return Graphics_D3D11_StateCache_EnableDepthWrite(0); }, true},
      {"SetDepthFunc", [] { return Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_LESS_EQUAL); }, true},
      {"SetDrawMode", [] { return Graphics_D3D11_StateCache_SetDrawMode(0); }, true},
      {"SetSamplerFilterAll", [] { return Graphics_D3D11_StateCache_SetSamplerFilter(0, -1); }, true},
      {"SetSamplerFilterOne", [] { return Graphics_D3D11_StateCache_SetSamplerFilter(0, 7); }, true},
      {"SetMaxAnisotropyAll", [] { return Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1); }, true},
      {"SetAddressModeU", [] { return Graphics_D3D11_StateCache_SetAddressModeU(D3D11_TEXTURE_ADDRESS_CLAMP, -1); },
       true},
      {"SetAddressModeUVW", [] { return Graphics_D3D11_StateCache_SetAddressModeUVW(D3D11_TEXTURE_ADDRESS_CLAMP, 5); },
       true},
      {"SetAddressModes",
       [] { return Graphics_D3D11_StateCache_SetAddressModes(3, 3, 3, 2); }, true},
      {"SetViewport",
       [] {
         // The full size of the fixture's 640 x 480 back buffer with depth range 0 to 1.
         D3D11_VIEWPORT v{0, 0, 640, 480, 0, 1};
         return Graphics_D3D11_StateCache_SetViewport(&v);
       },
       true},
      {"BindRenderTarget", [back, view] { return Graphics_D3D11_StateCache_BindRenderTarget(back, view, 0); }, true},
      {"BindDepthStencil", [] { return Graphics_D3D11_StateCache_BindDepthStencil(nullptr, nullptr); }, true},
      {"SetTextureMatrix", [] { return Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr); }, true},
      {"SetAlphaTestFunc", [] { return Graphics_D3D11_StateCache_SetAlphaTestFunc(0); }, true},
      {"SetAlphaTestRef", [] { return Graphics_D3D11_StateCache_SetAlphaTestRef(0); }, true},
      {"SetModulateRGBA", [] { return Graphics_D3D11_StateCache_SetModulateRGBA(0, 0, 0, 0); }, true},
      {"SetAmbientLight", [] { return Graphics_D3D11_StateCache_SetAmbientLight(zeros); }, true},
      {"EnableLighting", [] { return Graphics_D3D11_StateCache_EnableLighting(1); }, true},
      {"EnableLight", [] { return Graphics_D3D11_StateCache_EnableLight(2, 0); }, true},
      {"LoadMaterial",
       [] {
         // A single different float would count as a change and make the row flush. The last value
         // of the third group is 0, while that of the first group is 1.
         MaterialValues m{{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
         return Graphics_D3D11_StateCache_LoadMaterial(&m, nullptr);
       },
       true},
      {"EnableSpecular", [] { return Graphics_D3D11_StateCache_EnableSpecular(1); }, true},
      {"UseVertexDiffuse", [] { return Graphics_D3D11_StateCache_UseVertexDiffuse(1); }, true},
      {"UseVertexSpecular", [] { return Graphics_D3D11_StateCache_UseVertexSpecular(1); }, true},
      {"SetOutlineWidth", [] { return Graphics_D3D11_StateCache_SetOutlineWidth(0.0f); }, true},
      {"EnableFog", [] { return Graphics_D3D11_StateCache_EnableFog(0); }, true},
      {"SetFogMode", [] { return Graphics_D3D11_StateCache_SetFogMode(0); }, true},
      {"SetFogColor", [] { return Graphics_D3D11_StateCache_SetFogColor(0); }, true},
      {"SetFogDensity", [] { return Graphics_D3D11_StateCache_SetFogDensity(1.0f); }, true},
      {"EnableFog2", [] { return Graphics_D3D11_StateCache_EnableFog2(0); }, true},
      {"SetFog2Mode", [] { return Graphics_D3D11_StateCache_SetFog2Mode(0); }, true},
      {"SetFog2Color", [] { return Graphics_D3D11_StateCache_SetFog2Color(0); }, true},
      // Only the second density value is compared.
      {"SetFog2Density", [] { return Graphics_D3D11_StateCache_SetFog2Density(0.5f, 1.0f); }, true},
      {"BindVertexShader", [] { return Graphics_D3D11_StateCache_BindVertexShader(nullptr, 0); }, true},
      {"BindPixelShader", [] { return Graphics_D3D11_StateCache_BindPixelShader(nullptr, 0); }, true},
      {"BindGeometryShader", [] { return Graphics_D3D11_StateCache_BindGeometryShader(nullptr); }, true},
      {"ClearPixelShader", [] { return Graphics_D3D11_StateCache_ClearPixelShader(0); }, true},
      {"ClearVertexShader", [] { return Graphics_D3D11_StateCache_ClearVertexShader(0); }, true},
      {"ClearGeometryShader", [] { return Graphics_D3D11_StateCache_ClearGeometryShader(); }, true},
      // Null objects are recorded but never bound.
      {"BindInputLayout", [] { return Graphics_D3D11_StateCache_BindInputLayout(nullptr); }, false},
      {"BindVertexBuffer", [] { return Graphics_D3D11_StateCache_BindVertexBuffer(nullptr, 0); }, false},
      {"BindIndexBuffer",
       [] { return Graphics_D3D11_StateCache_BindIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN); }, false},
      {"SetPrimitiveTopology", [] { return Graphics_D3D11_StateCache_SetPrimitiveTopology(4); }, true},
      {"BindTextureViews",
       [] {
         // Two null views equal the empty slots 0 and 1, so the compare finds no changed slot
         // unless forcing is on.
         ID3D11ShaderResourceView* none[2] = {};
         return Graphics_D3D11_StateCache_BindTextureViews(0, 2, none);
       },
       true},
      {"BindPSConstBuffers",
       [] { return Graphics_D3D11_StateCache_BindPSConstBuffers(5, 1, &D3D11State.psConstBuffers[5]); }, true},
  };
}

// The initial state was recorded and committed in SetUp, so each row hands over a value the cache
// already holds.
TEST_F(StateCacheTest, EqualValuesNeitherFlushNorCallTheDevice) {
  for (const SetterCase& c : EqualSetters(this, &backBuffer_, &backView_)) {
    SCOPED_TRACE(c.name);
    // Clears the recordings for each row, so a setter that acts by mistake is reported under its
    // own name and not under the next one's.
    Reset();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Flushes(), 0u);
    // The streamed text is evaluated only when the expectation fails. Calls then has at least one
    // entry, so reading index 0 is valid.
    EXPECT_TRUE(context_.Calls.empty()) << context_.Calls[0].Method;
    EXPECT_TRUE(device_.Calls.empty());
  }
}

// The same rows with forceRefresh set. Since the values are equal, a row leaves the recorded state
// as it was and the next row still starts from the initial values.
TEST_F(StateCacheTest, ForcingResendsEqualValues) {
  for (const SetterCase& c : EqualSetters(this, &backBuffer_, &backView_)) {
    SCOPED_TRACE(c.name);
    // Set for one call at a time and dropped again below. Reset clears recordings and leaves
    // D3D11State alone, so it would not switch forcing off.
    D3D11State.forceRefresh = 1;
    Reset();
    EXPECT_EQ(c.call(), 0);
    // Either sign is enough: described state such as culling flushes and then waits for the
    // commit, while binders such as BindTextureViews call the context without a flush.
    bool acted = Flushes() > 0 || !context_.Calls.empty();
    // Compared both ways, so the three null-object rows must stay silent even while forced.
    EXPECT_EQ(acted, c.forcedActs);
    D3D11State.forceRefresh = 0;
  }
}

TEST_F(StateCacheTest, WithoutADeviceEverySetterFailsAndChangesNothing) {
  // Context11 still points to the recording context, so a setter that went on to the context would
  // show up in Calls. TearDown puts the saved pointers back.
  DirectX.Device11 = nullptr;
  for (const SetterCase& c : EqualSetters(this, &backBuffer_, &backView_)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -1);
  }
  // The rows above use equal values and could not show a wrongly recorded one. Mode 1 would turn
  // the cull mode to back, so a cull mode that is still none proves the refusal came before
  // recording.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetCulling(1), -1);
  EXPECT_EQ(D3D11State.rasterDesc.CullMode, D3D11_CULL_NONE);
  EXPECT_EQ(Flushes(), 0u);
  EXPECT_TRUE(context_.Calls.empty());
}

TEST_F(StateCacheTest, ChangeFlushesFirstAndMarksItsBlock) {
  EXPECT_EQ(Graphics_D3D11_StateCache_SetCulling(2), 0);
  // The flush is needed because vertices still waiting in the batch were meant for the old state.
  EXPECT_EQ(Flushes(), 1u);
  EXPECT_EQ(D3D11State.rasterDesc.CullMode, D3D11_CULL_FRONT);
  EXPECT_EQ(D3D11State.rasterChanged, 1);
  EXPECT_EQ(D3D11State.drawSetupDirty, 1);
  EXPECT_TRUE(context_.Calls.empty()) << "described state waits for the commit";
  // Values outside 0-2 count as no culling.
  const struct {
    int mode;
    D3D11_CULL_MODE recorded;
  } cases[] = {{1, D3D11_CULL_BACK}, {5, D3D11_CULL_NONE}, {-3, D3D11_CULL_NONE}, {2, D3D11_CULL_FRONT}};
  // The rows run on one state: 1 gives back, 5 gives none, -3 finds none already recorded, and 2
  // ends at front.
  for (const auto& c : cases) {
    EXPECT_EQ(Graphics_D3D11_StateCache_SetCulling(c.mode), 0);
    EXPECT_EQ(D3D11State.rasterDesc.CullMode, c.recorded) << c.mode;
  }
}

// The asked value is limited to 1 to 16 before it is applied: 0 and -5 become 1, 100 becomes 16
// and 7 stays 7.
TEST_F(StateCacheTest, AnisotropyIsClampedAndComparedWithTheCommonValue) {
  const struct {
    int value;
    UINT applied;
  } cases[] = {{0, 1}, {-5, 1}, {100, 16}, {7, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(c.value, -1), 0);
    for (const D3D11_SAMPLER_DESC& d : D3D11State.samplerDescs) EXPECT_EQ(d.MaxAnisotropy, c.applied) << c.value;
    // The common value is the limited one, so after asking for 100 it is 16. The last row leaves
    // 7, on which the following steps build.
    EXPECT_EQ(D3D11State.commonAnisotropy, static_cast<int>(c.applied));
  }
  // The same common value again: nothing happens at all.
  Reset();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(7, -1), 0);
  EXPECT_EQ(Flushes(), 0u);
  // One sampler alone forgets the common value; all samplers then flush once
  // and only the sampler that differs is rebuilt.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(2, 9), 0);
  // -1 lies outside the limited range, so no later request for all samplers can match it and be
  // skipped.
  EXPECT_EQ(D3D11State.commonAnisotropy, -1);
  // Clears the dirty marks left by the loop and by sampler 9. Without this commit the samplers
  // that already hold 7 would still read as dirty below.
  Graphics_D3D11_StateCache_CommitPending();
  Reset();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(7, -1), 0);
  EXPECT_EQ(Flushes(), 1u);
  // Sampler 9 held 2 and the other samplers already held 7, so one mark is expected although the
  // call named all of them.
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) EXPECT_EQ(D3D11State.samplerDirty[i], i == 9 ? 1 : 0) << i;
  // A sampler index of 16 or more changes nothing.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(3, 16), 0);
  // A valid single index such as 9 would have reset this to -1. With index 16 the call returns 0
  // and even the common value survives.
  EXPECT_EQ(D3D11State.commonAnisotropy, 7);
}

// The samplers start at clamp. One is moved to wrap first, so the call for all samplers meets one
// that holds the value and others that do not.
TEST_F(StateCacheTest, AllSamplerSettersCountHoldersAndTouchOnlyTheOthers) {
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeU(D3D11_TEXTURE_ADDRESS_WRAP, 5), 0);
  // Takes away sampler 5's own dirty mark, so a 0 there later proves that the call for all
  // samplers left it alone.
  Graphics_D3D11_StateCache_CommitPending();
  Reset();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeU(D3D11_TEXTURE_ADDRESS_WRAP, -1), 0);
  // One flush covers the whole group, though 15 samplers change.
  EXPECT_EQ(Flushes(), 1u);
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    EXPECT_EQ(D3D11State.samplerDescs[i].AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(D3D11State.samplerDirty[i], i == 5 ? 0 : 1) << i;
  }
  // Index rules: U/V/W take exactly -1 for all, UVW any negative.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeV(1, -2), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeW(1, 16), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeUVW(1, 16), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModeUVW(D3D11_TEXTURE_ADDRESS_MIRROR, -7), 0);
  // The last sampler is looked at to show that a negative UVW index reaches the end of the array.
  EXPECT_EQ(D3D11State.samplerDescs[15].AddressW, D3D11_TEXTURE_ADDRESS_MIRROR);
  // The combined setter goes through the single-axis ones, so it takes on their stricter rule: -3
  // is refused here, while UVW accepted -7.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetAddressModes(1, 1, 1, -3), -1) << "stops at the U setter";
  // The filter setter answers an index past the end with 0, as the anisotropy setter does. The
  // address setters answer -1.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 16), 0);
}

TEST_F(StateCacheTest, DrawModeIsForgottenByFiltersThatMayDifferFromIt) {
  EXPECT_EQ(Graphics_D3D11_StateCache_SetDrawMode(1), 0);
  EXPECT_EQ(D3D11State.drawMode, 1);
  // A draw mode is carried out as a filter on the samplers, which is why later filter calls can
  // make the recorded mode untrue.
  for (const D3D11_SAMPLER_DESC& d : D3D11State.samplerDescs) EXPECT_EQ(d.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetDrawMode(3), -1);
  // 0x14 on all samplers is no draw-mode filter: the mode is kept.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilter(0x14, -1), 0);
  EXPECT_EQ(D3D11State.drawMode, 1);
  // 0x15 on all samplers forgets it, so the next SetDrawMode applies again.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilter(0x15, -1), 0);
  // -1 equals no mode, so the SetDrawMode(1) below cannot be dropped as a repeat of the earlier
  // one.
  EXPECT_EQ(D3D11State.drawMode, -1);
  Reset();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetDrawMode(1), 0);
  EXPECT_EQ(D3D11State.drawMode, 1);
  // At least one flush shows that the call acted. The exact number is left open because the mode
  // is applied through other setters.
  EXPECT_GE(Flushes(), 1u);
  // Any single-sampler call forgets it too, even with an equal filter.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 3), 0);
  EXPECT_EQ(D3D11State.drawMode, -1);
}

// The compare looks at position and size. A new depth range of 0.25 to 0.5 alone is therefore
// dropped: the call returns 0, and both the device and the record keep the old range.
TEST_F(StateCacheTest, ViewportDifferingOnlyInDepthRangeIsNotSent) {
  D3D11_VIEWPORT depthOnly{0, 0, 640, 480, 0.25f, 0.5f};
  EXPECT_EQ(Graphics_D3D11_StateCache_SetViewport(&depthOnly), 0);
  EXPECT_TRUE(context_.viewports.empty());
  EXPECT_EQ(D3D11State.viewport.MinDepth, 0.0f);
  // Set by hand, so the 0 expected below can only come from the viewport change.
  D3D11Backend.inScene = 1;
  // The arguments are left, top, right and bottom: the width is 110 - 10 = 100 and the height 70 -
  // 20 = 50.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetViewportRect(10, 20, 110, 70), 0);
  ASSERT_EQ(context_.viewports.size(), 1u);
  EXPECT_EQ(context_.viewports[0].TopLeftX, 10.0f);
  EXPECT_EQ(context_.viewports[0].TopLeftY, 20.0f);
  EXPECT_EQ(context_.viewports[0].Width, 100.0f);
  EXPECT_EQ(context_.viewports[0].Height, 50.0f);
  EXPECT_EQ(context_.viewports[0].MaxDepth, 1.0f);
  EXPECT_EQ(D3D11Backend.inScene, 0);
  // There is no Reset between the two calls, so the single flush also proves that the depth-only
  // viewport caused none.
  EXPECT_EQ(Flushes(), 1u);
}

TEST_F(StateCacheTest, RenderTargetsOfAnotherSizeKeepTheOldBinding) {
  // Slot 0 holds the 640 x 480 back buffer, so the first texture and the depth texture disagree
  // with it and the second one agrees.
  SizedTexture small(320, 240), same(640, 480), depth(320, 240);
  MipView view1, view2;
  EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(&small, &view1, 1), 0);
  EXPECT_EQ(Flushes(), 1u);
  EXPECT_TRUE(context_.targetViews.empty()) << "640 x 480 and 320 x 240 together are not bound";
  // The slot is recorded although nothing was bound. Once a later call makes the sizes agree, the
  // binding is made from the recorded slots.
  EXPECT_EQ(D3D11State.targets[1], &small);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(&same, &view2, 1), 0);
  ASSERT_EQ(context_.targetViews.size(), 1u);
  EXPECT_EQ(context_.targetViews[0][0], &backView_);
  EXPECT_EQ(context_.targetViews[0][1], &view2);
  // The binding passes the full set of 8 slots, with those in use at the front, so targets left in
  // higher slots are replaced as well.
  EXPECT_EQ(context_.targetViews[0].size(), 8u);
  // A depth texture of another size: nothing bound either.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindDepthStencil(&depth, nullptr), 0);
  // Still the one binding from above: 320 x 240 depth does not fit 640 x 480 targets, and the call
  // returns 0 all the same.
  EXPECT_EQ(context_.targetViews.size(), 1u);
  // Valid slots run from 0 to 7, so 8 and -1 fall just outside on either side.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(nullptr, nullptr, 8), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(nullptr, nullptr, -1), -1);
  // Emptied slot: its description is zero.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(nullptr, nullptr, 1), 0);
  EXPECT_EQ(D3D11State.targetDescs[1].Width, 0u);
}

// Each level halves the size and stops at 1. For 256 x 128, level 2 gives 64 x 32 and level 3
// gives 32 x 16. At level 8 the width is 1 and the height would be 0, so it is raised to 1.
TEST_F(StateCacheTest, SlotZeroOfAMipLevelSetsTheViewportToThatLevel) {
  const struct {
    UINT mip;
    D3D11_RTV_DIMENSION dimension;
    float width, height;  // 0: the viewport is left alone
  } cases[] = {
      {2, D3D11_RTV_DIMENSION_TEXTURE2D, 64, 32},
      {3, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, 32, 16},
      {8, D3D11_RTV_DIMENSION_TEXTURE2D, 1, 1},
      {2, D3D11_RTV_DIMENSION_TEXTURE2DMS, 0, 0},  // no mip slice: level 0
      {0, D3D11_RTV_DIMENSION_TEXTURE2D, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mip);
    SizedTexture texture(256, 128);
    MipView view(c.mip, c.dimension);
    // Drops what the previous row's restoring calls recorded, so the viewport count below belongs
    // to this row.
    Reset();
    EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTarget(&texture, &view, 0), 0);
    if (c.width == 0) {
      EXPECT_TRUE(context_.viewports.empty());
    } else {
      ASSERT_EQ(context_.viewports.size(), 1u);
      EXPECT_EQ(context_.viewports[0].Width, c.width);
      EXPECT_EQ(context_.viewports[0].Height, c.height);
      EXPECT_EQ(context_.viewports[0].TopLeftX, 0.0f);
    }
    // Puts the back buffer in slot 0 again before texture and view go out of scope, since the
    // cache records their addresses. The viewport has to be set separately afterwards, because a
    // level 0 view leaves it alone.
    Graphics_D3D11_StateCache_BindRenderTarget(&backBuffer_, &backView_, 0);
    D3D11_VIEWPORT full{0, 0, 640, 480, 0, 1};
    Graphics_D3D11_StateCache_SetViewport(&full);
  }
}

TEST_F(StateCacheTest, ChangedTextureViewsAreBoundAsOneRange) {
  Fake_ID3D11ShaderResourceView a, b, c, d;
  ID3D11ShaderResourceView* first[4] = {&a, &b, &c, &d};
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(0, 4, first), 0);
  ASSERT_EQ(context_.psViews.size(), 1u);
  Reset();
  // Against a, b, c, d, slots 1 and 3 differ and slot 2 still holds c. The range runs from the
  // first to the last difference, so the equal slot 2 is sent along: start 1, count 3.
  ID3D11ShaderResourceView* second[4] = {&a, &d, &c, &b};  // views 1 and 3 changed
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(0, 4, second), 0);
  auto calls = context_.CallsOf("PSSetShaderResources");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args[0], 1);
  EXPECT_EQ(calls[0].Args[1], 3);
  EXPECT_EQ(context_.psViews[0], (std::vector<ID3D11ShaderResourceView*>{&d, &c, &b}));
  EXPECT_EQ(Flushes(), 0u) << "binders do not flush";
  // Shaders of the other stages that read textures get the same range.
  GraphicsSystem.vertexShaderReadsTextures = 1;
  ID3D11ShaderResourceView* third[1] = {&a};
  // Slot 127 with one view is the last range that fits. Two views from there would need slot 128
  // and are refused below.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(127, 1, third), 0);
  EXPECT_EQ(context_.CallsOf("VSSetShaderResources").size(), 1u);
  // The flag for geometry shaders was not set, so that stage is left out although the pixel and
  // vertex stages were served.
  EXPECT_EQ(context_.CallsOf("GSSetShaderResources").size(), 0u);
  // The fixture does not save GraphicsSystem, so the flag has to be taken back here or it would
  // reach later tests.
  GraphicsSystem.vertexShaderReadsTextures = 0;
  // Ranges that pass slot 127 are refused; empty ones do nothing.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(127, 2, first), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(-1, 2, first), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindTextureViews(3, 0, first), 0);
}

TEST_F(StateCacheTest, ShaderClearingKeepsTheNormalDrawShaderOnRequest) {
  Fake_ID3D11ShaderResourceView any;  // stands in for shader objects: only addresses matter
  auto* pixel = reinterpret_cast<ID3D11PixelShader*>(&any);
  auto* vertex = reinterpret_cast<ID3D11VertexShader*>(&any);
  auto* layout = reinterpret_cast<ID3D11InputLayout*>(&any);
  // The second argument marks the shader as the one for normal drawing. That mark decides whether
  // a later clear with 1 keeps it.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindPixelShader(pixel, 1), 0);
  EXPECT_EQ(Graphics_D3D11_StateCache_ClearPixelShader(1), 0);
  EXPECT_EQ(D3D11State.pixelShader, pixel);
  EXPECT_EQ(Graphics_D3D11_StateCache_ClearPixelShader(0), 0);
  EXPECT_EQ(D3D11State.pixelShader, nullptr);
  // One call from binding and one from the full clear. The clear that kept the shader sent
  // nothing.
  EXPECT_EQ(context_.CallsOf("PSSetShader").size(), 2u);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindVertexShader(vertex, 0), 0);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindInputLayout(layout), 0);
  EXPECT_EQ(Graphics_D3D11_StateCache_ClearVertexShader(1), 0) << "not a normal-draw shader: cleared";
  EXPECT_EQ(D3D11State.vertexShader, nullptr);
  // Clearing the vertex shader drops the input layout too, since a layout is created against the
  // input signature of a vertex shader.
  EXPECT_EQ(D3D11State.inputLayout, nullptr);
  auto layouts = context_.CallsOf("IASetInputLayout");
  ASSERT_EQ(layouts.size(), 2u);
  // The clear sends a real null to the device, unlike BindInputLayout(nullptr), which stays silent
  // even when forced.
  EXPECT_EQ(layouts[1].Args[0], 0);
}

TEST_F(StateCacheTest, ConstantBufferSlotRangesEndAtFourteen) {
  ID3D11Buffer* none[14] = {};
  // 10 + 5 = 15 passes the limit of 14, so the call is refused as a whole and not cut down to four
  // slots.
  EXPECT_EQ(Graphics_D3D11_StateCache_BindVSConstBuffers(10, 5, none), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_BindGSConstBuffers(0, 14, none), 0);
  D3D11State.forceRefresh = 1;
  EXPECT_EQ(Graphics_D3D11_StateCache_BindGSConstBuffers(0, 14, none), 0);
  D3D11State.forceRefresh = 0;
  // The count covers both full-range calls: the first found 14 nulls already recorded and sent
  // nothing, and the forced one sent the range once.
  EXPECT_EQ(context_.CallsOf("GSSetConstantBuffers").size(), 1u);
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_StateCache_BindPSConstBuffers(10, 5, none), -1);
}

// Two columns are enough for u and v. Column 0 reads down the rows as 1, 2, 0, 0.25, so the
// translation ends up in the fourth float.
TEST_F(StateCacheTest, TextureMatrixIsWrittenAsTwoColumns) {
  Matrix4F m = kIdentity;
  m.m[3][0] = 0.25f;  // translation in u
  m.m[1][0] = 2.0f;
  EXPECT_EQ(Graphics_D3D11_StateCache_SetTextureMatrix(1, &m), 0);
  EXPECT_EQ(Flushes(), 1u);
  // The pointer is read again after later setter calls and shows their values, so it refers to the
  // library's own storage and not to a copy.
  float* f = Floats(KV_D3D11_CB_TEXTURE);
  const float column0[4] = {1.0f, 2.0f, 0.0f, 0.25f};
  const float column1[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(f[48 + r], column0[r]);
    EXPECT_EQ(f[52 + r], column1[r]);
  }
  // Enabled again with the same matrix still writes; disabling gives identity.
  Reset();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetTextureMatrix(1, &m), 0);
  EXPECT_EQ(Flushes(), 1u);
  // The same matrix is passed on purpose: with 0 as the first argument it is ignored, and the 2
  // and 0.25 written before must be gone.
  EXPECT_EQ(Graphics_D3D11_StateCache_SetTextureMatrix(0, &m), 0);
  EXPECT_EQ(f[48 + 1], 0.0f);
  EXPECT_EQ(f[48 + 3], 0.0f);
  EXPECT_EQ(f[48 + 0], 1.0f);
}

}  // namespace
}  // namespace d3d11test
