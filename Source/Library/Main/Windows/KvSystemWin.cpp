// Korvan: the shell's Windows layer. Start-up and shut-down in their fixed
// orders, the fatal exit, the message pump and the wait while inactive, the
// clocks and waits, the clipboard, the battery and the profile reader's file
// form. Leans on the window (KvWindow), the log, the WinApiTable and the areas
// it starts and stops.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvASyncLoad.h"
#include "KvArchive_.h"
#include "KvGraphicsInternal.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvSoftSound.h"
#include "KvSound3D.h"
#include "KvGraphicsWin.h"
#include "KvCharFormat.h"
#include "KvHandle.h"
#include "KvInput.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvNetwork.h"
#include "KvSoundConvert.h"
#include "KvSoundPlay.h"
#include "KvSystem.h"
#include "KvScreenLog.h"
#include "KvModel.h"
#include "KvMovie.h"
#include "KvMovieTheora.h"
#include "KvMusic.h"
#include "KvLive2DCubism4.h"
#include "KvSoftImage.h"
#include "KvSoundStream.h"
#include "KvSound.h"
#include "KvThreadLayer.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowMenu.h"

// Carries the library from start to process exit on Windows. LibraryStartup and LibraryShutdown
// take the API lock and hand over to RunStartup and System_ShutdownBody; the latter also undoes a
// half-finished start. Between the two, RunMessagePump is the hub: it empties the message queue,
// plays back queued activations, then steps sound, input, sockets and loading, and the waits call
// it so that this work goes on. Shared state sits in the record W. Windows is reached through the
// WinApi table, which shut-down releases, so code that may run afterwards calls EnsureWinApiTable
// first. The clipboard, battery and profile functions stand apart from that cycle.
void Window_DestroyLeftovers();

