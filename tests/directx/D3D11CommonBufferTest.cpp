// The Direct3D 11 common buffers and the screen's depth buffer against
// recording fakes: growth with headroom and reuse, the two index buffers
// apart, the draws through them (64-bit byte counts, nothing drawn after a
// failed reserve), and the depth buffer's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {


// The common buffers and the depth buffer are globals that would outlive a test. TearDown releases
// them so that each test starts without any, which the growth and reuse checks depend on.
class CommonBufferTest : public StateCacheTest {
 protected:
  void TearDown() override {
    Graphics_D3D11_SharedVertexBuffer_Release();
    Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
    Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
    Graphics_D3D11_DepthBuffer_Release();
    GraphicsSystem.multiSampleCount = savedSamples_;
    GraphicsSystem.multiSampleQuality = savedQuality_;
    StateCacheTest::TearDown();
  }
  // Read when the fixture is constructed, before SetUp and the test body, so these are the values
  // from before any change.
  int32_t savedSamples_ = GraphicsSystem.multiSampleCount;
  int32_t savedQuality_ = GraphicsSystem.multiSampleQuality;
};

// Runs the steps in order on one buffer. A new buffer gets the requested bytes plus 16384, rounded
// up to a multiple of 16: 100 gives 16484 and then 16496, while 20000 gives exactly 36384. A
// request up to and including the current width reuses the buffer.
TEST_F(CommonBufferTest, VertexBufferGrowsWithHeadroomAndIsReused) {
  const struct {
    int64_t bytes;
    UINT width;  // 0: the buffer is reused
  } steps[] = {{100, 16496}, {16000, 0}, {16496, 0}, {20000, 36384}, {36384, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.bytes);
    size_t made = device_.bufferDescs.size();
    ID3D11Buffer* before = D3D11Backend.commonVertexBuffer;
    ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Reserve(s.bytes), 0);
    if (s.width == 0) {
      EXPECT_EQ(device_.bufferDescs.size(), made);
      EXPECT_EQ(D3D11Backend.commonVertexBuffer, before);
      continue;
    }
    ASSERT_EQ(device_.bufferDescs.size(), made + 1);
    const D3D11_BUFFER_DESC& d = device_.bufferDescs.back();
    EXPECT_EQ(d.ByteWidth, s.width);
    EXPECT_EQ(d.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(d.BindFlags, D3D11_BIND_VERTEX_BUFFER);
    EXPECT_EQ(d.CPUAccessFlags, D3D11_CPU_ACCESS_WRITE);
    EXPECT_EQ(D3D11Backend.commonVertexBytes, static_cast<int>(s.width));
    // Growing must drop the only reference to the old buffer, or each growth would leak one.
    if (before != nullptr) {
      EXPECT_EQ(static_cast<Fake_ID3D11Buffer*>(before)->Refs, 0);
    }
  }
  // A bound buffer that is replaced is unbound first.
  Graphics_D3D11_StateCache_BindVertexBuffer(D3D11Backend.commonVertexBuffer, 28);
  // 40000 is more than the 36384 bytes left by the last step, so the buffer that is bound has to
  // be replaced.
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Reserve(40000), 0);
  // The cache must forget the old pointer. A new buffer could be given the same address, and the
  // cache would then take it for already bound.
  EXPECT_EQ(D3D11State.vertexBuffer, nullptr);
}

