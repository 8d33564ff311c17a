// The 3D scene with its 2D overlay run by the library on the software back
// end in a window on a real X display (Xvfb in scripts/test), read back with
// xwd: the software renderer draws no 3D geometry, so every 3D call returns
// 0 and the window shows the black clear with only the overlay's rectangles.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Draw3DScene.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

class SceneDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvscene3d");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    SetScreenMode(scene3d::kWidth, scene3d::kHeight, 32, 0);
    SetHardwareAcceleration(0);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(SceneDisplay, SoftwareBackEndShowsOnlyTheOverlay) {
  ASSERT_EQ(LibraryStartup(), 0);
  std::vector<uint8_t> rows(32 * 32 * 3, 0xC0);
  const int graph = CreateGraphFromRgbData(32, 32, 0, rows.data(), nullptr, -1);
  ASSERT_GE(graph, 0);
  DrawFilledRectangle(0, 0, scene3d::kWidth, scene3d::kHeight, MakeScreenColor(0, 0, 0));
  const std::vector<int> results = scene3d::DrawScene(graph);
  for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(0, results[i]) << "3D call " << i;
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  int wrong = 0;
  for (int y = 0; y < scene3d::kHeight; y++)
    for (int x = 0; x < scene3d::kWidth; x++) {
      uint32_t want = 0;
      for (const scene3d::OverlayRect& r : scene3d::kOverlay)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
          want = static_cast<uint32_t>(r.red) << 16 | static_cast<uint32_t>(r.green) << 8 | r.blue;
      const uint32_t got = dump.Rgb(origin.x + x, origin.y + y);
      if (got != want && ++wrong <= 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got << " not " << want;
    }
  EXPECT_EQ(0, wrong);
}

}  // namespace