namespace {

WindowSystemStateRecord& W = WindowSystemState;

// 1 while the pump runs the text-input step: a pump called from inside it
// returns at once.
int g_textInputStepRunning;

// True in window mode, and also when full screen is requested but the actual full-screen mode is
// 0, where the display mode is not switched exclusively.
bool System_ActsAsWindow() { return W.windowMode != 0 || GetActualFullScreenMode() == 0; }

// False while the table has no GetCurrentThreadId, so steps reserved for the main thread are
// skipped rather than run on an unknown thread.
bool System_OnMainThread() {
  return WinApi.GetCurrentThreadId != nullptr && WinApi.GetCurrentThreadId() == W.mainThreadId;
}

// The current directory of the moment, recorded at start-up and restored at
// shut-down through the path-stream table.
void System_RecordCurrentDir() {
  // An empty string stands for "nothing recorded"; System_RestoreCurrentDir tests for it, so a
  // failed query must not leave a partial path behind.
  W.savedCurrentDir[0] = 0;
  if (PathStream_GetCurrentDir(W.savedCurrentDir, sizeof W.savedCurrentDir) < 0) W.savedCurrentDir[0] = 0;
}

void System_RestoreCurrentDir() {
  if (W.savedCurrentDir[0] != 0) PathStream_SetCurrentDir(W.savedCurrentDir);
}

// Whether the monitor in use lists a mode of that size and depth (or, with
// also32, of 32 bits).
bool System_HasDisplayMode(int width, int height, int depth, bool also32) {
  // The monitor list is built on first need. If that fails, or no monitor is in use, the answer is
  // false, the same as for a mode that is not listed.
  if (GraphicsSystem.monitors == nullptr && SetupMonitorList() != 0) return false;
  const MonitorDesc* monitor = Graphics_MonitorInUse();
  for (int i = 0; monitor != nullptr && i < monitor->modeCount; ++i) {
    const DisplayMode& mode = monitor->modes[i];
    if (mode.width == width && mode.height == height && (mode.colorBits == depth || (also32 && mode.colorBits == 32))) {
      return true;
    }
  }
  return false;
}

// Start-up's look at the full-screen request among the display modes: a
// missing mode is only logged; 640 x 480 x 16 is retried once with 32 bits.
void System_CheckFullScreenMode() {
  int width = 640, height = 480;
  GetScreenSize(&width, &height);
  int depth = GetScreenBitDepth();
  LogPrintfUtf16(u"設定されている画面設定 %dx%d %dbit color", width, height, depth);
  if (System_HasDisplayMode(width, height, depth, false)) return;
  LogPrintfUtf16(u"対応している画面モードなし");
  // Any request other than 640 x 480 x 16 ends here with the log line alone; the start goes on
  // with the mode as requested.
  if (width != 640 || height != 480 || depth != 16) return;
  bool found;
  if (GraphicsSystem.no3D) {
    found = System_HasDisplayMode(640, 480, 16, true);
  } else {
    // With 3D the request itself is changed to 32 bits before the second look, so later stages see
    // the new depth. Without 3D the request stays at 16 bits and a 32-bit mode merely counts as a
    // match.
    SetScreenMode(640, 480, 32, GraphicsSystem.refreshRate);
    found = System_HasDisplayMode(640, 480, 32, false);
  }
  if (!found) LogPrintfUtf16(u"対応している画面モードなし");
}

// The body of shut-down, also run to undo a start-up that failed part way
// (every area's terminate entry returns at once when it never started).
int System_ShutdownBody() {
  // Does not test LibraryState.running, because failed starts come here both before and after that
  // flag is set. RunShutdown makes the test for the ordinary path.
  EnsureWinApiTable();
  SetAsyncLoadMode(0);
  // New loads are made synchronous first, then the pending ones are drained. The pump does not run
  // here, so the loop itself has to purge handles and serve main-thread calls while it waits.
  while (GetPendingLoadCount() > 0) {
    PurgeQueuedHandles(0);
    ServeMainThreadCalls();
    SleepMs(1);
  }
  PurgeQueuedHandles(1);
  // Read by Pump_DispatchLoop, which then gives up after 10 passes. It must be set before the pump
  // runs below, or an inactive window could hold the pump, and with it the shut-down, without end.
  W.ending = 1;
  DeleteAllSoftImages();
  ScreenLog_Stop();

  ShutdownNetWorkSystem();
  Live2D_TerminateSystem();
  StopMusic();
  MV1_TerminateModelSystem();
  Graphics_EndSystem();
  TerminateBaseImageManager();
  SoftImage_Terminate();
  TerminateMovieSystem();
  StopInputDevices();
  TextInput_Terminate();
  TermSoundSystem();
  SoundConvert_TerminateLayer();
  DestroyMainWindow();
  EndCom();
  LibraryState.running = 0;

  // Pumps until the window's destruction or a quit message has been seen, since destroying a
  // window still produces messages that need a running pump.
  if (!LibraryState.windowless && W.mainWindow != nullptr) {
    while (RunMessagePump() == 0 && !W.quitMessage && !W.destroyed) {
    }
  }
  // Comes after the wait for the window, because Windows refuses to unregister a class while a
  // window of it exists.
  if (WinApi.UnregisterClassW != nullptr && W.className[0] != 0) WinApi.UnregisterClassW(W.className, W.instance);
  if (!LibraryState.windowless) Window_DestroyLeftovers();
  // In userWindowMode the handle is kept in W after shut-down; otherwise it is cleared, so that
  // later calls do not use a dead window.
  if (!W.userWindowMode) W.mainWindow = nullptr;

  // The order of this tail matters: the directory goes back through the path-stream table before
  // the archive layer ends, the allocation dump runs before the log and the memory layer stop, and
  // the function table goes last because the steps above use it.
  System_RestoreCurrentDir();
  ArchiveLayer_Term();
  DumpAllocations();
  LogStop();
  TerminateMemory();
  ReleaseWin32Functions();
  return 0;
}

// A stage failed: log it, then undo what had started.
int System_FailStartup() {
  LogOutdent();
  LogPrintfUtf16(u"ＫＶライブラリの初期化処理失敗");
  System_ShutdownBody();
  LibraryState.startupInProgress = 0;
  return -1;
}

// Returns 0 at once when already running. A failed stage ends in System_ShutdownBody and -1, so
// the caller never has a partly started library to clean up, apart from the API lock, which
// LibraryStartup destroys.
int RunStartup() {
  if (LibraryState.running) return 0;
  EnsureWinApiTable();
  // Where the platform can be told (its user32 has an entry of its own for
  // it, which Windows' has not), it learns whether the process shows windows:
  // a window-less library runs without a display.
  if (WinApi.User32Module != nullptr) {
    using SetProcessWindowless = void(WINAPI*)(BOOL);
    FARPROC proc = GetProcAddress(WinApi.User32Module, "Korvan_SetProcessWindowless");
    if (proc != nullptr) {
      reinterpret_cast<SetProcessWindowless>(reinterpret_cast<void*>(proc))(LibraryState.windowless ? TRUE : FALSE);
    }
  }
  LogPrintfUtf16(u"ＫＶライブラリの初期化処理開始");
  LogIndent();

  // Left over from an earlier run, this flag would make the first pump return -1 and the new
  // session end at once.
  W.quitMessage = 0;
  LibraryState.startupInProgress = 1;
  ClearQuitRequest();

  Text_MarkCodePagesUnbuilt();
  BuildSineTable();
  InitDefaultEncodings();
  TheoraDecoder_InitializeLayer();

  ArchiveLayer_Init();
  ChangePathStreamTable(nullptr);
  // Recording reads through the path-stream table, so the archive layer and the table have to be
  // set up by the two calls before it.
  System_RecordCurrentDir();
  LogStart();

  // Display modes matter just for a real mode switch; window mode and actual full-screen mode 0
  // keep the desktop's own mode.
  if (!W.windowMode && GetActualFullScreenMode() != 0) System_CheckFullScreenMode();

  if (!LibraryState.windowless) {
    int desktopBits = 0;
    HDC screen = WinApi.GetDC != nullptr ? WinApi.GetDC(nullptr) : nullptr;
    if (screen != nullptr) {
      // Colour depth is planes times bits per pixel: 1 x 32 gives 32 and passes, 1 x 24 gives 24.
      // Without a screen DC it stays 0, and then only the requested depth can fail the test below.
      desktopBits = WinApi.GetDeviceCaps(screen, PLANES) * WinApi.GetDeviceCaps(screen, BITSPIXEL);
      WinApi.ReleaseDC(nullptr, screen);
    }
    // The desktop's depth counts only when the program will draw in that depth, that is, when it
    // acts as a window. A requested depth of 24 is refused in either case.
    if ((desktopBits == 24 && System_ActsAsWindow()) || GetScreenBitDepth() == 24) {
      LogWriteUtf16(u"ＫＶライブラリは２４ビットカラーモードに対応していません\n");
      LogOutdent();
      LogErrorPrintfUtf16(0x01010001, u"ＫＶライブラリの初期化処理失敗");
      System_ShutdownBody();
      LibraryState.startupInProgress = 0;
      return -1;
    }
  }

  LARGE_INTEGER frequency{};
  if (WinApi.QueryPerformanceFrequency != nullptr) WinApi.QueryPerformanceFrequency(&frequency);
  W.perfFrequency = static_cast<uint64_t>(frequency.QuadPart);
  // A frequency of 0, from a missing entry or a failed query, switches ClockUs, ClockTicks and
  // GetTickFrequency over to the millisecond timer together.
  W.perfCounterAvailable = W.perfFrequency != 0;

  LogSystemInformation();
  Graphics_ClearRestoreCallback();
  StartCom();

  if (CreateMainWindow() < 0) return System_FailStartup();
  if (!LibraryState.noInput && StartInputDevices() < 0) return System_FailStartup();
  // Sound has no failure branch, unlike the window, input and graphics: start-up carries on
  // whatever becomes of it.
  if (!LibraryState.noSound) {
    SoundConvert_InitializeLayer();
    InitSoundSystem();
  }
  if (!LibraryState.noGraphics) {
    InitializeBaseImageManager();
    SoftImage_Initialize();
    InitializeMovieSystem();
    if (Graphics_StartSystem() < 0) return System_FailStartup();
  }
  TextInput_Initialize();
  // Set before the last steps, so that code they call finds a running library. If the model system
  // then fails, System_ShutdownBody sets it back to 0.
  LibraryState.running = 1;

  if (Window_IsExclusiveFullScreen() && !W.userWindowMode) ForceForegroundWindow(W.mainWindow, 1);
  ScreenLog_Start();
  SelectRenderTarget(-2);
  SelectRenderTarget(-4);
  if (!LibraryState.noGraphics) {
    if (MV1_InitializeModelSystem() < 0) return System_FailStartup();
    Live2D_InitializeSystem();
  }
  // A one-time request: the client size used for this start is forgotten, and the flag is cleared
  // so that the next start is not affected.
  if (W.dropStartUpClientSize) {
    W.clientSizeSet = 0;
    W.dropStartUpClientSize = 0;
  }
  LibraryState.startupInProgress = 0;
  LogOutdent();
  LogPrintfUtf16(u"ＫＶライブラリの初期化処理終了");
  return 0;
}

// Makes a second shut-down harmless, and also lets FatalError be called before the library has
// started.
int RunShutdown() {
  if (!LibraryState.running) return 0;
  return System_ShutdownBody();
}

}  // namespace

