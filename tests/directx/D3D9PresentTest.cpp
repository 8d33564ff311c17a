// Presenting the Direct3D 9 screen against fake device and swap chain: the
// rectangles handed to Present, the sub back buffer's transfer and its
// failure, and no present while the window is minimised.
#include <gtest/gtest.h>

#include "../graphics/GraphicsLogScope.h"
#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvWindow.h"

namespace {

// Drives D3D9Dev_PresentFrame and D3D9Dev_CopyToWindow through global state and reads back what
// reached the swap chain. The swap chain type copies the rectangles of each Present by value, so a
// test can compare them after the caller's own rectangles are gone. The fixture saves the globals,
// points DirectX at its fakes and sets a 320 x 200 screen in a window with scale 2; TearDown puts
// the globals back. Each test then changes a few fields, or forces a method's result by its name
// through Results, and checks both the return value and the number of recorded presents.
struct RecordingSwapChain : Fake_IDirect3DSwapChain9 {
  std::vector<RECT> sources, dests;
  HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty,
                                    DWORD flags) override {
    // The base call's own result is dropped; the value returned comes from ResultOf, which lets a
    // test make Present fail after the rectangles have been recorded.
    Fake_IDirect3DSwapChain9::Present(source, dest, window, dirty, flags);
    // A null rectangle is stored as four times -1, so both vectors grow by one entry per call and
    // index n in each belongs to the same present.
    sources.push_back(source ? *source : RECT{-1, -1, -1, -1});
    dests.push_back(dest ? *dest : RECT{-1, -1, -1, -1});
    return ResultOf("Present");
  }
};

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class D3D9PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedObjects_ = DirectX;
    savedPresent_ = D3D9Present;
    // The order here is the index order TearDown uses to write the fields back, so a new field has
    // to be added at the same place in both.
    savedWindow_ = {WindowSystemState.windowMode, WindowSystemState.minimized, WindowSystemState.maximized,
                    WindowSystemState.layeredWindow, WindowSystemState.transparentColorWindow};
    savedScale_[0] = WindowSystemState.scale[0];
    savedScale_[1] = WindowSystemState.scale[1];
    GraphicsSystemState& g = GraphicsSystem;
    savedGraphics_ = {g.screenWidth, g.screenHeight, g.drawSizeWidth, g.drawSizeHeight, g.lowResolutionEmulation,
                      g.graphDisplayAreaSet};
    // Starting from empty structures leaves the sub back buffer and back buffer null, so a plain
    // test presents without a transfer unless it sets them itself.
    DirectX = DirectXObjects{};
    D3D9Present = D3D9PresentState{};
    // The globals hold plain pointers to fixture members, which is why TearDown must replace them
    // before the fixture is destroyed.
    DirectX.Device9 = &device_;
    DirectX.SwapChain9 = &swapChain_;
    WindowSystemState.windowMode = 1;
    WindowSystemState.minimized = 0;
    WindowSystemState.maximized = 0;
    WindowSystemState.layeredWindow = 0;
    WindowSystemState.transparentColorWindow = 0;
    // With scale 2 a source and its destination differ in size: 320 x 200 becomes 640 x 400, so
    // swapped arguments or a forgotten scale show up.
    WindowSystemState.scale[0] = 2.0;
    WindowSystemState.scale[1] = 2.0;
    g.screenWidth = g.drawSizeWidth = 320;
    g.screenHeight = g.drawSizeHeight = 200;
    g.lowResolutionEmulation = 0;
    g.graphDisplayAreaSet = 0;
  }
  void TearDown() override {
    DirectX = savedObjects_;
    D3D9Present = savedPresent_;
    WindowSystemState.windowMode = savedWindow_[0];
    WindowSystemState.minimized = savedWindow_[1];
    WindowSystemState.maximized = savedWindow_[2];
    WindowSystemState.layeredWindow = savedWindow_[3];
    WindowSystemState.transparentColorWindow = savedWindow_[4];
    WindowSystemState.scale[0] = savedScale_[0];
    WindowSystemState.scale[1] = savedScale_[1];
    GraphicsSystemState& g = GraphicsSystem;
    g.screenWidth = savedGraphics_[0];
    g.screenHeight = savedGraphics_[1];
    g.drawSizeWidth = savedGraphics_[2];
    g.drawSizeHeight = savedGraphics_[3];
    g.lowResolutionEmulation = savedGraphics_[4];
    g.graphDisplayAreaSet = savedGraphics_[5];
  }
  graphicstest::LogScope log_;
  DirectXObjects savedObjects_;
  D3D9PresentState savedPresent_;
  std::array<int, 5> savedWindow_{};
  double savedScale_[2]{};
  std::array<int32_t, 6> savedGraphics_{};
  Fake_IDirect3DDevice9Ex device_;
  RecordingSwapChain swapChain_;
  Fake_IDirect3DSurface9 subBackBuffer_, backBuffer_;
};

