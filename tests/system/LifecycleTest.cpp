// Start-up and shut-down without a display: the window-less library, the
// window on SDL's dummy driver, a start-up that fails part way and is then
// repeated, the balanced timer period, and the pump's quit handling.
#include <atomic>

#include "SystemTestSupport.h"

namespace {

using systemtest::Contains;
using systemtest::SystemTest;

TEST_F(SystemTest, WindowlessLibraryStartsPumpsAndStops) {
  EXPECT_EQ(LibraryShutdown(), 0) << "before start-up: nothing to do";
  SetWindowlessMode(1);
  EXPECT_EQ(IsNoGraphicsMode(), 1);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(IsLibraryRunning(), 1);
  EXPECT_EQ(GetAppWindow(), nullptr);
  EXPECT_EQ(LibraryStartup(), 0) << "while running: nothing to do";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(IsLibraryRunning(), 0);
  EXPECT_EQ(LibraryState.startupInProgress, 0);

  std::string log = Log();
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理開始"));
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理終了"));
  EXPECT_TRUE(Contains(log, "論理プロセッサの数 : "));
  EXPECT_FALSE(Contains(log, "ソフトの二重起動検査")) << "no window, no double-start test";
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 0) << "and destroys the lock's events";

  ASSERT_EQ(LibraryStartup(), 0) << "the library starts again after a shut-down";
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

std::atomic<int> g_periodsBegun{0};
std::atomic<int> g_periodsEnded{0};
MMRESULT(WINAPI* g_realBegin)(UINT);
MMRESULT(WINAPI* g_realEnd)(UINT);
MMRESULT WINAPI CountingBegin(UINT period) {
  g_periodsBegun++;
  return g_realBegin(period);
}
MMRESULT WINAPI CountingEnd(UINT period) {
  g_periodsEnded++;
  return g_realEnd(period);
}

// The table is filled once; the counting entries stay until shut-down releases it.
void CountTimerPeriods() {
  EnsureWinApiTable();
  g_realBegin = WinApi.timeBeginPeriod;
  g_realEnd = WinApi.timeEndPeriod;
  WinApi.timeBeginPeriod = CountingBegin;
  WinApi.timeEndPeriod = CountingEnd;
}

TEST_F(SystemTest, WindowOnTheDummyDriverWithBalancedTimerPeriod) {
  CountTimerPeriods();
  ChangeWindowMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  HWND window = GetAppWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(WinApi.IsWindow(window));
  RECT client{};
  ASSERT_TRUE(WinApi.GetClientRect(window, &client));
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(IsAppActive(), 1);
  EXPECT_EQ(g_periodsBegun.load(), 1) << "one period for the whole run";
  EXPECT_EQ(SetWindowClassNameW(u"Other"), -1) << "refused once the window exists";
  EXPECT_EQ(std::u16string(WindowSystemState.className), u"K123987V");
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(g_periodsEnded.load(), 1);
  EXPECT_EQ(GetAppWindow(), nullptr);
}

TEST_F(SystemTest, FailedStartUpTearsDownAndTheNextOneSucceeds) {
  CountTimerPeriods();
  // A window of the library's class already exists: the double-start test fails.
  HWND blocker = MakeWindowOfClass(u"K123987V");
  ASSERT_NE(blocker, nullptr);

  EXPECT_EQ(LibraryStartup(), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x01010002);
  EXPECT_EQ(IsLibraryRunning(), 0);
  EXPECT_EQ(LibraryState.startupInProgress, 0);
  EXPECT_EQ(g_periodsBegun.load(), g_periodsEnded.load()) << "the timer period was ended again";
  EXPECT_EQ(WindowSystemState.comInitialized, 0) << "COM was ended again";
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "二重起動されています、ソフトを終了します"));
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理失敗"));

  EnsureWinApiTable();
  WinApi.DestroyWindow(blocker);
  WinApi.UnregisterClassW(u"K123987V", nullptr);
  ASSERT_EQ(LibraryStartup(), 0) << "a following start-up succeeds";
  EXPECT_NE(GetAppWindow(), nullptr);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(SystemTest, DoubleStartAllowedGoesOn) {
  HWND other = MakeWindowOfClass(u"KvOwnClass");
  ASSERT_NE(other, nullptr);
  // A title set and no class name: the class is the title.
  SetWindowTitleW(u"KvOwnClass");
  AllowDoubleStart(1);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(std::u16string(WindowSystemState.className), u"KvOwnClass");
  EXPECT_TRUE(Contains(Log(), "二重起動されていますが続行します"));
  EXPECT_EQ(LibraryShutdown(), 0);
  EnsureWinApiTable();
  EXPECT_TRUE(WinApi.IsWindow(other)) << "shut-down leaves a window it does not own alone";
  WinApi.DestroyWindow(other);
}

TEST_F(SystemTest, QuitMessageEndsThePumpForGood) {
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  WinApi.PostQuitMessage(0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(IsQuitRequested(), 1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(SystemTest, ClosingTheWindowEndsThePump) {
  ASSERT_EQ(LibraryStartup(), 0);
  WinApi.PostMessageW(GetAppWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(WindowSystemState.destroyed, 1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(SystemTest, CloseButtonThatDoesNotDestroyLeavesACloseRequest) {
  SetCloseButtonDestroys(0);
  ASSERT_EQ(LibraryStartup(), 0);
  WinApi.PostMessageW(GetAppWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_TRUE(WinApi.IsWindow(GetAppWindow()));
  EXPECT_EQ(TakeCloseRequest(1), 1);
  EXPECT_EQ(TakeCloseRequest(0), 0) << "reset while closing is disallowed";
  EXPECT_EQ(LibraryShutdown(), 0) << "shut-down still closes the window";
  EnsureWinApiTable();
  EXPECT_EQ(WinApi.FindWindowW(u"K123987V", nullptr), nullptr);
}

TEST_F(SystemTest, LeftOutAreasAndSettersBeforeStartUp) {
  SetNoInputMode(1);
  SetNoSoundMode(1);
  SetNoGraphicsMode(1);
  EXPECT_EQ(ChangeWindowMode(0), 0) << "before start-up only the flag is recorded";
  EXPECT_EQ(IsWindowedMode(), 0);
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(IsWindowedMode(), 1);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(IsLibraryRunning(), 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(SystemTest, FatalErrorLogsShutsDownAndExitsWithMinusOne) {
  SetWindowlessMode(1);
  EXPECT_EXIT(
      {
        if (LibraryStartup() != 0) _exit(3);
        FatalErrorFormatUtf16(u"致命的 %d %s", 7, u"end");
      },
      testing::ExitedWithCode(255), "");
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "致命的 7 end")) << log;
  EXPECT_TRUE(Contains(log, "ウィンドウ関連の終了処理... 完了")) << "shut down before the exit";
}

}  // namespace
