// A game window under a window manager (openbox and fluxbox on the test's
// Xvfb, with a dock along the bottom of the screen that reserves a strut, so
// that the work area is smaller than the screen), on each back end, tried as
// a player would: maximised and restored by the window manager (a
// _NET_WM_STATE request, as its title-bar button makes) and by the game
// (ShowWindow), resized from outside (xdotool windowsize, as a border drag
// ends), and a mouse button let go over another window that took the focus.
// After each step the client's place and size on the X server (xwininfo)
// are the library's records, the picture read back with xwd shows its four
// corner markers where the client shows them, inside the work area, and the
// mouse over each marker reads that marker's place. Full screen and back is
// tried under openbox, metacity and mutter (GNOME) in the full-screen
// resolution modes, and on Xorg's dummy driver, where the display mode
// really changes; there the game must keep the focus throughout.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <X11/Xatom.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "CornerMarkerGame.h"
#include "DisplayTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWindowState.h"
#include "KvXorgServer.h"
#include "WindowManagerSupport.h"
#include "user32/User32.h"

// Named: the unity build puts the display tests of the area into one unit.
namespace windowmanagertest {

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
using systemtest::RunCommand;
using systemtest::XPlace;
using systemtest::XPlaceOf;

constexpr int kDockHeight = 30;

// The library's records of the client area: its place on the screen (the
// mouse maps from it), GetClientRect and GetWindowClientSize.
bool RecordsAgree(const XPlace& p) {
  const RECT& c = WindowSystemState.clientRectScreen;
  RECT client{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  int width = 0, height = 0;
  GetWindowClientSize(&width, &height);
  return p.known && c.left == p.x && c.top == p.y && c.right - c.left == p.width && c.bottom - c.top == p.height &&
         client.right - client.left == p.width && client.bottom - client.top == p.height && width == p.width &&
         height == p.height;
}

// The 32-bit items of a property, read over the test's own X connection (or
// of the root window for id 0); empty when it is not set.
std::vector<long> XItems(unsigned long window, const char* name, Atom type) {
  Display* d = xin::g_display;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(d, window == 0 ? DefaultRootWindow(d) : window, XInternAtom(d, name, 0), 0, 64, 0, type,
                         &actual, &format, &count, &after, &data) == 0 &&
      data != nullptr && format == 32) {
    const long* values = reinterpret_cast<const long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

bool MaximisedOnX(unsigned long window) {
  const std::vector<long> states = XItems(window, "_NET_WM_STATE", XA_ATOM);
  const long vertical = static_cast<long>(XInternAtom(xin::g_display, "_NET_WM_STATE_MAXIMIZED_VERT", 0));
  const long horizontal = static_cast<long>(XInternAtom(xin::g_display, "_NET_WM_STATE_MAXIMIZED_HORZ", 0));
  bool v = false, h = false;
  for (long state : states) {
    v = v || state == vertical;
    h = h || state == horizontal;
  }
  return v && h;
}

// The work area the window manager tells (x, y, width, height), or none.
std::vector<long> WorkArea() {
  std::vector<long> area = XItems(0, "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() > 4) area.resize(4);
  return area.size() == 4 ? area : std::vector<long>{};
}

// The frame the window manager puts around the window: left, right, top, bottom.
std::vector<long> FrameExtents(unsigned long window) { return XItems(window, "_NET_FRAME_EXTENTS", XA_CARDINAL); }

// A dock along the bottom of the screen, as a panel is: it reserves its
// strip (_NET_WM_STRUT_PARTIAL), so the work area ends above it. It goes
// with the test's X connection.
bool MakeDock() {
  Display* d = xin::g_display;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  ::Window dock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, height - kDockHeight, width, kDockHeight, 0, 0,
                                      0x303030);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", 0);
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", 0), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  long strut[12] = {0, 0, 0, kDockHeight, 0, 0, 0, 0, 0, 0, 0, width - 1};
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", 0), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT", 0), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 4);
  // WM_NORMAL_HINTS: the place and size given by the user (USPosition,
  // USSize), so the window manager keeps the dock there.
  long hints[18] = {1 | 2, 0, height - kDockHeight, width, kDockHeight};
  XChangeProperty(d, dock, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 18);
  // A window manager still starting may miss a window mapped meanwhile:
  // the dock is mapped again until it is managed (and the window manager
  // then manages the game's window too).
  for (int attempt = 0; attempt < 4; ++attempt) {
    XMapWindow(d, dock);
    XSync(d, 0);
    for (int i = 0; i < 100; ++i) {
      const std::vector<long> area = WorkArea();
      if (area.size() == 4 && area[1] + area[3] == height - kDockHeight) return true;
      SDL_Delay(25);
    }
    XUnmapWindow(d, dock);
    XSync(d, 0);
    SDL_Delay(100);
  }
  return false;
}

// Asks the window manager to maximise or restore the window, as its
// title-bar button (or a pager) does.
void AskWindowManager(unsigned long window, bool maximise) {
  Display* d = xin::g_display;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", 0);
  e.xclient.format = 32;
  e.xclient.data.l[0] = maximise ? 1 : 0;  // add, remove
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", 0));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", 0));
  e.xclient.data.l[3] = 2;  // from the user
  XSendEvent(d, DefaultRootWindow(d), 0, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// Where the picture lies in the client area: client pixel (x, y) shows
// screen pixel ((x - left) / scale, (y - top) / scale).
struct Placement {
  double scaleX, scaleY;
  int left, top;
};

// Whether the window manager shows the window full screen (_NET_WM_STATE).
bool FullScreenOnX(unsigned long window) {
  const long full = static_cast<long>(XInternAtom(xin::g_display, "_NET_WM_STATE_FULLSCREEN", 0));
  for (long state : XItems(window, "_NET_WM_STATE", XA_ATOM)) {
    if (state == full) return true;
  }
  return false;
}

// Whether the window manager shows a frame around the window: it put the
// window in a frame window larger than the window (metacity leaves the
// frame extents it told before on a window it shows without one).
bool Framed(unsigned long window) {
  const unsigned long frame = systemtest::FrameOf(window);
  if (frame == 0) return false;
  const XPlace outer = XPlaceOf(frame), inner = XPlaceOf(window);
  return outer.known && inner.known && (outer.width > inner.width || outer.height > inner.height);
}

// The activation callback's calls: [0] losing, [1] gaining.
int g_activations[2] = {};
void CountActivation(int active, void*) { ++g_activations[active != 0 ? 1 : 0]; }

// Whether the window manager shows the window iconic (WM_STATE).
bool IconicOnX(unsigned long window) {
  const std::vector<long> state = XItems(window, "WM_STATE", XInternAtom(xin::g_display, "WM_STATE", 0));
  return !state.empty() && state[0] == 3;
}

// Whether X's keyboard focus is on the window.
bool FocusOnX(unsigned long window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xin::g_display, &focus, &revert);
  return focus == window;
}

