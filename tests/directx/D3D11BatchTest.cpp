// The Direct3D 11 vertex batch and draw-settings setters against recording
// fakes: submission and mapping, capacity, space and topology changes,
// dropped vertices, a failed map, and which setters submit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "D3D11StateFixture.h"
#include "KvSystem.h"

namespace d3d11test {
namespace {

// Each test works on the global batch and draw settings, so SetUp saves them and puts in empty
// ones, and TearDown puts the saved ones back. The fake vertex buffer is a member, so the batch
// must not keep pointing at it once the test is over.
class BatchTest : public StateCacheTest {
 protected:
  void SetUp() override {
    StateCacheTest::SetUp();
    savedBatch_ = D3D11Batch;
    savedDraw_ = D3D11Draw;
    D3D11Batch = VertexBatch{};
    D3D11Draw = D3D11DrawSettings{};
    D3D11Batch.vertexBuffer = &vertexBuffer_;
    D3D11Batch.vertexKind = 1;
    D3D11Batch.topology = 4;
    // The batch now goes to this back end's submission.
    Backend.kind = KV_BACKEND_D3D11;
    Backend_Recorder = nullptr;
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body at once, possibly between RequestQuit and its own
    // ClearQuitRequest, so the request is withdrawn here too.
    ClearQuitRequest();
    D3D11Batch = savedBatch_;
    D3D11Draw = savedDraw_;
    StateCacheTest::TearDown();
  }
  // Counts the draws recorded since the last Reset. Most tests compare this number before and
  // after a call to see whether the batch was submitted.
  size_t Draws() { return context_.CallsOf("Draw").size(); }
  VertexBatch savedBatch_;
  D3D11DrawSettings savedDraw_;
  Fake_ID3D11Buffer vertexBuffer_;
};

TEST_F(BatchTest, EmptySubmissionMapsAndRewinds) {
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
  EXPECT_EQ(context_.CallsOf("Map").size(), 1u);
  EXPECT_EQ(context_.CallsOf("Map")[0].Args[2], D3D11_MAP_WRITE_DISCARD);
  ASSERT_NE(D3D11Batch.mappedData, nullptr);
  // An empty batch has to write from the start of the mapped memory.
  EXPECT_EQ(D3D11Batch.writePos, D3D11Batch.mappedData);
  EXPECT_EQ(Draws(), 0u);
  // Mapped already: no second map.
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(1, 0), 0);
  EXPECT_EQ(context_.CallsOf("Map").size(), 1u);
  // The new space is stored even though nothing was drawn or mapped by this call.
  EXPECT_EQ(D3D11Batch.vertexSpace, 1);
}

// Every quad takes 6 vertices in one piece. 390 quads would make 2340, one more than the highest
// count allowed, so the reserve for the 390th submits the 389 before it.
TEST_F(BatchTest, SixVertexDrawsNeverPassCapacityMinusOne) {
  Graphics_D3D11_FlushVertexBatch(0, 0);
  int most = 0;
  for (int quad = 0; quad < 1000; ++quad) {
    ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
    most = std::max(most, D3D11Batch.vertexCount);
  }
  EXPECT_LE(most, 2339);
  auto draws = context_.CallsOf("Draw");
  ASSERT_EQ(draws.size(), 2u);
  // 389 quads fit (2334 vertices); the 390th starts a new batch.
  EXPECT_EQ(draws[0].Args[0], 2334);
  EXPECT_EQ(draws[1].Args[0], 2334);
  // Two draws took 778 quads, so 222 quads, or 1332 vertices, are still waiting unsubmitted.
  EXPECT_EQ(D3D11Batch.vertexCount, (1000 - 2 * 389) * 6);
  auto buffers = context_.CallsOf("IASetVertexBuffers");
  ASSERT_FALSE(buffers.empty());
  // 28 bytes is the stride that goes with the vertex kind 1 chosen in SetUp.
  EXPECT_EQ(D3D11State.vertexStride, 28);
}

TEST_F(BatchTest, SpaceOrTopologyChangesSubmit) {
  Graphics_D3D11_FlushVertexBatch(1, 0);
  // Same space as the flush before it, so these three vertices join the batch without a draw.
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(1, 4, 3), nullptr);
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 3), nullptr);  // 2D after 3D
  EXPECT_EQ(Draws(), 1u);
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 2, 2), nullptr);  // lines after triangles
  EXPECT_EQ(Draws(), 2u);
  // Space and topology both match the pending lines, so the two vertices are appended and the
  // batch holds 4.
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 2, 2), nullptr);
  EXPECT_EQ(Draws(), 2u);
  // The lines go out with their own topology.
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
  auto topology = context_.CallsOf("IASetPrimitiveTopology");
  // Both triangle draws went out without a topology call, since only the switch to lines is
  // recorded.
  ASSERT_EQ(topology.size(), 1u);
  EXPECT_EQ(topology[0].Args[0], 2);
  auto draws = context_.CallsOf("Draw");
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[2].Args[0], 4);
}