// ---------------------------------------------------------------- life cycle

int LibraryStartup() {
  // Tested before taking the lock, so a repeated start costs nothing. RunStartup tests again under
  // the lock, in case another thread completed a start in the meantime.
  if (LibraryState.running) return 0;
  ApiCallLock_Enter();
  int result = RunStartup();
  ApiCallLock_Leave();
  if (result < 0) {
    EnsureWinApiTable();
    ApiCallLock_Destroy();  // as after a shut-down: the next start creates the lock again
  }
  return result;
}

// RunShutdown releases the function table, so it is filled again before the lock is destroyed. The
// lock goes after ApiCallLock_Leave, since it cannot be destroyed while still held here.
int LibraryShutdown() {
  if (!LibraryState.running) return 0;
  ApiCallLock_Enter();
  int result = RunShutdown();
  ApiCallLock_Leave();
  EnsureWinApiTable();
  ApiCallLock_Destroy();
  return result;
}

// Does not return. The text is logged first because shut-down closes the log, and the table is
// filled again because shut-down released it and ExitProcess is called through it. FatalErrorUtf16
// relies on the missing return: it has no return statement after its calls.
void FatalError(const char16_t* text) {
  LogWriteUtf16(text);
  LogWriteUtf16(u"\n");
  RunShutdown();
  EnsureWinApiTable();
  ApiCallLock_Destroy();
  WinApi.ExitProcess(0xFFFFFFFFu);
  for (;;) {
  }
}

// Leaves the log alone and returns -1 when kernel32 lacks the extra entry, which lets a caller
// choose another way to report. The text is formatted into a buffer of 1024 units, terminator
// included.
int System_SayOnStandardError(const char16_t* format, ...) {
  EnsureWinApiTable();
  if (WinApi.Kernel32Module == nullptr) return -1;
  using Say = void(WINAPI*)(LPCWSTR);
  FARPROC proc = GetProcAddress(WinApi.Kernel32Module, "Korvan_SayOnStandardError");
  if (proc == nullptr) return -1;
  char16_t text[1024];
  text[0] = 0;
  va_list args;
  va_start(args, format);
  Text_VFormat(KV_ENCODING_UTF16LE, 1, GetNarrowEncoding(), KV_ENCODING_UTF16LE, text, 1024, format, args);
  va_end(args);
  reinterpret_cast<Say>(reinterpret_cast<void*>(proc))(text);
  return 0;
}

