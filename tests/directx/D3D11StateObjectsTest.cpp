// The Direct3D 11 state-object builders, commit and resend against recording
// fakes: cache slots at their extreme keys, objects of their own for
// uncacheable descriptions, the blend table's rows as descriptions, failed
// creations, and the resend's call order.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {


using StateObjectsTest = StateCacheTest;

// The fixture's set-up has already committed, so no changed flag is up here. A commit then reaches
// neither the context nor the device, and Commit reports success with 0.
TEST_F(StateObjectsTest, CommitWithNothingChangedMakesNoCall) {
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_TRUE(context_.Calls.empty());
  EXPECT_TRUE(device_.Calls.empty());
  EXPECT_EQ(Graphics_D3D11_StateCache_Commit(), 0);
}

TEST_F(StateObjectsTest, InitialObjectsComeFromTheCaches) {
  // The set-up's commit made one sampler (all sixteen share it), one
  // rasterizer, one depth-stencil and one blend object.
  EXPECT_EQ(device_.samplers.size(), 1u);
  EXPECT_EQ(device_.rasters.size(), 1u);
  EXPECT_EQ(device_.depths.size(), 1u);
  EXPECT_EQ(device_.blends.size(), 1u);
  // samplerOwned is 0 while the pointer belongs to the sampler cache, so replacing such a sampler
  // must not release the object.
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    EXPECT_EQ(D3D11State.samplers[i], &device_.samplers[0]);
    EXPECT_EQ(D3D11State.samplerOwned[i], 0);
  }
  // Target 7 is the last of the eight in a blend description, so checking it shows that the
  // builder fills the whole array and not just the first target. The mask 0x0F writes all four
  // channels.
  const D3D11_BLEND_DESC& blend = device_.blendDescs[0];
  EXPECT_EQ(blend.RenderTarget[7].BlendEnable, 0);
  EXPECT_EQ(blend.RenderTarget[7].RenderTargetWriteMask, 0x0F);
}

// Each setting is pushed to the highest value its cache key can take, so a key computed one too
// high would land outside the array instead of in the last slot.
TEST_F(StateObjectsTest, ExtremeCacheKeysStayInsideTheirCaches) {
  // Last filter, mirror-once addressing, anisotropy 16: the sampler cache's last slot.
  Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_COMPARISON_ANISOTROPIC, 15);
  // Only sampler 15 is changed, which is why the commit below binds a run that starts at 15 and is
  // one sampler long.
  Graphics_D3D11_StateCache_SetAddressModeUVW(D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, 15);
  // Culling back, solid, depth clip and multisample on: the rasterizer's last slot.
  Graphics_D3D11_StateCache_SetCulling(1);
  // Depth on, write on, always: the depth cache's last slot.
  Graphics_D3D11_StateCache_EnableDepthTest(1);
  Graphics_D3D11_StateCache_EnableDepthWrite(1);
  Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_ALWAYS);
  // Mode 37 keeping destination alpha: the blend cache's last slot.
  Graphics_D3D11_StateCache_SelectBlend(37, 0, 0, 0, 0, 0, 0, 0, 1);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_EQ(D3D11State.samplerCache[KV_D3D11_SAMPLER_CACHE - 1], D3D11State.samplers[15]);
  EXPECT_EQ(D3D11State.rasterCache[KV_D3D11_RASTER_CACHE - 1], D3D11State.raster);
  EXPECT_EQ(D3D11State.depthCache[KV_D3D11_DEPTH_CACHE - 1], D3D11State.depth);
  EXPECT_EQ(D3D11State.blendCache[KV_D3D11_BLEND_CACHE - 1], D3D11State.blend);
  auto samplerCalls = context_.CallsOf("PSSetSamplers");
  ASSERT_EQ(samplerCalls.size(), 1u);
  EXPECT_EQ(samplerCalls[0].Args[0], 15);
  EXPECT_EQ(samplerCalls[0].Args[1], 1);
  // Going back and forth creates nothing new.
  size_t made = device_.Calls.size();
  // The set-up already made the objects for these values and the commit above made the extreme
  // ones, so both switches must find filled slots. The device's call count would rise on a cache
  // miss.
  Graphics_D3D11_StateCache_SetCulling(0);
  Graphics_D3D11_StateCache_SelectBlend(0, 0, 0, 0, 0, 0, 0, 0, 0);
  Graphics_D3D11_StateCache_CommitPending();
  Graphics_D3D11_StateCache_SetCulling(1);
  Graphics_D3D11_StateCache_SelectBlend(37, 0, 0, 0, 0, 0, 0, 0, 1);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_EQ(device_.Calls.size(), made);
}

