// A window manager may let a client's request go, or carry it out late:
// mutter, framing the window anew on a loaded machine, at times shows no
// answer to a _NET_WM_STATE message for longer than the library waits. The
// game's full screen is then asked again while X shows no answer, and the
// window does go full screen, with the library's records following, rather
// than being left at its old place while the game draws for full screen.
// The window manager here is the test's own, a minimal EWMH one in a child
// process that lets the first full-screen request of the session go and
// carries out every other as any window manager does. The game is in
// resolution mode 1, where the software renderer keeps its record of full
// screen whatever X shows.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "CornerMarkerGame.h"
#include "DisplayTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSettleActive.h"
#include "KvXPlace.h"

namespace lostrequesttest {

using kvtest::XPlace;
using kvtest::XPlaceOf;
using systemtest::DisplayTest;
using systemtest::markergame::BackEnd;
using systemtest::markergame::kScreenHeight;
using systemtest::markergame::kScreenWidth;
using systemtest::markergame::Records;
using systemtest::markergame::XWindow;

constexpr BackEnd kBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"Direct3D 9", KV_BACKEND_D3D9},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

// The window manager's loop, in the child process: it maps what asks to be
// mapped and gives it the focus, configures as asked, and takes a window in
// and out of full screen (_NET_WM_STATE_FULLSCREEN) at the screen's size,
// save the first request to go full screen, which it drops. It ends with
// the test (its parent).
[[noreturn]] void RunWindowManager(const char* displayName, int readyFd) {
  Display* d = XOpenDisplay(displayName);
  if (d == nullptr) _exit(2);
  // A window gone before its request is read is no matter.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const ::Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, 0);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", 0);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", 0);
  const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", 0);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", 0);
  const Atom wmState = XInternAtom(d, "WM_STATE", 0);
  const ::Window self = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  XChangeProperty(d, self, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&self), 1);
  XChangeProperty(d, self, XInternAtom(d, "_NET_WM_NAME", 0), XInternAtom(d, "UTF8_STRING", 0), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("losing"), 6);
  XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&self), 1);
  const Atom supported[] = {check, state, full, active};
  XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", 0), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 4);
  XSync(d, 0);
  const char ready = 1;
  if (write(readyFd, &ready, 1) != 1) _exit(3);
  close(readyFd);
  const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
  std::map<::Window, XWindowChanges> before;  // a full-screen window's place before
  bool dropped = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapRequest) {
      const ::Window w = e.xmaprequest.window;
      const long normal[2] = {1, 0};
      XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(normal), 2);
      XMapRaised(d, w);
      XSync(d, 0);
      XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    } else if (e.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = e.xconfigurerequest;
      if (before.count(r.window) != 0) continue;  // full screen keeps its place
      XWindowChanges c{};
      c.x = r.x;
      c.y = r.y;
      c.width = r.width;
      c.height = r.height;
      c.border_width = r.border_width;
      XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask) & (CWX | CWY | CWWidth | CWHeight), &c);
    } else if (e.type == ClientMessage && e.xclient.message_type == active) {
      XRaiseWindow(d, e.xclient.window);
      XSetInputFocus(d, e.xclient.window, RevertToPointerRoot, CurrentTime);
    } else if (e.type == ClientMessage && e.xclient.message_type == state &&
               (static_cast<Atom>(e.xclient.data.l[1]) == full || static_cast<Atom>(e.xclient.data.l[2]) == full)) {
      const ::Window w = e.xclient.window;
      const bool isFull = before.count(w) != 0;
      const long action = e.xclient.data.l[0];
      const bool wantFull = action == 1 || (action == 2 && !isFull);
      if (wantFull == isFull) continue;
      if (wantFull) {
        if (!dropped) {
          dropped = true;  // lost, as a busy window manager loses one
          continue;
        }
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a)) continue;
        XWindowChanges was{};
        was.x = a.x;
        was.y = a.y;
        was.width = a.width;
        was.height = a.height;
        before[w] = was;
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&full), 1);
        XWindowChanges c{};
        c.width = screenWidth;
        c.height = screenHeight;
        XConfigureWindow(d, w, CWX | CWY | CWWidth | CWHeight, &c);
        XRaiseWindow(d, w);
      } else {
        XWindowChanges was = before[w];
        before.erase(w);
        XDeleteProperty(d, w, state);
        XConfigureWindow(d, w, CWX | CWY | CWWidth | CWHeight, &was);
      }
    } else if (e.type == DestroyNotify) {
      before.erase(e.xdestroywindow.window);
    }
    XFlush(d);
  }
}

