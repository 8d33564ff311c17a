// Text drawn by the running library in the default font on the software back
// end, presented on a real X display (Xvfb in scripts/test): the capture
// equals the software screen, and every inked pixel lies inside the box that
// measuring the same text gives. At 16 and at 32 bits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// "Korvan: 日本語もOK" in Shift-JIS, the library's default narrow encoding.
const char kText[] = "Korvan: \x93\xfa\x96\x7b\x8c\xea\x82\xe0OK";

class TextDisplay : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvtextdisplay");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
    GraphicsSystem.colorBitDepth = GetParam();
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_P(TextDisplay, DefaultFontTextReachesTheWindowInsideItsMeasuredBox) {
  const int depth = GetParam();
  ASSERT_EQ(SetScreenMode(640, 480, depth, 60), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  const MEMIMG* screen = &GraphicsSystem.softwareScreen;
  ASSERT_EQ(screen->width, 640);
  MemImg_FillRaw(const_cast<MEMIMG*>(screen), nullptr, 0);
  ASSERT_EQ(DrawTextDefault(10, 10, kText, MakeScreenColor(255, 255, 255)), 0);
  int width = 0, height = 0, lines = 0;
  const int measured = MeasureTextSizeDefault(&width, &height, &lines, kText, -1, 0);
  EXPECT_EQ(measured, width);  // the width is also the result
  EXPECT_EQ(lines, 1);
  EXPECT_GT(width, 100);

  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";

  int ink = 0, outside = 0, mismatches = 0;
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 400; x++) {
      const uint32_t raw = MemImg_ReadPixel(screen, x, y);
      const uint32_t shown = dump.Rgb(origin.x + x, origin.y + y);
      bool same;
      if (depth == 16) {  // both as RGB565
        const uint32_t packed = ((shown >> 8) & 0xF800) | ((shown >> 5) & 0x07E0) | ((shown >> 3) & 0x001F);
        same = packed == (raw & 0xFFFF);
      } else {
        same = shown == (raw & 0xFFFFFF);
      }
      if (!same && mismatches++ < 10) ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown << " not " << raw;
      if ((raw & 0xFFFFFF) != 0) {
        ink++;
        if (x < 10 || x >= 10 + width || y < 10 || y >= 10 + height) outside++;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(ink, 200);  // eighteen glyphs, three of them kanji
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, TextDisplay, ::testing::Values(16, 32));

}  // namespace
