// The Direct3D 9 back end's shapes drawn on the stand-in device and read
// back: the lit pixels equal exactly the sets worked out here from the
// shapes' rules (filled rectangles as half-open ranges, outline frames,
// single pixels, circle outlines by the midpoint walk of the tests).
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "../platform/D3D9Fixture.h"
#include "KvCircleWalk.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

using namespace d3d9test;

namespace {

using Pixel = std::pair<int, int>;

// Draws with the real shape functions on a 64 x 48 render target and compares the pixels that are
// not black with a set computed in the test. SetUp swaps the global state for known values and
// TearDown puts the saved copies back. Shapes gather in a batch, so each check clears, draws, then
// calls Lit(), which submits the batch before it reads the target.
class D3D9ShapePixelTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    savedGraphics_ = new GraphicsSystemState(GraphicsSystem);
    savedInfo_ = D3D9Device;
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    Backend.kind = KV_BACKEND_D3D9;
    GraphicsSystemState& g = GraphicsSystem;
    g.shaderSupport = 0;
    g.lightsChanged = g.materialChanged = g.drawSettingsChanged = 0;
    g.textureTransformSent = 1;
    g.drawBright = 0xFFFFFF;
    g.blendMode = 0;
    g.alphaTestMode = -1;
    g.drawMode = 0;
    g.maxAnisotropy = 1;
    // With a 2D transform on, filled rectangles are not clamped, so the clamped case needs this
    // off.
    g.transform2DOn = 0;
    g.state2DSet = 1;
    g.depth2D = 0.0f;
    // The area is held both as integers and as floats. Both must match the size of the target
    // created below, because the clamped case expects the cut at 64 and 48.
    g.drawArea = RECT{0, 0, 64, 48};
    g.drawAreaF[0] = 0, g.drawAreaF[1] = 0, g.drawAreaF[2] = 64, g.drawAreaF[3] = 48;
    for (int i = 0; i < KV_TEXTURE_STAGES; ++i) g.textureAddressU[i] = g.textureAddressV[i] = D3DTADDRESS_CLAMP;
    D3D9State = D3D9StateCache{};
    // The cache was just zeroed and no longer tells what the device holds. Forcing makes the
    // setters send even values that equal the cached ones.
    D3D9State.forceRefresh = 1;
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    D3D9DrawMore = D3D9DrawExtra{};
    D3D9DrawMore.drawColour = 0xFFFFFFFFu;
    D3D9Device.textureBlendStages = 8;
    D3D9Device.caps.MaxAnisotropy = 1;
    ASSERT_EQ(Graphics_D3D9_VertexBatch_Init(), 0);
    target_ = Target(64, 48, D3DFMT_A8R8G8B8);
    ASSERT_NE(target_, nullptr);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The two states above went straight to the device, past the cache, so the cache is given the
    // same values by hand.
    D3D9State.lighting = 0;
    D3D9State.cullMode = D3DCULL_NONE;
  }
  void TearDown() override {
    Graphics_D3D9_VertexBatch_Release();
    D3D9Batch = D3D9VertexBatch{};
    if (device_ != nullptr) device_->SetRenderTarget(0, nullptr);
    SafeRelease(target_);
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9DrawMore = D3D9DrawExtra{};
    D3D9Device = savedInfo_;
    GraphicsSystem = *savedGraphics_;
    delete savedGraphics_;
    Backend = savedBackend_;
    DirectX = savedObjects_;
    D3D9Test::TearDown();
  }
  void Clear() { device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0); }
  std::set<Pixel> Lit() {
    // Vertices still waiting in the batch would be missing from the pixels read below.
    Graphics_D3D9_FlushVertexBatch(0);
    D3D9State.forceRefresh = 0;
    std::vector<uint32_t> p = Read(target_);
    std::set<Pixel> out;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if ((p[static_cast<size_t>(y * 64 + x)] & 0xFFFFFF) != 0) out.insert({x, y});
    return out;
  }
  // The right and bottom edges are left out: Rect(2, 3, 10, 8) holds 8 x 5 = 40 pixels. It is
  // empty when an end does not exceed its start.
  static std::set<Pixel> Rect(int x0, int y0, int x1, int y1) {
    std::set<Pixel> out;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) out.insert({x, y});
    return out;
  }

  IDirect3DSurface9* target_ = nullptr;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  GraphicsSystemState* savedGraphics_ = nullptr;
  D3D9DeviceInfo savedInfo_{};
};

TEST_F(D3D9ShapePixelTest, RectanglesOutlinesPixelsAndCirclesLightTheirPixels) {
  Clear();
  ASSERT_EQ(D3D9_DrawRectFilled(10, 8, 2, 3, 0xFFFFFF), 0);
  EXPECT_EQ(Lit(), Rect(2, 3, 10, 8)) << "a sorted filled rectangle";
  Clear();
  ASSERT_EQ(D3D9_DrawRectFilled(60, 40, 70, 50, 0xFFFFFF), 0);
  EXPECT_EQ(Lit(), Rect(60, 40, 64, 48)) << "clamped";
  for (int t = 1; t <= 3; ++t) {
    Clear();
    ASSERT_EQ(D3D9_DrawRectOutline(20, 16, 4, 6, 0xFFFFFF, t), 0);
    // The frame straddles the rectangle's edge. Thickness 3 gives out 1 and in 2: the outer block
    // runs from (3, 5) to (21, 17), and the hole from (6, 8) to (18, 14) is erased from it.
    const int out = (t - 1) / 2, in = t - out;
    std::set<Pixel> want = Rect(4 - out, 6 - out, 20 + out, 16 + out);
    for (const Pixel& p : Rect(4 + in, 6 + in, 20 - in, 16 - in)) want.erase(p);
    EXPECT_EQ(Lit(), want) << "outline thickness " << t;
  }
  Clear();
  ASSERT_EQ(D3D9_DrawPixel(7, 9, 0xFFFFFF), 0);
  ASSERT_EQ(D3D9_DrawPixel(0, 0, 0xFFFFFF), 0);
  EXPECT_EQ(Lit(), (std::set<Pixel>{{7, 9}, {0, 0}}));
  for (int r : {1, 4, 9}) {
    Clear();
    // The zeros ask for an outline rather than a filled circle, with neither the x nor the y
    // adjustment.
    ASSERT_EQ(D3D9_DrawCircle(30, 24, r, 0xFFFFFF, 0, 0, 0), 0);
    const std::set<Pixel> want = kvtest::CircleWalkPoints(30, 24, r);
    EXPECT_EQ(Lit(), want) << "circle radius " << r;
  }
}

}  // namespace
