// user32: classes, windows and their frame model, window longs and
// subclassing, message queues, timers, keys through SDL, close requests and
// FindWindowW across processes, the largest window that can be shown. Runs on
// SDL's dummy video driver.
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KvStderrCapture.h"

namespace user32windowtest {

namespace {

using namespace user32;

// One call of the window procedure. LParam is kept as a bare number: where it was a pointer, the
// data behind it may be gone once the call has returned.
struct Seen {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
};

// Calls in order of arrival, for all windows of the test. Tests clear it before the step they
// examine, so that messages from creation do not count.
std::vector<Seen> g_seen;
// What RecordingProc answers to WM_CREATE; -1 makes the creation fail.
LRESULT g_createResult = 0;
// Whether WS_VISIBLE was set during the last WM_CREATE: 1 or 0, or -1 while none has arrived.
int g_createSeenStyleVisible = -1;

// Records before it decides anything, so messages it answers itself are listed too.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back(Seen{window, message, wParam, lParam});
  if (message == WM_CREATE) {
    g_createSeenStyleVisible = (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) ? 1 : 0;
    return g_createResult;
  }
  if (message == WM_CLOSE) return 0;  // the test decides when to destroy
  return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<UINT> MessagesOf(HWND window) {
  std::vector<UINT> out;
  for (const Seen& s : g_seen) {
    if (s.Window == window) out.push_back(s.Message);
  }
  return out;
}

// Returns the first record of this message for any window, or null. The pointer leads into g_seen,
// so it is valid only until the next message is recorded or the list is cleared.
const Seen* Find(UINT message) {
  for (const Seen& s : g_seen) {
    if (s.Message == message) return &s;
  }
  return nullptr;
}

// Registers one window class per test and cleans up after it. Windows made through Make are
// destroyed in TearDown, even when a test stops early.
class User32Test : public ::testing::Test {
 protected:
  static constexpr const WCHAR* kClass = u"KvUser32Test";

  void SetUp() override {
    // The last argument 0 keeps a driver that the environment already names.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    g_seen.clear();
    g_createResult = 0;
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.style = CS_HREDRAW | CS_VREDRAW;
    info.lpfnWndProc = RecordingProc;
    // Sixteen extra bytes hold two pointer-sized values, at offsets 0 and 8.
    info.cbWndExtra = 16;
    info.lpszClassName = kClass;
    ASSERT_NE(RegisterClassExW(&info), 0);
  }

  void TearDown() override {
    // The order matters: a class cannot be unregistered while it has windows, so they go first.
    // The queue is then emptied so that neither leftover messages nor a WM_QUIT reach the next
    // test.
    for (HWND w : windows_) {
      if (IsWindow(w)) DestroyWindow(w);
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
  }

  // Creates a window of the test class and remembers it for TearDown. Null is returned as it is
  // and not remembered, so tests can also try creations that must fail.
  HWND Make(DWORD style, int x = 100, int y = 50, int width = 400, int height = 300, DWORD exStyle = 0) {
    HWND w = CreateWindowExW(exStyle, kClass, u"Title", style, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
    if (w != nullptr) windows_.push_back(w);
    return w;
  }

  // Pumps until `message` reaches `window`'s procedure or a second passes.
  bool PumpUntil(HWND window, UINT message) {
    uint64_t until = kernel32::GetTickCount() + 1000;
    // The queue is emptied completely before the records are searched, so events pushed together
    // are normally handled together. Records from before the call count as well, so callers clear
    // g_seen first when an earlier message could match.
    while (kernel32::GetTickCount() < until) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      for (const Seen& s : g_seen) {
        if (s.Window == window && s.Message == message) return true;
      }
      // A short sleep lets signals, timers and SDL events arrive without keeping the processor
      // busy.
      kernel32::Sleep(1);
    }
    return false;
  }

  // May hold handles that a test has already destroyed, which is why TearDown asks IsWindow first.
  std::vector<HWND> windows_;
};

TEST_F(User32Test, ClassRegistration) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.lpfnWndProc = RecordingProc;
  info.lpszClassName = u"kvuser32test";  // class names ignore case
  EXPECT_EQ(RegisterClassExW(&info), 0);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  info.cbSize = 48;
  EXPECT_EQ(RegisterClassExW(&info), 0) << "a wrong cbSize is refused";

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(kernel32::GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  HWND w = Make(WS_POPUP);
  ASSERT_NE(w, nullptr);
  // The class has a live window, so it must stay registered. Once that window is destroyed,
  // TearDown can unregister it.
  EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
  EXPECT_EQ(kernel32::GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(DestroyWindow(w)) << "a destroyed handle stays invalid";
  EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
}

TEST_F(User32Test, CreationSendsCreateSizeAndMoveSynchronously) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, 100, 50, 400, 300);
  ASSERT_NE(w, nullptr);
  // The exact list for a window created hidden, all sent before CreateWindowExW returns, since
  // nothing has pumped the queue yet.
  std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(MessagesOf(w), expected);
  EXPECT_EQ(g_createSeenStyleVisible, 0);
  auto* create = reinterpret_cast<const CREATESTRUCTW*>(Find(WM_CREATE)->LParam);
  (void)create;  // the structure lives only during the call
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(Find(WM_SIZE)->WParam, static_cast<WPARAM>(SIZE_RESTORED));
  // WM_SIZE carries the client area and not the window: 400 less 16 is 384 wide, and 300 less 39
  // is 261 high.
  EXPECT_EQ(Find(WM_SIZE)->LParam, MAKELPARAM(client.right, client.bottom));
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // WM_MOVE likewise gives the client's corner on the screen. With a frame of 8 on the left and 31
  // on top, a window at 100, 50 reports 108, 81.
  EXPECT_EQ(Find(WM_MOVE)->LParam, MAKELPARAM(origin.x, origin.y));
  RECT rect{};
  GetWindowRect(w, &rect);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right - rect.left, 400);
  EXPECT_EQ(rect.bottom - rect.top, 300);

