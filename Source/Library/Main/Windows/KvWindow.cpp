// Korvan: the main window. The API call lock, creation and termination of the
// main window with COM and the system-information log, the window procedure
// with its activation, size, move and paint handlers, the WM_SIZING rule,
// style and mode switching. Leans on the WinApiTable, the log, the shell
// (KvSystem) and the graphics core.
#include "KvWindow.h"
#include "KvWindowMenu.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvInput.h"
#include "KvInputString.h"
#include "KvMovie.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvMusic.h"
#include "KvNetwork.h"
#include "KvSystem.h"
#include "KvSoftSound.h"
#include "KvSoundPlay.h"
#include "KvWinAPI.h"
#include "KvWindowToolBar.h"

// The one state record of the window area. Creation fills it, the window procedure and its
// handlers update it as messages arrive, and the sizing, style and mode functions read their
// settings from it. Settings made before start-up are written into it early and survive
// Window_ResetRecord, which clears the rest. Start-up runs CreateMainWindow and shut-down
// DestroyMainWindow; in between, messages reach WindowProcedure, which hands size, activation and
// paint work to the Process functions. Except for the API call lock inside it, the record has no
// lock of its own here.
WindowSystemStateRecord WindowSystemState;

namespace {

WindowSystemStateRecord& W = WindowSystemState;

// Class name when neither a class name nor a title was set before start-up. FindWindowW looks for
// this same name to detect another running copy, so two programs that both leave the name unset
// see each other as a double start.
constexpr const char16_t* kDefaultClassName = u"K123987V";
constexpr const char16_t* kDefaultTitle = u"Korvan";
constexpr const char16_t* kLibraryVersionText = u"1.00";
constexpr const char* kLockSource = "Windows/KvWindow";

// Facts the window area keeps outside the record: the area was started (so
// its teardown also runs for a window-less library or a creation that
// failed before the window existed), the screen saver was turned off, the
// process that owns the main window.
struct WindowAreaFlags {
  // Set by CreateMainWindow and cleared at the end of DestroyMainWindow, which makes a second
  // teardown return at once.
  int started;
  int screenSaverOff;
  // Filled right after the window is created; Window_DestroyLeftovers compares it with the owner
  // of a window it finds.
  DWORD processId;
};
WindowAreaFlags g_area;

// One row of the style table: the ShowWindow command for the first showing, and the base style
// bits to which Window_StylesForWindowMode adds the ones that depend on settings.
struct StyleKind {
  int show;
  DWORD style;
  DWORD exStyle;
};

// Indexed by W.styleMode, so the order of the rows is part of the setting's meaning. Rows 0, 6 and
// 9 are equal, and so are 7 and 10. Row 8 is the one that starts maximised, in its show command as
// well as its style. No row holds WS_THICKFRAME, since a sizable border comes from
// W.sizeChangeEnabled.
const StyleKind kStyleTable[12] = {
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_SYSMENU, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_SYSMENU, 0},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_TOOLWINDOW},
    {SW_SHOW, WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_WINDOWEDGE},
    {SW_SHOWMAXIMIZED, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_MAXIMIZE,
     WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_WINDOWEDGE},
    {SW_SHOW, WS_POPUP | WS_CAPTION, WS_EX_WINDOWEDGE},
};

// A styleMode outside 0 to 11 falls back to row 0, so callers need no range check.
const StyleKind& Window_StyleKind() { return kStyleTable[W.styleMode >= 0 && W.styleMode < 12 ? W.styleMode : 0]; }

// Copies up to capacity - 1 characters and then writes the terminator, cutting longer text:
// capacity 4 turns "Korvan" into "Kor". A null source gives an empty text. The capacity must be at
// least 1, as the terminator is written even then.
void Window_CopyText(char16_t* destination, int capacity, const char16_t* source) {
  int n = 0;
  if (source != nullptr) {
    while (n < capacity - 1 && source[n] != 0) {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = 0;
}

// The base client size: the screen size (640 x 480 with none set) in window
// mode, the chosen full-screen mode's size otherwise.
void Window_BaseSize(int* width, int* height) {
  if (W.windowMode) {
    GetScreenSize(width, height);
  } else {
    // The full-screen mode has to be chosen before its size is asked for, because the size
    // returned belongs to that choice.
    Graphics_ChooseFullScreenMode();
    Graphics_FullScreenSize(width, height);
  }
}

// Takes the table row and adds the bits that settings call for. It is used both for creating the
// window and for restyling it, so a new style setting belongs here: added in one caller alone, it
// would be lost at the next ApplyWindowStyle.
void Window_StylesForWindowMode(DWORD* style, DWORD* exStyle) {
  const StyleKind& kind = Window_StyleKind();
  *exStyle = kind.exStyle;
  if (W.layeredWindow || W.transparentColorWindow) *exStyle |= WS_EX_LAYERED;
  if (W.clickThrough) *exStyle |= WS_EX_TRANSPARENT;
  *style = kind.style;
  if (W.asyncModeChange) *style |= WS_MAXIMIZEBOX;
  if (W.visibleStyle) *style |= WS_VISIBLE;
  if (W.sizeChangeEnabled) *style |= WS_THICKFRAME;
}

// Derives the frame margins from the rectangle AdjustWindowRectEx gives for a client area at (0,
// 0), where left and top come back negative. A 640 x 480 client adjusted to (-8, -31)-(648, 488)
// gives margins 8, 31, 8 and 8, and frameTop 31.
void Window_RecordFrame(const RECT& adjusted, int clientWidth, int clientHeight) {
  W.frameTop = -adjusted.top;
  W.frameMargins.left = -adjusted.left;
  W.frameMargins.top = -adjusted.top;
  W.frameMargins.right = adjusted.right - clientWidth;
  W.frameMargins.bottom = adjusted.bottom - clientHeight;
}

// Marks the library as quitting both in this record and through RequestQuit. It closes nothing
// itself; the window still goes through WM_CLOSE or DestroyMainWindow.
void Window_QuitFlags() {
  W.quitMessage = 1;
  RequestQuit();
}

// Switches the system-wide screen saver setting. SPIF_SENDCHANGE tells other programs, but without
// SPIF_UPDATEINIFILE the change is not written to the user's profile. CreateMainWindow turns it
// off and DestroyMainWindow turns it on again.
void Window_ScreenSaver(BOOL active) {
  if (WinApi.SystemParametersInfoW != nullptr) {
    WinApi.SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active, nullptr, SPIF_SENDCHANGE);
  }
}

}  // namespace

// ---------------------------------------------------------------- narrow text

WideText::WideText(const char* text, int length) {
  // A null text becomes an empty one in the built-in buffer, so Text can be read in this case too.
  if (text == nullptr) {
    Stack[0] = 0;
    Text = Stack;
    return;
  }
  // A negative length stands for a zero-terminated text. The length counts bytes of the narrow
  // encoding, not characters.
  if (length < 0) length = static_cast<int>(std::strlen(text));
  TextEncodingId narrow = GetNarrowEncoding();
  Text = Stack;
  uint64_t bytes = sizeof Stack;
  // Up to 496 bytes are converted into the built-in buffer; 497 and more go to the heap, with two
  // bytes of room per input byte and 32 to spare: 497 gives 1026 bytes.
  if (length + 16 > 512) {
    bytes = static_cast<uint64_t>(length) * 2 + 32;
    Text = static_cast<char16_t*>(KV_ALLOC(bytes));
    if (Text == nullptr) {
      // On a failed allocation the text is empty and Failed tells the caller why. Allocated stays
      // false, so the destructor does not free the built-in buffer.
      Failed = true;
      Text = Stack;
      Stack[0] = 0;
      return;
    }
    Allocated = true;
  }
  Text_Convert(text, length, narrow, Text, bytes, KV_ENCODING_UTF16LE);
}

WideText::~WideText() {
  if (Allocated) KV_FREE(Text);
}

// ---------------------------------------------------------------- API call lock

void ApiCallLock_Enter() {
  // A re-entrant, first-come first-served lock. The fields are decided under L.guard, while the
  // waiting itself happens outside it on an event belonging to the thread's place in the queue.
  // Each successful enter raises depth and needs its own ApiCallLock_Leave from the same thread.
  EnsureWinApiTable();
  ApiCallLockRecord& L = W.apiCallLock;
  // Checked once without a lock for the usual case and again under the creation lock, since
  // another thread may have finished the set-up while this one waited for it.
  if (!L.eventsCreated) {
    // Two threads meeting on the very first use create the events once.
    static DebugCriticalSection creation;
    // A function-local static is initialised once even when threads race, so the creation lock
    // itself is prepared a single time before its first use.
    static const int ready = InitLock(&creation);
    (void)ready;
    EnterLock(&creation, kLockSource, __LINE__);
    if (!L.eventsCreated) {
      for (auto& waiter : L.waiters) {
        waiter.thread = 0;
        // The second argument makes the event manual-reset: it stays signalled until the woken
        // thread resets it, so a wake-up that arrives before the wait starts is kept.
        waiter.event = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
      }
      InitLock(&L.guard);
      L.ownerThread = -1;
      // Set after the events and the guard exist, because threads that find this flag skip the
      // whole set-up.
      L.eventsCreated = 1;
    }
    LeaveLock(&creation);
  }
  int32_t me = static_cast<int32_t>(WinApi.GetCurrentThreadId());
  for (;;) {
    EnterLock(&L.guard, kLockSource, __LINE__);
    bool take = false;
    // While the lock is held, just its owner gets through, which makes nested calls on one thread
    // possible. While it is free, a newcomer gets it if nobody is queued; otherwise it goes to the
    // head of the queue, so a late thread cannot overtake a waiting one.
    if (L.inUse) {
      take = L.ownerThread == me;
    } else if (L.waiterCount == 0 || L.ownerThread == me) {
      take = true;
    } else if (L.waiters[0].thread == static_cast<uint64_t>(static_cast<uint32_t>(me))) {
      // Woken at the head of the queue: leave it, the event moving to the end.
      HANDLE event = L.waiters[0].event;
      // With three waiters, entries 1 and 2 move to 0 and 1, and the event of the leaving thread
      // goes to slot 2, now the first free one. Rotating the handle keeps each event in exactly
      // one slot; dropping it would leak one event and duplicate another.
      std::memmove(&L.waiters[0], &L.waiters[1], sizeof L.waiters[0] * static_cast<size_t>(L.waiterCount - 1));
      L.waiters[L.waiterCount - 1].event = event;
      L.waiters[L.waiterCount - 1].thread = 0;
      L.waiterCount -= 1;
      take = true;
    }
    if (take) {
      L.depth += 1;
      L.inUse = 1;
      L.ownerThread = me;
      LeaveLock(&L.guard);
      return;
    }
    // With the queue full there is no event to wait on, so the thread tries again after a
    // millisecond. It has no place in the queue during that time.
    if (L.waiterCount == KV_API_LOCK_WAITERS) {
      LeaveLock(&L.guard);
      WinApi.Sleep(1);
      continue;
    }
    L.waiters[L.waiterCount].thread = static_cast<uint32_t>(me);
    // The handle is copied while the guard is held, because the entries shift as soon as the head
    // of the queue leaves.
    HANDLE event = L.waiters[L.waiterCount].event;
    L.waiterCount += 1;
    LeaveLock(&L.guard);
    WinApi.WaitForSingleObject(event, INFINITE);
    // The event is reset before the next turn, as the same handle later serves another waiter and
    // would otherwise let it through at once.
    WinApi.ResetEvent(event);
  }
}

void ApiCallLock_Leave() {
  EnsureWinApiTable();
  ApiCallLockRecord& L = W.apiCallLock;
  // Without the events nothing can have been entered, and the guard is not initialised yet either.
  if (!L.eventsCreated) return;
  EnterLock(&L.guard, kLockSource, __LINE__);
  HANDLE wake = nullptr;
  // Just the outermost leave frees the lock. From depth 2 it drops to 1 and the owner keeps it.
  if (L.depth == 1) {
    L.inUse = 0;
    L.ownerThread = -1;
    // The head is woken but stays queued until it takes the lock itself. With waiterCount still
    // above 0, a newcomer arriving in between has to queue behind it.
    if (L.waiterCount > 0) wake = L.waiters[0].event;
  }
  if (L.depth > 0) L.depth -= 1;
  LeaveLock(&L.guard);
  if (wake != nullptr) {
    // Signalled after the guard is released, so that the woken thread does not run straight into
    // the guard. Sleep(0) then offers it the rest of the time slice.
    WinApi.SetEvent(wake);
    WinApi.Sleep(0);
  }
}

void ApiCallLock_Destroy() {
  // To be called when no thread holds the lock or waits for it, since the events are closed and
  // the guard is deleted here. With eventsCreated back at 0, a later enter sets everything up
  // anew.
  ApiCallLockRecord& L = W.apiCallLock;
  if (!L.eventsCreated) return;
  EnsureWinApiTable();
  for (auto& waiter : L.waiters) {
    if (waiter.event != nullptr) WinApi.CloseHandle(waiter.event);
    waiter.event = nullptr;
    waiter.thread = 0;
  }
  L.eventsCreated = 0;
  L.waiterCount = 0;
  L.depth = 0;
  L.inUse = 0;
  DeleteLock(&L.guard);
}