constexpr BackEnd kBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"Direct3D 9", KV_BACKEND_D3D9},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

using systemtest::WindowManagerKind;

// The window managers the game's window is tried under: openbox animates a
// minimise and a restore; fluxbox puts the window in a frame with a border
// of its own X window and a handle below, so the frame is not the window
// plus the sides it tells.
constexpr WindowManagerKind kWindowManagers[] = {WindowManagerKind::kOpenbox, WindowManagerKind::kFluxbox};

class WindowManagerDisplay : public DisplayTest,
                             public ::testing::WithParamInterface<std::tuple<WindowManagerKind, BackEnd>> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const WindowManagerKind kind = std::get<0>(GetParam());
    if (!wm_.Start(dir_, kind)) GTEST_SKIP() << "no " << kind << " to manage the window (scripts/setup installs it)";
    ASSERT_TRUE(MakeDock()) << "the dock's strut makes the work area smaller than the screen";
  }
  void TearDown() override {
    DisplayTest::TearDown();  // shuts the library down, closes the dock's connection
    wm_.Stop();
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    InputState.pf.directInputForKeyboardAndMouse = InputState.pf.directInputOff = 0;  // the defaults
    SetWindowResizable(0, 1);
    WindowSystemStateRecord& w = WindowSystemState;
    w.scale[0] = w.scale[1] = 1.0;
    w.scaleSetByUser = w.sizeChangeEnabled = w.sizeNotFitted = w.clientSizeSet = 0;
    SetScreenMode(640, 480, 32, 0);
    SetActivationCallback(nullptr, nullptr);
    SelectFullScreenResolutionMode(0);
    GraphicsSystem.graphRestoreHandler = nullptr;
  }

  // The game's activation from here on: counted (CountActivation),
  // once X's focus is on the game as well: a window manager on a
  // loaded machine may still be handing it over after the library reads
  // itself active.
  void WatchActivation() {
    FramesUntil([this] { return FocusOnX(id_) && IsAppActive() == 1; }, 30000);
    g_activations[0] = g_activations[1] = 0;
    SetActivationCallback(CountActivation, nullptr);
  }

  // The game kept the focus all along: the activation callback was never
  // called, the library reads itself active and not minimised, and X has the
  // focus on the game's window, which it does not show iconic.
  void ExpectFocusKept(const char* when) {
    FramesUntil([this] { return FocusOnX(id_); }, 30000);
    EXPECT_EQ(g_activations[0], 0) << when << ": the activation callback was called with 0";
    EXPECT_EQ(g_activations[1], 0) << when << ": the activation callback was called with 1";
    EXPECT_EQ(IsAppActive(), 1) << when;
    EXPECT_EQ(WindowSystemState.minimized, 0) << when;
    EXPECT_FALSE(IconicOnX(id_)) << when << ": X shows the window iconic";
    EXPECT_TRUE(FocusOnX(id_)) << when << ": X's focus is on the game's window";
  }

  // The window manager's frame, title bar and all, lies on the screen.
  void ExpectTitleBarOnScreen() {
    const unsigned long frame = systemtest::FrameOf(id_);
    const XPlace outer = XPlaceOf(frame != 0 ? frame : id_);
    const std::vector<long> extents = FrameExtents(id_);  // left, right, top, bottom
    const XPlace client = XPlaceOf(id_);
    ASSERT_TRUE(outer.known && client.known);
    const int screenWidth = DisplayWidth(xin::g_display, DefaultScreen(xin::g_display));
    const int screenHeight = DisplayHeight(xin::g_display, DefaultScreen(xin::g_display));
    // The title bar's top: the client's less the frame's top side (where the
    // window manager tells it; its frame window may hold an invisible shadow).
    const int top = extents.size() == 4 ? client.y - static_cast<int>(extents[2]) : outer.y;
    const int left = extents.size() == 4 ? client.x - static_cast<int>(extents[0]) : outer.x;
    EXPECT_GE(top, 0) << "the title bar's top lies on the screen: client " << client;
    EXPECT_GE(left, 0) << "the frame's left lies on the screen: client " << client;
    EXPECT_LE(client.x + client.width, screenWidth) << "client " << client;
    EXPECT_LE(client.y + client.height, screenHeight) << "client " << client;
  }

  // Starts the library on the back end with a resizable 320 x 240 window,
  // stretching the picture on resize or not, at a scale; waits until it is
  // settled.
  void Start(bool stretch, double scale) {
    const BackEnd& b = std::get<1>(GetParam());
    SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
    SetWindowResizable(1, stretch ? 1 : 0);
    if (scale != 1.0) SetWindowScale(scale, scale);
    if (b.kind == KV_BACKEND_D3D9) ChooseD3DApiLevel(1);
    if (b.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, b.kind);
    ASSERT_TRUE(kvtest::SettleAppWindowActive());
    SetInactiveRunAllowed(1);
    stretch_ = stretch;
    scale_ = scale;
    id_ = XWindow();
    ASSERT_NE(id_, 0u);
    normal_ = Settle([](const XPlace&) { return true; }, false);
    ASSERT_TRUE(normal_.known);
  }

  // Runs frames until the X server shows the window in the state, with a
  // place that `wanted` accepts, and the library's records agree with it,
  // frame after frame; the client's place.
  // `agreedAt`, when given, gets the time (SDL_GetTicks64) of the first of
  // those frames.
  XPlace Settle(const std::function<bool(const XPlace&)>& wanted, bool maximised, uint64_t* agreedAt = nullptr) {
    XPlace place;
    int agreeing = 0;
    // A round of X queries takes a second on a loaded machine.
    const uint64_t deadline = SDL_GetTicks64() + 25000;
    while (SDL_GetTicks64() < deadline && agreeing < 5) {
      Frame();
      const uint64_t at = SDL_GetTicks64();
      XPlace now = XPlaceOf(id_);
      const bool ok = now.viewable && wanted(now) && RecordsAgree(now) && MaximisedOnX(id_) == maximised &&
                      (WindowSystemState.maximized == 1) == maximised;
      if (!ok) {
        agreeing = 0;
      } else if (agreeing > 0 && now == place) {
        ++agreeing;
      } else {
        agreeing = 1;
        if (agreedAt != nullptr) *agreedAt = at;
      }
      place = now;
    }
    EXPECT_GE(agreeing, 5) << "settled: X has " << place << (MaximisedOnX(id_) ? " maximised" : "") << ", "
                           << Records() << (WindowSystemState.maximized ? " maximised" : "");
    return place;
  }

  // The maximised client: the work area less the window manager's frame.
  XPlace SettleMaximised() {
    XPlace place = Settle(
        [this](const XPlace& p) {
          const std::vector<long> area = WorkArea();
          const std::vector<long> frame = FrameExtents(id_);  // left, right, top, bottom
          return area.size() == 4 && frame.size() == 4 && p.x == area[0] + frame[0] && p.y == area[1] + frame[2] &&
                 p.width == area[2] - frame[0] - frame[1] && p.height == area[3] - frame[2] - frame[3];
        },
        true);
    const std::vector<long> area = WorkArea();
    const std::vector<long> frame = FrameExtents(id_);
    EXPECT_EQ(area.size(), 4u);
    EXPECT_EQ(frame.size(), 4u);
    if (area.size() == 4 && frame.size() == 4) {
      EXPECT_EQ(place.x, area[0] + frame[0]);
      EXPECT_EQ(place.y, area[1] + frame[2]);
      EXPECT_EQ(place.width, area[2] - frame[0] - frame[1]) << "the work area's width less the frame";
      EXPECT_EQ(place.height, area[3] - frame[2] - frame[3]) << "the work area's height less the frame";
    }
    return place;
  }

  // Where the picture lies in the client: a maximised window that stretches
  // fits the screen to the client area (less a pixel) and centres it; any
  // other shows it from the top-left corner, scaled to the client when it
  // stretches, else at its scale.
  Placement PlacementIn(const XPlace& client, bool maximised) const {
    if (!stretch_) return Placement{scale_, scale_, 0, 0};
    if (!maximised) {
      return Placement{client.width / static_cast<double>(kScreenWidth),
                       client.height / static_cast<double>(kScreenHeight), 0, 0};
    }
    const double fx = (client.width - 1) / static_cast<double>(kScreenWidth);
    const double fy = (client.height - 1) / static_cast<double>(kScreenHeight);
    const double s = fx < fy ? fx : fy;
    return Placement{s, s, (client.width - static_cast<int>(kScreenWidth * s)) / 2,
                     (client.height - static_cast<int>(kScreenHeight * s)) / 2};
  }

  // The picture read back and the mouse over each corner marker that lies
  // in the client area (all four where the picture fits in it); without
  // `picture`, only the mouse over two opposite corners.
  void ExpectPictureAndMouse(const XPlace& client, bool maximised, bool picture = true) {
    const Placement at = PlacementIn(client, maximised);
    const std::vector<long> area = WorkArea();
    ASSERT_EQ(area.size(), 4u);
    for (int i = 0; i < 10; ++i) Frame();
    kvtest::ScreenDump screen;
    if (picture) ASSERT_TRUE(screen.Take());
    int shown = 0;
    for (int i = 0; i < 4; ++i) {
      if (!picture && (i == 1 || i == 2)) continue;
      const int cx = at.left + static_cast<int>(std::lround(MarkerCentreX(i) * at.scaleX));
      const int cy = at.top + static_cast<int>(std::lround(MarkerCentreY(i) * at.scaleY));
      if (cx < 2 || cy < 2 || cx > client.width - 3 || cy > client.height - 3) continue;
      ++shown;
      const int sx = client.x + cx, sy = client.y + cy;
      EXPECT_TRUE(sx >= area[0] && sy >= area[1] && sx < area[0] + area[2] && sy < area[1] + area[3])
          << "marker " << i << " at (" << sx << ", " << sy << ") lies in the work area";
      int wrong = 0;
      uint32_t first = 0;
      for (int dx = -2; dx <= 2 && picture; dx += 2) {
        for (int dy = -2; dy <= 2; dy += 2) {
          const uint32_t got = screen.Rgb(sx + dx, sy + dy);
          if (got != kMarkerColour[i] && wrong++ == 0) first = got;
        }
      }
      EXPECT_EQ(wrong, 0) << "marker " << i << " (" << std::hex << kMarkerColour[i] << ") around client (" << std::dec
                          << cx << ", " << cy << ") of client " << client << ": " << std::hex << first << std::dec;
      ExpectMouseReadsMarker(i, sx, sy, 2);
    }
    EXPECT_GE(shown, 1) << "a marker shows in client " << client;
    if (stretch_ && picture) EXPECT_EQ(shown, 4) << "the fitted picture shows whole in client " << client;
  }

  // Full screen: the picture fitted to the screen and centred, read back, and
  // the mouse over each corner marker reads its place.
  void ExpectFullScreenPictureAndMouse(const XPlace& client) {
    const double fx = client.width / static_cast<double>(kScreenWidth);
    const double fy = client.height / static_cast<double>(kScreenHeight);
    const double s = fx < fy ? fx : fy;
    const Placement at{s, s, (client.width - static_cast<int>(kScreenWidth * s)) / 2,
                       (client.height - static_cast<int>(kScreenHeight * s)) / 2};
    for (int i = 0; i < 10; ++i) Frame();
    kvtest::ScreenDump screen;
    ASSERT_TRUE(screen.Take());
    for (int i = 0; i < 4; ++i) {
      const int sx = client.x + at.left + static_cast<int>(std::lround(MarkerCentreX(i) * at.scaleX));
      const int sy = client.y + at.top + static_cast<int>(std::lround(MarkerCentreY(i) * at.scaleY));
      EXPECT_EQ(screen.Rgb(sx, sy), kMarkerColour[i]) << "marker " << i << " at (" << sx << ", " << sy << ")";
      ExpectMouseReadsMarker(i, sx, sy, 1);
    }
  }

  // Switched to full screen and back by the game, three times (see
  // FullScreenAndBack below), in a full-screen resolution mode. The game
  // never loses the focus on the way.
  void FullScreenAndBackThreeTimes(int mode = 0) {
    SelectFullScreenResolutionMode(mode);
    Start(true, 1.0);
    ASSERT_FALSE(HasFatalFailure());
    SetGraphRestoreHandler(nullptr);  // the library's own: a deactivation in full screen does not end the game
    WatchActivation();
    EXPECT_TRUE(Framed(id_)) << "a window with a caption is framed";
    const int screenWidth = DisplayWidth(xin::g_display, DefaultScreen(xin::g_display));
    const int screenHeight = DisplayHeight(xin::g_display, DefaultScreen(xin::g_display));
    const int sizes[3][2] = {{kScreenWidth, kScreenHeight}, {400, 300}, {480, 360}};
    for (int round = 0; round < 3 && !HasFatalFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const int width = sizes[round][0], height = sizes[round][1];
      XPlace windowed = normal_;
      if (round > 0) {
        ASSERT_EQ(RunCommand("xdotool windowsize " + std::to_string(id_) + " " + std::to_string(width) + " " +
                             std::to_string(height)),
                  0);
        windowed = Settle([&](const XPlace& p) { return p.width == width && p.height == height; }, false);
        ExpectPictureAndMouse(windowed, false, false);
      }
      ASSERT_EQ(ChangeWindowMode(0), 0);
      const XPlace full = Settle(
          [&](const XPlace& p) { return p.x == 0 && p.y == 0 && p.width == screenWidth && p.height == screenHeight; },
          false);
      EXPECT_TRUE(full.x == 0 && full.y == 0 && full.width == screenWidth && full.height == screenHeight)
          << "full screen: X has the client at " << full;
      EXPECT_TRUE(FullScreenOnX(id_)) << "full screen is asked of the window manager";
      EXPECT_FALSE(Framed(id_)) << "full screen without a frame";
      ExpectFocusKept("in full screen");
      // The picture in full screen is the same each round: read back in the
      // first (in a display mode of its own, to keep the case short).
      if (mode == 0 || round == 0) ExpectFullScreenPictureAndMouse(full);
      ASSERT_EQ(ChangeWindowMode(1), 0);
      const XPlace back = Settle(
          [&](const XPlace& p) { return p.width == windowed.width && p.height == windowed.height; }, false);
      EXPECT_FALSE(FullScreenOnX(id_));
      EXPECT_TRUE(Framed(id_)) << "back in window mode with a frame";
      EXPECT_EQ(back.width, windowed.width);
      EXPECT_EQ(back.height, windowed.height);
      if (round == 0) EXPECT_EQ(back, normal_) << "back where it started";
      // Centred: the window rectangle (the client and the frame of its style)
      // in the middle of the screen.
      RECT frame{0, 0, back.width, back.height};
      WinApi.AdjustWindowRectEx(&frame, static_cast<DWORD>(WinApi.GetWindowLongW(GetAppWindow(), GWL_STYLE)), FALSE,
                                static_cast<DWORD>(WinApi.GetWindowLongW(GetAppWindow(), GWL_EXSTYLE)));
      EXPECT_EQ(back.x + frame.left, (screenWidth - (frame.right - frame.left)) / 2) << "centred: " << back;
      EXPECT_EQ(back.y + frame.top, (screenHeight - (frame.bottom - frame.top)) / 2) << "centred: " << back;
      ExpectTitleBarOnScreen();
      ExpectFocusKept("back in window mode");
      ExpectPictureAndMouse(back, false);
      normal_ = back;
    }
  }

  // Maximised and restored by the game: the window manager is asked, shows
  // it maximised (_NET_WM_STATE), and the client is the work area less the
  // frame; back where it was.
  void MaximiseAndRestoreByTheGame() {
    Start(true, 1.0);
    ASSERT_FALSE(HasFatalFailure());
    WinApi.ShowWindow(GetAppWindow(), SW_MAXIMIZE);
    const XPlace maximised = SettleMaximised();
    ExpectPictureAndMouse(maximised, true);
    WinApi.ShowWindow(GetAppWindow(), SW_RESTORE);
    const XPlace back = Settle([](const XPlace&) { return true; }, false);
    EXPECT_EQ(back, normal_) << "back where it was";
    ExpectPictureAndMouse(back, false);
  }

  // The mouse moved over marker `i` at screen (x, y) reads the marker's
  // place, within `tolerance`.
  void ExpectMouseReadsMarker(int i, int x, int y, int tolerance) {
    xin::MoveTo(x, y);
    xin::Sync();
    int mx = -1, my = -1;
    FramesUntil(
        [&] {
          GetMousePosition(&mx, &my);
          return std::abs(mx - MarkerCentreX(i)) <= tolerance && std::abs(my - MarkerCentreY(i)) <= tolerance;
        },
        30000);
    EXPECT_NEAR(mx, MarkerCentreX(i), tolerance) << "the mouse over marker " << i << " at (" << x << ", " << y << ")";
    EXPECT_NEAR(my, MarkerCentreY(i), tolerance) << "the mouse over marker " << i << " at (" << x << ", " << y << ")";
  }

  // Beyond the unstretched picture the client is painted black.
  void ExpectBlackBeyondThePicture(const XPlace& client) {
    kvtest::ScreenDump screen;
    ASSERT_TRUE(screen.Take());
    const int right = static_cast<int>(kScreenWidth * scale_), bottom = static_cast<int>(kScreenHeight * scale_);
    const int points[][2] = {{right + 20, 10}, {10, bottom + 20}, {client.width - 5, client.height - 5},
                             {(right + client.width) / 2, (bottom + client.height) / 2}};
    for (const auto& p : points) {
      if (p[0] >= client.width || p[1] >= client.height) continue;
      EXPECT_EQ(screen.Rgb(client.x + p[0], client.y + p[1]), 0u)
          << "client (" << p[0] << ", " << p[1] << ") beyond the picture";
    }
  }

  systemtest::WindowManager wm_;
  unsigned long id_ = 0;
  bool stretch_ = true;
  double scale_ = 1.0;
  XPlace normal_;
};

