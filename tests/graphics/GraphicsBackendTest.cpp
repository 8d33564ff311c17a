// The back-end layer without a device: the dispatch with no back end, the
// failed start-up on the software path, the display-mode change's refusals,
// the live-object counts, the monitor list and the blend-image settings.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "GraphicsLogScope.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

// The kinds registered during start-up. The failed start-up test walks this array to prove that
// none of them outlives the failure, so a kind added to start-up belongs here too.
const int GraphicsKinds[] = {KV_HANDLE_KIND_GRAPH,        KV_HANDLE_KIND_SHADER,
                             KV_HANDLE_KIND_SHADERCONSTANTBUFFER, KV_HANDLE_KIND_VERTEXBUFFER,
                             KV_HANDLE_KIND_INDEXBUFFER,  KV_HANDLE_KIND_SHADOWMAP};

// Base for tests that may write to the log. The scope is a member, so it is built before SetUp and
// destroyed after TearDown; log lines from starting and ending the graphics system both land in
// its directory.
class LoggedTest : public ::testing::Test {
 protected:
  graphicstest::LogScope log_;
};

class BackendTest : public LoggedTest {
 protected:
  // Puts both global records back to their defaults, so nothing set by an earlier test carries
  // over. Window mode is chosen because a full-screen start would also try to change the display
  // mode, which only the failed start-up test wants. The DirectX record is not reset here.
  void SetUp() override {
    GraphicsSystem = GraphicsSystemState{};
    Backend = BackendSettings{};
    WindowSystemState.windowMode = 1;
  }
  // The order matters: ending the system and freeing the monitor list both work from the record,
  // so it is cleared last. Clearing it first would lose the list pointer and the initialised flag.
  // Ending is also fine for a test that never started the system, since it then just returns 0.
  void TearDown() override {
    Graphics_EndSystem();
    Graphics_FreeMonitorList();
    GraphicsSystem = GraphicsSystemState{};
    WindowSystemState.windowMode = 0;
  }
};