  g_createResult = -1;
  EXPECT_EQ(Make(WS_POPUP), nullptr) << "WM_CREATE returning -1 fails the creation";
  // Set back so that later creations succeed.
  g_createResult = 0;
}

TEST_F(User32Test, FrameModelMatchesAdjustWindowRectEx) {
  // Margins of the frame for a style. A caption adds 23 on top of the border: 3 + 23 = 26 for a
  // plain frame and 8 + 23 = 31 for a sizing one. WS_EX_CLIENTEDGE adds 2 on each side, giving 10
  // and 33. Without a caption, WS_SYSMENU and WS_EX_TOOLWINDOW add nothing.
  struct Case {
    DWORD Style;
    DWORD ExStyle;
    RECT Frame;  // left, top, right, bottom margins
  } cases[] = {
      {WS_POPUP, 0, {0, 0, 0, 0}},
      {WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_WINDOWEDGE, {3, 26, 3, 3}},
      {WS_OVERLAPPEDWINDOW, 0, {8, 31, 8, 8}},
      {WS_POPUP | WS_CAPTION | WS_THICKFRAME, WS_EX_CLIENTEDGE, {10, 33, 10, 10}},
      {WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The wanted client area starts at 0, 0, so the adjusted left and top are the margins with a
    // minus sign.
    RECT r{0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.Style, FALSE, c.ExStyle));
    EXPECT_EQ(r.left, -c.Frame.left) << std::hex << c.Style;
    EXPECT_EQ(r.top, -c.Frame.top) << std::hex << c.Style;
    EXPECT_EQ(r.right, 640 + c.Frame.right) << std::hex << c.Style;
    EXPECT_EQ(r.bottom, 480 + c.Frame.bottom) << std::hex << c.Style;

    // Now the other way round: a window of client plus margins must give back a client of exactly
    // 640 x 480. For WS_OVERLAPPEDWINDOW that is 656 x 519.
    HWND w = Make(c.Style, 10, 20, 640 + c.Frame.left + c.Frame.right, 480 + c.Frame.top + c.Frame.bottom, c.ExStyle);
    ASSERT_NE(w, nullptr);
    RECT client{}, window{};
    GetClientRect(w, &client);
    GetWindowRect(w, &window);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    // The client's corner relative to the window's corner is the left and top margin, so the real
    // window and AdjustWindowRectEx are held to the same model.
    EXPECT_EQ(origin.x - window.left, c.Frame.left);
    EXPECT_EQ(origin.y - window.top, c.Frame.top);
  }
  RECT menu{0, 0, 100, 100};
  AdjustWindowRectEx(&menu, WS_POPUP | WS_CAPTION, TRUE, 0);
  EXPECT_EQ(menu.top, -(3 + 23 + 20)) << "a menu bar adds its height";
}

TEST_F(User32Test, StyleChangeKeepsWindowRectAndMovesClient) {
  HWND w = Make(WS_POPUP, 0, 0, 300, 200);
  ASSERT_NE(w, nullptr);
  // Creation has already sent WM_SIZE and WM_MOVE. Without clearing them, Find would return those.
  g_seen.clear();
  SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_CAPTION));
  RECT client{};
  GetClientRect(w, &client);
  // The caption frame takes 3 left and right, 26 on top and 3 below, so 300 x 200 leaves 294 x
  // 171.
  EXPECT_EQ(client.right, 300 - 6);
  EXPECT_EQ(client.bottom, 200 - 29);
  ASSERT_NE(Find(WM_SIZE), nullptr);
  EXPECT_EQ(Find(WM_SIZE)->LParam, MAKELPARAM(294, 171));
  // The window stays at 0, 0, but its client now starts 3 to the right and 26 down, so a move is
  // reported.
  ASSERT_NE(Find(WM_MOVE), nullptr);
}

LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure that SubclassProc replaced. It must be set before the window receives a message
// that SubclassProc hands on.
WNDPROC g_previous = nullptr;

// Answers one message itself and hands all others to the previous procedure.
LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) return 1234;
  return g_previous(window, message, wParam, lParam);
}

TEST_F(User32Test, WindowLongsAndSubclassing) {
  HWND w = Make(WS_POPUP);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0);
  // The value needs more than 32 bits, so it comes back whole only if the full pointer width is
  // stored. The result of the call is the old value, here 0.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 0x123456789ABLL), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0x123456789ABLL);
  EXPECT_EQ(SetWindowLongPtrW(w, 8, 77), 0) << "extra bytes start zeroed";
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 77);
  // Eight bytes from offset 9 would end at 17, one past the 16 that the class asked for.
  EXPECT_EQ(GetWindowLongPtrW(w, 9), 0) << "past the 16 extra bytes";
  EXPECT_EQ(kernel32::GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(SetWindowLongW(w, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW)), 0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE)), WS_EX_TOOLWINDOW);

  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
  // Setting the procedure returns the old one, which is exactly what the subclass needs for its
  // calls.
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  EXPECT_EQ(g_previous, &RecordingProc);
  g_seen.clear();
  EXPECT_EQ(SendMessageW(w, WM_USER + 7, 0, 0), 1234);
  EXPECT_TRUE(g_seen.empty()) << "the subclass answered alone";
  SendMessageW(w, WM_USER + 8, 0, 0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].Message, WM_USER + 8u) << "the rest reaches the original procedure";

  SetWindowTextW(w, u"Renamed");
  WCHAR text[16] = {};
  // The result counts the letters of "Renamed" without the terminator. The request passes through
  // the subclass and RecordingProc to the default procedure, which keeps the text.
  EXPECT_EQ(SendMessageW(w, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text)), 7);
  EXPECT_EQ(std::u16string(text), u"Renamed");
}

