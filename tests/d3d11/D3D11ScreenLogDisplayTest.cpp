// The on-screen log on the Direct3D 11 back end that start-up chooses: its
// coloured lines reach the window over a drawn picture, and a frame without
// new lines still shows them.
#include <gtest/gtest.h>

#include "../platform/FontTestSupport.h"
#include "D3D11LibraryFixture.h"
#include "KvDrawShape.h"
#include "KvScreenDump.h"
#include "KvScreenLog.h"
#include "KvSettleActive.h"
#include "KvWinAPI.h"

namespace {

// Logs three coloured lines over a filled ground in the first of two frames, then counts exact
// colour matches in a dump of the screen taken after the second. Both the ground and the line
// colours are compared as 24-bit values.
class D3D11ScreenLogDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D11ScreenLogDisplay() : D3D11LibraryTest("kvd3d11screenlog") {}
};

TEST_F(D3D11ScreenLogDisplay, ColouredLinesReachTheWindow) {
  fonttest::FontFolder::Get().UseFonts();
  SetScreenMode(640, 480, 32, 60);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  ASSERT_TRUE(Graphics_IsHardwareMode()) << "Direct3D 11 is chosen where the GL stand-in opens";
  const uint32_t ground = MakeScreenColor(20, 40, 80);
  const uint32_t colours[3] = {MakeScreenColor(255, 80, 80), MakeScreenColor(80, 255, 80), MakeScreenColor(80, 80, 255)};
  for (int frame = 0; frame < 2; frame++) {
    ClearScreen();
    DrawFilledRectangle(0, 0, 640, 480, ground);
    if (frame == 0) {
      for (int i = 0; i < 3; i++) {
        SetScreenLogColors(static_cast<int>(colours[i]), static_cast<int>(MakeScreenColor(0, 0, 0)));
        ScreenPrint("Line %d of the log over a picture\n", i + 1);
      }
    }
    ASSERT_EQ(PresentScreen(), 0);
  }
  for (int i = 0; i < 5; i++) PumpMessages();
  // The dump covers the root window, so the client area's origin is added to each pixel looked up.
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  int coloured[3] = {0, 0, 0}, grounds = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      const uint32_t p = dump.Rgb(origin.x + x, origin.y + y);
      grounds += p == (ground & 0xFFFFFF);
      // Line i counts only inside its own 16-pixel band, rows 16 to 31 for i = 1, so text in
      // another band adds nothing.
      for (int i = 0; i < 3; i++) coloured[i] += p == (colours[i] & 0xFFFFFF) && y >= 16 * i && y < 16 * (i + 1);
    }
  // 640 * 400 is 256000 of 307200 pixels, which leaves 80 rows' worth for the text.
  EXPECT_GT(grounds, 640 * 400);
  for (int i = 0; i < 3; i++) EXPECT_GT(coloured[i], 30) << i;
}

}  // namespace