// ---------------------------------------------------------------- queries

HWND GetAppWindow() { return W.mainWindow; }

// The window the picture goes to. A child window counts just while the program supplies its own
// window; otherwise the picture goes to the main window.
HWND GetOutputWindow() {
  if (W.userWindowMode && W.userChildWindow != nullptr) return W.userChildWindow;
  return W.mainWindow;
}

int IsWindowedMode() { return W.windowMode; }

// True for full screen with a real full-screen mode. Mode 0 is full screen by a border-less window
// that covers the monitor, and it does not count as exclusive. Window_ActsAsWindow below is the
// exact opposite, so a change to one condition has to be made in both.
int Window_IsExclusiveFullScreen() { return W.windowMode == 0 && GetActualFullScreenMode() != 0 ? 1 : 0; }

int Window_ActsAsWindow() { return W.windowMode != 0 || GetActualFullScreenMode() == 0 ? 1 : 0; }

// The client rectangle the stretched picture has to be fitted into, or null when the usual size
// applies. A maximised window comes first, then a size the window manager insisted on; a set or
// freely sized client area gives null before either is looked at. The pointer leads into the
// record, so its contents change with the next size message.
const RECT* Window_FittedClientRect() {
  if (W.sizeNotFitted || W.clientSizeSet) return nullptr;
  if (W.maximized == 1) return &W.normalClientRect;
  return W.clientSizeKept ? &W.keptClientRect : nullptr;
}

namespace {

// The main window is minimised now (also before its WM_SIZE says so).
bool Window_IsIconic() {
  return W.mainWindow != nullptr && WinApi.GetWindowLongW != nullptr &&
         (static_cast<DWORD>(WinApi.GetWindowLongW(W.mainWindow, GWL_STYLE)) & WS_MINIMIZE) != 0;
}

}  // namespace

int IsOtherCopyRunning() {
  EnsureWinApiTable();
  // The class name is settled here if it is still empty, by the same rule as in CreateMainWindow,
  // so that both look for the same class. A title set afterwards no longer changes it. Once this
  // program's own window of the class is open, the search finds that one as well.
  if (W.className[0] == 0) Window_CopyText(W.className, 256, W.titleSet ? W.title : kDefaultClassName);
  return WinApi.FindWindowW != nullptr && WinApi.FindWindowW(W.className, nullptr) != nullptr ? 1 : 0;
}

// Facts about the monitor in use; pointers the caller does not need may be null. Without a monitor
// entry just size, depth, refresh rate and DPI are written, while left, top and the desktop size
// stay as they were. Callers that read those set them to 0 beforehand.
int GetDefaultDisplayState(int* width, int* height, int* colorBits, int* refreshRate, int* left, int* top,
                           int* desktopWidth, int* desktopHeight, int* dpiX, int* dpiY) {
  EnsureWinApiTable();
  if (const MonitorDesc* m = Graphics_MonitorInUse()) {
    if (width != nullptr) *width = m->right - m->left;
    if (height != nullptr) *height = m->bottom - m->top;
    if (colorBits != nullptr) *colorBits = m->colorBits;
    if (refreshRate != nullptr) *refreshRate = static_cast<int>(m->refreshRate);
    if (left != nullptr) *left = m->left;
    if (top != nullptr) *top = m->top;
    if (desktopWidth != nullptr) *desktopWidth = m->desktopWidth;
    if (desktopHeight != nullptr) *desktopHeight = m->desktopHeight;
    // A DPI that is not known is given as 96, the Windows value for 100 percent, so scale factors
    // computed as dpi / 96.0 come out as 1.0 and not 0.
    if (dpiX != nullptr) *dpiX = m->dpiX > 0 ? m->dpiX : 96;
    if (dpiY != nullptr) *dpiY = m->dpiY > 0 ? m->dpiY : 96;
    return 0;
  }
  // Without a monitor list: the primary screen's facts.
  if (width != nullptr) *width = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CXSCREEN) : 0;
  if (height != nullptr) *height = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CYSCREEN) : 0;
  HDC dc = WinApi.GetDC != nullptr ? WinApi.GetDC(nullptr) : nullptr;
  int planes = 0, bits = 0, refresh = 0, lx = 96, ly = 96;
  if (dc != nullptr && WinApi.GetDeviceCaps != nullptr) {
    planes = WinApi.GetDeviceCaps(dc, PLANES);
    bits = WinApi.GetDeviceCaps(dc, BITSPIXEL);
    refresh = WinApi.GetDeviceCaps(dc, VREFRESH);
    lx = WinApi.GetDeviceCaps(dc, LOGPIXELSX);
    ly = WinApi.GetDeviceCaps(dc, LOGPIXELSY);
  }
  if (dc != nullptr) WinApi.ReleaseDC(nullptr, dc);
  // Colour depth is planes times bits per pixel: 1 plane with 32 bits gives 32.
  if (colorBits != nullptr) *colorBits = planes * bits;
  if (refreshRate != nullptr) *refreshRate = refresh;
  if (dpiX != nullptr) *dpiX = lx;
  if (dpiY != nullptr) *dpiY = ly;
  (void)left;
  (void)top;
  (void)desktopWidth;
  (void)desktopHeight;
  return 0;
}

// ---------------------------------------------------------------- COM

int StartCom() {
  EnsureWinApiTable();
  if (W.comInitialized) return -1;
  LogWriteUtf16(u"ＣＯＭの初期化... ");
  // S_FALSE, returned when COM already runs on this thread, passes as a success here. That is
  // right for the count COM keeps, as such a call also needs its CoUninitialize, which EndCom
  // makes.
  if (WinApi.CoInitializeEx == nullptr || FAILED(WinApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return LogWriteUtf16(u"失敗\n");
  }
  LogWriteUtf16(u"成功\n");
  W.comInitialized = 1;
  return 0;
}

// Ends just what StartCom began, and belongs on the same thread, since COM is initialised per
// thread.
int EndCom() {
  if (!W.comInitialized) return -1;
  EnsureWinApiTable();
  if (WinApi.CoUninitialize != nullptr) WinApi.CoUninitialize();
  LogWriteUtf16(u"ＣＯＭを終了... 完了\n");
  W.comInitialized = 0;
  return 0;
}

// ---------------------------------------------------------------- timer period

void Window_BeginTimerPeriod() {
  // Asks for the finest timer resolution the system offers. Start-up comes here from the system
  // information log and again from the clock test; a timerPeriod other than 0 turns the second
  // call away, so one timeBeginPeriod meets one timeEndPeriod.
  EnsureWinApiTable();
  if (W.timerPeriod != 0 || WinApi.timeGetDevCaps == nullptr || WinApi.timeBeginPeriod == nullptr) return;
  TIMECAPS caps{};
  if (WinApi.timeGetDevCaps(&caps, sizeof caps) != 0) return;
  if (WinApi.timeBeginPeriod(caps.wPeriodMin) == 0) W.timerPeriod = static_cast<int>(caps.wPeriodMin);
}

void Window_EndTimerPeriod() {
  if (W.timerPeriod == 0) return;
  EnsureWinApiTable();
  // timeEndPeriod has to get the very value passed to timeBeginPeriod, which is why the period is
  // kept in the record.
  if (WinApi.timeEndPeriod != nullptr) WinApi.timeEndPeriod(static_cast<UINT>(W.timerPeriod));
  W.timerPeriod = 0;
}

// ---------------------------------------------------------------- system information

namespace {

// The OS text and its version code.
void Window_DescribeOs() {
  const char16_t* name = u"";
  int code = 0;
  // Stays -1 when no build number could be read; the description is then the bare version without
  // the build part.
  int build = -1;
  char16_t servicePack[128] = {0};
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  BOOL ok = WinApi.GetVersionExW != nullptr &&
            WinApi.GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
  // If the version query fails, platform 2, the NT family, is assumed and RtlGetVersion gets its
  // chance to supply the numbers.
  if (!ok) info.dwPlatformId = 2;
  DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  if (info.dwPlatformId == 0) {
    name = u"3.1";
    code = 0;
  } else if (info.dwPlatformId == 1) {
    // On the 95 and 98 line the second character of the service pack text tells the editions
    // apart: "A" for 98SE, "C" for 95OSR2.
    char16_t letter = info.szCSDVersion[1];
    if (minor == 10) {
      name = letter == u'A' ? u"98SE" : u"98";
      code = 2;
    } else if (minor == 90) {
      name = u"Me";
      code = 3;
    } else {
      name = letter == u'C' ? u"95OSR2" : u"95";
      code = 1;
    }
  } else {
    RTL_OSVERSIONINFOW real{};
    real.dwOSVersionInfoSize = sizeof real;
    // GetVersionExW may report an older version to programs whose manifest does not name the newer
    // one. RtlGetVersion gives the real numbers, which therefore replace the first ones when it is
    // there.
    if (WinApi.RtlGetVersion != nullptr && WinApi.RtlGetVersion(&real) == 0) {
      major = real.dwMajorVersion;
      minor = real.dwMinorVersion;
      build = static_cast<int>(real.dwBuildNumber);
      Window_CopyText(servicePack, 128, reinterpret_cast<const char16_t*>(real.szCSDVersion));
    }
    if (major == 10 && minor == 0) {
      // Windows 11 still reports version 10.0, so the build number decides: 19045 gives 10, 22000
      // and up give 11.
      bool eleven = build >= 22000;
      name = eleven ? u"11" : u"10";
      code = eleven ? 269 : 268;
    } else if (major == 6 && minor == 4) {
      name = u"10";
      code = 268;
    } else if (major == 6 && minor == 3) {
      name = u"8.1";
      code = 267;
    } else if (major == 6 && minor == 2) {
      name = u"8";
      code = 266;
    } else if (major == 6 && minor == 1) {
      name = u"7";
      code = 265;
    } else if (major == 6 && minor == 0) {
      name = u"Vista";
      code = 264;
    } else if (major == 5 && minor == 1) {
      name = u"XP";
      code = 263;
    } else if (major == 5) {
      name = u"2000";
      code = 262;
    } else if (major == 4) {
      name = u"4.0";
      code = 261;
    } else if (major == 3) {
      name = u"NT 3.51";
      code = 260;
    } else {
      name = u"10 After";
      code = 268;
    }
  }
  char16_t version[64] = u"Windows";
  int n = 7;
  for (int i = 0; name[i] != 0 && n < 63; ++i) version[n++] = name[i];
  version[n] = 0;
  // The codes grow with the Windows version: 0 to 3 below the NT family, 260 to 269 within it.
  // Code elsewhere compares them by size, for instance below 260 for the old line, from 264 for
  // Vista and from 268 for Windows 10, so a new code has to keep the order.
  W.osVersion = code;
  if (build >= 0) {
    // "%s ( Build %d %s )"
    char16_t text[256];
    int at = 0;
    // Appends text and stops at 255 characters, which leaves room for the terminator written
    // afterwards.
    auto put = [&](const char16_t* s) {
      while (*s != 0 && at < 255) text[at++] = *s++;
    };
    put(version);
    put(u" ( Build ");
    char16_t digits[16];
    int d = 0;
    int value = build;
    char16_t reversed[16];
    // Digits come out lowest first, so 19045 is collected as 54091 and turned round below. The do
    // loop makes a build of 0 appear as "0" instead of nothing.
    do {
      reversed[d++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    } while (value > 0 && d < 15);
    for (int i = 0; i < d; ++i) digits[i] = reversed[d - 1 - i];
    digits[d] = 0;
    put(digits);
    put(u" ");
    put(servicePack);
    put(u" )");
    text[at] = 0;
    Window_CopyText(W.osDescription, 256, text);
  } else {
    Window_CopyText(W.osDescription, 256, version);
  }
}

// CPUID leaf into four registers; false without CPUID.
bool Window_Cpuid(unsigned leaf, unsigned regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
  // __get_cpuid checks the highest leaf the processor supports and returns 0 for one beyond it,
  // leaving the registers alone.
  return __get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
#else
  (void)leaf;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  return false;
#endif
}

uint64_t Window_ReadTsc() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

}  // namespace

int LogSystemInformation() {
  // Collects processor, memory timer and OS facts into the record while logging them.
  // Window_ResetRecord keeps them, and creation relies on them: the processor count goes to
  // StartLoadThreads and the OS code picks the memory query. So this runs before CreateMainWindow.
  EnsureWinApiTable();
  LogWriteUtf16(u"システムの情報を出力します\n");
  LogIndent();
  LogPrintfUtf16(u"ＫＶライブラリ Ver%s", kLibraryVersionText);

  SYSTEM_INFO system{};
  if (WinApi.GetSystemInfo != nullptr) WinApi.GetSystemInfo(&system);
  W.logicalProcessors = static_cast<int>(system.dwNumberOfProcessors);
  LogPrintfUtf16(u"論理プロセッサの数 : %d", W.logicalProcessors);

  Window_DescribeOs();
  LogPrintfUtf16(u"ＯＳ  %s", W.osDescription);

  W.directXVersion = 0x70000;
  Window_BeginTimerPeriod();

  unsigned regs[4] = {0, 0, 0, 0};
  unsigned vendor[4] = {0, 0, 0, 0};
  unsigned features = 0;
  bool cpuid = Window_Cpuid(0, vendor);
  if (cpuid && Window_Cpuid(1, regs)) features = regs[3];
  char brand[49] = {0};
  unsigned extended[4] = {0, 0, 0, 0};
  // Leaf 0x80000000 returns the highest extended leaf. The processor name takes the three leaves
  // 0x80000002 to 0x80000004, so it is read only if the last of them exists.
  if (cpuid && Window_Cpuid(0x80000000u, extended) && extended[0] >= 0x80000004u) {
    for (unsigned i = 0; i < 3; ++i) {
      Window_Cpuid(0x80000002u + i, regs);
      // Each leaf gives 16 characters in its four registers, 48 in all. The 49th byte of the
      // buffer stays 0 and ends the text.
      std::memcpy(brand + i * 16, regs, 16);
    }
  }
  W.hasTsc = (features >> 4) & 1;
  if (W.hasTsc) {
    uint64_t start = Window_ReadTsc();
    int begin = ClockMs();
    // Busy waiting for 100 ms is intended: the counter is read on both sides of a known span. This
    // adds a tenth of a second to start-up.
    while (ClockMs() - begin < 100) {
    }
    uint64_t difference = Window_ReadTsc() - start;
    // Ticks in 0.1 s times 10 give ticks per second, and divided by 100000 they give MHz.
    // 300,000,000 ticks are 3,000,000,000 per second and 3000 MHz, logged as 3.00GHz.
    W.tscPerSecond = difference * 10;
    W.cpuMHz = static_cast<int>(difference / 100000);
    LogPrintfUtf16(u"現時点のＣＰＵ動作速度：大体%.2fGHz", W.cpuMHz / 1000.0);
  }
  // Feature bits from EDX of leaf 1. SSE is looked at only with MMX present, and SSE2 only with
  // SSE. Without CPUID features is 0, so all the flags stay off.
  bool mmx = (features >> 23) & 1, sse = (features >> 25) & 1, sse2 = (features >> 26) & 1;
  if (!mmx) {
    LogWriteUtf16(u"ＭＭＸは使えません\n");
  } else {
    LogWriteUtf16(u"ＭＭＸ命令を使用します\n");
    W.hasMmx = 1;
    if (sse) {
      LogWriteUtf16(u"ＳＳＥ命令が使用可能です\n");
      W.hasSse = 1;
      if (sse2) {
        LogWriteUtf16(u"ＳＳＥ２命令が使用可能です\n");
        W.hasSse2 = 1;
      }
    }
  }
  char16_t vendorText[13];
  const unsigned order[3] = {vendor[1], vendor[3], vendor[2]};  // EBX, EDX, ECX
  // Each register holds four characters, lowest byte first. Character 5 is byte 1 of the second
  // register in the order above.
  for (int i = 0; i < 12; ++i) vendorText[i] = static_cast<char16_t>((order[i / 4] >> (8 * (i % 4))) & 0xFF);
  vendorText[12] = 0;
  LogPrintfUtf16(u"ＣＰＵベンダ：%s", vendorText);
  if (brand[0] != 0) {
    char16_t name[49];
    Text_Convert(brand, -1, KV_ENCODING_ASCII, name, sizeof name, KV_ENCODING_UTF16LE);
    LogPrintfUtf16(u"ＣＰＵ名：%s", name);
    Window_CopyText(W.cpuName, 256, name);
  }
  LogOutdent();
  return 0;
}

// ---------------------------------------------------------------- creation

namespace {

// Zeroes the record except the settings made before start-up, the system
// facts and the lock (which another thread may be queueing on right now).
void Window_ResetRecord() {
  static WindowSystemStateRecord saved;
  // The copy ends at apiCallLock, so that field and the ones behind it are neither saved nor
  // cleared. The position of a field in the record thus decides whether a reset touches it.
  std::memcpy(&saved, &W, offsetof(WindowSystemStateRecord, apiCallLock));
  std::memset(&W, 0, offsetof(WindowSystemStateRecord, apiCallLock));
// A new setting that can be made before start-up needs its own KEEP line. Without one,
// CreateMainWindow would silently drop it, since the reset is its first step.
#define KEEP(field) std::memcpy(&W.field, &saved.field, sizeof W.field)
  KEEP(osDescription); KEEP(cpuName); KEEP(cpuMHz); KEEP(freePhysicalMemory); KEEP(totalPhysicalMemory);
  KEEP(logicalProcessors); KEEP(osVersion); KEEP(directXVersion); KEEP(hasMmx); KEEP(hasSse); KEEP(hasSse2);
  KEEP(hasTsc); KEEP(tscPerSecond); KEEP(comInitialized); KEEP(timerPeriod);
  KEEP(windowMode); KEEP(asyncModeChange); KEEP(modeChangeCallback); KEEP(modeChangeCallbackData);
  KEEP(runWhileInactive); KEEP(mainWindow); KEEP(userChildWindow); KEEP(userWindowMode);
  KEEP(savedCurrentDir); KEEP(title); KEEP(className); KEEP(scale);
  KEEP(styleMode); KEEP(zOrder); KEEP(maximizeAsRequest); KEEP(auxWindowFlag);
  KEEP(shutdownCallback); KEEP(shutdownCallbackData); KEEP(shutdownReason);
  KEEP(userCloseDisabled); KEEP(noQuitMessageOnDestroy); KEEP(borderless); KEEP(repaintDisabled);
  KEEP(noCharRepeatFilter); KEEP(charRepeatIntervalSet); KEEP(charRepeatInterval); KEEP(preserveFpu);
  KEEP(doubleStartAllowed); KEEP(titleSet); KEEP(iconId); KEEP(iconHandle); KEEP(sizeChangeEnabled);
  KEEP(scaleSetByUser); KEEP(sizeNotFitted); KEEP(clientWidthSet); KEEP(clientHeightSet); KEEP(clientSizeSet);
  KEEP(windowX); KEEP(windowY); KEEP(windowPositionSet); KEEP(maxClientWidth); KEEP(maxClientHeight);
  KEEP(maxClientSizeSet); KEEP(minClientWidth); KEEP(minClientHeight); KEEP(minClientSizeSet);
  KEEP(startHidden); KEEP(startMinimized); KEEP(layeredWindow); KEEP(transparentColorWindow);
  KEEP(clickThrough); KEEP(messageHook); KEEP(dropFilesAccepted); KEEP(clipCursor);
  KEEP(windowRegion); KEEP(windowRegionGiven);
  KEEP(graphicsApiName); KEEP(graphicsDriverName); KEEP(graphicsDeviceName);
  KEEP(acceleratorTable); KEEP(menuAutoDisplayOff); KEEP(cursorIgnoresMenu); KEEP(menu); KEEP(menuInUse);
  KEEP(menuCommandCallback); KEEP(menuSelectCallback); KEEP(menuHidden);
#undef KEEP
  W.waitStartTime = -1;
}

void Window_LogMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // Codes above 261 start at Windows 2000, which has GlobalMemoryStatusEx. The function is looked
  // up at run time, so the program does not depend on it to load.
  if (W.osVersion > 261) {
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    if (kernel != nullptr) {
      auto query = reinterpret_cast<BOOL(WINAPI*)(MEMORYSTATUSEX*)>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
      if (query != nullptr && query(&status)) {
        W.totalPhysicalMemory = status.ullTotalPhys;
        W.freePhysicalMemory = status.ullAvailPhys;
        LogPrintfUtf16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", status.ullTotalPhys / 1048576.0,
                       status.ullAvailPhys / 1048576.0);
      }
      FreeLibrary(kernel);
    }
  }
  // The older query serves when the first gave no total. It also covers a version code that is
  // still 0 because the system information was not logged.
  if (W.totalPhysicalMemory == 0 && WinApi.GlobalMemoryStatus != nullptr) {
    MEMORYSTATUS old{};
    old.dwLength = sizeof old;
    WinApi.GlobalMemoryStatus(&old);
    W.totalPhysicalMemory = old.dwTotalPhys;
    W.freePhysicalMemory = old.dwAvailPhys;
    LogPrintfUtf16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", old.dwTotalPhys / 1048576.0,
                   old.dwAvailPhys / 1048576.0);
  }
}