TEST_F(StateObjectsTest, SamplerRunsAreBoundInOneCallEach) {
  // The changed samplers 2, 3 and 4 are neighbours and 9 stands alone. The commit therefore makes
  // two calls, one from slot 2 for three samplers and one from slot 9 for one.
  for (int s : {2, 3, 4, 9}) Graphics_D3D11_StateCache_SetAddressModeU(D3D11_TEXTURE_ADDRESS_WRAP, s);
  Graphics_D3D11_StateCache_CommitPending();
  auto calls = context_.CallsOf("PSSetSamplers");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Args[0], 2);
  EXPECT_EQ(calls[0].Args[1], 3);
  EXPECT_EQ(calls[1].Args[0], 9);
  EXPECT_EQ(calls[1].Args[1], 1);
  // One object comes from the set-up and one from the wrap setting. A third would mean that equal
  // descriptions missed the cache.
  EXPECT_EQ(device_.samplers.size(), 2u) << "the four share one cached object";
}

TEST_F(StateObjectsTest, UncacheableDescriptionsOwnTheirObjects) {
  // Anisotropy 3 has no cache slot: sampler 4 gets an object of its own.
  Graphics_D3D11_StateCache_SetMaxAnisotropy(3, 4);
  Graphics_D3D11_StateCache_CommitPending();
  ASSERT_EQ(D3D11State.samplerOwned[4], 1);
  // The fake is held by the device's list and not freed at its last release, so Refs can still be
  // read after the state has let go of it.
  auto* own = static_cast<Fake_ID3D11SamplerState*>(D3D11State.samplers[4]);
  EXPECT_EQ(own, &device_.samplers.back());
  Graphics_D3D11_StateCache_SetMaxAnisotropy(16, 4);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_EQ(own->Refs, 0) << "released when replaced";
  // This compares addresses after the list has grown to two samplers, so it relies on the fake
  // device keeping its objects in place.
  EXPECT_EQ(D3D11State.samplers[4], &device_.samplers[0]);
  EXPECT_EQ(D3D11State.samplerOwned[4], 0);

  // A depth bias makes the rasterizer uncached; back at 0 the cached object returns.
  ID3D11RasterizerState* cached = D3D11State.raster;
  Graphics_D3D11_StateCache_SetDepthBias(5);
  Graphics_D3D11_StateCache_CommitPending();
  ASSERT_EQ(D3D11State.rasterOwned, 1);
  auto* biased = static_cast<Fake_ID3D11RasterizerState*>(D3D11State.raster);
  EXPECT_EQ(device_.rasterDescs.back().DepthBias, 5);
  // Counted while the biased object is bound. Going back to a bias of 0 must take the cached
  // object and leave this number as it is.
  size_t rasterMade = device_.rasters.size();
  Graphics_D3D11_StateCache_SetDepthBias(0);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_EQ(D3D11State.raster, cached);
  EXPECT_EQ(biased->Refs, 0);
  EXPECT_EQ(device_.rasters.size(), rasterMade);
  auto rs = context_.CallsOf("RSSetState");
  EXPECT_EQ(rs.back().Args[0], Ptr(cached));
}

