// A PNG made by ImageMagick, loaded as a graph by the running library on a
// real X display (Xvfb in scripts/test), drawn onto the software screen by
// the software renderer and presented: the X server's screen, read back with
// xwd, shows the image's pixels at their place in the window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "GraphLoadTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

using namespace graphload;

namespace {

class GraphPresentDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvgraphpresent");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    // A 32-bit screen, so the presented pixels keep the image's exact colours.
    GraphicsSystem.colorBitDepth = 32;
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(GraphPresentDisplay, LoadedPngReachesTheWindow) {
  ASSERT_EQ(LibraryStartup(), 0);
  const int graph = LoadGraphFile(Fixture("grid.png").c_str(), 0);
  ASSERT_GE(graph, 0);
  GraphHandleData* data = Graph_Lookup(graph, 0);
  ASSERT_NE(data, nullptr);
  ASSERT_FALSE(Graph_IsHardware(data)) << "no Direct3D here: the graph is the software renderer's";

  constexpr int kX = 100, kY = 60;
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  ASSERT_TRUE(MemImg_IsValid(screen));
  MemImg_FillRaw(screen, nullptr, 0);
  MemImg_BlitImage(screen, &data->memImg, kX, kY, 0, nullptr);
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();

  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  for (int y : {0, 15, 16, 31})
    for (int x : {0, 7, 8, 15, 16, 33, 63})
      EXPECT_EQ(dump.Rgb(origin.x + kX + x, origin.y + kY + y), GridAt(x, y)) << x << "," << y;
  // Around the image the cleared screen shows.
  for (POINT p : {POINT{kX - 1, kY}, POINT{kX + 64, kY + 5}, POINT{kX, kY - 1}, POINT{kX + 10, kY + 32}})
    EXPECT_EQ(dump.Rgb(origin.x + p.x, origin.y + p.y), 0u) << p.x << "," << p.y;
}

}  // namespace