// Chooses the clock source: the performance counter unless the multimedia
// timer changes more often.
void Window_MeasureClocks() {
  LARGE_INTEGER frequency{};
  if (WinApi.QueryPerformanceFrequency != nullptr) WinApi.QueryPerformanceFrequency(&frequency);
  W.perfFrequency = static_cast<uint64_t>(frequency.QuadPart);
  // A frequency of 0 means there is no usable counter. The test below is then skipped, and the
  // flag stays 0.
  W.perfCounterAvailable = W.perfFrequency != 0;
  Window_BeginTimerPeriod();
  if (!W.perfCounterAvailable || WinApi.timeGetTime == nullptr) return;
  LogWriteUtf16(u"タイマーの精度を検査します\n");
  int timerChanges = 0, counterChanges = 0;
  DWORD start = WinApi.timeGetTime();
  DWORD lastTime = start;
  LARGE_INTEGER lastCounter{};
  WinApi.QueryPerformanceCounter(&lastCounter);
  // Reads both clocks in turn and counts how often each value changes. It ends when either reaches
  // 60 changes or a second has passed, so a clock that stands still cannot hold up start-up.
  // Unsigned subtraction keeps the limit right when timeGetTime wraps round.
  while (timerChanges < 60 && counterChanges < 60) {
    DWORD now = WinApi.timeGetTime();
    LARGE_INTEGER counter{};
    WinApi.QueryPerformanceCounter(&counter);
    if (now != lastTime) ++timerChanges;
    if (counter.QuadPart != lastCounter.QuadPart) ++counterChanges;
    lastTime = now;
    lastCounter = counter;
    if (now - start > 999) break;
  }
  LogPrintfUtf16(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerChanges,
                 counterChanges);
  // A tie goes to the performance counter. Usually it reaches 60 changes while the millisecond
  // timer has barely moved.
  if (counterChanges < timerChanges) {
    LogPrintfUtf16(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", W.timerPeriod);
    W.perfCounterAvailable = 0;
  } else {
    LogPrintfUtf16(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", W.perfFrequency / 1000.0);
  }
}

// The window-mode window: styles, scale, centred rectangle. Null on failure.
HWND Window_CreateForWindowMode(int baseWidth, int baseHeight) {
  LogWriteUtf16(u"ウインドウモード起動用のウインドウを作成します\n");
  DWORD style = 0, exStyle = 0;
  Window_StylesForWindowMode(&style, &exStyle);
  W.mouseDisplaySetting = 1;
  int monitorWidth = 0, monitorHeight = 0, dpiX = 96, dpiY = 96, monitorLeft = 0, monitorTop = 0;
  GetDefaultDisplayState(&monitorWidth, &monitorHeight, nullptr, nullptr, &monitorLeft, &monitorTop, nullptr, nullptr,
                         &dpiX, &dpiY);
  int width, height;
  // Three ways to the client size: a set size taken as it is with fitting off, a set size turned
  // into a scale, or the screen size times the current scale.
  if (W.clientSizeSet && W.sizeNotFitted) {
    width = W.clientWidthSet;
    height = W.clientHeightSet;
  } else if (W.clientSizeSet) {
    // The scale follows from the set size: 1280 x 960 for a 640 x 480 screen gives 2.0 in both
    // directions. The size is then computed back from W.scale, so window and scale agree.
    SetWindowScale(static_cast<double>(W.clientWidthSet) / baseWidth, static_cast<double>(W.clientHeightSet) / baseHeight);
    width = static_cast<int>(baseWidth * W.scale[0]);
    height = static_cast<int>(baseHeight * W.scale[1]);
  } else {
    double x = 1.0, y = 1.0;
    GetWindowScale(&x, &y);
    // Without a scale chosen by the user the monitor's DPI enlarges the window: 144 DPI gives 1.5,
    // and 640 x 480 becomes 960 x 720. The result is stored, since later size handling reads
    // W.scale.
    if (!W.scaleSetByUser && (dpiX != 96 || dpiY != 96)) {
      x *= dpiX / 96.0;
      y *= dpiY / 96.0;
      W.scale[0] = x;
      W.scale[1] = y;
    }
    width = static_cast<int>(baseWidth * x);
    height = static_cast<int>(baseHeight * y);
  }
  RECT rect{0, 0, width, height};
  if (WinApi.AdjustWindowRectEx != nullptr) WinApi.AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  Window_RecordFrame(rect, width, height);
  int windowWidth = rect.right - rect.left, windowHeight = rect.bottom - rect.top;
  int x = monitorLeft + (monitorWidth - windowWidth) / 2 + rect.left;
  int y = monitorTop + (monitorHeight - windowHeight) / 2 + rect.top;
  LogPrintfUtf16(u"ウインドウ矩形 ( %d, %d )-( %d, %d )", x, y, x + windowWidth, y + windowHeight);
  // A position set beforehand replaces the centred one. The rectangle logged above is the centred
  // one in both cases.
  if (W.windowPositionSet) {
    x = W.windowX;
    y = W.windowY;
  }
  if (WinApi.CreateWindowExW == nullptr) return nullptr;
  return WinApi.CreateWindowExW(exStyle, W.className, W.title, style, x, y, windowWidth, windowHeight, nullptr,
                                Menu_ForNewWindow(), W.instance, nullptr);
}

HWND Window_CreateForFullScreen() {
  LogWriteUtf16(u"フルスクリーンモード用のウインドウを作成します\n");
  if (GraphicsSystem.monitors == nullptr) SetupMonitorList();
  int monitorWidth = 0, monitorHeight = 0, monitorLeft = 0, monitorTop = 0, dpiX = 96, dpiY = 96;
  GetDefaultDisplayState(&monitorWidth, &monitorHeight, nullptr, nullptr, &monitorLeft, &monitorTop, nullptr, nullptr,
                         &dpiX, &dpiY);
  double scaleX = 1.0, scaleY = 1.0;
  GetWindowScale(&scaleX, &scaleY);
  if (!W.scaleSetByUser && (dpiX != 96 || dpiY != 96)) {
    W.scale[0] = W.scale[0] * dpiX / 96.0;
    W.scale[1] = W.scale[1] * dpiY / 96.0;
  }
  W.mouseDisplaySetting = 0;
  int width = 0, height = 0;
  Graphics_FullScreenSize(&width, &height);
  // In mode 0 the window covers the monitor and the display mode stays, so the monitor's size
  // replaces that of the chosen mode.
  if (GetActualFullScreenMode() == 0) {
    width = monitorWidth;
    height = monitorHeight;
  }
  if (WinApi.CreateWindowExW == nullptr) return nullptr;
  HWND window = WinApi.CreateWindowExW(WS_EX_TOPMOST, W.className, W.title, WS_POPUP, monitorLeft, monitorTop, width,
                                       height, nullptr, nullptr, W.instance, nullptr);
  // The window has no frame, so its client area starts at the monitor's corner. It is recorded as
  // the whole monitor, and in modes 2 and 3 as the size of the window.
  W.clientRectScreen = RECT{monitorLeft, monitorTop, monitorLeft + monitorWidth, monitorTop + monitorHeight};
  int mode = GetActualFullScreenMode();
  if (mode == 2 || mode == 3) {
    W.clientRectScreen.right = monitorLeft + width;
    W.clientRectScreen.bottom = monitorTop + height;
  }
  return window;
}

// The steps of window creation after the common set-up; -1 on failure.
int Window_CreateAndShow() {
  LogWriteUtf16(u"ソフトの二重起動検査... ");
  // Looks for the class before this program opens a window of its own, which the search would
  // otherwise find.
  if (WinApi.FindWindowW != nullptr && WinApi.FindWindowW(W.className, nullptr) != nullptr) {
    if (!W.doubleStartAllowed) {
      LogErrorUtf16(0x01010002, u"二重起動されています、ソフトを終了します\n");
      // The log alone leaves the person who ran it guessing why nothing came.
      System_SayOnStandardError(u"not started: another instance runs on this display (a window of class \"%s\" is "
                                u"open); AllowDoubleStart(1) before LibraryStartup() allows a second one",
                                W.className);
      Window_QuitFlags();
      return -1;
    }
    LogWriteUtf16(u"二重起動されていますが続行します\n");
  } else {
    LogWriteUtf16(u"二重起動はされていませんでした\n");
  }
  // The menu has to exist before the window, because its handle is passed to CreateWindowExW.
  Menu_BuildIfInUse();

  if (W.userWindowMode) {
    // The procedure the supplied window had is kept. WindowProcedure calls it first for each
    // message, and DestroyMainWindow puts it back.
    W.userWindowProc = reinterpret_cast<WNDPROC>(WinApi.GetWindowLongPtrW(W.mainWindow, GWLP_WNDPROC));
  } else {
    // Windows sends messages from inside CreateWindowExW and ShowWindow, before the set-up is
    // complete. While this flag is set, activation is just recorded and a maximise does not ask
    // for a mode switch. It is cleared at the end of this function, and on the failure path too.
    W.creatingWindow = 1;
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.style = CS_HREDRAW | CS_VREDRAW;
    info.lpfnWndProc = WindowProcedure;
    info.hInstance = W.instance;
    info.hIcon = W.iconHandle != nullptr ? W.iconHandle
                 : WinApi.LoadIconW != nullptr
                     ? WinApi.LoadIconW(W.instance, MAKEINTRESOURCEW(W.iconId != 0 ? W.iconId : 32512))
                     : nullptr;
    info.hCursor = WinApi.LoadCursorW != nullptr ? WinApi.LoadCursorW(nullptr, IDC_ARROW) : nullptr;
    // With a null brush Windows does not erase the background, which would flicker before the
    // picture is drawn. Filling is left to ProcessPaint.
    info.hbrBackground =
        WinApi.GetStockObject != nullptr ? static_cast<HBRUSH>(WinApi.GetStockObject(NULL_BRUSH)) : nullptr;
    info.lpszClassName = W.className;
    LogWriteUtf16(u"ウインドウクラスを登録します... ");
    if (WinApi.RegisterClassExW != nullptr && WinApi.RegisterClassExW(&info) != 0) {
      LogWriteUtf16(u"登録に成功しました\n");
    } else {
      Window_QuitFlags();
    }
    if (!W.titleSet) Window_CopyText(W.title, 256, kDefaultTitle);

    int baseWidth = 640, baseHeight = 480;
    Window_BaseSize(&baseWidth, &baseHeight);
    W.mainWindow = W.windowMode ? Window_CreateForWindowMode(baseWidth, baseHeight) : Window_CreateForFullScreen();
    if (W.mainWindow == nullptr) {
      W.creatingWindow = 0;
      Window_QuitFlags();
      return LogErrorUtf16(0x01010003, u"ウインドウの作成に失敗しました\n");
    }
    LogWriteUtf16(u"ウインドウの作成に成功しました\n");
    if (WinApi.GetWindowThreadProcessId != nullptr) WinApi.GetWindowThreadProcessId(W.mainWindow, &g_area.processId);

    if (W.startHidden) {
      WinApi.ShowWindow(W.mainWindow, SW_HIDE);
    } else if (W.startMinimized) {
      WinApi.ShowWindow(W.mainWindow, SW_MINIMIZE);
      WinApi.UpdateWindow(W.mainWindow);
    } else {
      LogWriteUtf16(u"ウインドウを表示します\n");
      WinApi.ShowWindow(W.mainWindow, W.windowMode ? Window_StyleKind().show : SW_SHOW);
      WinApi.UpdateWindow(W.mainWindow);
    }
    // Without this registration Windows delivers gestures instead of the WM_TOUCH messages the
    // window procedure handles.
    if (WinApi.RegisterTouchWindow != nullptr) WinApi.RegisterTouchWindow(W.mainWindow, 0);
  }

  W.closingPosted = 0;
  W.destroyed = 0;
  // Set outright, whatever activation was recorded during creation. ProcessActivation compares
  // against this value, so the first real loss of focus counts as a change.
  W.active = 1;
  if (Window_IsExclusiveFullScreen()) {
    LogWriteUtf16(u"カーソルを不可視にしました\n");
    if (WinApi.SetCursor != nullptr) WinApi.SetCursor(nullptr);
  }
  LogWriteUtf16(u"ＩＭＥを無効にしました\n");
  if (WinApi.WINNLSEnableIME != nullptr) {
    if (!W.startMinimized && !TextInput_IsImeInUse()) {
      WinApi.WINNLSEnableIME(W.mainWindow, FALSE);
    } else if (TextInput_IsImeInUse()) {
      WinApi.WINNLSEnableIME(W.mainWindow, TRUE);
    }
  }
  if (Window_ActsAsWindow()) {
    HWND output = GetOutputWindow();
    RECT client{};
    // The client rectangle comes in client coordinates. Both corners are turned into screen
    // coordinates, because clientRectScreen is the place from which the mouse is mapped.
    WinApi.GetClientRect(output, &client);
    POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
    WinApi.ClientToScreen(output, &topLeft);
    WinApi.ClientToScreen(output, &bottomRight);
    W.clientRectScreen = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
  SetMouseDisplay(W.mouseDisplaySetting);
  W.ending = 0;
  if (!W.userWindowMode) {
    if (!W.startHidden && !W.startMinimized) {
      WinApi.BringWindowToTop(W.mainWindow);
      ProcessWindowSize();
    }
    W.creatingWindow = 0;
  }
  // The requested position has been used by creation and sizing. Left set, it would pull the
  // window back at the next restyling.
  W.windowPositionSet = 0;
  ApplyFileDropSetting();
  return 0;
}

}  // namespace

int CreateMainWindow() {
  // The reset comes first, as the steps after it write into the record. The rest builds the parts
  // in order: load and file systems, class name, clocks, window, load threads. A result of -1
  // leaves what was built in place; g_area.started is set by then, so DestroyMainWindow can take
  // it down.
  Window_ResetRecord();
  EnsureWinApiTable();
  g_area.started = 1;
  W.instance = WinApi.GetModuleHandleW != nullptr ? WinApi.GetModuleHandleW(nullptr) : nullptr;
  W.mainThreadId = WinApi.GetCurrentThreadId();
  InitLoadSystem(W.mainThreadId);
  InitFileSystem();
  if (W.className[0] == 0) Window_CopyText(W.className, 256, W.titleSet ? W.title : kDefaultClassName);

  Window_LogMemory();
  Window_MeasureClocks();
  SeedRandom(ClockMs());
  Window_ScreenSaver(FALSE);
  g_area.screenSaverOff = 1;

  // A window-less library skips the window but still gets its load threads, clocks and file
  // system.
  if (!LibraryState.windowless && Window_CreateAndShow() < 0) return -1;

  if (StartLoadThreads(W.logicalProcessors) < 0) {
    LogErrorUtf16(0x01010004, u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    Window_QuitFlags();
    return -1;
  }
  return 0;
}

int DestroyMainWindow() {
  // Also runs after a creation that failed and for a window-less library,
  // so that the load threads and the timer period always end.
  if (!g_area.started) return 0;
  // Takes things down in the reverse direction: first what hangs on the window, then the window
  // and its class, then the file system, the load threads and the timer period. The order matters
  // for the window part, as shape, menu and toolbar are removed while the window still exists.
  EnsureWinApiTable();
  LogWriteUtf16(u"ウィンドウ関連の終了処理... ");
  if (g_area.screenSaverOff) Window_ScreenSaver(TRUE);
  g_area.screenSaverOff = 0;
  if (LibraryState.windowless) {
    // No window will send WM_DESTROY here, so the quit flags that message would set are set
    // directly.
    Window_QuitFlags();
  } else if (W.mainWindow != nullptr) {
    if (WinApi.WINNLSEnableIME != nullptr) WinApi.WINNLSEnableIME(W.mainWindow, TRUE);
    SetMouseDisplay(1);
    if (W.keyboardHook != nullptr && WinApi.UnhookWindowsHookEx != nullptr) WinApi.UnhookWindowsHookEx(W.keyboardHook);
    W.keyboardHook = nullptr;
    WindowShape_Remove();
    Menu_Remove();
    ToolBar_Remove();
    if (W.userWindowMode) {
      // The supplied window outlives the library. Its own procedure is put back, so that it no
      // longer calls into this code.
      if (W.userWindowProc != nullptr) {
        WinApi.SetWindowLongPtrW(W.mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(W.userWindowProc));
      }
      Window_QuitFlags();
    } else {
      // WM_CLOSE is posted once; closingPosted may already be set by the code that ends the
      // program after a lost device or a changed colour depth. The pump then runs until WM_DESTROY
      // sets W.destroyed or the pump itself reports the end.
      if (!W.closingPosted) {
        W.closingPosted = 1;
        WinApi.PostMessageW(W.mainWindow, WM_CLOSE, 0, 0);
      }
      while (RunMessagePump() == 0 && !W.destroyed) {
      }
      // Windows refuses to unregister a class that still has windows, so this follows the pump
      // loop.
      WinApi.UnregisterClassW(W.className, W.instance);
    }
    TextInput_DeleteAllKeyInputs();
    Window_DiscardPauseImage();
    ClearDroppedFiles();
  } else if (WinApi.UnregisterClassW != nullptr) {
    WinApi.UnregisterClassW(W.className, W.instance);  // registered before a creation that failed
  }
  TermFileSystem();
  StopLoadThreads();
  TermLoadSystem();
  Window_EndTimerPeriod();
  Window_ReleaseLayeredCache();
  LogWriteUtf16(u"完了\n");
  g_area.started = 0;
  return 0;
}

// Shut-down's last look for windows of the class: only the recorded main
// window, and only while it belongs to this process, is destroyed again; a
// window of another running copy would otherwise keep this loop going.
void Window_DestroyLeftovers() {
  if (WinApi.FindWindowW == nullptr || W.className[0] == 0) return;
  for (;;) {
    HWND found = WinApi.FindWindowW(W.className, nullptr);
    if (found == nullptr) return;
    DWORD process = 0;
    if (WinApi.GetWindowThreadProcessId != nullptr) WinApi.GetWindowThreadProcessId(found, &process);
    // Without this test DestroyWindow would fail on a foreign window and the search would find the
    // same one again.
    if (found != W.mainWindow || process != g_area.processId) return;
    WinApi.DestroyWindow(found);
    WinApi.Sleep(100);
  }
}

// ---------------------------------------------------------------- activation

int QueueActivation(WPARAM wParam, LPARAM lParam, int fromApp, int keepScreen) {
  // Within the message pump activation is stored in a ring and not acted on in the middle of a
  // message. Outside the pump, during creation or with the ring full it is processed at once, so
  // no change is lost. activationWrite is the next free slot and wraps to 0 after the last.
  if (W.inPump && !W.creatingWindow && W.activationCount < KV_ACTIVATION_QUEUE) {
    int at = W.activationWrite;
    W.activationWParam[at] = wParam;
    W.activationLParam[at] = static_cast<uint64_t>(lParam);
    W.activationFromApp[at] = fromApp;
    W.activationKeepScreen[at] = keepScreen;
    W.activationWrite = (at + 1) % KV_ACTIVATION_QUEUE;
    W.activationCount += 1;
    return 0;
  }
  ProcessActivation(wParam, lParam, fromApp, keepScreen);
  return 0;
}

namespace {

void Window_PauseMedia(int pause) {
  if (pause) {
    SuspendAllMovies();
  } else {
    ResumeAllMovies();
  }
  PauseAllSounds(pause);
  PauseAllSoftSoundPlayers(pause);
}

}  // namespace

int ProcessActivation(WPARAM wParam, LPARAM lParam, int fromApp, int keepScreen) {
  (void)lParam;
  EnsureWinApiTable();
  // The low word is the activation state and the high word is non-zero for a minimised window.
  // 0x00000001 counts as active, 0x00010001 as inactive, because a window activated while
  // minimised shows nothing.
  int low = static_cast<int>(wParam & 0xFFFF);
  int high = static_cast<int>((wParam >> 16) & 0xFFFF);
  int newState = low != 0 && high == 0 ? 1 : 0;
  if (W.creatingWindow) {
    W.active = low != 0 ? 1 : 0;
    return 0;
  }
  // Losing the focus brings both WM_ACTIVATE and WM_ACTIVATEAPP; the second finds the state
  // already changed and ends here, so media is not paused twice.
  if (newState == W.active) return 0;
  W.inActivation = 1;
  W.active = newState;
  bool exclusive = Window_IsExclusiveFullScreen() != 0;
  if (newState) {
    TextInput_RequestReopen();
    if (!exclusive) Backend_OnActivate();
    // Coming back to exclusive full screen needs the device again: D3D11 switches its state, other
    // backends are rebuilt. Media resumes regardless of runWhileInactive, since leaving with a
    // changed display paused it regardless too.
    if (exclusive && LibraryState.running) {
      if (Backend.kind == KV_BACKEND_D3D11) {
        Graphics_D3D11_SetFullScreenState(1);
      } else {
        RebuildGraphicsDevice();
      }
      W.mediaPausedForFullScreen = 0;
      Window_PauseMedia(0);
      InputPF_ReacquireDevices();
    } else {
      // With runWhileInactive the media was not paused on leaving, so there is nothing to resume.
      if (!W.runWhileInactive) Window_PauseMedia(0);
      // The covering window of mode 0 is topmost only while active. Deactivation below takes that
      // away, or it would hide the program the user switched to.
      if (!W.windowMode && !exclusive && WinApi.SetWindowPos != nullptr) {
        WinApi.SetWindowPos(W.mainWindow, HWND_TOPMOST, 0, 0, 0, 0,
                            SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
      }
      InputPF_ReacquireDevices();
    }
  } else {
    if (exclusive) {
      if (!LibraryState.noGraphics) {
        if (Backend.kind == KV_BACKEND_D3D11) {
          Graphics_D3D11_SetFullScreenState(0);
        } else {
          Backend_ReleaseDeviceObjects();
        }
      }
      // The desktop's mode comes back even when the device could not be
      // released, before anything may close the program.
      if (W.osVersion >= 264 || !Graphics_IsHardwareMode()) {
        // A null mode returns the display to the one stored in the registry, the user's desktop
        // mode.
        if (WinApi.ChangeDisplaySettingsA != nullptr) WinApi.ChangeDisplaySettingsA(nullptr, 0);
        WinApi.ShowWindow(W.mainWindow, SW_MINIMIZE);
      }
      if (Backend.displayChanged) {
        if (W.compositionDisabled) SetDesktopComposition(1);
        // Without a restore callback the program cannot refill its graphics after the display
        // change, so it is closed. This is an early way out, and inActivation has to be cleared
        // here as well.
        if (!HasRestoreCallback() && !W.userWindowMode) {
          LogWriteUtf16(u"復元関数が登録されていないため終了します\n");
          if (!W.closingPosted) {
            W.closingPosted = 1;
            WinApi.PostMessageW(W.mainWindow, WM_CLOSE, 0, 0);
          }
          W.inActivation = 0;
          return -1;
        }
        Window_PauseMedia(1);
        W.mediaPausedForFullScreen = 1;
      } else {
        if (!W.runWhileInactive) Window_PauseMedia(1);
        InputPF_ReacquireDevices();
      }
    } else {
      if (!W.runWhileInactive) Window_PauseMedia(1);
      InputPF_ReacquireDevices();
    }
    // The cursor is let go, since the user could not reach other windows with it confined to this
    // one.
    if (W.clipCursor && WinApi.ClipCursor != nullptr) {
      WinApi.ClipCursor(nullptr);
      W.cursorClipped = 0;
    }
    if (!W.windowMode && !exclusive && WinApi.SetWindowPos != nullptr) {
      WinApi.SetWindowPos(W.mainWindow, HWND_NOTOPMOST, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    // Set by the menu, move and size loops, where the window stays in view and its present picture
    // should remain.
    if (!keepScreen) {
      HDC dc = WinApi.GetDC(GetOutputWindow());
      if (dc != nullptr) {
        DrawPauseImage();
        WinApi.ReleaseDC(GetOutputWindow(), dc);
      }
    }
  }
  Input_RefreshVibration(0);
  // Changes reported for the whole application are not passed to the callback; it hears of the
  // ones from WM_ACTIVATE and from the menu and move loops.
  if (!fromApp && W.activationCallback != nullptr) W.activationCallback(newState, W.activationCallbackData);
  if (W.sysCommandOff) {
    // Codes below 260 are the 95 and 98 line. There the system keys are blocked by telling Windows
    // that a screen saver is running. The NT family ignores this and needs the keyboard hook.
    if (W.osVersion < 260) {
      if (WinApi.SystemParametersInfoW != nullptr) {
        UINT scratch = 0;
        WinApi.SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, newState ? 1u : 0u, &scratch, 0);
      }
    } else if (newState && W.keyboardHook == nullptr && WinApi.SetWindowsHookExW != nullptr) {
      // The hook sees the keys of the whole desktop, so it is installed on activation and taken
      // out on deactivation. The null tests keep it from being set twice.
      W.keyboardHook = WinApi.SetWindowsHookExW(WH_KEYBOARD_LL, LowLevelKeyboardHook, W.instance, 0);
    } else if (!newState && W.keyboardHook != nullptr && WinApi.UnhookWindowsHookEx != nullptr) {
      WinApi.UnhookWindowsHookEx(W.keyboardHook);
      W.keyboardHook = nullptr;
    }
  }
  W.inActivation = 0;
  return 0;
}

namespace {

// Functions the hook reaches outside the Win32 table, looked up once.
template <typename Function>
Function Window_User32Function(const char* name) {
  HMODULE user32 = LoadLibraryA("user32.dll");
  return user32 != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                           : nullptr;
}

}  // namespace

LRESULT CALLBACK LowLevelKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  using AsyncKeyState = SHORT(WINAPI*)(int);
  using NextHook = LRESULT(WINAPI*)(HHOOK, int, WPARAM, LPARAM);
  // Static locals are filled at the first call, so later keystrokes do not pay for the library
  // lookup. Windows waits for this function on each key event.
  static const AsyncKeyState asyncKeyState = Window_User32Function<AsyncKeyState>("GetAsyncKeyState");
  static const NextHook nextHook = Window_User32Function<NextHook>("CallNextHookEx");
  if (W.active && W.sysCommandOff && code == HC_ACTION && lParam != 0) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    bool control = asyncKeyState != nullptr && (asyncKeyState(VK_CONTROL) & 0x8000) != 0;
    bool alt = (key->flags & LLKHF_ALTDOWN) != 0;
    // A result of 1 stops the key from reaching the system. This covers Ctrl+Esc, Alt+Tab, Alt+Esc
    // and Alt+F4; keys outside this test go on to the next hook.
    if ((key->vkCode == VK_ESCAPE && control) ||
        (alt && (key->vkCode == VK_TAB || key->vkCode == VK_ESCAPE || key->vkCode == VK_F4)) ||
        (key->flags & LLKHF_UP) != 0) {
      return 1;
    }
  }
  return nextHook != nullptr ? nextHook(W.keyboardHook, code, wParam, lParam) : 0;
}

// ---------------------------------------------------------------- size, move, paint

int ProcessWindowSize() {
  // Brings the main window to the size that scale, set size, limits and state call for, then
  // records the client area it really got. Creation, WM_SIZE and start-up sizing all come through
  // here. A supplied window and exclusive full screen are left alone.
  EnsureWinApiTable();
  if (W.userWindowMode || Window_IsExclusiveFullScreen() || W.mainWindow == nullptr) return 0;
  // A minimised window is sized when it is restored: placed now, it would
  // only move where it lies minimised, and a set position would be used up.
  if (W.minimized) return 0;
  int targetWidth, targetHeight;
  // Without window mode just the covering window of mode 0 gets this far, and it takes the
  // monitor's size.
  if (!W.windowMode) {
    GetDefaultDisplayState(&targetWidth, &targetHeight, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  } else {
    int baseWidth = 640, baseHeight = 480;
    GetScreenSize(&baseWidth, &baseHeight);
    targetWidth = static_cast<int>(baseWidth * W.scale[0]);
    targetHeight = static_cast<int>(baseHeight * W.scale[1]);
  }
  RECT windowRect{}, client{};
  WinApi.GetWindowRect(W.mainWindow, &windowRect);
  if (!WinApi.GetClientRect(W.mainWindow, &client)) return 0;
  int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
  // Only the extent is updated here. The left and top corner come from WM_MOVE and the restyling
  // code.
  W.clientRectScreen.right = W.clientRectScreen.left + clientWidth;
  W.clientRectScreen.bottom = W.clientRectScreen.top + clientHeight;

  int finalWidth = targetWidth, finalHeight = targetHeight;
  if (W.clientSizeSet || W.sizeNotFitted) {
    int limitWidth = W.clientSizeSet ? W.clientWidthSet : clientWidth;
    int limitHeight = W.clientSizeSet ? W.clientHeightSet : clientHeight;
    // For a window whose size can change, a set client size is a one-time request and is dropped
    // after use; otherwise it stays in force. During start-up the flag has to last through several
    // calls, so its removal is just noted.
    if (W.clientSizeSet && (W.sizeChangeEnabled || W.sizeNotFitted)) {
      if (LibraryState.startupInProgress) {
        W.dropStartUpClientSize = 1;
      } else {
        W.clientSizeSet = 0;
      }
    }
    // The client area does not grow beyond the scaled screen: with a target of 640 x 480, a wish
    // for 800 x 600 ends at 640 x 480. The set minimum is applied afterwards and may raise it
    // again, and the maximum has the last word.
    finalWidth = targetWidth < limitWidth ? targetWidth : limitWidth;
    finalHeight = targetHeight < limitHeight ? targetHeight : limitHeight;
    if (W.minClientSizeSet) {
      if (finalWidth < W.minClientWidth) finalWidth = W.minClientWidth;
      if (finalHeight < W.minClientHeight) finalHeight = W.minClientHeight;
    }
    if (W.maxClientSizeSet) {
      if (finalWidth > W.maxClientWidth) finalWidth = W.maxClientWidth;
      if (finalHeight > W.maxClientHeight) finalHeight = W.maxClientHeight;
    }
  }
  // The frame is the window's size minus the client's. A 656 x 519 window with a 640 x 480 client
  // has 16 x 39 of frame, so an 800 x 600 client needs 816 x 639.
  int windowWidth = finalWidth + (windowRect.right - windowRect.left) - clientWidth;
  int windowHeight = finalHeight + (windowRect.bottom - windowRect.top) - clientHeight;
  if (!W.clientSizeSet && !W.sizeNotFitted) windowHeight += MeasureToolBar();

  int x = windowRect.left, y = windowRect.top;
  if (W.windowPositionSet) {
    x = W.windowX;
    y = W.windowY;
    // After start-up a set position counts for one call; kept longer, it would undo the user's
    // moves at each size change.
    if (!LibraryState.startupInProgress) W.windowPositionSet = 0;
  } else if (W.maximized) {
    x = W.maxWindowRect.left;
    y = W.maxWindowRect.top;
    windowWidth = W.maxWindowRect.right - W.maxWindowRect.left;
    windowHeight = W.maxWindowRect.bottom - W.maxWindowRect.top;
    // Remembered so that Window_HandleSize can tell how far the next record lies from the
    // rectangle used here.
    W.appliedMaxRect = W.maxWindowRect;
  }
  // A layered window is not stretched: it gets the plain screen size, plus the caption's height if
  // its style has one.
  if (W.layeredWindow || W.transparentColorWindow) {
    GetScreenSize(&windowWidth, &windowHeight);
    if (Window_StyleKind().style & WS_CAPTION) windowHeight += W.frameTop;
  }
  // If the size changes, Windows sends WM_SIZE from inside this call, and Window_HandleSize may
  // enter this function again. The nested call finds the size already right. One-time requests
  // have to be cleared above this line for that reason.
  WinApi.MoveWindow(W.mainWindow, x, y, windowWidth, windowHeight, TRUE);
  // A window manager may keep a size of its own (a tiling one, a snap to
  // half the screen): the client it keeps is recorded, and the stretched
  // picture is fitted into it. A maximised or layered window has the size
  // the system gives it anyway.
  W.clientSizeKept = 0;
  RECT kept{};
  if (!W.maximized && !W.layeredWindow && !W.transparentColorWindow && WinApi.GetClientRect(W.mainWindow, &kept)) {
    // The client size that was asked for, worked back from the window size with the same frame. A
    // difference means something else decided the size.
    const int askedWidth = windowWidth - (windowRect.right - windowRect.left) + clientWidth;
    const int askedHeight = windowHeight - (windowRect.bottom - windowRect.top) + clientHeight;
    if (kept.right - kept.left != askedWidth || kept.bottom - kept.top != askedHeight) {
      W.clientSizeKept = 1;
      W.keptClientRect = kept;
    }
    W.clientRectScreen.right = W.clientRectScreen.left + kept.right - kept.left;
    W.clientRectScreen.bottom = W.clientRectScreen.top + kept.bottom - kept.top;
  }
  // The first pass through here gives the window its WS_VISIBLE bit and centres it. visibleStyle
  // is set before the call, so this happens once unless it is cleared.
  if (Window_ActsAsWindow() && !W.visibleStyle && !W.startHidden) {
    W.visibleStyle = 1;
    ApplyWindowStyle(1);
  }
  if (W.toolBarInUse && W.toolBarWindow != nullptr) {
    WinApi.SendMessageW(W.toolBarWindow, WM_SIZE, 0, MAKELPARAM(windowWidth, windowHeight));
  }
  return 0;
}

int ProcessMove(LPARAM lParam) {
  if (W.userWindowMode || W.mainWindow == nullptr) return 0;
  RECT client{};
  WinApi.GetClientRect(W.mainWindow, &client);
  // WM_MOVE packs the client area's corner into two 16-bit halves. They are read as signed, since
  // a monitor left of the main one gives negative places: 0xFFF6 is -10, not 65526.
  int x = static_cast<int16_t>(lParam & 0xFFFF);
  int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  W.clientRectScreen = RECT{x, y, x + client.right - client.left, y + client.bottom - client.top};
  return 0;
}

int Window_FillBackground(HDC dc, const RECT* rects, int count) {
  if (dc == nullptr || rects == nullptr || count <= 0 || WinApi.FillRect == nullptr) return 0;
  HBRUSH brush = nullptr;
  bool own = false;
  if (GraphicsSystem.backgroundColorSet && WinApi.CreateSolidBrush != nullptr) {
    // A COLORREF holds red in the lowest byte. Red 255, green 128, blue 0 gives 0x000080FF.
    COLORREF color = static_cast<COLORREF>(GraphicsSystem.backgroundRed & 0xFF) |
                     (static_cast<COLORREF>(GraphicsSystem.backgroundGreen & 0xFF) << 8) |
                     (static_cast<COLORREF>(GraphicsSystem.backgroundBlue & 0xFF) << 16);
    brush = WinApi.CreateSolidBrush(color);
    own = brush != nullptr;
  }
  if (brush == nullptr && WinApi.GetStockObject != nullptr) brush = static_cast<HBRUSH>(WinApi.GetStockObject(BLACK_BRUSH));
  if (brush != nullptr) {
    for (int i = 0; i < count; ++i) {
      if (rects[i].left < rects[i].right && rects[i].top < rects[i].bottom) WinApi.FillRect(dc, &rects[i], brush);
    }
  }
  // Just a brush created here is deleted; the black one belongs to the system.
  if (own) WinApi.DeleteObject(brush);
  return 0;
}

int ProcessPaint(HDC dc, const RECT* rect, int fill) {
  if (W.repaintDisabled) return 0;
  // An inactive program that does not run on shows its pause image, if one is loaded, in place of
  // the back screen.
  if (!(W.active || !W.pauseImageLoaded || W.runWhileInactive)) {
    if (!W.minimized) DrawPauseImage();
    return 0;
  }
  bool running = LibraryState.running != 0;
  if ((!running && W.windowRegion == nullptr) || fill) Window_FillBackground(dc, rect, 1);
  // The back screen is copied only while it is the drawing target.
  if ((running || W.windowRegion != nullptr) && GraphicsSystem.targetHandle[0] == KV_TARGET_BACK_SCREEN) {
    int savedNoVSync = GraphicsSystem.noVSync;
    // The copy should not wait for the vertical sync in the middle of a message. The caller's
    // setting is put back below.
    GraphicsSystem.noVSync = 1;
    int now = ClockMs();
    RECT client{};
    WinApi.GetClientRect(GetOutputWindow(), &client);
    // A repaint of the whole client area is copied at once. Partial ones are held back: one at
    // 1000 ms marks a repaint as pending, one at 1050 is passed over, one at 1070 is more than 64
    // ms later and is copied. Dragging another window across would otherwise copy the full picture
    // for each strip.
    bool whole = rect != nullptr && std::memcmp(rect, &client, sizeof client) == 0;
    if (whole) {
      CopyBackToFront();
    } else if (W.repaintPending && now - W.lastRepaintTime > 64) {
      CopyBackToFront();
      W.lastRepaintTime = now;
    } else if (!W.repaintPending) {
      W.repaintPending = 1;
      W.lastRepaintTime = now;
    }
    GraphicsSystem.noVSync = savedNoVSync;
  }
  return 0;
}

// ---------------------------------------------------------------- WM_SIZING

void Window_ApplySizingRule(SizingInput* in) {
  // Works on the SizingInput alone, without the record or Windows calls. It turns the dragged
  // window rectangle into a client size, applies the limits and writes back the rectangle, and in
  // the fitted case also the scale.
  RECT& r = in->proposed;
  int width = r.right - r.left - in->frameWidth;
  int height = r.bottom - r.top - in->frameHeight;
  if (r.right - r.left > in->monitorWidth) width = in->monitorWidth - in->frameWidth;
  if (r.bottom - r.top > in->monitorHeight) height = in->monitorHeight - in->frameHeight;
  int sw = in->screenWidth > 0 ? in->screenWidth : 640;
  int sh = in->screenHeight > 0 ? in->screenHeight : 480;
  int edge = in->edge;
  // The dragged side moves, and the opposite one has to stay where it is. A corner belongs to both
  // of its sides.
  bool moveLeft = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  bool moveTop = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;

  if (in->fitted) {
    if (in->minSet) {
      if (width < in->minWidth) width = in->minWidth;
      if (height < in->minHeight) height = in->minHeight;
    }
    if (in->maxSet) {
      if (width > in->maxWidth) width = in->maxWidth;
      if (height > in->maxHeight) height = in->maxHeight;
    }
    bool widthLeads;
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT) {
      widthLeads = true;
    } else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM) {
      widthLeads = false;
    } else {
      // At a corner the side that was pulled further in proportion leads. 960 x 600 on a 640 x 480
      // screen compares 1.5 with 1.25, so the width leads and the client becomes 960 x 720.
      widthLeads = static_cast<double>(width) / sw > static_cast<double>(height) / sh;
    }
    // The leading side alternates when a limit of the other side bites; when
    // the limits cannot all be met the alternation ends after both sides led.
    for (int pass = 0; pass < 2; ++pass) {
      if (widthLeads) {
        if (width + in->frameWidth > in->monitorWidth) width = in->monitorWidth - in->frameWidth;
        height = width * sh / sw;
        in->scale[0] = in->scale[1] = static_cast<double>(width) / sw;
        if (pass == 1) break;
        // The derived side broke a limit, so it is set to the limit and leads the second pass. For
        // a 640 x 480 screen a width of 400 gives height 300; a minimum of 360 makes the height
        // lead, the width becomes 480 and the scale 0.75 without a toolbar.
        if (in->minSet && height < in->minHeight) {
          height = in->minHeight;
        } else if (in->maxSet && height > in->maxHeight) {
          height = in->maxHeight;
        } else {
          break;
        }
        widthLeads = false;
      } else {
        if (height + in->frameHeight > in->monitorHeight) height = in->monitorHeight - in->frameHeight;
        width = height * sw / sh;
        // The toolbar takes part of the height, so it is left out of the picture's scale.
        in->scale[0] = in->scale[1] = static_cast<double>(height - in->toolbarHeight) / sh;
        if (pass == 1) break;
        if (in->minSet && width < in->minWidth) {
          width = in->minWidth;
        } else if (in->maxSet && width > in->maxWidth) {
          width = in->maxWidth;
        } else {
          break;
        }
        widthLeads = true;
      }
    }
    // Keeps the client from collapsing: the shorter side of the screen gets 16 pixels and the
    // other follows the aspect. For 640 x 480 that is 21 x 16.
    if (width < 16 || height < 16) {
      if (sw > sh) {
        height = 16;
        width = sw * 16 / sh;
      } else {
        width = 16;
        height = sh * 16 / sw;
      }
      in->scale[0] = in->scale[1] = static_cast<double>(width) / sw;
    }
    if (moveLeft) {
      r.left = r.right - (width + in->frameWidth);
    } else {
      r.right = r.left + width + in->frameWidth;
    }
    if (moveTop) {
      r.top = r.bottom - (height + in->frameHeight);
    } else {
      r.bottom = r.top + height + in->frameHeight;
    }
    return;
  }

  // With fitting off the picture keeps its scale, so the client may shrink below the scaled screen
  // but not exceed it. in->scale is left unchanged on this path.
  int maxWidth = static_cast<int>(sw * in->scale[0]);
  int maxHeight = static_cast<int>(sh * in->scale[1]);
  if (in->maxSet) {
    if (maxWidth > in->maxWidth) maxWidth = in->maxWidth;
    if (maxHeight > in->maxHeight) maxHeight = in->maxHeight;
  }
  int minWidth = in->minSet ? in->minWidth : 16;
  int minHeight = in->minSet ? in->minHeight : 16;
  // The minimum is tested first and therefore wins when it is larger than the maximum.
  int clampedWidth = width < minWidth ? minWidth : width > maxWidth ? maxWidth : width;
  int clampedHeight = height < minHeight ? minHeight : height > maxHeight ? maxHeight : height;
  // The rectangle is touched only where a limit was broken. With a frame of 16, a maximum of 640
  // and left at 100, pulling the right edge to 816 puts it back to 756.
  if (clampedWidth != width) {
    if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT) {
      r.right = r.left + clampedWidth + in->frameWidth;
    } else {
      r.left = r.right - (clampedWidth + in->frameWidth);
    }
  }
  if (clampedHeight != height) {
    if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT) {
      r.bottom = r.top + clampedHeight + in->frameHeight;
    } else {
      r.top = r.bottom - (clampedHeight + in->frameHeight);
    }
  }
}

