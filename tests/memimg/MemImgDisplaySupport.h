// Helpers of the software renderer's display tests: start the library on a
// real X display (Xvfb in scripts/test) with a 32-bit window, and compare what
// xwd reads back from the window with an offscreen image, keeping the capture
// as a PNG (converted by ImageMagick) beside the test executable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace memimg_test {

class MemImgDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvmemimgdisplay");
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

  // Presents the back screen and expects its top-left w x h pixels, as xwd
  // reads them from the window, to equal expected's; saves them as
  // captures/<name>.png.
  void ExpectWindowShows(const MEMIMG* expected, int w, int h, const std::string& name) {
    for (int i = 0; i < 5; i++) PumpMessages();
    ASSERT_EQ(PresentScreen(), 0);
    for (int i = 0; i < 5; i++) PumpMessages();
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    kvtest::ScreenDump dump;
    ASSERT_TRUE(dump.Take()) << "xwd -root";

    std::string ppm = temp_->Path() + "/" + name + ".ppm";
    FILE* f = std::fopen(ppm.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    int mismatches = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint32_t shown = dump.Rgb(origin.x + x, origin.y + y);
        unsigned char rgb[3] = {static_cast<unsigned char>(shown >> 16), static_cast<unsigned char>(shown >> 8),
                                static_cast<unsigned char>(shown)};
        std::fwrite(rgb, 1, 3, f);
        uint32_t want = MemImg_ReadPixel(expected, x, y) & 0xFFFFFF;
        if (shown != want && mismatches++ < 10) {
          ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown << " not " << want;
        }
      }
    }
    std::fclose(f);
    EXPECT_EQ(0, mismatches);
    // Beside the test executable: the library may change the working directory.
    std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "captures";
    std::filesystem::create_directories(dir);
    std::string png = (dir / (name + ".png")).string();
    std::string cmd = "convert " + ppm + " " + png;
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
  }

  // Draws with draw(image) onto an offscreen w x h image and onto the top
  // left of the running library's back screen, then checks the window.
  template <class Draw>
  void DrawBothAndCheck(int w, int h, const std::string& name, Draw draw) {
    MEMIMG* screen = &GraphicsSystem.softwareScreen;
    ASSERT_TRUE(MemImg_IsValid(screen));
    ASSERT_EQ(MEMIMG_COLOR_XRGB8, screen->store->colorType);
    ASSERT_GE(screen->width, w);
    ASSERT_GE(screen->height, h);
    RECT saved = MemImgSystem.clipRect;
    MEMIMG offscreen{};
    ASSERT_EQ(0, MemImg_Create(&offscreen, w, h, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr));
    draw(&offscreen);
    MEMIMG view{};
    MemImg_MakeView(&view, screen, 0, 0, w, h);
    ASSERT_TRUE(MemImg_IsValid(&view));
    MemImg_FillRaw(screen, nullptr, 0);
    draw(&view);
    MemImg_Release(&view);
    MemImg_SetClipRect(&saved);
    MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
    MemImg_SetColorScale(0xFFFFFF);
    ExpectWindowShows(&offscreen, w, h, name);
    MemImg_Release(&offscreen);
  }

  std::optional<kvtest::ScopedTempDir> temp_;
};

}  // namespace memimg_test
