// The 2D shape calls drawn by the running library on the software back end
// into its back screen and presented on a real X display (Xvfb in
// scripts/test): the X server's screen, read back with xwd, equals the same
// calls drawn into an offscreen render-target graph. The capture is kept as
// a PNG (converted by ImageMagick).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

constexpr int kW = 200, kH = 150;

void DrawScene() {
  SetBlending(0, 255);
  DrawFilledRectangle(0, 0, kW, kH, MakeScreenColor(20, 30, 60));
  DrawRectangle(8, 8, 70, 50, MakeScreenColor(230, 160, 40), 1, 1);
  DrawRectangle(60, 30, 120, 80, MakeScreenColor(255, 255, 255), 0, 4);
  SetBlending(1, 128);
  DrawFilledRectangle(40, 20, 100, 70, MakeScreenColor(40, 140, 250));
  SetBlending(2, 200);
  DrawLineSegment(4, 140, 190, 90, MakeScreenColor(0, 255, 80), 1);
  DrawLineSegment(150, 10, 150, 60, MakeScreenColor(255, 80, 80), 5);
  const LineRecord lines[2] = {{130, 70, 190, 75, static_cast<int32_t>(MakeScreenColor(255, 255, 0)), 0},
                               {130, 80, 130, 120, static_cast<int32_t>(MakeScreenColor(0, 255, 255)), 0}};
  DrawLineBatch(lines, 2);
  SetBlending(0, 255);
  SetBrightness(255, 200, 200);
  DrawCircleShape(40, 105, 25, MakeScreenColor(255, 255, 255), 1, 1);
  SetBrightness(255, 255, 255);
  DrawCircleShape(40, 105, 32, MakeScreenColor(255, 0, 255), 0, 1);
  DrawCircleShape(165, 115, 20, MakeScreenColor(120, 255, 120), 0, 5);
  SetBlending(3, 255);
  DrawEllipseShape(100, 110, 30, 12, MakeScreenColor(60, 60, 60), 1, 1);
  SetBlending(0, 255);
  DrawEllipseShape(100, 110, 14, 28, MakeScreenColor(255, 255, 0), 0, 1);
  DrawEllipseShape(100, 40, 40, 16, MakeScreenColor(200, 100, 255), 0, 3);
  DrawEllipseInRect(176, 20, 196, 34, MakeScreenColor(255, 128, 0), 1);
  for (int i = 0; i < 20; i++) DrawPoint(5 + i * 9, 146, MakeScreenColor(255, 12 * i, 0));
  const PointRecord points[3] = {{1, 1, static_cast<int32_t>(MakeScreenColor(255, 255, 255)), 0},
                                 {2, 1, static_cast<int32_t>(MakeScreenColor(0, 255, 0)), 0},
                                 {3, 1, static_cast<int32_t>(MakeScreenColor(0, 0, 255)), 0}};
  DrawPointBatch(points, 3);
}

class ShapeCallDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvshapecalls");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    GraphicsSystem.colorBitDepth = 32;  // exact colours on the screen
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(ShapeCallDisplay, ShapesReachTheWindowAsInAnOffscreenTarget) {
  ASSERT_EQ(LibraryStartup(), 0);
  const int target = CreateRenderTargetGraph(kW, kH, 0);
  ASSERT_GE(target, 0);
  ASSERT_EQ(0, SelectRenderTarget(target));
  DrawScene();
  GraphHandleData* data = Graph_Lookup(target, 0);
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(MemImg_IsValid(&data->memImg));

  ASSERT_EQ(0, SelectRenderTarget(-2));
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  DrawScene();
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";

  std::string ppm = temp_->Path() + "/shapes.ppm";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
  int mismatches = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      uint32_t shown = dump.Rgb(origin.x + x, origin.y + y);
      unsigned char rgb[3] = {static_cast<unsigned char>(shown >> 16), static_cast<unsigned char>(shown >> 8),
                              static_cast<unsigned char>(shown)};
      std::fwrite(rgb, 1, 3, f);
      uint32_t want = MemImg_ReadPixel(&data->memImg, x, y) & 0xFFFFFF;
      if (shown != want && mismatches++ < 10) {
        ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown << " not " << want;
      }
    }
  }
  std::fclose(f);
  EXPECT_EQ(0, mismatches);
  std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "captures";
  std::filesystem::create_directories(dir);
  std::string png = (dir / "ShapeCallDisplay.png").string();
  EXPECT_EQ(0, std::system(("convert " + ppm + " " + png).c_str()));
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
  DeleteGraphHandle(target);
}

}  // namespace