// Brings a UTF-16 text into the library's wide encoding, which FatalError expects. It returns only
// when the buffer cannot be allocated, with -1.
int FatalErrorUtf16(const char16_t* text) {
  TextEncodingId wide = GetWideEncoding();
  if (wide == KV_ENCODING_UTF16LE || text == nullptr) FatalError(text);
  int length = Text_Length(KV_ENCODING_UTF16LE, text);
  char16_t stack[512];
  char16_t* converted = stack;
  uint64_t bytes = sizeof stack;
  // Keeps 16 units spare: a length of 496 gives 512 and still uses the stack, while 497 gives 513
  // and allocates 497 * 2 + 32 = 1026 bytes. The block is not freed, as FatalError ends the
  // process.
  if (length + 16 > 512) {
    bytes = static_cast<uint64_t>(length) * 2 + 32;
    converted = static_cast<char16_t*>(KV_ALLOC(bytes));
    if (converted == nullptr) return -1;
  }
  Text_Convert(text, -1, KV_ENCODING_UTF16LE, converted, bytes, wide);
  FatalError(converted);
}

// Formats straight into the wide encoding, so the result goes to FatalError without the conversion
// step of the UTF-16 variant.
void FatalErrorFormat(const char16_t* format, ...) {
  char16_t text[1024];
  text[0] = 0;
  va_list args;
  va_start(args, format);
  Text_VFormat(GetWideEncoding(), 1, GetNarrowEncoding(), GetWideEncoding(), text, 1024, format, args);
  va_end(args);
  FatalError(text);
}

// Comes back with -1 only if FatalErrorUtf16 cannot allocate its conversion buffer.
int FatalErrorFormatUtf16(const char16_t* format, ...) {
  char16_t text[1024];
  text[0] = 0;
  va_list args;
  va_start(args, format);
  Text_VFormat(KV_ENCODING_UTF16LE, 1, GetNarrowEncoding(), GetWideEncoding(), text, 1024, format, args);
  va_end(args);
  return FatalErrorUtf16(text);
}

// Once the lock's events exist, only the bytes before apiCallLock are cleared, so a created lock
// survives. The price is that a field placed after apiCallLock in the record also keeps its value;
// the position of new fields therefore matters. Despite its name, `keep` is the number of bytes
// cleared.
int ZeroGlobalRecords() {
  size_t keep = W.apiCallLock.eventsCreated ? offsetof(WindowSystemStateRecord, apiCallLock) : sizeof W;
  std::memset(&W, 0, keep);
  return 0;
}

// ---------------------------------------------------------------- message pump

int PumpMessages() {
  // The locked form for API callers. Code that runs inside the library, such as WaitMilliseconds,
  // calls RunMessagePump directly.
  ApiCallLock_Enter();
  int result = RunMessagePump();
  ApiCallLock_Leave();
  return result;
}