bool Anywhere(const XPlace&) { return true; }

// Maximised through the window manager and restored through it, stretching
// and not: the client is the work area less the frame, and back where it
// was; the picture and the mouse follow.
TEST_P(WindowManagerDisplay, MaximisedAndRestoredByTheWindowManager) {
  for (bool stretch : {true, false}) {
    SCOPED_TRACE(stretch ? "stretching" : "not stretching");
    Start(stretch, 1.0);
    ASSERT_FALSE(HasFatalFailure());
    ExpectPictureAndMouse(normal_, false);
    AskWindowManager(id_, true);
    const XPlace maximised = SettleMaximised();
    ExpectPictureAndMouse(maximised, true);
    if (!stretch) ExpectBlackBeyondThePicture(maximised);
    AskWindowManager(id_, false);
    const XPlace back = Settle(Anywhere, false);
    EXPECT_EQ(back, normal_) << "back where it was";
    ExpectPictureAndMouse(back, false);
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

// Maximised and restored by the game: the window manager is asked, shows it
// maximised (_NET_WM_STATE), and the client is the work area less the frame.
TEST_P(WindowManagerDisplay, MaximisedAndRestoredByTheGame) { MaximiseAndRestoreByTheGame(); }

// Maximised and restored ten times, by the window manager and by the game in
// turn: the mouse never maps from a wrong client origin.
TEST_P(WindowManagerDisplay, RepeatedMaximiseAndRestoreKeepTheMouseOrigin) {
  Start(true, 1.0);
  ASSERT_FALSE(HasFatalFailure());
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool byGame = round % 2 == 1;
    if (byGame) {
      WinApi.ShowWindow(GetAppWindow(), SW_MAXIMIZE);
    } else {
      AskWindowManager(id_, true);
    }
    const XPlace maximised = SettleMaximised();
    ExpectPictureAndMouse(maximised, true, false);
    if (byGame) {
      WinApi.ShowWindow(GetAppWindow(), SW_RESTORE);
    } else {
      AskWindowManager(id_, false);
    }
    const XPlace back = Settle(Anywhere, false);
    EXPECT_EQ(back, normal_) << "back where it was";
    ExpectPictureAndMouse(back, false, false);
  }
}

// The game maximises and restores while the window manager is held up for
// seconds (stopped, as on a loaded machine): the library follows what X
// shows meanwhile, and once the window manager answers, the window is in the
// state the game asked, where X shows it.
TEST_P(WindowManagerDisplay, TheGamesRequestStandsWhenTheWindowManagerAnswersLate) {
  Start(true, 1.0);
  ASSERT_FALSE(HasFatalFailure());
  for (bool maximise : {true, false}) {
    SCOPED_TRACE(maximise ? "maximised" : "restored");
    wm_.Pause();
    WinApi.ShowWindow(GetAppWindow(), maximise ? SW_MAXIMIZE : SW_RESTORE);
    const uint64_t until = SDL_GetTicks64() + 2500;
    while (SDL_GetTicks64() < until) Frame();
    wm_.Resume();
    if (maximise) {
      ExpectPictureAndMouse(SettleMaximised(), true, false);
    } else {
      const XPlace back = Settle(Anywhere, false);
      EXPECT_EQ(back, normal_) << "back where it was";
      ExpectPictureAndMouse(back, false, false);
    }
  }
}

// Resized from outside (the size a border drag ends at, through the window
// manager): a window that stretches keeps the screen's aspect ratio, led by
// the side that grew more (WM_SIZING from the bottom-right corner); one that
// does not keeps any size up to its scaled screen.
TEST_P(WindowManagerDisplay, ResizedFromOutside) {
  struct Resize {
    int width, height;  // asked
    int wantWidth, wantHeight;
  };
  const struct {
    const char* name;
    bool stretch;
    double scale;
    std::vector<Resize> resizes;
  } cases[] = {
      // Width leads: 800 / 320 > 500 / 240; height leads: 200 / 320 < 200 / 240.
      {"stretching", true, 1.0, {{800, 500, 800, 600}, {200, 200, 266, 200}}},
      {"not stretching, at scale 2", false, 2.0, {{500, 300, 500, 300}, {900, 700, 640, 480}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.stretch, c.scale);
    ASSERT_FALSE(HasFatalFailure());
    // Where the largest size fits in the work area: the window manager
    // keeps the window there, and its top-left corner stays.
    ASSERT_EQ(RunCommand("xdotool windowmove " + std::to_string(id_) + " 40 60"), 0);
    Settle([](const XPlace& p) { return p.x < 100 && p.y < 100; }, false);
    for (const Resize& r : c.resizes) {
      SCOPED_TRACE("asked " + std::to_string(r.width) + " x " + std::to_string(r.height));
      const XPlace before = XPlaceOf(id_);
      ASSERT_EQ(RunCommand("xdotool windowsize " + std::to_string(id_) + " " + std::to_string(r.width) + " " +
                           std::to_string(r.height)),
                0);
      const uint64_t asked = SDL_GetTicks64();
      uint64_t agreed = 0;
      const XPlace after = Settle(
          [&](const XPlace& p) { return p.width == r.wantWidth && p.height == r.wantHeight; }, false, &agreed);
      // How long the game took to follow (for the record, not checked: it
      // depends on the machine's load).
      RecordProperty("follow_ms_" + std::to_string(r.width) + "x" + std::to_string(r.height),
                     std::to_string(agreed - asked));
      EXPECT_EQ(after.width, r.wantWidth);
      EXPECT_EQ(after.height, r.wantHeight);
      EXPECT_EQ(after.x, before.x) << "the top-left corner stays";
      EXPECT_EQ(after.y, before.y) << "the top-left corner stays";
      ExpectPictureAndMouse(after, false);
    }
    ASSERT_EQ(LibraryShutdown(), 0);
  }
}

// Switched to full screen and back by the game, three times, each after a
// resize from outside but the first: the window manager is asked
// (_NET_WM_STATE_FULLSCREEN) and shows the client over the whole screen,
// without a frame and above the dock; back in window mode the window has its
// frame again and stands where the game puts it (centred on the screen, the
// picture's size at its scale), which for the first round is where it
// started. The picture and the mouse follow each step.
//
// Under openbox, which lets the title bar of a window at the screen's top go
// above its edge (fluxbox is left out: full screen is no different there,
// and each case costs a minute and a half under the sanitizers).
class FullScreenDisplay : public WindowManagerDisplay {};

TEST_P(FullScreenDisplay, FullScreenAndBack) { FullScreenAndBackThreeTimes(); }
// Full screen in a display mode of its own (here the desktop's): back in
// window mode the window stands centred, its title bar on the screen.
TEST_P(FullScreenDisplay, FullScreenAndBackInModeOne) { FullScreenAndBackThreeTimes(1); }

// The game's window procedure, with the left button's messages it gets
// counted (WM_LBUTTONDOWN, WM_LBUTTONUP).
WNDPROC g_gameProc = nullptr;
int g_leftButtonMessages[2] = {};

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) ++g_leftButtonMessages[0];
  if (message == WM_LBUTTONUP) ++g_leftButtonMessages[1];
  return g_gameProc(window, message, wParam, lParam);
}