TEST_F(BackendTest, DispatchWithoutBackEndDoesNothing) {
  ASSERT_EQ(Graphics_StartSystem(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  EXPECT_EQ(Backend_DrawLine(0, 0, 10, 10, 0xFFFFFFFFu), 0);
  EXPECT_EQ(Backend_HasDevice(), 0);
  EXPECT_EQ(Backend_GetScreenColorFormat(), nullptr);
  EXPECT_EQ(Backend_GetConstantBufferMemory(nullptr), nullptr);
  EXPECT_EQ(Backend_DrawLine3D(Vector3F{0, 0, 0}, Vector3F{1, 1, 1}, 0, 1, nullptr), 0);
  FloatColor colour{1, 2, 3, 4};
  // The call hands back the pointer it was given and overwrites all four channels with -1. The
  // colour starts as 1, 2, 3, 4 so that a channel left unwritten would show.
  EXPECT_EQ(Backend_GetPixelF(&colour, 0, 0), &colour);
  EXPECT_EQ(colour.red, -1.0f);
  EXPECT_EQ(colour.green, -1.0f);
  EXPECT_EQ(colour.blue, -1.0f);
  EXPECT_EQ(colour.alpha, -1.0f);
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_NONE);
  EXPECT_EQ(Backend_GetD3D11FeatureLevel(), -1);
  EXPECT_EQ(Backend_GetD3D11Device(), nullptr);
  EXPECT_EQ(Backend_GetD3D9Device(), nullptr);
  // Empty rectangles are refused before anything else.
  RECT empty{5, 5, 5, 10}, full{0, 0, 10, 10};
  // The empty rectangle is five high but has left and right both at 5, so its width is zero. It is
  // tried in each of the two rectangle arguments, with a valid one in the other.
  EXPECT_EQ(Backend_BlitBackScreenToWindow(nullptr, &empty, &full), -1);
  EXPECT_EQ(Backend_BlitBackScreenToWindow(nullptr, &full, &empty), -1);
  EXPECT_EQ(Backend_SetD3D9HardwareVertexProcessing(1), -1);  // only before start-up
  EXPECT_EQ(Backend_SetDepthBufferMode(-1, -1, 24), 0);
  EXPECT_EQ(Backend_FlushVertices(0), 0);
}

// A display mode that the display does not offer makes the software path's
// start fail; the six handle kinds registered before it must go again.
TEST_F(BackendTest, FailedStartUpTerminatesItsHandleKinds) {
  WindowSystemState.windowMode = 0;
  GraphicsSystem.requestedFullScreenMode = GraphicsSystem.actualFullScreenMode = 7;  // keeps the mode below
  GraphicsSystem.screenWidth = 123;
  GraphicsSystem.screenHeight = 77;
  GraphicsSystem.colorBitDepth = 32;
  GraphicsSystem.fullScreenDisplayMode = DisplayMode{123, 77, 32, 0};
  EXPECT_EQ(Graphics_StartSystem(), -1);
  EXPECT_EQ(GraphicsSystem.initialised, 0);
  // This code tells a mode the display does not offer from a mode of unsupported depth, which
  // leaves 0x01020003 instead.
  EXPECT_EQ(LibraryState.lastErrorCode, 0x01020004);
  EXPECT_EQ(Backend.displayChanged, 0);
  // Terminating a kind that is not registered answers -1, so the call serves as a probe for
  // leftovers.
  for (int kind : GraphicsKinds) EXPECT_EQ(TermHandleKind(kind), -1) << "kind " << kind << " left registered";
  // The same set-up in window mode starts, with all six kinds registered.
  WindowSystemState.windowMode = 1;
  // The record is not reset in between, so this also shows that a failed start leaves a state from
  // which the next start can succeed.
  ASSERT_EQ(Graphics_StartSystem(), 0);
  EXPECT_EQ(GetHandleMax(KV_HANDLE_KIND_GRAPH), 262144);
  EXPECT_EQ(GetHandleMax(KV_HANDLE_KIND_SHADOWMAP), 8192);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
}

TEST_F(BackendTest, DisplayModeOfAnUnsupportedDepthIsRefused) {
  GraphicsSystem.requestedFullScreenMode = GraphicsSystem.actualFullScreenMode = 7;  // keeps the mode below
  GraphicsSystem.fullScreenDisplayMode = DisplayMode{640, 480, 24, 60};
  EXPECT_EQ(ChangeDisplayMode(), -1);
  EXPECT_EQ(LibraryState.lastErrorCode, 0x01020003);
  // The refusal comes before any black clearing is counted, so the counter keeps its reset value.
  EXPECT_EQ(Backend.blackClearCount, 0);
}

TEST_F(BackendTest, StartUpWithout3DOpensNoDeviceModule) {
  // The level has to be chosen before start-up, because start-up is what reads it. Level 0 rules
  // out 3D altogether.
  ASSERT_EQ(ChooseD3DApiLevel(0), 0);
  ASSERT_EQ(Graphics_StartSystem(), 0);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  // Null module handles show that the libraries were not even loaded, as opposed to loaded and
  // then failing to give a device. SetUp leaves these handles alone, so earlier tests must have
  // closed what they opened.
  EXPECT_EQ(DirectX.D3D11Module, nullptr);
  EXPECT_EQ(DirectX.DxgiModule, nullptr);
  EXPECT_EQ(DirectX.D3D9Module, nullptr);
  EXPECT_EQ(ChooseD3DApiLevel(-1), -1);
}

TEST_F(LoggedTest, LiveCountsRiseOnlyOnExactSuccess) {
  // The loop below counts a texture that was never created. The whole record is copied here and
  // put back afterwards so that the false count does not leak into later checks.
  DirectXObjects saved = DirectX;
  // Only a result of exactly 0 counts. The result 1 is not negative, so the SUCCEEDED macro would
  // accept it, yet it must add nothing.
  struct { HRESULT result; int added; } cases[] = {{0, 1}, {1, 0}, {(HRESULT)0x80004005, 0}};
  for (auto c : cases) {
    // Read again for each case, because the first case has already raised the count by one.
    int before = DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D];
    D3D11_CountCreated(KV_D3D11_TEXTURE2D, c.result);
    EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D], before + c.added) << c.result;
  }
  DirectX = saved;
  // The Direct3D 9 opening loads d3d9.dll and makes its object; closing
  // leaves nothing open (the Direct3D 11 opening is tested in tests/d3d11).
  EXPECT_EQ(D3D11Dev_Open(), -1) << "no device without d3d11.dll loaded";
  EXPECT_EQ(D3D9_OpenDll(), 0);
  EXPECT_EQ(D3D9Obj_Open(), 0);
  EXPECT_EQ(D3D9Obj_Exists(), 1);
  // The object goes before its module: releasing it runs code inside the DLL, which must still be
  // loaded.
  EXPECT_EQ(D3D9Obj_Close(), 0);
  EXPECT_EQ(D3D9_CloseDll(), 0);
  EXPECT_EQ(DirectX.MeasuredVBlankInterval, -1);
  EXPECT_EQ(DXGIFac_Exists(), 0);
  EXPECT_EQ(D3D9Obj_Exists(), 0);
}

