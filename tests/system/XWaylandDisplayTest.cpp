// A game window on a Wayland desktop, as most players now have one: weston
// with XWayland, nested in the test's Xvfb (KvWestonSession.h), the game an
// X11 client of XWayland, on each back end. At start, switched to full
// screen and back (after resizes), maximised and restored by the game, the
// picture's four corner markers show on weston's output where XWayland says
// the client is (its X root coordinates are its place on the output), the
// library's records of the client's place and size are X's, and the mouse
// moved over each marker (the seat's pointer, through the outer server)
// reads that marker's place. weston moves a window without telling the
// window itself (only its frame hears of it), and decides where a window
// goes: a place the game asks of X is not taken.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <X11/Xatom.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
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
// Declared here by name, so that they hide the names of the other display
// tests that a unity build puts into the same unit.
using systemtest::markergame::BackEnd;
using systemtest::markergame::Frame;
using systemtest::markergame::FramesUntil;
using systemtest::markergame::kMarker;
using systemtest::markergame::kMarkerColour;
using systemtest::markergame::kScreenHeight;
using systemtest::markergame::kScreenWidth;
using systemtest::markergame::MarkerCentreX;
using systemtest::markergame::MarkerCentreY;
using systemtest::markergame::Records;
using systemtest::markergame::XWindow;
using systemtest::DisplayTest;

constexpr BackEnd kBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"Direct3D 9", KV_BACKEND_D3D9},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

// Where the picture lies in the client area: client pixel (x, y) shows
// screen pixel ((x - left) / scale, (y - top) / scale).
struct Placement {
  double scaleX, scaleY;
  int left, top;
};