// SDL shows no window wider or taller than 16384 pixels: a top-level window
// whose client area (with its menu bar) is larger is not made, with one line
// on standard error; the frame around the client does not count. A
// window-less process shows no window, so any size is made there.
TEST_F(User32Test, AWindowLargerThanTheDisplayShowsIsRefusedWithALine) {
  // The bar's height is asked for and not written as a number, so the two menu cases lie exactly
  // at and over the limit whatever it is.
  const int bar = GetSystemMetrics(SM_CYMENU);
  ASSERT_GT(bar, 0);
  // The sizes are those of the client without its menu bar; the window size is worked out from
  // them below.
  const struct {
    const char* name;
    DWORD style;
    bool menu;
    bool windowless;
    int clientWidth, clientHeight;
    bool made;
  } cases[] = {
      {"16384 square", WS_POPUP, false, false, 16384, 16384, true},
      {"one too wide", WS_POPUP, false, false, 16385, 100, false},
      {"one too tall", WS_POPUP, false, false, 100, 16385, false},
      {"framed, client at the limit", WS_OVERLAPPEDWINDOW, false, false, 16384, 100, true},
      {"framed, client one too wide", WS_OVERLAPPEDWINDOW, false, false, 16385, 100, false},
      {"menu bar within the limit", WS_POPUP, true, false, 100, 16384 - bar, true},
      {"menu bar over the limit", WS_POPUP, true, false, 100, 16384, false},
      {"window-less process", WS_POPUP, false, true, 32768, 32768, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // WS_OVERLAPPEDWINDOW's frame: 8 left, right and bottom, 31 on top.
    const bool framed = c.style == WS_OVERLAPPEDWINDOW;
    // 8 + 8 makes 16 across, and 31 + 8 makes 39 down. A client of 16384 x 100 thus needs a window
    // of 16400 x 139, which is still allowed.
    const int width = c.clientWidth + (framed ? 16 : 0);
    const int height = c.clientHeight + (framed ? 39 : 0) + (c.menu ? bar : 0);
    HMENU menu = c.menu ? CreateMenu() : nullptr;
    // Switched on only around the creation and off again below, so the other cases run as a normal
    // process.
    if (c.windowless) Korvan_SetProcessWindowless(TRUE);
    kvtest::StderrCapture capture;
    ASSERT_TRUE(capture.Active());
    // Cleared first, so that an error read afterwards was set by the creation.
    kernel32::Kernel32_SetLastError(0);
    HWND w = CreateWindowExW(0, kClass, u"Title", c.style, 0, 0, width, height, nullptr, menu, nullptr, nullptr);
    // Read at once, before other calls can replace it.
    const DWORD error = kernel32::GetLastError();
    const std::string said = capture.Text();
    if (c.windowless) Korvan_SetProcessWindowless(FALSE);
    if (w != nullptr) windows_.push_back(w);
    EXPECT_EQ(w != nullptr, c.made);
    if (c.made) {
      EXPECT_EQ(said, "");
      RECT client{};
      GetClientRect(w, &client);
      EXPECT_EQ(client.right, c.clientWidth);
      EXPECT_EQ(client.bottom, c.clientHeight);
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      // The line reports the client together with its bar. In the case over the limit, that is
      // 16384 plus the bar's height.
      const int shownHeight = c.clientHeight + (c.menu ? bar : 0);
      EXPECT_EQ(said, std::string(program_invocation_short_name) + ": cannot show a window of " +
                          std::to_string(c.clientWidth) + " x " + std::to_string(shownHeight) +
                          " pixels: a window is at most 16384 x 16384 here\n");
      EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr) << "nothing is left of it";
    }
    // Destroyed within its own round. Otherwise the FindWindowW check of a later case would find
    // this window.
    if (w != nullptr) DestroyWindow(w);
    // A window that was made owns its menu and takes it along. After a refusal the menu still
    // belongs to the test.
    if (menu != nullptr && w == nullptr) DestroyMenu(menu);
  }
}

TEST_F(User32Test, QueueOrderingFiltersAndQuit) {
  HWND w = Make(WS_POPUP);
  ASSERT_NE(w, nullptr);
  g_seen.clear();
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(w, WM_USER + 2, 2, 0));
  ASSERT_TRUE(PostThreadMessageW(kernel32::GetCurrentThreadId(), WM_USER + 3, 3, 0));
  // Three messages are waiting, but a sent message does not queue behind them, so it is the only
  // one recorded.
  EXPECT_EQ(SendMessageW(w, WM_USER + 9, 0, 0), 0);
  ASSERT_EQ(g_seen.size(), 1u) << "SendMessageW runs the procedure at once";

  MSG m{};
  // PM_NOREMOVE leaves the message in the queue, which is why GetMessageW returns the same one
  // further down.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  // Both ends of the range are included. WM_USER + 1 does not match and keeps its place.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 3, PM_REMOVE)) << "a range skips earlier messages";
  EXPECT_EQ(m.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) << "-1 takes thread messages only";
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_EQ(m.hwnd, nullptr);

  // Quitting is requested before the next message is posted, yet it must be delivered after it.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(w, WM_USER + 4, 0, 0));
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 4u) << "posted messages come before WM_QUIT";
  // GetMessageW returns 0 for WM_QUIT, which ends a usual message loop; the exit code 7 travels in
  // wParam.
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is taken once";

  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0)) << "a thread without a queue";
  // A null message pointer gives the error result -1, which is neither TRUE nor the FALSE of
  // WM_QUIT.
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST_F(User32Test, SendMessageFromAnotherThreadRunsOnTheOwner) {
  HWND w = Make(WS_POPUP);
  ASSERT_NE(w, nullptr);
  g_seen.clear();
  // -5 means that no answer has come yet; WM_SETTEXT does not return it.
  std::atomic<LRESULT> result{-5};
  // The sender waits inside SendMessageW until this thread serves the message, so this thread has
  // to keep peeking before it joins.
  std::thread sender([&] { result = SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"From thread")); });
  MSG m;
  uint64_t until = kernel32::GetTickCount() + 2000;
  while (result.load() == -5 && kernel32::GetTickCount() < until) PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  sender.join();
  EXPECT_EQ(result.load(), TRUE);
  ASSERT_EQ(g_seen.size(), 1u) << "served inside the owner's PeekMessageW";
  WCHAR text[32] = {};
  SendMessageW(w, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::u16string(text), u"From thread");

  // A window of another thread cannot be destroyed from here.
  std::atomic<BOOL> destroyed{TRUE};
  std::thread other([&] { destroyed = DestroyWindow(w); });
  // This thread does not pump here, so the refusal has to come without the owner's help.
  other.join();
  EXPECT_FALSE(destroyed.load());
}

