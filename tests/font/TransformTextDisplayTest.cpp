// A screen of the built-in font, scaled, rotated and quad-mapped text drawn by
// the running library on the software back end and presented on a real X
// display (Xvfb in scripts/test): the capture equals the software screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../platform/FontTestSupport.h"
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

// Draws four texts into the software screen, presents it once and compares the 640 by 480 pixels
// with a screen dump read at the window's client origin. The font folder offers no fonts at first,
// so the default text must come from the built-in font. It offers fonts again before the handle
// for the three transformed texts is created. Ink counts per region follow, because two blank
// pictures would also compare as equal.
TEST(TransformTextDisplay, BuiltInScaledRotatedAndQuadTextReachTheWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
  kvtest::ScopedTempDir temp("kvtransformdisplay");
  std::filesystem::create_directory(temp.Path() + "/run");
  // The XDG rules want a runtime directory that belongs to the user alone, which owner_all (mode
  // 0700) gives.
  std::filesystem::permissions(temp.Path() + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (temp.Path() + "/run").c_str(), 1);
  ASSERT_TRUE(fonttest::FontFolder::Get().Ready());
  fonttest::FontFolder::Get().UseNoFonts();
  ChangeWindowMode(1);
  SetHardwareAcceleration(0);  // these checks read the software renderer's pixels
  ASSERT_EQ(SetScreenMode(640, 480, 32, 60), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  // Starting from raw 0 lets the counts below take a nonzero colour as drawn text.
  MemImg_FillRaw(screen, nullptr, 0);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  ASSERT_EQ(DrawTextDefault(10, 10, "BUILT-IN FONT 0123 abc", white), 0);
  EXPECT_EQ(FontSystem.builtinDefault, 1);
  fonttest::FontFolder::Get().UseFonts();
  const int font = CreateFontToHandleW(u"DejaVu Sans", 16, -1, KV_FONTTYPE_ANTIALIASING, -1, -1, 0, -1);
  ASSERT_GE(font, 0);
  ASSERT_EQ(DrawScaledTextWithFont(10, 40, 2.0, 1.5, "Scaled", MakeScreenColor(255, 200, 0), font), 0);
  ASSERT_EQ(DrawRotatedTextWithFont(320, 200, 1.5, 1.5, 30, 8, 0.6, MakeScreenColor(0, 200, 255), font, 0, 0,
                                    "Rotated"),
            0);
  ASSERT_EQ(DrawQuadTextWithFont(40, 300, 260, 280, 300, 380, 20, 360, MakeScreenColor(120, 255, 120), font, 0, 0,
                                 "Quad mapped"),
            0);
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  // The dump covers the root window, so client pixel (x, y) is looked up at origin plus (x, y).
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  int ink = 0, mismatches = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      // The top byte is masked off because the dump is compared as 24-bit RGB.
      const uint32_t raw = MemImg_ReadPixel(screen, x, y) & 0xFFFFFF;
      const uint32_t shown = dump.Rgb(origin.x + x, origin.y + y);
      // The counter moves only on a difference, and just the first ten are printed, so a wholly
      // wrong picture does not flood the log.
      if (shown != raw && mismatches++ < 10) ADD_FAILURE() << x << "," << y << " shows " << std::hex << shown;
      ink += raw != 0;
    }
  EXPECT_EQ(mismatches, 0);
  // Ink in each band: the built-in line, the scaled line, the rotated and the quad text.
  auto inkIn = [&](int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; y++)
      for (int x = left; x < right; x++) n += (MemImg_ReadPixel(screen, x, y) & 0xFFFFFF) != 0;
    return n;
  };
  EXPECT_GT(inkIn(10, 10, 200, 26), 100);
  EXPECT_GT(inkIn(10, 40, 250, 80), 100);
  // The region reaches 100 pixels sideways and 80 up and down from the point (320, 200) given to
  // the rotated draw.
  EXPECT_GT(inkIn(220, 120, 420, 280), 50);
  // The quad's corners span x 20 to 300 and y 280 to 380; the region adds ten rows above and
  // below.
  EXPECT_GT(inkIn(20, 270, 300, 390), 50);
  LibraryShutdown();
  SetHardwareAcceleration(1);
}

}  // namespace
