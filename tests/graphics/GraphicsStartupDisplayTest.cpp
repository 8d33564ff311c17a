// The graphics core inside the library's start-up on a real X display (Xvfb
// in scripts/test, 1920 x 1080): the back-end choice takes Direct3D 11 where
// its device opens and the software renderer with hardware turned off; the
// start-up's target selections leave the camera reset for the screen; the
// monitor list reads the X screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"

namespace {

class GraphicsStartupDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvgraphicsstartup");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }
  std::string Log() const {
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(GraphicsStartupDisplay, ChoosesDirect3D11WhereItsDeviceOpens) {
  ASSERT_EQ(LibraryStartup(), 0);
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(g.initialised, 1);
  EXPECT_EQ(Backend.kind, KV_BACKEND_D3D11);
  EXPECT_EQ(g.hardwareRendering, 1);
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_11);
  EXPECT_FALSE(MemImg_IsValid(&g.softwareScreen)) << "the device keeps the back screen";
  EXPECT_NE(DirectX.Device11, nullptr);
  std::string log = Log();
  EXPECT_NE(log.find("使用する機能レベル:D3D_FEATURE_LEVEL_11_0"), std::string::npos) << log;
  EXPECT_EQ(log.find("d3d9.dll"), std::string::npos) << "Direct3D 9 is not tried";
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(DirectX.Device11, nullptr);
}

TEST_F(GraphicsStartupDisplay, ChoosesTheSoftwareBackEndWithHardwareOff) {
  ASSERT_EQ(SetHardwareAcceleration(0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(g.initialised, 1);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  EXPECT_EQ(g.hardwareRendering, 0);
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_NONE);
  EXPECT_TRUE(MemImg_IsValid(&g.softwareScreen));
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_FRONT_SCREEN);
  std::string log = Log();
  EXPECT_EQ(log.find("D3D_FEATURE_LEVEL"), std::string::npos) << "no device is tried\n" << log;
  EXPECT_EQ(DirectX.Device11, nullptr);

  // The selections of the back and the front screen at the end of start-up
  // reset camera and projection for the 640 x 480 screen.
  float d = 240.0f / 0.57735026f;
  EXPECT_DOUBLE_EQ(g.camera.eye.x, 320.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.y, 240.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.z, -(double)d);
  EXPECT_DOUBLE_EQ(g.camera.target.z, (double)(1.0f - d));
  EXPECT_DOUBLE_EQ(g.camera.up.y, 1.0);
  EXPECT_DOUBLE_EQ(g.projNear, (double)(d * 0.1f));
  EXPECT_DOUBLE_EQ(g.projFar, (double)(d + 20000.0f));
  EXPECT_DOUBLE_EQ(g.fieldOfView, 1.0471975803375244);
  RECT area;
  GetClipRect(&area);
  EXPECT_EQ(area.right, 640);
  EXPECT_EQ(area.bottom, 480);

  // Settings that only start-up reads are refused while the library runs.
  EXPECT_EQ(ChooseD3DApiLevel(3), -1);
  EXPECT_EQ(AllowDirect3D11(1), -1);
  EXPECT_EQ(SetHardwareAcceleration(1), -1);
  EXPECT_EQ(Backend_SetD3D9HardwareVertexProcessing(1), -1);
  EXPECT_EQ(Backend_GetRefreshRate(), 60);

  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(GraphicsSystem.initialised, 0);
  EXPECT_EQ(GraphicsSystem.monitors, nullptr);
}

TEST_F(GraphicsStartupDisplay, MonitorListReadsTheXScreen) {
  ASSERT_EQ(GetMonitorCount(), 1);
  int left, top, width, height, primary, rate;
  ASSERT_EQ(GetMonitorDetails(0, &left, &top, &width, &height, &primary, &rate), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(primary, 1);
  const MonitorDesc& m = GraphicsSystem.monitors[0];
  EXPECT_EQ(m.colorBits, 32);  // a 24-bit X visual reads as 32 bits per pixel
  EXPECT_EQ(m.desktopWidth, 1920);
  bool desktopListed = false;
  for (int i = 0; i < GetMonitorDisplayModeCount(0); i++) {
    DisplayMode mode;
    GetMonitorDisplayMode(&mode, i, 0);
    desktopListed |= mode.width == 1920 && mode.height == 1080 && mode.colorBits == 32;
  }
  EXPECT_TRUE(desktopListed);
  int maxWidth = 0, maxHeight = 0;
  EXPECT_EQ(GetMonitorMaxResolution(&maxWidth, &maxHeight, 0), 0);
  EXPECT_GE(maxWidth, 1920);
  EXPECT_GE(maxHeight, 1080);
  EXPECT_EQ(SelectDisplay(-1), 0);  // the cursor is on the only monitor
  EXPECT_EQ(GraphicsSystem.displayIndex, 0);
  Graphics_FreeMonitorList();
  GraphicsSystem.displayIndexSet = 0;
}

}  // namespace