TEST_F(D3D9PresentTest, AWindowGetsTheScreenScaledByTheWindowScale) {
  ASSERT_EQ(D3D9Dev_PresentFrame(), 0);
  ASSERT_EQ(swapChain_.dests.size(), 1u);
  EXPECT_TRUE(Same(swapChain_.sources[0], RECT{0, 0, 320, 200}));
  EXPECT_TRUE(Same(swapChain_.dests[0], RECT{0, 0, 640, 400}));

  // The 320 x 240 emulation shows that part at 640 x 480 times the scale.
  GraphicsSystem.lowResolutionEmulation = 1;
  ASSERT_EQ(D3D9Dev_PresentFrame(), 0);
  // Index 1 is this test's second present. The source is 240 high although the screen was set to
  // 200, and 640 x 480 times scale 2 gives 1280 x 960.
  EXPECT_TRUE(Same(swapChain_.sources[1], RECT{0, 0, 320, 240}));
  EXPECT_TRUE(Same(swapChain_.dests[1], RECT{0, 0, 1280, 960}));
}

TEST_F(D3D9PresentTest, TheSubBackBufferIsStretchedOntoTheBackBufferFirst) {
  D3D9Present.subBackBuffer = &subBackBuffer_;
  D3D9Present.backBuffer = &backBuffer_;
  // An open scene has to be closed before the transfer and the present; the test expects exactly
  // one EndScene and the flag cleared.
  D3D9Present.sceneOpen = 1;
  ASSERT_EQ(D3D9Dev_PresentFrame(), 0);
  EXPECT_EQ(device_.CallsOf("EndScene").size(), 1u);
  EXPECT_EQ(D3D9Present.sceneOpen, 0);
  auto stretches = device_.CallsOf("StretchRect");
  ASSERT_EQ(stretches.size(), 1u);
  // The fake keeps its arguments as doubles, so the surface pointer is converted the same way
  // before comparing. Argument 0 of StretchRect is the source surface and argument 4 the filter.
  EXPECT_EQ(stretches[0].Args[0], static_cast<double>(reinterpret_cast<uintptr_t>(&subBackBuffer_)));
  EXPECT_EQ(stretches[0].Args[4], D3DTEXF_NONE);
  EXPECT_EQ(swapChain_.dests.size(), 1u);

  // A failed transfer presents nothing.
  device_.Results["StretchRect"] = D3DERR_INVALIDCALL;
  EXPECT_EQ(D3D9Dev_PresentFrame(), -1);
  // The count is still 1 from the successful frame above, which shows that the second call stopped
  // before Present.
  EXPECT_EQ(swapChain_.dests.size(), 1u);

  // A display area outside the screen leaves nothing to show.
  device_.Results["StretchRect"] = S_OK;
  GraphicsSystem.graphDisplayAreaSet = 1;
  // The fixture saves the flag graphDisplayAreaSet but not the rectangle, so this test keeps and
  // restores the rectangle itself.
  RECT savedArea = GraphicsSystem.graphDisplayArea;
  // The area starts at x = 400 while the screen ends at 320, so the two have no overlap.
  // StretchRect succeeds again here, so the -1 comes from the area alone.
  GraphicsSystem.graphDisplayArea = RECT{400, 0, 500, 100};
  EXPECT_EQ(D3D9Dev_PresentFrame(), -1);
  GraphicsSystem.graphDisplayArea = savedArea;
}

TEST_F(D3D9PresentTest, NothingIsPresentedWhileMinimisedOrWithoutSwapChain) {
  WindowSystemState.minimized = 1;
  // A minimised window counts as success with nothing to do, hence 0 and not -1.
  EXPECT_EQ(D3D9Dev_PresentFrame(), 0);
  EXPECT_TRUE(swapChain_.dests.empty());
  WindowSystemState.minimized = 0;
  swapChain_.Results["Present"] = D3DERR_DEVICELOST;
  EXPECT_EQ(D3D9Dev_PresentFrame(), -1);
  DirectX.SwapChain9 = nullptr;
  // Without a swap chain the frame call still returns 0, while the copy below reports -1 for the
  // same state.
  EXPECT_EQ(D3D9Dev_PresentFrame(), 0);
  RECT source{0, 0, 10, 10}, dest{5, 5, 15, 15};
  EXPECT_EQ(D3D9Dev_CopyToWindow(nullptr, &source, &dest), -1);
}

TEST_F(D3D9PresentTest, CopyToWindowPresentsTheGivenRectangles) {
  RECT source{1, 2, 30, 40}, dest{5, 6, 70, 80};
  // The fixture's scale of 2 is still set, yet the destination must arrive as 5, 6, 70, 80: this
  // call passes rectangles on unscaled.
  EXPECT_EQ(D3D9Dev_CopyToWindow(nullptr, &source, &dest), 0);
  ASSERT_EQ(swapChain_.dests.size(), 1u);
  EXPECT_TRUE(Same(swapChain_.sources[0], source));
  EXPECT_TRUE(Same(swapChain_.dests[0], dest));
}

}  // namespace
