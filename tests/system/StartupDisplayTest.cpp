// Start-up and the main window on a real X display (Xvfb in scripts/test):
// the window's title, class and client size and the log; a second copy; a
// 24-bit desktop; the pump's end after a close or a signal; blocking while
// inactive and the activation replay; Alt+Enter; shut-down.
#include <SDL.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "KvGraphics.h"
#include "KvSettleActive.h"
#include "KvStderrCapture.h"
#include "KvWindowState.h"
#include "SystemTestSupport.h"
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

namespace {

using systemtest::Contains;
using systemtest::DoubleStartRefusedLine;
using systemtest::Occurrences;
using systemtest::SystemTest;

// Fixture for tests that start and stop the library themselves. It asks for window mode before any
// test body runs, and the base class's TearDown shuts the library down if a failed assertion left
// it running.
class StartupDisplay : public SystemTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so no temporary directory is made and the test body
    // does not run. TearDown still runs, and copes because resetting an empty optional does
    // nothing.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    SystemTest::SetUp();
    ChangeWindowMode(1);
  }

  // Looked up from the current window on each call, so it is of use only between start-up and
  // shut-down; do not keep the pointer over a restart.
  SDL_Window* Sdl() { return static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow())); }

  // Pumps (without blocking) until the X server's focus events settled with
  // the window active.
  bool SettleActive() { return kvtest::SettleAppWindowActive(); }

  // GetClientRect puts left and top at 0, so right and bottom are the client area's width and
  // height.
  RECT Client() {
    RECT client{};
    WinApi.GetClientRect(GetAppWindow(), &client);
    return client;
  }
};

TEST_F(StartupDisplay, OpensTheWindowAndLogsStartUpAndShutDown) {
  ASSERT_EQ(LibraryStartup(), 0);
  HWND window = GetAppWindow();
  ASSERT_NE(window, nullptr);
  // A null title matches any title, so this finds the window by its class name alone.
  EXPECT_EQ(WinApi.FindWindowW(u"K123987V", nullptr), window);
  SDL_Window* sdl = Sdl();
  ASSERT_NE(sdl, nullptr) << "a shown, real window";
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Korvan");
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(Client().right, 640);
  EXPECT_EQ(Client().bottom, 480);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PumpMessages(), 0);

  // Read while the library is still running, so the start-up lines must already have reached the
  // file.
  std::string log = Log();
  EXPECT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0) << "UTF-8 byte-order mark";
  for (const char* line : {"ＫＶライブラリの初期化処理開始", "システムの情報を出力します", "ＣＯＭの初期化... 成功",
                           "二重起動はされていませんでした", "ウインドウクラスを登録します... 登録に成功しました",
                           "ウインドウの作成に成功しました", "ウインドウを表示します",
                           "ＫＶライブラリの初期化処理終了"}) {
    EXPECT_TRUE(Contains(log, line)) << line;
  }

  // The program moves elsewhere; shut-down comes back and leaves no window.
  std::filesystem::create_directory(dir_ + "/elsewhere");
  // Log() builds its path from dir_, so the log can still be read whatever the working directory
  // is.
  ASSERT_EQ(chdir((dir_ + "/elsewhere").c_str()), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_));
  // The window functions are called through the WinApi table; the tests here make sure of it after
  // a shut-down before they use it again.
  EnsureWinApiTable();
  EXPECT_EQ(WinApi.FindWindowW(u"K123987V", nullptr), nullptr);
  EXPECT_FALSE(WinApi.IsWindow(window));
  EXPECT_TRUE(Contains(Log(), "ウィンドウ関連の終了処理... "));
}

