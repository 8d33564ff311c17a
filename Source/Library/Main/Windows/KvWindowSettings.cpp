// Korvan: the window settings. Each setter stores its value in
// WindowSystemState and, when the main window exists, applies it at once;
// the procedure, the pump and the style code read the stored values.
#include <cstring>

#include "KvChar.h"
#include "KvGraphics.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Turns the application's wishes into fields of the shared WindowSystemState record, called W
// here, so that a setting can be given before or after the main window exists. Without a window
// the value just waits in the record; with one, setters that affect its look go on to the WinApi
// table, ApplyWindowStyle or ProcessWindowSize. The record is written before those calls, since
// they are not handed the new value themselves. A few settings are refused with -1 while the
// library runs. Narrow text is converted by WideText and passed to the wide form.
WindowSystemStateRecord& W = WindowSystemState;

// Capacity counts the terminator and must be at least 1: with 256, at most 255 units are copied
// and the rest is dropped. A null source gives an empty text. The cut goes by UTF-16 unit, so it
// can separate a surrogate pair.
void Settings_CopyCut(char16_t* destination, int capacity, const char16_t* source) {
  int n = 0;
  while (source != nullptr && n < capacity - 1 && source[n] != 0) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- title and class

int SetWindowTitleW(const char16_t* text) {
  Settings_CopyCut(W.title, 256, text);
  W.titleSet = 1;
  if (W.mainWindow != nullptr) {
    EnsureWinApiTable();
    WinApi.SetWindowTextW(W.mainWindow, W.title);
  }
  return 0;
}

// A text that cannot be converted gives -1 and leaves the old title in place. The converted text
// only has to live through the call, because SetWindowTitleW copies it into the record.
int SetWindowTitleN(const char* text, int length) {
  WideText wide(text, length);
  return wide.Ok() ? SetWindowTitleW(wide.Text) : -1;
}

int SetWindowTitle(const char* text) { return SetWindowTitleN(text, -1); }
int SetAppTitle(const char* text) { return SetWindowTitle(text); }
int SetWindowCaption(const char* text) { return SetWindowTitle(text); }
int SetAppTitleN(const char* text, int length) { return SetWindowTitleN(text, length); }

int SetWindowClassNameW(const char16_t* text) {
  // A window keeps the class it was created with, so a new name is refused once the main window
  // exists.
  if (W.mainWindow != nullptr) return -1;
  Settings_CopyCut(W.className, 256, text);
  return 0;
}

int SetWindowClassNameN(const char* text, int length) {
  WideText wide(text, length);
  return wide.Ok() ? SetWindowClassNameW(wide.Text) : -1;
}

int SetWindowClassName(const char* text) { return SetWindowClassNameN(text, -1); }

int SetWindowIcon(HICON icon) {
  // Only the handle is stored, no copy of the icon is made, so the icon must outlive its use by
  // the window.
  W.iconHandle = icon;
  if (W.mainWindow != nullptr) {
    EnsureWinApiTable();
    // This changes the window class, not the one window: other windows of the same class show the
    // icon too.
    WinApi.SetClassLongPtrW(W.mainWindow, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  }
  return 0;
}

int SetWindowIconResource(int id) {
  W.iconId = id;
  if (W.mainWindow != nullptr) {
    EnsureWinApiTable();
    // Id 0 stays 0 in the record, but the load then asks for resource 32512 of the application's
    // instance.
    HICON icon = WinApi.LoadIconW(W.instance, MAKEINTRESOURCEW(id != 0 ? id : 32512));
    WinApi.SetClassLongPtrW(W.mainWindow, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  }
  return 0;
}

// ---------------------------------------------------------------- size and scale

int SetWindowClientSize(int width, int height) {
  // Two ways to reach a size. Before the window exists, or when the picture is not stretched to
  // it, the size itself is recorded and the window is laid out from that. Otherwise the size is
  // expressed as a scale of the screen: 1280 x 720 on a 640 x 480 screen becomes 2.0 by 1.5.
  if (W.mainWindow == nullptr || W.sizeNotFitted == 1) {
    W.clientWidthSet = width;
    W.clientHeightSet = height;
    W.clientSizeSet = 1;
    ProcessWindowSize();
    return 0;
  }
  int screenWidth = 640, screenHeight = 480;
  GetScreenSize(&screenWidth, &screenHeight);
  return SetWindowScale(static_cast<double>(width) / screenWidth, static_cast<double>(height) / screenHeight);
}

int SetWindowScale(double x, double y) {
  // A y of zero or less means the same scale both ways: (2.0, 0) becomes (2.0, 2.0). This comes
  // before the comparison so that repeating such a call is recognised as no change.
  if (y <= 0) y = x;
  if (x == W.scale[0] && y == W.scale[1]) return 0;
  W.scaleSetByUser = 1;
  W.scale[0] = x > 0 ? x : 1.0;
  W.scale[1] = y > 0 ? y : 1.0;
  // A scale and an explicit client size exclude each other; the later call wins.
  W.clientSizeSet = 0;
  if (Window_ActsAsWindow()) {
    // Raised only around the restyle, so that code run inside ApplyWindowStyle can tell a scale
    // change from other restyles.
    W.applyingScale = 1;
    ApplyWindowStyle(1);
    W.applyingScale = 0;
  }
  return 0;
}

double GetWindowScale(double* x, double* y) {
  // Written as a negated test so that a NaN is replaced by 1.0 as well as zero and negative
  // values.
  if (!(W.scale[0] > 0)) W.scale[0] = 1.0;
  if (!(W.scale[1] > 0)) W.scale[1] = 1.0;
  double sx = W.scale[0], sy = W.scale[1];
  if (Window_IsExclusiveFullScreen()) {
    sx = sy = 1.0;
  } else if (const RECT* fitted = Window_FittedClientRect()) {
    int screenWidth = 640, screenHeight = 480;
    GetScreenSize(&screenWidth, &screenHeight);
    // The fitted rectangle counts one pixel more than the picture in each direction. With 1281 x
    // 721 on a 640 x 480 screen, fx is 1280 / 640 = 2.0 and fy is 720 / 480 = 1.5; the smaller,
    // 1.5, is reported for both axes.
    double fx = static_cast<double>(fitted->right - fitted->left - 1) / screenWidth;
    double fy = static_cast<double>(fitted->bottom - fitted->top - 1) / screenHeight;
    sx = sy = fx < fy ? fx : fy;
  }
  if (x != nullptr) *x = sx;
  if (y != nullptr) *y = sy;
  return sx;
}

int SetWindowResizable(int resizable, int stretch) {
  // The record holds the opposite of the argument, and only a stretch of exactly 1 counts as
  // stretching. GetWindowResizable turns it round again.
  int notFitted = stretch != 1 ? 1 : 0;
  if (W.sizeChangeEnabled == resizable && W.sizeNotFitted == notFitted) return 0;
  W.sizeChangeEnabled = resizable;
  W.sizeNotFitted = notFitted;
  if (Window_ActsAsWindow()) ApplyWindowStyle(1);
  return 0;
}

int GetWindowResizable(int* stretch) {
  if (stretch != nullptr) *stretch = W.sizeNotFitted != 1 ? 1 : 0;
  return W.sizeChangeEnabled;
}

// The limit is only recorded; unlike SetWindowClientSize, this does not lay the window out again.
int SetWindowMaxClientSize(int width, int height) {
  W.maxClientWidth = width;
  W.maxClientHeight = height;
  W.maxClientSizeSet = 1;
  return 0;
}

int SetWindowMinClientSize(int width, int height) {
  W.minClientWidth = width;
  W.minClientHeight = height;
  W.minClientSizeSet = 1;
  return 0;
}

int MoveWindowTo(int x, int y) {
  W.windowX = x;
  W.windowY = y;
  W.windowPositionSet = 1;
  ProcessWindowSize();
  return 0;
}

// Records the same fields as MoveWindowTo but does not call ProcessWindowSize, so a window already
// on screen is not moved by this call.
int SetWindowInitialPosition(int x, int y) {
  W.windowX = x;
  W.windowY = y;
  W.windowPositionSet = 1;
  return 0;
}

// ---------------------------------------------------------------- style

int SetWindowStyleKind(int kind) {
  // The cast turns negative kinds into huge numbers, so one comparison admits just 0 to 11.
  if (static_cast<unsigned>(kind) > 11u) return -1;
  W.styleMode = kind;
  if (W.mainWindow == nullptr) return 0;
  EnsureWinApiTable();
  if (Window_ActsAsWindow()) ApplyWindowStyle(1);
  // Windows caches a window's frame, and a changed style shows fully only after SWP_FRAMECHANGED.
  // The zeros for place and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  WinApi.SetWindowPos(W.mainWindow, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  WinApi.UpdateWindow(W.mainWindow);
  return 0;
}

int SetLayeredWindowMode(int flag) {
  if (W.layeredWindow == flag) return 0;
  W.layeredWindow = flag;
  // Passing the current kind again changes nothing in styleMode; it serves to run the whole
  // restyle with the new flag. The next two setters do the same.
  return SetWindowStyleKind(W.styleMode);
}

int SetTransparentColorWindowMode(int flag) {
  if (W.transparentColorWindow == flag) return 0;
  W.transparentColorWindow = flag;
  return SetWindowStyleKind(W.styleMode);
}

int SetWindowClickThrough(int flag) {
  if (W.clickThrough == flag) return 0;
  W.clickThrough = flag;
  return SetWindowStyleKind(W.styleMode);
}

int SetWindowBorderless(int flag) {
  if (W.borderless == flag) return 0;
  W.borderless = flag;
  if (W.mainWindow != nullptr) {
    EnsureWinApiTable();
    // No restyle is needed here: SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, and the frame
    // is worked out anew from the answer.
    WinApi.SetWindowPos(W.mainWindow, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  }
  return 0;
}

int SetWindowStacking(int kind, int activate) {
  if (static_cast<unsigned>(kind) > 3u) return -1;
  W.zOrder = kind;
  if (W.mainWindow == nullptr) return 0;
  // Holds for this one restyle only and is cleared below, so that later restyles are not affected
  // by this call's activate argument.
  W.restyleNoActivate = activate ? 0 : 1;
  if (Window_ActsAsWindow()) ApplyWindowStyle(0);
  WinApi.UpdateWindow(W.mainWindow);
  W.restyleNoActivate = 0;
  return 0;
}

int SetWindowShown(int flag) {
  int hidden = flag ? 0 : 1;
  if (W.startHidden == hidden) return 0;
  W.startHidden = hidden;
  if (W.mainWindow == nullptr) return 0;
  EnsureWinApiTable();
  if (flag) {
    WinApi.ShowWindow(W.mainWindow, SW_SHOW);
    WinApi.UpdateWindow(W.mainWindow);
    // The style is applied again only when visibleStyle was off, as after an earlier hide; the
    // flag is set first because the restyle follows from the record.
    if (Window_ActsAsWindow() && !W.visibleStyle) {
      W.visibleStyle = 1;
      ApplyWindowStyle(1);
    }
  } else {
    // Cleared before ShowWindow, which sends messages to the window procedure before it returns.
    W.visibleStyle = 0;
    WinApi.ShowWindow(W.mainWindow, SW_HIDE);
    WinApi.UpdateWindow(W.mainWindow);
  }
  return 0;
}

int SetWindowMinimized(int flag) {
  if (W.startMinimized == flag) return 0;
  W.startMinimized = flag;
  if (W.mainWindow == nullptr) return 0;
  EnsureWinApiTable();
  WinApi.ShowWindow(W.mainWindow, flag ? SW_MINIMIZE : SW_RESTORE);
  WinApi.UpdateWindow(W.mainWindow);
  return 0;
}

int RecordWindowMode(int flag) {
  W.windowMode = flag;
  LogWriteUtf16(flag ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
  // The menu bar belongs to window mode: it is taken off the window on leaving that mode and put
  // back on return. The menu handle stays in the record meanwhile, and menuAttached tells which of
  // the two holds.
  if (W.menuInUse == 1 && W.mainWindow != nullptr) {
    EnsureWinApiTable();
    WinApi.SetMenu(W.mainWindow, flag ? W.menu : nullptr);
    W.menuAttached = flag ? 1 : 0;
  }
  return 0;
}

int SetDesktopComposition(int enable) {
  int disabled = enable ? 0 : 1;
  if (W.compositionDisabled == disabled) return 0;
  W.compositionDisabled = disabled;
  EnsureWinApiTable();
  // The function may be absent from the table; the wish is recorded all the same.
  if (WinApi.DwmEnableComposition != nullptr) WinApi.DwmEnableComposition(enable ? 1u : 0u);
  return 0;
}

// ---------------------------------------------------------------- close, quit, maximise

int SetCloseButtonDestroys(int flag) {
  W.userCloseDisabled = flag ? 0 : 1;
  return 0;
}

int TakeCloseRequest(int reset) {
  int requested = W.ending == 4 ? 1 : 0;
  // The request is withdrawn only when closing was left to the application by
  // SetCloseButtonDestroys(0). Otherwise the ending state stands, even with a reset of 1.
  if (reset == 1 && requested && W.userCloseDisabled == 1) W.ending = 0;
  return requested;
}

int SetQuitOnWindowDestroy(int flag) {
  W.noQuitMessageOnDestroy = flag ? 0 : 1;
  return 0;
}

int SetMaximizeAsRequest(int flag) {
  W.maximizeAsRequest = flag;
  return 0;
}

int TakeMaximizeRequest(int reset) {
  int pressed = W.maximizePressed;
  if (reset) W.maximizePressed = 0;
  return pressed;
}

int SetShutdownCallbackW(ShutdownCallback callback, void* data, const char16_t* reason) {
  W.shutdownCallback = callback;
  W.shutdownCallbackData = data;
  // The reason is copied, so the caller's text may go afterwards; the callback's data pointer is
  // kept as it is and must stay valid. A null or empty reason becomes "Wait...".
  Settings_CopyCut(W.shutdownReason, 512, reason == nullptr || reason[0] == 0 ? u"Wait..." : reason);
  return 0;
}

int SetShutdownCallback(ShutdownCallback callback, void* data, const char* reason) {
  WideText wide(reason, -1);
  if (!wide.Ok()) return -1;
  return SetShutdownCallbackW(callback, data, wide.Text);
}

int AllowDoubleStart(int flag) {
  W.doubleStartAllowed = flag;
  return 0;
}

// ---------------------------------------------------------------- user windows

int SetUserWindow(HWND window) {
  // The output window cannot be exchanged while the library runs, so this has to come before
  // start-up. A null window leaves user-window mode again.
  if (LibraryState.running) return -1;
  W.mainWindow = window;
  W.userWindowMode = window != nullptr ? 1 : 0;
  return FitScreenToOutputWindow();
}

int SetUserChildWindow(HWND window) {
  if (LibraryState.running) return -1;
  W.userChildWindow = window;
  return FitScreenToOutputWindow();
}

int SetPreserveFpu(int flag) {
  if (LibraryState.running) return -1;
  W.preserveFpu = flag;
  return 0;
}

int SetWindowAuxFlag(int flag) {
  W.auxWindowFlag = flag ? 0 : 1;
  return 0;
}

int AddPumpedWindow(HWND window) {
  // Windows are only ever added here, and the same window given twice takes two places. When the
  // table is full the call fails and changes nothing.
  if (W.extraWindowCount >= KV_EXTRA_WINDOWS) return -1;
  W.extraWindows[W.extraWindowCount++] = window;
  return 0;
}

int SetUserDialog(HWND window) {
  W.userDialog = window;
  return 0;
}

int SetWindowMessageHook(WNDPROC hook) {
  W.messageHook = hook;
  return 0;
}

int SetMessageHookHandled(int flag) {
  W.messageHookHandled = flag;
  return 0;
}

int SetActivationCallback(ActivationCallback callback, void* data) {
  W.activationCallback = callback;
  W.activationCallbackData = data;
  return 0;
}

int SetRepaintOnPaint(int flag) {
  W.repaintDisabled = flag ? 0 : 1;
  return 0;
}

int SetCharRepeatFilter(int flag) {
  W.noCharRepeatFilter = flag != 1 ? 1 : 0;
  return 0;
}

int SetCharRepeatInterval(int milliseconds) {
  if (milliseconds < 0) {
    // A negative value withdraws the interval, while 0 is a real setting; the separate flag keeps
    // the two apart.
    W.charRepeatIntervalSet = 0;
  } else {
    W.charRepeatIntervalSet = 1;
    W.charRepeatInterval = milliseconds;
  }
  return 0;
}

int SetTextCharSet(int kind) {
  // Indexed by kind. Entry 0 only fills the place, since a kind outside 1 to 6 takes the other
  // branch: Shift-JIS with no character set recorded.
  static const TextEncodingId kEncodings[7] = {0,
                                               KV_ENCODING_SHIFTJIS,
                                               KV_ENCODING_UHC,
                                               KV_ENCODING_BIG5,
                                               KV_ENCODING_GBK,
                                               KV_ENCODING_WINDOWS1252,
                                               KV_ENCODING_ISO8859_15};
  if (kind >= 1 && kind <= 6) {
    SetNarrowEncoding(kEncodings[kind]);
    StoreCharSetId(kind);
  } else {
    StoreCharSetId(KV_CHARSET_NONE);
    SetNarrowEncoding(KV_ENCODING_SHIFTJIS);
  }
  return 0;
}

int DisableSystemKeys(int flag) {
  if (flag == W.sysCommandOff) return 0;
  EnsureWinApiTable();
  // Older systems have no low-level keyboard hook to use. There the system is told that a screen
  // saver is running, which makes it ignore its own key combinations; this is claimed only while
  // the application is active.
  if (W.osVersion < 0x104) {
    if (WinApi.SystemParametersInfoW != nullptr) {
      UINT scratch = 0;
      WinApi.SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, W.active && flag ? 1 : 0, &scratch, 0);
    }
  } else if (flag == 1) {
    extern LRESULT CALLBACK LowLevelKeyboardHook(int code, WPARAM wParam, LPARAM lParam);
    // An existing hook is kept, so a second one is never installed over a handle that is still
    // needed for unhooking.
    if (W.keyboardHook == nullptr && WinApi.SetWindowsHookExW != nullptr) {
      W.keyboardHook = WinApi.SetWindowsHookExW(WH_KEYBOARD_LL, LowLevelKeyboardHook, W.instance, 0);
    }
  } else if (W.keyboardHook != nullptr) {
    if (WinApi.UnhookWindowsHookEx != nullptr) WinApi.UnhookWindowsHookEx(W.keyboardHook);
    W.keyboardHook = nullptr;
  }
  W.sysCommandOff = flag;
  return 0;
}

int DisableSystemKeysN(int flag, const char* text, int length) {
  // The text has no effect on the keys, but it must be convertible: otherwise the call ends with
  // -1 before anything changes.
  WideText wide(text, length);
  if (!wide.Ok()) return -1;
  return DisableSystemKeys(flag);
}

int DisableSystemKeysW(int flag, const char16_t* text) {
  (void)text;
  return DisableSystemKeys(flag);
}

void ForceForegroundWindow(HWND window, int topmost) {
  EnsureWinApiTable();
  DWORD foregroundThread = 0, windowThread = 0;
  if (WinApi.GetWindowThreadProcessId != nullptr && WinApi.GetForegroundWindow != nullptr) {
    foregroundThread = WinApi.GetWindowThreadProcessId(WinApi.GetForegroundWindow(), nullptr);
    windowThread = WinApi.GetWindowThreadProcessId(window, nullptr);
  }
  // Windows restricts which thread may change the foreground window. Sharing input with the thread
  // that owns it now lets the request through. The call fails when both windows belong to one
  // thread, and then nothing is detached later.
  bool attached = WinApi.AttachThreadInput != nullptr && foregroundThread != 0 &&
                  WinApi.AttachThreadInput(foregroundThread, windowThread, TRUE);
  UINT timeout = 0;
  bool saved = WinApi.SystemParametersInfoW != nullptr &&
               WinApi.SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  // The lock timeout is a setting of the whole system, so it is set to zero only around the one
  // call, and only if the old value could be read for putting back.
  if (saved) WinApi.SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  if (WinApi.SetForegroundWindow != nullptr) WinApi.SetForegroundWindow(window);
  if (saved) {
    // For this action the value itself travels in the pointer argument, not its address.
    WinApi.SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{timeout}), 0);
  }
  if (attached) WinApi.AttachThreadInput(foregroundThread, windowThread, FALSE);
  if (topmost == 1 && W.mainWindow != nullptr) {
    WinApi.SetWindowPos(W.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
  }
}