// The picture in a client of this size: stretched to it in a plain window;
// fitted (keeping its shape) and centred in full screen, and in a maximised
// window less a pixel each way.
Placement PlacementIn(const XPlace& client, bool fitted, int less) {
  if (!fitted) {
    return Placement{client.width / static_cast<double>(kScreenWidth), client.height / static_cast<double>(kScreenHeight),
                     0, 0};
  }
  const double fx = (client.width - less) / static_cast<double>(kScreenWidth);
  const double fy = (client.height - less) / static_cast<double>(kScreenHeight);
  const double scale = fx < fy ? fx : fy;
  return Placement{scale, scale, (client.width - static_cast<int>(kScreenWidth * scale)) / 2,
                   (client.height - static_cast<int>(kScreenHeight * scale)) / 2};
}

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
    xwayland_ = XOpenDisplay(weston_.XWaylandDisplay().c_str());
    ASSERT_NE(xwayland_, nullptr) << "a connection of the test's own to XWayland";
  }
  void TearDown() override {
    DisplayTest::TearDown();  // shuts the library down
    if (xwayland_ != nullptr) XCloseDisplay(xwayland_);
    if (HasFailure()) std::printf("weston's log:\n%s\n", weston_.Log().c_str());
    weston_.Finish();  // at the process's exit: SDL's connection to XWayland stays open until then
    if (!outer_.empty()) setenv("DISPLAY", outer_.c_str(), 1);
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    SetWindowResizable(0, 1);
    SetScreenMode(640, 480, 32, 0);
  }

  // Starts the library on the back end with a 320 x 240 window (resizable,
  // stretching the picture when `resizable`) and waits until it is settled;
  // its client's place. Where weston put it is printed.
  XPlace Start(bool resizable) {
    const BackEnd& b = GetParam();
    SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
    if (resizable) SetWindowResizable(1, 1);
    if (b.kind == KV_BACKEND_D3D9) ChooseD3DApiLevel(1);
    if (b.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
    EXPECT_EQ(LibraryStartup(), 0);
    EXPECT_EQ(Backend.kind, b.kind);
    EXPECT_TRUE(kvtest::SettleAppWindowActive()) << "the game's window is active on the desktop";
    SetInactiveRunAllowed(1);
    id_ = XWindow();
    EXPECT_NE(id_, 0u) << "the game's window is an X window of XWayland";
    if (id_ == 0) return XPlace{};
    const XPlace place = Settle([](const XPlace&) { return true; });
    std::printf("the client is at %d, %d on the output; %s\n", place.x, place.y, Records().c_str());
    return place;
  }

  // Whether the library's records of the client area (its place on the
  // screen, which the mouse maps from, and its size) are what X has.
  static bool RecordsAgree(const XPlace& p) {
    const RECT& c = WindowSystemState.clientRectScreen;
    int width = 0, height = 0;
    GetWindowClientSize(&width, &height);
    return p.known && c.left == p.x && c.top == p.y && c.right - c.left == p.width && c.bottom - c.top == p.height &&
           width == p.width && height == p.height;
  }

  // Runs frames until XWayland shows the window in one place that `wanted`
  // accepts and the library's records agree with it, frame after frame.
  XPlace Settle(const std::function<bool(const XPlace&)>& wanted) {
    XPlace place;
    int same = 0;
    // A round of X queries takes a second on a loaded machine.
    const uint64_t deadline = SDL_GetTicks64() + 20000;
    while (SDL_GetTicks64() < deadline && same < 5) {
      Frame();
      const XPlace now = weston_.PlaceOf(id_);
      same = now == place && now.viewable && wanted(now) && RecordsAgree(now) ? same + 1 : 0;
      place = now;
    }
    EXPECT_GE(same, 5) << "settled: XWayland has " << place << ", " << Records();
    return place;
  }

  // Whether the window manager has the window in this _NET_WM_STATE.
  bool InState(const char* state) {
    const Atom wanted = XInternAtom(xwayland_, state, 0);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(xwayland_, id_, XInternAtom(xwayland_, "_NET_WM_STATE", 0), 0, 32, 0, XA_ATOM,
                           &type, &format, &count, &after, &data) == 0 &&
        data != nullptr && format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The corner markers on weston's output where the picture lies in the
  // client, and the mouse moved over each reads its place.
  void ExpectMarkersAndMouse(const XPlace& client, const Placement& at) {
    int centre[4][2];
    for (int i = 0; i < 4; ++i) {
      centre[i][0] = client.x + at.left + static_cast<int>(MarkerCentreX(i) * at.scaleX);
      centre[i][1] = client.y + at.top + static_cast<int>(MarkerCentreY(i) * at.scaleY);
    }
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
            for (int d : {-3, 0, 3}) {
              const int x = centre[i][0] + d, y = centre[i][1] - d;
              const uint32_t got = x >= 0 && y >= 0 && x < weston_.Width() && y < weston_.Height() ? dump.Rgb(x, y) : 0;
              if (got != kMarkerColour[i]) {
                char text[160];
                std::snprintf(text, sizeof text, "marker %d: output (%d, %d) is %06x; ", i, x, y, got);
                wrong += text;
              }
            }
          }
          return wrong.empty();
        },
        30000);
    EXPECT_TRUE(shown) << "the markers of client " << client << " on the output: " << wrong;
    for (int i = 0; i < 4; ++i) {
      const PointerPlace before = PointerOnX();
      weston_.MovePointer(centre[i][0], centre[i][1]);
      // The library reads the pointer where X has it. At times weston's
      // XWayland, after a window went full screen under a still pointer, has
      // the pointer rows off where the output shows it, for every X client
      // alike: the mouse then reads the place X has, and that is told.
      int mx = -1, my = -1;
      bool offOnX = false;
      PointerPlace now;
      const bool read = FramesUntil(
          [&] {
            GetMousePosition(&mx, &my);
            if (std::abs(mx - MarkerCentreX(i)) <= 1 && std::abs(my - MarkerCentreY(i)) <= 1) return true;
            now = PointerOnX();
            offOnX = now.known && !(now.x == before.x && now.y == before.y) &&
                     !(now.x == centre[i][0] && now.y == centre[i][1]);
            const int xx = static_cast<int>((now.x - client.x - at.left) / at.scaleX);
            const int xy = static_cast<int>((now.y - client.y - at.top) / at.scaleY);
            return offOnX && std::abs(mx - xx) <= 1 && std::abs(my - xy) <= 1;
          },
          15000);
      if (read && offOnX) {
        std::printf("XWayland has the pointer at (%d, %d), where the output shows it at (%d, %d); the mouse reads "
                    "(%d, %d) there\n",
                    now.x, now.y, centre[i][0], centre[i][1], mx, my);
        continue;
      }
      EXPECT_NEAR(mx, MarkerCentreX(i), 1)
          << "the mouse over marker " << i << " at output (" << centre[i][0] << ", " << centre[i][1] << ")";
      EXPECT_NEAR(my, MarkerCentreY(i), 1)
          << "the mouse over marker " << i << " at output (" << centre[i][0] << ", " << centre[i][1] << ")";
      if (!read) {
        // The other markers would be read as wrongly: where each side has the pointer tells why.
        std::printf("the mouse over marker %d: %s\n", i, PointerAccount().c_str());
        std::fflush(stdout);
        return;
      }
    }
  }

  // Where XWayland has the pointer on its root window.
  struct PointerPlace {
    bool known = false;
    int x = 0, y = 0;
  };
  PointerPlace PointerOnX() {
    ::Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    PointerPlace p;
    p.known = XQueryPointer(xwayland_, DefaultRootWindow(xwayland_), &root, &child, &p.x, &p.y, &windowX, &windowY,
                            &mask) != 0;
    return p;
  }

  // Where each side has the pointer: XWayland (on its root window and
  // relative to the client), the platform's cursor place, and the client
  // by user32's records and by XWayland's.
  std::string PointerAccount() {
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(xwayland_, id_, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    POINT cursor{};
    WinApi.GetCursorPos(&cursor);
    RECT client{};
    WinApi.GetClientRect(GetAppWindow(), &client);
    POINT origin{0, 0};
    WinApi.ClientToScreen(GetAppWindow(), &origin);
    char text[320];
    std::snprintf(text, sizeof text,
                  "XWayland has the pointer at root (%d, %d), client (%d, %d); GetCursorPos (%ld, %ld); user32 has "
                  "the client at (%ld, %ld) %ld x %ld; ",
                  rootX, rootY, windowX, windowY, static_cast<long>(cursor.x), static_cast<long>(cursor.y),
                  static_cast<long>(origin.x), static_cast<long>(origin.y), static_cast<long>(client.right),
                  static_cast<long>(client.bottom));
    std::ostringstream place;
    place << "XWayland has the client at " << weston_.PlaceOf(id_) << "; " << Records();
    return text + place.str();
  }

  kvtest::WestonSession weston_;
  std::string outer_;
  Display* xwayland_ = nullptr;
  unsigned long id_ = 0;
};