TEST_F(BatchTest, EndRequestedOrDiscardDropsAndStaysMapped) {
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    Graphics_D3D11_FlushVertexBatch(0, 0);
    ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
    // Pass 0 drops the vertices through a quit request, pass 1 through the batch's discard flag.
    // Both must return 0, as a normal submission does.
    if (way == 0) RequestQuit();
    else D3D11Batch.discard = 1;
    // Forgets the calls made while filling the batch, so the checks below see the flush alone.
    Reset();
    EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
    EXPECT_EQ(Draws(), 0u);
    EXPECT_TRUE(context_.CallsOf("Unmap").empty());
    EXPECT_NE(D3D11Batch.mappedData, nullptr);
    EXPECT_EQ(D3D11Batch.vertexCount, 0);
    // Both causes are cleared after each pass. Otherwise the quit request of pass 0 would still be
    // there in pass 1 and hide whether discard works by itself.
    ClearQuitRequest();
    D3D11Batch.discard = 0;
  }
}

TEST_F(BatchTest, AFailedMapAppendsNothingAndLogsOnce) {
  context_.Results["Map"] = E_OUTOFMEMORY;
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(0, 0), -1);
  // With no mapped memory there is nowhere to write, so the reserve returns null and the vertex
  // count stays 0. Callers have to check for null.
  EXPECT_EQ(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(0, 0), -1);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);
  EXPECT_EQ(Draws(), 0u);
  context_.Results.erase("Map");
  // Once mapping works again the same batch recovers without being set up anew.
  EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(0, 0), 0);
  EXPECT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
  std::string log = LogText();
  size_t first = log.find("標準描画用の頂点バッファのマップに失敗しました");
  ASSERT_NE(first, std::string::npos);
  // Searching again from one past the first hit shows that the repeated failures left a single
  // message.
  EXPECT_EQ(log.find("標準描画用の頂点バッファのマップに失敗しました", first + 1), std::string::npos);
}

// Calls each setter twice with equal arguments, with six vertices reserved before each call. The
// first call changes a value and submits. The second finds it equal and must leave its six
// vertices in the batch, so each setter adds exactly one draw.
TEST_F(BatchTest, EqualSettersSubmitAtMostOnce) {
  Fake_ID3D11Texture2D texture;
  Fake_ID3D11ShaderResourceView view;
  const int params[7] = {1, 2, 3, 4, 5, 6, 7};
  const int border[2] = {255, 8};
  const struct {
    const char* name;
    std::function<int()> call;
  } setters[] = {
      {"Texture", [&] { return Graphics_D3D11_DrawSet_Texture(&texture, &view); }},
      {"BlendTexture", [&] { return Graphics_D3D11_DrawSet_BlendTexture(&texture, &view, 64, 32); }},
      {"BlendImageType", [&] { return Graphics_D3D11_DrawSet_BlendImageType(1, border); }},
      {"AlphaTest", [] { return Graphics_D3D11_DrawSet_AlphaTest(5, 16); }},
      {"BlendMode", [&] { return Graphics_D3D11_DrawSet_BlendMode(32, params, 1, 0); }},
      {"KeepDestAlpha", [] { return Graphics_D3D11_DrawSet_KeepDestAlpha(1); }},
      {"IgnoreImageColor", [] { return Graphics_D3D11_DrawSet_IgnoreImageColor(1); }},
      {"LitOpaqueSwitch", [] { return Graphics_D3D11_DrawSet_LitOpaqueSwitch(1); }},
      {"ShaderSwitch1", [] { return Graphics_D3D11_DrawSet_ShaderSwitch1(1); }},
      {"ShaderSwitch2", [] { return Graphics_D3D11_DrawSet_ShaderSwitch2(1); }},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.name);
    // Submits the six vertices left over from the previous setter, so they are not counted against
    // this one.
    Graphics_D3D11_FlushVertexBatch(0, 0);
    size_t before = Draws();
    for (int round = 0; round < 2; ++round) {
      ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
      EXPECT_EQ(s.call(), 0);
    }
    EXPECT_EQ(Draws(), before + 1);
  }
  EXPECT_EQ(D3D11Draw.blendTextureInvWidth, 1.0f / 64.0f);
  // The pixel constants are checked partly as floats and partly as integers, because 1.0f and 1
  // have different bit patterns.
  const float* pixel = Floats(KV_D3D11_CB_PIXEL);
  EXPECT_EQ(pixel[12], 1.0f);
  EXPECT_EQ(pixel[15], 1.0f);
  EXPECT_EQ(IntAt(KV_D3D11_CB_PIXEL, 9), 1);
  EXPECT_EQ(IntAt(KV_D3D11_CB_PIXEL, 10), 1);
  // Forcing: the texture is applied without a submission, the blend mode with one.
  D3D11State.forceRefresh = 1;
  // Vertices must be pending here, or a submission would leave no draw to count.
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
  size_t before = Draws();
  // Cleared by hand, so that finding it set again proves the setter applied a texture equal to the
  // current one.
  D3D11Draw.textureChanged = 0;
  EXPECT_EQ(Graphics_D3D11_DrawSet_Texture(&texture, &view), 0);
  EXPECT_EQ(Draws(), before);
  EXPECT_EQ(D3D11Draw.textureChanged, 1);
  EXPECT_EQ(Graphics_D3D11_DrawSet_BlendMode(32, params, 1, 0), 0);
  EXPECT_EQ(Draws(), before + 1);
  D3D11State.forceRefresh = 0;
}

}  // namespace
}  // namespace d3d11test
