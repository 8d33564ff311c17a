// A wire-frame cube seen by a look-at camera: its corners projected with
// WorldToScreenD, joined with DrawLineSegment by the running library on the
// software back end, presented on a real X display (Xvfb in scripts/test) and
// read back with xwd. Each corner pixel lies where the test's own projection
// (view, perspective and viewport built here from their formulas) puts it.
// The capture is kept as a PNG (converted by ImageMagick).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "ViewMathTestSupport.h"

namespace {

constexpr int kW = 320, kH = 240;

// The screen position of p under the look-at camera, a perspective with the
// field of view and height / width, and the viewport over the whole screen.
Vector3D OwnProjection(Vector3D p, Vector3D eye, Vector3D target, Vector3D up, double fov) {
  using namespace viewmath;
  const Matrix4D full = Mul(Mul(LookAt(eye, target, up), Perspective(fov, 1, 1000, static_cast<double>(kH) / kW)),
                            Viewport(kW / 2.0, kH / 2.0, kW, kH));
  return Project(full, p);
}

class CameraDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvcamera");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    SetScreenMode(kW, kH, 32, 0);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(CameraDisplay, CubeCornersLandWhereTheProjectionPutsThem) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(kW, GraphicsSystem.targetWidth);
  const Vector3D eye{-140, 110, -260}, target{10, 5, 20}, up{0.1, 1, 0};
  ASSERT_EQ(0, SetCameraLookAtD(eye, target, up));
  const double fov = GetCameraFieldOfViewD();
  Vector3D corners[8];
  int sx[8], sy[8];
  for (int i = 0; i < 8; i++) {
    corners[i] = Vector3D{i & 1 ? 60.0 : -60.0, i & 2 ? 60.0 : -60.0, i & 4 ? 80.0 : -40.0};
    const Vector3D s = WorldToScreenD(corners[i]);
    sx[i] = static_cast<int>(std::lround(s.x));
    sy[i] = static_cast<int>(std::lround(s.y));
  }
  DrawFilledRectangle(0, 0, kW, kH, MakeScreenColor(0, 0, 0));
  const uint32_t white = MakeScreenColor(255, 255, 255);
  for (int i = 0; i < 8; i++)
    for (int bit : {1, 2, 4})
      if ((i & bit) == 0) {
        DrawLineSegment(sx[i], sy[i], sx[i | bit], sy[i | bit], white, 1);
        DrawLineSegment(sx[i | bit], sy[i | bit], sx[i], sy[i], white, 1);  // both end points drawn
      }
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  for (int i = 0; i < 8; i++) {
    const Vector3D own = OwnProjection(corners[i], eye, target, up, fov);
    const int x = static_cast<int>(std::lround(own.x)), y = static_cast<int>(std::lround(own.y));
    ASSERT_TRUE(x >= 0 && x < kW && y >= 0 && y < kH) << i;
    EXPECT_EQ(0xFFFFFFu, dump.Rgb(origin.x + x, origin.y + y)) << "corner " << i << " at " << x << "," << y;
  }
  // Somewhere off the cube stays black.
  EXPECT_EQ(0u, dump.Rgb(origin.x + 2, origin.y + 2));

  std::string ppm = temp_->Path() + "/cube.ppm";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const uint32_t shown = dump.Rgb(origin.x + x, origin.y + y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(shown >> 16), static_cast<unsigned char>(shown >> 8),
                                    static_cast<unsigned char>(shown)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
  std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "captures";
  std::filesystem::create_directories(dir);
  const std::string png = (dir / "CameraDisplay.png").string();
  EXPECT_EQ(0, std::system(("convert " + ppm + " " + png).c_str()));
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
}

}  // namespace