// The game's window gives the focus to another window and gets it back,
// through the window manager, while a mouse button is held: pressed on the
// game's window, let go over the other one (which the window manager gives
// the release to). The game reads itself inactive, then active again; once
// back, the button reads up, as X tells: GetMouseButtons, GetKeyState and
// GetKeyboardState, and the event log holds its release. A click on the
// game's window then reads down and up again. X's pointer state tells no
// side buttons: one let go elsewhere reads up as well. Last, a click on the
// game's window while the other one has the focus gives the game the focus
// and reaches it whole: its window procedure hears the press and the
// release. The library reads the buttons from the Win32 state, then from
// its DirectInput mouse.
TEST_P(WindowManagerDisplay, AButtonLetGoInAnotherWindowReadsUpWhenTheGameIsBack) {
  Display* d = xin::g_display;
  const ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 300, 300, 200, 0, 0, 0xC0C0C0);
  XMapWindow(d, other);
  XSync(d, 0);
  bool shown = false;
  for (int i = 0; i < 400 && !shown; ++i) {
    shown = systemtest::FrameOf(other) != 0 && XPlaceOf(other).viewable;
    if (!shown) SDL_Delay(25);
  }
  ASSERT_TRUE(shown) << "the window manager shows the other window";
  for (bool directInput : {false, true}) {
    SCOPED_TRACE(directInput ? "through DirectInput" : "through the Win32 state");
    SetUseDirectInput(directInput ? 1 : 0);
    Start(true, 1.0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(IsDirectInputMouseInUse(), directInput ? 1 : 0);
    const std::string gameId = std::to_string(id_), otherId = std::to_string(other);
    // The other window beside the game's, so that each is clicked alone.
    const XPlace game = XPlaceOf(id_);
    const int besideX = game.x + game.width + 80, besideY = game.y;
    ASSERT_EQ(RunCommand("xdotool windowmove " + otherId + " " + std::to_string(besideX) + " " +
                         std::to_string(besideY)),
              0);
    ASSERT_TRUE(FramesUntil([&] { return XPlaceOf(other).x >= game.x + game.width; }, 30000))
        << "the other window lies beside the game's";
    const struct {
      const char* name;
      unsigned xButton;  // X's numbering
      int key;
      int bit;        // of GetMouseButtons
      int logButton;  // of the event log; 0: not logged
    } cases[] = {
        {"the left button", 1, VK_LBUTTON, 1, 1},
        {"the right button", 3, VK_RBUTTON, 2, 2},
        {"the first side button", 8, VK_XBUTTON1, 8, 0},
    };
    const auto centre = [](const XPlace& p, int* x, int* y) {
      *x = p.x + p.width / 2;
      *y = p.y + p.height / 2;
    };
    const auto keyUp = [](int key) {
      BYTE keys[256] = {};
      user32::GetKeyboardState(keys);
      return (user32::GetKeyState(key) & 0x8000) == 0 && (keys[key] & 0x80) == 0;
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      int event = 0, x = 0, y = 0, kind = 0;
      while (GetMouseEventLog(&event, &x, &y, &kind, 1) == 0) {
      }
      int gx = 0, gy = 0, ox = 0, oy = 0;
      centre(XPlaceOf(id_), &gx, &gy);
      xin::MoveTo(gx, gy);
      xin::ButtonOf(c.xButton, true);
      ASSERT_TRUE(FramesUntil([&] { return (GetMouseButtons() & c.bit) != 0; }, 30000)) << "the game reads it down";
      EXPECT_FALSE(keyUp(c.key)) << "GetKeyState and GetKeyboardState read it down";
      ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + otherId), 0);
      ASSERT_TRUE(FramesUntil([] { return IsAppActive() == 0; }, 30000)) << "the game reads itself inactive";
      centre(XPlaceOf(other), &ox, &oy);
      xin::MoveTo(ox, oy);
      xin::ButtonOf(c.xButton, false);
      xin::Sync();
      ASSERT_EQ(xin::PointerMask() & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u)
          << "X holds no button";
      for (int i = 0; i < 10; ++i) Frame();
      ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + gameId), 0);
      ASSERT_TRUE(FramesUntil([] { return IsAppActive() == 1; }, 30000)) << "the game reads itself active again";
      EXPECT_TRUE(FramesUntil([&] { return (GetMouseButtons() & c.bit) == 0 && keyUp(c.key); }, 30000))
          << "the button reads up once the game is back (GetMouseButtons " << GetMouseButtons() << ", GetKeyState "
          << user32::GetKeyState(c.key) << ")";
      // And stays up while the game runs on.
      FramesUntil([] { return false; }, 800);
      EXPECT_EQ(GetMouseButtons() & c.bit, 0) << "the button still reads up";
      EXPECT_TRUE(keyUp(c.key)) << "GetKeyState and GetKeyboardState still read it up";
      if (c.logButton != 0) {
        bool pressed = false, released = false;
        while (GetMouseEventLog(&event, &x, &y, &kind, 1) == 0) {
          if (event != c.logButton) continue;
          if (kind == 0) pressed = true;
          if (kind == 1 && pressed) released = true;
        }
        EXPECT_TRUE(pressed) << "the event log holds the press";
        EXPECT_TRUE(released) << "the event log holds the release after it";
      }
      // A click on the game's window reads down and up again.
      xin::MoveTo(gx, gy);
      xin::ButtonOf(c.xButton, true);
      EXPECT_TRUE(FramesUntil([&] { return (GetMouseButtons() & c.bit) != 0; }, 30000)) << "a new press reads down";
      xin::ButtonOf(c.xButton, false);
      EXPECT_TRUE(FramesUntil([&] { return (GetMouseButtons() & c.bit) == 0 && keyUp(c.key); }, 30000))
          << "its release reads up";
    }
    ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + otherId), 0);
    ASSERT_TRUE(FramesUntil([] { return IsAppActive() == 0; }, 30000)) << "the game reads itself inactive";
    g_leftButtonMessages[0] = g_leftButtonMessages[1] = 0;
    g_gameProc = reinterpret_cast<WNDPROC>(user32::SetWindowLongPtrW(
        GetAppWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(CountingProc))));
    ASSERT_NE(g_gameProc, nullptr);
    int gx = 0, gy = 0;
    centre(XPlaceOf(id_), &gx, &gy);
    xin::MoveTo(gx, gy);
    xin::ButtonOf(1, true);
    xin::ButtonOf(1, false);
    EXPECT_TRUE(FramesUntil([] { return IsAppActive() == 1; }, 30000)) << "the click gives the game the focus";
    EXPECT_TRUE(FramesUntil([] { return g_leftButtonMessages[1] > 0; }, 30000))
        << "the window procedure hears the release";
    EXPECT_EQ(g_leftButtonMessages[0], 1) << "WM_LBUTTONDOWN";
    EXPECT_EQ(g_leftButtonMessages[1], 1) << "WM_LBUTTONUP";
    EXPECT_EQ(GetMouseButtons() & 1, 0);
    user32::SetWindowLongPtrW(GetAppWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_gameProc));
    ASSERT_EQ(LibraryShutdown(), 0);
  }
  XDestroyWindow(d, other);
  XSync(d, 0);
}