namespace {

// Takes one message of the thread: any message, else one posted to the
// thread itself, else one of the main window.
bool Pump_Take(MSG* message) {
  if (WinApi.PeekMessageW(message, nullptr, 0, 0, PM_NOREMOVE)) {
    return WinApi.PeekMessageW(message, nullptr, 0, 0, PM_REMOVE) != FALSE;
  }
  if (WinApi.PeekMessageW(message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) return true;
  return W.mainWindow != nullptr && WinApi.PeekMessageW(message, W.mainWindow, 0, 0, PM_REMOVE) != FALSE;
}

// One message of the user dialog and of each extra window.
void Pump_ServeOtherWindows() {
  MSG message;
  if (W.userDialog != nullptr && WinApi.PeekMessageW(&message, W.userDialog, 0, 0, PM_REMOVE)) {
    WinApi.IsDialogMessageW(W.userDialog, &message);
  }
  for (int i = 0; i < W.extraWindowCount && i < KV_EXTRA_WINDOWS; ++i) {
    if (WinApi.PeekMessageW(&message, W.extraWindows[i], 0, 0, PM_REMOVE)) {
      WinApi.TranslateMessage(&message);
      WinApi.DispatchMessageW(&message);
    }
  }
}

// The sound steps that the SoundProcessThread runs on a machine with more
// than one logical processor.
void Pump_SingleProcessorSoundSteps() {
  if (W.logicalProcessors > 1 && SoundOutput.Thread != nullptr) return;  // the SoundProcessThread does them
  RefillStreamSounds();
  FeedSoftSoundPlayers();
  Update3DSounds();
  PruneStoppedSounds();
}

// Sound, loading and memory keep going while the window is inactive.
void Pump_WaitingSteps() {
  // While the window is held inactive, Pump_DispatchLoop does not return, so Pump_PerCallSteps is
  // not reached. These steps stand in for it on each waiting pass, and the sleep keeps the loop
  // from using a whole processor.
  TickMemory();
  PumpSocketMessages(1);
  Pump_SingleProcessorSoundSteps();
  ReapFinishedSounds();
  Backend_MessageLoopStep();
  PurgeQueuedHandles(0);
  ServeMainThreadCalls();
  WinApi.Sleep(1);
}

// Empties the queue in passes until one finds nothing. With an active window and two messages
// waiting, pass 1 takes both, pass 2 finds none, and the third turn breaks at the top. A thread
// other than the main one makes a single pass.
void Pump_DispatchLoop() {
  bool mainThread = System_OnMainThread();
  bool waitRecorded = false;
  bool previousFoundNothing = false;
  int passes = 0;
  for (;;) {
    bool waiting = (!W.active || W.minimized) && !W.runWhileInactive;
    // An inactive or minimized window is kept in the loop even when the queue is empty. A posted
    // close or a queued activation releases it, because RunMessagePump has to regain control to
    // process them.
    bool held = waiting && !W.closingPosted && W.activationCount == 0;
    if (!held && (previousFoundNothing || W.quitMessage)) break;
    // Recorded once per call, so the start time marks the beginning of the wait and not its latest
    // pass.
    if (waiting && !waitRecorded) {
      waitRecorded = true;
      W.waitStartTime = ClockMs();
      W.waitingInactive = 1;
    }
    if (waiting) {
      WinApi.Sleep(1);
      // Repaints during a wait are limited to one per 64 ms or so; a request that comes sooner
      // stays pending until a later pass.
      if (W.repaintPending && ClockMs() - W.lastRepaintTime > 64) {
        CopyBackToFront();
        W.lastRepaintTime = ClockMs();
        W.repaintPending = 0;
      }
    }
    bool found = false;
    for (;;) {
      MSG message;
      bool took = Pump_Take(&message);
      if (took) {
        found = true;
        Input_NoteKeyMessage(message);
        // IsDialogMessageW translates and dispatches what it accepts, so such a message must skip
        // everything below, or it would be handled twice.
        if (W.userDialog == nullptr || !WinApi.IsDialogMessageW(W.userDialog, &message)) {
          if (message.message == WM_ACTIVATEAPP && System_ActsAsWindow()) W.active = (message.wParam & 0xFFFF) != 0;
          // Catches messages taken after a quit was noted. The WM_QUIT message itself passes this
          // test, as the flag is set just below it.
          if (W.quitMessage) return;  // the message is dropped
          if (message.message == WM_QUIT) {
            W.quitMessage = 1;
            RequestQuit();
          }
          // A keystroke turned into a menu command has been dealt with by TranslateAcceleratorW
          // and must not be dispatched as a key as well.
          if (W.acceleratorTable == nullptr ||
              !WinApi.TranslateAcceleratorW(W.mainWindow, W.acceleratorTable, &message)) {
            WinApi.TranslateMessage(&message);
            WinApi.DispatchMessageW(&message);
          }
        }
      }
      // Served before the exit test, so the dialog and the extra windows get a turn even when the
      // main take came up empty.
      Pump_ServeOtherWindows();
      if (!took) break;
    }
    previousFoundNothing = !found;
    if (waiting) Pump_WaitingSteps();
    if (W.quitMessage || !mainThread) break;
    ++passes;
    // Bounds the loop during shut-down, where an inactive window would otherwise be held here for
    // good.
    if (W.ending && passes >= 10) break;
  }
}

// Runs once per pump, after the messages, so input and sound steps see their effects. After a quit
// message, handle purging, main-thread calls and joypad detection are left out while the rest
// still runs.
void Pump_PerCallSteps() {
  Pump_SingleProcessorSoundSteps();
  ReapFinishedSounds();
  Backend_MessageLoopStep();
  if (!W.quitMessage) {
    PurgeQueuedHandles(0);
    ServeMainThreadCalls();
  }
  ProcessMusicHandles();
  if (W.joypadRescan) {
    // Cleared before the detection, so a new request raised while it runs is kept for the next
    // pump.
    W.joypadRescan = 0;
    if (!W.quitMessage) RedetectJoypads();
  }
  Input_UpdateKeyboard(0);
  Input_StepVibration();
  PumpSocketMessages(1);
  TickMemory();
  SoundPlatform_Step();
  g_textInputStepRunning = 1;
  TextInput_ProcessFrame();
  g_textInputStepRunning = 0;
}

}  // namespace

// Returns 0 to go on and -1 once a quit message was seen. A window-less library skips straight to
// the per-call steps; with a window expected but absent, those are skipped too. Every way out
// after inPump is set has to clear it again.
int RunMessagePump() {
  if (g_textInputStepRunning) return 0;
  EnsureWinApiTable();
  W.inPump = 1;

  // The cursor is confined once, and not before the pointer is already inside the client area;
  // cursorClipped keeps later pumps from repeating the call.
  if (W.clipCursor && W.active && !W.minimized && System_ActsAsWindow() && !W.cursorClipped &&
      WinApi.GetCursorPos != nullptr) {
    POINT point{};
    WinApi.GetCursorPos(&point);
    const RECT& r = W.clientRectScreen;
    if (r.left < point.x && point.x <= r.right && r.top < point.y && point.y <= r.bottom) {
      W.cursorClipped = 1;
      WinApi.ClipCursor(&r);
    }
  }

  if (!LibraryState.windowless) {
    if (W.mainWindow == nullptr) {
      W.inPump = 0;
      return W.quitMessage ? -1 : 0;
    }
    if (!W.userWindowMode && W.pendingModeSwitch && W.asyncModeChange && System_OnMainThread()) {
      // Cleared before the switch and the callback, so a pump started from inside either does not
      // switch the mode a second time.
      W.pendingModeSwitch = 0;
      // Alt+Enter toggles: full screen from window mode, window mode from
      // either kind of full screen (the desktop kind included, or the user
      // could never get back).
      ChangeWindowMode(W.windowMode ? 0 : 1);
      if (W.modeChangeCallback != nullptr) W.modeChangeCallback(W.modeChangeCallbackData);
    }
    Pump_DispatchLoop();
    if (System_OnMainThread() && !W.menuAutoDisplayOff) UpdateMenuAutoDisplay();
    if (!W.closingPosted) {
      // Plays back a ring of queued activations in order; the read index wraps from
      // KV_ACTIVATION_QUEUE - 1 to 0. The entry is removed before ProcessActivation runs, so a
      // nested pump or a newly queued activation cannot replay it. After a posted close the queue
      // is left alone.
      while (W.activationCount > 0) {
        int at = W.activationRead;
        W.activationRead = (at + 1) % KV_ACTIVATION_QUEUE;
        W.activationCount -= 1;
        ProcessActivation(static_cast<WPARAM>(W.activationWParam[at]), static_cast<LPARAM>(W.activationLParam[at]),
                          W.activationFromApp[at], W.activationKeepScreen[at]);
      }
    }
  }
  Pump_PerCallSteps();
  W.inPump = 0;
  return W.quitMessage ? -1 : 0;
}

// Says 1 when the window is inactive or minimized and nothing exempts it. The paint test comes
// first, since waiting inside a paint would block the handler that has to finish it.
int MustWaitWhileInactive() {
  if (W.inPaint) return 0;
  if (W.active && !W.minimized) return 0;
  if (W.userWindowMode || LibraryState.windowless || W.runWhileInactive) return 0;
  return 1;
}

// The loop needs no sleep of its own: while the window is held inactive, the sleeping happens
// inside the pump. It ends on activation or as soon as the pump reports a quit.
void WaitWhileInactive() {
  if (!MustWaitWhileInactive() || W.quitMessage || W.mainWindow == nullptr) return;
  W.waitStartTime = ClockMs();
  W.waitingInactive = 1;
  while (RunMessagePump() == 0 && !(W.active && !W.minimized)) {
  }
}

int IsAppActive() { return W.active; }
int IsInactiveRunAllowed() { return W.runWhileInactive; }

int SetInactiveRunAllowed(int flag) {
  // Pump_DispatchLoop reads this on every pass, so setting it during a wait also releases that
  // wait.
  W.runWhileInactive = flag;
  return 0;
}

// ---------------------------------------------------------------- clocks

int ClockMs() {
  EnsureWinApiTable();
  if (WinApi.timeGetTime == nullptr) return -1;
  // The top bit is dropped so that a time is never negative and -1 can mean "no timer". The value
  // therefore falls back to 0 after 2^31 ms, about 24.8 days.
  return static_cast<int>(WinApi.timeGetTime() & 0x7FFFFFFFu);
}

int64_t ClockUs() {
  EnsureWinApiTable();
  if (W.perfCounterAvailable && W.perfFrequency != 0 && WinApi.QueryPerformanceCounter != nullptr) {
    LARGE_INTEGER counter{};
    WinApi.QueryPerformanceCounter(&counter);
    uint32_t product[4];
    // The product needs 128 bits: at 10 MHz, counter * 1000000 passes 2^64 after about 21 days of
    // counting. For example, 25000000 ticks * 1000000 / 10000000 gives 2500000 microseconds.
    MultiplyU64ToU128(static_cast<uint64_t>(counter.QuadPart), 1000000, product);
    uint64_t quotient = 0;
    DivideU128ByU64(product, W.perfFrequency, &quotient);
    return static_cast<int64_t>(quotient);
  }
  if (WinApi.timeGetTime == nullptr) return -1;
  return static_cast<int64_t>(WinApi.timeGetTime()) * 1000;
}

uint64_t ClockTicks() {
  // Returns 0 instead of filling the table, so reading this clock before start-up or after
  // shut-down does not load it. A tick's length differs between the two sources; convert with
  // GetTickFrequency.
  if (!WinApi.Loaded) return 0;
  if (W.perfCounterAvailable && WinApi.QueryPerformanceCounter != nullptr) {
    LARGE_INTEGER counter{};
    WinApi.QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
  }
  if (WinApi.timeGetTime == nullptr) return 0;
  return WinApi.timeGetTime();
}

// The 1000 matches the fallback in ClockTicks, whose ticks are then milliseconds.
uint64_t GetTickFrequency() { return W.perfCounterAvailable ? W.perfFrequency : 1000; }

// Visible outside this file because OsFileTimeToDateTime uses it too. Day of the week and
// milliseconds are not carried over.
void System_StoreDateTime(const SYSTEMTIME& time, DateTimeRecord* dateTime) {
  dateTime->Year = time.wYear;
  dateTime->Month = time.wMonth;
  dateTime->Day = time.wDay;
  dateTime->Hour = time.wHour;
  dateTime->Minute = time.wMinute;
  dateTime->Second = time.wSecond;
}

int QueryDateTime(DateTimeRecord* dateTime) {
  EnsureWinApiTable();
  // Zeroed first, so without GetLocalTime the caller gets a record of zeros rather than stray
  // values.
  SYSTEMTIME now{};
  if (WinApi.GetLocalTime != nullptr) WinApi.GetLocalTime(&now);
  System_StoreDateTime(now, dateTime);
  return 0;
}

int WaitForAnyInput() {
  while (PumpMessages() == 0 && AnyInputDown(7) != 0) SleepMs(1);
  // Anything held at the time of the call was waited out by the loop before, so only a fresh press
  // counts. The result is that input, or 0 when the pump reports a quit.
  while (PumpMessages() == 0) {
    int input = AnyInputDown(7);
    if (input != 0) return input;
    SleepMs(1);
  }
  return 0;
}

// Pumps and sleeps until 4 ms before the end, then spins for precision, because a 1 ms sleep may
// overrun. A wait of 10 pumps for about 6 ms and spins for the rest; waits of 4 or less never
// pump. A quit ends the wait early, still with 0.
int WaitMilliseconds(int milliseconds) {
  uint64_t start = ClockTicks();
  if (milliseconds > 4) {
    uint64_t until = start + MsToTicks(static_cast<uint64_t>(milliseconds - 4));
    while (ClockTicks() < until) {
      if (RunMessagePump() != 0) return 0;
      SleepMs(1);
    }
  }
  uint64_t end = start + MsToTicks(milliseconds > 0 ? static_cast<uint64_t>(milliseconds) : 0);
  while (ClockTicks() < end) {
  }
  return 0;
}

// ---------------------------------------------------------------- clipboard

int ClipboardWriteTextW(const char16_t* text) {
  if (text == nullptr) return -1;
  EnsureWinApiTable();
  int length = Text_Length(KV_ENCODING_UTF16LE, text);
  // Counts the terminator, which CF_UNICODETEXT requires: "abc" takes (3 + 1) * 2 = 8 bytes.
  uint64_t bytes = (static_cast<uint64_t>(length) + 1) * 2;
  HGLOBAL block = WinApi.GlobalAlloc(GMEM_FIXED, bytes);
  if (block == nullptr) return -1;
  void* memory = WinApi.GlobalLock(block);
  if (memory == nullptr) {
    WinApi.GlobalFree(block);
    return -1;
  }
  std::memcpy(memory, text, bytes);
  WinApi.GlobalUnlock(block);
  if (!WinApi.OpenClipboard(W.mainWindow)) {
    WinApi.GlobalFree(block);
    return -1;  // nothing was written
  }
  // Emptying also makes the opening window the clipboard's owner, so it has to come between
  // opening and setting.
  WinApi.EmptyClipboard();
  // On success the system owns the block and it must not be freed here; on failure it is still
  // ours.
  if (WinApi.SetClipboardData(CF_UNICODETEXT, block) == nullptr) WinApi.GlobalFree(block);
  WinApi.CloseClipboard();
  return 0;
}

// Takes a counted text that need not be terminated and terminates a copy. Up to 511 units fit on
// the stack; from 512 on the copy is allocated and freed here.
int ClipboardWriteTextWN(const char16_t* text, int length) {
  if (text == nullptr || length < 0) return -1;
  char16_t stack[512];
  char16_t* copy = stack;
  if (length + 1 > 512) {
    copy = static_cast<char16_t*>(KV_ALLOC((static_cast<uint64_t>(length) + 1) * 2));
    if (copy == nullptr) return -1;
  }
  std::memcpy(copy, text, static_cast<size_t>(length) * 2);
  copy[length] = 0;
  int result = ClipboardWriteTextW(copy);
  if (copy != stack) KV_FREE(copy);
  return result;
}

// A length of -1, as ClipboardWriteText passes, stands for a terminated text.
int ClipboardWriteTextN(const char* text, int length) {
  if (text == nullptr) return -1;
  WideText wide(text, length);
  return wide.Ok() ? ClipboardWriteTextW(wide.Text) : -1;
}

int ClipboardWriteText(const char* text) { return ClipboardWriteTextN(text, -1); }

namespace {

// Copies a text of `length` bytes (units of `unit` bytes) into the caller's
// buffer: whole when the size is negative, else cut to the size in bytes
// and terminated; nothing fits into less than one unit.
void Clipboard_CopyOut(const uint8_t* text, size_t length, int unit, void* buffer, int bufferSize) {
  if (bufferSize >= 0) {
    // Whole units only: with 2-byte units and 10 bytes, room is 5, so a text of 8 units is cut to
    // 4 (8 bytes) and the terminator fills the last 2. With 9 bytes, room is 4 and 3 units remain.
    size_t room = static_cast<size_t>(bufferSize) / unit;
    if (room == 0) return;
    if (length / unit > room - 1) length = (room - 1) * unit;
  }
  if (length > 0) std::memcpy(buffer, text, length);
  std::memset(static_cast<uint8_t*>(buffer) + length, 0, unit);
}

// Reads the clipboard's text of one format (unit bytes 1 or 2). With an
// encoding other than 0, the wide text is handed over converted into it
// (narrow, one-byte units): the size query counts its bytes and terminator.
int Clipboard_Read(UINT format, int unit, TextEncodingId convertTo, void* buffer, int bufferSize) {
  // Returns -1 on failure. A null buffer asks for the size in bytes, while a successful copy
  // returns 0 and not a length. Once opened, the clipboard is closed on every path, since other
  // programs cannot open it until then.
  EnsureWinApiTable();
  if (!WinApi.OpenClipboard(W.mainWindow)) return -1;
  if (!WinApi.IsClipboardFormatAvailable(format)) {
    WinApi.CloseClipboard();
    return -1;
  }
  HANDLE data = WinApi.GetClipboardData(format);
  if (data == nullptr) {
    WinApi.CloseClipboard();
    return -1;
  }
  int result = 0;
  if (buffer == nullptr && convertTo == 0) {
    // This is the size of the memory block, which may be larger than the text; it is enough for a
    // buffer but is no text length.
    result = static_cast<int>(WinApi.GlobalSize(data));
  } else {
    const uint8_t* text = static_cast<const uint8_t*>(WinApi.GlobalLock(data));
    size_t available = text != nullptr ? WinApi.GlobalSize(data) : 0;
    size_t length = 0;  // bytes before the terminator, within the block
    // The search for the terminator stops at the end of the block, so data without one is not read
    // past its end.
    while (length + unit <= available &&
           (unit == 1 ? text[length] != 0 : (text[length] | text[length + 1]) != 0)) {
      length += unit;
    }
    if (text == nullptr) {
      result = -1;
    } else if (convertTo == 0) {
      Clipboard_CopyOut(text, length, unit, buffer, bufferSize);
    } else {
      const int64_t units = static_cast<int64_t>(length / unit);
      // A first call without a destination measures, the second converts. The unit count is passed
      // on, as the source may lack a terminator. Both results include the terminator of the
      // converted text.
      const int64_t needed = Text_Convert(text, units, KV_ENCODING_UTF16LE, nullptr, 0, convertTo);
      uint8_t* converted = needed > 0 ? static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(needed))) : nullptr;
      if (converted == nullptr) {
        result = -1;
      } else {
        const int64_t bytes =
            Text_Convert(text, units, KV_ENCODING_UTF16LE, converted, static_cast<uint64_t>(needed), convertTo);
        const size_t narrow = bytes > 0 ? static_cast<size_t>(bytes) - 1 : 0;  // without the terminator
        if (buffer == nullptr) {
          result = narrow + 1 > INT_MAX ? -1 : static_cast<int>(narrow + 1);
        } else {
          Clipboard_CopyOut(converted, narrow, 1, buffer, bufferSize);
        }
        KV_FREE(converted);
      }
    }
    if (text != nullptr) WinApi.GlobalUnlock(data);
  }
  WinApi.CloseClipboard();
  return result;
}

}  // namespace