TEST_F(BackendTest, MonitorList) {
  // The graphics system is not started here; asking for the count is enough to build the list.
  int count = GetMonitorCount();
  ASSERT_GE(count, 1);
  ASSERT_NE(GraphicsSystem.monitors, nullptr);
  int primaries = 0;
  for (int i = 0; i < count; i++) {
    // The -7 marks outputs that were not written: it fails the checks for a positive width and
    // height, and would throw off the sum of primaries.
    int left = -7, top = -7, width = -7, height = -7, primary = -7, rate = -7;
    ASSERT_EQ(GetMonitorDetails(i, &left, &top, &width, &height, &primary, &rate), 0);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    primaries += primary;
    const MonitorDesc& m = GraphicsSystem.monitors[i];
    EXPECT_EQ(width, m.right - m.left);
    // Declared inside the loop because a mode may appear once per monitor; only a repeat on the
    // same monitor is an error.
    std::set<std::tuple<int, int, int, int>> seen;
    for (int k = 0; k < GetMonitorDisplayModeCount(i); k++) {
      DisplayMode mode;
      ASSERT_EQ(GetMonitorDisplayMode(&mode, k, i), 0);
      EXPECT_GT(mode.colorBits, 15);
      EXPECT_TRUE(seen.insert({mode.width, mode.height, mode.colorBits, mode.refreshRate}).second) << "listed twice";
    }
  }
  EXPECT_EQ(primaries, 1);
  // An index equal to the count is outside the list and writes nothing.
  int untouched = 1234;
  EXPECT_EQ(GetMonitorDetails(count, &untouched, &untouched, &untouched, &untouched, &untouched, &untouched), -1);
  EXPECT_EQ(untouched, 1234);
  // This query treats failure differently from GetMonitorDetails: it sets every field to -1 rather
  // than leaving the caller's values alone.
  DisplayMode mode{1, 2, 3, 4};
  EXPECT_EQ(GetMonitorDisplayMode(&mode, 0, count), -1);
  EXPECT_EQ(mode.width, -1);
  EXPECT_EQ(mode.height, -1);
  EXPECT_EQ(mode.colorBits, -1);
  EXPECT_EQ(mode.refreshRate, -1);
  EXPECT_EQ(GetMonitorDisplayModeCount(-1), -1);
  EXPECT_EQ(SelectDisplay(count), -1);
  EXPECT_EQ(GraphicsSystem.displayIndexSet, 0);
  EXPECT_EQ(SelectDisplay(count - 1), 0);
  EXPECT_EQ(GraphicsSystem.displayIndexSet, 1);
  EXPECT_EQ(GraphicsSystem.displayIndex, count - 1);
  // Refers straight into the monitor list, so it must not be used after the shut-down below has
  // freed that list.
  const MonitorDesc& first = GraphicsSystem.monitors[0];
  // With a monitor at 0, 0 the inside rectangle is the single pixel from 1, 1 to 2, 2. The outside
  // one lies far beyond the desktop and must match no monitor, not the nearest.
  RECT inside{first.left + 1, first.top + 1, first.left + 2, first.top + 2}, outside{-100000, -100000, -99990, -99990};
  EXPECT_EQ(Graphics_FindMonitorForRect(&inside), first.monitor);
  EXPECT_EQ(Graphics_FindMonitorForRect(&outside), nullptr);
  // The back end's shut-down frees the list; the next query builds it again.
  Backend_ShutDown();
  EXPECT_EQ(GraphicsSystem.monitors, nullptr);
  EXPECT_EQ(GetMonitorCount(), count);
}

TEST_F(BackendTest, BlendImageSettingsRefuseBadKindsAndGraphs) {
  ASSERT_EQ(Graphics_StartSystem(), 0);
  EXPECT_EQ(SetBlendImageParam(-1, 3, 0, 0), -1);
  EXPECT_EQ(SetBlendImageParam(12345, 0, 10, 0), -1);  // not a graph
  EXPECT_EQ(GraphicsSystem.blendGraph, -1);
  EXPECT_EQ(SetBlendImage(0, 300, -4), 0);  // no graph: no blend image, values untouched
  EXPECT_EQ(GraphicsSystem.blendGraph, -1);
  EXPECT_EQ(GraphicsSystem.softwareBlendGraph, nullptr);
  // A bare handle with no image behind it is enough, since the setting only needs a valid graph
  // handle.
  int graph = NewHandle(KV_HANDLE_KIND_GRAPH, 0, -1);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(SetBlendImage(graph, 300, -4), 0);
  EXPECT_EQ(GraphicsSystem.blendGraph, graph);
  // The 300 was limited to 255 and the border size of -4 to 0. The earlier call with the same
  // values had no graph.
  EXPECT_EQ(GraphicsSystem.blendGraphBorderParam, 255);
  EXPECT_EQ(GraphicsSystem.blendGraphBorderSize, 0);
}

TEST_F(BackendTest, ColourKeyReachesTheImageLoader) {
  ASSERT_EQ(Graphics_StartSystem(), 0);
  EXPECT_EQ(GetCreateColorKey(), 1);
  // The image loader keeps its own copy of the setting, so the setter has to write both places.
  EXPECT_EQ(ImageLoadGlobals.useTransColor, 1);
  SetCreateColorKey(0);
  EXPECT_EQ(GetCreateColorKeyEx(), 0);
  EXPECT_EQ(ImageLoadGlobals.useTransColor, 0);
  // The loader's record is not reset by the fixture, so the default is put back by hand for later
  // tests.
  SetCreateColorKey(1);
  SetHeightFogRgb(0x1FF, 2, 3);
  int r, g, b;
  GetHeightFogRgb(&r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
}

}  // namespace
