// Start-up and shut-down without a display: the window-less library, the
// window on SDL's dummy driver, a start-up that fails part way and is then
// repeated, the balanced timer period, the pump's quit handling, and the
// archive layer closed at shut-down.
#include <atomic>
#include <fstream>

#include "KvArchive_.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvStderrCapture.h"
#include "KvaTestWriter.h"
#include "SystemTestSupport.h"

namespace {

using systemtest::Contains;
using systemtest::SystemTest;

// Steps through an idle shut-down, a start, a repeated start, three pumps, a stop and a second
// start. The calls with nothing to do must return 0 just like the ones that work, so callers need
// not track the library's state.
TEST_F(SystemTest, WindowlessLibraryStartsPumpsAndStops) {
  EXPECT_EQ(LibraryShutdown(), 0) << "before start-up: nothing to do";
  // Windowless mode has to be chosen before start-up. It also makes IsNoGraphicsMode report 1,
  // though SetNoGraphicsMode is not called here.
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

  // Read after shut-down, so that the checks below cover the log of the whole run, including the
  // line that must be absent.
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理開始"));
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理終了"));
  EXPECT_TRUE(Contains(log, "論理プロセッサの数 : "));
  EXPECT_FALSE(Contains(log, "ソフトの二重起動検査")) << "no window, no double-start test";
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 0) << "and destroys the lock's events";

  ASSERT_EQ(LibraryStartup(), 0) << "the library starts again after a shut-down";
  // The count is 1 while the library runs and was 0 after the shut-down above, so each start
  // creates the lock's events anew.
  EXPECT_EQ(WindowSystemState.apiCallLock.eventsCreated, 1);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// Nothing sets these counts back to 0. The failed start-up test therefore compares the two with
// each other, which holds whatever was counted before it.
std::atomic<int> g_periodsBegun{0};
std::atomic<int> g_periodsEnded{0};
MMRESULT(WINAPI* g_realBegin)(UINT);
MMRESULT(WINAPI* g_realEnd)(UINT);
// Counts the call and then forwards it, so the library still gets the real function's result.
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
  // The table must be filled before its entries are saved and replaced. Call this once per filled
  // table: a second call without a shut-down between would save CountingBegin as the real
  // function, and it would then call itself without end.
  EnsureWinApiTable();
  g_realBegin = WinApi.timeBeginPeriod;
  g_realEnd = WinApi.timeEndPeriod;
  WinApi.timeBeginPeriod = CountingBegin;
  WinApi.timeEndPeriod = CountingEnd;
}

// Checks the period at both ends of the run: one begin counted once start-up is over, and one end
// counted only after shut-down.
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
  // The refused name must leave no trace: the class is still the one used when neither a class
  // name nor a title was set.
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

  // The capture has to be in place before LibraryStartup, because the refusal is written to stderr
  // during that call.
  kvtest::StderrCapture said;
  ASSERT_TRUE(said.Active());
  EXPECT_EQ(LibraryStartup(), -1);
  EXPECT_EQ(systemtest::Occurrences(said.Text(), systemtest::DoubleStartRefusedLine()), 1)
      << "the person who ran it is told why, once";
  EXPECT_EQ(GetLastErrorCode(), 0x01010002);
  EXPECT_EQ(IsLibraryRunning(), 0);
  EXPECT_EQ(LibraryState.startupInProgress, 0);
  // Begins and ends are compared with each other rather than with a fixed number, so the check
  // asks only that no period is left open by the failure.
  EXPECT_EQ(g_periodsBegun.load(), g_periodsEnded.load()) << "the timer period was ended again";
  EXPECT_EQ(WindowSystemState.comInitialized, 0) << "COM was ended again";
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "二重起動されています、ソフトを終了します"));
  EXPECT_TRUE(Contains(log, "ＫＶライブラリの初期化処理失敗"));

  // Tearing down releases the function table, so it is made sure of again before the direct calls
  // below.
  EnsureWinApiTable();
  WinApi.DestroyWindow(blocker);
  // The order matters: Windows refuses to unregister a class while one of its windows exists. The
  // class has to go as well, because the next start-up registers the same name.
  WinApi.UnregisterClassW(u"K123987V", nullptr);
  ASSERT_EQ(LibraryStartup(), 0) << "a following start-up succeeds";
  EXPECT_NE(GetAppWindow(), nullptr);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// The foreign window has the class name the library will take from its title, so the double-start