// In the library's narrow encoding: the platform's own CF_TEXT where that is
// the ANSI code page it makes CF_TEXT in, else the wide text converted.
int ClipboardReadText(char* buffer, int bufferSize) {
  EnsureWinApiTable();
  const TextEncodingId narrow = GetNarrowEncoding();
  if (WinApi.GetACP != nullptr && static_cast<TextEncodingId>(WinApi.GetACP()) == narrow) {
    return Clipboard_Read(CF_TEXT, 1, 0, buffer, bufferSize);
  }
  return Clipboard_Read(CF_UNICODETEXT, 2, narrow, buffer, bufferSize);
}

int ClipboardReadTextW(char16_t* buffer, int bufferSize) {
  // The size is in bytes, not units: 10 leaves room for 4 units and the terminator.
  return Clipboard_Read(CF_UNICODETEXT, 2, 0, buffer, bufferSize);
}

// ---------------------------------------------------------------- battery, profile files

int QueryBatteryLevel() {
  EnsureWinApiTable();
  if (WinApi.GetSystemPowerStatus == nullptr) return -1;
  SYSTEM_POWER_STATUS status{};
  if (!WinApi.GetSystemPowerStatus(&status)) return -1;
  // On mains power the level is reported as 100, whatever the charge. The 255 below is Windows'
  // value for an unknown charge and becomes -1.
  if (status.ACLineStatus == 1) return 100;
  return status.BatteryLifePercent == 255 ? -1 : status.BatteryLifePercent;
}