// Counts the calls of the timer procedure.
std::atomic<int> g_timerCalls{0};
void CALLBACK TimerCallback(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) g_timerCalls++;
}

TEST_F(User32Test, TimersWithAndWithoutProcedures) {
  HWND w = Make(WS_POPUP);
  ASSERT_NE(w, nullptr);
  g_seen.clear();
  g_timerCalls = 0;
  // A timer that belongs to a window keeps the id it was given.
  EXPECT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
  // Without a window the id passed in is not used. The system picks one and returns it, and that
  // id is needed to stop the timer.
  UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, TimerCallback);
  ASSERT_NE(threadTimer, 0u);
  MSG m;
  uint64_t until = kernel32::GetTickCount() + 2000;
  int windowTimers = 0;
  // Both timers share one loop. Messages of the thread timer have no window, so the window handle
  // tells the two apart.
  while ((windowTimers < 2 || g_timerCalls < 2) && kernel32::GetTickCount() < until) {
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    DispatchMessageW(&m);
    if (m.message == WM_TIMER && m.hwnd == w) {
      EXPECT_EQ(m.wParam, 5u);
      windowTimers++;
    }
  }
  EXPECT_GE(windowTimers, 2);
  EXPECT_GE(g_timerCalls.load(), 2) << "the procedure is called by DispatchMessageW";
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  // The timer is already gone, so stopping it a second time fails.
  EXPECT_FALSE(KillTimer(w, 5));
  // Three periods of 10 ms, long enough for a timer that is still running to show itself.
  kernel32::Sleep(30);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) << "killed timers stay quiet";
}