// Each window manager the tests can start comes up on the display with its
// private settings, puts a plain X window in a frame and tells the frame's
// sides (_NET_FRAME_EXTENTS); once stopped, it manages the display no more.
class WindowManagerStart : public DisplayTest, public ::testing::WithParamInterface<systemtest::WindowManagerKind> {};

TEST_P(WindowManagerStart, ManagesAWindowAndStops) {
  systemtest::WindowManager wm;
  if (!wm.Start(dir_, GetParam())) GTEST_SKIP() << "no " << GetParam() << " to start (scripts/setup installs it)";
  Display* d = xin::g_display;
  ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 200, 150, 0, 0, 0x808080);
  XMapWindow(d, window);
  XSync(d, 0);
  bool framed = false;
  for (int i = 0; i < 400 && !framed; ++i) {
    framed = systemtest::FrameOf(window) != 0 && FrameExtents(window).size() == 4;
    if (!framed) SDL_Delay(25);
  }
  EXPECT_TRUE(framed) << GetParam() << " puts the window in a frame and tells its sides";
  wm.Stop();
  EXPECT_FALSE(systemtest::WindowManager::Managing()) << GetParam() << " stopped";
  XDestroyWindow(d, window);
  XSync(d, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, WindowManagerStart,
                         ::testing::Values(systemtest::WindowManagerKind::kOpenbox,
                                           systemtest::WindowManagerKind::kFluxbox,
                                           systemtest::WindowManagerKind::kXfwm4,
                                           systemtest::WindowManagerKind::kMetacity,
                                           systemtest::WindowManagerKind::kMutter),
                         [](const ::testing::TestParamInfo<systemtest::WindowManagerKind>& info) {
                           return std::string(systemtest::WindowManagerName(info.param));
                         });