TEST_F(CommonBufferTest, IndexBuffersOfTheTwoSizesAreApart) {
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Reserve(200, DXGI_FORMAT_R16_UINT), 0);
  // Entry 0 belongs to the 16-bit indices and entry 1 to the 32-bit ones.
  ID3D11Buffer* small = D3D11Backend.commonIndexBuffers[0];
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(device_.bufferDescs.back().BindFlags, D3D11_BIND_INDEX_BUFFER);
  ASSERT_EQ(Graphics_D3D11_SharedIndexBuffer_Reserve(90000, DXGI_FORMAT_R32_UINT), 0);
  EXPECT_EQ(D3D11Backend.commonIndexBuffers[0], small);
  // Still held once, so making the larger 32-bit buffer neither replaced nor released the 16-bit
  // one.
  EXPECT_EQ(static_cast<Fake_ID3D11Buffer*>(small)->Refs, 1);
  // The same headroom rule as for vertices: 90000 + 16384 is 106384, already a multiple of 16.
  EXPECT_EQ(D3D11Backend.commonIndexBytes[1], (90000 + 16384 + 15) / 16 * 16);
  // Releasing the bound one forgets the binding without a device call.
  Graphics_D3D11_StateCache_BindIndexBuffer(small, DXGI_FORMAT_R16_UINT);
  // Drops the calls made by the binding, so that the empty list below speaks for the release
  // alone.
  Reset();
  EXPECT_EQ(Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R16_UINT), 0);
  EXPECT_EQ(D3D11State.indexBuffer, nullptr);
  // Only the buffer pointer is forgotten; the format stays as it was bound.
  EXPECT_EQ(D3D11State.indexFormat, DXGI_FORMAT_R16_UINT);
  EXPECT_TRUE(context_.Calls.empty());
  EXPECT_EQ(D3D11Backend.commonIndexBytes[0], 0);
}

TEST_F(CommonBufferTest, FailedCreationLogsItsWidthAndLeavesNoBuffer) {
  device_.Results["CreateBuffer"] = E_OUTOFMEMORY;
  EXPECT_EQ(Graphics_D3D11_SharedVertexBuffer_Reserve(100), -1);
  EXPECT_EQ(D3D11Backend.commonVertexBuffer, nullptr);
  // The size must be 0 along with the null pointer, or a later reserve could take the missing
  // buffer for one that is large enough.
  EXPECT_EQ(D3D11Backend.commonVertexBytes, 0);
  EXPECT_EQ(Graphics_D3D11_SharedIndexBuffer_Reserve(100, DXGI_FORMAT_R32_UINT), -1);
  std::string log = LogText();
  // The message gives the width that was asked of the device, 16496, and not the 100 bytes passed
  // in.
  EXPECT_NE(log.find("汎用描画用の頂点バッファの作成に失敗しました( サイズ 16496 byte )"), std::string::npos) << log;
  EXPECT_NE(log.find("汎用描画用のインデックスバッファの作成に失敗しました( サイズ 16496 byte )"), std::string::npos);
}

TEST_F(CommonBufferTest, DrawCopiesBindsAndDrawsOnce) {
  std::vector<uint8_t> vertices(3 * 28);
  // Every byte differs from its neighbours, so a shifted or shortened copy would show.
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i);
  int calls = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Graphics_D3D11_SharedBuffer_Draw(1, 5, vertices.data(), 3, 1), 0);
  ASSERT_EQ(context_.unmapped.size(), 1u);
  // The mapped buffer is larger than the data because of its headroom, so only the first 84 bytes,
  // 3 vertices of 28, are compared.
  EXPECT_EQ(std::vector<uint8_t>(context_.unmapped[0].begin(), context_.unmapped[0].begin() + 84), vertices);
  EXPECT_EQ(context_.CallsOf("Map")[0].Args[2], D3D11_MAP_WRITE_DISCARD);
  EXPECT_EQ(D3D11State.topology, 5);
  EXPECT_EQ(context_.CallsOf("IASetPrimitiveTopology").size(), 1u);
  auto buffers = context_.CallsOf("IASetVertexBuffers");
  ASSERT_EQ(buffers.size(), 1u);
  auto draws = context_.CallsOf("Draw");
  ASSERT_EQ(draws.size(), 1u);
  // Three vertices, starting at vertex 0.
  EXPECT_EQ(draws[0].Args, (std::vector<double>{3, 0}));
  EXPECT_EQ(GraphicsSystem.drawCallCounter, calls + 1);
  EXPECT_EQ(Flushes(), 0u) << "callers submit the batch first";
}

