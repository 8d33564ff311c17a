// One-colour shapes drawn by the running library into its software back
// screen and presented on a real X display (Xvfb in scripts/test): the X
// server's screen, read back with xwd, equals the same calls made on an
// offscreen image. The capture is kept as a PNG (converted by ImageMagick).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "KvGraphicsInternal.h"
#include "KvMemImg.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

constexpr int kW = 160, kH = 120;  // the part of the screen the shapes cover

// The same sequence of draws for both targets, under several blend modes.
void DrawShapes(MEMIMG* img) {
  RECT all{0, 0, img->width, img->height};
  MemImg_SetClipRect(&all);
  MemImg_SetColorScale(0xFFFFFF);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_RenderFilledBox(img, 0, 0, kW, kH, 0x203040);
  MemImg_RenderFilledBox(img, 10, 10, 60, 40, 0xC08020);
  MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
  MemImg_RenderFilledBox(img, 40, 25, 90, 70, 0x2080F0);
  MemImg_SetBlendState(MEMIMG_BLEND_ADD, 200);
  MemImg_RenderLine(img, 5, 100, 150, 60, 0x00FF40);
  MemImg_RenderLineBox(img, 100, 5, 150, 45, 0xFFFFFF);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_SetColorScale(0xFF8080);
  MemImg_RenderCircle(img, 120, 85, 22, 0xFFFFFF, 1, 0, 0);
  MemImg_SetColorScale(0xFFFFFF);
  MemImg_RenderCircle(img, 120, 85, 28, 0xFF00FF, 0, 0, 0);
  MemImg_SetBlendState(MEMIMG_BLEND_SUB, 255);
  MemImg_RenderOval(img, 40, 90, 30, 14, 0x101010, 1, 1, 0);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_RenderOval(img, 40, 90, 14, 25, 0xFFFF00, 0, 0, 1);
  for (int i = 0; i < 20; i++) MemImg_RenderPixel(img, 2 + i * 7, 115, 0xFF0000 + i * 10);
  PointRecord points[3] = {{1, 1, 0xFFFFFF, 0}, {2, 1, 0x00FF00, 0}, {3, 1, 0x0000FF, 0}};
  MemImg_RenderPixelList(img, points, 3);
}

class ShapeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvshapedisplay");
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

TEST_F(ShapeDisplay, ShapesOnTheBackScreenReachTheWindow) {
  ASSERT_EQ(LibraryStartup(), 0);
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  ASSERT_TRUE(MemImg_IsValid(screen));
  ASSERT_EQ(MEMIMG_COLOR_XRGB8, screen->store->colorType);
  ASSERT_GE(screen->width, kW);
  ASSERT_GE(screen->height, kH);
  RECT saved = MemImgSystem.clipRect;

  MEMIMG offscreen{};
  ASSERT_EQ(0, MemImg_Create(&offscreen, kW, kH, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr));
  DrawShapes(&offscreen);
  MEMIMG view{};
  MemImg_MakeView(&view, screen, 0, 0, kW, kH);
  ASSERT_TRUE(MemImg_IsValid(&view));
  MemImg_FillRaw(screen, nullptr, 0);
  DrawShapes(&view);
  MemImg_Release(&view);
  MemImg_SetClipRect(&saved);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);

  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";

  // What the screen showed, kept as a PNG.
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
      uint32_t want = MemImg_ReadPixel(&offscreen, x, y) & 0xFFFFFF;
      if (shown != want && mismatches++ < 10) ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown << " not " << want;
    }
  }
  std::fclose(f);
  EXPECT_EQ(0, mismatches);
  // Beside the test executable: the library may change the working directory.
  std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "captures";
  std::filesystem::create_directories(dir);
  std::string png = (dir / "ShapeDisplay.png").string();
  std::string cmd = "convert " + ppm + " " + png;
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
  MemImg_Release(&offscreen);
}

}  // namespace