namespace {

void Window_HandleSizing(WPARAM wParam, LPARAM lParam) {
  // Refreshed before the early return, so the recorded window place also follows in the modes that
  // leave the drag alone.
  WinApi.GetWindowRect(W.mainWindow, &W.windowRect);
  if (!Window_ActsAsWindow() || W.userWindowMode || lParam == 0) return;
  RECT windowRect{}, client{};
  WinApi.GetWindowRect(W.mainWindow, &windowRect);
  WinApi.GetClientRect(W.mainWindow, &client);
  SizingInput in{};
  in.edge = static_cast<int>(wParam);
  in.proposed = *reinterpret_cast<RECT*>(lParam);
  in.frameWidth = (windowRect.right - windowRect.left) - (client.right - client.left);
  in.frameHeight = (windowRect.bottom - windowRect.top) - (client.bottom - client.top);
  GetDefaultDisplayState(&in.monitorWidth, &in.monitorHeight, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
  GetScreenSize(&in.screenWidth, &in.screenHeight);
  in.toolbarHeight = MeasureToolBar();
  // The same test as in Window_FittedClientRect; the two have to agree on whether the picture is
  // stretched.
  in.fitted = !W.sizeNotFitted && !W.clientSizeSet;
  in.minSet = W.minClientSizeSet;
  in.minWidth = W.minClientWidth;
  in.minHeight = W.minClientHeight;
  in.maxSet = W.maxClientSizeSet;
  in.maxWidth = W.maxClientWidth;
  in.maxHeight = W.maxClientHeight;
  in.scale[0] = W.scale[0];
  in.scale[1] = W.scale[1];
  Window_ApplySizingRule(&in);
  *reinterpret_cast<RECT*>(lParam) = in.proposed;
  // The new scale is stored, because ProcessWindowSize computes the size from it on the WM_SIZE
  // that follows and would otherwise undo the drag.
  W.scale[0] = in.scale[0];
  W.scale[1] = in.scale[1];
}

void Window_HandleSize(WPARAM wParam) {
  bool wasMinimized = W.minimized != 0;
  W.minimized = wParam == SIZE_MINIMIZED ? 1 : 0;
  bool wasMaximized = W.maximized != 0;
  if (wParam == SIZE_MINIMIZED) {
    // The rectangles keep the place the window comes back to.
    W.maximized = 0;
    return;
  }
  WinApi.GetWindowRect(W.mainWindow, &W.windowRect);
  if (wParam != SIZE_MAXIMIZED) {
    W.maximized = 0;
    ProcessWindowSize();
    return;
  }
  // In this mode the maximise box, which Window_StylesForWindowMode adds, is a request for the
  // mode switch. It is only noted here. Maximising caused by creation or by a running style change
  // is not a request.
  if (W.asyncModeChange) {
    if (!W.styleChanging && !W.creatingWindow && Window_ActsAsWindow()) W.pendingModeSwitch = 1;
    return;
  }
  if (wasMaximized) {
    // The system sized the maximised window again (a window manager gives
    // its final place after the state, the work area changed): the records
    // the picture and the mouse are placed by follow it, and the window is
    // kept there.
    WinApi.GetClientRect(W.mainWindow, &W.maxClientRect);
    WinApi.GetWindowRect(W.mainWindow, &W.maxWindowRect);
    W.normalClientRect = W.maxClientRect;
    W.appliedMaxRect = W.maxWindowRect;
    ProcessWindowSize();
  } else if (wasMinimized) {
    // Back from minimised to maximised: the recorded rectangles still hold, as minimising left
    // them alone.
    W.maximized = 1;
    ProcessWindowSize();
  } else {
    RECT previous = W.maxWindowRect;
    WinApi.GetClientRect(W.mainWindow, &W.maxClientRect);
    WinApi.GetWindowRect(W.mainWindow, &W.maxWindowRect);
    W.normalClientRect = W.maxClientRect;
    // Carries over any offset between the earlier record and the rectangle last applied. When that
    // record was applied unchanged, both differences are 0.
    int dx = previous.left - W.appliedMaxRect.left, dy = previous.top - W.appliedMaxRect.top;
    W.maxWindowRect.left += dx;
    W.maxWindowRect.right += dx;
    W.maxWindowRect.top += dy;
    W.maxWindowRect.bottom += dy;
    W.maximized = 1;
    ProcessWindowSize();
  }
}

// Shift and Ctrl as they were at the message being handled (GetKeyState
// follows the messages taken), kept with the units the message queues: the
// key-input step runs after every message of the frame, when a quick chord
// may have been let go already.
uint8_t Window_HeldAtMessage() {
  using KeyState = SHORT(WINAPI*)(int);
  static const KeyState keyState = Window_User32Function<KeyState>("GetKeyState");
  // Without the function the result lacks KV_HELD_KNOWN, which tells the reader that the keys were
  // not read, as opposed to none being held.
  if (keyState == nullptr) return 0;
  uint8_t held = KV_HELD_KNOWN;
  if (keyState(VK_SHIFT) & 0x8000) held |= KV_HELD_SHIFT;
  if (keyState(VK_CONTROL) & 0x8000) held |= KV_HELD_CTRL;
  return held;
}

// The stocked character filter of WM_CHAR.
void Window_HandleChar(WPARAM wParam) {
  bool modern = W.osVersion >= 268;
  uint64_t character = wParam;
  // While text is being composed, or with the IME open for characters above the space, the text
  // arrives through the IME messages. Queuing it here too would enter it twice.
  if (modern && (TextInput_IsComposing() || (TextInput_IsImeInUse() && TextInput_IsImeOpen() && character > 0x20))) {
    return;
  }
  int now = ClockMs();
  int interval = W.charRepeatIntervalSet ? W.charRepeatInterval : 40;
  // The same character again within the interval, 40 ms unless set, is dropped; a different one
  // passes at once. The comparison uses the raw character, so it is stored before the line feed is
  // turned into a return.
  if (!W.noCharRepeatFilter && modern && character == W.lastChar && now - W.lastCharTime < interval) return;
  W.lastChar = character;
  W.lastCharTime = now;
  if (character == 0x0A) character = 0x0D;
  if (character > 0x1F) {
    TextInput_QueueHeld(static_cast<char16_t>(character & 0xFFFF), Window_HeldAtMessage());
    return;
  }
  switch (character) {
    // The control characters that text input understands, such as backspace, tab, return and
    // escape. Others are dropped, which keeps stray Ctrl combinations out of the text.
    case 0x01: case 0x03: case 0x08: case 0x09: case 0x0D: case 0x10: case 0x16: case 0x18: case 0x1B:
      TextInput_QueueHeld(static_cast<char16_t>(character), Window_HeldAtMessage());
      break;
    default:
      break;
  }
}

void Window_HandleKeyDown(WPARAM wParam) {
  // These keys produce no WM_CHAR, so each one is given a control code below 0x20 and enters the
  // queue like a typed character.
  static const struct {
    WPARAM key;
    char16_t character;
  } kControlKeys[] = {{VK_DELETE, 0x10}, {VK_LEFT, 0x1D},  {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
                      {VK_HOME, 0x1A},   {VK_END, 0x19},   {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}};
  bool modern = W.osVersion >= 268;
  if (modern && TextInput_IsComposing()) return;
  for (const auto& entry : kControlKeys) {
    if (entry.key != wParam) continue;
    int now = ClockMs();
    // Shares lastChar and lastCharTime with Window_HandleChar, but keeps to a fixed 40 ms whatever
    // repeat interval is set.
    if (modern && W.lastChar == entry.character && now - W.lastCharTime <= 40) return;
    W.lastChar = entry.character;
    W.lastCharTime = now;
    TextInput_QueueHeld(entry.character, Window_HeldAtMessage());
    return;
  }
}

}  // namespace

// ---------------------------------------------------------------- the procedure

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Order of handling: a supplied window's own procedure, then the message hook, which can end the
  // message, then the switch. A break leads to passOn; a return inside a case keeps the message
  // from the default handling.
  EnsureWinApiTable();
  bool userMode = W.userWindowMode != 0;
  LRESULT userResult = 0;
  if (userMode && W.userWindowProc != nullptr) userResult = W.userWindowProc(window, message, wParam, lParam);
  if (W.messageHook != nullptr) {
    // Cleared before each call, so an answer given for an earlier message does not count for this
    // one.
    W.messageHookHandled = 0;
    LRESULT hooked = W.messageHook(window, message, wParam, lParam);
    if (W.messageHookHandled) return hooked;
  }
  auto passOn = [&]() -> LRESULT {
    // The supplied window's procedure has already run above, so the default procedure must not see
    // the message a second time.
    if (userMode) return userResult;
    return WinApi.DefWindowProcW(window, message, wParam, lParam);
  };
  switch (message) {
    case WM_CREATE:
      if (W.windowRegion != nullptr && WinApi.SetWindowRgn != nullptr) {
        // After a successful call the region belongs to Windows and must not be deleted by the
        // program; the flag records that.
        W.windowRegionGiven = WinApi.SetWindowRgn(window, W.windowRegion, FALSE) != 0 ? 1 : 0;
      }
      break;
    case WM_DESTROY:
      if (!userMode) {
        LogWriteUtf16(u"ウインドウが破棄されようとしています\n");
        // Ends the pump loop in DestroyMainWindow.
        W.destroyed = 1;
        if (!W.noQuitMessageOnDestroy) WinApi.PostQuitMessage(0);
        Window_QuitFlags();
        LogWriteUtf16(u"ソフトを終了する準備が整いました\n");
      }
      break;
    case WM_MOVE:
      // Minimising moves the window out of sight (to (-32000, -32000)): the
      // recorded place stays the one it is restored to, so that nothing
      // placed from it later sends the restored window there.
      if (Window_IsIconic()) break;
      WinApi.GetWindowRect(W.mainWindow, &W.windowRect);
      if (Window_ActsAsWindow() && !W.styleChanging) ProcessMove(lParam);
      break;
    case WM_SIZE:
      if (window == W.mainWindow) Window_HandleSize(wParam);
      if (W.toolBarInUse && W.toolBarWindow != nullptr) WinApi.SendMessageW(W.toolBarWindow, WM_SIZE, wParam, lParam);
      break;
    case WM_ACTIVATE:
      QueueActivation(wParam, lParam, 0, 0);
      break;
    case WM_ACTIVATEAPP:
      // Only the loss is taken from this message. Gaining the focus is left to WM_ACTIVATE, which
      // also tells whether the window is minimised.
      if (wParam == 0) QueueActivation(0, lParam, 1, 0);
      break;
    case MM_MCINOTIFY:
      // A play that ended; stopped or superseded plays are already dealt with.
      if (wParam == MCI_NOTIFY_SUCCESSFUL) MidiNotify();
      break;
    case WM_PAINT: {
      W.paintSeen = 1;
      PAINTSTRUCT paint{};
      // BeginPaint and EndPaint run even when nothing is drawn, because they mark the area as
      // valid. Without them Windows would send WM_PAINT again and again.
      HDC dc = WinApi.BeginPaint(window, &paint);
      if (dc != nullptr) {
        if (Window_ActsAsWindow()) {
          W.inPaint = 1;
          ProcessPaint(dc, &paint.rcPaint, 0);
          W.inPaint = 0;
        }
        WinApi.EndPaint(window, &paint);
      }
      return userMode ? userResult : 0;
    }
    case WM_CLOSE:
      if (!userMode) {
        LogWriteUtf16(u"ウインドウを閉じようとしています\n");
        // With closing left to the user's code, the window stays open and only W.ending records
        // the wish, unless the library itself is ending.
        if (!W.userCloseDisabled || W.ending == 1) WinApi.DestroyWindow(W.mainWindow);
        if (W.ending == 0) W.ending = 4;
        // The default procedure would destroy the window, so the message stops here.
        return 0;
      }
      break;
    case WM_ENDSESSION:
      if (W.shutdownCallback != nullptr && WinApi.ShutdownBlockReasonCreate != nullptr &&
          WinApi.ShutdownBlockReasonDestroy != nullptr) {
        WinApi.ShutdownBlockReasonCreate(window, W.shutdownReason);
        W.shutdownCallback(W.shutdownCallbackData);
        WinApi.ShutdownBlockReasonDestroy(window);
      }
      break;
    case WM_DISPLAYCHANGE:
      if (Window_ActsAsWindow() && !W.styleChanging) {
        int depth = static_cast<int>(wParam);
        if (depth != GetScreenBitDepth()) {
          if (HasRestoreCallback() && depth != 8 && depth != 24) {
            ResumeAllMovies();
          } else {
            LogWriteUtf16(
                u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
            if (!W.closingPosted) {
              W.closingPosted = 1;
              WinApi.PostMessageW(W.mainWindow, WM_CLOSE, 0, 0);
            }
            break;
          }
        }
        W.displayChanged = 1;
      }
      break;
    case WM_NCCALCSIZE:
      // A result of 0 with the proposed rectangle unchanged makes the client area cover the whole
      // window, so no frame is left.
      if (W.borderless) return 0;
      break;
    case WM_NCHITTEST:
      if (Graphics_IsHardwareMode() && Window_IsExclusiveFullScreen() &&
          ((static_cast<uint64_t>(lParam) >> 16) & 0xFFFF) < 8) {
        return HTMENU;
      }
      break;
    case WM_DROPFILES:
      Window_CollectDroppedFiles(reinterpret_cast<HDROP>(wParam));
      return userMode ? userResult : 0;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      // While a menu is open or the window is dragged, Windows runs its own loop and the program
      // stands still, so it is treated as inactive. This is processed at once, as a queued entry
      // would wait until that loop is over. The last argument keeps the picture.
      if (Window_ActsAsWindow() && !W.menuDeactivated) {
        W.menuDeactivated = 1;
        ProcessActivation(0, 0, 0, 1);
      }
      break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      if (W.menuDeactivated) {
        W.menuDeactivated = 0;
        QueueActivation(1, 0, 0, 1);
      }
      break;
    case WM_SETCURSOR:
      // The pointer is over the window again. This also ends the pause after a right click on the
      // frame or a move command that brought no matching exit message.
      if (W.menuDeactivated) {
        W.menuDeactivated = 0;
        QueueActivation(1, 0, 0, 1);
      }
      if (Window_IsExclusiveFullScreen() && Graphics_IsHardwareMode() && W.menuInUse) {
        int hit = static_cast<int>(lParam & 0xFFFF);
        if ((hit == HTMENU || hit == HTCAPTION) && W.menuHoverCount < 5) {
          Backend_SetDialogBoxMode(1);
          WinApi.DrawMenuBar(W.mainWindow);
          W.menuHoverCount += 1;
          SetMouseDisplay(W.mouseDisplaySetting);
        } else if (hit != HTNOWHERE && W.menuHoverCount != 0) {
          Backend_SetDialogBoxMode(0);
          W.menuHoverCount = 0;
        }
      }
      Window_ApplyCursorRule();
      break;
    case WM_KEYDOWN:
      Window_HandleKeyDown(wParam);
      break;
    case WM_CHAR:
      Window_HandleChar(wParam);
      break;
    case WM_SYSCHAR:
      W.lastSysChar = static_cast<uint16_t>(wParam & 0xFFFF);
      // Alt+Enter asks for the switch between window and full screen, again only as a note for
      // later.
      if ((wParam & 0xFFFF) == 0x0D && W.asyncModeChange) {
        W.pendingModeSwitch = 1;
        return 0;
      }
      if (W.sysCommandOff || !W.menuInUse) return 0;  // swallowed, so Alt+key does not beep
      break;
    case WM_COMMAND: {
      int id = static_cast<int>(wParam & 0xFFFF);
      // The toolbar is asked first; the menu sees just the ids the toolbar did not take.
      if (!ToolBar_HandleCommand(id)) Menu_OnCommand(id);
      break;
    }
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
      return TextInput_HandleImeMessage(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
          if (!W.menuDeactivated) {
            W.menuDeactivated = 1;
            ProcessActivation(0, 0, 0, 1);
          }
          break;
        case SC_MAXIMIZE:
          if (W.maximizeAsRequest) {
            W.maximizePressed = 1;
            return 1;
          }
          break;
        case SC_KEYMENU:
          if (W.sysCommandOff) return 0;
          break;
        case SC_MONITORPOWER:
        case SC_SCREENSAVE:
          // Answered without the default procedure, so neither the screen saver nor the monitor's
          // power saving starts while the window gets these messages.
          return 1;
        default:
          break;
      }
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      int delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
      int& accumulator = message == WM_MOUSEWHEEL ? W.wheelVertical : W.wheelHorizontal;
      // Turning the wheel the other way discards what was collected: 240 followed by -120 gives
      // -120, not 120. Notches in one direction add up until they are read.
      if ((delta < 0 && accumulator > 0) || (delta > 0 && accumulator < 0)) {
        accumulator = delta;
      } else {
        accumulator += delta;
      }
      break;
    }
    case WM_SIZING:
      Window_HandleSizing(wParam, lParam);
      break;
    case WM_MOVING:
      WinApi.GetWindowRect(W.mainWindow, &W.windowRect);
      if (Window_IsExclusiveFullScreen() && lParam != 0) *reinterpret_cast<RECT*>(lParam) = W.windowRect;
      break;
    case WM_DEVICECHANGE:
      if (wParam == 7) W.joypadRescan = 1;  // DBT_DEVNODES_CHANGED
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      Window_HandleMouseButton(message, lParam);
      Window_ApplyCursorRule();
      break;
    case WM_TOUCH:
      if (Window_HandleTouch(wParam, lParam)) return userMode ? userResult : 0;
      break;
    case 0x46F:  // F10 went down (1) or up
      if (wParam == 1) Input_SetF10Held(); else Input_ClearF10Held();
      break;
    case 0x470:  // F12
      if (wParam == 1) Input_SetF12Held(); else Input_ClearF12Held();
      break;
    case 0x505:
      return OnSocketEvent(window, message, wParam, lParam);
    default:
      break;
  }
  return passOn();
}

// ---------------------------------------------------------------- style and mode

int ApplyWindowStyle(int centre) {
  // Puts the style for the current mode on the window, then its size, place and order, and records
  // the client area. centre moves it to the middle of the monitor unless a position was set. A
  // supplied window is not touched.
  EnsureWinApiTable();
  if (W.mainWindow == nullptr || W.userWindowMode) return 0;
  RECT windowRect{}, client{};
  WinApi.GetWindowRect(W.mainWindow, &windowRect);
  WinApi.GetClientRect(W.mainWindow, &client);
  int baseWidth = 640, baseHeight = 480;
  Window_BaseSize(&baseWidth, &baseHeight);
  int monitorWidth = 0, monitorHeight = 0, dpiX = 96, dpiY = 96, monitorLeft = 0, monitorTop = 0;
  GetDefaultDisplayState(&monitorWidth, &monitorHeight, nullptr, nullptr, &monitorLeft, &monitorTop, nullptr, nullptr,
                         &dpiX, &dpiY);
  if (W.windowMode) {
    LogWriteUtf16(u"ウインドウスタイルをウインドウモード用に変更します... ");
    DWORD style = 0, exStyle = 0;
    Window_StylesForWindowMode(&style, &exStyle);
    WinApi.SetWindowLongW(W.mainWindow, GWL_EXSTYLE, static_cast<LONG>(exStyle));
    WinApi.SetWindowLongW(W.mainWindow, GWL_STYLE, static_cast<LONG>(style));
    auto near = [](double a, double b) { return a - b < 1e-7 && b - a < 1e-7; };
    // True if the scale is the one the library would choose itself, 1.0 or the monitor's DPI
    // scale. The small tolerance allows for rounding in the division.
    bool automatic = (near(W.scale[0], 1.0) && near(W.scale[1], 1.0)) ||
                     ((dpiX != 96 || dpiY != 96) && near(W.scale[0], dpiX / 96.0) && near(W.scale[1], dpiY / 96.0));
    int width, height;
    if (W.clientSizeSet) {
      width = W.clientWidthSet;
      height = W.clientHeightSet;
    } else if (W.sizeNotFitted) {
      width = client.right - client.left;
      height = client.bottom - client.top;
    } else {
      width = static_cast<int>(baseWidth * W.scale[0]);
      height = MeasureToolBar() + static_cast<int>(baseHeight * W.scale[1]);
    }
    RECT rect{0, 0, width, height};
    WinApi.AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    Window_RecordFrame(rect, width, height);
    int windowWidth = rect.right - rect.left, windowHeight = rect.bottom - rect.top;
    if (!W.applyingScale && !W.styleChanging && automatic && W.visibleStyle && windowRect.right > windowRect.left &&
        (windowRect.right - windowRect.left) != windowWidth) {
      // Keep the size the window has (a user's resize stays); a screen-mode
      // change grows or shrinks it by the change of the screen size, at the
      // window's scale.
      windowWidth = windowRect.right - windowRect.left;
      windowHeight = windowRect.bottom - windowRect.top;
      if (GraphicsSystem.modeChangeInProgress && !W.clientSizeSet && !W.sizeNotFitted) {
        // With a scale of 1.0, going from a 640 to an 800 pixel wide screen adds 160 to the
        // window's width, so a size the user chose grows by the same amount.
        windowWidth += width - static_cast<int>(GraphicsSystem.previousScreenWidth * W.scale[0]);
        windowHeight += height - MeasureToolBar() - static_cast<int>(GraphicsSystem.previousScreenHeight * W.scale[1]);
      }
    }
    int x = windowRect.left, y = windowRect.top;
    if (centre) {
      x = monitorLeft + (monitorWidth - windowWidth) / 2;
      y = monitorTop + (monitorHeight - windowHeight) / 2;
    }
    if (W.windowPositionSet) {
      x = W.windowX;
      y = W.windowY;
    }
    UINT flags = W.noActivate || W.restyleNoActivate ? SWP_NOACTIVATE : 0;
    if (W.zOrder == 0) {
      // The first call takes the window out of the topmost group, which HWND_TOP alone does not
      // do; the second brings it to the front of the normal windows.
      WinApi.SetWindowPos(W.mainWindow, HWND_NOTOPMOST, x, y, windowWidth, windowHeight, flags);
      WinApi.SetWindowPos(W.mainWindow, GetActualFullScreenMode() == 0 && !W.windowMode ? HWND_TOPMOST : HWND_TOP, x,
                          y, windowWidth, windowHeight, flags);
    } else {
      HWND after = W.zOrder == 1 ? HWND_BOTTOM : W.zOrder == 2 ? HWND_TOP : HWND_TOPMOST;
      WinApi.SetWindowPos(W.mainWindow, after, x, y, windowWidth, windowHeight, flags);
    }
    RECT now{};
    WinApi.GetClientRect(W.mainWindow, &now);
    POINT topLeft{0, 0};
    WinApi.ClientToScreen(W.mainWindow, &topLeft);
    W.clientRectScreen = RECT{topLeft.x, topLeft.y, topLeft.x + now.right, topLeft.y + now.bottom};
    // A client area left of or above the monitor in use is moved back to
    // the monitor's edge.
    if (!W.windowPositionSet && (topLeft.x < monitorLeft || topLeft.y < monitorTop)) {
      // A client corner at -20 on a monitor that starts at 0 moves the window 20 to the right, so
      // the corner lies on the edge.
      x += topLeft.x < monitorLeft ? monitorLeft - topLeft.x : 0;
      y += topLeft.y < monitorTop ? monitorTop - topLeft.y : 0;
      WinApi.SetWindowPos(W.mainWindow, W.zOrder == 1 ? HWND_BOTTOM : W.zOrder == 3 ? HWND_TOPMOST : HWND_TOP, x, y,
                          windowWidth, windowHeight, flags);
      WinApi.ClientToScreen(W.mainWindow, &(topLeft = POINT{0, 0}));
      W.clientRectScreen = RECT{topLeft.x, topLeft.y, topLeft.x + now.right, topLeft.y + now.bottom};
    }
    SetMouseDisplay(W.mouseDisplaySetting);
    LogWriteUtf16(u"完了\n");
  } else {
    LogWriteUtf16(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
    WinApi.SetWindowLongW(W.mainWindow, GWL_EXSTYLE, WS_EX_TOPMOST);
    WinApi.SetWindowLongW(W.mainWindow, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    int width = monitorWidth, height = monitorHeight;
    int mode = GetActualFullScreenMode();
    W.clientRectScreen = RECT{monitorLeft, monitorTop, monitorLeft + monitorWidth, monitorTop + monitorHeight};
    if (mode != 0) Graphics_FullScreenSize(&width, &height);
    if (mode == 2 || mode == 3) {
      W.clientRectScreen.right = monitorLeft + width;
      W.clientRectScreen.bottom = monitorTop + height;
    }
    WinApi.ShowWindow(W.mainWindow, SW_SHOW);
    WinApi.UpdateWindow(W.mainWindow);
    // Placed after the frame styles are gone, so the window's rectangle is also its client area.
    WinApi.SetWindowPos(W.mainWindow, HWND_TOPMOST, monitorLeft, monitorTop, width, height, SWP_NOREDRAW);
    SetMouseDisplay(0);
    LogWriteUtf16(u"完了\n");
  }
  if (!W.noActivate && WinApi.SetActiveWindow != nullptr) WinApi.SetActiveWindow(W.mainWindow);
  if (WinApi.DragAcceptFiles != nullptr) WinApi.DragAcceptFiles(W.mainWindow, W.dropFilesAccepted);
  // Posted so that the cursor rule runs again for the new style without waiting for the mouse to
  // move.
  WinApi.PostMessageW(W.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(W.mainWindow), 0);
  return 0;
}

int ChangeWindowMode(int flag) {
  LogWriteUtf16(u"ChangeWindowMode実行 \n");
  if (flag == W.windowMode) return 0;
  W.visibleStyle = 1;
  W.displayChanged = 0;
  // The mode is recorded first, since the style and size functions below read it. Before the
  // window exists, recording it is all there is to do.
  if (RecordWindowMode(flag) < 0) return -1;
  if (W.mainWindow == nullptr || W.userWindowMode) return 0;
  // While set, WM_MOVE, WM_DISPLAYCHANGE and the maximise request in WM_SIZE are not acted on, as
  // this function causes them itself.
  W.styleChanging = 1;
  ApplyWindowStyle(1);
  int result = Graphics_ChangeScreenModeForced();
  W.styleChanging = 0;
  // A move reported while the style changed was not taken: a window manager
  // that places the window in its own time (one that takes it out of full
  // screen where it chooses) may have moved it meanwhile. The client's place
  // is read again, as the mouse maps from it.
  if (W.windowMode && !Window_IsIconic() && WinApi.GetClientRect != nullptr && WinApi.ClientToScreen != nullptr) {
    RECT client{};
    POINT topLeft{0, 0};
    if (WinApi.GetClientRect(W.mainWindow, &client) && WinApi.ClientToScreen(W.mainWindow, &topLeft)) {
      W.clientRectScreen = RECT{topLeft.x, topLeft.y, topLeft.x + client.right, topLeft.y + client.bottom};
    }
  }
  return result;
}

int FitScreenToOutputWindow() {
  EnsureWinApiTable();
  // Recorded even if there is no window yet to take the size from.
  RecordWindowMode(1);
  HWND output = GetOutputWindow();
  RECT client{};
  if (output == nullptr || WinApi.GetClientRect == nullptr || !WinApi.GetClientRect(output, &client)) return 0;
  return SetScreenMode(client.right - client.left, client.bottom - client.top, 32, 60);
}

int SetAsyncWindowModeChange(int flag, ModeChangeCallback callback, void* data) {
  W.asyncModeChange = flag;
  W.modeChangeCallback = callback;
  W.modeChangeCallbackData = data;
  // The maximise box depends on this setting, so an open window is restyled at once, without being
  // centred.
  if (W.mainWindow != nullptr && Window_ActsAsWindow()) ApplyWindowStyle(0);
  return 0;
}

// Closes the gap by moving the later windows forward, so the used entries stay together at the
// front. A null window matches just an unused slot, beyond the count, and gives -1 like an unknown
// one.
int RemovePumpedWindow(HWND window) {
  for (int i = 0; i < KV_EXTRA_WINDOWS; ++i) {
    if (W.extraWindows[i] != window) continue;
    if (i >= W.extraWindowCount) return -1;
    W.extraWindowCount -= 1;
    for (int j = i; j < W.extraWindowCount; ++j) W.extraWindows[j] = W.extraWindows[j + 1];
    W.extraWindows[W.extraWindowCount] = nullptr;
    return 0;
  }
  return -1;
}
