// The Direct3D 11 texture blit against recording fakes: its fixed objects,
// the vertices it writes, the state it sets and the state cache's state it
// puts back, so that a batch drawn after it runs as before.
#include <gtest/gtest.h>

#include <cstring>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {

// The fakes record every argument as a number, pointers included, and this turns one back into a
// pointer. An address below 2^53 survives a double exactly, so comparing it with the address of a
// fake is reliable.
template <typename T>
T* Arg(const FakeCall& call, size_t i) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(call.Args[i]));
}

// Fills the state cache with a batch draw's objects, which differ from the blit's own. A test can
// then tell from the recorded pointers whether a call set up the blit or put the batch state back.
class BlitTest : public StateCacheTest {
 protected:
  void SetUp() override {
    StateCacheTest::SetUp();
    savedShaders_ = D3D11Shaders;
    D3D11Shaders.copyVertex = &copyVertex_;
    D3D11Shaders.copy8Vertex = &copy8Vertex_;
    D3D11Shaders.copyPixel = &copyPixel_;
    D3D11Backend.copyLayout = &copyLayout_;
    D3D11Backend.copy8Layout = &copy8Layout_;
    ASSERT_EQ(Graphics_D3D11_BlitTexture_Initialize(), 0);
    // The cache holds a batch draw's state.
    Graphics_D3D11_StateCache_BindVertexShader(&batchVertex_, 1);
    Graphics_D3D11_StateCache_BindPixelShader(&batchPixel_, 1);
    Graphics_D3D11_StateCache_BindInputLayout(&batchLayout_);
    Graphics_D3D11_StateCache_BindVertexBuffer(&batchBuffer_, 28);
    ID3D11ShaderResourceView* views[2] = {&view0_, &view1_};
    Graphics_D3D11_StateCache_BindTextureViews(0, 2, views);
    Graphics_D3D11_StateCache_CommitPending();
    // Must come after the commit. The tests take the first call of a kind as the blit's own, and
    // the binding calls above would otherwise come first.
    Reset();
  }
  void TearDown() override {
    Graphics_D3D11_BlitTexture_Terminate();
    Graphics_D3D11_SharedVertexBuffer_Release();
    D3D11Shaders = savedShaders_;
    // These point at members of the fixture, so they must not outlive it.
    D3D11Backend.copyLayout = D3D11Backend.copy8Layout = nullptr;
    StateCacheTest::TearDown();
  }
  // Returns the most recent call of one kind, which after a blit is the one that restores the
  // cache's state. The result lives in last_ and is overwritten by the next use of Last. Without
  // such a call the test is marked failed and a blank call comes back.
  const FakeCall& Last(const char* method) {
    auto calls = context_.CallsOf(method);
    EXPECT_FALSE(calls.empty()) << method;
    static FakeCall none;
    last_ = calls.empty() ? none : calls.back();
    return last_;
  }
  // Fixes all arguments the tests don't vary. Passing corners selects the path with eight
  // coordinate pairs per vertex, and passing null selects the plain rectangle path.
  int Blit(const RECT* destRect, const float* corners, int alpha, ID3D11Texture2D* second = nullptr,
           ID3D11ShaderResourceView* secondView = nullptr) {
    return Graphics_D3D11_BlitTexture(&source_, &sourceView_, nullptr, &dest_, &destView_, destRect, 0, alpha,
                                      nullptr, nullptr, second, secondView, nullptr, corners, nullptr, nullptr, 0);
  }
  // The four vertices written into the common buffer (floats).
  std::vector<float> Written(size_t floats) {
    std::vector<float> out(floats);
    EXPECT_FALSE(context_.unmapped.empty());
    // Reads the buffer unmapped last, at 4 bytes a float. Callers pass four vertices' worth: 24
    // floats for 6 per vertex, 72 for 18 per vertex.
    if (!context_.unmapped.empty()) std::memcpy(out.data(), context_.unmapped.back().data(), floats * 4);
    return out;
  }