// A case's name: the window manager's and the back end's.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<WindowManagerKind, BackEnd>>& info) {
  const char* backEnd = "Software";
  if (std::get<1>(info.param).kind == KV_BACKEND_D3D11) backEnd = "Direct3D11";
  if (std::get<1>(info.param).kind == KV_BACKEND_D3D9) backEnd = "Direct3D9";
  return std::string(systemtest::WindowManagerName(std::get<0>(info.param))) + "_" + backEnd;
}

INSTANTIATE_TEST_SUITE_P(
    Each, WindowManagerDisplay, ::testing::Combine(::testing::ValuesIn(kWindowManagers), ::testing::ValuesIn(kBackEnds)),
    CaseName);

// Under a window manager that keeps its title bar on the screen (metacity
// draws it inside the screen above the client, where openbox lets it go
// above the screen's edge): full screen and back, and the game's maximise
// and restore.
class TitleBarDisplay : public WindowManagerDisplay {};

TEST_P(TitleBarDisplay, FullScreenAndBack) { FullScreenAndBackThreeTimes(); }
// metacity frames the window anew for full screen, taking the focus away and
// back: that is no deactivation, in any full-screen resolution mode (on this
// screen mode 2 finds no multiple of the game's size and takes the desktop's).
TEST_P(TitleBarDisplay, FullScreenAndBackInModeOne) { FullScreenAndBackThreeTimes(1); }
TEST_P(TitleBarDisplay, FullScreenAndBackInModeTwo) { FullScreenAndBackThreeTimes(2); }
TEST_P(TitleBarDisplay, MaximisedAndRestoredByTheGame) { MaximiseAndRestoreByTheGame(); }