// Mode 32 takes its factors and operations from the arguments, so its object has no cache slot.
// The state owns it, marks it with blendOwned and releases it when the next one replaces it.
TEST_F(StateObjectsTest, UserFactorModeBuildsAtEveryChangeAndReleases) {
  Graphics_D3D11_StateCache_SelectBlend(32, 1, 4, 5, 1, 1, 9, 4, 0);
  Graphics_D3D11_StateCache_CommitPending();
  auto* first = static_cast<Fake_ID3D11BlendState*>(D3D11State.blend);
  ASSERT_EQ(D3D11State.blendOwned, 1);
  // The third to eighth arguments are codes, not Direct3D values: 4 becomes SRC_ALPHA, 5
  // INV_SRC_ALPHA and operation 1 SUBTRACT for colour, then 1 becomes ONE, 9 INV_DEST_ALPHA and
  // operation 4 MAX for alpha.
  const D3D11_RENDER_TARGET_BLEND_DESC& t = device_.blendDescs.back().RenderTarget[5];
  EXPECT_EQ(t.BlendEnable, 1);
  EXPECT_EQ(t.SrcBlend, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(t.DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(t.BlendOp, D3D11_BLEND_OP_SUBTRACT);
  EXPECT_EQ(t.SrcBlendAlpha, D3D11_BLEND_ONE);
  EXPECT_EQ(t.DestBlendAlpha, D3D11_BLEND_INV_DEST_ALPHA);
  EXPECT_EQ(t.BlendOpAlpha, D3D11_BLEND_OP_MAX);
  EXPECT_EQ(t.RenderTargetWriteMask, 0x0F);
  // The mode is still 32 and only the codes differ, so the change must be noticed from the codes
  // and lead to a new object.
  Graphics_D3D11_StateCache_SelectBlend(32, 1, 1, 1, 0, 1, 1, 0, 0);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_EQ(first->Refs, 0);
  EXPECT_NE(D3D11State.blend, first);
  // Codes outside the tables give the value 0, which a device refuses.
  const struct {
    int code;
    int factor, op;
  } codes[] = {{10, D3D11_BLEND_SRC_ALPHA_SAT, 0}, {11, 0, 0}, {5, D3D11_BLEND_INV_SRC_ALPHA, 0}, {-1, 0, 0},
               {4, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_MAX}, {99, 0, 0}};
  for (const auto& c : codes) {
    EXPECT_EQ(Graphics_D3D11_BlendFactorOfCode(c.code), c.factor) << c.code;
    // Code 4 is the last operation and gives MAX, while 5, 10, 11 and 99 give 0. The row for -1 is
    // checked as a factor only.
    if (c.code >= 4) {
      EXPECT_EQ(Graphics_D3D11_BlendOpOfCode(c.code), c.op) << c.code;
    }
  }
  EXPECT_EQ(Graphics_D3D11_BlendOpOfCode(5), 0);
}

// Mode 1 uses slot 2 when plain and slot 3 when it keeps the destination alpha, which is twice the
// mode plus the flag. Without the flag in the key, the second selection would get the first one's
// object.
TEST_F(StateObjectsTest, KeepDestinationAlphaHasItsOwnSlot) {
  Graphics_D3D11_StateCache_SelectBlend(1, 0, 0, 0, 0, 0, 0, 0, 0);
  Graphics_D3D11_StateCache_CommitPending();
  ID3D11BlendState* plain = D3D11State.blend;
  // Copied by value, because the next commit adds another description and back() will then name
  // that one.
  const D3D11_RENDER_TARGET_BLEND_DESC plainDesc = device_.blendDescs.back().RenderTarget[0];
  Graphics_D3D11_StateCache_SelectBlend(1, 0, 0, 0, 0, 0, 0, 0, 1);
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_NE(D3D11State.blend, plain);
  EXPECT_EQ(D3D11State.blendCache[3], D3D11State.blend);
  EXPECT_EQ(D3D11State.blendCache[2], plain);
  const D3D11_RENDER_TARGET_BLEND_DESC& keep = device_.blendDescs.back().RenderTarget[0];
  EXPECT_EQ(plainDesc.SrcBlendAlpha, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(keep.SrcBlend, D3D11_BLEND_SRC_ALPHA);
  // Source alpha times zero plus destination alpha times one leaves the target's alpha unchanged,
  // while the colour factors stay those of the plain mode.
  EXPECT_EQ(keep.SrcBlendAlpha, D3D11_BLEND_ZERO);
  EXPECT_EQ(keep.DestBlendAlpha, D3D11_BLEND_ONE);
  EXPECT_EQ(keep.BlendOpAlpha, D3D11_BLEND_OP_ADD);
  // The third argument of OMSetBlendState is the sample mask, and all 32 bits set lets every
  // sample through.
  auto bound = context_.CallsOf("OMSetBlendState");
  EXPECT_EQ(bound.back().Args[2], 0xFFFFFFFFu);
}

TEST_F(StateObjectsTest, BlendModesOutsideTheTableAreRefused) {
  // 38 is the first mode past the last one, 37, and -2 the first below -1, which is itself
  // accepted. The smallest int is written as a subtraction because its positive counterpart does
  // not fit an int.
  for (int mode : {38, -2, 1000, -2147483647 - 1}) {
    EXPECT_EQ(Graphics_D3D11_StateCache_SelectBlend(mode, 1, 1, 1, 1, 1, 1, 1, 0), -1) << mode;
  }
  // A refused mode returns before the pending vertices are flushed and before the key or the
  // changed flag is touched, so the blend in use stays valid.
  EXPECT_EQ(Flushes(), 0u);
  EXPECT_EQ(D3D11State.blendKey[0], 0);
  EXPECT_EQ(D3D11State.blendChanged, 0);
}

// The cases run in sequence on one state without a reset between them. The number that ends each
// message tells the creation paths apart: for blending, 2 is the cached object, 1 is mode -1 and 3
// is the user factors. For rasterizers and samplers, 2 is the cached path and 1 the uncached one.
TEST_F(StateObjectsTest, FailedCreationLogsLeavesTheFlagClearAndTriesAgainLater) {
  const struct {
    // Name of the device method to fail, used as the key into the fake's Results.
    const char* create;
    std::function<void()> change;
    const char* message;
    // Tells whether the state dropped its pointer, which must be null after a failure and not the
    // object bound before.
    std::function<bool()> cleared;
  } cases[] = {
      {"CreateBlendState", [] { Graphics_D3D11_StateCache_SelectBlend(2, 0, 0, 0, 0, 0, 0, 0, 0); },
       "ID3D11BlendState の作成に失敗しました　箇所２", [] { return D3D11State.blend == nullptr; }},
      {"CreateBlendState", [] { Graphics_D3D11_StateCache_SelectBlend(-1, 0, 0, 0, 0, 0, 0, 0, 0); },
       "ID3D11BlendState の作成に失敗しました　箇所１", [] { return D3D11State.blend == nullptr; }},
      {"CreateBlendState", [] { Graphics_D3D11_StateCache_SelectBlend(32, 1, 1, 1, 0, 1, 1, 0, 0); },
       "ID3D11BlendState の作成に失敗しました　箇所３", [] { return D3D11State.blend == nullptr; }},
      {"CreateRasterizerState", [] { Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_WIREFRAME); },
       "ID3D11RasterizerState の作成に失敗しました　箇所２", [] { return D3D11State.raster == nullptr; }},
      {"CreateRasterizerState", [] { Graphics_D3D11_StateCache_SetDepthBias(-3); },
       "ID3D11RasterizerState の作成に失敗しました　箇所１", [] { return D3D11State.raster == nullptr; }},
      {"CreateDepthStencilState", [] { Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_GREATER); },
       "ID3D11DepthStencilState の作成に失敗しました　箇所２", [] { return D3D11State.depth == nullptr; }},
      {"CreateSamplerState", [] { Graphics_D3D11_StateCache_SetAddressModeU(D3D11_TEXTURE_ADDRESS_BORDER, -1); },
       "ID3D11SamplerState の作成に失敗しました　箇所２", [] { return D3D11State.samplers[0] == nullptr; }},
      {"CreateSamplerState", [] { Graphics_D3D11_StateCache_SetMaxAnisotropy(5, 0); },
       "ID3D11SamplerState の作成に失敗しました　箇所１", [] { return D3D11State.samplers[0] == nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    device_.Results[c.create] = E_INVALIDARG;
    c.change();
    Graphics_D3D11_StateCache_CommitPending();
    EXPECT_TRUE(c.cleared());
    // The flags drop even though the creation failed, so a commit does not repeat the failing call
    // each time. The next change of that setting raises its flag and tries again.
    EXPECT_EQ(D3D11State.blendChanged + D3D11State.rasterChanged + D3D11State.depthChanged +
                  D3D11State.samplerChanged,
              0);
    // The messages of the cases all differ, so a match cannot come from an earlier case's log
    // line.
    EXPECT_NE(LogText().find(c.message), std::string::npos);
    // The failure is lifted before the next case, so that each case fails through its own method
    // alone.
    device_.Results.erase(c.create);
  }
  // The failed sampler walk stopped at sampler 0: the others kept their dirty flags.
  EXPECT_EQ(D3D11State.samplerDirty[1], 1);
  // A forced rebuild succeeds again.
  D3D11State.forceRefresh = 1;
  EXPECT_EQ(Graphics_D3D11_StateCache_SetBaseState(), 0);
  D3D11State.forceRefresh = 0;
  EXPECT_NE(D3D11State.blend, nullptr);
  // Sampler 15 is the last, so an object here shows that the walk now got past sampler 0 and ran
  // to the end.
  EXPECT_NE(D3D11State.samplers[15], nullptr);
}

TEST_F(StateObjectsTest, ResendFollowsItsSteps) {
  Fake_ID3D11Buffer vertices, indices;
  Fake_ID3D11ShaderResourceView layoutStandIn;
  // The layout is just the address of a fake view. The test checks that IASetInputLayout is
  // called, not which pointer it receives.
  auto* layout = reinterpret_cast<ID3D11InputLayout*>(&layoutStandIn);
  Graphics_D3D11_StateCache_BindInputLayout(layout);
  Graphics_D3D11_StateCache_BindIndexBuffer(&indices, DXGI_FORMAT_R16_UINT);
  Graphics_D3D11_StateCache_BindVertexBuffer(&vertices, 28);
  Graphics_D3D11_StateCache_EnableFog(1);
  // Drops the calls recorded by the binds above, so that the list compared below holds the
  // resend's calls alone.
  Reset();
  Graphics_D3D11_StateCache_Resend();
  // The list is compared whole and in order, so a call that is added, dropped or moved fails the
  // test. RSSetViewports belongs here twice, near the start and again after the render targets are
  // set.
  std::vector<std::string> expected = {
      "RSSetViewports",                                                            // 2
      "HSSetShader", "DSSetShader", "CSSetShader",                                 // 4
      "PSSetSamplers", "RSSetState", "OMSetDepthStencilState", "OMSetBlendState",  //
      "IASetPrimitiveTopology", "IASetInputLayout",                                // 8
      "VSSetShader",                                                               // 9
      "IASetIndexBuffer",                                                          // 10
      "GSSetShader",                                                               // 11
      "PSSetShader", "IASetVertexBuffers",                                         // 12
      "OMSetRenderTargets", "RSSetViewports",                                      // 13
  };
  // Each library constant buffer is uploaded once, before the two calls that bind them to the
  // shader stages.
  for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) expected.push_back("UpdateSubresource");  // 14
  expected.push_back("VSSetConstantBuffers");  // 15
  expected.push_back("PSSetConstantBuffers");
  EXPECT_EQ(context_.Names(), expected);
  // The resend lowers forceRefresh itself before it returns, and the fog setting made above comes
  // through unchanged.
  EXPECT_EQ(D3D11State.forceRefresh, 0);
  EXPECT_EQ(D3D11State.fogEnable, 1);
  EXPECT_GE(Flushes(), 1u);
  EXPECT_TRUE(device_.Calls.empty()) << "every object came from the caches";
  auto psSamplers = context_.CallsOf("PSSetSamplers");
  // All sixteen samplers count as changed in a resend, so they form a single run.
  EXPECT_EQ(psSamplers[0].Args[1], 16);
  D3D11ConstBuffer* const* lib = D3D11Backend.libraryBuffers;
  ASSERT_EQ(context_.vsBuffers.size(), 1u);
  // The vertex stage gets library buffers 0 to 3. The pixel stage gets buffer 0 as well, followed
  // by 4 to 6, so a reordering of libraryBuffers would break both bindings.
  EXPECT_EQ(context_.vsBuffers[0],
            (std::vector<ID3D11Buffer*>{lib[0]->buffer, lib[1]->buffer, lib[2]->buffer, lib[3]->buffer}));
  EXPECT_EQ(context_.psBuffers[0],
            (std::vector<ID3D11Buffer*>{lib[0]->buffer, lib[4]->buffer, lib[5]->buffer, lib[6]->buffer}));
  // The upload clears each changed mark; a mark left up would mean contents still waiting to be
  // sent.
  for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) EXPECT_EQ(lib[i]->changed, 0);
  // Without a device nothing happens.
  Reset();
  // The device pointer is checked ahead of the flush, so neither a context call nor a flush is
  // recorded.
  DirectX.Device11 = nullptr;
  Graphics_D3D11_StateCache_Resend();
  EXPECT_TRUE(context_.Calls.empty());
  EXPECT_EQ(Flushes(), 0u);
}

// Covers both kinds of ownership, as sampler 2 holds an uncached object while the rest sit in
// cache slots.
TEST_F(StateObjectsTest, ReleaseStepsEmptyEveryCache) {
  Graphics_D3D11_StateCache_SetMaxAnisotropy(3, 2);  // one owned sampler
  Graphics_D3D11_StateCache_SelectBlend(5, 0, 0, 0, 0, 0, 0, 0, 0);
  Graphics_D3D11_StateCache_CommitPending();
  Graphics_D3D11_StateCache_ReleaseBlendStates();
  Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
  Graphics_D3D11_StateCache_ReleaseRasterizerStates();
  Graphics_D3D11_StateCache_ReleaseSamplerStates();
  // The device's lists hold each object it made, cached or owned. A count other than 0 would mean
  // a missing release or one too many.
  for (auto& o : device_.samplers) EXPECT_EQ(o.Refs, 0);
  for (auto& o : device_.blends) EXPECT_EQ(o.Refs, 0);
  for (auto& o : device_.rasters) EXPECT_EQ(o.Refs, 0);
  for (auto& o : device_.depths) EXPECT_EQ(o.Refs, 0);
  EXPECT_EQ(D3D11State.blend, nullptr);
  EXPECT_EQ(D3D11State.samplers[2], nullptr);
  // Creations and releases must balance, which brings the live counts back to the saved ones.
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_SAMPLERSTATE], savedObjects_.D3D11LiveCounts[KV_D3D11_SAMPLERSTATE]);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_BLENDSTATE], savedObjects_.D3D11LiveCounts[KV_D3D11_BLENDSTATE]);
}

