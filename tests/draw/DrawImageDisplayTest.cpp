// Images drawn through the public calls by the running library on a real X
// display (Xvfb in scripts/test): an image file, a soft image, stretched and
// rotated sprites, drawn into the back screen and presented. The X server's
// screen, read back with xwd, equals the same calls drawn into an offscreen
// graph. The capture is kept as a PNG (converted by ImageMagick).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "DrawTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvScreenDump.h"
#include "KvSoftImage.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace drawimagedisplaytest {

namespace {

constexpr int kW = 240, kH = 160;  // the part of the screen the draws cover

class DrawImageDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvdrawdisplay");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    GraphicsSystem.colorBitDepth = 32;  // exact colours on the screen
    sprite_ = temp_->Path() + "/sprite.png";
    ASSERT_TRUE(drawtest::MakeMagickImage("convert -seed 3 -size 40x30 plasma: -depth 8 -type TrueColor PNG24:",
                                          sprite_, 40, 30, &image_));
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }

  // The same calls for both targets.
  void DrawScene(int graph, int soft) {
    SetBlending(0, 255);
    ClearRenderTarget(nullptr);
    EXPECT_EQ(DrawImageFileAt(4, 6, sprite_.c_str(), 0), 0);
    EXPECT_EQ(ShowSoftImage(50, 6, soft), 0);
    EXPECT_EQ(DrawGraphStretched(100, 4, 180, 64, graph, 0), 0);
    EXPECT_EQ(DrawGraphStretched(236, 4, 190, 40, graph, 0), 0);
    SetBlending(1, 160);
    EXPECT_EQ(DrawGraphRotated(60, 110, 1.3, 0.6, graph, 0, 0, 0), 0);
    EXPECT_EQ(DrawGraphRotated(140, 110, 0.8, -2.2, graph, 0, 1, 0), 0);
    SetBlending(0, 255);
    EXPECT_EQ(DrawGraphRotatedAboutXY(200, 110, 20, 15, 1.5, 0.7, 0.9, graph, 0, 0, 1), 0);
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  std::string sprite_;
  drawtest::MagickImage image_;
};

TEST_F(DrawImageDisplay, DrawnImagesReachTheWindowAsOffscreen) {
  ASSERT_EQ(LibraryStartup(), 0);
  int graph = LoadGraphFile(sprite_.c_str(), 0);
  ASSERT_GT(graph, 0);
  int soft = LoadSoftImageFile(sprite_.c_str());
  ASSERT_GE(soft, 0);
  SetClearColor(16, 32, 48, 0);

  // Offscreen: a graph of the screen's part as the draw target.
  int offscreen = CreateRenderTargetGraph(kW, kH, 0);
  ASSERT_GT(offscreen, 0);
  ASSERT_EQ(SelectRenderTarget(offscreen), 0);
  DrawScene(graph, soft);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  DrawScene(graph, soft);
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();

  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  const MEMIMG* want = &Graph_Lookup(offscreen, 0)->memImg;
  std::string ppm = temp_->Path() + "/images.ppm";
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
      uint32_t expected = MemImg_ReadPixel(want, x, y) & 0xFFFFFF;
      if (shown != expected && mismatches++ < 10)
        ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown << " not " << expected;
    }
  }
  std::fclose(f);
  EXPECT_EQ(0, mismatches);
  // The file and the soft image landed with the image's own pixels.
  EXPECT_EQ(MemImg_ReadPixel(want, 4 + 7, 6 + 9) & 0xFFFFFF, image_.At(7, 9));
  EXPECT_EQ(MemImg_ReadPixel(want, 50 + 39, 6 + 29) & 0xFFFFFF, image_.At(39, 29));
  std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "captures";
  std::filesystem::create_directories(dir);
  std::string png = (dir / "DrawImageDisplay.png").string();
  std::string cmd = "convert " + ppm + " " + png;
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  EXPECT_TRUE(std::filesystem::exists(png)) << png;
  ReleaseSoftImage(soft);
  DeleteGraphHandle(offscreen);
  DeleteGraphHandle(graph);
}

}  // namespace

}  // namespace drawimagedisplaytest
