// The game on GNOME's Wayland desktop (mutter nested in the test's Xvfb, the
// game an X11 client of the XWayland mutter starts): switched to full screen
// and back by the game, in a display mode of its own (resolution mode 1),
// it keeps the focus: the activation callback is never called, the library
// reads itself active, and XWayland's focus stays on the game's window.
// Each step shows on XWayland as asked (_NET_WM_STATE_FULLSCREEN over the
// whole output, then the window at its size again).
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CornerMarkerGame.h"
#include "DisplayTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMutterSession.h"
#include "KvSettleActive.h"
#include "KvWindowState.h"
#include "KvXPlace.h"

// Named: the unity build puts the display tests of the area into one unit.
namespace mutterwaylandtest {

using systemtest::DisplayTest;
using systemtest::markergame::BackEnd;
using systemtest::markergame::FramesUntil;
using systemtest::markergame::kScreenHeight;
using systemtest::markergame::kScreenWidth;
using systemtest::markergame::Records;
using systemtest::markergame::XWindow;
using kvtest::XPlace;
using kvtest::XPlaceOf;

int g_activations[2] = {};
void CountActivation(int active, void*) { ++g_activations[active != 0 ? 1 : 0]; }

class MutterWaylandDisplay : public DisplayTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const char* outer = std::getenv("DISPLAY");
    outer_ = outer != nullptr ? outer : "";
    const std::string why = mutter_.Start();
    if (!why.empty()) GTEST_SKIP() << "no GNOME Wayland desktop to run the game on: " << why;
    // The library starts SDL once a process: on XWayland, as an X11 client.
    const char* authority = std::getenv("XAUTHORITY");
    if (authority != nullptr) outerAuthority_ = authority;
    setenv("DISPLAY", mutter_.XWaylandDisplay().c_str(), 1);
    setenv("XAUTHORITY", mutter_.XAuthority().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    xwayland_ = XOpenDisplay(mutter_.XWaylandDisplay().c_str());
    ASSERT_NE(xwayland_, nullptr) << "a connection of the test's own to XWayland";
  }
  void TearDown() override {
    DisplayTest::TearDown();  // shuts the library down
    if (xwayland_ != nullptr) XCloseDisplay(xwayland_);
    mutter_.Finish();  // at the process's exit: SDL's connection to XWayland stays open until then
    if (!outer_.empty()) setenv("DISPLAY", outer_.c_str(), 1);
    if (outerAuthority_.empty()) {
      unsetenv("XAUTHORITY");
    } else {
      setenv("XAUTHORITY", outerAuthority_.c_str(), 1);
    }
    SetActivationCallback(nullptr, nullptr);
    SelectFullScreenResolutionMode(0);
    GraphicsSystem.graphRestoreHandler = nullptr;
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    SetScreenMode(640, 480, 32, 0);
  }

  XPlace PlaceOf(unsigned long window) const { return XPlaceOf(window, mutter_.XWaylandDisplay()); }

  bool FullScreenOnX(unsigned long window) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool full = false;
    const Atom wanted = XInternAtom(xwayland_, "_NET_WM_STATE_FULLSCREEN", 0);
    if (XGetWindowProperty(xwayland_, window, XInternAtom(xwayland_, "_NET_WM_STATE", 0), 0, 64, 0, XA_ATOM, &actual,
                           &format, &count, &after, &data) == 0 &&
        data != nullptr && format == 32) {
      const long* atoms = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) full = full || static_cast<Atom>(atoms[i]) == wanted;
    }
    if (data != nullptr) XFree(data);
    return full;
  }

  bool FocusOnX(unsigned long window) const {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(xwayland_, &focus, &revert);
    return focus == window;
  }

  // The game kept the focus: no activation callback, active, XWayland's
  // focus on its window.
  void ExpectFocusKept(unsigned long id, const char* when) {
    FramesUntil([&] { return FocusOnX(id); }, 30000);
    EXPECT_EQ(g_activations[0], 0) << when << ": the activation callback was called with 0";
    EXPECT_EQ(g_activations[1], 0) << when << ": the activation callback was called with 1";
    EXPECT_EQ(IsAppActive(), 1) << when;
    EXPECT_EQ(WindowSystemState.minimized, 0) << when;
    EXPECT_TRUE(FocusOnX(id)) << when << ": XWayland's focus is on the game's window";
  }

  kvtest::MutterWaylandSession mutter_;
  Display* xwayland_ = nullptr;
  std::string outer_, outerAuthority_;
};

TEST_P(MutterWaylandDisplay, FullScreenAndBackKeepTheFocus) {
  const BackEnd& b = GetParam();
  SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
  if (b.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
  SelectFullScreenResolutionMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, b.kind);
  ASSERT_TRUE(kvtest::SettleAppWindowActive()) << "the game's window is active on the desktop";
  SetInactiveRunAllowed(1);
  SetGraphRestoreHandler(nullptr);  // the library's own: a deactivation in full screen does not end the game
  const unsigned long id = XWindow();
  ASSERT_NE(id, 0u);
  const int outputWidth = DisplayWidth(xwayland_, DefaultScreen(xwayland_));
  const int outputHeight = DisplayHeight(xwayland_, DefaultScreen(xwayland_));
  ASSERT_TRUE(FramesUntil([&] { return PlaceOf(id).viewable && FocusOnX(id); }, 30000))
      << "the game's window shows, with the focus";
  g_activations[0] = g_activations[1] = 0;
  SetActivationCallback(CountActivation, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(ChangeWindowMode(0), 0);
    XPlace place;
    EXPECT_TRUE(FramesUntil(
        [&] {
          place = PlaceOf(id);
          return place.viewable && place.x == 0 && place.y == 0 && place.width == outputWidth &&
                 place.height == outputHeight && FullScreenOnX(id);
        },
        60000))
        << "full screen over the output: XWayland has the client at " << place << "; " << Records();
    ExpectFocusKept(id, "in full screen");
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_TRUE(FramesUntil(
        [&] {
          place = PlaceOf(id);
          return place.viewable && place.width == kScreenWidth && place.height == kScreenHeight && !FullScreenOnX(id);
        },
        60000))
        << "back at the game's size: XWayland has the client at " << place << "; " << Records();
    ExpectFocusKept(id, "back in window mode");
  }
}

constexpr BackEnd kBackEnds[] = {
    {"Direct3D 11", KV_BACKEND_D3D11},
    {"the software renderer", KV_BACKEND_SOFTWARE},
};

INSTANTIATE_TEST_SUITE_P(BackEnds, MutterWaylandDisplay, ::testing::ValuesIn(kBackEnds),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           return std::string(info.param.kind == KV_BACKEND_D3D11 ? "Direct3D11" : "Software");
                         });

}  // namespace mutterwaylandtest