TEST_F(StartupDisplay, ASecondCopyIsRefusedUnlessAllowed) {
  // ready carries one byte from child to parent, release one byte back. The fork comes before
  // either process has started the library, so each start-up is wholly its own.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The byte is sent once start-up has finished, and the parent's read blocks until then, so the
    // second start is not tried before the first copy's window is up.
    char ok = LibraryStartup() == 0 ? 1 : 0;
    // _exit keeps the child from running on into the test framework it inherited. Codes 2 and 3
    // tell which pipe step failed.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char byte;
    // Holds the child's window open until the parent has finished both of its own starts.
    if (read(release[0], &byte, 1) != 1) _exit(3);
    LibraryShutdown();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1) << "the first copy starts";

  kvtest::StderrCapture refusedSaid;
  ASSERT_TRUE(refusedSaid.Active());
  EXPECT_EQ(LibraryStartup(), -1);
  const std::string said = refusedSaid.Text();
  EXPECT_EQ(GetLastErrorCode(), 0x01010002);
  EXPECT_EQ(IsQuitRequested(), 1);
  EXPECT_TRUE(Contains(Log(), "二重起動されています、ソフトを終了します"));
  // The person who ran it is told why, once, on standard error.
  EXPECT_EQ(Occurrences(said, DoubleStartRefusedLine()), 1) << said;

  // Has to be set before the start-up it is meant for. The same process tries again here, so the
  // refused start must have left nothing behind that stops a later one.
  AllowDoubleStart(1);
  kvtest::StderrCapture allowedSaid;
  EXPECT_EQ(LibraryStartup(), 0) << "allowed: goes on";
  EXPECT_FALSE(Contains(allowedSaid.Text(), "another instance")) << "an allowed second start says nothing";
  EXPECT_EQ(LibraryShutdown(), 0);
  EnsureWinApiTable();
  // This process has just shut down, so a window of the class can only be the child's, which is
  // still waiting on release.
  EXPECT_NE(WinApi.FindWindowW(u"K123987V", nullptr), nullptr) << "the other copy's window stays";

  char go = 1;
  ASSERT_EQ(write(release[1], &go, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(StartupDisplay, A24BitDesktopIsRefused) {
  // Set before start-up, which reads the desktop's depth and refuses 24 bits. Passing 0 further
  // down lifts the forced depth, so the same process can then start.
  gdi32::Gdi32_ForceDisplayBitsPerPixel(24);
  EXPECT_EQ(LibraryStartup(), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x01010001);
  EXPECT_EQ(IsLibraryRunning(), 0);
  EXPECT_EQ(GetAppWindow(), nullptr);
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "ＫＶライブラリは２４ビットカラーモードに対応していません"));
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理失敗"));
  gdi32::Gdi32_ForceDisplayBitsPerPixel(0);
  EXPECT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// Pumps until the pump reports the end, for at most a second.
bool PumpUntilEnd() {
  // Pumps before it sleeps, so an end that is already pending is reported without delay; false
  // means the turns ran out.
  for (int i = 0; i < 1000; ++i) {
    if (PumpMessages() == -1) return true;
    SDL_Delay(1);
  }
  return false;
}

TEST_F(StartupDisplay, TheCloseBoxEndsThePumpForGood) {
  ASSERT_EQ(LibraryStartup(), 0);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  // The event is addressed by window id, so it has to carry the id of the library's own window.
  // SDL_PushEvent copies the event, so a local is enough.
  e.window.windowID = SDL_GetWindowID(Sdl());
  SDL_PushEvent(&e);
  EXPECT_TRUE(PumpUntilEnd());
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(IsQuitRequested(), 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(StartupDisplay, ASignalEndsThePumpForGood) {
  ASSERT_EQ(LibraryStartup(), 0);
  // SIGTERM's default action would end the test process, so this must come after LibraryStartup(),
  // once a handler is in place.
  raise(SIGTERM);
  EXPECT_TRUE(PumpUntilEnd());
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(LibraryShutdown(), 0);
  EnsureWinApiTable();
  EXPECT_EQ(WinApi.FindWindowW(u"K123987V", nullptr), nullptr);
}

// Every activation change in order, 1 for active and 0 for inactive. It is global and is not
// emptied by the fixture, so a test that compares the whole list clears it first.
std::vector<int> g_activations;
void RecordActivation(int active, void*) { g_activations.push_back(active); }

void CALLBACK Reactivate(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer without a window gets its id from the system, so the id passed in is the one to kill;
  // this makes the timer fire once.
  WinApi.KillTimer(nullptr, id);
  // SendMessageW runs the window procedure before it returns, so the activation takes effect
  // inside the pump's blocking wait.
  WinApi.SendMessageW(GetAppWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
}

TEST_F(StartupDisplay, InactiveWindowBlocksThePumpUntilActiveAgain) {
  ASSERT_EQ(LibraryStartup(), 0);
  // Settled before the callback is set, so start-up's own focus changes are not recorded.
  ASSERT_TRUE(SettleActive());
  SetActivationCallback(RecordActivation, nullptr);
  // The window loses the focus (as the X server reports it).
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  e.window.windowID = SDL_GetWindowID(Sdl());
  SDL_PushEvent(&e);
  for (int i = 0; i < 200 && IsAppActive(); ++i) {
    SetInactiveRunAllowed(1);  // let this pump return while the deactivation arrives
    PumpMessages();
    SDL_Delay(1);
  }
  ASSERT_EQ(IsAppActive(), 0);
  ASSERT_FALSE(g_activations.empty());
  EXPECT_EQ(g_activations.back(), 0);
  // The permission given in the loop above is still in force here.
  EXPECT_EQ(MustWaitWhileInactive(), 0) << "running while inactive";

  // Allowed to run, the pump returns without entering the inactive wait
  // (which it records as it enters).
  TakeInactiveWait(1);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(TakeInactiveWait(1), 0) << "allowed to run: returns without waiting";

  SetInactiveRunAllowed(0);
  EXPECT_EQ(MustWaitWhileInactive(), 1);
  // Set before the pump is called, because that call blocks and the timer is what ends the wait.
  // The 150 ms timer is checked against 140 ms to leave room for timer rounding.
  ASSERT_NE(WinApi.SetTimer(nullptr, 0, 150, Reactivate), 0u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140)) << "blocked while inactive";
  EXPECT_EQ(IsAppActive(), 1);
  EXPECT_EQ(g_activations.back(), 1);
  EXPECT_EQ(WindowSystemState.waitingInactive, 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

struct Observed {
  // -1 is none of the expected values, so the checks fail if the probe message never reached the
  // hook.
  int active = -1;
  int queued = -1;
  int keepScreen = -1;
};
Observed g_observed;

LRESULT CALLBACK Observe(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER + 1) {
    g_observed.active = IsAppActive();
    g_observed.queued = WindowSystemState.activationCount;
    // activationRead is the index of the oldest entry not yet replayed, so the flag has to be read
    // here, before the queue is emptied.
    g_observed.keepScreen = WindowSystemState.activationKeepScreen[WindowSystemState.activationRead];
  }
  return 0;
}

TEST_F(StartupDisplay, ActivationDuringDispatchIsReplayedAfterIt) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_TRUE(SettleActive());
  g_activations.clear();
  SetActivationCallback(RecordActivation, nullptr);
  SetWindowMessageHook(Observe);
  HWND window = GetAppWindow();
  // A move/size loop begins (deactivating at once, keeping the screen) and
  // ends (its reactivation is queued), then the observer looks.
  WinApi.PostMessageW(window, WM_ENTERSIZEMOVE, 0, 0);
  WinApi.PostMessageW(window, WM_EXITSIZEMOVE, 0, 0);
  WinApi.PostMessageW(window, WM_USER + 1, 0, 0);
  // One call handles all three messages: the first deactivates (0 recorded), the second queues a
  // reactivation, the probe sees active 0 and queued 1, and the replay after the dispatch records
  // 1.
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(g_observed.active, 0) << "the reactivation waited for the end of the dispatch";
  EXPECT_EQ(g_observed.queued, 1);
  EXPECT_EQ(g_observed.keepScreen, 1) << "with its keep-screen flag";
  EXPECT_EQ(IsAppActive(), 1);
  EXPECT_EQ(g_activations, (std::vector<int>{0, 1}));
  SetWindowMessageHook(nullptr);
  EXPECT_EQ(LibraryShutdown(), 0);
}

void PushKey(SDL_Window* window, SDL_Scancode scancode, SDL_Keycode key, bool down, Uint16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(window);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = key;
  // Pushed events do not change SDL's own keyboard state, so the modifier has to travel in the
  // event itself.
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void PushAltEnter(SDL_Window* window) {
  PushKey(window, SDL_SCANCODE_LALT, SDLK_LALT, true, KMOD_LALT);
  PushKey(window, SDL_SCANCODE_RETURN, SDLK_RETURN, true, KMOD_LALT);
  PushKey(window, SDL_SCANCODE_RETURN, SDLK_RETURN, false, KMOD_LALT);
  // Alt is no longer held once its own release is reported, hence no modifier.
  PushKey(window, SDL_SCANCODE_LALT, SDLK_LALT, false, KMOD_NONE);
}

int g_modeChanges;
void CountModeChange(void* data) { *static_cast<int*>(data) += 1; }

// count is the total since the process began, not the number of further changes: the first switch
// waits for 1, the second for 2.
bool PumpUntilModeChanges(int count) {
  for (int i = 0; i < 500 && g_modeChanges < count; ++i) {
    PumpMessages();
    SDL_Delay(1);
  }
  return g_modeChanges >= count;
}

TEST_F(StartupDisplay, AltEnterSwitchesBetweenWindowAndFullScreen) {
  SetAsyncWindowModeChange(1, CountModeChange, &g_modeChanges);
  ASSERT_EQ(LibraryStartup(), 0);
  HWND window = GetAppWindow();
  EXPECT_NE(WinApi.GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZEBOX, 0) << "the maximise box switches too";

  PushAltEnter(Sdl());
  ASSERT_TRUE(PumpUntilModeChanges(1));
  EXPECT_EQ(IsWindowedMode(), 0);
  // WS_VISIBLE is masked out and the rest must be WS_POPUP alone: 0x90000000 without 0x10000000 is
  // 0x80000000. A caption or border bit left over would fail.
  EXPECT_EQ(static_cast<DWORD>(WinApi.GetWindowLongW(window, GWL_STYLE)) & ~WS_VISIBLE, WS_POPUP);
  EXPECT_EQ(Client().right, WinApi.GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(Client().bottom, WinApi.GetSystemMetrics(SM_CYSCREEN));

  PushAltEnter(Sdl());
  ASSERT_TRUE(PumpUntilModeChanges(2));
  EXPECT_EQ(IsWindowedMode(), 1);
  EXPECT_NE(WinApi.GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_EQ(Client().right, 640);
  EXPECT_EQ(Client().bottom, 480);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// A screen-mode change in window mode brings the window to the new screen
// size, larger or smaller, and frames go on being shown.
TEST_F(StartupDisplay, AScreenModeChangeSizesTheWindow) {
  SetScreenMode(640, 480, 32, 60);
  ASSERT_EQ(LibraryStartup(), 0);
  SDL_Window* sdl = Sdl();
  ASSERT_NE(sdl, nullptr);
  // From 640x480 the first step grows the width and shrinks the height, the second does the
  // reverse, and the last returns to the starting size, so each step changes both sides.
  const struct {
    int width, height;
  } modes[] = {{1000, 200}, {320, 240}, {640, 480}};
  for (const auto& mode : modes) {
    ASSERT_EQ(SetScreenMode(mode.width, mode.height, 32, 60), 0) << mode.width << "x" << mode.height;
    for (int i = 0; i < 3; ++i) PumpMessages();
    EXPECT_EQ(Client().right, mode.width);
    EXPECT_EQ(Client().bottom, mode.height);
    int width = 0, height = 0;
    // sdl was fetched once before the loop, so this also relies on the same SDL window living
    // through every mode change.
    SDL_GetWindowSize(sdl, &width, &height);
    EXPECT_EQ(width, mode.width);
    EXPECT_EQ(height, mode.height);
    EXPECT_EQ(Graphics_PresentFrame(), 0);
  }
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