TEST_F(User32Test, PaintComesWhenTheQueueIsEmptyAndBeginPaintValidates) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 32);
  ASSERT_NE(w, nullptr);
  // The visible window already needs painting, but the posted message must come out first.
  PostMessageW(w, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(w, &paint);
  ASSERT_NE(dc, nullptr);
  // Nothing has been painted yet, so the area to paint is the whole client, 64 x 32.
  EXPECT_EQ(paint.rcPaint.right, 64);
  EXPECT_EQ(paint.rcPaint.bottom, 32);
  EndPaint(w, &paint);
  // BeginPaint marked the area as painted, so no further WM_PAINT is made.
  EXPECT_FALSE(PeekMessageW(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(User32Test, ShowingActivatesAndHidingDeactivates) {
  HWND w = Make(WS_POPUP, 0, 0, 64, 32);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(User32_SdlWindowOf(w), nullptr) << "a hidden window has no SDL window";
  g_seen.clear();
  // The result says whether the window was visible before, and it was not.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_NE(User32_SdlWindowOf(w), nullptr);
  EXPECT_EQ(GetForegroundWindow(), w);
  // The order is part of the test: shown first, then the application, the frame and the window
  // become active.
  std::vector<UINT> expected{WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE};
  EXPECT_EQ(MessagesOf(w), expected);
  EXPECT_EQ(Find(WM_ACTIVATEAPP)->WParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(LOWORD(Find(WM_ACTIVATE)->WParam), WA_ACTIVE);

  g_seen.clear();
  ShowWindow(w, SW_MINIMIZE);
  RECT client{};
  GetClientRect(w, &client);
  // A minimised window has no client area.
  EXPECT_EQ(client.right, 0);
  ASSERT_NE(Find(WM_SIZE), nullptr);
  EXPECT_EQ(Find(WM_SIZE)->WParam, static_cast<WPARAM>(SIZE_MINIMIZED));
  ASSERT_NE(Find(WM_ACTIVATEAPP), nullptr);
  EXPECT_EQ(Find(WM_ACTIVATEAPP)->WParam, static_cast<WPARAM>(FALSE));
  // This was the only window that could be active, so none takes its place.
  EXPECT_EQ(GetForegroundWindow(), nullptr);

  g_seen.clear();
  ShowWindow(w, SW_RESTORE);
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 64);
  EXPECT_EQ(Find(WM_SIZE)->WParam, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_EQ(GetForegroundWindow(), w);

  HWND message = CreateWindowExW(0, kClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(message, nullptr);
  // Created without Make, which has no parameter for a parent, so it is added by hand for TearDown
  // to destroy.
  windows_.push_back(message);
  EXPECT_EQ(User32_SdlWindowOf(message), nullptr) << "a message-only window has no SDL window";
  // Although created visible, the message-only window must not take the foreground.
  EXPECT_EQ(GetForegroundWindow(), w);
}

// As on Windows: a minimised window lies at (-32000, -32000); placing it
// meanwhile (as a program sizing its window on WM_SIZE does) moves it only
// where it lies minimised, and restoring brings back the rectangle it had,
// normal or maximised, whatever was placed in between.
TEST_F(User32Test, PlacingAMinimisedWindowLeavesWhereItIsRestored) {
  const struct {
    const char* name;
    bool maximised;
  } cases[] = {{"normal", false}, {"maximised", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 100, 50, 300, 200);
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_SHOW);
    // Left 100 and width 300 give right 400; top 50 and height 200 give bottom 250.
    const RECT normal{100, 50, 400, 250};
    RECT rect{};
    if (c.maximised) ShowWindow(w, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(GetWindowRect(w, &rect));
    // The rectangle just before minimising, normal or maximised, which the first restore must
    // bring back.
    const RECT shown = rect;

    g_seen.clear();
    ShowWindow(w, SW_MINIMIZE);
    ASSERT_TRUE(GetWindowRect(w, &rect));
    EXPECT_EQ(rect.left, -32000);
    EXPECT_EQ(rect.top, -32000);
    ASSERT_NE(Find(WM_MOVE), nullptr);
    // The words of lParam are unsigned, so -32000 arrives as 33536. The cast to a signed 16-bit
    // number turns it back.
    EXPECT_EQ(static_cast<int16_t>(LOWORD(Find(WM_MOVE)->LParam)), -32000);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(Find(WM_MOVE)->LParam)), -32000);
    ASSERT_TRUE(MoveWindow(w, -32000, -32000, 800, 508, TRUE));
    ASSERT_TRUE(GetWindowRect(w, &rect));
    EXPECT_EQ(rect.right - rect.left, 800) << "placed where it lies minimised";
    EXPECT_NE(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & WS_MINIMIZE, 0u) << "still minimised";

    // Compares as lists of numbers, so a failure prints all four edges.
    auto expectRect = [w](const RECT& want) {
      RECT now{};
      ASSERT_TRUE(GetWindowRect(w, &now));
      EXPECT_EQ(std::vector<LONG>({now.left, now.top, now.right, now.bottom}),
                std::vector<LONG>({want.left, want.top, want.right, want.bottom}));
    };
    g_seen.clear();
    ShowWindow(w, SW_RESTORE);
    expectRect(shown);
    ASSERT_NE(Find(WM_MOVE), nullptr);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(static_cast<int16_t>(LOWORD(Find(WM_MOVE)->LParam)), origin.x);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(Find(WM_MOVE)->LParam)), origin.y);
    if (c.maximised) {
      // The first restore only undid the minimising and left the window maximised. The second
      // returns it to its normal rectangle.
      ShowWindow(w, SW_RESTORE);
      expectRect(normal);
    }
  }
}

// Pushes a key press as SDL would report it.
void PushKey(SDL_Window* window, SDL_Scancode scancode, SDL_Keycode key, bool down, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  // The id in the event ties the key press to the window that shall receive it.
  e.key.windowID = SDL_GetWindowID(window);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void PushText(SDL_Window* window, const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(window);
  // Copies at most what the event's fixed array holds and always ends it with a zero.
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  SDL_PushEvent(&e);
}

TEST_F(User32Test, KeysFromSdlBecomeKeyAndCharMessages) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 32);
  ASSERT_NE(w, nullptr);
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(w));
  ASSERT_NE(sdl, nullptr);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // The messages from showing the window have been handled and are dropped, so only what the keys
  // cause is left to examine.
  g_seen.clear();

  PushKey(sdl, SDL_SCANCODE_A, SDLK_a, true);
  PushText(sdl, "a");
  PushKey(sdl, SDL_SCANCODE_RETURN, SDLK_RETURN, true);
  // All three events are in SDL's queue before pumping starts, so both keys are down when the
  // state is read.
  ASSERT_TRUE(PumpUntil(w, WM_KEYDOWN));
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  // The high bit of a key's byte means that it is down.
  EXPECT_EQ(keys['A'] & 0x80, 0x80);
  EXPECT_EQ(keys[VK_RETURN] & 0x80, 0x80);
  PushKey(sdl, SDL_SCANCODE_A, SDLK_a, false);
  PushKey(sdl, SDL_SCANCODE_RETURN, SDLK_RETURN, false);
  ASSERT_TRUE(PumpUntil(w, WM_KEYUP));
  // PumpUntil may stop at the first release. Waiting and draining once more also catches late or
  // duplicate messages, which the exact count below would show.
  kernel32::Sleep(5);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }

  std::vector<Seen> keysSeen;
  for (const Seen& s : g_seen) {
    if (s.Message >= WM_KEYFIRST && s.Message <= WM_KEYLAST) keysSeen.push_back(s);
  }
  // Two presses, two characters and two releases. A seventh would mean that one press gave its
  // character twice.
  ASSERT_EQ(keysSeen.size(), 6u);
  EXPECT_EQ(keysSeen[0].Message, WM_KEYDOWN);
  EXPECT_EQ(keysSeen[0].WParam, static_cast<WPARAM>('A'));
  EXPECT_EQ((keysSeen[0].LParam >> 16) & 0xFF, 0x1E) << "set-1 scan code of A";
  // The low word is the repeat count, 1 for a single press.
  EXPECT_EQ(keysSeen[0].LParam & 0xFFFF, 1);
  EXPECT_EQ(keysSeen[1].Message, WM_CHAR);
  EXPECT_EQ(keysSeen[1].WParam, static_cast<WPARAM>('a')) << "one WM_CHAR, from the text input";
  EXPECT_EQ(keysSeen[2].Message, WM_KEYDOWN);
  EXPECT_EQ(keysSeen[2].WParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_EQ((keysSeen[2].LParam >> 16) & 0xFF, 0x1C);
  EXPECT_EQ(keysSeen[3].Message, WM_CHAR);
  EXPECT_EQ(keysSeen[3].WParam, 0x0Du) << "a control character from TranslateMessage";
  EXPECT_EQ(keysSeen[4].Message, WM_KEYUP);
  EXPECT_NE(keysSeen[4].LParam & (1LL << 31), 0) << "transition bit of a release";
  EXPECT_EQ(keysSeen[5].Message, WM_KEYUP);
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys['A'] & 0x80, 0);
}