INSTANTIATE_TEST_SUITE_P(
    Each, FullScreenDisplay,
    ::testing::Combine(::testing::Values(WindowManagerKind::kOpenbox), ::testing::ValuesIn(kBackEnds)), CaseName);

INSTANTIATE_TEST_SUITE_P(
    Each, TitleBarDisplay,
    ::testing::Combine(::testing::Values(WindowManagerKind::kMetacity), ::testing::ValuesIn(kBackEnds)),
    CaseName);

// Under GNOME's mutter (X11), which frames a window anew for full screen
// and for a frame change, taking the focus away and giving it back: the
// game's own switches in exclusive full screen (mode 1, a display mode of
// its own, the desktop's here) keep the focus, three times over. A real
// focus loss in full screen still deactivates the game, which the library
// then minimises; activated again, it is full screen again.
class GnomeDisplay : public WindowManagerDisplay {
 protected:
  // Another window, shown by the window manager; 0 when it does not show.
  unsigned long OtherWindow() {
    Display* d = xin::g_display;
    const ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xC0C0C0);
    XMapWindow(d, other);
    XSync(d, 0);
    for (int i = 0; i < 400; ++i) {
      if (systemtest::FrameOf(other) != 0 && XPlaceOf(other).viewable) return other;
      SDL_Delay(25);
    }
    return 0;
  }
  // Full screen: the client covers the screen, and X shows it so.
  XPlace SettleFullScreen() {
    const int screenWidth = DisplayWidth(xin::g_display, DefaultScreen(xin::g_display));
    const int screenHeight = DisplayHeight(xin::g_display, DefaultScreen(xin::g_display));
    const XPlace full = Settle(
        [&](const XPlace& p) { return p.x == 0 && p.y == 0 && p.width == screenWidth && p.height == screenHeight; },
        false);
    EXPECT_TRUE(full.x == 0 && full.y == 0 && full.width == screenWidth && full.height == screenHeight)
        << "full screen: X has the client at " << full;
    EXPECT_TRUE(FullScreenOnX(id_)) << "X shows the window full screen";
    return full;
  }
};

TEST_P(GnomeDisplay, FullScreenAndBackInModeOne) { FullScreenAndBackThreeTimes(1); }