class LostRequestDisplay : public DisplayTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string display = std::getenv("DISPLAY");
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      RunWindowManager(display.c_str(), fds[1]);
    }
    close(fds[1]);
    char ready = 0;
    const bool up = read(fds[0], &ready, 1) == 1;
    close(fds[0]);
    ASSERT_TRUE(up) << "the test's window manager took the display";
  }
  void TearDown() override {
    DisplayTest::TearDown();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    SetWindowResizable(0, 1);
    SetScreenMode(640, 480, 32, 0);
    SelectFullScreenResolutionMode(0);
    GraphicsSystem.graphRestoreHandler = nullptr;
  }

  // Whether the window manager shows the window full screen.
  bool FullScreenOnX() const {
    Display* d = xin::g_display;
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", 0);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, id_, XInternAtom(d, "_NET_WM_STATE", 0), 0, 32, 0, XA_ATOM, &type, &format, &count,
                           &after, &data) == 0 &&
        data != nullptr && format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == full;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // Runs frames until X shows the client where `wanted` accepts and the
  // library's records agree with it, five frames in a row; the place.
  XPlace Settle(const std::function<bool(const XPlace&)>& wanted) {
    XPlace place;
    int same = 0;
    const uint64_t deadline = SDL_GetTicks64() + 30000;
    while (SDL_GetTicks64() < deadline && same < 5) {
      systemtest::markergame::Frame();
      const XPlace now = XPlaceOf(id_);
      const RECT& c = WindowSystemState.clientRectScreen;
      int width = 0, height = 0;
      GetWindowClientSize(&width, &height);
      const bool agree = now.known && c.left == now.x && c.top == now.y && c.right - c.left == now.width &&
                         c.bottom - c.top == now.height && width == now.width && height == now.height;
      same = now == place && wanted(now) && agree ? same + 1 : 0;
      place = now;
    }
    EXPECT_GE(same, 5) << "settled: X has " << place << ", " << Records();
    return place;
  }

  pid_t pid_ = -1;
  unsigned long id_ = 0;
};

// The first request is lost; the game still goes full screen over the whole
// screen, and comes back to its place and size; the next round needs no
// second asking and holds as well.
TEST_P(LostRequestDisplay, FullScreenAskedAgainWhenTheWindowManagerLetsTheRequestGo) {
  const BackEnd& b = GetParam();
  SelectFullScreenResolutionMode(1);
  SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
  SetWindowResizable(1, 1);
  if (b.kind == KV_BACKEND_D3D9) ChooseD3DApiLevel(1);
  if (b.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, b.kind);
  ASSERT_TRUE(kvtest::SettleAppWindowActive());
  SetInactiveRunAllowed(1);
  SetGraphRestoreHandler(nullptr);  // the library's own: a deactivation in full screen does not end the game
  id_ = XWindow();
  ASSERT_NE(id_, 0u);
  const XPlace windowed = Settle([](const XPlace&) { return true; });
  Display* d = xin::g_display;
  const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
  for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(ChangeWindowMode(0), 0);
    const XPlace full = Settle([&](const XPlace& p) {
      return p.x == 0 && p.y == 0 && p.width == screenWidth && p.height == screenHeight && FullScreenOnX();
    });
    EXPECT_TRUE(full.x == 0 && full.y == 0 && full.width == screenWidth && full.height == screenHeight)
        << "full screen: X has the client at " << full;
    EXPECT_TRUE(FullScreenOnX()) << "the window manager shows the window full screen";
    ASSERT_EQ(ChangeWindowMode(1), 0);
    const XPlace back = Settle([&](const XPlace& p) { return p == windowed; });
    EXPECT_EQ(back, windowed) << "back at its place and size";
    EXPECT_FALSE(FullScreenOnX());
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LostRequestDisplay, ::testing::ValuesIn(kBackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           const int kind = info.param.kind;
                           return std::string(kind == KV_BACKEND_D3D11  ? "Direct3D11"
                                              : kind == KV_BACKEND_D3D9 ? "Direct3D9"
                                                                        : "Software");
                         });

}  // namespace lostrequesttest
