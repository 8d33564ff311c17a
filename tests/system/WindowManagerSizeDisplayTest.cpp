// A game window whose size the window manager decides, tried as a player
// would: tiled by i3 (over its workspace, split beside another window and
// back, the player's full screen and back, floating and back), and snapped
// to half the screen by kwin (Super+Left, and the same key again to take it
// back). A window manager may refuse the size the game asks for (ICCCM lets
// it): the size X keeps is then the window's. After each step the library's
// records (GetClientRect, GetWindowRect, ClientToScreen, GetWindowClientSize,
// the last WM_SIZE, the client's place the mouse maps from) are what X shows
// (xwininfo); the picture, read back with xwd, shows its corner markers where
// the rule puts them: a stretched picture fitted at its aspect and centred,
// a 1:1 picture from the corner with the rest of the client in the clear
// colour; and the mouse over a marker reads its place.
#include "KvXInput.h"  // first: Xlib's macros are undefined at its end

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CornerMarkerGame.h"
#include "DisplayTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvWindowState.h"
#include "WindowManagerSupport.h"
#include "user32/User32.h"

// Named: the unity build puts the display tests of the area into one unit.
namespace windowmanagersizetest {

using systemtest::DisplayTest;
using systemtest::RunCommand;
using systemtest::WindowManagerKind;
using systemtest::XPlace;
using systemtest::XPlaceOf;
using systemtest::markergame::BackEnd;
using systemtest::markergame::Frame;
using systemtest::markergame::FramesUntil;
using systemtest::markergame::kMarkerColour;
using systemtest::markergame::kScreenHeight;
using systemtest::markergame::kScreenWidth;
using systemtest::markergame::MarkerCentreX;
using systemtest::markergame::MarkerCentreY;
using systemtest::markergame::Records;
using systemtest::markergame::XWindow;

// The clear colour (SetClearColor): the client beyond the picture shows it.
constexpr uint32_t kClear = 0x305070u;

// The three kinds of window a game has: resizable with its picture
// stretched, resizable with its picture at 1:1, and the default window of
// fixed size (stretched), which i3 floats.
enum class WindowKind { kStretched, kOneToOne, kFixed };

struct Case {
  WindowKind kind;
  BackEnd backEnd;
};

inline void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.kind == WindowKind::kStretched ? "stretched" : c.kind == WindowKind::kOneToOne ? "1:1" : "fixed")
       << " window on " << c.backEnd.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const char* kind = info.param.kind == WindowKind::kStretched  ? "Stretched"
                     : info.param.kind == WindowKind::kOneToOne ? "OneToOne"
                                                                : "Fixed";
  const char* backEnd = info.param.backEnd.kind == KV_BACKEND_D3D11  ? "Direct3D11"
                        : info.param.backEnd.kind == KV_BACKEND_D3D9 ? "Direct3D9"
                                                                     : "Software";
  return std::string(kind) + "_" + backEnd;
}

// The game's window procedure, with the size of the last WM_SIZE it got and
// their count, and the count of Left keys it heard.
WNDPROC g_gameProc = nullptr;
int g_sizeMessages = 0;
int g_lastSize[2] = {};
int g_leftKeys = 0;

LRESULT SizeRecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_LEFT) ++g_leftKeys;
  if (message == WM_SIZE && wParam != SIZE_MINIMIZED) {
    ++g_sizeMessages;
    g_lastSize[0] = static_cast<int>(lParam & 0xFFFF);
    g_lastSize[1] = static_cast<int>((lParam >> 16) & 0xFFFF);
  }
  return g_gameProc(window, message, wParam, lParam);
}