TEST_P(GnomeDisplay, ARealFocusLossInFullScreenDeactivatesAndTheGameComesBackFullScreen) {
  const unsigned long other = OtherWindow();
  ASSERT_NE(other, 0u) << "the window manager shows the other window";
  SelectFullScreenResolutionMode(1);
  Start(true, 1.0);
  ASSERT_FALSE(HasFatalFailure());
  SetGraphRestoreHandler(nullptr);  // the library's own: the deactivation does not end the game
  WatchActivation();
  ASSERT_EQ(ChangeWindowMode(0), 0);
  SettleFullScreen();
  ExpectFocusKept("in full screen");
  // The player switches to the other window.
  ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + std::to_string(other)), 0);
  EXPECT_TRUE(FramesUntil([] { return IsAppActive() == 0; }, 30000)) << "the game reads itself inactive";
  EXPECT_TRUE(FramesUntil([this] { return WindowSystemState.minimized == 1 && IconicOnX(id_); }, 30000))
      << "the game is minimised, and X shows it iconic";
  EXPECT_EQ(g_activations[0], 1) << "the activation callback is called with 0 once";
  EXPECT_EQ(g_activations[1], 0);
  EXPECT_EQ(IsWindowMinimized(), 1);
  // The player brings the game back.
  ASSERT_EQ(RunCommand("xdotool windowactivate --sync " + std::to_string(id_)), 0);
  EXPECT_TRUE(FramesUntil([] { return IsAppActive() == 1; }, 30000)) << "the game reads itself active again";
  EXPECT_EQ(g_activations[0], 1);
  EXPECT_EQ(g_activations[1], 1) << "the activation callback is called with 1 once";
  const XPlace full = SettleFullScreen();
  EXPECT_FALSE(IconicOnX(id_));
  EXPECT_EQ(WindowSystemState.minimized, 0);
  EXPECT_TRUE(FocusOnX(id_)) << "X's focus is on the game's window";
  ExpectFullScreenPictureAndMouse(full);
  XDestroyWindow(xin::g_display, other);
  XSync(xin::g_display, 0);
}

// Direct3D 11's swap chain takes a display mode of its own; the software
// renderer changes the display mode itself. (Direct3D 9, whose device does
// as the swap chain does, is left out to keep the suite short.)
constexpr BackEnd kGnomeBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

INSTANTIATE_TEST_SUITE_P(
    Each, GnomeDisplay,
    ::testing::Combine(::testing::Values(WindowManagerKind::kMutter), ::testing::ValuesIn(kGnomeBackEnds)), CaseName);

// The X server's screen size now, as xrandr reads it; 0 x 0 when unknown.
void ScreenSizeNow(int* width, int* height) {
  *width = *height = 0;
  FILE* pipe = popen("timeout 30 xrandr --current 2>/dev/null", "r");
  if (pipe == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* current = std::strstr(line, "current ");
    if (current != nullptr && *width == 0) std::sscanf(current, "current %d x %d", width, height);
  }
  pclose(pipe);
}

// On a screen whose display mode really changes (Xorg's dummy driver: 1024 x
// 768, also 800 x 600 and 640 x 480), under openbox: full screen in
// resolution mode 2 changes the display mode to 640 x 480 (twice the game's
// 320 x 240) and shows the picture over it; back in window mode the
// desktop's mode is back, and the window, its client at the game's size (640
// x 480 at scale 2, as large as the small mode), stands centred on the
// desktop with its title bar on the screen. The game keeps the focus
// throughout; twice over.
class ModeChangeDisplay : public WindowManagerDisplay {
 protected:
  void SetUp() override {
    const std::string why = xorg_.Start();
    if (!why.empty()) GTEST_SKIP() << "no X server whose display mode changes: " << why;
    const char* outer = std::getenv("DISPLAY");
    outer_ = outer != nullptr ? outer : "";
    setenv("DISPLAY", xorg_.Display().c_str(), 1);  // the library starts SDL there, and the test's commands go there
    WindowManagerDisplay::SetUp();
  }
  void TearDown() override {
    WindowManagerDisplay::TearDown();
    if (!outer_.empty()) setenv("DISPLAY", outer_.c_str(), 1);
  }
  // Runs frames until xrandr reads the screen at that size.
  bool ScreenBecomes(int width, int height) {
    int w = 0, h = 0;
    return FramesUntil(
        [&] {
          ScreenSizeNow(&w, &h);
          return w == width && h == height;
        },
        30000);
  }

  kvtest::XorgServer xorg_;
  std::string outer_;
};

TEST_P(ModeChangeDisplay, FullScreenInModeTwoChangesTheDisplayModeAndBack) {
  int desktopWidth = 0, desktopHeight = 0;
  ScreenSizeNow(&desktopWidth, &desktopHeight);
  ASSERT_EQ(desktopWidth, 1024);
  ASSERT_EQ(desktopHeight, 768);
  SelectFullScreenResolutionMode(2);
  Start(true, 2.0);
  ASSERT_FALSE(HasFatalFailure());
  SetGraphRestoreHandler(nullptr);  // the library's own: a deactivation in full screen does not end the game
  WatchActivation();
  const int width = kScreenWidth * 2, height = kScreenHeight * 2;
  for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(ChangeWindowMode(0), 0);
    EXPECT_TRUE(ScreenBecomes(640, 480)) << "the display mode changes to 640 x 480";
    const XPlace full = Settle([](const XPlace& p) { return p.x == 0 && p.y == 0 && p.width == 640 && p.height == 480; },
                               false);
    EXPECT_TRUE(full.x == 0 && full.y == 0 && full.width == 640 && full.height == 480)
        << "full screen: X has the client at " << full;
    ExpectFocusKept("in full screen");
    ExpectFullScreenPictureAndMouse(full);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_TRUE(ScreenBecomes(desktopWidth, desktopHeight)) << "the desktop's display mode is back";
    const XPlace back = Settle([&](const XPlace& p) { return p.width == width && p.height == height; }, false);
    EXPECT_EQ(back.width, width) << "the game's client size";
    EXPECT_EQ(back.height, height) << "the game's client size";
    EXPECT_FALSE(FullScreenOnX(id_));
    EXPECT_TRUE(Framed(id_)) << "back in window mode with a frame";
    RECT frame{0, 0, back.width, back.height};
    WinApi.AdjustWindowRectEx(&frame, static_cast<DWORD>(WinApi.GetWindowLongW(GetAppWindow(), GWL_STYLE)), FALSE,
                              static_cast<DWORD>(WinApi.GetWindowLongW(GetAppWindow(), GWL_EXSTYLE)));
    EXPECT_EQ(back.x + frame.left, (desktopWidth - (frame.right - frame.left)) / 2) << "centred: " << back;
    EXPECT_EQ(back.y + frame.top, (desktopHeight - (frame.bottom - frame.top)) / 2) << "centred: " << back;
    ExpectTitleBarOnScreen();
    ExpectFocusKept("back in window mode");
    ExpectPictureAndMouse(back, false, round == 0);
  }
}

// Direct3D 11's swap chain and the software renderer's ChangeDisplaySettings
// change the mode each their own way.
INSTANTIATE_TEST_SUITE_P(
    Each, ModeChangeDisplay,
    ::testing::Combine(::testing::Values(WindowManagerKind::kOpenbox), ::testing::ValuesIn(kGnomeBackEnds)), CaseName);

}  // namespace windowmanagertest