// A capacity is the number of whole vertices that fit 65536 bytes. At stride 20 that is 3276,
// since 3276 * 20 = 65520 fits and 3277 * 20 = 65540 does not.
TEST(D3D11VertexLayouts, CapacityFillsTheBatchBufferAndSpaceKindPicksALayout) {
  const int strides[KV_D3D11_VERTEX_LAYOUTS] = {20, 28, 40, 16, 24, 48, 88, 40};
  const int capacities[KV_D3D11_VERTEX_LAYOUTS] = {3276, 2340, 1638, 4096, 2730, 1365, 744, 1638};
  for (int i = 0; i < KV_D3D11_VERTEX_LAYOUTS; ++i) {
    EXPECT_EQ(D3D11VertexLayouts[i].stride, strides[i]);
    EXPECT_EQ(D3D11VertexLayouts[i].capacity, capacities[i]);
    EXPECT_LE(capacities[i] * strides[i], 65536);
    EXPECT_GT((capacities[i] + 1) * strides[i], 65536);
  }
  // Rows are the space and columns the kind. Space 1 with kind 2 yields layout 0 and not -1, which
  // is kept for arguments out of range.
  const int expected[2][3] = {{0, 1, 2}, {3, 4, 0}};
  for (int space = 0; space < 2; ++space)
    for (int kind = 0; kind < 3; ++kind)
      EXPECT_EQ(Graphics_D3D11_VertexBatch_LayoutOf(space, kind), expected[space][kind]);
  EXPECT_EQ(Graphics_D3D11_VertexBatch_LayoutOf(2, 0), -1);
  EXPECT_EQ(Graphics_D3D11_VertexBatch_LayoutOf(0, 3), -1);
}

}  // namespace
}  // namespace d3d11test