// test does find it. AllowDoubleStart turns the refusal into a log line.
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

// A quit message is taken from the queue once, yet the pump must return -1 on every later call
// too. The repeated pumps show that the library remembers the quit instead of relying on the
// message.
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
  // The message is posted, not sent, so nothing happens until the next PumpMessages takes it from
  // the queue; that same call already returns -1.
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
  // The first call hands over the request and clears it, so the second one finds none. Without the
  // clearing, one click would be reported again and again.
  EXPECT_EQ(TakeCloseRequest(1), 1);
  EXPECT_EQ(TakeCloseRequest(0), 0) << "reset while closing is disallowed";
  EXPECT_EQ(LibraryShutdown(), 0) << "shut-down still closes the window";
  EnsureWinApiTable();
  EXPECT_EQ(WinApi.FindWindowW(u"K123987V", nullptr), nullptr);
}

// Both directions of ChangeWindowMode must return 0 while no window exists. The last call leaves
// window mode on, and that is what start-up then uses.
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
  // EXPECT_EXIT runs the block in a child process, so the parent's library is never started and
  // needs no shut-down. An exit status keeps only the low 8 bits, so -1 arrives as 255; the 3
  // tells a failed start-up from the fatal error's own exit.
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

std::atomic<int> g_displayRestores{0};
std::atomic<int> g_displayChanges{0};
LONG(WINAPI* g_realChangeDisplay)(DEVMODEA*, DWORD);
// A null mode asks Windows for the desktop's own mode back, while any other asks for a change.
// Counting them apart lets the tests tell leaving full screen from entering it.
LONG WINAPI CountingChangeDisplay(DEVMODEA* mode, DWORD flags) {
  (mode == nullptr ? g_displayRestores : g_displayChanges)++;
  return g_realChangeDisplay(mode, flags);
}
int g_restores = 0;
int CountingRestore() { return ++g_restores, 0; }

// Exclusive full screen with the display mode changed, as the graphics core
// records it (the dummy driver has no display to change).
void PretendExclusiveFullScreen(bool on) {
  // These records are set together so that they agree: on gives window mode 0, full-screen modes 1
  // and display changed 1; off gives 1, 0 and 0. The tests switch it off before shutting down,
  // since the display never really changed.
  WindowSystemState.windowMode = on ? 0 : 1;
  GraphicsSystem.requestedFullScreenMode = GraphicsSystem.actualFullScreenMode = on ? 1 : 0;
  Backend.displayChanged = on ? 1 : 0;
}

TEST_F(SystemTest, ExclusiveFullScreenDeactivationWithoutARestoreFunctionCloses) {
  SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  // Hooked after start-up, when the table is filled. It is not put back by hand, as shut-down
  // releases the table.
  g_realChangeDisplay = WinApi.ChangeDisplaySettingsA;
  WinApi.ChangeDisplaySettingsA = CountingChangeDisplay;
  g_displayRestores = 0;
  ASSERT_EQ(IsAppActive(), 1);
  PretendExclusiveFullScreen(true);
  // Activation is handled by a direct call, so the pretended state is needed only around it. The
  // call returns -1 and leaves a posted close, which the pump further down picks up.
  EXPECT_EQ(ProcessActivation(WA_INACTIVE, 0, 0, 0), -1);
  PretendExclusiveFullScreen(false);
  EXPECT_EQ(g_displayRestores.load(), 1) << "the desktop's mode comes back";
  EXPECT_TRUE(Contains(Log(), "復元関数が登録されていないため終了します"));
  EXPECT_EQ(PumpMessages(), -1) << "the posted close ends the program";
  EXPECT_EQ(WindowSystemState.destroyed, 1);
  EXPECT_EQ(LibraryShutdown(), 0);
  SetHardwareAcceleration(1);
}