TEST_F(User32Test, AltKeysBecomeSystemKeysWithoutDuplicateText) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 32);
  ASSERT_NE(w, nullptr);
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(w));
  ASSERT_NE(sdl, nullptr);
  g_seen.clear();
  PushKey(sdl, SDL_SCANCODE_LALT, SDLK_LALT, true, KMOD_LALT);
  PushKey(sdl, SDL_SCANCODE_X, SDLK_x, true, KMOD_LALT);
  PushText(sdl, "x");  // X11 reports the letter even with Alt held
  PushKey(sdl, SDL_SCANCODE_X, SDLK_x, false, KMOD_LALT);
  // Alt goes up last and without the modifier set, and its release must still count as a system
  // key.
  PushKey(sdl, SDL_SCANCODE_LALT, SDLK_LALT, false);
  ASSERT_TRUE(PumpUntil(w, WM_SYSKEYUP));
  kernel32::Sleep(5);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  std::vector<UINT> keys;
  for (const Seen& s : g_seen) {
    if (s.Message >= WM_KEYFIRST && s.Message <= WM_KEYLAST) keys.push_back(s.Message);
  }
  // Both presses and both releases are system keys. Only one WM_SYSCHAR may appear, although the
  // key and the text event both offer the letter.
  std::vector<UINT> expected{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCHAR, WM_SYSKEYUP, WM_SYSKEYUP};
  EXPECT_EQ(keys, expected);
  const Seen* sysChar = Find(WM_SYSCHAR);
  ASSERT_NE(sysChar, nullptr);
  EXPECT_EQ(sysChar->WParam, static_cast<WPARAM>('x'));
  EXPECT_NE(sysChar->LParam & (1 << 29), 0) << "context code: Alt held";
  // Find returns the first match, which is the press of Alt itself.
  EXPECT_EQ(Find(WM_SYSKEYDOWN)->WParam, static_cast<WPARAM>(VK_MENU));
}