// The library's records of the client area: its place on the screen (the
// mouse maps from it), GetClientRect, GetWindowRect less the frame of the
// style, ClientToScreen, GetWindowClientSize and the last WM_SIZE.
bool RecordsAgree(const XPlace& p) {
  if (!p.known) return false;
  HWND window = GetAppWindow();
  const RECT& c = WindowSystemState.clientRectScreen;
  RECT client{}, outer{};
  WinApi.GetClientRect(window, &client);
  WinApi.GetWindowRect(window, &outer);
  RECT frame{0, 0, 0, 0};
  WinApi.AdjustWindowRectEx(&frame, static_cast<DWORD>(WinApi.GetWindowLongW(window, GWL_STYLE)), FALSE,
                            static_cast<DWORD>(WinApi.GetWindowLongW(window, GWL_EXSTYLE)));
  POINT origin{0, 0};
  WinApi.ClientToScreen(window, &origin);
  int width = 0, height = 0;
  GetWindowClientSize(&width, &height);
  return c.left == p.x && c.top == p.y && c.right - c.left == p.width && c.bottom - c.top == p.height &&
         client.right == p.width && client.bottom == p.height && outer.left - frame.left == p.x &&
         outer.top - frame.top == p.y && outer.right - frame.right == p.x + p.width &&
         outer.bottom - frame.bottom == p.y + p.height && origin.x == p.x && origin.y == p.y && width == p.width &&
         height == p.height && g_lastSize[0] == p.width && g_lastSize[1] == p.height;
}