// Follows one switch away and back: deactivation brings back the desktop's mode and marks the
// media as paused, and activation clears the mark and sets the full-screen mode again.
TEST_F(SystemTest, ExclusiveFullScreenDeactivationWithARestoreFunctionPausesAndRebuilds) {
  SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  SetGraphRestoreHandler(CountingRestore);
  g_realChangeDisplay = WinApi.ChangeDisplaySettingsA;
  WinApi.ChangeDisplaySettingsA = CountingChangeDisplay;
  g_displayRestores = 0;
  g_displayChanges = 0;
  ASSERT_EQ(IsAppActive(), 1);
  // A graph drawn into: the software renderer keeps graphs in memory, so the
  // rebuild leaves its pixels as they were.
  std::vector<uint8_t> rgb(4 * 4 * 3, 0x40);
  int graph = CreateGraphFromRgbData(4, 4, 0, rgb.data(), nullptr, -1);
  ASSERT_GT(graph, 0);
  // The rectangle makes the graph differ from the data it was created from. A rebuild that merely
  // loaded that data again would lose it and fail the comparison.
  ASSERT_EQ(FillGraphRect(graph, 1, 1, 2, 2, 200, 30, 90, 255), 0);
  // Copies pitch x 4 bytes, the graph's four rows with any padding, before the unlock ends access
  // to them. A failed lock gives an empty vector.
  auto graphBytes = [graph] {
    int pitch = 0;
    void* pixels = nullptr;
    const ColorFormat* format = nullptr;
    std::vector<uint8_t> bytes;
    if (LockGraphPixels(graph, &pitch, &pixels, &format, 0) != 0) return bytes;
    const auto* rows = static_cast<const uint8_t*>(pixels);
    bytes.assign(rows, rows + static_cast<size_t>(pitch) * 4);
    UnlockGraphPixels(graph);
    return bytes;
  };
  std::vector<uint8_t> before = graphBytes();
  // Without this check, two failed locks would compare as equal and the test would pass with no
  // pixels read.
  ASSERT_FALSE(before.empty());
  PretendExclusiveFullScreen(true);
  EXPECT_EQ(ProcessActivation(WA_INACTIVE, 0, 0, 0), 0);
  EXPECT_EQ(g_displayRestores.load(), 1);
  EXPECT_EQ(WindowSystemState.mediaPausedForFullScreen, 1);
  EXPECT_EQ(ProcessActivation(WA_ACTIVE, 0, 0, 0), 0);
  EXPECT_EQ(WindowSystemState.mediaPausedForFullScreen, 0);
  EXPECT_GE(g_displayChanges.load(), 1) << "the device is rebuilt in the full-screen mode";
  EXPECT_EQ(graphBytes(), before) << "the graph's content survives the rebuild";
  PretendExclusiveFullScreen(false);
  EXPECT_FALSE(Contains(Log(), "復元関数が登録されていないため終了します"));
  EXPECT_EQ(WindowSystemState.closingPosted, 0) << "nothing closes the program";
  EXPECT_EQ(LibraryShutdown(), 0);
  SetHardwareAcceleration(1);
}

std::atomic<int> g_styleWrites{0};
LONG(WINAPI* g_realSetWindowLong)(HWND, int, LONG);
LONG WINAPI CountingSetWindowLong(HWND window, int index, LONG value) {
  // Only writes of GWL_STYLE count; the same function also sets other window values, which say
  // nothing about the style.
  if (index == GWL_STYLE) g_styleWrites++;
  return g_realSetWindowLong(window, index, value);
}