TEST_F(CommonBufferTest, LitDrawFailsAfterTheCopyWhenItsShadersCannotBeMade) {
  std::vector<uint8_t> vertices(2 * 48);
  // Lit shaders are made when a draw first needs them, which lets this failure appear in the
  // middle of the draw.
  device_.Results["CreateVertexShader"] = E_INVALIDARG;
  EXPECT_EQ(Graphics_D3D11_SharedBuffer_Draw(5, 4, vertices.data(), 2, 1), -1);
  // The vertices were already copied by then. Only the draw itself is left out, and the caller
  // gets -1.
  EXPECT_EQ(context_.unmapped.size(), 1u);
  EXPECT_TRUE(context_.CallsOf("Draw").empty());
}

TEST_F(CommonBufferTest, IndexedDrawCountsBytesIn64BitsAndDrawsNothingAfterAFailedReserve) {
  std::vector<uint8_t> vertices(4 * 20);
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(Graphics_D3D11_SharedBuffer_DrawIndexed(0, 4, vertices.data(), 4, indices, 6, DXGI_FORMAT_R16_UINT, 1),
            0);
  ASSERT_EQ(context_.unmapped.size(), 2u);
  // Vertices are copied first and indices second, so entry 1 holds the indices.
  EXPECT_EQ(std::memcmp(context_.unmapped[1].data(), indices, sizeof indices), 0);
  auto set = context_.CallsOf("IASetIndexBuffer");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].Args[1], DXGI_FORMAT_R16_UINT);
  auto draws = context_.CallsOf("DrawIndexed");
  ASSERT_EQ(draws.size(), 1u);
  // Six indices, from index 0, with nothing added to the vertex numbers.
  EXPECT_EQ(draws[0].Args, (std::vector<double>{6, 0, 0}));
  // 0x7FFFFFFF vertices of 88 bytes: far beyond any buffer, not a wrapped small one.
  Reset();
  // In 32 bits 0x7FFFFFFF * 88 would wrap to -88, which looks as if it fits any buffer. The draw
  // would then copy far past the end.
  EXPECT_EQ(Graphics_D3D11_SharedBuffer_DrawIndexed(6, 4, vertices.data(), 0x7FFFFFFF, indices, 6,
                                                    DXGI_FORMAT_R16_UINT, 0),
            -1);
  EXPECT_TRUE(context_.CallsOf("Map").empty());
  EXPECT_TRUE(context_.CallsOf("DrawIndexed").empty());
  device_.Results["CreateBuffer"] = E_OUTOFMEMORY;
  // 0x40000000 indices of 4 bytes are 2^32 bytes, which would wrap to 0 in 32 bits. No map is
  // recorded for the vertices either, so both buffers must be reserved before anything is copied.
  EXPECT_EQ(Graphics_D3D11_SharedBuffer_DrawIndexed(0, 4, vertices.data(), 4, indices, 0x40000000,
                                                    DXGI_FORMAT_R32_UINT, 0),
            -1);
  EXPECT_TRUE(context_.CallsOf("Map").empty());
  EXPECT_TRUE(context_.CallsOf("DrawIndexed").empty());
}