class ManagerSizedDisplay : public DisplayTest, public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    if (g_gameProc != nullptr && GetAppWindow() != nullptr) {
      user32::SetWindowLongPtrW(GetAppWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_gameProc));
    }
    g_gameProc = nullptr;
    if (other_ != 0 && xin::g_display != nullptr) XDestroyWindow(xin::g_display, other_);
    other_ = 0;
    DisplayTest::TearDown();  // shuts the library down
    wm_.Stop();
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    SetWindowResizable(0, 1);
    SetClearColor(0, 0, 0, 0);
    WindowSystemStateRecord& w = WindowSystemState;
    w.scale[0] = w.scale[1] = 1.0;
    w.scaleSetByUser = w.sizeChangeEnabled = w.sizeNotFitted = w.clientSizeSet = 0;
    SetScreenMode(640, 480, 32, 0);
  }

  // Starts the window manager (skipping the test without it) and the game
  // with the case's window on its back end.
  void Start(WindowManagerKind manager) {
    if (!wm_.Start(dir_, manager)) GTEST_SKIP() << "no " << manager << " to manage the window (scripts/setup installs it)";
    const Case& c = GetParam();
    SetScreenMode(kScreenWidth, kScreenHeight, 32, 0);
    if (c.kind == WindowKind::kStretched) SetWindowResizable(1, 1);
    if (c.kind == WindowKind::kOneToOne) SetWindowResizable(1, 0);
    SetClearColor(kClear >> 16, (kClear >> 8) & 0xFF, kClear & 0xFF, 0);
    if (c.backEnd.kind == KV_BACKEND_D3D9) ChooseD3DApiLevel(1);
    if (c.backEnd.kind == KV_BACKEND_SOFTWARE) SetHardwareAcceleration(0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, c.backEnd.kind);
    g_sizeMessages = 0;
    RECT client{};
    WinApi.GetClientRect(GetAppWindow(), &client);
    g_lastSize[0] = client.right;
    g_lastSize[1] = client.bottom;
    g_gameProc = reinterpret_cast<WNDPROC>(user32::SetWindowLongPtrW(
        GetAppWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(SizeRecordingProc))));
    ASSERT_NE(g_gameProc, nullptr);
    ASSERT_TRUE(kvtest::SettleAppWindowActive());
    SetInactiveRunAllowed(1);
    id_ = XWindow();
    ASSERT_NE(id_, 0u);
  }

  // Runs frames until X shows the window with a place that `wanted` accepts
  // and the library's records agree with it, frame after frame; the place.
  // The limit only bounds a failure: a loaded machine may take many seconds
  // over a frame and a look at X.
  XPlace Settle(const std::function<bool(const XPlace&)>& wanted, const char* step) {
    XPlace place;
    int agreeing = 0, frames = 0;
    const uint64_t start = SDL_GetTicks64();
    uint64_t agreedSince = 0;
    while (SDL_GetTicks64() < start + 60000 && agreeing < 3) {
      Frame();
      ++frames;
      const XPlace now = XPlaceOf(id_);
      if (!(now.viewable && wanted(now) && RecordsAgree(now))) {
        agreeing = 0;
      } else if (agreeing > 0 && now == place) {
        ++agreeing;
      } else {
        agreeing = 1;
        agreedSince = SDL_GetTicks64();
      }
      place = now;
    }
    RECT client{};
    WinApi.GetClientRect(GetAppWindow(), &client);
    EXPECT_GE(agreeing, 3) << step << ": X has " << place << ", " << Records() << ", GetClientRect "
                           << client.right << " x " << client.bottom << ", last WM_SIZE " << g_lastSize[0] << " x "
                           << g_lastSize[1] << "; " << frames << " frames in " << SDL_GetTicks64() - start
                           << " ms, agreeing for the last " << (agreeing > 0 ? SDL_GetTicks64() - agreedSince : 0)
                           << " ms";
    return place;
  }

  // Nothing asks for another size while the window manager keeps its own:
  // no WM_SIZE comes for longer than an unanswered request waits.
  void ExpectNoRetry(const XPlace& place) {
    const int before = g_sizeMessages;
    FramesUntil([] { return false; }, 1500);
    EXPECT_EQ(g_sizeMessages, before) << "WM_SIZE after the size stood";
    EXPECT_EQ(XPlaceOf(id_), place) << "X keeps the place";
  }

  // The picture read back, and the mouse over two opposite markers (all four
  // with `allMice`): a stretched picture fitted to the client at its aspect
  // (less a pixel) and centred, a 1:1 one from the corner with the client
  // beyond it in the clear colour.
  void ExpectPictureAndMouse(const XPlace& client, const char* step, bool allMice = false) {
    SCOPED_TRACE(step);
    const bool stretched = GetParam().kind != WindowKind::kOneToOne;
    double scale = 1.0;
    int left = 0, top = 0;
    if (stretched) {
      const double fx = (client.width - 1) / static_cast<double>(kScreenWidth);
      const double fy = (client.height - 1) / static_cast<double>(kScreenHeight);
      scale = fx < fy ? fx : fy;
      left = (client.width - static_cast<int>(kScreenWidth * scale)) / 2;
      top = (client.height - static_cast<int>(kScreenHeight * scale)) / 2;
    }
    for (int i = 0; i < 3; ++i) Frame();
    kvtest::ScreenDump screen;
    ASSERT_TRUE(screen.Take());
    const int pictureWidth = static_cast<int>(kScreenWidth * scale), pictureHeight = static_cast<int>(kScreenHeight * scale);
    for (int i = 0; i < 4; ++i) {
      const int cx = left + static_cast<int>(std::lround(MarkerCentreX(i) * scale));
      const int cy = top + static_cast<int>(std::lround(MarkerCentreY(i) * scale));
      if (cx > client.width - 3 || cy > client.height - 3) continue;  // a 1:1 picture cut by a small client
      const int sx = client.x + cx, sy = client.y + cy;
      int wrong = 0;
      uint32_t first = 0;
      for (int dx = -2; dx <= 2; dx += 2) {
        for (int dy = -2; dy <= 2; dy += 2) {
          const uint32_t got = screen.Rgb(sx + dx, sy + dy);
          if (got != kMarkerColour[i] && wrong++ == 0) first = got;
        }
      }
      EXPECT_EQ(wrong, 0) << "marker " << i << " (" << std::hex << kMarkerColour[i] << ") around client (" << std::dec
                          << cx << ", " << cy << ") of client " << client << ": " << std::hex << first << std::dec;
      if (allMice || i == 0 || i == 3) ExpectMouseReadsMarker(i, sx, sy);
    }
    // The client beyond the picture: the strips beside a fitted picture, or
    // right of and below a 1:1 one.
    const int points[][2] = {{left / 2, client.height / 2},
                             {(left + pictureWidth + client.width) / 2, client.height / 2},
                             {client.width / 2, top / 2},
                             {client.width / 2, (top + pictureHeight + client.height) / 2},
                             {client.width - 3, client.height - 3}};
    for (const auto& p : points) {
      const bool beyond = p[0] < left - 1 || p[0] > left + pictureWidth + 1 || p[1] < top - 1 ||
                          p[1] > top + pictureHeight + 1;
      if (!beyond || p[0] < 0 || p[1] < 0 || p[0] >= client.width || p[1] >= client.height) continue;
      EXPECT_EQ(screen.Rgb(client.x + p[0], client.y + p[1]), kClear)
          << "client (" << p[0] << ", " << p[1] << ") of " << client << " beyond the picture";
    }
  }

  // The mouse moved over marker `i` at screen (x, y) reads the marker's place.
  void ExpectMouseReadsMarker(int i, int x, int y) {
    xin::MoveTo(x, y);
    xin::Sync();
    int mx = -1, my = -1;
    FramesUntil(
        [&] {
          GetMousePosition(&mx, &my);
          return std::abs(mx - MarkerCentreX(i)) <= 2 && std::abs(my - MarkerCentreY(i)) <= 2;
        },
        30000);
    EXPECT_NEAR(mx, MarkerCentreX(i), 2) << "the mouse over marker " << i << " at (" << x << ", " << y << ")";
    EXPECT_NEAR(my, MarkerCentreY(i), 2) << "the mouse over marker " << i << " at (" << x << ", " << y << ")";
  }

  // Presses Super+Left for kwin until the window shows a place that
  // `wanted` accepts. A key kwin's shortcuts take reaches no window; one the
  // game hears came before they were set up (kwin has its shortcut service
  // start on its message bus, which may take a while on a loaded machine),
  // and is pressed again.
  void SnapKey(const std::function<bool(const XPlace&)>& wanted) {
    const uint64_t deadline = SDL_GetTicks64() + 60000;
    while (SDL_GetTicks64() < deadline) {
      const int heard = g_leftKeys;
      xin::Key("Left", "Super_L");
      if (FramesUntil([&] { return g_leftKeys != heard || wanted(XPlaceOf(id_)); }, 30000) && g_leftKeys == heard) {
        return;
      }
    }
  }

  // Asks i3 about the game's window.
  void I3(const std::string& command) {
    ASSERT_EQ(wm_.I3Command("[id=" + std::to_string(id_) + "] " + command), 0) << "i3-msg " << command;
  }

  int ScreenWidth() const { return DisplayWidth(xin::g_display, DefaultScreen(xin::g_display)); }
  int ScreenHeight() const { return DisplayHeight(xin::g_display, DefaultScreen(xin::g_display)); }

  systemtest::WindowManager wm_;
  unsigned long id_ = 0;
  unsigned long other_ = 0;
};