// The setters that re-apply the window style do so in window mode and in
// full screen at the desktop's resolution (no display-mode change), and leave
// the style of an exclusive full-screen window alone.
TEST_F(SystemTest, StyleSettersReapplyTheStyleUnlessExclusiveFullScreen) {
  SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  g_realSetWindowLong = WinApi.SetWindowLongW;
  WinApi.SetWindowLongW = CountingSetWindowLong;
  struct Setter {
    const char* name;
    void (*call)(int round);
  };
  // The values alternate with the parity of `round`. With five setters, each one meets an odd
  // round in one mode and an even one in the next: SetWindowScale runs in rounds 1, 6 and 11 and
  // gets 2.0, 1.5 and 2.0. An even number of setters would repeat the same value in every mode.
  const Setter setters[] = {
      {"SetWindowScale", [](int round) { SetWindowScale(round % 2 ? 2.0 : 1.5, 0); }},
      {"SetWindowResizable", [](int) { SetWindowResizable(GetWindowResizable(nullptr) ? 0 : 1, 1); }},
      {"SetWindowStyleKind", [](int round) { SetWindowStyleKind(round % 2 ? 1 : 2); }},
      {"SetWindowStacking", [](int round) { SetWindowStacking(round % 2 ? 1 : 0, 0); }},
      {"SetWindowShown", [](int) {
         SetWindowShown(0);
         SetWindowShown(1);
       }},
  };
  struct Mode {
    const char* name;
    int windowMode, actualFullScreenMode;
    bool reapplies;
  };
  const Mode modes[] = {
      {"window", 1, 0, true},
      {"desktop full screen", 0, 0, true},
      {"exclusive full screen", 0, 1, false},
  };
  int round = 0;
  for (const Mode& mode : modes) {
    for (const Setter& setter : setters) {
      // The mode is only written into the records the setters consult; no real switch takes place.
      // The count is cleared afterwards, so it covers a single setter call.
      WindowSystemState.windowMode = mode.windowMode;
      GraphicsSystem.requestedFullScreenMode = GraphicsSystem.actualFullScreenMode = mode.actualFullScreenMode;
      g_styleWrites = 0;
      setter.call(++round);
      EXPECT_EQ(g_styleWrites.load() > 0, mode.reapplies) << setter.name << " in " << mode.name;
    }
  }
  // The records go back to window mode before shut-down, so that it works on the state the window
  // is really in.
  WindowSystemState.windowMode = 1;
  GraphicsSystem.requestedFullScreenMode = GraphicsSystem.actualFullScreenMode = 0;
  WinApi.SetWindowLongW = g_realSetWindowLong;
  EXPECT_EQ(LibraryShutdown(), 0);
  SetHardwareAcceleration(1);
}

// The allocation dump's lines (everything after its last heading) that name
// a source file of the archive layer (the dump keeps a file's last 17 characters).
int ArchiveLinesOfLastDump(const std::string& log) {
  // The log can hold several dumps, so the search runs from the end. A result of -1 means no dump
  // at all, as distinct from 0 for a dump without archive lines.
  size_t at = log.rfind("Alloc memory dump");
  if (at == std::string::npos) return -1;
  std::string dump = log.substr(at);
  int lines = 0;
  for (const char* name : {"KvArchive_PathLayer.cpp", "KvArchive_Reader.cpp", "KvArchive_Stream.cpp",
                           "KvArchive_Format.cpp", "KvArchive_Lz.cpp", "KvArchive_Huffman.cpp",
                           "KvArchive_Public.cpp", "KvArchive_Text.cpp"}) {
    // The directory is needed for short names: "KvArchive_Lz.cpp" has 16 characters, so taking 17
    // from the name alone would start before its beginning. With "Main/" it has 21, and the tail
    // is "/KvArchive_Lz.cpp".
    std::string path = std::string("Main/") + name;
    std::string tail = "file:" + path.substr(path.size() - 17);
    for (size_t p = dump.find(tail); p != std::string::npos; p = dump.find(tail, p + 1)) ++lines;
  }
  return lines;
}

TEST_F(SystemTest, ShutDownClosesTheArchivesAndTheNextStartSeesNone) {
  SetWindowlessMode(1);
  std::vector<kvatest::File> files = {{"a.txt", std::vector<uint8_t>(3000, 'a'), true, true}};
  std::vector<uint8_t> kva = kvatest::BuildKva(files);
  std::ofstream(dir_ + "/DATA.KVA", std::ios::binary).write(reinterpret_cast<const char*>(kva.data()), kva.size());

  ASSERT_EQ(LibraryStartup(), 0);
  // Only DATA.KVA was written above, not a DATA folder, so the path has to be resolved by looking
  // inside the archive.
  uint64_t stream = PathStream_OpenNarrow("DATA/a.txt", 0, 1, 0);
  ASSERT_NE(stream, 0u) << "read through the archive";
  EXPECT_EQ(PathStream_Close(stream), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 1) << "the archive stays open without references";
  DumpAllocations();
  // Proves that the search does find archive lines; otherwise the 0 expected after shut-down would
  // mean nothing.
  EXPECT_GT(ArchiveLinesOfLastDump(Log()), 0) << "an open archive shows in the dump";
  EXPECT_EQ(LibraryShutdown(), 0);
  std::string log = Log();
  // The earlier dump had archive lines, so a result of 0 can only come from a newer dump, written
  // during shut-down after the archives were closed.
  EXPECT_EQ(ArchiveLinesOfLastDump(log), 0) << log.substr(log.rfind("Alloc memory dump"));

  SetWindowlessMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(ArchiveLayer_CountArchives(), 0) << "a restarted library starts with an empty archive table";
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
