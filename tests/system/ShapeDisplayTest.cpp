// The window shape on a real X display: a disc made by ImageMagick, set
// before start-up, shapes the window from its first showing; the X server's
// bounding shape holds exactly the image's non-black runs, and the pointer
// outside the disc is over the root window, not ours.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "KvSettleActive.h"
#include "KvTempDir.h"
#include "DisplayTestSupport.h"
#include "user32/User32.h"

namespace {

using systemtest::DisplayTest;

// (row, first column, column past the last) of every run.
using Runs = std::set<std::tuple<int, int, int>>;

class ShapeDisplay : public DisplayTest {
 protected:
  void TearDown() override {
    SetWindowShapeFromFile(nullptr);
    DisplayTest::TearDown();
  }
};

TEST_F(ShapeDisplay, ADiscShapesTheWindowFromItsFirstShowing) {
  const int size = 64;
  std::string png = dir_ + "/disc.png";
  std::string make = "convert -size 64x64 xc:black -fill white -draw 'circle 32,32 32,12' " + png;
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The image's non-black runs, as ImageMagick reads the file.
  std::string gray = "convert " + png + " -depth 8 gray:-";
  FILE* pipe = popen(gray.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<unsigned char> pixels(size * size);
  ASSERT_EQ(fread(pixels.data(), 1, pixels.size(), pipe), pixels.size());
  pclose(pipe);

  ASSERT_EQ(SetWindowShapeFromFile(png.c_str()), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  RECT window{}, client = WindowSystemState.clientRectScreen;
  WinApi.GetWindowRect(GetAppWindow(), &window);
  // The region is in window coordinates; the X window starts at the client area.
  int dx = client.left - window.left, dy = client.top - window.top;
  Runs expected;
  for (int y = 0; y < size; ++y) {
    int start = -1;
    for (int x = 0; x <= size; ++x) {
      bool in = x < size && pixels[y * size + x] != 0;
      if (in && start < 0) start = x;
      if (!in && start >= 0) {
        expected.insert({y - dy, start - dx, x - dx});
        start = -1;
      }
    }
  }
  ASSERT_FALSE(expected.empty());

  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  unsigned long xwindow = xin::XWindowOf(sdl);
  ASSERT_NE(xwindow, 0u);
  Runs shown;
  for (const auto& r : xin::ShapeRectangles(xwindow)) {
    for (int y = r[1]; y < r[1] + r[3]; ++y) shown.insert({y, r[0], r[0] + r[2]});
  }
  EXPECT_EQ(shown, expected);

  // Over the disc's centre the pointer is over our window; outside the disc
  // (but inside the window's rectangle) over the root window.
  xin::MoveTo(window.left + 32, window.top + 32);
  for (int i = 0; i < 10; ++i) PumpMessages();
  EXPECT_EQ(xin::WindowUnderPointer(), xwindow);
  xin::MoveTo(window.left + 60, window.top + 60);
  for (int i = 0; i < 10; ++i) PumpMessages();
  EXPECT_NE(xin::WindowUnderPointer(), xwindow);
  EXPECT_EQ(xin::WindowUnderPointer(), 0u) << "the root window itself";
  EXPECT_EQ(HasWindowShape(), 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