// Under i3. A resizable window is tiled over the workspace: i3 keeps that
// size, however WM_SIZING's rule answers. Split beside another window it
// gets half, and all again once that one goes; the player's full screen
// covers the screen; floating, i3 lets it take the size the rule gives. The
// fixed window floats at its size until the player tiles it or makes it
// full screen.
class TilingDisplay : public ManagerSizedDisplay {};

TEST_P(TilingDisplay, TiledSplitFullScreenAndFloating) {
  Start(WindowManagerKind::kI3);
  if (IsSkipped() || HasFatalFailure()) return;
  const bool fixed = GetParam().kind == WindowKind::kFixed;
  const auto same = [](const XPlace& want) { return [want](const XPlace& p) { return p == want; }; };
  XPlace tiled;
  if (fixed) {
    const XPlace floating = Settle([](const XPlace& p) { return p.width == kScreenWidth && p.height == kScreenHeight; },
                                   "floating at its size");
    ExpectPictureAndMouse(floating, "floating at its size");
    I3("floating toggle");
    tiled = Settle([&](const XPlace& p) { return p.width > ScreenWidth() / 2; }, "tiled");
  } else {
    tiled = Settle([&](const XPlace& p) { return p.width > ScreenWidth() / 2; }, "tiled");
  }
  ExpectPictureAndMouse(tiled, "tiled", true);
  ExpectNoRetry(tiled);
  if (!fixed) {
    // Another window beside it: the workspace is split.
    Display* d = xin::g_display;
    other_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0xC0C0C0);
    XMapWindow(d, other_);
    XSync(d, 0);
    const XPlace split = Settle([&](const XPlace& p) { return p.width < tiled.width * 2 / 3; }, "split");
    ExpectPictureAndMouse(split, "split");
    XDestroyWindow(d, other_);
    other_ = 0;
    XSync(d, 0);
    ExpectPictureAndMouse(Settle(same(tiled), "tiled again"), "tiled again");
  }
  I3("fullscreen toggle");
  const XPlace full = Settle(
      [&](const XPlace& p) { return p.x == 0 && p.y == 0 && p.width == ScreenWidth() && p.height == ScreenHeight(); },
      "full screen");
  ExpectPictureAndMouse(full, "full screen");
  I3("fullscreen toggle");
  ExpectPictureAndMouse(Settle(same(tiled), "back from full screen"), "back from full screen");
  // Floating (the fixed window: back to floating) and tiled again.
  I3("floating toggle");
  const XPlace floating = Settle([&](const XPlace& p) { return !(p == tiled); }, "floating");
  ExpectPictureAndMouse(floating, "floating");
  I3("floating toggle");
  ExpectPictureAndMouse(Settle(same(tiled), "tiled after floating"), "tiled after floating");
}