TEST_F(User32Test, CloseRequestsBecomeWmClose) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 64, 32);
  ASSERT_NE(w, nullptr);
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(w));
  ASSERT_NE(sdl, nullptr);

  // Cleared before each kind of request, since PumpUntil would otherwise be content with the
  // WM_CLOSE of the one before.
  g_seen.clear();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = SDL_GetWindowID(sdl);
  SDL_PushEvent(&e);
  EXPECT_TRUE(PumpUntil(w, WM_CLOSE)) << "the close box";

  g_seen.clear();
  // This event names no window, yet the open window must be asked to close.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_TRUE(PumpUntil(w, WM_CLOSE)) << "SDL's quit request";

  g_seen.clear();
  // The signal must not end the process. It has to turn into a WM_CLOSE that arrives through
  // normal pumping.
  raise(SIGTERM);
  EXPECT_TRUE(PumpUntil(w, WM_CLOSE)) << "SIGTERM";
  g_seen.clear();
  raise(SIGINT);
  EXPECT_TRUE(PumpUntil(w, WM_CLOSE)) << "SIGINT";
  EXPECT_TRUE(IsWindow(w)) << "the procedure chose to stay open";
}

TEST_F(User32Test, FindWindowSeesAWindowOfAnotherProcess) {
  const WCHAR* kShared = u"KvFindAcrossProcesses";
  EXPECT_EQ(FindWindowW(kShared, nullptr), nullptr);
  // One pipe tells the parent that the child's window exists, the other tells the child that it
  // may end. The window is thus there for as long as the parent looks at it.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = DefWindowProcW;
    info.lpszClassName = kShared;
    char ok = RegisterClassExW(&info) != 0 &&
                      CreateWindowExW(0, kShared, u"Other copy", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr) != nullptr
                  ? 1
                  : 0;
    // The byte is 1 only if both the class and the window were made. Exit codes 2 and 3 show which
    // pipe failed.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char byte;
    // Waits here, keeping the window alive, until the parent has finished its checks.
    if (read(release[0], &byte, 1) != 1) _exit(3);
    _exit(0);  // the window's entry is released with the process
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  // Found by a name in other letter case, so case is ignored across processes as well.
  HWND other = FindWindowW(u"kvfindacrossprocesses", nullptr);
  EXPECT_NE(other, nullptr);
  EXPECT_TRUE(IsWindow(other));
  DWORD pid = 0;
  GetWindowThreadProcessId(other, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  EXPECT_NE(FindWindowW(kShared, u"Other copy"), nullptr);
  EXPECT_EQ(FindWindowW(kShared, u"Another title"), nullptr);
  EXPECT_FALSE(DestroyWindow(other)) << "another process's window";
  char go = 1;
  ASSERT_EQ(write(release[1], &go, 1), 1);
  int status = 0;
  // The child must have ended before the next checks, which expect its window to be gone.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FindWindowW(kShared, nullptr), nullptr) << "gone with its process";
  EXPECT_FALSE(IsWindow(other));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  HWND own = Make(WS_POPUP);
  EXPECT_EQ(FindWindowW(kClass, nullptr), own) << "hidden windows of this process are found too";
}

TEST_F(User32Test, DisplayFacts) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  int width = GetSystemMetrics(SM_CXSCREEN);
  EXPECT_GT(width, 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
  // The same 23 that a caption adds in the frame sums above.
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
  EXPECT_TRUE(ReleaseDC(nullptr, screen));
  EXPECT_FALSE(ReleaseDC(nullptr, screen)) << "released once";
}

}  // namespace

}  // namespace user32windowtest