// A geometry shader bound by the user's draws stays for a plain common-buffer
// draw; an indexed one with the library's vertex shader unbinds it.
TEST_F(CommonBufferTest, IndexedDrawClearsABoundGeometryShaderAPlainDrawKeepsIt) {
  // An invented address that serves only as a value to compare. It is put straight into the cache,
  // so no binding call is recorded for it.
  auto* const geometry = reinterpret_cast<ID3D11GeometryShader*>(static_cast<uintptr_t>(0x6000));
  std::vector<uint8_t> vertices(4 * 28);
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  D3D11State.geometryShader = geometry;
  ASSERT_EQ(Graphics_D3D11_SharedBuffer_Draw(1, 4, vertices.data(), 4, 1), 0);
  EXPECT_EQ(D3D11State.geometryShader, geometry);
  EXPECT_TRUE(context_.CallsOf("GSSetShader").empty());
  // Clears the plain draw's calls, so that the single GSSetShader found below comes from the
  // indexed draw.
  Reset();
  ASSERT_EQ(Graphics_D3D11_SharedBuffer_DrawIndexed(1, 4, vertices.data(), 4, indices, 6, DXGI_FORMAT_R16_UINT, 1),
            0);
  EXPECT_EQ(D3D11State.geometryShader, nullptr);
  const auto cleared = context_.CallsOf("GSSetShader");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].Args[0], 0.0) << "no shader";
  // The method names in call order, used to compare the positions of the two calls.
  std::vector<std::string> order;
  for (const FakeCall& call : context_.Calls) order.push_back(call.Method);
  EXPECT_LT(std::find(order.begin(), order.end(), "GSSetShader") - order.begin(),
            std::find(order.begin(), order.end(), "DrawIndexed") - order.begin())
      << "unbound before the draw";
}

// Builds the depth buffer twice in a row with no release between. Entry 0 of the format tables
// serves 16 bits and entry 1 serves 24. With no depth set the build falls back to 16 and writes
// that into depthBits; with 24 set it takes entry 1. Four samples also need the multisampled view
// dimension.
TEST_F(CommonBufferTest, DepthBufferFollowsTheScreenBitsAndSamples) {
  D3D11Backend.depthTextureFormats[0] = DXGI_FORMAT_R16_TYPELESS;
  D3D11Backend.depthTextureFormats[1] = DXGI_FORMAT_R24G8_TYPELESS;
  D3D11Backend.depthStencilFormats[0] = DXGI_FORMAT_D16_UNORM;
  D3D11Backend.depthStencilFormats[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
  const struct {
    int bitsSet, bits, samples;
    DXGI_FORMAT texture, view;
    D3D11_DSV_DIMENSION dimension;
    int bitsAfter;
  } cases[] = {
      {0, 0, 1, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, D3D11_DSV_DIMENSION_TEXTURE2D, 16},
      {1, 24, 4, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2DMS, 24},
  };
  for (const auto& c : cases) {
    D3D11Backend.depthBitsSet = c.bitsSet;
    D3D11Backend.depthBits = c.bits;
    GraphicsSystem.multiSampleCount = c.samples;
    GraphicsSystem.multiSampleQuality = 0;
    Reset();
    ASSERT_EQ(Graphics_D3D11_DepthBuffer_Build(), 0);
    const D3D11_TEXTURE2D_DESC& t = device_.textureDescs.back();
    EXPECT_EQ(t.Format, c.texture);
    EXPECT_EQ(t.SampleDesc.Count, static_cast<UINT>(c.samples));
    EXPECT_EQ(t.BindFlags, D3D11_BIND_DEPTH_STENCIL);
    EXPECT_EQ(t.MipLevels, 1u);
    const D3D11_DEPTH_STENCIL_VIEW_DESC& v = device_.depthViewDescs.back();
    EXPECT_EQ(v.Format, c.view);
    EXPECT_EQ(v.ViewDimension, c.dimension);
    EXPECT_EQ(D3D11Backend.depthBits, c.bitsAfter);
    // The cache has to know the new depth texture, not the one from the previous pass.
    EXPECT_EQ(D3D11State.depthTexture, D3D11Backend.depthTexture);
    auto clears = context_.CallsOf("ClearDepthStencilView");
    ASSERT_EQ(clears.size(), 1u);
    // A new depth buffer is cleared at once to 1.0, the far end of the depth range.
    EXPECT_EQ(clears[0].Args[2], 1.0);
  }
  // Without a device the build has to fail with -1.
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_DepthBuffer_Build(), -1);
}

}  // namespace
}  // namespace d3d11test