  FakeCall last_;
  D3D11ShaderObjects savedShaders_;
  Fake_ID3D11VertexShader copyVertex_, copy8Vertex_, batchVertex_;
  Fake_ID3D11PixelShader copyPixel_, batchPixel_;
  Fake_ID3D11InputLayout copyLayout_, copy8Layout_, batchLayout_;
  Fake_ID3D11Buffer batchBuffer_;
  Fake_ID3D11ShaderResourceView view0_, view1_, sourceView_, secondView_;
  // The destination size decides the clip coordinates: in 640 by 480 the pixel (320, 240) becomes
  // (0, 0).
  SizedTexture source_{64, 32}, dest_{640, 480}, second_{16, 16};
  MipView destView_;
};

TEST_F(BlitTest, FixedObjectsAsDescribed) {
  ASSERT_GE(device_.samplerDescs.size(), 3u);
  // Counted from the end, because the device may have recorded other samplers before the blit made
  // its three.
  size_t n = device_.samplerDescs.size();
  EXPECT_EQ(device_.samplerDescs[n - 3].Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
  EXPECT_EQ(device_.samplerDescs[n - 2].Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  EXPECT_EQ(device_.samplerDescs[n - 1].AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(device_.samplerDescs[n - 3].AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
  const D3D11_BLEND_DESC& alpha = device_.blendDescs.back();
  EXPECT_EQ(alpha.RenderTarget[0].SrcBlendAlpha, D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(alpha.RenderTarget[0].DestBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(alpha.RenderTarget[1].DestBlend, D3D11_BLEND_ZERO);
  EXPECT_EQ(device_.depthDescs.back().DepthEnable, FALSE);
  // A second initialise makes nothing new.
  size_t blends = device_.blendDescs.size();
  EXPECT_EQ(Graphics_D3D11_BlitTexture_Initialize(), 0);
  EXPECT_EQ(device_.blendDescs.size(), blends);
}

TEST_F(BlitTest, NullRectanglesCoverBothTexturesWhole) {
  // The second texture adds its own u and v, which gives each vertex six floats.
  ASSERT_EQ(Blit(nullptr, nullptr, 0, &second_, &secondView_), 0);
  std::vector<float> v = Written(24);
  // Top-left, top-right, bottom-left, bottom-right: clip x, y, u, v, second u, v.
  const float want[24] = {-1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, -1, -1, 0, 1, 0, 1, 1, -1, 1, 1, 1, 1};
  for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(v[i], want[i]) << i;
  EXPECT_EQ(Last("Draw").Args[0], 4);
  // Index 0 is the blit's own call; later calls of the same kind restore the cache's state.
  EXPECT_EQ(Arg<ID3D11InputLayout>(context_.CallsOf("IASetInputLayout")[0], 0), &copyLayout_);
  EXPECT_EQ(Arg<ID3D11VertexShader>(context_.CallsOf("VSSetShader")[0], 0), &copyVertex_);
  EXPECT_EQ(Arg<ID3D11PixelShader>(context_.CallsOf("PSSetShader")[0], 0), &copyPixel_);
  EXPECT_EQ(context_.CallsOf("IASetPrimitiveTopology")[0].Args[0], D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
}

TEST_F(BlitTest, CornersUseTheEightCoordinateShaderAndLayout) {
  // Each corner has 21 floats: the position in 0 and 1, and eight coordinate pairs in 5 to 20.
  // Filling the array with its own indices shows where each output float came from.
  float corners[4 * 21];
  for (int i = 0; i < 4 * 21; ++i) corners[i] = static_cast<float>(i);
  corners[0] = 320, corners[1] = 240;
  ASSERT_EQ(Blit(nullptr, corners, 0), 0);
  EXPECT_EQ(Arg<ID3D11InputLayout>(context_.CallsOf("IASetInputLayout")[0], 0), &copy8Layout_);
  EXPECT_EQ(Arg<ID3D11VertexShader>(context_.CallsOf("VSSetShader")[0], 0), &copy8Vertex_);
  std::vector<float> v = Written(72);
  EXPECT_FLOAT_EQ(v[0], 0.0f);
  EXPECT_FLOAT_EQ(v[1], 0.0f);
  // A written vertex has 18 floats, 2 for the position and 16 for the coordinates. Floats 2 to 4
  // of the corner are skipped, so v[2] is 5.
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(v[2 + k], static_cast<float>(5 + k));
  // The second vertex starts at output float 18 and its corner at input float 21, so v[20] is 26.
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(v[18 + 2 + k], static_cast<float>(21 + 5 + k));
  auto buffers = context_.CallsOf("IASetVertexBuffers");
  ASSERT_FALSE(buffers.empty());
}

TEST_F(BlitTest, AnOutsideRectangleStillPutsEveryStateBack) {
  // Lies wholly to the right of and below the 640 by 480 destination. The blit still returns 0 and
  // must still restore everything.
  const RECT outside{700, 500, 800, 600};
  ASSERT_EQ(Blit(&outside, nullptr, 1), 0);
  const D3D11StateCache& c = D3D11State;
  // The blit's own state, then the cache's again, each as the last call of its kind.
  EXPECT_EQ(Arg<ID3D11BlendState>(context_.CallsOf("OMSetBlendState")[0], 0), D3D11Blit.alphaBlend);
  EXPECT_EQ(Arg<ID3D11VertexShader>(Last("VSSetShader"), 0), c.vertexShader);
  // Comparing with the batch's own fake as well shows that the cache's entry was not replaced by
  // the blit's shader.
  EXPECT_EQ(Arg<ID3D11VertexShader>(Last("VSSetShader"), 0), &batchVertex_);
  EXPECT_EQ(Arg<ID3D11PixelShader>(Last("PSSetShader"), 0), &batchPixel_);
  EXPECT_EQ(Arg<ID3D11InputLayout>(Last("IASetInputLayout"), 0), &batchLayout_);
  EXPECT_EQ(Arg<ID3D11BlendState>(Last("OMSetBlendState"), 0), c.blend);
  EXPECT_EQ(Arg<ID3D11DepthStencilState>(Last("OMSetDepthStencilState"), 0), c.depth);
  EXPECT_EQ(Arg<ID3D11RasterizerState>(Last("RSSetState"), 0), c.raster);
  EXPECT_EQ(Last("IASetPrimitiveTopology").Args[0], c.topology);
  EXPECT_EQ(context_.viewports.back().Width, c.viewport.Width);
  EXPECT_EQ(context_.targetViews.back()[0], c.targetViews[0]);
  EXPECT_EQ(context_.psViews.back()[0], &view0_);
  auto samplers = context_.CallsOf("PSSetSamplers");
  ASSERT_FALSE(samplers.empty());
  EXPECT_EQ(samplers.back().Args[0], 0);
  // A batch submitted now needs no rebinding: the device holds the cache's state.
  Reset();
  // This fixture does not save the global batch by itself, so the test does.
  VertexBatch saved = D3D11Batch;
  D3D11Batch = VertexBatch{};
  D3D11Batch.vertexBuffer = &batchBuffer_;
  Backend.kind = KV_BACKEND_D3D11;
  Backend_Recorder = nullptr;
  D3D11Batch.vertexKind = 1;
  D3D11Batch.topology = 4;
  // Makes vertex kind 1 use the layout and shader the cache already holds. Together with the same
  // buffer and its 28-byte stride, the draw then has nothing to rebind.
  D3D11Backend.standardLayouts[1] = &batchLayout_;
  D3D11Backend.baseVertexShaders[1] = &batchVertex_;
  // Opens the batch with no vertices in it; the second flush submits the six reserved in between.
  Graphics_D3D11_FlushVertexBatch(0, 0);
  ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(0, 4, 6), nullptr);
  Graphics_D3D11_FlushVertexBatch(0, 0);
  EXPECT_EQ(context_.CallsOf("Draw").size(), 1u);
  // The cache leaves out these calls because its entries match. That is only right because the
  // blit gave the device the same objects back, as checked above.
  EXPECT_TRUE(context_.CallsOf("VSSetShader").empty());
  EXPECT_TRUE(context_.CallsOf("IASetInputLayout").empty());
  EXPECT_TRUE(context_.CallsOf("IASetVertexBuffers").empty());
  // Cleared because both entries point into the fixture.
  D3D11Backend.standardLayouts[1] = nullptr;
  D3D11Backend.baseVertexShaders[1] = nullptr;
  D3D11Batch = saved;
}

}  // namespace
}  // namespace d3d11test
