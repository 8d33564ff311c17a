// The 2D shape calls (a scene of rectangles, lines, points, circles and
// ellipses, and one of triangles, four-cornered shapes and rounded
// rectangles) drawn by the running library on the software back end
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
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace shapedisplaytest {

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

// Triangles, four-cornered shapes and rounded rectangles, filled and
// outlined, under blend modes 0 and 1.
void DrawPolygonScene() {
  SetBlending(0, 255);
  DrawFilledRectangle(0, 0, kW, kH, MakeScreenColor(10, 40, 30));
  DrawTriangleShape(10, 10, 80, 20, 30, 70, MakeScreenColor(240, 200, 40), 1);
  DrawTriangleShape(90, 10, 150, 60, 100, 70, MakeScreenColor(255, 255, 255), 0);
  DrawQuadShape(120, 20, 190, 10, 180, 80, 130, 70, MakeScreenColor(60, 120, 250), 1);
  DrawRoundedRectangle(10, 80, 90, 140, 12, 9, MakeScreenColor(200, 60, 160), 1);
  DrawRoundedRectangle(100, 90, 190, 145, 20, 15, MakeScreenColor(255, 255, 0), 0);
  SetBlending(1, 128);
  DrawTriangleShape(40, 30, 140, 40, 70, 120, MakeScreenColor(40, 250, 120), 1);
  DrawQuadShape(20, 60, 60, 50, 70, 100, 15, 110, MakeScreenColor(255, 80, 80), 0);
  DrawQuadShape(150, 70, 195, 100, 160, 140, 110, 110, MakeScreenColor(250, 250, 250), 1);
  DrawRoundedRectangle(60, 40, 150, 100, 25, 25, MakeScreenColor(0, 200, 255), 1);
  DrawRoundedRectangle(30, 20, 110, 75, 8, 30, MakeScreenColor(255, 160, 0), 0);
  SetBlending(0, 255);
}

// Draws the scene into an offscreen render target and on the back screen,
// presents it and compares what the X server shows with the target; keeps
// the capture as captures/<name>.png.
void CompareWindowWithOffscreen(void (*scene)(), const std::string& tempDir, const char* name) {
  const int target = CreateRenderTargetGraph(kW, kH, 0);
  ASSERT_GE(target, 0);
  ASSERT_EQ(0, SelectRenderTarget(target));
  scene();
  GraphHandleData* data = Graph_Lookup(target, 0);
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(MemImg_IsValid(&data->memImg));

  ASSERT_EQ(0, SelectRenderTarget(-2));
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0);
  scene();
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";

  std::string ppm = tempDir + "/" + name + ".ppm";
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
  std::string png = (dir / (std::string(name) + ".png")).string();
  EXPECT_EQ(0, std::system(("convert " + ppm + " " + png).c_str()));
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
  DeleteGraphHandle(target);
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
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    GraphicsSystem.colorBitDepth = 32;  // exact colours on the screen
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(ShapeCallDisplay, ShapesReachTheWindowAsInAnOffscreenTarget) {
  ASSERT_EQ(LibraryStartup(), 0);
  CompareWindowWithOffscreen(DrawScene, temp_->Path(), "ShapeCallDisplay");
}

TEST_F(ShapeCallDisplay, PolygonsReachTheWindowAsInAnOffscreenTarget) {
  ASSERT_EQ(LibraryStartup(), 0);
  CompareWindowWithOffscreen(DrawPolygonScene, temp_->Path(), "PolygonShapeDisplay");
}

}  // namespace

}  // namespace shapedisplaytest