// The three kinds of window on Direct3D 11; the 1:1 window, whose client
// beyond the picture each back end paints in its own way, on the other two.
INSTANTIATE_TEST_SUITE_P(Each, TilingDisplay,
                         ::testing::Values(Case{WindowKind::kStretched, BackEnd{"Direct3D 11", KV_BACKEND_D3D11}},
                                           Case{WindowKind::kOneToOne, BackEnd{"Direct3D 11", KV_BACKEND_D3D11}},
                                           Case{WindowKind::kFixed, BackEnd{"Direct3D 11", KV_BACKEND_D3D11}},
                                           Case{WindowKind::kOneToOne, BackEnd{"Direct3D 9", KV_BACKEND_D3D9}},
                                           Case{WindowKind::kOneToOne,
                                                BackEnd{"the software renderer", KV_BACKEND_SOFTWARE}}),
                         CaseName);

// Under kwin: Super+Left snaps the window to the left half of the screen,
// whose size kwin keeps; the same key again takes it back where it was, at
// its size.
class SnapDisplay : public ManagerSizedDisplay {};

TEST_P(SnapDisplay, HalfScreenSnapAndBack) {
  Start(WindowManagerKind::kKwin);
  if (IsSkipped() || HasFatalFailure()) return;
  const XPlace normal = Settle([](const XPlace&) { return true; }, "framed");
  ExpectPictureAndMouse(normal, "framed");
  const auto halfScreen = [&](const XPlace& p) {
    return p.x < 20 && p.width <= ScreenWidth() / 2 && p.width > ScreenWidth() / 3 && p.height > ScreenHeight() * 2 / 3;
  };
  SnapKey(halfScreen);
  const XPlace snapped = Settle(halfScreen, "snapped to the left half");
  ExpectPictureAndMouse(snapped, "snapped to the left half", true);
  ExpectNoRetry(snapped);
  const auto whereItWas = [&](const XPlace& p) { return p == normal; };
  SnapKey(whereItWas);
  const XPlace back = Settle(whereItWas, "back");
  ExpectPictureAndMouse(back, "back");
}

INSTANTIATE_TEST_SUITE_P(Each, SnapDisplay,
                         ::testing::Values(Case{WindowKind::kStretched, BackEnd{"Direct3D 11", KV_BACKEND_D3D11}}),
                         CaseName);

}  // namespace windowmanagersizetest