// Started in window mode: weston places the window below its panel, the
// markers show where XWayland says the client is, the library's records
// are X's, and the mouse reads each marker.
TEST_P(XWaylandDisplay, TheWindowShowsWhereXSaysAndTheMouseReadsItsMarkers) {
  const XPlace client = Start(false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(client.width, kScreenWidth);
  EXPECT_EQ(client.height, kScreenHeight);
  EXPECT_GT(weston_.PanelHeight(), 0) << "weston's panel shows along the top of the output";
  EXPECT_TRUE(client.x >= 0 && client.y >= weston_.PanelHeight() && client.x + client.width <= weston_.Width() &&
              client.y + client.height <= weston_.Height())
      << "the client " << client << " lies on the output below the panel (" << weston_.PanelHeight() << " rows)";
  ExpectMarkersAndMouse(client, PlacementIn(client, false, 0));
}

// Full screen and back, three times, each after a resize but the first:
// weston is asked (_NET_WM_STATE_FULLSCREEN) and shows the client over its
// whole output, above its panel; back in window mode the window has the size
// it had. The markers and the mouse follow each step.
TEST_P(XWaylandDisplay, FullScreenAndBackAfterResizes) {
  XPlace windowed = Start(true);
  ASSERT_FALSE(HasFailure());
  const int sizes[3][2] = {{kScreenWidth, kScreenHeight}, {400, 300}, {480, 360}};
  for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int width = sizes[round][0], height = sizes[round][1];
    if (round > 0) {
      // A resize from outside, asked of weston's window manager.
      ASSERT_EQ(std::system(("DISPLAY=" + weston_.XWaylandDisplay() + " timeout 30 xdotool windowsize " +
                             std::to_string(id_) + " " + std::to_string(width) + " " + std::to_string(height))
                                .c_str()),
                0);
      windowed = Settle([&](const XPlace& p) { return p.width == width && p.height == height; });
    }
    ASSERT_EQ(ChangeWindowMode(0), 0);
    const XPlace full = Settle([&](const XPlace& p) {
      return p.x == 0 && p.y == 0 && p.width == weston_.Width() && p.height == weston_.Height();
    });
    EXPECT_TRUE(full.x == 0 && full.y == 0 && full.width == weston_.Width() && full.height == weston_.Height())
        << "full screen over the whole output: XWayland has the client at " << full;
    EXPECT_TRUE(InState("_NET_WM_STATE_FULLSCREEN")) << "full screen is asked of the window manager";
    ExpectMarkersAndMouse(full, PlacementIn(full, true, 0));
    ASSERT_EQ(ChangeWindowMode(1), 0);
    const XPlace back = Settle([&](const XPlace& p) { return p.width == windowed.width && p.height == windowed.height; });
    EXPECT_FALSE(InState("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(back.width, windowed.width);
    EXPECT_EQ(back.height, windowed.height);
    EXPECT_GE(back.y, weston_.PanelHeight()) << "back in window mode below the panel: " << back;
    ExpectMarkersAndMouse(back, PlacementIn(back, false, 0));
    windowed = back;
  }
}

// Maximised and restored by the game (ShowWindow): weston maximises the
// window below its panel and brings it back to its size; the records, the
// markers and the mouse follow, though weston tells the window itself
// nothing of the move.
TEST_P(XWaylandDisplay, MaximisedAndRestoredByTheGame) {
  const XPlace normal = Start(true);
  ASSERT_FALSE(HasFailure());
  for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WinApi.ShowWindow(GetAppWindow(), SW_MAXIMIZE);
    const XPlace maximised = Settle([&](const XPlace& p) { return p.width > normal.width && p.height > normal.height; });
    EXPECT_TRUE(InState("_NET_WM_STATE_MAXIMIZED_VERT") && InState("_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_EQ(WindowSystemState.maximized, 1);
    EXPECT_GE(maximised.y, weston_.PanelHeight()) << "maximised below the panel: " << maximised;
    ExpectMarkersAndMouse(maximised, PlacementIn(maximised, true, 1));
    WinApi.ShowWindow(GetAppWindow(), SW_RESTORE);
    const XPlace back = Settle([&](const XPlace& p) { return p.width == normal.width && p.height == normal.height; });
    EXPECT_FALSE(InState("_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_EQ(WindowSystemState.maximized, 0);
    ExpectMarkersAndMouse(back, PlacementIn(back, false, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, XWaylandDisplay, ::testing::ValuesIn(kBackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           switch (info.param.kind) {
                             case KV_BACKEND_D3D11: return std::string("Direct3D11");
                             case KV_BACKEND_D3D9: return std::string("Direct3D9");
                             default: return std::string("Software");
                           }
                         });

}  // namespace xwaylandtest
