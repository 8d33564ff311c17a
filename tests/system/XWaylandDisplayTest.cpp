// A game window on a Wayland desktop, as most players now have one: weston
// with XWayland, nested in the test's Xvfb (KvWestonSession.h), the game an
// X11 client of XWayland, on the software renderer and Direct3D 11. The
// picture's four corner markers show on weston's output where XWayland says
// the client is (its X root coordinates are its place on the output), the
// library's records of the client's place and size are X's, and the mouse
// moved over each marker (the seat's pointer, through the outer server)
// reads that marker's place.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CornerMarkerGame.h"
#include "DisplayTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWestonSession.h"
#include "KvXPlace.h"

// Named: the unity build puts the display tests of the area into one unit.
namespace xwaylandtest {

using kvtest::XPlace;
using namespace systemtest::markergame;
using systemtest::DisplayTest;

constexpr BackEnd kBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

class XWaylandDisplay : public DisplayTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();  // xin:: connects to the outer server
    if (HasFatalFailure() || IsSkipped()) return;
    outer_ = std::getenv("DISPLAY");
    const std::string why = weston_.Start();
    if (!why.empty()) GTEST_SKIP() << "no Wayland desktop to run the game on: " << why;
    std::printf("weston with XWayland %s came up in %.2f s, its desktop (a panel of %d rows) showed in %.2f s\n",
                weston_.XWaylandDisplay().c_str(), weston_.SecondsToXWayland(), weston_.PanelHeight(),
                weston_.SecondsToDesktop());
    // The library starts SDL once a process: on XWayland, as an X11 client
    // (not on a Wayland display the test's own environment may name).
    setenv("DISPLAY", weston_.XWaylandDisplay().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    DisplayTest::TearDown();  // shuts the library down
    if (HasFailure()) std::printf("weston's log:\n%s\n", weston_.Log().c_str());
    weston_.Finish();  // at the process's exit: SDL's connection to XWayland stays open until then
    if (!outer_.empty()) setenv("DISPLAY", outer_.c_str(), 1);
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    SetScreenMode(640, 480, 32, 0);
  }

  // Starts the library on the back end with a 320 x 240 window, waits until
  // XWayland shows it in one place frame after frame; its client's place.
  // Where weston put it (its frame is XWayland's root's child) is printed.
  XPlace Start() {
    const BackEnd& b = GetParam();
    SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
    if (b.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
    EXPECT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(Backend.kind, b.kind);
    EXPECT_TRUE(kvtest::SettleAppWindowActive()) << "the game's window is active on the desktop";
    SetInactiveRunAllowed(1);
    id_ = XWindow();
    EXPECT_NE(id_, 0u) << "the game's window is an X window of XWayland";
    XPlace place;
    int same = 0;
    // A round of X queries takes a second on a loaded machine.
    const uint64_t deadline = SDL_GetTicks64() + 15000;
    while (id_ != 0 && SDL_GetTicks64() < deadline && same < 5) {
      Frame();
      const XPlace now = weston_.PlaceOf(id_);
      same = now == place && now.viewable ? same + 1 : 0;
      place = now;
    }
    EXPECT_GE(same, 5) << "XWayland shows the window in one place: " << place;
    std::printf("the client is at %d, %d on the output; %s\n", place.x, place.y, Records().c_str());
    return place;
  }

  // The corner markers on weston's output where XWayland says the client is:
  // each marker's outer corner pixel at the client's corner, the pixel
  // diagonally beyond it not the marker's, and the marker's middle.
  void ExpectMarkersAt(const XPlace& client) {
    // The pointer's image, drawn into the output, stays off the markers.
    weston_.ParkPointer();
    kvtest::ScreenDump dump;
    std::string wrong;
    const bool shown = FramesUntil(
        [&] {
          if (!weston_.Screenshot(&dump)) {
            wrong = "no screenshot of weston's output";
            return false;
          }
          wrong.clear();
          for (int i = 0; i < 4; ++i) {
            const int right = i % 2, bottom = i / 2;
            const int cornerX = client.x + (right ? client.width - 1 : 0);
            const int cornerY = client.y + (bottom ? client.height - 1 : 0);
            const int outX = cornerX + (right ? 1 : -1), outY = cornerY + (bottom ? 1 : -1);
            const int middleX = client.x + MarkerCentreX(i), middleY = client.y + MarkerCentreY(i);
            const int points[3][2] = {{cornerX, cornerY}, {middleX, middleY}, {outX, outY}};
            for (int p = 0; p < 3; ++p) {
              const int x = points[p][0], y = points[p][1];
              if (x < 0 || y < 0 || x >= weston_.Width() || y >= weston_.Height()) continue;
              const uint32_t got = dump.Rgb(x, y);
              if ((got == kMarkerColour[i]) != (p < 2)) {
                char text[160];
                std::snprintf(text, sizeof text, "marker %d: output (%d, %d) is %06x; ", i, x, y, got);
                wrong += text;
              }
            }
          }
          return wrong.empty();
        },
        10000);
    EXPECT_TRUE(shown) << "the markers of client " << client << " on the output: " << wrong;
  }

  // The mouse over each marker, moved on the output, reads the marker's place.
  void ExpectMouseOverMarkers(const XPlace& client) {
    for (int i = 0; i < 4; ++i) {
      const int x = client.x + MarkerCentreX(i), y = client.y + MarkerCentreY(i);
      weston_.MovePointer(x, y);
      int mx = -1, my = -1;
      FramesUntil(
          [&] {
            GetMousePosition(&mx, &my);
            return mx == MarkerCentreX(i) && my == MarkerCentreY(i);
          },
          5000);
      EXPECT_EQ(mx, MarkerCentreX(i)) << "the mouse over marker " << i << " at output (" << x << ", " << y << ")";
      EXPECT_EQ(my, MarkerCentreY(i)) << "the mouse over marker " << i << " at output (" << x << ", " << y << ")";
    }
  }

  kvtest::WestonSession weston_;
  std::string outer_;
  unsigned long id_ = 0;
};

// Started in window mode: weston places the window below its panel, the
// markers show where XWayland says the client is, the library's records
// are X's, and the mouse reads each marker.
TEST_P(XWaylandDisplay, TheWindowShowsWhereXSaysAndTheMouseReadsItsMarkers) {
  const XPlace client = Start();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(client.width, kScreenWidth);
  EXPECT_EQ(client.height, kScreenHeight);
  EXPECT_GT(weston_.PanelHeight(), 0) << "weston's panel shows along the top of the output";
  EXPECT_TRUE(client.x >= 0 && client.y >= weston_.PanelHeight() && client.x + client.width <= weston_.Width() &&
              client.y + client.height <= weston_.Height())
      << "the client " << client << " lies on the output below the panel (" << weston_.PanelHeight() << " rows)";
  const RECT& c = WindowSystemState.clientRectScreen;
  EXPECT_TRUE(c.left == client.x && c.top == client.y && c.right - c.left == client.width &&
              c.bottom - c.top == client.height)
      << "XWayland has " << client << ", " << Records();
  ExpectMarkersAt(client);
  ExpectMouseOverMarkers(client);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XWaylandDisplay, ::testing::ValuesIn(kBackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           return std::string(info.param.kind == KV_BACKEND_D3D11 ? "Direct3D11" : "Software");
                         });

}  // namespace xwaylandtest