namespace {

// The whole file through the current path-stream table (archives or plain
// files). A tracked block, or null.
void* Profile_ReadFile(const char* path, int* size) {
  if (path == nullptr) return nullptr;
  uint64_t stream = PathStream_OpenNarrow(path, 0, 1, 0);
  if (stream == 0) return nullptr;
  PathStream_Seek(stream, 0, 2);
  int64_t length = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  // The extra byte keeps the request above zero for an empty file. It is not set, so readers must
  // go by the size and not look for a terminator.
  void* block = length >= 0 && length < 0x7FFFFFF0 ? KV_ALLOC(static_cast<uint64_t>(length) + 1) : nullptr;
  // A short read counts as failure, so callers never parse part of a file. On success the block
  // belongs to the caller, who frees it with KV_FREE.
  if (block == nullptr ||
      PathStream_Read(block, 1, static_cast<uint64_t>(length), stream) != static_cast<uint64_t>(length)) {
    if (block != nullptr) KV_FREE(block);
    PathStream_Close(stream);
    return nullptr;
  }
  PathStream_Close(stream);
  *size = static_cast<int>(length);
  return block;
}

}  // namespace

// An unreadable file gives -1 and leaves output untouched; defaultValue comes into play only once
// the file has been read.
int GetPrivateProfileStringFromFile(const char* section, const char* key, const char* defaultValue, char* output,
                                    int outputSize, const char* filePath, int encoding) {
  int size = 0;
  void* data = Profile_ReadFile(filePath, &size);
  if (data == nullptr) return -1;
  int result = GetPrivateProfileStringForMem(section, key, defaultValue, output, outputSize, data, size, encoding);
  KV_FREE(data);
  return result;
}

int GetPrivateProfileIntFromFile(const char* section, const char* key, int defaultValue, const char* filePath,
                                 int encoding) {
  // Here every failure yields defaultValue, so a caller cannot tell an unreadable file from a
  // setting that equals the default.
  if (section == nullptr || key == nullptr) return defaultValue;
  int size = 0;
  void* data = Profile_ReadFile(filePath, &size);
  if (data == nullptr) return defaultValue;
  int result = GetPrivateProfileIntForMem(section, key, defaultValue, data, size, encoding);
  KV_FREE(data);
  return result;
}
